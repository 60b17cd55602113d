// Earliest start of a job: when, in which partition and on which nodes a job can start at
// the earliest, the shared-memory node-set wrapper of the range search, and the rating of a
// partition's ranges (topology-aware fit, node-set spanning). Main thread only: the calls
// work on the live job record.
#pragma once

#include "kuvo-base.h"

struct kjob_t;
struct knl_t;
struct kpar_t;
struct krange_t;
struct kreq_t;
class kmap_t;

// Finds the earliest start of J no earlier than *EStartTime (a time before KSched.Time counts
// as now) over every partition J may use, or only *PP when PP names a partition of index 1 or
// more, and builds J's per-requirement node lists there by the node-allocation policy.
//
// On SUCCESS: *EStartTime the start, *PP (may be null) the partition, MNodeList (may be null;
// KMAX_NL_PER_JOB lists) the lists, *NodeCount and *TaskCount (may be null) the node count and
// task sum of the first list. *NextETime (may be null): for a job with several requirements
// the start of a second feasible range of the last partition evaluated; else 2140000000.
// DoRemote FALSE skips partitions of peer schedulers that do not work for us; CheckParAvail
// measures partition capacity against what is available now instead of what is configured.
//
// On FAILURE: *EStartTime 2140000000, *PP unchanged, counts 0, EMsg (may be null, 1024 bytes;
// emptied first) says why. J's task counts and required features are as on entry either way;
// J may keep the node-set flags and messages set by the search (kjifNodeSetDelay,
// kjifAllocatedNodeSets, kjifIgnoreNodeSets and a dropped node-set request).
int KJobGetEStartTime(kjob_t *J, kpar_t **PP, int *NodeCount, int *TaskCount, knl_t *MNodeList,
                      long *EStartTime, long *NextETime, kbool_t DoRemote, kbool_t CheckParAvail,
                      char *EMsg);

// The range search of requirement RQ of J in P under the shared-memory node-set policy: as
// KJobGetRange, but when RQ requires no feature yet every node-set feature (RQ's set list, the
// global NODESETLIST, else every node feature) is tried as RQ's feature and the best one is
// kept: the soonest for a job with a host list, else the set of least loss, unless that one
// starts more than the node-set delay after now (then the soonest). *BestFeature (required)
// the chosen feature, -1 when none or when RQ already required features. GRL and TRange (may
// be null; KMAX_RANGE entries) are copied whole from the chosen candidate, NodeMap (may be
// null) too. RQ's features and task counts are as on entry when it returns. FAILURE when no
// candidate has ranges.
int KJobGetRangeWrapper(kjob_t *J, kreq_t *RQ, kpar_t *P, long MinStartTime, krange_t *GRL,
                        knl_t *MAvlNodeList, int *NodeCount, kmap_t *NodeMap,
                        const kbitmap_t *RTBM, kbool_t SeekLong, krange_t *TRange,
                        int *BestFeature, char *SEMsg);

// Rates J's range list Range in P: *RangeValue the start of the range to use, *BestIndex its
// index in Range, *MaxETime 0. With a topology-aware allocator the first range it can fit
// (tmpMNodeList then holds the lists tried); otherwise the first range, and under the
// NODESETPLUS policies Delay and SpanEvenly the job's tasks are spread evenly over node sets:
// on success the list is built in tmpMNodeList[0] (its node count in *NC), *DoAllocation
// becomes FALSE and J gets kjifAllocatedNodeSets; when spanning cannot work (no range, or only
// one starting more than the node-set delay after the first) J gets kjifIgnoreNodeSets, a
// message, and loses its first requirement's node-set request. N.B. Delay sets the first
// requirement's NodeSetCount to 1.
// FAILURE for a missing MaxETime, BestIndex, J, Range, RangeValue or DoAllocation, a first
// range without tasks, a missing NC or tmpMNodeList where needed, no fitting range for the
// topology-aware allocator, spanning without a set list or over more than 128 sets.
int KJobGetRangeValue(kjob_t *J, kpar_t *P, krange_t *Range, unsigned long *RangeValue,
                      unsigned long *MaxETime, int *BestIndex, kbool_t *DoAllocation,
                      knl_t *tmpMNodeList, int *NC);

// -- the calls of the searches above that tests replace

struct kjobestartcalls_t {
  // The range search (KJobGetRange).
  int (*GetRange)(kjob_t *, kreq_t *, const knl_t *, kpar_t *, long, kbool_t, krange_t *,
                  knl_t *, int *, kmap_t *, const kbitmap_t *, kbool_t, krange_t *, char *);
  // The shared-memory reshaping (KJobPTransform).
  int (*PTransform)(kjob_t *, const kpar_t *, int, kbool_t);
  // The least-loss node-set choice (KSMPGetMinLossIndex).
  int (*MinLossIndex)(const kjob_t *, char *const *, const int *, const knl_t *, long);
};

// Points the searches at C's calls (a null entry keeps the default); null C restores every
// default. Tests only.
void KJobEStartSetCalls(const kjobestartcalls_t *C);
