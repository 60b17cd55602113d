// Idle-task selection: which nodes of a requirement's feasible node list can run tasks now,
// and how many. The node checks run on the client thread pool when at least two workers are
// free and the list is long enough to give each of them KNODEIDLE_NODES_PER_WORKER nodes, else
// inline; the result is the same either way.
#pragma once

#include <condition_variable>
#include <mutex>

#include "KReqCheck.h"
#include "KReqConst.h"

struct knodeidlectx_t;

// Shared state of one selection, on the caller's stack. Workers hold only a pointer to it;
// every shared write goes through one locked member, none of which holds two locks.
class IdleNodeProcessor {
 public:
  IdleNodeProcessor(const kjob_t *Job, const knl_t *NodeList, knl_t *IdleNodeList,
                    kmap_t *NodeMap, int *AvailableNodeCount, int *AvailableTaskCount,
                    reject_list *RejectCount);
  ~IdleNodeProcessor() = default;
  IdleNodeProcessor(const IdleNodeProcessor &) = delete;
  IdleNodeProcessor &operator=(const IdleNodeProcessor &) = delete;

  // Checks every node of the feasible list for JobRequirement (index RequirementIndex), in
  // parallel or inline; returns the entries written to that requirement's idle list.
  int ProcessNodes(const kreq_t *JobRequirement, int RequirementIndex);

  // The worker loop; Data is the processor. Queued on the pool, or run inline.
  static void *IdleNodeProcessingThread(void *Data);

  // -- locked single steps of the loop
  knode_t *GetNextNode(int *Index);      // next feasible node and its position; null at the end
  void IncrementRejectCount(int RejectIndex);
  void SetNodeMapAffinity(int Index, char Affinity);
  int IncrementAvailableCounts(int TaskCount); // tasks and one node; the new task total
  int IncrementAvailableNodeIndex();           // the next free idle-list slot
  int SetNodeListInfo(int Index, knode_t *N, int TaskCount); // the stored task count
  void ThreadClosing();

 private:
  void __Run();
  void __RunAlone(const knodeidlectx_t &C); // __Run for C's job, m_Shared false

  const kjob_t *m_Job;              // borrowed
  const kreq_t *m_JobRequirement;   // borrowed: the requirement being processed
  const knl_t *m_NodeList;          // borrowed: the feasible list
  knl_t *m_IdleNodeList;            // borrowed: the caller's lists, one per requirement index
  int m_RequirementIndex;
  kmap_t *m_NodeMap;                // borrowed: one affinity byte per node-table index; may be null
  int *m_AvailableNodeCount;        // borrowed: per requirement index
  int *m_AvailableTaskCount;        // borrowed: per requirement index
  reject_list *m_RejectCount;       // borrowed: per requirement index; may be null
  int m_AvailableNodeListIndex;     // AvailableIndexMutex
  int NodeIndex;                    // NodeIndexMutex
  int ActiveThreads;                // ActiveThreadsMutex
  bool m_Shared = true;             // workers may run: the locked steps take their locks

  std::mutex RejectCountMutex, NodeIndexMutex, AvailableCountMutex, AvailableIndexMutex,
      NodeMapMutex, IdleListMutex, ActiveThreadsMutex;
  std::condition_variable CompletionSignal; // ActiveThreads reached 0
};

// Checks the nodes of FeasibleNodeList for Requirement of Job (null: every requirement in
// turn) and rewrites IdleNodeList[index] of each processed requirement: the nodes that can
// run tasks now, ordered by node-table index, with their tasks, ended by a terminator.
// *TaskCount and *NodeCount (may be null) receive the totals (also on FAILURE); NodeMap (may
// be null) an affinity mark per examined node (knmUnavailable for refused ones); RejCount
// (may be null; 32 reject_lists, cleared first) the refusals by reason. Only tasks of
// accepted nodes count, and only nodes that keep at least one task. SUCCESS when every
// processed requirement found its task count and, when it asks one, its node count;
// FAILURE otherwise or for a null Job or IdleNodeList.
// Least nodes of a feasible list per worker of the client pool: a shorter list is checked on
// the calling thread alone, as waking workers and waiting for them costs more than the checks.
#define KNODEIDLE_NODES_PER_WORKER 256

// Workers to hand a list of Nodes nodes to with Free idle workers: 0 = check it inline.
int KNodeIdleWorkers(int Free, int Nodes);

// Sets the least nodes per worker (tests, benchmarks); 0 or less restores
// KNODEIDLE_NODES_PER_WORKER.
void KNodeIdleSetNodesPerWorker(int N);

int KNodeSelectIdleTasks(const kjob_t *Job, const kreq_t *Requirement,
                         const knl_t *FeasibleNodeList, knl_t *IdleNodeList, int *TaskCount,
                         int *NodeCount, kmap_t *NodeMap, reject_list *RejCount);

// Publishes the result of idle-task selection (per-requirement idle lists and available node
// counts, the task and node totals, the node map over the feasible list and the refusal
// counters) as one telemetry message under "telemetry.output": entries "IdleNodeList%02d"
// (the list and its available node count), "AvailTaskCount", "AvailNodeCount", "NodeMap"
// (name:state over the feasible list) and "RejCount[%02d]" (the counters joined by ","), one
// per line. Any argument but Function and Job may be null. SUCCESS when the bus took it;
// FAILURE without a job or when no diagnostic channel exists.
int KNodeSelectIdleTasksOutput(const char *Function, const kjob_t *Job, const knl_t *IdleNodeList,
                               const int *AvailNodeCount, const int *TaskCount,
                               const int *NodeCount, const kmap_t *NodeMap,
                               const knl_t *FeasibleNodeList, const reject_list *RejCount);

// TRUE when J's requirement RQ takes only nodes its reservation holds (the advance
// reservation rule of idle-task selection).
bool KNodeIdleRsvRule(const kjob_t *J, const kreq_t *RQ);
// The test idle-task selection makes of one node N listed with ListedTC tasks: SUCCESS with
// *Tasks (at least 1) and *Affinity, or FAILURE with *Reason the refusal counted (-1: a
// refusal that is not counted). The same checks and trace lines as the selection. *Avail
// (may be null) gets the time the node's availability check found from now (0 when the
// check was not passed).
int KNodeIdleCheckNode(const kjob_t *J, const kreq_t *RQ, const knode_t *N, int ListedTC,
                       bool RsvRule, int *Tasks, char *Affinity, int *Reason,
                       long *Avail = nullptr);

// What idle-task selection reads of one job and requirement for every node, worked out once
// (KNodeIdleCtxInit) by a caller that checks many nodes for them at one time.
struct knodeidlectx_t {
  kreqchecknow_t Check; // the node check's facts (job and requirement inside)
  bool RsvRule = false; // KNodeIdleRsvRule of the job and requirement
};

// Fills C for RQ of J as things stand now (KSched.Time included).
void KNodeIdleCtxInit(const kjob_t *J, const kreq_t *RQ, knodeidlectx_t *C);

// KNodeIdleCheckNode(C's job, C's requirement, N, ListedTC, C.RsvRule, ...) by the facts of
// C: the same answer, outputs and trace lines. C must have been made at this KSched.Time
// (else the full check answers) with nothing it read changed since.
int KNodeIdleCheckNodeCtx(const knodeidlectx_t &C, const knode_t *N, int ListedTC, int *Tasks,
                          char *Affinity, int *Reason, long *Avail = nullptr);
