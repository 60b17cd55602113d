// kshow routing and refusals, the least-loaded node choice of kbal, and the shared reply
// helpers: job-record name order, dependency keywords, removal from the client job queue.
#include "KUIShow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KJobDependType.h"
#include "KNode.h"
#include "KSysStart.h"
#include "KUIQRemove.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Feeds parsed requests to the show and balance handlers and checks the return code together with
// the reply text. Send drives both: it drops the previous exchange, builds the request in S, calls
// the handler and copies the text into Reply. AddNode and Bal supply the node table and the
// well-formed request that the balance tests vary. The request and reply elements stay in S until
// the next Send or TearDown, so a test may inspect them after the call. The last three tests need
// no server state from the fixture and call shared helpers directly.
class KUIShowTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KCredTableReset();
    KNodeTableReset();
    // Only root is made an administrator; alice stands for a plain user in the refusal rows.
    kuitest::AddAdmin(1, "root");
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    Clear();
    KNodeTableReset();
    KCredTableReset();
    KSchedReset();
  }
  void Clear()
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    // The buffer comes from strdup, hence free. The pointer must be cleared, because Clear runs
    // before each Send and again in TearDown, and would otherwise free it twice.
    free(S.RBuffer);
    S.RBuffer = nullptr;
  }
  // Sends Request (its text is also the received buffer) to H as Auth.
  int Send(int (*H)(ksocket_t *, kbitmap_t *, const char *), const std::string &Request,
           const char *Auth)
  {
    Clear();
    S.WireProtocol = kwpS32;
    S.RBuffer = strdup(Request.c_str());
    // Parsing starts at the first "<Request", skipping an envelope in front of it, and Tail takes
    // up whatever follows the element, such as "</Body></Envelope>". RBuffer keeps the full text,
    // so a handler can still see whether an envelope was there.
    const char *Body = strstr(Request.c_str(), "<Request");
    if (Body != nullptr) {
      char *Tail = nullptr;
      EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Body, &Tail)) << Request;
    }
    const int RC = H(&S, nullptr, Auth);
    // Copied, since the next Clear destroys the element that holds the text. No element and no
    // value both read as "".
    Reply = (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
    return RC;
  }
  static knode_t *AddNode(const char *Name, KNodeStateEnum State, int Procs, double Load)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = State;
    N->CRes.Procs = Procs;
    N->Load = Load;
    return N;
  }
  // Holds all that the balance handler asks for: envelope, action and object. Where is placed
  // after the object and may hold several elements.
  static std::string Bal(const std::string &Where)
  {
    return "<Envelope><Body><Request action=\"execute\"><Object>cluster</Object>" + Where +
           "</Request></Body></Envelope>";
  }
  ksocket_t S;
  std::string Reply;
};

TEST_F(KUIShowTest, BalChoosesTheLeastLoadedUsableNode)
{
  struct Node {
    const char *Name;
    KNodeStateEnum State;
    int Procs;
    double Load;
  };
  struct Row {
    const char *Name;
    std::vector<Node> Nodes;
    const char *Where;
    const char *Want; // "" = no text
  };
  // Unusable nodes are given load 0.0, so load alone would choose them: in the third row a and b
  // drop out and c at 3.0 beats d at 5.0. In the first row the busy b wins with 0.5 against 1.0
  // and 2.0. Host lists split at commas, blanks and tabs. In the row with two lists a wins at 0.0
  // only if the second list counts too; "HostList" in another case is no host list, so a at 1.0
  // wins over b at 3.0.
  const Row Rows[] = {
      {"lowest load wins",
       {{"a", knsIdle, 4, 2.0}, {"b", knsBusy, 4, 0.5}, {"c", knsIdle, 4, 1.0}},
       "", "b"},
      {"equal loads keep the earlier node",
       {{"a", knsIdle, 4, 1.0}, {"b", knsIdle, 4, 1.0}}, "", "a"},
      {"down and drained never chosen",
       {{"a", knsDown, 4, 0.0}, {"b", knsDrained, 4, 0.0}, {"c", knsActive, 4, 3.0},
        {"d", knsUnknown, 4, 5.0}},
       "", "c"},
      {"no configured processors never chosen",
       {{"a", knsIdle, 0, 0.0}, {"b", knsIdle, 2, 9.0}}, "", "b"},
      {"every node down answers nothing", {{"a", knsDown, 4, 0.0}, {"b", knsDown, 4, 0.0}}, "",
       ""},
      {"host list limits the choice",
       {{"a", knsIdle, 4, 0.0}, {"b", knsIdle, 4, 3.0}, {"c", knsIdle, 4, 2.0}},
       "<Where name=\"hostlist\">b, c</Where>", "c"},
      {"later host lists append",
       {{"a", knsIdle, 4, 0.0}, {"b", knsIdle, 4, 3.0}, {"c", knsIdle, 4, 2.0}},
       "<Where name=\"hostlist\">b</Where><Where name=\"hostlist\">c\ta</Where>", "a"},
      {"other where names are ignored",
       {{"a", knsIdle, 4, 1.0}, {"b", knsIdle, 4, 3.0}},
       "<Where name=\"HostList\">b</Where>", "a"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Rows reuse the names a to d with other values, so the table has to be emptied each time.
    KNodeTableReset();
    for (const Node &N : R.Nodes)
      AddNode(N.Name, N.State, N.Procs, N.Load);
    // A plain user may ask. SUCCESS is also expected when no node qualifies; the empty text is
    // then the answer.
    EXPECT_EQ(SUCCESS, Send(KUIBal, Bal(R.Where), "alice"));
    EXPECT_EQ(R.Want, Reply);
  }
}

TEST_F(KUIShowTest, BalRefusesUnknownHostsAndBrokenRequests)
{
  AddNode("a", knsIdle, 4, 0.0);
  // The list also names a usable node, yet one unknown name refuses the whole request and not just
  // that entry.
  EXPECT_EQ(FAILURE, Send(KUIBal, Bal("<Where name=\"hostlist\">a,zz</Where>"), "alice"));
  EXPECT_EQ("unknown host specified 'zz'\n", Reply);

  // Each text lacks one thing: the envelope, the action, a known object, or any object.
  const char *Broken[] = {
      "<Request action=\"execute\"><Object>cluster</Object></Request>", // no <Body
      "<Envelope><Body><Request><Object>cluster</Object></Request></Body></Envelope>",
      "<Envelope><Body><Request action=\"x\"><Object>nosuch</Object></Request></Body></Envelope>",
      "<Envelope><Body><Request action=\"x\"></Request></Body></Envelope>",
  };
  for (const char *B : Broken) {
    SCOPED_TRACE(B);
    EXPECT_EQ(FAILURE, Send(KUIBal, B, "alice"));
    // Send has cleared the earlier reply, so an empty text shows that this call gave none of its
    // own.
    EXPECT_EQ("", Reply);
  }
}

TEST_F(KUIShowTest, ShowRoutesAndRefuses)
{
  struct Row {
    const char *Name, *Auth, *Request;
    int RC;
    const char *Reply;
  };
  // An object name that is not known counts as a corrupt command, while "node" is known but has no
  // display and gets another text. "LIMITS" shows that object names are matched without regard to
  // case. Texts are compared whole, including blanks and newlines.
  const Row Rows[] = {
      {"unknown object", "root", R"(<Request action="query"><Object>nosuch</Object></Request>)",
       FAILURE, "ERROR:    corrupt command received\n"},
      {"no object", "root", R"(<Request action="query"></Request>)", FAILURE,
       "ERROR:    corrupt command received\n"},
      {"unknown partition", "root",
       R"(<Request action="query"><Object>cp</Object><Where name="partition">nopar</Where></Request>)",
       FAILURE, "ERROR:    unknown partition specified\n"},
      {"object without a display", "root",
       R"(<Request action="query"><Object>node</Object></Request>)", FAILURE,
       "ERROR:    object not handled\n"},
      {"srsv answers an empty element", "root",
       R"(<Request action="query"><Object>srsv</Object></Request>)", SUCCESS, ""},
      {"limits answers an empty element", "root",
       R"(<Request action="query"><Object>LIMITS</Object></Request>)", SUCCESS, ""},
      // The text "showq" anywhere in a request never skips the check of another object.
      {"showq text does not open reservations", "alice",
       R"(<Request action="query" option="showq"><Object>rsv</Object></Request>)", FAILURE,
       "NOTE:  user alice is not authorized to perform task \n"},
      {"unknown reservation", "root",
       R"(<Request action="query" args="resources"><Object>rsv</Object><Where name="NAME">r.1</Where></Request>)",
       FAILURE, "cannot locate reservation"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.RC, Send(KUIShow, R.Request, R.Auth));
    EXPECT_EQ(R.Reply, Reply);
  }
}

TEST_F(KUIShowTest, EmptyDisplaysNameTheirObject)
{
  ASSERT_EQ(SUCCESS,
            Send(KUIShow, R"(<Request action="query"><Object>srsv</Object></Request>)", "root"));
  // An empty Reply cannot tell an empty element from none at all, so the element itself is
  // examined here.
  ASSERT_NE(nullptr, S.SDE);
  EXPECT_STREQ("Data", S.SDE->Name);
  char Obj[KMAX_NAME] = "";
  kxml_t *OE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(S.SDE, "Object", nullptr, &OE));
  KUStrCpy(Obj, OE->Val, sizeof(Obj));
  EXPECT_STREQ("srsv", Obj);
}

TEST_F(KUIShowTest, EnumeratedValuesReplyNamesItsObject)
{
  ASSERT_EQ(SUCCESS,
            Send(KUIShow, R"(<Request action="query"><Object>cp</Object></Request>)", "root"));
  ASSERT_NE(nullptr, S.SDE);
  char V[KMAX_LINE] = "";
  // This reply names its object in an attribute, whereas the empty displays do so in a child
  // element.
  ASSERT_EQ(SUCCESS, KXMLGetAttr(S.SDE, "object", nullptr, V, sizeof(V)));
  EXPECT_STREQ("cp", V);
  kxml_t *EV = nullptr;
  EXPECT_EQ(SUCCESS, KXMLGetChild(S.SDE, "EValues", nullptr, &EV));

  // A missing element is an internal failure with its text.
  kxml_t *None = nullptr;
  // Borrowed from the last Send; S still owns it, so no Send may come between here and its use.
  kxml_t *Req = S.RDE;
  // The address is valid but the element behind it is null, which must be refused just like the
  // null request on the next call.
  EXPECT_EQ(FAILURE, KUIMiscShow(&S, Req, &None, nullptr));
  EXPECT_EQ(FAILURE, KUIMiscShow(&S, nullptr, &S.SDE, nullptr));
}

TEST(KTransJobNameCompLToH, OrdersByNumberThenBytes)
{
  struct Row {
    const char *A, *B;
    int Want;
  };
  // By bytes "job.10" would come before "job.9"; by number 9 < 10 gives -1. The number also
  // outranks the letters, so "x.10" follows "y.9". Without numbers the bytes decide. In the last
  // two rows both numbers exceed 4294967295, so a reader capping them at 32 bits would find them
  // equal and return 0.
  const Row Rows[] = {
      {"job.9", "job.10", -1},
      {"x.10", "y.9", 1},
      {"a.5", "b.5", 0}, // equal numbers compare equal whatever the rest
      {"12", "3", 1},
      {"3", "12", -1},
      {"abc", "abd", -1},
      {"b", "a", 1},
      // Numbers past 32 bits still order as numbers.
      {"s.4294967296", "s.4294967297", -1},
      {"s.9999999999", "s.10000000000", -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.A) + " vs " + R.B);
    ktransjob_t A, B;
    A.Name = R.A;
    B.Name = R.B;
    // The comparison takes addresses of pointers, the form qsort uses on an array of pointers,
    // hence &PA and not PA.
    const ktransjob_t *PA = &A, *PB = &B;
    EXPECT_EQ(R.Want, __KTransJobNameCompLToH(&PA, &PB));
  }
}

TEST(KJobParseDependType, ReadsEveryTableAndFoldsArrays)
{
  struct Row {
    const char *Word;
    int RC;
    KDependEnum Want;
  };
  // The "array" forms give the same value as the plain words, in either case. For "1afterok" the
  // leading digit is not skipped, so the word is unknown.
  const Row Rows[] = {
      {"afterok", SUCCESS, kdJobSuccessfulCompletion},
      {"AFTEROKARRAY", SUCCESS, kdJobSuccessfulCompletion},
      {"afteranyarray", SUCCESS, kdJobCompletion},
      {"beforenotokarray", SUCCESS, kdJobBeforeFailed},
      {"syncwith", SUCCESS, kdJobSyncSlave},
      {"jobstart", SUCCESS, kdJobStart},
      {"varset", FAILURE, kdVarLT},
      {"1afterok", FAILURE, kdVarLT},
      {"", FAILURE, kdVarLT},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Word);
    // Starts at a value that no row expects. The failing rows thus prove that the default passed
    // as third argument is stored even when FAILURE is returned.
    KDependEnum T = kdNONE;
    EXPECT_EQ(R.RC, KJobParseDependType(R.Word, krmtNONE, kdVarLT, &T));
    EXPECT_EQ(R.Want, T);
  }
}

TEST(KUIQRemoveJob, TakesTheJobOffAndKeepsTheEnd)
{
  kjob_t J1, J2, J3, Other;
  kjob_t *Q[] = {&J1, &J2, &J3, nullptr};
  kjob_t **Saved = KUIQ;
  // The queue is a global pointer to a null-terminated array, aimed here at the local one. The
  // checks below are EXPECT and not ASSERT, since a failed ASSERT would return before the pointer
  // is put back.
  KUIQ = Q;
  // A job that is not queued is no error, and the queue stays as it was.
  EXPECT_EQ(SUCCESS, KUIQRemoveJob(&Other));
  EXPECT_EQ(&J3, Q[2]);
  // The entries behind the job move up together with the end mark: J1, J2, J3, null becomes J1,
  // J3, null.
  EXPECT_EQ(SUCCESS, KUIQRemoveJob(&J2));
  EXPECT_EQ(&J1, Q[0]);
  EXPECT_EQ(&J3, Q[1]);
  EXPECT_EQ(nullptr, Q[2]);
  EXPECT_EQ(SUCCESS, KUIQRemoveJob(&J3));
  EXPECT_EQ(&J1, Q[0]);
  EXPECT_EQ(nullptr, Q[1]);
  EXPECT_EQ(FAILURE, KUIQRemoveJob(nullptr));
  // Q ends with this function, so the global must not go on pointing to it.
  KUIQ = Saved;
}

} // namespace
