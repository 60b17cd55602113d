/*
 * Checks how node lists are written as compact range text, how such text is read back, and how two
 * calls sort a list. Lists refer to nodes in a shared node table, so the fixture refills that
 * table before each test and resets it afterwards. A test usually builds a list with Make, runs
 * the call under test, and compares either the range text or the plain "name:count" text from
 * Show. The order in which the fixture adds the nodes is itself part of one sorting test.
 */
#include "KNode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNL.h"
#include "KNodeTestUtil.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNLRangeTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KNodeRegister();
    KNodeTableReset();
    // Both node1 and node01 exist, as do node9 and node09, so a lost or invented leading zero
    // finds a different node and shows in the result. The order matters too: node9 and node10 are
    // added before node1, which SortByMixedOrderOrNodeNumber relies on.
    for (const char *Name : {"node01", "node02", "node03", "node04", "node06", "login", "node7",
                             "node8", "node9", "node10", "node1", "node2", "node3", "node5",
                             "node007", "gpu1", "node09", "node11", "nid1", "nid2", "nid10",
                             "nid11", "node1a", "node2a"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(Name, &N));
    }
  }
  void TearDown() override
  {
    KNodeTableReset();
    KNodeTest::TearDown();
  }
  knl_t Make(std::initializer_list<std::pair<const char *, int>> Entries)
  {
    knl_t NL;
    for (const auto &E : Entries) {
      knode_t *N = nullptr;
      // An EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
      // in a function that returns a list.
      EXPECT_EQ(SUCCESS, KNodeFind(E.first, &N)) << E.first;
      KNLAdd(&NL, N, E.second);
    }
    return NL;
  }
  static std::string Show(const knl_t &NL)
  {
    std::string S;
    NL.ToString(1, ",", '\0', 1, S);
    return S;
  }
};

TEST_F(KNLRangeTest, WritesCompactText)
{
  struct Row {
    const char *Name;
    knl_t NL;
    bool ShowKey, DoSort;
    const char *Want;
  };
  // Neighbouring numbers of equal width join into a run, and a gap or a step down starts a new
  // item after a comma. With ShowKey a change of count also closes the bracket: counts 2, 2, 4
  // give "node[01-02]*2:node[03]*4". A list of one entry is written without brackets, and there
  // the count appears only above one, whatever ShowKey says: 4 gives "node06*4", while 1 gives
  // "node06" even with ShowKey set.
  Row Rows[] = {
      {"runs and a gap",
       Make({{"node01", 1}, {"node02", 1}, {"node03", 1}, {"node04", 1}, {"node06", 1}}), false,
       false, "node[01-04,06]"},
      {"with counts",
       Make({{"node01", 1}, {"node02", 1}, {"node03", 1}, {"node04", 1}, {"node06", 1}}), true,
       false, "node[01-04,06]*1"},
      {"counts split runs", Make({{"node01", 2}, {"node02", 2}, {"node03", 4}}), true, false,
       "node[01-02]*2:node[03]*4"},
      {"bare name first", Make({{"login", 1}, {"node7", 1}, {"node8", 1}}), false, false,
       "login:node[7-8]"},
      {"downward without sort", Make({{"node8", 1}, {"node7", 1}}), false, false, "node[8,7]"},
      {"downward sorted", Make({{"node8", 1}, {"node7", 1}}), false, true, "node[7-8]"},
      {"widths kept", Make({{"node9", 1}, {"node10", 1}}), false, false, "node[9-10]"},
      {"equal numbers other widths", Make({{"node1", 1}, {"node01", 1}}), false, false,
       "node[1,01]"},
      {"names without numbers", Make({{"node1a", 1}, {"node2a", 1}}), false, false,
       "node1a:node2a"},
      {"bare names between ranges are kept",
       Make({{"login", 1}, {"node7", 1}, {"node9", 1}, {"gpu1", 1}}), false, false,
       "login:node[7,9]:gpu[1]"},
      {"one node with tasks", Make({{"node06", 4}}), false, false, "node06*4"},
      {"one node", Make({{"node06", 1}}), true, false, "node06"},
  };
  for (Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Buf;
    EXPECT_EQ(SUCCESS, KUNLToRangeString(&R.NL, nullptr, 0, R.ShowKey, R.DoSort, Buf));
    EXPECT_EQ(R.Want, Buf);
  }
  std::string Buf;
  EXPECT_EQ(FAILURE, KUNLToRangeString(nullptr, nullptr, 0, false, false, Buf));
}

TEST_F(KNLRangeTest, KeyFilters)
{
  knl_t NL = Make({{"node01", 2}, {"node02", 1}, {"node03", 2}});
  std::string Buf;
  // Without a key array the key is compared with each entry's count: counts 2, 1, 2 and key 2 keep
  // node01 and node03. The calls with key 0 in WritesCompactText keep every entry.
  ASSERT_EQ(SUCCESS, KUNLToRangeString(&NL, nullptr, 2, false, false, Buf));
  EXPECT_EQ("node[01,03]", Buf);
  // One key per list entry, in list order. Key 5 matches positions 1 and 2, so node02 and node03
  // remain although their counts differ.
  const char Keys[] = {0, 5, 5};
  Buf.clear();
  ASSERT_EQ(SUCCESS, KUNLToRangeString(&NL, Keys, 5, false, false, Buf));
  EXPECT_EQ("node[02-03]", Buf);
}

TEST_F(KNLRangeTest, ReadsCompactText)
{
  struct Row {
    const char *Name, *Text;
    bool MPP;
    int DefTC;
    const char *Want;
  };
  // A count after the bracket goes to each node of the range, even with stray text in between. A
  // DefTC of 0 gives a count of 1. Tokens that name no numbered node, or whose count is zero or
  // not a number, are dropped without failing the call. Repeated nodes stay separate entries,
  // unlike with KNLAdd.
  const Row Rows[] = {
      {"bracket with count", "node[01-03]*2", false, 0, "node01:2,node02:2,node03:2"},
      {"list in bracket", "node[1-3,5]", false, 0, "node1:1,node2:1,node3:1,node5:1"},
      {"pad from the first bound", "node[09-11]", false, 0, "node09:1,node10:1,node11:1"},
      {"plain names", "node007 gpu1", false, 0, "node007:1,gpu1:1"},
      {"bare ranges after a prefix", "nid[1-2] 10-11", true, 0, "nid1:1,nid2:1,nid10:1,nid11:1"},
      {"text after bracket ignored", "node[1-3]x*2", false, 0, "node1:2,node2:2,node3:2"},
      {"name without number skipped", "login,node1", false, 0, "node1:1"},
      {"letters in range skipped", "node[a-c] node2", false, 0, "node2:1"},
      {"twice stays twice", "node1 node1*3", false, 0, "node1:1,node1:3"},
      {"bad count skipped", "node1*x node2*0 node3", false, 0, "node3:1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Text = R.Text;
    knl_t NL;
    ASSERT_EQ(SUCCESS, KUNLFromRangeString(Text.data(), nullptr, &NL, R.DefTC, R.MPP, false));
    EXPECT_EQ(R.Want, Show(NL));
  }
}

TEST_F(KNLRangeTest, ReadFailures)
{
  knl_t NL;
  std::string Empty;
  EXPECT_EQ(FAILURE, KUNLFromRangeString(Empty.data(), nullptr, &NL, 0, false, false));
  // The number is computed from the table size, so it stays far beyond the slots however large the
  // table is.
  std::string Far = "node[" + std::to_string(4 * KNodeTableSlots() + 512) + "]";
  EXPECT_EQ(FAILURE, KUNLFromRangeString(Far.data(), nullptr, &NL, 0, false, false));
  std::string Missing = "ghost[1-2]";
  EXPECT_EQ(FAILURE, KUNLFromRangeString(Missing.data(), nullptr, &NL, 0, false, false));
  // Even after a failure the list read so far is terminated.
  std::string Part = "node1 ghost5";
  EXPECT_EQ(FAILURE, KUNLFromRangeString(Part.data(), nullptr, &NL, 0, false, false));
  EXPECT_EQ("node1:1", Show(NL));
  // Creating nodes makes the unknown ones.
  std::string Create = "new[1-2]";
  ASSERT_EQ(SUCCESS, KUNLFromRangeString(Create.data(), nullptr, &NL, 0, false, true));
  // NL still held node1 from the failed read above, so its absence here shows that a read starts
  // the list afresh.
  EXPECT_EQ("new1:1,new2:1", Show(NL));
}

TEST_F(KNLRangeTest, DefaultTaskCountFromProcessors)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("node2", &N));
  N->CRes.Procs = 16;
  std::string Text = "node[2]*4";
  knl_t NL;
  // A default of -1 takes the count from the node's processors, and this wins over the count
  // written in the text: 16, not 4.
  ASSERT_EQ(SUCCESS, KUNLFromRangeString(Text.data(), nullptr, &NL, -1, false, false));
  EXPECT_EQ("node2:16", Show(NL));
}

TEST_F(KNLRangeTest, RoundTrip)
{
  knl_t NL = Make({{"node01", 2}, {"node02", 2}, {"node04", 2}, {"node06", 2}, {"login", 2}});
  std::string Buf;
  ASSERT_EQ(SUCCESS, KUNLToRangeString(&NL, nullptr, 0, true, true, Buf));
  knl_t Back;
  // Groups in the written text are joined by ":", so that character has to be passed as the
  // delimiter.
  ASSERT_EQ(SUCCESS, KUNLFromRangeString(Buf.data(), ":", &Back, 0, false, false));
  // login has no number and is not read back as a range.
  EXPECT_EQ("node01:2,node02:2,node04:2,node06:2", Show(Back));
}

TEST_F(KNLRangeTest, SortByMixedOrderOrNodeNumber)
{
  knl_t NL = Make({{"node10", 1}, {"node9", 1}, {"node1", 1}});
  ASSERT_EQ(SUCCESS, KUNLSortLex(&NL, 3));
  EXPECT_EQ("node1:1,node9:1,node10:1", Show(NL));
  knl_t Part = Make({{"node10", 1}, {"node9", 1}, {"node1", 1}});
  ASSERT_EQ(SUCCESS, KUNLSortLex(&Part, 2));
  // Mode 2 gives the order in which SetUp added the nodes: node9, node10, node1. Mode 3 above
  // compares the digits as numbers, so 9 comes before 10, and the unlisted mode 99 gives that same
  // order.
  EXPECT_EQ("node9:1,node10:1,node1:1", Show(Part));
  ASSERT_EQ(SUCCESS, KUNLSortLex(&Part, 99));
  EXPECT_EQ("node1:1,node9:1,node10:1", Show(Part));
}

TEST_F(KNLRangeTest, SortByPriority)
{
  knl_t NL = Make({{"node7", 1}, {"node3", 2}, {"node5", 3}});
  ASSERT_EQ(SUCCESS, KNLSort(&NL, nullptr, 0, knalNONE, nullptr, false));
  // The counts now read 2, 3, 1, so they travel with their nodes and do not decide the order. The
  // last argument turns the order round.
  EXPECT_EQ("node3:2,node5:3,node7:1", Show(NL));
  ASSERT_EQ(SUCCESS, KNLSort(&NL, nullptr, 0, knalNONE, nullptr, true));
  EXPECT_EQ("node7:1,node5:3,node3:2", Show(NL));
  EXPECT_EQ(FAILURE, KNLSort(&NL, nullptr, 0, knalFirstAvailable, nullptr, true));
  // The refused sort left the previous order untouched.
  EXPECT_EQ("node7:1,node5:3,node3:2", Show(NL));
  knl_t Empty;
  EXPECT_EQ(FAILURE, KNLSort(&Empty, nullptr, 0, knalNONE, nullptr, true));
}
