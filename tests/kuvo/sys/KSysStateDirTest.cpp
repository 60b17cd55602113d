/*
 * Tests how KSysPrepareStateDir checks the home and spool directories, makes or checks the state
 * directory, and moves the server's own state files there from the spool directory. The paths
 * reach it through the global KSched record, which the fixture points into a temporary directory;
 * the result comes back as a return code and a text in EMsg. The last test covers
 * KSysServerAccountUID, whose answer decides who must own the state directory. Cases that give
 * files to another user need root and are skipped without it.
 */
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
    // Only the path is set; the directory is left for the test or KSysPrepareStateDir to make.
    // Spool, in contrast, exists from the start.
    State = Home.Path + "/state";
    Spool = Home.Path + "/spool";
    ASSERT_EQ(0, mkdir(Spool.c_str(), 0755));
    // The umask can clear bits of the mode passed to mkdir, so the exact mode is set by a separate
    // chmod.
    chmod(Spool.c_str(), 01777);
    KUStrCpy(KSched.CheckpointDir, State.c_str(), KMAX_LINE);
    KUStrCpy(KSched.SpoolDir, Spool.c_str(), KMAX_LINE);
    KUStrCpy(SavedCfgDir, KSched.CfgDir, KMAX_LINE);
    KUStrCpy(KSched.CfgDir, Home.Path.c_str(), KMAX_LINE);
    KUStrCpy(SavedPrimary, KSched.Admin[kcalAdmin1].UName[0], KMAX_NAME);
  }
  void TearDown() override
  {
    KSched.CheckpointDir[0] = '\0';
    KSched.SpoolDir[0] = '\0';
    KUStrCpy(KSched.CfgDir, SavedCfgDir, KMAX_LINE);
    KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], SavedPrimary, KMAX_NAME);
  }

  // Gives the permission bits including setuid, setgid and sticky. lstat looks at a link itself
  // rather than its target, and a missing path gives 0, the same as a mode of 0000.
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

  // A failed lookup gives the largest uid_t value, so a missing path is not mistaken for one owned
  // by root, whose uid is 0.
  static uid_t Owner(const std::string &P)
  {
    struct stat St;
    return (lstat(P.c_str(), &St) == 0) ? St.st_uid : static_cast<uid_t>(-1);
  }

  TempDir Home;
  std::string State, Spool;
  char EMsg[KMAX_LINE * 2] = "";
  char SavedCfgDir[KMAX_LINE] = "";
  char SavedPrimary[KMAX_NAME] = "";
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
  // Reading is refused as well as writing: 0755 and 0740 fail, while 0711 passes because it lets
  // others only pass through to a name they already know.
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
    // The rows reuse one path, so the last row's entry must go first. remove_all deletes a link
    // without following it, which is why Other needs its own call.
    std::filesystem::remove_all(State);
    std::filesystem::remove_all(Other);
    R.Make();
    EXPECT_EQ(R.Accepted ? SUCCESS : FAILURE, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
    // strstr finds an empty text in any string, so this line asks nothing of EMsg for the accepted
    // rows.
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
  // 7.cp exists on both sides with different text: the copy in the state directory must win and
  // the spool copy must stay. 8.cp is a link to a file that does qualify, yet it must not be
  // moved.
  WriteFile(Spool + "/7.cp", "JOB 7 old\n", 0600);
  symlink((Spool + "/5.cp").c_str(), (Spool + "/8.cp").c_str());
  ASSERT_EQ(0, mkdir(State.c_str(), 0700));
  WriteFile(State + "/7.cp", "JOB 7 new\n", 0600);

  // Files that are left behind do not make the call fail.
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
  // Name pattern and mode match 5.cp, which is moved in the test above, so the owner alone keeps
  // this file in place.
  WriteFile(Spool + "/4343.cp", "JOB 4343\n", 0600);
  ASSERT_EQ(0, chown((Spool + "/4343.cp").c_str(), 65534, 65534));
  ASSERT_EQ(SUCCESS, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
  EXPECT_TRUE(Exists(Spool + "/4343.cp"));
  EXPECT_FALSE(Exists(State + "/4343.cp"));
}

// The home and spool directories are checked before any state is read: each must be the
// server's (or root's) and writable by no one else; only the spool directory may be shared
// as 1777, since users leave their job files there and the sticky bit keeps them apart. A
// 1777 home is refused: anyone could plant the configuration, key or counters files a home
// lacks.
TEST_F(KSysStateDirTest, HomeAndSpoolDirectoriesMustBeTheServersAndWritableByNoOneElse)
{
  struct Row {
    const char *What;
    const char *Dir;        // "home" or "spool"
    std::function<void(const std::string &)> Make; // sets up the directory at the path given
    bool NeedsRoot;         // gives a directory away, which needs root
    bool Accepted;
    const char *Message;
  };
  const std::string Foreign = Home.Path + "/foreign";
  // M is captured by value because the returned lambda runs long after this call has ended.
  auto Plain = [](mode_t M) {
    return [M](const std::string &P) {
      mkdir(P.c_str(), 0700);
      chmod(P.c_str(), M);
    };
  };
  // A failing ASSERT inside a lambda leaves only the lambda; the row's checks still run
  // afterwards.
  auto Given = [](const std::string &P) {
    mkdir(P.c_str(), 0700);
    ASSERT_EQ(0, chown(P.c_str(), 65534, 65534));
  };
  // For home and spool a link is followed and its target judged, so this must report owner 65534
  // while LinkToOwn passes. The state directory itself may not be a link.
  auto LinkToForeign = [&](const std::string &P) {
    mkdir(Foreign.c_str(), 0700);
    ASSERT_EQ(0, chown(Foreign.c_str(), 65534, 65534));
    ASSERT_EQ(0, symlink(Foreign.c_str(), P.c_str()));
  };
  auto LinkToOwn = [&](const std::string &P) {
    mkdir(Foreign.c_str(), 0700);
    ASSERT_EQ(0, symlink(Foreign.c_str(), P.c_str()));
  };
  // Unlike the state directory, a home with mode 0755 passes, since here only writing by others
  // matters. A missing spool directory is accepted too.
  const std::vector<Row> Rows = {
      {"home private", "home", Plain(0700), false, true, ""},
      {"home readable by all", "home", Plain(0755), false, true, ""},
      {"home writable by all", "home", Plain(0777), false, false, "has mode 0777"},
      {"home writable by the group", "home", Plain(0770), false, false, "has mode 0770"},
      {"home 1777", "home", Plain(01777), false, false, "has mode 1777"},
      {"home of another user", "home", Given, true, false, "owner 65534"},
      {"home a link to a foreign directory", "home", LinkToForeign, true, false, "owner 65534"},
      {"home a link to an own directory", "home", LinkToOwn, false, true, ""},
      {"spool private", "spool", Plain(0700), false, true, ""},
      {"spool 1755", "spool", Plain(01755), false, true, ""},
      {"spool 1777", "spool", Plain(01777), false, true, ""},
      {"spool writable by all", "spool", Plain(0777), false, false, "has mode 0777"},
      {"spool writable by the group", "spool", Plain(0775), false, false, "has mode 0775"},
      {"spool of another user", "spool", Given, true, false, "owner 65534"},
      {"spool a link to a foreign directory", "spool", LinkToForeign, true, false, "owner 65534"},
      {"spool missing", "spool", [](const std::string &) {}, false, true, ""},
  };
  const std::string HomeDir = Home.Path + "/home";
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // Without root no directory can be given away: those rows say nothing then.
    if (R.NeedsRoot && geteuid() != 0)
      continue;
    std::filesystem::remove_all(State);
    std::filesystem::remove_all(Foreign);
    std::filesystem::remove_all(HomeDir);
    std::filesystem::remove(Spool);
    std::filesystem::remove_all(Spool);
    const bool IsHome = strcmp(R.Dir, "home") == 0;
    // Both directories start out acceptable, then the one under test is removed and remade by
    // Make. A refusal can therefore come only from the row's own directory.
    mkdir(Spool.c_str(), 0700);
    mkdir(HomeDir.c_str(), 0700);
    const std::string &Path = IsHome ? HomeDir : Spool;
    std::filesystem::remove(Path);
    R.Make(Path);
    KUStrCpy(KSched.CfgDir, HomeDir.c_str(), KMAX_LINE);
    EXPECT_EQ(R.Accepted ? SUCCESS : FAILURE, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
    EXPECT_NE(nullptr, strstr(EMsg, R.Message)) << EMsg;
    if (!R.Accepted) {
      // The message must name the configured path, which for a link row is the link and not its
      // target.
      EXPECT_NE(nullptr, strstr(EMsg, Path.c_str())) << EMsg;
      EXPECT_NE(nullptr, strstr(EMsg, IsHome ? "home directory" : "spool directory")) << EMsg;
      EXPECT_FALSE(Exists(State)) << "nothing is made before the checks pass";
    }
  }
  // Skipping only here lets the rows that work without root run first.
  if (geteuid() != 0)
    GTEST_SKIP() << "the rows that give a directory to another user need root";
}

TEST_F(KSysStateDirTest, RootServesAsThePrimaryAdministrator)
{
  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "nobody", KMAX_NAME);
  if (geteuid() != 0) {
    // Without root the server cannot switch: it runs as who started it.
    EXPECT_EQ(static_cast<int>(geteuid()), KSysServerAccountUID());
    GTEST_SKIP() << "switching to another account needs root";
  }
  const int Nobody = KSysServerAccountUID();
  ASSERT_NE(0, Nobody) << "this system has no account 'nobody'";

  // A state directory root makes for the server is handed to its account.
  ASSERT_EQ(SUCCESS, KSysPrepareStateDir(EMsg, sizeof(EMsg))) << EMsg;
  // The spool directory from SetUp still belongs to root and is accepted, but the new state
  // directory must belong to the account that will serve.
  EXPECT_EQ(static_cast<uid_t>(Nobody), Owner(State));
  EXPECT_EQ(0700u, Mode(State));

  // One of root's is not the server's own any more.
  std::filesystem::remove_all(State);
  // The mode is right, so the refusal can come only from the owner: with "nobody" as the serving
  // account, uid 0 does not pass for a state directory.
  ASSERT_EQ(0, mkdir(State.c_str(), 0700));
  EXPECT_EQ(FAILURE, KSysPrepareStateDir(EMsg, sizeof(EMsg)));
  EXPECT_NE(nullptr, strstr(EMsg, "owner 0")) << EMsg;

  KUStrCpy(KSched.Admin[kcalAdmin1].UName[0], "root", KMAX_NAME);
  EXPECT_EQ(0, KSysServerAccountUID());
}
