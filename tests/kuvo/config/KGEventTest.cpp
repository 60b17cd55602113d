#include "KGEvent.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KNode.h"
#include "KXML.h"
#include "kuvo-global.h"


namespace {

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
  EXPECT_EQ(nullptr, Again);
}

TEST_F(KGEventTest, BadNamesAreRefused)
{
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
    kgevent_obj_t *E = nullptr;
    EXPECT_EQ(SUCCESS, KGEventGetOrAddItem(Name, L, &E));
    if (E != nullptr)
      E->GEventMTime = T;
    return E;
  }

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
  EXPECT_EQ(N->GEventsList, L);

  struct Row { const char *Name; KXMLOTypeEnum OType; const char *OID; };
  const Row Rows[] = {{"absent node", kxoNode, "n9"}, {"node without id", kxoNode, nullptr},
                      {"job type", kxoJob, "j1"}, {"unknown machine", kxoxVM, "vm1"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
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
  D->GEventReArm = 3600;
  ASSERT_EQ(SUCCESS, KGEventAddDesc("plain")); // re-arm 0: the default lifetime

  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  kgevent_list_t *NL = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetListFromObject(kxoNode, "n1", &NL));

  Report(&KSched.GEventsList, "plain", 1000);
  Report(&KSched.GEventsList, "nodesc", 1100);
  Report(NL, "slow", 1000);
  Report(NL, "plain", 1200);

  struct Row { const char *Name; long Now; std::set<std::string> Sched, Node; };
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
  D->Severity = 2;
  kgevent_obj_t *Fan = Report(&KSched.GEventsList, "fan", 1700000000);
  Fan->GEventMsg = "fan <1> stopped";
  Fan->StatusCode = 3;
  kgevent_obj_t *Quiet = Report(&KSched.GEventsList, "quiet", 5);

  kxml_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&P, "node"));
  ASSERT_EQ(SUCCESS, KGEventListToXML(P, &KSched.GEventsList));
  ASSERT_EQ(2, P->CCount);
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
