/*
 * Tests the search for a place for a job, from a single box up to a whole job with several
 * requirements. Apart from the test of the reason texts, each test starts with Build(), which
 * fills an idle torus and leaves in S a working copy of the present state with every compute node
 * eligible. TryFit() judges one box, FitShape() sweeps one shape over the torus, and FindFit()
 * places every requirement of a job. Later tests cover preemption, thread pools, recorded
 * placements and reservations. Several tests count log messages or read counters to see how much
 * work a call did.
 */
#include <cfloat>
#include <deque>

#include "Cray3DTorusNodeAlloc.h"
#include "KJobTable.h"
#include "KSysStart.h"
#include "KUMem.h"
#include "KUThreadPool.h"
#include "TorusReqFit.h"
#include "TorusTestUtil.h"

namespace {

// An allocator over a full torus with every node idle; fits are tested in a working copy of
// the present state in which every compute node is eligible.
class TorusFitTest : public TorusTest {
 protected:
  // YG is in Geminis, and Dims must describe the same torus. S is copied after the update, since
  // before it the present state knows none of the nodes.
  void Build(const char *Dims, int X, int YG, int Z)
  {
    Geometry(FullGeometry(X, YG, Z));
    A = Alloc(Dims);
    ASSERT_TRUE(A->IsConfigured());
    for (const std::string &N : Names)
      Node(N);
    ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
    S = A->PresentState();
    // Without this mark TryFit() refuses a box as ineligible, so a test that takes a fresh copy of
    // the present state has to mark the nodes again.
    S.MarkNodesEligible(A->AllComputeNodes());
  }
  void TearDown() override
  {
    // The pool goes first, so that no worker outlives the allocator on which it sweeps.
    SetPool(0);
    A.reset();
    TorusTest::TearDown();
  }
  // Replaces the client thread pool by one of Workers threads (none for 0).
  void SetPool(int Workers)
  {
    if (ClientThreadPool != nullptr) {
      EXPECT_EQ(SUCCESS, KTPDestroyThreadPool(ClientThreadPool));
      // The test for null above counts on the pointer being cleared here, because TearDown() calls
      // SetPool() once more.
      KUFree(&ClientThreadPool);
    }
    if (Workers > 0) {
      ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&ClientThreadPool, Workers));
      // Let the workers reach their wait so that all count as idle.
      for (int I = 0; I < 5000 && KTPGetAvailableThreadCount(ClientThreadPool) < Workers; I++)
        usleep(1000);
      // The loop above gives up after 5000 sleeps of 1 ms, at least 5 seconds in all. A pool that
      // is not idle by then fails here and does not blur the results.
      ASSERT_EQ(Workers, KTPGetAvailableThreadCount(ClientThreadPool));
    }
  }
  // A torus job of one requirement of Nodes nodes with wall-clock limit 3600.
  TorusJob *TJob(const std::string &Name, std::vector<std::pair<int, int>> Counts,
                 bool Test = false)
  {
    // One empty node list per entry of Counts, so a job can have several requirements, as fit.9
    // and fit.10 do.
    kjob_t *J = Job(Name, std::vector<std::vector<std::string>>(Counts.size()));
    J->WCLimit = 3600;
    return A->CreateJob(J, Counts, Test);
  }
  // Builds a fit by hand at a fixed place. TryFit() writes its reason and node counts into the
  // fit, so tests make a new one for each try.
  TorusReqFit Fit(TorusJob *T, const TorusShape &Shape, int X, int Y, int Z, int Nodes)
  {
    TorusReqFit F(T->Reqs()[0], false);
    F.shape = Shape;
    F.nodeCount = Nodes;
    F.location = TorusLocation(A->SystemShape(), X, Y, Z);
    return F;
  }
  const TorusNode *At(int X, int Y, int Z)
  {
    return A->NodeAt(TorusLocation(A->SystemShape(), X, Y, Z));
  }
  // Occupies the nodes of a box in State for a job Name (registered as a running job).
  TorusJob *Occupy(const std::string &Name, const TorusShape &Box, int X, int Y, int Z,
                   TorusState &State)
  {
    std::vector<std::string> Nodes;
    for (int I = 0; I < Box.x; I++)
      for (int J = 0; J < Box.y; J++)
        for (int K = 0; K < Box.z; K++)
          Nodes.push_back(A->NodeAt(TorusLocation(A->SystemShape(), X + I, Y + J, Z + K))->nodeId);
    kjob_t *J = Job(Name, {Nodes});
    // The running state, start and limit are set before the job is created and started, so the job
    // ends at now + 7200. StartJob() books the nodes in the State passed in, which can be S, a
    // copy or the allocator's own.
    J->State = kjsRunning;
    J->StartTime = KSched.Time;
    J->WCLimit = 7200;
    TorusJob *T = A->CreateJob(J, {}, false);
    A->StartJob(T, State);
    return T;
  }
  // Every node list of a job: all compute nodes, per requirement.
  std::vector<knl_t> AllLists(int Reqs)
  {
    // Every requirement is offered the same nodes, so keeping requirements apart is left to the
    // search.
    std::vector<knl_t> L(Reqs);
    for (knl_t &NL : L) {
      int I = 0;
      for (const std::string &Name : Names) {
        knode_t *N = nullptr;
        KNodeFind(Name.c_str(), &N);
        KNLSetNodeAtIndex(&NL, I, N);
        KNLSetTCAtIndex(&NL, I, 1);
        I++;
      }
      // The terminator goes right behind the last node, since readers stop there.
      KNLTerminateAtIndex(&NL, I);
    }
    return L;
  }

  std::unique_ptr<Cray3DTorusNodeAlloc> A;
  TorusState S;
};

TEST_F(TorusFitTest, OneBusyNodeRefusesTheBlock)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *T = TJob("fit.1", {{20, 1}});
  TorusReqFit F = Fit(T, {1, 4, 8}, 0, 0, 0, 20);
  EXPECT_TRUE(A->TryFit(T, F, S));
  // The box has 32 nodes and the job takes 20, which leaves 12 idle.
  EXPECT_EQ(12, F.idleNodeCount);

  // One busy node out of 32 is enough to refuse the box, even though the job needs only 20.
  S.MarkNodeAvailable(At(0, 3, 7), false, false);
  F = Fit(T, {1, 4, 8}, 0, 0, 0, 20);
  EXPECT_FALSE(A->TryFit(T, F, S));
  EXPECT_EQ((unsigned)NoFitUnavailable, F.noFitReason);

  // Not eligible for this job.
  S = A->PresentState();
  // S was just taken afresh from the present state, which also drops the busy mark. Now every node
  // is available and a single one is not eligible.
  TorusNodeSet Some = A->AllComputeNodes();
  Some.erase(const_cast<TorusNode *>(At(0, 0, 0)));
  S.MarkNodesEligible(Some);
  F = Fit(T, {1, 4, 8}, 0, 0, 0, 20);
  EXPECT_FALSE(A->TryFit(T, F, S));
  EXPECT_EQ((unsigned)NoFitIneligible, F.noFitReason);

  F = Fit(T, {1, 4, 8}, 0, 0, 0, 40);
  // All nodes are eligible again, so the only thing left to refuse is 40 nodes in a box of 32.
  S.MarkNodesEligible(A->AllComputeNodes());
  EXPECT_FALSE(A->TryFit(T, F, S));
  EXPECT_EQ((unsigned)NoFitInadequateNodes, F.noFitReason);
}

TEST_F(TorusFitTest, ChassisAlignedBoxIsOneBlockShiftedBoxIsEightBlades)
{
  Build("TORUSDIMENSIONS=1x2x16", 1, 2, 16);
  TorusJob *T = TJob("fit.2", {{32, 1}});
  struct Row { int Z; size_t Blocks; };
  // Chassis start at z 0 and 8. A box from z 1 covers 1 to 8, contains no whole chassis and breaks
  // up into 8 blades of 4 nodes.
  for (const Row &R : {Row{0, 1}, Row{1, 8}, Row{8, 1}}) {
    KTestLog L;
    // The lines about single blocks are read back from the log, so both the level and the wording
    // of the message matter to this test.
    L.Start(9);
    TorusReqFit F = Fit(T, {1, 4, 8}, 0, 0, R.Z, 32);
    EXPECT_TRUE(A->TryFit(T, F, S)) << R.Z;
    const std::string Text = L.Text();
    size_t Count = 0;
    for (size_t P = Text.find("is available, remain="); P != std::string::npos;
         P = Text.find("is available, remain=", P + 1))
      Count++;
    EXPECT_EQ(R.Blocks, Count) << "z " << R.Z;
  }
}

TEST_F(TorusFitTest, RouteThroughBlocksAndTheLargeJobShadow)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  const long Now = KSched.Time;
  TorusNodeSet Through{const_cast<TorusNode *>(At(0, 0, 0))};
  struct Row { const char *Name; std::pair<int, int> Count; bool Tolerant; long Shadow;
               bool Want; unsigned Reason; };
  // Other jobs route through node 0.0.0 in the box, and Shadow is the time up to which that can be
  // put up with. The job ends at now + 3600: a shadow of exactly that is enough, one second less
  // is not. A job that communicates is refused however long the shadow lasts, unless it has the
  // tolerant flag.
  const Row Rows[] = {
      {"communicating job refused", {4, 1}, false, Now + 99999, false, NoFitRouteThrough},
      {"low-comm job within the shadow", {1, 1}, false, Now + 3600, true, 0},
      {"low-comm job past the shadow", {2, 1}, false, Now + 3599, false, NoFitShadowTooShort},
      {"tolerant job within the shadow", {4, 1}, true, Now + 3600, true, 0},
  };
  int N = 0;
  for (const Row &R : Rows) {
    // Each row marks a new copy, so the shadow of one row does not reach the next.
    TorusState W = S;
    W.MarkNodesRouteThrough({{Through, R.Shadow}});
    TorusJob *T = TJob("fit.rt" + std::to_string(N++), {R.Count});
    if (R.Tolerant)
      bmset(&T->KuvoJob()->Flags, kjfCommTolerant);
    TorusReqFit F = Fit(T, {1, 2, 1}, 0, 0, 0, 1);
    EXPECT_EQ(R.Want, A->TryFit(T, F, W)) << R.Name;
    EXPECT_EQ(R.Reason, F.noFitReason) << R.Name;
  }
}

TEST_F(TorusFitTest, ExplicitGeometryKeepsItsIdleShareLimit)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *Plain = TJob("fit.3", {{16, 1}});
  TorusReqFit F = Fit(Plain, {1, 4, 8}, 0, 0, 0, 16);
  EXPECT_TRUE(A->TryFit(Plain, F, S));

  TorusJob *Geo = TJob("fit.4", {{16, 1}});
  // An explicit geometry element is what subjects the requirement to the limit on idle nodes; the
  // plain job above was given the same box with the same 16 idle nodes.
  Geo->Reqs()[0].explicitGeo.AddElement(TorusExplicitGeo::Element(TorusShape(1, 4, 8)));
  F = Fit(Geo, {1, 4, 8}, 0, 0, 0, 16);
  // 16 of 32 nodes would stay idle, which is half the box. With 24 used it is 8 of 32, which still
  // passes.
  EXPECT_FALSE(A->TryFit(Geo, F, S));
  EXPECT_EQ((unsigned)NoFitGeoMaxIntFrag, F.noFitReason);
  F = Fit(Geo, {1, 4, 8}, 0, 0, 0, 24); // 25 percent idle
  EXPECT_TRUE(A->TryFit(Geo, F, S));
}

TEST_F(TorusFitTest, ZPencilsCountRouterPairsWithBothNodesUp)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *T = TJob("fit.5", {{7, 1}});
  TorusReqFit F = Fit(T, {1, 2, 4}, 0, 0, 0, 7);
  // Each of the two columns is 4 long and holds one pencil of 3, so 2 x 3 = 6 nodes are usable and
  // 7 are wanted. The columns are long enough, so the reason is too few nodes and not the pencil
  // length.
  F.nodesPerZPencil = 3;
  const int64_t Before = A->Stats().countCheckZPencils;
  EXPECT_FALSE(A->CheckZPencils(F, S));
  EXPECT_EQ((unsigned)NoFitInadequateNodes, F.noFitReason);
  EXPECT_EQ(Before + 1, A->Stats().countCheckZPencils);

  F = Fit(T, {1, 2, 8}, 0, 0, 0, 16);
  // Two columns of 8 give exactly the 16 nodes asked for.
  F.nodesPerZPencil = 8;
  EXPECT_TRUE(A->CheckZPencils(F, S));
  // The partner of (0,0,3) is down: neither column reaches 8.
  S.MarkNodeDown(At(0, 1, 3));
  F = Fit(T, {1, 2, 8}, 0, 0, 0, 14);
  F.nodesPerZPencil = 8;
  EXPECT_FALSE(A->CheckZPencils(F, S));
  EXPECT_EQ((unsigned)NoFitZPencil, F.noFitReason);
  F = Fit(T, {1, 2, 8}, 0, 0, 0, 14);
  // With the pair at z 3 lost, each column still counts 7, and 2 x 7 = 14 nodes are enough.
  F.nodesPerZPencil = 7;
  EXPECT_TRUE(A->CheckZPencils(F, S));
}

TEST_F(TorusFitTest, LocalCommunicationSkipsTheRouteThroughCheck)
{
  Build("TORUSDIMENSIONS=4x4x8", 4, 4, 8);
  TorusJob *T = TJob("fit.6", {{96, 1}});
  // X is 4 wide, so an extent of 3 is more than half and less than the ring, and traffic may leave
  // the box. Y is a full ring and Z just half of one, so neither wraps.
  TorusReqFit F = Fit(T, {3, 8, 4}, 0, 0, 0, 96);
  EXPECT_TRUE(A->CheckRouteThroughNodes(T, F, S));
  EXPECT_LT(0, F.gapNodeCount) << "a 3 of 4 box routes through the fourth plane";

  // The flag says that the job's traffic stays local. The check then passes at once and counts no
  // gap nodes.
  bmset(&T->KuvoJob()->Flags, kjfCommLocal);
  F = Fit(T, {3, 8, 4}, 0, 0, 0, 96);
  EXPECT_TRUE(A->CheckRouteThroughNodes(T, F, S));
  EXPECT_EQ(0, F.gapNodeCount);
}

TEST_F(TorusFitTest, SweepOfAWholeRingShapeStartsOnlyAtZero)
{
  Build("TORUSDIMENSIONS=4x8x8", 4, 8, 8);
  TorusJob *T = TJob("fit.7", {{128, 1}});
  struct Row { TorusShape Shape; int Nodes; size_t Tries; };
  // 4x4x8 spans X and Z: Y in blade steps (16 / 4). 1x2x1: every x, Y in steps of 2, every z.
  const Row Rows[] = {{{4, 4, 8}, 128, 4}, {{1, 2, 1}, 2, 4 * 8 * 8}, {{2, 3, 9}, 1, 0}};
  // The small shape is tried at 4 x 8 x 8 = 256 places, as best-fit mode goes on after the first
  // fit. An extent of 9 exceeds the Z ring of 8, so that shape is never tried and does not fit.
  for (const Row &R : Rows) {
    KTestLog L;
    L.Start(7);
    TorusReqFit F = Fit(T, R.Shape, 0, 0, 0, R.Nodes);
    // FitShape() picks the location itself, so the fit goes in without one.
    F.location = TorusLocation::None();
    const bool Fits = A->FitShape(T, F, S);
    const std::string Text = L.Text();
    size_t Count = 0;
    for (size_t P = Text.find("TryFit("); P != std::string::npos; P = Text.find("TryFit(", P + 1))
      Count++;
    EXPECT_EQ(R.Tries, Count) << R.Shape.ToString();
    EXPECT_EQ(R.Tries > 0, Fits) << R.Shape.ToString();
    if (Fits) {
      EXPECT_EQ(0, F.location.x);
    }
  }
}

TEST_F(TorusFitTest, FitShapeKeepsTheCheapestAndEarliestLocation)
{
  Build("TORUSDIMENSIONS=1x2x16", 1, 2, 16);
  TorusJob *T = TJob("fit.8", {{4, 1}});
  // The first chassis is half busy: the box next to the busy half is cheaper than one that
  // breaks up the empty chassis.
  Occupy("fit.busy", {1, 4, 4}, 0, 0, 0, S);
  S.MarkNodesEligible(A->AllComputeNodes());
  TorusReqFit F = Fit(T, {1, 4, 1}, 0, 0, 0, 4);
  F.location = TorusLocation::None();
  ASSERT_TRUE(A->FitShape(T, F, S));
  EXPECT_EQ(0, F.location.y);
  // Z 4 to 7 is the free half of the first chassis. A place at 8 or beyond would break up the
  // empty second one.
  EXPECT_GE(F.location.z, 4);
  EXPECT_LT(F.location.z, 8);
  EXPECT_LT(F.cost.Value(), DBL_MAX);

  // First-fit mode takes the first free location in sweep order.
  TorusReqFit Any = Fit(T, {1, 4, 1}, 0, 0, 0, 4);
  Any.location = TorusLocation::None();
  Any.any = true;
  ASSERT_TRUE(A->FitShape(T, Any, S));
  // Texts give Y in Geminis, so the 1x4x1 box prints as 1x2x1. Z 0 to 3 is busy, which makes z 4
  // the first free place.
  EXPECT_EQ("1x2x1@0.0.4", Any.shape.ToString() + "@" + Any.location.ToString());
  // First-fit mode charges the fixed small cost and does not compare places.
  EXPECT_DOUBLE_EQ(0.1, Any.cost.Value());
}

TEST_F(TorusFitTest, JobFitTextsJoinPlacedRequirements)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *T = TJob("fit.9", {{4, 1}, {4, 1}});
  TorusJobFit JF(T);
  // A fit without requirements counts as found, yet its text is empty, so the text alone does not
  // tell whether a fit was found.
  EXPECT_TRUE(JF.FoundFit());
  EXPECT_EQ("", JF.ToString());
  JF.reqFits.push_back(Fit(T, {1, 4, 1}, 0, 0, 0, 4));
  JF.reqFits.push_back(Fit(T, {1, 4, 1}, 0, 0, 3, 4));
  EXPECT_EQ("1x2x1@0.0.0+1x2x1@0.0.3", JF.ToString());
  JF.reqFits.back().location = TorusLocation::None();
  // One requirement without a place makes the whole job unplaced, and the text leaves out the
  // other one too.
  EXPECT_FALSE(JF.FoundFit());
  EXPECT_EQ("", JF.ToString());
}

TEST_F(TorusFitTest, NoFitReasonTexts)
{
  struct Row { unsigned Bits; const char *Want; };
  // The reason is a bit mask, and texts for several bits are joined by commas. Bit 4,
  // route-through, replaces the texts of bits 1 and 2: with 7 only the route-through text appears.
  const Row Rows[] = {
      {0, ""},
      {3, "candidate placements overlap unavailable nodes, candidate placements overlap "
          "ineligible nodes"},
      {7, "other jobs route communication through candidate placements"},
      {16 | 64, "no candidate placement has enough usable nodes, no candidate placement meets "
                "z-pencil requirements"},
  };
  for (const Row &R : Rows)
    EXPECT_EQ(R.Want, Cray3DTorusNodeAlloc::NoFitReasonsToString(R.Bits)) << R.Bits;
}

TEST_F(TorusFitTest, FindFitPlacesRequirementsOnSeparateBoxes)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *T = TJob("fit.10", {{8, 1}, {8, 1}}, true);
  ASSERT_EQ(2u, T->Reqs().size());
  // Both requirements may use all 32 nodes, so only the search itself can keep their boxes apart.
  std::vector<knl_t> Lists = AllLists(2);
  TorusState W = S;
  TorusJobFit JF = A->FindFit(T, Lists.data(), W, false);
  ASSERT_TRUE(JF.FoundFit()) << JF.ToString();
  ASSERT_EQ(2u, JF.reqFits.size());
  const TorusReqFit &F0 = JF.reqFits[0], &F1 = JF.reqFits[1];
  EXPECT_FALSE(A->ShapesIntersect(F0.shape, F0.location, F1.shape, F1.location))
      << JF.ToString();
  EXPECT_FALSE(T->Reqs()[0].fitHistory.empty());
  EXPECT_NE(std::string::npos, T->Reqs()[0].fitHistory[0].find(": cost="));
  // The counters have index 0 for searches in the present and 1 for searches in the future.
  EXPECT_EQ(1, A->Stats().countAllocBestFit[0]);

  // A third requirement of the whole machine cannot fit next to the other two.
  TorusJob *Big = TJob("fit.11", {{32, 1}}, true);
  // W carries on the two boxes placed above, while in S the whole machine would still be idle.
  TorusState W2 = W;
  TorusJobFit None = A->FindFit(Big, Lists.data(), W2, false);
  EXPECT_FALSE(None.FoundFit());
  EXPECT_EQ(1, A->Stats().countAllocBestFitFail);
  ASSERT_FALSE(Big->Reqs()[0].fitHistory.empty());
  EXPECT_NE(std::string::npos, Big->Reqs()[0].fitHistory[0].find(": no fit due to: "));

  // Searched in the future: counted there, never as a present failure.
  TorusState Later = W;
  // A timestamp after now is what makes this a search in the future.
  Later.SetTimestamp(KSched.Time + 100);
  A->FindFit(Big, Lists.data(), Later, true);
  EXPECT_EQ(1, A->Stats().countFindFirstFit[1]);
  EXPECT_EQ(1, A->Stats().countFindFirstFitFail[1]);
  // Still 1 from the search before: the failure in the future went into its own counter.
  EXPECT_EQ(1, A->Stats().countAllocBestFitFail);
}

TEST_F(TorusFitTest, ZapPreempteesStopsEveryJobOnTheNodes)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *JA = Occupy("fit.a", {1, 4, 2}, 0, 0, 0, S);
  TorusJob *JB = Occupy("fit.b", {1, 4, 2}, 0, 0, 4, S);
  ASSERT_NE(nullptr, JA);
  ASSERT_NE(nullptr, JB);
  // One node from each job's box: z 1 lies in fit.a's z 0 to 1, and z 5 in fit.b's z 4 to 5.
  TorusNodeSet Nodes{const_cast<TorusNode *>(At(0, 0, 1)), const_cast<TorusNode *>(At(0, 3, 5))};
  A->ZapPreemptees(Nodes, S);
  EXPECT_EQ((std::set<std::string>{"fit.a", "fit.b"}), S.Preemptees());
  // This node was not in the set. Stopping a job frees all its nodes, not just the ones asked for.
  EXPECT_TRUE(S.NodeAvailable(At(0, 0, 0)));
  EXPECT_TRUE(S.NodeAvailable(At(0, 2, 4)));

  TorusJob *T = TJob("fit.12", {{4, 1}});
  TorusReqFit F = Fit(T, {1, 4, 1}, 0, 0, 1, 4);
  // Z 2 belongs to neither job, so nothing is preempted there.
  EXPECT_EQ(0.0, A->CostPreemptedJobs(T, Fit(T, {1, 4, 1}, 0, 0, 2, 4), S));
  EXPECT_EQ(1.0, A->CostPreemptedJobs(T, F, S));
  // The box covers 4 nodes of fit.a, but the cost counts all 8 that the job loses.
  EXPECT_EQ(8.0, A->CostPreemptedNodes(T, F, S));
  EXPECT_EQ(2.0, A->CostPreemptedJobs(T, Fit(T, {1, 4, 8}, 0, 0, 0, 4), S));
}

// The same jobs placed in the same order get the same boxes whether the sweep runs in this
// thread or over a pool of one or eight workers, in first-fit and best-fit mode.
TEST_F(TorusFitTest, PlacementsDoNotDependOnTheNumberOfWorkers)
{
  Build("TORUSDIMENSIONS=4x4x8", 4, 4, 8);
  // The busy jobs are booked in this copy, and every later run starts from it.
  TorusState Busy = S;
  Occupy("fit.w1", {1, 4, 8}, 1, 0, 0, Busy);
  Occupy("fit.w2", {2, 2, 3}, 2, 4, 2, Busy);
  Occupy("fit.w3", {1, 1, 1}, 3, 6, 7, Busy);
  const std::vector<std::pair<int, int>> Sizes[] = {{{1, 1}}, {{6, 1}}, {{16, 1}},
                                                    {{32, 1}, {8, 1}}, {{64, 1}}, {{100, 1}}};
  std::vector<TorusJob *> Jobs;
  int N = 0;
  for (const auto &Counts : Sizes)
    Jobs.push_back(TJob("fit.wj" + std::to_string(N++), Counts, true));
  // Two lists are enough, as no job here has more than two requirements.
  std::vector<knl_t> Lists = AllLists(2);

  auto Place = [&](bool Any) {
    std::string Out;
    TorusState W = Busy;
    for (TorusJob *T : Jobs) {
      // Every job is searched in a new copy of the same busy state, so no job sees the box of
      // another and the runs stay comparable.
      TorusState Try = W;
      TorusJobFit JF = A->FindFit(T, Lists.data(), Try, Any);
      Out += JF.ToString();
      for (const TorusReqFit &F : JF.reqFits)
        Out += " " + F.cost.ToString(true);
      Out += "\n";
    }
    return Out;
  };
  // The results without a pool are the reference for all other runs.
  SetPool(0);
  const std::string Best0 = Place(false), Any0 = Place(true);
  // Makes sure that something was placed; otherwise the comparisons below would hold for empty
  // texts.
  EXPECT_NE(std::string::npos, Best0.find("@")) << Best0;
  for (int Workers : {1, 8}) {
    SetPool(Workers);
    EXPECT_EQ(Best0, Place(false)) << Workers << " workers";
    EXPECT_EQ(Any0, Place(true)) << Workers << " workers";
  }
  // A pool that refuses every request: the calling thread tests all chunks itself.
  ASSERT_EQ(0, pthread_mutex_lock(&ClientThreadPool->RequestMutex));
  // The flag is set under the request mutex, because the pool's threads run at the same time.
  ClientThreadPool->IsStopping = true;
  ASSERT_EQ(0, pthread_mutex_unlock(&ClientThreadPool->RequestMutex));
  EXPECT_EQ(Best0, Place(false)) << "refused requests";
  ASSERT_EQ(0, pthread_mutex_lock(&ClientThreadPool->RequestMutex));
  // The flag is put back so that TearDown() finds a normally running pool to destroy.
  ClientThreadPool->IsStopping = false;
  ASSERT_EQ(0, pthread_mutex_unlock(&ClientThreadPool->RequestMutex));
}

TEST_F(TorusFitTest, RecordedPlacementMatchesOnBusyNodesOnly)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusJob *T = Occupy("fit.m1", {1, 4, 2}, 0, 0, 0, S);
  // Matching needs a recorded place, so the test depends on this.
  ASSERT_TRUE(T->Reqs()[0].Placed());
  knl_t Same;
  // The first Count busy nodes of the placement.
  auto Fill = [&](size_t Count) {
    // Writes the first Count busy nodes and then the terminator, so a shorter list overwrites a
    // longer one without leaving a rest behind.
    int I = 0;
    for (const TorusNode *N : T->Reqs()[0].busyNodes) {
      if ((size_t)I == Count)
        break;
      KNLSetNodeAtIndex(&Same, I, N->kuvoNode);
      KNLSetTCAtIndex(&Same, I++, 1);
    }
    KNLTerminateAtIndex(&Same, I);
  };
  // The box 1x4x2 is fully occupied, so this is 8, and the shorter list below has 7.
  const size_t Busy = T->Reqs()[0].busyNodes.size();
  Fill(Busy);
  EXPECT_TRUE(A->JobPlacementMatches(T, &Same));
  // Idle nodes take no part.
  T->Reqs()[0].idleNodes.insert(const_cast<TorusNode *>(At(0, 0, 5)));
  EXPECT_TRUE(A->JobPlacementMatches(T, &Same));
  // One node fewer, or no placement: no match.
  Fill(Busy - 1);
  EXPECT_FALSE(A->JobPlacementMatches(T, &Same));
  Fill(Busy);
  // Without a location the requirement is not placed, even though its busy nodes are still the
  // same as in the list.
  T->Reqs()[0].location = TorusLocation::None();
  EXPECT_FALSE(A->JobPlacementMatches(T, &Same));

  // A job whose placement matches is not searched again: FindFit hands its placement back.
  T->Reqs()[0].location = TorusLocation(A->SystemShape(), 0, 0, 0);
  TorusState W = S;
  const int64_t Before = A->Stats().countFitShape;
  TorusJobFit JF = A->FindFit(T, &Same, W, true);
  // An unchanged count shows that no shape was swept.
  EXPECT_EQ(Before, A->Stats().countFitShape);
  EXPECT_EQ("1x2x2@0.0.0", JF.ToString());
}

TEST_F(TorusFitTest, PreemptingWithoutVictimsStartsTheJob)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  std::string EMsg = "kept";
  // Without a job, or with one the allocator does not know, the answer is 0 and the message stays
  // untouched.
  EXPECT_EQ(0, A->PreemptJobs(nullptr, EMsg));
  kjob_t *J = Job("fit.p1", {{}});
  EXPECT_EQ(0, A->PreemptJobs(J, EMsg)) << "not a known job";
  EXPECT_EQ("kept", EMsg);

  // A known job whose box holds nobody else starts without preempting.
  kjob_t *P = Job("fit.p2", {{At(0, 0, 0)->nodeId, At(0, 1, 0)->nodeId}});
  KJobTrack(P);
  // The job is now known to the allocator, which the call for fit.p1 above lacked.
  ASSERT_NE(nullptr, A->CreateJob(P, {}, false));
  KTestLog L;
  L.Start(3);
  EXPECT_EQ(1, A->PreemptJobs(P, EMsg));
  EXPECT_EQ(std::string::npos, L.Text().find("preempting")) << "nothing at INFO";

  // A job on its nodes that is not active is passed over.
  TorusJob *V = Occupy("fit.p3", {1, 2, 1}, 0, 0, 0, A->PresentState());
  // Set after the start, so the job still holds its nodes but no longer counts as active.
  V->KuvoJob()->State = kjsIdle;
  KTestLog L2;
  L2.Start(3);
  // The inactive job is counted in the log line, yet it neither stops fit.p2 from starting nor
  // leaves an error text.
  EXPECT_EQ(1, A->PreemptJobs(P, EMsg));
  EXPECT_NE(std::string::npos, L2.Text().find("preempting 1 jobs to allow fit.p2 to start"));
  EXPECT_EQ("kept", EMsg);
  // Takes back KJobTrack() above, so the job table does not keep this job beyond the test.
  KJobForget(P);
}

// Nodes that other jobs' reservations hold idle during the job's window are not offered.
TEST_F(TorusFitTest, IdleNodesOfOverlappingReservationsAreRemoved)
{
  Build("TORUSDIMENSIONS=1x2x16", 1, 2, 16);
  const long Now = KSched.Time;
  // The reservation table is given pointers to these elements. A deque keeps them valid as it
  // grows at the end, where a vector could move them.
  std::deque<krsv_t> Rsvs;
  // A job of two diagonal nodes at Z: its box holds the other two idle.
  auto Reserved = [&](const std::string &Name, int Z, long Start, long End) {
    kjob_t *J = Job(Name, {{At(0, 0, Z)->nodeId, At(0, 1, Z + 1)->nodeId}});
    TorusJob *T = A->CreateJob(J, {}, false);
    // Nodes 0.0.Z and 0.1.Z+1 span a box of 1x2x2, so 0.1.Z and 0.0.Z+1 are held idle.
    EXPECT_EQ(2u, T->Reqs()[0].idleNodes.size());
    Rsvs.emplace_back();
    krsv_t *R = &Rsvs.back();
    KUStrCpy(R->Name, Name.c_str(), sizeof(R->Name));
    R->J = J;
    R->StartTime = (unsigned long)Start;
    R->EndTime = (unsigned long)End;
    R->CTime = Rsvs.size();
    KRsvTableInsert(R->Name, R);
  };
  Reserved("fit.r1", 0, Now - 100, Now + 1000);  // running now
  Reserved("fit.r2", 4, Now + 1800, Now + 5000); // starts within the hour
  Reserved("fit.r3", 8, Now + 7200, Now + 9000); // starts after the job would end
  // The job's window is now to now + 3600. The first reservation ends at 1000 and the second
  // starts at 1800, so both overlap it; the third starts at 7200 and does not.
  TorusJob *T = TJob("fit.r0", {{4, 1}});
  TorusNodeSet Nodes = A->AllComputeNodes();
  const int64_t Before = A->Stats().countRemoveIdleOverlap;
  A->RemoveIdleOverlap(T, Nodes, S);
  EXPECT_EQ(Before + 1, A->Stats().countRemoveIdleOverlap);
  // Two idle nodes from each of the two overlapping reservations are gone, 4 in all. The nodes on
  // which those jobs run are not taken out here.
  EXPECT_EQ(A->AllComputeNodes().size() - 4, Nodes.size());
  for (const TorusLocation &Gone : {TorusLocation(A->SystemShape(), 0, 1, 0),
                                    TorusLocation(A->SystemShape(), 0, 0, 1),
                                    TorusLocation(A->SystemShape(), 0, 1, 4),
                                    TorusLocation(A->SystemShape(), 0, 0, 5)})
    EXPECT_EQ(0u, Nodes.count(A->NodeAt(Gone))) << Gone.ToString();
  EXPECT_EQ(1u, Nodes.count(const_cast<TorusNode *>(At(0, 1, 8))));
  EXPECT_EQ(1u, Nodes.count(const_cast<TorusNode *>(At(0, 0, 9))));
  // The table is emptied while Rsvs still exists, as its entries point into it.
  KRsvHT.clear();
}

} // namespace
