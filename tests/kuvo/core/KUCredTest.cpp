#include "KUCred.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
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
