// The per-iteration queries over every resource manager: the cluster query (nodes), the queue
// query (classes), the workload query (jobs), the information query of one manager and the
// queue of registrations it sends; the dynamic-node idle purge by request id; which driver
// operations a manager may be asked at all. Each query walks KRM in slot order, calls the
// driver operation of every manager that may be asked (KRMFunc, under the manager's time limit
// and with call timing), logs and counts the answer, and records a failure on the manager when
// the call fails (KRMSetFailure). Message buffers (EMsg) hold KMAX_LINE bytes and may be null;
// they and SC are handed on to the drivers. Main thread only.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "kuvo-rm.h"

// The nodes of one request id seen in one cluster query, as long as every one of them has
// been idle longer than the node idle purge time.
struct RequestIDNodeList {
  unsigned char AllNodesIdlePurgeTimeExceeded = TRUE; // FALSE once one node has not
  std::vector<int> NIndexList; // node-table indexes of the nodes that exceeded it

  void AddNode(int NIndex) { NIndexList.push_back(NIndex); }
  // One node of the request id is still in use: the whole group is kept.
  void NodeIdlePurgeTimeNotExceeded()
  {
    AllNodesIdlePurgeTimeExceeded = FALSE;
    NIndexList.clear();
  }
  bool CheckAllNodesIdlePurgeTimeExceeded() const { return AllNodesIdlePurgeTimeExceeded == TRUE; }
};

// Request id -> its nodes; lives for one cluster query.
typedef std::unordered_map<std::string, RequestIDNodeList> RequestIDNodeListTable;

// TRUE when operation FuncType must not be called on R: only native and web-services
// managers with a non-empty FnList that lacks FuncType (logged). FALSE for a null R.
kbool_t KRMIsFuncDisabled(const krm_t *R, KRMFuncEnum FuncType);

// After a failed cluster query of a licence manager flagged flushresourceswhendown: the
// available count of every generic resource it configures and owns, on RM and on the global
// node, becomes 0. Nothing for other managers. SUCCESS (FAILURE for a null RM).
int KRMProcessFailedClusterQuery(krm_t *RM);

// Loads the nodes of every manager that may be asked, then post-processes the node table:
// nodes that their manager no longer reports (while its query succeeded) are removed, the
// others get their state under the node state policy and are finished as new or updated;
// dynamic nodes reported with a passed TTL are ignored; groups of dynamic nodes that have all
// been idle too long are drained. *RCount (may be null) gets the nodes counted. SUCCESS when
// at least one node was counted.
int KRMClusterQuery(int *RCount, char *EMsg, KStatusCodeEnum *SC);
// Off: the walk over the nodes after the reports reads the manager table at every step of
// every node; on (the default): once, taken again only after a node whose steps may have run
// actions. For tests; main thread.
void KRMClusterQueryTableRoad(bool On);

// Loads the classes and queues of every manager that may be asked. *QCount (may be null) gets
// the total reported. Always SUCCESS.
int KRMQueueQuery(int *QCount, char *EMsg, const KStatusCodeEnum *SC);

// Loads the jobs of every manager that may be asked (managers that only add to jobs of
// others - static and nocreateall - only in an iteration that brought new jobs), then
// re-sends cancels, cancels rejected jobs, synchronises dependencies and arrays and, on
// iteration 0, moves the internal queue's job counter past the newest job. *WCount and
// *NWCount (may be null) get the job and new-job totals. SUCCESS when the job total is above 0.
int KRMWorkloadQuery(int *WCount, int *NWCount, char *EMsg, const KStatusCodeEnum *SC);
// Tests: off, that walk over the jobs takes every job up by its name (the plain road); on
// (the default), it reads the table in place up to the first job it has something to do for.
void KRMWorkloadQuerySkipIdle(bool On);

// Asks R for the value of Attribute (query type QType, may be null) into Value (KMAX_LINE
// bytes). FAILURE without Attribute, R or Value, without the driver operation, or when the
// driver fails (a failure of krmInfoQuery is recorded; R's state stays).
int KRMInfoQuery(krm_t *R, const char *QType, const char *Attribute, char *Value, char *EMsg,
                 KStatusCodeEnum *SC);

// Queues Attribute for registration with the next information query of SR (null: the first
// native or web-services manager whose FnList holds krmInfoQuery). SUCCESS with nothing to do
// without Attribute; FAILURE, nothing queued, when no manager takes it.
int KRMInfoQueryRegister(krm_t *SR, const char *Attribute, char *EMsg, KStatusCodeEnum *SC);

// Adds node N to the entry of its request id in Table (created on first use) when N has been
// idle longer than KSched.NodeIdlePurgeTime; otherwise the entry is marked as kept. Nothing
// for a null Table or N, or a NodeIdlePurgeTime of 0.
void UpdateRequestIDNodeListTable(RequestIDNodeListTable *Table, knode_t *N);

// For every request id of Table whose nodes all exceeded the idle purge time: fires each
// node's end triggers and asks its manager to drain it (the node becomes Drained when the
// manager agrees). Nothing for a null Table.
void ProcessRequestIDNodeListTable(RequestIDNodeListTable *Table);
