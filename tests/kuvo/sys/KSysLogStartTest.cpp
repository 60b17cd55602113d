/*
 * Checks how the log file's path and level are worked out from the command line, the KUVOHOMEDIR
 * variable and the default home directory, and that the start-up log then opens there. Most cases
 * go through the Start helper, which returns path and level as a pair. The environment and
 * scheduler settings are shared by the whole process, so the fixture takes KUVOHOMEDIR away before
 * each test and puts it back afterwards.
 */
#include "KSysLogStart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <vector>

#include "KLog.h"
#include "KSysTestUtil.h"
#include "kuvo-global.h"

using namespace ksystest;

namespace {

class KSysLogStartTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    const char *H = getenv("KUVOHOMEDIR");
    // Copied because changing the environment may invalidate getenv's pointer; HadHome tells an
    // unset variable from an empty one.
    SavedHome = (H != nullptr) ? H : "";
    HadHome = (H != nullptr);
    unsetenv("KUVOHOMEDIR");
  }
  void TearDown() override
  {
    if (HadHome)
      setenv("KUVOHOMEDIR", SavedHome.c_str(), 1);
    else
      unsetenv("KUVOHOMEDIR");
    KLogReset();
    KSchedReset();
  }

  // The path and level for a command line (the program name comes first).
  std::pair<std::string, int> Start(std::vector<const char *> Args)
  {
    Args.insert(Args.begin(), "kuvo");
    char Path[KMAX_LINE] = "";
    // Starts at -1 so that a level of 0 in the result shows it was really set.
    int Level = -1;
    // The cast only fits argv's type: the words may be string literals, which must not be written
    // to. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(SUCCESS, KSysLogStartPath((int)Args.size(), const_cast<char **>(Args.data()), "kuvo",
                                        Path, sizeof(Path), &Level));
    return {Path, Level};
  }

  std::string SavedHome;
  bool HadHome = false;
};

} // namespace

TEST_F(KSysLogStartTest, LevelAndFileFromTheFirstWords)
{
  using R = std::pair<std::string, int>;
  EXPECT_EQ(R("/var/tmp/k.log", 4), Start({"-L", "4", "-l", "/var/tmp/k.log"}));
  // The value may also be joined to its option letter.
  EXPECT_EQ(R("/var/tmp/k.log", 7), Start({"-L7", "-l/var/tmp/k.log"}));
}

TEST_F(KSysLogStartTest, LevelPastTheIntRangeIsNotWrapped)
{
  using R = std::pair<std::string, int>;
  // 4294967299 is 2^32 + 3: cut to an int it would read as level 3.
  EXPECT_EQ(R("/var/tmp/k.log", 0), Start({"-L", "4294967299", "-l", "/var/tmp/k.log"}));
  // This number does not fit in 64 bits either and also gives level 0, while the largest int on
  // the next line is kept.
  EXPECT_EQ(R("/var/tmp/k.log", 0), Start({"-L", "99999999999999999999", "-l", "/var/tmp/k.log"}));
  EXPECT_EQ(R("/var/tmp/k.log", 2147483647), Start({"-L", "2147483647", "-l", "/var/tmp/k.log"}));
}

// A log name beginning with "~" is never taken literally: it is expanded, or refused.
TEST_F(KSysLogStartTest, TildeNamesAreExpandedOrRefused)
{
  struct passwd *Root = getpwnam("root");
  ASSERT_NE(nullptr, Root);
  // Built before the getpwuid call below, which may overwrite the static record that Root points
  // to.
  const std::string RootLog = std::string(Root->pw_dir) + "/log/k.log";
  struct passwd *Me = getpwuid(getuid());
  ASSERT_NE(nullptr, Me);
  const std::string MyLog = std::string(Me->pw_dir) + "/k.log";
  // The environment does not choose the home directory.
  const char *H = getenv("HOME");
  // After the setenv below H serves only as a flag for whether HOME was set; its text is restored
  // from this copy.
  std::string SavedHome = (H != nullptr) ? H : "";
  setenv("HOME", "/elsewhere", 1);

  struct Row {
    const char *Name, *In, *Want; // Want null: refused
  };
  // The rows borrow the text of MyLog and RootLog, so both strings must outlive the table.
  const Row Rows[] = {
    {"own home", "~/k.log", MyLog.c_str()},
    {"root's home by name", "~root/log/k.log", RootLog.c_str()},
    {"unknown user", "~no-such-user-kuvo/k.log", nullptr},
    {"home directory alone", "~", nullptr},
    {"home directory with slash", "~/", nullptr},
    {"user's home alone", "~root", nullptr},
    {"plain path unchanged", "/var/log/k.log", "/var/log/k.log"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starts non-empty so that a refusal is seen to clear the buffer.
    char Out[KMAX_LINE] = "x";
    int RC = KSysExpandHomePath(R.In, Out, sizeof(Out));
    if (R.Want == nullptr) {
      EXPECT_EQ(FAILURE, RC);
      EXPECT_STREQ("", Out);
    } else {
      EXPECT_EQ(SUCCESS, RC);
      EXPECT_STREQ(R.Want, Out);
    }
  }

  char Small[8];
  // The part after the tilde alone has 18 characters and the buffer holds 7 plus the terminator: a
  // path that does not fit is refused, not cut short.
  EXPECT_EQ(FAILURE, KSysExpandHomePath("~/a-longer-name.log", Small, sizeof(Small)));

  std::vector<const char *> Args = {"kuvo", "-l", "~no-such-user-kuvo/k.log"};
  char Path[KMAX_LINE] = "x";
  // Called directly because Start expects success.
  EXPECT_EQ(FAILURE, KSysLogStartPath(3, const_cast<char **>(Args.data()), "kuvo", Path,
                                      sizeof(Path), nullptr));
  EXPECT_STREQ("", Path);
  using R = std::pair<std::string, int>;
  EXPECT_EQ(R(MyLog, 0), Start({"-l", "~/k.log"}));

  if (H != nullptr)
    setenv("HOME", SavedHome.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(KSysLogStartTest, OptionsLaterOnAreLeftToTheCommandLine)
{
  setenv("KUVOHOMEDIR", "/srv/kuvo", 1);
  using R = std::pair<std::string, int>;
  // Once -d comes first, the later -L and -l have no effect: the level stays 0 and the default
  // file name is used.
  EXPECT_EQ(R("/srv/kuvo/log/kuvo.log", 0), Start({"-d", "-L", "9", "-l", "/x.log"}));
}

TEST_F(KSysLogStartTest, RelativeNameLiesInTheHomeLogDirectory)
{
  setenv("KUVOHOMEDIR", "/srv/kuvo", 1);
  using R = std::pair<std::string, int>;
  EXPECT_EQ(R("/srv/kuvo/log/mine.log", 0), Start({"-l", "mine.log"}));
  EXPECT_EQ(R("/srv/kuvo/log/kuvo.log", 0), Start({}));
}

TEST_F(KSysLogStartTest, DefaultHomeWithAndWithoutLogDirectory)
{
  TempDir Home;
  // With KUVOHOMEDIR unset by the fixture, the default home decides. Its log directory is used
  // only if it exists, so the same call gives a different path after the mkdir.
  KSched.DefHomeDir = Home.Path;
  using R = std::pair<std::string, int>;
  EXPECT_EQ(R(Home.Path + "/kuvo.log", 0), Start({}));
  ASSERT_EQ(0, mkdir((Home.Path + "/log").c_str(), 0755));
  EXPECT_EQ(R(Home.Path + "/log/kuvo.log", 0), Start({}));
}

TEST_F(KSysLogStartTest, StartUpLogOpensItsFileWithTheLevel)
{
  TempDir Home;
  std::string File = Home.Path + "/start.log";
  std::vector<const char *> Args = {"kuvo", "-L", "3", "-l", File.c_str()};
  ASSERT_EQ(SUCCESS, KSysLogInitialize((int)Args.size(), const_cast<char **>(Args.data()), "kuvo"));
  EXPECT_EQ(3, klog.Threshold.load());
  EXPECT_STREQ(File.c_str(), LogFile);
  // Logged at exactly the threshold, 3, and still expected in the file: the limit is inclusive.
  KLOG(3, fCORE, klINFO, "hello from the start-up log\n");
  KLogReset();
  EXPECT_NE(std::string::npos, ReadFile(File).find("hello from the start-up log"));
}
