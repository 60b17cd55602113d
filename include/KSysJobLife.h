// The life of a system job after it was submitted: its start, the poll that decides whether
// its action has finished, and its completion and failure processing. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

struct ktrig_t;

// Runs one internal action text for the temporary trigger T (owner: the job); the message
// goes to Msg (KMAX_LINE bytes, may be null). The trigger library provides it; tests record.
typedef int (*ksysjobactionfn_t)(ktrig_t *T, const char *Action, kbool_t *IsComplete,
                                 char *Msg);
// Sets the internal-action runner (null: none; starting an action job then fails saying so).
// Start-up (KRegisterAll) and tests.
void KSysJobSetInternalAction(ksysjobactionfn_t Fn);

// Launches the action of system job J. Response (KMAX_LINE bytes, may be null) gets the
// action's message; SEMsg (KMAX_LINE bytes, may be null) the failure text. SUCCESS when the
// action was launched or nothing had to be launched.
int KSysJobStart(kjob_t *J, char *Response, char *SEMsg);
// One poll of system job J: *State becomes the job's state as its completion policy decides
// (the job's own state, kjsCompleted, kjsRemoved, or kjsRunning for a second stage), running
// the completion or failure processing. FAILURE for null arguments, a job without record, or
// where the policy's rule cannot be applied.
int KSysJobUpdate(kjob_t *J, KJobStateEnum *State);
// Completion processing: the completion code, action lists, migration results; the job
// becomes completed. FAILURE for a null job or record.
int KSysJobProcessCompleted(kjob_t *J);
// Failure processing: failed nodes reserved, dependents released, the completion code -1
// unless set, failure triggers fired; ends with the completion processing.
int KSysJobProcessFailure(kjob_t *J);
// Posts the diagnostics of J's failed trigger T on J, its containers and its group's job.
int KSysJobPassDebugTrigInfo(kjob_t *J, const ktrig_t *T);
