// Idle-task selection (include/KNodeIdle.h).
//
// The node test (KNodeIdleCheckNode) reads the job facts worked out once per call
// (KNodeIdleCtxInit). With a client pool, the node checks of KNodeSelectIdleTasks run on its
// workers while the main thread waits for them: they read jobs, nodes and requirements only and
// write their results through the selection's own mutexes.
#include "KNodeIdle.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "KBusDir.h"
#include "KJobPar.h"
#include "KLog.h"
#include "KNL.h"
#include "KReqCheck.h"
#include "KSysStart.h"
#include "KTelemetry.h"
#include "KUBitmap.h"
#include "KUThreadPool.h"
#include "kuvo-global.h"

IdleNodeProcessor::IdleNodeProcessor(const kjob_t *Job, const knl_t *NodeList,
                                     knl_t *IdleNodeList, kmap_t *NodeMap,
                                     int *AvailableNodeCount, int *AvailableTaskCount,
                                     reject_list *RejectCount)
    : m_Job(Job), m_JobRequirement(nullptr), m_NodeList(NodeList), m_IdleNodeList(IdleNodeList),
      m_RequirementIndex(0), m_NodeMap(NodeMap), m_AvailableNodeCount(AvailableNodeCount),
      m_AvailableTaskCount(AvailableTaskCount), m_RejectCount(RejectCount),
      m_AvailableNodeListIndex(0), NodeIndex(0), ActiveThreads(0)
{
}

// The lock of one step, taken only while workers may share the processor.
static std::unique_lock<std::mutex> __IdleNodeLock(std::mutex &M, bool Shared)
{
  return Shared ? std::unique_lock<std::mutex>(M) : std::unique_lock<std::mutex>(M, std::defer_lock);
}

knode_t *IdleNodeProcessor::GetNextNode(int *Index)
{
  auto L = __IdleNodeLock(NodeIndexMutex, m_Shared);
  knode_t *N = nullptr;
  if (KNLGetNodeAtIndex(m_NodeList, NodeIndex, &N) == FAILURE)
    return nullptr;
  *Index = NodeIndex++;
  return N;
}

void IdleNodeProcessor::IncrementRejectCount(int RejectIndex)
{
  if (m_RejectCount == nullptr || RejectIndex < 0 || RejectIndex >= karLAST)
    return;
  auto L = __IdleNodeLock(RejectCountMutex, m_Shared);
  m_RejectCount[m_RequirementIndex][RejectIndex]++;
}

void IdleNodeProcessor::SetNodeMapAffinity(int Index, char Affinity)
{
  if (m_NodeMap == nullptr || Index < 0 || Index >= m_NodeMap->Size)
    return;
  auto L = __IdleNodeLock(NodeMapMutex, m_Shared);
  *(*m_NodeMap)[Index] = Affinity;
}

int IdleNodeProcessor::IncrementAvailableCounts(int TaskCount)
{
  auto L = __IdleNodeLock(AvailableCountMutex, m_Shared);
  m_AvailableNodeCount[m_RequirementIndex]++;
  return m_AvailableTaskCount[m_RequirementIndex] += TaskCount;
}

int IdleNodeProcessor::IncrementAvailableNodeIndex()
{
  auto L = __IdleNodeLock(AvailableIndexMutex, m_Shared);
  return m_AvailableNodeListIndex++;
}

int IdleNodeProcessor::SetNodeListInfo(int Index, knode_t *N, int TaskCount)
{
  auto L = __IdleNodeLock(IdleListMutex, m_Shared);
  knl_t *NL = &m_IdleNodeList[m_RequirementIndex];
  KNLSetNodeAtIndex(NL, Index, N);
  KNLSetTCAtIndex(NL, Index, TaskCount);
  return KNLGetTCAtIndex(NL, Index);
}

void IdleNodeProcessor::ThreadClosing()
{
  std::lock_guard<std::mutex> L(ActiveThreadsMutex);
  if (--ActiveThreads == 0)
    CompletionSignal.notify_all();
}

bool KNodeIdleRsvRule(const kjob_t *J, const kreq_t *RQ)
{
  return bmisset(&J->Flags, kjfAdvRsv) && !bmisset(&J->IFlags, kjifNotAdvres) &&
         KReqIsGlobalOnly(RQ) == FALSE;
}

void KNodeIdleCtxInit(const kjob_t *J, const kreq_t *RQ, knodeidlectx_t *C)
{
  KReqCheckNowInit(J, RQ, &C->Check);
  C->RsvRule = J != nullptr && RQ != nullptr && KNodeIdleRsvRule(J, RQ);
}

// The tail of the node test after the resource check RC gave TC and *Affinity.
static int __IdleCheckTail(const kreq_t *RQ, const knode_t *N, int ListedTC, bool RsvRule,
                           int RC, int TC, int *Tasks, char *Affinity, int *Reason)
{
  if (RC == FAILURE) {
    // Only the tasks of accepted nodes count: a refused node adds nothing.
    return FAILURE;
  }
  if (RsvRule) {
    if (*Affinity < knmRequired || *Affinity > knmNegativeAffinity) {
      KLOG(6, fSCHED, klTRACE2, "node '%s' rejected (not reserved)\n", N->Name);
      *Reason = -1; // refused without a counted reason
      return FAILURE;
    }
    KLOG(6, fSCHED, klTRACE2, "node '%s' added (reserved)\n", N->Name);
  }
  int T = std::min(TC, ListedTC);
  if (RQ->TasksPerNode > 0)
    T -= T % RQ->TasksPerNode;
  if (T <= 0) {
    // Nothing left after the tasks-per-node rounding: the node is no use to the job.
    *Reason = karCPU;
    return FAILURE;
  }
  *Tasks = T;
  return SUCCESS;
}

int KNodeIdleCheckNodeCtx(const knodeidlectx_t &C, const knode_t *N, int ListedTC, int *Tasks,
                          char *Affinity, int *Reason, long *Avail)
{
  int TC = 0;
  *Reason = karNONE;
  *Affinity = knmNONE;
  *Tasks = 0;
  long ATime = 0;
  const int RC = KReqCheckNResNow(C.Check, N, &TC, Reason, Affinity, &ATime);
  if (Avail != nullptr)
    *Avail = ATime;
  return __IdleCheckTail(C.Check.RQ, N, ListedTC, C.RsvRule, RC, TC, Tasks, Affinity, Reason);
}

int KNodeIdleCheckNode(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int ListedTC,
                       bool RsvRule, int *Tasks, char *Affinity, int *Reason, long *Avail)
{
  // The facts of the job are worked out here for this node alone: a caller that checks many
  // nodes makes them once (KNodeIdleCtxInit) and calls KNodeIdleCheckNodeCtx.
  knodeidlectx_t C;
  KReqCheckNowInit(J, RQ, &C.Check);
  C.RsvRule = RsvRule;
  return KNodeIdleCheckNodeCtx(C, N, ListedTC, Tasks, Affinity, Reason, Avail);
}

void IdleNodeProcessor::__Run()
{
  const kjob_t *J = m_Job;
  const kreq_t *RQ = m_JobRequirement;
  // The facts of the job, worked out once per worker (they only read).
  knodeidlectx_t C;
  KNodeIdleCtxInit(J, RQ, &C);
  if (!m_Shared) {
    __RunAlone(C);
    return;
  }
  int P = 0;
  for (knode_t *N = GetNextNode(&P); N != nullptr; N = GetNextNode(&P)) {
    int Tasks = 0, Reason = karNONE;
    char Affinity = knmNONE;
    if (KNodeIdleCheckNodeCtx(C, N, KNLGetTCAtIndex(m_NodeList, P), &Tasks, &Affinity,
                              &Reason) == FAILURE) {
      if (Reason >= 0)
        IncrementRejectCount(Reason);
      SetNodeMapAffinity(N->Index, knmUnavailable);
      continue;
    }
    int Slot = IncrementAvailableNodeIndex();
    int Stored = SetNodeListInfo(Slot, N, Tasks);
    int Total = IncrementAvailableCounts(Stored);
    SetNodeMapAffinity(N->Index, Affinity);
    KLOG(6, fSCHED, klTRACE2, "node[%d] %s added to task list (%d tasks : %d tasks total)\n",
         Slot, N->Name, Stored, Total);
  }
}

// The loop of __Run for one thread alone: the same steps in the same order, the lists and
// counters read and written where they lie (a write the idle list has no room for takes the
// growing calls, as the locked step does).
void IdleNodeProcessor::__RunAlone(const knodeidlectx_t &C)
{
  const knl_t *FNL = m_NodeList;
  knl_t *NL = &m_IdleNodeList[m_RequirementIndex];
  int *Rej = (m_RejectCount != nullptr) ? m_RejectCount[m_RequirementIndex] : nullptr;
  char *Map = (m_NodeMap != nullptr) ? m_NodeMap->Map : nullptr;
  const int MapSize = (m_NodeMap != nullptr) ? m_NodeMap->Size : 0;
  int &NodesFound = m_AvailableNodeCount[m_RequirementIndex];
  int &TasksFound = m_AvailableTaskCount[m_RequirementIndex];
  const knalloc_old_t *A = (FNL != nullptr) ? FNL->Array : nullptr;
  const int Size = (A != nullptr) ? FNL->Size : 0;
  knode_t *N = nullptr;
  int P = NodeIndex;
  for (; P >= 0 && P < Size && (N = A[P].N) != nullptr; P++) {
    int Tasks = 0, Reason = karNONE;
    char Affinity = knmNONE;
    const int Index = N->Index;
    if (KNodeIdleCheckNodeCtx(C, N, A[P].TC, &Tasks, &Affinity, &Reason) == FAILURE) {
      if (Rej != nullptr && Reason >= 0 && Reason < karLAST)
        Rej[Reason]++;
      if (Map != nullptr && Index >= 0 && Index < MapSize)
        Map[Index] = static_cast<char>(knmUnavailable);
      continue;
    }
    const int Slot = m_AvailableNodeListIndex++;
    int Stored = Tasks;
    if (!KNLSetValInPlace(NL, Slot, N, Tasks)) {
      KNLSetNodeAtIndex(NL, Slot, N);
      KNLSetTCAtIndex(NL, Slot, Tasks);
      Stored = KNLGetTCAtIndex(NL, Slot);
    }
    NodesFound++;
    const int Total = (TasksFound += Stored);
    if (Map != nullptr && Index >= 0 && Index < MapSize)
      Map[Index] = Affinity;
    KLOG(6, fSCHED, klTRACE2, "node[%d] %s added to task list (%d tasks : %d tasks total)\n",
         Slot, N->Name, Stored, Total);
  }
  NodeIndex = P;
}

void *IdleNodeProcessor::IdleNodeProcessingThread(void *Data)
{
  IdleNodeProcessor *IP = static_cast<IdleNodeProcessor *>(Data);
  IP->__Run();
  IP->ThreadClosing();
  return nullptr;
}

static int __KNodeIdlePerWorker = KNODEIDLE_NODES_PER_WORKER;

void KNodeIdleSetNodesPerWorker(int N)
{
  __KNodeIdlePerWorker = (N > 0) ? N : KNODEIDLE_NODES_PER_WORKER;
}

int KNodeIdleWorkers(int Free, int Nodes)
{
  return KTPWorkersFor(Free, Nodes, __KNodeIdlePerWorker);
}

// Nodes of the feasible list NL, counted up to Cap (enough to decide the workers).
static int __KNodeIdleCount(const knl_t *NL, int Cap)
{
  const knalloc_old_t *A = (NL != nullptr) ? NL->Array : nullptr;
  const int Size = (A != nullptr) ? NL->Size : 0;
  int P = 0;
  while (P < Cap && P < Size && A[P].N != nullptr)
    P++;
  return P;
}

int IdleNodeProcessor::ProcessNodes(const kreq_t *JobRequirement, int RequirementIndex)
{
  m_JobRequirement = JobRequirement;
  m_RequirementIndex = RequirementIndex;
  m_AvailableNodeListIndex = 0;
  NodeIndex = 0;
  ActiveThreads = 0;
  int Queued = 0;
  const int Free = KTPGetAvailableThreadCount(ClientThreadPool);
  int Workers = 0;
  if (ClientThreadPool != nullptr && Free >= 2) {
    const long Cap = static_cast<long>(Free) * __KNodeIdlePerWorker;
    Workers = KNodeIdleWorkers(
        Free, __KNodeIdleCount(m_NodeList, static_cast<int>(std::min<long>(Cap, 1L << 30))));
  }
  if (Workers > 0) {
    std::unique_lock<std::mutex> L(ActiveThreadsMutex);
    for (int T = 0; T < Workers; T++) {
      // Counted before queueing: a worker may finish before the next request is queued.
      ActiveThreads++;
      if (KTPAddRequest(ClientThreadPool, 0, IdleNodeProcessingThread, this) == FAILURE) {
        ActiveThreads--;
        continue;
      }
      Queued++;
    }
    if (Queued > 0)
      CompletionSignal.wait(L, [this] { return ActiveThreads == 0; });
  }
  if (Queued == 0) {
    // Only this thread touches the processor now: its steps need no locks.
    m_Shared = false;
    __Run();
    m_Shared = true;
  }
  return m_AvailableNodeListIndex;
}

static bool __CompareInternalIndex(const std::pair<knode_t *, int> &A,
                                  const std::pair<knode_t *, int> &B)
{
  return A.first->Index < B.first->Index;
}

// TRUE when the first Count entries of NL hold nodes in strictly rising node-table index:
// the order the sort would give, so the entries can stay where they are.
static bool __IdleListInOrder(const knl_t *NL, int Count)
{
  if (Count <= 0 || NL->Array == nullptr || Count > NL->Size)
    return false;
  const knalloc_old_t *A = NL->Array;
  if (A[0].N == nullptr)
    return false;
  for (int I = 1; I < Count; I++)
    if (A[I].N == nullptr || !(A[I - 1].N->Index < A[I].N->Index))
      return false;
  return true;
}

// Orders the first Count entries of NL by node-table index and ends the list after them.
static void __SortIdleList(knl_t *NL, int Count)
{
  if (__IdleListInOrder(NL, Count)) {
    KNLTerminateAtIndex(NL, Count);
    return;
  }
  // Kept from call to call (per thread): the selection sorts for every job it tries.
  static thread_local std::vector<std::pair<knode_t *, int>> E;
  E.clear();
  E.reserve(Count);
  for (int I = 0; I < Count; I++) {
    knode_t *N = nullptr;
    int TC = 0;
    KNLGetValAtIndex(NL, I, &N, &TC);
    if (N != nullptr)
      E.emplace_back(N, TC);
  }
  if (E.empty()) {
    KNLClear(NL);
    return;
  }
  std::sort(E.begin(), E.end(), __CompareInternalIndex);
  for (size_t I = 0; I < E.size(); I++) {
    KNLSetNodeAtIndex(NL, static_cast<int>(I), E[I].first);
    KNLSetTCAtIndex(NL, static_cast<int>(I), E[I].second);
  }
  KNLTerminateAtIndex(NL, static_cast<int>(E.size()));
}

int KNodeSelectIdleTasks(const kjob_t *Job, const kreq_t *Requirement,
                         const knl_t *FeasibleNodeList, knl_t *IdleNodeList, int *TaskCount,
                         int *NodeCount, kmap_t *NodeMap, reject_list *RejCount)
{
  if (TaskCount != nullptr)
    *TaskCount = 0;
  if (NodeCount != nullptr)
    *NodeCount = 0;
  if (RejCount != nullptr)
    for (int R = 0; R < KMAX_REQ_PER_JOB; R++)
      for (int I = 0; I < karLAST; I++)
        RejCount[R][I] = 0;
  if (Job == nullptr || IdleNodeList == nullptr || FeasibleNodeList == nullptr)
    return FAILURE;
  int AvailNC[KMAX_REQ_PER_JOB] = {}, AvailTC[KMAX_REQ_PER_JOB] = {};
  IdleNodeProcessor IP(Job, FeasibleNodeList, IdleNodeList, NodeMap, AvailNC, AvailTC, RejCount);
  int TotalTC = 0, TotalNC = 0;
  bool Failed = false;
  for (int R = 0; R < KMAX_REQ_PER_JOB && Job->Req[R] != nullptr; R++) {
    const kreq_t *RQ = Job->Req[R];
    if (Requirement != nullptr && RQ != Requirement)
      continue;
    AvailNC[R] = 0;
    AvailTC[R] = 0;
    int Written = IP.ProcessNodes(RQ, R);
    __SortIdleList(&IdleNodeList[R], Written);
    TotalTC += AvailTC[R];
    TotalNC += AvailNC[R];
    if (AvailTC[R] < RQ->TaskCount) {
      KLOG(3, fSCHED, klTRACE1, "inadequate feasible tasks found for job %s:%d (%d < %d)\n",
           Job->Name, R, AvailTC[R], RQ->TaskCount);
      Failed = true;
    }
    if (RQ->NodeCount > 0 && AvailNC[R] < RQ->NodeCount) {
      KLOG(3, fSCHED, klTRACE1, "inadequate nodes found for job %s:%d (%d < %d)\n", Job->Name, R,
           AvailNC[R], RQ->NodeCount);
      Failed = true;
    }
  }
  if (TaskCount != nullptr)
    *TaskCount = TotalTC;
  if (NodeCount != nullptr)
    *NodeCount = TotalNC;
  if (Failed)
    return FAILURE;
  if (KSched.Telemetry != nullptr && KSched.Telemetry->IsTypeEnabled(kdtOutput) &&
      KSched.Telemetry->IsFunctionEnabled("KNodeSelectIdleTasks"))
    KNodeSelectIdleTasksOutput("KNodeSelectIdleTasks", Job, IdleNodeList, AvailNC, &TotalTC,
                               &TotalNC, NodeMap, FeasibleNodeList, RejCount);
  return SUCCESS;
}

int KNodeSelectIdleTasksOutput(const char *Function, const kjob_t *Job, const knl_t *IdleNodeList,
                               const int *AvailNodeCount, const int *TaskCount,
                               const int *NodeCount, const kmap_t *NodeMap,
                               const knl_t *FeasibleNodeList, const reject_list *RejCount)
{
  if (Function == nullptr || Job == nullptr)
    return FAILURE;
  std::string Data;
  char Key[32];
  for (int R = 0; R < KMAX_REQ_PER_JOB && Job->Req[R] != nullptr; R++) {
    if (IdleNodeList == nullptr)
      break;
    std::string List;
    IdleNodeList[R].ToString(1, ",", '\0', 1, List);
    snprintf(Key, sizeof(Key), "IdleNodeList%02d", R);
    Data += std::string(Key) + "=" + List + " (" +
            std::to_string((AvailNodeCount != nullptr) ? AvailNodeCount[R] : 0) + ")\n";
  }
  if (TaskCount != nullptr)
    Data += "AvailTaskCount=" + std::to_string(*TaskCount) + "\n";
  if (NodeCount != nullptr)
    Data += "AvailNodeCount=" + std::to_string(*NodeCount) + "\n";
  if (NodeMap != nullptr && NodeMap->Map != nullptr && FeasibleNodeList != nullptr) {
    Data += "NodeMap=";
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(FeasibleNodeList, I, &N) == SUCCESS; I++)
      if (N != nullptr && N->Index >= 0 && N->Index < NodeMap->Size)
        Data += std::string((I > 0) ? "," : "") + N->Name + ":" +
                std::to_string(static_cast<int>(NodeMap->Map[N->Index]));
    Data += "\n";
  }
  if (RejCount != nullptr)
    for (int R = 0; R < KMAX_REQ_PER_JOB && Job->Req[R] != nullptr; R++) {
      snprintf(Key, sizeof(Key), "RejCount[%02d]=", R);
      Data += Key;
      for (int K = 0; K < karLAST; K++)
        Data += ((K > 0) ? "," : "") + std::to_string(RejCount[R][K]);
      Data += "\n";
    }
  KLOG(7, fSCHED, klTRACE3, "%s: telemetry output for job %s (%d tasks, %d nodes)\n", Function,
       Job->Name, (TaskCount != nullptr) ? *TaskCount : 0, (NodeCount != nullptr) ? *NodeCount : 0);
  const int Sent = KBusDirSendTelemetry("telemetry.output", 0, "%s %s\n%s", __FILE_NAME__,
                                                 Function, __LINE__, Function, Job->Name, Data);
  return (Sent > 0) ? SUCCESS : FAILURE;
}

