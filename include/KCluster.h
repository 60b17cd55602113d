// The per-iteration cluster roll-up around the resource-manager queries (clearing every
// node's dedicated resources before them, recomputing dedication, availability, states,
// class totals and node job maps from the live jobs after them) and the XML cluster usage
// display of racks, slots and nodes. Main thread only.
#pragma once

#include "kuvo-node.h"

struct kxml_t;

// Clears the dedicated resources of every node in the table and of every virtual machine
// they host; the global node (when there is one) is stamped with KSched.Time (MTime, ATime),
// gets all its configured resources back as available and becomes idle. SUCCESS.
int KClusterClearUsage();

// KClusterClearUsage in steps, for a walk of the node table that does more on each node:
// KClusterClearNodeUsage clears each named node of a slot below KClusterClearUsageEnd() (in
// any order; each node's clear is its own), then KClusterClearUsageGlobal does what the clear
// does to the global node after them (SUCCESS).
int KClusterClearUsageEnd();
void KClusterClearNodeUsage(knode_t *N);
// TRUE when KCResClear would change nothing of R: no amount and no generic-resource vector.
inline bool KClusterCResIsClear(const kcres_t &R)
{
  return (R.Procs | R.Mem | R.Swap | R.Disk) == 0 && R.GenericRes.count == nullptr &&
         R.GenericRes.size == 0 && R.GenericRes.sum == 0;
}
// FALSE when KClusterClearNodeUsage would change nothing of N (no dedicated amount, no
// machine): reads N's dedicated resources and machine list alone.
inline bool KClusterNodeUsageToClear(const knode_t *N)
{
  return !KClusterCResIsClear(N->DRes) || N->VMList != nullptr;
}
int KClusterClearUsageGlobal();

// Rebuilds from the live jobs, for every node in the table: dedicated tasks and processors,
// processor utilisation, available processors and state (KNodeAdjustAvailResources), the
// job map (KJobAddToNL), finished operating-system provisioning (NextOS cleared once it is
// the active OS); the configured processors and nodes of every class; the shared-memory
// aggregates. Then applies the PBS-style corrections when the first resource manager is of
// that type, keyboard harvesting when enabled, and turns idle nodes of starting or running
// jobs active when any system job runs. SUCCESS.
// CountersBelow > 0: also zeroes the usage counters of every named node in a slot below it
// (what KStatClearUsageButNodeCounters leaves to its caller), before the job maps are made.
// RollUp: then also the partition roll-up KParUpdate(KPar, true, true) as a call right after
// it would make it, counted along the node walk where nothing after the walk can change what
// it reads (else by KParUpdate at the end).
int KClusterUpdateNodeState(int CountersBelow = 0, bool RollUp = false);

// TRUE (the default): the roll-up of KClusterUpdateNodeState(..., true) is counted along its
// node walk when it can be; FALSE: KParUpdate runs after it. The same either way; for tests.
void KClusterRollUpAlong(bool On);

// How many node slots the roll-up of the last KClusterUpdateNodeState counted on its walk
// (0: none); for tests.
int KClusterRollUpAlongSlots();

// TRUE (the default): KClusterUpdateNodeState changes only the job maps that differ from
// what the rebuild makes; FALSE: it empties and refills every one. The maps come out the
// same either way; for tests.
void KClusterJobMapPatch(bool On);

// TRUE (the default): a job map that the last rebuild made or found right and that has not
// changed since (its stamp) is known to hold the same entries when the same are wanted
// again, without its entries being read; FALSE: every map looked at is read. The maps come
// out the same either way; for tests.
void KClusterJobMapStamps(bool On);

// TRUE (the default): the job maps are made from the node-list entries the job pass read,
// for every job whose entry into them does nothing else; FALSE: every job's requirements
// and node lists are walked again for them. The maps come out the same either way; for tests.
void KClusterJobEntryReplay(bool On);

// Renders the cluster usage display. XML only: Response is a kxml_t ** whose element E
// gets a "cluster" child (rack children holding node children) and a "queue" child (one
// job element for every node a job runs on). Mode bit kcmComplete places unplaced nodes in
// virtual racks of 16 slots after the last occupied rack. Any other Protocol: Response is a
// character buffer of BufSize bytes, left empty, and the result is FAILURE. FAILURE also
// for a null Response or, in XML, a null element.
int KClusterShowUsage(KWireProtocolEnum Protocol, const kbitmap_t *Modes, void *Response,
                      long BufSize);

// *EP becomes a new "node" element for N (NODEID, NODESTATE, SLOT, SIZE; JOBLIST when N
// has jobs; OLDMESSAGE for low disk, memory or swap), owned by the caller; the base
// element of every live job on N is appended to QE (may be null: no job elements).
// FAILURE, *EP null, for a null N or EP or when the element cannot be made.
int __KClusterNToXML(knode_t *N, kxml_t **EP, kxml_t *QE);
