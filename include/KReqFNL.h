// Feasible node lists of a requirement within a partition, and the cache that remembers the
// lists of the job being scheduled for one scheduling pass. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "KReqConst.h"
#include "kuvo.h"

#define KREQ_RESMODE_FIRSTFIT 1 // bit of a mode set: drop nodes that cannot run the job now

// Builds in DstNL (emptied first) every node that can serve RQ of J in partition P at
// StartTime, with the tasks each may take, in visiting order: the nodes of SrcNL when given,
// else the node table. *NC and *TC (may be null) receive the node count and task sum, EMsg
// (may be null; 1024 bytes) one line per rejected node as far as they fit. ResMode (may be
// null) may ask first fit. SUCCESS when the list satisfies RQ's task and node counts (a
// best-effort job: at least one task); the outputs are filled on FAILURE too.
int KReqGetFNL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *SrcNL,
               knl_t *DstNL, int *NC, int *TC, long StartTime, const kbitmap_t *ResMode,
               char *EMsg);

// KReqGetFNL over the node table without messages, for a caller that wants the verdict and
// counts only: the same result, checks and logs, but a list shared by the job's shape is not
// copied out (other lists are built in scratch storage).
int KReqGetFNLCounts(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, int *NC, int *TC,
                     long StartTime);

// TRUE when no node-set narrowing applies to RQ in KReqGetFNL: a list the call built for RQ
// then comes back unchanged when the call is made again over it (nothing changed between).
bool KReqFNLKeepsList(const kreq_t *RQ);

// -- the per-pass cache. A list is kept per requirement index, partition index, start time
// and first-fit mode, for the most recently stored job only.

// TRUE when caching is on and the cache holds J's list for those keys.
kbool_t KReqHasFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                bool FirstFit);
// As KReqHasFeasibleNodeList, and copies the list into Dst with its counts (NC, TC may be
// null). FALSE leaves the outputs alone.
kbool_t KReqGetFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                                bool FirstFit, knl_t *Dst, int *NC, int *TC);
// Stores a copy of NL with its counts when caching is on. A job other than the cached one
// first clears the cache; the first list stored for a key in a pass stays. SUCCESS, or
// FAILURE for a null J or NL or no memory.
int KReqCacheFeasibleNodeList(const kjob_t *J, int RQIndex, int PIndex, long StartTime,
                              bool FirstFit, const knl_t *NL, int NC, int TC);
// Frees every cached list; the cached job's name stays.
void KReqClearFeasibleNodeListCache();
// Switches caching on or off; off also clears the cache.
void KReqEnableFNLCaching(bool Enable);

// -- lists shared by the jobs of one shape within a scope (a scheduling pass). Within an open
// scope, KReqGetFNL over the node table at an unbounded start time, for a one-requirement job
// of a shape (KReqShape.h) and without messages asked for, reuses the list it built for an
// earlier job of the same shape, after testing again the nodes noted as changed since (while
// no node's tests read the owner, one list serves the shapes that differ only in the user and
// group). The result is the one the full search gives. Main thread only.

// What the shared lists did in the current (or last) scope (diagnostics and tests).
struct kreqfnlshapestats_t {
  long Built = 0;    // lists built by a full search
  long Reused = 0;   // calls served from a list
  long Retested = 0; // nodes tested again
  long Relaid = 0;   // lists laid out again after a changed node
  long Dropped = 0;  // times every list was dropped within the scope (iteration, time,
                     // preemption or configuration moved)
  long IdleBuilt = 0;    // idle memos made
  long IdleServed = 0;   // idle lists served from a memo
  long IdleRetested = 0; // node tests an idle memo ran (new, changed or reserved nodes)
  long IdleHeldRsv = 0;  // saved results of nodes holding reservations served to a job
                         // (but for nodes left out by their state alone)
  long IdleSeeded = 0;   // idle-list records a new memo took from a memo of other counts
                         // (or a memo first taken over kept, see IdleTakenOver)
  long IdlePatched = 0;  // idle lists made by patching the memo's last list, not by a walk
  long IdleSelPatched = 0; // idle-task selections made by patching the memo's last one
  long CacheInPlace = 0;   // per-pass cache hits served without a copy (KReqFNLInPlace.h)
  long IdleCarried = 0;       // idle memos carried from the last scope into this one
  long IdleCarriedServed = 0; // carried memos that served a job of this scope
  long IdleTakenOver = 0;     // memos a job of other counts or credentials took over
  long IdleInlCarried = 0;    // idle-list records of nodes holding reservations carried
                              // into this scope (see KReqFNLShapeKeepInl)
};

// Opens a scope (scopes nest). The outermost one keeps the lists of earlier scopes when only
// the iteration and the time moved since, after noting as changed every node whose inputs
// to the node tests differ from what the lists saw; otherwise it starts without lists.
void KReqFNLShapeBegin();
// Closes a scope; the shape lists and the idle memos stay for the next outermost one.
void KReqFNLShapeEnd();
// Notes the nodes of NL as changed (a job started on them).
void KReqFNLShapeNoteNodes(const knl_t *NL);
// Drops every list: nodes may have changed in a way that was not noted.
void KReqFNLShapeDrop();
// Switches the sharing on (the default) or off, for comparisons.
void KReqFNLShapeEnable(bool Enable);
// Switches on (the default) or off the patching of a memo's last idle list for its next job
// (off: every idle list served from a memo walks the whole feasible list), for comparisons.
void KReqFNLShapePatch(bool Enable);
// Switches on (the default) or off a memo's remembering which reservations of a node it has
// noted while it works out what they are (off: only a reservation's next event is skipped),
// for comparisons. KReqFNLShapeReset switches it on.
void KReqFNLShapeRsvSeen(bool Enable);
// Switches on (the default) or off the taking over of an idle memo by a job of other task and
// node counts or other user and group whose results on nodes without reservations read
// neither (off: such a job gets a memo of its own, seeded from the other), and of a shape's
// list by a job of other user and group while no node's tests read them (off: a list per
// owner), for comparisons. KReqFNLShapeReset switches it on.
void KReqFNLShapeTakeOver(bool Enable);
// Switches on (the default) or off the keeping of idle-list records that read no reservation
// of the node: of nodes the idle list leaves out by their state or dedicated processors
// alone, which serve every job, and of nodes holding reservations in a memo taken over by
// other keys, which serve the idle list of its jobs but not their selection (off: a memo
// taken over tests every node holding reservations again for every job), for comparisons.
// KReqFNLShapeReset switches it on.
void KReqFNLShapeKeepInl(bool Enable);
// Switches on (the default) or off the carrying of idle memos from one outermost scope to
// the next (off: each outermost scope starts without memos), for comparisons.
// KReqFNLShapeReset switches it on.
void KReqFNLShapeCarryIdle(bool Enable);
kreqfnlshapestats_t KReqFNLShapeStats();
// Switches on or off (the default) the plain snapshot walk of an outermost scope's start:
// every slot's feature, class and manager record written anew, its reservation-event stamp
// asked for and its inputs stored again, and every node's policies read again, where the
// walk otherwise compares the records in place, reads the stamps where they lie, stores only
// inputs that moved and keeps the policy answers of a slot whose inputs are as they were
// (for comparisons). KReqFNLShapeReset switches it off.
void KReqFNLShapePlainWalk(bool Enable);
// What the last snapshot walk decided and kept, for comparisons (tests): the slots of the
// journal entries, the slots whose idle records went, whether every list went, what the
// walk found of the table, and per slot what it kept (the node's name, "" for none or an
// invalid node; its test inputs with the node's address and reservation-event stamp left
// out; that stamp; its feature, class and manager bytes; its idle fingerprint; its policy
// answers).
struct kreqfnlsnapview_t {
  std::vector<int> Journal, MarkChanged;
  bool Dropped = false, Shareable = false, SizeFree = false, CredFree = false;
  std::vector<std::string> Names;
  std::vector<std::vector<unsigned char>> Inputs, Sides;
  std::vector<unsigned long> Stamps, Marks;
  std::vector<unsigned char> Policies;
};
kreqfnlsnapview_t KReqFNLShapeSnapView();
// Closes every scope, frees the lists and what they saw, and switches sharing on (tests).
void KReqFNLShapeReset();

// Keeps a scope open for the life of the object.
struct KReqFNLShapeScope {
  KReqFNLShapeScope() { KReqFNLShapeBegin(); }
  ~KReqFNLShapeScope() { KReqFNLShapeEnd(); }
  KReqFNLShapeScope(const KReqFNLShapeScope &) = delete;
  KReqFNLShapeScope &operator=(const KReqFNLShapeScope &) = delete;
};

// -- idle memos. Within an open scope, the idle list (KJobGetINL) and the idle-task selection
// (KNodeSelectIdleTasks) at the current time of a one-requirement job of a shape are kept per
// node for the jobs that agree on the shape, the partition, the task and node counts and the
// processors; a node's selection serves another wall-clock limit only while the node holds no
// reservation and its availability covers that limit. A new memo takes the idle-list records of
// a memo that differs only in the counts, unless a node's policies read a job's size. A node is tested again after a start
// noted on it, and when its reservations changed. Memos are carried from one outermost scope
// to the next with the results of the nodes without reservations whose inputs did not change
// in between, and the idle-list results kept of nodes holding reservations whose idle-list
// test's inputs did not change (the others are tested again). A job of other counts or other user and group
// whose results on nodes without reservations read neither takes such a memo over instead
// of getting its own; the memo then keeps the records of those nodes, and of the others the
// idle-list results only (which read no reservation), and works their selection out for
// every job. The results are those of the full calls.

// KJobGetINL(J, RQ, FNL, INL, ..., NodeCount, TaskCount) served from a memo; false when no
// memo serves the call (nothing is written then).
bool KReqFNLShapeINL(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knl_t *FNL,
                     knl_t *INL, int *NodeCount, int *TaskCount);
// KNodeSelectIdleTasks(J, RQ, INL, IdleNL, TaskCount, NodeCount, NodeMap, RejCount) served
// from the memo, its result in *RC; only right after KReqFNLShapeINL served INL for J with
// nothing noted since. False when not served (nothing is written then). MapFill: the value
// every byte of NodeMap holds on the call (the caller just filled it), -1 when unknown.
bool KReqFNLShapeIdleTasks(const kjob_t *J, const kreq_t *RQ, const knl_t *INL, knl_t *IdleNL,
                           int *TaskCount, int *NodeCount, kmap_t *NodeMap,
                           reject_list *RejCount, int *RC, int MapFill = -1);
// Forgets the idle list last served: the next KReqFNLShapeIdleTasks is not served.
void KReqFNLShapeIdleClear();
