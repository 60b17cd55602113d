/*
 * Checks how job reservations are placed, replaced, refused and handed back, with the start search
 * and the policy check swapped for doubles while node events and the reservation table stay real.
 * A test scripts answers in the global KJRT, calls the code through the fixture's helpers, then
 * reads the recorded calls, the job, the node events and the captured logs. SetUp clears KJRT and
 * installs the doubles, so scripting has to come after it. Table tests rebuild the fixture by hand
 * for each row, except the depth test, whose rows deliberately share counters.
 */
#include "KJobReserve.h"

#include <syslog.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KJobLife.h"
#include "KNL.h"
#include "KNode.h"
#include "KOS.h"
#include "KReq.h"
#include "KRsvJob.h"
#include "KRsvTable.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSchedState.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the start-search double answers for one job (and task count: -1 = any): a start no
// earlier than Start on node N, or, with Ok false, no start (Next as the next try).
struct KJobReserveTestAnswer {
  bool Ok = true;
  long Start = KTEST_NOW;
  knode_t *N = nullptr;
  long Next = KMAX_TIME; // with Ok false: the next start reported; -1 = asked + 100
};

// One recorded call of the start search, holding the arguments as they were on entry.
struct KJobReserveTestCall {
  std::string Job;
  // Task count of the first requirement at the time of the call, which shows which shape of the
  // job was being tried.
  int TC = 0;
  // The lower bound passed in, copied before the double raises it to the scripted start or sets it
  // to KMAX_TIME.
  long Asked = 0;
  int PIn = -1; // partition index asked for; -1 = none
  kbool_t DoRemote = FALSE;
};

// One recorded policy check. Asked is the time passed in, before the double changes it.
struct KJobReserveTestPolicyCall {
  KXMLOTypeEnum OType = kxoNONE;
  const kpar_t *P = nullptr;
  KPolicyTypeEnum Level = kptDefault;
  long Asked = 0;
};

// Script and record of both doubles plus the captured syslog lines. Answers is keyed by job name,
// then by task count, with -1 as the fallback for counts that have no entry of their own.
struct KJobReserveTestRecorder {
  std::map<std::string, std::map<int, KJobReserveTestAnswer>> Answers;
  std::vector<KJobReserveTestCall> Calls;
  long PolicyTime = 0; // 0: the policy leaves the time alone
  bool PolicyFails = false;
  std::vector<KJobReserveTestPolicyCall> PolicyCalls;
  std::vector<std::pair<int, std::string>> Syslog;
};
// Global because the doubles are plain functions with no argument through which a fixture could be
// passed.
KJobReserveTestRecorder KJRT;

// Stands in for the start search. It records the call, looks up the answer for the job's current
// task count and then for -1, and either fails with a next try or fills the node lists. A job with
// no answer, or an answer without a node, counts as having no start, so forgetting to script a job
// looks like a full cluster.
int KJobReserveTestEStart(kjob_t *J, kpar_t **PP, int *NC, int *TC, knl_t *MNL, long *S,
                          long *Next, kbool_t DoRemote, kbool_t, char *)
{
  const int TaskCount = J->Req[0]->TaskCount;
  KJRT.Calls.push_back({J->Name, TaskCount, *S,
                        (PP != nullptr && *PP != nullptr) ? (*PP)->Index : -1, DoRemote});
  if (NC != nullptr)
    *NC = 0;
  if (TC != nullptr)
    *TC = 0;
  const auto JobIt = KJRT.Answers.find(J->Name);
  const KJobReserveTestAnswer *A = nullptr;
  if (JobIt != KJRT.Answers.end()) {
    // An exact task count wins over -1, which lets two shapes of one job get different answers.
    auto It = JobIt->second.find(TaskCount);
    if (It == JobIt->second.end())
      It = JobIt->second.find(-1);
    if (It != JobIt->second.end())
      A = &It->second;
  }
  if (A == nullptr || !A->Ok || A->N == nullptr) {
    // Next has to be computed before *S is overwritten below, since -1 means the time asked plus
    // 100: asked for now + 200, it reports now + 300.
    if (Next != nullptr)
      *Next = (A != nullptr && A->Next == -1) ? *S + 100 : (A != nullptr ? A->Next : KMAX_TIME);
    *S = KMAX_TIME;
    return FAILURE;
  }
  // The scripted start can only push the time later. Asked for now + 60 with an answer of now, the
  // result stays now + 60, so tests that answer "now" see the caller's bound come back as the
  // start.
  if (A->Start > *S)
    *S = A->Start;
  // The same node goes into the list of each requirement, with that requirement's own task count;
  // MNL therefore needs one list per requirement.
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++)
    KNLAdd(&MNL[R], A->N, J->Req[R]->TaskCount);
  // Reports the partition of the node found, replacing whatever partition was asked for, including
  // none.
  if (PP != nullptr)
    *PP = &KPar[A->N->PtIndex];
  if (NC != nullptr)
    *NC = 1;
  return SUCCESS;
}

// Stands in for the policy check. On failure it sets the time to KMAX_TIME; otherwise a nonzero
// PolicyTime replaces the time even when it is earlier than the one passed in, which lets a test
// check that the caller does not move its bound back.
int KJobReserveTestPolicy(void *, KXMLOTypeEnum OType, const kpar_t *P, KPolicyTypeEnum Level,
                          long *Time, char *)
{
  KJRT.PolicyCalls.push_back({OType, P, Level, *Time});
  if (KJRT.PolicyFails) {
    *Time = KMAX_TIME;
    return FAILURE;
  }
  if (KJRT.PolicyTime != 0)
    *Time = KJRT.PolicyTime;
  return SUCCESS;
}

// Finds a node by name for the captureless row lambdas, which cannot reach the fixture's members A
// and B. N starts as null, so a name that leaves it unset gives null.
knode_t *KJobReserveTestNode(const char *Name)
{
  knode_t *N = nullptr;
  KNodeFind(Name, &N);
  return N;
}

// Fixture with two nodes in different partitions and scripted searches. Its helpers build jobs and
// answers; the tests then call Reserve and compare times as offsets from KTEST_NOW.
class KJobReserveTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KJRT = KJobReserveTestRecorder{};
    // The third entry is the creation call. It is null here, so reservations are really made and
    // can be checked in KRsvHT and in the node events.
    const kjobreservecalls_t Calls{KJobReserveTestEStart, KJobReserveTestPolicy, nullptr,
                                   nullptr};
    KJobReserveSetCalls(&Calls);
    KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
    KSched.DeferTime = 3600;
    KSched.JobMaxTaskCount = 64;
    KPar[0].QOSBucket =
        static_cast<krsv_bucket_t *>(kucalloc(__FILE__, __LINE__, KMAX_RSVBUCKET,
                                              sizeof(krsv_bucket_t)));
    // Captures syslog output in KJRT instead of sending it to the host's log, keeping the priority
    // so that tests can check for LOG_NOTICE.
    kossyslogseam_t Seam = {
        [](const char *, int, int) {},
        [](int Priority, const char *Text) { KJRT.Syslog.emplace_back(Priority, Text); }};
    KOSSetSyslogSeam(&Seam);
    KSched.UseSyslog = TRUE;
    KOSSyslogInit(&KSched);
    // Drops anything written while syslog was being set up, because tests compare the complete
    // text and the number of lines.
    KJRT.Syslog.clear();
    // Node a is in partition 1 and node b in partition 2, so the node a reservation lands on also
    // tells its partition.
    A = Node("a", 4, 1);
    B = Node("b", 4, 2);
  }
  void TearDown() override
  {
    // Cut these links before the base teardown runs, so that it does not meet jobs still pointing
    // at the fixture's own Q.
    for (kjob_t *J : Borrowed) {
      J->Credential.Q = nullptr;
      J->PStartPriority.Clear();
    }
    Borrowed.clear();
    KOSSyslogReset();
    KOSSetSyslogSeam(nullptr);
    KJobReserveSetCalls(nullptr);
    KRsvTest::TearDown();
  }

  // A job of TC one-processor tasks with one shape of its own.
  kjob_t *ShapedJob(const char *Name, int TC = 1)
  {
    kjob_t *J = Job(Name, 1, TC);
    // Slot 1 holds the first shape to try and slot 0 the current one. Tests that need a second
    // shape fill slot 2 of TaskRequestList and SpecWCLimit.
    J->Req[0]->TaskRequestList[0] = J->Req[0]->TaskRequestList[1] = TC;
    J->SpecWCLimit[1] = 3600;
    J->Request.TC = TC;
    // Bits 1 and 2 stand for the partitions of nodes a and b, so the job may use either.
    bmset(&J->PAL, 1);
    bmset(&J->PAL, 2);
    return J;
  }
  // Scripts a start for the job; without TC it holds for any task count that has no answer of its
  // own.
  static void Answer(const char *Job, long Start, knode_t *N, int TC = -1)
  {
    KJRT.Answers[Job][TC] = KJobReserveTestAnswer{true, Start, N, KMAX_TIME};
  }
  // Scripts a failed search under the -1 key. An answer stored for an exact task count would still
  // win over it.
  static void NoStart(const char *Job, long Next = KMAX_TIME)
  {
    KJRT.Answers[Job][-1] = KJobReserveTestAnswer{false, 0, nullptr, Next};
  }
  // Adds the dependency at the head of the list, so the one added last comes first when the list
  // is followed.
  static void DependsOn(kjob_t *J, const char *Name, KDependEnum Type = kdJobCompletion)
  {
    kdepend_t *D = new kdepend_t;
    D->Type = Type;
    KUStrDup(&D->Value, Name);
    D->NextAnd = J->Depend;
    J->Depend = D;
  }
  // J's calls of the start search.
  static std::vector<KJobReserveTestCall> CallsOf(const char *Job)
  {
    std::vector<KJobReserveTestCall> Out;
    for (const auto &C : KJRT.Calls)
      if (C.Job == Job)
        Out.push_back(C);
    return Out;
  }
  // Joins the captured lines in order with nothing between them. The result is empty when nothing
  // was written, so one comparison checks both the text and that no other line came with it.
  static std::string SyslogText()
  {
    std::string Out;
    for (const auto &L : KJRT.Syslog)
      Out += L.second;
    return Out;
  }
  // KJobReserve takes the address of a job pointer, so a local copy is passed and the test's own
  // pointer stays as it was. E is the caller's earliest start, 0 for none. Many tests pass
  // kjrDeadline because that type searches from now, without the retry wait of kjrPriority.
  static int Reserve(kjob_t *J, kpar_t *P, KJRsvSubTypeEnum Type = kjrPriority, long E = 0)
  {
    kjob_t *JP = J;
    return KJobReserve(&JP, P, E, Type, FALSE);
  }

  knode_t *A = nullptr;
  knode_t *B = nullptr;
  std::vector<kjob_t *> Borrowed; // jobs pointing at test-owned QoS or priorities
};

// The search is asked for now + 60 but finds now + 600, so the reservation runs from 600 to 600 +
// 3600 = 4200. In the event strings, S and E are start and end, each followed by the offset from
// now and the task count.
TEST_F(KJobReserveTest, ReservesAtTheEarliestStartOnTheNodesFound)
{
  KSched.JobRsvRetryInterval = 60;
  kjob_t *J = ShapedJob("j1");
  Answer("j1", KTEST_NOW + 600, A);
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, Reserve(J, &KPar[1]));
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(KTEST_NOW + 600, static_cast<long>(J->Rsv->StartTime));
  EXPECT_EQ(KTEST_NOW + 4200, static_cast<long>(J->Rsv->EndTime));
  EXPECT_EQ(kjrPriority, J->RType);
  EXPECT_EQ("S:600:1 E:4200:1", Events(A, J->Rsv));
  ASSERT_EQ(1u, KJRT.Calls.size());
  EXPECT_EQ(KTEST_NOW + 60, KJRT.Calls[0].Asked) << "a priority reservation waits the retry";
  EXPECT_EQ(1, KJRT.Calls[0].PIn);
  // A job with one requirement searches with DoRemote set; the multi-requirement test below
  // expects FALSE.
  EXPECT_EQ(TRUE, KJRT.Calls[0].DoRemote);
  EXPECT_TRUE(bmisclear(&J->Hold));

  // Reserving again replaces the reservation and reports the delayed completion.
  KJRT.Calls.clear();
  // Moving the start from 600 to 900 moves the completion from 4200 to 4500, which is what
  // triggers the delay message.
  Answer("j1", KTEST_NOW + 900, A);
  ASSERT_EQ(SUCCESS, Reserve(J, &KPar[1]));
  EXPECT_EQ(1u, KRsvHT.size()) << "the old reservation is gone";
  EXPECT_EQ("S:900:1 E:4500:1", Events(A));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Job 'j1' reserved 1 tasks (partition base) to start in"))
      << Log;
  EXPECT_NE(std::string::npos, Log.find("Reservation completion for job 'j1' delayed from"))
      << Log;
  // Syslog was not cleared between the two calls, so a count of one also shows that the first
  // reservation wrote nothing there.
  ASSERT_EQ(1u, KJRT.Syslog.size());
  EXPECT_EQ(LOG_NOTICE, KJRT.Syslog[0].first);
  EXPECT_EQ(0u, KJRT.Syslog[0].second.find("reservation completion for job 'j1' delayed from "));
}

// Covers a null address, a null job behind a valid address, and a job whose existing reservation
// must be left alone.
TEST_F(KJobReserveTest, NullArgumentsAndPreemptorsChangeNothing)
{
  EXPECT_EQ(FAILURE, KJobReserve(nullptr, nullptr, 0, kjrPriority, FALSE));
  kjob_t *None = nullptr;
  EXPECT_EQ(FAILURE, KJobReserve(&None, nullptr, 0, kjrPriority, FALSE));

  // A preemptor waiting to start keeps its reservation as it is.
  kjob_t *J = ShapedJob("j1");
  knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
  KNLAdd(&NL[0], A, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KTEST_NOW + 600, kjrQOSReserved, nullptr, FALSE));
  krsv_t *Held = J->Rsv;
  // These settings together make j1 a preemptor in its retry period. The call then returns SUCCESS
  // without searching; the answer on node b is there so that a replaced reservation would show up
  // on the wrong node.
  KSched.GuaranteedPreemption = TRUE;
  KPar[0].JobRetryTime = 60;
  bmset(&J->Flags, kjfPreempted);
  J->InRetry = TRUE;
  Answer("j1", KTEST_NOW, B);
  EXPECT_EQ(SUCCESS, Reserve(J, &KPar[1]));
  EXPECT_EQ(Held, J->Rsv);
  EXPECT_EQ("S:600:1 E:4200:1", Events(A, Held));
  EXPECT_TRUE(KJRT.Calls.empty());
}

// The bound given to the search is the latest of the wait for the reservation type, SMinTime, the
// caller's bound and the policy time. With SMinTime at 500 and a caller's bound of 700, the search
// is asked for 700; with a policy time of 1 it stays at 500.
TEST_F(KJobReserveTest, SearchStartsAtTheLatestBound)
{
  struct Row {
    const char *Name;
    KJRsvSubTypeEnum Type;
    KSchedModeEnum Mode;
    // As 0 stands for none, the row with an early policy time uses an offset of 1.
    long SMin, EStart, Policy; // offsets from now; 0 = none
    bool HighThroughput;
    long Want; // offset of the start asked of the search
  };
  const Row Rows[] = {
      {"priority waits the retry interval", kjrPriority, ksmNormal, 0, 0, 0, false, 60},
      {"test mode waits one poll interval", kjrPriority, ksmTest, 0, 0, 0, false, 30},
      {"monitor mode waits one poll interval", kjrPriority, ksmMonitor, 0, 0, 0, false, 30},
      {"other kinds start now", kjrDeadline, ksmNormal, 0, 0, 0, false, 0},
      {"a later SMinTime", kjrDeadline, ksmNormal, 500, 0, 0, false, 500},
      {"the caller's bound", kjrPriority, ksmNormal, 500, 700, 0, false, 700},
      {"a later policy start", kjrDeadline, ksmNormal, 500, 0, 900, false, 900},
      {"an earlier policy start does not undo SMinTime", kjrDeadline, ksmNormal, 500, 0, 1, false,
       500},
      {"high throughput skips the policies", kjrDeadline, ksmNormal, 0, 0, 900, true, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The test framework has already run SetUp once and will run TearDown after the body, so each
    // row first tears down and then sets up. That gives the row a fresh job, recorder and settings
    // and keeps the pairs balanced.
    TearDown();
    SetUp();
    KSched.JobRsvRetryInterval = 60;
    KSched.MaxRMPollInterval = 30;
    KSched.Mode = R.Mode;
    KSched.EnableHighThroughput = R.HighThroughput ? TRUE : FALSE;
    KJRT.PolicyTime = (R.Policy != 0) ? KTEST_NOW + R.Policy : 0;
    kjob_t *J = ShapedJob("j1");
    J->SMinTime = (R.SMin != 0) ? KTEST_NOW + R.SMin : 0;
    // Answering "now" makes the double return the bound unchanged, so the reservation's start must
    // equal the time asked.
    Answer("j1", KTEST_NOW, A);
    ASSERT_EQ(SUCCESS, Reserve(J, &KPar[1], R.Type, (R.EStart != 0) ? KTEST_NOW + R.EStart : 0));
    ASSERT_EQ(1u, KJRT.Calls.size());
    EXPECT_EQ(KTEST_NOW + R.Want, KJRT.Calls[0].Asked);
    EXPECT_EQ(KTEST_NOW + R.Want, static_cast<long>(J->Rsv->StartTime));
    // High throughput must not call the policy check at all; a scripted policy time of 900 would
    // otherwise move the start.
    if (R.HighThroughput) {
      EXPECT_TRUE(KJRT.PolicyCalls.empty());
    } else {
      ASSERT_EQ(1u, KJRT.PolicyCalls.size());
      EXPECT_EQ(kxoJob, KJRT.PolicyCalls[0].OType);
      EXPECT_EQ(kptSoft, KJRT.PolicyCalls[0].Level);
      EXPECT_EQ(&KPar[1], KJRT.PolicyCalls[0].P);
    }
  }
}

// A failing policy check ends the attempt before any search, even though the search has a start to
// offer.
TEST_F(KJobReserveTest, APolicyThatCanNeverBeMetLeavesNoStart)
{
  KJRT.PolicyFails = true;
  kjob_t *J = ShapedJob("j1");
  Answer("j1", KTEST_NOW, A);
  EXPECT_EQ(FAILURE, Reserve(J, nullptr, kjrDeadline));
  ASSERT_EQ(1u, KJRT.PolicyCalls.size());
  EXPECT_EQ(&KPar[0], KJRT.PolicyCalls[0].P) << "no partition: the global one's policies";
  EXPECT_TRUE(KJRT.Calls.empty()) << "no start is searched for";
  EXPECT_EQ(nullptr, J->Rsv);
  EXPECT_EQ(FALSE, bmisset(&J->Hold, khDefer)) << "deadline reservations are not held";
}

// Shapes are compared by start plus wall time, not by start alone. Shape one at 1000 with 3600
// completes at 4600, while shape two at 2000 with 1800 completes at 3800 and wins. With a start of
// 2800 shape two also completes at 4600, and the tie goes to the first shape.
TEST_F(KJobReserveTest, TheShapeThatCompletesFirstIsReserved)
{
  struct Row {
    const char *Name;
    long Start1, Start2; // offsets; -1 = no start for that shape
    const char *WantNode;
    long WantStart, WantWC;
    int WantTC;
  };
  const Row Rows[] = {
      {"second shape completes earlier", 1000, 2000, "b", 2000, 1800, 1},
      {"equal completions keep the first shape", 1000, 2800, "a", 1000, 3600, 2},
      {"first shape never starts", -1, 5000, "b", 5000, 1800, 1},
      {"second shape never starts", 1000, -1, "a", 1000, 3600, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = ShapedJob("j1", 2);
    J->Req[0]->TaskRequestList[2] = 1;
    J->SpecWCLimit[2] = 1800;
    // The two shapes are told apart by task count: 2 is answered on node a and 1 on node b.
    if (R.Start1 >= 0)
      Answer("j1", KTEST_NOW + R.Start1, A, 2);
    else
      KJRT.Answers["j1"][2] = KJobReserveTestAnswer{false, 0, nullptr, KMAX_TIME};
    if (R.Start2 >= 0)
      Answer("j1", KTEST_NOW + R.Start2, B, 1);
    else
      KJRT.Answers["j1"][1] = KJobReserveTestAnswer{false, 0, nullptr, KMAX_TIME};
    ASSERT_EQ(SUCCESS, Reserve(J, nullptr, kjrDeadline));
    ASSERT_EQ(2u, KJRT.Calls.size()) << "each shape is tried";
    EXPECT_EQ(2, KJRT.Calls[0].TC);
    EXPECT_EQ(1, KJRT.Calls[1].TC);
    ASSERT_NE(nullptr, J->Rsv);
    EXPECT_EQ(KTEST_NOW + R.WantStart, static_cast<long>(J->Rsv->StartTime));
    // The job must be left in the winning shape. When the first one wins, the second has been
    // tried after it, so the wall time and task count have to be put back to 3600 and 2.
    EXPECT_EQ(R.WantWC, J->SpecWCLimit[0]);
    EXPECT_EQ(R.WantTC, J->Req[0]->TaskCount);
    knode_t *Want = (R.WantNode[0] == 'a') ? A : B;
    knode_t *Other = (Want == A) ? B : A;
    const std::string Start = std::to_string(R.WantStart);
    const std::string End = std::to_string(R.WantStart + R.WantWC);
    const std::string TC = std::to_string(R.WantTC);
    EXPECT_EQ("S:" + Start + ":" + TC + " E:" + End + ":" + TC, Events(Want, J->Rsv));
    EXPECT_EQ("", Events(Other));
  }
}

// With both wall times at KMAX_TIME the completion cannot separate the shapes, so the start
// decides: the second shape at 1000 beats the first at 2000.
TEST_F(KJobReserveTest, InfiniteWallTimeTakesTheEarliestStartingShape)
{
  kjob_t *J = ShapedJob("j1", 2);
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = KMAX_TIME;
  J->Req[0]->TaskRequestList[2] = 1;
  J->SpecWCLimit[2] = KMAX_TIME;
  Answer("j1", KTEST_NOW + 2000, A, 2);
  Answer("j1", KTEST_NOW + 1000, B, 1);
  ASSERT_EQ(SUCCESS, Reserve(J, nullptr, kjrDeadline));
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(KTEST_NOW + 1000, static_cast<long>(J->Rsv->StartTime));
  EXPECT_EQ(1, J->Req[0]->TaskCount) << "the job is left in the shape reserved";
  EXPECT_EQ("", Events(A));
}

// Follows a chain of bounds: j3 is already reserved from 1400 to 5000, so j2 may start at 5000 and
// ends at 8600, where j1 may start. The unknown job 'nosuch' is logged and otherwise ignored.
TEST_F(KJobReserveTest, PrerequisitesAreReservedFirstAndBoundTheStart)
{
  kjob_t *J1 = ShapedJob("j1");
  kjob_t *J2 = ShapedJob("j2");
  kjob_t *J3 = ShapedJob("j3");
  DependsOn(J1, "j2");
  DependsOn(J1, "nosuch");
  DependsOn(J1, "j3", kdJobStart); // not a completion: no bound
  DependsOn(J2, "j3", kdJobSuccessfulCompletion);
  knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
  KNLAdd(&NL[0], B, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J3, NL, KTEST_NOW + 1400, kjrUser, nullptr, FALSE));
  // Both answers are "now", so the starts seen below come from the dependency bounds alone.
  Answer("j1", KTEST_NOW, A);
  Answer("j2", KTEST_NOW, A);
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, Reserve(J1, &KPar[1], kjrDeadline));
  ASSERT_EQ(1u, CallsOf("j2").size());
  EXPECT_EQ(KTEST_NOW + 5000, CallsOf("j2")[0].Asked) << "j3's reservation ends then";
  EXPECT_EQ(-1, CallsOf("j2")[0].PIn) << "a prerequisite may go anywhere";
  ASSERT_NE(nullptr, J2->Rsv);
  EXPECT_EQ(kjrDeadline, J2->RType);
  ASSERT_EQ(1u, CallsOf("j1").size());
  EXPECT_EQ(KTEST_NOW + 8600, CallsOf("j1")[0].Asked);
  ASSERT_NE(nullptr, J1->Rsv);
  EXPECT_EQ(KTEST_NOW + 8600, static_cast<long>(J1->Rsv->StartTime));
  EXPECT_TRUE(CallsOf("j3").empty()) << "a reserved prerequisite is not reserved again";
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Cannot locate prereq job 'nosuch'.")) << Log;
}

// A prerequisite that finds no start is logged but does not fail the dependent job, which is still
// reserved from now.
TEST_F(KJobReserveTest, APrerequisiteThatCannotBeReservedAddsNoBound)
{
  kjob_t *J1 = ShapedJob("j1");
  ShapedJob("j2");
  DependsOn(J1, "j2");
  NoStart("j2");
  Answer("j1", KTEST_NOW, A);
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, Reserve(J1, &KPar[1], kjrDeadline));
  EXPECT_EQ(KTEST_NOW, static_cast<long>(J1->Rsv->StartTime));
  EXPECT_NE(std::string::npos,
            LogText().find("Cannot create reservation for prerequisite job 'j2'."));
}

// Two jobs that depend on each other must not send the walk round in circles. When j2's dependency
// leads back to j1, j1 is not reserved a second time; j2 is placed first and j1 starts where j2
// ends.
TEST_F(KJobReserveTest, ADependencyCycleReservesEachJobOnce)
{
  kjob_t *J1 = ShapedJob("j1");
  kjob_t *J2 = ShapedJob("j2");
  DependsOn(J1, "j2");
  DependsOn(J2, "j1");
  Answer("j1", KTEST_NOW, A);
  Answer("j2", KTEST_NOW, B);
  ASSERT_EQ(SUCCESS, Reserve(J1, nullptr, kjrDeadline));
  EXPECT_EQ(1u, CallsOf("j1").size());
  EXPECT_EQ(1u, CallsOf("j2").size());
  ASSERT_NE(nullptr, J2->Rsv);
  ASSERT_NE(nullptr, J1->Rsv);
  EXPECT_EQ(J2->Rsv->EndTime, J1->Rsv->StartTime);

  // A later walk starts afresh: j1 is reserved again after j2's reservation.
  KJRT.Calls.clear();
  // If the marks of the first walk were kept, j1 would be skipped here. j2 is not searched for
  // again because it already holds a reservation.
  ASSERT_EQ(SUCCESS, Reserve(J1, nullptr, kjrDeadline));
  EXPECT_EQ(1u, CallsOf("j1").size());
  EXPECT_TRUE(CallsOf("j2").empty());
}

// The hold and the syslog notice are expected separately, because NoJobHoldNoResources drops the
// hold and keeps the notice. The other exempt cases drop both.
TEST_F(KJobReserveTest, AJobWithoutAnyStartIsDeferred)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *)> Set;
    KJRsvSubTypeEnum Type;
    bool WantHold, WantSyslog;
  };
  const Row Rows[] = {
      {"deferred", [](kjob_t *) {}, kjrPriority, true, true},
      {"no hold for resources keeps the syslog line",
       [](kjob_t *) { KSched.NoJobHoldNoResources = TRUE; }, kjrPriority, false, true},
      {"per-partition scheduling", [](kjob_t *) { KSched.PerPartitionScheduling = TRUE; },
       kjrPriority, false, false},
      {"deadline reservations", [](kjob_t *) {}, kjrDeadline, false, false},
      {"allowed infinite wall time",
       [](kjob_t *J) {
         // The infinite wall time exempts the job only together with this flag; a later row sets
         // the same limit without the flag and expects the hold.
         bmset(&KSched.Flags, kschedfAllowInfWallTimeJobs);
         J->WCLimit = KMAX_TIME;
       },
       kjrPriority, false, false},
      {"infinite wall time not allowed", [](kjob_t *J) { J->WCLimit = KMAX_TIME; }, kjrPriority,
       true, true},
      {"monitor mode", [](kjob_t *) { KSched.Mode = ksmMonitor; }, kjrPriority, false, false},
      {"monitor mode with syslog asked for",
       [](kjob_t *) {
         KSched.Mode = ksmMonitor;
         // The environment belongs to the whole process, so the variable is removed at the end of
         // the row; left set, it would change the result of later monitor mode rows.
         setenv("KUVOENABLESYSLOG", "1", 1);
       },
       kjrPriority, true, true},
      {"hard-policy reservations outside the hard-policy pass",
       [](kjob_t *) { KSched.HPEnabledRsvExists = TRUE; }, kjrPriority, false, false},
      {"hard-policy reservations inside the hard-policy pass",
       [](kjob_t *) {
         KSched.HPEnabledRsvExists = TRUE;
         // Same setting as the previous row, but now inside the hard-policy pass, where the job is
         // deferred as usual.
         KSched.InHardPolicySchedulingCycle.store(1);
       },
       kjrPriority, true, true},
  };
  const std::string Msg = "cannot create reservation for job 'j1' on partition base "
                          "(requested resources not available at any time)\n";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = ShapedJob("j1");
    NoStart("j1");
    R.Set(J);
    EXPECT_EQ(FAILURE, Reserve(J, &KPar[1], R.Type));
    EXPECT_EQ(nullptr, J->Rsv);
    EXPECT_EQ(R.WantHold, bmisset(&J->Hold, khDefer) == TRUE);
    if (R.WantHold) {
      EXPECT_EQ(khrNoResources, J->HoldReason);
    }
    // Compares the whole text, so a second line or an extra notice fails the row as well.
    EXPECT_EQ(R.WantSyslog ? Msg : std::string(), SyslogText());
    if (R.WantSyslog) {
      EXPECT_EQ(LOG_NOTICE, KJRT.Syslog[0].first);
    }
    unsetenv("KUVOENABLESYSLOG");
  }
}

// "Not available at any time" needs current node data: while a manager that reports the
// partition's nodes has not answered since the start (a restarted server) or its latest query
// failed or timed out, the job is not deferred and stays eligible for the next pass.
TEST_F(KJobReserveTest, AJobIsNotDeferredOnNodeDataNotYetReported)
{
  struct Row {
    const char *Name;
    std::function<void()> Set;
    bool WantHold;
    const char *WantLog; // in the log when not deferred
  };
  // Fills one manager slot by hand. NodeDataCurrent is the value the rows turn on; the type,
  // flags, state and resource types decide whether the manager counts at all.
  auto Manager = [](int I, const char *Name, kbool_t Current) {
    KUStrCpy(KRM[I].Name, Name, sizeof(KRM[I].Name));
    KRM[I].Type = krmtNative;
    KRM[I].Index = I;
    KRM[I].NodeDataCurrent = Current;
  };
  const Row Rows[] = {
      {"no manager", [] {}, true, nullptr},
      {"its manager has reported", [&] { Manager(0, "local", TRUE); }, true, nullptr},
      {"its manager has not reported since the start (or its query failed)",
       [&] { Manager(0, "local", FALSE); }, false,
       "job j1 not deferred: resource manager 'local' has not reported current node data"},
      {"a manager in a later slot after an empty one", [&] { Manager(3, "late", FALSE); },
       false, "resource manager 'late'"},
      {"one of two managers has not reported",
       [&] {
         Manager(0, "local", TRUE);
         Manager(1, "other", FALSE);
       },
       false, "resource manager 'other'"},
      {"the partition's own manager has reported, another has not",
       [&] {
         Manager(0, "local", TRUE);
         Manager(1, "other", FALSE);
         // Once the partition names its own manager, the others no longer matter: the previous row
         // has the same two managers without this link and expects no defer.
         KPar[1].RM = &KRM[0];
       },
       true, nullptr},
      {"the partition's own manager has not reported",
       [&] {
         Manager(0, "local", FALSE);
         Manager(1, "other", TRUE);
         KPar[1].RM = &KRM[0];
       },
       false, "resource manager 'local'"},
      {"a client manager reports no nodes of ours",
       [&] {
         Manager(0, "local", TRUE);
         Manager(1, "peer", FALSE);
         // A client manager with outdated data does not hold back the defer.
         bmset(&KRM[1].Flags, krmfClient);
       },
       true, nullptr},
      {"a disabled manager",
       [&] {
         Manager(0, "local", FALSE);
         // The manager has not reported, but being disabled it is left out and the job is
         // deferred.
         KRM[0].State = krmsDisabled;
       },
       true, nullptr},
      {"an information manager",
       [&] {
         Manager(0, "info", FALSE);
         // A manager that serves information only is likewise not waited for.
         bmset(&KRM[0].RTypes, krmrtInfo);
       },
       true, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = ShapedJob("j1");
    NoStart("j1");
    R.Set();
    CaptureLog(9);
    EXPECT_EQ(FAILURE, Reserve(J, &KPar[1]));
    EXPECT_EQ(nullptr, J->Rsv);
    EXPECT_EQ(R.WantHold, bmisset(&J->Hold, khDefer) == TRUE);
    EXPECT_EQ(R.WantHold, !SyslogText().empty()) << "the notice goes with the defer";
    if (R.WantLog != nullptr) {
      EXPECT_NE(std::string::npos, LogText().find(R.WantLog)) << LogText();
    }
  }
}

// With KUVOADJUSTLOGLEVEL set, a completion that moves from 4200 to 4500 raises the log threshold
// from 2 to 6 and notes the old level together with the iteration five ahead.
TEST_F(KJobReserveTest, ADelayedCompletionCanRaiseTheLogLevelForAFewIterations)
{
  kjob_t *J = ShapedJob("j1");
  knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
  KNLAdd(&NL[0], A, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KTEST_NOW + 600, kjrDeadline, nullptr, FALSE));
  Answer("j1", KTEST_NOW + 900, A);
  CaptureLog(2);
  setenv("KUVOADJUSTLOGLEVEL", "1", 1);
  // The result is kept in a variable so that the environment is restored before any check runs.
  const int RC = Reserve(J, &KPar[1], kjrDeadline);
  unsetenv("KUVOADJUSTLOGLEVEL");
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ(2, KSched.OLogLevel) << "the level to go back to";
  EXPECT_EQ(KSched.Iteration + 5, KSched.OLogLevelIteration);
  EXPECT_EQ(6, klog.Threshold.load());

  // An earlier completion changes nothing.
  KSched.OLogLevelIteration = 0;
  klog.Threshold.store(2);
  Answer("j1", KTEST_NOW + 100, A);
  setenv("KUVOADJUSTLOGLEVEL", "1", 1);
  EXPECT_EQ(SUCCESS, Reserve(J, &KPar[1], kjrDeadline));
  unsetenv("KUVOADJUSTLOGLEVEL");
  EXPECT_EQ(0, KSched.OLogLevelIteration);
  EXPECT_EQ(2, klog.Threshold.load());
}

// When a job that had a reservation finds no new start, the old one is released and the messages
// give its former start, 600 seconds away, as 00:10:00. That text replaces the usual one about
// resources not being available.
TEST_F(KJobReserveTest, ALostReservationIsNamedInTheHoldMessage)
{
  kjob_t *J = ShapedJob("j1");
  knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
  KNLAdd(&NL[0], A, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KTEST_NOW + 600, kjrPriority, nullptr, FALSE));
  NoStart("j1");
  CaptureLog(9);
  EXPECT_EQ(FAILURE, Reserve(J, &KPar[1]));
  EXPECT_TRUE(KRsvHT.empty()) << "the old reservation is released";
  EXPECT_EQ("", Events(A));
  EXPECT_EQ("cannot create reservation for job 'j1' on partition base (job previously reserved "
            "to start in 00:10:00)\n",
            SyslogText());
  EXPECT_NE(std::string::npos,
            LogText().find("Cannot create reservation for job 'j1' (previously reserved to start "
                           "in 00:10:00))."));
}

// With more than one requirement, a failed search is tried again from the next start it reports.
// The tries end when that start is KMAX_TIME, when it does not move past the time just asked, or
// after 128 calls if it keeps moving.
TEST_F(KJobReserveTest, MultiRequirementJobsRetryFromTheNextStart)
{
  struct Row {
    const char *Name;
    long Next; // -1: asked + 100 every time
    size_t WantCalls;
  };
  const Row Rows[] = {
      {"never starts: the tries end at the cap", -1, 128},
      {"no further start", KMAX_TIME, 1},
      {"the next start is the first one again", KTEST_NOW, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = ShapedJob("j1");
    kreq_t *RQ = nullptr;
    ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
    RQ->DRes.Procs = 1;
    // The second requirement gets the same single task in both slots, so it agrees with the job's
    // one shape.
    RQ->TaskCount = RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 1;
    NoStart("j1", R.Next);
    EXPECT_EQ(FAILURE, Reserve(J, nullptr, kjrDeadline));
    ASSERT_EQ(R.WantCalls, KJRT.Calls.size());
    for (size_t I = 0; I < KJRT.Calls.size(); I++) {
      EXPECT_EQ(FALSE, KJRT.Calls[I].DoRemote);
      // With the next start always 100 later, call 0 asks for now, call 1 for now + 100 and call
      // 127 for now + 12700. The other rows stop after call 0.
      EXPECT_EQ(KTEST_NOW + 100 * static_cast<long>(I), KJRT.Calls[I].Asked) << I;
    }
  }
}

// The successful side of the retry: the first search, from now, fails and reports now + 700, and
// the second one, asked for exactly that, succeeds.
TEST_F(KJobReserveTest, MultiRequirementJobStartsAtTheReportedNextStart)
{
  kjob_t *J = ShapedJob("j1");
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->DRes.Procs = 1;
  RQ->TaskCount = RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = 1;
  // Answer on A from the next start on: the first try fails, the second succeeds.
  KJRT.Answers["j1"].clear();
  KJRT.Answers["j1"][-1] = KJobReserveTestAnswer{false, 0, nullptr, KTEST_NOW + 700};
  // The lambda below captures nothing, so it reaches the node through a static variable, which is
  // set afresh from the fixture.
  static knode_t *StaticA;
  StaticA = A;
  const kjobreservecalls_t Switching{
      [](kjob_t *Job, kpar_t **PP, int *NC, int *TC, knl_t *MNL, long *S, long *Next,
         kbool_t DoRemote, kbool_t CPA, char *EMsg) {
        // Swaps the scripted answer before passing the call on, so the call that first asks for
        // now + 700 already gets the start.
        if (*S >= KTEST_NOW + 700)
          KJRT.Answers["j1"][-1] = KJobReserveTestAnswer{true, KTEST_NOW + 700, StaticA, 0};
        return KJobReserveTestEStart(Job, PP, NC, TC, MNL, S, Next, DoRemote, CPA, EMsg);
      },
      KJobReserveTestPolicy, nullptr, nullptr};
  KJobReserveSetCalls(&Switching);
  ASSERT_EQ(SUCCESS, Reserve(J, nullptr, kjrDeadline));
  ASSERT_EQ(2u, KJRT.Calls.size());
  EXPECT_EQ(KTEST_NOW + 700, KJRT.Calls[1].Asked);
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(KTEST_NOW + 700, static_cast<long>(J->Rsv->StartTime));
  // The second requirement carries a reservation of its own, named after the job with its index
  // added.
  ASSERT_NE(nullptr, J->Req[1]->R);
  EXPECT_STREQ("j1.1", J->Req[1]->R->Name);
}

// The search finds nothing, which would defer an ordinary job. With kjifReserveAlways set, the
// system job is put on its requested host from now until 3600, and its type becomes kjrQOSReserved
// although kjrPriority was asked for.
TEST_F(KJobReserveTest, ASystemJobThatMustBeReservedTakesItsHostsFromNow)
{
  kjob_t *J = ShapedJob("sys.1");
  J->System = new ksysjob_t;
  bmset(&J->IFlags, kjifReserveAlways);
  KNLAdd(&J->ReqHList, B, 1);
  NoStart("sys.1");
  KSched.MaxJobStartPerIteration = -1;
  ASSERT_EQ(SUCCESS, Reserve(J, nullptr, kjrPriority));
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(kjrQOSReserved, J->RType);
  EXPECT_EQ(KTEST_NOW, static_cast<long>(J->Rsv->StartTime));
  EXPECT_EQ("S:0:1 E:3600:1", Events(B, J->Rsv));
  EXPECT_EQ("", Events(A));
  EXPECT_TRUE(bmisclear(&J->Hold)) << "reserved instead of deferred";
}

// Calls the forced path directly with inputs it must refuse: no requested hosts, two requirements,
// eight tasks on one host that cannot hold them, and no job. None of them may leave a reservation
// behind.
TEST_F(KJobReserveTest, ForceReserveNeedsOneRequirementAndRequestedHosts)
{
  KSched.MaxJobStartPerIteration = -1;
  kjob_t *NoHosts = ShapedJob("j1");
  EXPECT_EQ(FAILURE, KJobForceReserve(NoHosts, nullptr));
  kjob_t *TwoReqs = ShapedJob("j2");
  KNLAdd(&TwoReqs->ReqHList, A, 1);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(TwoReqs, &RQ));
  EXPECT_EQ(FAILURE, KJobForceReserve(TwoReqs, nullptr));
  kjob_t *Busy = ShapedJob("j3", 8); // more tasks than the host holds
  KNLAdd(&Busy->ReqHList, A, 1);
  EXPECT_EQ(FAILURE, KJobForceReserve(Busy, nullptr));
  EXPECT_EQ(FAILURE, KJobForceReserve(nullptr, nullptr));
  EXPECT_TRUE(KRsvHT.empty());
}

// Adds what KJobPReserve looks at before it reserves: a first bucket with room for two
// reservations and a start priority for each partition.
class KJobPReserveTest : public KJobReserveTest {
 protected:
  void SetUp() override
  {
    KJobReserveTest::SetUp();
    KPar[0].QOSBucket[0].RsvDepth = 2;
    for (int I = 0; I <= KMAX_PAR; I++)
      Prio[I] = 100 + I;
  }
  // Builds a job that has just been queued and that the search can always start on node a, so a
  // refusal in these tests comes from the checks before the search.
  kjob_t *PJob(const char *Name)
  {
    kjob_t *J = ShapedJob(Name);
    J->SystemQueueTime = KTEST_NOW;
    for (int I = 0; I <= KMAX_PAR; I++)
      EXPECT_TRUE(J->PStartPriority.Set(I, Prio[I]));
    // Registers the job so that TearDown clears its QoS pointer and priorities.
    Borrowed.push_back(J);
    Answer(Name, KTEST_NOW, A);
    return J;
  }
  long Prio[KMAX_PAR + 1] = {};
  kqos_t Q{};
};

// A job is turned away for depth when its bucket is full and its partition offers no further room.
// After two reservations the bucket of depth 2 is full, yet a partition depth of 3 admits one
// more, bringing both counters to 3; the next job is refused.
TEST_F(KJobPReserveTest, DepthLimitsPriorityReservationsPerIteration)
{
  struct Row {
    const char *Name;
    int ParDepth;      // P's ParBucketRsvDepth
    bool QOSReserved;  // over its QoS queue-time threshold
    bool ResetFirst;   // a new iteration
    int WantRC;
    bool WantRej;
    int WantBucket, WantPar; // counters after
  };
  // Rows run in order on the same counters.
  const Row Rows[] = {
      {"first of the bucket", 0, false, false, SUCCESS, false, 1, 1},
      {"second of the bucket", 0, false, false, SUCCESS, false, 2, 2},
      {"the bucket is full", 0, false, false, FAILURE, true, 2, 2},
      {"a QoS-reserved job passes uncounted", 0, true, false, SUCCESS, false, 2, 2},
      {"the partition still has room", 3, false, false, SUCCESS, false, 3, 3},
      {"the partition is full too", 3, false, false, FAILURE, true, 3, 3},
      {"a new iteration starts from zero", 0, false, true, SUCCESS, false, 1, 1},
  };
  int Seq = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Stands for the start of a new iteration; without it the counters carry over from row to row,
    // as the expected values assume.
    if (R.ResetFirst)
      KSchedResetPriorityRsvCounts();
    const std::string Name = "p" + std::to_string(Seq++);
    kjob_t *J = PJob(Name.c_str());
    if (R.QOSReserved) {
      // The job has waited 100 seconds against a threshold of 10, so it is reserved as
      // kjrQOSReserved and leaves both counters as they were.
      Q.QTRsvThreshold = 10;
      J->Credential.Q = &Q;
      J->SystemQueueTime = KTEST_NOW - 100;
    }
    KPar[1].ParBucketRsvDepth = R.ParDepth;
    // Starts with the opposite of the expected value, so the check fails if the flag is never
    // written.
    bool Rej = !R.WantRej;
    EXPECT_EQ(R.WantRC, KJobPReserve(J, &KPar[1], TRUE, 0, &Rej));
    EXPECT_EQ(R.WantRej, Rej);
    EXPECT_EQ(R.WantBucket, KSchedGetQOSRsvCount(0));
    EXPECT_EQ(R.WantPar, KSchedGetParRsvCount(1));
    if (R.WantRC == SUCCESS) {
      ASSERT_NE(nullptr, J->Rsv);
      EXPECT_EQ(R.QOSReserved ? kjrQOSReserved : kjrPriority, J->RType);
      EXPECT_EQ(101, J->Rsv->Priority) << "the start priority in partition 1";
      EXPECT_EQ(TRUE, bmisset(&J->Rsv->Flags, krfPreemptible));
    } else {
      EXPECT_EQ(nullptr, J->Rsv);
    }
  }
}

// Sorts refusals by the flag they return. A hold, a QoS that forbids reservations, a job that is
// too small or a recently changed reservation leave it false; a policy of never or a QoS outside
// the buckets sets it true. No refused row reaches the search.
TEST_F(KJobPReserveTest, RefusalsLeaveTheDepthFlagClear)
{
  struct Row {
    const char *Name;
    std::function<void(kjob_t *, kqos_t *)> Set;
    int WantRC;
    bool WantRej, WantSearch;
  };
  const Row Rows[] = {
      {"held", [](kjob_t *J, kqos_t *) { bmset(&J->Hold, khUser); }, FAILURE, false, false},
      {"QoS without reservations",
       [](kjob_t *J, kqos_t *Q) {
         bmset(&Q->Flags, kqfNoReservation);
         J->Credential.Q = Q;
       },
       FAILURE, false, false},
      {"too small",
       [](kjob_t *J, kqos_t *) {
         KSched.MinPrioRsvSize = 4;
         // The minimum size is inclusive: 3 processors against 4 are refused here, and 4 pass in
         // the next row.
         J->TotalProcCount = 3;
       },
       FAILURE, false, false},
      {"large enough",
       [](kjob_t *J, kqos_t *) {
         KSched.MinPrioRsvSize = 4;
         J->TotalProcCount = 4;
       },
       SUCCESS, false, true},
      {"reservation modified 119 seconds ago",
       [](kjob_t *J, kqos_t *) {
         knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
         KNLAdd(&NL[0], KJobReserveTestNode("b"), 1);
         KRsvJCreate(J, NL, KTEST_NOW + 5000, kjrPriority, nullptr, FALSE);
         // A reservation changed less than 120 seconds ago is left in place; at exactly 120
         // seconds, in the next row, it may be replaced.
         J->Rsv->MTime = KTEST_NOW - 119;
       },
       FAILURE, false, false},
      {"reservation modified 120 seconds ago",
       [](kjob_t *J, kqos_t *) {
         knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
         KNLAdd(&NL[0], KJobReserveTestNode("b"), 1);
         KRsvJCreate(J, NL, KTEST_NOW + 5000, kjrPriority, nullptr, FALSE);
         J->Rsv->MTime = KTEST_NOW - 120;
       },
       SUCCESS, false, true},
      {"policy never", [](kjob_t *, kqos_t *) { KPar[0].RsvPolicy = krpNever; }, FAILURE, true,
       false},
      {"partition policy overrides the global never",
       [](kjob_t *, kqos_t *) {
         KPar[0].RsvPolicy = krpNever;
         KPar[1].RsvPolicy = krpHighest;
       },
       SUCCESS, false, true},
      {"QoS in no bucket",
       [](kjob_t *J, kqos_t *Q) {
         KUStrCpy(KPar[0].QOSBucket[1].Name, "b1", KMAX_NAME);
         KPar[0].QOSBucket[1].RsvDepth = 5;
         J->Credential.Q = Q;
         // The value 1 is neither null nor the address of Q, so the list has no free entry and no
         // match. It points at nothing and may only be compared, never followed.
         for (kqos_t *&E : KPar[0].QOSBucket[1].List)
           E = reinterpret_cast<kqos_t *>(1); // full list of other QoS
       },
       FAILURE, true, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Q = kqos_t{};
    kjob_t *J = PJob("p1");
    R.Set(J, &Q);
    KJRT.Calls.clear();
    bool Rej = !R.WantRej;
    EXPECT_EQ(R.WantRC, KJobPReserve(J, &KPar[1], TRUE, 0, &Rej));
    EXPECT_EQ(R.WantRej, Rej);
    EXPECT_EQ(R.WantSearch, !KJRT.Calls.empty());
    // The name is set only by the row that filled the list. The dummy pointers are taken out again
    // before the next teardown can come across them.
    if (KPar[0].QOSBucket[1].Name[0] != '\0')
      for (kqos_t *&E : KPar[0].QOSBucket[1].List)
        E = nullptr;
  }
}

// Thresholds must be exceeded, not just reached. The expansion factor is queue time plus wall time
// over wall time: (100 + 100) / 100 = 2 passes a threshold of 1 but not of 2. A zero wall time is
// divided by one, so a wait of 5 gives factor 5.
TEST_F(KJobPReserveTest, ThresholdsEntitleJobs)
{
  struct Row {
    const char *Name;
    KRsvThresholdEnum Type;
    int Value;
    long QueueTime, WallTime;
    int Bypass;
    bool Want;
  };
  const Row Rows[] = {
      {"queue time above", krttQueueTime, 99, 100, 3600, 0, true},
      {"queue time equal", krttQueueTime, 100, 100, 3600, 0, false},
      {"expansion factor above", krttXFactor, 1, 100, 100, 0, true},   // factor 2
      {"expansion factor equal", krttXFactor, 2, 100, 100, 0, false},
      {"zero wall time divides by one", krttXFactor, 4, 5, 0, 0, true}, // factor 5
      {"zero wall time, factor equal", krttXFactor, 5, 5, 0, 0, false},
      {"bypassed more often", krttBypass, 2, 0, 3600, 3, true},
      {"bypassed as often", krttBypass, 3, 0, 3600, 3, false},
      {"no threshold", krttNONE, 1000, 0, 3600, 0, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KPar[0].RsvTType = R.Type;
    KPar[0].RsvTValue = R.Value;
    kjob_t *J = PJob("p1");
    J->SystemQueueTime = KTEST_NOW - R.QueueTime;
    // Both the current slot and the shape's slot are set, so the factor is the same whichever of
    // them is read.
    J->SpecWCLimit[0] = R.WallTime;
    J->SpecWCLimit[1] = R.WallTime;
    J->BypassCount = R.Bypass;
    bool Rej = false;
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, KJobPReserve(J, &KPar[1], TRUE, 0, &Rej));
    // Missing the threshold is reported through the same flag as a full bucket.
    EXPECT_EQ(!R.Want, Rej);
  }
}

// With the third argument FALSE the search gets no partition, while the counter of the partition
// passed in still goes up. The null last argument shows that the flag is optional.
TEST_F(KJobPReserveTest, AnUnlockedPartitionLetsTheJobGoAnywhere)
{
  kjob_t *J = PJob("p1");
  ASSERT_EQ(SUCCESS, KJobPReserve(J, &KPar[1], FALSE, 0, nullptr));
  ASSERT_EQ(1u, KJRT.Calls.size());
  EXPECT_EQ(-1, KJRT.Calls[0].PIn);
  EXPECT_EQ(1, KSchedGetParRsvCount(1)) << "the partition that scheduled it counts it";
  EXPECT_EQ(FAILURE, KJobPReserve(nullptr, &KPar[1], FALSE, 0, nullptr));
}

// When another partition is tried, the job ends up with one reservation: the old one at 1000 stays
// if the new start is 1500, and gives way at 500 or at an equal 1000.
TEST_F(KJobReserveTest, PerPartitionSchedulingKeepsTheEarlierReservation)
{
  struct Row {
    const char *Name;
    long StartB;   // offset of the start found in partition 2
    bool WantOld;  // the reservation in partition 1 stays
  };
  const Row Rows[] = {
      {"the other partition starts later", 1500, true},
      {"the other partition starts earlier", 500, false},
      {"equal starts take the new one", 1000, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.PerPartitionScheduling = TRUE;
    kjob_t *J = ShapedJob("j1");
    knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
    KNLAdd(&NL[0], A, 1);
    ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KTEST_NOW + 1000, kjrPriority, nullptr, FALSE));
    krsv_t *Old = J->Rsv;
    ASSERT_EQ(1, Old->PtIndex);
    Answer("j1", KTEST_NOW + R.StartB, B);
    EXPECT_EQ(SUCCESS, Reserve(J, &KPar[2], kjrDeadline));
    ASSERT_NE(nullptr, J->Rsv);
    // The job and its first requirement must both point at the survivor; otherwise one of them
    // would refer to the reservation that was destroyed.
    EXPECT_EQ(J->Rsv, J->Req[0]->R);
    EXPECT_EQ(1u, KRsvHT.size()) << "one of the two is destroyed";
    krsv_t *Found = nullptr;
    // Both candidates were made for the same job, so the name lookup has to lead to the one that
    // was kept.
    ASSERT_EQ(SUCCESS, KRsvTableFind("j1", &Found));
    EXPECT_EQ(J->Rsv, Found);
    if (R.WantOld) {
      EXPECT_EQ(Old, J->Rsv);
      // The type goes back with the old reservation, although the call asked for kjrDeadline.
      EXPECT_EQ(kjrPriority, J->RType);
      EXPECT_EQ("S:1000:1 E:4600:1", Events(A));
      EXPECT_EQ("", Events(B));
    } else {
      EXPECT_EQ(KTEST_NOW + R.StartB, static_cast<long>(J->Rsv->StartTime));
      EXPECT_EQ(kjrDeadline, J->RType);
      EXPECT_EQ("", Events(A));
      EXPECT_EQ(2, J->Rsv->PtIndex);
    }
  }
}

// If the other partition has no start, the same reservation object comes back to the job, the
// requirement and the table, with its old type.
TEST_F(KJobReserveTest, PerPartitionFailureGivesTheOldReservationBack)
{
  KSched.PerPartitionScheduling = TRUE;
  kjob_t *J = ShapedJob("j1");
  knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
  KNLAdd(&NL[0], A, 1);
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KTEST_NOW + 1000, kjrPriority, nullptr, FALSE));
  krsv_t *Old = J->Rsv;
  NoStart("j1");
  EXPECT_EQ(FAILURE, Reserve(J, &KPar[2], kjrDeadline));
  EXPECT_EQ(Old, J->Rsv);
  EXPECT_EQ(Old, J->Req[0]->R);
  EXPECT_EQ(kjrPriority, J->RType);
  krsv_t *Found = nullptr;
  ASSERT_EQ(SUCCESS, KRsvTableFind("j1", &Found));
  EXPECT_EQ(Old, Found);
  EXPECT_TRUE(bmisclear(&J->Hold)) << "no deferral under per-partition scheduling";
}

int KJobReserveTestCreateFails = 0; // creations the double still refuses
// Creation double that refuses as many calls as the counter says and then passes on to the real
// creation, so a test can fail one step and let the following one work.
int KJobReserveTestCreate(kjob_t *J, const knl_t *MNL, long Start, KJRsvSubTypeEnum Type,
                          krsv_t **RP, kbool_t NoRsvTransition)
{
  if (KJobReserveTestCreateFails > 0) {
    KJobReserveTestCreateFails--;
    return FAILURE;
  }
  return KRsvJCreate(J, MNL, Start, Type, RP, NoRsvTransition);
}

TEST_F(KJobReserveTest, AFailedCreationMakesTheDroppedReservationAgain)
{
  KSched.PerPartitionScheduling = TRUE;
  const kjobreservecalls_t Calls{KJobReserveTestEStart, KJobReserveTestPolicy,
                                 KJobReserveTestCreate, nullptr};
  KJobReserveSetCalls(&Calls);
  // One refusal hits the new reservation on node b; the next creation, which brings back the old
  // one on node a, goes through.
  KJobReserveTestCreateFails = 1;
  kjob_t *J = ShapedJob("j1");
  knl_t NL[KMAX_REQ_PER_JOB]; // one list per requirement, as the reservation reads them
  KNLAdd(&NL[0], A, 1);
  // Called directly and not through the installed double, so the refusal is still unused when
  // Reserve runs.
  ASSERT_EQ(SUCCESS, KRsvJCreate(J, NL, KTEST_NOW + 1000, kjrPriority, nullptr, FALSE));
  Answer("j1", KTEST_NOW + 500, B);
  CaptureLog(9);
  EXPECT_EQ(FAILURE, Reserve(J, &KPar[2], kjrDeadline));
  // The old reservation is made anew here, so the test compares its type, start and events instead
  // of its address.
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(kjrPriority, J->RType);
  EXPECT_EQ(KTEST_NOW + 1000, static_cast<long>(J->Rsv->StartTime));
  EXPECT_EQ("S:1000:1 E:4600:1", Events(A, J->Rsv));
  EXPECT_EQ("", Events(B));
  EXPECT_NE(std::string::npos, LogText().find("Cannot create reservation for job 'j1'."));
}

// Without a job the choice fails; with a job but neither candidate it succeeds and leaves the job
// unreserved.
TEST_F(KJobReserveTest, SelectReservationArguments)
{
  EXPECT_EQ(FAILURE, __KJobSelectReservation(nullptr, nullptr, nullptr));
  kjob_t *J = ShapedJob("j1");
  EXPECT_EQ(SUCCESS, __KJobSelectReservation(J, nullptr, nullptr));
  EXPECT_EQ(nullptr, J->Rsv);
}

} // namespace
