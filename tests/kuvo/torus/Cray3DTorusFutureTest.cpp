/*
 * Checks how the allocator foresees the torus from reservations and node delays, on a machine one
 * column wide. Tests put jobs, reservations and node states into the scheduler's tables, call
 * UpdateResourceInfo to bring the present state up to date, then ask GetFutureState for the state
 * at a later time. Others start and stop jobs directly on a state and read the log for the
 * outcome. SetUp does not refresh the allocator, so a test that relies on the present state must
 * call UpdateResourceInfo itself.
 */
#include "Cray3DTorusNodeAlloc.h"

#include <deque>

#include "TorusTestUtil.h"

namespace {

class Cray3DTorusFutureTest : public TorusTest {
 protected:
  // Both delays start at -1, meaning no revival, so a node that is out of service comes back only
  // in a test that sets a delay. Y in 1x2x8 counts pairs of node rows, which gives 4 node rows of
  // 8 nodes each.
  void SetUp() override
  {
    TorusTest::SetUp();
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
    Geometry(FullGeometry(1, 2, 8));
    A = Alloc("TORUSDIMENSIONS=1x2x8");
    ASSERT_TRUE(A->IsConfigured());
    for (const std::string &N : Names)
      Node(N);
  }
  void TearDown() override
  {
    // The allocator goes first and the reservation records last, because the reservation table was
    // handed pointers into Rsvs.
    A.reset();
    TorusTest::TearDown();
    Rsvs.clear();
  }
  // A reservation Name over [Start, End) for J (may be null), created at CTime.
  krsv_t *Rsv(const std::string &Name, kjob_t *J, long Start, long End, unsigned long CTime = 1)
  {
    // A deque keeps the addresses of its elements when it grows at the end. A vector could move
    // earlier records and leave the table with dangling pointers.
    Rsvs.emplace_back();
    krsv_t *R = &Rsvs.back();
    KUStrCpy(R->Name, Name.c_str(), sizeof(R->Name));
    R->J = J;
    R->StartTime = (unsigned long)Start;
    R->EndTime = (unsigned long)End;
    R->CTime = CTime;
    KRsvTableInsert(R->Name, R);
    return R;
  }
  // Y is a node row here, 0 to 3, not the Y unit of the configuration string.
  std::string At(int Y, int Z) { return A->NodeAt(TorusLocation(A->SystemShape(), 0, Y, Z))->nodeId; }
  const TorusNode *NodeOf(int Y, int Z) { return A->NodeAt(TorusLocation(A->SystemShape(), 0, Y, Z)); }
  long Now() const { return KSched.Time; }

  std::deque<krsv_t> Rsvs; // owned reservation records
  std::unique_ptr<Cray3DTorusNodeAlloc> A;
};

TEST_F(Cray3DTorusFutureTest, EventsOrderByTimeEndsFirstThenCreation)
{
  krsv_t Early{}, Late{};
  Early.CTime = 10;
  Late.CTime = 20;
  CompareRsvEvents Less;
  struct Row { const char *Name; TorusRsvEvent A, B; bool Want; };
  // The rows set the keys against each other. In the first, the earlier event is a start of the
  // younger reservation, so it sorts first on time alone; in the third, the end belongs to the
  // younger reservation, so kind must outrank creation time.
  const Row Rows[] = {
      {"earlier time first", {100, kreStart, &Late}, {200, kreEnd, &Early}, true},
      {"later time after", {300, kreEnd, &Early}, {200, kreStart, &Late}, false},
      {"end before start at one time", {100, kreEnd, &Late}, {100, kreStart, &Early}, true},
      {"start after end at one time", {100, kreStart, &Early}, {100, kreEnd, &Late}, false},
      {"same kind: older reservation first", {100, kreStart, &Early}, {100, kreStart, &Late}, true},
      {"same kind: younger after", {100, kreStart, &Late}, {100, kreStart, &Early}, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Less(R.A, R.B));
  }
  KUStrCpy(Early.Name, "r.1", sizeof(Early.Name));
  EXPECT_EQ("r.1 starts at 100", (TorusRsvEvent{100, kreStart, &Early}).ToString());
  EXPECT_EQ("r.1 ends at 7", (TorusRsvEvent{7, kreEnd, &Early}).ToString());
}

TEST_F(Cray3DTorusFutureTest, JobEventsComeFromOneReservationPerJob)
{
  kjob_t *J = Job("j1", {{At(0, 0)}});
  Rsv("j1.a", J, Now() + 10, Now() + 20);
  Rsv("j1.b", J, Now() + 30, Now() + 40);
  Rsv("admin", nullptr, Now(), Now() + 5);
  TorusRsvEvents Jobs = A->GetRsvEvents(true);
  // One start and one end: j1 has two reservations, yet only one of them supplies events, and
  // admin supplies none because it has no job.
  ASSERT_EQ(2u, Jobs.size());
  EXPECT_EQ(Jobs[0].kuvoRsv, Jobs[1].kuvoRsv);
  EXPECT_EQ(kreStart, Jobs[0].type);
  TorusRsvEvents All = A->GetRsvEvents(false);
  // Without the job filter all three reservations count, with two events each.
  ASSERT_EQ(6u, All.size());
  for (size_t I = 1; I < All.size(); I++)
    EXPECT_LE(All[I - 1].time, All[I].time);
}

TEST_F(Cray3DTorusFutureTest, PresentHoldsStartedJobsAndFutureHoldsTheWindow)
{
  kjob_t *Running = Job("run", {{At(0, 0)}});
  // A start time on the job itself is what makes it active in the present state. The job "late"
  // leaves it unset although its reservation began 50 s ago, so its node must stay available.
  Running->StartTime = Now() - 100;
  Rsv("run", Running, Now() - 100, Now() + 100);
  kjob_t *NotStarted = Job("late", {{At(0, 1)}});
  Rsv("late", NotStarted, Now() - 50, Now() + 50);
  kjob_t *Overrun = Job("over", {{At(0, 2)}});
  Overrun->StartTime = Now() - 300;
  Rsv("over", Overrun, Now() - 300, Now() - 10);
  kjob_t *Next = Job("next", {{At(0, 3)}});
  Rsv("next", Next, Now() + 100, Now() + 200);
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());

  TorusState &P = A->PresentState();
  EXPECT_EQ((unsigned long)Now(), P.Timestamp());
  EXPECT_EQ(1u, P.ActiveJobs().count("run"));
  EXPECT_EQ(0u, P.ActiveJobs().count("late")) << "its reservation started but the job did not";
  EXPECT_EQ(1u, P.ActiveJobs().count("over")) << "running past its reservation's end";
  EXPECT_EQ(0u, P.ActiveJobs().count("next"));
  EXPECT_FALSE(P.NodeAvailable(NodeOf(0, 0)));
  EXPECT_TRUE(P.NodeAvailable(NodeOf(0, 1)));

  // The end of the window is inclusive for both kinds of event: "run" ends exactly at +100 and
  // frees its node, "next" starts exactly at +100 and takes one. The reservation of "over" has
  // already ended, so that job is not carried into the future.
  TorusState F = A->GetFutureState(Now() + 100);
  EXPECT_EQ(0u, F.ActiveJobs().count("run")) << "ends at T: gone";
  EXPECT_EQ(1u, F.ActiveJobs().count("next")) << "starts at T: placed";
  EXPECT_EQ(0u, F.ActiveJobs().count("over"));
  EXPECT_TRUE(F.NodeAvailable(NodeOf(0, 0)));
  EXPECT_FALSE(F.NodeAvailable(NodeOf(0, 3)));
  // Index 1 must have counted at least the start of "next" and the end of "run". The job tests see
  // a start on the present state under index 0.
  EXPECT_GE(A->Stats().countJobStart[1], 1);
  EXPECT_GE(A->Stats().countJobStop[1], 1);
}

TEST_F(Cray3DTorusFutureTest, DrainedNodesReviveAfterTheDelay)
{
  knode_t *N = nullptr;
  KNodeFind(At(0, 4).c_str(), &N);
  N->State = knsDrained;
  KPar[0].NodeDrainStateDelayTime = 600;
  // The refresh picks up the node's state, so the state has to be set before this call.
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  EXPECT_TRUE(A->PresentState().NodeDown(NodeOf(0, 4)));
  // The delay counts from now: one second short of 600 the node is still down, and at exactly 600
  // it is back.
  EXPECT_TRUE(A->GetFutureState(Now() + 599).NodeDown(NodeOf(0, 4)));
  TorusState Up = A->GetFutureState(Now() + 600);
  EXPECT_FALSE(Up.NodeDown(NodeOf(0, 4)));
  EXPECT_TRUE(Up.NodeAvailable(NodeOf(0, 4)));
  // Reviving a node must also restore the free block counts, here to those of the ideal state.
  EXPECT_EQ(A->IdealState().BlockFreeCount(A->SystemBlock()), Up.BlockFreeCount(A->SystemBlock()));

  KPar[0].NodeDrainStateDelayTime = -1;
  // The changed delay takes effect in a future state without another refresh; the present state is
  // refreshed below before it is checked.
  EXPECT_TRUE(A->GetFutureState(Now() + 100000000).NodeDown(NodeOf(0, 4))) << "never revived";
  KPar[0].NodeDrainStateDelayTime = 0;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  EXPECT_FALSE(A->PresentState().NodeDown(NodeOf(0, 4))) << "a delay of 0 revives at once";
}

TEST_F(Cray3DTorusFutureTest, FutureReservationsMayClaimOneNodeTwice)
{
  kjob_t *J1 = Job("a1", {{At(1, 5)}});
  kjob_t *J2 = Job("a2", {{At(1, 5)}});
  Rsv("a1", J1, Now() + 100, Now() + 300, 1);
  Rsv("a2", J2, Now() + 200, Now() + 400, 2);
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  CaptureLog(9);
  // At +250 both reservations are active, a1 over [100, 300) and a2 over [200, 400). The start of
  // a2 finds the node held by a1, which is logged, but a2 is still recorded there as a second
  // holder.
  TorusState F = A->GetFutureState(Now() + 250);
  std::string Text = LogText();
  EXPECT_NE(std::string::npos, Text.find("a2:0: " + NodeOf(1, 5)->ToString() +
                                         " not available for reservation"));
  EXPECT_NE(std::string::npos, Text.find("belongs to Job a1"));
  EXPECT_EQ(2u, F.ActiveJobs(NodeOf(1, 5)).size());
  EXPECT_FALSE(F.NodeAvailable(NodeOf(1, 5)));

  CaptureLog(9);
  // The node becomes free only when its last holder stops. Freeing it with a1 would offer a node
  // that a2 still claims.
  A->StopJob(A->GetJob("a1"), F);
  Text = LogText();
  EXPECT_NE(std::string::npos, Text.find("still remaining on " + NodeOf(1, 5)->ToString()));
  EXPECT_FALSE(F.NodeAvailable(NodeOf(1, 5))) << "a2 still holds it";
  A->StopJob(A->GetJob("a2"), F);
  EXPECT_TRUE(F.NodeAvailable(NodeOf(1, 5)));
  EXPECT_EQ(A->IdleState().BlockFreeCount(A->SystemBlock()), F.BlockFreeCount(A->SystemBlock()));
}

TEST_F(Cray3DTorusFutureTest, StartSkipsDownNodesAndComplainsAboutTakenOnes)
{
  knode_t *N = nullptr;
  KNodeFind(At(0, 6).c_str(), &N);
  N->State = knsDown;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  kjob_t *J = Job("d1", {{At(0, 6), At(0, 7)}});
  // With true and no counts, the placement comes from the job's own node list.
  TorusJob *T = A->CreateJob(J, {}, true);
  ASSERT_NE(nullptr, T);
  CaptureLog(9);
  // S is a copy, so the starts below leave the allocator's own present state alone.
  TorusState S = A->PresentState();
  A->StartJob(T, S);
  std::string Text = LogText();
  EXPECT_NE(std::string::npos, Text.find("d1:0: down node " + NodeOf(0, 6)->ToString() +
                                         " in allocated set"));
  EXPECT_NE(std::string::npos, Text.find("1 down nodes allocated to Job d1"));
  // The down node is left out, but the job still starts on its healthy node.
  EXPECT_TRUE(S.ActiveJobs(NodeOf(0, 6)).empty());
  EXPECT_EQ(1u, S.ActiveJobs(NodeOf(0, 7)).count("d1"));

  // Starting another job on the taken node of the present state is refused there.
  kjob_t *K = Job("d2", {{At(0, 7)}});
  TorusJob *TK = A->CreateJob(K, {}, true);
  CaptureLog(1);
  A->StartJob(TK, S);
  Text = LogText();
  EXPECT_NE(std::string::npos, Text.find("d2:0: " + NodeOf(0, 7)->ToString() +
                                         " unexpectedly not available"));
  // Unlike the double claim in a future state, the second job is not recorded on the node.
  EXPECT_EQ(0u, S.ActiveJobs(NodeOf(0, 7)).count("d2"));
}

TEST_F(Cray3DTorusFutureTest, MonitorModeMarksOnlyBusyNodes)
{
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  KSched.Mode = ksmTest;
  // Busy nodes at z 0 and z 2 span a box of three positions, so z 1 is the job's idle node.
  kjob_t *J = Job("mon", {{At(0, 0), At(0, 2)}});
  TorusJob *T = A->CreateJob(J, {}, true);
  ASSERT_EQ(1u, T->Reqs()[0].idleNodes.size());
  TorusState S = A->PresentState();
  A->StartJob(T, S);
  EXPECT_TRUE(S.NodeAvailable(NodeOf(0, 1))) << "the idle node stays available";
  EXPECT_FALSE(S.NodeAvailable(NodeOf(0, 0)));
  // Since the idle node is not taken, it adds no internal fragmentation. The job tests register
  // the same layout in normal mode and count 1.
  EXPECT_EQ(0, S.BlockIntFragCount(A->SystemBlock()));
}

TEST_F(Cray3DTorusFutureTest, RecordedReservationsReportHowTheyMoved)
{
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  kjob_t *J = Job("rr", {{At(0, 0)}});
  J->WCLimit = 600;
  TorusJob *T = A->CreateJob(J, {}, true);
  const unsigned long T0 = Now() + 1000;
  struct Step { const char *Name; unsigned long Start; bool Move; const char *Want; };
  // Each step is compared with the one recorded just before it, so their order matters. A shift of
  // 300 s counts as preserved and still updates the stored start: the third step moves from +1300
  // to +1601, which is 301 s and therefore postponed. The end is the start plus the 600 s limit.
  const Step Steps[] = {
      {"first", T0, false, "reservation created: job rr (+1000 to +1600, 1x0x1@0.0.0)"},
      {"300 s later", T0 + 300, false, "reservation preserved: rr (+1300 to +1900, 1x0x1@0.0.0)"},
      {"301 s later", T0 + 601, false, "reservation postponed: rr (+1300 -> +1601 to +2201"},
      {"earlier", T0, false, "reservation brought forward: rr (+1601 -> +1000 to +1600"},
      {"other box", T0, true, "reservation relocated: rr (+1000 to +1600, 1x0x1@0.0.0 -> "},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Name);
    // The start stays at T0 as in the previous step, so only the box differs.
    if (S.Move)
      T->Reqs()[0].location = TorusLocation(A->SystemShape(), 0, 0, 4);
    CaptureLog(3);
    A->RecordRsv(T, S.Start);
    EXPECT_NE(std::string::npos, LogText().find(S.Want));
  }
  // Five recordings for one job leave a single entry, which holds the latest box.
  EXPECT_EQ(1u, A->RsvCache().size());
  EXPECT_EQ("1x0x1@0.0.4", A->RsvCache().at("rr").ToString());
  A->DestroyJob(J);
  EXPECT_TRUE(A->RsvCache().empty());
}

} // namespace
