/*
 * Tests a linked list of named entries, each with an optional payload, covering add, lookup,
 * removal, renaming, iteration, parsing from text, printing and copying. The tests share a fixture
 * whose list head starts null, is filled through the list's own calls and is freed after each
 * test. Payloads are heap strings owned by the list, so they go back through whichever free
 * function a call is given. A counting free function shows how many payloads a call released.
 * Lists are checked by walking the nodes for order and by exact-case lookup for values.
 */
#include "KULL.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KUBitmap.h"
#include "KUMem.h"
#include "KTestUtil.h"

using ktest::Dup;

namespace {

// At file scope because the free function receives nothing but the payload's address; SetUp zeroes
// it so counts don't carry over between tests.
int Released = 0;
// Counts payloads rather than calls: an entry with a null payload adds nothing to Released.
int CountingFree(void **P)
{
  if (P != nullptr && *P != nullptr) {
    Released++;
    KUFree(P);
  }
  return SUCCESS;
}

class KULLTest : public ::testing::Test {
 protected:
  void SetUp() override { Released = 0; }
  // Also runs after a failed assertion, so a payload still in L at that point must be a block
  // KUFree can release, never a literal.
  void TearDown() override { KULLFree(&L, KUFree); }

  // Adds string variables in order; a null value adds the name alone.
  void Vars(std::initializer_list<std::pair<const char *, const char *>> Pairs)
  {
    // A failed ASSERT here leaves only this helper, and the calling test goes on. Entries go
    // through KULLAdd, so a repeated name makes no second node.
    for (const auto &[Name, Value] : Pairs)
      ASSERT_EQ(SUCCESS, KULLAdd(&L, Name, (Value != nullptr) ? Dup(Value) : nullptr, nullptr,
                                 KUFree));
  }

  std::vector<std::string> Names() const
  {
    std::vector<std::string> Out;
    // Follows Next directly, so the order checks don't depend on KULLIterate, which has tests of
    // its own.
    for (const kln_t *N = L; N != nullptr; N = N->Next)
      Out.push_back((N->Name != nullptr) ? N->Name : "<unnamed>");
    return Out;
  }

  const char *Value(const char *Name)
  {
    // The two markers keep a missing entry apart from one that exists without a payload.
    kln_t *N = nullptr;
    if (KULLCheckCS(L, Name, &N) == FALSE)
      return "<absent>";
    return (N->Ptr != nullptr) ? (const char *)N->Ptr : "<null>";
  }

  kln_t *L = nullptr;
};

TEST_F(KULLTest, CreateMakesAPlaceholderThatTheFirstAddFills)
{
  ASSERT_EQ(SUCCESS, KULLCreate(&L));
  EXPECT_EQ(0, KULLGetCount(L));
  EXPECT_EQ(FAILURE, KULLCreate(&L)); // already there

  kln_t *It = nullptr;
  EXPECT_EQ(FALSE, KULLIterate(L, &It));

  // Keeps the placeholder's address, to show that the first add fills that node instead of linking
  // a second one.
  kln_t *Head = L, *Got = nullptr;
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "a", nullptr, &Got, nullptr));
  EXPECT_EQ(Head, L);
  EXPECT_EQ(Head, Got);
  EXPECT_EQ(1, KULLGetCount(L));
  EXPECT_EQ(1, L->NameLen);
}

TEST_F(KULLTest, AddKeepsInsertionOrderAndOneEntryPerName)
{
  Vars({{"b", "1"}, {"a", "2"}, {"c", "3"}, {"a", nullptr}});
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), Names());
  EXPECT_EQ(3, KULLGetCount(L));
  EXPECT_STREQ("2", Value("a"));
}

TEST_F(KULLTest, AddReplacesThePayloadThroughTheFreeFunction)
{
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "a", Dup("one"), nullptr, CountingFree));
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "a", Dup("two"), nullptr, CountingFree));
  EXPECT_EQ(1, KULLGetCount(L));
  EXPECT_EQ(1, Released);
  EXPECT_STREQ("two", Value("a"));

  // a null payload, or the same pointer again, keeps the payload
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "a", nullptr, nullptr, CountingFree));
  // Hands the list its own stored pointer: releasing the old payload first would leave the entry
  // holding freed memory.
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "a", L->Ptr, nullptr, CountingFree));
  EXPECT_EQ(1, Released);
  EXPECT_STREQ("two", Value("a"));
}

TEST_F(KULLTest, AddRefusesMissingAndEmptyNames)
{
  kln_t *Got = L;
  EXPECT_EQ(FAILURE, KULLAdd(nullptr, "a", nullptr, &Got, nullptr));
  EXPECT_EQ(nullptr, Got);
  EXPECT_EQ(FAILURE, KULLAdd(&L, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KULLAdd(&L, "", nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, L);
}

TEST_F(KULLTest, NamesAreExactBytes)
{
  Vars({{"Foo", "1"}, {"foo", "2"}});
  EXPECT_EQ(2, KULLGetCount(L));
  EXPECT_STREQ("1", Value("Foo"));
  EXPECT_STREQ("2", Value("foo"));
  // One byte shorter and one longer than "foo": a match on a common prefix alone would find
  // either.
  EXPECT_STREQ("<absent>", Value("fo"));
  EXPECT_STREQ("<absent>", Value("fooo"));
}

TEST_F(KULLTest, CheckIgnoresCaseAndLetsALLMatchAnything)
{
  Vars({{"a", nullptr}, {"ALL", nullptr}, {"x", nullptr}});
  kln_t *Got = nullptr;

  // The first match in list order wins: "ALL" stands before "x" and takes the lookup. Below, "A"
  // gets "a", which stands before "ALL".
  ASSERT_EQ(TRUE, KULLCheck(L, "x", &Got));
  EXPECT_STREQ("ALL", Got->Name);
  ASSERT_EQ(TRUE, KULLCheckCS(L, "x", &Got));
  EXPECT_STREQ("x", Got->Name);
  ASSERT_EQ(TRUE, KULLCheck(L, "A", &Got));
  EXPECT_STREQ("a", Got->Name);

  EXPECT_EQ(FALSE, KULLCheckCS(L, "X", &Got));
  // A miss clears the result, which still pointed at "a" from the lookup before.
  EXPECT_EQ(nullptr, Got);
  EXPECT_EQ(FALSE, KULLCheck(nullptr, "x", &Got));
  EXPECT_EQ(FALSE, KULLCheck(L, nullptr, &Got));
}

TEST_F(KULLTest, RemovingTheHeadHandsTheCountToTheNextNode)
{
  Vars({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  ASSERT_EQ(TRUE, KULLRemove(&L, "a", CountingFree));
  EXPECT_EQ(1, Released);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), Names());
  EXPECT_EQ(2, KULLGetCount(L));

  ASSERT_EQ(TRUE, KULLRemove(&L, "c", CountingFree));
  EXPECT_EQ(1, KULLGetCount(L));
  ASSERT_EQ(TRUE, KULLRemove(&L, "b", CountingFree));
  // Removing the last entry leaves a null head, not an empty placeholder.
  EXPECT_EQ(nullptr, L);
  EXPECT_EQ(3, Released);
  EXPECT_EQ(FALSE, KULLRemove(&L, "b", CountingFree));
}

TEST_F(KULLTest, RemoveTakesEveryEntryOfTheName)
{
  Vars({{"b", nullptr}});
  // KULLPrepend doesn't look for an existing name, which is how the list becomes b, a, b. The
  // removal must then take both head and tail, and the count drops from 3 to 1.
  ASSERT_EQ(SUCCESS, KULLPrepend(&L, "a", nullptr));
  ASSERT_EQ(SUCCESS, KULLPrepend(&L, "b", nullptr));
  EXPECT_EQ(3, KULLGetCount(L));

  ASSERT_EQ(TRUE, KULLRemove(&L, "b", nullptr));
  EXPECT_EQ((std::vector<std::string>{"a"}), Names());
  EXPECT_EQ(1, KULLGetCount(L));
}

TEST_F(KULLTest, RemoveAcceptsAnEntrysOwnName)
{
  Vars({{"a", nullptr}, {"b", nullptr}});
  // The name passed in belongs to the node being removed, so it must not be read once that node is
  // freed.
  ASSERT_EQ(TRUE, KULLRemove(&L, L->Name, nullptr));
  EXPECT_EQ((std::vector<std::string>{"b"}), Names());
}

TEST_F(KULLTest, RemoveOfAnAbsentOrEmptyNameIsFalse)
{
  Vars({{"a", nullptr}});
  EXPECT_EQ(FALSE, KULLRemove(&L, "z", nullptr));
  EXPECT_EQ(FALSE, KULLRemove(&L, "", nullptr));
  EXPECT_EQ(FALSE, KULLRemove(nullptr, "a", nullptr));
  EXPECT_EQ(1, KULLGetCount(L));
}

TEST_F(KULLTest, PrependCountsFromTheOldHead)
{
  ASSERT_EQ(SUCCESS, KULLPrepend(&L, "x", nullptr));
  EXPECT_EQ(1, KULLGetCount(L));
  ASSERT_EQ(SUCCESS, KULLPrepend(&L, "y", nullptr));
  EXPECT_EQ(2, KULLGetCount(L));
  EXPECT_EQ((std::vector<std::string>{"y", "x"}), Names());
}

TEST_F(KULLTest, RenameIsFoundUnderTheNewName)
{
  Vars({{"ab", "1"}});
  kln_t *Got = nullptr;
  ASSERT_EQ(SUCCESS, KULLRename(L, "ab", "abc", &Got));
  EXPECT_EQ(L, Got);
  EXPECT_EQ(3, L->NameLen);
  EXPECT_EQ(TRUE, KULLCheck(L, "abc", nullptr));
  EXPECT_EQ(TRUE, KULLCheckCS(L, "abc", nullptr));
  EXPECT_EQ(FALSE, KULLCheckCS(L, "ab", nullptr));

  // An unknown old name still returns SUCCESS; only the null result tells the caller that nothing
  // was renamed.
  EXPECT_EQ(SUCCESS, KULLRename(L, "nothere", "x", &Got));
  EXPECT_EQ(nullptr, Got);
  EXPECT_EQ(FAILURE, KULLRename(L, "abc", "", &Got));
  EXPECT_EQ(FAILURE, KULLRename(nullptr, "abc", "x", &Got));
}

TEST_F(KULLTest, IterateEndsOnTheLastNode)
{
  Vars({{"a", nullptr}, {"b", nullptr}});
  kln_t *It = nullptr;
  std::vector<std::string> Seen;
  while (KULLIterate(L, &It) == TRUE)
    Seen.push_back(It->Name);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Seen);
  // At the end the iterator stays on the last node, so it must be set to null before another pass.
  // KULLIteratePayload resets it by itself.
  EXPECT_STREQ("b", It->Name);
}

TEST_F(KULLTest, IteratePayloadSkipsEntriesWithoutOneAndStartsOver)
{
  Vars({{"a", "1"}, {"b", nullptr}, {"c", "3"}});
  kln_t *It = nullptr;
  void *P = nullptr;

  ASSERT_EQ(TRUE, KULLIteratePayload(L, &It, &P));
  EXPECT_STREQ("a", It->Name);
  EXPECT_STREQ("1", (char *)P);
  ASSERT_EQ(TRUE, KULLIteratePayload(L, &It, &P));
  EXPECT_STREQ("c", It->Name);
  EXPECT_EQ(FALSE, KULLIteratePayload(L, &It, &P));
  EXPECT_EQ(nullptr, It);
  ASSERT_EQ(TRUE, KULLIteratePayload(L, &It, &P));
  EXPECT_STREQ("a", It->Name);
}

TEST_F(KULLTest, UpdateFromStringReplacesAndAdds)
{
  Vars({{"x", "0"}});
  ASSERT_EQ(SUCCESS, KULLUpdateFromString(&L, "x=1;y=2", nullptr));
  EXPECT_STREQ("1", Value("x"));
  EXPECT_STREQ("2", Value("y"));

  ASSERT_EQ(SUCCESS, KULLUpdateFromString(&L, "z", nullptr));
  EXPECT_STREQ("<null>", Value("z"));

  // a missing value clears an existing one; a third field is dropped
  ASSERT_EQ(SUCCESS, KULLUpdateFromString(&L, "x,y=a=b", ","));
  EXPECT_STREQ("<null>", Value("x"));
  EXPECT_STREQ("a", Value("y"));
  EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), Names());

  EXPECT_EQ(SUCCESS, KULLUpdateFromString(&L, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KULLUpdateFromString(nullptr, "a=1", nullptr));
}

TEST_F(KULLTest, AddVarCopiesTheValue)
{
  char Text[] = "v1";
  ASSERT_EQ(SUCCESS, KUAddVarLL(&L, "A", Text));
  Text[1] = '9';
  EXPECT_STREQ("v1", Value("A"));
  ASSERT_EQ(SUCCESS, KUAddVarLL(&L, "A", "v2"));
  EXPECT_STREQ("v2", Value("A"));
  EXPECT_EQ(FAILURE, KUAddVarLL(&L, nullptr, "v"));
}

TEST_F(KULLTest, TextFormsSeparateNamesOnlyWithCommas)
{
  Vars({{"a", "1"}, {"b", nullptr}, {"c", "3"}});
  struct Row { const char *Name; kbool_t Extended; const char *Delim, *Want; };
  const Row Rows[] = {
    {"names only, semicolon asked", FALSE, ";", "a,b,c"},
    {"extended, default delimiter", TRUE, nullptr, "a=1,b,c=3"},
    {"extended, semicolon", TRUE, ";", "a=1,b;c=3"},
    {"NOTSET is not TRUE", NOTSET, ";", "a,b,c"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    char Buf[64];
    EXPECT_EQ(TRUE, KULLToString(L, R.Extended, R.Delim, Buf, sizeof(Buf)));
    EXPECT_STREQ(R.Want, Buf);
    // The old content shows that the text replaces the string instead of being appended.
    std::string S = "junk";
    EXPECT_EQ(SUCCESS, KULLToKString(L, R.Extended, R.Delim, S));
    EXPECT_EQ(R.Want, S);
  }
}

TEST_F(KULLTest, ToStringIntoASmallBufferIsCutAndFalse)
{
  Vars({{"alpha", nullptr}, {"beta", nullptr}});
  char Buf[8];
  EXPECT_EQ(FALSE, KULLToString(L, FALSE, nullptr, Buf, sizeof(Buf)));
  // Eight bytes hold seven characters and the terminator: "alpha", the comma and "b".
  EXPECT_STREQ("alpha,b", Buf);

  char Exact[11]; // "alpha,beta" and its terminator
  EXPECT_EQ(TRUE, KULLToString(L, FALSE, nullptr, Exact, sizeof(Exact)));
  EXPECT_STREQ("alpha,beta", Exact);

  // A null list also gives FALSE but empties the buffer, whereas the std::string form below fails
  // and leaves its target alone.
  EXPECT_EQ(FALSE, KULLToString(nullptr, FALSE, nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  std::string S = "kept";
  EXPECT_EQ(FAILURE, KULLToKString(nullptr, FALSE, nullptr, S));
  EXPECT_EQ("kept", S);
}

TEST_F(KULLTest, DupCopiesNamesFlagsAndStrings)
{
  Vars({{"a", "1"}, {"b", nullptr}});
  bmset(&L->BM, 5);
  // an empty string payload becomes null in the copy
  char *Empty = (char *)KUMalloc(1);
  Empty[0] = '\0';
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "e", Empty, nullptr, KUFree));

  kln_t *Copy = nullptr;
  ASSERT_EQ(SUCCESS, KULLDup(&Copy, L));
  ASSERT_NE(nullptr, Copy);
  EXPECT_EQ(3, KULLGetCount(Copy));
  EXPECT_STREQ("a", Copy->Name);
  EXPECT_EQ(TRUE, bmisset(&Copy->BM, 5));
  EXPECT_STREQ("1", (char *)Copy->Ptr);
  // Each list needs its own block, since both are freed with KUFree and a shared payload would be
  // released twice.
  EXPECT_NE(L->Ptr, Copy->Ptr);
  kln_t *E = nullptr;
  ASSERT_EQ(TRUE, KULLCheckCS(Copy, "e", &E));
  EXPECT_EQ(nullptr, E->Ptr);
  KULLFree(&Copy, KUFree);

  // a placeholder destination is taken over; a list with entries is refused
  ASSERT_EQ(SUCCESS, KULLCreate(&Copy));
  ASSERT_EQ(SUCCESS, KULLDup(&Copy, L));
  EXPECT_EQ(3, KULLGetCount(Copy));
  kln_t *Held = Copy;
  EXPECT_EQ(FAILURE, KULLDup(&Copy, L));
  // The refused copy must leave the destination's existing list in place, still owned by the
  // caller.
  EXPECT_EQ(Held, Copy);
  KULLFree(&Copy, KUFree);
}

TEST_F(KULLTest, FreeReleasesEveryPayloadWhenAsked)
{
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "a", Dup("1"), nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "b", Dup("2"), nullptr, nullptr));
  ASSERT_EQ(SUCCESS, KULLAdd(&L, "c", nullptr, nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KULLFree(&L, CountingFree));
  // Three entries but two payloads: "c" has none, so it isn't counted.
  EXPECT_EQ(2, Released);
  EXPECT_EQ(nullptr, L);
  EXPECT_EQ(SUCCESS, KULLFree(nullptr, nullptr));
}

} // namespace
