// sibling stand-in
#include "KSib_alloc.h"

#include "KNL.h"

// sibling stand-in
int KJobAllocateFirstAvailable(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                               int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                               knl_t **BestList, int *TaskCount, int *NodeCount)
{
  // These checks come before any write, so a null list slot for this requirement fails with the
  // counters and the node map unchanged.
  if (RQ == nullptr || BestList == nullptr || BestList[RQIndex] == nullptr)
    return FAILURE;
  knode_t *N = nullptr;
  int Offer = 0;
  // First fit: nodes are taken in the order of NL until the request is met or the list ends.
  for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &Offer) == SUCCESS; I++) {
    // A node qualifies while its map entry equals AffinityLevel, which is how a node marked
    // knmUnavailable below drops out of later calls for other levels.
    if (*NodeMap[N->Index] != AffinityLevel || Offer <= 0 || Offer < MinTPN[RQIndex])
      continue;
    // A MaxTPN of 0 or less means no cap: an offer of 8 gives 4 tasks under a cap of 4 and 8 tasks
    // under a cap of 0.
    int TC = (MaxTPN[RQIndex] > 0 && Offer > MaxTPN[RQIndex]) ? MaxTPN[RQIndex] : Offer;
    // NodeIndex, TaskCount and NodeCount belong to the caller and are not reset here, so a further
    // call with the same RQIndex appends after the nodes already chosen.
    KNLSetNodeAtIndex(BestList[RQIndex], NodeIndex[RQIndex], N);
    KNLSetTCAtIndex(BestList[RQIndex], NodeIndex[RQIndex], TC);
    NodeIndex[RQIndex]++;
    TaskCount[RQIndex] += TC;
    NodeCount[RQIndex]++;
    // A requirement with dedicated processors withdraws the node from the map once its whole offer
    // is taken; with 4 of 8 tasks taken the node keeps its level.
    if (RQ->DRes.Procs != 0 && TC >= Offer)
      *NodeMap[N->Index] = knmUnavailable;
    // Both goals must hold: enough tasks, and enough nodes unless the request leaves NodeCount at
    // 0. NodeIndex already points past the last node, so the terminator lands right behind it.
    if (TaskCount[RQIndex] >= RQ->TaskCount &&
        (RQ->NodeCount == 0 || NodeCount[RQIndex] >= RQ->NodeCount)) {
      KNLTerminateAtIndex(BestList[RQIndex], NodeIndex[RQIndex]);
      return SUCCESS;
    }
  }
  // Running out of nodes also gives SUCCESS, so a caller compares TaskCount and NodeCount with the
  // request to recognise a partial fill.
  return SUCCESS;
}

// sibling stand-in
int KJobAllocateLastAvailable(const kjob_t *, const kreq_t *RQ, knl_t &NL, int RQIndex,
                              int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                              int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount)
{
  // Nodes are taken from the front of NL; the job is not consulted.
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobAllocateCPULoad(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount)
{
  // Load plays no part in the choice, the order of NL decides.
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobAllocateBalanced(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                         int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                         knl_t **BestList, int *TaskCount, int *NodeCount)
{
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobAllocateFastest(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount)
{
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobAllocatePriority(const kjob_t *, const kreq_t *RQ, knl_t &NL, int RQIndex,
                         int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                         int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount,
                         long)
{
  // The job and the trailing long do not influence the result.
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobAllocateMinResource(kjob_t *, kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                            int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                            knl_t **BestList, int *TaskCount, int *NodeCount)
{
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobAllocateContiguous(kjob_t *, kreq_t *RQ, knl_t &NL, int RQIndex, int *MinTPN,
                           int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                           knl_t **BestList, int *TaskCount, int *NodeCount)
{
  // Adjacency of nodes is not examined.
  return KJobAllocateFirstAvailable(RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                    NodeIndex, BestList, TaskCount, NodeCount);
}

// sibling stand-in
int KJobSelectNodeSet(const kjob_t *J, const kreq_t *, long, KNodeSetTypeEnum,
                      KNodeSetSelectionEnum, char *const *, knl_t *NodeList, kmap_t *, int,
                      const char *, int *, kln_t *)
{
  // NodeList is only tested for being non-empty and is not narrowed to a set.
  return (J != nullptr && KNLIsEmpty(NodeList) == FALSE) ? SUCCESS : FAILURE;
}

// sibling stand-in
KJobHostListResultEnum KJobAllocHostList(kjob_t *J, knl_t *, kmap_t *, knl_t *, bool, char *)
{
  return (J != nullptr) ? kjhlContinue : kjhlFailure;
}
