/*
 * Checks the interval series behind the statistics: arrays of record pointers, one record per
 * interval, that are created, rolled forward, copied, cleared and freed. It also covers the text
 * form of a series, which KStatPToString shortens to run-length lists and KStatPExpand and
 * KStatPStarttimeExpand write out again inside the caller's buffer. The clock KSched.Time and the
 * settings in KStat.P drive the rolling tests, so SetUp fixes both. KStatPInitialize has to come
 * before KStatPRoll or KStatPAdjust, as it makes the array and sets the next boundary IStatEnd.
 */
#include "KStatProfile.h"

#include <gtest/gtest.h>

#include "KStatTestFixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KLog.h"
#include "KStat.h"
#include "KStatAttr.h"
#include "KTestLog.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KStatProfileTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KStatTestFreshState();
    KStat.P.IStatDuration = 1800;
    KStat.P.MaxIStatCount = 50;
    KSched.Time = 1700000000; // 22:13:20 UTC
  }
  void TearDown() override { KParReset(); }

  // A credential series of the given TJC values (null pointer for an empty slot).
  static kust_t **Series(const std::vector<int> &JC, int Cap = 8)
  {
    // The caller owns the result and frees it with KStatPDestroy. Capacity is 8 by default
    // whatever the number of values, so the slots after them stay null.
    kust_t **A = nullptr;
    EXPECT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&A), Cap));
    for (size_t I = 0; I < JC.size(); I++) {
      A[I] = new kust_t();
      A[I]->IsProfile = TRUE;
      A[I]->JC = JC[I];
      // Starts lie 1800 seconds apart from 1000, so three intervals start at 1000, 2800 and 4600.
      A[I]->StartTime = 1000 + 1800 * static_cast<long>(I);
    }
    return A;
  }
};

TEST_F(KStatProfileTest, RunLengthListsOfIntervals)
{
  struct Row { const char *Name; std::vector<int> V; const char *Want; };
  const Row Rows[] = {
    {"run then single", {3, 3, 3, 5}, "3*3,5"},
    {"single then run", {3, 5, 5}, "3,5*2"},
    {"all distinct", {3, 5}, "3,5"},
    {"empty is 0", {0, 0, 2}, "0*2,2"},
    {"one credential interval", {5}, "5,"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kust_t **A = Series(R.V);
    // The old text shows that the call replaces the string and does not append to it.
    std::string Out = "x";
    EXPECT_EQ(SUCCESS, KStatPToString(reinterpret_cast<void *const *>(A), ksoCred,
                                      static_cast<int>(R.V.size()), kstaTJC, 0, Out));
    EXPECT_EQ(R.Want, Out);
    KStatPDestroy(&A, ksoCred, -1);
  }
  kust_t **A = Series({1, 2, 3});
  std::string Out;
  EXPECT_EQ(SUCCESS, KStatPToString(reinterpret_cast<void *const *>(A), ksoCred, 3, kstaStartTime, 0, Out));
  // Start times are not listed one by one: only the first and the last are given, and
  // KStatPStarttimeExpand fills in those between.
  EXPECT_EQ("1000,4600", Out);
  // A count beyond the array's capacity stays within it.
  EXPECT_EQ(SUCCESS, KStatPToString(reinterpret_cast<void *const *>(A), ksoCred, 500, kstaTJC, 0, Out));
  // The array has 8 slots, so 500 is cut to 8: three values, then five null slots that count as 0
  // and form one run.
  EXPECT_EQ("1,2,3,0*5", Out);
  EXPECT_EQ(FAILURE, KStatPToString(reinterpret_cast<void *const *>(A), ksoCred, 0, kstaTJC, 0, Out));
  // A failed call leaves the string empty, so the list from the call before cannot be mistaken for
  // a result.
  EXPECT_EQ("", Out);
  EXPECT_EQ(FAILURE, KStatPToString(nullptr, ksoCred, 1, kstaTJC, 0, Out));
  KStatPDestroy(&A, ksoCred, -1);

  knust_t **N = nullptr;
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&N), 2));
  N[0] = new knust_t();
  N[0]->AProc = 5;
  EXPECT_EQ(SUCCESS, KStatPToString(reinterpret_cast<void *const *>(N), ksoNode, 1, knstAProc, 0, Out));
  // A single node interval has no trailing comma, unlike the single credential interval above,
  // which gives "5,".
  EXPECT_EQ("5", Out);
  KStatPDestroy(&N, ksoNode, -1);
}

TEST_F(KStatProfileTest, SummaryValues)
{
  kust_t **A = Series({2, 0, 5});
  A[0]->PSRun = 1.5;
  A[2]->PSRun = 2.0;
  std::string Out;
  void *const *V = reinterpret_cast<void *const *>(A);
  EXPECT_EQ(SUCCESS, KStatPToSummaryString(V, ksoCred, 3, kstaTJC, 0, Out));
  // Counters are added up over the intervals, here 2 + 0 + 5, and the real values below likewise,
  // 1.5 + 2.0.
  EXPECT_EQ("7", Out);
  EXPECT_EQ(SUCCESS, KStatPToSummaryString(V, ksoCred, 3, kstaTPSE, 0, Out));
  EXPECT_EQ("3.500000", Out);
  EXPECT_EQ(SUCCESS, KStatPToSummaryString(V, ksoCred, 3, kstaStartTime, 0, Out));
  // Adding up start times would mean nothing, so the summary keeps the first and last, as in the
  // full list.
  EXPECT_EQ("1000,4600", Out);
  EXPECT_EQ(SUCCESS, KStatPToSummaryString(V, ksoCred, 3, kstaTNL, 0, Out));
  EXPECT_EQ("", Out);
  KStatPDestroy(&A, ksoCred, -1);

  knust_t **N = nullptr;
  ASSERT_EQ(SUCCESS, KStatPArrayNew(reinterpret_cast<void ***>(&N), 3));
  for (int I = 0; I < 3; I++) {
    N[I] = new knust_t();
    N[I]->IsProfile = TRUE;
    N[I]->MaxMem = 10 * (I + 1);
    N[I]->CPUMinFreq = 0; // renders empty: no minimum
  }
  V = reinterpret_cast<void *const *>(N);
  EXPECT_EQ(SUCCESS, KStatPToSummaryString(V, ksoNode, 3, knstMaxMem, 0, Out));
  // Node maxima are not added: 10, 20 and 30 give 30, not 60.
  EXPECT_EQ("30.000000", Out);
  EXPECT_EQ(SUCCESS, KStatPToSummaryString(V, ksoNode, 3, knstCPUMinFreq, 0, Out));
  EXPECT_EQ("-1.000000", Out);
  KStatPDestroy(&N, ksoNode, -1);
}

TEST_F(KStatProfileTest, ExpandsRunLengthLists)
{
  struct Row { const char *Name, *In, *Want; };
  const Row Rows[] = {
    {"run", "3*3,5", "3,3,3,5"}, {"lone value", "7", "7"}, {"count 0 is 1", "4*0", "4"},
    {"empty items", ",2,,", "2"}, {"negative count", "1*-5,2", "1,2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Expansion happens in place, so the buffer must have room for the longer text and the input
    // must be writable.
    char Buf[64];
    strcpy(Buf, R.In);
    EXPECT_EQ(SUCCESS, KStatPExpand(Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Want, Buf);
  }
}

TEST_F(KStatProfileTest, ExpansionStopsAtTheBufferWhateverTheCount)
{
  // None of these fits in 32 bytes. The shortest, "123*20", needs 20 * 3 digits and 19 commas, 79
  // characters. The second count is also too large for a 64-bit integer.
  const char *Ins[] = {"1*2147483647", "9*99999999999999999999", "5*1000000000,6", "123*20"};
  for (const char *In : Ins) {
    SCOPED_TRACE(In);
    char Buf[32];
    strcpy(Buf, In);
    EXPECT_EQ(FAILURE, KStatPExpand(Buf, sizeof(Buf)));
    EXPECT_STREQ(In, Buf); // unchanged
  }
  char Empty[32] = "*2147483647";
  // An item with no value expands to nothing, so even a huge count succeeds and leaves an empty
  // string.
  EXPECT_EQ(SUCCESS, KStatPExpand(Empty, sizeof(Empty)));
  EXPECT_STREQ("", Empty);
  EXPECT_EQ(FAILURE, KStatPExpand(nullptr, 10));
}

TEST_F(KStatProfileTest, ExpandsStartTimes)
{
  char Buf[64] = "1000,4600";
  EXPECT_EQ(SUCCESS, KStatPStarttimeExpand(Buf, sizeof(Buf), 1800));
  EXPECT_STREQ("1000,2800,4600", Buf);
  char Same[64] = "1000,1000";
  EXPECT_EQ(SUCCESS, KStatPStarttimeExpand(Same, sizeof(Same), 1800));
  // When the first and last start are equal there is one interval, so the time appears once.
  EXPECT_STREQ("1000", Same);
  char Small[12] = "1000,9000";
  EXPECT_EQ(FAILURE, KStatPStarttimeExpand(Small, sizeof(Small), 1000));
  // Adding ",3000" would need 14 characters and the closing null in a buffer of 12. Unlike
  // KStatPExpand, this call keeps what fitted although it reports failure.
  EXPECT_STREQ("1000,2000", Small); // cut between whole numbers
  struct Row { const char *Name, *In; long D; };
  const Row Bad[] = {
    {"end before start", "5000,1000", 1800}, {"no end", "1000,", 1800}, {"no comma", "1000", 1800},
    {"zero duration", "1000,4600", 0}, {"letters", "a,4600", 1800},
  };
  for (const Row &R : Bad) {
    SCOPED_TRACE(R.Name);
    char B[64];
    strcpy(B, R.In);
    EXPECT_EQ(FAILURE, KStatPStarttimeExpand(B, sizeof(B), R.D));
  }
  // A huge range with a tiny step stops at the buffer, not after the range.
  char Big[40] = "0,9000000000000000000";
  EXPECT_EQ(FAILURE, KStatPStarttimeExpand(Big, sizeof(Big), 1));
  EXPECT_LT(strlen(Big), sizeof(Big));
}

TEST_F(KStatProfileTest, InitializeAlignsAndRaisesTheCount)
{
  KTestLog Log;
  Log.Start(9);
  KStat.P.IStatDuration = 600;
  KStat.P.MaxIStatCount = 50;
  kust_t S;
  ASSERT_EQ(SUCCESS, KStatPInitialize(&S, FALSE, ksoCred));
  // A day holds 86400 / 600 = 144 intervals, and the count is raised to one more than that. At the
  // usual 1800 seconds the need is 49, so a setting of 50 stands.
  EXPECT_EQ(145, KStat.P.MaxIStatCount);
  std::string T = Log.Text();
  size_t At = T.find("Invalid PROFILECOUNT specified, modified internally to 145");
  EXPECT_NE(std::string::npos, At);
  EXPECT_EQ(std::string::npos, T.find("Invalid PROFILECOUNT", At + 1)); // once
  ASSERT_NE(nullptr, S.IStat);
  EXPECT_EQ(145, KStatPCapacity(reinterpret_cast<void *const *>(S.IStat)));
  EXPECT_EQ(1, S.IStatCount);
  EXPECT_EQ(KSched.Time, S.StartTime);
  ASSERT_NE(nullptr, S.IStat[0]);
  // The record itself keeps the exact clock time, but its first interval starts at the multiple of
  // 600 at or below it: 2833333 * 600 = 1699999800.
  EXPECT_EQ(1699999800, S.IStat[0]->StartTime); // 22:10 UTC
  EXPECT_EQ(TRUE, S.IStat[0]->IsProfile);
  EXPECT_EQ(1700000400, KStat.P.IStatEnd);      // next multiple of 600
  KStatPDestroy(&S.IStat, ksoCred, -1);
}

TEST_F(KStatProfileTest, RollKeepsCapacityMinusOneAndFreesTheOldest)
{
  KStat.P.MaxIStatCount = 50;
  kust_t S;
  ASSERT_EQ(SUCCESS, KStatPInitialize(&S, FALSE, ksoCred));
  for (int I = 0; I < 60; I++) {
    KSched.Time += 1800;
    ASSERT_EQ(SUCCESS, KStatPRoll(kxoUser, "u1", S.IStat, ksoCred, &S.IStatCount, 50));
  }
  // After 60 rolls the array of 50 holds 49 intervals; once it is full, each further roll drops
  // the oldest to make room for the new one.
  EXPECT_EQ(49, S.IStatCount);
  // Intervals are in time order; the newest is the current one.
  EXPECT_EQ(1700107200, S.IStat[48]->StartTime); // 60 intervals on, aligned to 1800
  EXPECT_EQ(S.IStat[47]->StartTime + 1800, S.IStat[48]->StartTime);
  EXPECT_EQ(1800, S.IStat[47]->Duration);
  // The global count changing later never widens an array made earlier.
  KStat.P.MaxIStatCount = 80;
  // A limit of 80 is passed for an array of 50 slots. The roll has to go by the array's own
  // capacity, or it would write past the end.
  for (int I = 0; I < 40; I++)
    ASSERT_EQ(SUCCESS, KStatPRoll(kxoUser, "u1", S.IStat, ksoCred, &S.IStatCount, 80));
  EXPECT_EQ(49, S.IStatCount);
  KStatPDestroy(&S.IStat, ksoCred, -1);
  EXPECT_EQ(FAILURE, KStatPRoll(kxoUser, nullptr, S.IStat, ksoCred, &S.IStatCount, 50));
}

TEST_F(KStatProfileTest, AdjustRollsOncePerPassAndCatchesUp)
{
  KParReset();
  strcpy(KPar[0].Name, "ALL");
  // With no record given and the second argument TRUE, the series is made for the credentials
  // already present, here the partition ALL.
  ASSERT_EQ(SUCCESS, KStatPInitialize(nullptr, TRUE, ksoCred));
  ASSERT_NE(nullptr, KPar[0].S.IStat);
  long End = KStat.P.IStatEnd;
  EXPECT_EQ(SUCCESS, KStatPAdjust()); // not yet
  EXPECT_EQ(1, KPar[0].S.IStatCount);
  KSched.Time = End + 3 * 1800; // three intervals late
  // Each call moves on by at most one interval. The clock stands at End + 5400, so the boundaries
  // End, End + 1800, End + 3600 and End + 5400 are all due: four rolls, and 1 + 4 = 5 intervals.
  for (int I = 0; I < 4; I++)
    KStatPAdjust();
  EXPECT_EQ(End + 4 * 1800, KStat.P.IStatEnd);
  EXPECT_EQ(5, KPar[0].S.IStatCount);
  KStatPAdjust(); // the clock is behind the boundary now
  EXPECT_EQ(5, KPar[0].S.IStatCount);
  KStatPDestroy(&KPar[0].S.IStat, ksoCred, -1);
}

TEST_F(KStatProfileTest, ClearAndCopyKeepArraysAndElasticCounters)
{
  kust_t A;
  A.JC = 3;
  A.StartTime = 9;
  A.IsProfile = TRUE;
  A.DailyElasticProcSeconds = 4.0;
  ASSERT_EQ(SUCCESS, A.InitXLoad());
  A.StatXLoad[2] = 6.0;
  kust_t B;
  B.DailyElasticProcSeconds = 1.0;
  ASSERT_EQ(SUCCESS, KStatPCopy2(&B, &A, ksoCred));
  EXPECT_EQ(3, B.JC);
  EXPECT_EQ(9, B.StartTime);
  EXPECT_EQ(TRUE, B.IsProfile);
  // The elastic counter belongs to the target and is not overwritten by the copy; clearing A below
  // leaves its 4.0 alone too.
  EXPECT_EQ(1.0, B.DailyElasticProcSeconds);
  ASSERT_NE(nullptr, B.StatXLoad);
  // The array is copied, not shared, so each record can free its own without harming the other.
  EXPECT_NE(A.StatXLoad, B.StatXLoad);
  EXPECT_EQ(6.0, B.StatXLoad[2]);
  ASSERT_EQ(SUCCESS, KStatPClear(&A, ksoCred));
  EXPECT_EQ(0, A.JC);
  EXPECT_EQ(4.0, A.DailyElasticProcSeconds);
  ASSERT_NE(nullptr, A.StatXLoad);
  void *C = nullptr;
  // Given a null pointer, KStatPCopy makes the record itself, and the caller frees it with
  // KStatFree.
  ASSERT_EQ(SUCCESS, KStatPCopy(&C, &B, ksoCred));
  EXPECT_EQ(3, static_cast<kust_t *>(C)->JC);
  KStatFree(&C, ksoCred);

  knust_t N;
  N.AProc = 2;
  ASSERT_EQ(SUCCESS, N.AGRes.SetCount(1, 4));
  knust_t M;
  ASSERT_EQ(SUCCESS, KStatPCopy2(&M, &N, ksoNode));
  EXPECT_EQ(2, M.AProc);
  EXPECT_EQ(4, M.AGRes.GetIndexCount(1));
  ASSERT_EQ(SUCCESS, KStatPClear(&N, ksoNode));
  // Clearing a node record also empties the resource counts it holds, not only its plain fields.
  EXPECT_EQ(0, N.AGRes.GetIndexCount(1));
  EXPECT_EQ(FAILURE, KStatPClear(nullptr, ksoCred));
  EXPECT_EQ(FAILURE, KStatPCopy2(&M, nullptr, ksoNode));
}

} // namespace
