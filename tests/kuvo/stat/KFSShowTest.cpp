// The fairshare display, compared to the character.
#include "KFSShow.h"

#include <gtest/gtest.h>

#include <string>

#include "KCred.h"
#include "KPar.h"
#include "KFSTree.h"
#include "KSchedRegister.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Compares the fairshare display with exact text for a small system: two intervals of one hour
// with a decay of 0.5, a global usage record and two users. KFSShow reads all of it from the
// global tables, so SetUp fills these and the tests add trees or accounts where needed.
// Percentages rest on a weighted total of 7200 + 0.5 * 3600 = 9000, of which FSFactor holds the
// older part, 1800. A change to any of these numbers shifts the expected text of several tests.
class KFSShowTest : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    KStatRegister();
    KSchedRegister();
    // The display remembers between calls whether it has an FSCap column, so without this reset
    // one test could change the layout of the next.
    KFSShowReset();
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    KPar[0].FSC.FSPolicy = kfspDPS;
    KPar[0].FSC.FSInterval = 3600;
    KPar[0].FSC.FSDepth = 2;
    KPar[0].FSC.FSDecay = 0.5;
    KPar[0].F.FSUsage[0] = 7200;
    KPar[0].F.FSUsage[1] = 3600;
    KPar[0].F.FSFactor = 1800;
    ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
    Amy->F.FSTarget = 20;
    Amy->F.FSTargetMode = kfstFloor; // 10 percent used: below its floor
    Amy->F.FSUsage[0] = 900;
  }
  void TearDown() override
  {
    // Trees are freed ahead of the base tear-down, while KPar still points to them. Tests without
    // a tree pass through here too, with a null pointer.
    for (kpar_t &P : KPar)
      KFSTreeFree(&P.FSC.ShareTree);
    KStatDirFixture::TearDown();
  }
  kgcred_t *Amy = nullptr, *Bob = nullptr;
};

// The part of the human form above the table, following from the settings in SetUp: 3600 seconds
// print as 1:00:00, and the system target is 0.00 because none is set.
const char *const KFSShowHeader = "FairShare Information\n"
                                  "\n"
                                  "Depth: 2 intervals   Interval Length: 1:00:00   Decay Rate: 0.50\n"
                                  "\n"
                                  "FS Policy: DEDICATEDPS \n"
                                  "System FS Settings:  Target Usage: 0.00 \n"
                                  "\n";

TEST_F(KFSShowTest, UserRowsAgainstTheSystemTotals)
{
  std::string Out;
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoUser, nullptr, nullptr, kfmHuman, false));
  // amy has 900 / 9000 = 10.00 percent overall and 900 / 7200 = 12.50 percent of interval 0. The
  // totals are printed in hours, so 7200 becomes 2.0. The star marks her as missing her floor of
  // 20, and bob, with neither usage nor target, has no row.
  EXPECT_EQ(std::string(KFSShowHeader) +
                "FSInterval        %     Target       0       1\n"
                "FSWeight       ------- -------  1.0000  0.5000\n"
                "TotalUsage      100.00 -------     2.0     1.0\n"
                "\n"
                "USER\n"
                "-------------\n"
                "amy*             10.00  20.00+   12.50 -------\n",
            Out);

  // Verbose shows bob too; a cap configured now does not bring the FSCap column back.
  Bob->F.FSCap = 50;
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoUser, nullptr, nullptr, kfmHuman, true));
  EXPECT_NE(std::string::npos, Out.find("bob               0.00 ------- ------- -------\n"))
      << Out;
  EXPECT_EQ(std::string::npos, Out.find("FSCap"));
}

TEST_F(KFSShowTest, TreeLinesAndTheUnclosedEndLine)
{
  std::string T = "FSTREE[root] SHARES=100 MEMBERLIST=acct:physics\n"
                  "FSTREE[acct:physics] SHARES=60\n";
  ASSERT_EQ(SUCCESS, KFSTreeLoadConfig(T.data()));
  KPar[0].FSC.FSTreeConstant = 1;
  // Shares and usage are worked out here; the display only prints what it finds in the tree.
  KFSTreeUpdateUsage();
  std::string Out;
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoGroup, nullptr, nullptr, kfmHuman, false));
  // The group table comes first, so only the text from the tree heading on is compared.
  const size_t At = Out.find("\n\nShare Tree Overview");
  ASSERT_NE(std::string::npos, At);
  EXPECT_EQ("\n\nShare Tree Overview for partition 'ALL'\n"
            "Name          Usage    Target                (FSFACTOR)\n"
            "----          -----    ------              ------------\n"
            // Names are cut to the width of four columns per tree level.
            "root        100.00    100.00  of   100.00 (node: 0.00) (0.00)  \n"
            "- physic      0.00     60.00  of    60.00 (acct: 0.00) (60.00)  \n"
            "\n End of Share Tree for partition 'ALL\n",
            Out.substr(At));
}

TEST_F(KFSShowTest, TreeLinesShowTheNodesLimits)
{
  std::string T = "FSTREE[root] SHARES=100 MEMBERLIST=acct:physics\n"
                  "FSTREE[acct:physics] SHARES=60 MAXJOB=4\n";
  ASSERT_EQ(SUCCESS, KFSTreeLoadConfig(T.data()));
  KPar[0].FSC.FSTreeConstant = 1;
  KFSTreeUpdateUsage();
  std::string Out;
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoGroup, nullptr, nullptr, kfmHuman, false));
  // Limits follow the factors at the end of the node's line; the XML form below carries the same
  // text in a limits attribute.
  EXPECT_NE(std::string::npos,
            Out.find("- physic      0.00     60.00  of    60.00 (acct: 0.00) (60.00)  MAXJOB=4 \n"))
      << Out;
  Out.clear();
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoGroup, nullptr, nullptr, kfmXML, false));
  EXPECT_NE(std::string::npos, Out.find("limits=\"MAXJOB=4\" name=\"physics\"")) << Out;
}

TEST_F(KFSShowTest, XMLFormHoldsSettingsRowsAndTrees)
{
  std::string T = "FSTREE[root] SHARES=100 MEMBERLIST=acct:physics\n"
                  "FSTREE[acct:physics] SHARES=60\n";
  ASSERT_EQ(SUCCESS, KFSTreeLoadConfig(T.data()));
  ASSERT_EQ(SUCCESS, KFSTreeUpdateUsage()); // the child share sums give the total shares
  std::string Out;
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoUser, nullptr, nullptr, kfmXML, false));
  // Usage is given here as stored, 7200.00, and not in hours as in the table. bob is left out
  // again, as he has nothing to show.
  EXPECT_EQ("<Data><sched><fsc decay=\"0.50\" depth=\"2\" interval=\"3600\" "
            "policy=\"DEDICATEDPS\" usageList=\"7200.00,3600.00\"/></sched>"
            "<user ID=\"amy\"><fs target=\"20.00+\" usageList=\"900.00,0.00\"/></user>"
            "<FSTREE><tnode fsfactor=\"100.000000\" name=\"root\" partition=\"ALL\" "
            "share=\"100.000000\" usage=\"0.000000\"><tnode fsfactor=\"60.000000\" "
            "name=\"physics\" share=\"60.000000\" totalshare=\"60.000000\" type=\"acct\" "
            "usage=\"0.000000\"/></tnode></FSTREE></Data>",
            Out);
}

TEST_F(KFSShowTest, TreeStatisticsSumTheSubtreeInAFlatList)
{
  std::string T = "FSTREE[root] SHARES=100 MEMBERLIST=acct:physics\n"
                  "FSTREE[acct:physics] SHARES=60 MEMBERLIST=user:amy,user:bob\n";
  ASSERT_EQ(SUCCESS, KFSTreeLoadConfig(T.data()));
  Amy->Stat.JC = 4;
  Bob->Stat.JC = 3;
  kxml_t *D = nullptr;
  // The call does two things: it returns a list through D and leaves the sums in the tree nodes,
  // which are checked at the end.
  ASSERT_EQ(SUCCESS, KFSTreeStatShow(KPar[0].FSC.ShareTree, kxoUser, nullptr, 0, &D));
  ASSERT_EQ(4, D->CCount);
  const char *Names[] = {"root", "physics", "amy", "bob"};
  // The list is flat, so INDEX carries the depth of the node in the tree: amy and bob both stand
  // at 2.
  const int Index[] = {0, 1, 2, 2};
  for (int I = 0; I < 4; I++) {
    SCOPED_TRACE(Names[I]);
    char Buf[64];
    // Elements are named after the requested type, even for the root and the account.
    EXPECT_STREQ("user", D->C[I]->Name);
    ASSERT_EQ(SUCCESS, KXMLGetAttr(D->C[I], "ID", nullptr, Buf, sizeof(Buf)));
    EXPECT_STREQ(Names[I], Buf);
    ASSERT_EQ(SUCCESS, KXMLGetAttr(D->C[I], "INDEX", nullptr, Buf, sizeof(Buf)));
    EXPECT_EQ(Index[I], atoi(Buf));
  }
  KXMLDestroyE(&D);
  // 4 + 3 = 7 reaches the account and the root. The sums live in the tree, so destroying D does
  // not affect them.
  EXPECT_EQ(7, KPar[0].FSC.ShareTree->TData->S->JC);
  EXPECT_EQ(7, KPar[0].FSC.ShareTree->C[0]->TData->S->JC);
  EXPECT_EQ(3, KPar[0].FSC.ShareTree->C[0]->C[1]->TData->S->JC);
}

TEST_F(KFSShowTest, RelativeRowsShowUsersAgainstTheirAccount)
{
  kgcred_t *Phys = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("physics", &Phys));
  Phys->F.FSUsage[0] = 1800;
  // The relative display finds the users of an account through this list, which the test has to
  // link by hand.
  KULLAdd(&Amy->F.AAL, "physics", Phys, nullptr, nullptr);
  kbitmap_t Flags{};
  bmset(&Flags, kcmRelative);
  std::string Out;
  ASSERT_EQ(SUCCESS, KFSShow("root", Out, kxoAcct, nullptr, &Flags, kfmHuman, false));
  const size_t At = Out.find("\nACCT\n");
  ASSERT_NE(std::string::npos, At) << Out;
  // physics has 1800 / 9000 = 20.00 percent of the system. amy is measured against the account,
  // 900 / 1800 = 50.00, instead of her 10.00 in the plain table, and her own target of 20 is not
  // printed.
  EXPECT_EQ("\nACCT\n-------------\n"
            "physics" + std::string(10, ' ') + "20.00 -------   25.00 -------\n"
            "  amy" + std::string(12, ' ') + "50.00 -------   50.00\n",
            Out.substr(At));
  // The list was built by this test, so the test also frees it.
  KULLFree(&Amy->F.AAL, nullptr);
}

TEST_F(KFSShowTest, CredentialResetClearsTheFirstMatchingNode)
{
  std::string T = "FSTREE[root] SHARES=100 MEMBERLIST=acct:physics\n"
                  "FSTREE[acct:physics] SHARES=60 MEMBERLIST=user:amy\n";
  ASSERT_EQ(SUCCESS, KFSTreeLoadConfig(T.data()));
  // This is the node of amy below physics below the root.
  kxml_t *A = KPar[0].FSC.ShareTree->C[0]->C[0];
  A->TData->F->FSUsage[0] = 5;
  A->TData->F->FSUsage[1] = 6;
  // A partition name that matches nothing is an error.
  EXPECT_EQ(FAILURE, KFSCredReset(kxoUser, "amy", "other"));
  EXPECT_EQ(SUCCESS, KFSCredReset(kxoUser, "amy", "ALL"));
  EXPECT_EQ(0, A->TData->F->FSUsage[0]);
  // Only the current interval, slot 0, is cleared; older usage stays and keeps counting.
  EXPECT_EQ(6, A->TData->F->FSUsage[1]);
  // bob exists as a user but has no node in this tree, and that alone makes the reset fail.
  EXPECT_EQ(FAILURE, KFSCredReset(kxoUser, "bob", "ALL"));
}

} // namespace
