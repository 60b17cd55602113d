// Tests of workflows built from set templates: the job group and its master, the workflow
// jobs found or made for each listed template, the dependency of each kind, copies that
// inherit the job's resources and data-staging jobs placed in a partition.
#include "KJobWorkflow.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobDepend.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "../KJobTemplateTestBase.h"
#include "../KJobTestUtil.h"
#include "KPar.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KSysJobRecord.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

int WFSubmitted = 0;           // documents handed to the internal queue
bool WFRefuse = false;         // the queue refuses every document
std::vector<std::string> WFTrigs; // "<owner> <trigger text>" loaded by the failure policy

// The internal queue as far as workflows need it: a live job per document, with the
// system-job record the document asks for.
int WFSubmit(const char *Desc, krm_t *, kjob_t **JP, kbitmap_t *, char *JobID, char *EMsg,
             KStatusCodeEnum *)
{
  // Refusing comes before the counter is raised, so WFSubmitted counts accepted documents only.
  if (WFRefuse) {
    strcpy(EMsg, "queue full");
    return FAILURE;
  }
  WFSubmitted++;
  // A caller that gives no job name gets "q.<count>" from the counter just raised. That lets the
  // sync test find its unnamed job through WFSubmitted.
  const std::string Name = (JobID != nullptr && JobID[0] != '\0')
                               ? std::string(JobID)
                               : "q." + std::to_string(WFSubmitted);
  kjob_t *J = nullptr;
  if (KJobCreate(Name.c_str(), TRUE, &J, nullptr) == FAILURE || J == nullptr)
    return FAILURE;
  kxml_t *E = nullptr, *SE = nullptr;
  // A document without a "system" child, or one that does not parse, still yields a live job; it
  // just gets no system-job record.
  if (KXMLFromString(&E, Desc) == SUCCESS && KXMLGetChild(E, "system", nullptr, &SE) == SUCCESS) {
    KJobCreateSystemData(J);
    KJobSystemFromXML(J->System, SE);
  }
  KXMLDestroyE(&E);
  *JP = J;
  return SUCCESS;
}

int WFCounter = 0;
int WFNextID(krm_t *)
{
  return ++WFCounter;
}

// Records the owner and text and reports success without building a trigger, so tests compare the
// policy's text and not its effect.
int WFLoad(karray_t **, const char *String, kbool_t, kbool_t, KXMLOTypeEnum, const char *OID,
           karray_t *, char *)
{
  WFTrigs.push_back(std::string(OID) + " " + String);
  return SUCCESS;
}

// The workflow around J: every live job of J's group.
int WFWalk(kjob_t *J, std::vector<kjob_t *> &Jobs)
{
  if (J->JGroup == nullptr)
    return FAILURE;
  // Looks up J's own name and two fixed names instead of scanning a group, so a test that needs
  // other jobs in the walk must extend this list. The cast gives all the elements one type for the
  // loop.
  for (const char *N : {static_cast<const char *>(J->Name), "wf.step", "wf.copy"}) {
    kjob_t *W = nullptr;
    if (KJobFind(N, &W, kjsmBasic) == SUCCESS)
      Jobs.push_back(W);
  }
  return SUCCESS;
}

int WFPlaceRC = SUCCESS; // what the earliest-start search answers
int WFEStart(kjob_t *, kpar_t **PP, int *, int *, knl_t *, long *, long *, kbool_t, kbool_t,
             char *EMsg)
{
  if (WFPlaceRC == FAILURE) {
    strcpy(EMsg, "no partition can take the job");
    return FAILURE;
  }
  *PP = &KPar[2];
  // Answers with the partition that SetUp names "p2". The start time and the other outputs are
  // left untouched.
  return SUCCESS;
}

class KJobWorkflowTest : public KJobTemplateTestBase {
 protected:
  void SetUp() override
  {
    KJobTemplateTestBase::SetUp();
    WFSubmitted = 0;
    WFRefuse = false;
    WFCounter = 100;
    WFTrigs.clear();
    WFPlaceRC = SUCCESS;
    krmdir_t D{};
    D.S3JobSubmit = WFSubmit;
    D.JobCounterIncrement = WFNextID;
    D.JobModify = KJobRMRecordModify;
    KRMDirSet(&D);
    ktrigdir_t T{};
    T.LoadString = WFLoad;
    KTrigDirSet(&T);
    KJobWorkflowSetWalk(WFWalk);
    KJobWorkflowSetEStart(WFEStart);
    // The scheduler name and the clock are set to known values because the copy test compares them
    // with the new job's SystemID and SubmitTime.
    strcpy(KSched.Name, "kuvo");
    strcpy(KSched.Admin[1].UName[0], "root");
    KSched.Time = 1700000000;
    strcpy(KPar[2].Name, "p2");
    KPar[2].Index = 2;
  }
  void TearDown() override
  {
    // The stage-in template borrows this test's trigger list.
    if (Staging != nullptr)
      Staging->Triggers = nullptr;
    // The array exists only when StagingTemplate ran. It is freed after the template has let go of
    // it, so no template is left pointing at a freed list.
    if (StageList.Array != nullptr)
      KUArrayListFree(&StageList);
    KJobWorkflowSetWalk(nullptr);
    KJobWorkflowSetEStart(nullptr);
    KTrigDirSet(nullptr);
    KJobTemplateTestBase::TearDown();
  }

  // The set template "Name" whose workflow lists each (template, kind) of Steps.
  static kjob_t *Master(const char *Name,
                        std::vector<std::pair<const char *, KDependEnum>> Steps,
                        KJobTemplateFailurePolicyEnum Policy = kjtfpNONE)
  {
    kjob_t *TJ = nullptr;
    EXPECT_EQ(SUCCESS, KTJobAdd(Name, &TJ));
    for (const auto &S : Steps) {
      kln_t *E = nullptr;
      KULLAdd(&TJ->TemplateExtensions->Depends, S.first, nullptr, &E, nullptr);
      // kdNONE leaves the entry's bitmap empty, which is how the tests ask for the default
      // dependency; it is not stored as a kind of its own.
      if (S.second != kdNONE)
        bmset(&E->BM, S.second);
    }
    TJ->TemplateExtensions->FailurePolicy = Policy;
    return TJ;
  }
  static kjob_t *Step(const char *Name, bool Inherit = false)
  {
    kjob_t *TJ = nullptr;
    EXPECT_EQ(SUCCESS, KTJobAdd(Name, &TJ));
    if (Inherit)
      bmset(&TJ->IFlags, kjifInheritResources);
    return TJ;
  }
  // A live job with a user and one requirement of Tasks tasks.
  static kjob_t *Job(const char *Name, int Tasks = 1)
  {
    kjob_t *J = Live(Name);
    kgcred_t *U = nullptr;
    KUserAdd("root", &U);
    J->Credential.U = U;
    // Reuses the requirement if the live job already has one. The task count is then written to
    // both the requirement and the job's request, so the two agree: Tasks = 4 gives 4 in each.
    kreq_t *RQ = J->Req[0];
    if (RQ == nullptr)
      KReqCreate(J, &RQ);
    RQ->TaskCount = J->Request.TC = Tasks;
    J->State = kjsIdle;
    return J;
  }
  static kjob_t *Find(const char *Name)
  {
    // The lookup result is ignored on purpose: J starts as null, so a name that is not found reads
    // as null for the caller's check.
    kjob_t *J = nullptr;
    KJobFind(Name, &J, kjsmBasic);
    return J;
  }
  static bool Depends(kjob_t *J, KDependEnum Type, const char *On)
  {
    kdepend_t *D = nullptr;
    // Walks the whole NextAnd chain and needs type and job name to match in the same entry.
    // Entries without a value are skipped before the comparison.
    for (D = J->Depend; D != nullptr; D = D->NextAnd)
      if (D->Type == Type && D->Value != nullptr && strcmp(D->Value, On) == 0)
        return true;
    return false;
  }
  static std::string Var(kjob_t *J, const char *Name)
  {
    void *V = nullptr;
    if (KUHTGet(&J->Variables, Name, &V, nullptr) == FAILURE)
      return "<none>";
    return V != nullptr ? static_cast<const char *>(V) : "";
  }

  // A complete data-staging template named Name (its action is a start trigger).
  kjob_t *StagingTemplate(const char *Name)
  {
    // Inheriting makes the workflow job a copy of the job instead of a queued document. The
    // time-out stays 0, which the staging check accepts. Staging, StageTrig and StageList are
    // single members, so call this at most once in a test.
    Staging = Step(Name, true);
    bmset(&Staging->IFlags, kjifDataStagingSysJob);
    StageTrig.EType = ktetStart;
    StageTrig.AType = ktatExec;
    StageTrig.Action = StageCmd;
    KUArrayListCreate(&StageList, sizeof(ktrig_t *), 2);
    KUArrayListAppendPtr(&StageList, &StageTrig);
    Staging->Triggers = &StageList;
    return Staging;
  }

  kjob_t *Staging = nullptr;
  ktrig_t StageTrig{};
  karray_t StageList{};
  char StageCmd[16] = "/bin/stage";
};

}  // namespace

TEST_F(KJobWorkflowTest, NothingIsBuiltWithoutWorkOrTwice)
{
  kjob_t *Plain = Step("plain");
  kjob_t *TJ = Master("flow", {{"step", kdNONE}});
  Step("step");
  struct Row {
    const char *Name;
    kjob_t *Template;
    KJobStateEnum State;
    KJobIFlagEnum Flag;
  } Rows[] = {
    {"template without workflow", Plain, kjsIdle, kjifNONE},
    {"completed job", TJ, kjsCompleted, kjifNONE},
    {"removed job", TJ, kjsRemoved, kjifNONE},
    {"job loaded from a checkpoint", TJ, kjsIdle, kjifWasLoadedFromCP},
    {"workflow already built", TJ, kjsIdle, kjifWorkflowTemplateApplied},
  };
  // Every row must return SUCCESS and leave the job untouched, because having nothing to build is
  // not an error. WFSubmitted can be compared with 0 in each row since no row may submit anything.
  // The jobs are named n0 to n4 by row index.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("n" + std::to_string(&R - Rows)).c_str());
    J->State = R.State;
    if (R.Flag != kjifNONE)
      bmset(&J->IFlags, R.Flag);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, R.Template, EMsg));
    EXPECT_EQ(0, WFSubmitted);
    EXPECT_EQ(nullptr, J->JGroup);
    EXPECT_EQ(nullptr, J->Depend);
  }

  kjob_t *J = Job("twice");
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, nullptr));
  EXPECT_EQ(1, WFSubmitted);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifWorkflowTemplateApplied));
  // The first application set kjifWorkflowTemplateApplied on the job, and that flag stops the
  // second one even though it arrives through the set-template call. The count therefore stays at
  // 1.
  ASSERT_EQ(SUCCESS, KJobApplySetTemplate(J, TJ, nullptr));
  EXPECT_EQ(1, WFSubmitted) << "a second application builds nothing";
  EXPECT_EQ(FAILURE, KJobTemplateApplyWorkflow(nullptr, TJ, nullptr));
}

// Each kind of entry: which job waits for which, and with what dependency type. The job
// made is found by its alternate name, "<group>.<template>".
TEST_F(KJobWorkflowTest, EachKindLinksTheJobsItsWay)
{
  Step("step");
  struct Row {
    KDependEnum Bit;
    bool JWaits; // the job waits for the workflow job (else the workflow job waits)
    KDependEnum Type;
  } Rows[] = {
    {kdNONE, true, kdJobSuccessfulCompletion},
    {kdJobSuccessfulCompletion, true, kdJobSuccessfulCompletion},
    {kdJobCompletion, true, kdJobCompletion},
    {kdJobFailedCompletion, true, kdJobFailedCompletion},
    {kdJobStart, true, kdJobStart},
    {kdJobBeforeSuccessful, false, kdJobSuccessfulCompletion},
    {kdJobBefore, false, kdJobCompletion},
    {kdJobBeforeFailed, false, kdJobFailedCompletion},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KDependType[R.Bit]);
    // Each row needs its own group name, because a job already known as "<group>.step" would be
    // linked again instead of made. Row 5 uses flow "flowk5", job "k5" and alternate name
    // "k5.step", and expects the made job to wait for "k5" with the successful-completion type.
    const std::string Name = "k" + std::to_string(&R - Rows);
    kjob_t *TJ = Master(("flow" + Name).c_str(), {{"step", R.Bit}});
    kjob_t *J = Job(Name.c_str());
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, EMsg)) << EMsg;
    ASSERT_NE(nullptr, J->JGroup);
    EXPECT_EQ(Name, J->JGroup->Name) << "without failure policy the group is the job's";
    kjob_t *W = nullptr;
    ASSERT_EQ(SUCCESS, KJobFindAName((Name + ".step").c_str(), &W));
    EXPECT_EQ(TRUE, bmisset(&W->IFlags, kjifCreatedByTemplateDepend));
    if (R.JWaits) {
      // The dependency holds the job's real name and not the alternate name it was found by. The
      // other side must have no dependency at all, or the two jobs would wait for each other.
      EXPECT_TRUE(Depends(J, R.Type, W->Name));
      EXPECT_EQ(nullptr, W->Depend);
    } else {
      EXPECT_TRUE(Depends(W, R.Type, J->Name));
      EXPECT_EQ(nullptr, J->Depend);
    }
  }
  // A sync entry makes an unnamed job and ties it to the job.
  kjob_t *TJ = Master("flowsync", {{"step", kdJobSyncMaster}});
  kjob_t *J = Job("ks");
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, nullptr));
  // The sync entry passes no job name, so the queue named the job after the latest count. Read
  // WFSubmitted before anything else is submitted.
  kjob_t *W = Find(("q." + std::to_string(WFSubmitted)).c_str());
  ASSERT_NE(nullptr, W);
  EXPECT_TRUE(Depends(W, kdJobSyncSlave, "ks"));
}

TEST_F(KJobWorkflowTest, FailurePolicyPutsAMasterAtTheHeadOfTheGroup)
{
  Step("step");
  kjob_t *TJ = Master("flow", {{"step", kdNONE}}, kjtfpCancel);
  kjob_t *J = Job("wf");
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, nullptr));
  ASSERT_EQ(2, WFSubmitted) << "the master and the step";
  kjob_t *M = Find(J->JGroup->Name);
  ASSERT_NE(nullptr, M) << J->JGroup->Name;
  EXPECT_NE(J, M);
  ASSERT_NE(nullptr, M->JGroup);
  EXPECT_STREQ(M->Name, M->JGroup->Name);
  // Job and master each have a group record with the same name but a different RealJob: the
  // master's record leads to the master, the job's to the job itself.
  EXPECT_EQ(M, M->JGroup->RealJob);
  EXPECT_EQ(J, J->JGroup->RealJob);
  ASSERT_NE(nullptr, M->TemplateExtensions);
  EXPECT_EQ(kjtfpCancel, M->TemplateExtensions->FailurePolicy);
  EXPECT_NE("<none>", Var(J, "ccode"));
  kjob_t *W = nullptr;
  // With a master the group carries the master's name, so the step's alternate name starts with
  // that name and not with "wf".
  EXPECT_EQ(SUCCESS, KJobFindAName((std::string(M->Name) + ".step").c_str(), &W));
  ASSERT_EQ(1u, WFTrigs.size());
  // The trigger is owned by the master and depends on "ccode" being nonzero, which is why the
  // policy must also set that variable on the job.
  EXPECT_EQ(std::string(M->Name) +
                " atype=internal,requires=ccode:ne:0,etype=start,action=jgroup:-:cancel",
            WFTrigs[0]);

  // Without a policy there is no master and no trigger.
  kjob_t *Plain = Master("plainflow", {{"step", kdNONE}});
  kjob_t *J2 = Job("wf2");
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J2, Plain, nullptr));
  // The two earlier submissions plus one step make three; a master would have made it four. The
  // trigger count stays at the one recorded earlier.
  EXPECT_EQ(3, WFSubmitted);
  EXPECT_STREQ("wf2", J2->JGroup->Name);
  EXPECT_EQ(1u, WFTrigs.size());
  EXPECT_EQ("<none>", Var(J2, "ccode"));
}

TEST_F(KJobWorkflowTest, ExistingGroupAndJobsAreOnlyLinked)
{
  Step("step");
  // The template "nosuch" does not exist, and the workflow must still succeed, so an unknown entry
  // is passed over and does not fail the job.
  kjob_t *TJ = Master("flow", {{"step", kdJobBefore}, {"nosuch", kdNONE}}, kjtfpCancel);
  kjob_t *J = Job("wj");
  KJGroupInit(J, "grp", -1, J);
  kjob_t *Old = Job("old");
  // The upper-case group part checks that the alternate name is matched without regard to case:
  // "GRP.step" must be taken for "grp.step".
  KJobSetText(Old, Old->AName, "GRP.step");
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, nullptr));
  EXPECT_EQ(0, WFSubmitted) << "no master for a job with a group, no new step";
  EXPECT_STREQ("grp", J->JGroup->Name);
  // The kind is a "before" kind, so the existing step waits for the job, with the completion type.
  EXPECT_TRUE(Depends(Old, kdJobCompletion, "wj"));
  EXPECT_TRUE(WFTrigs.empty()) << "the workflow is not new";
}

TEST_F(KJobWorkflowTest, AJobThatCannotBeMadeFailsTheWorkflow)
{
  Step("first");
  Step("second");
  kjob_t *TJ = Master("flow", {{"first", kdNONE}, {"second", kdNONE}});
  kjob_t *J = Job("wr");
  // The first step is made, then the queue refuses.
  kjob_t *Keep = Job("wr.first");
  // The alternate name makes the first entry link to this job without the queue. Only "second"
  // then reaches the refusing queue, and the message must name it.
  KJobSetText(Keep, Keep->AName, "wr.first");
  WFRefuse = true;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobTemplateApplyWorkflow(J, TJ, EMsg));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("second")) << EMsg;
  EXPECT_TRUE(Depends(J, kdJobSuccessfulCompletion, "wr.first")) << "earlier links stay";
  char SMsg[KMAX_LINE] = "";
  // No job exists under the "wr2" group, so here the very first entry already needs the queue and
  // is refused.
  kjob_t *J2 = Job("wr2");
  EXPECT_EQ(FAILURE, KJobApplySetTemplate(J2, TJ, SMsg)) << "the set template fails with it";
  EXPECT_STRNE("", SMsg);
}

TEST_F(KJobWorkflowTest, InheritingTemplateCopiesTheJob)
{
  Step("copy", true);
  kjob_t *TJ = Master("flow", {{"copy", kdJobBeforeSuccessful}});
  kjob_t *J = Job("wf", 4);
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, nullptr));
  // The copy is made directly from J, so its task count, user, group and idle state must all match
  // the job's, as checked below.
  EXPECT_EQ(0, WFSubmitted) << "a copy does not go through a document";
  kjob_t *W = Find("wf.copy");
  ASSERT_NE(nullptr, W);
  EXPECT_STREQ("wf.copy", W->AName);
  ASSERT_NE(nullptr, W->Req[0]);
  EXPECT_EQ(4, W->Req[0]->TaskCount);
  EXPECT_EQ(kjsIdle, W->State);
  EXPECT_EQ(J->Credential.U, W->Credential.U);
  EXPECT_STREQ("wf", W->JGroup->Name);
  EXPECT_STREQ("kuvo", W->SystemID);
  EXPECT_EQ(KSched.Time, static_cast<long>(W->SubmitTime));
  // The copy counts as having its templates applied, yet it must not carry the workflow flag.
  EXPECT_EQ(TRUE, bmisset(&W->Flags, kjfTemplatesApplied));
  EXPECT_EQ(FALSE, bmisset(&W->IFlags, kjifWorkflowTemplateApplied));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifCreatedByTemplateDepend));
  EXPECT_TRUE(Depends(W, kdJobSuccessfulCompletion, "wf"));
  kln_t *E = nullptr;
  // The job also keeps a reverse entry, keyed by the waiting job's name and holding the dependency
  // type as text.
  ASSERT_EQ(TRUE, KULLCheckCS(J->ImmediateDepend, "wf.copy", &E));
  EXPECT_STREQ("jobsuccessfulcomplete", static_cast<const char *>(E->Ptr));

  // A copy needs a name, which a sync entry does not give.
  kjob_t *Sync = Master("syncflow", {{"copy", kdJobSyncMaster}});
  // A sync entry leaves the new job unnamed. A queued job can take a name from the queue, but a
  // copy has no other source for one, so the workflow fails with a message.
  kjob_t *J2 = Job("ws");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobTemplateApplyWorkflow(J2, Sync, EMsg));
  EXPECT_STRNE("", EMsg);
}

TEST_F(KJobWorkflowTest, DataStagingJobTakesThePartitionOfTheEarliestStart)
{
  StagingTemplate("stagein");
  kjob_t *TJ = Master("flow", {{"stagein", kdJobBefore}});
  kjob_t *J = Job("wd");
  // The job may use partitions 1 and 2. The search answers with partition 2, so bit 1 must be
  // dropped and bit 2 kept, which ties the job to the partition where its data is staged.
  bmset(&J->SpecPAL, 1);
  bmset(&J->SpecPAL, 2);
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, EMsg)) << EMsg;
  kjob_t *W = Find("wd.stagein");
  ASSERT_NE(nullptr, W);
  EXPECT_EQ(TRUE, bmisset(&W->IFlags, kjifDataStagingSysJob));
  EXPECT_EQ(TRUE, bmisset(&W->Flags, kjfSystemJob));
  EXPECT_EQ("p2", Var(W, "DATA_STAGING_PARTITION"));
  EXPECT_EQ(FALSE, bmisset(&J->SpecPAL, 1));
  EXPECT_EQ(TRUE, bmisset(&J->SpecPAL, 2));
  EXPECT_TRUE(Depends(W, kdJobCompletion, "wd")) << "its own dependencies go, then the link";

  // The job and its copy exist before the search fails, so the failure must also remove the copy.
  // The search's own message has to reach the caller unchanged.
  WFPlaceRC = FAILURE;
  kjob_t *TJ2 = Master("flow2", {{"stagein", kdJobBefore}});
  kjob_t *J2 = Job("wd2");
  EXPECT_EQ(FAILURE, KJobTemplateApplyWorkflow(J2, TJ2, EMsg));
  EXPECT_STREQ("no partition can take the job", EMsg);
  EXPECT_EQ(nullptr, Find("wd2.stagein")) << "the unplaced job is removed";
}

TEST_F(KJobWorkflowTest, WorkflowContainerTakesTheJobsVariables)
{
  Step("step");
  kjob_t *TJ = Master("flow", {{"step", kdNONE}}, kjtfpHold);
  kjob_t *J = Job("wv");
  kvc_t Plain{}, Flow{};
  strcpy(Plain.Name, "plain");
  strcpy(Flow.Name, "flow");
  // The workflow flag is the only difference between the containers besides their names, so it
  // alone decides which one receives the variables.
  bmset(&Flow.Flags, kvcfWorkflow);
  KULLAdd(&J->ParentVCs, "plain", &Plain, nullptr, nullptr);
  KULLAdd(&J->ParentVCs, "flow", &Flow, nullptr, nullptr);
  char *V = nullptr;
  // The value is a heap copy because the table is given KUFree to release it; a literal would not
  // do.
  KUStrDup(&V, "7");
  KUHTAdd(&J->Variables, "STAGE", V, nullptr, KUFree);
  ASSERT_EQ(SUCCESS, KJobTemplateApplyWorkflow(J, TJ, nullptr));
  EXPECT_EQ(TRUE, KUHTIsEmpty(&Plain.Variables)) << "only a workflow container is used";
  void *Stage = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&Flow.Variables, "STAGE", &Stage, nullptr));
  ASSERT_NE(nullptr, Stage);
  EXPECT_STREQ("7", static_cast<const char *>(Stage));
  EXPECT_EQ(SUCCESS, KUHTGet(&Flow.Variables, "ccode", nullptr, nullptr))
      << "the failure policy's variable goes in too";
  EXPECT_EQ(3u, WFTrigs.size()) << "hold: hold the group, requeue, hold the master";
  // Both containers live on the stack, so the list is emptied without a free function before they
  // go out of scope. Flow's own variable table is then freed by hand.
  KULLFree(&J->ParentVCs, nullptr);
  KUHTFree(&Flow.Variables, TRUE, KUFree);
}
