// The idle node list of one requirement: the feasible nodes that could take its tasks now.
// Main thread only.
#pragma once

#include "kuvo.h"

// Fills INL (overwritten; ended after the last entry) with the nodes of FNL (read only)
// that could take tasks of RQ now: idle or active in state and expected state and not fully
// dedicated, running RQ's operating system or able to get it, holding J's required
// reservation, and admitting J under their node policies. Each entry's count is the node's
// free processors (9999 without configured processors) lowered by the node policies, 1 for
// whole-node tasks, capped by the load-aware fit when resource overcommit is configured.
// *NodeCount and *TaskCount (may be null) get the totals. PIndex is shown in the trace
// only. FAILURE only for a null J (outputs untouched); no qualifying node is SUCCESS with an
// empty list and totals 0.
int KJobGetINL(const kjob_t *J, const kreq_t *RQ, const knl_t *FNL, knl_t *INL, int PIndex,
               int *NodeCount, int *TaskCount);

// The count KJobGetINL lists N with for RQ of J, -1 when it leaves N out (the same tests and
// trace lines, one node).
int KJobINLNodeTC(const kjob_t *J, const kreq_t *RQ, const knode_t *N);
