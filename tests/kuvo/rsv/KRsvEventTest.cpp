#include "KRsvEvent.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KNL.h"
#include "KNodeREStamp.h"
#include "KNodeRsv.h"
#include "KRsvAdjust.h"
#include "KRsv.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

class KRsvEventTest : public KRsvTest {};

TEST_F(KRsvEventTest, InsertingAgainReplacesThePair)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 2));
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW + 10, KTEST_NOW + 50, R, &R->DRes, 3));
  EXPECT_EQ("S:10:3 E:50:3", Events(N));
  EXPECT_EQ(1u, N->RMap.count("r1"));
  EXPECT_EQ(0, N->RMap["r1"]);
  EXPECT_EQ(2, R->CacheRefCount) << "the removed pair gave its references back";
}

TEST_F(KRsvEventTest, IterationZeroKeepsEveryPair)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  KSched.Iteration = 0;
  KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 1);
  KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 1);
  EXPECT_EQ("S:0:1 S:0:1 E:100:1 E:100:1", Events(N));
  KSched.Iteration = -1;
  KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 1);
  EXPECT_EQ("S:0:1 E:100:1", Events(N)) << "before the first iteration old events go";
}

TEST_F(KRsvEventTest, EqualTimesKeepInsertionOrder)
{
  knode_t *N = Node("n1", 8);
  krsv_t *A = Rsv("b-first");
  krsv_t *B = Rsv("a-second");
  KREInsert(N, KTEST_NOW, KTEST_NOW + 100, A, nullptr, 1);
  KREInsert(N, KTEST_NOW, KTEST_NOW + 200, B, nullptr, 2);
  auto It = N->RE.begin();
  EXPECT_STREQ("b-first", It->second->RsvName);
  EXPECT_STREQ("a-second", std::next(It)->second->RsvName);
}

TEST_F(KRsvEventTest, ReleaseFromNodes)
{
  knode_t *Empty = Node("empty", 8);
  knode_t *Other = Node("other", 8);
  krsv_t *R = Rsv("r1");
  krsv_t *O = Rsv("o1");
  Empty->RMap["r1"] = 0;
  EXPECT_EQ(FAILURE, KRERelease(Empty, R));
  EXPECT_EQ(1u, Empty->RMap.count("r1")) << "a node without events keeps its name set";
  KREInsert(Other, KTEST_NOW, KTEST_NOW + 10, O, nullptr, 1);
  Other->RMap["r1"] = 0;
  EXPECT_EQ(FAILURE, KRERelease(Other, R));
  EXPECT_EQ(0u, Other->RMap.count("r1"));
  EXPECT_EQ("S:0:1 E:10:1", Events(Other));
  KREInsert(Other, KTEST_NOW, KTEST_NOW + 20, R, nullptr, 1);
  EXPECT_EQ(SUCCESS, KRERelease(Other, R));
  EXPECT_EQ("S:0:1 E:10:1", Events(Other));
}

// A release takes exactly the events whose reservation is the one released, on a node with
// more reservations than a walk remembers names of: events found by name (uncached) or by
// their cached pointer, whichever reservation the name of a cached event gives.
TEST_F(KRsvEventTest, ReleaseAmongManyReservationsTakesOnlyTheReleasedOnesEvents)
{
  struct Row {
    const char *Why;
    int Target;        // the reservation released (index)
    bool Uncached;     // every event uncached first
    int CachedAsTarget; // -1, or the reservation one of whose events is cached as the target
  };
  const Row Rows[] = {
      {"first, cached", 0, false, -1},       {"first, uncached", 0, true, -1},
      {"past the names kept, uncached", 18, true, -1},
      {"last, uncached", 23, true, -1},      {"last, cached", 23, false, -1},
      {"an event of another cached as it", 5, true, 2},
      {"past the names kept, one cached as it", 20, true, 19},
  };
  constexpr int Count = 24;
  int Case = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Why);
    const std::string Tag = "c" + std::to_string(++Case);
    knode_t *N = Node(("n-" + Tag).c_str(), 8);
    std::vector<krsv_t *> R;
    for (int I = 0; I < Count; I++) {
      const std::string Name = Tag + "-r" + std::to_string(I);
      R.push_back(Rsv(Name.c_str()));
      KREInsert(N, KTEST_NOW + I, KTEST_NOW + 1000 - I, R.back(), nullptr, 1 + I % 3);
    }
    if (Rw.Uncached)
      for (auto &E : N->RE)
        KREClearRsvCache(E.second);
    kre_t *Odd = nullptr;
    if (Rw.CachedAsTarget >= 0) {
      for (auto &E : N->RE)
        if (strcmp(E.second->RsvName, R[Rw.CachedAsTarget]->Name) == 0 && Odd == nullptr)
          Odd = E.second;
      ASSERT_NE(nullptr, Odd);
      KREClearRsvCache(Odd);
      Odd->CachedRsv = R[Rw.Target];
      Odd->HasCachedRsv = TRUE;
      R[Rw.Target]->CacheRefCount++;
    }
    // What must be left: every event but those named for the target, and the odd one.
    std::string Want;
    for (auto &E : N->RE) {
      if (E.second == Odd || strcmp(E.second->RsvName, R[Rw.Target]->Name) == 0)
        continue;
      Want += std::string(Want.empty() ? "" : " ") + E.second->RsvName + "@" + std::to_string(E.first);
    }
    EXPECT_EQ(SUCCESS, KRERelease(N, R[Rw.Target]));
    std::string Got;
    for (auto &E : N->RE)
      Got += std::string(Got.empty() ? "" : " ") + E.second->RsvName + "@" + std::to_string(E.first);
    EXPECT_EQ(Want, Got);
    EXPECT_EQ(0u, N->RMap.count(R[Rw.Target]->Name));
    EXPECT_EQ(static_cast<size_t>(2 * Count - 2 - (Odd != nullptr ? 1 : 0)), N->RE.size());
  }
}

TEST_F(KRsvEventTest, OrphanEventsResolveToNullAndArePurged)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("kept");
  KREInsert(N, KTEST_NOW, KTEST_NOW + 10, R, nullptr, 1);
  kre_t Orphan;
  Orphan.Type = kreStart;
  Orphan.Time = KTEST_NOW + 5;
  KUStrCpy(Orphan.RsvName, "gone", sizeof(Orphan.RsvName));
  KREAddSingleEvent(N, &Orphan);
  auto It = N->RE.find(KTEST_NOW + 5);
  ASSERT_NE(N->RE.end(), It);
  EXPECT_EQ(nullptr, KREGetRsv(It->second));
  CaptureLog();
  KRECleanup(&N->RE);
  EXPECT_NE(std::string::npos, LogText().find("cleaning up orphaned rsv gone"));
  EXPECT_EQ("S:0:1 E:10:1", Events(N));
}

TEST_F(KRsvEventTest, FullLengthNamesResolve)
{
  // A 64-character name is kept whole in the event, so the event finds its reservation.
  const std::string Long(64, 'x');
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv(Long.c_str());
  ASSERT_EQ(64u, strlen(R->Name));
  KREInsert(N, KTEST_NOW, KTEST_NOW + 10, R, nullptr, 1);
  for (auto &E : N->RE) {
    EXPECT_EQ(Long, E.second->RsvName);
    KREClearRsvCache(E.second);
    EXPECT_EQ(R, KREGetRsv(E.second)) << "resolved by name";
  }
  KRECleanup(&N->RE);
  EXPECT_EQ(2u, N->RE.size()) << "not purged as an orphan";
  EXPECT_EQ(SUCCESS, KRERelease(N, R));
}

// Caching an event again counts it once for the record its name finds now, whatever it
// cached before: the count of a record left behind goes down, and a name that finds nothing
// leaves the event uncached.
TEST_F(KRsvEventTest, CachingAgainKeepsTheCountsTrue)
{
  struct Row {
    const char *Name;
    std::function<void(krsv_t *A, krsv_t *B)> Between; // between the two caching calls
    bool WantCached;
    bool WantB; // the event caches B (else A)
    int WantA, WantBCount;
  };
  const Row Rows[] = {
      {"same record twice", [](krsv_t *, krsv_t *) {}, true, false, 1, 0},
      {"cleared in between", [](krsv_t *, krsv_t *) {}, true, false, 1, 0},
      {"name now files another record",
       [](krsv_t *, krsv_t *B) {
         KRsvTableErase(KRsvHT.find("a"));
         ASSERT_EQ(TRUE, KRsvTableInsert("a", B));
       },
       true, true, 0, 1},
      {"name finds nothing", [](krsv_t *, krsv_t *) { KRsvTableErase(KRsvHT.find("a")); }, false,
       false, 0, 0},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    krsv_t *A = Rsv("a");
    krsv_t *B = Rsv("b");
    kre_t E{};
    KUStrCpy(E.RsvName, "a", sizeof(E.RsvName));
    ASSERT_EQ(SUCCESS, KRECacheRsv(&E));
    ASSERT_EQ(A, E.CachedRsv);
    if (strcmp(W.Name, "cleared in between") == 0)
      KREClearRsvCache(&E);
    W.Between(A, B);
    ASSERT_EQ(SUCCESS, KRECacheRsv(&E));
    EXPECT_EQ(W.WantCached ? TRUE : FALSE, E.HasCachedRsv);
    EXPECT_EQ(W.WantCached ? (W.WantB ? B : A) : nullptr, E.CachedRsv);
    EXPECT_EQ(W.WantA, A->CacheRefCount);
    EXPECT_EQ(W.WantBCount, B->CacheRefCount);
    KREClearRsvCache(&E);
    EXPECT_EQ(0, A->CacheRefCount);
    EXPECT_EQ(0, B->CacheRefCount);
    // Filed again under their own names so the fixture frees both.
    for (krsv_t *R : {A, B}) {
      auto It = KRsvHT.find(R->Name);
      if (It != KRsvHT.end() && It->second != R)
        KRsvTableErase(It);
      KRsvTableInsert(R->Name, R);
    }
    KRsvDestroy(&A, TRUE);
    KRsvDestroy(&B, TRUE);
  }
}

TEST_F(KRsvEventTest, CachingLikeAnotherEventTakesItsReservationOrNone)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  krsv_t *Other = Rsv("r2");
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 1));
  kre_t *S = N->RE.begin()->second, *E = std::next(N->RE.begin())->second;
  ASSERT_EQ(2, R->CacheRefCount);

  // E held a pointer to another reservation: it is given back and E takes S's.
  KREClearRsvCache(E);
  E->CachedRsv = Other;
  E->HasCachedRsv = TRUE;
  Other->CacheRefCount++;
  EXPECT_EQ(SUCCESS, KRECacheRsvLike(E, S));
  EXPECT_EQ(R, E->CachedRsv);
  EXPECT_EQ(TRUE, E->HasCachedRsv);
  EXPECT_EQ(2, R->CacheRefCount);
  EXPECT_EQ(0, Other->CacheRefCount);

  // Refused, E as it was: no event, itself, an event of another name.
  kre_t Foreign{};
  KUStrCpy(Foreign.RsvName, "r2", sizeof(Foreign.RsvName));
  ASSERT_EQ(SUCCESS, KRECacheRsv(&Foreign));
  for (const kre_t *Like : {static_cast<const kre_t *>(nullptr), static_cast<const kre_t *>(E),
                            static_cast<const kre_t *>(&Foreign)}) {
    EXPECT_EQ(FAILURE, KRECacheRsvLike(E, Like));
    EXPECT_EQ(R, E->CachedRsv);
    EXPECT_EQ(2, R->CacheRefCount);
  }
  EXPECT_EQ(FAILURE, KRECacheRsvLike(nullptr, S));
  EXPECT_EQ(1, Other->CacheRefCount);
  KREClearRsvCache(&Foreign);

  // A name that finds nothing: the copy holds nothing, and E's old pointer is given back.
  kre_t A{}, B{};
  KUStrCpy(A.RsvName, "nowhere", sizeof(A.RsvName));
  KUStrCpy(B.RsvName, "nowhere", sizeof(B.RsvName));
  ASSERT_EQ(SUCCESS, KRECacheRsv(&A));
  ASSERT_EQ(FALSE, A.HasCachedRsv);
  B.CachedRsv = R;
  B.HasCachedRsv = TRUE;
  R->CacheRefCount++;
  EXPECT_EQ(SUCCESS, KRECacheRsvLike(&B, &A));
  EXPECT_EQ(FALSE, B.HasCachedRsv);
  EXPECT_EQ(nullptr, B.CachedRsv);
  EXPECT_EQ(2, R->CacheRefCount);
}

TEST_F(KRsvEventTest, DestroyClearsCachesSoNoEventPointsAtFreedMemory)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  krsv_t *Keep = Rsv("keep");
  KREInsert(N, KTEST_NOW, KTEST_NOW + 10, R, nullptr, 1);
  KREInsert(N, KTEST_NOW, KTEST_NOW + 30, Keep, nullptr, 1);
  bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
  KRsvEventAddGlobal(R);
  ASSERT_EQ(2u, KRE.size());
  KRsvDestroy(&R, TRUE);
  EXPECT_EQ(nullptr, R);
  for (auto &E : N->RE)
    EXPECT_EQ(FALSE, E.second->HasCachedRsv);
  for (auto &E : KRE) {
    EXPECT_EQ(FALSE, E.second->HasCachedRsv);
    EXPECT_EQ(nullptr, KREGetRsv(E.second));
  }
  EXPECT_EQ(Keep, KREGetRsv(std::prev(N->RE.end())->second));
}

TEST_F(KRsvEventTest, GlobalListFollowsTheFlag)
{
  krsv_t *R = Rsv("j1", krtJob, KTEST_NOW + 10, KTEST_NOW + 20);
  KRsvEventAddGlobal(R);
  EXPECT_TRUE(KRE.empty());
  bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
  KRsvEventAddGlobal(R);
  ASSERT_EQ(2u, KRE.size());
  EXPECT_EQ(KTEST_NOW + 10, KRE.begin()->first);
  EXPECT_EQ(0, KRE.begin()->second->TC);
  int TC = -1;
  EXPECT_EQ(SUCCESS, KREFindRsv(&KRE, R, &TC));
  EXPECT_EQ(0, TC);
  KRsvEventRemoveGlobal(R);
  EXPECT_TRUE(KRE.empty());
}

TEST_F(KRsvEventTest, ListToArrayEndsWithATerminator)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  krsv_t *Q = Rsv("q1");
  R->DRes.Mem = 64;
  KREInsert(N, KTEST_NOW, KTEST_NOW + 10, R, &R->DRes, 2);
  kre_t One;
  One.Type = kreStart;
  One.Time = KTEST_NOW + 20;
  KUStrCpy(One.RsvName, "q1", sizeof(One.RsvName));
  KREAddSingleEvent(N, &One);
  (void)Q;
  kre_t *A = nullptr;
  int Size = -1;
  ASSERT_EQ(SUCCESS, KREListToArray(&N->RE, &A, &Size));
  ASSERT_NE(nullptr, A);
  EXPECT_EQ(KRE_ARRAY_MIN, Size);
  EXPECT_EQ(KTEST_NOW, A[0].Time);
  EXPECT_EQ(64, A[0].BRes.Mem) << "resources copied";
  EXPECT_EQ(FALSE, A[0].HasCachedRsv) << "never the cache";
  EXPECT_STREQ("q1", A[2].RsvName);
  EXPECT_EQ(0, A[3].Type);
  EXPECT_EQ(0, A[3].Time);
  EXPECT_STREQ("", A[3].RsvName);
  KREFree(&A);
  EXPECT_EQ(nullptr, A);

  RsvEventList Empty;
  EXPECT_EQ(SUCCESS, KREListToArray(&Empty, &A, &Size));
  EXPECT_EQ(nullptr, A);
  EXPECT_EQ(0, Size);
}

TEST_F(KRsvEventTest, ListToArrayGrowsForLongLists)
{
  knode_t *N = Node("n1", 8);
  const int Count = KRE_ARRAY_MIN + 10;
  for (int I = 0; I < Count; I++) {
    kre_t E;
    E.Type = kreStart;
    E.Time = KTEST_NOW + I;
    KREAddSingleEvent(N, &E);
  }
  kre_t *A = nullptr;
  int Size = 0;
  ASSERT_EQ(SUCCESS, KREListToArray(&N->RE, &A, &Size));
  EXPECT_EQ(Count + 1, Size);
  EXPECT_EQ(KTEST_NOW + Count - 1, A[Count - 1].Time);
  EXPECT_EQ(0, A[Count].Type);
  KREFree(&A);
}

TEST_F(KRsvEventTest, AllocAndCopy)
{
  kre_t *A = nullptr;
  EXPECT_EQ(FAILURE, KREAlloc(&A, 0));
  EXPECT_EQ(FAILURE, KREAlloc(nullptr, 4));
  ASSERT_EQ(SUCCESS, KREAlloc(&A, 3));
  A[0].Time = 5;
  A[0].Type = kreEnd;
  A[0].TC = 4;
  A[0].BRes.Procs = 2;
  KUStrCpy(A[0].RsvName, "r", sizeof(A[0].RsvName));
  kre_t *B = nullptr;
  ASSERT_EQ(SUCCESS, KREAlloc(&B, 3));
  KRECopy(B, A, 1, FALSE);
  EXPECT_EQ(5, B[0].Time);
  EXPECT_EQ(kreEnd, B[0].Type);
  EXPECT_EQ(4, B[0].TC);
  EXPECT_STREQ("r", B[0].RsvName);
  EXPECT_EQ(0, B[0].BRes.Procs) << "resources only when asked";
  KRECopyEvent(&B[1], &A[0], TRUE);
  EXPECT_EQ(2, B[1].BRes.Procs);
  KREFree(&A);
  KREFree(&B);
}

TEST_F(KRsvEventTest, PartialUserReservation)
{
  struct Row {
    const char *Name;
    KRsvTypeEnum Type;
    int PerTask, TC;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"whole nodes", krtUser, -1, 1, FALSE},
      {"2 x 2 fills 4", krtUser, 2, 2, FALSE},
      {"2 x 1 of 4", krtUser, 2, 1, TRUE},
      {"per task equals the node", krtUser, 4, 1, FALSE},
      {"not a user reservation", krtJob, 2, 1, FALSE},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    knode_t *N = Node(W.Name, 4);
    krsv_t *R = Rsv(W.Name, W.Type, KTEST_NOW, KTEST_NOW + 10, W.PerTask);
    KREInsert(N, KTEST_NOW, KTEST_NOW + 10, R, &R->DRes, W.TC);
    EXPECT_EQ(W.Want, KNodeHasPartialUserRsv(N));
  }
  EXPECT_EQ(FALSE, KNodeHasPartialUserRsv(nullptr));
}

// Destroying a reservation drops every cached pointer to it, wherever its events are (on the
// nodes it lists, on a node it no longer lists, in the global list), while events of other
// reservations keep resolving to their own record with true reference counts.
TEST_F(KRsvEventTest, DestroyDropsEveryPointerToTheReservation)
{
  struct Case {
    const char *Name;
    std::vector<int> EventNodes; // nodes holding an event pair of the destroyed reservation
    std::vector<int> Listed;     // nodes in its node list
    bool Global;
  };
  const Case Cases[] = {
    {"events on its listed nodes", {0, 1}, {0, 1}, false},
    {"event on a node it no longer lists", {0, 2}, {0}, false},
    {"global events too", {1}, {1}, true},
    {"no node list at all", {2}, {}, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TearDown();
    SetUp();
    knode_t *Nodes[3] = {Node("n1", 8), Node("n2", 8), Node("n3", 8)};
    krsv_t *R = Rsv("gone");
    krsv_t *Keep = Rsv("keep");
    for (knode_t *N : Nodes)
      KREInsert(N, KTEST_NOW, KTEST_NOW + 30, Keep, nullptr, 1);
    for (int I : C.EventNodes)
      KREInsert(Nodes[I], KTEST_NOW, KTEST_NOW + 10, R, nullptr, 1);
    int At = 0;
    for (int I : C.Listed) {
      KNLSetNodeAtIndex(&R->NL, At, Nodes[I]);
      KNLSetTCAtIndex(&R->NL, At++, 1);
    }
    if (At > 0)
      KNLTerminateAtIndex(&R->NL, At);
    if (C.Global) {
      bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
      KRsvEventAddGlobal(R);
      KRsvEventAddGlobal(Keep);
    }
    ASSERT_GT(R->CacheRefCount, 0);
    const krsv_t *Gone = R;
    KRsvDestroy(&R, TRUE);
    ASSERT_EQ(nullptr, R);
    int KeepCached = 0;
    auto Check = [&](const RsvEventList &L) {
      for (auto &E : L) {
        if (E.second->HasCachedRsv == TRUE) {
          EXPECT_NE(Gone, E.second->CachedRsv) << "an event still points at the freed record";
          KeepCached += (E.second->CachedRsv == Keep) ? 1 : 0;
        }
        if (strcmp(E.second->RsvName, "keep") == 0) {
          EXPECT_EQ(Keep, KREGetRsv(E.second));
        }
      }
    };
    for (knode_t *N : Nodes)
      Check(N->RE);
    Check(KRE);
    EXPECT_EQ(KeepCached, Keep->CacheRefCount);
  }
}

// A reservation whose events are all on the nodes it lists leaves the caches of nodes it never
// touched alone: releasing it costs its own nodes, not the whole node table.
TEST_F(KRsvEventTest, DestroyLeavesUntouchedNodesCached)
{
  knode_t *Mine = Node("mine", 8);
  knode_t *Other = Node("other", 8);
  krsv_t *R = Rsv("gone");
  krsv_t *Keep = Rsv("keep");
  KREInsert(Mine, KTEST_NOW, KTEST_NOW + 10, R, nullptr, 1);
  KREInsert(Other, KTEST_NOW, KTEST_NOW + 30, Keep, nullptr, 1);
  KNLSetNodeAtIndex(&R->NL, 0, Mine);
  KNLSetTCAtIndex(&R->NL, 0, 1);
  KNLTerminateAtIndex(&R->NL, 1);
  KRsvDestroy(&R, TRUE);
  for (auto &E : Mine->RE)
    EXPECT_EQ(FALSE, E.second->HasCachedRsv);
  for (auto &E : Other->RE) {
    EXPECT_EQ(TRUE, E.second->HasCachedRsv);
    EXPECT_EQ(Keep, E.second->CachedRsv);
  }
  EXPECT_EQ(2, Keep->CacheRefCount);
}

// Every change of a node's reservation events moves that node's stamp and no other's; calls
// that change nothing leave it.
TEST_F(KRsvEventTest, ChangesMoveTheNodesReservationStamp)
{
  knode_t *N = Node("n1", 8);
  knode_t *Other = Node("n2", 8);
  krsv_t *R = Rsv("r1");
  krsv_t *Absent = Rsv("r2");
  ASSERT_NE(N->Index, Other->Index);
  struct Step {
    const char *Name;
    std::function<void()> Do;
    bool Moves;
  };
  const Step Steps[] = {
      {"insert", [&] { KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 2); }, true},
      {"insert again", [&] { KREInsert(N, KTEST_NOW + 5, KTEST_NOW + 50, R, &R->DRes, 1); },
       true},
      {"release of a reservation not on the node", [&] { KRERelease(N, Absent); }, false},
      {"single event", [&] { KREAddSingleEvent(N, N->RE.begin()->second); }, true},
      {"release", [&] { KRERelease(N, R); }, true},
      {"release from an empty list", [&] { KRERelease(N, R); }, false},
      {"cleanup of nothing", [&] { KRECleanup(&N->RE); }, false},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    const unsigned long Before = KNodeREStampOf(N), OtherBefore = KNodeREStampOf(Other);
    size_t Pos = KNodeREChangeEnd();
    S.Do();
    EXPECT_EQ(S.Moves, KNodeREStampOf(N) != Before);
    EXPECT_EQ(OtherBefore, KNodeREStampOf(Other));
    // Every stamp move is in the change list, under the node's slot, and nothing else is.
    std::vector<int> Changed;
    ASSERT_TRUE(KNodeREChangesSince(&Pos, &Changed));
    EXPECT_EQ(KNodeREChangeEnd(), Pos);
    for (int Slot : Changed)
      EXPECT_EQ(N->Index, Slot);
    EXPECT_EQ(S.Moves, !Changed.empty());
    // Read by slot, without the node, the stamps are the same.
    EXPECT_EQ(KNodeREStampOf(N), KNodeREStampAt(N->Index));
    EXPECT_EQ(KNodeREStampOf(Other), KNodeREStampAt(Other->Index));
  }
  KREInsert(N, KTEST_NOW, KTEST_NOW + 100, R, &R->DRes, 2);
  const unsigned long Before = KNodeREStampOf(N), OtherBefore = KNodeREStampOf(Other);
  KRsvAdjustTime(60);
  EXPECT_NE(Before, KNodeREStampOf(N)) << "events filed again under new times";
  EXPECT_EQ(OtherBefore, KNodeREStampOf(Other)) << "a node without events is left alone";
}

// The change list keeps a bounded tail: a reader far behind, or behind a reset, is told to
// look at every node instead of being handed a partial list.
TEST_F(KRsvEventTest, ChangeListReadersFarBehindAreToldSo)
{
  knode_t *N = Node("n1", 8);
  size_t Old = KNodeREChangeEnd();
  size_t Recent = 0;
  for (int I = 0; I < 200000; I++) {
    if (I == 199990)
      Recent = KNodeREChangeEnd();
    KNodeRENoteChange(N);
  }
  std::vector<int> Changed;
  EXPECT_FALSE(KNodeREChangesSince(&Old, &Changed));
  EXPECT_TRUE(Changed.empty());
  EXPECT_EQ(KNodeREChangeEnd(), Old) << "the reader now stands at the end";
  ASSERT_TRUE(KNodeREChangesSince(&Recent, &Changed));
  EXPECT_EQ(std::vector<int>(10, N->Index), Changed);
  size_t BeforeReset = KNodeREChangeEnd();
  KNodeREStampReset();
  KNodeRENoteChange(N);
  Changed.clear();
  EXPECT_FALSE(KNodeREChangesSince(&BeforeReset, &Changed));
  EXPECT_TRUE(Changed.empty());
}

// The release looks first at the two places of each listed node where the reservation's
// events are filed (its start and end times) and walks a node's whole list only while a
// pointer is left. Against the plain walk (each listed node's whole list, then the global
// list, then every cache as the fallback) it leaves every other event cached exactly as that
// walk does, with true counts, and no event pointing at the freed record: events of other
// reservations at the same times, events filed before the reservation's times moved, one on
// a node it does not list, global ones.
TEST_F(KRsvEventTest, DestroyClearsTheSameCachesAsTheWholeWalk)
{
  struct Row {
    const char *Name;
    long Start, End;         // the released reservation's events, from now
    long MovedEnd;           // its end once the events are filed (0: unchanged)
    std::vector<int> Listed; // nodes in its node list
    std::vector<int> Holds;  // nodes holding its events
    bool Global;
  };
  const Row Rows[] = {
      {"others at the same times", 0, 10, 0, {0, 1}, {0, 1}, false},
      {"others at other times", 5, 20, 0, {0, 1, 2}, {0, 1, 2}, false},
      {"end moved after its events were filed", 0, 10, 15, {0, 1}, {0, 1}, false},
      {"start and end at one time", 10, 10, 0, {1}, {1}, false},
      {"an event on a node it does not list", 0, 10, 0, {0}, {0, 2}, false},
      {"global events too", 0, 10, 0, {0, 2}, {0, 2}, true},
  };
  // Each event of every other reservation: where, whose, which, when, and what it caches.
  using State = std::vector<std::string>;
  auto Snapshot = [](const std::vector<knode_t *> &Nodes, const krsv_t *Gone, State &S) {
    S.clear();
    auto Add = [&](const std::string &Where, const RsvEventList &L) {
      for (const auto &E : L) {
        EXPECT_FALSE(E.second->HasCachedRsv == TRUE && E.second->CachedRsv == Gone)
            << "an event points at the freed record";
        if (strcmp(E.second->RsvName, "gone") == 0)
          continue;
        S.push_back(Where + " " + E.second->RsvName + " " + std::to_string(E.second->Type) +
                    " " + std::to_string(E.first - KTEST_NOW) + " " +
                    ((E.second->HasCachedRsv == TRUE && E.second->CachedRsv != nullptr)
                         ? E.second->CachedRsv->Name
                         : "-"));
      }
    };
    for (const knode_t *N : Nodes)
      Add(N->Name, N->RE);
    Add("global", KRE);
  };
  // The plain walk, as a release made it with no look at the event times; a release that
  // finds no cached pointer left walks nothing.
  auto PlainWalk = [](krsv_t *R) {
    auto Of = [R](RsvEventList &L) {
      for (auto &E : L)
        if (E.second->HasCachedRsv == TRUE && E.second->CachedRsv == R)
          KREClearRsvCache(E.second);
    };
    for (const knl_t *NL : {&R->NL, &R->ReqNL}) {
      knode_t *N = nullptr;
      for (int I = 0; R->CacheRefCount > 0 && KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++)
        if (N != nullptr)
          Of(N->RE);
    }
    if (R->CacheRefCount > 0)
      Of(KRE);
    if (R->CacheRefCount > 0) {
      KNodeClearAllRsvCache();
      for (auto &E : KRE)
        KREClearRsvCache(E.second);
    }
  };
  // A record released for good, and one only emptied (its events stay on the nodes).
  for (size_t Pass = 0; Pass < 2 * std::size(Rows); Pass++) {
    const kbool_t Real = (Pass < std::size(Rows)) ? TRUE : FALSE;
    const Row &C = Rows[Pass % std::size(Rows)];
    SCOPED_TRACE(std::string(C.Name) + (Real == TRUE ? "" : ", emptied only"));
    State Want, Got;
    std::vector<int> WantCounts, GotCounts;
    for (const bool Plain : {true, false}) {
      TearDown();
      SetUp();
      std::vector<knode_t *> Nodes = {Node("n1", 8), Node("n2", 8), Node("n3", 8)};
      krsv_t *R = Rsv("gone", krtUser, KTEST_NOW + C.Start, KTEST_NOW + C.End);
      // Others: one at the released one's times, one at its start only, one elsewhere.
      std::vector<krsv_t *> Others = {
          Rsv("same", krtUser, KTEST_NOW + C.Start, KTEST_NOW + C.End),
          Rsv("start", krtUser, KTEST_NOW + C.Start, KTEST_NOW + 40),
          Rsv("apart", krtUser, KTEST_NOW + 50, KTEST_NOW + 60)};
      for (knode_t *N : Nodes)
        for (krsv_t *O : Others)
          KREInsert(N, (long)O->StartTime, (long)O->EndTime, O, nullptr, 1);
      for (int I : C.Holds)
        KREInsert(Nodes[I], (long)R->StartTime, (long)R->EndTime, R, nullptr, 1);
      if (C.MovedEnd != 0)
        R->EndTime = (unsigned long)(KTEST_NOW + C.MovedEnd);
      int At = 0;
      for (int I : C.Listed) {
        KNLSetNodeAtIndex(&R->NL, At, Nodes[I]);
        KNLSetTCAtIndex(&R->NL, At++, 1);
      }
      KNLTerminateAtIndex(&R->NL, At);
      if (C.Global) {
        bmset(&KSched.Flags, kschedfEnforceFuturePolicy);
        KRsvEventAddGlobal(R);
        for (krsv_t *O : Others)
          KRsvEventAddGlobal(O);
      }
      ASSERT_GT(R->CacheRefCount, 0);
      krsv_t *Gone = R;
      // The plain pass leaves the release nothing to clear, so it clears nothing itself.
      if (Plain) {
        PlainWalk(R);
        ASSERT_EQ(0, R->CacheRefCount);
      }
      KRsvDestroy(&R, Real);
      ASSERT_EQ(nullptr, R);
      Snapshot(Nodes, Gone, Plain ? Want : Got);
      // An emptied record stays filed and is the caller's: unfiled and freed here.
      if (Real == FALSE) {
        KRsvTableErase(KRsvHT.find("gone"));
        delete Gone;
      }
      std::vector<int> &Counts = Plain ? WantCounts : GotCounts;
      for (const krsv_t *O : Others)
        Counts.push_back(O->CacheRefCount);
    }
    EXPECT_EQ(Want, Got);
    EXPECT_EQ(WantCounts, GotCounts);
  }
}

// N's reservation map as "name=tasks" items, with the name Own shown as "T".
static std::string RMapText(const knode_t *N, const char *Own)
{
  std::string S;
  for (const auto &E : N->RMap)
    S += ((E.first == Own) ? std::string("T") : E.first) + "=" + std::to_string(E.second) + " ";
  return S;
}

// Inserting a reservation known to be absent from a node leaves the node exactly as the
// plain insertion does: the same events in the same order, the same reservation map (also
// its old entries for the name), the same reference counts and the same number of change
// notes, step after step on nodes holding other reservations' events, cached or not.
TEST_F(KRsvEventTest, InsertingAnAbsentReservationMatchesThePlainInsertion)
{
  struct Row {
    const char *Why;
    int Others;       // other reservations on the node before the steps
    bool Uncached;    // the other events lose their cached pointers
    int StaleTasks;   // -1, or an entry of the name in the map before (tasks)
    long Iteration;
  };
  const Row Rows[] = {
      {"empty node", 0, false, -1, 5},
      {"empty node, the name already in the map", 0, false, 4, 5},
      {"other events, the name in the map", 3, false, 7, 5},
      {"other uncached events, the name in the map", 3, true, 2, 5},
      {"many others, no entry", 20, false, -1, 5},
      {"first iteration keeps the map entry", 2, false, 3, 0},
  };
  // Each step is done on both nodes: Absent inserts the own reservation (plain road on one,
  // the absent road on the other), otherwise the other reservation Other is inserted (Start
  // >= 0) or released (Start < 0), or the own one released (Other == -1).
  struct Step {
    bool Absent;
    int Other;
    long Start, End;
    int TC;
  };
  const Step Steps[] = {
      {true, 0, 10, 90, 2},   {false, -1, 0, 0, 0},   {true, 0, 0, 90, 3},
      {false, 0, 5, 200, 1},  {false, -1, 0, 0, 0},   {false, 1, -1, 0, 0},
      {true, 0, 90, 90, 1},   {false, -1, 0, 0, 0},   {true, 0, 10, 10, 4},
  };
  int Case = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Why);
    const std::string Tag = "a" + std::to_string(++Case);
    KSched.Iteration = Rw.Iteration;
    knode_t *N[2] = {Node((Tag + "-plain").c_str(), 8), Node((Tag + "-absent").c_str(), 8)};
    krsv_t *Own[2] = {Rsv((Tag + "-own-p").c_str()), Rsv((Tag + "-own-a").c_str())};
    std::vector<krsv_t *> O;
    for (int I = 0; I < std::max(Rw.Others, 2); I++)
      O.push_back(Rsv((Tag + "-o" + std::to_string(I)).c_str()));
    for (int Side = 0; Side < 2; Side++) {
      for (int I = 0; I < Rw.Others; I++)
        KREInsert(N[Side], KTEST_NOW + I, KTEST_NOW + 100 - I, O[I], nullptr, 1 + I % 3);
      if (Rw.Uncached)
        for (auto &E : N[Side]->RE)
          KREClearRsvCache(E.second);
      if (Rw.StaleTasks >= 0)
        N[Side]->RMap[Own[Side]->Name] = Rw.StaleTasks;
    }
    int StepNo = 0;
    for (const Step &St : Steps) {
      SCOPED_TRACE("step " + std::to_string(++StepNo));
      size_t Notes[2];
      int Refs[2];
      for (int Side = 0; Side < 2; Side++) {
        const size_t Before = KNodeREChangeEnd();
        if (St.Absent) {
          ASSERT_TRUE(Events(N[Side], Own[Side]).empty()) << "a row must keep the name absent";
          const int Rc = (Side == 0)
                             ? KREInsert(N[Side], KTEST_NOW + St.Start, KTEST_NOW + St.End,
                                         Own[Side], &Own[Side]->DRes, St.TC)
                             : KREInsertAbsent(N[Side], KTEST_NOW + St.Start, KTEST_NOW + St.End,
                                               Own[Side], &Own[Side]->DRes, St.TC);
          EXPECT_EQ(SUCCESS, Rc);
        } else if (St.Other == -1) {
          KRERelease(N[Side], Own[Side]);
        } else if (St.Start >= 0) {
          KREInsert(N[Side], KTEST_NOW + St.Start, KTEST_NOW + St.End, O[St.Other], nullptr, St.TC);
        } else {
          KRERelease(N[Side], O[St.Other]);
        }
        Notes[Side] = KNodeREChangeEnd() - Before;
        Refs[Side] = Own[Side]->CacheRefCount;
      }
      EXPECT_EQ(Events(N[0]), Events(N[1]));
      EXPECT_EQ(RMapText(N[0], Own[0]->Name), RMapText(N[1], Own[1]->Name));
      EXPECT_EQ(Notes[0], Notes[1]) << "change notes";
      EXPECT_EQ(Refs[0], Refs[1]);
      // The names of the events: the own ones shown as T on both sides.
      std::string Names[2];
      for (int Side = 0; Side < 2; Side++)
        for (const auto &E : N[Side]->RE)
          Names[Side] += (strcmp(E.second->RsvName, Own[Side]->Name) == 0)
                             ? std::string("T ")
                             : std::string(E.second->RsvName) + " ";
      EXPECT_EQ(Names[0], Names[1]);
    }
  }
}

TEST_F(KRsvEventTest, InsertingAnAbsentReservationRefusesNullArguments)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  EXPECT_EQ(FAILURE, KREInsertAbsent(nullptr, KTEST_NOW, KTEST_NOW + 1, R, nullptr, 1));
  EXPECT_EQ(FAILURE, KREInsertAbsent(N, KTEST_NOW, KTEST_NOW + 1, nullptr, nullptr, 1));
  EXPECT_TRUE(N->RE.empty());
  EXPECT_TRUE(N->RMap.empty());
}
