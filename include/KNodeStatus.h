// Node status: the per-iteration status check, state derivation from resources and from the
// states the resource managers report, the expected state, power-state predicates and
// desktop harvesting (keyboard activity). Main thread only.
#pragma once

#include <vector>

#include "kuvo-node.h"

// The per-iteration status check of every node in table order, or of NPtr alone when given:
// marks silent up nodes down, reports state changes since the previous check, removes purged,
// long-silent and expired nodes, gives up a stale expected state and publishes the node's
// transition record. A node removed here is not touched again. Always SUCCESS.
int KNodeCheckStatus(knode_t *NPtr);
// On: begins the run of node copies (KNodeTransitionRunBegin) that the status check and the
// job table's check after it go through, the check breaking it before anything that may
// change a node; off: ends it. Registered for the main loop (KSysNodeCopyRun).
void KNodeStatusCopyRun(bool On);

// The records in the node table's slots that node_iter looks at (slot 0 up to the high-water
// mark), in slot order, named or not: node_iter gives those of them with a name. Read from
// the table again only when its generation, high-water mark or size moved. The list is
// borrowed: valid until the next call; main thread.
const std::vector<knode_t *> &KNodeStatusSlotRecords();

// Rewrites an Idle, Busy or Running *State from N's processors: Up when the available count
// is not reported (-1), Busy when none is free or all are dedicated, Running when some are
// used, else Idle. Other states and nodes without configured processors pass unchanged.
// FAILURE when N or State is null.
int KNodeAdjustState(const knode_t *N, KNodeStateEnum *State);

// For a node whose State or EState is Busy: EState becomes Idle when none of its jobs exists
// in a state other than suspended (nodes of a peer scheduler keep their EState). SUCCESS.
int KNodeDetermineEState(knode_t *N);

// Merges the states N's real resource managers of kind Type (krmrtAny: every kind) reported
// into *State under the primary manager's node-state policy (by default optimistic for a
// node several compute managers report, else pessimistic). A node without managers gives its
// own State. FAILURE, *State NONE, when no manager reported, or for null N or State.
int KNodeGetRMState(const knode_t *N, KRMResourceTypeEnum Type, KNodeStateEnum *State);

// TRUE when a job named in N's job map exists in the job table and is starting or running.
kbool_t KNodeCheckAllocation(const knode_t *N);

// Power-state predicates (FALSE for null N). On/Off: reported and requested states agree and
// no system job of that power direction is on the node; TurningOn/TurningOff: the requested
// state leads the reported one, or such a system job is on the node.
kbool_t KNodeIsOn(const knode_t *N);
kbool_t KNodeIsOff(const knode_t *N);
kbool_t KNodeIsTurningOn(const knode_t *N);
kbool_t KNodeIsTurningOff(const knode_t *N);
// TRUE for an up (not draining or flushing) powered-on node other than the global node that
// no reservation covers within the next 600 seconds.
kbool_t KNodeIsEligibleForGreenPool(const knode_t *N);

// Desktop harvesting of N once per iteration: keyboard activity (idle time at most the resume
// idle time, load at least the preemption load) drains the node and, under the preempt policy,
// preempts its jobs once per episode (suspended ones listed in KbdSuspendedJobList); a quiet
// keyboard ends the episode and resumes the listed jobs. Failed preemptions and state changes
// are logged and the episode goes on. SUCCESS; FAILURE for null N.
int KNodeCheckKbdActivity(knode_t *N);

// Hooks run by the status check and by the cluster roll-up and feature updates; they keep
// no derived lists yet and change nothing. SUCCESS; FAILURE for null N.
int KNodeUpdateJobAttrList(knode_t *N);
int KNodeUpdateAttrList(knode_t *N);
