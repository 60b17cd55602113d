/*
 * Runs the limit enforcement against fake managers and checks what it asked them to do. SetUp
 * installs the fakes through KLimitSetCalls; each test then builds jobs, sets overruns or
 * policies, calls KLimitEnforceAll or KLimitCancelJob, and compares what the fakes wrote into KLR.
 * A fake also returns the result code stored in KLR, so a test makes a manager refuse by changing
 * that code before the enforcement runs. KSched, KPar, the job table and KLR are all global, so
 * tests that loop over rows put back the state that an earlier row could have changed.
 */
#include "KLimitEnforce.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNL.h"
#include "KPar.h"
#include "KReq.h"
#include "KRsvEvent.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUBitmap.h"
#include "KUDynAttr.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What limit enforcement asked of the managers, the event registry and the mailer.
struct KLimitRecorder {
  std::vector<std::string> Calls;  // "cancel j1 'msg'", "preempt j1 'msg'", "signal j1 15", ...
  std::vector<std::string> Events; // "mail|admin <text>"
  // The results the fakes hand back. They belong to the recorder, so assigning a fresh
  // KLimitRecorder also makes the managers agree again.
  int CancelRC = SUCCESS, CheckpointRC = SUCCESS, SuspendRC = SUCCESS, RequeueRC = SUCCESS;
  // Kept apart because a preempt reports success as TRUE, while the other calls use SUCCESS.
  int PreemptRC = TRUE;
};
// Global because the fakes are plain functions with no parameter through which a test could pass
// its own recorder.
KLimitRecorder KLR;

std::string KLimitTestName(const kjob_t *J)
{
  return (J != nullptr) ? std::string(J->Name) : std::string("(null)");
}

// Records the call before looking at the result, so a refused request shows up in Calls just like
// an accepted one. The error text is written only on failure, which lets tests check that it
// reaches the caller or the log.
int KLimitTestAnswer(const std::string &Call, int RC, char *EMsg)
{
  KLR.Calls.push_back(Call);
  if (EMsg != nullptr && RC != SUCCESS && RC != TRUE)
    KUStrCpy(EMsg, "manager refused", KMAX_LINE);
  return RC;
}

int KLimitTestCancel(kjob_t *J, const char *Msg, kbool_t Remote, char *EMsg, KStatusCodeEnum *)
{
  EXPECT_EQ(FALSE, Remote);
  // Start from an empty text, so anything found in EMsg afterwards was written by this call.
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  return KLimitTestAnswer("cancel " + KLimitTestName(J) + " '" + Msg + "'", KLR.CancelRC, EMsg);
}

// Does its own recording and compares with TRUE alone, because for this call any other value means
// failure. The policy and admin checks hold for every preempt that the enforcement asks for in
// these tests.
int KLimitTestPreempt(kjob_t *J, kjob_t *, kjob_t **, const char *Msg, KPreemptPolicyEnum Policy,
                      unsigned char Admin, const char *, char *EMsg, int *)
{
  EXPECT_EQ(kppNONE, Policy);
  EXPECT_EQ(TRUE, Admin);
  KLR.Calls.push_back("preempt " + KLimitTestName(J) + " '" + Msg + "'");
  if (EMsg != nullptr && KLR.PreemptRC != TRUE)
    KUStrCpy(EMsg, "manager refused", KMAX_LINE);
  return KLR.PreemptRC;
}

int KLimitTestSignal(kjob_t *J, int Sig, const char *, char *, int *)
{
  // The number is recorded as received. A job for which no signal is configured shows up as
  // "signal p 0".
  KLR.Calls.push_back("signal " + KLimitTestName(J) + " " + std::to_string(Sig));
  return SUCCESS;
}

int KLimitTestCheckpoint(kjob_t *J, kbool_t Term, const char *Msg, char *EMsg, int *)
{
  EXPECT_EQ(TRUE, Term);
  return KLimitTestAnswer("checkpoint " + KLimitTestName(J) + " '" + Msg + "'", KLR.CheckpointRC,
                          EMsg);
}

int KLimitTestSuspend(kjob_t *J, const char *Msg, char *EMsg, int *)
{
  return KLimitTestAnswer("suspend " + KLimitTestName(J) + " '" + Msg + "'", KLR.SuspendRC, EMsg);
}

int KLimitTestRequeue(kjob_t *J, kjob_t **, const char *Msg, char *EMsg, int *)
{
  return KLimitTestAnswer("requeue " + KLimitTestName(J) + " '" + Msg + "'", KLR.RequeueRC, EMsg);
}

// Any action type other than kactMail is recorded as "admin". The kind comes first and is followed
// by a space, which is where KLimitTestKinds cuts.
int KLimitTestEvent(const char *Msg, KSchedActionEnum AType, int Prio)
{
  EXPECT_EQ(1, Prio);
  KLR.Events.push_back(std::string((AType == kactMail) ? "mail " : "admin ") + Msg);
  return SUCCESS;
}

// Direct mails are recorded in Calls, whereas a mail raised as an event goes to Events. The
// resource policy NOTIFY action takes this path; the walltime reports take the event path.
int KLimitTestMail(const kjob_t *J, const char *Subject, const char *Msg, kbool_t ToAdmin)
{
  EXPECT_EQ(TRUE, ToAdmin);
  KLR.Calls.push_back("mail " + KLimitTestName(J) + " '" + Subject + "' '" + Msg + "'");
  return SUCCESS;
}

// Appends to the buffer instead of replacing it, so the marker shows where in a report the job
// check output lands.
int KLimitTestCheckJob(kjob_t *J, std::string &Buffer)
{
  Buffer += "<checkjob " + KLimitTestName(J) + ">";
  return SUCCESS;
}

// The call names only ("cancel j1", "signal j1 15"), for tables that do not test texts.
std::vector<std::string> KLimitTestShort(const std::vector<std::string> &Calls)
{
  // A call without a quoted text, such as "signal j1 15", has no " '" to find. find then gives
  // npos and substr keeps the whole string.
  std::vector<std::string> Out;
  for (const std::string &C : Calls)
    Out.push_back(C.substr(0, C.find(" '")));
  return Out;
}

// The events' kinds only ("mail", "admin").
std::vector<std::string> KLimitTestKinds(const std::vector<std::string> &Events)
{
  std::vector<std::string> Out;
  for (const std::string &E : Events)
    Out.push_back(E.substr(0, E.find(' ')));
  return Out;
}

// Fixture with a one-hour walltime limit as its standard case. The scheduler values in SetUp allow
// 600 seconds past that limit, so a job is cancelled from 4201 seconds on unless a test changes
// something.
class KLimitEnforceTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    // The expected reports contain formatted start times, so the zone has to be fixed. tzset makes
    // the C library pick up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    KLR = KLimitRecorder{};
    // The initializers are positional and must follow the member order of klimitcalls_t.
    const klimitcalls_t C{KLimitTestCancel,  KLimitTestPreempt, KLimitTestSignal,
                          KLimitTestCheckpoint, KLimitTestSuspend, KLimitTestRequeue,
                          KLimitTestEvent,   KLimitTestMail,    KLimitTestCheckJob};
    KLimitSetCalls(&C);
    KSched.JobHMaxOverrun = 600;
    KSched.JobSMaxOverrun = 0;
    KSched.JobPercentOverrun = 0;
    // One pass of KLimitEnforceAll therefore adds 60 seconds to a job's violation time, whether or
    // not KSched.Time moves.
    KSched.Interval = 6000; // one-minute iterations
    User = kgcred_t{};
    Class = kclass_t{};
  }
  void TearDown() override
  {
    // The fakes are taken out before the base fixture clears its own state.
    KLimitSetCalls(nullptr);
    KRsvTest::TearDown();
  }

  // A job running for Ran seconds under a one-hour limit.
  kjob_t *Running(const char *Name, long Ran)
  {
    kjob_t *J = Job(Name);
    J->State = J->EState = kjsRunning;
    // StartTime and AWallTime are derived from the same Ran, so the job looks consistent whichever
    // of the two a check reads. Tests that change only AWallTime do so on purpose.
    J->StartTime = static_cast<unsigned long>(KTEST_NOW - Ran);
    J->WCLimit = 3600;
    J->AWallTime = Ran;
    return J;
  }

  // A running job within its walltime, using UMem MB and UProcs hundredths of a processor
  // per task of a request of 2048 MB and one processor per task.
  kjob_t *Using(const char *Name, int UMem, int UProcs)
  {
    // 100 seconds is far below the 3600 limit, so whatever happens to this job comes from a
    // resource policy.
    kjob_t *J = Running(Name, 100);
    J->Req[0]->DRes.Mem = 2048;
    J->Req[0]->DRes.Procs = 1;
    // The usage record has to be set up before the next lines write through URes.
    EXPECT_EQ(SUCCESS, KReqInitUsage(J->Req[0]));
    J->Req[0]->URes->Mem = UMem;
    // Usage is in hundredths while the request is in whole processors: a request of 1 is compared
    // as 100, so 50 is half a processor and 151 is too much.
    J->Req[0]->URes->Procs = UProcs;
    return J;
  }

  // Level 0 is the soft limit and level 1 the hard one. MaxTime matters for krlpExtendedViolation,
  // where a violation has to last that many seconds before it is acted on.
  static void Policy(kpar_t *P, int Level, KResLimitTypeEnum T, KResLimitPolicyEnum Pol,
                     std::vector<KResLimitVActionEnum> Actions, long MaxTime = 0)
  {
    P->ResourceLimitPolicy[Level][T] = Pol;
    // Clearing first makes a second call for the same level and type replace the actions instead
    // of adding to them.
    bmclear(&P->ResourceLimitViolationActionBM[Level][T]);
    for (KResLimitVActionEnum A : Actions)
      bmset(&P->ResourceLimitViolationActionBM[Level][T], A);
    P->ResourceLimitMaxViolationTime[Level][T] = MaxTime;
  }

public:
  // Public because the setup lambdas reach these through a KLimitEnforceTest pointer, and C++ does
  // not let code of a derived test class use protected members that way.
  kgcred_t User;
  kclass_t Class;
};

// Which walltime actions each overrun setting takes, at the edges of each limit.
TEST_F(KLimitEnforceTest, WallTimeOverrunsDecideCancelNotifyAndSignal)
{
  struct Row {
    const char *Name;
    std::function<void(KLimitEnforceTest *, kjob_t *)> Setup;
    long Ran; // seconds since the start; the limit is 3600
    std::vector<std::string> Calls;
    std::vector<std::string> Events;
  };
  const auto Nothing = [](KLimitEnforceTest *, kjob_t *) {};
  // Ten percent of 3600 is 360, so the cancel comes at 3961 seconds instead of 4201. This setting
  // also switches on the soft step, which mails and signals from 3602 on.
  const auto Percent = [](KLimitEnforceTest *, kjob_t *) { KSched.JobPercentOverrun = 0.10; };
  const auto NoHard = [](KLimitEnforceTest *, kjob_t *) { KSched.JobHMaxOverrun = -1; };
  // With -1 the general hard limit is off, but an overrun set on the class still counts: 3600 +
  // 120 = 3720 is allowed and 3721 is cancelled.
  const auto NoHardClass120 = [](KLimitEnforceTest *T, kjob_t *J) {
    KSched.JobHMaxOverrun = -1;
    T->Class.F.Overrun = 120;
    J->Credential.C = &T->Class;
  };
  // Such a job does not get the general 600 seconds and is cancelled at 3601. An overrun set on
  // its user still applies, as the next setup shows with 3600 + 300 = 3900.
  const auto NoRMStart = [](KLimitEnforceTest *, kjob_t *J) { bmset(&J->Flags, kjfNoRMStart); };
  const auto NoRMStartUser300 = [](KLimitEnforceTest *T, kjob_t *J) {
    bmset(&J->Flags, kjfNoRMStart);
    T->User.F.Overrun = 300;
    J->Credential.U = &T->User;
  };
  // The soft limit ends at 3660, so 3661 signals the job but is far from the hard limit at 4200.
  // The job's own signal name is turned into its number.
  const auto Soft60Hard600 = [](KLimitEnforceTest *, kjob_t *J) {
    KSched.JobSMaxOverrun = 60;
    J->TermSig = const_cast<char *>("SIGUSR1");
  };
  // When both overruns are 600 the soft step is dropped: the row at 4201 expects the cancel and
  // the admin event, but neither mail nor signal.
  const auto EqualSoftHard = [](KLimitEnforceTest *, kjob_t *) { KSched.JobSMaxOverrun = 600; };
  // 4300 seconds since the start less 100 suspended is 4200, the last second still allowed.
  const auto Suspended100 = [](KLimitEnforceTest *, kjob_t *J) { J->SWallTime = 100; };
  const auto Preempt = [](KLimitEnforceTest *, kjob_t *) { KSched.WCViolAction = kwcvaPreempt; };
  // The staging row expects the admin event without any manager call: the overrun is reported
  // although the job is not cancelled.
  const auto StagingSysJob = [](KLimitEnforceTest *, kjob_t *J) {
    J->System = new ksysjob_t;
    J->System->CompletionPolicy = ksjcpDataStaging;
  };
  const auto GenericSysJob = [](KLimitEnforceTest *, kjob_t *J) {
    J->System = new ksysjob_t;
    J->System->CompletionPolicy = ksjcpGeneric;
  };
  // Both job flags are the same as in PeerLockedEnforced below. Only the scheduler switch decides
  // whether the job is skipped or cancelled.
  const auto PeerLocked = [](KLimitEnforceTest *, kjob_t *J) {
    KSched.DontEnforcePeerJobLimits = TRUE;
    bmset(&J->Flags, kjfNoRMStart);
    bmset(&J->Flags, kjfClusterLock);
  };
  const auto PeerLockedEnforced = [](KLimitEnforceTest *, kjob_t *J) {
    bmset(&J->Flags, kjfNoRMStart);
    bmset(&J->Flags, kjfClusterLock);
  };
  const std::vector<std::string> None;
  // Most settings come as a pair of rows, the last second allowed and the first one that acts, so
  // an off-by-one in a comparison fails one of the two. In the 3961 row the hard report gives the
  // first mail and the admin event, and the soft step gives the second mail.
  const Row Rows[] = {
      {"default: 600 s past is still allowed", Nothing, 4200, None, None},
      {"default: 601 s past cancels, no mail", Nothing, 4201, {"cancel p"}, {"admin"}},
      {"suspended time is not counted", Suspended100, 4300, None, None},
      {"suspended time then 601 s", Suspended100, 4301, {"cancel p"}, {"admin"}},
      {"10%: 1 s past is nothing", Percent, 3601, None, None},
      {"10%: 2 s past mails and signals", Percent, 3602, {"signal p 0"}, {"mail"}},
      {"10%: 361 s past cancels and mails", Percent, 3961, {"cancel p", "signal p 0"},
       {"mail", "admin", "mail"}},
      {"-1: never cancelled", NoHard, 100000, None, None},
      {"-1, class overrun 120: 120 s allowed", NoHardClass120, 3720, None, None},
      {"-1, class overrun 120: 121 s cancels", NoHardClass120, 3721, {"cancel p"}, {"admin"}},
      {"no RM start: cancelled 1 s past", NoRMStart, 3601, {"cancel p"}, {"admin"}},
      {"no RM start, user overrun 300: allowed", NoRMStartUser300, 3900, None, None},
      {"no RM start, user overrun 300: cancels", NoRMStartUser300, 3901, {"cancel p"},
       {"admin"}},
      {"soft 60: job's signal", Soft60Hard600, 3661, {"signal p 10"}, {"mail"}},
      {"soft equal to hard is off", EqualSoftHard, 4201, {"cancel p"}, {"admin"}},
      {"preempt instead of cancel", Preempt, 4201, {"preempt p"}, {"admin"}},
      {"staging system job left alone", StagingSysJob, 4201, None, {"admin"}},
      {"generic system job cancelled", GenericSysJob, 4201, {"cancel p"}, {"admin"}},
      {"peer-locked job skipped", PeerLocked, 100000, None, None},
      {"peer-locked job policed when asked", PeerLockedEnforced, 3601, {"cancel p"}, {"admin"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The setups write to KSched, User and Class, so every value a row can change is put back
    // here. A new setup that touches another field needs its own reset.
    KSched.JobHMaxOverrun = 600;
    KSched.JobSMaxOverrun = 0;
    KSched.JobPercentOverrun = 0;
    KSched.WCViolAction = kwcvaNONE;
    KSched.DontEnforcePeerJobLimits = FALSE;
    User = kgcred_t{};
    Class = kclass_t{};
    KLR = KLimitRecorder{};
    kjob_t *J = Running("p", R.Ran);
    // Runs after the job exists, since several setups change the job itself, and before the pass
    // that is being tested.
    R.Setup(this, J);
    EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
    EXPECT_EQ(R.Calls, KLimitTestShort(KLR.Calls));
    EXPECT_EQ(R.Events, KLimitTestKinds(KLR.Events));
    // These point to a string literal and to fixture members, not to anything the job owns, so
    // they are detached before the tables are reset.
    J->TermSig = nullptr;
    J->Credential.U = nullptr;
    J->Credential.C = nullptr;
    // Empties the job table so that the next row can create a job named "p" again.
    KJobTablesReset();
  }
}

// Job a has a signal from its class and one from its manager, and the class wins with SIGINT, 2.
// Job b has only the manager's SIGTERM, 15.
TEST_F(KLimitEnforceTest, SoftSignalFallsBackToClassThenManager)
{
  KSched.JobSMaxOverrun = 60;
  krm_t RM{};
  KUStrCpy(RM.SoftTermSig, "SIGTERM", sizeof(RM.SoftTermSig));
  Class.TermSig = const_cast<char *>("SIGINT");
  kjob_t *A = Running("a", 3661);
  A->Credential.C = &Class;
  A->DestinationRM = &RM;
  kjob_t *B = Running("b", 3661);
  B->DestinationRM = &RM;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  std::vector<std::string> Calls = KLR.Calls;
  // Sorted because the order in which the jobs are walked is not part of what is tested.
  std::sort(Calls.begin(), Calls.end());
  EXPECT_EQ((std::vector<std::string>{"signal a 2", "signal b 15"}), Calls);
  EXPECT_EQ(TRUE, A->SoftOverrunNotified);
  // Notified once per run: the next iterations neither mail nor signal again.
  KLR = KLimitRecorder{};
  // The jobs are still over the soft limit a minute later, so the silence that follows can only
  // come from SoftOverrunNotified.
  KSched.Time += 60;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_TRUE(KLR.Calls.empty());
  EXPECT_TRUE(KLR.Events.empty());
  // RM lives on this test's stack and Class in the fixture, so the jobs must not keep pointers to
  // them when they are torn down.
  A->Credential.C = nullptr;
  A->DestinationRM = B->DestinationRM = nullptr;
  Class.TermSig = nullptr;
}

// The hard report and its mail go out once per run; the cancel repeats every iteration.
TEST_F(KLimitEnforceTest, HardReportOncePerRunCancelEveryIteration)
{
  KSched.JobPercentOverrun = 0.10; // soft overrun on, so the report is mailed too
  // With ten percent the hard limit ends at 3960, so 4000 is past it from the first pass.
  kjob_t *J = Running("h", 4000);
  // The soft step counts as done already, which leaves the hard report as the only source of the
  // mail checked below.
  J->SoftOverrunNotified = TRUE;
  for (int I = 0; I < 3; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
    KSched.Time += 60;
  }
  EXPECT_EQ((std::vector<std::string>{"cancel h", "cancel h", "cancel h"}),
            KLimitTestShort(KLR.Calls));
  EXPECT_EQ((std::vector<std::string>{"mail", "admin"}), KLimitTestKinds(KLR.Events));

  // A new run of the same job is reported again.
  KLR = KLimitRecorder{};
  // The loop moved the clock by 180 seconds, so this start time differs from the first one. That
  // difference marks a new run and allows a second report.
  J->StartTime = static_cast<unsigned long>(KSched.Time - 4000);
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_EQ((std::vector<std::string>{"mail", "admin"}), KLimitTestKinds(KLR.Events));
}

// 4201 - 3600 = 601 seconds, printed as 00:10:01. The hard report goes out as a mail and as an
// admin event with the same text; the soft mail has its own wording.
TEST_F(KLimitEnforceTest, ReportTextsAndCancelMessage)
{
  KSched.JobPercentOverrun = 0.10;
  Running("t", 4201); // started Tue Nov 14 21:03:19 2023 UTC
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  // An ASSERT, because the checks below index the three events.
  ASSERT_EQ(3u, KLR.Events.size());
  const std::string Hard =
      "JOBWCVIOLATION:  job 't' in state 'Running' has exceeded its wallclock limit (3600) by "
      "00:10:01 (job will be cancelled)  job start time: Tue Nov 14 21:03:19"
      "\n\n========== Output of Checkjob ==========\n\n<checkjob t>";
  EXPECT_EQ("mail " + Hard, KLR.Events[0]);
  EXPECT_EQ("admin " + Hard, KLR.Events[1]);
  EXPECT_EQ("mail JOBWCVIOLATION:  job 't' in state 'Running' has exceeded its wallclock limit "
            "(3600) by 00:10:01 (soft limit notify) job start time: Tue Nov 14 21:03:19\n"
            "\n\n========== output of checkjob ==========\n\n<checkjob t>",
            KLR.Events[2]);
  ASSERT_FALSE(KLR.Calls.empty());
  // The cancel is recorded before the soft signal. The blank after the full stop is part of the
  // message that the manager receives.
  EXPECT_EQ("cancel t 'KUVO_INFO:  job exceeded wallclock limit. '", KLR.Calls[0]);
}

// Job r is far past any limit, so the empty call list after the null partition shows that nothing
// was walked. Afterwards one job is idle and the other completed, and both are skipped although
// their times are over.
TEST_F(KLimitEnforceTest, MissingPartitionAndIdleJobs)
{
  Running("r", 100000);
  EXPECT_EQ(FALSE, KLimitEnforceAll(nullptr));
  EXPECT_TRUE(KLR.Calls.empty());
  kjob_t *J = Running("idle", 100000);
  J->State = kjsIdle;
  kjob_t *R = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("r", &R, kjsmBasic));
  R->State = kjsCompleted;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_TRUE(KLR.Calls.empty());
  EXPECT_TRUE(KLR.Events.empty());
}

// Resource policies x running jobs -> the actions taken and the level marked.
TEST_F(KLimitEnforceTest, ResourcePoliciesTakeActions)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Setup;
    int UMem, UProcs;
    std::vector<std::string> Calls; // full texts
    // Whether the soft and the hard action-taken flags are expected on the job afterwards.
    bool SoftMark, HardMark;
    std::string EventPart; // "" = no event; else a part of the only event
  };
  // Fixed text shared by suspend, preempt and requeue. Cancel and notify instead name the resource
  // with the measured value and the limit.
  const std::string Why = "job violated resource utilization limits";
  const Row Rows[] = {
      {"hard MEM cancel",
       [](kjob_t *) { Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaCancel}); }, 3000, 50,
       {"cancel j 'job j exceeded MEM usage hard limit (3000 > 2048). '"}, false, true,
       "JOBRESVIOLATION:  job 'j' in state Running has exceeded MEM resource hard limit "
       "(3000 > 2048) (action CANCEL will be taken)  job start time: Tue Nov 14 22:11:40\n"},
      {"within the memory request", [](kjob_t *) {
         // Using exactly what was requested, 2048 of 2048, is no violation.
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaCancel}); }, 2048, 50, {}, false, false,
       ""},
      {"hard PROC x1.5 not reached",
       [](kjob_t *) {
         // On the hard level a multiplier above 1 raises the limit: 100 x 1.5 = 150, so 140 passes
         // here and 151 in the next row does not.
         Policy(&KPar[0], 1, krlProc, krlpAlways, {krlaNotify});
         KPar[0].ResourceLimitMultiplier[krlProc] = 1.5;
       },
       100, 140, {}, false, false, ""},
      {"hard PROC x1.5 passed",
       [](kjob_t *) {
         Policy(&KPar[0], 1, krlProc, krlpAlways, {krlaNotify});
         KPar[0].ResourceLimitMultiplier[krlProc] = 1.5;
       },
       100, 151,
       {"mail j 'kuvo job resource violation' 'job j exceeded PROC usage hard limit (151 > 150)'"},
       false, true, "(151 > 150) (action NOTIFY will be taken)"},
      {"soft PROC x1.5 keeps the limit",
       [](kjob_t *) {
         // On the soft level a multiplier above 1 is ignored. The limit stays at 100, so 101
         // already violates it.
         Policy(&KPar[0], 0, krlProc, krlpAlways, {krlaNotify});
         KPar[0].ResourceLimitMultiplier[krlProc] = 1.5;
       },
       100, 101,
       {"mail j 'kuvo job resource violation' 'job j exceeded PROC usage soft limit (101 > 100)'"},
       true, false, "soft limit (101 > 100)"},
      {"soft PROC x0.5 lowers the limit",
       [](kjob_t *) {
         // A multiplier below 1 does count on the soft level: 100 x 0.5 = 50, and 51 is over.
         Policy(&KPar[0], 0, krlProc, krlpAlways, {krlaNotify});
         KPar[0].ResourceLimitMultiplier[krlProc] = 0.5;
       },
       100, 51,
       {"mail j 'kuvo job resource violation' 'job j exceeded PROC usage soft limit (51 > 50)'"},
       true, false, "(51 > 50)"},
      {"hard PROC x0.5 keeps the limit",
       [](kjob_t *) {
         // The hard level ignores a multiplier below 1, so 51 is measured against 100.
         Policy(&KPar[0], 1, krlProc, krlpAlways, {krlaNotify});
         KPar[0].ResourceLimitMultiplier[krlProc] = 0.5;
       },
       100, 51, {}, false, false, ""},
      {"failed checkpoint keeps notify from marking",
       [](kjob_t *) {
         // The mail is still sent after the checkpoint fails, but one failed action is enough to
         // leave the level unmarked, so both are tried again on the next pass.
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaCheckpoint, krlaNotify});
         KLR.CheckpointRC = FAILURE;
       },
       3000, 50,
       {"checkpoint j 'job violates resource utilization policies'",
        "mail j 'kuvo job resource violation' 'job j exceeded MEM usage hard limit (3000 > 2048)'"},
       false, false, "(action CHECKPOINT+NOTIFY will be taken)"},
      {"suspend marks", [](kjob_t *) {
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaSuspend}); }, 3000, 50,
       {"suspend j '" + Why + "'"}, false, true, "SUSPEND"},
      {"failed suspend does not mark",
       [](kjob_t *) {
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaSuspend});
         KLR.SuspendRC = FAILURE;
       },
       3000, 50, {"suspend j '" + Why + "'"}, false, false, "SUSPEND"},
      {"preempt marks", [](kjob_t *) {
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaPreempt}); }, 3000, 50,
       {"preempt j '" + Why + "'"}, false, true, "PREEMPT"},
      {"requeue never marks", [](kjob_t *) {
         // The requeue itself succeeds here, and still the hard flag stays clear.
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaRequeue}); }, 3000, 50,
       {"requeue j '" + Why + "'"}, false, false, "REQUEUE"},
      {"user cancels and marks", [](kjob_t *) {
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaUser}); }, 3000, 50,
       {"cancel j 'job j exceeded MEM usage hard limit (3000 > 2048)'"}, false, true, "USER"},
      {"user requeues a requeue job without marking",
       [](kjob_t *J) {
         // The USER action normally cancels, as in the row above. With kjifWCRequeue set on the
         // job it requeues instead, and then follows the requeue rule of leaving no mark.
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaUser});
         bmset(&J->IFlags, kjifWCRequeue);
       },
       3000, 50, {"requeue j '" + Why + "'"}, false, false, "USER"},
      {"never is no policy", [](kjob_t *) {
         Policy(&KPar[0], 1, krlMem, krlpNever, {krlaCancel}); }, 3000, 50, {}, false, false,
       ""},
      {"no actions configured still reports",
       [](kjob_t *) { Policy(&KPar[0], 1, krlMem, krlpAlways, {}); }, 3000, 50, {}, false,
       false, "(action  will be taken)"},
      {"job's partition governs",
       [](kjob_t *J) {
         // Both partitions have a policy that the job violates. The job's requirement lies in
         // partition 1, so it is mailed about and not cancelled.
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaCancel});
         Policy(&KPar[1], 1, krlMem, krlpAlways, {krlaNotify});
         J->Req[0]->PtIndex = 1;
       },
       3000, 50,
       {"mail j 'kuvo job resource violation' 'job j exceeded MEM usage hard limit (3000 > 2048)'"},
       false, true, "NOTIFY"},
      {"first violated type wins",
       [](kjob_t *) {
         // Both limits are broken, 500 against 100 and 3000 against 2048, but one pass acts on a
         // single type, so the suspend for MEM is not expected.
         Policy(&KPar[0], 1, krlProc, krlpAlways, {krlaNotify});
         Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaSuspend});
       },
       3000, 500,
       {"mail j 'kuvo job resource violation' 'job j exceeded PROC usage hard limit (500 > 100)'"},
       false, true, "PROC"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Removes the policies and multipliers of the previous row. The indexes and the name have to
    // be set again afterwards.
    KParReset();
    KPar[0].Index = 0;
    KPar[1].Index = 1;
    KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
    KLR = KLimitRecorder{};
    kjob_t *J = Using("j", R.UMem, R.UProcs);
    // Must come after KLR is renewed, because some setups store a failing result code in it.
    R.Setup(J);
    EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
    EXPECT_EQ(R.Calls, KLR.Calls);
    EXPECT_EQ(R.SoftMark, bmisset(&J->IFlags, kjifRULSPActionTaken));
    EXPECT_EQ(R.HardMark, bmisset(&J->IFlags, kjifRULHPActionTaken));
    if (R.EventPart.empty()) {
      EXPECT_TRUE(KLR.Events.empty());
    } else {
      // Stops before Events[0] is read if there is no event.
      ASSERT_EQ(1u, KLR.Events.size());
      EXPECT_NE(std::string::npos, KLR.Events[0].find("admin JOBRESVIOLATION:"));
      EXPECT_NE(std::string::npos, KLR.Events[0].find(R.EventPart)) << KLR.Events[0];
    }
    KJobTablesReset();
  }
}

// A marked level acts once per run; an unmarked one (failed action) acts again next time.
TEST_F(KLimitEnforceTest, MarkedLevelActsOnceFailedActionRepeats)
{
  Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaCheckpoint, krlaNotify});
  KLR.CheckpointRC = FAILURE;
  kjob_t *J = Using("j", 3000, 50);
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  // Two actions in each of two passes: the failed checkpoint left the level unmarked, so the
  // second pass repeated the mail as well.
  EXPECT_EQ(4u, KLR.Calls.size()) << "checkpoint and mail, twice";
  // The third pass now succeeds with both actions and sets the flag, which is why the fourth makes
  // no call.
  KLR.CheckpointRC = SUCCESS;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifRULHPActionTaken));
  KLR.Calls.clear();
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_TRUE(KLR.Calls.empty());
}

// Each pass adds 60 seconds, and the policy acts once 120 are reached. The recovery in between
// sets the count back to 0, so two more passes in violation are needed.
TEST_F(KLimitEnforceTest, ExtendedViolationWaitsAndRecoveryResetsTime)
{
  Policy(&KPar[0], 1, krlMem, krlpExtendedViolation, {krlaSuspend}, 120);
  // Used by the suspend: it sets the job's SMinTime to this many seconds from now.
  KPar[0].AdminMinSTime = 300;
  kjob_t *J = Using("j", 3000, 50);
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0])); // 60 s in violation
  EXPECT_TRUE(KLR.Calls.empty());
  EXPECT_EQ(60u, J->RULVTime);
  J->Req[0]->URes->Mem = 1000; // recovered: the time starts again
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_EQ(0u, J->RULVTime);
  J->Req[0]->URes->Mem = 3000;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_TRUE(KLR.Calls.empty());
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0])); // 120 s: acts
  EXPECT_EQ((std::vector<std::string>{"suspend j"}), KLimitTestShort(KLR.Calls));
  // The clock was never moved in this test, so the base is still KTEST_NOW.
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 300), J->SMinTime);
}

// The measured values of each type against its limit, on the hard level.
TEST_F(KLimitEnforceTest, MeasuresEachResourceType)
{
  struct Row {
    const char *Name;
    KResLimitTypeEnum Type;
    std::function<void(kjob_t *)> Setup;
    std::string Want; // "" = not violated; else "(V c L)" in the mail
  };
  // Job-wide types multiply the use per task by the task count: 4 tasks x 300 MB = 1200 against
  // 1000, and 2 tasks x 60 = 120 against one processor, which is 100. A type without a maximum or
  // a request is not checked.
  const Row Rows[] = {
      {"job memory over", krlJobMem,
       [](kjob_t *J) { J->Request.TC = 4; J->MaxJobMem = 1000; J->Req[0]->URes->Mem = 300; },
       "(1200 > 1000)"},
      {"job memory unchecked without a maximum", krlJobMem,
       [](kjob_t *J) { J->Request.TC = 4; J->Req[0]->URes->Mem = 300; }, ""},
      {"job processors over", krlJobProc,
       [](kjob_t *J) { J->Request.TC = 2; J->MaxJobProc = 1; J->Req[0]->URes->Procs = 60; },
       "(120 > 100)"},
      {"swap over", krlSwap,
       [](kjob_t *J) { J->Req[0]->DRes.Swap = 10; J->Req[0]->URes->Swap = 11; }, "(11 > 10)"},
      {"disk unchecked without a request", krlDisk,
       [](kjob_t *J) { J->Req[0]->URes->Disk = 11; }, ""},
      {"walltime over", krlWallTime, [](kjob_t *J) { J->AWallTime = 3700; }, "(3700 > 3600)"},
      {"cputime over", krlCPUTime,
       [](kjob_t *J) {
         J->CPULimit = 100;
         // Divided by 100 and cut to whole seconds, so the report shows 101 against the limit of
         // 100.
         J->Req[0]->LURes->Procs = 10199; // 101.99 processor-seconds
       },
       "(101 > 100)"},
      {"minimum processor use not reached", krlMinJobProc,
       [](kjob_t *J) {
         // 1000 seconds on 4 processors offer 4000 processor-seconds, of which 200 are asked. This
         // type is violated from below, so 199 is reported with "<".
         J->AWallTime = 1000;
         J->TotalProcCount = 4;
         J->Req[0]->LURes->Procs = 19900; // 199 processor-seconds of the 200 asked
       },
       "(199 < 200)"},
      {"minimum processor use reached", krlMinJobProc,
       [](kjob_t *J) {
         J->AWallTime = 1000;
         J->TotalProcCount = 4;
         // Exactly 200 processor-seconds, which meets the minimum.
         J->Req[0]->LURes->Procs = 20000;
       },
       ""},
      {"node is never violated", krlNode, [](kjob_t *) {}, ""},
      {"temperature over", krlTemp,
       [](kjob_t *J) {
         KSched.TempGMetricIndex = 3;
         // Sets up the metric storage of the request, which must exist before GMetric[3] is
         // written.
         ASSERT_EQ(SUCCESS, KReqInitXLoad(J->Req[0]));
         // The fraction is cut off, so 2.9 is reported as 2.
         J->Req[0]->XURes->GMetric[3]->IntervalLoad = 2.9;
       },
       "(2 > 1)"},
      {"temperature without a value", krlTemp,
       [](kjob_t *J) {
         KSched.TempGMetricIndex = 3;
         ASSERT_EQ(SUCCESS, KReqInitXLoad(J->Req[0]));
       },
       ""},
      {"temperature metric not registered", krlTemp,
       [](kjob_t *J) {
         // Index 0 means that no temperature metric is known, so the 50 stored in slot 3 is not
         // looked at.
         KSched.TempGMetricIndex = 0;
         ASSERT_EQ(SUCCESS, KReqInitXLoad(J->Req[0]));
         J->Req[0]->XURes->GMetric[3]->IntervalLoad = 50;
       },
       ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    KPar[0].Index = 0;
    KLR = KLimitRecorder{};
    Policy(&KPar[0], 1, R.Type, krlpAlways, {krlaNotify});
    // Starts with no use at all, so only what the row's setup adds can break the one policy in
    // force.
    kjob_t *J = Using("m", 0, 0);
    R.Setup(J);
    EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
    if (R.Want.empty()) {
      EXPECT_TRUE(KLR.Calls.empty());
    } else {
      ASSERT_EQ(1u, KLR.Calls.size());
      // The type name comes from the same table index as the policy, which ties the mail to the
      // type under test.
      EXPECT_NE(std::string::npos, KLR.Calls[0].find(std::string(KResLimitType[R.Type]) +
                                                     " usage hard limit " + R.Want))
          << KLR.Calls[0];
    }
    KJobTablesReset();
  }
}

// The job uses 300 against a maximum of 2 processors, which is 200, so it is in violation
// throughout. Only the state of its nodes decides whether the policy acts.
TEST_F(KLimitEnforceTest, BlockedWorkloadOnlyNeedsBusyNodes)
{
  Policy(&KPar[0], 1, krlJobProc, krlpBlockedWorkloadOnly, {krlaNotify});
  knode_t *N = Node("n1", 4);
  kjob_t *J = Using("b", 0, 300);
  J->Request.TC = 1;
  J->MaxJobProc = 2;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0])); // no nodes: cannot tell
  EXPECT_TRUE(KLR.Calls.empty());
  KNLSetNodeAtIndex(&J->NodeList, 0, N);
  KNLSetTCAtIndex(&J->NodeList, 0, 1);
  // The entry after the last node marks the end of the list.
  KNLTerminateAtIndex(&J->NodeList, 1);
  N->Load = 4.0;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0])); // load at the processors: not blocking
  EXPECT_TRUE(KLR.Calls.empty());
  // The load has to exceed the node's 4 processors; being equal to them was not enough above.
  N->Load = 4.5;
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_EQ(1u, KLR.Calls.size());
}

// Each action's outcome is logged with the manager's error; a preempt that fails is logged.
TEST_F(KLimitEnforceTest, LogsActionOutcomes)
{
  CaptureLog();
  Policy(&KPar[0], 1, krlMem, krlpAlways, {krlaNotify, krlaSuspend});
  KLR.SuspendRC = FAILURE;
  Using("j", 3000, 50);
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  const std::string Log = LogText();
  // The violation is logged once with its numbers, then every action logs its own outcome. Those
  // outcome lines carry the whole action list, so NOTIFY+SUSPEND appears both as succeeded, for
  // the mail, and as failed, for the suspend.
  EXPECT_NE(std::string::npos, Log.find("job j violates requested MEM hard limit (3000 > 2048)"))
      << Log;
  EXPECT_NE(std::string::npos, Log.find("hard limit violation action NOTIFY+SUSPEND succeeded\n"))
      << Log;
  EXPECT_NE(std::string::npos,
            Log.find("hard limit violation action NOTIFY+SUSPEND failed - manager refused"))
      << Log;

  // Drops the job and the policy of the first half, so that the second capture holds only the
  // walltime case.
  KJobTablesReset();
  KParReset();
  KSched.WCViolAction = kwcvaPreempt;
  KLR.PreemptRC = FALSE;
  CaptureLog();
  Running("w", 4201);
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_NE(std::string::npos,
            LogText().find("cannot preempt job 'w' (job exceeded wallclock limit)"));
  EXPECT_NE(std::string::npos,
            LogText().find("job 'w' in state 'Running' has exceeded its wallclock limit "
                           "(3600+S:0) by 00:10:01 (job will be cancelled)"));
}

// A walltime overrun blocks work when a reservation the job may not use comes up on its
// nodes within one poll interval.
TEST_F(KLimitEnforceTest, BlockedWorkloadOnlyWallTimeNeedsAnUpcomingReservation)
{
  Policy(&KPar[0], 1, krlWallTime, krlpBlockedWorkloadOnly, {krlaNotify});
  KSched.MaxRMPollInterval = 60;
  knode_t *N = Node("n1", 4);
  kjob_t *J = Using("w", 0, 0);
  // Over the 3600 seconds that the policy checks but below the 4200 at which the ordinary walltime
  // check cancels, so a call can only come from the policy.
  J->AWallTime = 3700;
  KNLSetNodeAtIndex(&J->NodeList, 0, N);
  KNLSetTCAtIndex(&J->NodeList, 0, 1);
  KNLTerminateAtIndex(&J->NodeList, 1);
  // Starts 120 seconds from now, beyond the poll interval of 60.
  krsv_t *Later = Rsv("later", krtUser, KTEST_NOW + 120, KTEST_NOW + 600, 4);
  kcres_t D{};
  D.Procs = 4;
  // The reservation also has to be entered on the node, since the check goes by what comes up on
  // the job's nodes.
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW + 120, KTEST_NOW + 600, Later, &D, 1));
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0])); // after the poll interval: not blocking
  EXPECT_TRUE(KLR.Calls.empty());
  // Starts in 30 seconds, inside the poll interval, so the overrun now blocks other work.
  krsv_t *Soon = Rsv("soon", krtUser, KTEST_NOW + 30, KTEST_NOW + 600, 4);
  ASSERT_EQ(SUCCESS, KREInsert(N, KTEST_NOW + 30, KTEST_NOW + 600, Soon, &D, 1));
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  EXPECT_EQ((std::vector<std::string>{"mail w"}), KLimitTestShort(KLR.Calls));
}

// The manager's cancel of one overrunning job ends the others at once (their completion
// takes them out of the table): the walk goes on without touching the freed records.
int KLimitTestCancelEndsOthers(kjob_t *J, const char *Msg, kbool_t Remote, char *EMsg,
                               KStatusCodeEnum *SC)
{
  // Collected first, because removing a job changes KJobHT and would invalidate the iterator of a
  // loop running over it.
  std::vector<kjob_t *> Others;
  for (auto &E : KJobHT)
    if (E.second != J)
      Others.push_back(E.second);
  for (kjob_t *O : Others)
    KJobRemove(&O);
  return KLimitTestCancel(J, Msg, Remote, EMsg, SC);
}

TEST_F(KLimitEnforceTest, CancelThatEndsTheOtherJobsKeepsTheWalkSafe)
{
  for (const char *N : {"o1", "o2", "o3", "o4"})
    Running(N, 3600 + 700); // past the hard overrun of 600 seconds
  // The same fakes as in SetUp except for the cancel, which also removes the other jobs.
  const klimitcalls_t C{KLimitTestCancelEndsOthers, KLimitTestPreempt, KLimitTestSignal,
                        KLimitTestCheckpoint, KLimitTestSuspend, KLimitTestRequeue,
                        KLimitTestEvent, KLimitTestMail, KLimitTestCheckJob};
  KLimitSetCalls(&C);
  EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
  const std::vector<std::string> Calls = KLimitTestShort(KLR.Calls);
  // All four jobs were over the limit, so a single cancel shows that the removed ones were not
  // visited afterwards.
  ASSERT_EQ(1u, Calls.size());
  // Which job is reached first is left open; rfind with position 0 only tests for the prefix.
  EXPECT_EQ(0u, Calls[0].rfind("cancel o", 0)) << Calls[0];
  EXPECT_EQ(1, KJobTableSize());
}

// A resource policy is found wherever it is set for the job: in the partition handed in, in
// the job's own partition slot (named or not, the last slot included), and nowhere else;
// with none set anywhere a job's violation time still starts again.
TEST_F(KLimitEnforceTest, ResourcePolicyIsFoundInEveryPartitionSlot)
{
  struct Row {
    const char *Name;
    int PolicySlot; // -1: none; the slot of KPar given the hard MEM cancel policy
    int JobSlot;    // the partition of the job's first requirement
    bool Cancelled;
  };
  const Row Rows[] = {
      {"no policy anywhere", -1, 1, false},
      {"the partition handed in", 0, 1, true},
      {"the job's own named partition", 1, 1, true},
      {"the job's own unnamed partition", 5, 5, true},
      {"the last partition slot", KMAX_PAR - 1, KMAX_PAR - 1, true},
      {"another job's partition only", 3, 2, false},
  };
  int Count = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KLR = KLimitRecorder{};
    // Jobs stay in the table from row to row, so each needs a name of its own.
    const std::string Name = "j" + std::to_string(++Count);
    // Clears only the policies, in every slot and on both levels, and leaves the rest of each
    // partition as it is.
    for (int I = 0; I < KMAX_PAR; I++)
      for (int Level = 0; Level < 2; Level++)
        for (int T = krlNONE; T < krlLAST; T++)
          KPar[I].ResourceLimitPolicy[Level][T] = krlpNONE;
    if (R.PolicySlot >= 0)
      Policy(&KPar[R.PolicySlot], 1, krlMem, krlpAlways, {krlaCancel});
    kjob_t *J = Using(Name.c_str(), 3000, 50); // over its 2048 MB
    J->Req[0]->PtIndex = R.JobSlot;
    // With a violation the pass makes this 240 + 60 = 300; without a policy that applies it goes
    // back to 0.
    J->RULVTime = 240; // time in violation from earlier iterations
    EXPECT_EQ(TRUE, KLimitEnforceAll(&KPar[0]));
    const std::vector<std::string> Want =
        R.Cancelled ? std::vector<std::string>{"cancel " + Name} : std::vector<std::string>{};
    EXPECT_EQ(Want, KLimitTestShort(KLR.Calls));
    // A violation adds the iteration's minute; no violation starts the time again.
    EXPECT_EQ(R.Cancelled ? 300u : 0u, J->RULVTime);
    J->State = kjsCompleted; // out of the next rows' walks
  }
}

// Same setup under another name, for tests that call KLimitCancelJob directly.
class KLimitCancelJobTest : public KLimitEnforceTest {};

TEST_F(KLimitCancelJobTest, GenericSystemJobGetsTimeoutNotes)
{
  kjob_t *Master = Running("master", 10);
  kjob_t *J = Running("sys.1", 10);
  J->WCLimit = 300;
  // This flag brings in the timeout notes: one on the job itself and one on the job that its group
  // names.
  bmset(&J->IFlags, kjifGenericSysJob);
  J->JGroup = new kjobgroup_t;
  // The master job is found by this name, so it must match the one created above.
  KUStrCpy(J->JGroup->Name, "master", sizeof(J->JGroup->Name));
  EXPECT_EQ(TRUE, KLimitCancelJob(J, "why. ", nullptr));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("system job exceeded 300 second timeout", J->MessageBuffer->Data);
  ASSERT_NE(nullptr, Master->MessageBuffer);
  EXPECT_STREQ("system job dependency 'sys.1' exceeded 300 second timeout",
               Master->MessageBuffer->Data);
  // Set to 1 because the job had no completion code yet.
  EXPECT_EQ(1, J->CompletionCode);
  EXPECT_EQ((std::vector<std::string>{"cancel sys.1 'why. '"}), KLR.Calls);

  // A completion code already given is kept.
  J->CompletionCode = 7;
  EXPECT_EQ(TRUE, KLimitCancelJob(J, "why. ", nullptr));
  EXPECT_EQ(7, J->CompletionCode);
}

TEST_F(KLimitCancelJobTest, DestroyTemplateJobIsLeftAlone)
{
  kjob_t *J = Running("d", 10);
  bmset(&J->Flags, kjfDestroyTemplateSubmitted);
  // Reports TRUE although nothing was cancelled.
  EXPECT_EQ(TRUE, KLimitCancelJob(J, "why", nullptr));
  EXPECT_TRUE(KLR.Calls.empty());
  // The lookup fails because the job was left before an effective end time was stored.
  EXPECT_EQ(FAILURE, KUDynamicAttrGet(kjaEffectiveEndTime, J->DynAttrs, nullptr, kdfLong));
}

TEST_F(KLimitCancelJobTest, RefusedCancelShortensRsvAndEndTimeIsSetOnce)
{
  KSched.MaxRMPollInterval = 30;
  kjob_t *J = Running("c", 10);
  krsv_t *R = Rsv("c", krtJob, KTEST_NOW - 10, KTEST_NOW + 3590);
  J->Rsv = R;
  KLR.CancelRC = FAILURE;
  char EMsg[KMAX_LINE] = {};
  // TRUE even though the manager refuses; the refusal is seen only in EMsg and in the shortened
  // reservation.
  EXPECT_EQ(TRUE, KLimitCancelJob(J, "why", EMsg));
  EXPECT_STREQ("manager refused", EMsg);
  // A refused cancel pulls the end of the reservation in from 3590 seconds ahead to one poll
  // interval, 30 seconds.
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 30), R->EndTime);
  long End = 0;
  ASSERT_EQ(SUCCESS, KUDynamicAttrGet(kjaEffectiveEndTime, J->DynAttrs, &End, kdfLong));
  EXPECT_EQ(KTEST_NOW, End);

  // Accepted later: the reservation stays, and the first end time is kept.
  KLR.CancelRC = SUCCESS;
  // Moved by a minute so that overwriting the stored end time would show as KTEST_NOW + 60.
  KSched.Time = KTEST_NOW + 60;
  R->EndTime = KTEST_NOW + 3590;
  EXPECT_EQ(TRUE, KLimitCancelJob(J, "why", EMsg));
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 3590), R->EndTime);
  ASSERT_EQ(SUCCESS, KUDynamicAttrGet(kjaEffectiveEndTime, J->DynAttrs, &End, kdfLong));
  EXPECT_EQ(KTEST_NOW, End);
  // Detaches the reservation from the job before the fixture tears both down.
  J->Rsv = nullptr;
}

} // namespace
