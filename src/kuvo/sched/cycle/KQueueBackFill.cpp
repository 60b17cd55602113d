// The backfill pass (include/KQueueBackFill.h).
#include "KQueueBackFill.h"

#include <string>

#include "KBFFirstFit.h"
#include "KBFGreedy.h"
#include "KBFWindow.h"
#include "KJobCreds.h"
#include "KJobEnv.h"
#include "KJobReq.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAggr.h"
#include "KNode.h"
#include "KNodeJob.h"
#include "KNodeRsv.h"
#include "KQOS.h"
#include "KQueueJobs.h"
#include "KRsvCredLock.h"
#include "KSysJobList.h"
#include "KSysLoopDir.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static const kqueuebfcalls_t __KQueueBFDefaults{KBFGetWindow, KQueueSelectJobs, KBFBestFit,
                                                KBFFirstFit,  KBFGreedy,        KBFPreempt};
static kqueuebfcalls_t __KQueueBFCalls = __KQueueBFDefaults;

// A scratch job list of the pass. Its contents are scratch for one window.
struct kqueuebflist_t {
  kjob_t **L = nullptr; // owned (KJobListFree); Slots entries; null until first needed
  int Slots = 0;        // entries allocated: the job limit + 1 when made
};

static kqueuebflist_t __KQueueBFTmpQ; // the selection for the current window
static kqueuebflist_t __KQueueBFJList; // the list handed to the algorithm
static kqueuebflist_t __KQueueBFVQ;   // virtual walltime and next-to-run candidates

// Makes L when missing, and anew when the job limit grew past it: the selection may write up
// to KSched.M[kxoJob] + 1 entries.
static int __KQueueBFListEnsure(kqueuebflist_t *L)
{
  const int Want = ((KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : 0) + 1;
  if (L->L != nullptr && L->Slots >= Want)
    return SUCCESS;
  KJobListFree(&L->L);
  L->Slots = 0;
  if (KJobListAlloc(&L->L) == FALSE || L->L == nullptr)
    return FAILURE;
  L->Slots = Want;
  return SUCCESS;
}

static void __KQueueBFListFree(kqueuebflist_t *L)
{
  KJobListFree(&L->L);
  *L = kqueuebflist_t{};
}

static std::string __KQueueBFPolicyName(int Policy)
{
  if (Policy >= 0 && Policy < kbfLAST)
    return KBFPolicy[Policy];
  return std::to_string(Policy);
}

static std::string __KQueueBFLevelName(int Level)
{
  if (Level >= 0 && Level < kptModeLAST)
    return KPolicyMode[Level];
  return std::to_string(Level);
}

// TRUE when partition P takes no part in this pass: another partition was asked for, or its
// resource manager cannot start jobs now (disabled, failed too often in this iteration, a
// staging manager while local managers serve a single-partition pass, or a peer scheduler
// that starts its jobs by itself).
static bool __KQueueBFParSkipped(const kpar_t *P, const kpar_t *SP)
{
  if (SP != nullptr && P != SP)
    return true;
  const krm_t *R = P->RM;
  if (R == nullptr)
    return false;
  if (R->State == krmsDisabled)
    return true;
  if (R->FailIteration == KSched.Iteration && R->FailCount >= R->MaxFailCount)
    return true;
  if (R->StageThreshold > 0 && !bmisset(&R->Flags, krmfSlavePeer) &&
      KSched.ActiveLocalRMCount >= 1 && SP != nullptr)
    return true;
  return R->Type == krmtKuvo && bmisset(&R->Flags, krmfAutoStart);
}

// The single window of a whole-cluster pass: every node of the node table with its
// configured processors, unbounded in time.
static void __KQueueBFAllNodesWindow(knl_t &NL, int *NC, int *PC, long *Time)
{
  *NC = KPar[0].UpNodes;
  *PC = KPar[0].UpRes.Procs;
  *Time = KMAX_TIME;
  KNLClear(&NL);
  const bool SkipSuspended = bmisset(&KSched.Flags, kschedfSuspendedJobNodeBFIneligible);
  node_iter It;
  knode_t *N = nullptr;
  int Index = 0;
  while (It.get_next(&N) == SUCCESS) {
    if (KNodePtrIsValid(N) == FALSE)
      continue;
    if (SkipSuspended && KNodeHasSuspendedJobs(N) == TRUE) {
      KLOG(7, fSCHED, klINFO,
           "node %s not considered - node has a suspended job and the "
           "SuspendedJobNodeBFIneligible flag is set.\n",
           N->Name);
      continue;
    }
    KNLSetNodeAtIndex(&NL, Index, N);
    KNLSetTCAtIndex(&NL, Index, N->CRes.Procs);
    Index++;
  }
  KNLTerminateAtIndex(&NL, Index);
}

// TRUE when J must stay out of a window kept for the next-to-run job: J is that job, or may
// run in one of its partitions.
static bool __KQueueBFNTRConflict(const kjob_t *J)
{
  const kjob_t *NTR = KSched.NTRJob;
  if (NTR == nullptr)
    return false;
  if (J == NTR)
    return true;
  // Partition bits are compared directly: the feature-set test only looks at as many bits
  // as there are node features.
  for (int PIndex = 0; PIndex < KMAX_PAR; PIndex++)
    if (bmisset(&J->PAL, PIndex) && bmisset(&NTR->PAL, PIndex))
      return true;
  return false;
}

// The longest requested walltime a window of BFTime seconds on NL admits: scaled by the
// fastest node (1.0 unless machine speeds are in use; a speed of 0 counts as 1.0). An
// unbounded window stays unbounded whatever the speeds.
static unsigned long __KQueueBFAdjTime(const knl_t &NL, long BFTime)
{
  if (BFTime >= KMAX_TIME)
    return static_cast<unsigned long>(KMAX_TIME);
  if (BFTime <= 0)
    return 0;
  double Speed = 1.0;
  KUNLGetMaxAVal(NL, knaSpeed, nullptr, &Speed);
  if (!(Speed > 0.0))
    Speed = 1.0;
  return static_cast<unsigned long>(static_cast<double>(BFTime) * Speed);
}

// Offers J to a virtual walltime window with its walltime multiplied by Factor. A job first
// scaled here puts its requested walltime aside in OrigWCLimit and its scaled one in
// VWCLimit (at least 1 s, below 2140000000); a job already scaled takes VWCLimit again. A job
// without a walltime, with an unbounded one, or whose OrigWCLimit was put aside by another
// feature (VWCLimit 0) competes unchanged.
static void __KQueueBFScale(kjob_t *J, double Factor)
{
  if (J->OrigWCLimit != 0) {
    if (J->VWCLimit != 0)
      J->SpecWCLimit[0] = static_cast<long>(J->VWCLimit);
    return;
  }
  const long WC = J->SpecWCLimit[0];
  if (WC <= 0 || WC >= KMAX_TIME)
    return;
  const double Scaled = static_cast<double>(WC) * Factor;
  unsigned long V = (Scaled >= static_cast<double>(KMAX_TIME - 1))
                        ? static_cast<unsigned long>(KMAX_TIME - 1)
                        : static_cast<unsigned long>(Scaled);
  if (V < 1)
    V = 1;
  J->OrigWCLimit = static_cast<unsigned long>(WC);
  J->VWCLimit = V;
  J->SpecWCLimit[0] = static_cast<long>(V);
}

// Gives every job of Q that carries a scaled walltime and did not start its requested
// walltime back. A starting or running job keeps the scaled walltime and both fields.
static void __KQueueBFRestore(kjob_t **Q)
{
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    if (J->OrigWCLimit == 0 || J->VWCLimit == 0)
      continue;
    if (J->State == kjsStarting || J->State == kjsRunning)
      continue;
    J->SpecWCLimit[0] = static_cast<long>(J->OrigWCLimit);
    J->OrigWCLimit = 0;
    J->VWCLimit = 0;
  }
}

// One window of the virtual walltime pass: the jobs of BFQueue asking at least MinWC seconds
// (none that would take the next-to-run job's place) compete scaled by Factor, with first
// fit; afterwards only the jobs that started keep their scaled walltime.
static void __KQueueBFVirtualWindow(kjob_t **BFQueue, KPolicyTypeEnum PLevel, kpar_t *P,
                                    double Factor, long MinWC, knl_t &NL, int NC, int PC,
                                    long BFTime, unsigned long AdjBFTime)
{
  kjob_t **VQ = __KQueueBFVQ.L;
  kjob_t **TmpQ = __KQueueBFTmpQ.L;
  int N = 0;
  for (int I = 0; BFQueue[I] != nullptr && N < __KQueueBFVQ.Slots - 1; I++) {
    kjob_t *J = BFQueue[I];
    if (J->SpecWCLimit[0] < MinWC || __KQueueBFNTRConflict(J))
      continue;
    __KQueueBFScale(J, Factor);
    VQ[N++] = J;
  }
  VQ[N] = nullptr;

  if (__KQueueBFCalls.SelectJobs(VQ, TmpQ, PLevel, NC, PC, AdjBFTime, P->Index, nullptr, FALSE,
                                 FALSE, FALSE, TRUE, FALSE) == FALSE) {
    KLOG(5, fSCHED, klINFO, "no jobs meet BF window criteria in partition %s\n", P->Name);
    __KQueueBFRestore(BFQueue);
    KOQueueDestroy(TmpQ, FALSE);
    return;
  }
  __KBFJListFromArray(__KQueueBFJList.L, TmpQ);
  __KQueueBFCalls.FirstFit(__KQueueBFJList.L, PLevel, NL, static_cast<unsigned long>(BFTime), NC,
                           PC, P);
  __KQueueBFRestore(VQ);
}

// Runs the algorithm of *Policy on JList; an unknown value runs first fit, which then stays
// the algorithm of the pass.
static void __KQueueBFRunPolicy(KBFPolicyEnum *Policy, kjob_t **JList, KPolicyTypeEnum PLevel,
                                knl_t &NL, long BFTime, int NC, int PC, kpar_t *P)
{
  const unsigned long Duration = static_cast<unsigned long>(BFTime);
  switch (*Policy) {
  case kbfBestFit: __KQueueBFCalls.BestFit(JList, PLevel, NL, Duration, NC, PC, P); break;
  case kbfFirstFit: __KQueueBFCalls.FirstFit(JList, PLevel, NL, Duration, NC, PC, P); break;
  case kbfGreedy: __KQueueBFCalls.Greedy(JList, PLevel, NL, Duration, NC, PC, P); break;
  case kbfPreempt: __KQueueBFCalls.Preempt(JList, PLevel, NL, Duration, NC, PC, P); break;
  default: {
    const std::string Value = std::to_string(static_cast<int>(*Policy));
    KLOGEVENT(KWM_UNEXPECTED_BACKFILL_POLICY, Value.c_str(), "FIRSTFIT");
    __KQueueBFCalls.FirstFit(JList, PLevel, NL, Duration, NC, PC, P);
    *Policy = kbfFirstFit;
    break;
  }
  }
}

// TRUE when a job of Q is a preemptor, an owner-preemption standing reservation exists or
// backfill chunking is configured: each partition then gets one window of every node.
static bool __KQueueBFWholeCluster(kjob_t **Q)
{
  if (KPar[0].BFChunkSize > 0 && KPar[0].BFChunkDuration > 0)
    return true;
  for (int I = 0; Q[I] != nullptr; I++)
    if (bmisset(&Q[I]->Flags, kjfPreemptor))
      return true;
  return KRsvOwnerPreemptExists() == TRUE;
}

kjob_t *KQueueBackFillMakeTemplate()
{
  // The template only shapes the window searches, which never place it: no task map.
  kjob_t *TJ = nullptr;
  if (KJobMakeTempWithoutTaskMap(&TJ) == FAILURE || TJ == nullptr)
    return nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KJobSetCreds(TJ, "[ALL]", "[ALL]", "[ALL]", 0, EMsg) == FAILURE) {
    KLOG(3, fSCHED, klALERT, "cannot setup template job creds\n");
    KJobFreeTemp(&TJ);
    return nullptr;
  }
  kqos_t *Q = nullptr;
  if (KQOSAdd("[ALL]", &Q) == SUCCESS)
    TJ->Credential.Q = Q;
  bmset(&TJ->IFlags, kjifBFJob);
  TJ->Req[0]->VMUsagePolicy = kvmupAny;
  return TJ;
}

// -- public

int KQueueBackFill(kjob_t **BFQueue, KBFPolicyEnum SBFPolicy, KPolicyTypeEnum PLevel,
                   unsigned char AllowScaling, const kpar_t *SP)
{
  KLOG(3, fSCHED, klTRACE1, "%s(BFQueue,%s,%s,%s,%s)\n", __func__,
       __KQueueBFPolicyName(SBFPolicy).c_str(), __KQueueBFLevelName(PLevel).c_str(),
       (AllowScaling == TRUE) ? "TRUE" : "FALSE", (SP != nullptr) ? SP->Name : "NULL");

  if (BFQueue == nullptr)
    return FAILURE;
  if (__KQueueBFListEnsure(&__KQueueBFTmpQ) == FAILURE ||
      __KQueueBFListEnsure(&__KQueueBFJList) == FAILURE)
    return FAILURE;

  if (KSched.MaxJobStartPerIteration >= 0 &&
      KSched.JobStartPerIterationCounter >= KSched.MaxJobStartPerIteration) {
    KLOG(3, fSCHED, klINFO, "backfill blocked by JOBMAXSTARTPERITERATION policy in %s (%d >= %ld)\n",
         __func__, KSched.JobStartPerIterationCounter, KSched.MaxJobStartPerIteration);
    return SUCCESS;
  }

  KBFPolicyEnum BFPolicy = (SBFPolicy == kbfNONE) ? KPar[0].BFPolicy : SBFPolicy;
  if (BFPolicy == kbfNONE) {
    KLOGEVENT(KWM_BACKFILL_POLICY_DISABLED);
    return SUCCESS;
  }

  kjob_t *TJ = KQueueBackFillMakeTemplate();
  if (TJ == nullptr)
    return FAILURE;
  KNodeCreateRsvCache();

  const bool WholeCluster = __KQueueBFWholeCluster(BFQueue);
  int Rc = SUCCESS;
  knl_t BFNodeList;
  int Counters[karLAST] = {};

  for (int PIndex = 1; PIndex < KMAX_PAR && Rc == SUCCESS; PIndex++) {
    kpar_t *P = &KPar[PIndex];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || __KQueueBFParSkipped(P, SP))
      continue;

    double VWFactor = 0.0;
    long VWMinWC = 0;
    if (AllowScaling == TRUE) {
      VWFactor = (P->VirtualWallTimeScalingFactor > 0.0) ? P->VirtualWallTimeScalingFactor
                                                           : KPar[0].VirtualWallTimeScalingFactor;
      // Without a factor there is nothing to scale in this partition.
      if (!(VWFactor > 0.0))
        continue;
      if (__KQueueBFListEnsure(&__KQueueBFVQ) == FAILURE) {
        Rc = FAILURE;
        break;
      }
      VWMinWC = (P->MinVirtualWallTime > 0) ? P->MinVirtualWallTime : KPar[0].MinVirtualWallTime;
      if (VWMinWC < 0)
        VWMinWC = 0;
    }

    TJ->Req[0]->PtIndex = P->Index;
    KLOG(3, fSCHED, klINFO, "backfilling partition '%s' policy level '%s'\n", P->Name,
         __KQueueBFLevelName(PLevel).c_str());
    KNLClear(&BFNodeList);
    bool Completed = false;
    long OBFTime = 0;

    while (!Completed) {
      int NC = 0;
      int PC = 0;
      long BFTime = 0;
      if (WholeCluster) {
        __KQueueBFAllNodesWindow(BFNodeList, &NC, &PC, &BFTime);
        Completed = true;
      } else {
        if (__KQueueBFCalls.GetWindow(TJ, OBFTime, &NC, &PC, BFNodeList, &BFTime, FALSE,
                                      nullptr) != SUCCESS &&
            __KQueueBFCalls.GetWindow(TJ, OBFTime, &NC, &PC, BFNodeList, &BFTime, TRUE,
                                      nullptr) != SUCCESS)
          break;
        // Windows must grow, or the walk would never end.
        if (BFTime <= OBFTime) {
          KLOG(3, fSCHED, klWARNING,
               "BF window of %ld s in partition %s does not exceed the previous one (%ld s)\n",
               BFTime, P->Name, OBFTime);
          break;
        }
      }

      char TString[KMAX_NAME] = "";
      KULToTString(BFTime, TString);
      KLOG(4, fSCHED, klINFO, "BF window obtained [%d nodes/%d procs : %s]\n", NC, PC, TString);
      OBFTime = BFTime;
      const unsigned long AdjBFTime = __KQueueBFAdjTime(BFNodeList, BFTime);
      KOQueueInitialize(__KQueueBFTmpQ.L);

      if (AllowScaling == TRUE) {
        __KQueueBFVirtualWindow(BFQueue, PLevel, P, VWFactor, VWMinWC, BFNodeList, NC, PC,
                                BFTime, AdjBFTime);
        continue;
      }

      // A window in the next-to-run job's partition is offered only to jobs that cannot take
      // its place: jobs of other partitions.
      kjob_t **Src = BFQueue;
      const kjob_t *NTR = KSched.NTRJob;
      if (NTR != nullptr && NTR->Rsv != nullptr && NTR->Rsv->PtIndex == P->Index) {
        if (__KQueueBFListEnsure(&__KQueueBFVQ) == FAILURE) {
          Rc = FAILURE;
          break;
        }
        int N = 0;
        for (int I = 0; BFQueue[I] != nullptr && N < __KQueueBFVQ.Slots - 1; I++)
          if (!__KQueueBFNTRConflict(BFQueue[I]))
            __KQueueBFVQ.L[N++] = BFQueue[I];
        __KQueueBFVQ.L[N] = nullptr;
        Src = __KQueueBFVQ.L;
      }

      if (__KQueueBFCalls.SelectJobs(Src, __KQueueBFTmpQ.L, PLevel, NC, PC, AdjBFTime, P->Index,
                                     Counters, FALSE, FALSE, FALSE, TRUE, FALSE) == FALSE) {
        KLOG(5, fSCHED, klINFO, "no jobs meet BF window criteria in partition %s\n", P->Name);
        KOQueueDestroy(__KQueueBFTmpQ.L, FALSE);
        continue;
      }
      __KBFJListFromArray(__KQueueBFJList.L, __KQueueBFTmpQ.L);
      __KQueueBFRunPolicy(&BFPolicy, __KQueueBFJList.L, PLevel, BFNodeList, BFTime, NC, PC, P);
      KOQueueDestroy(__KQueueBFTmpQ.L, FALSE);
    }
  }

  KNodeEndRsvCachePass();
  KJobFreeTemp(&TJ);
  return Rc;
}

// The reason, as the trace names it, why J may not be backfilled; null when it may.
static const char *__KQueueBFExcluded(const kjob_t *J)
{
  if (J->Rsv != nullptr && HardPolicyRsvIsActive == FALSE)
    return "rsv";
  if (bmisset(&J->Flags, kjfClusterLock) && bmisset(&J->Flags, kjfNoRMStart))
    return "clusterlock";
  if (J->DestinationRM != nullptr && bmisset(&J->DestinationRM->Flags, krmfAutoStart))
    return "drm is autostart";
  const kcred_t &C = J->Credential;
  if (C.Q != nullptr && bmisset(&C.Q->Flags, kqfNoBF))
    return "qos";
  if (C.U != nullptr && bmisset(&C.U->Flags, kcfNoBackfill))
    return "user";
  if (C.G != nullptr && bmisset(&C.G->Flags, kcfNoBackfill))
    return "group";
  if (C.A != nullptr && bmisset(&C.A->Flags, kcfNoBackfill))
    return "account";
  if (C.C != nullptr && bmisset(&C.C->Flags, kcfNoBackfill))
    return "class";
  return nullptr;
}

int __KBFJListFromArray(kjob_t **JPList, kjob_t **JIList)
{
  if (JPList == nullptr || JIList == nullptr)
    return FAILURE;
  int Kept = 0;
  int Pos = 0;
  while (JIList[Pos] != nullptr) {
    kjob_t *J = JIList[Pos++];
    const char *Why = __KQueueBFExcluded(J);
    if (Why != nullptr) {
      KLOG(7, fSCHED, klTRACE2, "job '%s' not considered for backfill (%s)\n", J->Name, Why);
      continue;
    }
    JIList[Kept] = J;
    JPList[Kept] = J;
    Kept++;
    if (KPar[0].BFDepth > 0 && Kept >= KPar[0].BFDepth) {
      KLOGEVENT(KWM_BACKFILL_DEPTH_REACHED);
      break;
    }
  }
  JIList[Kept] = nullptr;
  JPList[Kept] = nullptr;
  KLOG(7, fSCHED, klTRACE2, "%d of %d jobs eligible for backfill\n", Kept, Pos);
  return SUCCESS;
}

void KQueueBackFillReset()
{
  __KQueueBFListFree(&__KQueueBFTmpQ);
  __KQueueBFListFree(&__KQueueBFJList);
  __KQueueBFListFree(&__KQueueBFVQ);
}

void KQueueBackFillSetCalls(const kqueuebfcalls_t *C)
{
  __KQueueBFCalls = __KQueueBFDefaults;
  if (C == nullptr)
    return;
  if (C->GetWindow != nullptr)
    __KQueueBFCalls.GetWindow = C->GetWindow;
  if (C->SelectJobs != nullptr)
    __KQueueBFCalls.SelectJobs = C->SelectJobs;
  if (C->BestFit != nullptr)
    __KQueueBFCalls.BestFit = C->BestFit;
  if (C->FirstFit != nullptr)
    __KQueueBFCalls.FirstFit = C->FirstFit;
  if (C->Greedy != nullptr)
    __KQueueBFCalls.Greedy = C->Greedy;
  if (C->Preempt != nullptr)
    __KQueueBFCalls.Preempt = C->Preempt;
}
