#include "KUThreadPool.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KUMem.h"
#include "kuvo-global.h"
#include "KTestLog.h"

// A latch: Wait blocks until Open.
class Gate {
 public:
  void Open()
  {
    std::lock_guard<std::mutex> L(M);
    IsOpen = true;
    CV.notify_all();
  }
  void Wait()
  {
    std::unique_lock<std::mutex> L(M);
    CV.wait(L, [this] { return IsOpen; });
  }

 private:
  std::mutex M;
  std::condition_variable CV;
  bool IsOpen = false;
};

// What work items record; shared with the test thread under its own lock.
struct Record {
  std::mutex M;
  std::condition_variable CV;
  std::vector<int> Order;
  int Ran = 0;

  void Add(int Id)
  {
    std::lock_guard<std::mutex> L(M);
    Order.push_back(Id);
    Ran++;
    CV.notify_all();
  }
  void WaitFor(int N)
  {
    std::unique_lock<std::mutex> L(M);
    CV.wait(L, [&] { return Ran >= N; });
  }
};

struct Item {
  int Id;
  Record *R;
  Gate *Started = nullptr; // opened when the item begins
  Gate *Release = nullptr; // the item waits for it before it records itself
};

static void *RunItem(void *Arg)
{
  Item *I = static_cast<Item *>(Arg);
  if (I->Started != nullptr)
    I->Started->Open();
  if (I->Release != nullptr)
    I->Release->Wait();
  I->R->Add(I->Id);
  return nullptr;
}

class KUThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
  }

  void TearDown() override
  {
    if (Pool != nullptr) {
      Pool->DestroyTimeout = KTP_DESTROY_TIMEOUT;
      EXPECT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
      KUFree(&Pool);
    }
    KLogReset();
  }

  void CaptureLog()
  {
    TestLog.Start(9);
  }

  std::string LogText()
  {
    return TestLog.Text();
  }

  kthreadpool_t *Pool = nullptr;
  KTestLog TestLog;
};

TEST_F(KUThreadPoolTest, CreateStartsAtMost64Workers)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 100));
  ASSERT_NE(nullptr, Pool);
  EXPECT_EQ(KTP_MAX_THREADS, Pool->NumThreadsCreated);
  EXPECT_EQ(KTP_MAX_THREADS, KTPGetAvailableThreadCount(Pool));
}

TEST_F(KUThreadPoolTest, CreateRefusesNoWorkersOrNoAddress)
{
  CaptureLog();
  struct Row {
    const char *Name;
    bool WithAddress;
    int Count;
  };
  const Row Rows[] = {{"zero workers", true, 0}, {"negative", true, -4}, {"no address", false, 3}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kthreadpool_t *P = nullptr;
    EXPECT_EQ(FAILURE, KTPCreateThreadPool(R.WithAddress ? &P : nullptr, R.Count));
    EXPECT_EQ(nullptr, P);
  }
  EXPECT_NE(std::string::npos, LogText().find("Unable to allocate memory."));
}

TEST_F(KUThreadPoolTest, WorkersAreNamedOwnAHandleAndBlockSignals)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 3));

  struct Seen {
    char Name[16];
    bool BlocksTerm;
    Record *R;
  } S{};
  Record R;
  S.R = &R;
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 1,
                                   [](void *A) -> void * {
                                     Seen *X = static_cast<Seen *>(A);
                                     pthread_getname_np(pthread_self(), X->Name, sizeof(X->Name));
                                     sigset_t Mask;
                                     pthread_sigmask(SIG_SETMASK, nullptr, &Mask);
                                     X->BlocksTerm = sigismember(&Mask, SIGTERM) == 1;
                                     X->R->Add(1);
                                     return nullptr;
                                   },
                                   &S));
  R.WaitFor(1);
  EXPECT_STREQ("Kuvo-ThreadPool", S.Name);
  EXPECT_TRUE(S.BlocksTerm);

  ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
  std::set<pid_t> Ids;
  for (int i = 0; i < Pool->NumThreadsCreated; i++) {
    EXPECT_NE(0, Pool->ThreadInfo[i].ThreadId);
    EXPECT_NE(getpid(), Pool->ThreadInfo[i].ThreadId);
    EXPECT_EQ(kdbNONE, Pool->ThreadInfo[i].DBHandle.DBType);
    EXPECT_EQ(ktsCompleted, Pool->ThreadInfo[i].ThreadState);
    Ids.insert(Pool->ThreadInfo[i].ThreadId);
  }
  EXPECT_EQ(3u, Ids.size());
  KUFree(&Pool);
}

TEST_F(KUThreadPoolTest, ItemsAddedWhileAllWorkersAreBusyRunInOrder)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 1));
  Record R;
  Gate Started, Release;
  Item Blocker{0, &R, &Started, &Release};
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 0, RunItem, &Blocker));
  Started.Wait();
  EXPECT_EQ(0, KTPGetAvailableThreadCount(Pool)); // the only worker is busy

  std::vector<Item> Items;
  for (int i = 1; i <= 5; i++)
    Items.push_back(Item{i, &R});
  for (Item &I : Items)
    ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, I.Id, RunItem, &I));

  Release.Open();
  R.WaitFor(6);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), R.Order);
}

TEST_F(KUThreadPoolTest, AvailableCountFallsWhileAnItemRunsAndComesBackAfterIt)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 2));
  EXPECT_EQ(2, KTPGetAvailableThreadCount(Pool));

  Record R;
  Gate Started, Release;
  Item I{1, &R, &Started, &Release};
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 1, RunItem, &I));
  Started.Wait();
  EXPECT_EQ(1, KTPGetAvailableThreadCount(Pool));

  Release.Open();
  R.WaitFor(1);
  // Once the workers have been joined every one has given its place back.
  ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
  EXPECT_EQ(2, Pool->ThreadsAvailable);
  EXPECT_EQ(0, Pool->RequestsInQueue);
  KUFree(&Pool);
}

TEST_F(KUThreadPoolTest, DestroyDropsQueuedItemsAndLetsTheRunningOneFinish)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 1));
  Record R;

  // The running item holds on until the destroy has emptied the queue (the destroy then
  // wakes everyone waiting on the pool's request signal).
  struct Holder {
    kthreadpool_t *P;
    Gate Started;
    Record *R;
  } H{Pool, {}, &R};
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 1,
                                   [](void *A) -> void * {
                                     Holder *X = static_cast<Holder *>(A);
                                     X->Started.Open();
                                     pthread_mutex_lock(&X->P->RequestMutex);
                                     while (!X->P->IsStopping)
                                       pthread_cond_wait(&X->P->PendingRequestSignal,
                                                         &X->P->RequestMutex);
                                     pthread_mutex_unlock(&X->P->RequestMutex);
                                     X->R->Add(1);
                                     return nullptr;
                                   },
                                   &H));
  H.Started.Wait();
  // Dropped items are handed to their discard function, when they have one, and never run.
  Record Discarded;
  auto Discard = [](void *A) -> void * {
    Item *X = static_cast<Item *>(A);
    X->R->Add(-X->Id); // negative: told apart from a run
    return nullptr;
  };
  Item Queued2{2, &Discarded}, Queued3{3, &R}, Queued4{4, &Discarded};
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 2, RunItem, &Queued2, Discard));
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 3, RunItem, &Queued3));
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 4, RunItem, &Queued4, Discard));

  ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
  EXPECT_EQ(std::vector<int>{1}, R.Order); // finished before the destroy returned
  EXPECT_EQ((std::vector<int>{-2, -4}), Discarded.Order);
  EXPECT_EQ(nullptr, Pool->RequestsHead);
  KUFree(&Pool);
}

TEST_F(KUThreadPoolTest, DestroyRightAfterCreateLeavesNoWorkerRunning)
{
  // A worker that starts after the destroy has asked it to stop must still stop.
  for (int Round = 0; Round < 200; Round++) {
    kthreadpool_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&P, 4));
    P->DestroyTimeout = 10; // a worker that missed the stop fails the test instead of hanging it
    ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(P)) << "round " << Round;
    for (int i = 0; i < P->NumThreadsCreated; i++)
      ASSERT_EQ(ktsCompleted, P->ThreadInfo[i].ThreadState) << "round " << Round;
    KUFree(&P);
  }
}

TEST_F(KUThreadPoolTest, DestroyGivesUpOnABusyWorkerAndCanBeRepeated)
{
  CaptureLog();
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 1));
  Record R;
  Gate Started, Release;
  Item Busy{1, &R, &Started, &Release};
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 1, RunItem, &Busy));
  Started.Wait();

  Pool->DestroyTimeout = 0;
  EXPECT_EQ(FAILURE, KTPDestroyThreadPool(Pool));
  // The pool stays usable for the second try but takes no more work.
  Item Late{2, &R};
  EXPECT_EQ(FAILURE, KTPAddRequest(Pool, 2, RunItem, &Late));

  Release.Open();
  Pool->DestroyTimeout = KTP_DESTROY_TIMEOUT;
  EXPECT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
  EXPECT_EQ(std::vector<int>{1}, R.Order);
  KUFree(&Pool);
  EXPECT_NE(std::string::npos, LogText().find("KTPDestroyThreadPool:  alarm reached."));
}

TEST_F(KUThreadPoolTest, AddRequestRefusesMissingPoolOrFunction)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 1));
  int Dummy = 0;
  EXPECT_EQ(FAILURE, KTPAddRequest(Pool, 1, nullptr, &Dummy));
  EXPECT_EQ(FAILURE, KTPAddRequest(nullptr, 1, RunItem, &Dummy));
  EXPECT_EQ(0, KTPGetAvailableThreadCount(nullptr));
  EXPECT_EQ(FAILURE, KTPDestroyThreadPool(nullptr));
}

TEST_F(KUThreadPoolTest, MutexWrappersReportFailures)
{
  CaptureLog();
  pthread_mutex_t M;
  ASSERT_EQ(SUCCESS, KUMutexInit(&M));
  EXPECT_EQ(SUCCESS, KUMutexLock(&M));
  EXPECT_EQ(SUCCESS, KUMutexUnlock(&M));
  EXPECT_EQ(SUCCESS, KUMutexLockSilent(&M));
  EXPECT_EQ(SUCCESS, KUMutexUnlockSilent(&M));
  pthread_mutex_destroy(&M);
  EXPECT_EQ(FAILURE, KUMutexInit(nullptr));
  EXPECT_EQ(FAILURE, KUMutexLockSilent(nullptr));

  // The rest unlocks a mutex nobody holds and relocks a held one, on purpose, to see the
  // failures reported. ThreadSanitizer treats both as fatal program errors, so under it the
  // test stops here (the ordinary and address-sanitizer builds check the rest).
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "deliberate mutex misuse is fatal under ThreadSanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "deliberate mutex misuse is fatal under ThreadSanitizer";
#endif
#endif

  // An error-checking mutex refuses an unlock by a thread that does not hold it.
  pthread_mutexattr_t A;
  pthread_mutexattr_init(&A);
  pthread_mutexattr_settype(&A, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t E;
  pthread_mutex_init(&E, &A);
  EXPECT_EQ(FAILURE, KUMutexUnlockSilent(&E));
  std::string Quiet = LogText();
  EXPECT_EQ(std::string::npos, Quiet.find("Cannot unlock mutex"));

  CaptureLog();
  EXPECT_EQ(FAILURE, KUMutexUnlock(&E));
  EXPECT_EQ(SUCCESS, KUMutexLock(&E));
  EXPECT_EQ(FAILURE, KUMutexLock(&E)); // relocking: a deadlock the mutex reports
  EXPECT_EQ(SUCCESS, KUMutexUnlock(&E));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Cannot unlock mutex semaphore using pthread_mutex_unlock()."));
  EXPECT_NE(std::string::npos, Log.find("Cannot lock mutex semaphore using pthread_mutex_lock()."));
  pthread_mutex_destroy(&E);
  pthread_mutexattr_destroy(&A);
}

// Live workers and used entries of a pool, read under its lock.
static void PoolOnDemandCounts(kthreadpool_t *P, int *Live, int *Entries)
{
  pthread_mutex_lock(&P->RequestMutex);
  *Live = P->ThreadsLive;
  *Entries = P->NumThreadsCreated;
  pthread_mutex_unlock(&P->RequestMutex);
}

// Waits (at most 10 s) until Check() holds.
template <typename F> static bool PoolOnDemandWait(F Check)
{
  for (int I = 0; I < 1000 && !Check(); I++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Check();
}

TEST_F(KUThreadPoolTest, OnDemandPoolStartsWorkersOnlyForWaitingItemsUpToItsBound)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPoolOnDemand(&Pool, 3, 60));
  int Live = -1, Entries = -1;
  PoolOnDemandCounts(Pool, &Live, &Entries);
  EXPECT_EQ(0, Live);
  EXPECT_EQ(0, Entries);
  EXPECT_EQ(3, KTPGetAvailableThreadCount(Pool)); // none started, three may be

  // One item at a time needs one worker, however many items come one after the other.
  Record R;
  for (int I = 0; I < 4; I++) {
    Item One{I, &R};
    ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, I, RunItem, &One));
    R.WaitFor(I + 1);
    ASSERT_TRUE(PoolOnDemandWait([&] { return KTPGetAvailableThreadCount(Pool) == 3; }));
  }
  PoolOnDemandCounts(Pool, &Live, &Entries);
  EXPECT_EQ(1, Live);
  EXPECT_EQ(1, Entries);

  // Five items that block: three workers take three, two wait in the queue.
  Gate Release;
  std::vector<Gate> Started(5);
  std::vector<Item> Items;
  for (int I = 0; I < 5; I++)
    Items.push_back(Item{10 + I, &R, &Started[I], &Release});
  for (Item &I : Items)
    ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, I.Id, RunItem, &I));
  for (int I = 0; I < 3; I++)
    Started[I].Wait();
  PoolOnDemandCounts(Pool, &Live, &Entries);
  EXPECT_EQ(3, Live);
  EXPECT_EQ(3, Entries);
  EXPECT_EQ(0, KTPGetAvailableThreadCount(Pool));
  Release.Open();
  R.WaitFor(9);
  PoolOnDemandCounts(Pool, &Live, &Entries);
  EXPECT_EQ(3, Live);
  EXPECT_EQ(3, Entries);
}

TEST_F(KUThreadPoolTest, OnDemandWorkersEndAfterTheirIdleSpellAndNewItemsStartThemAgain)
{
  ASSERT_EQ(SUCCESS, KTPCreateThreadPoolOnDemand(&Pool, 2, 1));
  Record R;
  Gate Release;
  std::vector<Gate> Started(2);
  std::vector<Item> Items;
  for (int I = 0; I < 2; I++)
    Items.push_back(Item{I, &R, &Started[I], &Release});
  for (Item &I : Items)
    ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, I.Id, RunItem, &I));
  Started[0].Wait();
  Started[1].Wait();
  Release.Open();
  R.WaitFor(2);

  int Live = -1, Entries = -1;
  ASSERT_TRUE(PoolOnDemandWait([&] {
    PoolOnDemandCounts(Pool, &Live, &Entries);
    return Live == 0;
  })) << "idle workers still alive: " << Live;
  EXPECT_EQ(2, KTPGetAvailableThreadCount(Pool));

  // A new item starts a worker again, in an entry an ended worker left.
  Item Later{7, &R};
  ASSERT_EQ(SUCCESS, KTPAddRequest(Pool, 7, RunItem, &Later));
  R.WaitFor(3);
  PoolOnDemandCounts(Pool, &Live, &Entries);
  EXPECT_EQ(1, Live);
  EXPECT_EQ(2, Entries);
  ASSERT_EQ(3u, R.Order.size());
  EXPECT_EQ(7, R.Order.back()); // the first two ran side by side, in either order

  ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
  for (int I = 0; I < Pool->NumThreadsCreated; I++) {
    EXPECT_EQ(ktsCompleted, Pool->ThreadInfo[I].ThreadState) << I;
    EXPECT_TRUE(Pool->ThreadInfo[I].Joined) << I;
  }
  KUFree(&Pool);
}

TEST_F(KUThreadPoolTest, OnDemandPoolRefusesNoWorkersAndDestroysWithoutAnyStarted)
{
  kthreadpool_t *P = nullptr;
  EXPECT_EQ(FAILURE, KTPCreateThreadPoolOnDemand(&P, 0, 60));
  EXPECT_EQ(FAILURE, KTPCreateThreadPoolOnDemand(nullptr, 2, 60));
  EXPECT_EQ(nullptr, P);
  ASSERT_EQ(SUCCESS, KTPCreateThreadPoolOnDemand(&Pool, 100, 60));
  EXPECT_EQ(KTP_MAX_THREADS, KTPGetAvailableThreadCount(Pool));
}
