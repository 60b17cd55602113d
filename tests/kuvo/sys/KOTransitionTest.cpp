#include "KOTransition.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KCache.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// The shutdown flag is read by other threads without a lock: raise it as an atomic store.
void RaiseTransShutdown()
{
  std::atomic_ref<kbool_t>(KSched.Shutdown).store(TRUE);
  KOCacheWake();
}

ktransjob_t *MakeTransJob(const std::string &Name)
{
  ktransjob_t *J = new ktransjob_t;
  J->Name = Name;
  J->State = kjsIdle;
  return J;
}

ktransnode_t *MakeNode(const std::string &Name)
{
  ktransnode_t *N = new ktransnode_t;
  snprintf(N->Name, sizeof(N->Name), "%s", Name.c_str());
  return N;
}

// Waits until Done holds, at most about a minute; a hang shows up as a failed check.
template <typename F> bool WaitForTrans(F Done)
{
  for (int I = 0; I < 60000; I++) {
    if (Done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Done();
}

int CachedJobCount()
{
  karray_t A;
  KUArrayListCreate(&A, sizeof(void *), 16);
  int N = (KCacheReadJobs(&A, nullptr) == SUCCESS) ? A.NumItems : -1;
  KUArrayListFree(&A);
  return N;
}

class KOTransitionTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    ASSERT_EQ(SUCCESS, KWSQueueInit());
    KObjectQueueMutexInit();
    KWSQueueMutexInit();
  }
  void TearDown() override
  {
    RaiseTransShutdown();
    EXPECT_TRUE(WaitForTrans([] { return KOCacheThreadCount() == 0; }));
    KCacheSysShutdown();
    KOTransitionReset();
    KSchedReset();
  }
  // Starts the cache thread, which detaches itself.
  static void StartCacheThread()
  {
    pthread_t T;
    ASSERT_EQ(0, pthread_create(&T, nullptr, KOCacheThread, nullptr));
  }
};

TEST_F(KOTransitionTest, QueueArgumentsAreChecked)
{
  KXMLOTypeEnum OType;
  void *O;
  EXPECT_EQ(FAILURE, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
  EXPECT_EQ(FAILURE, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, nullptr, &O));
  int Dummy = 0;
  EXPECT_EQ(FAILURE, KOTransitionToQueue(nullptr, &CacheTransitionMutex, kxoJob, &Dummy));
  ASSERT_EQ(SUCCESS, KOTransitionToQueue(KObjectQueue, &CacheTransitionMutex, kxoJob, &Dummy));
  EXPECT_EQ(FAILURE, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, nullptr));
  ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
  EXPECT_EQ(&Dummy, O);
}

TEST_F(KOTransitionTest, QueueDrainsFirstInFirstOut)
{
  ASSERT_EQ(SUCCESS, KOExportTransition(kxoJob, MakeTransJob("a")));
  ASSERT_EQ(SUCCESS, KOExportTransition(kxoNode, MakeNode("n")));
  ASSERT_EQ(SUCCESS, KOExportTransition(kxoJob, MakeTransJob("b")));
  const std::pair<KXMLOTypeEnum, std::string> Want[] = {{kxoJob, "a"}, {kxoNode, "n"}, {kxoJob, "b"}};
  for (const auto &W : Want) {
    KXMLOTypeEnum OType;
    void *O;
    ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
    ASSERT_EQ(W.first, OType);
    if (OType == kxoJob)
      EXPECT_EQ(W.second, static_cast<ktransjob_t *>(O)->Name);
    else
      EXPECT_EQ(W.second, static_cast<ktransnode_t *>(O)->Name);
    KOTransitionFree(OType, O);
  }
  EXPECT_EQ(0, KUDLListSize(KObjectQueue));
}

// Entries keep their type and record through the queue's reused nodes, a null record
// included (an entry that holds null is not an empty queue), over rounds that leave nodes
// spare and take them again.
TEST_F(KOTransitionTest, EntriesKeepTypeAndRecordAcrossReusedNodes)
{
  int Items[4];
  const struct {
    KXMLOTypeEnum OType;
    void *O;
  } Round[] = {{kxoJob, &Items[0]}, {kxoNode, nullptr}, {kxoRsv, &Items[1]},
               {kxoxVM, &Items[2]}, {kxoTrig, nullptr}, {kxoxVC, &Items[3]}};
  for (int Pass = 0; Pass < 3; Pass++) {
    // A different share of the round each pass: the queue holds some nodes spare in between.
    const int N = 2 + 2 * Pass;
    for (int I = 0; I < N; I++)
      ASSERT_EQ(SUCCESS,
                KOTransitionToQueue(KObjectQueue, &CacheTransitionMutex, Round[I].OType, Round[I].O));
    EXPECT_EQ(N, KUDLListSize(KObjectQueue));
    for (int I = 0; I < N; I++) {
      KXMLOTypeEnum OType = kxoNONE;
      void *O = &Items[0];
      ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O))
          << "pass " << Pass << " entry " << I;
      EXPECT_EQ(Round[I].OType, OType) << "pass " << Pass << " entry " << I;
      EXPECT_EQ(Round[I].O, O) << "pass " << Pass << " entry " << I;
    }
    KXMLOTypeEnum OType;
    void *O;
    EXPECT_EQ(FAILURE, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
    EXPECT_LE(KObjectQueue->SpareCount, KObjectQueue->SpareMax);
  }
}

// A trim frees the spare nodes the queue kept from a burst (they would hold the pages of the
// heap around them), and the queue keeps spares again after it; entries queued then survive.
TEST_F(KOTransitionTest, ATrimFreesTheQueuesSpareNodes)
{
  int Items[3];
  const int Burst = 300;
  for (int I = 0; I < Burst; I++)
    ASSERT_EQ(SUCCESS, KOTransitionToQueue(KObjectQueue, &CacheTransitionMutex, kxoJob, &Items[0]));
  KXMLOTypeEnum OType;
  void *O;
  for (int I = 0; I < Burst - 1; I++)
    ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
  ASSERT_EQ(Burst - 1, KObjectQueue->SpareCount);
  const int Max = KObjectQueue->SpareMax;
  ASSERT_TRUE(KUMemTrimAfter(-1));
  EXPECT_EQ(0, KObjectQueue->SpareCount);
  EXPECT_EQ(Max, KObjectQueue->SpareMax);
  ASSERT_EQ(SUCCESS, KOTransitionToQueue(KObjectQueue, &CacheTransitionMutex, kxoNode, &Items[1]));
  ASSERT_EQ(SUCCESS, KOTransitionToQueue(KObjectQueue, &CacheTransitionMutex, kxoRsv, &Items[2]));
  const std::pair<KXMLOTypeEnum, void *> Want[] = {{kxoJob, &Items[0]}, {kxoNode, &Items[1]}, {kxoRsv, &Items[2]}};
  for (const auto &W : Want) {
    ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O));
    EXPECT_EQ(W.first, OType);
    EXPECT_EQ(W.second, O);
  }
  EXPECT_EQ(3, KObjectQueue->SpareCount) << "the taken nodes are kept again";
}

TEST_F(KOTransitionTest, ExportWithoutAQueueReleasesTheRecord)
{
  KOTransitionReset(); // no queue: the record cannot travel and must not leak
  EXPECT_EQ(SUCCESS, KOExportTransition(kxoJob, MakeTransJob("lost")));
}

TEST_F(KOTransitionTest, WebServicesQueueCarriesEventTexts)
{
  ASSERT_EQ(SUCCESS, KORecordEventToWebServices("job j1 started"));
  KXMLOTypeEnum OType;
  void *O;
  ASSERT_EQ(SUCCESS, KOTransitionFromQueue(KWSQueue, &WSTransitionMutex, &OType, &O));
  EXPECT_EQ(kxoxEvent, OType);
  EXPECT_EQ("job j1 started", *static_cast<std::string *>(O));
  KOTransitionFree(OType, O);
}

TEST_F(KOTransitionTest, BurstIsGatheredInBatchesOfAtMost5119PerType)
{
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  KOExportTransition(kxoNode, MakeNode("n0"));
  for (int I = 0; I < 12000; I++) {
    if (I == 6000)
      KOExportTransition(kxoNode, MakeNode("n1"));
    KOExportTransition(kxoJob, MakeTransJob("j" + std::to_string(100000 + I)));
  }
  KOExportTransition(kxoNode, MakeNode("n2"));

  std::unique_ptr<kocachebatch_t> B(new kocachebatch_t);
  const int JobI = 1, NodeI = 0;
  ASSERT_EQ(kxoJob, KOCacheBatchType(JobI));
  ASSERT_EQ(kxoNode, KOCacheBatchType(NodeI));
  struct Pass {
    int Jobs, Nodes, FirstJob;
  };
  const Pass Passes[] = {{5119, 1, 0}, {5119, 1, 5119}, {1762, 1, 10238}};
  int Cached = 0;
  for (const Pass &P : Passes) {
    SCOPED_TRACE(P.FirstJob);
    EXPECT_EQ(P.Jobs + P.Nodes, KOCacheGather(B.get()));
    ASSERT_EQ(P.Jobs, B->Count[JobI]);
    EXPECT_EQ(P.Nodes, B->Count[NodeI]);
    EXPECT_EQ(nullptr, B->Rec[JobI][P.Jobs]); // null after the last record
    // queue order within the batch
    EXPECT_EQ("j" + std::to_string(100000 + P.FirstJob),
              static_cast<ktransjob_t *>(B->Rec[JobI][0])->Name);
    EXPECT_EQ("j" + std::to_string(100000 + P.FirstJob + P.Jobs - 1),
              static_cast<ktransjob_t *>(B->Rec[JobI][P.Jobs - 1])->Name);
    ASSERT_EQ(SUCCESS, KOCacheWriteBatches(B.get(), nullptr, kdbNONE));
    Cached += P.Jobs;
    EXPECT_EQ(Cached, CachedJobCount());
  }
  EXPECT_EQ(0, KOCacheGather(B.get()));
}

TEST_F(KOTransitionTest, BatchGatheredBeforeShutdownIsReleasedNotCached)
{
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  KOExportTransition(kxoJob, MakeTransJob("a"));
  ktransvm_t *VM = new ktransvm_t;
  VM->VMID = "vm1";
  KOExportTransition(kxoxVM, VM);
  std::unique_ptr<kocachebatch_t> B(new kocachebatch_t);
  ASSERT_EQ(2, KOCacheGather(B.get()));

  // The shutdown path holds every write lock for good, then raises the flag.
  ASSERT_EQ(SUCCESS, KCacheLockAll());
  RaiseTransShutdown();
  KOExportTransition(kxoJob, MakeTransJob("b"));
  std::unique_ptr<kocachebatch_t> Next(new kocachebatch_t);
  EXPECT_EQ(0, KOCacheGather(Next.get()));

  // The writes give up on the held locks instead of waiting, and release their records.
  EXPECT_EQ(SUCCESS, KOCacheWriteBatches(B.get(), nullptr, kdbODBC));
  EXPECT_TRUE(KCache.load()->Jobs.empty());
  EXPECT_TRUE(KCache.load()->VMs.empty());
  EXPECT_EQ(1, KUDLListSize(KObjectQueue));
}

int QueuedCount()
{
  pthread_mutex_lock(&CacheTransitionMutex);
  int N = KUDLListSize(KObjectQueue);
  pthread_mutex_unlock(&CacheTransitionMutex);
  return N;
}

TEST_F(KOTransitionTest, CacheThreadReleasesWhatIsQueuedAtShutdown)
{
  RaiseTransShutdown();
  for (int I = 0; I < 500; I++) {
    KOExportTransition(kxoJob, MakeTransJob("j" + std::to_string(I)));
    KOExportTransition(kxoNode, MakeNode("n" + std::to_string(I)));
    ktransrsv_t *R = new ktransrsv_t;
    R->Name = "r" + std::to_string(I);
    KOExportTransition(kxoRsv, R);
    ktranstrig_t *T = new ktranstrig_t;
    T->TrigID = std::to_string(I);
    KOExportTransition(kxoTrig, T);
    ktransvc_t *VC = new ktransvc_t;
    VC->Name = "vc" + std::to_string(I);
    KOExportTransition(kxoxVC, VC);
  }
  StartCacheThread();
  ASSERT_TRUE(WaitForTrans([] { return QueuedCount() == 0 && KOCacheThreadCount() == 0; }));
  ASSERT_NE(nullptr, KCache.load()); // the thread created the cache, but cached nothing
  EXPECT_TRUE(KCache.load()->Jobs.empty());
  EXPECT_TRUE(KCache.load()->Nodes.empty());
  EXPECT_TRUE(KCache.load()->Rsvs.empty());
}

TEST_F(KOTransitionTest, ShutdownWaitsForTheCacheThreadToLeave)
{
  // Nothing runs: nothing to wait for.
  EXPECT_EQ(SUCCESS, KOCacheWaitForExit(0));

  StartCacheThread();
  ASSERT_TRUE(WaitForTrans([] { return KOCacheThreadCount() == 1; }));
  // Without shutdown the thread stays, and the bounded wait says so.
  EXPECT_EQ(FAILURE, KOCacheWaitForExit(0));
  EXPECT_EQ(FAILURE, KOCacheWaitForExit(20));
  EXPECT_EQ(1, KOCacheThreadCount());

  // Once shutdown is raised the wait returns when the thread has left, records released.
  for (int I = 0; I < 50; I++)
    KOExportTransition(kxoJob, MakeTransJob("w" + std::to_string(I)));
  RaiseTransShutdown();
  ASSERT_EQ(SUCCESS, KOCacheWaitForExit(60000));
  EXPECT_EQ(0, KOCacheThreadCount());
  EXPECT_EQ(0, QueuedCount());
}

TEST_F(KOTransitionTest, ReadersRunWhileTheCacheThreadWrites)
{
  StartCacheThread();
  ASSERT_TRUE(WaitForTrans([] { return KCache.load() != nullptr; }));

  std::atomic<bool> Stop{false};
  std::atomic<int> Faults{0}, Reads{0};
  std::vector<std::thread> Readers;
  // However the case ends, its readers stop and are joined before the fixture shuts the cache
  // down: each gives back its read hold on the way out.
  struct stopreaders_t {
    std::atomic<bool> &Stop;
    std::vector<std::thread> &Readers;
    ~stopreaders_t()
    {
      Stop = true;
      for (std::thread &T : Readers)
        if (T.joinable())
          T.join();
    }
  } StopReaders{Stop, Readers};
  for (int R = 0; R < 4; R++) {
    Readers.emplace_back([&] {
      while (!Stop) {
        if (KCacheJobLock(TRUE, TRUE) == FAILURE) {
          Faults++;
          return;
        }
        karray_t A;
        KUArrayListCreate(&A, sizeof(void *), 64);
        if (KCacheReadJobs(&A, nullptr) == FAILURE)
          Faults++;
        std::string Prev;
        for (int I = 0; I < A.NumItems; I++) {
          const ktransjob_t *J = static_cast<ktransjob_t *>(KUArrayListGetPtr(&A, I));
          // Records stay valid and ordered while the read lock is held.
          if (J->Name.empty() || J->Name <= Prev || J->User != "owner-of-" + J->Name)
            Faults++;
          Prev = J->Name;
        }
        KUArrayListFree(&A);
        KCacheJobLock(FALSE, TRUE);
        Reads++;
      }
    });
  }

  const int N = 3000;
  for (int Round = 0; Round < 2; Round++) { // the second round replaces every record
    for (int I = 0; I < N; I++) {
      std::string Name = "j" + std::to_string(10000 + I);
      ktransjob_t *J = MakeTransJob(Name);
      J->User = "owner-of-" + Name;
      J->State = (Round == 0) ? kjsIdle : kjsRunning;
      KOExportTransition(kxoJob, J);
      if (I % 100 == 0)
        KOExportTransition(kxoNode, MakeNode("n" + std::to_string(I)));
    }
  }
  bool AllIn = WaitForTrans([&] {
    if (QueuedCount() != 0)
      return false;
    kcache_t *C = KCache.load();
    if (KCacheJobLock(TRUE, TRUE) == FAILURE)
      return false;
    bool Done = C->Jobs.size() == static_cast<size_t>(N);
    for (auto &E : C->Jobs)
      Done = Done && E.second->State == kjsRunning;
    KCacheJobLock(FALSE, TRUE);
    return Done;
  });
  Stop = true;
  for (std::thread &T : Readers)
    T.join();
  EXPECT_TRUE(AllIn) << QueuedCount() << " records still queued after " << Reads.load()
                     << " reads";
  EXPECT_EQ(0, Faults.load());
  EXPECT_GT(Reads.load(), 0);
}

// A reader that comes while the cache thread writes a batch goes in before the batch's end:
// the writer gives its lock back within a bounded run, however long its hold was waited for,
// and the reader waiting then goes in before the writer's next hold.
TEST_F(KOTransitionTest, AReaderThatComesWhileABatchIsWrittenGoesInBeforeItsEnd)
{
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  kcache_t *C = KCache.load();
  const int N = 5000;
  for (int I = 0; I < N; I++)
    KOExportTransition(kxoJob, MakeTransJob("j" + std::to_string(10000 + I)));
  auto B = std::make_unique<kocachebatch_t>();
  ASSERT_EQ(N, KOCacheGather(B.get()));

  // This thread reads: the writer's first hold waits, and a reader that comes meanwhile
  // waits behind the writer.
  ASSERT_EQ(SUCCESS, KCacheJobLock(TRUE, TRUE));
  std::thread Writer([&] { KOCacheWriteBatches(B.get(), nullptr, kdbNONE); });
  auto WritersWaiting = [C] {
    std::lock_guard<std::mutex> G(C->JobLock.M);
    return C->JobLock.WritersWaiting;
  };
  ASSERT_TRUE(WaitForTrans([&] { return WritersWaiting() == 1; }));
  auto Reader = std::async(std::launch::async, [] {
    if (KCacheJobLock(TRUE, TRUE) == FAILURE)
      return -1;
    const int Seen = CachedJobCount();
    KCacheJobLock(FALSE, TRUE);
    return Seen;
  });
  ASSERT_TRUE(WaitForTrans([C] { return C->Waiters.load() == 2; }));
  KCacheJobLock(FALSE, TRUE);
  if (Reader.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the reader waits for good";
    RaiseTransShutdown(); // the waiting request gives up
  }
  const int Seen = Reader.get();
  Writer.join();
  EXPECT_GT(Seen, 0) << "the reader went in before the writer that waited before it";
  EXPECT_LT(Seen, N) << "the reader waited for the whole batch";
  EXPECT_EQ(N, CachedJobCount());
}

// Empties the object queue without a cache thread.
void DropQueued()
{
  KXMLOTypeEnum OType;
  void *O;
  while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS)
    KOTransitionFree(OType, O);
}

// The wake-ups of the cache thread: one when a record ends an empty spell of the queue; while
// a thread holds them back, one at the outermost release, one per whole batch queued, and
// one for a record another thread queues behind the held ones.
TEST_F(KOTransitionTest, WakeUpsAreHeldBackToOnePerBatch)
{
  struct Step {
    const char *Name;
    int Holds;            // nested holds around the exports (0: none)
    int Records;          // jobs this thread queues
    bool Other;           // another thread then queues one job, holding nothing back
    unsigned long Before; // wake-ups expected before the release
    unsigned long After;  // wake-ups expected in all
  };
  const Step Steps[] = {
      {"unheld: the first of a spell", 0, 3, false, 1, 1},
      {"held once", 1, 5, false, 0, 1},
      {"held twice: only the outer release", 2, 5, false, 0, 1},
      {"held, nothing queued", 1, 0, false, 0, 0},
      {"held, a whole batch", 1, KCACHE_WAKE_BATCH, false, 1, 2},
      {"held, another thread queues behind", 1, 2, true, 1, 2},
      {"unheld behind nothing held", 0, 2, true, 1, 1},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    DropQueued();
    const unsigned long Start = KOCacheWakeCount();
    std::vector<std::unique_ptr<kocachewakehold_t>> Holds;
    for (int H = 0; H < S.Holds; H++)
      Holds.push_back(std::make_unique<kocachewakehold_t>());
    for (int I = 0; I < S.Records; I++)
      KOExportTransition(kxoJob, MakeTransJob("w" + std::to_string(I)));
    if (S.Other)
      std::thread([] { KOExportTransition(kxoJob, MakeTransJob("other")); }).join();
    EXPECT_EQ(S.Before, KOCacheWakeCount() - Start);
    while (!Holds.empty()) {
      if (Holds.size() > 1) {
        EXPECT_EQ(S.Before, KOCacheWakeCount() - Start) << "inner release";
      }
      Holds.back()->Release();
      Holds.back()->Release(); // a second release changes nothing
      Holds.pop_back();
    }
    EXPECT_EQ(S.After, KOCacheWakeCount() - Start);
    EXPECT_EQ(S.Records + (S.Other ? 1 : 0), QueuedCount());
  }
  DropQueued();
}

// Records queued under a hold reach the cache after the release, together with what other
// threads queued meanwhile; the cache thread and the producers share the queue.
TEST_F(KOTransitionTest, HeldBackRecordsReachTheCache)
{
  StartCacheThread();
  ASSERT_TRUE(WaitForTrans([] { return KCache.load() != nullptr; }));
  const int N = 500;
  {
    kocachewakehold_t Hold;
    std::thread Other([] {
      for (int I = 0; I < N; I++)
        KOExportTransition(kxoJob, MakeTransJob("t" + std::to_string(10000 + I)));
    });
    for (int I = 0; I < N; I++)
      KOExportTransition(kxoJob, MakeTransJob("h" + std::to_string(10000 + I)));
    Other.join();
  }
  EXPECT_TRUE(WaitForTrans([&] { return QueuedCount() == 0 && CachedJobCount() == 2 * N; }));
}

// A mark of what was queued is reached once the cache thread has written every record queued
// before it, not when it took them off the queue: a reader that waits for the mark finds them
// in the cache.
TEST_F(KOTransitionTest, AMarkIsReachedOnceTheCacheHoldsWhatWasQueuedBeforeIt)
{
  StartCacheThread();
  ASSERT_TRUE(WaitForTrans([] { return KCache.load() != nullptr; }));
  EXPECT_TRUE(KOCacheHolds(KOTransitionQueuedCount())) << "nothing was queued";
  // The cache thread cannot write a job while this thread holds the job lock. A check that
  // fails while it is held gives it back on the way out: the fixture's shutdown waits for it.
  ASSERT_EQ(SUCCESS, KCacheJobLock(TRUE, FALSE));
  struct writehold_t {
    bool Held = true;
    void Release()
    {
      if (Held)
        KCacheJobLock(FALSE, FALSE);
      Held = false;
    }
    ~writehold_t() { Release(); }
  } JobWriteHold;
  const int N = 300;
  {
    // One wake-up for all of them. The cache thread's fallback wake-up may still come while
    // they are queued (a slow build): it then takes those queued so far, and the rest wait
    // behind the write it cannot make.
    kocachewakehold_t Hold;
    for (int I = 0; I < N; I++)
      KOExportTransition(kxoJob, MakeTransJob("m" + std::to_string(10000 + I)));
  }
  const unsigned long Mark = KOTransitionQueuedCount();
  EXPECT_FALSE(KOCacheHolds(Mark));
  ASSERT_TRUE(WaitForTrans([] { return QueuedCount() < N; })) << "the cache thread takes them";
  EXPECT_FALSE(KOCacheHolds(Mark)) << "records taken off the queue are not written yet";
  JobWriteHold.Release();
  ASSERT_TRUE(WaitForTrans([&] { return KOCacheHolds(Mark); }));
  EXPECT_EQ(N, CachedJobCount());
  // A record of another type moves the mark on by one, and is written in turn.
  KOExportTransition(kxoNode, MakeNode("n1"));
  const unsigned long Next = KOTransitionQueuedCount();
  EXPECT_EQ(Mark + 1, Next);
  EXPECT_FALSE(KOCacheHolds(Next + 1)) << "nothing beyond what was queued is held";
  EXPECT_TRUE(WaitForTrans([&] { return KOCacheHolds(Next); }));
}

} // namespace

// Names of dropped job records wait for the main thread; a list nobody takes stops growing
// and moves the epoch instead, so that no dropped record is forgotten.
TEST_F(KOTransitionTest, ForgottenJobNamesAreKeptBoundedAndNeverLost)
{
  std::vector<std::string> Names;
  KOTransitionForgetJob("a.1");
  KOTransitionForgetJob("");
  KOTransitionForgetJob(nullptr);
  KOTransitionForgetJob("a.2");
  EXPECT_EQ(2, KOTransitionForgottenCount());
  KOTransitionTakeForgotten(Names);
  EXPECT_EQ((std::vector<std::string>{"a.1", "a.2"}), Names);
  EXPECT_EQ(0, KOTransitionForgottenCount());

  const unsigned long Epoch = KOTransitionEpoch();
  int I = 0;
  for (; KOTransitionEpoch() == Epoch && I < 100000; I++)
    KOTransitionForgetJob(("j." + std::to_string(I)).c_str());
  EXPECT_NE(Epoch, KOTransitionEpoch()) << "the epoch moves once the list is full";
  EXPECT_LT(I, 100000);
  EXPECT_EQ(0, KOTransitionForgottenCount());
  KOTransitionForgetJob("b.1");
  KOTransitionTakeForgotten(Names);
  EXPECT_EQ(std::vector<std::string>{"b.1"}, Names);
}

// Clock records change no job record of their own: the latest clock of a pass moves every
// running job's time used, after the records of that pass.
TEST_F(KOTransitionTest, ClockRecordsMoveRunningJobsTimeUsed)
{
  ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  ktransjob_t *Run = MakeTransJob("run");
  Run->State = kjsRunning;
  Run->StartTime = 1000;
  Run->SuspendTime = 5;
  Run->UsedWalltime = 95;
  bmset(&Run->TFlags, ktransfClockBound);
  ktransjob_t *Done = MakeTransJob("done");
  Done->State = kjsCompleted;
  Done->UsedWalltime = 40;
  KOTransitionSendClock(1100);
  ASSERT_EQ(SUCCESS, KOExportTransition(kxoJob, Run));
  ASSERT_EQ(SUCCESS, KOExportTransition(kxoJob, Done));
  KOTransitionSendClock(1100); // the same clock again: nothing queued
  KOTransitionSendClock(1130);
  auto B = std::make_unique<kocachebatch_t>();
  EXPECT_EQ(4, KOCacheGather(B.get()));
  EXPECT_EQ(1130, B->Clock);
  ASSERT_EQ(SUCCESS, KOCacheWriteBatches(B.get(), nullptr, kdbNONE));
  EXPECT_EQ(0, B->Clock);
  kcache_t *C = KCache.load();
  ASSERT_EQ(2u, C->Jobs.size()) << "no record for the clock itself";
  EXPECT_EQ(1130 - 1000 - 5, C->Jobs.at("run")->UsedWalltime);
  EXPECT_EQ(40, C->Jobs.at("done")->UsedWalltime);
}
