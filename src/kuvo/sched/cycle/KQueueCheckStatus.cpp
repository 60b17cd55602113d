// The per-iteration housekeeping of the job table (include/KQueueCheckStatus.h).
//
// Jobs gathered to act on after the walk are held by name and taken up again with
// KJobTableFind before they are touched, never by a kept pointer.
#include "KQueueCheckStatus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KJob.h"
#include "KJobAdjustRsv.h"
#include "KJobCancel.h"
#include "KJobCheck.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobProcess.h"
#include "KJobQueue.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObjectEvent.h"
#include "KQueueJobs.h"
#include "KReqConst.h"
#include "KSysAction.h"
#include "KSysJobList.h"
#include "KTrans.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static const kqueuecheckcalls_t __KQCSDefaults{
    KJobProcessCompleted, KJobRemove,     KJobCancel,    KQueueSelectJobs,
    KJobAdjustWallTime,   KJobCheckPriorityAccrual,      KSysSendMail,
    KTrigDirReportEvent,        KOWriteEvent,   KQueueUpdateCJobs, KTransCheckStatus};
static kqueuecheckcalls_t __KQCSCalls = __KQCSDefaults;

// A finished job of the local queue is completed once its last state change is this old
// (seconds), so the state change itself has been seen by everything of the iteration.
#define KQCS_LOCAL_DONE_DELAY 15
// The floor of the purge threshold's poll interval (seconds).
#define KQCS_MIN_POLL 15
// Jobs of a resource manager are given this many poll intervals before they are purged.
#define KQCS_REMOTE_MULTIPLIER 4
// A cancel still not carried out after this many seconds alarms the administrators.
#define KQCS_CANCEL_ALARM_AGE 600
// The job extension step and limit when the manager sets none (seconds).
#define KQCS_DEFAULT_EXTEND 3600
// Bit of kjob_t::NotifySentBM: the cancel-failure mail was sent.
#define KQCS_NOTIFY_CANCEL_FAILED 1

// What the walk decided about one job's exit.
enum __KQCSExitEnum { kqcsKeep = 0, kqcsComplete, kqcsRemove };

static const char *__KQCSRMName(const krm_t *R) { return (R != nullptr) ? R->Name : ""; }

static kbool_t __KQCSIsActive(KJobStateEnum S)
{
  return (S == kjsIdle || S == kjsStarting || S == kjsRunning) ? TRUE : FALSE;
}

static const char *__KQCSStateName(KJobStateEnum S)
{
  return (S >= kjsNONE && S < kjsLAST && KJobState[S] != nullptr) ? KJobState[S] : "NONE";
}

// Whether J has gone unreported long enough to be purged; *Delta gets the seconds, measured
// up to its manager's last workload report (now for a job without a manager or report).
static kbool_t __KQCSIsStale(const kjob_t *J, long *Delta)
{
  const krm_t *R = J->DestinationRM;
  const long Now = static_cast<long>(KSched.Time);
  if (R != nullptr && R->WorkloadUpdateTime != 0)
    *Delta = static_cast<long>(R->WorkloadUpdateTime) - J->ATime;
  else
    *Delta = Now - J->ATime;
  if (KSched.JobPurgeTime == -1)
    return (*Delta > 0) ? TRUE : FALSE;
  const long Multiplier = (R != nullptr) ? KQCS_REMOTE_MULTIPLIER : 1;
  const long Threshold =
      std::max(KSched.JobPurgeTime,
               std::max(KSched.MaxRMPollInterval, static_cast<long>(KQCS_MIN_POLL)) * Multiplier);
  return (*Delta > Threshold) ? TRUE : FALSE;
}

// The purge decision and its guard by the resource manager. Sets *Exit to kqcsComplete for a
// finished local-queue job that is due (no purge then).
static kbool_t __KQCSShouldPurge(kjob_t *J, long *Delta, __KQCSExitEnum *Exit)
{
  krm_t *R = J->DestinationRM;
  *Delta = 0;
  kbool_t Purge = FALSE;
  if (bmisset(&J->IFlags, kjifPurge)) {
    KLOG(7, fSCHED, klTRACE3, "purge flag set for job '%s'\n", J->Name);
    __KQCSIsStale(J, Delta); // only for the report: the flag decides
    Purge = TRUE;
  } else if (R != nullptr && R->WorkloadUpdateIteration != KSched.Iteration) {
    return FALSE;
  } else if (R == nullptr && J->SubmitRM != nullptr &&
             bmisset(&J->SubmitRM->IFlags, krmifLocalQueue)) {
    const KJobStateEnum S = J->State;
    if ((S == kjsRemoved || S == kjsCompleted || S == kjsVacated) &&
        J->StateMTime + KQCS_LOCAL_DONE_DELAY < static_cast<long>(KSched.Time))
      *Exit = kqcsComplete;
    return FALSE;
  } else {
    Purge = __KQCSIsStale(J, Delta);
  }
  if (Purge == FALSE || R == nullptr)
    return Purge;

  if (R->State != krmsActive) {
    KLOGEVENT(KWM_JOB_PURGE_RM_INACTIVE, J->Name, R->Name);
    return FALSE;
  }
  KLOG(3, fSCHED, klTRACE1,
       "job '%s' iteration %d, WIteration %d, WorkloadTime %ld, UMWIter %d, ATime %ld, PT %ld, "
       "PI %ld\n",
       J->Name, KSched.Iteration, R->WorkloadUpdateIteration,
       static_cast<long>(R->WorkloadUpdateTime), R->WorkloadUpdateIteration, J->ATime,
       KSched.JobPurgeTime, KSched.MaxRMPollInterval);
  if (KSched.JobPurgeTime == 0 && bmisset(&R->Flags, krmfSlavePeer) && R->NC == 0 &&
      R->TC == 0) {
    KLOGEVENT(KWM_JOB_PURGE_RM_NO_RESOURCES, J->Name, R->Name);
    return FALSE;
  }
  return TRUE;
}

// Purges J: an active job goes to completion processing, any other to removal.
static __KQCSExitEnum __KQCSPurge(kjob_t *J, long Delta)
{
  const long Shown = std::max(KSched.JobPurgeTime,
                              std::max(KSched.MaxRMPollInterval, static_cast<long>(KQCS_MIN_POLL)));
  KLOGEVENT(KWM_JOB_NOT_DETECTED, J->Name, __KQCSStateName(J->State),
            std::to_string(Delta).c_str(), std::to_string(Shown).c_str());
  KLOG(1, fSCHED, klALERT, "purging job '%s'\n", J->Name);

  if ((J->State == kjsStarting || J->State == kjsRunning) && J->CompletionTime == 0)
    J->CompletionTime = static_cast<unsigned long>(KSched.Time);

  // A job its cancel marked removed (KRMJobCancelledInQueue) is completed, not dropped.
  const bool CancelledInQueue = J->State == kjsRemoved && bmisset(&J->IFlags, kjifWasCanceled);
  if (__KQCSIsActive(J->State) == FALSE && !CancelledInQueue) {
    __KQCSCalls.WriteEvent(J, kxoJob, krelJobCancel, "job purged", nullptr, nullptr);
    KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, "Job purged", KLogExtra(J));
    return kqcsRemove;
  }
  const std::string Text =
      KUStringF("job not reported by RM %s for %ld seconds - job purged",
                __KQCSRMName(J->DestinationRM), Delta);
  KMBAdd(&J->MessageBuffer, Text.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
  if (J->State == kjsIdle)
    bmset(&J->IFlags, kjifWasCanceled);
  return kqcsComplete;
}

// Why a "NOQUEUE" job cannot run now, as its cancel message.
static std::string __KQCSNoQueueReason(kjob_t *J)
{
  if (J->EState == kjsDeferred) {
    const int H = J->HoldReason;
    return KUStringF("SCHED_INFO:  job cannot run.  Reason: %s\n",
                     (H >= khrNONE && H < khrLAST) ? KHoldReason[H] : KHoldReason[khrNONE]);
  }
  kjob_t *SrcQ[2] = {J, nullptr};
  kjob_t *TmpQ[2] = {nullptr, nullptr};
  KOQueueInitialize(TmpQ);
  int ReasonList[karLAST] = {};
  if (__KQCSCalls.SelectJobs(SrcQ, TmpQ, kptHard, KSched.M[kxoJob], KSched.JobMaxTaskCount,
                             2140000000UL, -1, ReasonList, FALSE, FALSE, FALSE, TRUE,
                             FALSE) == TRUE &&
      TmpQ[0] == J)
    return "SCHED_INFO:  insufficient resources to run job\n";
  for (int I = 0; I < karLAST; I++) {
    if (ReasonList[I] != 0)
      return KUStringF("SCHED_INFO:  job cannot run.  Reason: %s\n", KAllocRejType[I]);
  }
  return "SCHED_INFO:  job cannot run.  Reason: policy violation\n";
}

// The checks of a waiting job. Returns J, or null when the cancel took the job out of the
// table (nothing else may touch it then).
static kjob_t *__KQCSWaiting(kjob_t *J)
{
  if (bmisset(&J->Flags, kjfNoQueue)) {
    // A cancel may write other jobs too.
    KJobTransitionWindowBreak();
    KLOGEVENT(KWM_CANCEL_NOQUEUE_JOB, J->Name);
    const std::string Msg = __KQCSNoQueueReason(J);
    const std::string Name = J->Name;
    // A failed cancel is not retried here: the job stays waiting and comes back next time.
    __KQCSCalls.Cancel(J, Msg.c_str(), FALSE, nullptr, nullptr);
    // The cancel may have ended the job's record; carry on only with the one still filed.
    kjob_t *Again = nullptr;
    if (KJobFindHTLookup(Name.c_str(), &Again, FALSE) != SUCCESS || Again != J)
      return nullptr;
  }

  kqos_t *Q = J->Credential.Q;
  const long Now = static_cast<long>(KSched.Time);
  if (Q != nullptr && Q->QTTriggerThreshold > 0 &&
      Now - static_cast<long>(J->SystemQueueTime) > Q->QTTriggerThreshold) {
    // A trigger may act on any job.
    KJobTransitionWindowBreak();
    __KQCSCalls.ReportEvent(Q, Q->Name, kxoQOS, ktetFailure,
                            static_cast<unsigned long>(KSched.Time), TRUE);
  }
  // The accrual check sets the no-violation flag of a job within its policies and clears it
  // for any other.
  const bool NoViolation = bmisset(&J->IFlags, kjifNoViolation) == TRUE;
  __KQCSCalls.CheckPriorityAccrual(J);
  if ((bmisset(&J->IFlags, kjifNoViolation) == TRUE) != NoViolation)
    KJobTransitionTouched(J);
  return J;
}

// The stepwise walltime extension of a running job that asked for a minimum walltime.
static void __KQCSExtend(kjob_t *J)
{
  krm_t *R = J->DestinationRM;
  const long Now = static_cast<long>(KSched.Time);
  const bool NearEnd =
      static_cast<long>(J->StartTime) + J->WCLimit <= Now + KSched.MaxRMPollInterval;
  const bool MaximizeNow = bmisset(&R->IFlags, krmifMaximizeExtJob) &&
                           J->WCLimit == static_cast<long>(J->OrigMinWCLimit);
  if (!NearEnd && !MaximizeNow)
    return;
  KJobTransitionTouched(J);

  if (J->OrigWCLimit == 0)
    J->OrigWCLimit = static_cast<unsigned long>(J->SpecWCLimit[0]);
  const long MinStep =
      (R->MinJobExtendDuration != 0) ? R->MinJobExtendDuration : KQCS_DEFAULT_EXTEND;
  const long MaxStep =
      (R->MaxJobExtendDuration != 0) ? R->MaxJobExtendDuration : KQCS_DEFAULT_EXTEND;
  const long MinExtension = J->WCLimit + MinStep;
  const long MaxExtension = std::min(static_cast<long>(J->OrigWCLimit),
                                     static_cast<long>(J->OrigMinWCLimit) + MaxStep);
  // At its ceiling the job cannot grow: asking again would only fail (or change nothing)
  // in every iteration until it ends.
  if (J->WCLimit >= MaxExtension)
    return;

  const kbool_t ModifyRM = (R->MinJobExtendDuration != 0) ? TRUE : FALSE;
  const kbool_t DoIncr = bmisset(&R->IFlags, krmifDisableIncrExtJob) ? FALSE : TRUE;
  char EMsg[KMAX_LINE] = "";
  if (__KQCSCalls.AdjustWallTime(J, MinExtension, MaxExtension, ModifyRM, FALSE, TRUE, DoIncr,
                                 EMsg) != SUCCESS) {
    KLOG(3, fSCHED, klINFO, "cannot extend walltime of job '%s' to %ld - %s\n", J->Name,
         (DoIncr == TRUE) ? MinExtension : MaxExtension, EMsg);
    return;
  }
  J->MinWCLimit = static_cast<unsigned long>(J->WCLimit);
  if (!bmisset(&R->IFlags, krmifDisablePreemptExtJob)) {
    bmset(&J->Flags, kjfPreemptee);
    bmset(&J->SpecFlags, kjfPreemptee);
  }
}

// The alarm about a cancel the resource manager has not carried out, and the walltime that
// keeps such a job from running out while it still holds its nodes.
static void __KQCSCancelFailure(kjob_t *J)
{
  const long Now = static_cast<long>(KSched.Time);
  const long Age = Now - J->StateMTime;
  if (!bmisset(&J->IFlags, kjifWasCanceled) || bmisset(&J->Flags, kjfArrayMaster) ||
      Age <= KQCS_CANCEL_ALARM_AGE)
    return;
  KJobTransitionTouched(J);
  krm_t *R = J->DestinationRM;

  if (!bmisset(&J->NotifySentBM, KQCS_NOTIFY_CANCEL_FAILED)) {
    const knode_t *N = KNLReturnNodeAtIndex(&J->NodeList, 0);
    const std::string Subject =
        KUStringF("kuvo event - %s (%s:%s)", "cancelfailed", "job", J->Name);
    const std::string Body = KUStringF(
        "job cancel request was sent to RM %s %ld seconds ago.  job has not yet been removed "
        "from the queue.  This may block other jobs from running.  Check resource manager or "
        "job's master node %s\n",
        __KQCSRMName(R), Age, (N != nullptr) ? N->Name : "");
    __KQCSCalls.SendMail(KSysGetAdminMailList(1), nullptr, Subject.c_str(), nullptr,
                         Body.c_str());
    bmset(&J->NotifySentBM, KQCS_NOTIFY_CANCEL_FAILED);
  }

  // The walltime is kept E seconds ahead of the time the job has run, not raised by E in
  // every iteration: a cancel that stays stuck for hours must not pile up walltime.
  if (R == nullptr || R->CancelFailureExtendTime == 0 || J->StartTime == 0)
    return;
  const long Target =
      std::max(J->WCLimit, Now - static_cast<long>(J->StartTime) + R->CancelFailureExtendTime);
  if (Target <= J->WCLimit)
    return;
  char EMsg[KMAX_LINE] = "";
  if (__KQCSCalls.AdjustWallTime(J, Target, Target, FALSE, FALSE, TRUE, TRUE, EMsg) != SUCCESS)
    KLOG(3, fSCHED, klINFO, "cannot extend walltime of cancelled job '%s' to %ld - %s\n",
         J->Name, Target, EMsg);
}

// Everything the walk does to one job; the job's exit, when it has one, is in the result.
static __KQCSExitEnum __KQCSCheckJob(kjob_t *J)
{
  // Each write to J below touches it first: the check walk after this folds J again
  // instead of taking the print the iteration's end kept (KJobTransitionTouched).
  if (bmisset(&J->IFlags, kjifPreemptFailed))
    KJobTransitionTouched(J);
  bmunset(&J->IFlags, kjifPreemptFailed);
  bmclear(&J->EligiblePAL);
  KLOG(7, fSCHED, klTRACE3, "checking purge criteria for job '%s'\n", J->Name);

  __KQCSExitEnum Exit = kqcsKeep;
  long Delta = 0;
  if (__KQCSShouldPurge(J, &Delta, &Exit) == TRUE) {
    KJobTransitionTouched(J);
    return __KQCSPurge(J, Delta);
  }
  if (Exit != kqcsKeep)
    return Exit;

  if (J->State == kjsIdle || J->State == kjsHold || J->State == kjsDeferred) {
    J = __KQCSWaiting(J);
    if (J == nullptr)
      return kqcsKeep;
  } else if (bmisset(&J->IFlags, kjifNoViolation)) {
    // Only a waiting job is marked within its policies (the poll keeps a waiting job's mark
    // for the accrual check above): one the pass started loses it here.
    KJobTransitionTouched(J);
    bmunset(&J->IFlags, kjifNoViolation);
  }
  if ((J->State == kjsStarting || J->State == kjsRunning) && J->OrigMinWCLimit != 0 &&
      J->DestinationRM != nullptr)
    __KQCSExtend(J);
  __KQCSCancelFailure(J);
  return kqcsKeep;
}

// Hands each job named in Names (in order) to Fn, when it is still filed. Names, not
// pointers: ending one job may end others of the list with it.
static void __KQCSProcess(const std::vector<std::string> &Names, int (*Fn)(kjob_t **))
{
  for (const std::string &Name : Names) {
    kjob_t *J = nullptr;
    if (KJobFindHTLookup(Name.c_str(), &J, FALSE) != SUCCESS || J == nullptr)
      continue;
    Fn(&J);
  }
}

int KQueueCheckStatus()
{
  std::vector<std::string> JobsCompletedList;
  std::vector<std::string> JobsRemovedList;

  // A cancel made on the way may end other jobs too: the table moves the walk off any entry
  // it erases, so the walk goes on with the jobs still filed.
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS) {
    if (J == nullptr)
      continue;
    // The name is kept before the check (which may end the record), in place: nearly every
    // job stays, and a string made for each would be made for nothing.
    char Name[sizeof(J->Name)];
    memcpy(Name, J->Name, sizeof(Name));
    Name[sizeof(Name) - 1] = '\0';
    switch (__KQCSCheckJob(J)) {
    case kqcsComplete: JobsCompletedList.emplace_back(Name); break;
    case kqcsRemove: JobsRemovedList.emplace_back(Name); break;
    case kqcsKeep: break;
    }
  }

  // Ending and removing jobs may write others (their arrays, dependencies, reservations).
  if (!JobsCompletedList.empty() || !JobsRemovedList.empty())
    KJobTransitionWindowBreak();
  __KQCSProcess(JobsCompletedList, __KQCSCalls.ProcessCompleted);
  __KQCSProcess(JobsRemovedList, __KQCSCalls.Remove);
  __KQCSCalls.UpdateCJobs(FALSE);
  if (bmisset(&KSched.Flags, kschedfTrimTransactions))
    __KQCSCalls.TransCheckStatus();

  // Nothing in this check finds jobs whose dependencies can no longer be met, nor preemptors
  // to mark as retrying: both policies are only noted.
  KLOG(9, fSCHED, klTRACE3, "queue check done: dependency failure policy %d, guaranteed "
       "preemption %d\n", static_cast<int>(KSched.DependFailPolicy),
       static_cast<int>(KSched.GuaranteedPreemption));
  return TRUE;
}

void KQueueCheckStatusSetCalls(const kqueuecheckcalls_t *C)
{
  if (C == nullptr) {
    __KQCSCalls = __KQCSDefaults;
    return;
  }
  const kqueuecheckcalls_t &D = __KQCSDefaults;
  __KQCSCalls.ProcessCompleted =
      (C->ProcessCompleted != nullptr) ? C->ProcessCompleted : D.ProcessCompleted;
  __KQCSCalls.Remove = (C->Remove != nullptr) ? C->Remove : D.Remove;
  __KQCSCalls.Cancel = (C->Cancel != nullptr) ? C->Cancel : D.Cancel;
  __KQCSCalls.SelectJobs = (C->SelectJobs != nullptr) ? C->SelectJobs : D.SelectJobs;
  __KQCSCalls.AdjustWallTime =
      (C->AdjustWallTime != nullptr) ? C->AdjustWallTime : D.AdjustWallTime;
  __KQCSCalls.CheckPriorityAccrual =
      (C->CheckPriorityAccrual != nullptr) ? C->CheckPriorityAccrual : D.CheckPriorityAccrual;
  __KQCSCalls.SendMail = (C->SendMail != nullptr) ? C->SendMail : D.SendMail;
  __KQCSCalls.ReportEvent = (C->ReportEvent != nullptr) ? C->ReportEvent : D.ReportEvent;
  __KQCSCalls.WriteEvent = (C->WriteEvent != nullptr) ? C->WriteEvent : D.WriteEvent;
  __KQCSCalls.UpdateCJobs = (C->UpdateCJobs != nullptr) ? C->UpdateCJobs : D.UpdateCJobs;
  __KQCSCalls.TransCheckStatus =
      (C->TransCheckStatus != nullptr) ? C->TransCheckStatus : D.TransCheckStatus;
}
