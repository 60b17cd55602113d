/*
 * Tests how the statistics records kust_t and knust_t are cleared, copied, moved, created by kind
 * and freed, and how the global KStat record is reset. Ownership is the rule behind many of the
 * checks: a record owns its StatXLoad metrics, while the interval array in IStat has to be freed
 * separately with KStatPDestroy. Each test starts from a reset of both KSched and KStat.
 */
#include "KStat.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "kuvo-global.h"

namespace {

class KStatRecordTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KStatReset();
  }
};

TEST_F(KStatRecordTest, ClearKeepsElasticCountersAndDropsTheIntervalArray)
{
  kust_t S;
  S.JC = 5;
  S.Index = 3;
  S.Verified = 1;
  S.DailyElasticProcSeconds = 1.0;
  S.MonthlyElasticProcSeconds = 2.0;
  S.QuarterlyElasticProcSeconds = 3.0;
  S.YearlyElasticProcSeconds = 4.0;
  S.DailyPSResetTimestamp = 11;
  S.MonthlyPSResetTimestamp = 12;
  S.QuarterlyPSResetTimestamp = 13;
  S.YearlyPSResetTimestamp = 14;
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  kust_t **A = nullptr;
  // No records are put into the four slots, so the destroy at the end also meets an array that was
  // never filled.
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), 4));
  S.IStat = A;
  // After this call A is the only pointer left to the array. The elastic seconds and their reset
  // times survive, while the counters, Index and Verified go back to zero.
  S.Clear();
  EXPECT_EQ(0, S.JC);
  EXPECT_EQ(0, S.Index);
  EXPECT_EQ(0, S.Verified);
  EXPECT_EQ(nullptr, S.StatXLoad);
  EXPECT_EQ(nullptr, S.IStat);
  EXPECT_EQ(1.0, S.DailyElasticProcSeconds);
  EXPECT_EQ(4.0, S.YearlyElasticProcSeconds);
  EXPECT_EQ(11UL, S.DailyPSResetTimestamp);
  EXPECT_EQ(14UL, S.YearlyPSResetTimestamp);
  // The array was only dropped: its owner still frees it.
  EXPECT_EQ(SUCCESS, KStatPDestroy(&A, ksoCred, -1));
  // The destroy clears the caller's pointer through its address.
  EXPECT_EQ(nullptr, A);
}

TEST_F(KStatRecordTest, InitXLoadKeepsAnExistingArray)
{
  kust_t S;
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  S.StatXLoad[2] = 7.0;
  // The address is compared as well as the value, since a new array with the old values copied in
  // would still hold 7.0.
  double *Before = S.StatXLoad;
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  EXPECT_EQ(Before, S.StatXLoad);
  EXPECT_EQ(7.0, S.StatXLoad[2]);
  knust_t N;
  ASSERT_EQ(SUCCESS, N.InitXLoad());
  EXPECT_EQ(0.0, N.StatXLoad[0]);
}

TEST_F(KStatRecordTest, CopiesOwnTheirMetricsAndNeverShareTheIntervalArray)
{
  kust_t S;
  S.JC = 2;
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  S.StatXLoad[1] = 3.0;
  kust_t **A = nullptr;
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), 2));
  S.IStat = A;
  // The copy gets a metrics array of its own but a null IStat, so two records never point to one
  // interval array.
  kust_t C = S;
  EXPECT_EQ(2, C.JC);
  ASSERT_NE(nullptr, C.StatXLoad);
  EXPECT_NE(S.StatXLoad, C.StatXLoad);
  EXPECT_EQ(3.0, C.StatXLoad[1]);
  EXPECT_EQ(nullptr, C.IStat);
  // A move hands over both pointers and leaves them null in S, so the array still has just one
  // record pointing to it.
  kust_t M = std::move(S);
  EXPECT_EQ(A, M.IStat);
  EXPECT_EQ(nullptr, S.IStat);
  EXPECT_EQ(nullptr, S.StatXLoad);
  // M does not free the interval array when it goes out of scope, so it is destroyed here by hand.
  KStatPDestroy(&M.IStat, ksoCred, -1);

  knust_t N;
  N.AProc = 4;
  N.FCount[3] = 2;
  // The copied node record must carry its arrays and its AGRes counts along with the plain fields.
  ASSERT_EQ(SUCCESS, N.AGRes.SetCount(1, 5));
  knust_t NC = N;
  EXPECT_EQ(4, NC.AProc);
  EXPECT_EQ(2, NC.FCount[3]);
  EXPECT_EQ(5, NC.AGRes.GetIndexCount(1));
}

TEST_F(KStatRecordTest, CreateAndFreeByKind)
{
  void *P = nullptr;
  ASSERT_EQ(SUCCESS, KStatCreate(&P, ksoCred));
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(0, static_cast<kust_t *>(P)->JC);
  EXPECT_EQ(SUCCESS, KStatFree(&P, ksoCred));
  P = nullptr;
  ASSERT_EQ(SUCCESS, KStatCreate(&P, ksoNode));
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(SUCCESS, KStatFree(&P, ksoNode));

  // Kind 3 succeeds without making a record, so the marker address must come back unchanged.
  // ksoNONE, in contrast, is a failure.
  void *Keep = reinterpret_cast<void *>(0x10);
  EXPECT_EQ(SUCCESS, KStatCreate(&Keep, static_cast<KStatObjectEnum>(3)));
  EXPECT_EQ(reinterpret_cast<void *>(0x10), Keep);
  EXPECT_EQ(FAILURE, KStatCreate(nullptr, ksoCred));
  EXPECT_EQ(FAILURE, KStatCreate(&P, ksoNONE));
  EXPECT_EQ(FAILURE, KStatFree(nullptr, ksoCred));
  EXPECT_EQ(FAILURE, KStatFree(&P, ksoNONE));
  P = nullptr;
  // A null record is nothing to free and succeeds. A null address of the pointer fails.
  EXPECT_EQ(SUCCESS, KStatFree(&P, ksoCred));
}

TEST_F(KStatRecordTest, DestroyFreesTheWholeCapacityWhateverTheCount)
{
  kust_t **A = nullptr;
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), 5));
  // The capacity is found from the array pointer alone, which is how the destroy can free all
  // slots without being told their number.
  EXPECT_EQ(5, KStatPCapacity(reinterpret_cast<void *const *>(A)));
  for (int I = 0; I < 5; I++)
    A[I] = new kust_t();
  // A count of 1 must still free all five records (LeakSanitizer checks this).
  EXPECT_EQ(SUCCESS, KStatPDestroy(&A, ksoCred, 1));
  EXPECT_EQ(nullptr, A);
  // A is null after the first destroy, so destroying again is harmless and still succeeds.
  EXPECT_EQ(SUCCESS, KStatPDestroy(&A, ksoCred, 3));
  EXPECT_EQ(FAILURE, KStatPDestroy(static_cast<kust_t ***>(nullptr), ksoCred, 1));
  EXPECT_EQ(FAILURE, KStatPArrayNew(nullptr, 3));
  void **B = nullptr;
  // An array needs at least one slot. The capacity of a null array is 0, not an error.
  EXPECT_EQ(FAILURE, KStatPArrayNew(&B, 0));
  EXPECT_EQ(0, KStatPCapacity(nullptr));
}

TEST_F(KStatRecordTest, FreshGlobalRecordIsZero)
{
  // High indexes are set so that a reset reaching only the first elements would be noticed.
  KStat.Grid[32][32].JC = 4;
  KStat.RTotal[32].JC = 1;
  KStat.CTotal[32].JC = 1;
  KStat.InitTime = 5;
  KStatReset();
  EXPECT_EQ(0, KStat.Grid[32][32].JC);
  EXPECT_EQ(0, KStat.RTotal[32].JC);
  EXPECT_EQ(0, KStat.InitTime);
  EXPECT_EQ(0, KStat.P.MaxIStatCount);
}

// The reset copies a fresh record made for the purpose: fields with defaults of their own get
// them back, and each reset starts from the defaults, not from what an earlier one left.
TEST_F(KStatRecordTest, ResetRestoresDefaultsEveryTime)
{
  for (int Round = 0; Round < 2; Round++) {
    SCOPED_TRACE(Round);
    // The fields get values other than their defaults, or the checks after the reset would prove
    // nothing.
    KStat.EventFileFormat = keffJson;
    snprintf(KStat.StatDir, sizeof(KStat.StatDir), "/tmp/stats%d/", Round);
    KStat.EventFileRollDepth = 9;
    KStat.CTotal[0].JC = 7;
    KStatReset();
    EXPECT_EQ(keffWiki, KStat.EventFileFormat);
    EXPECT_STREQ("", KStat.StatDir);
    EXPECT_EQ(0, KStat.EventFileRollDepth);
    EXPECT_EQ(0, KStat.CTotal[0].JC);
  }
}

} // namespace
