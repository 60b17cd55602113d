// Immediate starts the priority pass asks for: a forced start on the hosts a job names, and a
// run-now start in the first partition that can take the job in one of its shapes. Neither
// changes the job's state itself; a start leaves it as the job start does. Main thread only.
#pragma once

#include "kuvo-par.h"

class kmap_t;

// Starts J on its requested host list (ReqHList, nodes and task counts), which replaces the
// node list of its only requirement; node selection is bypassed. FAILURE without J, with an
// empty host list, or with no or more than one requirement (J untouched), or when the start
// fails (the requirement keeps the host list). A VM-tracking job started with an "EVMID"
// variable loses kjifHostList.
int KJobForceStart(kjob_t *J);

// Starts J in the first partition, in table order, that can take it now: J's alternative
// shapes 1 to 7 (walltime SpecWCLimit[s], task counts TaskRequestList[s]) are tried in turn
// and the last one that fits is applied and started. A co-allocation job looks at the global
// partition only, any other job at the others. Every partition evaluated counts in
// KStat.EvalJC. SUCCESS when J was started (J keeps the shape it started with); FAILURE when
// no partition started it, J back in the shape it had on entry.
int KJobRunNow(kjob_t *J);

// -- the placement and start calls of the immediate starts; tests replace them

struct kjobrunnowcalls_t {
  int (*SelectKNL)(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                   kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                   int *SC);
  int (*AllocKNL)(kjob_t *J, knl_t *SFMNL, kmap_t *NodeMap, knl_t *AMNL,
                  KNodeAllocPolicyEnum NAPolicy, unsigned long StartTime, int *SC, char *EMsg);
  int (*Start)(kjob_t *J, char *SEMsg, int *SSC, const char *Msg);
};

// Points the immediate starts at C's calls (a null entry keeps the default); null C restores
// every default (KJobSelectKNL, KJobAllocKNL, KJobStart). Main thread; tests.
void KJobRunNowSetCalls(const kjobrunnowcalls_t *C);
