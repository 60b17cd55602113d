/*
 * Runs each node allocator against a small hand-built feasible list and compares what it took, as
 * "name:count" text, with a wanted string. The allocators share one shape: they read the list and
 * the affinity map, append to the result list at the running node index, add to the task and node
 * totals and, in many cases, mark used nodes unavailable in the map. The tests also check whether
 * the result list was ended with a null node, which tells a met requirement from one still open
 * for a further level. Table-driven tests rebuild the whole fixture for each row, so no offer,
 * mark or total carries over.
 */
#include "KJobAllocate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KMB.h"
#include "KNL.h"
#include "../../req/KReqTestModel.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

// One requirement at one affinity level: a feasible list, a node map, per-requirement task
// bounds and the running totals, with a result list holding stale entries so a missing
// terminator shows.
class KJobAllocateTest : public KReqTest {
 protected:
  // Runs again on the same object for each table row, so member initialisers are not enough:
  // everything an earlier row may have changed has to be set back here. The base comes first
  // because Node() and the scheduler globals depend on it.
  void SetUp() override
  {
    KReqTest::SetUp();
    KSched.JobMaxNodeCount = 64;
    Map = std::make_unique<kmap_t>();
    Map->Init(static_cast<char>(knmRequired));
    KNLClear(&NL);
    // RQ is never rebuilt, only these fields are reset. A test that sets another field of it must
    // reset that field too, or the value leaks into the next row.
    RQ.TaskCount = RQ.NodeCount = RQ.TasksPerNode = RQ.ReqMem = 0;
    RQ.DRes.Procs = 1;
    MinTPN[0] = 1;
    MaxTPN[0] = NodeIndex[0] = TaskCount[0] = NodeCount[0] = 0;
    Stale = Node("stale", 1, 1);
    // Eight leftover entries with a node and a count of 9. After a result of fewer than eight
    // nodes, the next slot is therefore non-null unless the allocator wrote a terminator there.
    for (int I = 0; I < 8; I++) {
      KNLSetNodeAtIndex(&Best, I, Stale);
      KNLSetTCAtIndex(&Best, I, 9);
    }
  }
  void TearDown() override
  {
    // The message buffer hangs off the global scheduler record, so it would outlive the fixture
    // and show up in a later row or test.
    KMBFree(&KSched.MB, TRUE);
    Map.reset();
    KReqTest::TearDown();
  }

  // A node offering Offer tasks, appended to the feasible list.
  knode_t *Add(const char *Name, int Offer, int Procs = 8, int Mem = 1000)
  {
    knode_t *N = Node(Name, Procs, Mem);
    KNLAdd(&NL, N, 1);
    KNLSetTCAtIndex(&NL, KNLCount(&NL) - 1, Offer); // KNLAdd turns an offer of 0 into 1
    return N;
  }
  // The map is indexed by the node's own Index, not by its position in the feasible list, so a
  // node listed twice has one level and one mark.
  void Level(const knode_t *N, KNodeAffinityTypeEnum L) { *(*Map)[N->Index] = static_cast<char>(L); }
  bool Unavailable(const knode_t *N) { return *(*Map)[N->Index] == knmUnavailable; }

  // The nodes taken, "name:count" in result order.
  std::string Got() const
  {
    std::string S;
    // Bounded by the running node index rather than by a terminator, so it also reads results that
    // were left open.
    for (int I = 0; I < NodeIndex[0]; I++)
      S += std::string(S.empty() ? "" : " ") + Best.Array[I].N->Name + ":" +
           std::to_string(Best.Array[I].TC);
    return S;
  }
  // Names of the feasible nodes now marked unavailable, in list order.
  std::string Marked()
  {
    std::string S;
    // Walks list entries, not distinct nodes: a node listed twice and marked is named twice, as in
    // "a b a".
    for (int I = 0; I < KNLCount(&NL); I++)
      if (Unavailable(NL.Array[I].N))
        S += std::string(S.empty() ? "" : " ") + NL.Array[I].N->Name;
    return S;
  }
  // Looks at the slot right behind the last node taken. SetUp filled it with a stale node, so null
  // here means the allocator ended the list itself.
  bool Terminated() const { return KNLReturnNodeAtIndex(&Best, NodeIndex[0]) == nullptr; }

  kreq_t RQ{};
  knl_t NL, Best;
  // The allocators take one slot per requirement in each of these arrays. The tests have a single
  // requirement, so slot 0 is the one set and read throughout.
  knl_t *BestList[1] = {&Best};
  int MinTPN[1] = {1}, MaxTPN[1] = {0}, NodeIndex[1] = {0}, TaskCount[1] = {0},
      NodeCount[1] = {0};
  std::unique_ptr<kmap_t> Map;
  knode_t *Stale = nullptr;
};

// -- list-order allocators

TEST_F(KJobAllocateTest, FirstAvailableTakesListOrderWithOffersAndMarks)
{
  struct Row {
    const char *Name;
    std::vector<int> Offers; // nodes a, b, c ... with these offers
    int OtherLevel;          // index of a node at another level; -1 = none
    int Min, Max, ReqTC, ReqNC, DProcs;
    const char *Want, *WantMarked;
    int WantTC, WantNC;
    bool WantEnd;
  };
  // The need is tested between nodes and a node's share is not trimmed to what is missing: with 8
  // tasks wanted, a gives 6, the list is still short, and b gives its full 6 for 12. In the second
  // row the maximum of 8 cuts a's offer of 10, so a keeps 2 and is not marked. In the node count
  // row a alone covers the 2 tasks, but b and c follow to reach 3 nodes.
  const Row Rows[] = {
    {"count not trimmed to the need", {6, 6, 6}, -1, 1, 8, 8, 0, 1, "a:6 b:6", "a b", 12, 2, true},
    {"max per node cuts; a partly used node stays", {10, 4}, -1, 1, 8, 12, 0, 1, "a:8 b:4", "b", 12, 2, true},
    {"offer below the minimum passed over", {1, 4, 4}, -1, 2, 8, 8, 0, 1, "b:4 c:4", "b c", 8, 2, true},
    {"node at another level left alone", {4, 4, 4}, 0, 1, 8, 8, 0, 1, "b:4 c:4", "b c", 8, 2, true},
    {"node count also needed", {4, 4, 4}, -1, 1, 8, 2, 3, 1, "a:4 b:4 c:4", "a b c", 12, 3, true},
    {"shared processors mark nothing", {4, 4}, -1, 1, 8, 8, 0, 0, "a:4 b:4", "", 8, 2, true},
    {"running out leaves the list open", {2, 2}, -1, 1, 8, 8, 0, 1, "a:2 b:2", "a b", 4, 2, false},
    {"empty offer never taken", {0, 3}, -1, 0, 8, 8, 0, 1, "b:3", "b", 3, 1, false},
    {"no maximum per node set", {10}, -1, 1, 0, 8, 0, 1, "a:10", "a", 10, 1, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework has already called SetUp once, so each row first tears that state down and
    // then builds its own. The last row's state is left for the framework's final TearDown.
    TearDown();
    SetUp();
    std::vector<knode_t *> Ns;
    for (size_t I = 0; I < R.Offers.size(); I++)
      Ns.push_back(Add(std::string(1, static_cast<char>('a' + I)).c_str(), R.Offers[I]));
    if (R.OtherLevel >= 0)
      Level(Ns[(size_t)R.OtherLevel], knmNeutralAffinity);
    MinTPN[0] = R.Min;
    MaxTPN[0] = R.Max;
    RQ.TaskCount = R.ReqTC;
    RQ.NodeCount = R.ReqNC;
    RQ.DRes.Procs = R.DProcs;
    // SUCCESS does not mean the requirement was met: the row that runs out gets it with 4 of 8
    // tasks. The totals and the missing terminator carry that news.
    EXPECT_EQ(SUCCESS, KJobAllocateFirstAvailable(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                                  NodeIndex, BestList, TaskCount, NodeCount));
    EXPECT_EQ(R.Want, Got());
    EXPECT_EQ(R.WantMarked, Marked());
    EXPECT_EQ(R.WantTC, TaskCount[0]);
    EXPECT_EQ(R.WantNC, NodeCount[0]);
    EXPECT_EQ(R.WantEnd, Terminated());
  }
}

TEST_F(KJobAllocateTest, FirstAvailableAppendsBehindEarlierLevels)
{
  // The index and totals are deliberately not reset between the two calls. The first call takes b
  // for 4 of 8 tasks and leaves the list open; the second starts at index 1 with 4 tasks counted,
  // adds a, reaches 8 and ends the list.
  knode_t *A = Add("a", 4), *B = Add("b", 4);
  Level(B, knmPositiveAffinity);
  RQ.TaskCount = 8;
  MaxTPN[0] = 8;
  EXPECT_EQ(SUCCESS, KJobAllocateFirstAvailable(&RQ, NL, 0, MinTPN, MaxTPN, *Map,
                                                knmPositiveAffinity, NodeIndex, BestList,
                                                TaskCount, NodeCount));
  EXPECT_FALSE(Terminated());
  EXPECT_EQ(SUCCESS, KJobAllocateFirstAvailable(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                                NodeIndex, BestList, TaskCount, NodeCount));
  EXPECT_EQ("b:4 a:4", Got());
  EXPECT_TRUE(Terminated());
  // Both nodes are used up for any later pass.
  EXPECT_TRUE(Unavailable(A) && Unavailable(B));
}

TEST_F(KJobAllocateTest, LastAvailableTakesFromTheEndAndSpendsTheList)
{
  struct Row {
    const char *Name;
    int Min, Max, ReqTC, DProcs;
    const char *Want, *WantMarked;
    int WantLeftB; // b's offer left in the list
  };
  // Offers a:4, b:4, c:2.
  const Row Rows[] = {
    {"last node first; drained entries marked", 1, 4, 6, 1, "c:2 b:4", "b c", 0},
    {"a node keeping tasks stays available", 1, 3, 3, 1, "c:2 b:3", "c", 1},
    {"offer cut to the requirement before the minimum", 3, 4, 2, 1, "", "", 4},
    {"shared processors mark nothing", 1, 4, 6, 0, "c:2 b:4", "", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Add("a", 4);
    Add("b", 4);
    Add("c", 2);
    MinTPN[0] = R.Min;
    MaxTPN[0] = R.Max;
    RQ.TaskCount = R.ReqTC;
    RQ.DRes.Procs = R.DProcs;
    EXPECT_EQ(SUCCESS, KJobAllocateLastAvailable(nullptr, &RQ, NL, 0, MinTPN, MaxTPN, *Map,
                                                 knmRequired, NodeIndex, BestList, TaskCount,
                                                 NodeCount));
    EXPECT_EQ(R.Want, Got());
    EXPECT_EQ(R.WantMarked, Marked());
    // Entry 1 is b. The walk writes the remaining offer back into the feasible list, so a later
    // pass sees what is left.
    EXPECT_EQ(R.WantLeftB, NL.Array[1].TC);
  }
}

// The reading form takes the nodes the writing walk takes and marks the same nodes, from
// the offers as they were, and leaves every offer in the list as it came; a node listed
// twice is decided on each entry's own offer.
TEST_F(KJobAllocateTest, LastAvailableReadTakesWhatTheWritingWalkTakesAndLeavesTheList)
{
  struct Row {
    const char *Name;
    int Min, Max, ReqTC, DProcs;
    std::vector<std::pair<const char *, int>> Offers;
    const char *Want, *WantMarked;
  };
  // In the first repeated-node row the walk meets the later entry of a first: 2 tasks, then 3 from
  // b, which makes 5, so the earlier entry is never reached. Both entries share one map slot,
  // hence "a b a". In the shared row nothing is marked, so the earlier entry is taken as well: 1 +
  // 2 + 1 makes 4, and a appears twice in the result.
  const Row Rows[] = {
    {"last node first; drained entries marked", 1, 4, 6, 1, {{"a", 4}, {"b", 4}, {"c", 2}},
     "c:2 b:4", "b c"},
    {"a node keeping tasks stays available", 1, 3, 3, 1, {{"a", 4}, {"b", 4}, {"c", 2}},
     "c:2 b:3", "c"},
    {"offer cut to the requirement before the minimum", 3, 4, 2, 1,
     {{"a", 4}, {"b", 4}, {"c", 2}}, "", ""},
    {"shared processors mark nothing", 1, 4, 6, 0, {{"a", 4}, {"b", 4}, {"c", 2}},
     "c:2 b:4", ""},
    {"empty offers passed over", 1, 4, 3, 1, {{"a", 3}, {"b", 0}, {"c", 0}}, "a:3", "a"},
    {"a node listed twice, the later entry used up", 1, 4, 5, 1,
     {{"a", 1}, {"b", 3}, {"a", 2}}, "a:2 b:3", "a b a"},
    {"a node listed twice, shared", 1, 4, 4, 0, {{"a", 1}, {"b", 2}, {"a", 1}},
     "a:1 b:2 a:1", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Taken[2], Marks[2];
    // Both forms run from a freshly built fixture, since the writing form would otherwise hand a
    // spent list and a marked map to the reading one.
    for (int Form = 0; Form < 2; Form++) {
      SCOPED_TRACE(Form == 0 ? "writing" : "reading");
      TearDown();
      SetUp();
      std::map<std::string, knode_t *> Made;
      int At = 0;
      for (const auto &[Name, Offer] : R.Offers) {
        // Taken by reference so that a node made here is stored under its name; the next entry
        // with that name then points at the same node instead of a second one.
        knode_t *&N = Made[Name];
        if (N == nullptr)
          N = Node(Name, 8, 1000);
        // Entries are written by position rather than through Add, so a repeated node keeps an
        // entry and an offer of its own. The list then has to be ended by hand after the loop.
        KNLSetNodeAtIndex(&NL, At, N);
        KNLSetTCAtIndex(&NL, At++, Offer);
      }
      KNLTerminateAtIndex(&NL, At);
      const std::string Before = Text(&NL);
      MinTPN[0] = R.Min;
      MaxTPN[0] = R.Max;
      RQ.TaskCount = R.ReqTC;
      RQ.DRes.Procs = R.DProcs;
      if (Form == 0) {
        EXPECT_EQ(SUCCESS, KJobAllocateLastAvailable(nullptr, &RQ, NL, 0, MinTPN, MaxTPN, *Map,
                                                     knmRequired, NodeIndex, BestList,
                                                     TaskCount, NodeCount));
      } else {
        // Passing the list as const makes the compiler check that the reading form asks for no
        // write access; the text comparison below checks the offers at run time.
        const knl_t &Read = NL;
        EXPECT_EQ(SUCCESS, KJobAllocateLastAvailableRead(nullptr, &RQ, Read, 0, MinTPN, MaxTPN,
                                                         *Map, knmRequired, NodeIndex, BestList,
                                                         TaskCount, NodeCount));
        EXPECT_EQ(Before, Text(&NL));
      }
      Taken[Form] = Got();
      Marks[Form] = Marked();
      EXPECT_EQ(R.Want, Taken[Form]);
      EXPECT_EQ(R.WantMarked, Marks[Form]);
    }
    EXPECT_EQ(Taken[0], Taken[1]);
    EXPECT_EQ(Marks[0], Marks[1]);
  }
}

TEST_F(KJobAllocateTest, LastAvailableStopsAtTheNodeLimitWithAMessage)
{
  kjob_t *J = Job("j1");
  Add("a", 1);
  Add("b", 1);
  Add("c", 1);
  // Each node offers one task, so three nodes would be needed. The walk stops after c and b, and
  // still returns SUCCESS with the result left open, so the limit shows in the message and the
  // short totals rather than in the return value.
  KSched.JobMaxNodeCount = 2;
  RQ.TaskCount = 3;
  MaxTPN[0] = 3;
  CaptureLog();
  EXPECT_EQ(SUCCESS, KJobAllocateLastAvailable(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                               NodeIndex, BestList, TaskCount, NodeCount));
  EXPECT_EQ("c:1 b:1", Got());
  EXPECT_FALSE(Terminated());
  ASSERT_NE(nullptr, KSched.MB);
  // The "ALERT:" prefix labels the message, so a repeat replaces it instead of piling up.
  ASSERT_NE(nullptr, KSched.MB->Label);
  EXPECT_STREQ("ALERT", KSched.MB->Label);
  EXPECT_STREQ("    too many nodes requested (increase JOBMAXNODECOUNT)", KSched.MB->Data);
  EXPECT_NE(std::string::npos,
            LogText().find("job 'j1' requests too many nodes (> 2)  check JOBMAXNODECOUNT"));
}

// -- load and speed allocators

TEST_F(KJobAllocateTest, CPULoadTakesOnlyTheLeastLoadedInOneSweep)
{
  struct NodeRow {
    int Procs, DProcs;
    double Load;
    bool Shared;
  };
  struct Row {
    const char *Name;
    std::vector<NodeRow> Nodes; // a, b, c ... with offer 2 each
    int ReqTC;
    const char *Want;
  };
  // A node's free capacity is its processors less the larger of its load and its dedicated
  // processors. In the first row that gives 4.0, 3.95 and 2.0, so a and b lie within 0.1 of the
  // best and c is left, although only 4 of 6 tasks are placed. In the second, a has 8 - 6 = 2 free
  // and b has 8 - 5 = 3, so b alone qualifies. In the shared-node row a best of 1.0 lets in both c
  // with 1 free and b with 4.
  const Row Rows[] = {
    {"within 0.1 of the best, reverse order, one sweep",
     {{8, 0, 4.0, false}, {8, 0, 4.05, false}, {8, 0, 6.0, false}}, 6, "b:2 a:2"},
    {"dedicated processors count when above the load",
     {{8, 6, 1.0, false}, {8, 0, 5.0, false}}, 6, "b:2"},
    {"nothing available takes nothing", {{4, 4, 0.0, false}, {4, 0, 4.5, false}}, 2, ""},
    {"uncounted shared node sets the best to 1.0",
     {{0, 0, 0.0, true}, {8, 0, 4.0, false}, {8, 0, 7.0, false}}, 6, "c:2 b:2 a:2"},
    {"satisfied before the sweep ends", {{8, 0, 0.0, false}, {8, 0, 0.0, false}}, 2, "b:2"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    // Makes partition 3 the shared one, so that a row can turn a node into a shared node by moving
    // it there.
    KSched.SharedPtIndex = 3;
    for (size_t I = 0; I < R.Nodes.size(); I++) {
      knode_t *N = Add(std::string(1, static_cast<char>('a' + I)).c_str(), 2, R.Nodes[I].Procs);
      N->DRes.Procs = R.Nodes[I].DProcs;
      N->Load = R.Nodes[I].Load;
      if (R.Nodes[I].Shared)
        N->PtIndex = 3;
    }
    RQ.TaskCount = R.ReqTC;
    MaxTPN[0] = R.ReqTC;
    EXPECT_EQ(SUCCESS, KJobAllocateCPULoad(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                           NodeIndex, BestList, TaskCount, NodeCount));
    EXPECT_EQ(R.Want, Got());
    // Every node taken is marked (processors are dedicated); no other.
    for (int I = 0; I < NodeIndex[0]; I++)
      EXPECT_TRUE(Unavailable(Best.Array[I].N));
    // Counts marks over the whole map, not just the list, so a mark on a node that was not taken
    // is caught too.
    EXPECT_EQ(NodeIndex[0], (int)std::count(Map->Map, Map->Map + Map->Size, knmUnavailable));
  }
}

TEST_F(KJobAllocateTest, BalancedFillsSlowestTiersFirst)
{
  struct Row {
    const char *Name;
    int ReqTC;
    int WantRC;
    const char *Want;
  };
  // a:2000, b:3000, c:2000, d:1000 at another level; offers 4 each.
  const Row Rows[] = {
    {"slowest tier fills the need", 8, SUCCESS, "a:4 c:4"},
    {"next tier after the slowest", 10, SUCCESS, "a:4 c:4 b:4"},
    {"stops inside a tier once satisfied", 4, SUCCESS, "a:4"},
    {"tiers run out", 20, FAILURE, "a:4 c:4 b:4"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    Add("a", 4)->ProcSpeed = 2000;
    Add("b", 4)->ProcSpeed = 3000;
    Add("c", 4)->ProcSpeed = 2000;
    knode_t *D = Add("d", 4);
    D->ProcSpeed = 1000;
    Level(D, knmNegativeAffinity);
    RQ.TaskCount = R.ReqTC;
    MaxTPN[0] = R.ReqTC;
    // Running out of tiers is a FAILURE here, unlike in the list-order allocators. The nodes
    // already taken stay in the result, which is then left without a terminator.
    EXPECT_EQ(R.WantRC, KJobAllocateBalanced(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                             NodeIndex, BestList, TaskCount, NodeCount));
    EXPECT_EQ(R.Want, Got());
    EXPECT_EQ(R.WantRC == SUCCESS, Terminated());
  }
}

TEST_F(KJobAllocateTest, FastestRanksBySpeedOrProcessorSpeed)
{
  struct NodeRow {
    double Speed;
    int ProcSpeed, Offer;
  };
  struct Row {
    const char *Name;
    std::vector<NodeRow> Nodes; // a, b, c ...
    int ReqTC;
    const char *Want;
  };
  // Processor speed counts when no node has a speed; in the second row b's speed of 1.5 beats a's
  // processor speed of 900. One common speed does not fall back to processor speed, so a stays
  // ahead of b. Speeds are compared in whole hundredths, cut off rather than rounded: 1.004 and
  // 1.009 both become 100 and keep list order. The second row's offers of 2 and 5 also show that
  // each offer moves with its node when ranked.
  const Row Rows[] = {
    {"no speeds: processor speed decides", {{0, 100, 2}, {0, 300, 2}, {0, 200, 2}}, 6, "b:2 c:2 a:2"},
    {"faster node first, own offers", {{1.0, 900, 2}, {1.5, 100, 5}}, 7, "b:5 a:2"},
    {"one common speed: list order", {{1.0, 100, 2}, {1.0, 300, 2}}, 4, "a:2 b:2"},
    {"equal hundredths tie in list order", {{1.004, 0, 2}, {1.009, 0, 2}, {2.0, 0, 2}}, 6, "c:2 a:2 b:2"},
    {"empty offer passed over", {{2.0, 0, 0}, {1.0, 0, 3}}, 3, "b:3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    for (size_t I = 0; I < R.Nodes.size(); I++) {
      knode_t *N = Add(std::string(1, static_cast<char>('a' + I)).c_str(), R.Nodes[I].Offer);
      N->Speed = R.Nodes[I].Speed;
      N->ProcSpeed = R.Nodes[I].ProcSpeed;
    }
    RQ.TaskCount = R.ReqTC;
    MaxTPN[0] = R.ReqTC;
    EXPECT_EQ(SUCCESS, KJobAllocateFastest(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                           NodeIndex, BestList, TaskCount, NodeCount));
    EXPECT_EQ(R.Want, Got());
    EXPECT_TRUE(Terminated());
  }
}

TEST_F(KJobAllocateTest, FastestRanksEveryEligibleNodePastTheNodeLimit)
{
  for (const char *Name : {"a", "b", "c", "d"})
    Add(Name, 1)->Speed = 1.0;
  // The fastest node is listed last, beyond the limit of 2. It comes out first only if all four
  // nodes are ranked, and all four are then taken, so the limit cuts neither step.
  NL.Array[3].N->Speed = 3.0;
  KSched.JobMaxNodeCount = 2;
  RQ.TaskCount = 4;
  MaxTPN[0] = 4;
  EXPECT_EQ(SUCCESS, KJobAllocateFastest(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                         NodeIndex, BestList, TaskCount, NodeCount));
  EXPECT_EQ("d:1 a:1 b:1 c:1", Got());
}

TEST_F(KJobAllocateTest, FastestFailsWithoutNodes)
{
  RQ.TaskCount = 1;
  EXPECT_EQ(FAILURE, KJobAllocateFastest(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                         NodeIndex, BestList, TaskCount, NodeCount))
      << "empty list";
  // A list that is not empty but holds no node at the asked level must fail the same way as an
  // empty one.
  Level(Add("a", 2), knmNeutralAffinity);
  EXPECT_EQ(FAILURE, KJobAllocateFastest(&RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                         NodeIndex, BestList, TaskCount, NodeCount))
      << "no eligible node";
  EXPECT_EQ(0, NodeIndex[0]);
}

// -- priority allocator

TEST_F(KJobAllocateTest, PriorityTakesHighestFirst)
{
  struct NodeRow {
    int Prio, Offer, Procs;
    bool Pref;
  };
  struct Row {
    const char *Name;
    std::vector<NodeRow> Nodes; // a, b, c ...
    int ReqTC;
    const char *Want, *WantMarked;
  };
  // Each task dedicates one processor. In the fourth row a offers 2 tasks on 4 processors, so it
  // is taken but keeps 2 processors and stays unmarked, while b's 4 tasks use all 4. In the
  // preferred row a priority of 1 beats 50 because of the preference flag.
  const Row Rows[] = {
    {"highest priority first", {{1, 4, 4, false}, {5, 4, 4, false}, {3, 4, 4, false}}, 8, "b:4 c:4", "b c"},
    {"equal priorities keep list order", {{2, 4, 4, false}, {2, 4, 4, false}, {1, 4, 4, false}}, 8, "a:4 b:4", "a b"},
    {"preferred node ranks above", {{50, 4, 4, false}, {1, 4, 4, true}}, 4, "b:4", "b"},
    {"marked only when its processors are all taken", {{9, 2, 4, false}, {1, 4, 4, false}}, 6, "a:2 b:4", "b"},
    {"empty offer passed over", {{9, 0, 4, false}, {1, 4, 4, false}}, 4, "b:4", "b"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = Job("j1");
    for (size_t I = 0; I < R.Nodes.size(); I++) {
      knode_t *N = Add(std::string(1, static_cast<char>('a' + I)).c_str(), R.Nodes[I].Offer,
                       R.Nodes[I].Procs);
      N->Priority = R.Nodes[I].Prio;
      N->PrioritySet = 1;
      if (R.Nodes[I].Pref)
        bmset(&N->IFlags, knifIsPref);
    }
    RQ.TaskCount = R.ReqTC;
    MaxTPN[0] = R.ReqTC;
    EXPECT_EQ(SUCCESS, KJobAllocatePriority(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                            NodeIndex, BestList, TaskCount, NodeCount,
                                            KTEST_NOW));
    EXPECT_EQ(R.Want, Got());
    EXPECT_EQ(R.WantMarked, Marked());
    EXPECT_TRUE(Terminated());
  }
}

TEST_F(KJobAllocateTest, PriorityOnSharedMemoryPartitionAlsoNeedsTheMemory)
{
  struct Row {
    const char *Name;
    bool SharedMem;
    int ReqMem;
    const char *Want;
    bool WantEnd;
  };
  // Node a alone covers the 2 tasks, and each node has 1000 of memory. A need of 2500 takes three
  // nodes (3000) on a shared memory partition and is ignored on an ordinary one. A need of 9000
  // takes all three, stays unmet and leaves the list open, still with SUCCESS.
  const Row Rows[] = {
    {"ordinary partition stops at the tasks", false, 2500, "a:2", true},
    {"shared memory adds nodes until the memory is met", true, 2500, "a:2 b:2 c:2", true},
    {"shared memory already met", true, 1000, "a:2", true},
    {"memory never met: list left open", true, 9000, "a:2 b:2 c:2", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = Job("j1");
    // Falling priorities 3, 2, 1 make the ranked order equal the list order, so the rows differ
    // only in where the walk stops.
    int Prio = 3;
    for (const char *Name : {"a", "b", "c"}) {
      knode_t *N = Add(Name, 2, 2, 1000);
      N->Priority = Prio--;
      N->PrioritySet = 1;
    }
    if (R.SharedMem)
      bmset(&KPar[1].Flags, kpfSharedMem);
    RQ.TaskCount = 2;
    RQ.ReqMem = R.ReqMem;
    MaxTPN[0] = 2;
    EXPECT_EQ(SUCCESS, KJobAllocatePriority(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                            NodeIndex, BestList, TaskCount, NodeCount, 0));
    EXPECT_EQ(R.Want, Got());
    EXPECT_EQ(R.WantEnd, Terminated());
  }
}

TEST_F(KJobAllocateTest, PriorityRanksAtMostTheNodeTableSize)
{
  kjob_t *J = Job("j1");
  for (const char *Name : {"a", "b", "c"}) {
    knode_t *N = Add(Name, 1);
    N->PrioritySet = 1;
  }
  NL.Array[2].N->Priority = 99; // beyond the ranked entries
  // Caps the ranking at two entries. They are the first two in list order, picked before sorting,
  // so c is left out despite its priority of 99 and the result holds 2 of the 3 tasks.
  KSched.M[kxoNode] = 2;
  RQ.TaskCount = 3;
  MaxTPN[0] = 3;
  EXPECT_EQ(SUCCESS, KJobAllocatePriority(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                          NodeIndex, BestList, TaskCount, NodeCount, 0));
  EXPECT_EQ("a:1 b:1", Got());
}

TEST_F(KJobAllocateTest, PriorityFailsWithoutEligibleNodes)
{
  kjob_t *J = Job("j1");
  RQ.TaskCount = 1;
  EXPECT_EQ(FAILURE, KJobAllocatePriority(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                          NodeIndex, BestList, TaskCount, NodeCount, 0));
  // The list now has a node, but at another level. Capturing starts after the first failure, so
  // the message found below comes from this second call.
  Level(Add("a", 2), knmPreemptible);
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobAllocatePriority(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                          NodeIndex, BestList, TaskCount, NodeCount, 0));
  EXPECT_EQ(0, NodeIndex[0]);
  EXPECT_NE(std::string::npos, LogText().find("no nodes with with affinity level 1"));
}

// -- minimum-resource allocator

TEST_F(KJobAllocateTest, MinResourceFillsSmallMemoryBucketsFirst)
{
  struct Row {
    const char *Name;
    int ReqTC, TPN;
    KTaskDistEnum JobDist;
    int ClassDist;
    const char *Want;
  };
  // a:64000, b:16000, c:32000, d:16000, e:128000 (above every bucket); offers 4, 4, 4, 4, 2.
  const Row Rows[] = {
    {"smallest bucket, reverse list order", 8, 0, ktdNONE, 0, "d:4 b:4"},
    {"next bucket when the small nodes run out", 12, 0, ktdNONE, 0, "d:4 b:4 c:4"},
    {"last bucket admits every node", 18, 0, ktdNONE, 0, "d:4 b:4 c:4 e:2 a:4"},
    {"rounded down to tasks per node", 6, 3, ktdNONE, 0, "d:3 b:3"},
    {"dispersed job wants a node per task", 3, 0, ktdDisperse, 0, "d:3 b:3 c:3"},
    {"class distribution applies", 3, 0, ktdNONE, ktdDisperse, "d:3 b:3 c:3"},
    {"without dispersal one node does", 3, 0, ktdNONE, 0, "d:3"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kclass_t C{};
    kjob_t *J = Job("j1");
    J->DistPolicy = R.JobDist;
    C.DistPolicy = R.ClassDist;
    J->Credential.C = &C;
    Add("a", 4, 8, 64000);
    Add("b", 4, 8, 16000);
    Add("c", 4, 8, 32000);
    Add("d", 4, 8, 16000);
    Add("e", 2, 8, 128000);
    // The -1 ends the table of sizes; the entry before it is the last bucket, the one that admits
    // every node.
    const int Buckets[] = {16000, 32000, 64000, -1};
    std::copy(std::begin(Buckets), std::end(Buckets), KSched.CfgMem);
    RQ.TaskCount = R.ReqTC;
    RQ.TasksPerNode = R.TPN;
    MaxTPN[0] = R.ReqTC;
    EXPECT_EQ(SUCCESS, KJobAllocateMinResource(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                               NodeIndex, BestList, TaskCount, NodeCount));
    EXPECT_EQ(R.Want, Got());
    EXPECT_TRUE(Terminated());
    // C lives on this iteration's stack while the job outlives it until the next TearDown, so the
    // pointer is dropped before C goes away.
    J->Credential.C = nullptr;
  }
}

TEST_F(KJobAllocateTest, MinResourceWithoutRecordedSizesAdmitsEveryNode)
{
  // No sizes are written to CfgMem, so there is no bucket to fill first and both nodes are
  // admitted in a single reverse walk, including b with a memory of 0.
  kjob_t *J = Job("j1");
  Add("a", 4, 8, 64000);
  Add("b", 4, 8, 0);
  RQ.TaskCount = 8;
  MaxTPN[0] = 8;
  EXPECT_EQ(SUCCESS, KJobAllocateMinResource(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                             NodeIndex, BestList, TaskCount, NodeCount));
  EXPECT_EQ("b:4 a:4", Got());
}

TEST_F(KJobAllocateTest, MinResourceHoldsAJobPastTheNodeLimit)
{
  kjob_t *J = Job("j1");
  Add("a", 1);
  Add("b", 1);
  KSched.CfgMem[0] = 1000;
  KSched.CfgMem[1] = -1;
  KSched.JobMaxNodeCount = 1;
  RQ.TaskCount = 2;
  MaxTPN[0] = 2;
  // Two one-task nodes are needed and one is allowed. Here the limit is a FAILURE that puts a
  // batch hold and a message on the job itself, whereas the last-available walk returns SUCCESS
  // and posts to the scheduler.
  EXPECT_EQ(FAILURE, KJobAllocateMinResource(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                             NodeIndex, BestList, TaskCount, NodeCount));
  EXPECT_TRUE(bmisset(&J->Hold, khBatch));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_NE(nullptr, strstr(J->MessageBuffer->Data, "job requests too many nodes"));
}

// -- contiguous allocator

TEST_F(KJobAllocateTest, ContiguousTakesTheBestFittingRun)
{
  struct Row {
    const char *Name;
    int JobTC, Min;
    int WantRC;
    const char *Want;
  };
  // Node numbers 6, 1, 3, 2, 5 in list order (runs 1-3 and 5-6); offer 2 each, n2 offers 1.
  const Row Rows[] = {
    {"smallest run that holds the job", 4, 1, SUCCESS, "n5:2 n6:2"},
    {"longer run when the short one is too small", 5, 1, SUCCESS, "n1:2 n2:1 n3:2"},
    {"a node below the minimum breaks the run", 5, 2, FAILURE, ""},
    {"no run holds the job", 7, 1, FAILURE, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = Job("j1");
    // The job's total and the requirement's task count are set to the same number, as the run has
    // to hold the whole job.
    J->Request.TC = R.JobTC;
    for (int Num : {6, 1, 3, 2, 5})
      Add(("n" + std::to_string(Num)).c_str(), Num == 2 ? 1 : 2)->NodeIndex = Num;
    RQ.TaskCount = R.JobTC;
    RQ.DRes.Procs = 0; // marked all the same
    MinTPN[0] = R.Min;
    MaxTPN[0] = R.JobTC;
    EXPECT_EQ(R.WantRC, KJobAllocateContiguous(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                               NodeIndex, BestList, TaskCount, NodeCount));
    EXPECT_EQ(R.Want, Got());
    for (int I = 0; I < NodeIndex[0]; I++)
      EXPECT_TRUE(Unavailable(Best.Array[I].N));
  }
}

TEST_F(KJobAllocateTest, ContiguousLooksInThePartitionOfTheFirstListedNode)
{
  kjob_t *J = Job("j1");
  J->Request.TC = 2;
  // Far is added first, so its partition 2 is the one searched. The run n1-n2 could also hold the
  // 2 tasks, but lies in another partition and must be passed over.
  knode_t *Far = Add("n9", 2);
  Far->NodeIndex = 9;
  Far->PtIndex = 2;
  Add("n1", 2)->NodeIndex = 1;
  Add("n2", 2)->NodeIndex = 2;
  RQ.TaskCount = 2;
  MaxTPN[0] = 2;
  EXPECT_EQ(SUCCESS, KJobAllocateContiguous(J, &RQ, NL, 0, MinTPN, MaxTPN, *Map, knmRequired,
                                            NodeIndex, BestList, TaskCount, NodeCount));
  EXPECT_EQ("n9:2", Got());
}
