// Priority scheduling of idle jobs (include/KQueueScheduleIJobs.h).
#include "KQueueScheduleIJobs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "KBusDir.h"
#include "KJobAdjust.h"
#include "KJobDependCheck.h"
#include "KJobMigrate.h"
#include "KJobProcess.h"
#include "KJobReserve.h"
#include "KJobAllocKNL.h"
#include "KJobCancel.h"
#include "KJobDerive.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLimit.h"
#include "KJobOrder.h"
#include "KJobParCheck.h"
#include "KJobPreemptRight.h"
#include "KJobReject.h"
#include "KJobReq.h"
#include "KJobRunNow.h"
#include "KJobSelectKNL.h"
#include "KJobSetAttr.h"
#include "KJobStart.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTransformer.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeRsv.h"
#include "KParTotals.h"
#include "KPolicy.h"
#include "KRM.h"
#include "KReqFNL.h"
#include "KRsvJob.h"
#include "KRsvTable.h"
#include "KSchedState.h"
#include "KTelemetry.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KQSI_HORIZON 2140000000L          // feasibility is judged without an end in time
#define KQSI_NEVER_DELAY 100000000L       // an interactive job waiting this long never runs
#define KQSI_QOS_RSV_LIFE 120             // seconds a QoS reservation after a failed start lives
#define KQSI_BLOCKED_FIRST 16             // first size of the blocked advance-reservation table
#define KQSI_BLOCKED_STEP 128             // growth of that table

// -- calls tests replace

static int __KQSIMigrate(kjob_t **JP, krm_t *R, bool DoPurgeSource, char *JobID, char *EMsg,
                         KStatusCodeEnum *SC)
{
  return KJobMigrate(JP, R, DoPurgeSource, JobID, EMsg, SC);
}

static const kqueueijobscalls_t __KQSIDefaults{KJobPReserve, KJobReserve, __KQSIMigrate};
static kqueueijobscalls_t __KQSICalls = __KQSIDefaults; // written at start-up and in tests only

// Node lists kept between calls: the working selection, the best selection of a malleable job
// and a spare. Emptied at the start of every call.
static knl_t __KQSIWorkNL[KMAX_NL_PER_JOB];
static knl_t __KQSIBestNL[KMAX_NL_PER_JOB];
static knl_t __KQSISpareNL[KMAX_NL_PER_JOB];

// State of one walk over the list.
struct KQSIPass {
  kjob_t **Q = nullptr;
  kpar_t *SP = nullptr;
  int Started = 0;            // jobs started in this call
  kbool_t RsvCreated = FALSE; // a priority reservation was made in this call
  kbool_t BucketFull = FALSE; // a priority reservation was refused for a full bucket
  krsv_t **Blocked = nullptr; // owned (malloc): blocked advance reservations; null = none yet
  int BlockedSize = 0;        // slots of Blocked
  kmap_t *WorkMap = nullptr; // borrowed (__KQSIMaps): KMAX_REQ_PER_JOB maps
  kmap_t *BestMap = nullptr; // borrowed (__KQSIMaps): KMAX_REQ_PER_JOB maps
};

// The node maps of the walk, kept between calls: making them (a zeroed allocation of a node
// table's size each, 64 a call) cost more than the walk itself on small queues. Every call
// starts with all of them zeroed, as new maps would be. A selection or allocation for a job
// writes only the maps of the job's requirements (one per requirement index), so only the
// first Touched maps of each array can hold marks, and only those are zeroed again.
struct KQSIMaps {
  std::unique_ptr<kmap_t[]> Work, Best;
  int Size = -1;   // KSched.M[kxoNode] when they were made
  int Touched = 0; // maps (from the first) handed out since they were last zeroed
};
static KQSIMaps __KQSIMaps;

// Notes that J's requirement maps are handed to a selection or allocation.
static void __KQSITouchMaps(const kjob_t *J)
{
  int N = 0;
  while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
    N++;
  if (N == 0)
    N = 1; // a job without requirements may still have map 0 written
  if (N > __KQSIMaps.Touched)
    __KQSIMaps.Touched = N;
}

kmap_t *__KQueueScheduleIJobsWorkMaps()
{
  return __KQSIMaps.Work.get();
}

// Zeroed maps sized for the node table, for a new call.
static void __KQSIPrepareMaps()
{
  KQSIMaps &M = __KQSIMaps;
  if (M.Work == nullptr || M.Size != KSched.M[kxoNode]) {
    M.Work.reset();
    M.Best.reset();
    M.Work = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    M.Best = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    M.Size = KSched.M[kxoNode];
    M.Touched = 0;
    return;
  }
  // The malleable shapes copy whole arrays from one to the other: maps past Touched are
  // zero in both, so the copies keep them zero.
  for (int I = 0; I < M.Touched && I < KMAX_REQ_PER_JOB; I++) {
    M.Work[I].Init();
    M.Best[I].Init();
  }
  M.Touched = 0;
}

// State of one job within the walk.
struct KQSIJob {
  kpar_t *BestRemote = nullptr; // borrowed: first peer-scheduler partition of its list
  int LocalFeasible = 0;        // local partitions where feasible nodes were found
  bool Tested = false;          // feasibility was tested somewhere
  bool NewRsv = false;          // got a future reservation in this call (high-priority affinity)
  bool UsageCharged = false;    // its usage was charged by priority policy blocking
  int NPar = 0;                 // partitions in its list
};

// -- helpers

// A partition of a peer scheduler that works on its own (not one that works for us).
static bool __KQSIIsPeer(const kpar_t *P)
{
  return P != nullptr && P->RM != nullptr && P->RM->Type == krmtKuvo &&
         !bmisset(&P->RM->Flags, krmfSlavePeer);
}

static bool __KQSIIsActive(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning || J->EState == kjsStarting ||
         J->EState == kjsRunning;
}

// Raises the job-wide system earliest start to at least When.
static void __KQSIDelay(kjob_t *J, long When)
{
  KJobSetAttr(J, kjaSysSMinTime, reinterpret_cast<void **>(&When), kdfLong, kAdd);
}

// A step of the pass that runs code beyond the checks (a start, a reservation made, a
// cancel, a rejection, a migration) may write a limit on its way: the pass's limit scope
// forgets what it remembered after each. Between them the checks of job after job (mostly
// those of jobs that only look for a reservation) read the limit sets once.
static void __KQSIActed()
{
  KJobLimitForget();
}

// J's active limits at the soft level in P; Neg (may be null) gets the headroom report.
static bool __KQSIFitsActive(const kjob_t *J, const kpar_t *P, unsigned char *Neg, char *Msg)
{
  // Made once: a set built for every job and shape would allocate each time.
  static const kbitmap_t Active = [] {
    kbitmap_t B;
    bmset(&B, klActive);
    return B;
  }();
  long *Remaining = (J->Array != nullptr) ? &J->Array->PLimit : nullptr;
  return KJobCheckLimits(J, kptSoft, P, &Active, Remaining, Neg, Msg) == SUCCESS;
}

// Priority policy blocking: a job that alone fits a limit which the current usage leaves too
// little room for takes that room, so lower-priority jobs of its credentials cannot use it in
// this pass. Charged once per job and pass.
static void __KQSIBlockUsage(kjob_t *J, KQSIJob *JS, unsigned char GoesNegative)
{
  if (GoesNegative == FALSE || !bmisset(&KSched.Flags, kschedfPriorityPolicyBlocking) ||
      JS->UsageCharged)
    return;
  if (KPolicyAdjustUsage(J, nullptr, nullptr, klActive, nullptr, kxoALL, 1, nullptr,
                         nullptr) == SUCCESS)
    JS->UsageCharged = true;
}

// The priority reservation of J in P; the marks of the pass follow its outcome.
static int __KQSIPReserve(KQSIPass *S, kjob_t *J, kpar_t *P, kbool_t Lock, bool *Full)
{
  bool CountRej = false;
  const int RC = __KQSICalls.PReserve(J, P, Lock, 0, &CountRej);
  if (RC == SUCCESS) {
    __KQSIActed();
    S->RsvCreated = TRUE;
  }
  else if (CountRej)
    S->BucketFull = TRUE;
  if (Full != nullptr)
    *Full = CountRej;
  return RC;
}

// Cancels an interactive job whose reservation lies so far ahead that it never runs.
// TRUE when it was cancelled.
static bool __KQSICancelNeverRuns(kjob_t *J)
{
  if (J->IsInteractive == FALSE || J->Rsv == nullptr || KSched.DontCancelInteractiveHJobs)
    return false;
  if (static_cast<long>(J->Rsv->StartTime) - KSched.Time < KQSI_NEVER_DELAY)
    return false;
  KJobCancel(J, "KUVO_INFO:  interactive job can never run", FALSE, nullptr, nullptr);
  __KQSIActed();
  return true;
}

static bool __KQSIIsBlocked(const KQSIPass *S, const krsv_t *R)
{
  if (S->Blocked == nullptr || R == nullptr)
    return false;
  for (int I = 0; I < S->BlockedSize; I++)
    if (S->Blocked[I] == R)
      return true;
  return false;
}

// Records R in the blocked advance-reservation table. FAILURE only when the table cannot grow.
static int __KQSIBlock(KQSIPass *S, krsv_t *R)
{
  if (S->Blocked == nullptr) {
    S->Blocked = static_cast<krsv_t **>(calloc(KQSI_BLOCKED_FIRST, sizeof(krsv_t *)));
    if (S->Blocked == nullptr)
      return SUCCESS; // nothing is blocked then; the walk goes on
    S->BlockedSize = KQSI_BLOCKED_FIRST;
  }
  for (int I = 0; I < S->BlockedSize; I++) {
    if (S->Blocked[I] == nullptr) {
      S->Blocked[I] = R;
      return SUCCESS;
    }
  }
  if (__KQueuePreventJobStart(S->BucketFull, S->RsvCreated) == TRUE)
    return SUCCESS;
  const size_t Bytes = sizeof(krsv_t *) * static_cast<size_t>(S->BlockedSize + KQSI_BLOCKED_STEP);
  void *N = realloc(S->Blocked, Bytes);
  if (N == nullptr) {
    const int E = errno;
    KLOGEVENT(KWM_MEMORY_ALLOCATION_FAILURE_REALLOC, std::to_string(Bytes), std::to_string(E),
              strerror(E));
    return FAILURE;
  }
  S->Blocked = static_cast<krsv_t **>(N);
  for (int I = S->BlockedSize; I < S->BlockedSize + KQSI_BLOCKED_STEP; I++)
    S->Blocked[I] = nullptr;
  S->Blocked[S->BlockedSize] = R;
  S->BlockedSize += KQSI_BLOCKED_STEP;
  return SUCCESS;
}

static void __KQSIFreeBlocked(KQSIPass *S)
{
  free(S->Blocked);
  S->Blocked = nullptr;
  S->BlockedSize = 0;
}

// The partitions J is scheduled in: SP alone, or every partition it may use now, best first.
static int __KQSIParList(const KQSIPass *S, kjob_t *J, kpar_t **PList)
{
  int N = 0;
  if (S->SP != nullptr) {
    PList[N++] = S->SP;
    PList[N] = nullptr;
    return N;
  }
  for (int I = 0; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || !bmisset(&J->CurrentPAL, P->Index))
      continue;
    PList[N++] = P;
  }
  PList[N] = nullptr;
  KParPrioritizeList(PList, J);
  N = 0;
  while (N < KMAX_PAR && PList[N] != nullptr)
    N++;
  return N;
}

// Why J is not scheduled here (null: it is), before its partitions are looked at.
static const char *__KQSISkipReason(const kjob_t *J)
{
  if (__KQSIIsActive(J) || J->SubState == kjsstMigrated || J->State == kjsSuspended)
    return "state";
  if (bmisset(&J->Flags, kjfClusterLock) && bmisset(&J->Flags, kjfNoRMStart))
    return "elsewhere";
  const bool SubmitPeer = J->SubmitRM != nullptr && J->SubmitRM->Type == krmtKuvo;
  if (!SubmitPeer && J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo &&
      bmisset(&J->DestinationRM->Flags, krmfAutoStart))
    return "elsewhere";
  return nullptr;
}

// -- the partition loop

enum KQSIParResult { kqsiNextPar, kqsiDone, kqsiFail };

// Partition loop steps 1 to 7: whether J goes on to the start attempt in P.
static bool __KQSIMayTry(KQSIPass *S, kjob_t *J, KQSIJob *JS, kpar_t *P)
{
  if (P->RM != nullptr && P->RM->State == krmsDisabled) {
    KLOG(7, fSCHED, klTRACE1, "Partition '%s' is disabled\n", P->Name);
    return false;
  }
  if (P->ConfigNodes == 0)
    return false;
  if (P->Index > 0 && (!bmisset(&J->CurrentPAL, P->Index) || __KQSIIsPeer(P)))
    return false;
  // Both checks write a whole message or none: only its start is cleared for each job.
  char Msg[KMAX_LINE];
  Msg[0] = '\0';
  if (KJobEvaluateParAccess(J, P, Msg) == FALSE ||
      KJobCheckParLimits(J, P, nullptr, Msg) == FAILURE) {
    KLOG(7, fSCHED, klTRACE1, "job '%s' cannot run in partition '%s' (%s) this iteration\n",
         J->Name, P->Name, Msg);
    return false;
  }
  if (bmisset(&J->IFlags, kjifReqTimeLock)) {
    KDependEnum Type = kdNONE;
    if (KJobCheckDependency(J, &Type, FALSE, nullptr, nullptr) == FAILURE)
      return false;
    kjob_t *JP = J;
    __KQSICalls.Reserve(&JP, nullptr, 0, kjrTimeLock, FALSE);
    __KQSIActed();
  }
  if (J->Rsv != nullptr && !JS->NewRsv &&
      !(bmisset(&J->Flags, kjfPreemptor) && J->Credential.Q != nullptr &&
        bmisset(&J->Credential.Q->Flags, kqfReserved))) {
    const krsv_t *R = J->Rsv;
    const bool InP = R->PtIndex == P->Index;
    const bool Skip = KSched.PerPartitionScheduling
                          ? InP
                          : (!InP || static_cast<long>(R->StartTime) > KSched.Time);
    if (Skip) {
      if (R->CIteration == KSched.Iteration && InP) {
        int Bucket = KJOB_NO_RSV_BUCKET;
        KJobGetQOSRsvBucketIndex(J, &Bucket);
        if (Bucket != KJOB_NO_RSV_BUCKET)
          KSchedIncrementQOSRsvCount(Bucket);
        KSchedIncrementParRsvCount(P->Index);
      }
      KLOG(7, fSCHED, klTRACE1, "job '%s' not considered for prio scheduling (existing reservation)\n",
           J->Name);
      return false;
    }
  }
  if (__KQueuePreventJobStart(S->BucketFull, S->RsvCreated) == FALSE ||
      bmisset(&J->Flags, kjfNoResources))
    return true;
  if (bmisset(&J->Flags, kjfAdvRsv)) {
    krsv_t *AR = nullptr;
    if (J->ReqRID == nullptr || KRsvFind(J->ReqRID, &AR) == FAILURE || !__KQSIIsBlocked(S, AR))
      return true;
  }
  // Reserve only: the nodes this job could take are promised to higher-priority jobs.
  KLOG(7, fSCHED, klTRACE1, "job '%s' not considered for prio scheduling (Idle Job Reached)\n",
       J->Name);
  unsigned char Neg = FALSE;
  if (!__KQSIFitsActive(J, P, &Neg, nullptr)) {
    __KQSIBlockUsage(J, JS, Neg);
    KLOG(7, fSCHED, klTRACE1, "skipping job '%s'  (job now violates active policy)\n", J->Name);
    return false;
  }
  if (__KQSIPReserve(S, J, P, FALSE, nullptr) == FAILURE || J->Rsv == nullptr) {
    KLOG(7, fSCHED, klTRACE1, "cannot reserve job '%s'\n", J->Name);
    return false;
  }
  const long Delay = static_cast<long>(J->Rsv->StartTime) - KSched.Time;
  if (Delay <= 0)
    return true;
  if (KSched.EnableHPAffinityScheduling)
    JS->NewRsv = true;
  if (!__KQSICancelNeverRuns(J))
    KLOG(7, fSCHED, klTRACE1, "future reservation found for job '%s' in %ld\n", J->Name, Delay);
  return false;
}

// No shape of J could start in P: a priority reservation, or the record of a blocked
// advance reservation. FAILURE only when the blocked table cannot grow.
static int __KQSINoFit(KQSIPass *S, kjob_t *J, KQSIJob *JS, kpar_t *P)
{
  bool Full = false;
  const bool RsvMap = bmisset(&J->Flags, kjfRsvMap);
  if (!RsvMap)
    __KQSIPReserve(S, J, P, (S->SP != nullptr) ? TRUE : FALSE, &Full);
  if (!RsvMap && !Full) {
    if (KSched.EnableHPAffinityScheduling)
      JS->NewRsv = true;
    __KQSICancelNeverRuns(J);
    return SUCCESS;
  }
  if (!bmisset(&J->Flags, kjfAdvRsv) || J->ReqRID == nullptr)
    return SUCCESS;
  krsv_t *AR = nullptr;
  if (KRsvFind(J->ReqRID, &AR) == FAILURE || AR == nullptr)
    return SUCCESS;
  return __KQSIBlock(S, AR);
}

// Allocation failed for J in P with rejection SC: when J may be tried again here and a
// priority reservation.
static void __KQSIAllocFailed(KQSIPass *S, kjob_t *J, kpar_t *P, int SC)
{
  KLOGEVENT(KWM_NODE_LIST_ALLOCATION, J->Name, P->Name);
  const long Now = KSched.Time;
  if ((!bmisset(&P->Flags, kpfSharedMem) && SC == karLocality) ||
      (SC == karNodeSet && KSched.NodeSetPlus == knspNONE)) {
    if (J->SysSMinTime == nullptr)
      J->SysSMinTime = static_cast<unsigned long *>(
          kucalloc(__FILE__, __LINE__, KMAX_PAR, static_cast<int>(sizeof(unsigned long))));
    if (J->SysSMinTime != nullptr)
      J->SysSMinTime[P->Index] = static_cast<unsigned long>(Now + KSched.MaxRMPollInterval + 1);
    else
      __KQSIDelay(J, Now + 1);
  } else if (!(SC == karNodeSet && KSched.NodeSetPlus != knspNONE)) {
    __KQSIDelay(J, Now + 1);
  }
  __KQSIPReserve(S, J, P, FALSE, nullptr);
}

// The start of J failed in P: back off, then a reservation.
static void __KQSIStartFailed(KQSIPass *S, kjob_t *J, kpar_t *P, bool PreemptNeeded)
{
  if (KSched.Mode == ksmNormal)
    KLOGEVENT(KWM_COULD_NOT_START_JOB, J->Name, P->Name);
  else
    KLOGEVENT(KWM_JOB_START_PARTITION, J->Name, P->Name, KSchedMode[KSched.Mode]);
  __KQSIDelay(J, KSched.Time + std::max(1L, KSched.JobRsvRetryInterval));
  if (!PreemptNeeded) {
    __KQSIPReserve(S, J, P, FALSE, nullptr);
    return;
  }
  kjob_t *JP = J;
  __KQSICalls.Reserve(&JP, nullptr, 0, kjrQOSReserved, FALSE);
  __KQSIActed();
  if (J->Rsv != nullptr)
    J->Rsv->ExpireTime = static_cast<unsigned long>(KSched.Time + KQSI_QOS_RSV_LIFE);
}

// Allocates and starts *JP, then each similar job after it, on the node selection made.
// *JP and *Index end on the last job of the run.
// Counts (tasks, nodes; may be null) are those the selection gave for the first job's list.
static void __KQSIStartRun(KQSIPass *S, kjob_t **JP, KQSIJob *JS, kpar_t *P, int *Index,
                           KNodeAllocPolicyEnum Policy, bool PreemptNeeded, const int *Counts)
{
  kjob_t *J = *JP;
  for (;;) {
    int SC = karNONE;
    char EMsg[KMAX_LINE] = {};
    if (Counts != nullptr && J == *JP)
      KJobAllocKNLVouchCounts(J, __KQSIWorkNL, Counts[0], Counts[1]);
    __KQSITouchMaps(J);
    const int AllocRC = KJobAllocKNL(J, __KQSIWorkNL, S->WorkMap, nullptr, Policy, KSched.Time,
                                     &SC, EMsg);
    __KQSIActed();
    if (AllocRC == FAILURE) {
      __KQSIAllocFailed(S, J, P, SC);
      break;
    }
    char SEMsg[KMAX_LINE] = {};
    const int StartRC = KJobStart(J, SEMsg, nullptr, "priority job started");
    __KQSIActed();
    if (StartRC == SUCCESS) {
      // The shared feasible lists test the nodes the start took again.
      KReqFNLShapeNoteNodes(&J->NodeList);
      if (!bmisset(&J->IFlags, kjifAMWait))
        S->Started++;
      if (J == *JP && JS->UsageCharged) {
        // Its usage now counts through the start: take back the blocking charge.
        KPolicyAdjustUsage(J, nullptr, nullptr, klActive, nullptr, kxoALL, -1, nullptr, nullptr);
        JS->UsageCharged = false;
      }
    } else {
      KReqFNLShapeDrop(); // a failed start may have changed any node
      __KQSIStartFailed(S, J, P, PreemptNeeded);
    }
    kjob_t *Next = J;
    if (KQueueGetNextJobIfSimilar(&Next, Index, S->Q, P) == FAILURE)
      break;
    J = Next;
  }
  *JP = J;
}

// Partition loop steps 8 to 11 for J in P.
static KQSIParResult __KQSITryPar(KQSIPass *S, kjob_t **JP, KQSIJob *JS, kpar_t *P, int *Index)
{
  kjob_t *J = *JP;
  KStat.EvalJC++;
  kreq_t *RQ = J->Req[0];
  if (KReqHasFeasibleNodeList(J, RQ->Index, P->Index, KQSI_HORIZON, false) == FALSE) {
    // Only the verdict is read here: a shape's shared list is not copied out.
    if (KReqGetFNLCounts(J, RQ, P, nullptr, nullptr, KQSI_HORIZON) == FAILURE) {
      JS->Tested = true;
      KLOG(7, fSCHED, klTRACE1,
           "cannot locate adequate feasible tasks for job %s:%d in partition %s\n", J->Name,
           RQ->Index, P->Name);
      return kqsiNextPar;
    }
  }
  JS->LocalFeasible++;
  const KNodeAllocPolicyEnum Policy =
      (RQ->NAllocPolicy != knalNONE) ? RQ->NAllocPolicy : P->NAllocPolicy;
  kjobtransformer_t T(*J);
  if (bmisset(&J->Flags, kjfNoResources))
    T.BestIndex = 1;
  const bool Malleable = RQ->TaskRequestList[2] > 0;
  const kbool_t AllowPreempt = (KPar[0].BFPolicy == kbfPreempt) ? TRUE : NOTSET;
  bool Fitted = false, PreemptNeeded = false;
  // The counts of the work list's first list, while it is as the last selection wrote it.
  int Counts[2] = {0, 0};
  bool Counted = false;
  while (T.TransformJobForScheduling(*J) == SUCCESS) {
    unsigned char Neg = FALSE;
    if (!__KQSIFitsActive(J, P, &Neg, nullptr)) {
      __KQSIBlockUsage(J, JS, Neg);
      KLOG(7, fSCHED, klTRACE1, "skipping job '%s'  (job violates active policy')\n", J->Name);
      continue;
    }
    if (KSched.MaxPrioJobStartPerIteration >= 0 &&
        KSched.JobStartPerIterationCounter >= KSched.MaxPrioJobStartPerIteration) {
      KLOG(7, fSCHED, klTRACE1,
           "job '%s' blocked by JOBMAXSTARTPERITERATION policy in %s (%d >= %ld)\n", J->Name,
           P->Name, KSched.JobStartPerIterationCounter, KSched.MaxPrioJobStartPerIteration);
      continue;
    }
    kbool_t PIsReq = FALSE;
    char EMsg[KMAX_LINE] = {};
    Counted = false;
    __KQSITouchMaps(J);
    if (KJobSelectKNL(J, P, nullptr, __KQSIWorkNL, S->WorkMap, AllowPreempt, FALSE, &PIsReq,
                      EMsg, nullptr) == FAILURE) {
      KLOG(7, fSCHED, klTRACE1, "cannot locate %d tasks for job '%s' in partition %s.  Msg: %s\n",
           J->Request.TC, J->Name, P->Name, EMsg);
      continue;
    }
    Fitted = true;
    PreemptNeeded = PIsReq == TRUE;
    Counted = !Malleable && KJobSelectKNLCounts(J, __KQSIWorkNL, &Counts[0], &Counts[1]);
    T.BestIndex = T.Index;
    if (Malleable) {
      KNLMultiCopy(__KQSIBestNL, __KQSIWorkNL);
      for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
        S->BestMap[I].Copy(S->WorkMap[I]);
    }
  }
  T.UntransformJob(*J);
  if (!Fitted) {
    JS->Tested = true;
    return (__KQSINoFit(S, J, JS, P) == FAILURE) ? kqsiFail : kqsiNextPar;
  }
  T.TransformJobToBestShape(*J);
  if (Malleable) {
    KNLMultiCopy(__KQSIWorkNL, __KQSIBestNL);
    for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
      S->WorkMap[I].Copy(S->BestMap[I]);
  }
  if (KSched.NodeSetPlus == knspSMP && (KPar[0].NodeSetDelay > 0 || RQ->SetDelay > 0))
    bmunset(&J->IFlags, kjifNodeSetDelay);
  __KQSIStartRun(S, JP, JS, P, Index, Policy, PreemptNeeded, Counted ? Counts : nullptr);
  JS->Tested = true;
  return kqsiDone;
}

// -- after the partition loop

// Stages J, which did not start, to the peer partition R.
static void __KQSIStage(kjob_t *J, const KQSIJob *JS, kpar_t *R)
{
  const char *Inadequate = "remote partition %s has inadequate available resources for job %s - "
                           "do not stage job at this time.\n";
  if (JS->LocalFeasible > 0) {
    if (J->Request.TC > R->ARes.Procs) {
      KLOG(7, fSCHED, klTRACE1, Inadequate, R->Name, J->Name);
      return;
    }
    if (J->Rsv != nullptr) {
      const long Start = static_cast<long>(J->Rsv->StartTime);
      if (Start <= KSched.Time) {
        KLOG(7, fSCHED, klTRACE1,
             "job '%s' has a better local rsv. than can be found on remote par '%s' - no further action\n",
             J->Name, R->Name);
        return;
      }
      if (Start - KSched.Time <= R->RM->StageThreshold) {
        KLOG(7, fSCHED, klTRACE1,
             "job '%s' has a satisfactory local rsv. - not scheduling on remote par '%s'\n",
             J->Name, R->Name);
        return;
      }
      KJobReleaseRsv(J, TRUE, TRUE);
    }
  }
  if (J->Request.TC > R->ARes.Procs) {
    KLOG(7, fSCHED, klTRACE1, Inadequate, R->Name, J->Name);
    return;
  }
  if (J->DestinationRM != nullptr) {
    KLOG(7, fSCHED, klTRACE1, "job '%s' already migrated to RM '%s' - cannot migrate to peer '%s'\n",
         J->Name, J->DestinationRM->Name, R->Name);
    return;
  }
  if (J->SystemID != nullptr && strcasecmp(J->SystemID, KSched.Name) != 0)
    return;
  if (bmisset(&J->Flags, kjfArrayJob)) {
    if (KQueueMigrateArrays(J, R, TRUE) == FAILURE)
      KLOG(7, fSCHED, klTRACE1,
           "remote partition %s has inadequate available resources for array job %s.\n",
           R->Name, J->Name);
    return;
  }
  char EMsg[KMAX_LINE] = {};
  KStatusCodeEnum SC = kscNoError;
  kjob_t *JP = J;
  const int MigrateRC = __KQSICalls.Migrate(&JP, R->RM, false, nullptr, EMsg, &SC);
  __KQSIActed();
  if (MigrateRC == SUCCESS)
    R->ARes.Procs -= (JP != nullptr) ? JP->TotalProcCount : J->TotalProcCount;
  else
    KJobProcessMigrateFailure(J, R->RM, EMsg, SC);
}

// Rejection of a job no partition can take, or staging to its peer partition.
static void __KQSIAfterPars(kjob_t *J, const KQSIJob *JS)
{
  KLOG(9, fSCHED, klDEBUG, "job '%s' feasible in %d local partitions (remote: %s)\n", J->Name,
       JS->LocalFeasible,
       (JS->BestRemote != nullptr && JS->BestRemote->RM != nullptr) ? JS->BestRemote->RM->Name
                                                                     : "---");
  const bool Active = __KQSIIsActive(J);
  if (Active || JS->BestRemote == nullptr || JS->BestRemote->RM == nullptr) {
    if (!Active && J->Rsv == nullptr && JS->LocalFeasible == 0 &&
        (JS->Tested || (KRMAnyDown() == FALSE && JS->NPar == 0)) && KSched.RejectInfeasibleJobs) {
      kjob_t *JP = J;
      KJobReject(&JP, khBatch, KSched.DeferTime, khrPolicyViolation,
                 "no feasible locations found to run job");
      __KQSIActed();
    }
    return;
  }
  __KQSIStage(J, JS, JS->BestRemote);
}

// -- the job loop

// Handles the job at *Index of the list. FAILURE only when the walk must end at once
// (the blocked table could not grow).
static int __KQSIJob(KQSIPass *S, kjob_t *J, int *Index)
{
  const char *Why = __KQSISkipReason(J);
  if (Why != nullptr) {
    if (strcmp(Why, "state") == 0)
      KLOG(7, fSCHED, klTRACE1, "job '%s' not considered for prio scheduling (State/EState)\n",
           J->Name);
    else
      KLOG(7, fSCHED, klTRACE1, "job %s is being scheduled by another system\n", J->Name);
    return SUCCESS;
  }
  if (bmisset(&J->IFlags, kjifWaitForTrigLaunch))
    return SUCCESS;
  // Starts made outside the pass's own start path drop the shared feasible lists.
  if (bmisset(&J->IFlags, kjifRunAlways)) {
    KJobForceStart(J);
    __KQSIActed();
    KReqFNLShapeDrop();
    return SUCCESS;
  }
  if (bmisset(&J->IFlags, kjifRunNow)) {
    KJobRunNow(J);
    __KQSIActed();
    KReqFNLShapeDrop();
    return SUCCESS;
  }
  if (bmisset(&J->IFlags, kjifBillingReserveFailure))
    return SUCCESS;
  if (KJobIsPreempting(J)) {
    KLOG(7, fSCHED, klTRACE1, "job '%s' has preempted and is retrying reservation\n", J->Name);
    return SUCCESS;
  }
  if (J->Req[0] == nullptr)
    return SUCCESS;
  KQSIJob JS;
  kpar_t *PList[KMAX_PAR + 1] = {};
  JS.NPar = __KQSIParList(S, J, PList);
  for (int I = 0; I < JS.NPar; I++) {
    if (__KQSIIsPeer(PList[I])) {
      JS.BestRemote = PList[I];
      break;
    }
  }
  for (int I = 0; I < JS.NPar && I < KMAX_PAR; I++) {
    kpar_t *P = PList[I];
    if (!__KQSIMayTry(S, J, &JS, P))
      continue;
    const KQSIParResult R = __KQSITryPar(S, &J, &JS, P, Index);
    if (R == kqsiFail)
      return FAILURE;
    if (R == kqsiDone)
      break;
  }
  __KQSIAfterPars(J, &JS);
  return SUCCESS;
}

// -- public functions

kbool_t __KQueuePreventJobStart(kbool_t RsvBucketFull, kbool_t RsvCreated)
{
  switch (KSched.JobSchedEvalPolicy) {
  case kjsepAllJobs: return FALSE;
  case kjsepRsvBucketFull: return RsvBucketFull;
  default: return RsvCreated;
  }
}

int KQueueScheduleIJobs(kjob_t **Q, kpar_t *SP)
{
  if (Q == nullptr)
    return FAILURE;
  if (Q[0] == nullptr) {
    KLOGEVENT(KWM_NO_JOBS_IN_QUEUE);
    return FAILURE;
  }
  KNLMultiClear(__KQSIWorkNL);
  KNLMultiClear(__KQSIBestNL);
  KNLMultiClear(__KQSISpareNL);
  KNodeCreateRsvCache();
  // Jobs of one shape share their feasible lists for the length of the pass.
  KReqFNLShapeScope ShapeScope;
  // The limit checks of the pass read each limit set once between the steps that act
  // (__KQSIActed).
  const KJobLimitScope LimitScope;
  KQSIPass S;
  S.Q = Q;
  S.SP = (SP != nullptr && SP->Index != 0) ? SP : nullptr;
  __KQSIPrepareMaps();
  S.WorkMap = __KQSIMaps.Work.get();
  S.BestMap = __KQSIMaps.Best.get();
  kjob_t *ComboJ = nullptr;
  int Index = 0;
  for (; Q[Index] != nullptr; Index++) {
    if (ComboJ != nullptr)
      KJobFreeTemp(&ComboJ);
    if (Index > 0) {
      const kjob_t *PrevJ = Q[Index - 1];
      if (KJobPtrIsValid(PrevJ) && PrevJ->Rsv != nullptr && PrevJ->Credential.Q != nullptr &&
          bmisset(&PrevJ->Credential.Q->Flags, kqfNTR)) {
        KLOGEVENT(KWM_NTR_JOB_FOUND);
        __KQSIFreeBlocked(&S);
        return SUCCESS;
      }
    }
    kjob_t *J = Q[Index];
    if (!KJobPtrIsValid(J) || (KSched.NTRJob != nullptr && J != KSched.NTRJob))
      continue;
    const int PIndex = (S.SP != nullptr) ? S.SP->Index : 0;
    KLOGEVENT(KWM_CHECKING_IDLE_JOB, J->Name, std::to_string(KJobGetStartPriority(J, PIndex)),
              KPar[PIndex].Name);
    if (J->Depend != nullptr && J->Depend->Type == kdJobSyncMaster) {
      const int ComboRC = KJobCombine(J, &ComboJ);
      __KQSIActed();
      if (ComboRC == FAILURE || ComboJ == nullptr) {
        KLOG(7, fSCHED, klTRACE1, "job '%s' dependency exceeds system limits (synccount)\n",
             J->Name);
        continue;
      }
      J = ComboJ;
    }
    if (__KQSIJob(&S, J, &Index) == FAILURE) {
      if (ComboJ != nullptr)
        KJobFreeTemp(&ComboJ);
      __KQSIFreeBlocked(&S);
      return FAILURE;
    }
  }
  if (ComboJ != nullptr)
    KJobFreeTemp(&ComboJ);
  if (KSched.Telemetry != nullptr && KSched.Telemetry->IsTypeEnabled(kdtStats))
    KBusDirSendTelemetry(KLogGetMessageTopic(KWM_JOB_INFORMATION),
                                  KLogGetMessageCode(KWM_JOB_INFORMATION),
                                  KLogGetMessageFormat(KWM_JOB_INFORMATION), __FILE_NAME__,
                                  __func__, __LINE__, "KQueueScheduleIJobs",
                                  std::to_string(Index));
  KNodeEndRsvCachePass();
  if (S.Started != 0) {
    KStat.IJobsStarted = S.Started;
    KLOGEVENT(KWM_JOBS_STARTED, std::to_string(S.Started), "",
              (S.SP != nullptr) ? S.SP->Name : "", std::to_string(KSched.Iteration));
  }
  KLOGEVENT(KWM_RESOURCES_AVAILABLE_AFTER_SCHEDULING, std::to_string(KPar[0].IdleNodes),
            std::to_string(KPar[0].ARes.Procs));
  __KQSIFreeBlocked(&S);
  return SUCCESS;
}

int KQueueGetNextJobIfSimilar(kjob_t **JP, int *Index, kjob_t **Q, kpar_t *P)
{
  if (JP == nullptr || Index == nullptr || Q == nullptr || KSched.EnableHighThroughput == FALSE)
    return FAILURE;
  if (*Index < 0 || Q[*Index] == nullptr)
    return FAILURE;
  const kjob_t *J = (*JP != nullptr) ? *JP : Q[*Index];
  kjob_t *NextJ = Q[*Index + 1];
  if (J == nullptr || NextJ == nullptr)
    return FAILURE;
  // The next job must still be one this walk would start: a live idle job allowed in P,
  // without a reservation, within the start limit of the iteration.
  if (!KJobPtrIsValid(NextJ) || NextJ->State != kjsIdle || __KQSIIsActive(NextJ) ||
      NextJ->Rsv != nullptr || NextJ->Req[0] == nullptr)
    return FAILURE;
  if (P != nullptr && P->Index > 0 && !bmisset(&NextJ->CurrentPAL, P->Index))
    return FAILURE;
  if (KSched.MaxPrioJobStartPerIteration >= 0 &&
      KSched.JobStartPerIterationCounter >= KSched.MaxPrioJobStartPerIteration)
    return FAILURE;
  if (KNLIsEmpty(&J->ReqHList) == FALSE || KNLIsEmpty(&NextJ->ReqHList) == FALSE)
    return FAILURE;
  if (bmisset(&J->Flags, kjfPreemptor) || bmisset(&NextJ->Flags, kjfPreemptor))
    return FAILURE;
  if (KJobCmp(J, NextJ) == FALSE)
    return FAILURE;
  if (P == nullptr || !__KQSIFitsActive(J, P, nullptr, nullptr))
    return FAILURE;
  *JP = NextJ;
  (*Index)++;
  return SUCCESS;
}

// -- staging of job arrays

// Room for array members in P: the owner's soft active job limit there less P's dedicated
// processors, or P's available processors without such a limit.
static long __KQSIRoom(const kjob_t *J, const kpar_t *P)
{
  const kgcred_t *U = J->Credential.U;
  const long Limit = (U != nullptr) ? U->L.ActivePolicy.SLimit[kptMaxJob][P->Index] : -1;
  return (Limit > 0) ? Limit - P->DRes.Procs : P->ARes.Procs;
}

static void __KQSIMigrateMember(kjob_t *MJ, kpar_t *T)
{
  bmclear(&MJ->PAL);
  bmset(&MJ->PAL, T->Index);
  if (MJ->Req[0] != nullptr)
    MJ->Req[0]->PtIndex = T->Index;
  char EMsg[KMAX_LINE] = {};
  KStatusCodeEnum SC = kscNoError;
  __KQSICalls.Migrate(&MJ, T->RM, false, nullptr, EMsg, &SC);
}

// The partition that takes a whole array of Count members when R has too little room.
static kpar_t *__KQSIArrayTarget(const kjob_t *J, kpar_t *R, int Count)
{
  if (__KQSIRoom(J, R) >= Count)
    return R;
  for (int I = 1; I < KMAX_PAR; I++) {
    kpar_t *P = &KPar[I];
    if (P == R || P->Name[0] == '\1')
      continue;
    if (P->Name[0] == '\0') {
      // No partition has room: the one with the most among the configured ones.
      kpar_t *Best = nullptr;
      for (int K = 1; K < KMAX_PAR && KPar[K].CRes.Procs > 0; K++) {
        if (KPar[K].Name[0] == '\1')
          continue;
        if (Best == nullptr || __KQSIRoom(J, &KPar[K]) > __KQSIRoom(J, Best))
          Best = &KPar[K];
      }
      return Best;
    }
    if (__KQSIRoom(J, P) >= Count)
      return P;
  }
  return &KPar[KMAX_PAR - 1];
}

int KQueueMigrateArrays(kjob_t *J, kpar_t *BestRemoteP, kbool_t Migrate)
{
  if (J == nullptr || J->JGroup == nullptr)
    return FAILURE;
  kjob_t *M = nullptr;
  if (KJobFind(J->JGroup->Name, &M, kjsmExtended) == FAILURE || M == nullptr)
    return FAILURE;
  kjarray_t *A = M->Array;
  if (A == nullptr || Migrate == FALSE || BestRemoteP == nullptr)
    return SUCCESS;
  if (A->Limit != 0) {
    if (A->Active + A->Migrated >= A->Limit) {
      KLOG(7, fSCHED, klTRACE1,
           "cannot  migrate array job '%s' to peer '%s' at this time -- exceeds slot limit\n",
           M->Name, BestRemoteP->Name);
      return SUCCESS;
    }
    int Count = 0;
    for (auto &[AIndex, Sub] : A->Members) {
      if (Count >= A->Limit)
        break;
      kjob_t *MJ = nullptr;
      if (Sub.Name.empty() || KJobFind(Sub.Name.c_str(), &MJ, kjsmBasic) == FAILURE ||
          MJ == nullptr)
        continue;
      if (MJ->State == kjsIdle) {
        __KQSIMigrateMember(MJ, BestRemoteP);
        Count++;
      } else if (__KQSIIsActive(MJ)) {
        Count++;
      }
    }
    return SUCCESS;
  }
  kpar_t *T = __KQSIArrayTarget(J, BestRemoteP, A->Count);
  if (T == nullptr || T->RM == nullptr)
    return SUCCESS;
  for (auto &[AIndex, Sub] : A->Members) {
    kjob_t *MJ = nullptr;
    if (Sub.Name.empty() || KJobFind(Sub.Name.c_str(), &MJ, kjsmBasic) == FAILURE ||
        MJ == nullptr)
      continue;
    __KQSIMigrateMember(MJ, T);
  }
  return SUCCESS;
}

void KQueueScheduleIJobsSetCalls(const kqueueijobscalls_t *C)
{
  __KQSICalls = __KQSIDefaults;
  if (C == nullptr)
    return;
  if (C->PReserve != nullptr)
    __KQSICalls.PReserve = C->PReserve;
  if (C->Reserve != nullptr)
    __KQSICalls.Reserve = C->Reserve;
  if (C->Migrate != nullptr)
    __KQSICalls.Migrate = C->Migrate;
}
