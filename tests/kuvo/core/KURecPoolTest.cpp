#include "KURecPool.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo.h"

namespace {

// Blocks given back are handed out again (when the pool keeps any), never more than Max are
// kept, and a size other than the pool's passes straight to the allocator.
TEST(KURecPool, KeepsAtMostMaxAndHandsKeptBlocksOutAgain)
{
  const struct {
    int Max, Give;
  } Cases[] = {{0, 3}, {1, 3}, {4, 2}, {4, 4}, {4, 9}};
  for (const auto &C : Cases) {
    SCOPED_TRACE("max " + std::to_string(C.Max) + " give " + std::to_string(C.Give));
    kurecpool_t P(96, C.Max);
    const int Keep = P.Max(); // 0 in a build that keeps nothing (sanitizer)
    EXPECT_LE(Keep, C.Max);
    std::vector<void *> Out;
    for (int I = 0; I < C.Give; I++)
      Out.push_back(P.Take(96));
    const std::set<void *> Given(Out.begin(), Out.end());
    EXPECT_EQ(static_cast<size_t>(C.Give), Given.size());
    for (void *B : Out)
      P.Give(B, 96);
    const int Kept = std::min(Keep, C.Give);
    EXPECT_EQ(Kept, P.Kept());
    // Another size is never kept nor taken from the kept blocks.
    void *Other = P.Take(64);
    EXPECT_EQ(0u, Given.count(Other));
    P.Give(Other, 64);
    EXPECT_EQ(Kept, P.Kept());
    // The kept blocks come back before any new one.
    std::vector<void *> Again;
    for (int I = 0; I < Kept; I++) {
      Again.push_back(P.Take(96));
      EXPECT_EQ(1u, Given.count(Again.back()));
    }
    EXPECT_EQ(0, P.Kept());
    for (void *B : Again)
      ::operator delete(B, 96);
  }
}

// A record made in a block another record of its type was freed from is a new record: every
// field has its initial value, whatever the freed one held.
TEST(KURecPool, ARecordInAReusedBlockStartsAfresh)
{
  for (int Round = 0; Round < 3; Round++) {
    auto *N = new ktransnode_t{};
    snprintf(N->Name, sizeof(N->Name), "node%02d", Round);
    N->OperatingSystem = std::string(200, 'o');
    N->ClockGen = 77;
    N->TTL = 5;
    delete N;
    auto *J = new ktransjob_t{};
    J->Name = "job";
    J->StartTime = 123;
    J->SystemIDs.assign(3, "sys");
    delete J;
    auto *R = new ktransrsv_t{};
    R->Name = "rsv";
    R->ACL.assign(2, "acl");
    R->Charge = true;
    delete R;

    auto *N2 = new ktransnode_t{};
    EXPECT_STREQ("", N2->Name);
    EXPECT_TRUE(N2->OperatingSystem.empty());
    EXPECT_EQ(0u, N2->ClockGen);
    EXPECT_EQ(0u, N2->TTL);
    auto *J2 = new ktransjob_t{};
    EXPECT_TRUE(J2->Name.empty());
    EXPECT_EQ(0, J2->StartTime);
    EXPECT_TRUE(J2->SystemIDs.empty());
    auto *R2 = new ktransrsv_t{};
    EXPECT_TRUE(R2->Name.empty());
    EXPECT_TRUE(R2->ACL.empty());
    EXPECT_FALSE(R2->Charge);
    delete N2;
    delete J2;
    delete R2;
  }
  EXPECT_LE(KURecPoolNode().Kept(), KURecPoolNode().Max());
}

// Records made on some threads and freed on others (as the cache thread frees them) keep each
// block with one owner at a time: no block is handed to two holders.
TEST(KURecPool, BlocksMoveBetweenThreadsWithOneHolderAtATime)
{
  kurecpool_t P(128, 16);
  constexpr int Threads = 4, Rounds = 2000;
  std::vector<std::thread> T;
  std::vector<int> Faults(Threads, 0);
  for (int W = 0; W < Threads; W++)
    T.emplace_back([&, W] {
      std::vector<long *> Held;
      for (int I = 0; I < Rounds; I++) {
        long *B = static_cast<long *>(P.Take(128));
        B[1] = W * Rounds + I; // the holder's mark
        Held.push_back(B);
        if (Held.size() == 3) {
          for (size_t K = 0; K < Held.size(); K++)
            if (Held[K][1] != W * Rounds + I - 2 + static_cast<long>(K))
              Faults[W]++;
          for (long *H : Held)
            P.Give(H, 128);
          Held.clear();
        }
      }
      for (long *H : Held)
        P.Give(H, 128);
    });
  for (auto &X : T)
    X.join();
  for (int W = 0; W < Threads; W++)
    EXPECT_EQ(0, Faults[W]) << "thread " << W;
  EXPECT_LE(P.Kept(), P.Max());
  while (P.Kept() > 0)
    ::operator delete(P.Take(128), 128);
}

// A drain frees every kept block and nothing else: blocks still held stay their holders', the
// pool keeps blocks again afterwards, and a drain of an empty pool frees nothing.
TEST(KURecPool, DrainFreesTheKeptBlocksOnly)
{
  kurecpool_t P(96, 8);
  if (P.Max() == 0)
    GTEST_SKIP() << "this build keeps no blocks (AddressSanitizer)";
  std::vector<long *> Held;
  for (int I = 0; I < 6; I++)
    Held.push_back(static_cast<long *>(P.Take(96)));
  for (int I = 0; I < 4; I++)
    P.Give(Held[I], 96);
  Held[4][0] = 44;
  Held[5][0] = 55;
  EXPECT_EQ(4, P.Kept());
  EXPECT_EQ(4, P.Drain());
  EXPECT_EQ(0, P.Kept());
  EXPECT_EQ(0, P.Drain());
  EXPECT_EQ(44, Held[4][0]);
  EXPECT_EQ(55, Held[5][0]);
  P.Give(Held[4], 96);
  EXPECT_EQ(1, P.Kept()) << "kept again after a drain";
  long *Again = static_cast<long *>(P.Take(96));
  EXPECT_EQ(Held[4], Again) << "the kept block is handed out";
  EXPECT_EQ(0, P.Kept());
  ::operator delete(Again, 96);
  ::operator delete(Held[5], 96);
}

// A trim gives back the blocks the record pools keep (they would hold their pages).
TEST(KURecPool, ATrimDrainsTheRecordPools)
{
  delete new ktransjob_t();
  delete new ktransnode_t();
  if (KURecPoolJob().Max() > 0) { // nothing is kept under AddressSanitizer
    EXPECT_GE(KURecPoolJob().Kept(), 1);
    EXPECT_GE(KURecPoolNode().Kept(), 1);
  }
  EXPECT_TRUE(KUMemTrimAfter(-1));
  EXPECT_EQ(0, KURecPoolJob().Kept());
  EXPECT_EQ(0, KURecPoolNode().Kept());
  EXPECT_EQ(0, KURecPoolRsv().Kept());
}

} // namespace
