// Cancelling and failing jobs, and the deadline policy (include/KJobCancel.h).
#include "KJobCancel.h"

#include "KJobEnv.h"
#include "KJobProcess.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KRMDir.h"
#include "KSysJob.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define __KJC_DESTROY_SUBMITTED "a destroy job has already been submitted"
#define __KJC_VMDESTROY_SUBMITTED "a vmdestroy job has already been submitted"


static int __KJCRefuse(char *EMsg, const char *Text)
{
  KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// The cleanup notice: a cancel by the owner reads differently from a plain cleanup.
static void __KJCCleanupStarted(const kjob_t *J)
{
  if (bmisset(&J->IFlags, kjifUserCanceled) == TRUE)
    KLOGPUBLISH(KWM_JOB_CANCEL_CLEANUP_STARTED, J->Name, KLogExtra(J));
  else
    KLOGPUBLISH(KWM_JOB_CLEANUP_STARTED, J->Name, KLogExtra(J));
}

// A VM-tracking job ends through its machine: the destroy job's own cancel completes the
// machine, anything else asks for one destroy job.
static int __KJCVMTracking(const char *Auth, kjob_t *J, const char *Msg, kbool_t DoRemoteOnly,
                           char *EMsg, KStatusCodeEnum *SC)
{
  kvm_t *V = nullptr;
  const kbool_t ByDestroy = bmisset(&J->IFlags, kjifDestroyByDestroyTemplate);
  if (KVMDirFind(J->System->VM.c_str(), &V) == SUCCESS && V != nullptr) {
    if (ByDestroy == TRUE) {
      if (KVMDirComplete(V) == 0)
        return FAILURE;
      return KRMDirJobCancel(J, Msg, DoRemoteOnly, EMsg, SC);
    }
    if (bmisset(&J->IFlags, kjifVMDestroyCreated) == TRUE ||
        bmisset(&V->Flags, kvmfDestroySubmitted) == TRUE)
      return __KJCRefuse(EMsg, __KJC_VMDESTROY_SUBMITTED);
    if (bmisset(&J->Flags, kjfDestroyTemplateSubmitted) == TRUE)
      return __KJCRefuse(EMsg, __KJC_DESTROY_SUBMITTED);
    __KJCCleanupStarted(J);
    return KTJobCreateByAction(J, ktjatDestroy, nullptr, nullptr, Auth);
  }

  // The machine is gone: only a started workflow still needs its destroy job.
  if (KJobWorkflowHasStarted(J) == TRUE && ByDestroy == FALSE) {
    if (bmisset(&J->Flags, kjfDestroyTemplateSubmitted) == TRUE)
      return __KJCRefuse(EMsg, __KJC_DESTROY_SUBMITTED);
    return KTJobCreateByAction(J, ktjatDestroy, nullptr, nullptr, Auth);
  }
  const int RC = KRMDirJobCancel(J, Msg, DoRemoteOnly, EMsg, SC);
  if (RC == SUCCESS) {
    KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, (Msg != nullptr) ? Msg : "", KLogExtra(J));
    bmset(&J->IFlags, kjifWasCanceled);
  }
  return RC;
}

int KJobCancelWithAuth(const char *Auth, kjob_t *J, const char *Msg, kbool_t DoRemoteOnly,
                       char *SEMsg, KStatusCodeEnum *SC)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  if (SC != nullptr)
    *SC = kscNoError;
  if (J == nullptr) {
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  char Local[KMAX_LINE];
  char *EMsg = (SEMsg != nullptr) ? SEMsg : Local;
  EMsg[0] = '\0';
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s,%s)\n", "KJobCancelWithAuth",
       (Auth != nullptr) ? Auth : "NULL", J->Name, (Msg != nullptr) ? Msg : "NULL");

  const kbool_t Force = bmisset(&J->IFlags, kjifRequestForceCancel);
  if (J->System != nullptr && Force == TRUE)
    return KRMDirJobCancel(J, Msg, DoRemoteOnly, EMsg, SC);

  if (J->Triggers != nullptr) {
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetCancel, KSched.Time, TRUE);
    KTrigDirCheckTriggers(J->Triggers, -1, nullptr);
  }

  if (J->System != nullptr && J->System->JobType == ksjtVMTracking)
    return __KJCVMTracking(Auth, J, Msg, DoRemoteOnly, EMsg, SC);

  if (bmisset(&J->Flags, kjfDestroyTemplateSubmitted) == TRUE) {
    // Only the destroy job itself, or a forced cancel, may end a job being destroyed.
    if (bmisset(&J->IFlags, kjifDestroyByDestroyTemplate) == FALSE && Force == FALSE)
      return __KJCRefuse(EMsg, __KJC_DESTROY_SUBMITTED);
  } else if (Force == FALSE && KJobWorkflowHasStarted(J) == TRUE) {
    if (KTJobCreateByAction(J, ktjatDestroy, nullptr, nullptr, Auth) == SUCCESS) {
      KLOGPUBLISH(KWM_JOB_CANCEL_CLEANUP_STARTED, J->Name, KLogExtra(J));
      return SUCCESS;
    }
    // No destroy template applies: the resource manager cancels it as any other job.
    KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, "", KLogExtra(J));
  }
  return KRMDirJobCancel(J, Msg, DoRemoteOnly, EMsg, SC);
}

int KJobCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *SEMsg,
               KStatusCodeEnum *SC)
{
  return KJobCancelWithAuth(nullptr, J, Msg, DoRemoteOnly, SEMsg, SC);
}

int KJobFail(kjob_t *J, int CCode)
{
  if (J == nullptr)
    return FAILURE;
  KJobSetState(J, kjsCompleted);
  J->CompletionCode = CCode;
  KJobCancel(J, nullptr, TRUE, nullptr, nullptr);
  KJobProcessCompleted(&J);
  return SUCCESS;
}

int KJobApplyDeadlineFailure(kjob_t *J)
{
  if (J == nullptr)
    return SUCCESS;
  switch (KSched.DeadlinePolicy) {
  case kdlpCancel:
    KJobCancel(J, "deadline cannot be satisfied", FALSE, nullptr, nullptr);
    J->CMaxDateIsActive = 0;
    break;
  case kdlpEscalate:
    break;
  case kdlpIgnore:
    J->CMaxDateIsActive = 0;
    break;
  case kdlpRetry:
    J->CMaxDateIsActive = 2;
    break;
  case kdlpHold:
  default:
    KJobSetHold(J, khBatch, 2140000000L, khrCredAccess, "cannot enable deadline");
    J->CMaxDateIsActive = 2;
    break;
  }
  KJobTransition(J, FALSE, FALSE);
  return SUCCESS;
}
