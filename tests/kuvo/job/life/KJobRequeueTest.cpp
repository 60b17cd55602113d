#include "KJobRequeue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KJobDir.h"
#include "KJobLife.h"
#include "KJobProcess.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KRMDir.h"
#include "../../rm/KRMJobTestDriver.h"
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

// A preemptor of 8 processors whose reservation on a 4-processor node starts in 1,000 s; the
// node runs one restartable preemptee of 4 processors that started 10 s ago and has 100 s
// left. Requeueing it throws away 40 processor-seconds.
class KJobShouldRequeueTest : public KRMJobTestFixture {
 protected:
  void SetUp() override
  {
    KRMJobTestFixture::SetUp();
    KJobRegister();
    N.CRes.Procs = 4;
    KUStrCpy(N.Name, "node01", sizeof(N.Name));
    bmset(&Q.Flags, kqfPreemptorX);
    Q.PreemptPolicy = kppRequeue;
    P = Job("preemptor", {0});
    P->State = kjsIdle;
    P->TotalProcCount = 8;
    P->Credential.Q = &Q;
    P->Rsv = &R;
    R.StartTime = static_cast<unsigned long>(KSched.Time + 1000);
    KNLAdd(&R.NL, &N, 1);
    B = Job("blocker", {0});
    B->StartTime = static_cast<unsigned long>(KSched.Time - 10);
    B->RemainingTime = 100;
    B->TotalProcCount = 4;
    B->WCLimit = 100;
    bmset(&B->Flags, kjfPreemptee);
    bmset(&B->Flags, kjfRestartable);
    N.JMap["blocker"] = 4;
  }
  void TearDown() override
  {
    P->Rsv = nullptr;
    P->Credential.Q = nullptr;
    KJobDirSet(nullptr);
    KRMJobTestFixture::TearDown();
  }

 public: // the case table's changes reach these
  knode_t N{};
  kqos_t Q{};
  krsv_t R{};
  kjob_t *P = nullptr, *B = nullptr;
};

TEST_F(KJobShouldRequeueTest, WeighsTheCyclesOfRequeueingAgainstWaiting)
{
  EXPECT_TRUE(KJobShouldRequeue(P, nullptr, FALSE));
  // One more second of the blocker's limit makes waiting for it the better choice.
  B->WCLimit = 101;
  EXPECT_FALSE(KJobShouldRequeue(P, nullptr, FALSE));
  B->WCLimit = 100;

  // Waste of waiting: 8 x 55 - 400 = 40 equals the 40 thrown away: still worth it.
  R.StartTime = static_cast<unsigned long>(KSched.Time + 55);
  EXPECT_TRUE(KJobShouldRequeue(P, nullptr, FALSE));
  R.StartTime = static_cast<unsigned long>(KSched.Time + 54);
  EXPECT_FALSE(KJobShouldRequeue(P, nullptr, FALSE));
  R.StartTime = static_cast<unsigned long>(KSched.Time + 1000);
  KSched.RequeueRecoveryRatio = 200.0; // each cycle thrown away weighs 200
  EXPECT_FALSE(KJobShouldRequeue(P, nullptr, FALSE));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty()); // nothing was preempted
}

TEST_F(KJobShouldRequeueTest, BlockersAndPoliciesSayNo)
{
  struct Row {
    const char *Name;
    void (*Change)(KJobShouldRequeueTest *T);
    bool Want;
  };
  const Row Rows[] = {
      {"as set up", [](KJobShouldRequeueTest *) {}, true},
      {"not restartable", [](KJobShouldRequeueTest *T) { bmunset(&T->B->Flags, kjfRestartable); },
       false},
      {"not a preemptee", [](KJobShouldRequeueTest *T) { bmunset(&T->B->Flags, kjfPreemptee); },
       false},
      {"more urgent blocker",
       [](KJobShouldRequeueTest *T) { KJobSetStartPriority(T->B, 0, 5); }, false},
      {"equal priority does not block",
       [](KJobShouldRequeueTest *T) {
         KJobSetStartPriority(T->B, 0, 5);
         KJobSetStartPriority(T->P, 0, 5);
       },
       true},
      {"no PREEMPTORX", [](KJobShouldRequeueTest *T) { bmunset(&T->Q.Flags, kqfPreemptorX); },
       false},
      {"QoS policy other than requeue",
       [](KJobShouldRequeueTest *T) { T->Q.PreemptPolicy = kppSuspend; }, false},
      {"empty reservation", [](KJobShouldRequeueTest *T) { KNLClear(&T->R.NL); }, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Rw.Change(this);
    EXPECT_EQ(Rw.Want, KJobShouldRequeue(P, nullptr, FALSE) == TRUE);
    // Back to the set-up.
    bmset(&B->Flags, kjfRestartable);
    bmset(&B->Flags, kjfPreemptee);
    bmset(&Q.Flags, kqfPreemptorX);
    Q.PreemptPolicy = kppRequeue;
    KJobSetStartPriority(B, 0, 0);
    KJobSetStartPriority(P, 0, 0);
    if (KNLIsEmpty(&R.NL))
      KNLAdd(&R.NL, &N, 1);
  }
}
