#include "KDocText.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <ctime>
#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace {

// The JSON library's compact text of V: what the text writer must match byte for byte.
std::string Compact(const Json::Value &V)
{
  Json::StreamWriterBuilder B;
  B["indentation"] = "";
  return Json::writeString(B, V);
}

TEST(KJsonText, SingleValuesMatchTheLibrarysWriter)
{
  struct Row {
    const char *Name;
    Json::Value Want;
    void (*Write)(KJsonText &W);
  };
  const Row Rows[] = {
    {"null", Json::Value(), [](KJsonText &W) { W.Null(nullptr); }},
    {"true", Json::Value(true), [](KJsonText &W) { W.Bool(nullptr, true); }},
    {"negative int", Json::Value(Json::Int64(-42)), [](KJsonText &W) { W.Int(nullptr, -42); }},
    {"int past 32 bits", Json::Value(Json::Int64(4294967296LL)),
     [](KJsonText &W) { W.Int(nullptr, 4294967296LL); }},
    {"int64 minimum", Json::Value(std::numeric_limits<Json::Int64>::min()),
     [](KJsonText &W) { W.Int(nullptr, std::numeric_limits<long long>::min()); }},
    {"whole real", Json::Value(3.0), [](KJsonText &W) { W.Double(nullptr, 3.0); }},
    {"tenth", Json::Value(0.1), [](KJsonText &W) { W.Double(nullptr, 0.1); }},
    {"tiny", Json::Value(1.5e-7), [](KJsonText &W) { W.Double(nullptr, 1.5e-7); }},
    {"huge", Json::Value(1e300), [](KJsonText &W) { W.Double(nullptr, 1e300); }},
    {"negative zero", Json::Value(-0.0), [](KJsonText &W) { W.Double(nullptr, -0.0); }},
    {"not a number", Json::Value(std::nan("")),
     [](KJsonText &W) { W.Double(nullptr, std::nan("")); }},
    {"infinity", Json::Value(-HUGE_VAL), [](KJsonText &W) { W.Double(nullptr, -HUGE_VAL); }},
    {"plain text", Json::Value("node01 up"), [](KJsonText &W) { W.Str(nullptr, "node01 up"); }},
    {"quotes and backslash", Json::Value("a\"b\\c/d"),
     [](KJsonText &W) { W.Str(nullptr, "a\"b\\c/d"); }},
    {"control characters", Json::Value("t\tn\nr\rb\bf\fx\x01y\x1f"),
     [](KJsonText &W) { W.Str(nullptr, "t\tn\nr\rb\bf\fx\x01y\x1f"); }},
    {"delete character", Json::Value("a\x7f"), [](KJsonText &W) { W.Str(nullptr, "a\x7f"); }},
    {"two-byte UTF-8", Json::Value("caf\xc3\xa9"), [](KJsonText &W) { W.Str(nullptr, "caf\xc3\xa9"); }},
    {"four-byte UTF-8", Json::Value("\xf0\x9f\x98\x80"),
     [](KJsonText &W) { W.Str(nullptr, "\xf0\x9f\x98\x80"); }},
    {"broken UTF-8", Json::Value("a\xc3"), [](KJsonText &W) { W.Str(nullptr, "a\xc3"); }},
    {"empty text", Json::Value(""), [](KJsonText &W) { W.Str(nullptr, ""); }},
    {"empty text or null", Json::Value(), [](KJsonText &W) { W.StrOrNull(nullptr, ""); }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJsonText W;
    R.Write(W);
    EXPECT_EQ(Compact(R.Want), W.Text());
  }
}

TEST(KJsonText, ObjectsAreSortedNestedAndKeepTheLastOfARepeatedName)
{
  KJsonText W;
  Json::Value V(Json::objectValue);
  W.BeginObject(nullptr);
  W.Str("zeta", "z");
  V["zeta"] = "z";
  W.Int("alpha", 1);
  V["alpha"] = 1;
  W.BeginArray("list");
  V["list"] = Json::Value(Json::arrayValue);
  for (int I = 0; I < 3; I++) {
    W.BeginObject(nullptr);
    W.Int("n", I);
    W.Null("b");
    W.EndObject();
    Json::Value E(Json::objectValue);
    E["n"] = I;
    E["b"] = Json::Value();
    V["list"].append(E);
  }
  W.BeginArray(nullptr);
  W.EndArray();
  V["list"].append(Json::Value(Json::arrayValue));
  W.EndArray();
  W.BeginObject("inner");
  W.Str("b", "first");
  W.Str("ab", "x");
  W.Str("a", "y");
  W.Str("b", "second"); // a repeated name: the later value stands, in its sorted place
  W.Str("\xc3\xa9t\xc3\xa9", "accent sorts after ASCII");
  W.Str("A", "capitals first");
  W.EndObject();
  V["inner"]["b"] = "first";
  V["inner"]["ab"] = "x";
  V["inner"]["a"] = "y";
  V["inner"]["b"] = "second";
  V["inner"]["\xc3\xa9t\xc3\xa9"] = "accent sorts after ASCII";
  V["inner"]["A"] = "capitals first";
  W.BeginObject("empty");
  W.EndObject();
  V["empty"] = Json::Value(Json::objectValue);
  W.EndObject();
  EXPECT_EQ(Compact(V), W.Text());

  // Reset starts a new document in the same buffers.
  W.Reset();
  W.BeginObject(nullptr);
  W.Bool("ok", false);
  W.EndObject();
  EXPECT_EQ("{\"ok\":false}", W.Text());
}

// Direct writing: members given in name order come out as the library's compact text of the
// same value, with names short and long (past the 32-byte block), escaped names and values,
// nested containers, odd reals and dates; the text stays whole over many documents in one
// writer.
TEST(KJsonText, DirectWritingMatchesTheLibrarysWriter)
{
  setenv("TZ", "UTC", 1);
  tzset();
  const KJsonName A("a\"q"), Dates("dates"), Empty("empty"), List("list"), Long(
      "aVeryLongMemberNameThatIsLongerThanTheBlockCopied"), Real("real"), Zed("z\xc3\xa9");
  Json::Value V(Json::objectValue);
  V["a\"q"] = Json::Value();
  V["aVeryLongMemberNameThatIsLongerThanTheBlockCopied"] = Json::Int64(-4294967296LL);
  V["b\t"] = "x\ny";
  V["dates"] = Json::Value(Json::arrayValue);
  V["dates"].append("2023-11-14T22:13:20.000+0000");
  V["dates"].append("1970-01-01T00:00:00.000+0000");
  V["empty"] = Json::Value(Json::objectValue);
  V["list"] = Json::Value(Json::arrayValue);
  V["list"].append(true);
  V["list"].append(Json::Value(Json::arrayValue));
  Json::Value E(Json::objectValue);
  E["a\"q"] = "in";
  V["list"].append(E);
  V["list"].append(Json::Value());
  V["real"] = Json::Value(Json::arrayValue);
  for (double D : {3.0, 0.1, -HUGE_VAL, std::nan("")})
    V["real"].append(D);
  V["z\xc3\xa9"] = "caf\xc3\xa9";
  const std::string Want = Compact(V);
  KJsonText W;
  for (int Round = 0; Round < 300; Round++) {
    W.Reset();
    W.OpenObject();
    W.Key(A);
    W.PutStrOrNull("");
    W.Key(Long);
    W.PutInt(-4294967296LL);
    W.Key("b\t");
    W.PutStr("x\ny");
    W.Key(Dates);
    W.OpenArray();
    W.Item();
    W.PutDate(1700000000);
    W.Item();
    W.PutDate(0);
    W.CloseArray();
    W.Key(Empty);
    W.OpenObject();
    W.CloseObject();
    W.Key(List);
    W.OpenArray();
    W.Item();
    W.PutBool(true);
    W.Item();
    W.OpenArray();
    W.CloseArray();
    W.Item();
    W.OpenObject();
    W.Key(A);
    W.PutStr("in");
    W.CloseObject();
    W.Item();
    W.PutStr(nullptr);
    W.CloseArray();
    W.Key(Real);
    W.OpenArray();
    for (double D : {3.0, 0.1, -HUGE_VAL, std::nan("")}) {
      W.Item();
      W.PutDouble(D);
    }
    W.CloseArray();
    W.Key(Zed);
    W.PutStr("caf\xc3\xa9");
    W.CloseObject();
    ASSERT_EQ(Want, W.Text()) << Round;
  }
  // The outermost value alone.
  W.Reset();
  W.PutInt(7);
  EXPECT_EQ("7", W.Text());
  unsetenv("TZ");
  tzset();
}

// Texts of random bytes, rich in UTF-8 lead and continuation bytes, control characters and the
// bytes the library escapes, as values, as member names and through KJsonQuote: the one-pass
// escaping must give the library's text for every sequence, broken ones included.
TEST(KJsonText, EscapesEveryByteSequenceAsTheLibraryDoes)
{
  std::mt19937 R(74087);
  static const unsigned char Special[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t', 0x01,
                                          0x1f, 0x7f, 0x80, 0xbf, 0xc0, 0xc3, 0xdf, 0xe0,
                                          0xed, 0xef, 0xf0, 0xf4, 0xf7, 0xf8, 0xff, 'a'};
  KJsonText W;
  for (int Case = 0; Case < 4000; Case++) {
    std::string S;
    const int Len = static_cast<int>(R() % 12);
    for (int I = 0; I < Len; I++) {
      unsigned char B = (R() % 2 == 0) ? Special[R() % sizeof(Special)]
                                       : static_cast<unsigned char>(1 + R() % 255);
      S += static_cast<char>(B);
    }
    SCOPED_TRACE(Case);
    W.Reset();
    W.Str(nullptr, S.c_str());
    ASSERT_EQ(Compact(Json::Value(S.c_str())), W.Text());
    std::string Q = "x";
    KJsonQuote(S.c_str(), Q);
    ASSERT_EQ("x" + Json::valueToQuotedString(S.c_str()), Q);
    // The same text as a name, in a sorted object.
    W.Reset();
    W.BeginObject(nullptr);
    W.Int(S.c_str(), 1);
    W.Int("k", 2);
    W.EndObject();
    Json::Value V(Json::objectValue);
    V[S] = 1;
    V["k"] = 2;
    ASSERT_EQ(Compact(V), W.Text());
  }
}

// Reals of every magnitude and many digit counts, written in place, against the library.
TEST(KJsonText, RealsMatchTheLibrary)
{
  std::mt19937_64 R(87074);
  KJsonText W;
  for (int Case = 0; Case < 5000; Case++) {
    double D = 0;
    switch (Case % 4) {
    case 0: { // any finite bit pattern
      uint64_t Bits = R();
      memcpy(&D, &Bits, sizeof(D));
      if (!std::isfinite(D))
        D = 1.0 / static_cast<double>(1 + Case);
      break;
    }
    case 1: D = static_cast<double>(static_cast<int64_t>(R() % 2000000) - 1000000); break;
    case 2: D = static_cast<double>(R() % 100000) / 100.0; break;
    default: D = std::ldexp(static_cast<double>(R() % 1000), static_cast<int>(R() % 200) - 100);
    }
    SCOPED_TRACE(Case);
    W.Reset();
    W.Double(nullptr, D);
    ASSERT_EQ(Compact(Json::Value(D)), W.Text());
  }
}

// Whole reals on both sides of the integer road's bound (10^15) and of the exact integers
// (2^53), and both zeros, against the library.
TEST(KJsonText, WholeRealsAtTheIntegerRoadsEdgesMatchTheLibrary)
{
  KJsonText W;
  for (double D : {0.0, -0.0, 1.0, -1.0, 999999999999999.0, -999999999999999.0, 1e15, -1e15,
                   1e15 + 1, 123456789012345.0, 9007199254740992.0, 9007199254740994.0,
                   -9007199254740994.0, 1e17, 1e21}) {
    SCOPED_TRACE(D);
    W.Reset();
    W.Double(nullptr, D);
    EXPECT_EQ(Compact(Json::Value(D)), W.Text());
    W.Reset();
    W.PutDouble(D);
    EXPECT_EQ(Compact(Json::Value(D)), W.Text());
  }
}

// Writes a random value of at most Depth levels into W and the same into V. Names come from a
// pool that shares 8-byte beginnings, differs only in length, repeats, needs escapes or is too
// long for the short path; texts are plain, escaped or long.
void KJsonTextRandomValue(std::mt19937 &R, int Depth, const char *Key, KJsonText &W,
                          Json::Value &V)
{
  static const std::string Names[] = {
    "", "a", "ab", "b", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgha", "abcdefgh\xc3\xa9",
    "abcdefghij", "abcdefgi", "requirement", "requirements", "requirementsX", "req\"q",
    "tab\there", "\xc3\xa9t\xc3\xa9", "A", "Z", "\x7f", std::string(300, 'n'),
    std::string(300, 'n') + "x"};
  static const std::string Texts[] = {"", "plain", "a\"b", "back\\slash", "caf\xc3\xa9",
                                      "line\nbreak", std::string(400, 't'),
                                      std::string(250, 'u')};
  const size_t NNames = sizeof(Names) / sizeof(Names[0]);
  const size_t NTexts = sizeof(Texts) / sizeof(Texts[0]);
  const int Kind = static_cast<int>(R() % ((Depth > 0) ? 7 : 5));
  switch (Kind) {
  case 0:
    W.Null(Key);
    V = Json::Value();
    break;
  case 1: {
    const long long N = static_cast<long long>(R()) - 2147483648LL;
    W.Int(Key, N);
    V = Json::Value(Json::Int64(N));
    break;
  }
  case 2: {
    const std::string &T = Texts[R() % NTexts];
    W.Str(Key, T.c_str());
    V = Json::Value(T);
    break;
  }
  case 3: {
    const bool B = (R() & 1) != 0;
    W.Bool(Key, B);
    V = Json::Value(B);
    break;
  }
  case 4: {
    const double D = static_cast<double>(R()) / 7.0;
    W.Double(Key, D);
    V = Json::Value(D);
    break;
  }
  case 5: {
    W.BeginObject(Key);
    V = Json::Value(Json::objectValue);
    const int N = static_cast<int>(R() % 12);
    for (int I = 0; I < N; I++) {
      const std::string &Name = Names[R() % NNames];
      Json::Value E;
      KJsonTextRandomValue(R, Depth - 1, Name.c_str(), W, E);
      V[Name] = E;
    }
    W.EndObject();
    break;
  }
  default: {
    W.BeginArray(Key);
    V = Json::Value(Json::arrayValue);
    const int N = static_cast<int>(R() % 5);
    for (int I = 0; I < N; I++) {
      Json::Value E;
      KJsonTextRandomValue(R, Depth - 1, nullptr, W, E);
      V.append(E);
    }
    W.EndArray();
    break;
  }
  }
}

TEST(KJsonText, RandomDocumentsMatchTheLibrarysWriter)
{
  std::mt19937 R(20261216);
  KJsonText W;
  for (int Doc = 0; Doc < 300; Doc++) {
    SCOPED_TRACE(Doc);
    W.Reset();
    Json::Value V(Json::objectValue);
    W.BeginObject(nullptr);
    const int N = 1 + static_cast<int>(R() % 40);
    for (int I = 0; I < N; I++) {
      static const char *Top[] = {"jobId", "requirements", "requirement", "reqs", "dates",
                                  "abcdefgh", "abcdefghi", "a", "zzz"};
      const char *Name = Top[R() % (sizeof(Top) / sizeof(Top[0]))];
      Json::Value E;
      KJsonTextRandomValue(R, 3, Name, W, E);
      V[Name] = E;
    }
    W.EndObject();
    ASSERT_EQ(Compact(V), W.Text());
  }
}

class KDocDateTextTest : public ::testing::Test {
 protected:
  void TearDown() override
  {
    unsetenv("TZ");
    tzset();
  }
  static std::string Want(long T)
  {
    time_t TT = static_cast<time_t>(T);
    struct tm Tm;
    char B[64] = "";
    if (localtime_r(&TT, &Tm) != nullptr)
      strftime(B, sizeof(B), "%FT%T.000%z", &Tm);
    return B;
  }
};

TEST_F(KDocDateTextTest, MatchesTheCLibraryAcrossOffsetChangesAndZoneSwitches)
{
  // Around the spring-forward of 2023-03-12 09:00 UTC in Denver, minutes apart and seconds
  // apart inside one minute (the cached part), before 1970, and zones with odd offsets.
  const long Times[] = {1678611599, 1678611600, 1678611601, 1678611659, 1678611660,
                        1678611540, 1678611599, 0,          -1,         -86401,
                        1700000000, 1700000059, 1700000060, -2208988800L};
  for (const char *Zone : {"America/Denver", "Asia/Kathmandu", "Europe/Amsterdam", "UTC"}) {
    setenv("TZ", Zone, 1);
    tzset();
    for (long T : Times) {
      SCOPED_TRACE(std::string(Zone) + " " + std::to_string(T));
      char B[32];
      KDocDateText(T, B);
      EXPECT_EQ(Want(T), B);
    }
  }
}

} // namespace
