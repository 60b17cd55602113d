// A pool of worker threads that run queued work items in arrival order, and thin wrappers
// over POSIX mutexes that report failures through the message catalogue.
//
// Any thread may queue items; each worker runs one item at a time and owns a database handle
// of its own. The queue, the counters and every worker's state are guarded by RequestMutex.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include "kuvo-db.h"

#define KTP_MAX_THREADS 64           // workers per pool
#define KTP_DESTROY_TIMEOUT 60       // seconds KTPDestroyThreadPool waits for busy workers
#define KSYS_POOL_IDLE_SECONDS 60    // the server's client pool: a worker idle this long ends

// The function of a work item; it owns its argument from the moment the item runs.
typedef void *(*kthread_handler_t)(void *);

// Life of a worker. Changes only under the pool's RequestMutex.
enum KTPThreadState {
  ktsStarted = 0, // created; the worker has not begun taking items
  ktsRunning,     // taking and running items (set by the worker, only from ktsStarted)
  ktsCancel,      // stop asked by KTPDestroyThreadPool
  ktsCompleted    // the worker has left its loop (set by the worker)
};

struct kthreadpool_t;

// One worker of a pool.
struct kthreadinfo_t {
  kthreadpool_t *ThreadPool;  // borrowed: the owning pool
  pid_t ThreadId;             // kernel thread id, set by the worker when it starts; 0 before
  pthread_t ThreadHandle;     // the worker thread (joinable; joined by KTPDestroyThreadPool)
  kdb_t DBHandle;             // the worker's database handle, opened when the worker starts
  KTPThreadState ThreadState; // RequestMutex
  bool Joined;                // TRUE once KTPDestroyThreadPool joined the thread
};

// One queued work item; allocated and freed by the pool.
struct ktprequest_t {
  int RequestId;                // the caller's number; not interpreted
  kthread_handler_t FunctionPtr; // never null
  void *FunctionDataPtr;        // borrowed: handed to FunctionPtr
  kthread_handler_t DiscardPtr; // called with FunctionDataPtr when the item is dropped unrun; may be null
  ktprequest_t *Next;           // next item in the queue; null at the tail
};

struct kthreadpool_t {
  kthreadinfo_t ThreadInfo[KTP_MAX_THREADS]; // one per worker, used from entry 0
  int NumThreadsCreated;       // entries of ThreadInfo used so far; on demand: RequestMutex
  int RequestsInQueue;         // items waiting; RequestMutex
  int ThreadsAvailable;        // live workers not running an item; RequestMutex
  int MaxThreads;              // on demand: most workers alive at once; 0 = all started at creation
  int IdleSeconds;             // on demand: a worker without an item for this long ends
  int ThreadsLive;             // on demand: workers started and not ended; RequestMutex
  pthread_mutex_t RequestMutex;
  pthread_cond_t PendingRequestSignal;      // an item arrived, or the pool is stopping
  pthread_cond_t QueueSpaceAvailableSignal; // fewer items than workers remain; nothing waits on it
  pthread_cond_t WorkerDoneSignal;          // a worker reached ktsCompleted
  ktprequest_t *RequestsHead;  // first item to run; null when empty; RequestMutex
  ktprequest_t *RequestsTail;  // last item queued; null when empty; RequestMutex
  bool IsStopping;             // TRUE once a destroy began: no item is queued any more; RequestMutex
  int DestroyTimeout;          // seconds a destroy waits for busy workers; KTP_DESTROY_TIMEOUT
};

// Workers worth handing Items to with Free idle workers, each taking at least PerWorker
// items: 0 (run on the caller) for fewer than two, since one worker while the caller waits
// costs the inline run plus two hand-offs. A share of 1 asks only for two idle workers.
int KTPWorkersFor(int Free, int Items, int PerWorker);

// Creates a pool of NumThreads workers (more than 64 become 64) and stores it in
// *ThreadPoolP. FAILURE, with KWM_UNABLE_TO_ALLOCATE_MEMORY, for a null ThreadPoolP, a count
// of 0 or less or no memory; with KWM_CANNOT_CREATE_THREAD when a worker cannot be started
// (the workers already started are stopped again and nothing is handed out).
// On SUCCESS the caller owns the pool: stop it with KTPDestroyThreadPool, then KUFree it.
int KTPCreateThreadPool(kthreadpool_t **ThreadPoolP, int NumThreads);

// Creates a pool that starts no worker up front: a queued item starts one when no live worker
// is free, up to MaxThreads (more than 64 become 64) alive at once; a worker that finds no
// item for IdleSeconds (at least 1) ends, and a later item starts another. Otherwise as
// KTPCreateThreadPool. Failing to start a worker is logged; the item waits for a live one.
int KTPCreateThreadPoolOnDemand(kthreadpool_t **ThreadPoolP, int MaxThreads, int IdleSeconds);

// Queues one item; a worker calls Function(Data) later. Never blocks. FAILURE when the pool
// or Function is null, the pool is being destroyed, or the item cannot be allocated (then
// KWM_UNABLE_TO_ALLOCATE_MEMORY); Data is then not handed over. Discard, when not null, is
// called with Data instead of Function if a destroy drops the item before it ran, so an item
// that owns Data releases it either way.
int KTPAddRequest(kthreadpool_t *Pool, int RequestId, kthread_handler_t Function, void *Data,
                  kthread_handler_t Discard = nullptr);

// Workers not running an item now (0 for a null pool); on demand, also the workers that may
// still be started.
int KTPGetAvailableThreadCount(kthreadpool_t *Pool);

// Drops the queued items without running them (each one's Discard is called), stops every worker and waits for it; a
// worker in the middle of an item finishes that item first. SUCCESS when every worker has
// stopped: the mutex and signals are then destroyed and the caller may KUFree the pool.
// FAILURE for a null pool, or when a worker is still busy after DestroyTimeout seconds (logged):
// the pool is then left usable for a later KTPDestroyThreadPool and must not be freed.
int KTPDestroyThreadPool(kthreadpool_t *Pool);

// Initialises Mutex with default attributes. SUCCESS; FAILURE for null or a system refusal.
int KUMutexInit(pthread_mutex_t *Mutex);

// Lock and unlock; a failure logs KWM_MUTEX_LOCK / KWM_MUTEX_UNLOCK and gives FAILURE.
int KUMutexLock(pthread_mutex_t *Mutex);
int KUMutexUnlock(pthread_mutex_t *Mutex);

// The same without any log line (for the log code itself).
int KUMutexLockSilent(pthread_mutex_t *Mutex);
int KUMutexUnlockSilent(pthread_mutex_t *Mutex);
