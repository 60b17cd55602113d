/*
 * Drives KJobCheckLimits through a table of limit settings and a few focused tests, checking the
 * return code, the whole message and the remaining count. Each check runs against a
 * KJobLimitWorld, which links a job to credentials, a fairshare tree, a template and a partition
 * through plain pointers and fills the global KSched and KPar tables. A case changes a few records
 * with KJobLimitSet, makes the call and compares the answer. Because the world resets those
 * globals when it is built and again when it is destroyed, only one may be alive at a time.
 */
#include "KJobLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "KJobTestUtil.h"
#include "KPolicy.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"

namespace {

// An idle job of user alice, group staff, account physics, class batch and QoS high
// (4 processors on 2 requested nodes, 1000 s), a fairshare-tree leaf under a root, one
// matched template and partition p2 at slot 2. No record sets a limit until a case does.
struct KJobLimitWorld {
  kgcred_t U{}, G{}, A{}, DefU{};
  kclass_t C{};
  kqos_t Q{};
  kjob_t J{};
  kreq_t RQ{};
  kcredl_t LeafL{}, RootL{};
  kfst_t LeafD{}, RootD{};
  kxml_t Leaf{}, Root{};
  // Only slot 0 is filled, with the leaf; the root is reached through the leaf's Parent link.
  kxml_t *Tree[KMAX_PAR] = {};
  kjob_t Tpl{};
  ktjobstat_t TplStat{};
  krm_t RM{};
  // Slot 2 is also the index written to P->Index and RQ.PtIndex, and the slot that per-partition
  // usage is read from. The three must stay equal.
  kpar_t *P = &KPar[2];

  // The global tables are reset before anything is written to them, so nothing a previous case put
  // into KSched or KPar reaches this one.
  KJobLimitWorld()
  {
    KSchedReset();
    KParReset();
    strcpy(KPar[0].Name, "ALL");
    KPar[0].MaxPPN = 4;
    strcpy(P->Name, "p2");
    P->Index = 2;
    // Cases write through JobPolicy of both partitions, and KJobLimitSet refuses a null record, so
    // both must exist before a setup runs.
    for (kpar_t *Par : {&KPar[0], P})
      KPUCreate(&Par->L.JobPolicy);

    strcpy(U.Name, "alice");
    strcpy(G.Name, "staff");
    strcpy(A.Name, "physics");
    strcpy(C.Name, "batch");
    strcpy(Q.Name, "high");
    strcpy(DefU.Name, "DEFAULT");
    // The active record is embedded in the limit set and is initialised in place, while the idle
    // one is a pointer and has to be created first.
    for (kcredl_t *L : Limits()) {
      KPUInitialize(&L->ActivePolicy);
      KPUCreate(&L->IdlePolicy);
    }

    strcpy(J.Name, "job.1");
    J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
    J.Req[0] = &RQ;
    J.State = kjsIdle;
    J.TotalProcCount = 4;
    J.WCLimit = 1000;
    J.Request.NC = 2;
    // Four tasks with 1 processor and 10 memory units each make the job weigh 4 processors and 40
    // memory, the figures that appear as Req in the messages.
    RQ.TaskCount = 4;
    RQ.DRes.Procs = 1;
    RQ.DRes.Mem = 10;
    RQ.PtIndex = 2;

    RootD.L = &RootL;
    LeafD.L = &LeafL;
    // Parent points to the tree node, not to its data, so a walk goes from Leaf to Root and reads
    // each node's limits through TData. A depth of 2 is just enough to reach the root.
    LeafD.Parent = &Root;
    Root.TData = &RootD;
    Leaf.TData = &LeafD;
    Tree[0] = &Leaf;
    J.FairShareTree = Tree;
    KSched.FSTreeDepth = 2;

    Tpl.ExtensionData = &TplStat;
    // The list refers to Tpl, which is a member of this struct and is not heap memory.
    KULLAdd(&J.TSets, "tpl", &Tpl, nullptr, nullptr);

    strcpy(RM.Name, "pbs");
    P->RM = &RM;
  }
  // Undoes the links while every member is still alive: the job lets go of the tree, list and
  // requirement, the limit records are destroyed, and the partition drops its pointer to the
  // member RM before the global tables are reset.
  ~KJobLimitWorld()
  {
    J.FairShareTree = nullptr;
    KULLFree(&J.TSets, nullptr);
    Tpl.ExtensionData = nullptr;
    J.Req[0] = nullptr;
    for (kcredl_t *L : Limits())
      KLimitDestroy(*L);
    P->RM = nullptr;
    KParReset();
    KSchedReset();
  }
  // Members point at one another and KPar points at RM, so a copy would hold pointers into the
  // original and destroy its records a second time.
  KJobLimitWorld(const KJobLimitWorld &) = delete;
  KJobLimitWorld &operator=(const KJobLimitWorld &) = delete;

  // The constructor and the destructor both loop over this list, so a limit set added to the world
  // belongs here to be both initialised and released.
  std::array<kcredl_t *, 9> Limits()
  {
    return {&U.L, &G.L, &A.L, &C.L, &Q.L, &DefU.L, &LeafL, &RootL, &TplStat.L};
  }

  // The pairing record of credential O within limit set L, created when absent.
  static kpu_t *Pair(kcredl_t &L, void *O, KXMLOTypeEnum OType, KLimitTypeEnum T)
  {
    kpu_t *R = nullptr;
    // A function that returns a value cannot use ASSERT. If the lookup fails, R stays null and the
    // assertion in KJobLimitSet reports it before any write.
    EXPECT_EQ(SUCCESS, KLimitGetKPU(&L, O, OType, T, &R));
    return R;
  }
};

// Sets a hard limit (and, when given, a soft one) of kind K in slot S of R, with usage.
void KJobLimitSet(kpu_t *R, KActivePolicyTypeEnum K, long Hard, long Used, int S = 0,
                  long Soft = -2)
{
  // ASSERT leaves only this function, so the test itself carries on with the limit unset.
  ASSERT_NE(nullptr, R);
  R->HLimit[K][S] = Hard;
  // -2 stands for "no soft limit given" and copies the hard one. Hard 5 with Soft 1 stores 5 and
  // 1; Hard 5 alone stores 5 and 5.
  R->SLimit[K][S] = (Soft == -2) ? Hard : Soft;
  R->Usage[K][S] = Used;
}

class KJobLimitTest : public KJobTestBase {
 protected:
  void SetUp() override
  {
    KJobTestBase::SetUp();
    KParReset();
  }
  void TearDown() override
  {
    KParReset();
    KJobTestBase::TearDown();
  }

  // Collects the limit types a call should check; a type left out must not cause a failure even
  // when its limit is full.
  static kbitmap_t Types(std::initializer_list<KLimitTypeEnum> Ts)
  {
    kbitmap_t BM;
    for (KLimitTypeEnum T : Ts)
      bmset(&BM, T);
    return BM;
  }
};

// One row of the table: Setup alters a fresh world, then the job is checked for Types at Level.
// Msg is compared in full and is empty for a row that succeeds.
struct KJobLimitCase {
  const char *Name;
  std::function<void(KJobLimitWorld &)> Setup;
  std::initializer_list<KLimitTypeEnum> Types;
  KPolicyTypeEnum Level;
  int Rc;
  const char *Msg;
};

// A limit is violated when usage plus the job's own share exceeds it. With MAXJOB 4, usage 4 gives
// 4 + 1 = 5 and fails, while usage 3 gives exactly 4 and passes. In the messages Req is the job's
// share and InUse the usage before it.
TEST_F(KJobLimitTest, LimitCasesAnswerAndNameTheViolatedLimit)
{
  using W = KJobLimitWorld;
  const KJobLimitCase Cases[] = {
    {"no limit anywhere", [](W &) {}, {klActive, klIdle, klSystem}, kptHard, SUCCESS, ""},
    {"user MAXJOB reached",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 4); }, {klActive}, kptHard,
     FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 4 for user alice  partition ALL (Req: 1  InUse: 4)"},
    {"user MAXJOB with room left",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 3); }, {klActive}, kptHard,
     SUCCESS, ""},
    {"active limit not asked for",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 4); }, {klIdle, klSystem},
     kptHard, SUCCESS, ""},
    {"class limit per user",
     [](W &X) { KJobLimitSet(W::Pair(X.C.L, &X.U, kxoUser, klActive), kptMaxJob, 2, 2); },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 2 for class batch user partition ALL (Req: 1  InUse: 2)"},
    {"class limit for another user",
     [](W &X) {
       // Static, because the check runs after this lambda has returned and the pairing was made
       // with this object's address.
       static kgcred_t Bob{};
       strcpy(Bob.Name, "bob");
       // Bob's pairing is full at 2 of 2, yet alice's job passes because the pairing is matched by
       // user.
       KJobLimitSet(W::Pair(X.C.L, &Bob, kxoUser, klActive), kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"group limit per QoS pushed over by the job's processors",
     [](W &X) { KJobLimitSet(W::Pair(X.G.L, &X.Q, kxoQOS, klActive), kptMaxProc, 8, 6); },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXPROC limit of 8 for group staff qos partition ALL (Req: 4  InUse: 6)"},
    {"idle limits print idle kind names",
     [](W &X) { KJobLimitSet(X.A.L.IdlePolicy, kptMaxNode, 3, 2); }, {klIdle}, kptHard,
     FAILURE,
     "job job.1 violates idle HARD MAXINODE limit of 3 for acct physics  partition ALL (Req: 2  InUse: 2)"},
    {"soft limit at the soft level",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 5, 1, 0, 1); }, {klActive},
     kptSoft, FAILURE,
     "job job.1 violates active SOFT MAXJOB limit of 1 for user alice  partition ALL (Req: 1  InUse: 1)"},
    {"soft limit at the hard level",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 5, 1, 0, 1); }, {klActive},
     kptHard, SUCCESS, ""},
    {"partition system limit on the job alone",
     [](W &X) { KJobLimitSet(X.P->L.JobPolicy, kptMaxProc, 2, 0); }, {klSystem}, kptHard,
     FAILURE,
     "job job.1 violates system HARD MAXPROC limit of 2 for par p2  partition ALL (Req: 4  InUse: 0)"},
    {"partition limit is no active limit",
     [](W &X) { KJobLimitSet(X.P->L.JobPolicy, kptMaxProc, 2, 0); }, {klActive, klIdle},
     kptHard, SUCCESS, ""},
    {"global partition's system limit as the default",
     [](W &) { KJobLimitSet(KPar[0].L.JobPolicy, kptMaxWC, 600, 0); }, {klSystem}, kptHard,
     FAILURE,
     "job job.1 violates system HARD MAXWC limit of 600 for par p2  partition ALL (Req: 1000  InUse: 0)"},
    {"default user's limit where the user sets none",
     [](W &X) {
       KPUInitialize(&X.DefU.L.ActivePolicy);
       KJobLimitSet(&X.DefU.L.ActivePolicy, kptMaxJob, 3, 0);
       // The limit comes from the default user but the usage from alice's own record: 3 + 1
       // exceeds 3. The default user's usage of 0 would have let the job pass.
       X.U.L.ActivePolicy.Usage[kptMaxJob][0] = 3;
       KSched.DefaultU = &X.DefU;
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 3 for user alice  partition ALL (Req: 1  InUse: 3)"},
    {"QoS override lowers the user's limit",
     [](W &X) {
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 2);
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       // The override replaces the number 4 with 2 but is weighed against the user's usage: 2 + 1
       // exceeds 2. InUse is therefore 2 although the override record itself holds 0.
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 2, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates QoS override active HARD MAXJOB limit of 2 for qos high qos partition ALL (Req: 1  InUse: 2)"},
    {"QoS override raises the user's limit",
     [](W &X) {
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 4);
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       // Under the user's own limit 4 + 1 would fail; with 10 in its place the job fits.
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 10, 0);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"override limited to other pairings leaves the plain record alone",
     [](W &X) {
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 4);
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 10, 0);
       // With a credential type set here the override covers pairings of that type only, so the
       // user's plain limit of 4 applies again and the message does not mention an override.
       bmset(&X.Q.L.OverrideActiveCredBM, kxoClass);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 4 for user alice  partition ALL (Req: 1  InUse: 4)"},
    {"QoS exemption passes every credential limit of the kind",
     [](W &X) {
       // Every record below has a limit of 1 against the job's 4 processors, so one that missed
       // the exemption would fail the case. That includes the partition's system limit and the QoS
       // record for the class.
       bmset(&X.Q.ExemptFromLimits, kptMaxProc);
       for (kcredl_t *L : {&X.U.L, &X.G.L, &X.A.L, &X.C.L, &X.Q.L})
         KJobLimitSet(&L->ActivePolicy, kptMaxProc, 1, 0);
       KJobLimitSet(X.P->L.JobPolicy, kptMaxProc, 1, 0);
       static kclass_t Key{};
       strcpy(Key.Name, "class+batch");
       KJobLimitSet(W::Pair(X.Q.L, &Key, kxoUser, klActive), kptMaxProc, 1, 0);
     },
     {klActive, klSystem}, kptHard, SUCCESS, ""},
    {"QoS exemption does not reach the fairshare tree",
     [](W &X) {
       bmset(&X.Q.ExemptFromLimits, kptMaxProc);
       // The root's limit still counts despite the exemption: 0 + 4 exceeds 2. Messages for tree
       // limits name no owner and no partition.
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxProc, 2, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXPROC limit of 2 (Req: 4  InUse: 0)"},
    {"per-partition usage fails in the partition's slot",
     [](W &X) {
       KSched.PerPartitionScheduling = TRUE;
       // Usage and limit are placed in slot 2 only. The message then names p2 instead of ALL,
       // which shows the slot that failed; the next case has the same numbers without the switch
       // and passes.
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1, 2);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 1 for user alice  partition p2 (Req: 1  InUse: 1)"},
    {"partition slot ignored without per-partition scheduling",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1, 2); }, {klActive},
     kptHard, SUCCESS, ""},
    {"fairshare parent's limit",
     [](W &X) {
       // The leaf has room, 0 + 1 of 10, but that does not end the walk: the root is full at 2 of
       // 2 and fails the job.
       KJobLimitSet(&X.LeafL.ActivePolicy, kptMaxJob, 10, 0);
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, FAILURE, "job job.1 violates active HARD MAXJOB limit of 2 (Req: 1  InUse: 2)"},
    {"most specific fairshare limit hides the parent's",
     [](W &X) {
       // The same numbers as the case before, but now the leaf's own limit settles the kind and
       // the full root is not consulted.
       KSched.FSMostSpecificLimit = TRUE;
       KJobLimitSet(&X.LeafL.ActivePolicy, kptMaxJob, 10, 0);
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"fairshare walk stops at the tree depth",
     [](W &X) {
       // A depth of 1 covers the leaf alone, so the full root is out of reach.
       KSched.FSTreeDepth = 1;
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"template idle limit",
     [](W &X) { KJobLimitSet(X.TplStat.L.IdlePolicy, kptMaxJob, 1, 1); }, {klIdle}, kptHard,
     FAILURE, "job job.1 violates idle HARD MAXJOB limit of 1 (Req: 1  InUse: 1)"},
    {"template active limit is not an idle one",
     [](W &X) { KJobLimitSet(&X.TplStat.L.ActivePolicy, kptMaxJob, 1, 1); }, {klIdle},
     kptHard, SUCCESS, ""},
    {"QoS limit for the job's class",
     [](W &X) {
       static kclass_t Key{};
       // The class is matched by the key's name, "class+" followed by the class name, although the
       // pairing is stored under the user type. The same key with "class+debug" leaves a batch job
       // alone.
       strcpy(Key.Name, "class+batch");
       KJobLimitSet(W::Pair(X.Q.L, &Key, kxoUser, klActive), kptMaxJob, 1, 1);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 1 for QOS:high/Class:batch (Req: 1  InUse: 1)"},
    {"QoS limit for another class",
     [](W &X) {
       static kclass_t Key{};
       strcpy(Key.Name, "class+debug");
       KJobLimitSet(W::Pair(X.Q.L, &Key, kxoUser, klActive), kptMaxJob, 1, 1);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"credential violation reported before the tree's",
     [](W &X) {
       // Both limits are broken, the root's with 1 + 1 over 1 and the group's with 0 + 40 over 30.
       // Only one message is given, so the row fixes which check comes first.
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 1, 1);
       KJobLimitSet(&X.G.L.ActivePolicy, kptMaxMem, 30, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXMEM limit of 30 for group staff  partition ALL (Req: 40  InUse: 0)"},
    {"kinds in check order: MAXPROC before MAXNODE",
     [](W &X) {
       // Nodes (0 + 2 over 1) and processors (0 + 4 over 1) both fail. MAXNODE is set first to
       // show that the order of setting does not matter.
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxNode, 1, 0);
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxProc, 1, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXPROC limit of 1 for user alice  partition ALL (Req: 4  InUse: 0)"},
  };

  for (const KJobLimitCase &K : Cases) {
    SCOPED_TRACE(K.Name);
    // Built anew for each row, since setups change KSched switches as well as records.
    auto X = std::make_unique<KJobLimitWorld>();
    K.Setup(*X);
    const kbitmap_t BM = Types(K.Types);
    // Starts with text so that rows expecting an empty message also prove that the call clears it.
    char Msg[KMAX_LINE] = "stale";
    long Remaining = -5;
    EXPECT_EQ(K.Rc, KJobCheckLimits(&X->J, K.Level, X->P, &BM, &Remaining, nullptr, Msg));
    EXPECT_STREQ(K.Msg, Msg);
    if (K.Rc == SUCCESS) {
      EXPECT_GT(Remaining, 0) << "set once the policy checks begin";
    }
  }
}

// Covers a null job, a null partition, a level outside the usable range and a job without a first
// requirement. Msg is refilled each time because every one of these early returns has to clear it.
TEST_F(KJobLimitTest, MissingArgumentsFailWithAnEmptyMessage)
{
  KJobLimitWorld X;
  const kbitmap_t BM = Types({klActive});
  char Msg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KJobCheckLimits(nullptr, kptHard, X.P, &BM, nullptr, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  strcpy(Msg, "stale");
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptHard, nullptr, &BM, nullptr, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  strcpy(Msg, "stale");
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptModeLAST, X.P, &BM, nullptr, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  X.J.Req[0] = nullptr;
  strcpy(Msg, "stale");
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptHard, X.P, &BM, nullptr, nullptr, Msg));
  EXPECT_STREQ("", Msg);
}

TEST_F(KJobLimitTest, PoliciesOffOrIgnoredSkipEveryCheckButTheStartRate)
{
  KJobLimitWorld X;
  KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1);
  const kbitmap_t BM = Types({klActive});
  char Msg[KMAX_LINE] = "stale";
  // Must still be 7 after the skipped checks, in contrast to the table test, where Remaining is
  // overwritten.
  long Remaining = 7;

  EXPECT_EQ(SUCCESS, KJobCheckLimits(&X.J, kptOff, X.P, &BM, &Remaining, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  EXPECT_EQ(7, Remaining);

  bmset(&X.J.Flags, kjfIgnPolicies);
  EXPECT_EQ(SUCCESS, KJobCheckLimits(&X.J, kptHard, X.P, &BM, &Remaining, nullptr, Msg));
  EXPECT_EQ(7, Remaining);

  // The count has reached 2 of 2 and only 10 seconds have passed. The job fails although the level
  // is off and the ignore flag is still set, so the start rate is checked ahead of both.
  X.RM.MaxJobPerMinute = 2;
  X.RM.IntervalJobCount = 2;
  X.RM.IntervalStart = 1000;
  KSched.Time = 1010;
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptOff, X.P, &BM, &Remaining, nullptr, Msg));
  EXPECT_STREQ("job job.1 violates maxjobperminute policy for RM pbs (limit: 2)", Msg);
}

TEST_F(KJobLimitTest, StartRateHoldsForSixtySecondsOnceTheCountIsReached)
{
  struct Row {
    const char *Name;
    long Now;
    unsigned long Count;
    int Max;
    int Rc;
  };
  // The interval starts at 1000: at 1059 it is 59 seconds old and still holds, at 1060 it is over.
  // A maximum of 0 means no limit, even with a count of 5.
  const Row Rows[] = {
    {"limit reached inside the interval", 1059, 5, 5, FAILURE},
    {"interval over", 1060, 5, 5, SUCCESS},
    {"count below the limit", 1010, 4, 5, SUCCESS},
    {"no limit configured", 1010, 5, 0, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobLimitWorld X;
    X.RM.MaxJobPerMinute = R.Max;
    X.RM.IntervalStart = 1000;
    X.RM.IntervalJobCount = R.Count;
    KSched.Time = R.Now;
    const kbitmap_t BM = Types({klActive});
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Rc, KJobCheckLimits(&X.J, kptHard, X.P, &BM, nullptr, nullptr, Msg));
    EXPECT_STREQ(R.Rc == FAILURE ? "job job.1 violates maxjobperminute policy for RM pbs (limit: 5)" : "",
                 Msg);
  }
}

TEST_F(KJobLimitTest, ArraySlotLimitStopsActiveChecksOnly)
{
  struct Row {
    const char *Name;
    int Limit;
    int Active;
    std::initializer_list<KLimitTypeEnum> Types;
    int Rc;
  };
  // A slot limit of 0 means unlimited, so 9 active jobs pass. The last row has full slots but asks
  // for idle limits only.
  const Row Rows[] = {
    {"all slots taken", 3, 3, {klActive}, FAILURE},
    {"a slot free", 3, 2, {klActive}, SUCCESS},
    {"no slot limit", 0, 9, {klActive}, SUCCESS},
    {"idle check only", 3, 3, {klIdle}, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobLimitWorld X;
    // The slot numbers sit on a separate live job named "17". The checked job carries only the
    // array flag and a group of the same name that leads there.
    kjob_t *M = Live("17");
    ASSERT_NE(nullptr, M);
    M->Array = new kjarray_t;
    strcpy(M->Array->Name, "17");
    M->Array->Limit = R.Limit;
    M->Array->Active = R.Active;
    kjobgroup_t Grp;
    strcpy(Grp.Name, "17");
    X.J.JGroup = &Grp;
    bmset(&X.J.Flags, kjfArrayJob);

    const kbitmap_t BM = Types(R.Types);
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Rc, KJobCheckLimits(&X.J, kptHard, X.P, &BM, nullptr, nullptr, Msg));
    EXPECT_STREQ(R.Rc == FAILURE ? "job 'job.1' violates array '17' slot limit of 3" : "", Msg);
    // Grp is declared after X and so is destroyed before it; the job must not keep pointing at it
    // while X is torn down.
    X.J.JGroup = nullptr;
    KJobTablesReset();
  }
}

TEST_F(KJobLimitTest, RemainingCountsFurtherJobsThatFitAndRecordsStayUnchanged)
{
  KJobLimitWorld X;
  KJobLimitSet(&X.U.L.ActivePolicy, kptMaxProc, 20, 4);
  const kbitmap_t BM = Types({klActive});

  // The same comparison made directly gives the count to expect.
  kpc_t PC;
  KPCFromJob(&X.J, &PC);
  // Starts far above any possible result, so the assertion that it dropped proves that the direct
  // comparison really wrote a count.
  long Want = 100000;
  long Limit = 0;
  ASSERT_EQ(SUCCESS, KPolicyCheckLimit(&PC, FALSE, kptMaxProc, kptHard, 0, &X.U.L.ActivePolicy,
                                       nullptr, nullptr, &Limit, &Want, nullptr, nullptr));
  ASSERT_LT(Want, 100000);

  const kpu_t Before = X.U.L.ActivePolicy;
  long Remaining = -1;
  unsigned char Neg = FALSE;
  EXPECT_EQ(SUCCESS, KJobCheckLimits(&X.J, kptHard, X.P, &BM, &Remaining, &Neg, nullptr));
  EXPECT_EQ(Want, Remaining);
  EXPECT_EQ(FALSE, Neg);

  // 18 + 4 = 22 exceeds 20, so no further job fits: the count is 0 and the negative flag is set.
  X.U.L.ActivePolicy.Usage[kptMaxProc][0] = 18; // below 20, but the job's 4 go over
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptHard, X.P, &BM, &Remaining, &Neg, nullptr));
  EXPECT_EQ(0, Remaining);
  EXPECT_EQ(TRUE, Neg);
  // Restores the test's own change, so that a difference from Before could only come from the
  // calls.
  X.U.L.ActivePolicy.Usage[kptMaxProc][0] = 4;
  EXPECT_EQ(0, memcmp(Before.Usage, X.U.L.ActivePolicy.Usage, sizeof(Before.Usage)));
  EXPECT_EQ(0, memcmp(Before.HLimit, X.U.L.ActivePolicy.HLimit, sizeof(Before.HLimit)));

  // Without a remaining count or message the answer is the same.
  X.U.L.ActivePolicy.Usage[kptMaxProc][0] = 18;
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptHard, X.P, &BM, nullptr, nullptr, nullptr));
}

TEST_F(KJobLimitTest, RunningJobWeighsItsAllocatedNodes)
{
  KJobLimitWorld X;
  X.J.State = kjsRunning;
  // The job requests 2 nodes but holds 3. Only the allocated number breaks the limit: 2 + 3
  // exceeds 4, whereas 2 + 2 would just fit.
  X.J.Alloc.NC = 3;
  X.J.RemainingTime = 100;
  KJobLimitSet(&X.U.L.ActivePolicy, kptMaxNode, 4, 2);
  const kbitmap_t BM = Types({klActive});
  char Msg[KMAX_LINE];
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptHard, X.P, &BM, nullptr, nullptr, Msg));
  EXPECT_STREQ(
      "job job.1 violates active HARD MAXNODE limit of 4 for user alice  partition ALL (Req: 3  InUse: 2)",
      Msg);
}

} // namespace
