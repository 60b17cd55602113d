// Requeue of started jobs and the requeue-or-wait test of reserved preemptors
// (include/KJobRequeue.h).
#include "KJobRequeue.h"

#include <cstdlib>
#include <vector>

#include "KJobCL.h"
#include "KJobProlog.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

#define __KJR_MAX_JOBS 25600 // job-list slots: at most 25,599 jobs and the end mark

// Puts a started job back in the queue. The steps that change J for its next run come after
// KRMDirJobRequeue has succeeded, so a refused requeue leaves the run's marks as they are. The
// job-end retry calls this with null JPeer, EMsg and SC.
int KJobRequeue(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  // A started prolog is paired with one epilog. The mark is set before the requeue can fail, so a
  // second attempt does not launch the epilog again.
  if (bmisset(&J->IFlags, kjifRanProlog) == TRUE && bmisset(&J->IFlags, kjifRanEpilog) == FALSE) {
    KJobLaunchEpilog(J);
    bmset(&J->IFlags, kjifRanEpilog);
  }
  if (KRMDirJobRequeue(J, JPeer, Message, EMsg, SC) == FAILURE)
    return FAILURE;

  // Cleared together, or the next run would find its epilog already marked as run and skip it.
  bmunset(&J->IFlags, kjifRanProlog);
  bmunset(&J->IFlags, kjifRanEpilog);
  // A completed record requeued runs again: it needs the list its filing freed.
  KJobRebuildCLIfCompacted(J);
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(&KPar[0]);
  if (TA != nullptr)
    TA->UnregisterJob(J);
  KJobCleanupAdaptive(J);
  KJobStampState(J);
  KJobTransition(J, TRUE, FALSE);
  // KJobProcessCompleted reads this mark to send the cancel mail and to refuse a retry; left set,
  // it would carry over to the end of the next run.
  bmunset(&J->IFlags, kjifWasCanceled);
  return SUCCESS;
}

int KJobCleanupAdaptive(kjob_t *J)
{
  if (J == nullptr)
    return SUCCESS;
  // A job without a first request counts as kvmupNONE, so it can still match the transparent-VM
  // case below.
  const KVMUsagePolicyEnum VP = (J->Req[0] != nullptr) ? J->Req[0]->VMUsagePolicy : kvmupNONE;
  const bool Clear =
      (KSched.ManageTransparentVMs == TRUE && VP == kvmupNONE && J->System == nullptr) ||
      VP == kvmupVMCreate || VP == kvmupVMOnly ||
      (J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, kqfProvision) == TRUE);
  if (Clear)
    bmunset(&J->IFlags, kjifReqTimeLock);
  return SUCCESS;
}

// qsort passes pointers to the array's slots, hence the double indirection. The values are
// compared rather than subtracted because a long difference may not fit the int result.
int __KJobEndCompLToH(const void *A, const void *B)
{
  const long RA = (*static_cast<kjob_t *const *>(A))->RemainingTime;
  const long RB = (*static_cast<kjob_t *const *>(B))->RemainingTime;
  return (RA < RB) ? -1 : (RA > RB) ? 1 : 0;
}

static long __KJRPrio(const kjob_t *J, int PIndex)
{
  return (J->PStartPriority != nullptr) ? J->PStartPriority[PIndex] : 0;
}

// TRUE means requeueing the jobs on J's reserved nodes costs no more than waiting by the estimates
// below, and, with DoPreempt, that each preemption succeeded. A failed preemption returns FALSE
// with the earlier jobs of the list already preempted.
kbool_t KJobShouldRequeue(kjob_t *J, kpar_t *P, kbool_t DoPreempt)
{
  if (J == nullptr || J->Rsv == nullptr)
    return FALSE;
  knode_t *First = nullptr;
  if (KNLGetNodeAtIndex(&J->Rsv->NL, 0, &First) == FAILURE || First == nullptr)
    return FALSE;
  const kqos_t *Q = J->Credential.Q;
  if (Q == nullptr || bmisset(&Q->Flags, kqfPreemptorX) == FALSE)
    return FALSE;
  // The QoS's own policy wins; the scheduler's applies only when the QoS sets none.
  const int Policy = (Q->PreemptPolicy != kppNONE) ? Q->PreemptPolicy
                                                    : static_cast<int>(KSched.PreemptPolicy);
  if (Policy != kppRequeue)
    return FALSE;

  std::vector<kjob_t *> List(__KJR_MAX_JOBS, nullptr);
  long Held = 0;
  int Count = 0;
  if (KNLGetJobList(&J->Rsv->NL, &Held, List.data(), &Count, __KJR_MAX_JOBS) == FAILURE)
    return FALSE;
  // The waiting estimate further down steps from one job end to the next, so it needs this
  // ascending order.
  qsort(List.data(), static_cast<size_t>(Count), sizeof(kjob_t *), __KJobEndCompLToH);

  const kpar_t *PP = (P != nullptr) ? P : &KPar[0];
  const int PIndex = (P != nullptr && P->Index >= 0 && P->Index <= KMAX_PAR) ? P->Index : 0;
  const long Now = KSched.Time;
  const long JPrio = __KJRPrio(J, PIndex);
  long long Consumed = 0;
  for (int I = 0; I < Count; I++) {
    const kjob_t *B = List[I];
    const bool Restartable = bmisset(&B->Flags, kjfRestartable) == TRUE;
    const bool Preemptee = bmisset(&B->Flags, kjfPreemptee) == TRUE;
    // One unsuitable job blocks the whole requeue. Equal priority does not block.
    if (!Restartable || !Preemptee || __KJRPrio(B, PIndex) > JPrio) {
      KLOG(7, fSCHED, klTRACE1,
           "job %s cannot requeue, blocked by job %s (%s, %s, priority=%ld) partition %s\n",
           J->Name, B->Name, Restartable ? "restartable" : "non-restartable",
           Preemptee ? "preemptee" : "non-preemptee", __KJRPrio(B, PIndex), PP->Name);
      return FALSE;
    }
    // Processor-seconds already spent: a job started 600 seconds ago on 8 processors adds 4800.
    Consumed += static_cast<long long>(Now - static_cast<long>(B->StartTime)) * B->TotalProcCount;
  }

  const long StartDuration = static_cast<long>(J->Rsv->StartTime) - Now;
  const long long Wasted = static_cast<long long>(J->TotalProcCount) * StartDuration - Held;
  const double Ratio = (KSched.RequeueRecoveryRatio > 0.0) ? KSched.RequeueRecoveryRatio : 1.0;
  KLOG(7, fSCHED, klTRACE1,
       "jobcount: %d  startduration: %ld  completedcycles: %lld  wasted cycles: %lld\n", Count,
       StartDuration, Consumed, Wasted);
  // At ratio 1.0, 6000 consumed against 4800 wasted refuses the requeue; a tie goes on.
  if (static_cast<double>(Consumed) * Ratio > static_cast<double>(Wasted))
    return FALSE;

  // Would waiting for the shortest jobs and requeueing only the rest waste less?
  const long long Target = static_cast<long long>(static_cast<double>(Consumed) * Ratio);
  long long X = Consumed;
  long Previous = 0;
  for (int I = 0; I < Count; I++) {
    const kjob_t *B = List[I];
    // X is a running total over the list. At ratio 1.0 with Consumed 1000, a 10-processor J and a
    // first job of 4 processors, limit 100 and 50 seconds left: 1000 - 400 + 6 * 50 = 900, below
    // the target of 1000, so J waits.
    X -= static_cast<long long>(static_cast<double>(B->TotalProcCount) *
                                static_cast<double>(B->WCLimit) * Ratio);
    X += static_cast<long long>(J->TotalProcCount - B->TotalProcCount) *
         (B->RemainingTime - Previous);
    // Makes the next step count only the time between the two job ends.
    Previous = B->RemainingTime;
    if (X < Target) {
      KLOG(7, fSCHED, klTRACE1,
           "in %ld seconds, %d jobs can be preempted with %lld fewer wasted cycles (better)\n",
           B->RemainingTime, Count - I - 1, Target - X);
      return FALSE;
    }
    KLOG(7, fSCHED, klTRACE1,
         "in %ld seconds, %d jobs can be preempted with %lld wasted cycles (worse)\n",
         B->RemainingTime, Count - I - 1, X);
  }

  // Without DoPreempt the call is a pure test and preempts nothing.
  if (DoPreempt == FALSE)
    return TRUE;
  for (int I = 0; I < Count; I++) {
    if (KRsvDirJobPreempt(List[I], J, nullptr, "priority job", kppRequeue, FALSE, nullptr,
                          nullptr, nullptr) == FAILURE)
      return FALSE;
  }
  return TRUE;
}
