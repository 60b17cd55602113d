// Job usage accounting: what each event of a job's life (submission, start, every pass it
// waits idle, completion, rejection, a backfill that passes it) adds to the statistics
// records of the job matrix, the partitions, the job's credentials, its templates and its
// nodes, and the per-pass backlog totals. Every event collects its records into a fixed list
// and adds the same amounts to each. Now is KSched.Time. Main thread only; the records are
// changed in place and nothing is allocated.
#pragma once

#include "kuvo-sched.h"

struct ktjobstat_t;
struct kust_t;

// The newest profile interval of S, or null when S has none.
kust_t *KStatCurrentInterval(const kust_t *S);

// Logs which of J's credentials are missing (user and group as warnings, the rest as traces).
void KStatLogMissingCreds(const kjob_t *J);

// Job-matrix indexes of a walltime X and a processor count Y: the first walltime step not
// below min(X, MaxTime) and the first processor step not below min(Y, MaxProc). With
// LimitToCount the walltime index is held to TimeStepCount. Both indexes stay inside the
// matrix (0 to KMAX_STAT_STEP - 1).
void KStatJobMatrixIndex(long X, long Y, bool LimitToCount, int *T, int *P);

// Fills TJS with up to Max template statistics blocks of J's template list (TStats): each
// entry's template, or the template of that name when the entry has none; templates not
// found or without a statistics block are skipped. Returns how many were stored.
int KStatJobTemplates(const kjob_t *J, ktjobstat_t **TJS, int Max);

// Counts a newly submitted job: SubmitJC and the whole proc-hours it asks for. SUCCESS (a
// null job changes nothing).
int KStatUpdateSubmitJobUsage(const kjob_t *J);

// Counts a started job: jobs, processors, expansion factor and queue time at start in the
// records, and queue time, expansion factor and start count on the nodes of its
// requirements. A walltime limit of 0 counts as 1. SUCCESS (a null job changes nothing).
int KStatUpdateStartJobUsage(const kjob_t *J);

// One idle sample of J per requirement: expansion factor, queue time and sample count, and
// MTime of its credentials. FAILURE, nothing changed, for a null job or one without
// processors. A walltime limit of 0 counts as 1.
int KStatUpdateIdleJobUsage(const kjob_t *J);

// Accounts a completed job: its last slice to its own totals, then the completion figures
// to the matrix, partitions, credentials and templates, and the system's successful
// proc-hours. Mode ksmProfile also adds the job's dedicated and utilised totals. ProfFlags
// (may be null) holds KProfModeEnum bits. A walltime limit of 0 counts as 1 in the
// expansion factor. FAILURE, nothing changed, for a null job, a job without requirements,
// or one that did not run (no start or completion time).
int KStatUpdateCompletedJobUsage(kjob_t *J, KSchedModeEnum Mode, const kbitmap_t *ProfFlags);

// Accounts a removed job: RejectJC in its records, failure counts on its first node.
// ProfFlags as above. FAILURE for a null job.
int KStatUpdateRejectedJobUsage(const kjob_t *J, const kbitmap_t *ProfFlags);

// J was started by backfill: every idle job before it in KFQ (every idle job when J is not
// there) was bypassed once more. FAILURE for a null job.
int KStatUpdateBFUsage(const kjob_t *J);

// The backlog of one pass: JobList (null-ended, may be null) holds the idle jobs selected;
// each is marked eligible, added to the idle figures of its eligible partitions and sampled
// (KStatUpdateIdleJobUsage); then the system, partition, credential and template backlog
// figures are updated. SUCCESS.
int KStatUpdateBacklog(kjob_t **JobList);

// The backlog of one record: TQueuedJC set to the idle jobs of L's idle policy, TQueuedPH
// raised by its idle proc-hours, IterationCount raised by one. A null S changes nothing.
// SUCCESS.
int KOUpdateBacklog(kust_t *S, const kcredl_t *L);
