/*
 * Exercises node lists, which are growable arrays of node and count pairs that end at the first
 * null node or at the end of the array. Most tests build a list with Make or the index setters,
 * run one operation and compare the text from Show. That text also stops at the first count of 0,
 * while KNLCount looks at the nodes only, so some tests check both. Two later tests run the
 * in-place and builder forms beside the plain calls and demand equal nodes, counts and indexes.
 */
#include "KNL.h"

#include <climits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeTestUtil.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNLTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
    // Tests address these by position as well as by name: Nodes[0] is a, Nodes[3] is node1 and
    // Nodes[5] is node3. Changing the order changes expected texts further down.
    for (const char *Name : {"a", "b", "c", "node1", "node2", "node3"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
      Nodes.push_back(N);
    }
  }
  void TearDown() override
  {
    KNodeTableReset();
    KNodeTest::TearDown();
  }

  // Looks the name up at the time of the call, so it also serves nodes a test adds itself. A miss
  // is recorded as a test failure but does not stop the caller.
  knode_t *Node(const char *Name)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeFind(Name, &N)) << Name;
    return N;
  }

  // NL as "name:count" entries up to the terminator.
  static std::string Show(const knl_t &NL)
  {
    std::string S;
    // A count of 0 ends this text early, so an empty string does not prove that the list has no
    // nodes.
    NL.ToString(1, ",", '\0', 1, S);
    return S;
  }

  // A list built with KNLAdd from (name, count) pairs.
  knl_t Make(std::initializer_list<std::pair<const char *, int>> Entries)
  {
    // KNLAdd sums repeated nodes and raises a new entry's count to at least 1. A list with
    // duplicates or zero counts therefore cannot come from here and has to be built with the index
    // setters.
    knl_t NL;
    for (const auto &E : Entries)
      EXPECT_EQ(SUCCESS, KNLAdd(&NL, Node(E.first), E.second));
    return NL;
  }

  // Pointers handed out by KNodeAdd, in the order of SetUp. They are not owned here. gtest creates
  // a new fixture object for each test, so the vector starts empty each time.
  std::vector<knode_t *> Nodes;
};

TEST_F(KNLTest, NewListIsEmptyAndReadersFailSafely)
{
  knl_t NL;
  // Starts as a real node, so the null seen after the failed read proves that the call overwrote
  // it.
  knode_t *N = Nodes[0];
  EXPECT_EQ(0, KNLCount(&NL));
  EXPECT_EQ(TRUE, KNLIsEmpty(&NL));
  EXPECT_EQ(FAILURE, KNLGetNodeAtIndex(&NL, 0, &N));
  EXPECT_EQ(nullptr, N);
  // Terminating a list without an array fails and does not allocate one, whereas clearing such a
  // list succeeds.
  EXPECT_EQ(FAILURE, KNLTerminateAtIndex(&NL, 0));
  EXPECT_EQ(nullptr, NL.Array);
  EXPECT_EQ(SUCCESS, KNLClear(&NL));
  EXPECT_EQ(0, KNLGetTCAtIndex(&NL, 3));
  EXPECT_EQ(nullptr, KNLGetNodeName(&NL, 0));
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&NL, -1));
}

TEST_F(KNLTest, GrowthDoublesOrJumpsToTheIndex)
{
  knl_t Fresh;
  // Doubling an empty array gives nothing, so the array jumps to index + 1, here 6.
  ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&Fresh, 5, Nodes[0]));
  EXPECT_EQ(6, KNLSize(&Fresh));
  // Entries below the one set are terminators: the list is still empty.
  EXPECT_EQ(0, KNLCount(&Fresh));

  knl_t Four;
  ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&Four, 3, Nodes[0]));
  ASSERT_EQ(4, KNLSize(&Four));
  // Index 4 is just past capacity 4. Doubling gives 8, which is more than the 5 required, so 8 is
  // used.
  ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&Four, 4, Nodes[1]));
  EXPECT_EQ(8, KNLSize(&Four));

  knl_t OneByOne;
  std::vector<int> Sizes;
  for (int I = 0; I < 5; I++) {
    // The first add needs indexes 0 and 1, so capacity 2. The second needs index 2 and doubles to
    // 4, the third fits with index 3, the fourth needs index 4 and doubles to 8, and the fifth
    // fits.
    ASSERT_EQ(SUCCESS, KNLAdd(&OneByOne, Nodes[I], 1));
    Sizes.push_back(KNLSize(&OneByOne));
  }
  // Each append also writes the terminator behind it.
  EXPECT_EQ((std::vector<int>{2, 4, 4, 8, 8}), Sizes);
  EXPECT_EQ(5, KNLCount(&OneByOne));
}

TEST_F(KNLTest, SettersRefuseNegativeIndexAndCount)
{
  knl_t NL = Make({{"a", 2}});
  EXPECT_EQ(FAILURE, KNLSetNodeAtIndex(&NL, -1, Nodes[1]));
  EXPECT_EQ(FAILURE, KNLSetTCAtIndex(&NL, 0, -1));
  EXPECT_EQ(2, KNLGetTCAtIndex(&NL, 0));
  // An increment that would take the count below zero reports success yet changes nothing: 2 - 5
  // is ignored, while 2 - 2 is stored as 0.
  EXPECT_EQ(SUCCESS, KNLAddTCAtIndex(&NL, 0, -5));
  EXPECT_EQ(2, KNLGetTCAtIndex(&NL, 0));
  EXPECT_EQ(SUCCESS, KNLAddTCAtIndex(&NL, 0, -2));
  EXPECT_EQ(0, KNLGetTCAtIndex(&NL, 0));
}

TEST_F(KNLTest, FirstCountZeroMakesTheListEmpty)
{
  knl_t NL = Make({{"a", 1}, {"b", 4}});
  ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&NL, 0, 0));
  // KNLIsEmpty looks at the first count as well, so it says TRUE while KNLCount still finds two
  // nodes. Code that needs to know whether nodes are present must not swap one for the other.
  EXPECT_EQ(TRUE, KNLIsEmpty(&NL));
  EXPECT_EQ(2, KNLCount(&NL));
  // Old text in the buffer has to be replaced, even when there is nothing to write.
  std::string S = "old";
  NL.ToString(1, nullptr, '\0', 1, S);
  EXPECT_EQ("", S);
  // A later count of 0 ends the text there.
  ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&NL, 0, 1));
  ASSERT_EQ(SUCCESS, KNLAdd(&NL, Node("c"), 2));
  // The list is now a:1, b:0, c:2. The text stops before b and so hides c as well, although all
  // three nodes are still counted.
  ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&NL, 1, 0));
  NL.ToString(1, nullptr, '\0', 1, S);
  EXPECT_EQ("a:1", S);
  EXPECT_EQ(3, KNLCount(&NL));
}

TEST_F(KNLTest, AddAndAddNodeKeepOneEntryPerNode)
{
  struct Row {
    const char *Name;
    int Start;          // count of a already in the list; 0 = absent
    int TC;
    bool UseAddNode, Incr;
    int WantRC, WantTC; // KNLAddNode's code (KNLAdd: SUCCESS)
  };
  // KNLAdd raises a count below 1 to 1 for a new entry only, and for a present one it ignores a
  // negative count. KNLAddNode returns 1 when it appends, 2 when it finds the node and 0 when it
  // fails, and it stores a new count of 0 as given. Without Incr a found entry keeps its count.
  const Row Rows[] = {
      {"add absent, zero count becomes 1", 0, 0, false, false, SUCCESS, 1},
      {"add absent, negative count becomes 1", 0, -3, false, false, SUCCESS, 1},
      {"add present, negative count ignored", 2, -3, false, false, SUCCESS, 2},
      {"add present sums", 2, 3, false, false, SUCCESS, 5},
      {"addnode present without increment", 2, 3, true, false, 2, 2},
      {"addnode present with increment", 2, 3, true, true, 2, 5},
      {"addnode absent keeps the exact count", 0, 0, true, false, 1, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // With b already in the list, a new entry for a lands at index 1, so the search has to go past
    // another node first.
    knl_t NL = Make({{"b", 1}});
    if (R.Start > 0) {
      ASSERT_EQ(SUCCESS, KNLAdd(&NL, Node("a"), R.Start));
    }
    int Index = -1;
    int rc = R.UseAddNode ? KNLAddNode(&NL, Node("a"), R.TC, R.Incr, &Index)
                          : KNLAdd(&NL, Node("a"), R.TC);
    EXPECT_EQ(R.WantRC, rc);
    ASSERT_EQ(SUCCESS, KNLFind(&NL, Node("a"), &Index));
    EXPECT_EQ(R.WantTC, KNLGetTCAtIndex(&NL, Index));
    // One entry for b and one for a, whether the add appended or found the node.
    EXPECT_EQ(2, KNLCount(&NL));
  }
  knl_t NL;
  EXPECT_EQ(FAILURE, KNLAdd(&NL, nullptr, 1));
  EXPECT_EQ(0, KNLAddNode(&NL, nullptr, 1, true, nullptr));
}

TEST_F(KNLTest, FindGivesTheAppendIndexWhenAbsent)
{
  knl_t NL = Make({{"a", 1}, {"b", 1}});
  int I = -1;
  EXPECT_EQ(SUCCESS, KNLFind(&NL, Node("b"), &I));
  EXPECT_EQ(1, I);
  EXPECT_EQ(FAILURE, KNLFind(&NL, Node("c"), &I));
  // On a miss the index is that of the terminator, which is where a new entry belongs.
  // KNLTestWalkingAdd below appends at exactly this index.
  EXPECT_EQ(2, I);
}

TEST_F(KNLTest, RemoveAndRemoveNodeKeepOrderAndTerminator)
{
  struct Row {
    const char *Name;
    int TC;       // KNLRemoveNode count; -1 = use KNLRemove
    const char *Want;
  };
  // A count below the entry's own is subtracted: 4 - 1 leaves 3. A count equal to or above it
  // removes the entry, and so does 0, which means the whole entry and not "take nothing". The
  // entries behind move up in their old order.
  const Row Rows[] = {
      {"partial count", 1, "a:1,b:3,c:1"},
      {"whole count removes", 4, "a:1,c:1"},
      {"larger count removes", 9, "a:1,c:1"},
      {"zero count removes", 0, "a:1,c:1"},
      {"remove every entry", -1, "a:1,c:1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t NL = Make({{"a", 1}, {"b", 4}, {"c", 1}});
    if (R.TC < 0) {
      // Index setters do not check for duplicates: put b in twice.
      ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&NL, 3, Node("b")));
      ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&NL, 3, 1));
      // The second b took the place of the terminator at index 3, so a new one has to be written
      // behind it.
      ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&NL, 4));
      ASSERT_EQ(SUCCESS, KNLRemove(&NL, Node("b")));
    } else {
      ASSERT_EQ(SUCCESS, KNLRemoveNode(&NL, Node("b"), R.TC));
    }
    EXPECT_EQ(R.Want, Show(NL));
  }
  knl_t NL = Make({{"a", 1}});
  // Removing a node that is not in the list counts as success and leaves the list alone. Only a
  // null node is an error.
  EXPECT_EQ(SUCCESS, KNLRemoveNode(&NL, Node("c"), 1));
  EXPECT_EQ("a:1", Show(NL));
  EXPECT_EQ(FAILURE, KNLRemove(&NL, nullptr));
  EXPECT_EQ(FAILURE, KNLRemoveNode(&NL, nullptr, 1));
}

TEST_F(KNLTest, RemovingFromAFullListStaysWithinItsCapacity)
{
  // Four entries in a list of capacity 4: no terminator inside the array.
  knl_t NL;
  // The setters write no terminator of their own. Capacity goes 1, 2, 4 and stays at 4 for the
  // last index, so the four entries fill the array exactly.
  for (int I = 0; I < 4; I++) {
    ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&NL, I, Nodes[I]));
    ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&NL, I, 1));
  }
  ASSERT_EQ(4, KNLSize(&NL));
  EXPECT_EQ(4, KNLCount(&NL));
  EXPECT_EQ(4, KNLSumTC(&NL));
  // Closing the gap moves three entries up, and the move must not read an entry 4 that does not
  // exist.
  ASSERT_EQ(SUCCESS, KNLRemoveNode(&NL, Nodes[0], 0));
  EXPECT_EQ(3, KNLCount(&NL));
  EXPECT_EQ(FAILURE, KNLGetNodeAtIndex(&NL, 4, nullptr));
  // The new entry goes to index 3 and its terminator needs index 4, so this add has to grow the
  // array.
  ASSERT_EQ(SUCCESS, KNLAdd(&NL, Nodes[5], 2));
  EXPECT_EQ("b:1,c:1,node1:1,node3:2", Show(NL));
}

TEST_F(KNLTest, CopySizesExactlyAndIgnoresSelf)
{
  knl_t Src;
  // Storing a null node at index 7 reserves eight entries while the list stays empty, so the adds
  // below begin at index 0 and do not grow it.
  ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&Src, 7, nullptr));
  for (int I = 0; I < 3; I++)
    ASSERT_EQ(SUCCESS, KNLAdd(&Src, Nodes[I], I + 1));
  ASSERT_EQ(8, KNLSize(&Src));
  knl_t Dst;
  Dst.Copy(Src);
  // The copy takes the source's capacity plus one, 8 + 1, not the number of entries in use.
  EXPECT_EQ(9, KNLSize(&Dst));
  EXPECT_EQ("a:1,b:2,c:3", Show(Dst));
  EXPECT_NE(Src.Array, Dst.Array);
  // Copying a list onto itself must leave the array in place; releasing or replacing it first
  // would lose the entries being copied.
  knalloc_old_t *Before = Src.Array;
  Src.Copy(Src);
  EXPECT_EQ(Before, Src.Array);
  EXPECT_EQ("a:1,b:2,c:3", Show(Src));
}

TEST_F(KNLTest, DiffAndAndFollowTheFirstList)
{
  struct Row {
    const char *Name;
    std::vector<const char *> L1, L2;
    const char *WantDiff, *WantAnd;
    // Neg is TRUE when the first list has a node that the second lacks, and Pos when the second
    // has one that the first lacks. Both are FALSE for equal sets, whatever their order.
    kbool_t Neg, Pos;
  };
  const Row Rows[] = {
      {"partial overlap", {"a", "b"}, {"b", "c"}, "a:1", "b:1", TRUE, TRUE},
      {"second holds all and more", {"a", "b"}, {"a", "b", "c"}, "", "a:1,b:1", FALSE, TRUE},
      {"same nodes", {"b", "a"}, {"a", "b"}, "", "b:1,a:1", FALSE, FALSE},
      {"second empty", {"a", "c"}, {}, "a:1,c:1", "", TRUE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t L1, L2, Diff, And;
    // The first list uses count 3, yet the expected texts show 1: both results carry a count of 1
    // per node and keep only the order of the first list.
    for (const char *N : R.L1)
      KNLAdd(&L1, Node(N), 3);
    for (const char *N : R.L2)
      KNLAdd(&L2, Node(N), 1);
    // NOTSET differs from both answers, so a flag the call forgot to write would show.
    kbool_t Neg = NOTSET, Pos = NOTSET;
    ASSERT_EQ(SUCCESS, KNLDiff(&L1, &L2, &Diff, &Neg, &Pos));
    ASSERT_EQ(SUCCESS, KNLAND(&L1, &L2, &And));
    EXPECT_EQ(R.WantDiff, Show(Diff));
    EXPECT_EQ(R.WantAnd, Show(And));
    EXPECT_EQ(R.Neg, Neg);
    EXPECT_EQ(R.Pos, Pos);
  }
}

TEST_F(KNLTest, MergeSumsCommonNodesAndReportsTotals)
{
  knl_t L1 = Make({{"a", 2}, {"b", 1}}), L2 = Make({{"b", 3}, {"c", 4}}), Out;
  int TC = -1, NC = -1;
  // b is in both lists and gets 1 + 3 = 4. The total is 2 + 4 + 4 = 10 tasks on 3 nodes, and the
  // inputs keep their own counts.
  ASSERT_EQ(SUCCESS, KNLMerge(&Out, &L1, &L2, &TC, &NC));
  EXPECT_EQ("a:2,b:4,c:4", Show(Out));
  EXPECT_EQ(10, TC);
  EXPECT_EQ(3, NC);
  EXPECT_EQ("a:2,b:1", Show(L1));

  // Merging into the first list itself, and a list with itself.
  ASSERT_EQ(SUCCESS, KNLMerge(&L1, &L1, &L1, nullptr, nullptr));
  // Output and both inputs were the same list, so each count is added to itself once: 2 becomes 4
  // and 1 becomes 2. Clearing the output before reading the inputs would give an empty list.
  EXPECT_EQ("a:4,b:2", Show(L1));

  knl_t P = Make({{"a", 1}}), S = Make({{"a", 2}, {"b", 5}});
  // Without the increment flag only missing nodes are added: a keeps 1 and b arrives with 5. The
  // second call adds to both, giving 1 + 2 = 3 and 5 + 5 = 10.
  ASSERT_EQ(SUCCESS, KNLMerge2(&P, &S, false));
  EXPECT_EQ("a:1,b:5", Show(P));
  ASSERT_EQ(SUCCESS, KNLMerge2(&P, &S, true));
  EXPECT_EQ("a:3,b:10", Show(P));
}

TEST_F(KNLTest, ToStringForms)
{
  knl_t NL = Make({{"node1", 1}, {"node2", 4}});
  struct Row {
    const char *Name;
    int ShowTC;
    const char *Delim;
    char PrefixD;
    int Mult;
    const char *Want;
  };
  // ShowTC 0 hides counts, 1 shows each one and 2 shows only those above one. Mult scales the
  // printed number: 4 * 2 gives 8. PrefixD cuts a name through that character, so 'e' turns
  // "node1" into "1".
  const Row Rows[] = {
      {"names only", 0, nullptr, '\0', 1, "node1,node2"},
      {"every count", 1, nullptr, '\0', 1, "node1:1,node2:4"},
      {"counts above one", 2, nullptr, '\0', 1, "node1,node2:4"},
      {"multiplier", 1, nullptr, '\0', 2, "node1:2,node2:8"},
      {"zero multiplier counts as one", 1, nullptr, '\0', 0, "node1:1,node2:4"},
      {"own delimiter", 0, " + ", '\0', 1, "node1 + node2"},
      {"prefix cut", 0, nullptr, 'e', 1, "1,2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, NL.ToString(R.ShowTC, R.Delim, R.PrefixD, R.Mult, S));
    EXPECT_EQ(R.Want, S);
  }
}

TEST_F(KNLTest, FromStringReadsTokensAndRefusesBadCounts)
{
  struct Row {
    const char *Name, *Text;
    int DefaultTC;
    const char *Want;
  };
  // Comma, space, tab and newline all separate tokens. A token with an unknown name or a bad count
  // is dropped and reading goes on with success. An explicit 0 is different: node1 is stored with
  // that count, and it hides node2 from the text.
  const Row Rows[] = {
      {"sample", "node1:4,node2 node3", 0, "node1:4,node2:1,node3:1"},
      {"default count", "a b", 3, "a:3,b:3"},
      {"explicit zero stays and empties the list", "node1:0,node2", 0, ""},
      {"unknown names skipped", "a,ghost\tb\nc", 0, "a:1,b:1,c:1"},
      {"negative count refused", "a:-2,b:2", 0, "b:2"},
      {"count not a number refused", "a:x,b:2", 0, "b:2"},
      {"count past int refused", "a:99999999999,b", 0, "b:1"},
      {"empty text", "", 0, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The old entry c:7 must be gone after reading, even when the text is empty.
    knl_t NL = Make({{"c", 7}});
    ASSERT_EQ(SUCCESS, KNLFromString(R.Text, &NL, R.DefaultTC, FALSE));
    EXPECT_EQ(R.Want, Show(NL));
  }
  knl_t NL;
  EXPECT_EQ(FAILURE, KNLFromString(nullptr, &NL, 0, FALSE));
}

TEST_F(KNLTest, FromStringCreatesNodesOnlyWhenAsked)
{
  knl_t NL;
  ASSERT_EQ(SUCCESS, KNLFromString("fresh1,a", &NL, 0, FALSE));
  EXPECT_EQ("a:1", Show(NL));
  EXPECT_EQ(FAILURE, KNodeFind("fresh1", nullptr));
  ASSERT_EQ(SUCCESS, KNLFromString("fresh1,a", &NL, 0, TRUE));
  EXPECT_EQ("fresh1:1,a:1", Show(NL));
  // The node made by the read is in the table itself, not just in the list.
  EXPECT_EQ(SUCCESS, KNodeFind("fresh1", nullptr));
}

TEST_F(KNLTest, FromStringHoldsAtMostTableSizeLessOne)
{
  KNodeTableFree();
  // All four nodes fit in a table of four slots, but a list read from text takes at most 4 - 1 = 3
  // entries. The fourth name is left out and the call still succeeds.
  ASSERT_EQ(SUCCESS, KNodeTableAllocate(4));
  for (const char *Name : {"a", "b", "c", "d"}) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
  }
  knl_t NL;
  ASSERT_EQ(SUCCESS, KNLFromString("a,b,c,d", &NL, 0, FALSE));
  EXPECT_EQ("a:1,b:1,c:1", Show(NL));
}

TEST_F(KNLTest, RegExTextAndArrays)
{
  knl_t NL = Make({{"node1", 1}, {"node2", 1}});
  // This call appends to the buffer, unlike ToString, which replaces its content. Each name is
  // anchored with ^ and $ so that node1 cannot match node10.
  std::string S = "x";
  EXPECT_EQ(SUCCESS, KNLToRegExString(&NL, S));
  EXPECT_EQ("x^node1$,^node2$", S);

  Node("a")->CRes.Procs = 8;
  knode_t *Arr[] = {Node("a"), Node("b"), nullptr};
  knl_t Out;
  ASSERT_EQ(SUCCESS, KNLFromArray(Arr, &Out, 2));
  EXPECT_EQ("a:2,b:2", Show(Out));
  // A count of -1 takes each node's processors as its count: 8 for a and 0 for b.
  ASSERT_EQ(SUCCESS, KNLFromArray(Arr, &Out, -1));
  EXPECT_EQ("a:8", Show(Out)); // b has no processors: count 0 ends the text
  EXPECT_EQ(2, KNLCount(&Out));
  EXPECT_EQ(FAILURE, KNLFromArray(nullptr, &Out, 1));

  knalloc_old_t Old[3];
  // The last slot starts with a node, so the null found there later proves that the terminator was
  // written. The target needs room for the entries plus one.
  Old[2].N = Nodes[4];
  ASSERT_EQ(SUCCESS, KNLToOld(&NL, Old));
  EXPECT_EQ(Node("node1"), Old[0].N);
  EXPECT_EQ(nullptr, Old[2].N);
}

TEST_F(KNLTest, TaskListsBothWays)
{
  knode_t *A = Node("a"), *B = Node("b");
  // A task list holds one node index per task and ends with -1. Repeats become the count, and
  // nodes appear in the order first met: b three times, then a once.
  const int TL[] = {B->Index, A->Index, B->Index, B->Index, -1};
  knl_t NL;
  int NC = -1;
  ASSERT_EQ(SUCCESS, KJobNLFromTL(&NL, TL, &NC));
  EXPECT_EQ("b:3,a:1", Show(NL));
  EXPECT_EQ(2, NC);

  const int Empty[] = {-1};
  EXPECT_EQ(SUCCESS, KJobNLFromTL(&NL, Empty, &NC));
  EXPECT_EQ(0, KNLCount(&NL));
  EXPECT_EQ(FAILURE, KJobNLFromTL(&NL, nullptr, &NC));

  struct Row {
    const char *Name;
    int TC, Size, WantRC, WantCount;
  };
  // The buffer needs one element per task plus one for the -1. Three tasks fit in 4, while four
  // would need 5. On failure the caller's count stays as it was.
  const Row Rows[] = {
      {"fits with room for the end", 3, 4, SUCCESS, 3},
      {"one task too many", 4, 4, FAILURE, -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t One = Make({{"a", R.TC}});
    // Two extra elements filled with 77 act as a guard behind the length passed to the call.
    std::vector<int> Buf((size_t)R.Size + 2, 77);
    int Count = -1;
    EXPECT_EQ(R.WantRC, KUTLFromNL(&One, Buf.data(), R.Size, &Count));
    EXPECT_EQ(R.WantCount, Count);
    // The list is ended within its length, and nothing beyond it is written.
    int End = (R.WantRC == SUCCESS) ? R.TC : R.Size - 1;
    EXPECT_EQ(-1, Buf[(size_t)End]);
    EXPECT_EQ(77, Buf[(size_t)R.Size]);
  }
}

TEST_F(KNLTest, TaskListFromNodeNameNeedsRoomForTheEnd)
{
  int TL[3] = {5, 5, 5};
  // Length 1 has room for the node index but not for the closing -1, so the call refuses.
  EXPECT_EQ(FAILURE, KUTLFromNodeId("b", TL, 1));
  EXPECT_EQ(5, TL[1]);
  ASSERT_EQ(SUCCESS, KUTLFromNodeId("b", TL, 2));
  EXPECT_EQ(Node("b")->Index, TL[0]);
  EXPECT_EQ(-1, TL[1]);
  EXPECT_EQ(FAILURE, KUTLFromNodeId("ghost", TL, 3));
}

TEST_F(KNLTest, RequirementIndexAndFilters)
{
  kreq_t R0{}, R1{};
  kjob_t J{};
  J.Req[0] = &R0;
  J.Req[1] = &R1;
  KNLAdd(&R1.NodeList, Node("c"), 1);
  int RI = 7;
  EXPECT_EQ(SUCCESS, KUJobNLGetReqIndex(&J, Node("c"), &RI));
  EXPECT_EQ(1, RI);
  EXPECT_EQ(FAILURE, KUJobNLGetReqIndex(&J, Node("a"), &RI));
  // A miss resets the index to -1, so the 1 from the earlier hit does not linger.
  EXPECT_EQ(-1, RI);
  // R0 and R1 are locals, so the job lets go of them before it is destroyed.
  J.Req[0] = J.Req[1] = nullptr;

  krm_t RA{}, RB{};
  Node("a")->RM = &RA;
  Node("b")->RM = &RB;
  Node("c")->RM = &RA;
  knl_t NL = Make({{"a", 1}, {"b", 1}, {"c", 2}});
  // Only nodes whose RM is the given one stay, with their counts: b belongs to RB and drops out.
  ASSERT_EQ(SUCCESS, KNLRMFilter(&NL, &RA));
  EXPECT_EQ("a:1,c:2", Show(NL));
  EXPECT_EQ(FAILURE, KNLRMFilter(&NL, nullptr));
  // The nodes outlive this test body, but RA and RB do not, so no node may keep pointing at them.
  for (knode_t *N : Nodes)
    N->RM = nullptr;

  knl_t Rm = Make({{"a", 1}});
  ASSERT_EQ(SUCCESS, KNLRemoveNL(&NL, &Rm));
  EXPECT_EQ("c:2", Show(NL));
}

TEST_F(KNLTest, MarkDrainedAndBusyFirst)
{
  const KNodeStateEnum States[] = {knsIdle, knsBusy, knsDown, knsBusy};
  knl_t NL;
  for (int I = 0; I < 4; I++) {
    Nodes[(size_t)I]->State = States[I];
    KNLAdd(&NL, Nodes[(size_t)I], 1);
  }
  // The busy nodes b and node1 move to the front. Within both groups the old order stays, so idle
  // a remains before down c.
  ASSERT_EQ(SUCCESS, KNLSortByIdle(&NL));
  std::vector<KNodeStateEnum> Got;
  for (int I = 0; I < KNLCount(&NL); I++)
    Got.push_back(NL.Array[I].N->State);
  EXPECT_EQ((std::vector<KNodeStateEnum>{knsBusy, knsBusy, knsIdle, knsDown}), Got);
  EXPECT_EQ("b:1,node1:1,a:1,c:1", Show(NL));

  ASSERT_EQ(SUCCESS, KNLMarkDrained(&NL));
  for (int I = 0; I < KNLCount(&NL); I++)
    EXPECT_EQ(knsDraining, NL.Array[I].N->State);
}

TEST_F(KNLTest, CopyIndexRefusesReadsPastTheSource)
{
  knl_t Src = Make({{"a", 2}}), Dst;
  CaptureLog();
  // An index equal to the capacity is the first one outside the array.
  EXPECT_EQ(FAILURE, KNLCopyIndex(&Dst, 0, &Src, KNLSize(&Src)));
  EXPECT_NE(std::string::npos, LogText().find("read error beyond end of array"));
  ASSERT_EQ(SUCCESS, KNLCopyIndex(&Dst, 3, &Src, 0));
  // Entries 0 to 2 of the target are null, so Show would print nothing. The copied entry has to be
  // read by its index.
  EXPECT_EQ(Node("a"), KNLReturnNodeAtIndex(&Dst, 3));
  EXPECT_EQ(2, KNLGetTCAtIndex(&Dst, 3));
}

TEST_F(KNLTest, MultiListsClearAndCopy)
{
  knl_t Src[KMAX_NL_PER_JOB], Dst[KMAX_NL_PER_JOB];
  KNLAdd(&Src[0], Node("a"), 1);
  // Lists 1 to 30 are empty on purpose: a copy or clear that stopped at the first empty list would
  // miss this one. Index 31 requires KMAX_NL_PER_JOB to be at least 32.
  KNLAdd(&Src[31], Node("b"), 2);
  ASSERT_EQ(SUCCESS, KNLMultiCopy(Dst, Src));
  EXPECT_EQ("a:1", Show(Dst[0]));
  EXPECT_EQ("b:2", Show(Dst[31]));
  ASSERT_EQ(SUCCESS, KNLMultiClear(Dst));
  EXPECT_EQ(0, KNLCount(&Dst[31]));
  EXPECT_EQ(FAILURE, KNLMultiCopy(nullptr, Src));
}

// The inline forms against the general calls: KNLHasNodes is false exactly where KNLFind finds
// nothing for any node, and KNLSetValInPlace stores what the two setters store or nothing.
TEST_F(KNLTest, InlineFormsAgreeWithTheGeneralCalls)
{
  struct Row {
    const char *Name;
    std::vector<std::pair<const char *, int>> Entries; // built with KNLAdd
    bool Cleared;                                       // KNLClear after building
    int Index, TC;
  };
  // A list made by one add has capacity 2, so index 1 is its terminator and can be overwritten in
  // place, while index 7 would need growth.
  const std::vector<Row> Rows = {
      {"no array", {}, false, 0, 1},
      {"cleared list", {{"a", 1}, {"b", 2}}, true, 0, 3},
      {"overwrite an entry", {{"a", 1}, {"b", 2}}, false, 1, 5},
      {"overwrite the terminator", {{"a", 1}}, false, 1, 4},
      {"count of zero", {{"a", 1}, {"b", 2}}, false, 0, 0},
      {"negative count", {{"a", 1}, {"b", 2}}, false, 0, -1},
      {"past the capacity", {{"a", 1}}, false, 7, 2},
      {"negative index", {{"a", 1}}, false, -1, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knl_t Fast, General;
    for (const auto &E : R.Entries) {
      ASSERT_EQ(SUCCESS, KNLAdd(&Fast, Node(E.first), E.second));
      ASSERT_EQ(SUCCESS, KNLAdd(&General, Node(E.first), E.second));
    }
    if (R.Cleared) {
      KNLClear(&Fast);
      KNLClear(&General);
    }
    bool Found = false;
    for (knode_t *N : Nodes)
      Found = Found || KNLFind(&General, N, nullptr) == SUCCESS;
    EXPECT_EQ(Found, KNLHasNodes(&Fast));

    // Read before the call, so that growth or a refusal can be judged against the old capacity.
    const int Size = KNLSize(&Fast);
    knode_t *N = Node("node2");
    if (KNLSetValInPlace(&Fast, R.Index, N, R.TC)) {
      // The general list gets the same change only when the fast form accepted it. After a refusal
      // both lists must still match as built.
      EXPECT_EQ(SUCCESS, KNLSetNodeAtIndex(&General, R.Index, N));
      EXPECT_EQ(SUCCESS, KNLSetTCAtIndex(&General, R.Index, R.TC));
      EXPECT_EQ(KNLSize(&General), KNLSize(&Fast)) << "no growth was needed";
      EXPECT_EQ(N, KNLReturnNodeAtIndex(&Fast, R.Index));
    } else {
      EXPECT_TRUE(R.Index < 0 || R.Index >= Size || R.TC < 0) << "refused only where a setter "
                                                                  "would grow or refuse";
      EXPECT_EQ(Size, KNLSize(&Fast)) << "nothing stored or grown";
    }
    EXPECT_EQ(Show(General), Show(Fast));
    for (int I = 0; I < KNLSize(&General) && I < KNLSize(&Fast); I++) {
      EXPECT_EQ(KNLReturnNodeAtIndex(&General, I), KNLReturnNodeAtIndex(&Fast, I)) << I;
      EXPECT_EQ(KNLGetTCAtIndex(&General, I), KNLGetTCAtIndex(&Fast, I)) << I;
    }
  }
}

// The add as it was before the builder existed, through the public index calls only: a walk
// for the node or the end, then an increment or an append with its terminator.
static int KNLTestWalkingAdd(knl_t *NL, knode_t *N, int TC, bool IncrTCIfFound, int *OutIndex)
{
  // A failed add leaves OutIndex untouched, which the comparison below checks too.
  if (NL == nullptr || N == nullptr)
    return 0;
  int I = 0;
  if (KNLFind(NL, N, &I) == SUCCESS) {
    if (IncrTCIfFound)
      KNLAddTCAtIndex(NL, I, TC);
    if (OutIndex != nullptr)
      *OutIndex = I;
    return 2;
  }
  // KNLSetTCAtIndex refuses negative counts, so they are raised to 0 first. The entry takes over
  // the old terminator's place, hence the new null node and zero count at I + 1.
  if (KNLSetTCAtIndex(NL, I, (TC < 0) ? 0 : TC) == FAILURE ||
      KNLSetNodeAtIndex(NL, I, N) == FAILURE || KNLSetNodeAtIndex(NL, I + 1, nullptr) == FAILURE ||
      KNLSetTCAtIndex(NL, I + 1, 0) == FAILURE)
    return 0;
  if (OutIndex != nullptr)
    *OutIndex = I;
  return 1;
}

// Random add sequences (repeated nodes, counts below zero, zero and near the top, with and
// without increments, clears now and then, a start list that holds a node twice) give the
// same results, indexes and lists through KNLAddNode, the builder and the walking add.
TEST_F(KNLTest, TheBuilderAddsExactlyAsTheWalkingAdd)
{
  std::vector<knode_t *> Pool;
  for (int I = 0; I < 40; I++) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("knlrand" + std::to_string(I)).c_str(), &N));
    Pool.push_back(N);
  }
  // A fixed seed makes each run use the same sequence, so a reported round and step can be
  // reproduced.
  std::mt19937 Rand(20261217);
  for (int Round = 0; Round < 200; Round++) {
    SCOPED_TRACE("round " + std::to_string(Round));
    knl_t Ref, Direct, Built;
    if (Round % 3 == 1) { // a start list holding one node twice: the first entry counts
      for (knl_t *L : {&Ref, &Direct, &Built}) {
        KNLSetNodeAtIndex(L, 0, Pool[0]);
        KNLSetTCAtIndex(L, 0, 1);
        KNLSetNodeAtIndex(L, 1, Pool[1]);
        KNLSetTCAtIndex(L, 1, 2);
        KNLSetNodeAtIndex(L, 2, Pool[0]);
        KNLSetTCAtIndex(L, 2, 3);
        KNLTerminateAtIndex(L, 3);
      }
    }
    // Created once the start list is in place, so the builder has to take account of entries it
    // did not add itself, including the duplicate node.
    KNLAppender Builder(&Built);
    const int Steps = 1 + static_cast<int>(Rand() % 300);
    // Between 1 and 40 nodes are in play. A small span gives mostly repeats, a large one mostly
    // appends.
    const int Span = 1 + static_cast<int>(Rand() % Pool.size());
    for (int S = 0; S < Steps; S++) {
      const unsigned Pick = Rand() % 100;
      if (Pick == 0) {
        KNLClear(&Ref);
        KNLClear(&Direct);
        // Clears the list directly, not through the builder, which must notice that its earlier
        // entries are gone.
        KNLClear(&Built);
        continue;
      }
      knode_t *N = (Pick == 1) ? nullptr : Pool[Rand() % Span];
      // Counts run from -2 to 4, and about one step in a hundred uses INT_MAX - 1 so that later
      // increments reach the top of the int range.
      int TC = static_cast<int>(Rand() % 7) - 2;
      if (Pick == 2)
        TC = INT_MAX - 1;
      const bool Incr = (Rand() % 2) == 0;
      // No valid index is -7, so this also shows whether a call wrote its index at all.
      int IRef = -7, IDirect = -7, IBuilt = -7;
      const int RRef = KNLTestWalkingAdd(&Ref, N, TC, Incr, &IRef);
      const int RDirect = KNLAddNode(&Direct, N, TC, Incr, &IDirect);
      const int RBuilt = Builder.AddNode(N, TC, Incr, &IBuilt);
      ASSERT_EQ(RRef, RDirect) << "step " << S;
      ASSERT_EQ(RRef, RBuilt) << "step " << S;
      ASSERT_EQ(IRef, IDirect) << "step " << S;
      ASSERT_EQ(IRef, IBuilt) << "step " << S;
    }
    const int C = KNLCount(&Ref);
    ASSERT_EQ(C, KNLCount(&Direct));
    ASSERT_EQ(C, KNLCount(&Built));
    // Runs up to and including C, so the terminator's node and count are compared as well.
    for (int I = 0; I <= C; I++) {
      EXPECT_EQ(KNLReturnNodeAtIndex(&Ref, I), KNLReturnNodeAtIndex(&Direct, I)) << I;
      EXPECT_EQ(KNLGetTCAtIndex(&Ref, I), KNLGetTCAtIndex(&Direct, I)) << I;
      EXPECT_EQ(KNLReturnNodeAtIndex(&Ref, I), KNLReturnNodeAtIndex(&Built, I)) << I;
      EXPECT_EQ(KNLGetTCAtIndex(&Ref, I), KNLGetTCAtIndex(&Built, I)) << I;
    }
  }
}

TEST_F(KNLTest, MergeIntoANullListFailsAndANodeListedTwiceGrowsItsFirstEntry)
{
  knl_t S = Make({{"a", 2}});
  EXPECT_EQ(FAILURE, KNLMerge2(nullptr, &S, false));
  knl_t Empty;
  // With nothing to merge, the missing target is never needed and the call succeeds.
  EXPECT_EQ(SUCCESS, KNLMerge2(nullptr, &Empty, false));

  knl_t P;
  KNLSetNodeAtIndex(&P, 0, Node("a"));
  KNLSetTCAtIndex(&P, 0, 1);
  KNLSetNodeAtIndex(&P, 1, Node("a"));
  KNLSetTCAtIndex(&P, 1, 5);
  KNLTerminateAtIndex(&P, 2);
  // The first entry for a becomes 1 + 2 = 3 and the second keeps its 5: the search stops at the
  // first match.
  ASSERT_EQ(SUCCESS, KNLMerge2(&P, &S, true));
  EXPECT_EQ("a:3,a:5", Show(P));
}
