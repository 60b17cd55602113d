#include "KParTotals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "KCRes.h"
#include "KGRes.h"
#include "KLog.h"
#include "KNode.h"
#include "KPar.h"
#include "KSchedState.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KTestLog.h"
#include "KUMem.h"
#include "KQOS.h"
#include "kuvo-global.h"

using kschedtest::ReadFile;
using kschedtest::TempDir;

namespace {

const long TotalsT0 = 1700000000;

class KParTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KStatReset();
    KNodeTableReset();
    KLogReset();
    KSchedResetPriorityRsvCounts();
    KSched.Time = TotalsT0;
    KSched.SharedPtIndex = -1;
    KSched.M[kxoNode] = 64;
    G = Add("ALL");
    P1 = Add("p1");
    P2 = Add("p2");
  }
  void TearDown() override
  {
    KLogReset();
    KNodeTableReset();
    KParReset();
    KSchedReset();
    KStatReset();
  }

  static kpar_t *Add(const char *Name)
  {
    kpar_t *P = nullptr;
    EXPECT_EQ(SUCCESS, KParAdd(Name, &P)) << Name;
    return P;
  }

  // A node of P (null: none) in State with configured, available and dedicated processors.
  static knode_t *Node(const char *Name, kpar_t *P, KNodeStateEnum State, int C, int A, int D,
                       int Tasks = 0)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = State;
    N->CRes.Procs = C;
    N->ARes.Procs = A;
    N->DRes.Procs = D;
    N->TaskCount = Tasks;
    if (P != nullptr)
      KParAddNode(P, N);
    return N;
  }

  kpar_t *G = nullptr, *P1 = nullptr, *P2 = nullptr;
  TempDir Tmp;
};

TEST_F(KParTotalsTest, RollUpCountsNodesByState)
{
  Node("a", P1, knsIdle, 8, 8, 0);
  Node("b", P1, knsBusy, 8, 8, 0);     // all processors free: idle even though busy
  Node("c", P1, knsDrained, 8, 8, 0);  // configured, not up
  Node("d", P1, knsReserved, 4, 0, 4); // reserved without tasks: active
  Node("e", P1, knsActive, 4, 2, 2, 1);
  Node("f", P1, knsIdle, 4, 4, -1);    // dedicated count unknown: adds no dedication
  Node("g", P2, knsDown, 16, 0, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));

  struct Row {
    const char *Name;
    const kpar_t *P;
    int Config, CProcs, Up, UpProcs, AProcs, DProcs, Idle, Active, MaxPPN;
  };
  const Row Rows[] = {
      {"p1", P1, 6, 36, 5, 28, 22, 6, 2, 2, 8},
      {"p2", P2, 1, 16, 0, 0, 0, 0, 0, 0, 16},
      {"global", G, 7, 52, 5, 28, 22, 6, 2, 2, 16},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Config, R.P->ConfigNodes);
    EXPECT_EQ(R.CProcs, R.P->CRes.Procs);
    EXPECT_EQ(R.Up, R.P->UpNodes);
    EXPECT_EQ(R.UpProcs, R.P->UpRes.Procs);
    EXPECT_EQ(R.AProcs, R.P->ARes.Procs);
    EXPECT_EQ(R.DProcs, R.P->DRes.Procs);
    EXPECT_EQ(R.Idle, R.P->IdleNodes);
    EXPECT_EQ(R.Active, R.P->ActiveNodes);
    EXPECT_EQ(R.MaxPPN, R.P->MaxPPN);
  }

  // The next roll-up starts from zero again.
  ASSERT_EQ(1, KParUpdate(G, false, false));
  EXPECT_EQ(6, P1->ConfigNodes);
  EXPECT_EQ(36, P1->CRes.Procs);
  EXPECT_EQ(7, G->ConfigNodes);
  EXPECT_EQ(0, KParUpdate(nullptr, false, false));
}

// The resource totals equal what the general resource addition (KCResAdd of each node's
// configured, available and dedicated amounts) gives, over random nodes: amounts of -1, 0,
// near the integer limits and negative, some nodes with generic resources.
TEST_F(KParTotalsTest, ResourceTotalsEqualTheGeneralAddition)
{
  KGResReset();
  KSched.M[kxoxGRes] = 16;
  const int GPU = KUGenericGetIndex(keGRes, "gpu", kAdd);
  ASSERT_GT(GPU, 0);
  uint64_t S = 7;
  auto Rand = [&S](unsigned N) {
    S = S * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((S >> 33) % N);
  };
  auto Amount = [&Rand]() {
    const int Edge[] = {-1, 0, 1, 7, 16, -5, INT_MAX, INT_MAX - 3, INT_MIN + 2, 1 << 30};
    return (Rand(3) == 0) ? Edge[Rand(10)] : static_cast<int>(Rand(64));
  };
  const KNodeStateEnum States[] = {knsIdle, knsBusy, knsActive, knsDown, knsDrained};
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 48; I++) {
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), (I % 3 == 0) ? P2 : P1, States[Rand(5)], Amount(),
                      Amount(), Amount(), static_cast<int>(Rand(3)) - 1);
    for (kcres_t *R : {&N->CRes, &N->ARes, &N->DRes}) {
      R->Mem = Amount();
      R->Disk = Amount();
      R->Swap = Amount();
    }
    if (Rand(4) == 0) { // generic resources on some nodes, in one of the three vectors
      kcres_t *R[] = {&N->CRes, &N->ARes, &N->DRes};
      R[Rand(3)]->GenericRes.SetCount(GPU, static_cast<int>(Rand(5)) - 1);
    }
    Nodes.push_back(N);
  }
  // With the generic resource registered, then with none registered (the vectors keep their
  // counts, which the general addition then passes over).
  for (bool Registered : {true, false}) {
    SCOPED_TRACE(Registered ? "generic resource registered" : "none registered");
    if (!Registered)
      KGResReset();
    ASSERT_EQ(1, KParUpdate(G, false, false));
    for (const kpar_t *P : std::vector<const kpar_t *>{P1, P2, G}) {
      kcres_t C{}, Up{}, A{}, D{};
      int Config = 0, UpCount = 0, Idle = 0, Active = 0;
      for (const knode_t *N : Nodes) {
        if (P != G && N->PtIndex != P->Index)
          continue;
        Config++;
        KCResAdd(&C, &N->CRes, &N->CRes, 1, FALSE);
        if (!KNodeStateIsUp(N->State))
          continue;
        UpCount++;
        Idle += (N->ARes.Procs == N->CRes.Procs && N->DRes.Procs == 0) ? 1 : 0;
        Active += (N->TaskCount >= 1 || N->State == knsReserved) ? 1 : 0;
        KCResAdd(&Up, &N->CRes, &N->CRes, 1, FALSE);
        KCResAdd(&A, &N->CRes, &N->ARes, 1, FALSE);
        if (N->DRes.Procs >= 0)
          KCResAdd(&D, &N->CRes, &N->DRes, 1, FALSE);
      }
      SCOPED_TRACE(P->Name);
      // The counts, mixed with nodes that take the general addition, are the nodes'.
      EXPECT_EQ(Config, P->ConfigNodes);
      EXPECT_EQ(UpCount, P->UpNodes);
      EXPECT_EQ(Idle, P->IdleNodes);
      EXPECT_EQ(Active, P->ActiveNodes);
      const std::pair<const kcres_t *, const kcres_t *> Pairs[] = {
          {&C, &P->CRes}, {&Up, &P->UpRes}, {&A, &P->ARes}, {&D, &P->DRes}};
      for (const auto &[Want, Got] : Pairs) {
        EXPECT_EQ(Want->Procs, Got->Procs);
        EXPECT_EQ(Want->Mem, Got->Mem);
        EXPECT_EQ(Want->Disk, Got->Disk);
        EXPECT_EQ(Want->Swap, Got->Swap);
        EXPECT_EQ(Want->GenericRes.GetIndexCount(GPU), Got->GenericRes.GetIndexCount(GPU));
      }
    }
  }
  KGResReset();
}

TEST_F(KParTotalsTest, FeaturesClassesAndResourceManagersRollUp)
{
  krm_t RM{};
  knode_t *A = Node("a", P1, knsIdle, 2, 2, 0);
  knode_t *B = Node("b", P1, knsDown, 2, 0, 0);
  bmset(&A->FeatureBM, 3);
  bmset(&B->FeatureBM, 5); // down: still a feature of its partition, not of the cluster
  bmset(&B->Classes, 7);
  A->RM = &RM;
  ASSERT_EQ(1, KParUpdate(G, false, false));
  EXPECT_TRUE(bmisset(&P1->FBM, 3));
  EXPECT_TRUE(bmisset(&P1->FBM, 5));
  EXPECT_TRUE(bmisset(&P1->Classes, 7));
  EXPECT_TRUE(bmisset(&G->FBM, 3));
  EXPECT_TRUE(bmisset(&G->FBM, 5));
  EXPECT_EQ(&RM, P1->RM);
  EXPECT_EQ(P1->Index, RM.PtIndex);
}

TEST_F(KParTotalsTest, NodesInNoPartitionAreReportedUnlessGlobalOrStorage)
{
  std::string Log = kschedtest::OpenLog(Tmp.Path, 3);
  Node("loose", nullptr, knsIdle, 4, 4, 0);
  // The global node is made in the shared partition; here it is in none.
  Node("GLOBAL", nullptr, knsIdle, 4, 4, 0)->PtIndex = 0;
  knode_t *S = Node("store", nullptr, knsIdle, 4, 4, 0);
  S->ResourceType = knrtStorage;
  knode_t *Gone = Node("orphan", P2, knsIdle, 4, 4, 0);
  kpar_t *Dead = P2;
  ASSERT_EQ(SUCCESS, KParDestroy(&Dead)); // its node must not feed a reused slot

  ASSERT_EQ(1, KParUpdate(G, false, false));
  KLogReset();
  std::string Text = ReadFile(Log);
  size_t Count = 0;
  for (size_t At = Text.find("Node is not associated with any partition."); At != std::string::npos;
       At = Text.find("Node is not associated with any partition.", At + 1))
    Count++;
  EXPECT_EQ(2u, Count) << Text;
  EXPECT_EQ(0, G->ConfigNodes);
  EXPECT_EQ(P2->Index, Gone->PtIndex);
}

TEST_F(KParTotalsTest, LargestNodeIsRememberedAfterItGoes)
{
  Node("big", P1, knsIdle, 32, 32, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  KNodeTableReset();
  Node("small", P1, knsIdle, 4, 4, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  EXPECT_EQ(32, G->MaxPPN);
  EXPECT_EQ(32, P1->MaxPPN);
  EXPECT_EQ(4, P1->CRes.Procs);
}

TEST_F(KParTotalsTest, EmptyPartitionFlaggedDestroyIfEmptyGoes)
{
  bmset(&P2->Flags, kpfDestroyIfEmpty);
  bmset(&P1->Flags, kpfDestroyIfEmpty);
  Node("a", P1, knsIdle, 2, 2, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  kpar_t *P = nullptr;
  EXPECT_EQ(SUCCESS, KParFind("p1", &P));
  EXPECT_EQ(FAILURE, KParFind("p2", &P));
  EXPECT_EQ('\1', KPar[P2->Index].Name[0]);
}

TEST_F(KParTotalsTest, StatisticsTakeTheUpCounts)
{
  Node("a", P1, knsIdle, 8, 8, 0);
  Node("b", P1, knsDown, 8, 0, 0);
  KSched.Interval = 1500; // 15 s
  G->FSC.TargetIsAbsolute = TRUE;
  ASSERT_EQ(1, KParUpdate(G, false, false));
  EXPECT_EQ(0, KStat.NC);
  EXPECT_EQ(0.0, G->F.FSUsage[0]);

  ASSERT_EQ(1, KParUpdate(G, true, true));
  ASSERT_EQ(1, KParUpdate(G, true, false));
  EXPECT_EQ(1, KStat.NC);
  EXPECT_EQ(8, KStat.PC);
  EXPECT_EQ(2.0, KStat.TNC);
  EXPECT_EQ(16.0, KStat.TPC);
  EXPECT_DOUBLE_EQ(2 * 15.0 * 16, G->F.FSUsage[0]); // configured processors, up or not
}

// Every node in the table is counted exactly once, whatever the table's length and wherever
// its free slots lie (the walk reads slots ahead of the node it counts): node I has 2^I
// processors, so a node left out or counted twice shows in the sum.
TEST_F(KParTotalsTest, EveryNodeOfTheTableIsCountedOnce)
{
  struct Row {
    const char *Name;
    int Nodes;
    std::vector<int> Freed; // slots emptied before the roll-up
  };
  const Row Rows[] = {
      {"one node", 1, {}},           {"two nodes", 2, {}},
      {"four nodes", 4, {}},         {"five nodes", 5, {}},
      {"six nodes", 6, {}},          {"eleven nodes", 11, {}},
      {"first slot free", 7, {0}},   {"last slot free", 7, {6}},
      {"runs of free slots", 12, {1, 2, 3, 4, 5, 9}},
      {"every other slot free", 10, {0, 2, 4, 6, 8}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    std::vector<knode_t *> Nodes;
    for (int I = 0; I < R.Nodes; I++)
      Nodes.push_back(Node(("n" + std::to_string(I)).c_str(), P1, knsIdle, 1 << I, 1 << I, 0));
    int WantNodes = R.Nodes, WantProcs = 0;
    for (int I = 0; I < R.Nodes; I++)
      WantProcs += 1 << I;
    bmset(&KSched.Flags, kschedfEnableDynamicNodes); // retiring empties the slot
    for (int I : R.Freed) {
      ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Nodes[I], kdnrrDeleted));
      ASSERT_EQ(nullptr, KNodeTableGet(I));
      WantNodes--;
      WantProcs -= 1 << I;
    }
    ASSERT_EQ(1, KParUpdate(G, false, false));
    EXPECT_EQ(WantNodes, P1->ConfigNodes);
    EXPECT_EQ(WantProcs, P1->CRes.Procs);
    EXPECT_EQ(WantNodes, G->ConfigNodes);
    EXPECT_EQ(WantProcs, G->UpRes.Procs);
    EXPECT_EQ(WantNodes, P1->IdleNodes);
  }
}

TEST_F(KParTotalsTest, AddAndRemoveNodes)
{
  knode_t *A = Node("a", nullptr, knsIdle, 2, 2, 0);
  knode_t *B = Node("b", nullptr, knsIdle, 2, 2, 0);
  ASSERT_EQ(1, KParAddNode(P1, A));
  EXPECT_EQ(P1->Index, A->PtIndex);
  EXPECT_EQ(A, P1->RepN);
  ASSERT_EQ(1, KParAddNode(P1, B));
  EXPECT_EQ(A, P1->RepN); // the first member stays

  ASSERT_EQ(1, KParRemoveNode(P1, A));
  EXPECT_EQ(0, A->PtIndex);
  EXPECT_EQ(nullptr, P1->RepN);

  knode_t *T = Node("t", nullptr, knsIdle, 2, 2, 0);
  bmset(&T->IFlags, knifIsTemp);
  ASSERT_EQ(1, KParAddNode(P2, T));
  EXPECT_EQ(0, T->PtIndex);
  EXPECT_EQ(nullptr, P2->RepN);

  EXPECT_EQ(0, KParAddNode(nullptr, A));
  EXPECT_EQ(0, KParAddNode(P1, nullptr));
  EXPECT_EQ(0, KParRemoveNode(nullptr, A));
}

TEST_F(KParTotalsTest, TaskCountOfWholeNodesIsCappedByTheNodes)
{
  Node("a", P1, knsIdle, 16, 16, 0);
  Node("b", P1, knsIdle, 16, 16, 0);
  Node("c", P1, knsIdle, 16, 16, 0);
  Node("d", P1, knsIdle, 16, 16, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  ASSERT_EQ(4, P1->ConfigNodes);

  kcres_t Whole;
  Whole.Procs = -1;
  EXPECT_EQ(4, KParGetTC(P1, &P1->ARes, &P1->CRes, &P1->DRes, &Whole, 2140000000L));
  kcres_t Two;
  Two.Procs = 2;
  EXPECT_EQ(32, KParGetTC(P1, &P1->ARes, &P1->CRes, &P1->DRes, &Two, 2140000000L));
  EXPECT_EQ(0, KParGetTC(P1, nullptr, &P1->CRes, nullptr, &Two, 2140000000L));
}

TEST_F(KParTotalsTest, QueueTimePriority)
{
  G->PAllocPolicy = kpapFirstStart;
  G->QTWeight = 1.0;
  G->NPWeight = G->ATWeight = G->SJWeight = 0.0;
  double V = -1;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(1, KParGetPriority(P1, nullptr, TotalsT0 + 100, &V, TotalsT0, Msg));
  EXPECT_DOUBLE_EQ(100.0, V);
  EXPECT_STREQ("P[p1] = 1.00*QTime[100]", Msg);
  ASSERT_EQ(1, KParGetPriority(P1, nullptr, TotalsT0 - 5, &V, TotalsT0, Msg));
  EXPECT_DOUBLE_EQ(0.0, V);
  // Seen from a later start, less of the wait is left.
  ASSERT_EQ(1, KParGetPriority(P1, nullptr, TotalsT0 + 100, &V, TotalsT0 + 40, nullptr));
  EXPECT_DOUBLE_EQ(60.0, V);

  EXPECT_EQ(0, KParGetPriority(nullptr, nullptr, TotalsT0, &V, TotalsT0, nullptr));
  EXPECT_EQ(0.0, V);
  EXPECT_EQ(0, KParGetPriority(P1, nullptr, TotalsT0, nullptr, TotalsT0, nullptr));
}

TEST_F(KParTotalsTest, RoundRobinPriority)
{
  G->PAllocPolicy = kpapRoundRobin;
  G->QTWeight = G->NPWeight = 0.0;
  G->ATWeight = G->SJWeight = 1.0;
  P1->MigrateTime = TotalsT0 - 60;
  P1->S.ISubmitJC = 2;
  double V = 0;
  char Msg[KMAX_LINE] = "";
  ASSERT_EQ(1, KParGetPriority(P1, nullptr, TotalsT0, &V, TotalsT0, Msg));
  EXPECT_DOUBLE_EQ(60.5, V);
  EXPECT_STREQ("P[p1] =  +1.00*MigrateTime[60] + 1/(1.00[2])", Msg);
}

TEST_F(KParTotalsTest, RandomPolicyGivesNoExplanation)
{
  G->PAllocPolicy = kpapRandom;
  char Msg[KMAX_LINE] = "untouched";
  for (int I = 0; I < 20; I++) {
    double V = -1;
    ASSERT_EQ(1, KParGetPriority(P1, nullptr, TotalsT0 + 100, &V, TotalsT0, Msg));
    EXPECT_GE(V, 0.0);
    EXPECT_LT(V, 100.0);
    EXPECT_EQ(V, static_cast<double>(static_cast<int>(V)));
  }
  EXPECT_STREQ("untouched", Msg);
}

TEST_F(KParTotalsTest, RepresentativeNodeFollowsMembership)
{
  knode_t *A = Node("a", P1, knsIdle, 2, 2, 0);
  knode_t *B = Node("b", P1, knsIdle, 2, 2, 0);
  ASSERT_EQ(A, P1->RepN);
  A->PtIndex = P2->Index; // moved without the partition hearing of it
  double V;
  ASSERT_EQ(1, KParGetPriority(P1, nullptr, TotalsT0, &V, TotalsT0, nullptr));
  EXPECT_EQ(B, P1->RepN);
  P2->RepN = nullptr;
  kpar_t *P3 = Add("p3");
  ASSERT_EQ(1, KParGetPriority(P3, nullptr, TotalsT0, &V, TotalsT0, nullptr));
  EXPECT_EQ(nullptr, P3->RepN);
  ASSERT_EQ(1, KParGetPriority(P2, nullptr, TotalsT0, &V, TotalsT0, nullptr));
  EXPECT_EQ(A, P2->RepN);
}

TEST_F(KParTotalsTest, ComparatorIsAStrictOrderOnTheDoubles)
{
  struct Row {
    double A, B;
    int Want;
  };
  const Row Rows[] = {{10.2, 10.9, 1}, {10.9, 10.2, -1}, {10.2, 11.3, 1},
                      {5.0, 5.0, 0},   {-1.0, 0.5, 1},   {1e9, 1e9 + 0.25, 1}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.A) + " vs " + std::to_string(R.B));
    kparprio_t A{nullptr, R.A}, B{nullptr, R.B};
    EXPECT_EQ(R.Want, __KParPrioCompLToH(&A, &B));
    EXPECT_EQ(-R.Want, __KParPrioCompLToH(&B, &A));
  }
}

// The account of each partition's priority and the order chosen are written for the trace
// alone: at the trace level they are there in full, whether or not a caller asked for Msg;
// below it the priorities and the order are the same.
TEST_F(KParTotalsTest, PriorityAccountIsTracedOnlyWhenTheTraceIsOn)
{
  kpar_t *P3 = Add("p3");
  Node("a", P1, knsIdle, 8, 8, 0);
  Node("b", P2, knsIdle, 8, 8, 0);
  Node("c", P3, knsIdle, 8, 8, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  G->PAllocPolicy = kpapRoundRobin;
  G->QTWeight = G->NPWeight = G->SJWeight = 0.0;
  G->ATWeight = 1.0;
  P1->MigrateTime = TotalsT0 - 5;
  P2->MigrateTime = TotalsT0 - 9;
  P3->MigrateTime = TotalsT0 - 7;
  struct Row { const char *Name; int Threshold; bool Traced; };
  const Row Rows[] = {{"trace on", 5, true}, {"trace off", 4, false}};
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KTestLog Log;
    Log.Start(Rw.Threshold);
    double V = -1;
    ASSERT_EQ(1, KParGetPriority(P2, nullptr, TotalsT0, &V, TotalsT0, nullptr));
    kpar_t *List[] = {P1, P2, P3, nullptr};
    ASSERT_EQ(1, KParPrioritizeList(List, nullptr));
    const std::string Text = Log.Text();
    EXPECT_DOUBLE_EQ(9.0, V);
    EXPECT_EQ(P2, List[0]);
    EXPECT_EQ(P3, List[1]);
    EXPECT_EQ(P1, List[2]);
    EXPECT_EQ(Rw.Traced, Text.find("calculated partition priority P[p2] =  +1.00*MigrateTime[9]") !=
                             std::string::npos) << Text;
    EXPECT_EQ(Rw.Traced, Text.find("reordered partition priority:\tp2, p3, p1") !=
                             std::string::npos) << Text;
  }
}

TEST_F(KParTotalsTest, PrioritizedListDropsWhatCannotServeAndOrdersTheRest)
{
  kpar_t *Def = Add("DEFAULT");
  kpar_t *Empty = Add("empty");
  kpar_t *P3 = Add("p3");
  Node("a", P1, knsIdle, 8, 8, 0);
  Node("b", P2, knsIdle, 8, 8, 0);
  Node("c", P3, knsIdle, 8, 8, 0);
  Node("d", Def, knsIdle, 8, 8, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));

  kpar_t *Only[] = {G, Def, Empty, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(Only, nullptr));
  EXPECT_EQ(nullptr, Only[0]);

  // Priorities 10.2, 10.9 and 11.3: less than 1 apart still tells them apart.
  G->PAllocPolicy = kpapRoundRobin;
  G->QTWeight = G->NPWeight = G->SJWeight = 0.0;
  G->ATWeight = 0.1;
  P1->MigrateTime = TotalsT0 - 102;
  P2->MigrateTime = TotalsT0 - 109;
  P3->MigrateTime = TotalsT0 - 113;
  kpar_t *List[] = {P1, G, P2, Empty, P3, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(List, nullptr));
  EXPECT_EQ(P3, List[0]);
  EXPECT_EQ(P2, List[1]);
  EXPECT_EQ(P1, List[2]);
  EXPECT_EQ(nullptr, List[3]);
  EXPECT_EQ(0, KParPrioritizeList(nullptr, nullptr));
}

// One partition left needs no priority to be ordered; its representative node is still kept
// current (the allocation manager reads it), and a trace still shows the priority.
TEST_F(KParTotalsTest, ASinglePartitionKeepsItsRepresentativeNodeCurrent)
{
  knode_t *A = Node("a", P1, knsIdle, 8, 8, 0);
  knode_t *B = Node("b", P2, knsIdle, 8, 8, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  G->PAllocPolicy = kpapRoundRobin;
  P1->RepN = nullptr;
  kpar_t *List[] = {G, P1, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(List, nullptr));
  EXPECT_EQ(P1, List[0]);
  EXPECT_EQ(nullptr, List[1]);
  EXPECT_EQ(A, P1->RepN);
  // Its node moves to the other partition: the next ordering finds P1 a new one.
  A->PtIndex = P2->Index;
  B->PtIndex = P1->Index;
  kpar_t *Again[] = {P1, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(Again, nullptr));
  EXPECT_EQ(P1, Again[0]);
  EXPECT_EQ(B, P1->RepN);

  KTestLog Log;
  Log.Start(5);
  G->ATWeight = 1.0;
  P1->MigrateTime = TotalsT0 - 4;
  kpar_t *Traced[] = {P1, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(Traced, nullptr));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("calculated partition priority P[p1] = ")) << Text;
  EXPECT_NE(std::string::npos, Text.find("+1.00*MigrateTime[4]")) << Text;
}

TEST_F(KParTotalsTest, JobsKeepOnlyPartitionsThatFitThem)
{
  kpar_t *P3 = Add("p3");
  Node("a", P1, knsIdle, 8, 8, 0);
  Node("b", P1, knsDown, 32, 0, 0); // configured, not up
  Node("c", P2, knsIdle, 32, 32, 0);
  Node("d", P3, knsIdle, 8, 8, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  kjob_t J{};
  kreq_t RQ{};
  RQ.DRes.Procs = 16;
  J.Req[0] = &RQ;

  // Unregistered, the partition resource check lets every partition hold the job.
  auto *SavedRes = KParJobResFn;
  KParJobResFn = nullptr;
  kpar_t *All[] = {P1, P2, P3, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(All, &J));
  EXPECT_NE(nullptr, All[2]);

  // The registered check decides: this one wants a task to fit the available resources.
  KParJobResFn = [](const kjob_t *Job, const kpar_t *P) {
    return (KParGetTC(P, &P->ARes, &P->CRes, &P->DRes, &Job->Req[0]->DRes, KMAX_TIME) > 0)
               ? SUCCESS
               : FAILURE;
  };
  kpar_t *List[] = {P1, P2, P3, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(List, &J));
  KParJobResFn = SavedRes;
  EXPECT_EQ(nullptr, List[2]);
  for (int I = 0; I < 2; I++)
    EXPECT_TRUE(List[I] == P1 || List[I] == P2) << I;

  // Once the bucket's reservations are all taken, only the up resources are compared.
  KSchedIncrementQOSRsvCount(0);
  kpar_t *Cheap[] = {P1, P2, P3, nullptr};
  ASSERT_EQ(1, KParPrioritizeList(Cheap, &J));
  EXPECT_EQ(P2, Cheap[0]);
  EXPECT_EQ(nullptr, Cheap[1]);
}

TEST_F(KParTotalsTest, FirstCompletionAddsTheRequestedWallTime)
{
  Node("a", P1, knsIdle, 8, 8, 0);
  Node("b", P2, knsIdle, 8, 8, 0);
  ASSERT_EQ(1, KParUpdate(G, false, false));
  G->PAllocPolicy = kpapFirstCompletion;
  G->QTWeight = 1.0;
  G->NPWeight = G->ATWeight = G->SJWeight = 0.0;
  kjob_t J{};
  J.SpecWCLimit[0] = 3600;
  double V = 0;
  ASSERT_EQ(1, KParGetPriority(P1, &J, TotalsT0, &V, TotalsT0, nullptr));
  EXPECT_DOUBLE_EQ(3600.0, V);
  G->PAllocPolicy = kpapFirstStart;
  ASSERT_EQ(1, KParGetPriority(P1, &J, TotalsT0, &V, TotalsT0, nullptr));
  EXPECT_DOUBLE_EQ(0.0, V);
}

TEST_F(KParTotalsTest, GenericMetricSamples)
{
  KSched.M[kxoxGMetric] = 8;
  EXPECT_EQ(0, KParSetGMetric(P1, 0, 1.0));
  EXPECT_EQ(0, KParSetGMetric(P1, 8, 1.0));
  EXPECT_EQ(0, KParSetGMetric(nullptr, 1, 1.0));
  EXPECT_EQ(nullptr, P1->GMetric);
  EXPECT_EQ(0, KParSetGMetric(P1, 3, KGMETRIC_UNSET));
  ASSERT_NE(nullptr, P1->GMetric); // the array exists, the value is not recorded
  EXPECT_EQ(KGMETRIC_UNSET, P1->GMetric[3]->IntervalLoad);
  EXPECT_EQ(0u, P1->GMetric[3]->SampleCount);

  ASSERT_EQ(1, KParSetGMetric(P1, 3, 41.5));
  ASSERT_EQ(1, KParSetGMetric(P1, 3, 42.5));
  EXPECT_EQ(42.5, P1->GMetric[3]->IntervalLoad);
  EXPECT_EQ(2u, P1->GMetric[3]->SampleCount);
  EXPECT_EQ(KGMETRIC_UNSET, P1->GMetric[2]->IntervalLoad);
  EXPECT_EQ(1, KParInitGMetric(P1));
  EXPECT_EQ(0, KParInitGMetric(nullptr));
}

// Epoch seconds of a UTC calendar date at noon.
long Date(int Year, int Month, int Day)
{
  struct tm T = {};
  T.tm_year = Year - 1900;
  T.tm_mon = Month - 1;
  T.tm_mday = Day;
  T.tm_hour = 12;
  return static_cast<long>(timegm(&T));
}

TEST_F(KParTotalsTest, ElasticUsageResetsAtCalendarBoundaries)
{
  KSched.Time = Date(2024, 1, 5);
  for (KCalPeriodEnum P : {kpDay, kpMonth, kpQuarter, kpYear})
    EXPECT_FALSE(KParPSNeedsReset(P)) << P; // the first question stores now
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), G->S.MonthlyPSResetTimestamp);

  struct Row {
    const char *Name;
    long Now;
    bool Day, Month, Quarter, Year;
  };
  const Row Rows[] = {
      {"same day", Date(2024, 1, 5) + 3600, false, false, false, false},
      {"next day", Date(2024, 1, 6), true, false, false, false},
      {"same day of the next month", Date(2024, 2, 5), false, true, false, false},
      {"next quarter", Date(2024, 4, 5), false, true, true, false},
      {"next year", Date(2025, 1, 5), false, false, false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = R.Now;
    EXPECT_EQ(R.Day, KParPSNeedsReset(kpDay));
    EXPECT_EQ(R.Month, KParPSNeedsReset(kpMonth));
    EXPECT_EQ(R.Quarter, KParPSNeedsReset(kpQuarter));
    EXPECT_EQ(R.Year, KParPSNeedsReset(kpYear));
  }
  EXPECT_FALSE(KParPSNeedsReset(kpWeek));
}

TEST_F(KParTotalsTest, ResettingAPeriodResetsTheShorterOnes)
{
  struct Row {
    KCalPeriodEnum Period;
    bool Day, Month, Quarter, Year;
  };
  const Row Rows[] = {{kpDay, true, false, false, false},
                      {kpMonth, true, true, false, false},
                      {kpQuarter, true, true, true, false},
                      {kpYear, true, true, true, true},
                      {kpWeek, false, false, false, false},
                      {kpHour, false, false, false, false}};
  kust_t &S = G->S;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Period);
    S.DailyElasticProcSeconds = S.MonthlyElasticProcSeconds = 10.0;
    S.QuarterlyElasticProcSeconds = S.YearlyElasticProcSeconds = 10.0;
    S.DailyPSResetTimestamp = S.MonthlyPSResetTimestamp = 1;
    S.QuarterlyPSResetTimestamp = S.YearlyPSResetTimestamp = 1;
    ASSERT_EQ(1, KParResetPSUsage(R.Period));
    EXPECT_EQ(R.Day ? 0.0 : 10.0, S.DailyElasticProcSeconds);
    EXPECT_EQ(R.Month ? 0.0 : 10.0, S.MonthlyElasticProcSeconds);
    EXPECT_EQ(R.Quarter ? 0.0 : 10.0, S.QuarterlyElasticProcSeconds);
    EXPECT_EQ(R.Year ? 0.0 : 10.0, S.YearlyElasticProcSeconds);
    EXPECT_EQ(R.Day ? static_cast<unsigned long>(TotalsT0) : 1ul, S.DailyPSResetTimestamp);
    EXPECT_EQ(R.Year ? static_cast<unsigned long>(TotalsT0) : 1ul, S.YearlyPSResetTimestamp);
  }
}

} // namespace

// The feature and class sets a roll-up leaves on the partitions equal the plain union of
// the nodes' sets, node by node in slot order, whatever runs of equal sets, partitions
// taking turns, nodes in no partition, empty sets and sets with trailing empty bytes come.
namespace {

// One node of a case: its partition (0 = p1, 1 = p2, -1 = none), features, classes and the
// bytes its sets are stored in (0: exactly as far as the last bit).
struct KParJoinNode {
  int Par;
  std::vector<int> Features, Classes;
  unsigned Pad;
};

struct KParJoinRow {
  const char *Name;
  std::vector<KParJoinNode> Nodes;
};

void KParJoinSet(kbitmap_t *B, const std::vector<int> &Bits, unsigned Pad)
{
  for (int Bit : Bits)
    bmset(B, Bit);
  // Trailing empty bytes: the same set stored longer (a set never shrinks when a bit is
  // cleared).
  if (Pad > B->Size) {
    bmset(B, Pad * 8 - 1);
    bmunset(B, Pad * 8 - 1);
    ASSERT_EQ(Pad, B->Size);
  }
}

std::string KParJoinBytes(const kbitmap_t &B)
{
  std::string S = std::to_string(B.Size) + ":";
  for (unsigned I = 0; I < B.Size; I++)
    S += std::to_string(B.BM[I]) + ",";
  return S;
}

} // namespace

TEST_F(KParTotalsTest, JoinedSetsEqualThePlainUnionOfTheNodes)
{
  const std::vector<int> A = {1, 3}, B = {2, 17}, E = {};
  const KParJoinRow Rows[] = {
      {"a run of equal sets", {{0, A, B, 0}, {0, A, B, 0}, {0, A, B, 0}}},
      {"a different set after a run", {{0, A, B, 0}, {0, A, B, 0}, {0, B, A, 0}, {0, A, B, 0}}},
      {"partitions taking turns", {{0, A, B, 0}, {1, A, B, 0}, {0, A, B, 0}, {1, B, B, 0}}},
      {"same bits stored longer", {{0, A, B, 0}, {0, A, B, 6}, {0, A, B, 2}, {1, A, B, 9}}},
      {"a longer set after a shorter one", {{0, {1}, {1}, 0}, {0, {1, 40}, {1, 60}, 0}, {0, {1}, {1}, 0}}},
      {"empty sets among the others", {{0, E, E, 0}, {0, E, E, 4}, {0, A, E, 0}, {0, E, B, 0}, {1, E, E, 0}}},
      {"a node in no partition in between", {{0, A, B, 0}, {-1, B, A, 0}, {0, A, B, 0}, {0, B, A, 0}}},
      {"only the features equal", {{0, A, B, 0}, {0, A, A, 0}, {1, A, A, 0}, {1, A, B, 0}}},
  };
  for (const KParJoinRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    bmset(&P2->Classes, 90); // classes only grow: an earlier roll-up's class stays
    std::vector<knode_t *> Ns;
    for (size_t I = 0; I < R.Nodes.size(); I++) {
      const KParJoinNode &D = R.Nodes[I];
      kpar_t *P = (D.Par == 0) ? P1 : (D.Par == 1) ? P2 : nullptr;
      knode_t *N = Node(("n" + std::to_string(I)).c_str(), P, knsIdle, 4, 4, 0);
      ASSERT_NE(nullptr, N);
      KParJoinSet(&N->FeatureBM, D.Features, D.Pad);
      KParJoinSet(&N->Classes, D.Classes, D.Pad);
      Ns.push_back(N);
    }
    // Twice: the second roll-up starts from the first one's sets.
    for (int Pass = 0; Pass < 2; Pass++) {
      SCOPED_TRACE("roll-up " + std::to_string(Pass + 1));
      // What the roll-up must leave: feature sets of partitions with nodes start empty,
      // class sets as they are; then every node's sets joined one by one.
      kbitmap_t F[3], C[3];
      kpar_t *Pars[3] = {G, P1, P2};
      for (int K = 0; K < 3; K++) {
        if (Pars[K]->ConfigNodes == 0)
          F[K] = Pars[K]->FBM;
        C[K] = Pars[K]->Classes;
      }
      for (size_t I = 0; I < R.Nodes.size(); I++) {
        const int Par = R.Nodes[I].Par;
        if (Par < 0)
          continue;
        for (int K : {0, Par + 1}) {
          bmor(&F[K], &Ns[I]->FeatureBM);
          bmor(&C[K], &Ns[I]->Classes);
        }
      }
      ASSERT_EQ(1, KParUpdate(G, false, false));
      for (int K = 0; K < 3; K++) {
        SCOPED_TRACE(Pars[K]->Name);
        EXPECT_EQ(KParJoinBytes(F[K]), KParJoinBytes(Pars[K]->FBM));
        EXPECT_EQ(KParJoinBytes(C[K]), KParJoinBytes(Pars[K]->Classes));
      }
    }
  }
}

// The totals taken as wide sums per partition equal the node-by-node clipped additions, over
// several roll-ups with the nodes changed between them: the same nodes are set up twice, once
// for each way, and every roll-up's totals of both ways are compared.
namespace {

struct KParWideNode {
  int Par; // 0 = p1, 1 = p2, -1 = none
  KNodeStateEnum State;
  int C[4], A[4], D[4]; // procs, memory, disk, swap
  int Tasks;
};

struct KParWideRow {
  const char *Name;
  std::vector<KParWideNode> Nodes;
  // Run before the first roll-up and between roll-ups (Pass 0, 1, ...) on the nodes made.
  void (*Change)(int Pass, std::vector<knode_t *> &Ns, kpar_t *P1, kpar_t *P2);
};

void KParWideSet(kcres_t *R, const int *V)
{
  R->Procs = V[0];
  R->Mem = V[1];
  R->Disk = V[2];
  R->Swap = V[3];
}

std::string KParWideTotals(const kpar_t *P)
{
  std::string S = std::string(P->Name) + " " + std::to_string(P->ConfigNodes) + "/" +
                  std::to_string(P->UpNodes) + "/" + std::to_string(P->IdleNodes) + "/" +
                  std::to_string(P->ActiveNodes) + " max " + std::to_string(P->MaxPPN);
  for (const kcres_t *R : {&P->CRes, &P->UpRes, &P->ARes, &P->DRes})
    S += " [" + std::to_string(R->Procs) + "," + std::to_string(R->Mem) + "," +
         std::to_string(R->Disk) + "," + std::to_string(R->Swap) + "]";
  return S;
}

const int Big = 1 << 30;

} // namespace

TEST_F(KParTotalsTest, WideSumsEqualTheClippedAdditionsOverSeveralRollUps)
{
  const KParWideRow Rows[] = {
      {"small amounts, partitions taking turns",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsBusy, {16, 128, 20, 8}, {2, 16, 5, 1}, {14, 112, 15, 7}, 2},
        {0, knsActive, {4, 32, 5, 2}, {1, 8, 1, 1}, {3, 24, 4, 1}, 1},
        {1, knsReserved, {4, 32, 5, 2}, {0, 0, 0, 0}, {4, 32, 5, 2}, 0}},
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *, kpar_t *) {
         if (Pass == 1) { // a job starts on the first node
           Ns[0]->ARes.Procs = 2;
           Ns[0]->DRes.Procs = 6;
           Ns[0]->TaskCount = 6;
           Ns[0]->State = knsActive;
         }
         if (Pass == 2) { // and ends; the second node goes down
           Ns[0]->ARes.Procs = 8;
           Ns[0]->DRes.Procs = 0;
           Ns[0]->TaskCount = 0;
           Ns[0]->State = knsIdle;
           Ns[1]->State = knsDown;
         }
       }},
      {"totals past the integer limit",
       {{0, knsIdle, {Big, Big, Big, 1}, {Big, Big, Big, 1}, {0, 0, 0, 0}, 0},
        {0, knsIdle, {Big, Big, Big, 1}, {Big, 0, Big, 1}, {0, Big, 0, 0}, 0},
        {1, knsIdle, {Big, Big, 3, 1}, {Big, Big, 3, 1}, {0, 0, 0, 0}, 0},
        {0, knsBusy, {Big, INT_MAX, 7, 1}, {1, INT_MAX, 7, 1}, {Big, 0, 0, 0}, 1}},
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *, kpar_t *) {
         if (Pass == 1)
           Ns[3]->State = knsDown; // back under the limit for some totals
       }},
      {"a negative amount, then none",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, -5, 0, 0}, 0},
        {1, knsIdle, {8, 64, 10, 4}, {8, -3, 10, 4}, {0, 0, 0, 0}, 0},
        {0, knsActive, {8, 64, 10, 4}, {4, 64, 10, 4}, {4, 0, 0, 0}, 1}},
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *, kpar_t *) {
         if (Pass == 1) {
           Ns[0]->DRes.Mem = 0;
           Ns[1]->ARes.Mem = 0;
         }
         if (Pass == 2) { // a negative configured amount after two that pass the limit
           Ns[0]->CRes.Mem = Big;
           Ns[1]->CRes.Mem = Big;
           Ns[2]->CRes.Mem = -Big;
           Ns[2]->CRes.Disk = INT_MIN + 1;
         }
       }},
      {"whole-node and unknown amounts",
       {{0, knsIdle, {8, 64, 10, 4}, {-1, -1, 10, -1}, {-1, -1, 0, -1}, 0},
        {0, knsBusy, {8, 64, 10, 4}, {0, 0, 0, 0}, {-1, 0, -1, 0}, 3},
        {1, knsIdle, {0, 0, 0, 0}, {-1, -1, -1, -1}, {0, 0, 0, 0}, 0}},
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *, kpar_t *) {
         if (Pass == 1)
           Ns[1]->DRes.Procs = 8;
       }},
      {"nodes in no partition, moved and removed",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {-1, knsIdle, {32, 64, 10, 4}, {32, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsDrained, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {12, 64, 10, 4}, {12, 64, 10, 4}, {0, 0, 0, 0}, 0}},
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *P1, kpar_t *P2) {
         if (Pass == 1) {
           KParAddNode(P1, Ns[1]); // joins a partition
           KParRemoveNode(P2, Ns[3]); // leaves one
         }
         if (Pass == 2)
           KParAddNode(P1, Ns[2]); // moves
       }},
      {"a partition not reset starts from its old totals",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0}},
       [](int Pass, std::vector<knode_t *> &, kpar_t *, kpar_t *P2) {
         if (Pass == 0) { // no node counted yet: p2 is not reset before the first roll-up
           P2->CRes.Procs = 5;
           P2->UpRes.Mem = INT_MAX - 1;
         }
         if (Pass == 1) {
           P2->ConfigNodes = 0; // and again, now from negative totals
           P2->ARes.Disk = -7;
           P2->CRes.Mem = INT_MIN + 1;
           P2->UpRes.Procs = INT_MAX - 8; // past the limit from below

         }
       }},
  };
  const int Passes = 3;
  for (const KParWideRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Got[2];
    for (int Way = 0; Way < 2; Way++) {
      TearDown();
      SetUp();
      KParWideSums(Way == 0);
      std::vector<knode_t *> Ns;
      for (size_t I = 0; I < R.Nodes.size(); I++) {
        const KParWideNode &D = R.Nodes[I];
        kpar_t *P = (D.Par == 0) ? P1 : (D.Par == 1) ? P2 : nullptr;
        knode_t *N = Node(("n" + std::to_string(I)).c_str(), P, D.State, 0, 0, 0, D.Tasks);
        ASSERT_NE(nullptr, N);
        KParWideSet(&N->CRes, D.C);
        KParWideSet(&N->ARes, D.A);
        KParWideSet(&N->DRes, D.D);
        Ns.push_back(N);
      }
      for (int Pass = 0; Pass < Passes; Pass++) {
        R.Change(Pass, Ns, P1, P2);
        ASSERT_EQ(1, KParUpdate(G, false, false));
        for (const kpar_t *P : {G, P1, P2})
          Got[Way].push_back("roll-up " + std::to_string(Pass + 1) + ": " + KParWideTotals(P));
      }
    }
    KParWideSums(true);
    ASSERT_EQ(Got[0].size(), Got[1].size());
    for (size_t I = 0; I < Got[0].size(); I++)
      EXPECT_EQ(Got[1][I], Got[0][I]);
  }
}

// The totals taken from the sums kept from one roll-up to the next equal those of a fresh
// walk over every node, over many roll-ups with nodes, states, resources, task counts and
// partitions changed between them, nodes added and taken out of the table, a partition
// destroyed and negative amounts coming and going. Each field a node's totals read changes
// alone in some roll-up, so a kept record that missed any of them gives other totals.
namespace {

struct KParKeptRow {
  const char *Name;
  std::vector<KParWideNode> Nodes;
  int Passes;
  // Run before each roll-up (Pass 0, 1, ...) on the nodes made; may add nodes to Ns.
  void (*Change)(int Pass, std::vector<knode_t *> &Ns, kpar_t *P1, kpar_t *P2);
};

knode_t *KParKeptAdd(const char *Name, kpar_t *P, int Procs)
{
  knode_t *N = nullptr;
  EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
  if (N == nullptr)
    return nullptr;
  N->State = knsIdle;
  N->CRes.Procs = N->ARes.Procs = Procs;
  N->CRes.Mem = N->ARes.Mem = 64;
  N->DRes = kcres_t{};
  N->TaskCount = 0;
  if (P != nullptr)
    KParAddNode(P, N);
  return N;
}

void KParKeptRetire(std::vector<knode_t *> &Ns, size_t I)
{
  bmset(&KSched.Flags, kschedfEnableDynamicNodes); // retiring empties the slot
  EXPECT_EQ(SUCCESS, KNodeTableRemoveNode(Ns[I], kdnrrDeleted));
  Ns[I] = nullptr;
}

} // namespace

TEST_F(KParTotalsTest, KeptSumsEqualAFreshWalkOverSeveralRollUps)
{
  const KParKeptRow Rows[] = {
      {"each field alone in turn",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsActive, {16, 128, 20, 8}, {8, 64, 10, 4}, {8, 64, 10, 4}, 2},
        {0, knsIdle, {4, 32, 5, 2}, {4, 32, 5, 2}, {0, 0, 0, 0}, 0}},
       17,
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *P1, kpar_t *) {
         knode_t *N = Ns[1];
         switch (Pass) {
         case 1: N->CRes.Procs = 12; break;
         case 2: N->CRes.Mem = 100; break;
         case 3: N->CRes.Disk = 30; break;
         case 4: N->CRes.Swap = 9; break;
         case 5: N->ARes.Procs = 3; break;
         case 6: N->ARes.Mem = 11; break;
         case 7: N->ARes.Disk = 7; break;
         case 8: N->ARes.Swap = 2; break;
         case 9: N->DRes.Procs = 5; break;
         case 10: N->DRes.Mem = 50; break;
         case 11: N->DRes.Disk = 6; break;
         case 12: N->DRes.Swap = 3; break;
         case 13: N->TaskCount = 0; break;           // no longer active
         case 14: N->State = knsReserved; break;     // up and active again
         case 15: N->State = knsDown; break;         // not up
         case 16: KParAddNode(P1, N); break;         // another partition
         default: break;
         }
       }},
      {"a job starts and ends on a node",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsBusy, {16, 128, 20, 8}, {0, 0, 0, 0}, {16, 128, 20, 8}, 4}},
       5,
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *, kpar_t *) {
         knode_t *N = Ns[Pass % 2];
         if (Pass == 1 || Pass == 3) { // starts
           N->ARes.Procs = 2;
           N->DRes.Procs = 6;
           N->TaskCount = 6;
           N->State = knsActive;
         }
         if (Pass == 2 || Pass == 4) { // the other one's job ends
           knode_t *M = Ns[(Pass + 1) % 2];
           M->ARes.Procs = 8;
           M->DRes.Procs = 0;
           M->TaskCount = 0;
           M->State = knsIdle;
         }
       }},
      {"nodes added and taken out of the table",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {4, 64, 10, 4}, {4, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {0, knsActive, {2, 64, 10, 4}, {1, 64, 10, 4}, {1, 0, 0, 0}, 1}},
       6,
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *P1, kpar_t *P2) {
         if (Pass == 1)
           Ns.push_back(KParKeptAdd("added1", P2, 32));
         if (Pass == 2)
           KParKeptRetire(Ns, 1); // a slot in the middle empties
         if (Pass == 3)
           Ns.push_back(KParKeptAdd("added2", P1, 64)); // may fill the emptied slot
         if (Pass == 4) {
           // The last slots empty.
           for (size_t I = Ns.size(); I-- > 2;)
             if (Ns[I] != nullptr)
               KParKeptRetire(Ns, I);
         }
         if (Pass == 5)
           Ns.push_back(KParKeptAdd("added3", P2, 16));
       }},
      {"a partition destroyed, its nodes left in none",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {4, 64, 10, 4}, {4, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {2, 64, 10, 4}, {2, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {-1, knsIdle, {1, 64, 10, 4}, {1, 64, 10, 4}, {0, 0, 0, 0}, 0}},
       4,
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *P1, kpar_t *P2) {
         if (Pass == 1)
           KParAddNode(P1, Ns[3]); // a node joins
         if (Pass == 2) {
           kpar_t *P = P2;
           ASSERT_EQ(SUCCESS, KParDestroy(&P));
         }
         if (Pass == 3)
           KParRemoveNode(P1, Ns[0]); // and one leaves
       }},
      {"a negative amount comes and goes",
       {{0, knsIdle, {8, 64, 10, 4}, {8, 64, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {Big, Big, 10, 4}, {Big, Big, 10, 4}, {0, 0, 0, 0}, 0},
        {1, knsIdle, {Big, Big, 10, 4}, {Big, Big, 10, 4}, {0, 0, 0, 0}, 0}},
       5,
       [](int Pass, std::vector<knode_t *> &Ns, kpar_t *, kpar_t *) {
         if (Pass == 1)
           Ns[0]->DRes.Mem = -5; // clipped additions in the walk's order
         if (Pass == 2)
           Ns[2]->CRes.Mem = -Big;
         if (Pass == 3)
           Ns[0]->DRes.Mem = 0;
         if (Pass == 4)
           Ns[2]->CRes.Mem = Big; // none again: past the limit, capped
       }},
  };
  for (const KParKeptRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Got[2];
    for (int Way = 0; Way < 2; Way++) {
      TearDown();
      SetUp();
      KParKeptSums(Way == 0);
      std::vector<knode_t *> Ns;
      for (size_t I = 0; I < R.Nodes.size(); I++) {
        const KParWideNode &D = R.Nodes[I];
        kpar_t *P = (D.Par == 0) ? P1 : (D.Par == 1) ? P2 : nullptr;
        knode_t *N = Node(("n" + std::to_string(I)).c_str(), P, D.State, 0, 0, 0, D.Tasks);
        ASSERT_NE(nullptr, N);
        KParWideSet(&N->CRes, D.C);
        KParWideSet(&N->ARes, D.A);
        KParWideSet(&N->DRes, D.D);
        Ns.push_back(N);
      }
      for (int Pass = 0; Pass < R.Passes; Pass++) {
        R.Change(Pass, Ns, P1, P2);
        // Twice: the second roll-up finds every node as the first left it.
        for (int Again = 0; Again < 2; Again++) {
          ASSERT_EQ(1, KParUpdate(G, false, false));
          for (const kpar_t *P : {G, P1, P2})
            Got[Way].push_back("roll-up " + std::to_string(Pass + 1) + "." +
                               std::to_string(Again) + ": " + KParWideTotals(P));
        }
      }
    }
    KParKeptSums(true);
    ASSERT_EQ(Got[0].size(), Got[1].size());
    for (size_t I = 0; I < Got[0].size(); I++)
      EXPECT_EQ(Got[1][I], Got[0][I]);
  }
}
