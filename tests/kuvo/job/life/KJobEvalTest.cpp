// Submit-time evaluation: refusals in their order and the class a job without one gets, on
// a cluster of two partitions.
#include "KJobEval.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../KJobTestJobs.h"
#include "../KJobTestUtil.h"
#include "KReqConst.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// Partitions p1 (manager rm1, slot 1) and p2 (manager rm2, slot 2), 4 nodes of 8 processors
// each, both serving class batch. Job job.1 of alice (staff, physics, batch, QoS high) came
// through rm1: 4 tasks of one processor on 1 node, allowed into both partitions.
class KJobEvalTest : public KJobTestBase {
 public:
  // The job and the partitions hold plain pointers to these members, so a table row changes what
  // the evaluation sees just by writing to the fixture.
  kgcred_t U{}, G{}, A{};
  kclass_t C{}, D1{}, D2{};
  kqos_t Q{};
  krm_t RM1{}, RM2{};
  kjob_t *J = nullptr;

  // The table tests call this again between rows on the same fixture object, so the members are
  // reset by value here instead of relying on their initialisers, which run once per test.
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
    U = G = A = kgcred_t{};
    C = D1 = D2 = kclass_t{};
    Q = kqos_t{};
    RM1 = RM2 = krm_t{};
    // Eight nodes match the two partitions of 4 that Par sets up; the row "too many nodes
    // requested" asks for 9, the first count past it.
    KSched.M[kxoNode] = 8;
    strcpy(KPar[0].Name, "ALL");
    Par(1, "p1", &RM1);
    Par(2, "p2", &RM2);
    for (krm_t *R : {&RM1, &RM2}) {
      R->Type = krmtPBS;
      R->Version = 600;
      bmset(&R->Languages, krmtPBS);
    }
    strcpy(RM1.Name, "rm1");
    strcpy(RM2.Name, "rm2");
    strcpy(U.Name, "alice");
    U.OID = 1000;
    strcpy(G.Name, "staff");
    G.OID = 100;
    strcpy(A.Name, "physics");
    strcpy(C.Name, "batch");
    // The indexes 3, 4 and 5 of the three classes are the bits Par sets in a partition's Classes.
    // They are written out in both places, so a new index has to be added there too or the
    // partitions refuse the class.
    C.Index = 3;
    C.ConfiguredNodes = 8;
    strcpy(D1.Name, "d1");
    D1.Index = 4;
    strcpy(D2.Name, "d2");
    D2.Index = 5;
    strcpy(Q.Name, "high");
    J = KJobTestNew("job.1");
    J->Credential.U = &U;
    J->Credential.G = &G;
    J->Credential.A = &A;
    J->Credential.C = &C;
    J->Credential.Q = &Q;
    J->SubmitRM = &RM1;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 4;
    J->Req[0]->NodeCount = 1;
    // The size is held twice, in the request totals and in the first requirement. The node and
    // task ceiling rows change the totals, while the layout rows change the requirement.
    J->Request.TC = 4;
    J->Request.NC = 1;
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = J->WCLimit = 300;
    bmset(&J->PAL, 1);
    bmset(&J->PAL, 2);
    bmset(&J->SysPAL, 1);
    bmset(&J->SysPAL, 2);
    bmset(&J->IFlags, kjifFSTreeProcessed); // no fairshare tree to load
  }
  void TearDown() override
  {
    KJobTestFree(&J);
    // The partition table is global and outlives the fixture, while RM1 and RM2 are fixture
    // members, so the pointers are dropped before the table is reset.
    for (int I = 0; I <= KMAX_PAR; I++)
      KPar[I].RM = nullptr;
    KParReset();
    KJobTestBase::TearDown();
  }
  // The numbers have to agree with each other: 4 nodes of 8 processors give the 32 in CRes, and
  // the size rows are built around these limits.
  static void Par(int I, const char *Name, krm_t *R)
  {
    kpar_t *P = &KPar[I];
    strcpy(P->Name, Name);
    P->Index = I;
    P->MaxPPN = 8;
    P->ConfigNodes = 4;
    P->CRes.Procs = 32;
    P->RM = R;
    for (int C : {3, 4, 5})
      bmset(&P->Classes, C);
  }
};

// One change to the healthy job and the complete answer expected for it: result, reject reason and
// exact message text.
struct KJobEvalRow {
  const char *Name;
  std::function<void(KJobEvalTest &)> Set;
  bool Dest; // evaluate for destination rm1
  int Want;
  KAllocRejEnum Reason;
  const char *Msg;
};

// Starting from a job that passes, a row breaks one thing, or two where the order of the checks
// matters, and the reason and message then show which check answered.
TEST_F(KJobEvalTest, RefusesInOrderWithReason)
{
  using T = KJobEvalTest;
  const KJobEvalRow Rows[] = {
      {"plain job", [](T &) {}, true, SUCCESS, karNONE, ""},
      {"no user", [](T &t) { t.J->Credential.U = nullptr; }, false, FAILURE, karUser,
       "no user specified"},
      {"user may not submit (before the group)",
       [](T &t) {
         // Both the user and the group are bad here. The user's message has to win, which fixes
         // the order of the two checks.
         t.U.NoSubmit = true;
         t.J->Credential.G = nullptr;
       },
       false, FAILURE, karUser, "user not allowed to submit jobs"},
      {"no group", [](T &t) { t.J->Credential.G = nullptr; }, false, FAILURE, karGroup,
       "group not specified"},
      {"group may not submit", [](T &t) { t.G.NoSubmit = true; }, false, FAILURE, karNoSubmit,
       "group not allowed to submit jobs"},
      {"account may not submit", [](T &t) { t.A.NoSubmit = true; }, false, FAILURE, karNoSubmit,
       "account not allowed to submit jobs"},
      {"QoS may not submit", [](T &t) { t.Q.NoSubmit = TRUE; }, false, FAILURE, karNoSubmit,
       "QOS not allowed to submit jobs"},
      {"class may not submit", [](T &t) { t.C.NoSubmit = TRUE; }, false, FAILURE, karNoSubmit,
       "class 'batch' not allowed to submit jobs"},
      {"too many nodes", [](T &t) { t.J->Request.NC = 9; }, false, FAILURE, karNodeCount,
       "too many nodes requested"},
      {"tasks over the largest node times the node count",
       [](T &t) {
         // The edge sits between 71 and 72 tasks: in whole nodes of 8, 71 / 8 is 8 and still
         // within the 8 nodes, while 72 / 8 is 9. The next row covers the passing side.
         KPar[0].MaxPPN = 8;
         t.J->Request.TC = 72;
       },
       false, FAILURE, karTaskCount, "too many tasks requested"},
      {"tasks that fit the cluster",
       [](T &t) {
         KPar[0].MaxPPN = 8;
         t.J->Request.TC = 71;
       },
       false, SUCCESS, karNONE, ""},
      {"destination nodes too small per node",
       [](T &t) {
         // Four tasks of 4 processors on one node need 16, twice what a node of p1 has.
         t.J->Req[0]->DRes.Procs = 4;
         t.J->Req[0]->TasksPerNode = 4;
       },
       true, FAILURE, karTaskCount, "too many procs per node requested"},
      {"destination has too few processors",
       [](T &t) {
         // A single task of 64 processors is already more than the 32 of the whole of p1.
         t.J->Req[0]->DRes.Procs = 64;
       },
       true, FAILURE, karTaskCount, "too many procs requested"},
      {"destination has no processors",
       [](T &) {
         // Both values must be zero for this message. With MaxPPN alone at zero, as in the next
         // row, the total of 32 still stands and the per-node check answers instead, although p2
         // has nodes that would fit.
         KPar[1].CRes.Procs = 0;
         KPar[1].MaxPPN = 0;
       },
       true, FAILURE, karTaskCount, "no procs located"},
      {"only the destination's partitions count",
       [](T &) { KPar[1].MaxPPN = 0; }, true, FAILURE, karTaskCount,
       "too many procs per node requested"},
      {"user list of the destination", [](T &t) { t.RM1.AuthList[4] = {"bob"}; }, true,
       FAILURE, karACL, "user alice not authorized to submit job"},
      {"the first configured list decides, even when the class is listed",
       [](T &t) {
         // Entry 4 of AuthList is matched against user names, 1 against class names and 3 against
         // QoS names. The user list answers before the class list despite its higher index, and
         // the lists are not alternatives: being in the class list does not help alice.
         t.RM1.AuthList[4] = {"bob"};
         t.RM1.AuthList[1] = {"batch"};
       },
       true, FAILURE, karACL, "user alice not authorized to submit job"},
      {"a class list admits the class", [](T &t) { t.RM1.AuthList[1] = {"batch"}; }, true,
       SUCCESS, karNONE, ""},
      {"a credential the list needs is missing",
       [](T &t) {
         // With a QoS list configured, a job that has no QoS is told which credential is missing,
         // not that it is unauthorized.
         t.RM1.AuthList[3] = {"high"};
         t.J->Credential.Q = nullptr;
       },
       true, FAILURE, karACL, "job missing required qos cred to submit job"},
      {"a source without the client flag is not checked",
       [](T &t) { t.RM1.AuthList[4] = {"bob"}; }, false, SUCCESS, karNONE, ""},
      {"no partition at all", [](T &t) { bmclear(&t.J->PAL); }, false, FAILURE, karPartition,
       "job cannot access any partition"},
      {"partitions refuse: a summary of why",
       [](T &) {
         // Both partitions now refuse for the same cause, and the summary joins them in partition
         // order as name:reason pairs.
         bmclear(&KPar[1].Classes);
         bmclear(&KPar[2].Classes);
       },
       false, FAILURE, karPartition,
       "no valid destinations available for job - p1:Class,p2:Class"},
      {"a partition refusal of a job without tasks is told as it is",
       [](T &t) {
         bmclear(&KPar[1].Classes);
         bmclear(&KPar[2].Classes);
         // With no tasks in the request the summary is skipped, and the message is the full text
         // of the refusal by p1, the first partition.
         t.J->Request.TC = 0;
       },
       false, FAILURE, karPartition, "partition p1 does not support requested class batch"},
      {"interactive job and no manager runs one",
       [](T &t) {
         bmset(&t.J->Flags, kjfInteractive);
         // Both managers have to change type. If one could still run the job, the evaluation would
         // just drop the other's partition and succeed, as the interactive test below shows.
         t.RM1.Type = t.RM2.Type = krmtNative;
       },
       false, FAILURE, karPartition, "interactive ksub jobs only supported with SLURM or RAVLEN"},
      {"invalid task layout",
       [](T &t) {
         // Two nodes at 2 tasks each hold 4 tasks, one short of the 5 requested.
         t.J->Req[0]->NodeCount = 2;
         t.J->Req[0]->TaskCount = 5;
         t.J->Req[0]->TasksPerNode = 2;
       },
       false, FAILURE, karTaskCount, "job has invalid task layout"},
      {"a layout whose node count times tasks per node passes the int range",
       [](T &t) {
         // The true product is 4294967300. Multiplied in 32 bits it would wrap to exactly the 4
         // tasks asked for and the layout would pass, so the check needs a wider type.
         t.J->Req[0]->NodeCount = 1073741825; // times 4 is 4 modulo 2^32
         t.J->Req[0]->TaskCount = 4;
         t.J->Req[0]->TasksPerNode = 4;
       },
       false, FAILURE, karTaskCount, "job has invalid task layout"},
  };
  for (const KJobEvalRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework has already run SetUp before the body, so a row first tears down and then
    // builds anew. The last row's state is left for the framework's own TearDown.
    TearDown();
    SetUp();
    R.Set(*this);
    // Both outputs start with values no row expects, so the successful rows also prove that the
    // message is emptied and the reason set to karNONE.
    char EMsg[KMAX_LINE] = "stale";
    KAllocRejEnum Why = karLAST;
    EXPECT_EQ(R.Want, KJobEval(J, &RM1, R.Dest ? &RM1 : nullptr, EMsg, &Why));
    EXPECT_EQ(R.Reason, Why) << KAllocRejType[Why];
    EXPECT_STREQ(R.Msg, EMsg);
  }
}

TEST_F(KJobEvalTest, NoRequirementIsCorruption)
{
  kreq_t *RQ = J->Req[0];
  J->Req[0] = nullptr;
  char EMsg[KMAX_LINE] = "";
  KAllocRejEnum Why = karNONE;
  EXPECT_EQ(FAILURE, KJobEval(J, nullptr, nullptr, EMsg, &Why));
  EXPECT_EQ(karCorruption, Why);
  EXPECT_STREQ("job is corrupt - no req", EMsg);
  // The requirement goes back into the job before TearDown so that it is released together with
  // it.
  J->Req[0] = RQ;
  EXPECT_EQ(FAILURE, KJobEval(nullptr, nullptr, nullptr, EMsg, &Why));
}

TEST_F(KJobEvalTest, InteractiveJobLosesPartitionsItsManagersCannotRun)
{
  // rm1 submitted the job but is not its destination and runs no interactive jobs.
  bmset(&J->Flags, kjfInteractive);
  RM1.Type = krmtNative;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KJobEval(J, &RM1, nullptr, EMsg, nullptr)) << EMsg;
  // The evaluation edits the job's own partition list: p1 is taken out because of its manager's
  // type, and the job still succeeds through p2.
  EXPECT_FALSE(bmisset(&J->PAL, 1));
  EXPECT_TRUE(bmisset(&J->PAL, 2));

  // As submit and destination manager it may run the job.
  TearDown();
  SetUp();
  bmset(&J->Flags, kjfInteractive);
  RM1.Type = krmtNative;
  // This assignment is the one difference from the first half, and it is enough to keep p1 in the
  // list.
  J->DestinationRM = &RM1;
  EXPECT_EQ(SUCCESS, KJobEval(J, &RM1, nullptr, EMsg, nullptr)) << EMsg;
  EXPECT_TRUE(bmisset(&J->PAL, 1));
}

TEST_F(KJobEvalTest, JobWithoutClassGetsTheClassItsPartitionsAgreeOn)
{
  struct Row {
    const char *Name;
    std::function<void(KJobEvalTest &)> Set;
    const char *Want; // null: no class
    // Whether kjifClassSetByDefault must be set afterwards. It is checked apart from the class
    // because the last row gets a class without the flag.
    bool ByDefault;
  };
  using T = KJobEvalTest;
  const Row Rows[] = {
      {"both managers name d1",
       [](T &t) { t.RM1.DefaultC = t.RM2.DefaultC = &t.D1; }, "d1", true},
      {"managers disagree: no class",
       [](T &t) {
         t.RM1.DefaultC = &t.D1;
         t.RM2.DefaultC = &t.D2;
       },
       nullptr, false},
      {"one partition usable: its manager's class",
       [](T &t) {
         t.RM1.DefaultC = &t.D1;
         t.RM2.DefaultC = &t.D2;
         // The managers still disagree, but p1 is out of the job's list, so rm2 alone decides.
         bmunset(&t.J->PAL, 1);
       },
       "d2", true},
      {"a routing class is not given",
       [](T &t) {
         t.RM1.DefaultC = t.RM2.DefaultC = &t.D1;
         t.D1.FType = kqftRouting;
       },
       nullptr, false},
      {"single real partition: no search, no class",
       [](T &t) {
         t.RM1.DefaultC = &t.D1;
         // A partition with an empty name does not count as real. That leaves p1 alone, and the
         // job stays without a class although rm1 names d1.
         KPar[2].Name[0] = '\0';
       },
       nullptr, false},
      {"only an empty partition: its manager's class",
       [](T &t) {
         t.RM1.DefaultC = &t.D1;
         t.RM2.DefaultC = &t.D2;
         bmunset(&t.J->PAL, 1);
         // No configured nodes makes p2 empty but still real. The class of rm2 is given all the
         // same, only without the default mark.
         KPar[2].ConfigNodes = 0;
       },
       "d2", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    // The class is removed before the row's own change, so a row could still put one back.
    J->Credential.C = nullptr;
    R.Set(*this);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, KJobEval(J, &RM1, nullptr, EMsg, nullptr)) << EMsg;
    if (R.Want == nullptr)
      EXPECT_EQ(nullptr, J->Credential.C);
    else if (J->Credential.C == nullptr)
      ADD_FAILURE() << "no class, wanted " << R.Want;
    else
      EXPECT_STREQ(R.Want, J->Credential.C->Name);
    EXPECT_EQ(R.ByDefault, static_cast<bool>(bmisset(&J->IFlags, kjifClassSetByDefault)));
  }
}

TEST_F(KJobEvalTest, JobWithClassKeepsItAndClearsAFairshareFailure)
{
  // Both managers agree on d1, which would be given to a job without a class; this job must keep
  // its own. All three outputs are null here, which a successful evaluation has to accept.
  RM1.DefaultC = RM2.DefaultC = &D1;
  bmset(&J->IFlags, kjifFairShareFail);
  EXPECT_EQ(SUCCESS, KJobEval(J, &RM1, nullptr, nullptr, nullptr));
  EXPECT_EQ(&C, J->Credential.C);
  EXPECT_FALSE(bmisset(&J->IFlags, kjifFairShareFail));
}

} // namespace
