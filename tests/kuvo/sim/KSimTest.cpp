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
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KSimSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.Time = 1700000000;
    KSimSetDefaults();
  }
  void TearDown() override
  {
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KSimSetDefaults();
  }
  static int Param(KCfgParamEnum P, const char *SVal, int IVal = 0, double DVal = 0.0)
  {
    std::string Copy = (SVal != nullptr) ? SVal : "";
    char *List[] = {Copy.data(), nullptr};
    return KSimProcessOConfig(&KSim, P, IVal, DVal, (SVal != nullptr) ? Copy.c_str() : nullptr, List);
  }
};

TEST_F(KSimSettingsTest, DefaultsWithoutParameters)
{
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
  EXPECT_EQ(0UL, KSim.StartTime);
  EXPECT_EQ(0, KSim.JTLines) << "the record is zeroed first";
  EXPECT_EQ(keffNONE, KSim.WorkloadTraceFileFormat);
}

TEST_F(KSimSettingsTest, SubmissionPolicyNames)
{
  struct Row {
    const char *Name, *Value;
    KSimJobSubmissionPolicyEnum Before, Want;
    bool Alert;
  };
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
  struct Row {
    const char *Name;
    KCfgParamEnum P;
    const char *Value;
    int (*Read)();
    int Want;
  };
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
  Param(kcoSimTimeRatio, nullptr, 0, 10.0);
  EXPECT_EQ(ktpReal, KSched.TimePolicy);
  EXPECT_DOUBLE_EQ(10.0, KSched.TimeRatio);

  std::string Out;
  ASSERT_EQ(SUCCESS, KSimShow(&KSim, FALSE, Out));
  EXPECT_NE(std::string::npos, Out.find("SIMTIMEPOLICY                   REAL\n")) << Out;
  EXPECT_NE(std::string::npos, Out.find("SIMTIMERATIO                    10.00\n")) << Out;

  // Without a policy and without verbose mode the two lines are left out.
  KSched.TimePolicy = ktpNONE;
  KSimShow(&KSim, FALSE, Out);
  EXPECT_EQ(std::string::npos, Out.find("SIMTIMEPOLICY")) << Out;
  KSimShow(&KSim, TRUE, Out);
  EXPECT_NE(std::string::npos, Out.find("SIMTIMEPOLICY")) << Out;
}

TEST_F(KSimSettingsTest, ShowListsEverySettingInOrder)
{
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
  void **V = reinterpret_cast<void **>(&T);
  KSched.Mode = ksmNormal;
  ASSERT_EQ(SUCCESS, KSimSetAttr(&KSim, ksimaStartTime, V, kdfLong, kSet));
  EXPECT_EQ(1700003600UL, KSim.SpecStartTime);
  EXPECT_EQ(0UL, KSim.StartTime);
  EXPECT_EQ(1700000000L, KSched.Time);

  KSched.Mode = ksmSim;
  ASSERT_EQ(SUCCESS, KSimSetAttr(&KSim, ksimaStartTime, V, kdfLong, kSet));
  EXPECT_EQ(1700003600UL, KSim.StartTime);
  EXPECT_EQ(1700003600L, KSched.Time);

  // An unsupported format changes nothing.
  int I = 5;
  EXPECT_EQ(FAILURE, KSimSetAttr(&KSim, ksimaStartTime, reinterpret_cast<void **>(&I), kdfInt, kSet));
  EXPECT_EQ(1700003600UL, KSim.StartTime);
  EXPECT_EQ(FAILURE, KSimSetAttr(nullptr, ksimaStartTime, V, kdfLong, kSet));
}

TEST_F(KSimSettingsTest, StartTimeNowIsTheWallClock)
{
  KSched.Mode = ksmSim;
  const long Before = time(nullptr);
  Param(kcoSimStartTime, "NOW");
  const long After = time(nullptr);
  EXPECT_GE(static_cast<long>(KSim.StartTime), Before);
  EXPECT_LE(static_cast<long>(KSim.StartTime), After);
  EXPECT_EQ(KSim.SpecStartTime, KSim.StartTime);
  EXPECT_EQ(static_cast<long>(KSim.StartTime), KSched.Time);
}

TEST_F(KSimSettingsTest, StartTimeReadBeforeTheModeTakesEffectAfterTheConfiguration)
{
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

  KSim.RejectJC = 3;
  KSim.RejReason[karUser] = 1;
  KSim.RejReason[karCorruption] = 2;
  KSim.JTIndex = 4;
  KSim.TotalJTCount = 9;
  KSim.JTLines = 12;
  KSim.JTCount = 9;
  bmset(&Mode, kcmVerbose);
  Out.clear();
  ASSERT_EQ(SUCCESS, KSimDiag(&Out, &Mode));
  EXPECT_NE(std::string::npos, Out.find("  WARNING:  3 of 5 job traces rejected\n")) << Out;
  const std::string Reasons = std::string("    RejectionReasons: [") + KAllocRejType[karCorruption] + ":2][" +
                              KAllocRejType[karUser] + ":1]\n";
  EXPECT_NE(std::string::npos, Out.find(Reasons)) << Out;
  EXPECT_NE(std::string::npos, Out.find("  NOTE:  4 of 9 job traces submitted (12 lines, current job cache: 9)\n"));
  EXPECT_NE(std::string::npos, Out.find("  NOTE:  using job trace file 'workload'\n"));

  KSim.WorkloadTraceFile[0] = '\0';
  Out.clear();
  KSimDiag(&Out, &Mode);
  EXPECT_NE(std::string::npos,
            Out.find("  WARNING:  no workload trace file specified (use SIMWORKLOADTRACEFILE)\n"));
  EXPECT_EQ(FAILURE, KSimDiag(nullptr, &Mode));
}

TEST_F(KSimSettingsTest, ConfigurationLinesReachTheSimulator)
{
  char Text[] = "SIMJOBSUBMISSIONPOLICY NORMAL\nSIMINITIALQUEUEDEPTH 3\nSIMFLAGS IGNCLASS\n"
                "SIMWORKLOADTRACEFILE traces/w1\n";
  ASSERT_EQ(SUCCESS, KCfgProcessBuffer(Text));
  EXPECT_EQ(ksjsTraceSubmit, KSim.JobSubmissionPolicy);
  EXPECT_EQ(3, KSim.InitialQueueDepth);
  EXPECT_TRUE(bmisset(&KSim.Flags, ksimfIgnClass));
  EXPECT_STREQ("traces/w1", KSim.WorkloadTraceFile);
}

} // namespace
