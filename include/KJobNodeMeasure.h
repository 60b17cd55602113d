// What one job asks of one node or one reservation: node boards, the node access policy in
// force, how long a node's state pushes back a start, and whether the reservation of a
// running job that ignored idle-job reservations may be used. They read the scheduling model
// and change nothing. KJobGetNodeStateDelay also runs on the node-check pool threads (it keeps
// its state on the stack); the others run on the main thread.
#pragma once

#include "kuvo-sched.h"

struct kreq_t;
struct krsv_t;

// Node boards J needs on N: the sum over J's requirements of KReqGetNBCount. 0, logged as
// KWM_INVALID_ARG_VALUE, for a null J or N.
int KJobGetNBCount(const kjob_t *J, const knode_t *N);

// *PolicyP = the node access policy that governs requirement RQ of J (RQ null: the first
// requirement) in partition P (null: RQ's partition, else the global one) on node N (may be
// null). The base is N's configured policy, else P's, else the scheduler's default; a policy
// the requirement asks is combined with it (the stricter of the two where the base allows);
// without one, a job holding nodes takes the strictest effective policy of those nodes.
// FAILURE for a null PolicyP (nothing written) or a null J (*PolicyP the default).
int KJobGetNAPolicy(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knode_t *N,
                    KNodeAccessPolicyEnum *PolicyP);

// *DelayP = seconds by which N's state (drain, down, busy), untracked generic-resource use,
// a pending operating-system provisioning and overcommitted resources push back a start of
// TC tasks of requirement RQ of J (RQ may be null: the per-requirement tests are skipped).
// The delay settings are the global partition's. *DelayP is set to 0 first; FAILURE for a
// null J, N or DelayP.
int KJobGetNodeStateDelay(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int TC,
                          long *DelayP);

// True when the idle job J may use the resources of reservation R, held by a starting or
// running job that ignores idle-job reservations while J does not, once that job has run
// past its minimum preempt time. A null J, R or reservation job fails an assertion (logged)
// and answers false.
bool KJobCanAccessIgnIdleJobRsv(const kjob_t *J, const krsv_t *R);
