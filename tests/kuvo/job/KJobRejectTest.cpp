/*
 * Checks what becomes of a job that is rejected, resumed or could not be submitted, and which mail
 * its owner gets. Calls to the resource and accounting managers end in KJobOpsRec, which keeps
 * them as text lines and gives back the results a test put there; a test therefore sets the
 * answers first, then acts, then compares lines and job fields. Mail runs the program named in
 * KSched.Action[kactMail], which is either a path that cannot start or a script that saves what it
 * was given. Scheduler, accounting and job tables are global, so the fixture resets them around
 * each test.
 */
#include "KJobReject.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KAMResponse.h"
#include "KCred.h"
#include "KJobAMRecorder.h"
#include "KJobAMRegister.h"
#include "KJobBlock.h"
#include "KJob.h"
#include "KJobFind.h"
#include "KJobOpsRecorder.h"
#include "KJobTestUtil.h"
#include "KMB.h"
#include "KSchedStats.h"
#include "KUHash.h"
#include "KSysAction.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo/sys/KSysTestUtil.h"

// Besides the resets, the fixture offers helpers to build an owner, a job of that owner and a mail
// script, and to look up a recorded call.
class KJobRejectTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredTableReset();
    KAMReset();
    KJobOpsRecReset();
    KAQReset();
    // Sends accounting registrations to the recorder. KAMReset comes before it, and the tear-down
    // takes the action out again before it resets the recorder.
    KAMSetRegisterAction(KJobOpsRecordAMRegister);
    KSched.Time = 1700000000;
    // A mail program that cannot start: a mail that is tried fails, one that is skipped
    // cannot.
    KUStrCpy(KSched.Action[kactMail], "/nonexistent/kuvo-mailer", KMAX_LINE);
  }
  void TearDown() override
  {
    KAMSetRegisterAction(nullptr);
    KAQReset();
    KJobOpsRecReset();
    KAMReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }

  // A stand-in mail program in D: its arguments go to "args", its standard input to
  // "stdin"; "done" appears last.
  static void UseMailer(const ksystest::TempDir &D)
  {
    const std::string Path = D / "mailer";
    // The script finds its directory from its own path, so it works from whatever directory it is
    // started in. It writes one line per argument, which lets a test tell one joined recipient
    // list from several arguments. Because "done" is made last, a test that waits for it reads
    // finished files.
    ksystest::WriteScript(Path, "d=\"$(dirname \"$0\")\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                                "cat > \"$d/stdin\"\n"
                                "touch \"$d/done\"\n");
    KUStrCpy(KSched.Action[kactMail], Path.c_str(), KMAX_LINE);
  }

  // Adds a user to the credential table. Without Mail the address stays unset, which is what the
  // fallback cases need. The function returns a value, so it cannot use ASSERT; a failed add is
  // reported by EXPECT.
  static kgcred_t *User(const char *Name, const char *Mail = nullptr, bool NoEmail = false)
  {
    kgcred_t *U = nullptr;
    EXPECT_EQ(SUCCESS, KUserAdd(Name, &U));
    if (U != nullptr) {
      if (Mail != nullptr)
        KUStrDup(&U->EMailAddress, Mail);
      U->NoEmail = NoEmail;
    }
    return U;
  }

  // Makes an idle job, since rejection refuses a starting or running one. U may be null, as in the
  // resume tests, which need no owner.
  static kjob_t *Owned(const char *Name, kgcred_t *U)
  {
    kjob_t *J = Live(Name);
    J->Credential.U = U;
    J->State = kjsIdle;
    return J;
  }

  // Matches a whole recorded line, arguments included, so a call with another message or flag does
  // not count.
  static bool Called(const std::string &Line)
  {
    for (const std::string &C : KJobOpsRec.Calls)
      if (C == Line)
        return true;
    return false;
  }
};

// -- mail

TEST_F(KJobRejectTest, MailAddressFallsBackAndRefusesUnsafeNotifyAddresses)
{
  kgcred_t *Mailed = User("alice", "alice@lab.org");
  kgcred_t *Bare = User("bob");
  struct Row {
    const char *Name;
    kgcred_t *U;
    const char *Notify, *Domain, *Want;
  };
  // The rows follow the order of the sources: the notify address, the owner's own address, the
  // owner's name at the default domain, then the name at localhost. A refused notify address is no
  // error but moves on to the next source, so the tab row for bob, who has no address, ends at
  // bob@localhost.
  const Row Rows[] = {
    {"notify address first", Mailed, "team@lab.org", "", "team@lab.org"},
    {"owner's address", Mailed, nullptr, "", "alice@lab.org"},
    {"owner at default domain", Bare, nullptr, "site.org", "bob@site.org"},
    {"owner at localhost", Bare, nullptr, "", "bob@localhost"},
    {"leading dash is an option", Mailed, "-oQ/tmp/x", "", "alice@lab.org"},
    {"blank inside", Mailed, "a@x.org -t", "", "alice@lab.org"},
    {"newline inside", Mailed, "a@x.org\nBcc: z@y.org", "", "alice@lab.org"},
    {"tab inside", Bare, "a@x.org\tb", "", "bob@localhost"},
    {"empty notify address", Bare, "", "", "bob@localhost"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Owned("m1", R.U);
    if (R.Notify != nullptr)
      KJobSetText(J, J->NotifyAddress, R.Notify);
    KUStrCpy(KSched.DefaultMailDomain, R.Domain, sizeof(KSched.DefaultMailDomain));
    EXPECT_EQ(R.Want, KJobGetMailAddress(J));
    // The job is removed so that the next row can use the name m1 again.
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
  EXPECT_EQ("", KJobGetMailAddress(nullptr));
}

TEST_F(KJobRejectTest, OwnerWhoRefusesMailGetsNoneAndTheSendSucceeds)
{
  kjob_t *J = Owned("m2", User("carol", "carol@lab.org", true));
  // The mail program cannot start, so only a skipped mail can succeed.
  EXPECT_EQ(SUCCESS, J->SendMail("s", "body", FALSE));
  // The same job and mail program with just this flag changed now fail, which shows that the
  // success above came from skipping the mail.
  J->Credential.U->NoEmail = false;
  EXPECT_EQ(FAILURE, J->SendMail("s", "body", FALSE));
}

TEST_F(KJobRejectTest, MailToAdminsListsThemBeforeTheOwner)
{
  ksystest::TempDir D;
  UseMailer(D);
  KUStrCpy(KSched.Admin[1].UName[0], "root", KMAX_NAME);
  // The empty name ends the list of administrators after root.
  KSched.Admin[1].UName[1][0] = '\0';
  kjob_t *J = Owned("m3", User("dave", "dave@lab.org"));
  ASSERT_EQ(SUCCESS, J->SendMail("subj", "text\n", TRUE));
  // The script may still be writing when SendMail returns, so its files are read after "done"
  // appears.
  ASSERT_TRUE(ksystest::WaitForFile(D / "done"));
  const std::string Args = ksystest::ReadFile(D / "args");
  // The recipients arrive as one argument joined by commas, with the owner last.
  EXPECT_EQ(std::string(KSysGetAdminMailList(1)) + ",dave@lab.org\n", Args);
  EXPECT_NE(std::string::npos, ksystest::ReadFile(D / "stdin").find("Subject: subj\n\ntext\n"));
}

// -- rejection

TEST_F(KJobRejectTest, StartingOrRunningJobIsNotRejected)
{
  for (KJobStateEnum S : {kjsStarting, kjsRunning}) {
    SCOPED_TRACE(KJobState[S]);
    kjob_t *J = Owned("r0", User("erin"));
    J->State = S;
    // Both policies are set, so a rejection that went through would show as a cancel mark or as a
    // hold.
    bmset(&J->JobRejectPolicyBM, kjrpCancel);
    bmset(&J->JobRejectPolicyBM, kjrpHold);
    EXPECT_EQ(FAILURE, KJobReject(&J, khBatch, 0, khrRMReject, "bad"));
    EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCancel));
    EXPECT_EQ(TRUE, bmisclear(&J->Hold));
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
  // A handle to a null job and a null handle are both refused.
  kjob_t *Null = nullptr;
  EXPECT_EQ(FAILURE, KJobReject(&Null, khBatch, 0, khrRMReject, "bad"));
  EXPECT_EQ(FAILURE, KJobReject(nullptr, khBatch, 0, khrRMReject, "bad"));
}

TEST_F(KJobRejectTest, PolicyDecidesHoldCancelMarkAndMailText)
{
  struct Row {
    const char *Name;
    std::vector<KJobRejectPolicyEnum> Policy;
    const char *Msg;
    bool WantHold, WantCancel;
    const char *WantBlockMsg, *WantSubject, *WantBody; // null: nothing mailed
  };
  // With mail and hold the reason goes into the mail but no block message is left; cancel leaves
  // one, with or without mail. When Msg is null the text drops the " - " part as well.
  const Row Rows[] = {
    {"mail and hold", {kjrpMail, kjrpHold}, "no such queue", true, false, nullptr,
     "job r1 rejected (job placed on hold)",
     "job r1 has been placed on hold for the following reason:\n\n  no such queue\n"},
    {"mail and cancel", {kjrpMail, kjrpCancel}, "no such queue", false, true,
     "KUVO_INFO:  job was rejected - no such queue\n", "job r1 rejected (job cancelled)",
     "job r1 has been cancelled for the following reason:\n\n  no such queue\n"},
    {"cancel without a message", {kjrpCancel}, nullptr, false, true,
     "KUVO_INFO:  job was rejected\n", nullptr, nullptr},
    {"ignore", {kjrpIgnore}, "x", false, false, nullptr, nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A fresh directory per row keeps a "done" file of an earlier row from ending the wait too
    // soon.
    ksystest::TempDir D;
    UseMailer(D);
    kjob_t *J = Owned("r1", User("frank", "frank@lab.org"));
    for (KJobRejectPolicyEnum P : R.Policy)
      bmset(&J->JobRejectPolicyBM, P);
    ASSERT_EQ(SUCCESS, KJobReject(&J, khSystem, 3600, khrRMReject, R.Msg));
    EXPECT_EQ(R.WantHold, bmisset(&J->Hold, khSystem) == TRUE);
    // Cancelling shows here as nothing more than a mark on the job.
    EXPECT_EQ(R.WantCancel, bmisset(&J->IFlags, kjifCancel) == TRUE);
    // Rejection never cancels on the spot.
    EXPECT_TRUE(KJobOpsRec.Calls.empty());
    const char *Block = KJobGetBlockMsg(J, nullptr);
    if (R.WantBlockMsg != nullptr) {
      EXPECT_STREQ(R.WantBlockMsg, Block);
    } else {
      EXPECT_EQ(nullptr, Block);
    }
    if (R.WantSubject != nullptr) {
      ASSERT_TRUE(ksystest::WaitForFile(D / "done"));
      EXPECT_EQ("frank@lab.org\n", ksystest::ReadFile(D / "args"));
      // The whole input is compared, so header order, the blank line after the subject and the
      // final newline are all part of what is checked.
      EXPECT_EQ(std::string("To: frank@lab.org\nFrom: kuvoadmin\nSubject: ") + R.WantSubject +
                    "\n\n" + R.WantBody,
                ksystest::ReadFile(D / "stdin"));
    }
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
}

TEST_F(KJobRejectTest, OwnerWithoutMailIsNotMailedOnRejection)
{
  ksystest::TempDir D;
  UseMailer(D);
  kjob_t *J = Owned("r2", User("gina", "gina@lab.org", true));
  bmset(&J->JobRejectPolicyBM, kjrpMail);
  bmset(&J->JobRejectPolicyBM, kjrpHold);
  ASSERT_EQ(SUCCESS, KJobReject(&J, khUser, 0, khrAdmin, "m"));
  // Skipping the mail does not stop the other policy: the hold is still placed.
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khUser));
  // The mail step starts no program at all for this owner.
  EXPECT_FALSE(ksystest::Exists(D / "done"));
}

TEST_F(KJobRejectTest, RetryLeavesAnHourLongNoticeAndReleasesTheReservation)
{
  kjob_t *J = Owned("r3", User("hank"));
  bmset(&J->JobRejectPolicyBM, kjrpRetry);
  krsv_t R{};
  // A local record is enough here, as the test looks just at whether the job lets go of it.
  J->Rsv = &R;
  ASSERT_EQ(SUCCESS, KJobReject(&J, khBatch, 0, khrRMReject, "try later"));
  EXPECT_EQ(nullptr, J->Rsv);
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("try later", J->MessageBuffer->Data);
  EXPECT_EQ(kmbtHold, J->MessageBuffer->Type);
  // The hold time passed was 0, yet the notice lasts 3600 seconds from the scheduler clock, until
  // 1700003600. Its type is hold although no hold is placed on the job.
  EXPECT_EQ(1700000000 + 3600, J->MessageBuffer->ExpireTime);
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));
}

TEST_F(KJobRejectTest, SchedulerPolicyAppliesWhenTheJobHasNone)
{
  // The policy is set on the scheduler while the job's own set stays empty, so the cancel mark can
  // come from nowhere else.
  bmset(&KSched.JobRejectPolicyBM, kjrpCancel);
  kjob_t *J = Owned("r4", User("ivan"));
  ASSERT_EQ(SUCCESS, KJobReject(&J, khBatch, 0, khrRMReject, "bad script"));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifCancel));
}

// -- resume

TEST_F(KJobRejectTest, OnlyASuspendedJobResumes)
{
  kjob_t *J = Owned("s1", nullptr);
  // A refused resume still clears the substate, while the state stays idle.
  J->SubState = kjsstEpilog;
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KJobResume(J, EMsg, nullptr));
  EXPECT_STREQ("cannot resume non-suspended job", EMsg);
  EXPECT_EQ(kjsstNONE, J->SubState);
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_FALSE(Called("KRMJobResume s1"));
  EXPECT_EQ(FAILURE, KJobResume(nullptr, EMsg, nullptr));
}

TEST_F(KJobRejectTest, SuspendedJobRunsAgainAndJoinsTheActiveQueue)
{
  kjob_t *J = Owned("s2", nullptr);
  J->State = kjsSuspended;
  char EMsg[KMAX_LINE] = "stale";
  ASSERT_EQ(SUCCESS, KJobResume(J, EMsg, nullptr));
  // Success empties the message buffer, so a caller never reads an old text after a good resume.
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kjsRunning, J->State);
  const std::vector<std::string> Want = {"KRMJobResume s2"};
  EXPECT_EQ(Want, KJobOpsRec.Calls); // no accounting manager: not asked
  void *Active = nullptr;
  EXPECT_EQ(SUCCESS, KUHTGet(&KAQ, "s2", &Active, nullptr));
  EXPECT_EQ(J, Active) << "the resumed job is in the active-job table";
}

TEST_F(KJobRejectTest, ResourceManagerRefusalKeepsTheJobSuspended)
{
  kjob_t *J = Owned("s3", nullptr);
  J->State = kjsSuspended;
  // The recorder now answers for a resource manager that refuses, with its own message.
  KJobOpsRec.RMResumeRC = FAILURE;
  KJobOpsRec.RMResumeMsg = "node unreachable";
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KJobResume(J, EMsg, &SC));
  EXPECT_STREQ("node unreachable", EMsg);
  // The manager's text reaches the caller unchanged, and the status code tells a remote refusal
  // from a local one.
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ(kjsSuspended, J->State);
  EXPECT_EQ(FAILURE, KUHTGet(&KAQ, "s3", nullptr, nullptr)) << "not in the active-job table";
}

TEST_F(KJobRejectTest, AccountingRefusalAppliesItsFailureAction)
{
  struct Row {
    KAMJFActionEnum Action;
    int Code;
    bool WantResumed, WantCancel;
    KHoldTypeEnum WantHold;
    KHoldReasonEnum WantReason;
  };
  // The action decides whether the job resumes; in the hold rows the code only picks the reason:
  // 78 gives khrNoFunds and 74 gives khrAMReject. Ignore and requeue both let the resume go on
  // despite the refusal, and retry leaves the job without a hold.
  const Row Rows[] = {
    {kamjfaCancel, 74, false, true, khNONE, khrNONE},
    {kamjfaHold, 78, false, false, khSystem, khrNoFunds},
    {kamjfaHold, 74, false, false, khSystem, khrAMReject},
    {kamjfaDefer, 12, false, false, khDefer, khrAMFailure},
    {kamjfaRetry, 78, false, false, khNONE, khrNONE},
    {kamjfaIgnore, 78, true, false, khNONE, khrNONE},
    {kamjfaRequeue, 78, true, false, khNONE, khrNONE},
  };
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  // The type follows from the name just set. With a manager present the resume has to ask it
  // first, unlike in the resume tests above.
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  KAM.JobChargePolicy = kamjcpAll;
  KSched.DeferTime = 600;
  KSched.MaxRMPollInterval = 45;
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(KAMJFActionType[R.Action]) + " " + std::to_string(R.Code));
    // The reset drops the calls and answers of the previous row, so it has to come before the new
    // answers are set.
    KJobOpsRecReset();
    KJobOpsRec.AMRegisterRC = FAILURE;
    KJobOpsRec.AMFailureAction = R.Action;
    KJobOpsRec.AMCode = R.Code;
    KJobOpsRec.AMMsg = "insufficient balance";
    kjob_t *J = Owned("s4", nullptr);
    J->State = kjsSuspended;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(R.WantResumed ? SUCCESS : FAILURE, KJobResume(J, EMsg, nullptr));
    EXPECT_TRUE(Called("KAMRegisterAction s4 action=Resume"));
    // Accounting is asked before the resource manager, so a refusal that counts means the resume
    // is not sent on.
    EXPECT_EQ(R.WantResumed, Called("KRMJobResume s4"));
    // Here the cancel is called at once, in contrast to a rejection, which just marks the job.
    EXPECT_EQ(R.WantCancel, Called("KRMJobCancel s4 msg='insufficient balance' remote=0"));
    if (R.WantHold != khNONE) {
      EXPECT_EQ(TRUE, bmisset(&J->Hold, R.WantHold));
      EXPECT_EQ(R.WantReason, J->HoldReason);
    } else {
      EXPECT_EQ(TRUE, bmisclear(&J->Hold));
    }
    // Retry pushes the earliest start back by one poll interval, 45 seconds here, to 1700000045.
    // The time is held through a pointer, so it is checked for null first.
    if (R.Action == kamjfaRetry) {
      ASSERT_NE(nullptr, J->SysSMinTime);
      EXPECT_EQ(1700000000UL + 45, *J->SysSMinTime);
    }
    ASSERT_EQ(SUCCESS, KJobRemove(&J));
  }
}

TEST_F(KJobRejectTest, RunNowJobResumesDespiteTheAccountingManager)
{
  KTestLog Log;
  // The log is started before the resume because the refusal shows up nowhere else: the job runs
  // and no message buffer is passed.
  Log.Start(5);
  KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
  KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
  KAM.JobChargePolicy = kamjcpAll;
  KJobOpsRec.AMRegisterRC = FAILURE;
  KJobOpsRec.AMFailureAction = kamjfaHold;
  KJobOpsRec.AMCode = 78;
  KJobOpsRec.AMMsg = "no funds";
  kjob_t *J = Owned("s5", nullptr);
  J->State = kjsSuspended;
  // This mark outweighs the hold action: the failed registration is logged, the job resumes and no
  // hold is set. The same action and code without the mark keep a job suspended in the test above.
  bmset(&J->IFlags, kjifRunNow);
  ASSERT_EQ(SUCCESS, KJobResume(J, nullptr, nullptr));
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));
  EXPECT_NE(std::string::npos,
            Log.Text().find("Unable to register job resume with accounting manager for job s5. "
                            "reason: 'Insufficient Funds' message:'no funds'."));
}

// -- submission failure

TEST_F(KJobRejectTest, SubmitFailureFilesACompletedRecordAndMailsTheUser)
{
  ksystest::TempDir D;
  UseMailer(D);
  // The user has to be in the table before the call, because the notice is looked up by name and
  // refused for an unknown one.
  User("judy", "judy@lab.org");
  ASSERT_EQ(SUCCESS, KJobSubmitFailureSendMail("Kuvo.77", "judy", "bad walltime"));
  kjob_t *J = nullptr;
  // No job of this id existed before. The call itself makes the record and puts it straight among
  // the completed jobs, so the search for live jobs below must fail.
  ASSERT_EQ(SUCCESS, KJobCFind("Kuvo.77", &J, kjsmBasic));
  EXPECT_EQ(kjsRemoved, J->State);
  EXPECT_EQ(271, J->CompletionCode);
  EXPECT_EQ(1700000000UL, J->SubmitTime);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifWasCanceled));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("bad walltime", J->MessageBuffer->Data);
  // This variable hides the helper Live for the rest of the test.
  kjob_t *Live = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("Kuvo.77", &Live, kjsmBasic));
  ASSERT_TRUE(ksystest::WaitForFile(D / "done"));
  EXPECT_EQ("To: judy@lab.org\nFrom: kuvoadmin\nSubject: job Kuvo.77 could not be submitted\n\n"
            "job Kuvo.77 failed to submit -- bad walltime\n",
            ksystest::ReadFile(D / "stdin"));
}

TEST_F(KJobRejectTest, SubmitFailureNeedsAKnownUser)
{
  User("kate");
  EXPECT_EQ(FAILURE, KJobSubmitFailureSendMail("Kuvo.78", "", "m"));
  EXPECT_EQ(FAILURE, KJobSubmitFailureSendMail("Kuvo.78", nullptr, "m"));
  EXPECT_EQ(FAILURE, KJobSubmitFailureSendMail("Kuvo.78", "nobody-here", "m"));
  kjob_t *J = nullptr;
  // The three refused calls left no record behind, so the user is checked before anything is
  // filed.
  EXPECT_EQ(FAILURE, KJobCFind("Kuvo.78", &J, kjsmBasic));
  // Filed once: a second notice for the same id makes no second record.
  ASSERT_EQ(SUCCESS, KJobSubmitFailureSendMail("Kuvo.79", "kate", nullptr));
  EXPECT_EQ(FAILURE, KJobSubmitFailureSendMail("Kuvo.79", "kate", nullptr));
  ASSERT_EQ(SUCCESS, KJobCFind("Kuvo.79", &J, kjsmBasic));
  // A null message is accepted and leaves the record without a message buffer.
  EXPECT_EQ(nullptr, J->MessageBuffer);
}
