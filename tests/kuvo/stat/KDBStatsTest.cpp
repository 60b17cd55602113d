// The statistics tables of the SQL store over both back-ends.
#include "KDBStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "KDB.h"
#include "KDBTestStore.h"
#include "KGMetric.h"
#include "KSNL.h"
#include "KStat.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

namespace {

// This value is 944444 * 1800, so offsets in multiples of 1800 land on interval boundaries and
// Start + 900 lands in the middle of one.
constexpr long Start = 1699999200; // an interval boundary of 1800 s

// Runs each test on a fresh store and on fresh process-wide tables. SetUp registers four metrics
// and two generic resources and keeps their table indexes, because StatXLoad and the resource
// counts are addressed by index while the SQL rows hold names. Tests write either through the
// store functions or through Admin with raw SQL, and check rows with One, which returns a single
// value as text.
class KDBStatsTest : public kdbtest::StoreTest {
 protected:
  void SetUp() override
  {
    kdbtest::StoreTest::SetUp();
    // A fatal failure or a skip in the base SetUp returns only from that function, so it has to be
    // tested here before going on.
    if (IsSkipped() || HasFatalFailure())
      return;
    // These tables are global and outlive a test. They are emptied before the names are added, so
    // that the metrics get the same indexes in each run.
    KParReset();
    KStatReset();
    KGMetricReset();
    KGResReset();
    KStat.P.IStatDuration = 1800;
    KStat.P.MaxIStatCount = 50;
    // The digit in the name picks the slot: "m3" gives '3' - '0' = 3, so Metric[3] holds the table
    // index of m3.
    for (const char *M : {"m1", "m2", "m3", "m4"})
      Metric[M[1] - '0'] = KGMetricGetIndexByName(M, kAdd);
    GPU = KUMAGetIndex(keGRes, "gpu", kAdd);
    MIC = KUMAGetIndex(keGRes, "mic", kAdd);
  }
  void TearDown() override
  {
    // googletest calls TearDown even after SetUp was skipped or failed, so the resets below can
    // also run on tables to which this fixture added nothing.
    kdbtest::StoreTest::TearDown();
    KGMetricReset();
    KGResReset();
    KStatReset();
    KParReset();
  }

  // Stores one user interval. It uses ASSERT, so it must return void, and a failure ends this
  // helper but not the test that called it. The JC value serves to tell the rows apart when they
  // are read back.
  void WriteGeneral(long Time, int JC, const char *Name = "alice")
  {
    kust_t S{};
    S.OType = kxoUser;
    S.StartTime = Time;
    S.Duration = 1800;
    S.JC = JC;
    // Counts above zero matter: a record without them gets a processor count derived from the
    // global partition, as MissingProcessorCountComesFromTheUpProcessors shows.
    S.TPC = 8;
    S.TNC = 2;
    ASSERT_EQ(SUCCESS, S.InitXLoad());
    KStatusCodeEnum SC = kscNoError;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KDBWriteGeneralStats(&DB, &S, Name, EMsg, &SC)) << EMsg;
  }

  // Slot 0 is not used; slots 1 to 4 belong to m1 to m4.
  int Metric[5] = {};
  int GPU = 0, MIC = 0;
};
KDB_BOTH_BACKENDS(KDBStatsTest);

TEST_P(KDBStatsTest, WritesNeedAStatusCode)
{
  kust_t S{};
  knust_t N{};
  // The message buffer may be null, as other tests show with successful writes, but the status
  // code pointer may not.
  EXPECT_EQ(FAILURE, KDBWriteGeneralStats(&DB, &S, "a", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KDBWriteNodeStats(&DB, &N, "n", nullptr, nullptr));
  // The refusal has to come before the insert, so the table must still be empty.
  EXPECT_EQ("0", One("SELECT count(*) FROM GeneralStats"));
}

TEST_P(KDBStatsTest, MetricsSkipZeroValuesAndGoOnPastFailures)
{
  // XLoad below is filled with the literal indexes 1 to 4, which only match m1 to m4 if the names
  // were registered in that order from 1.
  ASSERT_EQ(1, Metric[1]);
  ASSERT_EQ(4, Metric[4]);
  double XLoad[32] = {};
  XLoad[1] = 0;
  XLoad[2] = 2.5;
  // The NaN stands between two good values: the row for m4 can only exist if the loop goes on
  // after m3. What happens to m3 itself is not checked, only that the call as a whole reports
  // SUCCESS.
  XLoad[3] = std::numeric_limits<double>::quiet_NaN();
  XLoad[4] = -1.25;
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(SUCCESS, KDBWriteGenericMetricsArray(&DB, XLoad, kxoUser, "alice", Start, nullptr,
                                                 &SC));
  EXPECT_EQ("0", One("SELECT count(*) FROM GenericMetrics WHERE GMetricName = 'm1'"));
  EXPECT_EQ("2.5", One("SELECT GMetricValue FROM GenericMetrics WHERE GMetricName = 'm2'"));
  // Only a value of exactly zero is skipped; a negative one is stored.
  EXPECT_EQ("-1.25", One("SELECT GMetricValue FROM GenericMetrics WHERE GMetricName = 'm4'"));
  EXPECT_EQ(std::to_string(Start),
            One("SELECT Time FROM GenericMetrics WHERE GMetricName = 'm4'"));
  EXPECT_EQ(FAILURE, KDBWriteGenericMetricsArray(&DB, nullptr, kxoUser, "alice", Start, nullptr,
                                                 &SC));
}

TEST_P(KDBStatsTest, GenericResourceRowsHoldPerIterationAverages)
{
  // A holds available and D dedicated counts summed over the iterations, while C holds the
  // configured count, which is not a sum.
  ksnl_t A, C, D;
  C.SetCount(GPU, 40);
  A.SetCount(GPU, 13);
  D.SetCount(GPU, 7);
  C.SetCount(MIC, 0); // not configured: no row
  A.SetCount(MIC, 3);
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(SUCCESS, KDBWriteNodeStatsGenericResourcesArray(&DB, "n1", Start, &A, &C, &D, 5,
                                                            nullptr, &SC));
  // Only gpu gets a row. MIC has an available sum of 3, but its configured count of 0 decides.
  EXPECT_EQ("1", One("SELECT count(*) FROM NodeStatsGenericResources"));
  // With 5 iterations the integer division gives 13 / 5 = 2 available and 7 / 5 = 1 dedicated; the
  // configured 40 is stored undivided.
  EXPECT_EQ("2", One("SELECT GenericResourcesAvailable FROM NodeStatsGenericResources"));
  EXPECT_EQ("40", One("SELECT GenericResourcesConfigured FROM NodeStatsGenericResources"));
  EXPECT_EQ("1", One("SELECT GenericResourcesDedicated FROM NodeStatsGenericResources"));
  // No iteration counted: averages of 0, not a division by zero.
  EXPECT_EQ(SUCCESS, KDBWriteNodeStatsGenericResourcesArray(&DB, "n2", Start, &A, &C, &D, 0,
                                                            nullptr, &SC));
  EXPECT_EQ("0", One("SELECT GenericResourcesAvailable FROM NodeStatsGenericResources WHERE "
                     "NodeID = 'n2'"));
  EXPECT_EQ("40", One("SELECT GenericResourcesConfigured FROM NodeStatsGenericResources WHERE "
                      "NodeID = 'n2'"));
}

TEST_P(KDBStatsTest, RangeReadMakesOneRecordPerInterval)
{
  WriteGeneral(Start, 1);
  // This row must be dropped, not rounded: interval 0 is expected to keep JC 1 and interval 1 to
  // stay at 0, so a 2 in either would show a wrong match.
  WriteGeneral(Start + 900, 2); // off an interval boundary
  WriteGeneral(Start + 3600, 3);
  // Same time, other name: a read that ignored the name could put 30 into interval 2.
  WriteGeneral(Start + 3600, 30, "bob");
  // Raw SQL is used because the 'unknown' row needs a metric name that was never registered in
  // this process.
  ASSERT_TRUE(Admin("INSERT INTO GenericMetrics VALUES (" + std::to_string(kxoUser) +
                    ", 'alice', 'm3', " + std::to_string(Start + 3600) + ", 7.5);"
                    "INSERT INTO GenericMetrics VALUES (" + std::to_string(kxoUser) +
                    ", 'alice', 'unknown', " + std::to_string(Start + 3600) + ", 1);"));
  kust_t H{};
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS,
            KDBReadGeneralStatsRange(&DB, &H, kxoUser, "alice", 1800, Start, Start + 7200, EMsg))
      << EMsg;
  // Both ends of the range count: 7200 / 1800 + 1 = 5 records.
  ASSERT_EQ(5, H.IStatCount);
  ASSERT_NE(nullptr, H.IStat);
  struct Row {
    int Index;
    int JC;
    long StartTime;
  };
  // Intervals without a stored row still get a record, with JC 0 and their own index and start
  // time, so a caller can index the array by (Time - Start) / 1800.
  const Row Rows[] = {{0, 1, Start},
                      {1, 0, Start + 1800},
                      {2, 3, Start + 3600},
                      {3, 0, Start + 5400},
                      {4, 0, Start + 7200}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Index);
    ASSERT_NE(nullptr, H.IStat[R.Index]);
    EXPECT_EQ(R.JC, H.IStat[R.Index]->JC);
    EXPECT_EQ(R.StartTime, H.IStat[R.Index]->StartTime);
    EXPECT_EQ(R.Index, H.IStat[R.Index]->Index);
    EXPECT_EQ(kxoUser, H.IStat[R.Index]->OType);
    ASSERT_NE(nullptr, H.IStat[R.Index]->StatXLoad); // every interval gets its metric array
  }
  EXPECT_DOUBLE_EQ(7.5, H.IStat[2]->StatXLoad[Metric[3]]);
  // The metric row belongs to Start + 3600 only and must not leak into other intervals.
  EXPECT_DOUBLE_EQ(0.0, H.IStat[0]->StatXLoad[Metric[3]]);
  // A report adds no names to the metric table.
  EXPECT_EQ(0, KGMetricGetIndexByName("unknown", kVerify));
  // The records now belong to the caller, who frees them with the object kind that was read:
  // ksoCred here, ksoNode for node records.
  KStatPDestroy(&H.IStat, ksoCred, -1);
}

TEST_P(KDBStatsTest, LaterRowOfAnIntervalWins)
{
  WriteGeneral(Start, 5);
  WriteGeneral(Start, 6);
  kust_t H{};
  // Start and end are equal, which is a valid range of one interval: 0 / 1800 + 1 = 1.
  ASSERT_EQ(SUCCESS, KDBReadGeneralStatsRange(&DB, &H, kxoUser, "alice", 1800, Start, Start,
                                              nullptr));
  ASSERT_EQ(1, H.IStatCount);
  // Both writes for the same name and time succeed, and the read must give the second value, 6,
  // rather than the first or a sum.
  EXPECT_EQ(6, H.IStat[0]->JC);
  KStatPDestroy(&H.IStat, ksoCred, -1);
}

TEST_P(KDBStatsTest, RangeReadsRefuseBadRangesBeforeAllocating)
{
  struct Row {
    const char *Name;
    long Length, From, To;
    const char *Why;
  };
  // The end lies before the start by a single second, the smallest bad case, since an equal end is
  // allowed. The last row asks for 2000000001 intervals of one second, which must be refused by
  // arithmetic alone.
  const Row Rows[] = {
      {"zero length", 0, Start, Start + 1800, "interval length 0 is below 1"},
      {"negative length", -5, Start, Start + 1800, "interval length -5 is below 1"},
      {"end before start", 1800, Start, Start - 1, "is before start"},
      {"too many intervals", 1, 0, 2000000000, "exceeds"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kust_t H{};
    knust_t N{};
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KDBReadGeneralStatsRange(&DB, &H, kxoUser, "alice", R.Length, R.From,
                                                R.To, EMsg));
    EXPECT_NE(std::string::npos, std::string(EMsg).find(R.Why)) << EMsg;
    // A refused read leaves the pointer null and the count 0, so the caller has nothing to free
    // and this loop calls no KStatPDestroy.
    EXPECT_EQ(nullptr, H.IStat);
    EXPECT_EQ(0, H.IStatCount);
    EXPECT_EQ(FAILURE, KDBReadNodeStatsRange(&DB, &N, "n1", R.Length, R.From, R.To, EMsg));
    EXPECT_EQ(nullptr, N.IStat);
  }
}

TEST_P(KDBStatsTest, TimesAndSumsKeepSixtyFourBits)
{
  kust_t S{};
  S.OType = kxoGroup;
  // The large values exceed 2^32 = 4294967296. Cut to 32 bits, 5000000000 would come back as
  // 705032704, so a narrow column, bind or read shows at once.
  S.StartTime = 5000000000L;
  S.Duration = 1800;
  S.TotalQTS = 6000000000UL;
  S.StartQT = 7000000000L;
  S.PSRun = 12.5;
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  ASSERT_EQ(SUCCESS, KDBWriteGeneralStats(&DB, &S, "staff", nullptr, &SC));
  kust_t R{};
  ASSERT_EQ(SUCCESS, KDBReadGeneralStats(&DB, &R, kxoGroup, "staff", 5000000000L, nullptr));
  EXPECT_EQ(5000000000L, R.StartTime);
  EXPECT_EQ(6000000000UL, R.TotalQTS);
  EXPECT_EQ(7000000000L, R.StartQT);
  EXPECT_DOUBLE_EQ(12.5, R.PSRun);
  // A single read needs a row at exactly the given time and fails without one, while a range read
  // fills the gap with an empty record.
  EXPECT_EQ(FAILURE, KDBReadGeneralStats(&DB, &R, kxoGroup, "staff", 1, nullptr));
}

TEST_P(KDBStatsTest, MissingProcessorCountComesFromTheUpProcessors)
{
  kust_t S{};
  S.OType = kxoUser;
  S.StartTime = Start;
  S.Index = -1;
  KPar[0].UpRes.Procs = 64;
  KSched.MaxRMPollInterval = 30;
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, S.InitXLoad());
  ASSERT_EQ(SUCCESS, KDBWriteGeneralStats(&DB, &S, "carol", nullptr, &SC));
  // The stored count is 64 processors times the 1800 / 30 = 60 polls that fit into one interval:
  // 3840.
  EXPECT_EQ("3840", One("SELECT TotalConfiguredProcCount FROM GeneralStats"));
  // The node count has no such substitute and stays 0.
  EXPECT_EQ("0", One("SELECT TotalNodeCount FROM GeneralStats"));
  // The global partition's record of the same interval stands in when it has counts.
  KPar[0].S.TPC = 12;
  KPar[0].S.TNC = 3;
  KPar[0].S.StartTime = Start + 1800;
  S.StartTime = Start + 1800;
  ASSERT_EQ(SUCCESS, KDBWriteGeneralStats(&DB, &S, "dave", nullptr, &SC));
  // The count of 12 is stored as it is, not 3840, so a matching partition record goes before the
  // up processors.
  EXPECT_EQ("12", One("SELECT TotalConfiguredProcCount FROM GeneralStats WHERE ObjectName = "
                      "'dave'"));
  EXPECT_EQ("3", One("SELECT TotalNodeCount FROM GeneralStats WHERE ObjectName = 'dave'"));
}

TEST_P(KDBStatsTest, NodeIntervalsRoundTripWithResourcesAndMetrics)
{
  knust_t N{};
  N.OType = kxoNode;
  N.StartTime = Start + 1800;
  N.Duration = 1800;
  // The resource sums are divided by this on writing: 20 / 4 = 5 available and 4 / 4 = 1 dedicated
  // come back, while the configured 8 stays.
  N.IterationCount = 4;
  N.AProc = 6;
  N.CProc = 8;
  N.MaxMem = 1000;
  N.CPULoad = 1.5;
  N.Queuetime = 5000000000UL;
  N.CGRes.SetCount(GPU, 8);
  N.AGRes.SetCount(GPU, 20);
  N.DGRes.SetCount(GPU, 4);
  ASSERT_EQ(SUCCESS, N.InitXLoad());
  // InitXLoad has to run first, as it provides the array written here.
  N.StatXLoad[Metric[2]] = 3.25;
  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  // This one call also stores the resource and metric rows that are read back below.
  ASSERT_EQ(SUCCESS, KDBWriteNodeStats(&DB, &N, "n1", EMsg, &SC)) << EMsg;
  ASSERT_TRUE(Admin("INSERT INTO NodeStatsGenericResources VALUES ('n1', 'fpga', " +
                    std::to_string(Start + 1800) + ", 1, 1, 1);"));

  knust_t H{};
  ASSERT_EQ(SUCCESS, KDBReadNodeStatsRange(&DB, &H, "n1", 1800, Start, Start + 3600, EMsg))
      << EMsg;
  // 3600 / 1800 + 1 = 3 records, and the row at Start + 1800 is the one at index 1.
  ASSERT_EQ(3, H.IStatCount);
  knust_t *I = H.IStat[1];
  ASSERT_NE(nullptr, I);
  EXPECT_EQ(6, I->AProc);
  EXPECT_EQ(8, I->CProc);
  EXPECT_EQ(1000, I->MaxMem);
  EXPECT_DOUBLE_EQ(1.5, I->CPULoad);
  EXPECT_EQ(5000000000UL, I->Queuetime);
  EXPECT_EQ(8, KSNLGetIndexCount(&I->CGRes, GPU));
  EXPECT_EQ(5, KSNLGetIndexCount(&I->AGRes, GPU));
  EXPECT_EQ(1, KSNLGetIndexCount(&I->DGRes, GPU));
  EXPECT_DOUBLE_EQ(3.25, I->StatXLoad[Metric[2]]);
  EXPECT_EQ(0, KUMAGetIndex(keGRes, "fpga", kVerify)); // not added by a report
  EXPECT_EQ(Start, (long)H.IStat[0]->StartTime);
  EXPECT_EQ(kxoNode, H.IStat[2]->OType);
  KStatPDestroy(&H.IStat, ksoNode, -1);

  knust_t One1{};
  // The single read fills a record owned by the caller, so its metric array is made before the
  // call; the range read makes the arrays itself.
  ASSERT_EQ(SUCCESS, One1.InitXLoad());
  ASSERT_EQ(SUCCESS, KDBReadNodeStats(&DB, &One1, "n1", Start + 1800, nullptr));
  EXPECT_EQ(4, One1.IterationCount);
  EXPECT_EQ(8, KSNLGetIndexCount(&One1.CGRes, GPU));
  EXPECT_DOUBLE_EQ(3.25, One1.StatXLoad[Metric[2]]);
}

} // namespace
