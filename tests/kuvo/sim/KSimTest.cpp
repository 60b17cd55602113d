// The simulation settings: defaults, the SIM parameters, the start time, the settings
// display and the diagnostics notes.
#include "KSim.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "KCfgLine.h"
#include "KCfgParam.h"
#include "KLog.h"
#include "KMB.h"
#include "KReqConst.h"
#include "KSimDir.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Drives the simulator's settings record, KSim, and the parts of KSched that its parameters also
// write, through the calls that fill, display and summarise them. A test changes these globals
// directly or through Param, then checks the globals themselves or the text a call returns. Both
// records are shared by the whole process, so the fixture resets them before and after each test.
// The summary tests at the end add the statistics and partition records to that shared state and
// reset them too.
class KSimSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // A fixed clock lets the tests compare times exactly; the summary, for one, must print
    // 1700000000.
    KSched.Time = 1700000000;
    KSimSetDefaults();
  }
  void TearDown() override
  {
    // Freed before the scheduler reset, while KSched still holds the pointer.
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KSimSetDefaults();
  }
  // Hands one parameter to KSimProcessOConfig with its text in both forms, a plain string and a
  // null-terminated list of one entry. With a null SVal the string is null and the list holds one
  // empty entry; numeric parameters then carry their value in IVal or DVal.
  static int Param(KCfgParamEnum P, const char *SVal, int IVal = 0, double DVal = 0.0)
  {
    // The list needs writable characters, hence the copy. Both forms point into it and are valid
    // only until Param returns.
    std::string Copy = (SVal != nullptr) ? SVal : "";
    char *List[] = {Copy.data(), nullptr};
    return KSimProcessOConfig(&KSim, P, IVal, DVal, (SVal != nullptr) ? Copy.c_str() : nullptr, List);
  }
};

TEST_F(KSimSettingsTest, DefaultsWithoutParameters)
{
  // Spoils two fields that SetUp has already set, so the checks below prove that this second call
  // overwrites old values.
  KSim.JTLines = 7;
  bmset(&KSim.Flags, ksimfIgnOS);
  ASSERT_EQ(SUCCESS, KSimSetDefaults());
  EXPECT_EQ(ksjsConstantJob, KSim.JobSubmissionPolicy);
  EXPECT_EQ(1000, KSim.InitialQueueDepth);
  EXPECT_STREQ("workload", KSim.WorkloadTraceFile);
  EXPECT_STREQ("simevents.out", KSim.EventFileName);
  EXPECT_EQ(TRUE, KSim.AutoShutdown);
  EXPECT_EQ(TRUE, KSim.PurgeBlockedJobs);
  EXPECT_TRUE(bmisclear(&KSim.Flags));
  EXPECT_EQ(0L, KSim.StartTime);
  EXPECT_EQ(0, KSim.JTLines) << "the record is zeroed first";
  EXPECT_EQ(keffNONE, KSim.WorkloadTraceFileFormat);
}

TEST_F(KSimSettingsTest, SubmissionPolicyNames)
{
  // Before is the policy in force when the parameter arrives, Want the one left afterwards, and
  // Alert whether the log must hold the complaint.
  struct Row {
    const char *Name, *Value;
    KSimJobSubmissionPolicyEnum Before, Want;
    bool Alert;
  };
  // The complaint depends on the policy that results, not on whether the name was known: FASTEST
  // is silent over ksjsConstantJob, which stays in force, but is reported over ksjsNONE. The call
  // returns SUCCESS in every row.
  const Row Rows[] = {
      {"exact name", "NORMAL", ksjsConstantJob, ksjsTraceSubmit, false},
      {"any case", "constantpsdepth", ksjsConstantJob, ksjsConstantPS, false},
      {"unknown keeps the policy", "FASTEST", ksjsConstantJob, ksjsConstantJob, false},
      {"none is refused loudly", "[NONE]", ksjsConstantJob, ksjsNONE, true},
      {"unknown while none", "FASTEST", ksjsNONE, ksjsNONE, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSim.JobSubmissionPolicy = R.Before;
    // Made anew for each row, so an alert logged by an earlier row cannot satisfy a later one.
    KTestLog Log;
    Log.Start(1);
    ASSERT_EQ(SUCCESS, Param(kcoSimJobSubmissionPolicy, R.Value));
    const std::string Text = Log.Text();
    EXPECT_EQ(R.Want, KSim.JobSubmissionPolicy);
    const std::string Alert = std::string("invalid SIMJOBSUBMISSIONPOLICY parameter specified '") + R.Value + "'";
    EXPECT_EQ(R.Alert, Text.find(Alert) != std::string::npos) << Text;
  }
}

TEST_F(KSimSettingsTest, ParameterFallbacks)
{
  // Read is a plain function pointer made from a lambda without captures, which lets one table
  // check fields of different types in both KSim and KSched as int.
  struct Row {
    const char *Name;
    KCfgParamEnum P;
    const char *Value;
    int (*Read)();
    int Want;
  };
  // Both switches default to TRUE, so the FALSE rows prove a change, while the TRUE rows show that
  // an unknown or empty word does not switch the setting off. Trace format names must match in
  // case; time policy names need not.
  const Row Rows[] = {
      {"auto shutdown off", kcoSimAutoShutdown, "false", [] { return (int)KSim.AutoShutdown; }, FALSE},
      {"auto shutdown unknown word", kcoSimAutoShutdown, "maybe", [] { return (int)KSim.AutoShutdown; }, TRUE},
      {"auto shutdown empty", kcoSimAutoShutdown, "", [] { return (int)KSim.AutoShutdown; }, TRUE},
      {"purge off", kcoSimPurgeBlockedJobs, "no", [] { return (int)KSim.PurgeBlockedJobs; }, FALSE},
      {"trace format exact", kcoSimWorkloadTraceFileFormat, "WIKI", [] { return (int)KSim.WorkloadTraceFileFormat; }, keffWiki},
      {"trace format lower case", kcoSimWorkloadTraceFileFormat, "wiki", [] { return (int)KSim.WorkloadTraceFileFormat; }, keffNONE},
      {"time policy any case", kcoSimTimePolicy, "real", [] { return (int)KSched.TimePolicy; }, ktpReal},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSimSetDefaults();
    // The time policy lives in KSched, so it is cleared separately; ktpReal in the last row can
    // then only come from the parameter.
    KSched.TimePolicy = ktpNONE;
    ASSERT_EQ(SUCCESS, Param(R.P, R.Value));
    EXPECT_EQ(R.Want, R.Read());
  }

  // An empty format keeps the one in force; an unknown randomise word keeps its value.
  KSim.WorkloadTraceFileFormat = keffJson;
  Param(kcoSimWorkloadTraceFileFormat, "");
  EXPECT_EQ(keffJson, KSim.WorkloadTraceFileFormat);
  KSim.RandomizeJobSize = TRUE;
  Param(kcoSimRandomizeJobSize, "perhaps");
  EXPECT_EQ(TRUE, KSim.RandomizeJobSize);

  EXPECT_EQ(FAILURE, KSimProcessOConfig(nullptr, kcoSimInitialQueueDepth, 5, 0, nullptr, nullptr));
}

TEST_F(KSimSettingsTest, FlagsReplaceTheSetAndSkipUnknownNames)
{
  bmset(&KSim.Flags, ksimfClearCheckpoint);
  // Both the colon and the comma separate names, and case is ignored. The unknown name stands
  // before IGNOS to show that parsing goes on after it.
  Param(kcoSimFlags, "ignclass:UPDATENODEUTL,bogus,IGNOS");
  EXPECT_TRUE(bmisset(&KSim.Flags, ksimfIgnClass));
  EXPECT_TRUE(bmisset(&KSim.Flags, ksimfUpdateNodeUtl));
  EXPECT_TRUE(bmisset(&KSim.Flags, ksimfIgnOS));
  EXPECT_FALSE(bmisset(&KSim.Flags, ksimfClearCheckpoint)) << "the set is cleared first";
  EXPECT_FALSE(bmisset(&KSim.Flags, ksimfIgnAll));
}

TEST_F(KSimSettingsTest, TimeRatioImpliesRealPolicyAndShowsIt)
{
  KSched.TimePolicy = ktpNONE;
  // The ratio is taken from the double argument; the string is null and the integer 0.
  Param(kcoSimTimeRatio, nullptr, 0, 10.0);
  EXPECT_EQ(ktpReal, KSched.TimePolicy);
  EXPECT_DOUBLE_EQ(10.0, KSched.TimeRatio);

  std::string Out;
  ASSERT_EQ(SUCCESS, KSimShow(&KSim, FALSE, Out));
  // Names are padded to 32 columns and the ratio has two decimals. The newline in the search text
  // makes sure nothing follows the value.
  EXPECT_NE(std::string::npos, Out.find("SIMTIMEPOLICY                   REAL\n")) << Out;
  EXPECT_NE(std::string::npos, Out.find("SIMTIMERATIO                    10.00\n")) << Out;

  // Without a policy and without verbose mode the two lines are left out.
  KSched.TimePolicy = ktpNONE;
  // Out still holds the earlier text, including the policy line. That the line must now be missing
  // shows that KSimShow replaces the string rather than appending to it.
  KSimShow(&KSim, FALSE, Out);
  EXPECT_EQ(std::string::npos, Out.find("SIMTIMEPOLICY")) << Out;
  KSimShow(&KSim, TRUE, Out);
  EXPECT_NE(std::string::npos, Out.find("SIMTIMEPOLICY")) << Out;
}

TEST_F(KSimSettingsTest, ShowListsEverySettingInOrder)
{
  // Given in the opposite order to the one expected below: the display uses its own order of
  // flags, not the order of entry.
  Param(kcoSimFlags, "IGNARCH,CONSOLIDATESTATS");
  Param(kcoSimStopIteration, nullptr, 25);
  KSim.StartTime = 1234;
  std::string Out;
  ASSERT_EQ(SUCCESS, KSimShow(&KSim, FALSE, Out));
  const std::vector<std::string> Want = {
      "SIMWORKLOADTRACEFILE            workload",
      "SIMWORKLOADTRACEFILEFORMAT      [NONE]",
      "SIMAUTOSHUTDOWN                 TRUE",
      "SIMPURGEBLOCKEDJOBS             TRUE",
      "SIMSTARTTIME                    1234",
      "SIMEXITITERATION                0",
      "SIMSTOPITERATION                25",
      "SIMJOBSUBMISSIONPOLICY          CONSTANTJOBDEPTH",
      "SIMINITIALQUEUEDEPTH            1000",
      "SIMFLAGS                        CONSOLIDATESTATS,IGNARCH",
  };
  // Each search starts where the last match ended, so a setting printed too early is not found and
  // the test fails. With the first line at offset 0, its 40 characters put Pos at 40, on the
  // newline. Other lines may stand in between.
  size_t Pos = 0;
  for (const std::string &L : Want) {
    SCOPED_TRACE(L);
    const size_t At = Out.find(L + "\n", Pos);
    ASSERT_NE(std::string::npos, At) << Out;
    Pos = At + L.size();
  }
  EXPECT_EQ('\n', Out.back());
  EXPECT_EQ(25, KSched.StopIteration) << "the scheduler's stop iteration follows";
  EXPECT_EQ(FAILURE, KSimShow(nullptr, FALSE, Out));
}

TEST_F(KSimSettingsTest, StartTimeMovesTheClockOnlyInSimulation)
{
  long T = 1700003600;
  // The attribute call takes any value as a void ** and relies on the format argument to know what
  // lies there, so kdfLong must go with a real long.
  void **V = reinterpret_cast<void **>(&T);
  // Outside simulation the time is only remembered in SpecStartTime. The same call in ksmSim also
  // sets StartTime and moves the clock, here 3600 seconds ahead.
  KSched.Mode = ksmNormal;
  ASSERT_EQ(SUCCESS, KSimSetAttr(&KSim, ksimaStartTime, V, kdfLong, kSet));
  EXPECT_EQ(1700003600L, KSim.SpecStartTime);
  EXPECT_EQ(0L, KSim.StartTime);
  EXPECT_EQ(1700000000L, KSched.Time);

  KSched.Mode = ksmSim;
  ASSERT_EQ(SUCCESS, KSimSetAttr(&KSim, ksimaStartTime, V, kdfLong, kSet));
  EXPECT_EQ(1700003600L, KSim.StartTime);
  EXPECT_EQ(1700003600L, KSched.Time);

  // An unsupported format changes nothing.
  int I = 5;
  EXPECT_EQ(FAILURE, KSimSetAttr(&KSim, ksimaStartTime, reinterpret_cast<void **>(&I), kdfInt, kSet));
  EXPECT_EQ(1700003600L, KSim.StartTime);
  EXPECT_EQ(FAILURE, KSimSetAttr(nullptr, ksimaStartTime, V, kdfLong, kSet));

  // Times are signed: one before the epoch is refused, not taken as a far future.
  long Before = -3600;
  EXPECT_EQ(FAILURE, KSimSetAttr(&KSim, ksimaStartTime, reinterpret_cast<void **>(&Before),
                                 kdfLong, kSet));
  // SpecStartTime is checked too because it is written in either mode; its old value shows that
  // the refusal comes before any field is stored.
  EXPECT_EQ(1700003600L, KSim.SpecStartTime);
  EXPECT_EQ(1700003600L, KSim.StartTime);
  EXPECT_EQ(1700003600L, KSched.Time);
}

TEST_F(KSimSettingsTest, StartTimeNowIsTheWallClock)
{
  KSched.Mode = ksmSim;
  // Reading the wall clock on both sides of the call gives a range, so the test still holds if a
  // second passes in between.
  const long Before = time(nullptr);
  Param(kcoSimStartTime, "NOW");
  const long After = time(nullptr);
  EXPECT_GE(KSim.StartTime, Before);
  EXPECT_LE(KSim.StartTime, After);
  EXPECT_EQ(KSim.SpecStartTime, KSim.StartTime);
  EXPECT_EQ(KSim.StartTime, KSched.Time);
}

TEST_F(KSimSettingsTest, StartTimeReadBeforeTheModeTakesEffectAfterTheConfiguration)
{
  // The mode may not be known yet when the parameter is read, so the time waits until
  // KSimDirApplyStartTime runs in ksmSim. The clock here goes back by 10000000 seconds, so
  // applying the time is not limited to forward moves.
  KSched.Mode = ksmNormal;
  Param(kcoSimStartTime, "1690000000");
  EXPECT_EQ(1700000000L, KSched.Time);
  KSched.Mode = ksmSim;
  ASSERT_EQ(SUCCESS, KSimDirApplyStartTime());
  EXPECT_EQ(1690000000UL, KSim.StartTime);
  EXPECT_EQ(1690000000L, KSched.Time);
}

TEST_F(KSimSettingsTest, DiagListsRejectionReasonsInReasonOrder)
{
  kbitmap_t Mode;
  std::string Out;
  KSim.ProcessJC = 5;
  ASSERT_EQ(SUCCESS, KSimDiag(&Out, &Mode));
  EXPECT_NE(std::string::npos, Out.find("  NOTE:  simulation mode enabled\n"));
  EXPECT_NE(std::string::npos, Out.find("  NOTE:  5 job traces processed\n")) << Out;
  EXPECT_EQ(std::string::npos, Out.find("RejectionReasons")) << Out;
  EXPECT_EQ(std::string::npos, Out.find("using job trace file")) << "only in verbose mode";

  // The total is kept apart from the counts per reason, so the test sets it to agree with them: 1
  // + 2 = 3.
  KSim.RejectJC = 3;
  // Filled user first, yet corruption must be printed first.
  KSim.RejReason[karUser] = 1;
  KSim.RejReason[karCorruption] = 2;
  // In the note, JTIndex gives the 4 submitted, TotalJTCount the 9 they are counted against,
  // JTLines the 12 lines and JTCount the cache size.
  KSim.JTIndex = 4;
  KSim.TotalJTCount = 9;
  KSim.JTLines = 12;
  KSim.JTCount = 9;
  bmset(&Mode, kcmVerbose);
  // Emptied so that a match can only come from the next call.
  Out.clear();
  ASSERT_EQ(SUCCESS, KSimDiag(&Out, &Mode));
  EXPECT_NE(std::string::npos, Out.find("  WARNING:  3 of 5 job traces rejected\n")) << Out;
  const std::string Reasons = std::string("    RejectionReasons: [") + KAllocRejType[karCorruption] + ":2][" +
                              KAllocRejType[karUser] + ":1]\n";
  EXPECT_NE(std::string::npos, Out.find(Reasons)) << Out;
  EXPECT_NE(std::string::npos, Out.find("  NOTE:  4 of 9 job traces submitted (12 lines, current job cache: 9)\n"));
  EXPECT_NE(std::string::npos, Out.find("  NOTE:  using job trace file 'workload'\n"));

  // An empty name turns the verbose note about the trace file into a warning.
  KSim.WorkloadTraceFile[0] = '\0';
  Out.clear();
  KSimDiag(&Out, &Mode);
  EXPECT_NE(std::string::npos,
            Out.find("  WARNING:  no workload trace file specified (use SIMWORKLOADTRACEFILE)\n"));
  EXPECT_EQ(FAILURE, KSimDiag(nullptr, &Mode));
}

TEST_F(KSimSettingsTest, ConfigurationLinesReachTheSimulator)
{
  // An array, not a pointer to a literal, so the parser gets writable text. Unlike Param, this
  // takes the whole path from configuration line to setting, including turning the text 3 into a
  // number.
  char Text[] = "SIMJOBSUBMISSIONPOLICY NORMAL\nSIMINITIALQUEUEDEPTH 3\nSIMFLAGS IGNCLASS\n"
                "SIMWORKLOADTRACEFILE traces/w1\n";
  ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text));
  EXPECT_EQ(ksjsTraceSubmit, KSim.JobSubmissionPolicy);
  EXPECT_EQ(3, KSim.InitialQueueDepth);
  EXPECT_TRUE(bmisset(&KSim.Flags, ksimfIgnClass));
  EXPECT_STREQ("traces/w1", KSim.WorkloadTraceFile);
}

} // namespace

namespace {

// The run's summary: every line starts "SUM:", figures come from the statistics record and the
// first partition, shares are safe when nothing was available.
class KSimSummaryTest : public KSimSettingsTest {
 protected:
  // The test framework calls only the most derived version, so the base set-up has to be called by
  // hand. Tear-down below runs in the reverse order, base last.
  void SetUp() override
  {
    KSimSettingsTest::SetUp();
    KStatReset();
    KParReset();
  }
  void TearDown() override
  {
    KStatReset();
    KParReset();
    KSimSettingsTest::TearDown();
  }
};

TEST_F(KSimSummaryTest, LinesFromTheStatistics)
{
  KSched.Iteration = 4;
  // Gives 7200 seconds of running time. The scheduling time on the next line is in hundredths, so
  // 250 prints as 2.50 s.
  KStat.InitTime = KSched.Time - 7200;
  KStat.SchedRunTime = 250;
  KStat.ActiveJobs = 3;
  KStat.EligibleJobs = 2;
  KStat.IdleJobs = 5;
  KStat.IJobsStarted = 9;
  // Utilisation is dedicated over available, 100 / 200 = 50%; efficiency is busy over dedicated,
  // 80 / 100 = 80%. The preempted hours are also a share of the dedicated ones, 10 / 100 = 10%.
  KStat.TotalPHAvailable = 200;
  KStat.TotalPHDed = 100;
  KStat.TotalPHBusy = 80;
  KStat.TotalPreemptJobs = 1;
  KStat.TotalPHPreempted = 10;
  // NC and PC are the current figures; TNC and TPC are sums over the run, divided by the 4
  // iterations: 16 / 4 = 4 nodes and 256 / 4 = 64 processors. The backlog works alike, 10 / 4 =
  // 2.50 jobs and 40 / 4 = 10.00 processor-hours.
  KStat.NC = 4;
  KStat.PC = 64;
  KStat.TNC = 16;
  KStat.TPC = 256;
  KStat.QueuedJC = 5;
  KStat.QueuedPH = 12;
  KStat.TQueuedJC = 10;
  KStat.TQueuedPH = 40;
  // Plain accuracy is JobAcc over the job count, 3.0 / 4 = 75%; the weighted one is NJobAcc over
  // PSRun, 500 / 1000 = 50%.
  KPar[0].S.JC = 4;
  KPar[0].S.JobAcc = 3.0;
  KPar[0].S.PSRun = 1000;
  KPar[0].S.NJobAcc = 500;
  KPar[0].BFPolicy = kbfFirstFit;
  KPar[0].BFDepth = 7;
  KPar[0].NAllocPolicy = knalFirstAvailable;
  KPar[0].ParBucketRsvDepth = 2;
  KSim.JTIndex = 20;
  KSim.TotalJTCount = 200;
  std::string Out;
  ASSERT_EQ(SUCCESS, KSimSummarize(&Out));
  // The duration is formatted by the library's own call, and the policy names below come from its
  // tables, so this test does not fix their wording.
  char Ran[KMAX_NAME] = "";
  KULToTString(7200, Ran);
  const std::vector<std::string> Want = {
      std::string("SUM:  iteration 4  time 1700000000  running ") + Ran + "  scheduling 2.50 s\n",
      "SUM:  jobs: active 3  eligible 2  idle 5  completed 4  started 9  traces 20 of 200\n",
      "SUM:  proc-hours: available 200.00  busy 80.00  dedicated 100.00  efficiency 80.00%  "
      "utilisation 50.00%\n",
      "SUM:  preemption loss: 1 jobs  10.00 proc-hours (10.00% of dedicated)\n",
      "SUM:  node use: 4 nodes  64 procs up  (per iteration 4.00 nodes  64.00 procs)\n",
      "SUM:  wallclock accuracy: 75.00% (proc-weighted 50.00%)  over 4 jobs\n",
      "SUM:  backlog: 5 idle jobs  12 proc-hours  (per iteration 2.50 jobs  10.00 proc-hours)\n",
      std::string("SUM:  configuration: backfill ") + KBFPolicy[kbfFirstFit] +
          " (depth 7)  node allocation " + KNAllocPolicy[knalFirstAvailable] +
          "  reservation depth 2\n",
  };
  // Comparing the whole text also catches an extra, missing or misplaced line, which separate
  // searches could let through.
  std::string Joined;
  for (const std::string &L : Want)
    Joined += L;
  EXPECT_EQ(Joined, Out);
}

TEST_F(KSimSummaryTest, NothingAvailableGivesZeroSharesAndAppends)
{
  // Text already in the string must survive, as the summary is appended after it.
  std::string Out = "before\n";
  ASSERT_EQ(SUCCESS, KSimSummarize(&Out));
  EXPECT_EQ(0U, Out.find("before\nSUM:  iteration 0")) << Out;
  for (const char *Want : {"efficiency 0.00%  utilisation 0.00%", "(0.00% of dedicated)",
                           "wallclock accuracy: 0.00% (proc-weighted 0.00%)  over 0 jobs"}) {
    SCOPED_TRACE(Want);
    EXPECT_NE(std::string::npos, Out.find(Want)) << Out;
  }
  // A floating-point 0 / 0 would print as nan; with the records just reset, every divisor here is
  // zero, the iteration count included.
  EXPECT_EQ(std::string::npos, Out.find("nan")) << Out;
  // A null output string is accepted here, whereas KSimDiag fails on one.
  EXPECT_EQ(SUCCESS, KSimSummarize(nullptr));
}

} // namespace
