// Booking a job's allocation onto its nodes, generic-metric roll-ups and periodic charges.
#include "KJobUsage.h"

#include <gtest/gtest.h>

#include <string>

#include "KAMResponse.h"
#include "KGMetric.h"
#include "KJobAMRecorder.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeXLoad.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// Runs KJobUpdateResourceUsage, KJobIncrExtLoad and KJobDoPeriodicCharges on hand-built jobs and
// checks the counters and calls they leave behind. The first fixture gives a test one job in the
// running state and a registered "temp" metric; the test makes nodes, puts them on the
// requirement's node list, calls the update and reads the totals off the nodes, the requirement's
// XURes or the job's ExtLoad. The second fixture, further down, swaps in a recorder that notes
// accounting calls as text, in order. Both work on process-wide state such as KSched, KAM and the
// metric table, so setup and teardown reset it around each test.
class KJobUsageTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    KNodeRegister();
    KNodeTableReset();
    KGMetricReset();
    // The limit is in place before KGMetricInitialize runs, and only then is "temp" added by name.
    // Nodes come later still, so the load records made for them can be indexed with Temp.
    KSched.M[kxoxGMetric] = 8;
    ASSERT_EQ(SUCCESS, KGMetricInitialize());
    Temp = KGMetricGetIndexByName("temp", kAdd);
    // Index 0 is not a usable metric: KJobIncrExtLoad is expected to refuse it further down.
    ASSERT_GT(Temp, 0);
    KSched.Time = 1700000000;
    J = Live("use.1");
    J->State = kjsRunning;
  }
  void TearDown() override
  {
    // Jobs go first: a job unlinks itself from its nodes when it is freed.
    KJobTestBase::TearDown();
    KNodeTableReset();
    KGMetricReset();
    KParReset();
  }
  // A node with Procs processors and Mem MB, and generic metric records.
  static knode_t *Node(const char *Name, int Procs, int Mem)
  {
    knode_t *N = nullptr;
    // EXPECT is used here because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns a pointer.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->CRes.Procs = Procs;
    N->CRes.Mem = Mem;
    // Creates the XLoad record whose GMetric entries the tests fill in by hand, so it must run
    // before a test touches N->XLoad.
    EXPECT_EQ(SUCCESS, KNodeInitXLoad(N));
    return N;
  }
  // Null until an update has made the first requirement's XURes record, so tests check the pointer
  // before they read through it.
  kgmetric_t *ReqTemp() const
  {
    const kreq_t *RQ = J->Req[0];
    return (RQ->XURes != nullptr) ? RQ->XURes->GMetric[Temp] : nullptr;
  }
  int Temp = 0;
  kjob_t *J = nullptr;
};

// Node a gets 3 tasks of 2 processors and 300 MB, which books 6 processors and 900 MB. The second
// call adds the same again, and 12 processors and 1800 MB are cut to the configured 8 and 1000.
// Task counts are not clipped and go 3, 6, 9.
TEST_F(KJobUsageTest, AllocationIsBookedOntoTheNodesClippedToWhatTheyHave)
{
  knode_t *A = Node("a", 8, 1000);
  knode_t *B = Node("b", 4, 1000);
  A->Load = 1.5;
  B->Load = 0.5;
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = 2;
  RQ->DRes.Mem = 300;
  RQ->NAccessPolicy = knacShared;
  KNLAdd(&RQ->NodeList, A, 3);
  KNLAdd(&RQ->NodeList, B, 1);
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(3, A->TaskCount);
  EXPECT_EQ(6, A->EProcCount);
  EXPECT_EQ(6, A->DRes.Procs);
  EXPECT_EQ(900, A->DRes.Mem);
  EXPECT_EQ(1, B->TaskCount);
  EXPECT_EQ(2, B->DRes.Procs);
  EXPECT_EQ(300, B->DRes.Mem);

  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(6, A->TaskCount) << "each call books once more";
  EXPECT_EQ(8, A->DRes.Procs) << "never past the configured processors";
  EXPECT_EQ(1000, A->DRes.Mem) << "never past the configured memory";

  // Node b is the one that shows the missing booking: it holds 600 of 1000 MB after two calls and
  // would reach 900 with a third. Node a is already at its limit and could not tell the
  // difference.
  bmset(&J->Flags, kjfMeta);
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(9, A->TaskCount) << "a meta job still counts its tasks";
  EXPECT_EQ(600, B->DRes.Mem) << "but books no resources";
  EXPECT_EQ(FAILURE, KJobUpdateResourceUsage(nullptr));
}

// The share per task is ReqMem over TaskCount, 600 / 4 = 150 MB, and the 2 tasks on the node book
// 300 MB. DRes.Mem is 10 so that a booking by the ordinary per-task memory would give 20 and stand
// out.
TEST_F(KJobUsageTest, SharedMemoryJobsBookTheirMemoryShare)
{
  bmset(&J->Flags, kjfSharedMem);
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = 10;
  RQ->ReqMem = 600; // 150 MB a task over 4 tasks
  struct Row {
    const char *Name;
    KNodeAccessPolicyEnum NAP;
    int Tasks;
    int WantProcs, WantMem;
  };
  // Under knacSingleJob the node is booked in full, 8 processors and 1000 MB, though only 2 tasks
  // sit on it. With a TaskCount of 0 no share can be worked out, and then even the processors of
  // the 2 listed tasks stay unbooked.
  const Row Rows[] = {
    {"shared: the memory share per task", knacShared, 4, 2, 300},
    {"single job: the whole node", knacSingleJob, 4, 8, 1000},
    {"no tasks: nothing booked", knacShared, 0, 0, 0},
  };
  int Made = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row needs a node of its own, because bookings add up on a node from call to call.
    knode_t *N = Node(("s" + std::to_string(Made++)).c_str(), 8, 1000);
    KNLClear(&RQ->NodeList);
    KNLAdd(&RQ->NodeList, N, 2);
    RQ->NAccessPolicy = R.NAP;
    RQ->TaskCount = R.Tasks;
    ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
    EXPECT_EQ(R.WantProcs, N->DRes.Procs);
    EXPECT_EQ(R.WantMem, N->DRes.Mem);
  }
}

TEST_F(KJobUsageTest, UtilisedSwapComesOffPBSNodesWhenAsked)
{
  krm_t PBS{};
  PBS.Type = krmtPBS;
  knode_t *A = Node("a", 8, 1000);
  A->RM = &PBS;
  A->ARes.Swap = 500;
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = 1;
  RQ->URes = new kcres_t{};
  RQ->URes->Swap = 200;
  KNLAdd(&RQ->NodeList, A, 1);
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(500, A->ARes.Swap) << "only with AdjustUtlRes";
  // With the switch on, each call takes the utilised swap off what is left: 500 - 200 = 300, and
  // then 300 - 400 is held at 0 instead of going to -100.
  KSched.AdjustUtlRes = TRUE;
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(300, A->ARes.Swap);
  RQ->URes->Swap = 400;
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(0, A->ARes.Swap) << "never below 0";
  // PBS is a local variable, so the node must not point at it any more when TearDown resets the
  // node table.
  A->RM = nullptr;
}

// The interval loads are summed and divided by the number of nodes, and a node without a sample
// still counts in the divisor: (4 + 8) / 3 = 4, not 6.
TEST_F(KJobUsageTest, RequirementMetricIsTheAverageOfItsNodes)
{
  struct Row {
    const char *Name;
    std::vector<double> Loads;
    double Want;
    // Expected SampleCount after one update. The one-node row stays at 0: its value reaches the
    // requirement without being counted as a sample.
    unsigned long WantSamples;
  };
  const Row Rows[] = {
    {"two nodes", {4.0, 6.0}, 5.0, 1},
    {"one node", {6.0}, 6.0, 0},
    {"a node without a sample adds nothing", {4.0, KGMETRIC_UNSET, 8.0}, 4.0, 1},
  };
  int Made = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kreq_t *RQ = J->Req[0];
    KNLClear(&RQ->NodeList);
    // Dropping the record lets each row start without earlier samples, and makes the update create
    // it again.
    KXLoadDestroy(&RQ->XURes);
    for (double L : R.Loads) {
      knode_t *N = Node(("m" + std::to_string(Made++)).c_str(), 4, 100);
      N->XLoad->GMetric[Temp]->IntervalLoad = L;
      KNLAdd(&RQ->NodeList, N, 1);
    }
    ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
    ASSERT_NE(nullptr, ReqTemp());
    EXPECT_DOUBLE_EQ(R.Want, ReqTemp()->IntervalLoad);
    EXPECT_EQ(R.WantSamples, ReqTemp()->SampleCount);
  }
}

TEST_F(KJobUsageTest, IntervalLoadsAreSummedAfreshEachCall)
{
  knode_t *A = Node("a", 4, 100);
  knode_t *B = Node("b", 4, 100);
  A->XLoad->GMetric[Temp]->IntervalLoad = 4.0;
  B->XLoad->GMetric[Temp]->IntervalLoad = 6.0;
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  KNLAdd(&J->Req[0]->NodeList, B, 1);
  KSched.Interval = 3000; // hundredths of a second
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  kgmetric_t *M = ReqTemp();
  ASSERT_NE(nullptr, M);
  // Both calls give (4 + 6) / 2 = 5. Had the old average stayed in the sum, the second would give
  // (5 + 4 + 6) / 2 = 7.5.
  EXPECT_DOUBLE_EQ(5.0, M->IntervalLoad) << "not added onto the last average";
  EXPECT_DOUBLE_EQ(5.0, M->Min);
  EXPECT_DOUBLE_EQ(5.0, M->Max);
  // The two totals use different units. TotalInterval adds the raw hundredths, 2 x 3000 = 6000,
  // while TotalLoad weights the average by seconds, 2 x 30 x 5.0 = 300.
  EXPECT_DOUBLE_EQ(6000.0, M->TotalInterval);
  EXPECT_DOUBLE_EQ(2 * 30 * 5.0, M->TotalLoad);
  EXPECT_EQ(2UL, M->SampleCount);

  A->XLoad->GMetric[Temp]->IntervalLoad = 2.0;
  B->XLoad->GMetric[Temp]->IntervalLoad = 2.0;
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  // M was fetched before this call, so the check also relies on the update reusing the record. Min
  // and Max follow the averages, not single nodes: the 4.0 and 6.0 of the first calls never appear
  // in them.
  EXPECT_DOUBLE_EQ(2.0, M->IntervalLoad);
  EXPECT_DOUBLE_EQ(2.0, M->Min);
  EXPECT_DOUBLE_EQ(5.0, M->Max);
}

TEST_F(KJobUsageTest, ExtendedTrackingAddsTheNodesLoadToTheJob)
{
  const int CPU = KGMetricGetIndexByName("cpuload", kAdd);
  ASSERT_GT(CPU, 0);
  KSched.CPUGMetricIndex = CPU;
  knode_t *A = Node("a", 4, 100);
  knode_t *B = Node("b", 4, 100);
  A->Load = 1.25;
  B->Load = 0.5;
  KNLAdd(&J->Req[0]->NodeList, A, 1);
  KNLAdd(&J->Req[0]->NodeList, B, 1);
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  EXPECT_EQ(nullptr, J->ExtLoad) << "only with extended job tracking";
  KSched.ExtendedJobTracking = TRUE;
  ASSERT_EQ(SUCCESS, KJobUpdateResourceUsage(J));
  ASSERT_NE(nullptr, J->ExtLoad);
  // The node loads are added up first, 1.25 + 0.5 = 1.75, and booked as one sample, not as one per
  // node.
  EXPECT_DOUBLE_EQ(1.75, J->ExtLoad->GMetric[CPU]->Total);
  EXPECT_EQ(1UL, J->ExtLoad->GMetric[CPU]->SampleCount);
}

TEST_F(KJobUsageTest, ExtLoadSamplesKeepTotalMaximumAndMinimum)
{
  struct Row {
    double Amount, Total, Max, Min;
  };
  // The rows build on each other, since the record lives on between them: 3, 3 + 5 = 8, 8 + 1 = 9,
  // 9 + 2 = 11. The first row shows that Min starts at the first sample and not at 0.
  const Row Rows[] = {
    {3.0, 3.0, 3.0, 3.0}, {5.0, 8.0, 5.0, 3.0}, {1.0, 9.0, 5.0, 1.0}, {2.0, 11.0, 5.0, 1.0}};
  unsigned long Count = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Amount);
    ASSERT_EQ(SUCCESS, KJobIncrExtLoad(J, Temp, R.Amount));
    const kgmetric_t *M = J->ExtLoad->GMetric[Temp];
    EXPECT_DOUBLE_EQ(R.Total, M->Total);
    EXPECT_DOUBLE_EQ(R.Max, M->Max);
    EXPECT_DOUBLE_EQ(R.Min, M->Min);
    EXPECT_EQ(++Count, M->SampleCount);
  }
  EXPECT_EQ(FAILURE, KJobIncrExtLoad(nullptr, Temp, 1.0));
  EXPECT_EQ(FAILURE, KJobIncrExtLoad(J, 0, 1.0));
  // The table size is itself out of range, as index 0 is.
  EXPECT_EQ(FAILURE, KJobIncrExtLoad(J, KGMetric.Size, 1.0));
}

// -- periodic charges

class KJobChargeTest : public KJobTestBase {
 protected:
  // The job and the clock both start at T0 with a flush period of one hour. Tests move KSched.Time
  // relative to T0 to make a charge due and read Rec.Calls to see what was sent.
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KAMReset();
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.FlushPeriod = 3600;
    KAM.JobChargePolicy = kamjcpAll;
    KJobAMSetRecorder(&Rec);
    KSched.Time = T0;
    J = Live("chg.1");
    J->State = kjsRunning;
    J->StartTime = T0;
  }
  void TearDown() override
  {
    // Rec is a member of the fixture, so it is unregistered here, before the fixture is destroyed
    // and the pointer would dangle.
    KJobAMSetRecorder(nullptr);
    KAMReset();
    KJobTestBase::TearDown();
  }
  static constexpr long T0 = 1700000000;
  kjobrunrec_t Rec;
  kjob_t *J = nullptr;
};

TEST_F(KJobChargeTest, ChargedOnlyOnceTheFlushPeriodHasRunOut)
{
  struct Row {
    const char *Name;
    long LastCharge, Now;
    bool Charged;
  };
  // A charge is due only when more than a full period has passed, so 3600 s is too early and 3601
  // s is enough. Without an earlier charge the period counts from StartTime. A late charge does
  // not shift the schedule: after one at T0 + 3700 the next is due past T0 + 7200, not past T0 +
  // 7300.
  const Row Rows[] = {
    {"charged at the start, period not over", T0, T0 + 3600, false},
    {"charged at the start, period over", T0, T0 + 3601, true},
    {"never charged, period not over", 0, T0 + 3600, false},
    {"never charged, period over", 0, T0 + 3601, true},
    {"charged late: due on the period's grid", T0 + 3700, T0 + 7200, false},
    {"charged late, next period over", T0 + 3700, T0 + 7201, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Rec.Calls.clear();
    J->LastChargeTime = R.LastCharge;
    KSched.Time = R.Now;
    ASSERT_EQ(SUCCESS, KJobDoPeriodicCharges());
    // The charge goes out as a blocking Update, and the lien for the next period follows as a
    // queued Continue.
    EXPECT_EQ(R.Charged ? "Update:chg.1:blocking;Continue:chg.1:queued;" : "", Rec.Calls);
  }
}

TEST_F(KJobChargeTest, NothingIsChargedWithoutAPeriodOrUnderTheSuccessfulPolicy)
{
  // This is well past the 3600 s period, so the one setting that differs in a row is what keeps
  // the charge away.
  KSched.Time = T0 + 10000;
  struct Row {
    const char *Name;
    const char *AM;
    long Period;
    KAMJobChargePolicyEnum Policy;
    KJobStateEnum State;
  };
  const Row Rows[] = {
    {"no accounting manager", "", 3600, kamjcpAll, kjsRunning},
    {"flush period 0", "bank", 0, kamjcpAll, kjsRunning},
    {"flush period never", "bank", 2140000000, kamjcpAll, kjsRunning},
    {"successful policy", "bank", 3600, kamjcpSuccessful, kjsRunning},
    {"idle job", "bank", 3600, kamjcpAll, kjsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUStrCpy(KAM.Name, R.AM, sizeof(KAM.Name));
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.FlushPeriod = R.Period;
    KAM.JobChargePolicy = R.Policy;
    J->State = R.State;
    Rec.Calls.clear();
    ASSERT_EQ(SUCCESS, KJobDoPeriodicCharges());
    EXPECT_EQ("", Rec.Calls);
  }
}

TEST_F(KJobChargeTest, SuccessfulPolicyLogsWhyChargingIsOff)
{
  KAM.JobChargePolicy = kamjcpSuccessful;
  KTestLog Log;
  Log.Start(3);
  // The clock still stands at T0, so no charge is due yet; the message is expected all the same.
  ASSERT_EQ(SUCCESS, KJobDoPeriodicCharges());
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos,
            Text.find("Periodic charging disabled due to incompatible job charge policy "
                      "(Successful)."))
      << Text;
}

// The Update goes out in each row. Only the lien is dropped, when the job's QoS or account bears
// the configured fallback name. In the last row the job has both credentials, but the fallback
// names are empty and must not match.
TEST_F(KJobChargeTest, FallbackCredentialsAreChargedButGetNoLien)
{
  KSched.Time = T0 + 3601;
  kqos_t Q{};
  KUStrCpy(Q.Name, "scavenger", sizeof(Q.Name));
  auto A = std::make_unique<kgcred_t>();
  KUStrCpy(A->Name, "nofunds", sizeof(A->Name));
  struct Row {
    const char *Name;
    const char *FQOS, *FAcct;
    bool QOS, Acct, Lien;
  };
  const Row Rows[] = {
    {"fallback QoS", "scavenger", "", true, false, false},
    {"fallback account", "", "nofunds", false, true, false},
    {"fallbacks configured, job uses neither", "scavenger", "nofunds", false, false, true},
    {"nothing configured", "", "", true, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUStrCpy(KAM.FallbackQOS, R.FQOS, sizeof(KAM.FallbackQOS));
    KUStrCpy(KAM.FallbackAccount, R.FAcct, sizeof(KAM.FallbackAccount));
    J->Credential.Q = R.QOS ? &Q : nullptr;
    J->Credential.A = R.Acct ? A.get() : nullptr;
    Rec.Calls.clear();
    ASSERT_EQ(SUCCESS, KJobDoPeriodicCharges());
    EXPECT_EQ(std::string("Update:chg.1:blocking;") + (R.Lien ? "Continue:chg.1:queued;" : ""),
              Rec.Calls);
  }
  // Q and A belong to this test, so the job lets go of them before they leave scope and before
  // TearDown frees the job.
  J->Credential = kcred_t{};
}

TEST_F(KJobChargeTest, RefusedLienAppliesTheFailureAction)
{
  KSched.Time = T0 + 3601;
  KSched.DeferTime = 600;
  struct Row {
    const char *Name;
    KAMJFActionEnum Action;
    KS3CodeDecadeEnum Code;
    bool RunAlways;
    KHoldTypeEnum WantHold; // khNONE: none
    KHoldReasonEnum WantReason;
    bool WantCancel;
  };
  // Action decides what happens to the job and Code decides the hold reason: ks3cNoFunds gives
  // khrNoFunds, ks3cBusinessLogic gives khrAMReject and ks3cNONE gives khrAMFailure. Cancelling
  // sets kjifCancel without a hold, and kjifRunAlways keeps even a configured hold off the job.
  const Row Rows[] = {
    {"hold for lack of funds", kamjfaHold, ks3cNoFunds, false, khSystem, khrNoFunds, false},
    {"defer on a business-logic error", kamjfaDefer, ks3cBusinessLogic, false, khDefer,
     khrAMReject, false},
    {"hold on another failure", kamjfaHold, ks3cNONE, false, khSystem, khrAMFailure, false},
    {"cancel", kamjfaCancel, ks3cNoFunds, false, khNONE, khrNONE, true},
    {"ignore", kamjfaIgnore, ks3cNoFunds, false, khNONE, khrNONE, false},
    {"a job that must run only logs", kamjfaHold, ks3cNoFunds, true, khNONE, khrNONE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *K = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate("chg.2", TRUE, &K, nullptr));
    K->State = kjsRunning;
    K->StartTime = T0;
    if (R.RunAlways)
      bmset(&K->IFlags, kjifRunAlways);
    J->State = kjsIdle; // only the new job is charged
    // Assigning in place clears the calls and canned answers of the last row while the address
    // registered in SetUp stays valid.
    Rec = kjobrunrec_t{};
    // Only the Continue is refused. The Update before it has to succeed, or the lien would not be
    // tried at all.
    Rec.AMResult[kamactContinue] = FAILURE;
    Rec.AMFailureAction = R.Action;
    Rec.AMCode = R.Code;
    Rec.AMMessage = "account empty";
    ASSERT_EQ(SUCCESS, KJobDoPeriodicCharges());
    EXPECT_EQ("Update:chg.2:blocking;Continue:chg.2:queued;", Rec.Calls);
    if (R.WantHold != khNONE) {
      EXPECT_EQ(TRUE, bmisset(&K->Hold, R.WantHold));
      EXPECT_EQ(R.WantReason, K->HoldReason);
    } else {
      EXPECT_EQ(TRUE, bmisclear(&K->Hold));
    }
    EXPECT_EQ(R.WantCancel ? TRUE : FALSE, bmisset(&K->IFlags, kjifCancel));
    // The next row creates "chg.2" again, so the name has to be free.
    ASSERT_EQ(SUCCESS, KJobRemove(&K));
  }
}

TEST_F(KJobChargeTest, RefusedChargeSkipsTheLienAndTellsWhy)
{
  KSched.Time = T0 + 3601;
  Rec.AMResult[kamactUpdate] = FAILURE;
  Rec.AMCode = ks3cNoFunds;
  Rec.AMMessage = "balance 0";
  KTestLog Log;
  Log.Start(3);
  ASSERT_EQ(SUCCESS, KJobDoPeriodicCharges());
  const std::string Text = Log.Text();
  // A failed Update ends the sequence: no Continue follows, and the job is not held, only logged.
  EXPECT_EQ("Update:chg.1:blocking;", Rec.Calls);
  EXPECT_NE(std::string::npos,
            Text.find("Unable to register job update with accounting manager for job chg.1. "
                      "reason: 'Insufficient Funds' message:'balance 0'."))
      << Text;
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));
}

} // namespace
