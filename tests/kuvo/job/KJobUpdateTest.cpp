// The job's processor count and the derived counts of the record.
#include "KJobUpdate.h"

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KGRes.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"

// Adds the node table to the job fixture, since whole-node counts read processors from real node
// records.
class KJobUpdateTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    // Jobs go first: a job unlinks itself from its nodes when it is freed.
    KJobTestBase::TearDown();
    KNodeTableReset();
  }
  // A node in the next free slot with Procs processors.
  static knode_t *Node(const char *Name, int Procs)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    if (N != nullptr)
      N->CRes.Procs = Procs;
    return N;
  }
};

TEST_F(KJobUpdateTest, PendingJobsCountTasksTimesProcessors)
{
  struct Row {
    const char *Name;
    int Tasks, Procs;
    KNodeAccessPolicyEnum NAP;
    bool AllProcs, SlotZeroNode;
    int Want;
  };
  // Procs -1 asks for the whole node. With an eight-processor node in slot 0 that gives 2 x 8 =
  // 16; without one each task counts 1, giving 2. These jobs are idle and hold no nodes, so slot 0
  // stands in: single-task access gives 3 x 8 = 24, though each task asks for 1.
  const Row Rows[] = {
    {"plain tasks", 3, 2, knacNONE, false, false, 6},
    {"whole node, ALLPROCS counts tasks", 2, -1, knacNONE, true, true, 2},
    {"whole node takes slot 0's processors", 2, -1, knacNONE, false, true, 16},
    {"whole node without a slot-0 node counts one each", 2, -1, knacNONE, false, false, 2},
    {"single task takes slot 0's processors", 3, 1, knacSingleTask, false, true, 24},
    {"single job counts its own processors", 3, 2, knacSingleJob, false, true, 6},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Emptying the table makes n0 land in slot 0. The previous row's job is already removed, so it
    // is not linked to the nodes dropped here.
    KNodeTableReset();
    if (R.SlotZeroNode)
      Node("n0", 8);
    kjob_t *J = Live("j");
    ASSERT_NE(nullptr, J);
    J->State = kjsIdle;
    J->Req[0]->TaskCount = R.Tasks;
    J->Req[0]->DRes.Procs = R.Procs;
    J->Req[0]->NAccessPolicy = R.NAP;
    if (R.AllProcs)
      bmset(&J->Flags, kjfAllProcs);
    ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, nullptr, 0, nullptr));
    EXPECT_EQ(R.Want, J->TotalProcCount);
    KJobRemove(&J);
  }
}

TEST_F(KJobUpdateTest, RequestStandsInWhenNothingIsCounted)
{
  struct Row {
    const char *Name;
    bool DProcs, TasksSpecified, Template;
    int Want;
  };
  // Tasks are 4 and processors 0 in each row, so the flags decide. Unspecified processors are
  // taken as one, 4 x 1 = 4; a given 0 makes the total 0, which is raised to 1 unless the tasks
  // were given too; a template stays at 0.
  const Row Rows[] = {
    {"processors taken as one", false, false, false, 4},
    {"dedicated processors given as 0, raised to 1", true, false, false, 1},
    {"dedicated 0 with tasks given stays 0", true, true, false, 0},
    {"a template counts 0", false, false, true, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Live("j");
    ASSERT_NE(nullptr, J);
    J->Request.TC = 4;
    J->Req[0]->DRes.Procs = 0;
    J->Req[0]->TaskCount = 4;
    if (R.DProcs)
      bmset(&J->IFlags, kjifDProcsSpecified);
    if (R.TasksSpecified)
      bmset(&J->IFlags, kjifTasksSpecified);
    if (R.Template)
      bmset(&J->IFlags, kjifIsTemplate);
    ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, nullptr, 0, nullptr));
    EXPECT_EQ(R.Want, J->TotalProcCount);
    KJobRemove(&J);
  }
}

TEST_F(KJobUpdateTest, RunningWholeNodeJobCountsItsNodesAndOutLeavesTheJobAlone)
{
  knode_t *A = Node("a", 8), *B = Node("b", 4);
  kjob_t *J = Live("j");
  ASSERT_NE(nullptr, J);
  J->State = kjsRunning;
  // A marker that no count here yields: when Out is passed the result goes there and the record
  // keeps 77.
  J->TotalProcCount = 77;
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = 2;
  RQ->DRes.Procs = 3;
  RQ->NAccessPolicy = knacSingleJob; // dedicated nodes
  ASSERT_EQ(SUCCESS, KNLAdd(&RQ->NodeList, A, 1));
  ASSERT_EQ(SUCCESS, KNLAdd(&RQ->NodeList, B, 1));
  int Out = 0;
  ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, nullptr, 0, &Out));
  // The dedicated nodes count whole, 8 + 4 = 12, not the 2 x 3 = 6 processors the tasks ask for.
  EXPECT_EQ(12, Out);
  EXPECT_EQ(77, J->TotalProcCount);
  // Shown as requested: tasks times the per-task figure.
  bmset(&KSched.Flags, kschedfShowRequestedProcs);
  ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, nullptr, 0, nullptr));
  EXPECT_EQ(6, J->TotalProcCount);
  EXPECT_EQ(FAILURE, KJobUpdateResourceCache(nullptr, nullptr, 0, nullptr));
}

TEST_F(KJobUpdateTest, NoResourcesCountsZeroAndOneRequirementCountsAlone)
{
  kjob_t *J = Live("j");
  ASSERT_NE(nullptr, J);
  J->Request.TC = 5;
  J->Req[0]->TaskCount = 5;
  J->Req[0]->DRes.Procs = 1;
  kreq_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &Second));
  Second->TaskCount = 3;
  Second->DRes.Procs = 2;
  // Without a requirement argument the sum covers both, 5 x 1 + 3 x 2 = 11; with Second given
  // below it is 3 x 2 = 6.
  ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, nullptr, 0, nullptr));
  EXPECT_EQ(11, J->TotalProcCount);
  int Out = -1;
  ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, Second, 0, &Out));
  EXPECT_EQ(6, Out);
  // A task-list entry replaces the task count of a pending job.
  Second->TaskRequestList[1] = 10;
  // The third argument picks the task-list entry, so entry 1 gives 10 x 2 = 20 in place of 3 x 2.
  ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, Second, 1, &Out));
  EXPECT_EQ(20, Out);
  // The flag overrides both requirements, whose counts are still in place.
  bmset(&J->Flags, kjfNoResources);
  ASSERT_EQ(SUCCESS, KJobUpdateResourceCache(J, nullptr, 0, nullptr));
  EXPECT_EQ(0, J->TotalProcCount);
}

TEST_F(KJobUpdateTest, DerivedCountsLeaveGlobalOnlyRequirementsOutWhileFloating)
{
  kjob_t *J = Live("j");
  ASSERT_NE(nullptr, J);
  knode_t *A = Node("a", 8), *B = Node("b", 8);
  // Unlike any sum below, so a result of 9 or 99 can come from the request alone.
  J->Request.NC = 9;
  J->Request.TC = 99;
  kreq_t *RQ = J->Req[0];
  RQ->NodeCount = 2;
  RQ->TaskCount = 3;
  RQ->DRes.Procs = 2;
  RQ->DRes.Mem = 100;
  ASSERT_EQ(SUCCESS, KNLAdd(&RQ->NodeList, A, 2));
  ASSERT_EQ(SUCCESS, KNLAdd(&RQ->NodeList, B, 1));
  // A licence held only by the shared partition: a requirement for it alone is global-only.
  KGResReset();
  ASSERT_GT(KUMAGetIndex(keGRes, "matlab", kAdd), 0);
  const int Lic = KUMAGetIndex(keGRes, "matlab", kVerify);
  KUStrCpy(KPar[3].Name, "SHARED", sizeof(KPar[3].Name));
  KSched.SharedPtIndex = 3;
  KPar[3].CRes.GenericRes.SetCount(Lic, 10);
  kreq_t *Global = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &Global));
  Global->DRes.GenericRes.SetCount(Lic, 1);
  Global->NodeCount = 1;
  Global->TaskCount = 7;
  ASSERT_EQ(SUCCESS, KNLAdd(&Global->NodeList, A, 7));

  // Without floating allocations the request stands.
  EXPECT_EQ(9, J->GetComputeNodeCount());
  EXPECT_EQ(99, J->GetComputeTaskCount());
  // A floating node switches the counts to the requirements. The licence-only one would add 1 node
  // and 7 tasks, so 2 and 3 instead of 3 and 10 show that it is left out.
  J->FloatingNodeCount = 1;
  EXPECT_EQ(2, J->GetComputeNodeCount());
  EXPECT_EQ(3, J->GetComputeTaskCount());
  EXPECT_EQ(6, J->GetDedicatedProcCount());   // 2 procs x (2 + 1) tasks
  EXPECT_EQ(300, J->GetDedicatedMemCount());  // 100 MB x 3 tasks
  EXPECT_EQ(0, J->GetUtilizedMem());          // nothing reported yet
  // URes has to exist before its Mem is set; usage is per task, so 40 x 3 = 120.
  ASSERT_EQ(SUCCESS, KReqInitUsage(RQ));
  RQ->URes->Mem = 40;
  EXPECT_EQ(120, J->GetUtilizedMem());
  KSched.SharedPtIndex = -1;
  KGResReset();
}
