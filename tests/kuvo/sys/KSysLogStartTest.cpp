#include "KSysLogStart.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    int Level = -1;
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
  EXPECT_EQ(R("/var/tmp/k.log", 7), Start({"-L7", "-l/var/tmp/k.log"}));
  EXPECT_EQ(R("~/k.log", 0), Start({"-l", "~/k.log"}));
}

TEST_F(KSysLogStartTest, OptionsLaterOnAreLeftToTheCommandLine)
{
  setenv("KUVOHOMEDIR", "/srv/kuvo", 1);
  using R = std::pair<std::string, int>;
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
  KLOG(3, fCORE, klINFO, "hello from the start-up log\n");
  KLogReset();
  EXPECT_NE(std::string::npos, ReadFile(File).find("hello from the start-up log"));
}
