// Run and backfill priorities, walltime accuracy, charges, node estimates and the delivered
// QoS of a job.
#include "KJobEstimate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "KAMResponse.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Drives the KJobGet functions against one live job, whose fields, together with the global KPar,
// KSched and KAM, are their inputs. SetUp resets those globals and pins the clock before creating
// the job, and the tests then mostly walk tables of rows, rewriting the inputs and comparing exact
// numbers. Because the rows of a table share the job, a row has to set or clear whatever an
// earlier one may have left. Credentials are locals of the test that uses them, so a test detaches
// them from the job before it returns.
class KJobEstimateTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KAMReset();
    KNodeRegister();
    KNodeTableReset();
    // A fixed clock makes start times such as KSched.Time - 600 give exact elapsed seconds.
    KSched.Time = 1700000000;
    // Comes last because the base fixture and the resets above must be done before a job is
    // created.
    J = Live("est.1");
  }
  void TearDown() override
  {
    KNodeTableReset();
    KAMReset();
    KParReset();
    KJobTestBase::TearDown();
  }
  static knode_t *Node(const char *Name, double Rate)
  {
    knode_t *N = nullptr;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return void and this helper returns a
    // pointer. On failure the caller therefore gets nullptr and the test runs on.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    if (N != nullptr)
      N->ChargeRate = Rate;
    return N;
  }
  kjob_t *J = nullptr;
};

// -- run priority

TEST_F(KJobEstimateTest, RunPriorityWeighsUsedAndRemainingTime)
{
  // UCons, URem, UPerC and UExe are weights on the four usage terms. UsageWeight multiplies their
  // sum, then the start priority and the margin are added. Consumed time only: 4 processors * 600
  // s * 1 = 2400, and 2400 * 2 + 50 = 4850. The percentage and execution-time terms are not
  // multiplied by processors: 20 * 3 = 60, and 900 * 2 = 1800.
  struct Row {
    const char *Name;
    KJobStateEnum State;
    long WCLimit, AWall, StartAgo, UCons, URem, UPerC, UExe, UsageWeight, Margin;
    int RC;
    long WantFactor, WantPrio;
  };
  // 4 processors throughout; a start priority of 50 in the partition.
  const Row Rows[] = {
    {"idle job has none", kjsIdle, 3600, 0, 0, 1, 1, 1, 1, 1, 0, FAILURE, 0, 0},
    {"consumed time only", kjsRunning, 3600, 600, 600, 1, 0, 0, 0, 2, 0, SUCCESS, 2400, 4850},
    {"remaining time only", kjsRunning, 3600, 600, 600, 0, 1, 0, 0, 1, 0, SUCCESS, 12000, 12050},
    // 600 * 100 / 3000 = 20 percent of what is left
    {"percent of the time left", kjsStarting, 3600, 600, 600, 0, 0, 3, 0, 1, 0, SUCCESS, 60,
     110},
    {"execution time since start", kjsRunning, 3600, 100, 900, 0, 0, 0, 2, 1, 7, SUCCESS, 1800,
     1857},
    // past the limit: the divisor is 1 and the negative remainder lowers the factor
    {"past the limit", kjsRunning, 3600, 3700, 3700, 0, 1, 1, 0, 1, 0, SUCCESS, 370000 - 400,
     370000 - 400 + 50},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    J->State = R.State;
    J->WCLimit = R.WCLimit;
    J->AWallTime = R.AWall;
    // Kept apart from AWallTime so the two can differ: the execution time row has 100 s of
    // walltime but started 900 s ago, and its factor of 1800 comes from the 900.
    J->StartTime = KSched.Time - R.StartAgo;
    J->TotalProcCount = 4;
    KPar[0].FSC.PSW[kpsUCons] = R.UCons;
    KPar[0].FSC.PSW[kpsURem] = R.URem;
    KPar[0].FSC.PSW[kpsUPerC] = R.UPerC;
    KPar[0].FSC.PSW[kpsUExeTime] = R.UExe;
    KPar[0].FSC.PCW[kpcUsage] = R.UsageWeight;
    KSched.PreemptPrioMargin = R.Margin;
    ASSERT_TRUE(J->PStartPriority.Set(0, 50));
    // Non-zero values and the junk text show that the outputs are overwritten even on the FAILURE
    // row, which expects 0, 0 and an empty string.
    long Prio = -1, Factor = -1;
    char Buf[64] = "junk";
    EXPECT_EQ(R.RC, KJobGetRunPriority(J, 0, &Prio, &Factor, Buf));
    EXPECT_EQ(R.WantFactor, Factor);
    EXPECT_EQ(R.WantPrio, Prio);
    EXPECT_STREQ("", Buf);
  }
}

// Large counts, walltimes and weights stop at the bounds of a long instead of wrapping round
// to a priority of the other sign.
TEST_F(KJobEstimateTest, RunPrioritySaturatesAtTheBoundsOfALong)
{
  // The factor and the priority are bounded separately. In the first row the factor still fits and
  // only its product with the usage weight stops at LONG_MAX. In the third the factor is already
  // at the bound. The last two rows have a factor of 0, so just the sum of start priority and
  // margin can overflow.
  struct Row {
    const char *Name;
    int Procs;
    long WCLimit, URem, UsageWeight, Start, Margin;
    long WantFactor, WantPrio;
  };
  const long Max = LONG_MAX, Min = LONG_MIN;
  const Row Rows[] = {
      // 4096 processors * 31536000 s * 100 = 12917145600000; times 1000000 is past the range
      {"a year on 4096 processors", 4096, 31536000, 100, 1000000, 0, 0, 12917145600000L, Max},
      {"negative weight", 4096, 31536000, -100, 1000000, 0, 0, -12917145600000L, Min},
      {"factor itself past the range", 4096, 31536000, Max / 2, 1, 0, 0, Max, Max},
      {"start priority at the top plus a margin", 1, 10, 0, 1, Max, 5, 0, Max},
      {"bottom start priority minus a margin", 1, 10, 0, 1, Min, -5, 0, Min},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KParReset();
    J->State = kjsRunning;
    J->WCLimit = R.WCLimit;
    // With no walltime used and a start time of now, the whole limit remains and the URem term
    // alone makes up the factor.
    J->AWallTime = 0;
    J->StartTime = KSched.Time;
    J->TotalProcCount = R.Procs;
    KPar[0].FSC.PSW[kpsUCons] = 0;
    KPar[0].FSC.PSW[kpsURem] = R.URem;
    KPar[0].FSC.PSW[kpsUPerC] = 0;
    KPar[0].FSC.PSW[kpsUExeTime] = 0;
    KPar[0].FSC.PCW[kpcUsage] = R.UsageWeight;
    KSched.PreemptPrioMargin = R.Margin;
    ASSERT_TRUE(J->PStartPriority.Set(0, R.Start));
    long Prio = 0, Factor = 0;
    ASSERT_EQ(SUCCESS, KJobGetRunPriority(J, 0, &Prio, &Factor, nullptr));
    EXPECT_EQ(R.WantFactor, Factor);
    EXPECT_EQ(R.WantPrio, Prio);
  }
  // The margin sits in the global KSched and the last row leaves it at -5, so it is put back to 0
  // here.
  KSched.PreemptPrioMargin = 0;
}

TEST_F(KJobEstimateTest, RunPriorityTakesUnsetPartitionWeightsFromTheGlobalOne)
{
  J->State = kjsRunning;
  J->WCLimit = 1000;
  J->AWallTime = 100;
  J->StartTime = KSched.Time - 100;
  J->TotalProcCount = 2;
  KPar[0].FSC.PSW[kpsUCons] = 5;
  KPar[0].FSC.PSW[kpsURem] = 7; // the partition's own value wins over this
  KPar[0].FSC.PSW[kpsUPerC] = 0;
  KPar[0].FSC.PSW[kpsUExeTime] = 0;
  KPar[0].FSC.PCW[kpcUsage] = 3;
  // Every weight is marked unset first and URem is given its own value afterwards; in the other
  // order this loop would wipe it out.
  for (long &W : KPar[1].FSC.PSW)
    W = KPRIO_WEIGHT_UNSET;
  KPar[1].FSC.PCW[kpcUsage] = KPRIO_WEIGHT_UNSET;
  KPar[1].FSC.PSW[kpsURem] = 1; // the partition's own
  KPar[1].Index = 1;
  long Prio = 0, Factor = 0;
  ASSERT_EQ(SUCCESS, KJobGetRunPriority(J, 1, &Prio, &Factor, nullptr));
  // 2 processors * (100 s * 5 + 900 s * 1)
  EXPECT_EQ(2800, Factor);
  // The usage weight is unset too and falls back to the global 3, so 2800 * 3 = 8400. This test
  // sets no start priority, and none shows up in the sum.
  EXPECT_EQ(8400, Prio);
}

// -- backfill priority and walltime accuracy

TEST_F(KJobEstimateTest, BackfillPriorityFollowsTheGlobalPolicy)
{
  kgcred_t U{};
  U.Stat.JC = 4;
  // JobAcc is a sum over completed jobs, so the accuracy is 2.0 / 4 = 0.5.
  U.Stat.JobAcc = 2.0; // accuracy 0.5
  J->Credential.U = &U;
  J->WCLimit = 3600;
  struct Row {
    const char *Name;
    KBFPriorityEnum Policy;
    double Want;
  };
  // A longer limit lowers the priority: 2140000000 - 3600 = 2139996400. Weighing by accuracy
  // subtracts 3600 * 0.5 = 1800 instead, so a user who overestimates is treated as having a
  // shorter job. The other two policies give a flat 1.0.
  const Row Rows[] = {
    {"duration: short jobs first", kbfpDuration, 2139996400.0},
    {"walltime accuracy weighs the limit", kbfpHWDuration, 2140000000.0 - 1800.0},
    {"random", kbfpRandom, 1.0},
    {"none", kbfpNONE, 1.0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KPar[0].BFPriorityPolicy = R.Policy;
    double P = 0.0;
    ASSERT_EQ(SUCCESS, KJobGetBackfillPriority(J, &P));
    EXPECT_DOUBLE_EQ(R.Want, P);
  }
  EXPECT_EQ(FAILURE, KJobGetBackfillPriority(nullptr, nullptr));
  // U is a local of this test while the job lives on into TearDown, so the pointer must not stay
  // behind.
  J->Credential.U = nullptr;
}

TEST_F(KJobEstimateTest, WalltimeAccuracyFromTheFirstCredentialWithCompletedJobs)
{
  kgcred_t U{}, G{}, A{};
  J->Credential.U = &U;
  J->Credential.G = &G;
  J->Credential.A = &A;
  struct Row {
    const char *Name;
    int UJC, GJC, AJC, PJC;
    double Want;
  };
  // JobAcc: user 0.9, group 1.6 (over 2), account 2.1 (over 3), partition 4.0 (over 5)
  const Row Rows[] = {
    {"user first", 1, 2, 3, 5, 0.9},
    {"group when the user has none", 0, 2, 3, 5, 0.8},
    {"account next", 0, 0, 3, 5, 0.7},
    {"global partition", 0, 0, 0, 5, 0.8},
    {"nothing recorded", 0, 0, 0, 0, 1.0},
  };
  // The job counts decide which source is used, while the sums stay the same in every row. A count
  // of 0 passes the choice on to the next source, which also avoids dividing by zero, and with no
  // counts at all the accuracy is 1.0.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    U.Stat.JC = R.UJC;
    U.Stat.JobAcc = 0.9;
    G.Stat.JC = R.GJC;
    G.Stat.JobAcc = 1.6;
    A.Stat.JC = R.AJC;
    A.Stat.JobAcc = 2.1;
    KPar[0].S.JC = R.PJC;
    KPar[0].S.JobAcc = 4.0;
    double Acc = 0.0;
    ASSERT_EQ(SUCCESS, KJobGetWCAccuracy(J, &Acc));
    EXPECT_DOUBLE_EQ(R.Want, Acc);
  }
  J->Credential = kcred_t{};
}

// -- cost

TEST_F(KJobEstimateTest, CostChargesProcessorSecondsAtTheLowestNodeRate)
{
  // 2 processors in each of 3 tasks make 6 processors. The actual cost uses the 400 s between
  // start and completion, 6 * 400 = 2400, and the maximum uses the limit, 6 * 1000 = 6000. With
  // nodes allocated, the lower rate of 0.5 halves these to 1200 and 3000; without nodes the rate
  // is 1.
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = 2;
  RQ->TaskCount = 3;
  J->WCLimit = 1000;
  J->StartTime = 5000;
  J->CompletionTime = 5400;
  struct Row {
    const char *Name;
    const char *AMName;
    KAMJobChargePolicyEnum Policy;
    KJobStateEnum State;
    kbool_t Max;
    bool Nodes;
    double Want;
  };
  const Row Rows[] = {
    {"no manager charges everything", "", kamjcpSuccessful, kjsRemoved, FALSE, false, 2400.0},
    {"lowest rate of the allocation", "", kamjcpNONE, kjsRemoved, FALSE, true, 1200.0},
    {"successful only: removed job is free", "am", kamjcpSuccessful, kjsRemoved, FALSE, true,
     0.0},
    {"successful only: the maximum", "am", kamjcpSuccessful, kjsRemoved, TRUE, true, 3000.0},
    {"successful only: completed", "am", kamjcpSuccessful, kjsCompleted, FALSE, false, 2400.0},
    {"all", "am", kamjcpAll, kjsRemoved, TRUE, false, 6000.0},
    {"manager charging nobody", "am", kamjcpNONE, kjsCompleted, FALSE, false, 0.0},
  };
  knode_t *A = Node("a", 0.75);
  knode_t *B = Node("b", 0.5);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUStrCpy(KAM.Name, R.AMName, sizeof(KAM.Name));
    // The type follows the name, so an empty name means no accounting manager, and then the charge
    // policy is not applied.
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.JobChargePolicy = R.Policy;
    J->State = R.State;
    KNLClear(&RQ->NodeList);
    if (R.Nodes) {
      KNLAdd(&RQ->NodeList, A, 2);
      KNLAdd(&RQ->NodeList, B, 1);
    }
    double Cost = -1.0;
    ASSERT_EQ(SUCCESS, KJobGetCost(J, R.Max, &Cost));
    EXPECT_DOUBLE_EQ(R.Want, Cost);
  }
  // Drops the node pointers before TearDown resets the node table.
  KNLClear(&RQ->NodeList);
}

TEST_F(KJobEstimateTest, CostWithoutOutputGoesIntoTheJob)
{
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->TaskCount = 4;
  J->WCLimit = 100;
  J->Cost = 7.0;
  ASSERT_EQ(SUCCESS, KJobGetCost(J, TRUE, nullptr));
  EXPECT_DOUBLE_EQ(400.0, J->Cost);
  // A null job fails but still sets the output to zero.
  double C = 3.0;
  EXPECT_EQ(FAILURE, KJobGetCost(nullptr, TRUE, &C));
  EXPECT_EQ(0.0, C);
}

TEST_F(KJobEstimateTest, WholeNodeRequestIsNeverChargedANegativeCost)
{
  // A processor count of -1 stands for the whole node and is replaced by the partition's MaxPPN: 2
  // tasks * 8 processors * 100 s = 1600. Multiplying by -1 directly would give -200.
  J->Req[0]->DRes.Procs = -1;
  J->Req[0]->TaskCount = 2;
  J->WCLimit = 100;
  KPar[0].MaxPPN = 8;
  double C = 0.0;
  ASSERT_EQ(SUCCESS, KJobGetCost(J, TRUE, &C));
  EXPECT_DOUBLE_EQ(1600.0, C);
}

// -- node estimates

TEST_F(KJobEstimateTest, EstimatedNodeCounts)
{
  knode_t *N[4] = {Node("n1", 1.0), Node("n2", 1.0), Node("n3", 1.0), Node("n4", 1.0)};
  struct Row {
    const char *Name;
    KJobStateEnum State;
    int AllocNodes, NC, TC, TPN, Hosts;
    KHostListModeEnum Mode;
    int MaxPPN;
    bool ExactTPN;
    int WantMax, WantMin;
  };
  // Without a node count, the task count is the upper bound and tasks / MaxPPN, rounded down, the
  // lower: 10 / 8 = 1. TasksPerNode counts only when the exact flag is set, and then 10 / 4 = 2
  // fixes both ends. A MaxPPN of 0 gives no processor-based floor, so the minimum is 0 unless the
  // host list raises it.
  const Row Rows[] = {
    {"running: its allocation", kjsRunning, 3, 8, 10, 0, 0, khlmNONE, 8, false, 3, 3},
    {"idle allocation is ignored", kjsIdle, 3, 2, 10, 0, 0, khlmNONE, 8, false, 2, 2},
    {"requested node count", kjsIdle, 0, 5, 10, 0, 0, khlmNONE, 8, false, 5, 5},
    {"task count bounds, processors per node floor", kjsIdle, 0, 0, 10, 4, 0, khlmNONE, 8,
     false, 10, 1},
    {"exact set of hosts", kjsIdle, 0, 0, 10, 4, 3, khlmExactSet, 8, false, 3, 3},
    {"subset: at least the hosts", kjsIdle, 0, 0, 10, 0, 3, khlmSubset, 0, false, 10, 3},
    {"superset: at most the hosts", kjsIdle, 0, 0, 10, 0, 2, khlmSuperset, 0, false, 2, 0},
    {"host list without mode", kjsIdle, 0, 0, 10, 0, 4, khlmNONE, 0, false, 4, 0},
    {"exact tasks per node", kjsIdle, 0, 0, 10, 4, 0, khlmNONE, 8, true, 2, 2},
    {"no task count: the node table", kjsIdle, 0, 0, 0, 0, 0, khlmNONE, 0, false, -1, 0},
  };
  kreq_t *RQ = J->Req[0];
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->State = R.State;
    KNLClear(&RQ->NodeList);
    for (int I = 0; I < R.AllocNodes; I++)
      KNLAdd(&RQ->NodeList, N[I], 1);
    KNLClear(&J->ReqHList);
    for (int I = 0; I < R.Hosts; I++)
      KNLAdd(&J->ReqHList, N[I], 1);
    J->ReqHLMode = R.Mode;
    J->Request.NC = R.NC;
    J->Request.TC = R.TC;
    RQ->TasksPerNode = R.TPN;
    KPar[0].MaxPPN = R.MaxPPN;
    // The flag needs the unset branch as well, or it would carry over from the exact row into the
    // next one.
    if (R.ExactTPN)
      bmset(&J->IFlags, kjifExactTPN);
    else
      bmunset(&J->IFlags, kjifExactTPN);
    int Max = -1, Min = -1;
    ASSERT_EQ(SUCCESS, KJobGetEstNC(J, &Max, &Min));
    // A WantMax of -1 means the current size of the node table, which is read here rather than
    // written into the row.
    EXPECT_EQ((R.WantMax >= 0) ? R.WantMax : KNodeTableSize(), Max);
    EXPECT_EQ(R.WantMin, Min);
  }
  KNLClear(&RQ->NodeList);
  KNLClear(&J->ReqHList);
}

TEST_F(KJobEstimateTest, MppWidthAndNppnTogetherFixTheNodeCount)
{
  kreq_t *RQ = J->Req[0];
  J->Request.TC = 12;
  RQ->TasksPerNode = 4;
  KPar[0].MaxPPN = 2;
  int Max = 0, Min = 0;
  // With width alone the range is the ordinary one, 12 tasks down to 12 / 2 = 6 nodes. The bit
  // stays set for the second call, where both bits together give 12 / 4 = 3 at both ends, even
  // though MaxPPN is only 2.
  bmset(&RQ->MppBM, kxaMPPwidth);
  ASSERT_EQ(SUCCESS, KJobGetEstNC(J, &Max, &Min));
  EXPECT_EQ(12, Max) << "width alone does not fix it";
  EXPECT_EQ(6, Min);
  bmset(&RQ->MppBM, kxaMPPnppn);
  ASSERT_EQ(SUCCESS, KJobGetEstNC(J, &Max, &Min));
  EXPECT_EQ(3, Max);
  EXPECT_EQ(3, Min);
}

TEST_F(KJobEstimateTest, EstimatedNodeCountsOfNoJobAreZero)
{
  int Max = 9, Min = 9;
  EXPECT_EQ(FAILURE, KJobGetEstNC(nullptr, &Max, &Min));
  EXPECT_EQ(0, Max);
  EXPECT_EQ(0, Min);
}

// -- delivered QoS

TEST_F(KJobEstimateTest, DeliveredQOSIsTheTightestTargetStillMet)
{
  kqos_t Q{};
  KUStrCpy(Q.Name, "gold", sizeof(Q.Name));
  J->Credential.Q = &Q;
  J->WCLimit = 1000;
  J->AWallTime = 0;
  struct Row {
    const char *Name;
    long QTTarget, QTime;
    double XFTarget;
    int RC;
  };
  // A target of 0 is no target. An expansion factor of 2.0 on a 1000 s limit allows 1000 s in the
  // queue, so 500 s still meets it; 1.2 allows only 200 s, and 1500 s is too late. Having no
  // targets counts as delivered.
  const Row Rows[] = {
    {"queue-time target still ahead", 600, 100, 0.0, SUCCESS},
    {"queue-time target passed", 600, 700, 0.0, FAILURE},
    {"expansion factor still ahead", 0, 500, 2.0, SUCCESS},
    {"expansion factor passed", 0, 1500, 1.2, FAILURE},
    {"no targets at all", 0, 10, 0.0, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Q.QTTarget = R.QTTarget;
    Q.XFTarget = R.XFTarget;
    J->EffQueueDuration = R.QTime;
    // A non-null marker, so the rows that fail prove the output is cleared and not merely left
    // alone.
    kqos_t *Got = reinterpret_cast<kqos_t *>(1);
    EXPECT_EQ(R.RC, KJobGetQOSDel(J, &Got));
    EXPECT_EQ(R.RC == SUCCESS ? &Q : nullptr, Got);
  }
  Q.QTTarget = 600;
  J->EffQueueDuration = 10;
  J->QOSDelivered = nullptr;
  ASSERT_EQ(SUCCESS, KJobGetQOSDel(J, nullptr));
  EXPECT_EQ(&Q, J->QOSDelivered) << "without an output the job records it";
  // One second past the 600 s target. XFTarget is still 0 from the last row, so the queue-time
  // target alone decides.
  J->EffQueueDuration = 601;
  EXPECT_EQ(FAILURE, KJobGetQOSDel(J, nullptr));
  EXPECT_EQ(nullptr, J->QOSDelivered) << "cleared first";
  J->Credential.Q = nullptr;
}

} // namespace
