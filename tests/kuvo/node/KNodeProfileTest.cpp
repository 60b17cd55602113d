/*
 * Tests how a node's statistics intervals in a time window become a "Profile" element in an XML
 * tree. The fixture installs doubles in the statistics directory, pins the interval settings and
 * gives each node an interval array. A test then calls KNodeProfileToXML and looks at two things:
 * the log of what the doubles were asked, and the XML built under E. The log, the store-failure
 * flag, KStat, KSched and the fake database handle are global state, so SetUp has to clear the log
 * and flag before each test.
 */
#include "KNodeProfile.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KStat.h"
#include "KStatDir.h"
#include "KXML.h"
#include "KNodeTestUtil.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// What the statistics double was asked.
struct KNodeProfCall {
  std::string Node;
  long Start = 0, End = 0, Ref = 0;
  int Slots = 0;
};
static std::vector<KNodeProfCall> __KNodeProfCalls;
// Makes the store double fail after it has logged its call.
static bool __KNodeProfStoreFails = false;

// Statistics doubles: every interval array gets one record per slot; a statistic's text names
// the statistic, its sub-index and the interval count, so a test sees what was asked.
static int __KNodeProfValidate(const knode_t *N, knust_t *, knust_t **Out, long Start, long End,
                               long Ref, int Slots)
{
  // Logged before any work, so an empty log proves that no statistics were requested.
  __KNodeProfCalls.push_back({N->Name, Start, End, Ref, Slots});
  for (int I = 0; I < Slots; I++)
    Out[I] = new knust_t;
  return SUCCESS;
}
static int __KNodeProfText(void *const *, KStatObjectEnum, int Count, int A, int Sub,
                           std::string &Out)
{
  // For example, AGRes with sub-index 1 over two intervals gives "AGRes/1/2".
  Out = std::string(KNodeStatType[A]) + "/" + std::to_string(Sub) + "/" + std::to_string(Count);
  return SUCCESS;
}
static int __KNodeProfSummary(void *const *, KStatObjectEnum, int, int A, int Sub,
                              std::string &Out)
{
  // The "sum:" prefix tells a summary from a series, and the interval count is left out.
  Out = "sum:" + std::string(KNodeStatType[A]) + "/" + std::to_string(Sub);
  return SUCCESS;
}
static kbool_t __KNodeProfIsProfile(KStatObjectEnum, int A)
{
  return (A == knstIC) ? FALSE : TRUE; // one statistic without a series
}
static int __KNodeProfStore(kdb_t *, knust_t *S, const char *OName, long, long Start, long End,
                            char *)
{
  // Shares the log with the validate double. Ref and Slots are logged as 0 because this call
  // receives neither.
  __KNodeProfCalls.push_back({OName, Start, End, 0, 0});
  if (__KNodeProfStoreFails)
    return FAILURE;
  KStatPArrayNew(reinterpret_cast<void ***>(&S->IStat), 2);
  // Only the first of the two slots gets a record, while the count set below covers both.
  S->IStat[0] = new knust_t;
  S->IStatCount = 2;
  return SUCCESS;
}

class KNodeProfileTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeTableReset();
    KNodeRegister();
    kstatdir_t D{};
    D.ValidateNPData = __KNodeProfValidate;
    D.PToString = __KNodeProfText;
    D.PToSummaryString = __KNodeProfSummary;
    D.IsProfileAttr = __KNodeProfIsProfile;
    D.ReadNodeStatsRange = __KNodeProfStore;
    KStatDirSet(&D);
    __KNodeProfCalls.clear();
    __KNodeProfStoreFails = false;
    // Copied before the two limits are overwritten, so TearDown can put the whole configuration
    // back.
    SavedP = KStat.P;
    KStat.P.IStatDuration = 900;
    KStat.P.MaxIStatCount = 96;
    // The current interval starts exactly at Now, so a window ending at Now - 1 lies wholly in
    // earlier intervals.
    KSched.IntervalStart = KSched.Time;
    ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
  }
  void TearDown() override
  {
    KXMLDestroyE(&E);
    KStatDirSet(nullptr);
    KStat.P = SavedP;
    // One test switches this to a real type. Left set, it would send later tests to the store
    // path.
    KDBFakeHandle.DBType = kdbNONE;
    // The interval arrays belong to the profile code, not to the node record.
    node_iter Iter;
    knode_t *N = nullptr;
    // The arrays must go before the table reset below, because this walk finds them through the
    // nodes still in the table.
    while (Iter.get_next(&N) == SUCCESS)
      KStatPDestroy(&N->Stat.IStat, ksoNode, -1);
    KNodeTableReset();
    KNodeTest::TearDown();
  }
  // A node with an interval array of Count records.
  static knode_t *Node(const char *Name, int Count = 4)
  {
    knode_t *N = nullptr;
    // EXPECT rather than ASSERT, since gtest's fatal assertions need a function returning void.
    // The null check below covers a failed add.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    if (N != nullptr && Count > 0) {
      KStatPArrayNew(reinterpret_cast<void ***>(&N->Stat.IStat), Count);
      N->Stat.IStatCount = Count;
    }
    return N;
  }
  // The "Profile" element of node Name in E, or null.
  kxml_t *Profile(const char *Name) const
  {
    int Tok = -1;
    kxml_t *NE = nullptr;
    while (KXMLGetChild(E, "node", &Tok, &NE) == SUCCESS && NE != nullptr) {
      char ID[KMAX_NAME] = "";
      KXMLGetAttr(NE, "NODEID", nullptr, ID, sizeof(ID));
      // Several calls may add elements for the same node to E. The first one holding a Profile
      // wins, so a test that needs a later result must start with a new E.
      if (std::string(ID) != Name)
        continue;
      kxml_t *S = nullptr, *P = nullptr;
      int T1 = -1, T2 = -1;
      if (KXMLGetChild(NE, "stats", &T1, &S) == SUCCESS &&
          KXMLGetChild(S, "Profile", &T2, &P) == SUCCESS)
        return P;
    }
    return nullptr;
  }
  static std::string Attr(const kxml_t *P, const char *Name)
  {
    char V[KMAX_LINE] = "";
    // A missing attribute becomes "(none)", so absence can be an expected value in a table like
    // any other.
    return (KXMLGetAttr(P, Name, nullptr, V, sizeof(V)) == SUCCESS) ? V : "(none)";
  }
  int Nodes() const
  {
    int Tok = -1, Count = 0;
    kxml_t *NE = nullptr;
    while (KXMLGetChild(E, "node", &Tok, &NE) == SUCCESS && NE != nullptr)
      Count++;
    return Count;
  }

  kprofcfg_t SavedP{};
  kxml_t *E = nullptr;
};

TEST_F(KNodeProfileTest, CountsIntervalsOfTheWindow)
{
  knode_t *N = Node("p1");
  const long Now = KSched.Time;
  struct Row {
    const char *Name;
    long Start, End;
    int WantRC, WantSlots;
  };
  // With 900-second intervals, the first row spans 3599 seconds: 3599 / 900 = 3, plus one is 4.
  // The second spans 2699: 2 plus one is 3. When the window ends inside the current interval, only
  // the part before Now counts and nothing is added: 3000 / 900 = 3, and 100 / 900 = 0, which is
  // refused.
  const Row Rows[] = {
      {"window ending before the current interval counts its partial last", Now - 3600,
       Now - 1, SUCCESS, 4},
      {"integer division plus one", Now - 3600, Now - 901, SUCCESS, 3},
      {"window reaching into the current interval: completed ones only", Now - 3000, Now + 60,
       SUCCESS, 3},
      {"no completed interval", Now - 100, Now + 60, FAILURE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    __KNodeProfCalls.clear();
    // Now - 5 differs from both window ends, so a mixed-up reference time would show in the log.
    EXPECT_EQ(R.WantRC, KNodeProfileToXML(nullptr, N, nullptr, nullptr, R.Start, R.End, Now - 5,
                                          E, false));
    if (R.WantRC == FAILURE) {
      EXPECT_TRUE(__KNodeProfCalls.empty());
      continue;
    }
    ASSERT_EQ(1u, __KNodeProfCalls.size());
    EXPECT_EQ(R.WantSlots, __KNodeProfCalls[0].Slots);
    EXPECT_EQ(R.Start, __KNodeProfCalls[0].Start);
    EXPECT_EQ(R.End, __KNodeProfCalls[0].End);
    EXPECT_EQ(Now - 5, __KNodeProfCalls[0].Ref);
  }
}

TEST_F(KNodeProfileTest, WritesTheProfileHeaderAndEveryStatistic)
{
  GRes("gpu");
  strcpy(KGRes.Name[3], "fpga"); // slot 2 stays unnamed: the walk stops there
  knode_t *N = Node("p1", 4);
  const long Now = KSched.Time;
  ASSERT_EQ(SUCCESS, KNodeProfileToXML(nullptr, N, nullptr, nullptr, Now - 1800, Now - 1, Now, E,
                                       false));
  const kxml_t *P = Profile("p1");
  ASSERT_NE(nullptr, P);
  // Count is the node's own array size, 4, whereas the window of 1799 seconds gives 1799 / 900 + 1
  // = 2 intervals, the "/2" in the texts below.
  EXPECT_EQ("4", Attr(P, "Count"));
  EXPECT_EQ("96", Attr(P, "MaxCount"));
  EXPECT_EQ("900", Attr(P, "SpecDuration"));
  struct Row {
    const char *Key, *Want;
  };
  // Generic resource statistics appear once per named resource, with the resource's slot as
  // sub-index, and never under the bare name. IC is absent because the double reports it as having
  // no series.
  const Row Rows[] = {
      {"AProc", "AProc/0/2"},          {"CProc", "CProc/0/2"},
      {"XFactor", "XFactor/0/2"},      {"NodeState", "NodeState/0/2"},
      {"AGRes.gpu", "AGRes/1/2"},      {"CGRes.gpu", "CGRes/1/2"},
      {"DGRes.gpu", "DGRes/1/2"},      {"AGRes.fpga", "(none)"},
      {"IC", "(none)"},                {"AGRes", "(none)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Key);
    EXPECT_EQ(R.Want, Attr(P, R.Key));
  }
}

TEST_F(KNodeProfileTest, OneStatisticByNameInAnyCase)
{
  knode_t *N = Node("p1");
  const long Now = KSched.Time;
  char SName[] = "CPROC";
  ASSERT_EQ(SUCCESS, KNodeProfileToXML(nullptr, N, SName, nullptr, Now - 1800, Now - 1, Now, E,
                                       false));
  const kxml_t *P = Profile("p1");
  ASSERT_NE(nullptr, P);
  // The attribute carries the table's spelling, not the caller's.
  EXPECT_EQ("CProc/0/2", Attr(P, "CProc"));
  EXPECT_EQ("(none)", Attr(P, "AProc"));
  EXPECT_EQ("(none)", Attr(P, "UMem"));
}

TEST_F(KNodeProfileTest, SummaryAndChildElements)
{
  knode_t *N = Node("p1");
  const long Now = KSched.Time;
  char SName[] = "UMem";
  ASSERT_EQ(SUCCESS, KNodeProfileToXML(nullptr, N, SName, nullptr, Now - 1800, Now - 1, Now, E,
                                       true));
  EXPECT_EQ("sum:UMem/0", Attr(Profile("p1"), "UMem"));

  // A new tree is needed here, or Profile would return the element from the summary call above.
  KXMLDestroyE(&E);
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
  KSched.ReportProfileStatsAsChild = TRUE;
  ASSERT_EQ(SUCCESS, KNodeProfileToXML(nullptr, N, SName, nullptr, Now - 1800, Now - 1, Now, E,
                                       false));
  const kxml_t *P = Profile("p1");
  ASSERT_NE(nullptr, P);
  EXPECT_EQ("(none)", Attr(P, "UMem"));
  int Tok = -1;
  kxml_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KXMLGetChild(P, "UMem", &Tok, &C));
  ASSERT_NE(nullptr, C);
  EXPECT_STREQ("UMem/0/2", C->Val);
}

TEST_F(KNodeProfileTest, ExpressionNodesAttributesAndSkippedNodes)
{
  knode_t *A = Node("p1"), *B = Node("p2");
  Node("p3", 0); // no interval array: passed over
  A->State = knsIdle;
  B->State = knsBusy;
  const long Now = KSched.Time;
  // The attribute list ends at knaNONE.
  KNodeAttrEnum NAList[] = {knaNodeState, knaNONE};
  ASSERT_EQ(SUCCESS, KNodeProfileToXML("p1,p2,p3", nullptr, nullptr, NAList, Now - 1800, Now - 1,
                                       Now, E, false));
  EXPECT_EQ(2, Nodes());
  EXPECT_NE(nullptr, Profile("p1"));
  EXPECT_NE(nullptr, Profile("p2"));
  EXPECT_EQ(nullptr, Profile("p3"));
  int Tok = -1;
  kxml_t *NE = nullptr;
  std::string States;
  while (KXMLGetChild(E, "node", &Tok, &NE) == SUCCESS && NE != nullptr)
    States += Attr(NE, KNodeAttr[knaNodeState]) + " ";
  // The elements follow the order of the nodes, and each state is followed by a space, hence the
  // trailing one.
  EXPECT_EQ("Idle Busy ", States);

  EXPECT_EQ(FAILURE, KNodeProfileToXML("nosuch", nullptr, nullptr, nullptr, Now - 1800, Now - 1,
                                       Now, E, false));
  // An expression matching no node fails and leaves the tree as it was.
  EXPECT_EQ(2, Nodes());
}

TEST_F(KNodeProfileTest, RefusesBadArgumentsAndStopsOnAFailedStoreRead)
{
  knode_t *A = Node("p1"), *B = Node("p2");
  const long Now = KSched.Time;
  EXPECT_EQ(FAILURE, KNodeProfileToXML(nullptr, A, nullptr, nullptr, Now - 1800, Now - 1, Now,
                                       nullptr, false));
  // The duration divides the window, so zero must be refused.
  KStat.P.IStatDuration = 0;
  EXPECT_EQ(FAILURE, KNodeProfileToXML(nullptr, A, nullptr, nullptr, Now - 1800, Now - 1, Now, E,
                                       false));
  KStat.P.IStatDuration = 900;

  // With a store the intervals come from it; a failed read ends the request.
  KDBFakeHandle.DBType = kdbSQLite3;
  ASSERT_EQ(SUCCESS, KNodeProfileToXML(nullptr, A, nullptr, nullptr, Now - 1800, Now - 1, Now, E,
                                       false));
  // A single entry shows that the store read replaced the validate call, as both doubles write to
  // this log.
  ASSERT_EQ(1u, __KNodeProfCalls.size());
  EXPECT_EQ("p1", __KNodeProfCalls[0].Node);
  EXPECT_EQ("AProc/0/2", Attr(Profile("p1"), "AProc"));
  __KNodeProfStoreFails = true;
  EXPECT_EQ(FAILURE, KNodeProfileToXML(nullptr, B, nullptr, nullptr, Now - 1800, Now - 1, Now, E,
                                       false));
  EXPECT_EQ(nullptr, Profile("p2"));
  // The failed request adds no partial element for p2; the one node left is p1 from the earlier
  // success.
  EXPECT_EQ(1, Nodes());
}
