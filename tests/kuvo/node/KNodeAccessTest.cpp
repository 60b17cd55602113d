/*
 * Checks how a node's access list and class set are filled from text and shown again. Text goes in
 * through Set and comes back through Show, and the round-trip tests feed the shown text to a
 * second node and compare the two. Credential, QoS and class tables are shared state, so they are
 * reset on both sides of each test.
 */
#include "KNodeAttr.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KCredDir.h"
#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeTestUtil.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

// Access lists and class sets of a node, with the credential tables registered as the
// server registers them.
class KNodeAccessTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KCredRegister();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    // The names used here, such as ann and staff, need not exist on the machine that runs the
    // tests.
    KSched.OSCredLookup = kapNever;
  }
  void TearDown() override
  {
    // The lists hang off nodes that are fixture members, so they are released here, before the
    // credential tables are reset.
    for (knode_t *N : {&A, &B}) {
      KCredDirACLFreeList(&N->Cred.ACL);
      KCredDirACLFreeList(&N->Cred.CL);
    }
    // One test points this at A, which disappears with the fixture.
    KSched.DefaultN = nullptr;
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KNodeTest::TearDown();
  }
  static int Set(knode_t *N, KNodeAttrEnum Attr, const char *Text)
  {
    // With kdfString the text pointer itself is passed, not its address. The cast only fits the
    // parameter's type.
    return KNodeSetAttr(N, Attr, (void **)Text, kdfString, kSet);
  }
  static std::string Show(knode_t *N, KNodeAttrEnum Attr)
  {
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, KNodeAToString(N, Attr, S, nullptr));
    return S;
  }
  // Whether the list holds an entry of Type named Name.
  static bool Holds(const kacl_t *L, KAttrEnum Type, const char *Name)
  {
    // Entries may lack a name, so that is checked before strcmp, which must not be given null.
    for (; L != nullptr; L = L->Next)
      if (L->Type == Type && L->Name != nullptr && strcmp(L->Name, Name) == 0)
        return true;
    return false;
  }
  knode_t A{}, B{};
};

TEST_F(KNodeAccessTest, CredentialListsFillTheAccessListByKind)
{
  struct Row { const char *Name; KNodeAttrEnum Attr; const char *In; KAttrEnum Type; const char *Want; };
  // The users row looks for the second name, which proves that the text was split at the comma.
  const Row Rows[] = {
      {"users", knaUserList, "ann,bob", kaUser, "bob"},
      {"groups", knaGroupList, "staff", kaGroup, "staff"},
      {"accounts", knaAccountList, "physics", kaAcct, "physics"},
      {"classes", knaClassList, "batch", kaClass, "batch"},
      {"QoS", knaQOSList, "high", kaQOS, "high"},
      {"job templates", knaJTemplateList, "big", kaJTemplate, "big"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ASSERT_EQ(SUCCESS, Set(&A, R.Attr, R.In));
    EXPECT_TRUE(Holds(A.Cred.ACL, R.Type, R.Want));
  }
  // Each kind kept its entries when the next kind was set.
  EXPECT_TRUE(Holds(A.Cred.ACL, kaUser, "ann"));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaGroup, "staff"));
  // A plain list replaces the entries of its own kind only.
  ASSERT_EQ(SUCCESS, Set(&A, knaUserList, "carol"));
  EXPECT_FALSE(Holds(A.Cred.ACL, kaUser, "ann"));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaUser, "carol"));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaQOS, "high"));
  // No value changes nothing.
  ASSERT_EQ(SUCCESS, KNodeSetAttr(&A, knaUserList, nullptr, kdfString, kSet));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaUser, "carol"));
}

TEST_F(KNodeAccessTest, AccessListTextRoundTrips)
{
  ASSERT_EQ(SUCCESS, Set(&A, knaACL, "USER==ann GROUP==staff"));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaUser, "ann"));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaGroup, "staff"));
  std::string Text = Show(&A, knaACL);
  EXPECT_NE(std::string::npos, Text.find("ann"));
  EXPECT_NE(std::string::npos, Text.find("staff"));
  // The rendered list read back gives the same list.
  ASSERT_EQ(SUCCESS, Set(&B, knaACL, Text.c_str()));
  EXPECT_TRUE(Holds(B.Cred.ACL, kaUser, "ann"));
  EXPECT_TRUE(Holds(B.Cred.ACL, kaGroup, "staff"));
  EXPECT_EQ(Text, Show(&B, knaACL));
  // A node without a list shows nothing.
  knode_t Empty{};
  EXPECT_EQ("", Show(&Empty, knaACL));
}

TEST_F(KNodeAccessTest, BadAccessLineFailsAndKeepsTheList)
{
  ASSERT_EQ(SUCCESS, Set(&A, knaACL, "USER==ann"));
  CaptureLog();
  EXPECT_EQ(FAILURE, Set(&A, knaACL, "NOSUCHKIND==x"));
  EXPECT_TRUE(Holds(A.Cred.ACL, kaUser, "ann"));
  // The list is unchanged and the log quotes the rejected text, so a bad line can be traced.
  EXPECT_NE(std::string::npos, LogText().find("cannot set ACL 'NOSUCHKIND==x' on node"));
}

TEST_F(KNodeAccessTest, ClassSetsRoundTripAndFillTheDefaultClassList)
{
  struct Row { const char *Name; KNodeAttrEnum Attr; const char *In; const char *Out; };
  const Row Rows[] = {
      {"available, commas", knaAvlClass, "batch,debug", "[batch][debug]"},
      {"configured, brackets", knaCfgClass, "[long]", "[long]"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    ASSERT_EQ(SUCCESS, Set(&N, R.Attr, R.In));
    // Both attributes show the same set, whichever of them was used to set it.
    EXPECT_EQ(R.Out, Show(&N, knaAvlClass));
    EXPECT_EQ(R.Out, Show(&N, knaCfgClass));
    // What was shown reads back to the same set.
    knode_t M{};
    ASSERT_EQ(SUCCESS, Set(&M, R.Attr, R.Out));
    EXPECT_EQ(0, bmcompare(&N.Classes, &M.Classes));
  }
  // The sets above went to nodes that are not the default node, so the default class list is still
  // empty. Once A is the default node, setting its classes fills it.
  EXPECT_STREQ("", KSched.DefaultClassList);
  KSched.DefaultN = &A;
  ASSERT_EQ(SUCCESS, Set(&A, knaCfgClass, "batch"));
  EXPECT_STREQ("batch", KSched.DefaultClassList);
  knode_t None{};
  EXPECT_EQ("", Show(&None, knaCfgClass));
}
