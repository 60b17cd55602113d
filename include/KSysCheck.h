// The per-iteration health check of the job table, run by the main loop after the scheduling
// pass and the queue and node status checks: limits on active jobs, jobs of a PBS manager
// hanging in their prolog, active jobs on a failed node (the node-failure policy), jobs held
// too long; then the object cache refresh, the analytics feed, container harvest and child
// reaping. Main thread only.
#pragma once

#include "kuvo-par.h"

// One pass of the check. A node-failure policy of FAIL ends the pass at the first job it
// fails (the rest waits for the next iteration). Always SUCCESS.
int KSysCheck();

// Hands the object cache a limited transition record of every live job and a full one of
// every completed job. Always SUCCESS.
int KSysRefreshCache();

// The node-failure policy that applies to J for its failed allocated node N, first set
// source first: the job's own, its class's, the partition of N's, the global partition's, the
// scheduler's. *MasterOnly (may be null) receives the source's on-master-task-only switch
// (only the class and the scheduler carry one). karfNONE when no source sets one.
KAllocResFailurePolicyEnum KSysCheckARFPolicy(const kjob_t *J, const knode_t *N,
                                              kbool_t *MasterOnly);

// -- the calls the check makes into other units; tests replace them

struct ksyscheckcalls_t {
  int (*RegEvent)(const char *Message, KSchedActionEnum AType, int Prio); // KSysRegEvent
  int (*AdminMail)(const char *Subject, const char *Msg); // mail to the level-1 administrators
  int (*JobMail)(const kjob_t *J, const char *Subject, const char *Msg); // kjob_t::SendMail
};

// Points the check at C's calls (a null entry keeps the default); null C restores them all.
void KSysCheckSetCalls(const ksyscheckcalls_t *C);
