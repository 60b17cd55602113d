// Job prologue, epilogue and return to idle (include/KJobProlog.h).
#include "KJobProlog.h"

#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KLog.h"
#include "KNL.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

// The first trigger of L; null for an empty or missing list.
static ktrig_t *__KJobPLFirst(const karray_t *L)
{
  if (L == nullptr || L->NumItems <= 0)
    return nullptr;
  return static_cast<ktrig_t *>(KUArrayListGetPtr(L, 0));
}

// One trigger-check pass over L (no time limit, no start index). The trigger check walks the
// list's trigger pointers.
static void __KJobPLPass(karray_t *L)
{
  if (L == nullptr || L->NumItems <= 0)
    return;
  KTrigDirCheckTriggers(L, -1, nullptr);
}

// Sets neither the substate nor kjifRanEpilog itself; KJobDoEpilog and KJobToIdle do that after
// the call. A job without an epilogue trigger counts as success.
int KJobLaunchEpilog(kjob_t *J)
{
  ktrig_t *T = (J != nullptr) ? __KJobPLFirst(J->EpilogTList) : nullptr;
  if (T == nullptr)
    return SUCCESS;
  KLOG(5, fSCHED, klTRACE2, "launching epilog for job %s\n", J->Name);
  KTrigDirReset(T);
  // Set after the reset, so that the reset cannot overwrite it, and before the pass that looks at
  // the trigger.
  T->ETime = static_cast<unsigned long>(KSched.Time);
  __KJobPLPass(J->EpilogTList);
  return SUCCESS;
}

// Unlike the launch, this does not reset the first trigger, so it can be called again and again
// while the epilogue runs.
int KJobCheckEpilog(kjob_t *J)
{
  if (J == nullptr || __KJobPLFirst(J->EpilogTList) == nullptr)
    return SUCCESS;
  KLOG(3, fSCHED, klTRACE1, "checking epilog status for job %s\n", J->Name);
  __KJobPLPass(J->EpilogTList);
  return SUCCESS;
}

// Meant to be called repeatedly: the first call launches the epilogue, later ones check on it.
// *State is written only while the substate is still epilogue; otherwise the caller's value
// stands.
int KJobDoEpilog(kjob_t *J, KJobStateEnum *State)
{
  if (J == nullptr)
    return FAILURE;
  if (bmisset(&J->IFlags, kjifRanEpilog) == FALSE && J->SubState != kjsstEpilog) {
    KJobLaunchEpilog(J);
    // Set even without an epilogue trigger. The next call then finds none running and clears it.
    J->SubState = kjsstEpilog;
    bmset(&J->IFlags, kjifRanEpilog);
  } else {
    KJobCheckEpilog(J);
    const ktrig_t *T = __KJobPLFirst(J->EpilogTList);
    // The first trigger alone decides whether the epilogue is still going.
    const bool Running = (T != nullptr && (T->State == ktsActive || T->State == ktsLaunched));
    J->SubState = Running ? kjsstEpilog : kjsstNONE;
  }
  if (J->SubState == kjsstEpilog) {
    // The job stays active until its epilogue ends.
    KJobStoreState(J, kjsRunning);
    if (State != nullptr)
      *State = kjsRunning;
  }
  return SUCCESS;
}

int KJobCheckProlog(kjob_t *J, KJobStateEnum *State)
{
  if (J == nullptr)
    return FAILURE;
  // Set before the trigger passes, because the tests after them read the substate to see whether
  // the prologue is still pending.
  J->SubState = kjsstProlog;

  const long Delay = (J->DestinationRM != nullptr) ? J->DestinationRM->PreemptDelay : 0;
  // With a PreemptTime of 1000 and a delay of 30 the job is held back through 1029 and goes on at
  // 1030.
  if (KSched.Time < static_cast<long>(J->PreemptTime) + Delay) {
    // Nothing starts before the manager's preemption delay has passed.
    if (State != nullptr)
      *State = kjsRunning;
    return SUCCESS;
  }

  if (J->PrologTList != nullptr && J->PrologTList->NumItems > 0) {
    bmset(&J->IFlags, kjifRanProlog);
    // A new run begins, so KJobDoEpilog must be able to launch the epilogue again.
    bmunset(&J->IFlags, kjifRanEpilog);
    __KJobPLPass(J->PrologTList);
    if (J->SubState == kjsstProlog)
      __KJobPLPass(J->PrologTList);
    if ((J->SubState == kjsstProlog || J->State == kjsRunning) && State != nullptr)
      *State = kjsRunning;
    // With a prologue, this function does not ask the manager to start the job; that request
    // belongs to the path without one.
    return SUCCESS;
  }

  char EMsg[KMAX_LINE] = "";
  int SC = 0;
  if (KRMDirJobStart(J, EMsg, &SC) == FAILURE)
    KLOG(3, fRM, klTRACE1, "cannot start job %s: %s\n", J->Name, EMsg);
  KJobStoreState(J, kjsRunning);
  J->SubState = kjsstNONE;
  return SUCCESS;
}

// The node list, queue entry, reservation and cancel mark are handled whatever the flags say.
// DoClearDRM covers both the job's manager and the manager links of its requirements.
int KJobToIdle(kjob_t *J, kbool_t DoClearHolds, kbool_t DoClearDRM, kbool_t DoRunEpilog)
{
  if (J == nullptr)
    return FAILURE;
  KNLClear(&J->NodeList);

  if (DoClearDRM == TRUE) {
    // The attribute writer refuses an empty manager name, so the manager is let go here.
    J->DestinationRM = nullptr;
    KJobSetAttr(J, kjaDRMJID, nullptr, kdfString, kSet);
  }

  KQueueRemoveAJob(J, 3);

  if (DoClearHolds == TRUE)
    KJobSetAttr(J, kjaHold, nullptr, kdfString, kSet);

  KRsvDirJobReleaseRsv(J, FALSE, FALSE);

  if (DoClearDRM == TRUE) {
    for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
      J->Req[R]->RMIndex = -1;
      KUFree(&J->Req[R]->ReqJID);
    }
  }

  KJobSetState(J, kjsIdle);

  if (DoRunEpilog == TRUE) {
    KJobLaunchEpilog(J);
    // Marks the epilogue as launched, so that a later KJobDoEpilog checks this one instead of
    // starting a second.
    bmset(&J->IFlags, kjifRanEpilog);
  }
  bmunset(&J->IFlags, kjifWasCanceled);
  return SUCCESS;
}
