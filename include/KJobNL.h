// The idle node list of one requirement: the feasible nodes that could take its tasks now.
// Main thread only.
#pragma once

#include "KNodePolicy.h"

struct knl_t;
struct kreq_t;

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

// What KJobINLNodeTC reads of one job and requirement for every node, worked out once
// (KJobINLCtxInit) by a caller that tests many nodes for them at one time.
struct kjobinlctx_t {
  const kjob_t *J = nullptr;
  const kreq_t *RQ = nullptr;
  bool AllowComputeOnly = false;
  bool NeedRsv = false;
  knodepolicyctx_t Policies; // the node policy test's facts (see KNodeCheckPoliciesInit)
};

// Fills C for RQ of J as things stand now (KSched.Time included).
void KJobINLCtxInit(const kjob_t *J, const kreq_t *RQ, kjobinlctx_t *C);

// KJobINLNodeTC(C.J, C.RQ, N) by the facts of C: the same count and trace lines. C must have
// been made at this KSched.Time with nothing it read changed since.
int KJobINLNodeTCCtx(const kjobinlctx_t &C, const knode_t *N);

// TRUE when the idle list leaves N out for every job by its first test, which reads only the
// node's state, expected state and configured and dedicated processors (not up, or every
// processor dedicated).
bool KJobINLNodeUnavailable(const knode_t *N);
