/*
 * Checks the growable bit set, the bm functions that work on it, its conversion to and from lists
 * of names, and the feature comparison built on it. Most tests build a set with Of, apply one
 * operation and read the bits back with BitsOf, so what they compare is the content; Size, BM and
 * IsInline are checked separately where storage matters. Storage follows the highest bit ever set,
 * at first inside the object and beyond InlineBytes in a block of its own. The tests of copies and
 * moves run over a table of sets of both kinds. The feature tests fill the global KFeatures, which
 * their fixture resets around each test.
 */
#include "KUBitmap.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kuvo-global.h"

namespace {

// The bits may come in any order; the set ends up with just enough bytes for the highest one.
kbitmap_t Of(std::initializer_list<unsigned int> Bits)
{
  kbitmap_t B;
  for (unsigned int Bit : Bits)
    bmset(&B, Bit);
  return B;
}

// The set bits, read back one by one below Limit.
std::vector<unsigned int> BitsOf(const kbitmap_t &B, unsigned int Limit = 64)
{
  // Bits at or above Limit are not seen, so tests that use higher bits must pass a larger limit
  // than the default.
  std::vector<unsigned int> Out;
  for (unsigned int i = 0; i < Limit; i++)
    if (bmisset(&B, i))
      Out.push_back(i);
  return Out;
}

using Bits = std::vector<unsigned int>;

// The index in the table is the bit number. Entry 0 is a placeholder that is neither written nor
// read as a name, and the null pointer ends the table.
const char *Names[] = {"[NONE]", "name1", "name2", "name3", nullptr};

} // namespace

TEST(kbitmap_t, EmptySetHoldsNoStorage)
{
  kbitmap_t B;
  EXPECT_EQ(nullptr, B.BM);
  EXPECT_EQ(0u, B.Size);
  // The last value is the highest possible bit number, so the range test has to hold there without
  // wrapping around.
  for (unsigned int Bit : {0u, 1u, 7u, 8u, 1000u, 0xffffffffu})
    EXPECT_EQ(FALSE, bmisset(&B, Bit)) << Bit;
  bmunset(&B, 5);
  EXPECT_EQ(nullptr, B.BM); // nothing allocated
  EXPECT_EQ(0u, B.Size);
  EXPECT_EQ("<empty>", B.ToString());
  EXPECT_EQ(FALSE, bmisset(static_cast<const kbitmap_t *>(nullptr), 0));
}

TEST(kbitmap_t, SetGrowsExactlyToTheBitsByte)
{
  kbitmap_t B;
  // Bit 17 is bit 1 of byte 2, so three bytes are needed. The text shows each byte with its lowest
  // bit first, which puts the 1 in second place of the third group.
  B.Set(17);
  EXPECT_EQ(3u, B.Size);
  EXPECT_EQ("00000000_00000000_01000000", B.ToString());
  B.Set(3);
  EXPECT_EQ(3u, B.Size); // no growth for a lower bit
  EXPECT_EQ("00010000_00000000_01000000", B.ToString());
  B.Set(24);
  EXPECT_EQ(4u, B.Size);
  EXPECT_EQ((Bits{3, 17, 24}), BitsOf(B));
}

TEST(kbitmap_t, UnsetNeverShrinks)
{
  kbitmap_t B = Of({2, 20});
  bmunset(&B, 20);
  bmunset(&B, 500); // beyond the storage: already clear
  EXPECT_EQ(3u, B.Size);
  EXPECT_EQ((Bits{2}), BitsOf(B));
  EXPECT_EQ(FALSE, bmisclear(&B));
  // Whether the set is clear depends on the bits, not on Size: three zero bytes remain and it
  // still counts as clear.
  bmunset(&B, 2);
  EXPECT_EQ(TRUE, bmisclear(&B));
  EXPECT_EQ(3u, B.Size);
}

TEST(kbitmap_t, CopiesAreIndependent)
{
  kbitmap_t A = Of({1, 9});
  kbitmap_t B(A);
  EXPECT_EQ(A.Size, B.Size);
  EXPECT_NE(A.BM, B.BM);
  bmset(&B, 4);
  EXPECT_EQ((Bits{1, 9}), BitsOf(A));
  EXPECT_EQ((Bits{1, 4, 9}), BitsOf(B));

  // C begins with four bytes and takes a source of two, so both its old bit 30 and its old size
  // have to go.
  kbitmap_t C = Of({30});
  C = A;
  EXPECT_EQ((Bits{1, 9}), BitsOf(C));
  EXPECT_EQ(2u, C.Size);

  kbitmap_t Empty;
  C = Empty;
  EXPECT_EQ(nullptr, C.BM);
  EXPECT_EQ(0u, C.Size);

  // An assignment that released the target before reading the source would lose the bits here.
  kbitmap_t &Self = A;
  A = Self;
  EXPECT_EQ((Bits{1, 9}), BitsOf(A));
}

TEST(kbitmap_t, MovesTakeTheStorage)
{
  kbitmap_t A = Of({5});
  kbitmap_t B(std::move(A));
  EXPECT_EQ((Bits{5}), BitsOf(B));
  EXPECT_EQ(nullptr, A.BM); // a moved-from set is empty
  kbitmap_t C;
  C = std::move(B);
  EXPECT_EQ((Bits{5}), BitsOf(C));
  EXPECT_EQ(0u, B.Size);
}

TEST(kbitmap_t, ClearReleasesTheStorage)
{
  kbitmap_t B = Of({40});
  B.clear();
  EXPECT_EQ(nullptr, B.BM);
  EXPECT_EQ(0u, B.Size);
  bmset(&B, 1);
  // The function form has to leave the same state as the clear method above, and it also accepts
  // null.
  bmclear(&B);
  EXPECT_EQ(nullptr, B.BM);
  bmclear(static_cast<kbitmap_t *>(nullptr));
}

// The storage kinds a set can be in: its own bytes (up to InlineBytes) or a block of its
// own; each row is a set of bits that ends in one of them.
struct StorageRow {
  const char *Name;
  // Kept in ascending order, because the tests take the last entry as the highest bit and work out
  // the expected Size from it.
  Bits Set;
  bool Inline; // the bytes lie in the set itself
};
// N bytes hold bits 0 to 8N - 1, so the very next bit is the first that needs a block.
const unsigned int LastInlineBit = kbitmap_t::InlineBytes * 8 - 1;
const StorageRow StorageRows[] = {
  {"one low bit", {0}, true},
  {"the last inline bit", {3, LastInlineBit}, true},
  {"the first bit past the inline bytes", {1, LastInlineBit + 1}, false},
  {"a wide set", {2, 70, 149, 400}, false},
};

TEST(kbitmap_t, SmallSetsKeepTheirBitsInTheSet)
{
  for (const StorageRow &R : StorageRows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t B;
    for (unsigned int Bit : R.Set)
      bmset(&B, Bit);
    EXPECT_EQ(R.Inline, B.IsInline());
    // For the wide set the highest bit is 400, which gives 400 / 8 + 1 = 51 bytes.
    EXPECT_EQ(R.Set.back() / 8 + 1, B.Size);
    EXPECT_EQ(R.Set, BitsOf(B, 512));
  }
}

TEST(kbitmap_t, GrowingPastTheInlineBytesKeepsEveryBit)
{
  kbitmap_t B;
  Bits Want;
  // Bit by bit through the inline bytes and on into a block, growing it several times.
  for (unsigned int Bit = 1; Bit < 300; Bit += 7) {
    bmset(&B, Bit);
    Want.push_back(Bit);
    // Comparing the whole set after each bit ties a lost bit to the growth step that lost it.
    ASSERT_EQ(Want, BitsOf(B, 512)) << "after bit " << Bit;
    ASSERT_EQ(Bit / 8 + 1, B.Size);
    ASSERT_EQ(Bit / 8 < kbitmap_t::InlineBytes, B.IsInline()) << Bit;
  }
  // A cleared set starts over inline.
  B.clear();
  EXPECT_EQ(nullptr, B.BM);
  bmset(&B, 5);
  EXPECT_TRUE(B.IsInline());
  EXPECT_EQ((Bits{5}), BitsOf(B, 512));

  // Whole-set growth crosses the boundary the same way.
  kbitmap_t All = Of({2});
  // 200 bits take 25 bytes, and bit 200 would be the first of byte 25, so it must read as clear.
  bmsetall(&All, 200);
  EXPECT_FALSE(All.IsInline());
  EXPECT_EQ(TRUE, bmissetall(&All, 200));
  EXPECT_EQ(FALSE, bmisset(&All, 200));
  kbitmap_t Not = Of({0, 9});
  // The count given to bmnot is in bytes, not bits. Bytes the set did not have count as zero and
  // so become all ones, which the last bit checked below confirms.
  bmnot(&Not, kbitmap_t::InlineBytes + 4);
  EXPECT_FALSE(Not.IsInline());
  EXPECT_EQ(FALSE, bmisset(&Not, 0));
  EXPECT_EQ(FALSE, bmisset(&Not, 9));
  EXPECT_EQ(TRUE, bmisset(&Not, 8 * (kbitmap_t::InlineBytes + 4) - 1));
  kbitmap_t Or = Of({1});
  bmor(&Or, &All);
  EXPECT_EQ(TRUE, bmissetall(&Or, 200));
}

// A set whose Size a caller lowered over its block (as a copy into existing storage does)
// still grows in that block, keeping its bits.
TEST(kbitmap_t, GrowsABlockWhoseSizeWasLowered)
{
  kbitmap_t B = Of({200});
  ASSERT_FALSE(B.IsInline());
  // Zeroes all 26 bytes while Size still gives their number. Once Size is 1, old content further
  // on could come back when the set grows again.
  memset(B.BM, 0, B.Size);
  B.BM[0] = 0x06; // bits 1 and 2
  B.Size = 1;
  bmset(&B, 3);
  EXPECT_EQ((Bits{1, 2, 3}), BitsOf(B, 512));
  // Bit 300 needs 38 bytes, more than the 26 the block was made with, so the set grows from its
  // lowered size past the old block.
  bmset(&B, 300);
  EXPECT_EQ((Bits{1, 2, 3, 300}), BitsOf(B, 512));
  EXPECT_EQ(300u / 8 + 1, B.Size);
}

// Copies, moves and assignments between every pair of storage kinds: the target gets the
// source's bits and nothing of its old ones, a copy never shares bytes with its source (a
// change to either after the copy shows in that one only) and a moved-from set is empty and
// usable again.
TEST(kbitmap_t, CopiesAndMovesBetweenStorageKinds)
{
  for (const StorageRow &From : StorageRows) {
    for (const StorageRow &To : StorageRows) {
      SCOPED_TRACE(std::string(From.Name) + " onto " + To.Name);
      auto Make = [](const StorageRow &R) {
        kbitmap_t B;
        for (unsigned int Bit : R.Set)
          bmset(&B, Bit);
        return B;
      };
      const unsigned int Mark = 5; // in no row's set, within every set's first byte
      {
        kbitmap_t Src = Make(From);
        kbitmap_t Dst(Src);
        EXPECT_EQ(From.Set, BitsOf(Dst, 512));
        EXPECT_EQ(From.Inline, Dst.IsInline());
        // Adds one bit to the source and takes one away, so shared bytes would show in the copy
        // whichever kind of change came through.
        bmset(&Src, Mark);
        bmunset(&Src, From.Set[0]);
        EXPECT_EQ(From.Set, BitsOf(Dst, 512)) << "the copy follows its source";
      }
      {
        kbitmap_t Src = Make(From);
        kbitmap_t Dst = Make(To);
        // The target already holds bits and perhaps a block. Growing, shrinking and switching
        // between inline and block storage are all covered by the pairs of rows.
        Dst = Src;
        EXPECT_EQ(From.Set, BitsOf(Dst, 512));
        EXPECT_EQ(Src.Size, Dst.Size);
        bmset(&Dst, Mark);
        EXPECT_EQ(From.Set, BitsOf(Src, 512)) << "the source follows its copy";
      }
      {
        kbitmap_t Src = Make(From);
        // For an inline set the bytes lie inside the source object, so moving cannot just hand
        // over a pointer; the bytes themselves have to be copied.
        kbitmap_t Dst(std::move(Src));
        EXPECT_EQ(From.Set, BitsOf(Dst, 512));
        EXPECT_EQ(nullptr, Src.BM);
        EXPECT_EQ(0u, Src.Size);
        // The moved-from set is used again: its new bits stay its own.
        bmset(&Src, Mark);
        EXPECT_EQ((Bits{Mark}), BitsOf(Src, 512));
        EXPECT_EQ(From.Set, BitsOf(Dst, 512)) << "the move left the bytes behind";
      }
      {
        kbitmap_t Src = Make(From);
        kbitmap_t Dst = Make(To);
        Dst = std::move(Src);
        EXPECT_EQ(From.Set, BitsOf(Dst, 512));
        EXPECT_EQ(nullptr, Src.BM);
        bmset(&Src, Mark);
        EXPECT_EQ(From.Set, BitsOf(Dst, 512)) << "the move left the bytes behind";
      }
    }
  }
}

TEST(kbitmap_t, SelfAssignmentKeepsTheSet)
{
  for (const StorageRow &R : StorageRows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t B;
    for (unsigned int Bit : R.Set)
      bmset(&B, Bit);
    kbitmap_t &Alias = B;
    B = Alias;
    EXPECT_EQ(R.Set, BitsOf(B, 512));
    // A move that empties its source afterwards would wipe the set when source and target are the
    // same object.
    B = std::move(Alias);
    EXPECT_EQ(R.Set, BitsOf(B, 512));
    EXPECT_EQ(R.Inline, B.IsInline());
    bmcopy(&B, &B);
    EXPECT_EQ(R.Set, BitsOf(B, 512));
  }
}

// Records holding sets move about in containers: each set must carry its bits along,
// its own bytes included, through every reallocation.
TEST(kbitmap_t, SetsInAGrowingVectorKeepTheirBits)
{
  // No room is reserved, so the vector reallocates several times while it fills and its sets move
  // to new addresses.
  std::vector<kbitmap_t> V;
  for (unsigned int I = 0; I < 200; I++) {
    V.emplace_back();
    bmset(&V.back(), I % 150);
    if (I % 3 == 0)
      bmset(&V.back(), 150 + I); // some go past the inline bytes
  }
  for (unsigned int I = 0; I < 200; I++) {
    SCOPED_TRACE(I);
    Bits Want{I % 150};
    if (I % 3 == 0)
      Want.push_back(150 + I);
    EXPECT_EQ(Want, BitsOf(V[I], 400));
    EXPECT_EQ(V[I].IsInline(), Want.back() / 8 < kbitmap_t::InlineBytes);
    // Writing through one set changes no other.
    bmset(&V[I], 399);
  }
  for (unsigned int I = 0; I + 1 < 200; I++)
    EXPECT_EQ(TRUE, bmisset(&V[I], 399));
  V.erase(V.begin()); // every later set moves down one place
  // V[0] is now the former set 1. V[2] is the former set 3, which also got bit 150 + 3 = 153.
  EXPECT_EQ((Bits{1, 399}), BitsOf(V[0], 400));
  EXPECT_EQ((Bits{3, 153, 399}), BitsOf(V[2], 400));
}

TEST(kbitmap_t, GetBitNumberWalksTheSetBits)
{
  kbitmap_t B = Of({2, 9, 31});
  // The cursor holds the last bit returned and the search goes on after it, so -1 means start at
  // bit 0. At the end both the result and the cursor become -1, and the next call begins again.
  int Cursor = -1;
  EXPECT_EQ(2, B.getbitnumber(&Cursor));
  EXPECT_EQ(2, Cursor);
  EXPECT_EQ(9, B.getbitnumber(&Cursor));
  EXPECT_EQ(31, B.getbitnumber(&Cursor));
  EXPECT_EQ(-1, B.getbitnumber(&Cursor));
  EXPECT_EQ(-1, Cursor);
  EXPECT_EQ(2, B.getbitnumber(&Cursor)); // starts over

  kbitmap_t Empty;
  Cursor = 7;
  EXPECT_EQ(-1, Empty.getbitnumber(&Cursor));
  EXPECT_EQ(7, Cursor); // untouched
  EXPECT_EQ(-1, B.getbitnumber(nullptr));

  // This set has storage but no bits, unlike the empty one above, so the search runs through it
  // and resets the cursor.
  kbitmap_t Zero = Of({3});
  bmunset(&Zero, 3);
  Cursor = -1;
  EXPECT_EQ(-1, Zero.getbitnumber(&Cursor));
  EXPECT_EQ(-1, Cursor);
}

TEST(bmsetbool, SetsOnlyForExactlyTrue)
{
  kbitmap_t B;
  struct Row { kbool_t To; kbool_t Want; };
  // All rows act on the same set, so their order matters: FALSE and NOTSET each follow a TRUE and
  // must clear a bit that is set.
  const Row Rows[] = {{TRUE, TRUE}, {FALSE, FALSE}, {TRUE, TRUE}, {NOTSET, FALSE}};
  for (const Row &R : Rows) {
    SCOPED_TRACE((int)R.To);
    bmsetbool(&B, 6, R.To);
    EXPECT_EQ(R.Want, bmisset(&B, 6));
  }
}

TEST(bmcopybit, CopiesOneBit)
{
  kbitmap_t From = Of({3});
  kbitmap_t To = Of({4});
  // The first call turns bit 3 on. The second copies a clear bit over a set one, so bit 4 goes
  // off.
  bmcopybit(&To, &From, 3);
  bmcopybit(&To, &From, 4);
  EXPECT_EQ((Bits{3}), BitsOf(To));
  bmcopybit(&To, nullptr, 3); // a missing set reads as clear
  EXPECT_EQ(Bits{}, BitsOf(To));
}

TEST(bmsetall, SetsTheLeadingBits)
{
  struct Row { unsigned int N; unsigned int Size; };
  // Size is the bit count divided by 8, rounded up: 8 bits fit one byte, 9 need two.
  const Row Rows[] = {{1, 1}, {7, 1}, {8, 1}, {9, 2}, {20, 3}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.N);
    kbitmap_t B;
    bmsetall(&B, R.N);
    EXPECT_EQ(R.Size, B.Size);
    Bits Want;
    for (unsigned int i = 0; i < R.N; i++)
      Want.push_back(i);
    EXPECT_EQ(Want, BitsOf(B));
    EXPECT_EQ(TRUE, bmissetall(&B, R.N));
    // One bit more must fail both inside the last byte, as with 7, and past the storage, as with
    // 8.
    EXPECT_EQ(FALSE, bmissetall(&B, R.N + 1));
  }
  kbitmap_t B;
  bmsetall(&B, 0);
  EXPECT_EQ(nullptr, B.BM);
  // Asking for no bits at all holds even for a set without storage.
  EXPECT_EQ(TRUE, bmissetall(&B, 0));
  EXPECT_EQ(FALSE, bmissetall(nullptr, 1));
}

TEST(bmissetall, AGapAnywhereFails)
{
  kbitmap_t B;
  bmsetall(&B, 16);
  bmunset(&B, 3);
  EXPECT_EQ(FALSE, bmissetall(&B, 16));
  EXPECT_EQ(TRUE, bmissetall(&B, 3));
}

TEST(bmcompare, MissingBytesCountAsZero)
{
  kbitmap_t Long = Of({3, 31});
  bmunset(&Long, 31); // 4 bytes, only bit 3
  kbitmap_t Short = Of({3});
  EXPECT_EQ(0, bmcompare(&Long, &Short));
  EXPECT_EQ(0, bmcompare(&Short, &Long));
  // Bit 30 lies in byte 3, which Short does not have, so the comparison must go on to the end of
  // the longer set.
  bmset(&Long, 30);
  EXPECT_EQ(1, bmcompare(&Long, &Short));

  kbitmap_t Empty, Empty2;
  EXPECT_EQ(0, bmcompare(&Empty, &Empty2));
  EXPECT_EQ(0, bmcompare(nullptr, nullptr));
  // The result means equal or different, not an order: a missing set differs from an empty one on
  // either side.
  EXPECT_EQ(1, bmcompare(nullptr, &Empty));
  EXPECT_EQ(1, bmcompare(&Empty, nullptr));
}

TEST(bmcopy, MakesAnExactCopy)
{
  kbitmap_t Src = Of({1, 12});
  kbitmap_t Dst = Of({40});
  bmcopy(&Dst, &Src);
  EXPECT_EQ(Src.Size, Dst.Size);
  EXPECT_EQ((Bits{1, 12}), BitsOf(Dst));
  // A missing source leaves the destination as it was and does not clear it.
  bmcopy(&Dst, nullptr);
  EXPECT_EQ((Bits{1, 12}), BitsOf(Dst));
}

TEST(bmor, AddsTheSourceBits)
{
  kbitmap_t Dst = Of({1});
  kbitmap_t Src = Of({2, 20});
  bmor(&Dst, &Src);
  EXPECT_EQ((Bits{1, 2, 20}), BitsOf(Dst));
  EXPECT_EQ((Bits{2, 20}), BitsOf(Src));

  // Trailing empty source bytes do not make the destination grow.
  kbitmap_t Sparse = Of({0, 60});
  bmunset(&Sparse, 60);
  kbitmap_t D2;
  bmor(&D2, &Sparse);
  EXPECT_EQ(1u, D2.Size);
  EXPECT_EQ((Bits{0}), BitsOf(D2));
  bmor(nullptr, &Src);
  bmor(&Dst, nullptr);
}

TEST(bmand, ClearsEverythingBeyondTheSource)
{
  kbitmap_t Dst = Of({0, 3, 8, 17, 30});
  kbitmap_t Src = Of({3, 5});
  // Bit 0 goes because the source byte lacks it, bits 8, 17 and 30 because the source has no such
  // bytes. Bit 5 is in the source only and is not added.
  bmand(&Dst, &Src);
  EXPECT_EQ((Bits{3}), BitsOf(Dst));
  EXPECT_EQ(4u, Dst.Size); // never shrinks, never grows

  kbitmap_t Small = Of({2});
  kbitmap_t Big = Of({2, 40});
  bmand(&Small, &Big);
  EXPECT_EQ(1u, Small.Size);
  EXPECT_EQ((Bits{2}), BitsOf(Small));
}

TEST(bmnot, InvertsWholeBytes)
{
  kbitmap_t B;
  bmnot(&B, 2);
  EXPECT_EQ(2u, B.Size);
  Bits All16;
  for (unsigned int i = 0; i < 16; i++)
    All16.push_back(i);
  EXPECT_EQ(All16, BitsOf(B));

  kbitmap_t C = Of({1, 9});
  // Bit 9 is in the second byte and stays. In the first byte only bit 1 was set, so it becomes the
  // only clear one.
  bmnot(&C, 1); // only the first byte
  Bits Want{0, 2, 3, 4, 5, 6, 7, 9};
  EXPECT_EQ(Want, BitsOf(C));
  EXPECT_EQ(2u, C.Size);

  bmnot(&C, 0);
  EXPECT_EQ(Want, BitsOf(C));
  bmnot(nullptr, 2);
}

TEST(bmtostring, RendersTheNamesOfSetBits)
{
  // A null delimiter means a comma, and "[" wraps each name in brackets instead of separating
  // them. Bit 4 is the index of the table's closing null, so rendering has to stop before it.
  struct Row { const char *Name; Bits Set; const char *Delim, *Empty, *Want; };
  const Row Rows[] = {
    {"default delimiter", {1, 3}, nullptr, nullptr, "name1,name3"},
    {"own delimiter", {1, 2, 3}, ":", nullptr, "name1:name2:name3"},
    {"bracket form", {1, 3}, "[", nullptr, "[name1][name3]"},
    {"bit 0 and bits past the table are never rendered", {0, 2, 4, 40}, ",", "NONE", "name2"},
    {"nothing set gives the empty text", {}, ",", "NONE", "NONE"},
    {"nothing set and no empty text", {0}, ",", "", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t B;
    for (unsigned int Bit : R.Set)
      bmset(&B, Bit);
    // The buffer form takes no size argument and may fill up to KMAX_LINE bytes, so a caller's
    // buffer must be at least that large.
    char Buf[KMAX_LINE];
    EXPECT_EQ(Buf, bmtostring(&B, Names, Buf, R.Delim, R.Empty));
    EXPECT_STREQ(R.Want, Buf);

    // Starts with old text to show that the string is replaced, not appended to, even when the
    // result is empty.
    std::string S = "old";
    EXPECT_EQ(SUCCESS, bmtostring(&B, Names, S, R.Delim, R.Empty));
    EXPECT_EQ(R.Want, S);
  }
}

TEST(bmtostring, RejectsMissingArguments)
{
  kbitmap_t B = Of({1});
  char Buf[KMAX_LINE];
  EXPECT_EQ(nullptr, bmtostring(nullptr, Names, Buf, nullptr, nullptr));
  EXPECT_EQ(nullptr, bmtostring(&B, nullptr, Buf, nullptr, nullptr));
  EXPECT_EQ(nullptr, bmtostring(&B, Names, (char *)nullptr, nullptr, nullptr));
  std::string S = "old";
  EXPECT_EQ(FAILURE, bmtostring(nullptr, Names, S, nullptr, nullptr));
  EXPECT_EQ(FAILURE, bmtostring(&B, nullptr, S, nullptr, nullptr));
  // A refused call leaves the caller's string untouched.
  EXPECT_EQ("old", S);
}

TEST(bmtostring, BufferFormCutsAtItsSize)
{
  // 40 names of 60 characters: far more than the 1024-byte buffer holds.
  std::vector<std::string> Long;
  std::vector<const char *> Table{"[NONE]"};
  for (int i = 0; i < 40; i++)
    Long.push_back(std::string(60, (char)('a' + i % 26)));
  // The pointers are taken only after Long is complete, because a push_back can move its strings
  // and make earlier pointers invalid.
  for (const std::string &S : Long)
    Table.push_back(S.c_str());
  Table.push_back(nullptr);

  kbitmap_t B;
  // 41 bits cover the placeholder at bit 0 and the 40 names after it.
  bmsetall(&B, 41);
  // The extra bytes are filled with a marker, so a write past KMAX_LINE would be seen.
  char Buf[KMAX_LINE + 16];
  memset(Buf, 'Z', sizeof(Buf));
  ASSERT_NE(nullptr, bmtostring(&B, Table.data(), Buf, ",", nullptr));
  EXPECT_EQ((size_t)KMAX_LINE - 1, strlen(Buf));
  EXPECT_EQ('Z', Buf[KMAX_LINE]); // nothing written past the buffer

  std::string S;
  bmtostring(&B, Table.data(), S, ",", nullptr);
  // The string form is not cut: 40 names of 60 characters and 39 commas make 2439.
  EXPECT_EQ(40u * 60 + 39, S.size());
}

TEST(bmfromstring, SetsTheBitsOfKnownNames)
{
  const char *Feat[] = {"[NONE]", "feat1", "feat2", "gpu", nullptr};
  // A name has to end at a delimiter, bracket, blank or operator to match, so "gpu=2" counts and
  // "gpux" does not.
  struct Row { const char *Name, *In, *Delim; Bits Want; };
  const Row Rows[] = {
    {"names without case", "feat1,FEAT2", nullptr, {1, 2}},
    {"unknown names are ignored", "feat3", nullptr, {}},
    {"brackets and blanks", "[gpu] [feat1]\tfeat2", nullptr, {1, 2, 3}},
    {"name followed by an operator", "gpu=2,feat1>1", nullptr, {1, 3}},
    {"name followed by other text", "gpux,feat1.a", nullptr, {}},
    {"own delimiter", "feat1|gpu", "|", {1, 3}},
    {"the none entry is never set", "[NONE],gpu", nullptr, {3}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t B = Of({0, 30}); // emptied first
    // Success does not mean that a name was found: a list of unknown names also succeeds and
    // leaves the set empty.
    EXPECT_EQ(SUCCESS, bmfromstring(R.In, Feat, &B, R.Delim));
    EXPECT_EQ(R.Want, BitsOf(B));
  }
}

TEST(bmfromstring, FailuresStillEmptyTheSet)
{
  const char *Feat[] = {"[NONE]", "feat1", nullptr};
  kbitmap_t B = Of({1});
  EXPECT_EQ(FAILURE, bmfromstring("", Feat, &B, nullptr));
  EXPECT_EQ(nullptr, B.BM);
  // The set is filled again before each call, so every failure has something to empty.
  B = Of({1});
  EXPECT_EQ(FAILURE, bmfromstring(nullptr, Feat, &B, nullptr));
  EXPECT_EQ(nullptr, B.BM);
  B = Of({1});
  EXPECT_EQ(FAILURE, bmfromstring("feat1", nullptr, &B, nullptr));
  EXPECT_EQ(nullptr, B.BM);
  EXPECT_EQ(FAILURE, bmfromstring("feat1", Feat, nullptr, nullptr));
}

TEST(bmfromstring, RoundTripsThroughBmtostring)
{
  kbitmap_t B = Of({1, 3});
  char Buf[KMAX_LINE];
  bmtostring(&B, Names, Buf, nullptr, nullptr);
  kbitmap_t Back;
  // The default delimiter is the same in both directions, so "name1,name3" gives back bits 1 and
  // 3.
  ASSERT_EQ(SUCCESS, bmfromstring(Buf, Names, &Back, nullptr));
  EXPECT_EQ(0, bmcompare(&B, &Back));
}

// KFeatures is global and its length decides which bits are compared, so it is rebuilt before each
// test and reset afterwards.
class KAttrSubsetTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KFeaturesReset();
    // Fills index 0, so that feature f1 gets bit 1 and the names match the bit numbers used in the
    // rows.
    KFeatures.push_back("[NONE]");
    for (int i = 1; i < 12; i++)
      KFeatures.push_back("f" + std::to_string(i)); // bits 0..11 are features
  }
  void TearDown() override { KFeaturesReset(); }
};

TEST_F(KAttrSubsetTest, ComparesRequiredWithAvailableFeatures)
{
  // An empty requirement holds for AND and NOT, but not for OR, which needs a shared bit. The
  // table has 12 entries, so bit 12 is the first one ignored, and a requirement for it cannot make
  // AND fail or OR succeed.
  struct Row { const char *Name; Bits Avl, Req; KCLogicEnum Mode; kbool_t Want; };
  const Row Rows[] = {
    {"AND, all present", {1, 2, 9}, {1, 9}, kclAND, TRUE},
    {"AND, one missing", {1, 2}, {1, 9}, kclAND, FALSE},
    {"AND, empty requirement", {1}, {}, kclAND, TRUE},
    {"OR, one shared", {2, 10}, {1, 10}, kclOR, TRUE},
    {"OR, none shared", {2}, {1, 3}, kclOR, FALSE},
    {"OR, empty requirement", {1}, {}, kclOR, FALSE},
    {"NOT, none shared", {2}, {1, 3}, kclNOT, TRUE},
    {"NOT, one shared", {2, 3}, {1, 3}, kclNOT, FALSE},
    {"NOT, empty requirement", {1}, {}, kclNOT, TRUE},
    {"bits past the feature table are not examined (AND)", {1}, {1, 12, 40}, kclAND, TRUE},
    {"bits past the feature table are not examined (OR)", {12}, {12}, kclOR, FALSE},
    {"other modes act as OR", {4}, {4}, (KCLogicEnum)3, TRUE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kbitmap_t Avl, Req;
    for (unsigned int Bit : R.Avl)
      bmset(&Avl, Bit);
    for (unsigned int Bit : R.Req)
      bmset(&Req, Bit);
    EXPECT_EQ(R.Want, KAttrSubset(&Avl, &Req, R.Mode));
  }
}

TEST_F(KAttrSubsetTest, MissingMapsGiveFalse)
{
  kbitmap_t B = Of({1});
  EXPECT_EQ(FALSE, KAttrSubset(nullptr, &B, kclAND));
  // Even NOT gives FALSE when a map is missing, although an empty requirement would give TRUE, so
  // null is not treated as an empty set.
  EXPECT_EQ(FALSE, KAttrSubset(&B, nullptr, kclNOT));
}
