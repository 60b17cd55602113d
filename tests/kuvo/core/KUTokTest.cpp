/*
 * Runs the tokenisers, the field splitter and the comparison-operator reader against tables of
 * inputs and expected results. The in-place tokenisers share one protocol: the first call gets the
 * line, later calls get null and continue from the caller's context pointer until null comes back.
 * Scan drives that loop and Split does the same job for the splitter, which fills an array
 * instead. Tokenisers write into the line they scan, so they are given writable copies or local
 * arrays, whereas KUStrScan and KUStrSplit are checked to leave their input alone.
 */
#include "KUTok.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo.h"

namespace {

using Tokens = std::vector<std::string>;

// Runs a whole scan of Line with one of the in-place tokenisers and returns its tokens.
template <typename F>
Tokens Scan(const char *Line, F Next)
{
  // The + 1 takes the terminator along. Buf must outlive the loop, because the tokens point into
  // it until they are copied to Out.
  std::vector<char> Buf(Line, Line + strlen(Line) + 1);
  Tokens Out;
  char *Ptr = nullptr;
  for (char *T = Next(Buf.data(), &Ptr); T != nullptr; T = Next(nullptr, &Ptr)) {
    Out.emplace_back(T);
    if (Out.size() > 32)
      break; // a scan that never ends is a failure, not a hang
  }
  return Out;
}

struct TokRow {
  const char *Name;
  const char *Line;
  const char *Delims;
  Tokens Want;
};

} // namespace

TEST(KUStrTok, CollapsesDelimiterRunsAndRefusesMissingArguments)
{
  EXPECT_EQ((Tokens{"a", "b"}), Scan(",a,,b,", [](char *L, char **P) {
              return KUStrTok(L, ",", P);
            }));
  char Line[] = "a b";
  char *Ptr = nullptr;
  EXPECT_EQ(nullptr, KUStrTok(Line, nullptr, &Ptr));
  EXPECT_EQ(nullptr, KUStrTok(Line, " ", nullptr));
  EXPECT_EQ(nullptr, KUStrTok(nullptr, " ", &Ptr)); // no scan under way
}

TEST(KUStrScan, ReturnsStartAndLengthWithoutTouchingTheString)
{
  const char *Text = ",,ab,c";
  const char *Ctx = nullptr;
  int Size = -1;

  // Two commas are skipped, so "ab" starts at index 2. The text is not cut, so the token is not
  // terminated and Size is the only mark of its end.
  const char *T = KUStrScan(Text, ",", &Size, &Ctx);
  ASSERT_EQ(Text + 2, T);
  EXPECT_EQ(2, Size);
  T = KUStrScan(nullptr, ",", &Size, &Ctx);
  ASSERT_EQ(Text + 5, T);
  EXPECT_EQ(1, Size);
  EXPECT_EQ(nullptr, KUStrScan(nullptr, ",", &Size, &Ctx));
  // A finished scan sets the size to 0 instead of leaving the 1 of the last token.
  EXPECT_EQ(0, Size);
  EXPECT_STREQ(",,ab,c", Text);
}

TEST(KUStrTokE, KeepsQuotedStretchesTogetherAndQuotesInTheToken)
{
  // A quote before the token's first character is skipped, while later ones stay in the text: 'b
  // c' becomes b c' with its closing quote. The two kinds of quote are tracked separately. In
  // "it's" a b the apostrophe opens a stretch that nothing closes, so both following spaces are
  // protected and the line is one token.
  const TokRow Rows[] = {
    {"quoted stretch", "a 'b c' d", " ", {"a", "b c'", "d"}},
    {"token after a leading quote", "'a b' c", " ", {"a b'", "c"}},
    {"delimiter runs give no empty token", "a  b", " ", {"a", "b"}},
    {"leading and trailing delimiters", ",,a,,", ",", {"a"}},
    {"double quotes inside a token", "x=\"a,b\",y", ",", {"x=\"a,b\"", "y"}},
    {"apostrophe inside double quotes still counts", "\"it's\" a b", " ", {"it's\" a b"}},
    {"stretch of quotes alone yields no token", "a '' b", " ", {"a", "b"}},
    {"only quotes", "''", " ", {}},
    {"empty line", "", " ", {}},
    {"brackets are plain characters", "[a b]", " ", {"[a", "b]"}},
  };
  for (const TokRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Scan(R.Line, [&](char *L, char **P) { return KUStrTokE(L, R.Delims, P); }));
  }
}

TEST(KUStrTokE, StopsAtTheTerminatorAndRefusesMissingArguments)
{
  char Line[] = "a b";
  char *Ptr = nullptr;
  EXPECT_STREQ("a", KUStrTokE(Line, " ", &Ptr));
  // The context is already past the delimiter at index 1, which was overwritten to end the token.
  EXPECT_EQ(Line + 2, Ptr);
  EXPECT_STREQ("b", KUStrTokE(nullptr, " ", &Ptr));
  EXPECT_EQ(Line + 3, Ptr); // at the line's terminator
  EXPECT_EQ(nullptr, KUStrTokE(nullptr, " ", &Ptr));
  // The context must not step over the terminator, or a further call would read beyond the line.
  EXPECT_EQ(Line + 3, Ptr);

  EXPECT_EQ(nullptr, KUStrTokE(Line, nullptr, &Ptr));
  EXPECT_EQ(nullptr, KUStrTokE(Line, " ", nullptr));
  EXPECT_EQ(nullptr, KUStrTokEPlus(Line, " ", nullptr));
  EXPECT_EQ(nullptr, KUStrTokEArray(Line, nullptr, &Ptr, FALSE));
  EXPECT_EQ(nullptr, KUStrTokEArrayPlus(Line, nullptr, &Ptr, FALSE));
}

TEST(KUStrTokEPlus, RemovesCountedQuotesButKeepsEscapedOnes)
{
  // Here the quotes that delimit a stretch vanish from the token: x='a b' becomes x=a b. A
  // backslash makes the quote after it an ordinary character, even at the start of a token, and
  // both stay in the text.
  const TokRow Rows[] = {
    {"quoted stretch", "a 'b c' d", " ", {"a", "b c", "d"}},
    {"quotes inside a token", "x='a b' y", " ", {"x=a b", "y"}},
    {"double quotes", "name=\"a b\",c", ",", {"name=a b", "c"}},
    {"delimiter runs", "a  b", " ", {"a", "b"}},
    {"escaped quote is literal", "a\\'b c", " ", {"a\\'b", "c"}},
    {"escaped double quote is literal", "say \\\"hi there", " ", {"say", "\\\"hi", "there"}},
    {"only quotes", "\"\" ''", " ", {}},
  };
  for (const TokRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Scan(R.Line, [&](char *L, char **P) { return KUStrTokEPlus(L, R.Delims, P); }));
  }
}

TEST(KUStrTokEPlus, CompactsInPlaceAndMovesPastTheDelimiter)
{
  char Line[] = "'ab' cd";
  char *Ptr = nullptr;
  char *T = KUStrTokEPlus(Line, " ", &Ptr);
  EXPECT_EQ(Line + 1, T); // the token starts after the opening quote, inside the line
  EXPECT_STREQ("ab", T);
  // Dropping the closing quote shortens the token, but the context follows the reading position:
  // the quote is at index 3, the space at 4, and the next token at 5.
  EXPECT_EQ(Line + 5, Ptr);
  EXPECT_STREQ("cd", KUStrTokEPlus(nullptr, " ", &Ptr));
}

TEST(KUStrTokEArray, KeepsBracketsTogetherAndHonoursEscapedDelimiters)
{
  struct Row {
    const char *Name, *Line, *Delims;
    unsigned char Ign;
    Tokens Want;
  };
  // Backslashes stay in the token even when they protect a delimiter: ab\,c,d with the switch
  // gives ab\,c and d. A second backslash cancels the first, so ab\\,c splits at the comma.
  // Brackets are not counted: in [a,[b],c] the first ] ends the protection and the next comma
  // splits.
  const Row Rows[] = {
    {"brackets protect delimiters", "x=[a,b],y", ",", FALSE, {"x=[a,b]", "y"}},
    {"quotes are kept", "a='x,y',b", ",", FALSE, {"a='x,y'", "b"}},
    {"escaped delimiter", "ab\\,c,d", ",", TRUE, {"ab\\,c", "d"}},
    {"backslash first in the token escapes nothing", "\\,c", ",", TRUE, {"\\", "c"}},
    {"double backslash escapes nothing", "ab\\\\,c", ",", TRUE, {"ab\\\\", "c"}},
    {"backslash ignored without the switch", "ab\\,c,d", ",", FALSE, {"ab\\", "c", "d"}},
    {"switch must be exactly TRUE", "ab\\,c,d", ",", NOTSET, {"ab\\", "c", "d"}},
    {"no nesting: the first ] closes", "[a,[b],c]", ",", FALSE, {"[a,[b]", "c]"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Scan(R.Line, [&](char *L, char **P) {
                return KUStrTokEArray(L, R.Delims, P, R.Ign);
              }));
  }
}

TEST(KUStrTokEArrayPlus, RemovesQuotesAndHonoursEscapedOpeningQuotes)
{
  struct Row {
    const char *Name, *Line, *Delims;
    unsigned char Ign;
    Tokens Want;
  };
  // Without the switch, the quote in ab\'c d opens a stretch that is never closed; it is removed
  // and the space is protected, giving one token. With the switch the quote stays and the space
  // splits. In \'a b only one character precedes the quote, so the escape does not count and the
  // quote opens a stretch anyway.
  const Row Rows[] = {
    {"quoted delimiter", "a='x,y',b", ",", FALSE, {"a=x,y", "b"}},
    {"brackets and quotes", "[a 'b c'] d", " ", FALSE, {"[a b c]", "d"}},
    {"escaped opening quote is literal", "ab\\'c d", " ", TRUE, {"ab\\'c", "d"}},
    {"unescaped without the switch", "ab\\'c d", " ", FALSE, {"ab\\c d"}},
    {"escape needs two characters before the quote", "\\'a b", " ", TRUE, {"\\a b"}},
    {"a closing quote always closes", "'x\\' y", " ", TRUE, {"x\\", "y"}},
    {"escaped delimiter", "a\\,b,c", ",", TRUE, {"a\\,b", "c"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, Scan(R.Line, [&](char *L, char **P) {
                return KUStrTokEArrayPlus(L, R.Delims, P, R.Ign);
              }));
  }
}

TEST(KUStrTokE, ScansAreIndependent)
{
  char L1[] = "a 'b c'";
  char L2[] = "x,y";
  char *P1 = nullptr;
  char *P2 = nullptr;
  // The two scans alternate on purpose: position and quote handling must depend on the caller's
  // pointer alone, and a tokeniser with hidden static state would mix the lines.
  EXPECT_STREQ("a", KUStrTokE(L1, " ", &P1));
  EXPECT_STREQ("x", KUStrTokEPlus(L2, ",", &P2));
  EXPECT_STREQ("b c'", KUStrTokE(nullptr, " ", &P1));
  EXPECT_STREQ("y", KUStrTokEPlus(nullptr, ",", &P2));
}

namespace {

// Splits a copy of In and returns the tokens, releasing them; checks the null entry.
Tokens Split(const char *In, const char *Delims, int Limit, int ArraySize, int *Count)
{
  std::vector<char> Buf(In, In + strlen(In) + 1);
  // Filled with a non-null marker, so the null checked after the last token must have been written
  // by the splitter.
  std::vector<char *> Arr(ArraySize, (char *)"unset");
  *Count = KUStrSplit(Buf.data(), Delims, Limit, Arr.data(), ArraySize);
  Tokens Out;
  for (int I = 0; I < *Count; ++I) {
    Out.emplace_back(Arr[I]);
    // The tokens are allocations that the caller owns; each is copied to Out before it is
    // released.
    KUFree(&Arr[I]);
  }
  EXPECT_EQ(nullptr, Arr[*Count]) << "entry after the last token";
  EXPECT_STREQ(In, Buf.data()) << "input left as it was";
  return Out;
}

} // namespace

TEST(KUStrSplit, KeepsEmptyFieldsAndJoinsTheRestPastTheLimit)
{
  struct Row {
    const char *Name, *In, *Delims;
    int Limit, ArraySize;
    Tokens Want;
  };
  // Limit counts splits, not tokens: 1 gives two tokens, the second holding the untouched rest.
  // ArraySize includes the closing null entry, so size 3 also allows two tokens and a,b,c,d
  // becomes a and b,c,d. Unlike the tokenisers, neighbouring delimiters give empty fields: a,,b,
  // has four.
  const Row Rows[] = {
    {"empty fields kept", "a,,b,", ",", 0, 16, {"a", "", "b", ""}},
    {"empty input gives one empty token", "", ",", 0, 16, {""}},
    {"no delimiter", "abc", ",", 0, 16, {"abc"}},
    {"limit joins the rest", "a b c", " ", 1, 3, {"a", "b c"}},
    {"negative limit is no limit", "a b c", " ", -1, 16, {"a", "b", "c"}},
    {"any delimiter character ends a field", "a;b,c", ",;", 0, 16, {"a", "b", "c"}},
    {"array size bounds the count", "a,b,c,d", ",", 0, 3, {"a", "b,c,d"}},
    {"array size 2 keeps all as one", "a,b", ",", 0, 2, {"a,b"}},
    {"rest after the limit may be empty", "a,", ",", 1, 3, {"a", ""}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    int Count = -1;
    Tokens Got = Split(R.In, R.Delims, R.Limit, R.ArraySize, &Count);
    EXPECT_EQ((int)R.Want.size(), Count);
    EXPECT_EQ(R.Want, Got);
  }
}

TEST(KUStrSplit, NullInputGivesNoTokens)
{
  char *Arr[4] = {(char *)"x", nullptr, nullptr, nullptr};
  EXPECT_EQ(0, KUStrSplit(nullptr, ",", 0, Arr, 4));
  // Even without input the first entry is set to null, so a caller that walks the array stops at
  // once.
  EXPECT_EQ(nullptr, Arr[0]);
  char In[] = "a";
  EXPECT_EQ(0, KUStrSplit(In, ",", 0, nullptr, 4));
  // A single entry has room for the closing null but for no token.
  EXPECT_EQ(0, KUStrSplit(In, ",", 0, Arr, 1));
}

TEST(KUCmpFromString, ReadsEveryOperatorAndItsLength)
{
  struct Row { const char *In; int Code, Size; };
  // Two-character operators win over their first character: <= has size 2, < has size 1. Text such
  // as =< is read as = with size 1. NC and a missing operator share the code kcmpNONE, so only the
  // size, 2 against 0, tells them apart.
  const Row Rows[] = {
    {"NC", kcmpNONE, 2},  {"<=5", kcmpLE, 2},   {"<>5", kcmpNE, 2},  {"<5", kcmpLT, 1},
    {"==5", kcmpEQ, 2},   {"=5", kcmpEQ, 1},    {">=5", kcmpGE, 2},  {">5", kcmpGT, 1},
    {"!=5", kcmpNE, 2},   {"%<a", kcmpSSUB, 2}, {"%!a", kcmpSNE, 2}, {"%=a", kcmpSEQ, 2},
    {"+=5", kcmpINCR, 2}, {"-=5", kcmpDECR, 2}, {"5", kcmpNONE, 0},  {"", kcmpNONE, 0},
    {"!5", kcmpNONE, 0},  {"%5", kcmpNONE, 0},  {"+5", kcmpNONE, 0}, {"=<", kcmpEQ, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    // Starts at -1 to show that the size is written even when no operator is found.
    int Size = -1;
    EXPECT_EQ(R.Code, KUCmpFromString(R.In, &Size));
    EXPECT_EQ(R.Size, Size);
  }
  EXPECT_EQ(kcmpLE, KUCmpFromString("<=", nullptr));
  int Size = -1;
  EXPECT_EQ(kcmpNONE, KUCmpFromString(nullptr, &Size));
  EXPECT_EQ(0, Size);
}

TEST(KComp, TablesLineUpWithTheEnumeration)
{
  struct Row { int Code; const char *Text, *Alpha; };
  // Text and code do not map one to one: "!=" is read as kcmpNE, whose table text is "<>", while
  // kcmpNE2 prints "!=".
  const Row Rows[] = {
    {kcmpNONE, "NC", "NC"},   {kcmpLT, "<", "LT"},      {kcmpGT, ">", "GT"},
    {kcmpNE, "<>", "NE"},     {kcmpEQ2, "=", "EQ"},     {kcmpNE2, "!=", "NE"},
    {kcmpSSUB, "%<", "SSUB"}, {kcmpDECR, "-=", "DECR"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    EXPECT_STREQ(R.Text, KComp[R.Code]);
    EXPECT_STREQ(R.Alpha, KCompAlpha[R.Code]);
  }
  // Pins the number of codes. A new one needs an entry at the same position in both tables, before
  // the null that closes them.
  EXPECT_EQ(14, kcmpLAST);
  EXPECT_EQ(nullptr, KComp[kcmpLAST]);
  EXPECT_EQ(nullptr, KCompAlpha[kcmpLAST]);
}
