#include "KUCred.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kuvo-global.h"
#include "KTestUtil.h"

class KUCredTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    ASSERT_TRUE(ktest::EnsureJobUser()) << "cannot create the test user " << ktest::JobUser;
    passwd *Pw = getpwnam(ktest::JobUser);
    UserUID = static_cast<int>(Pw->pw_uid);
    UserGID = static_cast<int>(Pw->pw_gid);
    group *Gr = getgrgid(Pw->pw_gid);
    ASSERT_NE(nullptr, Gr);
    PrimaryName = Gr->gr_name;
    ExtraGID = static_cast<int>(getgrnam(ktest::JobGroup)->gr_gid);
  }

  int UserUID = -1, UserGID = -1, ExtraGID = -1;
  std::string PrimaryName;
};

// An id far above any that a test system hands out.
static const int UnknownID = 3999999;

TEST_F(KUCredTest, UIDToNameGivesTheUserNameOrNothing)
{
  char Name[KMAX_NAME] = "junk";
  EXPECT_EQ(Name, KUUIDToName(0, Name));
  EXPECT_STREQ("root", Name);
  EXPECT_EQ(Name, KUUIDToName(UserUID, Name));
  EXPECT_STREQ(ktest::JobUser, Name);
  EXPECT_EQ(Name, KUUIDToName(-1, Name));
  EXPECT_STREQ("[NONE]", Name);

  EXPECT_EQ(nullptr, KUUIDToName(UnknownID, Name));
  EXPECT_STREQ("", Name);
  EXPECT_EQ(nullptr, KUUIDToName(0, nullptr));
}

TEST_F(KUCredTest, GIDToNameFallsBackToTheNumber)
{
  char Name[KMAX_NAME];
  EXPECT_STREQ(ktest::JobGroup, KUGIDToName(ExtraGID, Name));
  EXPECT_STREQ("[NONE]", KUGIDToName(-1, Name));
  EXPECT_STREQ("3999999", KUGIDToName(UnknownID, Name));
  EXPECT_EQ(nullptr, KUGIDToName(0, nullptr));
}

TEST_F(KUCredTest, GIDFromUserByNameOrByUID)
{
  char GName[KMAX_NAME] = "junk";
  EXPECT_EQ(UserGID, KUGIDFromUser(-1, ktest::JobUser, GName));
  EXPECT_EQ(PrimaryName, GName);
  EXPECT_EQ(UserGID, KUGIDFromUser(UserUID, nullptr, nullptr));
  EXPECT_EQ(UserGID, KUGIDFromUser(UserUID, "", GName)); // an empty name falls back to the uid
  EXPECT_EQ(0, KUGIDFromUser(0, nullptr, GName));
  EXPECT_STREQ("root", GName);

  EXPECT_EQ(-1, KUGIDFromUser(-1, "no-such-user-j", GName));
  EXPECT_STREQ("", GName);
  EXPECT_EQ(-1, KUGIDFromUser(UnknownID, nullptr, GName));
  EXPECT_EQ(-1, KUGIDFromUser(-1, nullptr, GName));

  KSched.OSCredLookup = kapNever;
  strcpy(GName, "junk");
  EXPECT_EQ(-1, KUGIDFromUser(-1, ktest::JobUser, GName));
  EXPECT_STREQ("", GName);
}

TEST_F(KUCredTest, GroupNameFromUserName)
{
  char GName[KMAX_NAME];
  ASSERT_EQ(SUCCESS, KUGNameFromUName(ktest::JobUser, GName));
  EXPECT_EQ(PrimaryName, GName);
  EXPECT_EQ(FAILURE, KUGNameFromUName("no-such-user-j", GName));
  EXPECT_EQ(FAILURE, KUGNameFromUName(nullptr, GName));
  EXPECT_EQ(FAILURE, KUGNameFromUName(ktest::JobUser, nullptr));

  KSched.OSCredLookup = kapNever;
  EXPECT_EQ(FAILURE, KUGNameFromUName(ktest::JobUser, GName));
}

TEST_F(KUCredTest, NameGetGroupsListsPrimaryAndSupplementaryGroups)
{
  int List[16];
  int N = -1;
  ASSERT_EQ(SUCCESS, KUNameGetGroups(ktest::JobUser, -1, List, nullptr, &N, 16));
  ASSERT_EQ(2, N);
  std::vector<int> Got(List, List + N);
  EXPECT_NE(Got.end(), std::find(Got.begin(), Got.end(), UserGID));
  EXPECT_NE(Got.end(), std::find(Got.begin(), Got.end(), ExtraGID));

  ASSERT_EQ(SUCCESS, KUNameGetGroups(ktest::JobUser, -1, List, nullptr, &N, 1));
  EXPECT_EQ(1, N); // bounded by the list size

  char Text[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KUNameGetGroups(ktest::JobUser, -1, nullptr, Text, &N, sizeof(Text)));
  std::string S = Text;
  EXPECT_EQ(2, N);
  EXPECT_EQ(PrimaryName.size() + 1 + strlen(ktest::JobGroup), S.size()) << S;
  EXPECT_NE(std::string::npos, S.find(ktest::JobGroup));
  EXPECT_NE(std::string::npos, S.find(','));

  char Small[6];
  ASSERT_EQ(SUCCESS, KUNameGetGroups(ktest::JobUser, -1, nullptr, Small, &N, sizeof(Small)));
  EXPECT_GE(1, N);
  EXPECT_EQ(0u, S.rfind(Small, 0)) << Small; // whole names only, as many as fit
}

TEST_F(KUCredTest, NameGetGroupsTestsMembership)
{
  struct Row {
    const char *Name;
    const char *User;
    int GID;
    int Want;
  };
  const Row Rows[] = {
      {"primary group", ktest::JobUser, UserGID, SUCCESS},
      {"supplementary group", ktest::JobUser, ExtraGID, SUCCESS},
      {"not a member of root", ktest::JobUser, 0, FAILURE},
      {"no test asked", ktest::JobUser, -1, SUCCESS},
      {"unknown user, no test", "no-such-user-j", -1, SUCCESS},
      {"unknown user is in no group", "no-such-user-j", 0, FAILURE},
      {"empty name", "", -1, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int List[8];
    int N = -1;
    EXPECT_EQ(R.Want, KUNameGetGroups(R.User, R.GID, List, nullptr, &N, 8));
  }

  int List[8];
  char Text[64];
  EXPECT_EQ(FAILURE, KUNameGetGroups(ktest::JobUser, -1, List, Text, nullptr, 8));
  EXPECT_EQ(FAILURE, KUNameGetGroups(nullptr, -1, List, nullptr, nullptr, 8));
  EXPECT_EQ(SUCCESS, KUNameGetGroups(ktest::JobUser, ExtraGID, nullptr, nullptr, nullptr, 0));
}

// -- the look-up cache

static long KUCredCacheTestTime = 1000;
static long KUCredCacheTestNow()
{
  return KUCredCacheTestTime;
}

class KUCredCacheTest : public KUCredTest {
 protected:
  void SetUp() override
  {
    KUCredTest::SetUp();
    Restart(true);
  }
  // An empty cache that watches no file (other test programs may add users meanwhile), on
  // the test clock or the real one.
  static void Restart(bool TestClock)
  {
    KUCredCacheReset();
    KUCredCacheWatch({});
    KUCredCacheTestTime = 1000;
    if (TestClock)
      KUCredCacheSetClock(KUCredCacheTestNow);
  }
  void TearDown() override { KUCredCacheReset(); }
};

// Every look-up gives the same answer from the cache as from the database, and the database
// is asked once per name or id while the answer is young.
TEST_F(KUCredCacheTest, CachedAnswersEqualTheDatabasesAndAreAskedOnce)
{
  const std::string Unknown = "no-such-user-c";
  struct Answers {
    int UID, GID, GIDFromName, Groups;
    std::string Home, UName, GName, GroupText;
    bool operator==(const Answers &) const = default;
  };
  auto Ask = [](const char *User, int UID, int GID) {
    Answers A;
    char Home[KMAX_LINE] = "", Name[KMAX_NAME] = "", GName[KMAX_NAME] = "", Text[KMAX_LINE] = "";
    A.UID = KUUIDFromName(User, Home, nullptr);
    A.Home = Home;
    A.UName = (KUUIDToName(UID, Name) != nullptr) ? Name : "-";
    A.GID = KUGIDFromUser(-1, User, GName);
    A.GName = GName;
    A.GIDFromName = KUGIDFromName(GName[0] != '\0' ? GName : "no-such-group-c");
    KUGIDToName(GID, Name);
    A.GName += std::string("/") + Name;
    A.Groups = -1;
    KUNameGetGroups(User, -1, nullptr, Text, &A.Groups, sizeof(Text));
    A.GroupText = Text;
    return A;
  };
  const struct {
    const char *User;
    int UID, GID;
  } Rows[] = {{"root", 0, 0}, {ktest::JobUser, UserUID, UserGID}, {Unknown.c_str(), UnknownID, UnknownID}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.User);
    Restart(false); // the real clock: nothing cached yet
    const Answers Fresh = Ask(R.User, R.UID, R.GID);
    KUCredCacheSetClock(KUCredCacheTestNow);
    const unsigned long Before = KUCredCacheLookups();
    const Answers First = Ask(R.User, R.UID, R.GID);
    const unsigned long Asked = KUCredCacheLookups() - Before;
    EXPECT_LT(0u, Asked);
    for (int I = 0; I < 3; I++) {
      KUCredCacheTestTime += 1;
      EXPECT_TRUE(Fresh == Ask(R.User, R.UID, R.GID));
    }
    EXPECT_TRUE(Fresh == First);
    EXPECT_EQ(Before + Asked, KUCredCacheLookups()); // three seconds on: all from the cache
  }
  char Home[KMAX_LINE];
  EXPECT_EQ(UserUID, KUUIDFromName(ktest::JobUser, Home, nullptr));
  char EMsg[KMAX_LINE];
  EXPECT_EQ(-1, KUUIDFromName(Unknown.c_str(), nullptr, EMsg));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("cannot lookup user '" + Unknown + "'"));
}

// An unknown name is asked again after 5 seconds (a user added elsewhere is found by then), a
// known one after 60.
TEST_F(KUCredCacheTest, UnknownAnswersExpireSoonKnownOnesLater)
{
  const struct {
    const char *User;
    long Life;
  } Rows[] = {{"no-such-user-c", 5}, {"root", 60}, {ktest::JobUser, 60}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.User);
    Restart(true);
    const int Want = KUUIDFromName(R.User, nullptr, nullptr);
    const unsigned long After = KUCredCacheLookups();
    KUCredCacheTestTime += R.Life - 1;
    EXPECT_EQ(Want, KUUIDFromName(R.User, nullptr, nullptr));
    EXPECT_EQ(After, KUCredCacheLookups());
    KUCredCacheTestTime += 1;
    EXPECT_EQ(Want, KUUIDFromName(R.User, nullptr, nullptr));
    EXPECT_EQ(After + 1, KUCredCacheLookups());
    // A clock that went back never keeps an answer.
    KUCredCacheTestTime -= 100;
    EXPECT_EQ(Want, KUUIDFromName(R.User, nullptr, nullptr));
    EXPECT_EQ(After + 2, KUCredCacheLookups());
  }
}

// A change of a watched database file (written, replaced, removed, added) drops every answer.
TEST_F(KUCredCacheTest, AChangedDatabaseFileDropsEveryAnswer)
{
  char Dir[] = "/tmp/kucredcache.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string File = std::string(Dir) + "/passwd";
  auto Put = [&File](const char *Text, bool Replace) {
    const std::string Tmp = Replace ? File + ".new" : File;
    FILE *F = fopen(Tmp.c_str(), Replace ? "w" : "a");
    ASSERT_NE(nullptr, F);
    fputs(Text, F);
    fclose(F);
    if (Replace) {
      ASSERT_EQ(0, rename(Tmp.c_str(), File.c_str()));
    }
  };
  Put("a\n", true);
  KUCredCacheWatch({File});
  KUCredCacheSetClock(KUCredCacheTestNow);
  const std::function<void()> Changes[] = {
      [&] { Put("bb\n", false); },            // written (size)
      [&] { Put("cc\n", true); },             // replaced (inode)
      [&] { ASSERT_EQ(0, unlink(File.c_str())); }, // removed
      [&] { Put("d\n", true); },              // added again
  };
  for (size_t I = 0; I < sizeof(Changes) / sizeof(Changes[0]); I++) {
    SCOPED_TRACE(I);
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    ASSERT_EQ(-1, KUUIDFromName("no-such-user-c", nullptr, nullptr));
    const unsigned long Before = KUCredCacheLookups();
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    ASSERT_EQ(-1, KUUIDFromName("no-such-user-c", nullptr, nullptr));
    EXPECT_EQ(Before, KUCredCacheLookups());
    Changes[I]();
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    ASSERT_EQ(-1, KUUIDFromName("no-such-user-c", nullptr, nullptr));
    EXPECT_EQ(Before + 2, KUCredCacheLookups());
  }
  unlink(File.c_str());
  rmdir(Dir);
}

// A program that prefers the local files (a client, which runs for a moment) looks at the
// watched files once per second: a change shows at the next second, not at the next look-up;
// any other program sees it at once.
TEST_F(KUCredCacheTest, ALocalFilesProgramLooksAtTheFilesOncePerSecond)
{
  char Dir[] = "/tmp/kucredonce.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string File = std::string(Dir) + "/passwd";
  auto Put = [&File](const char *Text) {
    const std::string Tmp = File + ".new";
    FILE *F = fopen(Tmp.c_str(), "w");
    ASSERT_NE(nullptr, F);
    fputs(Text, F);
    fclose(F);
    ASSERT_EQ(0, rename(Tmp.c_str(), File.c_str()));
  };
  const struct {
    const char *Name;
    bool Local;
    unsigned long AskedAtOnce; // look-ups of the database right after the change
  } Rows[] = {{"any program", false, 1}, {"local files first", true, 0}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    Put("a\n");
    Restart(true);
    KUCredPreferLocalFiles(R.Local);
    KUCredCacheWatch({File});
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    const unsigned long Before = KUCredCacheLookups();
    Put("bb\n");
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    EXPECT_EQ(Before + R.AskedAtOnce, KUCredCacheLookups());
    // A second on, the change shows in either program; unchanged files keep the answer.
    KUCredCacheTestTime += 1;
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    EXPECT_EQ(Before + 1, KUCredCacheLookups());
    KUCredCacheTestTime += 1;
    ASSERT_EQ(0, KUUIDFromName("root", nullptr, nullptr));
    EXPECT_EQ(Before + 1, KUCredCacheLookups());
  }
  unlink(File.c_str());
  rmdir(Dir);
}

// Pool threads look up at once: every answer is right, the clock moving under them.
TEST_F(KUCredCacheTest, ThreadsGetTheRightAnswers)
{
  KUCredCacheReset(); // the real clock: the test clock is not moved under the threads
  char Want[KMAX_NAME];
  ASSERT_NE(nullptr, KUGIDToName(UserGID, Want));
  const std::string WantGroup = Want;
  std::atomic<int> Wrong{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 6; T++)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 300; I++) {
        char Name[KMAX_NAME];
        char Home[KMAX_LINE];
        if (KUUIDFromName(ktest::JobUser, Home, nullptr) != UserUID)
          Wrong++;
        if (KUUIDFromName("no-such-user-c", nullptr, nullptr) != -1)
          Wrong++;
        if (KUUIDToName(0, Name) == nullptr || strcmp(Name, "root") != 0)
          Wrong++;
        if (KUGIDToName(UserGID, Name) == nullptr || WantGroup != Name)
          Wrong++;
        if (KUNameGetGroups(ktest::JobUser, ExtraGID, nullptr, nullptr, nullptr, 0) != SUCCESS)
          Wrong++;
        if ((I + T) % 50 == 0)
          KUCredCacheReset();
      }
    });
  for (std::thread &T : Threads)
    T.join();
  EXPECT_EQ(0, Wrong.load());
}

// A uid's home and name come from one question to the database, in either order, and are
// what the system gives.
TEST_F(KUCredCacheTest, HomeAndNameOfAUIDShareOneLookup)
{
  for (const int UID : {0, UserUID}) {
    SCOPED_TRACE(UID);
    passwd *Pw = getpwuid(static_cast<uid_t>(UID));
    ASSERT_NE(nullptr, Pw);
    const std::string WantHome = Pw->pw_dir, WantName = Pw->pw_name;
    for (const bool HomeFirst : {true, false}) {
      Restart(true);
      const unsigned long Before = KUCredCacheLookups();
      char Home[KMAX_LINE] = "junk", Name[KMAX_NAME] = "junk";
      if (!HomeFirst) {
        EXPECT_EQ(Name, KUUIDToName(UID, Name));
      }
      EXPECT_EQ(Home, KUUIDToHome(UID, Home, sizeof(Home)));
      if (HomeFirst) {
        EXPECT_EQ(Name, KUUIDToName(UID, Name));
      }
      EXPECT_EQ(WantHome, Home);
      EXPECT_EQ(WantName, Name);
      EXPECT_EQ(Before + 1, KUCredCacheLookups());
    }
  }
  // A short buffer takes what fits; no uid, an unknown one or no buffer gives nothing.
  char Short[4] = "xyz";
  EXPECT_EQ(Short, KUUIDToHome(0, Short, sizeof(Short)));
  EXPECT_EQ(std::string(getpwuid(0)->pw_dir).substr(0, 3), Short);
  char Home[KMAX_LINE] = "junk";
  EXPECT_EQ(nullptr, KUUIDToHome(-1, Home, sizeof(Home)));
  EXPECT_STREQ("", Home);
  strcpy(Home, "junk");
  EXPECT_EQ(nullptr, KUUIDToHome(UnknownID, Home, sizeof(Home)));
  EXPECT_STREQ("", Home);
  EXPECT_EQ(nullptr, KUUIDToHome(0, nullptr, 16));
}

// -- the local files first

// The local files of a test, in its own directory Dir.
static kucredlocal_t __LocalFilesIn(const std::string &Dir)
{
  kucredlocal_t L;
  L.Users = Dir + "/passwd";
  L.Groups = Dir + "/group";
  L.Switch = Dir + "/nsswitch.conf";
  L.CacheSocket = Dir + "/socket";
  return L;
}

// Writes Text as the whole file Path.
static void __PutFile(const std::string &Path, const std::string &Text)
{
  FILE *F = fopen(Path.c_str(), "w");
  ASSERT_NE(nullptr, F);
  fputs(Text.c_str(), F);
  fclose(F);
}

// With the local files first, an id is answered from the local file exactly when the name
// service would read that file first (the switch names "files" first for the database, once,
// and no cache daemon listens); every other id, and every other setting, gets the name
// service's own answer.
TEST_F(KUCredTest, LocalFilesAnswerOnlyWhereTheServiceWouldReadThem)
{
  char Dir[] = "/tmp/kucredlocalXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const kucredlocal_t L = __LocalFilesIn(Dir);
  const int LocalUID = UnknownID - 7, LocalGID = UnknownID - 8;
  __PutFile(L.Users, "# local users\n\n+netuser:x:" + std::to_string(LocalUID) + ":1:Net:/net:/bin/sh\n"
               "first:x:" + std::to_string(LocalUID) + ":" +
                   std::to_string(LocalGID) + ":Local One:/srv/kuvolocal:/bin/sh\n"
               "second:x:" + std::to_string(LocalUID) + ":1:Shadowed:/nowhere:/bin/sh\n");
  __PutFile(L.Groups, "-netgroup:x:" + std::to_string(LocalGID) + ":\nkuvolocalg:x:" +
                    std::to_string(LocalGID) + ":first,other\n");

  // The name service's answers, asked directly.
  auto ServiceUser = [](int UID) {
    passwd *P = getpwuid(static_cast<uid_t>(UID));
    return (P != nullptr) ? std::string(P->pw_name) + " " + P->pw_dir : std::string("(none)");
  };
  auto ServiceGroup = [](int GID) {
    group *G = getgrgid(static_cast<gid_t>(GID));
    return (G != nullptr) ? std::string(G->gr_name) : std::string("(none)");
  };
  auto Ours = [](int UID, int GID) {
    char Name[KMAX_NAME], Home[256], Group[KMAX_NAME];
    std::string U = (KUUIDToName(UID, Name) != nullptr && KUUIDToHome(UID, Home, sizeof(Home)) != nullptr)
                        ? std::string(Name) + " " + Home : std::string("(none)");
    std::string G = (KUGIDToGroupName(GID, Group) != nullptr) ? std::string(Group) : "(none)";
    return std::make_pair(U, G);
  };
  const std::string LocalUser = "first /srv/kuvolocal", LocalGroup = "kuvolocalg";

  struct Row {
    const char *Name;
    bool On;
    const char *Switch; // null: no switch file
    bool Socket;
    bool LocalUsers, LocalGroups; // whether the local files answer
  };
  const Row Rows[] = {
    {"files first for both", true, "passwd: files systemd\ngroup:\tfiles\n", false, true, true},
    {"files first, bracketed action", true, "passwd: files [NOTFOUND=return] systemd\ngroup: files\n", false, true, true},
    {"comments and other databases", true, "# passwd: systemd\nhosts: files dns\npasswd:files\ngroup: files # local\n", false, true, true},
    {"another source first", true, "passwd: systemd files\ngroup: sss files\n", false, false, false},
    {"files first for users only", true, "passwd: files\ngroup: systemd files\n", false, true, false},
    {"a similar name is another database", true, "passwd_compat: files\ngroupx: files\n", false, false, false},
    {"files as a longer word", true, "passwd: filesx\ngroup: files2\n", false, false, false},
    {"a database named twice", true, "passwd: files\npasswd: files\ngroup: files\ngroup: systemd\n", false, false, false},
    {"no switch file", true, nullptr, false, false, false},
    {"a cache daemon listens", true, "passwd: files\ngroup: files\n", true, false, false},
    {"switched off", false, "passwd: files\ngroup: files\n", false, false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unlink(L.Switch.c_str());
    unlink(L.CacheSocket.c_str());
    if (R.Switch != nullptr)
      __PutFile(L.Switch, R.Switch);
    if (R.Socket)
      __PutFile(L.CacheSocket, "");
    KUCredCacheReset();
    KUCredPreferLocalFiles(R.On, &L);
    const auto Got = Ours(LocalUID, LocalGID);
    EXPECT_EQ(R.LocalUsers ? LocalUser : ServiceUser(LocalUID), Got.first);
    EXPECT_EQ(R.LocalGroups ? LocalGroup : ServiceGroup(LocalGID), Got.second);
    // An id the local files lack: the name service's answer in every setting.
    const auto Root = Ours(0, 0);
    EXPECT_EQ(ServiceUser(0), Root.first);
    EXPECT_EQ(ServiceGroup(0), Root.second);
    const auto Test = Ours(UserUID, UserGID);
    EXPECT_EQ(ServiceUser(UserUID), Test.first);
    EXPECT_EQ(PrimaryName, Test.second);
  }

  // Files the name service reads in its own way (unreadable here) leave every id to it.
  KUCredCacheReset();
  __PutFile(L.Switch, "passwd: files\ngroup: files\n");
  kucredlocal_t Missing = L;
  Missing.Users = std::string(Dir) + "/none";
  Missing.Groups = std::string(Dir) + "/none";
  KUCredPreferLocalFiles(true, &Missing);
  const auto Got = Ours(LocalUID, LocalGID);
  EXPECT_EQ(ServiceUser(LocalUID), Got.first);
  EXPECT_EQ(ServiceGroup(LocalGID), Got.second);

  KUCredCacheReset();
  for (const std::string &P : {L.Users, L.Groups, L.Switch, L.CacheSocket})
    unlink(P.c_str());
  rmdir(Dir);
}

// The local files are read as the name service reads them, whatever other lines hold the
// id's digits: in another field, inside a longer id, in a comment, or the id written with
// leading blanks or zeros. A file with no entry of the id leaves it to the name service.
TEST_F(KUCredTest, LocalFilesFindTheEntryAmongLinesWithTheSameDigits)
{
  char Dir[] = "/tmp/kucredlikeXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const kucredlocal_t L = __LocalFilesIn(Dir);
  __PutFile(L.Switch, "passwd: files\ngroup: files\n");
  // 3999992 and 3999991: ids no test system hands out, so the name service knows neither.
  struct Row {
    const char *Name;
    std::string Users, Groups;
    const char *User, *Group; // "name home" and the group's name; "(none)": not found
  };
  // Entries larger than a lookup's first work buffer: a long comment field, a group of many
  // members (each member also takes a pointer of the buffer).
  std::string Gecos(3000, 'g');
  std::string Members;
  for (int I = 0; I < 900; I++)
    Members += (I > 0 ? "," : "") + std::string("m") + std::to_string(I);
  const Row Rows[] = {
    {"entries larger than a first buffer",
     "long:x:3999992:1:" + Gecos + ":/long:/bin/sh\n", "bigg:x:3999991:" + Members + "\n",
     "long /long", "bigg"},
    {"a longer id first", "long:x:13999992:1:L:/long:/bin/sh\nmine:x:3999992:1:M:/mine:/bin/sh\n",
     "longg:x:39999910:\nmineg:x:3999991:\n", "mine /mine", "mineg"},
    {"the digits in other fields first",
     "gid:x:5:3999992:G:/3999992:/bin/sh\nmine:x:3999992:3999991:M:/mine:/bin/sh\n",
     "other3999991:x:7:3999991\nmineg:x:3999991:a3999991\n", "mine /mine", "mineg"},
    {"a comment first", "#old:x:3999992:1:O:/old:/bin/sh\nmine:x:3999992:1:M:/mine:/bin/sh\n",
     "# oldg:x:3999991:\nmineg:x:3999991:\n", "mine /mine", "mineg"},
    {"leading zeros", "zero:x:003999992:1:Z:/zero:/bin/sh\n", "zerog:x:0003999991:\n",
     "zero /zero", "zerog"},
    {"leading blanks", "  \tblank:x:3999992:1:B:/blank:/bin/sh\n", " blankg:x:3999991:\n",
     "blank /blank", "blankg"},
    {"no newline at the end", "last:x:3999992:1:E:/last:/bin/sh", "lastg:x:3999991:",
     "last /last", "lastg"},
    {"only longer and shorter ids", "a:x:39999920:1::/a:/bin/sh\nb:x:399999:1::/b:/bin/sh\n",
     "ag:x:139999910:\nbg:x:399999:\n", "(none)", "(none)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    __PutFile(L.Users, R.Users);
    __PutFile(L.Groups, R.Groups);
    KUCredCacheReset();
    KUCredPreferLocalFiles(true, &L);
    char Name[KMAX_NAME], Home[256], Group[KMAX_NAME];
    const std::string U = (KUUIDToName(3999992, Name) != nullptr &&
                           KUUIDToHome(3999992, Home, sizeof(Home)) != nullptr)
                            ? std::string(Name) + " " + Home : std::string("(none)");
    EXPECT_EQ(R.User, U);
    const char *G = KUGIDToGroupName(3999991, Group);
    EXPECT_EQ(R.Group, (G != nullptr) ? std::string(G) : "(none)");
  }
  KUCredCacheReset();
  for (const std::string &P : {L.Users, L.Groups, L.Switch})
    unlink(P.c_str());
  rmdir(Dir);
}

// -- the name service through its program (statically linked programs)

// A program of Body (a shell script) at Dir/Name, runnable; its path.
static std::string __PutProgram(const std::string &Dir, const char *Name, const std::string &Body)
{
  const std::string P = Dir + "/" + Name;
  __PutFile(P, "#!/bin/sh\n" + Body);
  chmod(P.c_str(), 0755);
  return P;
}

static size_t __FileSize(const std::string &Path)
{
  struct stat St {};
  return (stat(Path.c_str(), &St) == 0) ? static_cast<size_t>(St.st_size) : 0;
}

// Every lookup gives through the system's getent the answer the C library gives, and the
// program road really asks the program (its runs are counted by a wrapper around getent).
TEST_F(KUCredTest, ServiceProgramAnswersAsTheCLibraryDoes)
{
  char Dir[] = "/tmp/kucredprogXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string Runs = std::string(Dir) + "/runs";
  const std::string Getent = (access("/usr/bin/getent", X_OK) == 0) ? "/usr/bin/getent" : "/bin/getent";
  const std::string Wrapper =
      __PutProgram(Dir, "getent", "echo x >> " + Runs + "\nexec " + Getent + " \"$@\"\n");
  const std::string User = ktest::JobUser;
  struct Row {
    const char *Name;
    std::function<std::string()> Ask;
  };
  const auto Text = [](const char *P) { return (P != nullptr) ? std::string(P) : "(null)"; };
  const Row Rows[] = {
    {"name of the user's uid", [&] { char B[KMAX_NAME]; return Text(KUUIDToName(UserUID, B)); }},
    {"name of uid 0", [&] { char B[KMAX_NAME]; return Text(KUUIDToName(0, B)); }},
    {"name of an unknown uid", [&] { char B[KMAX_NAME]; return Text(KUUIDToName(UnknownID, B)); }},
    {"home of the user's uid", [&] { char B[256]; return Text(KUUIDToHome(UserUID, B, sizeof(B))); }},
    {"name of the primary group", [&] { char B[KMAX_NAME]; return Text(KUGIDToGroupName(UserGID, B)); }},
    {"name of the extra group", [&] { char B[KMAX_NAME]; return Text(KUGIDToGroupName(ExtraGID, B)); }},
    {"name of an unknown gid", [&] { char B[KMAX_NAME]; return Text(KUGIDToGroupName(UnknownID, B)); }},
    {"uid and home of the user's name", [&] {
       char H[1024], E[1024];
       return std::to_string(KUUIDFromName(User.c_str(), H, E)) + " " + H; }},
    {"uid of an unknown name", [&] {
       char H[1024], E[1024];
       return std::to_string(KUUIDFromName("kuvonosuchuser", H, E)); }},
    {"gid of the extra group's name", [&] { return std::to_string(KUGIDFromName(ktest::JobGroup)); }},
    {"gid of an unknown group name", [&] { return std::to_string(KUGIDFromName("kuvonosuchgroup")); }},
    {"primary group of the user by name", [&] {
       char G[KMAX_NAME];
       return std::to_string(KUGIDFromUser(-1, User.c_str(), G)) + " " + G; }},
    {"the user's groups", [&] {
       char G[1024];
       int N = 0;
       return std::to_string(KUNameGetGroups(User.c_str(), -1, nullptr, G, &N, sizeof(G))) + " " +
              std::to_string(N) + " " + G; }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUCredCacheReset();
    KUCredServiceProgram(false);
    const size_t Before = __FileSize(Runs);
    const std::string Library = R.Ask();
    EXPECT_EQ(Before, __FileSize(Runs)) << "the C library road ran the program";
    KUCredCacheReset();
    KUCredServiceProgram(true, Wrapper.c_str());
    EXPECT_TRUE(KUCredServiceByProgram());
    const std::string Program = R.Ask();
    EXPECT_LT(Before, __FileSize(Runs)) << "the program was not asked";
    EXPECT_EQ(Library, Program);
  }
  KUCredCacheReset();
  EXPECT_FALSE(KUCredServiceByProgram()) << "a dynamically linked test asks the C library";
  for (const char *F : {"getent", "runs"})
    unlink((std::string(Dir) + "/" + F).c_str());
  rmdir(Dir);
}

// What the program says, and how it ends, decide the answer: only an entry of the id asked for
// counts, "not found" is kept a while, and a failure (an error status, a signal, an answer too
// large, no program) is a failed lookup that is asked again.
TEST_F(KUCredTest, ServiceProgramStatusAndAnswerAreRead)
{
  char Dir[] = "/tmp/kucredprogXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string ID = std::to_string(UserUID);
  struct Row {
    const char *Name, *Body;
    const char *Found; // the name UIDToName gives, or "(null)"
    bool Cached;       // a second lookup takes the first answer
  };
  const std::string Own = "someone:x:" + ID + ":1:S:/s:/bin/sh\n";
  const std::string Other = "other:x:" + std::to_string(UserUID + 1) + ":1:O:/o:/bin/sh\n";
  const std::string Bodies[] = {
    "[ \"$1\" = passwd ] && [ \"$2\" = " + ID + " ] || exit 1\nprintf '" + Own + "'\n",
    "printf '" + Other + Own + "'\n",
    "printf '" + Other + "'\n",
    "exit 2\n",
    "printf '" + Own + "'\nexit 1\n",
    "kill -9 $$\n",
    "head -c 1100000 /dev/zero | tr '\\0' 'x'\nprintf '\\n" + Own + "'\n",
  };
  const Row Rows[] = {
    {"the entry asked for, of the database and key asked", Bodies[0].c_str(), "someone", true},
    {"another id's entry first", Bodies[1].c_str(), "someone", true},
    {"another id's entry only", Bodies[2].c_str(), "(null)", true},
    {"no such entry", Bodies[3].c_str(), "(null)", true},
    {"an entry with an error status", Bodies[4].c_str(), "(null)", false},
    {"killed by a signal", Bodies[5].c_str(), "(null)", false},
    {"an answer over a mebibyte", Bodies[6].c_str(), "(null)", false},
    {"no program", nullptr, "(null)", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string P = (R.Body != nullptr) ? __PutProgram(Dir, "svc", R.Body)
                                              : std::string(Dir) + "/missing";
    KUCredCacheReset();
    KUCredServiceProgram(true, P.c_str());
    char B[KMAX_NAME];
    const char *N = KUUIDToName(UserUID, B);
    EXPECT_EQ(std::string(R.Found), (N != nullptr) ? std::string(N) : "(null)");
    const unsigned long Asked = KUCredCacheLookups();
    N = KUUIDToName(UserUID, B);
    EXPECT_EQ(std::string(R.Found), (N != nullptr) ? std::string(N) : "(null)");
    EXPECT_EQ(R.Cached ? Asked : Asked + 1, KUCredCacheLookups());
  }
  KUCredCacheReset();
  unlink((std::string(Dir) + "/svc").c_str());
  rmdir(Dir);
}

// A database may be asked through a static C library only where the switch file names its
// built-in sources alone.
TEST_F(KUCredTest, ServiceBuiltInOnlyForFilesAndDns)
{
  char Dir[] = "/tmp/kucredswXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  const std::string Switch = std::string(Dir) + "/nsswitch.conf";
  struct Row {
    const char *Text;
    bool BuiltIn;
  };
  const Row Rows[] = {
    {"hosts: files dns\n", true},
    {"hosts:\tfiles [NOTFOUND=return] dns # the usual\n", true},
    {"  hosts : dns\n", true},
    {"passwd: systemd\n", true}, // another database's line
    {"", true},
    {"hosts: files mdns4_minimal [NOTFOUND=return] dns\n", false},
    {"hosts: systemd files\n", false},
    {"hosts: files\nhosts: dns\n", false},
    {"hosts: filesx\n", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    __PutFile(Switch, R.Text);
    EXPECT_EQ(R.BuiltIn, KUCredServiceBuiltIn("hosts", Switch.c_str()));
  }
  unlink(Switch.c_str());
  EXPECT_TRUE(KUCredServiceBuiltIn("hosts", Switch.c_str())) << "no switch file: the defaults";
  rmdir(Dir);
}

// Host names through the program: the loopback name's address, nothing for an unknown name or
// a name the program would read as an option.
TEST_F(KUCredTest, HostByProgramGivesTheFirstAddress)
{
  in_addr A {};
  ASSERT_EQ(SUCCESS, KUCredHostByProgram("localhost", &A));
  char T[INET_ADDRSTRLEN];
  EXPECT_STREQ("127.0.0.1", inet_ntop(AF_INET, &A, T, sizeof(T)));
  EXPECT_EQ(FAILURE, KUCredHostByProgram("kuvo-no-such-host.invalid", &A));
  EXPECT_EQ(FAILURE, KUCredHostByProgram("-s", &A));
  EXPECT_EQ(FAILURE, KUCredHostByProgram("", &A));
}
