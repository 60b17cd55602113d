// The object transition queue and the cache thread. Owners of jobs, nodes, reservations,
// triggers, virtual containers and virtual machines hand flat copies of their objects
// (transition records, kuvo.h) to KOExportTransition; the cache thread "Kuvo-Cache" drains
// the queue in batches into the SQL store (ODBC only) and the object cache (KCache.h).
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "kuvo-container.h"
#include "kuvo-db.h"

struct kdllist_t;

#define KCACHE_BATCH_SIZE 5120 // slots of one batch of the cache thread: records and a null
#define KCACHE_NBATCH 6        // batches of one pass: nodes, jobs, reservations, triggers, VCs, VMs

// The object queue (records, each tagged with its KXMLOTypeEnum, first in first out): filled
// by the main thread and by client-pool threads, drained only by the cache thread, under
// CacheTransitionMutex. It keeps the nodes of a batch of records for reuse. Null until
// KObjectQueueInit.
extern kdllist_t *KObjectQueue;
extern pthread_mutex_t CacheTransitionMutex;
// The web-services queue: filled by KORecordEventToWebServices, read by nobody; under
// WSTransitionMutex. Null until KWSQueueInit.
extern kdllist_t *KWSQueue;
extern pthread_mutex_t WSTransitionMutex;

// Creates the empty object queue (once; a second call keeps the queue). SUCCESS; FAILURE
// without memory. Main thread, before any producer or the cache thread runs.
int KObjectQueueInit();
// Initialises CacheTransitionMutex with default attributes. SUCCESS.
int KObjectQueueMutexInit();
// Creates the empty web-services queue (once). SUCCESS; FAILURE without memory.
int KWSQueueInit();
// Initialises WSTransitionMutex. SUCCESS.
int KWSQueueMutexInit();

// Appends (OType, O) at the tail of Queue under Mutex. FAILURE (O still the caller's) when
// the queue does not exist or the entry cannot be allocated.
int KOTransitionToQueue(kdllist_t *Queue, pthread_mutex_t *Mutex, KXMLOTypeEnum OType, void *O);
// Takes the head entry of Queue under Mutex into *OType and *O (the record is now the
// caller's). FAILURE when an out-argument is missing or the queue is absent or empty.
int KOTransitionFromQueue(kdllist_t *Queue, pthread_mutex_t *Mutex, KXMLOTypeEnum *OType,
                          void **O);

// Hands the transition record O of type OType to the cache thread: from this call on the
// record belongs to the queue, the cache thread and the object cache; the caller never
// touches it again. Always SUCCESS (a record that cannot be queued is released here).
int KOExportTransition(KXMLOTypeEnum OType, void *O);
// Holds back, on the calling thread, the wake-up of the cache thread for records that
// KOExportTransition queues (nestable). KOTransitionReleaseWake ends the outermost hold and
// then wakes the cache thread once if records were queued meanwhile; while held, a queue
// that reaches a multiple of KCACHE_WAKE_BATCH entries wakes it too, and so does a record
// that another thread, holding nothing back, queues behind the held ones. The main thread holds
// across the phases of an iteration that make many records, and releases before it answers
// requests, so that the cache takes them in one pass instead of a wake-up for each few.
#define KCACHE_WAKE_BATCH 4096
void KOTransitionHoldWake();
void KOTransitionReleaseWake();
// Wake-ups of the cache thread sent for queued records so far (tests, benchmarks).
unsigned long KOCacheWakeCount();
// Holds the wake-up for its scope unless released earlier (Release is idempotent).
class kocachewakehold_t {
 public:
  kocachewakehold_t() { KOTransitionHoldWake(); }
  ~kocachewakehold_t() { Release(); }
  kocachewakehold_t(const kocachewakehold_t &) = delete;
  kocachewakehold_t &operator=(const kocachewakehold_t &) = delete;
  void Release()
  {
    if (Held) {
      Held = false;
      KOTransitionReleaseWake();
    }
  }

 private:
  bool Held = true;
};

// Queues a copy of Buffer on the web-services queue as kxoxEvent. Result of the enqueue.
int KORecordEventToWebServices(const char *Buffer);

// Releases a transition record of type OType with its type's release operation (a
// kxoxEvent text is deleted). SUCCESS; FAILURE for an unknown type (then nothing is freed).
int KOTransitionFree(KXMLOTypeEnum OType, void *O);

// The records one pass of the cache thread gathered, one batch per type in the write order
// nodes, jobs, reservations, triggers, VCs, VMs (KOCacheBatchType). Each batch holds at most
// KCACHE_BATCH_SIZE - 1 records in queue order and a null after the last. Owns the records
// until they are written. Large: allocate it on the heap.
struct kocachebatch_t {
  void *Rec[KCACHE_NBATCH][KCACHE_BATCH_SIZE] = {};
  int Count[KCACHE_NBATCH] = {};
  long Clock = 0; // the latest clock record of the pass (ktransfClockTick); 0 = none
  long NodeClock = 0; // the latest node clock of the pass (KOTransitionSendNodeClock); 0 = none
  int Taken = 0;      // entries the pass took off the object queue, written or released
};

// The object type of batch I (0 .. KCACHE_NBATCH - 1); kxoNONE outside.
KXMLOTypeEnum KOCacheBatchType(int I);
// Gathers one pass: empties B, then takes entries off the object queue into their batches
// while no batch holds more than KCACHE_BATCH_SIZE - 2 records and KSched.Shutdown is not
// set. A record of a type no batch takes is released. Returns the records gathered.
int KOCacheGather(kocachebatch_t *B);
// Writes the batches of B in the fixed order: with DBType kdbODBC each non-empty batch but
// the VMs goes to the SQL store through DB first; then each record goes to its type's cache
// write, which keeps or releases it, in runs under one hold of the type's write lock (a
// reader waits for one run at most). B is empty afterwards, and its entries count as written
// (KOCacheHolds).
int KOCacheWriteBatches(kocachebatch_t *B, kdb_t *DB, int DBType);

// Entries appended to the object queue so far: a mark of everything queued up to now. Any
// thread.
unsigned long KOTransitionQueuedCount();
// Whether the cache thread has written every record queued before Mark was taken
// (KOTransitionQueuedCount), so that a reader of the object cache finds them. Any thread.
bool KOCacheHolds(unsigned long Mark);

// Body of the cache thread "Kuvo-Cache": creates the object cache, then drains the object
// queue in passes, sleeping while it is empty, until KSched.Shutdown is set, then releases
// what is left on the queue.
// Arg is ignored; returns null when the thread ends. The thread detaches itself.
void *KOCacheThread(void *Arg);
// Wakes the cache thread from its wait for records (it then re-reads KSched.Shutdown). Any
// thread; KSysRequestShutdown calls it. Records queued by KOExportTransition wake it without.
void KOCacheWake();
// Cache threads running (KOCacheThread entered and not yet returned).
int KOCacheThreadCount();
// Waits until no cache thread runs any more, at most LimitMS milliseconds; shutdown calls it
// (after setting KSched.Shutdown) so that the thread's last steps do not overlap the
// process's exit. SUCCESS once none runs, FAILURE if one still does at the limit.
int KOCacheWaitForExit(long LimitMS);

// Frees both queues with every record still on them (tests; no thread may use them).
void KOTransitionReset();

// The two epochs' counters (KOTransition.cpp): read inline, since the copy tests of every
// node and job ask for them each pass; moved only through the Bump calls.
extern std::atomic<unsigned long> KOTransitionCacheEpochCount;
extern std::atomic<unsigned long> KOTransitionNodeEpochCount;

// The cache epoch: a counter that moves whenever the object cache may have lost or never
// received records it was handed (cache made or withdrawn, a record released unwritten). An owner that skips rebuilding an unchanged copy (KJobTransition)
// does so only within the epoch it last exported in. Any thread.
inline unsigned long KOTransitionEpoch()
{
  return KOTransitionCacheEpochCount.load(std::memory_order_acquire);
}
void KOTransitionEpochBump();
// A second counter for node records alone: it moves when the cache dropped or refused one
// (KCacheRemoveNode, KCacheWriteNode). KNodeTransition queues no copy the cache already holds
// within both epochs. Any thread.
inline unsigned long KOTransitionNodeEpoch()
{
  return KOTransitionNodeEpochCount.load(std::memory_order_acquire);
}
void KOTransitionNodeEpochBump();

// Job records the cache dropped one at a time (KCacheRemoveJob): the name is noted, after
// the record is gone, and the owner of the job copies forgets, on the main thread, what it
// last exported for that job alone (KJobTransition), instead of every job rebuilding.
// KOTransitionForgetJob: any thread. KOTransitionTakeForgotten moves the noted names into
// Names (emptied first); KOTransitionForgottenCount is cheap, for the test before taking.
void KOTransitionForgetJob(const char *Name);
int KOTransitionForgottenCount();
void KOTransitionTakeForgotten(std::vector<std::string> &Names);

// Queues a clock record for Now (a ktransjob_t with ktransfClockTick, the clock in
// StartTime) unless the last one queued had that clock. The cache thread applies the latest
// clock of each pass to the running jobs' records (KCacheSetJobClock) after the pass's
// records, so a record built at a clock must be queued after this call for that clock.
// Main thread.
void KOTransitionSendClock(long Now);
// Queues a node clock record for Now (a clock record with Now in CompletionTime and no job
// clock) unless the last one queued had that clock: every node was seen at Now, and the
// cache thread, after the pass's records, shows Now as the update time of the node records
// that follow the node clock (KCacheSetNodeClock). Main thread.
void KOTransitionSendNodeClock(long Now);
// Queues a record that drops the cache's copy of the job Name (a ktransjob_t with only the
// name and ktransfPurge): the job is gone. Behind every record of the job queued before, so
// none of them brings the copy back; a name the cache holds no copy of drops nothing.
// Main thread.
void KOTransitionDropJob(const char *Name);
