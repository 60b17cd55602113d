#include "KJobCancel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVMDir.h"
#include "KVMForTests.h"

#include "KUArray.h"

#include "KCred.h"
#include "KJobFind.h"
#include "KJobOpsRecorder.h"
#include "KJobTemplate.h"
#include "KJobTestUtil.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

class KJobCancelTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KJobTestBase::SetUp();
    KCredRegister(); // the internal queue's stand-in submission finds users through it
    KJobOpsRecReset();
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    KVMForTestsClear();
    KJobOpsRecReset();
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KJobTestBase::TearDown();
  }

  // Calls to the stand-ins that start with Fn.
  static std::vector<std::string> CallsOf(const std::string &Fn)
  {
    std::vector<std::string> Out;
    for (const std::string &C : KJobOpsRec.Calls)
      if (C.compare(0, Fn.size() + 1, Fn + " ") == 0)
        Out.push_back(C);
    return Out;
  }

  // J gets a destroy template whose action job is a generic system job. The action is a
  // start trigger running a program, with a time-out (the trigger library, which would read
  // one from the value, is not part of these tests): the template owns the list, the test
  // the trigger.
  void GiveDestroyTemplate(kjob_t *J)
  {
    kjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KTJobProcessConfig("clean", "GENERICSYSJOB=true", &T, nullptr));
    Action.EType = ktetStart;
    Action.AType = ktatExec;
    Action.Action = ActionCmd;
    Action.Timeout = 60;
    if (T->Triggers == nullptr) {
      T->Triggers = new karray_t{};
      KUArrayListCreate(T->Triggers, sizeof(ktrig_t *), 2);
      KUArrayListAppendPtr(T->Triggers, &Action);
    }
    ASSERT_EQ(SUCCESS, KTJobProcessConfig("wf", "DESTROYTEMPLATE=clean", &T, nullptr));
    KULLAdd(&J->TSets, "wf", T, nullptr, nullptr);
  }
  ktrig_t Action{};
  char ActionCmd[16] = "/bin/clean";

  static kjob_t *VMTracking(const char *Name)
  {
    kjob_t *J = Live(Name);
    J->System = new ksysjob_t{};
    J->System->JobType = ksjtVMTracking;
    J->System->VM = "vm1";
    return J;
  }
};

TEST_F(KJobCancelTest, NullJobIsABadParameter)
{
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KJobCancel(nullptr, "x", FALSE, EMsg, &SC));
  EXPECT_EQ(kscBadParam, SC);
  EXPECT_EQ(FAILURE, KJobCancelWithAuth("alice", nullptr, "x", FALSE, nullptr, nullptr));
  EXPECT_TRUE(KJobOpsRec.Calls.empty());
}

TEST_F(KJobCancelTest, IdleJobIsCancelledAtTheResourceManagerWithItsReason)
{
  kjob_t *J = Live("j1");
  char EMsg[KMAX_LINE] = "stale";
  KStatusCodeEnum SC = kscFuncFailure;
  ASSERT_EQ(SUCCESS, KJobCancel(J, "admin request", FALSE, EMsg, &SC));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscNoError, SC);
  ASSERT_EQ(1u, CallsOf("KRMJobCancel").size());
  EXPECT_EQ("KRMJobCancel j1 msg='admin request' remote=0", CallsOf("KRMJobCancel")[0]);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifWasCanceled));
}

TEST_F(KJobCancelTest, ResourceManagerFailureComesBackUnchanged)
{
  kjob_t *J = Live("j1");
  KJobOpsRec.RMCancelRC = FAILURE;
  KJobOpsRec.RMCancelMsg = "cannot reach server";
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KJobCancel(J, nullptr, FALSE, EMsg, &SC));
  EXPECT_STREQ("cannot reach server", EMsg);
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifWasCanceled));
}

TEST_F(KJobCancelTest, SecondDestroyIsRefusedUnlessByTheDestroyJobOrForced)
{
  struct Row {
    const char *Name;
    bool ByDestroy, Force, System;
    int Want;
  };
  const Row Rows[] = {
    {"plain second cancel", false, false, false, FAILURE},
    {"system job, not forced", false, false, true, FAILURE},
    {"the destroy job's own cancel", true, false, false, SUCCESS},
    {"forced cancel", false, true, false, SUCCESS},
    {"forced cancel of a system job", false, true, true, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobOpsRecReset();
    kjob_t *J = Live("d1");
    bmset(&J->Flags, kjfDestroyTemplateSubmitted);
    if (R.ByDestroy)
      bmset(&J->IFlags, kjifDestroyByDestroyTemplate);
    if (R.Force)
      bmset(&J->IFlags, kjifRequestForceCancel);
    if (R.System)
      J->System = new ksysjob_t{};
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Want, KJobCancel(J, "m", FALSE, EMsg, nullptr));
    if (R.Want == FAILURE) {
      EXPECT_STREQ("a destroy job has already been submitted", EMsg);
      EXPECT_TRUE(CallsOf("KRMJobCancel").empty());
      EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCancel));
    } else {
      EXPECT_EQ(1u, CallsOf("KRMJobCancel").size());
    }
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
}

TEST_F(KJobCancelTest, StartedWorkflowGetsADestroyJobInsteadOfACancel)
{
  kjob_t *J = Live("wfjob");
  J->StartTime = 1699999000;
  GiveDestroyTemplate(J);
  ASSERT_EQ(SUCCESS, KJobCancelWithAuth("operator", J, "stop", FALSE, nullptr, nullptr));
  EXPECT_TRUE(CallsOf("KRMJobCancel").empty());
  kjob_t *DJ = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("wfjob.clean", &DJ, kjsmBasic));
  EXPECT_STREQ("operator", DJ->Credential.U != nullptr ? DJ->Credential.U->Name : "");
  EXPECT_EQ(TRUE, bmisset(&J->Flags, kjfDestroyTemplateSubmitted));

  // The destroy job exists now: an ordinary second cancel is refused.
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobCancel(J, nullptr, FALSE, EMsg, nullptr));
  EXPECT_STREQ("a destroy job has already been submitted", EMsg);
}

TEST_F(KJobCancelTest, StartedJobWithoutDestroyTemplateFallsBackToTheResourceManager)
{
  kjob_t *J = Live("run1");
  J->StartTime = 1699999000;
  ASSERT_EQ(SUCCESS, KJobCancel(J, "stop", FALSE, nullptr, nullptr));
  EXPECT_EQ(1u, CallsOf("KRMJobCancel").size());
  EXPECT_EQ(FALSE, bmisset(&J->Flags, kjfDestroyTemplateSubmitted));
}

TEST_F(KJobCancelTest, ForcedCancelOfASystemJobSkipsTheDestroyJob)
{
  kjob_t *J = Live("sys1");
  J->StartTime = 1699999000;
  J->System = new ksysjob_t{};
  GiveDestroyTemplate(J);
  bmset(&J->IFlags, kjifRequestForceCancel);
  ASSERT_EQ(SUCCESS, KJobCancel(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(1u, CallsOf("KRMJobCancel").size());
  kjob_t *DJ = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("sys1.clean", &DJ, kjsmBasic));
}

TEST_F(KJobCancelTest, VMTrackingJobWithoutItsMachineIsMarkedCancelledEvenRemoteOnly)
{
  // The resource manager's remote-only cancel leaves the record alone; for a tracking job
  // whose machine is gone the cancel itself marks it cancelled.
  kjob_t *J = VMTracking("track1");
  ASSERT_EQ(SUCCESS, KJobCancel(J, "gone", TRUE, nullptr, nullptr));
  EXPECT_EQ("KRMJobCancel track1 msg='gone' remote=1", CallsOf("KRMJobCancel").at(0));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifWasCanceled));

  kjob_t *Plain = Live("plain1");
  ASSERT_EQ(SUCCESS, KJobCancel(Plain, "x", TRUE, nullptr, nullptr));
  EXPECT_EQ(FALSE, bmisset(&Plain->IFlags, kjifWasCanceled));
}

TEST_F(KJobCancelTest, VMTrackingJobOfAStartedWorkflowAsksForADestroyJobOnce)
{
  kjob_t *J = VMTracking("track2");
  J->StartTime = 1699999000;
  bmset(&J->Flags, kjfDestroyTemplateSubmitted);
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobCancel(J, nullptr, FALSE, EMsg, nullptr));
  EXPECT_STREQ("a destroy job has already been submitted", EMsg);

  // Without a destroy template nothing can clean it up: the failure is final and the
  // resource manager is not asked.
  bmunset(&J->Flags, kjfDestroyTemplateSubmitted);
  EXPECT_EQ(FAILURE, KJobCancel(J, nullptr, FALSE, EMsg, nullptr));
  EXPECT_TRUE(CallsOf("KRMJobCancel").empty());
}

TEST_F(KJobCancelTest, FailCompletesTheJobAndCancelsOnlyRemotely)
{
  kjob_t *J = Live("f1");
  J->State = kjsRunning;
  ASSERT_EQ(SUCCESS, KJobFail(J, 137));
  EXPECT_EQ(kjsCompleted, J->State);
  EXPECT_EQ(137, J->CompletionCode);
  const std::vector<std::string> Want = {"KRMJobCancel f1 msg='' remote=1"};
  EXPECT_EQ(Want, KJobOpsRec.Calls);
  kjob_t *Done = nullptr;
  EXPECT_EQ(SUCCESS, KCJobTableFind("f1", &Done)); // ended into the completed-job table
  EXPECT_EQ(J, Done);
  EXPECT_EQ(FAILURE, KJobFail(nullptr, 1));
}

TEST_F(KJobCancelTest, DeadlinePolicyDecidesWhatHappensToTheDeadline)
{
  struct Row {
    KDeadlinePolicyEnum Policy;
    unsigned char WantActive;
    bool WantCancel, WantHold;
  };
  const Row Rows[] = {
    {kdlpCancel, 0, true, false},   {kdlpEscalate, 1, false, false},
    {kdlpIgnore, 0, false, false},  {kdlpRetry, 2, false, false},
    {kdlpHold, 2, false, true},     {kdlpNONE, 2, false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KDeadlinePolicy[R.Policy]);
    KJobOpsRecReset();
    KSched.DeadlinePolicy = R.Policy;
    kjob_t *J = Live("dl1");
    J->State = kjsIdle;
    J->CMaxDateIsActive = 1;
    EXPECT_EQ(SUCCESS, KJobApplyDeadlineFailure(J));
    EXPECT_EQ(R.WantActive, J->CMaxDateIsActive);
    const auto Cancels = CallsOf("KRMJobCancel");
    EXPECT_EQ(R.WantCancel ? 1u : 0u, Cancels.size());
    if (R.WantCancel) {
      EXPECT_EQ("KRMJobCancel dl1 msg='deadline cannot be satisfied' remote=0", Cancels[0]);
    }
    EXPECT_EQ(R.WantHold, bmisset(&J->Hold, khBatch) == TRUE);
    if (R.WantHold) {
      EXPECT_EQ(khrCredAccess, J->HoldReason);
    }
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
  EXPECT_EQ(SUCCESS, KJobApplyDeadlineFailure(nullptr));
}

TEST_F(KJobCancelTest, VMTrackingJobWithItsMachineEndsThroughADestroyJob)
{
  kvm_t &V = *KVMForTests("vm1");
  struct Row {
    const char *Name;
    bool VMDestroyCreated, VMDestroySubmitted, DestroySubmitted, Template;
    int Want;
    const char *WantMsg;
  };
  const Row Rows[] = {
    {"vmdestroy job made", true, false, false, true, FAILURE,
     "a vmdestroy job has already been submitted"},
    {"machine's destroy submitted", false, true, false, true, FAILURE,
     "a vmdestroy job has already been submitted"},
    {"destroy job submitted", false, false, true, true, FAILURE,
     "a destroy job has already been submitted"},
    {"destroy template applies", false, false, false, true, SUCCESS, ""},
    {"no destroy template", false, false, false, false, FAILURE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobOpsRecReset();
    KTJobFreeAll();
    V.Flags.clear();
    if (R.VMDestroySubmitted)
      bmset(&V.Flags, kvmfDestroySubmitted);
    kjob_t *J = VMTracking("vmt");
    if (R.VMDestroyCreated)
      bmset(&J->IFlags, kjifVMDestroyCreated);
    if (R.DestroySubmitted)
      bmset(&J->Flags, kjfDestroyTemplateSubmitted);
    if (R.Template)
      GiveDestroyTemplate(J);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.Want, KJobCancel(J, nullptr, FALSE, EMsg, nullptr));
    EXPECT_STREQ(R.WantMsg, EMsg);
    // A machine's job is never cancelled at the resource manager by its owner's request.
    EXPECT_TRUE(CallsOf("KRMJobCancel").empty());
    kjob_t *DJ = nullptr;
    EXPECT_EQ(R.Want == SUCCESS, KJobFind("vmt.clean", &DJ, kjsmBasic) == SUCCESS);
    if (DJ != nullptr) {
      ASSERT_EQ(SUCCESS, KJobRemove(&DJ));
    }
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
}

TEST_F(KJobCancelTest, DestroyJobsOwnCancelCompletesTheMachineFirst)
{
  kvm_t *V = KVMForTests("vm1");
  kjob_t *J = VMTracking("vmt2");
  bmset(&J->IFlags, kjifDestroyByDestroyTemplate);
  ASSERT_EQ(SUCCESS, KJobCancel(J, "done", FALSE, nullptr, nullptr));
  const std::vector<std::string> Want = {"KRMJobCancel vmt2 msg='done' remote=0"};
  EXPECT_EQ(Want, KJobOpsRec.Calls);
  kvm_t *Done = nullptr;
  EXPECT_EQ(SUCCESS, KVMFindCompleted("vm1", &Done));
  EXPECT_EQ(V, Done);
  EXPECT_EQ(FAILURE, KVMFind("vm1", nullptr));

  // A machine that cannot be completed keeps its job.
  ASSERT_EQ(SUCCESS, KVMUncomplete(V));
  kvmdir_t Failing{};
  Failing.Find = KVMFind;
  Failing.Complete = [](kvm_t *) { return FAILURE; };
  KVMDirSet(&Failing);
  KJobOpsRecReset();
  EXPECT_EQ(FAILURE, KJobCancel(J, "done", FALSE, nullptr, nullptr));
  KVMRegister();
  EXPECT_TRUE(CallsOf("KRMJobCancel").empty());
}
