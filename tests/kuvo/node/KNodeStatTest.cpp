/*
 * Exercises the statistics kept for nodes: the usage category of a node, the sums added at each
 * profiling iteration, processor seconds of dynamic nodes, and the charge rate. The fixtures build
 * nodes, reservations and events by hand and point the scheduler's template node and global
 * partition at known objects. Category tests read the result from a structure they pass in;
 * profiling tests read it from the node's running totals, its current interval and the global
 * partition. Sums grow from call to call, so the order and number of updates in a test are part of
 * its expected values.
 */
#include "KNodeStat.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeDir.h"
#include "KNodeTestUtil.h"
#include "KNodeXLoad.h"
#include "KPar.h"
#include "kuvo-const.h"

// Builds reservations and the events that hold them on a node; frees both.
class KNodeStatTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KParReset();
    KNodeTableReset();
    KGMetricReset();
    // This has to be in place before KGMetricInitialize() runs on the next line.
    KSched.M[kxoxGMetric] = 8;
    ASSERT_EQ(SUCCESS, KGMetricInitialize());
    KSched.TrackIdleJobRsvIndex = -1;
    // Tmpl is a member of the fixture, so TearDown() must clear this pointer before the object
    // goes away.
    KSched.DefaultN = &Tmpl;
    KSched.GP = &KPar[0];
  }
  void TearDown() override
  {
    // Nodes holds plain pointers, some into the node table, so this loop must finish before
    // KNodeTableReset().
    for (knode_t *N : Nodes) {
      for (auto &E : N->RE)
        delete E.second;
      N->RE.clear();
      // The interval array is a member of the derived fixture, not heap memory, so the node lets
      // go of it before the table is reset.
      N->Stat.IStat = nullptr;
      N->Stat.IStatCount = 0;
      KXLoadDestroy(&N->XLoad);
    }
    KSched.DefaultN = nullptr;
    KSched.GP = nullptr;
    KNodeTableReset();
    KGMetricReset();
    KParReset();
    KNodeTest::TearDown();
  }

  knode_t *Node(knode_t *N)
  {
    // Registers the node for cleanup without owning it. A node on the stack must be taken off the
    // list again before it goes out of scope.
    Nodes.push_back(N);
    return N;
  }

  // A reservation of SubType that started (or starts) at Start, held by N from then on.
  krsv_t *Rsv(knode_t *N, KRsvSubTypeEnum SubType, long Start, bool ACL = false,
              KRsvTypeEnum Type = krtUser)
  {
    // The vector owns the reservation, and the events below only borrow its address. Holding it by
    // unique_ptr keeps that address valid when the vector grows.
    Rsvs.push_back(std::make_unique<krsv_t>());
    krsv_t *R = Rsvs.back().get();
    snprintf(R->Name, sizeof(R->Name), "r%zu", Rsvs.size());
    R->Type = Type;
    R->SubType = SubType;
    R->StartTime = (unsigned long)Start;
    R->EndTime = (unsigned long)(Start + 7200);
    if (ACL) {
      ACLs.push_back(std::make_unique<kacl_t>());
      ACLs.back()->Type = kaUser;
      R->ACL = ACLs.back().get();
    }
    // A reservation appears on a node as a pair of events, 7200 seconds apart. The cached pointer
    // lets code reach the reservation from the event, since this helper does not enter it in a
    // reservation table.
    for (short T : {(short)kreStart, (short)kreEnd}) {
      kre_t *E = new kre_t;
      E->Type = T;
      E->TC = 1;
      E->Time = (T == kreStart) ? Start : Start + 7200;
      E->HasCachedRsv = TRUE;
      E->CachedRsv = R;
      snprintf(E->RsvName, sizeof(E->RsvName), "%s", R->Name);
      N->RE.emplace(E->Time, E);
    }
    return R;
  }

  // Stands in as KSched.DefaultN, where settings are looked up when a node has none of its own.
  knode_t Tmpl{};
  std::vector<knode_t *> Nodes;
  std::vector<std::unique_ptr<krsv_t>> Rsvs;
  std::vector<std::unique_ptr<kacl_t>> ACLs;
};

TEST_F(KNodeStatTest, CategoryFromStateAndStartedReservations)
{
  const long Now = KSched.Time;
  struct RsvSpec {
    KRsvSubTypeEnum Sub;
    long Start;
    bool ACL;
    KRsvTypeEnum Type;
  };
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    std::vector<RsvSpec> R;
    int Track;
    KNodeCatEnum Cat, RCat;
  };
  // Cat is the overall category and RCat the part that comes from reservations, kncNONE if none
  // counted. They can differ: a busy node inside an idle-subtype reservation is Active overall
  // with Idle as its reservation category. In the maintenance row the start at Now - 200 is
  // overridden by the one at Now - 100, and the grid reservation at Now - 50 is no longer
  // considered.
  const Row Rows[] = {
      {"running jobs, no reservation", knsBusy, {}, -1, kncActive, kncNONE},
      {"draining counts as active", knsDraining, {}, -1, kncActive, kncNONE},
      {"down, no reservation", knsDown, {}, -1, kncHardwareFailure, kncNONE},
      {"idle, no reservation", knsIdle, {}, -1, kncIdle, kncNONE},
      {"reserved state is an odd up state", knsReserved, {}, -1, kncHardwareFailure, kncNONE},
      {"user reservation then maintenance ends the walk",
       knsIdle,
       {{krsubUserReservation, Now - 200, false, krtUser},
        {krsubHardwareMaintenance, Now - 100, false, krtUser},
        {krsubGridReservation, Now - 50, false, krtUser}},
       -1, kncHardwareMaintenance, kncHardwareMaintenance},
      {"subtype Active without access list", knsIdle,
       {{krsubActive, Now - 10, false, krtUser}}, -1, kncUserReservation, kncUserReservation},
      {"subtype Active with access list", knsIdle,
       {{krsubActive, Now - 10, true, krtUser}}, -1, kncActive, kncActive},
      {"failure reservation not started yet", knsIdle,
       {{krsubHardwareFailure, Now + 10, false, krtUser}}, -1, kncIdle, kncNONE},
      {"standing subtype is passed over", knsIdle,
       {{krsubStandingReservation, Now - 10, true, krtUser}}, -1, kncIdle, kncNONE},
      {"job reservations are passed over", knsBusy,
       {{krsubJobReservation, Now - 10, false, krtJob}}, -1, kncActive, kncNONE},
      {"idle with a tracked job reservation first", knsIdle,
       {{krsubNONE, Now + 100, false, krtJob}}, 3, kncJobReservation, kncNONE},
      {"job reservation first but not tracked", knsIdle,
       {{krsubNONE, Now + 100, false, krtJob}}, -1, kncIdle, kncNONE},
      {"busy inside an idle-subtype reservation", knsBusy,
       {{krsubIdle, Now - 10, true, krtUser}}, -1, kncActive, kncIdle},
      {"down inside a grid reservation", knsDown,
       {{krsubGridReservation, Now - 10, false, krtUser}}, -1, kncHardwareFailure,
       kncGridReservation},
      {"down inside a benchmark keeps benchmark", knsDown,
       {{krsubBenchmark, Now - 10, true, krtUser}}, -1, kncBenchmark, kncBenchmark},
      {"first other subtype wins over later ones", knsIdle,
       {{krsubSite2, Now - 20, true, krtUser}, {krsubSite5, Now - 10, true, krtUser}}, -1,
       kncSite2, kncSite2},
      {"meta subtype is recorded as other", knsIdle,
       {{krsubMeta, Now - 10, true, krtUser}}, -1, kncOther, kncOther},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    N.State = R.State;
    Node(&N);
    for (const RsvSpec &S : R.R)
      Rsv(&N, S.Sub, S.Start, S.ACL, S.Type);
    KSched.TrackIdleJobRsvIndex = R.Track;
    knust_t Stat;
    knust_t *SP = &Stat;
    ASSERT_EQ(SUCCESS, KNodeGetCat(&N, &SP));
    // Comparing the category names instead of the numbers makes a failed row readable.
    EXPECT_STREQ(KNodeCat[R.Cat], KNodeCat[Stat.Cat]);
    EXPECT_STREQ(KNodeCat[R.RCat], KNodeCat[Stat.RCat]);
    // N lives only for this pass, so its events are freed and it leaves Nodes here; otherwise
    // TearDown() would follow a pointer to a dead object.
    for (auto &E : N.RE)
      delete E.second;
    N.RE.clear();
    Nodes.pop_back();
  }
}

TEST_F(KNodeStatTest, CategoryRefusesAbsentArguments)
{
  knode_t N{};
  knust_t Stat;
  // An arbitrary value that must survive the three refused calls, proving that nothing was
  // written.
  Stat.Cat = kncSite3;
  knust_t *SP = &Stat;
  knust_t *Null = nullptr;
  EXPECT_EQ(FAILURE, KNodeGetCat(nullptr, &SP));
  EXPECT_EQ(FAILURE, KNodeGetCat(&N, nullptr));
  EXPECT_EQ(FAILURE, KNodeGetCat(&N, &Null));
  EXPECT_EQ(kncSite3, Stat.Cat);
}

// A node with a two-interval profile whose current interval is I1.
class KNodeProfileStatsTest : public KNodeStatTest {
 protected:
  void SetUp() override
  {
    KNodeStatTest::SetUp();
    // The node is added to the node table because updates called with null work through that
    // table.
    ASSERT_EQ(SUCCESS, KNodeAdd("p1", &N));
    Node(N);
    N->ProfilingEnabled = 1;
    N->CRes.Procs = 8;
    N->ARes.Procs = 6;
    N->DRes.Procs = 2;
    N->CRes.Mem = 4096;
    N->ARes.Mem = 1024;
    N->State = knsIdle;
    Arr[0] = &I0;
    Arr[1] = &I1;
    N->Stat.IStat = Arr;
    // With two intervals the last one, I1, is current, and I0 should stay untouched.
    N->Stat.IStatCount = 2;
  }

  knode_t *N = nullptr;
  knust_t I0, I1;
  knust_t *Arr[2] = {};
};

TEST_F(KNodeProfileStatsTest, SumsProcessorsLoadAndMemoryPerIteration)
{
  N->Load = 2.0;
  // Null means all nodes in the table; passing a node updates that one alone.
  ASSERT_EQ(SUCCESS, KNodeUpdateProfileStats(nullptr));
  N->Load = 0.5;
  N->ARes.Mem = 3072;
  ASSERT_EQ(SUCCESS, KNodeUpdateProfileStats(nullptr));

  EXPECT_EQ(2, N->Stat.IterationCount);
  // Two iterations add up: 6 + 6 available, 8 + 8 configured, 2 + 2 dedicated, and a load of 2.0 +
  // 0.5.
  EXPECT_EQ(12, N->Stat.AProc);
  EXPECT_EQ(16, N->Stat.CProc);
  EXPECT_EQ(4, N->Stat.DProc);
  EXPECT_DOUBLE_EQ(2.5, N->Stat.CPULoad);
  EXPECT_EQ(kncIdle, N->Stat.Cat);

  EXPECT_EQ(2, I1.IterationCount);
  EXPECT_EQ(16, I1.CProc);
  // Used memory is configured less available: 4096 - 1024 = 3072 in the first iteration, 4096 -
  // 3072 = 1024 in the second.
  EXPECT_EQ(3072 + 1024, I1.UMem);
  EXPECT_EQ(3072, I1.MaxMem);
  // The lowest value has to start from the first reading; a minimum that began at zero would never
  // rise to 1024.
  EXPECT_EQ(1024, I1.MinMem);
  EXPECT_DOUBLE_EQ(2.0, I1.MaxCPULoad);
  EXPECT_DOUBLE_EQ(0.5, I1.MinCPULoad);
  EXPECT_EQ(kncIdle, I1.Cat);
  EXPECT_EQ(0, I0.IterationCount) << "only the current interval is counted";
}

TEST_F(KNodeProfileStatsTest, DownStateStaysRecordedForTheInterval)
{
  N->State = knsDown;
  KNodeUpdateProfileStats(N);
  N->State = knsIdle;
  KNodeUpdateProfileStats(N);
  // Once down is recorded, the later idle reading does not replace it, so a short outage remains
  // visible. The category has no such memory and follows the latest iteration.
  EXPECT_EQ(knsDown, I1.NState);
  EXPECT_EQ(knsDown, N->Stat.NState);
  EXPECT_EQ(kncIdle, I1.Cat);

  I1.NState = knsBusy;
  KNodeUpdateProfileStats(N);
  EXPECT_EQ(knsIdle, I1.NState) << "an up state replaces an up state";
}

TEST_F(KNodeProfileStatsTest, CPUClockBecomesFrequency)
{
  struct Row {
    const char *Clock;
    int Freq;
  };
  // Of these strings only "2400" gives a frequency; the short ones and the word read as 0. The
  // value is that of the latest update, not a sum, so "ondemand" brings it back to 0.
  const Row Rows[] = {{"", 0}, {"12", 0}, {"p3", 0}, {"2400", 2400}, {"ondemand", 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Clock);
    N->CPUClock = R.Clock;
    KNodeUpdateProfileStats(N);
    EXPECT_EQ(R.Freq, I1.CPUFreq);
    EXPECT_EQ(R.Freq, N->Stat.CPUFreq);
  }
  // 2400 was seen once: the high stays, the low follows the zero readings after it.
  EXPECT_EQ(2400, I1.CPUMaxFreq);
  EXPECT_EQ(0, I1.CPUMinFreq);
}

TEST_F(KNodeProfileStatsTest, SkipsNodesThatAreNotProfiled)
{
  struct Row {
    const char *Name;
    unsigned char Own, Tmpl;
    int Intervals;
    int Want;
  };
  // A node's own setting of 2 means not set and defers to the template, while 0 switches profiling
  // off even if the template has it on. Without intervals, nothing is counted.
  const Row Rows[] = {
      {"switched off", 0, 1, 2, 0},
      {"not set, template off", 2, 0, 2, 0},
      {"not set, template on", 2, 1, 2, 1},
      {"on but no interval", 1, 1, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N->ProfilingEnabled = R.Own;
    Tmpl.ProfilingEnabled = R.Tmpl;
    N->Stat.IStatCount = R.Intervals;
    // Cleared for each row, so Want is the count from a single update.
    N->Stat.IterationCount = 0;
    KNodeUpdateProfileStats(nullptr);
    EXPECT_EQ(R.Want, N->Stat.IterationCount);
  }
}

TEST_F(KNodeProfileStatsTest, GenericResourcesAndMetrics)
{
  const int Gpu = GRes("gpu");
  const int Fpga = GRes("fpga");
  N->CRes.GenericRes.SetCount(Gpu, 4);
  N->ARes.GenericRes.SetCount(Gpu, 3);
  N->DRes.GenericRes.SetCount(Gpu, 1);
  N->ARes.GenericRes.SetCount(Fpga, 2); // available but not configured: totals skip it
  KSched.WattsGMetricIndex = KUMAGetIndex(keGMetrics, "watts", kAdd);
  KSched.PWattsGMetricIndex = KUMAGetIndex(keGMetrics, "pwatts", kAdd);
  const int Temp = KUMAGetIndex(keGMetrics, "temp", kAdd);
  // The metrics are registered first because the lines below go through the node's entry for each
  // index.
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(N));
  N->XLoad->GMetric[KSched.WattsGMetricIndex]->IntervalLoad = 150.0;
  N->XLoad->GMetric[Temp]->IntervalLoad = 40.0;

  ASSERT_EQ(SUCCESS, KNodeUpdateProfileStats(nullptr));
  EXPECT_EQ(4, N->Stat.CGRes.GetIndexCount(Gpu));
  EXPECT_EQ(3, N->Stat.AGRes.GetIndexCount(Gpu));
  EXPECT_EQ(1, N->Stat.DGRes.GetIndexCount(Gpu));
  EXPECT_EQ(0, N->Stat.AGRes.GetIndexCount(Fpga));
  EXPECT_EQ(2, I1.AGRes.GetIndexCount(Fpga)) << "intervals take every registered resource";
  ASSERT_NE(nullptr, N->Stat.StatXLoad);
  EXPECT_DOUBLE_EQ(40.0, N->Stat.StatXLoad[Temp]);
  EXPECT_DOUBLE_EQ(150.0, I1.StatXLoad[KSched.WattsGMetricIndex]);
  EXPECT_DOUBLE_EQ(0.0, I1.StatXLoad[KSched.PWattsGMetricIndex]) << "unset metrics add nothing";

  // The idle node's watts went to the global partition; peak watts were never set.
  ASSERT_NE(nullptr, KPar[0].S.StatXLoad);
  EXPECT_DOUBLE_EQ(150.0, KPar[0].S.StatXLoad[KSched.WattsGMetricIndex]);
  EXPECT_DOUBLE_EQ(0.0, KPar[0].S.StatXLoad[KSched.PWattsGMetricIndex]);

  // A busy node's watts are not idle power; a single-node update adds none either.
  N->State = knsBusy;
  KNodeUpdateProfileStats(nullptr);
  N->State = knsIdle;
  KNodeUpdateProfileStats(N);
  EXPECT_DOUBLE_EQ(150.0, KPar[0].S.StatXLoad[KSched.WattsGMetricIndex]);
  // The interval took the watts of all three updates, 3 * 150, whatever the node's state, while
  // the partition kept the 150 of the first.
  EXPECT_DOUBLE_EQ(450.0, I1.StatXLoad[KSched.WattsGMetricIndex]);
}

TEST_F(KNodeStatTest, ElasticProcSecondsOfDynamicNodes)
{
  KSched.Mode = ksmSim; // now is the scheduler's clock
  // An hour-long interval with 8 processors gives 3600 * 8 = 28800 processor seconds.
  KSched.IntervalStart = KSched.Time - 3600;
  knode_t *D = nullptr, *S = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("dyn", &D));
  ASSERT_EQ(SUCCESS, KNodeAdd("static", &S));
  D->CRes.Procs = 8;
  // A time to live is what makes a node dynamic. The other node has none, so its 64 processors add
  // nothing.
  D->TTL = (unsigned long)KSched.Time + 600;
  S->CRes.Procs = 64;
  EXPECT_TRUE(KNodeIsDynamic(D));
  EXPECT_FALSE(KNodeIsDynamic(S));
  EXPECT_FALSE(KNodeIsDynamic(nullptr));

  // Starting from 100 shows that the update adds to the total instead of setting it: 100 + 28800 =
  // 28900.
  KPar[0].S.MonthlyElasticProcSeconds = 100;
  ASSERT_EQ(SUCCESS, KNodeUpdatePSUsage());
  EXPECT_DOUBLE_EQ(28800, KPar[0].S.DailyElasticProcSeconds);
  EXPECT_DOUBLE_EQ(28900, KPar[0].S.MonthlyElasticProcSeconds);
  EXPECT_DOUBLE_EQ(28800, KPar[0].S.QuarterlyElasticProcSeconds);
  EXPECT_DOUBLE_EQ(28800, KPar[0].S.YearlyElasticProcSeconds);

  // Without a global partition there is nowhere to add to; the call succeeds and the totals stay.
  KSched.GP = nullptr;
  EXPECT_EQ(SUCCESS, KNodeUpdatePSUsage());
  EXPECT_DOUBLE_EQ(28800, KPar[0].S.DailyElasticProcSeconds);
}

TEST_F(KNodeStatTest, ChargeRateFallsBackToTemplateThenOne)
{
  struct Row {
    const char *Name;
    double Own, Tmpl, Want;
  };
  // A rate of zero counts as not set, so the search moves on to the template and finally to 1.0.
  const Row Rows[] = {
      {"own rate", 2.5, 3.0, 2.5},
      {"template rate", 0.0, 3.0, 3.0},
      {"neither", 0.0, 0.0, 1.0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    N.ChargeRate = R.Own;
    Tmpl.ChargeRate = R.Tmpl;
    EXPECT_DOUBLE_EQ(R.Want, KNodeGetChargeRate(&N));
  }
  KSched.DefaultN = nullptr;
  knode_t N{};
  // A missing template gives the same 1.0 as one without a rate, but a null node is charged at
  // 0.0.
  EXPECT_DOUBLE_EQ(1.0, KNodeGetChargeRate(&N));
  EXPECT_DOUBLE_EQ(0.0, KNodeGetChargeRate(nullptr));
}

TEST_F(KNodeStatTest, LowerLibrariesReachTheStatisticsThroughTheNodeTable)
{
  // With no directory installed, the calls of lower libraries have nothing to reach and must fail
  // rather than crash.
  KNodeDirSet(nullptr);
  EXPECT_EQ(FAILURE, KNodeDirUpdateProfileStats(nullptr));
  EXPECT_EQ(FAILURE, KNodeDirUpdatePSUsage());

  KNodeRegister();
  KSched.Mode = ksmSim;
  KSched.IntervalStart = KSched.Time - 10;
  knode_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("dyn", &D));
  D->CRes.Procs = 2;
  // An expiry long past still marks the node as dynamic, so 2 processors over 10 seconds give 20.
  D->TTL = 1;
  EXPECT_EQ(SUCCESS, KNodeDirUpdatePSUsage());
  EXPECT_DOUBLE_EQ(20, KPar[0].S.DailyElasticProcSeconds);
  EXPECT_EQ(SUCCESS, KNodeDirUpdateProfileStats(nullptr));
}
