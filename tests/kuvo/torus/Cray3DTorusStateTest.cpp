/*
 * Checks the states that the allocator derives from the scheduler's node table, and the per-block
 * counts in them. The fixture configures a one-chassis torus of 32 nodes; a test then fills the
 * node table, changes node states and calls UpdateResourceInfo, which rebuilds the ideal, idle and
 * present states, so the changes have to come before that call. Counts are kept from the node
 * block up to the system, so a single mark shows on five levels. Tests that mark nodes do so on a
 * copy of the idle state and leave the allocator's own untouched.
 */
#include "Cray3DTorusNodeAlloc.h"

#include "TorusTestUtil.h"

namespace {

class Cray3DTorusStateTest : public TorusTest {
 protected:
  void SetUp() override
  {
    TorusTest::SetUp();
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
    Geometry(FullGeometry(1, 2, 8));
    A = Alloc("TORUSDIMENSIONS=1x2x8");
    ASSERT_TRUE(A->IsConfigured());
  }
  void TearDown() override
  {
    // The fixture object outlives TearDown, so without this reset the allocator would be destroyed
    // only after the base class has cleaned up.
    A.reset();
    TorusTest::TearDown();
  }
  // Scheduler nodes for every torus node but those in Unknown.
  void NodeTable(const std::set<std::string> &Unknown = {})
  {
    for (const std::string &N : Names)
      if (Unknown.count(N) == 0)
        Node(N);
  }
  // Gives null for a name that isn't in the node table. Callers dereference the result directly,
  // so they may pass only names that NodeTable has added.
  knode_t *Find(const std::string &Name)
  {
    knode_t *N = nullptr;
    KNodeFind(Name.c_str(), &N);
    return N;
  }
  std::unique_ptr<Cray3DTorusNodeAlloc> A;
};

TEST_F(Cray3DTorusStateTest, UpdateRebuildsStatesFromTheNodeTable)
{
  NodeTable({"nid00030", "nid00031"});
  Find("nid00001")->State = knsDrained;
  Find("nid00002")->State = knsDown;
  Find("nid00003")->State = knsDraining;
  Find("nid00004")->State = knsFlush;
  Find("nid00005")->State = knsBusy;
  KUStrCpy(Find("nid00006")->Location, "rack9", sizeof(Find("nid00006")->Location));
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());

  const TorusBlock *Sys = A->SystemBlock();
  // The ideal state ignores whether nodes are up: 32 positions less the two unknown nodes give 30.
  // The idle state also leaves out the drained, down, draining and flushing nodes, which gives 26.
  EXPECT_EQ(30, A->IdealState().BlockFreeCount(Sys));
  EXPECT_EQ(26, A->IdleState().BlockFreeCount(Sys));
  EXPECT_EQ(26, A->PresentState().BlockFreeCount(Sys));
  TorusNode *Drained = A->GetNode("nid00001");
  EXPECT_TRUE(A->IdleState().NodeDown(Drained));
  EXPECT_FALSE(A->IdleState().NodeAvailable(Drained));
  EXPECT_TRUE(A->IdealState().NodeAvailable(Drained));
  EXPECT_TRUE(A->IdleState().NodeAvailable(A->GetNode("nid00005"))) << "busy is not down";
  TorusNode *Gone = A->GetNode("nid00030");
  // A node named in the geometry but absent from the node table keeps its name, yet counts as a
  // service node and isn't available even in the ideal state.
  EXPECT_TRUE(Gone->ServiceNode());
  EXPECT_EQ(0u, Gone->ToString().find("Service Node nid00030 at "));
  EXPECT_FALSE(A->IdealState().NodeAvailable(Gone));
  EXPECT_EQ(0u, A->GetNode("nid00000")->ToString().find("Node nid00000 at "));
  EXPECT_EQ(4u, A->GetDownNodes().size());
  // Empty locations are filled with the torus position; set ones are kept.
  EXPECT_STREQ(A->GetNode("nid00000")->location.ToString().c_str(), Find("nid00000")->Location);
  EXPECT_STREQ("rack9", Find("nid00006")->Location);

  // A node that leaves the table becomes a service position at the next update.
  KNodeTableReset();
  NodeTable({"nid00000"});
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  EXPECT_TRUE(A->GetNode("nid00000")->ServiceNode());
  // Only nid00000 is missing now, so 32 - 1 = 31. The earlier down states went with the old table,
  // and nid00030 and nid00031 count again.
  EXPECT_EQ(31, A->IdleState().BlockFreeCount(Sys));
}

TEST_F(Cray3DTorusStateTest, UpdateWithoutDimensionsFails)
{
  // This allocator never receives a configuration, unlike the fixture's, so the update has no
  // dimensions to work with.
  Cray3DTorusNodeAlloc Bare;
  CaptureLog(1);
  EXPECT_EQ(FAILURE, Bare.UpdateResourceInfo());
  EXPECT_NE(std::string::npos,
            LogText().find(std::string("invalid configuration for node allocation policy ") +
                           KNAllocPolicy[knalCray3DTorus] + ": no TORUSDIMENSIONS specified"));
}

TEST_F(Cray3DTorusStateTest, UpdateReportsIterationStatistics)
{
  NodeTable();
  KSched.Iteration = 1;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  EXPECT_EQ(0, A->Stats().iterations) << "the first iterations are not counted";
  KSched.Iteration = 2;
  CaptureLog(3);
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  const std::string Text = LogText();
  EXPECT_EQ(1, A->Stats().iterations);
  // Both updates count as calls, although only the second one counts as an iteration.
  EXPECT_EQ(2, A->Stats().countApiUpdateResourceInfo);
  EXPECT_NE(std::string::npos, Text.find("Cray3DTorusNodeAlloc stats (iteration 1): "));
  EXPECT_NE(std::string::npos, Text.find("Cray3DTorusNodeAlloc stats (lifetime): "));
}

TEST_F(Cray3DTorusStateTest, SanityCheckReportsDoubleCountedNodes)
{
  NodeTable();
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  TorusState S = A->IdleState();
  // The node is already free, so freeing it again lifts its node, Gemini, blade, chassis and
  // system blocks one above their maximum, for example 33 of 32 on the system.
  S.MarkNodeAvailable(A->GetNode("nid00007"), true, false);
  CaptureLog(1);
  A->SanityCheckState(A->IdleState());
  A->SanityCheckState(S);
  const std::string Text = LogText();
  EXPECT_NE(std::string::npos, Text.find("FreeCount > Max on 5 blocks"));
  // First and last match coincide only if the text occurs once, so the check of the untouched idle
  // state logged nothing.
  EXPECT_EQ(Text.find("FreeCount"), Text.rfind("FreeCount")) << "the idle state itself is sound";

  TorusState T = A->IdleState();
  // One take followed by two returns, with internal fragmentation counted in each, leaves that
  // count at 0 + 1 - 1 - 1 = -1 on the five blocks above the node and its own.
  T.MarkNodeAvailable(A->GetNode("nid00007"), false, true);
  T.MarkNodeAvailable(A->GetNode("nid00007"), true, true);
  T.MarkNodeAvailable(A->GetNode("nid00007"), true, true);
  CaptureLog(1);
  A->SanityCheckState(T);
  const std::string Neg = LogText();
  EXPECT_NE(std::string::npos, Neg.find("IntFragCount < 0 on 5 blocks"));
}

TEST_F(Cray3DTorusStateTest, EligibleAndRouteThroughMarksCountPerBlock)
{
  NodeTable();
  Find("nid00002")->State = knsDown;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  TorusState S = A->IdleState();
  const TorusBlock *Sys = A->SystemBlock();
  TorusNode *N0 = A->GetNode("nid00000"), *N1 = A->GetNode("nid00001"), *N2 = A->GetNode("nid00002");
  S.MarkNodesEligible({N0, N1, N2});
  EXPECT_EQ(2, S.BlockEligibleCount(Sys));
  EXPECT_FALSE(S.NodeEligible(N2)) << "down nodes stay ineligible";
  S.MarkNodesEligible({N1});
  EXPECT_EQ(1, S.BlockEligibleCount(Sys)) << "marks replace the previous ones";
  EXPECT_FALSE(S.NodeEligible(N0));

  S.MarkNodesRouteThrough({{TorusNodeSet{N0, N1}, 100}, {TorusNodeSet{N1, N2}, 300}});
  // N0 and N1 count, N2 is down and doesn't. N1 carries 300 and not 400, so shadows of overlapping
  // sets aren't added up.
  EXPECT_EQ(2, S.BlockRouteThroughCount(Sys)) << "a node in two sets counts once";
  EXPECT_EQ(300, S.BlockLargeJobShadow(N1->block));
  EXPECT_EQ(100, S.BlockLargeJobShadow(N0->block));
  EXPECT_EQ(300, S.BlockLargeJobShadow(Sys));
  EXPECT_FALSE(S.NodeRouteThrough(N2));
}

TEST_F(Cray3DTorusStateTest, NodeListsTranslateToTorusNodes)
{
  NodeTable();
  Node("outside");
  kjob_t *J = Job("j1", {{"nid00003", "outside", "nid00001"}, {}});
  TorusNodeSet S = A->NLToNodeSet(&J->Req[0]->NodeList);
  // The node "outside" is known to the scheduler but has no torus position, so it is dropped
  // without failing the translation.
  ASSERT_EQ(2u, S.size());
  EXPECT_EQ("nid00001", (*S.begin())->nodeId) << "sets follow location order";
  EXPECT_TRUE(A->NLToNodeSet(&J->Req[1]->NodeList).empty());
  std::vector<TorusPlacedShape> P = A->NodeSetToPlacedShapes(S);
  // Nodes aren't merged into larger boxes: each one in the set gives its own 1x1x1 shape.
  ASSERT_EQ(2u, P.size());
  EXPECT_EQ(TorusShape(1, 1, 1), P[0].shape);
  EXPECT_EQ(A->GetNode("nid00001")->location, P[0].location);
  EXPECT_EQ(nullptr, A->GetNode("outside"));
}

TEST_F(Cray3DTorusStateTest, UsableNodesLeaveDownNodesOutAndWrapOnce)
{
  NodeTable();
  Find("nid00000")->State = knsDown;
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  const TorusShape Sys = A->SystemShape();
  TorusNodeSet U = A->GetUsableNodes(TorusShape(1, 2, 2), TorusLocation(Sys, 0, 0, 0), A->IdleState());
  // The box covers 1 * 2 * 2 = 4 positions, and the down node nid00000 is one of them.
  EXPECT_EQ(3u, U.size());
  // A box longer than the ring visits positions twice but holds them once.
  TorusNodeSet W = A->GetUsableNodes(TorusShape(1, 1, 10), TorusLocation(Sys, 0, 1, 0), A->IdleState());
  // Z has 8 positions, so steps 8 and 9 wrap to 0 and 1, which the set already holds.
  EXPECT_EQ(8u, W.size());
  EXPECT_TRUE(A->GetUsableNodes(TorusShape(1, 1, 1), TorusLocation::None(), A->IdleState()).empty());
}

} // namespace
