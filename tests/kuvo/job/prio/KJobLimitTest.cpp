/*
 * Exercises KJobCheckLimits with Google Test: for one job it compares the return code, the exact
 * message and the count of further jobs that fit against limits placed on credential, partition,
 * fairshare-tree and template records. A test builds a world, which resets and fills the global
 * KSched and KPar tables, writes limits and usage straight into records, then runs the check.
 * Because of those globals, only one world may exist at a time, and scheduler settings must be
 * written after it is built. Several tests share one table of places a limit can sit; the last
 * three compare remembered answers with the plain walk.
 */
#include "KJobLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "../KJobTestUtil.h"
#include "KPolicy.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// An idle job of user alice, group staff, account physics, class batch and QoS high
// (4 processors on 2 requested nodes, 1000 s), a fairshare-tree leaf under a root, one
// matched template and partition p2 at slot 2. No record sets a limit until a case does.
struct KJobLimitWorld {
  // DefU takes part only once a case points KSched.DefaultU or KSched.DefaultG at it; until then
  // its records are ignored.
  kgcred_t U{}, G{}, A{}, DefU{};
  kclass_t C{};
  kqos_t Q{};
  kjob_t J{};
  kreq_t RQ{};
  kcredl_t LeafL{}, RootL{};
  kfst_t LeafD{}, RootD{};
  kxml_t Leaf{}, Root{};
  kxml_t *Tree[KMAX_PAR] = {};
  kjob_t Tpl{};
  ktjobstat_t TplStat{};
  krm_t RM{};
  // This points into the global partition table, not into the world. The destructor clears the RM
  // link through it, so a case that redirects P has to put it back before the world is destroyed.
  kpar_t *P = &KPar[2];

  KJobLimitWorld()
  {
    // The tables are global and may hold settings from an earlier case, such as a default user or
    // per-partition scheduling, so they are cleared before anything is filled in.
    KSchedReset();
    KParReset();
    strcpy(KPar[0].Name, "ALL");
    KPar[0].MaxPPN = 4;
    strcpy(P->Name, "p2");
    P->Index = 2;
    // Both partitions get a per-job record, because the one on KPar[0] supplies the limit where
    // the one on p2 sets none.
    for (kpar_t *Par : {&KPar[0], P})
      KPUCreate(&Par->L.JobPolicy);

    strcpy(U.Name, "alice");
    strcpy(G.Name, "staff");
    strcpy(A.Name, "physics");
    strcpy(C.Name, "batch");
    strcpy(Q.Name, "high");
    strcpy(DefU.Name, "DEFAULT");
    // The members start zeroed, and a limit of 0 refuses the job, so every record has to be
    // initialised to hold no limit. ActivePolicy is embedded in the set, while IdlePolicy is a
    // pointer whose record must be created first.
    for (kcredl_t *L : Limits()) {
      KPUInitialize(&L->ActivePolicy);
      KPUCreate(&L->IdlePolicy);
    }

    strcpy(J.Name, "job.1");
    J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
    J.Req[0] = &RQ;
    J.State = kjsIdle;
    // These numbers give the weights the expected messages print: 4 tasks of 1 processor make 4
    // processors, 4 tasks of 10 memory make 40, and 4 processors for 1000 s make 4000
    // processor-seconds.
    J.TotalProcCount = 4;
    J.WCLimit = 1000;
    J.Request.NC = 2;
    RQ.TaskCount = 4;
    RQ.DRes.Procs = 1;
    RQ.DRes.Mem = 10;
    // The same index as the partition, so usage and limits kept per partition for this job are in
    // slot 2.
    RQ.PtIndex = 2;

    // The walk goes from Tree[0], the leaf, through its Parent to the root, and reads each node's
    // limits through TData and L. A depth of 2 is just enough to reach the root.
    RootD.L = &RootL;
    LeafD.L = &LeafL;
    LeafD.Parent = &Root;
    Root.TData = &RootD;
    Leaf.TData = &LeafD;
    Tree[0] = &Leaf;
    J.FairShareTree = Tree;
    KSched.FSTreeDepth = 2;

    // The template is matched through the job's TSets list, and its limits are found through
    // ExtensionData.
    Tpl.ExtensionData = &TplStat;
    KULLAdd(&J.TSets, "tpl", &Tpl, nullptr, nullptr);

    strcpy(RM.Name, "pbs");
    // RM starts zeroed, and a MaxJobPerMinute of 0 means no start rate, so the resource manager
    // holds nothing back until a case sets one.
    P->RM = &RM;
  }
  ~KJobLimitWorld()
  {
    // The tree, the requirement, the template and its statistics are members of this world, so
    // they are unlinked rather than freed. The list is released with no free function for the same
    // reason.
    J.FairShareTree = nullptr;
    KULLFree(&J.TSets, nullptr);
    Tpl.ExtensionData = nullptr;
    J.Req[0] = nullptr;
    // Override and pairing records that a case added hang off these same sets, so destroying the
    // sets covers them along with the idle records.
    for (kcredl_t *L : Limits())
      KLimitDestroy(*L);
    // RM is a member too, so the global partition must not go on pointing at it after the world
    // has gone.
    P->RM = nullptr;
    KParReset();
    KSchedReset();
  }
  // The job, the tree and the template list hold pointers to members of this very object. A copy
  // would point into the original, and both destructors would release the same records.
  KJobLimitWorld(const KJobLimitWorld &) = delete;
  KJobLimitWorld &operator=(const KJobLimitWorld &) = delete;

  // The constructor initialises and the destructor destroys exactly the sets listed here, so a
  // limit set added to the world has to be added here and counted in the array size. The
  // partitions' per-job records are created separately.
  std::array<kcredl_t *, 9> Limits()
  {
    return {&U.L, &G.L, &A.L, &C.L, &Q.L, &DefU.L, &LeafL, &RootL, &TplStat.L};
  }

  // The pairing record of credential O within limit set L, created when absent.
  static kpu_t *Pair(kcredl_t &L, void *O, KXMLOTypeEnum OType, KLimitTypeEnum T)
  {
    kpu_t *R = nullptr;
    // A failure is recorded but does not stop the test, and the pointer returned may then be null.
    // KJobLimitSet checks for that before it writes.
    EXPECT_EQ(SUCCESS, KLimitGetKPU(&L, O, OType, T, &R));
    return R;
  }
};

// Sets a hard limit (and, when given, a soft one) of kind K in slot S of R, with usage.
void KJobLimitSet(kpu_t *R, KActivePolicyTypeEnum K, long Hard, long Used, int S = 0,
                  long Soft = -2)
{
  // A fatal assertion only returns from this function; the calling case carries on without the
  // limit.
  ASSERT_NE(nullptr, R);
  R->HLimit[K][S] = Hard;
  // The default of -2 means no soft value was given and copies the hard one; -1 cannot serve for
  // that, since it is a real value meaning no limit. With Hard 8 and Used 6 both limits become 8,
  // while Hard 5, Used 1 and Soft 1 gives a hard limit of 5 and a soft one of 1.
  R->SLimit[K][S] = (Soft == -2) ? Hard : Soft;
  // Usage is overwritten rather than added to, so the last call for a record, kind and slot
  // decides what is in use there.
  R->Usage[K][S] = Used;
}

// Clears the partition table around each test in addition to what the base class does. The base is
// set up first and torn down last, so the partitions are cleared while its setup is still in
// force.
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

  // Turns a list of limit types into the bitmap that tells KJobCheckLimits which types to look at;
  // a type left out is not checked even when its limit is reached.
  static kbitmap_t Types(std::initializer_list<KLimitTypeEnum> Ts)
  {
    kbitmap_t BM;
    for (KLimitTypeEnum T : Ts)
      bmset(&BM, T);
    return BM;
  }
};

// One row of the case table: how to change a fresh world, what to ask of it and the exact answer.
// A passing row expects an empty message.
struct KJobLimitCase {
  const char *Name;
  std::function<void(KJobLimitWorld &)> Setup;
  // An initializer_list does not own its elements. Their array lives as long as the table the row
  // is written in, so rows are read in place by reference and should not be kept beyond it.
  std::initializer_list<KLimitTypeEnum> Types;
  KPolicyTypeEnum Level;
  int Rc;
  const char *Msg;
};

TEST_F(KJobLimitTest, LimitCasesAnswerAndNameTheViolatedLimit)
{
  using W = KJobLimitWorld;
  // The message has a word for the pairing between the credential's name and "partition". A plain
  // record leaves that word empty, which is why "user alice  partition" has two spaces while
  // "class batch user partition" has one. "Req" is the job's own weight and "InUse" the usage
  // already on the record.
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
       // Static, so that the credential is still alive when the check runs, after this lambda has
       // returned.
       static kgcred_t Bob{};
       strcpy(Bob.Name, "bob");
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
       // The default record supplies only the limit; usage is read from the user's own record. So
       // 3 in use there plus this job exceeds 3, although the default record itself shows 0 in
       // use.
       X.U.L.ActivePolicy.Usage[kptMaxJob][0] = 3;
       KSched.DefaultU = &X.DefU;
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 3 for user alice  partition ALL (Req: 1  InUse: 3)"},
    {"QoS override lowers the user's limit",
     [](W &X) {
       // By itself this limit lets the job in, since 2 in use plus 1 is within 4. The override's 2
       // takes its place and is compared with the same usage: 3 is over 2. The 0 written as the
       // override's own usage plays no part.
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 2);
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       // In an override even -1 replaces a limit, so such a record is prepared with
       // KPUInitializeOverride instead of the plain initialiser before single kinds are written.
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 2, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates QoS override active HARD MAXJOB limit of 2 for qos high qos partition ALL (Req: 1  InUse: 2)"},
    {"QoS override raises the user's limit",
     [](W &X) {
       // The plain limit is full at 4 of 4 and would refuse the job; with the override's 10 in its
       // place, 4 plus 1 fits.
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 4);
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 10, 0);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"override limited to other pairings leaves the plain record alone",
     [](W &X) {
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 4);
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 10, 0);
       // Once this map names a pairing, the override covers just the pairings in it. The user's
       // plain record is not a class pairing, so its own limit of 4 stands.
       bmset(&X.Q.L.OverrideActiveCredBM, kxoClass);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 4 for user alice  partition ALL (Req: 1  InUse: 4)"},
    {"QoS exemption passes every credential limit of the kind",
     [](W &X) {
       // Each limit of 1 below would refuse a job of 4 processors. The exemption has to pass them
       // all: the plain credential records, the partition's per-job record and the QoS record for
       // the class.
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
       // The tree is checked apart from the credentials and takes no notice of the exemption, so 4
       // processors against 2 is refused.
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxProc, 2, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXPROC limit of 2 (Req: 4  InUse: 0)"},
    {"per-partition usage fails in the partition's slot",
     [](W &X) {
       // With this set, slot 2 is looked at as well, and the message names p2 instead of ALL. The
       // next case puts the same limit in the same slot with the setting off, and the job passes.
       KSched.PerPartitionScheduling = TRUE;
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1, 2);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 1 for user alice  partition p2 (Req: 1  InUse: 1)"},
    {"partition slot ignored without per-partition scheduling",
     [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1, 2); }, {klActive},
     kptHard, SUCCESS, ""},
    {"fairshare parent's limit",
     [](W &X) {
       // The leaf has ample room, but that does not end the walk: the parent's limit is tested
       // too, and 2 in use of 2 refuses the job.
       KJobLimitSet(&X.LeafL.ActivePolicy, kptMaxJob, 10, 0);
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, FAILURE, "job job.1 violates active HARD MAXJOB limit of 2 (Req: 1  InUse: 2)"},
    {"most specific fairshare limit hides the parent's",
     [](W &X) {
       // The leaf sets a MAXJOB limit of its own, so with this setting the full one on the root is
       // not consulted.
       KSched.FSMostSpecificLimit = TRUE;
       KJobLimitSet(&X.LeafL.ActivePolicy, kptMaxJob, 10, 0);
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"fairshare walk stops at the tree depth",
     [](W &X) {
       // A depth of 1 covers the leaf only, so the full limit one step up is never reached.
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
       // A QoS limit for one class is filed as a user pairing whose name is "class+" followed by
       // the class name. The name is what ties it to the job, so the case after this one, with
       // "class+debug", does not touch a job of class batch.
       static kclass_t Key{};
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
       // Both limits are violated, the root's by 1 in use of 1 and the group's by 40 memory
       // against 30. The group's is reported because the credentials are walked before the tree.
       KJobLimitSet(&X.RootL.ActivePolicy, kptMaxJob, 1, 1);
       KJobLimitSet(&X.G.L.ActivePolicy, kptMaxMem, 30, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXMEM limit of 30 for group staff  partition ALL (Req: 40  InUse: 0)"},
    {"no group: a group-qualified record is not the job's",
     [](W &X) {
       // The record is full at 2 of 2, but it is kept per group and the job no longer has one, so
       // it must not be matched.
       X.J.Credential.G = nullptr;
       KJobLimitSet(W::Pair(X.U.L, &X.G, kxoGroup, klActive), kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, SUCCESS, ""},
    {"no group or account: the class limit per QoS still holds",
     [](W &X) {
       X.J.Credential.G = nullptr;
       X.J.Credential.A = nullptr;
       // This full limit must drop out together with the group, while the class record per QoS,
       // whose two credentials the job still has, goes on counting.
       KJobLimitSet(&X.G.L.ActivePolicy, kptMaxJob, 1, 1);
       KJobLimitSet(W::Pair(X.C.L, &X.Q, kxoQOS, klActive), kptMaxJob, 2, 2);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 2 for class batch qos partition ALL (Req: 1  InUse: 2)"},
    {"no user: the first record in walk order is named",
     [](W &X) {
       // The user's full record no longer applies, which leaves two full records for the class.
       // The limits differ, 2 on the QoS and 3 on the account, so the message shows which came
       // first: the account.
       X.J.Credential.U = nullptr;
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1);
       KJobLimitSet(W::Pair(X.Q.L, &X.C, kxoClass, klActive), kptMaxJob, 2, 2);
       KJobLimitSet(W::Pair(X.A.L, &X.C, kxoClass, klActive), kptMaxJob, 3, 3);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXJOB limit of 3 for acct physics class partition ALL (Req: 1  InUse: 3)"},
    {"kinds in check order: MAXPROC before MAXNODE",
     [](W &X) {
       // Both kinds are violated, 2 nodes against 1 and 4 processors against 1. They are written
       // in the opposite order to the one expected, so the answer reflects the order of checking
       // and not of writing.
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxNode, 1, 0);
       KJobLimitSet(&X.U.L.ActivePolicy, kptMaxProc, 1, 0);
     },
     {klActive}, kptHard, FAILURE,
     "job job.1 violates active HARD MAXPROC limit of 1 for user alice  partition ALL (Req: 4  InUse: 0)"},
  };

  for (const KJobLimitCase &K : Cases) {
    SCOPED_TRACE(K.Name);
    // A new world for each row resets the global tables, so settings such as KSched.DefaultU made
    // by one row do not reach the next.
    auto X = std::make_unique<KJobLimitWorld>();
    K.Setup(*X);
    const kbitmap_t BM = Types(K.Types);
    // The buffer starts with text so that an empty result proves the check cleared it.
    char Msg[KMAX_LINE] = "stale";
    long Remaining = -5;
    EXPECT_EQ(K.Rc, KJobCheckLimits(&X->J, K.Level, X->P, &BM, &Remaining, nullptr, Msg));
    EXPECT_STREQ(K.Msg, Msg);
    if (K.Rc == SUCCESS) {
      EXPECT_GT(Remaining, 0) << "set once the policy checks begin";
    }
  }
}

// Covers a null job, a null partition, a level past the last valid one and a job without a first
// requirement. The buffer is made stale again before each call, because the call before has
// already emptied it.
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
  // A full limit that would refuse the job, so the passes below can only come from the policies
  // being off or ignored.
  KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1);
  const kbitmap_t BM = Types({klActive});
  char Msg[KMAX_LINE] = "stale";
  long Remaining = 7;

  EXPECT_EQ(SUCCESS, KJobCheckLimits(&X.J, kptOff, X.P, &BM, &Remaining, nullptr, Msg));
  EXPECT_STREQ("", Msg);
  // With the policy checks skipped the count is not written at all, so the caller's 7 stays; it is
  // neither cleared nor set to a large value.
  EXPECT_EQ(7, Remaining);

  // The level is back to hard here, so the flag alone has to turn the checks off.
  bmset(&X.J.Flags, kjfIgnPolicies);
  EXPECT_EQ(SUCCESS, KJobCheckLimits(&X.J, kptHard, X.P, &BM, &Remaining, nullptr, Msg));
  EXPECT_EQ(7, Remaining);

  // Two starts out of two, 10 s into the interval, hold the job back. The level is off and the
  // ignore flag is still set, which shows the start rate is tested regardless of both.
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
  // The interval starts at 1000. At 1059 only 59 s have gone and a full count still holds; at 1060
  // the 60 s are over and the same count no longer matters. A maximum of 0 means no limit rather
  // than no starts.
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
    // Set after the world is built, because its constructor resets KSched.
    KSched.Time = R.Now;
    const kbitmap_t BM = Types({klActive});
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Rc, KJobCheckLimits(&X.J, kptHard, X.P, &BM, nullptr, nullptr, Msg));
    // The message can be a fixed text because the one failing row has a maximum of 5.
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
  // A slot limit of 0 means none, so 9 active jobs pass, unlike the policy records, where 0 lets
  // no job in. The slots are counted only when active limits are asked for, so the idle row passes
  // with all 3 taken.
  const Row Rows[] = {
    {"all slots taken", 3, 3, {klActive}, FAILURE},
    {"a slot free", 3, 2, {klActive}, SUCCESS},
    {"no slot limit", 0, 9, {klActive}, SUCCESS},
    {"idle check only", 3, 3, {klIdle}, SUCCESS},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobLimitWorld X;
    // This job carries the array's counts. The job under test is tied to it by the name "17" of
    // its group, and is marked as an array job by its flag.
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
    // The group is a local declared after the world and is destroyed before it, so the job must
    // let go of it first.
    X.J.JGroup = nullptr;
    // Clears the job tables so that the next row can make its job "17" afresh.
    KJobTablesReset();
  }
}

TEST_F(KJobLimitTest, RemainingCountsFurtherJobsThatFitAndRecordsStayUnchanged)
{
  KJobLimitWorld X;
  // The job passes: 4 in use plus its own 4 makes 8 of 20.
  KJobLimitSet(&X.U.L.ActivePolicy, kptMaxProc, 20, 4);
  const kbitmap_t BM = Types({klActive});

  // The same comparison made directly gives the count to expect.
  kpc_t PC;
  KPCFromJob(&X.J, &PC);
  // 100000 is the count a check starts from and leaves standing when no limit lowers it. The
  // assertion below makes sure this limit did lower it, as otherwise the comparison would prove
  // nothing.
  long Want = 100000;
  long Limit = 0;
  ASSERT_EQ(SUCCESS, KPolicyCheckLimit(&PC, FALSE, kptMaxProc, kptHard, 0, &X.U.L.ActivePolicy,
                                       nullptr, nullptr, &Limit, &Want, nullptr, nullptr));
  ASSERT_LT(Want, 100000);

  // A copy by value, compared at the end to show that checking a job neither books its usage nor
  // alters a limit.
  const kpu_t Before = X.U.L.ActivePolicy;
  long Remaining = -1;
  unsigned char Neg = FALSE;
  EXPECT_EQ(SUCCESS, KJobCheckLimits(&X.J, kptHard, X.P, &BM, &Remaining, &Neg, nullptr));
  EXPECT_EQ(Want, Remaining);
  EXPECT_EQ(FALSE, Neg);

  // 18 plus 4 is 22, over 20. On such a refusal the count drops to 0 and the flag is raised, where
  // the pass before left the flag at FALSE.
  X.U.L.ActivePolicy.Usage[kptMaxProc][0] = 18; // below 20, but the job's 4 go over
  EXPECT_EQ(FAILURE, KJobCheckLimits(&X.J, kptHard, X.P, &BM, &Remaining, &Neg, nullptr));
  EXPECT_EQ(0, Remaining);
  EXPECT_EQ(TRUE, Neg);
  // The test itself changed this usage, so it is put back before the record is compared with the
  // copy.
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
  // The numbers tell the two node counts apart: with 2 in use of 4, the 3 allocated nodes make 5
  // and are refused, whereas the 2 requested ones would make 4 and fit.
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

// Where a limit may sit for the checks of one job: the record that holds it and the record
// whose usage counts against it (the same one unless a default record supplies the limit).
struct KJobLimitWhere {
  const char *Name;
  // Besides returning the record, this may switch on the setting that makes the place count, such
  // as KSched.DefaultU or per-partition scheduling. It therefore has to be called on each new
  // world before the check.
  std::function<kpu_t *(KJobLimitWorld &)> LimitOn;
  std::function<kpu_t *(KJobLimitWorld &)> UsageOn; // null: LimitOn's record
  // The type that has to be asked for before a limit at this place is looked at.
  KLimitTypeEnum Type;
  // Slot 0 holds the figures for all partitions together; slot 2 holds those of p2.
  int Slot;
  const char *For;  // the object part of the message, up to " partition "; null: a tree
                    // or template record, whose message names no object
  const char *Part; // the partition the message names
};

// Returns a table shared by several tests and stores its length in N. The table is static and its
// functions capture nothing, taking the world as an argument, so the same entries serve any number
// of worlds.
const KJobLimitWhere *KJobLimitPlaces(size_t *N)
{
  using W = KJobLimitWorld;
  static const KJobLimitWhere Places[] = {
    {"user active", [](W &X) { return &X.U.L.ActivePolicy; }, nullptr, klActive, 0,
     "user alice ", "ALL"},
    {"group active", [](W &X) { return &X.G.L.ActivePolicy; }, nullptr, klActive, 0,
     "group staff ", "ALL"},
    {"account active", [](W &X) { return &X.A.L.ActivePolicy; }, nullptr, klActive, 0,
     "acct physics ", "ALL"},
    {"class active", [](W &X) { return &X.C.L.ActivePolicy; }, nullptr, klActive, 0,
     "class batch ", "ALL"},
    {"QoS active", [](W &X) { return &X.Q.L.ActivePolicy; }, nullptr, klActive, 0,
     "qos high ", "ALL"},
    {"user idle", [](W &X) { return X.U.L.IdlePolicy; }, nullptr, klIdle, 0, "user alice ",
     "ALL"},
    {"QoS idle", [](W &X) { return X.Q.L.IdlePolicy; }, nullptr, klIdle, 0, "qos high ",
     "ALL"},
    {"class record per user",
     [](W &X) { return W::Pair(X.C.L, &X.U, kxoUser, klActive); }, nullptr, klActive, 0,
     "class batch user", "ALL"},
    {"account record per QoS, idle",
     [](W &X) { return W::Pair(X.A.L, &X.Q, kxoQOS, klIdle); }, nullptr, klIdle, 0,
     "acct physics qos", "ALL"},
    {"default user's record",
     [](W &X) {
       // Without this the default record would not be consulted. The usage function below returns
       // the user's own record, where the jobs in use are counted.
       KSched.DefaultU = &X.DefU;
       return &X.DefU.L.ActivePolicy;
     },
     [](W &X) { return &X.U.L.ActivePolicy; }, klActive, 0, "user alice ", "ALL"},
    {"default user's idle record",
     [](W &X) {
       KSched.DefaultU = &X.DefU;
       return X.DefU.L.IdlePolicy;
     },
     [](W &X) { return X.U.L.IdlePolicy; }, klIdle, 0, "user alice ", "ALL"},
    {"partition per-job record", [](W &X) { return X.P->L.JobPolicy; }, nullptr, klSystem, 0,
     "par p2 ", "ALL"},
    {"global partition's per-job record as the default",
     [](W &) { return KPar[0].L.JobPolicy; }, [](W &X) { return X.P->L.JobPolicy; },
     klSystem, 0, "par p2 ", "ALL"},
    {"user active, partition slot only",
     [](W &X) {
       KSched.PerPartitionScheduling = TRUE;
       return &X.U.L.ActivePolicy;
     },
     nullptr, klActive, 2, "user alice ", "p2"},
    {"class per user, partition slot only",
     [](W &X) {
       KSched.PerPartitionScheduling = TRUE;
       return W::Pair(X.C.L, &X.U, kxoUser, klActive);
     },
     nullptr, klActive, 2, "class batch user", "p2"},
    {"fairshare leaf", [](W &X) { return &X.LeafL.ActivePolicy; }, nullptr, klActive, 0,
     nullptr, nullptr},
    {"fairshare root", [](W &X) { return &X.RootL.ActivePolicy; }, nullptr, klActive, 0,
     nullptr, nullptr},
    {"fairshare leaf, idle", [](W &X) { return X.LeafL.IdlePolicy; }, nullptr, klIdle, 0,
     nullptr, nullptr},
    {"template idle", [](W &X) { return X.TplStat.L.IdlePolicy; }, nullptr, klIdle, 0, nullptr,
     nullptr},
    {"template active", [](W &X) { return &X.TplStat.L.ActivePolicy; }, nullptr, klActive, 0,
     nullptr, nullptr},
  };
  *N = sizeof(Places) / sizeof(Places[0]);
  return Places;
}

// A limit of 1 with 1 in use fails whatever the job weighs; the message names the place.
TEST_F(KJobLimitTest, EveryKindIsCheckedWhereverItsLimitSits)
{
  // The names and weight of one kind; idle credential records print a name of their own, with an
  // added I.
  struct Kind {
    KActivePolicyTypeEnum K;
    const char *Active, *Idle;
    long Req; // the job's weight of the kind
  };
  // MAXPE and MAXARRAYJOB weigh 0 for this job, so usage plus weight is 1 and does not exceed the
  // limit of 1. They are still refused, because usage that has already reached the limit is
  // enough.
  const Kind Kinds[] = {
    {kptMaxJob, "MAXJOB", "MAXIJOB", 1},         {kptMaxNode, "MAXNODE", "MAXINODE", 2},
    {kptMaxPE, "MAXPE", "MAXIPE", 0}, /* no configured processors: no equivalents */
    {kptMaxProc, "MAXPROC", "MAXIPROC", 4},
    {kptMaxPS, "MAXPS", "MAXIPS", 4000},         {kptMaxWC, "MAXWC", "MAXIWC", 1000},
    {kptMaxMem, "MAXMEM", "MAXIMEM", 40},        {kptMaxArrayJob, "MAXARRAYJOB", "MAXIARRAYJOB", 0},
  };
  // Indexed by limit type, with an empty entry for 0. The assertions below pin the three values,
  // so a renumbered enumeration fails here rather than picking the wrong word.
  const char *TypeWord[] = {"", "active", "idle", "system"};
  ASSERT_EQ(1, klActive);
  ASSERT_EQ(2, klIdle);
  ASSERT_EQ(3, klSystem);
  size_t N = 0;
  const KJobLimitWhere *Places = KJobLimitPlaces(&N);
  const kbitmap_t BM = Types({klActive, klIdle, klSystem});
  for (size_t I = 0; I < N; I++) {
    const KJobLimitWhere &Wh = Places[I];
    for (const Kind &K : Kinds) {
      SCOPED_TRACE(std::string(Wh.Name) + " / " + K.Active);
      auto X = std::make_unique<KJobLimitWorld>();
      // Called before UsageOn and before the check, since it may also turn on the setting that
      // brings the record into play.
      kpu_t *L = Wh.LimitOn(*X);
      kpu_t *U = (Wh.UsageOn != nullptr) ? Wh.UsageOn(*X) : L;
      ASSERT_NE(nullptr, L);
      ASSERT_NE(nullptr, U);
      L->HLimit[K.K][Wh.Slot] = 1;
      L->SLimit[K.K][Wh.Slot] = 1;
      U->Usage[K.K][Wh.Slot] = 1;
      char Msg[KMAX_LINE] = "stale";
      long Remaining = -5;
      EXPECT_EQ(FAILURE, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, nullptr, Msg));
      // Tree and template messages name no object and print active kind names.
      const char *Kind = (Wh.Type == klIdle && Wh.For != nullptr) ? K.Idle : K.Active;
      // For ends either in a space or in the word for the pairing, so adding " partition "
      // reproduces the one or two spaces of the real message.
      const std::string Where =
          (Wh.For != nullptr) ? std::string(" for ") + Wh.For + " partition " + Wh.Part : "";
      const std::string Want = std::string("job job.1 violates ") + TypeWord[Wh.Type] +
                               " HARD " + Kind + " limit of 1" + Where +
                               " (Req: " + std::to_string(K.Req) + "  InUse: 1)";
      EXPECT_EQ(Want, Msg);

      // The same limit left unasked for (its type not checked) lets the job pass.
      kbitmap_t Others;
      // Collects the two types this place does not belong to. The full limit is still there, so a
      // pass shows that the type alone decides whether it is looked at.
      for (KLimitTypeEnum T : {klActive, klIdle, klSystem})
        if (T != Wh.Type)
          bmset(&Others, T);
      EXPECT_EQ(SUCCESS, KJobCheckLimits(&X->J, kptHard, X->P, &Others, nullptr, nullptr, Msg));
      EXPECT_STREQ("", Msg);
    }
  }
}

// Nothing is worked out ahead of a check: a limit written between two checks of the same
// job counts at the next one, and one taken away again stops counting.
TEST_F(KJobLimitTest, LimitWrittenBetweenChecksCountsAtTheNext)
{
  size_t N = 0;
  const KJobLimitWhere *Places = KJobLimitPlaces(&N);
  const kbitmap_t BM = Types({klActive, klIdle, klSystem});
  for (size_t I = 0; I < N; I++) {
    const KJobLimitWhere &Wh = Places[I];
    SCOPED_TRACE(Wh.Name);
    auto X = std::make_unique<KJobLimitWorld>();
    kpu_t *L = Wh.LimitOn(*X);
    kpu_t *U = (Wh.UsageOn != nullptr) ? Wh.UsageOn(*X) : L;
    ASSERT_NE(nullptr, L);
    // Usage without a limit must not hold the job back or lower the count, so 3 is in use from the
    // start.
    U->Usage[kptMaxJob][Wh.Slot] = 3;
    char Msg[KMAX_LINE] = "stale";
    long Remaining = -5;
    ASSERT_EQ(SUCCESS, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, nullptr, Msg));
    EXPECT_EQ(100000, Remaining) << "no limit anywhere bounds nothing";

    // The limit now equals the 3 in use. The same world and job are checked again with nothing
    // told to the checker.
    L->HLimit[kptMaxJob][Wh.Slot] = 3;
    L->SLimit[kptMaxJob][Wh.Slot] = 3;
    EXPECT_EQ(FAILURE, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, nullptr, Msg));
    const bool IdleName = (Wh.Type == klIdle && Wh.For != nullptr);
    EXPECT_NE(nullptr, strstr(Msg, IdleName ? " MAXIJOB limit of 3" : " MAXJOB limit of 3"))
        << Msg;
    if (Wh.For != nullptr) {
      EXPECT_NE(nullptr, strstr(Msg, Wh.For)) << Msg;
    }

    // The job now makes 4 of 10, so it passes again and the record has room to report.
    L->HLimit[kptMaxJob][Wh.Slot] = 10;
    L->SLimit[kptMaxJob][Wh.Slot] = 10;
    EXPECT_EQ(SUCCESS, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, nullptr, Msg));
    // ceil((10 - 4) / 4) + 1; the room in a partition's own slot is not counted.
    EXPECT_EQ((Wh.Slot == 0) ? 3 : 100000, Remaining);

    // -1 takes the limit away, and the count goes back to its unbounded value.
    L->HLimit[kptMaxJob][Wh.Slot] = -1;
    L->SLimit[kptMaxJob][Wh.Slot] = -1;
    EXPECT_EQ(SUCCESS, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, nullptr, Msg));
    EXPECT_EQ(100000, Remaining);

    // 0 is a limit (no job at all), not its absence.
    L->HLimit[kptMaxJob][Wh.Slot] = 0;
    L->SLimit[kptMaxJob][Wh.Slot] = 0;
    EXPECT_EQ(FAILURE, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, nullptr, Msg));
    EXPECT_NE(nullptr, strstr(Msg, " limit of 0")) << Msg;
  }
}

// Each record with room lowers the count of further jobs that fit; the lowest one wins.
TEST_F(KJobLimitTest, RemainingIsLoweredByEveryRecordWithRoom)
{
  using W = KJobLimitWorld;
  // One arrangement of limits and the count expected from it.
  struct Row {
    const char *Name;
    std::function<void(W &)> Setup;
    long Want;
  };
  // Job: 1 job, 4 processors, 2 nodes, 1000 s. Further fits: ceil((Limit - T) / T) + 1 with
  // T the usage plus the job's weight.
  auto UserProc = [](W &X) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxProc, 20, 4); }; // 3
  // T is 2 plus 1, so 7 left over 3 rounds up to 3, and 1 more makes 4.
  auto PairJob = [](W &X) {
    KJobLimitSet(W::Pair(X.G.L, &X.A, kxoAcct, klActive), kptMaxJob, 10, 2); // 4
  };
  // Nothing is in use, so T is the job's own 1000 s: 4000 left over 1000 is 4, and 1 more makes 5.
  auto ParWC = [](W &X) { KJobLimitSet(X.P->L.JobPolicy, kptMaxWC, 5000, 0); }; // 5
  auto DefIdle = [](W &X) {
    // The same default record serves as the default group here. T is the job's 2 nodes, so 18 left
    // over 2 is 9, and 1 more makes 10.
    KSched.DefaultG = &X.DefU;
    KJobLimitSet(X.DefU.L.IdlePolicy, kptMaxNode, 20, 0); // the group's usage is 0: 10
  };
  const Row Rows[] = {
    {"user processors", UserProc, 3},
    {"group per account jobs", PairJob, 4},
    {"partition wall time", ParWC, 5},
    {"default group's idle nodes", DefIdle, 10},
    {"lowest of all",
     [&](W &X) {
       // With all four in place the candidates are 4, 5, 3 and 10, and the user's processors
       // decide with 3.
       PairJob(X);
       ParWC(X);
       UserProc(X);
       DefIdle(X);
     },
     3},
  };
  const kbitmap_t BM = Types({klActive, klIdle, klSystem});
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto X = std::make_unique<KJobLimitWorld>();
    R.Setup(*X);
    long Remaining = -5;
    unsigned char Neg = FALSE;
    EXPECT_EQ(SUCCESS, KJobCheckLimits(&X->J, kptHard, X->P, &BM, &Remaining, &Neg, nullptr));
    EXPECT_EQ(R.Want, Remaining);
    EXPECT_EQ(FALSE, Neg);
  }
}

// A QoS override applies where the credential records set no limit of their own once
// overrides always apply; the plain record's usage counts against it.
TEST_F(KJobLimitTest, QoSOverrideAloneLimitsWhenOverridesAlwaysApply)
{
  using W = KJobLimitWorld;
  struct Row {
    const char *Name;
    std::function<void(W &)> Setup;
    std::initializer_list<KLimitTypeEnum> Types;
    KPolicyTypeEnum Level;
    const char *WithAlways; // message with overrides always applied; "" = passes
  };
  const Row Rows[] = {
    {"active override",
     [](W &X) {
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 1, 0);
       // The usage goes on the group's plain record, since the override's own usage is not what it
       // is compared with.
       X.G.L.ActivePolicy.Usage[kptMaxJob][0] = 1;
     },
     {klActive}, kptHard,
     // The user's record is checked first; it has no usage, so the group's fails.
     "job job.1 violates QoS override active HARD MAXJOB limit of 1 for qos high qos partition ALL (Req: 1  InUse: 1)"},
    {"idle override",
     [](W &X) {
       KPUCreate(&X.Q.L.OverrideIdlePolicy);
       KPUInitializeOverride(X.Q.L.OverrideIdlePolicy);
       // No usage is needed here: the job's 40 memory alone is over 30.
       KJobLimitSet(X.Q.L.OverrideIdlePolicy, kptMaxMem, 30, 0);
     },
     {klIdle}, kptHard,
     "job job.1 violates QoS override idle HARD MAXIMEM limit of 30 for qos high qos partition ALL (Req: 40  InUse: 0)"},
    {"per-job override on the partition record",
     [](W &X) {
       KPUCreate(&X.Q.L.OverrideJobPolicy);
       KPUInitializeOverride(X.Q.L.OverrideJobPolicy);
       KJobLimitSet(X.Q.L.OverrideJobPolicy, kptMaxProc, 2, 0);
     },
     {klSystem}, kptHard,
     "job job.1 violates QoS override system HARD MAXPROC limit of 2 for qos high qos partition ALL (Req: 4  InUse: 0)"},
    {"override of class pairings reaches the fairshare tree",
     [](W &X) {
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxJob, 1, 0);
       // Limited to class pairings, this override passes over the plain credential records. It
       // still bounds the leaf, whose 1 in use reaches the limit of 1, and the message has the
       // tree's form with no mention of an override.
       bmset(&X.Q.L.OverrideActiveCredBM, kxoClass);
       X.LeafL.ActivePolicy.Usage[kptMaxJob][0] = 1;
     },
     {klActive}, kptHard, "job job.1 violates active HARD MAXJOB limit of 1 (Req: 1  InUse: 1)"},
    // An override of -1 replaces a limit too; its soft value then applies at the soft level.
    {"override without a hard value, soft level",
     [](W &X) {
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       // The hard value is -1 and the soft one 2. At the soft level 4 processors exceed 2; the
       // next row has the same record at the hard level, where nothing bounds the job.
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxProc, -1, 0, 0, 2);
     },
     {klActive}, kptSoft,
     "job job.1 violates QoS override active SOFT MAXPROC limit of 2 for qos high qos partition ALL (Req: 4  InUse: 0)"},
    {"override without a hard value, hard level",
     [](W &X) {
       KPUCreate(&X.Q.L.OverrideActivePolicy);
       KPUInitializeOverride(X.Q.L.OverrideActivePolicy);
       KJobLimitSet(X.Q.L.OverrideActivePolicy, kptMaxProc, -1, 0, 0, 2);
     },
     {klActive}, kptHard, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row runs both ways. With FALSE an override can only replace a limit that is there, and
    // no plain record sets one, so every row is then expected to pass.
    for (kbool_t Always : {FALSE, TRUE}) {
      SCOPED_TRACE(Always == TRUE ? "overrides always apply" : "overrides replace limits only");
      auto X = std::make_unique<KJobLimitWorld>();
      R.Setup(*X);
      // Written after the world is built, as its constructor resets KSched.
      KSched.AlwaysApplyQOSLimitOverride = Always;
      const kbitmap_t BM = Types(R.Types);
      char Msg[KMAX_LINE] = "stale";
      const char *Want = (Always == TRUE) ? R.WithAlways : "";
      EXPECT_EQ((Want[0] == '\0') ? SUCCESS : FAILURE,
                KJobCheckLimits(&X->J, R.Level, X->P, &BM, nullptr, nullptr, Msg));
      EXPECT_STREQ(Want, Msg);
    }
  }
}

// Generic-resource limits sit in a table of their own, on the record or its default.
TEST_F(KJobLimitTest, GenericResourceLimitsOnTheRecordOrItsDefault)
{
  struct Row {
    const char *Name;
    bool OnDefault;
    long Limit;
    int Rc;
    const char *Msg;
  };
  const Row Rows[] = {
    {"user limit below the job's 4", false, 2, FAILURE,
     "job job.1 violates active HARD MAXGRES limit of 2 for user alice  partition ALL (Req: 4  InUse: 0)"},
    {"user limit with room", false, 8, SUCCESS, ""},
    {"default user's limit", true, 3, FAILURE,
     "job job.1 violates active HARD MAXGRES limit of 3 for user alice  partition ALL (Req: 4  InUse: 0)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto X = std::make_unique<KJobLimitWorld>();
    // The table of generic resources is global and is rebuilt for each row. Its size is set after
    // the world's constructor, which resets KSched, and before the table is initialised.
    KGResReset();
    KSched.M[kxoxGRes] = 16;
    ASSERT_EQ(SUCCESS, KGResInitialize());
    const int Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
    ASSERT_GT(Gpu, 0);
    // One per task over 4 tasks is the "Req: 4" of the messages.
    X->RQ.DRes.GenericRes.SetCount(Gpu, 1); // per task: 4 in all

    // The default user is in force in every row. In the first two its record has no entry for
    // "gpu", so the user's own limit decides alone.
    KSched.DefaultU = &X->DefU;
    kpu_t *P = R.OnDefault ? &X->DefU.L.ActivePolicy : &X->U.L.ActivePolicy;
    P->GLimit = new khash_t{};
    KUHTCreate(P->GLimit, -1);
    // The hash table receives this entry along with KUFree as its free function, so it is
    // allocated with kucalloc and not with new.
    kgpu_t *G = static_cast<kgpu_t *>(kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t)));
    KGPUInitialize(G);
    G->HLimit[0] = R.Limit;
    G->SLimit[0] = R.Limit;
    // The limit is filed under the resource's name, not under the index that the job's count uses.
    KUHTAddCI(P->GLimit, "gpu", G, nullptr, KUFree);

    const kbitmap_t BM = Types({klActive, klIdle, klSystem});
    char Msg[KMAX_LINE] = "stale";
    EXPECT_EQ(R.Rc, KJobCheckLimits(&X->J, kptHard, X->P, &BM, nullptr, nullptr, Msg));
    EXPECT_STREQ(R.Msg, Msg);
    // The world goes first, while the resource table that its job's count refers to is still in
    // place.
    X.reset();
    KGResReset();
  }
}

} // namespace

// Inside a limit scope the checks answer exactly as the plain walk does, pass after pass,
// with a limit set, raised and removed between the passes wherever it sits; the remembered
// answers are used where nothing is set.
TEST_F(KJobLimitTest, ScopedChecksAnswerAsThePlainWalkAcrossPasses)
{
  size_t N = 0;
  const KJobLimitWhere *Places = KJobLimitPlaces(&N);
  // Everything a caller can see of one check, so that two passes can be compared as a whole.
  struct Outcome {
    int Rc;
    std::string Msg;
    long Remaining;
    unsigned char GoesNegative;
    bool operator==(const Outcome &O) const
    {
      return Rc == O.Rc && Msg == O.Msg && Remaining == O.Remaining &&
             GoesNegative == O.GoesNegative;
    }
  };
  // One pass: the job checked three times for each set of limit types, inside one scope.
  auto Pass = [](KJobLimitWorld &X, bool Remember) {
    // The switch is global. It is set before the scope opens and turned on again at the end of the
    // pass, so that a plain pass does not affect later tests.
    KJobLimitRemember(Remember);
    std::vector<Outcome> Out;
    const KJobLimitScope Scope;
    for (const auto &Ts : {Types({klActive}), Types({klActive, klSystem}),
                           Types({klActive, klIdle, klSystem})})
      for (int Rep = 0; Rep < 3; Rep++) {
        char Msg[KMAX_LINE] = "stale";
        long Remaining = -5;
        unsigned char GoesNegative = FALSE;
        const int Rc =
            KJobCheckLimits(&X.J, kptHard, X.P, &Ts, &Remaining, &GoesNegative, Msg);
        Out.push_back({Rc, Msg, Remaining, GoesNegative});
      }
    KJobLimitRemember(true);
    return Out;
  };
  // What is written between passes: the limit and in-use count at the place.
  struct Step {
    const char *Name;
    long Limit; // -1: none
    long Used;
  };
  // With 3 in use, a limit of 3 refuses the job and one of 10 lets it in. Going back to -1 and
  // then to 3 shows whether an answer from an earlier pass outlives its scope.
  const Step Steps[] = {{"nothing set", -1, 3},      {"limit reached", 3, 3},
                        {"limit raised", 10, 3},     {"limit removed", -1, 3},
                        {"limit set again", 3, 3}};
  long Remembered = 0;
  for (size_t I = 0; I < N; I++) {
    const KJobLimitWhere &Wh = Places[I];
    SCOPED_TRACE(Wh.Name);
    auto X = std::make_unique<KJobLimitWorld>();
    kpu_t *L = Wh.LimitOn(*X);
    kpu_t *U = (Wh.UsageOn != nullptr) ? Wh.UsageOn(*X) : L;
    ASSERT_NE(nullptr, L);
    bool Failed = false;
    for (const Step &S : Steps) {
      SCOPED_TRACE(S.Name);
      // Written while no scope is open, so no call to forget is needed.
      L->HLimit[kptMaxJob][Wh.Slot] = L->SLimit[kptMaxJob][Wh.Slot] = S.Limit;
      U->Usage[kptMaxJob][Wh.Slot] = S.Used;
      // Reading the counter also clears it, so the result is dropped here to count just the pass
      // that follows. The expectation of 0 after the plain pass depends on the same clearing.
      KJobLimitRememberedLast();
      const std::vector<Outcome> Fast = Pass(*X, true);
      Remembered += KJobLimitRememberedLast();
      // The plain walk sees the same records as the scoped pass, since a check leaves limits and
      // usage unchanged.
      const std::vector<Outcome> Plain = Pass(*X, false);
      EXPECT_EQ(0, KJobLimitRememberedLast()) << "the plain walk remembers nothing";
      ASSERT_EQ(Plain.size(), Fast.size());
      for (size_t K = 0; K < Plain.size(); K++) {
        EXPECT_TRUE(Plain[K] == Fast[K])
            << "check " << K << ": plain " << Plain[K].Rc << " '" << Plain[K].Msg << "' "
            << Plain[K].Remaining << ", scoped " << Fast[K].Rc << " '" << Fast[K].Msg << "' "
            << Fast[K].Remaining;
        Failed |= (Plain[K].Rc == FAILURE);
      }
    }
    // Guards against a place where no limit ever takes effect, which would make both passes agree
    // without testing anything.
    EXPECT_TRUE(Failed) << "the limit of some step refuses the job";
  }
  // Summed over all places and steps, so no single place is required to use a remembered answer.
  EXPECT_GT(Remembered, 0);
}

// A scope that forgets after a limit is written inside it answers as the plain walk from then
// on, at every place a limit can be kept: the job passes with nothing set (the scope keeps
// that answer), then the place's limit is reached and the scope told to forget; the next
// check refuses the job, as the plain walk does. A scope still answering from before the
// write would pass it.
TEST_F(KJobLimitTest, AScopeThatForgetsSeesALimitWrittenInsideIt)
{
  size_t N = 0;
  const KJobLimitWhere *Places = KJobLimitPlaces(&N);
  const kbitmap_t Ts = Types({klActive, klIdle, klSystem});
  // Reports the return code alone; the message and the count are passed in but not compared.
  auto Check = [&Ts](KJobLimitWorld &X) {
    char Msg[KMAX_LINE] = "";
    long Remaining = 0;
    unsigned char GoesNegative = FALSE;
    return KJobCheckLimits(&X.J, kptHard, X.P, &Ts, &Remaining, &GoesNegative, Msg);
  };
  for (size_t I = 0; I < N; I++) {
    const KJobLimitWhere &Wh = Places[I];
    SCOPED_TRACE(Wh.Name);
    auto X = std::make_unique<KJobLimitWorld>();
    kpu_t *L = Wh.LimitOn(*X);
    kpu_t *U = (Wh.UsageOn != nullptr) ? Wh.UsageOn(*X) : L;
    ASSERT_NE(nullptr, L);
    // Starts without a limit but with 3 in use, so that writing a limit of 3 later is enough to
    // change the answer.
    L->HLimit[kptMaxJob][Wh.Slot] = L->SLimit[kptMaxJob][Wh.Slot] = -1;
    U->Usage[kptMaxJob][Wh.Slot] = 3;
    {
      const KJobLimitScope Scope;
      EXPECT_EQ(SUCCESS, Check(*X));
      // Asked a second time so that the scope has the chance to answer from what it kept, before
      // the limit changes.
      EXPECT_EQ(SUCCESS, Check(*X));
      L->HLimit[kptMaxJob][Wh.Slot] = L->SLimit[kptMaxJob][Wh.Slot] = 3;
      // A limit changed while a scope is open must be followed by this call; the scope is not told
      // of writes made directly to a record.
      KJobLimitForget();
      EXPECT_EQ(FAILURE, Check(*X)) << "the limit written inside the scope";
      L->HLimit[kptMaxJob][Wh.Slot] = L->SLimit[kptMaxJob][Wh.Slot] = -1;
      // Forgetting is needed in this direction too, or a remembered refusal could outlast the
      // limit.
      KJobLimitForget();
      EXPECT_EQ(SUCCESS, Check(*X)) << "the limit removed inside the scope";
    }
    // The scope has closed by now, so this write needs no call to forget. The last check runs with
    // remembering switched off, and the switch is then put back for later tests.
    L->HLimit[kptMaxJob][Wh.Slot] = L->SLimit[kptMaxJob][Wh.Slot] = 3;
    KJobLimitRemember(false);
    EXPECT_EQ(FAILURE, Check(*X)) << "the plain walk";
    KJobLimitRemember(true);
  }
}

// Inside one scope the checks of jobs with different credentials, partitions and limit types
// answer as the plain walk does, with a limit on a credential only some of them have: an
// answer remembered for one job is not given to a job that differs in any of them.
TEST_F(KJobLimitTest, ScopedChecksOfDifferentJobsAnswerAsThePlainWalk)
{
  // A second user, group, class and QoS to swap into the world's job, with their records prepared
  // and destroyed as the world does its own.
  struct Others {
    kgcred_t U2{}, G2{};
    kclass_t C2{};
    kqos_t Q2{};
    Others()
    {
      strcpy(U2.Name, "bob");
      strcpy(G2.Name, "lab");
      strcpy(C2.Name, "debug");
      strcpy(Q2.Name, "low");
      for (kcredl_t *L : {&U2.L, &G2.L, &C2.L, &Q2.L}) {
        KPUInitialize(&L->ActivePolicy);
        KPUCreate(&L->IdlePolicy);
      }
      // The second QoS has an override record in every row, but only one row writes a limit into
      // it; in the others it has to change nothing.
      KPUCreate(&Q2.L.OverrideActivePolicy);
      KPUInitializeOverride(Q2.L.OverrideActivePolicy);
    }
    ~Others()
    {
      for (kcredl_t *L : {&U2.L, &G2.L, &C2.L, &Q2.L})
        KLimitDestroy(*L);
    }
    Others(const Others &) = delete;
    Others &operator=(const Others &) = delete;
  };
  using W = KJobLimitWorld;
  // Where the one limit of a row sits (a job limit of 1 with 1 in use, or a processor
  // limit below the job's 4).
  struct Row {
    const char *Name;
    std::function<void(W &, Others &)> Place;
  };
  const Row Rows[] = {
      {"no limit anywhere", [](W &, Others &) {}},
      {"second user", [](W &, Others &O) { KJobLimitSet(&O.U2.L.ActivePolicy, kptMaxJob, 1, 1); }},
      {"second group", [](W &, Others &O) { KJobLimitSet(&O.G2.L.ActivePolicy, kptMaxJob, 1, 1); }},
      {"second class", [](W &, Others &O) { KJobLimitSet(&O.C2.L.ActivePolicy, kptMaxJob, 1, 1); }},
      {"second QoS", [](W &, Others &O) { KJobLimitSet(&O.Q2.L.ActivePolicy, kptMaxJob, 1, 1); }},
      {"second QoS's override",
       [](W &X, Others &O) {
         // 2 in use of 4 lets the job in under its own QoS. Under the second one the override
         // lowers the limit to 2 and refuses it, so an answer kept for one QoS would be wrong for
         // the other.
         KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 4, 2);
         KJobLimitSet(O.Q2.L.OverrideActivePolicy, kptMaxJob, 2, 0);
       }},
      {"account", [](W &X, Others &) { KJobLimitSet(&X.A.L.ActivePolicy, kptMaxJob, 1, 1); }},
      {"account, idle", [](W &X, Others &) { KJobLimitSet(X.A.L.IdlePolicy, kptMaxJob, 1, 1); }},
      {"partition p2 per job",
       [](W &X, Others &) { KJobLimitSet(X.P->L.JobPolicy, kptMaxProc, 2, 0); }},
      {"default user",
       [](W &X, Others &) {
         // This counts only for the variants that set a default user. There the first user, with 3
         // in use, is refused, while the second user, with none in use, passes under the same
         // default.
         KJobLimitSet(&X.DefU.L.ActivePolicy, kptMaxJob, 3, 0);
         X.U.L.ActivePolicy.Usage[kptMaxJob][0] = 3;
       }},
      {"user, partition p2's own slot",
       [](W &X, Others &) { KJobLimitSet(&X.U.L.ActivePolicy, kptMaxJob, 1, 1, 2); }},
  };
  // The jobs checked: the world's job with one credential swapped or dropped, or checked
  // for another partition, or with the default user set.
  struct Variant {
    const char *Name;
    std::function<void(W &, Others &)> Apply;
  };
  // Variants that pass and variants that are refused by the same row sit next to each other, so an
  // answer carried over from one job to another shows up as a difference.
  const Variant Variants[] = {
      {"no account", [](W &X, Others &) { X.J.Credential.A = nullptr; }},
      {"global partition", [](W &X, Others &) { X.P = &KPar[0]; }},
      {"as made", [](W &, Others &) {}},
      {"second user", [](W &X, Others &O) { X.J.Credential.U = &O.U2; }},
      {"second group", [](W &X, Others &O) { X.J.Credential.G = &O.G2; }},
      {"second class", [](W &X, Others &O) { X.J.Credential.C = &O.C2; }},
      {"second QoS", [](W &X, Others &O) { X.J.Credential.Q = &O.Q2; }},
      {"default user set", [](W &X, Others &) { KSched.DefaultU = &X.DefU; }},
      {"second user, default user set",
       [](W &X, Others &O) {
         X.J.Credential.U = &O.U2;
         KSched.DefaultU = &X.DefU;
       }},
      {"per-partition scheduling", [](W &, Others &) { KSched.PerPartitionScheduling = TRUE; }},
  };
  const kbitmap_t TypeSets[] = {Types({klActive}), Types({klIdle}),
                                Types({klActive, klIdle, klSystem})};
  long Remembered = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto X = std::make_unique<W>();
    auto O = std::make_unique<Others>();
    R.Place(*X, *O);
    // The starting credentials and partition are kept, because the variants write directly into
    // the world.
    const kcred_t Made = X->J.Credential;
    kpar_t *const MadeP = X->P;
    // Every variant with every set of types, twice over, inside one scope.
    auto Walk = [&](bool Remember) {
      KJobLimitRemember(Remember);
      std::vector<std::string> Out;
      {
        const KJobLimitScope Scope;
        // In the second round each question has been asked before, with all the other jobs in
        // between, so answers kept apart by too little would be mixed up here.
        for (int Round = 0; Round < 2; Round++)
          for (const Variant &V : Variants)
            for (const kbitmap_t &Ts : TypeSets) {
              // Each variant changes only what it names, so everything any of them can touch is
              // put back before the next one is applied.
              X->J.Credential = Made;
              X->P = MadeP;
              KSched.DefaultU = nullptr;
              KSched.PerPartitionScheduling = FALSE;
              V.Apply(*X, *O);
              char Msg[KMAX_LINE] = "";
              const int Rc = KJobCheckLimits(&X->J, kptHard, X->P, &Ts, nullptr, nullptr, Msg);
              Out.push_back(std::string(V.Name) + ": " + std::to_string(Rc) + " " + Msg);
            }
      }
      // The second credentials are destroyed before the world, so the job must not keep pointing
      // at them. P has to be p2 again for the world's destructor to clear the right partition's
      // link.
      X->J.Credential = Made;
      X->P = MadeP;
      KSched.DefaultU = nullptr;
      KSched.PerPartitionScheduling = FALSE;
      KJobLimitRemember(true);
      return Out;
    };
    // Clears the counter left by the previous row's walks.
    KJobLimitRememberedLast();
    const std::vector<std::string> Fast = Walk(true);
    Remembered += KJobLimitRememberedLast();
    const std::vector<std::string> Plain = Walk(false);
    ASSERT_EQ(Plain.size(), Fast.size());
    for (size_t I = 0; I < Plain.size(); I++)
      EXPECT_EQ(Plain[I], Fast[I]) << "check " << I;
    // The first row sets no limit, so no refusal is expected of it.
    if (&R != &Rows[0]) {
      // Each line reads as the variant's name, a colon, the return code and the message, so ": 0 "
      // finds the checks that returned 0, the refusals.
      bool AnyRefused = false;
      for (const std::string &S : Plain)
        AnyRefused |= S.find(": 0 ") != std::string::npos;
      EXPECT_TRUE(AnyRefused) << "the row's limit refuses some job";
    }
  }
  // Without this the test could pass with both walks being plain ones.
  EXPECT_GT(Remembered, 0);
}
