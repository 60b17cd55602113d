// Node-allocation policies: the allocators that fill one requirement at one affinity level.
//
// Every allocator serves requirement RQ (index RQIndex) from its working feasible list NL
// and takes only the nodes N of NL whose NodeMap byte (at N->Index) equals AffinityLevel.
// A node offers its task count in NL; it is passed over when that is 0 or below
// MinTPN[RQIndex], and at most MaxTPN[RQIndex] tasks are taken from it (MaxTPN <= 0: no
// limit). The count is not trimmed to what the requirement still needs, so the last node
// may push the total past RQ->TaskCount.
//
// Taking node N with count TC writes (N, TC) at BestList[RQIndex] position
// NodeIndex[RQIndex], advances NodeIndex[RQIndex], adds TC to TaskCount[RQIndex] and one to
// NodeCount[RQIndex]; under the allocator's own condition the node is then marked
// knmUnavailable in NodeMap so no later level or pass offers it again. The requirement is
// satisfied when TaskCount[RQIndex] >= RQ->TaskCount and RQ->NodeCount is 0 or
// NodeCount[RQIndex] >= RQ->NodeCount; the result list is then terminated at
// NodeIndex[RQIndex]. An allocator that runs out of nodes leaves the list unterminated: the
// next call appends at NodeIndex[RQIndex] and the caller ends every list it accepts.
//
// The caller judges the outcome by the running totals; the result code only says whether
// the allocator could work at all. Main scheduling thread only: the priority and fastest
// allocators keep process-wide sort tables.
#pragma once

struct kjob_t;
class kmap_t;
struct knl_t;
struct kreq_t;

// List order. A node is marked unavailable only when the requirement dedicates processors
// and the count taken covers its whole offer. SUCCESS.
int KJobAllocateFirstAvailable(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                               int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                               knl_t **BestList, int *TaskCount, int *NodeCount);

// Reverse list order. The offer is limited to RQ->TaskCount (when above 0) before the
// MinTPN test; the count taken is subtracted from the node's entry in NL, and the node is
// marked unavailable (processors dedicated) once that entry reaches 0. Stops, with a trace
// and the scheduler message "ALERT:    too many nodes requested (increase JOBMAXNODECOUNT)",
// when NodeIndex[RQIndex] reaches KSched.JobMaxNodeCount. SUCCESS. Count: the entries of
// NL (KNLCount) when the caller knows them, so the list is not counted again; -1 counts it.
// N.B. a Count other than the list's own reads the wrong entries.
int KJobAllocateLastAvailable(const kjob_t *J, const kreq_t *RQ, knl_t &NL, int RQIndex,
                              int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                              int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount,
                              int Count = -1);

// KJobAllocateLastAvailable without writing NL: the same nodes taken, the same marks and
// messages, every offer in NL left as it was. For a caller that reads the offers of NL only
// once per entry (each affinity level walks the nodes marked with it), where the lowered
// offers would never be read again.
int KJobAllocateLastAvailableRead(const kjob_t *J, const kreq_t *RQ, const knl_t &NL,
                                  int RQIndex, int *MinTPN, int *MaxTPN, kmap_t &NodeMap,
                                  int AffinityLevel, int *NodeIndex, knl_t **BestList,
                                  int *TaskCount, int *NodeCount, int Count = -1);

// One sweep in reverse list order over the nodes whose available processors
// (CRes.Procs - max(DRes.Procs, Load)) are within 0.1 of the largest among the eligible
// nodes; a shared-partition node without configured processors counts as 1.0 and always
// qualifies. Takes nothing when no node has processors available. Nodes taken are marked
// unavailable when processors are dedicated. SUCCESS.
int KJobAllocateCPULoad(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount);

// Processor-speed tiers from the slowest up, list order within a tier, until the task count
// is met. Nodes taken are marked unavailable when processors are dedicated. FAILURE when
// the tiers run out first (what was taken stays taken).
int KJobAllocateBalanced(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                         int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                         knl_t **BestList, int *TaskCount, int *NodeCount);

// Fastest nodes first: the key is Speed x 100 when the nodes of NL differ in Speed or share
// one that is not 0, else ProcSpeed; equal keys keep list order. Every eligible node enters
// the sort table. Nodes taken are marked unavailable when processors are dedicated. FAILURE
// for an empty NL or no eligible node.
int KJobAllocateFastest(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount);

// Highest node priority first (KNodeGetPriority for J and RQ at StartTime, with the node's
// map value as its reservation affinity and its knifIsPref flag as the preference), each
// computed once; equal priorities keep list order; at most KSched.M[kxoNode] nodes are
// ranked. A node is marked unavailable when processors are dedicated and the count taken
// reaches its CRes.Procs. On a partition with kpfSharedMem (that of NL's first node) nodes
// are taken past the task count until their configured memory sums to RQ->ReqMem. FAILURE
// for an empty NL or no eligible node.
int KJobAllocatePriority(const kjob_t *J, const kreq_t *RQ, knl_t &NL, int RQIndex,
                         int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                         int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount,
                         long StartTime);

// Smallest configured memory first: for each KSched.CfgMem bucket in ascending order, the
// eligible nodes of NL in reverse list order whose CRes.Mem is at most the bucket (the last
// bucket admits every node). With RQ->TasksPerNode > 0 the count is rounded down to a
// multiple of it (a node left with 0 is passed over). Under the job's (else its class's, else
// the global partition's) ktdDisperse distribution nodes are taken until there is one per
// task. Nodes taken are marked unavailable when processors are dedicated. FAILURE, after a
// batch hold on J ("job requests too many nodes"), when NodeIndex[RQIndex] passes
// KSched.JobMaxNodeCount; otherwise SUCCESS.
int KJobAllocateMinResource(kjob_t *J, kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                            int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                            knl_t **BestList, int *TaskCount, int *NodeCount);

// The smallest run of physically consecutive nodes (by node number, within the partition of
// NL's first node) among the eligible nodes that holds J->Request.TC tasks
// (KNLSelectContiguousBestFit), taken in node-number order; every node taken is marked
// unavailable. FAILURE, taking nothing, when no eligible node or no run qualifies.
int KJobAllocateContiguous(kjob_t *J, kreq_t *RQ, knl_t &NL, int RQIndex, int *MinTPN,
                           int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                           knl_t **BestList, int *TaskCount, int *NodeCount);
