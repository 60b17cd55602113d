// A job's processor equivalent: the share of a partition's up resources its requirements
// dedicate, counted in processors. It lives with the scheduler's policy records, whose usage
// counts read it, so the placement and requirement libraries above reach it as well.
// Pure reader; main thread only (it may log).
#pragma once

struct kjob_t;
struct kpar_t;
struct kreq_t;

// *PE becomes the processor equivalent of J (RQ: that requirement only; null: all of them)
// in partition P: the partition's up processors times the sum, over the requirements, of the
// largest share of processors, memory, disk and swap a task takes, times the task count.
// A whole-node request (Procs below 0) takes max(P->MaxPPN, 1) processors. SUCCESS, *PE 0,
// when P has no up processors. FAILURE, *PE 0 (when PE is given), for a null J, P or PE.
int KJobGetPE(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, double *PE);
