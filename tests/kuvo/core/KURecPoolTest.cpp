#include "KURecPool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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

// -- slabs

uintptr_t ChunkOf(const void *P)
{
  return reinterpret_cast<uintptr_t>(P) & ~(uintptr_t(kurecslab_t::ChunkBytes) - 1);
}

// Blocks of a slab are distinct, aligned, do not overlap (each keeps what was written into it
// while all are taken), lie in the chunks the slab counts, and all go back: at most one spare
// chunk stays. A size other than the slab's, and a size too large for a chunk, come from the
// allocator and leave the slab's counts alone.
TEST(KURecSlab, HandsOutDistinctBlocksAndGivesEmptyChunksBack)
{
  const struct {
    const char *Name;
    size_t Bytes;
    int Take;
  } Rows[] = {
      {"one small block", 24, 1},           {"small blocks over two chunks", 40, 9000},
      {"a job record's size", 2128, 400},   {"a cache copy's size", 2584, 311},
      {"one block per chunk", kurecslab_t::ChunkBytes - 200, 3},
      {"too large for a chunk", kurecslab_t::ChunkBytes, 2},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    kurecslab_t S(R.Bytes);
    const size_t Size = S.BlockSize();
    std::vector<unsigned char *> Out;
    for (int I = 0; I < R.Take; I++) {
      unsigned char *B = static_cast<unsigned char *>(S.Take(R.Bytes));
      ASSERT_NE(nullptr, B);
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(B) % 16);
      memset(B, I & 0xff, R.Bytes);
      Out.push_back(B);
    }
    for (int I = 0; I < R.Take; I++) {
      const unsigned char *B = Out[I];
      const bool Whole =
          std::all_of(B, B + R.Bytes, [I](unsigned char C) { return C == (I & 0xff); });
      ASSERT_TRUE(Whole) << "block " << I << " was overwritten by another";
    }
    std::set<uintptr_t> Chunks;
    for (unsigned char *B : Out)
      Chunks.insert(ChunkOf(B));
    if (Size == 0) {
      // From the allocator (too large, or a sanitizer build): nothing counted.
      EXPECT_EQ(0, S.Chunks());
      EXPECT_EQ(0, S.InUse());
    } else {
      EXPECT_GE(Size, R.Bytes);
      EXPECT_EQ(static_cast<long>(R.Take), S.InUse());
      EXPECT_EQ(static_cast<int>(Chunks.size()), S.Chunks());
      for (unsigned char *B : Out)
        EXPECT_GE(reinterpret_cast<uintptr_t>(B), ChunkOf(B) + 1) << "the chunk's head is kept";
    }
    // Another size never comes from the slab.
    void *Other = S.Take(R.Bytes + 16);
    EXPECT_EQ(static_cast<long>(Size ? R.Take : 0), S.InUse());
    S.Give(Other, R.Bytes + 16);
    for (unsigned char *B : Out)
      S.Give(B, R.Bytes);
    EXPECT_EQ(0, S.InUse());
    EXPECT_LE(S.Chunks(), 1);
  }
}

// Resident pages of the chunk that holds B, from the kernel's own account.
static size_t ResidentPagesOfChunk(const void *B)
{
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> V(kurecslab_t::ChunkBytes / Page);
  if (mincore(reinterpret_cast<void *>(ChunkOf(B)), kurecslab_t::ChunkBytes, V.data()) != 0)
    return SIZE_MAX;
  return static_cast<size_t>(std::count_if(V.begin(), V.end(), [](unsigned char C) { return (C & 1) != 0; }));
}

// The spare chunk a slab keeps once every block is back gives its pages to the system on
// Release and hands its blocks out again, zeroed and distinct; a chunk with a block in use is
// left as it is, its blocks' contents kept.
TEST(KURecSlab, ReleaseGivesBackTheSpareChunksPagesOnly)
{
  const size_t Bytes = 2128;
  kurecslab_t S(Bytes);
  if (S.BlockSize() == 0)
    GTEST_SKIP() << "blocks come from the allocator in this build";
  const int PerChunk = static_cast<int>((kurecslab_t::ChunkBytes - 128) / S.BlockSize());
  // A whole chunk in use, written through.
  std::vector<unsigned char *> Out;
  for (int I = 0; I < PerChunk; I++) {
    Out.push_back(static_cast<unsigned char *>(S.Take(Bytes)));
    memset(Out.back(), 0x5a, Bytes);
  }
  ASSERT_EQ(1, S.Chunks());
  const uintptr_t Spare = ChunkOf(Out.front());
  unsigned char *Probe = Out.front();
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(0, S.Release()) << "no chunk is empty";
  EXPECT_GE(ResidentPagesOfChunk(Probe), (static_cast<size_t>(PerChunk) * Bytes) / Page);
  // Every block back: the slab keeps the chunk as its spare, resident.
  for (unsigned char *B : Out)
    S.Give(B, Bytes);
  ASSERT_EQ(1, S.Chunks());
  EXPECT_GE(ResidentPagesOfChunk(Probe), (static_cast<size_t>(PerChunk) * Bytes) / Page);
  EXPECT_EQ(1, S.Release());
  EXPECT_LE(ResidentPagesOfChunk(Probe), static_cast<size_t>(1)) << "only the head's page";
  EXPECT_EQ(1, S.Chunks());
  // Handed out again from the same chunk: distinct, whole, and past the head's page read as
  // zeroes (their pages were given back; what was written there is gone).
  std::set<unsigned char *> Again;
  for (int I = 0; I < PerChunk; I++) {
    unsigned char *B = static_cast<unsigned char *>(S.Take(Bytes));
    EXPECT_EQ(Spare, ChunkOf(B));
    if (reinterpret_cast<uintptr_t>(B) >= Spare + Page) {
      EXPECT_TRUE(std::all_of(B, B + Bytes, [](unsigned char C) { return C == 0; })) << "block " << I;
    }
    memset(B, I & 0xff, Bytes);
    Again.insert(B);
  }
  EXPECT_EQ(static_cast<size_t>(PerChunk), Again.size());
  EXPECT_EQ(0, S.Release()) << "every block is in use";
  EXPECT_GE(ResidentPagesOfChunk(Probe), (static_cast<size_t>(PerChunk) * Bytes) / Page);
  for (unsigned char *B : Again)
    S.Give(B, Bytes);
}

// A block given back is the next one handed out, and a chunk emptied while others are open goes
// back at once, leaving the blocks of the other chunks as they were.
TEST(KURecSlab, ReusesFreedBlocksAndUnmapsAChunkOnceItsLastBlockGoes)
{
  kurecslab_t S(2000);
  if (S.BlockSize() == 0)
    GTEST_SKIP() << "blocks come from the allocator in this build";
  void *A = S.Take(2000);
  void *B = S.Take(2000);
  S.Give(A, 2000);
  EXPECT_EQ(A, S.Take(2000)) << "the freed block first";
  S.Give(A, 2000);
  S.Give(B, 2000);

  // Enough blocks for three chunks at least, each marked with its number.
  std::vector<long *> Out;
  while (S.Chunks() < 3)
    Out.push_back(static_cast<long *>(S.Take(2000)));
  for (size_t I = 0; I < Out.size(); I++)
    Out[I][1] = static_cast<long>(I) * 7;
  const int Before = S.Chunks();
  ASSERT_GE(Before, 3);
  const uintptr_t First = ChunkOf(Out[0]);
  std::vector<long *> Rest;
  for (long *P : Out) {
    if (ChunkOf(P) == First)
      S.Give(P, 2000);
    else
      Rest.push_back(P);
  }
  EXPECT_EQ(Before - 1, S.Chunks()) << "the emptied chunk went back";
  for (size_t I = 0; I < Out.size(); I++) {
    if (ChunkOf(Out[I]) == First)
      continue;
    EXPECT_EQ(static_cast<long>(I) * 7, Out[I][1]) << "block " << I;
  }
  for (long *P : Rest)
    S.Give(P, 2000);
  EXPECT_EQ(0, S.InUse());
  EXPECT_LE(S.Chunks(), 1);
}

// Threads taking and giving back at once never share a block, and everything goes back.
TEST(KURecSlab, ThreadsNeverShareABlock)
{
  kurecslab_t S(96);
  const int Threads = 4, Rounds = 20000, Held = 300;
  std::vector<std::thread> T;
  std::vector<int> Bad(Threads, 0);
  for (int W = 0; W < Threads; W++) {
    T.emplace_back([&S, &Bad, W] {
      std::vector<long *> Mine;
      for (int I = 0; I < Rounds; I++) {
        long *P = static_cast<long *>(S.Take(96));
        for (int K = 0; K < 12; K++)
          P[K] = W * 1000003L + I;
        Mine.push_back(P);
        if (Mine.size() >= static_cast<size_t>(Held) || I == Rounds - 1) {
          for (size_t J = 0; J < Mine.size(); J++) {
            const long Want = Mine[J][0];
            for (int K = 0; K < 12; K++)
              Bad[W] += (Mine[J][K] != Want || Want / 1000003L != W);
            S.Give(Mine[J], 96);
          }
          Mine.clear();
        }
      }
    });
  }
  for (std::thread &X : T)
    X.join();
  for (int W = 0; W < Threads; W++)
    EXPECT_EQ(0, Bad[W]) << "thread " << W;
  EXPECT_EQ(0, S.InUse());
  EXPECT_LE(S.Chunks(), 1);
}

// The job record, its requirements, its template extension and the cache's requirement copy
// come from their slabs (plain and non-throwing new alike) and go back to them; the cache's job
// copy comes from its slab through the record pool, and a drain of the pool gives its kept
// blocks back to the slab.
TEST(KURecSlab, TheLongLivedRecordsComeFromTheirSlabs)
{
  struct Row {
    const char *Name;
    kurecslab_t &(*Slab)();
    void *(*Make)(bool NoThrow);
    void (*Free)(void *);
  };
  const Row Rows[] = {
      {"job", KURecSlabJob,
       [](bool NT) -> void * { return NT ? new (std::nothrow) kjob_t{} : new kjob_t{}; },
       [](void *P) { delete static_cast<kjob_t *>(P); }},
      {"requirement", KURecSlabReq,
       [](bool NT) -> void * { return NT ? new (std::nothrow) kreq_t{} : new kreq_t{}; },
       [](void *P) { delete static_cast<kreq_t *>(P); }},
      {"template extension", KURecSlabJobTX,
       [](bool NT) -> void * { return NT ? new (std::nothrow) kjtx_t{} : new kjtx_t{}; },
       [](void *P) { delete static_cast<kjtx_t *>(P); }},
      {"cached requirement", KURecSlabTransReq,
       [](bool NT) -> void * {
         return NT ? new (std::nothrow) ktransreq_t{} : new ktransreq_t{};
       },
       [](void *P) { delete static_cast<ktransreq_t *>(P); }},
  };
  for (const Row &R : Rows) {
    for (bool NT : {false, true}) {
      SCOPED_TRACE(std::string(R.Name) + (NT ? " nothrow" : ""));
      kurecslab_t &S = R.Slab();
      const long Before = S.InUse();
      void *P = R.Make(NT);
      ASSERT_NE(nullptr, P);
      if (S.BlockSize() > 0) {
        EXPECT_EQ(Before + 1, S.InUse());
        void *Q = R.Make(NT);
        EXPECT_EQ(ChunkOf(P), ChunkOf(Q)) << "one chunk holds both";
        R.Free(Q);
      }
      R.Free(P);
      EXPECT_EQ(Before, S.InUse());
    }
  }
  kurecslab_t &T = KURecSlabTransJob();
  KURecPoolJob().Drain();
  const long Before = T.InUse();
  ktransjob_t *J = new ktransjob_t();
  J->Name = "slab.1";
  if (T.BlockSize() > 0) {
    EXPECT_EQ(Before + 1, T.InUse());
  }
  delete J; // kept by the pool
  KURecPoolJob().Drain();
  EXPECT_EQ(Before, T.InUse());
}

// A burst of transition records (a queue's worth made on one thread, freed on the cache thread
// in another order) leaves none of their blocks held once all are freed: at most the one spare
// chunk of the slab stays mapped, whichever order the records went in.
TEST(KURecSlab, ABurstOfTransitionRecordsLeavesNoChunkHeldOnceFreed)
{
  kurecslab_t &T = KURecSlabTransJob();
  if (T.BlockSize() == 0)
    GTEST_SKIP() << "blocks come from the allocator in this build";
  const size_t PerChunk = kurecslab_t::ChunkBytes / T.BlockSize();
  struct Row { const char *Name; int Stride; };
  const Row Rows[] = {{"in order", 1}, {"every third first", 3}, {"every 64th first", 64}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const long Before = T.InUse();
    const int ChunksBefore = T.Chunks();
    std::vector<ktransjob_t *> Burst;
    for (size_t I = 0; I < 6 * PerChunk; I++) {
      Burst.push_back(new ktransjob_t());
      Burst.back()->Name = "burst." + std::to_string(I);
    }
    EXPECT_GE(T.Chunks(), ChunksBefore + 5);
    std::thread([&] {
      for (int From = 0; From < R.Stride; From++)
        for (size_t I = From; I < Burst.size(); I += R.Stride)
          delete Burst[I];
    }).join();
    EXPECT_EQ(Before, T.InUse()) << "no block of the burst is held";
    EXPECT_LE(T.Chunks(), ChunksBefore + 1) << "the burst's chunks went back";
  }
}

// A block freed through another slab of the same record size goes back to the slab that made
// it, whichever slab is asked.
TEST(KURecSlab, ABlockGoesBackToTheSlabThatMadeIt)
{
  kurecslab_t A(600), B(600);
  if (A.BlockSize() == 0)
    GTEST_SKIP() << "blocks come from the allocator in this build";
  void *FromA = A.Take(600);
  void *FromB = B.Take(600);
  B.Give(FromA, 600);
  EXPECT_EQ(0, A.InUse());
  EXPECT_EQ(1, B.InUse());
  EXPECT_EQ(FromA, A.Take(600)) << "A hands its block out again";
  A.Give(FromB, 600);
  EXPECT_EQ(0, B.InUse());
  A.Give(FromA, 600);
  EXPECT_EQ(0, A.InUse());
}

// A trim gives back the blocks the record pools keep (they would hold their pages).
TEST(KURecPool, ATrimDrainsTheRecordPools)
{
  delete new ktransjob_t();
  delete new ktransnode_t();
  // Nothing is kept under AddressSanitizer.
  if (KURecPoolJob().Max() > 0) {
    EXPECT_GE(KURecPoolJob().Kept(), 1);
  }
  if (KURecPoolNode().Max() > 0) {
    EXPECT_GE(KURecPoolNode().Kept(), 1);
  }
  EXPECT_TRUE(KUMemTrimAfter(-1));
  EXPECT_EQ(0, KURecPoolJob().Kept());
  EXPECT_EQ(0, KURecPoolNode().Kept());
  EXPECT_EQ(0, KURecPoolRsv().Kept());
}

// So does the trim that settles a large removal.
TEST(KURecPool, TheSettlingTrimDrainsTheRecordPools)
{
  for (int I = 0; I <= KUMEM_TRIM_SETTLE; I++)
    KUMemTrimSettle(); // an earlier removal settles first
  ASSERT_TRUE(KUMemTrimAfter(KUMEM_TRIM_RECORDS));
  delete new ktransjob_t();
  delete new ktransnode_t();
  // Nothing is kept under AddressSanitizer.
  if (KURecPoolJob().Max() > 0) {
    EXPECT_GE(KURecPoolJob().Kept(), 1);
  }
  if (KURecPoolNode().Max() > 0) {
    EXPECT_GE(KURecPoolNode().Kept(), 1);
  }
  bool Settled = false;
  for (int I = 0; I <= KUMEM_TRIM_SETTLE && !Settled; I++)
    Settled = KUMemTrimSettle();
  EXPECT_TRUE(Settled);
  EXPECT_EQ(0, KURecPoolJob().Kept());
  EXPECT_EQ(0, KURecPoolNode().Kept());
}

} // namespace
