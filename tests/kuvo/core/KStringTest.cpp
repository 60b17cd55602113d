/*
 * Tests the string helpers in their std::string and kstring_t forms, and the packed form that
 * writes text as printable characters. The kstring_t tests pin exact buffer sizes, because
 * capacity, length and spare space have to agree after each change. The packing tests send text
 * through both pack functions, expect the same result from each, and unpack it again. A fixture
 * captures the log, so that a pack that does not fit can be checked by its message. Failure cases
 * also look at what is left in the output.
 */
#include "KString.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "KTestLog.h"

#include "KLog.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

// -- std::string helpers

TEST(KStringSetF, FormatsLongTextsWhole)
{
  std::string S = "old";
  ASSERT_EQ(SUCCESS, KStringSetF(S, "%s-%05d", "job", 42));
  EXPECT_EQ("job-00042", S);

  // 5000 characters show that the result is not cut at some fixed buffer size.
  const std::string Long(5000, 'z');
  ASSERT_EQ(SUCCESS, KStringSetF(S, "<%s>", Long.c_str()));
  EXPECT_EQ("<" + Long + ">", S);
}

TEST(KStringSetF, NullFormatLeavesTheStringAndAFailedFormatEmptiesIt)
{
  // The two failures leave different results: a null format is refused before the string is
  // touched, while a conversion that fails part way leaves it empty.
  std::string S = "old";
  const char *NoFormat = nullptr;
  // The null format is the point of this case.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(FAILURE, KStringSetF(S, NoFormat));
#pragma GCC diagnostic pop
  EXPECT_EQ("old", S);

  // a wide character that the "C" locale cannot convert makes formatting fail
  EXPECT_EQ(FAILURE, KStringSetF(S, "%ls", L"\u00e9"));
  EXPECT_EQ("", S);
}

TEST(KStringAppendF, AppendsAndLeavesTheStringOnFailure)
{
  std::string S = "a";
  ASSERT_EQ(SUCCESS, KStringAppendF(S, ",%d", 2));
  const std::string Long(3000, 'q');
  ASSERT_EQ(SUCCESS, KStringAppendF(S, ",%s", Long.c_str()));
  EXPECT_EQ("a,2," + Long, S);

  // Unlike KStringSetF, a failed append must not cost the caller the text it already had.
  S = "keep";
  EXPECT_EQ(FAILURE, KStringAppendF(S, "%ls", L"\u00e9"));
  EXPECT_EQ("keep", S);
}

TEST(KStringAppendCount, StopsAtTheCountOrTheTerminator)
{
  std::string S = ">";
  EXPECT_EQ(SUCCESS, KStringAppendCount(S, "abcdef", 3));
  EXPECT_EQ(">abc", S);
  // The count is an upper limit: with 10 allowed, the copy still ends after the two characters of
  // "xy".
  EXPECT_EQ(SUCCESS, KStringAppendCount(S, "xy", 10));
  EXPECT_EQ(">abcxy", S);
  EXPECT_EQ(SUCCESS, KStringAppendCount(S, "xy", 0));
  // A count of zero is a valid request that adds nothing, but a negative one is refused.
  EXPECT_EQ(FAILURE, KStringAppendCount(S, "xy", -1));
  EXPECT_EQ(FAILURE, KStringAppendCount(S, nullptr, 1));
  EXPECT_EQ(">abcxy", S);
}

TEST(KStringStripFromIndex, CutsFromEitherEnd)
{
  struct Row { const char *In; int Index; int Result; const char *Want; };
  // A positive index is the number of characters kept. A negative one counts from the end: -2 on
  // six characters keeps 6 - 2 = 4, "abcd". The valid range is -length to length - 1, so 6 fails
  // on "abcdef" and an empty string has no valid index, not even 0.
  const Row Rows[] = {
    {"abcdef", 2, SUCCESS, "ab"},     {"abcdef", -2, SUCCESS, "abcd"},
    {"abcdef", 0, SUCCESS, ""},       {"abcdef", -6, SUCCESS, ""},
    {"abcdef", 5, SUCCESS, "abcde"},  {"abcdef", 6, FAILURE, "abcdef"},
    {"abcdef", -7, FAILURE, "abcdef"}, {"", 0, FAILURE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.In) + " " + std::to_string(R.Index));
    std::string S = R.In;
    EXPECT_EQ(R.Result, KStringStripFromIndex(S, R.Index));
    EXPECT_EQ(R.Want, S);
  }
}

TEST(KStringInsertArg, AddsAnArgumentOnlyWhenNoElementStartsWithIt)
{
  struct Row { const char *Name, *In, *Val, *Want; };
  // An argument that is present keeps its old value: "nodes=2,mem=4gb" is not changed to 8gb. The
  // delimiter is added only between elements, so an empty list becomes "mem=4gb" without a leading
  // comma.
  const Row Rows[] = {
    {"appended", "nodes=2", "4gb", "nodes=2,mem=4gb"},
    {"already there", "nodes=2,mem=4gb", "8gb", "nodes=2,mem=4gb"},
    {"first element", "mem=1gb,nodes=2", "8gb", "mem=1gb,nodes=2"},
    {"empty list", "", "4gb", "mem=4gb"},
    // the key inside another element does not count
    {"inside another name", "vmem=4gb", "8gb", "vmem=4gb,mem=8gb"},
    {"inside, then present", "vmem=4gb,mem=2gb", "8gb", "vmem=4gb,mem=2gb"},
    {"in a value", "x=mem=1", "8gb", "x=mem=1,mem=8gb"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string S = R.In;
    EXPECT_EQ(SUCCESS, KStringInsertArg(S, "mem", R.Val, "=", ","));
    EXPECT_EQ(R.Want, S);
  }

  std::string S = "a";
  EXPECT_EQ(FAILURE, KStringInsertArg(S, nullptr, "v", "=", ","));
  EXPECT_EQ(FAILURE, KStringInsertArg(S, "k", nullptr, "=", ","));
  EXPECT_EQ(FAILURE, KStringInsertArg(S, "k", "v", "=", nullptr));
  EXPECT_EQ(FAILURE, KStringInsertArg(S, "k", "v", nullptr, ","));
  EXPECT_EQ("a", S);
}

TEST(KStringInsertArg, UsesAMultiCharacterDelimiter)
{
  std::string S = "a:1 && b:2";
  // The key b stands right after the four-character delimiter, so the search has to step over all
  // of it to find the element.
  EXPECT_EQ(SUCCESS, KStringInsertArg(S, "b", "3", ":", " && "));
  EXPECT_EQ("a:1 && b:2", S);
  EXPECT_EQ(SUCCESS, KStringInsertArg(S, "c", "3", ":", " && "));
  EXPECT_EQ("a:1 && b:2 && c:3", S);
}

TEST(KStringReplaceStr, ReplacesLeftToRightWithoutRescanning)
{
  std::string Out = "x";
  // The inserted "aa" contains the search text. Searching it again would never end, so the scan
  // goes on behind each replacement.
  EXPECT_EQ(TRUE, KStringReplaceStr("banana", "a", "aa", Out));
  EXPECT_EQ("baanaanaa", Out);
  // Matches do not overlap: "aaaa" holds two of "aa", which gives "bb".
  EXPECT_EQ(TRUE, KStringReplaceStr("aaaa", "aa", "b", Out));
  EXPECT_EQ("bb", Out);
  // TRUE means that the arguments were usable, not that something was replaced. With no match the
  // output is a plain copy.
  EXPECT_EQ(TRUE, KStringReplaceStr("none", "z", "y", Out));
  EXPECT_EQ("none", Out);

  Out = "kept";
  EXPECT_EQ(FALSE, KStringReplaceStr(nullptr, "a", "b", Out));
  // An empty search text would match at every position, so it is refused and the output is left
  // alone.
  EXPECT_EQ(FALSE, KStringReplaceStr("abc", "", "b", Out));
  EXPECT_EQ("kept", Out);
}

// -- kstring_t

TEST(KStringT, ReserveBelowTheTextChangesNothing)
{
  kstring_t S(64);
  S = "abcdef";
  const char *Buf = S.c_str();
  // The answer is the text length 6, not the requested 3 or the capacity 64, and the buffer stays
  // where it was.
  EXPECT_EQ(6u, S.reserve(3));
  EXPECT_EQ(Buf, S.c_str());
  EXPECT_EQ(64u, S.capacity());

  // above the text, the buffer becomes exactly that size, also when smaller than before
  EXPECT_EQ(10u, S.reserve(10));
  EXPECT_EQ(10u, S.capacity());
  EXPECT_STREQ("abcdef", S.c_str());
  // The space is capacity minus length, 10 - 6 = 4, and it includes the byte taken by the
  // terminator.
  EXPECT_EQ(4, S.getBSpace());
}

TEST(KStringT, AssignmentAndAppendKeepTheInvariant)
{
  kstring_t S(8);
  S = "this text is longer than eight";
  EXPECT_EQ(30u + 32u, S.capacity()); // length + 32
  EXPECT_EQ(30u, S.length());
  EXPECT_EQ(S.c_str() + 30, S.getBPtr());
  EXPECT_EQ(32, S.getBSpace());

  kstring_t T(10);
  T += "123456789"; // fits (9 < 10)
  EXPECT_EQ(10u, T.capacity());
  T += "x";         // grows to the larger of 4 x 10 and 10 + 1 + 32
  EXPECT_EQ(43u, T.capacity());
  T += std::string(100, 'y').c_str(); // 43 + 100 + 32 beats 4 x 43
  EXPECT_EQ(175u, T.capacity());
  EXPECT_EQ(110u, T.length());
  T += std::string(70, 'z').c_str();  // 4 x 175 beats 175 + 70 + 32
  EXPECT_EQ(700u, T.capacity());
  EXPECT_EQ(180u, T.length());
  // The terminator must follow the text after each growth, or c_str() would run on into unused
  // bytes.
  EXPECT_EQ('\0', T.c_str()[T.length()]);
  EXPECT_EQ((int)(T.capacity() - T.length()), T.getBSpace());

  // Assigning a null pointer does not empty the text, and appending one adds nothing, so the
  // length stays 180.
  const char *NoText = nullptr;
  T = NoText;
  T += NoText;
  EXPECT_EQ(180u, T.length());
}

TEST(KStringT, AppendingItsOwnTextIsSafe)
{
  kstring_t S(8);
  // Seven characters and the terminator fill all eight bytes, so the append below cannot do
  // without a larger buffer. Releasing the old one before copying would lose the source.
  S = "abcdefg";
  S += S.c_str(); // the buffer must grow while the source lies inside it
  EXPECT_STREQ("abcdefgabcdefg", S.c_str());

  // Source and destination are in the same buffer here, so the tail must be read before it is
  // overwritten or cut off.
  S = S.c_str() + 7; // assignment from inside the buffer
  EXPECT_STREQ("abcdefg", S.c_str());
}

TEST(KStringT, CopiesOwnTheirBuffers)
{
  kstring_t A(16);
  A = "hello";
  kstring_t B(A);
  // The copy is sized from A's capacity, 16 + 32 = 48. Sizing it from the text would give 5 + 32 =
  // 37.
  EXPECT_EQ(48u, B.capacity());
  EXPECT_STREQ("hello", B.c_str());
  EXPECT_NE(A.c_str(), B.c_str());
  EXPECT_EQ(5u, B.length());

  kstring_t C(4);
  C = A;
  // Changing the source afterwards shows that neither the constructed nor the assigned copy still
  // reads its buffer.
  A = "changed";
  EXPECT_STREQ("hello", C.c_str());
  EXPECT_STREQ("hello", B.c_str());
}

TEST(KStringT, ClearAndReinitEmptyTheText)
{
  kstring_t S("abc");
  EXPECT_FALSE(S.empty());
  S.clear();
  EXPECT_TRUE(S.empty());
  EXPECT_STREQ("", S.c_str());
  EXPECT_EQ((int)S.capacity(), S.getBSpace());

  // A size of 0 asks for the default of 1024 bytes here, whereas the constructor below takes 0 to
  // mean no buffer.
  EXPECT_EQ(SUCCESS, S.reinitInstance(0));
  EXPECT_EQ(1024u, S.capacity());
  EXPECT_EQ(SUCCESS, S.setCStringSize(2000));
  EXPECT_EQ(2000u, S.capacity());

  // Without a buffer c_str() still returns an empty text rather than null, and the first append
  // makes a buffer.
  kstring_t None(0);
  EXPECT_STREQ("", None.c_str());
  EXPECT_EQ(0u, None.length());
  None += "x";
  EXPECT_STREQ("x", None.c_str());
}

TEST(KStringT, FormattedHelpersMakeABufferWhenThereIsNone)
{
  // The string starts without a buffer, so the first formatted text has to make one, of the
  // default size.
  kstring_t S(0);
  ASSERT_EQ(SUCCESS, KStringSetF(&S, "%d-%s", 7, "x"));
  EXPECT_STREQ("7-x", S.c_str());
  EXPECT_EQ(1024u, S.capacity());

  // This is more than the 1024 bytes at hand, so the append has to grow the buffer and keep the
  // "7-x" in front.
  const std::string Long(5000, 'w');
  ASSERT_EQ(SUCCESS, KStringAppendF(&S, "%s", Long.c_str()));
  EXPECT_EQ("7-x" + Long, std::string(S.c_str()));
  ASSERT_EQ(SUCCESS, KStringSetF(&S, "again"));
  EXPECT_STREQ("again", S.c_str());

  EXPECT_EQ(SUCCESS, KStringSet(&S, "set"));
  EXPECT_STREQ("set", S.c_str());
  EXPECT_EQ(FAILURE, KStringSet(nullptr, "x"));
  EXPECT_EQ(FAILURE, KStringSet(&S, nullptr));
  EXPECT_EQ(FAILURE, KStringAppendF((kstring_t *)nullptr, "x"));
}

// -- packed strings

TEST(KUKStringPack, EscapesAwkwardBytesAndRoundTrips)
{
  struct Row { const char *Name, *In, *Packed; };
  // Packed text is the marker \START followed by the text, with each awkward byte written as a
  // backslash and two lowercase hex digits. In "a b;c" the blank is 0x20 and the semicolon 0x3b,
  // which gives a\20b\3bc. Empty text packs to the bare marker.
  const Row Rows[] = {
    {"blank and semicolon", "a b;c", "\\STARTa\\20b\\3bc"},
    {"high byte", "caf\xe9", "\\STARTcaf\\e9"},
    {"punctuation", "<x>\"#\\", "\\START\\3cx\\3e\\22\\23\\5c"},
    {"white space", "\t\n\v\f\r", "\\START\\09\\0a\\0b\\0c\\0d"},
    {"control and DEL", "\x01\x7f", "\\START\\01\\7f"},
    {"plain", "job.1-a_b=c,d", "\\STARTjob.1-a_b=c,d"},
    {"empty", "", "\\START"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // KUKStringPack appends to its output, so "pre:" must survive. The buffer version writes from
    // the start, and unpacking replaces what was there.
    std::string P = "pre:";
    ASSERT_EQ(SUCCESS, KUKStringPack(R.In, P));
    EXPECT_EQ(std::string("pre:") + R.Packed, P);

    char Buf[64];
    ASSERT_EQ(SUCCESS, KUStringPack(R.In, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Packed, Buf);

    std::string Back = "junk";
    ASSERT_EQ(SUCCESS, KUStringUnpackToKString(R.Packed, Back));
    EXPECT_EQ(R.In, Back);
  }
}

TEST(KUKStringPack, EveryByteValueRoundTrips)
{
  std::string All;
  // Zero is left out because it ends a C string.
  for (int c = 1; c < 256; c++)
    All += (char)c;
  std::string P;
  ASSERT_EQ(SUCCESS, KUKStringPack(All.c_str(), P));
  // The six characters of the marker are skipped. A backslash is allowed in the rest, since it
  // begins each escape.
  for (char C : P.substr(6))
    ASSERT_TRUE(C > ' ' && C < 0x7f && !strchr(";<>\"#", C)) << (int)C;
  std::string Back;
  ASSERT_EQ(SUCCESS, KUStringUnpackToKString(P.c_str(), Back));
  EXPECT_EQ(All, Back);
}

// Text that began with the marker used to pass unpacked and lost the marker on the way
// back.
TEST(KUKStringPack, TextBeginningWithTheMarkerRoundTrips)
{
  // The second row holds text that looks like an escape. It must come back as the characters \20
  // and not as a blank.
  const char *Rows[] = {"\\STARTa b", "\\STARTa\\20b", "\\START", "\\START\\START x"};
  for (const char *In : Rows) {
    SCOPED_TRACE(In);
    std::string P;
    ASSERT_EQ(SUCCESS, KUKStringPack(In, P));
    // The backslash of the text's own marker is escaped as \5c, so unpacking takes off only the
    // marker that packing added.
    EXPECT_EQ(0u, P.find("\\START\\5cSTART"));
    std::string Back;
    ASSERT_EQ(SUCCESS, KUStringUnpackToKString(P.c_str(), Back));
    EXPECT_EQ(In, Back);

    char Buf[64];
    ASSERT_EQ(SUCCESS, KUStringPack(In, Buf, sizeof(Buf)));
    EXPECT_EQ(P, Buf);
  }
  std::string P;
  ASSERT_EQ(SUCCESS, KUKStringPack("\\STARTa b", P));
  EXPECT_EQ("\\START\\5cSTARTa\\20b", P);
  EXPECT_EQ(FAILURE, KUKStringPack(nullptr, P));
}

TEST(KUStringUnpackToKString, PlainValuesAreCopied)
{
  std::string Out = "junk";
  // Without the marker nothing is decoded, so \20 stays as three characters.
  ASSERT_EQ(SUCCESS, KUStringUnpackToKString("plain \\20 text", Out));
  EXPECT_EQ("plain \\20 text", Out);
  EXPECT_EQ(FAILURE, KUStringUnpackToKString(nullptr, Out));
  EXPECT_EQ("plain \\20 text", Out);
}

TEST(KUStringUnpackToKString, ABackslashWithoutTwoHexDigitsIsCopied)
{
  struct Row { const char *Name, *In, *Want; };
  // Decoding needs two lowercase hex digits after the backslash, and otherwise the characters are
  // kept as they are. Decoded output is not read again: \5c41 gives a backslash and then 41, not
  // the letter A that \41 would stand for.
  const Row Rows[] = {
    {"backslash at the end", "\\STARTab\\", "ab\\"},
    {"one digit at the end", "\\STARTab\\4", "ab\\4"},
    {"second not a digit", "\\STARTa\\4zb", "a\\4zb"},
    {"uppercase is not a digit here", "\\STARTa\\4A", "a\\4A"},
    {"escaped backslash then digits", "\\START\\5c41", "\\41"},
    {"lone backslash inside", "\\STARTa\\ b", "a\\ b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out;
    ASSERT_EQ(SUCCESS, KUStringUnpackToKString(R.In, Out));
    EXPECT_EQ(R.Want, Out);
  }
}

TEST(KUStringIsPacked, LooksForTheMarker)
{
  EXPECT_EQ(TRUE, KUStringIsPacked("\\STARTx"));
  // The bare marker counts as packed, because that is how empty text is packed.
  EXPECT_EQ(TRUE, KUStringIsPacked("\\START"));
  EXPECT_EQ(FALSE, KUStringIsPacked("\\STAR"));
  EXPECT_EQ(FALSE, KUStringIsPacked("START"));
  EXPECT_EQ(FALSE, KUStringIsPacked(nullptr));
}

class KUStringPackTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    // The capture has to run before a test packs anything, or the message it looks for would be
    // missed.
    Capture.Start(1, fSTRUCT);
  }
  void TearDown() override
  {
    KLogReset();
  }
  // Everything logged so far; the log is closed.
  std::string Log() { return Capture.Text(); }
  KTestLog Capture;
};

TEST_F(KUStringPackTest, AValueThatDoesNotFitFailsAndIsReported)
{
  // the marker takes 6 bytes; writing stops when the position reaches 12 - 4
  char Buf[12];
  // After the marker, a and b move the position from 6 to 8, which is the limit, so c is not
  // written. The four bytes held back leave room for a three-character escape and the terminator.
  EXPECT_EQ(FAILURE, KUStringPack("abcdefghij", Buf, sizeof(Buf)));
  EXPECT_STREQ("\\STARTab", Buf);
  EXPECT_NE(std::string::npos, Log().find("pack destination string too small (8 >= 8)"));

  // an escape that starts below the limit still fits with its terminator
  char Tight[12];
  // The blank is reached at position 7, below the limit of 8. Its escape fills 7 to 9 and the
  // terminator goes to 10, inside the 12 bytes.
  EXPECT_EQ(SUCCESS, KUStringPack("a ", Tight, sizeof(Tight)));
  EXPECT_STREQ("\\STARTa\\20", Tight);
}

TEST_F(KUStringPackTest, CuttingAPackedValueIsAFailure)
{
  char Buf[8];
  // The limit is 8 - 4 = 4 and the marker already ends at 6, so no character of the text is
  // written. What remains is a valid packed empty text, which only the return code tells from a
  // success.
  EXPECT_EQ(FAILURE, KUStringPack("\\STARTabcdef", Buf, sizeof(Buf)));
  EXPECT_STREQ("\\START", Buf);
}

TEST_F(KUStringPackTest, BuffersTooSmallForTheMarkerAreNotOverrun)
{
  char Buf[10];
  // The filler shows any write beyond the size passed to the call, which is smaller than the real
  // buffer.
  memset(Buf, '#', sizeof(Buf));
  // The marker and its terminator need 7 bytes. With 6 the result is an empty string rather than
  // part of a marker.
  EXPECT_EQ(FAILURE, KUStringPack("x", Buf, 6));
  EXPECT_EQ('\0', Buf[0]);
  for (int i = 6; i < 10; i++)
    EXPECT_EQ('#', Buf[i]);
  // Seven bytes are just enough for empty text, as no character has to pass the limit.
  EXPECT_EQ(SUCCESS, KUStringPack("", Buf, 7));
  EXPECT_STREQ("\\START", Buf);
  EXPECT_EQ(FAILURE, KUStringPack("x", nullptr, 10));
  // With a size of zero there is no room even for a terminator, so the call can only fail.
  EXPECT_EQ(FAILURE, KUStringPack("x", Buf, 0));
}

} // namespace
