// A job's life state and its holds: the only writers of State/EState (KJobSetState, over the
// raw KJobStoreState/KJobStoreEState) and of typed holds (KJobSetHold, KJobSetHoldAttr), the
// reject policy in force and the start priority per partition. Main thread only, like the job
// record.
#pragma once

#include "kuvo-core.h"
#include "kuvo-job.h"
#include "kuvo-jobenum.h"

// Sets State and EState to NewState. Entering Starting or Running refreshes the processor
// count (KJobUpdateResourceCache) and RemainingTime: WCLimit without a start time; WCLimit -
// AWallTime (0 when used up) once wall time was reported; else WCLimit + SWallTime less the
// time since StartTime, never below 0. A real change from a set state stamps StateMTime
// with KSched.Time and, after the start-up pass (KSched.Iteration > 0), exports the job's
// transition record. SUCCESS; FAILURE for a null J.
int KJobSetState(kjob_t *J, KJobStateEnum NewState);

// KJobSetState without exporting the transition record. N.B. For a caller that calls
// KJobTransition itself once it has changed the rest of the job (a start), so the cache gets
// one copy of the job in its new state instead of two.
int KJobSetStateDeferTransition(kjob_t *J, KJobStateEnum NewState);

// Applies the hold set Set (may be null: empty) to J as the hold attribute does: khAll stands
// for the four hold types; under DisableBatchHolds no batch hold is stored (except in kUnset
// mode). kUnset clears the types in both sets and returns a held job (kjsHold) with no hold
// left to Idle; kAdd unites; every other mode replaces. A deferred expected state with no
// defer hold left goes back to State. Emptying a non-empty set logs the release. A job that
// a peer scheduler runs (destination manager of type KUVO, without kjifRMOwnsHold) has the
// new set sent there; when that fails KWM_CANNOT_ADJUST_JOB_HOLDS is logged and the result is
// FAILURE with the local change kept. SUCCESS; FAILURE for a null J.
int KJobSetHoldAttr(kjob_t *J, const kbitmap_t *Set, KObjectSetModeEnum Mode);

// Places hold Type on J for Reason with message Msg (may be null or empty: not attached).
// Duration (seconds) only reaches the log. khNONE releases every hold through the unset path
// (no cancellation, no hold events); khAll adds all four types. Defer holds set EState to
// kjsDeferred and count DeferCount; past KSched.DeferCount (> 0) a batch hold joins any
// request. A batch-held job takes no further hold; under DisableBatchHolds a batch request
// only attaches its message; with DeferTime <= 0 a defer request attaches "hold:" + Msg as the
// job's labelled hold message instead. An interactive job is marked kjifCancel instead of
// held unless DontCancelInteractiveHJobs. A job that asks for an existing reservation is not
// held for lack of resources; when the reservation is missing the hold becomes a batch hold.
// Always SUCCESS (also for an invalid J, which is left alone); the outcome is in J's Hold,
// EState, IFlags and messages.
int KJobSetHold(kjob_t *J, KHoldTypeEnum Type, long Duration, KHoldReasonEnum Reason,
                const char *Msg);

// J's reject policy, or the scheduler's when J has none; null for a null J. Borrowed: read
// only.
const kbitmap_t *KJobGetRejectPolicy(const kjob_t *J);

// Sets CurrentStartPriority and the priority of partition PIndex (0 .. KMAX_PAR); without
// per-partition scheduling the priority also goes to partitions 0 to KMAX_PAR - 1. Makes the
// per-partition array on first use; without memory only CurrentStartPriority changes.
// The first priority set, the array made and, with per-partition scheduling, a partition's
// priority moved mark J changed (the cached copy shows them); CurrentStartPriority alone
// rides with the moving numbers. Nothing for a null J; an index out of range sets only
// CurrentStartPriority.
void KJobSetStartPriority(kjob_t *J, int PIndex, long Priority);

// Records that dependency D blocks J (DependBlockReason), since now (DependBlockCTime takes
// KSched.Time), with a copy of message Msg (DependBlockMsg; null: none); kdNONE clears the
// three (no reason, time 0, no message). Marks J changed (KJobMarkChanged) when a value moves:
// the cached copy shows them. Nothing for a null J.
void KJobSetDependBlock(kjob_t *J, KDependEnum D, const char *Msg);

// J's start priority in partition PIndex: 0 when none was set or the index is out of range.
long KJobGetStartPriority(const kjob_t *J, int PIndex);

// The job-change clock: moved by KJobStampState, read by any thread (a manager's query thread
// takes it when a report's fetch begins). Starts at 0; never goes back.
unsigned long KJobStampNow();

// Marks a change of J's state the server made itself (its submission to a manager, a cancel,
// start, hold, release or requeue): J's StateStamp takes the next value of the clock, so a
// report asked for before it neither undoes the change nor ends a job it could not list yet.
// Nothing for a null J.
void KJobStampState(kjob_t *J);

// TRUE when a manager's report whose fetch began at clock value ReadAt is older than the
// server's last change of J's state, so its state for J must not undo that change (a report
// fetched later may). FALSE for a null J or a job the server never changed.
bool KJobReportIsStale(const kjob_t *J, unsigned long ReadAt);

// Stores NewState in J's State (KJobStoreEState: in its EState) and does nothing else: no
// time stamp, no change mark, no transition record, no resource refresh. Every write of a
// job's State or EState goes through these two, KJobSetState's included: they are the one place
// a kept view of job states hooks into (scripts/check-job-state-writes keeps it so). Inline, as
// libraries below the job library (configuration, scheduler record) write job states too.
// N.B. J must not be null; a change of state that others must see goes through KJobSetState.
inline void KJobStoreState(kjob_t *J, KJobStateEnum NewState)
{
  J->State = NewState;
}

inline void KJobStoreEState(kjob_t *J, KJobStateEnum NewState)
{
  J->EState = NewState;
}
