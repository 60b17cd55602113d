// Backfill algorithms that place candidates one at a time: first fit, best fit and
// preemption backfill (src/kuvo/sched/cycle/KBFFirstFit.cpp, KBFBestFit.cpp). The backfill pass
// calls them once per window and ignores their results. Main thread only; none is reentrant
// (first fit and best fit keep function-static working lists).
#pragma once

#include "kuvo-limit.h"
#include "kuvo-jobenum.h"

struct knl_t;
struct kpar_t;

// Walks BFQueue (null-ended candidate list, never changed) once and starts, at once, every
// job that can be placed now on the window BFNodeList of partition P, testing each job's
// task-count alternatives and taking the one of most processors (the earlier one on a tie).
// Jobs need throttling limits at PolicyLevel (active set) to allow them and at most
// BFProcCount processors; backfill chunking may block small jobs after a large one was
// passed over. Started jobs are marked backfilled; a job whose failed start needed
// preemption gets a QOS reservation expiring two minutes later. Jobs evaluated but not
// started keep their own shape. Duration and BFNodeCount are only logged. SUCCESS always.
int KBFFirstFit(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
                unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P);

// Scans a copy of BFQueue again and again; each scan picks, among the jobs that can be
// placed now on BFNodeList, the one of highest backfill metric (P's BFMetric, else the
// global partition's: processors, processor-seconds or seconds; the earlier job on a tie)
// and starts it; a job needing more processors than remain of BFProcCount, one that is not
// idle, fails its limits or selection, or was started, is ruled out for the call. Ends when
// a scan finds no job. FAILURE only when the working list cannot be made.
int KBFBestFit(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
               unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P);

// Starts jobs of JobList in descending backfill priority (only positive priorities; the
// earlier job on a tie) while they fit the NodesAvailable and ProcsAvailable that remain,
// marking each as a preemptee. Every entry tried, or that no longer fits, is overwritten
// with the value 1 (N.B. the caller's list is changed). MaxDuration is only logged.
// FAILURE for a null or empty list, else SUCCESS.
int KBFPreempt(kjob_t **JobList, KPolicyTypeEnum PolicyLevel, knl_t &NodeList,
               unsigned long MaxDuration, int NodesAvailable, int ProcsAvailable, kpar_t *P);

// -- test seam

// The calls the algorithms make that tests replace; a null entry keeps the default.
struct kbfcalls_t {
  // The QOS reservation after a failed start that needed preemption (default KJobReserve).
  int (*Reserve)(kjob_t **JP, kpar_t *P, long EStartTime, KJRsvSubTypeEnum RsvType,
                 kbool_t NoRsvTransition);
};
// Points the calls at C's (null entries keep the default); null C restores every default.
// Main thread, between scheduling passes; tests.
void KBFSetCalls(const kbfcalls_t *C);
