// Dynamic attribute lists.
#include "KUDynAttr.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo-jobenum.h"

namespace {

// Frees the list when the test ends, also when a failed ASSERT returns early.
struct ListGuard {
  kdynamic_attr_t *L = nullptr;
  ~ListGuard() { KUDynamicAttrFree(&L); }
};

// Collects the ids in list order, so one comparison checks the sorting, the number of elements and
// any duplicates.
std::vector<int> Ids(const kdynamic_attr_t *L)
{
  std::vector<int> Out;
  for (; L != nullptr; L = L->Next)
    Out.push_back(L->AttrType);
  return Out;
}

TEST(KUDynamicAttrSet, KeepsIdOrderAndOneElementPerIdAndForm)
{
  ListGuard G;
  int Seven = 7, Two = 2;
  // The ids go in as 7, 2, 5 and must come out as 2, 5, 7. The second text for id 5 replaces the
  // first.
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(7, &G.L, &Seven, kdfInt));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(2, &G.L, &Two, kdfInt));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(5, &G.L, "first", kdfString));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(5, &G.L, "second", kdfString));
  EXPECT_EQ((std::vector<int>{2, 5, 7}), Ids(G.L));

  char *S = nullptr;
  ASSERT_EQ(SUCCESS, KUDynamicAttrGet(5, G.L, &S, kdfString));
  EXPECT_STREQ("second", S);
  // A text read from the list is the caller's own copy and must be freed by the caller.
  KUFree(&S);

  // The same id in another form is a second element, and a read answers from the first.
  int Five = 5;
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(5, &G.L, &Five, kdfInt));
  EXPECT_EQ((std::vector<int>{2, 5, 5, 7}), Ids(G.L));
  int Got = 0;
  // The text element for id 5 comes first and doesn't match the asked form, so the read fails. It
  // doesn't go on to the int element behind it.
  EXPECT_EQ(FAILURE, KUDynamicAttrGet(5, G.L, &Got, kdfInt));
}

TEST(KUDynamicAttrSet, RefusesWhatItCannotKeep)
{
  ListGuard G;
  struct Row { const char *Name; kdynamic_attr_t **Head; const void *Data; KDataFormatEnum F; };
  int V = 1;
  const Row Rows[] = {
    {"no head", nullptr, &V, kdfInt},
    {"no value for an int", &G.L, nullptr, kdfInt},
    {"int array form", &G.L, &V, kdfIntArray},
    {"no form", &G.L, &V, kdfNONE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FAILURE, KUDynamicAttrSet(3, R.Head, R.Data, R.F));
  }
  // No refused call may leave a half-made element behind.
  EXPECT_EQ(nullptr, G.L);
  // A null text is kept as an element without text.
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(3, &G.L, nullptr, kdfString));
  // A non-null start value, never dereferenced, shows that the read really stores null.
  char *S = reinterpret_cast<char *>(1);
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(3, G.L, &S, kdfString));
  EXPECT_EQ(nullptr, S);
}

TEST(KUDynamicAttrGet, ReadsEachFormBack)
{
  ListGuard G;
  long L = -40;
  double D = 2.5;
  // 2^40 doesn't fit in 32 bits, so a narrowing anywhere on the way would change the value.
  unsigned long M = 1UL << 40;
  std::vector<std::string> A = {"a", "b"};
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(1, &G.L, &L, kdfLong));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(2, &G.L, &D, kdfDouble));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(3, &G.L, &M, kdfMulong));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(4, &G.L, &A, kdfStringArray));
  // This form keeps the bare address, and the read below returns the same pointer. The target is a
  // stack object, so freeing the list must not free it.
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(6, &G.L, &G, kdfOther));

  long L2 = 0;
  double D2 = 0;
  unsigned long M2 = 0;
  std::vector<std::string> A2;
  void *P = nullptr;
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(1, G.L, &L2, kdfLong));
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(2, G.L, &D2, kdfDouble));
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(3, G.L, &M2, kdfMulong));
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(4, G.L, &A2, kdfStringArray));
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(6, G.L, &P, kdfOther));
  EXPECT_EQ(-40, L2);
  EXPECT_DOUBLE_EQ(2.5, D2);
  EXPECT_EQ(1UL << 40, M2);
  EXPECT_EQ(A, A2);
  EXPECT_EQ(static_cast<void *>(&G), P);
  // With no output the call only tells whether the element exists.
  EXPECT_EQ(SUCCESS, KUDynamicAttrGet(3, G.L, nullptr, kdfMulong)) << "presence test";
  EXPECT_EQ(FAILURE, KUDynamicAttrGet(5, G.L, nullptr, kdfMulong)) << "absent id";
}

TEST(KUDynamicAttrCopy, GivesTheCopyItsOwnTexts)
{
  ListGuard Src, Dst;
  std::vector<std::string> A = {"x"};
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(1, &Src.L, "text", kdfString));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(2, &Src.L, &A, kdfStringArray));
  int Old = 9;
  // Id 8 is missing from the copy's ids afterwards: copying replaces the target list and doesn't
  // merge into it.
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(8, &Dst.L, &Old, kdfInt));
  ASSERT_EQ(SUCCESS, KUDynamicAttrCopy(&Dst.L, Src.L));
  EXPECT_EQ((std::vector<int>{1, 2}), Ids(Dst.L));

  std::vector<std::string> B = {"y", "z"};
  // Both source values change after the copy. If the lists shared storage, the target would show
  // the new values.
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(1, &Src.L, "changed", kdfString));
  ASSERT_EQ(SUCCESS, KUDynamicAttrSet(2, &Src.L, &B, kdfStringArray));
  char *S = nullptr;
  std::vector<std::string> Got;
  ASSERT_EQ(SUCCESS, KUDynamicAttrGet(1, Dst.L, &S, kdfString));
  ASSERT_EQ(SUCCESS, KUDynamicAttrGet(2, Dst.L, &Got, kdfStringArray));
  EXPECT_STREQ("text", S);
  EXPECT_EQ(A, Got);
  KUFree(&S);
  EXPECT_EQ(FAILURE, KUDynamicAttrCopy(nullptr, Src.L));
}

} // namespace
