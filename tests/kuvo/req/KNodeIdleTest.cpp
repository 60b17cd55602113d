#include "KNodeIdle.h"

#include <algorithm>
#include <string>
#include <vector>

#include "KNL.h"
#include "KReq.h"
#include "KReqTestModel.h"
#include "KSysStart.h"
#include "KTelemetry.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUThreadPool.h"
#include "kuvo-global.h"

namespace {
// What one selection produced, for comparing runs.
struct Result {
  int RC = -1, TC = -1, NC = -1;
  std::vector<std::pair<std::string, int>> Idle[2];
  std::vector<int> Map;
  std::vector<int> Rej[2];
  bool operator==(const Result &O) const
  {
    return RC == O.RC && TC == O.TC && NC == O.NC && Idle[0] == O.Idle[0] &&
           Idle[1] == O.Idle[1] && Map == O.Map && Rej[0] == O.Rej[0] && Rej[1] == O.Rej[1];
  }
};
} // namespace

class KNodeIdleTest : public KReqTest {
 protected:
  void SetUp() override
  {
    KReqTest::SetUp();
    // The pool tests hand lists of a few nodes to the workers.
    KNodeIdleSetNodesPerWorker(1);
  }
  void TearDown() override
  {
    UsePool(0);
    KNodeIdleSetNodesPerWorker(0);
    KReqTest::TearDown();
  }

  // Workers of the client pool: 0 = no pool.
  void UsePool(int Workers)
  {
    if (Pool != nullptr) {
      ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
      KUFree(&Pool);
    }
    ClientThreadPool = nullptr;
    if (Workers > 0) {
      ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, Workers));
      ClientThreadPool = Pool;
    }
  }

  // The feasible list: every node given, Cap tasks each.
  void Feasible(const std::vector<knode_t *> &Nodes, int Cap)
  {
    for (size_t I = 0; I < Nodes.size(); I++) {
      KNLSetNodeAtIndex(&FNL, static_cast<int>(I), Nodes[I]);
      KNLSetTCAtIndex(&FNL, static_cast<int>(I), Cap);
    }
    KNLTerminateAtIndex(&FNL, static_cast<int>(Nodes.size()));
  }

  Result Select(const kjob_t *J, const kreq_t *RQ = nullptr)
  {
    Result R;
    knl_t Idle[KMAX_REQ_PER_JOB];
    kmap_t Map;
    Map.Init(static_cast<char>(knmNONE));
    reject_list Rej[KMAX_REQ_PER_JOB];
    R.RC = KNodeSelectIdleTasks(J, RQ, &FNL, Idle, &R.TC, &R.NC, &Map, Rej);
    for (int Q = 0; Q < 2; Q++) {
      knode_t *N = nullptr;
      int TC = 0;
      for (int I = 0; KNLGetValAtIndex(&Idle[Q], I, &N, &TC) == SUCCESS; I++)
        R.Idle[Q].emplace_back(N->Name, TC);
      R.Rej[Q].assign(Rej[Q], Rej[Q] + karLAST);
    }
    R.Map.assign(Map.Map, Map.Map + Map.Size);
    return R;
  }

  kthreadpool_t *Pool = nullptr;
  knl_t FNL;
};

TEST_F(KNodeIdleTest, SameResultInlineAndOnOneOrEightWorkers)
{
  // 40 nodes: every fifth is down, every seventh busy to the last processor, the rest give
  // 1 to 4 tasks; the feasible list offers each at most 3.
  std::vector<knode_t *> Nodes;
  int WantTC = 0, WantNC = 0, WantDown = 0, WantFull = 0;
  for (int I = 0; I < 40; I++) {
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), 1 + I % 4, 1000);
    if (I % 5 == 0) {
      N->State = N->EState = knsDown;
      WantDown++;
    } else if (I % 7 == 0) {
      N->State = N->EState = knsActive;
      N->ARes.Procs = 0;
      WantFull++;
    } else {
      WantTC += std::min(1 + I % 4, 3);
      WantNC++;
    }
    Nodes.push_back(N);
  }
  Feasible(Nodes, 3);
  kjob_t *J = Job("j.1", 1, 10);
  kreq_t *RQ2 = nullptr;
  KReqCreate(J, &RQ2);
  RQ2->DRes.Procs = 2;
  RQ2->TaskCount = 1;

  UsePool(0);
  Result Inline = Select(J);
  ASSERT_EQ(SUCCESS, Inline.RC);
  EXPECT_EQ(WantNC, static_cast<int>(Inline.Idle[0].size()));
  EXPECT_EQ(WantDown, Inline.Rej[0][karState]);
  EXPECT_EQ(WantFull, Inline.Rej[0][karCPU]);
  int TC0 = 0;
  for (const auto &E : Inline.Idle[0])
    TC0 += E.second;
  EXPECT_EQ(WantTC, TC0);
  EXPECT_EQ("n1", Inline.Idle[0].front().first) << "ordered by node-table index";
  EXPECT_EQ(knmUnavailable, Inline.Map[Nodes[5]->Index]);

  for (int Workers : {1, 8}) {
    SCOPED_TRACE(Workers);
    UsePool(Workers);
    for (int Round = 0; Round < 5; Round++)
      EXPECT_TRUE(Inline == Select(J)) << "round " << Round;
  }
}

TEST_F(KNodeIdleTest, WorkersFollowTheLeastNodesPerWorker)
{
  struct Row {
    const char *Name;
    int PerWorker, Free, Nodes, Want;
  };
  const Row Rows[] = {
      {"default, short list", 0, 8, KNODEIDLE_NODES_PER_WORKER - 1, 0},
      {"default, one worker's share only", 0, 8, 2 * KNODEIDLE_NODES_PER_WORKER - 1, 0},
      {"default, two shares", 0, 8, 2 * KNODEIDLE_NODES_PER_WORKER, 2},
      {"default, more shares than workers", 0, 4, 10 * KNODEIDLE_NODES_PER_WORKER, 4},
      {"one idle worker", 0, 1, 10 * KNODEIDLE_NODES_PER_WORKER, 0},
      {"no nodes", 0, 8, 0, 0},
      {"one per worker, one node", 1, 8, 1, 1},
      {"one per worker, fewer workers than nodes", 1, 3, 5, 3},
      {"ten per worker", 10, 8, 35, 3},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    KNodeIdleSetNodesPerWorker(X.PerWorker);
    EXPECT_EQ(X.Want, KNodeIdleWorkers(X.Free, X.Nodes));
  }
}

TEST_F(KNodeIdleTest, SameResultInlineAndOnThePoolForATableOfNodeCounts)
{
  // Lists on both sides of a share of ten nodes (the test node table holds a few dozen),
  // checked with no pool, with the pool under that share (inline below two shares) and with
  // every list handed to the workers.
  const int Share = 10, Most = 60;
  std::vector<knode_t *> All;
  for (int I = 0; I < Most; I++) {
    knode_t *N = Node(("m" + std::to_string(I)).c_str(), 1 + I % 3, 1000);
    if (I % 6 == 5)
      N->State = N->EState = knsDown;
    All.push_back(N);
  }
  kjob_t *J = Job("j.counts", 1, 10);
  for (int Count : {1, 2, Share - 1, Share, 2 * Share - 1, 2 * Share, 2 * Share + 1, Most}) {
    SCOPED_TRACE(Count);
    Feasible(std::vector<knode_t *>(All.begin(), All.begin() + Count), 2);
    UsePool(0);
    Result Inline = Select(J); // short lists fail the job's task count: the same either way
    ASSERT_FALSE(Inline.Idle[0].empty());
    UsePool(8);
    for (int PerWorker : {Share, 1}) {
      SCOPED_TRACE(PerWorker);
      KNodeIdleSetNodesPerWorker(PerWorker);
      for (int Round = 0; Round < 3; Round++)
        EXPECT_TRUE(Inline == Select(J)) << "round " << Round;
    }
  }
}

TEST_F(KNodeIdleTest, WorkersLookUpTheJobsOnTheNodes)
{
  // A single-job requirement: each node that runs another job is refused on the workers,
  // which look those jobs up while the main thread waits.
  std::vector<knode_t *> Nodes;
  int Occupied = 0;
  for (int I = 0; I < 24; I++) {
    knode_t *N = Node(("w" + std::to_string(I)).c_str(), 4, 1000, knsActive);
    if (I % 3 == 0) {
      kjob_t *O = Job(("other" + std::to_string(I)).c_str());
      Place(O, N, 1);
      Occupied++;
    }
    Nodes.push_back(N);
  }
  Feasible(Nodes, 4);
  kjob_t *J = Job("j.1", 1, 1);
  J->Req[0]->NAccessPolicy = knacSingleJob;
  UsePool(0);
  Result Inline = Select(J);
  EXPECT_EQ(Occupied, Inline.Rej[0][karState]);
  EXPECT_EQ(24 - Occupied, Inline.NC);
  UsePool(8);
  for (int Round = 0; Round < 5; Round++)
    EXPECT_TRUE(Inline == Select(J)) << "round " << Round;
}

TEST_F(KNodeIdleTest, TasksPerNodeRoundsDownAndEmptyNodesDoNotCount)
{
  knode_t *Six = Node("six", 6, 1000);
  knode_t *Three = Node("three", 8, 1000);
  kjob_t *J = Job("j.1", 1, 4);
  J->Req[0]->TasksPerNode = 4;
  KNLSetNodeAtIndex(&FNL, 0, Six);
  KNLSetTCAtIndex(&FNL, 0, 6);
  KNLSetNodeAtIndex(&FNL, 1, Three);
  KNLSetTCAtIndex(&FNL, 1, 3); // the feasible list allows it only 3
  KNLTerminateAtIndex(&FNL, 2);
  for (int Workers : {0, 8}) {
    SCOPED_TRACE(Workers);
    UsePool(Workers);
    Result R = Select(J);
    EXPECT_EQ(SUCCESS, R.RC);
    ASSERT_EQ(1u, R.Idle[0].size());
    EXPECT_EQ("six", R.Idle[0][0].first);
    EXPECT_EQ(4, R.Idle[0][0].second);
    EXPECT_EQ(4, R.TC);
    EXPECT_EQ(1, R.NC) << "a node left without tasks is no node";
  }
}

TEST_F(KNodeIdleTest, RefusedNodesAddNoTasks)
{
  kclass_t C{};
  C.Index = 4;
  knode_t *Served = Node("served", 4, 1000);
  knode_t *Missing = Node("missing", 4, 1000); // holds tasks but lacks the class
  bmset(&Served->Classes, 4);
  Feasible({Served, Missing}, 4);
  kjob_t *J = Job("j.1", 1, 8);
  J->Credential.C = &C;
  Result R = Select(J);
  EXPECT_EQ(FAILURE, R.RC) << "4 tasks of 8";
  EXPECT_EQ(4, R.TC) << "filled on failure too, without the refused node's tasks";
  EXPECT_EQ(1, R.NC);
  EXPECT_EQ(1, R.Rej[0][karClass]);
  J->Credential.C = nullptr;
}

TEST_F(KNodeIdleTest, AdvanceReservationJobNeedsReservedNodes)
{
  knode_t *N = Node("n1", 4, 1000);
  Feasible({N}, 4);
  kjob_t *J = Job("j.1", 1, 1);
  bmset(&J->Flags, kjfAdvRsv);
  Result R = Select(J);
  EXPECT_EQ(FAILURE, R.RC);
  EXPECT_EQ(0, R.NC);
  EXPECT_EQ(knmUnavailable, R.Map[N->Index]);
  int Counted = 0;
  for (int V : R.Rej[0])
    Counted += V;
  EXPECT_EQ(0, Counted) << "dropped without a rejection count";
  bmset(&J->IFlags, kjifNotAdvres);
  EXPECT_EQ(SUCCESS, Select(J).RC) << "an exempted job takes any node";
}

TEST_F(KNodeIdleTest, OneRequirementAndNullCounters)
{
  knode_t *N = Node("n1", 4, 1000);
  Feasible({N}, 4);
  kjob_t *J = Job("j.1", 1, 2);
  kreq_t *RQ2 = nullptr;
  KReqCreate(J, &RQ2);
  RQ2->DRes.Procs = 1;
  RQ2->TaskCount = 100; // would fail if it were processed
  knl_t Idle[KMAX_REQ_PER_JOB];
  int TC = 0, NC = 0;
  EXPECT_EQ(SUCCESS, KNodeSelectIdleTasks(J, J->Req[0], &FNL, Idle, &TC, &NC, nullptr, nullptr));
  EXPECT_EQ(4, TC);
  EXPECT_EQ(1, NC);
  EXPECT_EQ(FAILURE, KNodeSelectIdleTasks(nullptr, nullptr, &FNL, Idle, &TC, &NC, nullptr,
                                          nullptr));
  EXPECT_EQ(0, TC);
}

TEST_F(KNodeIdleTest, TelemetryOutputOnlyWhenSwitchedOnForTheFunction)
{
  Feasible({Node("t1", 4, 1000)}, 4);
  kjob_t *Fits = Job("j.fits", 1, 2);
  kjob_t *TooBig = Job("j.big", 1, 50);
  KTelemetry T;
  KSched.Telemetry = &T;
  struct Row {
    const char *Name, *Types, *Functions;
    const kjob_t *J;
    bool Sent;
  };
  const Row Rows[] = {
      {"output on for the function", "output", "KNodeSelectIdleTasks", Fits, true},
      {"output on for every function", "output", "ALL", Fits, true},
      {"another kind only", "timing", "KNodeSelectIdleTasks", Fits, false},
      {"another function", "output", "KReqGetFNL", Fits, false},
      {"failed selection sends nothing", "output", "KNodeSelectIdleTasks", TooBig, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    T.Reset();
    T.SetTypesEnabled(R.Types);
    T.SetFunctionsEnabled(R.Functions);
    CaptureLog(9);
    Select(R.J);
    const std::string Log = LogText();
    EXPECT_EQ(R.Sent, Log.find(std::string("telemetry output for job ") + R.J->Name) !=
                          std::string::npos)
        << Log;
  }
  KSched.Telemetry = nullptr;
}

TEST_F(KNodeIdleTest, IdleListOrderedByNodeIndexWhateverTheFeasibleOrder)
{
  // Nodes created in table order; the feasible list names them in the order of each row. A
  // list already in table order is kept as it is, any other one is sorted: both must give
  // the nodes in table order with their own task counts.
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 6; I++)
    Nodes.push_back(Node(("o" + std::to_string(I)).c_str(), 1 + I, 1000));
  struct Row {
    const char *Name;
    std::vector<int> Order; // positions in Nodes
  };
  const Row Rows[] = {
      {"table order", {0, 1, 2, 3, 4, 5}},
      {"reverse order", {5, 4, 3, 2, 1, 0}},
      {"one out of place at the end", {0, 1, 2, 3, 5, 4}},
      {"one out of place at the start", {1, 0, 2, 3, 4, 5}},
      {"gaps in table order", {0, 2, 5}},
      {"single node", {3}},
      {"same node twice", {2, 2, 4}},
  };
  kjob_t *J = Job("j.1", 1, 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<knode_t *> Listed;
    for (int P : R.Order)
      Listed.push_back(Nodes[P]);
    KNLClear(&FNL);
    Feasible(Listed, 99);
    std::vector<int> Sorted = R.Order;
    std::sort(Sorted.begin(), Sorted.end());
    std::vector<std::pair<std::string, int>> Want;
    for (int P : Sorted)
      Want.emplace_back(Nodes[P]->Name, 1 + P);
    for (int Workers : {0, 4}) {
      SCOPED_TRACE(Workers);
      UsePool(Workers);
      Result Got = Select(J);
      EXPECT_EQ(SUCCESS, Got.RC);
      EXPECT_EQ(Want, Got.Idle[0]);
    }
  }
}

TEST_F(KNodeIdleTest, ReusedIdleListEndsAfterTheNewEntries)
{
  // The idle list of an earlier selection is longer than the new one: the new list ends
  // after its own entries, whether it was kept in place or sorted.
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 6; I++)
    Nodes.push_back(Node(("r" + std::to_string(I)).c_str(), 2, 1000));
  kjob_t *J = Job("j.1", 1, 1);
  const std::vector<std::vector<int>> Orders = {{0, 1}, {1, 0}};
  for (const auto &Order : Orders) {
    knl_t Idle[KMAX_REQ_PER_JOB];
    Feasible(Nodes, 2);
    int TC = 0, NC = 0;
    ASSERT_EQ(SUCCESS, KNodeSelectIdleTasks(J, nullptr, &FNL, Idle, &TC, &NC, nullptr, nullptr));
    ASSERT_EQ(6, KNLCount(&Idle[0]));
    KNLClear(&FNL);
    Feasible({Nodes[Order[0]], Nodes[Order[1]]}, 2);
    ASSERT_EQ(SUCCESS, KNodeSelectIdleTasks(J, nullptr, &FNL, Idle, &TC, &NC, nullptr, nullptr));
    EXPECT_EQ(2, KNLCount(&Idle[0]));
    EXPECT_EQ(Nodes[0], KNLReturnNodeAtIndex(&Idle[0], 0));
    EXPECT_EQ(Nodes[1], KNLReturnNodeAtIndex(&Idle[0], 1));
    EXPECT_EQ(4, TC);
    EXPECT_EQ(2, NC);
  }
}

// The inline loop reads and writes the lists where they lie; the workers take the locked
// steps. Over generated clusters (down, full, class-less and partly busy nodes, feasible
// lists in any order with caps, idle lists that start empty, too short or longer than the
// result, tasks per node) both give the same lists, counts, marks and refusals.
TEST_F(KNodeIdleTest, InlineLoopGivesWhatTheLockedStepsGive)
{
  struct Row {
    const char *Name;
    unsigned Seed;
    int Nodes;
    int TPN;         // tasks per node of the job
    int IdleBefore;  // entries the idle list holds before the call
  };
  const Row Rows[] = {
      {"small, empty idle list", 3, 12, 0, 0},
      {"wide, idle list too short", 11, 60, 0, 5},
      {"wide, idle list longer than the result", 17, 60, 0, 90},
      {"tasks per node", 29, 60, 2, 0},
      {"tasks per node, stale entries", 41, 48, 3, 70},
  };
  kclass_t C{};
  C.Index = 5;
  // The node table holds 64 nodes: every row draws its cluster anew over the same nodes.
  std::vector<knode_t *> Cluster;
  for (int I = 0; I < 60; I++)
    Cluster.push_back(Node(("g" + std::to_string(I)).c_str(), 1, 1000));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unsigned long State = R.Seed;
    auto Next = [&State](int Bound) {
      State = State * 6364136223846793005UL + 1442695040888963407UL;
      return static_cast<int>((State >> 33) % static_cast<unsigned long>(Bound));
    };
    std::vector<knode_t *> Nodes;
    for (int I = 0; I < R.Nodes; I++) {
      knode_t *N = Cluster[static_cast<size_t>(I)];
      N->CRes.Procs = N->ARes.Procs = 1 + Next(8);
      N->State = N->EState = knsIdle;
      bmclear(&N->Classes);
      switch (Next(6)) {
      case 0: N->State = N->EState = knsDown; break;
      case 1: N->State = N->EState = knsActive; N->ARes.Procs = Next(2); break;
      case 2: break; // lacks the job's class
      default: bmset(&N->Classes, 5); break;
      }
      Nodes.push_back(N);
    }
    // The feasible list in a shuffled order, each node capped at 1 to 6 tasks.
    std::vector<knode_t *> Order = Nodes;
    for (size_t I = Order.size(); I > 1; I--)
      std::swap(Order[I - 1], Order[static_cast<size_t>(Next(static_cast<int>(I)))]);
    KNLClear(&FNL);
    for (size_t I = 0; I < Order.size(); I++) {
      KNLSetNodeAtIndex(&FNL, static_cast<int>(I), Order[I]);
      KNLSetTCAtIndex(&FNL, static_cast<int>(I), 1 + Next(6));
    }
    KNLTerminateAtIndex(&FNL, static_cast<int>(Order.size()));
    kjob_t *J = Job((std::string("job.") + std::to_string(R.Seed)).c_str(), 1, 1 + R.Nodes / 3);
    J->Req[0]->TasksPerNode = R.TPN;
    J->Credential.C = &C;

    auto Run = [&](int Workers, bool WithMapAndRej) {
      UsePool(Workers);
      Result Got;
      knl_t Idle[KMAX_REQ_PER_JOB];
      for (int I = 0; I < R.IdleBefore; I++) {
        KNLSetNodeAtIndex(&Idle[0], I, Nodes[static_cast<size_t>(I) % Nodes.size()]);
        KNLSetTCAtIndex(&Idle[0], I, 7);
      }
      kmap_t Map;
      Map.Init(static_cast<char>(knmNONE));
      reject_list Rej[KMAX_REQ_PER_JOB];
      Got.RC = KNodeSelectIdleTasks(J, nullptr, &FNL, Idle, &Got.TC, &Got.NC,
                                    WithMapAndRej ? &Map : nullptr,
                                    WithMapAndRej ? Rej : nullptr);
      knode_t *N = nullptr;
      int TC = 0;
      for (int I = 0; KNLGetValAtIndex(&Idle[0], I, &N, &TC) == SUCCESS; I++)
        Got.Idle[0].emplace_back(N->Name, TC);
      if (WithMapAndRej) {
        Got.Rej[0].assign(Rej[0], Rej[0] + karLAST);
        Got.Map.assign(Map.Map, Map.Map + Map.Size);
      }
      return Got;
    };
    for (bool WithMapAndRej : {true, false}) {
      SCOPED_TRACE(WithMapAndRej ? "map and refusals" : "neither map nor refusals");
      const Result Inline = Run(0, WithMapAndRej);
      const Result Locked = Run(8, WithMapAndRej);
      EXPECT_EQ(Locked.RC, Inline.RC);
      EXPECT_EQ(Locked.TC, Inline.TC);
      EXPECT_EQ(Locked.NC, Inline.NC);
      EXPECT_EQ(Locked.Idle[0], Inline.Idle[0]);
      EXPECT_EQ(Locked.Map, Inline.Map);
      EXPECT_EQ(Locked.Rej[0], Inline.Rej[0]);
      EXPECT_GT(Inline.NC, 0) << "some nodes serve the job";
      if (WithMapAndRej) {
        int Refused = 0;
        for (int V : Inline.Rej[0])
          Refused += V;
        EXPECT_GT(Refused, 0) << "some nodes are refused";
      }
    }
    J->Credential.C = nullptr;
  }
}
