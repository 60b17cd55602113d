/*
 * Checks how a job is entered on and taken off its nodes, and which nodes a requirement could use
 * now. A test builds nodes, then a job whose TaskMap and requirement node lists agree, and calls
 * KJobAddToNL, which works from those lists and updates the nodes; KJobRemoveFromNL undoes part of
 * that. The second fixture feeds a feasible list to KJobGetINL and compares the idle list as text.
 * Both share KSched, so pointers to a test's own objects are taken out of it again.
 */
#include "KJobNL.h"

#include <string>
#include <utility>
#include <vector>

#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KReqTestModel.h"
#include "KRsvDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

// A started job's presence on its nodes: job maps, usage recounts, the global node's state
// and the generic resources the job takes.
class KJobNLTest : public KReqTest {
 protected:
  // The base SetUp goes first, then the resource capacity is set before gpu is registered, as the
  // registry is sized by it. The task bound is set again for every test, so the one that lowers it
  // to 3 does not affect the next.
  void SetUp() override
  {
    KReqTest::SetUp();
    KSched.M[kxoxGRes] = 16;
    KSched.JobMaxTaskCount = 32768;
    GPU = KUGenericGetIndex(keGRes, "gpu", kAdd);
    ASSERT_GT(GPU, 0);
  }

  // RQ's allocation: (node, tasks) pairs in order, then the terminator.
  static void Alloc(kreq_t *RQ, const std::vector<std::pair<knode_t *, int>> &Nodes)
  {
    int I = 0;
    for (const auto &[N, TC] : Nodes) {
      // The node goes in before its count, since the next line writes into the entry this call
      // fills. A failing ASSERT leaves just this helper, not the test that called it.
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
    // The job starts with one requirement. Nodes with a count of 0 get no TaskMap entry but still
    // go into the node list, so the two differ there.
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

TEST_F(KJobNLTest, NullJobFails)
{
  EXPECT_EQ(FAILURE, KJobAddToNL(nullptr, nullptr, kjnlgRemove));
  EXPECT_EQ(FAILURE, KJobRemoveFromNL(nullptr));
  knl_t FNL, INL;
  // Odd start values, so that a write of 0 by the failing call would be noticed.
  int NC = -5, TC = -7;
  EXPECT_EQ(FAILURE, KJobGetINL(nullptr, nullptr, &FNL, &INL, 0, &NC, &TC));
  EXPECT_EQ(-5, NC) << "outputs stay untouched";
  EXPECT_EQ(-7, TC);
}

TEST_F(KJobNLTest, EntersOnlyStartedJobs)
{
  // Jobs that are not started are no error: the call succeeds and leaves the node's map alone. The
  // rows share one node, so each job needs its own name.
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

TEST_F(KJobNLTest, WalkStopsAtFirstEntryWithoutTasks)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000), *C = Node("c", 8, 1000),
          *D = Node("d", 8, 1000);
  knode_t *E = Node("e", 8, 1000);
  // C's count of 0 ends the walk of this list, so D is missed although it has 2 tasks.
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 1}, {B, 3}, {C, 0}, {D, 2}});
  // A second requirement on E: every requirement's list is walked.
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  // E is in this list but not in TaskMap, so the 5 found in its job map must come from the list.
  // It also shows that the stop at C ends one list, not the whole walk.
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

TEST_F(KJobNLTest, PresentEntryKeepsItsCount)
{
  knode_t *N = Node("n1", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{N, 4}});
  // The map says 1 while the allocation says 4. An entry already there is neither overwritten nor
  // added to, so entering a job twice does no harm to its count.
  N->JMap["j1"] = 1;
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(1, N->JMap.at("j1"));
  EXPECT_EQ(1u, N->JMap.size());
}

TEST_F(KJobNLTest, LimitedNodeRecountsUsageFromItsJobMap)
{
  // Either limit alone makes the node recount both jobs and processors. Without a limit the usage
  // is left as it was.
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
    // Deliberately wrong values: a recount must replace them, not add to them, and a node without
    // limits must keep them.
    N->AP.Usage[kptMaxJob] = 77;
    N->AP.Usage[kptMaxProc] = 88;
    // Already there: 3 tasks of 2 processors here and one task elsewhere.
    kjob_t *Old = Job(("old" + Sfx).c_str(), 2, 4);
    // Place also enters the old job in N's job map, which is where the recount finds it. Started
    // later erases the new job's entry only.
    Place(Old, N, 3, kjsRunning);
    Place(Old, Other, 1, kjsRunning);
    N->JMap["gone" + Sfx] = 5; // a job that no longer exists
    kjob_t *J = Started(("new" + Sfx).c_str(), 4, kjsStarting, {{N, 2}});
    ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
    if (R.Recount) {
      EXPECT_EQ(2u, N->AP.Usage[kptMaxJob]) << "the vanished job is not counted";
      // Tasks are counted from TaskMap for this node alone, so the old job gives 3 * 2 = 6 without
      // its task elsewhere, and the new one 2 * 4 = 8, in total 14.
      EXPECT_EQ(3u * 2 + 2u * 4, N->AP.Usage[kptMaxProc]);
      EXPECT_EQ(1u, N->JMap.count("gone" + Sfx)) << "its entry stays";
    } else {
      EXPECT_EQ(77u, N->AP.Usage[kptMaxJob]);
      EXPECT_EQ(88u, N->AP.Usage[kptMaxProc]);
    }
  }
}

TEST_F(KJobNLTest, RecountStopsAtTaskMapBoundAndAlerts)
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
  // A job whose scan was cut short still counts as a job.
  EXPECT_EQ(2u, N->AP.Usage[kptMaxJob]);
  EXPECT_NE(std::string::npos, LogText().find("task overflow for job new (node n1/job old)"))
      << LogText();
}

TEST_F(KJobNLTest, RecountNeverReadsPastTheTaskMapSlots)
{
  knode_t *N = Node("n1", 16, 1000);
  N->AP.HLimit[kptMaxJob] = 10;
  kjob_t *Old = Job("old", 2, 2);
  Place(Old, N, 2, kjsRunning);     // 3 slots: n1 n1 -1
  // Three slots now all name this node and the bound of 32768 is far off, so just the size of
  // TaskMap can end the scan. That gives 3 * 2 for the old job and 1 for the new one.
  Old->TaskMap[2] = N->Index;       // the terminator is lost
  kjob_t *J = Started("new", 1, kjsRunning, {{N, 1}});
  CaptureLog(1);
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(3u * 2 + 1u, N->AP.Usage[kptMaxProc]);
  EXPECT_NE(std::string::npos, LogText().find("task overflow for job new (node n1/job old)"));
}

TEST_F(KJobNLTest, SuspendedJobLeavesGlobalNodeAndResourcesAlone)
{
  knode_t *GN = Node("GLOBAL", 0, 0, knsIdle);
  KSched.GN = GN;
  knode_t *N = Node("n1", 8, 1000);
  N->AP.HLimit[kptMaxJob] = 5;
  N->CRes.GenericRes.SetCount(GPU, 4);
  N->ARes.GenericRes.SetCount(GPU, 4);
  // Suspended comes first and its job stays on the node, so the running job is the second one
  // there: usage goes to 1, then 2. A suspended job thus counts as a job although it takes no
  // generic resources.
  for (KJobStateEnum S : {kjsSuspended, kjsRunning}) {
    SCOPED_TRACE(S == kjsSuspended ? "suspended" : "running");
    // State and available count are put back for each pass, so that the second does not start from
    // the first one's result.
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
    // The running job takes 2 tasks * 1 unit, which leaves 2 of 4.
    EXPECT_EQ(S == kjsSuspended ? 4 : 2, N->ARes.GenericRes.GetIndexCount(GPU));
  }
  // The node belongs to this test, so KSched must not keep pointing at it.
  KSched.GN = nullptr;
}

TEST_F(KJobNLTest, GenericResourcesTakenByAdjustMode)
{
  // 2 tasks asking 3 units each of a resource the node has 2 of configured.
  struct Row {
    // The job asks for 2 * 3 = 6. Remove takes at most the configured 2, so 10 becomes 8 and 2
    // becomes 0; on a VM host it takes all 6, leaving 4. Direct takes 6 without a floor, so 2
    // becomes -4, but takes nothing where the available count was reported.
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
    // One pointer per node index, null for nodes without a report. The name hides the table above
    // inside the loop body, which does not disturb the loop, as it is already bound to that table.
    std::vector<unsigned char *> Rows(KNodeTableSlots(), nullptr);
    // One mark per resource index; 16 matches the capacity set in SetUp, so GPU is within the
    // array.
    unsigned char Marks[16] = {};
    Marks[GPU] = 1;
    if (R.Reported) {
      Rows[N->Index] = Marks;
      KSched.AResInfoAvail = Rows.data();
    }
    kjob_t *J = Started(("j" + Sfx).c_str(), 1, kjsRunning, {{N, 2}});
    J->Req[0]->DRes.GenericRes.SetCount(GPU, 3);
    // EXPECT lets the test go on after a failure, so the next line still runs and KSched does not
    // keep a pointer to rows that end with this pass.
    EXPECT_EQ(SUCCESS, KJobAddToNL(J, nullptr, R.Mode));
    KSched.AResInfoAvail = nullptr;
    EXPECT_EQ(R.Want, N->ARes.GenericRes.GetIndexCount(GPU));
    EXPECT_EQ(2, N->CRes.GenericRes.GetIndexCount(GPU)) << "configured counts stay";
  }
}

TEST_F(KJobNLTest, RemoveTakesJobOffItsNodesOnly)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000), *C = Node("c", 8, 1000);
  knode_t *GN = Node("GLOBAL", 0, 0, knsIdle);
  KSched.GN = GN;
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 2}, {B, 1}, {GN, 1}});
  J->Req[0]->DRes.GenericRes.SetCount(GPU, 1);
  // Both counts are 4, so nothing is clipped, and 2 tasks * 1 unit leave 2 available.
  A->ARes.GenericRes.SetCount(GPU, 4);
  A->CRes.GenericRes.SetCount(GPU, 4);
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgRemove));
  ASSERT_EQ(knsActive, GN->State);
  ASSERT_EQ(2, A->ARes.GenericRes.GetIndexCount(GPU));
  kjob_t *K = Started("k1", 1, kjsRunning, {{C, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(K, nullptr, kjnlgNone));
  B->JMap.erase("j1"); // B lost the job meanwhile: nothing to give back there
  for (knode_t *N : {A, B, C}) {
    // Set after both jobs were entered, so any change seen below comes from the removal. A loses
    // one, from 5 to 4; B no longer lists the job and C never did, so both keep 5.
    N->AP.Usage[kptMaxJob] = 5;
    N->EffNAPolicy = knacSingleClass; // recomputed only where the job was taken off
  }
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  EXPECT_EQ(0u, A->JMap.count("j1"));
  EXPECT_EQ(0u, GN->JMap.count("j1"));
  EXPECT_EQ(4u, A->AP.Usage[kptMaxJob]);
  EXPECT_NE(knacSingleClass, A->EffNAPolicy);
  EXPECT_EQ(5u, B->AP.Usage[kptMaxJob]);
  EXPECT_EQ(knacSingleClass, B->EffNAPolicy);
  EXPECT_EQ(1u, C->JMap.count("k1")) << "another job's node is not touched";
  EXPECT_EQ(5u, C->AP.Usage[kptMaxJob]);
  EXPECT_EQ(knacSingleClass, C->EffNAPolicy);
  EXPECT_EQ(2, A->ARes.GenericRes.GetIndexCount(GPU)) << "no generic resources come back";
  // Taking the job off does not set the global node's state back either.
  EXPECT_EQ(knsActive, GN->State);
  KSched.GN = nullptr;
}

TEST_F(KJobNLTest, RemoveDuringShutdownKeepsAccessPolicy)
{
  knode_t *A = Node("a", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  A->AP.Usage[kptMaxJob] = 1;
  A->EffNAPolicy = knacSingleClass;
  // In shutdown the job still leaves the map and the job count; just the recomputing of the access
  // policy is skipped, so the value set above survives.
  KSched.Shutdown = TRUE;
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  EXPECT_EQ(0u, A->JMap.count("j1"));
  EXPECT_EQ(0u, A->AP.Usage[kptMaxJob]);
  EXPECT_EQ(knacSingleClass, A->EffNAPolicy);
}

TEST_F(KJobNLTest, RemoveNeverWrapsJobUsage)
{
  knode_t *A = Node("a", 8, 1000);
  kjob_t *J = Started("j1", 1, kjsRunning, {{A, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  // The count is already 0 while the map still has the job. Usage is unsigned, so taking one off
  // would turn it into a huge number.
  A->AP.Usage[kptMaxJob] = 0;
  ASSERT_EQ(SUCCESS, KJobRemoveFromNL(J));
  EXPECT_EQ(0u, A->AP.Usage[kptMaxJob]);
}

TEST_F(KJobNLTest, AddThenRemoveRoundTrip)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000);
  A->AP.HLimit[kptMaxJob] = 3;
  B->AP.HLimit[kptMaxJob] = 3;
  // Each task has 2 processors, so A's 2 tasks count 4 and B's one task counts 2.
  kjob_t *J = Started("j1", 2, kjsRunning, {{A, 2}, {B, 1}});
  ASSERT_EQ(SUCCESS, KJobAddToNL(J, nullptr, kjnlgNone));
  EXPECT_EQ(1u, A->AP.Usage[kptMaxJob]);
  EXPECT_EQ(4u, A->AP.Usage[kptMaxProc]);
  EXPECT_EQ(2u, B->AP.Usage[kptMaxProc]);
  // The removal clears the nodes' side but leaves the job's own node list, from which the second
  // add below takes A's 2 tasks again.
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

// The idle node list of a requirement: which feasible nodes could take tasks now, and how
// many each.
class KJobGetINLTest : public KJobNLTest {
 protected:
  void TearDown() override
  {
    // The reservation directory is a local of the test that sets it. Clearing it here also covers
    // a test that ends early on a failed ASSERT.
    KRsvDirSet(nullptr);
    KJobNLTest::TearDown();
  }

  // The feasible list: the nodes given, in order.
  void Feasible(const std::vector<knode_t *> &Nodes)
  {
    for (size_t I = 0; I < Nodes.size(); I++) {
      ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&FNL, static_cast<int>(I), Nodes[I]));
      // The 1 is just a filler: the idle list gets its own counts, such as 8 for a node with 8
      // free processors.
      ASSERT_EQ(SUCCESS, KNLSetTCAtIndex(&FNL, static_cast<int>(I), 1));
    }
    ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&FNL, static_cast<int>(Nodes.size())));
  }

  // The idle list as "name:tasks" items; the totals must agree with it.
  std::string Idle(const kjob_t *J, const kreq_t *RQ)
  {
    // Start values of -1 reveal a count the call did not write. EXPECT is used because ASSERT does
    // not compile in a function that returns a string.
    int NC = -1, TC = -1;
    EXPECT_EQ(SUCCESS, KJobGetINL(J, RQ, &FNL, &INL, 0, &NC, &TC));
    std::string Out;
    knode_t *N = nullptr;
    int T = 0, Nodes = 0, Tasks = 0;
    // Reading ends when no further entry is returned, not at a count of 0, because an idle list
    // may hold nodes with 0 tasks.
    for (int I = 0; KNLGetValAtIndex(&INL, I, &N, &T) == SUCCESS; I++) {
      Out += (Out.empty() ? "" : " ") + std::string(N->Name) + ":" + std::to_string(T);
      Nodes++;
      Tasks += T;
    }
    EXPECT_EQ(Nodes, NC);
    EXPECT_EQ(Tasks, TC);
    return Out;
  }

  // INL is kept between calls within a test, so each call has to replace what the last one left.
  knl_t FNL, INL;
};

TEST_F(KJobGetINLTest, OnlyIdleOrActiveNodesWithFreeProcessors)
{
  // Both the state and the expected state must be idle or active. Dedicated processors are taken
  // off, 8 - 3 = 5, and a node with none left is dropped, whereas a node configured with 0
  // processors is listed with 9999 tasks.
  struct Row {
    const char *Name;
    KNodeStateEnum State, EState;
    int Procs, Ded;
    const char *Want;
  };
  const Row Rows[] = {
      {"idle", knsIdle, knsIdle, 8, 3, "n:5"},
      {"active", knsActive, knsActive, 8, 0, "n:8"},
      {"busy", knsBusy, knsBusy, 8, 0, ""},
      {"down", knsDown, knsDown, 8, 0, ""},
      {"drained", knsDrained, knsDrained, 8, 0, ""},
      {"reserved", knsReserved, knsReserved, 8, 0, ""},
      {"expected busy", knsIdle, knsBusy, 8, 0, ""},
      {"expected down", knsActive, knsDown, 8, 0, ""},
      {"expected drained", knsIdle, knsDrained, 8, 0, ""},
      {"expected reserved", knsIdle, knsReserved, 8, 0, ""},
      {"fully dedicated", knsActive, knsActive, 8, 8, ""},
      {"no processors", knsIdle, knsIdle, 0, 0, "n:9999"},
  };
  kjob_t *J = Job("j1", 1, 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Every row makes a node of the same name, so the table is emptied and set up again first. FNL
    // still names the old node until Feasible overwrites it, which must come before Idle.
    KNodeTableReset();
    KNodeRegister();
    knode_t *N = Node("n", R.Procs, 1000, R.State);
    N->EState = R.EState;
    N->DRes.Procs = R.Ded;
    Feasible({N});
    EXPECT_EQ(R.Want, Idle(J, J->Req[0]));
  }
}

TEST_F(KJobGetINLTest, OperatingSystem)
{
  const int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  const int Other = KUMAGetIndex(keOpsys, "other", kAdd);
  ASSERT_GT(Linux, 0);
  ASSERT_GT(Other, 0);
  // With another system, a provisioning job can use the node if it has no VMs, and asking for a
  // new VM does not change that answer. Without provisioning, asking for a new VM is what gets the
  // node listed, with or without VMs on it.
  struct Row {
    const char *Name;
    int Opsys;
    bool Provision, HasVM, VMCreate;
    bool Listed;
  };
  const Row Rows[] = {
      {"any os", 0, false, false, false, true},
      {"same os", Linux, false, false, false, true},
      {"other os", Other, false, false, false, false},
      {"other os, new vm", Other, false, false, true, true},
      {"other os, provisioning", Other, true, false, false, true},
      {"other os, provisioning a vm host", Other, true, true, false, false},
      {"provisioning decides over new vm", Other, true, true, true, false},
      {"vm host without provisioning, new vm", Other, false, true, true, true},
  };
  kvm_t VM{};
  kqos_t Q{};
  bmset(&Q.Flags, kqfProvision);
  knode_t *N = Node("n", 4, 1000);
  N->ActiveOS = Linux;
  Feasible({N});
  kjob_t *J = Job("j1", 1, 1);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    J->Req[0]->Opsys = R.Opsys;
    J->Req[0]->VMUsagePolicy = R.VMCreate ? kvmupVMCreate : kvmupNONE;
    J->Credential.Q = R.Provision ? &Q : nullptr;
    // Rows share the node, so the VM is put on or taken off to suit each. Three rows in a row want
    // it, so adding a name already there has to succeed too.
    if (R.HasVM)
      ASSERT_EQ(SUCCESS, KULLAdd(&N->VMList, "vm1", &VM, nullptr, nullptr));
    else
      KULLRemove(&N->VMList, "vm1", nullptr);
    EXPECT_EQ(R.Listed ? "n:4" : "", Idle(J, J->Req[0]));
  }
  // Q and VM are locals, so the job and the node must let go of them before the test ends.
  J->Credential.Q = nullptr;
  KULLRemove(&N->VMList, "vm1", nullptr);
}

TEST_F(KJobGetINLTest, NodeWithoutProcessorsSkipsOSTestOnlyForComputeFreeJobs)
{
  const int Linux = KUMAGetIndex(keOpsys, "linux", kAdd);
  const int Other = KUMAGetIndex(keOpsys, "other", kAdd);
  knode_t *Storage = Node("st", 0, 1000);
  knode_t *Compute = Node("cn", 4, 1000);
  Storage->ActiveOS = Compute->ActiveOS = Linux;
  Feasible({Storage, Compute});
  kjob_t *J = Job("j1", 1, 1);
  J->Req[0]->Opsys = Other;
  EXPECT_EQ("", Idle(J, J->Req[0])) << "every requirement asks for processors";
  kreq_t *RQ1 = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ1));
  // Idle is asked about the first requirement both times. What changes the answer is that some
  // requirement of the job now needs no processors; the compute node stays out, as it has
  // processors and the wrong system.
  RQ1->DRes.Procs = 0;
  EXPECT_EQ("st:9999", Idle(J, J->Req[0])) << "a requirement without processors";
}

// Reservation events on the test's nodes name this reservation.
static krsv_t __KJobGetINLRsv;

// A plain function has no access to the fixture, which is why the reservation is a static object.
// Events of other names yield null, meaning no reservation.
static krsv_t *__KJobGetINLEventRsv(const kre_t *E)
{
  return (E != nullptr && strcmp(E->RsvName, __KJobGetINLRsv.Name) == 0) ? &__KJobGetINLRsv
                                                                           : nullptr;
}

TEST_F(KJobGetINLTest, RequiredReservation)
{
  KUStrCpy(__KJobGetINLRsv.Name, "rsv.1", sizeof(__KJobGetINLRsv.Name));
  __KJobGetINLRsv.StartTime = KTEST_NOW - 60;
  krsvdir_t D{};
  D.EventRsv = __KJobGetINLEventRsv;
  KRsvDirSet(&D);
  knode_t *In = Node("in", 4, 1000), *Out = Node("out", 4, 1000);
  // The event is put on one node only, so that node alone can satisfy a job that names the
  // reservation.
  kre_t *E = new kre_t{};
  E->Time = KTEST_NOW - 60;
  E->Type = kreStart;
  KUStrCpy(E->RsvName, "rsv.1", sizeof(E->RsvName));
  In->RE.emplace(E->Time, E);
  Feasible({In, Out});
  // A requirement asking only for a resource the global node holds is global-only.
  const int Lic = KUGenericGetIndex(keGRes, "lic", kAdd);
  knode_t *GN = Node("GLOBAL", 0, 0);
  GN->CRes.GenericRes.SetCount(Lic, 10);
  KSched.GN = GN;

  // A named reservation keeps just the nodes with a matching event, so an unknown name leaves
  // none. The test is passed over for a job flagged as not bound and for a global-only
  // requirement, and then both nodes are listed.
  struct Row {
    const char *Name;
    const char *ReqRID;
    bool NotAdvres, GlobalOnly;
    const char *Want;
  };
  const Row Rows[] = {
      {"no reservation named", nullptr, false, false, "in:4 out:4"},
      {"reservation named", "rsv.1", false, false, "in:4"},
      {"unknown reservation", "rsv.9", false, false, ""},
      {"not bound to it", "rsv.1", true, false, "in:4 out:4"},
      {"global-only requirement", "rsv.1", false, true, "in:4 out:4"},
  };
  int K = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("j" + std::to_string(K++)).c_str(), 1, 1);
    if (R.ReqRID != nullptr)
      KUStrDup(&J->ReqRID, R.ReqRID);
    if (R.NotAdvres)
      bmset(&J->IFlags, kjifNotAdvres);
    kreq_t *RQ = J->Req[0];
    if (R.GlobalOnly) {
      // Both lines are needed: no processors, and a resource that the global node has.
      RQ->DRes.Procs = 0;
      RQ->DRes.GenericRes.SetCount(Lic, 1);
    }
    EXPECT_EQ(R.Want, Idle(J, RQ));
  }
  KSched.GN = nullptr;
}

TEST_F(KJobGetINLTest, TaskCountAdjustments)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 100);
  B->DRes.Procs = 2;
  Feasible({A, B});
  // Free processors give 8 for a and 8 - 2 = 6 for b; single-task policy and whole-node tasks
  // (Procs -1) cap that at 1. The task's shape matters only with overcommit: 4 processors fit 8 /
  // 4 = 2 and 6 / 4 = 1 times, and 500 memory fits 0 times into b's 100, which still stays in the
  // list with 0.
  struct Row {
    const char *Name;
    int Procs, Mem;
    KNodeAccessPolicyEnum NAP;
    bool Overcommit;
    const char *Want;
  };
  const Row Rows[] = {
      {"free processors", 1, 0, knacNONE, false, "a:8 b:6"},
      {"single task policy", 1, 0, knacSingleTask, false, "a:1 b:1"},
      {"whole-node tasks", -1, 0, knacNONE, false, "a:1 b:1"},
      {"shape ignored without overcommit", 4, 500, knacNONE, false, "a:8 b:6"},
      {"overcommit caps by fit", 4, 0, knacNONE, true, "a:2 b:1"},
      {"overcommit, no room still listed", 4, 500, knacNONE, true, "a:2 b:0"},
      {"whole-node tasks, no room", -1, 500, knacNONE, true, "a:1 b:0"},
  };
  int K = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjob_t *J = Job(("j" + std::to_string(K++)).c_str(), R.Procs, 1);
    J->Req[0]->DRes.Mem = R.Mem;
    J->Req[0]->NAccessPolicy = R.NAP;
    // Written for every row, so that a row without overcommit does not inherit the setting of the
    // one before.
    KSched.ResOvercommitSpecified[0] = R.Overcommit ? TRUE : FALSE;
    EXPECT_EQ(R.Want, Idle(J, J->Req[0]));
  }
  KSched.ResOvercommitSpecified[0] = FALSE;
}

TEST_F(KJobGetINLTest, PolicyRefusalSkipsNode)
{
  knode_t *A = Node("a", 8, 1000), *B = Node("b", 8, 1000);
  kjob_t *Other = Job("other", 1, 1);
  Place(Other, B, 1, kjsRunning);
  // A running job is already on B, so single-job access shuts out j1 there. The refusal drops the
  // node from the list and logs it, and the call still succeeds.
  B->SpecNAPolicy = knacSingleJob;
  Feasible({A, B});
  kjob_t *J = Job("j1", 1, 1);
  CaptureLog(9);
  EXPECT_EQ("a:8", Idle(J, J->Req[0]));
  EXPECT_NE(std::string::npos, LogText().find("job j1 violates policies on idle node b"));
}

TEST_F(KJobGetINLTest, EmptyFeasibleListOverwritesOldIdleList)
{
  knode_t *A = Node("a", 8, 1000);
  Feasible({A});
  kjob_t *J = Job("j1", 1, 1);
  ASSERT_EQ("a:8", Idle(J, J->Req[0]));
  Feasible({});
  // INL still holds a:8 from the call before. With nothing feasible the call must end the list at
  // its start, or the old entry would be read again.
  EXPECT_EQ("", Idle(J, J->Req[0]));
  // This list was never filled or terminated, unlike FNL, which holds just a terminator. Both
  // count as empty, with success and totals of 0.
  knl_t Never;
  int NC = -1, TC = -1;
  EXPECT_EQ(SUCCESS, KJobGetINL(J, J->Req[0], &Never, &INL, 0, &NC, &TC));
  EXPECT_EQ(0, NC);
  EXPECT_EQ(0, TC);
  EXPECT_EQ(SUCCESS, KJobGetINL(J, J->Req[0], &FNL, &INL, 0, nullptr, nullptr))
      << "counts are optional";
}
