/*
 * Checks how a job record is turned into a BSON document and a JSON form, and where the two agree
 * or differ by rule. Most tests fill the fixture's job J, call Build to convert it and decode the
 * resulting bytes, then compare members of both forms; some also ask KJobTransitionToDocs for the
 * JSON as text. J holds raw pointers to locals of the test bodies, so these are unhooked by the
 * test or by TearDown. Time zone, scheduler state and partition names are process-wide, so what a
 * test changes there is put back before the next one.
 */
#include "KDoc.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KDocText.h"
#include "KGMetric.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

namespace {

// Each test gets a fresh fixture object, so J, Q and Bytes start anew, while the process-wide
// state has to be reset by SetUp and TearDown.
class KDocJobTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The expected date strings end in +0000, so the zone must not depend on the machine. tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    // A name is the least a job needs here: with an empty one the conversion fails, as the first
    // test shows.
    KUStrCpy(J.Name, "job1", sizeof(J.Name));
  }
  void TearDown() override
  {
    // The bound is inclusive, so the slot at index KMAX_REQ_PER_JOB is cleared too. Requirements
    // are either locals, already gone by now, or Q, which is destroyed before J because members go
    // in reverse order of declaration.
    for (int I = 0; I <= KMAX_REQ_PER_JOB; I++)
      J.Req[I] = nullptr;
    J.Depend = nullptr;
    J.MessageBuffer = nullptr;
    J.BlockInfo = nullptr;
    KGResReset();
    KSchedReset();
    // This also undoes the zone that a test body sets for itself.
    unsetenv("TZ");
    tzset();
  }

  // Builds J into both forms; the BSON document is read back from its bytes.
  mongo::BSONObj Build(unsigned char Dates, Json::Value &V)
  {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns the document.
    EXPECT_EQ(SUCCESS, KJobTransitionToBSON(&J, &Bytes, V, Dates));
    EXPECT_FALSE(Bytes.empty());
    // The object made from a raw pointer only views Bytes. getOwned copies it, so a test can keep
    // one document while a later Build overwrites Bytes.
    return mongo::BSONObj(Bytes.data()).getOwned();
  }

  kjob_t J;
  kreq_t Q;
  // Holds the bytes of the latest Build, which some tests compare with the output of
  // KJobTransitionToDocs.
  std::string Bytes;
};

// A failed conversion must leave both outputs as the caller passed them: the slot still reads
// "old" and the JSON value still has its one member.
TEST_F(KDocJobTest, EmptyNameFailsAndTouchesNothing)
{
  J.Name[0] = '\0';
  Json::Value V(Json::objectValue);
  V["keep"] = 1;
  std::string Slot = "old";
  EXPECT_EQ(FAILURE, KJobTransitionToBSON(&J, &Slot, V, 0));
  EXPECT_EQ(FAILURE, KJobTransitionToBSON(nullptr, &Slot, V, 0));
  EXPECT_EQ("old", Slot);
  EXPECT_EQ(1u, V.size());
}

TEST_F(KDocJobTest, TopLevelMembersComeInLayoutOrderAndMatchJson)
{
  J.Req[0] = &Q;
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  std::vector<std::string> Names;
  // Order can only be read from the BSON form, since a JSON object of this library keeps its
  // members sorted by name.
  for (mongo::BSONObjIterator It(O); It.more();)
    Names.push_back(It.next().fieldName());
  // This has to be an ASSERT because the lines below index up to 79.
  ASSERT_EQ(80u, Names.size());
  EXPECT_EQ("arrayIndex", Names[0]);
  EXPECT_EQ("name", Names[42]);
  EXPECT_EQ("requirements", Names[58]);
  EXPECT_EQ("vmUsagePolicy", Names[79]);
  // The JSON value holds the same 80 members.
  EXPECT_EQ(80u, V.size());
  for (const std::string &N : Names)
    EXPECT_TRUE(V.isMember(N)) << N;
  EXPECT_EQ("job1", O["name"].String());
  EXPECT_EQ("job1", V["name"].asString());
}

// Each row starts from a job with only a name, applies one change and states whether the member is
// null in each form. For example, completion code 3 is null while the completion time is 0, but a
// value once that time is 5.
TEST_F(KDocJobTest, NullRulesOfTopLevelRows)
{
  struct Row {
    const char *Name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*Set)(kjob_t &J);
    const char *Member;
    bool BsonNull, JsonNull;
  };
  // Static storage lets a lambda without captures use the array.
  static char Err[] = "$HOME/e";
  const Row Rows[] = {
    {"completion code without completion time",
     [](kjob_t &J) { J.CompletionCode = 3; }, "completionCode", true, true},
    {"completion code with completion time",
     [](kjob_t &J) { J.CompletionCode = 3; J.CompletionTime = 5; }, "completionCode", false, false},
    {"no master node", [](kjob_t &) {}, "masterNode", true, true},
    {"no job group", [](kjob_t &) {}, "jobGroup", true, true},
    {"no description", [](kjob_t &) {}, "description", true, true},
    {"no fail policy", [](kjob_t &) {}, "resourceFailPolicy", true, true},
    {"no required reservation", [](kjob_t &) {}, "reservationRequested", true, true},
    {"no system job", [](kjob_t &) {}, "systemJobType", true, true},
    {"no template extensions", [](kjob_t &) {}, "targetedJobAction", true, true},
    {"empty template extensions without a record", [](kjob_t &J) { J.EmptyTX = true; },
     "targetedJobAction", true, true},
    {"no requirement: no VM policy", [](kjob_t &) {}, "vmUsagePolicy", true, true},
    {"array master names itself",
     [](kjob_t &J) { bmset(&J.Flags, kjfArrayMaster); }, "arrayMasterName", false, false},
    {"array index without array job", [](kjob_t &J) { bmset(&J.Flags, kjfArrayMaster); },
     "arrayIndex", true, true},
    {"error path falls back to the manager's",
     [](kjob_t &J) { ktest::PointText(&J, J.Env.RMError, Err); }, "standardErrorFilePath", false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A new job per row keeps one row's settings out of the next.
    kjob_t Fresh;
    KUStrCpy(Fresh.Name, "job1", sizeof(Fresh.Name));
    R.Set(Fresh);
    Json::Value V;
    std::string S;
    ASSERT_EQ(SUCCESS, KJobTransitionToBSON(&Fresh, &S, V, 0));
    mongo::BSONObj O(S.data());
    // Tells a member that is present and null from one that is missing, because a lookup of an
    // absent BSON field gives an element that is not null either.
    ASSERT_TRUE(O.hasField(R.Member));
    EXPECT_EQ(R.BsonNull, O[R.Member].isNull());
    EXPECT_EQ(R.JsonNull, V[R.Member].isNull());
    // Unhooks the shared text before Fresh is destroyed; in rows that never set it this changes
    // nothing.
    ktest::PointText(&Fresh, Fresh.Env.RMError, nullptr);
  }
}

TEST_F(KDocJobTest, SixtyFourBitValuesStayWhole)
{
  // 4294967296 is 2 to the 32nd, the first value that needs more than 32 bits; cut to 32 bits it
  // would read 0.
  J.MinPreemptTime = 4294967296UL;
  J.RunPriority = 4294967296L;
  J.UPriority = -5;
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  EXPECT_EQ(4294967296LL, O["minimumPreemptTime"].Long());
  EXPECT_EQ(4294967296LL, V["minimumPreemptTime"].asInt64());
  EXPECT_EQ(4294967296LL, O["priorities"].Obj()["run"].Long());
  EXPECT_EQ(4294967296LL, V["priorities"]["run"].asInt64());
  // Long() accepts only the 64-bit BSON type, so even a small value such as -5 must be stored as
  // one, with its sign kept.
  EXPECT_EQ(-5, O["priorities"].Obj()["user"].Long());
  EXPECT_EQ(-5, V["priorities"]["user"].asInt64());
}

// With the flag at 0 the dates object holds plain seconds, so 5 stays 5 and -1 passes through.
// With 1 it holds dates, so 5 becomes 5000 milliseconds and -1 becomes null.
TEST_F(KDocJobTest, DateFlagSwitchesOnlyTheDatesObject)
{
  J.CTime = -1;
  J.SubmitTime = 5;
  J.StateMTime = 7;
  Json::Value V0, V1;
  mongo::BSONObj O0 = Build(0, V0);
  EXPECT_EQ(-1, O0["dates"].Obj()["createdDate"].Long());
  EXPECT_EQ(-1, V0["dates"]["createdDate"].asInt64());
  EXPECT_EQ(5, O0["dates"].Obj()["submitDate"].Long());
  EXPECT_EQ(5, V0["dates"]["submitDate"].asInt64());
  // A start time that was never set is null even when the object holds plain numbers.
  EXPECT_TRUE(O0["dates"].Obj()["startDate"].isNull());
  // Members outside the dates object are dates whatever the flag says: 7 seconds is already a date
  // here with the flag at 0.
  EXPECT_EQ(mongo::Date, O0["states"].Obj()["stateLastUpdatedDate"].type());
  EXPECT_EQ("1970-01-01T00:00:07.000+0000", V0["states"]["stateLastUpdatedDate"].asString());
  mongo::BSONObj O1 = Build(1, V1);
  EXPECT_TRUE(O1["dates"].Obj()["createdDate"].isNull());
  EXPECT_TRUE(V1["dates"]["createdDate"].isNull());
  EXPECT_EQ(5000LL, static_cast<long long>(O1["dates"].Obj()["submitDate"].date().millis));
  EXPECT_EQ("1970-01-01T00:00:05.000+0000", V1["dates"]["submitDate"].asString());
}

// BSON reports the stored state, while JSON derives one from cancel count, start time and
// completion code. A running job cancelled once is "Running" in BSON but "Vacated" in JSON, and an
// idle one cancelled twice that never started is "Removed".
TEST_F(KDocJobTest, StateFormsDifferForCancelledJobs)
{
  struct Row { const char *Name; KJobStateEnum S; int Cancel; unsigned long Start; int Code;
               const char *Bson, *Json; };
  const Row Rows[] = {
    {"running cancelled once", kjsRunning, 1, 0, 0, "Running", "Vacated"},
    {"idle cancelled twice never started", kjsIdle, 2, 0, 0, "Idle", "Removed"},
    {"completed with 271", kjsCompleted, 0, 0, 271, "Completed", "Vacated"},
    {"plain idle", kjsIdle, 0, 0, 0, "Idle", "Idle"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // All four inputs are written in every row because J is shared by the rows and would otherwise
    // carry over earlier values.
    J.State = R.S;
    J.CancelCount = R.Cancel;
    J.StartTime = R.Start;
    J.CompletionCode = R.Code;
    Json::Value V;
    mongo::BSONObj O = Build(0, V);
    EXPECT_EQ(R.Bson, O["states"].Obj()["state"].String());
    EXPECT_EQ(R.Json, V["states"]["state"].asString());
  }
  J.State = kjsSuspended;
  Json::Value V;
  EXPECT_FALSE(Build(0, V)["isActive"].Bool());
  J.State = kjsVacated;
  // A vacated job counts as completed in the queue status, although its state has a name of its
  // own.
  EXPECT_EQ("completed", Build(0, V)["queueStatus"].String());
}

TEST_F(KDocJobTest, FlagsHoldsBlocksDependenciesAndMessages)
{
  // Flags and holds are set in the reverse of the order expected below, which shows that the
  // output follows the name tables and not the order of setting.
  bmset(&J.Flags, kjfRestartable);
  bmset(&J.Flags, kjfArrayMaster);
  bmset(&J.Hold, khBatch);
  bmset(&J.Hold, khUser);
  // The two blocks differ in the case of the message's first letter and in the block reason. Only
  // the second one, "Deferred for 30", is expected in the output.
  kjblockinfo_t Deferred, Kept;
  char DMsg[] = "deferred for 30", KMsg[] = "Deferred for 30";
  Deferred.BlockMsg = DMsg;
  Kept.BlockMsg = KMsg;
  Kept.BlockReason = kjneHold;
  kln_t L2, L1;
  L1.Ptr = &Deferred;
  L1.Next = &L2;
  L2.Ptr = &Kept;
  J.BlockInfo = &L1;
  // A dependency reason on the job adds a block of its own after those in the list, so one kept
  // block plus this one gives the two expected below.
  J.DependBlockReason = kdJobOnCount;
  char Digits[] = "12";
  J.DependBlockMsg = Digits;
  kdepend_t D1, D2, D3, Or;
  char A[] = "a", B[] = "b", C[] = "c";
  // The dependencies listed are those reached through NextAnd: D1, D2, D3. The entry hung on
  // NextOr does not appear, hence a count of 3.
  D1.Value = A; D1.Type = kdJobStart; D1.NextAnd = &D2; D1.NextOr = &Or;
  D2.Value = B; D2.NextAnd = &D3;
  D3.Value = C;
  J.Depend = &D1;
  // Value-initialising the message zeroes its times, which is why its expiry date comes out null
  // below.
  kmb_t M{};
  char Text[] = "hello";
  M.Data = Text;
  M.Count = 2;
  J.MessageBuffer = &M;

  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  std::vector<mongo::BSONElement> F = O["flags"].Array();
  ASSERT_EQ(2u, F.size());
  EXPECT_EQ("ARRAYMASTER", F[0].String());
  EXPECT_EQ("RESTARTABLE", F[1].String());
  EXPECT_EQ("User", V["holds"][0].asString());
  EXPECT_EQ("Batch", V["holds"][1].asString());
  // The hold date depends on the hold time, not on the hold bits: two holds are set, but no time.
  EXPECT_TRUE(O["holdDate"].isNull());

  std::vector<mongo::BSONElement> Blocks = O["blocks"].Array();
  ASSERT_EQ(2u, Blocks.size());
  EXPECT_EQ("Deferred for 30", Blocks[0].Obj()["message"].String());
  EXPECT_TRUE(Blocks[0].Obj()["partition"].isNull());
  EXPECT_EQ("depend", Blocks[1].Obj()["category"].String());
  EXPECT_EQ("job depends on 12 with on", Blocks[1].Obj()["message"].String());
  // The forms differ for the dependency block: BSON leaves out the partition, while JSON has the
  // member. For a block from the list BSON does write it, as null.
  EXPECT_FALSE(Blocks[1].Obj().hasField("partition"));
  EXPECT_TRUE(V["blocks"][1].isMember("partition"));
  EXPECT_EQ("on", V["blocks"][1]["type"].asString());

  ASSERT_EQ(3u, V["dependencies"].size());
  EXPECT_EQ("jobstart", V["dependencies"][0]["type"].asString());
  EXPECT_EQ("c", O["dependencies"].Array()[2].Obj()["name"].String());

  ASSERT_EQ(1u, V["messages"].size());
  EXPECT_EQ(2, V["messages"][0]["count"].asInt());
  EXPECT_TRUE(V["messages"][0]["expireDate"].isNull());
}

TEST_F(KDocJobTest, EnvironmentIsJoinedAndEncoded)
{
  // The literal is split after \x1e because B is a hex digit and would otherwise be read as part
  // of the escape. In the encoded text that byte becomes "~rs;", and a single ";" joins the base
  // and the increment.
  char Base[] = "A=1\x1e" "B=2", Incr[] = "C=3";
  ktest::PointText(&J, J.Env.BaseEnv, Base);
  J.Env.IncrEnv = Incr;
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  // base64 of "A=1~rs;B=2;C=3"
  EXPECT_EQ("QT0xfnJzO0I9MjtDPTM=", V["fullEnvironmentVariableList"].asString());
  EXPECT_EQ("QT0xfnJzO0I9MjtDPTM=", O["fullEnvironmentVariableList"].String());
  // With no variables the forms differ: JSON has null, BSON an empty object.
  EXPECT_TRUE(V["environmentVariables"].isNull());
  EXPECT_EQ(mongo::Object, O["environmentVariables"].type());
  EXPECT_EQ(0, O["environmentVariables"].Obj().nFields());
  ktest::PointText(&J, J.Env.BaseEnv, nullptr);
  // With the base gone only "C=3" is encoded, with no leading separator; its base64 form is
  // "Qz0z".
  EXPECT_EQ("Qz0z", Build(0, V)["fullEnvironmentVariableList"].String());
  J.Env.IncrEnv = nullptr;
  // Null takes the place of an empty encoded string when neither part is set.
  EXPECT_TRUE(Build(0, V)["fullEnvironmentVariableList"].isNull());
}

TEST_F(KDocJobTest, EmailAndPartitionLists)
{
  // The doubled comma yields no empty address, and the blank before b@y is kept, so the list is
  // "a@x" and " b@y".
  char Addr[] = "a@x,, b@y";
  ktest::PointText(&J, J.NotifyAddress, Addr);
  bmset(&J.NotifyBM, 2);
  KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
  // A partition whose name starts with the byte 1 must be left out of the list, though its bit is
  // set below.
  KPar[2].Name[0] = '\1';
  KUStrCpy(KPar[3].Name, "p3", sizeof(KPar[3].Name));
  // Four bits are set but two names are expected, because entries 0 and 2 give none.
  for (int I : {0, 1, 2, 3})
    bmset(&J.PAL, I);
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  ASSERT_EQ(2u, V["emailNotifyAddresses"].size());
  EXPECT_EQ(" b@y", V["emailNotifyAddresses"][1].asString());
  EXPECT_EQ("JobEnd", O["emailNotifyTypes"].Array()[0].String());
  std::vector<mongo::BSONElement> P = O["partitionAccessList"].Array();
  ASSERT_EQ(2u, P.size());
  EXPECT_EQ("p1", P[0].String());
  EXPECT_EQ("p3", P[1].String());
  EXPECT_EQ(0u, V["partitionAccessListRequested"].size());
  // KPar is global, so the names must be blanked or they would show up in later tests.
  for (int I : {1, 2, 3})
    KPar[I].Name[0] = '\0';
}

// The first job sets a description and a completion time that the second lacks. If anything of it
// survived in the reused JSON value, the comparison with the freshly built one would fail.
TEST_F(KDocJobTest, SlotKeepsOneDocumentAndReusedJsonEqualsFresh)
{
  kjob_t Other;
  KUStrCpy(Other.Name, "job2", sizeof(Other.Name));
  char Desc[] = "first";
  ktest::PointText(&J, J.Description, Desc);
  J.CompletionTime = 9;
  Json::Value Reused;
  std::string Slot;
  ASSERT_EQ(SUCCESS, KJobTransitionToBSON(&J, &Slot, Reused, 0));
  ASSERT_EQ(SUCCESS, KJobTransitionToBSON(&Other, &Slot, Reused, 0));
  Json::Value Fresh;
  // A null slot is accepted; the JSON value is then the only output.
  ASSERT_EQ(SUCCESS, KJobTransitionToBSON(&Other, nullptr, Fresh, 0));
  EXPECT_EQ(Fresh, Reused);
  mongo::BSONObj O(Slot.data());
  EXPECT_EQ("job2", O["name"].String());
  // A BSON document states its own length, so equality with the slot's size shows that the second
  // document replaced the first instead of being appended to it.
  EXPECT_EQ(static_cast<int>(Slot.size()), O.objsize());
  ktransjob_t T;
  T.BSON = Slot;
  KJobTransitionDeleteBSON(&T);
  EXPECT_TRUE(T.BSON.empty());
  // A null record must be tolerated.
  KJobTransitionDeleteBSON(nullptr);
}

TEST_F(KDocJobTest, RequirementElementsFollowTheSlots)
{
  kreq_t Q2;
  Q.Index = 0;
  Q.TaskCount = 4;
  // A processor count of -1 stands for all processors of a node: the flag comes out true and the
  // dedicated count reads 1, not -1.
  Q.DRes.Procs = -1;
  Q2.Index = 1;
  Q2.NAccessPolicy = knacSingleJob;
  J.Req[0] = &Q;
  J.Req[1] = &Q2;
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  std::vector<mongo::BSONElement> R = O["requirements"].Array();
  ASSERT_EQ(2u, R.size());
  EXPECT_EQ(4, R[0].Obj()["taskCount"].Int());
  EXPECT_TRUE(R[0].Obj()["dedicateAllProcessors"].Bool());
  EXPECT_EQ(1, R[0].Obj()["resourcesPerTask"].Obj()["processors"].Obj()["dedicated"].Int());
  EXPECT_TRUE(R[0].Obj()["resourcesPerTask"].Obj()["memory"].Obj()["utilized"].isNull());
  EXPECT_EQ("SINGLEJOB", V["requirements"][1]["nodeAccessPolicy"].asString());
  EXPECT_TRUE(V["requirements"][0]["nodeAccessPolicy"].isNull());
  // A requirement without nodes gives an empty array, not null.
  EXPECT_EQ(0u, V["requirements"][0]["nodes"].size());
  EXPECT_TRUE(V["requirements"][0]["nodes"].isArray());
}

// A generic resource named like one of the fixed resources: BSON keeps both entries in its
// order, JSON (an object) keeps the later one, at its place in name order.
TEST_F(KDocJobTest, ResourceNamedTwiceKeepsTheLaterEntryInJson)
{
  // kAdd enters the name in the table if needed. "disk" is added before "aaa", so the order of the
  // table differs from the order of the names.
  const int Disk = KUMAGetIndex(keGRes, "disk", kAdd);
  const int Aaa = KUMAGetIndex(keGRes, "aaa", kAdd);
  ASSERT_GT(Disk, 0);
  ASSERT_GT(Aaa, 0);
  Q.DRes.Disk = 1;
  Q.DRes.GenericRes.SetCount(Disk, 7);
  Q.DRes.GenericRes.SetCount(Aaa, 2);
  J.Req[0] = &Q;
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  mongo::BSONObj R = O["requirements"].Array()[0].Obj()["resourcesPerTask"].Obj();
  std::vector<std::string> Names;
  std::vector<int> Dedicated;
  for (mongo::BSONObjIterator It(R); It.more();) {
    mongo::BSONElement E = It.next();
    Names.push_back(E.fieldName());
    Dedicated.push_back(E.Obj()["dedicated"].Int());
  }
  // The four fixed resources come first, then the generic ones in table order, so "disk" stands at
  // index 2 with 1 dedicated and again at index 4 with 7.
  EXPECT_EQ((std::vector<std::string>{"processors", "memory", "disk", "swap", "disk", "aaa"}),
            Names);
  EXPECT_EQ(1, Dedicated[2]);
  EXPECT_EQ(7, Dedicated[4]);
  const Json::Value &JR = V["requirements"][0]["resourcesPerTask"];
  EXPECT_EQ((std::vector<std::string>{"aaa", "disk", "memory", "processors", "swap"}),
            JR.getMemberNames());
  EXPECT_EQ(7, JR["disk"]["dedicated"].asInt());
  std::string Text;
  // With a null BSON slot only the text is made; it must settle the doubled name the same way as
  // the JSON value does.
  ASSERT_EQ(SUCCESS, KJobTransitionToDocs(&J, nullptr, &Text, 0));
  EXPECT_NE(std::string::npos, Text.find("\"resourcesPerTask\":{\"aaa\":{\"dedicated\":2,"
                                         "\"utilized\":null},\"disk\":{\"dedicated\":7,"));
}

// A time whose milliseconds a BSON date cannot hold is null in both forms, in every date
// member (the dates section, the hold date, a message's dates); the latest time that fits is
// a date in both, the BSON one its milliseconds. An unsigned time read as signed (as the JSON
// form reads it) is a date before 1970 while it fits.
TEST_F(KDocJobTest, DatesPastTheBsonRangeAreNullInBothForms)
{
  // Max is 9223372036854775. Times 1000 it still fits in 64 bits, but one second more gives
  // 9223372036854776000, past the limit of 9223372036854775807.
  const long Max = INT64_MAX / 1000;
  struct Row { const char *Name; unsigned long Time; bool Date, Message; };
  // The row at LONG_MIN + 615 catches a multiplication without a range check: times 1000 it wraps
  // around in 64 bits to 615000, which would pass for a date about ten minutes after the start of
  // 1970.
  const Row Rows[] = {
      {"an ordinary time", 1700000000UL, true, true},
      {"the latest time a date holds", static_cast<unsigned long>(Max), true, true},
      {"one second later", static_cast<unsigned long>(Max) + 1, false, false},
      {"the largest signed time", static_cast<unsigned long>(LONG_MAX), false, false},
      {"just below the signed range's end", static_cast<unsigned long>(LONG_MIN) + 615, false, false},
      {"the earliest time a date holds", static_cast<unsigned long>(-Max), true, false},
  };
  kmb_t M{};
  char Text[] = "hello";
  M.Data = Text;
  M.Count = 1;
  J.MessageBuffer = &M;
  // The job lets go of the local message however the test leaves.
  struct release_t {
    kjob_t &J;
    // Release is declared after M and so is destroyed first, while M still exists. This matters
    // because a failing ASSERT returns from the middle of the loop.
    ~release_t() { J.MessageBuffer = nullptr; }
  } Release{J};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J.CompletionTime = R.Time;
    J.HoldTime = R.Time;
    M.CTime = static_cast<long>(R.Time);
    Json::Value V;
    // The flag must be 1 here, or the dates object would hold plain seconds and no dates.
    mongo::BSONObj O = Build(1, V);
    const mongo::BSONElement Dates[] = {O["dates"].Obj()["completedDate"], O["holdDate"],
                                        O["messages"].Array()[0].Obj()["createdDate"]};
    const Json::Value *JDates[] = {&V["dates"]["completedDate"], &V["holdDate"],
                                   &V["messages"][0]["createdDate"]};
    for (int I = 0; I < 3; I++) {
      SCOPED_TRACE(I);
      // A message's dates are signed: below 1 is none.
      if ((I < 2) ? R.Date : R.Message) {
        ASSERT_EQ(mongo::Date, Dates[I].type());
        // The product cannot overflow, as rows that expect a date stay within Max on either side
        // of zero.
        EXPECT_EQ(static_cast<long long>(R.Time) * 1000, Dates[I].date().asInt64());
        EXPECT_TRUE(JDates[I]->isString());
        EXPECT_FALSE(JDates[I]->asString().empty());
      } else {
        EXPECT_TRUE(Dates[I].isNull()) << Dates[I].toString();
        EXPECT_TRUE(JDates[I]->isNull()) << *JDates[I];
      }
    }
  }
}

// A text that is not UTF-8 (in a value or a member name) stands in the BSON form as the JSON
// form reads it back, so both forms hold one document; UTF-8 stays as it is.
TEST_F(KDocJobTest, TextsThatAreNotUtf8ReadAlikeInBothForms)
{
  struct Row { const char *Name, *Text; bool Valid; };
  // The malformed rows each break one rule of UTF-8: c0 af spells a slash in two bytes instead of
  // one, ed a0 80 is the surrogate U+D800, and f4 90 80 80 would be U+110000. The last literal is
  // split so that b is not read as part of the hex escape.
  const Row Rows[] = {
      {"ASCII", "plain", true},
      {"two- and three-byte characters", "caf\xc3\xa9 \xe2\x82\xac", true},
      {"four-byte character", "\xf0\x9f\x98\x80", true},
      {"continuation byte as a lead", "pla\xaain", false},
      {"lead byte cut short at the end", "end\xe2\x82", false},
      {"overlong form", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80x", false},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
      {"byte no sequence begins with", "a\xff" "b", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Text = R.Text;
    ktest::PointText(&J, J.AName, Text.data());
    ASSERT_EQ(SUCCESS, KUHTCreate(&J.Variables, 2));
    char Value[] = "v";
    // The same text serves as a variable's name, so that member names are tested along with
    // values.
    KUHTAdd(&J.Variables, R.Text, Value, nullptr, nullptr);
    Json::Value V;
    mongo::BSONObj O = Build(0, V);
    const std::string Read = V["customName"].asString();
    EXPECT_EQ(Read, O["customName"].String());
    // Valid text must come back unchanged and malformed text must come back altered, so agreement
    // between the two forms alone is not enough.
    EXPECT_EQ(R.Valid, Read == R.Text);
    std::vector<std::string> Names;
    for (mongo::BSONObjIterator It(O["variables"].Obj()); It.more();)
      Names.push_back(It.next().fieldName());
    EXPECT_EQ(V["variables"].getMemberNames(), Names);
    std::string Direct;
    ASSERT_EQ(SUCCESS, KJobTransitionToDocs(&J, &Direct, nullptr, 0));
    EXPECT_EQ(Bytes, Direct) << "both entry points give the same bytes";
    KUHTFree(&J.Variables, FALSE, nullptr);
    // The job must let go of Text here, because the string ends with this pass of the loop.
    ktest::PointText(&J, J.AName, nullptr);
  }
}

// A requirement's metrics: set values only, BSON in slot order, JSON in name order, and the
// direct text the same as the value form.
TEST_F(KDocJobTest, RequirementMetricsSkipUnsetValuesAndSortByNameInJson)
{
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  const int Temp = KUMAGetIndex(keGMetrics, "temp", kAdd);
  // "idle" is registered but never given a value, so it must be missing from both forms.
  const int Idle = KUMAGetIndex(keGMetrics, "idle", kAdd);
  const int Amps = KUMAGetIndex(keGMetrics, "amps", kAdd);
  ASSERT_TRUE(Temp > 0 && Idle > 0 && Amps > 0);
  kxload_t X;
  ASSERT_EQ(SUCCESS, KGMetricCreate(&X.GMetric));
  KGMetricSlot(X.GMetric, Temp)->IntervalLoad = 41.5;
  KGMetricSlot(X.GMetric, Amps)->IntervalLoad = 0.25;
  Q.XURes = &X;
  J.Req[0] = &Q;
  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  std::vector<std::string> Names;
  for (mongo::BSONObjIterator It(O["requirements"].Array()[0].Obj()["metrics"].Obj());
       It.more();)
    Names.push_back(It.next().fieldName());
  // "temp" was registered before "amps", and BSON keeps that slot order.
  EXPECT_EQ((std::vector<std::string>{"temp", "amps"}), Names);
  const Json::Value &M = V["requirements"][0]["metrics"];
  EXPECT_EQ((std::vector<std::string>{"amps", "temp"}), M.getMemberNames());
  EXPECT_DOUBLE_EQ(41.5, M["temp"].asDouble());
  std::string Text;
  ASSERT_EQ(SUCCESS, KJobTransitionToDocs(&J, nullptr, &Text, 0));
  EXPECT_NE(std::string::npos, Text.find("\"metrics\":{\"amps\":0.25,\"temp\":41.5}")) << Text;
  // The metrics are unhooked before they are freed, as X is a local that ends before Q does.
  Q.XURes = nullptr;
  KGMetricFree(&X.GMetric);
  KGMetricReset();
}

// The JSON text is written directly; it must be the very text the JSON library's compact
// writer makes of the same value (sorted members, its escapes and number forms), and the value
// form must read back as that text.
TEST_F(KDocJobTest, DirectTextEqualsTheLibraryWriterOfItsValue)
{
  // A zone with daylight saving shows that the offset is worked out for each date. TearDown takes
  // the setting away again.
  setenv("TZ", "America/Denver", 1);
  tzset();
  bmset(&J.Flags, kjfRestartable);
  bmset(&J.Hold, khUser);
  char Desc[] = "quote \" backslash \\ tab\t caf\xc3\xa9";
  ktest::PointText(&J, J.Description, Desc);
  J.SubmitTime = 1678611599; // the second before Denver's clocks go forward
  // Only 61 seconds after the submit time, but across the clock change: 01:59:59 at -0700 is
  // followed by 03:01:00 at -0600.
  J.StartTime = 1678611660;
  J.CTime = 1700000000;
  // 0.1 has no exact binary form and 3.0 is a whole number held as a double, two cases where
  // number formatting could differ from the library's.
  J.MSDedicated = 0.1;
  J.PSUtilized = 3.0;
  J.CompletionTime = 1700000100;
  J.CompletionCode = -2;
  kjblockinfo_t Block;
  char BMsg[] = "waiting\nfor nodes";
  Block.BlockMsg = BMsg;
  Block.CTime = 1700000001;
  kln_t BL;
  BL.Ptr = &Block;
  J.BlockInfo = &BL;
  kmb_t M1{}, M2{};
  char T1[] = "first", T2[] = "second \x01";
  M1.Data = T1;
  M1.CTime = 1700000030;
  M1.Next = &M2;
  M2.Data = T2;
  M2.CTime = 1700000090;
  M2.ExpireTime = 1700003600;
  J.MessageBuffer = &M1;
  ASSERT_EQ(SUCCESS, KUHTCreate(&J.Variables, 4));
  // An empty value and, further down, a null pointer are both included, next to a name that needs
  // escaping and holds a two-byte character.
  char V1[] = "1", V2[] = "two words", V3[] = "";
  KUHTAdd(&J.Variables, "zz", V1, nullptr, nullptr);
  KUHTAdd(&J.Variables, "AA", V2, nullptr, nullptr);
  KUHTAdd(&J.Variables, "m\xc3\xa9t\"a", V3, nullptr, nullptr);
  KUHTAdd(&J.Variables, "b", nullptr, nullptr, nullptr);
  Q.Index = 0;
  Q.TaskCount = 2;
  RequestedAttribute_t RA;
  RA.Name = "rack";
  RA.Value = "r1";
  RA.Comparison = kcmpEQ;
  Q.ReqAttr.push_back(RA);
  RA.Name = "arch";
  // RA is reused, so the comparison set for "rack" also applies to "arch".
  RA.Value = "";
  Q.ReqAttr.push_back(RA);
  J.Req[0] = &Q;

  for (unsigned char Dates : {0, 1}) {
    SCOPED_TRACE(Dates);
    std::string Text, BSON;
    ASSERT_EQ(SUCCESS, KJobTransitionToDocs(&J, &BSON, &Text, Dates));
    Json::Value Parsed;
    Json::CharReaderBuilder RB;
    std::unique_ptr<Json::CharReader> R(RB.newCharReader());
    std::string Errs;
    ASSERT_TRUE(R->parse(Text.data(), Text.data() + Text.size(), &Parsed, &Errs)) << Errs;
    std::string Again;
    KJsonToString(Again, Parsed);
    // The text is parsed and written again by the library; any difference in member order, escapes
    // or number form would show. The library's text ends in a newline that the direct text lacks.
    EXPECT_EQ(Text + "\n", Again);
    // The value form holds the same document, and the BSON bytes are the same.
    Json::Value V;
    Build(Dates, V);
    // Equality of JSON values also compares their types, so a number must be held as the kind that
    // the parser gives it.
    EXPECT_EQ(Parsed, V);
    EXPECT_EQ(BSON, Bytes);
  }
  Json::Value V;
  Build(1, V);
  EXPECT_EQ("2023-03-12T01:59:59.000-0700", V["dates"]["submitDate"].asString());
  EXPECT_EQ("2023-03-12T03:01:00.000-0600", V["dates"]["startDate"].asString());
  EXPECT_EQ("two words", V["variables"]["AA"].asString());
  EXPECT_TRUE(V["variables"]["b"].isNull());
  EXPECT_EQ(2u, V["requirements"][0]["attributes"].size());
  KUHTFree(&J.Variables, FALSE, nullptr);
}

// The names of the set bits come in table order from every byte of the set, bit 0 and bits
// past the table's end naming nothing, as a walk of the table that tests each bit gives them.
TEST_F(KDocJobTest, BitNamesComeFromEveryWordAndStopAtTheTablesEnd)
{
  // The table ends with a null pointer, so NFlags is the index just past the last name.
  unsigned NFlags = 0;
  while (KJobFlags[NFlags] != nullptr)
    NFlags++;
  // The bits sit on both sides of byte and word edges (7 and 8, 63 and 64) and of the table's end,
  // where NFlags - 1 is the last one with a name.
  for (unsigned B : {0U, 1U, 7U, 8U, 9U, 31U, 63U, 64U, 65U, NFlags - 1, NFlags, NFlags + 9, 200U})
    bmset(&J.Flags, B);
  bmset(&J.Hold, 0);
  bmset(&J.Hold, khBatch);
  bmset(&J.Hold, 70);
  std::vector<std::string> Want;
  // The expected list is built by testing one bit at a time from 1, since bit 0 names nothing.
  for (unsigned I = 1; I < NFlags; I++)
    if (bmisset(&J.Flags, I) == TRUE)
      Want.push_back(KJobFlags[I]);
  // Guards against an expected list so short that the comparison would prove little.
  ASSERT_GE(Want.size(), 5u);

  Json::Value V;
  mongo::BSONObj O = Build(0, V);
  std::vector<mongo::BSONElement> F = O["flags"].Array();
  ASSERT_EQ(Want.size(), F.size());
  ASSERT_EQ(Want.size(), V["flags"].size());
  for (size_t I = 0; I < Want.size(); I++) {
    EXPECT_EQ(Want[I], F[I].String());
    EXPECT_EQ(Want[I], V["flags"][static_cast<int>(I)].asString());
  }
  // Of the hold bits 0, khBatch and 70, only khBatch has a name.
  ASSERT_EQ(1u, V["holds"].size());
  EXPECT_EQ(KHoldType[khBatch], V["holds"][0].asString());
  EXPECT_EQ(1u, O["holds"].Array().size());
}

// Variables stand in the JSON text in bytewise name order whatever their lengths (names
// sharing their first 8 bytes, names shorter than 8 that are prefixes of others), values
// escaped where needed, an empty value null; BSON keeps the table's order and every value.
TEST_F(KDocJobTest, VariablesAreOrderedBytewiseInTheText)
{
  const char *Names[] = {"b",         "ab",        "a",         "abcdefgh", "abcdefgh1",
                         "abcdefgg9", "abcdefghA", "abc",       "ab\"q",    "abcd",
                         "abcde",     "Z",         "abcdefg",   "a_",       "\xc3\xa9t\xc3\xa9"};
  // Index 3, "abcdefgh", gets an empty value and index 4, "abcdefgh1", one with a tab that needs
  // escaping. The vector is filled before pointers into it are handed out, because growing it
  // would move the strings.
  std::vector<std::string> Vals;
  for (size_t I = 0; I < sizeof(Names) / sizeof(*Names); I++)
    Vals.push_back((I == 3) ? "" : (I == 4) ? "tab\there" : "v" + std::to_string(I));
  KUHTCreate(&J.Variables, 2);
  for (size_t I = 0; I < Vals.size(); I++)
    KUHTAdd(&J.Variables, Names[I], Vals[I].data(), nullptr, nullptr);
  std::vector<size_t> Order(Vals.size());
  for (size_t I = 0; I < Order.size(); I++)
    Order[I] = I;
  // strcmp compares bytes as unsigned, so "Z" comes before "a" and the name starting with c3 comes
  // last.
  std::sort(Order.begin(), Order.end(),
            [&](size_t A, size_t B) { return strcmp(Names[A], Names[B]) < 0; });
  std::string Want = "\"variables\":{";
  for (size_t K = 0; K < Order.size(); K++) {
    const size_t I = Order[K];
    std::string Name;
    KJsonQuote(Names[I], Name);
    std::string Val = "null";
    if (!Vals[I].empty()) {
      Val.clear();
      KJsonQuote(Vals[I].c_str(), Val);
    }
    Want += (K > 0 ? "," : "") + Name + ":" + Val;
  }
  Want += "}";

  std::string Text;
  // Both outputs come from one call, so text and BSON describe the same state of the job.
  ASSERT_EQ(SUCCESS, KJobTransitionToDocs(&J, &Bytes, &Text, 0));
  EXPECT_NE(std::string::npos, Text.find(Want)) << Text;
  mongo::BSONObj Vars = mongo::BSONObj(Bytes.data())["variables"].Obj();
  // The count includes the variable with the empty value: it is kept as null, not dropped.
  EXPECT_EQ(static_cast<int>(Vals.size()), Vars.nFields());
  EXPECT_TRUE(Vars["abcdefgh"].isNull());
  EXPECT_EQ("tab\there", Vars["abcdefgh1"].String());
  KUHTFree(&J.Variables, FALSE, nullptr);
}

} // namespace
