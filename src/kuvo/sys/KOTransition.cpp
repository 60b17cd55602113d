// The object transition queue and the cache thread "Kuvo-Cache".
//
// The thread drains the queue (flat copies the main thread exports) into the object cache and
// the SQL store, and is woken once per batch, by the record that ends an empty queue. A job's
// copy is rebuilt only when something it shows changed: the job's change count
// (KJobMarkChanged, bumped by the setters), a fingerprint of the fields the copy reads
// (KJobTransitionPrint, which catches direct writes) and the cache epoch (KOTransitionEpoch,
// moved whenever the cache may have lost a record) must all match the mark of the last copy
// (kjob_t::TransMark). KCacheRemoveJob notes the name (KOTransitionForgetJob) and only that
// job is rebuilt. A job that goes (KJobDestroy) queues a drop record (KOTransitionDropJob)
// behind its own records, so no copy of it stays cached. A running job's time used moves in
// the cache itself: the main thread queues a clock record (KOTransitionSendClock) and the
// cache thread applies it (KCacheSetJobClock) to the records marked clock-bound only. Node
// copies have their own epoch (KOTransitionNodeEpoch) for node records the cache dropped. The
// queue's list nodes are kept for the next appends (KUDLListKeepSpares) and the records come
// from bounded pools (KURecPool.h).
#include "KOTransition.h"
#include "KSysSignal.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <time.h>
#include <vector>

#include "KCache.h"
#include "KDB.h"
#include "KDBSnapshot.h"
#include "KJobTransQuery.h"
#include "KLog.h"
#include "KMongo.h"
#include "KOS.h"
#include "KNodeDir.h"
#include "KRsvTransQuery.h"
#include "KSys.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUTime.h"
#include "KVMTransQuery.h"
#include "kuvo-global.h"
#include "KVCDir.h"

kdllist_t *KObjectQueue = nullptr;
pthread_mutex_t CacheTransitionMutex = PTHREAD_MUTEX_INITIALIZER;
// Rung under CacheTransitionMutex when a record is queued or shutdown begins; the cache
// thread waits on it while the object queue is empty.
static pthread_cond_t __CacheTransitionCond = PTHREAD_COND_INITIALIZER;
kdllist_t *KWSQueue = nullptr;
pthread_mutex_t WSTransitionMutex = PTHREAD_MUTEX_INITIALIZER;

static std::atomic<int> __CacheThreads{0};
// KOTransitionHoldWake depth of this thread, and whether it queued records since the
// outermost hold began.
static thread_local int __WakeHeld = 0;
static thread_local bool __WakePending = false;
// Records a held-back thread queued without waking the cache thread may be waiting.
static std::atomic<bool> __Unsignalled{false};
// Wake-ups sent for queued records (KOCacheWakeCount).
static std::atomic<unsigned long> __WakeCount{0};
// Entries appended to the object queue, and entries the cache thread has taken off it and
// written (or released) so far: the cache holds every record queued before a moment once
// the second count reaches the first's value at that moment (one reader, first in first out).
static std::atomic<unsigned long> __QueuedCount{0};
static std::atomic<unsigned long> __WrittenCount{0};

static void __SignalCache()
{
  __Unsignalled.store(false, std::memory_order_release);
  __WakeCount.fetch_add(1, std::memory_order_relaxed);
  pthread_cond_signal(&__CacheTransitionCond);
}

std::atomic<unsigned long> KOTransitionCacheEpochCount{1};

void KOTransitionEpochBump()
{
  KOTransitionCacheEpochCount.fetch_add(1, std::memory_order_acq_rel);
}

std::atomic<unsigned long> KOTransitionNodeEpochCount{1};

void KOTransitionNodeEpochBump()
{
  KOTransitionNodeEpochCount.fetch_add(1, std::memory_order_acq_rel);
}

// The clock of the last clock record queued; 0 = none yet.
static std::atomic<long> __ClockSent{0};

void KOTransitionSendClock(long Now)
{
  if (__ClockSent.load(std::memory_order_relaxed) == Now)
    return;
  __ClockSent.store(Now, std::memory_order_relaxed);
  ktransjob_t *T = new ktransjob_t{};
  bmset(&T->TFlags, ktransfClockTick);
  T->StartTime = Now;
  KOExportTransition(kxoJob, T);
}

// The clock of the last node clock record queued; 0 = none yet.
static std::atomic<long> __NodeClockSent{0};

void KOTransitionSendNodeClock(long Now)
{
  if (__NodeClockSent.load(std::memory_order_relaxed) == Now)
    return;
  __NodeClockSent.store(Now, std::memory_order_relaxed);
  ktransjob_t *T = new ktransjob_t{};
  bmset(&T->TFlags, ktransfClockTick);
  T->CompletionTime = Now;
  KOExportTransition(kxoJob, T);
}

void KOTransitionDropJob(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return;
  ktransjob_t *T = new ktransjob_t{};
  T->Name = Name;
  bmset(&T->TFlags, ktransfPurge);
  KOExportTransition(kxoJob, T);
}

// Names of job records dropped from the cache since the main thread last looked.
#define KOTRANSITION_MAX_FORGOTTEN 4096
static std::mutex __ForgottenLock;
static std::vector<std::string> __Forgotten;
static std::atomic<int> __ForgottenCount{0};

void KOTransitionForgetJob(const char *Name)
{
  if (Name == nullptr || Name[0] == '\0')
    return;
  std::lock_guard<std::mutex> Guard(__ForgottenLock);
  if (__Forgotten.size() >= KOTRANSITION_MAX_FORGOTTEN) {
    // Nobody took the names for long (no copies are made, or removals come in a flood): the
    // list stops growing and every job is exported whole again instead.
    __Forgotten.clear();
    __ForgottenCount.store(0, std::memory_order_release);
    KOTransitionEpochBump();
    return;
  }
  __Forgotten.emplace_back(Name);
  __ForgottenCount.store(static_cast<int>(__Forgotten.size()), std::memory_order_release);
}

int KOTransitionForgottenCount()
{
  return __ForgottenCount.load(std::memory_order_acquire);
}

void KOTransitionTakeForgotten(std::vector<std::string> &Names)
{
  Names.clear();
  std::lock_guard<std::mutex> Guard(__ForgottenLock);
  Names.swap(__Forgotten);
  __ForgottenCount.store(0, std::memory_order_release);
}

// The order in which a pass writes its batches, whatever order the records arrived in.
static const KXMLOTypeEnum __BatchType[KCACHE_NBATCH] = {kxoNode, kxoJob,  kxoRsv,
                                                         kxoTrig, kxoxVC, kxoxVM};

static int __BatchIndex(KXMLOTypeEnum OType)
{
  for (int I = 0; I < KCACHE_NBATCH; I++)
    if (__BatchType[I] == OType)
      return I;
  return -1;
}

static int __CacheWrite(KXMLOTypeEnum OType, void *O)
{
  switch (OType) {
  case kxoNode: return KCacheWriteNode(static_cast<ktransnode_t *>(O));
  case kxoJob: return KCacheWriteJob(static_cast<ktransjob_t *>(O));
  case kxoRsv: return KCacheWriteRsv(static_cast<ktransrsv_t *>(O));
  case kxoTrig: return KCacheWriteTrigger(static_cast<ktranstrig_t *>(O));
  case kxoxVC: return KCacheWriteVC(static_cast<ktransvc_t *>(O));
  case kxoxVM: return KCacheWriteVM(static_cast<ktransvm_t *>(O));
  default: KOTransitionFree(OType, O); return FAILURE;
  }
}

// Takes (Lock TRUE) or gives back the write lock of the cache's records of OType.
static int __CacheWriteLock(KXMLOTypeEnum OType, kbool_t Lock)
{
  switch (OType) {
  case kxoNode: return KCacheNodeLock(Lock, FALSE);
  case kxoJob: return KCacheJobLock(Lock, FALSE);
  case kxoRsv: return KCacheRsvLock(Lock, FALSE);
  case kxoTrig: return KCacheTriggerLock(Lock, FALSE);
  case kxoxVC: return KCacheVCLock(Lock, FALSE);
  case kxoxVM: return KCacheVMLock(Lock, FALSE);
  default: return FAILURE;
  }
}

// Records written under one hold of their type's write lock (a run). The readers waiting at a
// release go in before the next hold (KCache.h), and that hold waits for their reads to end
// (a display's whole pass each). So a run lasts at least as long as its hold was waited for,
// up to KCACHE_WRITE_RUN_MAX records: readers that come at every release then cost the writer
// at most about half its time (more once reads outlast the longest run), and a reader waits
// for the rest of one run (a run of KCACHE_WRITE_RUN records is a millisecond or two of
// writes in an optimised build, a longer one about as long as the reads the writer waited
// for), plus the reads in progress that this run itself waited for.
#define KCACHE_WRITE_RUN 256
#define KCACHE_WRITE_RUN_MAX (16 * KCACHE_WRITE_RUN)

// Frees a queue and every record still on it.
static void __FreeQueue(kdllist_t **Queue, pthread_mutex_t *Mutex)
{
  KXMLOTypeEnum OType;
  void *O;
  while (KOTransitionFromQueue(*Queue, Mutex, &OType, &O) == SUCCESS)
    KOTransitionFree(OType, O);
  // Taken out under the mutex: a trim on another thread frees the queue's spares under it.
  pthread_mutex_lock(Mutex);
  kdllist_t *Q = *Queue;
  *Queue = nullptr;
  pthread_mutex_unlock(Mutex);
  if (Q != nullptr)
    KUDLListFree(Q);
}

// Frees the object queue's spare nodes before a trim; the queue keeps spares again after it.
static void __KObjectQueueDropSpares()
{
  pthread_mutex_lock(&CacheTransitionMutex);
  if (KObjectQueue != nullptr) {
    KUDLListKeepSpares(KObjectQueue, 0);
    KUDLListKeepSpares(KObjectQueue, KCACHE_BATCH_SIZE);
  }
  pthread_mutex_unlock(&CacheTransitionMutex);
}

int KObjectQueueInit()
{
  KOTransitionEpochBump(); // records dropped while there was no queue never reached the cache
  if (KObjectQueue == nullptr) {
    KObjectQueue = KUDLListCreate();
    // Records are queued and taken off by the thousand each pass: their queue nodes are
    // reused rather than allocated on this thread and freed on the cache thread.
    KUDLListKeepSpares(KObjectQueue, KCACHE_BATCH_SIZE);
    KUMemOnTrim(__KObjectQueueDropSpares);
  }
  return (KObjectQueue != nullptr) ? SUCCESS : FAILURE;
}

int KObjectQueueMutexInit()
{
  pthread_mutex_init(&CacheTransitionMutex, nullptr);
  return SUCCESS;
}

int KWSQueueInit()
{
  if (KWSQueue == nullptr)
    KWSQueue = KUDLListCreate();
  return (KWSQueue != nullptr) ? SUCCESS : FAILURE;
}

int KWSQueueMutexInit()
{
  pthread_mutex_init(&WSTransitionMutex, nullptr);
  return SUCCESS;
}

// As KOTransitionToQueue; *WasEmpty tells whether the queue held nothing before, *Size
// how many entries it holds after.
static int __ToQueue(kdllist_t *Queue, pthread_mutex_t *Mutex, KXMLOTypeEnum OType, void *O,
                     bool *WasEmpty, int *Size)
{
  if (Queue == nullptr || Mutex == nullptr)
    return FAILURE;
  pthread_mutex_lock(Mutex);
  *WasEmpty = KUDLListSize(Queue) == 0;
  // On FAILURE the record stays the caller's.
  int RC = KUDLListAppendTagged(Queue, O, static_cast<long>(OType));
  *Size = KUDLListSize(Queue);
  if (RC == SUCCESS && Queue == KObjectQueue)
    __QueuedCount.fetch_add(1, std::memory_order_relaxed);
  pthread_mutex_unlock(Mutex);
  return RC;
}

int KOTransitionToQueue(kdllist_t *Queue, pthread_mutex_t *Mutex, KXMLOTypeEnum OType, void *O)
{
  bool WasEmpty = false;
  int Size = 0;
  return __ToQueue(Queue, Mutex, OType, O, &WasEmpty, &Size);
}

int KOTransitionFromQueue(kdllist_t *Queue, pthread_mutex_t *Mutex, KXMLOTypeEnum *OType,
                          void **O)
{
  if (Queue == nullptr || Mutex == nullptr || OType == nullptr || O == nullptr)
    return FAILURE;
  // The emptiness test is made under the mutex: producers on other threads append to the
  // same list, and a list operation is short.
  // An entry's record may be null: emptiness is told by the size.
  pthread_mutex_lock(Mutex);
  const bool Empty = KUDLListSize(Queue) == 0;
  long Tag = 0;
  void *Rec = Empty ? nullptr : KUDLListRemoveFirstTagged(Queue, &Tag);
  pthread_mutex_unlock(Mutex);
  if (Empty)
    return FAILURE;
  *OType = static_cast<KXMLOTypeEnum>(Tag);
  *O = Rec;
  return SUCCESS;
}

int KOTransitionFree(KXMLOTypeEnum OType, void *O)
{
  if (O == nullptr)
    return SUCCESS;
  switch (OType) {
  case kxoNode: {
    ktransnode_t *R = static_cast<ktransnode_t *>(O);
    return KNodeDirTransitionFree(&R);
  }
  case kxoJob: {
    ktransjob_t *R = static_cast<ktransjob_t *>(O);
    return KJobTransitionFree(&R);
  }
  case kxoRsv: {
    ktransrsv_t *R = static_cast<ktransrsv_t *>(O);
    return KRsvTransitionFree(&R);
  }
  case kxoTrig: {
    ktranstrig_t *R = static_cast<ktranstrig_t *>(O);
    return KTrigDirTransitionFree(&R);
  }
  case kxoxVC: {
    ktransvc_t *R = static_cast<ktransvc_t *>(O);
    return KVCDirTransitionFree(&R);
  }
  case kxoxVM: {
    ktransvm_t *R = static_cast<ktransvm_t *>(O);
    return KVMTransitionFree(&R);
  }
  case kxoxEvent: delete static_cast<std::string *>(O); return SUCCESS;
  default:
    KLOG(1, fSTRUCT, klERROR, "cannot release a transition record of unknown type %d\n",
         static_cast<int>(OType));
    return FAILURE;
  }
}

int KOExportTransition(KXMLOTypeEnum OType, void *O)
{
  if (O == nullptr)
    return SUCCESS;
  // The producer has let go of O: a record that cannot be queued is released here.
  bool WasEmpty = false;
  int Size = 0;
  if (__ToQueue(KObjectQueue, &CacheTransitionMutex, OType, O, &WasEmpty, &Size) == FAILURE) {
    KLOG(3, fSTRUCT, klTRACE1, "cannot queue a transition record of type %d; released\n",
         static_cast<int>(OType));
    if (KObjectQueue != nullptr)
      KOTransitionEpochBump();
    KOTransitionFree(OType, O);
    return SUCCESS;
  }
  // The cache thread waits only on an empty queue, tested under the mutex: the append that
  // ends an empty spell wakes it, and the records that follow need no wake-up of their own
  // (one per batch, not one per record). While this thread holds the wake-up back, the
  // release wakes the thread instead, or a queue that grew to a whole batch does.
  if (__WakeHeld > 0) {
    __WakePending = true;
    if (Size % KCACHE_WAKE_BATCH == 0)
      __SignalCache();
    else
      __Unsignalled.store(true, std::memory_order_release);
    return SUCCESS;
  }
  // A thread that holds nothing back wakes the cache thread also behind records another
  // thread holds back, so that its own records are not kept waiting for that release.
  if (WasEmpty || __Unsignalled.load(std::memory_order_acquire))
    __SignalCache();
  return SUCCESS;
}

void KOTransitionHoldWake()
{
  __WakeHeld++;
}

void KOTransitionReleaseWake()
{
  if (__WakeHeld <= 0)
    return;
  if (--__WakeHeld > 0 || !__WakePending)
    return;
  __WakePending = false;
  // The records were appended under the mutex before this: a waiting cache thread is woken,
  // one about to wait finds the queue not empty.
  __SignalCache();
}

unsigned long KOCacheWakeCount()
{
  return __WakeCount.load(std::memory_order_relaxed);
}

int KORecordEventToWebServices(const char *Buffer)
{
  std::string *Text = new (std::nothrow) std::string((Buffer != nullptr) ? Buffer : "");
  if (Text == nullptr)
    return FAILURE;
  int RC = KOTransitionToQueue(KWSQueue, &WSTransitionMutex, kxoxEvent, Text);
  if (RC == FAILURE)
    delete Text;
  return RC;
}

KXMLOTypeEnum KOCacheBatchType(int I)
{
  return (I >= 0 && I < KCACHE_NBATCH) ? __BatchType[I] : kxoNONE;
}

int KOCacheGather(kocachebatch_t *B)
{
  if (B == nullptr)
    return 0;
  for (int I = 0; I < KCACHE_NBATCH; I++) {
    B->Count[I] = 0;
    B->Rec[I][0] = nullptr;
  }
  B->Clock = 0;
  B->NodeClock = 0;
  B->Taken = 0;
  int Gathered = 0;
  for (;;) {
    if (KSysShuttingDown())
      break;
    bool Full = false;
    for (int C : B->Count)
      if (C > KCACHE_BATCH_SIZE - 2)
        Full = true;
    if (Full)
      break;
    KXMLOTypeEnum OType;
    void *O;
    if (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == FAILURE)
      break;
    B->Taken++;
    if (OType == kxoJob && O != nullptr &&
        bmisset(&static_cast<ktransjob_t *>(O)->TFlags, ktransfClockTick)) {
      // Only the latest clock of the pass counts; it is applied after the records.
      ktransjob_t *T = static_cast<ktransjob_t *>(O);
      if (T->StartTime > B->Clock)
        B->Clock = T->StartTime;
      if (T->CompletionTime > B->NodeClock)
        B->NodeClock = T->CompletionTime;
      KOTransitionFree(OType, O);
      Gathered++;
      continue;
    }
    int I = __BatchIndex(OType);
    if (I < 0) {
      // no producer queues other types; do not keep what cannot be written
      KOTransitionFree(OType, O);
      continue;
    }
    B->Rec[I][B->Count[I]++] = O;
    B->Rec[I][B->Count[I]] = nullptr;
    Gathered++;
  }
  return Gathered;
}

int KOCacheWriteBatches(kocachebatch_t *B, kdb_t *DB, int DBType)
{
  if (B == nullptr)
    return FAILURE;
  for (int I = 0; I < KCACHE_NBATCH; I++) {
    if (B->Count[I] == 0)
      continue;
    // The SQL rows are written before the records become visible in the cache.
    if (DBType == kdbODBC && __BatchType[I] != kxoxVM)
      KDBWriteObjectsWithRetry(DB, B->Rec[I], __BatchType[I]);
    bool Held = false;
    int RunFrom = 0;                            // the first record of the current run
    std::chrono::steady_clock::duration Wait{}; // how long its hold was waited for
    std::chrono::steady_clock::time_point HeldSince;
    for (int J = 0; J < B->Count[I]; J++) {
      // Each write takes the lock again inside: a re-entry of this hold.
      if (J % KCACHE_WRITE_RUN == 0) {
        const auto Now = std::chrono::steady_clock::now();
        if (!Held || J - RunFrom >= KCACHE_WRITE_RUN_MAX || Now - HeldSince >= Wait) {
          if (Held)
            __CacheWriteLock(__BatchType[I], FALSE);
          Held = __CacheWriteLock(__BatchType[I], TRUE) == SUCCESS;
          HeldSince = std::chrono::steady_clock::now();
          Wait = HeldSince - Now;
          RunFrom = J;
        }
      }
      // The cache write keeps or releases the record, whatever its result; during shutdown
      // its lock request gives up and the record is released.
      __CacheWrite(__BatchType[I], B->Rec[I][J]);
      B->Rec[I][J] = nullptr;
    }
    if (Held)
      __CacheWriteLock(__BatchType[I], FALSE);
    B->Count[I] = 0;
  }
  // A record built at some clock was queued after the clock record of that clock: the
  // latest clock of the pass is the newest any of its records was built at.
  if (B->Clock > 0) {
    KCacheSetJobClock(B->Clock);
    B->Clock = 0;
  }
  if (B->NodeClock > 0) {
    KCacheSetNodeClock(B->NodeClock);
    B->NodeClock = 0;
  }
  // Readers that wait for the cache to hold what was queued see these records from here on.
  __WrittenCount.fetch_add(static_cast<unsigned long>(B->Taken), std::memory_order_release);
  B->Taken = 0;
  return SUCCESS;
}

unsigned long KOTransitionQueuedCount()
{
  pthread_mutex_lock(&CacheTransitionMutex);
  const unsigned long N = __QueuedCount.load(std::memory_order_relaxed);
  pthread_mutex_unlock(&CacheTransitionMutex);
  return N;
}

bool KOCacheHolds(unsigned long Mark)
{
  return __WrittenCount.load(std::memory_order_acquire) >= Mark;
}

void KOCacheWake()
{
  // Under the mutex: the cache thread is then either before its test of the flag (and sees
  // it) or waiting (and is woken).
  pthread_mutex_lock(&CacheTransitionMutex);
  pthread_cond_broadcast(&__CacheTransitionCond);
  pthread_mutex_unlock(&CacheTransitionMutex);
}

// Waits until a record is queued or shutdown begins. The wait is also bounded by a
// fallback of KOCACHE_IDLE_WAIT_S, for a shutdown flag set without KOCacheWake.
#define KOCACHE_IDLE_WAIT_S 2
static void __WaitForRecords()
{
  struct timespec Until;
  clock_gettime(CLOCK_REALTIME, &Until);
  Until.tv_sec += KOCACHE_IDLE_WAIT_S;
  pthread_mutex_lock(&CacheTransitionMutex);
  while ((KObjectQueue == nullptr || KUDLListSize(KObjectQueue) == 0) && !KSysShuttingDown()) {
    if (pthread_cond_timedwait(&__CacheTransitionCond, &CacheTransitionMutex, &Until) != 0)
      break; // the fallback time passed
  }
  pthread_mutex_unlock(&CacheTransitionMutex);
}

void *KOCacheThread(void *)
{
  __CacheThreads++;
  pthread_detach(pthread_self());

  kdb_t *MyDB = new (std::nothrow) kdb_t{};
  if (MyDB != nullptr)
    KSysInitDB(MyDB);

  KCacheSysInitialize();

  std::unique_ptr<kocachebatch_t> B(new (std::nothrow) kocachebatch_t);
  while (B != nullptr && !KSysShuttingDown()) {
    // One database type for the whole pass.
    int DBType = KSched.ReqKDBType;
    if (KOCacheGather(B.get()) == 0) {
      __WaitForRecords();
      continue;
    }
    KOCacheWriteBatches(B.get(), MyDB, DBType);
  }

  // Records still queued at shutdown are released, neither cached nor written.
  KXMLOTypeEnum OType;
  void *O;
  while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS)
    KOTransitionFree(OType, O);

  if (MyDB != nullptr) {
    {
      std::lock_guard<std::mutex> Guard(KDBHandleHashLock);
      auto It = KDBHandles.find(KUGetThreadID());
      if (It != KDBHandles.end() && It->second == MyDB)
        KDBHandles.erase(It);
    }
    kdb_t *Handle = MyDB;
    KDBFreeDPtr(&Handle);
    if (Handle != nullptr) // the release left the record to its owner
      delete MyDB;
  }
  // Under the mutex, so that KOCacheWaitForExit either sees the count or is woken.
  pthread_mutex_lock(&CacheTransitionMutex);
  __CacheThreads--;
  pthread_cond_broadcast(&__CacheTransitionCond);
  pthread_mutex_unlock(&CacheTransitionMutex);
  return nullptr;
}

int KOCacheThreadCount() { return __CacheThreads.load(); }

int KOCacheWaitForExit(long LimitMS)
{
  struct timespec Until;
  clock_gettime(CLOCK_REALTIME, &Until);
  long MS = (LimitMS > 0) ? LimitMS : 0;
  Until.tv_sec += MS / 1000;
  Until.tv_nsec += (MS % 1000) * 1000000L;
  if (Until.tv_nsec >= 1000000000L) {
    Until.tv_sec++;
    Until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&CacheTransitionMutex);
  while (__CacheThreads.load() > 0) {
    if (pthread_cond_timedwait(&__CacheTransitionCond, &CacheTransitionMutex, &Until) != 0)
      break; // the limit passed
  }
  bool Gone = __CacheThreads.load() == 0;
  pthread_mutex_unlock(&CacheTransitionMutex);
  return Gone ? SUCCESS : FAILURE;
}

void KOTransitionReset()
{
  KOTransitionEpochBump();
  {
    std::vector<std::string> Drop;
    KOTransitionTakeForgotten(Drop); // the epoch move covers them
  }
  __ClockSent.store(0);
  __NodeClockSent.store(0);
  __FreeQueue(&KObjectQueue, &CacheTransitionMutex);
  __QueuedCount.store(0);
  __WrittenCount.store(0);
  __FreeQueue(&KWSQueue, &WSTransitionMutex);
}
