// Priority scheduling of idle jobs: the walk of one pass over the eligible idle jobs, in
// start-priority order, that starts each job in the first partition where it fits now, gives
// the first ones that cannot start a priority reservation, holds later jobs back so they do
// not take the nodes those reservations need, and stages jobs to peer schedulers. Main thread
// only: the node lists the walk works in are process-wide, so calls do not nest.
#pragma once

#include "kuvo-jobenum.h"

class kmap_t;
struct kpar_t;

// Whether the starts still to be tried in this walk are held back, by
// KSched.JobSchedEvalPolicy: never under ALWAYS; under FULLRSV once a reservation bucket was
// found full (RsvBucketFull); under FIRSTRSV and [NONE] once a priority reservation was made
// (RsvCreated). Changes nothing.
kbool_t __KQueuePreventJobStart(kbool_t RsvBucketFull, kbool_t RsvCreated);

// Walks the null-terminated job list Q (priority order; never edited) once for partition SP,
// or for every partition each job may use when SP is null: each job is started, reserved,
// left for a later pass or staged to a peer scheduler. SUCCESS when the list was walked to its
// end or to a next-to-run stop; FAILURE for a null or empty list, or when the table of
// blocked advance reservations cannot grow (the rest of the list is left for later passes).
// Sets KStat.IJobsStarted to the jobs started when there were any.
int KQueueScheduleIJobs(kjob_t **Q, kpar_t *SP);

// In high-throughput mode: when the job after position *Index of Q may be started on the
// node selection made for the job at *Index (alike job, no host list, no preemptor, and the
// current job still fits its active soft limits in P), *JP gets it and *Index advances;
// SUCCESS. FAILURE otherwise, nothing changed.
int KQueueGetNextJobIfSimilar(kjob_t **JP, int *Index, kjob_t **Q, kpar_t *P);

// Stages the members of the job array J belongs to to the peer partition BestRemoteP (or to
// a partition with more room for the whole array) when Migrate is TRUE. FAILURE only when J
// has no job group or its array master cannot be found; SUCCESS whether or not a member moved.
int KQueueMigrateArrays(kjob_t *J, kpar_t *BestRemoteP, kbool_t Migrate);

// -- test seam

// The KMAX_REQ_PER_JOB working maps the walk hands to selections and allocations, kept
// between calls (null before the first call that got past the empty-list test).
kmap_t *__KQueueScheduleIJobsWorkMaps();

// The reservation and migration calls the walk makes; a null entry keeps the default
// (KJobPReserve, KJobReserve, KJobMigrate).
struct kqueueijobscalls_t {
  int (*PReserve)(kjob_t *J, kpar_t *P, kbool_t LockPartition, long EStartTime,
                  bool *RsvCountRej);
  int (*Reserve)(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RType,
                 kbool_t NoRsvTransition);
  int (*Migrate)(kjob_t **JP, krm_t *R, bool DoPurgeSource, char *JobID, char *EMsg,
                 KStatusCodeEnum *SC);
};
// Points the walk at C's calls (null entries keep the default); null C restores every
// default. Main thread, between passes; tests.
void KQueueScheduleIJobsSetCalls(const kqueueijobscalls_t *C);
