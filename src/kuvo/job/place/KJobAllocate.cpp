// Node-allocation policies (include/KJobAllocate.h).
#include "KJobAllocate.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNodePrio.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// One entry of the fastest allocator's sort table.
struct KJobAllocateSpeedEntry {
  knode_t *N; // borrowed from the node table
  int Key;    // Speed x 100, or ProcSpeed
  int TC;     // the node's offer
};

// Sort tables kept for the life of the process, so a call allocates only when the table must
// grow. Main scheduling thread only.
std::vector<knpri_t> KJobAllocateNodePrio;
std::vector<KJobAllocateSpeedEntry> KJobAllocateNodeSpeed;

} // namespace

// The allocators share these arguments; FAILURE-worthy when any is missing.
static bool __KJobAllocateArgsOK(const kreq_t *RQ, int RQIndex, const int *MinTPN,
                                 const int *MaxTPN, const int *NodeIndex, knl_t **BestList,
                                 const int *TaskCount, const int *NodeCount)
{
  return RQ != nullptr && RQIndex >= 0 && MinTPN != nullptr && MaxTPN != nullptr &&
         NodeIndex != nullptr && BestList != nullptr && BestList[RQIndex] != nullptr &&
         TaskCount != nullptr && NodeCount != nullptr;
}

// Whether N may be used at this level. A node outside the map (a table grown after the map
// was made) is never eligible rather than read past the map.
static bool __KJobAllocateEligible(kmap_t &NodeMap, const knode_t *N, int AffinityLevel)
{
  return N != nullptr && N->Index >= 0 && N->Index < NodeMap.Size &&
         *NodeMap[N->Index] == AffinityLevel;
}

// The tasks to take from a node offering Offer: 0 (pass it over) for an empty offer or one
// below MinTPN, else the offer limited to MaxTPN (MaxTPN <= 0 sets no limit).
static int __KJobAllocateCount(int Offer, int MinTPN, int MaxTPN)
{
  if (Offer <= 0 || Offer < MinTPN)
    return 0;
  return (MaxTPN > 0 && Offer > MaxTPN) ? MaxTPN : Offer;
}

// Appends (N, TC) to the requirement's result list and adds it to the totals. False, with
// nothing counted, when the list cannot grow.
static bool __KJobAllocateTake(int RQIndex, knode_t *N, int TC, int *NodeIndex,
                               knl_t **BestList, int *TaskCount, int *NodeCount)
{
  knl_t *BL = BestList[RQIndex];
  if (KNLSetNodeAtIndex(BL, NodeIndex[RQIndex], N) == FAILURE ||
      KNLSetTCAtIndex(BL, NodeIndex[RQIndex], TC) == FAILURE)
    return false;
  NodeIndex[RQIndex]++;
  TaskCount[RQIndex] += TC;
  NodeCount[RQIndex]++;
  KLOG(7, fSCHED, klTRACE3, "node '%s' allocated %d tasks (%d tasks, %d nodes)\n", N->Name,
       TC, TaskCount[RQIndex], NodeCount[RQIndex]);
  return true;
}

static void __KJobAllocateMarkUnavailable(kmap_t &NodeMap, const knode_t *N)
{
  *NodeMap[N->Index] = static_cast<char>(knmUnavailable);
}

static bool __KJobAllocateDedicated(const kreq_t *RQ) { return RQ->DRes.Procs != 0; }

static bool __KJobAllocateDone(const kreq_t *RQ, int RQIndex, const int *TaskCount,
                               const int *NodeCount)
{
  return TaskCount[RQIndex] >= RQ->TaskCount &&
         (RQ->NodeCount == 0 || NodeCount[RQIndex] >= RQ->NodeCount);
}

// Ends the result list behind the last node taken. SUCCESS.
static int __KJobAllocateFinish(int RQIndex, const int *NodeIndex, knl_t **BestList)
{
  KNLTerminateAtIndex(BestList[RQIndex], NodeIndex[RQIndex]);
  return SUCCESS;
}

// The plain take step of several allocators: bounds the node's offer by the per-node task
// limits, takes it, marks a dedicated node used up, and ends the list when the requirement is
// satisfied. True when it is (the allocator returns SUCCESS).
static bool __KJobAllocateTakeWhole(const kreq_t *RQ, knode_t *N, int Offer, int RQIndex,
                                    const int *MinTPN, const int *MaxTPN, kmap_t &NodeMap,
                                    int *NodeIndex, knl_t **BestList, int *TaskCount,
                                    int *NodeCount)
{
  const int TC = __KJobAllocateCount(Offer, MinTPN[RQIndex], MaxTPN[RQIndex]);
  if (TC == 0 || !__KJobAllocateTake(RQIndex, N, TC, NodeIndex, BestList, TaskCount, NodeCount))
    return false;
  if (__KJobAllocateDedicated(RQ))
    __KJobAllocateMarkUnavailable(NodeMap, N);
  if (!__KJobAllocateDone(RQ, RQIndex, TaskCount, NodeCount))
    return false;
  __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
  return true;
}

static const char *__KJobAllocateJobName(const kjob_t *J)
{
  return (J != nullptr) ? J->Name : "NULL";
}

int KJobAllocateFirstAvailable(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                               int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                               knl_t **BestList, int *TaskCount, int *NodeCount)
{
  if (!__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  // Walked to the first empty entry (as far as KNLCount would count): the walk mostly ends
  // early, so the list is not counted first.
  knode_t *N = nullptr;
  for (int I = 0; NL.Array != nullptr && I < NL.Size && (N = NL.Array[I].N) != nullptr; I++) {
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
      continue;
    const int Offer = NL.Array[I].TC;
    const int TC = __KJobAllocateCount(Offer, MinTPN[RQIndex], MaxTPN[RQIndex]);
    if (TC == 0 || !__KJobAllocateTake(RQIndex, N, TC, NodeIndex, BestList, TaskCount, NodeCount))
      continue;
    // A node with tasks left over stays on offer to a later pass.
    if (__KJobAllocateDedicated(RQ) && TC >= Offer)
      __KJobAllocateMarkUnavailable(NodeMap, N);
    if (__KJobAllocateDone(RQ, RQIndex, TaskCount, NodeCount))
      return __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
  }
  return SUCCESS;
}

// The reverse walk of both last-available forms. NLT is knl_t for the form that lowers the
// offers it takes in the list, const knl_t for the form that only reads it: the decision of
// each entry reads the entry's offer as it was, so both take the same nodes.
template <typename NLT>
static int __KJobAllocateLastAvailable(const kjob_t *J, const kreq_t *RQ, NLT &NL, int RQIndex,
                                       int *MinTPN, int *MaxTPN, kmap_t &NodeMap,
                                       int AffinityLevel, int *NodeIndex, knl_t **BestList,
                                       int *TaskCount, int *NodeCount, int Count)
{
  if (!__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  if (Count < 0)
    Count = KNLCount(&NL);
  for (int I = Count - 1; I >= 0; I--) {
    if (NodeIndex[RQIndex] >= KSched.JobMaxNodeCount) {
      KLOG(3, fSCHED, klINFO, "job '%s' requests too many nodes (> %d)  check %s\n",
           __KJobAllocateJobName(J), KSched.JobMaxNodeCount, "JOBMAXNODECOUNT");
      KMBAdd(&KSched.MB, "ALERT:    too many nodes requested (increase JOBMAXNODECOUNT)",
             nullptr, kmbtNONE, 0, 0, nullptr);
      break;
    }
    knode_t *N = NL.Array[I].N;
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
      continue;
    int Offer = NL.Array[I].TC;
    if (RQ->TaskCount > 0 && Offer > RQ->TaskCount)
      Offer = RQ->TaskCount;
    const int TC = __KJobAllocateCount(Offer, MinTPN[RQIndex], MaxTPN[RQIndex]);
    if (TC == 0 || !__KJobAllocateTake(RQIndex, N, TC, NodeIndex, BestList, TaskCount, NodeCount))
      continue;
    const int Left = NL.Array[I].TC - TC;
    if constexpr (!std::is_const_v<NLT>)
      NL.Array[I].TC = Left;
    if (Left <= 0 && __KJobAllocateDedicated(RQ))
      __KJobAllocateMarkUnavailable(NodeMap, N);
    if (__KJobAllocateDone(RQ, RQIndex, TaskCount, NodeCount))
      return __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
  }
  return SUCCESS;
}

int KJobAllocateLastAvailable(const kjob_t *J, const kreq_t *RQ, knl_t &NL, int RQIndex,
                              int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                              int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount,
                              int Count)
{
  return __KJobAllocateLastAvailable(J, RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                     NodeIndex, BestList, TaskCount, NodeCount, Count);
}

int KJobAllocateLastAvailableRead(const kjob_t *J, const kreq_t *RQ, const knl_t &NL,
                                  int RQIndex, int *MinTPN, int *MaxTPN, kmap_t &NodeMap,
                                  int AffinityLevel, int *NodeIndex, knl_t **BestList,
                                  int *TaskCount, int *NodeCount, int Count)
{
  return __KJobAllocateLastAvailable(J, RQ, NL, RQIndex, MinTPN, MaxTPN, NodeMap, AffinityLevel,
                                     NodeIndex, BestList, TaskCount, NodeCount, Count);
}

// A shared-partition node without configured processors: its processors are not counted,
// so it always counts as one available processor.
static bool __KJobAllocateIsSharedUncounted(const knode_t *N)
{
  return N->PtIndex == KSched.SharedPtIndex && N->CRes.Procs == 0;
}

static double __KJobAllocateCPUAvail(const knode_t *N)
{
  return static_cast<double>(N->CRes.Procs) -
         std::max(static_cast<double>(N->DRes.Procs), N->Load);
}

int KJobAllocateCPULoad(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount)
{
  if (!__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  const int Count = KNLCount(&NL);
  double MaxCPUAvail = 0.0;
  for (int I = Count - 1; I >= 0; I--) {
    const knode_t *N = NL.Array[I].N;
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
      continue;
    if (__KJobAllocateIsSharedUncounted(N))
      MaxCPUAvail = 1.0;
    else
      MaxCPUAvail = std::max(MaxCPUAvail, __KJobAllocateCPUAvail(N));
  }
  if (MaxCPUAvail <= 0.0)
    return SUCCESS;

  // One sweep: nodes well below the best are left for a later level or pass.
  for (int I = Count - 1; I >= 0; I--) {
    knode_t *N = NL.Array[I].N;
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
      continue;
    if (!__KJobAllocateIsSharedUncounted(N) && __KJobAllocateCPUAvail(N) < MaxCPUAvail - 0.1)
      continue;
    if (__KJobAllocateTakeWhole(RQ, N, NL.Array[I].TC, RQIndex, MinTPN, MaxTPN, NodeMap,
                                NodeIndex, BestList, TaskCount, NodeCount))
      return SUCCESS;
  }
  return SUCCESS;
}

int KJobAllocateBalanced(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                         int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                         knl_t **BestList, int *TaskCount, int *NodeCount)
{
  if (!__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  const int Count = KNLCount(&NL);
  int LastSpeed = -1;
  while (TaskCount[RQIndex] < RQ->TaskCount) {
    // The next tier: the slowest speed above the last one served.
    bool Found = false;
    int MinSpeed = 0;
    for (int I = 0; I < Count; I++) {
      const knode_t *N = NL.Array[I].N;
      if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel) || N->ProcSpeed <= LastSpeed)
        continue;
      if (!Found || N->ProcSpeed < MinSpeed) {
        MinSpeed = N->ProcSpeed;
        Found = true;
      }
    }
    if (!Found)
      return FAILURE;

    for (int I = 0; I < Count; I++) {
      knode_t *N = NL.Array[I].N;
      if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel) || N->ProcSpeed != MinSpeed)
        continue;
      if (__KJobAllocateTakeWhole(RQ, N, NL.Array[I].TC, RQIndex, MinTPN, MaxTPN, NodeMap,
                                  NodeIndex, BestList, TaskCount, NodeCount))
        return SUCCESS;
    }
    LastSpeed = MinSpeed;
  }
  return SUCCESS;
}

int KJobAllocateFastest(const kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                        int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                        knl_t **BestList, int *TaskCount, int *NodeCount)
{
  if (!__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  const int Count = KNLCount(&NL);
  if (Count == 0)
    return FAILURE;

  // Relative speeds rank the nodes when the list holds any (nodes of differing speeds or of
  // one speed other than 0); otherwise the processor speed does.
  bool UseNodeSpeed = false;
  for (int I = 0; I < Count && !UseNodeSpeed; I++)
    UseNodeSpeed = (NL.Array[I].N->Speed != 0.0);

  std::vector<KJobAllocateSpeedEntry> &T = KJobAllocateNodeSpeed;
  T.clear();
  for (int I = 0; I < Count; I++) {
    knode_t *N = NL.Array[I].N;
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
      continue;
    const int Key = UseNodeSpeed ? static_cast<int>(N->Speed * 100.0) : N->ProcSpeed;
    T.push_back(KJobAllocateSpeedEntry{N, Key, NL.Array[I].TC});
  }
  if (T.empty())
    return FAILURE;
  // Equal keys keep list order.
  std::stable_sort(T.begin(), T.end(),
                   [](const KJobAllocateSpeedEntry &A, const KJobAllocateSpeedEntry &B) {
                     return A.Key > B.Key;
                   });

  for (const KJobAllocateSpeedEntry &E : T) {
    if (__KJobAllocateTakeWhole(RQ, E.N, E.TC, RQIndex, MinTPN, MaxTPN, NodeMap, NodeIndex,
                                BestList, TaskCount, NodeCount))
      return SUCCESS;
  }
  return SUCCESS;
}

static const kpar_t *__KJobAllocatePar(const knode_t *N)
{
  if (N == nullptr || N->PtIndex < 0 || N->PtIndex > KMAX_PAR)
    return nullptr;
  return &KPar[N->PtIndex];
}

int KJobAllocatePriority(const kjob_t *J, const kreq_t *RQ, knl_t &NL, int RQIndex,
                         int *MinTPN, int *MaxTPN, kmap_t &NodeMap, int AffinityLevel,
                         int *NodeIndex, knl_t **BestList, int *TaskCount, int *NodeCount,
                         long StartTime)
{
  KLOG(4, fSCHED, klTRACE1, "%s(%s,RQ,...)\n", __func__, __KJobAllocateJobName(J));
  if (!__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  const int Count = KNLCount(&NL);
  if (Count == 0)
    return FAILURE;

  const int Max = KSched.M[kxoNode];
  if (Max <= 0) {
    KLOG(1, fSCHED, klALERT, "cannot allocate memory for nodelist in %s\n", __func__);
    return FAILURE;
  }
  std::vector<knpri_t> &T = KJobAllocateNodePrio;
  if (static_cast<int>(T.size()) < Max + 1)
    T.resize(static_cast<size_t>(Max) + 1);

  const kpar_t *P = __KJobAllocatePar(NL.Array[0].N);

  int C = 0;
  for (int I = 0; I < Count && C < Max; I++) {
    knode_t *N = NL.Array[I].N;
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel)) {
      KLOG(7, fSCHED, klTRACE3, "node %s unavailable: NodeMap[%d]:%d != AffinityLevel:%d\n",
           N->Name, N->Index, (N->Index >= 0 && N->Index < NodeMap.Size) ? *NodeMap[N->Index] : -1,
           AffinityLevel);
      continue;
    }
    double Prio = 0.0;
    KNodeGetPriority(N, J, RQ, nullptr, static_cast<KNodeAffinityTypeEnum>(*NodeMap[N->Index]),
                     bmisset(&N->IFlags, knifIsPref) ? TRUE : FALSE, &Prio, StartTime, nullptr);
    T[static_cast<size_t>(C++)] = knpri_t{N, NL.Array[I].TC, Prio};
  }
  T[static_cast<size_t>(C)] = knpri_t{nullptr, 0, 0.0};
  if (C == 0) {
    KLOG(6, fSCHED, klTRACE2, "no nodes with with affinity level %d\n", AffinityLevel);
    return FAILURE;
  }
  // Highest first; equal priorities keep list order.
  std::stable_sort(T.begin(), T.begin() + C,
                   [](const knpri_t &A, const knpri_t &B) { return A.Prio > B.Prio; });

  const bool SharedMem = (P != nullptr && bmisset(&P->Flags, kpfSharedMem));
  long MemSum = 0;
  for (int I = 0; I < C; I++) {
    knode_t *N = T[static_cast<size_t>(I)].N;
    const int TC = __KJobAllocateCount(T[static_cast<size_t>(I)].TC, MinTPN[RQIndex],
                                       MaxTPN[RQIndex]);
    if (TC == 0 || !__KJobAllocateTake(RQIndex, N, TC, NodeIndex, BestList, TaskCount, NodeCount))
      continue;
    MemSum += N->CRes.Mem;
    if (TC >= N->CRes.Procs && __KJobAllocateDedicated(RQ))
      __KJobAllocateMarkUnavailable(NodeMap, N);
    if (!__KJobAllocateDone(RQ, RQIndex, TaskCount, NodeCount))
      continue;
    KLOG(6, fSCHED, klTRACE2, "all required nodes found\n");
    // Shared-memory partitions also need the memory the requirement asks for in total.
    if (SharedMem && MemSum < RQ->ReqMem)
      continue;
    if (SharedMem)
      KLOG(6, fSCHED, klTRACE2,
           "Job wide requirements fulfilled (%d/%d tasks) (%d/%d nodes) (%d/%d mem)\n",
           TaskCount[RQIndex], RQ->TaskCount, NodeCount[RQIndex], RQ->NodeCount,
           static_cast<int>(MemSum), RQ->ReqMem);
    return __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
  }
  return SUCCESS;
}

// The task distribution in force for J: its own, else its class's, else the global one.
static KTaskDistEnum __KJobAllocateDistPolicy(const kjob_t *J)
{
  if (J->DistPolicy != ktdNONE)
    return J->DistPolicy;
  const kclass_t *C = J->Credential.C;
  if (C != nullptr && C->DistPolicy != ktdNONE)
    return static_cast<KTaskDistEnum>(C->DistPolicy);
  return KPar[0].DistPolicy;
}

// Satisfied, and under a dispersed distribution also one node per task, also when a bucket
// runs out: otherwise a bucket boundary would decide whether the tasks are dispersed.
static bool __KJobAllocateMinResourceDone(const kreq_t *RQ, int RQIndex, const int *TaskCount,
                                          const int *NodeCount, bool Disperse)
{
  if (Disperse && NodeCount[RQIndex] < RQ->TaskCount)
    return false;
  return __KJobAllocateDone(RQ, RQIndex, TaskCount, NodeCount);
}

int KJobAllocateMinResource(kjob_t *J, kreq_t *RQ, const knl_t &NL, int RQIndex, int *MinTPN,
                            int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                            knl_t **BestList, int *TaskCount, int *NodeCount)
{
  if (J == nullptr ||
      !__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  const bool Disperse = (__KJobAllocateDistPolicy(J) == ktdDisperse);
  const int Count = KNLCount(&NL);
  // Without any memory size recorded, one bucket admits every node rather than none.
  const bool NoBuckets = (KSched.CfgMem[0] < 0);

  for (int B = 0; B <= KMAX_CFGMEM && (NoBuckets ? B == 0 : KSched.CfgMem[B] >= 0); B++) {
    const bool LastBucket = NoBuckets || B == KMAX_CFGMEM || KSched.CfgMem[B + 1] < 0;
    const int Bucket = NoBuckets ? -1 : KSched.CfgMem[B];
    for (int I = Count - 1; I >= 0; I--) {
      knode_t *N = NL.Array[I].N;
      if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
        continue;
      KLOG(9, fSCHED, klTRACE3, "comparing node '%s' mem %d with mem bucket %d\n", N->Name,
           N->CRes.Mem, Bucket);
      if (!LastBucket && N->CRes.Mem > Bucket)
        continue;
      int TC = __KJobAllocateCount(NL.Array[I].TC, MinTPN[RQIndex], MaxTPN[RQIndex]);
      if (RQ->TasksPerNode > 0)
        TC -= TC % RQ->TasksPerNode;
      if (TC == 0 ||
          !__KJobAllocateTake(RQIndex, N, TC, NodeIndex, BestList, TaskCount, NodeCount))
        continue;
      if (NodeIndex[RQIndex] > KSched.JobMaxNodeCount) {
        KJobSetHold(J, khBatch, 0, khrNoResources, "job requests too many nodes");
        return FAILURE;
      }
      if (__KJobAllocateDedicated(RQ))
        __KJobAllocateMarkUnavailable(NodeMap, N);
      if (__KJobAllocateMinResourceDone(RQ, RQIndex, TaskCount, NodeCount, Disperse))
        return __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
    }
    if (__KJobAllocateMinResourceDone(RQ, RQIndex, TaskCount, NodeCount, Disperse))
      return __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
  }
  return SUCCESS;
}

int KJobAllocateContiguous(kjob_t *J, kreq_t *RQ, knl_t &NL, int RQIndex, int *MinTPN,
                           int *MaxTPN, kmap_t &NodeMap, int AffinityLevel, int *NodeIndex,
                           knl_t **BestList, int *TaskCount, int *NodeCount)
{
  if (J == nullptr ||
      !__KJobAllocateArgsOK(RQ, RQIndex, MinTPN, MaxTPN, NodeIndex, BestList, TaskCount,
                            NodeCount))
    return FAILURE;
  const int Count = KNLCount(&NL);
  if (Count == 0)
    return FAILURE;
  knl_t Candidates;
  for (int I = 0; I < Count; I++) {
    knode_t *N = NL.Array[I].N;
    if (!__KJobAllocateEligible(NodeMap, N, AffinityLevel))
      continue;
    const int TC = __KJobAllocateCount(NL.Array[I].TC, MinTPN[RQIndex], MaxTPN[RQIndex]);
    if (TC > 0 && KNLAdd(&Candidates, N, TC) == FAILURE)
      return FAILURE;
  }
  if (KNLCount(&Candidates) == 0)
    return FAILURE;

  knl_t Selected;
  if (KNLSelectContiguousBestFit(NL.Array[0].N->PtIndex, J->Request.TC, &Candidates,
                                 &Selected) == FAILURE)
    return FAILURE;
  for (int I = 0, SCount = KNLCount(&Selected); I < SCount; I++) {
    knode_t *N = Selected.Array[I].N;
    if (!__KJobAllocateTake(RQIndex, N, Selected.Array[I].TC, NodeIndex, BestList, TaskCount,
                            NodeCount))
      continue;
    // A run is used whole by one job: its nodes are not shared whatever the requirement asks.
    __KJobAllocateMarkUnavailable(NodeMap, N);
    if (__KJobAllocateDone(RQ, RQIndex, TaskCount, NodeCount))
      return __KJobAllocateFinish(RQIndex, NodeIndex, BestList);
  }
  return SUCCESS;
}
