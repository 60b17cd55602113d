#include "KJobRequeue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobProcess.h"
#include "KJobTable.h"
#include "KRMDir.h"
#include "KRMJobTestDriver.h"
#include "KRMRegister.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Requeue and the failure retry of a job's end, through the recording driver.
class KJobRequeueTest : public KRMJobTestFixture {
 protected:
  void SetUp() override
  {
    KRMJobTestFixture::SetUp();
    KRMRegister();
    KSched.MaxRecordedCJobID = 2147483647;
    KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), sizeof(KSched.CheckpointDir));
  }
  void TearDown() override
  {
    KRMDirReset();
    KRMJobTestFixture::TearDown();
  }
  static bool IsLive(const kjob_t *J)
  {
    kjob_t *F = nullptr;
    return KJobTableFind(J->Name, &F) == SUCCESS && F == J;
  }
  KTestTempDir Dir{"kuvo-requeue"};
};

TEST_F(KJobRequeueTest, RequeueAsksTheManagerAndForgetsTheRun)
{
  kjob_t *J = Job("j1", {0});
  bmset(&J->IFlags, kjifRanProlog);
  bmset(&J->IFlags, kjifWasCanceled);
  char EMsg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KJobRequeue(J, nullptr, "again", EMsg, nullptr));
  EXPECT_EQ((std::vector<std::string>{"requeue:alpha:j1"}), KRMJobTestRec.Seen());
  EXPECT_FALSE(bmisset(&J->IFlags, kjifRanProlog));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifRanEpilog));
  EXPECT_FALSE(bmisset(&J->IFlags, kjifWasCanceled)); // counts as never cancelled
}

TEST_F(KJobRequeueTest, RefusedRequeueKeepsTheMarks)
{
  kjob_t *J = Job("j1", {0});
  bmset(&J->IFlags, kjifRanProlog);
  bmset(&J->IFlags, kjifWasCanceled);
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Reply = "busy";
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KJobRequeue(J, nullptr, "again", EMsg, nullptr));
  EXPECT_STRNE("stale", EMsg);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifRanProlog));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifRanEpilog)); // the epilogue was launched all the same
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
  EXPECT_EQ(FAILURE, KJobRequeue(nullptr, nullptr, nullptr, EMsg, nullptr));
}

TEST_F(KJobRequeueTest, FailedJobsAreRetriedUntilTheirStartsRunOut)
{
  struct Row {
    const char *Name;
    int Retries, CCode, Starts;
    bool Cancelled;
    bool Requeued, Held;
  };
  const Row Rows[] = {
      {"first-failure", 2, 3, 1, false, true, false},
      {"retries-used", 2, 3, 2, false, true, true},
      {"single-retry-first", 1, 3, 0, false, true, false},
      {"single-retry-used", 1, 3, 1, false, false, false},
      {"success", 2, 0, 1, false, false, false},
      {"cancelled", 2, 3, 1, true, false, false},
      {"retry-off", 0, 3, 0, false, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRMJobTestRec.Reset();
    KSched.JobFailRetryCount = R.Retries;
    kjob_t *J = Job(R.Name, {0});
    J->StartTime = 1699990000;
    J->CompletionTime = 1699999000;
    J->CompletionCode = R.CCode;
    J->StartCount = R.Starts;
    if (R.Cancelled)
      bmset(&J->IFlags, kjifWasCanceled);
    kjob_t *JP = J;
    ASSERT_EQ(SUCCESS, KJobProcessCompleted(&JP));
    ASSERT_EQ(J, JP);
    const std::vector<std::string> Want =
        R.Requeued ? std::vector<std::string>{std::string("requeue:alpha:") + R.Name}
                   : std::vector<std::string>{};
    EXPECT_EQ(Want, KRMJobTestRec.Seen());
    EXPECT_EQ(R.Requeued, IsLive(J));
    EXPECT_EQ(R.Requeued ? kjsStarting : kjsCompleted, J->State);
    EXPECT_EQ(R.Held, bmisset(&J->Hold, khUser) == TRUE);
    if (R.Held) {
      EXPECT_EQ(khrPolicyViolation, J->HoldReason);
    }
  }
}

TEST_F(KJobRequeueTest, PBSManagerIsAskedToHoldAJobPastItsRetries)
{
  KRMJobTestFill(KRMFunc[krmtPBS]);
  B->Type = krmtPBS;
  KSched.JobFailRetryCount = 2;
  kjob_t *J = Job("p1", {1});
  J->DestinationRM = B;
  J->StartTime = 1699990000;
  J->CompletionTime = 1699999000;
  J->CompletionCode = 1;
  J->StartCount = 2;
  kjob_t *JP = J;
  ASSERT_EQ(SUCCESS, KJobProcessCompleted(&JP));
  const std::vector<std::string> Want = {
      "requeue:beta:p1", "modify:beta:p1:hold.-=user:" + std::to_string(static_cast<int>(kSet))};
  EXPECT_EQ(Want, KRMJobTestRec.Seen());
  EXPECT_TRUE(IsLive(J));
}
