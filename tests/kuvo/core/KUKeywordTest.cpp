/*
 * Pins down the contracts of the keyword helpers: table lookup, "name[index] op value" parsing,
 * word splitting, and the attribute tables that hand out indices for names. The lookup and parsing
 * tests keep their tables and buffers local or constant and mostly run rows of input with the
 * wanted result. The index tests work on process-wide state (KAList, KGRes, KGMetric and KSched),
 * so a fixture resets it before each of them. Index 0 means "not found" in those tables, which is
 * why their real entries start at 1, while the plain lookups return a default chosen by the
 * caller.
 */
#include "KUKeyword.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

namespace {

// The order matters: "NODE" stands before "NODEALLOCATIONPOLICY" so that a prefix match stops at
// index 1 although index 2 fits the whole text. "Flags" is the one entry in mixed case, and the
// null pointer ends the scan.
const char *Params[] = {"NONE", "NODE", "NODEALLOCATIONPOLICY", "ALPHA", "Flags", nullptr};

} // namespace

// The mode decides what counts as a match. FALSE wants the whole text, TRUE accepts an entry that
// is a prefix of the value, and NOTSET accepts such a prefix only if the value ends there or goes
// on with a delimiter. "NODE=5" thus gives 99 with FALSE, but 1 with NOTSET because '=' follows
// the four matched letters.
TEST(KUGetIndex, MatchModesAndDefaults)
{
  struct Row {
    const char *Name, *Value;
    kbool_t Mode;
    // Expected index; 99 is the default handed to the call and therefore means no match.
    int Want;
  };
  const Row Rows[] = {
    {"exact", "NODEALLOCATIONPOLICY", FALSE, 2},
    {"exact needs the whole text", "NODE=5", FALSE, 99},
    {"earlier prefix wins over a later exact entry", "NODEALLOCATIONPOLICY", TRUE, 1},
    {"prefix", "NODEX", TRUE, 1},
    {"delimited: =", "NODE=5", NOTSET, 1},
    {"delimited: .", "NODE.x", NOTSET, 1},
    {"delimited: + is no delimiter here", "NODE+x", NOTSET, 99},
    {"delimited: letter", "NODEX", NOTSET, 99},
    {"delimited: end", "NODE", NOTSET, 1},
    {"case matters", "node", FALSE, 99},
    {"missing", "BETA", TRUE, 99},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUGetIndex(R.Value, Params, R.Mode, 99));
  }
  // A null value or a null table is no error: the caller gets its default back.
  EXPECT_EQ(7, KUGetIndex(nullptr, Params, FALSE, 7));
  EXPECT_EQ(7, KUGetIndex("NODE", nullptr, FALSE, 7));
}

// The delimiter set differs from the case-sensitive form: '+' and '!' end a keyword here and '.'
// does not, whereas KUGetIndex takes '.' and rejects '+'. Swapping one function for the other
// changes which inputs match, not just how case is treated.
TEST(KUGetIndexCI, MatchModesWithoutRegardToCase)
{
  struct Row {
    const char *Name, *Value;
    kbool_t Mode;
    int Want;
  };
  const Row Rows[] = {
    {"exact, other case", "nodeallocationpolicy", FALSE, 2},
    {"entry in mixed case", "FLAGS", FALSE, 4},
    {"earlier prefix wins", "NodeAllocationPolicy", TRUE, 1},
    {"delimited: =", "node=5", NOTSET, 1},
    {"delimited: . is no delimiter here", "node.x", NOTSET, 99},
    {"delimited: +", "node+x", NOTSET, 1},
    {"delimited: !", "node!x", NOTSET, 1},
    {"delimited: letter", "nodex", NOTSET, 99},
    {"missing", "beta", FALSE, 99},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUGetIndexCI(R.Value, Params, R.Mode, 99));
  }
  EXPECT_EQ(7, KUGetIndexCI(nullptr, Params, FALSE, 7));
  EXPECT_EQ(7, KUGetIndexCI("node", nullptr, FALSE, 7));
}

TEST(KUGetIndex, EmptyValuesAndTheFirstCharacterFilter)
{
  const char *WithEmpty[] = {"", "X", nullptr};
  EXPECT_EQ(0, KUGetIndex("", WithEmpty, FALSE, 9)); // an empty entry matches an empty value
  // Params has no empty entry, so an empty value finds nothing and yields the default.
  EXPECT_EQ(9, KUGetIndex("", Params, FALSE, 9));
  EXPECT_EQ(9, KUGetIndexCI("", WithEmpty, FALSE, 9)); // never in the case-insensitive form
  // An empty entry is a prefix of everything, yet only an empty value may reach it.
  EXPECT_EQ(1, KUGetIndex("XY", WithEmpty, TRUE, 9));
  // Matching goes on past the empty entry 0 and reaches "X" at index 1, which is a prefix of "xy"
  // once case is ignored.
  EXPECT_EQ(1, KUGetIndexCI("xy", WithEmpty, TRUE, 9));
}

// Only '.' or the end of the value may follow the keyword, and case counts. "GRESX.a" passes over
// "GRES" because an 'X' follows it, then matches "GRESX" at index 2; "GRESY" fits neither and
// gives the default 9.
TEST(KUGetIndex2, MatchesKeywordFollowedByDotOrEnd)
{
  const char *Table[] = {"NONE", "GRES", "GRESX", nullptr};
  struct Row { const char *Value; int Want; };
  const Row Rows[] = {
    {"GRES.gpu", 1}, {"GRES", 1}, {"GRESX.a", 2}, {"GRESY", 9}, {"GRES:x", 9}, {"gres", 9},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    EXPECT_EQ(R.Want, KUGetIndex2(R.Value, Table, 9));
  }
  EXPECT_EQ(9, KUGetIndex2(nullptr, Table, 9));
  EXPECT_EQ(9, KUGetIndex2("GRES", nullptr, 9));
}

TEST(KBool, NamesTheThreeValues)
{
  EXPECT_STREQ("FALSE", KBool[FALSE]);
  EXPECT_STREQ("TRUE", KBool[TRUE]);
  EXPECT_STREQ("NOTSET", KBool[NOTSET]);
  // A null pointer closes the table after the three names, so a loop over it can stop there.
  EXPECT_EQ(nullptr, KBool[3]);
}

namespace {

// "Flags" is spelled in mixed case on purpose: it separates the exact lookup from the
// case-insensitive one in the rows below.
const char *Attrs[] = {"NONE", "NODESET", "Flags", "PRIORITY", nullptr};

// Gathers the return code and all outputs of one KUGetPair call, so a row can compare them
// together.
struct PairResult {
  int RC;
  int Index;
  std::string Array;
  int Cmp;
  std::string Value;
};

// Runs one parse on a buffer filled with 'z'. The value is then read as a C string, so this relies
// on KUGetPair putting a zero byte into Val even when it fails. ValSize must stay within the 128
// bytes of Val.
PairResult Pair(const char *In, kbool_t Relative, int ValSize = 64)
{
  PairResult R{};
  char Val[128];
  memset(Val, 'z', sizeof(Val));
  R.RC = KUGetPair(In, Attrs, &R.Index, &R.Array, Relative, &R.Cmp, Val, ValSize);
  R.Value = Val;
  return R;
}

} // namespace

// A name with a lower-case letter in it is looked up without regard to case, while one wholly in
// upper case must equal the table entry: "FLAGS" fails against "Flags", yet "fLAGS" finds index 2.
// On failure the index is no guide, as it can be -1, 0 or even the matched entry ("NODESET x"
// leaves 1), so callers must look at the return code.
TEST(KUGetPair, ParsesNameIndexOperatorAndValue)
{
  struct Row {
    const char *Name, *In;
    kbool_t Relative;
    int RC, Index;
    const char *Array;
    // Two scales share this output. With Relative FALSE it holds a kcmp value; with Relative TRUE
    // it holds 1 for '+' or "+=", -1 for "-=" and 0 for '='.
    int Cmp;
    const char *Value;
  };
  const Row Rows[] = {
    {"full form", "  NODESET[abc] = 'x y'", FALSE, SUCCESS, 1, "abc", kcmpEQ, "x y"},
    {"lower case through the case-insensitive path", "nodeset=5", FALSE, SUCCESS, 1, "", kcmpEQ, "5"},
    {"mixed case", "NodeSet>=5", FALSE, SUCCESS, 1, "", kcmpGE, "5"},
    {"upper case must match the table's spelling", "FLAGS=1", FALSE, FAILURE, -1, "", kcmpEQ, "1"},
    {"any spelling with a lower-case letter", "fLAGS=1", FALSE, SUCCESS, 2, "", kcmpEQ, "1"},
    {"not equal", "NODESET<>5", FALSE, SUCCESS, 1, "", kcmpNE, "5"},
    {"bang equal", "NODESET != 5", FALSE, SUCCESS, 1, "", kcmpNE, "5"},
    {"double equal", "NODESET==5", FALSE, SUCCESS, 1, "", kcmpEQ, "5"},
    {"less", "NODESET<5", FALSE, SUCCESS, 1, "", kcmpLT, "5"},
    {"increment", "NODESET+=5", FALSE, SUCCESS, 1, "", kcmpINCR, "5"},
    {"empty value", "NODESET=", FALSE, SUCCESS, 1, "", kcmpEQ, ""},
    {"quoted value loses the rest", "NODESET=\"a b\" junk", FALSE, SUCCESS, 1, "", kcmpEQ, "a b"},
    {"unclosed quote is kept", "NODESET='abc", FALSE, SUCCESS, 1, "", kcmpEQ, "'abc"},
    {"relative +=", "PRIORITY+=5", TRUE, SUCCESS, 3, "", 1, "5"},
    {"relative -=", "PRIORITY -= 5", TRUE, SUCCESS, 3, "", -1, "5"},
    {"relative =", "PRIORITY=5", TRUE, SUCCESS, 3, "", 0, "5"},
    {"relative + alone", "PRIORITY+5", TRUE, SUCCESS, 3, "", 1, "5"},
    {"unknown name", "UNKNOWN=5", FALSE, FAILURE, -1, "", kcmpEQ, "5"},
    {"no operator", "NODESET", FALSE, FAILURE, 0, "", 0, ""},
    {"blanks but no operator", "NODESET   ", FALSE, FAILURE, 1, "", 0, ""},
    {"not an operator", "NODESET x", FALSE, FAILURE, 1, "", 0, ""},
    {"bracket without close", "NODESET[abc = 5", FALSE, FAILURE, 0, "", 0, ""},
    {"relative refuses a comparison", "PRIORITY>5", TRUE, FAILURE, 0, "", 0, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    PairResult G = Pair(R.In, R.Relative);
    EXPECT_EQ(R.RC, G.RC);
    EXPECT_EQ(R.Index, G.Index);
    EXPECT_EQ(R.Array, G.Array);
    EXPECT_EQ(R.Cmp, G.Cmp);
    EXPECT_EQ(R.Value, G.Value);
  }
}

// The outputs start with stale values to show that they are cleared even when the input is
// refused, so a caller never sees the result of an earlier parse.
TEST(KUGetPair, RefusesBadArgumentsAndResetsOutputs)
{
  const char *NoEntries[] = {nullptr};
  int Index = 5, Cmp = 5;
  std::string Array = "old";
  char Val[16] = "old";
  EXPECT_EQ(FAILURE, KUGetPair(nullptr, Attrs, &Index, &Array, FALSE, &Cmp, Val, 16));
  EXPECT_EQ(0, Index);
  EXPECT_EQ("", Array);
  EXPECT_EQ(0, Cmp);
  EXPECT_STREQ("", Val);
  EXPECT_EQ(FAILURE, KUGetPair("", Attrs, &Index, &Array, FALSE, &Cmp, Val, 16));
  EXPECT_EQ(FAILURE, KUGetPair("NODESET=1", nullptr, &Index, &Array, FALSE, &Cmp, Val, 16));
  EXPECT_EQ(FAILURE, KUGetPair("NODESET=1", NoEntries, &Index, &Array, FALSE, &Cmp, Val, 16));
  EXPECT_EQ(FAILURE, KUGetPair("NODESET=1", Attrs, nullptr, &Array, FALSE, &Cmp, Val, 16));
  EXPECT_EQ(FAILURE, KUGetPair("NODESET=1", Attrs, &Index, &Array, FALSE, &Cmp, nullptr, 16));
  EXPECT_EQ(FAILURE, KUGetPair("NODESET=1", Attrs, &Index, &Array, FALSE, &Cmp, Val, 0));
  // The optional outputs may be absent.
  EXPECT_EQ(SUCCESS, KUGetPair("NODESET[x]=1", Attrs, &Index, nullptr, FALSE, nullptr, Val, 16));
  EXPECT_EQ(1, Index);
  EXPECT_STREQ("1", Val);
}

// A size of 4 leaves room for three characters and the closing zero byte. The cut is silent: the
// call still reports SUCCESS.
TEST(KUGetPair, ValueIsCutToTheBuffer)
{
  PairResult G = Pair("NODESET=abcdef", FALSE, 4);
  EXPECT_EQ(SUCCESS, G.RC);
  EXPECT_EQ("abc", G.Value);
}

TEST(KUGetPair, NameTakesAtMost64Positions)
{
  std::string Long64(64, 'L');
  std::string Long65(65, 'L');
  // The table borrows the text of Long64, so that string must stay alive and unchanged while Table
  // is used.
  const char *Table[] = {"NONE", Long64.c_str(), nullptr};
  int Index = 0;
  char Val[16];
  std::string In = Long64 + "=1";
  EXPECT_EQ(SUCCESS, KUGetPair(In.c_str(), Table, &Index, nullptr, FALSE, nullptr, Val, 16));
  EXPECT_EQ(1, Index);
  // The 65th character is where the operator must be.
  In = Long65 + "=1";
  EXPECT_EQ(FAILURE, KUGetPair(In.c_str(), Table, &Index, nullptr, FALSE, nullptr, Val, 16));
  // Bracket text counts toward the 64 positions: the name ends after "[ab]", so the next
  // "L" stands where the operator must be.
  In = std::string(60, 'L') + "[ab]" + "LLLL=1";
  std::string Array;
  EXPECT_EQ(FAILURE, KUGetPair(In.c_str(), Table, &Index, &Array, FALSE, nullptr, Val, 16));
  EXPECT_EQ("ab", Array);
}

// Here "FLAGS" does match "Flags", unlike in KUGetPair. The bracket text goes into a plain char
// buffer instead of a std::string, and an unclosed quote is stripped, so 'abc gives abc where
// KUGetPair keeps the quote.
TEST(KUGetPairCI, AlwaysCaseInsensitiveWithItsOwnQuoteRule)
{
  int Index = 0, Cmp = 0;
  char Array[KMAX_NAME];
  char Val[64];
  EXPECT_EQ(SUCCESS, KUGetPairCI(" FLAGS[ab] = 'x y' z", Attrs, &Index, Array, FALSE, &Cmp, Val, 64));
  EXPECT_EQ(2, Index);
  EXPECT_STREQ("ab", Array);
  EXPECT_EQ(kcmpEQ, Cmp);
  EXPECT_STREQ("x y", Val);

  // An unclosed quote is dropped; the rest is kept.
  EXPECT_EQ(SUCCESS, KUGetPairCI("nodeset='abc", Attrs, &Index, Array, FALSE, &Cmp, Val, 64));
  EXPECT_EQ(1, Index);
  EXPECT_STREQ("abc", Val);

  EXPECT_EQ(SUCCESS, KUGetPairCI("priority+=3", Attrs, &Index, nullptr, TRUE, &Cmp, Val, 64));
  EXPECT_EQ(3, Index);
  EXPECT_EQ(1, Cmp);
  EXPECT_STREQ("3", Val);

  EXPECT_EQ(FAILURE, KUGetPairCI("other=3", Attrs, &Index, Array, FALSE, &Cmp, Val, 64));
  // A well-formed pair with an unknown name sets the index to -1, which must not be used as a
  // table position.
  EXPECT_EQ(-1, Index);
}

// Of the 70 bracket characters, 63 fit beside the closing zero. The array is eight bytes longer
// than KMAX_NAME and filled with 'X', so a write beyond the permitted length would show up at
// Array[KMAX_NAME].
TEST(KUGetPairCI, BracketTextIsCutToTheBuffer)
{
  std::string Inside(70, 'b');
  std::string In = "NODESET[" + Inside + "]=1";
  const char *Table[] = {"NONE", "NODESET", nullptr};
  int Index = 0;
  char Array[KMAX_NAME + 8];
  memset(Array, 'X', sizeof(Array));
  char Val[8];
  KUGetPairCI(In.c_str(), Table, &Index, Array, FALSE, nullptr, Val, 8);
  EXPECT_EQ(std::string(KMAX_NAME - 1, 'b'), std::string(Array));
  EXPECT_EQ('X', Array[KMAX_NAME]); // nothing written past the 64-byte buffer
}

TEST(KUGetWord, FindsTheWordAndStopsBeforeANewline)
{
  const char *S = "  word  \nsecond";
  const char *Head = nullptr;
  const char *Next = nullptr;
  EXPECT_EQ(SUCCESS, KUGetWord(S, &Head, &Next));
  EXPECT_EQ(S + 2, Head);
  // The word covers offsets 2 to 5 and the blanks 6 and 7 are skipped, so Next rests on the
  // newline at offset 8 and not on "second". A caller can thereby tell that the line has ended.
  EXPECT_EQ(S + 8, Next);

  const char *T = "one two";
  EXPECT_EQ(SUCCESS, KUGetWord(T, &Head, &Next));
  EXPECT_EQ(T, Head);
  EXPECT_EQ(T + 4, Next);

  const char *U = "last";
  // The pointer to the following word is optional.
  EXPECT_EQ(SUCCESS, KUGetWord(U, &Head, nullptr));
  EXPECT_EQ(U, Head);

  // Text made only of white space counts as having no word, and both pointers are set to null
  // instead of keeping the values from the call before.
  EXPECT_EQ(FAILURE, KUGetWord(" \t\n ", &Head, &Next));
  EXPECT_EQ(nullptr, Head);
  EXPECT_EQ(nullptr, Next);
  EXPECT_EQ(FAILURE, KUGetWord((const char *)nullptr, &Head, &Next));

  // The same rules hold for a writable string, and the returned pointers lead into the caller's
  // own buffer, not into a copy.
  char Buf[] = "a b";
  char *H = nullptr;
  char *N = nullptr;
  EXPECT_EQ(SUCCESS, KUGetWord(Buf, &H, &N));
  EXPECT_EQ(Buf, H);
  EXPECT_EQ(Buf + 2, N);
}

// Names added by one test would shift the indices expected by the next, since the tables outlive a
// test. The two generic registries are reset once more afterwards, so their names do not remain
// for tests outside this fixture.
class KUMAGetIndexTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KGResReset();
    KGMetricReset();
    KSchedReset();
    KAListReset();
  }
  void TearDown() override
  {
    KGResReset();
    KGMetricReset();
  }
};

// Slots 1 to 3 are filled by hand, so the first free one is 4. With kVerify an unknown name
// returns 0 and leaves slot 4 empty; kSet and kAdd write it there and return 4.
TEST_F(KUMAGetIndexTest, FindsWithoutRegardToCaseAndAddsOnlyOutsideVerify)
{
  strcpy(KAList[keNFeature][1], "fast");
  strcpy(KAList[keNFeature][2], "ib");
  strcpy(KAList[keNFeature][3], "gpu");

  EXPECT_EQ(3, KUMAGetIndex(keNFeature, "GPU", kVerify));
  EXPECT_EQ(0, KUMAGetIndex(keNFeature, "fpga", kVerify));
  EXPECT_STREQ("", KAList[keNFeature][4]);

  EXPECT_EQ(4, KUMAGetIndex(keNFeature, "fpga", kSet));
  EXPECT_STREQ("fpga", KAList[keNFeature][4]);
  EXPECT_EQ(4, KUMAGetIndex(keNFeature, "FPGA", kVerify));
  EXPECT_EQ(4, KUMAGetIndex(keNFeature, "fpga", kAdd)); // found, not added twice
  EXPECT_STREQ("", KAList[keNFeature][5]);

  EXPECT_EQ(0, KUMAGetIndex(keNFeature, "", kAdd));
  EXPECT_EQ(0, KUMAGetIndex(keNFeature, nullptr, kAdd));
}

// Since 0 means "not found", slot 0 is neither searched nor filled. "[NONE]" sitting there is not
// found, and adding it makes a second copy in slot 2, after "linux". Each kind numbers its names
// from 1 on its own.
TEST_F(KUMAGetIndexTest, RowsAreSeparateAndSlotZeroIsNeverUsed)
{
  strcpy(KAList[keOpsys][0], "[NONE]");
  EXPECT_EQ(0, KUMAGetIndex(keOpsys, "[NONE]", kVerify));
  EXPECT_EQ(1, KUMAGetIndex(keOpsys, "linux", kAdd));
  EXPECT_EQ(1, KUMAGetIndex(keArch, "x86_64", kAdd));
  EXPECT_EQ(0, KUMAGetIndex(keArch, "linux", kVerify));
  EXPECT_EQ(2, KUMAGetIndex(keOpsys, "[NONE]", kAdd));
}

// A stored name keeps 63 of its 80 characters, and the long form still finds it. Names that differ
// only after the 63rd character would therefore share one index.
TEST_F(KUMAGetIndexTest, LongNamesAreCutTo63Characters)
{
  std::string Long(80, 'n');
  EXPECT_EQ(1, KUMAGetIndex(keGEvent, Long.c_str(), kAdd));
  EXPECT_EQ(std::string(KMAX_NAME - 1, 'n'), std::string(KAList[keGEvent][1]));
  EXPECT_EQ(1, KUMAGetIndex(keGEvent, Long.c_str(), kVerify));
}

// Slots 1 to KMAX_ATTR - 1 are taken, so a new name gets 0, the same answer as "not found", while
// names already stored can still be looked up.
TEST_F(KUMAGetIndexTest, FullRowRefusesWithoutWritingPastIt)
{
  for (int I = 1; I < KMAX_ATTR; ++I)
    snprintf(KAList[keNFeature][I], KMAX_NAME, "f%d", I);
  EXPECT_EQ(KMAX_ATTR - 1, KUMAGetIndex(keNFeature, "F1023", kVerify));
  EXPECT_EQ(0, KUMAGetIndex(keNFeature, "extra", kAdd));
  // Rows lie back to back in the table, so a write one slot past a row's end would land in slot 0
  // of the row after it.
  EXPECT_STREQ("", KAList[keOpsys][0]);
  EXPECT_EQ(0, KUMAGetIndex(keOpsys, "extra", kVerify));
}

// For keGRes and keGMetrics the name lands in KGRes or KGMetric, and the keGRes row of KAList
// stays empty; code that reads KAList directly will not see these names.
TEST_F(KUMAGetIndexTest, GenericKindsGoToTheRegistries)
{
  EXPECT_EQ(1, KUMAGetIndex(keGRes, "gpu", kAdd));
  EXPECT_STREQ("gpu", KGRes.Name[1]);
  EXPECT_STREQ("", KAList[keGRes][1]);
  EXPECT_EQ(1, KUMAGetIndex(keGMetrics, "temp", kAdd));
  EXPECT_STREQ("temp", KGMetric.Name[1]);
}

using KUGenericGetIndexTest = KUMAGetIndexTest;

// The first use of a topology name also stores its index in KSched. A repeat in another case
// returns the same index and leaves the count at 1. GResCount follows the names in the registry,
// five at the end here, including the ordinary "gpu".
TEST_F(KUGenericGetIndexTest, TopologyNamesAreRecordedOnce)
{
  EXPECT_EQ(1, KUGenericGetIndex(keGRes, "Socket", kAdd));
  EXPECT_EQ(1, KSched.SocketGResIndex);
  EXPECT_EQ(1, KSched.GResCount);
  EXPECT_EQ(1, KUGenericGetIndex(keGRes, "socket", kAdd));
  EXPECT_EQ(1, KSched.SocketGResIndex);
  EXPECT_EQ(1, KSched.GResCount);
  EXPECT_STREQ("", KGRes.Name[2]);

  EXPECT_EQ(2, KUGenericGetIndex(keGRes, "gpu", kSet));
  EXPECT_EQ(3, KUGenericGetIndex(keGRes, "CORE", kAdd));
  EXPECT_EQ(4, KUGenericGetIndex(keGRes, "numanode", kAdd));
  EXPECT_EQ(5, KUGenericGetIndex(keGRes, "Thread", kAdd));
  EXPECT_EQ(3, KSched.CoreGResIndex);
  EXPECT_EQ(4, KSched.NumaNodeGResIndex);
  EXPECT_EQ(5, KSched.ThreadGResIndex);
  EXPECT_EQ(5, KSched.GResCount);
}

TEST_F(KUGenericGetIndexTest, VerifyNeitherAddsNorCreatesTheRegistry)
{
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "gpu", kVerify));
  // The name table is not allocated until something needs to be stored, so Name can be null and
  // must be checked before it is read directly.
  EXPECT_EQ(nullptr, KGRes.Name);
  EXPECT_EQ(0, KSched.GResCount);
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "", kAdd));
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, nullptr, kAdd));
  EXPECT_EQ(0, KUGenericGetIndex(keOpsys, "gpu", kAdd));
}

// A configured size of 10 is replaced by 512, also in KSched.M itself, while 11 is kept as it is.
// The reset in between is needed because initialising an existing registry keeps what it holds.
TEST_F(KUGenericGetIndexTest, SmallConfiguredSizeIsRaisedTo512)
{
  KSched.M[kxoxGRes] = 10;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  EXPECT_EQ(512, KSched.M[kxoxGRes]);
  EXPECT_EQ(512, KGRes.Size);
  KGResReset();
  KSched.M[kxoxGRes] = 11;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  EXPECT_EQ(11, KGRes.Size);
}

TEST_F(KUGenericGetIndexTest, InitialiseTwiceKeepsTheNames)
{
  EXPECT_EQ(1, KUGenericGetIndex(keGRes, "gpu", kAdd));
  ASSERT_EQ(SUCCESS, KGResInitialize());
  EXPECT_STREQ("gpu", KGRes.Name[1]);
}

// A size of 12 gives 11 usable entries, as index 0 is reserved. The first name refused under kAdd
// is kept in OFOID and later ones do not replace it, so it shows where the overflow began; a
// refusal under kSet leaves no trace.
TEST_F(KUGenericGetIndexTest, FullRegistryRemembersTheFirstRefusedNameOnAdd)
{
  KSched.M[kxoxGRes] = 12;
  for (int I = 1; I < 12; ++I) {
    std::string N = "r" + std::to_string(I);
    ASSERT_EQ(I, KUGenericGetIndex(keGRes, N.c_str(), kAdd));
  }
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "late1", kSet));
  EXPECT_EQ(nullptr, KSched.OFOID[kxoxGRes]); // only an add remembers
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "late2", kAdd));
  ASSERT_NE(nullptr, KSched.OFOID[kxoxGRes]);
  EXPECT_STREQ("late2", KSched.OFOID[kxoxGRes]);
  EXPECT_EQ(0, KUGenericGetIndex(keGRes, "late3", kAdd));
  EXPECT_STREQ("late2", KSched.OFOID[kxoxGRes]);
  EXPECT_EQ(11, KUGenericGetIndex(keGRes, "R11", kVerify)); // still found when full
}

// With no size configured the registry gets 32 entries, of which 31 can be used because "[NONE]"
// occupies entry 0. Looking that name up returns 0, just like an unknown one.
TEST_F(KUGenericGetIndexTest, MetricsRegistryDefaultsTo32WithNoneInEntryZero)
{
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  EXPECT_EQ(32, KSched.M[kxoxGMetric]);
  EXPECT_STREQ("[NONE]", KGMetric.Name[0]);
  EXPECT_EQ(0, KUGenericGetIndex(keGMetrics, "[NONE]", kVerify));
  for (int I = 1; I < 32; ++I) {
    std::string N = "m" + std::to_string(I);
    ASSERT_EQ(I, KUGenericGetIndex(keGMetrics, N.c_str(), kAdd));
  }
  EXPECT_EQ(0, KUGenericGetIndex(keGMetrics, "extra", kAdd));
  EXPECT_STREQ("extra", KSched.OFOID[kxoxGMetric]);
  EXPECT_EQ(7, KUGenericGetIndex(keGMetrics, "M7", kVerify));
}

// The second add must compare the shortened form. Comparing all 80 characters with the stored 63
// would never match, and each call would use up another entry.
TEST_F(KUGenericGetIndexTest, LongNamesAreCutTo63Characters)
{
  std::string Long(80, 'g');
  EXPECT_EQ(1, KUGenericGetIndex(keGRes, Long.c_str(), kAdd));
  EXPECT_EQ(std::string(KMAX_NAME - 1, 'g'), std::string(KGRes.Name[1]));
  EXPECT_EQ(1, KUGenericGetIndex(keGRes, Long.c_str(), kAdd));
  EXPECT_STREQ("", KGRes.Name[2]);
}

// The metrics registry has to follow the same rule with a 70-character name.
TEST_F(KUGenericGetIndexTest, LongNameIsNotAddedTwice)
{
  std::string Long(70, 'h');
  ASSERT_EQ(1, KUGenericGetIndex(keGMetrics, Long.c_str(), kAdd));
  EXPECT_EQ(1, KUGenericGetIndex(keGMetrics, Long.c_str(), kAdd));
  EXPECT_EQ(0, KUGenericGetIndex(keGMetrics, "other", kVerify));
}

TEST(KAttrType, NamesTheKinds)
{
  EXPECT_STREQ("Feature", KAttrType[keNFeature]);
  EXPECT_STREQ("GRes", KAttrType[keGRes]);
  EXPECT_STREQ("GMetric", KAttrType[keGMetrics]);
  // The table is indexed by kind and ends with a null pointer at keLAST.
  EXPECT_EQ(nullptr, KAttrType[keLAST]);
}

// The reset clears every byte of the table wherever it was written: the first and last bytes,
// bytes past a name's end, on both sides of a 4 KiB boundary, in slots of every row.
TEST(KAListResetTest, ClearsEveryWrittenByteOfTheTable)
{
  KAListReset();
  char *Base = &KAList[0][0][0];
  const size_t Size = sizeof(KAList);
  // The first page boundary inside the table.
  const uintptr_t A = reinterpret_cast<uintptr_t>(Base);
  // Setting the low 12 bits and adding 1 gives the next page start strictly above A. For A =
  // 0x12F20 that is 0x13000, so Edge is 0xE0, or 224. If A is itself on a boundary, Edge becomes
  // 4096 and not 0, which keeps the offset Edge - 1 inside the table.
  const size_t Edge = static_cast<size_t>(((A | 4095) + 1) - A);
  // Both offsets around the boundary must lie in the table, or the rows below would write outside
  // it.
  ASSERT_LT(Edge + 1, Size);
  struct Row {
    const char *Name;
    size_t At;
  } const Rows[] = {
      {"first byte", 0},
      {"last byte", Size - 1},
      {"past a name's end", static_cast<size_t>(&KAList[keNFeature][3][KMAX_NAME - 2] - Base)},
      {"before a page boundary", Edge - 1},
      {"after a page boundary", Edge},
      {"last row's first slot", static_cast<size_t>(&KAList[keLAST - 1][0][0] - Base)},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Base[R.At] = 'x';
    // A second write in another place makes sure that one reset clears several separate spots, not
    // just the one a row names.
    strcpy(KAList[keOpsys][1], "linux");
    KAListReset();
    EXPECT_EQ('\0', Base[R.At]);
    EXPECT_STREQ("", KAList[keOpsys][1]);
  }
  // All written at once, then cleared: nothing non-zero is left anywhere.
  for (const Row &R : Rows)
    Base[R.At] = 'y';
  KAListReset();
  size_t NonZero = 0;
  // Looks at every byte, since string comparisons would stop at the first zero and miss leftovers
  // behind it. Counting them gives one failure with a total instead of one per byte.
  for (size_t I = 0; I < Size; I++)
    NonZero += (Base[I] != '\0') ? 1 : 0;
  EXPECT_EQ(0u, NonZero);
}
