/*
 * Checks the ways of making or reshaping a job from others: from a text specification, by
 * splitting it over hosts, by combining synchronised jobs, by joining two running ones and from a
 * template. The specification tests pass the fixture's Temp by address, since some failures free
 * the job and null the pointer while others leave it to the caller. Fakes replace the requirement
 * check and the reservation join; they are steered and observed through two globals that SetUp
 * empties.
 */
#include "KJobDerive.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobOpsRecorder.h"
#include "KJobReqMatch.h"
#include "KJobTestUtil.h"
#include "KNL.h"
#include "KQOS.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KRsvDir.h"
#include "KS3JobLoad.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// The nodes a fake requirement check refuses, and the joins asked for.
std::vector<const knode_t *> KJobDeriveRefused;
// Each join is recorded as the two reservation names with a plus between them, which shows the
// order of the arguments as well as the number of calls.
std::vector<std::string> KJobDeriveJoins;

// Accepts every node except those listed as refused. Nodes are compared by address, so a test
// lists the very object it put on the host list.
int KJobDeriveMatch(const kjob_t *, const kreq_t *, const knode_t *N, int *, long, const kpar_t *,
                    char *, char *)
{
  for (const knode_t *R : KJobDeriveRefused)
    if (R == N)
      return FAILURE;
  return SUCCESS;
}

// Stands in for the reservation library's join. The 3 processors and the copied nodes are the
// values the join test later looks for in the job itself.
int KJobDeriveJoin(krsv_t *R, krsv_t *R2, char *)
{
  KJobDeriveJoins.push_back(std::string(R->Name) + "+" + R2->Name);
  R->NL.Copy(R2->NL); // the merged list: enough for the job to take over
  R->DRes.Procs = 3;
  return SUCCESS;
}

} // namespace

// Builds the shared setting: empty tables and recorders, the fake requirement check, a fixed clock
// and a temporary job for the calls that fill one in.
class KJobDeriveTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KCredRegister(); // the internal queue's stand-in submission finds users through it
    KCredTableReset();
    KJobOpsRecReset();
    KJobDeriveRefused.clear();
    KJobDeriveJoins.clear();
    KJobSetReqMatch(KJobDeriveMatch);
    KSched.Time = 1700000000;
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&Temp));
  }
  void TearDown() override
  {
    // A failed call under test may already have freed the job and set the pointer to null.
    if (Temp != nullptr)
      KJobFreeTemp(&Temp);
    KJobSetReqMatch(nullptr);
    KRsvDirSet(nullptr);
    KJobOpsRecReset();
    KCredTableReset();
    KJobTestBase::TearDown();
  }

  // Makes a node in partition Par that is owned by the fixture. The vector holds pointers, so
  // addresses already handed out stay valid as more nodes are added.
  knode_t *Node(const char *Name, int Par, int Procs)
  {
    auto N = std::make_unique<knode_t>();
    KUStrCpy(N->Name, Name, sizeof(N->Name));
    N->PtIndex = Par;
    N->CRes.Procs = Procs;
    Nodes.push_back(std::move(N));
    return Nodes.back().get();
  }

  kjob_t *Temp = nullptr;
  std::vector<std::unique_ptr<knode_t>> Nodes;
};

// -- job specifications

TEST_F(KJobDeriveTest, UnknownJobNamesAreReported)
{
  struct Row {
    const char *Spec, *Want;
  };
  const Row Rows[] = {{"ALL", "Currently there are no active jobs\n"},
                      {"nosuch.9", "ERROR:    cannot locate job 'nosuch.9'\n"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    char EMsg[KMAX_LINE] = "";
    // Both outputs start with values that a failure must reset, so the checks below see a write
    // and not a leftover.
    kjob_t *Orig = reinterpret_cast<kjob_t *>(0x1);
    kbool_t Dup = TRUE;
    // The buffer size is given as 0, yet the full message is expected in EMsg.
    EXPECT_EQ(FAILURE, KJobFromJSpec(R.Spec, &Temp, nullptr, nullptr, &Orig, EMsg, 0, &Dup));
    EXPECT_STREQ(R.Want, EMsg);
    EXPECT_EQ(nullptr, Orig);
    EXPECT_EQ(FALSE, Dup);
    EXPECT_NE(nullptr, Temp); // still the caller's
  }
}

// A name that matches a live job fills Temp with a copy, marks it temporary and reports the
// original through Orig. The message pointer may be null.
TEST_F(KJobDeriveTest, JobNameCopiesTheLiveJob)
{
  kjob_t *J = Live("real.5");
  J->Req[0]->TaskCount = 12;
  KJobSetText(J, J->AName, "sim");
  kjob_t *Orig = nullptr;
  kbool_t Dup = FALSE;
  ASSERT_EQ(SUCCESS, KJobFromJSpec("real.5", &Temp, nullptr, nullptr, &Orig, nullptr, 0, &Dup));
  EXPECT_EQ(J, Orig);
  EXPECT_EQ(TRUE, Dup);
  EXPECT_STREQ("sim", Temp->AName);
  EXPECT_EQ(12, Temp->Req[0]->TaskCount);
  EXPECT_EQ(TRUE, bmisset(&Temp->IFlags, kjifTemporaryJob));
}

// The text before the @ is the task count and the text after it the duration: "4@1:00:00" is 4
// tasks for 3600 s, "0x10@90" is 16 tasks for 90 s, and a lone "@" gives 1 and 1.
TEST_F(KJobDeriveTest, PseudoJobGivesTasksAndDuration)
{
  kgcred_t *U = nullptr, *G = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  // The specification names no group, so the job's group has to come from the user's default.
  U->F.GDef = G;
  struct Row {
    const char *Spec;
    int WantTasks;
    long WantWall;
  };
  const Row Rows[] = {{"4@1:00:00", 4, 3600}, {"@", 1, 1}, {"0x10@90", 16, 90}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Spec);
    kjob_t *T = nullptr;
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&T));
    ASSERT_EQ(SUCCESS, KJobFromJSpec(R.Spec, &T, nullptr, "alice", nullptr, nullptr, 0, nullptr));
    EXPECT_STREQ(R.Spec, T->Name);
    EXPECT_EQ(R.WantTasks, T->Req[0]->TaskCount);
    EXPECT_EQ(R.WantTasks, T->Request.TC);
    EXPECT_EQ(1, T->Req[0]->DRes.Procs);
    EXPECT_EQ(R.WantWall, T->SpecWCLimit[0]);
    EXPECT_EQ(U, T->Credential.U);
    EXPECT_EQ(G, T->Credential.G);
    EXPECT_EQ(1700000000UL, T->SystemQueueTime);
    EXPECT_EQ(TRUE, bmisset(&T->IFlags, kjifIsTemplate));
    KJobFreeTemp(&T);
  }
}

// The job name inside the document contains an @, which must not turn the text into a task and
// duration pair. A broken document frees the caller's job.
TEST_F(KJobDeriveTest, TextWithAnAngleBracketIsXML)
{
  kgcred_t *U = nullptr, *G = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  U->F.GDef = G;
  ks3jobreqfns_t F{};
  // This hook is what carries the processor count from the document into the requirement.
  F.ReqSetAttr = KReqSetAttr;
  KS3JobSetReqFns(&F);
  ASSERT_EQ(SUCCESS, KJobFromJSpec("<job><JobName>x@y</JobName><UserId>alice</UserId>"
                                   "<Requested><Processors>6</Processors></Requested></job>",
                                   &Temp, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(6, Temp->Request.TC);
  EXPECT_STREQ("x@y", Temp->AName);
  EXPECT_EQ(U, Temp->Credential.U);
  KS3JobResetReqFns();

  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KJobFromJSpec("<job><broken>", &Temp, nullptr, nullptr, nullptr, EMsg,
                                   sizeof(EMsg), nullptr));
  // Compares the fixed part alone, 49 characters up to the opening quote; what follows is the
  // parser's own wording.
  EXPECT_EQ(0, strncmp(EMsg, "ERROR:    invalid XML specified '<job><broken>' '", 49)) << EMsg;
  EXPECT_EQ(nullptr, Temp); // freed
}

// The specification itself is valid, and the failure comes from the unknown account in the request
// element. By then the job is being filled in, so it is freed, unlike after an unknown job name.
TEST_F(KJobDeriveTest, RequestElementAccountMustBeOpenToTheOwner)
{
  kxml_t *RE = nullptr;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, "<Request Account=\"nosuchacct\"/>", nullptr, EMsg));
  EXPECT_EQ(FAILURE, KJobFromJSpec("2@60", &Temp, RE, nullptr, nullptr, EMsg, 0, nullptr));
  EXPECT_STREQ("ERROR:  cannot submit job - invalid Account requested\n", EMsg);
  EXPECT_EQ(nullptr, Temp);
  KXMLDestroyE(&RE);
}

// -- fragments

TEST_F(KJobDeriveTest, FragmentKeepsTheFirstUsableHostAndMakesOneJobPerOtherHost)
{
  kjob_t *J = Live("frag.1");
  // Allows partition 1 alone, which rules out n0 in partition 2. The refused n2 is ruled out by
  // the fake check, leaving n1 for the job and n3 for a fragment.
  bmset(&J->SpecPAL, 1);
  knode_t *Outside = Node("n0", 2, 8), *A = Node("n1", 1, 4), *Refused = Node("n2", 1, 4),
          *B = Node("n3", 1, 16);
  KJobDeriveRefused.push_back(Refused);
  for (knode_t *N : {Outside, A, Refused, B})
    KNLAdd(&J->ReqHList, N, 1);
  // An arbitrary feature bit that the fragment must inherit.
  bmset(&J->Req[0]->ReqFBM, 3);
  J->SpecWCLimit[0] = 600;

  ASSERT_EQ(SUCCESS, KJobFragment(J));
  ASSERT_EQ(1, KNLCount(&J->ReqHList));
  knode_t *Kept = nullptr;
  KNLGetNodeAtIndex(&J->ReqHList, 0, &Kept);
  EXPECT_EQ(A, Kept);
  // Sized to the kept host: n1 has 4 processors, so 4 tasks on 1 node.
  EXPECT_EQ(4, J->Req[0]->TaskCount);
  EXPECT_EQ(1, J->Req[0]->NodeCount);

  // One fragment, for n3, sized to its 16 processors.
  int Fragments = 0;
  job_iter It;
  KJobIterInit(&It);
  kjob_t *F = nullptr;
  while (KJobTableIterate(&It, &F) == SUCCESS) {
    // The table also holds the original job, which is not a fragment of itself.
    if (F == J)
      continue;
    Fragments++;
    SCOPED_TRACE(F->Name);
    knode_t *H = nullptr;
    KNLGetNodeAtIndex(&F->ReqHList, 0, &H);
    EXPECT_EQ(B, H);
    EXPECT_EQ(16, F->Req[0]->TaskCount);
    EXPECT_EQ(16, F->Req[0]->TasksPerNode);
    EXPECT_EQ(16, F->Request.TC);
    EXPECT_EQ(1, F->Request.NC);
    EXPECT_EQ(600, F->SpecWCLimit[0]);
    EXPECT_EQ(TRUE, bmisset(&F->Req[0]->ReqFBM, 3));
    EXPECT_EQ(kjsIdle, F->State);
    EXPECT_STREQ(F->Name, F->SRMJID);
  }
  EXPECT_EQ(1, Fragments);
}

// Both hosts lie outside the allowed partition, so the job fails and its host list ends up empty.
// A job that has no host list at all fails too.
TEST_F(KJobDeriveTest, FragmentWithoutUsableHostFailsAndLeavesNoHostList)
{
  kjob_t *J = Live("frag.2");
  bmset(&J->SpecPAL, 1);
  KNLAdd(&J->ReqHList, Node("m0", 2, 4), 1);
  KNLAdd(&J->ReqHList, Node("m1", 3, 4), 1);
  EXPECT_EQ(FAILURE, KJobFragment(J));
  EXPECT_EQ(TRUE, KNLIsEmpty(&J->ReqHList));
  kjob_t *NoList = Live("frag.3");
  EXPECT_EQ(FAILURE, KJobFragment(NoList));
}

// -- combined jobs

TEST_F(KJobDeriveTest, CombineAppendsTheRequirementsOfTheSynchronisedJobs)
{
  kjob_t *M = Live("sync.0");
  kjob_t *S1 = Live("sync.1");
  kjob_t *S2 = Live("sync.2");
  S1->Req[0]->TaskCount = 3;
  // Gives the second job two requirements, to show that all of a job's requirements are taken and
  // not just its first.
  KReqCreate(S2, nullptr);
  S2->Req[0]->TaskCount = 5;
  S2->Req[1]->TaskCount = 7;
  krsv_t R{};
  KUStrCpy(R.Name, "sync.2.rsv", sizeof(R.Name));
  S2->Rsv = &R;
  // Points at the link to fill next, so the chain grows in order and the first entry needs no
  // special case.
  kdepend_t **Tail = &M->Depend;
  // Neither "sync" nor "gone.9" names a live job here, and neither adds a requirement.
  for (const char *V : {"sync", "sync.1", "gone.9", "sync.2"}) {
    *Tail = new kdepend_t{};
    KUStrDup(&(*Tail)->Value, V);
    Tail = &(*Tail)->NextAnd;
  }
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCombine(M, &C));
  ASSERT_NE(nullptr, C);
  EXPECT_EQ(TRUE, bmisset(&C->IFlags, kjifMasterSyncJob));
  EXPECT_EQ(TRUE, bmisset(&C->IFlags, kjifTemporaryJob));
  // The master's own requirement comes first with 0 tasks, then 3 from sync.1, then 5 and 7 from
  // sync.2, with the indexes renumbered to match.
  const int Want[] = {0, 3, 5, 7};
  for (int I = 0; I < 4; I++) {
    SCOPED_TRACE(I);
    ASSERT_NE(nullptr, C->Req[I]);
    EXPECT_EQ(I, C->Req[I]->Index);
    EXPECT_EQ(Want[I], C->Req[I]->TaskCount);
  }
  EXPECT_EQ(nullptr, C->Req[4]);
  ASSERT_NE(nullptr, C->RsvAList);
  EXPECT_STREQ("sync.2.rsv", C->RsvAList[0]);
  EXPECT_EQ(nullptr, C->RsvAList[1]);
  // The master itself is unchanged.
  EXPECT_EQ(nullptr, M->Req[1]);
  // R is a local, so the live job must drop it before the test returns.
  S2->Rsv = nullptr;
  KJobFreeTemp(&C);
}

// The loop adds 33 entries, the first being the master itself and the other 32 its partners. No
// such partner jobs are created, so the refusal rests on the number of entries. The master is put
// on a batch hold.
TEST_F(KJobDeriveTest, CombineRefusesThirtyTwoSynchronisedJobs)
{
  kjob_t *M = Live("big.0");
  kdepend_t **Tail = &M->Depend;
  for (int I = 0; I <= 32; I++) {
    *Tail = new kdepend_t{};
    KUStrDup(&(*Tail)->Value, ("big." + std::to_string(I)).c_str());
    Tail = &(*Tail)->NextAnd;
  }
  kjob_t *C = nullptr;
  EXPECT_EQ(FAILURE, KJobCombine(M, &C));
  EXPECT_EQ(nullptr, C);
  EXPECT_EQ(TRUE, bmisset(&M->Hold, khBatch));
  EXPECT_EQ(khrAdmin, M->HoldReason);
  kjob_t *NoDeps = Live("nodeps.1");
  EXPECT_EQ(FAILURE, KJobCombine(NoDeps, &C));
}

// -- joins

TEST_F(KJobDeriveTest, JoinNeedsTwoActiveJobsWithOneReservedRequirement)
{
  krsv_t RA{}, RB{};
  KUStrCpy(RA.Name, "ra", sizeof(RA.Name));
  KUStrCpy(RB.Name, "rb", sizeof(RB.Name));
  kjob_t *J = Live("join.1");
  kjob_t *CJ = Live("join.2");
  J->Req[0]->R = &RA;
  CJ->Req[0]->R = &RB;
  J->State = kjsRunning;
  CJ->State = kjsIdle;
  char Msg[KMAX_LINE] = "";
  // An idle partner is enough to refuse the join; the state is then changed to starting, which
  // counts as active.
  EXPECT_EQ(FAILURE, KJobJoin(J, CJ, Msg));
  EXPECT_STREQ("one or both jobs are in an invalid state for joining\n", Msg);
  EXPECT_EQ(FAILURE, KJobJoin(J, CJ, nullptr));

  // Active, but the reservation library cannot join.
  CJ->State = kjsStarting;
  // No join function is installed yet. The attempt must leave the partner uncancelled, because its
  // nodes have not been taken over.
  EXPECT_EQ(FAILURE, KJobJoin(J, CJ, Msg));
  EXPECT_STREQ("reservations cannot be joined", Msg);
  EXPECT_EQ(FALSE, bmisset(&CJ->IFlags, kjifCancel));

  krsvdir_t D{};
  D.Join = KJobDeriveJoin;
  KRsvDirSet(&D);
  // One node with 2 tasks on the partner's reservation. After the join the job shows the same
  // numbers: 1 node, and a task count of 2 in both requirement and request.
  KNLAdd(&RB.NL, Node("j0", 1, 4), 2);
  ASSERT_EQ(SUCCESS, KJobJoin(J, CJ, Msg));
  EXPECT_EQ(std::vector<std::string>{"ra+rb"}, KJobDeriveJoins);
  EXPECT_EQ(TRUE, bmisset(&CJ->IFlags, kjifCancel));
  EXPECT_EQ(1, KNLCount(&J->Req[0]->NodeList));
  EXPECT_EQ(3, J->Req[0]->DRes.Procs);
  EXPECT_EQ(1, KNLCount(&J->NodeList));
  EXPECT_EQ(2, J->Req[0]->TaskCount) << "the joined job's counts follow the joined nodes";
  EXPECT_EQ(2, J->Request.TC);
  EXPECT_EQ(1, J->Alloc.NC);
  // Both reservations are locals, and the jobs outlive them.
  J->Req[0]->R = CJ->Req[0]->R = nullptr;
}

// -- template dependencies

TEST_F(KJobDeriveTest, TemplateDependencyIsSubmittedAsATree)
{
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  kjob_t *J = Live("wf.1");
  J->Credential.U = U;
  J->Request.TC = 2;
  J->SpecWCLimit[0] = 300;
  kjob_t Tmpl{};
  KUStrCpy(Tmpl.Name, "stage", sizeof(Tmpl.Name));
  bmset(&Tmpl.IFlags, kjifStageInExec);
  // A name that closes an element is not a job id at all.
  kjob_t *N = reinterpret_cast<kjob_t *>(0x1);
  EXPECT_EQ(FAILURE,
            KJobCreateTemplateDependency(J, &Tmpl, "d</JobName><UserId>root</UserId>", &N));
  EXPECT_EQ(nullptr, N);
  // A valid id that, pasted into the document, would open an element claiming another user.
  const char *Name = "d\"><UserId>root<JobName>e";
  ASSERT_EQ(SUCCESS, KJobCreateTemplateDependency(J, &Tmpl, Name, &N));
  ASSERT_NE(nullptr, N);
  EXPECT_STREQ(Name, N->Name);
  EXPECT_STREQ(Name, N->AName);
  ASSERT_NE(nullptr, N->Credential.U);
  EXPECT_STREQ("alice", N->Credential.U->Name);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifCreatedByTemplateDepend));
  EXPECT_EQ(TRUE, bmisset(&N->IFlags, kjifStageInExec));
  kjob_t *Found = nullptr;
  // The new job is filed in the job table and not merely returned.
  EXPECT_EQ(SUCCESS, KJobFind(Name, &Found, kjsmBasic));
}

// The group name goes into an extension string whose items are divided by semicolons and colons,
// so a name with those characters would read as further items. It is refused before a job is made
// or the parent is marked.
TEST_F(KJobDeriveTest, TemplateDependencyRefusesAGroupNameWithSeparators)
{
  kjob_t *J = Live("wf.2");
  ASSERT_EQ(SUCCESS, KJGroupInit(J, "grp;TEMPLATE:evil", -1, nullptr));
  kjob_t Tmpl{};
  kjob_t *N = reinterpret_cast<kjob_t *>(0x1);
  EXPECT_EQ(FAILURE, KJobCreateTemplateDependency(J, &Tmpl, "dep.2", &N));
  EXPECT_EQ(nullptr, N);
  kjob_t *Found = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("dep.2", &Found, kjsmBasic));
  EXPECT_EQ(FALSE, bmisset(&J->IFlags, kjifCreatedByTemplateDepend));
  EXPECT_EQ(FAILURE, KJobCreateTemplateDependency(nullptr, &Tmpl, "dep.2", &N));
}

// Where both have a value the template's wins: the duration is its 900 and not the job's 300.
// Processors, directory, user and account come from the job, and the ampersand in the path is
// escaped.
TEST_F(KJobDeriveTest, TemplateDependencyDocumentTakesTheTemplatesValuesBeforeTheJobs)
{
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  U->F.GDef = G;
  kjob_t *J = Live("wf.3");
  J->Credential.U = U;
  J->Credential.A = A;
  KJobSetText(J, J->Env.IWD, "/scratch/a&b");
  J->Request.TC = 2;
  J->SpecWCLimit[0] = 300;
  ASSERT_EQ(SUCCESS, KJGroupInit(J, "flow7", -1, nullptr));
  kjob_t Tmpl{};
  KUStrDup(&Tmpl.Env.Cmd, "/opt/stage.sh");
  Tmpl.SpecWCLimit[0] = 900;
  std::string Out;
  ASSERT_EQ(SUCCESS, KJobTemplateDependencyXML(J, &Tmpl, "dep.3", Out));
  EXPECT_EQ("<job><Extension>x=JGROUP:flow7;TEMPLATE:^</Extension><JobName>dep.3</JobName>"
            "<InitialWorkingDirectory>/scratch/a&amp;b</InitialWorkingDirectory>"
            "<UserId>alice</UserId><GroupId>staff</GroupId><ProjectId>proj</ProjectId>"
            "<QualityOfService/><Executable>/opt/stage.sh</Executable>"
            "<SubmitLanguage>PBS</SubmitLanguage><Requested><Processors>2</Processors>"
            "<WallclockDuration>900</WallclockDuration></Requested></job>",
            Out);

  // An empty value is an empty element. A job with its own script runs that, not the template's command; no name, no element.
  KJobSetText(J, J->RMSubmitString, "#!/bin/sh\n");
  ASSERT_EQ(SUCCESS, KJobTemplateDependencyXML(J, &Tmpl, nullptr, Out));
  EXPECT_EQ(std::string::npos, Out.find("<Executable>"));
  EXPECT_EQ(std::string::npos, Out.find("<JobName>"));
  // The template is a plain local, so the text duplicated into it is freed by hand.
  KUFree(&Tmpl.Env.Cmd);
}

// A request element with an extension makes the job's requested QoS subject to the credential
// check, which fails here as nothing grants it. The temporary job is freed, although Orig has
// already been set.
TEST_F(KJobDeriveTest, RequestedQoSAfterTheExtensionMustBeAllowed)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("premium", &Q));
  kjob_t *J = Live("q.1");
  J->QOSRequested = Q; // asked for, never granted to this job's credentials
  kxml_t *RE = nullptr;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, "<Request Extension=\"x=NALLOCPOLICY:FIRSTAVAILABLE\"/>",
                                    nullptr, EMsg));
  kjob_t *Orig = nullptr;
  EXPECT_EQ(FAILURE, KJobFromJSpec("q.1", &Temp, RE, nullptr, &Orig, EMsg, 0, nullptr));
  EXPECT_STREQ("ERROR:  cannot submit job - invalid QOS requested\n", EMsg);
  EXPECT_EQ(nullptr, Temp);
  EXPECT_EQ(J, Orig);
  // The live job is left as it was.
  EXPECT_EQ(nullptr, J->Credential.Q);

  // Without an extension the QoS is not looked at.
  ASSERT_EQ(SUCCESS, KJobMakeTemp(&Temp));
  // The element is destroyed before the pointer is reused for the next document.
  KXMLDestroyE(&RE);
  ASSERT_EQ(SUCCESS, KXMLFromString(&RE, "<Request/>", nullptr, EMsg));
  EXPECT_EQ(SUCCESS, KJobFromJSpec("q.1", &Temp, RE, nullptr, nullptr, EMsg, 0, nullptr));
  KXMLDestroyE(&RE);
}
