// The administrator start of the job-control handler: an idle job started at once on a host
// list or on nodes chosen here, or a host list handed to the job's resource manager
// (include/KUIJobCtl.h).
#include "KUIJobCtl.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <syslog.h>

#include "KJob.h"
#include "KJobAllocKNL.h"
#include "KJobParCheck.h"
#include "KJobSelectKNL.h"
#include "KJobStart.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeTC.h"
#include "KOS.h"
#include "KPar.h"
#include "KQueueJobs.h"
#include "KRMJob.h"
#include "KReqFNL.h"
#include "KS3.h"
#include "KUBitmap.h"
#include "KUIQRemove.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Passed to KS3GetWhere as the size limit as well as sizing the std::string it writes into, so
// both uses must keep this one constant. The buffer lives on the heap, because half a mebibyte is
// a lot for a local array.
constexpr int KUIJS_VALUE_SIZE = 524288;
constexpr long KUIJS_NEVER = 2140000000;

// Start flags given with the Flags option.
enum KJobStartFlagEnum { kjsfNONE = 0, kjsfIgnNState, kjsfIgnRsv, kjsfIgnPolicies, kjsfLAST };
// KJobStartFlagEnum gives the bit for each name by position, so enum and table must change
// together. Index 0 is a placeholder: step 1 sets a bit only for an index above 0, so an
// unrecognised flag name is passed over without a message.
const char *const KUIJobStartFlags[] = {"[NONE]", "ignorenodestate", "ignorersv", "ignorepolicies",
                                        nullptr};
const char *const KUIJobStartPolicyRejection[] = {"NONE", "MaxJobPerUserPolicy", nullptr};

// Ends the request at this job: the gathered lines are dropped, only Line is sent.
KUIJobStartOutcomeEnum KUIJobStartEnd(kuijobctl_t &C, const char *Line, int Result, int *ResultP)
{
  C.Reply.clear();
  KUISAddData(C.S, Line);
  *ResultP = Result;
  // Of the two outcomes used here, this one goes with a written *ResultP. The kuijsContinue
  // returns of __KUIJobCtlStart leave the caller's result as it was.
  return kuijsEndRequest;
}

// Tasks times processors per task of the first requirement, or one processor per task when there
// is none. With 4 processors per task and 8 tasks it gives 32. Later requirements are not counted.
int KUIJobStartProcs(const kjob_t *J)
{
  const int PPT = (J->Req[0] != nullptr) ? J->Req[0]->DRes.Procs : 1;
  // The product is formed as a long so that, where long has 64 bits, a large job is clamped and
  // does not wrap: 65536 * 65536 comes back as 2147483647.
  const long Procs = static_cast<long>(PPT) * J->Request.TC;
  return (Procs > 0x7fffffff) ? 0x7fffffff : static_cast<int>(Procs);
}

// Applied to both the state and the expected state of a node in step 7, and only on the ignorersv
// path. On the other path KJobSelectKNL picks the nodes.
bool KUIJobStartNodeUsable(KNodeStateEnum S)
{
  return S == knsIdle || S == knsActive;
}

} // namespace

// Works through numbered steps, each relying on the ones before: options fix the host list,
// partition and flags, the checks follow, then nodes are gathered in MNL, allocated and started.
// Bad options, a wrong state, too few idle processors and the clearnodes hand-off end the request.
// A policy refusal or a failure in node choice, allocation or start adds a line to C.Reply and
// returns kuijsContinue.
KUIJobStartOutcomeEnum __KUIJobCtlStart(kuijobctl_t &C, kjob_t *J, int *Result)
{
  char Line[KMAX_LINE * 2];
  std::string HostList;
  kpar_t *ReqP = nullptr;
  bool ClearNodes = false;
  kbitmap_t SFlags;

  // 1. options
  {
    char Name[KMAX_LINE];
    std::string Value(KUIJS_VALUE_SIZE, '\0');
    kxml_t *CE = nullptr;
    int CTok = -1;
    // CE and CTok hold the reader's place between calls, so they are set once before the loop.
    // Resetting them inside would start the search again each time.
    while (KS3GetWhere(C.RE, &CE, &CTok, Name, sizeof(Name), Value.data(), KUIJS_VALUE_SIZE) ==
           SUCCESS) {
      const int AI = KUGetIndexCI(Name, KJobAttr, FALSE, 0);
      // An unknown name is noted and skipped, so the start still goes ahead. A known attribute
      // that has no case in the switch below ends the request instead.
      if (AI <= 0) {
        C.Reply += "cannot parse unknown attribute\n";
        continue;
      }
      const char *V = Value.c_str();
      if (V[0] == '\0') {
        snprintf(Line, sizeof(Line),
                 "cannot determine value for attribute '%s' when attempting to start job\n", Name);
        C.Reply += Line;
        continue;
      }
      switch (static_cast<KJobAttrEnum>(AI)) {
      case kjaReqHostList: // "HostList"
      case kjaHostList:    // "AllocHostList"
        // Both attribute names fill the same variable, so if several are given the last one read
        // counts.
        HostList = V;
        break;
      case kjaPAL:
        if (KParFind(V, &ReqP) == FAILURE || ReqP == nullptr) {
          snprintf(Line, sizeof(Line), "cannot locate requested partition %s'\n", V);
          return KUIJobStartEnd(C, Line, FAILURE, Result);
        }
        break;
      case kjaFlags:
        // Matches only as the whole value and in this exact case. "clearnodes,ignorersv" goes to
        // the token loop, where clearnodes is not in the table and just kjsfIgnRsv is set.
        if (strcmp(V, "clearnodes") == 0) {
          ClearNodes = true;
        } else {
          std::string Copy(V);
          char *Save = nullptr;
          for (char *Tok = KUStrTok(Copy.data(), ",:| \t\n", &Save); Tok != nullptr;
               Tok = KUStrTok(nullptr, ",:| \t\n", &Save)) {
            const int FI = KUGetIndexCI(Tok, KUIJobStartFlags, FALSE, 0);
            if (FI > 0)
              bmset(&SFlags, static_cast<unsigned>(FI));
          }
        }
        break;
      default:
        snprintf(Line, sizeof(Line), "cannot support specification of attribute '%s'\n", Name);
        return KUIJobStartEnd(C, Line, FAILURE, Result);
      }
    }
  }

  // 2. state
  if (J->State != kjsIdle) {
    snprintf(Line, sizeof(Line), "job '%s' is in state '%s'  (state must be idle)\n", J->Name,
             KJobState[J->State]);
    // A job that is not idle ends the request with SUCCESS: the request was understood and
    // answered. FAILURE is kept for bad options and for a refused resource manager change.
    return KUIJobStartEnd(C, Line, SUCCESS, Result);
  }
  if (J->EState != kjsIdle && J->EState != kjsNONE) {
    snprintf(Line, sizeof(Line),
             "job '%s' is in expected state '%s'  (expected state must be idle)\n", J->Name,
             KJobState[J->EState]);
    return KUIJobStartEnd(C, Line, SUCCESS, Result);
  }

  // 3. needed nodes handed to the resource manager
  if (ClearNodes) {
    // With "[NONE]" the resource manager is sent a bare task count in place of names: a job with
    // 16 tasks sends "16".
    if (HostList == "[NONE]")
      HostList = std::to_string(J->Request.TC);
    char EMsg[KMAX_LINE] = {};
    if (KRMJobModify(J, "Resource_List", "neednodes", HostList.c_str(), kSet, nullptr, EMsg,
                     nullptr) == FAILURE) {
      snprintf(Line, sizeof(Line), "ERROR:  cannot set hostlist for job '%s' to '%.900s'\n",
               J->Name, HostList.c_str());
      return KUIJobStartEnd(C, Line, FAILURE, Result);
    }
    // The local host list is dropped only once the resource manager has accepted the change. Doing
    // it earlier would lose the job's list when KRMJobModify fails. The flag and ReqHList go
    // together, so neither outlives the other.
    if (bmisset(&J->IFlags, kjifHostList) == TRUE) {
      bmunset(&J->IFlags, kjifHostList);
      KNLClear(&J->ReqHList);
    }
    snprintf(Line, sizeof(Line), "INFO:  successfully set hostlist for job '%s' to '%.900s'\n",
             J->Name, HostList.c_str());
    KJobTransition(J, FALSE, FALSE);
    return KUIJobStartEnd(C, Line, SUCCESS, Result);
  }

  // 4. idle processors
  const bool HasHostList = !HostList.empty();
  // The count is skipped only if ignorenodestate comes with a host list; the flag alone does not
  // bypass it. A job needing 32 processors with 24 available stops here, while one needing exactly
  // 24 goes on.
  if (!(bmisset(&SFlags, kjsfIgnNState) == TRUE && HasHostList)) {
    const int Need = KUIJobStartProcs(J);
    if (Need > KPar[0].ARes.Procs) {
      snprintf(Line, sizeof(Line),
               "ERROR: job cannot run  (insufficient idle procs in cluster:  %d needed  %d "
               "available)\n",
               Need, KPar[0].ARes.Procs);
      return KUIJobStartEnd(C, Line, SUCCESS, Result);
    }
  }

  // 5. policies
  if (KSched.Mode != ksmSlave && bmisset(&SFlags, kjsfIgnPolicies) == FALSE) {
    KPolicyRejectionEnum Why = kprNONE;
    // Hard limits are checked against the requested partition, or against KPar[0] if none was
    // named. This runs before step 7 picks a partition, so the partition found there plays no part
    // in it.
    if (KJobCheckPolicies(J, kptHard, nullptr, (ReqP != nullptr) ? ReqP : &KPar[0], &Why,
                          nullptr, nullptr, KSched.Time) == FAILURE) {
      snprintf(Line, sizeof(Line),
               "ERROR: Job rejected by policy %s.  Use 'kjobctl -x -w flags=ignorepolicies "
               "<jobnum>'\n",
               KUIJobStartPolicyRejection[(Why == kprMaxJobPerUserPolicy) ? 1 : 0]);
      C.Reply += Line;
      return kuijsContinue;
    }
  }

  // One node list and one map per possible requirement. Slot 0 takes the ordinary nodes and, in
  // step 6, slot 1 takes the global node. The smart pointers free both arrays on each of the
  // returns below.
  auto MNL = std::make_unique<knl_t[]>(KMAX_REQ_PER_JOB);
  auto Maps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
  for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
    Maps[I].Init();

  if (HasHostList) {
    // 6. the host list
    std::string Copy(HostList);
    char *Save = nullptr;
    int Given = 0;
    // A host list may name thousands of nodes: the builders keep each add constant.
    KNLAppender ToNodes(&MNL[0]), ToGlobal(&MNL[1]);
    for (char *Tok = KUStrTok(Copy.data(), "+,: \t\n", &Save); Tok != nullptr;
         Tok = KUStrTok(nullptr, "+,: \t\n", &Save)) {
      knode_t *N = nullptr;
      if (KNodeFind(Tok, &N) == FAILURE || N == nullptr) {
        // The short name is tried first, then the name with the default domain. The two are joined
        // with nothing between, so any dot must be part of DefaultDomain: "n1" and ".local" give
        // "n1.local".
        const std::string Full = std::string(Tok) + KSched.DefaultDomain;
        if (KSched.DefaultDomain[0] == '\0' || KNodeFind(Full.c_str(), &N) == FAILURE ||
            N == nullptr) {
          snprintf(Line, sizeof(Line), "ERROR:  cannot locate node '%s' in specified nodelist\n",
                   Tok);
          C.Reply += Line;
          break;
        }
      }
      // The global node goes to the second list and is not added to Given, so naming it does not
      // help to meet the task count.
      if (N == KSched.GN) {
        ToGlobal.AddNode(N, 1, true, nullptr);
        continue;
      }
      ToNodes.AddNode(N, 1, true, nullptr);
      // The map is indexed by node index, so an index outside its size must not be written. Such a
      // node still stays in the list and is counted.
      if (N->Index >= 0 && N->Index < Maps[0].Size)
        *Maps[0][N->Index] = knmRequired;
      Given++;
    }
    if (Given < J->Request.TC) {
      // A short list is refused if the job has no total task count or wants one task per node.
      // Otherwise the job shrinks to fit: 8 tasks on 2 nodes with 2 hosts named becomes 2 tasks. A
      // list longer than the task count passes unchanged.
      if (J->TotalTaskCount == 0 || J->Request.TC == J->Request.NC) {
        snprintf(Line, sizeof(Line),
                 "ERROR:  incorrect number of tasks in hostlist: (%d requested  %d specified)\n",
                 J->Request.TC, Given);
        C.Reply += Line;
        return kuijsContinue;
      }
      J->Request.TC = Given;
      if (J->Req[0] != nullptr)
        J->Req[0]->TaskCount = Given;
    }
  } else {
    // 7. nodes chosen here, partition by partition
    KLOG(3, fUI, klINFO, "no hostlist specified for job '%s'\n", J->Name);
    bool Taken = false;
    int Defined = 0;
    // Starts at 1 because KPar[0] stands for the whole cluster in the checks above. The first
    // unnamed slot ends the table, and the first partition that can take the job wins.
    for (int PI = 1; PI < KMAX_PAR; PI++) {
      kpar_t *P = &KPar[PI];
      if (P->Name[0] == '\0')
        break;
      Defined++;
      // A partition named in the options replaces the test of the job's own PAL mask.
      if (ReqP != nullptr ? (P != ReqP)
                          : (bmisset(&J->PAL, static_cast<unsigned>(PI)) == FALSE))
        continue;
      char EMsg[KMAX_LINE] = {};
      if (KJobCheckParLimits(J, P, nullptr, EMsg) == FAILURE) {
        KLOG(3, fUI, klINFO, "job '%s' cannot run in partition '%s' (%s)\n", J->Name, P->Name, EMsg);
        continue;
      }
      // Empties what an earlier partition left behind; otherwise nodes of a rejected partition
      // could end up in the allocation.
      for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
        KNLClear(&MNL[I]);
      if (bmisset(&SFlags, kjsfIgnRsv) == TRUE) {
        knl_t FNL;
        int NC = 0, TC = 0;
        if (J->Req[0] == nullptr ||
            KReqGetFNL(J, J->Req[0], P, nullptr, &FNL, &NC, &TC, KUIJS_NEVER, nullptr, EMsg) ==
                FAILURE)
          continue;
        int Tasks = 0, Nodes = 0;
        knode_t *N = nullptr;
        KNLAppender ToNodes(&MNL[0]);
        for (int I = 0; KNLGetNodeAtIndex(&FNL, I, &N) == SUCCESS && N != nullptr; I++) {
          if (!KUIJobStartNodeUsable(N->State) || !KUIJobStartNodeUsable(N->EState))
            continue;
          const int NTC = KNodeGetTC(N, &N->ARes, &N->CRes, &N->DRes, &J->Req[0]->DRes,
                                     KSched.Time, 1, nullptr);
          if (NTC < 1)
            continue;
          ToNodes.AddNode(N, NTC, false, nullptr);
          Tasks += NTC;
          Nodes++;
        }
        // Both counts must be met. For 8 tasks on 2 nodes, one node that can hold 8 tasks is not
        // enough, but two nodes with 4 each are.
        Taken = Tasks >= J->Request.TC && Nodes >= J->Request.NC;
      } else {
        Taken = KJobSelectKNL(J, P, nullptr, MNL.get(), Maps.get(), FALSE, FALSE, nullptr, EMsg,
                              nullptr) == SUCCESS;
      }
      if (Taken) {
        // Step 8 reads the allocation policy from ReqP, so the partition found here must be stored
        // before leaving the loop.
        ReqP = P;
        break;
      }
    }
    if (!Taken) {
      C.Reply += (Defined > 1)
                     ? "ERROR: job cannot run (available nodes do not meet requirements in any "
                       "partition)\n"
                     : "ERROR: job cannot run (available nodes do not meet requirements)\n";
      return kuijsContinue;
    }
  }

  // 8. allocation
  if (C.PeerRM != nullptr && KSched.Mode == ksmSlave) {
    // In slave mode with a peer resource manager the lists go straight into the requirements and
    // KJobAllocKNL is not called. The second requirement is filled only if slot 1 holds nodes.
    if (J->Req[0] != nullptr)
      J->Req[0]->NodeList.Copy(MNL[0]);
    if (J->Req[0] != nullptr && J->Req[1] != nullptr && KNLCount(&MNL[1]) > 0)
      J->Req[1]->NodeList.Copy(MNL[1]);
  } else {
    char EMsg[KMAX_LINE] = {};
    const kpar_t *AP = (ReqP != nullptr) ? ReqP : &KPar[0];
    if (KJobAllocKNL(J, MNL.get(), Maps.get(), nullptr, AP->NAllocPolicy, KSched.Time, nullptr,
                     EMsg) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_JOB, J->Name, EMsg);
      snprintf(Line, sizeof(Line), "ERROR:    cannot allocate nodes for job '%s' - %s\n", J->Name,
               EMsg);
      C.Reply += Line;
      return kuijsContinue;
    }
  }

  // 9. start
  const int Procs = KUIJobStartProcs(J);
  char Name[KMAX_NAME];
  // The log entries and replies below use this copy, so they name the job as it was before
  // KJobStart, whatever the start does to the record.
  KUStrCpy(Name, J->Name, sizeof(Name));
  char EMsg[KMAX_LINE] = {};
  if (KJobStart(J, EMsg, nullptr, "job started by admin") == SUCCESS) {
    KUIQRemoveJob(J);
    KLOGEVENT(KWM_JOB_STARTED_BY_USER, Name, C.Auth);
    snprintf(Line, sizeof(Line), "job '%s' started on %d proc%s\n", Name, Procs,
             (Procs == 1) ? "" : "s");
    // Assigned, not appended: a successful start replaces the notes gathered so far, such as the
    // one about an unknown attribute. The failure path below appends and keeps them.
    C.Reply = Line;
    KJobTransition(J, FALSE, FALSE);
    if (KSched.Mode == ksmNormal)
      KOSSyslog(LOG_INFO, "job %s started manually", Name);
    // Set only after a successful start, so refused jobs are not counted.
    C.Counted = true;
    return kuijsContinue;
  }
  KLOGEVENT(KWM_JOB_NOT_STARTED_BY_USER, Name, C.Auth, EMsg);
  snprintf(Line, sizeof(Line), "job '%s' cannot be started on %d proc%s (%s)\n", Name, Procs,
           (Procs == 1) ? "" : "s", EMsg);
  C.Reply += Line;
  return kuijsContinue;
}
