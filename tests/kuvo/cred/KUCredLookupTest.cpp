// Operating-system lookups by name: the numeric fall-backs and the refused forms.
#include "KUCred.h"

#include <grp.h>
#include <pwd.h>

#include <string>

#include <gtest/gtest.h>

#include "kuvo-global.h"

namespace {

class KUCredLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { KSchedReset(); }
};

TEST_F(KUCredLookupTest, UserNamesWithoutEntryFallBackOnlyForAllDigitIds)
{
  struct Row { const char *Name; int Want; };
  // The fall-back needs capital UID followed by digits only, with a value above zero that fits the
  // id type: UID501 gives 501, while UID99999999999 is too large. Zero is refused however it is
  // written, so the fall-back can't yield the superuser's id.
  const Row Rows[] = {
    {"UID501", 501},          {"UID4000000", 4000000},
    {"UID0", -1},             {"UID000", -1},
    {"UID", -1},              {"UID-5", -1},
    {"UID+5", -1},            {"UID12x", -1},
    {"UID 12", -1},           {"UID99999999999", -1},
    {"uid501", -1},           {"kuvo_no_such_user_q", -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A real account with one of these names would be found first and the fall-back would not be
    // reached.
    ASSERT_EQ(nullptr, getpwnam(R.Name)) << "the test needs user '" << R.Name << "' absent";
    char Msg[KMAX_LINE] = "x";
    EXPECT_EQ(R.Want, KUUIDFromName(R.Name, nullptr, Msg));
    if (R.Want == -1) {
      // A failed lookup must replace the "x" with a message that names the user.
      EXPECT_NE(std::string::npos, std::string(Msg).find(R.Name)) << Msg;
    }
  }
}

TEST_F(KUCredLookupTest, RefusesReservedUserNamesWithAMessage)
{
  for (const char *N : {"", "[NONE]", "[ALL]", "ALL"}) {
    SCOPED_TRACE(N);
    char Msg[KMAX_LINE];
    // The refused call must also empty the home directory, so no earlier path survives in the
    // caller's buffer.
    char Home[KMAX_LINE] = "stale";
    EXPECT_EQ(-1, KUUIDFromName(N, Home, Msg));
    EXPECT_EQ("user name '" + std::string(N) + "' is invalid", Msg);
    EXPECT_STREQ("", Home);
  }
  EXPECT_EQ(-1, KUUIDFromName(nullptr, nullptr, nullptr));
}

TEST_F(KUCredLookupTest, KnownUserGivesItsIdAndHome)
{
  passwd *Pw = getpwnam("root");
  ASSERT_NE(nullptr, Pw);
  char Home[KMAX_LINE];
  char Msg[KMAX_LINE];
  // The expected id and home come from the system's own entry. A real entry may have id 0; only
  // the fall-back refuses it.
  EXPECT_EQ(static_cast<int>(Pw->pw_uid), KUUIDFromName("root", Home, Msg));
  EXPECT_EQ(std::string(Pw->pw_dir), Home);
  EXPECT_STREQ("", Msg);
}

TEST_F(KUCredLookupTest, GroupNamesWithoutEntryFallBackWithoutEverGivingZero)
{
  struct Row { const char *Name; int Want; };
  // Groups also accept a bare number: 123 works like GID123 would. Zero, signs and trailing
  // letters give -1 in both forms.
  const Row Rows[] = {
    {"GID42", 42},  {"GID0", -1},   {"GID00", -1}, {"GID-1", -1}, {"GID4x", -1},
    {"123", 123},   {"0", -1},      {"000", -1},   {"-7", -1},    {"12abc", -1},
    {"[NONE]", -1}, {"kuvo_no_such_group_q", -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUGIDFromName(R.Name));
  }
  EXPECT_EQ(-1, KUGIDFromName(nullptr));
}

TEST_F(KUCredLookupTest, ExistingGroupGivesItsGid)
{
  group *G = getgrnam("root");
  ASSERT_NE(nullptr, G);
  EXPECT_EQ(static_cast<int>(G->gr_gid), KUGIDFromName("root"));
  // 77 is neither expected answer, so both the found id and the -1 of the failed lookup are seen
  // to be written.
  int GID = 77;
  EXPECT_TRUE(getgrnam_threadsafe("root", &GID));
  EXPECT_EQ(static_cast<int>(G->gr_gid), GID);
  EXPECT_FALSE(getgrnam_threadsafe("kuvo_no_such_group_q", &GID));
  EXPECT_EQ(-1, GID);
}

} // namespace
