// Ending a job: the one entry point for cancelling a job (which decides between a cancel at
// the resource manager, a destroy job made from the job's templates, and a refusal), failing
// a job with a completion code, and the scheduler's policy for a job whose deadline cannot be
// met. Main thread only; cancels asked for on pool threads arrive through the job-action
// queue.
#pragma once

#include "kuvo-base.h"

struct kjob_t;

// Cancels J for requestor Auth (may be null; only used as the owner of a destroy job) with
// the free-text reason Msg (may be null). DoRemoteOnly cancels at the resource manager only,
// leaving the local record's state to the caller. A forced cancel of a system job goes
// straight to the resource manager; otherwise the job's cancel triggers fire first, a job
// whose workflow has started gets a destroy job from its templates instead, and a second
// destroy request is refused with "a destroy job has already been submitted" (or "a vmdestroy
// job has already been submitted" for a VM-tracking job). SEMsg (may be null, 1024 bytes) is
// emptied and says why on FAILURE; *SC (may be null) is kscNoError, kscBadParam for a null J,
// or the resource manager's status. No authorisation is done here.
int KJobCancelWithAuth(const char *Auth, kjob_t *J, const char *Msg, kbool_t DoRemoteOnly,
                       char *SEMsg, KStatusCodeEnum *SC);

// KJobCancelWithAuth without a requestor: the form used inside the server.
int KJobCancel(kjob_t *J, const char *Msg, kbool_t DoRemoteOnly, char *SEMsg,
               KStatusCodeEnum *SC);

// Fails J: state Completed, CompletionCode CCode, cancelled at the resource manager only,
// then completed-job processing. N.B. that processing may move or release J. SUCCESS;
// FAILURE for a null J.
int KJobFail(kjob_t *J, int CCode);

// Applies DEADLINEPOLICY (KSched.DeadlinePolicy) to J, whose deadline cannot be met: CANCEL
// cancels it ("deadline cannot be satisfied") and drops the deadline; IGNORE drops the
// deadline; RETRY leaves it pending (CMaxDateIsActive 2); HOLD and no policy place a batch
// hold (khrCredAccess, "cannot enable deadline") and leave it pending; ESCALATE changes
// nothing. Every case then emits the job's transition record. SUCCESS (also for a null J,
// which is left alone).
int KJobApplyDeadlineFailure(kjob_t *J);
