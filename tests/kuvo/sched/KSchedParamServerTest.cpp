#include "KSchedParamServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "KNAllocPluginDir.h"
#include "KCfg.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KSchedParam.h"
#include "KSchedParamFamily.h"
#include "KSchedTestUtil.h"
#include "KTelemetry.h"
#include "kuvo-global.h"

namespace {

class KSchedParamServerTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KStatReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    KSched.Iteration = -1;
    KSched.Time = 1700000000;
    strcpy(KSched.VarDir, "/opt/kuvo/");
    strcpy(KSched.InstDir, "/opt/kuvo/");
    KSched.State = kssmRunning;
    KSched.Mode = ksmNormal;
  }
  void TearDown() override
  {
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
    KCPReset();
  }

  // Applies a parameter through the scheduler's dispatcher, as the line processor does.
  int Apply(KCfgParamEnum P, const char *Value, int IVal = 0)
  {
    std::string Copy = Value;
    return KSchedProcessOConfig(&KSched, P, IVal, 0.0, Copy.data(), nullptr, "");
  }

  static int MBCount()
  {
    int N = 0;
    for (kmb_t *M = KSched.MB; M != nullptr; M = M->Next)
      N++;
    return N;
  }
};

} // namespace

TEST_F(KSchedParamServerTest, ServerPortDerivesTheUserInterfacePortUnlessItWasConfigured)
{
  ASSERT_EQ(SUCCESS, Apply(kcoServerPort, "", 5000));
  EXPECT_EQ(5000, KSched.ServerPort);
  EXPECT_EQ(5001, KSched.ClientUIPort);

  ASSERT_EQ(SUCCESS, Apply(kcoClientUIPort, "", 6000));
  ASSERT_EQ(SUCCESS, Apply(kcoServerPort, "", 5100));
  EXPECT_EQ(5100, KSched.ServerPort);
  EXPECT_EQ(6000, KSched.ClientUIPort);
}

TEST_F(KSchedParamServerTest, ServerModeSlaveInAnyCasePausesAndAnUnknownWordKeepsTheMode)
{
  for (const char *Word : {"slave", "SLAVE", "Slave"}) {
    SCOPED_TRACE(Word);
    KSched.Mode = ksmNormal;
    KSched.State = kssmRunning;
    ASSERT_EQ(SUCCESS, Apply(kcoServerMode, Word));
    EXPECT_EQ(ksmSlave, KSched.Mode);
    EXPECT_EQ(ksmSlave, KSched.SpecMode);
    EXPECT_EQ(kssmPaused, KSched.State);
  }
  KSched.Mode = ksmMonitor;
  KSched.State = kssmRunning;
  ASSERT_EQ(SUCCESS, Apply(kcoServerMode, "sideways"));
  EXPECT_EQ(ksmMonitor, KSched.Mode);
  EXPECT_EQ(kssmRunning, KSched.State);
}

TEST_F(KSchedParamServerTest, BadValuesAreRefusedAndKeepThePreviousValue)
{
  std::string Long(2000, 'x');
  struct Row {
    const char *Name;
    KCfgParamEnum P;
    const char *Good;
    int GoodI;
    const char *Bad;
    int BadI;
    long (*Get)();
    long Want;
  };
  const Row Rows[] = {
    {"interval not a duration", kcoCheckpointInterval, "600", 0, "ten", 0,
     [] { return KCP.CPInterval; }, 600},
    {"interval with a trailing word", kcoCheckpointInterval, "600", 0, "5 min", 0,
     [] { return KCP.CPInterval; }, 600},
    {"expiration not a duration", kcoCheckpointExpirationTime, "3600", 0, "1:xx", 0,
     [] { return KCP.CPExpirationTime; }, 3600},
    {"lock update time", kcoHALockUpdateTime, "9", 0, "9s", 0,
     [] { return KSched.HALockUpdateTime; }, 9},
    {"port zero", kcoServerPort, "", 4000, "", 0, [] { return (long)KSched.ServerPort; }, 4000},
    {"port too high", kcoServerPort, "", 4000, "", 70000,
     [] { return (long)KSched.ServerPort; }, 4000},
    {"umask not a number", kcoUMask, "022", 0, "0o22", 0, [] { return (long)KSched.UMask; }, 18},
    {"umask beyond the mode bits", kcoUMask, "022", 0, "01000", 0,
     [] { return (long)KSched.UMask; }, 18},
    {"threshold above 100", kcoMountPointCheckThreshold, "", 50, "", 101,
     [] { return (long)(KSched.MountPointUsageThreshold * 100 + 0.5); }, 50},
    {"threshold zero", kcoMountPointCheckThreshold, "", 50, "", 0,
     [] { return (long)(KSched.MountPointUsageThreshold * 100 + 0.5); }, 50},
    {"restart job count not a number", kcoRestartInterval, "job:20", 0, "job:many", 0,
     [] { return KSched.RestartJobCount; }, 20},
    {"job table size zero", kcoMaxJob, "", 100, "", 0, [] { return (long)KSched.M[kxoJob]; }, 100},
    {"poll interval", kcoRMPollInterval, "30", 0, "30,abc", 0,
     [] { return KSched.MaxRMPollInterval; }, 30},
    {"poll interval negative", kcoRMPollInterval, "30", 0, "-5", 0,
     [] { return KSched.MaxRMPollInterval; }, 30},
    {"poll interval with a negative minimum", kcoRMPollInterval, "30", 0, "-1,10", 0,
     [] { return KSched.MaxRMPollInterval; }, 30},
    {"poll interval's minimum above its maximum", kcoRMPollInterval, "30", 0, "60,10", 0,
     [] { return KSched.MaxRMPollInterval; }, 30},
    {"lock file too long", kcoLockFile, "/var/run/kuvo.lock", 0, Long.c_str(), 0,
     [] { return (long)strcmp(KSched.LockFile, "/var/run/kuvo.lock"); }, 0},
    {"server name too long", kcoServerName, "site", 0, Long.c_str(), 0,
     [] { return (long)strcmp(KSched.Name, "site"); }, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Apply(R.P, R.Good, R.GoodI));
    KSched.ParamSpecified[R.P] = 0;
    EXPECT_EQ(FAILURE, Apply(R.P, R.Bad, R.BadI));
    EXPECT_EQ(R.Want, R.Get());
    EXPECT_EQ(0, KSched.ParamSpecified[R.P]);
  }
}

TEST_F(KSchedParamServerTest, CheckpointExpirationReadsWordsOfNoLimitAndDurations)
{
  struct Row { const char *Value; long Want; };
  const Row Rows[] = {{"UNLIMITED", 2140000000L}, {"-1", 2140000000L}, {"INFINITY", 2140000000L},
                      {"NONE", 2140000000L},      {"02:00:00", 7200},  {"86400", 86400}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    ASSERT_EQ(SUCCESS, Apply(kcoCheckpointExpirationTime, R.Value));
    EXPECT_EQ(R.Want, KCP.CPExpirationTime);
  }
}

TEST_F(KSchedParamServerTest, CheckpointAndLockTimesAreDurations)
{
  ASSERT_EQ(SUCCESS, Apply(kcoCheckpointInterval, "00:05:00"));
  ASSERT_EQ(SUCCESS, Apply(kcoHALockCheckTime, "1:00"));
  ASSERT_EQ(SUCCESS, Apply(kcoHALockUpdateTime, "15"));
  ASSERT_EQ(SUCCESS, Apply(kcoHAPollInterval, "2"));
  ASSERT_EQ(SUCCESS, Apply(kcoSpoolDirKeepTime, "1days"));
  EXPECT_EQ(300, KCP.CPInterval);
  EXPECT_EQ(60, KSched.HALockCheckTime);
  EXPECT_EQ(15, KSched.HALockUpdateTime);
  EXPECT_EQ(2, KSched.HAPollInterval);
  EXPECT_EQ(86400, KSched.SpoolDirKeepTime);
  EXPECT_EQ(1, KSched.ParamSpecified[kcoHALockUpdateTime]);
}

TEST_F(KSchedParamServerTest, RestartIntervalCountsJobsOrSetsATimeFromNow)
{
  ASSERT_EQ(SUCCESS, Apply(kcoRestartInterval, "job:500"));
  EXPECT_EQ(500, KSched.RestartJobCount);
  EXPECT_EQ(0, KSched.RestartTime);
  EXPECT_STREQ("savestate", KSched.RecycleArgs);

  KSched.RecycleArgs[0] = '\0';
  ASSERT_EQ(SUCCESS, Apply(kcoRestartInterval, "0"));
  EXPECT_EQ(0, KSched.RestartTime);
  EXPECT_STREQ("", KSched.RecycleArgs);

  ASSERT_EQ(SUCCESS, Apply(kcoMemRefreshInterval, "01:00:00"));
  EXPECT_EQ(1700000000L + 3600, KSched.RestartTime);
  EXPECT_STREQ("savestate", KSched.RecycleArgs);
}

TEST_F(KSchedParamServerTest, ThreadPoolSizeAboveTheLimitIsCutWithOneNotice)
{
  ASSERT_EQ(SUCCESS, Apply(kcoThreadPoolSize, "", 64));
  EXPECT_EQ(64, KSched.TPSize);
  EXPECT_EQ(0, MBCount());

  ASSERT_EQ(SUCCESS, Apply(kcoThreadPoolSize, "", 65));
  EXPECT_EQ(64, KSched.TPSize);
  ASSERT_EQ(1, MBCount());
  EXPECT_NE(nullptr, strstr(KSched.MB->Data, "Requested thread pool size 65 is too high"));
  EXPECT_EQ(1700000000L + KMB_LIFETIME, KSched.MB->ExpireTime); // no expiry of its own

  ASSERT_EQ(SUCCESS, Apply(kcoThreadPoolSize, "", 0));
  EXPECT_EQ(0, KSched.TPSize);
}

TEST_F(KSchedParamServerTest, MountPointCheckThresholdIsAPercentage)
{
  ASSERT_EQ(SUCCESS, Apply(kcoMountPointCheckInterval, "300"));
  EXPECT_EQ(300, KSched.MountPointCheckInterval);
  EXPECT_NEAR(0.9, KSched.MountPointUsageThreshold, 1e-6);
  ASSERT_EQ(SUCCESS, Apply(kcoMountPointCheckThreshold, "", 95));
  EXPECT_NEAR(0.95, KSched.MountPointUsageThreshold, 1e-6);
  ASSERT_EQ(SUCCESS, Apply(kcoMountPointCheckInterval, "600"));
  EXPECT_NEAR(0.95, KSched.MountPointUsageThreshold, 1e-6);
}

TEST_F(KSchedParamServerTest, UMaskReadsOctalDecimalAndHexadecimalAndSetsTheProcessMask)
{
  mode_t Old = umask(0);
  umask(Old);
  for (const char *Value : {"022", "18", "0x12"}) {
    SCOPED_TRACE(Value);
    KSched.UMask = 0;
    ASSERT_EQ(SUCCESS, Apply(kcoUMask, Value));
    EXPECT_EQ(18, KSched.UMask);
    mode_t Now = umask(Old);
    EXPECT_EQ(18u, (unsigned)Now);
  }
  // While the server runs the mask is kept for the next start.
  KSched.Iteration = 5;
  ASSERT_EQ(SUCCESS, Apply(kcoUMask, "077"));
  EXPECT_EQ(077, KSched.UMask);
  mode_t Now = umask(Old);
  EXPECT_EQ((unsigned)Old, (unsigned)Now);
}

TEST_F(KSchedParamServerTest, SwitchesReadBooleanWords)
{
  struct Row { const char *Name; KCfgParamEnum P; kbool_t *Field; };
  const Row Rows[] = {
    {"account lists", kcoCheckpointAllAccountLists, &KCP.CheckPointAllAccountLists},
    {"journal", kcoEnableCPJournal, &KCP.UseSubmitJournal},
    {"limited jobs", kcoLimitedJobCP, &KSched.LimitedJobCP},
    {"limited nodes", kcoLimitedNodeCP, &KSched.LimitedNodeCP},
    {"load all jobs", kcoLoadAllJobCP, &KSched.LoadAllJobCP},
    {"job triggers", kcoFullJobTrigCP, &KSched.FullJobTrigCP},
    {"reservation nodes", kcoUseCPRsvNodeList, &KSched.UseCPRsvNodeList},
    {"truncated node lists", kcoJobCTruncateNLCP, &KSched.JobCTruncateNLCP},
    {"side by side", kcoSideBySide, &KSched.SideBySide},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Apply(R.P, "yes"));
    EXPECT_EQ(TRUE, *R.Field);
    ASSERT_EQ(SUCCESS, Apply(R.P, "off"));
    EXPECT_EQ(FALSE, *R.Field);
    ASSERT_EQ(SUCCESS, Apply(R.P, "TRUE"));
    EXPECT_EQ(TRUE, *R.Field);
    ASSERT_EQ(SUCCESS, Apply(R.P, "maybe")); // an unknown word gives the default
    EXPECT_EQ(FALSE, *R.Field);
  }
}

// The database mode reads the same words, and refuses any other, saying so and keeping the
// mode it had: a misspelt TRUE must not leave the checkpoint in the file unseen.
TEST_F(KSchedParamServerTest, DatabaseCheckpointRefusesAWordThatIsNoBoolean)
{
  struct Row { const char *Value; int Want; kbool_t Before, After; };
  const Row Rows[] = {
    {"yes", SUCCESS, FALSE, TRUE},   {"TRUE", SUCCESS, FALSE, TRUE},
    {"off", SUCCESS, TRUE, FALSE},   {"false", SUCCESS, TRUE, FALSE},
    {"maybe", FAILURE, FALSE, FALSE}, {"ture", FAILURE, TRUE, TRUE},
    {"", FAILURE, TRUE, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    KCP.UseDatabase = R.Before;
    char EMsg[KMAX_LINE] = "";
    std::string Copy = R.Value;
    EXPECT_EQ(R.Want, KSchedProcessServerParam(&KSched, kcoCheckpointWithDatabase, 0, 0.0,
                                               Copy.data(), nullptr, "", EMsg));
    EXPECT_EQ(R.Want, Apply(kcoCheckpointWithDatabase, R.Value)) << "the configuration line";
    EXPECT_EQ(R.After, KCP.UseDatabase);
    if (R.Want == FAILURE) {
      EXPECT_EQ(std::string("'") + R.Value + "' is not TRUE or FALSE; the checkpoint stays in the " +
                    (R.Before == TRUE ? "database" : "checkpoint file"),
                EMsg);
    }
  }
}

TEST_F(KSchedParamServerTest, DisableSchedulingOnlyEverPauses)
{
  ASSERT_EQ(SUCCESS, Apply(kcoDisableScheduling, "false"));
  EXPECT_EQ(kssmRunning, KSched.State);
  ASSERT_EQ(SUCCESS, Apply(kcoDisableScheduling, "true"));
  EXPECT_EQ(kssmPaused, KSched.State);
  ASSERT_EQ(SUCCESS, Apply(kcoDisableScheduling, "false"));
  EXPECT_EQ(kssmPaused, KSched.State);
}

TEST_F(KSchedParamServerTest, UseDatabaseMatchesExactlyAndOnlyBeforeTheStoreIsOpen)
{
  ASSERT_EQ(SUCCESS, Apply(kcoUseDatabase, "ODBC"));
  EXPECT_EQ(kdbODBC, KSched.ReqKDBType);
  ASSERT_EQ(SUCCESS, Apply(kcoUseDatabase, "odbc"));
  EXPECT_EQ(kdbSQLite3, KSched.ReqKDBType);

  kdb_t Open{};
  Open.DBType = kdbSQLite3;
  KSched.MDB = &Open;
  ASSERT_EQ(SUCCESS, Apply(kcoUseDatabase, "ODBC"));
  EXPECT_EQ(kdbSQLite3, KSched.ReqKDBType);
  KSched.MDB = nullptr;
}

TEST_F(KSchedParamServerTest, PollIntervalTakesAMaximumOrAMinimumAndAMaximum)
{
  ASSERT_EQ(SUCCESS, Apply(kcoRMPollInterval, "10,60"));
  EXPECT_EQ(10, KSched.MinRMPollInterval);
  EXPECT_EQ(60, KSched.MaxRMPollInterval);
  ASSERT_EQ(SUCCESS, Apply(kcoRMPollInterval, "45"));
  EXPECT_EQ(0, KSched.MinRMPollInterval);
  EXPECT_EQ(45, KSched.MaxRMPollInterval);
}

TEST_F(KSchedParamServerTest, IdentityAndTableSizes)
{
  ASSERT_EQ(SUCCESS, Apply(kcoServerName, "site-a"));
  ASSERT_EQ(SUCCESS, Apply(kcoServerHost, "head.example.org"));
  ASSERT_EQ(SUCCESS, Apply(kcoLockFile, "/run/kuvo/kuvo.pid"));
  ASSERT_EQ(SUCCESS, Apply(kcoMaxDepends, "", 12));
  ASSERT_EQ(SUCCESS, Apply(kcoStopIteration, "", 40));
  ASSERT_EQ(SUCCESS, Apply(kcoStepCount, "", 3));
  ASSERT_EQ(SUCCESS, Apply(kcoMaxSleepIteration, "", 7));
  ASSERT_EQ(SUCCESS, Apply(kcoMaxJob, "", 300));
  EXPECT_STREQ("site-a", KSched.Name);
  EXPECT_STREQ("head.example.org", KSched.ServerHost);
  EXPECT_STREQ("/run/kuvo/kuvo.pid", KSched.LockFile);
  EXPECT_EQ(12, KSched.M[kxoxDepends]);
  EXPECT_EQ(40, KSched.StopIteration);
  EXPECT_EQ(3, KSched.StepCount);
  EXPECT_EQ(7, KSched.MaxSleepIteration);
  EXPECT_EQ(300, KSched.M[kxoJob]);

  // The job table is sized once; dependencies may change at any time.
  KSched.Iteration = 2;
  ASSERT_EQ(SUCCESS, Apply(kcoMaxJob, "", 900));
  ASSERT_EQ(SUCCESS, Apply(kcoMaxDepends, "", 20));
  EXPECT_EQ(300, KSched.M[kxoJob]);
  EXPECT_EQ(20, KSched.M[kxoxDepends]);
}

TEST_F(KSchedParamServerTest, CheckpointDirectoryGoesThroughTheAttribute)
{
  ASSERT_EQ(SUCCESS, Apply(kcoCheckpointDir, "/var/lib/kuvo/ck"));
  EXPECT_STREQ("/var/lib/kuvo/ck", KSched.CheckpointDir);
}

// Taken as written, an empty directory would put the job spool files at "/<job>.cp".
TEST_F(KSchedParamServerTest, EmptyCheckpointDirectoryFallsBackToTheDefault)
{
  for (const char *Value : {"", "   ", "\t"}) {
    SCOPED_TRACE(std::string("'") + Value + "'");
    ASSERT_EQ(SUCCESS, Apply(kcoCheckpointDir, "/var/lib/kuvo/ck"));
    ASSERT_EQ(SUCCESS, Apply(kcoCheckpointDir, Value));
    EXPECT_STREQ("/opt/kuvo/state", KSched.CheckpointDir);
  }
}

// Plug-ins are code the server loads: their directory is an absolute path without "." or ".."
// parts, set only at start-up; a refused value leaves the directory as it was.
TEST_F(KSchedParamServerTest, PluginDirectoryIsAnAbsolutePathSetAtStartUp)
{
  struct Row { const char *Name, *Value; bool Ok; };
  const Row Rows[] = {
      {"absolute", "/opt/kuvo/plugins", true},
      {"trailing slash", "/opt/kuvo/plugins/", true},
      {"relative", "plugins", false},
      {"empty", "", false},
      {"parent part", "/opt/kuvo/../tmp", false},
      {"ends in a parent", "/opt/..", false},
      {"dot part", "/opt/./kuvo", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNAllocPluginDirSetLibDir("/kept");
    EXPECT_EQ(R.Ok ? SUCCESS : FAILURE, Apply(kcoPluginDir, R.Value));
    EXPECT_EQ(R.Ok ? "/opt/kuvo/plugins" : "/kept", KNAllocPluginDirLibDir());
  }
  KSched.Iteration = 3;
  KNAllocPluginDirSetLibDir("/kept");
  EXPECT_EQ(FAILURE, Apply(kcoPluginDir, "/opt/kuvo/plugins")) << "a running server keeps it";
  EXPECT_EQ("/kept", KNAllocPluginDirLibDir());
  KSched.Iteration = -1;
  KNAllocPluginDirSetLibDir("");
}

TEST_F(KSchedParamServerTest, TelemetrySwitchesReachTheTelemetryObject)
{
  KTelemetry T;
  KSched.Telemetry = &T;
  ASSERT_EQ(SUCCESS, Apply(kcoTelemetry, "cpu,stats"));
  EXPECT_TRUE(T.IsTypeEnabled(kdtCpu));
  EXPECT_TRUE(T.IsTypeEnabled(kdtStats));
  EXPECT_FALSE(T.IsTypeEnabled(kdtTiming));
  ASSERT_EQ(SUCCESS, Apply(kcoTelemetryOutputFunctions, "KJobStart"));
  EXPECT_TRUE(T.IsFunctionEnabled("KJobStart"));
  EXPECT_FALSE(T.IsFunctionEnabled("KNodeUpdate"));
  KSched.Telemetry = nullptr;
  EXPECT_EQ(SUCCESS, Apply(kcoTelemetry, "cpu")); // no object: nothing to switch
}

TEST_F(KSchedParamServerTest, HomeDirectoryChangesOnlyAtStartUp)
{
  kschedtest::TempDir D;
  std::string Cwd = kschedtest::Cwd();
  ASSERT_EQ(SUCCESS, Apply(kcoServerHomeDir, D.Path.c_str()));
  EXPECT_EQ(D.Path + "/", KSched.CfgDir);
  EXPECT_EQ(D.Path, kschedtest::Cwd());

  KSched.Iteration = 4;
  EXPECT_EQ(FAILURE, Apply(kcoServerHomeDir, "/tmp"));
  EXPECT_EQ(D.Path + "/", KSched.CfgDir);
  EXPECT_EQ(D.Path, kschedtest::Cwd());
  ASSERT_EQ(0, chdir(Cwd.c_str()));
}
