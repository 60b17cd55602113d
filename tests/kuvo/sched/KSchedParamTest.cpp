/*
 * Checks how single configuration lines end up in the global records KSched, KStat, KCP and klog.
 * Tests hand a parameter and its value to KSchedProcessOConfig, mostly through the fixture's
 * Apply, then compare the return code, the field and the ParamSpecified mark; the two clamp
 * helpers are called directly. Since the state is global, the fixture resets it around each test,
 * and tests that loop over rows re-seed a field where an earlier row could hide a wrong result.
 */
#include "KSchedParam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KCfg.h"
#include "KCfgShow.h"
#include "KLog.h"
#include "KMB.h"
#include "KSchedTestUtil.h"
#include "kuvo-global.h"

namespace {

class KSchedParamTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCPReset();
    KStatReset();
    KParamReset();
    KUBuildPList(KCfg, KParam);
    // Minus one stands for a server that has not begun iterating, the state in which start-up-only
    // parameters still take effect.
    KSched.Iteration = -1;
    // A fixed clock makes times derived from it exact, such as the expiry of the clamp notice.
    KSched.Time = 1700000000;
    strcpy(KSched.VarDir, "/opt/kuvo/");
    strcpy(KSched.InstDir, "/opt/kuvo/");
    // The threshold lives in klog, outside the records reset above, so it is saved here and put
    // back by TearDown after tests that change the log level.
    OldThreshold = klog.Threshold;
  }
  void TearDown() override
  {
    // The message list hangs off KSched, so it is freed while KSched still holds its head and
    // before KSchedReset.
    KMBFree(&KSched.MB, TRUE);
    klog.Threshold = OldThreshold;
    KLogReset();
    KSchedReset();
  }

  // Applies a string-format parameter.
  int Apply(KCfgParamEnum P, const char *Value, int IVal = 0)
  {
    // A non-const string gives a writable buffer through data(); it lives only until Apply
    // returns.
    std::string Copy = Value;
    return KSchedProcessOConfig(&KSched, P, IVal, 0.0, Copy.data(), nullptr, "");
  }

  int OldThreshold = 0;
};

} // namespace

// Covers a null scheduler, a number that is no handled parameter, and a named parameter that this
// function does not apply. The last must also stay unmarked, so a refusal leaves no trace in
// ParamSpecified.
TEST_F(KSchedParamTest, RefusesWhatItCannotApply)
{
  EXPECT_EQ(FAILURE, KSchedProcessOConfig(nullptr, kcoLogLevel, 3, 0.0, nullptr, nullptr, ""));
  EXPECT_EQ(FAILURE, KSchedProcessOConfig(&KSched, (KCfgParamEnum)593, 3, 0.0, nullptr, nullptr, ""));
  EXPECT_EQ(FAILURE, Apply(kcoNotificationInterval, "60"));
  EXPECT_EQ(0, KSched.ParamSpecified[kcoNotificationInterval]);
}

TEST_F(KSchedParamTest, ClusterMonitorOnlyMarksTheParameter)
{
  EXPECT_EQ(SUCCESS, Apply(kcoEnableClusterMonitor, "true"));
  EXPECT_EQ(1, KSched.ParamSpecified[kcoEnableClusterMonitor]);
}

TEST_F(KSchedParamTest, ClampAboveTheLimitStoresTheLimitAndPostsAYearLongNotice)
{
  long Field = 0;
  ASSERT_EQ(SUCCESS, __KSchedConfigMINLong(&KSched, kcoClientTimeout, 2000, 1000, &Field));
  EXPECT_EQ(1000, Field);
  ASSERT_NE(nullptr, KSched.MB);
  // Either pointer may be null, and a std::string must not be built from null. Joining both texts
  // lets the search succeed whichever of them carries the message.
  std::string Text = std::string(KSched.MB->Label ? KSched.MB->Label : "") + ":" +
                     (KSched.MB->Data ? KSched.MB->Data : "");
  EXPECT_NE(std::string::npos,
            Text.find("requested CLIENTTIMEOUT 2000 is greater than precompiled limit (1000)"));
  // The notice lasts 365 days from the fixed clock: 1700000000 + 31536000 = 1731536000.
  EXPECT_EQ(1700000000L + 365L * 86400L, KSched.MB->ExpireTime);
  EXPECT_EQ(nullptr, KSched.MB->Next);
}

TEST_F(KSchedParamTest, ClampAtOrBelowTheLimitStoresTheValueSilently)
{
  struct Row { const char *Name; int Requested; int Want; };
  const Row Rows[] = {{"equal", 32, 32}, {"below", 5, 5}, {"negative", -4, -4}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The 99 matches no wanted value, so a call that returned SUCCESS without storing would be
    // caught.
    int Field = 99;
    ASSERT_EQ(SUCCESS, __KSchedConfigMINInt(&KSched, kcoStatProcStepCount, R.Requested, 32, &Field));
    EXPECT_EQ(R.Want, Field);
    // A request equal to the limit, 32 against 32, counts as within it and posts nothing. There is
    // no lower bound either: -4 is stored as it is.
    EXPECT_EQ(nullptr, KSched.MB);
  }
  EXPECT_EQ(FAILURE, __KSchedConfigMINInt(&KSched, kcoStatProcStepCount, 1, 32, nullptr));
  EXPECT_EQ(FAILURE, __KSchedConfigMINLong(&KSched, kcoClientTimeout, 1, 32, nullptr));
}

TEST_F(KSchedParamTest, StartUpOnlyParametersActBeforeTheFirstIterationOnly)
{
  // Integer parameters take their value from IVal, so the text is empty; the task count below is
  // given as text instead.
  ASSERT_EQ(SUCCESS, Apply(kcoMaxGRes, "", 100));
  ASSERT_EQ(SUCCESS, Apply(kcoMaxGMetric, "", 12));
  ASSERT_EQ(SUCCESS, Apply(kcoJobMaxTaskCount, "1000"));
  ASSERT_EQ(SUCCESS, Apply(kcoProfileCount, "", 48));
  EXPECT_EQ(100, KSched.M[kxoxGRes]);
  EXPECT_EQ(12, KSched.M[kxoxGMetric]);
  EXPECT_EQ(1001, KSched.JobMaxTaskCount); // kept one above the configured count
  EXPECT_EQ(48, KStat.P.MaxIStatCount);
  EXPECT_EQ(1, KSched.ParamSpecified[kcoMaxGRes]);

  // Once iterations have begun the same lines still return SUCCESS but change nothing, so a caller
  // cannot tell from the result that a value was ignored.
  KSched.Iteration = 3;
  EXPECT_EQ(SUCCESS, Apply(kcoMaxGRes, "", 700));
  EXPECT_EQ(SUCCESS, Apply(kcoJobMaxTaskCount, "5"));
  EXPECT_EQ(SUCCESS, Apply(kcoProfileDuration, "600"));
  EXPECT_EQ(100, KSched.M[kxoxGRes]);
  EXPECT_EQ(1001, KSched.JobMaxTaskCount);
  // Still the zero left by SetUp, because the 600 came after the first iteration.
  EXPECT_EQ(0, KStat.P.IStatDuration);
}

TEST_F(KSchedParamTest, TaskCountThatCannotBeStoredIsRefused)
{
  struct Row { const char *Name, *Value; int Want; int Result; };
  // The stored value is the count plus one. 2147483646 becomes 2147483647, the largest 32-bit int,
  // while one more would overflow. 4294967298 is 2 to the power 32 plus 2, so cutting it to 32
  // bits would give 2 and store 3.
  const Row Rows[] = {
    {"largest count that leaves room for the one added", "2147483646", 2147483647, SUCCESS},
    {"count whose stored form passes int", "2147483647", 77, FAILURE},
    {"count that would be cut to 3", "4294967298", 77, FAILURE},
    {"past 64 bits", "99999999999999999999", 77, FAILURE},
    {"not a number", "many", 77, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Both the field and the mark are set again for each row, so a refused row shows that it left
    // 77 and 0 in place rather than inheriting the first row's success.
    KSched.JobMaxTaskCount = 77;
    KSched.ParamSpecified[kcoJobMaxTaskCount] = 0;
    EXPECT_EQ(R.Result, Apply(kcoJobMaxTaskCount, R.Value));
    EXPECT_EQ(R.Want, KSched.JobMaxTaskCount);
    EXPECT_EQ(R.Result == SUCCESS ? 1 : 0, KSched.ParamSpecified[kcoJobMaxTaskCount]);
  }
}

TEST_F(KSchedParamTest, PathsAreCompletedFromTheirDirectories)
{
  struct Row { const char *Name; KCfgParamEnum P; const char *Value; const char *Want; };
  // Completion differs by parameter. Tools and stats end in exactly one slash, spool gets no
  // closing slash and is joined with an extra one, and the checkpoint is a plain file name. A
  // leading slash or "~/" keeps a path from being put under the home.
  const Row Rows[] = {
    {"relative tools", kcoSchedToolsDir, "tools", "/opt/kuvo/tools/"},
    {"absolute tools keep one slash", kcoSchedToolsDir, "/usr/kt/", "/usr/kt/"},
    {"relative spool keeps both slashes", kcoSpoolDir, "spool", "/opt/kuvo//spool"},
    {"absolute spool", kcoSpoolDir, "/var/spool/kuvo", "/var/spool/kuvo"},
    {"relative stats", kcoStatDir, "stats", "/opt/kuvo/stats/"},
    {"home-relative stats", kcoStatDir, "~/stats/", "~/stats/"},
    {"relative checkpoint", kcoCheckpointFile, "kuvo.ck", "/opt/kuvo/kuvo.ck"},
    {"absolute checkpoint", kcoCheckpointFile, "/var/ck", "/var/ck"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Apply(R.P, R.Value));
    // The checkpoint file is the fallback, so a row for another parameter needs its own branch
    // here.
    const char *Got = (R.P == kcoSchedToolsDir) ? KSched.ToolsDir
                      : (R.P == kcoSpoolDir)    ? KSched.SpoolDir
                      : (R.P == kcoStatDir)     ? KStat.StatDir
                                                : KCP.CPFileName;
    EXPECT_STREQ(R.Want, Got);
  }
}

TEST_F(KSchedParamTest, LongPathsAreKeptWhole)
{
  // The path is 1 + 200 + 6 = 207 characters long and must come back without being cut.
  std::string Long = "/" + std::string(200, 'd') + "/spool";
  ASSERT_EQ(SUCCESS, Apply(kcoSpoolDir, Long.c_str()));
  EXPECT_EQ(Long, KSched.SpoolDir);
}

TEST_F(KSchedParamTest, LogLevelChangesTheLiveThreshold)
{
  ASSERT_EQ(SUCCESS, KSchedProcessOConfig(&KSched, kcoLogLevel, 7, 0.0, nullptr, nullptr, ""));
  EXPECT_EQ(7, klog.Threshold.load());
  // Zero is a real level and has to replace the 7, not be taken as "no value given".
  ASSERT_EQ(SUCCESS, KSchedProcessOConfig(&KSched, kcoLogLevel, 0, 0.0, nullptr, nullptr, ""));
  EXPECT_EQ(0, klog.Threshold.load());
}

TEST_F(KSchedParamTest, LogDirReopensTheLogThere)
{
  kschedtest::TempDir D;
  // A relative log directory is completed from VarDir, so VarDir is pointed at the temporary
  // directory, with the closing slash the joined path relies on.
  snprintf(KSched.VarDir, sizeof(KSched.VarDir), "%s/", D.Path.c_str());
  ASSERT_EQ(0, mkdir((D.Path + "/log").c_str(), 0755));
  ASSERT_EQ(SUCCESS, Apply(kcoLogDir, "log"));
  EXPECT_EQ(D.Path + "/log/", KSched.LogDir);
  EXPECT_EQ(D.Path + "/log/kuvo.log", std::string(LogFile));

  // An absolute log file is left alone.
  strcpy(KSched.LogFile, "/tmp/elsewhere.log");
  ASSERT_EQ(SUCCESS, Apply(kcoLogDir, D.Path.c_str()));
  EXPECT_EQ(D.Path + "/", KSched.LogDir);
  // LogDir has moved, but the global LogFile still names the earlier log: with an absolute
  // KSched.LogFile the new directory does not cause a reopen.
  EXPECT_EQ(D.Path + "/log/kuvo.log", std::string(LogFile));
}

TEST_F(KSchedParamTest, ProfileDurationDividesADay)
{
  struct Row { const char *Value; int Want; };
  // A duration must divide 86400 seconds evenly, and one that does not drops to the next lower
  // divisor: 420 becomes 400 (216 periods a day) and 7 becomes 6 (14400 periods). Zero and
  // negative values give 1800.
  const Row Rows[] = {{"420", 400}, {"00:30:00", 1800}, {"0", 1800}, {"-5", 1800}, {"7", 6}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    ASSERT_EQ(SUCCESS, Apply(kcoProfileDuration, R.Value));
    EXPECT_EQ(R.Want, KStat.P.IStatDuration);
  }
}

TEST_F(KSchedParamTest, MaxNodeSizesTheNodeTable)
{
  ASSERT_EQ(SUCCESS, Apply(kcoMaxNode, "", 2048));
  EXPECT_EQ(2048, KSched.M[kxoNode]);
}
