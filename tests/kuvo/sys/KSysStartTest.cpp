/*
 * Exercises scheduler start-up: table sizes, the environment text, the argument copy, the strict
 * directory and configuration checks, and the prompts read from standard input. The tests fill the
 * process-wide KSched and KStat records or call a start-up function directly, then compare return
 * codes, global tables and captured output. Because those records outlive a test, the fixture
 * cleans them up afterwards and keeps the home directory in a temporary place. Prompt tests go
 * through WithInput, which swaps standard input for a file.
 */
#include "KSysStart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KCfgLoad.h"
#include "KSysTestUtil.h"
#include "KTestLog.h"
#include "KUStr.h"
#include "KTelemetrySwitch.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-global.h"

using namespace ksystest;

namespace {

class KSysStartTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.DefHomeDir = Home.Path;
    KSched.SysCfgFile = Home.Path + "/no-such-file";
    const char *H = getenv("KUVOHOMEDIR");
    // The setenv below may invalidate what getenv returned, so the value is copied. HadHome tells
    // an unset variable from an empty one, which TearDown restores differently.
    HadHome = (H != nullptr);
    SavedHome = HadHome ? H : "";
    setenv("KUVOHOMEDIR", Home.Path.c_str(), 1);
    CWD = getcwd(nullptr, 0);
  }
  void TearDown() override
  {
    // The scheduler defaults change the working directory to the home directory.
    if (CWD != nullptr && chdir(CWD) != 0)
      ADD_FAILURE() << "cannot return to " << CWD;
    free(CWD);
    if (HadHome)
      setenv("KUVOHOMEDIR", SavedHome.c_str(), 1);
    else
      unsetenv("KUVOHOMEDIR");
    KSysFreeJobTable();
    KUFree((void **)&KSched.SchedEnv);
    KSchedReset();
    KStatReset();
  }

  TempDir Home;
  bool HadHome = false;
  std::string SavedHome;
  char *CWD = nullptr;
};

} // namespace

TEST_F(KSysStartTest, InitializeSizesTheTables)
{
  // A marker unlike the expected -1, so the check further down passes only if KSysInitialize
  // really wrote the field.
  KSched.Iteration = 77;
  ASSERT_EQ(SUCCESS, KSysInitialize(TRUE));

  struct Row {
    const char *Name;
    KXMLOTypeEnum OType;
    int M;
  };
  const Row Rows[] = {
    {"jobs", kxoJob, 51200},       {"nodes", kxoNode, 5120},      {"classes", kxoClass, 256},
    {"partitions", kxoPar, 32},    {"QoS", kxoQOS, 256},          {"ranges", kxoxRange, 2048},
    {"resource managers", kxoRM, 32}, {"scheduler", kxoSched, 1}, {"checkpoint", kxoxCP, 1},
    {"accounting manager", kxoAM, 1}, {"identity managers", kxoID, 4},
    {"dependencies", kxoxDepends, 32}, {"job templates", kxoxTJob, 256},
    {"generic resources", kxoxGRes, 512}, {"generic metrics", kxoxGMetric, 32},
    {"users", kxoUser, 0},         {"reservations", kxoRsv, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.M, KSched.M[R.OType]);
  }
  EXPECT_GT(KSched.AS[kxoUser], 0);
  EXPECT_EQ((int)sizeof(kjob_t), KSched.Size[kxoJob]);
  EXPECT_EQ(&KSched, KSched.T[kxoSched]);

  EXPECT_EQ(-1, KSched.Iteration) << "the record was zeroed and given its defaults";
  EXPECT_EQ(300, KCP.CPInterval);
  EXPECT_STREQ("400", KCP.WVersion);
  EXPECT_EQ(-1, KSched.TrackIdleJobRsvIndex);
  EXPECT_EQ(600, KSched.NodeVMFeatureCheckTime);
  EXPECT_EQ(600, KSched.NodeVMReqAttrCheckTime);
  EXPECT_EQ(&KTelemetrySwitches, KSched.Telemetry);
  ASSERT_NE(nullptr, KSched.MDB);
  EXPECT_EQ(kdbNONE, KSched.MDB->DBType);
  EXPECT_EQ(Home.Path, KSched.DefHomeDir) << "settings that tests point elsewhere survive";

  EXPECT_STREQ("[NONE]", KAList[keJFeature][0]);
  EXPECT_STREQ("[NONE]", KAList[keOpsys][0]);
  EXPECT_GT(KUMAGetIndex(keJFeature, "PREEMPTOR", kVerify), 0);
  EXPECT_GT(KUMAGetIndex(keJFeature, "FSVIOLATION", kVerify), 0);
  ASSERT_FALSE(KFeatures.empty());
  EXPECT_EQ("[NONE]", KFeatures[0]);

  ASSERT_NE(nullptr, KUIQ);
  // With 51200 jobs the entries are 0 to 51199; slot 51200 is an extra one that must exist and
  // hold null.
  EXPECT_EQ(nullptr, KUIQ[51200]);
}

TEST_F(KSysStartTest, JobTableIsReallocated)
{
  ASSERT_EQ(SUCCESS, KSysAllocJobTable(10));
  // Slot 10 is the extra slot of a table for 10 jobs. The fake pointer must be gone once the table
  // is rebuilt for 20, where slot 20 takes that role.
  KUIQ[10] = reinterpret_cast<kjob_t *>(0x1);
  ASSERT_EQ(SUCCESS, KSysAllocJobTable(20));
  EXPECT_EQ(20, KSched.M[kxoJob]);
  for (kjob_t **L : {KUIQ, KUILastQ, KFQ, KGlobalHQ, KGlobalSQ}) {
    ASSERT_NE(nullptr, L);
    EXPECT_EQ(nullptr, L[10]);
    EXPECT_EQ(nullptr, L[20]);
  }
  EXPECT_EQ(SUCCESS, KSysAllocCJobTable());
}

TEST_F(KSysStartTest, EnvironmentText)
{
  const char *Env[] = {"HOME=/root", "X=a;b", "EMPTY=", nullptr};
  ASSERT_EQ(SUCCESS, KSysBuildSchedEnv(const_cast<char **>(Env)));
  // A semicolon follows each entry, so X=a;b, which contains one itself, is quoted to stay in one
  // piece.
  EXPECT_STREQ("HOME=/root;\"X=a;b\";EMPTY=;", KSched.SchedEnv);

  const char *None[] = {nullptr};
  ASSERT_EQ(SUCCESS, KSysBuildSchedEnv(const_cast<char **>(None)));
  EXPECT_STREQ("", KSched.SchedEnv);
}

TEST_F(KSysStartTest, ArgumentCopyIsCutAt1024Words)
{
  std::vector<std::string> Words;
  for (int i = 0; i < 1100; i++)
    Words.push_back("w" + std::to_string(i));
  // Pointers are taken only once Words is complete: a push_back that reallocates can move the
  // characters of short strings and leave earlier pointers dangling.
  std::vector<char *> Argv;
  for (std::string &W : Words)
    Argv.push_back(W.data());
  Argv.push_back(nullptr);

  int CopyC = 0;
  char **Copy = KSysCopyArgs((int)Words.size(), Argv.data(), &CopyC);
  ASSERT_NE(nullptr, Copy);
  // Of w0 to w1099 the copy keeps w0 to w1022; the 1024th slot holds the closing null.
  EXPECT_EQ(1023, CopyC);
  EXPECT_STREQ("w1022", Copy[1022]);
  EXPECT_EQ(nullptr, Copy[1023]);

  // A pass that removes words moves pointers; every word is still freed.
  Copy[1] = Copy[2];
  // Slots 1 and 2 now share a pointer, so freeing slot by slot would release w2 twice and lose w1.
  KSysFreeArgCopy(&Copy);
  EXPECT_EQ(nullptr, Copy);
}

TEST_F(KSysStartTest, StrictFileCheckReportsEveryMissingDirectory)
{
  snprintf(KSched.LogDir, sizeof(KSched.LogDir), "%s", Home.Path.c_str());
  snprintf(KSched.SpoolDir, sizeof(KSched.SpoolDir), "%s/spool", Home.Path.c_str());
  snprintf(KStat.StatDir, sizeof(KStat.StatDir), "%s", Home.Path.c_str());
  snprintf(KSched.ToolsDir, sizeof(KSched.ToolsDir), "%s/tools", Home.Path.c_str());

  testing::internal::CaptureStderr();
  EXPECT_EQ(FAILURE, KServerStrictFileCheck());
  std::string Err = testing::internal::GetCapturedStderr();
  // Comparing the whole text also fixes the order of the lines and shows that LogDir and StatDir,
  // which exist, add none.
  EXPECT_EQ("ERROR:    SpoolDir '" + Home.Path + "/spool' is invalid\n" +
                "ERROR:    ToolsDir '" + Home.Path + "/tools' is invalid\n",
            Err);

  mkdir((Home.Path + "/spool").c_str(), 0755);
  mkdir((Home.Path + "/tools").c_str(), 0755);
  EXPECT_EQ(SUCCESS, KServerStrictFileCheck());
}

TEST_F(KSysStartTest, StrictConfigCheckMasksARefusedSecretLine)
{
  // Too long for the configuration readers, so the check refuses it.
  const std::string Key(KMAX_LINE, 'k');
  const std::string Text = "CLIENTCFG[DEFAULT] KEY=" + Key + "\n";
  KUStrDup(&KSched.ConfigBuffer, Text.c_str());
  KTestLog Log;
  Log.Start(9);
  testing::internal::CaptureStderr();
  EXPECT_EQ(FAILURE, KServerStrictConfigCheck());
  const std::string Err = testing::internal::GetCapturedStderr();
  const std::string Logged = Log.Text();
  KUFree(reinterpret_cast<void **>(&KSched.ConfigBuffer));
  EXPECT_NE(std::string::npos, Err.find("Cannot process line #0")) << Err;
  EXPECT_NE(std::string::npos, Err.find("*****")) << Err;
  // Searching for the first 40 characters also catches a key that was printed cut short.
  const std::string Piece = Key.substr(0, 40);
  EXPECT_EQ(std::string::npos, Err.find(Piece)) << "the key reached the terminal";
  EXPECT_EQ(std::string::npos, Logged.find(Piece)) << "the key reached the log";
}

namespace {

// Runs Fn with Input on standard input; gives what Fn printed on standard output.
template <typename F>
std::string WithInput(const std::string &Input, F Fn)
{
  TempDir D;
  std::string In = D.Path + "/in";
  WriteFile(In, Input);
  fflush(stdin);
  // freopen closes the original descriptor 0, so a duplicate is kept to put back after Fn. The
  // end-of-file flag belongs to the stream, not the descriptor, and has to be cleared separately.
  int Saved = dup(0);
  FILE *R = freopen(In.c_str(), "r", stdin);
  EXPECT_NE(nullptr, R);
  testing::internal::CaptureStdout();
  Fn();
  std::string Out = testing::internal::GetCapturedStdout();
  dup2(Saved, 0);
  close(Saved);
  clearerr(stdin);
  return Out;
}

} // namespace

TEST_F(KSysStartTest, InputLineSkipsBlankLinesAndTrims)
{
  char Buf[64];
  int RC = -1;
  WithInput("\n   \n  hello world \t\n", [&]() { RC = KUIGetInputLine(Buf, sizeof(Buf)); });
  EXPECT_EQ(1, RC);
  EXPECT_STREQ("hello world", Buf);

  WithInput("\n \n", [&]() { RC = KUIGetInputLine(Buf, sizeof(Buf)); });
  EXPECT_EQ(0, RC);
  EXPECT_STREQ("", Buf);
}

TEST_F(KSysStartTest, ConfirmQuestionAsksUntilYesOrNo)
{
  int Answer = -1, RC = -1;
  // "maybe" is refused and brings the second, shorter prompt; "  YES " then counts as yes, so
  // blanks around the word and its case do not matter.
  std::string Out = WithInput("maybe\n  YES \n", [&]() { RC = KUIConfirmQuestion("Go on?", &Answer); });
  EXPECT_EQ(1, RC);
  EXPECT_EQ(1, Answer);
  EXPECT_EQ("Go on? [Y|N]: Please specify yes or no [Y|N]: ", Out);

  WithInput("n\n", [&]() { RC = KUIConfirmQuestion("Go on?", &Answer); });
  EXPECT_EQ(1, RC);
  EXPECT_EQ(0, Answer);

  // The previous question left 0 here, so without this reset the last check would pass even if
  // Answer were not written. A return of 0 is what tells missing input from a real "no".
  Answer = -1;
  WithInput("yess\n", [&]() { RC = KUIConfirmQuestion("Go on?", &Answer); });
  EXPECT_EQ(0, RC) << "input ended without an answer";
  EXPECT_EQ(0, Answer);
}
