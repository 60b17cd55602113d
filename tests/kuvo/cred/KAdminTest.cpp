// Administrator levels from ADMINCFG lines.
#include "KAdmin.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KCredTestFixture.h"
#include "KSchedInit.h"
#include "kuvo-global.h"

namespace {

// Configuration lines write into the global service table KUI, which would carry over from one
// test to the next. SetUp copies the table and TearDown puts it back, before the base fixture is
// torn down.
class KAdminTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KCredFixture::SetUp();
    KSchedSetDefaults(&KSched);
    // A negative iteration stands for start-up, when a USERS line replaces names. Tests of a
    // running scheduler set a later iteration themselves.
    KSched.Iteration = -1;
    // The table ends at the first entry without a name, so the copy covers everything before it.
    for (int I = 0; KUI[I].SName != nullptr; I++)
      Saved.push_back(KUI[I]);
  }
  void TearDown() override
  {
    for (size_t I = 0; I < Saved.size(); I++)
      KUI[I] = Saved[I];
    KCredFixture::TearDown();
  }
  // The access byte of Service for Level.
  int Access(const char *Service, int Level)
  {
    for (int I = 1; KUI[I].SName != nullptr; I++) {
      if (strcmp(KUI[I].SName, Service) == 0)
        return KUI[I].AdminAccess[Level];
    }
    // Reports a misspelt service as a failure of its own; the -1 returned then matches none of the
    // expected access values.
    ADD_FAILURE() << "no service " << Service;
    return -1;
  }
  std::string Users(int Level)
  {
    char S[KMAX_LINE];
    EXPECT_EQ(SUCCESS, KAdminAToString(&KSched.Admin[Level], kadmaUserList, S));
    return S;
  }
  std::vector<kuis_t> Saved;
};

TEST_F(KAdminTest, StartUpUsersReplaceTheBuiltInList)
{
  ASSERT_EQ("root", Users(1));
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[1] USERS=alice,bob\n"));
  EXPECT_EQ("alice,bob", Users(1));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("alice", &U));
  EXPECT_EQ(kcalAdmin1, U->Role);
}

TEST_F(KAdminTest, StartUpUsersKeepEarlierNamesButNotRoot)
{
  // The level starts with root. After this call it holds root and carl; the next line puts its own
  // names first and keeps carl behind them. Root is listed there because the line names it again.
  ASSERT_EQ(SUCCESS, KAdminProcessConfigUserList(&KSched.Admin[1], "carl"));
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[1] USERS=alice,root\n"));
  EXPECT_EQ("alice,root,carl", Users(1));
  // Later in the run a USERS line only adds.
  KSched.Iteration = 5;
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[1] USERS=dora\n"));
  EXPECT_EQ("alice,root,carl,dora", Users(1));
}

TEST_F(KAdminTest, ServiceListsResetAddAndGrantAll)
{
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[3] SERVICES=kjobctl,showq\n"));
  struct Row { const char *Service; int Want; };
  // A plain SERVICES list first clears the level. Named services get 1, while showbf and checkjob
  // get 2 without being named, and the rest drop to 0.
  const Row After[] = {{"kjobctl", 1}, {"showq", 1}, {"showbf", 2}, {"checkjob", 2},
                       {"showstate", 0}, {"canceljob", 0}, {"releaseres", 0}};
  for (const Row &R : After) {
    SCOPED_TRACE(R.Service);
    EXPECT_EQ(R.Want, Access(R.Service, 3));
  }
  // With "+=" the earlier grants stay. The name kdiag.x is accepted as a grant of diagnose.
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[3] SERVICES+=releaseres,kdiag.x\n"));
  EXPECT_EQ(1, Access("releaseres", 3));
  EXPECT_EQ(1, Access("diagnose", 3));
  EXPECT_EQ(1, Access("kjobctl", 3));
  EXPECT_EQ(2, Access("showbf", 3));
  // Other levels are untouched.
  EXPECT_EQ(1, Access("showstate", 2));

  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[2] SERVICES=ALL\n"));
  for (int I = 1; KUI[I].SName != nullptr; I++) {
    SCOPED_TRACE(KUI[I].SName);
    EXPECT_EQ(1, KUI[I].AdminAccess[2]);
  }
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[4] SERVICES=NONE\n"));
  EXPECT_EQ(0, Access("showq", 4));
  EXPECT_EQ(2, Access("checkjob", 4));
}

TEST_F(KAdminTest, LevelIndexSelectsTheRecord)
{
  // Indexes 7 and 0 select no record, so their names must not appear anywhere, yet the load
  // succeeds. A line without an index goes to level 1.
  ASSERT_EQ(SUCCESS, KAdminLoadConfig("ADMINCFG[7] NAME=x\nADMINCFG[0] NAME=y\n"
                                      "ADMINCFG NAME=chief CANCELJOBS=TRUE\n"
                                      "ADMINCFG[5] NAME=guest ENABLEPROXY=true\n"));
  EXPECT_STREQ("chief", KSched.Admin[1].Name);
  EXPECT_TRUE(KSched.Admin[1].AllowCancelJobs);
  EXPECT_STREQ("guest", KSched.Admin[5].Name);
  EXPECT_TRUE(KSched.Admin[5].EnableProxy);
  for (int L = 2; L <= 4; L++) {
    SCOPED_TRACE(L);
    EXPECT_STRNE("x", KSched.Admin[L].Name);
    EXPECT_STRNE("y", KSched.Admin[L].Name);
  }
}

TEST_F(KAdminTest, SixtyFifthUserIsRefused)
{
  kadmin_t *A = &KSched.Admin[2];
  std::string List;
  // Produces adm0 to adm65, two more than the 64 that fit. The call still succeeds, fills slots 0
  // to 63 and creates no user for adm64.
  for (int I = 0; I < 66; I++)
    List += (I ? "," : "") + std::string("adm") + std::to_string(I);
  ASSERT_EQ(SUCCESS, KAdminProcessConfigUserList(A, List.c_str()));
  EXPECT_STREQ("adm63", A->UName[63]);
  EXPECT_STREQ("", A->UName[64]);
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("adm64", &U));
  // With no slot free at the start the call fails, and again no user is left behind for the
  // refused name.
  EXPECT_EQ(FAILURE, KAdminProcessConfigUserList(A, "late"));
  EXPECT_EQ(FAILURE, KUserFind("late", &U));
}

TEST_F(KAdminTest, PeerNamesAreStoredWithoutAUser)
{
  // Taken before the peer name is read, so that a user created for it would show up in the count.
  const int Before = KUserHT.NumItems;
  ASSERT_EQ(SUCCESS, KAdminProcessConfig(&KSched.Admin[2], "USERS=PEER:site2"));
  EXPECT_EQ("PEER:site2", Users(2));
  EXPECT_EQ(Before, KUserHT.NumItems);
  // A name already listed is not added twice.
  ASSERT_EQ(SUCCESS, KAdminProcessConfig(&KSched.Admin[2], "USERS=PEER:site2,ed"));
  EXPECT_EQ("PEER:site2,ed", Users(2));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("ed", &U));
  EXPECT_EQ(kcalAdmin2, U->Role);
}

TEST_F(KAdminTest, GroupMembersBecomeLevelUsers)
{
  (void)!system("getent group kuvoadm >/dev/null || groupadd kuvoadm >/dev/null 2>&1;"
                "id kuvoadmuser >/dev/null 2>&1 || useradd -M -N kuvoadmuser >/dev/null 2>&1;"
                "usermod -a -G kuvoadm kuvoadmuser >/dev/null 2>&1");
  // The second group does not exist and is passed over, so the members of the first one are still
  // added.
  ASSERT_EQ(SUCCESS, KAdminProcessConfig(&KSched.Admin[4], "GROUPS=kuvoadm,kuvo_no_group_q"));
  EXPECT_EQ("kuvoadmuser", Users(4));
}

TEST_F(KAdminTest, RendersAttributes)
{
  char S[KMAX_LINE];
  ASSERT_EQ(SUCCESS, KAdminAToString(&KSched.Admin[3], kadmaIndex, S));
  EXPECT_STREQ("3", S);
  ASSERT_EQ(SUCCESS, KAdminAToString(&KSched.Admin[3], kadmaName, S));
  EXPECT_STREQ("helpdesk", S);
  // Only showq is named, but the rendered list below also has showbf and checkjob, since it is
  // built from the access that the level ends up with.
  ASSERT_EQ(SUCCESS, KAdminProcessConfig(&KSched.Admin[5], "SERVICES=showq"));
  ASSERT_EQ(SUCCESS, KAdminAToString(&KSched.Admin[5], kadmaServiceList, S));
  EXPECT_STREQ("showq,showbf,checkjob", S);
  EXPECT_EQ(FAILURE, KAdminAToString(nullptr, kadmaName, S));
  EXPECT_EQ(FAILURE, KAdminProcessConfig(&KSched.Admin[5], ""));
}

} // namespace
