// Elastic caps, total job counts, eligible jobs and the statistics time range.
#include "KStatUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "KCred.h"
#include "KPar.h"
#include "KParAttr.h"
#include "KQOS.h"
#include "KQOSCfg.h"
#include "KStatTestFixture.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-global.h"

namespace {

// Adds the global partition to the directory fixture. It takes slot 0 of KPar, which the cap
// helper below writes straight into.
class KStatUtilTest : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
  }
};

// One period's cap and usage on the global partition.
void KStatUtilSetPar(int Period, double Cap, double Usage)
{
  // Period picks the same slot in both tables (0 day, 1 month, 2 quarter, 3 year), so a cap is
  // paired with the usage of its own period. Keep the two lists in step when adding a period.
  kpar_t &G = KPar[0];
  double *Caps[] = {&G.MaxDailyElasticProcSeconds, &G.MaxMonthlyElasticProcSeconds,
                    &G.MaxQuarterlyElasticProcSeconds, &G.MaxYearlyElasticProcSeconds};
  double *Uses[] = {&G.S.DailyElasticProcSeconds, &G.S.MonthlyElasticProcSeconds,
                    &G.S.QuarterlyElasticProcSeconds, &G.S.YearlyElasticProcSeconds};
  *Caps[Period] = Cap;
  *Uses[Period] = Usage;
}

} // namespace

TEST_F(KStatUtilTest, GlobalCapReachedWhenNotAboveUsageFirstPeriodWins)
{
  // Attr and Limit name the first period whose cap is reached. In the fourth row the daily cap of
  // 100 is above a usage of 50, so the search goes on to the monthly cap of 20. A cap of 0 or -1
  // is passed over even when the usage is 9.
  struct Case {
    double Cap[4], Use[4];
    kbool_t Reached;
    int Attr;
    double Limit;
  } Cases[] = {
      {{1000, 0, 0, 0}, {1000, 0, 0, 0}, TRUE, kpaMaxDailyElasticPS, 1000},
      {{1000, 0, 0, 0}, {999.5, 0, 0, 0}, FALSE, -1, -1},
      {{10, 20, 0, 0}, {50, 50, 0, 0}, TRUE, kpaMaxDailyElasticPS, 10},
      {{100, 20, 0, 0}, {50, 50, 0, 0}, TRUE, kpaMaxMonthlyElasticPS, 20},
      {{0, 0, 5, 0}, {9, 9, 9, 9}, TRUE, kpaMaxQuarterlyElasticPS, 5},
      {{0, 0, 0, 7}, {9, 9, 9, 9}, TRUE, kpaMaxYearlyElasticPS, 7},
      {{-1, 0, 0, 0}, {9, 9, 9, 9}, FALSE, -1, -1}, // not set
  };
  // The number itself is pinned, so an attribute inserted ahead of this one shows up here.
  EXPECT_EQ(18, kpaMaxDailyElasticPS);
  for (const Case &C : Cases) {
    // All four periods are rewritten for each case because the partition is shared, and a cap left
    // from the row before could decide the result.
    for (int P = 0; P < 4; P++)
      KStatUtilSetPar(P, C.Cap[P], C.Use[P]);
    // Both start at the values expected when no cap is reached, so a call answering FALSE must not
    // report an attribute or a limit.
    int Attr = -1;
    double Limit = -1;
    EXPECT_EQ(C.Reached, KStatIsParPSUsageExceeded(&Attr, &Limit)) << C.Cap[0];
    EXPECT_EQ(C.Attr, Attr);
    EXPECT_EQ(C.Limit, Limit);
    EXPECT_EQ(C.Reached, KStatIsParPSUsageExceeded(nullptr, nullptr)); // reports alone
  }
}

TEST_F(KStatUtilTest, QOSCapOnlyForTriggersOwnedByQOS)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("burst", &Q));
  // Usage of 301 is one above the cap, and the last check lowers it to 299, one below.
  Q->MaxMonthlyElasticProcSeconds = 300;
  Q->Stat.MonthlyElasticProcSeconds = 301;

  ktrig_t T{};
  T.OType = kxoQOS;
  T.O = Q;
  int Attr = -1;
  double Limit = -1;
  EXPECT_EQ(TRUE, KStatIsQOSPSUsageExceeded(&T, &Attr, &Limit));
  EXPECT_EQ(kqaMaxMonthlyElasticProcSeconds, Attr);
  EXPECT_EQ(7, kqaMaxMonthlyElasticProcSeconds);
  EXPECT_EQ(300.0, Limit);

  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &U));
  // Type and object change together. The QoS is still over its cap here, so FALSE comes from the
  // trigger's owner alone.
  T.OType = kxoUser;
  T.O = U;
  EXPECT_EQ(FALSE, KStatIsQOSPSUsageExceeded(&T, &Attr, &Limit));
  EXPECT_EQ(FALSE, KStatIsQOSPSUsageExceeded(nullptr, &Attr, &Limit));

  Q->Stat.MonthlyElasticProcSeconds = 299;
  T.OType = kxoQOS;
  T.O = Q;
  EXPECT_EQ(FALSE, KStatIsQOSPSUsageExceeded(&T, &Attr, &Limit));
}

TEST_F(KStatUtilTest, CredentialTotalsCountPartitionsOnlyWhenSchedulingPerPartition)
{
  kpar_t *P1 = nullptr, *P2 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  ASSERT_EQ(SUCCESS, KParAdd("p2", &P2));
  kgcred_t *Amy = nullptr, *Lab = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
  ASSERT_EQ(SUCCESS, KAcctAdd("lab", &Lab));

  for (kbool_t PerPar : {FALSE, TRUE}) {
    SCOPED_TRACE(PerPar);
    KSched.PerPartitionScheduling = PerPar;
    // Both passes use the same two credentials, so the totals are zeroed to make each mode count
    // from nothing.
    std::fill(std::begin(Amy->L.TotalJobs), std::end(Amy->L.TotalJobs), 0U);
    std::fill(std::begin(Lab->L.TotalJobs), std::end(Lab->L.TotalJobs), 0U);
    kjob_t J{};
    strcpy(J.Name, "j1");
    J.Credential.U = Amy;
    J.Credential.A = Lab; // no group, class or QoS: skipped
    // The job asks for p2 only, which is why the total of p1 has to stay 0 in both modes.
    bmset(&J.SpecPAL, P2->Index);

    EXPECT_EQ(SUCCESS, KStatIncrementCredUsage(&J));
    EXPECT_EQ(SUCCESS, KStatIncrementCredUsage(&J));

    for (kgcred_t *C : {Amy, Lab}) {
      // Slot 0 gains one per call whatever the mode, so two calls give 2. The slot of p2 follows
      // only in the per-partition pass.
      EXPECT_EQ(2U, C->L.TotalJobs[0]) << C->Name;
      EXPECT_EQ(PerPar == TRUE ? 2U : 0U, C->L.TotalJobs[P2->Index]) << C->Name;
      EXPECT_EQ(0U, C->L.TotalJobs[P1->Index]) << C->Name;
    }
  }
  EXPECT_EQ(FAILURE, KStatIncrementCredUsage(nullptr));
  EXPECT_EQ(FAILURE, KStatIncrementFSCredUsage(nullptr));
}

TEST_F(KStatUtilTest, FairshareTotalsClimbToTheRootPassingNodesWithoutLimits)
{
  // root (limits) <- acct node (no limits) <- user node (limits)
  kcredl_t RootL{}, UserL{};
  // A parent link leads to an XML element, and the element's TData leads to the next data record.
  // The climb therefore alternates between the two: UserD to Acct, AcctD to Root.
  kfst_t RootD{}, AcctD{}, UserD{};
  kxml_t Root{}, Acct{}, User{};
  RootD.L = &RootL;
  UserD.L = &UserL;
  UserD.OType = kxoUser;
  AcctD.OType = kxoAcct;
  Root.TData = &RootD;
  Acct.TData = &AcctD;
  User.TData = &UserD;
  AcctD.Parent = &Root;
  UserD.Parent = &Acct;

  kxml_t *Trees[KMAX_PAR] = {};
  // Both slots hold the same leaf, so a second counted partition lands on the same limits. The
  // first call adds 1, and the second adds 2 once partition 3 is asked for, giving 3.
  Trees[0] = &User;
  Trees[3] = &User;
  kjob_t J{};
  strcpy(J.Name, "j1");
  J.FairShareTree = Trees;

  KSched.PerPartitionScheduling = TRUE; // partition 3 not asked for: counted once
  EXPECT_EQ(SUCCESS, KStatIncrementFSCredUsage(&J));
  EXPECT_EQ(1U, UserL.TotalJobs[0]);
  EXPECT_EQ(1U, RootL.TotalJobs[0]);

  bmset(&J.SpecPAL, 3);
  EXPECT_EQ(SUCCESS, KStatIncrementFSCredUsage(&J));
  EXPECT_EQ(3U, UserL.TotalJobs[0]);
  EXPECT_EQ(3U, RootL.TotalJobs[0]);
  J.FairShareTree = nullptr;
}

TEST_F(KStatUtilTest, EligibleJobsTakeRanksAndGiveThemBack)
{
  kqos_t *Q = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("high", &Q));
  // The limits are chosen to split the outcome: the factor of 3.5 raises 2.0, while the duration
  // of 100 leaves 500 alone.
  Q->MaxXF = 2.0;
  Q->MaxQT = 500;
  kjob_t A{}, B{};
  strcpy(A.Name, "a");
  strcpy(B.Name, "b");
  A.Credential.Q = Q;
  A.EffXFactor = 3.5;
  A.EffQueueDuration = 100;
  // Ranks are drawn by raising this counter, so starting from 4 gives the two jobs 5 and 6.
  KStat.JobRank = 4;

  EXPECT_EQ(SUCCESS, KStatAdjustEJob(&A, nullptr, 1));
  EXPECT_EQ(SUCCESS, KStatAdjustEJob(&B, nullptr, 1));
  EXPECT_EQ(TRUE, bmisset(&A.IFlags, kjifIsEligible));
  EXPECT_EQ(5, A.JobRank);
  EXPECT_EQ(6, B.JobRank);
  EXPECT_EQ(2, KStat.EligibleJobs);
  EXPECT_EQ(3.5, Q->MaxXF); // the larger of the two
  EXPECT_EQ(500, Q->MaxQT);

  // A ranked job keeps its rank when added again.
  EXPECT_EQ(SUCCESS, KStatAdjustEJob(&A, nullptr, 1));
  EXPECT_EQ(5, A.JobRank);
  EXPECT_EQ(6, KStat.JobRank);

  EXPECT_EQ(SUCCESS, KStatAdjustEJob(&A, nullptr, -1));
  EXPECT_EQ(FALSE, bmisset(&A.IFlags, kjifIsEligible));
  EXPECT_EQ(0, A.JobRank);
  EXPECT_EQ(2, KStat.EligibleJobs);
  EXPECT_EQ(FAILURE, KStatAdjustEJob(nullptr, nullptr, 1));
}

TEST_F(KStatUtilTest, RangeAlignsToIntervals)
{
  // With 1800 s intervals the current one runs from 10:00 to 10:29:59, hence the 1799 in the
  // expected ends.
  const long Now = Mar5 + 10 * 3600 + 17 * 60; // 10:17
  KSched.Time = Now;
  KStat.P.IStatDuration = 1800;
  struct Case {
    const char *Text;
    long Start, End;
  } Cases[] = {
      // Yesterday's 10:00 interval up to the end of the current one.
      {"-86400", Mar5 - 86400 + 10 * 3600, Mar5 + 10 * 3600 + 1799},
      // Two absolute past times: both aligned, the end not extended.
      {"1709546700,1709559600", 1709546400, 1709559000}, // 4 March 10:05 to 13:40
      {"9999999999", Mar5, Mar5 + 10 * 3600 + 1799}, // a future start gives today
      {"-3600,-1800", Mar5 + 9 * 3600, Mar5 + 9 * 3600 + 1800},
      {"-3600,99999999999", Mar5 + 9 * 3600, Mar5 + 10 * 3600 + 1799}, // a future end is now
  };
  // For "-3600,-1800" the times 9:17 and 9:47 round down to 9:00 and 9:30, and nothing is added to
  // the end.
  for (const Case &C : Cases) {
    long S = 0, E = 0;
    ASSERT_EQ(SUCCESS, KStatGetRange(C.Text, &S, &E)) << C.Text;
    EXPECT_EQ(C.Start, S) << C.Text;
    EXPECT_EQ(C.End, E) << C.Text;
  }

  // Distinct start values show that refused calls write to neither output, even when only one of
  // the two pointers is null.
  long S = 7, E = 8;
  for (const char *Bad : {static_cast<const char *>(nullptr), ""})
    EXPECT_EQ(FAILURE, KStatGetRange(Bad, &S, &E));
  EXPECT_EQ(FAILURE, KStatGetRange("-60", nullptr, &E));
  EXPECT_EQ(7, S);
  EXPECT_EQ(8, E);
}
