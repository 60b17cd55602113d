/*
 * Exercises the job checks: node start time, host list, deadline, expansion, fairshare tree,
 * priority accrual and query constraints. Four doubles installed through KJobCheckSetCalls stand
 * in for the range searches, the dependency check and the limit check. They answer from file-level
 * variables and record their arguments there, so SetUp clears these before installing the doubles.
 * Table rows mostly share one fixture run, which means a row must set or undo whatever an earlier
 * row could have left behind.
 */
#include "KJobCheck.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KJob.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KReq.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// What the range search double answers and what it was asked.
struct __KJobCheckNRange {
  // The fields down to BRsv are answers a test sets; Calls, Start and SeekLong are filled in by
  // the double.
  int RC = SUCCESS;
  int TC = 0;
  long Duration = 0;
  char Affinity = knmNONE;
  const char *BRsv = "";
  int Calls = 0;
  long Start = 0;
  kbool_t SeekLong = FALSE;
};
static __KJobCheckNRange __NR;

// Writes count, duration and affinity even when it returns FAILURE, so a row can check that the
// caller does not pass a refused search's numbers on. These three pointers are written without a
// null check, so the caller must supply its own variables when its caller gave none.
static int __KJobCheckTestGetNRange(const kjob_t *, const kreq_t *, const knode_t *, long Start,
                                    int *TC, long *Duration, char *Affinity, KRsvTypeEnum *,
                                    kbool_t SeekLong, char *BRsvID)
{
  __NR.Calls++;
  __NR.Start = Start;
  __NR.SeekLong = SeekLong;
  *TC = __NR.TC;
  *Duration = __NR.Duration;
  *Affinity = __NR.Affinity;
  // This is the one output the double accepts as null. The copy is bounded to 64 characters.
  if (BRsvID != nullptr)
    KUStrCpy(BRsvID, __NR.BRsv, 64);
  return __NR.RC;
}

// One node range query of the expansion check.
struct __KJobCheckSNCall {
  int Req;
  std::string Node;
  int TC;
  unsigned long Start, End;
};
// Kept in call order, which the expansion test compares.
static std::vector<__KJobCheckSNCall> __SNCalls;
static std::string __SNFailNode; // the node that cannot keep its tasks; "" = none

static int __KJobCheckTestGetSNRange(const kjob_t *, const kreq_t *RQ, const knode_t *N,
                                     const krange_t *RRange, int RCount, char *, KRsvTypeEnum *,
                                     krange_t *ARange, const kcres_t *, kbool_t, char *)
{
  // Expects a single wanted range followed by an entry with end 0. An unterminated list would let
  // a reader run past it.
  EXPECT_EQ(1, RCount);
  EXPECT_EQ(0UL, RRange[1].ETime) << "the requested range list is terminated";
  // Recorded before the answer is given, so the refused node is part of the list as well.
  __SNCalls.push_back({RQ->Index, N->Name, RRange[0].TC, RRange[0].STime, RRange[0].ETime});
  if (ARange != nullptr)
    ARange[0] = krange_t{};
  return (__SNFailNode == N->Name) ? FAILURE : SUCCESS;
}

// Dependencies and limits as the accrual test steers them.
static bool __DependsMet = true;
static std::vector<std::string> __LimitCalls; // "soft active", "hard idle", ...
static std::string __LimitFails;               // the call that fails; "" = none

// Reports kdNONE with SUCCESS when met, and a pending job completion with FAILURE otherwise.
static int __KJobCheckTestDependency(kjob_t *, KDependEnum *Type, unsigned char, unsigned char *,
                                     std::string *)
{
  if (Type != nullptr)
    *Type = __DependsMet ? kdNONE : kdJobSuccessfulCompletion;
  return __DependsMet ? SUCCESS : FAILURE;
}

// Turns each call into text such as "hard idle" and fails the one named in __LimitFails. A call
// with both bits set would read "hard active idle", so the expected texts also prove that the
// limits are asked for one at a time.
static int __KJobCheckTestLimits(const kjob_t *, KPolicyTypeEnum PLevel, const kpar_t *P,
                                 const kbitmap_t *BM, long *, unsigned char *, char *)
{
  // Limits have to be checked against the global partition, slot 0.
  EXPECT_EQ(&KPar[0], P);
  std::string Call = (PLevel == kptSoft) ? "soft" : (PLevel == kptHard) ? "hard" : "other";
  if (bmisset(BM, klActive))
    Call += " active";
  if (bmisset(BM, klIdle))
    Call += " idle";
  __LimitCalls.push_back(Call);
  return (Call == __LimitFails) ? FAILURE : SUCCESS;
}

class KJobCheckTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    __NR = __KJobCheckNRange{};
    __SNCalls.clear();
    __SNFailNode.clear();
    __DependsMet = true;
    __LimitCalls.clear();
    __LimitFails.clear();
    // The members are filled by position, so this order must follow the struct's own.
    const kjobcheckcalls_t Calls{__KJobCheckTestGetNRange, __KJobCheckTestGetSNRange,
                                 __KJobCheckTestDependency, __KJobCheckTestLimits};
    KJobCheckSetCalls(&Calls);
  }
  void TearDown() override
  {
    KJobCheckSetCalls(nullptr);
    if (Tree != nullptr)
      KXMLDestroyE(&Tree);
    // The tree has just been destroyed, so the partition must not keep pointing to it when the
    // base teardown runs.
    KPar[1].FSC.ShareTree = nullptr;
    KReqTest::TearDown();
  }

  // Jobs keep the raw pointer returned here. Each object sits in its own allocation, so it does
  // not move when the vector grows.
  kclass_t *Class(const char *Name)
  {
    Classes.push_back(std::make_unique<kclass_t>());
    KUStrCpy(Classes.back()->Name, Name, sizeof(Classes.back()->Name));
    return Classes.back().get();
  }
  kqos_t *QOS(const char *Name)
  {
    QOSs.push_back(std::make_unique<kqos_t>());
    KUStrCpy(QOSs.back()->Name, Name, sizeof(QOSs.back()->Name));
    return QOSs.back().get();
  }
  // A fairshare-tree node under Parent (null: the root) standing for O of type OType.
  kxml_t *TreeNode(kxml_t *Parent, const char *Name, KXMLOTypeEnum OType, void *O)
  {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateE(&E, Name));
    TData.push_back(std::make_unique<kfst_t>());
    TData.back()->OType = OType;
    TData.back()->O = O;
    // The XML node borrows its data; TData keeps owning it until the fixture itself goes away.
    E->TData = TData.back().get();
    // The root is remembered so that TearDown can destroy it. A test should make one root, since a
    // second would replace the pointer to the first.
    if (Parent == nullptr)
      Tree = E;
    else
      KXMLAddE(Parent, E);
    return E;
  }

  std::vector<std::unique_ptr<kclass_t>> Classes;
  std::vector<std::unique_ptr<kqos_t>> QOSs;
  std::vector<std::unique_ptr<kfst_t>> TData;
  kxml_t *Tree = nullptr;
};

// -- node start-time check

TEST_F(KJobCheckTest, NStartTimeWeighsAvailabilityAgainstTheWalltime)
{
  // The Range fields are the double's answer; RC, TC, Reason and ATime are what the caller must
  // get back.
  struct Row {
    const char *Name;
    long WallTime;
    double MinSpeed;
    int RangeRC, RangeTC;
    long RangeDuration;
    int RC, TC, Reason;
    long ATime;
  };
  const long Day = 86400;
  // Half speed doubles the need: 36000 / 0.5 = 72000, so 71999 is short. A speed of 0 is taken as
  // 1 instead of being divided by. A 200-day walltime is content with 100 days of room. In the
  // last row the search hands back 3 tasks with its refusal, and the caller must still see 0.
  const Row Rows[] = {
    {"fits", 3600, 1.0, SUCCESS, 4, 3600, SUCCESS, 4, karNONE, 3600},
    {"one second short", 3600, 1.0, SUCCESS, 4, 3599, FAILURE, 0, karTime, 0},
    {"200 days need only 100", 200 * Day, 1.0, SUCCESS, 2, 100 * Day, SUCCESS, 2, karNONE,
     100 * Day},
    {"100 days less a second is short", 200 * Day, 1.0, SUCCESS, 2, 100 * Day - 1, FAILURE, 0,
     karTime, 0},
    {"half speed doubles 10 hours", 36000, 0.5, SUCCESS, 1, 72000, SUCCESS, 1, karNONE, 72000},
    {"half speed: 10 hours of room is short", 36000, 0.5, SUCCESS, 1, 71999, FAILURE, 0,
     karTime, 0},
    {"no speed counts as full speed", 3600, 0.0, SUCCESS, 1, 3600, SUCCESS, 1, karNONE, 3600},
    {"range search refuses", 60, 1.0, FAILURE, 3, 0, FAILURE, 0, karTime, 0},
  };
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *J = Job("job1");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->SpecWCLimit[0] = R.WallTime;
    __NR.RC = R.RangeRC;
    __NR.TC = R.RangeTC;
    __NR.Duration = R.RangeDuration;
    // Values no row expects, so an output left unwritten shows up. On success ATime is the length
    // of the window found, not a moment in time.
    int TC = -5, Reason = -5;
    long ATime = -5;
    EXPECT_EQ(R.RC, KJobCheckNStartTime(J, J->Req[0], N, KTEST_NOW + 10, &TC, R.MinSpeed,
                                        &Reason, nullptr, &ATime, nullptr));
    EXPECT_EQ(R.TC, TC);
    EXPECT_EQ(R.Reason, Reason);
    EXPECT_EQ(R.ATime, ATime);
  }
  EXPECT_EQ(KTEST_NOW + 10, __NR.Start);
}

// An exact count needs the node to allow that many: 3 allowed for 4 wanted gives 0 tasks, and 6
// allowed is cut to 4. A maximum just caps the count. Either flag needs TasksPerNode above 0 to
// matter.
TEST_F(KJobCheckTest, NStartTimeHoldsTasksPerNode)
{
  struct Row {
    const char *Name;
    KJobIFlagEnum Flag; // kjifNONE: no per-node request
    int TPN, RangeTC, TC;
  };
  const Row Rows[] = {
    {"exact 4 on a node allowing 3", kjifExactTPN, 4, 3, 0},
    {"exact 4 on a node allowing 6", kjifExactTPN, 4, 6, 4},
    {"at most 4 on a node allowing 6", kjifMaxTPN, 4, 6, 4},
    {"at most 4 on a node allowing 4", kjifMaxTPN, 4, 4, 4},
    {"without the flag the count stays", kjifNONE, 4, 6, 6},
    {"without tasks per node the count stays", kjifExactTPN, 0, 6, 6},
  };
  knode_t *N = Node("n1", 8, 1000);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new job for each row, so the flag set for one does not carry over to the next.
    kjob_t *J = Job(ktest::JobID(R.Name).c_str());
    if (R.Flag != kjifNONE)
      bmset(&J->IFlags, R.Flag);
    J->Req[0]->TasksPerNode = R.TPN;
    __NR.TC = R.RangeTC;
    __NR.Duration = 100;
    int TC = -1;
    // SUCCESS is expected even in the row that ends with 0 tasks, so callers must look at the
    // count as well.
    EXPECT_EQ(SUCCESS,
              KJobCheckNStartTime(J, J->Req[0], N, KTEST_NOW, &TC, 1.0, nullptr, nullptr,
                                  nullptr, nullptr));
    EXPECT_EQ(R.TC, TC);
  }
}

// A refusal reads karVM when the search gave no duration, the node has no virtual machines and the
// job needs one. The need comes from a VM-only policy, or from transparent VMs for a job that is
// not a system job and has no policy. If one of these is missing the reason stays karTime.
TEST_F(KJobCheckTest, NStartTimeNamesMissingVirtualMachines)
{
  struct Row {
    const char *Name;
    KVMUsagePolicyEnum Policy;
    bool Transparent, SystemJob, NodeHasVM;
    long Duration; // what the refused range search still gave back
    int Reason;
  };
  const Row Rows[] = {
    {"plain job, no transparent VMs", kvmupNONE, false, false, false, 0, karTime},
    {"VM only, node without VMs", kvmupVMOnly, false, false, false, 0, karVM},
    {"VM only, but a window came back", kvmupVMOnly, false, false, false, 30, karTime},
    {"VM only, node with VMs", kvmupVMOnly, false, false, true, 0, karTime},
    {"transparent VMs, plain job", kvmupNONE, true, false, false, 0, karVM},
    {"transparent VMs, system job", kvmupNONE, true, true, false, 0, karTime},
    {"transparent VMs, job with a VM policy", kvmupPMOnly, true, false, false, 0, karTime},
  };
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *J = Job("job1");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Req[0]->VMUsagePolicy = R.Policy;
    KSched.ManageTransparentVMs = R.Transparent ? TRUE : FALSE;
    // Sys and VM live for one pass of the loop, so the pointers to them are cleared at its end.
    ksysjob_t Sys{};
    J->System = R.SystemJob ? &Sys : nullptr;
    kln_t VM{};
    N->VMList = R.NodeHasVM ? &VM : nullptr;
    __NR.RC = FAILURE;
    __NR.Duration = R.Duration;
    int Reason = karNONE;
    EXPECT_EQ(FAILURE, KJobCheckNStartTime(J, J->Req[0], N, KTEST_NOW, nullptr, 1.0, &Reason,
                                           nullptr, nullptr, nullptr));
    EXPECT_EQ(R.Reason, Reason);
    J->System = nullptr;
    N->VMList = nullptr;
  }
}

TEST_F(KJobCheckTest, NStartTimePassesAffinitySeekLongAndBlockingReservation)
{
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *J = Job("job1");
  KSched.SeekLong = TRUE;
  __NR.TC = 2;
  __NR.Duration = 500;
  __NR.Affinity = knmPositiveAffinity;
  __NR.BRsv = "maint.3";
  // Both outputs start with other content, so the checks prove they were written.
  char Aff = knmRequired;
  char Msg[KMAX_LINE] = "stale";
  EXPECT_EQ(SUCCESS, KJobCheckNStartTime(J, J->Req[0], N, KTEST_NOW, nullptr, 1.0, nullptr,
                                         &Aff, nullptr, Msg));
  EXPECT_EQ(knmPositiveAffinity, Aff);
  EXPECT_STREQ("maint.3", Msg);
  EXPECT_EQ(TRUE, __NR.SeekLong);
}

// With kjfIgnState the range search is skipped and tasks are counted from the configured
// resources: 8 processors at 2 per task make 4, although none is free now.
TEST_F(KJobCheckTest, NStartTimeIgnoringNodeStateCountsConfiguredResources)
{
  knode_t *N = Node("n1", 8, 1000);
  N->ARes.Procs = 0; // fully busy
  N->DRes.Procs = 8;
  kjob_t *J = Job("job1", 2);
  bmset(&J->Flags, kjfIgnState);
  J->SpecWCLimit[0] = 3600;
  __NR.RC = FAILURE; // never asked
  int TC = 0, Reason = -1;
  char Aff = knmNONE;
  long ATime = 0;
  EXPECT_EQ(SUCCESS, KJobCheckNStartTime(J, J->Req[0], N, KTEST_NOW, &TC, 1.0, &Reason, &Aff,
                                         &ATime, nullptr));
  EXPECT_EQ(4, TC);
  EXPECT_EQ(knmNeutralAffinity, Aff);
  EXPECT_EQ(karNONE, Reason);
  // On this path ATime is the start time that was passed in, not the length of a window.
  EXPECT_EQ(KTEST_NOW, ATime);
  EXPECT_EQ(0, __NR.Calls);

  // One task needs 16 processors and the node is configured with 8, so not even one fits and the
  // call fails with karTime.
  kjob_t *Big = Job("big", 16);
  bmset(&Big->Flags, kjfIgnState);
  EXPECT_EQ(FAILURE, KJobCheckNStartTime(Big, Big->Req[0], N, KTEST_NOW, &TC, 1.0, &Reason,
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(karTime, Reason);
  EXPECT_EQ(0, TC);
}

// Even with a bad argument the count and reason must be reset, here from 7 and karCPU, and the
// range search must not be called.
TEST_F(KJobCheckTest, NStartTimeWithoutJobRequirementOrNodeFails)
{
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *J = Job("job1");
  int TC = 7, Reason = karCPU;
  EXPECT_EQ(FAILURE, KJobCheckNStartTime(nullptr, J->Req[0], N, KTEST_NOW, &TC, 1.0, &Reason,
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobCheckNStartTime(J, nullptr, N, KTEST_NOW, &TC, 1.0, &Reason, nullptr,
                                         nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobCheckNStartTime(J, J->Req[0], nullptr, KTEST_NOW, &TC, 1.0, &Reason,
                                         nullptr, nullptr, nullptr));
  EXPECT_EQ(0, TC);
  EXPECT_EQ(karNONE, Reason);
  EXPECT_EQ(0, __NR.Calls);
}

// -- host list and deadline hooks

TEST_F(KJobCheckTest, HostListDroppedOnlyWhenTheClassIgnoresIt)
{
  // The list and the flag go together: both are dropped when the class ignores a list that was
  // given. With no list to drop, the flag stays.
  struct Row {
    const char *Name;
    bool HasClass, Ignores, HasList;
    bool ListAfter, FlagAfter;
  };
  const Row Rows[] = {
    {"class ignores a given list", true, true, true, false, false},
    {"class keeps the list", true, false, true, true, true},
    {"no class", false, false, true, true, true},
    {"class ignores, no list: flag stays", true, true, false, false, true},
  };
  knode_t *N = Node("n1", 8, 1000);
  kclass_t *C = Class("batch");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(ktest::JobID(R.Name).c_str());
    C->IgnHostList = R.Ignores ? TRUE : FALSE;
    J->Credential.C = R.HasClass ? C : nullptr;
    bmset(&J->IFlags, kjifHostList);
    // Rows without a list rely on the new job starting with an empty one.
    if (R.HasList)
      KNLAdd(&J->ReqHList, N, 1);
    KJobCheckHostListParameters(J);
    EXPECT_EQ(R.ListAfter, KNLIsEmpty(&J->ReqHList) == FALSE);
    EXPECT_EQ(R.FlagAfter, bmisset(&J->IFlags, kjifHostList) == TRUE);
  }
  KJobCheckHostListParameters(nullptr); // no job: nothing to do, no crash
}

TEST_F(KJobCheckTest, DeadLineHookAcceptsEveryJob)
{
  kjob_t *J = Job("job1");
  J->CMaxDate = KTEST_NOW - 100; // already missed: still not examined here
  EXPECT_EQ(SUCCESS, KJobCheckDeadLine(J));
  EXPECT_EQ(FAILURE, KJobCheckDeadLine(nullptr));
}

// -- expansion

TEST_F(KJobCheckTest, ExpansionChecksEachRequirementsOwnNodes)
{
  knode_t *N1 = Node("n1", 8, 1000);
  knode_t *N2 = Node("n2", 8, 1000);
  knode_t *N3 = Node("n3", 8, 1000);
  kjob_t *J = Job("job1");
  kreq_t *RQ1 = nullptr;
  // Gives the job a second requirement, to show that each one is checked with its own node list
  // and not the first one's.
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  KNLAdd(&J->Req[0]->NodeList, N1, 2);
  KNLAdd(&J->Req[0]->NodeList, N2, 3);
  KNLAdd(&RQ1->NodeList, N3, 5);

  EXPECT_EQ(SUCCESS, KJobCheckExpansion(J, KTEST_NOW, KTEST_NOW + 600));
  ASSERT_EQ(3U, __SNCalls.size());
  // Nodes are asked in list order, requirement by requirement, each for its own task count over
  // the full period.
  const __KJobCheckSNCall Want[] = {{0, "n1", 2, KTEST_NOW, KTEST_NOW + 600},
                                    {0, "n2", 3, KTEST_NOW, KTEST_NOW + 600},
                                    {RQ1->Index, "n3", 5, KTEST_NOW, KTEST_NOW + 600}};
  for (int I = 0; I < 3; I++) {
    SCOPED_TRACE(Want[I].Node);
    EXPECT_EQ(Want[I].Req, __SNCalls[I].Req);
    EXPECT_EQ(Want[I].Node, __SNCalls[I].Node);
    EXPECT_EQ(Want[I].TC, __SNCalls[I].TC);
    EXPECT_EQ(Want[I].Start, __SNCalls[I].Start);
    EXPECT_EQ(Want[I].End, __SNCalls[I].End);
  }
  // If the new index were 0, the comparison above could not tell the two requirements apart.
  EXPECT_NE(0, RQ1->Index);

  // Emptied so that the count below covers just the next run: n1 passes, n2 refuses and n3 is not
  // asked.
  __SNCalls.clear();
  __SNFailNode = "n2";
  EXPECT_EQ(FAILURE, KJobCheckExpansion(J, KTEST_NOW, KTEST_NOW + 600));
  EXPECT_EQ(2U, __SNCalls.size()) << "the first node that cannot keep its tasks ends the check";

  // A refusal in the second requirement has to fail the whole job too.
  __SNFailNode = "n3";
  EXPECT_EQ(FAILURE, KJobCheckExpansion(J, KTEST_NOW, KTEST_NOW + 600));
  EXPECT_EQ(FAILURE, KJobCheckExpansion(nullptr, KTEST_NOW, KTEST_NOW + 600));
}

// An empty node list asks nothing, and nothing asked means nothing refused.
TEST_F(KJobCheckTest, ExpansionOfAJobWithoutNodesSucceeds)
{
  kjob_t *J = Job("job1");
  EXPECT_EQ(SUCCESS, KJobCheckExpansion(J, KTEST_NOW, KTEST_NOW + 600));
  EXPECT_TRUE(__SNCalls.empty());
}

// -- fairshare tree access

TEST_F(KJobCheckTest, FSTreeAccessFollowsTheCredentialPath)
{
  kgcred_t *A1 = User("a1"), *A2 = User("a2"), *U1 = User("u1"), *U2 = User("u2");
  // root / a1 / u1, and root / a2 without a user below it
  kxml_t *Root = TreeNode(nullptr, "root", kxoNONE, nullptr);
  kxml_t *EA1 = TreeNode(Root, "a1", kxoAcct, A1);
  TreeNode(EA1, "u1", kxoUser, U1);
  TreeNode(Root, "a2", kxoAcct, A2);
  KPar[1].FSC.ShareTree = Root;

  struct Row {
    const char *Name;
    kgcred_t *Acct, *User;
    bool UserRequired;
    int RC;
  };
  // Access means reaching a leaf through nodes that match the job. Under a1 the leaf is u1, so u2
  // fails there. a2 is itself a leaf and lets u2 in, unless a user node is required on the path.
  const Row Rows[] = {
    {"a1 and u1 reach the leaf", A1, U1, false, SUCCESS},
    {"a1 and u2 are turned away at u1", A1, U2, false, FAILURE},
    {"a2 leaf without a user node", A2, U2, false, SUCCESS},
    {"a2 leaf when a user is required", A2, U2, true, FAILURE},
    {"a1 and u1 when a user is required", A1, U1, true, SUCCESS},
    {"no account reaches no leaf", nullptr, U1, false, FAILURE},
  };
  kjob_t *J = Job("job1");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Credential.A = R.Acct;
    J->Credential.U = R.User;
    KSched.FSTreeUserIsRequired = R.UserRequired ? TRUE : FALSE;
    EXPECT_EQ(R.RC, KJobCheckFSTreeAccess(J, &KPar[1], nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
  }
  // The flag is global and the last row leaves it set apart from this reset; the a2 case below
  // needs it off, as that path has no user node.
  KSched.FSTreeUserIsRequired = FALSE;

  // Given credentials replace the job's own.
  J->Credential.A = A1;
  // With its own user u2 the job would be refused under a1, so the success below must come from
  // the u1 passed in.
  J->Credential.U = U2;
  EXPECT_EQ(SUCCESS, KJobCheckFSTreeAccess(J, &KPar[1], nullptr, nullptr, U1, nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KJobCheckFSTreeAccess(J, &KPar[1], A2, nullptr, U1, nullptr, nullptr))
      << "a2 is a leaf: u1 need not be on its path";
  // The given u2 is refused at u1, just as it was when it was the job's own user.
  EXPECT_EQ(FAILURE, KJobCheckFSTreeAccess(J, &KPar[1], nullptr, nullptr, U2, nullptr, nullptr));
}

TEST_F(KJobCheckTest, FSTreeAccessFailedBranchLeavesNoMarks)
{
  kgcred_t *A1 = User("a1"), *U1 = User("u1"), *U2 = User("u2");
  // root / u2 (another user, a leaf), then root / a1 (a leaf without a user node): the first
  // branch must not leave the user marked as turned away.
  kxml_t *Root = TreeNode(nullptr, "root", kxoNONE, nullptr);
  // Added before a1, so that the failing branch is the one visited first. In the other order the
  // test would prove nothing.
  TreeNode(Root, "u2", kxoUser, U2);
  TreeNode(Root, "a1", kxoAcct, A1);
  KPar[1].FSC.ShareTree = Root;
  kjob_t *J = Job("job1");
  J->Credential.A = A1;
  J->Credential.U = U1;
  EXPECT_EQ(SUCCESS, KJobCheckFSTreeAccess(J, &KPar[1], nullptr, nullptr, nullptr, nullptr,
                                           nullptr));
}

TEST_F(KJobCheckTest, FSTreeAccessWithoutTreeOrArguments)
{
  kjob_t *J = Job("job1");
  EXPECT_EQ(SUCCESS, KJobCheckFSTreeAccess(J, &KPar[1], nullptr, nullptr, nullptr, nullptr,
                                           nullptr))
      << "a partition without a tree lets every credential pass";
  EXPECT_EQ(FAILURE, KJobCheckFSTreeAccess(nullptr, &KPar[1], nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
  EXPECT_EQ(FAILURE,
            KJobCheckFSTreeAccess(J, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// -- priority accrual

TEST_F(KJobCheckTest, PriorityAccrualHonoursTheExceptionsInForce)
{
  // Each row sets up at most one obstacle, so the result depends on whether the exceptions in
  // force name it.
  struct Row {
    const char *Name;
    KHoldTypeEnum Hold;                  // khNONE: no hold
    bool DependsMet;
    const char *LimitFails;              // "" = none
    const char *QOSExceptions;           // "" = none
    const char *GlobalExceptions;        // "" = none
    int RC;
  };
  // The two lists are not merged. A QoS list that is not empty is used alone, so DEFER there hides
  // a global USERHOLD and the user hold blocks; an empty QoS list falls back to the global one.
  const Row Rows[] = {
    {"nothing blocks", khNONE, true, "", "", "", SUCCESS},
    {"user hold, QoS lists USERHOLD", khUser, true, "", "USERHOLD", "", SUCCESS},
    {"user hold, global list without it", khUser, true, "", "", "DEFER", FAILURE},
    {"user hold, empty QoS list defers to global", khUser, true, "", "", "USERHOLD", SUCCESS},
    {"a QoS list replaces the global one", khUser, true, "", "DEFER", "USERHOLD", FAILURE},
    {"batch hold", khBatch, true, "", "", "", FAILURE},
    {"batch hold excepted", khBatch, true, "", "BATCHHOLD", "", SUCCESS},
    {"system hold", khSystem, true, "", "", "", FAILURE},
    {"system hold excepted", khSystem, true, "", "", "SYSTEMHOLD", SUCCESS},
    {"defer hold", khDefer, true, "", "", "", FAILURE},
    {"defer hold excepted", khDefer, true, "", "DEFER", "", SUCCESS},
    {"unmet dependency", khNONE, false, "", "", "", FAILURE},
    {"unmet dependency excepted", khNONE, false, "", "DEPENDS", "", SUCCESS},
    {"soft active limit", khNONE, true, "soft active", "", "", FAILURE},
    {"soft active limit excepted", khNONE, true, "soft active", "SOFTPOLICY", "", SUCCESS},
    {"hard active limit", khNONE, true, "hard active", "", "", FAILURE},
    {"hard active limit excepted", khNONE, true, "hard active", "HARDPOLICY", "", SUCCESS},
    {"hard idle limit", khNONE, true, "hard idle", "", "", FAILURE},
    {"hard idle limit excepted", khNONE, true, "hard idle", "", "IDLEPOLICY", SUCCESS},
  };
  kqos_t *Q = QOS("q1");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Holds and the no-violation flag sit on the job, so each row gets a new one.
    kjob_t *J = Job(ktest::JobID(R.Name).c_str());
    J->Credential.Q = Q;
    if (R.Hold != khNONE)
      bmset(&J->Hold, R.Hold);
    __DependsMet = R.DependsMet;
    __LimitFails = R.LimitFails;
    // The QoS and slot 0 are shared by the rows, so the exceptions of the row before have to go
    // first.
    bmclear(&Q->JobPrioExceptions);
    bmclear(&KPar[0].JobPrioExceptions);
    // An empty text is not parsed, which leaves the bitmap clear, and that is what counts as
    // having no list.
    if (R.QOSExceptions[0] != '\0')
      bmfromstring(R.QOSExceptions, KJobPrioException, &Q->JobPrioExceptions, ",");
    if (R.GlobalExceptions[0] != '\0')
      bmfromstring(R.GlobalExceptions, KJobPrioException, &KPar[0].JobPrioExceptions, ",");
    EXPECT_EQ(R.RC, KJobCheckPriorityAccrual(J));
    // The flag must agree with the return value: set on success and clear on failure.
    EXPECT_EQ(R.RC == SUCCESS, bmisset(&J->IFlags, kjifNoViolation) == TRUE);
  }
}

// With nothing failing, exactly three limit calls are made in this order. There is no soft idle
// check.
TEST_F(KJobCheckTest, PriorityAccrualChecksSoftThenHardThenIdleLimits)
{
  kjob_t *J = Job("job1");
  EXPECT_EQ(SUCCESS, KJobCheckPriorityAccrual(J));
  const std::vector<std::string> Want{"soft active", "hard active", "hard idle"};
  EXPECT_EQ(Want, __LimitCalls);
}

// A job marked kjifUIQ succeeds before holds, dependencies or limits are looked at, so the hold
// and the unmet dependency set here do not matter. It does not get kjifNoViolation either, so
// SUCCESS alone does not imply the flag.
TEST_F(KJobCheckTest, PriorityAccrualOfAUserInterfaceJobAsksNothing)
{
  kjob_t *J = Job("job1");
  bmset(&J->IFlags, kjifUIQ);
  bmset(&J->Hold, khUser);
  __DependsMet = false;
  EXPECT_EQ(SUCCESS, KJobCheckPriorityAccrual(J));
  EXPECT_TRUE(__LimitCalls.empty());
  EXPECT_FALSE(bmisset(&J->IFlags, kjifNoViolation));
  EXPECT_EQ(FAILURE, KJobCheckPriorityAccrual(nullptr));
}

// -- query constraints

// A constraint of Type with the values Vals (ended by null) or the times Times (ended by 0).
static kjobconstraint_t __KJobCheckC(KJobAttrEnum Type, std::vector<const char *> Vals,
                                     std::vector<long> Times = {}, KCompEnum Cmp = kcmpNONE)
{
  // Relies on the type's own initial values: slots not filled below must read as empty, since they
  // end the value lists.
  kjobconstraint_t C;
  C.AType = Type;
  C.ACmp = Cmp;
  for (size_t I = 0; I < Vals.size(); I++)
    KUStrCpy(C.AVal[I], Vals[I], sizeof(C.AVal[I]));
  for (size_t I = 0; I < Times.size(); I++)
    C.ALong[I] = Times[I];
  return C;
}

// How a value is compared depends on the attribute. Credentials and the job id must be equal and
// case counts, while class and extension text just have to contain it: "bat" is found in "combat".
TEST_F(KJobCheckTest, ConstraintMatchByAttribute)
{
  kjob_t *J = Job("job.7");
  J->Credential.A = User("acct1");
  J->Credential.G = User("grp1");
  J->Credential.U = User("alice");
  J->Credential.C = Class("combat");
  J->Credential.Q = QOS("high");
  KUStrDup(&J->RMXString, "x=feature:fast;size:4");
  // State and times are set to fixed values, so that the time rows can probe both sides of 1000
  // and 2000.
  J->State = kjsRunning;
  J->StartTime = 1000;
  J->CompletionTime = 2000;

  struct Row {
    const char *Name;
    kjobconstraint_t C;
    int RC;
  };
  // Several values in one constraint are alternatives: of 5000 and 999, the start at 1000 passes
  // the second, and that is enough. A constraint without values, or on an attribute with no test,
  // matches nothing.
  const Row Rows[] = {
    {"account equal", __KJobCheckC(kjaAccount, {"acct1"}), SUCCESS},
    {"account is not a substring", __KJobCheckC(kjaAccount, {"acct"}), FAILURE},
    {"account case counts", __KJobCheckC(kjaAccount, {"ACCT1"}), FAILURE},
    {"class contains bat", __KJobCheckC(kjaClass, {"bat"}), SUCCESS},
    {"class contains nothing else", __KJobCheckC(kjaClass, {"batch"}), FAILURE},
    {"group", __KJobCheckC(kjaGroup, {"grp1"}), SUCCESS},
    {"QoS", __KJobCheckC(kjaQOS, {"high"}), SUCCESS},
    {"user, second value", __KJobCheckC(kjaUser, {"bob", "alice"}), SUCCESS},
    {"user, none of the values", __KJobCheckC(kjaUser, {"bob", "carol"}), FAILURE},
    {"job id", __KJobCheckC(kjaJobID, {"job.7"}), SUCCESS},
    {"job id prefix", __KJobCheckC(kjaJobID, {"job"}), FAILURE},
    {"extension text contains", __KJobCheckC(kjaRMXString, {"size:4"}), SUCCESS},
    {"extension text lacks", __KJobCheckC(kjaRMXString, {"size:8"}), FAILURE},
    {"state name", __KJobCheckC(kjaState, {"Running"}), SUCCESS},
    {"other state", __KJobCheckC(kjaState, {"Idle"}), FAILURE},
    {"started at or after", __KJobCheckC(kjaStartTime, {}, {1000}, kcmpGE), SUCCESS},
    {"not started after", __KJobCheckC(kjaStartTime, {}, {1001}, kcmpGE), FAILURE},
    {"started at or before", __KJobCheckC(kjaStartTime, {}, {1000}, kcmpLE), SUCCESS},
    {"not started before", __KJobCheckC(kjaStartTime, {}, {999}, kcmpLE), FAILURE},
    {"any time value", __KJobCheckC(kjaStartTime, {}, {5000, 999}, kcmpGE), SUCCESS},
    {"completed at or after", __KJobCheckC(kjaCompletionTime, {}, {2000}, kcmpGE), SUCCESS},
    {"completed before", __KJobCheckC(kjaCompletionTime, {}, {1999}, kcmpNONE), FAILURE},
    {"an attribute without a test", __KJobCheckC(kjaVMUsagePolicy, {"anything"}), FAILURE},
    {"no values at all", __KJobCheckC(kjaUser, {}), FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The default constraint at the end closes the list.
    const kjobconstraint_t List[2] = {R.C, kjobconstraint_t{}};
    EXPECT_EQ(R.RC, KJobCheckConstraintMatch(J, List));
  }
  EXPECT_STREQ("Running", KJobState[kjsRunning]) << "the state row assumes this name";
}

// Constraints in a list must all hold, unlike the values inside one of them, where a single match
// is enough.
TEST_F(KJobCheckTest, ConstraintMatchNeedsEveryConstraint)
{
  kjob_t *J = Job("job1");
  J->Credential.U = User("alice");
  J->Credential.C = Class("batch");
  const kjobconstraint_t Both[3] = {__KJobCheckC(kjaUser, {"alice"}),
                                    __KJobCheckC(kjaClass, {"bat"}), kjobconstraint_t{}};
  EXPECT_EQ(SUCCESS, KJobCheckConstraintMatch(J, Both));
  const kjobconstraint_t OneMisses[3] = {__KJobCheckC(kjaUser, {"alice"}),
                                         __KJobCheckC(kjaClass, {"long"}), kjobconstraint_t{}};
  EXPECT_EQ(FAILURE, KJobCheckConstraintMatch(J, OneMisses));
  // A list that ends at once sets no conditions, so the job matches. A null list is a bad argument
  // and fails.
  const kjobconstraint_t None[1] = {kjobconstraint_t{}};
  EXPECT_EQ(SUCCESS, KJobCheckConstraintMatch(J, None));
  EXPECT_EQ(FAILURE, KJobCheckConstraintMatch(J, nullptr));
  EXPECT_EQ(FAILURE, KJobCheckConstraintMatch(nullptr, Both));
}

// The new job has no credentials and no extension text. Comparing against such a missing value
// must count as no match rather than follow a null pointer.
TEST_F(KJobCheckTest, ConstraintOnAMissingCredentialDoesNotMatch)
{
  kjob_t *J = Job("job1");
  struct Row {
    const char *Name;
    KJobAttrEnum Type;
  };
  const Row Rows[] = {{"account", kjaAccount}, {"class", kjaClass},         {"group", kjaGroup},
                      {"QoS", kjaQOS},         {"user", kjaUser},           {"extension", kjaRMXString}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const kjobconstraint_t List[2] = {__KJobCheckC(R.Type, {"x"}), kjobconstraint_t{}};
    EXPECT_EQ(FAILURE, KJobCheckConstraintMatch(J, List));
  }
}
