/*
 * Checks policy records in three steps: creating, initialising and copying a kpu_t with its
 * generic limit table, finding or making pairing records in the hash tables of a kcredl_t, and
 * turning a job or reservation into a kpc_t consumption. KSched and KPar are globals that the
 * tests write, so the base fixture resets both before and after each test. A stack record that
 * gained a generic table is copied by value into the ActivePolicy of a kcredl_t, and KLimitDestroy
 * then releases the table through that copy.
 */
#include "KPolicy.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParReset();
  }
  void TearDown() override
  {
    KParReset();
    KSchedReset();
  }

  // Adds a generic limit entry to P (creating its table) and returns it.
  static kgpu_t *GLimit(kpu_t *P, const char *Name, long H, long S)
  {
    // A null GLimit means the record has no generic limits, so the table is made on the first
    // entry and reused for later ones.
    if (P->GLimit == nullptr) {
      P->GLimit = new khash_t{};
      KUHTCreate(P->GLimit, -1);
    }
    kgpu_t *G = (kgpu_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t));
    KGPUInitialize(G);
    // Each index gets the same pair of limits, so a test may check whichever index it likes, such
    // as HLimit[5] after a copy.
    for (int I = 0; I < KMAX_PAR; I++) {
      G->HLimit[I] = H;
      G->SLimit[I] = S;
    }
    // The table owns G from here and releases it with KUFree, which is why G comes from kucalloc
    // and not from new. The returned pointer is borrowed and dies with the table.
    KUHTAddCI(P->GLimit, Name, G, nullptr, KUFree);
    return G;
  }

  static const kgpu_t *GFind(const kpu_t *P, const char *Name)
  {
    void *V = nullptr;
    // The null test must come first, because a record without generic limits has no table to
    // search. Callers get null both for an absent table and for an absent name.
    if (P->GLimit == nullptr || KUHTGetCI(P->GLimit, Name, &V, nullptr) == FAILURE)
      return nullptr;
    return static_cast<const kgpu_t *>(V);
  }
};

TEST_F(KPolicyTest, NamesTableFollowsTheKinds)
{
  EXPECT_STREQ("[NONE]", KPolicyType[kptNONE]);
  EXPECT_STREQ("MAXJOB", KPolicyType[kptMaxJob]);
  EXPECT_STREQ("MAXPS", KPolicyType[kptMaxPS]);
  EXPECT_STREQ("MAXGRES", KPolicyType[kptMaxGRes]);
  EXPECT_STREQ("MAXARRAYJOB", KPolicyType[kptMaxArrayJob]);
  // The slot at kptLAST holds null and so ends the table. A name left out or added in the middle
  // would shift the later names away from their kinds.
  EXPECT_EQ(nullptr, KPolicyType[kptLAST]);
}

TEST_F(KPolicyTest, CreateMakesARecordWithoutLimits)
{
  // The pointer starts as a non-null junk value, so the test shows that KPUCreate overwrites it
  // and does not take it for an existing record. Reading through 0x1 below would crash.
  kpu_t *P = reinterpret_cast<kpu_t *>(0x1);
  EXPECT_EQ(FAILURE, KPUCreate(nullptr));
  ASSERT_EQ(SUCCESS, KPUCreate(&P));
  ASSERT_NE(nullptr, P);
  // A fresh record holds -1 in each soft and hard limit, which stands for no limit. Zero is a
  // different value, and the override initialiser uses it.
  for (int K = 0; K < kptLAST; K++) {
    for (int I = 0; I < KMAX_PAR; I++) {
      ASSERT_EQ(0, P->Usage[K][I]);
      ASSERT_EQ(-1, P->SLimit[K][I]);
      ASSERT_EQ(-1, P->HLimit[K][I]);
    }
  }
  EXPECT_EQ(FALSE, P->Inherited);
  EXPECT_EQ(nullptr, P->GLimit);
  // KPUFree takes a void ** so that it can null the caller's pointer. Only V is nulled; P still
  // holds the old address and must not be used afterwards.
  void *V = P;
  KPUFree(&V);
  EXPECT_EQ(nullptr, V);
}

TEST_F(KPolicyTest, InitialisersResetWhatTheyOwnAndKeepTheRest)
{
  kpu_t P{};
  kgpu_t *G = GLimit(&P, "gpu", 3, 3);
  int Owner = 0;
  P.Ptr = &Owner;
  // These values differ from what either initialiser writes, so the checks below can tell a reset
  // field from a kept one.
  P.Usage[kptMaxProc][4] = 9;
  P.HLimit[kptMaxProc][4] = 7;
  P.Inherited = TRUE;

  // The override initialiser sets limits to 0 where KPUInitialize sets -1: the hard limit 7
  // becomes 0 here and -1 after the later call.
  ASSERT_EQ(SUCCESS, KPUInitializeOverride(&P));
  EXPECT_EQ(0, P.Usage[kptMaxProc][4]);
  EXPECT_EQ(0, P.HLimit[kptMaxProc][4]);
  EXPECT_EQ(0, P.SLimit[kptMaxJob][0]);
  EXPECT_EQ(TRUE, P.Inherited) << "an override record keeps its origin";

  // The override call has already zeroed the usage, so a counter must be raised again or the next
  // check would pass without KPUInitialize doing anything.
  P.Usage[kptMaxJob][1] = 2;
  ASSERT_EQ(SUCCESS, KPUInitialize(&P));
  EXPECT_EQ(0, P.Usage[kptMaxJob][1]);
  EXPECT_EQ(-1, P.HLimit[kptMaxProc][4]);
  EXPECT_EQ(FALSE, P.Inherited);
  EXPECT_EQ(&Owner, P.Ptr);
  EXPECT_EQ(G, GFind(&P, "GPU")) << "generic limits stay";

  P.HLimit[kptMaxJob][0] = 5;
  P.Usage[kptMaxJob][0] = 4;
  G->Usage[2] = 6;
  // Clearing usage touches counters and leaves limits: usage 4 drops to 0 while hard limit 5
  // stays. A generic entry has a clear function of its own, called next.
  ASSERT_EQ(SUCCESS, KPUClearUsage(&P));
  EXPECT_EQ(0, P.Usage[kptMaxJob][0]);
  EXPECT_EQ(5, P.HLimit[kptMaxJob][0]);
  ASSERT_EQ(SUCCESS, KGPUClearUsage(G));
  EXPECT_EQ(0u, G->Usage[2]);
  EXPECT_EQ(3, G->HLimit[2]);

  for (int (*Fn)(kpu_t *) : {KPUInitialize, KPUInitializeOverride, KPUClearUsage})
    EXPECT_EQ(FAILURE, Fn(nullptr));
  EXPECT_EQ(FAILURE, KGPUInitialize(nullptr));
  EXPECT_EQ(FAILURE, KGPUClearUsage(nullptr));

  kcredl_t L{};
  // L.ActivePolicy takes over the generic table with this copy. P.GLimit is then nulled so that
  // one record alone refers to the table when KLimitDestroy frees it.
  L.ActivePolicy = P;
  P.GLimit = nullptr;
  KLimitDestroy(L);
  EXPECT_EQ(nullptr, L.ActivePolicy.GLimit);
}

TEST_F(KPolicyTest, CopyInheritsLimitsAndKeepsUsageAndOwnGenericEntries)
{
  kpu_t S{}, D{};
  KPUInitialize(&S);
  KPUInitialize(&D);
  // Limits and usage all differ between source and destination, so each check shows which side a
  // value came from. Usage 5 in the source must not replace 1 in the destination.
  S.HLimit[kptMaxNode][2] = 8;
  S.SLimit[kptMaxNode][2] = 6;
  S.Usage[kptMaxNode][2] = 5;
  D.Usage[kptMaxNode][2] = 1;
  kgpu_t *SG = GLimit(&S, "gpu", 4, 2);
  SG->Usage[0] = 3;
  GLimit(&S, "lic", 9, 9);
  GLimit(&D, "LIC", 1, 1);

  ASSERT_EQ(SUCCESS, KPUCopy(&D, &S));
  EXPECT_EQ(TRUE, D.Inherited);
  EXPECT_EQ(8, D.HLimit[kptMaxNode][2]);
  EXPECT_EQ(6, D.SLimit[kptMaxNode][2]);
  EXPECT_EQ(1, D.Usage[kptMaxNode][2]) << "usage is not inherited";

  const kgpu_t *DG = GFind(&D, "gpu");
  ASSERT_NE(nullptr, DG);
  // Both tables free their entries with KUFree, so a shared entry would be freed twice by the two
  // KLimitDestroy calls at the end.
  EXPECT_NE(SG, DG) << "the destination gets its own entry";
  EXPECT_EQ(4, DG->HLimit[5]);
  EXPECT_EQ(2, DG->SLimit[5]);
  EXPECT_EQ(0u, DG->Usage[0]);
  const kgpu_t *DL = GFind(&D, "lic");
  ASSERT_NE(nullptr, DL);
  EXPECT_EQ(1, DL->HLimit[0]) << "an entry the destination has, in any letter case, stays";
  // The two are the destination's own "LIC" and the copied "gpu". A merge that respected letter
  // case would have added "lic" as a third.
  EXPECT_EQ(2, D.GLimit->NumItems);

  EXPECT_EQ(FAILURE, KPUCopy(nullptr, &S));
  EXPECT_EQ(FAILURE, KPUCopy(&D, nullptr));

  kcredl_t LS{}, LD{};
  LS.ActivePolicy = S;
  LD.ActivePolicy = D;
  KLimitDestroy(LS);
  KLimitDestroy(LD);
}

TEST_F(KPolicyTest, CopyGLimitCreatesTheTableAndCopyLeavesOwnerAndUsage)
{
  kpu_t S{}, D{};
  KPUInitialize(&S);
  KPUInitialize(&D);
  // The source has no generic table yet, so the call succeeds without creating an empty one in the
  // destination.
  ASSERT_EQ(SUCCESS, KPUCopyGLimit(&D, &S));
  EXPECT_EQ(nullptr, D.GLimit) << "nothing to merge";
  GLimit(&S, "gpu", 4, 4);
  ASSERT_EQ(SUCCESS, KPUCopyGLimit(&D, &S));
  ASSERT_NE(nullptr, D.GLimit);
  EXPECT_NE(nullptr, GFind(&D, "gpu"));
  EXPECT_EQ(FALSE, D.Inherited) << "only KPUCopy marks a record inherited";

  kgpu_t A{}, B{};
  KGPUInitialize(&A);
  KGPUInitialize(&B);
  int Owner = 0;
  A.HLimit[3] = 7;
  A.SLimit[3] = 5;
  A.Usage[3] = 2;
  B.Ptr = &Owner;
  B.Usage[3] = 1;
  // Only the limits travel: B takes 7 and 5 from A but keeps its own usage of 1 and its owner
  // pointer.
  ASSERT_EQ(SUCCESS, KGPUCopy(&B, &A));
  EXPECT_EQ(7, B.HLimit[3]);
  EXPECT_EQ(5, B.SLimit[3]);
  EXPECT_EQ(1u, B.Usage[3]);
  EXPECT_EQ(&Owner, B.Ptr);
  EXPECT_EQ(FAILURE, KGPUCopy(nullptr, &A));

  kcredl_t LS{}, LD{};
  LS.ActivePolicy = S;
  LD.ActivePolicy = D;
  KLimitDestroy(LS);
  KLimitDestroy(LD);
}

TEST_F(KPolicyTest, GetKPUFindsOrMakesThePairingRecordInTheRightTable)
{
  struct Row {
    const char *Name;
    KXMLOTypeEnum OType;
    KLimitTypeEnum LType;
    // A pointer to member lets each row name the table the record must land in, which is read back
    // below as L.*R.Table.
    khash_t kcredl_t::*Table;
  };
  const Row Rows[] = {
    {"user active", kxoUser, klActive, &kcredl_t::UserActivePolicy},
    {"group active", kxoGroup, klActive, &kcredl_t::GroupActivePolicy},
    {"account active", kxoAcct, klActive, &kcredl_t::AcctActivePolicy},
    {"class active", kxoClass, klActive, &kcredl_t::ClassActivePolicy},
    {"qos active", kxoQOS, klActive, &kcredl_t::QOSActivePolicy},
    {"user idle", kxoUser, klIdle, &kcredl_t::UserIdlePolicy},
    {"group idle", kxoGroup, klIdle, &kcredl_t::GroupIdlePolicy},
    {"account idle", kxoAcct, klIdle, &kcredl_t::AcctIdlePolicy},
    {"class idle", kxoClass, klIdle, &kcredl_t::ClassIdlePolicy},
    {"qos idle", kxoQOS, klIdle, &kcredl_t::QOSIdlePolicy},
  };
  // One kgcred_t serves for all five object types, since the record is filed under the object's
  // name.
  kgcred_t O{};
  strcpy(O.Name, "alice");
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kcredl_t L{};
    kpu_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KLimitGetKPU(&L, &O, R.OType, R.LType, &P));
    ASSERT_NE(nullptr, P);
    EXPECT_EQ(&O, P->Ptr);
    EXPECT_EQ(-1, P->HLimit[kptMaxJob][0]);
    void *V = nullptr;
    // The table is searched directly under the owner's name, so the check does not lean on
    // KLimitGetKPU to confirm its own result.
    EXPECT_EQ(SUCCESS, KUHTGet(&(L.*R.Table), "alice", &V, nullptr));
    EXPECT_EQ(P, V);
    int Filled = 0;
    for (khash_t *HT : {&L.UserActivePolicy, &L.GroupActivePolicy, &L.AcctActivePolicy,
                        &L.ClassActivePolicy, &L.QOSActivePolicy, &L.UserIdlePolicy,
                        &L.GroupIdlePolicy, &L.AcctIdlePolicy, &L.ClassIdlePolicy,
                        &L.QOSIdlePolicy})
      Filled += HT->NumItems;
    EXPECT_EQ(1, Filled) << "exactly one table holds the record";

    // A changed limit marks the record. If the second call made or initialised a record anew, it
    // would read -1 and not 3.
    P->HLimit[kptMaxJob][0] = 3;
    kpu_t *Again = nullptr;
    ASSERT_EQ(SUCCESS, KLimitGetKPU(&L, &O, R.OType, R.LType, &Again));
    EXPECT_EQ(P, Again);
    EXPECT_EQ(3, Again->HLimit[kptMaxJob][0]) << "a found record is returned unchanged";
    KLimitDestroy(L);
  }
}

TEST_F(KPolicyTest, GetKPURefusesOtherTypesAndCreatesNothing)
{
  kgcred_t O{};
  strcpy(O.Name, "alice");
  kcredl_t L{};
  // Starting from a junk pointer shows that a refused call nulls the output, so a caller that
  // ignores the result cannot use a stale address.
  kpu_t *P = reinterpret_cast<kpu_t *>(0x1);
  EXPECT_EQ(FAILURE, KLimitGetKPU(&L, &O, kxoUser, klSystem, &P));
  EXPECT_EQ(nullptr, P);
  EXPECT_EQ(FAILURE, KLimitGetKPU(&L, &O, kxoJob, klActive, &P));
  EXPECT_EQ(FAILURE, KLimitGetKPU(&L, nullptr, kxoUser, klActive, &P));
  EXPECT_EQ(FAILURE, KLimitGetKPU(nullptr, &O, kxoUser, klActive, &P));
  EXPECT_EQ(FAILURE, KLimitGetKPU(&L, &O, kxoUser, klActive, nullptr));
  for (khash_t *HT : {&L.UserActivePolicy, &L.UserIdlePolicy, &L.QOSActivePolicy})
    EXPECT_TRUE(KUHTIsEmpty(HT));
}

TEST_F(KPolicyTest, LimitDestroyReleasesEverythingAndTablesStayUsable)
{
  kcredl_t L{};
  KPUInitialize(&L.ActivePolicy);
  GLimit(&L.ActivePolicy, "gpu", 1, 1);
  // These seven are held by pointer and must be created, while ActivePolicy is embedded in
  // kcredl_t and only needs initialising.
  for (kpu_t **PP : {&L.IdlePolicy, &L.JobPolicy, &L.RsvPolicy, &L.RsvActivePolicy,
                     &L.OverrideActivePolicy, &L.OverrideIdlePolicy, &L.OverrideJobPolicy})
    ASSERT_EQ(SUCCESS, KPUCreate(PP));
  GLimit(L.IdlePolicy, "gpu", 1, 1);
  GLimit(L.OverrideJobPolicy, "lic", 1, 1);
  kgcred_t U{};
  strcpy(U.Name, "bob");
  kpu_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&L, &U, kxoUser, klActive, &P));
  // Generic tables now hang at three depths: in the embedded record, in records held by pointer,
  // and in a record inside a pairing table. The release has to reach all of them.
  GLimit(P, "gpu", 2, 2);
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&L, &U, kxoQOS, klIdle, &P));

  KLimitDestroy(L);
  EXPECT_EQ(nullptr, L.ActivePolicy.GLimit);
  for (kpu_t *Q : {L.IdlePolicy, L.JobPolicy, L.RsvPolicy, L.RsvActivePolicy,
                   L.OverrideActivePolicy, L.OverrideIdlePolicy, L.OverrideJobPolicy})
    EXPECT_EQ(nullptr, Q);
  EXPECT_TRUE(KUHTIsEmpty(&L.UserActivePolicy));
  EXPECT_TRUE(KUHTIsEmpty(&L.QOSIdlePolicy));

  ASSERT_EQ(SUCCESS, KLimitGetKPU(&L, &U, kxoUser, klActive, &P)) << "the table is usable";
  // The limit of -1 shows a newly made record under the same name, after the earlier one was
  // released.
  EXPECT_EQ(-1, P->HLimit[kptMaxJob][0]);
  KLimitDestroy(L);
  KLimitDestroy(L); // a second release finds nothing left
}

// -- consumption of jobs and reservations

class KPCFromJobTest : public KPolicyTest {
 protected:
  void SetUp() override
  {
    // The base SetUp comes first because it resets KPar, which would wipe the MaxPPN written
    // below.
    KPolicyTest::SetUp();
    // The job only points at RQ. Both are members of the fixture, so the request lasts as long as
    // the job.
    J.Req[0] = &RQ;
    RQ.DRes.Mem = 100;
    RQ.TaskCount = 8;
    J.TotalProcCount = 8;
    J.WCLimit = 3600;
    J.RemainingTime = 600;
    J.Alloc.NC = 2;
    J.Request.TC = 8;
    KPar[0].MaxPPN = 4;
  }
  kjob_t J{};
  kreq_t RQ{};
};

TEST_F(KPCFromJobTest, ActiveAndIdleJobsWeighTheirOwnTimeAndNodes)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    int ReqNC, ReqTC, MaxPPN;
    long WantWC, WantNode;
  };
  // Active rows ignore the 5 requested nodes and take the 2 allocated ones. Idle rows without a
  // node count derive it: 8 tasks at 4 per node give 2, 3 tasks give 1, and with a node size of 0,
  // which cannot be divided by, 3 tasks give 3.
  const Row Rows[] = {
    {"running: remaining time, allocated nodes", kjsRunning, 5, 8, 4, 600, 2},
    {"starting counts as active", kjsStarting, 5, 8, 4, 600, 2},
    {"idle: walltime limit, requested nodes", kjsIdle, 5, 8, 4, 3600, 5},
    {"idle without node count: tasks per node", kjsIdle, 0, 8, 4, 3600, 2},
    {"idle, fewer tasks than a node: one node", kjsIdle, 0, 3, 4, 3600, 1},
    {"idle, no node size known: a node per task", kjsIdle, 0, 3, 0, 3600, 3},
    {"suspended counts as idle", kjsSuspended, 0, 8, 4, 3600, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J.State = R.State;
    J.Request.NC = R.ReqNC;
    J.Request.TC = R.ReqTC;
    KPar[0].MaxPPN = R.MaxPPN;
    kpc_t PC;
    ASSERT_EQ(SUCCESS, KPCFromJob(&J, &PC));
    EXPECT_EQ(1, PC.Job);
    // Processors come from TotalProcCount and memory from the request's own task count, 100 * 8 =
    // 800, so both stay put in rows that ask for 3 tasks.
    EXPECT_EQ(8, PC.Proc);
    EXPECT_EQ(R.WantWC, PC.WC);
    EXPECT_EQ(R.WantNode, PC.Node);
    EXPECT_EQ(8 * R.WantWC, PC.PS);
    EXPECT_EQ(800, PC.Mem);
    EXPECT_EQ(0, PC.ArrayJob);
  }
}

TEST_F(KPCFromJobTest, WholeNodeJobsWeighNodeSecondsUnderTheSchedulerFlag)
{
  J.State = kjsRunning;
  RQ.NAccessPolicy = knacSingleJob;
  kpc_t PC;
  KPCFromJob(&J, &PC);
  EXPECT_EQ(8 * 600, PC.PS) << "without the flag processors count";
  // Flag and access policy must both apply. With them the 2 allocated nodes weigh 2 * 600 = 1200;
  // with either one absent the 8 processors weigh 4800.
  bmset(&KSched.Flags, kschedfNodeAllocMaxPS);
  KPCFromJob(&J, &PC);
  EXPECT_EQ(2 * 600, PC.PS);
  RQ.NAccessPolicy = knacShared;
  KPCFromJob(&J, &PC);
  EXPECT_EQ(8 * 600, PC.PS) << "shared jobs still count processors";
}

TEST_F(KPCFromJobTest, LargeJobsDoNotOverflow)
{
  J.State = kjsIdle;
  J.TotalProcCount = 200000;
  J.WCLimit = 30L * 86400;
  RQ.DRes.Mem = 2000000;
  RQ.TaskCount = 200000;
  kpc_t PC;
  KPCFromJob(&J, &PC);
  // 200000 processors times 2592000 seconds is far beyond 32 bits, so the product has to be formed
  // in a 64-bit type and not widened afterwards.
  EXPECT_EQ(518400000000L, PC.PS);
  EXPECT_EQ(400000000000L, PC.Mem);
}

TEST_F(KPCFromJobTest, NegativeOrHugeAmountsStayAtTheBounds)
{
  struct Row {
    const char *Name;
    long WCLimit;
    int Procs, Mem, Tasks;
    long WantWC, WantPS, WantMem;
  };
  // The second row multiplies the largest int by KMAX_TIME and by itself. Both products stay below
  // the signed 64-bit maximum of about 9.22e18, so no clamping is expected.
  const Row Rows[] = {
      // a negative wall time would pass every maximum: it counts as the longest
      {"negative wall time", -5, 8, 100, 8, KMAX_TIME, 8 * KMAX_TIME, 800},
      {"largest counts fit", KMAX_TIME, 2147483647, 2147483647, 2147483647, KMAX_TIME,
       4595615004580000000L, 4611686014132420609L},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J.State = kjsIdle;
    J.WCLimit = R.WCLimit;
    J.TotalProcCount = R.Procs;
    RQ.DRes.Mem = R.Mem;
    RQ.TaskCount = R.Tasks;
    kpc_t PC;
    KPCFromJob(&J, &PC);
    EXPECT_EQ(R.WantWC, PC.WC);
    EXPECT_EQ(R.WantPS, PC.PS);
    EXPECT_EQ(R.WantMem, PC.Mem);
  }
}

TEST_F(KPCFromJobTest, ArrayFlagAndGenericResourcesAreCounted)
{
  KGResReset();
  KSched.M[kxoxGRes] = 16;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  int Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
  RQ.DRes.GenericRes.SetCount(Gpu, 2);
  bmset(&J.IFlags, kjifIsArrayJob);
  kpc_t PC;
  KPCFromJob(&J, &PC);
  EXPECT_EQ(1, PC.ArrayJob);
  // The expected 16 is 2 per task times 8 tasks. It equals the table size set above only by
  // coincidence.
  EXPECT_EQ(16, PC.GRes.GetIndexCount(Gpu)) << "per task times tasks";
  // The count storage is released before the generic resource names are reset. The fixtures do not
  // call KGResReset, so the test must leave that state clean itself.
  RQ.DRes.GenericRes.Free();
  KGResReset();
}

TEST_F(KPCFromJobTest, NullArgumentsChangeNothing)
{
  kpc_t PC;
  PC.Proc = 42;
  // Unlike the record functions, which answer FAILURE to null, the consumption functions report
  // SUCCESS and leave the output as it was; 42 marks that.
  EXPECT_EQ(SUCCESS, KPCFromJob(nullptr, &PC));
  EXPECT_EQ(42, PC.Proc);
  EXPECT_EQ(SUCCESS, KPCFromJob(&J, nullptr));
  EXPECT_EQ(SUCCESS, KPCFromRsv(nullptr, &PC));
  EXPECT_EQ(42, PC.Proc);
}

TEST_F(KPolicyTest, ReservationsWeighTheirProcessorsNodesAndDuration)
{
  struct Row {
    const char *Name;
    int AllocPC, Procs, ReqTC, ReqNC, AllocNC;
    unsigned long Start, End;
    long WantProc, WantNode, WantWC;
  };
  // Processors are the allocated count if there is one, else the per-task figure, not multiplied:
  // 2 per task with 4 tasks gives 2, not 8. Nodes are the larger of requested and allocated. Start
  // and end are unsigned, so 1000 - 5000 would wrap to a huge duration unless caught and counted
  // as 0.
  const Row Rows[] = {
    {"allocated processors first", 12, 2, 4, 3, 5, 1000, 4600, 12, 5, 3600},
    {"then processors per task with tasks", 0, 2, 4, 6, 5, 1000, 1100, 2, 6, 100},
    {"per-task processors without tasks: one", 0, 2, 0, 1, 0, 1000, 1100, 1, 1, 100},
    {"whole-node request: one", 0, -1, 4, 1, 0, 1000, 1100, 1, 1, 100},
    {"end before start weighs no time", 4, 0, 0, 1, 1, 5000, 1000, 4, 1, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    krsv_t Rsv{};
    Rsv.AllocPC = R.AllocPC;
    Rsv.DRes.Procs = R.Procs;
    Rsv.ReqTC = R.ReqTC;
    Rsv.ReqNC = R.ReqNC;
    Rsv.AllocNC = R.AllocNC;
    Rsv.StartTime = R.Start;
    Rsv.EndTime = R.End;
    Rsv.ReqMemory = 512;
    kpc_t PC;
    ASSERT_EQ(SUCCESS, KPCFromRsv(&Rsv, &PC));
    EXPECT_EQ(1, PC.Job);
    EXPECT_EQ(R.WantProc, PC.Proc);
    EXPECT_EQ(R.WantNode, PC.Node);
    EXPECT_EQ(R.WantWC, PC.WC);
    EXPECT_EQ(R.WantProc * R.WantWC, PC.PS);
    EXPECT_EQ(512, PC.Mem);
    EXPECT_EQ(0, PC.PE);
  }
}

} // namespace
