// Thread pool and mutex wrappers.
//
// The server's client pool ("Kuvo-ThreadPool") starts no worker up front
// (KTPCreateThreadPoolOnDemand): an item that finds no free worker starts one, up to
// THREADPOOLSIZE alive at once, and a worker idle for a minute ends. Its workers serve
// thread-safe requests from the object cache only (a submission or cancellation becomes a job
// action on the job-action queue), and also run the node checks of idle-task selection and the
// torus allocator's location sweeps while the main thread waits for them.
#include "KUThreadPool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSys.h"
#include "KUMem.h"

#define KTP_THREAD_NAME "Kuvo-ThreadPool" // 15 characters: the kernel's limit

// The next item for worker TI, or null when the worker must stop. Waits while the queue is
// empty and the worker is running. Called without the mutex held.
static ktprequest_t *__KTPGetRequest(kthreadinfo_t *TI)
{
  kthreadpool_t *P = TI->ThreadPool;
  ktprequest_t *R = nullptr;

  pthread_mutex_lock(&P->RequestMutex);
  if (P->MaxThreads > 0) {
    // On demand: a worker that waited its idle spell without an item ends.
    timespec Until;
    clock_gettime(CLOCK_MONOTONIC, &Until);
    Until.tv_sec += P->IdleSeconds;
    while (TI->ThreadState == ktsRunning && P->RequestsHead == nullptr) {
      if (pthread_cond_timedwait(&P->PendingRequestSignal, &P->RequestMutex, &Until) == ETIMEDOUT &&
          P->RequestsHead == nullptr && TI->ThreadState == ktsRunning) {
        P->ThreadsAvailable--;
        P->ThreadsLive--;
        pthread_mutex_unlock(&P->RequestMutex);
        return nullptr;
      }
    }
  }
  while (TI->ThreadState == ktsRunning && P->RequestsHead == nullptr)
    pthread_cond_wait(&P->PendingRequestSignal, &P->RequestMutex);

  if (TI->ThreadState == ktsRunning) {
    R = P->RequestsHead;
    P->RequestsHead = R->Next;
    if (P->RequestsHead == nullptr)
      P->RequestsTail = nullptr;
    P->RequestsInQueue--;
    P->ThreadsAvailable--;
    if (P->RequestsInQueue < P->NumThreadsCreated)
      pthread_cond_signal(&P->QueueSpaceAvailableSignal);
  }
  pthread_mutex_unlock(&P->RequestMutex);
  return R;
}

// The worker's thread function.
static void *__KTPHandleRequestsLoop(void *Arg)
{
  kthreadinfo_t *TI = static_cast<kthreadinfo_t *>(Arg);
  kthreadpool_t *P = TI->ThreadPool;

  pid_t Tid = static_cast<pid_t>(KUGetThreadID());
  KSysInitDB(&TI->DBHandle); // a worker without a database still runs items

  pthread_mutex_lock(&P->RequestMutex);
  TI->ThreadId = Tid;
  // Only from ktsStarted: a destroy that came first has set ktsCancel, which must stand.
  if (TI->ThreadState == ktsStarted)
    TI->ThreadState = ktsRunning;
  pthread_mutex_unlock(&P->RequestMutex);

  ktprequest_t *R;
  while ((R = __KTPGetRequest(TI)) != nullptr) {
    R->FunctionPtr(R->FunctionDataPtr);
    KUFree(&R);

    pthread_mutex_lock(&P->RequestMutex);
    P->ThreadsAvailable++;
    pthread_mutex_unlock(&P->RequestMutex);
  }

  // The handle table must not keep a handle whose thread is gone.
  KSysFreeDB(&TI->DBHandle);

  pthread_mutex_lock(&P->RequestMutex);
  TI->ThreadState = ktsCompleted;
  pthread_cond_broadcast(&P->WorkerDoneSignal);
  pthread_mutex_unlock(&P->RequestMutex);
  return nullptr;
}

// Asks every started worker to stop, drops the queue, and waits until each worker has left
// its loop or the deadline (seconds from now) has passed; joins those that left. TRUE when
// every worker has been joined. Called without the mutex held.
static bool __KTPStopWorkers(kthreadpool_t *P, int TimeoutSeconds)
{
  timespec Deadline;
  clock_gettime(CLOCK_MONOTONIC, &Deadline);
  Deadline.tv_sec += (TimeoutSeconds > 0) ? TimeoutSeconds : 0;

  pthread_mutex_lock(&P->RequestMutex);
  P->IsStopping = true;
  ktprequest_t *Dropped = P->RequestsHead; // discarded once the mutex is released
  P->RequestsHead = nullptr;
  P->RequestsTail = nullptr;
  P->RequestsInQueue = 0;

  for (int i = 0; i < P->NumThreadsCreated; i++) {
    if (P->ThreadInfo[i].ThreadState != ktsCompleted)
      P->ThreadInfo[i].ThreadState = ktsCancel;
  }
  pthread_cond_broadcast(&P->PendingRequestSignal);
  pthread_mutex_unlock(&P->RequestMutex);

  while (Dropped != nullptr) {
    ktprequest_t *R = Dropped;
    Dropped = R->Next;
    if (R->DiscardPtr != nullptr)
      R->DiscardPtr(R->FunctionDataPtr);
    KUFree(&R);
  }

  pthread_mutex_lock(&P->RequestMutex);
  for (;;) {
    bool AllDone = true;
    for (int i = 0; i < P->NumThreadsCreated; i++) {
      if (P->ThreadInfo[i].ThreadState != ktsCompleted)
        AllDone = false;
    }
    if (AllDone)
      break;
    if (pthread_cond_timedwait(&P->WorkerDoneSignal, &P->RequestMutex, &Deadline) == ETIMEDOUT)
      break;
  }

  bool Completed[KTP_MAX_THREADS];
  for (int i = 0; i < P->NumThreadsCreated; i++)
    Completed[i] = (P->ThreadInfo[i].ThreadState == ktsCompleted);
  pthread_mutex_unlock(&P->RequestMutex);

  bool AllJoined = true;
  for (int i = 0; i < P->NumThreadsCreated; i++) {
    kthreadinfo_t *TI = &P->ThreadInfo[i];
    if (TI->Joined)
      continue;
    if (!Completed[i]) {
      AllJoined = false;
      continue;
    }
    pthread_join(TI->ThreadHandle, nullptr);
    TI->Joined = true;
  }
  return AllJoined;
}

static void __KTPDestroySync(kthreadpool_t *P)
{
  pthread_cond_destroy(&P->WorkerDoneSignal);
  pthread_cond_destroy(&P->QueueSpaceAvailableSignal);
  pthread_cond_destroy(&P->PendingRequestSignal);
  pthread_mutex_destroy(&P->RequestMutex);
}

// A pool with its mutex and signals and no worker; null without memory (logged).
static kthreadpool_t *__KTPNew()
{
  kthreadpool_t *P = static_cast<kthreadpool_t *>(
      kucalloc(__FILE__, __LINE__, 1, static_cast<int>(sizeof(kthreadpool_t))));
  if (P == nullptr) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
    return nullptr;
  }
  pthread_mutex_init(&P->RequestMutex, nullptr);
  pthread_cond_init(&P->QueueSpaceAvailableSignal, nullptr);
  pthread_condattr_t CA;
  pthread_condattr_init(&CA);
  // The destroy deadline and the idle spell ignore clock steps.
  pthread_condattr_setclock(&CA, CLOCK_MONOTONIC);
  pthread_cond_init(&P->WorkerDoneSignal, &CA);
  pthread_cond_init(&P->PendingRequestSignal, &CA);
  pthread_condattr_destroy(&CA);
  P->DestroyTimeout = KTP_DESTROY_TIMEOUT;
  return P;
}

// Starts the worker of entry TI (set to ktsStarted by the caller); the pthread_create result.
static int __KTPStartWorker(kthreadinfo_t *TI)
{
  // The worker inherits a full signal mask, so signals go to the other threads.
  sigset_t All, Old;
  sigfillset(&All);
  pthread_sigmask(SIG_SETMASK, &All, &Old);
  int RC = pthread_create(&TI->ThreadHandle, nullptr, __KTPHandleRequestsLoop, TI);
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  if (RC == 0)
    pthread_setname_np(TI->ThreadHandle, KTP_THREAD_NAME);
  return RC;
}

// On demand: starts one more worker when the queue holds more items than free workers and
// fewer than MaxThreads live. An entry whose worker ended is joined and used again. Called
// with the mutex held (the thread is created under it, so a destroy never sees an entry
// whose handle is not yet set).
static void __KTPGrow(kthreadpool_t *P)
{
  if (P->MaxThreads <= 0 || P->RequestsInQueue <= P->ThreadsAvailable || P->ThreadsLive >= P->MaxThreads)
    return;
  kthreadinfo_t *TI = nullptr;
  int Index = 0;
  for (; Index < P->NumThreadsCreated; Index++) {
    if (P->ThreadInfo[Index].ThreadState == ktsCompleted) {
      TI = &P->ThreadInfo[Index];
      break;
    }
  }
  if (TI == nullptr) {
    if (P->NumThreadsCreated >= KTP_MAX_THREADS)
      return;
    TI = &P->ThreadInfo[P->NumThreadsCreated];
  } else if (!TI->Joined) {
    pthread_join(TI->ThreadHandle, nullptr); // it has left its loop: a short wait at most
  }
  TI->ThreadPool = P;
  TI->ThreadId = 0;
  TI->ThreadState = ktsStarted;
  TI->Joined = false;
  KLOG(6, fCORE, klTRACE2, "Creating thread %d in threadpool %p\n", Index, static_cast<void *>(P));
  const int RC = __KTPStartWorker(TI);
  if (RC != 0) {
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, Index + 1, RC, KOSErrText(RC));
    TI->ThreadState = ktsCompleted;
    TI->Joined = true;
    return;
  }
  if (Index == P->NumThreadsCreated)
    P->NumThreadsCreated++;
  P->ThreadsLive++;
  P->ThreadsAvailable++;
}

int KTPCreateThreadPoolOnDemand(kthreadpool_t **ThreadPoolP, int MaxThreads, int IdleSeconds)
{
  if (ThreadPoolP == nullptr || MaxThreads <= 0) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
    return FAILURE;
  }
  kthreadpool_t *P = __KTPNew();
  if (P == nullptr)
    return FAILURE;
  P->MaxThreads = (MaxThreads > KTP_MAX_THREADS) ? KTP_MAX_THREADS : MaxThreads;
  P->IdleSeconds = (IdleSeconds > 0) ? IdleSeconds : 1;
  *ThreadPoolP = P;
  return SUCCESS;
}

int KTPCreateThreadPool(kthreadpool_t **ThreadPoolP, int NumThreads)
{
  if (ThreadPoolP == nullptr || NumThreads <= 0) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
    return FAILURE;
  }
  if (NumThreads > KTP_MAX_THREADS)
    NumThreads = KTP_MAX_THREADS;

  kthreadpool_t *P = __KTPNew();
  if (P == nullptr)
    return FAILURE;

  for (int i = 0; i < NumThreads; i++) {
    kthreadinfo_t *TI = &P->ThreadInfo[i];
    TI->ThreadPool = P;
    TI->ThreadId = 0;
    TI->ThreadState = ktsStarted;

    KLOG(6, fCORE, klTRACE2, "Creating thread %d in threadpool %p\n", i, static_cast<void *>(P));

    int RC = __KTPStartWorker(TI);
    if (RC != 0) {
      KLOGEVENT(KWM_CANNOT_CREATE_THREAD, i + 1, RC, KOSErrText(RC));
      // The workers already running use P: stop and join them before it goes away.
      __KTPStopWorkers(P, KTP_DESTROY_TIMEOUT);
      __KTPDestroySync(P);
      KUFree(&P);
      return FAILURE;
    }

    P->NumThreadsCreated++;

    pthread_mutex_lock(&P->RequestMutex);
    P->ThreadsAvailable++;
    pthread_mutex_unlock(&P->RequestMutex);
  }

  *ThreadPoolP = P;
  return SUCCESS;
}

int KTPAddRequest(kthreadpool_t *Pool, int RequestId, kthread_handler_t Function, void *Data,
                  kthread_handler_t Discard)
{
  if (Pool == nullptr || Function == nullptr)
    return FAILURE;

  ktprequest_t *R = static_cast<ktprequest_t *>(KUMalloc(static_cast<int>(sizeof(ktprequest_t))));
  if (R == nullptr) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY);
    return FAILURE;
  }
  R->RequestId = RequestId;
  R->FunctionPtr = Function;
  R->FunctionDataPtr = Data;
  R->DiscardPtr = Discard;
  R->Next = nullptr;

  pthread_mutex_lock(&Pool->RequestMutex);
  if (Pool->IsStopping) {
    pthread_mutex_unlock(&Pool->RequestMutex);
    KUFree(&R);
    return FAILURE;
  }
  if (Pool->RequestsTail != nullptr)
    Pool->RequestsTail->Next = R;
  else
    Pool->RequestsHead = R;
  Pool->RequestsTail = R;
  Pool->RequestsInQueue++;
  __KTPGrow(Pool);
  pthread_cond_signal(&Pool->PendingRequestSignal);
  pthread_mutex_unlock(&Pool->RequestMutex);
  return SUCCESS;
}

int KTPGetAvailableThreadCount(kthreadpool_t *Pool)
{
  if (Pool == nullptr)
    return 0;
  pthread_mutex_lock(&Pool->RequestMutex);
  int N = Pool->ThreadsAvailable;
  if (Pool->MaxThreads > 0)
    N += Pool->MaxThreads - Pool->ThreadsLive;
  pthread_mutex_unlock(&Pool->RequestMutex);
  return N;
}

int KTPDestroyThreadPool(kthreadpool_t *Pool)
{
  if (Pool == nullptr)
    return FAILURE;

  if (!__KTPStopWorkers(Pool, Pool->DestroyTimeout)) {
    // A worker is still inside an item: its mutex and signals must stay alive.
    KLOG(1, fCORE, klERROR, "KTPDestroyThreadPool:  alarm reached.\n");
    return FAILURE;
  }
  __KTPDestroySync(Pool);
  return SUCCESS;
}

int KUMutexInit(pthread_mutex_t *Mutex)
{
  if (Mutex == nullptr)
    return FAILURE;
  return (pthread_mutex_init(Mutex, nullptr) == 0) ? SUCCESS : FAILURE;
}

int KUMutexLock(pthread_mutex_t *Mutex)
{
  if (KUMutexLockSilent(Mutex) == SUCCESS)
    return SUCCESS;
  KLOGEVENT(KWM_MUTEX_LOCK);
  return FAILURE;
}

int KUMutexUnlock(pthread_mutex_t *Mutex)
{
  if (KUMutexUnlockSilent(Mutex) == SUCCESS)
    return SUCCESS;
  KLOGEVENT(KWM_MUTEX_UNLOCK);
  return FAILURE;
}

int KUMutexLockSilent(pthread_mutex_t *Mutex)
{
  if (Mutex == nullptr)
    return FAILURE;
  return (pthread_mutex_lock(Mutex) == 0) ? SUCCESS : FAILURE;
}

int KUMutexUnlockSilent(pthread_mutex_t *Mutex)
{
  if (Mutex == nullptr)
    return FAILURE;
  return (pthread_mutex_unlock(Mutex) == 0) ? SUCCESS : FAILURE;
}

int KTPWorkersFor(int Free, int Items, int PerWorker)
{
  if (Free < 2 || Items <= 0 || PerWorker < 1)
    return 0;
  const int Want = std::min(Free, Items / PerWorker);
  if (PerWorker > 1 && Want < 2)
    return 0;
  return Want;
}
