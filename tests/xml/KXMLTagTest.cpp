// An element written as text by kxmltag_t is the text the tree's writers give for the same
// settings made with KXMLSetAttr, whatever the order, repeats and values of the settings.
#include "KXMLTag.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KXML.h"
#include "kuvo-base.h"
#include "kuvo-xml.h"

namespace {

// One setting: a text (Kind 0), an int (1), a long (2) or a double (3).
struct Setting {
  const char *Name;
  int Kind;
  std::string Text;
  long Num;
  double Dbl;
};

// The element's text through the tree: the same settings with KXMLSetAttr, children added as
// parsed text, written in the plain form.
std::string ByTree(const char *EName, const std::vector<Setting> &Settings, const char *Kids)
{
  kxml_t *E = nullptr;
  EXPECT_EQ(SUCCESS, KXMLCreateE(&E, EName));
  for (const Setting &S : Settings) {
    switch (S.Kind) {
    case 0: KXMLSetAttr(E, S.Name, S.Text.c_str(), kdfString); break;
    case 1: {
      int V = static_cast<int>(S.Num);
      KXMLSetAttr(E, S.Name, &V, kdfInt);
      break;
    }
    case 2: KXMLSetAttr(E, S.Name, &S.Num, kdfLong); break;
    default: KXMLSetAttr(E, S.Name, &S.Dbl, kdfDouble); break;
    }
  }
  if (Kids != nullptr && Kids[0] != '\0') {
    const std::string Wrapped = std::string("<w>") + Kids + "</w>";
    kxml_t *W = nullptr;
    EXPECT_EQ(SUCCESS, KXMLFromString(&W, Wrapped.c_str()));
    for (int I = 0; W != nullptr && I < W->CCount; I++) {
      kxml_t *C = nullptr;
      KXMLDupE(W->C[I], &C);
      KXMLAddE(E, C);
    }
    KXMLDestroyE(&W);
  }
  std::string Out;
  EXPECT_EQ(SUCCESS, KXMLAppendChildText(E, Out, FALSE));
  KXMLDestroyE(&E);
  return Out;
}

std::string ByTag(kxmltag_t &T, const char *EName, const std::vector<Setting> &Settings,
                  const char *Kids)
{
  T.Clear();
  for (const Setting &S : Settings) {
    switch (S.Kind) {
    case 0: T.Set(S.Name, S.Text); break;
    case 1: T.SetInt(S.Name, static_cast<int>(S.Num)); break;
    case 2: T.SetLong(S.Name, S.Num); break;
    default: T.SetDouble(S.Name, S.Dbl); break;
    }
  }
  if (Kids != nullptr)
    T.Children() += Kids;
  std::string Out;
  T.Write(Out, EName);
  return Out;
}

TEST(KXMLTag, WritesWhatTheTreeWritesForTheSameSettings)
{
  struct Row {
    const char *Name;
    std::vector<Setting> Settings;
    const char *Kids;
  };
  const Row Rows[] = {
      {"no attribute", {}, nullptr},
      {"sorted by byte order, capitals first",
       {{"b", 0, "2", 0, 0}, {"Z", 0, "1", 0, 0}, {"a", 0, "3", 0, 0}, {"AB", 0, "4", 0, 0}},
       nullptr},
      {"numbers in the tree's forms",
       {{"int", 1, "", -2147483647 - 1, 0}, {"long", 2, "", -9223372036854775807L, 0},
        {"dbl", 3, "", 0, 1.0 / 3}, {"big", 3, "", 0, 1e300}, {"neg", 3, "", 0, -0.5}},
       nullptr},
      {"a later setting replaces", {{"a", 0, "1", 0, 0}, {"a", 0, "2", 0, 0}}, nullptr},
      {"an empty new value adds nothing", {{"a", 0, "", 0, 0}, {"b", 0, "x", 0, 0}}, nullptr},
      {"an empty value empties one set before", {{"a", 0, "1", 0, 0}, {"a", 0, "", 0, 0}},
       nullptr},
      {"empty, then a value", {{"a", 0, "", 0, 0}, {"a", 1, "", 7, 0}}, nullptr},
      {"escapes and mended bytes",
       {{"q", 0, "a \"b\" <c> & d", 0, 0},
        {"w", 0, "tab\there\nline\rcr", 0, 0},
        {"u", 0, "j\xc3\xb6rg \xe2\x82\xac", 0, 0},
        {"l", 0, "caf\xe9 \x01 \x1e end", 0, 0}},
       nullptr},
      {"children", {{"n", 0, "1", 0, 0}}, "<par ID=\"p1\"/><par ID=\"p2\" x=\"&amp;\"/>"},
      {"children without attributes", {}, "<c/>"},
  };
  kxmltag_t T;
  for (int Pass = 0; Pass < 2; Pass++) { // the second pass reuses every kept order
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::string(R.Name) + (Pass ? ", again" : ""));
      EXPECT_EQ(ByTree("job", R.Settings, R.Kids), ByTag(T, "job", R.Settings, R.Kids));
    }
  }
}

// Random settings over a few names, many repeated and empty, one record reused throughout
// (so kept orders are both right and wrong for the next element).
TEST(KXMLTag, RandomSettingsWriteAsTheTree)
{
  static const char *const Names[] = {"A", "AWDuration", "Account", "B", "ReqProcs", "State",
                                      "StartTime", "a", "job", "x.y", "z-1", "_"};
  static const char *const Texts[] = {"", "1", "Running", "a&b", "<x>", "\"q\"", "\t", "\xc3\xa9"};
  std::mt19937 Rng(1234);
  kxmltag_t T;
  for (int Round = 0; Round < 2000; Round++) {
    std::vector<Setting> S;
    const int N = static_cast<int>(Rng() % 16);
    for (int I = 0; I < N; I++) {
      Setting X{Names[Rng() % (sizeof(Names) / sizeof(Names[0]))], static_cast<int>(Rng() % 4),
                Texts[Rng() % (sizeof(Texts) / sizeof(Texts[0]))],
                static_cast<long>(Rng()) - 0x7fffffffL, static_cast<double>(Rng() % 100000) / 7};
      S.push_back(X);
    }
    SCOPED_TRACE(Round);
    ASSERT_EQ(ByTree("e", S, nullptr), ByTag(T, "e", S, nullptr));
  }
}

// Elements that need more room than the record held so far (many attributes, long values),
// each followed by small ones and then by larger ones again, through one record: every
// element is the tree's, so no value or setting of an earlier element shows in a later one.
TEST(KXMLTag, ElementsLargerAndSmallerThanTheRoomSoFarWriteAsTheTree)
{
  struct Row {
    int Attrs;  // attributes set
    size_t Len; // bytes of each value
  };
  const Row Rows[] = {{1, 1},    {31, 8},  {32, 8},  {33, 8}, {2, 300}, {1, 0},  {200, 3},
                      {3, 5000}, {64, 64}, {1, 255}, {1, 256}, {0, 0},  {500, 40}, {5, 2}};
  std::vector<std::string> Names; // the names stay at their addresses while the record is used
  for (int I = 0; I < 500; I++)
    Names.push_back("n" + std::to_string(499 - I));
  kxmltag_t T;
  for (int Pass = 0; Pass < 2; Pass++) {
    for (const Row &R : Rows) {
      SCOPED_TRACE(std::to_string(R.Attrs) + " attributes of " + std::to_string(R.Len) +
                   " bytes" + (Pass ? ", again" : ""));
      std::vector<Setting> S;
      for (int I = 0; I < R.Attrs; I++)
        S.push_back({Names[static_cast<size_t>(I)].c_str(), 0,
                     std::string(R.Len, static_cast<char>('a' + (I + Pass) % 26)), 0, 0});
      EXPECT_EQ(ByTree("e", S, nullptr), ByTag(T, "e", S, nullptr));
    }
  }
}

// Shapes that take turns through one record, more of them than it keeps orders for, two of
// them of as many names in other orders and one with a name set twice: each element is
// still the tree's.
TEST(KXMLTag, ShapesTakingTurnsWriteAsTheTree)
{
  const std::vector<Setting> Shapes[] = {
      {{"State", 0, "Running", 0, 0}, {"Account", 0, "a1", 0, 0}, {"B", 1, "", 3, 0}},
      {{"B", 1, "", 4, 0}, {"State", 0, "Idle", 0, 0}, {"Account", 0, "a2", 0, 0}},
      {{"z", 0, "1", 0, 0}, {"a", 0, "2", 0, 0}, {"m", 0, "3", 0, 0}},
      {{"x", 0, "1", 0, 0}, {"a", 0, "2", 0, 0}, {"x", 0, "3", 0, 0}, {"b", 0, "", 0, 0}},
      {{"Job", 0, "<j>", 0, 0}},
      {{"c", 0, "1", 0, 0}, {"b", 0, "2", 0, 0}, {"a", 0, "3", 0, 0}, {"d", 0, "4", 0, 0}},
      {},
  };
  const int Turns[] = {0, 1, 0, 1, 2, 0, 3, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 5, 3, 0};
  kxmltag_t T;
  for (int I = 0; I < static_cast<int>(sizeof(Turns) / sizeof(Turns[0])); I++) {
    SCOPED_TRACE("turn " + std::to_string(I) + ", shape " + std::to_string(Turns[I]));
    const std::vector<Setting> &S = Shapes[Turns[I]];
    EXPECT_EQ(ByTree("e", S, nullptr), ByTag(T, "e", S, nullptr));
  }
}

// Numbers in the tree's "%f" form, at its rounding edges and its extremes.
TEST(KXMLTag, DoublesAreTheTreesForm)
{
  const double Values[] = {0.0,
                           -0.0,
                           1e-7,
                           5e-7,
                           0.0000015,
                           2.0000005,
                           0.1,
                           1.0 / 3,
                           -2.5e-6,
                           123456.1234565,
                           9007199254740993.0,
                           1e22,
                           1.7976931348623157e308,
                           -1.7976931348623157e308,
                           5e-324,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  kxmltag_t T;
  for (double V : Values) {
    SCOPED_TRACE(V);
    const std::vector<Setting> S = {{"v", 3, "", 0, V}};
    EXPECT_EQ(ByTree("e", S, nullptr), ByTag(T, "e", S, nullptr));
  }
  std::mt19937_64 Rng(99);
  for (int I = 0; I < 5000; I++) {
    uint64_t Bits = Rng();
    double V = 0;
    std::memcpy(&V, &Bits, sizeof(V));
    // Spread over every magnitude, and many near the six decimals' rounding.
    if (I % 2 == 0)
      V = static_cast<double>(static_cast<int64_t>(Rng() % 20000000) - 10000000) / 1e6 +
          5e-7 * static_cast<double>(Rng() % 3);
    SCOPED_TRACE(V);
    const std::vector<Setting> S = {{"v", 3, "", 0, V}};
    ASSERT_EQ(ByTree("e", S, nullptr), ByTag(T, "e", S, nullptr));
  }
}

// Alike elements in a row (the same names set in the same order, as a display's jobs) and
// names of the same text at other addresses: each element is the tree's, also when a shape
// of as many names in another order or other names comes between.
TEST(KXMLTag, AlikeElementsInARowWriteAsTheTree)
{
  std::string Copies[] = {"State", "Account", "B", "zz"};
  const char *State = Copies[0].c_str(), *Account = Copies[1].c_str(), *B = Copies[2].c_str();
  const std::vector<Setting> Shapes[] = {
      {{"State", 0, "Running", 0, 0}, {"Account", 0, "a1", 0, 0}, {"B", 3, "", 0, 2.5}},
      {{State, 0, "Idle", 0, 0}, {Account, 0, "a&2", 0, 0}, {B, 1, "", 9, 0}},
      {{"Account", 0, "x", 0, 0}, {"State", 0, "", 0, 0}, {"B", 2, "", -4, 0}},
      {{"State", 0, "Held", 0, 0}, {"Account", 0, "a3", 0, 0}, {"zz", 0, "1", 0, 0}},
      {{"State", 0, "Held", 0, 0}, {"State", 0, "Idle", 0, 0}, {"B", 0, "<b>", 0, 0}},
  };
  const int Turns[] = {0, 0, 0, 1, 1, 0, 2, 2, 0, 3, 3, 4, 4, 0, 1, 4, 2, 3, 0, 0};
  kxmltag_t T;
  for (int I = 0; I < static_cast<int>(sizeof(Turns) / sizeof(Turns[0])); I++) {
    SCOPED_TRACE("turn " + std::to_string(I) + ", shape " + std::to_string(Turns[I]));
    const std::vector<Setting> &S = Shapes[Turns[I]];
    EXPECT_EQ(ByTree("e", S, nullptr), ByTag(T, "e", S, nullptr));
  }
}

// Alike elements written one after another into one text, as a display writes its jobs: the
// same names each time, values of one to thirty-four bytes with a byte at each place that is
// or is not written as it stands (the edges of printable ASCII, the escaped ones, bytes above
// it), and some left empty. The text is the trees' one after the other.
TEST(KXMLTag, AlikeElementsIntoOneTextWithEveryKindOfByteWriteAsTheTrees)
{
  const unsigned char Bytes[] = {0x1f, 0x20, 0x21, '"',  '&',  '<',  '>',  '=',
                                 0x7e, 0x7f, 0x80, 0xc3, 0xff, 0x09, 0x0a, 'z'};
  kxmltag_t T;
  std::string ByTags, ByTrees;
  int Elements = 0;
  for (size_t Len = 1; Len <= 34; Len++) {
    for (size_t At = 0; At < Len; At++) {
      for (unsigned char B : Bytes) {
        std::string V(Len, 'a');
        V[At] = static_cast<char>(B);
        const std::vector<Setting> S = {{"State", 0, "Idle", 0, 0},
                                        {"JobID", 0, V, 0, 0},
                                        {"ReqProcs", 1, "", static_cast<long>(Len), 0},
                                        {"Account", 0, (Elements % 7 == 3) ? "" : "acct", 0, 0},
                                        {"SubmissionTime", 2, "", 1700000000L + Elements, 0}};
        ByTrees += ByTree("job", S, nullptr);
        T.Clear();
        for (const Setting &X : S) {
          if (X.Kind == 0)
            T.Set(X.Name, X.Text);
          else if (X.Kind == 1)
            T.SetInt(X.Name, static_cast<int>(X.Num));
          else
            T.SetLong(X.Name, X.Num);
        }
        T.Write(ByTags, "job");
        Elements++;
      }
    }
  }
  EXPECT_EQ(ByTrees, ByTags);
  // Where they differ, the first element that does (a long text compares badly).
  for (size_t I = 0; I < std::min(ByTrees.size(), ByTags.size()); I++)
    if (ByTrees[I] != ByTags[I]) {
      ADD_FAILURE() << "first difference at byte " << I << ": "
                    << ByTrees.substr(I > 80 ? I - 80 : 0, 160);
      break;
    }
}

// The start tag alone is the element's text up to its end.
TEST(KXMLTag, OpenTagIsTheElementsStart)
{
  kxmltag_t T;
  T.Set("option", "active");
  T.SetInt("count", 3);
  std::string Open, Whole;
  T.WriteOpen(Open, "queue");
  T.Write(Whole, "queue");
  EXPECT_EQ("<queue count=\"3\" option=\"active\"", Open);
  EXPECT_EQ(Open + "/>", Whole);
}

} // namespace
