// Generic job start, cancel, modify and requeue, and the steps every job action shares,
// against the recording driver of KRMJobTestDriver.h.
#include "KRMJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "KJob.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KRMDir.h"
#include "KRMJobStep.h"
#include "KRMJobTestDriver.h"
#include "KRMRegister.h"
#include "KTestLog.h"
#include "KUMem.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using KRMJobStrings = std::vector<std::string>;

// The fixture adds nothing here; the managers, jobs, console and recorder used below come from its
// base. Numbers passed to Job() are manager table indexes, one per requirement: 0 is alpha (A), 1
// is beta (B), 2 is the internal queue (I), and -1 is a requirement without a manager.
// KRMJobTestRec is shared by the rows of a table test, so such loops reset it first.
class KRMJobTest : public KRMJobTestFixture {};

// -- shared steps

TEST_F(KRMJobTest, ListKeepsEachManagerOnceInFirstOrder)
{
  krmjoblist_t L;
  EXPECT_TRUE(L.Add(1));
  EXPECT_TRUE(L.Add(0));
  EXPECT_FALSE(L.Add(1)) << "listed already";
  // Valid indexes run from 0 to KMAX_RM - 1, so both neighbours of that range are refused. Like
  // the duplicate above, a refused index must leave Count alone, which is why it is still 2 below.
  EXPECT_FALSE(L.Add(-1));
  EXPECT_FALSE(L.Add(KMAX_RM));
  ASSERT_EQ(2, L.Count);
  // At() turns the stored index back into a manager pointer. Index 1 was added first, so B comes
  // first; the order is that of adding, not of the table.
  EXPECT_EQ(B, L.At(0));
  EXPECT_EQ(A, L.At(1));

  // The scan meets beta, then a gap, then alpha, then beta again. Stopping at the gap would give
  // one manager instead of two, and the repeated beta in the last slot must not become a third
  // entry.
  kjob_t *J = Job("j1", {1, -1, 0, 1});
  delete J->Req[1]; // an empty slot in between does not end the scan
  J->Req[1] = nullptr;
  krmjoblist_t R;
  KRMJobReqList(J, &R);
  ASSERT_EQ(2, R.Count);
  EXPECT_EQ(1, R.Index[0]);
  EXPECT_EQ(0, R.Index[1]);
  // Close the gap again so removing the job frees every requirement.
  J->Req[1] = J->Req[2];
  J->Req[2] = J->Req[3];
  // After the shift slots 2 and 3 point at the same requirement. Clearing the last slot leaves one
  // owner, otherwise removing the job would free that requirement twice.
  J->Req[3] = nullptr;
}

TEST_F(KRMJobTest, WorkloadManagerOfATemplate)
{
  // A WantCount of -1 means the list length is not checked for that row, as when the template
  // names no manager. Dest is the job's destination manager, which decides whether a resolved
  // workload manager is listed.
  struct Row { const char *Name; const char *ID; krm_t *Dest; int Want; int WantCount; int WantSC; const char *WantMsg; };
  const Row Rows[] = {
    {"no workload manager named", nullptr, nullptr, SUCCESS, -1, kscNoError, ""},
    {"the destination is the workload manager", "BETA", B, SUCCESS, 1, kscNoError, ""},
    {"another destination: nothing to call", "beta", A, SUCCESS, 0, kscNoError, ""},
    {"unknown manager", "gamma", B, FAILURE, 0, kscNoEnt, "cannot locate target workload RM 'gamma'"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    kjob_t *J = Job(("w" + std::to_string(++N)).c_str(), {0});
    J->DestinationRM = Rw.Dest;
    if (Rw.ID != nullptr) {
      // The extensions are allocated just for rows that name a manager, so the first row also
      // covers a job whose TemplateExtensions is null.
      J->TemplateExtensions = new kjtx_t{};
      KUStrDup(&J->TemplateExtensions->WorkloadRMID, Rw.ID);
    }
    krmjoblist_t L;
    bool Used = false;
    char EMsg[KMAX_LINE] = "";
    int SC = kscNoError;
    EXPECT_EQ(Rw.Want, KRMJobWorkloadList(J, &L, &Used, EMsg, &SC));
    // Used reports that the template names a workload manager, not that one was found: for "gamma"
    // it is true although the call fails. A caller can thus tell an empty list that is final from
    // one that was not decided here.
    EXPECT_EQ(Rw.ID != nullptr, Used);
    if (Rw.WantCount >= 0) {
      EXPECT_EQ(Rw.WantCount, L.Count);
    }
    EXPECT_EQ(Rw.WantSC, SC);
    EXPECT_STREQ(Rw.WantMsg, EMsg);
    // Both "BETA" and "beta" resolve to B, so names are matched without regard to case. The
    // pointer is stored even when the destination is another manager and the list stays empty.
    if (Rw.Want == SUCCESS && Rw.ID != nullptr) {
      EXPECT_EQ(B, J->TemplateExtensions->WorkloadRM) << "resolved once and kept";
    }
  }
}

TEST_F(KRMJobTest, NodeListTextRepeatsNodesPerTask)
{
  kjob_t *J = Job("j1", {0});
  knode_t *N1 = nullptr, *N2 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  ASSERT_EQ(SUCCESS, KNodeAdd("n2", &N2));
  EXPECT_EQ("", KRMJobNodeListText(J));
  // The count is the number of tasks on the node, and the name is written once per task: two on n1
  // and one on n2 give "n1,n1,n2".
  KNLAdd(&J->NodeList, N1, 2);
  KNLAdd(&J->NodeList, N2, 1);
  EXPECT_EQ("n1,n1,n2", KRMJobNodeListText(J));

  // Bounded: a huge task count stops short of 64 KiB.
  KNLSetTCAtIndex(&J->NodeList, 0, 40000);
  // 40000 tasks at three characters each ("n1,") would need about 120000 characters, well over the
  // bound of 65536. The lower limit of 65000 checks that the text is filled up to the bound rather
  // than dropped or cut early.
  const std::string Long = KRMJobNodeListText(J);
  EXPECT_LT(Long.size(), 65536u);
  EXPECT_GT(Long.size(), 65000u);
  EXPECT_EQ("n1,n1,", Long.substr(0, 6));
  EXPECT_EQ(",n1", Long.substr(Long.size() - 3)) << "no name is cut";
}

TEST_F(KRMJobTest, ConsoleAnswers)
{
  // Prompt decides whether the "Accept:" question is printed, and Retry marks a repeated read. The
  // last row has no question but still has to reject at end of input instead of waiting for more.
  struct Row { const char *Name; const char *Input; bool Prompt, Retry, Want; };
  const Row Rows[] = {
    {"y accepts", "y\n", true, false, true},
    {"Y accepts", "Yes\n", true, false, true},
    {"n rejects", "n\n", true, false, false},
    {"a bare return rejects", "\n", true, false, false},
    {"end of input rejects", "", true, false, false},
    {"end of input rejects a retried read too", "", false, true, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    Console(Rw.Input);
    EXPECT_EQ(Rw.Want, KRMJobConfirm("Command:  do it\n", Rw.Prompt, Rw.Retry));
    // The newline before "Request" is written with or without the question, so the row without a
    // prompt shows an empty line between the command and the verdict.
    const std::string Want = std::string("Command:  do it\n") +
                             (Rw.Prompt ? "Accept:  (y/n) [default: n]?" : "") + "\nRequest " +
                             (Rw.Want ? "Accepted" : "Rejected") + "\n";
    EXPECT_EQ(Want, Output());
    // Each row opens its own console input and output, so it is closed here before the next row
    // replaces it.
    CloseConsole();
  }
}

// -- start

TEST_F(KRMJobTest, StartCallsEachHoldingManagerOnceAndStampsTheJob)
{
  // Beta holds two requirements and the last requirement has no manager, so four requirements lead
  // to two calls, in the order in which the managers first appear.
  kjob_t *J = Job("j1", {1, 0, 1, -1});
  bmset(&J->IFlags, kjifWasRequeued);
  // The message and status start with stale values, and the requeued flag is set beforehand, so
  // the checks below show that a successful start clears them rather than leaving them untouched.
  char EMsg[KMAX_LINE] = "old";
  int SC = kscBadParam;
  EXPECT_EQ(SUCCESS, KRMJobStart(J, EMsg, &SC));
  EXPECT_EQ((KRMJobStrings{"start:beta:j1", "start:alpha:j1"}), KRMJobTestRec.Seen());
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(1, A->JobStartCount);
  EXPECT_EQ(1, B->JobStartCount);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->StartTime);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->DispatchTime);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifWasRequeued));
  EXPECT_EQ(kjsRunning, J->State) << "the caller sets the state";
  // The call was timed on the manager's primary interface.
  EXPECT_EQ(1, A->P[0].RespTotalCount[krmJobStart]);
}

TEST_F(KRMJobTest, StartWithoutManagersStillStartsTheJob)
{
  struct Row { const char *Name; bool NoRMStart; const char *Workload; krm_t *Dest; };
  const Row Rows[] = {
    {"no requirement holds a manager", false, nullptr, nullptr},
    {"the job is not started by managers", true, nullptr, nullptr},
    {"the workload manager is not the destination", false, "beta", A},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    // The first row gets a job with no requirements at all. The other two hold alpha, which would
    // normally be called, so their empty call list can come only from the flag or from the
    // workload manager.
    const bool Held = Rw.NoRMStart || Rw.Workload != nullptr;
    kjob_t *J = Held ? Job(("s" + std::to_string(++N)).c_str(), {0})
                     : Job(("s" + std::to_string(++N)).c_str(), {});
    if (Rw.NoRMStart)
      bmset(&J->Flags, kjfNoRMStart);
    if (Rw.Workload != nullptr) {
      J->TemplateExtensions = new kjtx_t{};
      KUStrDup(&J->TemplateExtensions->WorkloadRMID, Rw.Workload);
      J->DestinationRM = Rw.Dest;
    }
    // Null message and status pointers are accepted. With no manager to call the start still
    // succeeds, and the start time is stamped as for any other start.
    EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, nullptr));
    EXPECT_TRUE(KRMJobTestRec.Seen().empty());
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->StartTime);
  }
}

TEST_F(KRMJobTest, RequirementWithoutProcessorsStartsOnlyOnResourceManagersWithAStartURL)
{
  struct Row { const char *Name; KRMResourceTypeEnum Kind; bool URL; bool WantCall; };
  const Row Rows[] = {
    {"compute manager", krmrtCompute, true, false},
    {"storage manager with a start URL", krmrtStorage, true, true},
    {"network manager with a start URL", krmrtNetwork, true, true},
    {"licence manager with a start URL", krmrtLicense, true, true},
    {"storage manager without a start URL", krmrtStorage, false, false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    // Clearing the types first leaves beta with exactly one kind per row. Otherwise a kind set by
    // the fixture or an earlier row could decide the outcome.
    bmclear(&B->RTypes);
    bmset(&B->RTypes, Rw.Kind);
    B->FuncURL[krmJobStart] = Rw.URL ? "exec:///bin/start" : "";
    kjob_t *J = Job(("p" + std::to_string(++N)).c_str(), {0, 1});
    // Just beta's requirement loses its processors. Alpha's keeps them, so alpha is called in
    // every row and shows that the start itself went ahead.
    J->Req[1]->DRes.Procs = 0;
    EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, nullptr));
    KRMJobStrings Want = {"start:alpha:" + std::string(J->Name)};
    if (Rw.WantCall)
      Want.push_back("start:beta:" + std::string(J->Name));
    EXPECT_EQ(Want, KRMJobTestRec.Seen());
  }
}

TEST_F(KRMJobTest, StartRateLimitPerMinute)
{
  // The limit counts starts in a window that begins at IntervalStart. It is set to the current
  // time here, so the clock steps below measure from a known point: 59, 60 and 61 seconds after
  // it.
  A->MaxJobPerMinute = 2;
  A->IntervalStart = static_cast<unsigned long>(KSched.Time);
  kjob_t *J = Job("r1", {0});
  EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, nullptr));
  EXPECT_EQ(2u, A->IntervalJobCount);

  char EMsg[KMAX_LINE] = "";
  int SC = -1;
  KSched.Time += 59;
  // At 59 seconds the window already holds two starts, so a third is refused. The refusal adds no
  // driver call and reports kscNoError, so a caller must go by the return value and the message,
  // not by the status.
  EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
  EXPECT_STREQ("cannot start job - RM max job per minute limit", EMsg);
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ(2u, KRMJobTestRec.Seen().size());

  // At 60 s the limit is off, but the window restarts only after more than 60 s.
  KSched.Time += 1;
  EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, nullptr));
  // At exactly 60 seconds the start passes but is still counted in the old window, giving 3. At 61
  // seconds the window restarts, so the count falls to 1 and IntervalStart moves to the current
  // time.
  EXPECT_EQ(3u, A->IntervalJobCount);
  KSched.Time += 1;
  EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, nullptr));
  EXPECT_EQ(1u, A->IntervalJobCount);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), A->IntervalStart);
  // Five starts were tried and one was refused, so the manager's total is 4. Unlike
  // IntervalJobCount, this total is not reset with the window.
  EXPECT_EQ(4, A->JobStartCount);
}

TEST_F(KRMJobTest, StartRefusalsReachNoManager)
{
  struct Row {
    const char *Name;
    KSchedModeEnum Mode;
    int FailCount;      // on beta, failed this iteration when above 0
    bool Async;         // beta flagged asyncstart
    bool Slot;          // beta's type has a start operation
    int Want;
    const char *WantMsg;
    int WantSC;
  };
  const Row Rows[] = {
    {"monitor mode", ksmMonitor, 0, false, true, FAILURE, "cannot start job - monitor mode", kscNoError},
    {"test mode", ksmTest, 0, false, true, FAILURE, "cannot start job - monitor mode", kscNoError},
    {"too many failures", ksmNormal, 3, false, true, FAILURE, "cannot start job - too many failures (3)", kscNoError},
    {"asynchronous start is exempt", ksmNormal, 3, true, true, SUCCESS, "", kscNoError},
    {"no start operation", ksmNormal, 0, false, false, FAILURE,
     "cannot start job - RM 'beta' does not support function 'jobstart'", kscSysFailure},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KSched.Mode = Rw.Mode;
    B->MaxFailCount = 2;
    // Three failures against a limit of two block the start, provided the last one happened in the
    // current iteration. FailIteration is -1 for the other rows, so that check cannot hide the
    // reason the row is about.
    B->FailCount = Rw.FailCount;
    B->FailIteration = (Rw.FailCount > 0) ? KSched.Iteration : -1;
    bmclear(&B->Flags);
    if (Rw.Async)
      bmset(&B->Flags, krmfASyncStart);
    // krmtWiki stands for a type whose table entry has no start operation here, while krmtOther
    // has the recording one.
    B->Type = Rw.Slot ? krmtOther : krmtWiki;
    // Alpha comes first and could start the job, and beta is the one that refuses. An empty call
    // list therefore proves that beta was checked before alpha was called, so no half-started job
    // is left behind.
    kjob_t *J = Job(("g" + std::to_string(++N)).c_str(), {0, 1});
    char EMsg[KMAX_LINE] = "";
    int SC = -1;
    EXPECT_EQ(Rw.Want, KRMJobStart(J, EMsg, &SC));
    EXPECT_STREQ(Rw.WantMsg, EMsg);
    EXPECT_EQ(Rw.WantSC, SC);
    if (Rw.Want == FAILURE) {
      EXPECT_TRUE(KRMJobTestRec.Seen().empty()) << "every manager is checked before any call";
      EXPECT_EQ(0UL, J->StartTime);
    }
  }
  // A start held back by monitor or test mode is still noted in the journal, which shows what the
  // scheduler would have done. g1 and g2 are the first two rows, so the order of the table
  // matters.
  EXPECT_NE(std::string::npos, Journal().find("start job g1")) << Journal();
  EXPECT_NE(std::string::npos, Journal().find("start job g2"));
}

TEST_F(KRMJobTest, StartFailureIsRecordedAndALaterFailureRequeues)
{
  KRMRegister(); // the requeue goes through the job library, which reaches the managers here
  // WantRing is the text expected in the manager's failure ring. With an empty driver message it
  // falls back to a text with the job's name, and "f2" is fixed in that row, so rows must keep
  // their positions.
  struct Row { const char *Name; const char *FailOn; const char *Msg; const char *WantRing; bool WantRequeue; };
  const Row Rows[] = {
    {"first manager fails with a message", "beta", "node down", "KRM JobStart - node down", false},
    {"first manager fails silently", "beta", "", "cannot start job f2", false},
    {"second manager fails", "alpha", "no slot", "KRM JobStart - no slot", true},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KRMJobTestRec.Answer[Rw.FailOn] = FAILURE;
    KRMJobTestRec.Code[Rw.FailOn] = kscRemoteFailureTransient;
    KRMJobTestRec.Msg = Rw.Msg;
    // F is the manager expected to take the blame. Its failure count grows from row to row, so the
    // check compares with the count just before the call instead of a fixed number.
    krm_t *F = (std::string(Rw.FailOn) == "alpha") ? A : B;
    A->FailIteration = B->FailIteration = -1; // an earlier row's failure would block starts
    const int Before = F->FailCount;
    // Beta is called before alpha. When beta fails nothing has been started and no requeue is
    // needed; when alpha fails beta already runs the job, so it has to be requeued there.
    kjob_t *J = Job(("f" + std::to_string(++N)).c_str(), {1, 0});
    char EMsg[KMAX_LINE] = "";
    int SC = kscNoError;
    EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
    EXPECT_STREQ(Rw.Msg, EMsg);
    EXPECT_EQ(kscRemoteFailureTransient, SC);
    EXPECT_EQ(Before + 1, F->FailCount);
    EXPECT_EQ(KSched.Iteration, F->FailIteration);
    // FailIndex is the slot the next failure will use, so the latest one is a step back. Adding
    // KMAX_PSIFAIL before subtracting keeps the result from going negative: index 0 gives the last
    // slot, index 3 gives slot 2.
    const int Last = (F->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
    EXPECT_EQ(Rw.WantRing, F->P[0].FailMsg[Last]);
    bool Requeued = false;
    // rfind with position 0 can match just at the start of the string, so this is a prefix test.
    // Which managers got the requeue is left open; what counts is whether there was one.
    for (const std::string &C : KRMJobTestRec.Seen())
      Requeued = Requeued || C.rfind("requeue:", 0) == 0;
    EXPECT_EQ(Rw.WantRequeue, Requeued);
    EXPECT_EQ(0UL, J->StartTime);
  }
  // The directory filled at the top is emptied again, so that later tests do not reach these
  // actions through it.
  KRMDirReset();
}

TEST_F(KRMJobTest, TimedOutStartRecordsATimeoutAndKeepsTheLateAnswerOut)
{
  // A detached exchange needs both a suitable driver type and the threadedactions flag. The
  // recording operations are filled in for this type because the fixture's managers use another
  // one.
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  A->P[0].TimeoutInUSec = 1000; // the slow call waits for the test, so this always passes
  KRMJobTestFill(KRMFunc[krmtPBS]);
  // With Slow set the driver's answer is held until Release(). The timeout of 1000 microseconds
  // therefore passes every time, whatever the load on the machine.
  KRMJobTestRec.Slow = true;
  kjob_t *J = Job("t1", {0});
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  const int Last = (A->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
  EXPECT_EQ("timeout", A->P[0].FailMsg[Last]);
  EXPECT_EQ(KSched.Iteration, A->FailIteration) << "recorded as a system failure";

  // The order matters: the exchange must be released before its end is waited for, since nothing
  // else would let it finish. EMsg and SC are checked only after that, when a late write would
  // have happened.
  KRMJobTestRec.Release();
  KRMJobTestRec.WaitEnded();
  EXPECT_EQ(0, KRMDriverCallsWait(60000));
  EXPECT_STREQ("", EMsg) << "the late answer never reaches the caller";
  EXPECT_EQ(kscTimeout, SC);
}

// A start whose exchange waits for the test (KRMJobTestRec.Slow) and which then writes into
// its job, as a driver that records what it did would: on the calling thread, and only when
// the answer came in time.
int KRMJobTestStartTouchingJob(kjob_t *J, krm_t *R, char *Msg, KStatusCodeEnum *SC)
{
  // The answer helper works on an int status, while the driver operation gets an enum pointer. A
  // local copy carries the value in and out without passing one pointer type as the other.
  int S = *SC;
  const int RC = KRMJobTestAnswer("start", R, Msg, &S);
  *SC = static_cast<KStatusCodeEnum>(S);
  // The timeout status is the sign that the caller has stopped waiting. The return comes before J
  // and Msg are used, because the job may already be freed by then.
  if (S == kscTimeout)
    return RC; // late: the answer is not applied
  // The canceled flag has no meaning for a start; it is a mark that the tests can look for to see
  // whether the answer was applied to the job.
  bmset(&J->IFlags, kjifWasCanceled);
  KUStrCpy(Msg, J->Name, KMAX_LINE);
  return RC;
}

TEST_F(KRMJobTest, JobDestroyedWhileATimedOutStartRunsIsFreedAtOnce)
{
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  A->P[0].TimeoutInUSec = 1000; // the slow exchange waits for the test, so this always passes
  KRMJobTestFill(KRMFunc[krmtPBS]);
  // The replacement must follow the fill, which would otherwise put the recording start back into
  // the table.
  KRMFunc[krmtPBS].JobStart = KRMJobTestStartTouchingJob;
  KRMJobTestRec.Slow = true;
  kjob_t *J = Job("gone", {0});
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifWasCanceled)) << "a late answer is not applied";
  // The action has returned, but its exchange is still held by the recorder. This confirms that
  // the job is removed below while a call made for it is really in progress.
  EXPECT_EQ(1, KRMDriverCallsRunning());

  // The job goes while the exchange still runs: nobody finds it, and it is freed at once.
  const kjob_t *Held = J;
  // The fixture's list is emptied before the removal, so that it keeps no pointer to a job that is
  // about to be freed. KJobRemove then clears J itself, which is why the address was saved in
  // Held.
  Jobs.clear();
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(nullptr, J);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("gone", &Found, kjsmBasic));
  // Held is passed just as an address to be looked up and is not dereferenced here, since the job
  // behind it no longer exists.
  EXPECT_EQ(FALSE, KJobPtrIsValid(Held)) << "freed at once";

  // The late exchange ends touching nothing of the freed job (ASan sees any use after free).
  KTestLog Log;
  // Logging starts before the release. Started later, it could miss the line written when the late
  // exchange ends.
  Log.Start(3);
  KRMJobTestRec.Release();
  KRMJobTestRec.WaitEnded();
  EXPECT_EQ(0, KRMDriverCallsWait(60000));
  EXPECT_NE(std::string::npos, Log.Text().find("late driver call ended")) << Log.Text();
  EXPECT_STREQ("", EMsg) << "the late answer never reaches the caller";
}

// Shutdown waits for an exchange still running; the job it was for went at once.
TEST_F(KRMJobTest, ShutdownWaitsForALateExchangeWhoseJobWent)
{
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  A->P[0].TimeoutInUSec = 1000; // the slow exchange waits for the test, so this always passes
  KRMJobTestFill(KRMFunc[krmtPBS]);
  KRMFunc[krmtPBS].JobStart = KRMJobTestStartTouchingJob;
  KRMJobTestRec.Slow = true;
  kjob_t *J = Job("pinned", {0});
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
  Jobs.clear();
  const kjob_t *Was = J;
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(FALSE, KJobPtrIsValid(Was)) << "no call holds the job";
  EXPECT_EQ(1, KRMDriverCallsRunning());

  // KRMShutdownStep blocks this thread until the exchange ends, so another thread has to release
  // it. The 50 ms delay lets the shutdown begin waiting first; without this thread nothing would
  // end the exchange during the wait.
  std::thread Releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KRMJobTestRec.Release();
  });
  EXPECT_EQ(SUCCESS, KRMShutdownStep(SIGTERM)) << "waited until the exchange ended";
  // The thread must be joined before it goes out of scope, because destroying a joinable
  // std::thread ends the program.
  Releaser.join();
  EXPECT_EQ(0, KRMDriverCallsRunning());
  KRMJobTestRec.WaitEnded();
}

// Under threadedactions a driver operation that borrows its job and manager still runs on
// the calling thread: only exchanges that own what they use run detached.
TEST_F(KRMJobTest, BorrowingDriverCallRunsOnTheCallingThread)
{
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  A->P[0].TimeoutInUSec = 1000;
  KRMJobTestFill(KRMFunc[krmtPBS]);
  // The variable is static so that the lambda can use it without a capture. A lambda with captures
  // does not convert to the plain function pointer stored in the driver table.
  static std::thread::id KRMJobTestRanOn;
  KRMFunc[krmtPBS].JobStart = [](kjob_t *J, krm_t *, char *, KStatusCodeEnum *) {
    KRMJobTestRanOn = std::this_thread::get_id();
    // 20 ms against a limit of 1000 microseconds: a detached call would be given up as timed out.
    // Success below, together with the thread id, shows that the caller ran it to the end itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // longer than the limit
    bmset(&J->IFlags, kjifWasCanceled);
    return SUCCESS;
  };
  kjob_t *J = Job("borrow", {0});
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(SUCCESS, KRMJobStart(J, EMsg, &SC)) << EMsg;
  EXPECT_EQ(std::this_thread::get_id(), KRMJobTestRanOn);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
  EXPECT_EQ(0, KRMDriverCallsRunning());
}

TEST_F(KRMJobTest, CallFinishedInTimeLeavesTheJobInPlace)
{
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  // 30000000 microseconds are 30 seconds, far more than the immediate answer of the recording
  // driver needs, so this start takes the detached path without timing out.
  A->P[0].TimeoutInUSec = 30000000;
  KRMJobTestFill(KRMFunc[krmtPBS]);
  kjob_t *J = Job("quick", {0});
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(SUCCESS, KRMJobStart(J, EMsg, &SC));
  EXPECT_EQ(0, KRMDriverCallsWait(60000)) << "the exchange's worker lets go of its copies";
  kjob_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KJobFind("quick", &Found, kjsmBasic));
  // Comparing the pointers shows that the same job is still in the table, not a copy made for the
  // exchange or a new job under the same name.
  EXPECT_EQ(J, Found);
}

TEST_F(KRMJobTest, InteractiveStartAsksTheOperator)
{
  knode_t *N1 = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N1));
  KSched.Mode = ksmInteractive;
  kjob_t *J = Job("i1", {0});
  KNLAdd(&J->NodeList, N1, 2);

  // A "no" makes the start fail before any driver call, yet the status is kscNoError: the
  // operator's refusal is not a system error. The node list in the question repeats n1 because two
  // tasks run there.
  Console("n\n");
  int SC = -1;
  EXPECT_EQ(FAILURE, KRMJobStart(J, nullptr, &SC));
  EXPECT_EQ(kscNoError, SC);
  EXPECT_EQ("Command:  start job i1 on node list n1,n1\nAccept:  (y/n) [default: n]?\n"
            "Request Rejected\n",
            Output());
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  CloseConsole();

  Console("y\n");
  // The same job can be started again after a rejection, so the refused attempt left nothing
  // behind that blocks it.
  EXPECT_EQ(SUCCESS, KRMJobStart(J, nullptr, &SC));
  EXPECT_EQ((KRMJobStrings{"start:alpha:i1"}), KRMJobTestRec.Seen());
  CloseConsole();
}

TEST_F(KRMJobTest, MissingWorkloadManagerFailsStartCancelAndModify)
{
  kjob_t *J = Job("m1", {0});
  J->TemplateExtensions = new kjtx_t{};
  KUStrDup(&J->TemplateExtensions->WorkloadRMID, "nowhere");
  const char *Want = "cannot locate target workload RM 'nowhere'";
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
  EXPECT_STREQ(Want, EMsg);
  EXPECT_EQ(kscNoEnt, SC);
  // Cancel reports through a KStatusCodeEnum pointer, whereas start and modify use an int. SC is
  // set back before the modify, as the kscNoEnt left by the start would otherwise satisfy the last
  // check by itself.
  KStatusCodeEnum CSC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobCancel(J, "x", FALSE, EMsg, &CSC));
  EXPECT_STREQ(Want, EMsg);
  EXPECT_EQ(kscNoEnt, CSC);
  SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobModify(J, "hold", nullptr, "user", kSet, nullptr, EMsg, &SC));
  EXPECT_STREQ(Want, EMsg);
  EXPECT_EQ(kscNoEnt, SC);
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
}

// -- cancel

TEST_F(KRMJobTest, CancelGoesToEveryManagerAndMarksTheJob)
{
  // Beta is first in the requirements, so it is asked first. The user hold is set to show that a
  // successful cancel also releases the job's holds.
  kjob_t *J = Job("c1", {1, 0});
  bmset(&J->Hold, khUser);
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscBadParam;
  EXPECT_EQ(SUCCESS, KRMJobCancel(J, "by admin", FALSE, EMsg, &SC));
  EXPECT_EQ((KRMJobStrings{"cancel:beta:c1:by admin", "cancel:alpha:c1:by admin"}),
            KRMJobTestRec.Seen());
  EXPECT_EQ(kscNoError, SC);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifIsExiting));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
  EXPECT_TRUE(bmisclear(&J->Hold));
  EXPECT_EQ(KSched.Time, J->StateMTime);
  EXPECT_EQ(1, J->CancelCount);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->CancelReqTime);
  EXPECT_TRUE(HasMessage(J->MessageBuffer, "job cancelled - by admin"));
  EXPECT_EQ(kjsRunning, J->State) << "the managers' next reports end it";

  // Telling the remote managers only leaves the job unmarked.
  kjob_t *R = Job("c2", {0});
  // With the remote-only argument TRUE alpha is still called, but the job gets neither the exiting
  // nor the canceled flag. The recorder writes a missing reason as "-".
  EXPECT_EQ(SUCCESS, KRMJobCancel(R, nullptr, TRUE, nullptr, nullptr));
  EXPECT_FALSE(bmisset(&R->IFlags, kjifIsExiting));
  EXPECT_FALSE(bmisset(&R->IFlags, kjifWasCanceled));
  EXPECT_EQ("cancel:alpha:c2:-", KRMJobTestRec.Seen().back());
}

TEST_F(KRMJobTest, CancelOfAJobOnlyTheInternalQueueKnows)
{
  // WantRemoved and WantCancelled differ for a system job without an exit code: it is removed with
  // code 1 but not flagged as cancelled. With code 3 it keeps the code and does get the flag.
  struct Row { const char *Name; kbool_t RemoteOnly; bool SysJob; int CC; bool WantRemoved, WantCancelled; int WantCC; };
  const Row Rows[] = {
    {"removed locally", FALSE, false, 0, true, true, 0},
    {"a system job without exit code gets 1", FALSE, true, 0, true, false, 1},
    {"a system job with an exit code keeps it", FALSE, true, 3, true, true, 3},
    {"remote only: nothing removed", TRUE, false, 0, false, false, 0},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    kjob_t *J = Job(("l" + std::to_string(++N)).c_str(), {2});
    // The internal queue is both the submitter and the holder of the one requirement, so no other
    // manager could report the end of this job. That is why the cancel itself has to set the
    // removed state.
    J->SubmitRM = I;
    J->CompletionCode = Rw.CC;
    if (Rw.SysJob)
      bmset(&J->IFlags, kjifGenericSysJob);
    EXPECT_EQ(SUCCESS, KRMJobCancel(J, "bye", Rw.RemoteOnly, nullptr, nullptr));
    EXPECT_TRUE(KRMJobTestRec.Seen().empty()) << "the internal queue is never called";
    EXPECT_EQ(Rw.WantRemoved, J->State == kjsRemoved);
    EXPECT_EQ(Rw.WantCC, J->CompletionCode);
    EXPECT_EQ(Rw.WantCancelled, bmisset(&J->IFlags, kjifWasCanceled));
  }
}

TEST_F(KRMJobTest, CancelSkipsTheInternalQueueAmongOtherManagers)
{
  // The internal queue comes first in the requirements and must be passed over without ending the
  // loop, so that alpha after it is still asked.
  kjob_t *J = Job("c3", {2, 0});
  EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ((KRMJobStrings{"cancel:alpha:c3:-"}), KRMJobTestRec.Seen());
}

TEST_F(KRMJobTest, SecondCancelIsAlreadyDoneUnlessForced)
{
  kjob_t *J = Job("c4", {0});
  bmset(&J->IFlags, kjifWasCanceled);
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  // A repeated cancel succeeds, and kscPartial with a message tells the caller that nothing new
  // was done. CancelCount stays 0, so such a request does not lengthen later waits.
  EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, EMsg, &SC));
  EXPECT_EQ(kscPartial, SC);
  EXPECT_STREQ("job previously cancelled", EMsg);
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  EXPECT_EQ(0, J->CancelCount);

  // The force request overrides the canceled flag and reaches the driver, where the recorder adds
  // ":forced". It is used up by the attempt, so a further cancel is not forced unless it is
  // requested again.
  bmset(&J->IFlags, kjifRequestForceCancel);
  EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, EMsg, &SC));
  EXPECT_EQ((KRMJobStrings{"cancel:alpha:c4:-:forced"}), KRMJobTestRec.Seen());
  EXPECT_FALSE(bmisset(&J->IFlags, kjifRequestForceCancel)) << "one forced attempt";
}

TEST_F(KRMJobTest, RepeatedCancelsBackOffAndForce)
{
  KSched.MaxRMPollInterval = 30;
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Msg = "busy";
  kjob_t *J = Job("c5", {0});
  const long T0 = KSched.Time;
  char EMsg[KMAX_LINE] = "";

  EXPECT_EQ(FAILURE, KRMJobCancel(J, nullptr, FALSE, EMsg, nullptr));
  EXPECT_EQ("cancel:alpha:c5:-", KRMJobTestRec.Seen().back()) << "the first request is not forced";
  EXPECT_TRUE(HasMessage(J->MessageBuffer, "job cannot be cancelled - busy"));

  struct Step { long At; long WantWait; };
  // Each step comes just as the previous wait ends: 0 + 90 = 90 and 90 + 180 = 270. The step at 0
  // shows that the first failure imposes no wait; from the second request on, the wait doubles
  // each time and the request is forced.
  const Step Steps[] = {{0, 90}, {90, 180}, {270, 360}};
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.At);
    KSched.Time = T0 + S.At;
    KSched.Iteration++; // a failure blocks cancels through the manager for its iteration
    EXPECT_EQ(FAILURE, KRMJobCancel(J, nullptr, FALSE, EMsg, nullptr));
    EXPECT_EQ("cancel:alpha:c5:-:forced", KRMJobTestRec.Seen().back());
    // CancelReqTime holds the earliest time of the next attempt, not the time of this one. The
    // poll interval of 30 lies below the least wait of 90 and so has no effect here.
    EXPECT_EQ(static_cast<unsigned long>(KSched.Time + S.WantWait), J->CancelReqTime);
    EXPECT_FALSE(bmisset(&J->IFlags, kjifRequestForceCancel));
  }

  // Before the wait is over no manager is asked.
  const size_t Calls = KRMJobTestRec.Seen().size();
  // The last attempt at T0 + 270 set the next one to T0 + 630. Now it is T0 + 570, so 60 seconds
  // are left and the message says 00:01:00.
  KSched.Time += 300;
  KSched.Iteration++;
  EXPECT_EQ(FAILURE, KRMJobCancel(J, nullptr, FALSE, EMsg, nullptr));
  EXPECT_STREQ("previous failure - try again in 00:01:00", EMsg);
  EXPECT_EQ(Calls, KRMJobTestRec.Seen().size());
}

TEST_F(KRMJobTest, CancelBackOffSaturatesInsteadOfOverflowing)
{
  // The wait is the larger of 90 and the poll interval, doubled Count - 1 times: a poll interval
  // of 200 with a count of 2 gives 400. A WantWait of -1 stands for the saturated value LONG_MAX.
  struct Row { const char *Name; int Count; long Poll; long WantWait; };
  const Row Rows[] = {
    {"57th doubling would overflow", 58, 0, -1},
    {"far beyond", 1000000, 0, -1},
    {"poll interval above the base", 2, 200, 400},
    {"poll interval is the least wait", 1, 500, 500},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSched.MaxRMPollInterval = Rw.Poll;
    kjob_t *J = Job(("o" + std::to_string(++N)).c_str(), {0});
    J->CancelCount = Rw.Count;
    // A time far in the past means the earlier wait is over, so the high count does not make the
    // cancel refuse before it computes the new wait.
    J->CancelReqTime = 1;
    EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, nullptr, nullptr));
    if (Rw.WantWait < 0)
      EXPECT_EQ(static_cast<unsigned long>(LONG_MAX), J->CancelReqTime);
    else
      EXPECT_EQ(static_cast<unsigned long>(KSched.Time + Rw.WantWait), J->CancelReqTime);
    EXPECT_EQ(Rw.Count + 1, J->CancelCount);
  }
}

TEST_F(KRMJobTest, CancelRefusalsPerManager)
{
  struct Row { const char *Name; bool FailedNow; KRMStateEnum State; bool Slot; const char *WantMsg; };
  const Row Rows[] = {
    {"failed this iteration", true, krmsActive, true, "previous failure - try again in 00:00:45"},
    {"disabled", false, krmsDisabled, true, "cannot cancel jobs on RM 'beta' because it is disabled"},
    {"no cancel operation", false, krmsActive, false,
     "cannot cancel job through RM beta - RM doesn't support cancel function"},
  };
  // The wait named in the refusal of the first row comes from this value: 45 seconds are shown as
  // 00:00:45.
  KSched.MaxRMPollInterval = 45;
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    B->FailIteration = Rw.FailedNow ? KSched.Iteration : -1;
    B->State = Rw.State;
    B->Type = Rw.Slot ? krmtOther : krmtWiki;
    // Alpha is asked before beta refuses. Unlike a start, a cancel checks each manager when its
    // turn comes, so the earlier call has gone out; the job is not marked as cancelled, but the
    // attempt is counted.
    kjob_t *J = Job(("x" + std::to_string(++N)).c_str(), {0, 1});
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRMJobCancel(J, nullptr, FALSE, EMsg, nullptr));
    EXPECT_STREQ(Rw.WantMsg, EMsg);
    EXPECT_EQ((KRMJobStrings{"cancel:alpha:" + std::string(J->Name) + ":-"}), KRMJobTestRec.Seen())
        << "the earlier manager's cancel stays";
    EXPECT_FALSE(bmisset(&J->IFlags, kjifWasCanceled));
    EXPECT_EQ(1, J->CancelCount);
  }
}

TEST_F(KRMJobTest, CancelDriverAnswers)
{
  struct Row { const char *Name; int Answer; int Code; int Want; bool WantFailRecord; };
  const Row Rows[] = {
    {"pending counts as done", FAILURE, kscPending, SUCCESS, false},
    {"partial: recorded, then on", FAILURE, kscPartial, SUCCESS, true},
    {"refused", FAILURE, kscRemoteFailure, FAILURE, true},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KRMJobTestRec.Answer["alpha"] = Rw.Answer;
    KRMJobTestRec.Code["alpha"] = Rw.Code;
    KRMJobTestRec.Msg = "held";
    // A failure recorded by an earlier row in this same iteration would make alpha refuse before
    // the driver is asked, so it is cleared for each row.
    A->FailIteration = -1;
    const int Before = A->FailCount;
    kjob_t *J = Job(("d" + std::to_string(++N)).c_str(), {0, 1});
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(Rw.Want, KRMJobCancel(J, "why", FALSE, nullptr, &SC));
    // In the pending and partial rows beta answers after alpha and succeeds, but the caller still
    // sees alpha's code. A success return can therefore come with a status other than kscNoError.
    EXPECT_EQ(Rw.Code, SC) << "the first status stays";
    EXPECT_EQ(Rw.WantFailRecord ? Before + 1 : Before, A->FailCount);
    // A pending or partial answer lets the loop go on to beta, giving two calls. A refusal stops
    // it after alpha, and only then does the job get the "cannot be cancelled" message.
    EXPECT_EQ(Rw.Want == SUCCESS ? 2u : 1u, KRMJobTestRec.Seen().size());
    EXPECT_EQ(Rw.Want == SUCCESS, bmisset(&J->IFlags, kjifWasCanceled));
    EXPECT_EQ(Rw.Want == FAILURE,
              HasMessage(J->MessageBuffer, "job cannot be cancelled, reason='why' - held"));
  }
}

// A job that never started, whose cancel every manager confirmed in its answer, is removed at
// once (as the managers' next reports would leave it), so that a display after the reply does
// not list it as queued; an answer that is pending or partial, a job that started, an array
// master and a cancel of the remote managers only leave it to those reports.
TEST_F(KRMJobTest, ACancelConfirmedAtOnceRemovesAJobThatNeverStarted)
{
  // Each row after the first two changes one condition that must prevent the immediate removal,
  // except "running", which differs in both state and start time. Beta confirms throughout, so a
  // single unconfirmed answer is enough.
  struct Row {
    const char *Name;
    int AlphaAnswer, AlphaCode; // beta confirms
    KJobStateEnum State;
    bool Started, ArrayMaster, RemoteOnly;
    bool WantRemoved;
  };
  const Row Rows[] = {
      {"idle, both confirm", SUCCESS, kscNoError, kjsIdle, false, false, false, true},
      {"held, both confirm", SUCCESS, kscNoError, kjsHold, false, false, false, true},
      {"one answer pending", FAILURE, kscPending, kjsIdle, false, false, false, false},
      {"one answer partial", FAILURE, kscPartial, kjsIdle, false, false, false, false},
      {"started before", SUCCESS, kscNoError, kjsIdle, true, false, false, false},
      {"running", SUCCESS, kscNoError, kjsRunning, true, false, false, false},
      {"array master", SUCCESS, kscNoError, kjsIdle, false, true, false, false},
      {"remote managers only", SUCCESS, kscNoError, kjsIdle, false, false, true, false},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KRMJobTestRec.Answer["alpha"] = Rw.AlphaAnswer;
    KRMJobTestRec.Code["alpha"] = Rw.AlphaCode;
    A->FailIteration = -1;
    kjob_t *J = Job(("q" + std::to_string(++N)).c_str(), {0, 1});
    J->State = Rw.State;
    J->StartTime = Rw.Started ? static_cast<unsigned long>(KSched.Time - 60) : 0;
    if (Rw.ArrayMaster)
      bmset(&J->Flags, kjfArrayMaster);
    // The cancel succeeds in all rows, including those where the job stays as it was. Success
    // means the request was taken, not that the job is gone.
    ASSERT_EQ(SUCCESS, KRMJobCancel(J, "why", Rw.RemoteOnly, nullptr, nullptr));
    EXPECT_EQ(Rw.WantRemoved ? kjsRemoved : Rw.State, J->State);
    // A removed job that never ran has no exit status of its own, so it gets a fixed code, the
    // current time as its completion time and a note. The rows left to the managers' reports keep
    // all three unset.
    EXPECT_EQ(Rw.WantRemoved ? KRMJOB_NO_EXIT_STATUS_CC : 0, J->CompletionCode);
    EXPECT_EQ(Rw.WantRemoved ? static_cast<unsigned long>(KSched.Time) : 0UL, J->CompletionTime);
    EXPECT_EQ(Rw.WantRemoved, HasMessage(J->MessageBuffer, KRMJOB_CANCELLED_QUEUED_NOTE));
  }
}

TEST_F(KRMJobTest, CancelUsesAConfiguredNativeOperation)
{
  // Alpha stays of its own type, and the configured URL for this operation switches the cancel to
  // the native table. The type's own operation is set to null, so a call that ignored the URL
  // could not succeed.
  KRMFunc[krmtNative].JobCancel = KRMJobTestNativeCancel;
  A->FuncURL[krmJobCancel] = "exec:///bin/cancel";
  KRMFunc[krmtOther].JobCancel = nullptr;
  kjob_t *J = Job("n1", {0});
  KTestLog Log;
  Log.Start(3);
  EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, nullptr, nullptr));
  // The text is copied before the log is reset, as the checks below still need it.
  const std::string Text = Log.Text();
  KLogReset();
  EXPECT_EQ((KRMJobStrings{"native-cancel:alpha:n1"}), KRMJobTestRec.Seen());
  EXPECT_NE(std::string::npos,
            Text.find("RM 'alpha', of type 'OTHER' is overriding default 'jobcancel' operation "
                      "with configured 'native' call."))
      << Text;
}

TEST_F(KRMJobTest, CancelListOfAJobTheServerDoesNotStart)
{
  // The peer is put in slot 3 behind the fixture's three managers, and its type gets recording
  // operations so that a cancel sent to it can be seen.
  krm_t *Peer = Put(3, "peer");
  Peer->Type = krmtKuvo;
  KRMJobTestFill(KRMFunc[krmtKuvo]);
  struct Row { const char *Name; int First; const char *Want; };
  const Row Rows[] = {
    {"goes to the manager it came from", 0, "cancel:beta"},
    {"a peer scheduler holds it", 3, "cancel:peer"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    kjob_t *J = Job(("u" + std::to_string(++N)).c_str(), {Rw.First, 0});
    bmset(&J->Flags, kjfNoRMStart);
    // In the first row both requirements belong to alpha, yet the cancel goes to beta, the
    // submitter. In the second row the first requirement belongs to a peer scheduler, which then
    // takes precedence over the submitter.
    J->SubmitRM = B;
    EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, nullptr, nullptr));
    const KRMJobStrings Seen = KRMJobTestRec.Seen();
    ASSERT_FALSE(Seen.empty());
    // find() returning 0 means that the first call starts with the expected text. Any further
    // calls are not looked at.
    EXPECT_EQ(0u, Seen[0].find(Rw.Want)) << Seen[0];
  }
}

TEST_F(KRMJobTest, CancelInMonitorModeStillActsAndInteractiveRejectionStops)
{
  KSched.Mode = ksmMonitor;
  kjob_t *J = Job("v1", {0});
  // Monitor mode blocks a start and a requeue, but a cancel still reaches the driver.
  EXPECT_EQ(SUCCESS, KRMJobCancel(J, nullptr, FALSE, nullptr, nullptr));
  EXPECT_EQ(1u, KRMJobTestRec.Seen().size());

  KSched.Mode = ksmInteractive;
  kjob_t *K = Job("v2", {0});
  Console("n\n");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMJobCancel(K, nullptr, FALSE, EMsg, nullptr));
  EXPECT_STREQ("cannot cancel job 'v2' (interactive mode)", EMsg);
  // The question shows the job's state and a reason, with 'N/A' when none is given. Comparing the
  // position with 0 checks just the beginning of the output, not the prompt after it.
  EXPECT_EQ(0u, Output().find("Command:  cancel job v2 in state Running (reason: 'N/A')\n"));
  // The one call is still that of the monitor-mode cancel above, so the rejected one added none.
  EXPECT_EQ(1u, KRMJobTestRec.Seen().size());
  CloseConsole();

  EXPECT_EQ(FAILURE, KRMJobCancel(nullptr, nullptr, FALSE, EMsg, nullptr));
  EXPECT_STREQ("invalid job", EMsg);
}

// -- modify

TEST_F(KRMJobTest, ModifyReachesTheJobsManagerAndIsRecorded)
{
  bmset(&KSched.RecordEventList, krelJobModify);
  kjob_t *J = Job("m2", {2, 1});
  char EMsg[KMAX_LINE] = "x";
  int SC = -1;
  EXPECT_EQ(SUCCESS, KRMJobModify(J, "Resource_List", "walltime", "100", kSet, "grow", EMsg, &SC));
  // The recorder writes attribute, sub-attribute, value and operation as "name.sub=value:op", with
  // the operation as a number. Building the expected text from kSet keeps it right if the enum
  // values change.
  EXPECT_EQ((KRMJobStrings{"modify:beta:m2:Resource_List.walltime=100:" +
                           std::to_string(static_cast<int>(kSet))}),
            KRMJobTestRec.Seen())
      << "the internal queue's requirement is passed over";
  EXPECT_EQ(kscNoError, SC);
  EXPECT_STREQ("", EMsg);

  // Absent texts reach the driver as absent, not as empty.
  KRMJobTestRec.Reset();
  EXPECT_EQ(SUCCESS, KRMJobModify(J, "hold", nullptr, nullptr, kUnset, nullptr, nullptr, nullptr));
  EXPECT_EQ((KRMJobStrings{"modify:beta:m2:hold.-=-:" + std::to_string(static_cast<int>(kUnset))}),
            KRMJobTestRec.Seen());
}

TEST_F(KRMJobTest, ModifyNeedsNoManagerForSomeJobs)
{
  // A null WantCall means the modify must succeed without any driver call. Submit and Dest are the
  // managers to fall back on when no requirement names one.
  struct Row { const char *Name; KJobStateEnum State; krm_t *Submit; krm_t *Dest; bool NoRMStart, Lock; const char *WantCall; };
  const Row Rows[] = {
    {"completed", kjsCompleted, B, nullptr, false, false, nullptr},
    {"removed", kjsRemoved, B, nullptr, false, false, nullptr},
    {"only on the internal queue", kjsIdle, I, nullptr, false, false, nullptr},
    {"not started by managers", kjsIdle, B, nullptr, true, false, nullptr},
    {"mirrored job still goes to its manager", kjsIdle, B, nullptr, true, true, "modify:beta"},
    {"no requirement manager: the destination", kjsIdle, I, A, false, false, "modify:alpha"},
    {"no requirement manager: the submitter", kjsIdle, B, nullptr, false, false, "modify:beta"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    // The single requirement has no manager, so the choice rests on the other fields: alpha as the
    // destination when the submitter is the internal queue, or beta as the submitter when there is
    // no destination.
    kjob_t *J = Job(("q" + std::to_string(++N)).c_str(), {-1});
    J->State = Rw.State;
    J->SubmitRM = Rw.Submit;
    J->DestinationRM = Rw.Dest;
    if (Rw.NoRMStart)
      bmset(&J->Flags, kjfNoRMStart);
    if (Rw.Lock)
      bmset(&J->Flags, kjfClusterLock);
    EXPECT_EQ(SUCCESS, KRMJobModify(J, "a", nullptr, "v", kSet, nullptr, nullptr, nullptr));
    const KRMJobStrings Seen = KRMJobTestRec.Seen();
    if (Rw.WantCall == nullptr) {
      EXPECT_TRUE(Seen.empty());
    } else {
      ASSERT_EQ(1u, Seen.size());
      EXPECT_EQ(0u, Seen[0].find(Rw.WantCall)) << Seen[0];
    }
  }
}

TEST_F(KRMJobTest, ModifyRefusalsAndFailures)
{
  kjob_t *J = Job("m3", {0});
  char EMsg[KMAX_LINE] = "";
  // Both conditions are needed to block a modify: a failure in this iteration and a count that has
  // reached the limit. Two failures against a limit of two refuse it, while one lets it through.
  A->FailIteration = KSched.Iteration;
  A->FailCount = 2;
  A->MaxFailCount = 2;
  EXPECT_EQ(FAILURE, KRMJobModify(J, "a", nullptr, "v", kSet, nullptr, EMsg, nullptr));
  EXPECT_STREQ("cannot modify job - fail iteration", EMsg);
  A->FailCount = 1; // below the limit: the failure this iteration does not block
  EXPECT_EQ(SUCCESS, KRMJobModify(J, "a", nullptr, "v", kSet, nullptr, EMsg, nullptr));

  A->Type = krmtWiki;
  EXPECT_EQ(FAILURE, KRMJobModify(J, "a", nullptr, "v", kSet, nullptr, EMsg, nullptr));
  EXPECT_STREQ("cannot modify job - function not supported", EMsg);

  // The type with a modify operation is put back and the failure cleared, so the next failure can
  // come only from the driver's answer.
  A->Type = krmtOther;
  A->FailIteration = -1;
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Msg = "read-only";
  const int Before = A->FailCount;
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobModify(J, "a", nullptr, "v", kSet, "policy", EMsg, &SC));
  EXPECT_STREQ("read-only", EMsg);
  EXPECT_EQ(kscRemoteFailure, SC);
  const char *Text = "cannot modify job, reason='policy' - read-only";
  // The same text is kept on the manager and on the job. The failure count stays as it was, so a
  // refused modify does not bring the manager closer to being blocked, unlike a refused start or
  // cancel.
  EXPECT_TRUE(HasMessage(A->MB, Text));
  EXPECT_TRUE(HasMessage(J->MessageBuffer, Text));
  EXPECT_EQ(Before, A->FailCount) << "no failure record";
  // Without a reason and without a caller buffer.
  EXPECT_EQ(FAILURE, KRMJobModify(J, "a", nullptr, "v", kSet, nullptr, nullptr, nullptr));
  EXPECT_TRUE(HasMessage(J->MessageBuffer, "cannot modify job - read-only"));
}

// -- requeue

TEST_F(KRMJobTest, RequeueAsksEveryManagerAndResetsTheJob)
{
  kjob_t *J = Job("rq1", {1, 0});
  J->AWallTime = 300;
  kjob_t *Peer = nullptr;
  // Peer is an output that the driver fills. The used wall time of 300 goes back to 0, since the
  // job will run again from the beginning.
  EXPECT_EQ(SUCCESS, KRMJobRequeue(J, &Peer, "preempted", nullptr, nullptr));
  EXPECT_EQ((KRMJobStrings{"requeue:beta:rq1", "requeue:alpha:rq1"}), KRMJobTestRec.Seen());
  EXPECT_EQ(J, Peer) << "the driver's peer copy reaches the caller";
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasRequeued));
  EXPECT_EQ(0, J->AWallTime);
  EXPECT_TRUE(HasMessage(J->MessageBuffer, "job requeued - preempted"));
  EXPECT_EQ(kjsRunning, J->State) << "left to the managers' reports";
}

TEST_F(KRMJobTest, RequeueOfAJobTheServerDoesNotStart)
{
  kjob_t *J = Job("rq2", {0});
  bmset(&J->Flags, kjfNoRMStart);
  J->AWallTime = 5;
  // No manager will report on this job, so the requeue sets it to idle itself. In the test above,
  // where managers were asked, the state is left as running.
  EXPECT_EQ(SUCCESS, KRMJobRequeue(J, nullptr, "", nullptr, nullptr));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(0, J->AWallTime);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasRequeued));
  EXPECT_EQ(nullptr, J->MessageBuffer) << "an empty reason adds no message";
}

TEST_F(KRMJobTest, RequeueFailures)
{
  // Want is a format: the first two texts take the row number through %d to complete the job name.
  // Reply is the text the driver returns for a requeue, as opposed to Msg used by the other
  // actions.
  struct Row { const char *Name; KSchedModeEnum Mode; bool Slot; const char *Reason, *Reply, *Want; };
  const Row Rows[] = {
    {"monitor mode", ksmMonitor, true, "r", "", "cannot requeue job 'f%d' (monitor mode)\n"},
    {"no requeue operation", ksmNormal, false, "r", "",
     "cannot requeue job f%d (RM 'alpha' does not support function 'jobrequeue')\n"},
    {"empty reply", ksmNormal, true, "r", "", "RM cannot requeue job"},
    {"reply and reason", ksmNormal, true, "r", "no slot", "cannot requeue job, reason='r' - no slot"},
    {"reply without reason", ksmNormal, true, nullptr, "no slot", "cannot requeue job - no slot"},
  };
  int N = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMJobTestRec.Reset();
    KRMJobTestRec.Answer["alpha"] = FAILURE;
    KRMJobTestRec.Code["alpha"] = kscRemoteFailure;
    KRMJobTestRec.Reply = Rw.Reply;
    KSched.Mode = Rw.Mode;
    A->Type = Rw.Slot ? krmtOther : krmtWiki;
    const std::string Name = "f" + std::to_string(++N);
    kjob_t *J = Job(Name.c_str(), {0});
    char Want[KMAX_LINE];
    // Rows without %d ignore the extra argument, so one call serves them all.
    snprintf(Want, sizeof(Want), Rw.Want, N);
    char EMsg[KMAX_LINE] = "";
    int SC = kscNoError;
    EXPECT_EQ(FAILURE, KRMJobRequeue(J, nullptr, Rw.Reason, EMsg, &SC));
    EXPECT_STREQ(Want, EMsg);
    EXPECT_FALSE(bmisset(&J->IFlags, kjifWasRequeued));
    // Alpha is set to fail in all rows, but monitor mode and a missing operation end the requeue
    // before the driver is reached. In those cases the status stays kscNoError and the job's
    // messages are not checked.
    const bool Called = Rw.Mode == ksmNormal && Rw.Slot;
    EXPECT_EQ(Called ? 1u : 0u, KRMJobTestRec.Seen().size());
    EXPECT_EQ(Called ? kscRemoteFailure : kscNoError, SC);
    if (Called) {
      EXPECT_TRUE(HasMessage(J->MessageBuffer, Want));
    }
  }
  EXPECT_NE(std::string::npos, Journal().find("requeue job f1")) << Journal();
}

// -- the lower libraries reach the actions through the directory

TEST_F(KRMJobTest, RegisteredDirectoryReachesTheJobActions)
{
  // Registering puts the job actions into the directory, through which the KRMDir calls below
  // reach the same recording driver as direct calls do.
  KRMRegister();
  kjob_t *J = Job("dir1", {0});
  J->State = kjsRunning;
  int SC = -1;
  EXPECT_EQ(SUCCESS, KRMDirJobStart(J, nullptr, &SC));
  // Resume and cancel take a KStatusCodeEnum pointer while the other directory calls take an int,
  // hence the two status variables.
  KStatusCodeEnum KSC = kscNoError;
  EXPECT_EQ(SUCCESS, KRMDirJobResume(J, nullptr, &KSC));
  EXPECT_EQ(SUCCESS, KRMDirJobSignal(J, 15, nullptr, nullptr, &SC));
  EXPECT_EQ(SUCCESS, KRMDirJobModify(J, "a", nullptr, "v", kSet, nullptr, nullptr, &SC));
  // The cancel comes last because it marks the job as exiting and cancelled, which the other
  // actions should not have to deal with here.
  EXPECT_EQ(SUCCESS, KRMDirJobCancel(J, "done", FALSE, nullptr, &KSC));
  EXPECT_EQ((KRMJobStrings{"start:alpha:dir1", "resume:alpha:dir1", "signal:alpha:dir1:15:-",
                           "modify:alpha:dir1:a.-=v:" + std::to_string(static_cast<int>(kSet)),
                           "cancel:alpha:dir1:done"}),
            KRMJobTestRec.Seen());
  KRMDirReset();
}

// -- calls left running after their time limit

// The caller's texts may be gone once the action has returned: a late call reads its own
// copies and writes only into its own storage.
TEST_F(KRMJobTest, LateCancelReadsItsOwnReasonAndWritesNothingOfTheCaller)
{
  A->Type = krmtPBS;
  bmset(&A->Flags, krmfThreadedActions);
  A->P[0].TimeoutInUSec = 1000;
  // This cancel waits for the test like the slow start above and records the reason text it finds
  // once it is released.
  KRMFunc[krmtPBS].JobCancel = KRMJobTestSlowCancel;
  kjob_t *J = Job("late1", {0});
  // The reason is a local, writable array rather than a literal, so that it can be changed while
  // the call is still running.
  char Reason[32] = "operator request";
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobCancel(J, Reason, FALSE, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  const int Last = (A->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
  EXPECT_EQ("timeout", A->P[0].FailMsg[Last]);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifWasCanceled));

  // The buffer changes after the timeout and before the release. A call that still read the
  // caller's memory would record "overwritten"; the expected "operator request" can come only from
  // a copy made earlier.
  KUStrCpy(Reason, "overwritten", sizeof(Reason)); // the caller reuses its buffer
  KRMJobTestRec.Release();
  KRMJobTestRec.WaitEnded();
  EXPECT_EQ(0, KRMDriverCallsWait(60000));
  EXPECT_EQ((KRMJobStrings{"late-cancel:operator request"}), KRMJobTestRec.Seen());
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscTimeout, SC);
}
