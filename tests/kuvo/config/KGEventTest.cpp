/*
 * Checks how named events are described, reported, listed, expired and written as XML.
 * Descriptions live in one global table, event records in lists on the scheduler, on nodes and on
 * machines, and the two meet by name: an event can take its severity and lifetime from the
 * description. Expiry compares KSched.Time, which the tests set by hand, with the time stored in
 * each event. The last tests hold the global counter KGEventObjItems against what the lists
 * contain. As this state is process-wide, the fixtures reset it before and after each test.
 */
#include "KGEvent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KNode.h"
#include "KULL.h"
#include "KVMDir.h"
#include "KXML.h"
#include "kuvo-global.h"


namespace {

// Resetting before as well as after lets the tests expect exact counts, even if something earlier
// in the process left descriptions behind.
class KGEventTest : public ::testing::Test {
 protected:
  void SetUp() override { KGEventDescReset(); }
  void TearDown() override { KGEventDescReset(); }
};

} // namespace

TEST_F(KGEventTest, DescriptionsAreAddedOnceAndFoundByExactName)
{
  ASSERT_EQ(SUCCESS, KGEventAddDesc("diskfull"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("diskfull", &D));
  ASSERT_NE(nullptr, D);
  EXPECT_STREQ("diskfull", D->Name);
  // D points at the stored record, not at a copy, so this write is what the second lookup must
  // find.
  D->Severity = 3;
  // Adding again keeps the record and what it holds.
  ASSERT_EQ(SUCCESS, KGEventAddDesc("diskfull"));
  kgevent_desc_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("diskfull", &Again));
  EXPECT_EQ(D, Again);
  EXPECT_EQ(3, Again->Severity);
  EXPECT_EQ(1, KGEventGetDescCount());
  // Names are case-sensitive.
  EXPECT_EQ(FAILURE, KGEventGetDescInfo("DISKFULL", &Again));
  // A failed lookup also clears the output pointer, which still held the record from the lookup
  // before.
  EXPECT_EQ(nullptr, Again);
}

TEST_F(KGEventTest, BadNamesAreRefused)
{
  // KMAX_NAME characters, so KMAX_NAME + 1 bytes with the terminator.
  std::string Long(KMAX_NAME, 'e');
  struct Row { const char *Name; const char *In; };
  const Row Rows[] = {{"null", nullptr}, {"empty", ""}, {"too long", Long.c_str()}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KGEventAddDesc(R.In));
  }
  EXPECT_EQ(0, KGEventGetDescCount());
  EXPECT_EQ(FAILURE, KGEventGetDescInfo(nullptr, nullptr));
}

namespace {

// Event lists on the scheduler and on nodes; descriptions, nodes and the scheduler record
// start empty.
class KGEventListTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KGEventDescReset();
    KSchedReset();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KNodeTableReset();
    KSchedReset();
    KGEventDescReset();
  }

  // Reports Name on L at time T.
  kgevent_obj_t *Report(kgevent_list_t *L, const char *Name, unsigned long T)
  {
    // A name already on the list gives back its existing record, so reporting it again only moves
    // its time. Tests use this to extend an event's life.
    kgevent_obj_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KGEventGetOrAddItem(Name, L, &E));
    // EXPECT_EQ does not leave the function, so a failed add gets here with E null.
    if (E != nullptr)
      E->GEventMTime = T;
    return E;
  }

  // Returns a set, so the tests do not depend on the order of iteration. The list may be null when
  // a machine never had an event; the iteration must then end at once and the set stays empty.
  std::set<std::string> Names(const kgevent_list_t *L)
  {
    std::set<std::string> Out;
    kgevent_iter_t It;
    KGEventIterInit(&It);
    char *Name = nullptr;
    while (KGEventItemIterate(L, &Name, nullptr, &It) == SUCCESS)
      Out.insert(Name);
    return Out;
  }
};

} // namespace

TEST_F(KGEventListTest, ItemsAreAddedOnceFoundAndRemoved)
{
  kgevent_list_t *L = &KSched.GEventsList;
  kgevent_obj_t *E = Report(L, "diskfull", 100);
  ASSERT_NE(nullptr, E);
  EXPECT_EQ("diskfull", E->Name);
  E->GEventMsg = "90%";
  // Adding a name that is present succeeds but keeps the record, message included, and the count
  // stays 1.
  EXPECT_EQ(SUCCESS, KGEventAddItem("diskfull", L));
  kgevent_obj_t *Again = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetItem("diskfull", L, &Again));
  EXPECT_EQ(E, Again);
  EXPECT_EQ("90%", Again->GEventMsg);
  EXPECT_EQ(1, KGEventGetItemCount(L));
  EXPECT_EQ(0, KGEventGetItemCount(nullptr));

  EXPECT_EQ(FAILURE, KGEventGetItem("other", L, &Again));
  EXPECT_EQ(nullptr, Again);
  ASSERT_EQ(SUCCESS, KGEventRemoveItem(L, "diskfull"));
  EXPECT_EQ(0, KGEventGetItemCount(L));
  KGEventFreeObj(reinterpret_cast<void **>(&E)); // removal hands the record over
  EXPECT_EQ(FAILURE, KGEventRemoveItem(L, "diskfull"));
}

TEST_F(KGEventListTest, SeverityFallsBackOnTheDescription)
{
  ASSERT_EQ(SUCCESS, KGEventAddDesc("hot"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("hot", &D));
  kgevent_obj_t *E = Report(&KSched.GEventsList, "hot", 1);
  struct Row { const char *Name; int Own, Desc, Want; };
  // An event's own severity wins if it is in range. 5 is not, so the description's 3 is used; 9 is
  // not either, so the result is 0, which stands for no severity.
  const Row Rows[] = {{"own wins", 2, 4, 2}, {"own out of range", 5, 3, 3},
                      {"description out of range", 0, 9, 0}, {"neither", 0, 0, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    E->Severity = R.Own;
    D->Severity = R.Desc;
    EXPECT_EQ(R.Want, KGEventGetSeverity(E));
  }
}

TEST_F(KGEventListTest, ListsOfObjects)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  kgevent_list_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetListFromObject(kxoSched, nullptr, &L));
  EXPECT_EQ(&KSched.GEventsList, L);
  ASSERT_EQ(SUCCESS, KGEventGetListFromObject(kxoNode, "n1", &L));
  ASSERT_NE(nullptr, L);
  // The lookup gives the node's own list, so what is added through L is on the node.
  EXPECT_EQ(N->GEventsList, L);

  struct Row { const char *Name; KXMLOTypeEnum OType; const char *OID; };
  const Row Rows[] = {{"absent node", kxoNode, "n9"}, {"node without id", kxoNode, nullptr},
                      {"job type", kxoJob, "j1"}, {"unknown machine", kxoxVM, "vm1"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The first row enters with L still set from the node lookup, so it shows that a failure
    // clears the pointer.
    EXPECT_EQ(FAILURE, KGEventGetListFromObject(R.OType, R.OID, &L));
    EXPECT_EQ(nullptr, L);
  }
  EXPECT_EQ(FAILURE, KGEventGetListFromObject(kxoSched, nullptr, nullptr));
}

TEST_F(KGEventListTest, EventsExpireAfterTheirLifetime)
{
  KSched.GEventTimeout = 300;
  ASSERT_EQ(SUCCESS, KGEventAddDesc("slow"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("slow", &D));
  // A description's re-arm time, if not 0, replaces the default lifetime of 300 for events of that
  // name.
  D->GEventReArm = 3600;
  ASSERT_EQ(SUCCESS, KGEventAddDesc("plain")); // re-arm 0: the default lifetime

  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  kgevent_list_t *NL = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetListFromObject(kxoNode, "n1", &NL));

  // Expiry times are report time plus lifetime. On the scheduler, "plain" goes at 1000 + 300 =
  // 1300 and "nodesc" at 1100 + 300 = 1400. On the node, "plain" goes at 1200 + 300 = 1500 and
  // "slow" at 1000 + 3600 = 4600.
  Report(&KSched.GEventsList, "plain", 1000);
  Report(&KSched.GEventsList, "nodesc", 1100);
  Report(NL, "slow", 1000);
  Report(NL, "plain", 1200);

  struct Row { const char *Name; long Now; std::set<std::string> Sched, Node; };
  // The rows share the same lists and must run in order of time, since an expired event does not
  // come back. At 1299 "plain" is 299 old and stays; at 1300 it has reached its lifetime and goes.
  const Row Rows[] = {
      {"nothing old yet", 1299, {"plain", "nodesc"}, {"slow", "plain"}},
      {"default lifetime reached exactly", 1300, {"nodesc"}, {"slow", "plain"}},
      {"without a description too", 1400, {}, {"slow", "plain"}},
      {"node events by their own lifetimes", 4599, {}, {"slow"}},
      {"re-arm time is the lifetime", 4600, {}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = R.Now;
    ASSERT_EQ(SUCCESS, KGEventClearOldGEvents());
    EXPECT_EQ(R.Sched, Names(&KSched.GEventsList));
    EXPECT_EQ(R.Node, Names(NL));
  }
  EXPECT_EQ(FAILURE, KGEventClearOldGEventsFromList(nullptr));
}

TEST_F(KGEventListTest, EventsAsXML)
{
  ASSERT_EQ(SUCCESS, KGEventAddDesc("fan"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("fan", &D));
  // Only the description gets a severity. The "2" expected in the XML must therefore come through
  // the fallback, and "quiet", which has no description, gets no attribute.
  D->Severity = 2;
  kgevent_obj_t *Fan = Report(&KSched.GEventsList, "fan", 1700000000);
  Fan->GEventMsg = "fan <1> stopped";
  Fan->StatusCode = 3;
  kgevent_obj_t *Quiet = Report(&KSched.GEventsList, "quiet", 5);

  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&P, "node"));
  ASSERT_EQ(SUCCESS, KGEventListToXML(P, &KSched.GEventsList));
  ASSERT_EQ(2, P->CCount);
  // The order of the children is not assumed, so each one is recognised by its name attribute.
  for (int I = 0; I < P->CCount; I++) {
    const kxml_t *X = P->C[I];
    EXPECT_STREQ("gevent", X->Name);
    std::string Name, Time, Code, Sev;
    KXMLGetAttrKString(X, "name", nullptr, Name);
    KXMLGetAttrKString(X, "time", nullptr, Time);
    KXMLGetAttrKString(X, "statuscode", nullptr, Code);
    int HasSev = KXMLGetAttrKString(X, "severity", nullptr, Sev);
    if (Name == "fan") {
      EXPECT_EQ("1700000000", Time);
      EXPECT_EQ("3", Code);
      EXPECT_EQ(SUCCESS, HasSev);
      EXPECT_EQ("2", Sev);
      // In the tree the message is kept as plain text, with its angle brackets unescaped.
      EXPECT_STREQ("fan <1> stopped", X->Val);
    } else {
      EXPECT_EQ("quiet", Name);
      EXPECT_EQ("5", Time);
      EXPECT_EQ(FAILURE, HasSev) << "no severity anywhere: no attribute";
    }
  }
  EXPECT_EQ(FAILURE, KGEventItemToXML(nullptr, "x", Quiet));
  EXPECT_EQ(FAILURE, KGEventItemToXML(P, "x", nullptr));
  KXMLDestroyE(&P);
}

TEST_F(KGEventListTest, DescriptionsIterateAndFree)
{
  for (const char *N : {"a", "b", "c"})
    ASSERT_EQ(SUCCESS, KGEventAddDesc(N));
  std::set<std::string> Seen;
  kgevent_iter_t It;
  // The iterator must be initialised before the first step. Each step then gives a name together
  // with its record.
  ASSERT_EQ(SUCCESS, KGEventIterInit(&It));
  char *Name = nullptr;
  kgevent_desc_t *D = nullptr;
  while (KGEventDescIterate(&Name, &D, &It) == SUCCESS) {
    EXPECT_STREQ(Name, D->Name);
    Seen.insert(Name);
  }
  EXPECT_EQ((std::set<std::string>{"a", "b", "c"}), Seen);
  EXPECT_EQ(FAILURE, KGEventDescIterate(&Name, &D, nullptr));
  EXPECT_EQ(FAILURE, KGEventIterInit(nullptr));
  ASSERT_EQ(SUCCESS, KGEventFreeDesc(TRUE, nullptr));
  EXPECT_EQ(0, KGEventGetDescCount());
}

namespace {

// Nodes with events on their own lists and on the lists of machines linked to them. The
// machines are the fixture's: they are unlinked and freed before the node table is reset.
class KGEventExpiryWalkTest : public KGEventListTest {
 protected:
  void TearDown() override
  {
    // The null callback keeps the machines alive while the list entries go; the loop below still
    // needs them.
    for (knode_t *N : Nodes)
      KULLFree(&N->VMList, nullptr);
    for (kvm_t *V : VMs) {
      // The events are freed first, then the list that held them, then the machine. A machine that
      // never had an event has no list.
      if (V->GEventsList != nullptr)
        KGEventFreeItemList(V->GEventsList, TRUE, nullptr);
      delete V->GEventsList;
      delete V;
    }
    // Runs last because it frees the nodes whose machine lists are emptied above.
    KGEventListTest::TearDown();
  }

  kvm_t *AddVM(knode_t *N, const char *Id)
  {
    // The braces value-initialise the record, so its event list pointer is null until an event
    // arrives.
    kvm_t *V = new kvm_t{};
    snprintf(V->VMID, sizeof(V->VMID), "%s", Id);
    V->N = N;
    EXPECT_EQ(SUCCESS, KULLAdd(&N->VMList, Id, V, nullptr, nullptr));
    VMs.push_back(V);
    return V;
  }

  // The events of every node and machine list, as "owner:event".
  std::set<std::string> All()
  {
    std::set<std::string> Out;
    for (knode_t *N : Nodes)
      for (const std::string &E : Names(N->GEventsList))
        Out.insert(std::string(N->Name) + ":" + E);
    for (kvm_t *V : VMs)
      for (const std::string &E : Names(V->GEventsList))
        Out.insert(std::string(V->VMID) + ":" + E);
    return Out;
  }

  // Counts from the lists themselves, independently of KGEventObjItems, so the two can be
  // compared. Scheduler events are left out, as they are not part of that counter. A null list
  // counts as 0.
  long Held()
  {
    long Sum = 0;
    for (knode_t *N : Nodes)
      Sum += KGEventGetItemCount(N->GEventsList);
    for (kvm_t *V : VMs)
      Sum += KGEventGetItemCount(V->GEventsList);
    return Sum;
  }

  std::vector<knode_t *> Nodes;
  std::vector<kvm_t *> VMs;
};

} // namespace

// The expiry pass skips the node walk while the count of node and machine events is 0. Each
// row changes the events (every way they are added and removed), runs the pass, and checks
// that the full walk finds nothing more to remove and that the count is what the lists hold.
TEST_F(KGEventExpiryWalkTest, SkippedWalkMatchesTheFullWalkOverPasses)
{
  KSched.GEventTimeout = 100;
  for (const char *Name : {"n1", "n2", "n3"}) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    Nodes.push_back(N);
  }
  kvm_t *V1 = AddVM(Nodes[0], "vm1");
  kvm_t *V2 = AddVM(Nodes[2], "vm2");
  // Uses EXPECT_EQ because the ASSERT macros return without a value and cannot stand in a lambda
  // that returns a pointer.
  auto NodeList = [](const char *Id) {
    kgevent_list_t *L = nullptr;
    EXPECT_EQ(SUCCESS, KGEventGetListFromObject(kxoNode, Id, &L));
    return L;
  };

  // Change runs after the clock is set to Now and before the expiry pass. Want names the node and
  // machine events left after the pass, so the scheduler's "s" does not appear in it.
  struct Row {
    const char *Name;
    long Now;
    std::function<void()> Change;
    std::set<std::string> Want;
  };
  // With a lifetime of 100, "hot" is refreshed at 1040 and goes at 1140, "fan" is stamped again at
  // 1045 and goes at 1145, and "disk" from 1050 goes at 1150. Without the refresh the first two
  // would be gone by 1120 and 1130. The rows build on each other, so a new one must fit the times
  // and events around it.
  const std::vector<Row> Rows = {
      {"no events anywhere", 1000, [] {}, {}},
      {"scheduler event only", 1010, [&] { Report(&KSched.GEventsList, "s", 1010); }, {}},
      {"node event reported", 1020, [&] { Report(NodeList("n1"), "hot", 1020); }, {"n1:hot"}},
      {"machine event through the directory", 1030,
       [&] { ASSERT_EQ(SUCCESS, KVMDirAddGEvent(V1, "fan", 2, "slow")); }, {"n1:hot", "vm1:fan"}},
      {"same names again change nothing", 1045,
       [&] {
         Report(NodeList("n1"), "hot", 1040);
         ASSERT_EQ(SUCCESS, KVMDirAddGEvent(V1, "fan", 2, "slower"));
       },
       {"n1:hot", "vm1:fan"}},
      {"machine event on its list directly", 1050,
       [&] {
         // This list is made by hand, without the directory, and its event must still be counted.
         V2->GEventsList = new kgevent_list_t{};
         Report(V2->GEventsList, "disk", 1050);
       },
       {"n1:hot", "vm1:fan", "vm2:disk"}},
      {"first node event expires", 1140, [] {}, {"vm1:fan", "vm2:disk"}},
      {"machine event expires, another stays", 1145, [] {}, {"vm2:disk"}},
      {"last event expires: walk skipped again", 1150, [] {}, {}},
      {"events on two nodes", 1200,
       [&] {
         Report(NodeList("n2"), "a", 1200);
         Report(NodeList("n3"), "b", 1200);
         Report(NodeList("n3"), "c", 1200);
       },
       {"n2:a", "n3:b", "n3:c"}},
      {"one taken off by hand", 1210,
       [&] {
         // The record is fetched before the removal, because removing it only takes it off the
         // list and the caller has to free it.
         kgevent_obj_t *E = nullptr;
         ASSERT_EQ(SUCCESS, KGEventGetItem("b", Nodes[2]->GEventsList, &E));
         ASSERT_EQ(SUCCESS, KGEventRemoveItem(Nodes[2]->GEventsList, "b"));
         KGEventFreeObj(reinterpret_cast<void **>(&E));
       },
       {"n2:a", "n3:c"}},
      {"a node's list emptied", 1220,
       [&] { ASSERT_EQ(SUCCESS, KGEventFreeItemList(Nodes[1]->GEventsList, TRUE, nullptr)); },
       {"n3:c"}},
      {"the rest expires", 1300, [] {}, {}},
      {"reported after the expiry ran", 1300, [&] { Report(NodeList("n2"), "late", 1300); },
       {"n2:late"}},
      {"expires at its lifetime exactly", 1400, [] {}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = R.Now; // the directory stamps machine events with the time
    R.Change();
    ASSERT_EQ(SUCCESS, KGEventClearOldGEvents());
    EXPECT_EQ(R.Want, All());
    // Compared before the full walk below, so a wrong count left by the pass is seen here. A count
    // of 0 with events still listed would make later passes skip them for good.
    EXPECT_EQ(Held(), KGEventObjItems);
    // Walks the lists whatever the count says, so it would remove an expired event that a wrongly
    // skipped walk had left.
    ASSERT_EQ(SUCCESS, KGEventClearOldObjectGEvents());
    EXPECT_EQ(R.Want, All()) << "the full walk removed what the pass kept";
  }
}

// Freeing a node frees its events and takes them off the count.
TEST_F(KGEventExpiryWalkTest, FreedNodeLeavesTheCount)
{
  // Not put into Nodes: the node is freed inside the test, and TearDown would otherwise walk a
  // dead pointer.
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  kgevent_list_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetListFromObject(kxoNode, "n1", &L));
  // The counter is global, so the test compares with its value at this point instead of with 0.
  const long Before = KGEventObjItems;
  Report(L, "x", 10);
  Report(L, "y", 10);
  EXPECT_EQ(Before + 2, KGEventObjItems);
  // No event is removed by hand. Resetting the table frees the node, which must take both events
  // off the counter; N and L are invalid from here on.
  KNodeTableReset();
  EXPECT_EQ(Before, KGEventObjItems);
}
