/*
 * Checks what KSchedInitialize and KSchedSetDefaults leave in the global KSched and KCP records:
 * numbers, texts, switches, bit sets, administrator roles, paths and counters. The fixture clears
 * the start-up variables, resets both records and points the system-wide file and installation
 * directory into a temporary directory; a test then adjusts the environment or a few fields, runs
 * the start-up and compares. The records, the environment, the working directory and the file mode
 * mask belong to the whole process, so they are put back after each test. Tests that loop over
 * rows call Fresh() for each row, because the defaults keep some values they find in the record,
 * such as counters.
 */
#include "KSchedInit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "KLog.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

using kschedtest::Cwd;
using kschedtest::TempDir;
using kschedtest::WriteFile;

namespace {

// Every environment variable the start-up reads.
const char *const KEnvVars[] = {"KUVOHOMEDIR",
                                "SERVERHOMEDIR",
                                "SERVERCONFIGFILE",
                                "KUVODEBUG",
                                "KUVORECORDEVENTTOSYSLOG",
                                "KUVORESUMEONFAILEDPREEMPT",
                                "KUVODISABLEJOBFEASIBILITYCHECK",
                                "KUVOPARCLEANUP",
                                "KUVODISABLETRIGGER",
                                "KUVOTRACKSUSPEND",
                                "KUVOCKTEST"};

// Gives each test a clean process state and an installation directory of its own. The start-up
// changes the working directory and the mask as well as the records, so both are saved here and
// restored in TearDown.
class KSchedInitTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // Taken before anything else runs, because the start-up may enter the home directory; it is
    // also the value that LaunchDir is compared with later.
    OldCwd = Cwd();
    // umask() can only report the mask by replacing it, so the old value is put straight back.
    OldMask = umask(077);
    umask(OldMask);
    // A variable inherited from the shell that runs the tests would change the defaults they
    // expect.
    for (const char *V : KEnvVars)
      unsetenv(V);
    KLogReset();
    Fresh();
    Base = Tmp.Path + "/opt/kuvo";
    // mkdir() creates one level only, so the parent comes first. The directory has to exist
    // because PathsWithoutEnvironmentOrSystemFile expects the start-up to enter it.
    ASSERT_EQ(0, mkdir((Tmp.Path + "/opt").c_str(), 0755));
    ASSERT_EQ(0, mkdir(Base.c_str(), 0755));
  }

  void TearDown() override
  {
    for (const char *V : KEnvVars)
      unsetenv(V);
    // Tmp is destroyed after TearDown, so the process leaves that directory first. An empty OldCwd
    // gives chdir() nothing to return to and is skipped.
    if (!OldCwd.empty()) {
      EXPECT_EQ(0, chdir(OldCwd.c_str()));
    }
    // The start-up sets the mask to 022 and IdentityAndClock leaves it at 077, so it is restored
    // whatever the test did.
    umask(OldMask);
    KLogReset();
    KSchedReset();
    KCPReset();
  }

  // A zeroed record as the system initialisation leaves it: clock, node table size, and the
  // system-wide file and installation directory pointed into the temporary directory.
  void Fresh()
  {
    // The resets come first: KSchedReset empties the record, SysCfgFile included, and would wipe
    // the assignments below.
    KSchedReset();
    KCPReset();
    // A fixed clock makes time-derived fields predictable; NumericDefaults expects this same
    // number in StartTime.
    KSched.Time = 1700000000;
    // More slots than the 1024 at which the default node counts are capped, so those counts come
    // out as 1024 unless a test lowers this number.
    KSched.M[kxoNode] = 5120;
    KSched.SysCfgFile = Tmp.Path + "/etc-kuvo.cfg"; // absent unless a test writes it
    // Has the same text as Base and no trailing slash; the start-up is expected to add one, as in
    // Base + "/" for InstDir.
    KSched.DefHomeDir = Tmp.Path + "/opt/kuvo";
  }

  TempDir Tmp;
  // The installation directory inside Tmp, without a trailing slash. It doubles as the home
  // directory when neither the environment nor the system-wide file names one.
  std::string Base;
  std::string OldCwd;
  mode_t OldMask = 022;
};

// Pins the default of each listed number, so a changed default must be changed here too. Some rows
// only hold for the record Fresh() prepares, such as StartTime and the node counts.
TEST_F(KSchedInitTest, NumericDefaults)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  const ksched_t &S = KSched;
  // Both values are held as long so that fields of different integer and enumeration types fit one
  // table and one loop.
  struct Row {
    const char *Field;
    long Got, Want;
  };
  // The rows copy the field values when the table is built, so it has to come after the start-up
  // call. UMask is written in decimal: 18 is octal 022.
  const Row Rows[] = {
    {"Iteration", S.Iteration, -1},
    {"StopIteration", S.StopIteration, -1},
    {"MaxSleepIteration", S.MaxSleepIteration, 1},
    {"StepCount", S.StepCount, 60},
    {"UMask", S.UMask, 18},
    {"ClockSkew", S.ClockSkew, 3600},
    {"Interval", S.Interval, 0},
    {"StartTime", S.StartTime, 1700000000},
    {"Mode", S.Mode, ksmNormal},
    {"SpecMode", S.SpecMode, ksmNONE},
    {"State", S.State, 3},
    {"Activity", S.Activity, kacNONE},
    {"ServerPort", S.ServerPort, 42559},
    {"ClientUIPort", S.ClientUIPort, 42560},
    {"HTTPServerPort", S.HTTPServerPort, 0},
    {"ClientMaxConnections", S.ClientMaxConnections, 128},
    {"SocketWaitTime", S.SocketWaitTime, 5000000},
    {"PelluneStoreSize", S.PelluneStoreSize, 1024},
    {"KWikiSubmitTimeout", S.KWikiSubmitTimeout, 10},
    {"LogFileMaxSize", S.LogFileMaxSize, 10000000},
    {"LogFileRollDepth", S.LogFileRollDepth, 3},
    {"SpoolDirKeepTime", S.SpoolDirKeepTime, 31536000},
    {"MaxRMPollInterval", S.MaxRMPollInterval, 30},
    {"MinRMPollInterval", S.MinRMPollInterval, 0},
    {"DeferTime", S.DeferTime, 3600},
    {"DeferCount", S.DeferCount, 24},
    {"DeferStartCount", S.DeferStartCount, 1},
    {"JobPurgeTime", S.JobPurgeTime, 30},
    {"JobCPurgeTime", S.JobCPurgeTime, 300},
    {"RsvCPurgeTime", S.RsvCPurgeTime, 300},
    {"VMCPurgeTime", S.VMCPurgeTime, 300},
    {"VMStaleTime", S.VMStaleTime, 600},
    {"NodeDownTime", S.NodeDownTime, 2140000000},
    {"NodePurgeTime", S.NodePurgeTime, 2140000000},
    {"NodePurgeIteration", S.NodePurgeIteration, -1},
    {"NodeFailureReserveTime", S.NodeFailureReserveTime, 300},
    {"NodeSyncDeadline", S.NodeSyncDeadline, 600},
    {"JobHMaxOverrun", S.JobHMaxOverrun, 600},
    {"JobSMaxOverrun", S.JobSMaxOverrun, 0},
    {"FreeTimeLookAheadDuration", S.FreeTimeLookAheadDuration, 5184000},
    {"NonBlockingCacheInterval", S.NonBlockingCacheInterval, -1},
    {"GEventTimeout", S.GEventTimeout, 1800},
    {"ARFDuration", S.ARFDuration, 300},
    {"DefProvDuration", S.DefProvDuration, 600},
    {"MinVMOpDelay", S.MinVMOpDelay, 60},
    {"JobRsvRetryInterval", S.JobRsvRetryInterval, 1},
    {"HALockCheckTime", S.HALockCheckTime, 9},
    {"HALockUpdateTime", S.HALockUpdateTime, 3},
    {"MaxTrigCheckSingleTime", S.MaxTrigCheckSingleTime, 1500},
    {"MaxTrigCheckTotalTime", S.MaxTrigCheckTotalTime, 200000000},
    {"MaxTrigCheckInterval", S.MaxTrigCheckInterval, 5},
    {"TrigEvalLimit", S.TrigEvalLimit, 1},
    {"AdminEventAggregationTime", S.AdminEventAggregationTime, -1},
    {"AggregateNodeActionsTime", S.AggregateNodeActionsTime, 60},
    {"DynamicRMFailureWaitTime", S.DynamicRMFailureWaitTime, 300},
    {"RMRetryTimeCap", S.RMRetryTimeCap, 3600},
    {"NodeIdlePowerThreshold", S.NodeIdlePowerThreshold, 60},
    {"MaxRsvPerNode", S.MaxRsvPerNode, 8192},
    {"JobMaxNodeCount", S.JobMaxNodeCount, 1024},
    {"JobDefNodeCount", S.JobDefNodeCount, 1024},
    {"JobMaxTaskCount", S.JobMaxTaskCount, 32768},
    {"ResourceQueryDepth", S.ResourceQueryDepth, 3},
    {"SingleJobMaxPreemptee", S.SingleJobMaxPreemptee, 2048},
    {"MaxJobStartPerIteration", S.MaxJobStartPerIteration, -1},
    {"MaxPrioJobStartPerIteration", S.MaxPrioJobStartPerIteration, -1},
    {"MaxJobPreemptPerIteration", S.MaxJobPreemptPerIteration, 0},
    {"MinJobCounter", S.MinJobCounter, 0},
    {"MaxJobCounter", S.MaxJobCounter, 2147483647},
    {"MaxRecordedCJobID", S.MaxRecordedCJobID, 2147483647},
    {"APIFailureThreshold", S.APIFailureThreshold, 6},
    {"ReferenceProcSpeed", S.ReferenceProcSpeed, 2147483647},
    {"DefaultRackSize", S.DefaultRackSize, 16},
    {"DefaultJobOREnd", S.DefaultJobOREnd, 12000},
    {"VMCreateThrottle", S.VMCreateThrottle, -1},
    {"VMMigrateThrottle", S.VMMigrateThrottle, -1},
    {"SharedPtIndex", S.SharedPtIndex, -1},
    {"TPSize", S.TPSize, 0},
    {"PreemptPolicy (requeue)", S.PreemptPolicy, 5},
    {"DefaultNAccessPolicy (shared)", S.DefaultNAccessPolicy, 1},
    {"NAffinityPolicy (default)", S.NAffinityPolicy, 2},
    {"OESearchOrder (regex)", S.OESearchOrder, 3},
    {"FSTreeACLPolicy (full)", S.FSTreeACLPolicy, 1},
    {"MissingDependencyAction (hold)", S.MissingDependencyAction, 3},
    {"JobMigratePolicy (auto)", S.JobMigratePolicy, 1},
    {"SMatrixPeriod (day)", S.SMatrixPeriod, 3},
    {"AllocPartitionCleanup", S.AllocPartitionCleanup, 0},
    {"CfgMem[0]", S.CfgMem[0], -1},
    {"RsvCounter", S.RsvCounter, 1},
    {"RsvGroupCounter", S.RsvGroupCounter, 1},
    {"TrigCounter", S.TrigCounter, 0},
    {"EventCounter", S.EventCounter, 0},
    {"TransCounter", S.TransCounter, 1},
    {"TransactionIDCounter", static_cast<long>(S.TransactionIDCounter), 1000000000},
    {"LastTransCommitted", S.LastTransCommitted, -1},
    {"UID", S.UID, 0},
    {"GID", S.GID, 0},
    {"EmulationMode", S.EmulationMode, 0},
    {"StateMTime", S.StateMTime, 0},
  };
  // The trace adds the field name to a failure, which would otherwise show only two numbers from
  // the shared line below.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Field);
    EXPECT_EQ(R.Want, R.Got);
  }
  // Fractions are checked outside the table, since a long would cut 0.8 down to 0.
  EXPECT_DOUBLE_EQ(0.8, S.FutureVMLoadFactor);
  EXPECT_DOUBLE_EQ(256.0, S.PreemptPrioWeight);
  EXPECT_DOUBLE_EQ(0.0, S.PreemptRTimeWeight);
  EXPECT_DOUBLE_EQ(0.0, S.MaxOSCPULoad);
  EXPECT_EQ(300, KCP.CPInterval);
  EXPECT_EQ(3000000, KCP.CPExpirationTime);
  EXPECT_EQ(30000, KCP.CPJobExpirationTime);
  // Depends on the machine running the test, so only its sign can be checked.
  EXPECT_GT(S.ProcessorCount, 0);
  // Worked out from the system's tick rate with integer division: at 100 ticks per second it is
  // 1000000 / 100 = 10000.
  EXPECT_EQ(1000000 / sysconf(_SC_CLK_TCK), S.MicrosecondsPerClockTick);
}

TEST_F(KSchedInitTest, TextDefaults)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  const ksched_t &S = KSched;
  // EXPECT_STREQ compares characters; EXPECT_EQ between a character array and a literal would
  // compare two addresses.
  EXPECT_STREQ("kuvo", S.Name);
  EXPECT_STREQ("", S.Revision);
  EXPECT_STREQ("kuvo_ERROR", S.MsgErrHeader);
  EXPECT_STREQ("kuvo_INFO", S.MsgInfoHeader);
  EXPECT_EQ("127.0.0.1", S.MessageQueueAddress);
  EXPECT_EQ("5570", S.MessageQueuePort);
  EXPECT_EQ("5566", S.MessageDiagPort);
  EXPECT_EQ("127.0.0.1", S.PelluneKuvoHost);
  EXPECT_EQ("5574", S.PelluneKuvoPort);
  EXPECT_EQ("5575", S.PelluneKuvoReliabilityPort);
  EXPECT_STREQ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._-$:@#/=+~*()[] \t\n",
               S.TrustedCharList);
  // Narrower than the list above: the dot, dollar, star, parentheses, square brackets, tab and
  // newline are left out, while the blank stays.
  EXPECT_STREQ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,_-:@#/=+~ ",
               S.TrustedCharListX);
  // One entry followed by an empty one, which marks the end of the list.
  EXPECT_STREQ("ALL", S.SubmitHosts[0]);
  EXPECT_STREQ("", S.SubmitHosts[1]);
  EXPECT_TRUE(S.StateMAdmin.empty());
  EXPECT_TRUE(S.ActivityMsg.empty());
  EXPECT_TRUE(S.UnsupportedDependencies.empty());
  EXPECT_EQ(nullptr, S.DefaultJ); // no template table yet
}

// Switches are compared with TRUE and FALSE themselves, so another non-zero value would fail.
// Those tied to an environment variable show their unset state here, because SetUp has removed the
// variables.
TEST_F(KSchedInitTest, SwitchDefaults)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  const ksched_t &S = KSched;
  struct Row {
    const char *Field;
    kbool_t Got, Want;
  };
  // Built after the call for the same reason as the number table: it holds copies of the fields,
  // including two from KCP.
  const Row Rows[] = {
    {"EnableJobArrays", S.EnableJobArrays, TRUE},
    {"LoadAllJobCP", S.LoadAllJobCP, TRUE},
    {"LimitedJobCP", S.LimitedJobCP, TRUE},
    {"SPVJobIsPreemptible", S.SPVJobIsPreemptible, TRUE},
    {"FilterCmdFile", S.FilterCmdFile, TRUE},
    {"UseCPRsvNodeList", S.UseCPRsvNodeList, TRUE},
    {"DisableUICompression", S.DisableUICompression, TRUE},
    {"AggregateNodeActions", S.AggregateNodeActions, TRUE},
    {"EnableImplicitStageOut", S.EnableImplicitStageOut, TRUE},
    {"EnableFastSpawn", S.EnableFastSpawn, TRUE},
    {"EnableFastNativeRM", S.EnableFastNativeRM, TRUE},
    {"AllowVMMigration", S.AllowVMMigration, TRUE},
    {"VMTracking", S.VMTracking, TRUE},
    {"GuaranteedPreemption", S.GuaranteedPreemption, TRUE},
    {"WikiEvents", S.WikiEvents, TRUE},
    {"WebServicesConfigured", S.WebServicesConfigured, TRUE},
    {"IsServer", S.IsServer, TRUE},
    {"IsClient", S.IsClient, FALSE},
    {"ClientUIPortSet", S.ClientUIPortSet, FALSE},
    {"AdjustUtlRes", S.AdjustUtlRes, FALSE},
    {"RMMsgIgnore", S.RMMsgIgnore, FALSE},
    {"ShowMigratedJobsAsIdle", S.ShowMigratedJobsAsIdle, FALSE},
    {"IgnoreRMDataStaging", S.IgnoreRMDataStaging, FALSE},
    {"DisableRegExCaching", S.DisableRegExCaching, FALSE},
    {"DontEnforcePeerJobLimits", S.DontEnforcePeerJobLimits, FALSE},
    {"DisplayProxyUserAsUser", S.DisplayProxyUserAsUser, FALSE},
    {"VMCalculateLoadByVMSum", S.VMCalculateLoadByVMSum, FALSE},
    {"CheckSuspendedJobPriority", S.CheckSuspendedJobPriority, FALSE},
    {"IgnorePreempteePriority", S.IgnorePreempteePriority, FALSE},
    {"IgnoreLLMaxStarters", S.IgnoreLLMaxStarters, FALSE},
    {"DisableExcHList", S.DisableExcHList, FALSE},
    {"KDiagXmlJobNotes", S.KDiagXmlJobNotes, FALSE},
    {"RunVMOvercommitMigration", S.RunVMOvercommitMigration, FALSE},
    {"RunVMConsolidationMigration", S.RunVMConsolidationMigration, FALSE},
    {"DisableTriggers", S.DisableTriggers, FALSE},
    {"DisableJobFeasibilityCheck", S.DisableJobFeasibilityCheck, FALSE},
    {"TrackSuspendedJobUsage", S.TrackSuspendedJobUsage, FALSE},
    {"RecordEventToSyslog", S.RecordEventToSyslog, FALSE},
    {"ResumeOnFailedPreempt", S.ResumeOnFailedPreempt, FALSE},
    {"DebugMode", S.DebugMode, FALSE},
    {"UseCPRestartState", S.UseCPRestartState, FALSE},
    {"KCP.EnableTestRead", KCP.EnableTestRead, FALSE},
    {"KCP.EnableTestWrite", KCP.EnableTestWrite, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Field);
    EXPECT_EQ(R.Want, R.Got);
  }
}

TEST_F(KSchedInitTest, BitSetDefaults)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));

  // Walks the whole range instead of testing bit 2 alone, so an extra bit set by mistake fails as
  // well.
  for (unsigned B = 0; B < kjrpLAST; B++)
    EXPECT_EQ(B == 2 ? TRUE : FALSE, bmisset(&KSched.JobRejectPolicyBM, B)) << "bit " << B;
  EXPECT_TRUE(bmisclear(&KSched.QOSRejectPolicyBM));
  EXPECT_TRUE(bmisclear(&KSched.Flags));

  // The ten recorded events by their names' positions in the event table.
  const unsigned Recorded[] = {2, 3, 11, 32, 35, 36, 38, 39, 40, 61};
  // Compares every event in the table with the list: bit 3 is listed and must be set, bit 4 is not
  // and must be clear. Inserting an event before a listed one shifts the positions, and the list
  // must then follow.
  for (unsigned B = 0; B < krelLAST; B++) {
    bool Want = false;
    for (unsigned R : Recorded)
      Want = Want || (R == B);
    EXPECT_EQ(Want ? TRUE : FALSE, bmisset(&KSched.RecordEventList, B)) << KRecordEventType[B];
  }

  // Bits 0 to 51 are all set, and bit 52 below shows that the fill stops there.
  for (unsigned B = 0; B < 52; B++)
    EXPECT_EQ(TRUE, bmisset(&KSched.RealTimeDBObjects, B)) << "object type " << B;
  EXPECT_EQ(FALSE, bmisset(&KSched.RealTimeDBObjects, 52));
}

TEST_F(KSchedInitTest, AdministratorRoles)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  const char *Names[] = {"admin", "operator", "helpdesk", "other1", "other2"};
  // Roles are numbered from 1 while Names starts at 0, so role 1 is Names[0], "admin", and role 5
  // is Names[4], "other2".
  for (int R = 1; R <= 5; R++) {
    SCOPED_TRACE(R);
    EXPECT_STREQ(Names[R - 1], KSched.Admin[R].Name);
    EXPECT_EQ(R, KSched.Admin[R].Index);
    // Only the first role starts with a user. The empty entry after "root", or in first place for
    // the other roles, ends the list of names.
    if (R == 1) {
      EXPECT_STREQ("root", KSched.Admin[R].UName[0]);
      EXPECT_STREQ("", KSched.Admin[R].UName[1]);
    } else {
      EXPECT_STREQ("", KSched.Admin[R].UName[0]);
    }
  }
}

// With no variable set and no system-wide file, every path derives from DefHomeDir. CfgDir,
// VarDir, LogDir, InstDir, ToolsDir and PelluneStoreDir end in a slash; SpoolDir and CheckpointDir
// do not, so code that joins names to them must add it.
TEST_F(KSchedInitTest, PathsWithoutEnvironmentOrSystemFile)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  const ksched_t &S = KSched;
  EXPECT_EQ(Base + "/", S.CfgDir);
  EXPECT_EQ(Base + "/", S.VarDir);
  EXPECT_EQ(Base + "/spool", S.SpoolDir);
  EXPECT_EQ(Base + "/state", S.CheckpointDir);
  EXPECT_EQ(Base + "/log/", S.LogDir);
  EXPECT_EQ(Base + "/.kuvo.pid", S.LockFile);
  EXPECT_EQ(Base + "/.kuvo.ck", KCP.CPFileName);
  EXPECT_EQ(Base + "/kuvo.cfg", S.ConfigFile);
  EXPECT_EQ(Base + "/", S.InstDir);
  EXPECT_EQ(Base + "/tools/", S.ToolsDir);
  EXPECT_EQ(Base + "/spool/wsfailoverdata", S.WSFailOverFile);
  EXPECT_EQ(Base + "/spool/pellune_store/", S.PelluneStoreDir);
  // The directory the process was in before the start-up moved to the home directory.
  EXPECT_EQ(OldCwd, S.LaunchDir);
  EXPECT_EQ(Base, Cwd()); // the fall-back home directory is entered
}

// Covers where the home directory comes from: an environment variable wins over the system-wide
// file, and the installation directory is used when neither gives a value. Only the rows whose
// home comes from the file leave the working directory alone.
TEST_F(KSchedInitTest, HomeDirectorySources)
{
  const std::string Env = Tmp.Path + "/srv/k";
  ASSERT_EQ(0, mkdir((Tmp.Path + "/srv").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Env.c_str(), 0755));
  const std::string EnvSlash = Env + "/";
  // Never created on disk. It appears only in the row where the environment must win, so seeing it
  // in a result would mean that the file was preferred.
  const std::string SysFileHome = Tmp.Path + "/sys/home";
  struct Row {
    const char *Name;
    const char *HomeEnv;   // KUVOHOMEDIR
    const char *ServerEnv; // SERVERHOMEDIR
    std::string SysFile;   // text of the system-wide file; "-" = absent
    std::string WantHome;
    bool EntersHome;
  };
  // The c_str() pointers stay valid because Env and EnvSlash outlive the table and are not
  // changed. For example, the text "SERVERHOMEDIR=" + Env gives CfgDir as Env + "/" with no move,
  // while "SERVERHOMEDIR" alone falls back to Base + "/" and enters it.
  const Row Rows[] = {
    {"KUVOHOMEDIR without trailing slash", Env.c_str(), nullptr, "-", Env + "/", true},
    {"KUVOHOMEDIR with trailing slash", EnvSlash.c_str(), nullptr, "-", Env + "/", true},
    {"SERVERHOMEDIR variable", nullptr, Env.c_str(), "-", Env + "/", true},
    {"KUVOHOMEDIR wins over the system file", Env.c_str(), nullptr,
     "SERVERHOMEDIR " + SysFileHome + "\n", Env + "/", true},
    {"system file, blank separator", nullptr, nullptr,
     "# server\nSERVERHOMEDIR " + Env + "\n", Env + "/", false},
    {"system file, '=' separator", nullptr, nullptr, "SERVERHOMEDIR=" + Env, Env + "/", false},
    {"system file without the name", nullptr, nullptr, "LOGLEVEL 3\n", Base + "/", true},
    {"system file with the name and no value", nullptr, nullptr, "SERVERHOMEDIR", Base + "/",
     true},
    {"empty KUVOHOMEDIR counts as unset", "", nullptr, "-", Base + "/", true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // An earlier row may have entered its home directory; without going back, a row that expects
    // no move would compare against the wrong place.
    ASSERT_EQ(0, chdir(OldCwd.c_str()));
    Fresh();
    // Fresh() has to run first, since it supplies this path. The result is ignored because the
    // file may not be there.
    unlink(KSched.SysCfgFile.c_str());
    if (R.SysFile != "-")
      WriteFile(KSched.SysCfgFile, R.SysFile);
    // A null pointer means the variable is absent, while an empty string is really set, which the
    // last row depends on.
    if (R.HomeEnv != nullptr)
      setenv("KUVOHOMEDIR", R.HomeEnv, 1);
    else
      unsetenv("KUVOHOMEDIR");
    if (R.ServerEnv != nullptr)
      setenv("SERVERHOMEDIR", R.ServerEnv, 1);
    else
      unsetenv("SERVERHOMEDIR");

    ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
    EXPECT_EQ(R.WantHome, KSched.CfgDir);
    EXPECT_EQ(R.WantHome, KSched.VarDir);
    EXPECT_EQ(R.WantHome + "spool", KSched.SpoolDir);
    EXPECT_EQ(R.WantHome + "kuvo.cfg", KSched.ConfigFile);
    EXPECT_EQ(R.WantHome + ".kuvo.ck", KCP.CPFileName);
    EXPECT_EQ(Base + "/", KSched.InstDir); // the installation directory never follows the home
    EXPECT_EQ(Base + "/tools/", KSched.ToolsDir);
    // The working directory is reported without a trailing slash, so the one in WantHome is cut
    // off before comparing.
    std::string Entered = R.WantHome.substr(0, R.WantHome.size() - 1);
    if (R.EntersHome)
      EXPECT_EQ(Entered, Cwd());
    else
      EXPECT_EQ(OldCwd, Cwd());
  }
}

// When a directory above the home is itself called log, LogDir is expected to be the relative
// "log/" instead of the home plus "log/"; CfgDir still carries the full path. The home is missing
// here, which shows that failing to enter it gives a message on stderr but neither fails the
// start-up nor moves the process.
TEST_F(KSchedInitTest, HomeUnderALogDirectoryGivesRelativeLogDir)
{
  const std::string Home = Tmp.Path + "/data/log/k";
  setenv("KUVOHOMEDIR", Home.c_str(), 1); // need not exist: the paths are still derived
  // Capturing has to begin before the call, as the message is written while the start-up runs.
  testing::internal::CaptureStderr();
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  std::string Err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ("log/", KSched.LogDir);
  EXPECT_EQ(Home + "/", KSched.CfgDir);
  EXPECT_NE(std::string::npos, Err.find("cannot enter home directory '" + Home + "/'"));
  EXPECT_EQ(OldCwd, Cwd());
}

TEST_F(KSchedInitTest, ConfigFileFromEnvironment)
{
  // An absolute path is kept as given and not joined to the home directory. Nothing exists there,
  // and the start-up still succeeds.
  setenv("SERVERCONFIGFILE", "/elsewhere/site.cfg", 1);
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  EXPECT_STREQ("/elsewhere/site.cfg", KSched.ConfigFile);
}

TEST_F(KSchedInitTest, IdentityAndClock)
{
  // The sign in a POSIX TZ text counts hours west of Greenwich, so minus 2 lies east and the
  // expected offset is 2 * 3600 = 7200.
  setenv("TZ", "UTC-2", 1); // two hours east of Greenwich, no daylight saving
  tzset();
  // Deliberately different from 022, so the mask found afterwards can only have come from the
  // start-up.
  umask(077);
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  // Reads the mask left by the call; as in SetUp, reading it means setting another.
  mode_t Now = umask(077);
  // The zone can go back before the checks, because the offset was stored in the record during the
  // call.
  unsetenv("TZ");
  tzset();

  EXPECT_EQ(022u, static_cast<unsigned>(Now));
  EXPECT_EQ(getpid(), KSched.PID);
  EXPECT_TRUE(std::regex_match(KSched.Version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")))
    << KSched.Version;
  EXPECT_TRUE(std::regex_match(KSched.Changeset, std::regex("[0-9a-f]{40}"))) << KSched.Changeset;
  std::string Banner = KSched.KFullRevision;
  // Position 0 means the banner must begin with this text; the changeset below may stand anywhere
  // after it.
  EXPECT_EQ(0u, Banner.find(std::string("Version: kuvo server ") + KSched.Version + " (revision "));
  EXPECT_NE(std::string::npos, Banner.find(std::string(", changeset ") + KSched.Changeset + ")\n"));
  EXPECT_EQ(7200, KSched.GreenwichOffset);
  EXPECT_GT(KSched.SchedTime.tv_sec, 0);
}

// The default is the smaller of the node table size and 1024: 500 slots give 500, 1025 slots give
// 1024.
TEST_F(KSchedInitTest, NodeCountsFollowTheNodeTableUpTo1024)
{
  struct Row {
    int Slots, Want;
  };
  for (Row R : {Row{500, 500}, Row{1024, 1024}, Row{1025, 1024}, Row{5120, 1024}}) {
    SCOPED_TRACE(R.Slots);
    Fresh();
    // Written after Fresh(), which would set it back to 5120.
    KSched.M[kxoNode] = R.Slots;
    ASSERT_EQ(SUCCESS, KSchedSetDefaults(&KSched));
    EXPECT_EQ(R.Want, KSched.JobMaxNodeCount);
    EXPECT_EQ(R.Want, KSched.JobDefNodeCount);
  }
}

// The larger of the current and the stored counter wins, with 1 as the lowest result: 0 and 700
// give 700, 900 and 700 give 900, -3 and 0 give 1. Going back would hand out numbers already used.
TEST_F(KSchedInitTest, ReservationCounterNeverGoesBack)
{
  struct Row {
    const char *Name;
    int Counter;
    long Stored;
    int Want;
  };
  const Row Rows[] = {
    {"stored counter wins over 0", 0, 700, 700},
    {"current counter wins over a smaller stored one", 900, 700, 900},
    {"nothing stored, not positive", -3, 0, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Fresh();
    KSched.RsvCounter = R.Counter;
    // Entry 2 of the storage goes with RsvCounter, and both must agree once the defaults are set.
    KSched.idStorage.setID(2, R.Stored);
    ASSERT_EQ(SUCCESS, KSchedSetDefaults(&KSched));
    EXPECT_EQ(R.Want, KSched.RsvCounter);
    EXPECT_EQ(R.Want, KSched.idStorage.getID(2)); // written back
  }
}

// A counter that already has a value is kept; NumericDefaults shows the other case, where both
// start from zero and become 1.
TEST_F(KSchedInitTest, GroupAndTransactionCountersStartAtOneOnly)
{
  KSched.RsvGroupCounter = 5;
  KSched.TransCounter = 9;
  ASSERT_EQ(SUCCESS, KSchedSetDefaults(&KSched));
  EXPECT_EQ(5, KSched.RsvGroupCounter);
  EXPECT_EQ(9u, KSched.TransCounter);
}

// These variables act by being present, whatever their text: even "0", "no" and an empty value
// turn the switch on.
TEST_F(KSchedInitTest, EnvironmentSwitches)
{
  struct Row {
    const char *Var, *Value;
    // A pointer to member lets one loop check a different field of the same record in each row.
    kbool_t ksched_t::*Field; // null: checked through KCP or AllocPartitionCleanup below
  };
  const Row Rows[] = {
    {"KUVODEBUG", "", &ksched_t::DebugMode},
    {"KUVORECORDEVENTTOSYSLOG", "0", &ksched_t::RecordEventToSyslog},
    {"KUVORESUMEONFAILEDPREEMPT", "no", &ksched_t::ResumeOnFailedPreempt},
    {"KUVODISABLEJOBFEASIBILITYCHECK", "", &ksched_t::DisableJobFeasibilityCheck},
    {"KUVODISABLETRIGGER", "1", &ksched_t::DisableTriggers},
    {"KUVOTRACKSUSPEND", "x", &ksched_t::TrackSuspendedJobUsage},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Var);
    Fresh();
    setenv(R.Var, R.Value, 1);
    ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
    // Removed at once so that the next row sees only its own variable.
    unsetenv(R.Var);
    EXPECT_EQ(TRUE, KSched.*R.Field); // presence is enough
  }
}

// For KUVOCKTEST, "read" in either case enables test reads only, and another value, even an empty
// one, enables reads and writes. For KUVOPARCLEANUP, "full" in either case gives 1 and "yes" gives
// 2; 0 means the variable is absent.
TEST_F(KSchedInitTest, CheckpointTestAndPartitionCleanupValues)
{
  struct Row {
    const char *Var, *Value;
    kbool_t WantRead, WantWrite;
    int WantCleanup;
  };
  const Row Rows[] = {
    {"KUVOCKTEST", "READ", TRUE, FALSE, 0},
    {"KUVOCKTEST", "read", TRUE, FALSE, 0},
    {"KUVOCKTEST", "yes", TRUE, TRUE, 0},
    {"KUVOCKTEST", "", TRUE, TRUE, 0},
    {"KUVOPARCLEANUP", "full", FALSE, FALSE, 1},
    {"KUVOPARCLEANUP", "FULL", FALSE, FALSE, 1},
    {"KUVOPARCLEANUP", "yes", FALSE, FALSE, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Var) + "=" + R.Value);
    Fresh();
    setenv(R.Var, R.Value, 1);
    ASSERT_EQ(SUCCESS, KSchedSetDefaults(&KSched));
    unsetenv(R.Var);
    EXPECT_EQ(R.WantRead, KCP.EnableTestRead);
    EXPECT_EQ(R.WantWrite, KCP.EnableTestWrite);
    EXPECT_EQ(R.WantCleanup, KSched.AllocPartitionCleanup);
  }
}

TEST_F(KSchedInitTest, TriggersDisabledIsLogged)
{
  // Opened before the defaults are set so that the message has a file to go to. The test pins the
  // wording, so a reworded message must be changed here too.
  std::string Log = kschedtest::OpenLog(Tmp.Path);
  setenv("KUVODISABLETRIGGER", "", 1);
  ASSERT_EQ(SUCCESS, KSchedSetDefaults(&KSched));
  KLogReset();
  EXPECT_NE(std::string::npos,
            kschedtest::ReadFile(Log).find(
              "Triggers disabled. (Set via environment variable KSCHED_ENVDISABLETRIGGER)."));
}

TEST_F(KSchedInitTest, SetDefaultsRefusesNullRecord)
{
  // Both entry points report a null record as a failure instead of writing through it.
  EXPECT_EQ(FAILURE, KSchedSetDefaults(nullptr));
  EXPECT_EQ(FAILURE, KSchedInitialize(nullptr));
}

TEST_F(KSchedInitTest, DestructorFreesSavedCheckpointBuffers)
{
  // Stands in for the records a checkpoint leaves in memory. The destructor must also null both
  // pointers, or the second call below would free the same memory twice.
  KCP.OldJobBuffer = KUStrFormat("%s", "job records");
  KCP.OldNodeBuffer = KUStrFormat("%s", "node records");
  ASSERT_NE(nullptr, KCP.OldJobBuffer);
  EXPECT_EQ(SUCCESS, KGlobalVariablesDestructor());
  EXPECT_EQ(nullptr, KCP.OldJobBuffer);
  EXPECT_EQ(nullptr, KCP.OldNodeBuffer);
  EXPECT_EQ(SUCCESS, KGlobalVariablesDestructor()); // nothing left to free
}

TEST_F(KSchedInitTest, ResetRestoresAFreshRecord)
{
  ASSERT_EQ(SUCCESS, KSchedInitialize(&KSched));
  // Moved away from ksmNormal, which the start-up also sets, so that the check below proves the
  // reset changed it.
  KSched.Mode = ksmSim;
  KSchedReset();
  // A reset record is not a defaulted one: Iteration is 0 here but -1 after the start-up, and Name
  // is empty instead of "kuvo".
  EXPECT_EQ(0, KSched.Iteration);
  EXPECT_EQ(ksmNormal, KSched.Mode);
  EXPECT_STREQ("", KSched.Name);
  EXPECT_STREQ("", KSched.VarDir);
  EXPECT_TRUE(bmisclear(&KSched.RecordEventList));
  EXPECT_TRUE(KSched.SysCfgFile.empty());
}

} // namespace
