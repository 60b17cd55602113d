// Preemptee selection: which of the running jobs a preemptor may preempt are chosen to cover
// the tasks and nodes it still misses, cheapest first. Two algorithms: one that counts tasks
// (processor-based) and one that adds up each node's idle and freed resources
// (resource-based, for requests of memory, disk, swap or generic resources).
// Main thread only: the candidate tables are static and shared by all calls.
#pragma once

#include "kuvo-node.h"

struct kreq_t;

#define KMAX_PREEMPTEES 2048     // candidates one selection considers; outputs hold one more
#define KMAX_PREEMPT_PNODES 1024 // nodes of the partial-task table

// One evaluated candidate. The records live in a static table of each algorithm, reused by
// every call; their node lists stay valid until the next call of the same algorithm.
struct __kpreempt_prio_t {
  kjob_t *J = nullptr;        // borrowed from the job table; null ends the table
  double Cost = 0.0;          // preemption cost, the sort key
  kcres_t Res;                // resources it frees on the usable nodes; Procs = task credit
  int Nodes = 0;              // usable nodes on which it holds tasks
  knl_t NL;                   // those nodes with its task count on each
  bool JobWillBeUsed = false; // the resource-based algorithm placed it in the result
};

// The cost of preempting J to gain PreemptProcCount processors, from KSched.PreemptPrioWeight
// W: W 0 gives J's requested task count; otherwise E = max(0, TC - C) / U + 1 (U the processors
// up in the cluster, C = PreemptProcCount) and the cost is E / C (W -1) or W x run priority x
// E / C; 0 when U or C is 0. The remaining-time weight is the caller's.
double __KJobGetPreempteeCost(const kjob_t *J, int PreemptProcCount);

// Order of two candidate records: below 0, 0 or above 0 as A's cost sorts before, with or
// after B's. Costs compare by their whole-number part (floor), so 0.4 and 0.9 tie; ties go by
// job name. A strict weak order.
int __KJobPreemptPrioComp(const __kpreempt_prio_t *A, const __kpreempt_prio_t *B);

// Chooses preemptees among FeasibleJobList (null-ended, approved candidates) on the nodes of
// FNL to cover ReqTC tasks and ReqNC nodes of requirement RQ of PreemptorJ. The four outputs
// (room for KMAX_PREEMPTEES + 1 entries each) receive the chosen jobs (null-ended), the tasks
// and nodes credited to each (0-ended) and for each a pointer to its (node, tasks) list on the
// preemptible nodes (null-ended; the lists are valid until the next selection). TRUE when the
// chosen jobs cover the request; TRUE at once, outputs untouched, when ReqTC and ReqNC are 0.
// FALSE for missing arguments or a shortfall (logged); the job list may then hold a partial
// selection and the task list is empty.
kbool_t KJobSelectPreemptees(kjob_t *PreemptorJ, const kreq_t *RQ, int ReqTC, int ReqNC,
                             kjob_t *const *FeasibleJobList, const knl_t *FNL,
                             kjob_t **PreempteeJList, int *PreempteeTCList,
                             int *PreempteeNCList, knl_t **PreempteeTaskList);

// The processor-based algorithm (forced by SCHEDCFG FLAGS=forceprocbasedpreemption). Same
// arguments and result as KJobSelectPreemptees, without the early TRUE.
kbool_t KPreemptorSelectPreempteesOld(kjob_t *PreemptorJ, const kreq_t *RQ, int ReqTC,
                                      int ReqNC, kjob_t *const *FeasibleJobList,
                                      const knl_t *FNL, kjob_t **PreempteeJList,
                                      int *PreempteeTCList, int *PreempteeNCList,
                                      knl_t **PreempteeTaskList);

// The resource-based algorithm: a node counts only when at least max(TasksPerNode, 1) tasks
// of RQ fit into its idle resources plus what its candidates free. Same arguments and result.
kbool_t KPreemptorSelectPreemptees(kjob_t *PreemptorJ, const kreq_t *RQ, int ReqTC, int ReqNC,
                                   kjob_t *const *FeasibleJobList, const knl_t *FNL,
                                   kjob_t **PreempteeJList, int *PreempteeTCList,
                                   int *PreempteeNCList, knl_t **PreempteeTaskList);
