#include "KSysStateDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "KSysTestUtil.h"
#include "KUStr.h"
#include "kuvo-global.h"

using namespace ksystest;

namespace {

class KSysStateDirTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_FALSE(Home.Path.empty());
    State = Home.Path + "/state";
    Spool = Home.Path + "/spool";
    ASSERT_EQ(0, mkdir(Spool.c_str(), 0755));
    chmod(Spool.c_str(), 01777);
    KUStrCpy(KSched.CheckpointDir, State.c_str(), KMAX_LINE);
    KUStrCpy(KSched.SpoolDir, Spool.c_str(), KMAX_LINE);
  }
  void TearDown() override
  {
    KSched.CheckpointDir[0] = '\0';
    KSched.SpoolDir[0] = '\0';
  }

  static mode_t Mode(const std::string &P)
  {
    struct stat St;
    return (lstat(P.c_str(), &St) == 0) ? (St.st_mode & 07777) : 0;
  }
  static bool Exists(const std::string &P)
  {
    struct stat St;
    return lstat(P.c_str(), &St) == 0;
  }

  TempDir Home;
  std::string State, Spool;
  char EMsg[KMAX_LINE * 2] = "";
};

} // namespace

TEST_F(KSysStateDirTest, AMissingDirectoryIsMadePrivate)
{
  ASSERT_EQ(SUCCESS, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
  EXPECT_EQ(0700u, Mode(State));
  EXPECT_STREQ("", EMsg);
}

TEST_F(KSysStateDirTest, OnlyADirectoryOfTheServerThatNoOneElseCanWriteIsAccepted)
{
  struct Row {
    const char *What;
    std::function<void()> Make;
    bool Accepted;
    const char *Message;
  };
  const std::string Other = Home.Path + "/other";
  const std::vector<Row> Rows = {
      {"0711 for traversal", [&] { mkdir(State.c_str(), 0711); chmod(State.c_str(), 0711); }, true, ""},
      {"private", [&] { mkdir(State.c_str(), 0700); chmod(State.c_str(), 0700); }, true, ""},
      {"readable by all", [&] { mkdir(State.c_str(), 0700); chmod(State.c_str(), 0755); }, false,
       "has mode 0755"},
      {"readable by the group", [&] { mkdir(State.c_str(), 0700); chmod(State.c_str(), 0740); },
       false, "has mode 0740"},
      {"writable by all", [&] { mkdir(State.c_str(), 0700); chmod(State.c_str(), 0777); }, false,
       "has mode 0777"},
      {"writable by the group", [&] { mkdir(State.c_str(), 0700); chmod(State.c_str(), 0770); },
       false, "has mode 0770"},
      {"a symbolic link", [&] { mkdir(Other.c_str(), 0700); symlink(Other.c_str(), State.c_str()); },
       false, "cannot be opened as a directory"},
      {"a plain file", [&] { WriteFile(State, "x", 0600); }, false,
       "cannot be opened as a directory"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    std::filesystem::remove_all(State);
    std::filesystem::remove_all(Other);
    R.Make();
    EXPECT_EQ(R.Accepted ? SUCCESS : FAILURE, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
    EXPECT_NE(nullptr, strstr(EMsg, R.Message)) << EMsg;
    if (!R.Accepted) {
      EXPECT_NE(nullptr, strstr(EMsg, State.c_str())) << EMsg;
    }
  }
}

TEST_F(KSysStateDirTest, ADirectoryOfAnotherUserIsRefused)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the directory away";
  ASSERT_EQ(0, mkdir(State.c_str(), 0700));
  ASSERT_EQ(0, chown(State.c_str(), 65534, 65534));
  EXPECT_EQ(FAILURE, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
  EXPECT_NE(nullptr, strstr(EMsg, "owner 65534")) << EMsg;
}

TEST_F(KSysStateDirTest, TheServersOwnStateFilesMoveOutOfTheSpoolDirectory)
{
  WriteFile(Spool + "/5.cp", "JOB 5\n", 0600);
  WriteFile(Spool + "/.ksub.cp.journal", "1 5 alice\n", 0600);
  WriteFile(Spool + "/6.cp", "JOB 6\n", 0620);   // writable by the group: not the server's
  WriteFile(Spool + "/kuvo.job.abc", "#!/bin/sh\n", 0500); // a spooled script stays
  WriteFile(Spool + "/7.cp", "JOB 7 old\n", 0600);
  symlink((Spool + "/5.cp").c_str(), (Spool + "/8.cp").c_str());
  ASSERT_EQ(0, mkdir(State.c_str(), 0700));
  WriteFile(State + "/7.cp", "JOB 7 new\n", 0600);

  ASSERT_EQ(SUCCESS, KSysPrepareStateDir(EMsg, sizeof(EMsg)));

  EXPECT_EQ("JOB 5\n", ReadFile(State + "/5.cp"));
  EXPECT_FALSE(Exists(Spool + "/5.cp"));
  EXPECT_EQ("1 5 alice\n", ReadFile(State + "/.ksub.cp.journal"));
  EXPECT_TRUE(Exists(Spool + "/6.cp"));
  EXPECT_FALSE(Exists(State + "/6.cp"));
  EXPECT_TRUE(Exists(Spool + "/kuvo.job.abc"));
  EXPECT_FALSE(Exists(State + "/kuvo.job.abc"));
  EXPECT_EQ("JOB 7 new\n", ReadFile(State + "/7.cp"));
  EXPECT_EQ("JOB 7 old\n", ReadFile(Spool + "/7.cp"));
  EXPECT_FALSE(Exists(State + "/8.cp"));
}

TEST_F(KSysStateDirTest, ARecordPlantedByAnotherUserStaysWhereItIs)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to plant a file as another user";
  WriteFile(Spool + "/4343.cp", "JOB 4343\n", 0600);
  ASSERT_EQ(0, chown((Spool + "/4343.cp").c_str(), 65534, 65534));
  ASSERT_EQ(SUCCESS, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
  EXPECT_TRUE(Exists(Spool + "/4343.cp"));
  EXPECT_FALSE(Exists(State + "/4343.cp"));
}
