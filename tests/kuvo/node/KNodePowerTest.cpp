/*
 * Checks how a node's power draw is worked out and recorded, how its state follows power and
 * provisioning jobs, and which idle nodes the on-demand pass switches on or off. KNodePowerTest
 * registers the two metrics and gives partition 0 default draws of 200 and 80 watts;
 * KNodeOnDemandTest adds the thresholds of the decision pass. The long recording tests work out
 * the expected metrics node by node with KNodeGetPowerUsage, run KNodeUpdatePowerUsage over the
 * whole table and compare the two. Order matters there: expectations are taken before the pass,
 * and what taking them created is removed again. The last tests cover the text report and the
 * priority hook.
 */
#include "KNodePower.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KGMetric.h"
#include "KNPrio.h"
#include "KNodeOC.h"
#include "KNodePowTestUtil.h"
#include "KNodeXLoad.h"
#include "KSchedNodePriority.h"
#include "KTestLog.h"
#include "KNodeJob.h"
#include "KNLAction.h"
#include "KNodeStatus.h"

// Fixture with both power metrics registered and default draws for partition 0 only; nodes start
// in that partition unless a test changes PtIndex.
class KNodePowerTest : public KNodePowTest {
 protected:
  void SetUp() override
  {
    KNodePowTest::SetUp();
    KSched.WattsGMetricIndex = KGMetricGetIndexByName("watts", kAdd);
    KSched.PWattsGMetricIndex = KGMetricGetIndexByName("pwatts", kAdd);
    // Index 0 means there is no metric slot and turns recording off, so a failed registration has
    // to stop the test here.
    ASSERT_GT(KSched.WattsGMetricIndex, 0);
    ASSERT_GT(KSched.PWattsGMetricIndex, 0);
    KPar[0].DefNodeActiveWatts = 200.0;
    KPar[0].DefNodeIdleWatts = 80.0;
  }

  // Marks N's Watts metric as reported by its resource manager with Value (999999999 =
  // reported but unset).
  static void Report(knode_t *N, double Value)
  {
    ASSERT_EQ(SUCCESS, KNodeInitXLoad(N));
    // The mark, not the value, tells that a report came in: a marked metric holding the unset
    // value is treated differently from an unmarked one.
    KXLoadSetRMBit(N->XLoad, KSched.WattsGMetricIndex);
    N->XLoad->GMetric[KSched.WattsGMetricIndex]->IntervalLoad = Value;
  }

  // Reads a metric without creating anything: a node lacking its extended load answers like a
  // metric that was never set.
  static double Metric(const knode_t *N, int Index)
  {
    return (N->XLoad != nullptr) ? N->XLoad->GMetric[Index]->IntervalLoad : KGMETRIC_UNSET;
  }
};

// Without a report, a busy node draws the active default, an idle one that is on the idle default,
// and one selected off nothing. PWatts repeats a real report while the node is selected on, and
// otherwise is the idle default: selected off with 5 reported gives 5 and 80.
TEST_F(KNodePowerTest, UsageComesFromTheReportOrThePartitionDefaults)
{
  const double Unset = KGMETRIC_UNSET;
  const double None = -1.0; // not reported at all
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    KPowerStateEnum Select;
    double Reported;
    double Watts, PWatts;
  };
  const Row Rows[] = {
      {"busy, nothing reported", knsBusy, kpowOn, None, 200.0, 80.0},
      {"running, reported", knsActive, kpowOn, 150.0, 150.0, 150.0},
      {"draining, reported unset", knsDraining, kpowOn, Unset, 0.0, 80.0},
      {"selected off, nothing reported", knsIdle, kpowOff, None, 0.0, 80.0},
      {"selected off, reported", knsIdle, kpowOff, 5.0, 5.0, 80.0},
      {"idle on, nothing reported", knsIdle, kpowOn, None, 80.0, 80.0},
      {"idle on, reported unset", knsIdle, kpowOn, Unset, 0.0, 80.0},
      {"idle on, reported", knsIdle, kpowOn, 95.0, 95.0, 95.0},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = Node(("u" + std::to_string(I++)).c_str(), R.State);
    N->PowerSelectState = R.Select;
    // Rows with None leave the mark unset, which is what sends the calculation to the partition's
    // defaults.
    if (R.Reported != None)
      Report(N, R.Reported);
    double Watts = -1.0, PWatts = -1.0;
    ASSERT_EQ(SUCCESS, KNodeGetPowerUsage(N, &Watts, &PWatts));
    EXPECT_DOUBLE_EQ(R.Watts, Watts);
    EXPECT_DOUBLE_EQ(R.PWatts, PWatts);
  }
  double W = 0.0;
  EXPECT_EQ(FAILURE, KNodeGetPowerUsage(nullptr, &W, &W));
  EXPECT_EQ(FAILURE, KNodeGetPowerUsage(Node("x"), nullptr, &W));
}

// A partition without default draws: a node that reports nothing draws nothing in every
// state, and its trace lines are still written when the trace is on; a reported value is used
// as with defaults.
TEST_F(KNodePowerTest, WithoutDefaultsOnlyReportsDraw)
{
  KPar[0].DefNodeActiveWatts = 0.0;
  KPar[0].DefNodeIdleWatts = 0.0;
  const double None = -1.0;
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    KPowerStateEnum Select;
    double Reported;
    double Watts, PWatts;
    const char *Trace; // written at trace level 7; null for none
  };
  const Row Rows[] = {
      {"busy, nothing reported", knsBusy, kpowOn, None, 0.0, 0.0, "is active but no power"},
      {"selected off, nothing reported", knsIdle, kpowOff, None, 0.0, 0.0, "is off but no power"},
      {"idle on, nothing reported", knsIdle, kpowOn, None, 0.0, 0.0, "is on but no power"},
      {"running, reported", knsActive, kpowOn, 150.0, 150.0, 150.0, nullptr},
      {"draining, reported unset", knsDraining, kpowOn, KGMETRIC_UNSET, 0.0, 0.0, nullptr},
      {"idle on, reported", knsIdle, kpowOn, 95.0, 95.0, 95.0, nullptr},
  };
  int I = 0;
  for (const Row &R : Rows) {
    // A new node is made for each level, as the name counter also runs on here, so the quiet run
    // leaves nothing behind for the traced one.
    for (int Level : {0, 7}) {
      SCOPED_TRACE(std::string(R.Name) + ", trace level " + std::to_string(Level));
      knode_t *N = Node(("z" + std::to_string(I++)).c_str(), R.State);
      N->PowerSelectState = R.Select;
      if (R.Reported != None)
        Report(N, R.Reported);
      KTestLog Log;
      Log.Start(Level);
      double Watts = -1.0, PWatts = -1.0;
      ASSERT_EQ(SUCCESS, KNodeGetPowerUsage(N, &Watts, &PWatts));
      const std::string Text = Log.Text();
      EXPECT_EQ(R.Watts, Watts);
      EXPECT_EQ(R.PWatts, PWatts);
      const bool Traced = (R.Trace != nullptr && Text.find(R.Trace) != std::string::npos);
      // The line must appear exactly when the row expects one and the level reaches 7; rows with a
      // report, even an unset one, must never write it.
      EXPECT_EQ(R.Trace != nullptr && Level >= 7, Traced) << Text;
    }
  }
}

// A busy node of partition 1 gets 300 and 120, not the 200 and 80 of partition 0.
TEST_F(KNodePowerTest, UsesTheNodesOwnPartitionDefaults)
{
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  KPar[1].DefNodeActiveWatts = 300.0;
  KPar[1].DefNodeIdleWatts = 120.0;
  knode_t *N = Node("n1", knsBusy);
  N->PtIndex = 1;
  double Watts = 0.0, PWatts = 0.0;
  ASSERT_EQ(SUCCESS, KNodeGetPowerUsage(N, &Watts, &PWatts));
  EXPECT_DOUBLE_EQ(300.0, Watts);
  EXPECT_DOUBLE_EQ(120.0, PWatts);
}

// The pass restarts the totals from zero, which is why both begin at a stale 999, and then adds
// 200 and 80 to reach 280 for partition 0. A node whose two values are both zero is not recorded,
// so its metric stays unset.
TEST_F(KNodePowerTest, RecordingAllNodesSumsPartitionsAndPassesOverZeroUsage)
{
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  KPar[1].DefNodeIdleWatts = 0.0; // a powered-off node of p1 draws nothing at all
  KPar[1].TotalWattsInUse = 999.0;
  KPar[0].TotalWattsInUse = 999.0;
  knode_t *Busy = Node("busy", knsBusy);
  knode_t *Idle = Node("idle", knsIdle);
  knode_t *Off = Node("off", knsIdle, kpowOff);
  Off->PtIndex = 1;

  ASSERT_EQ(SUCCESS, KNodeUpdatePowerUsage(nullptr));
  EXPECT_DOUBLE_EQ(200.0, Metric(Busy, KSched.WattsGMetricIndex));
  EXPECT_DOUBLE_EQ(80.0, Metric(Busy, KSched.PWattsGMetricIndex));
  EXPECT_DOUBLE_EQ(80.0, Metric(Idle, KSched.WattsGMetricIndex));
  EXPECT_DOUBLE_EQ(KGMETRIC_UNSET, Metric(Off, KSched.WattsGMetricIndex));
  EXPECT_DOUBLE_EQ(280.0, KPar[0].TotalWattsInUse);
  EXPECT_DOUBLE_EQ(0.0, KPar[1].TotalWattsInUse);

  // One node: its metrics change, the partition totals stay as they are.
  Busy->State = knsIdle;
  ASSERT_EQ(SUCCESS, KNodeUpdatePowerUsage(Busy));
  EXPECT_DOUBLE_EQ(80.0, Metric(Busy, KSched.WattsGMetricIndex));
  EXPECT_DOUBLE_EQ(280.0, KPar[0].TotalWattsInUse);
}

// The pass over every node against each node's own usage (KNodeGetPowerUsage) over a run of
// passes with nodes of two partitions changing state, power selection and report between
// them: after each pass every node's Watts and PWatts metrics and samples are those its own
// usage gives (a zero pair records nothing), and each partition's total is the sum of its
// nodes' watts added in table order.
TEST_F(KNodePowerTest, RecordingAllNodesMatchesEachNodesOwnUsage)
{
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  // 310.3 has no exact binary form, nor has the 1/3 among the reports, so a different order of
  // additions could change the last bits of a total.
  KPar[1].DefNodeActiveWatts = 310.3;
  KPar[1].DefNodeIdleWatts = 0.0;
  const KNodeStateEnum States[] = {knsBusy, knsIdle, knsActive, knsDraining, knsDown};
  const double Reports[] = {-1.0, 0.0, 17.25, 1.0 / 3.0, KGMETRIC_UNSET};
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 25; I++) {
    knode_t *N = Node(("m" + std::to_string(I)).c_str(), States[I % 5],
                      (I % 7 == 0) ? kpowOff : kpowOn);
    N->PtIndex = I % 2;
    if (I % 3 != 0)
      KXLoadDestroy(&N->XLoad); // the pass makes a missing extended load
    Nodes.push_back(N);
  }
  const int W = KSched.WattsGMetricIndex, PW = KSched.PWattsGMetricIndex;
  // Number of values recorded so far. It shows a recording even when the new value equals the old
  // one.
  auto Samples = [](const knode_t *N, int Index) {
    return (N->XLoad != nullptr) ? N->XLoad->GMetric[Index]->SampleCount : 0UL;
  };
  for (int Pass = 0; Pass < 6; Pass++) {
    SCOPED_TRACE("pass " + std::to_string(Pass));
    // The remainders of index plus pass choose who changes, so different nodes change state, flip
    // their power selection, lose their load or get a report in each pass. A report of -1.0 means
    // none this time.
    for (size_t I = 0; Pass > 0 && I < Nodes.size(); I++) { // the cluster moves on
      knode_t *N = Nodes[I];
      if ((I + Pass) % 4 == 0)
        N->State = States[(I + Pass) % 5];
      if ((I + Pass) % 5 == 0)
        N->PowerSelectState = (N->PowerSelectState == kpowOff) ? kpowOn : kpowOff;
      if ((I + Pass) % 6 == 1)
        KXLoadDestroy(&N->XLoad);
      const double Rp = Reports[(I * 3 + Pass) % 5];
      if ((I + Pass) % 3 == 0 && Rp >= 0.0)
        Report(N, Rp);
    }
    std::vector<double> WantW, WantPW;
    std::vector<unsigned long> WantWS, WantPWS;
    double Total[2] = {0.0, 0.0};
    // Works out what the pass must produce before it runs. A node with a zero pair is expected to
    // keep its old values and sample count; for the others the count grows by one.
    for (knode_t *N : Nodes) { // the full road, node by node in table order
      double Watts = 0.0, PWatts = 0.0;
      const bool Had = (N->XLoad != nullptr);
      ASSERT_EQ(SUCCESS, KNodeGetPowerUsage(N, &Watts, &PWatts)); // makes a missing one
      const bool Records = (Watts != 0.0 || PWatts != 0.0);
      WantW.push_back(Records ? Watts : Metric(N, W));
      WantPW.push_back(Records ? PWatts : Metric(N, PW));
      WantWS.push_back(Samples(N, W) + (Records ? 1 : 0));
      WantPWS.push_back(Samples(N, PW) + (Records ? 1 : 0));
      if (Records)
        Total[N->PtIndex] += Watts;
      if (!Had)
        KXLoadDestroy(&N->XLoad); // the pass must make it again
    }
    // No sum of draws can give -5, so a total the pass failed to write would show.
    KPar[0].TotalWattsInUse = KPar[1].TotalWattsInUse = -5.0;
    ASSERT_EQ(SUCCESS, KNodeUpdatePowerUsage(nullptr));
    for (size_t I = 0; I < Nodes.size(); I++) {
      SCOPED_TRACE(Nodes[I]->Name);
      EXPECT_EQ(WantW[I], Metric(Nodes[I], W));
      EXPECT_EQ(WantPW[I], Metric(Nodes[I], PW));
      EXPECT_EQ(WantWS[I], Samples(Nodes[I], W));
      EXPECT_EQ(WantPWS[I], Samples(Nodes[I], PW));
    }
    EXPECT_EQ(Total[0], KPar[0].TotalWattsInUse); // bit for bit: the same additions
    EXPECT_EQ(Total[1], KPar[1].TotalWattsInUse);
    // Guards against an empty comparison in which both sides are merely zero.
    EXPECT_GT(Total[0] + Total[1], 0.0);
    for (knode_t *N : Nodes)
      EXPECT_NE(nullptr, N->XLoad) << N->Name;
  }
}

// The pass over every node against each node's own usage when the default draws sit in
// one partition slot only (or nowhere): the pass passes over nodes without a report only
// while no slot has a default, so every row must give, pass after pass, the metrics, samples
// and partition totals of the node-by-node road, with and without the trace.
TEST_F(KNodePowerTest, RecordingAllNodesMatchesEachNodesOwnUsageWhereverDefaultsAre)
{
  struct Row {
    const char *Name;
    int Slot; // the partition slot with default draws; -1 for none
    int Level;
  };
  const Row Rows[] = {
      {"no defaults anywhere", -1, 0},
      {"no defaults anywhere, traced", -1, 7},
      {"defaults of the first partition only", 0, 0},
      {"defaults of another partition only", 3, 0},
      {"defaults of the last slot only", KMAX_PAR, 0},
  };
  const int W = KSched.WattsGMetricIndex, PW = KSched.PWattsGMetricIndex;
  // Includes two indexes outside the table, -1 and KMAX_PAR + 4; the expected totals count such
  // nodes in partition 0.
  const int PtIndexes[] = {0, 1, 3, KMAX_PAR, -1, KMAX_PAR + 4};
  const KNodeStateEnum States[] = {knsBusy, knsIdle, knsActive, knsDown};
  for (int P = 1; P <= 3; P++) // named: the pass zeroes their totals
    KUStrCpy(KPar[P].Name, ("p" + std::to_string(P)).c_str(), sizeof(KPar[P].Name));
  // Runs on over all rows, so that a node name is not used twice even though the table is emptied
  // between rows.
  int Made = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The bound is inclusive: slot KMAX_PAR exists and is one of the places where defaults are
    // tried.
    for (int P = 0; P <= KMAX_PAR; P++) {
      KPar[P].DefNodeActiveWatts = (P == R.Slot) ? 250.5 : 0.0;
      KPar[P].DefNodeIdleWatts = (P == R.Slot) ? 75.25 : 0.0;
    }
    std::vector<knode_t *> Nodes;
    for (int I = 0; I < 18; I++) {
      knode_t *N = Node(("q" + std::to_string(Made++)).c_str(), States[I % 4],
                        (I % 5 == 0) ? kpowOff : kpowOn);
      N->PtIndex = PtIndexes[I % 6];
      if (I % 4 == 1)
        Report(N, 40.0 + I);
      if (I % 7 == 3)
        KXLoadDestroy(&N->XLoad); // the pass makes a missing extended load
      Nodes.push_back(N);
    }
    for (int Pass = 0; Pass < 3; Pass++) {
      SCOPED_TRACE("pass " + std::to_string(Pass));
      for (size_t I = 0; Pass > 0 && I < Nodes.size(); I++) { // reports come and go
        knode_t *N = Nodes[I];
        // Of three neighbouring nodes, one gets a new report, one loses its mark while the old
        // value stays in the metric, and one is left alone. Losing the mark must count as no
        // report although a number is still there.
        if ((I + Pass) % 3 == 0)
          Report(N, 10.0 * Pass + I);
        else if ((I + Pass) % 3 == 1 && N->XLoad != nullptr)
          bmunset(&N->XLoad->RMSetBM, W);
      }
      std::vector<double> WantW, WantPW;
      std::vector<unsigned long> WantS;
      double Total[KMAX_PAR + 1] = {};
      for (knode_t *N : Nodes) {
        double Watts = 0.0, PWatts = 0.0;
        const bool Had = (N->XLoad != nullptr);
        ASSERT_EQ(SUCCESS, KNodeGetPowerUsage(N, &Watts, &PWatts));
        const bool Records = (Watts != 0.0 || PWatts != 0.0);
        WantW.push_back(Records ? Watts : Metric(N, W));
        WantPW.push_back(Records ? PWatts : Metric(N, PW));
        // The load can be read directly, since the usage call above made it if it was missing.
        WantS.push_back(N->XLoad->GMetric[W]->SampleCount + (Records ? 1 : 0));
        // A partition index out of range is charged to partition 0, while a valid one is charged
        // to its own slot.
        if (Records)
          Total[(N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR) ? N->PtIndex : 0] += Watts;
        if (!Had)
          KXLoadDestroy(&N->XLoad);
      }
      // Noted before the pass, because the pass creates missing loads and the difference could not
      // be seen afterwards.
      std::vector<bool> Unreported;
      for (knode_t *N : Nodes)
        Unreported.push_back(N->XLoad == nullptr || bmisset(&N->XLoad->RMSetBM, W) != TRUE);
      KTestLog Log;
      // Started only now: the usage calls above write the same trace lines and would make each
      // check succeed on their own.
      Log.Start(R.Level);
      ASSERT_EQ(SUCCESS, KNodeUpdatePowerUsage(nullptr));
      const std::string Traced = Log.Text();
      for (size_t I = 0; I < Nodes.size(); I++) {
        SCOPED_TRACE(Nodes[I]->Name);
        bool Defaulted = false; // traced as drawing its partition's defaults
        for (const char *How : {"active", "off", "on"})
          Defaulted |= (Traced.find("node '" + std::string(Nodes[I]->Name) + "' is " + How +
                                    " but no power usage reported") != std::string::npos);
        // At level 7 the lines must name exactly the nodes without a report, so the pass may not
        // skip such nodes while the trace is on, even with no defaults anywhere.
        EXPECT_EQ(R.Level >= 7 && Unreported[I], Defaulted);
        ASSERT_NE(nullptr, Nodes[I]->XLoad);
        EXPECT_EQ(WantW[I], Metric(Nodes[I], W));
        EXPECT_EQ(WantPW[I], Metric(Nodes[I], PW));
        EXPECT_EQ(WantS[I], Nodes[I]->XLoad->GMetric[W]->SampleCount);
      }
      for (int P : {0, 1, 3})
        EXPECT_EQ(Total[P], KPar[P].TotalWattsInUse) << "partition " << P;
    }
    // Without this, the nodes of one row would still be in the table and add to the totals of the
    // next.
    KNodeTableReset();
  }
}

// The pass without default draws or trace, which passes over the table while no record
// carries a reported metric and the table is as the last pass left it, against the node by
// node road over passes with the table and the reports changed between them: every node
// ends each pass with an extended load, the metrics and samples its own usage gives, and the
// partition total the sum of its reported watts.
TEST_F(KNodePowerTest, PassWithoutReportsMatchesTheWholeWalkAsTheTableChanges)
{
  using Nodes = std::vector<knode_t *>;
  using Adder = std::function<knode_t *(const char *, KNodeStateEnum)>;
  // Change is a plain function pointer, so its lambdas capture nothing; the fixture's Node helper
  // reaches them through Add.
  struct Row {
    const char *Name;
    void (*Change)(const Adder &Add, int Pass, Nodes &Ns); // before each pass but the first
  };
  const Row Rows[] = {
      {"nothing changes", [](const Adder &, int, Nodes &) {}},
      {"a node joins",
       [](const Adder &Add, int Pass, Nodes &Ns) {
         Ns.push_back(Add(("join" + std::to_string(Pass)).c_str(), knsBusy));
       }},
      {"a node loses its extended load",
       [](const Adder &, int Pass, Nodes &Ns) { KXLoadDestroy(&Ns[Pass % Ns.size()]->XLoad); }},
      {"a node retires and another takes its slot",
       [](const Adder &Add, int Pass, Nodes &Ns) {
         // Picks by position in a list that shifts as nodes leave and join: passes 1 to 4 retire
         // n1, n3, n5 and take2, so one of the replacements is retired as well.
         knode_t *Old = Ns[Pass];
         ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Old, kdnrrAWOL));
         Ns.erase(Ns.begin() + Pass);
         Ns.push_back(Add(("take" + std::to_string(Pass)).c_str(), knsIdle));
       }},
      {"a retired node comes back without its extended load",
       [](const Adder &Add, int Pass, Nodes &Ns) {
         // Pass 1 retires n0 and drops the load of the retired record; pass 2 adds the same name
         // again. The pass must then give the returning node a load.
         if (Pass == 1) {
           ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Ns[0], kdnrrAWOL));
           KXLoadDestroy(&Ns[0]->XLoad);
           Ns.erase(Ns.begin());
         } else if (Pass == 2) {
           Ns.push_back(Add("n0", knsBusy));
         }
       }},
      {"a metric is reported, changed and cleared",
       [](const Adder &, int Pass, Nodes &Ns) {
         // The node reports 31 in pass 1 and 32 in pass 2, then loses its mark in pass 3. The
         // partition total therefore goes 31, 32 and back to 0.
         knode_t *N = Ns[2];
         if (Pass == 1 || Pass == 2)
           Report(N, 30.0 + Pass);
         else if (Pass == 3)
           bmunset(&N->XLoad->RMSetBM, KSched.WattsGMetricIndex);
       }},
      {"a reporting node is destroyed, then one joins",
       [](const Adder &Add, int Pass, Nodes &Ns) {
         // The report in pass 1 goes away with its node in pass 2, and only then does a new node
         // join. The pointer leaves Ns before the retired records are freed, so later loops do not
         // touch it.
         if (Pass == 1) {
           Report(Ns[1], 12.5);
         } else if (Pass == 2) {
           knode_t *N = Ns[1];
           ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(N, kdnrrAWOL));
           Ns.erase(Ns.begin() + 1);
           KNodeOldTableFree();
         } else if (Pass == 3) {
           Ns.push_back(Add("late", knsBusy));
         }
       }},
  };
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  // SetUp gave partition 0 default draws; they are cleared in all slots because a default would
  // make nodes without a report draw power.
  for (int P = 0; P <= KMAX_PAR; P++)
    KPar[P].DefNodeActiveWatts = KPar[P].DefNodeIdleWatts = 0.0;
  const int W = KSched.WattsGMetricIndex, PW = KSched.PWattsGMetricIndex;
  const Adder Add = [this](const char *Name, KNodeStateEnum S) { return Node(Name, S); };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Nodes Ns;
    for (int I = 0; I < 6; I++)
      Ns.push_back(Node(("n" + std::to_string(I)).c_str(), (I % 2 == 0) ? knsBusy : knsIdle));
    // Pass 0 runs on the untouched table and gives the later passes a previous state to compare
    // with.
    for (int Pass = 0; Pass < 5; Pass++) {
      SCOPED_TRACE("pass " + std::to_string(Pass));
      if (Pass > 0)
        R.Change(Add, Pass, Ns);
      // A failed ASSERT inside a Change lambda leaves only that lambda, so the test itself has to
      // stop here.
      if (HasFatalFailure())
        return;
      // The node by node road: a node without an extended load gets a fresh one that no
      // report and no default fill.
      std::vector<double> WantW, WantPW;
      std::vector<unsigned long> WantS;
      double Total = 0.0;
      for (knode_t *N : Ns) {
        double Watts = 0.0, PWatts = 0.0;
        // Asking a node without a load would create one and hide whether the pass does so. Such a
        // node is expected to end with an unset metric and no samples.
        if (N->XLoad != nullptr) {
          ASSERT_EQ(SUCCESS, KNodeGetPowerUsage(N, &Watts, &PWatts));
        }
        const bool Records = (Watts != 0.0 || PWatts != 0.0);
        WantW.push_back(Records ? Watts : Metric(N, W));
        WantPW.push_back(Records ? PWatts : Metric(N, PW));
        WantS.push_back(
            ((N->XLoad != nullptr) ? N->XLoad->GMetric[W]->SampleCount : 0UL) + (Records ? 1 : 0));
        Total += Records ? Watts : 0.0;
      }
      KPar[0].TotalWattsInUse = -5.0;
      ASSERT_EQ(SUCCESS, KNodeUpdatePowerUsage(nullptr));
      for (size_t I = 0; I < Ns.size(); I++) {
        SCOPED_TRACE(Ns[I]->Name);
        // Stops before the sample count is read through a pointer that would be null if the pass
        // had missed this node.
        ASSERT_NE(nullptr, Ns[I]->XLoad);
        EXPECT_EQ(WantW[I], Metric(Ns[I], W));
        EXPECT_EQ(WantPW[I], Metric(Ns[I], PW));
        EXPECT_EQ(WantS[I], Ns[I]->XLoad->GMetric[W]->SampleCount);
      }
      EXPECT_EQ(Total, KPar[0].TotalWattsInUse);
    }
    KNodeTableReset();
  }
}

// Marks set through the hook are counted once per record and dropped with the record, also
// for a copy; a record never marked is not counted.
TEST_F(KNodePowerTest, ReportingRecordsAreCountedOnceAndDroppedWithTheRecord)
{
  // The counter covers the whole process, so the test checks differences from this value instead
  // of fixed numbers.
  const long Before = KXLoadReportingRecords();
  knode_t *A = Node("a"), *B = Node("b");
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(A));
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(B));
  EXPECT_EQ(Before, KXLoadReportingRecords());
  KXLoadSetRMBit(A->XLoad, KSched.WattsGMetricIndex);
  // A second mark on the same record must not raise the count, which is per record and not per
  // metric.
  KXLoadSetRMBit(A->XLoad, KSched.PWattsGMetricIndex);
  EXPECT_EQ(Before + 1, KXLoadReportingRecords());
  // The one copy is filled three times: from marked A the count is 2 above the start, from
  // unmarked B it falls to 1, and from A again it returns to 2.
  kxload_t *Copy = nullptr;
  ASSERT_EQ(SUCCESS, KXLoadCopy(A->XLoad, &Copy));
  ASSERT_EQ(SUCCESS, KXLoadCopy(B->XLoad, &Copy));
  EXPECT_EQ(Before + 1, KXLoadReportingRecords()); // the marked copy replaced by an unmarked one
  ASSERT_EQ(SUCCESS, KXLoadCopy(A->XLoad, &Copy));
  EXPECT_EQ(Before + 2, KXLoadReportingRecords());
  // Taken after the copies have been replaced, so that only the two destroys below make up the
  // difference of 2.
  const unsigned long Destroyed = KXLoadDestroyed();
  KXLoadDestroy(&Copy);
  KXLoadDestroy(&A->XLoad);
  EXPECT_EQ(Before, KXLoadReportingRecords());
  EXPECT_EQ(Destroyed + 2, KXLoadDestroyed());
}

// One missing slot is enough to stop both metrics: this busy node would otherwise record 200
// watts. The totals are still cleared.
TEST_F(KNodePowerTest, WithoutMetricSlotsRecordsNothingButZeroesTotals)
{
  knode_t *N = Node("n1", knsBusy);
  KPar[0].TotalWattsInUse = 55.0;
  KSched.PWattsGMetricIndex = 0;
  ASSERT_EQ(SUCCESS, KNodeUpdatePowerUsage(nullptr));
  EXPECT_DOUBLE_EQ(0.0, KPar[0].TotalWattsInUse);
  EXPECT_DOUBLE_EQ(KGMETRIC_UNSET, Metric(N, KSched.WattsGMetricIndex));
}

// The search walks the manager table in order, passes over the internal manager and those of the
// provisioning type, and ends at the first slot without a name.
TEST_F(KNodePowerTest, PowerStateManagerSkipsProvisioningAndInternalManagers)
{
  EXPECT_EQ(FAILURE, KPowerGetPowerStateRM(nullptr));
  KUStrCpy(KRM[0].Name, "internal", sizeof(KRM[0].Name));
  KSched.InternalRM = &KRM[0];
  KUStrCpy(KRM[1].Name, "prov", sizeof(KRM[1].Name));
  bmset(&KRM[1].RTypes, krmrtProvisioning);
  // Preset so that the check after the call shows a failed search leaves the index alone.
  int Index = -1;
  EXPECT_EQ(FAILURE, KPowerGetPowerStateRM(&Index));
  EXPECT_EQ(-1, Index);

  // Slot 2 has no name yet, so slot 3 is not reached. Naming slot 2 then makes it the answer.
  KUStrCpy(KRM[3].Name, "beyond", sizeof(KRM[3].Name)); // past the first unnamed slot
  EXPECT_EQ(FAILURE, KPowerGetPowerStateRM(&Index));
  KUStrCpy(KRM[2].Name, "pbs", sizeof(KRM[2].Name));
  EXPECT_EQ(SUCCESS, KPowerGetPowerStateRM(&Index));
  EXPECT_EQ(2, Index);
}

// -- adaptive state

TEST_F(KNodePowerTest, AdaptiveStateFollowsThePowerJobs)
{
  EXPECT_EQ(FAILURE, KNodeSetAdaptiveState(nullptr));

  knode_t *Off = Node("off", knsDown, kpowOff);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Off));
  EXPECT_EQ(knsIdle, Off->State);

  // Being powered on: selected on, and Down turns into Running.
  knode_t *Up = Node("up", knsDown, kpowOn, kpowpGreen);
  // Selected off while a power-on job runs: the job wins and the selection turns to on.
  Up->PowerSelectState = kpowOff;
  SysJob(Up, "on.1", ksjtPowerOn, kjsRunning);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Up));
  EXPECT_EQ(kpowOn, Up->PowerSelectState);
  EXPECT_EQ(knsActive, Up->State);

  // A power-off job waiting to start: the request stays, the node goes Down.
  knode_t *Down = Node("down", knsIdle, kpowOn);
  // The reverse case: the node still reports power on, but selection and waiting job agree on off,
  // so the selection stays and only the state changes.
  Down->PowerSelectState = kpowOff;
  SysJob(Down, "off.1", ksjtPowerOff, kjsIdle);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Down));
  EXPECT_EQ(kpowOff, Down->PowerSelectState);
  EXPECT_EQ(knsDown, Down->State);
}

// A node without a policy takes that of the template, so the same node changes to Idle once the
// template has one. A static policy of its own is not overridden by the template.
TEST_F(KNodePowerTest, AdaptiveStateUsesTheTemplatePolicyAndLeavesOthersAlone)
{
  knode_t *Plain = Node("plain", knsDown, kpowOff, kpowpNONE);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Plain));
  EXPECT_EQ(knsDown, Plain->State); // no power policy anywhere

  KSched.DefaultN->PowerPolicy = kpowpOnDemand;
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Plain));
  EXPECT_EQ(knsIdle, Plain->State);

  knode_t *Static = Node("static", knsDown, kpowOff, kpowpStatic);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Static));
  EXPECT_EQ(knsDown, Static->State);
}

// Without a provisioning manager, a selection of NONE stays as it is; with one, the reported power
// state is copied into it.
TEST_F(KNodePowerTest, AdaptiveStateCopiesTheReportedStateWithAProvisioningManager)
{
  krm_t Prov{};
  knode_t *N = Node("n1", knsIdle, kpowOn, kpowpGreen);
  N->PowerSelectState = kpowNONE;
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(N));
  EXPECT_EQ(kpowNONE, N->PowerSelectState);
  KSched.ProvRM = &Prov;
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(N));
  EXPECT_EQ(kpowOn, N->PowerSelectState);
  // Prov is a local object, so the global pointer must not keep its address after the test.
  KSched.ProvRM = nullptr;
}

// A single node is recorded here, which sets its metrics but leaves the partition total at zero.
TEST_F(KNodePowerTest, AdaptiveStateRecordsPowerUsage)
{
  knode_t *N = Node("n1", knsBusy, kpowOn, kpowpGreen);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(N));
  EXPECT_DOUBLE_EQ(200.0, Metric(N, KSched.WattsGMetricIndex));
  EXPECT_DOUBLE_EQ(0.0, KPar[0].TotalWattsInUse);
}

// A Down node turns Idle only when two things hold: its next system differs from the active one,
// and a provisioning job works on it. The first node lacks the job at first, the second has the
// job but no change of system. Neither has a power policy.
TEST_F(KNodePowerTest, AdaptiveStateBringsANodeWaitingForItsSystemBackToIdle)
{
  knode_t *N = Node("n1", knsDown, kpowOn, kpowpNONE);
  N->ActiveOS = 1;
  N->NextOS = 2;
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(N));
  EXPECT_EQ(knsDown, N->State); // no provisioning job: it stays down
  SysJob(N, "prov.1", ksjtOSProvision, kjsIdle);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(N));
  EXPECT_EQ(knsIdle, N->State);

  knode_t *Same = Node("n2", knsDown, kpowOn, kpowpNONE);
  Same->ActiveOS = Same->NextOS = 2;
  SysJob(Same, "prov.2", ksjtOSProvision, kjsIdle);
  ASSERT_EQ(SUCCESS, KNodeSetAdaptiveState(Same));
  EXPECT_EQ(knsDown, Same->State);
}

// -- the decision pass

class KNodeOnDemandTest : public KNodePowerTest {
 protected:
  void SetUp() override
  {
    KNodePowerTest::SetUp();
    KSched.NodeIdlePowerThreshold = 600;
    KSched.AggregateNodeActions = FALSE;
  }
};

// Three nodes are on and idle and the pool takes two, so C, the last in table order, is surplus.
TEST_F(KNodeOnDemandTest, SurplusIdleNodesArePoweredOffBeyondThePool)
{
  KSched.MaxGreenStandbyPoolSize = 2;
  Node("A");
  Node("B");
  knode_t *C = Node("C");
  Node("D", knsIdle, kpowOff);
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ(std::vector<std::string>{"C"}, SysJobsOf(ksjtPowerOff));
  EXPECT_TRUE(SysJobsOf(ksjtPowerOn).empty()); // no power-on in a pass that powers off
  EXPECT_EQ(kpowOff, C->PowerSelectState);
}

TEST_F(KNodeOnDemandTest, RecentlyChangedNodesCountInThePool)
{
  KSched.MaxGreenStandbyPoolSize = 2;
  Node("A");
  Node("B");
  knode_t *C = Node("C");
  // 300 seconds is under the threshold of 600, so C may not be switched off, yet it still counts
  // as standby and keeps D from being switched on.
  C->StateMTime = KSched.Time - 300;
  Node("D", knsIdle, kpowOff);
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_TRUE(SysJobsOf(ksjtPowerOff).empty());
  EXPECT_TRUE(SysJobsOf(ksjtPowerOn).empty()); // the pool holds three: full
}

// One node is on and the pool wants two, so a single node is switched on: D, the first in table
// order. E stays off.
TEST_F(KNodeOnDemandTest, AShortPoolPowersOnOffNodes)
{
  KSched.MaxGreenStandbyPoolSize = 2;
  Node("A");
  Node("D", knsIdle, kpowOff);
  Node("E", knsIdle, kpowOff);
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ(std::vector<std::string>{"D"}, SysJobsOf(ksjtPowerOn));
}

// A pool size of 0 means no limit, not an empty pool: no node is surplus, and both nodes that are
// off come on.
TEST_F(KNodeOnDemandTest, WithoutAPoolLimitNothingIsPoweredOffAndEveryOffNodeOn)
{
  KSched.MaxGreenStandbyPoolSize = 0;
  Node("A");
  Node("B");
  Node("D", knsIdle, kpowOff);
  Node("E", knsIdle, kpowOff);
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_TRUE(SysJobsOf(ksjtPowerOff).empty());
  EXPECT_EQ((std::vector<std::string>{"D", "E"}), SysJobsOf(ksjtPowerOn));
}

// The pool of one is filled by A. Nodes with another policy, with none at all, or hosting a
// machine that is on are left out; a host whose only machine is off takes part and is the surplus
// node.
TEST_F(KNodeOnDemandTest, OnlyOnDemandNodesWithoutLiveMachinesTakePart)
{
  KSched.MaxGreenStandbyPoolSize = 1;
  Node("A");
  Node("green", knsIdle, kpowOn, kpowpGreen);
  knode_t *Host = Node("host");
  VM(Host, "vm1");
  knode_t *Stopped = Node("stopped");
  VM(Stopped, "vm2", 2, 1024, kpowOff);
  Node("inherits", knsIdle, kpowOn, kpowpNONE); // the template has no policy
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ(std::vector<std::string>{"stopped"}, SysJobsOf(ksjtPowerOff));
}

// The node with a reservation starting in 300 seconds and the node that is Down are left out. B
// then fills the pool of one and only C is surplus; had either been counted, B would have gone as
// well.
TEST_F(KNodeOnDemandTest, IneligibleNodesNeitherCountNorArePoweredOff)
{
  KSched.MaxGreenStandbyPoolSize = 1;
  knode_t *Soon = Node("soon");
  auto R = std::make_unique<krsv_t>();
  KUStrCpy(R->Name, "maint", sizeof(R->Name));
  R->Type = krtUser;
  R->StartTime = KSched.Time + 300;
  R->EndTime = KSched.Time + 3600;
  // Puts both ends of the reservation into the node's event table, each event pointing back at the
  // reservation.
  for (const auto &[T, Type] : {std::pair{R->StartTime, kreStart}, {R->EndTime, kreEnd}}) {
    kre_t *E = new kre_t{};
    E->Time = static_cast<long>(T);
    E->Type = Type;
    E->TC = 1;
    E->HasCachedRsv = TRUE;
    E->CachedRsv = R.get();
    KUStrCpy(E->RsvName, "maint", sizeof(E->RsvName));
    Soon->RE.emplace(E->Time, E);
  }
  // Handing over the owner leaves the object where it is, so the addresses stored in the events
  // stay good until TearDown.
  Rsvs.push_back(std::move(R));
  Node("down", knsDown);
  Node("B");
  Node("C");
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ(std::vector<std::string>{"C"}, SysJobsOf(ksjtPowerOff));
}

// T is on its way up and counts as one standby node; with A the pool of two is full and B goes
// off. Once a job depends on the power-on, T is already spoken for, so A and B are the pool and
// nothing is switched off.
TEST_F(KNodeOnDemandTest, NodesBeingPoweredOnFillThePoolUnlessJobsWaitForThem)
{
  KSched.MaxGreenStandbyPoolSize = 2;
  knode_t *T = Node("T", knsIdle, kpowOff);
  T->PowerSelectState = kpowOn;
  kjob_t *J = SysJob(T, "on.1", ksjtPowerOn, kjsRunning);
  J->Request.NC = 1;
  Node("A");
  Node("B");
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ(std::vector<std::string>{"B"}, SysJobsOf(ksjtPowerOff));

  // Starts the second case on empty tables. The old T is gone with them, which is why it is
  // assigned anew.
  KJobTablesReset();
  KNodeTableReset();
  T = Node("T", knsIdle, kpowOff);
  T->PowerSelectState = kpowOn;
  J = SysJob(T, "on.2", ksjtPowerOn, kjsRunning);
  J->System->Dependents.push_back("user.job");
  Node("A");
  Node("B");
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_TRUE(SysJobsOf(ksjtPowerOff).empty());
}

// The pool of one keeps A. The surplus nodes B and C share one job, while P gets a separate one
// because a job does not span partitions here.
TEST_F(KNodeOnDemandTest, AggregatedActionsMakeOneJobPerPartition)
{
  KSched.MaxGreenStandbyPoolSize = 1;
  KSched.AggregateNodeActions = TRUE;
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  Node("A");
  Node("B");
  Node("C");
  Node("P")->PtIndex = 1;
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ((std::vector<std::string>{"B,C", "P"}), SysJobsOf(ksjtPowerOff));
}

// One node is surplus for the pool of one, yet DisableVMDecisions suppresses the jobs of both
// kinds while the pass still returns SUCCESS.
TEST_F(KNodeOnDemandTest, DisabledDecisionsMakeNoJobs)
{
  KSched.MaxGreenStandbyPoolSize = 1;
  KSched.DisableVMDecisions = TRUE;
  Node("A");
  Node("B");
  Node("D", knsIdle, kpowOff);
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_TRUE(SysJobsOf(ksjtPowerOff).empty());
  EXPECT_TRUE(SysJobsOf(ksjtPowerOn).empty());
}

// -- the report

TEST_F(KNodePowerTest, ReportShowsEveryNodeOfAPartitionWithItsPowerJobs)
{
  KUStrCpy(KRM[0].Name, "pbs", sizeof(KRM[0].Name));
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  KPar[1].ConfigNodes = 4;
  KPar[1].NodePowerOnDuration = 300;
  KPar[1].DefNodeIdleWatts = 80.0;
  KPar[1].DefNodeActiveWatts = 200.0;
  KSched.OnDemandGreenEnabled = TRUE;

  knode_t *Off = Node("off", knsIdle, kpowOff, kpowpOnDemand);
  knode_t *Ext = Node("ext", knsIdle, kpowOff, kpowpOnDemand);
  // Reported off but selected on: this is what the report calls powered off externally. The node
  // still shows 80 watts, since the draw follows the selection.
  Ext->PowerSelectState = kpowOn;
  knode_t *Busy = Node("busy", knsBusy, kpowOn, kpowpGreen);
  knode_t *Plain = Node("plain", knsIdle, kpowOn, kpowpNONE);
  for (knode_t *N : {Off, Ext, Busy, Plain})
    N->PtIndex = 1;
  Node("elsewhere"); // partition 0: not listed
  SysJob(Ext, "poweron.4", ksjtPowerOn, kjsIdle);
  kjob_t *Down = SysJob(Busy, "poweroff.5", ksjtPowerOff, kjsRunning);
  // Gives the running job its age, which the report prints as 42 seconds.
  Down->StartTime = KSched.Time - 42;

  // Text already in the buffer must survive, as the report is appended.
  std::string Out = "kept\n";
  ASSERT_EQ(SUCCESS, KSysDiagGreen(nullptr, &Out));
  const std::string Want =
      "kept\n"
      "NOTE:  power management not enabled globally - power policy may be set on individual "
      "nodes\n"
      "       use 'NODECFG[DEFAULT] powerpolicy=ondemand' to enable power management for all "
      "nodes\n"
      "  partition power-on duration:  300 seconds\n"
      " NodeID      State      Power   Watts  PWatts\n"
      "  off       Idle        Off   0.00  80.00  (powered off by Kuvo)\n"
      "  ext       Idle        Off  80.00  80.00  powered off externally (Kuvo will not manage "
      "power)\n"
      "  NOTE:  node power-on request is pending (see poweron.4)\n"
      "  busy       Busy         On  200.00  80.00\n"
      "  NOTE:  node is currently being powered off (request started 42 seconds ago)\n"
      "  plain       Idle         On  80.00  80.00  (green powerpolicy NOT enabled - NONE/NONE)\n";
  EXPECT_EQ(Want, Out);
}

// Covers the general notes: a policy on the template, the pool size, a reservation depth of 1 and
// the QoS list. Only fast is named: slow has no threshold, and the entry whose name starts with
// the byte 1 is passed over despite having one.
TEST_F(KNodePowerTest, ReportNotesPoolQoSAndMissingPowerManager)
{
  KSched.DefaultN->PowerPolicy = kpowpOnDemand;
  KSched.MaxGreenStandbyPoolSize = 3;
  KPar[0].QOSBucket = new krsv_bucket_t[KMAX_RSVBUCKET]{};
  KUStrCpy(KPar[0].QOSBucket[0].Name, "DEFAULT", KMAX_NAME);
  KPar[0].QOSBucket[0].RsvDepth = 1;
  KUStrCpy(KQOS[1].Name, "fast", KMAX_NAME);
  KQOS[1].XFPowerThreshold = 2.0;
  KUStrCpy(KQOS[2].Name, "\1gone", KMAX_NAME);
  KQOS[2].QTPowerThreshold = 60;
  KUStrCpy(KQOS[3].Name, "slow", KMAX_NAME);

  std::string Out;
  ASSERT_EQ(SUCCESS, KSysDiagGreen(nullptr, &Out));
  // The test allocated the buckets, so it frees them and clears the pointer before TearDown resets
  // the partitions.
  delete[] KPar[0].QOSBucket;
  KPar[0].QOSBucket = nullptr;
  const std::string Want =
      "NOTE:  power management enabled for all nodes\n"
      "       3 idle standby nodes will be maintained\n"
      "NOTE:  on-demand power management performs best when reservation depth is set to values "
      "greater than 1 (see online documentation for details)\n"
      "NOTE:  QOS-based power management enabled for QOS fast\n"
      "WARNING: the only RM is an KSM RM with provisioning.  node power state cannot be "
      "determined and power jobs will fail\n";
  EXPECT_EQ(Want, Out);
  EXPECT_EQ(FAILURE, KSysDiagGreen(nullptr, nullptr));
}

// Node priority for the green-pool test: the node's processors, under the settings the pass
// hands over (which must be the green-pool priority function).
static const knprio_t *KNodePowerSeenPrio = nullptr;
static int KNodePowerPrioDouble(const knode_t *N, const kjob_t *, const kreq_t *,
                                const knprio_t *SpecP, KNodeAffinityTypeEnum, kbool_t,
                                double *Val, long, char *)
{
  KNodePowerSeenPrio = SpecP;
  *Val = N->CRes.Procs;
  return SUCCESS;
}

// Without a priority function the first node in table order comes on. With one, the node with the
// highest value does: E with 16 processors, ahead of F with 8 and D with 4.
TEST_F(KNodeOnDemandTest, GreenPoolPriorityChoosesWhichOffNodesComeOn)
{
  KSched.MaxGreenStandbyPoolSize = 1;
  Node("D", knsIdle, kpowOff)->CRes.Procs = 4;
  Node("E", knsIdle, kpowOff)->CRes.Procs = 16;
  Node("F", knsIdle, kpowOff)->CRes.Procs = 8;
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  EXPECT_EQ(std::vector<std::string>{"D"}, SysJobsOf(ksjtPowerOn)); // table order

  KJobTablesReset();
  node_iter It;
  knode_t *N = nullptr;
  // Undoes the first pass on the same nodes: the power-on selection, the action entries and the
  // events. The jobs behind them were just removed, so entries left here would point at nothing.
  while (It.get_next(&N) == SUCCESS) {
    N->PowerSelectState = kpowOff;
    KULLFree(&N->Action, nullptr);
    for (auto &[T, E] : N->RE)
      delete E;
    N->RE.clear();
  }
  ASSERT_EQ(SUCCESS, KProcessNAPrioF(&KSched.GreenPoolPriorityF, "CPROCS"));
  auto *Saved = KSchedNodePriorityFn;
  // Replaces the scheduler's global priority function for one pass; the saved one is put back
  // right after.
  KSchedNodePriorityFn = KNodePowerPrioDouble;
  ASSERT_EQ(SUCCESS, KSysScheduleOnDemandPower());
  KSchedNodePriorityFn = Saved;
  // Compares addresses, so it has to come before the settings are freed.
  EXPECT_EQ(KSched.GreenPoolPriorityF, KNodePowerSeenPrio);
  KNPrioFree(&KSched.GreenPoolPriorityF);
  EXPECT_EQ(std::vector<std::string>{"E"}, SysJobsOf(ksjtPowerOn)); // most processors first
}
