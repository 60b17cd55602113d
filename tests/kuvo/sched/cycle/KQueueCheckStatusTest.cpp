/*
 * Exercises KQueueCheckStatus against doubles that append a line of text for each call, so a test
 * compares the sequence of effects a check had on its jobs. The fixture installs the doubles, a
 * batch manager that has just reported and a local queue manager, then builds jobs whose report
 * age, state and flags steer the check. The doubles answer from the shared recorder KQR, which
 * SetUp resets, so a test must set its answers after SetUp and before the check. Some doubles
 * really remove jobs from the table, which lets the tests see how the check copes with records
 * that vanish while it works.
 */
#include "KQueueCheckStatus.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KJobFind.h"
#include "KJobLife.h"
#include "KMB.h"
#include "KNL.h"
#include "KRsvDir.h"
#include "KRsvRegister.h"
#include "../../rsv/KRsvTestModel.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the check asked of job life, selection, walltime, mail and events, in call order.
struct KQCSRecorder {
  // Grows until a test clears it, so tests that run several checks either clear it in between or
  // expect the calls of both in one list.
  std::vector<std::string> Calls;
  int SelectRC = FALSE;                  // what the selection answers
  std::vector<KAllocRejEnum> Rejections; // counted by the selection, in this order
  int AdjustRC = SUCCESS;                // FAILURE: the walltime change is refused
  bool CancelEndsJob = false;            // the cancel takes the job out of the table
  // Names rather than pointers, because a record named here may already be gone when its turn
  // comes.
  std::vector<std::string> AlsoEnd;      // completing one of them removes the others
};
KQCSRecorder KQR;

std::string KQCSName(const kjob_t *J) { return (J != nullptr) ? J->Name : "(null)"; }

// Records the completion but leaves the job itself in the table. A purged job can therefore still
// be read after the check, and a second check purges it again.
int KQCSComplete(kjob_t **JP)
{
  KQR.Calls.push_back("complete " + KQCSName(*JP));
  for (const std::string &Name : KQR.AlsoEnd) {
    kjob_t *Other = nullptr;
    // The job being completed is skipped, and a name without a live record fails the lookup, so no
    // job is removed twice.
    if (Name != KQCSName(*JP) && KJobFindHTLookup(Name.c_str(), &Other, FALSE) == SUCCESS)
      KJobRemove(&Other);
  }
  return SUCCESS;
}

// Unlike the completion double, this one really takes the record out of the table, so later
// lookups of the job fail.
int KQCSRemove(kjob_t **JP)
{
  KQR.Calls.push_back("remove " + KQCSName(*JP));
  return KJobRemove(JP);
}

// By default the cancel is recorded and the job stays as it was, like a request that the manager
// has yet to carry out. With CancelEndsJob the record goes at once, together with the jobs in
// AlsoEnd.
int KQCSCancel(kjob_t *J, const char *Msg, kbool_t Remote, char *, KStatusCodeEnum *)
{
  EXPECT_EQ(FALSE, Remote);
  KQR.Calls.push_back("cancel " + KQCSName(J) + " '" + Msg + "'");
  if (!KQR.CancelEndsJob)
    return SUCCESS;
  // The name is copied before KJobRemove because the loop below still compares against it when the
  // record is no longer there to be read.
  const std::string Name = KQCSName(J);
  KJobRemove(&J);
  for (const std::string &Other : KQR.AlsoEnd) {
    kjob_t *O = nullptr;
    if (Other != Name && KJobFindHTLookup(Other.c_str(), &O, FALSE) == SUCCESS)
      KJobRemove(&O);
  }
  return SUCCESS;
}

// Checks the fixed arguments of the call as well as recording it: a hard policy level, no
// practical walltime bound, and a source queue holding one job followed by a null end mark.
int KQCSSelect(kjob_t **SrcQ, kjob_t **DstQ, KPolicyTypeEnum PLevel, int, int,
               unsigned long MaxWCLimit, int OrigPIndex, int *FRCount, unsigned char,
               unsigned char, unsigned char, unsigned char ModifyJob, unsigned char)
{
  EXPECT_EQ(kptHard, PLevel);
  EXPECT_EQ(2140000000UL, MaxWCLimit);
  EXPECT_EQ(-1, OrigPIndex);
  EXPECT_EQ(TRUE, ModifyJob);
  EXPECT_EQ(nullptr, SrcQ[1]) << "the job is judged alone";
  KQR.Calls.push_back("select " + KQCSName(SrcQ[0]));
  for (int I = 0; I < karLAST; I++)
    EXPECT_EQ(0, FRCount[I]) << "reason counters start at 0";
  // The counters are indexed by reason, so the order in Rejections does not reach the check.
  // Counting karUser and then karPolicy still has to give the text "Policy" in the row that tests
  // this.
  for (KAllocRejEnum R : KQR.Rejections)
    FRCount[R]++;
  // The job is handed back only on TRUE; for a refusal the destination queue is left untouched and
  // the answer has to come from the return code and the counters.
  if (KQR.SelectRC == TRUE)
    DstQ[0] = SrcQ[0];
  return KQR.SelectRC;
}

// Grows the walltime as the real adjustment does when nothing blocks it.
int KQCSAdjust(kjob_t *J, long Min, long Max, kbool_t ModifyRM, kbool_t, kbool_t FailOnConflict,
               kbool_t DoIncr, char *EMsg)
{
  EXPECT_EQ(TRUE, FailOnConflict);
  KQR.Calls.push_back("adjust " + KQCSName(J) + " " + std::to_string(Min) + " " +
                      std::to_string(Max) + " rm=" + std::to_string(ModifyRM) +
                      " incr=" + std::to_string(DoIncr));
  if (KQR.AdjustRC != SUCCESS || (DoIncr == TRUE && Min > Max)) {
    // The message buffer is optional for the caller, so it is written only when given. The
    // walltime is not touched on this path.
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "nodes blocked", KMAX_LINE);
    return FAILURE;
  }
  J->WCLimit = (DoIncr == TRUE) ? Min : Max;
  return SUCCESS;
}

int KQCSAccrual(kjob_t *J)
{
  KQR.Calls.push_back("accrual " + KQCSName(J));
  return SUCCESS;
}

int KQCSMail(const char *, const char *, const char *Subject, const char *, const char *Msg)
{
  KQR.Calls.push_back(std::string("mail '") + Subject + "' '" + Msg + "'");
  return SUCCESS;
}

// The event has to carry the scheduler's own time, not the wall clock, since the tests move
// KSched.Time by hand.
int KQCSReport(void *, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
               unsigned long ETime, unsigned char)
{
  EXPECT_EQ(kxoQOS, OType);
  EXPECT_EQ(ktetFailure, EType);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), ETime);
  KQR.Calls.push_back(std::string("report ") + OID);
  return SUCCESS;
}

// The object arrives as an untyped pointer and is read as a job, which holds because the type is
// expected to be kxoJob.
int KQCSWrite(void *O, KXMLOTypeEnum OType, KRecordEventTypeEnum EType, const char *Msg, FILE *,
              const char *)
{
  EXPECT_EQ(kxoJob, OType);
  EXPECT_EQ(krelJobCancel, EType);
  KQR.Calls.push_back("event " + KQCSName(static_cast<kjob_t *>(O)) + " '" + Msg + "'");
  return SUCCESS;
}

int KQCSUpdateCJobs(kbool_t Prune)
{
  KQR.Calls.push_back("cjobs " + std::to_string(Prune));
  return SUCCESS;
}

int KQCSTrans()
{
  KQR.Calls.push_back("trans");
  return SUCCESS;
}

// The live jobs' names in the order the job table is walked.
std::vector<std::string> KQCSTableOrder()
{
  // Expected sequences are built from this walk instead of from the order of creation, so the
  // tests do not depend on where a name lands in the table.
  std::vector<std::string> Out;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    Out.push_back(J->Name);
  return Out;
}

// The calls without the completed-table trim that ends every check.
std::vector<std::string> KQCSWalkCalls()
{
  // Only the trim without pruning is dropped. A "trans" call or a trim with another argument stays
  // in the list and would make a comparison fail.
  std::vector<std::string> Out;
  for (const std::string &C : KQR.Calls)
    if (C != "cjobs 0")
      Out.push_back(C);
  return Out;
}

// Holds one reporting manager, one local queue manager and a QoS for the tests to bend. Its hooks
// and manager slots are global, so whatever SetUp fills in, TearDown has to undo.
class KQueueCheckStatusTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    // The base fixture comes first because the scheduler settings and manager slots below are
    // written on top of the state it prepares.
    KRsvTest::SetUp();
    KQR = KQCSRecorder{};
    // The initializer is positional: the doubles must stand in the member order of
    // kqueuecheckcalls_t, and a new member there needs its double at the same place here.
    const kqueuecheckcalls_t C{KQCSComplete, KQCSRemove, KQCSCancel,  KQCSSelect,
                               KQCSAdjust,   KQCSAccrual, KQCSMail,   KQCSReport,
                               KQCSWrite,    KQCSUpdateCJobs, KQCSTrans};
    KQueueCheckStatusSetCalls(&C);
    // With both settings at 30 the tests expect a managed job to be kept at 120 seconds without a
    // report and purged at 121, while a job without a manager is kept at 30 and purged at 31.
    KSched.JobPurgeTime = 30;
    KSched.MaxRMPollInterval = 30;
    RM = &KRM[1];
    *RM = krm_t{};
    KUStrCpy(RM->Name, "batch", sizeof(RM->Name));
    RM->Index = 1;
    RM->State = krmsActive;
    // A node count above 0 matters for the peer rows: a peer with purge time 0 and no nodes keeps
    // its jobs, one with nodes loses them.
    RM->NC = 4;
    // Iteration and time together say that the manager has reported in this very iteration.
    // Without the matching iteration the check would keep its jobs however old they are.
    RM->WorkloadUpdateIteration = KSched.Iteration;
    RM->WorkloadUpdateTime = static_cast<unsigned long>(KTEST_NOW);
    Local = &KRM[2];
    *Local = krm_t{};
    KUStrCpy(Local->Name, "internal", sizeof(Local->Name));
    Local->Index = 2;
    Local->State = krmsActive;
    // This flag is what makes the manager a local queue. Jobs submitted through it are judged by
    // when they finished, not by when they were last reported.
    bmset(&Local->IFlags, krmifLocalQueue);
    // Owned by the fixture, while jobs receive only the raw pointer, so it has to outlive every
    // job that uses it.
    QoS = std::make_unique<kqos_t>();
    KUStrCpy(QoS->Name, "fast", sizeof(QoS->Name));
  }
  void TearDown() override
  {
    // The hooks go first and the QoS last, after the base fixture has been torn down, because jobs
    // of the test may point to the QoS until then.
    KQueueCheckStatusSetCalls(nullptr);
    KRsvTest::TearDown();
    KRM[1] = krm_t{};
    KRM[2] = krm_t{};
    QoS.reset();
  }

  // A job of the batch manager in State, reported in this iteration.
  kjob_t *Reported(const char *Name, KJobStateEnum State)
  {
    kjob_t *J = Job(Name);
    // State and expected state are set alike, so a row that wants them to differ has to change one
    // afterwards.
    J->State = J->EState = State;
    J->DestinationRM = RM;
    // Gives a report age of 0, so the job is not purged by age unless a test moves ATime back.
    J->ATime = KTEST_NOW;
    J->StateMTime = KTEST_NOW - 100;
    // An active job started 100 seconds ago with an hour of walltime, so 3500 seconds remain and
    // it is far from the 30 seconds at which an extension is considered. Other states get neither
    // value from here.
    if (State == kjsRunning || State == kjsStarting) {
      J->StartTime = static_cast<unsigned long>(KTEST_NOW - 100);
      J->WCLimit = 3600;
    }
    return J;
  }

  // One iteration later at Now: the manager reported its workload, and J with it.
  void NextIteration(long Now, kjob_t *J)
  {
    KSched.Time = Now;
    // The counter is raised before it is copied into the manager; in the other order the manager
    // would count as silent in this iteration.
    KSched.Iteration++;
    RM->WorkloadUpdateIteration = KSched.Iteration;
    RM->WorkloadUpdateTime = static_cast<unsigned long>(Now);
    J->ATime = Now;
  }

  static bool Has(const kjob_t *J, const char *Text)
  {
    // The whole message has to match, so the manager name, the number of seconds and even the
    // spacing are tested. Entries without data are passed over.
    for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
      if (M->Data != nullptr && std::string(M->Data) == Text)
        return true;
    return false;
  }

 public:
  // Public because the rows' lambdas reach these through a KQueueCheckStatusTest pointer. A test
  // body belongs to a derived class, and C++ does not let it use protected members through a
  // pointer to the base.
  krm_t *RM = nullptr;
  krm_t *Local = nullptr;
  std::unique_ptr<kqos_t> QoS;
};

// What one check does to a job, by state, report age, manager, flags and times.
TEST_F(KQueueCheckStatusTest, DecidesEachJobsExitAndChecks)
{
  using Setup = std::function<void(KQueueCheckStatusTest *, kjob_t *)>;
  // Calls is compared as a complete ordered list, so an unexpected call fails the row too. Logged
  // holds fragments that merely have to occur somewhere in the log.
  struct Row {
    const char *Name;
    KJobStateEnum State;
    Setup Prepare;
    std::vector<std::string> Calls;
    std::vector<std::string> Logged; // texts the log must hold
  };
  // The number is captured by value because the returned lambda runs long after this call has
  // ended. The same holds for the other builders below.
  const auto Age = [](long Seconds) {
    return [Seconds](KQueueCheckStatusTest *, kjob_t *J) { J->ATime = KTEST_NOW - Seconds; };
  };
  const auto NoRM = [](long Seconds) {
    return [Seconds](KQueueCheckStatusTest *, kjob_t *J) {
      J->DestinationRM = nullptr;
      J->ATime = KTEST_NOW - Seconds;
    };
  };
  // The last report lies 100000 seconds back on purpose: the job is still kept 15 seconds after
  // finishing, which shows that StateMTime decides and ATime does not.
  const auto LocalDone = [](long Since) {
    return [Since](KQueueCheckStatusTest *T, kjob_t *J) {
      J->DestinationRM = nullptr;
      J->SubmitRM = T->Local;
      J->ATime = KTEST_NOW - 100000;
      J->StateMTime = KTEST_NOW - Since;
    };
  };
  // The answers are written into KQR when the row is prepared, not when the table is built,
  // because SetUp replaces the recorder before each row.
  const auto NoQueue = [](std::vector<KAllocRejEnum> Why, int Selected) {
    return [Why, Selected](KQueueCheckStatusTest *, kjob_t *J) {
      bmset(&J->Flags, kjfNoQueue);
      KQR.Rejections = Why;
      KQR.SelectRC = Selected;
    };
  };
  // The threshold has to be exceeded: 300 seconds of waiting against 300 reports nothing, 301
  // reports the QoS. The accrual happens in both cases.
  const auto QTWaited = [](long Waited) {
    return [Waited](KQueueCheckStatusTest *T, kjob_t *J) {
      T->QoS->QTTriggerThreshold = 300;
      J->Credential.Q = T->QoS.get();
      J->SystemQueueTime = static_cast<unsigned long>(KTEST_NOW - Waited);
    };
  };
  // The cancel is dated by StateMTime. Mail is due beyond 600 seconds, and an array master gets
  // none however long ago it was cancelled.
  const auto CancelledAgo = [](long Ago, bool Master) {
    return [Ago, Master](KQueueCheckStatusTest *, kjob_t *J) {
      bmset(&J->IFlags, kjifWasCanceled);
      J->StateMTime = KTEST_NOW - Ago;
      if (Master)
        bmset(&J->Flags, kjfArrayMaster);
    };
  };
  const std::vector<std::string> None;
  const std::string Done = "complete j";
  const std::string Gone = "remove j";
  const std::string Purged = "event j 'job purged'";
  const std::string Accrual = "accrual j";
  const std::string Sel = "select j";
  const std::string Why = "cancel j 'SCHED_INFO:  job cannot run.  Reason: ";
  // Limits are tested in pairs, one value that is still kept and the next second that is not, so
  // an off-by-one in a comparison shows up in exactly one row.
  const Row Rows[] = {
      {"running, reported 120 s before the manager's report: kept", kjsRunning, Age(120), None,
       {}},
      {"running, 121 s: completed", kjsRunning, Age(121), {Done},
       {"Job 'j' in state 'Running' no longer detected (Last Detected 121 > PurgeTime 30)."}},
      {"starting, 121 s: completed", kjsStarting, Age(121), {Done}, {}},
      {"idle, 121 s: completed, no waiting checks", kjsIdle, Age(121), {Done}, {}},
      {"held, 121 s: removed with a cancel record", kjsHold, Age(121), {Purged, Gone},
       {"Job j was canceled. Job purged"}},
      {"suspended, 121 s: removed", kjsSuspended, Age(121), {Purged, Gone}, {}},
      {"purge flag on a reported job: completed", kjsRunning,
       [](KQueueCheckStatusTest *, kjob_t *J) { bmset(&J->IFlags, kjifPurge); }, {Done}, {}},
      {"manager silent this iteration: kept however old", kjsRunning,
       [](KQueueCheckStatusTest *T, kjob_t *J) {
         // One iteration behind is enough to count as silent; the age of 100000 seconds would
         // otherwise purge the job many times over.
         T->RM->WorkloadUpdateIteration = KSched.Iteration - 1;
         J->ATime = KTEST_NOW - 100000;
       },
       None, {}},
      {"purge flag but manager down: kept", kjsRunning,
       [](KQueueCheckStatusTest *T, kjob_t *J) {
         // The purge flag alone would complete the job, as an earlier row shows. An inactive
         // manager overrides it and leaves a log line instead.
         bmset(&J->IFlags, kjifPurge);
         T->RM->State = krmsDown;
       },
       None, {"Unable to purge job 'j' because the resource manager 'batch' is inactive."}},
      {"purge time 0, peer reporting nothing: kept", kjsRunning,
       [](KQueueCheckStatusTest *T, kjob_t *J) {
         KSched.JobPurgeTime = 0;
         bmset(&T->RM->Flags, krmfSlavePeer);
         T->RM->NC = 0;
         J->ATime = KTEST_NOW - 1000;
       },
       None,
       {"Unable to purge job 'j' because the resource manager 'batch' is reporting no "
        "resources."}},
      {"purge time 0, peer with nodes: completed", kjsRunning,
       [](KQueueCheckStatusTest *T, kjob_t *J) {
         KSched.JobPurgeTime = 0;
         bmset(&T->RM->Flags, krmfSlavePeer);
         J->ATime = KTEST_NOW - 1000;
       },
       {Done}, {}},
      {"purge time 600 beats the poll rule: 600 s kept", kjsRunning,
       [](KQueueCheckStatusTest *, kjob_t *J) {
         KSched.JobPurgeTime = 600;
         J->ATime = KTEST_NOW - 600;
       },
       None, {}},
      {"purge time 600: 601 s completed", kjsRunning,
       [](KQueueCheckStatusTest *, kjob_t *J) {
         KSched.JobPurgeTime = 600;
         J->ATime = KTEST_NOW - 601;
       },
       {Done}, {}},
      {"purge time \"-1\" (200000000): never by age", kjsRunning,
       [](KQueueCheckStatusTest *, kjob_t *J) {
         // The age of 10000000 seconds is far below the purge time of 200000000, so the job stays
         // without any special treatment of the value.
         KSched.JobPurgeTime = 200000000;
         J->ATime = KTEST_NOW - 10000000;
       },
       None, {}},
      {"stored -1: one second unreported purges", kjsRunning,
       [](KQueueCheckStatusTest *, kjob_t *J) {
         // A stored -1 is below any age, yet the next row shows that a job reported together with
         // its manager, age 0, is still kept.
         KSched.JobPurgeTime = -1;
         J->ATime = KTEST_NOW - 1;
       },
       {Done}, {}},
      {"stored -1: reported with the manager: kept", kjsRunning,
       [](KQueueCheckStatusTest *, kjob_t *) { KSched.JobPurgeTime = -1; }, None, {}},
      {"the manager's report time, not now, is measured", kjsRunning,
       [](KQueueCheckStatusTest *T, kjob_t *J) {
         // The report came 500 seconds ago and the job was last seen 600 seconds ago, so the
         // measured gap is 100 and the job stays. Measured from now it would be 600 and the job
         // would be purged.
         T->RM->WorkloadUpdateTime = static_cast<unsigned long>(KTEST_NOW - 500);
         J->ATime = KTEST_NOW - 600;
       },
       None, {}},
      {"no manager: 30 s kept", kjsRunning, NoRM(30), None, {}},
      {"no manager: 31 s completed", kjsRunning, NoRM(31), {Done}, {}},
      {"local queue, finished 15 s ago: kept", kjsCompleted, LocalDone(15), None, {}},
      {"local queue, finished 16 s ago: completed", kjsCompleted, LocalDone(16), {Done}, {}},
      {"local queue, removed 16 s ago: completed", kjsRemoved, LocalDone(16), {Done}, {}},
      {"local queue, running: never purged", kjsRunning, LocalDone(16), None, {}},
      {"NOQUEUE allowed by policy: no resources", kjsIdle, NoQueue({}, TRUE),
       {Sel, "cancel j 'SCHED_INFO:  insufficient resources to run job\n'", Accrual},
       {"Canceling No-queue job 'j'."}},
      {"NOQUEUE blocked: first reason in order", kjsIdle, NoQueue({karUser, karPolicy}, FALSE),
       {Sel, Why + "Policy\n'", Accrual}, {}},
      {"NOQUEUE blocked without a counted reason", kjsIdle, NoQueue({}, FALSE),
       {Sel, Why + "policy violation\n'", Accrual}, {}},
      {"NOQUEUE deferred: its hold reason", kjsDeferred,
       [](KQueueCheckStatusTest *, kjob_t *J) {
         // No selection is expected for a deferred job: the reason comes straight from the hold,
         // so the call list starts with the cancel.
         bmset(&J->Flags, kjfNoQueue);
         J->HoldReason = khrNoResources;
       },
       {Why + "NoResources\n'", Accrual}, {}},
      {"queue time 300 s under threshold 300: accrual only", kjsIdle, QTWaited(300), {Accrual},
       {}},
      {"queue time 301 s: QoS failure event", kjsHold, QTWaited(301),
       {"report fast", Accrual}, {}},
      {"running job: no waiting checks", kjsRunning, QTWaited(100000), None, {}},
      {"cancel sent 600 s ago: quiet", kjsRunning, CancelledAgo(600, false), None, {}},
      {"cancel sent 601 s ago: mail", kjsRunning, CancelledAgo(601, false),
       {"mail 'kuvo event - cancelfailed (job:j)' 'job cancel request was sent to RM batch 601 "
        "seconds ago.  job has not yet been removed from the queue.  This may block other jobs "
        "from running.  Check resource manager or job's master node n1\n'"},
       {}},
      {"array master cancelled long ago: no mail", kjsRunning, CancelledAgo(100000, true), None,
       {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // GoogleTest has already called SetUp once for the test and calls TearDown again at its end,
    // so both must bear being repeated around each row.
    SetUp();
    KTestLog Log;
    // Capturing has to start before the check runs, as the expected texts are written during it.
    Log.Start(9);
    kjob_t *J = Reported("j", R.State);
    // The first node is the job's master node, which the mail about a stuck cancel names as n1.
    KNLSetNodeAtIndex(&J->NodeList, 0, Node("n1", 4));
    // Runs after Reported so that a row can override the state, times and manager of an otherwise
    // ordinary job.
    R.Prepare(this, J);
    EXPECT_EQ(TRUE, KQueueCheckStatus());
    EXPECT_EQ(R.Calls, KQCSWalkCalls());
    EXPECT_EQ("cjobs 0", KQR.Calls.back()) << "the completed table is trimmed last";
    const std::string Text = Log.Text();
    for (const std::string &L : R.Logged)
      EXPECT_NE(std::string::npos, Text.find(L)) << L;
    TearDown();
  }
}

// A purged active job carries the reason into completion processing; an idle one counts as
// cancelled.
TEST_F(KQueueCheckStatusTest, PurgedActiveJobsCarryTheirEndIntoCompletion)
{
  kjob_t *Run = Reported("run", kjsRunning);
  Run->ATime = KTEST_NOW - 121;
  kjob_t *Done = Reported("done", kjsRunning);
  Done->ATime = KTEST_NOW - 121;
  // Set before the check to show that the purge fills in a completion time only where there is
  // none.
  Done->CompletionTime = static_cast<unsigned long>(KTEST_NOW - 50);
  kjob_t *Idle = Reported("idle", kjsIdle);
  Idle->DestinationRM = nullptr;
  // Without a manager the limit is the purge time of 30 seconds, so 31 is the first age that
  // purges.
  Idle->ATime = KTEST_NOW - 31;

  KQueueCheckStatus();
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW), Run->CompletionTime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW - 50), Done->CompletionTime)
      << "a completion time already set stays";
  EXPECT_TRUE(Has(Run, "job not reported by RM batch for 121 seconds - job purged"));
  // The two spaces after "RM" are the place of the manager's name, which is empty for a job
  // without one.
  EXPECT_TRUE(Has(Idle, "job not reported by RM  for 31 seconds - job purged"));
  EXPECT_TRUE(bmisset(&Idle->IFlags, kjifWasCanceled));
  EXPECT_FALSE(bmisset(&Run->IFlags, kjifWasCanceled));
}

// The marks of the last scheduling pass end here, for every job whatever else happens to it.
TEST_F(KQueueCheckStatusTest, ClearsEveryJobsPassMarks)
{
  kjob_t *Kept = Reported("kept", kjsIdle);
  kjob_t *Gone = Reported("gone", kjsRunning);
  // Old enough to be purged, so the marks are tested on a job that leaves as well as on one that
  // stays.
  Gone->ATime = KTEST_NOW - 1000;
  for (kjob_t *J : {Kept, Gone}) {
    bmset(&J->IFlags, kjifPreemptFailed);
    bmset(&J->EligiblePAL, 1);
    bmset(&J->EligiblePAL, 3);
  }
  KQueueCheckStatus();
  // Reading the purged job here is possible only because the completion double leaves its record
  // in the table.
  for (kjob_t *J : {Kept, Gone}) {
    SCOPED_TRACE(J->Name);
    EXPECT_FALSE(bmisset(&J->IFlags, kjifPreemptFailed));
    EXPECT_FALSE(bmisset(&J->EligiblePAL, 1));
    EXPECT_FALSE(bmisset(&J->EligiblePAL, 3));
  }
}

// Completions run before removals, each in the order the walk met the jobs, and only after
// the walk; the transactions are trimmed only when asked.
TEST_F(KQueueCheckStatusTest, EndsJobsAfterTheWalkInOrder)
{
  for (const char *Name : {"a", "b", "c", "d"}) {
    // The held jobs b and d take the removal path, the running a and c the completion path, so
    // both lists have two members whose order can be compared.
    kjob_t *J = Reported(Name, (Name[0] == 'b' || Name[0] == 'd') ? kjsHold : kjsRunning);
    J->ATime = KTEST_NOW - 1000;
  }
  Reported("e", kjsRunning);
  std::vector<std::string> Events, Completions, Removals;
  for (const std::string &Name : KQCSTableOrder()) {
    if (Name == "b" || Name == "d") {
      // The cancel record is written during the walk, before any job is ended, so the events of b
      // and d come ahead of both lists.
      Events.push_back("event " + Name + " 'job purged'");
      Removals.push_back("remove " + Name);
    } else if (Name != "e") {
      Completions.push_back("complete " + Name);
    }
  }
  std::vector<std::string> Want = Events;
  Want.insert(Want.end(), Completions.begin(), Completions.end());
  Want.insert(Want.end(), Removals.begin(), Removals.end());
  Want.push_back("cjobs 0");
  Want.push_back("trans");
  bmset(&KSched.Flags, kschedfTrimTransactions);
  KQueueCheckStatus();
  EXPECT_EQ(Want, KQR.Calls);
  kjob_t *J = nullptr;
  // The removal double really deletes, so b must be gone, while e, reported in this iteration,
  // must still be found.
  EXPECT_EQ(FAILURE, KJobFindHTLookup("b", &J, FALSE));
  EXPECT_EQ(SUCCESS, KJobFindHTLookup("e", &J, FALSE));

  KQR.Calls.clear();
  // The flag is cleared by hand for the second check, which then has to end with the table trim
  // and no "trans". Only a and c are purged again, since b and d no longer exist.
  bmunset(&KSched.Flags, kschedfTrimTransactions);
  KQueueCheckStatus();
  Completions.push_back("cjobs 0");
  EXPECT_EQ(Completions, KQR.Calls)
      << "the completion stand-in keeps the records, so they are purged again";
}

// Ending one collected job may take another collected one with it: the later one is skipped,
// not touched after it was freed.
TEST_F(KQueueCheckStatusTest, SkipsCollectedJobsThatAreAlreadyGone)
{
  for (const char *Name : {"first", "second"}) {
    kjob_t *J = Reported(Name, kjsRunning);
    J->ATime = KTEST_NOW - 1000;
  }
  kjob_t *Held = Reported("held", kjsHold);
  Held->ATime = KTEST_NOW - 1000;
  // Both names are listed because the table order decides which is completed first; whichever it
  // is takes the other with it.
  KQR.AlsoEnd = {"first", "second"};
  std::string First;
  for (const std::string &Name : KQCSTableOrder())
    if (First.empty() && Name != "held")
      First = Name;
  KQueueCheckStatus();
  // One completion is expected although two jobs were collected, and the held job behind them must
  // still be removed.
  const std::vector<std::string> Want = {"event held 'job purged'", "complete " + First,
                                         "remove held", "cjobs 0"};
  EXPECT_EQ(Want, KQR.Calls);
}

// A "NOQUEUE" cancel that ends the record leaves nothing else to do for that job; one that
// leaves it waiting brings it back in the next check.
TEST_F(KQueueCheckStatusTest, NoQueueCancelThatEndsTheJobStopsItsChecks)
{
  kjob_t *J = Reported("nq", kjsIdle);
  bmset(&J->Flags, kjfNoQueue);
  KQR.SelectRC = TRUE;
  // Two checks in a row: the double leaves the job idle after the cancel, so the same three calls
  // are due twice.
  KQueueCheckStatus();
  KQueueCheckStatus();
  const std::string Cancel = "cancel nq 'SCHED_INFO:  insufficient resources to run job\n'";
  EXPECT_EQ(std::vector<std::string>({"select nq", Cancel, "accrual nq", "select nq", Cancel,
                                      "accrual nq"}),
            KQCSWalkCalls());

  KQR.Calls.clear();
  KQR.CancelEndsJob = true;
  KQueueCheckStatus();
  // No accrual follows the cancel here, because the record it would be charged to has gone.
  EXPECT_EQ(std::vector<std::string>({"select nq", Cancel}), KQCSWalkCalls());
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFindHTLookup("nq", &Found, FALSE));
}

// A cancel that ends other jobs of the table as well: those are not walked any more.
TEST_F(KQueueCheckStatusTest, NoQueueCancelThatEndsOtherJobsIsSafe)
{
  for (const char *Name : {"x", "y", "z"}) {
    kjob_t *J = Reported(Name, kjsIdle);
    bmset(&J->Flags, kjfNoQueue);
  }
  KQR.SelectRC = TRUE;
  KQR.CancelEndsJob = true;
  KQR.AlsoEnd = {"x", "y", "z"};
  // Taken before the check, as the table is empty afterwards. Only this job may be selected and
  // cancelled; the other two vanish inside its cancel.
  const std::string First = KQCSTableOrder().front();
  KQueueCheckStatus();
  const std::vector<std::string> Want = {
      "select " + First,
      "cancel " + First + " 'SCHED_INFO:  insufficient resources to run job\n'"};
  EXPECT_EQ(Want, KQCSWalkCalls());
  EXPECT_TRUE(KQCSTableOrder().empty());
}

// The stepwise extension of a job with a minimum walltime of 1 hour and a requested one of 4
// hours, under the manager's extension settings, checked each iteration 30 s before the
// limit (and once 31 s before, which is too early).
TEST_F(KQueueCheckStatusTest, ExtendsMinimumWalltimeJobsInSteps)
{
  struct Row {
    const char *Name;
    long MinStep, MaxStep; // JOBEXTENDDURATION minimum and maximum
    std::vector<KRMIFlagEnum> Marks; // its trailing markers
    long FirstAt;         // seconds after the start of the first check
    std::vector<long> Limits; // WCLimit after each iteration
    std::vector<std::string> FirstCall;
    bool Preemptible;
  };
  // In the first row each step adds 1800 to the limit: 3600 becomes 5400, 7200, 9000 and 10800.
  // The ceiling is 3600 + 7200 = 10800, so the fifth iteration changes nothing. Without a duration
  // both ends are 3600 + 3600 = 7200, so the single step is also the last.
  const Row Rows[] = {
      {"30 min steps up to 1 h + 2 h", 1800, 7200, {}, 3570, {5400, 7200, 9000, 10800, 10800},
       {"adjust j 5400 10800 rm=1 incr=1"}, true},
      {"trailing '<': at once to the maximum", 1800, 7200, {krmifDisableIncrExtJob}, 3570,
       {10800, 10800, 10800, 10800, 10800}, {"adjust j 5400 10800 rm=1 incr=0"}, true},
      {"trailing '<<': at once, long before the limit", 1800, 7200,
       {krmifDisableIncrExtJob, krmifMaximizeExtJob}, 100,
       {10800, 10800, 10800, 10800, 10800}, {"adjust j 5400 10800 rm=1 incr=0"}, true},
      {"trailing '!': never preemptible", 1800, 7200, {krmifDisablePreemptExtJob}, 3570,
       {5400, 7200, 9000, 10800, 10800},
       {"adjust j 5400 10800 rm=1 incr=1"}, false},
      {"no duration: 1 h steps, manager not told", 0, 0, {}, 3570,
       {7200, 7200, 7200, 7200, 7200},
       {"adjust j 7200 7200 rm=0 incr=1"}, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    RM->MinJobExtendDuration = R.MinStep;
    RM->MaxJobExtendDuration = R.MaxStep;
    for (KRMIFlagEnum F : R.Marks)
      bmset(&RM->IFlags, F);
    kjob_t *J = Reported("j", kjsRunning);
    J->StartTime = static_cast<unsigned long>(KTEST_NOW);
    J->WCLimit = 3600;
    // The maximum is counted from this original minimum, which stays put, and not from MinWCLimit,
    // which follows the granted walltime.
    J->OrigMinWCLimit = 3600;
    J->MinWCLimit = 3600;
    J->SpecWCLimit[0] = 14400;

    // The probe runs at 3569 seconds, 31 before the limit of 3600. The row starting at 100 is left
    // out because its manager asks for the extension long before the limit.
    if (R.FirstAt == 3570) {
      NextIteration(KTEST_NOW + R.FirstAt - 1, J);
      KQueueCheckStatus();
      EXPECT_EQ(3600, J->WCLimit) << "31 s before the limit is too early";
    }

    std::vector<long> Limits;
    for (size_t I = 0; I < R.Limits.size(); I++) {
      KQR.Calls.clear();
      // Later checks follow the limit the previous one granted: after growing to 5400 the next
      // falls at 5370 seconds. If nothing was granted, the same moment is checked again.
      const long At = (I == 0) ? KTEST_NOW + R.FirstAt
                               : static_cast<long>(J->StartTime) + J->WCLimit - 30;
      NextIteration(At, J);
      KQueueCheckStatus();
      // Only the first request is compared in full; the later ones are covered by the limits they
      // lead to.
      if (I == 0) {
        EXPECT_EQ(R.FirstCall, KQCSWalkCalls());
      }
      Limits.push_back(J->WCLimit);
    }
    EXPECT_EQ(R.Limits, Limits);
    EXPECT_EQ(14400u, J->OrigWCLimit) << "taken from the requested walltime";
    EXPECT_EQ(static_cast<unsigned long>(J->WCLimit), J->MinWCLimit);
    EXPECT_EQ(R.Preemptible, bmisset(&J->Flags, kjfPreemptee) == TRUE);
    EXPECT_EQ(R.Preemptible, bmisset(&J->SpecFlags, kjfPreemptee) == TRUE);
    TearDown();
  }
}

// A refused extension changes nothing and is asked again in the next iteration.
TEST_F(KQueueCheckStatusTest, RetriesARefusedExtension)
{
  kjob_t *J = Reported("j", kjsRunning);
  J->StartTime = static_cast<unsigned long>(KTEST_NOW);
  J->WCLimit = J->OrigMinWCLimit = J->MinWCLimit = 3600;
  J->SpecWCLimit[0] = 14400;
  KQR.AdjustRC = FAILURE;
  // 3570 seconds after the start is 30 before the limit, the first moment at which the extension
  // is asked for.
  NextIteration(KTEST_NOW + 3570, J);
  KQueueCheckStatus();
  EXPECT_EQ(3600, J->WCLimit);
  EXPECT_EQ(3600u, J->MinWCLimit);
  EXPECT_FALSE(bmisset(&J->Flags, kjfPreemptee));

  KQR.AdjustRC = SUCCESS;
  KQR.Calls.clear();
  // Ten seconds on, 20 before the limit, so the request is still due and not tied to the exact
  // 30-second mark.
  NextIteration(KTEST_NOW + 3580, J);
  KQueueCheckStatus();
  EXPECT_EQ(std::vector<std::string>({"adjust j 7200 7200 rm=0 incr=1"}), KQCSWalkCalls());
  EXPECT_EQ(7200, J->WCLimit);
}

// A cancel the manager has not carried out: one mail however long it lasts, and with
// CANCELFAILUREEXTENDTIME the walltime stays that far ahead of the run time instead of
// growing by it in every iteration.
TEST_F(KQueueCheckStatusTest, StuckCancelMailsOnceAndKeepsWalltimeAhead)
{
  RM->CancelFailureExtendTime = 300;
  kjob_t *J = Reported("j", kjsRunning);
  J->StartTime = static_cast<unsigned long>(KTEST_NOW - 3000);
  J->WCLimit = 3600;
  bmset(&J->IFlags, kjifWasCanceled);
  J->StateMTime = KTEST_NOW - 660;

  struct Step {
    long Now;   // seconds after KTEST_NOW
    long Limit; // WCLimit after the check
  };
  // The limit becomes run time plus 300 once that exceeds it. At 0 this is 3000 + 300 = 3300,
  // below 3600; at 301 it is 3601, at 400 it is 3700 and at 1000 it is 4300. Repeating 400 must
  // leave 3700, which fails if the extension is added to the limit each time.
  const Step Steps[] = {{0, 3600}, {300, 3600}, {301, 3601}, {400, 3700},
                        {400, 3700}, {400, 3700}, {1000, 4300}};
  int Mails = 0;
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Now);
    NextIteration(KTEST_NOW + S.Now, J);
    KQueueCheckStatus();
    EXPECT_EQ(S.Limit, J->WCLimit);
    // Mails are added up over all steps, since the cancel is over 600 seconds old from the first
    // one and could otherwise be mailed again each time.
    for (const std::string &C : KQR.Calls)
      Mails += (C.rfind("mail ", 0) == 0) ? 1 : 0;
    KQR.Calls.clear();
  }
  EXPECT_EQ(1, Mails);
  // The sent mark stays on the job, which is what keeps later iterations quiet.
  EXPECT_EQ(TRUE, bmisset(&J->NotifySentBM, 1));
}

// Without an extension time, or for a job that never started, the walltime stays.
TEST_F(KQueueCheckStatusTest, StuckCancelWithoutExtensionLeavesWalltime)
{
  kjob_t *Run = Reported("run", kjsRunning);
  Run->StartTime = static_cast<unsigned long>(KTEST_NOW - 3590);
  bmset(&Run->IFlags, kjifWasCanceled);
  Run->StateMTime = KTEST_NOW - 700;
  kjob_t *Idle = Reported("idle", kjsIdle);
  bmset(&Idle->IFlags, kjifWasCanceled);
  Idle->StateMTime = KTEST_NOW - 700;
  Idle->WCLimit = 3600;

  KQueueCheckStatus();
  // Only 10 seconds of walltime are left and the cancel is 700 seconds old, yet without an
  // extension time the limit is not moved.
  EXPECT_EQ(3600, Run->WCLimit);
  RM->CancelFailureExtendTime = 300;
  KQueueCheckStatus();
  // Run time 3590 plus the extension of 300.
  EXPECT_EQ(3890, Run->WCLimit);
  EXPECT_EQ(3600, Idle->WCLimit) << "a job that never started holds no nodes";
}

// The main loop reaches the check through the reservation library's registration.
TEST_F(KQueueCheckStatusTest, MainLoopReachesTheCheckOnceRegistered)
{
  kjob_t *J = Reported("j", kjsRunning);
  J->ATime = KTEST_NOW - 1000;
  // With no directory set, the call has to answer SUCCESS without reaching the check, so nothing
  // is recorded and the old job survives for the second half.
  KRsvDirSet(nullptr);
  EXPECT_EQ(SUCCESS, KRsvDirCheckQueueStatus());
  EXPECT_TRUE(KQR.Calls.empty());
  KRsvRegister();
  // TRUE is the check's own answer, so it shows that the call now goes through to it.
  EXPECT_EQ(TRUE, KRsvDirCheckQueueStatus());
  EXPECT_EQ(std::vector<std::string>({"complete j", "cjobs 0"}), KQR.Calls);
}

} // namespace
