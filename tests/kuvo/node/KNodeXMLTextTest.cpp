// The direct node-element writer (KNodeToXMLText) against the tree path (KNodeToXML, then
// KXMLSetAttr for the extra attributes, then KXMLToKString) over many generated nodes.
#include "KNodeXML.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KMB.h"
#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// Texts that exercise the writer: escapes, line breaks, RS, control bytes, bytes that start
// no UTF-8 character, multi-byte characters, CDATA ends, empty.
const char *const NodeXMLTextPieces[] = {
    "",      "plain", "a\"b",   "<&>",       "x\ny",      "t\tab",          "c\rr", "\x1e",
    "\x01",  "\xff",  "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "]]>", "'", " ",
    "a=b;c", "[x]",   "\xc3",   "\xed\xa0\x80"};

// Supplies random nodes, attribute lists and the reference text. The tests compare two writers on
// the same input, so what matters is that both see the same node, list and modes, not which values
// were drawn.
class KNodeXMLTextTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KNodeTableReset();
    KNodeTest::TearDown();
  }

  // The fixed seed gives the same draws on each run, and since every test gets a new fixture, each
  // one starts the sequence afresh. Adding or moving a Pick call changes all the values drawn
  // after it in that test.
  std::mt19937 Rng{20261216};
  // Gives 0 to N - 1. N must be above zero, because the remainder by zero is undefined.
  int Pick(int N) { return static_cast<int>(Rng() % static_cast<unsigned>(N)); }
  // Joins zero to three pieces, so a lone lead byte can end up before another piece and form
  // sequences the table doesn't list. The result may be empty, either from no pieces or from the
  // empty one.
  std::string Text()
  {
    std::string S;
    for (int I = Pick(4); I > 0; I--)
      S += NodeXMLTextPieces[Pick(sizeof(NodeXMLTextPieces) / sizeof(*NodeXMLTextPieces))];
    return S;
  }

  knode_t *Node(int I)
  {
    knode_t *N = nullptr;
    // The index makes the name, so nodes within one test must use different indexes to be separate
    // nodes.
    const std::string Name = "n" + std::to_string(I);
    EXPECT_EQ(SUCCESS, KNodeAdd(Name.c_str(), &N));
    if (N == nullptr)
      return nullptr;
    N->State = static_cast<KNodeStateEnum>(Pick(knsLAST));
    N->CRes.Procs = Pick(64);
    // Runs from -8 to 55, so negative counts and counts above the configured ones are written too.
    N->ARes.Procs = Pick(64) - 8;
    N->CRes.Mem = Pick(100000);
    N->ARes.Mem = Pick(100000);
    N->DRes.Mem = Pick(1000);
    N->CRes.Disk = N->ARes.Disk = Pick(3);
    N->Speed = Pick(3) * 0.5;
    // Sevenths mostly have no finite decimal form, such as 50 / 7 = 7.142857..., so both writers
    // must round and format alike.
    N->Load = Pick(100) / 7.0;
    N->RackIndex = Pick(4);
    N->SlotIndex = Pick(4);
    N->ProfilingEnabled = static_cast<unsigned char>(Pick(3));
    N->NetAddr = Text();
    N->CPUClock = Text();
    N->HypervisorType = Text();
    N->SubState = Text();
    N->Message = Text();
    N->RequestID = Text();
    // Adds up to three variables; equal names overwrite each other, and an empty name is possible.
    for (int K = Pick(4); K > 0; K--)
      N->Variables[Text()] = Text();
    for (int K = Pick(3); K > 0; K--) {
      // The prefix keeps the message name from being empty when Text returns nothing.
      const std::string M = "m" + Text();
      KMBAdd(&N->MB, M.c_str(), nullptr, kmbtAnnotation, 0, 0, nullptr);
    }
    return N;
  }

  // A random attribute list: any attribute, repeats and Variables included.
  std::vector<KNodeAttrEnum> List()
  {
    std::vector<KNodeAttrEnum> L;
    // Draws values from 1 to knaLAST - 1, the same span as the full list in the first test.
    for (int K = Pick(30); K > 0; K--)
      L.push_back(static_cast<KNodeAttrEnum>(1 + Pick(knaLAST - 1)));
    for (int K = Pick(3); K > 0; K--)
      L.push_back(knaVariables);
    // Copies entries already in the list to create repeats. The empty check must come before the
    // draw, since Pick(0) would divide by zero.
    for (int K = Pick(3); K > 0 && !L.empty(); K--)
      L.push_back(L[Pick(static_cast<int>(L.size()))]);
    // The writers get a bare pointer with no length, so the list needs this end mark even when
    // nothing was drawn.
    L.push_back(knaNONE);
    return L;
  }

  // The tree path's text, or "FAILURE".
  static std::string Tree(knode_t *N, const KNodeAttrEnum *L, kbitmap_t *Modes, bool Children,
                          bool Client, const char *NullVal, const char *const *Extra)
  {
    kxml_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
    // Stays in place if either step below fails. Real output starts with an element tag, so the
    // word can't be mistaken for it.
    std::string S = "FAILURE";
    if (KNodeToXML(N, E, L, Modes, Children, Client, nullptr, NullVal) == SUCCESS) {
      // Extra is a flat run of name and value pairs closed by a null name. Stepping by two tests
      // names only, so a null value in the middle doesn't end the loop.
      for (const char *const *X = Extra; X != nullptr && X[0] != nullptr; X += 2)
        KXMLSetAttr(E, X[0], X[1], kdfString);
      // A separate string keeps text left by a failed write out of the result.
      std::string T;
      if (KXMLToKString(E, T, nullptr, TRUE, FALSE) == SUCCESS)
        S = T;
    }
    KXMLDestroyE(&E);
    return S;
  }
};

TEST_F(KNodeXMLTextTest, GeneratedNodesMatchTheTreePath)
{
  std::vector<KNodeAttrEnum> All;
  for (int A = 1; A < knaLAST; A++)
    All.push_back(static_cast<KNodeAttrEnum>(A));
  All.push_back(knaNONE);
  const char *const NullVals[] = {nullptr, "", "-", "<n&\"l>"};
  const char *const ExtraNames[] = {"blockreason", "RACK", "SLOT", "NODEID", "NETADDR",
                                    "AAA", "zz", "OLDMESSAGES"};
  int Checked = 0, WithChildren = 0;
  for (int I = 0; I < 400; I++) {
    knode_t *N = Node(I);
    ASSERT_NE(nullptr, N);
    // Every fourth node, 100 of the 400, gets the full list; the others get a random one. List()
    // runs only for those, so its draws are taken only then.
    const std::vector<KNodeAttrEnum> L = (I % 4 == 0) ? All : List();
    kbitmap_t Modes;
    if (Pick(2) == 1)
      bmset(&Modes, kcmVerbose);
    if (Pick(4) == 1)
      bmset(&Modes, kcmUser);
    const bool Children = Pick(2) == 1;
    const bool Client = Pick(2) == 1;
    const char *NullVal = NullVals[Pick(4)];
    std::vector<std::string> XVals;
    std::vector<const char *> Extra;
    const int XCount = Pick(5);
    // Extra keeps pointers into these strings. Without the reserve a growing vector would move
    // them and leave earlier pointers dangling.
    XVals.reserve(XCount);
    for (int K = 0; K < XCount; K++) {
      Extra.push_back(ExtraNames[Pick(8)]);
      XVals.push_back(Text());
      // About one value in five is null. The text is drawn and stored regardless, which keeps one
      // stored string per pair.
      Extra.push_back((Pick(5) == 0) ? nullptr : XVals.back().c_str());
    }
    Extra.push_back(nullptr);
    // Node 5, 14, 23 and so on pass no list, and node 3, 10, 17 and so on pass no modes, to cover
    // the writers' handling of null for each.
    const KNodeAttrEnum *LP = (I % 9 == 5) ? nullptr : L.data();
    kbitmap_t *MP = (I % 7 == 3) ? nullptr : &Modes;

    const std::string Want = Tree(N, LP, MP, Children, Client, NullVal, Extra.data());
    // Starting with text shows that the writer appends on success and leaves the string untouched
    // on failure.
    std::string Got = "prefix";
    const int RC = KNodeToXMLText(N, "node", LP, MP, Children, Client, NullVal, Extra.data(), Got);
    if (Want == "FAILURE") {
      EXPECT_EQ(FAILURE, RC) << "node " << I;
      EXPECT_EQ("prefix", Got);
      continue;
    }
    ASSERT_EQ(SUCCESS, RC) << "node " << I;
    ASSERT_EQ("prefix" + Want, Got) << "node " << I;
    Checked++;
    if (Want.find("</node>") != std::string::npos)
      WithChildren++;
  }
  // Keeps the comparison from passing emptily: at most 49 of the 400 nodes may take the failure
  // branch.
  EXPECT_GT(Checked, 350);
  EXPECT_GT(WithChildren, 50);
}

// A reply holding node elements pre-rendered by KNodeToXMLText writes, in the plain and in the
// canonical (signed) form, the text of the reply holding the tree path's elements.
TEST_F(KNodeXMLTextTest, PreRenderedElementsWriteAsTheTreeInBothForms)
{
  const char *const ExtraNames[] = {"blockreason", "RACK", "SLOT", "NETADDR", "zz"};
  // Two replies are built side by side, one from trees and one from ready-made text. Each node
  // must go into both or neither, or the final comparison would line up different elements.
  kxml_t *TreeData = nullptr, *PreData = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&TreeData, "Data"));
  ASSERT_EQ(SUCCESS, KXMLCreateE(&PreData, "Data"));
  int Written = 0;
  for (int I = 0; I < 200; I++) {
    knode_t *N = Node(I);
    ASSERT_NE(nullptr, N);
    const std::vector<KNodeAttrEnum> L = List();
    kbitmap_t Modes;
    if (Pick(2) == 1)
      bmset(&Modes, kcmVerbose);
    const bool Children = Pick(3) != 0;
    std::vector<std::string> XVals;
    std::vector<const char *> Extra;
    const int XCount = Pick(4);
    // As in the previous test, this keeps the pointers stored in Extra valid while values are
    // added.
    XVals.reserve(XCount);
    for (int K = 0; K < XCount; K++) {
      Extra.push_back(ExtraNames[Pick(5)]);
      XVals.push_back(Text());
      Extra.push_back(XVals.back().c_str());
    }
    Extra.push_back(nullptr);

    kxml_t *E = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "node"));
    ASSERT_EQ(SUCCESS, KNodeToXML(N, E, L.data(), &Modes, Children, true, nullptr, nullptr));
    for (const char *const *X = Extra.data(); X[0] != nullptr; X += 2)
      KXMLSetAttr(E, X[0], X[1], kdfString);
    std::string Own;
    // Here failure is an accepted outcome, provided that the tree writer refuses the same node;
    // the node is then skipped for both replies.
    if (KNodeToXMLText(N, "node", L.data(), &Modes, Children, true, nullptr, Extra.data(),
                       Own) == FAILURE) {
      // A name the text form refuses: the tree is not written either.
      EXPECT_EQ(FAILURE, KXMLToKString(E, Own, nullptr, TRUE, TRUE)) << "node " << I;
      KXMLDestroyE(&E);
      continue;
    }
    kxml_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KXMLCreateTextE(&P, "node", Own.data(), Own.size()));
    // Alone, each as the root of its reply.
    for (unsigned char Canonical : {FALSE, TRUE}) {
      std::string A, B;
      ASSERT_EQ(SUCCESS, KXMLToKString(E, A, nullptr, TRUE, Canonical));
      ASSERT_EQ(SUCCESS, KXMLToKString(P, B, nullptr, TRUE, Canonical));
      ASSERT_EQ(A, B) << "node " << I << " canonical " << int(Canonical);
    }
    // Once added, the elements go away with their parents, so only the two replies are destroyed
    // at the end. The skipped branch above has to destroy its own element.
    ASSERT_EQ(SUCCESS, KXMLAddE(TreeData, E));
    ASSERT_EQ(SUCCESS, KXMLAddE(PreData, P));
    Written++;
  }
  ASSERT_GT(Written, 120);
  // Indexed by the Canonical flag: the plain text lands in 0 and the canonical in 1.
  std::string Forms[2];
  for (unsigned char Canonical : {FALSE, TRUE}) {
    std::string A;
    ASSERT_EQ(SUCCESS, KXMLToKString(TreeData, A, nullptr, TRUE, Canonical));
    ASSERT_EQ(SUCCESS, KXMLToKString(PreData, Forms[Canonical], nullptr, TRUE, Canonical));
    EXPECT_EQ(A, Forms[Canonical]) << "canonical " << int(Canonical);
  }
  // If the two forms were equal, the canonical pass would only repeat the plain one and prove
  // nothing about it.
  EXPECT_NE(Forms[0], Forms[1]) << "the canonical form closes the empty elements";
  KXMLDestroyE(&TreeData);
  KXMLDestroyE(&PreData);
}

TEST_F(KNodeXMLTextTest, ExtraAttributesFollowTheSetRules)
{
  knode_t *N = Node(0);
  ASSERT_NE(nullptr, N);
  // Replaces the random address, which could be empty, so that NETADDR is present before the extra
  // pairs act on it.
  N->NetAddr = "10.0.0.1";
  const KNodeAttrEnum L[] = {knaNetAddr, knaNodeID, knaNONE};
  struct Case {
    std::vector<const char *> Extra;
  };
  const Case Cases[] = {
      {{"NETADDR", "", nullptr}},                         // present attribute emptied
      {{"NETADDR", "", "NETADDR", "x", nullptr}},         // emptied, then set again
      {{"zz", "", nullptr}},                              // absent and empty: left out
      {{"zz", "1", "zz", "", "aa", "2", nullptr}},        // set then emptied
      {{"NODEID", nullptr, "NETADDR", "<>", nullptr}},    // null value is the empty one
      {{"", "ignored", "b", "1", nullptr}},               // an empty name is refused
  };
  for (const Case &C : Cases) {
    // The tree path supplies the expected text, so a change to its set rules must be matched in
    // the direct writer.
    const std::string Want = Tree(N, L, nullptr, false, false, nullptr, C.Extra.data());
    std::string Got;
    // An empty name is skipped and the call still succeeds, unlike the name with a space in the
    // next test, which makes the whole call fail.
    ASSERT_EQ(SUCCESS, KNodeToXMLText(N, "node", L, nullptr, false, false, nullptr,
                                      C.Extra.data(), Got));
    EXPECT_EQ(Want, Got);
  }
}

TEST_F(KNodeXMLTextTest, NamesTheTextFormRefusesFail)
{
  knode_t *N = Node(0);
  ASSERT_NE(nullptr, N);
  const KNodeAttrEnum L[] = {knaNodeID, knaNONE};
  const char *const Bad[] = {"bad name", "x", nullptr};
  EXPECT_EQ("FAILURE", Tree(N, L, nullptr, false, false, nullptr, Bad));
  std::string Out = "kept";
  EXPECT_EQ(FAILURE, KNodeToXMLText(N, "node", L, nullptr, false, false, nullptr, Bad, Out));
  EXPECT_EQ("kept", Out);
  // Set empty, the bad name never enters the element.
  const char *const BadEmpty[] = {"bad name", "", nullptr};
  // The lambda runs at once and hands back the direct writer's text, so one statement checks both
  // its return code and its match with the tree.
  EXPECT_EQ(Tree(N, L, nullptr, false, false, nullptr, BadEmpty), [&] {
    std::string S;
    EXPECT_EQ(SUCCESS,
              KNodeToXMLText(N, "node", L, nullptr, false, false, nullptr, BadEmpty, S));
    return S;
  }());
  // The element name is held to the same rule as attribute names. Out still holds "kept" after
  // both of these failures.
  EXPECT_EQ(FAILURE, KNodeToXMLText(N, "bad name", L, nullptr, false, false, nullptr, nullptr, Out));
  EXPECT_EQ(FAILURE, KNodeToXMLText(nullptr, "node", L, nullptr, false, false, nullptr, nullptr, Out));
  EXPECT_EQ("kept", Out);
}

} // namespace
