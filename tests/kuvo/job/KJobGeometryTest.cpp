/*
 * Checks how a job's task layout and node lists turn into requirements, and how a partition can
 * reshape them. Geometry text is parsed into one requirement per node shape, and a refused text
 * leaves the earlier request in place. The job's node list is then split over its requirements,
 * with the global node going to the one without processors, and a local task list can be rebuilt
 * from such requirements. The partition tests convert task counts to board counts and back, using
 * the old counts saved in each requirement. The tests share the scheduler record and the partition
 * and node tables, so the fixture resets the tables around each test.
 */
#include "KJobGeometry.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KReq.h"
#include "KSMP.h"
#include "KJobTestJobs.h"
#include "KNL.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Each test starts with one job whose single requirement asks for one processor. On the way out
// the job is freed before the node table is reset, because its node lists are built from those
// nodes.
class KJobGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    KParReset();
    KNodeRegister();
    KNodeTableReset();
    J = KJobTestNew("geo.1");
    J->Req[0]->DRes.Procs = 1;
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    KNodeTableReset();
    KParReset();
    KSMPNodeDestroyAll();
  }

  knode_t *Node(const char *Name, int Procs)
  {
    knode_t *N = nullptr;
    // A fatal assertion can't be used here, since it returns without a value and this function
    // must return a node.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->CRes.Procs = Procs;
    return N;
  }

  // "name:count" of each entry of NL.
  static std::string NL(const knl_t &L)
  {
    std::string S;
    L.ToString(1, ",", '\0', 1, S);
    return S;
  }

  kjob_t *J = nullptr;
};

TEST_F(KJobGeometryTest, BracketGeometryMakesOneRequirementPerNodeShape)
{
  J->Req[0]->RMIndex = 2;
  // Nodes with the same number of tasks share a requirement. The groups have 2, 2 and 1 tasks, so
  // the first requirement gets 4 tasks on 2 nodes and the second gets 1 task on 1 node, 5 tasks on
  // 3 nodes in all.
  ASSERT_EQ(SUCCESS, KJobParseLLGeometry(J, "{(0,1)(2,3)(4)}"));
  kreq_t *R0 = J->Req[0];
  kreq_t *R1 = J->Req[1];
  ASSERT_NE(nullptr, R1);
  EXPECT_EQ(nullptr, J->Req[2]);
  EXPECT_EQ(4, R0->TaskCount);
  EXPECT_EQ(2, R0->NodeCount);
  EXPECT_EQ(2, R0->TasksPerNode);
  EXPECT_EQ(4, R0->TaskRequestList[0]);
  EXPECT_EQ(4, R0->TaskRequestList[1]);
  EXPECT_EQ(1, R1->TaskCount);
  EXPECT_EQ(1, R1->NodeCount);
  EXPECT_EQ(1, R1->TasksPerNode);
  EXPECT_EQ(1, R1->Index);
  EXPECT_EQ(2, R1->RMIndex) << "copied from the first requirement";
  EXPECT_EQ(1, R1->DRes.Procs);
  EXPECT_EQ(5, J->Request.TC);
  EXPECT_EQ(3, J->Request.NC);
  EXPECT_EQ(ktdArbGeo, J->DistPolicy);
  EXPECT_EQ(ktdArbGeo, J->SpecDistPolicy);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifExactTPN));
}

TEST_F(KJobGeometryTest, BracketGeometryRefusesTextWithoutGroups)
{
  // The value 7 is a marker: a refused text must leave the request as it was.
  J->Request.TC = 7;
  // The texts lack braces, groups, tasks within the group, and any content at all. Unlike too many
  // shapes, these failures put no hold on the job.
  for (const char *Geo : {"(0,1)(2)", "{}", "{ () }", ""}) {
    SCOPED_TRACE(Geo);
    EXPECT_EQ(FAILURE, KJobParseLLGeometry(J, Geo));
    EXPECT_EQ(7, J->Request.TC);
    EXPECT_EQ(nullptr, J->Req[1]);
    EXPECT_EQ(TRUE, bmisclear(&J->Hold));
  }
}

// A geometry of Shapes nodes, node k holding k + 1 tasks.
std::string Geometry(int Shapes)
{
  // No two nodes have the same task count, so none can be merged. Geometry(3) gives
  // "{(0)(1,2)(3,4,5)}", and n shapes hold n * (n + 1) / 2 tasks.
  std::string G = "{";
  int Task = 0;
  for (int K = 0; K < Shapes; K++) {
    G += "(";
    for (int T = 0; T <= K; T++)
      G += (T ? "," : "") + std::to_string(Task++);
    G += ")";
  }
  return G + "}";
}

TEST_F(KJobGeometryTest, ThirtyTwoNodeShapesAreAcceptedAndMoreHoldTheJob)
{
  // Each shape needs a requirement of its own, so 32 shapes fill slots 0 to 31 with 528 tasks in
  // total.
  ASSERT_EQ(SUCCESS, KJobParseLLGeometry(J, Geometry(32).c_str()));
  EXPECT_NE(nullptr, J->Req[31]);
  EXPECT_EQ(32 * 33 / 2, J->Request.TC);
  EXPECT_EQ(32, J->Request.NC);
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));

  kjob_t *K = KJobTestNew("geo.2");
  K->Request.TC = 3;
  EXPECT_EQ(FAILURE, KJobParseLLGeometry(K, Geometry(33).c_str()));
  EXPECT_EQ(TRUE, bmisset(&K->Hold, khBatch));
  EXPECT_EQ(3, K->Request.TC) << "nothing else changes";
  EXPECT_EQ(nullptr, K->Req[1]);
  // The fixture frees only its own job, so the second one is freed here.
  KJobTestFree(&K);
}

TEST_F(KJobGeometryTest, ParsedGeometryIsKeptAndAFailureKeepsTheOldOne)
{
  // The buffer starts with text so that clearing it on success can be seen.
  char EMsg[KMAX_LINE] = "x";
  ASSERT_EQ(SUCCESS, KJobParseGeometry(J, "{(0,1)}", FALSE, EMsg));
  EXPECT_STREQ("", EMsg);
  ASSERT_NE(nullptr, J->Geometry);
  EXPECT_STREQ("{(0,1)}", J->Geometry);

  // No braces: the topology-aware allocator's form, which the no-operation allocator refuses.
  EXPECT_EQ(FAILURE, KJobParseGeometry(J, "2x2x2", FALSE, EMsg));
  EXPECT_STRNE("", EMsg);
  EXPECT_STREQ("{(0,1)}", J->Geometry);
  ASSERT_NE(nullptr, J->MessageBuffer);
  // The failure text goes to the caller's buffer and is also attached to the job.
  EXPECT_STREQ(EMsg, J->MessageBuffer->Data);
}

TEST_F(KJobGeometryTest, NodeListIsSplitOverRequirementsAndTheGlobalNode)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *G = Node("GLOBAL", 0);
  // The split recognises the global node through this pointer, so it has to be set before the
  // call.
  KSched.GN = G;
  KNLAdd(&J->NodeList, A, 2);
  KNLAdd(&J->NodeList, B, 2);
  KNLAdd(&J->NodeList, G, 1);
  J->Req[0]->TaskCount = 4;
  kreq_t *R1 = KJobTestAddReq(J);
  // Having no processors is what sends the global node to this requirement, while a and b go to
  // the first one.
  R1->DRes.Procs = 0;
  R1->TaskCount = 1;

  kbool_t Changed = TRUE;
  ASSERT_EQ(SUCCESS, KJobPopulateReqNodeLists(J, &Changed));
  EXPECT_EQ("a:2,b:2", NL(J->Req[0]->NodeList));
  EXPECT_EQ("GLOBAL:1", NL(R1->NodeList));
  EXPECT_EQ(1, J->FloatingNodeCount);
  EXPECT_EQ(2, J->Req[0]->NodeCount);
  EXPECT_EQ(1, R1->NodeCount);
  EXPECT_EQ(TRUE, Changed) << "node counts were not set before";

  // Set to TRUE again so that the FALSE below must have been written by the call.
  Changed = TRUE;
  ASSERT_EQ(SUCCESS, KJobPopulateReqNodeLists(J, &Changed));
  EXPECT_EQ(FALSE, Changed) << "the same split again changes nothing";
  // Cleared before the fixture resets the node table, so that the scheduler does not keep a
  // pointer to a node of this test.
  KSched.GN = nullptr;
}

TEST_F(KJobGeometryTest, RequirementStartingOnAnotherNodeKeepsItsList)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *C = Node("c", 4);
  KNLAdd(&J->NodeList, A, 1);
  KNLAdd(&J->NodeList, B, 1);
  // The requirement's own list starts on c, which the job's list does not contain. It is therefore
  // left alone instead of being replaced by a:1,b:1.
  KNLAdd(&J->Req[0]->NodeList, C, 3);
  J->Req[0]->TaskCount = 3;

  kbool_t Changed = TRUE;
  ASSERT_EQ(SUCCESS, KJobPopulateReqNodeLists(J, &Changed));
  EXPECT_EQ("c:3", NL(J->Req[0]->NodeList));
  EXPECT_EQ(3, J->Req[0]->TaskCount);
  EXPECT_EQ(FALSE, Changed);
}

TEST_F(KJobGeometryTest, TaskCountFollowsTheNodesUnlessNCPUSWasGiven)
{
  knode_t *A = Node("a", 8);
  KNLAdd(&J->NodeList, A, 6);
  J->Req[0]->TaskCount = 4;
  bmset(&J->IFlags, kjifPBSNCPUSSpecified);
  kbool_t Changed = FALSE;
  KJobPopulateReqNodeLists(J, &Changed);
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(TRUE, Changed) << "the node count changed";

  // This clears the whole flag map, so the task count now follows the node list and goes from 4 to
  // 6. The node count was already set by the first call, so the change reported this time is the
  // task count.
  bmclear(&J->IFlags);
  KJobPopulateReqNodeLists(J, &Changed);
  EXPECT_EQ(6, J->Req[0]->TaskCount);
  EXPECT_EQ(6, J->Req[0]->TaskRequestList[0]);
  EXPECT_EQ(TRUE, Changed);
}

TEST_F(KJobGeometryTest, LocalTaskListKeepsComputeEntriesInOrder)
{
  // The limit equals the size of the array below, so asking for 17 entries later is one too many.
  KSched.JobMaxTaskCount = 16;
  knode_t *A = Node("a", 4), *B = Node("b", 4), *G = Node("gl", 0);
  // Requirement 0 holds processors, requirement 1 is local (processor-less) on gl.
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  kreq_t *R1 = KJobTestAddReq(J);
  R1->DRes.Procs = 0;
  KNLAdd(&R1->NodeList, G, 2);

  int TL[16];
  // With FALSE the list is built from the local requirements alone: gl appears once per task, a is
  // left out, and -1 ends the list.
  ASSERT_EQ(SUCCESS, KJobGetLocalTL(J, FALSE, TL, 16));
  EXPECT_EQ(G->Index, TL[0]);
  EXPECT_EQ(G->Index, TL[1]);
  EXPECT_EQ(-1, TL[2]);

  // The manager's list: b, a, a local entry and a slot of no node; the local entries are
  // rebuilt from the requirement, the rest keeps its order.
  const int Old[] = {B->Index, A->Index, G->Index, 4000, -1};
  memcpy(TL, Old, sizeof(Old));
  // With TRUE the old gl entry is dropped, the other entries move up in order, and gl is added at
  // the end once for each of its two tasks. The index 4000 matches no node and is kept like a
  // compute entry.
  ASSERT_EQ(SUCCESS, KJobGetLocalTL(J, TRUE, TL, 16));
  const std::vector<int> Want = {B->Index, A->Index, 4000, G->Index, G->Index, -1};
  EXPECT_EQ(Want, std::vector<int>(TL, TL + Want.size()));

  EXPECT_EQ(FAILURE, KJobGetLocalTL(J, TRUE, TL, 17)) << "larger than the job task limit";
  EXPECT_EQ(FAILURE, KJobGetLocalTL(nullptr, FALSE, TL, 16));
  // The end mark takes one of the two places, so only one of the two gl entries fits.
  ASSERT_EQ(SUCCESS, KJobGetLocalTL(J, FALSE, TL, 2));
  EXPECT_EQ(G->Index, TL[0]);
  EXPECT_EQ(-1, TL[1]) << "cut to the list's size";
}

TEST_F(KJobGeometryTest, PartitionTransformReshapesAndRestoresTaskCounts)
{
  knode_t *Big = Node("smp0", 16);
  Big->CRes.Mem = 2048;
  KUStrCpy(KPar[1].Name, "smp", sizeof(KPar[1].Name));
  KPar[1].Index = 1;
  KPar[1].NAccessPolicy = knacSingleJob;
  ksmpnode_t *S = KSMPNodeCreate("board", 3, Big);
  ASSERT_NE(nullptr, S);
  // These two fields tie the board to its node and to partition 1. Without such an aggregate node
  // the transform fails, as the last test shows.
  S->N = Big;
  S->PtIndex = 1;

  kreq_t *R0 = J->Req[0];
  R0->DRes.Procs = 2;
  R0->TaskCount = 4;
  // Memory decides the result here: 4 tasks of 2 processors fit on one board of 16, but 3000 does
  // not fit in 2048, so two boards are needed.
  R0->ReqMem = 3000;
  kreq_t *R1 = KJobTestAddReq(J);
  R1->DRes.Procs = 1;
  R1->TaskCount = 3;
  J->Request.TC = 7;

  ASSERT_EQ(SUCCESS, KJobPTransform(J, &KPar[1], 0, TRUE));
  EXPECT_EQ(2, R0->TaskCount) << "3000 MB of 2048 MB boards: two boards";
  EXPECT_EQ(1, R1->TaskCount);
  // The original counts are kept in OldReqTC, and the call with FALSE below restores them from
  // there.
  EXPECT_EQ(4, R0->OldReqTC);
  EXPECT_EQ(3, R1->OldReqTC);
  // The job's total is the sum of the converted counts, 2 + 1.
  EXPECT_EQ(3, J->Request.TC);

  ASSERT_EQ(SUCCESS, KJobPTransform(J, &KPar[1], 0, FALSE));
  EXPECT_EQ(4, R0->TaskCount);
  EXPECT_EQ(3, R1->TaskCount);
  EXPECT_EQ(7, J->Request.TC);
}

TEST_F(KJobGeometryTest, PartitionTransformKeepsTheRealTaskCountWithoutSingleJobAccess)
{
  knode_t *Big = Node("smp0", 16);
  KUStrCpy(KPar[1].Name, "smp", sizeof(KPar[1].Name));
  KPar[1].Index = 1;
  // The setup matches the previous test except for the access policy, and that alone leaves the
  // requirement unconverted.
  KPar[1].NAccessPolicy = knacShared;
  ksmpnode_t *S = KSMPNodeCreate("board", 3, Big);
  S->N = Big;
  S->PtIndex = 1;
  J->Req[0]->TaskCount = 4;
  J->Request.TC = 4;

  ASSERT_EQ(SUCCESS, KJobPTransform(J, &KPar[1], 0, TRUE));
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(4, J->Request.TC) << "not 0: unconverted requirements still count";
}

TEST_F(KJobGeometryTest, PartitionTransformFailsWithoutAggregateNode)
{
  KUStrCpy(KPar[2].Name, "plain", sizeof(KPar[2].Name));
  KPar[2].Index = 2;
  // No board is tied to partition 2, so the transform must fail without touching this count.
  J->Req[0]->TaskCount = 4;
  EXPECT_EQ(FAILURE, KJobPTransform(J, &KPar[2], 0, TRUE));
  EXPECT_EQ(FAILURE, KJobPTransform(J, &KPar[2], 9, TRUE));
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(FAILURE, KJobPTransform(nullptr, &KPar[2], 0, TRUE));

  // A shared-memory partition without MINLOSS node-set priority has nothing to reshape.
  bmset(&KPar[2].Flags, kpfSharedMem);
  EXPECT_EQ(SUCCESS, KJobPTransform(J, &KPar[2], 0, TRUE));
  EXPECT_EQ(4, J->Req[0]->TaskCount);
}

} // namespace
