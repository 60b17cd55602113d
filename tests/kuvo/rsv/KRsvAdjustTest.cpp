/*
 * Checks how a reservation's hold on nodes is changed: task by task, for a new timeframe, by a
 * shift of all times, and by moving a flexible reservation to an earlier start or other nodes.
 * Expected events are written as text, "S:0:4 E:100:4" being a start at KTEST_NOW and an end 100
 * seconds later, each for 4 tasks. The move tests put their own placement functions behind
 * KRsvAdjust and steer them through two file-level variables. The last test runs KRsvAdjustNode
 * beside a plain implementation on twin nodes and compares everything both leave behind. Iteration
 * and time are scheduler globals, so their values affect every call.
 */
#include "KRsvAdjust.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KNL.h"
#include "KNodeREStamp.h"
#include "KNodeRsv.h"
#include "KRsv.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KRsvTestModel.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

class KRsvAdjustTest : public KRsvTest {};

TEST_F(KRsvAdjustTest, AdjustNodeSteps)
{
  // Each row runs its steps in order on a fresh reservation and an 8-processor node.
  struct Step {
    // Mode -1 takes STC tasks off the hold; modes 0 and 1 set the hold to STC instead of adding to
    // it. A negative STC asks for the full node.
    int STC, Mode;
    int Result;
    int TC, PC, NC;   // counters after the step
    const char *Ev;   // the node's events after the step
  };
  struct Row {
    const char *Name;
    int PerTask;
    std::vector<Step> Steps;
  };
  // Processors are tasks times PerTask, limited to the node's 8: 6 tasks of 2 would need 12 and
  // get 8. Removing 5 tasks when 2 are left stops at zero and also drops the node count. A
  // negative count gives one task when a task takes the whole node, and 8 tasks when each takes
  // one processor.
  const Row Rows[] = {
      {"set then raise, processors capped at the node",
       2,
       {{4, 0, SUCCESS, 4, 8, 1, "S:0:4 E:100:4"}, {6, 0, SUCCESS, 6, 8, 1, "S:0:6 E:100:6"}}},
      {"remove part, then the rest",
       1,
       {{4, 0, SUCCESS, 4, 4, 1, "S:0:4 E:100:4"},
        {2, -1, SUCCESS, 2, 2, 1, "S:0:2 E:100:2"},
        {5, -1, SUCCESS, 0, 0, 0, ""}}},
      {"remove without a hold fails and changes nothing", 1, {{1, -1, FAILURE, 0, 0, 0, ""}}},
      {"whole node, negative count", -1, {{-1, 0, SUCCESS, 1, 8, 1, "S:0:1 E:100:1"}}},
      {"per processor, negative count", 1, {{-1, 1, SUCCESS, 8, 8, 1, "S:0:8 E:100:8"}}},
  };
  int I = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), 8);
    krsv_t *R = Rsv(("r" + std::to_string(I++)).c_str(), krtUser, KTEST_NOW, KTEST_NOW + 100,
                    W.PerTask);
    // A request well above any count in the rows keeps the over-allocation report out of this
    // test.
    R->ReqTC = 100;
    for (const Step &S : W.Steps) {
      SCOPED_TRACE(S.Ev);
      EXPECT_EQ(S.Result, KRsvAdjustNode(R, N, S.STC, S.Mode, TRUE));
      EXPECT_EQ(S.TC, R->AllocTC);
      EXPECT_EQ(S.PC, R->AllocPC);
      EXPECT_EQ(S.NC, R->AllocNC);
      EXPECT_EQ(S.Ev, Events(N, R));
    }
  }
}

TEST_F(KRsvAdjustTest, AllocationAboveTheRequestIsReportedInModeOne)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  CaptureLog();
  KRsvAdjustNode(R, N, 1, 0, TRUE);
  // Without stats the node's hold goes from 1 to 2 tasks while AllocTC stays at 1.
  KRsvAdjustNode(R, N, 2, 1, FALSE);
  std::string Log = LogText();
  EXPECT_EQ(std::string::npos, Log.find("AllocTC > ReqTC")) << "not in mode 0 nor without stats";
  CaptureLog();
  KRsvAdjustNode(R, N, 3, 1, TRUE);
  // The counter grows by the change in the hold, 3 - 2 = 1, so it reads 1 + 1 = 2 and not 3. The
  // request is 0, which gives "2 > 0".
  EXPECT_NE(std::string::npos, LogText().find("reservation r1 AllocTC > ReqTC (2 > 0)"));
}

TEST_F(KRsvAdjustTest, IterationZeroLooksUpNoHold)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1");
  KRsvAdjustNode(R, N, 2, 0, TRUE);
  // In iteration 0 the existing hold is not looked up. A removal then finds nothing to take from
  // and fails, and the events made before stay as they were.
  KSched.Iteration = 0;
  EXPECT_EQ(FAILURE, KRsvAdjustNode(R, N, 1, -1, TRUE));
  EXPECT_EQ("S:0:2 E:3600:2", Events(N, R));
  EXPECT_EQ(FAILURE, KRsvAdjustNode(nullptr, N, 1, 0, TRUE));
  EXPECT_EQ(FAILURE, KRsvAdjustNode(R, nullptr, 1, 0, TRUE));
}

TEST_F(KRsvAdjustTest, TimeframeFollowsTheNewTimesOnItsOwnNodes)
{
  knode_t *A = Node("a", 8);
  knode_t *B = Node("b", 8);
  knode_t *Other = Node("other", 8);
  krsv_t *R = Rsv("r1");
  krsv_t *O = Rsv("o1");
  KRsvAdjustNode(O, Other, 1, 0, FALSE);
  KNLAdd(&R->NL, A, 2);
  KNLAdd(&R->NL, B, 3);
  // This files the events under the old times, giving the timeframe call something to replace.
  KRsvAllocate(R, &R->NL);
  R->StartTime = KTEST_NOW + 50;
  R->EndTime = KTEST_NOW + 500;
  ASSERT_EQ(SUCCESS, KRsvAdjustTimeframe(R));
  EXPECT_EQ("S:50:2 E:500:2", Events(A, R));
  EXPECT_EQ("S:50:3 E:500:3", Events(B, R));
  // The other node holds o1's events but is not in R's node list, so it must gain nothing for R.
  EXPECT_EQ("", Events(Other, R));
}

TEST_F(KRsvAdjustTest, TimeframeWithoutNodesTouchesNoNode)
{
  knode_t *Other = Node("other", 8);
  krsv_t *O = Rsv("o1");
  krsv_t *R = Rsv("r1");
  KRsvAdjustNode(O, Other, 1, 0, FALSE);
  ASSERT_EQ(SUCCESS, KRsvAdjustTimeframe(R));
  EXPECT_EQ("S:0:1 E:3600:1", Events(Other));
  // Not even an empty map entry may be created for a reservation that has no nodes.
  EXPECT_EQ(0u, Other->RMap.count("r1"));
}

TEST_F(KRsvAdjustTest, TemporaryReservationIsNotReapplied)
{
  knode_t *A = Node("a", 8);
  krsv_t *R = Rsv("r1");
  KNLAdd(&R->NL, A, 1);
  KRsvAllocate(R, &R->NL);
  // The flag is set after the allocation, so there are events in place. The call fails and they
  // keep offset 0 although StartTime has moved to 50.
  bmset(&R->IFlags, krifTemporaryRsv);
  R->StartTime = KTEST_NOW + 50;
  EXPECT_EQ(FAILURE, KRsvAdjustTimeframe(R));
  EXPECT_EQ("S:0:1 E:3600:1", Events(A, R));
  EXPECT_EQ(FAILURE, KRsvAdjustTimeframe(nullptr));
}

TEST_F(KRsvAdjustTest, ShiftingTimesRefilesEventsAndKeepsOpenEnds)
{
  knode_t *N = Node("n1", 8);
  krsv_t *R = Rsv("r1", krtUser, KTEST_NOW, KTEST_NOW + 100);
  // This end time means no end and must survive the shift unchanged. The end below it does move:
  // 2139999000 + 3600 would be 2140002600, and is held at 2140000000.
  krsv_t *Open = Rsv("open", krtUser, KTEST_NOW + 10, 2139999999L);
  krsv_t *Near = Rsv("near", krtUser, KTEST_NOW + 20, 2139999000L);
  KRsvAdjustNode(R, N, 1, 0, FALSE);
  KRsvAdjustNode(Open, N, 1, 0, FALSE);
  ASSERT_EQ(SUCCESS, KRsvAdjustTime(3600));
  EXPECT_EQ((unsigned long)KTEST_NOW + 3600, R->StartTime);
  EXPECT_EQ((unsigned long)KTEST_NOW + 3700, R->EndTime);
  EXPECT_EQ((unsigned long)KTEST_NOW + 3610, Open->StartTime);
  EXPECT_EQ(2139999999UL, Open->EndTime) << "no end stays";
  EXPECT_EQ(2140000000UL, Near->EndTime) << "capped";
  // The node's events are keyed by time, so the key and the event's own Time have to change
  // together or lookups and ordering break.
  for (auto &E : N->RE)
    EXPECT_EQ(E.first, E.second->Time) << "filed under the new time";
  EXPECT_EQ("S:3600:1 E:3700:1", Events(N, R));
  EXPECT_NE(N->RE.end(), N->RE.find(2139999999L));
  EXPECT_NE(N->RE.end(), N->RE.find(KTEST_NOW + 3610));
}

// Placement stand-ins of the tests: the earliest start and the nodes chosen are set per test.
static long __Earliest;
static knl_t *__Chosen;
static int __Placed(krsv_t *, kjob_t *J)
{
  // Succeeds just when the job handed over has a first requirement, so a move depends on
  // KRsvAdjust having built one.
  return (J->Req[0] != nullptr) ? SUCCESS : FAILURE;
}
static int __Range(kjob_t *, kreq_t *, const knl_t *, kpar_t *, long, kbool_t, krange_t *GRL,
                   knl_t *, int *, kmap_t *, const kbitmap_t *, kbool_t, krange_t *, char *)
{
  // Offers a single range that starts at the test's chosen time and has no end.
  GRL[0].STime = (unsigned long)__Earliest;
  GRL[0].ETime = KRANGE_INFINITY;
  return SUCCESS;
}
static int __Alloc(kjob_t *, knl_t *, kmap_t *, knl_t *Best, KNodeAllocPolicyEnum, long, int *,
                   char *)
{
  // Reports success whatever the chosen list holds, so an empty list reaches KRsvAdjust as a
  // selection without nodes.
  Best[0] = *__Chosen;
  return SUCCESS;
}

class KRsvAdjustMoveTest : public KRsvAdjustTest {
 protected:
  void SetUp() override
  {
    // The base setup has to come first, as the nodes and the reservation are made with its
    // helpers.
    KRsvAdjustTest::SetUp();
    krsvplacement_t P{__Placed, __Range, __Alloc};
    KRsvAdjustSetPlacement(&P);
    Old = Node("old", 8);
    New = Node("new", 8);
    KNLAdd(&NewNL, New, 2);
    __Chosen = &NewNL;
    // One hour long and starting in one hour, so there is room to move forward in time.
    R = Rsv("flex", krtUser, KTEST_NOW + 3600, KTEST_NOW + 7200);
    bmset(&R->Flags, krfTimeFlex);
    KNLAdd(&R->NL, Old, 2);
    // The hold begins on Old while the placement functions offer New, so a move shows as events
    // leaving one node and appearing on the other.
    KRsvAllocate(R, &R->NL);
  }
  knode_t *Old = nullptr, *New = nullptr;
  knl_t NewNL;
  krsv_t *R = nullptr;
};

TEST_F(KRsvAdjustMoveTest, MovesOnlyWhenItGainsMoreThanAMinute)
{
  struct Row {
    const char *Name;
    long Earliest;
    long WantStart;
  };
  // The gain must exceed 60 seconds: 3600 - 3539 = 61 moves the reservation, 3600 - 3540 = 60
  // leaves it alone.
  const Row Rows[] = {
      {"gains 61 seconds", KTEST_NOW + 3539, KTEST_NOW + 3539},
      {"gains 60 seconds", KTEST_NOW + 3540, KTEST_NOW + 3600},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // The first row moves the reservation, so the times are set back before the second. The nodes
    // are not, and R stays on New.
    R->StartTime = KTEST_NOW + 3600;
    R->EndTime = KTEST_NOW + 7200;
    __Earliest = W.Earliest;
    KRsvAdjust(nullptr, 0, 0, FALSE);
    EXPECT_EQ((unsigned long)W.WantStart, R->StartTime);
    EXPECT_EQ((unsigned long)W.WantStart + 3600, R->EndTime) << "the duration stays";
  }
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNLGetNodeAtIndex(&R->NL, 0, &N));
  EXPECT_EQ(New, N) << "NL holds the new nodes";
  EXPECT_EQ("", Events(Old, R));
  // These are the events of the first row's move. The second row reset the times by hand and then
  // moved nothing, so no events were filed again.
  EXPECT_EQ("S:3539:2 E:7139:2", Events(New, R));
}

TEST_F(KRsvAdjustMoveTest, StartedReservationsAreNotCandidates)
{
  R->StartTime = KTEST_NOW;
  // The offered start would gain 1000 seconds, so the reservation stays put just because it has
  // already started.
  __Earliest = KTEST_NOW - 1000;
  KRsvAdjust(nullptr, 0, 0, FALSE);
  EXPECT_EQ((unsigned long)KTEST_NOW, R->StartTime);
  // StartTime was changed directly on the reservation, so events at the old offsets show that it
  // was not touched.
  EXPECT_EQ("S:3600:2 E:7200:2", Events(Old, R));
}

TEST_F(KRsvAdjustMoveTest, WantedStartMustBeTheEarliest)
{
  __Earliest = KTEST_NOW + 100;
  CaptureLog();
  // The earliest possible start is 100 and the wanted one 200. A wanted start that differs from
  // the earliest is turned down even though it is later; the second call asks for exactly 100 and
  // gets it.
  KRsvAdjust(R, KTEST_NOW + 200, 0, FALSE);
  EXPECT_NE(std::string::npos, LogText().find("Cannot obtain desired starttime"));
  EXPECT_EQ((unsigned long)KTEST_NOW + 3600, R->StartTime);
  KRsvAdjust(R, KTEST_NOW + 100, 0, FALSE);
  EXPECT_EQ((unsigned long)KTEST_NOW + 100, R->StartTime);
}

TEST_F(KRsvAdjustMoveTest, FailedPlacementReturnsToOldNodesAndTimes)
{
  knl_t Nothing;
  // With no nodes selected the move fails after it has begun, and the node list, times, events and
  // task count must all be put back.
  __Chosen = &Nothing;
  __Earliest = KTEST_NOW + 10;
  CaptureLog();
  KRsvAdjust(nullptr, 0, 0, FALSE);
  EXPECT_NE(std::string::npos, LogText().find("cannot adjust reservation flex (reservation empty)"));
  EXPECT_EQ((unsigned long)KTEST_NOW + 3600, R->StartTime);
  EXPECT_EQ((unsigned long)KTEST_NOW + 7200, R->EndTime);
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNLGetNodeAtIndex(&R->NL, 0, &N));
  EXPECT_EQ(Old, N);
  EXPECT_EQ("S:3600:2 E:7200:2", Events(Old, R));
  EXPECT_EQ(2, R->AllocTC);
}

TEST_F(KRsvAdjustMoveTest, TimeLockKeepsTheStartAndReselectsNodes)
{
  // An earlier start is on offer, but the lock keeps the time and lets just the nodes change.
  __Earliest = KTEST_NOW;
  KRsvAdjust(R, 0, 0, TRUE);
  EXPECT_EQ((unsigned long)KTEST_NOW + 3600, R->StartTime);
  EXPECT_EQ("S:3600:2 E:7200:2", Events(New, R));
  EXPECT_EQ("", Events(Old, R));
}

// The adjustment done the plain way: the hold looked up, then the events released and
// inserted again by the public calls, each of which searches the node's events for R's.
static int PlainAdjustNode(krsv_t *R, knode_t *N, int STC, int Mode, kbool_t AdjustStats)
{
  // Processors of a hold: the whole node when a task has no positive processor count, otherwise
  // tasks times that count, at most the node's total.
  auto PC = [&](int TC) {
    return (R->DRes.Procs <= 0) ? N->CRes.Procs : std::min(N->CRes.Procs, TC * R->DRes.Procs);
  };
  R->MTime = (unsigned long)KSched.Time;
  bool HasCur = false;
  int CurTC = 0, CurPC = 0;
  // Iteration 0 skips the lookup, so a removal fails just below and a set counts the hold as new.
  if (KSched.Iteration != 0 && KREFindRsv(&N->RE, R, &CurTC) == SUCCESS) {
    HasCur = true;
    CurPC = PC(CurTC);
  }
  if (Mode == -1 && !HasCur)
    return FAILURE;
  int ReqPC;
  if (STC < 0) {
    STC = (R->DRes.Procs == -1) ? 1 : N->CRes.Procs;
    ReqPC = N->CRes.Procs;
  } else {
    ReqPC = (R->DRes.Procs == -1) ? N->CRes.Procs : std::min(N->CRes.Procs, STC * R->DRes.Procs);
  }
  if (Mode == -1) {
    // Taking more than is held leaves zero: 2 held minus 5 gives 0, and nothing is inserted again.
    const int Left = std::max(0, CurTC - STC);
    KRERelease(N, R);
    if (Left > 0)
      KREInsert(N, (long)R->StartTime, (long)R->EndTime, R, &R->DRes, Left);
    if (AdjustStats == TRUE) {
      // Subtracts no more than was held, so the counters cannot fall below this node's share.
      R->AllocTC -= std::min(CurTC, STC);
      R->AllocPC -= std::min(CurPC, ReqPC);
      if (Left == 0)
        R->AllocNC--;
    }
  } else {
    if (AdjustStats == TRUE) {
      // Adds the difference to the old hold: going from 4 tasks to 6 adds 2. The node is counted
      // just when there was no hold before.
      R->AllocTC += STC - CurTC;
      R->AllocPC += ReqPC - CurPC;
      if (!HasCur)
        R->AllocNC++;
    }
    // No release comes first on this branch; it relies on the insert to replace R's earlier
    // events.
    KREInsert(N, (long)R->StartTime, (long)R->EndTime, R, &R->DRes, STC);
  }
  if (KSched.Iteration != 0)
    KNodeBuildRE(N);
  return SUCCESS;
}

// KRsvAdjustNode against the plain road, on twin nodes that hold other reservations' events
// (some uncached, some at the same times) and stale map entries, over steps that add, raise,
// lower, remove, move the reservation's times and change the others between them: the same
// results, events in the same order, maps, counters, references and change notes.
TEST_F(KRsvAdjustTest, AdjustNodeMatchesThePlainRoadOverSteps)
{
  struct Step {
    int STC, Mode;
    long MoveStart, MoveEnd; // new times of the reservation before the step; 0 = kept
    int OtherOp;             // 0 none, 1 insert another at the reservation's start, 2 release it
  };
  struct Row {
    const char *Why;
    int PerTask;
    int Others;
    bool Uncached;
    int Stale; // -1, or a map entry of the name before the steps
    long Iteration;
    std::vector<Step> Steps;
  };
  // With one processor per task, the hold goes 2, 3, 2, then 8 for the full node at new times, 3,
  // 4 and 8 again. A later step sets start and end to the same time, then 9 are removed from
  // fewer, one more removal meets no hold, and the last step starts afresh.
  const std::vector<Step> Mixed = {
      {2, 0, 0, 0, 0},    {3, 1, 0, 0, 1},      {1, -1, 0, 0, 0},  {-1, 0, 30, 300, 2},
      {5, -1, 0, 0, 0},   {4, 0, 0, 0, 1},      {-1, 1, 0, 0, 0},  {2, -1, 60, 60, 0},
      {9, -1, 0, 0, 2},   {1, -1, 0, 0, 0},     {1, 0, 0, 0, 0},
  };
  const Row Rows[] = {
      {"bare node", 1, 0, false, -1, 5, Mixed},
      {"bare node, stale map entry", 1, 0, false, 6, 5, Mixed},
      {"others on the node", 2, 3, false, 4, 5, Mixed},
      {"others uncached", 1, 4, true, -1, 5, Mixed},
      {"whole-node tasks among many", -1, 18, false, 1, 5, Mixed},
      {"first iteration", 1, 2, false, 3, 0, {{2, 0, 0, 0, 0}, {3, 1, 0, 0, 1}, {1, -1, 0, 0, 0}}},
  };
  int Case = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Why);
    const std::string Tag = "d" + std::to_string(++Case);
    KSched.Iteration = Rw.Iteration;
    // Twin nodes of equal size take the same steps, one through the plain code and one through
    // KRsvAdjustNode.
    knode_t *N[2] = {Node((Tag + "-plain").c_str(), 8), Node((Tag + "-new").c_str(), 8)};
    krsv_t *R[2];
    for (int Side = 0; Side < 2; Side++) {
      R[Side] = Rsv((Tag + (Side == 0 ? "-r-p" : "-r-n")).c_str(), krtUser, KTEST_NOW,
                    KTEST_NOW + 100, Rw.PerTask);
      R[Side]->ReqTC = 100;
    }
    std::vector<krsv_t *> O;
    for (int I = 0; I < Rw.Others; I++)
      O.push_back(Rsv((Tag + "-o" + std::to_string(I)).c_str()));
    krsv_t *Extra = Rsv((Tag + "-x").c_str());
    for (int Side = 0; Side < 2; Side++) {
      // The offsets repeat so that times collide: the first other runs from 0 to 100 like the
      // reservation itself, the second from 1 to 99, the third from 0 to 98. Equal times make the
      // order of events part of the comparison.
      for (int I = 0; I < Rw.Others; I++)
        KREInsert(N[Side], KTEST_NOW + I % 2, KTEST_NOW + 100 - I % 3, O[I], nullptr, 1 + I % 3);
      if (Rw.Uncached)
        for (auto &E : N[Side]->RE)
          KREClearRsvCache(E.second);
      // The map claims a hold for which the node has no events, so a method that trusted the map
      // alone would go astray.
      if (Rw.Stale >= 0)
        N[Side]->RMap[R[Side]->Name] = Rw.Stale;
    }
    int StepNo = 0;
    for (const Step &St : Rw.Steps) {
      SCOPED_TRACE("step " + std::to_string(++StepNo));
      int Rc[2];
      size_t Notes[2];
      for (int Side = 0; Side < 2; Side++) {
        if (St.MoveStart != 0) {
          R[Side]->StartTime = (unsigned long)(KTEST_NOW + St.MoveStart);
          R[Side]->EndTime = (unsigned long)(KTEST_NOW + St.MoveEnd);
        }
        // Comes after the move, so the extra reservation starts at the same moment as the one
        // under test and the two must be ordered alike on both nodes.
        if (St.OtherOp == 1)
          KREInsert(N[Side], (long)R[Side]->StartTime, KTEST_NOW + 50, Extra, nullptr, 1);
        else if (St.OtherOp == 2)
          KRERelease(N[Side], Extra);
        // Read after the extra reservation's own change, so the difference counts just the notes
        // made by the adjustment.
        const size_t Before = KNodeREChangeEnd();
        Rc[Side] = (Side == 0) ? PlainAdjustNode(R[Side], N[Side], St.STC, St.Mode, TRUE)
                               : KRsvAdjustNode(R[Side], N[Side], St.STC, St.Mode, TRUE);
        Notes[Side] = KNodeREChangeEnd() - Before;
      }
      EXPECT_EQ(Rc[0], Rc[1]);
      EXPECT_EQ(Events(N[0]), Events(N[1]));
      EXPECT_EQ(Events(N[0], R[0]), Events(N[1], R[1]));
      std::string Map[2], Names[2];
      for (int Side = 0; Side < 2; Side++) {
        // The twins' reservations have different names, so each side's own name is written as "T"
        // to make the texts comparable.
        for (const auto &E : N[Side]->RMap)
          Map[Side] += (E.first == R[Side]->Name ? std::string("T") : E.first) + "=" +
                       std::to_string(E.second) + " ";
        for (const auto &E : N[Side]->RE)
          Names[Side] += (strcmp(E.second->RsvName, R[Side]->Name) == 0)
                             ? std::string("T ")
                             : std::string(E.second->RsvName) + " ";
      }
      EXPECT_EQ(Map[0], Map[1]);
      EXPECT_EQ(Names[0], Names[1]);
      EXPECT_EQ(Notes[0], Notes[1]) << "change notes";
      EXPECT_EQ(R[0]->AllocTC, R[1]->AllocTC);
      EXPECT_EQ(R[0]->AllocPC, R[1]->AllocPC);
      EXPECT_EQ(R[0]->AllocNC, R[1]->AllocNC);
      EXPECT_EQ(R[0]->CacheRefCount, R[1]->CacheRefCount);
    }
  }
}
