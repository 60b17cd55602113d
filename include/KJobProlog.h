// Prologue and epilogue triggers of a job, and its return to the idle queue. While a
// prologue or epilogue runs the job is reported as running and its sub-state says which.
// The resource-manager drivers poll epilogues each cycle; the job start and the PBS-family
// job update drive the prologue. Main thread only.
#pragma once

#include "kuvo-jobenum.h"

// With at least one epilogue trigger: resets the first, stamps its event time with now and
// runs one trigger-check pass over the list. SUCCESS always (also for a null J).
int KJobLaunchEpilog(kjob_t *J);

// With epilogue triggers: one trigger-check pass over them, which advances running ones.
// SUCCESS always.
int KJobCheckEpilog(kjob_t *J);

// Launches the epilogue once (kjifRanEpilog) or polls it. While it runs, J's State and
// *State (may be null) become kjsRunning, so that the job stays active; once the first
// epilogue trigger is neither active nor launched the sub-state drops to none and State is
// left to the caller. For jobs with an epilogue list. SUCCESS; FAILURE for a null J.
int KJobDoEpilog(kjob_t *J, KJobStateEnum *State);

// Drives the prologue of J, or without one starts J on its resource manager (State running,
// sub-state none). Nothing starts before the destination manager's preemption delay after
// J last preempted others; *State (may be null) is then, and while the prologue runs,
// kjsRunning. FAILURE only for a null J.
int KJobCheckProlog(kjob_t *J, KJobStateEnum *State);

// Returns J to idle: clears its allocated nodes, takes it out of the active queue, releases
// its reservation and sets it Idle, then clears kjifWasCanceled. DoClearHolds releases every
// hold; DoClearDRM forgets the destination manager, its job id and the per-requirement
// manager ids; DoRunEpilog launches the epilogue. FAILURE only for a null J.
int KJobToIdle(kjob_t *J, kbool_t DoClearHolds, kbool_t DoClearDRM, kbool_t DoRunEpilog);
