// Credential attributes as text, one limit as text, and the diagnostics limit line.
#include "KCredShow.h"

#include <string>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KCredAttr.h"
#include "KCredConst.h"
#include "KCredTestFixture.h"
#include "KMB.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "kuvo-global.h"

namespace {

// Gives each test a user, Bob, whose attributes are rendered as text either singly through Text or
// as a whole limit line. The partition table is reset around the base fixture because a test may
// point Bob at a partition it has added. Tests that expect a refusal call KCredAToString directly,
// since Text treats anything but success as a test failure.
class KCredShowTest : public KCredFixture {
 protected:
  void SetUp() override
  {
    KParReset();
    KCredFixture::SetUp();
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  }
  void TearDown() override
  {
    // The mirror of SetUp: the credentials are torn down while the partitions they may refer to
    // still exist.
    KCredFixture::TearDown();
    KParReset();
  }
  std::string Text(KCredAttrEnum A, const kbitmap_t *Flags = nullptr,
                   KFormatModeEnum F = kfmNONE)
  {
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, KCredAToString(Bob, kxoUser, A, &S, F, Flags, nullptr));
    return S;
  }
  kgcred_t *Bob = nullptr;
};

TEST(KCredShowLimit, FormatsSoftHardAndUsage)
{
  struct Row { const char *Name; long S, H, Usage; bool ShowUsage; const char *Want; };
  // A soft limit is printed only if it is set and differs from the hard one, so -1,10 gives "10"
  // and 5,5 gives "5". An unlimited hard limit must stay visible, as "5,-1", because "5" alone
  // would read as both limits being 5.
  const Row Rows[] = {
    {"both unlimited", -1, -1, 0, false, ""},   {"hard only", -1, 10, 0, false, "10"},
    {"equal", 5, 5, 0, false, "5"},             {"soft and hard", 4, 8, 0, false, "4,8"},
    {"hard unlimited", 5, -1, 0, false, "5,-1"}, {"usage", 4, 8, 3, true, "3:4,8"},
    {"zero is a limit", 0, 0, 0, false, "0"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kpu_t P{};
    // Slot 2 is used so that a formatter ignoring its slot argument would not find these values.
    P.SLimit[kptMaxJob][2] = R.S;
    P.HLimit[kptMaxJob][2] = R.H;
    P.Usage[kptMaxJob][2] = R.Usage;
    EXPECT_EQ(R.Want, KCredShowLimit(&P, kptMaxJob, 2, R.ShowUsage));
  }
  // A null record and an index one past the end both give empty text rather than reading outside
  // the arrays.
  EXPECT_EQ("", KCredShowLimit(nullptr, kptMaxJob, 0, false));
  kpu_t P{};
  EXPECT_EQ("", KCredShowLimit(&P, kptLAST, 0, false)) << "kind out of range";
  EXPECT_EQ("", KCredShowLimit(&P, kptMaxJob, KMAX_PAR, false)) << "slot out of range";
}

TEST(KCredShowOLimit, ZeroIsNotSet)
{
  struct Row { const char *Name; long S, H; const char *Want; };
  // Here 0 means unset, unlike in KCredShowLimit, where 0,0 prints "0". A soft 0 beside a hard 7
  // therefore prints just "7".
  const Row Rows[] = {
    {"unset", 0, 0, ""}, {"hard only", 0, 7, "7"}, {"pair", 3, 7, "3,7"}, {"equal", 7, 7, "7"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kpu_t P{};
    P.SLimit[kptMaxWC][0] = R.S;
    P.HLimit[kptMaxWC][0] = R.H;
    EXPECT_EQ(R.Want, __KCredShowOLimit(&P, kptMaxWC, 0, false));
  }
}

TEST_F(KCredShowTest, LimitLineListsPriorityAndSetLimitsInTableOrder)
{
  char Line[KMAX_LINE] = "stale";
  // With nothing set and priority 0 the line must come back empty, which also shows that the old
  // content is overwritten.
  EXPECT_STREQ("", KCredShowAttrs(&Bob->L, &Bob->L.ActivePolicy, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 0, false, false, Line));
  // RMAXCOUNT is set first but expected last, so the line has to follow its own order and not the
  // order of setting.
  std::string V = "3";
  ASSERT_EQ(SUCCESS, KCredSetAttr(Bob, kxoUser, kcaRMaxCount, nullptr, V.data(), nullptr,
                                  kdfString, kSet));
  V = "4,8";
  ASSERT_EQ(SUCCESS, KCredSetAttr(Bob, kxoUser, kcaMaxJob, nullptr, V.data(), nullptr,
                                  kdfString, kSet));
  V = "2";
  ASSERT_EQ(SUCCESS, KCredSetAttr(Bob, kxoUser, kcaMaxIJob, nullptr, V.data(), nullptr,
                                  kdfString, kSet));
  kpu_t OA{};
  // The override record must start from its own unset markers, so that the hard limit of 16 is its
  // only item and prints without a soft part.
  KPUInitializeOverride(&OA);
  OA.HLimit[kptMaxProc][0] = 16;
  // This usage is hidden in the next call, which passes false for it, and appears as the "1:" in
  // "1:4,8" in the call after that.
  Bob->L.ActivePolicy.Usage[kptMaxJob][0] = 1;
  KCredShowAttrs(&Bob->L, &Bob->L.ActivePolicy, Bob->L.IdlePolicy, &OA, nullptr, nullptr,
                 Bob->L.RsvPolicy, Bob->L.RsvActivePolicy, nullptr, 10, false, true, Line);
  EXPECT_STREQ(" PRIORITY=10 MAXJOB=4,8 MAXIJOB=2 OMAXPROC=16 RMAXCOUNT=3", Line);
  // Null policies drop their items: the idle, override and reservation limits vanish although
  // Bob's own are still set.
  KCredShowAttrs(&Bob->L, &Bob->L.ActivePolicy, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, 0, true, true, Line);
  EXPECT_STREQ(" MAXJOB=1:4,8", Line);
  KCredShowAttrs(&Bob->L, &Bob->L.ActivePolicy, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, 5, false, false, Line);
  EXPECT_STREQ(" PRIORITY=5", Line) << "without limits only the priority";
}

TEST_F(KCredShowTest, UnsetValuesRenderNothing)
{
  struct Row { const char *Name; KCredAttrEnum A; };
  const Row Rows[] = {
    {"hold never set", kcaHold},         {"priority unset", kcaPriority},
    {"no job limit", kcaMaxJob},         {"no default QoS", kcaQDef},
    {"no partitions", kcaPList},         {"no managers", kcaManagers},
    {"no templates", kcaMaxWCLimitPerJob}, {"nodes per job unset", kcaMaxNodesPerJob},
    {"always empty", kcaMaxNode},        {"always empty overrun", kcaOverrun},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ("", Text(R.A));
  }
  std::string S;
  // These attributes have no text form here and are refused, which differs from the rows above,
  // where an unset value succeeds with empty text.
  for (KCredAttrEnum A : {kcaNONE, kcaMaxGRes, kcaOMaxJob, kcaRMaxCount, kcaNoSubmit, kcaIndex}) {
    SCOPED_TRACE(KCredAttr[A]);
    EXPECT_EQ(FAILURE, KCredAToString(Bob, kxoUser, A, &S, kfmNONE, nullptr, nullptr));
  }
  kjob_t J{};
  // A job is not a credential, so even its ID is refused.
  EXPECT_EQ(FAILURE, KCredAToString(&J, kxoJob, kcaID, &S, kfmNONE, nullptr, nullptr));
}

TEST_F(KCredShowTest, HoldPriorityAndDefaultsRender)
{
  Bob->DoHold = TRUE;
  EXPECT_EQ("TRUE", Text(kcaHold));
  // A hold has three states: an explicit FALSE is printed, while a record whose hold was never set
  // prints nothing.
  Bob->DoHold = FALSE;
  EXPECT_EQ("FALSE", Text(kcaHold));
  Bob->F.CredPriority = 0;
  EXPECT_EQ("0", Text(kcaPriority)) << "a set priority of 0 is shown";
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P));
  Bob->F.PDef = P;
  EXPECT_EQ("p1", Text(kcaPDef));
  // Entry 0 of the partition table is the global partition; as a default it counts as no default.
  Bob->F.PDef = &KPar[0];
  EXPECT_EQ("", Text(kcaPDef)) << "the global partition is not named";
  EXPECT_EQ("bob", Text(kcaID));
  Bob->IsDeleted = true;
  EXPECT_EQ("TRUE", Text(kcaIsDeleted));
}

TEST_F(KCredShowTest, AccountListDropsDeletedAccountsFromTheStoredList)
{
  std::string V = "a1,a2,a3";
  ASSERT_EQ(SUCCESS, KCredSetAttr(Bob, kxoUser, kcaAList, nullptr, V.data(), nullptr,
                                  kdfString, kSet));
  kgcred_t *A2 = nullptr;
  ASSERT_EQ(SUCCESS, KAcctFind("a2", &A2));
  // The flag is set directly on the account, so nothing has yet touched Bob's list when Text is
  // called.
  A2->IsDeleted = true;
  EXPECT_EQ("a1,a3", Text(kcaAList));
  // Rendering has a side effect: the Text call above removed a2 from Bob's own list, taking it
  // from three entries to two.
  EXPECT_EQ(2, KULLGetCount(Bob->F.AAL)) << "the stored list is shortened";
}

TEST_F(KCredShowTest, ConfiguredMessagesShowOnlyInVerboseListings)
{
  // Apart from their text, the two messages differ only in the sixth argument. The one added with
  // -1 is hidden unless kcmVerbose is set.
  ASSERT_EQ(SUCCESS, KMBAdd(&Bob->MB, "from a line", nullptr, kmbtOther, 0, -1, nullptr));
  ASSERT_EQ(SUCCESS, KMBAdd(&Bob->MB, "from a user", nullptr, kmbtOther, 0, 0, nullptr));
  const std::string Plain = Text(kcaMessages);
  EXPECT_EQ(std::string::npos, Plain.find("from a line")) << Plain;
  EXPECT_NE(std::string::npos, Plain.find("from a user")) << Plain;
  kbitmap_t Verbose;
  bmset(&Verbose, kcmVerbose);
  EXPECT_NE(std::string::npos, Text(kcaMessages, &Verbose).find("from a line"));
  const std::string XML = Text(kcaMessages, nullptr, kfmXML);
  // Position 0 means the text starts with the element itself, with nothing in front of it.
  EXPECT_EQ(0u, XML.find("<MESSAGE>")) << XML;
  EXPECT_NE(std::string::npos, XML.find("from a user")) << XML;
}

} // namespace
