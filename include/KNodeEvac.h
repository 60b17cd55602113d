// Evacuation of virtual machines: every movable machine on a node goes to a destination the
// overcommit migration policy chooses, with a running account of the load on every node and
// machine so that several machines, and several evacuated nodes, do not all land on one
// destination. Machines whose tracking job the requesting reservation admits stay. Main
// thread only.
#pragma once

#include "kuvo.h"

struct krsv_t;

// Plans and performs the migrations off N. NodeLoads and VMLoads (either may be null: then
// both are made for this call and freed at its end) are updated as migrations are planned.
// OnBehalfOfRsv (may be null) is the reservation that wants the node. A machine that cannot
// move stays; FAILURE only for a null node, a node flagged novmmigrations, or a policy, load
// table or node record that cannot be had. Migrations performed stay.
int KNodeEvacVMs(knode_t *N, KVMUsageTable *NodeLoads, KVMUsageTable *VMLoads,
                 krsv_t *OnBehalfOfRsv);

// Evacuates every node of NL in order with shared load tables, so later nodes see the
// destinations earlier ones took. SUCCESS unless the tables cannot be made.
int KNodeEvacVMsMultiple(const knl_t *NL, krsv_t *R);
