// Fairshare secondary groups and group and account configuration attributes.
#include "KGroup.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "KCredAttr.h"
#include "KCredTestFixture.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// OS groups and a member made once per process (idempotent; CI runs as root).
void MakeOSUsers()
{
  static bool Done = false;
  if (Done)
    return;
  // Set before the command runs, so a command that fails is not tried again in this process.
  Done = true;
  (void)!system("getent group kuvofs1 >/dev/null || groupadd kuvofs1 >/dev/null 2>&1;"
                "getent group kuvofs2 >/dev/null || groupadd kuvofs2 >/dev/null 2>&1;"
                "getent group kuvofs3 >/dev/null || groupadd kuvofs3 >/dev/null 2>&1;"
                "id kuvofsuser >/dev/null 2>&1 || useradd -M -N kuvofsuser >/dev/null 2>&1;"
                "usermod -a -G kuvofs1,kuvofs2 kuvofsuser >/dev/null 2>&1");
}

// KSched.GP points at the fixture's own kpar_t, so a test turns on kpfFSSecondaryGroups by setting
// the bit in GP.Flags.
class KGroupTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KCredFixture::SetUp();
    KSched.GP = &GP;
  }
  void TearDown() override
  {
    // GP is a member and ends with the fixture object, so the scheduler must not keep a pointer to
    // it.
    KSched.GP = nullptr;
    KCredFixture::TearDown();
  }
  kgcred_t *Group(const char *Name, double Target)
  {
    kgcred_t *G = nullptr;
    EXPECT_EQ(SUCCESS, KGroupAdd(Name, &G));
    G->F.FSTarget = Target;
    return G;
  }
  // Copies the names up to the first null entry and sorts them, so that a test can compare the set
  // without depending on the order in FSGroupKeys.
  std::vector<std::string> Keys()
  {
    std::vector<std::string> Out;
    for (int I = 0; I < KMAX_FSGROUPKEYS && FSGroupKeys[I] != nullptr; I++)
      Out.push_back(FSGroupKeys[I]);
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  kpar_t GP{};
};

TEST_F(KGroupTest, FairshareGroupsNeedTheFlagAndAPositiveTarget)
{
  // Of these five, kuvofs2 is left out for its target of 0, and NOGROUP and [ALL] are left out
  // although their target is 5.
  Group("kuvofs1", 10);
  Group("kuvofs2", 0);
  Group("kuvofs3", 5);
  Group("NOGROUP", 5);
  Group("[ALL]", 5);
  KGroupGetFSGroups();
  EXPECT_TRUE(Keys().empty());

  bmset(&GP.Flags, kpfFSSecondaryGroups);
  KGroupGetFSGroups();
  EXPECT_EQ((std::vector<std::string>{"kuvofs1", "kuvofs3"}), Keys());
  // A reload releases the previous names and fills the same set again.
  KGroupGetFSGroups();
  EXPECT_EQ((std::vector<std::string>{"kuvofs1", "kuvofs3"}), Keys());
  // TearDown makes this call again, so it has to cope with names that are already released.
  KGroupFreeFSGroupKeys();
}

TEST_F(KGroupTest, SecondaryGroupIsTheFirstListedGroupThatHasTheUser)
{
  MakeOSUsers();
  kjob_t J{};
  KUStrCpy(J.Name, "job.1", KMAX_NAME);
  // Without fairshare groups the job's group stays.
  EXPECT_EQ(SUCCESS, KGroupSecondary("kuvofsuser", &J));
  EXPECT_EQ(nullptr, J.Credential.G);

  bmset(&GP.Flags, kpfFSSecondaryGroups);
  // The user is in kuvofs1 and kuvofs2, but kuvofs1 is not set up as a fairshare group here. That
  // leaves kuvofs2 as the one group that fits.
  Group("kuvofs2", 3);
  Group("kuvofs3", 3); // the user is not a member
  KGroupGetFSGroups();
  ASSERT_EQ(SUCCESS, KGroupSecondary("kuvofsuser", &J));
  ASSERT_NE(nullptr, J.Credential.G);
  EXPECT_STREQ("kuvofs2", J.Credential.G->Name);

  // A user found in none of the groups is no error: the call succeeds and the job's group stays
  // null.
  kjob_t K{};
  EXPECT_EQ(SUCCESS, KGroupSecondary("nobody_in_these_q", &K));
  EXPECT_EQ(nullptr, K.Credential.G);
}

TEST_F(KGroupTest, SecondaryGroupEarlierInTheListWins)
{
  MakeOSUsers();
  bmset(&GP.Flags, kpfFSSecondaryGroups);
  Group("kuvofs1", 1);
  Group("kuvofs2", 1);
  KGroupGetFSGroups();
  ASSERT_NE(nullptr, FSGroupKeys[0]);
  kjob_t J{};
  ASSERT_EQ(SUCCESS, KGroupSecondary("kuvofsuser", &J));
  ASSERT_NE(nullptr, J.Credential.G);
  // The user is in both groups, so the list order decides. The expected name is taken from
  // FSGroupKeys[0] because the test does not fix that order.
  EXPECT_STREQ(FSGroupKeys[0], J.Credential.G->Name);
}

TEST_F(KGroupTest, ClassWeightAndUnknownAttributes)
{
  struct Row { const char *Name, *Value; int RC; long Weight; bool Msg; };
  const Row Rows[] = {
    {"number", "CLASSWEIGHT=25", SUCCESS, 25, false},
    {"not a number", "CLASSWEIGHT=abc", SUCCESS, 0, false},
    {"unknown only", "FOO=1", FAILURE, -1, true},
    {"unknown with weight", "FOO=1 CLASSWEIGHT=4", SUCCESS, 4, true},
  };
  int N = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new group for each row, cw0, cw1 and so on, keeps messages of one row out of the next.
    kgcred_t *G = Group(("cw" + std::to_string(N++)).c_str(), 0);
    // -1 tells "not written" from "written as 0": "FOO=1" leaves -1, while "CLASSWEIGHT=abc"
    // stores 0.
    G->ClassSWeight = -1;
    // One known attribute is enough for SUCCESS, but an unknown one beside it still leaves a
    // message.
    EXPECT_EQ(R.RC, KGroupProcessConfig(G, R.Value, FALSE));
    EXPECT_EQ(R.Weight, G->ClassSWeight);
    EXPECT_EQ(R.Msg, G->MB != nullptr);
  }
  EXPECT_EQ(FAILURE, KGroupProcessConfig(nullptr, "CLASSWEIGHT=1", FALSE));
}

TEST_F(KGroupTest, AccountAttributesAreAllUnknown)
{
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("acc", &A));
  // Even CLASSWEIGHT, which a group accepts, is unknown for an account. Each word gets its own
  // message, in the order of the line.
  EXPECT_EQ(FAILURE, KAcctProcessConfig(A, "CLASSWEIGHT=3 X=1", FALSE));
  ASSERT_NE(nullptr, A->MB);
  EXPECT_STREQ("unknown attribute 'CLASSWEIGHT=3' specified", A->MB->Data);
  ASSERT_NE(nullptr, A->MB->Next);
  EXPECT_STREQ("unknown attribute 'X=1' specified", A->MB->Next->Data);
  EXPECT_EQ(FAILURE, KAcctProcessConfig(A, "", FALSE));
}

TEST_F(KGroupTest, AccountXMLCarriesTheListedAttributesThatHaveText)
{
  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  kxml_t *E = nullptr;
  // With a null list the element of this account carries its ID and nothing more.
  ASSERT_EQ(SUCCESS, KAcctToXML(A, &E, nullptr));
  ASSERT_NE(nullptr, E);
  EXPECT_STREQ("acct", E->Name);
  ASSERT_EQ(1, E->ACount);
  EXPECT_STREQ("ID", E->AName[0]);
  EXPECT_STREQ("proj", E->AVal[0]);
  KXMLDestroyE(&E);

  // KCredSetAttr gets a writable pointer here, so the text lives in a std::string and not in a
  // literal.
  std::string V = "12,24";
  ASSERT_EQ(SUCCESS, KCredSetAttr(A, kxoAcct, kcaMaxJob, nullptr, V.data(), nullptr, kdfString,
                                  kSet));
  // kcaNONE ends the list. The attributes come out as ID, then MAXJOB, so the output does not
  // follow the order given here.
  const KCredAttrEnum List[] = {kcaMaxJob, kcaQDef, kcaID, kcaNONE};
  ASSERT_EQ(SUCCESS, KAcctToXML(A, &E, List));
  ASSERT_EQ(2, E->ACount) << "QDEF has no text";
  EXPECT_STREQ("ID", E->AName[0]);
  EXPECT_STREQ("MAXJOB", E->AName[1]);
  EXPECT_STREQ("12,24", E->AVal[1]);
  KXMLDestroyE(&E);
  // E still holds the old pointer value after the destroy above, so this also shows that a failed
  // call sets it to null.
  EXPECT_EQ(FAILURE, KAcctToXML(nullptr, &E, nullptr));
  EXPECT_EQ(nullptr, E);
}

TEST_F(KGroupTest, DisplaysWriteHeaderRowAndDetailLines)
{
  std::string B;
  // A null group with the name "ALL" gives just the header and an empty line, as the table holds
  // no group to show yet.
  ASSERT_EQ(SUCCESS, KGroupShow(nullptr, &B, false, "ALL"));
  EXPECT_EQ("Name         Priority        Flags         QDef      QOSList*        PartitionList "
            "Target  Limits\n\n",
            B);

  kgcred_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KGroupAdd("staff", &G));
  G->F.CredPriority = 40;
  G->F.FSTarget = 12.5;
  G->F.FSCap = 3;
  G->OID = 1234;
  std::string V = "5";
  ASSERT_EQ(SUCCESS, KCredSetAttr(G, kxoGroup, kcaMaxJob, nullptr, V.data(), nullptr, kdfString,
                                  kSet));
  V = "tied";
  KUStrDup(&G->F.ReqRsv, V.c_str());
  B.clear();
  ASSERT_EQ(SUCCESS, KGroupShow(G, &B, true, "ALL"));
  // A position of 0 means that the row comes first in the text, with no header before it.
  EXPECT_EQ(0u, B.find("staff              40            -            -            -  "
                       "                   -  12.50  MAXJOB=5\n"))
    << B;
  EXPECT_NE(std::string::npos, B.find("  FSCAP=3.000000\n")) << B;
  EXPECT_NE(std::string::npos, B.find("  NOTE:  group staff is tied to rsv 'tied'\n")) << B;
  EXPECT_NE(std::string::npos, B.find("  GID=1234\n")) << B;

  kgcred_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("proj", &A));
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("ulla", &U));
  // The user is tied to the account twice, as its default account and through its access list, yet
  // the Users line below names ulla once.
  U->F.ADef = A;
  KULLAdd(&U->F.AAL, A->Name, A, nullptr, nullptr);
  V = "ulla";
  ASSERT_EQ(SUCCESS, KCredSetAttr(A, kxoAcct, kcaManagers, nullptr, V.data(), nullptr, kdfString,
                                  kSet));
  A->DoHold = TRUE;
  B.clear();
  ASSERT_EQ(SUCCESS, KAcctShow(A, &B, false, "ALL"));
  EXPECT_EQ(0u, B.find("proj")) << B;
  EXPECT_NE(std::string::npos, B.find("  Users:    ulla\n")) << B;
  EXPECT_NE(std::string::npos, B.find("  Managers=ulla\n")) << B;
  EXPECT_NE(std::string::npos, B.find("  HOLD=TRUE\n")) << B;
  EXPECT_EQ(FAILURE, KAcctShow(A, nullptr, false, "ALL"));
}

} // namespace
