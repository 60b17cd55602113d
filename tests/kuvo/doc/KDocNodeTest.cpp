/*
 * Checks the document that KNodeTransitionToBSON builds for one node, in its BSON and its JSON
 * form. Tests set fields of the fixture's node N, call Build, and compare the BSON object it
 * returns with the JSON value it filled. The two forms differ in places, such as empty attributes,
 * repeated attributes and configured features, and the tests pin those differences. Names come
 * from global tables (features, display names, operating systems), so a table has to be filled
 * before Build and cleaned up afterwards.
 */
#include "KDoc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Holds the node and the bytes of the last document built. Global state is reset both before and
// after a test, so a test that stops early at a failed assertion leaves nothing behind for the
// next one.
class KDocNodeTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // timeToLive is written as local date text, so the zone is fixed; otherwise the expected text
    // would depend on the machine. tzset makes the C library read the changed variable, which is
    // why TearDown calls it again.
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    KFeaturesReset();
    // The position in this table is the feature's bit number: fast is 1, gpu is 2, ssd is 3. Slot
    // 0 is the placeholder for no feature. Tests that set feature bits rely on this order.
    KFeatures = {"[NONE]", "fast", "gpu", "ssd"};
    KUStrCpy(N.Name, "node01", sizeof(N.Name));
  }
  void TearDown() override
  {
    KFeaturesReset();
    // Filled by the repeated-attribute test only, but cleared here so that it is emptied even if
    // that test stops early.
    KVarAttrDisplayNames.clear();
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }

  // Builds N into both forms; the BSON document is read back from its bytes.
  mongo::BSONObj Build(Json::Value &V)
  {
    // EXPECT is used because the ASSERT macros return without a value and so can't stand in a
    // function that returns one. A failure is recorded and the test goes on.
    EXPECT_EQ(SUCCESS, KNodeTransitionToBSON(&N, &Bytes, V));
    EXPECT_FALSE(Bytes.empty());
    // The object made from Bytes only points into them. getOwned copies the data, so the result
    // stays valid when a later Build replaces Bytes.
    return mongo::BSONObj(Bytes.data()).getOwned();
  }

  // Reads an array of strings in order. A BSON array is stored as an object with the keys 0, 1 and
  // so on, so an object iterator can walk it.
  static std::vector<std::string> Strings(const mongo::BSONElement &E)
  {
    std::vector<std::string> Out;
    for (mongo::BSONObjIterator It(E.Obj()); It.more();)
      Out.push_back(It.next().String());
    return Out;
  }
  static std::vector<std::string> Strings(const Json::Value &A)
  {
    std::vector<std::string> Out;
    for (const Json::Value &E : A)
      Out.push_back(E.asString());
    return Out;
  }

  knode_t N{};
  std::string Bytes;
};

// A null node or an empty name must fail before either output is touched: the slot keeps its old
// text and the JSON value keeps its single member.
TEST_F(KDocNodeTest, EmptyNameFailsAndLeavesTheSlot)
{
  N.Name[0] = '\0';
  Json::Value V(Json::objectValue);
  V["keep"] = 1;
  std::string Slot = "old";
  EXPECT_EQ(FAILURE, KNodeTransitionToBSON(&N, &Slot, V));
  EXPECT_EQ(FAILURE, KNodeTransitionToBSON(nullptr, &Slot, V));
  EXPECT_EQ("old", Slot);
  EXPECT_EQ(1u, V.size());
}

// Order is checked in BSON only, since a Json::Value object sorts its members by name and doesn't
// keep the order they were added in.
TEST_F(KDocNodeTest, MembersComeInDocumentOrderAndJsonHasTheSameNames)
{
  Json::Value V;
  mongo::BSONObj O = Build(V);
  std::vector<std::string> Names;
  for (mongo::BSONObjIterator It(O); It.more();)
    Names.push_back(It.next().fieldName());
  const std::vector<std::string> Want = {
      "name", "architecture", "attributes", "classes", "featuresReported", "featuresCustom",
      "index", "ipAddress", "isHypervisor", "lastUpdatedDate", "migrationDisabled", "partition",
      "effectiveNodeAccessPolicy", "processorSpeed", "profilingEnabled", "rack",
      "resourceManagerMessages", "slot", "type", "messages", "metrics", "requestId",
      "timeToLive", "aclRules", "variables", "states", "operatingSystem", "resources",
      "resourceManagers", "jobs", "reservations", "virtualContainers", "virtualMachines",
      "triggers"};
  EXPECT_EQ(Want, Names);
  for (const std::string &M : Want)
    EXPECT_TRUE(V.isMember(M)) << M;
  EXPECT_TRUE(V.isMember("featuresConfigured"));
  EXPECT_FALSE(O.hasField("featuresConfigured"));
  // The one extra JSON member is featuresConfigured. Comparing the sizes, 34 names against 35,
  // also catches a new JSON member that isn't in the list.
  EXPECT_EQ(Want.size() + 1, V.size());
}

// An unset value keeps its member and gives it null; it doesn't drop the member. What counts as
// unset depends on the field: 0 for the processor speed, but -1 for rack and slot, where 0 is a
// real position.
TEST_F(KDocNodeTest, UnsetValuesBecomeNullInBothForms)
{
  struct Row {
    const char *Name;
    std::function<void(knode_t &)> Set;
    const char *Member;
    bool WantNull;
    int WantInt; // when not null
  };
  const Row Rows[] = {
      {"no architecture", [](knode_t &X) { X.Arch = 0; }, "architecture", true, 0},
      {"no access policy", [](knode_t &X) { X.EffNAPolicy = knacNONE; }, "effectiveNodeAccessPolicy",
       true, 0},
      {"no type", [](knode_t &X) { X.ResourceType = knrtNONE; }, "type", true, 0},
      {"speed 0", [](knode_t &X) { X.ProcSpeed = 0; }, "processorSpeed", true, 0},
      {"speed 1", [](knode_t &X) { X.ProcSpeed = 1; }, "processorSpeed", false, 1},
      {"no rack", [](knode_t &X) { X.RackIndex = -1; }, "rack", true, 0},
      {"rack 0", [](knode_t &X) { X.RackIndex = 0; }, "rack", false, 0},
      {"no slot", [](knode_t &X) { X.SlotIndex = -1; }, "slot", true, 0},
      {"slot 3", [](knode_t &X) { X.SlotIndex = 3; }, "slot", false, 3},
      {"no address", [](knode_t &X) { X.NetAddr.clear(); }, "ipAddress", true, 0},
      {"never active", [](knode_t &X) { X.ATime = 0; }, "lastUpdatedDate", true, 0},
      {"no time to live", [](knode_t &X) { X.TTL = 0; }, "timeToLive", true, 0},
      {"no request id", [](knode_t &X) { X.RequestID.clear(); }, "requestId", true, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starting from a fresh node keeps one row's setting out of the next. The name has to be set
    // again because a node without one gives no document.
    N = knode_t{};
    KUStrCpy(N.Name, "node01", sizeof(N.Name));
    R.Set(N);
    Json::Value V;
    mongo::BSONObj O = Build(V);
    // Asked first because indexing a BSON object by a missing name gives an end marker and not
    // null, which would make the next failure harder to read.
    ASSERT_TRUE(O.hasField(R.Member));
    EXPECT_EQ(R.WantNull, O[R.Member].isNull());
    EXPECT_EQ(R.WantNull, V[R.Member].isNull());
    if (!R.WantNull) {
      EXPECT_EQ(R.WantInt, O[R.Member].Int());
      EXPECT_EQ(R.WantInt, V[R.Member].asInt());
    }
  }
}

// Policy and type are written as names, not as their enum numbers, and the two forms treat times
// differently.
TEST_F(KDocNodeTest, NamedValuesAndTimeToLiveAreTexts)
{
  N.EffNAPolicy = knacSingleJob;
  N.ResourceType = knrtStorage;
  // 1700000000 seconds after the epoch is 2023-11-14 22:13:20 UTC, the text expected below. A BSON
  // date counts milliseconds, hence the same number times 1000 for the activity time.
  N.TTL = 1700000000;
  N.ATime = 1700000000;
  N.RequestID = "req.4";
  Json::Value V;
  mongo::BSONObj O = Build(V);
  EXPECT_EQ("SINGLEJOB", O["effectiveNodeAccessPolicy"].String());
  EXPECT_EQ("Storage", V["type"].asString());
  // The expiry is local date text in both forms; the activity time is a BSON date.
  EXPECT_EQ("2023-11-14T22:13:20.000+0000", O["timeToLive"].String());
  EXPECT_EQ("2023-11-14T22:13:20.000+0000", V["timeToLive"].asString());
  EXPECT_EQ(mongo::Date, O["lastUpdatedDate"].type());
  EXPECT_EQ(1700000000000LL, O["lastUpdatedDate"].date().millis);
  EXPECT_EQ("req.4", V["requestId"].asString());
}

// For a node without attributes or variables a JSON reader meets null where a BSON reader meets an
// empty object. Containers don't follow this: with none, their JSON member is an empty array.
TEST_F(KDocNodeTest, AttributesAndVariablesAreEmptyObjectsInBsonAndNullInJson)
{
  Json::Value V;
  mongo::BSONObj O = Build(V);
  EXPECT_TRUE(O["attributes"].Obj().isEmpty());
  EXPECT_TRUE(O["variables"].Obj().isEmpty());
  EXPECT_TRUE(V["attributes"].isNull());
  EXPECT_TRUE(V["variables"].isNull());
  EXPECT_TRUE(O["aclRules"].Obj().isEmpty());
  EXPECT_TRUE(V["virtualContainers"].isArray() && V["virtualContainers"].empty());
}

// The containers holding a node are listed by name in both forms, in list order.
TEST_F(KDocNodeTest, ContainersHoldingTheNodeAreListedByName)
{
  ASSERT_EQ(SUCCESS, KULLAdd(&N.ParentVCs, "vc1", nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KULLAdd(&N.ParentVCs, "vc2", nullptr, nullptr, nullptr));
  Json::Value V;
  mongo::BSONObj O = Build(V);
  std::vector<std::string> Bson;
  // Each entry is an object with a name member and not a plain string, so the Strings helper
  // doesn't fit here.
  for (mongo::BSONObjIterator It(O["virtualContainers"].Obj()); It.more();)
    Bson.push_back(It.next().Obj()["name"].String());
  EXPECT_EQ((std::vector<std::string>{"vc1", "vc2"}), Bson);
  ASSERT_TRUE(V["virtualContainers"].isArray());
  ASSERT_EQ(2u, V["virtualContainers"].size());
  EXPECT_EQ("vc1", V["virtualContainers"][0]["name"].asString());
  EXPECT_EQ("vc2", V["virtualContainers"][1]["name"].asString());
  KULLFree(&N.ParentVCs, nullptr);
}

// BSON can hold the same member name twice, so both colors appear in insertion order. A JSON
// object has one slot per name, so the later value b replaces r.
TEST_F(KDocNodeTest, RepeatedAttributeGivesTwoBsonMembersAndTheLastInJson)
{
  N.AttrList.emplace("color", "r");
  N.AttrList.emplace("color", "b");
  N.AttrList.emplace("empty", "");
  // The display name is looked up by the attribute's value, not by its name: b has one, while r
  // and the empty value have none.
  KVarAttrDisplayNames["b"] = "Blue";
  N.Variables["site"] = "north";
  N.Variables["flag"] = "";
  Json::Value V;
  mongo::BSONObj O = Build(V);
  std::vector<std::string> Names, Values;
  for (mongo::BSONObjIterator It(O["attributes"].Obj()); It.more();) {
    mongo::BSONElement E = It.next();
    Names.push_back(E.fieldName());
    // The marker tells a null value apart from an empty string. An attribute with an empty text
    // gets null here.
    Values.push_back(E.Obj()["value"].isNull() ? "<null>" : E.Obj()["value"].String());
  }
  EXPECT_EQ((std::vector<std::string>{"color", "color", "empty"}), Names);
  EXPECT_EQ((std::vector<std::string>{"r", "b", "<null>"}), Values);
  // Looking up a repeated name returns the first match, so this is the entry with the value r.
  EXPECT_TRUE(O["attributes"].Obj()["color"].Obj()["displayValue"].isNull()) << "r has none";
  EXPECT_EQ("b", V["attributes"]["color"]["value"].asString());
  EXPECT_EQ("Blue", V["attributes"]["color"]["displayValue"].asString());
  EXPECT_TRUE(V["attributes"]["empty"]["displayValue"].isNull());
  EXPECT_EQ("north", O["variables"].Obj()["site"].String());
  // Unlike an attribute, a variable with an empty value keeps its empty text.
  EXPECT_EQ("", V["variables"]["flag"].asString());
}

// BSON has no member for configured features. They are merged into the reported ones in bit order,
// so bits 1 and 3 give fast and ssd, while JSON lists the two sets separately.
TEST_F(KDocNodeTest, ConfiguredFeaturesJoinTheReportedOnesOnlyInBson)
{
  bmset(&N.RMFBM, 1);  // fast: reported
  bmset(&N.CFGFBM, 3); // ssd: configured only
  bmset(&N.UIFBM, 2);  // gpu: custom
  Json::Value V;
  mongo::BSONObj O = Build(V);
  EXPECT_EQ((std::vector<std::string>{"fast", "ssd"}), Strings(O["featuresReported"]));
  EXPECT_EQ((std::vector<std::string>{"fast"}), Strings(V["featuresReported"]));
  EXPECT_EQ((std::vector<std::string>{"ssd"}), Strings(V["featuresConfigured"]));
  EXPECT_EQ((std::vector<std::string>{"gpu"}), Strings(O["featuresCustom"]));
  EXPECT_EQ((std::vector<std::string>{"gpu"}), Strings(V["featuresCustom"]));
}

// ProfilingEnabled has three values: 0 is off, 1 is on and 2 is unset. An explicit value on the
// node wins over the default node, and if both are unset the result is false.
TEST_F(KDocNodeTest, ProfilingUnsetOnTheNodeFollowsTheDefaultNode)
{
  std::unique_ptr<knode_t> DefaultN(new knode_t{});
  knode_t &Default = *DefaultN;
  KSched.DefaultN = DefaultN.get();
  struct Row {
    const char *Name;
    unsigned char Node, Default;
    bool Want;
  };
  const Row Rows[] = {
      {"node on", 1, 0, true},       {"node off", 0, 1, false},
      {"unset, default on", 2, 1, true}, {"unset, default unset", 2, 2, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N.ProfilingEnabled = R.Node;
    Default.ProfilingEnabled = R.Default;
    Json::Value V;
    mongo::BSONObj O = Build(V);
    EXPECT_EQ(R.Want, O["profilingEnabled"].Bool());
    EXPECT_EQ(R.Want, V["profilingEnabled"].asBool());
  }
  // KSched only borrows the pointer. It is cleared here because the default node is destroyed when
  // this body ends, before TearDown resets KSched.
  KSched.DefaultN = nullptr;
}

TEST_F(KDocNodeTest, StatesResourcesAndLoadFollowTheirRules)
{
  N.State = knsNONE;
  // The selected power state equals the actual one, and the expected power state is then null.
  N.PowerState = kpowOn;
  N.PowerSelectState = kpowOn;
  // Negative use is handled per resource: processors are raised from -2 to 0, while memory keeps
  // its -5 in both forms.
  N.URes.Procs = -2;
  N.URes.Mem = -5;
  N.CRes.Procs = 8;
  N.Load = 1.5;
  Json::Value V;
  mongo::BSONObj O = Build(V);
  mongo::BSONObj S = O["states"].Obj();
  EXPECT_EQ("Unknown", S["state"].String());
  EXPECT_TRUE(S["stateExpected"].isNull());
  EXPECT_EQ("On", S["powerState"].String());
  EXPECT_TRUE(S["powerStateExpected"].isNull());
  EXPECT_FALSE(S.hasField("powerStateLastUpdatedDate"));
  mongo::BSONObj R = O["resources"].Obj();
  EXPECT_EQ(0, R["processors"].Obj()["utilized"].Int());
  EXPECT_EQ(-5, R["memory"].Obj()["utilized"].Int());
  EXPECT_EQ(8, R["processors"].Obj()["real"].Int()) << "real falls back to configured";
  EXPECT_EQ(-5, V["resources"]["memory"]["utilized"].asInt());
  EXPECT_DOUBLE_EQ(1.5, O["metrics"].Obj()["cpuLoad"].Double());
  EXPECT_DOUBLE_EQ(1.5, V["metrics"]["cpuLoad"].asDouble());
}

// An entry with index 0 ends the list, so the third entry must not show up even though its index
// is valid.
TEST_F(KDocNodeTest, OperatingSystemListsStopAtTheFirstEmptyIndex)
{
  // Both AIndex and ActiveOS are positions in this name table, so index 1 reads as linux in the
  // list and as the active image.
  KUStrCpy(KAList[keOpsys][1], "linux", sizeof(KAList[keOpsys][1]));
  knodea_s OS[3] = {};
  OS[0].AIndex = 1;
  OS[1].AIndex = 0;
  OS[2].AIndex = 1;
  N.OSList = OS;
  knodea_s VMOS[1] = {};
  N.VMOSList = VMOS; // first entry already ends the list
  N.ActiveOS = 1;
  Json::Value V;
  mongo::BSONObj O = Build(V);
  // The arrays live on this function's stack while N belongs to the fixture, so the pointers are
  // dropped as soon as the document is built. The checks below read only the finished document.
  N.OSList = nullptr;
  N.VMOSList = nullptr;
  // The table is global, so the borrowed slot is emptied again.
  KAList[keOpsys][1][0] = '\0';
  mongo::BSONObj S = O["operatingSystem"].Obj();
  EXPECT_EQ((std::vector<std::string>{"linux"}), Strings(S["imagesAvailable"]));
  EXPECT_TRUE(Strings(S["virtualMachineImages"]).empty());
  EXPECT_EQ("linux", S["image"].String());
  EXPECT_TRUE(S["imageExpected"].isNull());
  EXPECT_TRUE(V["operatingSystem"]["hypervisorType"].isNull());
}

// Bytes and V are used twice on purpose of the check: after the speed goes from 100 to 0, neither
// form may still show 100.
TEST_F(KDocNodeTest, ASecondCallReplacesTheSlotAndEveryJsonMember)
{
  N.ProcSpeed = 100;
  Json::Value V;
  Build(V);
  std::string First = Bytes;
  N.ProcSpeed = 0;
  mongo::BSONObj O = Build(V);
  EXPECT_NE(First, Bytes);
  EXPECT_TRUE(O["processorSpeed"].isNull());
  EXPECT_TRUE(V["processorSpeed"].isNull());

  ktransnode_t T{};
  T.BSON = Bytes;
  KNodeTransitionDeleteBSON(&T);
  EXPECT_TRUE(T.BSON.empty());
  // A null transition must be accepted without effect.
  KNodeTransitionDeleteBSON(nullptr);
}

} // namespace
