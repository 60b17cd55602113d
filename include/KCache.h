// The object cache: the latest transition record of every job, node, reservation, trigger,
// virtual container and virtual machine, read by client-pool threads without touching the
// main thread's model. The cache thread (KOTransition.h) writes new records; the main thread
// removes, prunes and trims; pool threads read under the type's read lock.
//
// Locks: one read/write lock per type (kcachelock_t). A thread that holds a read lock may
// take it again while a writer waits (the reads take it again inside); other new readers
// wait behind a waiting writer, so a steady stream of readers cannot starve the cache
// thread. The readers that were waiting when a write hold ends go in before the next write
// hold, so a reader waits for one hold, not for every hold of a run of writes. The writer may
// take its write lock again too: the cache thread holds it across a run of records (each
// write takes it again inside), so that readers who come in at every release cost it one
// wait per run, not one per record. The thread that writes a lock may read it too; a thread
// that reads a lock asking for its write lock is refused (FAILURE, logged as an error), since
// it would wait for itself for good. A thread that ends with read holds gives them back.
// Code that needs several takes them in the order node, job, reservation, trigger, VC, VM.
// Once KSched.Shutdown is set every lock request is refused (a re-entry too); a waiting
// request gives up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "kuvo-node.h"

struct ktransjob_t;
struct ktransrsv_t;
struct ktranstrig_t;
struct ktransvc_t;
struct ktransvm_t;
struct karray_t;
struct kpar_t;

// A read/write lock of the cache. Read holds are counted per thread, so that a thread's
// second read request never waits. Taken and released only through the cache operations.
struct kcachelock_t {
  std::mutex M;               // guards the fields below
  std::condition_variable CV; // signalled on every release
  int Readers = 0;            // read holds, re-entries included
  long WriterTid = 0;         // thread id holding it for writing; 0 = none
  int WriterDepth = 0;        // re-entries of that write hold not yet given back
  int WritersWaiting = 0;     // write requests waiting; new readers wait behind them
  int ReadersWaiting = 0;     // read requests waiting
  unsigned long Releases = 0; // outer write releases so far
  int Admitted = 0;           // readers waiting at the last write release, not yet in: the
                              // next writer waits for them
};

// A slot of the job records in the queue display's order (kcache_t::JobOrder): the record and
// what the display's walk (KCacheReadJobsForShowq) reads of it, copied from the record by the
// writer that stores it or changes it in place, so that the walk reads no record but those it
// lists (the records lie apart, a dozen cache lines each).
struct kcacheshown_t {
  enum : unsigned char {
    HasDeps = 1,          // a dependency text
    Held = 2,             // a hold in force
    ArrayMaster = 4,      // ktransfArrayMasterJob
    RsvStart = 8,         // a reservation start time
    BlockReason = 16,     // a block reason
    BlockReasonState = 32 // ... that names "State:"
  };
  ktransjob_t *J = nullptr; // null: the slot of a record released since
  long SubmitTime = 0;      // J's; the order's first key, read without the record
  unsigned char State = 0;  // J's KJobStateEnum
  unsigned char Bits = 0;   // of the enum above
};

struct kcache_t {
  kcachelock_t NodeLock;    // guards Nodes
  kcachelock_t JobLock;     // guards Jobs
  kcachelock_t RsvLock;     // guards Rsvs
  kcachelock_t TriggerLock; // guards Triggers
  kcachelock_t VCLock;      // guards VCs
  kcachelock_t VMLock;      // guards VMs
  // Keys compare byte by byte; every value is owned and released with its type's release.
  std::map<std::string, ktransjob_t *> Jobs;      // by Name
  std::map<std::string, ktransnode_t *> Nodes;    // by Name
  std::map<std::string, ktransrsv_t *> Rsvs;      // by Name
  std::map<std::string, ktranstrig_t *> Triggers; // by TrigID
  std::map<std::string, ktransvc_t *> VCs;        // by Name
  std::map<std::string, ktransvm_t *> VMs;        // by VMID
  // The node clock (KCacheSetNodeClock), guarded by NodeLock: NodeClockGen clocks were set so
  // far; the records on the clock show those up to NodeClockDone, and the later ones wait in
  // NodeClocks (in order) until a reader or an outside writer takes NodeLock, so that a pass
  // costs no walk of every record. A record stores the count of its time (ClockGen).
  unsigned long NodeClockGen = 0;
  unsigned long NodeClockDone = 0;
  std::vector<long> NodeClocks;
  // The cached job records marked ktransfClockBound (KCacheSetJobClock), by address; guarded
  // by JobLock. A record leaves it before it is released.
  std::unordered_set<ktransjob_t *> ClockJobs;
  // Every record of Jobs once, in the queue display's order (KCacheJobShownBefore), so that a
  // display walks a flat list instead of the map and needs no sort of its blocked section;
  // guarded by JobLock and kept by the writers as they store, change and release records. A
  // record released leaves a null slot (JobOrderHoles of them), which a later store may take
  // again; the list is compacted once the holes are many.
  std::vector<kcacheshown_t> JobOrder;
  size_t JobOrderHoles = 0;
  std::atomic<long> AllLockedBy{0}; // thread id that holds all six write locks for good; 0 = none
  std::atomic<int> Waiters{0};      // threads inside a lock request; the destroy waits for 0
};

// The cache; null until the cache thread has created it (KCacheSysInitialize) and after
// KCacheSysShutdown.
extern std::atomic<kcache_t *> KCache;

// Creates a cache with empty maps and its six locks, publishes it in *Cache, then connects
// the document-store client (a failure is logged when a server is configured; the cache
// works either way). FAILURE only for a null Cache or no memory (*Cache then null).
int KCacheInitialize(kcache_t **Cache);
// KCacheInitialize into KCache. Cache thread, once.
int KCacheSysInitialize();

// With Lock TRUE takes the type's lock (for reading when ReaderLock is TRUE, else for
// writing); with Lock FALSE releases it. FAILURE and nothing done without a cache or once
// shutdown has begun (a request waiting at that moment gives up with FAILURE).
int KCacheNodeLock(kbool_t Lock, kbool_t ReaderLock);
int KCacheJobLock(kbool_t Lock, kbool_t ReaderLock);
int KCacheRsvLock(kbool_t Lock, kbool_t ReaderLock);
int KCacheTriggerLock(kbool_t Lock, kbool_t ReaderLock);
int KCacheVCLock(kbool_t Lock, kbool_t ReaderLock);
int KCacheVMLock(kbool_t Lock, kbool_t ReaderLock);

// A read hold on one type's lock (KCacheNodeLock, ...) for a scope: Take asks for it, and
// Release or the end of the scope gives it back, however the scope is left (a return or a
// throw), so that a pool thread never keeps a hold that stops the cache thread's next write.
class kcachereadhold_t {
 public:
  explicit kcachereadhold_t(int (*LockFn)(kbool_t, kbool_t)) : Fn(LockFn) {}
  kcachereadhold_t(const kcachereadhold_t &) = delete;
  kcachereadhold_t &operator=(const kcachereadhold_t &) = delete;
  ~kcachereadhold_t() { Release(); }
  // TRUE when the hold is in force (taken now or before); FALSE when the lock refused it.
  bool Take()
  {
    if (!Held)
      Held = Fn(TRUE, TRUE) == SUCCESS;
    return Held;
  }
  void Release()
  {
    if (Held)
      Fn(FALSE, TRUE);
    Held = false;
  }
  bool held() const { return Held; }

 private:
  int (*Fn)(kbool_t, kbool_t);
  bool Held = false;
};

// Takes all six write locks in the order node, job, reservation, trigger, VC, VM and keeps
// them for good (shutdown: called right before KSched.Shutdown is set). FAILURE without a
// cache, or when the calling thread reads one of them (nothing is then held). The calling
// thread may still remove nodes and VMs afterwards.
int KCacheLockAll();

// Append to the pointer array (created by the caller) every cached record of the type that
// passes ConstraintList (null: all), in key order. The array points into the cache: valid
// while the caller holds the type's read lock. FAILURE without a cache or array.
int KCacheReadNodes(karray_t *NArray, const karray_t *ConstraintList);
int KCacheReadJobs(karray_t *JArray, const karray_t *ConstraintList);
int KCacheReadRsvs(karray_t *RArray, const karray_t *ConstraintList);
int KCacheReadTriggers(karray_t *TArray, const karray_t *ConstraintList);
int KCacheReadVCs(karray_t *VCArray, const karray_t *ConstraintList);
int KCacheReadVMs(karray_t *VMArray, const karray_t *ConstraintList);

// The queue display's order of job records that no ranking places: the earlier submission
// first, then the shorter name, then names of one length byte by byte (as KUIShowqNameCmp).
// A strict order over records of distinct names.
bool KCacheJobShownBefore(const ktransjob_t *A, const ktransjob_t *B);

// Sorts the cached jobs into the queue display's lists (each a pointer array created by the
// caller; any may be null when the caller never asks for it), each list in the order of
// KCacheJobShownBefore. StateBM holds
// KJobStateTypeEnum bits naming the lists wanted; P is the partition of the blocked test
// (null: any). Pointers into the cache, valid while the caller holds the job read lock.
// *AnyEnded (when not null) says whether the cache holds a finished job (completed, removed
// or vacated) at all, constraints aside. FAILURE without a cache.
int KCacheReadJobsForShowq(const kbitmap_t *StateBM, const kpar_t *P,
                           const karray_t *ConstraintList, karray_t *ActiveJobList,
                           karray_t *BlockedJobList, karray_t *IdleJobList,
                           karray_t *IdleReservedJobList, karray_t *CompletedJobList,
                           karray_t *ArrayMasterList, bool *AnyEnded = nullptr);

// Empties String and renders attribute AIndex of the cached node Name into it. TRUE
// (SUCCESS) when String is not empty.
int KCacheGetNodeAttr(const char *Name, KNodeAttrEnum AIndex, std::string &String);
// The job and reservation lists of the cached node Name, under one read lock (both emptied
// first; left empty without a record). SUCCESS when the node is cached.
int KCacheGetNodeLists(const char *Name, std::string &JobList, std::string &RsvList);

// Store a transition record; cache thread only. The record is the cache's from the call on:
// kept, or released here (a refused, limited or removal record). FAILURE when there is no
// record or cache, or the write lock is refused. A node record whose LastUpdateTime is
// negative was built for a node updated at -LastUpdateTime, which its producer keeps
// confirming at each pass (KNodeTransition): the cache stores the time as a positive one and
// moves it on with the node clock (KCacheSetNodeClock) until another record replaces it; the
// modify time of a record handed with ktransnode_t::ClockModify moves on alike.
int KCacheWriteNode(ktransnode_t *N);
int KCacheWriteJob(ktransjob_t *J);
// Moves the full job copy J that the cache is about to keep, and its requirement copies, into
// blocks of the kept slabs (KURecPool.h), frees J and returns the moved record, equal to J in
// every field. J itself when the slabs hand out no blocks (a sanitizer build) or have no memory
// left. Either way the result is freed with delete as any ktransjob_t. KCacheWriteJob calls it
// for every full copy; any thread.
ktransjob_t *KCacheKeepJobCopy(ktransjob_t *J);
int KCacheWriteRsv(ktransrsv_t *R);
int KCacheWriteTrigger(ktranstrig_t *T);
int KCacheWriteVC(ktransvc_t *VC);
int KCacheWriteVM(ktransvm_t *VM);

// The clock moved to Now: every cached job record marked ktransfClockBound shows the time
// used up to Now (Now - StartTime - SuspendTime), so that a running job's copy is not built
// again each second only for that. Cache thread only (the write lock is taken).
int KCacheSetJobClock(long Now);
// Every node was seen updated at Now by the last pass: the records that follow the node
// clock (see KCacheWriteNode) show Now as their update time unless theirs is later, and so
// do those whose modify time follows it (ktransnode_t::ClockModify) for that time. Shown to
// every reader from its next lock on; the records are rewritten then, not here. Cache
// thread only (the write lock is taken).
int KCacheSetNodeClock(long Now);

// Remove one record by name and delete its document. FAILURE for an empty name or without a
// cache. KCacheRemoveJob does nothing (SUCCESS) once shutdown has begun; node and VM
// removals by the thread that ran KCacheLockAll go on under the locks it holds.
int KCacheRemoveJob(const char *JName);
int KCacheRemoveNode(const char *Name);
int KCacheRemoveVM(const char *Name);

// Keeps the KSched.MaxCJPerUser most recently completed jobs of each user of partition
// PName ("ALL": jobs without a destination resource manager) and removes the older ones
// that the completed-job table holds from the cache, that table and memory. Main thread.
int KCacheReduceCompletedJobs(const char *PName);
// Removes jobs completed more than KSched.JobCPurgeTime seconds ago and jobs without a
// completion time that are no longer live. A keep time that reaches back before the epoch
// (infinite) removes nothing. Main thread.
int KCachePruneCompletedJobs();

// Orders two job records: by User ascending, then the later CompletionTime first; never 0
// for two distinct records.
int __CompareOwnerJobCompletion(const ktransjob_t *A, const ktransjob_t *B);

// Releases every record, destroys the locks (taking them back from KCacheLockAll's holder),
// tears down the document-store client and frees Cache. Nothing for null. Waits (bounded)
// for threads still inside a lock request. N.B. no other thread may use Cache afterwards.
int KCacheDestroy(kcache_t *Cache);
// Destroys KCache and sets it to null. Main thread, at shutdown.
int KCacheSysShutdown();
