/*
 * Checks how a loaded library is asked for nodes and how its answer is judged. The fixture builds
 * requirements with feasible lists, Run hands them to the plug-in, and accepted answers land in
 * Best, Index, TC and NC. The plug-in's key selects the behaviour of the one test library, from a
 * good choice to an exception. CheckResults is also called directly on hand-built containers.
 */
#include "PluginNodeAllocate.h"

#include <memory>
#include <vector>

#include "KReq.h"
#include "KTestLog.h"
#include "PluginTestUtil.h"

namespace {

class PluginNodeAllocateTest : public PluginTest {
 protected:
  void SetUp() override
  {
    PluginTest::SetUp();
    Install(NALLOC_LIB_good, "good");
    for (int I = 0; I < 6; I++) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
      N->ARes.Mem = 1000;
      Nodes.push_back(N);
    }
  }
  void TearDown() override
  {
    // The loop ends at the first empty slot, which is enough because Req fills the slots without
    // gaps. The requirements were made with new here, so they are destroyed before the base
    // fixture is taken down.
    for (int I = 0; I < KMAX_REQ_PER_JOB && J.Req[I] != nullptr; I++)
      KReqDestroy(J.Req.Slot(I));
    PluginTest::TearDown();
  }
  std::unique_ptr<PluginNodeAllocate> Plugin(const char *Key)
  {
    return std::unique_ptr<PluginNodeAllocate>(PluginManager::CreateNodeAllocationPlugin(Key, "good"));
  }
  // One requirement of TC tasks on NC nodes; its feasible list holds the first Count nodes
  // with FeasibleTC tasks each.
  void Req(int TC, int NC, int Count, int FeasibleTC)
  {
    kreq_t *RQ = new kreq_t();
    // The next free slot also picks the feasible list. FNL and Best have two entries, so a test
    // may call Req at most twice.
    int R = 0;
    while (J.Req[R] != nullptr)
      R++;
    RQ->Index = R;
    RQ->TaskCount = TC;
    RQ->NodeCount = NC;
    J.Req[R] = RQ;
    for (int I = 0; I < Count; I++) {
      KNLSetNodeAtIndex(&FNL[R], I, Nodes[I]);
      KNLSetTCAtIndex(&FNL[R], I, FeasibleTC);
    }
    KNLTerminateAtIndex(&FNL[R], Count);
  }
  // Runs P over the feasible lists; the chosen nodes are in Best, counts in TC and NC.
  void Run(const PluginNodeAllocate &P)
  {
    KUStrCpy(J.Name, "job1", sizeof(J.Name));
    knl_t *BestP[2] = {&Best[0], &Best[1]};
    // The result is 1 for rejected answers too, so callers must judge the outcome by the counts
    // and the lists.
    EXPECT_EQ(1, P.Run(&J, FNL, Index, BestP, TC, NC));
  }

  std::vector<knode_t *> Nodes;
  kjob_t J;
  knl_t FNL[2], Best[2];
  int Index[2] = {}, TC[2] = {}, NC[2] = {};
};

TEST_F(PluginNodeAllocateTest, OffersMappedTaskCountsAndWritesTheChoice)
{
  Req(16, 4, 6, 7); // 16 tasks on 4 nodes: every node offered with 4 tasks, whatever the list says
  Req(6, 0, 3, 2);  // no node count: the feasible counts
  auto P = Plugin("first");
  Run(*P);
  EXPECT_EQ(16, TC[0]);
  EXPECT_EQ(4, NC[0]);
  EXPECT_EQ(4, Index[0]);
  EXPECT_EQ(Nodes[0], KNLReturnNodeAtIndex(&Best[0], 0));
  EXPECT_EQ(4, KNLGetTCAtIndex(&Best[0], 3));
  EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&Best[0], 4)) << "the list is ended";
  EXPECT_EQ(6, TC[1]);
  EXPECT_EQ(3, NC[1]);
}

TEST_F(PluginNodeAllocateTest, AZeroTaskEntryGetsItsFeasibleCount)
{
  Req(8, 2, 4, 3); // offered with 4 tasks each; the library returns n0 with 0, then n1, n2
  auto P = Plugin("zero");
  Run(*P);
  EXPECT_EQ(3, NC[0]);
  EXPECT_EQ(3, KNLGetTCAtIndex(&Best[0], 0)) << "the feasible list's count";
  // The entry with 0 tasks counts nothing while the answer is judged: n1 and n2 alone meet the 8
  // tasks. Its feasible count of 3 is added afterwards, so the total of 11 is above the request.
  EXPECT_EQ(3 + 4 + 4, TC[0]);
}

TEST_F(PluginNodeAllocateTest, RejectedOrFailedAnswersWriteNothing)
{
  struct Row { const char *Name, *Key, *Log; };
  const Row Rows[] = {
      {"surplus nodes", "all", "returned 6 nodes for req 0 but met the requirements with the first 2"},
      {"a node that was not offered", "foreign", "returned a node that was not offered for req 0"},
      {"one node twice", "twice", "returned node n0 twice for req 0"},
      {"failure", "fail", "Node allocation plugin: fail returned failure"},
      {"an exception", "throw",
       "A node allocation plugin 'throw' encountered an unhandled exception 'library trouble'."},
  };
  // 8 tasks on 2 nodes means 4 offered per node, so the first two of the six nodes already meet
  // the request and the other four are surplus.
  Req(8, 2, 6, 4);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    auto P = Plugin(R.Key);
    KTestLog Log;
    Log.Start(9);
    Index[0] = TC[0] = NC[0] = 0;
    KNLClear(&Best[0]);
    Run(*P);
    EXPECT_EQ(0, TC[0]);
    EXPECT_EQ(0, NC[0]);
    EXPECT_EQ(0, Index[0]);
    EXPECT_EQ(nullptr, KNLReturnNodeAtIndex(&Best[0], 0));
    const std::string Text = Log.Text();
    EXPECT_NE(std::string::npos, Text.find(R.Log)) << Text;
  }
}

TEST_F(PluginNodeAllocateTest, CheckResultsJudgesEveryRecord)
{
  auto P = Plugin("first");
  nalloc_node_t Pool[3] = {{"a", 4, 100}, {"b", 4, 100}, {"c", 0, 100}};
  nalloc_node_t *Avail[3] = {&Pool[0], &Pool[1], &Pool[2]};
  struct Row { const char *Name; int Tasks, Mem; std::vector<nalloc_node_t *> Ret; int Want; };
  // Each entry must still be needed when its turn comes. With 4 tasks wanted, a meets them and b
  // is surplus, while c with 0 tasks may come before a. Memory adds up likewise: 100 + 100 meets
  // 200 but not 300.
  const Row Rows[] = {
      {"exact", 8, 0, {&Pool[0], &Pool[1]}, 1},
      {"short", 12, 0, {&Pool[0], &Pool[1]}, 0},
      {"surplus", 4, 0, {&Pool[0], &Pool[1]}, 0},
      {"zero-task entry counts nothing", 4, 0, {&Pool[2], &Pool[0]}, 1},
      {"null entry", 8, 0, {&Pool[0], nullptr}, 0},
      {"memory met", 8, 200, {&Pool[0], &Pool[1]}, 1},
      {"memory short", 8, 300, {&Pool[0], &Pool[1]}, 0},
      {"more than offered", 8, 0, {&Pool[0], &Pool[1], &Pool[2], &Pool[0]}, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The row is const and return_nodes needs a writable array, so the container points into a
    // copy that lives until the check is done.
    std::vector<nalloc_node_t *> Ret = R.Ret;
    nalloc_container_t C{};
    C.requirement = {R.Tasks, R.Mem};
    C.available_node_count = 3;
    C.available_nodes = Avail;
    C.return_node_count = (int)Ret.size();
    C.return_nodes = Ret.data();
    EXPECT_EQ(R.Want, P->CheckResults(1, &C));
  }
}

} // namespace
