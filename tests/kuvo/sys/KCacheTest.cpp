#include "KCache.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KLog.h"
#include "KTestLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KURecPool.h"
#include "kuvo-global.h"

namespace {

// The shutdown flag is read by other threads without a lock: raise it as an atomic store.
void RaiseCacheShutdown() { std::atomic_ref<kbool_t>(KSched.Shutdown).store(TRUE); }

ktransjob_t *MakeCacheJob(const std::string &Name, KJobStateEnum State, const std::string &User = "u1")
{
  ktransjob_t *J = new ktransjob_t;
  J->Name = Name;
  J->State = State;
  J->User = User;
  return J;
}

// A pointer array the reads fill.
struct PtrList {
  karray_t A;
  PtrList() { KUArrayListCreate(&A, sizeof(void *), 4); }
  ~PtrList() { KUArrayListFree(&A); }
  PtrList(const PtrList &) = delete;
  PtrList &operator=(const PtrList &) = delete;
  template <typename T> T *At(int I) const { return static_cast<T *>(KUArrayListGetPtr(&A, I)); }
  std::vector<std::string> JobNames() const
  {
    std::vector<std::string> Out;
    for (int I = 0; I < A.NumItems; I++)
      Out.push_back(At<ktransjob_t>(I)->Name);
    return Out;
  }
};

std::vector<std::string> CachedJobs()
{
  PtrList L;
  EXPECT_EQ(SUCCESS, KCacheReadJobs(&L.A, nullptr));
  return L.JobNames();
}

const ktransjob_t *CachedJob(const std::string &Name)
{
  kcache_t *C = KCache.load();
  auto It = C->Jobs.find(Name);
  return (It == C->Jobs.end()) ? nullptr : It->second;
}

// Waits until Done holds, at most about ten seconds; a hang shows up as a failed check.
template <typename F> bool WaitForCache(F Done)
{
  for (int I = 0; I < 10000; I++) {
    if (Done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Done();
}

class KCacheTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.Time = 1700000000;
    ASSERT_EQ(SUCCESS, KCacheSysInitialize());
  }
  void TearDown() override
  {
    KCacheSysShutdown();
    KSchedReset();
  }
};

TEST(KCacheNoCache, EveryOperationFailsBeforeTheCacheExists)
{
  KSchedReset();
  ASSERT_EQ(nullptr, KCache.load());
  PtrList L;
  EXPECT_EQ(FAILURE, KCacheJobLock(TRUE, TRUE));
  EXPECT_EQ(FAILURE, KCacheLockAll());
  EXPECT_EQ(FAILURE, KCacheReadJobs(&L.A, nullptr));
  EXPECT_EQ(FAILURE, KCacheReadJobsForShowq(nullptr, nullptr, nullptr, &L.A, &L.A, &L.A, &L.A,
                                            &L.A, &L.A));
  EXPECT_EQ(FAILURE, KCacheRemoveJob("a"));
  EXPECT_EQ(FAILURE, KCacheRemoveNode("a"));
  // The record is the cache's once handed in: refused, it is released (no leak).
  EXPECT_EQ(FAILURE, KCacheWriteJob(MakeCacheJob("a", kjsIdle)));
  EXPECT_EQ(FAILURE, KCacheInitialize(nullptr));
}

TEST_F(KCacheTest, WriteReplacesTheRecordOfTheSameName)
{
  ASSERT_EQ(SUCCESS, KCacheWriteJob(MakeCacheJob("j1", kjsIdle, "alice")));
  ASSERT_EQ(SUCCESS, KCacheWriteJob(MakeCacheJob("j1", kjsRunning, "bob")));
  ASSERT_EQ(SUCCESS, KCacheWriteJob(MakeCacheJob("j1", kjsRunning, "carol")));
  EXPECT_EQ(std::vector<std::string>{"j1"}, CachedJobs());
  EXPECT_EQ("carol", CachedJob("j1")->User);
}

// A job written again and again keeps one block of the kept slab: each replaced copy goes
// back to that slab at once (not to the record pool's spares), and the removal gives the last
// one back; the record read is always the last written.
TEST_F(KCacheTest, AJobWrittenAgainHoldsOneKeptBlockUntilRemoved)
{
  const char *Users[] = {"alice", "bob", "carol", "dave", "erin", "frank"};
  KURecPoolJob().Drain();
  kurecslab_t &S = KURecSlabTransJobKept();
  const long Before = S.InUse();
  for (const char *U : Users) {
    SCOPED_TRACE(U);
    ktransjob_t *J = MakeCacheJob("k1", kjsIdle, U);
    J->SourceRMJobID = "k1";
    ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
    EXPECT_EQ(U, CachedJob("k1")->User);
    if (S.BlockSize() > 0) {
      EXPECT_EQ(Before + 1, S.InUse());
    }
  }
  ASSERT_EQ(SUCCESS, KCacheRemoveJob("k1"));
  EXPECT_TRUE(CachedJobs().empty());
  EXPECT_EQ(Before, S.InUse());
}

// Node records written again among new names, before, between and after the held ones:
// each name is held once, in key order, as its last write left it.
TEST_F(KCacheTest, NodeWritesKeepOneRecordPerNameAsLastWritten)
{
  const std::pair<const char *, long> Writes[] = {
      {"n5", 1}, {"n2", 2}, {"n5", 3}, {"n1", 4}, {"n9", 5}, {"n2", 6},
      {"n3", 7}, {"n9", 8}, {"n1", 9}, {"n0", 10}, {"n3", 11}, {"n5", 12},
  };
  for (const auto &[Name, Mark] : Writes) {
    ktransnode_t *N = new ktransnode_t;
    snprintf(N->Name, sizeof(N->Name), "%s", Name);
    N->LastUpdateTime = Mark;
    ASSERT_EQ(SUCCESS, KCacheWriteNode(N));
  }
  PtrList L;
  ASSERT_EQ(SUCCESS, KCacheReadNodes(&L.A, nullptr));
  const std::vector<std::pair<std::string, long>> Want = {
      {"n0", 10}, {"n1", 9}, {"n2", 6}, {"n3", 11}, {"n5", 12}, {"n9", 8}};
  std::vector<std::pair<std::string, long>> Got;
  for (int I = 0; I < L.A.NumItems; I++)
    Got.emplace_back(L.At<ktransnode_t>(I)->Name, L.At<ktransnode_t>(I)->LastUpdateTime);
  EXPECT_EQ(Want, Got);
}

TEST_F(KCacheTest, ReadsReturnRecordsInByteOrderOfTheirKeys)
{
  for (const char *N : {"b", "a", "B", "c10", "c9"})
    KCacheWriteJob(MakeCacheJob(N, kjsIdle));
  EXPECT_EQ((std::vector<std::string>{"B", "a", "b", "c10", "c9"}), CachedJobs());

  for (const char *ID : {"vm2", "vm1"}) {
    ktransvm_t *VM = new ktransvm_t;
    VM->VMID = ID;
    KCacheWriteVM(VM);
  }
  PtrList L;
  ASSERT_EQ(SUCCESS, KCacheReadVMs(&L.A, nullptr));
  ASSERT_EQ(2, L.A.NumItems);
  EXPECT_EQ("vm1", L.At<ktransvm_t>(0)->VMID);
  EXPECT_EQ("vm2", L.At<ktransvm_t>(1)->VMID);
}

TEST_F(KCacheTest, LimitedTransitionOfAnUncachedJobChangesNothing)
{
  ktransjob_t *J = MakeCacheJob("ghost", kjsRunning);
  bmset(&J->TFlags, ktransfLimitedTransition);
  EXPECT_EQ(SUCCESS, KCacheWriteJob(J));
  EXPECT_TRUE(CachedJobs().empty());
}

TEST_F(KCacheTest, LimitedTransitionUpdatesOnlyTheCommonRequirements)
{
  ktransjob_t *Full = MakeCacheJob("j1", kjsIdle);
  Full->PerPartitionPriority = "p1:10";
  Full->BlockReason = "old";
  for (int I = 0; I < 3; I++) {
    Full->Requirements[I] = new ktransreq_t;
    Full->Requirements[I]->AllocNodeList = "n" + std::to_string(I);
    Full->Requirements[I]->MinNodeCount = 1;
    Full->Requirements[I]->MinTaskCount = 2;
  }
  ASSERT_EQ(SUCCESS, KCacheWriteJob(Full));

  ktransjob_t *Part = MakeCacheJob("j1", kjsRunning, "ignored");
  bmset(&Part->TFlags, ktransfLimitedTransition);
  Part->StartTime = 1700000100;
  Part->Requirements[0] = new ktransreq_t;
  Part->Requirements[0]->AllocNodeList = "n9";
  Part->Requirements[0]->MinTaskCount = 8; // MinNodeCount 0: keeps the cached value
  ASSERT_EQ(SUCCESS, KCacheWriteJob(Part));

  const ktransjob_t *J = CachedJob("j1");
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(1700000100, J->StartTime);
  EXPECT_EQ("u1", J->User);                  // not a field of a limited transition
  EXPECT_EQ("p1:10", J->PerPartitionPriority); // an empty one does not replace
  EXPECT_EQ("", J->BlockReason);               // copied, also when empty
  EXPECT_EQ("n9", J->Requirements[0]->AllocNodeList);
  EXPECT_EQ(1, J->Requirements[0]->MinNodeCount);
  EXPECT_EQ(8, J->Requirements[0]->MinTaskCount);
  EXPECT_EQ("n1", J->Requirements[1]->AllocNodeList);
  EXPECT_EQ("n2", J->Requirements[2]->AllocNodeList);
}

TEST_F(KCacheTest, JobRemovalRequestNeedsTheResourceManagerJobID)
{
  char Dir[] = "/tmp/kcachetest.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string Log = std::string(Dir) + "/kuvo.log";
  KLogInitialize(Log.c_str(), 10000000, 0);
  klog.Threshold.store(3);
  bmset(&klog.FacilityBM, fALL);

  KCacheWriteJob(MakeCacheJob("j1", kjsIdle));
  KCacheWriteJob(MakeCacheJob("j2", kjsIdle));

  ktransjob_t *NoID = MakeCacheJob("j1", kjsRemoved);
  bmset(&NoID->TFlags, ktransfDeleteExisting);
  EXPECT_EQ(SUCCESS, KCacheWriteJob(NoID));
  EXPECT_EQ((std::vector<std::string>{"j1", "j2"}), CachedJobs());

  ktransjob_t *Missing = MakeCacheJob("j7", kjsRemoved);
  bmset(&Missing->TFlags, ktransfDeleteExisting);
  Missing->SourceRMJobID = "7";
  EXPECT_EQ(SUCCESS, KCacheWriteJob(Missing));
  EXPECT_EQ((std::vector<std::string>{"j1", "j2"}), CachedJobs());

  ktransjob_t *Del = MakeCacheJob("j1", kjsRemoved);
  bmset(&Del->TFlags, ktransfDeleteExisting);
  Del->SourceRMJobID = "1";
  EXPECT_EQ(SUCCESS, KCacheWriteJob(Del));
  EXPECT_EQ(std::vector<std::string>{"j2"}, CachedJobs());

  KLogShutdown();
  std::ifstream In(Log);
  std::stringstream Text;
  Text << In.rdbuf();
  KLogReset();
  std::filesystem::remove_all(Dir);
  EXPECT_NE(std::string::npos,
            Text.str().find("Failed to remove job j1 (ID = 'RMJobID unavailable') from the cache."))
      << Text.str();
  EXPECT_NE(std::string::npos, Text.str().find("Failed to remove job j7 (ID = 7) from the cache."))
      << Text.str();
}

TEST_F(KCacheTest, ReservationAndContainerRemovalRequests)
{
  ktransrsv_t *R = new ktransrsv_t;
  R->Name = "r1";
  KCacheWriteRsv(R);
  ktransrsv_t *Del = new ktransrsv_t;
  Del->Name = "r1";
  bmset(&Del->TFlags, ktransfDeleteExisting);
  EXPECT_EQ(SUCCESS, KCacheWriteRsv(Del));
  PtrList L;
  ASSERT_EQ(SUCCESS, KCacheReadRsvs(&L.A, nullptr));
  EXPECT_EQ(0, L.A.NumItems);

  ktransvc_t *VC = new ktransvc_t;
  VC->Name = "vc1";
  KCacheWriteVC(VC);
  ktransvc_t *VCDel = new ktransvc_t;
  VCDel->Name = "vc1";
  VCDel->IsDeleteRequest = TRUE;
  EXPECT_EQ(SUCCESS, KCacheWriteVC(VCDel));
  ktransvc_t *VCDel2 = new ktransvc_t;
  VCDel2->Name = "vc1";
  VCDel2->IsDeleteRequest = TRUE;
  EXPECT_EQ(FAILURE, KCacheWriteVC(VCDel2)); // there was none left to remove
  PtrList V;
  ASSERT_EQ(SUCCESS, KCacheReadVCs(&V.A, nullptr));
  EXPECT_EQ(0, V.A.NumItems);
}

TEST_F(KCacheTest, TriggersAreKeyedByTheirID)
{
  for (const char *ID : {"7", "12", "7"}) {
    ktranstrig_t *T = new ktranstrig_t;
    T->TrigID = ID;
    EXPECT_EQ(SUCCESS, KCacheWriteTrigger(T));
  }
  PtrList L;
  ASSERT_EQ(SUCCESS, KCacheReadTriggers(&L.A, nullptr));
  ASSERT_EQ(2, L.A.NumItems);
  EXPECT_EQ("12", L.At<ktranstrig_t>(0)->TrigID);
  EXPECT_EQ("7", L.At<ktranstrig_t>(1)->TrigID);
}

TEST_F(KCacheTest, ShowqListRules)
{
  enum { Active, Blocked, Idle, IdleRsv, Completed, Master, None };
  const unsigned A = 1u << kjstActive, B = 1u << kjstBlocked, C = 1u << kjstCompleted,
                 E = 1u << kjstEligible;
  struct Row {
    const char *Name;
    KJobStateEnum State;
    unsigned Want;
    int List;
    const char *Deps = "";
    bool Hold = false;
    const char *BlockReason = "";
    long RsvStart = 0;
    bool ArrayMaster = false;
  };
  const Row Rows[] = {
      {"running, active asked", kjsRunning, A | E, Active},
      {"running, only eligible asked", kjsRunning, E, None},
      {"starting, active asked", kjsStarting, A, Active},
      {"suspended, only eligible asked", kjsSuspended, E, Active},
      {"not queued, blocked not asked", kjsNotQueued, E, Blocked},
      {"completed, completed not asked", kjsCompleted, A | B | E, None},
      {"completed, completed asked", kjsCompleted, C, Completed},
      {"removed, completed asked", kjsRemoved, C | B, Completed},
      {"vacated, completed asked", kjsVacated, C | B, Completed},
      {"vacated, completed not asked", kjsVacated, A | B | E, None},
      {"array master", kjsIdle, A | B | E, Master, "", false, "", 0, true},
      {"running array master, active asked", kjsRunning, A, Active, "", false, "", 0, true},
      {"completed array master, completed asked", kjsCompleted, C | B, Completed, "", false, "",
       0, true},
      {"completed array master, completed not asked", kjsCompleted, A | B | E, None, "", false,
       "", 0, true},
      {"hold state, blocked asked", kjsHold, B, Blocked},
      {"hold state, only eligible asked", kjsHold, E, None},
      {"idle with hold, blocked asked", kjsIdle, B | E, Blocked, "", true},
      {"idle with hold, only eligible asked", kjsIdle, E, None, "", true},
      {"dependencies, blocked asked", kjsIdle, B, Blocked, "afterok:j0"},
      {"dependencies and blocked, blocked not asked", kjsIdle, E, Blocked, "afterok:j0",
       false, "policy"},
      {"dependencies, only eligible asked", kjsIdle, E, None, "afterok:j0"},
      {"block reason, blocked asked", kjsIdle, B | E, Blocked, "", false, "policy"},
      {"block reason, only eligible asked", kjsIdle, E, None, "", false, "policy"},
      {"state note is no block", kjsIdle, E, Idle, "", false, "State: idle"},
      {"idle", kjsIdle, E, Idle},
      {"no state", kjsNONE, E, Idle},
      {"idle with reservation start", kjsIdle, E, IdleRsv, "", false, "", 1700000500},
      {"idle, eligible not asked", kjsIdle, A | B, None},
      {"deferred, blocked asked", kjsDeferred, B, Blocked},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ktransjob_t *J = MakeCacheJob("j", R.State);
    J->Dependencies = R.Deps;
    if (R.Hold)
      bmset(&J->Hold, 1);
    J->BlockReason = R.BlockReason;
    J->RsvStartTime = R.RsvStart;
    if (R.ArrayMaster)
      bmset(&J->TFlags, ktransfArrayMasterJob);
    ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
    kbitmap_t Want;
    for (int Bit = 0; Bit < 8; Bit++)
      if (R.Want & (1u << Bit))
        bmset(&Want, Bit);
    PtrList L[6];
    ASSERT_EQ(SUCCESS, KCacheReadJobsForShowq(&Want, nullptr, nullptr, &L[Active].A,
                                              &L[Blocked].A, &L[Idle].A, &L[IdleRsv].A,
                                              &L[Completed].A, &L[Master].A));
    for (int I = 0; I < 6; I++)
      EXPECT_EQ((I == R.List) ? 1 : 0, L[I].A.NumItems) << "list " << I;
    ASSERT_EQ(SUCCESS, KCacheRemoveJob("j"));
  }
}

// The display's lists come out in the display order (earlier submission, shorter name, then
// the name's bytes) through every way a record is stored, changed in place or released: a
// seeded run of whole copies (new jobs, and jobs written again with another submission time,
// another state or hold), limited copies that hold, release or start a job, and the four
// removals (by name, a drop record, a removal request), enough of
// them that released slots are taken again and the list is compacted; completed jobs keep
// their copies among the others. After each step the
// lists must hold exactly the jobs a model of the queue puts there, in that order.
TEST_F(KCacheTest, ShowqListsKeepTheDisplayOrderThroughEveryChange)
{
  struct Model {
    long Submit = 0;
    KJobStateEnum State = kjsIdle;
    bool Held = false;
    long RsvStart = 0;
  };
  std::map<std::string, Model> Queue;
  // Names of three lengths, a few seconds of submissions: many ties on time, some on length.
  std::vector<std::string> Names;
  for (int I = 0; I < 90; I++)
    Names.push_back("j" + std::to_string((I % 3 == 0) ? I : (I % 3 == 1) ? I * 10 : I * 100));
  unsigned long Seed = 12345;
  auto Next = [&Seed](unsigned long N) {
    Seed = Seed * 6364136223846793005UL + 1442695040888963407UL;
    return (Seed >> 33) % N;
  };
  auto Whole = [](const std::string &N, const Model &M) {
    ktransjob_t *J = MakeCacheJob(N, M.State);
    J->SubmitTime = M.Submit;
    J->RsvStartTime = M.RsvStart;
    if (M.Held)
      bmset(&J->Hold, khUser);
    if (M.State == kjsCompleted)
      J->CompletionTime = KSched.Time;
    J->SourceRMJobID = N;
    return J;
  };
  auto Before = [&Queue](const std::string &A, const std::string &B) {
    const Model &MA = Queue.at(A), &MB = Queue.at(B);
    if (MA.Submit != MB.Submit)
      return MA.Submit < MB.Submit;
    if (A.size() != B.size())
      return A.size() < B.size();
    return A < B;
  };
  enum { Active, Blocked, Idle, IdleRsv, Completed, Master };
  kbitmap_t Want;
  for (int T : {kjstActive, kjstEligible, kjstBlocked, kjstCompleted})
    bmset(&Want, T);
  int Removed = 0;
  for (int Step = 0; Step < 1500; Step++) {
    const std::string &N = Names[Next(Names.size())];
    const bool Cached = Queue.count(N) != 0;
    const unsigned long Op = Next(10);
    std::string What;
    if (!Cached || Op < 3) {
      // A new job, or the whole copy again: perhaps requeued with a later submission.
      Model M = Cached ? Queue[N] : Model{};
      if (!Cached || Op == 0)
        M.Submit = 1700000000 + static_cast<long>(Next(6));
      M.Held = Next(2) == 0;
      M.State = kjsIdle;
      M.RsvStart = (Next(4) == 0) ? 1700000500 : 0;
      Queue[N] = M;
      What = "whole copy";
      ASSERT_EQ(SUCCESS, KCacheWriteJob(Whole(N, M)));
    } else if (Op < 7) {
      // A limited copy: held, released or started where it stands.
      Model &M = Queue[N];
      const unsigned long Change = Next(3);
      M.Held = (Change == 0);
      M.State = (Change == 2) ? kjsRunning : kjsIdle;
      ktransjob_t *J = Whole(N, M);
      J->SubmitTime = 0; // a limited copy carries no submission time
      bmset(&J->TFlags, ktransfLimitedTransition);
      What = "limited copy";
      ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
    } else {
      const unsigned long How = Next(4);
      ktransjob_t *J = MakeCacheJob(N, kjsRemoved);
      J->SourceRMJobID = N;
      What = "removal " + std::to_string(How);
      if (How == 0) {
        delete J;
        ASSERT_EQ(SUCCESS, KCacheRemoveJob(N.c_str()));
      } else if (How == 1) {
        bmset(&J->TFlags, ktransfPurge);
        ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
      } else if (How == 2) {
        bmset(&J->TFlags, ktransfDeleteExisting);
        ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
      } else {
        // Not removed: completed, its copy kept.
        delete J;
        Model &M = Queue[N];
        M.State = kjsCompleted;
        What = "completion";
        ASSERT_EQ(SUCCESS, KCacheWriteJob(Whole(N, M)));
      }
      if (How != 3) {
        Queue.erase(N);
        Removed++;
      }
    }
    SCOPED_TRACE("step " + std::to_string(Step) + ": " + What + " of " + N);
    std::vector<std::string> Expect[6];
    for (const auto &[Name, M] : Queue) {
      const int List = (M.State == kjsRunning)     ? Active
                       : (M.State == kjsCompleted) ? Completed
                       : M.Held                    ? Blocked
                       : (M.RsvStart > 0)      ? IdleRsv
                                               : Idle;
      Expect[List].push_back(Name);
    }
    PtrList L[6];
    ASSERT_EQ(SUCCESS, KCacheReadJobsForShowq(&Want, nullptr, nullptr, &L[Active].A,
                                              &L[Blocked].A, &L[Idle].A, &L[IdleRsv].A,
                                              &L[Completed].A, &L[Master].A));
    for (int I = 0; I < 6; I++) {
      std::sort(Expect[I].begin(), Expect[I].end(), Before);
      ASSERT_EQ(Expect[I], L[I].JobNames()) << "list " << I;
    }
  }
  // The run took every road: slots were released often enough for the list to be compacted.
  EXPECT_GT(Removed, 100);
  EXPECT_EQ(Queue.size(), CachedJobs().size());
}

// The display-order list grown for a large queue gives its room back once the queue is
// removed, and still lists the jobs left in their order.
TEST_F(KCacheTest, DisplayOrderOfAPurgedQueueGivesBackItsRoom)
{
  const int Made = 10000, Left = 20;
  for (int I = 0; I < Made; I++) {
    ktransjob_t *J = MakeCacheJob("purge." + std::to_string(I), kjsIdle);
    J->SubmitTime = 1700000000 + I;
    bmset(&J->Hold, khUser);
    ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
  }
  kcache_t *C = KCache.load();
  ASSERT_NE(nullptr, C);
  const size_t Grown = C->JobOrder.capacity();
  ASSERT_GE(Grown, static_cast<size_t>(Made));
  // Removed from the first submitted on, so the last Left stay.
  for (int I = 0; I < Made - Left; I++)
    ASSERT_EQ(SUCCESS, KCacheRemoveJob(("purge." + std::to_string(I)).c_str()));
  EXPECT_LT(C->JobOrder.capacity() * sizeof(kcacheshown_t), static_cast<size_t>(KUMEM_KEPT_MIN))
      << C->JobOrder.capacity() << " slots kept for " << Left << " jobs (" << Grown << " at most)";

  kbitmap_t Want;
  bmset(&Want, kjstBlocked);
  PtrList Active, Blocked, Idle, IdleRsv, Completed, Master;
  ASSERT_EQ(SUCCESS, KCacheReadJobsForShowq(&Want, nullptr, nullptr, &Active.A, &Blocked.A, &Idle.A,
                                            &IdleRsv.A, &Completed.A, &Master.A));
  std::vector<std::string> Expect;
  for (int I = Made - Left; I < Made; I++)
    Expect.push_back("purge." + std::to_string(I));
  EXPECT_EQ(Expect, Blocked.JobNames());
}

// Trims seen by the test's own trim listener.
static std::atomic<int> __CacheTestTrims{0};
static void __CountCacheTestTrim() { __CacheTestTrims++; }

// The drop records of a purge free their copies on the cache's side, often after the purge's
// own trim: they count towards the next one, so a queue purged while its copies were still
// queued is given back as well. A record that drops nothing counts nothing.
TEST_F(KCacheTest, DropRecordsOfAPurgeCountTowardsATrim)
{
  KUMemOnTrim(__CountCacheTestTrim);
  KUMemTrimAfter(-1); // an empty count to start from
  const int Made = KUMEM_TRIM_RECORDS;
  for (int I = 0; I < Made; I++)
    ASSERT_EQ(SUCCESS, KCacheWriteJob(MakeCacheJob("drop." + std::to_string(I), kjsRemoved)));
  auto Drop = [](const std::string &Name) {
    ktransjob_t *J = MakeCacheJob(Name, kjsRemoved);
    bmset(&J->TFlags, ktransfPurge);
    return KCacheWriteJob(J);
  };
  __CacheTestTrims = 0;
  // Drops of names not cached free nothing: no trim however many.
  for (int I = 0; I < Made; I++)
    ASSERT_EQ(SUCCESS, Drop("absent." + std::to_string(I)));
  EXPECT_EQ(0, __CacheTestTrims.load());
  for (int I = 0; I < Made - 1; I++)
    ASSERT_EQ(SUCCESS, Drop("drop." + std::to_string(I)));
  EXPECT_EQ(0, __CacheTestTrims.load()) << "below the count";
  ASSERT_EQ(SUCCESS, Drop("drop." + std::to_string(Made - 1)));
  EXPECT_EQ(1, __CacheTestTrims.load()) << "the last drop reaches the count";
  EXPECT_TRUE(CachedJobs().empty());
}

TEST_F(KCacheTest, RemovalsByName)
{
  KCacheWriteJob(MakeCacheJob("j1", kjsIdle));
  ktransnode_t *N = new ktransnode_t;
  snprintf(N->Name, sizeof(N->Name), "n1");
  KCacheWriteNode(N);

  EXPECT_EQ(FAILURE, KCacheRemoveJob(""));
  EXPECT_EQ(FAILURE, KCacheRemoveNode(nullptr));
  EXPECT_EQ(SUCCESS, KCacheRemoveJob("nothere"));
  EXPECT_EQ(SUCCESS, KCacheRemoveJob("j1"));
  EXPECT_TRUE(CachedJobs().empty());
  EXPECT_EQ(SUCCESS, KCacheRemoveNode("n1"));
  PtrList L;
  KCacheReadNodes(&L.A, nullptr);
  EXPECT_EQ(0, L.A.NumItems);

  KCacheWriteJob(MakeCacheJob("j2", kjsIdle));
  RaiseCacheShutdown();
  EXPECT_EQ(SUCCESS, KCacheRemoveJob("j2")); // does nothing once shutdown has begun
  EXPECT_NE(nullptr, CachedJob("j2"));
}

// The node clock moves the update time of the records written on it (time handed in
// negated) and of no other; names whose records were removed leave the clock, wherever they
// sit among the others.
TEST_F(KCacheTest, NodeClockMovesOnlyTheRecordsOnIt)
{
  struct Row {
    const char *Name;
    long Written; // negated: on the clock
    bool Removed; // the record is removed before the clock moves
    long Want;    // its update time after the clock moved to 500
  };
  const Row Rows[] = {
      {"a", -100, true, 0},   {"b", -100, false, 500}, {"c", 100, false, 100},
      {"d", -100, true, 0},   {"e", -100, true, 0},    {"f", -100, false, 500},
      {"g", 200, false, 200}, {"h", -900, false, 900}, {"n10", -100, false, 500},
      {"n9", -100, false, 500}, {"z", -100, true, 0},
  };
  // Written out of order, as polls reach them.
  for (int Pass = 0; Pass < 2; Pass++)
    for (const Row &R : Rows) {
      if ((R.Name[0] < 'e') != (Pass == 1))
        continue;
      ktransnode_t *N = new ktransnode_t;
      snprintf(N->Name, sizeof(N->Name), "%s", R.Name);
      N->LastUpdateTime = R.Written;
      ASSERT_EQ(SUCCESS, KCacheWriteNode(N));
    }
  // A record written again off the clock leaves it.
  ktransnode_t *Off = new ktransnode_t;
  snprintf(Off->Name, sizeof(Off->Name), "m");
  Off->LastUpdateTime = -100;
  ASSERT_EQ(SUCCESS, KCacheWriteNode(Off));
  Off = new ktransnode_t;
  snprintf(Off->Name, sizeof(Off->Name), "m");
  Off->LastUpdateTime = 150;
  ASSERT_EQ(SUCCESS, KCacheWriteNode(Off));
  for (const Row &R : Rows) {
    if (R.Removed) {
      ASSERT_EQ(SUCCESS, KCacheRemoveNode(R.Name));
    }
  }

  ASSERT_EQ(SUCCESS, KCacheSetNodeClock(500));
  // The update time a reader sees; "" without a record.
  auto Shown = [](const char *Name) {
    std::string J, R, S;
    if (KCacheGetNodeLists(Name, J, R) == FAILURE)
      return std::string();
    KCacheGetNodeAttr(Name, knaLastUpdateTime, S);
    return S;
  };
  // The records following the clock, by name (read once a reader has been in).
  auto OnClock = [](const char *Name) {
    kcache_t *C = KCache.load();
    auto It = C->Nodes.find(Name);
    return It != C->Nodes.end() && (It->second->ClockFlags & ktransnode_t::ClockUpdate) != 0;
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    if (R.Removed) {
      EXPECT_EQ("", Shown(R.Name));
      EXPECT_FALSE(OnClock(R.Name));
      continue;
    }
    EXPECT_EQ(std::to_string(R.Want), Shown(R.Name));
    EXPECT_EQ(R.Written < 0, OnClock(R.Name));
  }
  EXPECT_EQ("150", Shown("m"));
  EXPECT_FALSE(OnClock("m"));

  // A removed name written again off the clock stays where it was put.
  ktransnode_t *Back = new ktransnode_t;
  snprintf(Back->Name, sizeof(Back->Name), "d");
  Back->LastUpdateTime = 50;
  ASSERT_EQ(SUCCESS, KCacheWriteNode(Back));
  ASSERT_EQ(SUCCESS, KCacheSetNodeClock(700));
  EXPECT_EQ("50", Shown("d"));
  EXPECT_EQ("700", Shown("b"));
  EXPECT_EQ("900", Shown("h"));
  EXPECT_EQ("700", Shown("n9"));
}

// Clocks wait for the next reader, but each record shows only the clocks set after it was
// stored, the latest of them unless its own time is later: the same times as a clock applied
// to every record at once. Steps write records, set clocks, or read (nothing between reads);
// the clocks of a long spell without a reader are shown alike.
TEST_F(KCacheTest, ClocksShowOnlyOnRecordsStoredBeforeThem)
{
  struct Step {
    const char *Name; // a record to write (null: a clock)
    long Time;        // its update time (negated: on the clock), or the clock
    bool Modify;      // its modify time (Time's size) follows the clock too
  };
  struct Want {
    const char *Name;
    long Update, Modify;
  };
  struct Row {
    const char *What;
    std::vector<Step> Steps;
    int Repeat; // the steps, so many times over
    std::vector<Want> Wants;
  };
  const Row Rows[] = {
      {"a record after a clock keeps its time",
       {{"a", -100, false}, {nullptr, 500, false}, {"b", -200, true}},
       1,
       {{"a", 500, 0}, {"b", 200, 200}}},
      {"then a later clock moves both",
       {{nullptr, 700, false}},
       1,
       {{"a", 700, 0}, {"b", 700, 700}}},
      {"a clock earlier than a record's time",
       {{"c", -900, true}, {nullptr, 800, false}},
       1,
       {{"a", 800, 0}, {"b", 800, 800}, {"c", 900, 900}}},
      {"clocks going back: the latest after each record",
       {{nullptr, 2000, false}, {"d", -1000, true}, {nullptr, 1500, false}},
       1,
       {{"a", 2000, 0}, {"c", 2000, 2000}, {"d", 1500, 1500}}},
      {"a record taken off the clock",
       {{"a", 300, false}, {nullptr, 2100, false}},
       1,
       {{"a", 300, 0}, {"b", 2100, 2100}}},
      {"a long spell without a reader",
       {{nullptr, 3000, false}, {"e", -3000, false}},
       200,
       {{"b", 3000, 3000}, {"e", 3000, 0}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    for (int I = 0; I < R.Repeat; I++)
      for (const Step &S : R.Steps) {
        if (S.Name == nullptr) {
          ASSERT_EQ(SUCCESS, KCacheSetNodeClock(S.Time + I));
          continue;
        }
        ktransnode_t *N = new ktransnode_t;
        snprintf(N->Name, sizeof(N->Name), "%s", S.Name);
        N->LastUpdateTime = S.Time + ((S.Time < 0) ? -I : I);
        if (S.Modify) {
          N->LastModifyTime = ((S.Time < 0) ? -S.Time : S.Time) + I;
          N->ClockFlags = ktransnode_t::ClockModify;
        }
        ASSERT_EQ(SUCCESS, KCacheWriteNode(N));
      }
    const long Last = R.Repeat - 1;
    for (const Want &W : R.Wants) {
      SCOPED_TRACE(W.Name);
      std::string U, M;
      KCacheGetNodeAttr(W.Name, knaLastUpdateTime, U);
      KCacheGetNodeAttr(W.Name, knaStatMTime, M);
      EXPECT_EQ(std::to_string(W.Update + Last), U);
      EXPECT_EQ((W.Modify != 0) ? std::to_string(W.Modify + Last) : std::string(), M);
    }
  }
}

// The job clock moves the time used of every cached record marked clock-bound, and of no
// other, whichever way a record came, changed or went: whole records with and without the
// mark, limited ones setting or clearing it, removals by request and by name, a name cached
// again. After each step every cached job reads as a walk of all of them gives.
TEST_F(KCacheTest, JobClockMovesExactlyTheClockBoundRecords)
{
  enum Op { Whole, Limited, DeleteReq, Remove, Clock };
  struct Step {
    Op What;
    const char *Name;
    bool Bound; // the record carries the clock-bound mark
    long Start; // start time, or the clock
  };
  // The plain path: every job's time used, moved by each clock on every marked job.
  struct Plain {
    bool Bound = false;
    long Start = 0, Suspend = 0, Used = 0;
  };
  std::map<std::string, Plain> Want;
  const Step Steps[] = {
      {Whole, "r1", true, 1000},      {Whole, "r2", true, 1010},   {Whole, "c1", false, 900},
      {Clock, nullptr, false, 1100},  {Whole, "r3", true, 1050},   {Clock, nullptr, false, 1200},
      {Limited, "r1", false, 1000},   {Clock, nullptr, false, 1300}, {Limited, "c1", true, 900},
      {Clock, nullptr, false, 1400},  {DeleteReq, "r2", false, 0}, {Clock, nullptr, false, 1500},
      {Remove, "r3", false, 0},       {Whole, "r2", true, 1450},   {Clock, nullptr, false, 1600},
      {Whole, "c1", false, 900},      {Whole, "r1", true, 1000},   {Clock, nullptr, false, 1700},
      {Remove, "r1", false, 0},       {Whole, "r1", false, 1000},  {Clock, nullptr, false, 1800},
  };
  int I = 0;
  for (const Step &S : Steps) {
    SCOPED_TRACE(I++);
    if (S.What == Clock) {
      ASSERT_EQ(SUCCESS, KCacheSetJobClock(S.Start));
      for (auto &[Name, P] : Want)
        if (P.Bound)
          P.Used = S.Start - P.Start - P.Suspend;
    } else if (S.What == Remove) {
      ASSERT_EQ(SUCCESS, KCacheRemoveJob(S.Name));
      Want.erase(S.Name);
    } else {
      ktransjob_t *J = MakeCacheJob(S.Name, S.Bound ? kjsRunning : kjsCompleted);
      J->StartTime = S.Start;
      J->SuspendTime = I % 3;
      J->UsedWalltime = 7 * I;
      J->SourceRMJobID = "rm." + std::string(S.Name);
      if (S.Bound)
        bmset(&J->TFlags, ktransfClockBound);
      if (S.What == Limited)
        bmset(&J->TFlags, ktransfLimitedTransition);
      if (S.What == DeleteReq)
        bmset(&J->TFlags, ktransfDeleteExisting);
      const Plain P{S.Bound, J->StartTime, J->SuspendTime, J->UsedWalltime};
      ASSERT_EQ(SUCCESS, KCacheWriteJob(J));
      if (S.What == DeleteReq)
        Want.erase(S.Name);
      else if (S.What == Whole || Want.count(S.Name) == 1)
        Want[S.Name] = P;
    }
    PtrList L;
    ASSERT_EQ(SUCCESS, KCacheReadJobs(&L.A, nullptr));
    ASSERT_EQ(static_cast<int>(Want.size()), L.A.NumItems);
    for (int K = 0; K < L.A.NumItems; K++) {
      const ktransjob_t *J = L.At<ktransjob_t>(K);
      SCOPED_TRACE(J->Name);
      ASSERT_EQ(1u, Want.count(J->Name));
      EXPECT_EQ(Want[J->Name].Used, J->UsedWalltime);
      EXPECT_EQ(Want[J->Name].Start, J->StartTime);
    }
  }
}

TEST_F(KCacheTest, PruneUsesTheKeepTime)
{
  KSched.JobCPurgeTime = 300;
  const long Now = KSched.Time;
  ktransjob_t *AtLimit = MakeCacheJob("at-limit", kjsCompleted);
  AtLimit->CompletionTime = Now - 300;
  ktransjob_t *Older = MakeCacheJob("older", kjsCompleted);
  Older->CompletionTime = Now - 301;
  KCacheWriteJob(AtLimit);
  KCacheWriteJob(Older);
  KCacheWriteJob(MakeCacheJob("gone", kjsIdle)); // no completion time and not live
  kjob_t *Live = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("live", TRUE, &Live, nullptr));
  KCacheWriteJob(MakeCacheJob("live", kjsRunning));

  EXPECT_EQ(SUCCESS, KCachePruneCompletedJobs());
  EXPECT_EQ((std::vector<std::string>{"at-limit", "live"}), CachedJobs());
  KJobRemove(&Live);
}

TEST_F(KCacheTest, InfiniteOrNegativeKeepTimePrunesNothing)
{
  for (long Keep : {KMAX_TIME, -1L}) {
    SCOPED_TRACE(Keep);
    KSched.JobCPurgeTime = Keep;
    ktransjob_t *J = MakeCacheJob("old", kjsCompleted);
    J->CompletionTime = 1; // long ago
    KCacheWriteJob(J);
    EXPECT_EQ(SUCCESS, KCachePruneCompletedJobs());
    EXPECT_EQ(std::vector<std::string>{"old"}, CachedJobs());
  }
}

TEST_F(KCacheTest, TrimKeepsTheMostRecentCompletedJobsOfEachUser)
{
  KSched.MaxCJPerUser = 2;
  struct Job {
    const char *Name, *User, *RM;
    long Done;
  };
  const Job Jobs[] = {
      {"a1", "alice", "", 100}, {"a2", "alice", "", 500}, {"a3", "alice", "", 300},
      {"a4", "alice", "", 200}, {"a5", "alice", "", 400}, {"b1", "bob", "", 50},
      {"x1", "alice", "other", 10}, // another partition: not trimmed for "ALL"
  };
  for (const Job &D : Jobs) {
    ktransjob_t *J = MakeCacheJob(D.Name, kjsRemoved, D.User);
    J->CompletionTime = D.Done;
    J->DestinationRM = D.RM;
    KCacheWriteJob(J);
    kjob_t *CJ = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate(D.Name, TRUE, &CJ, nullptr));
    // Removed after they started: the completed-job purge the reduction runs first keeps them.
    CJ->State = kjsRemoved;
    CJ->StartTime = 1;
    ASSERT_EQ(SUCCESS, KQueueAddCJob(CJ));
  }

  EXPECT_EQ(SUCCESS, KCacheReduceCompletedJobs("ALL"));
  EXPECT_EQ((std::vector<std::string>{"a2", "a5", "b1", "x1"}), CachedJobs());
  for (const char *Gone : {"a1", "a3", "a4"}) {
    SCOPED_TRACE(Gone);
    EXPECT_EQ(FAILURE, KJobCFind(Gone, nullptr, kjsmBasic));
  }
  for (const char *Kept : {"a2", "a5", "b1", "x1"}) {
    kjob_t *CJ = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(Kept, &CJ, kjsmBasic));
    KJobRemove(&CJ);
  }
}

TEST_F(KCacheTest, CompareOrdersByUserThenLatestCompletionFirst)
{
  ktransjob_t A, B;
  A.User = "alice";
  B.User = "bob";
  EXPECT_LT(__CompareOwnerJobCompletion(&A, &B), 0);
  EXPECT_GT(__CompareOwnerJobCompletion(&B, &A), 0);
  B.User = "alice";
  A.CompletionTime = 10;
  B.CompletionTime = 20;
  EXPECT_GT(__CompareOwnerJobCompletion(&A, &B), 0);
  B.CompletionTime = 10;
  A.Name = "a";
  B.Name = "b";
  EXPECT_NE(0, __CompareOwnerJobCompletion(&A, &B));
}

TEST_F(KCacheTest, LockRequestsAreRefusedOnceShutdownBegins)
{
  RaiseCacheShutdown();
  EXPECT_EQ(FAILURE, KCacheNodeLock(TRUE, TRUE));
  EXPECT_EQ(FAILURE, KCacheJobLock(TRUE, FALSE));
  EXPECT_EQ(FAILURE, KCacheRsvLock(TRUE, TRUE));
  EXPECT_EQ(FAILURE, KCacheTriggerLock(TRUE, TRUE));
  EXPECT_EQ(FAILURE, KCacheVCLock(TRUE, TRUE));
  EXPECT_EQ(FAILURE, KCacheVMLock(TRUE, TRUE));
  // A write during shutdown gives up and releases its record.
  EXPECT_EQ(FAILURE, KCacheWriteJob(MakeCacheJob("late", kjsIdle)));
}

TEST_F(KCacheTest, ShutdownHolderRemovesNodesAndVMsWithoutDeadlock)
{
  ktransnode_t *N = new ktransnode_t;
  snprintf(N->Name, sizeof(N->Name), "n1");
  KCacheWriteNode(N);
  ktransvm_t *VM = new ktransvm_t;
  VM->VMID = "vm1";
  KCacheWriteVM(VM);

  ASSERT_EQ(SUCCESS, KCacheLockAll());
  RaiseCacheShutdown();

  // This thread holds every write lock: its removals go on under them.
  EXPECT_EQ(SUCCESS, KCacheRemoveNode("n1"));
  EXPECT_EQ(SUCCESS, KCacheRemoveVM("vm1"));
  EXPECT_TRUE(KCache.load()->Nodes.empty());
  EXPECT_TRUE(KCache.load()->VMs.empty());

  // Another thread's request gives up instead of waiting for the holder.
  auto Other = std::async(std::launch::async, [] { return KCacheRemoveNode("n2"); });
  ASSERT_EQ(std::future_status::ready, Other.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(FAILURE, Other.get());
}

TEST_F(KCacheTest, WaitingRequestGivesUpWhenShutdownBegins)
{
  ASSERT_EQ(SUCCESS, KCacheLockAll());
  auto Reader = std::async(std::launch::async, [] { return KCacheJobLock(TRUE, TRUE); });
  ASSERT_TRUE(WaitForCache([] { return KCache.load()->Waiters.load() == 1; }));
  RaiseCacheShutdown();
  ASSERT_EQ(std::future_status::ready, Reader.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(FAILURE, Reader.get());
}

TEST_F(KCacheTest, ReadLockIsReentrantWhileAWriterWaits)
{
  KCacheWriteJob(MakeCacheJob("j1", kjsIdle));
  std::atomic<bool> ReaderHolds{false}, WriterWaits{false};
  std::atomic<int> WriterRC{-1};

  // One thread holds the job read lock and, while a writer waits, reads the jobs, which
  // takes the same read lock again inside. A writer-preferring lock would deadlock here.
  auto Reader = std::async(std::launch::async, [&] {
    if (KCacheJobLock(TRUE, TRUE) == FAILURE)
      return -2;
    ReaderHolds = true;
    if (!WaitForCache([&] { return WriterWaits.load() && KCache.load()->Waiters.load() == 1; }))
      return -3;
    PtrList L;
    int N = (KCacheReadJobs(&L.A, nullptr) == SUCCESS) ? L.A.NumItems : -1;
    int Writer = WriterRC.load(); // still waiting behind this thread's read lock
    KCacheJobLock(FALSE, TRUE);
    return (Writer == -1) ? N : -4;
  });
  ASSERT_TRUE(WaitForCache([&] { return ReaderHolds.load(); }));
  std::thread Writer([&] {
    WriterWaits = true;
    WriterRC = KCacheJobLock(TRUE, FALSE);
    if (WriterRC == SUCCESS)
      KCacheJobLock(FALSE, FALSE);
  });

  if (Reader.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the second read lock waited for the writer";
    std::abort(); // a deadlocked thread cannot be unwound
  }
  EXPECT_EQ(1, Reader.get());
  Writer.join();
  EXPECT_EQ(SUCCESS, WriterRC.load());
}

// The lock's read holds and waiting writers, read under its mutex.
std::pair<int, int> ReadersAndWaiting(kcachelock_t &L)
{
  std::lock_guard<std::mutex> G(L.M);
  return {L.Readers, L.WritersWaiting};
}

// A release of a read hold the calling thread does not have must leave another thread's
// hold counted: else a writer enters while that thread still reads, and its own release
// later drives the count below zero, where no writer ever enters again.
TEST_F(KCacheTest, AReleaseOfAReadHoldTheThreadDoesNotHaveChangesNothing)
{
  kcachelock_t &L = KCache.load()->JobLock;
  std::atomic<bool> Holds{false}, Release{false}, WriterIn{false}, WriterOut{false};
  auto Reader = std::async(std::launch::async, [&] {
    if (KCacheJobLock(TRUE, TRUE) == FAILURE)
      return FAILURE;
    Holds = true;
    WaitForCache([&] { return Release.load(); });
    KCacheJobLock(FALSE, TRUE);
    return SUCCESS;
  });
  ASSERT_TRUE(WaitForCache([&] { return Holds.load(); }));

  // Released by a thread that holds nothing; the same thread's write release is a no-op too.
  std::thread([] {
    KCacheJobLock(FALSE, TRUE);
    KCacheJobLock(FALSE, FALSE);
  }).join();
  EXPECT_EQ(1, ReadersAndWaiting(L).first) << "the reader's hold is no longer counted";

  std::thread Writer([&] {
    if (KCacheJobLock(TRUE, FALSE) == SUCCESS) {
      WriterIn = true;
      KCacheJobLock(FALSE, FALSE);
    }
    WriterOut = true;
  });
  ASSERT_TRUE(WaitForCache([&] { return WriterIn.load() || ReadersAndWaiting(L).second == 1; }));
  EXPECT_FALSE(WriterIn.load()) << "a writer entered while a reader reads";

  Release = true;
  EXPECT_EQ(SUCCESS, Reader.get());
  if (!WaitForCache([&] { return WriterOut.load(); })) {
    ADD_FAILURE() << "the writer waits for a reader that is gone; readers: "
                  << ReadersAndWaiting(L).first;
    RaiseCacheShutdown(); // the waiting request gives up
  }
  Writer.join();
  EXPECT_TRUE(WriterIn.load());
  if (ReadersAndWaiting(L) != std::make_pair(0, 0)) {
    ADD_FAILURE() << "readers left counted: " << ReadersAndWaiting(L).first;
    // A count left wrong would hold the cache's destroy back for good.
    std::lock_guard<std::mutex> G(L.M);
    L.Readers = 0;
  }
}

// One thread reading under many locks at once (here every lock of three caches) keeps each
// read re-entrant: its second read of a lock goes through while a writer waits for that
// lock, and every hold given back leaves each lock free.
TEST_F(KCacheTest, ReadsUnderManyLocksAtOnceStayReentrantAndCounted)
{
  using LockF = int (*)(kbool_t, kbool_t);
  const LockF Locks[] = {KCacheNodeLock, KCacheJobLock, KCacheRsvLock,
                         KCacheTriggerLock, KCacheVCLock, KCacheVMLock};
  kcache_t *Main = KCache.load();
  std::vector<std::unique_ptr<kcache_t>> Extra;
  for (int I = 0; I < 2; I++)
    Extra.push_back(std::make_unique<kcache_t>());
  std::vector<kcache_t *> Caches = {Main, Extra[0].get(), Extra[1].get()};
  kcache_t *Last = Caches.back();

  std::atomic<bool> AllHeld{false}, ReadAgain{false}, ReadDone{false};
  // The reader points KCache at each cache in turn and ends on Last, where the writer waits.
  auto Reader = std::async(std::launch::async, [&] {
    int RC = SUCCESS;
    for (kcache_t *C : Caches) {
      KCache.store(C);
      for (LockF F : Locks)
        if (F(TRUE, TRUE) == FAILURE)
          RC = -1;
    }
    AllHeld = true;
    WaitForCache([&] { return ReadAgain.load(); });
    if (KCacheVMLock(TRUE, TRUE) == FAILURE) // the lock taken last, taken again
      RC = -2;
    ReadDone = true;
    KCacheVMLock(FALSE, TRUE);
    for (auto C = Caches.rbegin(); C != Caches.rend(); ++C) {
      KCache.store(*C);
      for (LockF F : Locks)
        F(FALSE, TRUE);
    }
    return RC;
  });
  ASSERT_TRUE(WaitForCache([&] { return AllHeld.load(); }));
  for (kcache_t *C : Caches)
    for (kcachelock_t *L : {&C->NodeLock, &C->JobLock, &C->RsvLock, &C->TriggerLock,
                            &C->VCLock, &C->VMLock})
      EXPECT_EQ(1, ReadersAndWaiting(*L).first);

  std::atomic<int> WriterRC{-1};
  std::thread Writer([&] {
    WriterRC = KCacheVMLock(TRUE, FALSE); // KCache is Last now
    if (WriterRC == SUCCESS)
      KCacheVMLock(FALSE, FALSE);
  });
  ASSERT_TRUE(WaitForCache([&] { return ReadersAndWaiting(Last->VMLock).second == 1; }));
  ReadAgain = true;
  if (!WaitForCache([&] { return ReadDone.load(); })) {
    ADD_FAILURE() << "the second read of a lock the thread reads waited for the writer";
    RaiseCacheShutdown(); // both waiting requests give up
  }
  const int ReaderRC = Reader.get();
  Writer.join();
  KCache.store(Main);
  EXPECT_EQ(SUCCESS, ReaderRC);
  EXPECT_EQ(SUCCESS, WriterRC.load());
  for (kcache_t *C : Caches)
    for (kcachelock_t *L : {&C->NodeLock, &C->JobLock, &C->RsvLock, &C->TriggerLock,
                            &C->VCLock, &C->VMLock})
      EXPECT_EQ(std::make_pair(0, 0), ReadersAndWaiting(*L));
}

// The writer may take its write lock again: writes under an outer hold go through at once
// (each takes the lock inside), and a reader waiting meanwhile comes in only at the outer
// release, not at the release of each write.
TEST_F(KCacheTest, WriteLockIsReentrantAndHeldUntilTheOuterRelease)
{
  kcachelock_t &L = KCache.load()->JobLock;
  // The lock's own fields, read under its mutex: {read holds, writer}.
  auto State = [&L] {
    std::lock_guard<std::mutex> G(L.M);
    return std::make_pair(L.Readers, L.WriterTid);
  };
  std::atomic<bool> Wrote{false}, Release{false};
  auto Holder = std::async(std::launch::async, [&] {
    if (KCacheJobLock(TRUE, FALSE) == FAILURE)
      return -1;
    int RC = SUCCESS;
    for (const char *Name : {"w1", "w2", "w3"})
      if (KCacheWriteJob(MakeCacheJob(Name, kjsIdle)) == FAILURE)
        RC = -2;
    Wrote = true;
    WaitForCache([&] { return Release.load(); });
    KCacheJobLock(FALSE, FALSE);
    return RC;
  });
  auto Reader = std::async(std::launch::async, [&] {
    WaitForCache([&] { return Wrote.load(); });
    if (KCacheJobLock(TRUE, TRUE) == FAILURE)
      return -1;
    const int N = static_cast<int>(CachedJobs().size());
    KCacheJobLock(FALSE, TRUE);
    return N;
  });
  if (!WaitForCache([&] { return Wrote.load(); })) {
    // The writes wait for the hold of their own thread: shutdown makes them give up.
    RaiseCacheShutdown();
    Release = true;
    ADD_FAILURE() << "a write under its own thread's write hold waited for that hold";
    Holder.wait();
    Reader.wait();
    return;
  }
  ASSERT_TRUE(WaitForCache([&] { return KCache.load()->Waiters.load() == 1; }))
      << "the reader waits for the writer";
  EXPECT_EQ(0, State().first) << "the writes' own releases let no reader in";
  EXPECT_NE(0, State().second);
  Release = true;
  EXPECT_EQ(SUCCESS, Holder.get());
  EXPECT_EQ(3, Reader.get()) << "the reader comes in after the outer release and sees every write";
  EXPECT_EQ(0, State().second);
}

// A reader that waits while the writer holds the lock goes in before the writer's next hold,
// though the writer asks again right after its release (as a run of writes does); readers
// that come while that writer waits wait behind it, so they cannot starve it. Several rounds:
// each release must let the waiting reader in, whoever wins the race to the lock's mutex.
TEST_F(KCacheTest, AReaderWaitingAtAWriteReleaseGoesInBeforeTheWritersNextHold)
{
  kcachelock_t &L = KCache.load()->JobLock;
  auto Waiters = [] { return KCache.load()->Waiters.load(); };
  for (int Round = 0; Round < 20 && !HasFailure(); Round++) {
    std::atomic<bool> ReaderIn{false}, HoldReader{true}, Holds{false}, Again{false};
    std::atomic<bool> ReaderWasIn{false}, WriterDone{false};
    // The writer: holds, lets the reader come to wait, then releases and asks again at once.
    std::thread Writer([&] {
      if (KCacheJobLock(TRUE, FALSE) == SUCCESS) {
        Holds = true;
        WaitForCache([&] { return Waiters() == 1; });
        KCacheJobLock(FALSE, FALSE);
        Again = true;
        if (KCacheJobLock(TRUE, FALSE) == SUCCESS) {
          ReaderWasIn = ReaderIn.load();
          KCacheJobLock(FALSE, FALSE);
        }
      }
      WriterDone = true;
    });
    ASSERT_TRUE(WaitForCache([&] { return Holds.load(); }));
    // The reader stays in until told, so the writer's second hold must wait for it.
    auto Reader = std::async(std::launch::async, [&] {
      if (KCacheJobLock(TRUE, TRUE) == FAILURE)
        return FAILURE;
      ReaderIn = true;
      WaitForCache([&] { return !HoldReader.load(); });
      KCacheJobLock(FALSE, TRUE);
      return SUCCESS;
    });
    const bool Waited = WaitForCache([&] {
      return WriterDone.load() || (ReaderIn.load() && ReadersAndWaiting(L).second == 1);
    });
    EXPECT_TRUE(Waited && !WriterDone.load())
        << "round " << Round << ": the writer took the lock again before the waiting reader";
    // A new reader now waits behind the waiting writer, not beside the reader that is in.
    std::atomic<bool> LateIn{false}, WriterOutBeforeLate{false};
    auto Late = std::async(std::launch::async, [&] {
      if (KCacheJobLock(TRUE, TRUE) == FAILURE)
        return FAILURE;
      WriterOutBeforeLate = WriterDone.load() || ReaderWasIn.load();
      LateIn = true;
      KCacheJobLock(FALSE, TRUE);
      return SUCCESS;
    });
    if (!WriterDone.load()) {
      ASSERT_TRUE(WaitForCache([&] { return LateIn.load() || Waiters() == 2; }));
      EXPECT_FALSE(LateIn.load())
          << "round " << Round << ": a new reader went past a waiting writer";
    }
    HoldReader = false;
    EXPECT_EQ(SUCCESS, Reader.get());
    Writer.join();
    EXPECT_EQ(SUCCESS, Late.get());
    EXPECT_TRUE(Again.load());
    EXPECT_TRUE(ReaderWasIn.load()) << "round " << Round << ": the writer went first";
    EXPECT_TRUE(WriterOutBeforeLate.load()) << "round " << Round << ": the late reader went first";
  }
  EXPECT_EQ(std::make_pair(0, 0), ReadersAndWaiting(L));
}

// A thread that reads a lock and asks for its write lock would wait for itself for good: the
// request is refused at once and logged, and so is a write of a record of that type and the
// taking of every lock; the thread's read hold stays as it was. The thread that writes a lock
// may read it (its own hold keeps everyone else out).
TEST_F(KCacheTest, ALockRequestThatWouldWaitForItselfIsRefusedOrGranted)
{
  KCacheWriteJob(MakeCacheJob("j1", kjsIdle));
  kcachelock_t &L = KCache.load()->JobLock;
  KTestLog Log;
  Log.Start(0, fSTRUCT);
  auto Run = std::async(std::launch::async, [&] {
    std::vector<int> RC;
    if (KCacheJobLock(TRUE, TRUE) == FAILURE)
      return RC;
    RC.push_back(KCacheJobLock(TRUE, FALSE));
    RC.push_back(KCacheWriteJob(MakeCacheJob("j2", kjsIdle)));
    RC.push_back(KCacheRemoveJob("j1"));
    RC.push_back(KCacheLockAll());
    RC.push_back(ReadersAndWaiting(L).first); // the read hold, once
    KCacheJobLock(FALSE, TRUE);
    // The reverse: reads under this thread's own write hold.
    if (KCacheJobLock(TRUE, FALSE) == FAILURE)
      return RC;
    RC.push_back(static_cast<int>(CachedJobs().size()));
    RC.push_back(KCacheJobLock(TRUE, TRUE));
    RC.push_back(ReadersAndWaiting(L).first);
    KCacheJobLock(FALSE, FALSE);
    KCacheJobLock(FALSE, TRUE);
    return RC;
  });
  if (Run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a request waited for its own thread's hold";
    std::abort(); // taking every lock waits for good, shutdown or not: no unwinding it
  }
  const std::vector<int> Want = {FAILURE, FAILURE, FAILURE, FAILURE, 1, 1, SUCCESS, 1};
  EXPECT_EQ(Want, Run.get());
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("job write lock refused")) << Text;
  EXPECT_EQ(std::make_pair(0, 0), ReadersAndWaiting(L));
  EXPECT_EQ(std::vector<std::string>{"j1"}, CachedJobs());
  // Nothing stays held (the refused taking of every lock gave back the node lock it took
  // first): another thread writes jobs and nodes at once.
  auto Other = std::async(std::launch::async, [] {
    return KCacheWriteJob(MakeCacheJob("j3", kjsIdle)) == SUCCESS &&
           KCacheSetNodeClock(1700000000) == SUCCESS;
  });
  ASSERT_EQ(std::future_status::ready, Other.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(Other.get());
}

// A thread that ends while it reads gives its read holds back: a writer then goes in instead
// of waiting for good for a reader that is gone.
TEST_F(KCacheTest, AThreadThatEndsWhileItReadsGivesItsHoldsBack)
{
  kcache_t *C = KCache.load();
  std::thread([] {
    KCacheJobLock(TRUE, TRUE);
    KCacheJobLock(TRUE, TRUE);
    KCacheNodeLock(TRUE, TRUE);
  }).join();
  const std::pair<int, int> Job = ReadersAndWaiting(C->JobLock);
  const std::pair<int, int> Node = ReadersAndWaiting(C->NodeLock);
  EXPECT_EQ(std::make_pair(0, 0), Job) << "job read holds left by the ended thread";
  EXPECT_EQ(std::make_pair(0, 0), Node) << "node read holds left by the ended thread";
  auto Writer = std::async(std::launch::async, [] {
    return KCacheWriteJob(MakeCacheJob("j1", kjsIdle)) == SUCCESS &&
           KCacheSetNodeClock(1700000000) == SUCCESS;
  });
  if (Writer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the writer waits for the ended thread's holds";
    RaiseCacheShutdown(); // the waiting request gives up
  }
  EXPECT_TRUE(Writer.get());
  // A count left wrong would hold the cache's destroy back for good.
  for (kcachelock_t *L : {&C->JobLock, &C->NodeLock}) {
    std::lock_guard<std::mutex> G(L->M);
    L->Readers = 0;
  }
}

// Code run under a guarded read hold that leaves by a throw or an early return, or gives the
// hold back itself first: however it leaves, the hold is gone and a writer on another thread
// gets the lock.
namespace {
enum class HoldExit { Throw, EarlyReturn, ReleaseThenThrow, ReachTheEnd };

// Takes Fn's read hold under a guard and leaves as Exit says; the lock's read holds counted
// just before it leaves, in *Inside.
int UnderHold(int (*Fn)(kbool_t, kbool_t), kcachelock_t &L, HoldExit Exit, int *Inside)
{
  kcachereadhold_t Hold(Fn);
  if (!Hold.Take())
    return FAILURE;
  *Inside = ReadersAndWaiting(L).first;
  if (Exit == HoldExit::Throw)
    throw std::bad_alloc();
  if (Exit == HoldExit::EarlyReturn)
    return FAILURE;
  Hold.Release();
  if (Exit == HoldExit::ReleaseThenThrow)
    throw std::runtime_error("after the release");
  return SUCCESS;
}
} // namespace

TEST_F(KCacheTest, AGuardedReadHoldIsGivenBackHoweverItsScopeIsLeft)
{
  kcache_t *C = KCache.load();
  struct LockRow {
    const char *Name;
    int (*Fn)(kbool_t, kbool_t);
    kcachelock_t *L;
  };
  const LockRow Locks[] = {{"node", KCacheNodeLock, &C->NodeLock},
                           {"job", KCacheJobLock, &C->JobLock},
                           {"reservation", KCacheRsvLock, &C->RsvLock},
                           {"trigger", KCacheTriggerLock, &C->TriggerLock},
                           {"VC", KCacheVCLock, &C->VCLock},
                           {"VM", KCacheVMLock, &C->VMLock}};
  struct ExitRow {
    const char *Name;
    HoldExit Exit;
    int RC;
    bool Throws;
  };
  const ExitRow Exits[] = {{"throw", HoldExit::Throw, FAILURE, true},
                           {"early return", HoldExit::EarlyReturn, FAILURE, false},
                           {"release, then throw", HoldExit::ReleaseThenThrow, FAILURE, true},
                           {"end of scope", HoldExit::ReachTheEnd, SUCCESS, false}};
  for (const LockRow &LR : Locks) {
    for (const ExitRow &E : Exits) {
      SCOPED_TRACE(std::string(LR.Name) + ", " + E.Name);
      int Inside = -1;
      int RC = FAILURE;
      bool Threw = false;
      try {
        RC = UnderHold(LR.Fn, *LR.L, E.Exit, &Inside);
      } catch (const std::exception &) {
        Threw = true;
      }
      EXPECT_EQ(1, Inside) << "the guard did not take the hold";
      EXPECT_EQ(E.Throws, Threw);
      if (!E.Throws) {
        EXPECT_EQ(E.RC, RC);
      }
      EXPECT_EQ(0, ReadersAndWaiting(*LR.L).first) << "the hold outlived its scope";
      auto Writer = std::async(std::launch::async, [&] {
        if (LR.Fn(TRUE, FALSE) == FAILURE)
          return false;
        LR.Fn(FALSE, FALSE);
        return true;
      });
      if (Writer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a writer waits for the hold of a scope that was left";
        LR.Fn(FALSE, TRUE); // this thread's kept hold, so that the writer gets in
      }
      EXPECT_TRUE(Writer.get());
    }
  }
}

// The guard gives back only its own hold: one this thread took by hand before stays counted,
// a second Take adds none, and a refused Take gives nothing back.
TEST_F(KCacheTest, AGuardGivesBackOnlyTheHoldItTook)
{
  kcachelock_t &L = KCache.load()->JobLock;
  ASSERT_EQ(SUCCESS, KCacheJobLock(TRUE, TRUE));
  {
    kcachereadhold_t Hold(KCacheJobLock);
    EXPECT_FALSE(Hold.held());
    ASSERT_TRUE(Hold.Take());
    ASSERT_TRUE(Hold.Take());
    EXPECT_TRUE(Hold.held());
    EXPECT_EQ(2, ReadersAndWaiting(L).first) << "a second Take counted another hold";
    Hold.Release();
    Hold.Release();
    EXPECT_FALSE(Hold.held());
    EXPECT_EQ(1, ReadersAndWaiting(L).first) << "a second Release gave back the outer hold";
  }
  EXPECT_EQ(1, ReadersAndWaiting(L).first) << "the guard's end gave back the outer hold";
  RaiseCacheShutdown();
  {
    kcachereadhold_t Hold(KCacheJobLock);
    EXPECT_FALSE(Hold.Take()) << "a hold was granted once shutdown began";
    EXPECT_FALSE(Hold.held());
  }
  EXPECT_EQ(1, ReadersAndWaiting(L).first) << "a refused guard gave back the outer hold";
  KCacheJobLock(FALSE, TRUE);
  EXPECT_EQ(0, ReadersAndWaiting(L).first);
}

// The cache's kept copy reads as the record it was made from, field for field and requirement
// for requirement, lies in the kept slabs, and frees like any record.
TEST(KCacheKeepJobCopy, AKeptJobCopyEqualsTheRecordItWasMadeFrom)
{
  struct Row {
    const char *Name;
    int Reqs;
    const char *Text; // long texts live on the heap, short ones in the record
  };
  const Row Rows[] = {
      {"no requirement, short texts", 0, "x"},
      {"one requirement", 1, "a text longer than a string keeps in itself, on the heap"},
      {"every requirement slot", KMAX_REQ_PER_JOB, "node[01-64]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // No spare kept by the record pool: J comes from the slab of copies in flight.
    KURecPoolJob().Drain();
    ktransjob_t *J = new ktransjob_t();
    J->Name = "kept.1";
    J->User = R.Text;
    J->Environment = std::string(R.Text) + "\x1e" + R.Text;
    J->Priority = 41;
    J->State = kjsIdle;
    bmset(&J->Hold, 2);
    J->SystemIDs = {R.Text, "b"};
    for (int I = 0; I < R.Reqs; I++) {
      J->Requirements[I] = new ktransreq_t();
      J->Requirements[I].P->JobID = J->Name;
      J->Requirements[I].P->Index = I;
      J->Requirements[I].P->AllocNodeList = std::string(R.Text) + std::to_string(I);
      J->Requirements[I].P->TaskCount = 10 + I;
    }
    const ktransjob_t Want(*J); // a deep copy
    const long Jobs = KURecSlabTransJobKept().InUse(), Reqs = KURecSlabTransReqKept().InUse();
    ktransjob_t *K = KCacheKeepJobCopy(J);
    ASSERT_NE(nullptr, K);
    EXPECT_EQ(Want.Name, K->Name);
    EXPECT_EQ(Want.User, K->User);
    EXPECT_EQ(Want.Environment, K->Environment);
    EXPECT_EQ(Want.Priority, K->Priority);
    EXPECT_EQ(Want.State, K->State);
    EXPECT_TRUE(bmisset(&K->Hold, 2));
    EXPECT_EQ(Want.SystemIDs, K->SystemIDs);
    for (int I = 0; I < KMAX_REQ_PER_JOB; I++) {
      SCOPED_TRACE("requirement " + std::to_string(I));
      ASSERT_EQ(Want.Requirements[I].P == nullptr, K->Requirements[I].P == nullptr);
      if (K->Requirements[I].P == nullptr)
        continue;
      EXPECT_EQ(Want.Requirements[I].P->JobID, K->Requirements[I].P->JobID);
      EXPECT_EQ(Want.Requirements[I].P->Index, K->Requirements[I].P->Index);
      EXPECT_EQ(Want.Requirements[I].P->AllocNodeList, K->Requirements[I].P->AllocNodeList);
      EXPECT_EQ(Want.Requirements[I].P->TaskCount, K->Requirements[I].P->TaskCount);
    }
    if (KURecSlabTransJobKept().BlockSize() > 0) {
      EXPECT_EQ(Jobs + 1, KURecSlabTransJobKept().InUse());
      EXPECT_EQ(Reqs + R.Reqs, KURecSlabTransReqKept().InUse());
    }
    // A copy of the kept record is a record like any other; both free completely.
    ktransjob_t *Copy = new ktransjob_t(*K);
    EXPECT_EQ(Want.Environment, Copy->Environment);
    delete Copy;
    delete K;
    KURecPoolJob().Drain();
    EXPECT_EQ(Jobs, KURecSlabTransJobKept().InUse());
    EXPECT_EQ(Reqs, KURecSlabTransReqKept().InUse());
  }
  EXPECT_EQ(nullptr, KCacheKeepJobCopy(nullptr));
}


} // namespace
