/*
 * Checks the documents of reservations, access rules and triggers, first by calling their builders
 * directly and then through the event log. The direct tests compare the BSON and JSON forms and
 * what happens to the outputs on failure. The event tests point the log at a temporary file, let
 * KOWriteEvent write a record, and search the file's text for the document. They inherit the
 * reservation and the scheduler reset from the plain fixture, whose SetUp must run before any
 * scheduler setting is made.
 */
#include "KDoc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KDocDir.h"
#include "KObjectEvent.h"
#include "KSysRegister.h"
#include "KTrig.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

namespace {

class KDocRsvTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The creation date is expected as text in UTC, so the zone can't be left to the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    KUStrCpy(R.Name, "rsv1", sizeof(R.Name));
  }
  void TearDown() override
  {
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }
  krsv_t R;
};

TEST_F(KDocRsvTest, NullRulesAndWholeCounters)
{
  // With TRPS at 0 the document falls back to CRPS, here 500. Once TRPS is 800 further down, it is
  // used alone and not added to the 500.
  R.TRPS = 0;
  R.CRPS = 500;
  // This is 4294967301, which needs more than 32 bits, so it shows that the counter is carried
  // whole in both forms.
  R.TBPS = (1L << 32) + 5;
  R.Priority = -3;
  std::string S;
  Json::Value V;
  ASSERT_EQ(SUCCESS, KRsvToBSON(&R, &S, V));
  mongo::BSONObj O(S.data());
  // The count includes the members that are null: an unset value keeps its place in the document.
  EXPECT_EQ(20, O.nFields());
  EXPECT_EQ(500, O["statTRPS"].Long());
  EXPECT_EQ(500, V["statTRPS"].asInt64());
  EXPECT_EQ((1LL << 32) + 5, O["statTBPS"].Long());
  EXPECT_EQ((1LL << 32) + 5, V["statTBPS"].asInt64());
  EXPECT_EQ(-3, V["priority"].asInt64());
  EXPECT_EQ("NONE", O["type"].String());
  EXPECT_EQ("[NONE]", V["subType"].asString());
  for (const char *M : {"createdDate", "nodes", "owner", "aclRules", "flags", "messages", "label",
                        "reservationGroup", "accountingCredentials", "qos"}) {
    SCOPED_TRACE(M);
    EXPECT_TRUE(O[M].isNull());
    EXPECT_TRUE(V[M].isNull());
  }
  EXPECT_FALSE(V.isMember("user"));
  R.TRPS = 800;
  R.CTime = 2;
  // The BSON slot may be null when only the JSON form is wanted.
  ASSERT_EQ(SUCCESS, KRsvToBSON(&R, nullptr, V));
  EXPECT_EQ(800, V["statTRPS"].asInt64());
  EXPECT_EQ("1970-01-01T00:00:02.000+0000", V["createdDate"].asString());
}

// Both failures must leave the slot's text and the empty JSON value untouched.
TEST_F(KDocRsvTest, MissingReservationOrNameFails)
{
  Json::Value V(Json::objectValue);
  std::string S = "x";
  EXPECT_EQ(FAILURE, KRsvToBSON(nullptr, &S, V));
  R.Name[0] = '\0';
  EXPECT_EQ(FAILURE, KRsvToBSON(&R, &S, V));
  EXPECT_EQ("x", S);
  EXPECT_EQ(0u, V.size());
}

// Three linked entries cover the cases of the value: A has a whole number, B a fraction and C
// neither. Affinity 0 is a real affinity with a name, while knmNONE gives null.
TEST(KTransitionAclRulesToJson, RuleObjectsByEntry)
{
  kacl_t A{}, B{}, C{};
  char Name[] = "alice";
  A.Name = Name;
  A.Type = kaUser;
  A.Affinity = 0;
  A.Cmp = 3;
  A.LVal = 42;
  bmset(&A.Flags, kaclDeny);
  bmset(&A.Flags, kaclConditional);
  A.Next = &B;
  B.Affinity = knmNONE;
  B.DVal = 2.5;
  B.Next = &C;
  C.Affinity = knmNONE;
  KBsonBuf Buf;
  Json::Value J(Json::objectValue);
  {
    // The inner block ends the builder before Buf is read below.
    KBsonObj Builder(Buf);
    __KTransitionAclRulesToJson(&A, &Builder, J);
  }
  mongo::BSONObj O(Buf.Data());
  std::vector<mongo::BSONElement> Rules = O["aclRules"].Array();
  ASSERT_EQ(3u, Rules.size());
  ASSERT_EQ(3u, J["aclRules"].size());
  mongo::BSONObj R0 = Rules[0].Obj();
  EXPECT_EQ("unavailable", R0["affinity"].String());
  EXPECT_EQ("==", R0["comparator"].String());
  EXPECT_EQ("alice", R0["name"].String());
  EXPECT_EQ("user", R0["type"].String());
  // BSON carries the value as text, with six decimals for a fraction, while JSON keeps it a
  // number.
  EXPECT_EQ("42", R0["value"].String());
  EXPECT_EQ(42, J["aclRules"][0]["value"].asInt64());
  EXPECT_TRUE(R0["excludeFromAcl"].Bool());
  // The conditional flag is set on this entry, yet requireAll stays false; only the deny flag
  // shows up, as excludeFromAcl.
  EXPECT_FALSE(R0["requireAll"].Bool());
  EXPECT_EQ("2.500000", Rules[1].Obj()["value"].String());
  EXPECT_DOUBLE_EQ(2.5, J["aclRules"][1]["value"].asDouble());
  EXPECT_TRUE(J["aclRules"][1]["affinity"].isNull());
  EXPECT_TRUE(Rules[1].Obj()["comparator"].isNull());
  // Without a value BSON leaves the member out, while JSON gives it null.
  EXPECT_FALSE(Rules[2].Obj().hasField("value"));
  EXPECT_TRUE(J["aclRules"][2]["value"].isNull());
  EXPECT_TRUE(J["aclRules"][2]["type"].isNull());

  // A null list still gives an aclRules member, an empty one, unlike the reservation document
  // above, where it is null.
  KBsonBuf EmptyBuf;
  Json::Value JE(Json::objectValue);
  {
    KBsonObj Empty(EmptyBuf);
    __KTransitionAclRulesToJson(nullptr, &Empty, JE);
  }
  EXPECT_EQ(0, mongo::BSONObj(EmptyBuf.Data())["aclRules"].Obj().nFields());
  EXPECT_TRUE(JE["aclRules"].isArray());
  EXPECT_EQ(0u, JE["aclRules"].size());
}

TEST(KTrigToBSON, AbsentAttributesLeaveNoMember)
{
  ktrig_t T;
  char Name[] = "t1";
  T.TName = Name;
  Json::Value V(Json::objectValue);
  std::string S = "x";
  ASSERT_EQ(SUCCESS, KTrigToBSON(&T, &S, V));
  // A trigger has no BSON form: the call succeeds and empties the slot, and the JSON value is the
  // only result.
  EXPECT_TRUE(S.empty());
  EXPECT_EQ("t1", V["TID"].asString());
  for (const char *M : {"Description", "Message", "EBuf", "IBuf", "OBuf", "Name"})
    EXPECT_FALSE(V.isMember(M)) << M;
  for (const std::string &M : V.getMemberNames())
    EXPECT_TRUE(V[M].isString()) << M;
  EXPECT_EQ(FAILURE, KTrigToBSON(nullptr, &S, V));
}

class KDocEventTest : public KDocRsvTest {
 protected:
  void SetUp() override
  {
    // Comes first because it resets KSched, which would undo the time, name and event list set
    // below.
    KDocRsvTest::SetUp();
    KStatReset();
    KSched.Time = 1700000000;
    KUStrCpy(KSched.Name, "kuvo", sizeof(KSched.Name));
    // An event is recorded only if its type is in this list, so a test for another type has to add
    // its own bit.
    bmset(&KSched.RecordEventList, krelRsvCreate);
    bmset(&KSched.RecordEventList, krelTrigCreate);
    File = tmpfile();
    ASSERT_NE(nullptr, File);
    KStat.eventfp = File;
    KStat.EventFileFormat = keffJson;
    KSysRegister(); // the event writer records through the server library
    KDocRegister();
  }
  void TearDown() override
  {
    KDocDirRegister(nullptr);
    // The log only borrows the file, so its pointer is cleared before the file is closed.
    KStat.eventfp = nullptr;
    fclose(File);
    KStatReset();
    KDocRsvTest::TearDown();
  }
  std::string Written()
  {
    // Going from writing to reading on one stream needs a flush or a reposition in between. The
    // flush also brings buffered records into the file.
    fflush(File);
    rewind(File);
    std::string Out;
    char Buf[4096];
    size_t N;
    while ((N = fread(Buf, 1, sizeof(Buf), File)) > 0)
      Out.append(Buf, N);
    return Out;
  }
  FILE *File = nullptr;
};

TEST_F(KDocEventTest, ReservationAndTriggerEventsCarryTheirJsonDocuments)
{
  R.AllocTC = 4;
  ASSERT_EQ(SUCCESS, KOWriteEvent(&R, kxoRsv, krelRsvCreate, nullptr, nullptr, nullptr));
  ktrig_t T;
  char TName[] = "t7";
  T.TName = TName;
  ASSERT_EQ(SUCCESS, KOWriteEvent(&T, kxoTrig, krelTrigCreate, nullptr, nullptr, nullptr));
  std::string Out = Written();
  EXPECT_NE(std::string::npos, Out.find("\"name\":\"rsv1\"")) << Out;
  EXPECT_NE(std::string::npos, Out.find("\"taskCount\":4")) << Out;
  EXPECT_NE(std::string::npos, Out.find("\"TID\":\"t7\"")) << Out;
}

// A job's record carries its document as JSON text on the record's one line.
TEST_F(KDocEventTest, JobEventsCarryTheJobDocumentOnOneLine)
{
  bmset(&KSched.RecordEventList, krelJobSubmit);
  kjob_t J;
  KUStrCpy(J.Name, "job9", sizeof(J.Name));
  // The line break and the quotes are what could split the record or end its text early.
  char Desc[] = "two\nlines \"quoted\"";
  ktest::PointText(&J, J.Description, Desc);
  ASSERT_EQ(SUCCESS, KOWriteEvent(&J, kxoJob, krelJobSubmit, nullptr, nullptr, nullptr));
  std::string Out = Written();
  std::string Doc;
  // Built a second time with the same job, the document must appear in the record character for
  // character.
  ASSERT_EQ(SUCCESS, KJobTransitionToDocs(&J, nullptr, &Doc, 0));
  EXPECT_NE(std::string::npos, Out.find(Doc)) << Out;
  EXPECT_NE(std::string::npos, Out.find("\"description\":\"two\\nlines \\\"quoted\\\"\"")) << Out;
  // The break inside the description is escaped, so the only real one is the end of the record.
  EXPECT_EQ(1, std::count(Out.begin(), Out.end(), '\n')) << Out;
  EXPECT_TRUE(bmisset(&J.IFlags, kjifSendToPellune));
}

} // namespace
