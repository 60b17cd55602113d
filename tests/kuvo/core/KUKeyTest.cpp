#include "KUKey.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KFU.h"
#include "KLog.h"
#include "KUMem.h"
#include "kuvo-global.h"
#include "KTestUtil.h"
#include "KTestLog.h"

using ktest::Nobody;

namespace fs = std::filesystem;

// Key files live under the build tree: every level above a key file must be owned by root
// and writable by nobody else, which /tmp (world-writable) is not.
class KUKeyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KLogReset();
    KUKeyReset();
    KFUCacheInitialize(&KSched.Time);
    unsetenv("KAUTH_FILE");
    // The build tree may sit below a world-writable directory (a clone under /tmp): then use
    // a root-owned directory that only root can write, such as /run.
    for (const char *Dir : {KUVO_TEST_BINARY_DIR, "/run", "/root"}) {
      std::string T = std::string(Dir) + "/kukeytest.XXXXXX";
      if (mkdtemp(T.data()) == nullptr)
        continue;
      if (KUPathIsSecure(T.c_str(), 0) == TRUE) {
        Base = T;
        break;
      }
      rmdir(T.c_str());
    }
    if (Base.empty())
      GTEST_SKIP() << "no directory with a root-owned path that others cannot write";
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s", Base.c_str());
    KSched.UID = 0;
    memset(KeyBuf, 'k', sizeof(KeyBuf));
  }

  void TearDown() override
  {
    unsetenv("KAUTH_FILE");
    KUFreePathList(KSched.PathList);
    KFUCacheInitialize(nullptr);
    KUKeyReset();
    KLogReset();
    std::error_code EC;
    fs::remove_all(Base, EC);
  }

  std::string P(const std::string &Name) const { return Base + "/" + Name; }

  static void Write(const std::string &Path, const std::string &Text, mode_t Mode, int Owner = 0)
  {
    std::ofstream(Path, std::ios::binary) << Text;
    chmod(Path.c_str(), Mode);
    if (chown(Path.c_str(), static_cast<uid_t>(Owner), static_cast<gid_t>(Owner)) != 0)
      ADD_FAILURE() << "chown " << Path;
  }

  void CaptureLog()
  {
    TestLog.Start(10);
  }

  std::string LogText()
  {
    return TestLog.Text();
  }

  // Runs the check as a server on the record KSched.
  int Check(bool IsServer = true)
  {
    return KUCheckAuthFile(&KSched, KeyBuf, &Exists, &UseKey, EMsg, IsServer);
  }

  // TRUE when KeyBuf holds the default key followed by zero bytes only.
  bool HoldsDefaultKey() const
  {
    std::string Want = KUKeyGetDefault();
    if (std::string(KeyBuf) != Want)
      return false;
    for (size_t i = Want.size(); i < KMAX_CSKEY; i++) {
      if (KeyBuf[i] != '\0')
        return false;
    }
    return true;
  }

  std::string Base;
  KTestLog TestLog;
  char KeyBuf[KMAX_CSKEY];
  char EMsg[KMAX_LINE];
  kbool_t Exists = NOTSET, UseKey = NOTSET;
};

TEST_F(KUKeyTest, PrivateFileInSecurePathGivesItsKeyWithoutTrailingWhiteSpace)
{
  Write(P(".kuvo.key"), "  s3cr3t key j \n\n", 0600);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(TRUE, Exists);
  EXPECT_EQ(TRUE, UseKey);
  EXPECT_STREQ("", EMsg);
  EXPECT_STREQ("  s3cr3t key j", KeyBuf);

  // Owner bits are not looked at: read-only is as good.
  chmod(P(".kuvo.key").c_str(), 0400);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(TRUE, UseKey);
}

TEST_F(KUKeyTest, KeyIsNeverWrittenToTheLog)
{
  CaptureLog();
  Write(P(".kuvo.key"), "never-log-this-key-j\n", 0600);
  ASSERT_EQ(SUCCESS, Check());
  ASSERT_EQ(TRUE, UseKey);
  KFUCacheInvalidate(P(".kuvo.key").c_str());
  Write(P(".kuvo.key"), "never-log-this-key-j\n", 0644); // refused this time
  ASSERT_EQ(SUCCESS, Check());
  std::string Log = LogText();
  EXPECT_EQ(std::string::npos, Log.find("never-log-this-key-j"));
  EXPECT_NE(std::string::npos, Log.find(".kuvo.key")); // the refusal itself is logged
}

TEST_F(KUKeyTest, UnusableFilesFallBackToTheDefaultKey)
{
  struct Row {
    const char *Name;
    mode_t Mode;
    int Owner;
    bool Create;
    std::string WantMsg;
    kbool_t WantExists;
  };
  const std::string F = P(".kuvo.key");
  const Row Rows[] = {
      {"missing", 0600, 0, false, "cannot locate keyfile '" + F + "'", FALSE},
      {"group readable", 0640, 0, true,
       "keyfile '" + F + "' does not have permissions owner read-only permissions (ie, 400)", TRUE},
      {"other readable", 0604, 0, true,
       "keyfile '" + F + "' does not have permissions owner read-only permissions (ie, 400)", TRUE},
      {"owned by another user", 0600, Nobody, true,
       "keyfile '" + F + "' is not owned by user 'root'", TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    fs::remove(F);
    if (R.Create)
      Write(F, "filekey", R.Mode, R.Owner);
    memset(KeyBuf, 'k', sizeof(KeyBuf));
    ASSERT_EQ(SUCCESS, Check());
    EXPECT_EQ(R.WantExists, Exists);
    EXPECT_EQ(FALSE, UseKey);
    EXPECT_EQ(R.WantMsg, EMsg);
    EXPECT_TRUE(HoldsDefaultKey());
  }
}

TEST_F(KUKeyTest, ServerAcceptsOnlyRootOrItsOwnUserAsOwner)
{
  passwd *Pw = getpwuid(Nobody);
  ASSERT_NE(nullptr, Pw);
  std::string NobodyName = Pw->pw_name;

  // A server running as nobody takes a file of its own, or root's.
  KSched.UID = Nobody;
  Write(P(".kuvo.key"), "nobodys", 0600, Nobody);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(TRUE, UseKey);
  EXPECT_STREQ("nobodys", KeyBuf);

  KFUCacheInvalidate(P(".kuvo.key").c_str());
  Write(P(".kuvo.key"), "roots", 0600, 0);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(TRUE, UseKey);
  EXPECT_STREQ("roots", KeyBuf);

  // ... but not one of a third user.
  Write(P(".kuvo.key"), "third", 0600, 1);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(FALSE, UseKey);
  EXPECT_EQ("keyfile '" + P(".kuvo.key") + "' is not owned by user '" + NobodyName + "'",
            std::string(EMsg));

  // A client does not ask who owns it and does not read it.
  memset(KeyBuf, 'k', sizeof(KeyBuf));
  ASSERT_EQ(SUCCESS, Check(false));
  EXPECT_EQ(TRUE, UseKey);
  EXPECT_EQ('k', KeyBuf[0]);
}

TEST_F(KUKeyTest, FilesInNonSecurePathsAreRefused)
{
  const std::string Msg = "' located in non-secure path";
  struct Row {
    const char *Name;
    mode_t DirMode;
    int DirOwner;
  };
  const Row Rows[] = {
      {"directory writable by others", 0777, 0},
      {"directory writable by the group", 0770, 0},
      {"directory of a third user", 0755, Nobody},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string D = P(std::string("d") + std::to_string(R.DirMode) + std::to_string(R.DirOwner));
    fs::create_directory(D);
    chmod(D.c_str(), R.DirMode);
    ASSERT_EQ(0, chown(D.c_str(), R.DirOwner, R.DirOwner));
    std::string F = D + "/.kuvo.key";
    Write(F, "dirkey", 0600);
    snprintf(KSched.KeyFile, sizeof(KSched.KeyFile), "%s", F.c_str());
    ASSERT_EQ(SUCCESS, Check());
    EXPECT_EQ(TRUE, Exists);
    EXPECT_EQ(FALSE, UseKey);
    EXPECT_EQ("keyfile '" + F + Msg, std::string(EMsg));
    EXPECT_TRUE(HoldsDefaultKey());
  }

  // A link from a secure place into an insecure one is judged by where it leads.
  std::string Open = P("open");
  fs::create_directory(Open);
  chmod(Open.c_str(), 0777);
  Write(Open + "/real.key", "linked", 0600);
  ASSERT_EQ(0, symlink((Open + "/real.key").c_str(), P(".kuvo.key").c_str()));
  KSched.KeyFile[0] = '\0';
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(FALSE, UseKey);
  EXPECT_EQ("keyfile '" + P(".kuvo.key") + Msg, std::string(EMsg));
}

TEST_F(KUKeyTest, PathIsSecureChecksEveryLevel)
{
  fs::create_directories(P("a/b"));
  Write(P("a/b/f"), "x", 0600, Nobody);
  EXPECT_EQ(TRUE, KUPathIsSecure(P("a/b/f").c_str(), Nobody)); // file of nobody, dirs of root
  EXPECT_EQ(FALSE, KUPathIsSecure(P("a/b/f").c_str(), 1));     // owned by neither
  chmod(P("a").c_str(), 0757);
  EXPECT_EQ(FALSE, KUPathIsSecure(P("a/b/f").c_str(), Nobody));
  chmod(P("a").c_str(), 0755);

  EXPECT_EQ(FALSE, KUPathIsSecure(P("a/none").c_str(), 0));
  EXPECT_EQ(FALSE, KUPathIsSecure(nullptr, 0));
  EXPECT_EQ(FALSE, KUPathIsSecure(P("a/b/f").c_str(), -1));
  EXPECT_EQ(FALSE, KUPathIsSecure(std::string(1100, 'a').c_str(), 0));

  // A relative path counts the directories above it too.
  char Cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  ASSERT_EQ(0, chdir(P("a").c_str()));
  EXPECT_EQ(TRUE, KUPathIsSecure("b/f", Nobody));
  ASSERT_EQ(0, chdir("/tmp")); // world-writable
  EXPECT_EQ(FALSE, KUPathIsSecure(".", 0));
  ASSERT_EQ(0, chdir(Cwd));
}

// A path is judged by the levels it leads to: a directory link anywhere on it, and dots or
// doubled slashes, lead to the real path's levels, which are checked as well.
TEST_F(KUKeyTest, PathIsSecureFollowsLinksAndDotsToTheRealLevels)
{
  fs::create_directories(P("a/b"));
  Write(P("a/b/f"), "x", 0600, Nobody);
  fs::create_directories(P("open/inner"));
  chmod(P("open").c_str(), 0777);
  chmod(P("open/inner").c_str(), 0755);
  Write(P("open/inner/f"), "x", 0600, Nobody);
  ASSERT_EQ(0, symlink(P("open/inner").c_str(), P("toinner").c_str()));
  ASSERT_EQ(0, symlink(P("a/b").c_str(), P("tob").c_str()));
  ASSERT_EQ(0, symlink(P("a").c_str(), P("a/up").c_str()));
  struct Row {
    const char *Path;
    kbool_t Secure;
  };
  const Row Rows[] = {
    {"a/b/f", TRUE},
    {"tob/f", TRUE},             // a link to a secure directory
    {"a/up/b/f", TRUE},          // a link in the middle, to a secure place
    {"toinner/f", FALSE},        // a secure directory inside an open one, through a link
    {"a/./b/f", TRUE},
    {"a//b/f", TRUE},
    {"a/b/../b/f", TRUE},
    {"open/../a/b/f", FALSE},    // an open level on the way
    {"open/inner/f", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Path);
    EXPECT_EQ(R.Secure, KUPathIsSecure(P(R.Path).c_str(), Nobody));
  }
}

TEST_F(KUKeyTest, KeyFileIsFoundByEnvironmentConfigurationOrDirectory)
{
  Write(P(".kuvo.key"), "cfgdir", 0600);
  Write(P("configured.key"), "configured", 0600);
  Write(P("env.key"), "env", 0600);

  ASSERT_EQ(SUCCESS, Check());
  EXPECT_STREQ("cfgdir", KeyBuf);

  snprintf(KSched.KeyFile, sizeof(KSched.KeyFile), "%s", P("configured.key").c_str());
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_STREQ("configured", KeyBuf);

  setenv("KAUTH_FILE", P("env.key").c_str(), 1);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_STREQ("env", KeyBuf);
  unsetenv("KAUTH_FILE");

  // Without a scheduler record: .kuvo.key in the current directory.
  char Cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(Cwd, sizeof(Cwd)));
  ASSERT_EQ(0, chdir(Base.c_str()));
  kbool_t Used = NOTSET;
  EXPECT_EQ(SUCCESS, KUCheckAuthFile(nullptr, nullptr, nullptr, &Used, EMsg, false));
  EXPECT_EQ(TRUE, Used);
  ASSERT_EQ(0, chdir(Cwd));
}

// The key file of a directory named with or without a final slash is the same file, named
// with one slash: a doubled one made the path differ from its real path (a second walk of the
// secure-path check over the same directories).
TEST_F(KUKeyTest, KeyFileOfTheDirectoryIsNamedWithOneSlash)
{
  const std::string Want = Base + "/.kuvo.key";
  for (const std::string &Dir : {Base, Base + "/"}) {
    SCOPED_TRACE(Dir);
    snprintf(KSched.CfgDir, sizeof(KSched.CfgDir), "%s", Dir.c_str());
    Write(Want, "cfgdir", 0600);
    ASSERT_EQ(SUCCESS, Check());
    EXPECT_STREQ("cfgdir", KeyBuf);
    EXPECT_EQ(TRUE, UseKey);
    // Readable by others: refused, and the message names the file.
    Write(Want, "cfgdir", 0644);
    ASSERT_EQ(SUCCESS, Check());
    EXPECT_EQ(FALSE, UseKey);
    EXPECT_NE(nullptr, strstr(EMsg, ("'" + Want + "'").c_str())) << EMsg;
  }
}

TEST_F(KUKeyTest, DefaultKeyIsASettingAndTheShippedOneIsWarnedAbout)
{
  EXPECT_STREQ(KUKEY_BUILTIN_DEFAULT, KUKeyGetDefault());
  EXPECT_EQ(4u, strlen(KUKeyGetDefault()));
  EXPECT_EQ(TRUE, KUKeyDefaultIsBuiltIn());

  CaptureLog();
  ASSERT_EQ(SUCCESS, Check()); // no key file
  EXPECT_TRUE(HoldsDefaultKey());
  EXPECT_NE(std::string::npos, LogText().find("shipped default client key is in use"));

  ASSERT_EQ(SUCCESS, KUKeySetDefault("site-default-j"));
  EXPECT_EQ(FALSE, KUKeyDefaultIsBuiltIn());
  CaptureLog();
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_STREQ("site-default-j", KeyBuf);
  std::string Log = LogText();
  EXPECT_EQ(std::string::npos, Log.find("shipped default client key"));
  EXPECT_EQ(std::string::npos, Log.find("site-default-j"));

  EXPECT_EQ(FAILURE, KUKeySetDefault(""));
  EXPECT_EQ(FAILURE, KUKeySetDefault(nullptr));
  EXPECT_STREQ("site-default-j", KUKeyGetDefault());
  KUKeyReset();
  EXPECT_STREQ(KUKEY_BUILTIN_DEFAULT, KUKeyGetDefault());
}

TEST_F(KUKeyTest, ServerLoadProblems)
{
  // Only white space: an empty key would let anyone sign.
  Write(P(".kuvo.key"), " \n\t\n", 0600);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(FALSE, UseKey);
  EXPECT_EQ("keyfile '" + P(".kuvo.key") + "' holds no key", std::string(EMsg));
  EXPECT_TRUE(HoldsDefaultKey());

  // Passes every check but cannot be read as a file: FAILURE, key buffer untouched.
  KFUCacheInvalidate(P(".kuvo.key").c_str()); // replaced within the second it was cached
  fs::remove(P(".kuvo.key"));
  fs::create_directory(P(".kuvo.key"));
  chmod(P(".kuvo.key").c_str(), 0700);
  memset(KeyBuf, 'k', sizeof(KeyBuf));
  EXPECT_EQ(FAILURE, Check());
  EXPECT_EQ(FALSE, UseKey);
  EXPECT_EQ("cannot load file '" + P(".kuvo.key") + "'", std::string(EMsg));
  EXPECT_EQ('k', KeyBuf[0]);

  // Without a key buffer a server only checks.
  fs::remove(P(".kuvo.key"));
  Write(P(".kuvo.key"), "x", 0600);
  ASSERT_EQ(SUCCESS, KUCheckAuthFile(&KSched, nullptr, &Exists, &UseKey, nullptr, true));
  EXPECT_EQ(TRUE, UseKey);
}

// -- search path list

TEST_F(KUKeyTest, SetPathListSplitsAndReplacesInOrder)
{
  char *List[KMAX_PATHLIST + 1] = {};
  ASSERT_EQ(SUCCESS, KUSetPathList(List, "/usr/bin:/bin  /opt/x\t/sbin\n::/usr/local/bin"));
  std::vector<std::string> Got;
  for (int i = 0; List[i] != nullptr; i++)
    Got.push_back(List[i]);
  EXPECT_EQ((std::vector<std::string>{"/usr/bin", "/bin", "/opt/x", "/sbin", "/usr/local/bin"}),
            Got);

  ASSERT_EQ(SUCCESS, KUSetPathList(List, "/new"));
  EXPECT_STREQ("/new", List[0]);
  EXPECT_STREQ("/bin", List[1]); // entries after the last piece stay

  std::string Many;
  for (int i = 0; i < 70; i++)
    Many += "/d" + std::to_string(i) + ":";
  ASSERT_EQ(SUCCESS, KUSetPathList(List, Many.c_str()));
  EXPECT_STREQ("/d63", List[KMAX_PATHLIST - 1]);
  EXPECT_EQ(nullptr, List[KMAX_PATHLIST]);

  EXPECT_EQ(FAILURE, KUSetPathList(nullptr, "/x"));
  EXPECT_EQ(FAILURE, KUSetPathList(List, nullptr));
  KUFreePathList(List);
  EXPECT_EQ(nullptr, List[0]);
}

TEST_F(KUKeyTest, AddPathListAppendsOnceAndStopsWhenFull)
{
  ASSERT_EQ(SUCCESS, KUInitPathList("/usr/bin:/bin"));
  ASSERT_EQ(KSched.PathList, KUGetPathList());
  ASSERT_EQ(SUCCESS, KUAddToPathList("/opt/kuvo/tools"));
  ASSERT_EQ(SUCCESS, KUAddToPathList("/bin")); // already there: unchanged
  std::vector<std::string> Got;
  for (int i = 0; i < KMAX_PATHLIST && KSched.PathList[i] != nullptr; i++)
    Got.push_back(KSched.PathList[i]);
  EXPECT_EQ((std::vector<std::string>{"/usr/bin", "/bin", "/opt/kuvo/tools"}), Got);

  for (int i = 3; i < KMAX_PATHLIST; i++)
    ASSERT_EQ(SUCCESS, KUAddToPathList(("/p" + std::to_string(i)).c_str()));
  EXPECT_EQ(FAILURE, KUAddToPathList("/one-too-many"));
  EXPECT_EQ(SUCCESS, KUAddToPathList("/p10")); // present, so still fine
  EXPECT_EQ(FAILURE, KUAddToPathList(""));
  EXPECT_EQ(FAILURE, KUAddPathList(nullptr, "/x"));
}

// The key is read through the checked opener: a link is not followed even when the file it
// leads to and every level above both would pass, and the key buffer is left as it was.
TEST_F(KUKeyTest, ServerDoesNotReadTheKeyThroughALink)
{
  Write(P("real.key"), "linkedkey", 0600);
  ASSERT_EQ(0, symlink(P("real.key").c_str(), P(".kuvo.key").c_str()));
  memset(KeyBuf, 'k', sizeof(KeyBuf));
  EXPECT_EQ(FAILURE, Check());
  EXPECT_EQ(FALSE, UseKey);
  EXPECT_EQ("cannot load file '" + P(".kuvo.key") + "'", std::string(EMsg));
  EXPECT_EQ('k', KeyBuf[0]);

  // The file itself is read, and its key is not left in the file cache.
  fs::remove(P(".kuvo.key"));
  Write(P(".kuvo.key"), "plainkey\n", 0400);
  ASSERT_EQ(SUCCESS, Check());
  EXPECT_EQ(TRUE, UseKey);
  EXPECT_STREQ("plainkey", KeyBuf);
  for (int i = 0; i < KMAX_FCACHE; i++)
    EXPECT_STRNE(P(".kuvo.key").c_str(), KFileCache[i].FileName);
}
