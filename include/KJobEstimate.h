// Read-only figures of one job that the scheduling cycle, the accounting interface, limit
// checks and triggers use: run and backfill priority, walltime accuracy of its credentials,
// charge, estimated node counts and the QoS whose service targets it can still meet.
// None changes the job except where said. The processor equivalent is in KJobPE.h.
// Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kqos_t;

// Run priority of an active job in partition PIndex (which decides who is preempted first):
// a usage factor from the time used and still to run, weighted by the partition's usage
// weights (unset ones from the global partition), plus the job's start priority there and
// KSched.PreemptPrioMargin. Buffer (may be null) is only emptied. SUCCESS only for a job
// that is starting or running; otherwise FAILURE with *Priority and *UsageFactor 0 (each
// may be null).
int KJobGetRunPriority(const kjob_t *J, int PIndex, long *Priority, long *UsageFactor,
                       char *Buffer);

// Backfill priority of J by the global partition's backfill policy: DURATION favours short
// limits, HWDURATION short limits weighted by walltime accuracy, others give 1.0.
// FAILURE for a null argument.
int KJobGetBackfillPriority(const kjob_t *J, double *Priority);

// *Accuracy becomes the walltime accuracy recorded for the first of J's user, group and
// account that has completed jobs, else the global partition's, else 1.0. FAILURE for a
// null argument.
int KJobGetWCAccuracy(const kjob_t *J, double *Accuracy);

// J's charge: processor-seconds of each requirement (its walltime limit with CalculateMax,
// else the time it ran) times the lowest charge rate of the requirement's allocated nodes
// (1.0 without one). Under the accounting manager's "Successful" policy only completed jobs
// (or the maximum) are charged. A whole-node request counts the global partition's largest
// node (at least one processor) per task. The result goes to *Cost, or into J->Cost when
// Cost is null. FAILURE only for a null J.
int KJobGetCost(kjob_t *J, kbool_t CalculateMax, double *Cost);

// Estimated largest and smallest node counts of J: the allocation of an active job, the
// requested node count, else from the task count, requested host list, tasks per node and
// the global partition's largest node. FAILURE, both 0, for a null J or a job without
// requirements (each output may be null).
int KJobGetEstNC(const kjob_t *J, int *MaxNC, int *MinNC);

// The QoS, among J's current one and those it may use, whose expansion-factor or
// queue-time target J can still meet with the least room to spare. *QOS (QOS null: the
// job's QOSDelivered, cleared first) gets it. FAILURE when no QoS qualifies or J is null.
int KJobGetQOSDel(kjob_t *J, kqos_t **QOS);
