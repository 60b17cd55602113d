// Putting a started job back into the queue (KJobRequeue), the test whether a reserved
// preemptor should requeue the jobs on its reserved nodes now (KJobShouldRequeue), and the
// time lock requeued adaptive jobs drop. Main thread only.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct kpar_t;

// Asks J's resource managers to requeue it, launching its epilogue first when its prologue
// ran and its epilogue has not. On SUCCESS the prologue/epilogue and cancel marks are
// cleared, the topology-aware allocator forgets J, adaptive time locks are dropped and a
// limited transition record is queued; J's state is left to the next workload report. On
// FAILURE J is untouched apart from a launched epilogue; EMsg (may be null, KMAX_LINE bytes,
// emptied first) and *SC (may be null) are as the resource-manager layer gave them. JPeer and
// Message are handed to the resource-manager layer.
int KJobRequeue(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg, int *SC);

// TRUE when J (a PREEMPTORX job with a reservation on nodes, under a REQUEUE preemption
// policy) should requeue every job now running on its reserved nodes rather than wait: all of
// them are preemptible and restartable and no more urgent than J in partition P (null: the
// global partition), and the processor-seconds they have run, weighed by
// REQUEUERECOVERYRATIO, do not exceed those J's reservation would waste waiting, nor does
// waiting for the shortest of them do better. With DoPreempt the jobs are then preempted
// (FALSE at the first failure; those before it stay preempted). Changes nothing otherwise.
kbool_t KJobShouldRequeue(kjob_t *J, kpar_t *P, kbool_t DoPreempt);

// Clears J's requirement time lock when it is adaptive: transparent virtual machines with a
// plain non-system job, a virtual-machine usage policy that creates or requires machines, or
// a provisioning QoS. Always SUCCESS.
int KJobCleanupAdaptive(kjob_t *J);

// Sort order of jobs by remaining time, shortest first (qsort comparator on kjob_t *).
int __KJobEndCompLToH(const void *A, const void *B);
