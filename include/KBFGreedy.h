// Greedy backfill: the combination of candidate jobs that makes the most of one backfill
// window, found by a bounded depth-first search and then started. Main thread only.
#pragma once

#include "kuvo-limit.h"

struct knl_t;
struct kpar_t;

// Searches combinations of the first 100 jobs of the null-terminated BFQueue that fit the
// window BFNodeList of partition P (BFProcCount processors, Duration seconds; 2140000000 =
// unbounded) at policy level PolicyLevel, scores each by the backfill metric of P (else of
// the global partition), and starts the best one. At most the global partition's
// BFMaxSchedules searches are made. BFNodeCount is only logged. While it searches, the nodes
// of the jobs placed show knsReserved; every node's State is put back before it returns.
// When a job of the best combination cannot be started, best fit runs on a window computed
// anew. Jobs started are flagged kjfBackfill. FAILURE only when a best value was found
// without a job to start it with (node states restored); SUCCESS otherwise.
// N.B. jobs placed during the search but not started keep the allocation the search gave
// them in their requirements' node lists.
int KBFGreedy(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
              unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P);

// -- test seam
// The start of a chosen job, and the window search and best fit of the fall-back.
struct kbfgreedycalls_t {
  int (*Start)(kjob_t *J, char *SEMsg, int *SSC, const char *Msg); // KJobStart
  int (*GetWindow)(const kjob_t *TJ, long SMinTime, int *ANC, int *ATC, knl_t &ANL,
                   long *ADuration, kbool_t SeekLong, char *Msg); // KBFGetWindow
  int (*BestFit)(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
                 unsigned long Duration, int BFNodeCount, int BFProcCount,
                 kpar_t *P); // KBFBestFit
};

// Points greedy backfill at C's calls (a null entry keeps the default); null C restores
// every default. Main thread, between scheduling passes; tests.
void KBFGreedySetCalls(const kbfgreedycalls_t *C);
