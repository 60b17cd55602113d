/*
 * Checks the helpers that write one named field into a BSON builder or a JsonCpp value, and those
 * that turn JSON into text and back. The main test runs a table in which each row makes the same
 * call on both sides; DescribeBson and DescribeJson reduce the result to a short tag such as
 * "long:-1", which is compared with the row's expected tag. The remaining tests cover null
 * builders, arrays, repeated keys and JSON parsing. The fixture pins the time zone, because JSON
 * dates are written as local time with an offset.
 */
#include "KDocValue.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>
#include <mongo/bson/bson.h>

#include "KDocBson.h"

#include "kuvo-base.h"

namespace {

class KDocValueTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The expected date strings carry -0700, so they hold only in this zone. tzset makes the C
    // library take up the changed variable.
    setenv("TZ", "America/Denver", 1);
    tzset();
  }
  void TearDown() override
  {
    unsetenv("TZ");
    tzset();
  }
};

// Expected kind of the single field a call writes ("none" = nothing written).
struct Row {
  const char *Name;
  // Both pointers take lambdas without captures, so a row has to spell out its arguments in each
  // of the two calls.
  void (*Bson)(KBsonObj *B);
  void (*Js)(Json::Value &J);
  const char *BsonWant; // "none", "null", "date:<ms>", "long:<n>", "str:<s>", "proxy:<s>"
  const char *JsonWant; // "none", "null", "int:<n>", "str:<s>", "proxy:<s>"
};

std::string DescribeBson(const mongo::BSONObj &O)
{
  // No field at all is kept apart from a field holding null: an empty field name must give "none",
  // an empty value "null".
  if (O.nFields() == 0)
    return "none";
  // Checks in this helper are EXPECT because an ASSERT returns without a value, which a function
  // returning a string cannot do.
  EXPECT_EQ(1, O.nFields());
  mongo::BSONElement E = O.firstElement();
  EXPECT_STREQ("f", E.fieldName());
  switch (E.type()) {
  case mongo::jstNULL:
    return "null";
  case mongo::Date:
    return "date:" + std::to_string(E.date().millis);
  // Only the 64-bit type gets this tag. A 32-bit integer would fall to the default branch and fail
  // the row, so the stored width is checked too.
  case mongo::NumberLong:
    return "long:" + std::to_string(E.Long());
  case mongo::String:
    return "str:" + E.String();
  case mongo::Object: {
    mongo::BSONObj P = E.Obj();
    EXPECT_EQ(1, P.nFields());
    return "proxy:" + P["name"].String();
  }
  default:
    return "type:" + std::to_string(static_cast<int>(E.type()));
  }
}

std::string DescribeJson(const Json::Value &J)
{
  // A member holding null still counts in size(), so zero means that nothing was written.
  if (J.size() == 0)
    return "none";
  EXPECT_EQ(1u, J.size());
  const Json::Value &V = J["f"];
  if (V.isNull())
    return "null";
  if (V.isInt64())
    return "int:" + std::to_string(V.asInt64());
  if (V.isString())
    return "str:" + V.asString();
  if (V.isObject())
    return "proxy:" + V["name"].asString();
  return "kind";
}

TEST_F(KDocValueTest, WritesValueOrNullByRule)
{
  // The UL and L suffixes choose the argument type: 0 is null either way, and -5L must be null
  // rather than a huge unsigned time. Dates go in as seconds and BSON holds milliseconds, so 1UL
  // gives "date:1000", while JSON shows the same instant as 17:00:01 on the previous local day. An
  // integer with all 64 bits set comes out as -1 on both sides.
  const Row Rows[] = {
    {"unsigned date 0", [](KBsonObj *B) { KBSONAppendDateOrNull("f", 0UL, B); },
     [](Json::Value &J) { KJsonAppendDateOrNull("f", 0UL, J); }, "null", "null"},
    {"unsigned date 1", [](KBsonObj *B) { KBSONAppendDateOrNull("f", 1UL, B); },
     [](Json::Value &J) { KJsonAppendDateOrNull("f", 1UL, J); }, "date:1000",
     "str:1969-12-31T17:00:01.000-0700"},
    {"signed date -5", [](KBsonObj *B) { KBSONAppendDateOrNull("f", -5L, B); },
     [](Json::Value &J) { KJsonAppendDateOrNull("f", -5L, J); }, "null", "null"},
    {"signed date 0", [](KBsonObj *B) { KBSONAppendDateOrNull("f", 0L, B); },
     [](Json::Value &J) { KJsonAppendDateOrNull("f", 0L, J); }, "null", "null"},
    {"signed date summer",
     [](KBsonObj *B) { KBSONAppendDateOrNull("f", 1425330309L, B); },
     [](Json::Value &J) { KJsonAppendDateOrNull("f", 1425330309L, J); }, "date:1425330309000",
     "str:2015-03-02T14:05:09.000-0700"},
    {"int 0", [](KBsonObj *B) { KBSONAppendIntOrNull("f", 0UL, B); },
     [](Json::Value &J) { KJsonAppendIntOrNull("f", 0UL, J); }, "null", "null"},
    {"int 2^32 kept whole",
     [](KBsonObj *B) { KBSONAppendIntOrNull("f", 4294967296UL, B); },
     [](Json::Value &J) { KJsonAppendIntOrNull("f", 4294967296UL, J); }, "long:4294967296",
     "int:4294967296"},
    {"int all bits reads -1",
     [](KBsonObj *B) { KBSONAppendIntOrNull("f", static_cast<unsigned long>(-1L), B); },
     [](Json::Value &J) { KJsonAppendIntOrNull("f", static_cast<unsigned long>(-1L), J); },
     "long:-1", "int:-1"},
    {"null C string", [](KBsonObj *B) { KBSONAppendStrOrNull("f", static_cast<const char *>(nullptr), B); },
     [](Json::Value &J) { KJsonAppendStrOrNull("f", static_cast<const char *>(nullptr), J); },
     "null", "null"},
    {"empty C string", [](KBsonObj *B) { KBSONAppendStrOrNull("f", "", B); },
     [](Json::Value &J) { KJsonAppendStrOrNull("f", "", J); }, "null", "null"},
    {"one blank", [](KBsonObj *B) { KBSONAppendStrOrNull("f", " ", B); },
     [](Json::Value &J) { KJsonAppendStrOrNull("f", " ", J); }, "str: ", "str: "},
    {"empty string object",
     [](KBsonObj *B) { KBSONAppendStrOrNull("f", std::string(), B); },
     [](Json::Value &J) { KJsonAppendStrOrNull("f", std::string(), J); }, "null", "null"},
    {"string object", [](KBsonObj *B) { KBSONAppendStrOrNull("f", std::string("ab"), B); },
     [](Json::Value &J) { KJsonAppendStrOrNull("f", std::string("ab"), J); }, "str:ab", "str:ab"},
    {"proxy", [](KBsonObj *B) { KBSONAppendProxyOrNull("f", "node01", B); },
     [](Json::Value &J) { KJsonAppendProxyOrNull("f", "node01", J); }, "proxy:node01",
     "proxy:node01"},
    {"proxy of empty name", [](KBsonObj *B) { KBSONAppendProxyOrNull("f", "", B); },
     [](Json::Value &J) { KJsonAppendProxyOrNull("f", "", J); }, "null", "null"},
    {"empty field name", [](KBsonObj *B) { KBSONAppendStrOrNull("", "x", B); },
     [](Json::Value &J) { KJsonAppendStrOrNull("", "x", J); }, "none", "none"},
    {"empty field name date", [](KBsonObj *B) { KBSONAppendDateOrNull("", 0UL, B); },
     [](Json::Value &J) { KJsonAppendDateOrNull("", 0UL, J); }, "none", "none"},
    {"empty field name int", [](KBsonObj *B) { KBSONAppendIntOrNull("", 0UL, B); },
     [](Json::Value &J) { KJsonAppendIntOrNull("", 0UL, J); }, "none", "none"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KBsonBuf Buf;
    {
      // The builder's scope closes before Buf is parsed, so the document is read only once the
      // builder is gone.
      KBsonObj B(Buf);
      R.Bson(&B);
    }
    EXPECT_EQ(R.BsonWant, DescribeBson(mongo::BSONObj(Buf.Data())));
    Json::Value J(Json::objectValue);
    R.Js(J);
    EXPECT_EQ(R.JsonWant, DescribeJson(J));
  }
}

TEST_F(KDocValueTest, NullBuilderWritesNothingWhileJsonTwinWrites)
{
  // These calls have no result to check; the test passes this part by returning from them.
  KBSONAppendStrOrNull("f", "x", nullptr);
  KBSONAppendDateOrNull("f", 5UL, nullptr);
  KBSONAppendIntOrNull("f", 5UL, nullptr);
  KBSONAppendProxyOrNull("f", "x", nullptr);
  // The cast gives the null pointer the array builder's type, which selects the two-argument form.
  KBSONAppendProxyOrNull("x", static_cast<KBsonArr *>(nullptr));
  Json::Value J(Json::objectValue);
  KJsonAppendStrOrNull("f", "x", J);
  EXPECT_EQ("x", J["f"].asString());
}

TEST_F(KDocValueTest, ArrayProxyFormsSkipEmptyNames)
{
  KBsonBuf Buf;
  {
    KBsonArr A(Buf);
    KBSONAppendProxyOrNull("", &A);
    KBSONAppendProxyOrNull(nullptr, &A);
    KBSONAppendProxyOrNull("t1", &A);
  }
  const mongo::BSONObj Arr(Buf.Data());
  // Skipped names must not use up an index either: "t1" comes third but is stored under "0".
  // ASSERT stops here because the lines below read that first element.
  ASSERT_EQ(1, Arr.nFields());
  EXPECT_STREQ("0", Arr.firstElement().fieldName());
  EXPECT_EQ("t1", Arr.firstElement().Obj()["name"].String());

  Json::Value JA(Json::arrayValue);
  KJsonAppendProxy("", JA);
  KJsonAppendProxy(nullptr, JA);
  KJsonAppendProxy("t1", JA);
  ASSERT_EQ(1u, JA.size());
  EXPECT_EQ("t1", JA[0]["name"].asString());
}

TEST_F(KDocValueTest, JsonWriteReplacesWhileBsonAppendsTwice)
{
  KBsonBuf Buf;
  {
    KBsonObj B(Buf);
    KBSONAppendStrOrNull("f", "a", &B);
    KBSONAppendStrOrNull("f", "b", &B);
  }
  // Appending does not look for an existing key, so the document holds "f" twice. A JSON object
  // has one value per key, and the later write wins.
  EXPECT_EQ(2, mongo::BSONObj(Buf.Data()).nFields());
  Json::Value J(Json::objectValue);
  KJsonAppendStrOrNull("f", "a", J);
  KJsonAppendStrOrNull("f", "b", J);
  EXPECT_EQ(1u, J.size());
  EXPECT_EQ("b", J["f"].asString());
}

TEST_F(KDocValueTest, JsonTextIsCompactSortedAndEndsInLineFeed)
{
  std::string T;
  EXPECT_EQ(SUCCESS, KJsonToString(T, Json::Value(Json::objectValue)));
  EXPECT_EQ("{}\n", T);
  Json::Value V(Json::objectValue);
  // Assigned before "a" on purpose: the expected text has the keys in sorted order, not in order
  // of assignment.
  V["b"] = 1;
  V["a"] = "x y";
  V["c"] = Json::Value(Json::arrayValue);
  V["c"].append(Json::Value(Json::nullValue));
  // T still holds "{}" and a line feed from the first call, so the exact match below also shows
  // that the old text is replaced, not extended.
  KJsonToString(T, V);
  EXPECT_EQ("{\"a\":\"x y\",\"b\":1,\"c\":[null]}\n", T);
}

TEST_F(KDocValueTest, JsonFromStringCases)
{
  struct P { const char *Name; std::string Text; int Want; };
  // The 5000 brackets are properly closed, so that row can fail only for its depth, while 20
  // levels still parse. The row of 100000 open brackets must come back as FAILURE as well, without
  // exhausting the stack.
  const P Rows[] = {
    {"open brace", "{", FAILURE},
    {"empty array", "[]", SUCCESS},
    {"object with comment", "{ // note\n \"a\": 1 }", SUCCESS},
    {"not json", "name=x", FAILURE},
    {"shallow nesting", std::string(20, '[') + std::string(20, ']'), SUCCESS},
    {"nesting beyond the limit", std::string(5000, '[') + std::string(5000, ']'), FAILURE},
    {"unterminated deep nesting", std::string(100000, '['), FAILURE},
  };
  for (const P &R : Rows) {
    SCOPED_TRACE(R.Name);
    Json::Value V;
    EXPECT_EQ(R.Want, KJsonFromString(R.Text.c_str(), V));
  }
  Json::Value V;
  ASSERT_EQ(SUCCESS, KJsonFromString("[]", V));
  EXPECT_TRUE(V.isArray());
  EXPECT_EQ(FAILURE, KJsonFromString(nullptr, V));
  // Text ends at its first NUL.
  const char Cut[] = "{\"a\":1}\0garbage";
  ASSERT_EQ(SUCCESS, KJsonFromString(Cut, V));
  EXPECT_EQ(1, V["a"].asInt());
}

} // namespace
