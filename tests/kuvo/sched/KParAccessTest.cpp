/*
 * Checks the conversion between partition access sets and text. A set is a bitmap whose bit
 * numbers are slots in the partition table KPar, so tests add partitions first and then reason in
 * slots. KPALToString writes names in slot order, KPALFromString reads names, and
 * KPALFromRangeString also reads number ranges. The mode decides what an unknown name does:
 * kVerify fails, kSet skips it and kAdd creates the partition.
 */
#include "KParAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KPar.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"

namespace {

class KPALTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    KSched.SharedPtIndex = -1;
    // Takes slot 0, so the first partition a test adds gets slot 1, the next slot 2 and so on. The
    // expected bit numbers below rest on this.
    KParAdd("ALL", nullptr);
  }
  void TearDown() override
  {
    KParReset();
    KUFree(&KSched.OFOID[kxoPar]);
  }

  static int Slot(const char *Name)
  {
    kpar_t *P = nullptr;
    if (KParFind(Name, &P) == FAILURE)
      return -1;
    return P->Index;
  }

  // The slots whose bits are set, as text ("1,3").
  static std::string Bits(const kbitmap_t &PAL)
  {
    std::string Out;
    // The upper bound is included, so a stray bit at KMAX_PAR would show up too.
    for (int I = 0; I <= KMAX_PAR; I++) {
      if (bmisset(&PAL, I) == FALSE)
        continue;
      if (!Out.empty())
        Out += ",";
      Out += std::to_string(I);
    }
    return Out;
  }

  kbitmap_t PAL;
  char Buf[KMAX_LINE];
};

TEST_F(KPALTest, ToStringWritesTheNamedPartitions)
{
  KParAdd("a", nullptr);
  KParAdd("b", nullptr);

  EXPECT_STREQ("[NONE]", KPALToString(&PAL, ",", Buf));
  EXPECT_STREQ("[NONE]", KPALToString(nullptr, ",", Buf));
  bmset(&PAL, 0);
  // The set is not empty, so "[NONE]" does not appear, yet bit 0 adds no name.
  EXPECT_STREQ("", KPALToString(&PAL, ",", Buf)) << "the global partition is never written";
  bmset(&PAL, 1);
  bmset(&PAL, 2);
  EXPECT_STREQ("a,b", KPALToString(&PAL, ",", Buf));
  // A null delimiter selects the bracketed form.
  EXPECT_STREQ("[a][b]", KPALToString(&PAL, nullptr, Buf));
  EXPECT_STREQ("a b", KPALToString(&PAL, " ", Buf));
  EXPECT_EQ(nullptr, KPALToString(&PAL, ",", nullptr));
}

// A list longer than a line is cut at the line's last byte, inside a name or a delimiter as
// it falls, for each form.
TEST_F(KPALTest, ToStringCutsALongListAtTheLineEnd)
{
  std::string Comma, Bracket;
  for (int I = 1; I < KMAX_PAR; I++) {
    // Adding 10 keeps the number at two digits, so all names have the same length and stay within
    // KMAX_NAME.
    const std::string Name = std::string(KMAX_NAME - 4, 'a' + I % 26) + std::to_string(10 + I);
    ASSERT_EQ(SUCCESS, KParAdd(Name.c_str(), nullptr));
    bmset(&PAL, Slot(Name.c_str()));
    Comma += (Comma.empty() ? "" : ",") + Name;
    Bracket += "[" + Name + "]";
  }
  ASSERT_GT(Comma.size(), static_cast<size_t>(KMAX_LINE)) << "the fixture must pass a line";
  // One byte of the line is kept for the terminator.
  EXPECT_EQ(Comma.substr(0, KMAX_LINE - 1), std::string(KPALToString(&PAL, ",", Buf)));
  EXPECT_EQ(Bracket.substr(0, KMAX_LINE - 1), std::string(KPALToString(&PAL, nullptr, Buf)));
}

TEST_F(KPALTest, ToStringSkipsDestroyedSlotsAndStopsAtUnusedOnes)
{
  KParAdd("a", nullptr);
  kpar_t *B = nullptr;
  KParAdd("b", &B);
  KParAdd("c", nullptr);
  // Leaves a gap at slot 2 between two used ones. Its bit stays in the set, as does bit 9 for a
  // slot that was never used.
  KParDestroy(&B);
  for (int I : {1, 2, 3, 9})
    bmset(&PAL, I);
  EXPECT_STREQ("a,c", KPALToString(&PAL, ",", Buf));
}

TEST_F(KPALTest, ToStringCutsAtTheBufferSize)
{
  for (int I = 1; I < KMAX_PAR; I++) {
    std::string Name = std::string(60, 'x') + std::to_string(I);
    ASSERT_EQ(SUCCESS, KParAdd(Name.c_str(), nullptr));
    bmset(&PAL, I);
  }
  KPALToString(&PAL, ",", Buf);
  EXPECT_EQ((size_t)KMAX_LINE - 1, strlen(Buf));
}

TEST_F(KPALTest, FromStringSplitsAtEverySeparator)
{
  KParAdd("a", nullptr);
  KParAdd("b", nullptr);
  // The last row shows that blanks around a comma yield no empty names.
  const char *Rows[] = {"[a][b]", "a:b", "a,b", "a b", "a|b", "a\tb", "a&b", "a^b", " a , b "};
  for (const char *Text : Rows) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(SUCCESS, KPALFromString(Text, kSet, &PAL));
    EXPECT_EQ("1,2", Bits(PAL));
  }
}

TEST_F(KPALTest, FromStringReadsOnlyUpToTheFirstCommentMark)
{
  KParAdd("a", nullptr);
  KParAdd("b", nullptr);
  for (const char *Text : {"a;b", "a#b", "a\nb"}) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(SUCCESS, KPALFromString(Text, kSet, &PAL));
    EXPECT_EQ("1", Bits(PAL));
  }
}

TEST_F(KPALTest, FromStringHandlesMissingPartitionsByMode)
{
  KParAdd("a", nullptr);

  EXPECT_EQ(FAILURE, KPALFromString("a,missing,a", kVerify, &PAL));
  // The first "a" had set its bit before the missing name made the call fail.
  EXPECT_EQ("1", Bits(PAL)) << "bits set before the missing name stay";

  EXPECT_EQ(SUCCESS, KPALFromString("missing,a", kSet, &PAL));
  EXPECT_EQ("1", Bits(PAL));
  EXPECT_EQ(-1, Slot("missing")) << "only add mode creates partitions";

  EXPECT_EQ(SUCCESS, KPALFromString("a,new", kAdd, &PAL));
  // "ALL" and "a" hold slots 0 and 1, so the new partition gets the next one.
  EXPECT_EQ(2, Slot("new"));
  EXPECT_EQ("1,2", Bits(PAL));
}

TEST_F(KPALTest, FromStringRefusesEmptyAndOversizedTextLeavingTheSetAlone)
{
  bmset(&PAL, 5);
  EXPECT_EQ(FAILURE, KPALFromString("", kAdd, &PAL));
  EXPECT_EQ(FAILURE, KPALFromString(nullptr, kAdd, &PAL));
  // KMAX_LINE characters plus the terminator do not fit in a line.
  std::string Long(KMAX_LINE, 'p');
  EXPECT_EQ(FAILURE, KPALFromString(Long.c_str(), kAdd, &PAL));
  EXPECT_EQ("5", Bits(PAL));
  EXPECT_EQ('\0', KPar[1].Name[0]) << "no partition was made from the refused text";
  EXPECT_EQ(FAILURE, KPALFromString("a", kAdd, nullptr));
}

TEST_F(KPALTest, FromStringInAddModeSkipsNamesWhenTheTableIsFull)
{
  for (int I = 1; I < KMAX_PAR; I++)
    ASSERT_EQ(SUCCESS, KParAdd(("p" + std::to_string(I)).c_str(), nullptr));
  // The name that finds no free slot is dropped without failing the call, and "p2" after it is
  // still read.
  EXPECT_EQ(SUCCESS, KPALFromString("p1,overflow,p2", kAdd, &PAL));
  EXPECT_EQ("1,2", Bits(PAL));
}

TEST_F(KPALTest, FromRangeStringReadsNumbersAndRanges)
{
  EXPECT_EQ(SUCCESS, KPALFromRangeString("1-3", &PAL, kAdd));
  // The numbers are partition names. They equal the slots here just because the table held nothing
  // but "ALL".
  ASSERT_EQ(1, Slot("1"));
  ASSERT_EQ(2, Slot("2"));
  ASSERT_EQ(3, Slot("3"));
  EXPECT_EQ("1,2,3", Bits(PAL));

  // The earlier set 1,2,3 is replaced and not added to.
  EXPECT_EQ(SUCCESS, KPALFromRangeString("2,[3]", &PAL, kSet));
  EXPECT_EQ("2,3", Bits(PAL));
}

TEST_F(KPALTest, FromRangeStringCapsRangesAtTheLastSlotNumber)
{
  EXPECT_EQ(SUCCESS, KPALFromRangeString("5-100", &PAL, kAdd));
  EXPECT_NE(-1, Slot("31"));
  EXPECT_EQ(-1, Slot("32"));
  EXPECT_EQ(-1, Slot("4"));
  int Set = 0;
  for (int I = 0; I <= KMAX_PAR; I++)
    Set += (bmisset(&PAL, I) == TRUE);
  // Names 5 to 31 make 27 partitions. They fill slots 1 to 27, so it is the count that is checked
  // and not the bit numbers.
  EXPECT_EQ(27, Set);
}

TEST_F(KPALTest, FromRangeStringReadsALeadingNumberAsANumber)
{
  KParAdd("2nd", nullptr);
  EXPECT_EQ(SUCCESS, KPALFromRangeString("2nd", &PAL, kSet));
  EXPECT_EQ("", Bits(PAL)) << "the token reads as partition 2, which does not exist";
  EXPECT_EQ(SUCCESS, KPALFromRangeString("2nd", &PAL, kAdd));
  // "2nd" already holds slot 1, so the new partition named "2" gets slot 2.
  EXPECT_EQ(2, Slot("2"));
  EXPECT_EQ("2", Bits(PAL));
}

TEST_F(KPALTest, FromRangeStringStripsListTypeMarks)
{
  KParAdd("a", nullptr);
  KParAdd("b", nullptr);
  struct Row { const char *Text, *Want; };
  // Unlike in KPALFromString, & and ^ do not separate names here. They are stripped from the ends
  // of a name, and inside one they cut off the rest, so "a&b" gives just "a".
  const Row Rows[] = {{"[a]&", "1"}, {"&a,^b", "1,2"}, {"a&b", "1"}, {"a^b", "1"}, {"a:b", "1,2"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Text);
    EXPECT_EQ(SUCCESS, KPALFromRangeString(R.Text, &PAL, kSet));
    EXPECT_EQ(R.Want, Bits(PAL));
  }
}

TEST_F(KPALTest, FromRangeStringOutsideAddModeCreatesNothing)
{
  bmset(&PAL, 7);
  EXPECT_EQ(SUCCESS, KPALFromRangeString("x,4-6", &PAL, kSet));
  // Bit 7 is gone: the set is cleared even when no name in the text is found.
  EXPECT_EQ("", Bits(PAL));
  EXPECT_EQ('\0', KPar[1].Name[0]);
  // A null text succeeds here, whereas KPALFromString refuses it.
  EXPECT_EQ(SUCCESS, KPALFromRangeString(nullptr, &PAL, kAdd));
  EXPECT_EQ(FAILURE, KPALFromRangeString("a", nullptr, kAdd));
}

TEST_F(KPALTest, TextAndSetsRoundTrip)
{
  for (const char *Name : {"batch", "fast", "gpu"})
    KParAdd(Name, nullptr);
  ASSERT_EQ(SUCCESS, KPALFromString("gpu,batch", kVerify, &PAL));
  // The names come back in slot order and not in the order they were given.
  EXPECT_STREQ("batch,gpu", KPALToString(&PAL, ",", Buf));
  kbitmap_t Back;
  // The bracketed form must be readable as input too; a comparison result of 0 means equal sets.
  ASSERT_EQ(SUCCESS, KPALFromString(KPALToString(&PAL, nullptr, Buf), kVerify, &Back));
  EXPECT_EQ(0, bmcompare(&PAL, &Back));
}

} // namespace
