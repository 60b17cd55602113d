/*
 * Runs the text parsers and comparison helpers over tables of inputs, one call per row, with
 * SCOPED_TRACE naming the row in a failure. Output variables mostly start with junk or a marker
 * value, so a parser that forgets to write a result is caught as well as one that writes the wrong
 * one. For refused input the tests also pin what is left behind: a cleared name, a list that still
 * ends in -1, or an untouched number. The tests share no state, so their order does not matter.
 */
#include "KUParse.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kuvo-core.h"

namespace {

struct CompRow {
  const char *Name;
  const char *In;
  kbool_t Constrain;
  const char *WantName;
  KCompEnum WantCmp;
  const char *WantValue;
};

} // namespace

TEST(KUParseComp, SplitsNameOperatorAndValue)
{
  // The "a[x>1" row shows how the rules combine: "[" has no partner, so the name ends at "a", no
  // operator follows at that place, the value starts at "x", and ">" ends it because the value is
  // constrained.
  const CompRow Rows[] = {
    {"symbol operator", "mem>=512", TRUE, "mem", kcmpGE, "512"},
    {"word operator in parentheses", "(arch eq x86_64)", TRUE, "arch", kcmpEQ, "x86_64"},
    {"bracketed index joins the name", "gres[tape]>2", TRUE, "gres[tape]", kcmpGT, "2"},
    {"sign after = belongs to the value", "count=-1", TRUE, "count", kcmpEQ, "-1"},
    {"!= is stored as NE", "state!=Idle", TRUE, "state", kcmpNE, "Idle"},
    {"<> is NE", "x<>3", TRUE, "x", kcmpNE, "3"},
    {"ne word", "state ne Idle", TRUE, "state", kcmpNE, "Idle"},
    {"name alone", "mem", TRUE, "mem", kcmpNONE, ""},
    {"braces keep blanks", "val={a b c}", TRUE, "val", kcmpEQ, "a b c"},
    {"unclosed brace runs to the end", "val={a b", TRUE, "val", kcmpEQ, "a b"},
    {"unconstrained value is the rest", "opt=a b)c", FALSE, "opt", kcmpEQ, "a b)c"},
    {"no operator symbol", "mem 512", TRUE, "mem", kcmpNONE, "512"},
    {"[ without ] is skipped like a blank", "a[x>1", TRUE, "a", kcmpNONE, "x"},
    {"empty text", "", TRUE, "", kcmpNONE, ""},
  };
  for (const CompRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // All three outputs start out wrong on purpose. The empty text row relies on it: name and
    // value must be emptied and the code set to kcmpNONE, not just left alone.
    char Name[KMAX_NAME + 1] = "junk";
    KCompEnum Cmp = kcmpLAST;
    char Value[64] = "junk";
    // The null last argument selects the default set of characters allowed in a constrained value.
    // A status other than SUCCESS ends the whole test here, since the outputs would mean nothing.
    ASSERT_EQ(SUCCESS, KUParseComp(R.In, Name, &Cmp, Value, sizeof(Value), R.Constrain, nullptr));
    EXPECT_STREQ(R.WantName, Name);
    EXPECT_EQ(R.WantCmp, Cmp);
    EXPECT_STREQ(R.WantValue, Value);
  }
}

// "eq" and "ne" are operators only as words of their own: a value that merely begins with
// those letters must not lose them.
TEST(KUParseComp, ReadsEqAndNeOnlyAsWholeWords)
{
  char Name[KMAX_NAME + 1];
  KCompEnum Cmp;
  char Value[64];

  // The code is kcmpEQ although the text has no operator, unlike "mem 512" in the table above,
  // which gives kcmpNONE. The "ne" that starts "network" must stay in the value.
  ASSERT_EQ(SUCCESS, KUParseComp("feature network", Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  EXPECT_STREQ("feature", Name);
  EXPECT_EQ(kcmpEQ, Cmp);
  EXPECT_STREQ("network", Value);

  ASSERT_EQ(SUCCESS, KUParseComp("os equinox", Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  EXPECT_STREQ("equinox", Value);

  // The end of the text closes a word just as a blank does, so this "ne" is the operator and the
  // value is empty.
  ASSERT_EQ(SUCCESS, KUParseComp("os ne", Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  EXPECT_EQ(kcmpNE, Cmp);
  EXPECT_STREQ("", Value);

  // A lone "e" at the end must not read beyond the text.
  ASSERT_EQ(SUCCESS, KUParseComp("os e", Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  EXPECT_EQ(kcmpEQ, Cmp);
  EXPECT_STREQ("e", Value);
}

TEST(KUParseComp, ConstrainedValueStopsAtOtherCharacters)
{
  char Name[KMAX_NAME + 1];
  KCompEnum Cmp;
  char Value[64];

  ASSERT_EQ(SUCCESS, KUParseComp("a=x-y_z.1:2=3+4/5", Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  // Letters, digits and - _ . : = + pass by default, and the "/" ends the value. The second "=" is
  // plain value text, because the operator has already been read.
  EXPECT_STREQ("x-y_z.1:2=3+4", Value);

  // With its own set, ":" stays allowed and the default characters are not.
  ASSERT_EQ(SUCCESS, KUParseComp("a=x/y:z-w", Name, &Cmp, Value, sizeof(Value), TRUE, "/"));
  // Now "/" passes and "-" ends the value, so the "-w" is dropped.
  EXPECT_STREQ("x/y:z", Value);
}

TEST(KUParseComp, CutsLongNamesAndValues)
{
  // Of the 70 characters 64 are kept. An overlong name is shortened and the call still succeeds,
  // so the status does not tell a caller about the cut.
  std::string Long(70, 'n');
  std::string In = Long + "=v";
  char Name[KMAX_NAME + 1];
  KCompEnum Cmp;
  // Room for three characters and the terminator, so "abcdef" comes back as "abc".
  char Value[4];

  ASSERT_EQ(SUCCESS, KUParseComp(In.c_str(), Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  EXPECT_EQ(std::string(64, 'n'), Name);

  ASSERT_EQ(SUCCESS, KUParseComp("n=abcdef", Name, &Cmp, Value, sizeof(Value), FALSE, nullptr));
  EXPECT_STREQ("abc", Value);

  // The 60 letters and "[abc" make up the 64 characters that are kept. The parser must still read
  // on to the "]" that it has no room for, or it would not find the ">" behind it.
  std::string Bracket = std::string(60, 'g') + "[abcdefgh]>1";
  ASSERT_EQ(SUCCESS, KUParseComp(Bracket.c_str(), Name, &Cmp, Value, sizeof(Value), TRUE, nullptr));
  EXPECT_EQ(std::string(60, 'g') + "[abc", Name);
  EXPECT_EQ(kcmpGT, Cmp);
}

TEST(KUParseComp, FailsOnlyWithoutNameBufferOrText)
{
  // Old contents in both outputs show that the call with null text clears them before it fails, so
  // a caller that ignores the status does not go on with an earlier result.
  char Name[KMAX_NAME + 1] = "old";
  KCompEnum Cmp = kcmpGT;
  EXPECT_EQ(FAILURE, KUParseComp("a=b", nullptr, &Cmp, nullptr, 0, TRUE, nullptr));
  EXPECT_EQ(FAILURE, KUParseComp(nullptr, Name, &Cmp, nullptr, 0, TRUE, nullptr));
  EXPECT_STREQ("", Name);
  EXPECT_EQ(kcmpNONE, Cmp);
  // Code and value are optional.
  EXPECT_EQ(SUCCESS, KUParseComp("a>=b", Name, nullptr, nullptr, 0, TRUE, nullptr));
  EXPECT_STREQ("a", Name);
}

TEST(KUCmpFromStringAlpha, ReadsSymbolsAndTwoLetterNames)
{
  struct Row {
    const char *In;
    KCompEnum Want;
  };
  // Two-letter names match in either case, and the whole text must match, so "ge5" and ">=x" give
  // kcmpNONE. Here "=" and "!=" give kcmpEQ2 and kcmpNE2, whereas KUParseComp stores the same
  // signs as kcmpEQ and kcmpNE. The two sets of codes are not interchangeable.
  const Row Rows[] = {
    {"GE", kcmpGE},   {">=", kcmpGE},    {"lt", kcmpLT},    {"LE", kcmpLE},  {"eq", kcmpEQ},
    {"Gt", kcmpGT},   {"ne", kcmpNE},    {"=", kcmpEQ2},    {"!=", kcmpNE2}, {"%<", kcmpSSUB},
    {"%!", kcmpSNE},  {"%=", kcmpSEQ},   {"+=", kcmpINCR},  {"-=", kcmpDECR},
    {"ge5", kcmpNONE}, {"NC", kcmpNONE}, {"SEQ", kcmpNONE}, {"", kcmpNONE},  {">=x", kcmpNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    EXPECT_EQ(R.Want, KUCmpFromStringAlpha(R.In));
  }
  EXPECT_EQ(kcmpNONE, KUCmpFromStringAlpha(nullptr));
}

TEST(KUBoolFromString, HonoursTheDefault)
{
  struct Row {
    const char *In;
    kbool_t Default;
    kbool_t Want;
  };
  // Known words win over the default in either case of letters; other text returns the default,
  // even when that is NOTSET. The match is exact, so "yes " with its trailing blank counts as
  // unknown.
  const Row Rows[] = {
    {"Yes", FALSE, TRUE},     {"ON", FALSE, TRUE},       {"1", FALSE, TRUE},
    {"maybe", FALSE, FALSE},  {"off", TRUE, FALSE},      {"FALSE", TRUE, FALSE},
    {"0", TRUE, FALSE},       {"maybe", TRUE, TRUE},     {"true", NOTSET, TRUE},
    {"No", NOTSET, FALSE},    {"maybe", NOTSET, NOTSET}, {"", TRUE, TRUE},
    {"", FALSE, FALSE},       {"yes ", FALSE, FALSE},
  };
  for (const Row &R : Rows) {
    // The default is part of the trace because "maybe" occurs with three different defaults.
    SCOPED_TRACE(std::string(R.In) + " default " + std::to_string(R.Default));
    EXPECT_EQ(R.Want, KUBoolFromString(R.In, R.Default));
  }
  EXPECT_EQ(NOTSET, KUBoolFromString(nullptr, NOTSET));
}

namespace {

// The list up to and including its -1.
std::vector<int> UpToEnd(const int *List, int Size)
{
  // Size bounds the scan: a list without its -1 comes back without one, and the comparison fails
  // instead of reading past the array.
  std::vector<int> Out;
  for (int i = 0; i < Size; i++) {
    Out.push_back(List[i]);
    if (List[i] == -1)
      break;
  }
  return Out;
}

} // namespace

TEST(KUParseRangeString, ListsIndicesWithSteps)
{
  struct Row {
    const char *In;
    std::vector<int> Want;
  };
  // A range written backwards is listed upwards, as in "10-1". A step counts from the lower end
  // and stops before passing the upper one: "2-9:3" gives 2, 5 and 8, since 11 is too far. A
  // leading "&" is skipped, and blanks, tabs and newlines separate like commas.
  const Row Rows[] = {
    {"1-4,7", {1, 2, 3, 4, 7, -1}},
    {"10-1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}},
    {"1-10:3", {1, 4, 7, 10, -1}},
    {"2-9:3", {2, 5, 8, -1}},
    {"&5 6\t7\n8", {5, 6, 7, 8, -1}},
    {"3", {3, -1}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    int List[32];
    int Count = -1;
    ASSERT_EQ(SUCCESS, KUParseRangeString(R.In, nullptr, List, 32, &Count, nullptr));
    EXPECT_EQ(R.Want, UpToEnd(List, 32));
    // The count leaves out the end mark: "1-4,7" fills six entries and counts five.
    EXPECT_EQ((int)R.Want.size() - 1, Count);
  }
}

TEST(KUParseRangeString, RecordsZeroPadWidths)
{
  int List[8];
  // Runs parallel to List and holds the written width of each number with leading zeros, or 0
  // without them. "001-003" gives 3 to each of its three indices, "7" gives 0 and "05" gives 2.
  int Pad[8];
  int Count;
  ASSERT_EQ(SUCCESS, KUParseRangeString("001-003,7,05", nullptr, List, 8, &Count, Pad));
  EXPECT_EQ((std::vector<int>{1, 2, 3, 7, 5, -1}), UpToEnd(List, 8));
  EXPECT_EQ((std::vector<int>{3, 3, 3, 0, 2}), std::vector<int>(Pad, Pad + 5));
}

TEST(KUParseRangeString, SetsMaskBitsOfTheRanges)
{
  // The bits set beforehand show that the mask is replaced, not added to: bits 1 and 2 must end up
  // clear. Index 70 has no bit in a 64-bit mask and is left out without an error.
  uint64_t BM = 0xffff;
  ASSERT_EQ(SUCCESS, KUParseRangeString("0,3-5,63,70", &BM, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ((uint64_t)1 | (7ull << 3) | (1ull << 63), BM);

  // The mask ignores the step.
  ASSERT_EQ(SUCCESS, KUParseRangeString("1-4:2", &BM, nullptr, 0, nullptr, nullptr));
  // Bits 1 to 4 make 0x1e; with the step applied, only bits 1 and 3 would be set, which is 0x0a.
  EXPECT_EQ(0x1eull, BM);
}

TEST(KUParseRangeString, FullListFailsWithTerminatedList)
{
  // Three entries hold two indices and the end mark, so "1-5" breaks off after 2. The count is
  // then 3, the size of the list, and not the number of indices stored.
  int List[3] = {9, 9, 9};
  int Count = 0;
  EXPECT_EQ(FAILURE, KUParseRangeString("1-5", nullptr, List, 3, &Count, nullptr));
  EXPECT_EQ((std::vector<int>{1, 2, -1}), std::vector<int>(List, List + 3));
  EXPECT_EQ(3, Count);
}

TEST(KUParseRangeString, RefusesMalformedText)
{
  // Text made of separators only is refused, while null text further down succeeds with an empty
  // list. In each case the list starts with -1, so a caller that walks it stops at once.
  const char *Bad[] = {"5a", "x", "1-", "-3", "1-10:0", "1:", "1--2", "99999999999", ",,", " "};
  for (const char *In : Bad) {
    SCOPED_TRACE(In);
    int List[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(FAILURE, KUParseRangeString(In, nullptr, List, 8, nullptr, nullptr));
    EXPECT_EQ(-1, List[0]);
  }
  int List[4];
  // With neither a mask nor a list there is nowhere to put the result, and a list of size 0 has no
  // room even for the end mark.
  EXPECT_EQ(FAILURE, KUParseRangeString("1", nullptr, nullptr, 4, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KUParseRangeString("1", nullptr, List, 0, nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KUParseRangeString(nullptr, nullptr, List, 4, nullptr, nullptr));
  EXPECT_EQ(-1, List[0]);
}

TEST(KUPurgeEscape, DropsEscapesAndUnescapedQuotes)
{
  char S[] = "a\\\"b\\\\c\"d"; // a \ " b \ \ c " d
  // Guards the escaping of the literal itself: the function must be given nine characters,
  // backslashes included.
  ASSERT_EQ(9u, strlen(S));
  EXPECT_EQ(SUCCESS, KUPurgeEscape(S));
  // An escaped quote and an escaped backslash each lose one backslash, and the bare quote before
  // "d" disappears.
  EXPECT_STREQ("a\"b\\cd", S);

  char Trailing[] = "ab\\";
  EXPECT_EQ(SUCCESS, KUPurgeEscape(Trailing));
  EXPECT_STREQ("ab", Trailing);

  EXPECT_EQ(FAILURE, KUPurgeEscape(nullptr));
}

TEST(KUCompare, EvaluatesEachCode)
{
  struct Row {
    int A;
    KCompEnum Cmp;
    int B;
    kbool_t Want;
  };
  // kcmpNONE holds for any pair. The last two rows pin that kcmpEQ2 and kcmpSEQ give FALSE even
  // for equal numbers, so a "=" read by KUCmpFromStringAlpha does not work as an equality test
  // here.
  const Row Rows[] = {
    {1, kcmpNONE, 2, TRUE}, {1, kcmpLT, 2, TRUE},  {2, kcmpLT, 2, FALSE}, {2, kcmpLE, 2, TRUE},
    {3, kcmpLE, 2, FALSE},  {2, kcmpEQ, 2, TRUE},  {1, kcmpEQ, 2, FALSE}, {2, kcmpGE, 2, TRUE},
    {1, kcmpGE, 2, FALSE},  {3, kcmpGT, 2, TRUE},  {2, kcmpGT, 2, FALSE}, {1, kcmpNE, 2, TRUE},
    {2, kcmpNE, 2, FALSE},  {2, kcmpEQ2, 2, FALSE}, {2, kcmpSEQ, 2, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.A) + " " + std::to_string(R.Cmp) + " " + std::to_string(R.B));
    EXPECT_EQ(R.Want, KUCompare(R.A, R.Cmp, R.B));
    EXPECT_EQ(R.Want, KUDCompare(R.A, R.Cmp, R.B));
  }
}

TEST(KUDCompare, NaNIsUnequalToEverything)
{
  const double NaN = std::nan("");
  // Each code needs its own check: a "less or equal" computed as "not greater" would give TRUE for
  // NaN.
  for (KCompEnum Cmp : {kcmpLT, kcmpLE, kcmpEQ, kcmpGE, kcmpGT}) {
    SCOPED_TRACE(Cmp);
    EXPECT_EQ(FALSE, KUDCompare(NaN, Cmp, 1.0));
    EXPECT_EQ(FALSE, KUDCompare(NaN, Cmp, NaN));
  }
  EXPECT_EQ(TRUE, KUDCompare(NaN, kcmpNE, NaN));
  EXPECT_EQ(TRUE, KUDCompare(NaN, kcmpNONE, 1.0));
  // Fails if the operands are cut to integers on the way, since 0 is not less than 0.
  EXPECT_EQ(TRUE, KUDCompare(0.5, kcmpLT, 0.75));
}

TEST(KUParseInt64, ReadsBoundariesAndRefusesPastThem)
{
  struct Row {
    const char *Name, *In;
    int Base;
    int64_t Min, Max;
    KUNumEnum Want;
    int64_t WantValue;
  };
  const int64_t I64Max = INT64_MAX, I64Min = INT64_MIN;
  // The row 2^32 + 3 has 3 in its low 32 bits, so narrowing before the range check would accept it
  // as 3. Base 0 lets the prefix choose: "0x1f" is 31 and "017" is 15. The leading blank is
  // refused, although the C library's strtoll would skip it.
  const Row Rows[] = {
      {"int max", "2147483647", 10, INT32_MIN, INT32_MAX, kunOK, 2147483647},
      {"int max + 1", "2147483648", 10, INT32_MIN, INT32_MAX, kunOutOfRange, 0},
      {"int min", "-2147483648", 10, INT32_MIN, INT32_MAX, kunOK, -2147483648LL},
      {"int min - 1", "-2147483649", 10, INT32_MIN, INT32_MAX, kunOutOfRange, 0},
      {"2^32 + 3 is not 3", "4294967299", 0, INT32_MIN, INT32_MAX, kunOutOfRange, 0},
      {"64-bit max", "9223372036854775807", 10, I64Min, I64Max, kunOK, I64Max},
      {"past 64 bits", "9223372036854775808", 10, I64Min, I64Max, kunOutOfRange, 0},
      {"far past 64 bits", "123456789012345678901234567890", 10, I64Min, I64Max,
       kunOutOfRange, 0},
      {"64-bit min", "-9223372036854775808", 10, I64Min, I64Max, kunOK, I64Min},
      {"below 64-bit min", "-9223372036854775809", 10, I64Min, I64Max, kunOutOfRange, 0},
      {"negative not allowed", "-1", 10, 0, 65535, kunOutOfRange, 0},
      {"port max", "65535", 10, 1, 65535, kunOK, 65535},
      {"port max + 1", "65536", 10, 1, 65535, kunOutOfRange, 0},
      {"plus sign", "+42", 10, 0, 100, kunOK, 42},
      {"hexadecimal prefix", "0x1f", 0, 0, 100, kunOK, 31},
      {"octal prefix", "017", 0, 0, 100, kunOK, 15},
      {"octal base", "777", 8, 0, 0777, kunOK, 0777},
      {"digit outside the base", "9", 8, 0, 100, kunNotNumber, 0},
      {"garbage", "abc", 10, 0, 100, kunNotNumber, 0},
      {"trailing garbage", "12abc", 10, 0, 100, kunNotNumber, 0},
      {"leading blank", " 12", 10, 0, 100, kunNotNumber, 0},
      {"sign alone", "-", 10, -100, 100, kunNotNumber, 0},
      {"empty", "", 10, 0, 100, kunNotNumber, 0},
      {"null", nullptr, 10, 0, 100, kunNotNumber, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // No row expects -7, so it shows whether the output was written. The "x" in EMsg likewise
    // shows that success empties the message.
    int64_t V = -7;
    char EMsg[KMAX_LINE] = "x";
    EXPECT_EQ(R.Want, KUParseInt64(R.In, R.Base, R.Min, R.Max, &V, nullptr, EMsg));
    if (R.Want == kunOK) {
      EXPECT_EQ(R.WantValue, V);
      EXPECT_STREQ("", EMsg);
    } else {
      EXPECT_EQ(-7, V) << "a refused value leaves the output alone";
      // The message must quote the refused text, or say "no number" when there was none to quote.
      EXPECT_NE(nullptr, strstr(EMsg, R.In != nullptr && R.In[0] != '\0' ? R.In : "no number"))
          << EMsg;
    }
  }
}

TEST(KUParseInt64, NamesTheRangeOfARefusedValue)
{
  char EMsg[KMAX_LINE];
  int64_t V = 0;
  ASSERT_EQ(kunOutOfRange, KUParseInt64("70000", 10, 1, 65535, &V, nullptr, EMsg));
  EXPECT_STREQ("'70000' is outside 1 to 65535", EMsg);
}

TEST(KUParseInt64, LeavesTrailingTextToTheCallerWhenAsked)
{
  int64_t V = 0;
  // Passing a place for the rest turns trailing text from an error into a result that points at
  // the first character after the digits.
  const char *Rest = nullptr;
  ASSERT_EQ(kunOK, KUParseInt64("80/path", 10, 0, 65535, &V, &Rest, nullptr));
  EXPECT_EQ(80, V);
  EXPECT_STREQ("/path", Rest);
  // Trailing text does not hide an overflow: the digits still decide.
  Rest = nullptr;
  EXPECT_EQ(kunOutOfRange,
            KUParseInt64("99999999999999999999x", 10, INT64_MIN, INT64_MAX, &V, &Rest, nullptr));
  // Like the number, the rest pointer is left alone when the value is refused.
  EXPECT_EQ(nullptr, Rest);
}
