// Node XML written as text into the reply's data element: the replies of every handler that
// answers with node elements are the same bytes on the wire as the tree of one element per
// node gave, signed and unsigned, and the data element takes text only when nothing else is
// in it or will be added to it.
#include "KUINodeReply.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeAttr.h"
#include "KPeer.h"
#include "KRM.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUIDiag.h"
#include "KUINode.h"
#include "KUISched.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Compares two ways of building a node reply: as a tree of elements, with the text switch off, and
// as ready-made text in the data element, with it on. Nodes() fills the node table with awkward
// values, Wire() carries a request through the server and returns the reply, and the tests compare
// both results byte for byte. The last two tests use a bare socket to check when the data element
// accepts text and how that text is written. The switch, KSched and the node, KRM and credential
// tables outlive a test, so SetUp and TearDown reset them.
class KUINodeReplyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KNodeTableReset();
    kuitest::AddAdmin(1, "root");
    // A fixed time, equal to the nodes' own times below, keeps the clock from making two replies
    // to one request differ.
    KSched.Time = 1700000000;
    KUIReplySetTextData(true);
    // The template node, as the configuration loader makes it.
    KSched.DefaultN = new knode_t{};
    KUStrCpy(KSched.DefaultN->Name, "DEFAULT", sizeof(KSched.DefaultN->Name));
    // The row that asks for DEFAULT expects one node element even with an empty node table, so
    // that element can only come from this template.
    KSched.DefaultN->MaxLoad = 2.5;
  }
  void TearDown() override
  {
    // The fixture made the template with new, so it deletes it here and clears the pointer before
    // the resets below run, leaving them no dangling pointer in KSched.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    // A failed ASSERT in the peer test can leave its loop while the switch is still off; without
    // this line the next test would start on the wrong road.
    KUIReplySetTextData(true);
    KNodeTableReset();
    KRMTableReset();
    KCredTableReset();
    KSchedReset();
  }
  // Adds an idle node whose available resources equal its configured ones (4 processors, 1000 of
  // memory) and whose times are fixed. Callers change only the fields their case needs.
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->State = N->EState = knsIdle;
    N->StateMTime = N->ATime = 1700000000;
    N->CRes.Procs = N->ARes.Procs = 4;
    N->CRes.Mem = N->ARes.Mem = 1000;
    bmset(&N->IFlags, knifRMDetected);
    return N;
  }
  // Nodes whose elements hold escapes, extra attributes, generic resources and messages,
  // and the global node.
  static void Nodes()
  {
    // Both generic resource names are registered before the KNodeSetAttr calls below use them in
    // their lists.
    KUMAGetIndex(keGRes, "gpu", kAdd);
    KUMAGetIndex(keGRes, "lic", kAdd);
    knode_t *A = Node("a1");
    A->RackIndex = 3;
    A->SlotIndex = 12;
    // This value is written as element text, where the ampersand and angle brackets must be
    // escaped but the quotes stay as they are. The second variable covers an empty value.
    A->Variables["site"] = "east & \"west\" <x>";
    A->Variables["bare"] = "";
    // The message ends up in an attribute, so besides the angle brackets its line break and tab
    // need character references.
    A->Message = "fan <noisy>\n\tnow";
    snprintf(A->Location, sizeof(A->Location), "%s", "r<1>&'q'");
    KNodeSetAttr(A, knaCfgGRes, (void **)"gpu:4,lic:2", kdfString, kSet);
    // Only gpu is listed as available, and with 3 instead of 4, so the configured and available
    // lists differ in both length and count.
    KNodeSetAttr(A, knaAvlGRes, (void **)"gpu:3", kdfString, kSet);
    KNodeSetAttr(A, knaFeatures, (void **)"fast,ssd", kdfString, kSet);
    KMBAdd(&A->MB, "check <cable> & \"fan\"", nullptr, kmbtAnnotation, 0, 0, nullptr);
    knode_t *B = Node("b2");
    // A node that is down and has no processors covers the zero values, as a contrast to the four
    // processors of a1.
    B->CRes.Procs = B->ARes.Procs = 0;
    B->State = knsDown;
    knode_t *C = Node("c3");
    C->State = knsBusy;
    // The load of 7.5 lies above both the node's 4 processors and the template's MaxLoad of 2.5.
    C->Load = 7.5;
    knode_t *G = nullptr;
    // The global node is added directly and not through Node(), so it gets none of the idle state,
    // processors or memory set there; the test gives it only its 8 lic.
    EXPECT_EQ(SUCCESS, KNodeAdd("GLOBAL", &G));
    if (G != nullptr)
      KNodeSetAttr(G, knaCfgGRes, (void **)"lic:8", kdfString, kSet);
  }
  // The reply the server sends to Request from Auth, through the request intake, the
  // handler and the envelope.
  static std::string Wire(const std::string &Request, const char *Auth, bool Signed, bool Text)
  {
    // The switch has to be set before the request is processed, because the handler builds its
    // data element during that call.
    KUIReplySetTextData(Text);
    // Each call opens its own connection, so the second road cannot pick up a reply or request
    // left by the first.
    kuitest::Conn C(kwpS32, Auth);
    if (!Signed) {
      // An unsigned reply needs both the algorithm and the key cleared on the connection.
      C.S.CSAlgo = kcsaNONE;
      C.S.CSKey.Set(nullptr);
    }
    C.SSSRequest(Request.c_str());
    // EXPECT and not ASSERT: a refused or failed request must still reach the line that restores
    // the switch, and its reply is still returned for the caller to check.
    EXPECT_EQ(SUCCESS, KSysProcessRequest(&C.S, TRUE));
    KUIReplySetTextData(true);
    return C.Reply();
  }
  // Counts by searching again one character after each hit. Callers pass the opening of the node
  // tag with its trailing space, so a longer tag name that merely begins with the same letters is
  // not counted.
  static int Count(const std::string &T, const char *What)
  {
    int N = 0;
    for (size_t At = T.find(What); At != std::string::npos; At = T.find(What, At + 1))
      N++;
    return N;
  }
};

// Other tests pick rows by position (0, 1, 4, 6, 7, 9 and 13), so new rows belong at the end and
// existing ones must keep their order.
struct NodeReplyRow {
  const char *Name, *Request, *Auth;
  // "<node " in the reply with the fixture's nodes and without; -1: a refusal (an unknown
  // node in a diagnosis too).
  int NodeElements, WithoutNodes;
};

// Every handler answering with node XML, in each display mode, as a plain user, an
// administrator and with eligibility; both roads give the same bytes.
const NodeReplyRow NodeReplyRows[] = {
    {"checknode one node", R"(<Request action="check" flags="XML"><Object>node</Object><Where name="NODEID">a1</Where></Request>)",
     "root", 2, -1},
    {"checknode all verbose", R"(<Request action="check" flags="XML,VERBOSE"><Object>node</Object><Where name="NODEID">ALL</Where></Request>)",
     "root", 7, 0},
    {"checknode global", R"(<Request action="check" flags="XML"><Object>node</Object><Where name="NODEID">GLOBAL</Where></Request>)",
     "root", 1, -1},
    {"checknode by a plain user", R"(<Request action="check" flags="XML"><Object>node</Object><Where name="NODEID">a1</Where></Request>)",
     "alice", -1, -1},
    {"knodectl diagnosis of a list", R"(<Request action="query" args="diag" flags="XML"><Object>node</Object><Where name="name">c3,a1</Where></Request>)",
     "root", 3, -1},
    {"knodectl diagnosis of all, verbose", R"(<Request action="query" args="diag" flags="VERBOSE"><Object>node</Object></Request>)",
     "root", 4, 0},
    {"knodectl diagnosis of an unknown node", R"(<Request action="query" args="diag"><Object>node</Object><Where name="name">zz</Where></Request>)",
     "root", -1, -1},
    {"knodectl list", R"(<Request action="list"><Object>node</Object><Where name="name">x:[abc].*</Where></Request>)",
     "root", 4, -1},
    {"knodectl list of one node", R"(<Request action="list"><Object>node</Object><Where name="name">b2</Where></Request>)",
     "root", 1, -1},
    {"kdiag of nodes", R"(<Request action="diagnose" flags="XML"><Object>node</Object></Request>)",
     "root", 4, 0},
    {"kdiag of listed nodes, verbose", R"(<Request action="diagnose" flags="XML,VERBOSE" op="b2,a1"><Object>node</Object></Request>)",
     "root", 3, -1},
    {"kdiag of the template node", R"(<Request action="diagnose" flags="XML" op="DEFAULT"><Object>node</Object></Request>)",
     "root", 4, 1},
    {"kdiag with eligibility", R"(<Request action="diagnose" flags="XML"><Object>node</Object><Where name="access">user:root</Where></Request>)",
     "root", 4, 0},
    {"kdiag of an unknown node", R"(<Request action="diagnose" flags="XML" op="zz"><Object>node</Object></Request>)",
     "root", -1, -1},
    {"kdiag by a plain user", R"(<Request action="diagnose" flags="XML"><Object>node</Object></Request>)",
     "alice", -1, -1},
};

TEST_F(KUINodeReplyTest, EveryHandlersReplyKeepsItsBytes)
{
  for (bool Empty : {false, true}) {
    // The second pass needs a table that is really empty, so the nodes of the first pass are
    // dropped here.
    KNodeTableReset();
    if (!Empty)
      Nodes();
    for (const NodeReplyRow &R : NodeReplyRows) {
      for (bool Signed : {true, false}) {
        SCOPED_TRACE(std::string(R.Name) + (Signed ? ", signed" : ", unsigned") +
                     (Empty ? ", no nodes" : ""));
        // The same request is sent twice with nothing changed in between but the switch, so a
        // difference between the replies comes from the road taken.
        const std::string Tree = Wire(R.Request, R.Auth, Signed, false);
        const std::string Text = Wire(R.Request, R.Auth, Signed, true);
        // For a signed request the comparison covers the signature too, so the text has to be
        // signed as exactly the same content as the tree.
        EXPECT_EQ(Tree, Text);
        // Two empty strings would also compare equal, so the reply must be shown to hold an
        // envelope.
        ASSERT_NE(std::string::npos, Text.find("<Envelope")) << Text;
        // Guards the signed and unsigned cases themselves: if the key setup in Wire() had no
        // effect, both passes would quietly test the same thing.
        EXPECT_EQ(Signed, Text.find("<SignatureValue>") != std::string::npos);
        const int Want = Empty ? R.WithoutNodes : R.NodeElements;
        // Code 000 marks success. A refused row is only required to lack it here; the text of the
        // refusal is checked in the next test.
        if (Want >= 0) {
          EXPECT_EQ(Want, Count(Text, "<node ")) << Text;
          EXPECT_NE(std::string::npos, Text.find("<Code>000</Code>")) << Text;
        } else {
          EXPECT_EQ(std::string::npos, Text.find("<Code>000</Code>")) << Text;
        }
      }
    }
  }
}

// A diagnosis naming an unknown node or job is refused with its error line, on both roads,
// signed and unsigned: never a success with an empty data element. For a node the line is
// the one the text table shows.
TEST_F(KUINodeReplyTest, AnUnknownNodeOrJobIsRefusedWithItsErrorLine)
{
  Nodes();
  // Inside this test the name Node is this text and hides the fixture's helper of the same name,
  // so nodes can only be made through Nodes().
  const char *const Node = "ERROR:  cannot locate specified resource zz";
  struct Row {
    const char *Name, *Request, *Line;
  };
  // Two rows mix the known a1 with the unknown zz, to show that one bad name refuses the whole
  // request. The job rows differ in where they fail: a number that is not found, an empty number,
  // and a prefix that is not recognised.
  const Row Rows[] = {
      {"kdiag of an unknown node", NodeReplyRows[13].Request, Node},
      {"kdiag of a known and an unknown node",
       R"(<Request action="diagnose" flags="XML" op="a1,zz"><Object>node</Object></Request>)",
       Node},
      {"knodectl diagnosis of an unknown node", NodeReplyRows[6].Request, Node},
      {"knodectl diagnosis in XML of a known and an unknown node",
       R"(<Request action="query" args="diag" flags="XML"><Object>node</Object><Where name="name">a1,zz</Where></Request>)",
       Node},
      {"kdiag with eligibility for an unknown job",
       R"(<Request action="diagnose" flags="XML"><Object>node</Object><Where name="access">job:999</Where></Request>)",
       "ERROR:  cannot locate job '999'"},
      {"kdiag with eligibility for no job",
       R"(<Request action="diagnose" flags="XML"><Object>node</Object><Where name="access">job:</Where></Request>)",
       "ERROR:  job not specified"},
      {"kdiag with eligibility for a malformed job",
       R"(<Request action="diagnose" flags="XML"><Object>node</Object><Where name="access">xjob:1</Where></Request>)",
       "ERROR:  job not specified"},
  };
  for (const Row &R : Rows) {
    for (bool Signed : {true, false}) {
      SCOPED_TRACE(std::string(R.Name) + (Signed ? ", signed" : ", unsigned"));
      const std::string Tree = Wire(R.Request, "root", Signed, false);
      const std::string Text = Wire(R.Request, "root", Signed, true);
      EXPECT_EQ(Tree, Text);
      EXPECT_EQ(std::string::npos, Text.find("<Code>000</Code>")) << Text;
      EXPECT_NE(std::string::npos, Text.find(R.Line)) << Text;
      // No node may slip out with the error: for a1,zz the element of a1 must not be in the reply
      // although that node exists.
      EXPECT_EQ(0, Count(Text, "<node ")) << Text;
    }
  }
  // The text table says the same of a node (and stays as it was).
  const std::string Table = Wire(
      R"(<Request action="diagnose" op="zz"><Object>node</Object></Request>)", "root", true,
      true);
  // This request carries no XML flag, so it is answered as a table, and the same error line is
  // expected there.
  EXPECT_NE(std::string::npos, Table.find(Node)) << Table;
}

// The escapes and generic resources reach the client as the tree wrote them.
TEST_F(KUINodeReplyTest, EscapesAndGenericResourcesReachTheClient)
{
  Nodes();
  const std::string T = Wire(NodeReplyRows[0].Request, "root", true, true);
  // The quotes inside the value stay bare because this is element text, where only the markup
  // characters need escaping.
  EXPECT_NE(std::string::npos, T.find(">east &amp; \"west\" &lt;x&gt;<")) << T;
  EXPECT_NE(std::string::npos, T.find(" GRES=\"gpu=4;lic=2\"")) << T;
  // An XML parser turns a raw line break or tab inside an attribute into a space, so they must
  // travel as character references for the client to get the message back unchanged.
  EXPECT_NE(std::string::npos, T.find(" OLDMESSAGE=\"fan &lt;noisy&gt;&#10;&#9;now\"")) << T;
  // The node elements sit directly in the data element, with no wrapper or white space before the
  // first or after the last.
  EXPECT_NE(std::string::npos, T.find("<Data><node ")) << T;
  EXPECT_NE(std::string::npos, T.find("></node></Data>")) << T;
}

// A peer's cluster query answers with the nodes as text; its full query (nodes, jobs and
// reservations in one element) keeps the tree. Both give the tree's bytes.
TEST_F(KUINodeReplyTest, PeerQueriesKeepTheirBytes)
{
  KSched.M[kxoRM] = KMAX_RM;
  krm_t *P = &KRM[0];
  // The record is filled in by hand with the name, type, state and client flag that a first
  // contact from this peer would give it.
  KUStrCpy(P->Name, "east.INBOUND", sizeof(P->Name));
  KUStrCpy(P->ClientName, "east", sizeof(P->ClientName));
  P->Type = krmtKuvo;
  P->State = krmsActive;
  P->IsInitialized = TRUE;
  bmset(&P->Flags, krmfClient);
  kpsi_t *Peer = nullptr;
  ASSERT_EQ(SUCCESS, KPeerAdd("east", &Peer));
  // The right is given to the name with an upper-case prefix while the handler below is called
  // with a lower-case one.
  kuitest::AddAdmin(1, "PEER:east");
  for (bool Empty : {false, true}) {
    KNodeTableReset();
    if (!Empty)
      Nodes();
    for (const char *Args : {"cluster", "ALL"}) {
      for (bool Signed : {true, false}) {
        SCOPED_TRACE(std::string(Args) + (Signed ? ", signed" : ", unsigned") +
                     (Empty ? ", no nodes" : ""));
        // One socket per road keeps the two requests and replies apart; index 0 is the tree and
        // index 1 the text.
        ksocket_t S[2];
        std::string Got[2];
        for (int Road = 0; Road < 2; Road++) {
          KUIReplySetTextData(Road == 1);
          S[Road].WireProtocol = kwpS32;
          if (Signed) {
            // Both roads sign with the same algorithm and key, otherwise the signatures would
            // differ even for equal content.
            S[Road].CSAlgo = kcsaHMAC64;
            S[Road].CSKey.Set("test-key");
          }
          const std::string Req = std::string(R"(<Request action="squery" args=")") + Args +
                                  R"(" flags="XML"><Object>sched</Object></Request>)";
          ASSERT_EQ(SUCCESS, KXMLFromString(&S[Road].RDE, Req.c_str()));
          EXPECT_EQ(SUCCESS, KUISchedCtl(&S[Road], nullptr, "peer:east"));
          // Equal bytes alone would not show which road was taken, so the cluster query must also
          // have left text in its data element. The ALL query is not held to this.
          if (Road == 1 && std::string(Args) == "cluster") {
            EXPECT_TRUE(S[Road].SDE != nullptr && S[Road].SDE->Text != nullptr);
          }
          ASSERT_EQ(SUCCESS, KUISCreateFrameText(&S[Road], FALSE, TRUE, Got[Road], nullptr));
          // When no frame text is handed back, the frame is written out from the element tree in
          // SE, so both cases end in a string that can be compared.
          if (Got[Road].empty())
            KXMLToKString(S[Road].SE, Got[Road], nullptr, TRUE, TRUE);
          KXMLDestroyE(&S[Road].RDE);
          KXMLDestroyE(&S[Road].SDE);
          KXMLDestroyE(&S[Road].SE);
          KSUFree(&S[Road]);
        }
        KUIReplySetTextData(true);
        EXPECT_EQ(Got[0], Got[1]);
        // The four are a1, b2, c3 and GLOBAL. Both queries must give the same count, although ALL
        // can also carry other kinds of elements.
        EXPECT_EQ(Empty ? 0 : 4, Count(Got[1], "<node ")) << Got[1];
      }
    }
  }
}

// The handlers take the text road: their data element is one pre-rendered element.
TEST_F(KUINodeReplyTest, HandlersAnswerWithOneTextElement)
{
  Nodes();
  struct Row {
    const char *Name;
    // The handlers share one signature, so they can be called directly, without the intake and
    // envelope that Wire() goes through.
    int (*H)(ksocket_t *, kbitmap_t *, const char *);
    const char *Request;
  };
  const Row Rows[] = {
      {"checknode", KUICheckNode, NodeReplyRows[1].Request},
      {"knodectl", KUINodeCtl, NodeReplyRows[4].Request},
      {"knodectl list", KUINodeCtl, NodeReplyRows[7].Request},
      {"kdiag", KUIDiagnose, NodeReplyRows[9].Request},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksocket_t S;
    S.WireProtocol = kwpS32;
    ASSERT_EQ(SUCCESS, KXMLFromString(&S.RDE, R.Request));
    EXPECT_EQ(SUCCESS, R.H(&S, nullptr, "root"));
    // An ASSERT, because the next lines read through the pointer.
    ASSERT_NE(nullptr, S.SDE);
    EXPECT_NE(nullptr, S.SDE->Text);
    // The text is kept whole and not parsed into children, so a reader that walks the children of
    // the reply would find none.
    EXPECT_EQ(0, S.SDE->CCount);
    // Read back, it is the tree a client reads.
    kxml_t *Back = nullptr;
    ASSERT_EQ(SUCCESS, KXMLDupE(S.SDE, &Back));
    // Copying the element parses its text into real children. Each request here matches several
    // nodes, hence more than one child.
    EXPECT_GT(Back->CCount, 1);
    KXMLDestroyE(&Back);
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KSUFree(&S);
  }
}

TEST_F(KUINodeReplyTest, DataTakesTextOnlyWhenNothingElseIsInIt)
{
  struct Row {
    const char *Name;
    // Brings a fresh socket into the state under test before the reply is asked to take text.
    std::function<void(ksocket_t &)> Make;
    bool Want;
  };
  // The row that already holds text shows that a second set is refused and not appended. In the
  // log-file row there is no data element yet, but the note to come is enough to refuse.
  const Row Rows[] = {
      {"no data element", [](ksocket_t &) {}, true},
      {"empty Data", [](ksocket_t &S) { KXMLCreateE(&S.SDE, "Data"); }, true},
      {"Data with an attribute",
       [](ksocket_t &S) {
         KXMLCreateE(&S.SDE, "Data");
         KXMLSetAttr(S.SDE, "a", "1", kdfString);
       },
       false},
      {"Data with a value",
       [](ksocket_t &S) {
         KXMLCreateE(&S.SDE, "Data");
         KXMLSetVal(S.SDE, "text", kdfString);
       },
       false},
      {"Data with a child",
       [](ksocket_t &S) {
         KXMLCreateE(&S.SDE, "Data");
         KXMLAddChild(S.SDE, "job", nullptr, nullptr);
       },
       false},
      {"Data with CDATA",
       [](ksocket_t &S) {
         KXMLCreateE(&S.SDE, "Data");
         KXMLAddCData(S.SDE, "x");
       },
       false},
      {"another element", [](ksocket_t &S) { KXMLCreateE(&S.SDE, "Other"); }, false},
      {"already text", [](ksocket_t &S) { KXMLCreateTextE(&S.SDE, "Data", "<Data/>", 7); },
       false},
      {"a log-file note follows",
       [](ksocket_t &S) { KUStrDup(&S.LogFile, "req.log"); }, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    ksocket_t S;
    S.WireProtocol = kwpS32;
    R.Make(S);
    EXPECT_EQ(R.Want, KUIReplyDataTakesText(&S));
    kxml_t *Before = S.SDE;
    std::string Inner = "<node NODEID=\"n1\"/>";
    // The setter must agree with the query above: it succeeds exactly where the query said yes.
    EXPECT_EQ(R.Want ? SUCCESS : FAILURE, KUIReplySetDataText(&S, Inner));
    if (!R.Want) {
      // Comparing pointers shows that a refused call neither replaced the element nor made one; in
      // the log-file row it has to stay null.
      EXPECT_EQ(Before, S.SDE) << "left as it was";
    }
    KUIReplySetTextData(false);
    EXPECT_FALSE(KUIReplyDataTakesText(&S));
    KUIReplySetTextData(true);
    KXMLDestroyE(&S.SDE);
    KSUFree(&S);
  }
  EXPECT_FALSE(KUIReplyDataTakesText(nullptr));
}

// Set as text, the data element is written as the tree of the same elements would be, in
// both forms and as an empty element.
TEST_F(KUINodeReplyTest, DataTextWritesAsTheTree)
{
  // The empty string covers an empty data element. The escaped ampersand shows that the text is
  // taken as finished XML: escaping it once more would no longer match the tree.
  for (const char *Inner : {"", "<node NODEID=\"a&amp;b\"/>",
                            "<node NODEID=\"n1\"><MESSAGES><message/></MESSAGES></node><x/>"}) {
    SCOPED_TRACE(Inner);
    ksocket_t S;
    S.WireProtocol = kwpS32;
    std::string In = Inner;
    ASSERT_EQ(SUCCESS, KUIReplySetDataText(&S, In));
    kxml_t *Tree = nullptr;
    const std::string Whole = std::string("<Data>") + Inner + "</Data>";
    ASSERT_EQ(SUCCESS, KXMLFromString(&Tree, Whole.c_str()));
    // The inner loop runs for both output forms, since the text has to match the tree in each of
    // them.
    for (unsigned char Canonical : {FALSE, TRUE}) {
      kxml_t *Parent[2] = {nullptr, nullptr};
      std::string Out[2];
      for (int I = 0; I < 2; I++) {
        KXMLCreateE(&Parent[I], "Response");
        kxml_t *D = nullptr;
        if (I == 0)
          KXMLDupE(Tree, &D);
        else
          KXMLCreateTextE(&D, "Data", S.SDE->Text, S.SDE->TextLen);
        ASSERT_NE(nullptr, D);
        // From here the element belongs to its parent, which is why only the parents are destroyed
        // below.
        KXMLAddE(Parent[I], D);
        ASSERT_EQ(SUCCESS, KXMLToKString(Parent[I], Out[I], nullptr, TRUE, Canonical));
      }
      EXPECT_EQ(Out[0], Out[1]);
      KXMLDestroyE(&Parent[0]);
      KXMLDestroyE(&Parent[1]);
    }
    KXMLDestroyE(&Tree);
    KXMLDestroyE(&S.SDE);
    KSUFree(&S);
  }
}

} // namespace
