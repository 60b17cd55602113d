/*
 * Exercises the display that writes nodes and their reservations into an XML element for a named
 * requestor. SetUp() provides the user alice and an empty element DE; Hold() places reservations
 * on nodes, and KNodeShowRsv() fills DE under the filters being tested. Shown() and NodeRsvs()
 * then turn DE into short strings, so a row can state its expected output as text. A call adds to
 * the element it is given, so loops that compare output rebuild DE for each row. The last test
 * covers the one-line debug summary instead, which goes to the log.
 */
#include "KNodeShow.h"

#include <string>

#include <gtest/gtest.h>

#include "KCred.h"
#include "KFSDir.h"
#include "KNL.h"
#include "KNode.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KStatDir.h"
#include "KStatRegister.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"
#include "kuvo/rsv/KRsvTestModel.h"

// The node side of the reservation display, over the real reservation, credential and
// statistics libraries.
class KNodeShowTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KCredRegister();
    // The credential table is emptied before alice is added, so she is the user these tests start
    // with.
    KCredTableReset();
    KStatRegister();
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
  }
  void TearDown() override
  {
    // DE and the directories belong to this fixture's own setup, so they are dropped before the
    // base class takes down what lies beneath them.
    KXMLDestroyE(&DE);
    KStatDirSet(nullptr);
    KFSDirSet(nullptr);
    KCredTableReset();
    KRsvTest::TearDown();
  }
  // A user reservation of Owner (may be null: nobody's) over [Start, End) relative to now on
  // each node of Nodes.
  krsv_t *Hold(const char *Name, long Start, long End, kgcred_t *Owner,
               std::initializer_list<knode_t *> Nodes)
  {
    // Start and End are offsets in seconds, so a Start of -10 gives a reservation that is already
    // running.
    krsv_t *R = Rsv(Name, krtUser, KTEST_NOW + Start, KTEST_NOW + End, 1);
    // Without an owner the reservation stays out of alice's sight, which the visibility test
    // relies on.
    if (Owner != nullptr) {
      R->Owner = Owner;
      R->OType = kxoUser;
    }
    kcres_t D{};
    D.Procs = 1;
    // Each node goes into the reservation's list and gets its own events; a reservation with
    // neither is known by name but sits on no node.
    for (knode_t *N : Nodes) {
      KNLAdd(&R->NL, N, 1);
      EXPECT_EQ(SUCCESS, KREInsert(N, KTEST_NOW + Start, KTEST_NOW + End, R, &D, 1));
    }
    return R;
  }
  // The "name" of each "node" child of DE, then "+sched" when a scheduler element follows.
  std::string Shown() const
  {
    std::string Out;
    // Tok and C carry the position from one KXMLGetChild() call to the next, so both must keep
    // their values across the loop. The null name matches children of either kind.
    int Tok = -1;
    kxml_t *C = nullptr;
    while (KXMLGetChild(DE, nullptr, &Tok, &C) == SUCCESS && C != nullptr) {
      char Name[KMAX_NAME] = "";
      if (KXMLGetAttr(C, "name", nullptr, Name, sizeof(Name)) == SUCCESS) {
        Out += Out.empty() ? "" : " ";
        Out += Name;
      } else {
        // A child without a name is taken to be the scheduler element, and its time must be the
        // test's present time.
        long Time = 0;
        EXPECT_EQ(SUCCESS, KXMLGetAttrF(C, "time", nullptr, &Time, kdfLong, 0));
        EXPECT_EQ(KTEST_NOW, Time);
        Out += Out.empty() ? "+sched" : " +sched";
      }
    }
    return Out;
  }
  // The names of the reservations in node element Node of DE.
  std::string NodeRsvs(const char *Node) const
  {
    int Tok = -1;
    kxml_t *C = nullptr;
    while (KXMLGetChild(DE, "node", &Tok, &C) == SUCCESS && C != nullptr) {
      char Name[KMAX_NAME] = "";
      KXMLGetAttr(C, "name", nullptr, Name, sizeof(Name));
      if (std::string(Name) != Node)
        continue;
      std::string Out;
      int RTok = -1;
      kxml_t *R = nullptr;
      while (KXMLGetChild(C, "nres", &RTok, &R) == SUCCESS && R != nullptr) {
        char RName[KMAX_NAME] = "";
        KXMLGetAttr(R, "Name", nullptr, RName, sizeof(RName));
        Out += Out.empty() ? "" : " ";
        Out += RName;
      }
      // An empty string means the node is shown without reservations, which differs from "(none)",
      // returned when the node is not in DE at all.
      return Out;
    }
    return "(none)";
  }
  static kbitmap_t Modes(std::initializer_list<int> Bits)
  {
    kbitmap_t M;
    for (int B : Bits)
      bmset(&M, (unsigned int)B);
    return M;
  }

  kgcred_t *Alice = nullptr;
  kxml_t *DE = nullptr;
};

TEST_F(KNodeShowTest, UnknownRequestorGetsNoInfoAndIsNotCreated)
{
  Node("n1", 4);
  // The old text proves that the call overwrites the message buffer rather than leaving it as it
  // was.
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KNodeShowRsv("mallory", nullptr, nullptr, nullptr, DE, EMsg));
  EXPECT_STREQ("INFO:     no reservation info available\n", EMsg);
  EXPECT_EQ(FAILURE, KUserFind("mallory", nullptr));
  EXPECT_EQ("", Shown());
  // A missing output element or message buffer is refused even for a known user.
  EXPECT_EQ(FAILURE, KNodeShowRsv("alice", nullptr, nullptr, nullptr, nullptr, EMsg));
  EXPECT_EQ(FAILURE, KNodeShowRsv("alice", nullptr, nullptr, nullptr, DE, nullptr));
}

TEST_F(KNodeShowTest, ListsTheFirstVisibleReservationOfEachNode)
{
  knode_t *A = Node("n1", 4), *B = Node("n2", 4);
  Node("n3", 4);
  // hidden.1 has no owner and starts first on both nodes, so the search must pass over it on n2 to
  // reach mine.1.
  Hold("hidden.1", 10, 100, nullptr, {A, B});
  Hold("mine.1", 50, 200, Alice, {B});
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KNodeShowRsv("alice", nullptr, nullptr, nullptr, DE, EMsg)) << EMsg;
  EXPECT_STREQ("", EMsg);
  // n1 holds only a reservation alice may not see; n3 holds none.
  EXPECT_EQ("n2 +sched", Shown());
  // Visibility decides whether the node is shown, not what is listed inside it: mine.1 brings n2
  // in, and hidden.1 then appears beside it.
  EXPECT_EQ("hidden.1 mine.1", NodeRsvs("n2"));
}

TEST_F(KNodeShowTest, NamedReservationLimitsTheNodesUnlessVerbose)
{
  knode_t *A = Node("n1", 4), *B = Node("n2", 4);
  Hold("other.1", 10, 100, Alice, {A, B});
  Hold("want.1", 20, 100, Alice, {B});
  struct Row {
    const char *Name, *RID;
    std::initializer_list<int> Bits;
    const char *Want, *WantN2;
  };
  // Without kcmVerbose the name filters at two levels: n1 is left out, and other.1 is missing
  // inside n2. With kcmVerbose, or with "[NONE]" as the name, both nodes come back with their full
  // lists.
  const Row Rows[] = {
      {"named only", "want.1", {}, "n2 +sched", "want.1"},
      {"leading bang is ignored", "!want.1", {}, "n2 +sched", "want.1"},
      {"verbose shows every node's first visible", "want.1", {kcmVerbose}, "n1 n2 +sched",
       "other.1 want.1"},
      {"none named", "[NONE]", {}, "n1 n2 +sched", "other.1 want.1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A fresh element for each row keeps the nodes written for the row before out of the
    // comparison.
    KXMLDestroyE(&DE);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
    // The call takes a pointer to writable characters, so the literal is copied into a string and
    // its buffer is passed.
    std::string RID = R.RID;
    kbitmap_t M = Modes(R.Bits);
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNodeShowRsv("alice", RID.data(), nullptr, &M, DE, EMsg)) << EMsg;
    EXPECT_EQ(R.Want, Shown());
    EXPECT_EQ(R.WantN2, NodeRsvs("n2"));
  }
}

TEST_F(KNodeShowTest, OverlapModeSkipsReservationsApartFromTheNamedOne)
{
  knode_t *A = Node("n1", 4), *B = Node("n2", 4), *C = Node("n3", 4);
  Hold("early.1", 5, 15, Alice, {A}); // over before want.1 begins
  Hold("want.1", 20, 100, Alice, {B});
  Hold("during.1", 30, 60, Alice, {C}); // while want.1 holds its nodes
  struct Row {
    const char *Name;
    std::initializer_list<int> Bits;
    const char *WantN1, *WantN3;
  };
  // want.1 covers 20 to 100. early.1 ends at 15 and never meets it, so overlap mode drops n1
  // altogether; during.1, from 30 to 60, lies inside and keeps n3.
  const Row Rows[] = {
      {"verbose shows each node's first visible", {kcmVerbose}, "early.1", "during.1"},
      {"verbose overlap passes over the one apart in time", {kcmVerbose, kcmOverlap}, "(none)",
       "during.1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KXMLDestroyE(&DE);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
    std::string RID = "want.1";
    kbitmap_t M = Modes(R.Bits);
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNodeShowRsv("alice", RID.data(), nullptr, &M, DE, EMsg)) << EMsg;
    EXPECT_EQ(R.WantN1, NodeRsvs("n1"));
    EXPECT_EQ(R.WantN3, NodeRsvs("n3"));
  }
}

TEST_F(KNodeShowTest, NamedReservationThatCannotBeShownFails)
{
  knode_t *A = Node("n1", 4);
  Hold("other.1", 10, 100, Alice, {A});
  Rsv("nowhere.1", krtUser, KTEST_NOW, KTEST_NOW + 100, 1); // on no node
  struct Row {
    const char *Name, *RID, *WantMsg;
  };
  // The two failures have different texts: an unknown name is quoted back, while a reservation
  // that exists but holds no node gives the short form without a name or line end.
  const Row Rows[] = {
      {"unknown reservation", "nope", "ERROR:  cannot locate reservation 'nope'\n"},
      {"reservation on no node", "nowhere.1", "ERROR:  cannot locate reservation"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string RID = R.RID;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KNodeShowRsv("alice", RID.data(), nullptr, nullptr, DE, EMsg));
    EXPECT_STREQ(R.WantMsg, EMsg);
  }
}

TEST_F(KNodeShowTest, ShowFreeListsUpNodesNotReservedNow)
{
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    long RStart; // 0: no reservation
    bool Want;
  };
  // A node is free when its state is up and no reservation has started. Busy with a start at +100
  // passes, idle with a start at -10 does not, and drained fails even without a reservation.
  const Row Rows[] = {
      {"idle without reservations", knsIdle, 0, true},
      {"busy with a later reservation", knsBusy, 100, true},
      {"reservation started already", knsIdle, -10, false},
      {"drained", knsDrained, 0, false},
      {"down", knsDown, 100, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KRsvFreeTable(); // before the nodes its reservations name
    KNodeTableReset();
    KXMLDestroyE(&DE);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
    knode_t *N = Node("n1", 4);
    N->State = R.State;
    if (R.RStart != 0)
      Hold("r.1", R.RStart, 1000, Alice, {N});
    kbitmap_t M = Modes({kcmNonBlock});
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNodeShowRsv("alice", nullptr, nullptr, &M, DE, EMsg)) << EMsg;
    // The scheduler element is written even when no node qualifies.
    EXPECT_EQ(R.Want ? "n1 +sched" : "+sched", Shown());
    if (R.Want) {
      // A free node carries a single entry named "free" in place of real reservations, so r.1 is
      // not listed even where it exists.
      EXPECT_EQ("free", NodeRsvs("n1"));
    }
  }
}

TEST_F(KNodeShowTest, PartitionAboveZeroFiltersNodes)
{
  knode_t *A = Node("n1", 4, 1), *B = Node("n2", 4, 2);
  Hold("r.1", 10, 100, Alice, {A, B});
  struct Row {
    const char *Name;
    int PIndex;
    const char *Want;
  };
  // r.1 lies on both nodes, so only the partition can tell them apart: index 0 lets both through,
  // index 2 leaves n2.
  const Row Rows[] = {
      {"global partition does not filter", 0, "n1 n2 +sched"},
      {"partition 2", 2, "n2 +sched"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KXMLDestroyE(&DE);
    ASSERT_EQ(SUCCESS, KXMLCreateE(&DE, "Data"));
    kpar_t *P = &KPar[R.PIndex];
    P->Index = R.PIndex;
    char EMsg[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KNodeShowRsv("alice", nullptr, P, nullptr, DE, EMsg)) << EMsg;
    EXPECT_EQ(R.Want, Shown());
  }
}

TEST_F(KNodeShowTest, DebugLineSummarisesTheNode)
{
  knode_t *N = Node("n1", 4);
  N->ARes.Mem = 512;
  N->Load = 0.5;
  // The summary needs log level 9; the same call at level 8 further down must leave no trace of
  // it.
  CaptureLog(9);
  EXPECT_EQ(SUCCESS, KNodeShow(N));
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("KNodeShow(n1)"));
  // P:4 comes from the node's four processors, M:512 and 0.5 from the values set above.
  EXPECT_NE(std::string::npos, Log.find("[0] n1: (P:4,S:0,M:512,D:0) [Idle][][]<0.5"))
      << Log;
  CaptureLog(8);
  EXPECT_EQ(SUCCESS, KNodeShow(N));
  EXPECT_EQ(std::string::npos, LogText().find("KNodeShow(n1)"));
}
