// Clearing usage: the job matrix, one object's limit set and statistics, and the type-wide walk
// with its node, fairshare-tree and system parts.
#include "KStatClear.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KStatProfile.h"
#include "KStatTestFixture.h"
#include "KUHash.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Adds to the directory fixture what the clear tests rely on: a partition, because several of them
// address KPar[0] directly, and a system profile whose end is set.
class KStatClearTest : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    // The base set-up goes first, because the lines after it change global scheduler and
    // statistics state on top of what it prepares.
    KStatDirFixture::SetUp();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    // The end lies 1800 seconds ahead of the scheduler's clock, so no test starts with it at zero
    // or already past.
    KStat.P.IStatEnd = KSched.Time + 1800; // the system profile runs already
    snprintf(KSched.Name, sizeof(KSched.Name), "%s", "kuvo1");
  }
};

// A limit set with usage everywhere the flags reach: the embedded active record with one
// generic-resource record, an idle record, one entry in each per-credential table and every
// total job count.
struct KStatClearLimits {
  // L points into the sibling members below (IdlePolicy to Idle, GLimit to GRes, the tables to the
  // entry arrays). An object of this type must therefore stay where it was built; a copy would
  // still refer to the original's members.
  kcredl_t L{};
  kpu_t Idle{};
  khash_t GRes{};
  kgpu_t GPU{};
  kpu_t ActiveEntry[5]{};
  kpu_t IdleEntry[5]{};

  // Each kind of usage gets a number of its own: 4 active, 3 generic resource, 2 idle, 7 and 8 in
  // the active and idle table entries, 5 in the job totals. A value that was cleared or
  // overwritten by mistake then shows which part it came from.
  KStatClearLimits()
  {
    L.ActivePolicy.Usage[kptMaxJob][0] = 4;
    // This is a limit and not usage, so it has to read 10 after every clear.
    L.ActivePolicy.HLimit[kptMaxJob][0] = 10;
    KUHTCreate(&GRes, 4);
    GPU.Usage[0] = 3;
    // The table is given the address of GPU, and the checks read GPU itself, so they see a clear
    // only if it reaches this record through ActivePolicy.GLimit.
    KUHTAdd(&GRes, "gpu", &GPU, nullptr, nullptr);
    L.ActivePolicy.GLimit = &GRes;
    Idle.Usage[kptMaxJob][0] = 2;
    L.IdlePolicy = &Idle;
    khash_t *ActiveTables[5] = {&L.AcctActivePolicy, &L.UserActivePolicy, &L.ClassActivePolicy,
                                &L.GroupActivePolicy, &L.QOSActivePolicy};
    // The two lists name the credentials in a different order. That is harmless, because every
    // entry of one array carries the same value and no check ties an index to a credential.
    khash_t *IdleTables[5] = {&L.UserIdlePolicy, &L.AcctIdlePolicy, &L.GroupIdlePolicy,
                              &L.ClassIdlePolicy, &L.QOSIdlePolicy};
    for (int I = 0; I < 5; I++) {
      ActiveEntry[I].Usage[kptMaxProc][0] = 7;
      IdleEntry[I].Usage[kptMaxProc][0] = 8;
      KUHTCreate(ActiveTables[I], 4);
      KUHTCreate(IdleTables[I], 4);
      KUHTAdd(ActiveTables[I], "x", &ActiveEntry[I], nullptr, nullptr);
      KUHTAdd(IdleTables[I], "x", &IdleEntry[I], nullptr, nullptr);
    }
    for (unsigned &T : L.TotalJobs)
      T = 5;
  }
  // The entries are members of this object and not heap blocks, so only the tables' own storage
  // may be released here.
  ~KStatClearLimits()
  {
    for (khash_t *HT : {&L.AcctActivePolicy, &L.UserActivePolicy, &L.ClassActivePolicy,
                        &L.GroupActivePolicy, &L.QOSActivePolicy, &L.UserIdlePolicy,
                        &L.AcctIdlePolicy, &L.GroupIdlePolicy, &L.ClassIdlePolicy,
                        &L.QOSIdlePolicy, &GRes})
      KUHTFree(HT, FALSE, nullptr);
  }

  // ActiveClear and ActiveKept are not opposites: after a partial clear, say with GPU at 0 but one
  // table entry still 7, both return false. Tests therefore check the two together.
  bool ActiveClear() const
  {
    bool Clear = L.ActivePolicy.Usage[kptMaxJob][0] == 0 && GPU.Usage[0] == 0;
    for (const kpu_t &P : ActiveEntry)
      Clear = Clear && P.Usage[kptMaxProc][0] == 0;
    return Clear;
  }
  bool ActiveKept() const
  {
    bool Kept = L.ActivePolicy.Usage[kptMaxJob][0] == 4 && GPU.Usage[0] == 3;
    for (const kpu_t &P : ActiveEntry)
      Kept = Kept && P.Usage[kptMaxProc][0] == 7;
    return Kept;
  }
  // Covers the idle record and the five idle tables only, so it can be true while the active usage
  // is untouched, and the other way round.
  bool IdleClear() const
  {
    bool Clear = Idle.Usage[kptMaxJob][0] == 0;
    for (const kpu_t &P : IdleEntry)
      Clear = Clear && P.Usage[kptMaxProc][0] == 0;
    return Clear;
  }
  bool IdleKept() const
  {
    bool Kept = Idle.Usage[kptMaxJob][0] == 2;
    for (const kpu_t &P : IdleEntry)
      Kept = Kept && P.Usage[kptMaxProc][0] == 8;
    return Kept;
  }
};

} // namespace

// Fills the whole grid and both total arrays before the clear, so a walk that ends one row or
// column early leaves a 3, 4 or 5 behind at the index the failure message prints.
TEST_F(KStatClearTest, MatrixClearsEveryRowAndBothTotals)
{
  for (auto &Row : KStat.Grid)
    for (kust_t &C : Row)
      C.JC = 3;
  for (int I = 0; I < KMAX_STAT_STEP; I++) {
    KStat.RTotal[I].JC = 4;
    KStat.CTotal[I].JC = 5;
  }
  KStat.Grid[0][0].DailyElasticProcSeconds = 9.0; // elastic counters survive a clear

  KStatClearMatrix();

  for (int R = 0; R < KMAX_STAT_STEP; R++)
    for (int C = 0; C < KMAX_STAT_STEP; C++)
      EXPECT_EQ(0, KStat.Grid[R][C].JC) << "row " << R << " column " << C;
  for (int I = 0; I < KMAX_STAT_STEP; I++) {
    EXPECT_EQ(0, KStat.RTotal[I].JC) << I;
    EXPECT_EQ(0, KStat.CTotal[I].JC) << I;
  }
  EXPECT_EQ(9.0, KStat.Grid[0][0].DailyElasticProcSeconds);
}

TEST_F(KStatClearTest, ObjectFlagsClearOnlyWhatTheyName)
{
  struct Case {
    kbool_t JobTotals, Active, Idle;
    // Decides how far the job totals are cleared: with FALSE only slot 0 drops from 5 to 0, with
    // TRUE every slot up to KMAX_PAR does.
    kbool_t PerPartition;
  } Cases[] = {
      {TRUE, FALSE, FALSE, FALSE}, {TRUE, FALSE, FALSE, TRUE}, {FALSE, TRUE, FALSE, FALSE},
      {FALSE, FALSE, TRUE, FALSE}, {TRUE, TRUE, TRUE, TRUE},
      // Flags are on only when exactly TRUE.
      {static_cast<kbool_t>(2), static_cast<kbool_t>(2), static_cast<kbool_t>(2), TRUE},
  };
  // The expectations compare each flag with TRUE instead of testing for non-zero. In the last row
  // the value 2 therefore counts as off, and the usage 4, 3, 2, 7 and 8 and all totals of 5 must
  // remain.
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "totals " << C.JobTotals << " active " << C.Active
                                      << " idle " << C.Idle << " per-partition " << C.PerPartition);
    KSched.PerPartitionScheduling = C.PerPartition;
    // Built anew for each case, since the case before may have zeroed the usage that this one
    // expects to find kept.
    KStatClearLimits X;
    // No statistics record is passed, which goes with the last flag being FALSE: this test looks
    // at the limit set alone.
    EXPECT_EQ(SUCCESS, KStatClearObjectUsage(&X.L, nullptr, "amy", kxoUser, C.JobTotals, C.Active,
                                             C.Idle, FALSE));
    EXPECT_EQ(C.Active == TRUE, X.ActiveClear());
    EXPECT_EQ(C.Active != TRUE, X.ActiveKept());
    EXPECT_EQ(C.Idle == TRUE, X.IdleClear());
    EXPECT_EQ(C.Idle != TRUE, X.IdleKept());
    // Limits stay whatever is cleared.
    EXPECT_EQ(10, X.L.ActivePolicy.HLimit[kptMaxJob][0]);
    EXPECT_EQ(C.JobTotals == TRUE ? 0U : 5U, X.L.TotalJobs[0]);
    for (int P = 1; P < KMAX_PAR; P++)
      EXPECT_EQ((C.JobTotals == TRUE && C.PerPartition == TRUE) ? 0U : 5U, X.L.TotalJobs[P]) << P;
  }
}

TEST_F(KStatClearTest, ObjectWithoutNameOrInFreeSlotIsSkippedEntirely)
{
  // Null and empty stand for an object without a name, and a leading byte 1 for a free slot. The
  // octal escape ends before the 'o', so the third string is that byte followed by "old".
  for (const char *Name : {static_cast<const char *>(nullptr), "", "\1old"}) {
    SCOPED_TRACE(Name == nullptr ? "null" : Name);
    KStatClearLimits X;
    kust_t S;
    S.JC = 6;
    // All four flags are TRUE, so the name alone holds the clear back. Skipping is not an error:
    // the call still returns SUCCESS.
    EXPECT_EQ(SUCCESS, KStatClearObjectUsage(&X.L, &S, Name, kxoClass, TRUE, TRUE, TRUE, TRUE));
    EXPECT_TRUE(X.ActiveKept());
    EXPECT_TRUE(X.IdleKept());
    EXPECT_EQ(5U, X.L.TotalJobs[0]);
    EXPECT_EQ(6, S.JC);
  }
}

TEST_F(KStatClearTest, SystemFlagRestartsStatisticsWithFreshIntervals)
{
  kust_t S;
  GiveSeries(&S, Mar5 + 9 * 3600, 3);
  S.JC = 12;
  S.DailyElasticProcSeconds = 50.0;

  // The reverse of the limit tests: the limit set is null and the three limit flags are FALSE, so
  // the call works on the statistics record alone.
  EXPECT_EQ(SUCCESS, KStatClearObjectUsage(nullptr, &S, "amy", kxoUser, FALSE, FALSE, FALSE, TRUE));

  EXPECT_EQ(0, S.JC);
  EXPECT_EQ(50.0, S.DailyElasticProcSeconds);
  // The asserts stop the test before the next line would read through a null series or a null
  // first interval.
  ASSERT_NE(nullptr, S.IStat);
  ASSERT_NE(nullptr, S.IStat[0]);
  EXPECT_EQ(0, S.IStat[0]->JC); // the old intervals are gone, not carried over
  // S lives in this frame: its series goes now, not at the fixture's tear-down.
  ClearSeries(&S);
  // ClearSeries leaves the fixture's list as it is, so the entry is taken out by hand; otherwise
  // the list would keep the address of a stack frame that has ended.
  Owned.erase(std::remove(Owned.begin(), Owned.end(), static_cast<void *>(&S)), Owned.end());
}

TEST_F(KStatClearTest, GCredClearRefusesOtherTypes)
{
  kgcred_t *Amy = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
  Amy->L.TotalJobs[0] = 3;
  // Both calls pass the same flags, so only the type makes the difference: for a class the count
  // stays 3 and the result is FAILURE, for a user it drops to 0.
  EXPECT_EQ(FAILURE, KStatClearGCredUsage(kxoClass, TRUE, TRUE, FALSE, TRUE));
  EXPECT_EQ(3U, Amy->L.TotalJobs[0]);
  EXPECT_EQ(SUCCESS, KStatClearGCredUsage(kxoUser, TRUE, TRUE, FALSE, TRUE));
  EXPECT_EQ(0U, Amy->L.TotalJobs[0]);
}

TEST_F(KStatClearTest, TypeSelectsObjectsAndNodesOnlyForAllOrNode)
{
  kgcred_t *Amy = nullptr, *Staff = nullptr, *Lab = nullptr;
  kclass_t *Batch = nullptr;
  kqos_t *High = nullptr;
  kpar_t *P1 = nullptr;
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &Staff));
  ASSERT_EQ(SUCCESS, KAcctAdd("lab", &Lab));
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Batch));
  ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));

  struct Case {
    KXMLOTypeEnum Type;
    // True means the object's usage must be gone after the call. Group and account have no column,
    // because they are cleared only for kxoNONE and kxoALL and the checks work that out from the
    // type.
    bool User, Class, QOS, Par, Sched, Node;
  } Cases[] = {
      {kxoNONE, true, true, true, true, true, false},
      {kxoALL, true, true, true, true, true, true},
      {kxoUser, true, false, false, false, false, false},
      {kxoClass, false, true, false, false, false, false},
      {kxoQOS, false, false, true, false, false, false},
      {kxoPar, false, false, false, true, true, false}, // the scheduler's limits are ALL's
      {kxoSched, false, false, false, false, true, false},
      {kxoNode, false, false, false, false, false, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(KXO[C.Type] != nullptr ? KXO[C.Type] : "?");
    // Usage is put back to 1 for each row, since the row before may have cleared it. KPar[0]
    // stands for the scheduler's limits and is judged apart from the ordinary partition p1.
    for (kcredl_t *L : {&Amy->L, &Staff->L, &Lab->L, &Batch->L, &High->L, &P1->L, &KPar[0].L})
      L->ActivePolicy.Usage[kptMaxJob][0] = 1;
    N->AP.Usage[0] = 9;
    N->AP.Usage[9] = 9;

    // The node's counters go whatever the flags say.
    EXPECT_EQ(SUCCESS, KStatClearUsage(C.Type, TRUE, FALSE, FALSE, TRUE, FALSE));

    // Comparing two booleans catches errors both ways: usage left behind on a selected object, and
    // usage wiped on one the type does not select.
    EXPECT_EQ(C.User, Amy->L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.Type == kxoNONE || C.Type == kxoALL, Staff->L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.Type == kxoNONE || C.Type == kxoALL, Lab->L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.Class, Batch->L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.QOS, High->L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.Par, P1->L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.Sched, KPar[0].L.ActivePolicy.Usage[kptMaxJob][0] == 0);
    EXPECT_EQ(C.Node, N->AP.Usage[0] == 0 && N->AP.Usage[9] == 0);
  }
}

TEST_F(KStatClearTest, CountsAndSystemTotalsFollowTheirFlags)
{
  struct Case {
    kbool_t System, KeepCounts;
  } Cases[] = {{FALSE, FALSE}, {FALSE, TRUE}, {TRUE, FALSE}, {TRUE, TRUE}};
  // The four combinations show that the flags are independent. With both TRUE, the idle and
  // eligible counts stay at 4 and 3 while the system totals are reset.
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << "system " << C.System << " keep " << C.KeepCounts);
    KStat.IdleJobs = 4;
    KStat.EligibleJobs = 3;
    KStat.SuccessfulPH = 1.5;
    KStat.TotalPHAvailable = 2.5;
    KStat.TotalPHBusy = 3.5;
    KStat.TotalPHDed = 4.5;
    KStat.SuccessfulJobsCompleted = 7;
    KStat.MinEff = 12.0;
    KStat.MinEffIteration = 40;
    // A cell inside the grid shows that the system flag reaches the job matrix as well as the
    // plain totals.
    KStat.Grid[32][5].JC = 2;
    KPar[0].S.JC = 8;

    EXPECT_EQ(SUCCESS, KStatClearUsage(kxoNONE, TRUE, TRUE, C.System, C.KeepCounts, TRUE));

    EXPECT_EQ(C.KeepCounts == TRUE ? 4 : 0, KStat.IdleJobs);
    EXPECT_EQ(C.KeepCounts == TRUE ? 3 : 0, KStat.EligibleJobs);
    bool Sys = C.System == TRUE;
    EXPECT_EQ(Sys ? 0.0 : 1.5, KStat.SuccessfulPH);
    EXPECT_EQ(Sys ? 0.0 : 2.5, KStat.TotalPHAvailable);
    EXPECT_EQ(Sys ? 0.0 : 3.5, KStat.TotalPHBusy);
    EXPECT_EQ(Sys ? 0.0 : 4.5, KStat.TotalPHDed);
    EXPECT_EQ(Sys ? 0 : 7, KStat.SuccessfulJobsCompleted);
    // A running minimum restarts at 100 and not at 0, because from 0 no later non-negative value
    // could lower it.
    EXPECT_EQ(Sys ? 100.0 : 12.0, KStat.MinEff);
    EXPECT_EQ(Sys ? 0 : 40, KStat.MinEffIteration);
    EXPECT_EQ(Sys ? 0 : 2, KStat.Grid[32][5].JC);
    EXPECT_EQ(Sys ? 0 : 8, KPar[0].S.JC);
    // A system clear can leave new intervals in this record, so they are released before the next
    // case fills it again.
    ClearSeries(&KPar[0].S);
  }
}

TEST_F(KStatClearTest, FairshareTreeClearedOnlyForAllTypes)
{
  kcredl_t L{};
  kfst_t D{};
  kxml_t Root{};
  D.L = &L;
  Root.TData = &D;
  // The replacement tree lives in this stack frame, so the partition's own tree is kept here and
  // put back at the end.
  kxml_t *Saved = KPar[0].FSC.ShareTree;
  KPar[0].FSC.ShareTree = &Root;
  // A depth of one matches the tree built above, which is a single root whose data points to L.
  KSched.FSTreeDepth = 1;

  struct Case {
    KXMLOTypeEnum Type;
    bool Cleared;
  } Cases[] = {{kxoNONE, true}, {kxoALL, true}, {kxoUser, false}, {kxoPar, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(KXO[C.Type] != nullptr ? KXO[C.Type] : "?");
    L.ActivePolicy.Usage[kptMaxJob][0] = 2;
    L.TotalJobs[0] = 3;
    EXPECT_EQ(SUCCESS, KStatClearUsage(C.Type, TRUE, FALSE, FALSE, TRUE, TRUE));
    EXPECT_EQ(C.Cleared ? 0 : 2, L.ActivePolicy.Usage[kptMaxJob][0]);
    EXPECT_EQ(C.Cleared ? 0U : 3U, L.TotalJobs[0]);
  }
  KPar[0].FSC.ShareTree = Saved;
}

// Every counter of every named node within the configured slots is cleared, whichever of
// its counters holds usage; unnamed nodes and slots past the configured count keep theirs.
TEST_F(KStatClearTest, NodeUsageIsClearedWhereverItIsHeld)
{
  // Taken from the array itself, so a counter added to knode_limits_t gets its own row without a
  // change here.
  constexpr int Counters = static_cast<int>(std::size(knode_limits_t{}.Usage));
  struct Row {
    const char *Name;
    int Counter;   // the one counter holding usage; -1: none; Counters: all of them
    bool Named;    // the node keeps its name
    bool InRange;  // its slot is below the configured slot count
  };
  std::vector<Row> Rows;
  for (int C = 0; C < Counters; C++)
    Rows.push_back({"one counter", C, true, true});
  Rows.push_back({"no usage", -1, true, true});
  Rows.push_back({"every counter", Counters, true, true});
  Rows.push_back({"unnamed", 4, false, true});
  Rows.push_back({"unnamed, every counter", Counters, false, true});
  Rows.push_back({"past the slots", 9, true, false});
  Rows.push_back({"past the slots, every counter", Counters, true, false});

  std::vector<knode_t *> Nodes;
  for (size_t I = 0; I < Rows.size(); I++) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
    Nodes.push_back(N);
  }
  // Rows past the slots are the last ones: the walk stops at the configured count.
  int InRange = 0;
  // Counts the leading rows that lie within the slots. It serves as an index below, which is why
  // rows with InRange false have to stay at the end of the list.
  for (const Row &R : Rows)
    InRange += R.InRange ? 1 : 0;
  for (size_t I = 0; I < Rows.size(); I++) {
    const Row &R = Rows[I];
    knode_t *N = Nodes[I];
    // Counter C holds 100 + C, for example 104 for counter 4. Even counter 0 is then non-zero, and
    // a value that turns up in the wrong place can be recognised.
    for (int C = 0; C < Counters; C++)
      N->AP.Usage[C] = (R.Counter == C || R.Counter == Counters) ? 100UL + C : 0UL;
    if (!R.Named)
      N->Name[0] = '\0';
  }
  const int Slots = KSched.M[kxoNode];
  // The count ends right after the last node in range: with that node at index 20 it becomes 21,
  // and the nodes added later fall outside the walk.
  KSched.M[kxoNode] = Nodes[InRange - 1]->Index + 1;

  EXPECT_EQ(SUCCESS, KStatClearUsage(kxoNode, TRUE, TRUE, FALSE, FALSE, FALSE));

  KSched.M[kxoNode] = Slots;
  for (size_t I = 0; I < Rows.size(); I++) {
    const Row &R = Rows[I];
    SCOPED_TRACE(std::string(R.Name) + " " + std::to_string(R.Counter));
    const bool Cleared = R.Named && R.InRange;
    for (int C = 0; C < Counters; C++) {
      const unsigned long Was = (R.Counter == C || R.Counter == Counters) ? 100UL + C : 0UL;
      EXPECT_EQ(Cleared ? 0UL : Was, Nodes[I]->AP.Usage[C]) << "counter " << C;
    }
    // The name was blanked only for the call, so the node gets back the one it was added under.
    if (!R.Named)
      snprintf(Nodes[I]->Name, sizeof(Nodes[I]->Name), "n%zu", I);
  }
}

// A cell that differs from a fresh record in one member only, wherever that member lies, is
// cleared (an owned load array freed); elastic counters alone are kept, as by every clear.
TEST_F(KStatClearTest, MatrixClearsACellThatDiffersInOneMember)
{
  struct Case {
    const char *Name;
    // Must return void, because the load array's case uses ASSERT_EQ, which leaves the function by
    // a plain return. The lambdas capture nothing and so convert to these function pointers.
    void (*Set)(kust_t &C);
    bool (*Cleared)(const kust_t &C);
  } const Cases[] = {
      {"first counter", [](kust_t &C) { C.JC = 1; }, [](const kust_t &C) { return C.JC == 0; }},
      {"a double", [](kust_t &C) { C.AvgQTime = 0.5; },
       [](const kust_t &C) { return C.AvgQTime == 0.0; }},
      {"the load array", [](kust_t &C) { ASSERT_EQ(SUCCESS, C.InitXLoad()); },
       [](const kust_t &C) { return C.StatXLoad == nullptr; }},
      {"a late counter", [](kust_t &C) { C.TQueuedJC = 7; },
       [](const kust_t &C) { return C.TQueuedJC == 0; }},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    // Brings every cell to the cleared state first, so that afterwards the chosen cells differ
    // from it in one member only.
    KStatClearMatrix();
    K.Set(KStat.Grid[KMAX_STAT_STEP - 1][KMAX_STAT_STEP - 1]);
    K.Set(KStat.RTotal[1]);
    K.Set(KStat.CTotal[KMAX_STAT_STEP - 1]);
    KStatClearMatrix();
    EXPECT_TRUE(K.Cleared(KStat.Grid[KMAX_STAT_STEP - 1][KMAX_STAT_STEP - 1]));
    EXPECT_TRUE(K.Cleared(KStat.RTotal[1]));
    EXPECT_TRUE(K.Cleared(KStat.CTotal[KMAX_STAT_STEP - 1]));
  }
  KStat.Grid[2][3].MonthlyElasticProcSeconds = 4.0;
  KStatClearMatrix();
  EXPECT_EQ(4.0, KStat.Grid[2][3].MonthlyElasticProcSeconds);
}

// The record's event format reads back as assigned and is WIKI in a fresh record, which is
// all zero bytes there.
TEST(KStatEventFormat, ReadsBackAsAssignedAndIsWikiWhenFresh)
{
  // A const object without an initialiser compiles only if its type initialises itself, so this
  // line also checks that keffield_t brings its own default.
  const keffield_t Fresh;
  EXPECT_EQ(keffWiki, static_cast<KEventFileFormatEnum>(Fresh));
  const keffield_t Zero{};
  // Starts at -1 so that the zero read below can only come from the copy. The copy takes
  // sizeof(int) bytes, so keffield_t must not be smaller than an int.
  int Bytes = -1;
  memcpy(&Bytes, &Zero, sizeof(Bytes));
  EXPECT_EQ(0, Bytes);
  for (KEventFileFormatEnum F : {keffNONE, keffWhiteSpace, keffWiki, keffJson}) {
    SCOPED_TRACE(static_cast<int>(F));
    keffield_t V;
    V = F;
    EXPECT_EQ(F, static_cast<KEventFileFormatEnum>(V));
    // Reads the value through the implicit conversion, where the line above used an explicit cast.
    const KEventFileFormatEnum Read = V;
    EXPECT_EQ(F, Read);
  }
}
