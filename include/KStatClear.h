// Clearing usage: the job matrix, one object's limit-set usage and statistics, the objects of
// one type, and every type with the fairshare-tree, virtual-container and system totals.
// Active and idle policy usage and the total job counts are recounted every iteration; the
// statistics records and system totals restart only on an administrator's flush. A flag is on
// only when it is exactly TRUE. Main thread only.
#pragma once

#include "kuvo-node.h"

// Clears every cell of the job matrix and its processor-step and walltime-step totals.
void KStatClearMatrix();

// Clears the usage of one object named Name of type OType: with L (may be null) its total job
// counts (JobTotals; element 0, all partitions as well with per-partition scheduling), its
// active-policy usage (Active) and its idle-policy usage (Idle); with S (may be null) and
// System its statistics, which restart with fresh profile intervals. Limits stay. Nothing
// happens for a null or empty name or a free slot (first byte 1). SUCCESS.
int KStatClearObjectUsage(kcredl_t *L, kust_t *S, const char *Name, KXMLOTypeEnum OType,
                          kbool_t JobTotals, kbool_t Active, kbool_t Idle, kbool_t System);

// KStatClearObjectUsage on every user, group or account (OType) in table order. FAILURE for
// any other type, nothing cleared.
int KStatClearGCredUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                         kbool_t JobTotals);

// KStatClearObjectUsage on every used slot of the class, QoS, partition, node, scheduler or
// job-template table (OType); the scheduler's limit set is the global partition's. Nodes have
// no limit set: their usage counters are zeroed whatever the flags. Other types clear nothing.
// SUCCESS.
int KStatClearOtherUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                         kbool_t JobTotals);

// Clears the usage of the objects of OType: one type, kxoALL (every type) or kxoNONE (every
// type but nodes). Unless KeepCounts, the idle and eligible job counts of KStat become 0. For
// kxoALL and kxoNONE the fairshare trees are cleared too, and the virtual containers always.
// With System also the system totals and the job matrix, and MinEff returns to 100. SUCCESS.
int KStatClearUsage(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle, kbool_t System,
                    kbool_t KeepCounts, kbool_t JobTotals);

// KStatClearUsage without its walk zeroing the node usage counters (for kxoNode and kxoALL),
// which the caller owes: every named node in a slot below KStatNodeCounterSlots() gets its
// counters zeroed before anything reads them again (KClusterUpdateNodeState does it on its
// own node walk). Only while the per-node trace of the clear is off: the walk writes it.
int KStatClearUsageButNodeCounters(KXMLOTypeEnum OType, kbool_t Active, kbool_t Idle,
                                   kbool_t System, kbool_t KeepCounts, kbool_t JobTotals);
// The slots below which the clear zeroes node counters (all of knode_t::AP.Usage); TRUE when
// its per-node trace is on.
int KStatNodeCounterSlots();
kbool_t KStatNodeClearIsTraced();

// Zeroes N's usage counters (all of knode_t::AP.Usage): the one clear of them that the
// statistics walk and the cluster pass's node walk both use.
inline void KStatClearNodeCounters(knode_t *N)
{
  for (unsigned long &C : N->AP.Usage)
    C = 0UL;
}
