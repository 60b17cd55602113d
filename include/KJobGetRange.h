// When and where one requirement of a job can start across all its feasible nodes: every
// node's own availability is computed (KJobGetSNRange), turned into start ranges and summed
// into one global range list, or the nodes able to start at a given time are collected.
// The node evaluations run on the client thread pool when at least two of its workers are
// idle, else on the calling thread. The outcome does not depend on which: nodes are
// evaluated in parallel, but their results are applied one at a time in feasible-list order.
// Called on the main thread, which must not change the scheduling model meanwhile.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KRange.h" // KRangeTypeEnum
#include "kuvo.h"

// The start ranges of requirement RQ of Job from MinStartTime on, over FeasibleNodeList (may
// be null: the feasible nodes of Partition are computed).
// Outputs (each may be null): GlobalRangeList (KMAX_RANGE entries) the summed start ranges,
// selected by KJobSelectFRL unless the job is best effort; its terminating entry carries the
// feasible nodes' node and task totals. MAvlNodeList (one list per requirement index) gets,
// at RQ's index, the nodes able to start at MinStartTime with their tasks, ordered by node
// index; no global merge is done then, and the next index's list is emptied (below the last
// slot). *NodeCount the nodes able to start at MinStartTime. NodeMap (zeroed first) every
// evaluated node's affinity, knmUnavailable where a node offers nothing. TRange (KMAX_RANGE
// entries) the summed list before the selection. SEMsg (KMAX_LINE bytes) emptied, then why
// it failed.
// A node of required affinity restricts the global list to the times it offers (against
// nodes merged before and after it).
// RangeTypeBitmap: krtcStartEarliest narrows the search of later nodes to the earliest start
// found so far (never past the job's completion deadline); krtcFeasible goes to the
// selection. FindMaxEndRange: only idle, running or up nodes are evaluated (one range each)
// and the global list sums the lists whose first range ends earliest; no selection, no
// count checks.
// FAILURE for a null Job or RQ, when the feasible nodes cannot be found, when the available
// list lacks tasks or nodes, or when no range is left.
int KJobGetRange(kjob_t *Job, kreq_t *RQ, const knl_t *FeasibleNodeList, kpar_t *Partition,
                 long MinStartTime, kbool_t FindMaxEndRange, krange_t *GlobalRangeList,
                 knl_t *MAvlNodeList, int *NodeCount, kmap_t *NodeMap,
                 const kbitmap_t *RangeTypeBitmap, kbool_t SeekLong, krange_t *TRange,
                 char *SEMsg);

// Keeps in G (a range list) the ranges holding the task and node counts of RQ (without RQ,
// J's Request). With krtcFeasible in RTBM, runs of touching sufficient ranges become one
// range each with exactly those counts (a best-effort job's list is emptied); otherwise the
// sufficient ranges are kept as they are. *RCount (may be null) the ranges kept. SUCCESS;
// FAILURE for a null J or G.
int KJobSelectFRL(const kjob_t *J, const kreq_t *RQ, krange_t *G, const kbitmap_t *RTBM,
                  int *RCount);

// Publishes the outcome of Function as an output telemetry message (KJobGetRangeOutputText).
int KJobGetRangeOutput(const char *Function, const krange_t *GlobalRangeList,
                       const knl_t *AvailableNodeList, int AvailableNodeListCount,
                       const kmap_t *NodeMap, const knl_t *NodeMapList, int AvailableNodeCount,
                       int AvailableTaskCount);
// The message's JSON text: "function" and the items "GlobalRangeList" (when given),
// "MAvlNodeList" (when given: its first AvailableNodeListCount entries), "NodeMap" (the
// affinities of the nodes of NodeMapList, when both are given), "AvailableNodeCount" and
// "AvailableTaskCount".
std::string KJobGetRangeOutputText(const char *Function, const krange_t *GlobalRangeList,
                                   const knl_t *AvailableNodeList, int AvailableNodeListCount,
                                   const kmap_t *NodeMap, const knl_t *NodeMapList,
                                   int AvailableNodeCount, int AvailableTaskCount);

// The per-node availability call KJobGetRange uses (KJobGetSNRange's signature). Tests set a
// double; null restores KJobGetSNRange. Not while a KJobGetRange runs.
typedef int (*kjobgetrangesnfn_t)(const kjob_t *, const kreq_t *, const knode_t *,
                                  const krange_t *, int, char *, KRsvTypeEnum *, krange_t *,
                                  const kcres_t *, kbool_t, char *);
void KJobGetRangeSetSNRangeFn(kjobgetrangesnfn_t Fn);

// The least nodes each pool worker of a KJobGetRange call must have: a node's evaluation
// costs less than handing it to a worker and waking the caller again, so a short list runs
// inline (its outcome is the same either way). Not while a KJobGetRange runs.
#define KJOBGETRANGE_NODES_PER_WORKER 256
// Sets the least nodes per worker (tests); 0 or less restores KJOBGETRANGE_NODES_PER_WORKER.
void KJobGetRangeSetNodesPerWorker(int N);
// The workers a call over Nodes nodes queues with Free idle pool workers: none below two
// idle workers; never more than Free, nor more than one per the least nodes per worker;
// none where that leaves a single worker (unless one node per worker is asked for).
int KJobGetRangeWorkers(int Free, int Nodes);

// The shared state of one KJobGetRange call, on the caller's stack. Workers hold only a
// pointer to it. Each operation takes one lock, never two.
// A worker evaluates the node it was handed on its own storage and files the result under
// the node's list position; whichever worker finds the next position's result filed applies
// the filed results in list order, so the outcome is that of an inline run. Under
// krtcStartEarliest a node evaluated with a window that has narrowed since is evaluated
// again with the current window before it is applied.
class NodeProcessor {
 public:
  NodeProcessor(kjob_t *Job, kreq_t *Requirement, krange_t *RequiredRange,
                const knl_t *NodeList, long MinStartTime, kbool_t FindMaxEndRange,
                kbool_t SeekLong, krange_t *GlobalRangeList, knl_t *MAvlNodeList,
                kmap_t *NodeMap, int *AvailableNodeCount, int *AvailableTaskCount,
                int *AvailableNodeListIndex, const kbitmap_t *RangeTypeBitmap);
  ~NodeProcessor() = default;
  NodeProcessor(const NodeProcessor &) = delete;
  NodeProcessor &operator=(const NodeProcessor &) = delete;

  // Evaluates every node of the list, on the pool (at least two idle workers: one request
  // per idle worker, never more than nodes) or inline; the nodes handed out.
  int ProcessNodes();
  // Requests the last ProcessNodes queued on the pool (0: it ran inline).
  int QueuedRequests() const { return m_QueuedRequests; }

  // -- locked single steps
  knode_t *GetNextNode(int *Position); // next node and its list position; null at the end
  void GetRequiredRange(krange_t *Copy); // two entries
  void SetNodeMapAffinity(int Index, char Affinity);
  // Start ranges of AvailableRange into StartRange; in the maximal-end mode StartRange keeps
  // the list whose first range ends earliest. TRUE when StartRange is (newly) usable.
  bool SetStartRange(const krange_t *AvailableRange, krange_t *StartRange);
  int IncrementAvailableCounts(int TaskCount, const knode_t *N); // the new node count
  void SetAvailableNodeListInfo(knode_t *N, int TaskCount);
  void MergeRangesIntoGlobal(const krange_t *StartRange, char Affinity);
  void ThreadClosing();

  // The worker routine, queued on the pool or run inline; Data is the processor.
  static void *NodeProcessingThread(void *Data);

 private:
  // A worker's own range lists (KMAX_RANGE entries each), kept off its stack. Stores outlive
  // the processor: each call takes its stores from a shared pool and gives them back, so that
  // a pass over many jobs neither allocates nor clears nearly 100 KB per worker per job (each
  // evaluation writes what it reads of its store first).
  struct WorkerStore {
    std::unique_ptr<krange_t[]> AvailableRange{new krange_t[KMAX_RANGE]()};
    std::unique_ptr<krange_t[]> StartRange{new krange_t[KMAX_RANGE]()};
  };
  // One node's evaluation, filed under its list position until it is applied.
  struct NodeResult {
    knode_t *N = nullptr;
    bool Ready = false;      // TurnMutex: filed
    bool Evaluated = false;  // false: passed over (maximal-end mode)
    bool Found = false;      // the node offered a range
    bool HasStart = false;   // start ranges were made (normal mode)
    char Affinity = knmNONE;
    unsigned long WindowEnd = 0; // the required range's end used
    int TC = 0;                  // tasks of the node's first availability range
    // Normal mode: the start ranges; maximal-end mode: the availability. Terminated.
    std::vector<krange_t> Ranges;
  };

  void __Run();
  void __Evaluate(knode_t *N, WorkerStore *W, NodeResult *R);
  void __Apply(const NodeResult &R);
  void __File(int Position, WorkerStore *W);
  unsigned long __CurrentWindowEnd();

  kjob_t *m_Job;                    // borrowed
  kreq_t *m_Requirement;            // borrowed
  krange_t *m_RequiredRange;        // borrowed, two entries; RangeMutex
  const knl_t *m_NodeList;          // borrowed: the feasible nodes
  long m_MinStartTime;
  kbool_t m_FindMaxEndRange;
  kbool_t m_SeekLong;
  krange_t *m_GlobalRangeList;      // borrowed, may be null; RangeMutex
  knl_t *m_MAvlNodeList;            // borrowed, may be null; AvailableNodeMutex
  kmap_t *m_NodeMap;                // borrowed, may be null; NodeMapMutex
  int *m_AvailableNodeCount;        // borrowed; AvailableCountMutex
  int *m_AvailableTaskCount;        // borrowed; AvailableCountMutex
  int *m_AvailableNodeListIndex;    // borrowed; AvailableNodeMutex
  bool m_RangeStartEarliestFlag;
  unsigned long m_WindowLimit;      // the required range's end at the start: never widened past
  int m_NodeIndex;                  // NodeIndexMutex
  int m_ValidNodeCount;             // NodeIndexMutex
  int m_ActiveThreads;              // ActiveThreadsMutex
  int m_QueuedRequests;             // main thread
  int m_NextTurn;                   // TurnMutex: the list position to apply next
  bool m_Draining;                  // TurnMutex: a worker is applying filed results
  size_t m_NextStore;               // NodeIndexMutex: the next worker store to hand out
  std::vector<std::unique_ptr<WorkerStore>> m_Stores; // one per worker; taken before they run
  static std::vector<std::unique_ptr<WorkerStore>> &__StorePool(); // guarded by __StorePoolMutex
  static std::mutex &__StorePoolMutex();
  void __TakeStores(size_t Count);  // m_Stores from the pool, made where it runs short
  void __GiveBackStores();          // m_Stores to the pool, emptied
  std::vector<NodeResult> m_Results; // one per list position; sized before the workers run
  // SpareMutex: range arrays of applied results, handed to the next evaluations so a pass
  // over the nodes does not allocate one per node.
  std::vector<std::vector<krange_t>> m_Spare;
  std::unique_ptr<krange_t[]> m_KeptRange; // maximal-end mode: the list kept; applied in turn
  std::unique_ptr<krange_t[]> m_RequiredNodeRange; // RangeMutex: times every required node has

  std::mutex NodeIndexMutex, AvailableNodeMutex, AvailableCountMutex, NodeMapMutex, RangeMutex,
      ActiveThreadsMutex, TurnMutex, SpareMutex;
  std::condition_variable CompletionSignal; // m_ActiveThreads back to 0
};
