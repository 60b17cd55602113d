// Availability ranges of a job requirement across its feasible nodes (include/KJobGetRange.h).
#include "KJobGetRange.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KBusDir.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KRange.h"
#include "KReqFNL.h"
#include "KJobSNRange.h"
#include "KJobWho.h"
#include "KSysStart.h"
#include "KTelemetry.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "KUTime.h"
#include "KUTimer.h"
#include "kuvo-global.h"

// Range lists end at the first entry whose ETime is 0. Loops stop at this index at the latest,
// which leaves the last array slot for that terminator.
#define __KJGR_LAST (KMAX_RANGE - 1)

// Replaceable through the setter below, where a null argument brings the default back. It is read
// without a lock, so it has to be set while no search is running.
static kjobgetrangesnfn_t __KJobGetRangeSN = KJobGetSNRange;

void KJobGetRangeSetSNRangeFn(kjobgetrangesnfn_t Fn)
{
  __KJobGetRangeSN = (Fn != nullptr) ? Fn : KJobGetSNRange;
}

static int __KJobGetRangePerWorker = KJOBGETRANGE_NODES_PER_WORKER;

void KJobGetRangeSetNodesPerWorker(int N)
{
  // Zero and negative values restore the default.
  __KJobGetRangePerWorker = (N > 0) ? N : KJOBGETRANGE_NODES_PER_WORKER;
}

int KJobGetRangeWorkers(int Free, int Nodes)
{
  return KTPWorkersFor(Free, Nodes, __KJobGetRangePerWorker);
}

// The terminator is not counted, so code that copies a whole list takes this result plus one
// entries.
static int __KJobGetRangeCount(const krange_t *R)
{
  int N = 0;
  while (N < __KJGR_LAST && R[N].ETime != 0)
    N++;
  return N;
}

// The start of the first range of R holding MinTC tasks; KRANGE_INFINITY when none does.
static unsigned long __KJobGetRangeEarliest(const krange_t *R, int MinTC)
{
  for (int I = 0; I < __KJGR_LAST && R[I].ETime != 0; I++)
    if (R[I].TC >= MinTC)
      return R[I].STime;
  return KRANGE_INFINITY;
}

// Duration relative to the scheduler's clock as text.
static std::string __KJobGetRangeRel(long Time)
{
  char Buf[KMAX_NAME] = "";
  KULToTString(Time - KSched.Time, Buf);
  const char *P = Buf;
  while (*P == ' ')
    P++;
  return P;
}

// -- NodeProcessor

NodeProcessor::NodeProcessor(kjob_t *Job, kreq_t *Requirement, krange_t *RequiredRange,
                             const knl_t *NodeList, long MinStartTime, kbool_t FindMaxEndRange,
                             kbool_t SeekLong, krange_t *GlobalRangeList, knl_t *MAvlNodeList,
                             kmap_t *NodeMap, int *AvailableNodeCount, int *AvailableTaskCount,
                             int *AvailableNodeListIndex, const kbitmap_t *RangeTypeBitmap)
    : m_Job(Job), m_Requirement(Requirement), m_RequiredRange(RequiredRange),
      m_NodeList(NodeList), m_MinStartTime(MinStartTime), m_FindMaxEndRange(FindMaxEndRange),
      m_SeekLong(SeekLong), m_GlobalRangeList(GlobalRangeList), m_MAvlNodeList(MAvlNodeList),
      m_NodeMap(NodeMap), m_AvailableNodeCount(AvailableNodeCount),
      m_AvailableTaskCount(AvailableTaskCount), m_AvailableNodeListIndex(AvailableNodeListIndex),
      m_RangeStartEarliestFlag(RangeTypeBitmap != nullptr &&
                               bmisset(RangeTypeBitmap, krtcStartEarliest) == TRUE),
      m_WindowLimit(RequiredRange[0].ETime), m_NodeIndex(0), m_ValidNodeCount(0),
      m_ActiveThreads(0), m_QueuedRequests(0), m_NextTurn(0), m_Draining(false), m_NextStore(0)
{
  // The zeroed array has ETime 0 in its first entry, which SetStartRange reads as nothing kept
  // yet.
  if (m_FindMaxEndRange == TRUE)
    m_KeptRange.reset(new krange_t[KMAX_RANGE]());
}

// Hands each list position to one worker. The position is also the node's slot in m_Results and
// its turn in __File, so results can be applied in list order however the workers overlap. Running
// past the results or the list returns null, which ends the worker's loop.
knode_t *NodeProcessor::GetNextNode(int *Position)
{
  std::lock_guard<std::mutex> L(NodeIndexMutex);
  knode_t *N = nullptr;
  if (m_NodeIndex >= static_cast<int>(m_Results.size()) ||
      KNLGetNodeAtIndex(m_NodeList, m_NodeIndex, &N) == FAILURE || N == nullptr)
    return nullptr;
  *Position = m_NodeIndex++;
  m_ValidNodeCount++;
  return N;
}

// Copied under the mutex because MergeRangesIntoGlobal may shorten the window's end while other
// workers are evaluating.
void NodeProcessor::GetRequiredRange(krange_t *Copy)
{
  std::lock_guard<std::mutex> L(RangeMutex);
  Copy[0] = m_RequiredRange[0];
  Copy[1] = m_RequiredRange[1];
}

unsigned long NodeProcessor::__CurrentWindowEnd()
{
  std::lock_guard<std::mutex> L(RangeMutex);
  return m_RequiredRange[0].ETime;
}

void NodeProcessor::SetNodeMapAffinity(int Index, char Affinity)
{
  if (m_NodeMap == nullptr || Index < 0 || Index >= m_NodeMap->Size)
    return;
  std::lock_guard<std::mutex> L(NodeMapMutex);
  *(*m_NodeMap)[Index] = Affinity;
}

// Normally the availability is turned into the times at which the job's wall time fits, and false
// means there are none. In maximal-end mode StartRange is the kept list: it is replaced when empty
// or when the new first range ends sooner. With a kept end of 500, a node ending at 400 replaces
// it, while one ending at 500 returns false and is not merged.
bool NodeProcessor::SetStartRange(const krange_t *AvailableRange, krange_t *StartRange)
{
  if (m_FindMaxEndRange != TRUE) {
    long WallTime = m_Job->SpecWCLimit[0];
    return KRLSFromA(WallTime, AvailableRange, StartRange) == SUCCESS &&
           StartRange[0].ETime != 0;
  }
  // Maximal-end mode: the list whose first range ends earliest is kept.
  if (AvailableRange[0].ETime == 0)
    return false;
  if (StartRange[0].ETime != 0 && AvailableRange[0].ETime >= StartRange[0].ETime)
    return false;
  // The extra entry carries the terminator along; without it the tail of a longer, older list
  // would still be read.
  std::memcpy(StartRange, AvailableRange,
              sizeof(krange_t) * (__KJobGetRangeCount(AvailableRange) + 1));
  return true;
}

int NodeProcessor::IncrementAvailableCounts(int TaskCount, const knode_t *N)
{
  std::lock_guard<std::mutex> L(AvailableCountMutex);
  KLOG(7, fSCHED, klTRACE3, "Adding %d tasks from node %s to AvailableTaskCount (%d) for job %s\n",
       TaskCount, N->Name, *m_AvailableTaskCount, m_Job->Name);
  *m_AvailableTaskCount += TaskCount;
  return ++*m_AvailableNodeCount;
}

// Entries are appended through an index shared with KJobGetRange, which writes the terminator
// after the whole pass. Until then the list must be read by count.
void NodeProcessor::SetAvailableNodeListInfo(knode_t *N, int TaskCount)
{
  const int R = m_Requirement->Index;
  if (m_MAvlNodeList == nullptr || R < 0 || R >= KMAX_REQ_PER_JOB)
    return;
  std::lock_guard<std::mutex> L(AvailableNodeMutex);
  knl_t *NL = &m_MAvlNodeList[R];
  KNLSetNodeAtIndex(NL, *m_AvailableNodeListIndex, N);
  KNLSetTCAtIndex(NL, *m_AvailableNodeListIndex, TaskCount);
  ++*m_AvailableNodeListIndex;
}

// When a node list is being collected nothing is merged, and the search window is not narrowed
// either.
void NodeProcessor::MergeRangesIntoGlobal(const krange_t *StartRange, char Affinity)
{
  if (m_MAvlNodeList != nullptr || m_GlobalRangeList == nullptr)
    return;
  std::lock_guard<std::mutex> L(RangeMutex);
  unsigned long Found = KRANGE_INFINITY;
  KRLMerge(m_GlobalRangeList, StartRange, m_Job->Request.TC, m_SeekLong, &Found);
  if (Affinity == knmRequired) {
    // The job must use this node: only the times at which it is available remain, also
    // against nodes merged after it.
    if (m_RequiredNodeRange == nullptr) {
      m_RequiredNodeRange.reset(new krange_t[KMAX_RANGE]());
      std::memcpy(m_RequiredNodeRange.get(), StartRange,
                  sizeof(krange_t) * (__KJobGetRangeCount(StartRange) + 1));
    } else {
      KRLAND(m_RequiredNodeRange.get(), m_RequiredNodeRange.get(), StartRange, FALSE);
    }
  }
  if (m_RequiredNodeRange != nullptr) {
    KRLAND(m_GlobalRangeList, m_GlobalRangeList, m_RequiredNodeRange.get(), FALSE);
    // The intersection may have removed the start that the merge reported, so the earliest one is
    // looked up again in what is left. With a deadline of 1000 and a start found at 600 the window
    // end becomes 600; with none found it is 1000.
    Found = __KJobGetRangeEarliest(m_GlobalRangeList, m_Job->Request.TC);
  }
  // Later nodes search no further than the earliest start found so far, and never past
  // the job's own deadline (a merge that finds nothing leaves the deadline).
  if (m_RangeStartEarliestFlag)
    m_RequiredRange[0].ETime = std::min(m_WindowLimit, Found);
}

// The last worker out wakes ProcessNodes. Signalling with the mutex held keeps the waiter from
// returning, and the processor from being destroyed, while the signal is still in use.
void NodeProcessor::ThreadClosing()
{
  std::lock_guard<std::mutex> L(ActiveThreadsMutex);
  if (m_ActiveThreads <= 0)
    return; // the inline run: nobody waits
  if (--m_ActiveThreads == 0)
    CompletionSignal.notify_all();
}

// Computes one node's result without touching the shared outputs, so several workers can run it at
// once; __Apply publishes the result later. It may run twice for a node, which is why all fields
// of R that it fills are reset first.
void NodeProcessor::__Evaluate(knode_t *N, WorkerStore *W, NodeResult *R)
{
  R->Evaluated = R->Found = R->HasStart = false;
  R->Affinity = knmNONE;
  R->TC = 0;
  R->Ranges.clear();
  // Maximal-end mode passes over nodes in any other state. Evaluated stays false, and __Apply then
  // leaves their map entry alone.
  if (m_FindMaxEndRange == TRUE && N->State != knsIdle && N->State != knsActive &&
      N->State != knsUp)
    return;
  R->Evaluated = true;
  // In maximal-end mode SetStartRange compares just the first range, so one is requested.
  const int RangeCount = (m_FindMaxEndRange == TRUE) ? 1 : KMAX_RANGE;
  krange_t Required[2];
  GetRequiredRange(Required);
  // Remembered so that __File can tell whether the window has moved since this evaluation.
  R->WindowEnd = Required[0].ETime;
  KLOG(7, fSCHED, klTRACE3,
       "Getting range for job %s on node %s (RequiredRange[0].STime: %ld, ETime: %ld)\n",
       m_Job->Name, N->Name, (long)Required[0].STime, (long)Required[0].ETime);
  char BRsvID[KMAX_NAME + 1] = ""; // the blocking reservation: not used here
  // The store still holds ranges from an earlier node or call. Zeroing the first entry makes both
  // lists empty even if the search writes nothing.
  W->AvailableRange[0] = krange_t{};
  W->StartRange[0] = krange_t{};
  R->Found = __KJobGetRangeSN(m_Job, m_Requirement, N, Required, RangeCount, &R->Affinity,
                              nullptr, W->AvailableRange.get(), nullptr, m_SeekLong,
                              BRsvID) == SUCCESS;
  if (!R->Found)
    return;
  R->TC = W->AvailableRange[0].TC;
  const krange_t *Keep = W->AvailableRange.get();
  if (m_FindMaxEndRange != TRUE) {
    R->HasStart = SetStartRange(W->AvailableRange.get(), W->StartRange.get());
    if (!R->HasStart)
      return;
    Keep = W->StartRange.get();
    // The tasks of a start in the first start range: the fewest the node keeps free over
    // the job's whole run from there, which may be fewer than its first availability holds.
    R->TC = std::min(R->TC, W->StartRange[0].TC);
  }
  // A result evaluated a second time still has its buffer, since clear() keeps the capacity;
  // others take over a used one to save an allocation.
  if (R->Ranges.capacity() == 0) {
    std::lock_guard<std::mutex> L(SpareMutex);
    if (!m_Spare.empty()) {
      R->Ranges.swap(m_Spare.back());
      m_Spare.pop_back();
    }
  }
  // Copied out because the worker's store is overwritten by its next node, possibly before this
  // result's turn comes. The terminator is included.
  R->Ranges.assign(Keep, Keep + __KJobGetRangeCount(Keep) + 1);
}

// Publishes one result to the map, the counts, the node list and the global ranges. __File calls
// it for one node at a time in list order, so the outcome does not depend on which worker finished
// first.
void NodeProcessor::__Apply(const NodeResult &R)
{
  knode_t *N = R.N;
  if (!R.Evaluated)
    return; // passed over: the map keeps knmUnavailable
  if (!R.Found) {
    KLOG(9, fSCHED, klDEBUG, "no reservation time found for job %s on node %s at %s\n",
         m_Job->Name, N->Name, __KJobGetRangeRel(m_MinStartTime).c_str());
    SetNodeMapAffinity(N->Index, knmUnavailable);
    return;
  }
  krange_t Required[2];
  GetRequiredRange(Required);
  KLOG(7, fSCHED, klTRACE3,
       "Found range for job %s on node %s (RequiredRange[0].STime:+%ld, ETime:+%ld), Earliest "
       "Start:+%ld\n",
       m_Job->Name, N->Name, (long)Required[0].STime - KSched.Time,
       (long)Required[0].ETime - KSched.Time,
       R.Ranges.empty() ? 0L : (long)R.Ranges[0].STime - KSched.Time);
  SetNodeMapAffinity(N->Index, R.Affinity);

  const krange_t *Start = nullptr;
  // The comparison with the kept list is made here rather than in __Evaluate, because it depends
  // on the nodes before this one.
  if (m_FindMaxEndRange == TRUE) {
    if (R.Ranges.empty() || !SetStartRange(R.Ranges.data(), m_KeptRange.get()))
      return;
    Start = m_KeptRange.get();
  } else {
    if (!R.HasStart)
      return;
    Start = R.Ranges.data();
  }

  // Only a node that can start by the beginning of the window counts as available. With a window
  // starting at 100, a start range from 100 counts; one from 160 does not, yet it is still merged
  // into the global ranges below.
  if (Start[0].ETime != 0 && Start[0].STime <= Required[0].STime) {
    const int TC = R.TC;
    IncrementAvailableCounts(TC, N);
    if (m_MAvlNodeList != nullptr) {
      // A node qualifies for the list while its number of RMap entries is below the limit: with a
      // limit of 10, nine entries pass and ten do not.
      if (static_cast<long>(N->RMap.size()) < KSched.MaxRsvPerNode) {
        KLOG(7, fSCHED, klTRACE3, "node %d '%sx%d' added to nodelist\n", N->Index, N->Name, TC);
        SetAvailableNodeListInfo(N, TC);
      } else {
        KLOG(7, fSCHED, klTRACE3, "node %d '%sx%d' not added to nodelist (MAXRSVPERNODE)\n",
             N->Index, N->Name, TC);
      }
    }
  } else {
    KLOG(7, fSCHED, klTRACE3,
         "availability does not fit into primary requested time range on node %s at %s (A[0]: "
         "%ld:%ld  R: %ld:%ld)\n",
         N->Name, __KJobGetRangeRel(m_MinStartTime).c_str(), (long)Start[0].STime,
         (long)Start[0].ETime, (long)Required[0].STime, (long)Required[0].ETime);
    // Each later range is read only if the one before it is not the terminator, because a result
    // stores nothing beyond its terminator.
    KLOG(7, fSCHED, klTRACE3,
         "availability does not fit into primary requested time range on node %s at %ld (A[1]: "
         "%ld:%ld  A[2]: %ld:%ld)\n",
         N->Name, m_MinStartTime, (Start[0].ETime != 0) ? (long)Start[1].STime : 0L,
         (Start[0].ETime != 0) ? (long)Start[1].ETime : 0L,
         (Start[0].ETime != 0 && Start[1].ETime != 0) ? (long)Start[2].STime : 0L,
         (Start[0].ETime != 0 && Start[1].ETime != 0) ? (long)Start[2].ETime : 0L);
  }
  MergeRangesIntoGlobal(Start, R.Affinity);
}

// Marks a result ready and applies all results whose turn has come. If positions 1 and 2 are filed
// while 0 is still being evaluated, they wait; the worker that files 0 then applies 0, 1 and 2 in
// a row.
void NodeProcessor::__File(int Position, WorkerStore *W)
{
  std::unique_lock<std::mutex> L(TurnMutex);
  m_Results[Position].Ready = true;
  // One worker drains at a time. It looks at Ready again under this same mutex before it stops, so
  // a result filed meanwhile is not left behind.
  if (m_Draining)
    return; // the worker applying results takes this one in its turn
  m_Draining = true;
  while (m_NextTurn < static_cast<int>(m_Results.size()) && m_Results[m_NextTurn].Ready) {
    NodeResult &R = m_Results[m_NextTurn];
    // The lock is dropped during the slow part so that others can go on filing; m_Draining keeps
    // them from applying. This worker's store is free for a second evaluation, as its own result
    // has already been copied out.
    L.unlock();
    // The window narrowed since this node was evaluated: evaluate it again with the window
    // the nodes before it leave, as an inline run would have.
    if (R.Evaluated && m_RangeStartEarliestFlag && R.WindowEnd != __CurrentWindowEnd())
      __Evaluate(R.N, W, &R);
    __Apply(R);
    if (R.Ranges.capacity() > 0) {
      // Kept for the next evaluation; a long list is given back rather than kept.
      std::vector<krange_t> Used;
      Used.swap(R.Ranges);
      Used.clear();
      std::lock_guard<std::mutex> S(SpareMutex);
      // Staying within the reserved capacity means push_back does not reallocate while the mutex
      // is held.
      if (Used.capacity() <= 64 && m_Spare.size() < m_Spare.capacity())
        m_Spare.push_back(std::move(Used));
    }
    L.lock();
    // Advanced only after the result is fully applied, with the lock held again.
    m_NextTurn++;
  }
  // Still under the lock that covered the last look at Ready, so the next worker to file sees
  // false and takes over the draining.
  m_Draining = false;
}

void NodeProcessor::__Run()
{
  WorkerStore *W = nullptr;
  {
    // This mutex guards m_NextStore as well as the node index, so no two workers share a store.
    std::lock_guard<std::mutex> L(NodeIndexMutex);
    if (m_NextStore < m_Stores.size())
      W = m_Stores[m_NextStore++].get();
  }
  if (W == nullptr)
    return; // more workers than stores: cannot happen, the stores are made per request
  int Position = 0;
  for (knode_t *N = GetNextNode(&Position); N != nullptr; N = GetNextNode(&Position)) {
    // The reference stays valid because m_Results gets its size before any worker starts and is
    // not resized until they are all done.
    NodeResult &R = m_Results[Position]; // this worker's alone until filed
    R.N = N;
    __Evaluate(N, W, &R);
    __File(Position, W);
  }
}

// The pool's entry point, also called directly for an inline run. ThreadClosing has to be the last
// use of the processor: once the final worker has signed off, ProcessNodes may return and its
// owner may destroy the object.
void *NodeProcessor::NodeProcessingThread(void *Data)
{
  NodeProcessor *NP = static_cast<NodeProcessor *>(Data);
  NP->__Run();
  NP->ThreadClosing();
  return nullptr;
}

// Never destroyed, so that the exit's destructors cannot pull the pool from under a pass still
// running. It holds no more stores than the most that calls held at once (one per idle pool
// worker).
std::vector<std::unique_ptr<NodeProcessor::WorkerStore>> &NodeProcessor::__StorePool()
{
  static auto *Pool = new std::vector<std::unique_ptr<WorkerStore>>();
  return *Pool;
}

std::mutex &NodeProcessor::__StorePoolMutex()
{
  static auto *M = new std::mutex();
  return *M;
}

// Reuses idle stores first and allocates the rest after the pool's mutex is released, so other
// calls do not wait on the allocation.
void NodeProcessor::__TakeStores(size_t Count)
{
  std::vector<std::unique_ptr<WorkerStore>> &Pool = __StorePool();
  m_Stores.clear();
  {
    std::lock_guard<std::mutex> L(__StorePoolMutex());
    while (m_Stores.size() < Count && !Pool.empty()) {
      m_Stores.push_back(std::move(Pool.back()));
      Pool.pop_back();
    }
  }
  while (m_Stores.size() < Count)
    m_Stores.push_back(std::make_unique<WorkerStore>());
}

void NodeProcessor::__GiveBackStores()
{
  std::vector<std::unique_ptr<WorkerStore>> &Pool = __StorePool();
  {
    std::lock_guard<std::mutex> L(__StorePoolMutex());
    // Moving leaves null pointers in m_Stores, hence the clear() below.
    for (std::unique_ptr<WorkerStore> &W : m_Stores)
      Pool.push_back(std::move(W));
  }
  m_Stores.clear();
}

// Runs the whole pass and returns how many nodes were handed out, including those passed over or
// without a range. The caller blocks until the last worker has closed, so the pointers given to
// the constructor need to live only as long as this call.
int NodeProcessor::ProcessNodes()
{
  m_NodeIndex = 0;
  m_ValidNodeCount = 0;
  m_ActiveThreads = 0;
  m_QueuedRequests = 0;
  m_NextTurn = 0;
  m_Draining = false;
  m_NextStore = 0;
  __GiveBackStores();
  m_Results.clear();
  m_Results.resize(static_cast<size_t>(KNLCount(m_NodeList)));
  // Without a thread pool no workers are free, which leads to the inline run below.
  const int Free = (ClientThreadPool != nullptr) ? KTPGetAvailableThreadCount(ClientThreadPool) : 0;
  const int Want = KJobGetRangeWorkers(Free, static_cast<int>(m_Results.size()));
  {
    std::lock_guard<std::mutex> S(SpareMutex);
    m_Spare.clear();
    // Room for two buffers per worker and two more: 4 workers give 10, and an inline run gives 4.
    m_Spare.reserve(static_cast<size_t>(std::max(Want, 1)) * 2 + 2);
  }
  if (Want > 0) {
    // Every store exists before the first worker runs.
    __TakeStores(static_cast<size_t>(Want));
    // Held while queueing, so a worker that finishes early blocks in ThreadClosing until the wait
    // below releases the mutex.
    std::unique_lock<std::mutex> L(ActiveThreadsMutex);
    for (int I = 0; I < Want; I++) {
      // Counted before queueing: a worker may finish before the next request is queued.
      m_ActiveThreads++;
      if (KTPAddRequest(ClientThreadPool, 0, NodeProcessingThread, this) == FAILURE) {
        // A request that was not queued will never close; left in the count, it would keep the
        // wait from ending. The workers that were queued share out all the nodes, so a partial
        // failure costs speed but no results.
        m_ActiveThreads--;
        continue;
      }
      m_QueuedRequests++;
    }
    if (m_QueuedRequests > 0)
      CompletionSignal.wait(L, [this] { return m_ActiveThreads == 0; });
  }
  // Reached with no workers wanted or with every request refused. In the second case the stores
  // already exist, so one is taken only if there are none. m_ActiveThreads is 0 here, which makes
  // ThreadClosing return at once.
  if (m_QueuedRequests == 0) {
    if (m_Stores.empty())
      __TakeStores(1);
    m_NextStore = 0;
    NodeProcessingThread(this);
  }
  // No worker is left at this point, so the stores can go to other calls.
  __GiveBackStores();
  m_Results.clear();
  {
    std::lock_guard<std::mutex> S(SpareMutex);
    m_Spare.clear();
  }
  std::lock_guard<std::mutex> L(NodeIndexMutex);
  return m_ValidNodeCount;
}

// -- output telemetry

static void __KJobGetRangeJSONString(std::string &Out, const char *S)
{
  Out += '"';
  // A null string is written as an empty one.
  for (const char *P = (S != nullptr) ? S : ""; *P != '\0'; P++) {
    // Unsigned, because a byte of 0x80 or more could be negative as a plain char and would then
    // pass the control character test below.
    const unsigned char C = static_cast<unsigned char>(*P);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20) {
      // The longest escape is six characters plus the terminating zero, so eight bytes suffice.
      char Esc[8];
      std::snprintf(Esc, sizeof(Esc), "\\u%04x", C);
      Out += Esc;
    } else {
      Out += static_cast<char>(C);
    }
  }
  Out += '"';
}

// Builds one JSON object by hand. A section whose pointer is null is left out altogether, while
// the two counts are always written.
std::string KJobGetRangeOutputText(const char *Function, const krange_t *GlobalRangeList,
                                   const knl_t *AvailableNodeList, int AvailableNodeListCount,
                                   const kmap_t *NodeMap, const knl_t *NodeMapList,
                                   int AvailableNodeCount, int AvailableTaskCount)
{
  std::string Out = "{\"function\":";
  __KJobGetRangeJSONString(Out, Function);
  Out += ",\"line\":0,\"data\":{";
  bool First = true;
  // Writes the separating comma and the key, so that optional sections can be missing without
  // leaving a stray comma.
  auto Item = [&](const char *Name) {
    if (!First)
      Out += ",";
    First = false;
    __KJobGetRangeJSONString(Out, Name);
    Out += ":";
  };
  if (GlobalRangeList != nullptr) {
    Item("GlobalRangeList");
    Out += "[";
    for (int I = 0; I < __KJGR_LAST && GlobalRangeList[I].ETime != 0; I++) {
      const krange_t &R = GlobalRangeList[I];
      Out += (I > 0 ? "," : "");
      Out += "{\"start\":" + std::to_string(R.STime) + ",\"end\":" + std::to_string(R.ETime) +
             ",\"tasks\":" + std::to_string(R.TC) + ",\"nodes\":" + std::to_string(R.NC) + "}";
    }
    Out += "]";
  }
  if (AvailableNodeList != nullptr) {
    Item("MAvlNodeList");
    Out += "[";
    // Bounded by the count, since in maximal-end mode this runs on a list that has not been given
    // a terminator.
    for (int I = 0; I < AvailableNodeListCount; I++) {
      knode_t *N = nullptr;
      int TC = 0;
      if (KNLGetValAtIndex(AvailableNodeList, I, &N, &TC) == FAILURE)
        break;
      Out += (I > 0 ? ",{\"node\":" : "{\"node\":");
      __KJobGetRangeJSONString(Out, N->Name);
      Out += ",\"tasks\":" + std::to_string(TC) + "}";
    }
    Out += "]";
  }
  if (NodeMap != nullptr && NodeMapList != nullptr) {
    Item("NodeMap");
    Out += "{";
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(NodeMapList, I, &N) == SUCCESS; I++) {
      // A node whose index lies outside the map is reported as 0.
      const int Value = (N->Index >= 0 && N->Index < NodeMap->Size) ? NodeMap->Map[N->Index] : 0;
      Out += (I > 0 ? "," : "");
      __KJobGetRangeJSONString(Out, N->Name);
      Out += ":" + std::to_string(Value);
    }
    Out += "}";
  }
  Item("AvailableNodeCount");
  Out += std::to_string(AvailableNodeCount);
  Item("AvailableTaskCount");
  Out += std::to_string(AvailableTaskCount);
  Out += "}}";
  return Out;
}

int KJobGetRangeOutput(const char *Function, const krange_t *GlobalRangeList,
                       const knl_t *AvailableNodeList, int AvailableNodeListCount,
                       const kmap_t *NodeMap, const knl_t *NodeMapList, int AvailableNodeCount,
                       int AvailableTaskCount)
{
  const std::string Text = KJobGetRangeOutputText(
      Function, GlobalRangeList, AvailableNodeList, AvailableNodeListCount, NodeMap,
      NodeMapList, AvailableNodeCount, AvailableTaskCount);
  return KBusDirSendTelemetry("telemetry.output", 0, "%s", __FILE_NAME__,
                                       (Function != nullptr) ? Function : "", __LINE__,
                                       LogArg(Text));
}

// Tested before the text is built, so a search with this output switched off does not pay for it.
static bool __KJobGetRangeOutputOn()
{
  return KSched.Telemetry != nullptr && KSched.Telemetry->IsTypeEnabled(kdtOutput) &&
         KSched.Telemetry->IsFunctionEnabled("KJobGetRange");
}

// -- the range search

static void __KJobGetRangeMsg(char *EMsg, const std::string &Text)
{
  KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
}

// Evaluates the feasible nodes and then finishes in one of three ways. Maximal-end mode returns
// SUCCESS with whatever was merged, even if nothing was, so the caller has to look at the ranges.
// With a usable MAvlNodeList the nodes able to start at MinStartTime are listed and checked
// against the requirement. Otherwise the global ranges are filtered down to those large enough for
// the job. A SEMsg buffer must hold KMAX_LINE characters.
int KJobGetRange(kjob_t *Job, kreq_t *RQ, const knl_t *FeasibleNodeList, kpar_t *Partition,
                 long MinStartTime, kbool_t FindMaxEndRange, krange_t *GlobalRangeList,
                 knl_t *MAvlNodeList, int *NodeCount, kmap_t *NodeMap,
                 const kbitmap_t *RangeTypeBitmap, kbool_t SeekLong, krange_t *TRange,
                 char *SEMsg)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  char LocalMsg[KMAX_LINE];
  // A local buffer stands in, so the code below can write messages without testing for null.
  if (SEMsg == nullptr)
    SEMsg = LocalMsg;
  SEMsg[0] = '\0';
  if (Job == nullptr || RQ == nullptr)
    return FAILURE;

  knl_t OwnList;
  const knl_t *FNL = FeasibleNodeList;
  int FeasibleNodeCount = 0, FeasibleTaskCount = 0;
  // Without a list from the caller the requirement's feasible nodes are looked up here; OwnList
  // has to outlive the search because FNL points to it.
  if (FNL == nullptr) {
    if (KReqGetFNL(Job, RQ, Partition, nullptr, &OwnList, &FeasibleNodeCount,
                   &FeasibleTaskCount, KMAX_TIME, nullptr, SEMsg) == FAILURE) {
      KLOG(9, fSCHED, klDEBUG, "cannot locate configured resources for job %s in %s() - %s\n",
           Job->Name, __func__, SEMsg);
      return FAILURE;
    }
    SEMsg[0] = '\0'; // the rejected nodes it listed are no failure
    FNL = &OwnList;
  } else {
    FeasibleNodeCount = KNLCount(FNL);
    FeasibleTaskCount = KNLSumTC(FNL);
  }

  if (NodeMap != nullptr)
    NodeMap->Init();
  if (GlobalRangeList != nullptr)
    GlobalRangeList[0] = krange_t{};

  // The second entry stays zero and ends the list.
  krange_t RequiredRange[2] = {};
  // A negative time is raised to 0 first; converted to unsigned it would become a huge start time.
  RequiredRange[0].STime = static_cast<unsigned long>(std::max(MinStartTime, 0L));
  // The deadline limits the window only while it is active; otherwise the window is open-ended.
  RequiredRange[0].ETime = (Job->CMaxDate != 0 && Job->CMaxDateIsActive == TRUE)
                               ? Job->CMaxDate
                               : KRANGE_INFINITY;
  RequiredRange[0].TC = std::max(RQ->TasksPerNode, 1);

  int AvailableNodeCount = 0, AvailableTaskCount = 0, AvailableNodeListIndex = 0;
  const int RIndex = RQ->Index;
  // An index outside the per-requirement array is handled as if no node list had been passed, so
  // the range path below is taken.
  const bool ListOK = MAvlNodeList != nullptr && RIndex >= 0 && RIndex < KMAX_REQ_PER_JOB;
  knl_t *AvlList = ListOK ? MAvlNodeList : nullptr;
  {
    // The processor writes through these pointers to the local counters, which are complete once
    // ProcessNodes returns. It also narrows RequiredRange in place when the earliest start is
    // wanted.
    NodeProcessor NP(Job, RQ, RequiredRange, FNL, MinStartTime, FindMaxEndRange, SeekLong,
                     GlobalRangeList, AvlList, NodeMap, &AvailableNodeCount, &AvailableTaskCount,
                     &AvailableNodeListIndex, RangeTypeBitmap);
    NP.ProcessNodes();
  }
  knl_t *OwnAvl = ListOK ? &MAvlNodeList[RIndex] : nullptr;
  const bool Output = __KJobGetRangeOutputOn();

  if (FindMaxEndRange == TRUE) {
    if (Output)
      KJobGetRangeOutput("KJobGetRange", GlobalRangeList, OwnAvl, AvailableNodeListIndex,
                         NodeMap, FNL, AvailableNodeCount, AvailableTaskCount);
    return SUCCESS;
  }

  if (GlobalRangeList != nullptr)
    KRangeApplyGlobalDistributionConstraints(GlobalRangeList);
  if (NodeCount != nullptr)
    *NodeCount = AvailableNodeCount;

  const bool BestEffort = (bmisset(&Job->Flags, kjfBestEffort) == TRUE);
  if (AvlList != nullptr) {
    // The workers append without a terminator, so it is written here, before the list is sorted or
    // returned.
    KNLTerminateAtIndex(OwnAvl, AvailableNodeListIndex);
    // The following requirement's list is emptied, so a caller filling several requirements has to
    // go in ascending index order or lose a list already made.
    if (RIndex + 1 < KMAX_REQ_PER_JOB)
      KNLClear(&MAvlNodeList[RIndex + 1]);
    // Ordered by node index, whatever the order in which the nodes were found.
    if (AvailableNodeListIndex > 1)
      std::qsort(OwnAvl->Array, AvailableNodeListIndex, sizeof(knalloc_old_t),
                 __KNodeCompareInternalIndex);
    const std::string At = __KJobGetRangeRel(MinStartTime);
    // With 8 tasks wanted and 5 found, an ordinary job fails and a best-effort job goes on; with 0
    // found both fail.
    if (AvailableTaskCount < RQ->TaskCount && !(BestEffort && AvailableTaskCount > 0)) {
      KLOG(9, fSCHED, klDEBUG, "inadequate tasks located for job %s at %s (%d < %d)\n",
           Job->Name, At.c_str(), AvailableTaskCount, RQ->TaskCount);
      __KJobGetRangeMsg(SEMsg, std::string("inadequate tasks located for job ") + Job->Name +
                                   " at " + At + " (" + std::to_string(AvailableTaskCount) +
                                   " less than " + std::to_string(RQ->TaskCount) + ")");
      return FAILURE;
    }
    // No node at all is a failure for best effort too; a mere shortage of nodes is not.
    if (AvailableNodeCount == 0 || (AvailableNodeCount < RQ->NodeCount && !BestEffort)) {
      KLOG(9, fSCHED, klDEBUG, "inadequate nodes located for job %s at %s (%d < %d)\n",
           Job->Name, At.c_str(), AvailableNodeCount, RQ->NodeCount);
      __KJobGetRangeMsg(SEMsg, std::string("inadequate nodes located for job ") + Job->Name +
                                   " at " + At + " (" + std::to_string(AvailableNodeCount) +
                                   " less than " + std::to_string(RQ->NodeCount) + ")");
      return FAILURE;
    }
    if (Output)
      KJobGetRangeOutput("KJobGetRange", GlobalRangeList, OwnAvl, AvailableNodeListIndex,
                         NodeMap, FNL, AvailableNodeCount, AvailableTaskCount);
    return SUCCESS;
  }

  // Taken before the selection below drops ranges, so TRange shows the full merged list. The whole
  // array is copied, so both must have KMAX_RANGE entries.
  if (GlobalRangeList != nullptr && TRange != nullptr)
    std::memcpy(TRange, GlobalRangeList, sizeof(krange_t) * KMAX_RANGE);
  int RCount = 0;
  // A best-effort job skips the selection and keeps ranges that are smaller than it asked for.
  if (GlobalRangeList != nullptr && !BestEffort)
    KJobSelectFRL(Job, RQ, GlobalRangeList, RangeTypeBitmap, &RCount);
  if (GlobalRangeList != nullptr && GlobalRangeList[0].ETime == 0) {
    KLOG(9, fSCHED, klDEBUG, "no ranges found\n");
    __KJobGetRangeMsg(SEMsg, "no ranges found");
    return FAILURE;
  }
  if (GlobalRangeList != nullptr) {
    RCount = __KJobGetRangeCount(GlobalRangeList);
    // The feasible totals travel in the terminator entry. Its ETime remains 0, so code walking the
    // list still stops there, and RCount is at most KMAX_RANGE - 1, which keeps the index inside
    // the array.
    GlobalRangeList[RCount].NC = FeasibleNodeCount;
    GlobalRangeList[RCount].TC = FeasibleTaskCount;
  }
  KLOG(9, fSCHED, klDEBUG, "%d ranges located for job %s in %s\n", RCount, Job->Name,
       __func__);
  if (Output)
    KJobGetRangeOutput("KJobGetRange", GlobalRangeList, nullptr, 0, NodeMap, FNL,
                       AvailableNodeCount, AvailableTaskCount);
  return SUCCESS;
}

// -- range selection

int KJobSelectFRL(const kjob_t *J, const kreq_t *RQ, krange_t *G, const kbitmap_t *RTBM,
                  int *RCount)
{
  if (RCount != nullptr)
    *RCount = 0;
  if (J == nullptr || G == nullptr)
    return FAILURE;
  // The requirement's own counts are used when one is given, otherwise the whole job's.
  const int RTC = (RQ != nullptr) ? RQ->TaskCount : J->Request.TC;
  const int RNC = (RQ != nullptr) ? RQ->NodeCount : J->Request.NC;
  int Kept = 0;
  // Feasible selection joins sufficient ranges that touch or overlap into one run. For 4 tasks,
  // with node counts sufficient, ranges 0-100 with 6, 100-200 with 4, 200-300 with 2 and 300-400
  // with 8 become 0-200 and 300-400.
  if (RTBM != nullptr && bmisset(RTBM, krtcFeasible) == TRUE) {
    if (bmisset(&J->Flags, kjfBestEffort) != TRUE) {
      bool Open = false;
      krange_t Run{};
      // Kept never passes the range being read, and each range is copied before a kept
      // one may overwrite it.
      for (int I = 0; I < __KJGR_LAST && G[I].ETime != 0; I++) {
        const krange_t R = G[I];
        const bool Sufficient = R.TC >= RTC && R.NC >= RNC;
        if (Open && (!Sufficient || R.STime > Run.ETime)) {
          G[Kept++] = Run;
          Open = false;
        }
        if (!Sufficient)
          continue;
        if (!Open) {
          // A run carries the required counts, not those of its first range, because its members
          // may differ in size. Without a node requirement the first range's node count is used.
          Run = krange_t{R.STime, R.ETime, RTC, (RNC > 0) ? RNC : R.NC};
          Open = true;
        } else {
          // A range that overlaps the run may end before it, so the end must not move back.
          Run.ETime = std::max(Run.ETime, R.ETime);
        }
      }
      if (Open)
        G[Kept++] = Run;
    }
  } else {
    // Here the ranges keep their own bounds and counts and are not joined. Kept is never ahead of
    // I, so compacting in place does not overwrite a range still to be read.
    for (int I = 0; I < __KJGR_LAST && G[I].ETime != 0; I++) {
      if (G[I].TC >= RTC && G[I].NC >= RNC) {
        G[Kept++] = G[I];
        continue;
      }
      KLOG(7, fSCHED, klTRACE3, "G[%d] has inadequate resources (T: %d < %d) || (N: %d < %d)\n",
           I, G[I].TC, RTC, G[I].NC, RNC);
    }
  }
  // Ends the shortened list; without it the dropped ranges behind the kept ones would still be
  // read. Kept is at most KMAX_RANGE - 1, so the slot exists.
  G[Kept] = krange_t{};
  for (int I = 0; I < Kept; I++)
    KLOG(7, fSCHED, klTRACE3, "G[%d]  S: %ld  E: %ld  T: %d  N: %d\n", I, (long)G[I].STime,
         (long)G[I].ETime, G[I].TC, G[I].NC);
  if (RCount != nullptr)
    *RCount = Kept;
  return SUCCESS;
}
