// Reserved-job start, the diagnosis of a failed one, synchronised groups (include/KJobStartRsv.h).
#include "KJobStartRsv.h"

#include <algorithm>
#include <memory>
#include <string>
#include <syslog.h>

#include "KJobEStart.h"
#include "KJobReserve.h"
#include "KJobAllocKNL.h"
#include "KJobDefaults.h"
#include "KJobFind.h"
#include "KJobLimit.h"
#include "KJobPreemptRight.h"
#include "KJobProlog.h"
#include "KJobSelectKNL.h"
#include "KJobSetAttr.h"
#include "KJobStart.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeOS.h"
#include "KNodePolicy.h"
#include "KOS.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KRsvEvent.h"
#include "KRsvGroup.h"
#include "KRsvJob.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- the calls tests replace

static int __KJSRSelect(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                        kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq,
                        char *EMsg, int *SC)
{
  return KJobSelectKNL(J, P, FNL, AMNL, NodeMap, SAllowPreemption, AllowCancel, PIsReq, EMsg,
                       SC);
}

static int __KJSRStartRsv(kjob_t *J)
{
  return KJobStartRsv(J);
}

// Production targets of the seven calls that go through the table. The rest of the code reaches
// these functions only by way of __KJSRCalls, so a new direct call to one of them would bypass a
// test's replacement.
static const kjobstartrsvcalls_t __KJSRDefaults{__KJSRSelect,      KJobAllocKNL, KJobStart,
                                                KJobGetEStartTime, KJobReserve,  KJobCheckLimits,
                                                __KJSRStartRsv};
// Copied from __KJSRDefaults, which has to stay defined above it. Nothing here locks the table, so
// a change while a start is running could mix old and new targets.
static kjobstartrsvcalls_t __KJSRCalls = __KJSRDefaults; // written at start-up and in tests only

void KJobStartRsvSetCalls(const kjobstartrsvcalls_t *C)
{
  // Starts from the defaults on each call, so replacements never add up: setting Start in one call
  // and Reserve in the next leaves only Reserve replaced. A null C therefore restores the whole
  // table.
  __KJSRCalls = __KJSRDefaults;
  if (C == nullptr)
    return;
  if (C->SelectKNL != nullptr)
    __KJSRCalls.SelectKNL = C->SelectKNL;
  if (C->AllocKNL != nullptr)
    __KJSRCalls.AllocKNL = C->AllocKNL;
  if (C->Start != nullptr)
    __KJSRCalls.Start = C->Start;
  if (C->GetEStartTime != nullptr)
    __KJSRCalls.GetEStartTime = C->GetEStartTime;
  if (C->Reserve != nullptr)
    __KJSRCalls.Reserve = C->Reserve;
  if (C->CheckLimits != nullptr)
    __KJSRCalls.CheckLimits = C->CheckLimits;
  if (C->StartRsv != nullptr)
    __KJSRCalls.StartRsv = C->StartRsv;
}

// -- helpers

static std::string __KJSRDate(unsigned long Time)
{
  char Buf[KMAX_NAME];
  const long T = static_cast<long>(Time);
  // A time that cannot be formatted gives an empty string, so callers can put the result straight
  // into a log line.
  if (KUSNCTime(&T, Buf) == FAILURE)
    return "";
  return Buf;
}

// Partition of a reservation. An index outside 0 to KMAX_PAR - 1 falls back to KPar[0], so the
// result is never null and the array is never read out of bounds.
static kpar_t *__KJSRPar(const krsv_t *R)
{
  return (R->PtIndex < 0 || R->PtIndex >= KMAX_PAR) ? &KPar[0] : &KPar[R->PtIndex];
}

// Counts requirements up to the first empty slot; anything behind a gap is not counted. The bound
// is tested before the slot is read, so a completely filled array ends at KMAX_REQ_PER_JOB.
static int __KJSRReqCount(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  return N;
}

// The walltimes a late start borrows from, given back whatever the selection did.
struct KJSRSqueeze {
  long Delta = 0;     // seconds taken off WCLimit and both requested walltimes
  long WC = 0;        // WCLimit before
  long Spec0 = 0;     // SpecWCLimit[0] before
  long Spec1 = 0;     // SpecWCLimit[1] before
};

// Shortens the job by the seconds its reservation is already late, so that the selection looks for
// nodes only up to the original end. A reservation at 1000 with a walltime of 3600 ends at 4600;
// selected at 1020, Delta is 20 and the job asks for 3580 seconds, which still ends at 4600.
// __KJSRUnsqueeze must follow on every path.
static void __KJSRSqueeze(kjob_t *J, const krsv_t *R, KJSRSqueeze *S)
{
  long Delta = static_cast<long>(KSched.Time) - static_cast<long>(R->StartTime);
  const long Limit = std::max<long>(KSched.MaxRMPollInterval, KSched.Interval / 100);
  // Only a short delay is absorbed, at most the larger of the two scheduler intervals. A delay as
  // long as the walltime is refused too, since nothing would be left to run.
  if (Delta > Limit || Delta >= J->SpecWCLimit[0]) {
    KLOG(7, fSCHED, klTRACE2,
         "Not attempting squeeze of delayed reservation '%s' (Delta=%ld, SqueezeLimit=%ld, "
         "WCLimit=%ld)\n",
         R->Name, Delta, Limit, J->SpecWCLimit[0]);
    Delta = 0;
  }
  // Delta is stored even when it is zero, because __KJSRUnsqueeze reads it to learn whether
  // anything was taken.
  S->Delta = (Delta > 0) ? Delta : 0;
  S->WC = J->WCLimit;
  S->Spec0 = J->SpecWCLimit[0];
  S->Spec1 = J->SpecWCLimit[1];
  if (S->Delta == 0)
    return;
  KLOGEVENT(KWM_JOB_DELAYED_RSV, J->Name, S->Delta);
  J->WCLimit -= S->Delta;
  J->SpecWCLimit[0] -= S->Delta;
  J->SpecWCLimit[1] -= S->Delta;
}

// Each walltime gets its own value back: a second shape's walltime must survive the start.
static void __KJSRUnsqueeze(kjob_t *J, const KJSRSqueeze *S)
{
  if (S->Delta == 0)
    return;
  J->WCLimit = S->WC;
  J->SpecWCLimit[0] = S->Spec0;
  J->SpecWCLimit[1] = S->Spec1;
}

// The nodes of every requirement's reservation, merged with their counts added; the walk ends
// at the first requirement without one.
static void __KJSRReservedNodes(const kjob_t *J, knl_t *Out)
{
  KNLClear(Out);
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const krsv_t *R = J->Req[I]->R;
    if (R == nullptr)
      break;
    KNLMerge(Out, Out, &R->NL, nullptr, nullptr);
  }
}

// Selects J's nodes into AMNL and Maps as a reserved start does. SUCCESS when J can start now.
static int __KJSRSelectNodes(kjob_t *J, kpar_t *P, knl_t *AMNL, kmap_t *Maps, int NReq,
                             char *FailMsg)
{
  FailMsg[0] = '\0';
  if (KJobIsPreempting(J) == TRUE) {
    // The preemptees are on their way out: the reserved nodes are the job's as they are.
    for (int I = 0; I < NReq; I++) {
      const krsv_t *R = J->Req[I]->R;
      // Requirements from the first one without a reservation onwards keep the empty node lists
      // the caller prepared.
      if (R == nullptr)
        break;
      AMNL[I].Copy(R->NL);
      Maps[I].Init(static_cast<char>(knmNONE));
    }
    return SUCCESS;
  }
  // For jobs with this flag the nodes come from the earliest-start search instead of the normal
  // selection. The search is free to answer with a later time, so its result counts only if it is
  // exactly the current time.
  if (bmisset(&J->IFlags, kjifAllocatedNodeSets)) {
    // The search takes the address of the partition pointer, so it works on a copy and P keeps its
    // value.
    kpar_t *EP = P;
    long Start = KSched.Time;
    if (__KJSRCalls.GetEStartTime(J, &EP, nullptr, nullptr, AMNL, &Start, nullptr, FALSE, FALSE,
                                  FailMsg) == FAILURE)
      return FAILURE;
    if (Start != static_cast<long>(KSched.Time)) {
      KUStrCpy(FailMsg, "node set not available now", KMAX_LINE);
      return FAILURE;
    }
    // Only the first requirement's list is stored back in the job; the lists of the others travel
    // in AMNL.
    J->Req[0]->NodeList.Copy(AMNL[0]);
    for (int I = 0; I < NReq; I++)
      Maps[I].Init(static_cast<char>(knmNONE));
    return SUCCESS;
  }
  // Declared outside the if because FNL may point at it until the selection returns. With the
  // enforcing flag unset, FNL stays null and no list of reserved nodes is handed over.
  knl_t Reserved;
  knl_t *FNL = nullptr;
  if (bmisset(&KSched.Flags, kschedfEnforceReservedNodes)) {
    __KJSRReservedNodes(J, &Reserved);
    FNL = &Reserved;
  }
  // The two flags allow preemption and forbid cancelling; the caller wants neither the PIsReq nor
  // the SC result.
  return __KJSRCalls.SelectKNL(J, P, FNL, AMNL, Maps, TRUE, FALSE, nullptr, FailMsg, nullptr);
}

// A failed start in normal mode: tell the job, and give a preemptor beaten by its resource
// manager's report a new reservation start a little later.
static void __KJSRStartFailed(kjob_t *J, const char *FailMsg)
{
  if (KSched.Mode != ksmNormal)
    return;
  KLOG(2, fSCHED, klWARNING, "cannot run reserved job '%s' - %s\n", J->Name, FailMsg);
  const std::string Msg = KUStringF("cannot start job on reserved resources - %s", FailMsg);
  KMBAdd(&J->MessageBuffer, Msg.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
  if (KJobIsPreempting(J) == TRUE && J->Rsv != nullptr) {
    KLOG(3, fSCHED, klINFO, "rsv for job '%s' blocked by RM race condition.  (retrying reservation)\n",
         J->Name);
    // Moving the start ahead by JobRsvRetryInterval makes KJobStartRsv refuse the job until then,
    // because it rejects a reservation whose start lies in the future.
    KRsvSetTimeframe(J->Rsv, kraStartTime, kSet,
                     static_cast<long>(KSched.Time) + KSched.JobRsvRetryInterval, nullptr);
  }
}

static void __KJSRStarted(kjob_t *J)
{
  // Closes the retry window, so that a later failure of the same job does not count from an old
  // first failure.
  J->RsvRetryTime = 0;
  for (kln_t *L = J->ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow)) {
      bmset(&VC->Flags, kvcfHasStarted);
      // Only the first workflow among the parents is marked as started.
      break;
    }
  }
  KLOGEVENT(KWM_RESERVED_JOB_STARTED, J->Name);
  J->UpdateParentVCPAL();
}

// -- the node-by-node diagnosis

struct KJSRDiag {
  int StateDelay = 0, JobRsvDelay = 0, OSDelay = 0;
  const knode_t *StateNode = nullptr;  // last node with a state problem
  const knode_t *JobRsvNode = nullptr; // last node blocked by another job's reservation
  const krsv_t *BlockRsv = nullptr;    // first blocking reservation
};

static bool __KJSROSListHas(const knode_t *N, int OS)
{
  // The node's own list replaces the default node's list completely, even if it has no entries. An
  // AIndex of zero or less ends the list, as does KMAX_OSLIST.
  const knodea_s *L = (N->OSList != nullptr)
                          ? N->OSList
                          : ((KSched.DefaultN != nullptr) ? KSched.DefaultN->OSList : nullptr);
  for (int I = 0; L != nullptr && I < KMAX_OSLIST && L[I].AIndex > 0; I++)
    if (L[I].AIndex == OS)
      return true;
  return false;
}

static bool __KJSRHasOSList(const knode_t *N)
{
  return N->OSList != nullptr || (KSched.DefaultN != nullptr && KSched.DefaultN->OSList != nullptr);
}

// Another job's reservation that should be gone from N by now: its job is missing, or active
// and past its walltime. An idle job's reservation later on N is no sign of trouble.
static const krsv_t *__KJSRBlockingRsv(const kjob_t *J, const knode_t *N)
{
  if (N->RM == nullptr)
    return nullptr;
  for (const auto &[Time, E] : N->RE) {
    const krsv_t *R = KREGetRsv(E);
    // The job's own reservation and those that are not job reservations never block it.
    if (R == nullptr || R->Type != krtJob || R == J->Rsv)
      continue;
    const kjob_t *RJ = R->J;
    if (RJ == nullptr)
      return R;
    const bool Active = RJ->State == kjsStarting || RJ->State == kjsRunning ||
                        RJ->State == kjsSuspended;
    // An active job with time left is passed over and the walk goes on; the first overdue one ends
    // it.
    if (Active && RJ->RemainingTime <= 0)
      return R;
  }
  return nullptr;
}

// Checks one reserved node, appends a line to OutMsg for each problem found and adds it to the
// counts in D. A node adds at most one to StateDelay, as the three state tests exclude each other,
// but it can add to JobRsvDelay as well.
static void __KJSRDiagNode(const kjob_t *J, const kpar_t *P, const knode_t *N, int OS,
                           KJSRDiag *D, std::string &OutMsg)
{
  // Counted before the partition test below, so a node outside P can still raise OSDelay. This
  // count writes no text; it only keeps the diagnosis from being taken as free of delays.
  if (OS > 0 && __KJSRHasOSList(N) &&
      ((N->ActiveOS != OS && N->NextOS == OS) || __KJSROSListHas(N, OS)))
    D->OSDelay++;
  // Nodes of another partition are not examined further unless the job may span partitions.
  // Partition index 0 accepts all nodes.
  if (P != nullptr && P->Index != 0 && P->Index != N->PtIndex &&
      !bmisset(&J->Flags, kjfCoAlloc))
    return;
  // At least one task is asked for, so a node configured without processors is not checked with a
  // count of zero.
  int TC = std::max(1, N->CRes.Procs);
  char Reason[KMAX_LINE] = "";
  if (KNodeCheckPolicies(J, N, KSched.Time, &TC, Reason) == FAILURE) {
    KUStringAppendF(OutMsg,
                    "node '%s' is not available for scheduling.  (state: %s/%s  reason: %s)\n",
                    N->Name, KNodeState[N->State], KNodeState[N->EState], Reason);
    D->StateDelay++;
    D->StateNode = N;
  } else if (N->EState == knsBusy) {
    KUStringAppendF(OutMsg, "node '%s' is not available for scheduling.  (state: %s/%s)\n",
                    N->Name, KNodeState[N->State], KNodeState[N->EState]);
    D->StateDelay++;
    D->StateNode = N;
  } else if (N->DRes.Procs >= 0 && N->ARes.Procs < N->CRes.Procs - N->DRes.Procs) {
    KUStringAppendF(OutMsg,
                    "node '%s' is not available for scheduling.  (untracked cpuload))\n",
                    N->Name);
    D->StateDelay++;
    D->StateNode = N;
  }
  const krsv_t *B = __KJSRBlockingRsv(J, N);
  if (B != nullptr) {
    // N->RM is not null here, since __KJSRBlockingRsv returns no reservation for a node without a
    // resource manager.
    KUStringAppendF(OutMsg, "%s node '%s' is not available for scheduling.  (blocked by job reservation)\n",
                    KRMType[N->RM->Type], N->Name);
    D->JobRsvDelay++;
    D->JobRsvNode = N;
    // The first blocking reservation is kept while JobRsvNode moves on to the last blocked node,
    // so with several blocked nodes the two may belong to different places.
    if (D->BlockRsv == nullptr)
      D->BlockRsv = B;
  }
}

// Gives J's reservation up after the diagnosis D; Since: seconds since the reservation began.
static void __KJSRGiveUp(kjob_t *J, const KJSRDiag &D, long Since, const char *FailMsg,
                         std::string &OutMsg)
{
  KLOGEVENT(KWM_JOB_DELAY, Since, KPar[0].RsvRetryTime, D.StateDelay, D.JobRsvDelay);
  // The first reserved node decides whether the nodes are managed by a remote scheduler. In that
  // case the job gets no hold and no message, only the release at the end.
  knode_t *First = nullptr;
  KNLGetNodeAtIndex(&J->Rsv->NL, 0, &First);
  if (First != nullptr && First->RM != nullptr && First->RM->Type == krmtKuvo) {
    KLOG(3, fSCHED, klINFO,
         "load on remote RM %s prevents job %s from start immediately - will retry later\n",
         First->RM->Name, J->Name);
  } else if (KSched.Mode != ksmMonitor) {
    std::string Msg;
    // An overdue job takes precedence over a bad node state when both were found, so the message
    // names a single cause.
    if (D.JobRsvDelay > 0) {
      Msg = KUStringF("%d nodes unavailable to start reserved job after %ld seconds (job %s has "
                      "exceeded wallclock limit on node %s - check job)",
                      D.JobRsvDelay, Since, (D.BlockRsv != nullptr) ? D.BlockRsv->Name : "???",
                      (D.JobRsvNode != nullptr) ? D.JobRsvNode->Name : "???");
    } else if (D.StateDelay > 0) {
      Msg = KUStringF("%d nodes unavailable to start reserved job after %ld seconds (reserved "
                      "node %s is in state '%s' - check node)",
                      D.StateDelay, Since, (D.StateNode != nullptr) ? D.StateNode->Name : "???",
                      (D.StateNode != nullptr) ? KNodeState[D.StateNode->State] : "???");
    } else {
      Msg = KUStringF("nodes unavailable to start reserved job after %ld seconds (%s)", Since,
                      (FailMsg != nullptr && FailMsg[0] != '\0') ? FailMsg : "reason unknown");
      // Only this case adds to OutMsg; for the other two __KJSRDiagNode has already written a line
      // per node.
      OutMsg += Msg;
    }
    if (KSched.Mode == ksmNormal) {
      KLOG(2, fSCHED, klWARNING, "reserved job %s cannot run.  deferring - %s\n", J->Name,
           Msg.c_str());
      KOSSyslog(LOG_NOTICE, "reserved job %s cannot run.  deferring - %s", J->Name, Msg.c_str());
    }
    if (Since > KSched.MaxRsvDelay)
      KSched.MaxRsvDelay = Since;
    // Without a defer time the job is not held, and the reason is left in its message buffer
    // instead.
    if (KSched.DeferTime > 0)
      KJobSetHold(J, khDefer, KSched.DeferTime, khrNoResources, Msg.c_str());
    else
      KMBAdd(&J->MessageBuffer, Msg.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
  }
  // The window is closed along with the reservation, so the next reservation gets a full one. The
  // release comes last because the code above still reads J->Rsv.
  J->RsvRetryTime = 0;
  KJobReleaseRsv(J, TRUE, TRUE);
}

// J keeps waiting for its reserved nodes: it tries again from the next second in a new
// reservation. Left: seconds left of the retry window.
static void __KJSRWait(kjob_t *J, const KJSRDiag &D, long Left)
{
  const long Now = static_cast<long>(KSched.Time);
  // Keeps the time of the first failure. Each retry moves the reservation's start forward, so a
  // window measured from that start would never run out.
  if (J->RsvRetryTime == 0)
    J->RsvRetryTime = static_cast<unsigned long>(Now);
  if (KSched.Mode == ksmNormal)
    KOSSyslog(LOG_NOTICE, "extending reservation for job %s, NodeStateDelayNC=%d, OSDelayCount=%d",
              J->Name, D.StateDelay, D.OSDelay);
  long Next = Now + 1;
  KJobSetAttr(J, kjaSysSMinTime, reinterpret_cast<void **>(&Next), kdfLong, kAdd);
  KLOG(3, fSCHED, klINFO, "%lu seconds left in RESERVATIONRETRYTIME\n",
       static_cast<unsigned long>(std::max(0L, Left)));
  // Reserve takes the address of a job pointer, so it gets a copy. J->Rsv may be another
  // reservation afterwards, or null.
  kjob_t *JP = J;
  if (__KJSRCalls.Reserve(&JP, nullptr, 0, kjrPriority, FALSE) == SUCCESS) {
    KLOG(3, fSCHED, klINFO, "reservation for job '%s' recreated for time %s\n", J->Name,
         (J->Rsv != nullptr) ? __KJSRDate(J->Rsv->StartTime).c_str() : "???");
  } else {
    KLOG(2, fSCHED, klWARNING, "cannot create slide-back reservation for job '%s'\n", J->Name);
  }
}

// -- public functions

int KJobStartRsv(kjob_t *J)
{
  // The log threshold applies while this object lives, which is until the function returns, so it
  // covers the selection and the diagnosis too.
  KLogThreadThresholdScope LogLevel((KSched.JobStartThreshold > 0) ? KSched.JobStartThreshold
                                                                    : -1);
  // The first requirement has to exist because its allocation policy is read below without another
  // test.
  if (J == nullptr || J->Rsv == nullptr || J->Req[0] == nullptr)
    return FAILURE;
  krsv_t *R = J->Rsv;
  // A start exactly at the reservation's time is allowed. The job must be idle, which is why
  // KJobSyncStartRsv resets its members' state before it calls this.
  if (static_cast<long>(KSched.Time) < static_cast<long>(R->StartTime) || J->State != kjsIdle) {
    KLOGEVENT(KWM_JOB_START_RESERVE_TIME, J->Name, __KJSRDate(R->StartTime));
    return FAILURE;
  }
  kpar_t *P = __KJSRPar(R);
  if (P->RM != nullptr && P->RM->State == krmsDisabled) {
    KLOGEVENT(KWM_JOB_START_RM_DISABLED, J->Name, P->RM->Name);
    return FAILURE;
  }

  kbitmap_t Types;
  bmset(&Types, klActive);
  // Tested before any node is selected. A job over its active limits is deferred, except in
  // monitor mode, where the failure is returned without changing the job.
  if (__KJSRCalls.CheckLimits(J, kptSoft, P, &Types, nullptr, nullptr, nullptr) == FAILURE) {
    if (KSched.Mode != ksmMonitor) {
      if (KSched.Mode == ksmNormal)
        KOSSyslog(LOG_NOTICE, "cannot run reserved job '%s'.  job violates active policy",
                  J->Name);
      KLOG(3, fSCHED, klINFO, "cannot run reserved job '%s'.  (job violates active policy)\n",
           J->Name);
      KJobSetHold(J, khDefer, KSched.DeferTime, khrPolicyViolation,
                  "reserved job violates active policy");
    }
    return FAILURE;
  }

  const int NReq = __KJSRReqCount(J);
  knl_t AMNL[KMAX_NL_PER_JOB];
  KNLMultiClear(AMNL);
  // Selection and allocation address a map for every requirement slot, used or not.
  std::unique_ptr<kmap_t[]> Maps(new kmap_t[KMAX_REQ_PER_JOB]);
  char FailMsg[KMAX_LINE] = "";

  KJSRSqueeze Sq;
  __KJSRSqueeze(J, R, &Sq);
  const int SelRC = __KJSRSelectNodes(J, P, AMNL, Maps.get(), NReq, FailMsg);
  // Undone at once, before the result is looked at, so that diagnosis, allocation and start all
  // see the full walltimes.
  __KJSRUnsqueeze(J, &Sq);

  if (SelRC == FAILURE) {
    // A prolog that has already run is paired with an epilog, and the flag records that it was
    // launched.
    if (bmisset(&J->IFlags, kjifRanProlog)) {
      KJobLaunchEpilog(J);
      bmset(&J->IFlags, kjifRanEpilog);
    }
    std::string Diag;
    // The diagnosis may release or replace J->Rsv, so R must not be used after this call.
    KJobDiagRsvStartFailure(J, P, FailMsg, Diag);
    if (!Diag.empty())
      KJobSetDynamicAttr(&J->DynAttrs, kjaRsvFailMsg, Diag.c_str(), kdfString);
    return FAILURE;
  }

  // The first requirement's policy applies to the whole job; the partition's is used only when the
  // job sets none.
  const KNodeAllocPolicyEnum Policy =
      (J->Req[0]->NAllocPolicy != knalNONE) ? J->Req[0]->NAllocPolicy : P->NAllocPolicy;
  if (__KJSRCalls.AllocKNL(J, AMNL, Maps.get(), nullptr, Policy, KSched.Time, nullptr,
                           FailMsg) == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_JOB, J->Name, FailMsg);
    return FAILURE;
  }

  // Cleared so that text left by the selection or allocation is not reported as the reason for a
  // failed start.
  FailMsg[0] = '\0';
  if (__KJSRCalls.Start(J, FailMsg, nullptr, "reserved job started") == FAILURE) {
    __KJSRStartFailed(J, FailMsg);
    return FAILURE;
  }
  __KJSRStarted(J);
  return SUCCESS;
}

// Inspects the reserved nodes, then either gives the reservation up or sets up another try.
// SUCCESS means that the diagnosis was made, not that the job can run. OutMsg is appended to and
// never cleared here.
int KJobDiagRsvStartFailure(kjob_t *J, const kpar_t *P, const char *FailMsg, std::string &OutMsg)
{
  if (J == nullptr || J->Rsv == nullptr)
    return FAILURE;
  const krsv_t *R = J->Rsv;
  KJSRDiag D;
  if (KNLIsEmpty(&R->NL) == FALSE) {
    int OS = 0;
    if (J->Req[0] != nullptr)
      KReqGetReqOpsys(J, J->Req[0], &OS);
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&R->NL, I, &N) == SUCCESS; I++) {
      // An empty name ends the list, whereas a name beginning with the byte 1 is skipped and the
      // walk continues.
      if (N == nullptr || N->Name[0] == '\0')
        break;
      if (N->Name[0] == '\1')
        continue;
      __KJSRDiagNode(J, P, N, OS, &D, OutMsg);
    }
  }

  const long Now = static_cast<long>(KSched.Time);
  const long Since = Now - static_cast<long>(R->StartTime);
  // The window runs from the first recorded failure, or from the reservation's start if there is
  // none yet.
  const long From = (J->RsvRetryTime != 0) ? static_cast<long>(J->RsvRetryTime)
                                           : static_cast<long>(R->StartTime);
  const long Window = static_cast<long>(KPar[0].RsvRetryTime);
  const bool NoDelay = D.StateDelay == 0 && D.JobRsvDelay == 0 && D.OSDelay == 0;
  // With a window of 300 and a first failure at 1000, a try at 1200 waits with 100 seconds left,
  // one at 1300 still waits and one at 1301 gives up. The restricted setting gives up at once when
  // no node shows a problem, as waiting for a node would then have no visible purpose.
  if (Now - From > Window || (KPar[0].RestrictedRsvRetryTime != 0 && NoDelay))
    __KJSRGiveUp(J, D, Since, FailMsg, OutMsg);
  else
    __KJSRWait(J, D, From + Window - Now);
  return SUCCESS;
}

// The members of master J's synchronised group: every dependency after the first.
static const kdepend_t *__KJSRMembers(const kjob_t *J)
{
  return (J->Depend != nullptr) ? J->Depend->NextAnd : nullptr;
}

static bool __KJSRIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

static void __KJSRRequeue(kjob_t *J)
{
  char EMsg[KMAX_LINE] = "";
  if (KRMDirJobRequeue(J, nullptr, "synchronized job could not start", EMsg, nullptr) == FAILURE)
    KLOG(2, fSCHED, klWARNING, "cannot requeue synchronized job '%s' - %s\n", J->Name, EMsg);
}

// Starts a group all or nothing: every member is checked first, then the master is started, then
// the members in order. If one fails, the jobs already active are requeued. A master without
// members is simply started.
int KJobSyncStartRsv(kjob_t *J)
{
  if (J == nullptr || J->Depend == nullptr)
    return FAILURE;
  for (const kdepend_t *D = __KJSRMembers(J); D != nullptr; D = D->NextAnd) {
    kjob_t *M = nullptr;
    if (D->Value == nullptr || KJobFind(D->Value, &M, kjsmBasic) == FAILURE || M == nullptr)
      return FAILURE;
    // Each member needs a reservation that begins no later than the master's, otherwise it could
    // not start together with it. Failing here leaves all jobs untouched, as nothing has been
    // started yet.
    if (M->Rsv == nullptr || J->Rsv == nullptr || M->Rsv->StartTime > J->Rsv->StartTime) {
      KLOGEVENT(KWM_SYNC_JOB, M->Name, J->Name);
      return FAILURE;
    }
  }
  if (__KJSRCalls.StartRsv(J) == FAILURE)
    return FAILURE;
  for (const kdepend_t *D = __KJSRMembers(J); D != nullptr; D = D->NextAnd) {
    kjob_t *M = nullptr;
    // Members are looked up by name again instead of keeping pointers from the first pass; one
    // that is no longer found is passed over.
    if (KJobFind(D->Value, &M, kjsmBasic) == FAILURE || M == nullptr)
      continue;
    KJobStoreState(M, kjsIdle);
    if (__KJSRCalls.StartRsv(M) == SUCCESS)
      continue;
    KLOGEVENT(KWM_SYNC_JOB_REQUEUE, M->Name);
    if (__KJSRIsActive(J))
      __KJSRRequeue(J);
    // Goes through all members again, including the failed one and those not tried yet. Active
    // ones are requeued before the hold is set, and every member found is held, so none starts
    // without the group.
    for (const kdepend_t *E = __KJSRMembers(J); E != nullptr; E = E->NextAnd) {
      kjob_t *O = nullptr;
      if (KJobFind(E->Value, &O, kjsmBasic) == FAILURE || O == nullptr)
        continue;
      if (__KJSRIsActive(O))
        __KJSRRequeue(O);
      KJobSetHold(O, khBatch, 0, khrAdmin, "held for dependency");
    }
    return FAILURE;
  }
  return SUCCESS;
}
