// The job and requirement records: defaults and requirement creation into a job.
#include "KReq.h"

#include <gtest/gtest.h>

#include "KTestLog.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KJobRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { KSchedReset(); }
  void TearDown() override { KSchedReset(); }
};

TEST_F(KJobRecordTest, FreshJobCarriesTheRecordDefaults)
{
  kjob_t J{};
  EXPECT_EQ('\0', J.Name[0]);
  EXPECT_EQ(2, J.NewTaskDefinition);
  EXPECT_EQ(kjsNONE, J.State);
  EXPECT_EQ(kjsstNONE, J.SubState);
  EXPECT_EQ(kjstNONE, J.LastQueueStatus);
  EXPECT_EQ(kdNONE, J.DependBlockReason);
  EXPECT_EQ(nullptr, J.Req[0]);
  EXPECT_EQ(nullptr, J.Credential.U);
  EXPECT_EQ(nullptr, J.Credential.Templates);
  EXPECT_EQ(0, J.SpecWCLimit[KMAX_SPECWCLIMIT - 1]);
  EXPECT_EQ(nullptr, J.PStartPriority); // made by the first start priority set
  EXPECT_EQ(nullptr, J.Env.Cmd);
  EXPECT_EQ(0, J.Request.TC);
  EXPECT_TRUE(J.NodeList.Array == nullptr);
  // The name holds 64 characters and its terminator.
  EXPECT_EQ(65u, sizeof(J.Name));
}

TEST_F(KJobRecordTest, FreshRequirementCarriesTheRecordDefaults)
{
  kreq_t RQ{};
  EXPECT_EQ(2, RQ.SetBlock);
  EXPECT_EQ(TRUE, RQ.CPUClock.Initialized);
  EXPECT_EQ(-1, RQ.CPUClock.cpuclock_value);
  EXPECT_EQ(kpgpNONE, RQ.CPUClock.GovernorPolicy);
  EXPECT_EQ(kclAND, RQ.ReqFMode);
  EXPECT_EQ(kclAND, RQ.ExclFMode);
  EXPECT_EQ(knacNONE, RQ.NAccessPolicy);
  EXPECT_EQ(knalNONE, RQ.NAllocPolicy);
  EXPECT_EQ(0, RQ.RMIndex);
  EXPECT_EQ(nullptr, RQ.URes);
  EXPECT_TRUE(RQ.ReqAttr.empty());
}

TEST_F(KJobRecordTest, CreateFillsSlotsInOrderAndMarksTheJob)
{
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "%s", "j1");
  kreq_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(&J, &A));
  ASSERT_EQ(SUCCESS, KReqCreate(&J, &B));
  EXPECT_EQ(A, J.Req[0]);
  EXPECT_EQ(B, J.Req[1]);
  EXPECT_EQ(nullptr, J.Req[2]);
  EXPECT_EQ(0, A->Index);
  EXPECT_EQ(1, B->Index);
  EXPECT_EQ(TRUE, bmisset(&J.IFlags, kjifReqIsAllocated));
  // A pending requirement carries no usage records until usage is first reported.
  EXPECT_EQ(nullptr, A->URes);
  EXPECT_EQ(nullptr, A->LURes);
  EXPECT_EQ(nullptr, A->MURes);
  for (int I = 0; J.Req[I] != nullptr; I++)
    KReqDestroy(J.Req.Slot(I));
  EXPECT_EQ(nullptr, J.Req[0]);
}

TEST_F(KJobRecordTest, InitUsageMakesZeroedRecordsOnceAndKeepsThem)
{
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(nullptr, &RQ));
  ASSERT_EQ(SUCCESS, KReqInitUsage(RQ));
  ASSERT_NE(nullptr, RQ->URes);
  ASSERT_NE(nullptr, RQ->LURes);
  ASSERT_NE(nullptr, RQ->MURes);
  EXPECT_EQ(0, RQ->URes->Procs);
  EXPECT_EQ(0, RQ->MURes->Mem);
  // A second call keeps what was reported.
  RQ->URes->Procs = 3;
  const kcres_t *Kept = RQ->URes;
  ASSERT_EQ(SUCCESS, KReqInitUsage(RQ));
  EXPECT_EQ(Kept, RQ->URes);
  EXPECT_EQ(3, RQ->URes->Procs);
  EXPECT_EQ(SUCCESS, KReqDestroy(&RQ));
  EXPECT_EQ(FAILURE, KReqInitUsage(nullptr));
}

TEST_F(KJobRecordTest, MinimalJobSizeLeavesOutTheUsageRecords)
{
  bmset(&KSched.Flags, kschedfMinimalJobSize);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(nullptr, &RQ));
  EXPECT_EQ(FAILURE, KReqInitUsage(RQ));
  EXPECT_EQ(nullptr, RQ->URes);
  EXPECT_EQ(nullptr, RQ->LURes);
  EXPECT_EQ(nullptr, RQ->MURes);
  EXPECT_EQ(SUCCESS, KReqDestroy(&RQ));
  EXPECT_EQ(nullptr, RQ);
}

TEST_F(KJobRecordTest, ThirtyThirdRequirementIsRefusedAndLogged)
{
  KTestLog Log;
  Log.Start(1);
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "%s", "full");
  for (int I = 0; I < KMAX_REQ_PER_JOB; I++)
    ASSERT_EQ(SUCCESS, KReqCreate(&J, nullptr));
  kreq_t *Extra = reinterpret_cast<kreq_t *>(&J); // a value the call must leave alone
  EXPECT_EQ(FAILURE, KReqCreate(&J, &Extra));
  EXPECT_EQ(reinterpret_cast<kreq_t *>(&J), Extra);
  EXPECT_EQ(nullptr, J.Req[KMAX_REQ_PER_JOB]);
  for (int I = 0; J.Req[I] != nullptr; I++)
    KReqDestroy(J.Req.Slot(I));
  EXPECT_NE(std::string::npos,
            Log.Text().find("failed attempt to add req to job full (rqindex = 32)"));
}

// The requirement slots read as the array of KMAX_REQ_PER_JOB + 1 pointers they stand for,
// whatever number a job holds; a job of one requirement makes no block for the others.
TEST_F(KJobRecordTest, RequirementSlotsReadAsTheArrayTheyStandFor)
{
  const int Counts[] = {1, 2, 3, KMAX_REQ_PER_JOB};
  for (const int N : Counts) {
    SCOPED_TRACE(N);
    kjob_t J{};
    snprintf(J.Name, sizeof(J.Name), "slots.%d", N);
    kreq_t *Made[KMAX_REQ_PER_JOB] = {};
    for (int I = 0; I < N; I++)
      ASSERT_EQ(SUCCESS, KReqCreate(&J, &Made[I]));
    const kjob_t &CJ = J;
    for (int I = 0; I <= KMAX_REQ_PER_JOB; I++) {
      SCOPED_TRACE(I);
      kreq_t *const Want = I < N ? Made[I] : nullptr;
      EXPECT_EQ(Want, J.Req[I]);
      EXPECT_EQ(Want, CJ.Req[I]);
      if (Want != nullptr) {
        EXPECT_EQ(I, J.Req[I]->Index);
      }
    }
    EXPECT_EQ(nullptr, J.Req[KMAX_REQ_PER_JOB + 5]);
    EXPECT_EQ(nullptr, J.Req[-1]);
    // Reading (and emptying) slots past the end made nothing.
    J.Req[N] = nullptr;
    EXPECT_EQ(N > 1, J.Req.Spilled());

    // A copy of the slots holds the same records and slots of its own.
    kjreqs_t Copy = J.Req;
    for (int I = 0; I <= KMAX_REQ_PER_JOB; I++)
      EXPECT_EQ(J.Req[I], Copy[I]);
    Copy[N] = Made[0];
    Copy[0] = nullptr;
    EXPECT_EQ(Made[0], J.Req[0]);
    EXPECT_EQ(nullptr, J.Req[N]);
    // Emptied and given back, as the scheduler borrows a job's slots.
    const kjreqs_t Own = J.Req;
    J.Req.Clear();
    EXPECT_EQ(nullptr, J.Req[0]);
    EXPECT_EQ(nullptr, J.Req[N - 1]);
    J.Req = Own;
    for (int I = 0; I < N; I++)
      EXPECT_EQ(Made[I], J.Req[I]);

    for (int I = 0; J.Req[I] != nullptr; I++)
      KReqDestroy(J.Req.Slot(I));
    for (int I = 0; I <= KMAX_REQ_PER_JOB; I++)
      EXPECT_EQ(nullptr, J.Req[I]);
  }
}

// A requirement taken out of the middle ends the list there, as a null array slot did; one
// put back past slot 0 makes the block then.
TEST_F(KJobRecordTest, RequirementSlotWritesMoveTheEnd)
{
  kjob_t J{};
  snprintf(J.Name, sizeof(J.Name), "%s", "slots.w");
  kreq_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(&J, &A));
  EXPECT_FALSE(J.Req.Spilled());
  kreq_t *B = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(nullptr, &B));
  J.Req[1] = B;
  EXPECT_TRUE(J.Req.Spilled());
  EXPECT_EQ(B, J.Req[1]);
  J.Req[2] = J.Req[1]; // slot to slot copies the pointer
  EXPECT_EQ(B, J.Req[2]);
  J.Req[2] = nullptr;
  int Count = 0;
  while (J.Req[Count] != nullptr)
    Count++;
  EXPECT_EQ(2, Count);
  // A new requirement takes the first free slot.
  kreq_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(&J, &C));
  EXPECT_EQ(C, J.Req[2]);
  EXPECT_EQ(2, C->Index);
  for (int I = 0; J.Req[I] != nullptr; I++)
    KReqDestroy(J.Req.Slot(I));
}

TEST_F(KJobRecordTest, DestroyTakesNullHandles)
{
  EXPECT_EQ(SUCCESS, KReqDestroy(nullptr));
  kreq_t *RQ = nullptr;
  EXPECT_EQ(SUCCESS, KReqDestroy(&RQ));
}

TEST_F(KJobRecordTest, KeywordTablesMatchTheirEnumerations)
{
  struct Row {
    const char *Name;
    const char **Table;
    int Index;
    const char *Want;
  };
  const Row Rows[] = {
    {"attribute exception EEDuration", KJobAttr, kjaEEWDuration, "EEDuration"},
    {"attribute exception AllocHostList", KJobAttr, kjaHostList, "AllocHostList"},
    {"attribute exception HostList", KJobAttr, kjaReqHostList, "HostList"},
    {"attribute exception TaskCount", KJobAttr, kjaTTC, "TaskCount"},
    {"attribute exception Ctime", KJobAttr, kjaCTime, "Ctime"},
    {"attribute messages", KJobAttr, kjaMessages, "Messages"},
    {"last attribute name", KJobAttr, kjaJoinOutputFiles, "JoinOutputFiles"},
    {"flag HASPREEMPTED", KJobFlags, kjfPreempted, "HASPREEMPTED"},
    {"flag IGNNODESTATE", KJobFlags, kjfIgnState, "IGNNODESTATE"},
    {"last flag", KJobFlags, kjfJoinStdOutToStdErr, "JOINSTDOUTTOSTDERR"},
    {"block reason RMSubmissionFailure", KJobBlockReason, kjneRMSubmitFailure,
     "RMSubmissionFailure"},
    {"hold reason SystemLimitsExceeded", KHoldReason, khrSystemLimits, "SystemLimitsExceeded"},
    {"dependency DAG", KDependType, kdDAG, "DAG"},
    {"search mode jobname", KJobSearchMode, kjsmJobName, "jobname"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_STREQ(R.Want, R.Table[R.Index]);
  }
  EXPECT_EQ(nullptr, KJobAttr[kjaLAST]);
  EXPECT_EQ(159, kjaLAST);
  EXPECT_EQ(57, kjaMessages);
}
