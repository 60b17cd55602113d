// Eligible-job selection of the scheduling pass: which idle jobs may be scheduled at a policy
// level in a partition. The walk also counts running jobs into the active usage, writes
// dependency and block records, releases the reservations of jobs that cannot run and defers
// jobs that can never fit the configured system. Main thread only; not re-entrant (one
// process-wide work list).
#pragma once

#include <string>

#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct kclass_t;
struct kpar_t;

// Fills EJList (EJListSize slots, null-terminated) with the eligible jobs at level PLevel in
// partition P, in candidate order, and *ECount (may be null) with their number. Candidates:
// with DoPrioritize every live job in priority order, else the jobs already in EJList (jobs
// freed meanwhile are skipped). UpdateStats, TrackIdle, RecordBlock and Diagnostic are handed
// to KQueueSelectJob; at the hard level a selected job with a positive rank gets a transition
// record. Msg (may be null, KMAX_LINE bytes) is emptied and holds the last refusal. FAILURE
// for a null EJList or P, a list of fewer than 1 slot, or when the work list cannot be made.
int KQueueSelectAllJobs(KPolicyTypeEnum PLevel, kpar_t *P, kjob_t **EJList, int EJListSize,
                        int *ECount, unsigned char DoPrioritize, unsigned char UpdateStats,
                        unsigned char TrackIdle, unsigned char RecordBlock,
                        unsigned char Diagnostic, char *Msg);

// SUCCESS when J is eligible at level PLevel in partition P. On a refusal Msg (may be null,
// KMAX_LINE bytes) names the reason (a blocking dependency leaves it untouched), RecordBlock
// writes the job's block record for P, and unless Diagnostic the job's reservation is
// released; jobs larger than the configured system get a defer hold. UpdateStats counts
// running jobs into the active usage, held-over statistics and the idle-job count; TrackIdle
// counts eligible jobs into the idle usage. A call with neither changes no statistics. The
// first eligible job whose QoS asks for it becomes KSched.NTRJob. FAILURE for a null J or P.
int KQueueSelectJob(kjob_t *J, KPolicyTypeEnum PLevel, kpar_t *P, unsigned char UpdateStats,
                    unsigned char TrackIdle, unsigned char Diagnostic, unsigned char RecordBlock,
                    char *Msg);

// The dependency and class-limit checks the selection calls, replaceable by tests.
struct kqueueselonecalls_t {
  int (*CheckDependency)(kjob_t *J, KDependEnum *Type, unsigned char Verbose,
                         unsigned char *RemoveJob, std::string *Value);
  int (*CheckClassJLimits)(kjob_t *J, kclass_t *C, unsigned char Verbose, int PIndex,
                           char *Msg, int MsgSize);
};

// Installs C (copied; null or null members: the real functions). Tests only.
void KQueueSelectSetCalls(const kqueueselonecalls_t *C);

// Whether the walk of KQueueSelectAllJobs may see for itself that a job's block record for
// the walk's partition already says "not blocked", and then leave the record untouched
// without asking KQueueRecordBlock, and may leave out the share-tree search of a job searched
// before while it would do nothing (On, the default); either way the records are the same.
// Tests compare both ways.
void KQueueSelectQuickRecord(bool On);
