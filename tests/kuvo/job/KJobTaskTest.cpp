#include "KJobTask.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

class KJobTaskTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KGResReset();
    KNodeTableReset();
    KNodeRegister();
    KSched.JobMaxTaskCount = 32768;
  }
  void TearDown() override
  {
    KJobTestBase::TearDown();
    KParReset();
    KGResReset();
    KNodeTableReset();
  }

  // Partition slot I named Name with configured nodes; UseTTC marks it as processing TTC.
  static void Par(int I, const char *Name, bool UseTTC, int Nodes = 4)
  {
    KUStrCpy(KPar[I].Name, Name, sizeof(KPar[I].Name));
    KPar[I].Index = I;
    KPar[I].ConfigNodes = Nodes;
    if (UseTTC)
      bmset(&KPar[I].Flags, kpfUseTTC);
  }
  static int G(const char *Name) { return KUGenericGetIndex(keGRes, Name, kAdd); }
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    return N;
  }
};

// -- task map

TEST_F(KJobTaskTest, GrowTaskMapStepsAndLimits)
{
  struct Row {
    const char *Name;
    int Max, Initial, Step;
    int Want, WantSize;
  };
  const Row Rows[] = {
      {"0 asks for 256", 1000, 0, 0, SUCCESS, 256},
      {"negative asks for 256", 1000, 0, -3, SUCCESS, 256},
      {"existing map grows by the step", 1000, 10, 5, SUCCESS, 15},
      {"growth is cut at the limit", 20, 10, 15, SUCCESS, 20},
      {"a step above the limit is cut to it", 100, 0, 101, SUCCESS, 100},
      {"the default step is cut to a small limit", 100, 10, 0, SUCCESS, 100},
      {"a full map cannot grow", 16, 16, 4, FAILURE, 16},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.JobMaxTaskCount = R.Max;
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    if (R.Initial > 0) {
      ASSERT_EQ(SUCCESS, KJobGrowTaskMap(J, R.Initial));
      for (int I = 0; I < R.Initial; I++)
        J->TaskMap[I] = 7;
    }
    EXPECT_EQ(R.Want, KJobGrowTaskMap(J, R.Step));
    ASSERT_EQ(R.WantSize, J->TaskMapSize);
    if (J->TaskMap == nullptr)
      continue;
    for (int I = 0; I < R.Initial && I < R.WantSize; I++)
      EXPECT_EQ(7, J->TaskMap[I]) << "old entry " << I << " kept";
    for (int I = R.Initial; I <= R.WantSize; I++)
      EXPECT_EQ(-1, J->TaskMap[I]) << "new entry " << I;
  }
}

TEST_F(KJobTaskTest, RefusedGrowthRecordsTheFirstJobOnceAndLogs)
{
  KSched.JobMaxTaskCount = 8;
  kjob_t *A = Live("first");
  kjob_t *B = Live("second");
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(A, 8));
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(B, 8));
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(FAILURE, KJobGrowTaskMap(A, 1));
  EXPECT_EQ(FAILURE, KJobGrowTaskMap(B, 0));
  const std::string Text = Log.Text();
  ASSERT_NE(nullptr, KSched.OFOID[kxoxTasksPerJob]);
  EXPECT_STREQ("first", KSched.OFOID[kxoxTasksPerJob]);
  EXPECT_NE(std::string::npos, Text.find("job first taskmap cannot be extended (request exceeds 8)"));
  EXPECT_NE(std::string::npos, Text.find("job second taskmap cannot be extended (request exceeds 8)"));
  EXPECT_EQ(8, A->TaskMapSize);
}

// -- total task count

TEST_F(KJobTaskTest, TTCBecomesOneTaskOfManyProcessorsInASupportingPartition)
{
  Par(1, "plain", false);
  Par(2, "wide", true);
  kjob_t *J = Live("ttc");
  J->TotalTaskCount = 16;
  bmset(&J->PAL, 1);
  bmset(&J->PAL, 2);
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = 16;
  RQ->DRes.Procs = 1;
  RQ->TaskRequestList[0] = 16;
  RQ->TaskRequestList[1] = 16;
  J->Request.TC = 16;
  knode_t *N1 = Node("n1"), *N2 = Node("n2");
  KNLAdd(&RQ->NodeList, N1, 8);
  KNLAdd(&RQ->NodeList, N2, 8);
  KNLAdd(&J->NodeList, N1, 8);
  KNLAdd(&J->NodeList, N2, 8);
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(J, 4));
  J->TaskMap[0] = J->TaskMap[1] = N1->Index;

  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KJobDetermineTTC(J));
  const std::string Text = Log.Text();
  EXPECT_EQ(1, J->Request.TC);
  EXPECT_EQ(1, RQ->TaskCount);
  EXPECT_EQ(16, RQ->DRes.Procs);
  EXPECT_EQ(1, RQ->TaskRequestList[0]);
  EXPECT_EQ(1, RQ->TaskRequestList[1]);
  EXPECT_EQ(1, KNLCount(&RQ->NodeList));
  EXPECT_EQ(1, KNLCount(&J->NodeList));
  EXPECT_EQ(N1->Index, J->TaskMap[0]);
  EXPECT_EQ(-1, J->TaskMap[1]);
  EXPECT_NE(std::string::npos, Text.find("job ttc set dedicated resource procs to 16 (based on partition wide)"));
}

TEST_F(KJobTaskTest, TTCWithoutSupportingPartitionIsDroppedAndRequestKept)
{
  Par(1, "plain", false);
  Par(2, "wide", true);
  kjob_t *J = Live("nowide");
  J->TotalTaskCount = 16;
  bmset(&J->PAL, 1); // wide processes TTC but the job may not use it
  J->Req[0]->TaskCount = 16;
  J->Req[0]->DRes.Procs = 1;
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(FAILURE, KJobDetermineTTC(J));
  const std::string Text = Log.Text();
  EXPECT_EQ(0, J->TotalTaskCount);
  EXPECT_EQ(16, J->Req[0]->TaskCount);
  EXPECT_EQ(1, J->Req[0]->DRes.Procs);
  EXPECT_NE(std::string::npos, Text.find("job nowide not allowed to run in partition wide"));
  EXPECT_NE(std::string::npos,
            Text.find("job nowide does not have a partition which supports TTC processing, ignoring TTC"));
}

TEST_F(KJobTaskTest, TTCSearchSkipsRemovedAndEmptyPartitionsAndStopsAtTheFirstFreeSlot)
{
  // Slot 1 processes TTC unless it is removed or has no nodes; slot 2 never does; slot 3
  // does, but lies behind slot 2, which is left free in the last row.
  struct Row {
    const char *Name;
    char FirstByte;
    int Nodes1;
    bool TTC1, Slot2;
    int Want;
  };
  const Row Rows[] = {
      {"usable first slot", 'a', 4, true, true, SUCCESS},
      {"removed slot is not chosen", '\1', 4, true, true, SUCCESS},
      {"partition without nodes is not chosen", 'a', 0, true, true, SUCCESS},
      {"search ends at the first free slot", 'a', 4, false, false, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    Par(1, "a", R.TTC1, R.Nodes1);
    KPar[1].Name[0] = R.FirstByte;
    if (R.Slot2)
      Par(2, "b", false);
    Par(3, "c", true);
    kjob_t *J = Live(ktest::JobID(R.Name).c_str());
    J->TotalTaskCount = 4;
    for (int I = 1; I <= 3; I++)
      bmset(&J->PAL, I);
    KTestLog Log;
    Log.Start(9);
    EXPECT_EQ(R.Want, KJobDetermineTTC(J));
    const std::string Text = Log.Text();
    if (R.Want == SUCCESS) {
      EXPECT_EQ(4, J->Req[0]->DRes.Procs);
      const bool First = (R.FirstByte == 'a' && R.Nodes1 > 0);
      EXPECT_NE(std::string::npos, Text.find(First ? "(based on partition a)" : "(based on partition c)"));
    }
  }
}

TEST_F(KJobTaskTest, TTCInANamedPartitionWithoutSupportKeepsTheRequest)
{
  Par(1, "plain", false);
  Par(2, "wide", true);
  kjob_t *J = Live("named");
  J->TotalTaskCount = 8;
  bmset(&J->PAL, 2);
  J->Req[0]->PtIndex = 1;
  J->Req[0]->DRes.Procs = 1;
  EXPECT_EQ(FAILURE, KJobDetermineTTC(J));
  EXPECT_EQ(8, J->TotalTaskCount);
  EXPECT_EQ(1, J->Req[0]->DRes.Procs);
  EXPECT_EQ(FAILURE, KJobDetermineTTC(Live("none")));
}

// -- allocation transfer

TEST_F(KJobTaskTest, TransferAllocationCopiesTheChosenRequirementIntoTheFirstSlot)
{
  knode_t *N1 = Node("n1"), *N2 = Node("n2"), *N3 = Node("n3");
  kjob_t *Src = Live("src");
  kreq_t *R1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(Src, &R1));
  Src->Req[0]->TaskCount = 3;
  Src->Req[0]->NodeCount = 1;
  KNLAdd(&Src->Req[0]->NodeList, N1, 3);
  R1->TaskCount = 4;
  R1->NodeCount = 2;
  R1->TaskRequestList[0] = 4;
  R1->TaskRequestList[1] = 4;
  KNLAdd(&R1->NodeList, N2, 2);
  KNLAdd(&R1->NodeList, N3, 2);

  kjob_t *One = Live("one");
  EXPECT_EQ(SUCCESS, KJobTransferAllocation(One, Src, 1));
  ASSERT_NE(nullptr, One->Req[0]);
  EXPECT_EQ(nullptr, One->Req[1]);
  EXPECT_EQ(4, One->Req[0]->TaskCount);
  EXPECT_EQ(2, One->Req[0]->NodeCount);
  EXPECT_EQ(4, One->Req[0]->TaskRequestList[1]);
  EXPECT_EQ(2, KNLCount(&One->Req[0]->NodeList));
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&One->Req[0]->NodeList, 0));
  EXPECT_EQ(4, One->Request.TC);
  EXPECT_EQ(2, One->Request.NC);
  EXPECT_EQ(2, KNLCount(&One->NodeList));

  kjob_t *All = Live("all");
  EXPECT_EQ(SUCCESS, KJobTransferAllocation(All, Src, -1));
  ASSERT_NE(nullptr, All->Req[1]);
  EXPECT_EQ(1, All->Req[1]->Index);
  EXPECT_EQ(3, All->Req[0]->TaskCount);
  EXPECT_EQ(4, All->Req[1]->TaskCount);
  EXPECT_EQ(7, All->Request.TC);
  EXPECT_EQ(3, All->Request.NC);
  EXPECT_EQ(3, KNLCount(&All->NodeList));
  EXPECT_EQ(7, KNLSumTC(&All->NodeList));
  EXPECT_EQ(FAILURE, KJobTransferAllocation(nullptr, Src, 0));
}

// -- processor task lists and refreshed job counts

TEST_F(KJobTaskTest, ProcessorTaskListFoldsIntoTasks)
{
  struct Row {
    const char *Name;
    int Procs;
    std::vector<int> In, Want;
  };
  const Row Rows[] = {
      {"two processors per task", 2, {5, 5, 5, 5, 7, 7, 7, 7}, {5, 5, 7, 7}},
      {"short runs give nothing", 2, {5, 5, 5, 7, 7}, {5, 7}},
      {"the first run counts like the others", 3, {5, 5, 5, 5, 5, 5, 5, 7, 7}, {5, 5}},
      {"a node coming back starts a new run", 2, {5, 5, 7, 5, 5}, {5, 5}},
      {"one processor per task unchanged", 1, {5, 5, 7}, {5, 5, 7}},
      {"no processors unchanged", 0, {5, 7}, {5, 7}},
      {"empty list", 2, {}, {}},
  };
  kjob_t *J = Live("j.1");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Req[0]->DRes.Procs = R.Procs;
    std::vector<int> TL = R.In;
    TL.push_back(-1);
    ASSERT_EQ(SUCCESS, KJobTranslateNCPUTaskList(J, TL.data()));
    std::vector<int> Got;
    for (size_t I = 0; TL[I] != -1; I++)
      Got.push_back(TL[I]);
    EXPECT_EQ(R.Want, Got);
  }
  int TL[2] = {1, -1};
  EXPECT_EQ(FAILURE, KJobTranslateNCPUTaskList(nullptr, TL));
  EXPECT_EQ(FAILURE, KJobTranslateNCPUTaskList(J, nullptr));
}

TEST_F(KJobTaskTest, RefreshRebuildsJobCountsFromRequirementLists)
{
  knode_t *A = Node("a"), *B = Node("b"), *C = Node("c");
  kjob_t *J = Live("j.1");
  kreq_t *R1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &R1));
  KNLAdd(&J->Req[0]->NodeList, A, 2);
  KNLAdd(&J->Req[0]->NodeList, B, 1);
  J->Req[0]->NodeCount = 1;
  KNLAdd(&R1->NodeList, A, 3);
  KNLAdd(&R1->NodeList, C, 1);
  R1->NodeCount = 0;
  J->Request.NC = 1;
  J->NodeList.Copy(R1->NodeList); // stale
  ASSERT_EQ(SUCCESS, KJobRefreshFromNodeLists(J));
  std::string S;
  ASSERT_EQ(SUCCESS, J->NodeList.ToString(1, " ", '\0', 1, S));
  EXPECT_EQ("a:5 b:1 c:1", S);
  EXPECT_EQ(3, J->Req[0]->TaskCount);
  EXPECT_EQ(2, J->Req[0]->NodeCount);
  EXPECT_EQ(4, R1->TaskCount);
  EXPECT_EQ(0, R1->NodeCount) << "an unset node count stays unset";
  EXPECT_EQ(7, J->Request.TC);
  EXPECT_EQ(7, J->Alloc.TC);
  EXPECT_EQ(3, J->Alloc.NC);
  EXPECT_EQ(3, J->Request.NC);

  J->Request.NC = 0;
  ASSERT_EQ(SUCCESS, KJobRefreshFromNodeLists(J));
  EXPECT_EQ(0, J->Request.NC);
  EXPECT_EQ(7, KNLSumTC(&J->NodeList)) << "refreshing twice counts nothing twice";
  EXPECT_EQ(FAILURE, KJobRefreshFromNodeLists(nullptr));
}

// -- generic-resource texts

TEST_F(KJobTaskTest, GResStringListsEveryRequirementsRequestsInOrder)
{
  const int Gpu = G("gpu"), Mic = G("mic");
  kjob_t *J = Live("g");
  kreq_t *R1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &R1));
  J->Req[0]->DRes.GenericRes.SetCount(Gpu, 2);
  J->Req[0]->DRes.GenericRes.SetCount(Mic, 1);
  R1->DRes.GenericRes.SetCount(Gpu, 3);
  std::string S = "pre";
  EXPECT_EQ(SUCCESS, KJobGetGResString(J, S));
  EXPECT_EQ("pre,gpu:2,mic:1,gpu:3", S);
  std::string Empty;
  EXPECT_EQ(SUCCESS, KJobGetGResString(Live("plain"), Empty));
  EXPECT_EQ("", Empty);
  EXPECT_EQ(FAILURE, KJobGetGResString(nullptr, Empty));
}

TEST_F(KJobTaskTest, GResTotalsUseTaskCountsOrAllocatedNodes)
{
  const int Gpu = G("gpu"), Mic = G("mic");
  kjob_t *J = Live("total");
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = 3;
  RQ->DRes.GenericRes.SetCount(Gpu, 2);
  RQ->DRes.GenericRes.SetCount(Mic, 1);
  std::string S = "stale";
  J->GResToString(S);
  EXPECT_EQ("gpu:6,mic:3", S);

  // Once allocated, the tasks on each node count, not the requested task count.
  knode_t *N1 = Node("n1"), *N2 = Node("n2");
  KNLAdd(&RQ->NodeList, N1, 1);
  KNLAdd(&RQ->NodeList, N2, 4);
  KNLAdd(&J->NodeList, N1, 1);
  KNLAdd(&J->NodeList, N2, 4);
  J->GResToString(S);
  EXPECT_EQ("gpu:10,mic:5", S);

  kjob_t *Plain = Live("plain");
  Plain->GResToString(S);
  EXPECT_EQ("", S);
}

TEST_F(KJobTaskTest, NUMAMarkOnlyTouchesNodesWithTasksOfNewDefinitionJobs)
{
  knode_t *N1 = Node("n1"), *N2 = Node("n2");
  N1->EffNAPolicy = knacShared;
  N2->EffNAPolicy = knacShared;
  kjob_t *J = Live("numa");
  KNLAdd(&J->NodeList, N1, 2);
  KNLAdd(&J->NodeList, N2, 1);
  KNLSetTCAtIndex(&J->NodeList, 1, 0);
  J->NewTaskDefinition = 2;
  EXPECT_EQ(SUCCESS, KJobUpdateNUMANodeStatus(J));
  EXPECT_EQ(knacShared, N1->EffNAPolicy);
  J->NewTaskDefinition = 1;
  EXPECT_EQ(SUCCESS, KJobUpdateNUMANodeStatus(J));
  EXPECT_EQ(knacSingleJob, N1->EffNAPolicy);
  EXPECT_EQ(knacShared, N2->EffNAPolicy);
  EXPECT_EQ(FAILURE, KJobUpdateNUMANodeStatus(nullptr));
}

} // namespace
