// The end of a job: a finished job (KJobProcessCompleted) or a removed or cancelled one
// (KJobProcessRemoved) settles its wall time, final state, accounting, triggers, statistics,
// events and mail, the jobs counting on it, its variables and its nodes, then moves into the
// completed-job table (include/KJobQueue.h). Also the record of a failed move to a resource
// manager. Main thread only; nothing is locked.
#pragma once

#include "kuvo-jobenum.h"

// Ends the finished job *JP. A job that failed (non-zero CompletionCode, not cancelled) and
// may still be retried under JOBFAILRETRYCOUNT is set starting and requeued instead and stays
// live; past its retries (with a retry count above 1) it is requeued and held "restart count
// violation". Otherwise the job ends in the completed-job table with EState equal to State.
// When that table refuses it for any reason but the record already being filed there, the
// job is removed and freed and *JP cleared. FAILURE only for a null JP or *JP.
int KJobProcessCompleted(kjob_t **JP);

// Ends the removed or cancelled job *JP as KJobProcessCompleted does, without retries, with
// the removal's accounting rule, failure triggers, the cancel notice and mail, and the
// release of a single-use reservation. FAILURE only for a null JP or *JP.
int KJobProcessRemoved(kjob_t **JP);

// The part of the two above that both share: marks the environment changed, settles the
// job's cost and failure rate, tells its array, counts it for on-count dependencies of the
// jobs named by its before-type dependencies, clears destroy marks of a machine it destroyed,
// takes over its containers' variables and queues a limited transition record. JState is
// kjsCompleted or kjsRemoved. FAILURE only for a null J.
int KJobProcessTerminated(kjob_t *J, KJobStateEnum JState);

// For a generic system job that destroyed the job it acts on: clears that job's
// destroy-submitted mark and its machine's destroy marks. FAILURE only when the machine the
// job names is not found (its marks cleared nonetheless); SUCCESS for any other job.
int __KJobProcessVMDestroy(const kjob_t *J);

// Copies the messages of data-staging system job J (whose generic trigger attaches errors) to
// the first member of its first container that is not itself a data-staging job. SUCCESS
// when copied; FAILURE for any other job, no messages or no such member.
int KJobCopyDataStagingMessagesToComputeJob(const kjob_t *J);

// Settles J's variables at its end: counters ("incr") go up by one, "ccode" takes the
// completion code and "HOSTLIST" the allocated node list while J is in an ended state;
// exported entries go to the job group's master. Names and values are kept whole; at most 64
// rewritten and 64 exported entries per call. The spool files of J and its master are
// rewritten. Always SUCCESS (also for a null J).
int KJobProcessTVariables(kjob_t *J);

// Records that J could not be moved to resource manager R: with SC kscNoError EMsg is filled
// with the likely reason from J's requested node; with any other SC but kscPartial the event
// is logged and attached to J's messages for a day; J is barred from R's partition when SC
// is kscBadParam, kscNoAuth, kscPartial, or kscRemoteFailure unless REMOTEFAILTRANSIENT.
// EMsg holds KMAX_LINE bytes. FAILURE when J, R or EMsg is null.
int KJobProcessMigrateFailure(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum SC);
