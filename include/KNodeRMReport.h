// Resource-manager reports of a node: the managers linked to a node, the messages they attach
// to it, a node reported by several compute managers, the operations the managers allow, and
// the post-processing of a node after its first and every later report. Main thread only,
// inside the resource-manager query cycle.
#pragma once

#include "KNodeRMTable.h"

// The node's effective access policy (KNodeSetEffNAPolicy of the requirement library, which
// registers it here in KReqRegister); null leaves the policy as it is.
extern int (*KNodeSetEffNAPolicyFn)(knode_t *N);

// Links manager R to N: the first free slot of RMList (nothing when R is listed already);
// R becomes the primary manager when N has none. FAILURE for null N or R, or when 32
// managers are listed already (N unchanged).
int KNodeAddRM(knode_t *N, krm_t *R);

// Records Msg (null or "" clears) as manager RM's message on N: the new-message flag is 1 when
// the stored message changed (set, replaced or cleared), else 0. FAILURE for null N or RM, or
// an RM whose table index has no message slot.
int KNodeSetRMMessage(knode_t *N, const char *Msg, krm_t *RM);

// Acts on the message each real manager attached to N: "ERROR" marks that manager's view of N
// down (unless RMMSGIGNORE), and when new sets the node's messages and registers one system
// event; "event:NAME" (new only) and "ERROR" + "event:NAME" raise a known generic event on N.
// FAILURE for null N.
int KNodeProcessRMMsg(knode_t *N);

// Records that manager R also reports N (flag knifMultiComputeRM; OSName, when not empty,
// joins the node's OS list the first time) and links R. *ShouldUpdateAttr (may be null)
// becomes 0 while the primary manager is a healthy compute manager, else 1; R takes over as
// primary when the primary does not report N up and R does, and N is post-loaded again
// (knifIsNew). FAILURE for null N or R.
int KNodeUpdateMultiComputeStatus(knode_t *N, krm_t *R, const char *OSName, int *ShouldUpdateAttr);

// Sets (never clears) N's can-modify-power, can-modify-OS and VM-enabled flags from the
// operations its managers offer. FAILURE for null N or a node without managers.
int KNodeUpdateOperations(knode_t *N);

// Post-processing of a node after its first report (or a change of primary manager):
// checkpoint, triggers, configuration, reservations by node expression, speed, rack,
// manager check, access policy, partition features, operations and the scheduler's totals.
// Clears knifIsNew. FAILURE for null N.
int KNodePostLoad(knode_t *N);

// Post-processing of a node after every later report: manager check, node-policy
// preemption, drain rules, state-change bookkeeping (events, expected state, triggers),
// failure counters and the status line. FAILURE for null N.
int KNodePostUpdate(knode_t *N);
// KNodePostUpdate with the manager table read from T (a walk's, KNodeRMTable.h; T not valid:
// read from the table itself). *Quiet (may be null) is set false when the update went through
// anything that may run actions and so change the manager table; otherwise left as it is.
int KNodePostUpdateWith(knode_t *N, const knodermtable_t &T, bool *Quiet);

// A node reported with no processors and no generic resources takes the template node's
// processor count when that is positive. FAILURE for null N.
int KNodeApplyDefaults(knode_t *N);

// Gives N the template node's triggers, bound to N, and reports its creation (and, unless it
// was restored from the checkpoint, its discovery) to triggers. The global node gets none.
// FAILURE for null N, an empty name or the name of a deleted slot.
int KNodeSetDefaultTriggers(knode_t *N);
