// The node commands: knodectl requests and node changes by requestor standing, checknode's
// node selection, the thread-safe query's refusal, and the showstate placement map.
#include "KUINode.h"

#include <string>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KMB.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KVM.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo-vm.h"

// Runs the node command handlers against a small server: three idle nodes, two administrators and
// a fixed clock. Each test passes XML text through Send, which calls one handler directly and
// keeps its text answer in Reply for comparison with the expected wording. The user, node and
// scheduler tables are global, so they are reset before and after each test. Within one test the
// tables persist between calls to Send; only the request and reply trees are renewed, so a later
// request sees what an earlier one changed.
class KUINodeCtlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KNodeTableReset();
    kuitest::AddAdmin(1, "root");
    kuitest::AddAdmin(3, "helper");
    // A fixed clock lets tests compare derived values exactly, such as the message expiry
    // 1700000000 + 86400 and the time in the "sys" line of showstate.
    KSched.Time = 1700000000;
    KSched.Iteration = 4;
    // Sixteen slots to a rack: with twenty unplaced nodes, numbers 17 to 20 spill into rack 2.
    KSched.DefaultRackSize = 16;
    for (const char *Name : {"n1", "n2", "n3"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
      N->State = knsIdle;
    }
  }
  void TearDown() override
  {
    // The trees of the last Send live until here, because tests may read S.SDE after Send has
    // returned.
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KNodeTableReset();
    KCredTableReset();
    KSchedReset();
  }
  // Frees the trees of the previous call, parses the request into S.RDE, runs the handler with
  // null flags and copies the text of S.SDE into Reply. Reply is empty both when there is no reply
  // element and when that element has no text of its own, so an answer made of child elements must
  // be read from S.SDE instead. The handler's return code is passed back unjudged.
  int Send(int (*H)(ksocket_t *, kbitmap_t *, const char *), const std::string &Request,
           const char *Auth)
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Request.c_str())) << Request;
    const int RC = H(&S, nullptr, Auth);
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  // Looks the node up anew on each call. The return code of KNodeFind is not examined and callers
  // dereference the result, so pass only names that are in the table.
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    KNodeFind(Name, &N);
    return N;
  }
  ksocket_t S;
  std::string Reply;
};

TEST_F(KUINodeCtlTest, RequestsAndRefusals)
{
  // Reply is compared as the whole text, so line ends count: the power refusal has none, and a
  // plain check must answer with nothing at all.
  struct Row {
    const char *Name, *Auth, *Request;
    int RC;
    const char *Reply;
  };
  const Row Rows[] = {
      {"destroy needs dynamic nodes", "root",
       R"(<Request action="destroy"><Object>node</Object><Where name="name">n1</Where></Request>)",
       FAILURE, "ERROR:  invalid subcommand received (destroy)\n"},
      {"unknown action", "root",
       R"(<Request action="frob"><Object>node</Object><Where name="name">n1</Where></Request>)",
       FAILURE, "ERROR:  invalid subcommand received (frob)\n"},
      {"no expression", "root", R"(<Request action="modify"><Object>node</Object></Request>)",
       FAILURE, "ERROR:  no node expression received\n"},
      {"query without expression", "root",
       R"(<Request action="query"><Object>node</Object></Request>)", FAILURE,
       "ERROR:  no node expression specified\n"},
      {"unknown node", "root",
       R"(<Request action="check"><Object>node</Object><Where name="name">n9</Where></Request>)",
       FAILURE, "ERROR:  invalid node expression received '^n9$' : no nodes found\n"},
      {"check validates only", "root",
       R"(<Request action="check"><Object>node</Object><Where name="name">n1</Where></Request>)",
       SUCCESS, ""},
      {"busy is no settable state", "root",
       R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where><Set name="state">Busy</Set></Request>)",
       FAILURE, "ERROR: unsupported state specified (Busy) - use 'drained' or 'idle'\n"},
      {"no such state", "root",
       R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where><Set name="state">sleepy</Set></Request>)",
       FAILURE, "ERROR:  invalid node state specified (sleepy)\n"},
      {"classes may only be removed", "root",
       R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where><Set name="class" op="add">batch</Set></Request>)",
       FAILURE, "ERROR:  only removing classes supported\n"},
      {"unknown attribute", "root",
       R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where><Set name="colour">red</Set></Request>)",
       FAILURE, "ERROR:  invalid argument received (colour)\n"},
      {"power needs on or off", "root",
       R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where><Set name="power">dim</Set></Request>)",
       FAILURE, "invalid power value specified"},
      {"variable on the first node", "root",
       R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where><Set name="variable" op="add">A=1</Set></Request>)",
       SUCCESS, "variable 'A=1' added on node n1\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(KUINodeCtl, R.Request, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
    // Holds for refused and accepted requests alike. The rows share one n1, so a state change that
    // slipped through would show at the row that made it.
    EXPECT_EQ(knsIdle, Node("n1")->State);
  }
}

// SetUp registers only root and helper, so alice has no standing here.
TEST_F(KUINodeCtlTest, PlainUserMayNotModify)
{
  EXPECT_EQ(FAILURE, Send(KUINodeCtl,
                          R"(<Request action="modify"><Object>node</Object><Where name="name">n1</Where>)"
                          R"(<Set name="message">hello</Set></Request>)",
                          "alice"));
  EXPECT_EQ("user 'alice' not authorized for node 'n1'\n", Reply);
  // The refusal has to come before the change: no message may be left on the node.
  EXPECT_EQ(nullptr, Node("n1")->MB);
}

// A VM on a node is changed (powered, given a system) only with the rights the node's own
// change needs.
TEST_F(KUINodeCtlTest, PlainUserMayNotModifyAVMOnANode)
{
  kvm_t *V = nullptr;
  ASSERT_EQ(SUCCESS, KVMAdd("vm1", &V));
  // This pointer ties the VM to its node; the refusal expected below names n1, not vm1.
  V->N = Node("n1");
  struct Row {
    const char *Name, *Set;
  };
  const Row Rows[] = {
      {"power", R"(<Set name="state">stop</Set>)"},
      {"system", R"(<Set name="os">other</Set>)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, Send(KUINodeCtl,
                            std::string(R"(<Request action="modify"><Object>node</Object>)"
                                        R"(<Where name="name">n1:vm1</Where>)") +
                                R.Set + "</Request>",
                            "alice"));
    EXPECT_EQ("user 'alice' not authorized for node 'n1'\n", Reply);
    // An administrator's request reaches the change itself.
    Send(KUINodeCtl,
         std::string(R"(<Request action="modify"><Object>node</Object>)"
                     R"(<Where name="name">n1:vm1</Where>)") +
             R.Set + "</Request>",
         "root");
    // Reply now holds the answer to root's request. Its outcome is left open, since the test only
    // requires that the request was not stopped at authorization.
    EXPECT_EQ(std::string::npos, Reply.find("not authorized")) << Reply;
  }
  // TearDown does not reset the VM table, so the VM is dropped here, while the node it points to
  // still exists.
  KVMReset();
}

// In these rows a single word before the colon becomes the label, as "disk:almost full" gives
// "disk" and "almost full". The word "error" and a prefix containing a space are no labels, and
// then the whole value stays as text, colon included.
TEST_F(KUINodeCtlTest, MessagesKeepTheirLabel)
{
  struct Row {
    const char *Value, *Label, *Text;
  };
  const Row Rows[] = {
      {"disk:almost full", "disk", "almost full"},
      {"error: fan broken", nullptr, "error: fan broken"},
      {"two words: no label", nullptr, "two words: no label"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    // Messages stay on the node between requests, so the list is emptied to make its head the
    // message of this row.
    KMBFree(&Node("n1")->MB, TRUE);
    ASSERT_EQ(SUCCESS, Send(KUINodeCtl,
                            std::string(R"(<Request action="modify"><Object>node</Object>)"
                                        R"(<Where name="name">n1</Where><Set name="message">)") +
                                R.Value + "</Set></Request>",
                            "root"));
    EXPECT_EQ("attribute MESSAGES set on node n1\n", Reply);
    kmb_t *M = Node("n1")->MB;
    ASSERT_NE(nullptr, M);
    EXPECT_STREQ(R.Text, M->Data);
    if (R.Label == nullptr) {
      EXPECT_EQ(nullptr, M->Label);
    } else {
      EXPECT_STREQ(R.Label, M->Label);
    }
    // The request names no expiry; one day after the fixed clock is expected.
    EXPECT_EQ(1700000000 + 86400, M->ExpireTime);
  }
  KMBFree(&Node("n1")->MB, TRUE);
}

// The bracket class in x:n[13] matches n1 and n3 but not n2. Names are joined in reply order, so
// the order is checked too.
TEST_F(KUINodeCtlTest, ListNamesEachNodeOfTheExpression)
{
  ASSERT_EQ(SUCCESS, Send(KUINodeCtl,
                          R"(<Request action="list"><Object>node</Object>)"
                          R"(<Where name="name">x:n[13]</Where></Request>)",
                          "root"));
  ASSERT_NE(nullptr, S.SDE);
  // The node elements are pre-rendered text: read the reply as a client does.
  kxml_t *Reply = nullptr;
  ASSERT_EQ(SUCCESS, KXMLDupE(S.SDE, &Reply));
  std::string Names;
  kxml_t *C = nullptr;
  // Tok carries the position from call to call; -1 starts before the first child, and the loop
  // ends at the first call that finds none.
  int Tok = -1;
  while (KXMLGetChild(Reply, "node", &Tok, &C) == SUCCESS) {
    char V[KMAX_NAME] = "";
    KXMLGetAttr(C, "NODEID", nullptr, V, sizeof(V));
    Names += std::string(V) + ";";
  }
  KXMLDestroyE(&Reply);
  EXPECT_EQ("n1;n3;", Names);
}

TEST_F(KUINodeCtlTest, NodeAndVMListIsBounded)
{
  std::string List;
  // 101 times n1 plus one VM entry exceeds the limit of 100, although few different names are
  // involved: entries count, not distinct nodes. No vm1 is created in this test, so the limit must
  // be reported ahead of any unknown VM.
  for (int I = 0; I < 101; I++)
    List += std::string(I ? "," : "") + "n1";
  List += ",n2:vm1";
  EXPECT_EQ(FAILURE, Send(KUINodeCtl,
                          R"(<Request action="modify"><Object>node</Object><Where name="name">)" +
                              List + "</Where></Request>",
                          "root"));
  EXPECT_EQ("ERROR:  too many node entries (at most 100)\n", Reply);
}

TEST_F(KUINodeCtlTest, CheckNodeSelection)
{
  struct Row {
    const char *Name, *Exp;
    int RC;
    // Compared with the whole reply, not just its beginning.
    const char *ReplyStart;
  };
  // An empty Exp leaves the Where element out of the request altogether.
  const Row Rows[] = {
      {"wildcard is no node", "n*", FAILURE, "ERROR:    cannot locate node 'n*'\n"},
      {"no global node", "GLOBAL", FAILURE, "ERROR:    cannot locate node 'GLOBAL'\n"},
      {"empty expression", "", FAILURE, "ERROR:   no node expression received\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(KUICheckNode,
                         std::string(R"(<Request action="check"><Object>node</Object>)") +
                             (R.Exp[0] ? std::string(R"(<Where name="NODEID">)") + R.Exp +
                                             "</Where>"
                                       : std::string()) +
                             "</Request>",
                         "root"));
    EXPECT_EQ(R.ReplyStart, Reply);
  }
  // Unlike the wildcard and GLOBAL, ALL is accepted and must report each of the three nodes.
  EXPECT_EQ(SUCCESS, Send(KUICheckNode,
                          R"(<Request action="check"><Object>node</Object>)"
                          R"(<Where name="NODEID">ALL</Where></Request>)",
                          "root"));
  for (const char *N : {"n1", "n2", "n3"})
    EXPECT_NE(std::string::npos, Reply.find(N)) << Reply;
}

TEST_F(KUINodeCtlTest, ShowStatePlacesUnplacedNodesInDefaultRacks)
{
  // Drops the fixture's nodes, so that c1 takes the first slot of the first rack.
  KNodeTableReset();
  for (int I = 1; I <= 20; I++) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("c" + std::to_string(I)).c_str(), &N));
    N->State = knsIdle;
  }
  ASSERT_EQ(SUCCESS, Send(KUIShowState,
                          R"(<Request action="show"><Object>cluster</Object></Request>)", "root"));
  // Places are filled in order: c16 gets rack 1 slot 16, c17 gets rack 2 slot 17 - 16 = 1, and c20
  // gets rack 2 slot 4.
  std::string Want = "sys 1700000000 16\nrack 01 1 [NONE]\nrack 02 2 [NONE]\n";
  for (int I = 1; I <= 20; I++)
    Want += "node c" + std::to_string(I) + " Idle " + std::to_string(I <= 16 ? 1 : 2) + " " +
            std::to_string(I <= 16 ? I : I - 16) + " 1 [NONE]\n";
  EXPECT_EQ(Want, Reply);

  ASSERT_EQ(SUCCESS, Send(KUIShowState,
                          R"(<Request action="show" flags="noauto"><Object>cluster</Object></Request>)",
                          "root"));
  // Position 0 means the reply starts with this text. With "noauto" an unplaced node keeps -1 for
  // rack and slot, no rack lines appear, and the "sys" line ends in 1 instead of 16.
  EXPECT_EQ(0u, Reply.find("sys 1700000000 1\nnode c1 Idle -1 -1 1 [NONE]\n")) << Reply;
  EXPECT_EQ(std::string::npos, Reply.find("rack "));
}

TEST_F(KUINodeCtlTest, ThreadSafeQueryRefusalNamesTheDiagnosticsCommand)
{
  // Cleared explicitly, so that the refusal does not depend on what the global command table holds
  // after the reset.
  KUI[kcsDiagnose].AdminAccess[5] = 0;
  EXPECT_EQ(FAILURE, Send(KUINodeCtlThreadSafe,
                          R"(<Request action="diagnose"><Object>node</Object></Request>)",
                          "nobody"));
  EXPECT_EQ("ERROR:    user 'nobody' is not authorized to run command 'kdiag'\n", Reply);
  // The refused requestor was looked up, never added to the user table.
  kgcred_t *U = nullptr;
  EXPECT_EQ(FAILURE, KUserFind("nobody", &U));
}
