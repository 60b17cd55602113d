// The one-pass JSON reader of the web-services replies: its value tree answers as the general
// reader's values for valid documents, everything that is not JSON is refused, and the same
// nodes are applied from differently written texts of one reply.
#include "KWSJsonRead.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "KNode.h"
#include "KWSINode.h"
#include "KWSTestUtil.h"

namespace {

// The general reader's value of Text (comments refused, nothing after the value).
bool KWSJRGeneral(const std::string &Text, Json::Value *V)
{
  // Both settings make the library stricter than its defaults, which accept comments and ignore
  // text after the value; without them it could not stand as the measure for plain JSON.
  Json::CharReaderBuilder B;
  B["allowComments"] = false;
  B["failIfExtra"] = true;
  // newCharReader hands over a reader that the caller must delete, hence the unique_ptr.
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  std::string Errs;
  // The text is given as a range, so a zero byte inside it does not end it early.
  return R->parse(Text.data(), Text.data() + Text.size(), V, &Errs);
}

// Equal values of equal types all the way down, members in the same order.
void KWSJRSame(const Json::Value &A, const Json::Value &B, const std::string &Where)
{
  // The type is compared first, as integers, unsigned integers and doubles are separate types in
  // the library. An ASSERT in a helper ends only this call; the caller goes on with its next
  // element.
  ASSERT_EQ(A.type(), B.type()) << Where;
  ASSERT_TRUE(A == B) << Where;
  if (A.isArray())
    for (Json::ArrayIndex I = 0; I < A.size(); I++)
      KWSJRSame(A[I], B[I], Where + "/" + std::to_string(I));
  if (A.isObject()) {
    ASSERT_EQ(A.getMemberNames(), B.getMemberNames()) << Where;
    for (const std::string &M : A.getMemberNames())
      KWSJRSame(A[M], B[M], Where + "/" + M);
  }
}

TEST(KWSJsonReadTest, ValidDocumentsReadAsTheGeneralReaderReadsThem)
{
  // Numbers sit on both sides of each limit: 2147483648 no longer fits a signed 32-bit integer,
  // 9223372036854775808 only an unsigned 64-bit one, and 18446744073709551616 none, so it becomes
  // a double. 1e-400 is too small for a double and still valid, while the refusals further down
  // include 1e400. Of a repeated name the last value counts.
  const char *Docs[] = {
      "{}",
      "[]",
      " \t\r\n{ \"a\" : 1 } \n",
      "0",
      "-0",
      "\"text\"",
      "true",
      "null",
      "[1,-1,2147483647,2147483648,-2147483648,-2147483649]",
      "[9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809,123456789012345678901234567890]",
      "[1.5,-0.25,1e3,1E-3,2.5e+10,0.0,-0.0,1e308,4.9e-324,1e-400,-2e-330,1.7976931348623157e308]",
      "\xEF\xBB\xBF{\"bom\":true}",
      "{\"s\":\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\",\"u\":\"\\u00e9\\u20ac\\ud83d\\ude00\\u0041\"}",
      "{\"raw\":\"caf\xc3\xa9 \xe2\x82\xac\"}",
      "{\"dup\":1,\"dup\":{\"x\":[true,false,null]}}",
      "{\"z\":1,\"a\":2,\"m\":{\"b\":[],\"a\":{}}}",
      "{\"nodes\":{\"n1\":{\"states\":{\"state\":\"Idle\",\"powerState\":\"On\"},"
      "\"resources\":{\"processors\":{\"configured\":32,\"available\":31}},"
      "\"metrics\":{\"cpuLoad\":0.25},\"featuresReported\":[\"ib\",\"ssd\"],"
      "\"variables\":{\"rack\":\"r1\"},\"lastUpdatedDate\":1700000000}},\"storage\":{}}",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
  };
  for (const char *D : Docs) {
    SCOPED_TRACE(D);
    Json::Value Mine, Theirs;
    // Filled beforehand to show that a successful parse empties it.
    std::string Errs = "x";
    ASSERT_TRUE(KWSJsonParse(D, &Mine, &Errs)) << Errs;
    EXPECT_EQ("", Errs);
    ASSERT_TRUE(KWSJRGeneral(D, &Theirs));
    KWSJRSame(Mine, Theirs, "");
  }
}

// The tree's answers against the general reader's value, all the way down.
void KWSJRTree(const KWSJValue &A, const Json::Value &B, const std::string &Where)
{
  // The kinds are asserted before any value is read, because the reads below are chosen by them
  // and the library throws when a value is asked for as something it cannot be.
  ASSERT_EQ(B.isNull(), A.isNull()) << Where;
  ASSERT_EQ(B.isBool(), A.isBool()) << Where;
  ASSERT_EQ(B.isString(), A.isString()) << Where;
  ASSERT_EQ(B.isArray(), A.isArray()) << Where;
  ASSERT_EQ(B.isObject(), A.isObject()) << Where;
  ASSERT_EQ(B.isNumeric(), A.isNumeric()) << Where;
  // For the library this depends on the value, not on how it was written: 1e3 is an integer, 2.5
  // is not, and 2147483648.0 is one only in 64 bits. The tree has to answer the same way.
  ASSERT_EQ(B.isInt(), A.isInt()) << Where;
  ASSERT_EQ(B.isInt64(), A.isInt64()) << Where;
  if (B.isBool()) {
    EXPECT_EQ(B.asBool(), A.asBool()) << Where;
  }
  if (B.isNumeric()) {
    // Compared exactly, without a tolerance, so both readers must round a decimal text to the same
    // double.
    EXPECT_EQ(B.asDouble(), A.asDouble()) << Where;
  }
  if (B.isInt64()) {
    EXPECT_EQ(B.asInt64(), A.asInt64()) << Where;
  }
  if (B.isInt()) {
    EXPECT_EQ(B.asInt(), A.asInt()) << Where;
  }
  if (B.isString()) {
    // The two checks differ for a string with a zero byte: asString compares its full length,
    // asCString only the part before the zero.
    EXPECT_EQ(B.asString(), A.asString()) << Where;
    EXPECT_STREQ(B.asCString(), A.asCString()) << Where;
  }
  if (B.isArray() || B.isObject()) {
    // Asserted because the loops below index the tree by the library's size.
    ASSERT_EQ(B.size(), A.size()) << Where;
  }
  if (B.isArray())
    for (Json::ArrayIndex I = 0; I < B.size(); I++)
      KWSJRTree(A[I], B[I], Where + "/" + std::to_string(I));
  if (B.isObject()) {
    // The library lists names in byte order, not as written, so the tree must too: the document
    // with b, a, ab, a plus a zero byte and the empty name gives the empty name, a, a plus zero,
    // ab, b.
    ASSERT_EQ(B.getMemberNames(), A.getMemberNames()) << Where;
    for (const std::string &M : B.getMemberNames()) {
      // find is needed to tell a missing member from one whose value is null, since indexing gives
      // a null value for both.
      ASSERT_NE(nullptr, A.find(M)) << Where << "/" << M;
      KWSJRTree(A[M], B[M], Where + "/" + M);
    }
    EXPECT_EQ(nullptr, A.find("no such member")) << Where;
    EXPECT_TRUE(A["no such member"].isNull()) << Where;
  }
}

TEST(KWSJsonReadTest, TheTreeAnswersAsTheGeneralReadersValue)
{
  // The doubles test whole values around the limits: 9.2e18 still fits a signed 64-bit integer,
  // 9.3e18 does not. The last document repeats a name three times, which must leave two members,
  // with [3] as the value of the repeated one.
  const char *Docs[] = {
      "[0,-0,1,-1,2147483647,2147483648,-2147483648,-2147483649,4294967296]",
      "[9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615,"
      "18446744073709551616,-9223372036854775809]",
      "[1.0,2.5,-3.0,1e3,2147483647.0,2147483648.0,-2147483648.0,-2147483649.0,9.2e18,9.3e18,"
      "-9.3e18,1e-400,4.9e-324,1.7976931348623157e308]",
      "[true,false,null,\"\",\"a\\u0000b\",\"\\u00e9\\ud83d\\ude00\",[],{}]",
      "{\"b\":1,\"a\":{\"y\":[1,{\"q\":null}],\"x\":\"t\"},\"ab\":2,\"a\\u0000\":3,\"\":4}",
      "{\"dup\":1,\"z\":0,\"dup\":{\"k\":true},\"dup\":[3]}",
  };
  for (const char *D : Docs) {
    SCOPED_TRACE(D);
    KWSJDoc Mine;
    std::string Errs = "x";
    ASSERT_TRUE(Mine.Parse(D, &Errs)) << Errs;
    EXPECT_EQ("", Errs);
    Json::Value Theirs;
    ASSERT_TRUE(KWSJRGeneral(D, &Theirs));
    KWSJRTree(Mine.Root(), Theirs, "");
  }
  // A document keeps its values when moved; parsing again replaces them.
  KWSJDoc A;
  // The error text is optional; a null pointer is accepted for a parse that succeeds and, below,
  // for one that fails.
  ASSERT_TRUE(A.Parse("{\"k\":\"v\"}", nullptr));
  KWSJDoc B = std::move(A);
  EXPECT_STREQ("v", B.Root()["k"].asCString());
  EXPECT_FALSE(B.Parse("{\"k\":", nullptr));
  // A failed parse leaves a null root, not the "v" of the parse before it.
  EXPECT_TRUE(B.Root().isNull());
}

TEST(KWSJsonReadTest, WhatIsNotJsonIsRefusedWithItsPlace)
{
  struct Row {
    const char *Name;
    std::string Text;
    const char *WantError; // a part of the message
  };
  // The row with a raw zero byte gives its length, 7, as the string would otherwise end at that
  // byte and test an unclosed string instead.
  const Row Rows[] = {
      {"empty", "", "Line 1, Column 1: value expected"},
      {"blank", "  \n ", "Line 2, Column 2: value expected"},
      {"unclosed object", "{\"a\":1", "',' or '}' expected"},
      {"unclosed array", "[1,2", "',' or ']' expected"},
      {"trailing comma in object", "{\"a\":1,}", "member name expected"},
      {"trailing comma in array", "[1,]", "value expected"},
      {"missing colon", "{\"a\" 1}", "':' expected"},
      {"unquoted name", "{a:1}", "member name expected"},
      {"single quotes", "{'a':1}", "member name expected"},
      {"comment", "{\"a\":1 /* c */}", "',' or '}' expected"},
      {"line comment before value", "// c\n{}", "value expected"},
      {"text after the value", "{} x", "text after the JSON value"},
      {"second value", "{}{}", "text after the JSON value"},
      {"bad word", "{\"a\":tru}", "unknown word"},
      {"capital word", "[True]", "value expected"},
      {"leading zero", "[01]", "leading zero"},
      {"plus sign", "[+1]", "value expected"},
      {"bare minus", "[-]", "value expected"},
      {"dot without digits", "[1.]", "digit expected after '.'"},
      {"leading dot", "[.5]", "value expected"},
      {"exponent without digits", "[1e]", "digit expected in an exponent"},
      {"NaN", "[NaN]", "value expected"},
      {"Infinity", "[-Infinity]", "value expected"},
      {"number beyond a double", "[1e400]", "number out of range"},
      {"negative number beyond a double", "[-1e400]", "number out of range"},
      {"long number beyond a double", "[1" + std::string(400, '0') + "]", "number out of range"},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "value expected"},
      {"hex number", "[0x10]", "',' or ']' expected"},
      {"unclosed string", "[\"abc", "string not closed"},
      {"raw newline in string", "[\"a\nb\"]", "control character in a string"},
      {"raw tab in string", "[\"a\tb\"]", "control character in a string"},
      {"raw NUL in string", std::string("[\"a\0b\"]", 7), "control character in a string"},
      {"bad escape", "[\"\\x41\"]", "bad escape"},
      {"short unicode escape", "[\"\\u12\"]", "four hex digits"},
      {"non-hex unicode escape", "[\"\\u12G4\"]", "four hex digits"},
      {"lone low surrogate", "[\"\\udc00\"]", "low surrogate without a high one"},
      {"lone high surrogate", "[\"\\ud800x\"]", "high surrogate without a low one"},
      {"high surrogate then other escape", "[\"\\ud800\\u0041\"]", "high surrogate without a low one"},
      {"escape at the end", "[\"\\", "string not closed"},
      {"nested too deep", std::string(KWS_JSON_DEPTH_MAX + 1, '[') + std::string(KWS_JSON_DEPTH_MAX + 1, ']'),
       "nesting too deep"},
      {"objects nested too deep",
       [] {
         std::string T;
         // Runs from 0 up to and including the limit, so it opens one object more than allowed;
         // the closing loop must match it, or the text would be broken in a second way.
         for (int I = 0; I <= KWS_JSON_DEPTH_MAX; I++)
           T += "{\"a\":";
         T += "1";
         for (int I = 0; I <= KWS_JSON_DEPTH_MAX; I++)
           T += "}";
         return T;
       }(),
       "nesting too deep"},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    // Starts with a value so that the null check below proves that a refused text clears the
    // output.
    Json::Value V(42);
    std::string Errs;
    EXPECT_FALSE(KWSJsonParse(W.Text, &V, &Errs));
    EXPECT_NE(std::string::npos, Errs.find(W.WantError)) << Errs;
    EXPECT_TRUE(V.isNull());
  }
  // The deepest nesting allowed still reads.
  Json::Value V;
  std::string Errs;
  // Together with the rows one level deeper, this pins the limit exactly: KWS_JSON_DEPTH_MAX
  // levels are read, one more is refused.
  EXPECT_TRUE(KWSJsonParse(std::string(KWS_JSON_DEPTH_MAX, '[') + std::string(KWS_JSON_DEPTH_MAX, ']'), &V, &Errs))
      << Errs;
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F under one suite name, and
// only this test needs the fixture.
class KWSJsonReadNodeTest : public KWSTestFixture {};

// One reply as the server wrote it and as the general library writes it again: the same
// nodes with the same fields.
TEST_F(KWSJsonReadNodeTest, SameNodesAppliedByBothReaders)
{
  std::string Reply = "{";
  for (int I = 0; I < 40; I++) {
    char B[1200];
    snprintf(B, sizeof(B),
             "%s\"jr%02d\":{\"states\":{\"state\":\"%s\",\"powerState\":\"On\",\"subState\":\"\"},"
             "\"resources\":{\"processors\":{\"configured\":32,\"available\":%d},"
             "\"memory\":{\"configured\":131072,\"available\":%d},\"gpu\":{\"configured\":4,\"available\":%d}},"
             "\"metrics\":{\"cpuLoad\":%.2f,\"temp\":%d},"
             "\"operatingSystem\":{\"image\":\"rhel8\",\"imagesAvailable\":[\"rhel8\",\"sles15\"]},"
             "\"architecture\":\"x86_64\",\"featuresReported\":[\"ib\",\"s\\u0073d\"],"
             "\"variables\":{\"rack\":\"r%d\",\"note\":\"a\\\"b\"},\"lastUpdatedDate\":%d}",
             (I > 0) ? "," : "", I, (I % 3 == 0) ? "Running" : "Idle", 32 - I % 32, 131072 - I, I % 5,
             (I % 100) / 10.0, 40 + I % 20, I % 7, 1700000000 - I);
    Reply += B;
  }
  Reply += "}";
  Json::Value Mine, Theirs;
  std::string Errs;
  ASSERT_TRUE(KWSJsonParse(Reply, &Mine, &Errs)) << Errs;
  ASSERT_TRUE(KWSJRGeneral(Reply, &Theirs));
  KWSJRSame(Mine, Theirs, "");
  // The general library's own text of the reply: members in name order, indented.
  const std::string Rewritten = Theirs.toStyledString();
  // Makes sure there are two different texts to compare; with equal ones the rest of the test
  // would prove nothing.
  ASSERT_NE(Reply, Rewritten);

  // Applied from each text on a fresh node table: the same nodes.
  auto Snapshot = [] {
    // Writes the nodes whose names start with "jr" as one line each, in slot order, passing over
    // empty slots. Variables are appended outside the fixed buffer, so their length is not bounded
    // by it.
    std::string S;
    for (int I = 0; I < KNodeTableSlots(); I++) {
      const knode_t *N = KNodeTableGet(I);
      if (N == nullptr || strncmp(N->Name, "jr", 2) != 0)
        continue;
      char B[512];
      snprintf(B, sizeof(B), "%s state=%d procs=%d/%d mem=%d/%d arch=%d os=%d load=%.2f vars=", N->Name,
               static_cast<int>(N->State), N->CRes.Procs, N->ARes.Procs, N->CRes.Mem, N->ARes.Mem,
               N->Arch, N->ActiveOS, N->Load);
      S += B;
      for (const auto &[K, V] : N->Variables)
        S += K + "=" + V + ";";
      S += "\n";
    }
    return S;
  };
  // Both texts go through KWSJDoc here; the general library only wrote the second one.
  KWSJDoc FromReply, FromRewritten;
  ASSERT_TRUE(FromRewritten.Parse(Rewritten, &Errs)) << Errs;
  ASSERT_TRUE(FromReply.Parse(Reply, &Errs)) << Errs;
  int Count = 0;
  ASSERT_EQ(SUCCESS, KWSNodeProcessList(R, FromRewritten, knrtCompute, &Count));
  EXPECT_EQ(40, Count);
  // Kept as a string because the reset that follows empties the table it was taken from.
  const std::string ByGeneral = Snapshot();
  // Without the reset the second pass would meet the nodes of the first, and a field it failed to
  // set could still hold the right value.
  KNodeTableReset();
  Count = 0;
  ASSERT_EQ(SUCCESS, KWSNodeProcessList(R, FromReply, knrtCompute, &Count));
  EXPECT_EQ(40, Count);
  EXPECT_EQ(ByGeneral, Snapshot());
  // Two empty snapshots would be equal as well, so the last node is looked for by name; the space
  // ends the name in its line.
  EXPECT_NE(std::string::npos, ByGeneral.find("jr39 ")) << ByGeneral;
}

} // namespace
