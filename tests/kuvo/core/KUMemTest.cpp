#include "KUMem.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Tracking off: the default every process starts with.
class KUMemTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KUMemoryReset();
    unsetenv("KUVOMEMTEST");
  }
  void TearDown() override { KUMemoryReset(); }
};

// Tracking on, with a fresh table.
class KUMemTrackedTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KUMemoryReset();
    setenv("KUVOMEMTEST", "1", 1);
    T = KUMemoryInitialize();
    ASSERT_NE(nullptr, T);
  }
  void TearDown() override
  {
    KUMemoryReset();
    unsetenv("KUVOMEMTEST");
  }

  // Slot that records P, or -1.
  long SlotOf(const void *P) const
  {
    for (long i = 0; i < KMEM_TABLE_SIZE; i++)
      if (T->MemTable[i].Ptr == P)
        return i;
    return -1;
  }

  memtracker_t *T = nullptr;
};

} // namespace

TEST_F(KUMemTest, TrackingStaysOffWithoutTheVariable)
{
  EXPECT_EQ(nullptr, KUMemoryInitialize());
  EXPECT_EQ(nullptr, MemoryControlTracker.load());
}

TEST_F(KUMemTest, FreeAcceptsNullAndClearsThePointer)
{
  EXPECT_EQ(SUCCESS, KUFree((void **)nullptr));
  char *P = nullptr;
  EXPECT_EQ(SUCCESS, KUFree(&P));
  P = (char *)KUMalloc(16);
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(SUCCESS, KUFree(&P));
  EXPECT_EQ(nullptr, P);
}

TEST_F(KUMemTest, AllocationFailuresReturnNull)
{
  EXPECT_EQ(nullptr, KUMalloc(-1));
  EXPECT_EQ(nullptr, kucalloc(__FILE__, __LINE__, -1, 4));
  EXPECT_EQ(nullptr, kucalloc(__FILE__, __LINE__, 4, -1));
}

TEST_F(KUMemTest, CallocZeroes)
{
  auto *P = static_cast<unsigned char *>(kucalloc(__FILE__, __LINE__, 64, 4));
  ASSERT_NE(nullptr, P);
  for (int i = 0; i < 256; i++)
    ASSERT_EQ(0, P[i]) << "byte " << i;
  KUFree(&P);
}

TEST_F(KUMemTest, StrDupKeepsAnEqualCopy)
{
  char *D = nullptr;
  ASSERT_EQ(SUCCESS, KUStrDup(&D, "node01"));
  ASSERT_NE(nullptr, D);
  char *Before = D;
  EXPECT_EQ(SUCCESS, KUStrDup(&D, "node01"));
  EXPECT_EQ(Before, D); // same block, not reallocated

  EXPECT_EQ(SUCCESS, KUStrDup(&D, "node02"));
  EXPECT_STREQ("node02", D);
  KUFree(&D);
}

TEST_F(KUMemTest, StrDupOfNothingLeavesNull)
{
  struct Row { const char *Name, *Src; };
  const Row Rows[] = {{"empty source", ""}, {"null source", nullptr}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char *D = nullptr;
    KUStrDup(&D, "old");
    EXPECT_EQ(SUCCESS, KUStrDup(&D, R.Src));
    EXPECT_EQ(nullptr, D);
  }
  EXPECT_EQ(FAILURE, KUStrDup(nullptr, "x"));
}

TEST_F(KUMemTest, StrDupFromItsOwnDestination)
{
  // The source lies inside the string it replaces.
  char *D = nullptr;
  KUStrDup(&D, "prefix.rest");
  EXPECT_EQ(SUCCESS, KUStrDup(&D, D + 7));
  EXPECT_STREQ("rest", D);
  KUFree(&D);
}

TEST_F(KUMemTest, StrNDupCopiesAtMostTheMaximum)
{
  struct Row { const char *Name, *Src; int Max; const char *Want; };
  const Row Rows[] = {
    {"cut", "abcdef", 3, "abc"},
    {"short source", "ab", 10, "ab"},
    {"exact length", "abc", 3, "abc"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char *D = nullptr;
    ASSERT_EQ(SUCCESS, KUStrNDup(&D, R.Src, R.Max));
    ASSERT_NE(nullptr, D);
    EXPECT_STREQ(R.Want, D);
    KUFree(&D);
  }
  char *D = nullptr;
  EXPECT_EQ(SUCCESS, KUStrNDup(&D, "abc", 0));
  EXPECT_EQ(nullptr, D);
  EXPECT_EQ(FAILURE, KUStrNDup(nullptr, "abc", 3));
}

TEST_F(KUMemTest, StrNDupComparesOnlyTheBoundedPrefix)
{
  // A destination that merely starts with the bounded source is not equal to it.
  char *D = nullptr;
  KUStrDup(&D, "abcdef");
  ASSERT_EQ(SUCCESS, KUStrNDup(&D, "abcxyz", 3));
  EXPECT_STREQ("abc", D);

  // A destination equal to the first MaxSize characters is kept as it is.
  char *Before = D;
  ASSERT_EQ(SUCCESS, KUStrNDup(&D, "abcdef", 3));
  EXPECT_EQ(Before, D);
  EXPECT_STREQ("abc", D);
  KUFree(&D);
}

TEST_F(KUMemTest, ReportWithoutTrackingWritesNothing)
{
  char Buf[64] = "untouched";
  EXPECT_EQ(SUCCESS, KUMemReport(TRUE, Buf, sizeof(Buf)));
  EXPECT_STREQ("untouched", Buf);
  EXPECT_EQ(SUCCESS, KUMemReport(TRUE, nullptr, 0));
}

TEST_F(KUMemTest, PassThroughsWork)
{
  char *S = KOSstrdup("abc");
  ASSERT_NE(nullptr, S);
  S = (char *)KOSrealloc(S, 64);
  ASSERT_NE(nullptr, S);
  EXPECT_STREQ("abc", S);
  free(S);
  EXPECT_EQ(nullptr, KOSstrdup(nullptr));
  EXPECT_EQ(SUCCESS, KUMemTrap());
}

TEST_F(KUMemTrackedTest, TrackerIsCreatedOnceWithTheTableAfterTheHeader)
{
  EXPECT_EQ(T, MemoryControlTracker.load());
  EXPECT_EQ(T, KUMemoryInitialize());
  EXPECT_EQ((void *)(T + 1), (void *)T->MemTable);
  EXPECT_EQ(0, T->TotalMemCount);
  EXPECT_EQ(0, T->TotalMemAlloc);
}

TEST_F(KUMemTrackedTest, RecordsAndRemovesEveryWrapperBlock)
{
  void *M = KUMalloc(100);
  void *C = kucalloc(__FILE__, __LINE__, 10, 3);
  char *S = nullptr;
  KUStrDup(&S, "hello"); // 6 bytes with the terminator
  char *N = nullptr;
  KUStrNDup(&N, "ab", 10); // shrunk to 3 bytes
  char *N2 = nullptr;
  KUStrNDup(&N2, "abcdef", 3); // 4 bytes

  EXPECT_EQ(5, T->TotalMemCount);
  EXPECT_EQ(100 + 30 + 6 + 3 + 4, T->TotalMemAlloc);
  const long Slot = SlotOf(S);
  ASSERT_GE(Slot, 0);
  EXPECT_EQ(6, T->MemTable[Slot].Size);
  EXPECT_EQ(3, T->MemTable[SlotOf(N)].Size);
  EXPECT_EQ(4, T->MemTable[SlotOf(N2)].Size);

  KUFree(&S);
  EXPECT_EQ((void *)1, T->MemTable[Slot].Ptr); // released, not emptied
  EXPECT_EQ(0, T->MemTable[Slot].Size);
  KUFree(&M);
  KUFree(&C);
  KUFree(&N);
  KUFree(&N2);
  EXPECT_EQ(0, T->TotalMemCount);
  EXPECT_EQ(0, T->TotalMemAlloc);
}

TEST_F(KUMemTrackedTest, ReallocMovesTheRecord)
{
  char *P = (char *)KUMalloc(8);
  strcpy(P, "abc");
  char *Q = (char *)KUMemRealloc(P, 4096);
  ASSERT_NE(nullptr, Q);
  EXPECT_STREQ("abc", Q);
  EXPECT_EQ(1, T->TotalMemCount);
  EXPECT_EQ(4096, T->TotalMemAlloc);
  EXPECT_EQ(4096, T->MemTable[SlotOf(Q)].Size);
  KUFree(&Q);
  EXPECT_EQ(0, T->TotalMemCount);
  EXPECT_EQ(0, T->TotalMemAlloc);
}

TEST_F(KUMemTrackedTest, HomeSlotCollisionsProbeUpward)
{
  // Addresses are 16-byte aligned and the home range is a multiple of 16, so there are only
  // 125,000 possible home slots: 130,000 live blocks must share some.
  const int N = 130000;
  std::vector<void *> Blocks(N);
  for (void *&B : Blocks)
    B = KUMalloc(8);
  ASSERT_EQ(N, T->TotalMemCount);

  std::unordered_map<long, void *> AtHome; // home slot -> the block recorded there
  for (void *B : Blocks) {
    long Home = (long)((uintptr_t)B % KMEM_TABLE_HOME);
    if (T->MemTable[Home].Ptr == B)
      AtHome[Home] = B;
  }
  void *First = nullptr, *Second = nullptr;
  long FirstSlot = -1, SecondSlot = -1;
  for (void *B : Blocks) {
    long Home = (long)((uintptr_t)B % KMEM_TABLE_HOME);
    auto It = AtHome.find(Home);
    if (It != AtHome.end() && It->second != B) {
      First = It->second;
      Second = B;
      FirstSlot = Home;
      SecondSlot = SlotOf(B);
      break;
    }
  }
  ASSERT_NE(nullptr, Second);
  EXPECT_GT(SecondSlot, FirstSlot);

  // Releasing the first leaves a marker; the second is still found past it.
  for (void *&B : Blocks)
    if (B == First)
      KUFree(&B);
  EXPECT_EQ((void *)1, T->MemTable[FirstSlot].Ptr);
  EXPECT_EQ(N - 1, T->TotalMemCount);
  for (void *&B : Blocks)
    if (B == Second)
      KUFree(&B);
  EXPECT_EQ((void *)1, T->MemTable[SecondSlot].Ptr);
  EXPECT_EQ(N - 2, T->TotalMemCount);

  for (void *&B : Blocks)
    KUFree(&B);
  EXPECT_EQ(0, T->TotalMemCount);
  EXPECT_EQ(0, T->TotalMemAlloc);
}

TEST_F(KUMemTrackedTest, ConcurrentAllocationsKeepTheTotals)
{
  auto Work = [] {
    std::vector<char *> Mine;
    for (int i = 0; i < 2000; i++) {
      Mine.push_back((char *)KUMalloc(1 + i % 50));
      if (i % 3 == 0) {
        KUFree(&Mine.back());
        Mine.pop_back();
      }
    }
    for (char *&P : Mine)
      KUFree(&P);
  };
  std::vector<std::thread> Threads;
  for (int i = 0; i < 6; i++)
    Threads.emplace_back(Work);
  for (std::thread &Th : Threads)
    Th.join();
  EXPECT_EQ(0, T->TotalMemCount);
  EXPECT_EQ(0, T->TotalMemAlloc);
}

TEST_F(KUMemTrackedTest, ReportIntoABuffer)
{
  void *P = KUMalloc(1048576);
  char Buf[256];
  ASSERT_EQ(SUCCESS, KUMemReport(FALSE, Buf, sizeof(Buf)));
  EXPECT_STREQ("Total Memory:  1.00 MB (1048576 bytes) - 1 blocks\n", Buf);
  KUFree(&P);

  P = KUMalloc(10);
  ASSERT_EQ(SUCCESS, KUMemReport(TRUE, Buf, sizeof(Buf)));
  char Want[256];
  snprintf(Want, sizeof(Want),
           "Total Memory:  0.00 MB (10 bytes) - 1 blocks\nBlock[000001]  Size=10       Address=%p\n",
           P);
  EXPECT_STREQ(Want, Buf);
  KUFree(&P);
}

TEST_F(KUMemTrackedTest, ReportIsCutToTheBuffer)
{
  std::vector<void *> Blocks;
  for (int i = 0; i < 20; i++)
    Blocks.push_back(KUMalloc(4));
  char Buf[80];
  ASSERT_EQ(SUCCESS, KUMemReport(TRUE, Buf, sizeof(Buf)));
  EXPECT_EQ(sizeof(Buf) - 1, strlen(Buf));
  EXPECT_EQ(0, strncmp(Buf, "Total Memory:  0.00 MB (80 bytes) - 20 blocks\nBlock[000001]", 59));
  for (void *&B : Blocks)
    KUFree(&B);
}

TEST(KUMemTrackedLog, AlertsTracesAndReportsGoToTheLog)
{
  KUMemoryReset();
  KLogReset();
  char Path[] = "/tmp/kumemtest-XXXXXX";
  int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);

  void *Early = KUMalloc(32); // before tracking started
  setenv("KUVOMEMTEST", "1", 1);
  KLogInitialize(Path, -1, 0);
  klog.Threshold.store(3);
  bmset(&klog.FacilityBM, fSTRUCT);
  memtracker_t *T = MemoryControlTracker.load();
  ASSERT_NE(nullptr, T);
  EXPECT_EQ(T, klog.MemoryTracker);

  KUFree(&Early);
  EXPECT_EQ(nullptr, Early);
  EXPECT_EQ(0, T->TotalMemCount);

  void *Late = KUMalloc(24);
  void *Late0 = Late;
  KUMemReport(TRUE, nullptr, 0); // to the log
  KUFree(&Late);
  KLogShutdown();

  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  EXPECT_NE(std::string::npos, Text.str().find("cannot locate memory")) << Text.str();
  EXPECT_NE(std::string::npos, Text.str().find("malloc 24 bytes")) << Text.str();
  EXPECT_NE(std::string::npos, Text.str().find("free 24 bytes")) << Text.str();
  EXPECT_NE(std::string::npos, Text.str().find("Total Memory:  0.00 MB (24 bytes) - 1 blocks"))
    << Text.str();
  char Block[64];
  snprintf(Block, sizeof(Block), "Block[1]  Size=24  Address=%p", Late0);
  EXPECT_NE(std::string::npos, Text.str().find(Block)) << Text.str();

  KLogReset();
  KUMemoryReset();
  unsetenv("KUVOMEMTEST");
  close(Fd);
  unlink(Path);
}

// -- per-thread scratch blocks

namespace {

char *KUScratchBlock()
{
  static thread_local kuscratch_t<char[4096]> Box;
  return Box.Get();
}

std::atomic<int> KUScratchMade{0}, KUScratchGone{0};
struct KUScratchCounted {
  int Value = 7;
  KUScratchCounted() { KUScratchMade++; }
  ~KUScratchCounted() { KUScratchGone++; }
};
KUScratchCounted &KUScratchCountedBlock()
{
  static thread_local kuscratch_t<KUScratchCounted> Box;
  return Box.Get();
}

} // namespace

TEST(KUScratch, EachThreadGetsItsOwnZeroedBlockThatLastsAcrossCalls)
{
  char *Mine = KUScratchBlock();
  strcpy(Mine, "main thread");
  EXPECT_EQ(Mine, KUScratchBlock());
  char *Theirs = nullptr;
  bool Zeroed = false;
  std::thread T([&] {
    Theirs = KUScratchBlock();
    Zeroed = std::all_of(Theirs, Theirs + 4096, [](char C) { return C == '\0'; });
    strcpy(Theirs, "other thread");
  });
  T.join();
  EXPECT_NE(Mine, Theirs);
  EXPECT_TRUE(Zeroed);
  EXPECT_STREQ("main thread", KUScratchBlock());
}

TEST(KUScratch, IsMadeOnFirstUseAndFreedWhenItsThreadEnds)
{
  const int Made0 = KUScratchMade, Gone0 = KUScratchGone;
  std::thread Idle([] {});
  Idle.join();
  EXPECT_EQ(Made0, KUScratchMade.load()) << "a thread that never asks makes no block";
  int Seen = 0;
  std::thread User([&] {
    Seen = KUScratchCountedBlock().Value;
    KUScratchCountedBlock().Value = 9;
    Seen = Seen * 10 + KUScratchCountedBlock().Value;
  });
  User.join();
  EXPECT_EQ(79, Seen) << "initialised once, kept between calls";
  EXPECT_EQ(Made0 + 1, KUScratchMade.load());
  EXPECT_EQ(Gone0 + 1, KUScratchGone.load());
}

TEST(KUMemTrimAfter, TrimsOnceTheFreedRecordsReachTheThreshold)
{
  KUMemTrimAfter(-1); // start from an empty count, whatever ran before
  struct Row { const char *Name; long Records; bool Trims; };
  const Row Rows[] = {
    {"below the threshold", KUMEM_TRIM_RECORDS - 1, false},
    {"nothing added", 0, false},
    {"the last record reaches it", 1, true},
    {"the count starts again", KUMEM_TRIM_RECORDS / 2, false},
    {"a forced trim", -1, true},
    {"one large free at once", KUMEM_TRIM_RECORDS * 3, true},
    {"after it, from nothing", 1, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Trims, KUMemTrimAfter(R.Records));
  }
}

// After a trim by count, the settle step trims once when the removal has stopped for
// KUMEM_TRIM_SETTLE calls, and not again (nor at all without a large removal).
TEST(KUMemTrimSettle, TrimsOnceAfterALargeRemovalHasStopped)
{
  // Whatever ran before is settled first; a forced trim starts no removal to settle.
  for (int I = 0; I <= KUMEM_TRIM_SETTLE; I++)
    KUMemTrimSettle();
  KUMemTrimAfter(-1);
  for (int I = 0; I < KUMEM_TRIM_SETTLE + 3; I++)
    ASSERT_FALSE(KUMemTrimSettle()) << "settled, yet it trims again";
  // Free: records counted freed before the settle call; Trims: KUMemTrimAfter trimmed;
  // Settles: the settle call trimmed.
  struct Row { const char *Name; long Free; bool Trims; bool Settles; };
  const Row Rows[] = {
    {"a small removal", KUMEM_TRIM_RECORDS / 2, false, false},
    {"nothing more", 0, false, false},
    {"still nothing", 0, false, false},
    {"no large removal: nothing to settle", 0, false, false},
    {"a large removal trims by its count", KUMEM_TRIM_RECORDS - KUMEM_TRIM_RECORDS / 2, true, false},
    {"its tail goes on", 10, false, false},
    {"and on", 10, false, false},
    {"first quiet pass", 0, false, false},
    {"another large trim starts again", KUMEM_TRIM_RECORDS * 2, true, false},
    {"first quiet pass after it", 0, false, false},
    {"second quiet pass", 0, false, true},
    {"settled: nothing more", 0, false, false},
    {"settled: still nothing", 0, false, false},
    {"a tail alone after settling", 10, false, false},
    {"quiet again", 0, false, false},
    {"quiet once more", 0, false, false},
  };
  static_assert(KUMEM_TRIM_SETTLE == 2, "the table's quiet passes are for two calls");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Trims, R.Free > 0 && KUMemTrimAfter(R.Free));
    EXPECT_EQ(R.Settles, KUMemTrimSettle());
  }
}

static std::atomic<int> __TrimHookRuns{0};
static void __TrimHook() { __TrimHookRuns++; }

// What registers to give back spares runs before every trim (by count, forced or settling),
// once per trim however often it registered, and not when no trim is made.
TEST(KUMemOnTrim, RunsBeforeEveryTrimAndOnlyThen)
{
  for (int I = 0; I <= KUMEM_TRIM_SETTLE; I++)
    KUMemTrimSettle();
  KUMemTrimAfter(-1);
  KUMemOnTrim(__TrimHook);
  KUMemOnTrim(__TrimHook);
  struct Row { const char *Name; long Free; int Runs; };
  const Row Rows[] = {
    {"below the threshold", KUMEM_TRIM_RECORDS - 1, 0},
    {"the threshold reached", 1, 1},
    {"a forced trim", -1, 1},
    {"nothing freed", 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const int Before = __TrimHookRuns.load();
    KUMemTrimAfter(R.Free);
    EXPECT_EQ(R.Runs, __TrimHookRuns.load() - Before);
  }
  // The removal that trimmed by count settles with one more trim, which runs it too.
  const int Before = __TrimHookRuns.load();
  int Settles = 0;
  for (int I = 0; I < KUMEM_TRIM_SETTLE + 4; I++)
    Settles += KUMemTrimSettle() ? 1 : 0;
  EXPECT_EQ(1, Settles);
  EXPECT_EQ(1, __TrimHookRuns.load() - Before);
}

// Resident pages of [P, P + Bytes) (P page-aligned), from the kernel's own account.
static size_t __ResidentPages(const void *P, size_t Bytes)
{
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> V((Bytes + Page - 1) / Page);
  if (mincore(const_cast<void *>(P), Bytes, V.data()) != 0)
    return SIZE_MAX;
  return static_cast<size_t>(std::count_if(V.begin(), V.end(), [](unsigned char C) { return (C & 1) != 0; }));
}

TEST(KUMemGiveBack, KeepsTheHeadGivesBackWholePagesAndTheBlockStaysUsable)
{
  const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t Size = 64 * Page;
  struct Row { const char *Name; size_t Keep; bool GivesBack; };
  const Row Rows[] = {
    {"nothing kept", 0, true},
    {"a few bytes kept", 100, true},
    {"a page and a bit kept", Page + 1, true},
    {"all but part of a page kept", Size - Page / 2, false},
    {"the whole block kept", Size, false},
    {"more than the block", Size * 2, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    void *Mem = nullptr;
    ASSERT_EQ(0, posix_memalign(&Mem, Page, Size));
    char *B = static_cast<char *>(Mem);
    memset(B, 'x', Size);
    ASSERT_EQ(64u, __ResidentPages(B, Size));
    KUMemGiveBack(B, R.Keep, Size);
    const size_t Kept = std::min(R.Keep, Size);
    EXPECT_EQ(Kept, static_cast<size_t>(std::count(B, B + Kept, 'x'))) << "the head is kept";
    if (R.GivesBack) {
      EXPECT_LT(__ResidentPages(B, Size), 64u);
      EXPECT_EQ(0, B[Size - 1]) << "a page given back reads as zeroes";
    } else {
      EXPECT_EQ(Size, static_cast<size_t>(std::count(B, B + Size, 'x')));
    }
    // Written again, the block reads back what was written.
    memset(B, 'y', Size);
    EXPECT_EQ(Size, static_cast<size_t>(std::count(B, B + Size, 'y')));
    free(Mem);
  }
  KUMemGiveBack(nullptr, 0, Size); // nothing to give: no effect
}

// A buffer kept for its room is made anew only once it could hold four times what it needs
// (and is large at all): then with room for twice that, its elements kept; otherwise it is
// left as it is, its data where it was.
TEST(KUMemShrinkKept, GivesBackTheRoomOfAFarOversizedBufferOnly)
{
  const size_t Big = 2 * KUMEM_KEPT_MIN / sizeof(long); // room of twice the least size
  struct Row { const char *Name; size_t Room, Size, Need; bool Shrinks; size_t RoomAfter; };
  const Row Rows[] = {
    {"a small buffer stays", KUMEM_KEPT_MIN / sizeof(long) / 2, 0, 0, false, 0},
    {"a steady need stays", Big, Big, Big, false, 0},
    {"a need of a quarter stays", Big, 0, Big / 4, false, 0},
    {"the elements held count as needed", Big, Big / 4, 0, false, 0},
    {"a need under a quarter gets twice it", Big, 0, Big / 4 - 1, true, 2 * (Big / 4 - 1)},
    {"elements held under a quarter are kept", Big, 1000, 10, true, 2000},
    {"nothing needed gives it all back", Big, 0, 0, true, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<long> V;
    V.reserve(R.Room);
    for (size_t I = 0; I < R.Size; I++)
      V.push_back(static_cast<long>(I * 7 + 1));
    const long *Data = V.data();
    const size_t Room = V.capacity();
    EXPECT_EQ(R.Shrinks, KUMemShrinkKept(V, R.Need));
    ASSERT_EQ(R.Size, V.size());
    for (size_t I = 0; I < R.Size; I++)
      ASSERT_EQ(static_cast<long>(I * 7 + 1), V[I]) << "element " << I;
    if (R.Shrinks) {
      EXPECT_EQ(R.RoomAfter, V.capacity());
    } else {
      EXPECT_EQ(Room, V.capacity());
      EXPECT_EQ(Data, V.data());
    }
  }
}

// Resident pages wholly inside the blocks of B (each Bytes long).
static size_t __ResidentInside(const std::vector<char *> &B, size_t Bytes)
{
  const uintptr_t Page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  size_t N = 0;
  for (char *P : B) {
    const uintptr_t From = (reinterpret_cast<uintptr_t>(P) + Page - 1) & ~(Page - 1);
    const uintptr_t To = (reinterpret_cast<uintptr_t>(P) + Bytes) & ~(Page - 1);
    if (From < To)
      N += __ResidentPages(reinterpret_cast<void *>(From), To - From);
  }
  return N;
}

// Allocates Count blocks of Bytes and writes them whole.
static std::vector<char *> __Written(size_t Count, size_t Bytes)
{
  std::vector<char *> B;
  for (size_t I = 0; I < Count; I++) {
    B.push_back(static_cast<char *>(malloc(Bytes)));
    memset(B.back(), 0x5a, Bytes);
  }
  return B;
}

static void __FreeAll(std::vector<char *> &B)
{
  for (char *P : B)
    free(P);
  B.clear();
}

// After a large removal settled, the heap it left mostly free is trimmed again once its pages
// were written again (every KUMEM_TRIM_WATCH calls at most), not while they were not, and no
// more once the heap is mostly in use; without a settled removal it is never watched.
TEST(KUMemTrimWatch, TrimsTheHeapARemovalLeftWhileItsPagesFillAgain)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers replace the C library's allocator: its heap, free space and trim, which
  // this test watches, are not there.
  GTEST_SKIP() << "the allocator is the sanitizer's in this build";
#endif
  const size_t Bytes = 16000; // heap blocks (below any mapping threshold) of whole pages
  const size_t MiB = 1024 * 1024 / Bytes;
  // A heap mostly in use ends any watch an earlier test started; then, with no large
  // removal settled, blocks written and freed again are never trimmed by the watch.
  std::vector<char *> Full = __Written(64 * MiB, Bytes);
  for (int I = 0; I < KUMEM_TRIM_WATCH; I++)
    KUMemTrimWatch();
  __FreeAll(Full);
  KUMemTrimAfter(-1);
  std::vector<char *> Again = __Written(8 * MiB, Bytes);
  __FreeAll(Again);
  for (int I = 0; I < 3 * KUMEM_TRIM_WATCH; I++)
    ASSERT_FALSE(KUMemTrimWatch()) << "no removal settled, yet call " << I << " trimmed";

  // A large removal: of 48 MiB of blocks one in sixteen stays, the heap is mostly free.
  std::vector<char *> All = __Written(48 * MiB, Bytes), Kept;
  for (size_t I = 0; I < All.size(); I++) {
    if (I % 16 == 0)
      Kept.push_back(All[I]);
    else
      free(All[I]);
  }
  All.clear();
  ASSERT_TRUE(KUMemTrimAfter(KUMEM_TRIM_RECORDS));
  bool Settled = false;
  for (int I = 0; I <= KUMEM_TRIM_SETTLE && !Settled; I++)
    Settled = KUMemTrimSettle();
  ASSERT_TRUE(Settled);

  // Passing blocks are cut from the trimmed room and written: their pages are resident
  // again after they are freed, until the watch's look trims them.
  std::vector<char *> Pass = __Written(12 * MiB, Bytes);
  const std::vector<char *> Where = Pass;
  const size_t Pages = __ResidentInside(Where, Bytes);
  ASSERT_GT(Pages, Where.size() / 2);
  __FreeAll(Pass);
  ASSERT_GT(__ResidentInside(Where, Bytes), Pages / 2) << "freed pages went back without a trim";
  for (int I = 1; I < KUMEM_TRIM_WATCH; I++)
    ASSERT_FALSE(KUMemTrimWatch()) << "looked before its call " << KUMEM_TRIM_WATCH << ": " << I;
  EXPECT_TRUE(KUMemTrimWatch());
  EXPECT_LT(__ResidentInside(Where, Bytes), Pages / 4);
  // Nothing written since: the looks find no growth.
  for (int I = 0; I < 3 * KUMEM_TRIM_WATCH; I++)
    ASSERT_FALSE(KUMemTrimWatch()) << "nothing grew, yet call " << I << " trimmed";

  // Memory given back elsewhere meanwhile (a mapping of its own, written and then unmapped)
  // lowers the size the growth counts from: the heap's growth after it is trimmed though the
  // process stays below its size at the last trim.
  const size_t MapBytes = 16 * 1024 * 1024;
  void *Map = mmap(nullptr, MapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, Map);
  memset(Map, 1, MapBytes);
  int Trims = 0;
  for (int I = 0; I < KUMEM_TRIM_WATCH; I++)
    Trims += KUMemTrimWatch() ? 1 : 0;
  EXPECT_EQ(1, Trims) << "the mapping's growth";
  munmap(Map, MapBytes);
  for (int I = 0; I < KUMEM_TRIM_WATCH; I++)
    ASSERT_FALSE(KUMemTrimWatch()) << "the process shrank, yet call " << I << " trimmed";
  Pass = __Written(4 * MiB, Bytes);
  __FreeAll(Pass);
  Trims = 0;
  for (int I = 0; I < KUMEM_TRIM_WATCH; I++)
    Trims += KUMemTrimWatch() ? 1 : 0;
  EXPECT_EQ(1, Trims) << "the heap's growth after the process shrank";

  // The queue grows back: the heap is mostly in use and the watch ends at its next look, so
  // memory freed and written after it stays with the allocator.
  Full = __Written(96 * MiB, Bytes);
  for (int I = 0; I < KUMEM_TRIM_WATCH; I++)
    ASSERT_FALSE(KUMemTrimWatch());
  __FreeAll(Full);
  Again = __Written(12 * MiB, Bytes);
  __FreeAll(Again);
  for (int I = 0; I < 3 * KUMEM_TRIM_WATCH; I++)
    ASSERT_FALSE(KUMemTrimWatch()) << "the watch ended, yet call " << I << " trimmed";
  __FreeAll(Kept);
  KUMemTrimAfter(-1);
}

namespace {
// Resident and privately written bytes of the mapping that starts at Start (/proc/self/smaps);
// -1 each when there is none.
std::pair<long, long> DropTestMapping(const void *Start)
{
  std::ifstream In("/proc/self/smaps");
  std::string Line;
  bool Mine = false;
  long Rss = -1, Anon = -1;
  while (std::getline(In, Line)) {
    unsigned long From = 0, To = 0;
    if (sscanf(Line.c_str(), "%lx-%lx ", &From, &To) == 2 && Line.find(" kB") == std::string::npos) {
      if (Mine)
        break;
      Mine = From == reinterpret_cast<uintptr_t>(Start);
      continue;
    }
    long KB = 0;
    if (Mine && sscanf(Line.c_str(), "Rss: %ld kB", &KB) == 1)
      Rss = KB * 1024;
    else if (Mine && sscanf(Line.c_str(), "Anonymous: %ld kB", &KB) == 1)
      Anon = KB * 1024;
  }
  return {Rss, Anon};
}
} // namespace

// A read-only private mapping of a file leaves the resident size and reads back the file's
// bytes at its next touch; one holding a page written privately (as a relocated page is) and
// a writable one keep every page and their written bytes.
TEST(KUMemDropFilePages, UnmapsReadOnlyFilePagesAndKeepsWrittenOnes)
{
  const long Page = sysconf(_SC_PAGESIZE);
  ASSERT_GT(Page, 0);
  const size_t Len = 32 * static_cast<size_t>(Page);
  char Path[] = "/tmp/kumemdropXXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  std::string Bytes(Len, '\0');
  for (size_t I = 0; I < Len; I++)
    Bytes[I] = static_cast<char>('a' + (I / 97) % 26);
  ASSERT_EQ(static_cast<ssize_t>(Len), write(Fd, Bytes.data(), Len));
  void *RO = mmap(nullptr, Len, PROT_READ, MAP_PRIVATE, Fd, 0);
  void *Written = mmap(nullptr, Len, PROT_READ | PROT_WRITE, MAP_PRIVATE, Fd, 0);
  void *Writable = mmap(nullptr, Len, PROT_READ | PROT_WRITE, MAP_PRIVATE, Fd, 0);
  close(Fd);
  ASSERT_NE(MAP_FAILED, RO);
  ASSERT_NE(MAP_FAILED, Written);
  ASSERT_NE(MAP_FAILED, Writable);
  const auto *R = static_cast<const volatile char *>(RO);
  auto *W = static_cast<volatile char *>(Written);
  auto *WA = static_cast<volatile char *>(Writable);
  long Sum = 0;
  for (size_t I = 0; I < Len; I += static_cast<size_t>(Page))
    Sum += R[I] + W[I] + WA[I];
  EXPECT_GT(Sum, 0);
  W[5] = '#';
  WA[7] = '%';
  ASSERT_EQ(0, mprotect(Written, Len, PROT_READ)); // read-only now, one page its own
  const auto [Rss0, Anon0] = DropTestMapping(RO);
  ASSERT_EQ(static_cast<long>(Len), Rss0);
  EXPECT_EQ(0, Anon0);
  ASSERT_GT(DropTestMapping(Written).second, 0);

  EXPECT_GE(KUMemDropFilePages(), Rss0);
  EXPECT_EQ(0, DropTestMapping(RO).first);
  EXPECT_EQ(static_cast<long>(Len), DropTestMapping(Written).first);
  EXPECT_EQ(static_cast<long>(Len), DropTestMapping(Writable).first);
  EXPECT_EQ(0, memcmp(RO, Bytes.data(), Len));
  EXPECT_GT(DropTestMapping(RO).first, 0);
  EXPECT_EQ('#', W[5]);
  EXPECT_EQ('%', WA[7]);
  EXPECT_EQ(Bytes[6], W[6]);
  munmap(RO, Len);
  munmap(Written, Len);
  munmap(Writable, Len);
  unlink(Path);
}

// Once a large removal has settled, the read-only file pages it no longer uses leave the
// resident size as well; a trim by count in the middle of the removal leaves them alone (the
// rest of the removal's handling would fault them back at once).
TEST(KUMemTrimSettle, DropsUnusedFilePagesOnceTheRemovalSettles)
{
  for (int I = 0; I <= KUMEM_TRIM_SETTLE; I++)
    KUMemTrimSettle();
  const long Page = sysconf(_SC_PAGESIZE);
  ASSERT_GT(Page, 0);
  const size_t Len = 16 * static_cast<size_t>(Page);
  char Path[] = "/tmp/kumemsettleXXXXXX";
  const int Fd = mkstemp(Path);
  ASSERT_GE(Fd, 0);
  const std::string Bytes(Len, 'k');
  ASSERT_EQ(static_cast<ssize_t>(Len), write(Fd, Bytes.data(), Len));
  void *RO = mmap(nullptr, Len, PROT_READ, MAP_PRIVATE, Fd, 0);
  close(Fd);
  ASSERT_NE(MAP_FAILED, RO);
  const auto *R = static_cast<const volatile char *>(RO);
  long Sum = 0;
  for (size_t I = 0; I < Len; I += static_cast<size_t>(Page))
    Sum += R[I];
  EXPECT_EQ(static_cast<long>('k') * 16, Sum);
  ASSERT_EQ(static_cast<long>(Len), DropTestMapping(RO).first);

  ASSERT_TRUE(KUMemTrimAfter(KUMEM_TRIM_RECORDS));
  EXPECT_EQ(static_cast<long>(Len), DropTestMapping(RO).first) << "dropped in mid-removal";
  bool Settled = false;
  for (int I = 0; I < KUMEM_TRIM_SETTLE + 1 && !Settled; I++)
    Settled = KUMemTrimSettle();
  ASSERT_TRUE(Settled);
  EXPECT_EQ(0, DropTestMapping(RO).first);
  EXPECT_EQ(0, memcmp(RO, Bytes.data(), Len));
  munmap(RO, Len);
  unlink(Path);
}
