// Fairshare trees: FSTREE lines and the XML form, normalisation, replication, credential
// access, tree files, the usage and priority pass and the tree cap check.
#include "KFSTree.h"

#include <gtest/gtest.h>

#include <string>

#include "KCred.h"
#include "KPar.h"
#include "KFSDir.h"
#include "KFSWindow.h"
#include "KSchedRegister.h"
#include "KStatRegister.h"
#include "KStatTestFixture.h"
#include "KQOS.h"
#include "KQOSAccess.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KULL.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// The fixture drives the fairshare tree code through one global partition set up with hourly
// windows, a depth of 4 and a decay of 0.5. A test loads a tree from FSTREE lines or from XML,
// picks nodes out by name, sets usage, caps or QoS directly on them, and then runs the pass under
// test. Results are read back from the nodes, from the credentials the load touched, or from the
// tree written as XML text. Trees hang off the partitions, so tear-down frees them there, while a
// tree loaded into a local pointer must be freed by its test.
class KFSTreeTest : public KStatDirFixture {
 protected:
  void SetUp() override
  {
    KStatDirFixture::SetUp();
    KStatRegister();
    KSchedRegister();
    KSched.FSTreeACLPolicy = kfsaclpFull;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    KPar[0].FSC.FSPolicy = kfspDPS;
    KPar[0].FSC.FSInterval = 3600;
    KPar[0].FSC.FSDepth = 4;
    KPar[0].FSC.FSDecay = 0.5;
  }
  void TearDown() override
  {
    // Every partition is visited, not just the global one, because a load can also hang a tree on
    // other partitions, as SHARES=30,10@p1 does on p1.
    for (kpar_t &P : KPar)
      KFSTreeFree(&P.FSC.ShareTree);
    KStatDirFixture::TearDown();
  }

  static int Load(const char *Text)
  {
    // The loader takes a writable buffer, so the literal is copied into a string that lives until
    // the call returns.
    std::string T = Text;
    return KFSTreeLoadConfig(T.data());
  }

  static kxml_t *Node(const char *Name, int PIndex = 0)
  {
    kxml_t *E = nullptr;
    // E stays null when no node has the name, which tests use to prove absence. If a name occurs
    // twice in the tree, only one node comes back, so such tests go through the parent's child
    // array instead.
    KXMLFind(KPar[PIndex].FSC.ShareTree, Name, -1, &E);
    return E;
  }

  static std::string TreeText(const kxml_t *Tree, std::initializer_list<int> Flags)
  {
    std::vector<int> F(Flags);
    // The writer gets a bare array with no length, so the flag list has to end with kfstaNONE.
    F.push_back(kfstaNONE);
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KFSTreeToXML(Tree, &E, F.data()));
    std::string S;
    KXMLToKString(E, S, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
    return S;
  }
};

TEST_F(KFSTreeTest, LinesBuildTheTreeWithMembersAndAccess)
{
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:physics,acct:chem\n"
                          "FSTREE[acct:physics] SHARES=60 MEMBERLIST=user:bob,user:amy\n"
                          "FSTREE[acct:chem] SHARES=40 MAXJOB=3\n"));
  // The depth counts levels with the root included: root, account, user.
  EXPECT_EQ(3, KSched.FSTreeDepth);
  // The name is written whatever flags are given. The share attribute is missing for bob and amy,
  // who were given none, and the root has no type to write.
  EXPECT_EQ("<FSTREE><tnode name=\"root\" share=\"100.000000\"><tnode name=\"physics\" "
            "share=\"60.000000\" type=\"acct\"><tnode name=\"bob\" type=\"user\"/>"
            "<tnode name=\"amy\" type=\"user\"/></tnode><tnode name=\"chem\" share=\"40.000000\" "
            "type=\"acct\"/></tnode></FSTREE>",
            TreeText(KPar[0].FSC.ShareTree, {kfstaShare, kfstaType}));
  kgcred_t *Bob = nullptr;
  ASSERT_EQ(SUCCESS, KUserFind("bob", &Bob));
  // Loading also changes the credentials: an account with a user below it lands in that user's
  // access list and becomes the user's default account.
  EXPECT_EQ(SUCCESS, KULLCheck(Bob->F.AAL, "physics", nullptr));
  ASSERT_NE(nullptr, Bob->F.ADef);
  EXPECT_STREQ("physics", Bob->F.ADef->Name);
  // Limits on an FSTREE line are kept on the node itself, in the limit record of its tree data,
  // and not read here from the account.
  EXPECT_EQ(3, Node("chem")->TData->L->ActivePolicy.HLimit[kptMaxJob][0]);
  EXPECT_EQ(TRUE, bmisset(&KPar[0].FSC.PSCIsActive, kpsFA));
  EXPECT_EQ(SUCCESS, KFSTreeValidateConfig(KPar[0].FSC.ShareTree));

  // A second load while a tree is loaded does nothing.
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] MEMBERLIST=acct:bio\n"));
  EXPECT_EQ(nullptr, Node("bio"));
}

TEST_F(KFSTreeTest, LimitsAttributeCarriesTheNodesLimitText)
{
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:physics,acct:chem\n"
                          "FSTREE[acct:chem] SHARES=40 MAXJOB=3 MAXPROC=8,16\n"));
  // The text repeats the limits in the form they were configured, with both values of
  // MAXPROC=8,16. The physics node has no limits and so gets no attribute at all.
  EXPECT_EQ("<FSTREE><tnode name=\"root\"><tnode name=\"physics\"/>"
            "<tnode limits=\"MAXJOB=3 MAXPROC=8,16\" name=\"chem\"/></tnode></FSTREE>",
            TreeText(KPar[0].FSC.ShareTree, {kfstaLimits}));
  // Without the flag the attribute is left out.
  EXPECT_EQ(std::string::npos, TreeText(KPar[0].FSC.ShareTree, {kfstaShare}).find("limits"));
  EXPECT_EQ("", KFSTreeLimitsText(nullptr));
}

TEST_F(KFSTreeTest, UnknownNodeIsCreatedUnderTheRootAndMembersRepeat)
{
  // No other line mentions this node, so the loader has to make both the tree and the node.
  ASSERT_EQ(SUCCESS, Load("FSTREE[acct:physics] SHARES=5 MEMBERLIST=user:bob,user:bob\n"));
  kxml_t *P = Node("physics");
  ASSERT_NE(nullptr, P);
  // The acct: prefix of the FSTREE line leaves the node's type unset. In the first test the same
  // account is typed because a MEMBERLIST names it.
  EXPECT_EQ(kxoNONE, P->Type);
  // Repeated members are not merged: bob is listed twice and gets two nodes.
  EXPECT_EQ(2, P->CCount);
  EXPECT_EQ(5, P->TData->Shares);
}

TEST_F(KFSTreeTest, PartitionSharesGoToAReplicaOfTheGlobalTree)
{
  // The plain value 30 belongs to the global tree, while 10@p1 applies only in partition p1 and so
  // forces a second tree there.
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:a1,acct:a2\n"
                          "FSTREE[acct:a1] SHARES=30,10@p1\n"
                          "FSTREE[acct:a2] SHARES=70\n"));
  kpar_t *P1 = nullptr;
  // The test never adds p1; the load created it on meeting the @p1 suffix.
  ASSERT_EQ(SUCCESS, KParFind("p1", &P1));
  EXPECT_EQ(1, KSched.ParHasFSTree[P1->Index]);
  ASSERT_NE(nullptr, P1->FSC.ShareTree);
  EXPECT_EQ(30, Node("a1")->TData->Shares);
  EXPECT_EQ(10, Node("a1", P1->Index)->TData->Shares);
  // Nodes without a value of their own for p1 keep the global share in the replica, so a2 has 70
  // in both trees while a1 differs.
  EXPECT_EQ(70, Node("a2", P1->Index)->TData->Shares);
  // The replica's nodes carry the index of their own partition, not that of the tree they were
  // copied from.
  EXPECT_EQ(P1->Index, Node("a2", P1->Index)->TData->PtIndex);
  EXPECT_EQ(0, Node("a2", P1->Index)->TData->F->FSUsage[0]);
}

TEST_F(KFSTreeTest, NormalisedSharesFollowTheRootShare)
{
  struct Row {
    double Root, WantRoot, WantChild;
  };
  // The base is the root share but at least 100. A root of 250 gives each child 5/10 of 250 = 125,
  // a root of 40 is raised to 100 and gives 50, and a root without a share leaves everything at 0.
  const Row Rows[] = {{250, 250, 125}, {40, 100, 50}, {0, 0, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Root);
    kxml_t *Tree = nullptr;
    // With an out-pointer the tree is handed to the caller and tear-down never sees it, hence the
    // KFSTreeFree at the end of each pass.
    ASSERT_EQ(SUCCESS, KFSTreeLoadXML("<fstree><tnode name=\"root\"><tnode name=\"a\" share=\"5\"/>"
                                      "<tnode name=\"b\" share=\"5\"/></tnode></fstree>",
                                      &Tree, nullptr));
    Tree->TData->Shares = R.Root;
    const double Base = (R.Root > 100) ? R.Root : 100;
    KFSTreeShareNormalize(Tree, Base, R.Root);
    EXPECT_EQ(R.WantRoot, Tree->TData->NShares);
    EXPECT_EQ(R.WantChild, Tree->C[0]->TData->NShares);
    // The sum of the children's raw shares, 5 + 5, is the divisor for normalising and is filled in
    // even when the root share is 0.
    EXPECT_EQ(10, Tree->TData->CShares);
    KFSTreeFree(&Tree);
  }
}

TEST_F(KFSTreeTest, XMLFormBuildsPartitionTreesAndRefusesOtherXML)
{
  char EMsg[KMAX_LINE];
  // The two refusals are told apart by their message: text that does not parse at all, and
  // well-formed XML whose top element is not a fairshare tree.
  EXPECT_EQ(FAILURE, KFSTreeLoadXML("not xml", nullptr, EMsg));
  EXPECT_STREQ("Invalid XML specified\n", EMsg);
  EXPECT_EQ(FAILURE, KFSTreeLoadXML("<tree/>", nullptr, EMsg));
  EXPECT_STREQ("XML is not for fstree\n", EMsg);

  // No out-pointer is given, so the tree goes to a partition. Here that partition is found under
  // the top node's name, acct1, and it is created by the load.
  ASSERT_EQ(SUCCESS, KFSTreeLoadXML("<fstree><tnode name=\"acct1\" partition=\"p2\" share=\"5\">"
                                    "<tnode name=\"x\" type=\"acct\" fscap=\"50^\" usage=\"7\" "
                                    "comment=\"hi\"/></tnode></fstree>",
                                    nullptr, EMsg));
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParFind("acct1", &P));
  ASSERT_NE(nullptr, P->FSC.ShareTree);
  const kxml_t *X = P->FSC.ShareTree->C[0];
  // The caret in "50^" is split from the number: 50 becomes the cap and the caret selects the
  // absolute mode.
  EXPECT_EQ(50, X->TData->F->FSCap);
  EXPECT_EQ(kfstCapAbs, X->TData->F->FSCapMode);
  // The usage attribute is put into slot 0, the current window.
  EXPECT_EQ(7, X->TData->F->FSUsage[0]);
  EXPECT_EQ("hi", X->TData->Comment);
  EXPECT_EQ(nullptr, KPar[0].FSC.ShareTree);
}

TEST_F(KFSTreeTest, TreeFileRoundTripsUsageIntoTheWindowSlot)
{
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:a1,acct:a2\n"
                          "FSTREE[acct:a1] SHARES=30\nFSTREE[acct:a2] SHARES=70\n"));
  Node("a1")->TData->F->FSUsage[0] = 12;
  Node("a2")->TData->F->FSUsage[0] = 3;
  // This pass adds the children's usage into the parents, which is why the file shows 12 + 3 = 15
  // for the root although nothing was set on it.
  KFSTreeUpdateUsage();
  const long Start = KFSWindowStart(KSched.Time, 3600);
  ASSERT_EQ(SUCCESS, KFSUpdateData(&KPar[0].FSC, Start, true, false, false));
  const std::string Text = Read(KFSTreeFileName("ALL", Start));
  EXPECT_NE(std::string::npos,
            Text.find("<FSTREE><tnode name=\"root\" usage=\"15.000000\"><tnode name=\"a1\" "
                      "usage=\"12.000000\"/><tnode name=\"a2\" usage=\"3.000000\"/></tnode>"
                      "</FSTREE>\n"))
      << Text;

  // Slot 2 is cleared first, so the 12 found there afterwards can only have come from the file.
  Node("a1")->TData->F->FSUsage[2] = 0;
  // The slot number is the caller's choice: usage written from slot 0 is loaded here as the window
  // two intervals back.
  ASSERT_EQ(SUCCESS, KFSLoadDataFile(KFSTreeFileName("ALL", Start).c_str(), 2, true, 0));
  EXPECT_EQ(12, Node("a1")->TData->F->FSUsage[2]);
  EXPECT_EQ(3, Node("a2")->TData->F->FSUsage[2]);
}

TEST_F(KFSTreeTest, OffsetsAndPrioritiesWithoutNormalisation)
{
  // a3 is a member without an FSTREE line of its own, so it has a node but no share.
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:a1,acct:a2,acct:a3\n"
                          "FSTREE[acct:a1] SHARES=30\nFSTREE[acct:a2] SHARES=70\n"));
  KPar[0].FSC.FSTreeConstant = 9;
  Node("a1")->TData->F->FSUsage[0] = 50;
  Node("a2")->TData->F->FSUsage[0] = 50;
  ASSERT_EQ(SUCCESS, KFSTreeUpdateUsage());
  EXPECT_EQ(100, Node("root")->TData->CShares);
  EXPECT_EQ(100, Node("root")->TData->F->FSUsage[0]);
  // The usage is scaled to the siblings' shares: a1 has 50 of 100 used, times the share sum of
  // 100, which makes 50.
  EXPECT_DOUBLE_EQ(50, Node("a1")->TData->UsageShares);
  // The offset is usage minus share times the tree constant: (50 - 30) * 9 = 180 for a1 and (50 -
  // 70) * 9 = -180 for a2. The factor is its negative, so the account below its share gains
  // priority.
  EXPECT_DOUBLE_EQ(180, Node("a1")->TData->Offset);
  EXPECT_DOUBLE_EQ(-180, Node("a2")->TData->Offset);
  EXPECT_DOUBLE_EQ(-180, Node("a1")->TData->F->FSTreeFactor);
  EXPECT_DOUBLE_EQ(180, Node("a2")->TData->F->FSTreeFactor);
  EXPECT_DOUBLE_EQ(1, Node("a3")->TData->F->FSTreeFactor); // no share

  // When a tree is required, a node without a share no longer gets the neutral 1 but a value low
  // enough to outweigh any ordinary factor here.
  KSched.FSTreeIsRequired = TRUE;
  ASSERT_EQ(SUCCESS, KFSTreeUpdateUsage());
  EXPECT_DOUBLE_EQ(-1000000000, Node("a3")->TData->F->FSTreeFactor);
}

TEST_F(KFSTreeTest, NormalisedOffsetsAndTierWeights)
{
  // The switch has to be on before the load, because the normalised shares are already in place as
  // soon as Load returns.
  KPar[0].FSC.FSTreeShareNormalize = true;
  KPar[0].FSC.FSTreeConstant = 1;
  KPar[0].FSC.FSTreeTierMultiplier = 2;
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:a1,acct:a2\n"
                          "FSTREE[acct:a1] SHARES=50 MEMBERLIST=user:u1\n"
                          "FSTREE[acct:a2] SHARES=50\nFSTREE[user:u1] SHARES=1\n"));
  EXPECT_EQ(50, Node("a1")->TData->NShares);
  // u1's raw share of 1 hardly matters: as the only child it gets the whole 50 of its parent.
  EXPECT_EQ(50, Node("u1")->TData->NShares);
  KPar[0].F.FSUsage[0] = 100;
  Node("root")->TData->F->FSUsage[0] = 100;
  // Usage is set on the user alone, and the pass carries it up to a1.
  Node("u1")->TData->F->FSUsage[0] = 100; // a1's subtree used everything: twice its share
  ASSERT_EQ(SUCCESS, KFSTreeUpdateUsage());
  EXPECT_DOUBLE_EQ(100, Node("a1")->TData->UsageNShares);
  // With normalisation the offset is a ratio, not a difference: usage 100 over share 50 = 2.
  EXPECT_DOUBLE_EQ(2, Node("a1")->TData->Offset);
  // A node without usage would make the ratio useless, so the share is divided by 0.001 and
  // negated: -50 / 0.001 = -50000, a strong bonus.
  EXPECT_DOUBLE_EQ(-50 / 0.001, Node("a2")->TData->Offset); // no usage at all
  EXPECT_DOUBLE_EQ(-2, Node("a1")->TData->F->FSTreeFactor);
  // The second tier weighs twice the first: -2 + (-2) * 2.
  EXPECT_DOUBLE_EQ(-6, Node("u1")->TData->F->FSTreeFactor);
}

TEST_F(KFSTreeTest, CapCheckNamesThePathAndBlocksAtTheCap)
{
  ASSERT_EQ(SUCCESS, Load("FSTREE[root] SHARES=100 MEMBERLIST=acct:physics,acct:chem\n"
                          "FSTREE[acct:physics] SHARES=60 MEMBERLIST=user:bob\n"
                          "FSTREE[acct:chem] SHARES=40 MEMBERLIST=user:bob\n"));
  // bob has a node under each account, so he is reached through physics and not by name.
  kxml_t *Bob = KFSTreeTest::Node("physics")->C[0];
  Bob->TData->F->FSCap = 10;
  Bob->TData->F->FSCapMode = kfstCapAbs;
  Bob->TData->F->FSUsage[0] = 10;
  kjob_t J{};
  strcpy(J.Name, "j1");
  KUserFind("bob", &J.Credential.U);
  KAcctFind("physics", &J.Credential.A);
  char Msg[KMAX_LINE] = "";
  // The job has no processors or time of its own, so the node's usage of 10 alone meets the cap of
  // 10. Reaching the cap is enough to block, unlike KFSCheckCap, which lets usage equal to an
  // absolute cap pass.
  EXPECT_EQ(FAILURE, KFSTreeCheckCap(KPar[0].FSC.ShareTree, &J, &KPar[0], Msg));
  // The path runs from the blocking node up to the root as type:name pairs. The root has no type
  // and therefore shows as [NONE].
  EXPECT_STREQ("job 'j1' violates fscapuser:bob->acct:physics->[NONE]:root(par:ALL)", Msg);

  Bob->TData->F->FSUsage[0] = 9.5;
  EXPECT_EQ(SUCCESS, KFSTreeCheckCap(KPar[0].FSC.ShareTree, &J, &KPar[0], Msg));

  // Bob's node under chem stands below another account: never tested for a physics job.
  kxml_t *ChemBob = KFSTreeTest::Node("chem")->C[0];
  ChemBob->TData->F->FSCap = 1;
  ChemBob->TData->F->FSCapMode = kfstCapAbs;
  ChemBob->TData->F->FSUsage[0] = 50;
  EXPECT_EQ(SUCCESS, KFSTreeCheckCap(KPar[0].FSC.ShareTree, &J, &KPar[0], Msg));
}

TEST_F(KFSTreeTest, ManagersFillFourSlotsThenFail)
{
  ASSERT_EQ(SUCCESS, Load("FSTREE[acct:a1] MANAGERS=m1,m2\n"));
  kfs_t *F = Node("a1")->TData->F;
  ASSERT_NE(nullptr, F->ManagerU[1]);
  EXPECT_STREQ("m2", F->ManagerU[1]->Name);
  // A manager already in its slot ends the list.
  std::string Same = "MANAGERS=m1,m9";
  char *SameAttrs[] = {Same.data(), nullptr};
  // m1 already holds slot 0, so reading stops there with success and m9 is never stored.
  EXPECT_EQ(SUCCESS, KFSTreeProcessConfig(SameAttrs, "a1", nullptr, false, true, nullptr));
  EXPECT_EQ(nullptr, F->ManagerU[2]);
  std::string A = "MANAGERS=m3,m4,m5";
  char *Attrs[] = {A.data(), nullptr};
  // m3 and m4 take the last two slots and m5 finds none. The call fails but keeps what it stored
  // before that, so a failure does not mean the node is unchanged.
  EXPECT_EQ(FAILURE, KFSTreeProcessConfig(Attrs, "a1", nullptr, false, true, nullptr));
  EXPECT_STREQ("m4", F->ManagerU[3]->Name);
}

TEST_F(KFSTreeTest, QoSAlongTheUsersPath)
{
  kqos_t *High = nullptr, *Low = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
  ASSERT_EQ(SUCCESS, KQOSAdd("low", &Low));
  ASSERT_EQ(SUCCESS, KFSTreeLoadXML("<fstree><tnode name=\"root\" qlist=\"low\" qdef=\"low\">"
                                    "<tnode name=\"physics\" type=\"acct\" qlist=\"high\">"
                                    "<tnode name=\"bob\" type=\"user\"/></tnode>"
                                    "<tnode name=\"chem\" type=\"acct\"><tnode name=\"amy\" "
                                    "type=\"user\"/></tnode></tnode></fstree>",
                                    nullptr, nullptr));
  kbitmap_t Q{};
  // The lists along the path are merged: "high" comes from the account node and "low" from the
  // root.
  EXPECT_EQ(1, KFSTreeGetQOSBitmap(KPar[0].FSC.ShareTree, "physics", "bob", false, &Q));
  EXPECT_EQ(TRUE, bmisset(&Q, High->Index));
  EXPECT_EQ(TRUE, bmisset(&Q, Low->Index));
  kbitmap_t None{};
  // amy exists, but under chem. The account and user must lie on one path, otherwise the result is
  // 0 and the bitmap stays empty.
  EXPECT_EQ(0, KFSTreeGetQOSBitmap(KPar[0].FSC.ShareTree, "physics", "amy", false, &None));
  EXPECT_EQ(TRUE, bmisclear(&None));

  // The default QoS comes from the first node upward that has one.
  kjob_t J{};
  // A job holds one node pointer per partition, indexed by partition; slot 0 is bob's node in the
  // global tree.
  kxml_t *Nodes[KMAX_PAR] = {};
  Nodes[0] = Node("bob");
  J.FairShareTree = Nodes;
  kqos_t *QDef = nullptr;
  // bob's own entry is cleared so that the search has to climb to physics, and later on to the
  // root.
  Node("bob")->TData->F->QDef[0] = nullptr;
  Node("physics")->TData->F->QDef[0] = High;
  EXPECT_EQ(SUCCESS, KFSFindQDef(&J, &KPar[0], &QDef));
  EXPECT_EQ(High, QDef);
  Node("physics")->TData->F->QDef[0] = nullptr;
  EXPECT_EQ(SUCCESS, KFSFindQDef(&J, &KPar[0], &QDef));
  EXPECT_EQ(Low, QDef); // the root's, from its qdef attribute
  Node("root")->TData->F->QDef[0] = nullptr;
  // On failure the output is reset to null, so the Low found by the previous call does not linger.
  EXPECT_EQ(FAILURE, KFSFindQDef(&J, &KPar[0], &QDef));
  EXPECT_EQ(nullptr, QDef);
  // The array is local and is destroyed before J, so the job must not keep pointing at it.
  J.FairShareTree = nullptr;
}

TEST_F(KFSTreeTest, FairshareQoSCheckNarrowsTheJobsSystemPartitions)
{
  kqos_t *High = nullptr, *Low = nullptr;
  ASSERT_EQ(SUCCESS, KQOSAdd("high", &High));
  ASSERT_EQ(SUCCESS, KQOSAdd("low", &Low));
  kpar_t *P1 = nullptr, *P2 = nullptr;
  // Both partitions exist before the load, so the tree marked for p1 attaches to this entry.
  ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  ASSERT_EQ(SUCCESS, KParAdd("p2", &P2));
  kgcred_t *Bob = nullptr, *Amy = nullptr, *Physics = nullptr, *Chem = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
  ASSERT_EQ(SUCCESS, KUserAdd("amy", &Amy));
  ASSERT_EQ(SUCCESS, KAcctAdd("physics", &Physics));
  ASSERT_EQ(SUCCESS, KAcctAdd("chem", &Chem));
  // Only p1 has a tree: physics (allowing "high") holds bob; chem holds amy. Built without
  // FULL, the user node does not inherit its account's list.
  KSched.FSTreeACLPolicy = kfsaclpSelf;
  ASSERT_EQ(SUCCESS,
            KFSTreeLoadXML("<fstree><tnode name=\"root\" partition=\"p1\">"
                           "<tnode name=\"physics\" type=\"acct\" qlist=\"high\">"
                           "<tnode name=\"bob\" type=\"user\"/></tnode>"
                           "<tnode name=\"chem\" type=\"acct\"><tnode name=\"amy\" "
                           "type=\"user\"/></tnode></tnode></fstree>",
                           nullptr, nullptr));
  ASSERT_NE(nullptr, P1->FSC.ShareTree);
  ASSERT_EQ(nullptr, P2->FSC.ShareTree);

  struct Row {
    const char *Name;
    KFSTreeACLPolicyEnum Policy;
    kgcred_t *U, *A;
    kqos_t *Q;
    bool AskP2; // the job asks for p2 as well as p1
    int Want;
    bool KeepP1;
  };
  // A refusal drops p1 from the system partitions only if another requested partition is left.
  // With p2 also asked for, the check passes on p2 alone and p1 goes; with p1 alone it fails and
  // p1 stays in the mask.
  const Row Rows[] = {
      {"allowed on the user's path", kfsaclpFull, Bob, Physics, High, false, SUCCESS, true},
      {"allowed by the account node", kfsaclpParent, Bob, Physics, High, false, SUCCESS, true},
      {"self looks at the user node only", kfsaclpSelf, Bob, Physics, High, false, FAILURE,
       true},
      {"QoS not in the tree", kfsaclpFull, Bob, Physics, Low, false, FAILURE, true},
      {"user not under the account", kfsaclpFull, Amy, Physics, High, false, FAILURE, true},
      {"account without the QoS", kfsaclpFull, Amy, Chem, High, false, FAILURE, true},
      {"a partition without a tree stays", kfsaclpFull, Bob, Physics, Low, true, SUCCESS,
       false},
      {"no account", kfsaclpFull, Bob, nullptr, High, false, FAILURE, true},
      {"policy off", kfsaclpOff, Amy, Physics, Low, false, SUCCESS, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The policy changes only how the check reads the tree, which was built once under the self
    // policy and is shared by all rows.
    KSched.FSTreeACLPolicy = R.Policy;
    // The check rewrites the job's partition mask, so each row starts from a new job.
    kjob_t J{};
    KUStrCpy(J.Name, "fs.1", sizeof(J.Name));
    J.Credential.U = R.U;
    J.Credential.A = R.A;
    bmset(&J.SpecPAL, P1->Index);
    if (R.AskP2)
      bmset(&J.SpecPAL, P2->Index);
    for (int P = 0; P < KMAX_PAR; P++)
      bmset(&J.SysPAL, P); // every partition: narrowed to the defined ones
    EXPECT_EQ(R.Want, KQOSValidateFairshare(&J, R.Q));
    if (R.Policy == kfsaclpOff || R.A == nullptr)
      continue; // nothing was looked at
    EXPECT_EQ(R.KeepP1 ? TRUE : FALSE, bmisset(&J.SysPAL, P1->Index));
    // p2 remains even in rows that never asked for it: a partition without a tree cannot refuse a
    // QoS.
    EXPECT_EQ(TRUE, bmisset(&J.SysPAL, P2->Index));
    EXPECT_EQ(FALSE, bmisset(&J.SysPAL, 0)) << "the global partition is no system partition";
  }

  KSched.FSTreeACLPolicy = kfsaclpFull;
  kjob_t J{};
  J.Credential.U = Bob;
  J.Credential.A = Physics;
  EXPECT_EQ(FAILURE, KQOSValidateFairshare(&J, nullptr));
  EXPECT_EQ(FAILURE, KQOSValidateFairshare(nullptr, High));
  // This was the only tree. The same user, account and QoS "low" were refused while it existed, so
  // the success below comes from its absence.
  KFSTreeFree(&P1->FSC.ShareTree);
  EXPECT_EQ(SUCCESS, KQOSValidateFairshare(&J, Low)) << "no tree anywhere: nothing to check";
}

TEST_F(KFSTreeTest, AccountFromUserAndManagers)
{
  ASSERT_EQ(SUCCESS, KFSTreeLoadXML("<fstree><tnode name=\"root\"><tnode name=\"physics\" "
                                    "type=\"acct\"><tnode name=\"bob\" type=\"user\"/></tnode>"
                                    "</tnode></fstree>",
                                    nullptr, nullptr));
  kgcred_t *A = nullptr;
  // The account is taken from the tree: it is the account node above the user's node.
  ASSERT_EQ(SUCCESS, KFSDirFindAcctFromUser(&KPar[0], "bob", &A));
  ASSERT_NE(nullptr, A);
  EXPECT_STREQ("physics", A->Name);

  kgcred_t *Bob = nullptr, *Boss = nullptr, *Phys = nullptr;
  KUserFind("bob", &Bob);
  KUserAdd("boss", &Boss);
  KAcctFind("physics", &Phys);
  EXPECT_EQ(FALSE, KFSDirIsAcctManager(Boss, KPar[0].FSC.ShareTree, Bob, Phys));
  // The manager is entered on the account credential, not on its tree node, and that alone turns
  // the answer to true.
  Phys->F.ManagerU[0] = Boss;
  EXPECT_EQ(TRUE, KFSDirIsAcctManager(Boss, KPar[0].FSC.ShareTree, Bob, Phys));
}

} // namespace

// The function works on a plain text buffer, so no fixture or scheduler state is needed. Unquoted
// text is cut on both sides of the tree, while tabs, line breaks and quotes turn into blanks; that
// is why the quoted rows expect two blanks in a row.
TEST(KFSTreeReformatXML, CutsAfterTreeAndBlanksLineBreaks)
{
  struct Row {
    const char *Name, *In, *Want; // Want null: no text returned
  } Rows[] = {
      {"no tree parameter", "USERCFG[amy] MAXJOB=2", nullptr},
      {"cut after the tree", "x FSTREE[g]\t<fstree>\n<tnode/></fstree> tail\n",
       "FSTREE[g] <fstree> <tnode/></fstree>"},
      {"quoted tree keeps the rest", "FSTREE[g] '<fstree><tnode/></fstree>' b\n",
       "FSTREE[g]  <fstree><tnode/></fstree>  b "},
      {"quoted tree at the end of the text", "FSTREE[g] '<fstree></fstree>",
       "FSTREE[g]  <fstree></fstree>"},
      {"incomplete tree unchanged", "FSTREE[g]\t<fstree>\n<tnode/>", "FSTREE[g]\t<fstree>\n<tnode/>"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The text is edited in place, so every row works on its own copy of the input.
    std::string Buf = R.In;
    const char *Out = KFSTreeReformatXML(Buf.data());
    if (R.Want == nullptr) {
      EXPECT_EQ(nullptr, Out);
      // Without a tree parameter the caller's buffer must be left exactly as it was.
      EXPECT_EQ(R.In, Buf);
      continue;
    }
    ASSERT_NE(nullptr, Out);
    EXPECT_STREQ(R.Want, Out);
  }
  EXPECT_EQ(nullptr, KFSTreeReformatXML(nullptr));
}
