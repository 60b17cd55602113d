/*
 * Checks that adding the usage of a job or reservation to limit records, and taking it back,
 * changes the right kinds, records and partition slots. The fixture links one running job to five
 * credentials, and Adjust calls KPolicyAdjustUsage with no record given, so the usage goes to the
 * records of those credentials. Slot 0 of a record is the global count, and slot 2 belongs to the
 * partition of the job's requirement. The one-call adjustments are compared with the separate
 * calls by adding with one and removing with the other.
 */
#include "KPolicy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

// A running job with every credential, each credential with an active and an idle record.
class KPolicyAdjustTest : public ::testing::Test {
 protected:
  // The resets come first because the scheduler and partition tables are global and may hold
  // values from an earlier test; a reset after the lines below would lose what they write to
  // KPar[0].
  void SetUp() override
  {
    KSchedReset();
    KParReset();
    KPar[0].MaxPPN = 4;
    KPar[0].UpRes.Procs = 64; // one processor a task of 64 up: 4 processor equivalents
    strcpy(U.Name, "alice");
    strcpy(G.Name, "staff");
    strcpy(A.Name, "physics");
    strcpy(C.Name, "batch");
    strcpy(Q.Name, "high");
    // ActivePolicy lies inside the limit and is initialised in place, while IdlePolicy is a
    // pointer that KPUCreate fills. Both must exist for all five credentials, since tests read the
    // idle records even after an active adjustment.
    for (kcredl_t *L : Limits()) {
      KPUInitialize(&L->ActivePolicy);
      KPUCreate(&L->IdlePolicy);
    }
    J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
    strcpy(J.Name, "job.1");
    J.Req[0] = &RQ;
    J.State = kjsRunning;
    J.TotalProcCount = 4;
    // RemainingTime differs from WCLimit, and Alloc.NC from Request.NC, so a count shows which one
    // was used: active usage takes 100 seconds and 2 nodes, idle usage 1000 seconds and 3 nodes.
    J.RemainingTime = 100;
    J.WCLimit = 1000;
    J.Alloc.NC = 2;
    J.Request.NC = 3;
    RQ.DRes.Procs = 1;
    RQ.DRes.Mem = 10;
    RQ.TaskCount = 4;
    // Usage lands in slot 2 besides slot 0, unless a test passes another partition or changes this
    // index.
    RQ.PtIndex = 2;
  }
  void TearDown() override
  {
    for (kcredl_t *L : Limits())
      KLimitDestroy(*L);
    KParReset();
    KSchedReset();
  }
  // The pointers lead to the fixture's own members, so a loop over them changes the limits the job
  // uses. A further credential with limits has to be listed here too, or it is neither initialised
  // nor checked nor destroyed.
  std::array<kcredl_t *, 5> Limits() { return {&U.L, &G.L, &A.L, &C.L, &Q.L}; }

  // With no reservation and no record array, KPolicyAdjustUsage finds the records through J. Count
  // is a signed multiplier: 1 adds the job once, -1 removes it once. The message and the violation
  // flag end up in the fixture, to be read after the call.
  int Adjust(KLimitTypeEnum LT, int Count, const kpar_t *P = nullptr)
  {
    return KPolicyAdjustUsage(&J, nullptr, P, LT, nullptr, kxoNONE, Count, EMsg, &Violation);
  }

  kgcred_t U{}, G{}, A{};
  kclass_t C{};
  kqos_t Q{};
  kjob_t J{};
  kreq_t RQ{};
  // Starts with text so that an empty string after a call proves that the call cleared it.
  char EMsg[KMAX_LINE] = "stale";
  // Neither TRUE nor FALSE, so a flag written by the call can be told from one left alone.
  unsigned char Violation = 9;
};

// Adds the job twice and removes it twice. The amounts come from the job at each call, so a
// removal cancels an addition only while the job's processors, times and memory stay the same in
// between.
TEST_F(KPolicyAdjustTest, AddCountsEveryKindInGlobalAndJobSlotAndRemoveUndoesIt)
{
  struct Row {
    const char *Name;
    KActivePolicyTypeEnum Kind;
    long Want;
  };
  // The job has 4 tasks with 1 processor and 10 units of memory each and 100 seconds left, which
  // gives 4 * 100 = 400 processor-seconds and 4 * 10 = 40 of memory.
  const Row Rows[] = {
    {"jobs", kptMaxJob, 1},        {"allocated nodes", kptMaxNode, 2},
    {"processor equivalents", kptMaxPE, 4}, {"processors", kptMaxProc, 4},
    {"processor-seconds", kptMaxPS, 400}, {"remaining seconds", kptMaxWC, 100},
    {"memory of all tasks", kptMaxMem, 40}, {"not an array job", kptMaxArrayJob, 0},
    {"nothing for none", kptNONE, 0},
  };
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(FALSE, Violation);
  EXPECT_STREQ("", EMsg);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    for (kcredl_t *L : Limits()) {
      EXPECT_EQ(R.Want, L->ActivePolicy.Usage[R.Kind][0]);
      EXPECT_EQ(R.Want, L->ActivePolicy.Usage[R.Kind][2]);
      // Slot 1 is neither the global slot nor the job's partition, so nothing may reach it.
      EXPECT_EQ(0, L->ActivePolicy.Usage[R.Kind][1]);
      EXPECT_EQ(0, L->IdlePolicy->Usage[R.Kind][0]) << "active usage only";
    }
  }
  // A second addition adds to the first instead of replacing it: 400 + 400 = 800.
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(800, U.L.ActivePolicy.Usage[kptMaxPS][0]);
  ASSERT_EQ(SUCCESS, Adjust(klActive, -1));
  ASSERT_EQ(SUCCESS, Adjust(klActive, -1));
  // Sweeps all kinds and slots, not just those in the table, so usage left behind in a wrong place
  // shows up too.
  for (kcredl_t *L : Limits())
    for (int K = 0; K < kptLAST; K++)
      for (int S = 0; S < KMAX_PAR; S++)
        ASSERT_EQ(0, L->ActivePolicy.Usage[K][S]) << K << "/" << S;
}

TEST_F(KPolicyAdjustTest, IdleUsageGoesToIdleRecordsWithTheJobsRequest)
{
  J.State = kjsIdle;
  ASSERT_EQ(SUCCESS, Adjust(klIdle, 1));
  for (kcredl_t *L : Limits()) {
    EXPECT_EQ(1, L->IdlePolicy->Usage[kptMaxJob][0]);
    // This is Request.NC; the allocated count of 2 is used for active usage.
    EXPECT_EQ(3, L->IdlePolicy->Usage[kptMaxNode][2]);
    // A waiting job is charged its full WCLimit, not the 100 seconds in RemainingTime.
    EXPECT_EQ(1000, L->IdlePolicy->Usage[kptMaxWC][0]);
    EXPECT_EQ(0, L->ActivePolicy.Usage[kptMaxJob][0]);
  }
}

// A partition with a positive index takes the place of RQ.PtIndex, and slot 0 is counted either
// way. Nothing is removed between the three calls, so later expectations include the earlier
// additions.
TEST_F(KPolicyAdjustTest, PartitionArgumentChoosesTheSlot)
{
  kpar_t P{};
  P.Index = 5;
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1, &P));
  EXPECT_EQ(1, U.L.ActivePolicy.Usage[kptMaxJob][5]);
  EXPECT_EQ(0, U.L.ActivePolicy.Usage[kptMaxJob][2]);
  EXPECT_EQ(1, U.L.ActivePolicy.Usage[kptMaxJob][0]);

  P.Index = 0; // the global partition falls back to the requirement's
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1, &P));
  // Slot 2 was still 0 after the first call, so this 1 comes from the fallback alone.
  EXPECT_EQ(1, U.L.ActivePolicy.Usage[kptMaxJob][2]);

  RQ.PtIndex = -1; // not bound to one partition: the global slot only
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(3, U.L.ActivePolicy.Usage[kptMaxJob][0]);
}

// A pairing record hangs from one credential and is keyed by another. It is counted only when the
// key matches the job's own credential and the record is of the adjusted type, active or idle. The
// records are obtained before the adjustment so that they exist when it runs.
TEST_F(KPolicyAdjustTest, PairingRecordsOfTheJobsCredentialsAreCounted)
{
  kpu_t *GU = nullptr, *GOther = nullptr, *UQ = nullptr, *QC = nullptr, *CIdle = nullptr;
  kgcred_t Other{};
  strcpy(Other.Name, "bob");
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&G.L, &U, kxoUser, klActive, &GU));
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&G.L, &Other, kxoUser, klActive, &GOther));
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&U.L, &Q, kxoQOS, klActive, &UQ));
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&C.L, &A, kxoAcct, klIdle, &CIdle));
  // A class within a QoS is filed under kxoUser, with a key made of class+ and the class name. If
  // that form changed on one side only, the adjustment would no longer find this record and it
  // would stay at 0.
  kclass_t ClassKey{};
  strcpy(ClassKey.Name, "class+batch");
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&Q.L, &ClassKey, kxoUser, klActive, &QC));

  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(4, GU->Usage[kptMaxProc][0]) << "user alice within group staff";
  EXPECT_EQ(4, GU->Usage[kptMaxProc][2]);
  EXPECT_EQ(4, UQ->Usage[kptMaxProc][0]) << "qos high within user alice";
  EXPECT_EQ(4, QC->Usage[kptMaxProc][0]) << "class batch within qos high";
  EXPECT_EQ(0, GOther->Usage[kptMaxProc][0]) << "another user's record";
  EXPECT_EQ(0, CIdle->Usage[kptMaxProc][0]) << "idle pairing for active usage";

  J.Credential.C = nullptr; // no class: no per-class record of the qos
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  // The user's record for the QoS goes on from 4 to 8, while the class record keeps the 4 of the
  // first call.
  EXPECT_EQ(8, UQ->Usage[kptMaxProc][0]);
  EXPECT_EQ(4, QC->Usage[kptMaxProc][0]);
}

// An exemption covers a single kind: with kptMaxProc exempt the processor count stays 0 in all
// five records, yet processor-seconds still reach 4 * 100 = 400.
TEST_F(KPolicyAdjustTest, QOSExemptKindsAreCountedNowhere)
{
  bmset(&Q.ExemptFromLimits, kptMaxProc);
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  for (kcredl_t *L : Limits()) {
    EXPECT_EQ(0, L->ActivePolicy.Usage[kptMaxProc][0]);
    EXPECT_EQ(1, L->ActivePolicy.Usage[kptMaxJob][0]);
    EXPECT_EQ(400, L->ActivePolicy.Usage[kptMaxPS][0]);
  }
}

// The adjustment of all the job's records works out the amounts once; each record must get
// what the one-record adjustment gives it: taking that back from each record leaves every
// slot at 0, for jobs whose QoS exempts no kind, one kind, several or every kind, adding and
// removing, in the job's own slot or a partition's.
TEST_F(KPolicyAdjustTest, EachRecordGetsWhatTheOneRecordAdjustmentGives)
{
  struct Row {
    const char *Name;
    std::vector<int> Exempt;
    int Count;
    int Par; // 0: the job's slot
  };
  // The row that exempts every kind lists 0 to 9 by hand, so it has to be extended if kptLAST ever
  // grows beyond 10.
  const Row Rows[] = {
    {"nothing exempt", {}, 1, 0},
    {"processors exempt", {kptMaxProc}, 1, 0},
    {"several exempt, removal", {kptMaxJob, kptMaxPS, kptMaxMem}, -1, 0},
    {"every kind exempt", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, 0},
    {"count of three in partition slot 5", {kptMaxNode}, 3, 5},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Q is shared by all rows, so the bits set for the row before have to go first.
    bmclear(&Q.ExemptFromLimits);
    for (int K : R.Exempt)
      bmset(&Q.ExemptFromLimits, K);
    kpar_t P{};
    P.Index = R.Par;
    ASSERT_EQ(SUCCESS, Adjust(klActive, R.Count, (R.Par > 0) ? &P : nullptr));
    kpc_t PC;
    // PC holds the job's amounts for a count of 1 and serves all five records; the call below
    // scales them by its own count.
    KPCFromJob(&J, &PC);
    // Must name the same slot that Adjust used above, or the removal would leave one slot positive
    // and another negative.
    const int Slot = (R.Par > 0) ? R.Par : RQ.PtIndex;
    // All slots would also end at 0 if both adjustments did nothing, so the test records whether
    // anything was counted at all. Slot 0 is enough for that, as it is counted whichever partition
    // is chosen.
    bool Counted = false;
    for (kcredl_t *L : Limits()) {
      for (int K = 0; K < kptLAST; K++)
        Counted = Counted || L->ActivePolicy.Usage[K][0] != 0;
      // The negated count undoes the row: a count of 3 is taken back with -3 in slots 0 and 5, and
      // the row that removed the job once gets it back with 1.
      ASSERT_EQ(SUCCESS, __KPolicyAdjustUsage(&J, &L->ActivePolicy, &PC, -R.Count, Slot,
                                              nullptr, nullptr));
    }
    EXPECT_EQ(R.Exempt.size() < kptLAST, Counted);
    for (kcredl_t *L : Limits())
      for (int K = 0; K < kptLAST; K++)
        for (int S = 0; S < KMAX_PAR; S++)
          ASSERT_EQ(0, L->ActivePolicy.Usage[K][S]) << K << "/" << S;
  }
}

// The two active adjustments of a running job in one call (the global record, then the
// job's records) must count exactly what the two separate calls count: adding with one and
// taking back with the other leaves every slot of every record at 0, whatever the QoS
// exempts, the count and the job's partition slot (one out of range counts in slot 0).
TEST_F(KPolicyAdjustTest, ActiveAdjustmentInOneCallCountsWhatTheTwoCallsCount)
{
  struct Row {
    const char *Name;
    std::vector<int> Exempt;
    int Count;
    int PtIndex;
  };
  const Row Rows[] = {
    {"nothing exempt", {}, 1, 2},
    {"processors exempt, removal", {kptMaxProc}, -1, 2},
    {"several exempt, count of three", {kptMaxJob, kptMaxPS, kptMaxMem}, 3, 5},
    {"global slot only", {}, 2, 0},
    {"slot out of range", {kptMaxNode}, 1, KMAX_PAR + 3},
  };
  // Plays the global record, which belongs to no credential and reaches the calls by pointer.
  kpu_t GPU{};
  KPUInitialize(&GPU);
  kpu_t *UQ = nullptr;
  // A pairing record takes part as well, so the one-call version is held to those and not just to
  // the five direct records.
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&U.L, &Q, kxoQOS, klActive, &UQ));
  // The global record must stay first, because the check below tells it from the job's records by
  // index 0.
  std::vector<kpu_t *> Records{&GPU, UQ};
  for (kcredl_t *L : Limits())
    Records.push_back(&L->ActivePolicy);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&Q.ExemptFromLimits);
    for (int K : R.Exempt)
      bmset(&Q.ExemptFromLimits, K);
    RQ.PtIndex = R.PtIndex;
    // Each way of counting serves once as the adder and once as the remover. A wrong amount that
    // one way both adds and removes would cancel itself out, but it cannot cancel against the
    // other way.
    for (const bool OneFirst : {false, true}) {
      SCOPED_TRACE(OneFirst ? "one call adds" : "two calls add");
      // The first call is given a record and counts that one alone; the second is given none and
      // counts the records of the job's credentials. A failing ASSERT in here leaves only the
      // lambda, so the test body carries on.
      auto Two = [&](int Count) {
        ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, nullptr, klActive, &GPU, kxoALL,
                                              Count, nullptr, nullptr));
        ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, nullptr, klActive, nullptr, kxoALL,
                                              Count, nullptr, nullptr));
      };
      if (OneFirst)
        ASSERT_EQ(SUCCESS, KPolicyAdjustActiveUsage(&J, &GPU, R.Count));
      else
        Two(R.Count);
      bool Counted[2] = {false, false}; // the global record, the job's records
      for (size_t I = 0; I < Records.size(); I++)
        for (int K = 0; K < kptLAST; K++)
          Counted[I > 0] = Counted[I > 0] || Records[I]->Usage[K][0] != 0;
      EXPECT_TRUE(Counted[0]);
      EXPECT_TRUE(Counted[1]);
      if (OneFirst)
        Two(-R.Count);
      else
        ASSERT_EQ(SUCCESS, KPolicyAdjustActiveUsage(&J, &GPU, -R.Count));
      // The records are reused by the next pass and the next row, so a leftover here would spoil
      // their results too.
      for (size_t I = 0; I < Records.size(); I++)
        for (int K = 0; K < kptLAST; K++)
          for (int S = 0; S < KMAX_PAR; S++)
            ASSERT_EQ(0, Records[I]->Usage[K][S]) << "record " << I << ", " << K << "/" << S;
    }
  }
  // Nothing to count without requirements or without the global record.
  J.Req[0] = nullptr;
  // A refusal has to come before anything is counted. The loop at the end finds the job count
  // still 0 in every record, including the global record that this call was given.
  EXPECT_EQ(FAILURE, KPolicyAdjustActiveUsage(&J, &GPU, 1));
  J.Req[0] = &RQ;
  EXPECT_EQ(FAILURE, KPolicyAdjustActiveUsage(&J, nullptr, 1));
  for (kpu_t *P : Records)
    EXPECT_EQ(0, P->Usage[kptMaxJob][0]);
}

// The idle adjustments of an eligible job in one call (the global record, the partition's
// record, then the job's idle records in the partition's slot) must count exactly what the
// separate calls count: adding with one and taking back with the other leaves every slot of
// every record at 0, whatever the QoS exempts, the count, the records given and the slot
// (the partition's, else the job's; one out of range counts in slot 0).
TEST_F(KPolicyAdjustTest, IdleAdjustmentInOneCallCountsWhatTheSeparateCallsCount)
{
  struct Row {
    const char *Name;
    std::vector<int> Exempt;
    int Count;
    int ParIndex; // 0: no partition given
    int PtIndex;
    // Tell whether the global and the partition record are passed; one that is left out is passed
    // as null and must stay untouched.
    bool Global, Par;
  };
  const Row Rows[] = {
    {"global and partition records", {}, 1, 3, 2, true, true},
    {"no global record", {kptMaxProc}, 1, 3, 2, false, true},
    {"no partition given, the job's slot", {}, -1, 0, 4, true, false},
    {"partition without a record of its own", {kptMaxJob, kptMaxMem}, 2, 5, 2, true, false},
    {"job's slot out of range", {kptMaxNode}, 1, 0, KMAX_PAR + 2, true, false},
    {"job's records alone", {}, 3, 0, 1, false, false},
  };
  J.State = kjsIdle;
  kpu_t GPU{}, PPU{};
  KPUInitialize(&GPU);
  KPUInitialize(&PPU);
  kpu_t *UQ = nullptr;
  ASSERT_EQ(SUCCESS, KLimitGetKPU(&U.L, &Q, kxoQOS, klIdle, &UQ));
  // Index 0 is the global record, index 1 the partition's, and the rest belong to the job. The
  // expected value in the loop below relies on this order.
  std::vector<kpu_t *> Records{&GPU, &PPU, UQ};
  for (kcredl_t *L : Limits())
    Records.push_back(L->IdlePolicy);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    bmclear(&Q.ExemptFromLimits);
    for (int K : R.Exempt)
      bmset(&Q.ExemptFromLimits, K);
    RQ.PtIndex = R.PtIndex;
    kpar_t P{};
    strcpy(P.Name, "part");
    P.Index = R.ParIndex;
    // With index 0 no partition is passed, and the slot then comes from RQ.PtIndex.
    const kpar_t *PArg = (R.ParIndex > 0) ? &P : nullptr;
    // This G hides the fixture's group G for the rest of the loop body; the group's limit is still
    // reached through Limits().
    kpu_t *G = R.Global ? &GPU : nullptr, *PP = R.Par ? &PPU : nullptr;
    for (const bool OneFirst : {false, true}) {
      SCOPED_TRACE(OneFirst ? "one call adds" : "separate calls add");
      auto Separate = [&](int Count) {
        // A null record must not be passed on: KPolicyAdjustUsage would take it as a request to
        // count the records of the job's credentials, which the last call already does, and they
        // would be counted twice.
        if (G != nullptr) {
          ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, &KPar[0], klIdle, G, kxoALL, Count,
                                                nullptr, nullptr));
        }
        if (PP != nullptr) {
          ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, PArg, klIdle, PP, kxoALL, Count,
                                                nullptr, nullptr));
        }
        ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, PArg, klIdle, nullptr, kxoALL, Count,
                                              nullptr, nullptr));
      };
      if (OneFirst)
        ASSERT_EQ(SUCCESS, KPolicyAdjustIdleUsage(&J, PArg, G, PP, R.Count));
      else
        Separate(R.Count);
      // Each record given counts, and only those; the job's records always do.
      for (size_t I = 0; I < Records.size(); I++) {
        bool Counted = false;
        for (int K = 0; K < kptLAST; K++)
          Counted = Counted || Records[I]->Usage[K][0] != 0;
        const bool Want = (I == 0) ? R.Global : (I == 1) ? R.Par : true;
        EXPECT_EQ(Want, Counted) << "record " << I;
      }
      if (OneFirst)
        Separate(-R.Count);
      else
        ASSERT_EQ(SUCCESS, KPolicyAdjustIdleUsage(&J, PArg, G, PP, -R.Count));
      for (size_t I = 0; I < Records.size(); I++)
        for (int K = 0; K < kptLAST; K++)
          for (int S = 0; S < KMAX_PAR; S++)
            ASSERT_EQ(0, Records[I]->Usage[K][S]) << "record " << I << ", " << K << "/" << S;
    }
  }
  // Nothing counts for a job without requirements.
  J.Req[0] = nullptr;
  // Both records are given, so the loop below also shows that neither was counted before the call
  // failed.
  EXPECT_EQ(FAILURE, KPolicyAdjustIdleUsage(&J, nullptr, &GPU, &PPU, 1));
  J.Req[0] = &RQ;
  for (kpu_t *PU : Records)
    EXPECT_EQ(0, PU->Usage[kptMaxJob][0]);
}

TEST_F(KPolicyAdjustTest, RemovingWhatWasNeverAddedReportsTheViolatedLimit)
{
  // A negative usage is a violation only where a positive limit exists, so the user gets one.
  // Removing one job takes the usage from 0 to -1.
  U.L.ActivePolicy.HLimit[kptMaxJob][0] = 5;
  // A violation does not make the call fail; a caller learns of it only from the flag and the
  // message.
  ASSERT_EQ(SUCCESS, Adjust(klActive, -1));
  EXPECT_EQ(TRUE, Violation);
  EXPECT_STREQ("INFO:    Violates [] MAXJOB\n", EMsg);
  EXPECT_EQ(-1, U.L.ActivePolicy.Usage[kptMaxJob][0]) << "the negative value stays";
  // The group's record is still adjusted, from 0 to -4, so a violation reported for one record
  // neither stops nor undoes the adjustment of the others.
  EXPECT_EQ(-4, G.L.ActivePolicy.Usage[kptMaxProc][0]);
}

TEST_F(KPolicyAdjustTest, GoingNegativeWithoutAPositiveLimitIsNoViolation)
{
  struct Row {
    const char *Name;
    long H, S;
    unsigned char Want;
  };
  // Here -1 means unset, and 0 does not count as positive. One limit above 0, hard or soft, is
  // enough to make the drop from 0 to -2 a violation.
  const Row Rows[] = {
    {"no limit", -1, -1, FALSE},
    {"limit 0", 0, 0, FALSE},
    {"soft limit only", -1, 2, TRUE},
    {"hard limit only", 2, -1, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kpu_t P{};
    KPUInitialize(&P);
    P.HLimit[kptMaxNode][3] = R.H;
    P.SLimit[kptMaxNode][3] = R.S;
    unsigned char V = FALSE;
    char Msg[KMAX_LINE] = "";
    // The two object types give the message its user[qos] part. The limits sit in slot 3, the slot
    // being adjusted.
    EXPECT_EQ(SUCCESS, __KPolicyAdjustSingleUsage(&P, -2, kptMaxNode, 3, kxoUser, kxoQOS, &V, Msg));
    EXPECT_EQ(-2, P.Usage[kptMaxNode][3]);
    EXPECT_EQ(R.Want, V);
    EXPECT_STREQ(R.Want ? "INFO:    Violates user[qos] MAXNODE\n" : "", Msg);
  }
}

TEST_F(KPolicyAdjustTest, ProcessorSecondsBeyond32BitsAreCountedExactly)
{
  // 100000 processors for 1000000 seconds make 100000000000 processor-seconds, far past the
  // 4294967295 that 32 bits can hold, so one 32-bit step in the product would spoil the count.
  J.TotalProcCount = 100000;
  J.RemainingTime = 1000000;
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(100000000000L, U.L.ActivePolicy.Usage[kptMaxPS][0]);
  ASSERT_EQ(SUCCESS, Adjust(klActive, -1));
  EXPECT_EQ(0, U.L.ActivePolicy.Usage[kptMaxPS][0]);
  EXPECT_EQ(FALSE, Violation);
}

// The tree array is indexed by partition. The job's requirement is in partition 2, so the count
// starts at Tree[2] if that is set and at Tree[0] otherwise, and goes on to the parents of that
// node.
TEST_F(KPolicyAdjustTest, FairshareTreePathAndTemplatesAreCounted)
{
  kcredl_t LeafL{}, RootL{}, P2L{}, TL{};
  for (kcredl_t *L : {&LeafL, &RootL, &P2L, &TL}) {
    KPUInitialize(&L->ActivePolicy);
    KPUCreate(&L->IdlePolicy);
  }
  kfst_t RootD{}, LeafD{}, P2D{};
  kxml_t Root{}, Leaf{}, P2Leaf{};
  RootD.L = &RootL;
  LeafD.L = &LeafL;
  // Parent refers to a tree node and not to its data, so the way up runs from LeafD over Root to
  // RootD.
  LeafD.Parent = &Root;
  P2D.L = &P2L;
  Root.TData = &RootD;
  Leaf.TData = &LeafD;
  P2Leaf.TData = &P2D;
  kxml_t *Tree[KMAX_PAR] = {};
  Tree[0] = &Leaf;
  J.FairShareTree = Tree;

  kjob_t Template{};
  ktjobstat_t Stat{};
  // After this copy Stat.L and TL point to the same idle record, while each has an active record
  // of its own.
  Stat.L = TL;
  Template.ExtensionData = &Stat;
  kjob_t Bare{}; // a template without statistics is passed over
  ASSERT_EQ(SUCCESS, KULLAdd(&J.TStats, "tpl", &Template, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KULLAdd(&J.TSets, "bare", &Bare, nullptr, nullptr));

  ASSERT_EQ(SUCCESS, Adjust(klIdle, 1));
  EXPECT_EQ(1, LeafL.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(1, RootL.IdlePolicy->Usage[kptMaxJob][2]) << "up to the root";
  EXPECT_EQ(0, P2L.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(1, Stat.L.IdlePolicy->Usage[kptMaxJob][0]);
  EXPECT_EQ(0, LeafL.ActivePolicy.Usage[kptMaxJob][0]);

  // The partition's node replaces the one in slot 0 instead of adding to it, so the leaf's active
  // record stays at 0.
  Tree[2] = &P2Leaf; // the requirement's partition has its own node
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(1, P2L.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(0, LeafL.ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(1, Stat.L.ActivePolicy.Usage[kptMaxJob][0]);

  // J outlives the locals of this test, so the tree and both lists are taken off it here. KULLFree
  // gets no function for the elements, because the templates live on the stack.
  J.FairShareTree = nullptr;
  KULLFree(&J.TStats, nullptr);
  KULLFree(&J.TSets, nullptr);
  // Drops the second pointer to the idle record before TL is destroyed, which leaves TL as its one
  // owner.
  Stat.L = kcredl_t{};
  for (kcredl_t *L : {&LeafL, &RootL, &P2L, &TL})
    KLimitDestroy(*L);
}

// When an array is given, the object type picks the element with that index, and kxoALL picks
// element 0. The records of the job's credentials are then left alone.
TEST_F(KPolicyAdjustTest, GivenRecordArrayOnlyItsElementIsCounted)
{
  kpu_t PU[kxoLAST];
  for (kpu_t &P : PU) {
    P = kpu_t{};
    KPUInitialize(&P);
  }
  kpar_t P{};
  P.Index = 7;
  ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, &P, klActive, PU, kxoUser, 1, EMsg, nullptr));
  EXPECT_EQ(4, PU[kxoUser].Usage[kptMaxProc][0]);
  EXPECT_EQ(0, PU[kxoUser].Usage[kptMaxProc][7]) << "a given record counts in slot 0 only";
  EXPECT_EQ(0, U.L.ActivePolicy.Usage[kptMaxProc][0]);
  EXPECT_EQ(0, PU[0].Usage[kptMaxProc][0]);

  ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(&J, nullptr, nullptr, klActive, PU, kxoALL, 1, nullptr,
                                        nullptr));
  EXPECT_EQ(4, PU[0].Usage[kptMaxProc][0]);

  krsv_t R{};
  strcpy(R.Name, "rsv.1");
  // 6 processors for 1060 - 1000 = 60 seconds make 360 processor-seconds; the count of -1 below
  // takes both amounts from a record that stands at 0.
  R.AllocPC = 6;
  R.StartTime = 1000;
  R.EndTime = 1060;
  ASSERT_EQ(SUCCESS, KPolicyAdjustUsage(nullptr, &R, nullptr, klActive, PU, kxoQOS, -1, nullptr,
                                        nullptr));
  EXPECT_EQ(-6, PU[kxoQOS].Usage[kptMaxProc][0]);
  EXPECT_EQ(-360, PU[kxoQOS].Usage[kptMaxPS][0]);
}

// Covers a job without requirements, a call with neither job nor reservation, a reservation
// without a record array, and an inner call with neither record nor amounts. The checks at the end
// make sure that no refused call left a partial count.
TEST_F(KPolicyAdjustTest, RefusesWhatItCannotCountAndChangesNothing)
{
  krsv_t R{};
  kpu_t PU[kxoLAST] = {};
  J.Req[0] = nullptr;
  EXPECT_EQ(FAILURE, Adjust(klActive, 1));
  J.Req[0] = &RQ;
  EXPECT_EQ(FAILURE, KPolicyAdjustUsage(nullptr, nullptr, nullptr, klActive, PU, kxoUser, 1,
                                        nullptr, nullptr));
  EXPECT_EQ(FAILURE, KPolicyAdjustUsage(nullptr, &R, nullptr, klActive, nullptr, kxoUser, 1,
                                        nullptr, nullptr));
  EXPECT_EQ(FAILURE, __KPolicyAdjustUsage(&J, nullptr, nullptr, 1, 0, nullptr, nullptr));
  for (kcredl_t *L : Limits())
    EXPECT_EQ(0, L->ActivePolicy.Usage[kptMaxJob][0]);
  EXPECT_EQ(0, PU[kxoUser].Usage[kptMaxJob][0]);
}

// -- generic resources

class KPolicyAdjustGResTest : public KPolicyAdjustTest {
 protected:
  // The base SetUp has to run first because it resets the scheduler, and the value put in KSched.M
  // afterwards must last. That value is also in place before KGResInitialize and the two lookups
  // run.
  void SetUp() override
  {
    KPolicyAdjustTest::SetUp();
    KGResReset();
    KSched.M[kxoxGRes] = 16;
    ASSERT_EQ(SUCCESS, KGResInitialize());
    Gpu = KUGenericGetIndex(keGRes, "gpu", kAdd);
    Lic = KUGenericGetIndex(keGRes, "lic", kAdd);
    // Counts are per task, so the 4 tasks of the job use 8 of gpu and 4 of lic.
    RQ.DRes.GenericRes.SetCount(Gpu, 2);
    RQ.DRes.GenericRes.SetCount(Lic, 1);
    U.L.ActivePolicy.GLimit = new khash_t{};
    KUHTCreate(U.L.ActivePolicy.GLimit, -1);
    // Allocated with kucalloc because the table is told to release its entries with KUFree. GP is
    // a borrowed pointer and must not be used once the table is gone.
    GP = (kgpu_t *)kucalloc(__FILE__, __LINE__, 1, sizeof(kgpu_t));
    KGPUInitialize(GP);
    GP->HLimit[0] = 10;
    // The entry is named GPU and the resource gpu; they match because the table ignores case. The
    // other resource gets no entry.
    KUHTAddCI(U.L.ActivePolicy.GLimit, "GPU", GP, nullptr, KUFree);
  }
  void TearDown() override
  {
    // The job's resource counts go first, then the limits through the base class, and the generic
    // resource table last.
    RQ.DRes.GenericRes.Free();
    KPolicyAdjustTest::TearDown();
    KGResReset();
  }
  int Gpu = 0, Lic = 0;
  kgpu_t *GP = nullptr;
};

TEST_F(KPolicyAdjustGResTest, CountsOnlyResourcesWithALimitEntry)
{
  ASSERT_EQ(SUCCESS, Adjust(klActive, 1));
  EXPECT_EQ(8u, GP->Usage[0]) << "two per task, four tasks";
  EXPECT_EQ(8u, GP->Usage[2]);
  EXPECT_EQ(0u, GP->Usage[1]);
  EXPECT_EQ(1, U.L.ActivePolicy.GLimit->NumItems) << "no entry is made for the licence";
  ASSERT_EQ(SUCCESS, Adjust(klActive, -1));
  EXPECT_EQ(0u, GP->Usage[0]);
  EXPECT_EQ(FALSE, Violation);
}

TEST_F(KPolicyAdjustGResTest, RemovalPastZeroStopsAtZeroAndReports)
{
  // Generic usage is unsigned, so 3 - 8 is held at 0 instead of being kept as -5, as an ordinary
  // kind would. The shortfall is lost: adding the job again would give 8, not 3.
  GP->Usage[0] = 3;
  ASSERT_EQ(SUCCESS, Adjust(klActive, -1));
  EXPECT_EQ(0u, GP->Usage[0]) << "never wraps to a huge usage";
  EXPECT_EQ(0u, GP->Usage[2]);
  // The hard limit of 10 in slot 0 is what turns the shortfall into a violation.
  EXPECT_EQ(TRUE, Violation);
  EXPECT_STREQ("INFO:    Violates [] MAXGRES\n", EMsg);

  kgpu_t NoLimit{};
  KGPUInitialize(&NoLimit);
  unsigned char V = FALSE;
  __KPolicyAdjustSingleGUsage(&NoLimit, -5, 4, kxoNONE, kxoNONE, &V, nullptr);
  EXPECT_EQ(0u, NoLimit.Usage[4]);
  EXPECT_EQ(FALSE, V) << "no positive limit, no violation";
}

} // namespace
