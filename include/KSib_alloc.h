// Functions of neighbouring units that node allocation calls (src/kuvo/req/KSib_alloc.cpp).
#pragma once

#include "kuvo.h"

class kmap_t;
struct kjob_t;
struct kln_t;
struct knl_t;
struct kreq_t;

// Allocators: each fills requirement RQIndex from NL at one affinity level, updating the
// running totals NodeIndex, BestList, TaskCount and NodeCount.
int KJobAllocateFirstAvailable(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                               int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                               knl_t **BestList, int *TaskCount, int *NodeCount);
int KJobAllocateLastAvailable(const kjob_t *J, const kreq_t *RQ, knl_t &NL, int RQIndex,
                              int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                              int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount);
int KJobAllocateCPULoad(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount);
int KJobAllocateBalanced(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                         int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                         knl_t **BestList, int *TaskCount, int *NodeCount);
int KJobAllocateFastest(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount);
int KJobAllocatePriority(const kjob_t *J, const kreq_t *RQ, knl_t &NL, int RQIndex,
                         int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                         int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount,
                         long StartTime);
int KJobAllocateMinResource(kjob_t *J, kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                            int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                            knl_t **BestList, int *TaskCount, int *NodeCount);
int KJobAllocateContiguous(kjob_t *J, kreq_t *RQ, knl_t &NL, int RQIndex, int *MinTPN,
                           int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                           knl_t **BestList, int *TaskCount, int *NodeCount);

// Node-set selection: narrows NodeList to one node set of RQ; FAILURE when no set can hold
// the job.
int KJobSelectNodeSet(const kjob_t *J, const kreq_t *RQ, long StartTime,
                      KNodeSetTypeEnum SetType, KNodeSetSelectionEnum SetSelection,
                      char *const *SetList, knl_t *NodeList, kmap_t *NodeMap, int SetDepth,
                      const char *ForcedSet, int *SelSetIndex, kln_t *NestedNodeSet);

// Host-list phase of node allocation.
enum KJobHostListResultEnum {
  kjhlFailure = 0, // the job cannot be placed: the allocation fails
  kjhlDone,        // a single-requirement job got its whole allocation from the host list
  kjhlContinue,    // the allocation goes on with the policies
};
KJobHostListResultEnum KJobAllocHostList(kjob_t *J, knl_t *FMNL, kmap_t *NodeMap, knl_t *AMNL,
                                         bool IsMultiReq, char *EMsg);
