// Availability ranges of a requirement across its feasible nodes, through a scripted double of
// the per-node availability call; inline and on the client thread pool.
#include "KJobGetRange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KNL.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "kuvo-global.h"

// -- the availability double: each node's scripted availability, clipped to the window asked

struct KJobGetRangeTestAvail {
  std::vector<krange_t> A; // availability as the node has it
  char Affinity = knmNeutralAffinity;
};
static std::map<std::string, KJobGetRangeTestAvail> KJobGetRangeTestSN; // missing: no range
static std::mutex KJobGetRangeTestLock;                  // guards the records below
static std::map<std::string, unsigned long> KJobGetRangeTestWindow; // last window end per node
static std::map<std::string, int> KJobGetRangeTestCalls;            // calls per node
static std::set<std::thread::id> KJobGetRangeTestThreads;           // threads that evaluated
// Microseconds each call sleeps, varied by node, to shuffle the order workers finish in. A sleep,
// not a yield loop: under a loaded machine each yield can give the core away for a whole time
// slice, and the test took minutes.
static int KJobGetRangeTestSpin = 0;

static std::string KJobGetRangeTestTime(unsigned long T)
{
  if (T >= KRANGE_INFINITY)
    return "INF";
  return std::to_string(static_cast<long>(T) - KTEST_NOW);
}

static std::string KJobGetRangeTestText(const krange_t *R, bool WithEnd = false)
{
  std::string Out;
  int I = 0;
  for (; I < KMAX_RANGE && R[I].ETime != 0; I++) {
    if (!Out.empty())
      Out += " ";
    Out += KJobGetRangeTestTime(R[I].STime) + "-" + KJobGetRangeTestTime(R[I].ETime) + ":" +
           std::to_string(R[I].TC) + "/" + std::to_string(R[I].NC);
  }
  if (WithEnd && I < KMAX_RANGE)
    Out += " end:" + std::to_string(R[I].TC) + "/" + std::to_string(R[I].NC);
  return Out;
}

// A range [Now + S, Now + E] (E < 0: no end) with TC tasks on one node.
static krange_t KJobGetRangeTestR(long S, long E, int TC)
{
  return krange_t{static_cast<unsigned long>(KTEST_NOW + S),
                  (E < 0) ? KRANGE_INFINITY : static_cast<unsigned long>(KTEST_NOW + E), TC, 1};
}

static int KJobGetRangeTestSNRange(const kjob_t *, const kreq_t *, const knode_t *N,
                                   const krange_t *RRange, int RCount, char *Affinity,
                                   KRsvTypeEnum *, krange_t *ARange, const kcres_t *, kbool_t,
                                   char *)
{
  {
    std::lock_guard<std::mutex> L(KJobGetRangeTestLock);
    KJobGetRangeTestWindow[N->Name] = RRange[0].ETime;
    KJobGetRangeTestCalls[N->Name]++;
    KJobGetRangeTestThreads.insert(std::this_thread::get_id());
  }
  if (const int Us = KJobGetRangeTestSpin * ((N->Index * 5) % 7); Us > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(Us));
  ARange[0] = krange_t{};
  auto It = KJobGetRangeTestSN.find(N->Name);
  if (It == KJobGetRangeTestSN.end()) {
    *Affinity = knmUnavailable;
    return FAILURE;
  }
  // As a node does: ranges that start after the window are left out, earlier ones begin at
  // the window's start.
  int Out = 0;
  for (const krange_t &A : It->second.A) {
    if (A.STime > RRange[0].ETime || A.ETime <= RRange[0].STime)
      continue;
    if (RCount > 0 && Out >= RCount)
      break;
    ARange[Out] = A;
    ARange[Out].STime = std::max(A.STime, RRange[0].STime);
    Out++;
  }
  ARange[Out] = krange_t{};
  if (Out == 0) {
    *Affinity = knmUnavailable;
    return FAILURE;
  }
  *Affinity = It->second.Affinity;
  return SUCCESS;
}

class KJobGetRangeTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KJobGetRangeTestSN.clear();
    Forget();
    KJobGetRangeTestSpin = 0;
    KSched.MaxRsvPerNode = 8192; // the server's default
    KJobGetRangeSetSNRangeFn(KJobGetRangeTestSNRange);
    // The pool tests hand lists of a few nodes to the workers.
    KJobGetRangeSetNodesPerWorker(1);
    Map = std::make_unique<kmap_t>();
    std::memset(GRL, 0, sizeof(GRL));
    std::memset(TRange, 0, sizeof(TRange));
  }
  void TearDown() override
  {
    KJobGetRangeSetSNRangeFn(nullptr);
    KJobGetRangeSetNodesPerWorker(0);
    ClientThreadPool = nullptr;
    KRsvTest::TearDown();
  }
  static void Forget()
  {
    KJobGetRangeTestWindow.clear();
    KJobGetRangeTestCalls.clear();
    KJobGetRangeTestThreads.clear();
  }
  // A job of TC tasks (NC nodes) with wall time 100 seconds.
  static kjob_t *RJob(int TC, int NC = 0)
  {
    kjob_t *J = Job("j", 1, TC);
    if (J == nullptr)
      return nullptr;
    J->SpecWCLimit[0] = 100;
    J->Req[0]->NodeCount = NC;
    J->Request.TC = TC;
    J->Request.NC = NC;
    return J;
  }
  static void Avail(const knode_t *N, std::vector<krange_t> A, char Affinity = knmNeutralAffinity)
  {
    KJobGetRangeTestSN[N->Name] = KJobGetRangeTestAvail{std::move(A), Affinity};
  }
  // The nodes of NL with their tasks, "name:tc,...".
  static std::string List(const knl_t &NL)
  {
    std::string Out;
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&NL, I, &N, &TC) == SUCCESS; I++)
      Out += std::string(Out.empty() ? "" : ",") + N->Name + ":" + std::to_string(TC);
    return Out;
  }
  // The map values of the nodes of NL, "name=value ...".
  std::string MapText(const knl_t &NL)
  {
    std::string Out;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&NL, I, &N) == SUCCESS; I++)
      Out += std::string(Out.empty() ? "" : " ") + N->Name + "=" +
             std::to_string(static_cast<int>(*(*Map)[N->Index]));
    return Out;
  }
  static kbitmap_t Bits(std::initializer_list<int> B)
  {
    kbitmap_t M{};
    for (int X : B)
      bmset(&M, X);
    return M;
  }

  std::unique_ptr<kmap_t> Map;
  krange_t GRL[KMAX_RANGE];
  krange_t TRange[KMAX_RANGE];
  knl_t MAvl[KMAX_REQ_PER_JOB];
  int NC = -1;
  char EMsg[KMAX_LINE] = "stale";
};

// -- the global range list

TEST_F(KJobGetRangeTest, NodesStartRangesAreSummedAndSelected)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 2);
  Avail(N1, {KJobGetRangeTestR(0, 1000, 4)});
  Avail(N2, {KJobGetRangeTestR(0, 500, 2), KJobGetRangeTestR(600, 1000, 2)});
  knl_t FNL;
  KNLAdd(&FNL, N1, 4);
  KNLAdd(&FNL, N2, 2);
  kjob_t *J = RJob(6);
  ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL, nullptr,
                                  &NC, Map.get(), nullptr, FALSE, TRange, EMsg));
  EXPECT_STREQ("", EMsg);
  // Start ranges of a 100-second job, summed; only the ranges holding 6 tasks stay, and the
  // entry ending the list carries the feasible nodes' totals.
  EXPECT_EQ("0-400:6/2 600-900:6/2 end:6/2", KJobGetRangeTestText(GRL, true));
  EXPECT_EQ("0-400:6/2 400-600:4/1 600-900:6/2", KJobGetRangeTestText(TRange));
  EXPECT_EQ(2, NC);
  EXPECT_EQ("n1=3 n2=3", MapText(FNL));
}

TEST_F(KJobGetRangeTest, FailuresAndBestEffortKeepTheirReason)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 2), *N3 = Node("n3", 2);
  Avail(N1, {KJobGetRangeTestR(0, 1000, 4)});
  Avail(N2, {KJobGetRangeTestR(0, 50, 2)}); // too short for the job: no start range
  knl_t FNL;
  KNLAdd(&FNL, N1, 4);
  KNLAdd(&FNL, N2, 2);
  KNLAdd(&FNL, N3, 2); // offers nothing
  kjob_t *J = RJob(6);
  EXPECT_EQ(FAILURE, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL, nullptr,
                                  &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
  EXPECT_STREQ("no ranges found", EMsg);
  EXPECT_EQ("n1=3 n2=3 n3=0", MapText(FNL));
  EXPECT_EQ(1, NC);

  // A best-effort job takes what there is, unselected.
  bmset(&J->Flags, kjfBestEffort);
  EXPECT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL, nullptr,
                                  &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
  EXPECT_EQ("0-900:4/1 end:8/3", KJobGetRangeTestText(GRL, true));

  // No feasible nodes at all: the feasible-node search's failure.
  bmunset(&J->Flags, kjfBestEffort);
  J->Req[0]->DRes.Procs = 1000;
  CaptureLog();
  EXPECT_EQ(FAILURE, KJobGetRange(J, J->Req[0], nullptr, &KPar[1], KTEST_NOW, FALSE, GRL, nullptr,
                                  &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
  EXPECT_NE(std::string::npos, LogText().find("cannot locate configured resources for job j in "
                                              "KJobGetRange()"))
      << LogText();
  EXPECT_EQ(FAILURE, KJobGetRange(nullptr, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL,
                                  nullptr, &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
}

// Without a list the partition's feasible nodes are searched; their totals end the list.
TEST_F(KJobGetRangeTest, FeasibleNodesOfThePartitionAreFoundWhenNoListIsGiven)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4);
  Avail(N1, {KJobGetRangeTestR(0, 1000, 4)});
  Avail(N2, {KJobGetRangeTestR(500, 1000, 4)});
  kjob_t *J = RJob(4);
  ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], nullptr, &KPar[1], KTEST_NOW, FALSE, GRL,
                                  nullptr, &NC, Map.get(), nullptr, FALSE, nullptr, EMsg))
      << EMsg;
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ("0-500:4/1 500-900:8/2 end:8/2", KJobGetRangeTestText(GRL, true));
  EXPECT_EQ(1, NC);
  EXPECT_EQ(2, KJobGetRangeTestCalls.size());
}

// The job must use a node of required affinity: only its times remain, whichever list
// position it holds.
TEST_F(KJobGetRangeTest, RequiredNodeRestrictsTheGlobalList)
{
  knode_t *N1 = Node("n1", 4), *R = Node("r", 4);
  Avail(N1, {KJobGetRangeTestR(0, 1000, 4)});
  Avail(R, {KJobGetRangeTestR(200, 700, 4)}, knmRequired);
  kjob_t *J = RJob(4);
  for (bool RequiredFirst : {false, true}) {
    SCOPED_TRACE(RequiredFirst);
    knl_t FNL;
    KNLAdd(&FNL, RequiredFirst ? R : N1, 4);
    KNLAdd(&FNL, RequiredFirst ? N1 : R, 4);
    ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL,
                                    nullptr, &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
    EXPECT_EQ("200-600:8/2", KJobGetRangeTestText(GRL));
    EXPECT_EQ(1, *(*Map)[R->Index]);
  }
}

// Under "start earliest" later nodes search only up to the earliest start found so far, and
// never past the job's completion deadline.
TEST_F(KJobGetRangeTest, StartEarliestNarrowsTheWindowOfLaterNodes)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *C = Node("c", 4);
  Avail(A, {KJobGetRangeTestR(300, 1000, 4)});
  Avail(B, {KJobGetRangeTestR(100, 1000, 4)});
  Avail(C, {KJobGetRangeTestR(200, 1000, 4)});
  knl_t FNL;
  KNLAdd(&FNL, A, 4);
  KNLAdd(&FNL, B, 4);
  KNLAdd(&FNL, C, 4);
  kjob_t *J = RJob(4);
  struct Row {
    const char *Name;
    long Deadline; // 0: none
    bool Earliest;
    const char *Windows; // window end each node was searched with
    const char *Ranges;
  };
  const Row Rows[] = {
      {"no narrowing", 0, false, "a=INF b=INF c=INF", "100-200:4/1 200-300:8/2 300-900:12/3"},
      // a's start at 300 bounds b; b's at 100 then bounds c, which starts too late.
      {"narrowed to the earliest start", 0, true, "a=INF b=300 c=100", "100-300:4/1 300-900:8/2"},
      {"deadline before the earliest start", 250, true, "a=250 b=250 c=100", "100-900:4/1"},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    Forget();
    J->CMaxDate = (X.Deadline > 0) ? static_cast<unsigned long>(KTEST_NOW + X.Deadline) : 0;
    J->CMaxDateIsActive = (X.Deadline > 0) ? TRUE : FALSE;
    const kbitmap_t RT = X.Earliest ? Bits({krtcStartEarliest}) : Bits({});
    ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL,
                                    nullptr, &NC, Map.get(), &RT, FALSE, nullptr, EMsg));
    std::string Windows;
    for (const auto &[Name, End] : KJobGetRangeTestWindow)
      Windows += std::string(Windows.empty() ? "" : " ") + Name + "=" + KJobGetRangeTestTime(End);
    EXPECT_EQ(X.Windows, Windows);
    EXPECT_EQ(X.Ranges, KJobGetRangeTestText(GRL));
  }
}

// -- the available node list

TEST_F(KJobGetRangeTest, AvailableNodeListIsOrderedByNodeIndexAndChecked)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *C = Node("c", 4), *D = Node("d", 4);
  Avail(A, {KJobGetRangeTestR(0, 1000, 2)});
  Avail(B, {KJobGetRangeTestR(500, 1000, 4)}); // cannot start at the time asked
  Avail(C, {KJobGetRangeTestR(0, 1000, 3)});
  Avail(D, {KJobGetRangeTestR(0, 1000, 1)});
  D->RMap["r1"] = 1;
  D->RMap["r2"] = 1; // at the reservation limit: counted, but not listed
  KSched.MaxRsvPerNode = 2;
  knl_t FNL; // in reverse table order
  KNLAdd(&FNL, D, 4);
  KNLAdd(&FNL, C, 4);
  KNLAdd(&FNL, B, 4);
  KNLAdd(&FNL, A, 4);
  KNLAdd(&MAvl[1], A, 9); // the next requirement's list is emptied

  struct Row {
    const char *Name;
    int TC, NodeCount;
    bool BestEffort;
    int RC;
    const char *Msg;
  };
  const Row Rows[] = {
      {"enough", 6, 3, false, SUCCESS, ""},
      {"too few tasks", 7, 0, false, FAILURE,
       "inadequate tasks located for job j at 00:00:00 (6 less than 7)"},
      {"too few nodes", 6, 4, false, FAILURE,
       "inadequate nodes located for job j at 00:00:00 (3 less than 4)"},
      {"best effort with some tasks", 9, 4, true, SUCCESS, ""},
  };
  kjob_t *J = RJob(1);
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    J->Req[0]->TaskCount = J->Request.TC = X.TC;
    J->Req[0]->NodeCount = J->Request.NC = X.NodeCount;
    if (X.BestEffort)
      bmset(&J->Flags, kjfBestEffort);
    else
      bmunset(&J->Flags, kjfBestEffort);
    EXPECT_EQ(X.RC, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL, MAvl, &NC,
                                 Map.get(), nullptr, FALSE, nullptr, EMsg));
    EXPECT_STREQ(X.Msg, EMsg);
    EXPECT_EQ("a:2,c:3", List(MAvl[0]));
    EXPECT_EQ("", List(MAvl[1]));
    EXPECT_EQ(3, NC);
    EXPECT_EQ("", KJobGetRangeTestText(GRL)); // no global merge with a node list
  }

  // A best-effort job that finds no task at all fails.
  J->Req[0]->TaskCount = J->Request.TC = 4;
  bmset(&J->Flags, kjfBestEffort);
  EXPECT_EQ(FAILURE, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW - 10, FALSE, GRL, MAvl,
                                  &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
  EXPECT_STREQ("inadequate tasks located for job j at -00:00:10 (0 less than 4)", EMsg);
}

// A node's tasks in the list of a start are the fewest it keeps free over the job's whole run
// from there, whether its first availability is shorter than the run or not.
TEST_F(KJobGetRangeTest, AvailableNodeListCountsTheTasksFreeForTheWholeRun)
{
  struct Row {
    const char *Name;
    std::vector<krange_t> A;
    const char *Want;
  };
  const Row Rows[] = {
      {"one availability for the whole run", {KJobGetRangeTestR(0, 1000, 3)}, "n:3"},
      {"fewer tasks before the run ends", {KJobGetRangeTestR(0, 50, 4), KJobGetRangeTestR(50, 1000, 2)},
       "n:2"},
      {"more tasks before the run ends", {KJobGetRangeTestR(0, 50, 2), KJobGetRangeTestR(50, 1000, 4)},
       "n:2"},
      {"fewer tasks only after the run", {KJobGetRangeTestR(0, 150, 4), KJobGetRangeTestR(150, 1000, 1)},
       "n:4"},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    TearDown();
    SetUp();
    knode_t *N = Node("n", 4);
    Avail(N, X.A);
    kjob_t *J = RJob(1);
    knl_t FNL;
    KNLAdd(&FNL, N, 4);
    for (knl_t &L : MAvl)
      KNLClear(&L);
    ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, nullptr, MAvl,
                                    &NC, Map.get(), nullptr, FALSE, nullptr, EMsg));
    EXPECT_EQ(X.Want, List(MAvl[0]));
  }
}

// The requirement in the last slot has no next list to empty.
TEST_F(KJobGetRangeTest, LastRequirementSlotLeavesTheListsAlone)
{
  knode_t *A = Node("a", 4);
  Avail(A, {KJobGetRangeTestR(0, 1000, 2)});
  knl_t FNL;
  KNLAdd(&FNL, A, 4);
  kjob_t *J = RJob(2);
  J->Req[0]->Index = KMAX_REQ_PER_JOB - 1;
  KNLAdd(&MAvl[0], A, 7);
  ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL, MAvl, &NC,
                                  Map.get(), nullptr, FALSE, nullptr, EMsg));
  EXPECT_EQ("a:2", List(MAvl[KMAX_REQ_PER_JOB - 1]));
  EXPECT_EQ("a:7", List(MAvl[0]));
  J->Req[0]->Index = 0;
}

// -- the maximal-end mode

TEST_F(KJobGetRangeTest, MaximalEndModeKeepsTheEarliestEndingListAndSkipsBusyNodes)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *C = Node("c", 4), *D = Node("d", 4);
  Avail(A, {KJobGetRangeTestR(0, 800, 4), KJobGetRangeTestR(900, 1000, 4)});
  Avail(B, {KJobGetRangeTestR(0, 500, 2)});  // ends earlier: kept, summed in
  Avail(C, {KJobGetRangeTestR(0, 900, 1)});  // ends later than the kept list: left out
  Avail(D, {KJobGetRangeTestR(0, 100, 1)});
  D->State = knsDown; // not evaluated in this mode
  knl_t FNL;
  for (knode_t *N : {A, B, C, D})
    KNLAdd(&FNL, N, 4);
  kjob_t *J = RJob(4);
  ASSERT_EQ(SUCCESS, KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, TRUE, GRL, nullptr,
                                  nullptr, Map.get(), nullptr, FALSE, nullptr, EMsg));
  // One range per node, and only the lists that ended earliest so far.
  EXPECT_EQ("0-500:6/2 500-800:4/1", KJobGetRangeTestText(GRL));
  EXPECT_EQ("a=3 b=3 c=3 d=0", MapText(FNL));
  EXPECT_EQ(0, KJobGetRangeTestCalls.count("d"));
}

// -- the thread pool

TEST_F(KJobGetRangeTest, RequestsQueuedOnlyWithTwoIdleWorkersAndNeverMoreThanNodes)
{
  knode_t *A = Node("a", 4), *B = Node("b", 4), *C = Node("c", 4);
  for (knode_t *N : {A, B, C})
    Avail(N, {KJobGetRangeTestR(0, 1000, 2)});
  kjob_t *J = RJob(2);
  struct Row {
    const char *Name;
    int Workers, Nodes, Queued;
  };
  const Row Rows[] = {
      {"no pool", 0, 3, 0},
      {"one idle worker", 1, 3, 0},
      {"one node, many workers", 8, 1, 1},
      {"more workers than nodes", 8, 3, 3},
      {"fewer workers than nodes", 2, 3, 2},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    kthreadpool_t *Pool = nullptr;
    if (X.Workers > 0) {
      ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, X.Workers));
    }
    ClientThreadPool = Pool;
    Forget();
    knl_t FNL;
    for (int I = 0; I < X.Nodes; I++)
      KNLAdd(&FNL, std::vector<knode_t *>{A, B, C}[I], 4);
    krange_t Required[2] = {{static_cast<unsigned long>(KTEST_NOW), KRANGE_INFINITY, 1, 0}, {}};
    int AvlNC = 0, AvlTC = 0, AvlIndex = 0;
    GRL[0] = krange_t{};
    NodeProcessor NP(J, J->Req[0], Required, &FNL, KTEST_NOW, FALSE, FALSE, GRL, nullptr,
                     Map.get(), &AvlNC, &AvlTC, &AvlIndex, nullptr);
    EXPECT_EQ(X.Nodes, NP.ProcessNodes());
    EXPECT_EQ(X.Queued, NP.QueuedRequests());
    EXPECT_EQ(X.Nodes, AvlNC);
    EXPECT_EQ(2 * X.Nodes, AvlTC);
    // Queued work leaves the calling thread idle; inline work runs on it alone.
    const bool OnCaller = KJobGetRangeTestThreads.count(std::this_thread::get_id()) > 0;
    EXPECT_EQ(X.Queued == 0, OnCaller);
    if (X.Queued == 0) {
      EXPECT_EQ(1u, KJobGetRangeTestThreads.size());
    }
    ClientThreadPool = nullptr;
    if (Pool != nullptr) {
      ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
      KUFree(&Pool);
    }
  }
}

TEST_F(KJobGetRangeTest, WorkersFollowTheLeastNodesPerWorker)
{
  struct Row {
    const char *Name;
    int PerWorker, Free, Nodes, Want;
  };
  const Row Rows[] = {
      {"default, short list", 0, 8, 16, 0},
      {"default, one worker's share", 0, 8, 511, 0},
      {"default, two workers' share", 0, 8, 512, 2},
      {"default, capped by idle workers", 0, 8, 5120, 8},
      {"default, one idle worker", 0, 1, 5120, 0},
      {"one per worker, one node", 1, 8, 1, 1},
      {"one per worker, fewer nodes", 1, 8, 3, 3},
      {"one per worker, no node", 1, 8, 0, 0},
      {"eight per worker", 8, 8, 40, 5},
      {"eight per worker, one share", 8, 8, 15, 0},
  };
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    KJobGetRangeSetNodesPerWorker(X.PerWorker);
    EXPECT_EQ(X.Want, KJobGetRangeWorkers(X.Free, X.Nodes));
  }
}

// With the default share a short list runs on the caller although workers are idle, and
// gives what the workers give.
TEST_F(KJobGetRangeTest, ShortListRunsInlineWithTheWorkersResults)
{
  knl_t FNL;
  for (int I = 0; I < 20; I++) {
    knode_t *N = Node(("s" + std::to_string(I)).c_str(), 8);
    KNLAdd(&FNL, N, 4);
    const long S = ((I * 37) % 11) * 50;
    Avail(N, {KJobGetRangeTestR(S, S + 300 + (I % 5) * 100, 1 + I % 3)});
  }
  kjob_t *J = RJob(8);
  const kbitmap_t RT = Bits({krtcStartEarliest});
  kthreadpool_t *Pool = nullptr;
  ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, 8));
  ClientThreadPool = Pool;
  std::string Want;
  for (int PerWorker : {1, 0}) {
    SCOPED_TRACE(PerWorker);
    KJobGetRangeSetNodesPerWorker(PerWorker);
    Forget();
    NC = -1;
    const int RC = KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KTEST_NOW, FALSE, GRL, nullptr,
                                &NC, Map.get(), &RT, FALSE, TRange, EMsg);
    const std::string Got = std::to_string(RC) + "|" + KJobGetRangeTestText(GRL, true) + "|" +
                            std::to_string(NC) + "|" + MapText(FNL);
    const bool OnCaller = KJobGetRangeTestThreads.count(std::this_thread::get_id()) > 0;
    EXPECT_EQ(PerWorker == 0, OnCaller);
    if (PerWorker == 1)
      Want = Got;
    EXPECT_EQ(Want, Got);
  }
  ClientThreadPool = nullptr;
  ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
  KUFree(&Pool);
}

// Every output is the same inline and on one or eight workers, whatever order the workers
// finish their nodes in.
TEST_F(KJobGetRangeTest, SameResultsInlineAndOnOneOrEightWorkers)
{
  knl_t FNL;
  for (int I = 0; I < 40; I++) {
    knode_t *N = Node(("d" + std::to_string(I)).c_str(), 8);
    if (I % 6 == 5)
      N->State = knsDown;
    KNLAdd(&FNL, N, 4);
    if (I % 7 == 3)
      continue; // offers nothing
    const long S = ((I * 37) % 11) * 50;
    const long E = S + 300 + (I % 5) * 100;
    std::vector<krange_t> A{KJobGetRangeTestR(S, E, 1 + I % 3)};
    if (I % 2 == 1)
      A.push_back(KJobGetRangeTestR(E + 50, -1, 2));
    Avail(N, A, (I == 10) ? knmRequired : knmNeutralAffinity);
  }
  KJobGetRangeTestSpin = 200;
  struct Mode {
    const char *Name;
    kbool_t MaxEnd;
    bool NodeList;
    kbitmap_t RT;
    kbool_t SeekLong;
    long Start;
  };
  const Mode Modes[] = {
      {"start earliest", FALSE, false, Bits({krtcStartEarliest}), FALSE, KTEST_NOW},
      {"feasible, long", FALSE, false, Bits({krtcFeasible}), TRUE, KTEST_NOW},
      {"start earliest, feasible", FALSE, false, Bits({krtcStartEarliest, krtcFeasible}), FALSE,
       KTEST_NOW + 100},
      {"node list", FALSE, true, Bits({}), FALSE, KTEST_NOW + 250},
      {"maximal end", TRUE, false, Bits({}), FALSE, KTEST_NOW},
  };
  kjob_t *J = RJob(8);
  for (const Mode &M : Modes) {
    SCOPED_TRACE(M.Name);
    std::string Want;
    for (int Workers : {0, 1, 8}) {
      SCOPED_TRACE(Workers);
      kthreadpool_t *Pool = nullptr;
      if (Workers > 0) {
        ASSERT_EQ(SUCCESS, KTPCreateThreadPool(&Pool, Workers));
      }
      ClientThreadPool = Pool;
      Forget();
      for (knl_t &L : MAvl)
        KNLClear(&L);
      NC = -1;
      const int RC =
          KJobGetRange(J, J->Req[0], &FNL, &KPar[1], M.Start, M.MaxEnd, GRL,
                       M.NodeList ? MAvl : nullptr, &NC, Map.get(), &M.RT, M.SeekLong, TRange,
                       EMsg);
      std::string Windows;
      for (const auto &[Name, End] : KJobGetRangeTestWindow)
        Windows += Name + "=" + KJobGetRangeTestTime(End) + " ";
      const std::string Got = std::to_string(RC) + "|" + EMsg + "|" +
                              KJobGetRangeTestText(GRL, true) + "|" + std::to_string(NC) + "|" +
                              List(MAvl[0]) + "|" + MapText(FNL) + "|" + Windows;
      const bool OnCaller = KJobGetRangeTestThreads.count(std::this_thread::get_id()) > 0;
      EXPECT_EQ(Workers < 8, OnCaller);
      ClientThreadPool = nullptr;
      if (Pool != nullptr) {
        ASSERT_EQ(SUCCESS, KTPDestroyThreadPool(Pool));
        KUFree(&Pool);
      }
      if (Workers == 0)
        Want = Got;
      EXPECT_EQ(Want, Got);
    }
    EXPECT_NE(std::string::npos, Want.find("=3")) << Want; // some node was used
  }
}

// -- range selection

TEST_F(KJobGetRangeTest, SelectionKeepsOrJoinsSufficientRanges)
{
  struct Row {
    const char *Name;
    std::vector<krange_t> G;
    bool Feasible, BestEffort, WithRQ;
    const char *Want;
    int Count;
  };
  auto R = [](long S, long E, int TC, int NC) {
    return krange_t{static_cast<unsigned long>(KTEST_NOW + S),
                    static_cast<unsigned long>(KTEST_NOW + E), TC, NC};
  };
  // The requirement asks 4 tasks on 2 nodes; the job's request 6 tasks on 3 nodes.
  const Row Rows[] = {
      {"feasible: touching runs join", {R(10, 20, 4, 2), R(20, 30, 8, 4), R(35, 40, 8, 4)}, true,
       false, true, "10-30:4/2 35-40:4/2", 2},
      {"feasible: an insufficient range splits a run",
       {R(10, 20, 4, 2), R(20, 30, 3, 2), R(30, 40, 4, 2)}, true, false, true,
       "10-20:4/2 30-40:4/2", 2},
      {"feasible: too few nodes", {R(10, 20, 4, 1), R(20, 30, 4, 2)}, true, false, true,
       "20-30:4/2", 1},
      {"feasible: best effort empties", {R(10, 20, 4, 2)}, true, true, true, "", 0},
      {"plain: insufficient ranges dropped",
       {R(10, 20, 4, 2), R(20, 30, 3, 2), R(35, 40, 8, 4)}, false, false, true,
       "10-20:4/2 35-40:8/4", 2},
      {"plain: the job's request without a requirement",
       {R(10, 20, 4, 2), R(20, 30, 6, 3), R(35, 40, 8, 2)}, false, false, false, "20-30:6/3", 1},
      {"feasible: the job's request", {R(10, 20, 6, 3), R(20, 30, 7, 5)}, true, false, false,
       "10-30:6/3", 1},
      {"empty list", {}, false, false, true, "", 0},
  };
  kjob_t *J = RJob(6, 3);
  J->Req[0]->TaskCount = 4;
  J->Req[0]->NodeCount = 2;
  for (const Row &X : Rows) {
    SCOPED_TRACE(X.Name);
    size_t I = 0;
    for (; I < X.G.size(); I++)
      GRL[I] = X.G[I];
    GRL[I] = krange_t{};
    if (X.BestEffort)
      bmset(&J->Flags, kjfBestEffort);
    else
      bmunset(&J->Flags, kjfBestEffort);
    const kbitmap_t RT = X.Feasible ? Bits({krtcFeasible}) : Bits({});
    int Count = -1;
    ASSERT_EQ(SUCCESS, KJobSelectFRL(J, X.WithRQ ? J->Req.Get(0) : nullptr, GRL, &RT, &Count));
    EXPECT_EQ(X.Want, KJobGetRangeTestText(GRL));
    EXPECT_EQ(X.Count, Count);
  }
  EXPECT_EQ(FAILURE, KJobSelectFRL(nullptr, nullptr, GRL, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KJobSelectFRL(J, nullptr, nullptr, nullptr, nullptr));
}

// -- output telemetry

TEST_F(KJobGetRangeTest, OutputTextNamesEveryItem)
{
  knode_t *A = Node("a\"1", 4), *B = Node("b", 4);
  knl_t NL, Avl;
  KNLAdd(&NL, A, 4);
  KNLAdd(&NL, B, 4);
  KNLAdd(&Avl, B, 3);
  KNLAdd(&Avl, A, 1);
  *(*Map)[A->Index] = knmRequired;
  *(*Map)[B->Index] = knmNeutralAffinity;
  GRL[0] = krange_t{100, 200, 4, 2};
  GRL[1] = krange_t{};
  EXPECT_EQ("{\"function\":\"KJobGetRange\",\"line\":0,\"data\":{\"GlobalRangeList\":[{\"start\":"
            "100,\"end\":200,\"tasks\":4,\"nodes\":2}],\"MAvlNodeList\":[{\"node\":\"b\","
            "\"tasks\":3}],\"NodeMap\":{\"a\\\"1\":1,\"b\":3},\"AvailableNodeCount\":2,"
            "\"AvailableTaskCount\":4}}",
            KJobGetRangeOutputText("KJobGetRange", GRL, &Avl, 1, Map.get(), &NL, 2, 4));
  EXPECT_EQ("{\"function\":\"f\",\"line\":0,\"data\":{\"AvailableNodeCount\":0,"
            "\"AvailableTaskCount\":0}}",
            KJobGetRangeOutputText("f", nullptr, nullptr, 0, nullptr, nullptr, 0, 0));
}
