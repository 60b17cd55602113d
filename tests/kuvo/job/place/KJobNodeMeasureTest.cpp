/*
 * Tests four queries about a job and a node: how many boards the job needs, which access policy
 * applies, how long the node's state delays a start, and whether an idle job may use a running
 * job's reservation. A shared fixture holds one job, one requirement and one node, and rebuilds
 * the global scheduler and partition tables that the queries read. Derived fixtures add an
 * operating system to provision or generic resources to run short of. Most tests walk a table of
 * rows, changing the shared records and comparing one answer per row, so what a row changes must
 * be set again or undone before the next.
 */
#include "KJobNodeMeasure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KLog.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KRsvDir.h"
#include "KSNL.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

// The scheduler clock is fixed to this value, so start and end times written as offsets from it
// give exact waits.
#define KJNMT_NOW 1700000000L

// The reservation of an event is the one the test put in its cache.
static krsv_t *KJNMTEventRsv(const kre_t *E)
{
  return (E != nullptr) ? E->CachedRsv : nullptr;
}

// Effective-policy answers of node matching as the test double gives them: the node's own
// effective policy, with every call noted.
struct KJNMTEffCall {
  std::string Node;
  KNodeAccessPolicyEnum NodeEff, Par, Job;
};
// Kept at file level because the hook is a plain function pointer and can carry no state of its
// own. Entries outlive a call, so SetUp clears them, and a test that counts twice must clear them
// in between.
static std::vector<KJNMTEffCall> KJNMTEffCalls;

static int KJNMTEffDouble(const knode_t *N, KNodeAccessPolicyEnum NodeEffNAP,
                          KNodeAccessPolicyEnum ParNAP, KNodeAccessPolicyEnum JobNAP,
                          KNodeAccessPolicyEnum *OP)
{
  KJNMTEffCalls.push_back({N->Name, NodeEffNAP, ParNAP, JobNAP});
  *OP = NodeEffNAP;
  return SUCCESS;
}

// Starts from a neutral state: one requirement, an idle node in partition 1 and the delays of
// partition 0 switched off. A test then sets just the values its answer depends on.
class KJobNodeMeasureTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The resets come before the assignments below, which write into the same global tables and
    // would otherwise be lost.
    KLogReset();
    KSchedReset();
    KParReset();
    KSched.Time = KJNMT_NOW;
    KSched.SharedPtIndex = -1;
    KSched.DefaultNAccessPolicy = knacShared;
    // Partition 0 acts as the global one. None of these names is SHARED, so a test that needs a
    // partition of that name has to rename one.
    for (int I = 0; I <= 2; I++) {
      KPar[I].Index = I;
      snprintf(KPar[I].Name, sizeof(KPar[I].Name), "p%d", I);
    }
    // A delay of -1 is off, and so is 0, as the state table further down shows. The tests set
    // these delays in partition 0 although the node belongs to partition 1.
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
    KPar[0].NodeBusyStateDelayTime = -1;
    KPar[0].UntrackedResDelayTime = -1;
    krsvdir_t D{};
    D.EventRsv = KJNMTEventRsv;
    KRsvDirSet(&D);
    KNLEffNAPolicyFn = nullptr;
    KJNMTEffCalls.clear();
    // The requirement list ends at the first null pointer. Writing both slots again also drops a
    // second requirement left by an earlier table row when SetUp is run again inside a test.
    J.Req[0] = &RQ;
    J.Req[1] = nullptr;
    std::strcpy(J.Name, "job1");
    std::strcpy(N.Name, "n1");
    N.PtIndex = 1;
    N.State = N.EState = knsIdle;
  }
  void TearDown() override
  {
    // The node's event map holds raw pointers made by AddEvent, so the events are deleted before
    // the map is cleared.
    for (auto &E : N.RE)
      delete E.second;
    N.RE.clear();
    // The reservation directory and the policy hook are global; left in place they would still
    // answer in the tests that follow.
    KRsvDirSet(nullptr);
    KNLEffNAPolicyFn = nullptr;
    KParReset();
    KSchedReset();
    KLogReset();
  }

  // Puts a start event of R on N at Time.
  static void AddEvent(knode_t *Node, krsv_t *R, long Time)
  {
    // The event belongs to the node's map from here on and is freed by whoever empties that map.
    // The reservation is only pointed to and must outlive the event.
    kre_t *E = new kre_t;
    E->Time = Time;
    E->Type = 1;
    E->CachedRsv = R;
    E->HasCachedRsv = TRUE;
    std::strcpy(E->RsvName, R->Name);
    Node->RE.emplace(Time, E);
  }

  long Delay(const kreq_t *Req, int TC = 1)
  {
    // No row expects -99, so a call that reports success without writing its result still fails
    // the comparison.
    long D = -99;
    EXPECT_EQ(SUCCESS, KJobGetNodeStateDelay(&J, Req, &N, TC, &D));
    return D;
  }

 public:
  // These records are public because the row tables change them through a pointer to the fixture
  // type, which C++ does not allow for protected members from the test class derived from it.
  kjob_t J;
  kreq_t RQ;
  knode_t N{};
  KTestLog TestLog;
};

TEST_F(KJobNodeMeasureTest, NBCountSumsTheBoardsOfEveryRequirement)
{
  kreq_t RQ2;
  J.Req[1] = &RQ2;
  N.CRes.Procs = 4;
  N.CRes.Mem = 2048;
  RQ.DRes.Procs = 2;
  RQ.TaskCount = 3; // 6 processors on a 4-processor board: 2 boards
  RQ2.ReqMem = 3000; // 3000 MB on a 2048 MB board: 2 boards
  // Rounding up happens per requirement, before the sum: 6/4 gives 2 and 3000/2048 gives 2,
  // together 4. Adding the fractions first, about 2.96, would give 3.
  EXPECT_EQ(4, KJobGetNBCount(&J, &N));
  J.Req[1] = nullptr;
  EXPECT_EQ(2, KJobGetNBCount(&J, &N));
}

TEST_F(KJobNodeMeasureTest, NBCountOfMissingJobOrNodeIsZeroAndLogged)
{
  TestLog.Start(9);
  EXPECT_EQ(0, KJobGetNBCount(nullptr, &N));
  EXPECT_EQ(0, KJobGetNBCount(&J, nullptr));
  EXPECT_NE(std::string::npos, TestLog.Text().find("Invalid arguments passed to this function."));
}

TEST_F(KJobNodeMeasureTest, AccessPolicyResolvesNodePartitionRequirementAndDefault)
{
  struct Row {
    const char *Name;
    KNodeAccessPolicyEnum NodeSpec, Par, Default, Req, Want;
  };
  // The base policy is the first of node, partition and default that is not knacNONE, and the
  // job's request is then combined with it. For example, a partition of single task beats a
  // default of shared, and a request for shared cannot loosen it, so single task remains.
  const Row Rows[] = {
      {"node single user, job asks single job", knacSingleUser, knacNONE, knacShared,
       knacSingleJob, knacSingleJob},
      {"node single user, job asks shared", knacSingleUser, knacNONE, knacShared, knacShared,
       knacSingleUser},
      {"partition shared, job asks shared only", knacNONE, knacShared, knacSingleTask,
       knacSharedOnly, knacSharedOnly},
      {"node policy comes before the partition's", knacShared, knacSingleUser, knacSingleTask,
       knacSingleGroup, knacSingleGroup},
      {"partition policy comes before the default", knacNONE, knacSingleTask, knacShared,
       knacShared, knacSingleTask},
      {"default when neither node nor partition", knacNONE, knacNONE, knacSingleJob,
       knacNONE, knacSingleJob},
      {"default combined with the job's", knacNONE, knacNONE, knacShared, knacSingleClass,
       knacSingleClass},
      {"single job yields to single task", knacSingleJob, knacNONE, knacShared,
       knacSingleTask, knacSingleTask},
      {"single job keeps against single user", knacSingleJob, knacNONE, knacShared,
       knacSingleUser, knacSingleJob},
      {"shared only never changes", knacSharedOnly, knacNONE, knacShared, knacSingleJob,
       knacSharedOnly},
      {"unique user never changes", knacUniqueUser, knacNONE, knacShared, knacSingleTask,
       knacUniqueUser},
      {"single task never loosens", knacSingleTask, knacNONE, knacShared, knacShared,
       knacSingleTask},
      {"credential policy keeps against another", knacSingleQOS, knacNONE, knacShared,
       knacSingleAccount, knacSingleQOS},
      {"credential policy yields to single task", knacSingleAccount, knacNONE, knacShared,
       knacSingleTask, knacSingleTask},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N.SpecNAPolicy = R.NodeSpec;
    KPar[1].NAccessPolicy = R.Par;
    KSched.DefaultNAccessPolicy = R.Default;
    RQ.NAccessPolicy = R.Req;
    // Points the requirement at the partition whose policy the row has just set.
    RQ.PtIndex = 1;
    // Cleared for each row, so the answer of the row before cannot pass for this one.
    KNodeAccessPolicyEnum Got = knacNONE;
    // The partition comes from the requirement when none is given.
    EXPECT_EQ(SUCCESS, KJobGetNAPolicy(&J, nullptr, nullptr, &N, &Got));
    EXPECT_EQ(R.Want, Got);
  }
}

TEST_F(KJobNodeMeasureTest, AccessPolicyTakesTheGivenRequirementAndPartition)
{
  kreq_t RQ2;
  RQ2.NAccessPolicy = knacSingleJob;
  J.Req[1] = &RQ2;
  RQ.NAccessPolicy = knacShared;
  KPar[2].NAccessPolicy = knacSingleUser;
  KNodeAccessPolicyEnum Got = knacNONE;
  // The second requirement asks single job, which wins over the partition's single user. Had the
  // first requirement's shared been read instead, the answer would be single user, as the next
  // call shows.
  ASSERT_EQ(SUCCESS, KJobGetNAPolicy(&J, &RQ2, &KPar[2], nullptr, &Got));
  EXPECT_EQ(knacSingleJob, Got);
  ASSERT_EQ(SUCCESS, KJobGetNAPolicy(&J, &RQ, &KPar[2], nullptr, &Got));
  EXPECT_EQ(knacSingleUser, Got);
  // A partition index beyond the table reads as the global partition.
  KPar[0].NAccessPolicy = knacSingleTask;
  RQ.PtIndex = KMAX_PAR + 5;
  ASSERT_EQ(SUCCESS, KJobGetNAPolicy(&J, &RQ, nullptr, nullptr, &Got));
  EXPECT_EQ(knacSingleTask, Got);
}

TEST_F(KJobNodeMeasureTest, AccessPolicyOfPlacedJobIsTheStrictestOfItsNodes)
{
  knode_t N1{}, N2{};
  std::strcpy(N1.Name, "a1");
  std::strcpy(N2.Name, "a2");
  // The double answers with these values, so the stricter single user of the second node must win
  // over the shared of the first, whatever the order of the list.
  N1.EffNAPolicy = knacShared;
  N2.EffNAPolicy = knacSingleUser;
  KNLAdd(&J.NodeList, &N1, 1);
  KNLAdd(&J.NodeList, &N2, 1);
  KPar[1].NAccessPolicy = knacShared;
  RQ.PtIndex = 1;
  KNLEffNAPolicyFn = KJNMTEffDouble;
  KNodeAccessPolicyEnum Got = knacNONE;
  ASSERT_EQ(SUCCESS, KJobGetNAPolicy(&J, nullptr, nullptr, nullptr, &Got));
  EXPECT_EQ(knacSingleUser, Got);
  // Stops the test on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(2u, KJNMTEffCalls.size());
  EXPECT_EQ("a1", KJNMTEffCalls[0].Node);
  EXPECT_EQ("a2", KJNMTEffCalls[1].Node);
  EXPECT_EQ(knacShared, KJNMTEffCalls[1].Par);
  EXPECT_EQ(knacNONE, KJNMTEffCalls[1].Job);

  // Nodes that enforce nothing leave the base policy.
  N1.EffNAPolicy = N2.EffNAPolicy = knacNONE;
  // Both nodes now answer knacNONE, so the shared policy of partition 1 stays.
  ASSERT_EQ(SUCCESS, KJobGetNAPolicy(&J, nullptr, nullptr, nullptr, &Got));
  EXPECT_EQ(knacShared, Got);

  // A policy the job asks is combined with the base and the nodes are not asked.
  KJNMTEffCalls.clear();
  // Single task is stricter than the expected single job, so asking the nodes would show in the
  // answer as well as in the noted calls.
  N2.EffNAPolicy = knacSingleTask;
  RQ.NAccessPolicy = knacSingleJob;
  ASSERT_EQ(SUCCESS, KJobGetNAPolicy(&J, nullptr, nullptr, nullptr, &Got));
  EXPECT_EQ(knacSingleJob, Got);
  EXPECT_TRUE(KJNMTEffCalls.empty());
}

TEST_F(KJobNodeMeasureTest, AccessPolicyNullArguments)
{
  KSched.DefaultNAccessPolicy = knacSingleJob;
  EXPECT_EQ(FAILURE, KJobGetNAPolicy(&J, nullptr, nullptr, nullptr, nullptr));
  // Starts at a value other than the default, so the check after the failed call proves that the
  // default was written to the output even though the job is null.
  KNodeAccessPolicyEnum Got = knacSingleTask;
  EXPECT_EQ(FAILURE, KJobGetNAPolicy(nullptr, &RQ, nullptr, &N, &Got));
  EXPECT_EQ(knacSingleJob, Got);
  // A job without requirements gets the base policy.
  J.Req[0] = nullptr;
  N.SpecNAPolicy = knacSingleUser;
  EXPECT_EQ(SUCCESS, KJobGetNAPolicy(&J, nullptr, nullptr, &N, &Got));
  EXPECT_EQ(knacSingleUser, Got);
}

TEST_F(KJobNodeMeasureTest, StateDelayFollowsDrainDownAndBusySettings)
{
  struct Row {
    const char *Name;
    long Drain, Down, Busy;
    KNodeStateEnum State, EState;
    const char *SubState;
    kbool_t PreemptTest;
    long Want;
  };
  // Drained, draining and flush take the drain delay, or the down delay when that is off; down
  // takes the down delay alone. Busy needs a busy delay above 0 before it yields anything: the
  // delay itself when the node is expected idle, 1 in a preemption test, and 2 for the cpabusy
  // substate, which goes before both.
  const Row Rows[] = {
      {"drained with drain delay", 100, 50, -1, knsDrained, knsDrained, "", FALSE, 100},
      {"draining with drain delay", 100, -1, -1, knsDraining, knsBusy, "", FALSE, 100},
      {"flush with drain delay", 100, -1, -1, knsFlush, knsFlush, "", FALSE, 100},
      {"drained falls back to the down delay", -1, 50, -1, knsDrained, knsDrained, "", FALSE,
       50},
      {"drained without drain or down delay", -1, -1, 30, knsDrained, knsIdle, "", FALSE, 0},
      {"zero delays are off", 0, 0, 0, knsDrained, knsIdle, "cpabusy", FALSE, 0},
      {"down with down delay", 100, 50, -1, knsDown, knsDown, "", FALSE, 50},
      {"down without down delay", 100, -1, -1, knsDown, knsDown, "", FALSE, 0},
      {"busy expected idle", -1, -1, 30, knsBusy, knsIdle, "", FALSE, 30},
      {"busy expected idle in a preemption test", -1, -1, 30, knsBusy, knsIdle, "", TRUE, 1},
      {"busy cpabusy any case", -1, -1, 30, knsBusy, knsBusy, "CpaBusy", FALSE, 2},
      {"busy cpabusy in a preemption test", -1, -1, 30, knsBusy, knsIdle, "cpabusy", TRUE, 2},
      {"busy expected busy", -1, -1, 30, knsBusy, knsBusy, "", FALSE, 0},
      {"busy without busy delay", -1, -1, -1, knsBusy, knsIdle, "cpabusy", FALSE, 0},
      {"running node is not busy", -1, -1, 30, knsActive, knsIdle, "cpabusy", FALSE, 0},
      {"idle node", 100, 50, 30, knsIdle, knsIdle, "", FALSE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].NodeDrainStateDelayTime = R.Drain;
    KPar[0].NodeDownStateDelayTime = R.Down;
    KPar[0].NodeBusyStateDelayTime = R.Busy;
    N.State = R.State;
    N.EState = R.EState;
    N.SubState = R.SubState;
    KSched.IsPreemptTest = R.PreemptTest;
    EXPECT_EQ(R.Want, Delay(&RQ));
    // The delay for a node's state does not depend on the requirement, so a null one must give the
    // same answer.
    EXPECT_EQ(R.Want, Delay(nullptr));
  }
}

TEST_F(KJobNodeMeasureTest, StateDelayOfMissingArgumentsFails)
{
  // A nonzero start shows that a failing call still sets the output to 0.
  long D = 77;
  EXPECT_EQ(FAILURE, KJobGetNodeStateDelay(nullptr, &RQ, &N, 1, &D));
  EXPECT_EQ(0, D);
  D = 77;
  EXPECT_EQ(FAILURE, KJobGetNodeStateDelay(&J, &RQ, nullptr, 1, &D));
  EXPECT_EQ(0, D);
  EXPECT_EQ(FAILURE, KJobGetNodeStateDelay(&J, &RQ, &N, 1, nullptr));
}

// A node waiting for its operating system: the job asks OS 3 of a node running OS 2.
class KJobNodeMeasureProvTest : public KJobNodeMeasureTest {
 protected:
  void SetUp() override
  {
    // The base set-up must run first, since it resets the scheduler record that the next lines
    // fill.
    KJobNodeMeasureTest::SetUp();
    KSched.ProvRM = &ProvRM;
    // The expected waits are built from this duration: twice it is 1200, four times it is 2400.
    KSched.DefProvDuration = 600;
    RQ.VMUsagePolicy = kvmupPMOnly;
    RQ.Opsys = 3;
    N.ActiveOS = 2;
    // The job being provisioned is found through a chain: event, reservation, job, system job, and
    // there the operating system in ICPVar1. A missing link would make the node look as if nothing
    // were being provisioned.
    std::strcpy(SJRsv.Name, "prov.1");
    SJRsv.Type = krtJob;
    SJRsv.J = &SJ;
    bmset(&SJ.Flags, kjfSystemJob);
    SJ.System = &Sys;
    Sys.JobType = ksjtOSProvision;
    Sys.ICPVar1 = 3;
  }
  void TearDown() override
  {
    // Sys is declared after SJ and so is destroyed before it; clearing the pointer keeps SJ from
    // ending its life with a pointer to a destroyed record.
    SJ.System = nullptr;
    KJobNodeMeasureTest::TearDown();
  }
  krm_t ProvRM{};
  krsv_t SJRsv;
  kjob_t SJ;
  ksysjob_t Sys;
};

TEST_F(KJobNodeMeasureProvTest, WaitsForProvisioning)
{
  struct Row {
    const char *Name;
    bool HasSysJob;
    int SysOS;
    KJobStateEnum SysState;
    long SysStartedAgo, SysWC;
    long Want;
  };
  // When the active system job installs the wanted system, the wait is its limit less the time it
  // has run, raised to 60 and then to the default duration. So 900 - 100 gives 800, while 900 -
  // 880 leaves 20, which becomes 60 and then 600. An overrun job, at -100, also ends at 600.
  const Row Rows[] = {
      {"no provisioning job: twice the duration", false, 0, kjsNONE, 0, 0, 1200},
      {"provisioning another system: four times", true, 5, kjsRunning, 10, 900, 2400},
      {"provisioning ours, running: what is left", true, 3, kjsRunning, 100, 900, 800},
      {"provisioning ours, starting: what is left", true, 3, kjsStarting, 0, 1000, 1000},
      {"provisioning ours, nearly done: at least a minute then the duration", true, 3,
       kjsRunning, 880, 900, 600},
      {"provisioning ours, overrun: the duration", true, 3, kjsRunning, 1000, 900, 600},
      {"provisioning ours, not yet active: the duration", true, 3, kjsIdle, 0, 900, 600},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Without this, a row with no provisioning job would still find the event of an earlier row.
    for (auto &E : N.RE)
      delete E.second;
    N.RE.clear();
    if (R.HasSysJob)
      AddEvent(&N, &SJRsv, KJNMT_NOW - 10);
    Sys.ICPVar1 = R.SysOS;
    SJ.State = R.SysState;
    SJ.StartTime = static_cast<unsigned long>(KJNMT_NOW - R.SysStartedAgo);
    SJ.WCLimit = R.SysWC;
    EXPECT_EQ(R.Want, Delay(&RQ));
  }
}

TEST_F(KJobNodeMeasureProvTest, RemainingProvisioningBelowAMinuteCountsAMinute)
{
  // The default duration has to be under a minute here, or it would hide the floor: 900 - 870
  // leaves 30, which is raised to 60 and stays above 10.
  KSched.DefProvDuration = 10;
  AddEvent(&N, &SJRsv, KJNMT_NOW - 10);
  SJ.State = kjsRunning;
  SJ.StartTime = static_cast<unsigned long>(KJNMT_NOW - 870);
  SJ.WCLimit = 900;
  EXPECT_EQ(60, Delay(&RQ));
}

TEST_F(KJobNodeMeasureProvTest, NoProvisioningDelayWhenNotNeeded)
{
  kqos_t Q{};
  // Saved because one row makes the test's own node the global node, and a pointer to it must not
  // stay in the scheduler record.
  knode_t *GN = KSched.GN;
  struct Row {
    const char *Name;
    void (*Change)(KJobNodeMeasureProvTest *T, kqos_t *Q);
  };
  using T = KJobNodeMeasureProvTest;
  const Row Rows[] = {
      {"node runs the system asked for", [](T *F, kqos_t *) { F->N.ActiveOS = 3; }},
      {"no system asked for", [](T *F, kqos_t *) { F->RQ.Opsys = 0; }},
      {"no provisioning manager", [](T *, kqos_t *) { KSched.ProvRM = nullptr; }},
      {"QOS provisions itself",
       [](T *F, kqos_t *Q) {
         bmset(&Q->Flags, kqfProvision);
         F->J.Credential.Q = Q;
       }},
      {"no VM usage policy", [](T *F, kqos_t *) { F->RQ.VMUsagePolicy = kvmupNONE; }},
      {"VM creation", [](T *F, kqos_t *) { F->RQ.VMUsagePolicy = kvmupVMCreate; }},
      {"the global node", [](T *F, kqos_t *) { KSched.GN = &F->N; }},
  };
  // Proves that the untouched set-up does wait, twice 600; otherwise the zeros below could come
  // from a broken set-up rather than from the row's change.
  ASSERT_EQ(1200, Delay(&RQ)); // the set-up alone waits
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Running the set-up again restores the systems, manager and usage policy that the previous
    // row changed. The QOS pointer and the global node are put back by hand at the end of the
    // loop.
    SetUp();
    Q = kqos_t{};
    R.Change(this, &Q);
    EXPECT_EQ(0, Delay(&RQ));
    J.Credential.Q = nullptr;
    KSched.GN = GN;
  }
}

TEST_F(KJobNodeMeasureProvTest, ProvisioningRaisesButNeverLowersTheStateDelay)
{
  N.State = N.EState = knsDrained;
  KPar[0].NodeDrainStateDelayTime = 5000;
  // The longer of the two waits wins: 5000 stays above the provisioning wait of 1200, whereas 100
  // is raised to it.
  EXPECT_EQ(5000, Delay(&RQ));
  KPar[0].NodeDrainStateDelayTime = 100;
  EXPECT_EQ(1200, Delay(&RQ));
}

TEST_F(KJobNodeMeasureTest, OvercommittedNodeWaitsForTheFirstJobReservation)
{
  krsv_t UserRsv, JobRsv;
  std::strcpy(UserRsv.Name, "user.1");
  UserRsv.Type = krtUser;
  UserRsv.EndTime = KJNMT_NOW + 9000;
  std::strcpy(JobRsv.Name, "job2");
  JobRsv.Type = krtJob;
  JobRsv.EndTime = KJNMT_NOW + 1000;
  // This event comes first and its reservation ends later, so an answer of 9000 would mean that a
  // reservation not held by a job had been used.
  AddEvent(&N, &UserRsv, KJNMT_NOW + 10);
  AddEvent(&N, &JobRsv, KJNMT_NOW + 100);
  // With 4 of 4 processors dedicated, a task of 1 does not fit. At 3 dedicated, further down, it
  // just does.
  N.CRes.Procs = 4;
  N.DRes.Procs = 4;
  RQ.DRes.Procs = 1;
  KSched.ResOvercommitSpecified[0] = TRUE;

  // The wait runs to the end of the job reservation, 1000 seconds from now, not to its event at
  // 100.
  EXPECT_EQ(1000, Delay(&RQ));
  EXPECT_EQ(0, Delay(nullptr)); // without a requirement nothing is overcommitted

  // A delay that ends before the job reservation's event keeps the delay.
  N.State = N.EState = knsDrained;
  KPar[0].NodeDrainStateDelayTime = 50;
  EXPECT_EQ(50, Delay(&RQ));
  // At 100 the delay ends exactly when the reservation's event falls, which no longer counts as
  // before it, so the wait jumps to 1000.
  KPar[0].NodeDrainStateDelayTime = 100;
  EXPECT_EQ(1000, Delay(&RQ));
  KPar[0].NodeDrainStateDelayTime = -1;
  N.State = N.EState = knsIdle;

  // A node with room for a task, or no overcommit configured: no wait.
  N.DRes.Procs = 3;
  EXPECT_EQ(0, Delay(&RQ));
  N.DRes.Procs = 4;
  KSched.ResOvercommitSpecified[0] = FALSE;
  EXPECT_EQ(0, Delay(&RQ));
}

TEST_F(KJobNodeMeasureTest, IdleJobMayUseRunningIgnoringJobsReservationAfterMinPreemptTime)
{
  kjob_t RJ;
  std::strcpy(RJ.Name, "runner");
  krsv_t R;
  std::strcpy(R.Name, "runner");
  R.Type = krtJob;
  R.J = &RJ;
  RJ.MinPreemptTime = 300;
  struct Row {
    const char *Name;
    long RunFor;
    KJobStateEnum RJState;
    bool RJIgnores, JIgnores, Want;
  };
  // Access needs four things together: the reserving job is starting or running, it carries the
  // ignore flag, the asking job does not, and the reservation began more than MinPreemptTime ago.
  // The limit is strict, so 300 of 300 seconds is refused and 301 is accepted.
  const Row Rows[] = {
      {"ran 100 of 300 seconds", 100, kjsRunning, true, false, false},
      {"ran exactly 300 seconds", 300, kjsRunning, true, false, false},
      {"ran 301 seconds", 301, kjsRunning, true, false, true},
      {"starting job past the minimum", 301, kjsStarting, true, false, true},
      {"reserving job idle", 301, kjsIdle, true, false, false},
      {"reserving job does not ignore idle reservations", 301, kjsRunning, false, false, false},
      {"asking job ignores idle reservations itself", 301, kjsRunning, true, true, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The time run is measured from the start of the reservation, so the reserving job's own start
    // time is left alone.
    R.StartTime = static_cast<unsigned long>(KJNMT_NOW - Rw.RunFor);
    RJ.State = Rw.RJState;
    // Flags are only ever added below, so without clearing both jobs a row would inherit those of
    // the rows before it.
    bmclear(&RJ.Flags);
    bmclear(&J.Flags);
    if (Rw.RJIgnores)
      bmset(&RJ.Flags, kjfIgnIdleJobRsv);
    if (Rw.JIgnores)
      bmset(&J.Flags, kjfIgnIdleJobRsv);
    EXPECT_EQ(Rw.Want, KJobCanAccessIgnIdleJobRsv(&J, &R));
  }
}

TEST_F(KJobNodeMeasureTest, IdleJobReservationAccessAssertsOnMissingRecords)
{
  krsv_t R;
  std::strcpy(R.Name, "orphan");
  TestLog.Start(9);
  EXPECT_FALSE(KJobCanAccessIgnIdleJobRsv(nullptr, &R));
  EXPECT_FALSE(KJobCanAccessIgnIdleJobRsv(&J, nullptr));
  // The reservation exists but names no job, which is a separate case with its own message.
  EXPECT_FALSE(KJobCanAccessIgnIdleJobRsv(&J, &R));
  const std::string Log = TestLog.Text();
  for (const char *Text : {"null job when checking job access to idle job rsv",
                           "null rsv when checking job access to idle job rsv",
                           "null rsv job when checking job access to idle job rsv"})
    EXPECT_NE(std::string::npos, Log.find(std::string("ASSERT FAILED:   '") + Text + "'"))
        << Text;
}

// Generic resources the node has lost to use the scheduler does not see.
class KJobNodeMeasureGResTest : public KJobNodeMeasureTest {
 protected:
  void SetUp() override
  {
    KJobNodeMeasureTest::SetUp();
    KGResReset();
    // The names are registered before the indexes are read, since the reset above also drops what
    // an earlier test registered.
    for (const char *Name : {"socket", "numanode", "core", "thread", "gpu"})
      KUGenericGetIndex(keGRes, Name, kAdd);
    Core = KSched.CoreGResIndex;
    GPU = KUGenericGetIndex(keGRes, "gpu", kVerify);
    // Differs from the other delays used in the rows, so the answer shows which rule produced it.
    KPar[0].UntrackedResDelayTime = 40;
    J.NewTaskDefinition = TRUE;
    // Two cores per task; the node has 16 with 4 dedicated, so 12 should be free but 5 are
    // available. Three tasks want 6 and must wait, two want 4 and need not.
    KSNLSetCount(&RQ.DRes.GenericRes, Core, 2);
    KSNLSetCount(&N.CRes.GenericRes, Core, 16);
    KSNLSetCount(&N.DRes.GenericRes, Core, 4);
    KSNLSetCount(&N.ARes.GenericRes, Core, 5);
    // This requirement stays detached until a row puts it in the job's second slot.
    KSNLSetCount(&RQ2.DRes.GenericRes, GPU, 2);
    KSNLSetCount(&N.CRes.GenericRes, GPU, 4);
    KSNLSetCount(&N.ARes.GenericRes, GPU, 1);
  }
  void TearDown() override
  {
    KJobNodeMeasureTest::TearDown();
    KGResReset();
  }

 public:
  int Core = 0, GPU = 0;
  kreq_t RQ2;
};

TEST_F(KJobNodeMeasureGResTest, UntrackedUseDelaysTheStart)
{
  using T = KJobNodeMeasureGResTest;
  struct Row {
    const char *Name;
    void (*Change)(T *F);
    bool WithReq;
    int TC;
    long Want;
  };
  // Per task 2 cores; the node has 16, 4 dedicated, only 5 available.
  const Row Rows[] = {
      {"3 tasks want 6 cores, 5 available of 12 free", [](T *) {}, true, 3, 40},
      {"2 tasks want 4 cores", [](T *) {}, true, 2, 0},
      {"availability explained by dedicated use",
       [](T *F) { KSNLSetCount(&F->N.ARes.GenericRes, F->Core, 12); }, true, 3, 0},
      {"exactly enough available",
       [](T *F) { KSNLSetCount(&F->N.ARes.GenericRes, F->Core, 6); }, true, 3, 0},
      {"delay not configured", [](T *) { KPar[0].UntrackedResDelayTime = -1; }, true, 3, 0},
      {"old task definition", [](T *F) { F->J.NewTaskDefinition = FALSE; }, true, 3, 0},
      {"without a requirement", [](T *) {}, false, 3, 0},
      {"a drained node takes the drain delay",
       [](T *F) {
         // The core shortage alone would give 40, but the drain delay of 100 is what must come
         // out.
         F->N.State = knsDrained;
         KPar[0].NodeDrainStateDelayTime = 100;
       },
       true, 3, 100},
      // A node of the partition named SHARED: the job's second requirement asks 2 GPUs per
      // task of a node with 4, none dedicated, 1 available; the count is not per task.
      {"shared node short of the second requirement's GPUs",
       [](T *F) {
         // Node N is in partition 1, and renaming that partition is what turns N into a shared
         // node.
         KUStrCpy(KPar[1].Name, "SHARED", sizeof(KPar[1].Name));
         F->J.Req[1] = &F->RQ2;
         // Switches off the per-task core check, so the 40 can only come from the second
         // requirement's GPUs.
         F->J.NewTaskDefinition = FALSE;
       },
       true, 50, 40},
      {"shared node without a requirement",
       [](T *F) {
         KUStrCpy(KPar[1].Name, "SHARED", sizeof(KPar[1].Name));
         F->J.Req[1] = &F->RQ2;
       },
       false, 1, 40},
      {"shared node with the GPUs available",
       [](T *F) {
         KUStrCpy(KPar[1].Name, "SHARED", sizeof(KPar[1].Name));
         F->J.Req[1] = &F->RQ2;
         F->J.NewTaskDefinition = FALSE;
         // Two available GPUs meet the need of 2 even with a task count of 50; multiplied by the
         // tasks it would be 100 and the start would be delayed.
         KSNLSetCount(&F->N.ARes.GenericRes, F->GPU, 2);
       },
       true, 50, 0},
      {"shared node, job with one requirement",
       [](T *F) {
         KUStrCpy(KPar[1].Name, "SHARED", sizeof(KPar[1].Name));
         F->J.NewTaskDefinition = FALSE;
       },
       true, 50, 0},
      {"second requirement on a node of another partition",
       [](T *F) {
         F->J.Req[1] = &F->RQ2;
         F->J.NewTaskDefinition = FALSE;
       },
       true, 50, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A full tear-down and set-up undoes the row before, including the partition name and the
    // second requirement. Tearing down first keeps the calls paired with the set-up the framework
    // has already run and the tear-down it runs at the end.
    TearDown();
    SetUp();
    R.Change(this);
    EXPECT_EQ(R.Want, Delay(R.WithReq ? &RQ : nullptr, R.TC));
  }
}
