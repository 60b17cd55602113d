// The VM migration checks after a running VM tracking job's requests changed.
#include "KReqVMCheck.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KNL.h"
#include "KReqTestModel.h"
#include "KVMForTests.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// One busy host with the "fast" feature and a running VM tracking job whose node list holds just
// that host: the state in which the checks do examine the job.
class KReqVMCheckTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    // At iteration 0 both checks succeed without examining the job, so the tests run at a later
    // one.
    KSched.Iteration = 3;
    ASSERT_NE(nullptr, KVMForTests("vm1"));
    Host = Node("host1", 4, 1000, knsBusy);
    Fast = KNodeFeatureGetIndex("fast", kAdd);
    // The host never gets this bit, which lets a request name a known feature that the host lacks.
    Slow = KNodeFeatureGetIndex("slow", kAdd);
    bmset(&Host->FeatureBM, Fast);
    J = Job("vmt.1");
    J->System = new ksysjob_t{};
    J->System->JobType = ksjtVMTracking;
    J->System->VM = "vm1";
    J->State = kjsRunning;
    KNLSetNodeAtIndex(&J->NodeList, 0, Host);
    KNLSetTCAtIndex(&J->NodeList, 0, 1);
    // Ends the list after its one entry; terminating at index 0 instead is how the "no host" case
    // empties it.
    KNLTerminateAtIndex(&J->NodeList, 1);
  }
  void TearDown() override
  {
    KVMForTestsClear();
    KReqTest::TearDown();
  }

 public:
  // Public because the case table's lambdas reach J through a KReqVMCheckTest pointer, which
  // protected access would refuse inside the class TEST_F derives.
  knode_t *Host = nullptr;
  kjob_t *J = nullptr;
  int Fast = 0, Slow = 0;
};

TEST_F(KReqVMCheckTest, FeaturesTheHostStillHasKeepTheVM)
{
  bmset(&J->Req[0]->ReqFBM, Fast);
  EXPECT_EQ(SUCCESS, CheckVMJobFeatureConditions(J, J->Req[0]));
  // Added to the earlier bit: the job now asks for both features, and a host with one of the two
  // is not enough.
  bmset(&J->Req[0]->ReqFBM, Slow);
  // The host lacks "slow" and no other host can take the VM.
  EXPECT_EQ(FAILURE, CheckVMJobFeatureConditions(J, J->Req[0]));
  EXPECT_EQ(FAILURE, CheckVMJobFeatureConditions(J, nullptr));
  EXPECT_EQ(FAILURE, CheckVMJobFeatureConditions(nullptr, J->Req[0]));
}

TEST_F(KReqVMCheckTest, OnlyRunningVMTrackingJobsWithHostAndVMAreExamined)
{
  bmset(&J->Req[0]->ReqFBM, Slow); // unsatisfiable on the host
  struct Row { const char *Name; void (*Change)(KReqVMCheckTest *); };
  const Row Rows[] = {
    {"first iteration", [](KReqVMCheckTest *) { KSched.Iteration = 0; }},
    {"idle job", [](KReqVMCheckTest *T) { T->J->State = kjsIdle; }},
    {"other system job", [](KReqVMCheckTest *T) { T->J->System->JobType = ksjtNONE; }},
    {"unknown VM", [](KReqVMCheckTest *T) { T->J->System->VM = "vm9"; }},
    {"no host", [](KReqVMCheckTest *T) { KNLTerminateAtIndex(&T->J->NodeList, 0); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const KJobStateEnum S = J->State;
    const std::string V = J->System->VM;
    R.Change(this);
    EXPECT_EQ(SUCCESS, CheckVMJobFeatureConditions(J, J->Req[0]));
    EXPECT_EQ(SUCCESS, CheckVMJobReqAttrConditions(J, J->Req[0]));
    // Puts back whatever any case may have changed, so the next case differs from the examined
    // state in one condition.
    KSched.Iteration = 3;
    J->State = S;
    J->System->JobType = ksjtVMTracking;
    J->System->VM = V;
    KNLSetNodeAtIndex(&J->NodeList, 0, Host);
    KNLSetTCAtIndex(&J->NodeList, 0, 1);
    KNLTerminateAtIndex(&J->NodeList, 1);
  }
  EXPECT_EQ(FAILURE, CheckVMJobFeatureConditions(J, J->Req[0])) << "restored: examined again";
}

TEST_F(KReqVMCheckTest, RequestedAttributesOfTheFirstRequirement)
{
  EXPECT_EQ(SUCCESS, CheckVMJobReqAttrConditions(J, J->Req[0])) << "nothing requested";
  RequestedAttribute_t A;
  A.Name = "color";
  A.Value = "red";
  A.Comparison = kcmpEQ;
  A.Affinity = kaatMust;
  J->Req[0]->ReqAttr.push_back(A);
  EXPECT_EQ(FAILURE, CheckVMJobReqAttrConditions(J, J->Req[0]))
      << "the host has no such variable and no other host takes the VM";
}
