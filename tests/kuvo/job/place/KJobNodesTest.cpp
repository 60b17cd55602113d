#include "KJobNodes.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KGRes.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeRMReport.h"
#include "KReq.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Nodes whose effective access policy was recomputed, in call order.
static std::vector<std::string> __KJobNodesNAPCalls;

static int __KJobNodesRecordNAP(knode_t *N)
{
  __KJobNodesNAPCalls.push_back(N->Name);
  return SUCCESS;
}

// A started job's presence on its nodes: job maps, usage recounts, the global node's state
// and the generic resources the job takes.
class KJobNodesTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KGResReset();
    KSchedReset();
    KSched.Time = 1700000000L;
    KSched.M[kxoNode] = 64;
    KSched.M[kxoxGRes] = 16;
    KSched.JobMaxTaskCount = 32768;
    KNodeTableReset();
    KNodeRegister();
    KJobTablesReset();
    KJobRegister();
    __KJobNodesNAPCalls.clear();
    KNodeSetEffNAPolicyFn = __KJobNodesRecordNAP;
    GPU = KUGenericGetIndex(keGRes, "gpu", kAdd);
    ASSERT_GT(GPU, 0);
  }
  void TearDown() override
  {
    KNodeSetEffNAPolicyFn = nullptr;
    KJobTablesReset();
    KNodeTableReset();
    KLogReset();
    KGResReset();
    KSchedReset();
  }

  // A node in the table with Procs processors, idle.
  static knode_t *Node(const char *Name, int Procs, int Mem, KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    if (N == nullptr)
      return nullptr;
    N->CRes.Procs = N->ARes.Procs = Procs;
    N->CRes.Mem = N->ARes.Mem = Mem;
    N->State = N->EState = State;
    return N;
  }
  // A live idle job whose first requirement asks Procs processors per task.
  static kjob_t *Job(const char *Name, int Procs, int TC)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    if (J == nullptr)
      return nullptr;
    J->Req[0]->DRes.Procs = Procs;
    J->Req[0]->TaskCount = TC;
    J->State = kjsIdle;
    return J;
  }
  // Puts J on N with Tasks tasks (job map and task map) in State.
  static void Place(kjob_t *J, knode_t *N, int Tasks, KJobStateEnum State)
  {
    J->State = State;
    N->JMap[J->Name] = Tasks;
    int Old = 0;
    while (J->TaskMap != nullptr && J->TaskMap[Old] != -1)
      Old++;
    // Made through the tracked allocator, which the job's destructor frees it with.
    int *TM = static_cast<int *>(kucalloc(__FILE__, __LINE__, Old + Tasks + 1, sizeof(int)));
    for (int I = 0; I < Old; I++)
      TM[I] = J->TaskMap[I];
    for (int I = 0; I < Tasks; I++)
      TM[Old + I] = N->Index;
    TM[Old + Tasks] = -1;
    KUFree(&J->TaskMap);
    J->TaskMap = TM;
    J->TaskMapSize = Old + Tasks + 1;
  }
  void CaptureLog(int Threshold) { TestLog.Start(Threshold); }
  std::string LogText() { return TestLog.Text(); }

  KTestLog TestLog;

  // RQ's allocation: (node, tasks) pairs in order, then the terminator.
  static void Alloc(kreq_t *RQ, const std::vector<std::pair<knode_t *, int>> &Nodes)
  {
    int I = 0;
    for (const auto &[N, TC] : Nodes) {
      ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&RQ->NodeList, I, N));
      RQ->NodeList.Array[I].TC = TC; // a count of 0 is what the walk must stop at
      I++;
    }
    ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&RQ->NodeList, I));
  }

  // A job in State with TaskMap covering its allocation (one entry per task).
  kjob_t *Started(const char *Name, int Procs, KJobStateEnum State,
                  const std::vector<std::pair<knode_t *, int>> &Nodes)
  {
    kjob_t *J = Job(Name, Procs, 1);
    for (const auto &[N, TC] : Nodes)
      if (TC > 0)
        Place(J, N, TC, State);
    J->State = State;
    for (const auto &[N, TC] : Nodes) // Place filled the job maps: the code under test must
      N->JMap.erase(J->Name);         // do that itself
    Alloc(J->Req[0], Nodes);
    return J;
  }

  int GPU = 0;
};

TEST_F(KJobNodesTest, NullJobFails)
{
  EXPECT_EQ(FAILURE, KJobAddToNL(nullptr, nullptr, kjnlgRemove));
  EXPECT_EQ(FAILURE, KJobRemoveFromNL(nullptr));
}

TEST_F(KJobNodesTest, EntersOnlyStartedJobs)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Entered;
  };
  const Row Rows[] = {
      {"idle", kjsIdle, false},         {"hold", kjsHold, false},
      {"completed", kjsCompleted, false}, {"removed", kjsRemoved, false},
      {"starting", kjsStarting, true},  {"running", kjsRunning, true},
      {"staging", kjsStaging, true},    {"suspended", kjsSuspended, true},
  };
  knode_t *N = Node("n1", 8, 1000);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Started(R.Name, 1, R.State, {{N, 2}});
    ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
    auto It = N->JMap.find(R.Name);
    EXPECT_EQ(R.Entered, It != N->JMap.end());
    if (R.Entered) {
      EXPECT_EQ(2, It->second);
    }
  }
}

TEST_F(KJobNodesTest, WalkStopsAtFirstEntryWithoutTasks)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000), *C = Node("c", 8, 1000),
          *D = Node("d", 8, 1000);
  knode_t *E = Node("e", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 1}, {B, 3}, {C, 0}, {D, 2}});
  // A second requirement on E: every requirement's list is walked.
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  Alloc(RQ1, {{E, 5}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(1, A->JMap.at("j1"));
  EXPECT_EQ(3, B->JMap.at("j1"));
  EXPECT_EQ(0u, C->JMap.count("j1"));
  EXPECT_EQ(0u, D->JMap.count("j1")) << "entries after the zero count are not reached";
  EXPECT_EQ(5, E->JMap.at("j1"));
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  for (knode_t *N : {A, B, E})
    EXPECT_TRUE(N->JMap.empty()) << N->Name;
}

TEST_F(KJobNodesTest, PresentEntryKeepsItsCount)
{
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{N, 4}});
  N->JMap["j1"] = 1;
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(1, N->JMap.at("j1"));
  EXPECT_EQ(1u, N->JMap.size());
}

TEST_F(KJobNodesTest, LimitedNodeRecountsUsageFromItsJobMap)
{
  struct Row {
    const char *Name;
    long JobLimit, ProcLimit;
    bool Recount;
  };
  const Row Rows[] = {
      {"no limits", 0, 0, false},
      {"job limit", 4, 0, true},
      {"processor limit", 0, 16, true},
  };
  int K = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Sfx = std::to_string(K++);
    knode_t *N = Node(("n" + Sfx).c_str(), 16, 1000);
    knode_t *Other = Node(("o" + Sfx).c_str(), 16, 1000);
    N->AP.HLimit[kptMaxJob] = R.JobLimit;
    N->AP.HLimit[kptMaxProc] = R.ProcLimit;
    N->AP.Usage[kptMaxJob] = 77;
    N->AP.Usage[kptMaxProc] = 88;
    // Already there: 3 tasks of 2 processors here and one task elsewhere.
    kjob_t *Old = Job(("old" + Sfx).c_str(), 2, 4);
    Place(Old, N, 3, kjsRunning);
    Place(Old, Other, 1, kjsRunning);
    N->JMap["gone" + Sfx] = 5; // a job that no longer exists
    kjob_t *J = Started(("new" + Sfx).c_str(), 4, kjsStarting, {{N, 2}});
    ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
    if (R.Recount) {
      EXPECT_EQ(2u, N->AP.Usage[kptMaxJob]) << "the vanished job is not counted";
      EXPECT_EQ(3u * 2 + 2u * 4, N->AP.Usage[kptMaxProc]);
      EXPECT_EQ(1u, N->JMap.count("gone" + Sfx)) << "its entry stays";
    } else {
      EXPECT_EQ(77u, N->AP.Usage[kptMaxJob]);
      EXPECT_EQ(88u, N->AP.Usage[kptMaxProc]);
    }
  }
}

TEST_F(KJobNodesTest, RecountStopsAtTaskMapBoundAndAlerts)
{
  knode_t *N = Node("n1", 16, 1000);
  N->AP.HLimit[kptMaxProc] = 100;
  KSched.JobMaxTaskCount = 3;
  kjob_t *Old = Job("old", 2, 5);
  Place(Old, N, 5, kjsRunning); // 5 tasks: longer than the bound allows
  kjob_t *J = Started("new", 1, kjsRunning, {{N, 1}});
  CaptureLog(1);
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  // old: 3 of its entries scanned (bound 3) at 2 processors; new: its one task (bound not hit).
  EXPECT_EQ(3u * 2 + 1u, N->AP.Usage[kptMaxProc]);
  EXPECT_EQ(2u, N->AP.Usage[kptMaxJob]);
  EXPECT_NE(std::string::npos, LogText().find("task overflow for job new (node n1/job old)"))
      << LogText();
}

TEST_F(KJobNodesTest, RecountNeverReadsPastTheTaskMapSlots)
{
  knode_t *N = Node("n1", 16, 1000);
  N->AP.HLimit[kptMaxJob] = 10;
  kjob_t *Old = Job("old", 2, 2);
  Place(Old, N, 2, kjsRunning);     // 3 slots: n1 n1 -1
  Old->TaskMap[2] = N->Index;       // the terminator is lost
  kjob_t *J = Started("new", 1, kjsRunning, {{N, 1}});
  CaptureLog(1);
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(3u * 2 + 1u, N->AP.Usage[kptMaxProc]);
  EXPECT_NE(std::string::npos, LogText().find("task overflow for job new (node n1/job old)"));
}

TEST_F(KJobNodesTest, SuspendedJobLeavesGlobalNodeAndResourcesAlone)
{
  knode_t *GN = Node("GLOBAL", 0, 0, knsIdle);
  KSched.GN = GN;
  knode_t *N = Node("n1", 8, 1000);
  N->AP.HLimit[kptMaxJob] = 5;
  N->CRes.GenericRes.SetCount(GPU, 4);
  N->ARes.GenericRes.SetCount(GPU, 4);
  for (KJobStateEnum S : {kjsSuspended, kjsRunning}) {
    SCOPED_TRACE(S == kjsSuspended ? "suspended" : "running");
    GN->State = knsIdle;
    N->ARes.GenericRes.SetCount(GPU, 4);
    std::string Name = (S == kjsSuspended) ? "s1" : "r1";
    kjob_t *J = Started(Name.c_str(), 1, S, {{N, 2}, {GN, 1}});
    J->Req[0]->DRes.GenericRes.SetCount(GPU, 1);
    ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgRemove));
    EXPECT_EQ(2, N->JMap.at(Name));
    EXPECT_EQ(1, GN->JMap.at(Name));
    EXPECT_EQ(S == kjsSuspended ? 1u : 2u, N->AP.Usage[kptMaxJob]);
    EXPECT_EQ(S == kjsSuspended ? knsIdle : knsActive, GN->State);
    EXPECT_EQ(S == kjsSuspended ? 4 : 2, N->ARes.GenericRes.GetIndexCount(GPU));
  }
  KSched.GN = nullptr;
}

TEST_F(KJobNodesTest, GenericResourcesTakenByAdjustMode)
{
  // 2 tasks asking 3 units each of a resource the node has 2 of configured.
  struct Row {
    const char *Name;
    int Mode;
    bool VMEnabled, Reported;
    int Avail, Want;
  };
  const Row Rows[] = {
      {"none", kjnlgNone, false, false, 10, 10},
      {"remove clips to configured", kjnlgRemove, false, false, 10, 8},
      {"remove from a short node", kjnlgRemove, false, false, 2, 0},
      {"remove on vm host takes all", kjnlgRemove, true, false, 10, 4},
      {"direct takes all", kjnlgDirect, false, false, 10, 4},
      {"direct may go below 0", kjnlgDirect, false, false, 2, -4},
      {"direct skips reported count", kjnlgDirect, false, true, 10, 10},
      {"remove ignores the report", kjnlgRemove, false, true, 10, 8},
  };
  int K = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Sfx = std::to_string(K++);
    knode_t *N = Node(("n" + Sfx).c_str(), 8, 1000);
    N->CRes.GenericRes.SetCount(GPU, 2);
    N->ARes.GenericRes.SetCount(GPU, R.Avail);
    if (R.VMEnabled)
      bmset(&N->IFlags, knifVMEnabled);
    if (R.Reported) {
      ASSERT_EQ(SUCCESS, KSchedMarkAResReported(N->Index, GPU));
    }
    kjob_t *J = Started(("j" + Sfx).c_str(), 1, kjsRunning, {{N, 2}});
    J->Req[0]->DRes.GenericRes.SetCount(GPU, 3);
    EXPECT_EQ(SUCCESS, KJobAddToNL(J, nullptr, R.Mode));
    KSchedClearAResReported();
    EXPECT_EQ(R.Want, N->ARes.GenericRes.GetIndexCount(GPU));
    EXPECT_EQ(2, N->CRes.GenericRes.GetIndexCount(GPU)) << "configured counts stay";
  }
}

TEST_F(KJobNodesTest, RemoveTakesJobOffItsNodesOnly)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000), *C = Node("c", 8, 1000);
  knode_t *GN = Node("GLOBAL", 0, 0, knsIdle);
  KSched.GN = GN;
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 2}, {B, 1}, {GN, 1}});
  J->Req[0]->DRes.GenericRes.SetCount(GPU, 1);
  A->ARes.GenericRes.SetCount(GPU, 4);
  A->CRes.GenericRes.SetCount(GPU, 4);
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgRemove));
  ASSERT_EQ(knsActive, GN->State);
  ASSERT_EQ(2, A->ARes.GenericRes.GetIndexCount(GPU));
  kjob_t *K = Started("k1", 1, kjsRunning, {{C, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(K, nullptr, kjnlgNone));
  B->JMap.erase("j1"); // B lost the job meanwhile: nothing to give back there
  for (knode_t *N : {A, B, C})
    N->AP.Usage[kptMaxJob] = 5;
  __KJobNodesNAPCalls.clear();
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  // Recomputed only where the job was taken off.
  EXPECT_EQ((std::vector<std::string>{"a", "GLOBAL"}), __KJobNodesNAPCalls);
  EXPECT_EQ(0u, A->JMap.count("j1"));
  EXPECT_EQ(0u, GN->JMap.count("j1"));
  EXPECT_EQ(4u, A->AP.Usage[kptMaxJob]);
  EXPECT_EQ(5u, B->AP.Usage[kptMaxJob]);
  EXPECT_EQ(1u, C->JMap.count("k1")) << "another job's node is not touched";
  EXPECT_EQ(5u, C->AP.Usage[kptMaxJob]);
  EXPECT_EQ(2, A->ARes.GenericRes.GetIndexCount(GPU)) << "no generic resources come back";
  EXPECT_EQ(knsActive, GN->State);
  KSched.GN = nullptr;
}

TEST_F(KJobNodesTest, RemoveDuringShutdownKeepsAccessPolicy)
{
  knode_t *A = Node("a", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  A->AP.Usage[kptMaxJob] = 1;
  KSched.Shutdown = TRUE;
  __KJobNodesNAPCalls.clear();
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  EXPECT_EQ(0u, A->JMap.count("j1"));
  EXPECT_EQ(0u, A->AP.Usage[kptMaxJob]);
  EXPECT_TRUE(__KJobNodesNAPCalls.empty());
}

TEST_F(KJobNodesTest, RemoveNeverWrapsJobUsage)
{
  knode_t *A = Node("a", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  A->AP.Usage[kptMaxJob] = 0;
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  EXPECT_EQ(0u, A->AP.Usage[kptMaxJob]);
}

TEST_F(KJobNodesTest, AddThenRemoveRoundTrip)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000);
  A->AP.HLimit[kptMaxJob] = 3;
  B->AP.HLimit[kptMaxJob] = 3;
  kjob_t *J = Started("j1", 2, kjsRunning, {{A, 2}, {B, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(1u, A->AP.Usage[kptMaxJob]);
  EXPECT_EQ(4u, A->AP.Usage[kptMaxProc]);
  EXPECT_EQ(2u, B->AP.Usage[kptMaxProc]);
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  EXPECT_TRUE(A->JMap.empty());
  EXPECT_TRUE(B->JMap.empty());
  EXPECT_EQ(0u, A->AP.Usage[kptMaxJob]);
  EXPECT_EQ(0u, B->AP.Usage[kptMaxJob]);
  // Entering again after the removal finds the maps empty and starts over.
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(2, A->JMap.at("j1"));
  EXPECT_EQ(1u, A->AP.Usage[kptMaxJob]);
}

// A freed job leaves nothing on the nodes it ran on: no job-map entry for a later job of the
// same name to inherit, no job counted against the node's limit.
TEST_F(KJobNodesTest, NodeOutlivesAFreedJob)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000);
  A->AP.HLimit[kptMaxJob] = 3;
  kjob_t *J = Started("j1", 2, kjsRunning, {{A, 2}, {B, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  kjob_t *Other = Started("j2", 1, kjsRunning, {{A, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(Other, nullptr, kjnlgNone));
  ASSERT_EQ(2u, A->AP.Usage[kptMaxJob]);

  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(nullptr, J);
  EXPECT_EQ(0u, A->JMap.count("j1"));
  EXPECT_TRUE(B->JMap.empty());
  EXPECT_EQ(1u, A->AP.Usage[kptMaxJob]);
  EXPECT_EQ(1, A->JMap.at("j2")) << "the other job stays";

  // A new job of the same name starts from nothing on the node.
  kjob_t *Again = Job("j1", 1, 1);
  ASSERT_NE(nullptr, Again);
  EXPECT_EQ(0u, A->JMap.count("j1"));
  ASSERT_EQ(SUCCESS, KJobRemove(&Again));
  EXPECT_EQ(1u, A->JMap.size());
}

// An unfiled copy that shares a live job's name (a preview, a refused record) is cleaned up
// without taking the live job off its nodes.
TEST_F(KJobNodesTest, CopyCleanupLeavesTheLiveJobOnItsNodes)
{
  knode_t *A = Node("a", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 2}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  kjob_t *Copy = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("j1", FALSE, &Copy, nullptr));
  Alloc(Copy->Req[0], {{A, 2}});
  ASSERT_EQ(SUCCESS, KJobCleanup(Copy));
  KJobDestroy(&Copy);
  EXPECT_EQ(2, A->JMap.at("j1"));
}

// When KJobNLJobNeedsMore and KJobNLEntryNeedsMore both say no, KJobAddToNLEach does nothing
// but call Enter for each entry: the nodes come out the same as from the calls of Enter
// alone. Each row says what the answer must be and whether the entry does more.
TEST_F(KJobNodesTest, EntryAloneIsAllTheEntryDoesUnlessTold)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    int Mode;
    int PerTaskGPU;   // per task of the requirement
    bool Limit;       // the second node has a job limit
    bool Global;      // the second node is the global node
    int Trace;        // log threshold (the entry's trace line is at 7)
    bool NeedsMore;   // what the two answers together must be
    bool DoesMore;    // the nodes differ from Enter's alone
  };
  const Row Rows[] = {
      {"running, nothing more", kjsRunning, kjnlgDirect, 0, false, false, 0, false, false},
      {"starting, nothing more", kjsStarting, kjnlgDirect, 0, false, false, 0, false, false},
      {"suspended with resources", kjsSuspended, kjnlgDirect, 2, false, false, 0, false, false},
      {"resources not taken", kjsRunning, kjnlgNone, 2, false, false, 0, false, false},
      {"resources taken", kjsRunning, kjnlgDirect, 2, false, false, 0, true, true},
      {"resources removed", kjsRunning, kjnlgRemove, 0, false, false, 0, true, false},
      {"limited node", kjsRunning, kjnlgDirect, 0, true, false, 0, true, true},
      {"suspended on a limited node", kjsSuspended, kjnlgDirect, 0, true, false, 0, true, true},
      {"global node", kjsRunning, kjnlgDirect, 0, false, true, 0, true, true},
      {"traced", kjsRunning, kjnlgDirect, 0, false, false, 7, true, true},
      {"idle job passed over", kjsIdle, kjnlgDirect, 0, false, false, 0, true, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Out[2];
    bool Needs = false;
    for (int Way = 0; Way < 2; Way++) { // 0: KJobAddToNLEach, 1: Enter alone
      KJobTablesReset();
      KNodeTableReset();
      knode_t *A = Node("a", 8, 1000);
      knode_t *B = Node(R.Global ? "GLOBAL" : "b", 8, 1000);
      for (knode_t *N : {A, B}) {
        N->CRes.GenericRes.SetCount(GPU, 8);
        N->ARes.GenericRes.SetCount(GPU, 8);
      }
      if (R.Global)
        KSched.GN = B;
      if (R.Limit)
        B->AP.HLimit[kptMaxJob] = 4;
      kjob_t *J = Started("j", 1, R.State, {{A, 2}, {B, 1}});
      if (R.PerTaskGPU > 0)
        J->Req[0]->DRes.GenericRes.SetCount(GPU, R.PerTaskGPU);
      if (R.Trace > 0 && Way == 0)
        CaptureLog(R.Trace);
      auto Enter = [](kjob_t *EJ, knode_t *N, int TC, void *) { N->JMap.emplace(EJ->Name, TC); };
      if (Way == 0) {
        Needs = KJobNLJobNeedsMore(J, R.Mode);
        knode_t *N = nullptr;
        for (int I = 0; KNLGetNodeAtIndex(&J->Req[0]->NodeList, I, &N) == SUCCESS; I++)
          Needs = KJobNLEntryNeedsMore(N) || Needs;
        ASSERT_EQ(SUCCESS, KJobAddToNLEach(J, nullptr, R.Mode, Enter, nullptr));
      } else {
        knode_t *N = nullptr;
        int TC = 0;
        for (int I = 0; KNLGetValInPlace(J->Req[0]->NodeList, I, &N, &TC) && TC > 0; I++)
          Enter(J, N, TC, nullptr);
      }
      if (R.Trace > 0 && Way == 0) {
        if (LogText().find("KJobAddToNL(") != std::string::npos)
          Out[Way] += "traced\n";
        KLogReset();
      }
      for (const knode_t *N : {A, B}) {
        Out[Way] += std::string(N->Name) + " " + std::to_string(N->State) + " " +
                    std::to_string(N->AP.Usage[kptMaxJob]) + " " +
                    std::to_string(N->ARes.GenericRes.GetIndexCount(GPU)) + ":";
        for (const auto &[Name, TC] : N->JMap)
          Out[Way] += " " + Name + "=" + std::to_string(TC);
        Out[Way] += "\n";
      }
      KSched.GN = nullptr;
    }
    EXPECT_EQ(R.NeedsMore, Needs);
    EXPECT_EQ(R.DoesMore, Out[0] != Out[1]) << Out[0] << "--\n" << Out[1];
    if (!Needs) {
      EXPECT_EQ(Out[0], Out[1]);
    }
  }
}
