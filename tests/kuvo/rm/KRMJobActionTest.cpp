// Generic job submit, signal, suspend, resume, checkpoint and attribute set against the
// recording driver of KRMJobTestDriver.h.
#include "KRMJob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KJob.h"
#include "KRMJobTestDriver.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using KRMJobActStrings = std::vector<std::string>;

// The class adds nothing to the fixture; it only groups these tests under one name. Many of them
// compare the recorder's complete call list, so an extra, missing or reordered driver call fails
// just as a wrong argument does.
class KRMJobActionTest : public KRMJobTestFixture {};

// -- submit

TEST_F(KRMJobActionTest, SubmitHandsBackTheManagersJobAndName)
{
  // Made is the record the recording driver is told to answer with. JP starts null, so finding
  // Made in it later proves that the call passed the driver's job back through the output pointer.
  kjob_t *Made = Job("made", {});
  KRMJobTestRec.Made = Made;
  KRMJobTestRec.NewName = "77.server";
  kjob_t *JP = nullptr;
  char Name[KMAX_NAME] = "";
  // The message and the status code start with wrong values on purpose. A successful submit must
  // clear the one and write kscNoError into the other, not leave them as they were.
  char EMsg[KMAX_LINE] = "x";
  KStatusCodeEnum SC = kscBadParam;
  EXPECT_EQ(SUCCESS, KRMJobSubmit("<job/>", A, &JP, nullptr, Name, EMsg, &SC));
  EXPECT_EQ((KRMJobActStrings{"submit:alpha:<job/>"}), KRMJobTestRec.Seen());
  EXPECT_EQ(Made, JP);
  EXPECT_STREQ("77.server", Name);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(1, A->P[0].RespTotalCount[krmJobSubmit]) << "timed";

  // No manager: nothing is touched.
  EXPECT_EQ(FAILURE, KRMJobSubmit("<job/>", nullptr, &JP, nullptr, Name, EMsg, &SC));
  EXPECT_STREQ("", EMsg);
  EXPECT_STREQ("77.server", Name);
}

// A job its manager already holds (taken back from the manager's report, made again from its
// submission) is not sent to that manager again: the submission succeeds under the job's own
// name, once. The same job to another manager, or a second submission, is sent.
TEST_F(KRMJobActionTest, AJobTheManagerHoldsIsNotSentAgain)
{
  kjob_t *J = Job("held7", {});
  // Two notes are left, one for each manager. The submissions to alpha do not use up beta's note,
  // so it is still there for the clearing call further down to forget.
  KRMJobHeldByManager(B, "held7");
  KRMJobHeldByManager(A, "held7");
  char Name[KMAX_NAME] = "";
  kjob_t *JP = J;
  EXPECT_EQ(SUCCESS, KRMJobSubmit(nullptr, A, &JP, nullptr, Name, nullptr, nullptr));
  EXPECT_EQ((KRMJobActStrings{}), KRMJobTestRec.Seen()) << "nothing sent";
  EXPECT_EQ(J, JP);
  EXPECT_STREQ("held7", Name);
  EXPECT_NE(0ul, J->StateStamp) << "a report asked for before this does not end the job";
  // This repeats the call above with the same job and manager. The first call used up alpha's
  // note, so this one reaches the driver and the list grows from 0 entries to 1.
  EXPECT_EQ(SUCCESS, KRMJobSubmit(nullptr, A, &JP, nullptr, Name, nullptr, nullptr));
  EXPECT_EQ(1u, KRMJobTestRec.Seen().size()) << "the note is taken once";
  KRMJobHeldByManager(nullptr, nullptr);
  // The recorded call to alpha is dropped first. Otherwise the count after the submission to beta
  // would be 2, and it would not show which manager was called.
  KRMJobTestRec.Calls.clear();
  EXPECT_EQ(SUCCESS, KRMJobSubmit(nullptr, B, &JP, nullptr, Name, nullptr, nullptr));
  EXPECT_EQ(1u, KRMJobTestRec.Seen().size()) << "the notes are forgotten";
}

TEST_F(KRMJobActionTest, SubmitChoosesTheOperation)
{
  // Both the native type and alpha's own type can submit here, so the recorded prefix tells which
  // of the two was chosen. A URL for the submit function moves alpha to the native operation,
  // while the internal queue stays with its own although its URL is set as well.
  KRMFunc[krmtNative].JobSubmit = KRMJobTestNativeSubmit;
  KRMJobTestFill(KRMFunc[krmtS3]);
  struct Row { const char *Name; krm_t *R; bool URL; bool Slot; const char *Want; };
  const Row Rows[] = {
    {"own operation", A, false, true, "submit:alpha"},
    {"native override", A, true, true, "native-submit:alpha"},
    {"the internal queue keeps its own operation", I, true, true, "submit:internal"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    Rw.R->FuncURL[krmJobSubmit] = Rw.URL ? "exec:///bin/submit" : "";
    EXPECT_EQ(SUCCESS, KRMJobSubmit("d", Rw.R, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(1u, KRMJobTestRec.Seen().size());
    // The wanted text need only be a prefix, because the description follows it: row 1 records
    // "submit:alpha:d". A text that does not occur gives npos, which also differs from 0.
    EXPECT_EQ(0u, KRMJobTestRec.Seen()[0].find(Rw.Want)) << KRMJobTestRec.Seen()[0];
  }

  // The native override row left a URL on alpha. It has to go before the type is changed, or the
  // native operation would be chosen and the message about a type without submit would never be
  // reached.
  A->FuncURL[krmJobSubmit] = "";
  A->Type = krmtWiki;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobSubmit("d", A, nullptr, nullptr, nullptr, EMsg, nullptr));
  EXPECT_STREQ("RM alpha (TYPE:WIKI) does not support job submit", EMsg);
}

TEST_F(KRMJobActionTest, SubmitFailureRecordsOnlyWhenTheDriverSaysWhy)
{
  struct Row { const char *Name; const char *Msg; bool WantRecord; };
  const Row Rows[] = {
    {"with a message", "queue full", true},
    {"without a message", "", false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KRMJobTestRec.Answer["alpha"] = FAILURE;
    KRMJobTestRec.Code["alpha"] = kscRemoteFailureTransient;
    KRMJobTestRec.Msg = Rw.Msg;
    // The count is read afresh in each row, because alpha's failures add up over the table. The
    // check is then on the change: one more for "queue full", none for the empty message.
    const int Before = A->FailCount;
    char EMsg[KMAX_LINE] = "x";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(FAILURE, KRMJobSubmit("d", A, nullptr, nullptr, nullptr, EMsg, &SC));
    EXPECT_STREQ(Rw.Msg, EMsg);
    EXPECT_EQ(kscRemoteFailureTransient, SC);
    EXPECT_EQ(Rw.WantRecord ? Before + 1 : Before, A->FailCount);
    if (Rw.WantRecord) {
      // FailIndex is the slot the next failure will take, so the latest record lies one before it.
      // Adding KMAX_PSIFAIL before the remainder keeps the result from going negative: index 0
      // gives the last slot, KMAX_PSIFAIL - 1.
      const int Last = (A->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
      EXPECT_EQ("job submit failed - queue full", A->P[0].FailMsg[Last]);
    }
  }
}

TEST_F(KRMJobActionTest, InteractiveSubmitShowsNoPromptAndEndOfInputRejects)
{
  KSched.Mode = ksmInteractive;
  // An empty console text means end of input at the first read, which counts as a refusal.
  Console("");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobSubmit("a-rather-long-job-description-text", A, nullptr, nullptr,
                                  nullptr, EMsg, nullptr));
  EXPECT_STREQ("job submit rejected by admin (interactive mode)\n", EMsg);
  // Without a job record the command line falls back on the description, followed by a short form
  // of its first 24 characters and three dots. The whole output is compared, so a prompt line
  // between the command and the verdict would fail the test.
  EXPECT_EQ("Command:  submit job 'a-rather-long-job-description-text' "
            "('a-rather-long-job-descri...')\n\nRequest Rejected\n",
            Output());
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  CloseConsole();

  // Once the caller passes a prepared job, the command line is built from that job instead of the
  // description. The limit of 3600 seconds appears as 1:00:00, and the user field stays blank.
  kjob_t *J = Job("sj", {});
  J->TotalProcCount = 4;
  J->WCLimit = 3600;
  Console("y\n");
  EXPECT_EQ(SUCCESS, KRMJobSubmit("d", A, &J, nullptr, nullptr, EMsg, nullptr));
  EXPECT_EQ("Command:  submit job 'sj' (user:   procs: 4  walltime: 1:00:00)\n\nRequest Accepted\n",
            Output());
  CloseConsole();
}

// -- signal

TEST_F(KRMJobActionTest, SignalOnlyActiveJobs)
{
  // A WantSC of -1 stands for a status code the call did not write, since SC starts at -1 in each
  // row. Only the refusals set it.
  struct Row { const char *Name; KJobStateEnum State; int Want; int WantSC; };
  const Row Rows[] = {
    {"idle", kjsIdle, FAILURE, kscBadState},
    {"suspended", kjsSuspended, FAILURE, kscBadState},
    {"starting", kjsStarting, SUCCESS, -1},
    {"running", kjsRunning, SUCCESS, -1},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    // The job lists manager 1 before manager 0. The expected calls are beta and then alpha, which
    // shows that managers are visited in the order of the job's own list and not by table index.
    kjob_t *J = Job(("sg" + std::to_string(++N)).c_str(), {1, 0});
    J->State = Rw.State;
    char EMsg[KMAX_LINE] = "";
    int SC = -1;
    EXPECT_EQ(Rw.Want, KRMJobSignal(J, -1, "checkpoint", EMsg, &SC));
    EXPECT_EQ(Rw.WantSC, SC);
    if (Rw.Want == FAILURE) {
      EXPECT_STREQ("cannot signal job - job is not active", EMsg);
      EXPECT_TRUE(KRMJobTestRec.Seen().empty());
    } else {
      const std::string J1 = J->Name;
      EXPECT_EQ((KRMJobActStrings{"signal:beta:" + J1 + ":-1:checkpoint",
                                  "signal:alpha:" + J1 + ":-1:checkpoint"}),
                KRMJobTestRec.Seen());
    }
  }
}

// Signal, suspend and resume share their refusals; a table per action keeps the messages
// side by side.
TEST_F(KRMJobActionTest, SignalSuspendResumeRefusals)
{
  enum Act { Sig, Sus, Res };
  struct Row {
    const char *Name;
    Act What;
    KSchedModeEnum Mode;
    // Slot false gives alpha a type without the operation. Async sets the asynchronous start flag,
    // which must not lift the refusal of a failed out manager.
    bool FailedOut, Async, Slot;
    // The text is used as a format: a %s in it is replaced by the row's job name. The eighth row
    // therefore expects "cannot signal job a8 (RM 'alpha' ...".
    const char *WantMsg;
    bool WantJournal;
  };
  const Row Rows[] = {
    {"signal in monitor mode", Sig, ksmMonitor, false, false, true, "cannot signal job - monitor mode", true},
    {"suspend in test mode", Sus, ksmTest, false, false, true, "cannot suspend job - monitor mode", true},
    {"resume in monitor mode", Res, ksmMonitor, false, false, true, "cannot resume job - monitor mode", true},
    {"signal: failed out", Sig, ksmNormal, true, false, true, "cannot signal job - fail iteration", false},
    {"signal: async start is no exemption", Sig, ksmNormal, true, true, true, "cannot signal job - fail iteration", false},
    {"suspend: failed out", Sus, ksmNormal, true, false, true, "cannot suspend job - fail iteration", false},
    {"resume: failed out", Res, ksmNormal, true, false, true, "cannot resume job - fail iteration", false},
    {"signal: no operation", Sig, ksmNormal, false, false, false,
     "cannot signal job %s (RM 'alpha' does not support function 'jobsignal')\n", false},
    {"suspend: no operation", Sus, ksmNormal, false, false, false, "", false},
    {"resume: no operation", Res, ksmNormal, false, false, false, "", false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KSched.Mode = Rw.Mode;
    // The failure count already stands at its limit of 1 in every row, so the iteration mark alone
    // decides. The current iteration makes alpha failed out, and -1 matches no running iteration.
    A->FailIteration = Rw.FailedOut ? KSched.Iteration : -1;
    A->FailCount = 1;
    A->MaxFailCount = 1;
    bmclear(&A->Flags);
    if (Rw.Async)
      bmset(&A->Flags, krmfASyncStart);
    A->Type = Rw.Slot ? krmtOther : krmtWiki;
    const std::string Name = "a" + std::to_string(++N);
    kjob_t *J = Job(Name.c_str(), {0});
    // The old text shows that the message is cleared even where the refusal gives none, as for
    // suspend and resume without an operation.
    char EMsg[KMAX_LINE] = "old";
    int SC = -1;
    int RC = SUCCESS;
    if (Rw.What == Sig) {
      RC = KRMJobSignal(J, 9, nullptr, EMsg, &SC);
    } else if (Rw.What == Sus) {
      RC = KRMJobSuspend(J, "why", EMsg, &SC);
    } else {
      KStatusCodeEnum KSC = kscLAST; // a value no call leaves
      RC = KRMJobResume(J, EMsg, &KSC);
      // Resume reports through a different type. Its untouched marker is turned back into -1 here,
      // so that one check below serves all three actions.
      SC = (KSC == kscLAST) ? -1 : KSC;
    }
    EXPECT_EQ(FAILURE, RC);
    char Want[KMAX_LINE];
    snprintf(Want, sizeof(Want), Rw.WantMsg, Name.c_str());
    EXPECT_STREQ(Want, EMsg);
    EXPECT_TRUE(KRMJobTestRec.Seen().empty());
    // Refusals by mode or by a failed out manager return FAILURE with kscNoError, while a missing
    // operation leaves the code alone. A caller therefore has to go by the return value and not by
    // the status code.
    if (Rw.Mode != ksmNormal || Rw.FailedOut)
      EXPECT_EQ(kscNoError, SC);
    else
      EXPECT_EQ(-1, SC) << "left as it was";
    // Only the refusals caused by the scheduler's mode are expected in the journal; the other two
    // kinds leave no entry for the job.
    EXPECT_EQ(Rw.WantJournal, Journal().find("job " + Name) != std::string::npos) << Journal();
  }
}

TEST_F(KRMJobActionTest, DriverFailuresAreRecorded)
{
  // What picks the action: 0 signals, 1 suspends and 2 resumes. WantRing is the text expected in
  // the failure record, which is the driver's message or, when the driver is silent, a default for
  // the action.
  struct Row { const char *Name; int What; const char *Msg; const char *WantRing; };
  const Row Rows[] = {
    {"signal with a message", 0, "no such pid", "no such pid"},
    {"signal silently", 0, "", "cannot signal job"},
    {"suspend with a message", 1, "busy", "busy"},
    {"resume silently", 2, "", "cannot resume job"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KRMJobTestRec.Answer["alpha"] = FAILURE;
    KRMJobTestRec.Code["alpha"] = kscRemoteFailureTransient;
    KRMJobTestRec.Msg = Rw.Msg;
    // Failures of earlier rows may have marked alpha for this iteration. Without clearing the
    // mark, a later row could be refused as failed out before the driver is called.
    A->FailIteration = -1;
    const int Before = A->FailCount;
    // Beta is listed after alpha and would succeed. The single recorded call shows that it is not
    // tried once alpha has failed.
    kjob_t *J = Job(("e" + std::to_string(++N)).c_str(), {0, 1});
    char EMsg[KMAX_LINE] = "";
    int SC = kscNoError;
    int RC;
    if (Rw.What == 0) {
      RC = KRMJobSignal(J, 2, nullptr, EMsg, &SC);
    } else if (Rw.What == 1) {
      RC = KRMJobSuspend(J, nullptr, EMsg, &SC);
    } else {
      KStatusCodeEnum KSC = kscNoError;
      RC = KRMJobResume(J, EMsg, &KSC);
      SC = KSC;
    }
    EXPECT_EQ(FAILURE, RC);
    // The caller gets the driver's text as it is, even when empty. The default text goes into the
    // failure record only.
    EXPECT_STREQ(Rw.Msg, EMsg);
    EXPECT_EQ(kscRemoteFailureTransient, SC);
    EXPECT_EQ(Before + 1, A->FailCount);
    const int Last = (A->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
    EXPECT_EQ(Rw.WantRing, A->P[0].FailMsg[Last]);
    EXPECT_EQ(1u, KRMJobTestRec.Seen().size()) << "the first failing manager ends the action";
    if (Rw.What == 1) {
      EXPECT_TRUE(HasMessage(J->MessageBuffer, std::string("cannot suspend job - ") + Rw.Msg));
    }
  }
}

// -- suspend and resume

TEST_F(KRMJobActionTest, SuspendAndResumeWithoutManagersStillRunTheirSteps)
{
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  N1->CRes.Procs = 8;
  N1->ARes.Procs = 8;
  N1->DRes.Procs = 0;
  kjob_t *J = Job("nr", {0});
  // The job has a manager in its list, yet this flag keeps suspend and resume away from the
  // driver. The job's message and the node's figures must change all the same.
  bmset(&J->Flags, kjfNoRMStart);
  J->Req[0]->DRes.Procs = 2;
  KNLAdd(&J->NodeList, N1, 3);

  EXPECT_EQ(SUCCESS, KRMJobSuspend(J, "preempted", nullptr, nullptr));
  EXPECT_TRUE(HasMessage(J->MessageBuffer, "job suspended - preempted"));
  EXPECT_EQ(SUCCESS, KRMJobResume(J, nullptr, nullptr));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  EXPECT_EQ(2, N1->ARes.Procs) << "3 tasks x 2 processors leave the available ones";
  EXPECT_EQ(6, N1->DRes.Procs);
}

TEST_F(KRMJobActionTest, ResumeMovesTheSuspendedResourceVector)
{
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  N1->CRes.Procs = 8;
  N1->ARes.Procs = 8;
  N1->CRes.Mem = 1000;
  N1->ARes.Mem = 1000;
  kjob_t *J = Job("sd", {0});
  J->Req[0]->DRes.Procs = 4;
  J->Req[0]->DRes.Mem = 400;
  // The requirement only points at this local vector. It has to be detached before the test
  // returns, because the job record outlives the stack frame.
  kcres_t Suspended{};
  Suspended.Procs = 1;
  Suspended.Mem = 0;
  J->Req[0]->SDRes = &Suspended;
  KNLAdd(&J->NodeList, N1, 2);

  EXPECT_EQ(SUCCESS, KRMJobResume(J, nullptr, nullptr));
  EXPECT_EQ((KRMJobActStrings{"resume:alpha:sd"}), KRMJobTestRec.Seen());
  // Two tasks at the suspended size of 1 processor take 2 of 8 and leave 6. The normal size of 4
  // would have left 0 processors and 200 of the 1000 memory.
  EXPECT_EQ(6, N1->ARes.Procs);
  EXPECT_EQ(2, N1->DRes.Procs);
  EXPECT_EQ(1000, N1->ARes.Mem) << "not the normal dedicated memory";
  J->Req[0]->SDRes = nullptr;
}

// -- checkpoint

TEST_F(KRMJobActionTest, CheckpointIgnoresModesAndFailureMarks)
{
  // Monitor mode and a failed out manager each make signal, suspend and resume refuse. Both are
  // set here, and the checkpoint must still reach alpha and then beta.
  KSched.Mode = ksmMonitor;
  A->FailIteration = KSched.Iteration;
  A->FailCount = 9;
  A->MaxFailCount = 1;
  kjob_t *J = Job("cp", {0, 1});
  EXPECT_EQ(SUCCESS, KRMJobCheckpoint(J, TRUE, "save", nullptr, nullptr));
  EXPECT_EQ((KRMJobActStrings{"checkpoint:alpha:cp:terminate", "checkpoint:beta:cp:terminate"}),
            KRMJobTestRec.Seen());
  // Only a checkpoint that also ends the job marks it as requeued. The second job below is
  // checkpointed with FALSE and must stay unmarked.
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasRequeued));

  kjob_t *K = Job("cp2", {0});
  EXPECT_EQ(SUCCESS, KRMJobCheckpoint(K, FALSE, nullptr, nullptr, nullptr));
  EXPECT_FALSE(bmisset(&K->IFlags, kjifWasRequeued));

  // A failure makes no failure record.
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Msg = "disk full";
  const int Before = A->FailCount;
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobCheckpoint(K, FALSE, nullptr, EMsg, &SC));
  EXPECT_STREQ("disk full", EMsg);
  // No code was set for alpha in the recorder, and the call still reports a remote failure.
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ(Before, A->FailCount);

  A->Type = krmtWiki;
  // Without the operation a checkpoint fails, and the "disk full" text of the call before must be
  // gone.
  EXPECT_EQ(FAILURE, KRMJobCheckpoint(K, FALSE, nullptr, EMsg, &SC));
  EXPECT_STREQ("", EMsg);
}

// -- attribute set

TEST_F(KRMJobActionTest, SetAttrCallsTheDriverDirectly)
{
  kjob_t *J = Job("sa", {0});
  char Attr[] = "state";
  int SC = -1;
  EXPECT_EQ(SUCCESS, KRMJobSetAttr(A, J, Attr, "R", nullptr, nullptr, FALSE, &SC));
  EXPECT_EQ((KRMJobActStrings{"setattr:alpha:sa:state=R"}), KRMJobTestRec.Seen());
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(1, A->P[0].RespTotalCount[krmJobSetAttr]);

  KRMJobTestRec.Answer["alpha"] = FAILURE;
  EXPECT_EQ(FAILURE, KRMJobSetAttr(A, J, Attr, "R", nullptr, nullptr, FALSE, &SC));

  // Without the operation nothing changes and the call succeeds.
  A->Type = krmtWiki;
  KRMJobTestRec.Reset();
  EXPECT_EQ(SUCCESS, KRMJobSetAttr(A, J, Attr, "R", nullptr, nullptr, FALSE, &SC));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  // A type without the operation counts as success, but a missing manager or job is a failure even
  // then.
  EXPECT_EQ(FAILURE, KRMJobSetAttr(nullptr, J, Attr, "R", nullptr, nullptr, FALSE, &SC));
  EXPECT_EQ(FAILURE, KRMJobSetAttr(A, nullptr, Attr, "R", nullptr, nullptr, FALSE, &SC));
}

// -- a submit left running after its time limit

TEST_F(KRMJobActionTest, LateSubmitLeavesTheCallersNameAndJobAlone)
{
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  // The limit is 1 millisecond and the slow driver waits until it is released below, so the
  // time-out does not depend on the speed of the machine.
  A->P[0].TimeoutInUSec = 1000;
  KRMFunc[krmtPBS].JobSubmit = KRMJobTestSlowSubmit;
  kjob_t *Prepared = Job("prep", {});
  kjob_t *JP = Prepared;
  // The description sits in a buffer the test can change, because it is overwritten while the
  // driver is still running.
  std::string Desc = "<job>1</job>";
  char Name[KMAX_NAME] = "kept";
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  const int Before = A->FailCount;
  EXPECT_EQ(FAILURE, KRMJobSubmit(Desc.c_str(), A, &JP, nullptr, Name, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_EQ(Before, A->FailCount) << "a time-out without a message leaves no failure record";

  // The new text has the same length and replaces the old one before the driver goes on. The
  // recorded call must still show the first text, which proves that the late submit works on a
  // copy and not on the caller's memory.
  Desc.assign("<job>2</job>");
  KRMJobTestRec.Release();
  // The checks have to wait for the driver's end. Before that, a late write to the name, job or
  // message could still come after them and go unseen.
  KRMJobTestRec.WaitEnded();
  EXPECT_EQ((KRMJobActStrings{"late-submit:<job>1</job>"}), KRMJobTestRec.Seen());
  EXPECT_STREQ("kept", Name);
  EXPECT_EQ(Prepared, JP);
  EXPECT_STREQ("", EMsg);
}

// -- interactive signal, suspend and resume

TEST_F(KRMJobActionTest, InteractiveActionsShowTheirOwnCommandLine)
{
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  KSched.Mode = ksmInteractive;
  struct Row { const char *Name; const char *Answer; int Want; const char *WantLine; };
  // The order of the rows matters, because the loop derives the action from the row's position.
  // The answers also cover a bare newline, end of input and a capital Y.
  const Row Rows[] = {
    {"signal rejected", "n\n", FAILURE, "Command:  signal job ia1 on node list n1\n"},
    {"suspend rejected", "\n", FAILURE, "Command:  suspend job ia2 on node list n1\n"},
    {"resume rejected", "", FAILURE, "Command:  resume job ia3 on node list n1\n"},
    {"signal accepted", "y\n", SUCCESS, "Command:  signal job ia4 on node list n1\n"},
    {"suspend accepted", "Y\n", SUCCESS, "Command:  suspend job ia5 on node list n1\n"},
    {"resume accepted", "y\n", SUCCESS, "Command:  resume job ia6 on node list n1\n"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    kjob_t *J = Job(("ia" + std::to_string(++N)).c_str(), {0});
    KNLAdd(&J->NodeList, N1, 1);
    Console(Rw.Answer);
    int SC = -1;
    int RC;
    // Positions repeat in threes as signal, suspend and resume. For the fifth row N is 5, and (5 -
    // 1) % 3 is 1, which suspends.
    if ((N - 1) % 3 == 0) {
      RC = KRMJobSignal(J, 1, nullptr, nullptr, &SC);
    } else if ((N - 1) % 3 == 1) {
      RC = KRMJobSuspend(J, nullptr, nullptr, &SC);
    } else {
      KStatusCodeEnum KSC = kscLAST; // a value no call leaves
      RC = KRMJobResume(J, nullptr, &KSC);
      SC = KSC;
    }
    EXPECT_EQ(Rw.Want, RC);
    const std::string Text = Output();
    EXPECT_EQ(0u, Text.find(Rw.WantLine)) << Text;
    // Unlike submit, these three actions do print the question before they read the answer.
    EXPECT_NE(std::string::npos, Text.find("Accept:  (y/n) [default: n]?"));
    EXPECT_EQ(Rw.Want == SUCCESS ? 1u : 0u, KRMJobTestRec.Seen().size());
    if (Rw.Want == FAILURE) {
      EXPECT_EQ(kscNoError, SC);
    }
    CloseConsole();
  }
}
