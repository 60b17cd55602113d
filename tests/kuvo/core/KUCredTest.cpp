#include "KUCred.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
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
