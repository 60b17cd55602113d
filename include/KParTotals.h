// Partition roll-up: membership of nodes in partitions, the per-iteration totals of nodes and
// resources per partition and for the whole cluster (slot 0), the task count of a request in
// partition resources, the partition priority that orders the partitions a job may use, the
// partitions' generic-metric samples and the elastic usage counters of the global partition.
//
// Main thread only.
#pragma once

#include "kuvo-core.h"

struct kcres_t;
struct kjob_t;
struct knode_t;
struct kpar_t;

// One entry of a partition list being ordered: the partition and its priority.
struct kparprio_t {
  kpar_t *P;       // borrowed from KPar
  double Priority; // higher is tried first
};

// -- membership and totals

// Recomputes the totals of every partition (SP is the global partition, slot 0) from the
// node table: configured, up, idle and active nodes, the resource totals, features, classes,
// the largest node and the resource-manager bindings. With UpdateStatistics the scheduler
// statistics take the up counts (KStat NC, PC, TNC, TPC; the last profile interval; absolute
// fairshare usage). Partitions flagged DestroyIfEmpty that have no node are destroyed.
// JobInfoLoaded only shows in the trace. 0 for a null SP, else 1.
int KParUpdate(const kpar_t *SP, bool UpdateStatistics, bool JobInfoLoaded);

// Without generic resources KParUpdate adds the totals as 64-bit sums per partition (the
// default) or, off, node by node with clipped additions for each partition and the global
// one, as it does with generic resources. Both give the same totals; tests compare them.
void KParWideSums(bool On);

// With the wide sums, KParUpdate keeps them from one roll-up to the next (the default): each
// node slot keeps what its node gave, and only the nodes whose state, task count, resources
// or partition read differently are taken back and added again. Off, every roll-up sums all
// nodes afresh. Both give the same totals; tests compare them.
void KParKeptSums(bool On);

// KParUpdate(KPar, UpdateStatistics, JobInfoLoaded) taken along another walk of the node table
// that has nothing left to change in what the roll-up reads of a node once it has passed the
// node (state, task count, resources, partition, features, classes, manager, name), nor
// adds or removes a node, before KParFoldEnd. KParFoldBegin starts it (false: the roll-up
// cannot be taken along now; KParFoldEnd then runs KParUpdate). KParFoldSlot counts the table's
// node N (may be null) of Slot once the walk is done with it, slots in order from 0; false
// when it did not (a slot out of order or past the roll-up's, a record that is not the table's
// own of the slot): the walk stops calling it then. KParFoldEnd counts the slots left and ends
// the roll-up; the totals, statistics, destroyed partitions, events and trace are those of
// KParUpdate run at that point. Returns as KParUpdate.
bool KParFoldBegin();
bool KParFoldSlot(int Slot, knode_t *N);
int KParFoldEnd(bool UpdateStatistics, bool JobInfoLoaded);

// Makes N a member of P (N's PtIndex); a temporary node is left alone. P takes N as its
// representative node and N's resource manager when it has none. 0 for null arguments.
int KParAddNode(kpar_t *P, knode_t *N);

// Detaches N from P: N is in no partition until added again; P loses N as representative.
// 0 for null arguments.
int KParRemoveNode(kpar_t *P, knode_t *N);

// How many tasks of shape Req fit into Avl given Cfg and Ded (may be null) at Time. Amounts of
// -1 (a whole node) count as 1 and make the request dedicated; a dedicated request never
// gets more tasks than P (may be null) has nodes.
int KParGetTC(const kpar_t *P, const kcres_t *Avl, const kcres_t *Cfg, const kcres_t *Ded,
              const kcres_t *Req, long Time);

// -- job checks of the partition ordering

// The job layer's partition checks, which live above this library and are registered at
// start-up: the QoS reservation bucket of a job (KJobGetQOSRsvBucketIndex, job library:
// KJobRegister) and whether a partition's resources hold each requirement of a job
// (KJobCheckParRes, requirement library: KReqRegister). Null until registered: every job
// then counts in the default bucket 0 and every partition holds every job.
extern int (*KParJobQOSRsvBucketFn)(const kjob_t *J, int *Bucket);
extern int (*KParJobResFn)(const kjob_t *J, const kpar_t *P);

// -- priority and ordering

// *Val = P's priority for job J (may be null) starting at EStartTime, seen from StartTime,
// under the allocation policy and weights of slot 0: queue time, the representative node's
// priority, the time since the partition was set up or last received a migrated job, and the
// jobs submitted to it this iteration. Msg (1024 bytes, may be null) gets the explanation
// (not under the policy RANDOM). P's representative node is renewed when it left P. Returns
// 0 when P or Val is null (*Val is 0 whenever Val is given), else 1.
int KParGetPriority(kpar_t *P, const kjob_t *J, unsigned long EStartTime, double *Val,
                    long StartTime, char *Msg);

// Drops from the null-terminated PList slot 0, "ALL", "DEFAULT", partitions without nodes
// and, with a job, those that cannot serve it; orders the rest by decreasing priority
// (KParGetPriority at the present time). At most 32 partitions are kept. 0 for a null PList.
int KParPrioritizeList(kpar_t **PList, kjob_t *J);

// qsort comparison of two kparprio_t: the higher priority first; equal priorities compare
// equal. A strict weak order: the doubles are compared as they are.
int __KParPrioCompLToH(const void *A, const void *B);

// -- generic metrics and elastic usage

// Creates P's generic-metric array when absent. 1 when it exists afterwards, else 0.
int KParInitGMetric(kpar_t *P);

// Records one sample of metric GMIndex (1 to the metric slot count - 1): the interval load
// becomes Value and the sample count grows. 0, nothing recorded, for a null P, an index
// outside the slots or the unset marker KGMETRIC_UNSET as Value.
int KParSetGMetric(kpar_t *P, int GMIndex, double Value);

// Whether the elastic processor-second counters of Period (day, month, quarter, year) must be
// reset: the present local calendar day, month, quarter or year differs from that of the
// last reset. The first question after start-up stores the present time and answers no.
bool KParPSNeedsReset(KCalPeriodEnum Period);

// Resets the counters of Period and every shorter period (a year resets all four), each reset
// time becoming the present time. Other periods change nothing. 1.
int KParResetPSUsage(KCalPeriodEnum Period);
