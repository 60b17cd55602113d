// A started job's presence on its nodes (node job maps, per-node job and processor usage,
// generic resources the job consumes) and the idle node list of one requirement. Main
// thread only.
#pragma once

#include "kuvo.h"

// How KJobAddToNL takes the job's generic resources off its nodes.
enum KJobNLGResEnum {
  kjnlgNone = 0,   // leave the nodes' generic resources alone
  kjnlgRemove = 1, // KCResRemove from ARes, clipped to the configured count unless VM-enabled
  kjnlgDirect = 2, // subtract from ARes directly (may go below 0), skipping manager-reported counts
};

// Enters J, when it is starting, running, staging or suspended, on every node of its
// requirements' node lists (each walk ends at the first entry without a node or with a task
// count of 0 or less): the node's job map learns (name, tasks) unless it holds the job
// already; a node with a job or processor hard limit recounts its job and processor usage
// from its job map; unless J is suspended the global node becomes active and, by
// AdjustGRes (KJobNLGResEnum), the job's per-task generic resources times the node's tasks
// are taken off the node. NL is shown in the trace only (may be null). FAILURE only for a
// null J; a job in any other state changes nothing.
int KJobAddToNL(kjob_t *J, const knl_t *NL, int AdjustGRes);

// Takes J off the job maps of the nodes of its requirements' node lists: where an entry
// went, the node's job usage drops by one and, unless the server is shutting down, its
// effective access policy is recomputed. Gives no generic resources back and leaves the
// global node's state alone. FAILURE only for a null J.
int KJobRemoveFromNL(kjob_t *J);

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
