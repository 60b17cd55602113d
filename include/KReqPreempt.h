// The preemptible node list: which feasible nodes could serve a requirement of a job if
// running jobs were preempted, and which jobs. Main thread.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct knl_t;
struct kpar_t;
struct kreq_t;

// Preemptees of one node are at most this many; also the bound of the preemptor's
// temporarily extended reservation access list.
#define KMAX_NODE_PREEMPTEES 25600

// Fills PNL (cleared first) with the nodes of FNL that preemption would open to requirement
// RQ of PreemptorJ and the tasks each would give; PJL (optional, room for PJLSize entries
// with the null end; emptied first) with the jobs to preempt; *NodeCount and *TaskCount
// (optional) with the totals. ExcludedPreempteeList (optional, null-ended) names jobs never
// to preempt. IsConditional selects owner preemption (jobs in an active owner-preemptible
// reservation of the preemptor's credentials); otherwise the preemption policy is asked job
// by job at Priority, or every job counts with ForceCancel. FNL may be reordered. The
// preemptor's RsvAList and flags and KSched.IsPreemptTest change only during a node's
// measurement and are restored. FAILURE for a null PreemptorJ, RQ, FNL, PNL or P, and in
// ordinary mode when PJL was asked for and stays empty (logged as a catalogued event).
int KNodeGetPreemptList(kjob_t *PreemptorJ, const kreq_t *RQ, knl_t *FNL, knl_t *PNL,
                        kjob_t *const *ExcludedPreempteeList, kjob_t **PJL, int PJLSize,
                        long Priority, const kpar_t *P, kbool_t IsConditional,
                        kbool_t ForceCancel, int *NodeCount, int *TaskCount);
