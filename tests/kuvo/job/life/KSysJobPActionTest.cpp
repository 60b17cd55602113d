#include "KSysJobPAction.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVMForTests.h"

#include "KJobEnv.h"
#include "KJobLife.h"
#include "../KJobTestUtil.h"
#include "KJobWorkflow.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KSysJobRecord.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

std::string PAAttr(const kxml_t *E, const char *Name)
{
  std::string V;
  if (KXMLGetAttrKString(E, Name, nullptr, V) == FAILURE)
    return "<none>";
  return V;
}

std::vector<std::string> PAWFTrigs;        // trigger texts loaded for the master
std::vector<kjob_t *> PAWFJobs;            // the workflow the walk reports

int PAWFLoad(karray_t **, const char *String, kbool_t, kbool_t, KXMLOTypeEnum, const char *OID,
             karray_t *, char *)
{
  PAWFTrigs.push_back(std::string(OID) + " " + String);
  return SUCCESS;
}

int PAWFWalk(kjob_t *, std::vector<kjob_t *> &Jobs)
{
  Jobs = PAWFJobs;
  return SUCCESS;
}

class KSysJobPActionTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KNodeTableReset();
    KVMForTestsClear();
  }
  void TearDown() override
  {
    KVMForTestsClear();
    KTrigDirSet(nullptr);
    KJobWorkflowSetWalk(nullptr);
    KJobTestBase::TearDown();
    KNodeTableReset();
  }
  kjob_t *Tracking(const char *Name)
  {
    kjob_t *J = Live(Name);
    KJobCreateSystemData(J);
    J->System->JobType = ksjtVMTracking;
    bmset(&J->Flags, kjfVMTracking);
    return J;
  }
};

} // namespace

TEST_F(KSysJobPActionTest, PendingActionShowsKindStateAndHosts)
{
  strcpy(KAList[keOpsys][1], "rhel");
  knode_t *A = nullptr, *B = nullptr;
  KNodeAdd("na", &A);
  KNodeAdd("nb", &B);
  struct Row {
    KSystemJobTypeEnum Type;
    bool Held, Deferred, Allocated;
    const char *Child;
    const char *State;
    const char *Hosts;
  };
  const Row Rows[] = {
      {ksjtPowerOn, false, false, true, "poweron", "Idle", "na,nb"},
      {ksjtOSProvision, true, false, false, "osprovision", "Hold", "nb"},
      {ksjtReset, true, true, false, "reset", "Deferred", "nb"},
  };
  for (const Row &R : Rows) {
    kjob_t *J = Live("sys.pa");
    KJobCreateSystemData(J);
    J->System->JobType = R.Type;
    J->System->ICPVar1 = 1;
    J->State = kjsIdle;
    J->WCLimit = 300;
    if (R.Allocated) {
      KNLAdd(&J->NodeList, A, 1);
      KNLAdd(&J->NodeList, B, 1);
    }
    KNLAdd(&J->ReqHList, B, 1);
    if (R.Held)
      bmset(&J->Hold, R.Deferred ? khDefer : khSystem);
    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KSysJobToPendingActionXML(J, &E));
    EXPECT_STREQ("paction", E->Name);
    EXPECT_EQ("sys.pa", PAAttr(E, "pactionid"));
    EXPECT_EQ(KSysJobType[R.Type], PAAttr(E, "type"));
    EXPECT_EQ(R.State, PAAttr(E, "state"));
    EXPECT_EQ(R.Hosts, PAAttr(E, "hostlist"));
    EXPECT_EQ("300", PAAttr(E, "maxduration"));
    EXPECT_EQ("<none>", PAAttr(E, "starttime"));
    kxml_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KXMLGetChild(E, R.Child, nullptr, &C)) << R.Child;
    EXPECT_EQ(R.Type == ksjtOSProvision ? "rhel" : "<none>", PAAttr(C, "targetos"));
    KXMLDestroyE(&E);
    KJobRemove(&J);
  }
  kjob_t *Plain = Live("plain");
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KSysJobToPendingActionXML(Plain, &E));
  EXPECT_EQ(nullptr, E);
  KAListReset();
}

TEST_F(KSysJobPActionTest, LinkUpFindsTheMachineThroughTheWorkflowContainer)
{
  kvm_t &V = *KVMForTests("vm1");
  bmset(&V.Flags, kvmfCanMigrate);
  kvc_t VC{};
  char *VMID = nullptr;
  KUStrDup(&VMID, "vm1");
  KUHTAdd(&VC.Variables, "VMID", VMID, nullptr, KUFree);
  kjob_t *J = Tracking("track.1");
  KULLAdd(&J->ParentVCs, "vc1", &VC, nullptr, nullptr);
  bmset(&J->Flags, kjfNoVMMigrate);
  bool Start = true;
  EXPECT_EQ(FAILURE, KJobLinkUpVMTrackingJob(J, &Start)) << "a container without Workflow";
  EXPECT_FALSE(Start);
  EXPECT_TRUE(bmisset(&J->Hold, khSystem));
  J->Hold.clear();

  bmset(&VC.Flags, kvcfWorkflow);
  ASSERT_EQ(SUCCESS, KJobLinkUpVMTrackingJob(J, &Start));
  EXPECT_TRUE(Start);
  EXPECT_EQ(J, V.TrackingJ);
  EXPECT_EQ("vm1", J->System->VM);
  EXPECT_FALSE(bmisset(&V.Flags, kvmfCanMigrate));
  void *Val = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&J->Variables, "VMID", &Val, nullptr));
  EXPECT_STREQ("vm1", static_cast<const char *>(Val));

  kjob_t *K = Tracking("track.2");
  char *Bad = nullptr;
  KUStrDup(&Bad, "nosuch");
  KUHTAdd(&K->Variables, "VMID", Bad, nullptr, KUFree);
  EXPECT_EQ(FAILURE, KJobLinkUpVMTrackingJob(K, &Start));
  EXPECT_TRUE(bmisset(&K->Hold, khSystem));
  ASSERT_NE(nullptr, K->MessageBuffer);
  EXPECT_NE(nullptr, strstr(K->MessageBuffer->Data, "could not link up VMTracking job 'track.2'"));
  KULLFree(&J->ParentVCs, nullptr);
  KUHTFree(&VC.Variables, TRUE, KUFree); // the stack container's own table
}

TEST_F(KSysJobPActionTest, LinkCheckPointsTheMachineBack)
{
  kvm_t &V = *KVMForTests("vm2");
  kjob_t *J = Tracking("track.3");
  char *ID = nullptr;
  KUStrDup(&ID, "vm2");
  KUHTAdd(&J->Variables, "VMID", ID, nullptr, KUFree);
  KTrackingJobVerifyVMPtrs(J);
  EXPECT_EQ(J, V.TrackingJ);
  kjob_t *Other = Live("other");
  V.TrackingJ = Other;
  KTrackingJobVerifyVMPtrs(J);
  EXPECT_EQ(J, V.TrackingJ);
  J->System->JobType = ksjtGeneric;
  V.TrackingJ = Other;
  KTrackingJobVerifyVMPtrs(J);
  EXPECT_EQ(Other, V.TrackingJ) << "only tracking jobs are linked";
}

TEST_F(KSysJobPActionTest, WorkflowFailurePoliciesAddTheirTriggers)
{
  ktrigdir_t TD{};
  TD.LoadString = PAWFLoad;
  KTrigDirSet(&TD);
  KJobWorkflowSetWalk(PAWFWalk);
  kjob_t *J = Live("wf.1");
  kjob_t *M = Live("wf.master");
  kjob_t *S = Live("wf.1.step");
  J->JGroup = new kjobgroup_t{};
  strcpy(J->JGroup->Name, "wf.master");
  PAWFJobs = {J, S};
  EXPECT_EQ(FAILURE, KJobWorkflowCreateTriggers(J, nullptr)) << "master without extensions";
  ASSERT_EQ(SUCCESS, KJobAllocTX(M));
  struct Row {
    KJobTemplateFailurePolicyEnum Policy;
    int RC;
    size_t Trigs;
    bool RequeueFlag;
  };
  const Row Rows[] = {
      {kjtfpNONE, FAILURE, 0, false},
      {kjtfpCancel, SUCCESS, 1, false},
      {kjtfpHold, SUCCESS, 3, false},
      {kjtfpRetry, SUCCESS, 0, false},
      {kjtfpRetryStep, SUCCESS, 0, true},
  };
  for (const Row &R : Rows) {
    PAWFTrigs.clear();
    bmunset(&S->IFlags, kjifRequeueOnFailure);
    M->TemplateExtensions->FailurePolicy = R.Policy;
    EXPECT_EQ(R.RC, KJobWorkflowCreateTriggers(J, nullptr)) << R.Policy;
    EXPECT_EQ(R.Trigs, PAWFTrigs.size()) << R.Policy;
    EXPECT_EQ(R.RequeueFlag, bmisset(&S->IFlags, kjifRequeueOnFailure) == TRUE) << R.Policy;
  }
  M->TemplateExtensions->FailurePolicy = kjtfpCancel;
  PAWFTrigs.clear();
  KJobWorkflowCreateTriggers(J, M);
  ASSERT_EQ(1u, PAWFTrigs.size());
  EXPECT_EQ("wf.master atype=internal,requires=ccode:ne:0,etype=start,action=jgroup:-:cancel",
            PAWFTrigs[0]);
  PAWFJobs.clear();
  EXPECT_EQ(FAILURE, KJobWorkflowCreateTriggers(J, M)) << "an empty workflow";
}
