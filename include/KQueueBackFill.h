// The backfill pass of the scheduling cycle: windows of nodes free now, taken partition by
// partition in order of growing duration, each filled from a job list by the backfill
// algorithm in force (KQueueBackFill.cpp). Main thread only; not re-entrant (the pass keeps
// its scratch job lists for the life of the process).
#pragma once

#include "kuvo-par.h"

// Backfills the null-terminated BFQueue (borrowed, not changed) at policy level PLevel with
// algorithm SBFPolicy (kbfNONE: the global partition's BFPolicy) in partition SP (null:
// every partition of slots 1 to 31 whose resource manager may start jobs now). Windows come
// from the window search with growing durations, or, when a job of BFQueue is a preemptor,
// an owner-preemption standing reservation exists or backfill chunking is configured, as
// one unbounded window of every node. AllowScaling makes this the virtual walltime pass:
// jobs compete with their requested walltime multiplied by the partition's (else the global)
// scaling factor, with first fit; a job that starts keeps the scaled walltime (OrigWCLimit
// and VWCLimit stay set), every other job gets its walltime back before the next window.
// SUCCESS when the pass ran or had nothing to do (start limit reached, no policy, no
// positive scaling factor); FAILURE for a null BFQueue, when a scratch list cannot be made
// or when the template job's credentials cannot be set. What the window search, the
// selection and the algorithms return is not passed on.
int KQueueBackFill(kjob_t **BFQueue, KBFPolicyEnum SBFPolicy, KPolicyTypeEnum PLevel,
                   unsigned char AllowScaling, const kpar_t *SP);

// Leaves out of JIList, in place and in order, the jobs that may not be backfilled (a
// reservation while no hard-policy reservation is active, cluster-locked jobs the resource
// manager must not start, an auto-start destination manager, a QoS or a user, group, account
// or class that forbids backfill) and cuts it once the global partition's BFDepth jobs (> 0)
// are kept; JPList (room for as many entries plus one) receives the same jobs. Both lists
// end after the jobs kept. SUCCESS; FAILURE, nothing changed, when either list is null.
int __KBFJListFromArray(kjob_t **JPList, kjob_t **JIList);

// The template job that stands for "any job" when the window search measures the nodes
// (a temporary job of credentials "[ALL]", freed with KJobFreeTemp). Null when it cannot be
// made or given its credentials (logged).
kjob_t *KQueueBackFillMakeTemplate();

// Frees the scratch job lists of the pass (tests, shutdown). Main thread, outside a pass.
void KQueueBackFillReset();

// -- the window search, selection and algorithms the pass calls; tests replace them

typedef int (*kbfalgofn_t)(kjob_t **, KPolicyTypeEnum, knl_t &, unsigned long, int, int,
                           kpar_t *);

struct kqueuebfcalls_t {
  int (*GetWindow)(const kjob_t *, long, int *, int *, knl_t &, long *, kbool_t,
                   char *);                                        // KBFGetWindow
  int (*SelectJobs)(kjob_t **, kjob_t **, KPolicyTypeEnum, int, int, unsigned long, int, int *,
                    unsigned char, unsigned char, unsigned char, unsigned char,
                    unsigned char);                                // KQueueSelectJobs
  kbfalgofn_t BestFit;                                             // KBFBestFit
  kbfalgofn_t FirstFit;                                            // KBFFirstFit
  kbfalgofn_t Greedy;                                              // KBFGreedy
  kbfalgofn_t Preempt;                                             // KBFPreempt
};

// Points the pass at C's calls (a null entry keeps the default); null C restores every
// default. Main thread, between passes.
void KQueueBackFillSetCalls(const kqueuebfcalls_t *C);
