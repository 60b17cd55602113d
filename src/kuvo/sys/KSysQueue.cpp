// The socket queue and the job-action queue between the other threads and the main thread.
//
// A queued request rings the main thread's wake-up, and so does the first job action queued;
// the job-action queue is taken at the internal queue's workload query, or in the
// client-service phase when it holds a cancel (a client thread waits for it). The third hand-over point, main
// thread to cache thread, is the object transition queue (KOTransition.cpp). Flags and
// counters other threads read are std::atomic; signal handlers only set flags that the main
// loop carries out.
#include "KSysQueue.h"

#include <atomic>

#include "KCPJournal.h"
#include "KLog.h"
#include "KRMDir.h"
#include "KSysComm.h"
#include "KSysWake.h"
#include "KUArray.h"
#include "KUThreadPool.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-global.h"

kdllist_t *KSocketQueue = nullptr;
pthread_mutex_t KSocketQueueMutex = PTHREAD_MUTEX_INITIALIZER;
kdllist_t *KJobActionQueue = nullptr;
pthread_mutex_t KJobActionQueueMutex = PTHREAD_MUTEX_INITIALIZER;

// Entries per queue, read without the lock by the consumer's empty test and by the journal.
// A job action is counted before its journal line is written, so that a journal truncation
// that runs meanwhile sees the queue as not empty and keeps the line.
static std::atomic<int> __SocketCount{0};
static std::atomic<int> __ActionCount{0};
// Cancels among the queued actions (counted in and out under the queue's lock).
static std::atomic<int> __CancelCount{0};

static const char *__ActionName(KJobCtlCmdEnum A)
{
  switch (A) {
  case kjcmSubmit: return "submit";
  case kjcmCancel: return "cancel";
  default: return "other";
  }
}

static void __CountIn()
{
  long N = KSched.TransactionCount.fetch_add(1) + 1;
  KSched.HistMaxTransactionCount.raise(N);
}

// Creates the list at *Q when missing. The queue's mutex held.
static bool __Ensure(kdllist_t **Q)
{
  if (*Q == nullptr)
    *Q = KUDLListCreate();
  return *Q != nullptr;
}

static int __Free(kdllist_t **Q, pthread_mutex_t *M)
{
  KUMutexLock(M);
  if (*Q != nullptr)
    KUDLListFree(*Q);
  *Q = nullptr;
  KUMutexUnlock(M);
  return SUCCESS;
}

static int __Create(kdllist_t **Q, pthread_mutex_t *M)
{
  KUMutexLock(M);
  bool OK = __Ensure(Q);
  KUMutexUnlock(M);
  return OK ? SUCCESS : FAILURE;
}

// -- socket queue

int KSysSocketQueueCreate()
{
  return __Create(&KSocketQueue, &KSocketQueueMutex);
}

int KSysSocketQueueFree()
{
  return __Free(&KSocketQueue, &KSocketQueueMutex);
}

int KSysSocketQueueMutexInit()
{
  return SUCCESS;
}

int KSysAddSocketToQueue(ksocket_t *S, bool Ring)
{
  if (S == nullptr)
    return FAILURE;
  // Copied first: once queued, S belongs to the main thread, which may serve and free it
  // before this thread logs.
  int SD = S->sd;
  unsigned long TID = S->LocalTID;
  KUMutexLock(&KSocketQueueMutex);
  bool OK = __Ensure(&KSocketQueue) && KUDLListAppend(KSocketQueue, S) == SUCCESS;
  if (OK) {
    __SocketCount++;
    __CountIn();
  }
  KUMutexUnlock(&KSocketQueueMutex);
  if (!OK) {
    KLOG(1, fSOCK, klALERT, "cannot queue socket %d - no memory\n", S->sd);
    return FAILURE;
  }
  KLOG(7, fSOCK, klTRACE3, "socket %d queued (transaction %lu)\n", SD, TID);
  if (Ring)
    KSysWakeMainThread();
  return SUCCESS;
}

int KSysDequeueSocket(ksocket_t **SP)
{
  KSysFlushIntakeReports();
  // Only the main thread takes sockets, so a queue seen non-empty stays so until it does.
  if (SP == nullptr || __SocketCount.load() == 0)
    return FAILURE;
  KUMutexLock(&KSocketQueueMutex);
  ksocket_t *S = (KSocketQueue != nullptr)
                     ? static_cast<ksocket_t *>(KUDLListRemoveFirst(KSocketQueue))
                     : nullptr;
  if (S != nullptr) {
    __SocketCount--;
    KSched.TransactionCount.fetch_add(-1);
  }
  KUMutexUnlock(&KSocketQueueMutex);
  if (S == nullptr)
    return FAILURE;

  long Now = 0;
  KUGetMS(nullptr, &Now);
  S->ProcessTime = static_cast<unsigned long>(Now);
  KLOG(7, fSOCK, klTRACE3, "socket %d being serviced after %lu milli-sec wait\n", S->sd,
       S->ProcessTime - S->CreateTime);
  *SP = S;
  return SUCCESS;
}

int KSysSocketQueueSize()
{
  return __SocketCount.load();
}

// -- job-action queue

int KSysJobActionQueueCreate()
{
  return __Create(&KJobActionQueue, &KJobActionQueueMutex);
}

int KSysJobActionQueueFree()
{
  return __Free(&KJobActionQueue, &KJobActionQueueMutex);
}

int KSysJobActionQueueMutexInit()
{
  return SUCCESS;
}

int KSysAddJobActionToQueue(kjob_action_t *JA, int *ID, kbool_t PopulateID)
{
  if (JA == nullptr)
    return FAILURE;

  // The description is not logged: a job's environment and attributes may hold secrets.
  KLOG(7, fSTRUCT, klTRACE3, "queueing job action %s for user '%s'\n", __ActionName(JA->Action),
       JA->User);

  KUMutexLock(&KJobActionQueueMutex);
  if (!__Ensure(&KJobActionQueue)) {
    KUMutexUnlock(&KJobActionQueueMutex);
    KLOG(1, fSTRUCT, klALERT, "cannot queue job action - no memory\n");
    return FAILURE;
  }

  if (PopulateID == TRUE) {
    krm_t *IRM = nullptr;
    KRMDirGetInternal(&IRM);
    JA->ID = KRMDirJobCounterIncrement(IRM);
    if (ID != nullptr)
      *ID = JA->ID;
  }

  // Counted first so that a journal truncation meanwhile keeps the line written next.
  __ActionCount++;
  bool Journal = PopulateID == TRUE && JA->Action == kjcmSubmit && JA->JE != nullptr;
  if (Journal && KSysAddJobSubmitToJournal(JA) == FAILURE) {
    __ActionCount--;
    KUMutexUnlock(&KJobActionQueueMutex);
    KLOG(1, fSTRUCT, klALERT, "cannot journal submission of job %d - submission refused\n",
         JA->ID);
    return FAILURE;
  }
  if (KUDLListAppend(KJobActionQueue, JA) == FAILURE) {
    __ActionCount--;
    KUMutexUnlock(&KJobActionQueueMutex);
    KLOG(1, fSTRUCT, klALERT, "cannot queue job action - no memory\n");
    return FAILURE;
  }
  __CountIn();
  if (JA->Action == kjcmCancel)
    __CancelCount++;
  int QueuedID = JA->ID;
  const bool First = __ActionCount.load() == 1;
  KUMutexUnlock(&KJobActionQueueMutex);

  // JA may be gone already: only the copy of its number is used.
  KLOG(7, fSTRUCT, klTRACE3, "job action queued (job %d)\n", QueuedID);
  // The client-service phase ends early for queued actions (the next iteration takes them):
  // the first one queued rings, those after it find the phase told already.
  if (First)
    KSysWakeMainThread();
  return SUCCESS;
}

int KSysDequeueJobAction(kjob_action_t **JA)
{
  if (JA == nullptr || __ActionCount.load() == 0)
    return FAILURE;
  KUMutexLock(&KJobActionQueueMutex);
  kjob_action_t *A = (KJobActionQueue != nullptr)
                         ? static_cast<kjob_action_t *>(KUDLListRemoveFirst(KJobActionQueue))
                         : nullptr;
  if (A != nullptr) {
    __ActionCount--;
    if (A->Action == kjcmCancel)
      __CancelCount--;
    KSched.TransactionCount.fetch_add(-1);
  }
  KUMutexUnlock(&KJobActionQueueMutex);
  if (A == nullptr)
    return FAILURE;
  *JA = A;
  return SUCCESS;
}

int KSysAddJobSubmitToJournal(kjob_action_t *JA)
{
  if (JA == nullptr || JA->JE == nullptr)
    return FAILURE;
  std::string Text;
  if (KXMLToKString(JA->JE, Text, nullptr, TRUE, FALSE) == FAILURE)
    return FAILURE;
  return KCPSubmitJournalAddEntry(Text, JA);
}

kbool_t KSysJobActionQueueIsEmpty()
{
  return (__ActionCount.load() == 0) ? TRUE : FALSE;
}

int KSysJobActionQueueSize()
{
  return __ActionCount.load();
}

kbool_t KSysJobActionQueueHasCancel()
{
  return (__CancelCount.load() > 0) ? TRUE : FALSE;
}

void KSysQueueReset()
{
  KSysSocketQueueFree();
  KSysJobActionQueueFree();
  __SocketCount = 0;
  __ActionCount = 0;
  __CancelCount = 0;
  KSched.TransactionCount.store(0);
  KSched.HistMaxTransactionCount.store(0);
}
