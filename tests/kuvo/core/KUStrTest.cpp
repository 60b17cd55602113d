/*
 * Pins down the edge behaviour of the string helpers and of the compact text type kctext_t: what
 * comes back, what is left in the buffer and who owns the memory when input is null, empty, too
 * long or overlapping. Most helpers are driven by a local table of rows, and SCOPED_TRACE names
 * the row, or gives its size or text, when a check fails. Buffers are often filled with 'Z' first,
 * so that a missing terminator shows. The kctext_t tests follow a text through its kinds of
 * storage, namely in the word, in its own block, in a counted block or in the shared name table,
 * and compare the bytes after each copy, move and release. Tests share no fixture; what outlasts
 * one is the table of shared names, whose entries stay.
 */
#include "KUStr.h"

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KUMem.h"

// -- bounded-buffer cursor

TEST(KUSNInit, RejectsNullAndEmptyBuffers)
{
  // The old text is there so that a rejected call can be seen to write nothing, not even a
  // terminator. The accepted call further down then empties the buffer itself, so a caller need
  // not clear it beforehand.
  char Buf[8] = "old";
  char *BPtr = nullptr;
  int BSpace = -5;
  EXPECT_EQ(FAILURE, KUSNInit(nullptr, &BSpace, Buf, 8));
  EXPECT_EQ(FAILURE, KUSNInit(&BPtr, nullptr, Buf, 8));
  EXPECT_EQ(FAILURE, KUSNInit(&BPtr, &BSpace, nullptr, 8));
  // A size of 0 leaves no room even for the terminator, so it counts as a bad argument like a null
  // pointer.
  EXPECT_EQ(FAILURE, KUSNInit(&BPtr, &BSpace, Buf, 0));
  EXPECT_STREQ("old", Buf);

  EXPECT_EQ(SUCCESS, KUSNInit(&BPtr, &BSpace, Buf, 8));
  EXPECT_EQ(Buf, BPtr);
  EXPECT_EQ(8, BSpace);
  EXPECT_STREQ("", Buf);
}

// BPtr stays on the terminator and BSpace counts the bytes left, terminator included. "a=12" takes
// 4 and ";x" takes 2, so the cursor stands at offset 6 with 32 - 6 = 26 bytes left, and the next
// append starts there without measuring the text.
TEST(KUSNPrintF, AppendsWithoutRescanning)
{
  char Buf[32];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buf, sizeof(Buf));
  EXPECT_EQ(SUCCESS, KUSNPrintF(&BPtr, &BSpace, "%s=%d", "a", 12));
  EXPECT_EQ(SUCCESS, KUSNPrintF(&BPtr, &BSpace, ";%c", 'x'));
  EXPECT_STREQ("a=12;x", Buf);
  EXPECT_EQ(Buf + 6, BPtr);
  EXPECT_EQ(26, BSpace);
}

// FAILURE from KUSNPrintF has two meanings: nothing was produced, or the text was cut. BSpace
// tells them apart, as it keeps its 14 here and drops to 0 on an overflow. KUSNCat differs and
// accepts an empty source.
TEST(KUSNPrintF, EmptyOutputFailsAndLeavesTheCursor)
{
  char Buf[16];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buf, sizeof(Buf));
  KUSNCat(&BPtr, &BSpace, "ab");
  EXPECT_EQ(FAILURE, KUSNPrintF(&BPtr, &BSpace, "%s", ""));
  EXPECT_EQ(Buf + 2, BPtr);
  EXPECT_EQ(14, BSpace);
  EXPECT_STREQ("ab", Buf);
}

// After "abc" 5 bytes are left, which hold "defg" and the terminator; the rest is lost. BPtr ends
// on the terminator at offset 7 and BSpace becomes 0, the mark of an exhausted cursor.
TEST(KUSNPrintF, OverflowCutsAndExhaustsTheCursor)
{
  char Buf[8];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buf, sizeof(Buf));
  EXPECT_EQ(SUCCESS, KUSNPrintF(&BPtr, &BSpace, "abc"));
  EXPECT_EQ(FAILURE, KUSNPrintF(&BPtr, &BSpace, "%s", "defghijk"));
  EXPECT_STREQ("abcdefg", Buf);
  EXPECT_EQ(0, BSpace);
  EXPECT_EQ(Buf + 7, BPtr);

  // Every later append through an exhausted cursor fails and writes nothing.
  EXPECT_EQ(FAILURE, KUSNCat(&BPtr, &BSpace, "z"));
  EXPECT_EQ(FAILURE, KUSNPrintF(&BPtr, &BSpace, "z"));
  EXPECT_STREQ("abcdefg", Buf);
}

// A space of 1 holds just the terminator, so printing one more character is an overflow and takes
// BSpace from 1 to 0. Text that fills the buffer exactly still succeeds and leaves the 1.
TEST(KUSNPrintF, ExactFitOfTheLastByteIsAnOverflow)
{
  char Buf[4];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buf, sizeof(Buf));
  EXPECT_EQ(SUCCESS, KUSNPrintF(&BPtr, &BSpace, "abc")); // 3 characters + NUL fit
  EXPECT_EQ(1, BSpace);
  EXPECT_EQ(FAILURE, KUSNPrintF(&BPtr, &BSpace, "d"));
  EXPECT_STREQ("abc", Buf);
  EXPECT_EQ(0, BSpace);
}

// KUSNCat reports SUCCESS even when it cuts, so a caller that must know about lost text can't
// learn it from the result. After "abc" 3 bytes are left, enough for "de" and the terminator, and
// BSpace stays at 1 where KUSNPrintF would leave 0.
TEST(KUSNCat, CutsSilentlyAndSkipsEmptySources)
{
  char Buf[6];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buf, sizeof(Buf));
  EXPECT_EQ(SUCCESS, KUSNCat(&BPtr, &BSpace, nullptr));
  EXPECT_EQ(SUCCESS, KUSNCat(&BPtr, &BSpace, ""));
  EXPECT_EQ(6, BSpace);
  EXPECT_EQ(SUCCESS, KUSNCat(&BPtr, &BSpace, "abc"));
  EXPECT_EQ(SUCCESS, KUSNCat(&BPtr, &BSpace, "defg")); // cut to "de"
  EXPECT_STREQ("abcde", Buf);
  EXPECT_EQ(1, BSpace);
  EXPECT_EQ(Buf + 5, BPtr);
  EXPECT_EQ(FAILURE, KUSNCat(nullptr, &BSpace, "x"));
}

// Needed after code that writes at BPtr without moving the cursor. The update measures the new
// text from BPtr: 3 characters move it to offset 3 and leave 8 - 3 = 5.
TEST(KUSNUpdate, MovesPastTextWrittenByOtherMeans)
{
  char Buf[8];
  char *BPtr;
  int BSpace;
  KUSNInit(&BPtr, &BSpace, Buf, sizeof(Buf));
  strcpy(BPtr, "abc");
  EXPECT_EQ(SUCCESS, KUSNUpdate(&BPtr, &BSpace));
  EXPECT_EQ(Buf + 3, BPtr);
  EXPECT_EQ(5, BSpace);

  // Text that fills the rest leaves no usable cursor.
  memset(BPtr, 'x', 5);
  // The five 'x' overwrite the terminator too, so no NUL lies in the space left and the measuring
  // must stop at BSpace. The call still reports SUCCESS; the null BPtr is the sign that the cursor
  // is used up, and the next update fails on it.
  EXPECT_EQ(SUCCESS, KUSNUpdate(&BPtr, &BSpace));
  EXPECT_EQ(nullptr, BPtr);
  EXPECT_EQ(0, BSpace);
  EXPECT_EQ(FAILURE, KUSNUpdate(&BPtr, &BSpace));
}

// -- copying and appending

TEST(KUStrCpy, CopiesWithinTheBoundAndReportsCuts)
{
  // Len is the size of the destination with its terminator, so "abc" needs 4. With -1 the bound is
  // that of a name buffer: 63 of the 100 characters are kept, which with the terminator makes 64
  // bytes.
  struct Row { const char *Name, *Src; int Len; int Want; const char *Out; };
  const std::string Long(100, 'n');
  const std::string Name63(63, 'n');
  const Row Rows[] = {
    {"cut to size 3", "abc", 3, FAILURE, "ab"},
    {"exact fit", "abc", 4, SUCCESS, "abc"},
    {"room to spare", "abc", 10, SUCCESS, "abc"},
    {"empty source", "", 4, SUCCESS, ""},
    {"size one holds only the terminator", "abc", 1, FAILURE, ""},
    {"-1 means a name buffer", Long.c_str(), -1, FAILURE, Name63.c_str()},
    {"-1 with a short name", "node01", -1, SUCCESS, "node01"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Dst[128];
    // Filling with 'Z' makes a copy that forgets its terminator show up as trailing letters.
    memset(Dst, 'Z', sizeof(Dst));
    EXPECT_EQ(R.Want, KUStrCpy(Dst, R.Src, R.Len));
    EXPECT_STREQ(R.Out, Dst);
  }
}

// A bound of 0 still clears the first byte of the destination, so the caller must own at least one
// byte even then. KUSNInit, given a size of 0, leaves the buffer alone.
TEST(KUStrCpy, FailuresLeaveTheDestinationEmpty)
{
  char Dst[8] = "old";
  EXPECT_EQ(FAILURE, KUStrCpy(Dst, "abc", 0));
  EXPECT_STREQ("", Dst);
  strcpy(Dst, "old");
  EXPECT_EQ(FAILURE, KUStrCpy(Dst, nullptr, 8));
  EXPECT_STREQ("", Dst);
  EXPECT_EQ(FAILURE, KUStrCpy(nullptr, "abc", 8));
}

// Source and destination are the same bytes. Emptying the destination before reading the source,
// as the failure cases might suggest, would lose the text here.
TEST(KUStrCpy, CopyOntoItselfKeepsTheText)
{
  char Buf[8] = "abc";
  EXPECT_EQ(SUCCESS, KUStrCpy(Buf, Buf, sizeof(Buf)));
  EXPECT_STREQ("abc", Buf);
}

TEST(KUStrCat, AppendsWithinTheBound)
{
  // Size is that of the whole buffer, not the room left after Start. With 6 bytes, "ab" and "cdef"
  // need 7, so the last character is dropped and FAILURE tells of the cut. A null or empty source
  // adds nothing and succeeds.
  struct Row { const char *Name, *Start, *Src; int Size; int Want; const char *Out; };
  const Row Rows[] = {
    {"cut in a 6-byte buffer", "ab", "cdef", 6, FAILURE, "abcde"},
    {"exact fit", "ab", "cde", 6, SUCCESS, "abcde"},
    {"null source", "ab", nullptr, 6, SUCCESS, "ab"},
    {"empty source", "ab", "", 6, SUCCESS, "ab"},
    {"into an empty buffer", "", "xyz", 6, SUCCESS, "xyz"},
    {"buffer already full", "abcde", "f", 6, FAILURE, "abcde"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Dst[16];
    memset(Dst, 'Z', sizeof(Dst));
    strcpy(Dst, R.Start);
    EXPECT_EQ(R.Want, KUStrCat(Dst, R.Src, R.Size));
    EXPECT_STREQ(R.Out, Dst);
  }
  char Dst[4] = "ab";
  EXPECT_EQ(FAILURE, KUStrCat(Dst, "c", 0));
  EXPECT_EQ(FAILURE, KUStrCat(nullptr, "c", 4));
  EXPECT_STREQ("ab", Dst);
}

// With no NUL in its 5 bytes the destination counts as full. The search for its end has to stop at
// the given size, and the last byte is given up for a terminator, which turns five 'x' into four.
TEST(KUStrCat, UnterminatedDestinationIsTerminatedInItsLastByte)
{
  char Dst[5];
  memset(Dst, 'x', sizeof(Dst));
  EXPECT_EQ(FAILURE, KUStrCat(Dst, "a", sizeof(Dst)));
  EXPECT_STREQ("xxxx", Dst);
}

TEST(KUStrCpyQuoted, TakesTheTextBetweenQuotes)
{
  // The text ends at the next quote of the same kind as the first one, so a double quote inside
  // single quotes is plain text, and what follows the closing quote is ignored. Without a closing
  // quote the opening one is kept as an ordinary character.
  struct Row { const char *Name, *Src; int Size; int Want; const char *Out; };
  const Row Rows[] = {
    {"plain text", "abc", 8, SUCCESS, "abc"},
    {"double quotes", "\"a b\" rest", 8, SUCCESS, "a b"},
    {"single quotes", "'x\"y' z", 8, SUCCESS, "x\"y"},
    {"unclosed quote keeps it", "'abc", 8, SUCCESS, "'abc"},
    {"empty quoted text", "\"\"", 8, SUCCESS, ""},
    {"cut quoted text", "\"abcdef\"", 4, FAILURE, "abc"},
    {"cut plain text", "abcdef", 4, FAILURE, "abc"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Dst[16];
    memset(Dst, 'Z', sizeof(Dst));
    EXPECT_EQ(R.Want, KUStrCpyQuoted(Dst, R.Src, R.Size));
    EXPECT_STREQ(R.Out, Dst);
  }
  char Dst[4] = "old";
  // A size of 0 is a successful no-op here and leaves "old" in place, whereas KUStrCpy fails on it
  // and clears the destination.
  EXPECT_EQ(SUCCESS, KUStrCpyQuoted(Dst, "abc", 0));
  EXPECT_STREQ("old", Dst);
  EXPECT_EQ(FAILURE, KUStrCpyQuoted(Dst, nullptr, 4));
}

// The delimiter goes in when the buffer already has text and the item isn't empty. In 10 bytes
// "a,bc" and a comma take 5, which leaves 4 letters of "defghij" and the terminator. The cut still
// returns SUCCESS, while a null item is a failure.
TEST(KUStrAppendStatic, AddsTheDelimiterOnlyBetweenItems)
{
  char Buf[10] = "";
  EXPECT_EQ(SUCCESS, KUStrAppendStatic(Buf, "a", ',', sizeof(Buf)));
  EXPECT_STREQ("a", Buf);
  EXPECT_EQ(SUCCESS, KUStrAppendStatic(Buf, "bc", ',', sizeof(Buf)));
  EXPECT_STREQ("a,bc", Buf);
  EXPECT_EQ(SUCCESS, KUStrAppendStatic(Buf, "", ',', sizeof(Buf)));
  EXPECT_STREQ("a,bc", Buf);
  // Cut silently.
  EXPECT_EQ(SUCCESS, KUStrAppendStatic(Buf, "defghij", ',', sizeof(Buf)));
  EXPECT_STREQ("a,bc,defg", Buf);
  EXPECT_EQ(FAILURE, KUStrAppendStatic(Buf, nullptr, ',', sizeof(Buf)));
  EXPECT_EQ(FAILURE, KUStrAppendStatic(nullptr, "a", ',', sizeof(Buf)));
}

// Len follows the length of the text, not the size of the allocation: 3, then 3 + 1 + 2 = 6, then
// 7, as a NUL delimiter adds no character. The string starts as a null pointer, may move on each
// append and belongs to the caller, who releases it with KUFree.
TEST(KUStrAppend, GrowsAHeapString)
{
  char *S = nullptr;
  int Len = 0;
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, &Len, "abc", ','));
  EXPECT_STREQ("abc", S); // the first piece has no delimiter
  EXPECT_EQ(3, Len);
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, &Len, "de", ','));
  EXPECT_STREQ("abc,de", S);
  EXPECT_EQ(6, Len);
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, &Len, "f", '\0'));
  EXPECT_STREQ("abc,def", S);
  EXPECT_EQ(7, Len);
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, &Len, "", ','));
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, &Len, nullptr, ','));
  EXPECT_STREQ("abc,def", S);
  // Without a length the current one is measured.
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, nullptr, "g", ';'));
  // The text is now 9 characters long but Len still says 7, because it wasn't passed to that call.
  // A length kept by the caller is right only if it goes along with every append.
  EXPECT_STREQ("abc,def;g", S);
  EXPECT_EQ(FAILURE, KUStrAppend(nullptr, &Len, "x", ','));
  KUFree(&S);
}

// What suppresses the delimiter is a null pointer, not an empty text. A string emptied in place
// therefore yields ",y", unlike KUStrAppendStatic, where an empty buffer gets no delimiter. To
// start a new list, free the string and set it to null.
TEST(KUStrAppend, DelimiterFollowsEvenAnEmptyString)
{
  char *S = nullptr;
  ASSERT_EQ(SUCCESS, KUStrAppend(&S, nullptr, "x", ','));
  S[0] = '\0';
  EXPECT_EQ(SUCCESS, KUStrAppend(&S, nullptr, "y", ','));
  EXPECT_STREQ(",y", S);
  KUFree(&S);
}

// Formatting to nothing still gives an allocated "" that the caller has to free, so a null result
// can't be mistaken for empty output.
TEST(KUStrFormat, AllocatesTheFormattedText)
{
  char *S = KUStrFormat("%s-%04d-%c", "job", 42, 'x');
  ASSERT_NE(nullptr, S);
  EXPECT_STREQ("job-0042-x", S);
  KUFree(&S);
  S = KUStrFormat("%s", "");
  ASSERT_NE(nullptr, S);
  EXPECT_STREQ("", S);
  KUFree(&S);
  EXPECT_EQ(nullptr, KUStrFormat(nullptr));
}

TEST(KUBufReplaceString, ReplacesInAFixedBuffer)
{
  // RLen characters from Index give way to With; an RLen of 0 inserts and an empty With deletes.
  // In the 16-byte buffer 6 + 9 characters and the terminator fit exactly, while 6 + 10 would need
  // 17 bytes and leave the text untouched, not cut.
  struct Row { const char *Name, *Start; int Index, RLen; const char *With; int Want; const char *Out; };
  const Row Rows[] = {
    {"shorter", "hello world", 6, 5, "all", SUCCESS, "hello all"},
    {"longer", "a-b", 1, 1, "+++", SUCCESS, "a+++b"},
    {"insert", "ab", 1, 0, "X", SUCCESS, "aXb"},
    {"at the end", "ab", 2, 0, "cd", SUCCESS, "abcd"},
    {"delete", "abcdef", 1, 3, "", SUCCESS, "aef"},
    {"too long for the buffer", "abcdef", 0, 0, "0123456789", FAILURE, "abcdef"},
    {"fills it exactly", "abcdef", 6, 0, "ghijklmno", SUCCESS, "abcdefghijklmno"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[16];
    strcpy(Buf, R.Start);
    char *B = Buf;
    int Size = sizeof(Buf);
    EXPECT_EQ(R.Want, KUBufReplaceString(&B, &Size, R.Index, R.RLen, R.With, FALSE));
    EXPECT_STREQ(R.Out, Buf);
    // With FALSE as the last argument the buffer is fixed, so neither the pointer nor the size may
    // change, whatever the outcome.
    EXPECT_EQ(Buf, B);
    EXPECT_EQ(16, Size);
  }
}

// Index 4 plus 50 runs far past the six characters, so the span shrinks to the 2 left, "ef".
// Without the clamp the tail to be moved would start among the 'Z' bytes.
TEST(KUBufReplaceString, SpanIsClampedAtTheTerminator)
{
  // Bytes after the terminator must never be taken as part of the text.
  char Buf[16];
  memset(Buf, 'Z', sizeof(Buf));
  strcpy(Buf, "abcdef");
  char *B = Buf;
  int Size = sizeof(Buf);
  EXPECT_EQ(SUCCESS, KUBufReplaceString(&B, &Size, 4, 50, "X", FALSE));
  EXPECT_STREQ("abcdX", Buf);
}

TEST(KUBufReplaceString, RejectsBadArguments)
{
  char Buf[8] = "abc";
  char *B = Buf;
  int Size = sizeof(Buf);
  EXPECT_EQ(FAILURE, KUBufReplaceString(&B, &Size, -1, 0, "x", FALSE));
  EXPECT_EQ(FAILURE, KUBufReplaceString(&B, &Size, 8, 0, "x", FALSE));
  // Index 5 lies within the 8 bytes but beyond the terminator at offset 3. An index equal to the
  // text's length is still good, as it appends.
  EXPECT_EQ(FAILURE, KUBufReplaceString(&B, &Size, 5, 0, "x", FALSE)); // past the text
  EXPECT_EQ(FAILURE, KUBufReplaceString(nullptr, &Size, 0, 0, "x", FALSE));
  EXPECT_EQ(FAILURE, KUBufReplaceString(&B, nullptr, 0, 0, "x", FALSE));
  // A null replacement means no edit at all, even with a span of 1 to replace. To delete text,
  // pass "" instead.
  EXPECT_EQ(SUCCESS, KUBufReplaceString(&B, &Size, 0, 1, nullptr, FALSE));
  EXPECT_STREQ("abc", Buf);
}

// With TRUE the buffer is reallocated when the result doesn't fit, and Size receives the exact
// need: 5 + 1 = 6 for "hello", then 5 - 3 + 6 + 1 = 9. The starting Size of 4 counts for nothing,
// since the pointer is null. B may change on each call and is freed by the caller.
TEST(KUBufReplaceString, DynamicBufferGrowsToTheNeededSize)
{
  char *B = nullptr;
  int Size = 4;
  ASSERT_EQ(SUCCESS, KUBufReplaceString(&B, &Size, 0, 0, "hello", TRUE));
  ASSERT_NE(nullptr, B);
  EXPECT_STREQ("hello", B);
  EXPECT_EQ(6, Size);

  ASSERT_EQ(SUCCESS, KUBufReplaceString(&B, &Size, 1, 3, "EYYYYY", TRUE));
  EXPECT_STREQ("hEYYYYYo", B);
  EXPECT_EQ(9, Size);

  // A shrinking edit keeps the buffer's size.
  ASSERT_EQ(SUCCESS, KUBufReplaceString(&B, &Size, 0, 8, "z", TRUE));
  EXPECT_STREQ("z", B);
  EXPECT_EQ(9, Size);
  KUFree(&B);
}

// The replacement "def" sits in the tail that has to move. Making room shifts "bc-def" from offset
// 1 to 3, after which offset 4 holds "c-d", so the replacement must be taken before the move or
// followed to its new place.
TEST(KUBufReplaceString, ReplacementTakenFromTheBufferItself)
{
  char Buf[32] = "abc-def";
  char *B = Buf;
  int Size = sizeof(Buf);
  EXPECT_EQ(SUCCESS, KUBufReplaceString(&B, &Size, 0, 1, Buf + 4, FALSE));
  EXPECT_STREQ("defbc-def", Buf);
}

TEST(KUStrReplaceStr, ReplacesEveryOccurrence)
{
  // Max counts the terminator: "axxb" needs 5. The output grows piece by piece and a piece goes in
  // whole or not at all. With Max 3, "a" is written but "xx" would need 4 bytes in all; with Max
  // 5, "ax" stays and the tail "bcd" is dropped. The search resumes behind each match, so "aaaa"
  // has two matches of "aa".
  struct Row { const char *Name, *Src, *Match, *With; int Max; int Want; const char *Out; };
  const Row Rows[] = {
    {"every occurrence", "a.b.c", ".", "::", 32, SUCCESS, "a::b::c"},
    {"no occurrence", "abc", "x", "y", 32, SUCCESS, "abc"},
    {"not overlapping", "aaaa", "aa", "b", 32, SUCCESS, "bb"},
    {"to nothing", "a--b--", "--", "", 32, SUCCESS, "ab"},
    {"exact fit", "a.b", ".", "xx", 5, SUCCESS, "axxb"},
    {"piece that does not fit is left out", "a.b", ".", "xx", 3, FAILURE, "a"},
    {"tail that does not fit", "a.bcd", ".", "x", 5, FAILURE, "ax"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Src[32];
    strcpy(Src, R.Src);
    char Dst[32];
    memset(Dst, 'Z', sizeof(Dst));
    EXPECT_EQ(R.Want, KUStrReplaceStr(Src, R.Match, R.With, Dst, R.Max));
    EXPECT_STREQ(R.Out, Dst);
  }
  char Src[] = "abc";
  char Dst[8];
  // An empty match would be found at every position without moving on, so it is refused.
  EXPECT_EQ(FAILURE, KUStrReplaceStr(Src, "", "x", Dst, 8));
  EXPECT_EQ(FAILURE, KUStrReplaceStr(Src, "a", "x", Dst, 1));
  EXPECT_EQ(FAILURE, KUStrReplaceStr(Src, nullptr, "x", Dst, 8));
}

// -- in-place editing

TEST(KUStrReplaceChar, HonoursSingleBackslashEscapes)
{
  // With escapes on, one backslash protects the character after it, but a pair stands for itself
  // and protects nothing. In a\,b\\,c the first comma stays and the second is replaced. Matches at
  // offset 0 are listed because there is no character before them to look at.
  struct Row { const char *Name, *In; char S, D; kbool_t Ign; const char *Out; };
  const Row Rows[] = {
    {"escaped and double backslash", "a\\,b\\\\,c", ',', ' ', TRUE, "a\\,b\\\\ c"},
    {"match at offset 0", ",a", ',', ';', TRUE, ";a"},
    {"escape at offset 0", "\\,a", ',', ';', TRUE, "\\,a"},
    {"without escapes every match", "a\\,b,c", ',', ' ', FALSE, "a\\ b c"},
    {"NUL source means white space", "a b\tc\nd", '\0', '_', FALSE, "a_b_c_d"},
    {"only TRUE turns escapes on", "a\\,b", ',', ' ', NOTSET, "a\\ b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[32];
    strcpy(Buf, R.In);
    EXPECT_EQ(SUCCESS, KUStrReplaceChar(Buf, R.S, R.D, R.Ign));
    EXPECT_STREQ(R.Out, Buf);

    std::string S(R.In);
    // The std::string form runs on the same rows, so the two must be changed together.
    EXPECT_EQ(SUCCESS, KUKStrReplaceChar(S, R.S, R.D, R.Ign));
    EXPECT_EQ(R.Out, S);
  }
  EXPECT_EQ(FAILURE, KUStrReplaceChar(nullptr, ',', ' ', FALSE));
  std::string Empty;
  // For the std::string form an empty text counts as a failure, so a caller can't read FAILURE as
  // bad arguments alone.
  EXPECT_EQ(FAILURE, KUKStrReplaceChar(Empty, ',', ' ', FALSE));
}

TEST(KUBufRemoveChar, KeepsTheLengthOfTheScannedStretch)
{
  // Kept characters close up and the gap before Term is filled with Repl, so that what follows
  // Term keeps its offset. "a b c" loses two spaces and gains two dots, giving "abc..;d e", and
  // the space after the semicolon is out of reach. A NUL as filler simply ends the string earlier.
  struct Row { const char *Name, *In; char Remove, Term, Repl; const char *Out; };
  const Row Rows[] = {
    {"up to the terminator", "a b c;d e", ' ', ';', '.', "abc..;d e"},
    {"to the end", "a b", ' ', ';', '\0', "ab"},
    {"nothing to remove", "abc;d", 'x', ';', '.', "abc;d"},
    {"terminator tested first", "a;b", ';', ';', '.', "a;b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[32];
    strcpy(Buf, R.In);
    EXPECT_EQ(SUCCESS, KUBufRemoveChar(Buf, R.Remove, R.Term, R.Repl));
    EXPECT_STREQ(R.Out, Buf);
  }
  EXPECT_EQ(FAILURE, KUBufRemoveChar(nullptr, ' ', ';', '.'));
}

TEST(KUStrRemoveFromList, RemovesWholeElementsOnly)
{
  // An occurrence counts only between delimiters or at the ends of the list. A rejected one, such
  // as the b in "ab", must not end the search, as a whole element may follow. With Pair set, an
  // item followed by '=' or ':' matches too and goes together with its value up to the next
  // delimiter. One neighbouring delimiter goes with each element, so no empty entry is left.
  struct Row { const char *Name, *List, *Item; kbool_t Pair; kbool_t Want; const char *Out; };
  const Row Rows[] = {
    {"middle", "a,b,c", "b", FALSE, TRUE, "a,c"},
    {"first", "a,b,c", "a", FALSE, TRUE, "b,c"},
    {"last", "a,b,c", "c", FALSE, TRUE, "a,b"},
    {"only element", "a", "a", FALSE, TRUE, ""},
    {"every copy", "a,b,a,a", "a", FALSE, TRUE, "b"},
    {"prefix of an element", "xa,b", "x", FALSE, FALSE, "xa,b"},
    {"suffix of an element", "ab,c", "b", FALSE, FALSE, "ab,c"},
    {"after a rejected occurrence", "ab,b,c", "b", FALSE, TRUE, "ab,c"},
    {"pair with its value", "a,b=5,c", "b", TRUE, TRUE, "a,c"},
    {"pair with colon at the end", "a,b:x y", "b", TRUE, TRUE, "a"},
    {"pair as first element", "b=1,c", "b", TRUE, TRUE, "c"},
    {"pairs not wanted", "a,b=5,c", "b", FALSE, FALSE, "a,b=5,c"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[32];
    strcpy(Buf, R.List);
    EXPECT_EQ(R.Want, KUStrRemoveFromList(Buf, R.Item, ',', R.Pair));
    EXPECT_STREQ(R.Out, Buf);
  }
}

// TRUE doesn't prove that something was removed: a null list, a null or empty item and a NUL
// delimiter give it too, and the list stays as it was.
TEST(KUStrRemoveFromList, NothingToDoCountsAsDone)
{
  char Buf[8] = "a,b";
  EXPECT_EQ(TRUE, KUStrRemoveFromList(nullptr, "a", ',', FALSE));
  EXPECT_EQ(TRUE, KUStrRemoveFromList(Buf, nullptr, ',', FALSE));
  EXPECT_EQ(TRUE, KUStrRemoveFromList(Buf, "", ',', FALSE));
  EXPECT_EQ(TRUE, KUStrRemoveFromList(Buf, "a", '\0', FALSE));
  EXPECT_STREQ("a,b", Buf);
}

// The misses come first, as a hit shortens Buf for the checks after it. A suffix longer than the
// text must be turned down before comparing, an empty one counts as no match, and a suffix equal
// to the whole text leaves "".
TEST(KUStrRemoveFromEnd, CutsAMatchingSuffix)
{
  char Buf[16] = "file.cp";
  EXPECT_EQ(FALSE, KUStrRemoveFromEnd(Buf, ".txt"));
  EXPECT_EQ(FALSE, KUStrRemoveFromEnd(Buf, "toolongsuffix"));
  EXPECT_EQ(FALSE, KUStrRemoveFromEnd(Buf, ""));
  EXPECT_EQ(FALSE, KUStrRemoveFromEnd(nullptr, ".cp"));
  EXPECT_STREQ("file.cp", Buf);
  EXPECT_EQ(TRUE, KUStrRemoveFromEnd(Buf, ".cp"));
  EXPECT_STREQ("file", Buf);
  EXPECT_EQ(TRUE, KUStrRemoveFromEnd(Buf, "file"));
  EXPECT_STREQ("", Buf);
}

// Both trims return how many characters they removed, here 6 in front and 3 behind, so 0 means
// nothing to do and -1 a null string. The blank inside "ab c" stays.
TEST(KUStrTrim, RemovesWhiteSpaceAtEitherEnd)
{
  char Buf[32] = " \t\n\v\f\rab c \r\n";
  EXPECT_EQ(6, KUStrLTrim(Buf));
  EXPECT_STREQ("ab c \r\n", Buf);
  EXPECT_EQ(3, KUStrRTrim(Buf));
  EXPECT_STREQ("ab c", Buf);
  EXPECT_EQ(0, KUStrLTrim(Buf));
  EXPECT_EQ(0, KUStrRTrim(Buf));
  EXPECT_EQ(-1, KUStrLTrim(nullptr));
  EXPECT_EQ(-1, KUStrRTrim(nullptr));

  // In a text of white space alone the scan from the end must stop at the start of the buffer.
  char All[8] = "  \t ";
  EXPECT_EQ(SUCCESS, KUStringChop(All));
  EXPECT_STREQ("", All);
  EXPECT_EQ(FAILURE, KUStringChop(nullptr));
}

// Cutting to the bound is not reported: 4 bytes give "ABC" with SUCCESS. A bound of 0 means no
// bound at all, so the caller must then be sure the output has room. A null source also succeeds
// and leaves the earlier output standing, which is why "He" is seen twice.
TEST(KUStrCase, ChangesCaseWithinTheBound)
{
  char Buf[16] = "MiXeD 9-Z";
  EXPECT_EQ(SUCCESS, KUStrToLower(Buf));
  EXPECT_STREQ("mixed 9-z", Buf);
  EXPECT_EQ(SUCCESS, KUStrToLower(nullptr));

  char Out[16];
  EXPECT_EQ(SUCCESS, KUStrToUpper("abc-def", Out, sizeof(Out)));
  EXPECT_STREQ("ABC-DEF", Out);
  EXPECT_EQ(SUCCESS, KUStrToUpper("abcdef", Out, 4));
  EXPECT_STREQ("ABC", Out);
  EXPECT_EQ(SUCCESS, KUStrToUpper("abcdef", Out, 0)); // no bound
  EXPECT_STREQ("ABCDEF", Out);

  EXPECT_EQ(SUCCESS, KUStrCap("hello World", Out, sizeof(Out)));
  EXPECT_STREQ("Hello World", Out);
  EXPECT_EQ(SUCCESS, KUStrCap("hello", Out, 3));
  EXPECT_STREQ("He", Out);
  EXPECT_EQ(SUCCESS, KUStrCap(nullptr, Out, 3));
  EXPECT_STREQ("He", Out);
}

// -- tests, comparisons, searches

TEST(KUStrClass, ClassifiesStrings)
{
  EXPECT_EQ(TRUE, KUStrIsEmpty(nullptr));
  EXPECT_EQ(TRUE, KUStrIsEmpty(""));
  EXPECT_EQ(FALSE, KUStrIsEmpty(" "));

  // The two tests are not opposites. KUStrIsDigit needs at least one character and nothing but
  // digits, while KUStrHasAlpha is content with a single letter, so "-12" and the empty string
  // fail both.
  struct Row { const char *In; kbool_t Digit, Alpha; };
  const Row Rows[] = {
    {"0123456789", TRUE, FALSE}, {"", FALSE, FALSE}, {"12a", FALSE, TRUE},
    {"-12", FALSE, FALSE},       {" 1", FALSE, FALSE}, {"Z", FALSE, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    EXPECT_EQ(R.Digit, KUStrIsDigit(R.In));
    EXPECT_EQ(R.Alpha, KUStrHasAlpha(R.In));
  }
  EXPECT_EQ(FALSE, KUStrIsDigit(nullptr));
  EXPECT_EQ(FALSE, KUStrHasAlpha(nullptr));
}

// TRUE means equal, the reverse of strcmp's 0. Len limits the comparison, with 0 meaning the whole
// text, and both strings must end together if either ends within it: "nodes" against "node" fails,
// while "node" against itself passes with a Len of 10.
TEST(KUStrNCmpCI, ComparesThePrefixWithoutCase)
{
  struct Row { const char *Name, *S, *P; int Len; kbool_t Want; };
  const Row Rows[] = {
    {"same text", "Node", "nODE", 0, TRUE},
    {"prefix only", "NodeX", "nodeY", 4, TRUE},
    {"differ within the prefix", "abc", "abd", 3, FALSE},
    {"shorter pattern needs the string to end", "nodes", "node", 0, FALSE},
    {"shorter pattern at the end", "node", "node", 10, TRUE},
    {"shorter string", "no", "node", 4, FALSE},
    {"zero length compares everything", "abc", "ABC", 0, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUStrNCmpCI(R.S, R.P, R.Len));
  }
  EXPECT_EQ(FALSE, KUStrNCmpCI(nullptr, "a", 1));
  EXPECT_EQ(FALSE, KUStrNCmpCI("a", nullptr, 1));
}

// The pattern comes first and 0 means that the string ends with it. Otherwise the sign follows the
// pattern's side of the comparison, so ".ca" against ".cp" is negative. A pattern longer than the
// string gives 1 without a comparison.
TEST(KUStrCmpReverse, TestsTheEndOfTheString)
{
  EXPECT_EQ(0, KUStrCmpReverse(".cp", "job.cp"));
  EXPECT_EQ(0, KUStrCmpReverse("", "job"));
  EXPECT_EQ(1, KUStrCmpReverse("longer", "job"));
  EXPECT_LT(KUStrCmpReverse(".ca", "job.cp"), 0);
  EXPECT_GT(KUStrCmpReverse(".cz", "job.cp"), 0);
}

TEST(KUStrStr, FindsFirstAndLastOccurrences)
{
  char S[] = "abcABCabc";
  // With Last set, TIndex is an end limit that the match must not cross. In "abcABCabc" the "bc"
  // at 7 ends at 9, so a limit of 8 falls back to the one at 1, which ends at 3 and still passes a
  // limit of 3 but not 2. A limit of 0 means none, and one past the end acts as the length.
  struct Row { const char *Name, *P; int TIndex; kbool_t CI, Last; int Want; };
  const Row Rows[] = {
    {"first", "bc", 0, FALSE, FALSE, 1},
    {"first without case", "BC", 0, TRUE, FALSE, 1},
    {"case matters", "BC", 0, FALSE, FALSE, 4},
    {"not found", "xy", 0, TRUE, FALSE, -1},
    {"last anywhere", "bc", 0, FALSE, TRUE, 7},
    {"last before offset 8", "bc", 8, FALSE, TRUE, 1},
    {"last ending exactly at the offset", "bc", 3, FALSE, TRUE, 1},
    {"none wholly before the offset", "bc", 2, FALSE, TRUE, -1},
    {"last without case", "BC", 9, TRUE, TRUE, 7},
    {"last with an offset past the end", "bc", 50, FALSE, TRUE, 7},
    {"empty pattern", "", 0, FALSE, FALSE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char *Hit = KUStrStr(S, R.P, R.TIndex, R.CI, R.Last);
    EXPECT_EQ(R.Want, Hit == nullptr ? -1 : (int)(Hit - S));
  }
  EXPECT_EQ(nullptr, KUStrStr(nullptr, "a", 0, FALSE, FALSE));
  EXPECT_EQ(nullptr, KUStrStr(S, nullptr, 0, FALSE, FALSE));
}

TEST(KUStrChr, SkipsQuotedAndEscapedDelimiters)
{
  // Any backslash hides the character after it, whatever came before: in a\\,b the comma is
  // skipped, although KUStrReplaceChar would treat the pair as a plain backslash. Within quotes a
  // delimiter is passed over until the closing quote, and without one the rest of the text is
  // hidden.
  struct Row { const char *Name, *In; int Want; };
  const Row Rows[] = {
    {"plain", "a,b", 1},
    {"inside quotes", "\"a,b\",c", 5},
    {"escaped", "a\\,b,c", 4},
    {"backslash run escapes the next character", "a\\\\,b", -1},
    {"escaped quote does not close", "\"a\\\",b\",c", 7},
    {"unclosed quote", "\"a,b", -1},
    {"none", "abc", -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const char *Hit = KUStrChr(R.In, ',');
    EXPECT_EQ(R.Want, Hit == nullptr ? -1 : (int)(Hit - R.In));
  }
  EXPECT_EQ(nullptr, KUStrChr(nullptr, ','));
}

// The first "b" in "ab,b" follows a letter and is rejected, yet the search has to go on to find
// the second element.
TEST(KUStrIsInList, MatchesWholeElements)
{
  struct Row { const char *Name, *List, *Item; kbool_t Want; };
  const Row Rows[] = {
    {"second element after a partial match", "ab,b", "b", TRUE},
    {"only a suffix", "ab,c", "b", FALSE},
    {"only a prefix", "bc,c", "b", FALSE},
    {"first", "x,y,z", "x", TRUE},
    {"last", "x,y,z", "z", TRUE},
    {"whole list", "node01", "node01", TRUE},
    {"longer item", "node", "node01", FALSE},
    {"empty list", "", "a", FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUStrIsInList(R.List, R.Item, ','));
  }
  EXPECT_EQ(FALSE, KUStrIsInList(nullptr, "a", ','));
  EXPECT_EQ(FALSE, KUStrIsInList("a", nullptr, ','));
}

TEST(KUEMsg, FormatsIntoTheBufferAndCutsAtItsSize)
{
  char EMsg[KMAX_LINE];
  KUEMsg(EMsg, "cannot open '%s' (%d)", "kuvo.cfg", 2);
  EXPECT_STREQ("cannot open 'kuvo.cfg' (2)", EMsg);

  std::string Long(KMAX_LINE * 2, 'x');
  // Twice KMAX_LINE characters come back as KMAX_LINE - 1, the last byte being kept for the
  // terminator.
  KUEMsg(EMsg, "%s", Long.c_str());
  EXPECT_EQ(static_cast<size_t>(KMAX_LINE - 1), strlen(EMsg));

  KUEMsg(nullptr, "%s", "a caller that does not want the text"); // nothing to write, no fault
}

// The result grows with the text: 5000 characters and two brackets come back whole. Empty output
// is an ordinary result here, not the failure it is for KUSNPrintF.
TEST(KUStringF, FormatsTextOfAnyLength)
{
  const std::string Long(5000, 'x');
  struct Case {
    const char *Name;
    std::string Got, Want;
  } Cases[] = {
      {"plain", KUStringF("job %s on %d nodes", "j1", 4), "job j1 on 4 nodes"},
      {"empty", KUStringF("%s", ""), ""},
      {"longer than a line", KUStringF("<%s>", Long.c_str()), "<" + Long + ">"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(C.Want, C.Got) << C.Name;
}

TEST(KUStringAppendF, AppendsAfterWhatIsThere)
{
  std::string Out = "head:";
  KUStringAppendF(Out, " %d", 1);
  KUStringAppendF(Out, "%s", "");
  // The temporary string lives until the end of the full expression, so its c_str() stays good for
  // the length of the call.
  KUStringAppendF(Out, " %s", std::string(3000, 'y').c_str());
  EXPECT_EQ("head: 1 " + std::string(3000, 'y'), Out);
}

// -- compact texts

// Every length reads back byte for byte, however it was given: lengths on both sides of the
// bound between a text in the word and one in a block, NULs inside, from each source type.
TEST(KCText, EveryLengthReadsBackAsGiven)
{
  // The sizes around InlineMax matter most, because the storage changes between InlineMax and
  // InlineMax + 1. They are taken from the constant and so move with it.
  const size_t Lens[] = {0, 1, kctext_t::InlineMax - 1, kctext_t::InlineMax, kctext_t::InlineMax + 1,
                         15, 16, 300};
  for (size_t Len : Lens) {
    for (bool WithNul : {false, true}) {
      SCOPED_TRACE(std::to_string(Len) + (WithNul ? " with a NUL" : ""));
      std::string Want;
      for (size_t I = 0; I < Len; I++)
        Want += static_cast<char>('a' + I % 26);
      // Texts of up to 2 characters get no NUL inside, so for them both passes run on the same
      // text.
      if (WithNul && Len > 2)
        Want[Len / 2] = '\0';
      const kctext_t FromStr(Want);
      const kctext_t FromView{std::string_view(Want)};
      kctext_t Assigned;
      Assigned.assign(Want.data(), Want.size());
      for (const kctext_t *T : std::initializer_list<const kctext_t *>{&FromStr, &FromView, &Assigned}) {
        EXPECT_EQ(Want.size(), T->size());
        EXPECT_EQ(Want.empty(), T->empty());
        EXPECT_EQ(Want, T->str());
        // The comparison is by size, as a string comparison would stop at a NUL inside the text.
        EXPECT_EQ(0, memcmp(Want.data(), T->c_str(), Want.size()));
        EXPECT_EQ('\0', T->c_str()[Want.size()]);
        EXPECT_TRUE(*T == Want);
        // Storage apart from the word only past the bound, and then the text and its length.
        EXPECT_EQ(Len > kctext_t::InlineMax, T->HeldBytes() > 0);
        if (Len > kctext_t::InlineMax) {
          EXPECT_GE(T->HeldBytes(), Len + 1);
        }
      }
      // A plain char pointer carries no length and would end at the inner NUL, so that constructor
      // is tried just on texts without one.
      if (!WithNul) {
        const kctext_t FromChars(Want.c_str());
        EXPECT_EQ(Want, FromChars.str());
      }
    }
  }
  const kctext_t Null(static_cast<const char *>(nullptr));
  EXPECT_TRUE(Null.empty());
  EXPECT_STREQ("", Null.c_str());
}

// Copies are apart from their source (changing or freeing one leaves the other), a move leaves
// the source empty, and assigning from a part of the text itself keeps the right bytes.
TEST(KCText, CopiesMovesAndSelfAssignmentKeepTheirOwnBytes)
{
  const std::string Long(40, 'L'), Short = "abc";
  for (const std::string &V : {Short, Long}) {
    SCOPED_TRACE(V.size());
    // A lives on the heap so that it can be destroyed halfway through. A copy that still pointed
    // into its block would then read freed bytes.
    auto *A = new kctext_t(V);
    kctext_t B(*A);
    kctext_t C;
    C = *A;
    *A = "other";
    EXPECT_EQ(V, B.str());
    EXPECT_EQ(V, C.str());
    delete A;
    EXPECT_EQ(V, B.str());
    kctext_t D(std::move(B));
    // A moved-from kctext_t is promised to be empty, which is more than the standard library
    // promises for its own strings, so reading B here is meaningful.
    EXPECT_TRUE(B.empty());
    EXPECT_EQ(V, D.str());
    C = std::move(D);
    EXPECT_TRUE(D.empty());
    EXPECT_EQ(V, C.str());
    kctext_t &Same = C;
    C = Same;
    EXPECT_EQ(V, C.str());
    // The source lies within the text's own storage, so it must be read before that storage is
    // released or overwritten.
    C.assign(C.c_str() + 1, C.size() - 1);
    EXPECT_EQ(V.substr(1), C.str());
    C.clear();
    EXPECT_TRUE(C.empty());
    EXPECT_EQ(0u, C.HeldBytes());
  }
}

// A text set from a counted block holds a count of it, not a copy: its copies share the block
// too, and the block stays until its last holder goes, whichever that is (a wrong count shows
// under AddressSanitizer as a read of freed bytes). A text the word holds stays in the word.
TEST(KCText, CountedTextsShareTheirBlockUntilTheLastHolderGoes)
{
  const std::string Short = "abc", Long(40, 'c');
  for (const std::string &V : {Short, Long}) {
    SCOPED_TRACE(V.size());
    // KUCountedDup hands over a block with one count, which belongs to Own and has to be given
    // back with KUCountedDrop. AssignCounted takes a further count and leaves the caller's alone.
    char *Own = KUCountedDup(V.data(), V.size());
    ASSERT_NE(nullptr, Own);
    const bool Counted = V.size() > kctext_t::InlineMax;
    auto *A = new kctext_t;
    A->AssignCounted(Own);
    EXPECT_EQ(V, A->str());
    EXPECT_EQ(Counted, A->IsCounted());
    EXPECT_EQ(Counted, A->c_str() == Own);
    // A counted block isn't charged to any of the texts that share it, so HeldBytes stays 0 even
    // for the long one.
    EXPECT_EQ(0u, A->HeldBytes());
    kctext_t B(*A), C;
    // For the long text there are now four holders: Own, A, B and C. The drop of Own leaves three,
    // deleting A two, and giving B another text one, so that C alone keeps the bytes alive.
    C = *A;
    EXPECT_EQ(Counted, B.c_str() == Own);
    EXPECT_EQ(Counted, C.c_str() == Own);
    KUCountedDrop(Own); // the first holder goes; the copies keep the block
    EXPECT_EQ(V, A->str());
    delete A;
    EXPECT_EQ(V, B.str());
    B = "other";
    EXPECT_EQ(V, C.str());
    kctext_t &Same = C;
    // C holds the last count here. Dropping it before taking the new one would free the block that
    // is about to be assigned.
    C = Same;
    EXPECT_EQ(V, C.str());
    kctext_t D(std::move(C));
    EXPECT_TRUE(C.empty());
    EXPECT_EQ(V, D.str());
    D.assign(D.c_str() + 1, D.size() - 1); // from its own bytes, while it holds the last count
    EXPECT_EQ(V.substr(1), D.str());
    // A part of a counted text can't share the block, so D ends up with bytes of its own.
    EXPECT_FALSE(D.IsCounted());
  }
  kctext_t None;
  None.AssignCounted(nullptr);
  EXPECT_TRUE(None.empty());
  // Even an empty text gets a real block, so it must be dropped like any other.
  char *Blank = KUCountedDup("", 0);
  ASSERT_NE(nullptr, Blank);
  EXPECT_STREQ("", Blank);
  None.AssignCounted(Blank);
  EXPECT_TRUE(None.empty());
  KUCountedDrop(Blank);
}

// Copies of one counted text taken and dropped on several threads at once: the block goes with
// the last holder only (ThreadSanitizer and AddressSanitizer see a count that is not atomic).
TEST(KCText, CountedTextsAreCountedAcrossThreads)
{
  const std::string V(64, 't');
  char *Own = KUCountedDup(V.data(), V.size());
  ASSERT_NE(nullptr, Own);
  kctext_t Src;
  Src.AssignCounted(Own);
  // With the creator's count gone, Src alone keeps the block alive while the threads copy from it.
  KUCountedDrop(Own);
  // The four vectors exist before the threads start and the outer one isn't resized, so the
  // references the threads hold stay good and no two threads write to the same vector.
  std::vector<std::vector<kctext_t>> Kept(4);
  std::vector<std::thread> Threads;
  for (auto &K : Kept)
    Threads.emplace_back([&Src, &K] {
      for (int I = 0; I < 2000; I++) {
        kctext_t C(Src);
        if (I % 2 == 0)
          K.push_back(C);
      }
    });
  for (auto &T : Threads)
    T.join();
  // Src may be cleared only after the join, since the threads read it. The 4 x 1000 kept copies
  // are then the remaining holders, and the last one may go on any of the dropping threads.
  Src.clear();
  std::vector<std::thread> Droppers;
  for (auto &K : Kept)
    Droppers.emplace_back([&K, &V] {
      for (const kctext_t &C : K)
        ASSERT_EQ(V, C.str());
      K.clear();
    });
  for (auto &T : Droppers)
    T.join();
}

// A shared text reads as the name it was given; two texts of one name point at the same bytes
// and hold nothing of their own; a copy shares as well, and changing or freeing one leaves the
// others. A name the word holds stays in the word; one too long for the table gets a block.
TEST(KCText, SharedNamesAreOneTextForEveryHolder)
{
  // The rows cover each kind of storage and the bound between two of them: 255 characters still go
  // to the table, 256 get a block of their own. The last row gives its length of 14 explicitly, as
  // the literal would otherwise end at the NUL after "kct".
  const struct {
    std::string Name;
    bool Shared; // kept in the shared table
  } Rows[] = {{"", false},
              {"abc", false},
              {std::string(kctext_t::InlineMax, 'w'), false},
              {"kctsharedname-" + std::string(kctext_t::InlineMax, 's'), true},
              {std::string(255, 'm'), true},
              {std::string(256, 'x'), false},
              {std::string("kct\0nul-inside", 14), true}};
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name.size());
    auto *A = new kctext_t;
    kctext_t B;
    A->AssignShared(R.Name.data(), R.Name.size());
    B.AssignShared(R.Name.data(), R.Name.size());
    EXPECT_EQ(R.Name, A->str());
    EXPECT_EQ(R.Name, B.str());
    EXPECT_EQ('\0', A->c_str()[R.Name.size()]);
    EXPECT_EQ(R.Shared, A->IsShared());
    if (!R.Name.empty()) { // every empty text reads the same ""
      EXPECT_EQ(R.Shared, A->c_str() == B.c_str());
    }
    // Bytes are charged to a text only when it owns a block, which means too long for the word and
    // not in the table.
    EXPECT_EQ(R.Name.size() > kctext_t::InlineMax && !R.Shared, A->HeldBytes() > 0);
    kctext_t C(*A), D;
    D = *A;
    EXPECT_EQ(R.Shared, C.IsShared());
    EXPECT_EQ(R.Name, C.str());
    EXPECT_EQ(R.Name, D.str());
    delete A;
    EXPECT_EQ(R.Name, B.str());
    EXPECT_EQ(R.Name, C.str());
    C = "other";
    EXPECT_EQ("other", C.str());
    EXPECT_EQ(R.Name, D.str());
    kctext_t E(std::move(D));
    EXPECT_TRUE(D.empty());
    EXPECT_EQ(R.Name, E.str());
    // A text set from a part of itself keeps the right bytes, shared or not.
    if (!R.Name.empty()) {
      E.assign(E.c_str() + 1, E.size() - 1);
      EXPECT_EQ(R.Name.substr(1), E.str());
      // The new name is read from B's own storage, which may be released by the same call. The
      // 256-character row also changes kind here: its block gives way to a name of 255 characters,
      // which the table takes.
      B.AssignShared(B.c_str() + 1, B.size() - 1);
      EXPECT_EQ(R.Name.substr(1), B.str());
    }
  }
  kctext_t Null;
  Null.AssignShared(nullptr);
  EXPECT_TRUE(Null.empty());
}

// Threads sharing the same names at once each get the one text of a name, whole: the table
// is filled under its lock, and a text once there is never changed or freed.
TEST(KCText, SharedNamesFromManyThreadsAreOneText)
{
  // Each thread asks for the same 40 names in the same order, so the threads are likely to meet
  // while a name is first entered. The later rounds look up names that are already there.
  constexpr int Threads = 6, Names = 40, Rounds = 50;
  // All slots are made beforehand and each thread writes to its own row, so the results need no
  // lock.
  std::vector<std::vector<kctext_t>> Got(Threads, std::vector<kctext_t>(Names));
  std::vector<std::thread> Ts;
  for (int T = 0; T < Threads; T++)
    Ts.emplace_back([&Got, T] {
      for (int Round = 0; Round < Rounds; Round++)
        for (int N = 0; N < Names; N++) {
          // Name is gone at the end of each pass, so the table must keep bytes of its own and not
          // the caller's pointer.
          const std::string Name = "kctthreadname-" + std::to_string(N);
          kctext_t Mine;
          Mine.AssignShared(Name.c_str());
          Got[T][N] = Mine;
        }
    });
  for (std::thread &T : Ts)
    T.join();
  for (int N = 0; N < Names; N++) {
    SCOPED_TRACE(N);
    for (int T = 0; T < Threads; T++) {
      EXPECT_EQ("kctthreadname-" + std::to_string(N), Got[T][N].str());
      EXPECT_TRUE(Got[T][N].IsShared());
      // Equal pointers, not just equal characters, show that the threads were given one entry and
      // not several copies of it.
      EXPECT_EQ(Got[0][N].c_str(), Got[T][N].c_str());
    }
  }
}

// Comparisons, searches and cuts answer as std::string's do on the same text.
TEST(KCText, ReadsAnswerAsTheStandardString)
{
  // Several texts are prefixes of others, and "abcdef" and "abcdefg" differ in length alone, so a
  // comparison that stops at the shorter text would be caught. Each is paired with every text in
  // the list, itself included.
  const char *Texts[] = {"", "a", "abc", "abcdef", "abcdefg", "Idle:blocked,State:x", "b"};
  for (const char *X : Texts) {
    for (const char *Y : Texts) {
      SCOPED_TRACE(std::string(X) + " / " + Y);
      const std::string SX(X), SY(Y);
      const kctext_t TX(X), TY(Y);
      EXPECT_EQ(SX == SY, TX == TY);
      EXPECT_EQ(SX == SY, TX == SY);
      EXPECT_EQ(SX == SY, SX == TY);
      EXPECT_EQ(SX == SY, TX == Y);
      EXPECT_EQ(SX != SY, TX != TY);
      EXPECT_EQ(SX < SY, TX < TY);
      // Only the sign of compare has a fixed meaning, so the values themselves are not compared.
      EXPECT_EQ(SX.compare(SY) < 0, TX.compare(SY) < 0);
      // A miss must give the same npos as std::string, and an empty pattern is found at 0.
      EXPECT_EQ(SX.find(SY), TX.find(SY));
      EXPECT_EQ(SX + SY, TX + SY);
      EXPECT_EQ(SX + SY, SX + TY);
    }
    const std::string SX(X);
    const kctext_t TX(X);
    EXPECT_EQ(SX.find(':'), TX.find(':'));
    EXPECT_EQ(SX.rfind('b'), TX.rfind('b'));
    // Pos runs up to and including the size, where substr still gives an empty text; beyond it
    // std::string throws.
    for (size_t Pos = 0; Pos <= SX.size(); Pos++)
      EXPECT_EQ(SX.substr(Pos, 3), TX.substr(Pos, 3));
    const std::string Converted = TX;
    EXPECT_EQ(SX, Converted);
  }
}
