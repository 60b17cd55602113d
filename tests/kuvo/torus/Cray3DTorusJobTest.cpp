/*
 * Checks the life of a job record in the torus allocator, from the geometry text a user gives to
 * the deletion of the record. ParseGeometry stores the text on the job's requirements, CreateJob
 * copies it into a record, RegisterJob derives a placement from the allocated nodes and starts the
 * job on the present state, and UnregisterJob books its usage and frees the nodes. The record
 * outlives unregistering until DestroyJob or DeleteJobIfTemp removes it. Every test first calls
 * Torus, which also refresh the present state.
 */
#include "Cray3DTorusNodeAlloc.h"

#include "KReqAttr.h"
#include "TorusTestUtil.h"

namespace {

class Cray3DTorusJobTest : public TorusTest {
 protected:
  void SetUp() override
  {
    TorusTest::SetUp();
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
  }
  void TearDown() override
  {
    // The allocator is destroyed before the base fixture takes down what it was built on.
    A.reset();
    TorusTest::TearDown();
  }
  // A configured allocator over a full geometry with every node in the node table.
  void Torus(int X, int YG, int Z)
  {
    Geometry(FullGeometry(X, YG, Z));
    const std::string Cfg = "TORUSDIMENSIONS=" + std::to_string(X) + "x" + std::to_string(YG) +
                            "x" + std::to_string(Z);
    A = Alloc(Cfg.c_str());
    ASSERT_TRUE(A->IsConfigured());
    for (const std::string &N : Names)
      Node(N);
    ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  }
  // Gives null when the requirement has no geometry, since a dynamic_cast of a null pointer is
  // null. The tests use that to tell a cleared part from a set one.
  static const TorusExplicitGeo *Geo(const kjob_t *J, int R)
  {
    return dynamic_cast<const TorusExplicitGeo *>(J->Req[R]->TAGeometry);
  }
  // The name of the node at node position (X, Y, Z).
  std::string At(int X, int Y, int Z)
  {
    return A->NodeAt(TorusLocation(A->SystemShape(), X, Y, Z))->nodeId;
  }
  std::unique_ptr<Cray3DTorusNodeAlloc> A;
};

TEST_F(Cray3DTorusJobTest, ParseGeometryStoresElementsInNodeUnits)
{
  Torus(2, 12, 8); // 24 node rows in Y
  const TorusShape Sys = A->SystemShape();
  struct Row { const char *Name, *Text, *Want0, *Want1; };
  // The "torus:" prefix and blanks before numbers do not survive into the stored text. A plus sign
  // separates requirements and a slash separates alternatives within one requirement, so the
  // alternatives row leaves the second requirement without a geometry.
  const Row Rows[] = {
      {"prefix, shape and location", "torus:2x2x4@0.1.0", "2x2x4@0.1.0", ""},
      {"maxz", "2x2x4:maxz=8", "2x2x4:maxz=8", ""},
      {"location alone", "@1.0.3", "@1.0.3", ""},
      {"shape Y at the torus length", "1x12x1", "1x12x1", ""},
      {"two requirements", "1x1x1+2x2x2", "1x1x1", "2x2x2"},
      {"trailing separator", "1x1x1+", "1x1x1", ""},
      {"alternatives", "1x1x1/2x2x2", "1x1x1/2x2x2", ""},
      {"blanks before numbers", " 1x 2x 3@ 1. 2. 3", "1x2x3@1.2.3", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Two requirements, so that text after a plus sign has a place to go.
    kjob_t *J = Job(std::string("p") + R.Name, {{}, {}});
    std::string EMsg;
    ASSERT_EQ(SUCCESS, A->ParseGeometry(J, R.Text, false, EMsg)) << EMsg;
    EXPECT_EQ(R.Want0, (Geo(J, 0) != nullptr) ? Geo(J, 0)->ToString() : "");
    EXPECT_EQ(R.Want1, (Geo(J, 1) != nullptr) ? Geo(J, 1)->ToString() : "");
  }
  kjob_t *J = Job("nodes", {{}});
  std::string EMsg;
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "torus:2x2x4@0.1.0", true, EMsg));
  const TorusExplicitGeo::Element &E = Geo(J, 0)->Elements().at(0);
  // Only Y is converted, at two node rows per unit: shape Y 2 becomes 4 and location Y 1 becomes
  // 2. ToString converts back, so the rows above print the numbers as typed.
  EXPECT_EQ(TorusShape(2, 4, 4), E.shape);
  EXPECT_EQ(TorusLocation(Sys, 0, 2, 0), E.location);
  EXPECT_EQ(0, E.maxz);
  EXPECT_TRUE(Geo(J, 0)->FromTemplate());
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "@1.0.3", false, EMsg));
  // A location alone leaves the shape as None, which is distinct from a shape with zero extents.
  EXPECT_EQ(TorusShape::None(), Geo(J, 0)->Elements().at(0).shape);
  EXPECT_FALSE(Geo(J, 0)->FromTemplate());
}

TEST_F(Cray3DTorusJobTest, ParseGeometryRefusesBadElementsByName)
{
  Torus(2, 12, 8);
  struct Row { const char *Name, *Text, *Want; };
  // On this 2x12x8 torus, maxz must lie between the shape's own Z and 8. A shape may have Y up to
  // 12, but locations count from 0, so Y 12 is already outside. A number too large to represent is
  // refused and does not wrap into a valid extent.
  const Row Rows[] = {
      {"unknown option", "2x2x4:max=8", "unrecognized string in geometry: ':max=8'"},
      {"maxz below Z", "2x2x4:maxz=3", "invalid maxz in geometry '2x2x4:maxz=3'"},
      {"maxz above the torus", "2x2x4:maxz=9", "invalid maxz in geometry '2x2x4:maxz=9'"},
      {"zero extent", "0x1x1", "invalid shape in geometry '0x1x1'"},
      {"extra separator", "2x2x2x", "invalid shape in geometry '2x2x2x'"},
      {"Y past the torus", "1x13x1", "invalid shape in geometry '1x13x1'"},
      {"location Y past the torus", "1x1x1@0.12.0", "invalid location in geometry '1x1x1@0.12.0'"},
      {"negative location", "@-1.0.0", "invalid location in geometry '@-1.0.0'"},
      {"huge number", "99999999999999999999x1x1",
       "invalid shape in geometry '99999999999999999999x1x1'"},
      {"empty alternative", "1x1x1//2x2x2", "invalid shape in geometry ''"},
      {"more parts than requirements", "1x1x1+1x1x1+1x1x1",
       "too many requirements in geometry '1x1x1+1x1x1+1x1x1'"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(std::string("b") + R.Name, {{}, {}});
    std::string EMsg;
    EXPECT_EQ(FAILURE, A->ParseGeometry(J, R.Text, false, EMsg));
    EXPECT_EQ(R.Want, EMsg);
    // Nothing is stored in any row. A valid first alternative is dropped when a later one in the
    // same part is bad, and the surplus of parts is noticed before the first part is applied.
    EXPECT_EQ(nullptr, J->Req[0]->TAGeometry);
  }
  kjob_t *J = Job("null", {{}});
  std::string EMsg;
  EXPECT_EQ(FAILURE, A->ParseGeometry(J, nullptr, false, EMsg));
  EXPECT_EQ("null geometry string", EMsg);
}

TEST_F(Cray3DTorusJobTest, ParseGeometryKeepsEarlierPartsAndReplacesOrClears)
{
  Torus(2, 12, 8);
  kjob_t *J = Job("j", {{}, {}});
  std::string EMsg;
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "2x2x2+2x2x2", false, EMsg));
  // Parts are applied from left to right with no rollback, so a caller that gets FAILURE may find
  // earlier requirements already changed.
  EXPECT_EQ(FAILURE, A->ParseGeometry(J, "1x1x1+0x1x1", false, EMsg));
  EXPECT_EQ("1x1x1", Geo(J, 0)->ToString()) << "the part before the bad one is applied";
  EXPECT_EQ("2x2x2", Geo(J, 1)->ToString()) << "the failing part is unchanged";
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "+1x1x1", false, EMsg));
  EXPECT_EQ(nullptr, J->Req[0]->TAGeometry) << "an empty part clears";
  EXPECT_EQ("1x1x1", Geo(J, 1)->ToString());
  // The text reads back to the same geometry.
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "2x3x4:maxz=6@1.2.3/@0.0.1", false, EMsg));
  const std::string Text = Geo(J, 0)->ToString();
  kjob_t *K = Job("k", {{}});
  // Text is what ToString produced, so this proves that printed geometry is itself valid input,
  // including maxz, a location and an alternative without a shape.
  ASSERT_EQ(SUCCESS, A->ParseGeometry(K, Text.c_str(), false, EMsg));
  EXPECT_EQ(Text, Geo(K, 0)->ToString());
  // A copied requirement gets its own copy; destroying requirements frees them (sanitizers).
  kreq_t Copy;
  ASSERT_EQ(SUCCESS, KReqDuplicate(&Copy, J->Req[0]));
  ASSERT_NE(nullptr, Copy.TAGeometry);
  // Separate objects are needed because each requirement frees its own geometry; a shared pointer
  // would be deleted twice.
  EXPECT_NE(J->Req[0]->TAGeometry, Copy.TAGeometry);
  EXPECT_EQ(Text, Copy.TAGeometry->ToString());
  delete Copy.TAGeometry;
  // The requirement attribute shows the geometry's text.
  std::string Attr;
  KReqAToString(J, J->Req[0], krqaReqTAGeometry, Attr);
  EXPECT_EQ(Text, Attr);
}

TEST_F(Cray3DTorusJobTest, RequirementCountsFromTasksAndNodeLists)
{
  Torus(1, 2, 8);
  kjob_t *J = Job("c", {{"nid00000", "nid00001"}, {}, {}});
  // The two entries differ, 4 and 8, to show which one sets the tasks per node when the
  // requirement gives none.
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 4);
  KNLSetTCAtIndex(&J->Req[0]->NodeList, 1, 8);
  J->Req[0]->TasksPerNode = 0;
  J->Req[0]->NodeCount = 0;
  J->Req[0]->TaskCount = 10;
  J->Req[1]->TasksPerNode = 2;
  J->Req[1]->NodeCount = 5;
  J->Req[2]->TaskCount = 7; // no list entries: 1024 tasks per node
  // One list per requirement, in the same order; the last two stay empty.
  std::vector<knl_t> Lists(3);
  Lists[0] = J->Req[0]->NodeList;
  auto Counts = A->GetReqCounts(J, Lists.data());
  ASSERT_EQ(3u, Counts.size());
  // 10 tasks at 4 per node round up to 3 nodes. Counting with 8 per node would give 2 nodes, too
  // few if the smaller node is among them.
  EXPECT_EQ(std::make_pair(3, 4), Counts[0]);
  // An explicit node count and tasks per node are taken as they are.
  EXPECT_EQ(std::make_pair(5, 2), Counts[1]);
  EXPECT_EQ(std::make_pair(1, 1024), Counts[2]);
  knl_t Big;
  knode_t *N0 = nullptr;
  KNodeFind("nid00000", &N0);
  KNLSetNodeAtIndex(&Big, 0, N0);
  // An entry of 2000 is above the limit and is cut to 1024, the same value a missing list gives.
  KNLSetTCAtIndex(&Big, 0, 2000);
  KNLTerminateAtIndex(&Big, 1);
  EXPECT_EQ(1024, Cray3DTorusNodeAlloc::MaxTasksPerNode(&Big));
  EXPECT_EQ(1024, Cray3DTorusNodeAlloc::MaxTasksPerNode(nullptr));
  // A list entry of 0 tasks does not divide by zero.
  KNLSetTCAtIndex(&Lists[0], 0, 0);
  J->Req[0]->TaskCount = 10;
  Counts = A->GetReqCounts(J, Lists.data());
  // The zero entry counts as 1 task per node, so 10 tasks need 10 nodes.
  EXPECT_EQ(std::make_pair(10, 1), Counts[0]);
}

TEST_F(Cray3DTorusJobTest, CreateJobCopiesGeometryAndReusesAnExistingRecord)
{
  Torus(1, 2, 8);
  kjob_t *J = Job("c1", {{}});
  std::string EMsg;
  ASSERT_EQ(SUCCESS, A->ParseGeometry(J, "1x1x2:maxz=4", false, EMsg));
  // The pair is the node count and the tasks per node. Without a placement the requirement is not
  // yet Placed.
  TorusJob *T = A->CreateJob(J, {{2, 1}}, false);
  ASSERT_NE(nullptr, T);
  ASSERT_EQ(1u, T->Reqs().size());
  EXPECT_EQ(2, T->Reqs()[0].nodeCount);
  EXPECT_FALSE(T->Reqs()[0].Placed());
  EXPECT_EQ("1x1x2:maxz=4", T->Reqs()[0].explicitGeo.ToString());
  EXPECT_TRUE(T->IsTopaware());
  EXPECT_TRUE(T->HasExplicitGeometry());
  EXPECT_EQ("Job c1 (2 nodes)", T->ToString());
  EXPECT_EQ(1, A->Stats().countJobCreate);
  CaptureLog(1);
  // The existing record wins: the new count of 5 nodes is ignored, the log says so, and the
  // requirement keeps 2.
  EXPECT_EQ(T, A->CreateJob(J, {{5, 1}}, false));
  EXPECT_NE(std::string::npos, LogText().find("c1: a TorusJob object already exists"));
  EXPECT_EQ(2, T->Reqs()[0].nodeCount);
  // A job without requirements has no nodes and costs of 0, not NaN.
  kjob_t *E = Job("empty", {});
  TorusJob *TE = A->CreateJob(E, {}, true);
  ASSERT_NE(nullptr, TE);
  EXPECT_EQ(0, TE->NodeCount());
  EXPECT_EQ(0.0, TE->Cost());
  EXPECT_EQ(0.0, TE->AppCost());
  EXPECT_EQ(0.0, TE->IdealAppCost());
}

TEST_F(Cray3DTorusJobTest, RegisterDerivesTheBoxAndStartsTheJob)
{
  Torus(1, 2, 8);
  // Busy at z 0 and z 2 of node row 0: the box runs z 0 to 2 and holds z 1 idle.
  kjob_t *J = Job("r1", {{At(0, 0, 0), At(0, 0, 2)}});
  // With a start time set, registering also starts the job on the present state.
  J->StartTime = KSched.Time - 10;
  ASSERT_EQ(SUCCESS, A->RegisterJob(J));
  TorusJob *T = A->GetJob("r1");
  ASSERT_NE(nullptr, T);
  const TorusJob::Req &R = T->Reqs().at(0);
  EXPECT_EQ(TorusShape(1, 1, 3), R.shape);
  EXPECT_EQ(TorusLocation(A->SystemShape(), 0, 0, 0), R.location);
  EXPECT_EQ(2u, R.busyNodes.size());
  EXPECT_EQ(1u, R.idleNodes.size()) << "the position between them is held idle";
  // Y prints as 0 because one node row is less than a full Y unit of two, and the division drops
  // the remainder.
  EXPECT_EQ("Job r1 (2 nodes, 1x0x3@0.0.0)", T->ToString());
  // P refers to the live present state, so the checks after unregistering see the change without
  // fetching it again.
  TorusState &P = A->PresentState();
  for (const TorusNode *N : R.busyNodes) {
    EXPECT_FALSE(P.NodeAvailable(N));
    EXPECT_EQ(1u, P.ActiveJobs(N).count("r1"));
  }
  EXPECT_EQ(1u, P.ActiveJobs().count("r1"));
  // The idle position at z 1 is unavailable to others and counts as internal fragmentation.
  EXPECT_EQ(1, P.BlockIntFragCount(A->SystemBlock()));
  EXPECT_EQ(1, A->Stats().countJobStart[0]);

  // Unregistering books the node-seconds and frees the nodes; the record stays.
  J->AWallTime = 100;
  ASSERT_EQ(SUCCESS, A->UnregisterJob(J));
  // The job is charged for its whole box: 3 nodes for 100 s give 300, of which the 1 idle node
  // accounts for 100.
  EXPECT_EQ(300, A->Stats().countNodeSecondsAlloc);
  EXPECT_EQ(100, A->Stats().countNodeSecondsIntFrag);
  EXPECT_EQ(0, P.BlockIntFragCount(A->SystemBlock()));
  EXPECT_EQ(A->IdleState().BlockFreeCount(A->SystemBlock()), P.BlockFreeCount(A->SystemBlock()));
  EXPECT_NE(nullptr, A->GetJob("r1"));
  // R and T point into the record, so they must not be used after this call.
  ASSERT_EQ(SUCCESS, A->DestroyJob(J));
  EXPECT_EQ(nullptr, A->GetJob("r1"));
  EXPECT_EQ(1, A->Stats().countJobDestroy);
}

TEST_F(Cray3DTorusJobTest, UnregisterBeforeStartBooksNothing)
{
  Torus(1, 2, 8);
  kjob_t *J = Job("u1", {{At(0, 0, 0)}});
  J->StartTime = KSched.Time;
  ASSERT_EQ(SUCCESS, A->RegisterJob(J));
  // Clearing the start time makes the job look as if it never started. The wall time is nonzero,
  // so a wrong booking would show up in the counters.
  J->StartTime = 0;
  J->AWallTime = 50;
  ASSERT_EQ(SUCCESS, A->UnregisterJob(J));
  EXPECT_EQ(0, A->Stats().countNodeSecondsAlloc);
  EXPECT_EQ(0, A->Stats().countJobStop[0]);
  EXPECT_EQ(SUCCESS, A->UnregisterJob(Job("unknown", {{}}))) << "no record is no error";
}

TEST_F(Cray3DTorusJobTest, MonitorModeRebuildsTheRecordFromTheNodes)
{
  Torus(1, 2, 8);
  kjob_t *J = Job("m1", {{At(0, 0, 0)}});
  J->StartTime = KSched.Time;
  ASSERT_EQ(SUCCESS, A->RegisterJob(J));
  ASSERT_EQ(SUCCESS, A->UnregisterJob(J));
  // The job moved to another node meanwhile.
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, nullptr);
  knode_t *N = nullptr;
  KNodeFind(At(0, 0, 5).c_str(), &N);
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N);
  // The mode changes only now, so the first registration follows the normal path and leaves a
  // record that places the job at z 0.
  KSched.Mode = ksmMonitor;
  CaptureLog(7);
  ASSERT_EQ(SUCCESS, A->RegisterJob(J));
  EXPECT_NE(std::string::npos,
            LogText().find("m1: in monitor mode so deriving topology info from actual node "
                           "allocation"));
  // The old record survived UnregisterJob, and reusing it would still report z 0. Deriving again
  // from the node list gives z 5.
  EXPECT_EQ(TorusLocation(A->SystemShape(), 0, 0, 5), A->GetJob("m1")->Reqs()[0].location);
}

TEST_F(Cray3DTorusJobTest, TemporaryJobsAreDeletedAfterEvaluation)
{
  Torus(1, 2, 8);
  kjob_t *J = Job("t1", {{}});
  A->CreateJob(J, {{1, 1}}, false);
  // Without the temporary flag this call changes nothing, so it can follow any evaluation.
  A->DeleteJobIfTemp(J);
  EXPECT_NE(nullptr, A->GetJob("t1"));
  bmset(&J->IFlags, kjifTemporaryJob);
  A->DeleteJobIfTemp(J);
  EXPECT_EQ(nullptr, A->GetJob("t1"));
}

} // namespace
