/*
 * Tests the telemetry switches, which turn kinds of data and single functions on by
 * comma-separated lists, and CpuMonitor, which reports the processor time used between its start
 * and its end. The fixture replaces the monitor's clocks and its sender through
 * KCpuMonitorSetHooks: a test moves time by assigning Wall and Times, and each report lands in
 * Sent. These three are shared by all tests here, so SetUp clears them.
 */
#include "KTelemetrySwitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kuvo-global.h"

namespace {

// The fake time stands still until a test assigns it, which makes tick counts and percentages
// exact.
struct timeval Wall {};
struct tms Times {};
std::vector<std::vector<std::string>> Sent;

void FakeClocks(struct timeval *W, struct tms *T)
{
  *W = Wall;
  *T = Times;
}

// Args holds the monitor's name, the process id, the ticks used and the percentage, all as text;
// they are copied into strings so that Sent does not depend on the caller's buffers.
int Capture(const char *const Args[4])
{
  Sent.push_back({Args[0], Args[1], Args[2], Args[3]});
  return 1;
}

class KTelemetrySwitchTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KTelemetrySwitches.Reset();
    KSched.Telemetry = &KTelemetrySwitches;
    KSched.MicrosecondsPerClockTick = 10000; // 100 ticks a second
    // Together with the tick length this makes 400 available ticks per second, the base of the
    // percentages below.
    KSched.ProcessorCount = 4;
    Sent.clear();
    Wall = {};
    Times = {};
    KCpuMonitorSetHooks(FakeClocks, Capture);
  }
  void TearDown() override
  {
    KCpuMonitorSetHooks(nullptr, nullptr);
    KTelemetrySwitches.Reset();
    KSched.Telemetry = nullptr;
  }

  // The order, output, timing, cpu, stats, must match the Want column of the table below.
  std::vector<bool> Kinds()
  {
    return {KTelemetrySwitches.IsTypeEnabled(kdtOutput), KTelemetrySwitches.IsTypeEnabled(kdtTiming),
            KTelemetrySwitches.IsTypeEnabled(kdtCpu), KTelemetrySwitches.IsTypeEnabled(kdtStats)};
  }
};

} // namespace

TEST_F(KTelemetrySwitchTest, KindsFromTheList)
{
  struct Row {
    const char *Name;
    const char *List;
    std::vector<bool> Want; // output, timing, cpu, stats
  };
  // A name that does not match is skipped without ending the list: "Output,STATS,stats" still
  // turns on stats.
  const Row Rows[] = {
    {"two names with a blank", "cpu, timing", {false, true, true, false}},
    {"all in lower case is no name", "all", {false, false, false, false}},
    {"ALL ends the list", "ALL,bogus", {true, true, true, true}},
    {"names are case-sensitive", "Output,STATS,stats", {false, false, false, true}},
    {"unknown names are ignored", "power,output", {true, false, false, false}},
    {"empty list", "", {false, false, false, false}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KTelemetrySwitches.SetTypesEnabled("ALL"); // every call starts from all off
    KTelemetrySwitches.SetTypesEnabled(R.List);
    EXPECT_EQ(R.Want, Kinds());
  }
}

TEST_F(KTelemetrySwitchTest, FunctionsFromTheList)
{
  // The blanks around the first name are not part of it.
  KTelemetrySwitches.SetFunctionsEnabled(" KNodeSelectIdleTasks ,KJobGetRange");
  EXPECT_TRUE(KTelemetrySwitches.IsFunctionEnabled("KNodeSelectIdleTasks"));
  EXPECT_TRUE(KTelemetrySwitches.IsFunctionEnabled("KJobGetRange"));
  EXPECT_FALSE(KTelemetrySwitches.IsFunctionEnabled("kjobgetrange")) << "case-sensitive";
  EXPECT_FALSE(KTelemetrySwitches.IsFunctionEnabled(nullptr));

  KTelemetrySwitches.SetFunctionsEnabled("KJobGetRange");
  EXPECT_FALSE(KTelemetrySwitches.IsFunctionEnabled("KNodeSelectIdleTasks")) << "the set is replaced";
}

TEST_F(KTelemetrySwitchTest, AllFunctionsStaysOn)
{
  // Unlike a list of names, ALL is not replaced by a later call.
  KTelemetrySwitches.SetFunctionsEnabled("ALL");
  KTelemetrySwitches.SetFunctionsEnabled("KJobGetRange");
  EXPECT_TRUE(KTelemetrySwitches.IsFunctionEnabled("AnyFunction"));
}

TEST_F(KTelemetrySwitchTest, MonitorReportsTicksAndPercent)
{
  KTelemetrySwitches.SetTypesEnabled("cpu");
  Wall = {100, 0};
  // The counters start above zero so that a report of totals (180 ticks) would differ from the
  // expected difference (120).
  Times.tms_utime = 50;
  Times.tms_stime = 10;
  {
    // The inner scope makes the destructor send the report before Sent is checked.
    CpuMonitor M("KSchedProcessJobs");
    Wall = {102, 0};     // 2 seconds: 200 ticks of one processor
    Times.tms_utime = 150; // 100 user ticks
    Times.tms_stime = 30;  // 20 system ticks
  }
  ASSERT_EQ(1u, Sent.size());
  // 120 ticks used of 200 elapsed ticks times 4 processors: 15 percent.
  EXPECT_EQ((std::vector<std::string>{"KSchedProcessJobs", std::to_string(getpid()), "120", "15.00"}),
            Sent[0]);
}

TEST_F(KTelemetrySwitchTest, ShortScopeReportsZeroPercent)
{
  KTelemetrySwitches.SetTypesEnabled("cpu");
  Wall = {100, 0};
  CpuMonitor M("short");
  // 5000 microseconds are half a tick of 10000, so no whole tick has elapsed and the percentage
  // must be 0.00 rather than a division by zero.
  Wall = {100, 5000}; // less than one tick
  M.End();
  M.End(); // ended: the destructor sends nothing more either
  ASSERT_EQ(1u, Sent.size());
  EXPECT_EQ("0", Sent[0][2]);
  EXPECT_EQ("0.00", Sent[0][3]);
}

TEST_F(KTelemetrySwitchTest, MonitorMadeWhileOffStaysSilent)
{
  {
    // Being off at construction settles it: turning cpu on before End does not bring the monitor
    // to life.
    CpuMonitor M("off");
    KTelemetrySwitches.SetTypesEnabled("cpu");
    M.End();
  }
  EXPECT_TRUE(Sent.empty());
}

TEST_F(KTelemetrySwitchTest, StartMeasuresAgain)
{
  KTelemetrySwitches.SetTypesEnabled("cpu");
  Wall = {100, 0};
  CpuMonitor M("restart");
  Times.tms_utime = 500;
  Wall = {200, 0};
  // Start takes new readings and sends nothing. The report covers 600 - 500 = 100 ticks over one
  // second, 100 of 400 or 25 percent; measured from construction it would be 600 ticks.
  M.Start();
  Times.tms_utime = 600;
  Wall = {201, 0};
  M.End();
  ASSERT_EQ(1u, Sent.size());
  EXPECT_EQ("100", Sent[0][2]);
  EXPECT_EQ("25.00", Sent[0][3]);
}

TEST_F(KTelemetrySwitchTest, TableOfKinds)
{
  std::vector<std::string> Names;
  // The table has no count; the entry of type kdtLAST ends it.
  for (const ktelemetryoption_t *O = TOptions; O->Type != kdtLAST; O++)
    Names.push_back(O->Name);
  EXPECT_EQ((std::vector<std::string>{"output", "timing", "cpu", "stats"}), Names);
}
