/*
 * Checks the two string hash functions and the chained hash table built on them. An entry's bucket
 * is given by the low HashSize bits of KUGenHash of its name, so the tests can pick names that
 * land in chosen buckets and predict chain lengths, growth and the order of a walk. The table
 * stores object pointers and releases them only through a free function passed to the call, which
 * is why the tests track who owns each object and count the releases. Walks keep their place in a
 * separate khashiter_t that KUHTIterInit must prepare first.
 */
#include "KUHash.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ktest::Dup;

namespace {

// Free function that counts what it releases.
int HashReleased = 0;
// Stands in for KUFree where a test needs to know how many objects were released. Entries without
// an object are not counted, and the count starts at 0 in each fixture test.
int HashCountingFree(void **P)
{
  if (P != nullptr && *P != nullptr) {
    HashReleased++;
    KUFree(P);
  }
  return SUCCESS;
}

// Names (from a running counter) whose bucket among 2^Bits buckets is Bucket.
std::vector<std::string> NamesInBucket(unsigned int Bucket, int Bits, int Count, int Seed = 0)
{
  std::vector<std::string> Out;
  // Tries k0, k1, k2 and so on and keeps the names that fit, about one in 2^Bits. A different Seed
  // starts further along and so gives other names.
  for (int i = Seed; (int)Out.size() < Count; i++) {
    std::string N = "k" + std::to_string(i);
    // The cast matters because KUGenHash returns a signed int. For Bits = 2 the mask is 3: the
    // hash of "a" is 0x58d68708 and gives bucket 0, that of "b" is 0x7ff5c395 and gives bucket 1.
    if (((unsigned int)KUGenHash(N.c_str()) & ((1u << Bits) - 1)) == Bucket)
      Out.push_back(N);
  }
  return Out;
}

class KUHashTest : public ::testing::Test {
 protected:
  void SetUp() override { HashReleased = 0; }
  // Runs after every test, on a table that was already freed or never used as well. The objects
  // still held are released here, so a test that stores addresses of its own variables has to set
  // FreeFn to null first.
  void TearDown() override { KUHTFree(&HT, TRUE, FreeFn); }

  // The empty braces give a table without buckets; the first KUHTAdd creates them, so most tests
  // do not call KUHTCreate.
  khash_t HT{};
  kfreefn_t FreeFn = KUFree; // releases what the table holds at the end; null for stack objects
};

// The table's bucket order, and with it walks and rendered text, rests on this function, so a
// change in its results would alter far more than these values.
TEST(KUHashLittle, MatchesThePublishedTestValues)
{
  struct Row { const char *Name, *Key; uint32_t Init, Want; };
  const Row Rows[] = {
    {"empty key", "", 0, 0xdeadbeef},
    {"empty key, initval deadbeef", "", 0xdeadbeef, 0xbd5b7dde},
    {"Four score, initval 0", "Four score and seven years ago", 0, 0x17770551},
    {"Four score, initval 1", "Four score and seven years ago", 1, 0xcd628161},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The length comes from strlen, so the terminating null is not hashed, and an empty key is
    // valid.
    EXPECT_EQ(R.Want, KUHashLittle(R.Key, strlen(R.Key), R.Init));
  }
}

TEST(KUHashLittle, ReadsOnlyTheGivenBytes)
{
  // the same 30 bytes inside a longer buffer hash the same
  const char Longer[] = "Four score and seven years ago, our fathers";
  // Byte 30 is a comma here but the terminating null in the row above. The equal result shows that
  // nothing past the given length enters the hash.
  EXPECT_EQ(0x17770551u, KUHashLittle(Longer, 30, 0));
}

TEST(KUGenHash, IsHashLittleWithInitialValueZero)
{
  // The casts bring the unsigned constants to the signed return type; 0xdeadbeef does not fit an
  // int as it stands.
  EXPECT_EQ((int)0x58d68708, KUGenHash("a"));
  EXPECT_EQ((int)0x7ff5c395, KUGenHash("b"));
  EXPECT_EQ((int)0xdeadbeef, KUGenHash(""));
}

TEST(KUGetHash, WeightsEachCharacterByPosition)
{
  struct Row { const char *Name, *In; unsigned long Want; };
  // The last factor is the character code less 46: 'a' is 97 and gives 51, 'b' is 98 and gives 52,
  // and 0xE9 read as -23 gives -69. The second position multiplies by 11 instead of 7 and shifts
  // its term left by one, so "ab" is 1376235 + 4410120 = 5786355.
  const Row Rows[] = {
    {"empty", "", 0},
    {"one character", "a", 1376235},   // 7 x 3855 x 51
    {"two characters", "ab", 5786355}, // + (11 x 3855 x 52) << 1
    // a negative term (0xE9 is -23 as a signed byte) is widened with its sign
    {"high byte", "\xe9", (unsigned long)(-1861965L)}, // 7 x 3855 x -69
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUGetHash(R.In));
  }
}

TEST_F(KUHashTest, UninitialisedTableAnswersWithoutBuckets)
{
  // Obj and Name start out non-null, so the checks below show that failing calls set them to null.
  void *Obj = &HT;
  char *Name = (char *)"x";
  khashiter_t It;
  KUHTIterInit(&It);

  EXPECT_EQ(FAILURE, KUHTGet(&HT, "a", &Obj, nullptr));
  EXPECT_EQ(nullptr, Obj);
  EXPECT_EQ(FAILURE, KUHTIterate(&HT, &Name, &Obj, nullptr, &It));
  EXPECT_EQ(nullptr, Name);
  EXPECT_EQ(TRUE, KUHTIsEmpty(&HT));
  EXPECT_EQ(FALSE, KUHTIsInitialized(&HT));
  EXPECT_EQ(FAILURE, KUHTRemove(&HT, "a", nullptr));

  // An entry may have no object. It still counts as an item, and adding it creates the buckets.
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "a", nullptr, nullptr, nullptr));
  // HashSize is the power of two, not the number of buckets: 2 means four.
  EXPECT_EQ(2, HT.HashSize);
  EXPECT_EQ(TRUE, KUHTIsInitialized(&HT));
  EXPECT_EQ(FALSE, KUHTIsEmpty(&HT));
}

TEST_F(KUHashTest, NullArgumentsFail)
{
  EXPECT_EQ(FAILURE, KUHTAdd(nullptr, "a", nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KUHTAdd(&HT, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KUHTGet(nullptr, "a", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KUHTIterInit(nullptr));
  EXPECT_EQ(FAILURE, KUHTClear(nullptr, TRUE, nullptr));
  std::string Out;
  EXPECT_EQ(FAILURE, KUHTToString(nullptr, Out));
}

TEST_F(KUHashTest, CreateGivesFourBucketsByDefault)
{
  ASSERT_EQ(SUCCESS, KUHTCreate(&HT, -1));
  EXPECT_EQ(2, HT.HashSize);
  EXPECT_EQ(0, HT.NumItems);
  // Freed so that the second KUHTCreate starts from a table without buckets.
  KUHTFree(&HT, FALSE, nullptr);

  ASSERT_EQ(SUCCESS, KUHTCreate(&HT, 5));
  EXPECT_EQ(5, HT.HashSize);
}

TEST_F(KUHashTest, AddingANameTwiceReplacesItsObject)
{
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "job1", Dup("first"), nullptr, HashCountingFree));
  // The free function given to the replacing call releases the object it pushes out, so "first" is
  // released here and "second" stays with the table.
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "job1", Dup("second"), nullptr, HashCountingFree));
  EXPECT_EQ(1, HT.NumItems);
  EXPECT_EQ(1, HashReleased);

  void *Obj = nullptr;
  ASSERT_EQ(SUCCESS, KUHTGet(&HT, "job1", &Obj, nullptr));
  EXPECT_STREQ("second", (char *)Obj);

  // a null object leaves the one there
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "job1", nullptr, nullptr, HashCountingFree));
  ASSERT_EQ(SUCCESS, KUHTGet(&HT, "job1", &Obj, nullptr));
  EXPECT_STREQ("second", (char *)Obj);
  EXPECT_EQ(1, HashReleased);
  // Updating an existing name is not a collision, though its bucket was already in use.
  EXPECT_EQ(0, HT.NumCollisions);
}

TEST_F(KUHashTest, FlagsAreCopiedInAndOut)
{
  kbitmap_t In;
  bmset(&In, 3);
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "n", nullptr, &In, nullptr));
  bmset(&In, 4); // the table holds its own copy

  kbitmap_t Out;
  ASSERT_EQ(SUCCESS, KUHTGet(&HT, "n", nullptr, &Out));
  EXPECT_EQ(TRUE, bmisset(&Out, 3));
  EXPECT_EQ(FALSE, bmisset(&Out, 4));

  // an update without flags keeps them; with flags replaces them
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "n", nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KUHTGet(&HT, "n", nullptr, &Out));
  EXPECT_EQ(TRUE, bmisset(&Out, 3));
  kbitmap_t Other;
  bmset(&Other, 9);
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "n", nullptr, &Other, nullptr));
  ASSERT_EQ(SUCCESS, KUHTGet(&HT, "n", nullptr, &Out));
  // Out still had bit 3 set from the call before, so this also shows that KUHTGet overwrites the
  // caller's flags and does not add to them.
  EXPECT_EQ(FALSE, bmisset(&Out, 3));
  EXPECT_EQ(TRUE, bmisset(&Out, 9));
}

TEST_F(KUHashTest, CaseInsensitiveFormsStoreLowercasedKeys)
{
  // The object is a local variable, which TearDown must not pass to KUFree.
  FreeFn = nullptr;
  int Obj = 1;
  ASSERT_EQ(SUCCESS, KUHTAddCI(&HT, "Alpha", &Obj, nullptr, nullptr));

  void *Got = nullptr;
  EXPECT_EQ(SUCCESS, KUHTGet(&HT, "alpha", &Got, nullptr));
  EXPECT_EQ(&Obj, Got);
  // The stored key is "alpha", and the plain lookup compares exactly. A name added through the CI
  // form is therefore found by the plain form only in lower case.
  EXPECT_EQ(FAILURE, KUHTGet(&HT, "Alpha", &Got, nullptr));
  EXPECT_EQ(SUCCESS, KUHTGetCI(&HT, "Alpha", &Got, nullptr));
  EXPECT_EQ(SUCCESS, KUHTGetCI(&HT, "ALPHA", &Got, nullptr));
  EXPECT_EQ(&Obj, Got);

  EXPECT_EQ(SUCCESS, KUHTRemoveCI(&HT, "aLPHA", nullptr));
  EXPECT_EQ(0, HT.NumItems);
}

TEST_F(KUHashTest, CaseInsensitiveKeysAreCutTo63Characters)
{
  const std::string Long(70, 'X');
  ASSERT_EQ(SUCCESS, KUHTAddCI(&HT, Long.c_str(), nullptr, nullptr, nullptr));

  EXPECT_EQ(SUCCESS, KUHTGet(&HT, std::string(63, 'x').c_str(), nullptr, nullptr));
  // Cutting happens on lookup too, so names that agree in their first 63 characters, case aside,
  // are one and the same entry to the CI forms.
  EXPECT_EQ(SUCCESS, KUHTGetCI(&HT, (std::string(63, 'x') + "other").c_str(), nullptr, nullptr));
}

TEST_F(KUHashTest, IntegerKeysUseTheirDecimalText)
{
  FreeFn = nullptr;
  int A = 1, B = 2;
  // The number becomes the text "42", so integer and string names share one key space: an entry
  // added as 42 and one added as "42" are the same.
  ASSERT_EQ(SUCCESS, KUHTAddInt(&HT, 42, &A, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KUHTAddInt(&HT, -7, &B, nullptr, nullptr));

  void *Got = nullptr;
  EXPECT_EQ(SUCCESS, KUHTGet(&HT, "42", &Got, nullptr));
  EXPECT_EQ(&A, Got);
  EXPECT_EQ(SUCCESS, KUHTGetInt(&HT, -7, &Got, nullptr));
  EXPECT_EQ(&B, Got);

  EXPECT_EQ(SUCCESS, KUHTRemoveInt(&HT, 42, nullptr));
  EXPECT_EQ(FAILURE, KUHTGetInt(&HT, 42, &Got, nullptr));
  EXPECT_EQ(nullptr, Got);
}

TEST_F(KUHashTest, AChainOfFourDoublesTheTableAtTheNextInsertion)
{
  FreeFn = nullptr;
  // Four names for bucket 0 of four, enough to build the longest chain allowed before the table
  // grows.
  const std::vector<std::string> Same = NamesInBucket(0, 2, 4);
  std::vector<int> Objs(6);
  for (int i = 0; i < 4; i++) {
    // Each entry gets its own flag bit, so a rebuild that mixed up entries or lost their flags
    // would show below.
    kbitmap_t BM;
    bmset(&BM, i);
    ASSERT_EQ(SUCCESS, KUHTAdd(&HT, Same[i].c_str(), &Objs[i], &BM, nullptr));
    // The fourth entry makes the chain four long but does not grow the table itself; growth waits
    // for the next insertion.
    EXPECT_EQ(2, HT.HashSize) << "after " << i + 1 << " entries";
  }
  EXPECT_EQ(4, HT.LongestChain);
  // The first entry finds its bucket empty, and each of the other three counts as one collision.
  EXPECT_EQ(3, HT.NumCollisions);

  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "other", &Objs[4], nullptr, nullptr));
  // One step in HashSize doubles the buckets, here from 4 to 8.
  EXPECT_EQ(3, HT.HashSize);
  EXPECT_EQ(5, HT.NumItems);

  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(Same[i]);
    void *Got = nullptr;
    kbitmap_t BM;
    ASSERT_EQ(SUCCESS, KUHTGet(&HT, Same[i].c_str(), &Got, &BM));
    EXPECT_EQ(&Objs[i], Got);
    EXPECT_EQ(TRUE, bmisset(&BM, i));
  }
  EXPECT_EQ(SUCCESS, KUHTGet(&HT, "other", nullptr, nullptr));
}

TEST_F(KUHashTest, RebuildKeepsTheOrderOfEntriesThatShareABucket)
{
  // two names that share a bucket among 4 and up to 32 buckets, entered in the order q, p
  const std::vector<std::string> Pair = NamesInBucket(5, 5, 2);
  // Bucket 5 of 32 is bucket 1 of 4 (5 & 3 = 1), so these four join the pair in one chain and
  // force the growth. Starting at 1000 keeps them apart from the pair's names.
  const std::vector<std::string> Fill = NamesInBucket(1, 2, 4, 1000);
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, Pair[1].c_str(), nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, Pair[0].c_str(), nullptr, nullptr, nullptr));
  for (const std::string &N : Fill)
    ASSERT_EQ(SUCCESS, KUHTAdd(&HT, N.c_str(), nullptr, nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KUHTAdd(&HT, "last", nullptr, nullptr, nullptr));
  // Makes sure that a rebuild took place, without which the order would prove nothing.
  ASSERT_GE(HT.HashSize, 3);

  std::vector<std::string> Order;
  khashiter_t It;
  char *Name;
  KUHTIterInit(&It);
  while (KUHTIterate(&HT, &Name, nullptr, nullptr, &It) == SUCCESS)
    Order.push_back(Name);
  // Two names of the pair, four fillers and "last".
  ASSERT_EQ(7u, Order.size());
  auto Q = std::find(Order.begin(), Order.end(), Pair[1]);
  auto P = std::find(Order.begin(), Order.end(), Pair[0]);
  // The name entered first is still met first, with nothing between the two. A rebuild that pushed
  // entries onto the front of their new chains could turn them round.
  EXPECT_EQ(P, Q + 1);
}

TEST_F(KUHashTest, NamesChosenToShareTheirHashDoNotGrowTheTableWithoutEnd)
{
  // these names agree in the low 24 bits of their bucket hash, so no table of up to 2^24
  // buckets separates them
  const char *const Names[] = {"var0",         "var51407751",  "var60039042",  "var96762432",
                               "var129527353", "var140958575", "var151644809", "var161933328",
                               "var195914582", "var202393405"};
  // The rest of the test depends on this property of the names, so it is checked first and a
  // change of the hash function would be noticed here.
  for (const char *N : Names)
    ASSERT_EQ(KUGenHash("var0") & 0xffffff, KUGenHash(N) & 0xffffff) << N;

  for (const char *N : Names)
    ASSERT_EQ(SUCCESS, KUHTAdd(&HT, N, nullptr, nullptr, nullptr));
  EXPECT_EQ(10, HT.NumItems);
  // Doubling cannot split these names, so a rule that looked at the chain length alone would
  // double the buckets at nearly every further insertion.
  EXPECT_LE(HT.HashSize, 6) << "ten names must not take more than 64 buckets";
  for (const char *N : Names)
    EXPECT_EQ(SUCCESS, KUHTGet(&HT, N, nullptr, nullptr)) << N;
}

TEST_F(KUHashTest, ManyNamesAreAllFound)
{
  for (int i = 0; i < 20000; i++)
    ASSERT_EQ(SUCCESS, KUHTAdd(&HT, ("node" + std::to_string(i)).c_str(), Dup("v"), nullptr,
                               KUFree));
  EXPECT_EQ(20000, HT.NumItems);
  for (int i = 0; i < 20000; i++)
    ASSERT_EQ(SUCCESS, KUHTGet(&HT, ("node" + std::to_string(i)).c_str(), nullptr, nullptr));
  // The loop ends at node19999, so this is the first number not added.
  EXPECT_EQ(FAILURE, KUHTGet(&HT, "node20000", nullptr, nullptr));

  // The set drops repeats, so its size shows that no entry is missing but not that each came once;
  // the walk in bucket order checks that.
  std::set<std::string> Seen;
  khashiter_t It;
  char *Name;
  KUHTIterInit(&It);
  while (KUHTIterate(&HT, &Name, nullptr, nullptr, &It) == SUCCESS)
    Seen.insert(Name);
  EXPECT_EQ(20000u, Seen.size());
}

TEST_F(KUHashTest, RenderedOrderFollowsTheBuckets)
{
  // with four buckets "a" lies in bucket 0 and "b" in bucket 1, whatever the insertion order
  for (bool AFirst : {true, false}) {
    SCOPED_TRACE(AFirst ? "a first" : "b first");
    // A table of its own for each round, as the order of insertion differs. TearDown does not know
    // it, so it is freed at the end of the loop body.
    khash_t T{};
    if (AFirst) {
      KUHTAdd(&T, "a", Dup("1"), nullptr, KUFree);
      KUHTAdd(&T, "b", nullptr, nullptr, KUFree);
    } else {
      KUHTAdd(&T, "b", nullptr, nullptr, KUFree);
      KUHTAdd(&T, "a", Dup("1"), nullptr, KUFree);
    }
    // The junk must vanish, because rendering replaces the text and does not append to it.
    std::string Out = "junk";
    ASSERT_EQ(SUCCESS, KUHTToString(&T, Out));
    // An entry without an object is written as its bare name, with no '='.
    EXPECT_EQ("a=1,b", Out);
    ASSERT_EQ(SUCCESS, KUHTToStringDelim(&T, Out, "; "));
    EXPECT_EQ("a=1; b", Out);
    KUHTFree(&T, TRUE, KUFree);
  }
}

TEST_F(KUHashTest, ToStringDelimCutsEachEntryAndNeedsADelimiter)
{
  const std::string Long(2000, 'v');
  KUHTAdd(&HT, "a", Dup(Long.c_str()), nullptr, KUFree);
  std::string Out;
  ASSERT_EQ(SUCCESS, KUHTToStringDelim(&HT, Out, ","));
  // An entry is cut to 1023 characters, here "a=" and 1021 of the 2000 letters, and the call still
  // reports SUCCESS.
  EXPECT_EQ(1023u, Out.size());
  EXPECT_EQ("a=vvv", Out.substr(0, 5));

  // A refused call leaves the caller's text alone, unlike a successful one, which replaces it.
  Out = "kept";
  EXPECT_EQ(FAILURE, KUHTToStringDelim(&HT, Out, ""));
  EXPECT_EQ(FAILURE, KUHTToStringDelim(&HT, Out, nullptr));
  EXPECT_EQ("kept", Out);
}

TEST_F(KUHashTest, RemovingAnAbsentNameChangesNothing)
{
  const std::vector<std::string> Same = NamesInBucket(2, 2, 3);
  for (const std::string &N : Same)
    KUHTAdd(&HT, N.c_str(), Dup("x"), nullptr, KUFree);
  // Serves only to remember the counters; HT goes on changing after this copy.
  const khash_t Before = HT;

  EXPECT_EQ(FAILURE, KUHTRemove(&HT, "absent", HashCountingFree));
  EXPECT_EQ(Before.NumItems, HT.NumItems);
  EXPECT_EQ(Before.NumCollisions, HT.NumCollisions);
  EXPECT_EQ(Before.LongestChain, HT.LongestChain);

  // All three names share bucket 2, and this is the second one added. Finding Same[2] afterwards
  // shows that the chain was joined up again around the removed entry.
  EXPECT_EQ(SUCCESS, KUHTRemove(&HT, Same[1].c_str(), HashCountingFree));
  EXPECT_EQ(1, HashReleased);
  EXPECT_EQ(2, HT.NumItems);
  EXPECT_EQ(3, HT.LongestChain); // removal does not lower it
  EXPECT_EQ(FAILURE, KUHTGet(&HT, Same[1].c_str(), nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KUHTGet(&HT, Same[2].c_str(), nullptr, nullptr));
}

// A walk returns every entry once with its own object, bucket by bucket, however the filled
// buckets lie among the empty ones (first, last, sparse, shared), and stays at its end.
TEST_F(KUHashTest, IterationVisitsEveryEntryOnceInBucketOrder)
{
  constexpr int Bits = 6;
  // No row puts more than three entries in a bucket, since a chain of four would make the table
  // grow and change the bucket numbers.
  struct Row {
    const char *What;
    std::vector<std::pair<unsigned int, int>> Fill; // bucket, entries there
  };
  const Row Rows[] = {
      {"empty table", {}},
      {"first bucket only", {{0, 1}}},
      {"last bucket only", {{63, 1}}},
      {"first and last", {{0, 2}, {63, 3}}},
      {"sparse", {{5, 1}, {6, 1}, {40, 3}, {62, 1}}},
      {"every bucket", {}},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.What);
    // Releases the table of the row before, since HT is overwritten on the next line.
    KUHTFree(&HT, TRUE, KUFree);
    HT = khash_t{};
    ASSERT_EQ(SUCCESS, KUHTCreate(&HT, Bits));
    std::vector<std::pair<unsigned int, int>> Fill = Rw.Fill;
    // The row's own list is empty; one entry for each of the 64 buckets is generated here.
    if (std::string(Rw.What) == "every bucket")
      for (unsigned int B = 0; B < (1u << Bits); B++)
        Fill.emplace_back(B, 1);
    std::set<std::string> Want;
    int Seed = 0;
    for (const auto &[Bucket, Count] : Fill)
      for (const std::string &N : NamesInBucket(Bucket, Bits, Count, Seed)) {
        ASSERT_EQ(SUCCESS, KUHTAdd(&HT, N.c_str(), Dup(N.c_str()), nullptr, KUFree));
        Want.insert(N);
        // Moves the start of the next search past the highest number used: after "k57" it begins
        // at 58.
        Seed = std::max(Seed, std::stoi(N.substr(1)) + 1);
      }
    // Buckets below are worked out with six bits, which is right only while the table still has 64
    // of them.
    ASSERT_EQ(Bits, HT.HashSize) << "the table did not grow";

    std::set<std::string> Seen;
    unsigned int LastBucket = 0;
    khashiter_t It;
    KUHTIterInit(&It);
    char *Name = nullptr;
    void *Obj = nullptr;
    while (KUHTIterate(&HT, &Name, &Obj, nullptr, &It) == SUCCESS) {
      ASSERT_NE(nullptr, Name);
      ASSERT_NE(nullptr, Obj);
      EXPECT_STREQ(Name, static_cast<char *>(Obj));
      // The insertion fails for a name seen before, so an entry returned twice is caught.
      EXPECT_TRUE(Seen.insert(Name).second) << Name << " returned twice";
      const unsigned int Bucket = (unsigned int)KUGenHash(Name) & ((1u << Bits) - 1);
      // Equal is allowed because entries that share a bucket follow each other.
      EXPECT_GE(Bucket, LastBucket) << Name;
      LastBucket = Bucket;
    }
    EXPECT_EQ(Want, Seen);
    // The last, failing call set Name to null, so no stale name is left after the loop.
    EXPECT_EQ(nullptr, Name);
    EXPECT_EQ(FAILURE, KUHTIterate(&HT, &Name, &Obj, nullptr, &It)) << "a walk stays at its end";
    EXPECT_EQ(nullptr, Obj);
  }
}

TEST_F(KUHashTest, TheEntryJustReturnedMayBeRemovedDuringIteration)
{
  for (int i = 0; i < 50; i++)
    KUHTAdd(&HT, ("j" + std::to_string(i)).c_str(), Dup("x"), nullptr, KUFree);

  khashiter_t It;
  char *Name;
  int Seen = 0;
  KUHTIterInit(&It);
  while (KUHTIterate(&HT, &Name, nullptr, nullptr, &It) == SUCCESS) {
    Seen++;
    // The entry just returned is gone before the next step of the walk, so the walk cannot depend
    // on it still existing. Name is not read after this call.
    ASSERT_EQ(SUCCESS, KUHTRemove(&HT, Name, KUFree));
  }
  EXPECT_EQ(50, Seen);
  EXPECT_EQ(TRUE, KUHTIsEmpty(&HT));
}

TEST_F(KUHashTest, ClearReleasesObjectsOnlyWhenAskedAndKeepsTheBuckets)
{
  // The objects are elements of a local array, so neither the calls below nor TearDown may release
  // them.
  FreeFn = nullptr;
  int Stack[3];
  for (int i = 0; i < 3; i++)
    KUHTAdd(&HT, ("s" + std::to_string(i)).c_str(), &Stack[i], nullptr, nullptr);
  const int Size = HT.HashSize;

  // A free function alone does not cause a release; the flag decides.
  ASSERT_EQ(SUCCESS, KUHTClear(&HT, FALSE, HashCountingFree));
  EXPECT_EQ(0, HashReleased);
  EXPECT_EQ(0, HT.NumItems);
  EXPECT_EQ(0, HT.LongestChain);
  // Clearing empties the chains but keeps the bucket array at its size, while KUHTFree further
  // down sets HashSize to 0.
  EXPECT_EQ(Size, HT.HashSize);
  EXPECT_EQ(TRUE, KUHTIsInitialized(&HT));

  for (int i = 0; i < 3; i++)
    KUHTAdd(&HT, ("h" + std::to_string(i)).c_str(), &Stack[i], nullptr, nullptr);
  // only exactly TRUE releases
  ASSERT_EQ(SUCCESS, KUHTFree(&HT, NOTSET, HashCountingFree));
  EXPECT_EQ(0, HashReleased);
  EXPECT_EQ(FALSE, KUHTIsInitialized(&HT));
  EXPECT_EQ(0, HT.HashSize);
  EXPECT_EQ(SUCCESS, KUHTClear(&HT, TRUE, HashCountingFree)); // uninitialised: fine
}

TEST_F(KUHashTest, FreeReleasesEveryObjectThroughTheFreeFunction)
{
  for (int i = 0; i < 10; i++)
    KUHTAdd(&HT, ("f" + std::to_string(i)).c_str(), Dup("x"), nullptr, KUFree);
  // The function passed here does the releasing, whatever was given when the entries were added.
  // TearDown then finds an empty table and releases nothing again.
  ASSERT_EQ(SUCCESS, KUHTFree(&HT, TRUE, HashCountingFree));
  EXPECT_EQ(10, HashReleased);
}

TEST_F(KUHashTest, CopyDuplicatesStringValuesAndFlags)
{
  khash_t Src{};
  kbitmap_t BM;
  bmset(&BM, 2);
  KUHTAdd(&Src, "a", Dup("1"), &BM, KUFree);
  KUHTAdd(&Src, "b", nullptr, nullptr, KUFree);
  // "a" is in both tables and "c" only in the target, so the copy has to replace the one and keep
  // the other.
  KUHTAdd(&HT, "a", Dup("old"), nullptr, KUFree);
  KUHTAdd(&HT, "c", Dup("3"), nullptr, KUFree);

  ASSERT_EQ(SUCCESS, KUHTCopy(&HT, &Src));
  void *SrcA = nullptr, *DstA = nullptr;
  kbitmap_t Got;
  KUHTGet(&Src, "a", &SrcA, nullptr);
  ASSERT_EQ(SUCCESS, KUHTGet(&HT, "a", &DstA, &Got));
  EXPECT_STREQ("1", (char *)DstA);
  // The two tables must not share the string: each releases its own objects, Src below and HT in
  // TearDown, and a shared one would be freed twice.
  EXPECT_NE(SrcA, DstA);
  EXPECT_EQ(TRUE, bmisset(&Got, 2));
  // Any non-null pointer will do; it shows that KUHTGet sets null for an entry copied without an
  // object.
  void *B = &BM;
  EXPECT_EQ(SUCCESS, KUHTGet(&HT, "b", &B, nullptr));
  EXPECT_EQ(nullptr, B);
  // "a" replaced, "b" added and "c" kept.
  EXPECT_EQ(3, HT.NumItems);
  KUHTFree(&Src, TRUE, KUFree);
}

} // namespace
