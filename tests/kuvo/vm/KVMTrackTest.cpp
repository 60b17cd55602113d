// Tracking jobs and placeholder reservations of virtual machines.
#include "KVMTrack.h"

#include <gtest/gtest.h>

#include <string>

#include "KJob.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KReq.h"
#include "KRsv.h"
#include "KRsvTable.h"
#include "KSysJobRecord.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KVMTestUtil.h"
#include "kuvo-const.h"

namespace {

class KVMTrackTest : public KVMTest {
 protected:
  knode_t *N1 = nullptr, *N2 = nullptr;
  kvc_t Workflow{};

  void SetUp() override
  {
    KVMTest::SetUp();
    KJobTablesReset();
    N1 = Node("hv01");
    N2 = Node("hv02");
    Workflow = kvc_t{};
    KUStrCpy(Workflow.Name, "wf1", sizeof(Workflow.Name));
    bmset(&Workflow.Flags, kvcfWorkflow);
    bmunset(&KSched.Flags, kschedfOutOfBandVMRsv);
  }
  void TearDown() override
  {
    // Containers of these tests live on the stack: jobs forget them before they go.
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS)
      KULLFree(&J->ParentVCs, nullptr);
    KULLFree(&Workflow.Jobs, nullptr);
    // Jobs first: their reservations are taken off nodes that must still be there.
    KJobTablesReset();
    KVMTest::TearDown();
    bmunset(&KSched.Flags, kschedfOutOfBandVMRsv);
  }
  // A tracking job of V on V's node: one task, as a tracking job is submitted.
  kjob_t *Tracking(kvm_t *V, const char *Name, KJobStateEnum State, bool InWorkflow = false)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    kreq_t *RQ = J->Req[0];
    if (RQ == nullptr) {
      EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    }
    EXPECT_EQ(SUCCESS, KJobCreateSystemData(J));
    J->System->JobType = ksjtVMTracking;
    J->State = State;
    RQ->TaskCount = 1;
    RQ->DRes.Procs = 1;
    RQ->TaskRequestList[0] = 1;
    RQ->TaskRequestList[1] = 1;
    KNLSetNodeAtIndex(&J->NodeList, 0, V->N);
    KNLSetTCAtIndex(&J->NodeList, 0, 1);
    KNLTerminateAtIndex(&J->NodeList, 1);
    KNLSetNodeAtIndex(&RQ->NodeList, 0, V->N);
    KNLSetTCAtIndex(&RQ->NodeList, 0, 1);
    KNLTerminateAtIndex(&RQ->NodeList, 1);
    if (InWorkflow)
      Join(J);
    V->TrackingJ = J;
    return J;
  }
  void Join(kjob_t *J)
  {
    KULLAdd(&J->ParentVCs, Workflow.Name, &Workflow, nullptr, nullptr);
    KULLAdd(&Workflow.Jobs, J->Name, J, nullptr, nullptr);
  }
  kvm_t *Machine(const char *Id, knode_t *N, int Procs, int Mem)
  {
    kvm_t *V = VM(Id);
    EXPECT_EQ(SUCCESS, KVMSetParent(V, N));
    V->CRes.Procs = Procs;
    V->CRes.Mem = Mem;
    return V;
  }
  static long CLValue(const kjob_t *J, KAttrEnum A)
  {
    for (const kacl_t *E = J->Credential.CL; E != nullptr; E = E->Next)
      if (E->Type == A)
        return static_cast<long>(E->LVal);
    return -1;
  }
};

// The job's first requirement follows the machine's processors and memory; inside a workflow
// the processors become tasks of one processor each.
TEST_F(KVMTrackTest, TrackingJobTakesTheMachinesResources)
{
  struct Row {
    const char *Name;
    bool InWorkflow;
    int Procs, Mem;
    int WantTC, WantProcsPerTask, WantMemPerTask, WantJobTC;
  } Rows[] = {
      {"one task", false, 4, 8192, 1, 4, 8192, 0},
      {"workflow", true, 4, 8192, 4, 1, 2048, 4},
      {"workflow, uneven memory", true, 3, 1000, 3, 1, 333, 3},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Id = "vm" + std::to_string(++I);
    kvm_t *V = Machine(Id.c_str(), N1, R.Procs, R.Mem);
    kjob_t *J = Tracking(V, ("track." + Id).c_str(), kjsRunning, R.InWorkflow);
    ASSERT_EQ(SUCCESS, KVMUpdateVMTracking(V));
    const kreq_t *RQ = J->Req[0];
    EXPECT_EQ(R.WantTC, RQ->TaskCount);
    EXPECT_EQ(R.WantProcsPerTask, RQ->DRes.Procs);
    EXPECT_EQ(R.WantMemPerTask, RQ->DRes.Mem);
    EXPECT_EQ(R.Mem, CLValue(J, kaMemory));
    EXPECT_EQ(R.Procs, CLValue(J, kaProc));
    EXPECT_EQ(V->VMID, J->System->VM);
    if (R.InWorkflow) {
      EXPECT_EQ(R.WantJobTC, J->Request.TC);
      EXPECT_EQ(R.WantTC, KNLGetTCAtIndex(&J->NodeList, 0));
      EXPECT_EQ(R.WantTC, KNLGetTCAtIndex(&RQ->NodeList, 0));
      EXPECT_EQ(R.WantTC, RQ->TaskRequestList[0]);
      EXPECT_EQ(R.WantTC, RQ->TaskRequestList[1]);
    }
  }
}

// Only a job that is starting or running is resized; its machine id is recorded either way.
TEST_F(KVMTrackTest, OnlyActiveTrackingJobsAreResized)
{
  for (KJobStateEnum S : {kjsIdle, kjsHold, kjsCompleted, kjsStarting, kjsRunning}) {
    SCOPED_TRACE(KJobState[S]);
    const std::string Id = std::string("vm-") + KJobState[S];
    kvm_t *V = Machine(Id.c_str(), N1, 6, 6000);
    kjob_t *J = Tracking(V, ("t-" + Id).c_str(), S);
    ASSERT_EQ(SUCCESS, KVMUpdateVMTracking(V));
    const bool Active = (S == kjsStarting || S == kjsRunning);
    EXPECT_EQ(Active ? 6 : 1, J->Req[0]->DRes.Procs);
    EXPECT_EQ(Active ? 6000 : 0, J->Req[0]->DRes.Mem);
    EXPECT_EQ(V->VMID, J->System->VM);
  }
}

// Operating system and node follow the machine; a zero memory report keeps the old amount.
TEST_F(KVMTrackTest, OperatingSystemNodeAndZeroMemory)
{
  kvm_t *V = Machine("vm1", N1, 2, 4096);
  kjob_t *J = Tracking(V, "track.1", kjsRunning);
  ASSERT_EQ(SUCCESS, KVMUpdateVMTracking(V));
  EXPECT_EQ(4096, J->Req[0]->DRes.Mem);

  V->ActiveOS = 3;
  V->CRes.Mem = 0;
  KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N2);
  ASSERT_EQ(SUCCESS, KVMUpdateVMTracking(V));
  EXPECT_EQ(3, J->Req[0]->Opsys);
  EXPECT_EQ(N1, KNLReturnNodeAtIndex(&J->Req[0]->NodeList, 0));
  EXPECT_EQ(4096, J->Req[0]->DRes.Mem);
  EXPECT_EQ(0, CLValue(J, kaMemory));
}

// A workflow job without nodes cannot take a new task count.
TEST_F(KVMTrackTest, WorkflowJobWithoutNodesFails)
{
  kvm_t *V = Machine("vm1", N1, 4, 4096);
  kjob_t *J = Tracking(V, "track.1", kjsRunning, true);
  KNLTerminateAtIndex(&J->NodeList, 0);
  EXPECT_EQ(FAILURE, KVMUpdateVMTracking(V));
  EXPECT_EQ(1, J->Req[0]->TaskCount);
}

// A tracking job that no longer exists is forgotten; a null machine fails.
TEST_F(KVMTrackTest, VanishedTrackingJobIsForgotten)
{
  EXPECT_EQ(FAILURE, KVMUpdateVMTracking(nullptr));
  kvm_t *V = Machine("vm1", N1, 4, 4096);
  EXPECT_EQ(SUCCESS, KVMUpdateVMTracking(V));
  Tracking(V, "track.1", kjsRunning);
  KJobTablesReset(); // the job is gone from the table
  kjob_t Stale{};
  KUStrCpy(Stale.Name, "track.1", sizeof(Stale.Name));
  V->TrackingJ = &Stale;
  EXPECT_EQ(SUCCESS, KVMUpdateVMTracking(V));
  EXPECT_EQ(nullptr, V->TrackingJ);
}

static krsv_t *KVMTrackRsv(const kvm_t *V)
{
  krsv_t *R = nullptr;
  if (V->OutOfBandRsv.empty() || KRsvFind(V->OutOfBandRsv.c_str(), &R) == FAILURE)
    return nullptr;
  return R;
}

// With the flag on, a machine without a tracking job keeps one placeholder on its node,
// sized to it and moved with it, until a tracking job appears.
TEST_F(KVMTrackTest, PlaceholderFollowsTheMachineUntilATrackingJobExists)
{
  kvm_t *V = Machine("vm1", N1, 2, 2048);
  V->CRes.Disk = 10;
  EXPECT_EQ(SUCCESS, KVMUpdateOutOfBandRsv(V));
  EXPECT_TRUE(V->OutOfBandRsv.empty()) << "flag off: nothing is reserved";

  bmset(&KSched.Flags, kschedfOutOfBandVMRsv);
  ASSERT_EQ(SUCCESS, KVMUpdateOutOfBandRsv(V));
  krsv_t *R = KVMTrackRsv(V);
  ASSERT_NE(nullptr, R);
  const std::string Name = R->Name;
  EXPECT_EQ(0u, Name.rfind("vm1.placeholder.", 0)) << Name;
  EXPECT_STREQ("Orphaned VM - vm1", R->Label);
  EXPECT_EQ(TRUE, R->DisableCheckpoint);
  EXPECT_EQ(2, R->DRes.Procs);
  EXPECT_EQ(2048, R->DRes.Mem);
  EXPECT_EQ(10, R->DRes.Disk);
  EXPECT_EQ(2, R->AllocPC);
  EXPECT_EQ(1, R->AllocTC);
  EXPECT_EQ(1, R->AllocNC);
  EXPECT_EQ(N1, KNLReturnNodeAtIndex(&R->NL, 0));

  // Moved and resized: the same reservation follows.
  ASSERT_EQ(SUCCESS, KVMSetParent(V, N2));
  V->CRes.Procs = 4;
  ASSERT_EQ(SUCCESS, KVMUpdateOutOfBandRsv(V));
  R = KVMTrackRsv(V);
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(Name, R->Name);
  EXPECT_EQ(4, R->DRes.Procs);
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&R->NL, 0));
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&R->ReqNL, 0));
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&R->NL, 1));

  // A tracking job takes over: the placeholder goes.
  Tracking(V, "track.1", kjsRunning);
  ASSERT_EQ(SUCCESS, KVMUpdateOutOfBandRsv(V));
  EXPECT_TRUE(V->OutOfBandRsv.empty());
  krsv_t *Gone = nullptr;
  EXPECT_EQ(FAILURE, KRsvFind(Name.c_str(), &Gone));
}

// A placeholder whose name no longer resolves is replaced under a new number; a machine
// without a node has none.
TEST_F(KVMTrackTest, LostPlaceholderIsReplacedAndNodelessMachineFails)
{
  bmset(&KSched.Flags, kschedfOutOfBandVMRsv);
  kvm_t *V = Machine("vm1", N1, 1, 512);
  ASSERT_EQ(SUCCESS, KVMUpdateOutOfBandRsv(V));
  krsv_t *R = KVMTrackRsv(V);
  ASSERT_NE(nullptr, R);
  const std::string First = R->Name;
  KRsvDestroy(&R, TRUE);
  ASSERT_EQ(SUCCESS, KVMUpdateOutOfBandRsv(V));
  ASSERT_NE(nullptr, KVMTrackRsv(V));
  EXPECT_NE(First, V->OutOfBandRsv);
  EXPECT_EQ(0u, V->OutOfBandRsv.rfind("vm1.placeholder.", 0));

  kvm_t *Loose = VM("vm2");
  EXPECT_EQ(FAILURE, KVMUpdateOutOfBandRsv(Loose));
  EXPECT_EQ(FAILURE, KVMUpdateOutOfBandRsv(nullptr));
}

// A machine is busy while its tracking job, or a job of the tracking job's workflow, runs.
TEST_F(KVMTrackTest, ActiveJobAndWorkflowMembership)
{
  EXPECT_FALSE(KVMHasActiveJob(nullptr));
  EXPECT_FALSE(KJobIsPartOfVMTrackingWorkflow(nullptr));
  kvm_t *V = Machine("vm1", N1, 1, 512);
  EXPECT_FALSE(KVMHasActiveJob(V));

  kjob_t *T = Tracking(V, "track.1", kjsIdle, true);
  EXPECT_TRUE(KVMHasActiveJob(V)) << "linked tracking job";
  V->TrackingJ = nullptr;
  std::string Var = "VMID=vm1";
  KJobSetAttr(T, kjaVariables, reinterpret_cast<void **>(Var.data()), kdfString, kAdd);
  EXPECT_FALSE(KVMHasActiveJob(V)) << "idle tracking job, idle workflow";

  kjob_t *Step = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("step.1", TRUE, &Step, nullptr));
  Step->State = kjsRunning;
  EXPECT_FALSE(KJobIsPartOfVMTrackingWorkflow(Step));
  Join(Step);
  EXPECT_TRUE(KVMHasActiveJob(V)) << "a running job of the workflow";
  EXPECT_TRUE(KJobIsPartOfVMTrackingWorkflow(Step));
  EXPECT_TRUE(KJobIsPartOfVMTrackingWorkflow(T));
  Step->State = kjsIdle;
  T->State = kjsRunning;
  EXPECT_TRUE(KVMHasActiveJob(V)) << "the running tracking job";
}

} // namespace
