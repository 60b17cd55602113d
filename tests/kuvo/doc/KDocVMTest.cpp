/*
 * Turns a kvm_t built by hand into BSON through KVMTransitionToBSON and checks the member names,
 * order, types and values of the result. A test fills the fixture's VM, and for the attribute
 * tests also the job J and requirement Q hung below it, then calls Build, which serializes into
 * the shared Bytes string and hands back an independent object to inspect. SetUp gives the machine
 * the id vm1, without which the conversion is refused, and pins the time zone to UTC. The
 * scheduler state and the display name table are global, so TearDown clears them for the next
 * test.
 */
#include "KDoc.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mongo/bson/bson.h>

#include "KUBitmap.h"
#include "KUStr.h"
#include "KWikiNode.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

class KDocVMTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    // The C library picks up a changed TZ only through tzset, so each change of the variable is
    // paired with this call, here and in TearDown.
    tzset();
    KSchedReset();
    KUStrCpy(VM.VMID, "vm1", sizeof(VM.VMID));
  }
  void TearDown() override
  {
    // Q is declared after J and is therefore destroyed first; clearing the pointer keeps J from
    // holding a dead address while it is destroyed itself.
    J.Req[0] = nullptr;
    KVarAttrDisplayNames.clear();
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }

  // BSONObj made from a raw pointer only views the buffer. getOwned copies the data, so a result
  // stays valid when a later Build call rewrites Bytes.
  mongo::BSONObj Build()
  {
    EXPECT_TRUE(KVMTransitionToBSON(&VM, &Bytes));
    return mongo::BSONObj(Bytes.data()).getOwned();
  }

  // Keeps the order in which the fields are stored, so comparing with a full vector catches a
  // missing, extra or misplaced member at once.
  static std::vector<std::string> Names(const mongo::BSONObj &O)
  {
    std::vector<std::string> Out;
    for (mongo::BSONObjIterator It(O); It.more();)
      Out.push_back(It.next().fieldName());
    return Out;
  }

  // Adds a requested attribute to the tracking job's first requirement.
  void Attr(const char *Name, const char *Value, KAttrAffinityTypeEnum Aff, unsigned char Cmp)
  {
    RequestedAttribute_t A;
    A.Name = Name;
    A.Value = Value;
    A.Affinity = Aff;
    A.Comparison = Cmp;
    Q.ReqAttr.push_back(A);
    // Repeated calls append to the same Q and set the same two pointers again. A test that never
    // calls Attr keeps TrackingJ null.
    J.Req[0] = &Q;
    VM.TrackingJ = &J;
  }

  kvm_t VM{};
  kjob_t J{};
  kreq_t Q{};
  std::string Bytes;
};

TEST_F(KDocVMTest, RefusesWhatItCannotNameAndLeavesTheSlot)
{
  // The marker text shows that a refused call writes nothing: it must survive both the null
  // machine and the empty id below.
  std::string Slot = "old";
  EXPECT_FALSE(KVMTransitionToBSON(nullptr, &Slot));
  EXPECT_FALSE(KVMTransitionToBSON(&VM, nullptr));
  VM.VMID[0] = '\0';
  EXPECT_FALSE(KVMTransitionToBSON(&VM, &Slot));
  EXPECT_EQ("old", Slot);
}

TEST_F(KDocVMTest, MembersComeInDocumentOrder)
{
  mongo::BSONObj O = Build();
  const std::vector<std::string> Want = {
      "name", "attributes", "description", "host", "hostnames", "ipAddress", "migrationDisabled",
      "lastUpdatedDate", "startDate", "trackingJob", "metrics", "variables", "resourceManagers",
      "operatingSystem", "states", "resources", "triggers", "virtualContainers"};
  EXPECT_EQ(Want, Names(O));
  EXPECT_EQ((std::vector<std::string>{"powerState", "powerStateExpected",
                                      "powerStateLastUpdatedDate", "state",
                                      "stateLastUpdatedDate", "subState", "subStateLast",
                                      "subStateLastUpdatedDate"}),
            Names(O["states"].Obj()));
}

TEST_F(KDocVMTest, ABareMachineGivesNullsEmptyContainersAndZeros)
{
  // Apart from the id from SetUp the machine is all zeros, so this pins down which members become
  // null, which an empty object and which a numeric zero.
  mongo::BSONObj O = Build();
  EXPECT_TRUE(O["attributes"].Obj().isEmpty());
  EXPECT_TRUE(O["trackingJob"].isNull());
  EXPECT_TRUE(O["host"].isNull());
  EXPECT_TRUE(O["description"].isNull());
  EXPECT_TRUE(O["startDate"].isNull());
  // The member is the inverse of the flag kvmfCanMigrate: with the flag clear it is true, and the
  // states test further down sets the flag and expects false.
  EXPECT_TRUE(O["migrationDisabled"].Bool()) << "a machine that may not migrate";
  EXPECT_EQ((std::vector<std::string>{"cpuLoad"}), Names(O["metrics"].Obj()));
  EXPECT_DOUBLE_EQ(0.0, O["metrics"].Obj()["cpuLoad"].Double());
  EXPECT_TRUE(O["states"].Obj()["state"].isNull());
  EXPECT_TRUE(O["operatingSystem"].Obj()["imagesAvailable"].Obj().isEmpty());
  for (const char *R : {"processors", "memory", "disk", "swap"}) {
    SCOPED_TRACE(R);
    mongo::BSONObj X = O["resources"].Obj()[R].Obj();
    EXPECT_EQ((std::vector<std::string>{"configured", "dedicated", "available"}), Names(X));
    // The type is checked on its own because a double or 64-bit zero would also look like 0 to a
    // reader, but would change the document's schema.
    EXPECT_EQ(mongo::NumberInt, X["configured"].type());
    EXPECT_EQ(0, X["available"].Int());
  }
}

TEST_F(KDocVMTest, AttributesAreGroupedByNameInByteOrder)
{
  // The names go in as color, arch, color and must come out as arch, color. Within color the
  // values keep the order they were added: b, then r.
  Attr("color", "b", kaatNONE, kcmpEQ);
  Attr("arch", "", kaatNONE, 0);
  Attr("color", "r", kaatNONE, 14);
  // Only b has a display name, so r must yield a null displayValue and not fall back to its own
  // value.
  KVarAttrDisplayNames["b"] = "Blue";
  KUStrCpy(J.Name, "track.1", sizeof(J.Name));
  mongo::BSONObj O = Build();
  mongo::BSONObj A = O["attributes"].Obj();
  EXPECT_EQ((std::vector<std::string>{"arch", "color"}), Names(A));
  std::vector<mongo::BSONElement> Color = A["color"].Array();
  ASSERT_EQ(2u, Color.size());
  struct Row {
    const char *Name;
    mongo::BSONObj E;
    const char *Restriction, *Comparator, *Value, *Display; // null = BSON null
  };
  const Row Rows[] = {
      {"first color", Color[0].Obj(), "[NONE]", "==", "b", "Blue"},
      {"second color, comparison past the table", Color[1].Obj(), "[NONE]", nullptr, "r", nullptr},
      {"empty value", A["arch"].Array()[0].Obj(), "[NONE]", nullptr, nullptr, nullptr},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ((std::vector<std::string>{"restriction", "comparator", "value", "displayValue"}),
              Names(R.E));
    // Want and Keys run in parallel. A null entry demands a BSON null, which also proves the key
    // is present, as the name check above already requires.
    const char *Want[4] = {R.Restriction, R.Comparator, R.Value, R.Display};
    const char *Keys[4] = {"restriction", "comparator", "value", "displayValue"};
    for (int I = 0; I < 4; I++) {
      if (Want[I] == nullptr)
        EXPECT_TRUE(R.E[Keys[I]].isNull()) << Keys[I];
      else
        EXPECT_EQ(Want[I], R.E[Keys[I]].String()) << Keys[I];
    }
  }
  EXPECT_EQ("track.1", O["trackingJob"].String());
}

TEST_F(KDocVMTest, TheMasterManagerComesFirstAndOnce)
{
  krm_t Master{}, Other{};
  KUStrCpy(Master.Name, "rm1", sizeof(Master.Name));
  Master.State = krmsActive;
  KUStrCpy(Other.Name, "rm2", sizeof(Other.Name));
  // The master is reachable twice, through RM and as the second list entry, yet the result has two
  // entries and not three, with rm1 moved ahead of rm2.
  VM.RM = &Master;
  VM.RMList[0] = &Other;
  VM.RMList[1] = &Master;
  mongo::BSONObj O = Build();
  std::vector<mongo::BSONElement> L = O["resourceManagers"].Array();
  ASSERT_EQ(2u, L.size());
  EXPECT_EQ("rm1", L[0].Obj()["name"].String());
  EXPECT_TRUE(L[0].Obj()["isMaster"].Bool());
  EXPECT_EQ("Active", L[0].Obj()["stateReported"].String());
  EXPECT_EQ("rm2", L[1].Obj()["name"].String());
  EXPECT_FALSE(L[1].Obj()["isMaster"].Bool());
  // Other.State stays zero, and then the field is left out altogether, unlike the null members of
  // a bare machine.
  EXPECT_FALSE(L[1].Obj().hasField("stateReported")) << "never contacted";
}

TEST_F(KDocVMTest, StatesHostAndAliasesFollowTheirRules)
{
  VM.PowerState = kpowOn;
  // The selected power state equals the present one, and in that case powerStateExpected is null
  // and does not repeat On.
  VM.PowerSelectState = kpowOn;
  VM.State = knsBusy;
  VM.StartTime = 1700000000;
  bmset(&VM.Flags, kvmfCanMigrate);
  std::unique_ptr<knode_t> Host(new knode_t{});
  KUStrCpy(Host->Name, "node01", sizeof(Host->Name));
  VM.N = Host.get();
  char A1[] = "vm1.example", A2[] = "vm1-alt";
  kln_t L2{}, L1{};
  L1.Name = A1;
  L1.Next = &L2;
  L2.Name = A2;
  VM.Aliases = &L1;
  mongo::BSONObj O = Build();
  // The list nodes and their text are locals that vanish before the fixture's VM does, so they are
  // unhooked first. O owns its data and can still be read.
  VM.Aliases = nullptr;
  L1.Name = L2.Name = nullptr;
  mongo::BSONObj S = O["states"].Obj();
  EXPECT_EQ("On", S["powerState"].String());
  EXPECT_TRUE(S["powerStateExpected"].isNull());
  EXPECT_EQ("Busy", S["state"].String());
  EXPECT_EQ("node01", O["host"].Obj()["name"].String());
  EXPECT_FALSE(O["migrationDisabled"].Bool());
  // BSON dates count milliseconds, so the start time of 1700000000 seconds is multiplied by 1000.
  EXPECT_EQ(1700000000000LL, O["startDate"].date().millis);
  std::vector<mongo::BSONElement> H = O["hostnames"].Array();
  ASSERT_EQ(2u, H.size());
  EXPECT_EQ("vm1-alt", H[1].String());
}

TEST_F(KDocVMTest, ASecondCallLeavesOneDocumentHoldingTheSecond)
{
  VM.Description = "first";
  // Both calls write to the same Bytes. A BSON document starts with its own length, so if the
  // second were appended, reading from the front would still give "first".
  Build();
  VM.Description = "second";
  mongo::BSONObj O = Build();
  EXPECT_EQ("second", O["description"].String());
  ktransvm_t T{};
  T.BSON = Bytes;
  KVMTransitionDeleteBSON(&T);
  EXPECT_TRUE(T.BSON.empty());
}

} // namespace
