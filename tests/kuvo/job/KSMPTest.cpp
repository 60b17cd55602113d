// Shared-memory aggregates of node-set features.
#include "KSMP.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KJobTestJobs.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Pins the scheduler clock and registers two features, with board ahead of rack in partition 0's
// node-set list. The tests rely on that order, because a node is counted under the first listed
// feature it has.
class KSMPTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTestReset();
    KFeaturesReset();
    KParReset();
    KSched.Time = 1700000000;
    Board = KNodeFeatureGetIndex("board", kAdd);
    Rack = KNodeFeatureGetIndex("rack", kAdd);
    KUStrDup(&KPar[0].NodeSetList[0], "board");
    KUStrDup(&KPar[0].NodeSetList[1], "rack");
  }
  void TearDown() override
  {
    // KSMPNodes is global and the tests read entry 0 directly, so an aggregate left here would be
    // picked up by the next test.
    KSMPNodeDestroyAll();
    KParReset();
    KFeaturesReset();
    KJobTestReset();
  }
  // Configured and available amounts start equal, so a later difference comes from the code under
  // test. Each node sits behind its own unique_ptr, so returned pointers stay valid when Nodes
  // grows.
  knode_t *Node(const char *Name, int Procs, int Mem, KNodeStateEnum S = knsIdle)
  {
    Nodes.emplace_back(new knode_t());
    knode_t *N = Nodes.back().get();
    snprintf(N->Name, sizeof(N->Name), "%s", Name);
    N->CRes.Procs = N->ARes.Procs = Procs;
    N->CRes.Mem = N->ARes.Mem = Mem;
    N->State = S;
    N->PtIndex = 1;
    return N;
  }
  int Board = -1, Rack = -1;
  std::vector<std::unique_ptr<knode_t>> Nodes;
};

TEST_F(KSMPTest, UpNodesSumIntoTheirFirstNodeSetFeature)
{
  knode_t *A = Node("a", 16, 65536);
  knode_t *B = Node("b", 16, 65536);
  knode_t *Down = Node("down", 16, 65536, knsDown);
  for (knode_t *N : {A, B, Down})
    bmset(&N->FeatureBM, Board);
  bmset(&B->FeatureBM, Rack); // counted only under the first feature of the list
  EXPECT_EQ(SUCCESS, KSMPNodeUpdate(A));
  EXPECT_EQ(SUCCESS, KSMPNodeUpdate(B));
  // The down node is refused and adds nothing: the sums below are 16 + 16 = 32 procs, not 48.
  EXPECT_EQ(FAILURE, KSMPNodeUpdate(Down));
  ASSERT_EQ(1u, KSMPNodes.size());
  const ksmpnode_t *S = KSMPNodes[0];
  EXPECT_STREQ("board", S->Name);
  EXPECT_EQ(32, S->CRes.Procs);
  EXPECT_EQ(131072, S->CRes.Mem);
  EXPECT_EQ(32, S->ARes.Procs);
  EXPECT_EQ(nullptr, KSMPNodeFindByFeature(Rack));
}

TEST_F(KSMPTest, StartChargesTheAggregateUntilTheNextRebuild)
{
  knode_t *A = Node("a", 8, 8000);
  bmset(&A->FeatureBM, Board);
  ASSERT_EQ(SUCCESS, KSMPNodeUpdate(A));
  kjob_t *J = KJobTestNew("j.1");
  J->TotalProcCount = 8;
  J->Req[0]->ReqMem = 1000;
  EXPECT_EQ(SUCCESS, KSMPJobIsFeasible(J, Board, KSched.Time)) << "8 of 8 available";
  knl_t NL;
  KNLSetNodeAtIndex(&NL, 0, A);
  KNLTerminateAtIndex(&NL, 1);
  ASSERT_EQ(SUCCESS, KSMPNodeUpdateWithNL(J, &NL));
  // The job's 8 tasks use up the 8 available procs. Only the aggregate is charged; A itself still
  // has 8.
  EXPECT_EQ(0, KSMPNodes[0]->ARes.Procs);
  EXPECT_EQ(FAILURE, KSMPJobIsFeasible(J, Board, KSched.Time));
  // At the current time the check uses the 0 available procs, a minute later the 8 configured
  // ones.
  EXPECT_EQ(SUCCESS, KSMPJobIsFeasible(J, Board, KSched.Time + 60)) << "later: configured";
  // The reset clears the sums but keeps the entry, so A has to be added again before 8 procs show.
  ASSERT_EQ(SUCCESS, KSMPNodeResetAllStats());
  ASSERT_EQ(SUCCESS, KSMPNodeUpdate(A));
  EXPECT_EQ(8, KSMPNodes[0]->ARes.Procs);
  knl_t Empty;
  EXPECT_EQ(FAILURE, KSMPNodeUpdateWithNL(J, &Empty));
  KJobTestFree(&J);
}

TEST_F(KSMPTest, NodeSetMaxUsageIsAStrictBound)
{
  knode_t *A = Node("a", 16, 16000);
  bmset(&A->FeatureBM, Board);
  ASSERT_EQ(SUCCESS, KSMPNodeUpdate(A));
  const ksmpnode_t *S = KSMPNodes[0];
  kjob_t *J = KJobTestNew("j.1");
  J->TotalProcCount = 8;
  EXPECT_EQ(SUCCESS, KSMPJobIsWithinRLimits(J, S)) << "no share configured";
  // Half of 16 procs is a bound of 8, so a job of 8 fails and one of 7 passes.
  KPar[0].NodeSetMaxUsage = 0.5;
  EXPECT_EQ(FAILURE, KSMPJobIsWithinRLimits(J, S)) << "8 is not below 8";
  J->TotalProcCount = 7;
  EXPECT_EQ(SUCCESS, KSMPJobIsWithinRLimits(J, S));
  // Entry 0 is board. Its bound is 0.25 * 16 = 4, so the job of 7 that just passed now fails.
  KPar[0].NodeSetListMaxUsage[0] = 0.25;
  EXPECT_EQ(FAILURE, KSMPJobIsWithinRLimits(J, S)) << "the list entry's own share wins";
  kclass_t C{};
  C.IgnNodeSetMaxUsage = TRUE;
  J->Credential.C = &C;
  EXPECT_EQ(SUCCESS, KSMPJobIsWithinRLimits(J, S));
  // C is a local the job merely borrows, so it is detached before the job is freed.
  J->Credential.C = nullptr;
  EXPECT_EQ(FAILURE, KSMPJobIsWithinRLimits(nullptr, S));
  KJobTestFree(&J);
}

TEST_F(KSMPTest, DiagnoseWritesTheSummary)
{
  knode_t *A = Node("a", 8, 8000);
  // Dedicated procs come off the first figure of the summary: 8 - 2 = 6, printed as 6:8.
  A->DRes.Procs = 2;
  bmset(&A->FeatureBM, Board);
  ASSERT_EQ(SUCCESS, KSMPNodeUpdate(A));
  char Buf[256];
  ASSERT_EQ(SUCCESS, KSMPDiagnose(Buf, sizeof(Buf)));
  EXPECT_EQ(std::string("smp summary\nboard                            6:8      8000:8000  \n\n"),
            Buf);
  EXPECT_EQ(FAILURE, KSMPDiagnose(nullptr, 10));
}

TEST_F(KSMPTest, BadArgumentsAreRefused)
{
  knode_t *A = Node("a", 8, 8000);
  EXPECT_EQ(nullptr, KSMPNodeCreate(nullptr, 1, A));
  EXPECT_EQ(nullptr, KSMPNodeCreate("x", -2, A));
  EXPECT_EQ(nullptr, KSMPNodeCreate("x", 1, nullptr));
  EXPECT_EQ(nullptr, KSMPNodeFindByNode(nullptr, true));
  EXPECT_EQ(nullptr, KSMPNodeFindByNode(A, true)) << "no node-set feature";
  EXPECT_EQ(FAILURE, KSMPNodeUpdate(nullptr));
  EXPECT_EQ(FAILURE, KSMPNodeResetStats(nullptr));
  EXPECT_EQ(-1, __KSMPGetNodeSetListIndex(nullptr));
}
