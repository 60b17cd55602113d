// A job's generic resources: where a request lands, resource-manager lists, tests and
// totals, removal, generic-resource-only jobs and metric samples.
#include "KJobGRes.h"

#include <string>

#include <gtest/gtest.h>

#include "KJobTestUtil.h"
#include "KReq.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

namespace {

// Both resets run on each side of a test, so generic resource and metric names that one test
// registers do not reach the next. The base class is set up first and torn down last, so the
// resets run while its state is in place.
class KJobGResTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KGResReset();
    KGMetricReset();
  }
  void TearDown() override
  {
    KGResReset();
    KGMetricReset();
    KJobTestBase::TearDown();
  }

  // A job whose first requirement asks for Procs processors for each of TC tasks.
  kjob_t *Compute(const char *Name, int Procs = 1, int TC = 1)
  {
    kjob_t *J = Live(Name);
    J->Req[0]->DRes.Procs = Procs;
    J->Req[0]->TaskCount = TC;
    return J;
  }
  // Counts up to the first null slot, which relies on the requirements being packed from slot 0.
  // The bound matters for a full job, where no null slot ends the list.
  static int Reqs(const kjob_t *J)
  {
    int N = 0;
    while (N < KMAX_REQ_PER_JOB && J->Req[N] != nullptr)
      N++;
    return N;
  }
  // kAdd registers the name when it is missing, so a test can set counts by index before the code
  // under test sees the name. Lookups with kVerify are used where the tested call must have done
  // the registering.
  static int G(const char *Name) { return KUGenericGetIndex(keGRes, Name, kAdd); }
};

TEST_F(KJobGResTest, NoneMarksTheJobUnlessBothSwitchesForbidIt)
{
  struct Row {
    const char *Name, *Value;
    kbool_t Enforce, Disable;
    int Want;
    bool Flag;
  };
  // The value is matched by prefix and without regard to case, so "nonesuch" counts as none. That
  // row also has enforcement on and still succeeds: enforcement alone does not refuse the request.
  const Row Rows[] = {
      {"upper case", "NONE", FALSE, FALSE, SUCCESS, true},
      {"prefix", "nonesuch", TRUE, FALSE, SUCCESS, true},
      {"both switches", "none", TRUE, TRUE, FAILURE, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Compute(ktest::JobID(R.Name).c_str());
    // Both switches are global and are assigned for each row, so no row inherits the setting of
    // the one before.
    KSched.EnforceGRESAccess = R.Enforce;
    KSched.DisableRequiredGResNone = R.Disable;
    EXPECT_EQ(R.Want, KJobAddRequiredGRes(J, R.Value, 1, kxaGRes, FALSE, FALSE, nullptr));
    EXPECT_EQ(R.Flag, bmisset(&J->IFlags, kjifNoGRes) == TRUE);
    // Accepted or refused, a none request adds no requirement.
    EXPECT_EQ(1, Reqs(J));
  }
}

TEST_F(KJobGResTest, ComputeRequestLandsOnTheFirstRequirementOnce)
{
  const int Gpu = G("gpu");
  kjob_t *J = Compute("c1", 2, 4);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KJobAddRequiredGRes(J, "gpu", 2, kxaGRes, FALSE, FALSE, &RQ));
  EXPECT_EQ(J->Req[0], RQ);
  EXPECT_EQ(2, J->Req[0]->DRes.GenericRes.GetIndexCount(Gpu));
  // Repeating the request must not add to the count. It stays at 2 per task, which the total of 8
  // below confirms; adding would give 4 tasks of 4, or 16.
  kreq_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KJobAddRequiredGRes(J, "gpu", 2, kxaGRes, FALSE, FALSE, &Again));
  EXPECT_EQ(RQ, Again);
  EXPECT_EQ(1, Reqs(J));
  int Count = 0;
  EXPECT_TRUE(KJobHasGRes(J, "gpu", 0, &Count));
  EXPECT_EQ(8, Count) << "four tasks of two";
  EXPECT_TRUE(KJobGResIsRequired(J, Gpu));
  EXPECT_FALSE(KJobHasGRes(J, "never-registered", -1, &Count));
  // A null name is answered with true and a count of 0, unlike an unregistered name, which gives
  // false.
  EXPECT_TRUE(KJobHasGRes(J, nullptr, -1, &Count));
  EXPECT_EQ(0, Count);
  EXPECT_EQ(FAILURE, KJobAddRequiredGRes(J, "gpu", 0, kxaGRes, FALSE, FALSE, nullptr));
}

TEST_F(KJobGResTest, UnknownNameGoesToANewFloatingRequirement)
{
  kjob_t *J = Compute("f1", 1, 2);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KJobAddRequiredGRes(J, "tape", 1, kxaGRes, TRUE, FALSE, &RQ));
  const int Tape = KUGenericGetIndex(keGRes, "tape", kVerify);
  ASSERT_GT(Tape, 0);
  EXPECT_TRUE(KGRes.GRes[Tape]->NotCompute);
  ASSERT_EQ(2, Reqs(J));
  // The new requirement takes slot 0 and the compute requirement moves to slot 1. Index is
  // renumbered to match, so code holding an old slot number would now reach the other requirement.
  EXPECT_EQ(J->Req[0], RQ) << "made master";
  EXPECT_EQ(0, RQ->Index);
  EXPECT_EQ(1, J->Req[1]->Index);
  // The floating requirement gets a single task and no processors; it does not copy the two tasks
  // of the compute requirement.
  EXPECT_EQ(1, RQ->TaskCount);
  EXPECT_EQ(0, RQ->DRes.Procs);
  EXPECT_EQ(knacShared, RQ->NAccessPolicy);
  EXPECT_EQ(1, RQ->DRes.GenericRes.GetIndexCount(Tape));
  EXPECT_EQ(1, J->FloatingNodeCount);

  // "lic" has not been registered in this test, so with enforcement on the request fails, and the
  // refused name is recorded in OFOID.
  KSched.EnforceGRESAccess = TRUE;
  EXPECT_EQ(FAILURE, KJobAddRequiredGRes(J, "lic", 1, kxaGRes, FALSE, FALSE, nullptr));
  ASSERT_NE(nullptr, KSched.OFOID[kxoxGRes]);
  EXPECT_STREQ("lic", KSched.OFOID[kxoxGRes]);
}

TEST_F(KJobGResTest, FullJobGetsFailureAndKeepsItsRequirements)
{
  kjob_t *J = Compute("full");
  // Slot 0 is already filled, so the loop starts at 1 and leaves no slot for the floating
  // requirement that "tape" would need.
  for (int I = 1; I < KMAX_REQ_PER_JOB; I++) {
    kreq_t *RQ = nullptr;
    ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
    RQ->DRes.Procs = 1;
  }
  ASSERT_EQ(KMAX_REQ_PER_JOB, Reqs(J));
  EXPECT_EQ(FAILURE, KJobAddRequiredGRes(J, "tape", 1, kxaGRes, TRUE, FALSE, nullptr));
  EXPECT_EQ(KMAX_REQ_PER_JOB, Reqs(J));
  // The refusal leaves no partial change: the floating count has not moved either.
  EXPECT_EQ(0, J->FloatingNodeCount);
}

TEST_F(KJobGResTest, ResourceManagerListsSkipBadPairs)
{
  const int Tape = G("tape"), Disk = G("disk");
  kjob_t *J = Compute("u1");
  ksnl_t V;
  KTestLog Log;
  Log.Start(9);
  // The empty pair between the commas is skipped and logged, and the pairs around it still count.
  // A name without a number, such as "disk", means 1.
  EXPECT_TRUE(KJobUpdateGRes(J, J->Req[0], &V, kwjaCGRes, "tape:2,,disk"));
  EXPECT_EQ(2, J->Req[0]->CGRes.GetIndexCount(Tape));
  EXPECT_EQ(1, J->Req[0]->CGRes.GetIndexCount(Disk));
  // Neither pair is usable, one for its text and one for its zero, so the call returns false and
  // the count stays 0.
  EXPECT_FALSE(KJobUpdateGRes(J, J->Req[0], &V, kwjaAGRes, "tape:x,tape:0"));
  EXPECT_EQ(0, J->Req[0]->AGRes.GetIndexCount(Tape));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("empty pair"));
  EXPECT_NE(std::string::npos, Text.find("(not a number)"));
  EXPECT_NE(std::string::npos, Text.find("(not a positive number)"));
  EXPECT_FALSE(KJobUpdateGRes(J, J->Req[0], nullptr, kwjaAGRes, "tape:1"));
}

TEST_F(KJobGResTest, RemovalGoesOnPastARemovedRequirement)
{
  const int Lic = G("lic");
  kjob_t *J = Compute("r1");
  kreq_t *A = nullptr, *B = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &A));
  A->DRes.Procs = 0;
  A->DRes.GenericRes.SetCount(Lic, 1);
  ASSERT_EQ(SUCCESS, KReqCreate(J, &B));
  B->DRes.Procs = 0;
  B->DRes.GenericRes.SetCount(Lic, 2);
  // Slots 0, 1 and 2 now hold 3, 1 and 2 of the resource. Dropping slot 1 moves B into its place,
  // so a loop that simply stepped on would miss B. The first requirement stays because it still
  // asks for a processor.
  J->Req[0]->DRes.GenericRes.SetCount(Lic, 3);
  ASSERT_EQ(SUCCESS, KJobRemoveGRes(J, "lic", TRUE));
  EXPECT_EQ(1, Reqs(J)) << "both emptied requirements go";
  EXPECT_EQ(0, J->Req[0]->DRes.GenericRes.GetIndexCount(Lic));
  EXPECT_FALSE(KJobGResIsRequired(J, Lic));
}

TEST_F(KJobGResTest, TotalsAndGResOnlyJobs)
{
  const int Lic = G("lic");
  kjob_t *J = Compute("t1", 2, 3);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->TaskCount = 2;
  RQ->DRes.Procs = 4;
  RQ->DRes.Mem = 100;
  RQ->DRes.GenericRes.SetCount(Lic, 5);
  // The bit is set on the requirement that is about to be dropped, to show that its features pass
  // to the one that remains.
  bmset(&J->Req[0]->ReqFBM, 3);
  ksnl_t Total;
  ASSERT_EQ(SUCCESS, KJobGetTotalGRes(J, &Total));
  // Counts are per task: 2 tasks of 5 give 10, and the first requirement adds nothing.
  EXPECT_EQ(10, Total.GetIndexCount(Lic));

  ASSERT_EQ(SUCCESS, KJobRemoveNonGResReqs(J, nullptr));
  ASSERT_EQ(1, Reqs(J));
  EXPECT_EQ(RQ, J->Req[0]);
  EXPECT_EQ(0, RQ->DRes.Procs);
  EXPECT_EQ(0, RQ->DRes.Mem);
  EXPECT_TRUE(bmisset(&RQ->ReqFBM, 3)) << "features passed on";

  kjob_t *Plain = Compute("t2");
  char EMsg[KMAX_LINE] = "";
  // No requirement of this job has a generic resource, so nothing would remain. The job is put on
  // batch hold and the reason is returned.
  EXPECT_EQ(FAILURE, KJobRemoveNonGResReqs(Plain, EMsg));
  EXPECT_STREQ("gresonly flag used on non-gres job", EMsg);
  EXPECT_TRUE(bmisset(&Plain->Hold, khBatch));
}

TEST_F(KJobGResTest, MetricSampleOnTheFirstRequirement)
{
  kjob_t *J = Compute("m1");
  ASSERT_EQ(SUCCESS, KJobGMetricUpdateAttr(J, "temp", "41.5"));
  const int M = KUGenericGetIndex(keGMetrics, "temp", kVerify);
  ASSERT_GT(M, 0);
  ASSERT_NE(nullptr, J->Req[0]->XURes);
  EXPECT_DOUBLE_EQ(41.5, J->Req[0]->XURes->GMetric[M]->IntervalLoad);
  EXPECT_EQ(1u, J->Req[0]->XURes->GMetric[M]->SampleCount);
  // Text that is not a number still counts as a sample: the load becomes 0 and the sample count
  // goes from 1 to 2.
  ASSERT_EQ(SUCCESS, KJobGMetricUpdateAttr(J, "temp", "hot"));
  EXPECT_DOUBLE_EQ(0.0, J->Req[0]->XURes->GMetric[M]->IntervalLoad);
  EXPECT_EQ(2u, J->Req[0]->XURes->GMetric[M]->SampleCount);
  EXPECT_EQ(FAILURE, KJobGMetricUpdateAttr(nullptr, "temp", "1"));
}

} // namespace
