/*
 * Checks how system jobs are made from action templates (KTJobCreateByAction) and from node lists
 * (KUGenerateSystemJobs). Both hand an XML document to the submit hook, where SysJobTestSubmit
 * turns it into a live job; the tests then inspect that job through the returned pointer, the Jobs
 * array or the job table. Job, template and credential tables, the accounting hook and
 * SysJobTestNodes are global, so the fixture resets them around each test. Templates must be
 * defined before Applied can link them to a job, and nodes must come from Nodes, or the submit
 * hook cannot resolve their names.
 */
#include "KSysJob.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobAMRecorder.h"
#include "KJobAMRegister.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KRMDir.h"
#include "KNode.h"
#include "KReq.h"
#include "KSysJobRecord.h"
#include "KXML.h"
#include "KJobTemplate.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KTestLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// These are borrowed pointers; the fixture's NodeStore owns the nodes. SetUp empties the list so
// that host names are not compared against nodes of an earlier test.
std::vector<knode_t *> SysJobTestNodes; // the nodes the tests made, by name

// The internal queue's submission as far as the generator tests need it: a live job named
// by the id (else the document's JobName) for its UserId, with the document's task count,
// wall time, nodes and system-job record.
int SysJobTestSubmit(const char *Desc, krm_t *, kjob_t **JP, kbitmap_t *, char *JobID,
                     char *EMsg, KStatusCodeEnum *)
{
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Desc) == FAILURE)
    return FAILURE;
  // Follows the path one child at a time from the root. A missing element and an element without a
  // value both give an empty string, so callers need just one test. The result is a copy and stays
  // valid after the document is destroyed.
  auto Text = [&](std::initializer_list<const char *> Path) -> std::string {
    kxml_t *C = E;
    for (const char *P : Path)
      if (C == nullptr || KXMLGetChild(C, P, nullptr, &C) == FAILURE)
        return "";
    return (C != nullptr && C->Val != nullptr) ? C->Val : "";
  };
  const std::string Name = (JobID != nullptr && JobID[0] != '\0') ? JobID : Text({"JobName"});
  kjob_t *J = nullptr;
  if (Name.empty() || KJobCreate(Name.c_str(), TRUE, &J, EMsg) == FAILURE || J == nullptr) {
    KXMLDestroyE(&E);
    return FAILURE;
  }
  kreq_t *RQ = nullptr;
  // The processor count below is written through Req[0], so a job created without a requirement
  // gets one first.
  if (J->Req[0] == nullptr)
    KReqCreate(J, &RQ);
  kgcred_t *U = nullptr;
  if (!Text({"UserId"}).empty() && KUserAdd(Text({"UserId"}).c_str(), &U) == SUCCESS)
    J->Credential.U = U;
  const std::string TC = Text({"Requested", "Processors"});
  if (!TC.empty()) {
    J->Request.TC = atoi(TC.c_str());
    J->Req[0]->TaskCount = J->Request.TC;
  }
  const std::string WC = Text({"Requested", "WallclockDuration"});
  if (!WC.empty())
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = atol(WC.c_str());
  const std::string Hosts = Text({"Requested", "Nodes", "Node"});
  // Splits the comma-separated host list. For "n0,n1" the first pass finds the comma at 2 and
  // takes "n0", the second starts at 3, finds no comma, takes "n1" and stops. A name that matches
  // no test node is skipped silently, so a wrong host shows up as a short ReqHList.
  for (size_t P = 0; P < Hosts.size();) {
    const size_t C = Hosts.find(',', P);
    const std::string H = Hosts.substr(P, C == std::string::npos ? std::string::npos : C - P);
    for (knode_t *N : SysJobTestNodes)
      if (H == N->Name)
        KNLAdd(&J->ReqHList, N, 1);
    if (C == std::string::npos)
      break;
    P = C + 1;
  }
  const std::string X = Text({"Extension"});
  // rfind with position 0 is a prefix test, and 8 is the length of "x=flags:", so the parser sees
  // just the comma-separated flag names.
  if (X.rfind("x=flags:", 0) == 0) {
    kbitmap_t F;
    bmfromstring(X.c_str() + 8, KJobFlags, &F, ",");
    bmor(&J->Flags, &F);
    // The flags go into both maps because the tests check some in Flags and others in SpecFlags.
    bmor(&J->SpecFlags, &F);
  }
  kxml_t *SE = nullptr;
  // The system record is optional in the document. J->System has to exist before KJobSystemFromXML
  // fills it, hence the create call first.
  if (KXMLGetChild(E, "system", nullptr, &SE) == SUCCESS) {
    KJobCreateSystemData(J);
    KJobSystemFromXML(J->System, SE);
  }
  KXMLDestroyE(&E);
  *JP = J;
  return SUCCESS;
}

// Installs SysJobTestSubmit as the submit hook and holds what the tests lend to jobs and
// templates: nodes in NodeStore, triggers in Actions. Both must outlive the objects that point at
// them, which sets the order in TearDown.
class KSysJobTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KSched.DefaultJ = nullptr;
    KTJobFreeAll();
    KJobTestBase::SetUp();
    SysJobTestNodes.clear();
    krmdir_t D{};
    D.S3JobSubmit = SysJobTestSubmit;
    KRMDirSet(&D);
    strcpy(KSched.Admin[1].UName[0], "root"); // the default requestor of system jobs
    KCredRegister(); // the job reader finds users through it
    KCredTableReset();
    // With no register action set, no accounting answer can interfere. The accounting test
    // installs a refusing one, which would make later tests fail if it stayed in place.
    KAMSetRegisterAction(nullptr);
    KUArrayListCreate(&Jobs, sizeof(kjob_t *), 4);
  }
  void TearDown() override
  {
    KAMSetRegisterAction(nullptr);
    KUArrayListFree(&Jobs);
    KSched.DefaultJ = nullptr;
    // Has to run before KTJobFreeAll. DropActions writes through each Owner, so the templates must
    // still be alive, and their Triggers must no longer point at lists embedded in Actions when
    // they are freed.
    DropActions();
    KTJobFreeAll();
    KCredTableReset();
    KJobTestBase::TearDown();
  }

  // A template from a JOBCFG value. A generic system-job template gets a complete action:
  // a start trigger running a program, with a time-out (the trigger library, which would
  // read one from the value, is not part of these tests).
  kjob_t *Template(const char *Name, const char *Value)
  {
    kjob_t *T = nullptr;
    EXPECT_EQ(SUCCESS, KTJobProcessConfig(Name, Value, &T, nullptr)) << Value;
    if (T != nullptr && bmisset(&T->IFlags, kjifGenericSysJob) == TRUE) {
      auto A = std::make_unique<__action_t>();
      A->T.EType = ktetStart;
      A->T.AType = ktatExec;
      A->T.Action = A->Cmd;
      A->T.Timeout = 60;
      KUArrayListCreate(&A->List, sizeof(ktrig_t *), 2);
      KUArrayListAppendPtr(&A->List, &A->T);
      A->Owner = T;
      T->Triggers = &A->List;
      // Moving the unique_ptr leaves the object where it is, so the pointers just taken to its
      // List, T and Cmd remain valid.
      Actions.push_back(std::move(A));
    }
    return T;
  }
  // The action triggers the templates borrow; detached before the templates go.
  struct __action_t {
    ktrig_t T{};
    karray_t List{};
    kjob_t *Owner = nullptr;
    char Cmd[16] = "/bin/act";
  };
  std::vector<std::unique_ptr<__action_t>> Actions;
  void DropActions()
  {
    for (auto &A : Actions) {
      A->Owner->Triggers = nullptr;
      KUArrayListFree(&A->List);
    }
    Actions.clear();
  }
  // J as built from templates Names (its TSets).
  static void Applied(kjob_t *J, std::initializer_list<const char *> Names)
  {
    for (const char *N : Names) {
      kjob_t *T = nullptr;
      // A failed ASSERT leaves this helper but not the calling test, which then carries on with
      // fewer templates applied.
      ASSERT_EQ(SUCCESS, KTJobFind(N, &T)) << N;
      KULLAdd(&J->TSets, N, T, nullptr, nullptr);
    }
  }
  // A node list over nodes named N0, N1, ...
  knl_t Nodes(int Count)
  {
    // Names restart at n0 on each call, so a second call within one test would create duplicates
    // and the submit hook would add both nodes for one host name.
    knl_t NL;
    for (int I = 0; I < Count; I++) {
      auto N = std::make_unique<knode_t>();
      snprintf(N->Name, sizeof(N->Name), "n%d", I);
      KNLAdd(&NL, N.get(), 1);
      // The raw pointers must be taken before the move below, which leaves N empty.
      SysJobTestNodes.push_back(N.get());
      NodeStore.push_back(std::move(N));
    }
    return NL;
  }
  kjob_t *Job(int I) { return static_cast<kjob_t *>(KUArrayListGetPtr(&Jobs, I)); }
  // Live jobs in the job table.
  static int LiveCount()
  {
    job_iter It;
    KJobIterInit(&It);
    int N = 0;
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS)
      N++;
    return N;
  }
  // Live jobs not marked for cancellation; each marked one must carry the failure reason.
  static int RunnableCount()
  {
    job_iter It;
    KJobIterInit(&It);
    int N = 0;
    kjob_t *J = nullptr;
    while (KJobTableIterate(&It, &J) == SUCCESS) {
      // A cancelled job stays in the table with kjifCancel set, which is why LiveCount and this
      // count can differ.
      if (bmisset(&J->IFlags, kjifCancel) == FALSE) {
        N++;
        continue;
      }
      EXPECT_NE(nullptr, J->MessageBuffer) << J->Name;
      if (J->MessageBuffer != nullptr) {
        // The resource manager records the cancel with its reason.
        EXPECT_STREQ("job cancelled - system job request failed", J->MessageBuffer->Data)
            << J->Name;
      }
    }
    return N;
  }

  // Receives the generated jobs as kjob_t pointers. The array does not own them; the jobs live in
  // the job table.
  karray_t Jobs{};
  std::vector<std::unique_ptr<knode_t>> NodeStore;
};

// -- action templates

TEST_F(KSysJobTest, FindByActionNeedsANamedTemplate)
{
  Template("cleanup", "GENERICSYSJOB=true");
  kjob_t *T = Template("t", "DESTROYTEMPLATE=cleanup MODIFYTEMPLATE=missing");
  kjob_t *Bare = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("bare", FALSE, &Bare, nullptr));
  struct Row {
    const char *Name;
    const kjob_t *TJ;
    KTJobActionTemplateEnum Action;
    int Want;
  } Rows[] = {
    {"destroy names an existing template", T, ktjatDestroy, SUCCESS},
    {"modify names a missing template", T, ktjatModify, FAILURE},
    {"migrate names none", T, ktjatMigrate, FAILURE},
    {"not an action", T, ktjatNONE, FAILURE},
    {"no extensions", Bare, ktjatDestroy, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A bogus non-null start value proves that a failed lookup writes nullptr instead of leaving
    // the output untouched.
    kjob_t *A = reinterpret_cast<kjob_t *>(1);
    EXPECT_EQ(R.Want, KTJobFindByAction(R.TJ, R.Action, &A));
    if (R.Want == SUCCESS)
      EXPECT_STREQ("cleanup", A->Name);
    else
      EXPECT_EQ(nullptr, A);
  }
  KJobDestroy(&Bare);
}

TEST_F(KSysJobTest, NoActionJobWithoutAGenericActionTemplate)
{
  // This template exists but lacks GENERICSYSJOB, so it can be found by name and still cannot
  // yield an action job.
  Template("plainaction", "CPULIMIT=1");
  Template("t1", "DESTROYTEMPLATE=plainaction");
  kjob_t *J = Live("j1");
  kjob_t *NJ = reinterpret_cast<kjob_t *>(1);
  // The job has no templates applied yet. The second call fails for a different reason: t1 is
  // applied, but the template it names is not a generic system job.
  EXPECT_EQ(FAILURE, KTJobCreateByAction(J, ktjatDestroy, nullptr, &NJ, nullptr));
  EXPECT_EQ(nullptr, NJ);
  Applied(J, {"t1"});
  EXPECT_EQ(FAILURE, KTJobCreateByAction(J, ktjatDestroy, nullptr, &NJ, nullptr));
  // The one live job is j1 itself, so neither refused call left a job behind.
  EXPECT_EQ(1, LiveCount());
  EXPECT_EQ(FALSE, bmisset(&J->Flags, kjfDestroyTemplateSubmitted));
}

TEST_F(KSysJobTest, DestroyJobsForEveryAppliedTemplate)
{
  Template("cleanA", "GENERICSYSJOB=true");
  Template("cleanB", "GENERICSYSJOB=true");
  Template("t1", "DESTROYTEMPLATE=cleanA");
  Template("t2", "DESTROYTEMPLATE=cleanB");
  kjob_t *J = Live("vmjob");
  Applied(J, {"t1", "t2"});
  kjob_t *NJ = nullptr;
  // One call makes a job for each applied template and returns the first. Names join the receiving
  // job and the action template, as in "vmjob.cleanA", so the second job can be found by name.
  ASSERT_EQ(SUCCESS, KTJobCreateByAction(J, ktjatDestroy, nullptr, &NJ, nullptr));
  ASSERT_NE(nullptr, NJ);
  EXPECT_STREQ("vmjob.cleanA", NJ->Name);
  kjob_t *Second = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("vmjob.cleanB", &Second, kjsmBasic));
  for (kjob_t *A : {NJ, Second}) {
    SCOPED_TRACE(A->Name);
    EXPECT_EQ(TRUE, bmisset(&A->Flags, kjfSystemJob));
    EXPECT_EQ(TRUE, bmisset(&A->SpecFlags, kjfNoRMStart));
    EXPECT_EQ(TRUE, bmisset(&A->Flags, kjfNoResources));
    EXPECT_EQ(FALSE, bmisset(&A->IFlags, kjifReserveAlways));
    EXPECT_EQ(ktjatDestroy, A->TemplateExtensions->TJobAction);
    EXPECT_STREQ("vmjob", A->TemplateExtensions->JobReceivingAction);
    // The job it acts for never started: no start dependency.
    EXPECT_EQ(nullptr, A->Depend);
  }
  // The mark is set on the job being acted for, not on the new jobs, and in both flag maps. A
  // migrate action leaves it unset, as the migration test checks.
  EXPECT_EQ(TRUE, bmisset(&J->Flags, kjfDestroyTemplateSubmitted));
  EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfDestroyTemplateSubmitted));
}

TEST_F(KSysJobTest, DestroyJobOfAStartedJobWaitsForIt)
{
  Template("clean", "GENERICSYSJOB=true");
  Template("t1", "DESTROYTEMPLATE=clean");
  kjob_t *J = Live("running");
  // A non-zero start time is what makes the action job depend on this one; the vmjob case, with no
  // start time, gets no dependency.
  J->StartTime = 1700000000;
  Applied(J, {"t1"});
  kjob_t *NJ = nullptr;
  ASSERT_EQ(SUCCESS, KTJobCreateByAction(J, ktjatDestroy, nullptr, &NJ, nullptr));
  ASSERT_NE(nullptr, NJ->Depend);
  EXPECT_EQ(kdJobStart, NJ->Depend->Type);
  EXPECT_STREQ("running", NJ->Depend->Value);
}

TEST_F(KSysJobTest, MigrateJobCarriesDestinationAndVM)
{
  Template("move", "GENERICSYSJOB=true");
  Template("t1", "MIGRATETEMPLATE=move");
  kjob_t *J = Live("vm1job");
  Applied(J, {"t1"});
  char *V = nullptr;
  KUStrDup(&V, "vm-17");
  KUHTAdd(&J->Variables, "VMID", V, nullptr, nullptr);
  kjob_t *NJ = nullptr;
  ASSERT_EQ(SUCCESS, KTJobCreateByAction(J, ktjatMigrate, "node9", &NJ, "operator"));
  ASSERT_NE(nullptr, NJ->System);
  // The record the generic template made keeps its kind.
  EXPECT_EQ(ksjtGeneric, NJ->System->JobType);
  // The destination comes from the call's argument, while the VM is taken from the job's VMID
  // variable.
  EXPECT_EQ("node9", NJ->System->VMDestinationNode);
  EXPECT_EQ("vm-17", NJ->System->VM);
  ASSERT_NE(nullptr, NJ->Credential.U);
  EXPECT_STREQ("operator", NJ->Credential.U->Name);
  EXPECT_EQ(FALSE, bmisset(&J->Flags, kjfDestroyTemplateSubmitted));
  // The table is freed without freeing its values, so the test releases V itself, after the table
  // that refers to it has gone.
  KUHTFree(&J->Variables, FALSE, nullptr);
  KUFree(&V);
}

TEST_F(KSysJobTest, SubmissionDocumentIsBuiltAsXML)
{
  // Markup in names and variables stays text: the document still parses and the owner is
  // the job's user, whatever a variable holds.
  Template("c&lean", "GENERICSYSJOB=true");
  Template("t1", "DESTROYTEMPLATE=c&lean");
  kjob_t *J = Live("j<1>");
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  J->Credential.U = U;
  Applied(J, {"t1"});
  char *V = nullptr;
  // Pasted in unescaped, this value would close the Variables element and add a UserId of root, so
  // alice as owner shows that it was kept as text.
  KUStrDup(&V, "</Variable></Variables><UserId>root</UserId><Variables>");
  KUHTAdd(&J->Variables, "X", V, nullptr, nullptr);
  kjob_t *NJ = nullptr;
  ASSERT_EQ(SUCCESS, KTJobCreateByAction(J, ktjatDestroy, nullptr, &NJ, nullptr));
  EXPECT_STREQ("j<1>.c&lean", NJ->Name);
  ASSERT_NE(nullptr, NJ->Credential.U);
  EXPECT_STREQ("alice", NJ->Credential.U->Name);
  KUHTFree(&J->Variables, FALSE, nullptr);
  KUFree(&V);
}

// -- node operations

TEST_F(KSysJobTest, RefusesKindsOtherThanNodeOperations)
{
  knl_t NL = Nodes(1);
  for (KSystemJobTypeEnum T : {ksjtNONE, ksjtDataStaging, ksjtGeneric, ksjtVMTracking, ksjtLAST}) {
    SCOPED_TRACE(KSysJobType[T] != nullptr ? KSysJobType[T] : "LAST");
    EXPECT_EQ(FAILURE, KUGenerateSystemJobs(nullptr, nullptr, &NL, T, "x", -1, nullptr, nullptr,
                                            FALSE, TRUE, nullptr, &Jobs));
  }
  EXPECT_EQ(0, Jobs.NumItems);
  EXPECT_EQ(0, LiveCount());
}

TEST_F(KSysJobTest, PowerOnWithoutNodesNeedsAJob)
{
  KTestLog Log;
  Log.Start(9);
  knl_t Empty;
  // With neither nodes nor a job there is nothing to size the request from. The second call passes
  // a job of 4 tasks, and the new job takes its task count from it.
  EXPECT_EQ(FAILURE, KUGenerateSystemJobs(nullptr, nullptr, &Empty, ksjtPowerOn, "poweron", -1,
                                          nullptr, nullptr, FALSE, TRUE, nullptr, &Jobs));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Unable to create poweron system job, name poweron"))
    << Text;
  EXPECT_EQ(0, LiveCount());

  kjob_t *J = Live("needy");
  J->Request.TC = 4;
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, J, &Empty, ksjtPowerOn, "poweron", -1, nullptr,
                                          nullptr, FALSE, TRUE, nullptr, &Jobs));
  ASSERT_EQ(1, Jobs.NumItems);
  EXPECT_EQ(4, Job(0)->Request.TC);
  EXPECT_EQ(3600, Job(0)->SpecWCLimit[0]);
  EXPECT_EQ(3600, Job(0)->System->WCLimit);
  // HOSTLIST stays a literal placeholder in the stored action, since no node is known when the job
  // is made.
  EXPECT_EQ("node:$(HOSTLIST):modify:power=on", Job(0)->System->Action);
  EXPECT_EQ(ksjcpPowerOn, Job(0)->System->CompletionPolicy);
  // Power-on sets RunAlways and not ReserveAlways, whereas the power-off test expects
  // ReserveAlways.
  EXPECT_EQ(TRUE, bmisset(&Job(0)->IFlags, kjifRunAlways));
  EXPECT_EQ(FALSE, bmisset(&Job(0)->IFlags, kjifReserveAlways));
}

TEST_F(KSysJobTest, ResetOfThreeNodesMakesThreeJobs)
{
  knl_t NL = Nodes(3);
  // The tenth argument, TRUE here, asks for one job per node; with FALSE a single job covers the
  // whole list.
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtReset, "reset", -1, nullptr,
                                          nullptr, FALSE, TRUE, nullptr, &Jobs));
  ASSERT_EQ(3, Jobs.NumItems);
  for (int I = 0; I < 3; I++) {
    kjob_t *NJ = Job(I);
    SCOPED_TRACE(NJ->Name);
    EXPECT_EQ(0, strncmp(NJ->Name, "reset-", 6));
    EXPECT_EQ(300, NJ->SpecWCLimit[0]);
    ASSERT_NE(nullptr, NJ->System);
    EXPECT_EQ(ksjtReset, NJ->System->JobType);
    EXPECT_EQ("node:$(HOSTLIST):modify:power=reset", NJ->System->Action);
    EXPECT_EQ(ksjcpOSProvision, NJ->System->CompletionPolicy);
    EXPECT_EQ(1, NJ->SystemPrio);
    EXPECT_EQ(TRUE, bmisset(&NJ->Flags, kjfSystemJob));
    EXPECT_EQ(TRUE, bmisset(&NJ->Flags, kjfNoRMStart));
    EXPECT_EQ(knacSingleJob, NJ->Req[0]->NAccessPolicy);
    EXPECT_EQ(knalFirstAvailable, NJ->Req[0]->NAllocPolicy);
    EXPECT_STREQ(NodeStore[I]->Name, KNLGetNodeName(&NJ->ReqHList, 0));
  }
}

TEST_F(KSysJobTest, OneJobForAllNodesWhenNotPerNode)
{
  knl_t NL = Nodes(3);
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtPowerOff, "poweroff", -1,
                                          nullptr, nullptr, FALSE, FALSE, nullptr, &Jobs));
  ASSERT_EQ(1, Jobs.NumItems);
  EXPECT_EQ(3, KNLCount(&Job(0)->ReqHList));
  EXPECT_EQ(600, Job(0)->SpecWCLimit[0]); // no partition duration: the fall-back
  // The node's selected power state changes as soon as the job is generated, before anything has
  // run.
  EXPECT_EQ(kpowOff, NodeStore[0]->PowerSelectState);
  EXPECT_EQ(TRUE, bmisset(&Job(0)->IFlags, kjifReserveAlways));
  EXPECT_EQ(knacShared, Job(0)->Req[0]->NAccessPolicy);
}

TEST_F(KSysJobTest, PowerOffWaitsForThePrerequisitesOfItsPosition)
{
  knl_t NL = Nodes(2);
  kpowerreq_t PR;
  // Dependencies are matched to nodes by position: job 0 waits for drainA and drainB, and job 1
  // has an empty entry and waits for nothing.
  PR.Dependencies = {{"drainA", "drainB"}, {}};
  kjob_t *Requester = Live("req");
  kbitmap_t Mode;
  // Force mode is what the two reservation access flags checked below go with; they let the job
  // into reservations held by others.
  bmset(&Mode, kcmForce);
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtPowerOff, "poweroff", -1,
                                          Requester, &PR, FALSE, TRUE, &Mode, &Jobs));
  ASSERT_EQ(2, Jobs.NumItems);
  std::vector<std::string> Deps;
  for (kdepend_t *D = Job(0)->Depend; D != nullptr; D = D->NextAnd) {
    EXPECT_EQ(kdJobSuccessfulCompletion, D->Type);
    Deps.push_back(D->Value);
  }
  EXPECT_EQ((std::vector<std::string>{"drainA", "drainB"}), Deps);
  EXPECT_EQ(nullptr, Job(1)->Depend);
  EXPECT_EQ(TRUE, bmisset(&Job(0)->RsvAccessBM, kjapAllowAll));
  EXPECT_EQ(TRUE, bmisset(&Job(0)->RsvAccessBM, kjapAllowAllNonJob));
  // The links run both ways: each job points back at its requester, and the requester's template
  // extensions gain one action entry per job, two in total.
  EXPECT_EQ(Requester, Job(0)->System->VCPVar1);
  ASSERT_NE(nullptr, Requester->TemplateExtensions);
  int Actions = 0;
  for (kln_t *L = Requester->TemplateExtensions->Action; L != nullptr; L = L->Next)
    Actions++;
  EXPECT_EQ(2, Actions);
}

TEST_F(KSysJobTest, ProvisioningWithoutAJobActsOnTheHostList)
{
  const int OS = KUMAGetIndex(keOpsys, "rhel9", kAdd);
  ASSERT_GT(OS, 0);
  knl_t NL = Nodes(2);
  // This becomes the job's minimum wall time, 120, while its requested limit remains the 600
  // fall-back.
  KSched.MinProvDuration = 120;
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtOSProvision2, "provision",
                                          OS, const_cast<char *>("custom-image"), nullptr, FALSE,
                                          FALSE, nullptr, &Jobs));
  ASSERT_EQ(1, Jobs.NumItems);
  const ksysjob_t *S = Job(0)->System;
  EXPECT_EQ("node:$(HOSTLIST):modify:os=rhel9", S->Action);
  EXPECT_EQ(ksjcpOSProvision2, S->CompletionPolicy);
  EXPECT_EQ(OS, S->ICPVar1);
  EXPECT_EQ(OS, Job(0)->Req[0]->Opsys);
  // An image name passed by the caller is kept as given. With nullptr the OS name is used instead,
  // as the "sles" case below shows.
  EXPECT_EQ("custom-image", S->SCPVar1);
  EXPECT_EQ(600, Job(0)->SpecWCLimit[0]);
  EXPECT_EQ(120u, Job(0)->MinWCLimit);
  EXPECT_EQ(FALSE, bmisset(&Job(0)->IFlags, kjifRunAlways));
}

TEST_F(KSysJobTest, ProvisioningForAJobNamesItsNodes)
{
  const int OS = KUMAGetIndex(keOpsys, "sles", kAdd);
  knl_t NL = Nodes(2);
  kjob_t *J = Live("user1");
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, J, &NL, ksjtOSProvision, "provision", OS,
                                          nullptr, nullptr, TRUE, FALSE, nullptr, &Jobs));
  ASSERT_EQ(1, Jobs.NumItems);
  // When provisioning serves a job, the action lists the actual hosts, n0 and n1, in place of the
  // HOSTLIST placeholder.
  EXPECT_EQ("node:n0,n1:modify:os=sles", Job(0)->System->Action);
  EXPECT_EQ("sles", Job(0)->System->SCPVar1);
  EXPECT_EQ(TRUE, bmisset(&Job(0)->System->CFlags, ksjcaJobStart));
}

TEST_F(KSysJobTest, VMMapWithoutItsVMCreatesNothing)
{
  knl_t NL = Nodes(2);
  // A missing VM pointer is refused before the first submission, so the job table stays empty,
  // unlike the case of a VM without an id below.
  EXPECT_EQ(FAILURE, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtVMMap, "vmmap", -1, nullptr,
                                          nullptr, FALSE, TRUE, nullptr, &Jobs));
  EXPECT_EQ(0, Jobs.NumItems);
  EXPECT_EQ(0, LiveCount());
}

TEST_F(KSysJobTest, LaterFailureCancelsEveryJobAlreadyMade)
{
  // Two jobs are made, then the VM record is refused: both are cancelled.
  knl_t NL = Nodes(2);
  // The pointer is valid but the VMID is blank, so the refusal comes only after both jobs have
  // been submitted.
  kvm_t V{};
  EXPECT_EQ(FAILURE, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtVMMap, "vmmap", -1, nullptr,
                                          &V, FALSE, TRUE, nullptr, &Jobs));
  EXPECT_EQ(0, Jobs.NumItems);
  // Cancelled jobs remain in the table, so two are live and none runnable, and the caller's array
  // is left empty.
  EXPECT_EQ(2, LiveCount());
  EXPECT_EQ(0, RunnableCount());

  snprintf(V.VMID, sizeof(V.VMID), "vm-3");
  ASSERT_EQ(SUCCESS, KUGenerateSystemJobs(nullptr, nullptr, &NL, ksjtVMMap, "vmmap", -1, nullptr,
                                          &V, FALSE, TRUE, nullptr, &Jobs));
  // The two cancelled jobs from the first call are still in the table, so success is judged by the
  // array and not by LiveCount.
  ASSERT_EQ(2, Jobs.NumItems);
  EXPECT_EQ("vm-3", Job(1)->System->SCPVar1);
  EXPECT_EQ(ksjcpVMMap, Job(1)->System->CompletionPolicy);
}

// An accounting manager that answers every registration with a fixed refusal.
static KAMJFActionEnum __AMAnswer = kamjfaNONE;
static int __RefusingAM(void *, KXMLOTypeEnum, KAMActionEnum, bool,
                        const std::map<std::string, std::string> *, double *,
                        KAMJFActionEnum *FailureAction, char *, KS3CodeDecadeEnum *)
{
  // The answer is read at call time, so a test row can change __AMAnswer without installing the
  // hook again.
  if (FailureAction != nullptr)
    *FailureAction = __AMAnswer;
  return FAILURE;
}

TEST_F(KSysJobTest, AccountingAnswerIsAskedBeforeAnyJob)
{
  knl_t NL = Nodes(2);
  KAMSetRegisterAction(__RefusingAM);
  struct Row {
    const char *Name;
    KAMJFActionEnum Answer;
    KSystemJobTypeEnum Type;
    // Want and Jobs are independent: a hold answer returns FAILURE yet still leaves two held jobs
    // in the array, so a failed return does not imply that nothing was created.
    int Want, Jobs;
    bool Held;
  } Rows[] = {
    {"cancel answer makes no job", kamjfaCancel, ksjtReset, FAILURE, 0, false},
    {"hold answer holds the jobs", kamjfaHold, ksjtReset, FAILURE, 2, true},
    {"other answers change nothing", kamjfaRetry, ksjtReset, SUCCESS, 2, false},
    {"power jobs run whatever it says", kamjfaCancel, ksjtPowerOn, SUCCESS, 2, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row needs an empty job table for its LiveCount check. Setting NumItems to 0 drops the
    // stale pointers but keeps the array's storage, and the two nodes are shared by the rows.
    KJobTablesReset();
    Jobs.NumItems = 0;
    __AMAnswer = R.Answer;
    EXPECT_EQ(R.Want, KUGenerateSystemJobs(nullptr, nullptr, &NL, R.Type, "op", -1, nullptr,
                                           nullptr, FALSE, TRUE, nullptr, &Jobs));
    EXPECT_EQ(R.Jobs, LiveCount());
    ASSERT_EQ(R.Jobs, Jobs.NumItems);
    for (int I = 0; I < Jobs.NumItems; I++) {
      // The hold must match the row in both directions: system-held with an accounting reason
      // after a hold answer, and no system hold after the others.
      EXPECT_EQ(R.Held, bmisset(&Job(I)->Hold, khSystem) == TRUE);
      if (R.Held) {
        EXPECT_EQ(khrAMFailure, Job(I)->HoldReason);
      }
    }
  }
}
