/*
 * Checks the growable array, the string join, the linked queue, the per-node byte map and the
 * search tree, mostly one behaviour per test. The array tests share a fixture whose list starts
 * zeroed and is freed after each test, but strings and objects put into a list must be released by
 * the test itself, while the list still points at them. The queue tests compare addresses, so
 * items are stack ints or vector elements that the queue must not free. The tree tests own the
 * node storage and pass root, buffer and next free index to each insertion. The map test changes
 * the global KSched, so it resets it before and after.
 */
#include "KUArray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KUMem.h"
#include "kuvo-global.h"
#include "KTestUtil.h"

using ktest::Dup;

namespace {

// A pointer value that is neither null nor a real allocation. The freeing and copying tests expect
// it to be passed over and kept as it is, since freeing or reading through it would crash.
void *const EmptySlot = (void *)(uintptr_t)1;

// Tests may free A themselves or never create it, so KUArrayListFree has to accept a list that is
// zeroed or already freed. It releases the array only, not what pointer elements point at.
class KUArrayTest : public ::testing::Test {
 protected:
  void TearDown() override { KUArrayListFree(&A); }
  karray_t A{};
};

TEST_F(KUArrayTest, CapacityGrowsByHalfAndFromSmallSizesToTen)
{
  // Each step pairs a total number of appends with the capacity expected at that point. Growth
  // adds half, rounded down: 25 gives 37, 37 gives 55, 55 gives 82. From 5, half more would be 7,
  // so the floor of ten applies, and 10 then gives 15.
  struct Row { const char *Name; int Initial; std::vector<std::pair<int, int>> Steps; };
  const Row Rows[] = {
    {"default size", 0, {{25, 25}, {26, 37}, {37, 37}, {38, 55}, {56, 82}}},
    {"negative size", -3, {{25, 25}, {26, 37}}},
    {"small size", 5, {{5, 5}, {6, 10}, {11, 15}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    karray_t T{};
    ASSERT_EQ(SUCCESS, KUArrayListCreate(&T, sizeof(int), R.Initial));
    int Appended = 0;
    // Appended carries over from step to step, so a step only adds the difference. The counter is
    // also the value stored, which means the list must copy the int and not keep its address.
    for (const auto &[Count, Capacity] : R.Steps) {
      for (; Appended < Count; Appended++)
        ASSERT_EQ(SUCCESS, KUArrayListAppend(&T, &Appended));
      EXPECT_EQ(Capacity, T.ArraySize) << "after " << Count << " appends";
    }
    // Reads every value back after all the growing, so an element lost in a reallocation shows
    // here.
    for (int i = 0; i < Appended; i++)
      ASSERT_EQ(i, *(int *)KUArrayListGet(&T, i));
    KUArrayListFree(&T);
  }
}

TEST_F(KUArrayTest, CreateRefusesBadArguments)
{
  EXPECT_EQ(FAILURE, KUArrayListCreate(nullptr, 4, 1));
  // The refused creation leaves A zeroed, and the append and get below depend on that.
  EXPECT_EQ(FAILURE, KUArrayListCreate(&A, 0, 1));
  int X = 1;
  EXPECT_EQ(FAILURE, KUArrayListAppend(&A, &X)); // no storage
  EXPECT_EQ(nullptr, KUArrayListGet(&A, 0));
}

TEST_F(KUArrayTest, GetIsBoundedByTheCapacityAndGetPtrByTheCount)
{
  // Room for four with one in use makes index 1 lie within the capacity but past the count, which
  // is where the two getters differ.
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 4));
  int X;
  ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(&A, &X));

  // KUArrayListGet returns the address of the slot, hence the double pointer, while
  // KUArrayListGetPtr returns the pointer stored in it.
  void **Spare = (void **)KUArrayListGet(&A, 1);
  ASSERT_NE(nullptr, Spare);
  EXPECT_EQ(nullptr, *Spare); // zero-filled
  EXPECT_EQ(nullptr, KUArrayListGetPtr(&A, 1));
  EXPECT_EQ(&X, KUArrayListGetPtr(&A, 0));
  // With a capacity of 4 the last valid index is 3, so 4 is the first one refused.
  EXPECT_EQ(nullptr, KUArrayListGet(&A, 4));
  EXPECT_EQ(nullptr, KUArrayListGet(&A, -1));
  EXPECT_EQ(nullptr, KUArrayListGetPtr(&A, -1));
  EXPECT_EQ(FAILURE, KUArrayListAppendPtr(&A, nullptr));
}

TEST_F(KUArrayTest, AppendEmptyCountsAZeroedElement)
{
  struct Rec { int A; char B[12]; };
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(Rec), 1));
  Rec First{7, "x"};
  ASSERT_EQ(SUCCESS, KUArrayListAppend(&A, &First));

  Rec *R = (Rec *)KUArrayListAppendEmpty(&A); // grows from 1 to 10
  ASSERT_NE(nullptr, R);
  EXPECT_EQ(2, A.NumItems);
  EXPECT_EQ(10, A.ArraySize);
  EXPECT_EQ(0, R->A);
  // Element 0 is looked up again because growth may move the storage; an element address taken
  // before an append must not be used after it.
  EXPECT_EQ(7, ((Rec *)KUArrayListGet(&A, 0))->A);
  EXPECT_EQ(nullptr, KUArrayListAppendEmpty(nullptr));
}

TEST_F(KUArrayTest, ClearKeepsRoomForTheOldCount)
{
  // An initial size of 0 selects the default of 25, so the 12 appends below cause no growth.
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(int), 0));
  for (int i = 0; i < 12; i++)
    KUArrayListAppend(&A, &i);
  // The new capacity comes from the old count, 12, and not from the old capacity of 25.
  ASSERT_EQ(SUCCESS, KUArrayListClear(&A));
  EXPECT_EQ(0, A.NumItems);
  EXPECT_EQ(12, A.ArraySize);
  EXPECT_EQ((int)sizeof(int), A.ElementSize);

  // Now the old count is 0, which gives no size to reuse, so the default capacity of 25 comes
  // back.
  ASSERT_EQ(SUCCESS, KUArrayListClear(&A));
  EXPECT_EQ(25, A.ArraySize);
  EXPECT_EQ(FAILURE, KUArrayListClear(nullptr));
}

TEST_F(KUArrayTest, FreeForgetsEverything)
{
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(int), 3));
  ASSERT_EQ(SUCCESS, KUArrayListFree(&A));
  EXPECT_EQ(nullptr, A.Array);
  EXPECT_EQ(0, A.ArraySize);
  EXPECT_EQ(0, A.NumItems);
  EXPECT_EQ(0, A.ElementSize);
  EXPECT_EQ(FAILURE, KUArrayListFree(nullptr));
}

TEST_F(KUArrayTest, ResizeKeepsTheElementsThatFit)
{
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(int), 4));
  for (int i = 0; i < 4; i++)
    KUArrayListAppend(&A, &i);

  ASSERT_EQ(SUCCESS, KUArrayListResize(&A, 100));
  EXPECT_EQ(100, A.ArraySize);
  EXPECT_EQ(4, A.NumItems);
  EXPECT_EQ(3, *(int *)KUArrayListGet(&A, 3));

  // Shrinking below the count also lowers the count: of the values 0 to 3, only 0 and 1 remain.
  ASSERT_EQ(SUCCESS, KUArrayListResize(&A, 2));
  EXPECT_EQ(2, A.ArraySize);
  EXPECT_EQ(2, A.NumItems);
  EXPECT_EQ(1, *(int *)KUArrayListGet(&A, 1));

  // a size that cannot hold anything is refused and the array stays as it was
  EXPECT_EQ(FAILURE, KUArrayListResize(&A, 0));
  EXPECT_EQ(2, A.ArraySize);
  EXPECT_EQ(0, *(int *)KUArrayListGet(&A, 0));
}

TEST_F(KUArrayTest, FreePtrElementsSkipsEmptiedSlots)
{
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 0));
  KUArrayListAppendPtr(&A, Dup("a"));
  KUArrayListAppendPtr(&A, EmptySlot);
  KUArrayListAppendPtr(&A, Dup("c"));

  // Freed slots become null but still count, so the indexes of the other elements do not shift and
  // a second call would find nothing to free twice.
  ASSERT_EQ(SUCCESS, KUArrayListFreePtrElements(&A));
  EXPECT_EQ(3, A.NumItems);
  EXPECT_EQ(nullptr, KUArrayListGetPtr(&A, 0));
  EXPECT_EQ(EmptySlot, KUArrayListGetPtr(&A, 1));
  EXPECT_EQ(nullptr, KUArrayListGetPtr(&A, 2));
}

// Returns nonzero for equal text, unlike strcmp. Only E may be null, and neither argument may be
// EmptySlot, because strcmp would read through it.
int SameText(void *E, void *P)
{
  return E != nullptr && strcmp((char *)E, (char *)P) == 0;
}

TEST_F(KUArrayTest, ReplaceOrAppendPtrReplacesTheFirstEqualElement)
{
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 0));
  KUArrayListAppendPtr(&A, Dup("a"));
  KUArrayListAppendPtr(&A, Dup("b"));

  char *B2 = Dup("b");
  // The new string matches the text in slot 1 and takes its place. The list held the only pointer
  // to the old "b", so the test cannot release that one itself.
  ASSERT_EQ(SUCCESS, KUArrayListReplaceOrAppendPtr(&A, B2, SameText));
  EXPECT_EQ(2, A.NumItems);
  EXPECT_EQ(B2, KUArrayListGetPtr(&A, 1));

  char *C = Dup("c");
  // Nothing matches "c", so it goes to the end and the count rises from 2 to 3.
  ASSERT_EQ(SUCCESS, KUArrayListReplaceOrAppendPtr(&A, C, SameText));
  EXPECT_EQ(3, A.NumItems);
  EXPECT_EQ(C, KUArrayListGetPtr(&A, 2));

  // the element that is already there is not released
  ASSERT_EQ(SUCCESS, KUArrayListReplaceOrAppendPtr(&A, C, SameText));
  // Passing the stored pointer again matches itself. Reading the text afterwards would expose a
  // replacement that freed the old element first.
  EXPECT_STREQ("c", (char *)KUArrayListGetPtr(&A, 2));
  EXPECT_EQ(FAILURE, KUArrayListReplaceOrAppendPtr(&A, nullptr, SameText));
  KUArrayListFreePtrElements(&A);
}

TEST_F(KUArrayTest, CopyIsShallowAndSizedByTheCount)
{
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 50));
  char *S = Dup("s");
  KUArrayListAppendPtr(&A, S);

  karray_t D{};
  // The destination starts with another element size and capacity, so the checks show that both
  // are taken over from the copy and nothing is left of the old layout.
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&D, sizeof(int), 3));
  ASSERT_EQ(SUCCESS, KUArrayListCopy(&D, &A));
  EXPECT_EQ(1, D.NumItems);
  // The capacity of 50 is not copied; one element in use gives a capacity of 1.
  EXPECT_EQ(1, D.ArraySize);
  EXPECT_EQ((int)sizeof(void *), D.ElementSize);
  EXPECT_EQ(S, KUArrayListGetPtr(&D, 0));
  // Both lists hold the same string, so D gives up only its array and the string is freed once,
  // through A.
  KUArrayListFree(&D);
  KUArrayListFreePtrElements(&A);
}

TEST_F(KUArrayTest, CopyStrElementsDuplicatesEachString)
{
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 0));
  char *Empty = (char *)KUMalloc(1);
  Empty[0] = '\0';
  KUArrayListAppendPtr(&A, Dup("x"));
  KUArrayListAppendPtr(&A, Empty);
  KUArrayListAppendPtr(&A, EmptySlot);

  karray_t D{};
  // D was never created; the copy sets it up itself.
  ASSERT_EQ(SUCCESS, KUArrayListCopyStrElements(&D, &A));
  ASSERT_EQ(3, D.NumItems);
  EXPECT_STREQ("x", (char *)KUArrayListGetPtr(&D, 0));
  EXPECT_NE(KUArrayListGetPtr(&A, 0), KUArrayListGetPtr(&D, 0));
  // An empty string arrives as null in the copy, yet keeps its place, so the count stays 3.
  EXPECT_EQ(nullptr, KUArrayListGetPtr(&D, 1));
  EXPECT_EQ(EmptySlot, KUArrayListGetPtr(&D, 2));
  // Each list has its own strings here, so both need their elements freed, unlike after the
  // shallow copy.
  KUArrayListFreePtrElements(&D);
  KUArrayListFree(&D);
  KUArrayListFreePtrElements(&A);
}

TEST_F(KUArrayTest, CopyPtrElementsDuplicatesFixedSizeObjects)
{
  struct Obj { int V[4]; };
  ASSERT_EQ(SUCCESS, KUArrayListCreate(&A, sizeof(void *), 0));
  Obj *O = (Obj *)KUMalloc(sizeof(Obj));
  *O = Obj{{1, 2, 3, 4}};
  KUArrayListAppendPtr(&A, O);

  karray_t D{};
  ASSERT_EQ(SUCCESS, KUArrayListCopyPtrElements(&D, &A, FALSE, sizeof(Obj)));
  Obj *C = (Obj *)KUArrayListGetPtr(&D, 0);
  ASSERT_NE(nullptr, C);
  EXPECT_NE(O, C);
  // The last of the four ints shows that the whole object was copied, not just its start.
  EXPECT_EQ(4, C->V[3]);
  // Releases the copied object before D is used as a destination again, because the next call
  // would otherwise drop the last pointer to it.
  KUArrayListFreePtrElements(&D);

  // without an object size nothing can be copied: the copy fails and is left empty
  EXPECT_EQ(FAILURE, KUArrayListCopyPtrElements(&D, &A, FALSE, 0));
  EXPECT_EQ(0, D.NumItems);
  EXPECT_EQ(O, KUArrayListGetPtr(&A, 0));
  KUArrayListFreePtrElements(&D);
  KUArrayListFree(&D);
  KUArrayListFreePtrElements(&A);
}

TEST(KUArrayToString, JoinsWithTheDelimiterAndCuts)
{
  const char *List[] = {"a", "bb", "ccc", nullptr};
  char Buf[64];
  EXPECT_STREQ("a,bb,ccc", KUArrayToString(List, nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("a; bb; ccc", KUArrayToString(List, "; ", Buf, sizeof(Buf)));
  // Five bytes hold four characters and the terminator, so "a,bb,ccc" ends after "a,bb".
  char Small[5];
  EXPECT_STREQ("a,bb", KUArrayToString(List, nullptr, Small, sizeof(Small)));
  const char *None[] = {nullptr};
  EXPECT_STREQ("", KUArrayToString(None, nullptr, Buf, sizeof(Buf)));
  EXPECT_EQ(nullptr, KUArrayToString(List, nullptr, nullptr, 10));
  EXPECT_EQ(nullptr, KUArrayToString(List, nullptr, Buf, 0));
}

// -- queue

TEST(KUDLList, ItemsLeaveInTheOrderTheyCame)
{
  kdllist_t *Q = KUDLListCreate();
  ASSERT_NE(nullptr, Q);
  // The ints are never read; only their addresses identify the items.
  int Items[3];
  for (int &I : Items)
    ASSERT_EQ(SUCCESS, KUDLListAppend(Q, &I));
  EXPECT_EQ(3, KUDLListSize(Q));

  std::vector<void *> Walk;
  // Walking does not take anything off, so the removals below still find all three items.
  for (kdlnode_t *N = KUDLListFirst(Q); N != nullptr; N = KUDLListNodeNext(N))
    Walk.push_back(N->Data);
  EXPECT_EQ((std::vector<void *>{&Items[0], &Items[1], &Items[2]}), Walk);

  for (int &I : Items)
    EXPECT_EQ(&I, KUDLListRemoveFirst(Q));
  EXPECT_EQ(nullptr, KUDLListRemoveFirst(Q));
  EXPECT_EQ(0, Q->Size);
  EXPECT_EQ(nullptr, Q->Head);
  EXPECT_EQ(nullptr, Q->Tail);

  // usable again after emptying
  ASSERT_EQ(SUCCESS, KUDLListAppend(Q, &Items[1]));
  // With a single item both ends must be the same node. A tail left over from before the emptying
  // would fail here.
  EXPECT_EQ(Q->Head, Q->Tail);
  // One item is still queued and it lives on the stack, so freeing the queue must free its nodes
  // but not their data.
  KUDLListFree(Q);
  EXPECT_EQ(nullptr, KUDLListRemoveFirst(nullptr));
  EXPECT_EQ(FAILURE, KUDLListAppend(nullptr, &Items[0]));
}

// With nodes kept for reuse the queue still gives its items (and tags) back in order, keeps
// no more spare nodes than asked, walks only its items, and frees the spare ones with it.
TEST(KUDLList, SpareNodesAreReusedWithinTheirBound)
{
  // In the growing case each round appends 5 and removes 2. From the second round on, the 2 spare
  // nodes are used first and 3 new ones made, then the removals leave 2 spare again.
  const struct {
    int Max;      // KUDLListKeepSpares
    int Rounds;   // rounds of In appends then Out removals
    int In, Out;
    int WantSpare; // spare nodes after the last round
  } Cases[] = {
      {0, 3, 4, 4, 0},  // nothing kept: each node freed when taken off
      {8, 3, 4, 4, 4},  // every node of a round kept and taken again by the next
      {3, 2, 5, 5, 3},  // more taken off than kept: the bound holds
      {8, 3, 5, 2, 2},  // the queue grows: spare nodes used first, then new ones
      {2, 1, 6, 6, 2},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE("max " + std::to_string(C.Max) + " in " + std::to_string(C.In) + " out " +
                 std::to_string(C.Out));
    kdllist_t *Q = KUDLListCreate();
    ASSERT_NE(nullptr, Q);
    KUDLListKeepSpares(Q, C.Max);
    // Sized once before the loop, because the queue holds addresses of elements and a reallocation
    // would invalidate them.
    std::vector<int> Items(static_cast<size_t>(C.Rounds * C.In));
    // Next counts the items appended and Taken those removed, so their difference is the expected
    // length and Taken is the index of the oldest item queued.
    size_t Next = 0, Taken = 0;
    for (int R = 0; R < C.Rounds; R++) {
      // The tags run 1, 8, 15 and so on. None is 0, so a tag that was lost or reset cannot pass
      // for a right one.
      for (int I = 0; I < C.In; I++, Next++)
        ASSERT_EQ(SUCCESS, KUDLListAppendTagged(Q, &Items[Next], static_cast<long>(Next) * 7 + 1));
      // The walk sees exactly the items still queued, in order.
      // Bounded: a node reused with a stale link would lead the walk astray, maybe in a ring.
      std::vector<void *> Walk;
      for (kdlnode_t *N = KUDLListFirst(Q); N != nullptr && Walk.size() <= Items.size();
           N = KUDLListNodeNext(N))
        Walk.push_back(N->Data);
      ASSERT_EQ(Next - Taken, Walk.size());
      for (size_t I = 0; I < Walk.size(); I++)
        EXPECT_EQ(&Items[Taken + I], Walk[I]);
      EXPECT_EQ(Q->Head == nullptr, Q->Tail == nullptr);
      // The queue cannot be empty here, since every case appends at least four items before this
      // point, so Head may be followed.
      EXPECT_EQ(nullptr, Q->Head->Prev);
      for (int I = 0; I < C.Out; I++, Taken++) {
        long Tag = -1;
        EXPECT_EQ(&Items[Taken], KUDLListRemoveFirstTagged(Q, &Tag));
        EXPECT_EQ(static_cast<long>(Taken) * 7 + 1, Tag);
      }
      EXPECT_LE(Q->SpareCount, C.Max);
      EXPECT_EQ(static_cast<int>(Next - Taken), KUDLListSize(Q));
    }
    EXPECT_EQ(C.WantSpare, Q->SpareCount);
    int Chain = 0;
    // The bound on Chain ends the loop even if the spare nodes form a ring; the count then exceeds
    // SpareCount and the check fails.
    for (kdlnode_t *N = Q->Spare; N != nullptr && Chain <= C.Max; N = N->Next)
      Chain++;
    EXPECT_EQ(Q->SpareCount, Chain);
    // An untagged append after reuse carries no old tag.
    ASSERT_EQ(SUCCESS, KUDLListAppend(Q, &Items[0]));
    // Drops what earlier rounds left, nine items in the growing case, until only the untagged one
    // remains.
    while (KUDLListSize(Q) > 1)
      KUDLListRemoveFirst(Q);
    long Tag = -1;
    EXPECT_EQ(&Items[0], KUDLListRemoveFirstTagged(Q, &Tag));
    EXPECT_EQ(0, Tag);
    EXPECT_EQ(nullptr, KUDLListRemoveFirstTagged(Q, &Tag));
    EXPECT_EQ(0, Tag);
    // A lower bound frees the nodes kept beyond it at once.
    const int Before = Q->SpareCount;
    KUDLListKeepSpares(Q, 1);
    // With fewer spare nodes than the new bound nothing changes: the case that keeps none stays at
    // 0 and does not rise to 1.
    EXPECT_EQ(std::min(Before, 1), Q->SpareCount);
    KUDLListFree(Q); // the spare nodes go too (the leak check of the sanitizer build sees it)
  }
}

// -- byte map

TEST(KMap, IsSizedByTheNodeTable)
{
  KSchedReset();
  // Must be set before a map is constructed, because the map takes its size from it.
  KSched.M[kxoNode] = 16;
  kmap_t M;
  EXPECT_EQ(16, M.Size);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(0, *M[i]);

  // Init fills every byte with its argument, or with zero when called without one, as further
  // down.
  M.Init('y');
  *M[3] = 'n';
  kmap_t C;
  C.Copy(M);
  EXPECT_EQ('n', *C[3]);
  EXPECT_EQ('y', *C[15]);
  C.Init();
  EXPECT_EQ(0, *C[3]);
  // KSched is global, so the node count set here would otherwise carry over into later tests.
  KSchedReset();
}

// -- search tree

class KSTreeTest : public ::testing::Test {
 protected:
  // Inserts and returns the result; *Exists holds the found flag.
  int Insert(const char *Key, int Type, kbool_t *Exists = nullptr)
  {
    kbool_t E;
    // The tree allocates nothing: a new node is taken from Buf at Index, which then moves on by
    // one. Root is passed by address because the first insertion sets it.
    int R = KSTreeFind(&Root, Key, Type, Buf.data(), (int)Buf.size(), &Index, TRUE, &E);
    if (Exists != nullptr)
      *Exists = E;
    return R;
  }

  std::string List(int Type = -1, int Size = 1024)
  {
    // Out has exactly the size given to the listing, and it is returned as a C string, so even a
    // cut listing must end with a terminator.
    std::vector<char> Out(Size);
    EXPECT_EQ(SUCCESS, KSTreeToString(Root, Type, Out.data(), Size));
    return Out.data();
  }

  // Nodes point at each other inside this vector, so it may be resized only before the first
  // insertion.
  std::vector<ktree_t> Buf = std::vector<ktree_t>(8);
  ktree_t *Root = nullptr;
  int Index = 0;
};

TEST_F(KSTreeTest, FindInsertsOnceAndSortsSameTextOfAnotherTypeRight)
{
  kbool_t Exists = TRUE;
  ASSERT_EQ(SUCCESS, Insert("bob", kxoUser, &Exists));
  EXPECT_EQ(FALSE, Exists);
  EXPECT_EQ(&Buf[0], Root);
  EXPECT_EQ(1, Index);

  // A key already present uses no node, so Index stays at 1.
  ASSERT_EQ(SUCCESS, Insert("bob", kxoUser, &Exists));
  EXPECT_EQ(TRUE, Exists);
  EXPECT_EQ(1, Index);

  ASSERT_EQ(SUCCESS, Insert("bob", kxoGroup, &Exists));
  EXPECT_EQ(FALSE, Exists);
  EXPECT_EQ(&Buf[1], Root->R);

  // lookups without insertion
  EXPECT_EQ(SUCCESS, KSTreeFind(&Root, "bob", kxoGroup, nullptr, 0, &Index, FALSE, &Exists));
  EXPECT_EQ(TRUE, Exists);
  EXPECT_EQ(FAILURE, KSTreeFind(&Root, "amy", kxoUser, Buf.data(), 8, &Index, FALSE, &Exists));
  EXPECT_EQ(FALSE, Exists);
  EXPECT_EQ(FAILURE, KSTreeFind(&Root, nullptr, kxoUser, Buf.data(), 8, &Index, TRUE, &Exists));
}

TEST_F(KSTreeTest, AFullNodeArrayRefusesANewKey)
{
  ASSERT_EQ(SUCCESS, Insert("b", 1));
  // Makes the array look full without inserting seven more keys.
  Index = (int)Buf.size();
  // A copy by value, to show that the refused key changed no link. "c" belongs to the right of
  // "b", so a link made too early would appear in R.
  ktree_t Before = *Root;
  EXPECT_EQ(FAILURE, Insert("c", 1));
  EXPECT_EQ((int)Buf.size(), Index);
  EXPECT_EQ(Before.R, Root->R);
  EXPECT_EQ(Before.L, Root->L);
}

TEST_F(KSTreeTest, KeysAreCutTo63Characters)
{
  const std::string Long(80, 'k');
  ASSERT_EQ(SUCCESS, Insert(Long.c_str(), 1));
  EXPECT_EQ(std::string(63, 'k'), Root->SBuf);
}

TEST_F(KSTreeTest, ListingIsPostOrderFilteredByType)
{
  // "b" becomes the root with "a" on its left and "c" on its right. Children are listed before
  // their parent, which gives a,c,b.
  Insert("b", kxoUser);
  Insert("a", kxoUser);
  Insert("c", kxoUser);
  EXPECT_EQ("a,c,b", List());

  // "d" goes to the right of "c" and is therefore listed just before it. With a type filter, a
  // skipped node leaves no extra comma.
  Insert("d", kxoGroup);
  EXPECT_EQ("a,d,c,b", List(-1));
  EXPECT_EQ("a,c,b", List(kxoUser));
  EXPECT_EQ("d", List(kxoGroup));
  EXPECT_EQ("", List(kxoAcct));
  // Four bytes leave three characters of "a,d,c,b".
  EXPECT_EQ("a,d", List(-1, 4));

  // Starts with other text, so the check below proves that the failing call writes an empty
  // string.
  char Out[8] = "junk";
  EXPECT_EQ(FAILURE, KSTreeToString(nullptr, -1, Out, sizeof(Out)));
  EXPECT_STREQ("", Out);
}

TEST_F(KSTreeTest, ListsTreesDeeperThanAHundredLevels)
{
  // keys inserted in sorted order make a tree as deep as it has nodes
  Buf.resize(300);
  std::string Want;
  for (int i = 0; i < 300; i++) {
    char Key[8];
    // Zero padding makes text order equal to number order, so each key goes to the right of the
    // one before.
    snprintf(Key, sizeof(Key), "k%03d", i);
    ASSERT_EQ(SUCCESS, Insert(Key, 1));
  }
  // In a chain of right links the deepest node is listed first, so the expected text runs from
  // k299 down to k000.
  for (int i = 299; i >= 0; i--) {
    char Key[8];
    snprintf(Key, sizeof(Key), "k%03d", i);
    Want += (Want.empty() ? "" : ",") + std::string(Key);
  }
  // 300 keys of 4 characters and 299 commas make 1499 characters, which fit the buffer uncut.
  EXPECT_EQ(Want, List(-1, 4096));
}

} // namespace
