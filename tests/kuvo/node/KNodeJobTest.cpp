/*
 * Checks what a node does with the jobs, reservations and virtual machines on it: counting usage,
 * deriving its state, preempting, signalling and detaching jobs. Preemption, signals and
 * reservation access go through function tables, which the fixture fills with doubles that record
 * calls or answer by name. A test builds nodes, jobs and reservations with the helpers, calls one
 * KNode function, then compares the recorded strings or the node's fields. The recorder is shared
 * by the whole file, so it is emptied before each test.
 */
#include "KNodeJob.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCRes.h"
#include "KJobLife.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeOps.h"
#include "KNodeTestUtil.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// Recording doubles of job preemption and job signals: each call is kept as
// "job:policy:admin:message" or "job:signal:action"; jobs named in Refuse fail.
struct KNodeJobCalls {
  std::vector<std::string> Preempts, Signals;
  std::vector<std::string> Refuse;
  bool Refused(const char *Name) const
  {
    for (const std::string &R : Refuse)
      if (R == Name)
        return true;
    return false;
  }
} KNodeJobRec;

// Stands in for job preemption. It does nothing to the job or the node, so changes seen in either
// after a call come from the function under test.
int KNodeJobTestPreempt(kjob_t *J, kjob_t *, kjob_t **, const char *Message,
                        KPreemptPolicyEnum Policy, kbool_t Admin, const char *, char *EMsg, int *)
{
  // The call is recorded before the refusal check, so a refused job still appears in the list and
  // the tests can see where a loop stopped.
  KNodeJobRec.Preempts.push_back(std::string(J->Name) + ":" + std::to_string(Policy) + ":" +
                                 std::to_string(Admin) + ":" + (Message ? Message : "NULL"));
  if (KNodeJobRec.Refused(J->Name)) {
    // The write is bounded by KMAX_LINE, so the caller must pass a buffer of at least that size.
    snprintf(EMsg, KMAX_LINE, "refused");
    return FAILURE;
  }
  return SUCCESS;
}

// Keeps the signal number and the action text side by side, which lets a test see whether an
// action was passed on as a number or as a name.
int KNodeJobTestSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *)
{
  KNodeJobRec.Signals.push_back(std::string(J->Name) + ":" + std::to_string(Sig) + ":" +
                                (Action ? Action : "NULL"));
  if (KNodeJobRec.Refused(J->Name)) {
    snprintf(EMsg, KMAX_LINE, "refused");
    return FAILURE;
  }
  return SUCCESS;
}

// Reservation access double: reservations whose name starts with "open" admit every job.
int KNodeJobTestAccess(const krsv_t *R, const kjob_t *, const knode_t *, long, const kaclcon_t *,
                       kbool_t, kbool_t *, kbool_t *, KNodeAffinityTypeEnum *, char *)
{
  // Only the first four characters of the reservation name decide; job, node and time play no
  // part.
  return (strncmp(R->Name, "open", 4) == 0) ? SUCCESS : FAILURE;
}

} // namespace

class KNodeJobTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
    // The recorder outlives a test, so calls or refusals left by an earlier one would otherwise
    // show up in the next.
    KNodeJobRec = KNodeJobCalls{};
    knodeops_t Ops{};
    Ops.Preempt = KNodeJobTestPreempt;
    Ops.JobSignal = KNodeJobTestSignal;
    KNodeOpsSet(&Ops);
    krsvdir_t D{};
    D.CheckJAccess = KNodeJobTestAccess;
    KRsvDirSet(&D);
  }
  void TearDown() override
  {
    // Jobs go while the doubles are still installed, so a preempt or signal call made during
    // removal would reach them.
    for (kjob_t *&J : Jobs)
      KJobRemove(&J);
    for (krsv_t *R : Rsvs)
      delete R;
    KNodeOpsSet(nullptr);
    KRsvDirSet(nullptr);
    KNodeTableReset();
    KNodeTest::TearDown();
  }

  // Memory is tied to the processor count, 1000 for each, so a node of 8 has 8000 and expected
  // memory can be worked out from the processors.
  knode_t *Node(const char *Name, int Procs)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->CRes.Procs = Procs;
    N->CRes.Mem = 1000 * Procs;
    return N;
  }
  // Creates a job that TearDown removes. With a node given, the job's name is entered in that
  // node's JMap; with null, the job exists but no node lists it.
  kjob_t *Job(const char *Name, knode_t *N, KJobStateEnum State = kjsRunning)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    J->State = State;
    Jobs.push_back(J);
    if (N != nullptr)
      N->JMap[Name] = 1;
    return J;
  }
  // A reservation held in this test, with an end event of TC tasks on N (the event caches it,
  // so no reservation table is needed).
  krsv_t *Rsv(const char *Name, KRsvTypeEnum Type, long Start, knode_t *N, int TC, int Procs)
  {
    krsv_t *R = new krsv_t;
    snprintf(R->Name, sizeof(R->Name), "%s", Name);
    R->Type = Type;
    R->StartTime = Start;
    R->EndTime = Start + 3600;
    // The amounts are per task: TC tasks of Procs processors take TC * Procs from the node.
    R->DRes.Procs = Procs;
    R->DRes.Mem = 100 * Procs;
    Rsvs.push_back(R);
    // Both ends are entered, keyed by time, so code that walks N->RE meets the start before the
    // end.
    for (KREEnum T : {kreStart, kreEnd}) {
      kre_t *E = new kre_t;
      E->Time = (T == kreStart) ? Start : Start + 3600;
      E->Type = T;
      E->TC = TC;
      E->HasCachedRsv = TRUE;
      E->CachedRsv = R;
      snprintf(E->RsvName, sizeof(E->RsvName), "%s", Name);
      N->RE.emplace(E->Time, E);
    }
    return R;
  }
  // A system job needs both the System record with its type and the flag; one of the tests below
  // takes the flag away alone.
  void SysJob(kjob_t *J, KSystemJobTypeEnum Type)
  {
    J->System = new ksysjob_t;
    J->System->JobType = Type;
    bmset(&J->Flags, kjfSystemJob);
  }

  // Both lists own what the helpers made, and TearDown releases it. The tests must not delete
  // these objects themselves.
  std::vector<kjob_t *> Jobs;
  std::vector<krsv_t *> Rsvs;
};

TEST_F(KNodeJobTest, SumJobUsageRemovesOnlyStartedJobReservations)
{
  knode_t *N = Node("n1", 8);
  kcres_t Out{};
  EXPECT_EQ(FAILURE, KNodeSumJobUsage(N, &Out)) << "no reservation events";
  Rsv("future", krtJob, KSched.Time + 60, N, 2, 1);
  ASSERT_EQ(SUCCESS, KNodeSumJobUsage(N, &Out));
  EXPECT_EQ(8, Out.Procs) << "a job reservation that has not started takes nothing";
  EXPECT_EQ(8000, Out.Mem);

  Rsv("started", krtJob, KSched.Time - 60, N, 3, 2);
  Rsv("maint", krtUser, KSched.Time - 60, N, 1, 4);
  ASSERT_EQ(SUCCESS, KNodeSumJobUsage(N, &Out));
  // 8 processors less 3 * 2 leaves 2. The user reservation would have taken 4 more, and the future
  // job 2 more.
  EXPECT_EQ(2, Out.Procs) << "3 tasks of 2 processors; the user reservation does not count";
  // Each of the 3 tasks takes 200, hence the 600.
  EXPECT_EQ(8000 - 600, Out.Mem);

  // This one starts exactly now and already counts. Its 10 * 2 processors exceed the 8 there are,
  // so the result is held at 0.
  Rsv("huge", krtJob, KSched.Time, N, 10, 2);
  ASSERT_EQ(SUCCESS, KNodeSumJobUsage(N, &Out));
  EXPECT_EQ(0, Out.Procs) << "never below zero";
}

TEST_F(KNodeJobTest, VirtualMachinesTakingAllProcessorsMakeTheNodeBusy)
{
  knode_t *N = Node("h1", 8);
  N->State = knsIdle;
  kvm_t A{}, B{};
  // Each machine takes half of the 8 processors, so the state may change only once both are in the
  // list.
  A.DRes.Procs = 4;
  B.DRes.Procs = 4;
  KULLAdd(&N->VMList, "vm1", &A, nullptr, nullptr);
  EXPECT_EQ(SUCCESS, KNodeUpdateStateFromVMs(N));
  EXPECT_EQ(knsIdle, N->State) << "one machine of 4 leaves room";
  KULLAdd(&N->VMList, "vm2", &B, nullptr, nullptr);
  EXPECT_EQ(SUCCESS, KNodeUpdateStateFromVMs(N));
  EXPECT_EQ(knsBusy, N->State);
  // The machines are locals while the node stays in the table until TearDown, so its list must be
  // dropped before they go out of scope.
  KULLFree(&N->VMList, nullptr);
  EXPECT_EQ(SUCCESS, KNodeUpdateStateFromVMs(nullptr));
}

TEST_F(KNodeJobTest, AvailableGResFollowsDelayReportAndExternalUse)
{
  int GPU = GRes("gpu"), FPGA = GRes("fpga"), Lic = GRes("lic");
  knode_t *N = Node("g1", 8);
  // Each resource takes a different path: gpu is 4 configured less 1 used externally, fpga has a
  // reported count, and lic is held back by a start date.
  N->CRes.GenericRes.SetCount(GPU, 4);
  N->CRes.GenericRes.SetCount(FPGA, 2);
  N->CRes.GenericRes.SetCount(Lic, 5);
  // 9 differs from the 2 configured, so the check below can tell a kept report from a recalculated
  // value.
  N->ARes.GenericRes.SetCount(FPGA, 9);
  N->XRes = new kcres_t{};
  N->XRes->GenericRes.SetCount(GPU, 1);
  KGRes.GRes[Lic]->StartDelayDate = KSched.Time + 60;
  // The manager reported the fpga count itself.
  ASSERT_EQ(SUCCESS, KSchedMarkAResReported(N->Index, FPGA));

  ASSERT_EQ(SUCCESS, KNodeUpdateAvailableGRes(N));
  EXPECT_EQ(3, N->ARes.GenericRes.GetIndexCount(GPU)) << "configured less externally used";
  EXPECT_EQ(9, N->ARes.GenericRes.GetIndexCount(FPGA)) << "the reported count stays";
  EXPECT_EQ(0, N->ARes.GenericRes.GetIndexCount(Lic)) << "start delay running";
  EXPECT_EQ(KSched.Time + 60, static_cast<long>(KGRes.GRes[Lic]->StartDelayDate));

  // One second past the date, which was 60 seconds ahead. The full 5 become available.
  KSched.Time += 61;
  ASSERT_EQ(SUCCESS, KNodeUpdateAvailableGRes(N));
  EXPECT_EQ(5, N->ARes.GenericRes.GetIndexCount(Lic));
  EXPECT_EQ(0UL, KGRes.GRes[Lic]->StartDelayDate) << "a passed date is cleared";
  // The mark is keyed by node index rather than by the node itself, so it is removed before
  // another node can have that index.
  KSchedClearAResReported();
}

TEST_F(KNodeJobTest, PreemptJobsTakesTheMapAsItStandsAndHonoursBestEffort)
{
  knode_t *N = Node("p1", 8);
  Job("a", N);
  Job("b", N);
  Job("c", N);
  N->JMap["gone"] = 1; // no such job: passed over
  KSched.PreemptPolicy = kppSuspend;
  // The job in the middle refuses: a before it shows that work was done, and c after it shows
  // whether the loop went on.
  KNodeJobRec.Refuse = {"b"};

  CaptureLog(3);
  // kppNONE asks for the scheduler's own policy, so kppSuspend is what the double must see.
  EXPECT_EQ(FAILURE, KNodePreemptJobs(N, "why", kppNONE, FALSE));
  const std::string Pol = std::to_string(kppSuspend);
  EXPECT_EQ((std::vector<std::string>{"a:" + Pol + ":1:why", "b:" + Pol + ":1:why"}),
            KNodeJobRec.Preempts)
      << "stops at the first failure, policy from the scheduler, as administrator";
  EXPECT_NE(std::string::npos,
            LogText().find("cannot preempt job 'b' in KNodePreemptJobs (EMsg='refused')"));

  KNodeJobRec.Preempts.clear();
  // Best effort tries every job in the map, yet the earlier refusal still makes the overall result
  // a failure.
  EXPECT_EQ(FAILURE, KNodePreemptJobs(N, "why", kppCancel, TRUE));
  EXPECT_EQ(3u, KNodeJobRec.Preempts.size()) << "best effort goes on";
  EXPECT_EQ("c:" + std::to_string(kppCancel) + ":1:why", KNodeJobRec.Preempts[2]);

  KNodeJobRec.Refuse.clear();
  EXPECT_EQ(SUCCESS, KNodePreemptJobs(N, "why", kppCancel, FALSE));
  EXPECT_EQ(SUCCESS, KNodePreemptJobs(nullptr, "why", kppCancel, FALSE));
}

// A numeric action arrives as the number together with its text, a name arrives with -1 as the
// number, and a null action becomes "sigint".
TEST_F(KNodeJobTest, SignalJobsReadsNumbersNamesAndTheDefault)
{
  knode_t *N = Node("s1", 4);
  Job("j1", N);
  struct Row {
    const char *Name, *Action, *Want;
  };
  const Row Rows[] = {
      {"number", "9", "j1:9:9"},
      {"name", "SIGTERM", "j1:-1:SIGTERM"},
      {"none", nullptr, "j1:-1:sigint"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeJobRec.Signals.clear();
    EXPECT_EQ(SUCCESS, KNodeSignalJobs(N, R.Action, FALSE));
    ASSERT_EQ(1u, KNodeJobRec.Signals.size());
    EXPECT_EQ(R.Want, KNodeJobRec.Signals[0]);
  }
  KNodeJobRec.Refuse = {"j1"};
  CaptureLog(3);
  EXPECT_EQ(FAILURE, KNodeSignalJobs(N, "9", TRUE));
  EXPECT_NE(std::string::npos, LogText().find("cannot signal job 'j1' in KNodeSignalJobs"));
}

TEST_F(KNodeJobTest, GetSysJobMatchesTypeAndActivity)
{
  knode_t *N = Node("y1", 8);
  kjob_t *J = Job("power.1", nullptr);
  SysJob(J, ksjtPowerOn);
  // The job was made without a node, so the reservation's J is the only link from this node to it.
  Rsv("power.1", krtJob, KSched.Time, N, 1, 1)->J = J;
  struct Row {
    const char *Name;
    KSystemJobTypeEnum Type;
    KJobStateEnum State;
    // This takes three values: TRUE asks for an active job, FALSE for an inactive one, and 2
    // accepts both.
    kbool_t IsActive;
    int Want;
  };
  const Row Rows[] = {
      {"running, active only", ksjtPowerOn, kjsRunning, TRUE, SUCCESS},
      {"running, inactive only", ksjtPowerOn, kjsRunning, FALSE, FAILURE},
      {"running, any state", ksjtPowerOn, kjsRunning, 2, SUCCESS},
      {"idle, inactive only", ksjtPowerOn, kjsIdle, FALSE, SUCCESS},
      {"idle, active only", ksjtPowerOn, kjsIdle, TRUE, FAILURE},
      {"other type", ksjtOSProvision, kjsRunning, 2, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->State = R.State;
    // The pointer starts as a non-null dummy, so a failed search must be seen to set it to null.
    kjob_t *Got = reinterpret_cast<kjob_t *>(1);
    EXPECT_EQ(R.Want, KNodeGetSysJob(N, R.Type, R.IsActive, &Got));
    EXPECT_EQ(R.Want == SUCCESS ? J : nullptr, Got);
  }
  bmunset(&J->Flags, kjfSystemJob);
  // The reservation, the type and the state still fit; the cleared flag alone makes the search
  // fail.
  EXPECT_EQ(FAILURE, KNodeGetSysJob(N, ksjtPowerOn, 2, nullptr)) << "not flagged a system job";
}

TEST_F(KNodeJobTest, CannotRunJobNowOnlyForWholeNodeReservationsThatRefuse)
{
  knode_t *N = Node("r1", 8);
  kjob_t *J = Job("j", nullptr);
  // The job would run from now for 3600 seconds. A reservation starting at 1800 falls within that
  // time, while one starting at 3601 does not.
  J->WCLimit = 3600;
  struct Row {
    const char *Name, *Rsv;
    KRsvTypeEnum Type;
    // Given as seconds from the current scheduler time.
    long Start;
    // -1 processors for a task stands for the whole node. 4 tasks of 2 also cover all 8, while 1
    // task of 4 leaves room.
    int TC, Procs;
    kbool_t Want;
  };
  const Row Rows[] = {
      {"whole node, refuses", "maint", krtUser, 1800, 1, -1, TRUE},
      {"all processors by tasks, refuses", "maint", krtUser, 0, 4, 2, TRUE},
      {"part of the node", "maint", krtUser, 0, 1, 4, FALSE},
      {"starts after the job ends", "maint", krtUser, 3601, 1, -1, FALSE},
      {"admits the job", "open", krtUser, 0, 1, -1, FALSE},
      {"a job reservation", "other", krtJob, 0, 1, -1, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Events of the previous row would otherwise still be on the node and could decide this row.
    // The reservations themselves stay in Rsvs until TearDown.
    for (auto &E : N->RE)
      delete E.second;
    N->RE.clear();
    Rsv(R.Rsv, R.Type, KSched.Time + R.Start, N, R.TC, R.Procs);
    EXPECT_EQ(R.Want, KNodeCannotRunJobNow(N, J));
  }
}

TEST_F(KNodeJobTest, SuspendedJobsBlockOnlyWithAHigherRunPriority)
{
  knode_t *N = Node("u1", 8);
  kjob_t *J = Job("new", nullptr);
  // The start priority of the waiting job is compared with the run priority of the suspended one,
  // and only a strictly higher run priority blocks.
  J->CurrentStartPriority = 100;
  EXPECT_EQ(FALSE, KNodeHasSuspendedJobs(N));
  kjob_t *S = Job("held", N, kjsSuspended);
  EXPECT_EQ(TRUE, KNodeHasSuspendedJobs(N));
  // Filled beforehand so that a successful check must be seen to empty the message.
  char EMsg[KMAX_LINE] = "stale";
  S->RunPriority = 100;
  EXPECT_EQ(SUCCESS, KNodeCheckSuspendedJobs(J, N, EMsg)) << "equal priorities do not block";
  EXPECT_STREQ("", EMsg);
  S->RunPriority = 101;
  EXPECT_EQ(FAILURE, KNodeCheckSuspendedJobs(J, N, EMsg));
  EXPECT_STREQ("job 'held' blocks job 'new' on node 'u1' (101 > 100)", EMsg);
  EXPECT_EQ(SUCCESS, KNodeCheckSuspendedJobs(S, N, EMsg)) << "a job does not block itself";
  // The priority is still 101, but a job that is no longer suspended does not block.
  S->State = kjsRunning;
  EXPECT_EQ(SUCCESS, KNodeCheckSuspendedJobs(J, N, EMsg));
  EXPECT_EQ(SUCCESS, KNodeCheckSuspendedJobs(nullptr, N, EMsg));
}

TEST_F(KNodeJobTest, RemoveJobsRequeuesRestartableCancelsOthersAndDetachesTheNode)
{
  knode_t *N = Node("d1", 8);
  kjob_t *A = Job("a", N);
  kjob_t *B = Job("b", N);
  // The flag decides the policy: a is requeued, while b, without it, is cancelled.
  bmset(&A->Flags, kjfRestartable);
  // The node is entered in the list of the job and in that of its first requirement, because both
  // must lose it.
  for (kjob_t *J : {A, B}) {
    KNLAdd(&J->Req[0]->NodeList, N, 1);
    KNLAdd(&J->NodeList, N, 1);
  }
  EXPECT_EQ(SUCCESS, KNodeRemoveJobs(N));
  EXPECT_EQ((std::vector<std::string>{"a:" + std::to_string(kppRequeue) + ":1:node retired",
                                      "b:" + std::to_string(kppCancel) + ":1:node retired"}),
            KNodeJobRec.Preempts);
  // The preempt double leaves the map untouched, so it is KNodeRemoveJobs itself that empties it
  // and the node lists.
  EXPECT_TRUE(N->JMap.empty());
  EXPECT_EQ(0, KNLCount(&A->Req[0]->NodeList));
  EXPECT_EQ(0, KNLCount(&B->NodeList));
  EXPECT_EQ(FAILURE, KNodeRemoveJobs(nullptr));
}

TEST_F(KNodeJobTest, RemoveJobsStopsAtAFailureButLeavesNoJobPointingAtTheNode)
{
  knode_t *N = Node("d2", 8);
  kjob_t *A = Job("a", N);
  kjob_t *B = Job("b", N);
  for (kjob_t *J : {A, B})
    KNLAdd(&J->Req[0]->NodeList, N, 1);
  KNodeJobRec.Refuse = {"a"};
  EXPECT_EQ(FAILURE, KNodeRemoveJobs(N));
  // Preemption ends with a, but detaching still covers b, for which no preemption was tried. A
  // node about to go away must not stay in a job's list.
  EXPECT_EQ(1u, KNodeJobRec.Preempts.size());
  EXPECT_EQ(0, KNLCount(&A->Req[0]->NodeList));
  EXPECT_EQ(0, KNLCount(&B->Req[0]->NodeList));
  EXPECT_TRUE(N->JMap.empty());
}
