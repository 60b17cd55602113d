// Why a job can or cannot start (include/KJobDiagnose.h).
#include "KJobDiagnose.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KJob.h"
#include "KJobBlock.h"
#include "KJobDependCheck.h"
#include "KJobState.h"
#include "KQueueSelect.h"
#include "KJobFind.h"
#include "KJobPreemptRight.h"
#include "KNode.h"
#include "KNodeEligibility.h"
#include "KNodePrio.h"
#include "KNL.h"
#include "KQueueJobs.h"
#include "KReqConst.h"
#include "KJobWho.h"
#include "KRsvDir.h"
#include "KJobParCheck.h"
#include "KJobPrio.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Explains in text or XML why a job can or cannot start, partition by partition and node by node.
// KJobDiagnoseState reports state, holds, resumption and preemption, and hands idle and held jobs
// to KJobDiagnoseEligibility. That method collects job-level notes, lifts the job's holds for the
// time of the diagnosis, runs the partition checks and then examines nodes for each requirement.
// One KJobDiagWork carries options, text and counters through the static helpers; its job-level
// part lasts for the whole run, its node counters for one requirement. Scheduler decisions are
// asked through the table __KJobDiagCalls, and the job's holds and states must be put back before
// returning.
#define KJOBDIAG_NOW_BOUND 2140000000L // "no time bound" and the far future of kcmFuture
#define KJOBDIAG_GMSG_SIZE 1024        // bytes of the job-level message, terminator included
#define KJOBDIAG_HIST_SIZE 1024        // histogram slots of one requirement
// Rejection reasons and task counts share one histogram. Reasons fill slots 0 to karLAST-1, and 0
// tasks maps to slot 41, so karLAST must not exceed 41 or a reason and a task count would be added
// together.
#define KJOBDIAG_TC_BASE 41            // task-count slot = tasks + this
#define KJOBDIAG_TC_MAX 1023           // last task-count slot (the histogram's last slot)
#define KJOBDIAG_SUMMARY_NODES 256     // more global-partition nodes than this: summary mode

static int __KJobDiagCalcStartPriority(kjob_t *J, const kpar_t *P, double *Priority, int Mode,
                                       kxml_t **RE, std::string *String,
                                       KFormatModeEnum DFormat, bool ShowJobName)
{
  // The table's entry takes Mode as an int; this wrapper casts it to the enum that
  // KJobCalcStartPriority expects.
  return KJobCalcStartPriority(J, P, Priority, static_cast<KPrioDisplayEnum>(Mode), RE, String,
                               DFormat, ShowJobName);
}

static const kjobdiagcalls_t __KJobDiagDefaults = {
    KQueueSelectJob, KQueueSelectJobs, KJobCheckPolicies, KJobCheckDependency,
    __KJobDiagCalcStartPriority, KRsvDirSelectKNL, KJobCanPreempt};
static kjobdiagcalls_t __KJobDiagCalls = __KJobDiagDefaults;

namespace {

// Working state of one diagnosis.
struct KJobDiagWork {
  kjob_t *J = nullptr;
  knode_t *N = nullptr;          // borrowed: the one node to analyse; null = every node
  bool XML = false;
  bool Future = false, Verbose = false, Verbose2 = false, Summary = false;
  const kbitmap_t *IgnBM = nullptr;
  kxml_t *JE = nullptr;          // borrowed: the job element (XML)
  kxml_t *CE = nullptr;          // borrowed: the "cluster" element (XML)
  long Now = 0;
  std::string GMsg;              // job-level notes, at most KJOBDIAG_GMSG_SIZE - 1 bytes
  // Not the number of notes in GMsg: a start date set by the system adds a note without being
  // counted, and a deferred hold is counted without a note. Only the count decides whether the
  // diagnosis stops early.
  int GCount = 0;                // counted job-level notes
  std::string PText;             // notes and node lines of the partition being scanned
  std::vector<int> Hist;         // rejection reasons 0 .. karLAST-1, task-count slots from 42
  // Indexed by the node's Index and read back by table slot, so the two must agree. A node holds
  // one key at a time.
  std::vector<int> Map;          // per node slot: a reason or task-count slot; -1 = none
  // NodeCount and TaskSum cover nodes that offer at least one task. MaxTC is the largest count put
  // in the histogram and bounds the scan of the summary.
  int IdleProcs = 0, NodeCount = 0, TaskSum = 0, MaxTC = 0;
};

} // namespace

// Adds a job-level note, cut where the bounded message ends.
static void __KJobDiagNote(KJobDiagWork &W, const std::string &Note)
{
  // In text the first note starts with a blank and later ones with a line break; in XML a blank is
  // used throughout, as the notes end up in one attribute.
  std::string Text = ((!W.XML && !W.GMsg.empty()) ? "\n" : " ") + Note;
  // The inner minimum keeps the unsigned subtraction from wrapping. With 1020 bytes used, 3 are
  // left and the note is cut to that.
  size_t Room = KJOBDIAG_GMSG_SIZE - 1 - std::min<size_t>(W.GMsg.size(), KJOBDIAG_GMSG_SIZE - 1);
  W.GMsg.append(Text, 0, std::min(Room, Text.size()));
}

static const char *__KJobDiagStateName(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST) ? KJobState[S] : "?";
}

static const char *__KJobDiagRejName(int R)
{
  return (R >= 0 && R < karLAST) ? KAllocRejType[R] : "?";
}

static bool __KJobDiagIgnored(const KJobDiagWork &W, int R)
{
  return W.IgnBM != nullptr && R >= 0 && bmisset(W.IgnBM, (unsigned)R);
}

// The job-level notes; TRUE when the only counted one is the hold check of a deferred job.
static bool __KJobDiagJobNotes(KJobDiagWork &W)
{
  kjob_t *J = W.J;
  bool OnlyDefer = false;

  // At most one of the two state notes is given: the expected state is looked at only if the
  // actual state is idle or held.
  if (J->State != kjsStarting && J->State != kjsRunning) {
    if (J->State != kjsIdle && J->State != kjsHold) {
      __KJobDiagNote(W, KUStringF("NOTE:  job cannot run  (non-idle state %s)",
                                    __KJobDiagStateName(J->State)));
      W.GCount++;
    } else if (J->EState != kjsIdle && J->EState != kjsHold && J->EState != kjsDeferred) {
      __KJobDiagNote(W, KUStringF("NOTE:  job cannot run  (non-idle expected state %s)",
                                    __KJobDiagStateName(J->EState)));
      W.GCount++;
    }
  }

  if (J->SMinTime != 0 && (long)J->SMinTime > W.Now) {
    char TBuf[KMAX_NAME] = "";
    KULToTString((long)J->SMinTime - W.Now, TBuf);
    bool User = (J->SpecSMinTime != 0);
    __KJobDiagNote(W, KUStringF("NOTE:  job cannot run  (%s start date not reached for %s)",
                                  User ? "user specified" : "system specified", TBuf));
    // Only a date the user asked for counts as a reason to stop. For one set by the system the
    // diagnosis goes on to the partitions.
    if (User)
      W.GCount++;
  }

  if (!bmisclear(&J->Hold) || J->State == kjsHold) {
    // With khDefer set no hold note is written, even if other holds are in place too. OnlyDefer
    // records that nothing was counted before this point; the return below also needs the final
    // count to be 1. A deferred job with an unmet dependency reaches 2 and so is not "only
    // deferred".
    if (!bmisset(&J->Hold, khDefer))
      __KJobDiagNote(W, "NOTE:  job cannot run  (job has hold in place)");
    else
      OnlyDefer = (W.GCount == 0);
    W.GCount++;
  }

  KDependEnum DType = kdNONE;
  std::string DValue;
  if (__KJobDiagCalls.CheckDependency(J, &DType, FALSE, nullptr, &DValue) == FAILURE) {
    // The type comes from the call and is checked before it indexes the name table.
    const char *TName = (DType >= kdNONE && DType < kdLAST) ? KDependType[DType] : "?";
    __KJobDiagNote(W, KUStringF("NOTE:  job cannot run  (dependency %s %s not met)",
                                  DValue.c_str(), TName));
    W.GCount++;
  }

  if (KPar[0].ARes.Procs < J->TotalProcCount) {
    __KJobDiagNote(W, KUStringF("NOTE:  job cannot run  (insufficient available procs:  %d "
                                  "available)",
                                  KPar[0].ARes.Procs));
    W.GCount++;
  }

  // The line break is added only where it fits, so the message keeps its size limit.
  if (!W.XML && !W.GMsg.empty() && W.GMsg.size() < KJOBDIAG_GMSG_SIZE - 1)
    W.GMsg += "\n";
  return OnlyDefer && W.GCount == 1;
}

// Evaluates N for RQ: the reason (karNONE when N can serve RQ), its message and the tasks.
static bool __KJobDiagEvalNode(KJobDiagWork &W, knode_t *N, kreq_t *RQ, int *Reason, char *Msg,
                               int *TC)
{
  KAllocRejEnum R = karNONE;
  Msg[0] = '\0';
  *TC = 0;
  // For a future diagnosis the node is asked about a time far ahead instead of the current one.
  unsigned long Time = W.Future ? (unsigned long)KJOBDIAG_NOW_BOUND : (unsigned long)W.Now;
  bool Rejected = (KNodeDiagnoseEligibility(N, W.J, RQ, &R, Msg, Time, TC, &W.IdleProcs) ==
                   FAILURE);
  *Reason = (Rejected && R > karNONE && R < karLAST) ? (int)R : 0;
  // A refused node may report the tasks it could hold; none of them can be used.
  if (Rejected) {
    // A refusal without a valid reason is counted in slot 0. Nodes that can serve are not counted
    // here; in summary mode the callers enter them under their task-count slot.
    W.Hist[(size_t)*Reason]++;
    *TC = 0;
  }
  return Rejected;
}

static std::string __KJobDiagPrioText(const KJobDiagWork &W, const knode_t *N, const kreq_t *RQ)
{
  // The priority is worked out only where it will be shown: in XML, at the second verbose level or
  // for a single chosen node. Plain listings avoid the calculation for each node.
  if (!W.XML && !W.Verbose2 && W.N == nullptr)
    return "";
  double Val = 0.0;
  KNodeGetPriority(N, W.J, RQ, nullptr, knmUnavailable, FALSE, &Val, W.Now, nullptr);
  return KUStringF("  allocationpriority=%.2f", Val);
}

// Records Key for N in the per-node map (nodes outside the map's slots are not summarised).
static void __KJobDiagMapSet(KJobDiagWork &W, const knode_t *N, int Key)
{
  if (N->Index >= 0 && (size_t)N->Index < W.Map.size())
    W.Map[(size_t)N->Index] = Key;
}

static int __KJobDiagTCSlot(int TC)
{
  // 4 tasks give slot 45 and a negative count is treated as 0, slot 41. From 982 tasks on,
  // everything shares slot 1023, which keeps the index inside the histogram.
  return std::min(std::max(TC, 0) + KJOBDIAG_TC_BASE, KJOBDIAG_TC_MAX);
}

// Host ranges of the nodes whose map entry is Key.
static std::string __KJobDiagRange(const KJobDiagWork &W, int Key)
{
  knl_t NL;
  int Count = 0;
  for (size_t I = 0; I < W.Map.size(); I++) {
    // A slot may have no node behind it, so the lookup is tested before the node joins the list.
    knode_t *N = (W.Map[I] == Key) ? KNodeTableGet((int)I) : nullptr;
    if (N != nullptr)
      KNLAdd(&NL, N, 1), Count++;
  }
  std::string Text;
  if (Count > 0)
    KUNLToRangeString(&NL, nullptr, 0, false, false, Text);
  return Text;
}

static void __KJobDiagSummary(KJobDiagWork &W)
{
  int Last = __KJobDiagTCSlot(W.MaxTC);
  // Starts at one task, so nodes that were accepted with 0 tasks are not listed. The scan can stop
  // at the slot of MaxTC, as no higher one was filled.
  for (int Slot = KJOBDIAG_TC_BASE + 1; Slot <= Last; Slot++) {
    if (W.Hist[(size_t)Slot] == 0)
      continue;
    int Tasks = Slot - KJOBDIAG_TC_BASE;
    W.PText += KUStringF("available for %d task%s     - %s\n", Tasks, (Tasks == 1) ? "" : "s",
                           __KJobDiagRange(W, Slot).c_str());
  }
  // Starts at 0 to include refusals that came without a valid reason.
  for (int R = 0; R < karLAST; R++) {
    if (W.Hist[(size_t)R] == 0)
      continue;
    // Nodes of an ignored reason are counted but never listed.
    std::string Range = __KJobDiagRange(W, R);
    if (!Range.empty())
      W.PText += KUStringF("rejected for %-12s - %s\n", KAllocRejType[R], Range.c_str());
  }
}

// One node line of the routes of requirements without processors (XML: a node element).
static void __KJobDiagNoProcNode(KJobDiagWork &W, knode_t *N, kreq_t *RQ, bool IsGlobal,
                                 bool UseMap)
{
  int Reason = 0, TC = 0;
  char Msg[KMAX_LINE];
  bool Detail = W.Verbose || W.N != nullptr;
  if (__KJobDiagEvalNode(W, N, RQ, &Reason, Msg, &TC)) {
    // Summary mode only marks the node here; its text comes later from __KJobDiagSummary. The
    // histogram already has the refusal from __KJobDiagEvalNode, so adding it again would count it
    // twice.
    if (UseMap && !W.XML) {
      if (!__KJobDiagIgnored(W, Reason))
        __KJobDiagMapSet(W, N, Reason);
      return;
    }
    // Without detail a refused node leaves no line, while one that can serve is still listed in
    // text.
    if (!Detail)
      return;
    std::string Prio = IsGlobal ? __KJobDiagPrioText(W, N, RQ) : "";
    std::string Line =
        (Msg[0] != '\0')
            ? KUStringF("%-24s rejected: %s (%s)%s\n", N->Name, __KJobDiagRejName(Reason), Msg,
                          Prio.c_str())
            : KUStringF("%-24s rejected: %s%s\n", N->Name, __KJobDiagRejName(Reason), Prio.c_str());
    if (W.XML) {
      kxml_t *NE = nullptr;
      KXMLAddChild(W.CE, "node", nullptr, &NE);
      // The global node gets the whole line as its message, other nodes just the name of the
      // reason.
      KXMLSetAttr(NE, "OLDMESSAGE", IsGlobal ? Line.c_str() : __KJobDiagRejName(Reason), kdfString);
    } else if (!__KJobDiagIgnored(W, Reason)) {
      W.PText += Line;
    }
    return;
  }
  if (W.XML)
    return;
  // Unlike refusals, accepted nodes are not yet in the histogram, so map, histogram and MaxTC are
  // all updated here. The summary needs the three to agree.
  if (UseMap) {
    int Slot = __KJobDiagTCSlot(TC);
    __KJobDiagMapSet(W, N, Slot);
    W.Hist[(size_t)Slot]++;
    W.MaxTC = std::max(W.MaxTC, TC);
    return;
  }
  W.PText += KUStringF("%-24s available: %d tasks supported\n", N->Name, TC);
}

// Requirements without processors: the global node, else the shared partition's nodes, else
// the nodes without processors.
static void __KJobDiagNoProcReq(KJobDiagWork &W, kreq_t *RQ)
{
  // If a global node exists, it alone decides, even when the caller chose another node.
  if (KSched.GN != nullptr) {
    __KJobDiagNoProcNode(W, KSched.GN, RQ, true, false);
    return;
  }
  int Shared = -1;
  for (int I = 0; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++)
    if (strcmp(KPar[I].Name, "SHARED") == 0) {
      Shared = I;
      break;
    }
  // The summary is used only when there is no shared partition; with one, its nodes are listed
  // line by line.
  bool UseMap = (Shared < 0) && W.Summary;
  int Examined = 0;
  for (int I = 0; I < KNodeTableSlots(); I++) {
    knode_t *N = KNodeTableGet(I);
    if (!KNodePtrIsValid(N))
      continue;
    // A chosen node overrides both other filters. Otherwise the shared partition's nodes are
    // taken, or, without such a partition, the nodes whose CRes has 0 processors.
    if (W.N != nullptr ? (N != W.N)
                       : (Shared >= 0 ? (N->PtIndex != KPar[Shared].Index) : (N->CRes.Procs != 0)))
      continue;
    __KJobDiagNoProcNode(W, N, RQ, false, UseMap);
    Examined++;
  }
  if (UseMap && !W.XML)
    __KJobDiagSummary(W);
  if (Examined == 0 && !W.XML)
    W.PText += "NOTE:  no matching nodes located\n";
}

// The verdict of a requirement with processors in partition P.
static void __KJobDiagVerdict(KJobDiagWork &W, const kpar_t *P, int RIndex, const kreq_t *RQ,
                              bool MultiReq)
{
  kjob_t *J = W.J;
  int PPT = RQ->DRes.Procs;
  // F is the number of processors the usable tasks amount to: 6 tasks of 4 processors give 24.
  int F = PPT * W.TaskSum;
  if (PPT == -1) {
    F = W.TaskSum;
    // For a PPT of -1 the first valid node of the table serves as the measure for all: 3 tasks and
    // a first node with 16 processors give 48. Without any valid node F stays the task count.
    for (int I = 0; I < KNodeTableSlots(); I++)
      if (knode_t *First = KNodeTableGet(I); KNodePtrIsValid(First)) {
        F = W.TaskSum * First->CRes.Procs;
        break;
      }
  }
  // The partition's total is tested before the per-node result, as it is the simpler explanation.
  // It is skipped for a future diagnosis, where the processors available now do not matter.
  if (PPT > 0 && !W.Future && P->ARes.Procs < J->TotalProcCount) {
    if (!W.XML)
      W.PText += KUStringF("NOTE:  job req cannot run in partition %s (insufficient procs: %d "
                             "procs needed, %d procs available)\n\n",
                             P->Name, J->TotalProcCount, P->ARes.Procs);
    return;
  }
  // With 8 tasks of 4 processors, 32 are needed; usable nodes giving 24 lead to this note and to
  // the count of refusals by reason.
  if (PPT > 0 && PPT * RQ->TaskCount > F) {
    if (W.XML)
      return;
    W.PText += KUStringF("NOTE:  job req cannot run in partition %s (available procs do not "
                           "meet requirements: %d procs needed, %d procs found)\n",
                           P->Name, PPT * RQ->TaskCount, F);
    W.PText += KUStringF("idle procs: %3d  feasible procs: %3d\n", W.IdleProcs, F);
    int Shown = 0;
    for (int R = 0; R < karLAST; R++) {
      if (W.Hist[(size_t)R] == 0)
        continue;
      // The heading is repeated before each group of five reasons, which also breaks the line.
      // Ignored reasons appear here too, as the histogram counts them.
      if (Shown % 5 == 0)
        W.PText += MultiReq ? KUStringF("\nReq %d Node Rejection Summary: ", RIndex)
                            : std::string("\nNode Rejection Summary: ");
      W.PText += KUStringF("[%s: %d]", KAllocRejType[R], W.Hist[(size_t)R]);
      Shown++;
    }
    W.PText += "\n\n";
    return;
  }
  // Enough processors may still sit on too few nodes: a request for 4 nodes fails if 3 nodes can
  // hold all the tasks.
  if (J->Request.NC > 0 && J->Request.NC > W.NodeCount) {
    if (!W.XML)
      W.PText += KUStringF("NOTE:  job cannot run in partition %s (insufficient idle nodes: %d "
                             "nodes needed, %d nodes available)\n\n",
                             P->Name, J->Request.NC, W.NodeCount);
    return;
  }
  // With a counted job-level note the job cannot start anyway, so no "can run" verdict may follow
  // it.
  if (W.GCount != 0 || W.XML)
    return;
  // The test above has already let through only F of at least PPT * TaskCount, so this branch is
  // reached just for a task count of 0 or less.
  if (PPT > 0 && F <= 0)
    W.PText += KUStringF("NOTE:  job req cannot run in partition %s (insufficient procs: %d "
                           "procs needed, %d procs available)\n\n",
                           P->Name, PPT * RQ->TaskCount, F);
  else if (!MultiReq)
    W.PText += KUStringF("NOTE:  job can run in partition %s (sufficient procs: %d procs "
                           "needed, %d procs available)\n",
                           P->Name, J->TotalProcCount, F);
  else
    W.PText += KUStringF("NOTE:  req %d can run in partition %s (sufficient tasks: %d tasks "
                           "needed, %d tasks available)\n\n",
                           RIndex, P->Name, RQ->TaskCount, W.TaskSum);
  // Added after the verdict and independent of it: a partition can have room while its resource
  // manager is disabled.
  if (P->RM != nullptr && P->RM->State == krmsDisabled)
    W.PText += KUStringF("NOTE:  RM '%s' (partition '%s') is disabled\n", P->RM->Name, P->Name);
}

// Requirements with processors: every node of P (or the given node) with its verdict.
static void __KJobDiagProcReq(KJobDiagWork &W, const kpar_t *P, int RIndex, kreq_t *RQ,
                              bool MultiReq)
{
  bool Detail = W.Verbose || W.N != nullptr;
  for (int I = 0; I < KNodeTableSlots(); I++) {
    knode_t *N = KNodeTableGet(I);
    if (!KNodePtrIsValid(N))
      continue;
    // Partition 0 takes in the nodes of all partitions. A chosen node is examined whatever
    // partition it belongs to.
    if (W.N != nullptr ? (N != W.N) : (P->Index != 0 && N->PtIndex != P->Index))
      continue;
    // Stays null unless detailed XML is wanted, so the tests of NE below also decide whether XML
    // is written.
    kxml_t *NE = nullptr;
    if (Detail && W.XML) {
      KXMLAddChild(W.CE, "node", nullptr, &NE);
      KXMLSetAttr(NE, "NODEID", N->Name, kdfString);
    }
    int Reason = 0, TC = 0;
    char Msg[KMAX_LINE];
    bool Rejected = __KJobDiagEvalNode(W, N, RQ, &Reason, Msg, &TC);
    std::string Prio = __KJobDiagPrioText(W, N, RQ);
    if (Rejected) {
      // XML gives the refusal even for an ignored reason; the ignore list only thins out the text.
      if (NE != nullptr) {
        std::string Text = (Msg[0] != '\0') ? KUStringF("%s rejected: %s (%s)%s", N->Name,
                                                          __KJobDiagRejName(Reason), Msg, Prio.c_str())
                                            : KUStringF("%s rejected: %s%s", N->Name,
                                                          __KJobDiagRejName(Reason), Prio.c_str());
        KXMLSetAttr(NE, "OLDMESSAGE", Text.c_str(), kdfString);
      }
      if (!W.XML && !__KJobDiagIgnored(W, Reason)) {
        if (W.Summary)
          __KJobDiagMapSet(W, N, Reason);
        else if (Msg[0] != '\0')
          W.PText += KUStringF("%-24s rejected: %s (%s)%s\n", N->Name, __KJobDiagRejName(Reason),
                                 Msg, Prio.c_str());
        else
          W.PText += KUStringF("%-24s rejected: %s%s\n", N->Name, __KJobDiagRejName(Reason),
                                 Prio.c_str());
      }
    } else if (NE != nullptr) {
      KXMLSetAttr(NE, "OLDMESSAGE",
                  KUStringF("%-24s available: %d tasks supported%s\n", N->Name, TC,
                              Prio.c_str())
                      .c_str(),
                  kdfString);
    } else if (!W.XML) {
      // In summary mode the node is entered under its task-count slot instead of getting a line of
      // its own.
      if (W.Summary) {
        int Slot = __KJobDiagTCSlot(TC);
        __KJobDiagMapSet(W, N, Slot);
        W.Hist[(size_t)Slot]++;
        W.MaxTC = std::max(W.MaxTC, TC);
      } else {
        W.PText += KUStringF("%-24s available: %d tasks supported%s\n", N->Name, TC,
                               Prio.c_str());
      }
    }
    // Refused nodes had their count set to 0 and drop out here. Nodes offering 2, 0 and 3 tasks
    // leave NodeCount at 2 and TaskSum at 5.
    if (TC >= 1) {
      W.NodeCount++;
      W.TaskSum += TC;
    }
  }
  if (W.Summary && !W.XML)
    __KJobDiagSummary(W);
  // Must follow the loop, since the verdict reads the totals and the histogram built there.
  __KJobDiagVerdict(W, P, RIndex, RQ, MultiReq);
}

static void __KJobDiagReq(KJobDiagWork &W, const kpar_t *P, int RIndex)
{
  kreq_t *RQ = W.J->Req[RIndex];
  bool MultiReq = (W.J->Req[1] != nullptr);
  // Clears the counters but keeps the sizes. Left over from another requirement or partition, they
  // would add nodes to this verdict twice.
  std::fill(W.Hist.begin(), W.Hist.end(), 0);
  std::fill(W.Map.begin(), W.Map.end(), -1);
  W.IdleProcs = W.NodeCount = W.TaskSum = W.MaxTC = 0;
  if (W.Verbose && !W.XML)
    W.PText += MultiReq ? KUStringF("\nNode Availability for Req %d in Partition %s "
                                      "--------\n%s",
                                      RIndex, P->Name, W.GMsg.c_str())
                        : KUStringF("\nNode Availability for Partition %s --------\n%s",
                                      P->Name, W.GMsg.c_str());
  // Only a value of exactly 0 takes the first route; -1 goes with the requirements that have
  // processors.
  if (RQ->DRes.Procs == 0)
    __KJobDiagNoProcReq(W, RQ);
  else
    __KJobDiagProcReq(W, P, RIndex, RQ, MultiReq);
}

// TRUE when J was handed to a peer scheduler that starts it (its selection note is left out).
static bool __KJobDiagIsMigrated(const kjob_t *J)
{
  return J->SubmitRM != nullptr && J->SubmitRM->Type != krmtKuvo && J->DestinationRM != nullptr &&
         J->DestinationRM->Type == krmtKuvo && bmisset(&J->DestinationRM->Flags, krmfAutoStart);
}

// Steps 3 to 6 of one partition: FALSE when the job fails one (the note is in PText).
static bool __KJobDiagParChecks(KJobDiagWork &W, kpar_t *P, KPolicyTypeEnum PLevel)
{
  kjob_t *J = W.J;
  char Msg[KMAX_LINE] = "";
  // The checks run in a fixed order and the first failure ends them, so at most one reason is
  // noted for a partition. A migrated job fails here as well, just without a note.
  if (__KJobDiagCalls.SelectJob(J, kptHard, P, FALSE, FALSE, TRUE, FALSE, Msg) == FAILURE) {
    if (!__KJobDiagIsMigrated(J))
      W.PText += KUStringF("NOTE:  job violates constraints for partition %s (%s)\n\n", P->Name,
                             Msg);
    return false;
  }
  // Both lists end with a null entry. The job counts as selected only if it turns up in Dst, even
  // when the call itself reports success.
  kjob_t *Src[2] = {J, nullptr};
  kjob_t *Dst[2] = {nullptr, nullptr};
  int FR[karLAST] = {};
  if (__KJobDiagCalls.SelectJobs(Src, Dst, kptHard, KSched.JobMaxNodeCount,
                                 KSched.JobMaxTaskCount, (unsigned long)KJOBDIAG_NOW_BOUND,
                                 P->Index, FR, FALSE, FALSE, FALSE, FALSE, FALSE) == FALSE ||
      Dst[0] == nullptr) {
    const char *Why = "UNKNOWN";
    // FR holds counts by reason; the lowest reason with a count is the one named.
    for (int R = 0; R < karLAST; R++)
      if (FR[R] != 0) {
        Why = __KJobDiagRejName(R);
        break;
      }
    W.PText += KUStringF("NOTE:  job does not meet specific constraints for partition %s "
                           "(%s)\n\n",
                           P->Name, Why);
    return false;
  }
  kbitmap_t Types;
  // For a job blocked by the idle policy neither limit type is set, so the policy check below is
  // not asked about active or system limits.
  if (KJobGetBlockReason(J, P) != kjneIdlePolicy) {
    bmset(&Types, klActive);
    bmset(&Types, klSystem);
  }
  KPolicyRejectionEnum PReason = kprNONE;
  unsigned char GoesNegative = FALSE;
  Msg[0] = '\0';
  if (__KJobDiagCalls.CheckPolicies(J, PLevel, &Types, P, &PReason, &GoesNegative, Msg, W.Now) ==
      FAILURE) {
    W.PText += KUStringF("NOTE:  job cannot run in partition %s (%s)\n", P->Name, Msg);
    return false;
  }
  // A class is looked up by its index in the partition's bitmap; a job without a class passes.
  if (J->Credential.C != nullptr && !bmisset(&P->Classes, (unsigned)J->Credential.C->Index)) {
    W.PText += KUStringF("NOTE:  required class not configured in partition %s\n", P->Name);
    return false;
  }
  return true;
}

int KJobDiagnoseEligibility(kjob_t *J, kxml_t *JE, knode_t *N, KPolicyTypeEnum PLevel,
                            KFormatModeEnum Mode, kbitmap_t *Flags, const kbitmap_t *IgnBM,
                            std::string *Out, kxml_t *DE, kbool_t DoReq)
{
  if (J == nullptr || (Out == nullptr && DE == nullptr))
    return FAILURE;
  // Each mode needs its own output: an XML call without an element fails even if Out is given, and
  // a text call without Out fails even if DE is given.
  if ((Mode == kfmXML && DE == nullptr) || (Mode != kfmXML && Out == nullptr))
    return FAILURE;

  kbitmap_t NoFlags;
  if (Flags == nullptr)
    Flags = &NoFlags;
  // 257 configured nodes switch to summary mode, 256 do not. The bit is set in the caller's own
  // Flags and is still there after the return.
  if (KPar[0].ConfigNodes > KJOBDIAG_SUMMARY_NODES && !bmisset(Flags, kcmVerbose2))
    bmset(Flags, kcmSummary);

  KJobDiagWork W;
  W.J = J;
  W.N = N;
  W.XML = (Mode == kfmXML);
  W.Future = bmisset(Flags, kcmFuture);
  W.Verbose = bmisset(Flags, kcmVerbose);
  W.Verbose2 = bmisset(Flags, kcmVerbose2);
  W.Summary = bmisset(Flags, kcmSummary);
  W.IgnBM = IgnBM;
  W.Now = KSched.Time;
  W.Hist.assign(KJOBDIAG_HIST_SIZE, 0);
  // Sized once for the whole run; __KJobDiagMapSet skips a node whose Index lies beyond it. The
  // lower bound keeps a negative slot count from becoming a huge size.
  W.Map.assign((size_t)std::max(KNodeTableSlots(), 0), -1);

  if (W.XML) {
    KXMLAddChild(DE, "cluster", nullptr, &W.CE);
    W.JE = JE;
    if (W.JE == nullptr)
      KXMLAddChild(DE, "job", nullptr, &W.JE);
  } else {
    // Earlier text in Out is lost, so a caller that collects text must pass a separate string.
    Out->clear();
  }

  bool OnlyDefer = false;
  if (!W.Future && J->State != kjsSuspended)
    OnlyDefer = __KJobDiagJobNotes(W);
  // A job that is merely deferred goes on, as the point is to see whether it could start once
  // released. Others stop here unless verbose, before anything in the job has been changed.
  if (W.GCount > 0 && !OnlyDefer) {
    if (!W.XML)
      *Out += W.GMsg;
    if (!W.Verbose)
      return SUCCESS;
  }

  // Diagnosed as if released; restored below.
  const KJobStateEnum OldState = J->State, OldEState = J->EState;
  kbitmap_t OldHold;
  // From here to the restore at the end the job is altered: its holds are cleared and a deferred
  // expected state is replaced by the actual one. Otherwise the selection checks could refuse it
  // for the hold alone. A return added in between would leave the job released for good.
  bmcopy(&OldHold, &J->Hold);
  if (J->EState == kjsDeferred)
    KJobStoreEState(J, J->State);
  bmclear(&J->Hold);

  if (W.Verbose && W.XML) {
    // The header is produced by a call without a job and must come before the job's own values.
    __KJobDiagCalls.CalcStartPriority(nullptr, &KPar[0], nullptr, kpdHeader, &W.JE, nullptr,
                                      kfmXML, false);
    __KJobDiagCalls.CalcStartPriority(J, &KPar[0], nullptr, kpdJob, &W.JE, nullptr, kfmXML,
                                      false);
  }
  if (W.XML && !W.GMsg.empty())
    KXMLSetAttr(W.JE, "Warning", W.GMsg.c_str(), kdfString);

  bool CoAlloc = bmisset(&J->Flags, kjfCoAlloc);
  for (int PIndex = 0; PIndex < KMAX_PAR; PIndex++) {
    kpar_t *P = &KPar[PIndex];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1')
      continue;
    kxml_t *PE = nullptr;
    if (W.XML) {
      // Each named partition gets its element before the filter below, so one that is skipped
      // still shows up as not eligible.
      KXMLAddChild(DE, "par", nullptr, &PE);
      KXMLSetAttr(PE, "eligible", "FALSE", kdfString);
      KXMLSetAttr(PE, "name", P->Name, kdfString);
    }
    // A co-allocating job is tried in partition 0 only, any other job in all partitions but 0. For
    // PIndex 0 and a plain job, true differs from false and the partition is skipped.
    if ((PIndex == 0) != CoAlloc || P->ConfigNodes == 0 || strcmp(P->Name, "SHARED") == 0)
      continue;

    W.PText.clear();
    bool Passed = __KJobDiagParChecks(W, P, PLevel);
    // In XML the notes of the partition checks are gathered in the job's "Warning" attribute,
    // separated by commas.
    if (W.XML && !W.PText.empty())
      KXMLAppendAttr(W.JE, "Warning", W.PText.c_str(), ',');
    if (Passed) {
      if (DoReq == TRUE) {
        if (W.XML)
          W.PText.clear(); // already in "Warning"
        for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
          __KJobDiagReq(W, P, R);
      }
      // Eligibility rests on the partition checks alone; what the nodes then say about the
      // requirements does not change it.
      if (PE != nullptr)
        KXMLSetAttr(PE, "eligible", "TRUE", kdfString);
    }
    if (!W.XML)
      *Out += W.PText;
  }

  KJobStoreEState(J, OldEState);
  bmcopy(&J->Hold, &OldHold);
  KJobStoreState(J, OldState);
  // SUCCESS means that the diagnosis was made, not that the job can start.
  return SUCCESS;
}

int KJobDiagnoseState(kjob_t *J, knode_t *N, KPolicyTypeEnum PLevel, kbitmap_t *Flags,
                      const kbitmap_t *IgnBM, std::string *Out)
{
  if (J == nullptr || Out == nullptr)
    return FAILURE;
  kbitmap_t NoFlags;
  if (Flags == nullptr)
    Flags = &NoFlags;

  // Deferral and a running job still expected to be starting are normal differences and give no
  // note. Text is appended to Out, which this method does not clear.
  if (J->EState != kjsDeferred && J->EState != J->State &&
      !(J->State == kjsRunning && J->EState == kjsStarting))
    *Out += KUStringF("EState '%s' does not match current state '%s'\n",
                        __KJobDiagStateName(J->EState), __KJobDiagStateName(J->State));

  if (!bmisclear(&J->Hold)) {
    std::string Defer;
    if (bmisset(&J->Hold, khDefer)) {
      char TBuf[KMAX_NAME] = "";
      // What is left of the deferral: held at 1000 with a DeferTime of 300, a job has 200 left at
      // 1100.
      KULToTString((long)J->HoldTime + KSched.DeferTime - KSched.Time, TBuf);
      Defer = KUStringF("(DeferTime: %s  DeferCount: %d)", TBuf, J->DeferCount);
    }
    std::string Holds;
    bmtostring(&J->Hold, KHoldType, Holds, ",", "");
    if (J->HoldReason != khrNONE)
      *Out += KUStringF("Holds:          %s:%s  %s\n", Holds.c_str(),
                          (J->HoldReason > khrNONE && J->HoldReason < khrLAST)
                              ? KHoldReason[J->HoldReason]
                              : "?",
                          Defer.c_str());
    else
      *Out += KUStringF("Holds:          %s  %s\n", Holds.c_str(), Defer.c_str());
  }

  if (J->State == kjsIdle || J->State == kjsHold) {
    std::string Text;
    // Goes through a local string because the callee empties its output, which would wipe the
    // lines written above.
    KJobDiagnoseEligibility(J, nullptr, N, PLevel, kfmHuman, Flags, IgnBM, &Text, nullptr, TRUE);
    *Out += Text;
  } else if (J->State == kjsSuspended) {
    int PIndex = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    // An index outside the table falls back to partition 0, so KPar is not read out of bounds.
    if (PIndex < 0 || PIndex >= KMAX_PAR)
      PIndex = 0;
    char Msg[KMAX_LINE] = "";
    // The selection gets one entry per possible requirement in both arrays. Its results are thrown
    // away; only success or the message is used.
    std::vector<knl_t> AMNL(KMAX_REQ_PER_JOB);
    std::vector<kmap_t> NodeMap(KMAX_REQ_PER_JOB);
    if (__KJobDiagCalls.SelectKNL(J, &KPar[PIndex], &J->NodeList, AMNL.data(), NodeMap.data(),
                                  NOTSET, FALSE, nullptr, Msg, nullptr) == SUCCESS)
      *Out += "job can be resumed\n";
    else
      *Out += KUStringF("job cannot be resumed: %s\n", Msg);
  }

  if (bmisset(Flags, kcmVerbose) && J->State == kjsIdle && bmisset(&J->Flags, kjfPreemptor) &&
      N != nullptr) {
    // The partition of the chosen node decides both the priority used and the partition asked
    // about. A job without stored priorities competes with 0.
    int PIndex = (N->PtIndex >= 0 && N->PtIndex < KMAX_PAR) ? N->PtIndex : 0;
    kpar_t *P = &KPar[PIndex];
    long Prio = (J->PStartPriority != nullptr) ? J->PStartPriority[PIndex] : 0;
    for (const auto &[Name, Tasks] : N->JMap) {
      (void)Tasks;
      kjob_t *PJ = nullptr;
      // The node's map holds names only, so a job that can no longer be found is passed over.
      if (KJobFind(Name.c_str(), &PJ, kjsmBasic) == FAILURE || PJ == nullptr)
        continue;
      char Msg[KMAX_LINE] = "";
      if (__KJobDiagCalls.CanPreempt(J, PJ, Prio, P, Msg) == SUCCESS)
        *Out += KUStringF("NOTE:  job %s can be preempted - partition (%s)\n", PJ->Name,
                            P->Name);
      else
        *Out += KUStringF("NOTE:  job %s cannot be preempted - '%s - partition (%s)'\n",
                            PJ->Name, Msg, P->Name);
    }
  }
  return SUCCESS;
}

void KJobDiagnoseSetCalls(const kjobdiagcalls_t *C)
{
  // Each call begins again from the defaults, so tables do not add up: a second one that sets only
  // CanPreempt takes back a SelectJob set by the first.
  __KJobDiagCalls = __KJobDiagDefaults;
  if (C == nullptr)
    return;
  if (C->SelectJob != nullptr)
    __KJobDiagCalls.SelectJob = C->SelectJob;
  if (C->SelectJobs != nullptr)
    __KJobDiagCalls.SelectJobs = C->SelectJobs;
  if (C->CheckPolicies != nullptr)
    __KJobDiagCalls.CheckPolicies = C->CheckPolicies;
  if (C->CheckDependency != nullptr)
    __KJobDiagCalls.CheckDependency = C->CheckDependency;
  if (C->CalcStartPriority != nullptr)
    __KJobDiagCalls.CalcStartPriority = C->CalcStartPriority;
  if (C->SelectKNL != nullptr)
    __KJobDiagCalls.SelectKNL = C->SelectKNL;
  if (C->CanPreempt != nullptr)
    __KJobDiagCalls.CanPreempt = C->CanPreempt;
}
