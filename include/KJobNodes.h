// A started job's presence on its nodes: node job maps, per-node job and processor usage,
// the generic resources the job consumes. Main thread only.
#pragma once

struct kjob_t;
struct knl_t;
struct knode_t;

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

// Called where KJobAddToNL enters job J (N, TC) into N's job map.
using kjobnlenterfn_t = void (*)(kjob_t *J, knode_t *N, int TC, void *Ctx);

// KJobAddToNL with the job map entry left to Enter: every other step, with its trace line,
// runs as KJobAddToNL runs it, entry by entry in the same order, right after Enter.
// N.B. the usage recount of a node with a job or processor hard limit reads the node's job
// map: Enter must have made that map what KJobAddToNL would have made it.
int KJobAddToNLEach(kjob_t *J, const knl_t *NL, int AdjustGRes, kjobnlenterfn_t Enter, void *Ctx);

// TRUE when KJobAddToNLEach(J, NL, AdjustGRes, ...) may do more than call Enter for each
// entry of J's node lists: it writes its trace line, J is one it passes over, one of its
// requirements takes generic resources with AdjustGRes, or one of the nodes (each entry's N,
// as the caller walks them) has a job or processor hard limit or is the global node. The
// caller asks for every node of every entry (KJobNLEntryNeedsMore) and for J once.
bool KJobNLJobNeedsMore(const kjob_t *J, int AdjustGRes);
bool KJobNLEntryNeedsMore(const knode_t *N);

// Takes J off the job maps of the nodes of its requirements' node lists: where an entry
// went, the node's job usage drops by one and, unless the server is shutting down, its
// effective access policy is recomputed (through KNodeSetEffNAPolicyFn, which the
// requirement library registers). Gives no generic resources back and leaves the
// global node's state alone. FAILURE only for a null J.
int KJobRemoveFromNL(kjob_t *J);
