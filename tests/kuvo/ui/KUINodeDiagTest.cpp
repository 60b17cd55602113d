// The node diagnosis: its warnings, one table of node fixtures, the state counts and the
// failures of its node and job selections.
#include "KUISchedOps.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../sys/KUIRequestTestUtil.h"
#include "KCred.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeOC.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Calls KUINodeDiagnose directly on nodes put into the global table and checks its output as plain
// text, XML text and XML tree. Node builds a node that draws no warning, so a test changes only
// the fields it is about, and Text runs the plain-text form. Some tests look for single lines,
// others compare the two XML forms with each other or whole replies with stored files. The node
// table and scheduler state are reset around each test; tests that need users reset the credential
// tables themselves.
class KUINodeDiagTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    KNodeTableReset();
    KSched.Time = 1700000000;
  }
  void TearDown() override
  {
    KNodeTableReset();
    KSchedReset();
  }
  // A reported idle node with 4 processors, 1000 MB memory, swap and disk, all available.
  static knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    // The ASSERT macros need a function returning void, so a helper that returns the node can only
    // use EXPECT.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = N->EState = knsIdle;
    // Both times equal the fixed clock, so the node's report and state have age zero and no age
    // warning appears.
    N->StateMTime = N->ATime = 1700000000;
    // Used amounts are configured minus available. Equal values mean nothing is used, which
    // matches the zero dedicated amounts; with ARes.Procs at 0, 4 - 0 = 4 processors would count
    // as used against 0 dedicated.
    N->CRes.Procs = N->ARes.Procs = 4;
    N->CRes.Mem = N->ARes.Mem = 1000;
    N->CRes.Swap = N->ARes.Swap = 1000;
    N->CRes.Disk = N->ARes.Disk = 1000;
    // Without this flag the node is warned about as referenced but not reported.
    bmset(&N->IFlags, knifRMDetected);
    return N;
  }
  // Returns the plain-text diagnosis in a new string, failing the test if the call fails. A null
  // List selects every node.
  static std::string Text(const char *List = nullptr)
  {
    std::string T;
    EXPECT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &T, nullptr,
                                       nullptr, List, nullptr));
    return T;
  }
};

TEST_F(KUINodeDiagTest, WarningsOfNodeFixtures)
{
  struct Row {
    const char *Name;
    // Turns the healthy node into the case of the row before the diagnosis runs.
    std::function<void(knode_t *)> Set;
    const char *Warning; // null: no warning at all
  };
  // Warnings are searched for as parts of the output, so another warning may appear beside the
  // expected one. Rows whose message goes on with an age or further advice stop before it. In the
  // memory row 1000 - 500 = 500 MB are used against 100 dedicated.
  const Row Rows[] = {
      {"healthy", [](knode_t *) {}, nullptr},
      {"more processors used than dedicated",
       [](knode_t *N) { N->ARes.Procs = 0; },
       "  WARNING:  node 'n1' has more processors utilized than dedicated (4 > 0)\n"},
      {"memory used beyond dedicated",
       [](knode_t *N) { N->DRes.Mem = 100; N->ARes.Mem = 500; },
       "  WARNING:  node 'n1' has more memory utilized than dedicated (500 > 100)\n"},
      {"stale report", [](knode_t *N) { N->ATime = 1700000000 - 700; },
       "  WARNING:  node 'n1' has not been updated in "},
      {"low swap", [](knode_t *N) { N->ARes.Swap = 9; },
       "  WARNING:  node 'n1' swap space is low (9 MB)\n"},
      {"low memory", [](knode_t *N) { N->ARes.Mem = 5; },
       "  WARNING:  node 'n1' memory is low (5 MB)\n"},
      {"busy without a job",
       [](knode_t *N) { N->State = N->EState = knsBusy; },
       "  WARNING:  node 'n1' is busy/running but not assigned to an active job\n"},
      {"full disk", [](knode_t *N) { N->ARes.Disk = 0; },
       "  WARNING:  node 'n1' disk space is full (0 of 1000 MB available)\n"},
      {"idle with high load",
       [](knode_t *N) { N->StateMTime = 1700000000 - 700; N->Load = 2.0; },
       "  WARNING:  node 'n1' has been idle for "},
      {"not reported", [](knode_t *N) { bmunset(&N->IFlags, knifRMDetected); },
       "  WARNING:  node 'n1' referenced by either jobs, reservations, or config but not "
       "reported by RM\n"},
      {"excessive load", [](knode_t *N) { N->Load = 9.0; },
       "  WARNING:  node 'n1' has excessive load (state: 'Idle'  load:  9.000)\n"},
      {"no processors",
       [](knode_t *N) { N->CRes.Procs = N->ARes.Procs = 0; },
       "  WARNING:  node 'n1' has no configured processors\n"},
      {"state out of step",
       [](knode_t *N) { N->EState = knsDrained; N->StateMTime = 1700000000 - 200; },
       "  WARNING:  node 'n1' state 'Idle' does not match expected state 'Drained'."},
      {"unexpected state", [](knode_t *N) { N->State = N->EState = knsNone; },
       "  WARNING:  node 'n1' has unexpected node state (1)\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Each row needs a new n1; otherwise the changes of the row before would still be on it.
    KNodeTableReset();
    R.Set(Node("n1"));
    const std::string T = Text();
    if (R.Warning == nullptr) {
      // Guards the starting point of the other rows: the unchanged fixture must not warn.
      EXPECT_EQ(std::string::npos, T.find("WARNING")) << T;
    } else {
      EXPECT_NE(std::string::npos, T.find(R.Warning)) << T;
    }
  }
}

TEST_F(KUINodeDiagTest, TableLinesAndCounts)
{
  knode_t *A = Node("n1");
  knode_t *B = Node("n2");
  B->State = B->EState = knsDown;
  knode_t *C = Node("n3");
  C->State = C->EState = knsUp;
  (void)A;
  const std::string T = Text();
  // Position 0: nothing may come before the heading.
  EXPECT_EQ(0u, T.find("compute node summary\n"
                       "Name                    State   Procs      Memory         Opsys\n\n"))
      << T;
  EXPECT_NE(std::string::npos,
            T.find("\nn1                       Idle    4:4      1000:1000           -\n"))
      << T;
  // The totals include all three nodes, 3 * 4 = 12 processors and 3 * 1000 = 3000 MB, so a node
  // that is down or left out of the counts below still adds its resources.
  EXPECT_NE(std::string::npos,
            T.find("\n-----                     ---   12:12     3000:3000       -----\n"))
      << T;
  // The node in state Up is shown but not counted.
  EXPECT_NE(std::string::npos, T.find("n3 "));
  EXPECT_NE(std::string::npos, T.find("\nTotal Nodes: 2  (Active: 0  Idle: 1  Down: 1)\n")) << T;
}

// Under overcommit the totals and the available amounts count from the node's real amounts
// (its base), the per-node column still shows the configured ones; kinds without a factor
// count from the configured amounts.
TEST_F(KUINodeDiagTest, OvercommittedNodesCountTheirBase)
{
  knode_t *A = Node("n1");
  // Entry 0 is set together with the entries for processors and memory. Swap gets none, which is
  // why its base value below is not created.
  KSched.ResOvercommitSpecified[0] = TRUE;
  KSched.ResOvercommitSpecified[krlProc] = TRUE;
  KSched.ResOvercommitSpecified[krlMem] = TRUE;
  // Configured amounts are twice the base values set below: 8 processors over 4, and 2000 MB over
  // 1000.
  A->CRes.Procs = A->ARes.Procs = 8;
  A->CRes.Mem = A->ARes.Mem = 2000;
  A->CRes.GenericRes.SetCount(1, 2);
  ASSERT_EQ(SUCCESS, KNodeCreateBaseValue(A, krlProc, 4));
  ASSERT_EQ(SUCCESS, KNodeCreateBaseValue(A, krlMem, 1000));
  // The call still returns SUCCESS when it creates nothing.
  ASSERT_EQ(SUCCESS, KNodeCreateBaseValue(A, krlSwap, 1));  // no factor: not created
  knode_t *B = Node("n2");
  (void)B;
  const std::string T = Text();
  // The first number of each pair comes from the base, 4 and 1000, the second from the configured
  // amounts, 8 and 2000.
  EXPECT_NE(std::string::npos,
            T.find("\nn1                       Idle    4:8      1000:2000           -\n"))
      << T;
  // Both sides of the total use the base: 4 for n1 plus 4 for n2 gives 8, and 1000 + 1000 gives
  // 2000. Summing configured processors would give 8 + 4 = 12.
  EXPECT_NE(std::string::npos,
            T.find("\n-----                     ---    8:8      2000:2000       -----\n"))
      << T;
  KSched.ResOvercommitSpecified[0] = FALSE;
  KSched.ResOvercommitSpecified[krlProc] = FALSE;
  KSched.ResOvercommitSpecified[krlMem] = FALSE;
}

TEST_F(KUINodeDiagTest, CondensedZeroCounts)
{
  // The node table is empty here. That is a successful diagnosis, and the zero counts still carry
  // the "k" of the condensed form.
  bmset(&KSched.DisplayFlags, kcdCondensed);
  const std::string T = Text();
  EXPECT_NE(std::string::npos, T.find("Total Nodes: 0k  (Active: 0k  Idle: 0k  Down: 0k)")) << T;
}

TEST_F(KUINodeDiagTest, SelectionFailures)
{
  Node("n1");
  std::string T;
  // One unknown name fails the whole call although n1 exists, and the text names the entry that
  // was not found.
  EXPECT_EQ(FAILURE, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &T, nullptr,
                                     nullptr, "n1,n9", nullptr));
  EXPECT_NE(std::string::npos, T.find("ERROR:  cannot locate specified resource n9\n")) << T;
  // Cleared so that the error of the first call cannot be found by the next check.
  T.clear();
  // An unknown job also fails, but writes no error into the text.
  EXPECT_EQ(FAILURE, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &T, nullptr,
                                     "job:nosuchjob", nullptr, nullptr));
  EXPECT_EQ(std::string::npos, T.find("ERROR")) << T;
  // With neither a tree nor a string to take the result, the call fails.
  EXPECT_EQ(FAILURE, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr));
  // "noauto" alone names no node: all are shown.
  EXPECT_NE(std::string::npos, Text("noauto").find("n1 "));
}

TEST_F(KUINodeDiagTest, XmlHasOneElementPerNode)
{
  Node("n1");
  Node("n2");
  kxml_t *DE = nullptr;
  ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, &DE, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, DE);
  int Count = 0;
  kxml_t *C = nullptr;
  int Tok = -1;
  // Counting children works on the tree as it is; the next test reads their attributes and so
  // parses a copy first.
  while (KXMLGetChild(DE, "node", &Tok, &C) == SUCCESS)
    Count++;
  EXPECT_EQ(2, Count);
  KXMLDestroyE(&DE);
}

TEST_F(KUINodeDiagTest, CredentialListGivesEligibilityAndCreatesNothing)
{
  KCredTableReset();
  KCredRegisterTables();
  kgcred_t *U = nullptr;
  // Only alice is registered. The account and group in the request exist nowhere else, so finding
  // them afterwards would mean that the diagnosis had added them.
  KUserAdd("alice", &U);
  Node("n1");
  knode_t *Small = Node("n2");
  Small->CRes.Procs = Small->ARes.Procs = 0; // no processor for the task
  kxml_t *DE = nullptr;
  // The credentials go in the job argument, not the node list, and are separated by a comma as
  // well as by a space.
  ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, &DE, nullptr, nullptr,
                                     "user:alice,acct:nosuch group:ghostgroup", nullptr,
                                     nullptr));
  ASSERT_NE(nullptr, DE);
  // The node elements are pre-rendered text: read the reply as a client does.
  kxml_t *Reply = nullptr;
  ASSERT_EQ(SUCCESS, KXMLDupE(DE, &Reply));
  // The original is no longer needed once copied. DE then takes over the copy, so one destroy
  // after the loop frees it.
  KXMLDestroyE(&DE);
  DE = Reply;
  std::map<std::string, std::string> Why;
  kxml_t *C = nullptr;
  int Tok = -1;
  while (KXMLGetChild(DE, "node", &Tok, &C) == SUCCESS) {
    // Both buffers start empty for each node, so an element without a block reason is stored as
    // "".
    char Id[KMAX_NAME] = "", R[KMAX_NAME] = "";
    KXMLGetAttr(C, "NODEID", nullptr, Id, sizeof(Id));
    KXMLGetAttr(C, "blockreason", nullptr, R, sizeof(R));
    Why[Id] = R;
  }
  KXMLDestroyE(&DE);
  // Must come before the lookups: indexing a map inserts an empty entry for a missing key, so an
  // absent n1 would pass the comparison with "".
  ASSERT_EQ(2u, Why.size());
  EXPECT_EQ("", Why["n1"]) << "an idle node takes the one-task job";
  EXPECT_NE("", Why["n2"]) << "a node without processors does not";
  kgcred_t *G = nullptr;
  EXPECT_EQ(FAILURE, KAcctFind("nosuch", &G));
  EXPECT_EQ(FAILURE, KGroupFind("ghostgroup", &G));
  KCredTableReset();
}

// The XML text written directly equals the tree's text, for every selection and mode.
TEST_F(KUINodeDiagTest, XmlTextEqualsTheTreesText)
{
  KCredTableReset();
  KCredRegisterTables();
  kgcred_t *U = nullptr;
  KUserAdd("alice", &U);
  knode_t *A = Node("a1");
  A->RackIndex = 3;
  A->SlotIndex = 12;
  // Ampersand, quotes, angle brackets and a line end all need care in XML, and both ways of
  // writing must treat them alike. The empty variable covers a name without a value.
  A->Variables["site"] = "east & \"west\"";
  A->Variables["bare"] = "";
  A->Message = "fan <noisy>\n";
  A->ProfilingEnabled = 1;
  KMBAdd(&A->MB, "check cable", nullptr, kmbtAnnotation, 0, 0, nullptr);
  knode_t *B = Node("b2");
  B->CRes.Procs = B->ARes.Procs = 0; // blocked for a one-task job
  B->State = knsDown;
  Node("c3");
  struct Row {
    const char *JobSpec;
    const char *List;
    bool Verbose;
  };
  // Covers no selection, a credential with and without a node list, DEFAULT and a single node. The
  // list "b2,a1" runs against the order in which the nodes were added.
  const Row Rows[] = {{nullptr, nullptr, false},       {nullptr, nullptr, true},
                      {"user:alice", nullptr, false},  {"user:alice", "b2,a1", true},
                      {nullptr, "DEFAULT", true},      {nullptr, "c3", false}};
  for (const Row &R : Rows) {
    kbitmap_t Flags;
    bmset(&Flags, kcmXML);
    if (R.Verbose)
      bmset(&Flags, kcmVerbose);
    kxml_t *DE = nullptr;
    ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, &DE, nullptr, nullptr,
                                       R.JobSpec, R.List, &Flags));
    // Both strings start with the same text, so a writer that replaced its target instead of
    // appending would no longer match the other.
    std::string Want = "before";
    ASSERT_EQ(SUCCESS, KXMLToKString(DE, Want, nullptr, TRUE, FALSE));
    KXMLDestroyE(&DE);
    std::string Got = "before";
    ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &Got, nullptr,
                                       R.JobSpec, R.List, &Flags));
    EXPECT_EQ(Want, Got) << (R.List != nullptr ? R.List : "all") << " verbose " << R.Verbose;
  }
  KCredTableReset();
}

// The replies' bytes over varied nodes, text and XML, against the files the writers made
// before node attributes were appended straight into the reply (expected/nodediag/). With
// KUVO_UPDATE_EXPECTED set the files are written from the present writers instead.
TEST_F(KUINodeDiagTest, RepliesKeepTheirBytes)
{
  knode_t *A = Node("a1");
  A->RackIndex = 3;
  A->SlotIndex = 12;
  A->NodeIndex = 1;
  // Markup characters in the location, variable and message make the stored XML depend on
  // escaping.
  snprintf(A->Location, sizeof(A->Location), "%s", "r<1>&");
  A->Variables["site"] = "east & \"west\"";
  A->Variables["bare"] = "";
  A->Message = "fan <noisy>\n";
  A->NetAddr = "10.0.0.1";
  A->Load = 3.25;
  A->Speed = 1.5;
  A->MaxLoad = 8.0;
  A->ChargeRate = 2.0;
  A->JMap["job.7"] = 2;
  A->RMap["maint"] = 4;
  // Two of four processors are dedicated and two remain available, so used and dedicated agree.
  A->DRes.Procs = 2;
  A->ARes.Procs = 2;
  A->PowerState = kpowOn;
  KMBAdd(&A->MB, "check cable", nullptr, kmbtAnnotation, 0, 0, nullptr);
  knode_t *B = Node("b2");
  B->CRes.Procs = B->ARes.Procs = 0;
  // Only State changes; EState stays idle from the fixture, so the two differ.
  B->State = knsDown;
  B->ARes.Mem = 5;
  B->ARes.Swap = 3;
  B->SubState = "x\ty";
  knode_t *C = Node("c3");
  C->State = knsBusy;
  C->EState = knsIdle;
  // 1700000000 - 1699990000 = 10000 seconds before the clock, for both the state change and the
  // last report.
  C->StateMTime = 1699990000;
  C->ATime = 1699990000;
  C->Load = 0.1;
  C->HopCount = 1;
  Node("d4")->ARes.Disk = 0;
  struct Row {
    const char *File;
    const char *List;
    // XML and Verbose set the flags. Tree asks for the result as a tree and turns it into text
    // afterwards, instead of letting the diagnosis write the text itself.
    bool XML, Verbose, Tree;
  };
  const Row Rows[] = {{"text", nullptr, false, false, false},
                      {"text-verbose", nullptr, false, true, false},
                      {"text-list", "c3,a1", false, true, false},
                      {"xml", nullptr, true, false, false},
                      {"xml-verbose", nullptr, true, true, false},
                      {"xml-default", "DEFAULT", true, true, false},
                      {"xml-tree", "b2,a1", true, true, true}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.File);
    kbitmap_t Flags;
    if (R.XML)
      bmset(&Flags, kcmXML);
    if (R.Verbose)
      bmset(&Flags, kcmVerbose);
    std::string Got;
    if (R.Tree) {
      kxml_t *DE = nullptr;
      ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, &DE, nullptr, nullptr,
                                         nullptr, R.List, &Flags));
      ASSERT_EQ(SUCCESS, KXMLToKString(DE, Got, nullptr, TRUE, TRUE));
      KXMLDestroyE(&DE);
    } else {
      ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &Got, nullptr,
                                         nullptr, R.List, &Flags));
    }
    const std::string Path =
        std::string(KUVO_TEST_SOURCE_DIR) + "/tests/kuvo/ui/expected/nodediag/" + R.File;
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is opened again below. In an update run the comparison therefore reads back what was just
    // written; it only tests something when the variable is unset.
    if (getenv("KUVO_UPDATE_EXPECTED") != nullptr)
      std::ofstream(Path, std::ios::binary) << Got;
    // Binary mode on both sides keeps line ends from being translated, since the comparison is by
    // byte.
    std::ifstream In(Path, std::ios::binary);
    // A missing expected file stops the test with its path rather than comparing against nothing.
    ASSERT_TRUE(In.good()) << Path;
    std::stringstream Want;
    Want << In.rdbuf();
    EXPECT_EQ(Want.str(), Got);
  }
}

// The plain-text node lines at the edges of their fixed-width fields: names and operating
// systems longer than their columns, values wider than theirs, negative availability and every
// node state, against files made by the printf-formatted lines (expected/nodediag/).
TEST_F(KUINodeDiagTest, TextLinesKeepTheirBytesAtTheEdges)
{
  // kAdd registers a name that is not yet known. The nodes store the returned index, not the name.
  const int OS = KUMAGetIndex(keOpsys, "centos-stream-9-long", kAdd);
  const int OS2 = KUMAGetIndex(keOpsys, "rhel8", kAdd);
  const int Arch = KUMAGetIndex(keArch, "x86_64-long-arch", kAdd);
  knode_t *L = Node("averyveryverylongnodename01");
  L->ActiveOS = OS;
  L->Arch = Arch;
  L->CRes.Procs = L->ARes.Procs = 123456;
  L->CRes.Mem = L->ARes.Mem = 987654321;
  L->Load = -1.5;
  L->Speed = 12345.678;
  // Twenty characters long, beside the 27 of the node above and the single one of "z".
  knode_t *E = Node("exactlytwentychars20");
  E->ActiveOS = OS2;
  // Availability goes below zero: 4 - 10 = -6 processors, and 1000 - 123456 = -122456 MB of
  // memory.
  E->DRes.Procs = 10; // more dedicated than configured: negative availability
  E->DRes.Mem = 123456;
  E->DRes.Disk = 5000;
  E->DRes.Swap = 7;
  E->State = knsDraining;
  knode_t *Z = Node("z");
  Z->CRes.Procs = Z->ARes.Procs = 0;
  Z->CRes.Mem = Z->ARes.Mem = 0;
  Z->State = knsNONE;
  Z->Load = 999.999;
  knode_t *X = Node("extremes");
  // The widest int values: INT_MIN prints as eleven characters with its sign, INT_MAX as ten.
  X->ARes.Mem = INT_MIN;
  X->CRes.Mem = INT_MAX;
  X->ARes.Procs = -7;
  const KNodeStateEnum States[] = {knsNone, knsDown, knsIdle, knsBusy, knsActive, knsDrained,
                                   knsDraining, knsFlush, knsReserved, knsUnknown, knsUp};
  int I = 0;
  for (KNodeStateEnum S : States) {
    char Name[32];
    // The index is raised here, so the amounts below use the number after the one in the name: s00
    // gets 1000 MB and 1 processor, s04 gets 5000 MB and 5 % 5 = 0 processors.
    snprintf(Name, sizeof(Name), "s%02d", I++);
    knode_t *N = Node(Name);
    N->State = N->EState = S;
    N->ARes.Mem = 1000 * I;
    N->ARes.Procs = I % 5;
  }
  struct Row {
    const char *File;
    const char *List;
    bool Verbose;
  };
  // The last row lists two nodes in the reverse of the order they were added; the others print the
  // whole table.
  const Row Rows[] = {{"text-edges", nullptr, false},
                      {"text-edges-verbose", nullptr, true},
                      {"text-edges-list", "z,exactlytwentychars20", false}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.File);
    kbitmap_t Flags;
    if (R.Verbose)
      bmset(&Flags, kcmVerbose);
    std::string Got;
    ASSERT_EQ(SUCCESS, KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &Got, nullptr,
                                       nullptr, R.List, &Flags));
    const std::string Path =
        std::string(KUVO_TEST_SOURCE_DIR) + "/tests/kuvo/ui/expected/nodediag/" + R.File;
    // As in the test above, an update run writes the file first and then compares the reply with
    // it.
    if (getenv("KUVO_UPDATE_EXPECTED") != nullptr)
      std::ofstream(Path, std::ios::binary) << Got;
    std::ifstream In(Path, std::ios::binary);
    ASSERT_TRUE(In.good()) << Path;
    std::stringstream Want;
    Want << In.rdbuf();
    EXPECT_EQ(Want.str(), Got);
  }
}
