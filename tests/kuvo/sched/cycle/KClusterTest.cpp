/*
 * Builds small worlds of nodes, jobs, classes, partitions and racks in the scheduler's global
 * tables, runs the cluster passes over them and checks what is left on the records. Most tests
 * plant state by hand, call KClusterClearUsage or KClusterUpdateNodeState one or more times, and
 * read back availability, node states, job maps, class totals or trace lines. Where a pass has a
 * faster way of reaching a result, the same world is run once per way with a global switch and the
 * outcomes are compared as text. Everything shared lives in globals, so tables are reset between
 * rows and switches are put back before a test ends.
 */
#include "KCluster.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KCRes.h"
#include "KClass.h"
#include "KJobLife.h"
#include "KJobNodes.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeOS.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KReq.h"
#include "KSMP.h"
#include "KTestClusterWorld.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Nodes, jobs with allocations, classes and the rack grid around the cluster roll-up.
class KClusterTest : public ::testing::Test {
 protected:
  // Also called from within tests that need a fresh world per row. Called by gtest, a failed
  // assertion here skips the test body; called by hand, it just returns to the test.
  void SetUp() override
  {
    ktest::ResetClusterWorld();
    ASSERT_EQ(SUCCESS, KClassAdd("DEFAULT", nullptr)); // slot 1, never counted
  }
  // Tests pair this with SetUp in mid-body, and gtest runs it once more at the end, so it has to
  // work on a world that is already empty.
  void TearDown() override
  {
    KSMPNodeDestroyAll();
    KFeaturesReset();
    KJobTablesReset();
    KNodeTableReset();
    KRackReset();
    KClassTableReset();
    KRMTableReset();
    KParReset();
    KLogReset();
    KSchedReset();
  }

  // A node in the table with Procs processors, in State.
  static knode_t *Node(const char *Name, int Procs, KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros compile only in functions returning
    // void. A failed add is reported here and the caller gets null.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    if (N == nullptr)
      return nullptr;
    // Configured and available start equal, so whatever a pass later takes off ARes is the
    // dedication it counted.
    N->CRes.Procs = N->ARes.Procs = Procs;
    N->State = N->EState = State;
    return N;
  }
  // A live job in State whose first requirement runs Procs processors per task on the
  // given (node, tasks) pairs; TaskCount is the sum of the tasks.
  static kjob_t *Job(const char *Name, int Procs, KJobStateEnum State,
                     const std::vector<std::pair<knode_t *, int>> &Nodes)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    if (J == nullptr)
      return nullptr;
    J->State = State;
    // KJobCreate already leaves a first requirement at Req[0]; a test that wants a second one
    // makes it with KReqCreate and calls Alloc on it itself.
    Alloc(J->Req[0], Procs, Nodes);
    return J;
  }
  // Returns void so that it may use ASSERT, but a failure leaves this helper alone and the calling
  // test goes on. Pairs {N1, 2} and {N2, 1} fill entries 0 and 1, end the list at 2 and give
  // TaskCount 3; an empty vector gives a list ended at 0 and TaskCount 0.
  static void Alloc(kreq_t *RQ, int Procs, const std::vector<std::pair<knode_t *, int>> &Nodes)
  {
    RQ->DRes.Procs = Procs;
    int I = 0, TC = 0;
    for (const auto &[N, T] : Nodes) {
      ASSERT_EQ(SUCCESS, KNLSetNodeAtIndex(&RQ->NodeList, I, N));
      RQ->NodeList.Array[I++].TC = T;
      TC += T;
    }
    // The list has to be ended at the first unused index, since readers walk it up to the
    // terminator and not up to a stored length.
    ASSERT_EQ(SUCCESS, KNLTerminateAtIndex(&RQ->NodeList, I));
    RQ->TaskCount = TC;
  }
  // Gives the names in the map's own order and drops the task counts; tests that care about the
  // counts read JMap directly.
  static std::vector<std::string> JobsOn(const knode_t *N)
  {
    std::vector<std::string> V;
    for (const auto &[Name, Tasks] : N->JMap)
      V.push_back(Name);
    return V;
  }
  // The lookup's result is dropped and V starts empty, so tests state that an attribute carries
  // nothing by comparing with the empty string.
  static std::string Attr(const kxml_t *E, const char *Name)
  {
    std::string V;
    KXMLGetAttrKString(E, Name, nullptr, V);
    return V;
  }

  // A test starts it at the level it needs right before the pass, and copies the text out before
  // KLogReset.
  KTestLog TestLog;
};

// -- clearing

TEST_F(KClusterTest, ClearUsageZeroesDedicationAndResetsTheGlobalNode)
{
  knode_t *N = Node("n1", 8, knsBusy);
  N->DRes.Procs = 6;
  N->DRes.Mem = 100;
  N->DRes.Disk = 5;
  kvm_t VM{};
  VM.DRes.Procs = 2;
  VM.DRes.Mem = 512;
  // The list refers to VM on this stack frame and the expectations read VM itself, so the clear
  // has to reach the record through the node's list.
  ASSERT_EQ(SUCCESS, KULLAdd(&N->VMList, "vm1", &VM, nullptr, nullptr));
  knode_t *GN = Node("GLOBAL", 0, knsBusy);
  KSched.GN = GN;
  // Available is set well below configured (3 of 64, 10 of 4096) with 61 dedicated, so the checks
  // can tell that the clear puts ARes back to CRes on the global node and doesn't merely zero
  // DRes.
  GN->CRes.Procs = 64;
  GN->CRes.Mem = 4096;
  GN->ARes.Procs = 3;
  GN->ARes.Mem = 10;
  GN->DRes.Procs = 61;

  ASSERT_EQ(SUCCESS, KClusterClearUsage());
  EXPECT_EQ(0, N->DRes.Procs);
  EXPECT_EQ(0, N->DRes.Mem);
  EXPECT_EQ(0, N->DRes.Disk);
  EXPECT_EQ(knsBusy, N->State) << "only the global node's state is reset";
  EXPECT_EQ(0, VM.DRes.Procs);
  EXPECT_EQ(0, VM.DRes.Mem);
  EXPECT_EQ(0, GN->DRes.Procs);
  EXPECT_EQ(64, GN->ARes.Procs);
  EXPECT_EQ(4096, GN->ARes.Mem);
  EXPECT_EQ(knsIdle, GN->State);
  EXPECT_EQ(1700000000UL, GN->MTime);
  EXPECT_EQ(1700000000UL, GN->ATime);
  // Both undo references that would outlive their targets: VM ends with this function, and
  // TearDown resets the node table before it resets KSched.
  KULLFree(&N->VMList, nullptr);
  KSched.GN = nullptr;
}

// -- dedication, availability and states

TEST_F(KClusterTest, DedicationSetsAvailableProcsAndStates)
{
  // TaskProcs of -1 asks for the whole node. WantAvail is NodeProcs less what the job dedicates.
  struct Row {
    const char *Name;
    int NodeProcs, TaskProcs, Tasks;
    KJobStateEnum JState;
    bool Meta;
    int WantAvail;
    KNodeStateEnum WantState;
  };
  // Dedication is procs per task times tasks: 8 - 2 x 3 leaves 2 and an active node, 4 - 2 x 2
  // leaves 0 and a busy one. Jobs that are idle, suspended or meta must leave all 8 and an idle
  // node, although their node lists are filled in just the same.
  const Row Rows[] = {
    {"running job dedicates tasks x procs", 8, 2, 3, kjsRunning, false, 2, knsActive},
    {"starting job counts too", 8, 1, 2, kjsStarting, false, 6, knsActive},
    {"whole-node tasks take all configured procs", 8, -1, 1, kjsRunning, false, 0, knsBusy},
    {"full dedication makes the node busy", 4, 2, 2, kjsRunning, false, 0, knsBusy},
    {"idle job dedicates nothing", 8, 2, 3, kjsIdle, false, 8, knsIdle},
    {"suspended job dedicates nothing", 8, 2, 3, kjsSuspended, false, 8, knsIdle},
    {"meta job dedicates nothing", 8, 2, 3, kjsRunning, true, 8, knsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The fixture is set up once per test and not per row, so the last row's job and node have to
    // go before the same names are used again.
    KJobTablesReset();
    KNodeTableReset();
    knode_t *N = Node("n1", R.NodeProcs);
    kjob_t *J = Job("j1", R.TaskProcs, R.JState, {{N, R.Tasks}});
    if (R.Meta)
      bmset(&J->Flags, kjfMeta);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    EXPECT_EQ(R.WantAvail, N->ARes.Procs);
    EXPECT_EQ(R.WantState, N->State);
  }
}

// Dedication has to add up over several jobs on a node and several requirements of one job. On n1
// that is 2 x 2 from a and 5 x 1 from b, leaving 7; on n2 it is 2 x 1 from a's first requirement
// and 3 x 2 from its second, leaving 8.
TEST_F(KClusterTest, DedicationSumsRequirementsAndJobsPerNode)
{
  knode_t *N1 = Node("n1", 16);
  knode_t *N2 = Node("n2", 16);
  kjob_t *A = Job("a", 2, kjsRunning, {{N1, 2}, {N2, 1}});
  ASSERT_EQ(SUCCESS, KReqCreate(A, A->Req.Slot(1)));
  Alloc(A->Req[1], 3, {{N2, 2}});
  Job("b", 1, kjsRunning, {{N1, 5}});

  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(16 - (2 * 2 + 5 * 1), N1->ARes.Procs);
  EXPECT_EQ(16 - (2 * 1 + 3 * 2), N2->ARes.Procs);
}

// The same allocation of one task with one processor is counted in two ways. Without the new task
// definition it dedicates 1 of 8 processors and leaves 7; with it, the single-job access policy
// and one task per node make the task take all 8.
TEST_F(KClusterTest, NUMATaskDefinitionAdjustsDedicationToTheNode)
{
  for (const unsigned char NewTaskDefinition : {FALSE, TRUE}) {
    // The cast makes the trace print 0 or 1 instead of an unprintable character.
    SCOPED_TRACE((int)NewTaskDefinition);
    KJobTablesReset();
    KNodeTableReset();
    knode_t *N = Node("n1", 8);
    kjob_t *J = Job("j1", 1, kjsRunning, {{N, 1}});
    J->NewTaskDefinition = NewTaskDefinition;
    J->Req[0]->NAccessPolicy = knacSingleJob; // one task takes the whole node
    J->Req[0]->TasksPerNode = 1;
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    EXPECT_EQ(NewTaskDefinition ? 0 : 7, N->ARes.Procs);
  }
}

// The utilisation handed to the availability step shows in its trace line.
TEST_F(KClusterTest, UtilisationFollowsUsageAndPolicy)
{
  // Used processors are in hundredths, so 250 stands for 2.5 processors for the job as a whole.
  struct Row {
    const char *Name;
    KResourceAvailabilityPolicyEnum ProcPolicy, DefaultPolicy;
    int UsedHundredths; // per job; -1 = not reported
    const char *Want;
  };
  // The share per task is cut to whole hundredths before it is multiplied: 250 / 3 gives 83, and
  // 83 x 3 gives 2.49, not 2.50. Without a report the 2 x 3 dedicated processors stand in as 6.00.
  // Under the utilised default policy the node's load of 3.5 is taken and the job's 2.50 is not
  // added to it.
  const Row Rows[] = {
    {"250 over 3 tasks is 0.83 per task", krapNONE, krapDedicated, 250, "node n1 uses 2.49 procs"},
    {"no report: the dedicated procs", krapNONE, krapDedicated, -1, "node n1 uses 6.00 procs"},
    {"utilised proc policy adds nothing", krapUtilized, krapDedicated, 250,
     "node n1 uses 0.00 procs"},
    {"utilised default policy takes the load", krapNONE, krapUtilized, 250,
     "node n1 uses 3.50 procs"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobTablesReset();
    KNodeTableReset();
    // Table resets leave the policies in partition 0 as they are, so both are written in every row
    // and none is carried over from the row before.
    KPar[0].NAvailPolicy[krProc] = R.ProcPolicy;
    KPar[0].NAvailPolicy[0] = R.DefaultPolicy;
    knode_t *N = Node("n1", 8);
    N->Load = 3.5;
    kjob_t *J = Job("j1", 2, kjsRunning, {{N, 3}});
    if (R.UsedHundredths >= 0) {
      // A requirement gets a usage record just in the rows with a report; the -1 row goes without
      // one, which is how a job that reported nothing looks.
      ASSERT_EQ(SUCCESS, KReqInitUsage(J->Req[0]));
      J->Req[0]->URes->Procs = R.UsedHundredths;
    }
    TestLog.Start(9);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    // The text is copied before KLogReset, and it is streamed into the failure message so a
    // changed trace line can be seen at once.
    const std::string Log = TestLog.Text();
    EXPECT_NE(std::string::npos, Log.find(R.Want)) << Log;
    KLogReset();
  }
}

// The per-node sums are kept from one iteration to the next: what an iteration added must
// not be counted again in the next one, also after the tables were made anew.
TEST_F(KClusterTest, UsageOfAnEarlierIterationIsNotCountedAgain)
{
  // Starts with 3 tasks of 2 processors on n1, so its kept sum is 6 and 2 of 8 stay available.
  // Each later step would show a leftover of that sum, or of the load, as too few processors or
  // too high a use.
  knode_t *N1 = Node("n1", 8);
  knode_t *N2 = Node("n2", 8);
  N1->Load = 3.5;
  kjob_t *A = Job("a", 2, kjsRunning, {{N1, 3}});
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(2, N1->ARes.Procs);
  EXPECT_EQ(8, N2->ARes.Procs);

  // Only the state changes: a's node list still names n1 with 3 tasks, so n1 can become free again
  // only if the pass goes by the job's state and the old sum is gone.
  A->State = kjsCompleted;
  Job("b", 1, kjsRunning, {{N2, 1}});
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(8, N1->ARes.Procs) << "a ended: n1 is free again";
  EXPECT_EQ(7, N2->ARes.Procs);

  // The load taken as utilisation in one iteration is gone in the next.
  KPar[0].NAvailPolicy[0] = krapUtilized;
  TestLog.Start(9);
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_NE(std::string::npos, TestLog.Text().find("node n1 uses 3.50 procs")) << TestLog.Text();
  KLogReset();
  // Back to the dedicated policy with no job running on n1, so anything but 0.00 in the next trace
  // line is the 3.50 of the pass before.
  KPar[0].NAvailPolicy[0] = krapDedicated;
  TestLog.Start(9);
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_NE(std::string::npos, TestLog.Text().find("node n1 uses 0.00 procs")) << TestLog.Text();
  KLogReset();

  // A table made anew puts another node in n1's slot: it starts from nothing.
  Job("c", 2, kjsRunning, {{N1, 3}});
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  // An ASSERT, since the step below proves something only if n1's slot holds a sum other than zero
  // at this point.
  ASSERT_EQ(2, N1->ARes.Procs);
  // Taken before the reset, because N1 must not be read once the node table has been made anew.
  const int Slot = N1->Index;
  KJobTablesReset();
  KNodeTableReset();
  knode_t *N3 = Node("n3", 4);
  // The new node has to land in the very slot n1 had; in another slot a stale sum would go
  // unnoticed and the check of 4 free processors would mean nothing.
  ASSERT_EQ(Slot, N3->Index);
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(4, N3->ARes.Procs);
  EXPECT_EQ(knsIdle, N3->State);
}

// -- class totals

TEST_F(KClusterTest, ClassTotalsCountServingNodes)
{
  kclass_t *C1 = nullptr, *C2 = nullptr, *C3 = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("c1", &C1));
  ASSERT_EQ(SUCCESS, KClassAdd("c2", &C2));
  ASSERT_EQ(SUCCESS, KClassAdd("c3", &C3));
  // No node is given class c3, so these planted totals can become 0 only if the pass resets
  // classes that nothing serves.
  C3->ConfiguredProcs = 99; // left from an earlier iteration
  C3->ConfiguredNodes = 9;
  knode_t *N1 = Node("n1", 8);
  knode_t *N2 = Node("n2", 4);
  bmset(&N1->Classes, C1->Index);
  bmset(&N1->Classes, C2->Index);
  bmset(&N2->Classes, C1->Index);

  // The second pass is the real check: totals that were added to without a reset would read 24
  // processors and 4 nodes for c1 instead of 12 and 2.
  for (int Pass = 1; Pass <= 2; Pass++) {
    SCOPED_TRACE(Pass);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    EXPECT_EQ(12, C1->ConfiguredProcs);
    EXPECT_EQ(2, C1->ConfiguredNodes);
    EXPECT_EQ(8, C2->ConfiguredProcs);
    EXPECT_EQ(1, C2->ConfiguredNodes);
    EXPECT_EQ(0, C3->ConfiguredProcs);
    EXPECT_EQ(0, C3->ConfiguredNodes);
  }
}

// A class behind a free slot was never reset and grew every iteration.
TEST_F(KClusterTest, ClassBehindAFreeSlotDoesNotAccumulate)
{
  kclass_t *C1 = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("c1", &C1));
  // The record is written into the table by hand to leave the slot before it free. A walk that
  // stops at the first free slot would never reset this class, while the node's class bit would
  // still make it count.
  const int Far = C1->Index + 2; // one free slot in between
  ASSERT_LT(Far, KMAX_CLASS - 1);
  kclass_t *CF = &KClass[Far];
  strcpy(CF->Name, "far");
  CF->Index = Far;
  knode_t *N = Node("n1", 8);
  bmset(&N->Classes, Far);

  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  // After two passes a class that missed its reset would hold 16 processors and 2 nodes.
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(8, CF->ConfiguredProcs);
  EXPECT_EQ(1, CF->ConfiguredNodes);
}

// -- shared-memory aggregates

TEST_F(KClusterTest, SharedMemoryAggregatesAreRebuiltEachIteration)
{
  KFeaturesReset();
  const int Board = KNodeFeatureGetIndex("board", kAdd);
  // The index is used as a bit number for both nodes, so the test stops if the feature could not
  // be registered.
  ASSERT_GT(Board, 0);
  ASSERT_EQ(SUCCESS, KUStrDup(&KPar[0].NodeSetList[0], "board"));
  KPar[0].NodeSetPriorityType = krspMinLoss;
  knode_t *A = Node("a", 16);
  knode_t *B = Node("b", 8);
  // Both nodes carry the feature named in the node set list, which makes them members of one
  // aggregate. The partition index is written directly, as the test needs no partition set up
  // beyond its flag.
  for (knode_t *N : {A, B}) {
    bmset(&N->FeatureBM, Board);
    N->PtIndex = 1;
  }

  // The first pass runs with nodes, feature and node set in place but without the flag, so the
  // flag alone accounts for the aggregate that appears afterwards.
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_TRUE(KSMPNodes.empty()) << "not a shared-memory partition";

  bmset(&KPar[1].Flags, kpfSharedMem);
  // The aggregate holds 16 + 8 = 24 processors. Adding to the one of the last pass would give 48
  // in the second, and keeping the old list would give two aggregates.
  for (int Pass = 1; Pass <= 2; Pass++) {
    SCOPED_TRACE(Pass);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    ASSERT_EQ(1U, KSMPNodes.size());
    EXPECT_EQ(24, KSMPNodes[0]->CRes.Procs) << "members counted once per iteration";
    EXPECT_EQ(A, KSMPNodes[0]->N);
  }
}

TEST_F(KClusterTest, KeyboardActivityDrainsOnlyWithHarvestingEnabled)
{
  // 10 seconds idle is below the 120 needed to resume, so the node qualifies for draining in both
  // passes; the harvesting switch is the one thing that differs between them.
  knode_t *N = Node("desk", 4);
  N->KbdDetectPolicy = knkdpDrain;
  N->MinResumeKbdIdleTime = 120;
  N->KbdIdleTime = 10; // someone is typing

  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(knsIdle, N->State);
  KSched.DesktopHarvestingEnabled = TRUE;
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(knsDrained, N->State);
}

// -- node job maps

TEST_F(KClusterTest, JobMapsAreRebuiltFromActiveJobs)
{
  knode_t *N1 = Node("n1", 8);
  knode_t *N2 = Node("n2", 8);
  // The map is planted with a name no job has. The pass must drop it as well as add the active
  // jobs.
  N1->JMap["gone"] = 1; // a job that ended since the last iteration
  Job("run", 1, kjsRunning, {{N1, 1}, {N2, 2}});
  // Suspended jobs dedicate no processors but still belong in the map, so this one must be listed
  // on n1 while the idle job below must not.
  Job("susp", 1, kjsSuspended, {{N1, 1}});
  Job("start", 1, kjsStarting, {{N2, 1}});
  Job("idle", 1, kjsIdle, {{N1, 1}});

  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ((std::vector<std::string>{"run", "susp"}), JobsOn(N1));
  EXPECT_EQ((std::vector<std::string>{"run", "start"}), JobsOn(N2));
  EXPECT_EQ(2, N2->JMap["run"]);
}

// One world of random starts, ends, suspensions, requeues, renamed records and stray map
// entries between iterations; what each iteration leaves on every node, as text.
struct KClusterMapRow {
  const char *Name;
  // The whole course of a world follows from the seed and the settings of the row, so a failing
  // round can be repeated from the trace of the row.
  unsigned Seed;
  bool GlobalNode; // the global node is in the table and runs jobs
  bool JobLimit;   // a node has a job limit (its usage is counted from its map)
  bool ClearFirst = false; // each iteration starts with the usage clear, as a poll does
  bool ZeroProcs = false;  // some requirements dedicate no processor (the node pass then
                           // leaves an idle node idle)
};

// Patch: only the maps that differ are touched; Replay: the maps are made from the entries
// the job pass read (without Patch, Replay has no effect).
static std::vector<std::string> KClusterMapWorld(const KClusterMapRow &Row, bool Patch,
                                                 bool Replay = true)
{
  // Unsigned 64-bit arithmetic wraps by definition, so a seed gives the same sequence on every
  // platform.
  uint64_t S = Row.Seed * 0x9e3779b97f4a7c15ULL + 1;
  // A linear congruential generator. It uses the upper bits, because the low bits of such a
  // generator repeat after short periods. The ways being compared must draw the same numbers in
  // the same order, so no draw may depend on which way is running.
  auto Rand = [&S](unsigned N) {
    S = S * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>((S >> 33) % N);
  };
  // Both switches are global and outlive the fixture's resets as far as this function relies on,
  // so they are set at the start of every world and turned back on at its end.
  KClusterJobMapPatch(Patch);
  KClusterJobEntryReplay(Replay);
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 10; I++) {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
    N->CRes.Procs = N->ARes.Procs = 8;
    N->State = N->EState = knsIdle;
    Nodes.push_back(N);
  }
  if (Row.GlobalNode) {
    // The global node is also an ordinary table entry, so jobs are placed on it by the same random
    // draw as on the other nine.
    KSched.GN = Nodes[9];
    KSched.GN->CRes.Procs = KSched.GN->ARes.Procs = 64;
  }
  if (Row.JobLimit)
    Nodes[3]->AP.HLimit[kptMaxJob] = 3;
  const int Jobs = 16;
  std::vector<kjob_t *> J(Jobs, nullptr);
  // Makes a job record under the name belonging to index I, both for the start and for case 6,
  // where a new record takes over the name of a removed one.
  auto Make = [&](int I) {
    EXPECT_EQ(SUCCESS, KJobCreate(("j" + std::to_string(I)).c_str(), TRUE, &J[I], nullptr));
    J[I]->State = kjsIdle;
  };
  // Rewrites a requirement's node list with 1 to 3 entries and ends it there, without telling any
  // job map. The draw for zero processors is made only when ZeroProcs is set, so rows with and
  // without it follow different courses even from the same seed.
  auto Place = [&](kreq_t *RQ) {
    RQ->DRes.Procs = (Row.ZeroProcs && Rand(3) == 0) ? 0 : 1;
    unsigned E = 0;
    for (const unsigned C = 1 + Rand(3); E < C; E++) { // a node may come twice; 0 tasks ends it
      EXPECT_EQ(SUCCESS, KNLSetNodeAtIndex(&RQ->NodeList, static_cast<int>(E), Nodes[Rand(10)]));
      // One entry in four gets no tasks, the others 1 to 3. As a list may be ended by an entry
      // with 0 tasks, entries after it are there to be ignored.
      RQ->NodeList.Array[E].TC = (Rand(8) < 2) ? 0 : 1 + static_cast<int>(Rand(3));
    }
    EXPECT_EQ(SUCCESS, KNLTerminateAtIndex(&RQ->NodeList, static_cast<int>(E)));
  };
  for (int I = 0; I < Jobs; I++)
    Make(I);
  std::vector<std::string> Out;
  for (int Round = 0; Round < 40; Round++) {
    // From 0 to 5 changes per round. A round with none is worth having: the maps must then come
    // out of the pass as they went in.
    for (unsigned A = 0, C = Rand(6); A < C; A++) {
      const int I = static_cast<int>(Rand(Jobs));
      kjob_t *X = J[I];
      // Taken before the switch, since several cases change the state. It covers the states whose
      // jobs belong in the maps: running, starting and suspended.
      const bool Active = X->State == kjsRunning || X->State == kjsStarting || X->State == kjsSuspended;
      switch (Rand(8)) {
      case 0: // started, possibly with a second requirement
      case 1:
        if (Active)
          break;
        Place(X->Req[0]);
        // The test for a missing second requirement comes before the creation, so a record gets
        // one at most once. Later starts of the same record refill Req[0] and leave an existing
        // Req[1] with its old nodes.
        if (Rand(3) == 0 && X->Req[1] == nullptr && KReqCreate(X, X->Req.Slot(1)) == SUCCESS)
          Place(X->Req[1]);
        X->State = Rand(2) ? kjsRunning : kjsStarting;
        // Enters the job in the maps of its nodes, as a regular start does, so the following pass
        // normally finds these entries already right.
        KJobAddToNL(X, nullptr, kjnlgNone);
        break;
      case 2: // ended: off its maps, node lists kept
        if (!Active)
          break;
        KJobRemoveFromNL(X);
        X->State = kjsCompleted;
        break;
      case 3: // suspended or resumed, maps left alone
        if (X->State == kjsRunning)
          X->State = kjsSuspended;
        else if (X->State == kjsSuspended)
          X->State = kjsRunning;
        break;
      case 4: // staging or requeued: on its maps still, no longer made anew
        // Taken whatever the state was. If the job was active, its entries now have no active job
        // behind them and the pass has to remove them.
        X->State = Rand(2) ? kjsStaging : kjsIdle;
        break;
      case 5: // placed elsewhere without its maps being told
        // The maps still show the old nodes while the lists name new ones, so the pass must both
        // drop and add entries. With a second requirement present, a coin decides which of the two
        // moves.
        if (Active)
          Place(X->Req[(X->Req[1] == nullptr || Rand(2) == 0) ? 0 : 1]);
        break;
      case 6: // the record goes and a new one takes its name
        if (Active)
          break;
        // Only inactive records are removed. The new record has the old name, so a map entry that
        // matches by name may belong to a job that no longer exists.
        EXPECT_EQ(SUCCESS, KJobRemove(&J[I]));
        Make(I);
        break;
      default: // a stray entry, or a changed task count
        // Either a name that no job ever has, or the name of a real job on a random node, which
        // may be a node it doesn't run on or a wrong task count on one it does.
        if (Rand(2))
          Nodes[Rand(10)]->JMap["ghost"] = 1;
        else
          Nodes[Rand(10)]->JMap[X->Name] = 1 + static_cast<int>(Rand(4));
        break;
      }
    }
    if (Row.ClearFirst) {
      EXPECT_EQ(SUCCESS, KClusterClearUsage());
    }
    EXPECT_EQ(SUCCESS, KClusterUpdateNodeState());
    // Each round becomes one string with state, available and dedicated processors, job count and
    // map of every node. A difference between two ways then shows up as readable text with its
    // round.
    std::string D = "round " + std::to_string(Round) + "\n";
    for (const knode_t *N : Nodes) {
      D += std::string(N->Name) + " " + std::to_string(N->State) + " " + std::to_string(N->ARes.Procs) + " " +
           std::to_string(N->DRes.Procs) + " " + std::to_string(N->AP.Usage[kptMaxJob]) + ":";
      for (const auto &[Name, TC] : N->JMap)
        D += " " + Name + "=" + std::to_string(TC);
      D += "\n";
    }
    Out.push_back(D);
  }
  // The global node is a record of the node table, which the caller tears down next.
  KSched.GN = nullptr;
  KClusterJobMapPatch(true);
  KClusterJobEntryReplay(true);
  return Out;
}

// The full rebuild is the reference for the two faster ways: patching the maps that differ, and
// making them from the entries the job pass read. All three run the same random world and must
// agree after every round.
TEST_F(KClusterTest, PatchedJobMapsEqualTheFullRebuild)
{
  const KClusterMapRow Rows[] = {
      {"plain", 1, false, false},       {"plain, other seed", 2, false, false},
      {"plain, third seed", 3, false, false}, {"global node", 4, true, false},
      {"global node, other seed", 5, true, false}, {"job limit: full rebuild", 6, false, true},
      {"polls", 7, false, false, true},           {"polls, global node", 8, true, false, true},
      {"polls, job limit", 9, false, true, true},
      {"polls, global node, no procs", 10, true, false, true, true},
      {"polls, no procs", 11, false, false, true, true},
  };
  // Ten seeds per row, 6 apart. With the plain rows starting at 1, 2 and 3 this gives 1, 7, 13 and
  // so on against 2, 8, 14 and 3, 9, 15, so they never run the same world twice.
  for (const KClusterMapRow &R : Rows)
    for (unsigned Seed = R.Seed; Seed < R.Seed + 60; Seed += 6) {
      SCOPED_TRACE(std::string(R.Name) + ", seed " + std::to_string(Seed));
      KClusterMapRow Row = R;
      Row.Seed = Seed;
      const std::vector<std::string> Full = KClusterMapWorld(Row, false);
      // Every world has to start from empty tables, as it adds nodes and jobs under the same names
      // as the one before.
      TearDown();
      SetUp();
      const std::vector<std::string> Patched = KClusterMapWorld(Row, true, false);
      TearDown();
      SetUp();
      const std::vector<std::string> Replayed = KClusterMapWorld(Row, true, true);
      TearDown();
      SetUp();
      ASSERT_EQ(Full.size(), Patched.size());
      ASSERT_EQ(Full.size(), Replayed.size());
      for (size_t I = 0; I < Full.size(); I++) {
        // Stops at the first round that differs, as the later rounds build on it and would add
        // nothing but noise.
        ASSERT_EQ(Full[I], Patched[I]);
        ASSERT_EQ(Full[I], Replayed[I]) << "entries from the job pass";
      }
    }
}

// The stamp of a node's job map: every change of content takes a stamp no map had before,
// reads and changes that change nothing keep it, and a map moved from is left empty under a
// stamp of its own while the map moved to carries the stamp with the entries.
TEST(KJobMapStamp, EveryChangeTakesANewStamp)
{
  struct Row {
    const char *Name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*Op)(kjobmap_t &M);
    bool Renewed;
    const char *Left; // entries afterwards
  };
  // What counts is whether the content changed, not which method was called: emplace on a present
  // key and erase of an absent one must keep the stamp, and so must lookups made through a map
  // that is not const.
  const Row Rows[] = {
      {"a new entry", [](kjobmap_t &M) { M.emplace("b", 2); }, true, "a=1 b=2"},
      {"an entry already there", [](kjobmap_t &M) { M.emplace("a", 5); }, false, "a=1"},
      {"an entry erased", [](kjobmap_t &M) { M.erase("a"); }, true, ""},
      {"an entry not there erased", [](kjobmap_t &M) { M.erase("zz"); }, false, "a=1"},
      {"cleared", [](kjobmap_t &M) { M.clear(); }, true, ""},
      {"a value set in place", [](kjobmap_t &M) { M["a"] = 4; }, true, "a=4"},
      {"reads", [](kjobmap_t &M) {
         EXPECT_EQ(1, M.at("a"));
         EXPECT_EQ(1u, M.count("a"));
         EXPECT_NE(M.end(), M.find("a"));
       }, false, "a=1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    kjobmap_t M;
    // 0 is the stamp of a map that was never changed; the first entry takes it off 0.
    EXPECT_EQ(0u, M.Stamp());
    M.emplace("a", 1);
    const unsigned long Before = M.Stamp();
    EXPECT_NE(0u, Before);
    // A second map with equal content shows that stamps are unique across maps. Equal stamps may
    // therefore be read as equal content, while different stamps say nothing about it.
    kjobmap_t Other;
    Other.emplace("a", 1); // the same entries in another map: another stamp
    EXPECT_NE(Before, Other.Stamp());
    R.Op(M);
    EXPECT_EQ(R.Renewed, M.Stamp() != Before);
    EXPECT_NE(Other.Stamp(), M.Stamp());
    std::string Left;
    for (const auto &[Name, TC] : M)
      Left += (Left.empty() ? "" : " ") + Name + "=" + std::to_string(TC);
    EXPECT_EQ(R.Left, Left);
  }

  // Move construction, move assignment and copying are checked in a chain on one stamp S: From
  // hands it to To, To hands it to Again, and Copy shares it.
  kjobmap_t From;
  From.emplace("j", 3);
  const unsigned long S = From.Stamp();
  kjobmap_t To(std::move(From));
  EXPECT_EQ(S, To.Stamp());
  EXPECT_EQ(3, To.at("j"));
  EXPECT_TRUE(From.empty());
  // The emptied map must not keep S, or an empty map and the full one would pass for the same
  // content. It must not fall back to 0 either, since it has been changed.
  EXPECT_NE(0u, From.Stamp());
  EXPECT_NE(S, From.Stamp());
  kjobmap_t Again;
  Again = std::move(To);
  EXPECT_EQ(S, Again.Stamp());
  EXPECT_TRUE(To.empty());
  EXPECT_NE(S, To.Stamp());
  const kjobmap_t Copy(Again); // a copy holds the same entries under the same stamp
  EXPECT_EQ(S, Copy.Stamp());
  EXPECT_EQ(3, Copy.at("j"));
}

// A map that changed since the last rebuild, while the same entries are wanted of it again,
// is made right: every way of changing a map is seen, whatever the rebuild last made of it.
// Each row changes the maps between two passes without changing what the jobs want; the
// maps of every pass are compared with those of the same world with every map read.
struct KClusterKeptRow {
  const char *Name;
  void (*Change)(std::vector<knode_t *> &Ns, std::vector<kjob_t *> &Js);
};

TEST_F(KClusterTest, KeptJobMapsFollowEveryChangeOfAMap)
{
  // The rows cover changes made directly on a map and changes made through the job functions, as a
  // pass that trusts what it last made of a map has to notice both kinds.
  const KClusterKeptRow Rows[] = {
      {"a stray entry", [](std::vector<knode_t *> &Ns, std::vector<kjob_t *> &) {
         Ns[1]->JMap["ghost"] = 1;
       }},
      {"a task count changed in place", [](std::vector<knode_t *> &Ns, std::vector<kjob_t *> &) {
         Ns[0]->JMap["a"] = 7;
       }},
      {"an entry of a running job erased", [](std::vector<knode_t *> &Ns, std::vector<kjob_t *> &) {
         Ns[0]->JMap.erase("b");
       }},
      {"a running job taken off its maps", [](std::vector<knode_t *> &, std::vector<kjob_t *> &Js) {
         KJobRemoveFromNL(Js[0]);
       }},
      {"a map emptied", [](std::vector<knode_t *> &Ns, std::vector<kjob_t *> &) {
         Ns[0]->JMap.clear();
       }},
      {"an idle job entered into its maps", [](std::vector<knode_t *> &, std::vector<kjob_t *> &Js) {
         KJobAddToNL(Js[2], nullptr, kjnlgNone);
       }},
      {"entries added and taken back", [](std::vector<knode_t *> &Ns, std::vector<kjob_t *> &) {
         // Leaves x=2 on a node whose only job is idle. The number of entries goes 1, 0, 1, so a
         // check that looks at the size between steps would not tell this from a single addition.
         Ns[2]->JMap.emplace("x", 1);
         Ns[2]->JMap.erase("x");
         Ns[2]->JMap.emplace("x", 2);
       }},
      {"the node taken out and another in its slot",
       [](std::vector<knode_t *> &Ns, std::vector<kjob_t *> &) {
         bmset(&KSched.Flags, kschedfEnableDynamicNodes);
         ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Ns[3], kdnrrDeleted));
         knode_t *N = Node("n9", 8);
         ASSERT_NE(nullptr, N);
         // The new node arrives with a map of its own and an entry of the same name as the old
         // node's job, so the slot and the job name alone can't show that the map is another one.
         N->JMap.emplace("d", 3);
         // The pictures below walk Ns, so the removed record must be replaced there before the
         // next one is made.
         Ns[3] = N;
       }},
  };
  for (const KClusterKeptRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Got[0] is made with the stamps in use and Got[1] with every map read, which is the
    // reference.
    std::vector<std::string> Got[2];
    for (int Way = 0; Way < 2; Way++) {
      TearDown();
      SetUp();
      KClusterJobMapStamps(Way == 0);
      std::vector<knode_t *> Ns;
      for (int I = 0; I < 4; I++)
        Ns.push_back(Node(("n" + std::to_string(I)).c_str(), 8));
      std::vector<kjob_t *> Js = {
          Job("a", 1, kjsRunning, {{Ns[0], 1}, {Ns[1], 2}}),
          Job("b", 1, kjsRunning, {{Ns[0], 1}}),
          Job("c", 1, kjsIdle, {{Ns[2], 1}}),
          Job("d", 1, kjsRunning, {{Ns[3], 1}}),
      };
      // Pass 0 makes the maps, pass 1 meets them unchanged, pass 2 follows the change, and pass 3
      // shows that the corrected maps stay as they are.
      for (int Pass = 0; Pass < 4; Pass++) {
        if (Pass == 2)
          R.Change(Ns, Js);
        ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
        std::string D = "pass " + std::to_string(Pass) + ":";
        for (const knode_t *N : Ns) {
          D += std::string(" ") + N->Name + "{";
          for (const auto &[Name, TC] : N->JMap)
            D += " " + Name + "=" + std::to_string(TC);
          D += " }";
        }
        Got[Way].push_back(D);
      }
    }
    // The switch is global, so it goes back on for the tests that follow.
    KClusterJobMapStamps(true);
    ASSERT_EQ(Got[0].size(), Got[1].size());
    for (size_t I = 0; I < Got[0].size(); I++)
      EXPECT_EQ(Got[1][I], Got[0][I]);
  }
}

// -- provisioning

TEST_F(KClusterTest, FinishedProvisioningIsRecorded)
{
  // CfgTime is the measured time to provision an OS in seconds, with 0 for not yet known;
  // WantCleared says whether the pending OS change is taken off the node.
  struct Row {
    const char *Name;
    bool OwnList;         // else the template node's list
    long RequestAgo;      // seconds since the OS change request
    long CfgTime;         // entry's time before
    bool Reached;         // the manager reports the new OS active
    long WantCfgTime;
    bool WantCleared;
  };
  // The elapsed time is now less the request time, so a request 120 seconds ago stores 120, but a
  // known 300 is kept. A change finished within the same second stores 1, since 0 would read as
  // unknown. While the old OS is still active, neither the time nor the pending change may be
  // touched.
  const Row Rows[] = {
    {"time measured", true, 120, 0, true, 120, true},
    {"known time kept", true, 120, 300, true, 300, true},
    {"same second counts as 1", true, 0, 0, true, 1, true},
    {"template node's list", false, 45, 0, true, 45, true},
    {"still provisioning", true, 120, 0, false, 0, false},
  };
  // Lives on the stack and outside the node table; KSched points at it, so that pointer is cleared
  // at the end of the test.
  knode_t Template{}; // the template node "DEFAULT"
  knode_t *D = &Template;
  KSched.DefaultN = D;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeTableReset();
    knode_t *N = Node("n1", 4);
    // A pointer to whichever list the row is about, the node's own or the template's. When the
    // node has no list of its own, the measured time must end up in the template's.
    knodea_s **L = R.OwnList ? &N->OSList : &D->OSList;
    ASSERT_EQ(SUCCESS, KNodeParseOSList(N, L, "linux,sles", kSet, FALSE));
    // Looked up after the list was parsed, with a mode that only looks and does not add. The order
    // in the list string makes linux entry 0 and sles entry 1.
    const int Sles = KUMAGetIndex(keOpsys, "sles", kVerify);
    const int Linux = KUMAGetIndex(keOpsys, "linux", kVerify);
    ASSERT_GT(Sles, 0);
    (*L)[1].CfgTime = R.CfgTime;
    N->NextOS = Sles;
    N->ActiveOS = R.Reached ? Sles : Linux;
    N->LastOSModRequestTime = (unsigned long)(KSched.Time - R.RequestAgo);

    TestLog.Start(3);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    const std::string Log = TestLog.Text();
    EXPECT_EQ(R.WantCfgTime, (*L)[1].CfgTime);
    EXPECT_EQ(0, (*L)[0].CfgTime) << "other entries untouched";
    // A NextOS of 0 means no change is pending. The log line has to appear in exactly the rows
    // where it was cleared.
    EXPECT_EQ(R.WantCleared ? 0 : Sles, N->NextOS);
    EXPECT_EQ(R.WantCleared,
              Log.find("provisioning to OS 'sles' complete for node n1 - elapsed time: ") !=
                  std::string::npos)
        << Log;
    KLogReset();
    // The template outlives KNodeTableReset, so its list is freed by hand in each row; the null
    // pointer keeps the next row from using or freeing it again.
    std::free(D->OSList);
    D->OSList = nullptr;
  }
  KSched.DefaultN = nullptr;
}

// -- system jobs

TEST_F(KClusterTest, SystemJobMakesIdleNodesOfActiveJobsActive)
{
  struct Row {
    const char *Name;
    bool System;
    KJobFlagEnum OtherFlag; // on the job holding n2
    KJobStateEnum OtherState;
    KNodeStateEnum WantN2;
  };
  // A system job widens what counts as active: nodes of running and starting jobs, meta jobs among
  // them, become active even if nothing is dedicated there. Nodes of suspended jobs stay out.
  const Row Rows[] = {
    {"no system job: idle stays idle", false, kjfNONE, kjsRunning, knsIdle},
    {"system job: idle node of a running job", true, kjfNONE, kjsRunning, knsActive},
    {"meta job's nodes too", true, kjfMeta, kjsRunning, knsActive},
    {"starting job's nodes too", true, kjfNONE, kjsStarting, knsActive},
    {"not a suspended job's nodes", true, kjfNONE, kjsSuspended, knsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobTablesReset();
    KNodeTableReset();
    knode_t *N1 = Node("n1", 8);
    knode_t *N2 = Node("n2", 8);
    knode_t *N3 = Node("n3", 8);
    kjob_t *S = Job("sys", 1, kjsRunning, {{N1, 1}});
    if (R.System)
      bmset(&S->Flags, kjfSystemJob);
    // With 0 processors per task the normal dedication leaves n2 idle, so an active n2 can come
    // only from the system job.
    kjob_t *O = Job("other", 0, R.OtherState, {{N2, 1}}); // dedicates no processors
    if (R.OtherFlag != kjfNONE)
      bmset(&O->Flags, R.OtherFlag);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    EXPECT_EQ(knsActive, N1->State);
    EXPECT_EQ(R.WantN2, N2->State);
    EXPECT_EQ(knsIdle, N3->State) << "a node without jobs stays idle";
  }
}

// -- PBS corrections

TEST_F(KClusterTest, PBSBusyNodeWithSuspendedJobIsFreed)
{
  // NodeDProcs is the node's own dedicated count before the pass. No usage clear runs here, so it
  // is still there when the state is corrected.
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    bool Suspended;
    int NodeDProcs;
    double Load;
    KNodeStateEnum Want;
  };
  // The node has 4 processors and is reported busy. With a suspended job and a load below 4 it
  // becomes idle at 0 dedicated and active at 2, while 4 dedicated or a load of 4.0 keeps it busy.
  // Without the suspended job or with another manager type the reported state stands.
  const Row Rows[] = {
    {"suspended job, nothing dedicated: idle", krmtPBS, true, 0, 1.0, knsIdle},
    {"suspended job, some dedicated: active", krmtPBS, true, 2, 1.0, knsActive},
    {"no suspended job: busy", krmtPBS, false, 0, 1.0, knsBusy},
    {"load at the procs: busy", krmtPBS, true, 0, 4.0, knsBusy},
    {"all procs dedicated: busy", krmtPBS, true, 4, 1.0, knsBusy},
    {"other manager type: busy", krmtNative, true, 0, 1.0, knsBusy},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobTablesReset();
    KNodeTableReset();
    // The manager type sits in KRM, which the table resets in this loop don't touch, so each row
    // sets it.
    KRM[0].Type = R.Type;
    knode_t *N = Node("n1", 4, knsBusy);
    N->DRes.Procs = R.NodeDProcs;
    N->Load = R.Load;
    Job("j1", 1, R.Suspended ? kjsSuspended : kjsIdle, {{N, 1}});
    if (!R.Suspended)
      N->JMap.clear();
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    EXPECT_EQ(R.Want, N->State);
  }
}

// The reported amount is raised to the sum over the node's running and suspended jobs but never
// lowered: swap is 100 + 50 = 150 against 120 reported and becomes 150, disk is 10 + 20 = 30
// against 500 and stays.
TEST_F(KClusterTest, PBSTracksSuspendedJobSwapAndDisk)
{
  KRM[0].Type = krmtPBS;
  KSched.TrackSuspendedJobUsage = TRUE;
  knode_t *N = Node("n1", 8);
  kjob_t *A = Job("a", 1, kjsSuspended, {{N, 1}});
  kjob_t *B = Job("b", 1, kjsRunning, {{N, 1}});
  A->Req[0]->DRes.Swap = 100;
  A->Req[0]->DRes.Disk = 10;
  B->Req[0]->DRes.Swap = 50;
  B->Req[0]->DRes.Disk = 20;
  N->DRes.Swap = 120; // reported below the sum: raised
  N->DRes.Disk = 500; // reported above the sum: kept
  // A negative memory amount becomes 0 on the node with jobs; n2 gets the same value to show that
  // a node without jobs is not corrected.
  N->DRes.Mem = -1;
  knode_t *Idle = Node("n2", 8);
  Idle->DRes.Mem = -1;

  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(150, N->DRes.Swap);
  EXPECT_EQ(500, N->DRes.Disk);
  EXPECT_EQ(0, N->DRes.Mem);
  EXPECT_EQ(-1, Idle->DRes.Mem) << "a node without jobs is left alone";

  KSched.TrackSuspendedJobUsage = FALSE;
  // Put below the jobs' sum of 150 again, so it would be raised once more if the tracking switch
  // were not honoured.
  N->DRes.Swap = 0;
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
  EXPECT_EQ(0, N->DRes.Swap) << "only tracked when configured";
}

// -- usage display

TEST_F(KClusterTest, NodeElementCarriesStateSlotAndJobs)
{
  knode_t *N = Node("n1", 8, knsActive);
  ASSERT_EQ(SUCCESS, KRackAddNode(&KRack[2], N, 5));
  N->SlotsUsed = 2;
  // No pass runs in this test, so the node's job map is filled by hand next to the job's own
  // allocation.
  Job("j1", 1, kjsRunning, {{N, 2}});
  N->JMap["j1"] = 2;
  N->JMap["ghost"] = 1; // not a live job: no queue element

  kxml_t *QE = nullptr, *NE = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&QE, "queue"));
  ASSERT_EQ(SUCCESS, __KClusterNToXML(N, &NE, QE));
  ASSERT_NE(nullptr, NE);
  EXPECT_STREQ("node", NE->Name);
  EXPECT_EQ("n1", Attr(NE, "NODEID"));
  EXPECT_EQ("Running", Attr(NE, "NODESTATE"));
  EXPECT_EQ("5", Attr(NE, "SLOT"));
  EXPECT_EQ("2", Attr(NE, "SIZE"));
  const std::string JL = Attr(NE, "JOBLIST");
  EXPECT_NE(std::string::npos, JL.find("j1")) << JL;
  EXPECT_EQ("", Attr(NE, "OLDMESSAGE"));
  kxml_t *JE = nullptr;
  // Start value for a walk over the job elements. The second call has to fail, which shows that
  // the ghost entry produced no element.
  int Tok = -1;
  ASSERT_EQ(SUCCESS, KXMLGetChild(QE, "job", &Tok, &JE));
  EXPECT_NE(std::string::npos, Attr(JE, "JobID").find("j1"));
  EXPECT_EQ(FAILURE, KXMLGetChild(QE, "job", &Tok, &JE)) << "one job element";
  KXMLDestroyE(&NE);
  KXMLDestroyE(&QE);

  // A null node is refused and leaves the result pointer null, so a caller may test either.
  EXPECT_EQ(FAILURE, __KClusterNToXML(nullptr, &NE, nullptr));
  EXPECT_EQ(nullptr, NE);
}

TEST_F(KClusterTest, NodeElementNotesLowResources)
{
  struct Row {
    const char *Name;
    int CDisk, ADisk, CMem, AMem, CSwap, ASwap;
    const char *Want;
  };
  // Disk and memory are low at 0 or below, swap below 10 MB. There is room for one message, and
  // memory wins over disk. A resource with nothing configured is never reported, although its
  // available amount is 0.
  const Row Rows[] = {
    {"plenty", 100, 50, 100, 50, 100, 50, ""},
    {"disk gone", 100, 0, 100, 50, 100, 50, "available disk is low"},
    {"memory gone", 100, 50, 100, -5, 100, 50, "available memory is low"},
    {"disk and memory: memory shown", 100, 0, 100, 0, 100, 50, "available memory is low"},
    {"swap at 9 MB", 100, 50, 100, 50, 100, 9, "available swap is low"},
    {"swap at 10 MB", 100, 50, 100, 50, 100, 10, ""},
    {"nothing configured", 0, 0, 0, 0, 0, 0, ""},
  };
  knode_t *N = Node("n1", 8);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // One node serves all rows, so each row writes all six amounts and nothing of the row before
    // remains.
    N->CRes.Disk = R.CDisk;
    N->ARes.Disk = R.ADisk;
    N->CRes.Mem = R.CMem;
    N->ARes.Mem = R.AMem;
    N->CRes.Swap = R.CSwap;
    N->ARes.Swap = R.ASwap;
    kxml_t *NE = nullptr;
    // The queue element may be null; the node element is then made without any job elements.
    ASSERT_EQ(SUCCESS, __KClusterNToXML(N, &NE, nullptr));
    EXPECT_EQ(R.Want, Attr(NE, "OLDMESSAGE"));
    KXMLDestroyE(&NE);
  }
}

// Reads the display into rack name -> node (name, slot) pairs.
struct KClusterShown {
  std::string PresentTime, MaxSlot;
  std::vector<std::pair<std::string, std::string>> Racks; // (Name, Index) in order
  // Runs parallel to Racks: entry i holds the nodes of the rack at entry i, and a rack without
  // nodes has an empty list.
  std::vector<std::vector<std::pair<std::string, std::string>>> Nodes; // per rack
  int QueueJobs = 0;
};

// Flattens the XML so tests can compare whole lists. It returns a value and so can't use ASSERT; a
// display without its cluster or queue element is reported and comes back with the lists empty.
static KClusterShown __KClusterRead(const kxml_t *E)
{
  KClusterShown S;
  kxml_t *CE = nullptr, *QE = nullptr;
  EXPECT_EQ(SUCCESS, KXMLGetChild(E, "cluster", nullptr, &CE));
  EXPECT_EQ(SUCCESS, KXMLGetChild(E, "queue", nullptr, &QE));
  if (CE == nullptr || QE == nullptr)
    return S;
  KXMLGetAttrKString(CE, "PresentTime", nullptr, S.PresentTime);
  KXMLGetAttrKString(CE, "MaxSlot", nullptr, S.MaxSlot);
  // Each level walks with a token of its own. The one for nodes starts anew at -1 for every rack,
  // and this one is set back before it is used again for the jobs.
  int Tok = -1;
  for (kxml_t *RE = nullptr; KXMLGetChild(CE, "rack", &Tok, &RE) == SUCCESS;) {
    std::string Name, Index;
    KXMLGetAttrKString(RE, "Name", nullptr, Name);
    KXMLGetAttrKString(RE, "Index", nullptr, Index);
    S.Racks.emplace_back(Name, Index);
    S.Nodes.emplace_back();
    int NTok = -1;
    for (kxml_t *NE = nullptr; KXMLGetChild(RE, "node", &NTok, &NE) == SUCCESS;) {
      std::string Id, Slot;
      KXMLGetAttrKString(NE, "NODEID", nullptr, Id);
      KXMLGetAttrKString(NE, "SLOT", nullptr, Slot);
      S.Nodes.back().emplace_back(Id, Slot);
    }
  }
  Tok = -1;
  for (kxml_t *JE = nullptr; KXMLGetChild(QE, "job", &Tok, &JE) == SUCCESS;)
    S.QueueJobs++;
  return S;
}

TEST_F(KClusterTest, ShowUsagePlacesNodesInTheirRacks)
{
  knode_t *A = Node("a", 4);
  knode_t *B = Node("b", 4);
  knode_t *U = Node("u", 4); // never placed
  // Slot 3 in rack 1 and slot 7 in rack 2. Node b spans 3 slots, 7 to 9, which makes it and not
  // the highest start slot decide MaxSlot.
  ASSERT_EQ(SUCCESS, KRackAddNode(&KRack[1], A, 3));
  ASSERT_EQ(SUCCESS, KRackAddNode(&KRack[2], B, 7));
  B->SlotsUsed = 3;
  // Only rack 2 is given a name, so the display also has to show what an unnamed rack gets: its
  // number in two digits, 01.
  strcpy(KRack[2].Name, "r2");
  Job("j", 1, kjsRunning, {{A, 1}, {B, 1}});
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
  // With no mode set, unplaced nodes are not given virtual racks.
  kbitmap_t Modes{};
  ASSERT_EQ(SUCCESS, KClusterShowUsage(kwpXML, &Modes, &E, 0));
  const KClusterShown S = __KClusterRead(E);
  EXPECT_EQ("1700000000", S.PresentTime);
  EXPECT_EQ("9", S.MaxSlot) << "slot 7 spanning 3 slots ends at 9";
  using P = std::pair<std::string, std::string>;
  ASSERT_EQ((std::vector<P>{{"01", "1"}, {"r2", "2"}}), S.Racks);
  EXPECT_EQ((std::vector<P>{{"a", "3"}, {"u", "-1"}}), S.Nodes[0])
      << "without auto placement an unplaced node shows in rack 1 at its own slot";
  EXPECT_EQ((std::vector<P>{{"b", "7"}}), S.Nodes[1]);
  EXPECT_EQ(2, S.QueueJobs) << "one job element per node the job runs on";
  EXPECT_EQ(-1, U->SlotIndex) << "the shown slot is not kept";
  KXMLDestroyE(&E);
}

TEST_F(KClusterTest, ShowUsageAutoPlacesUnplacedNodesInVirtualRacks)
{
  // One placed node in each of racks 1 to 3, so the first virtual rack has to be number 4.
  for (int R = 1; R <= 3; R++) { // LastRack 3
    knode_t *N = Node(("p" + std::to_string(R)).c_str(), 4);
    ASSERT_EQ(SUCCESS, KRackAddNode(&KRack[R], N, 1));
  }
  std::vector<knode_t *> U;
  // 20 nodes at 16 slots a rack fill rack 04 and put the remaining 4 into rack 05. Numbers from
  // 100 keep the names equally long, so sorting by name and order of creation give the same
  // sequence.
  for (int I = 0; I < 20; I++)
    U.push_back(Node(("u" + std::to_string(100 + I)).c_str(), 4));

  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLCreateE(&E, "Data"));
  kbitmap_t Modes{};
  bmset(&Modes, kcmComplete);
  ASSERT_EQ(SUCCESS, KClusterShowUsage(kwpXML, &Modes, &E, 0));
  const KClusterShown S = __KClusterRead(E);
  EXPECT_EQ("16", S.MaxSlot);
  // At least five, as more racks may be shown; the loop further down requires any such extra rack
  // to be empty.
  ASSERT_GE(S.Racks.size(), 5U);
  EXPECT_EQ("04", S.Racks[3].first);
  EXPECT_EQ("05", S.Racks[4].first);
  ASSERT_EQ(16U, S.Nodes[3].size());
  ASSERT_EQ(4U, S.Nodes[4].size());
  for (int I = 0; I < 16; I++) {
    EXPECT_EQ("u" + std::to_string(100 + I), S.Nodes[3][I].first);
    EXPECT_EQ(std::to_string(I + 1), S.Nodes[3][I].second);
  }
  for (int I = 0; I < 4; I++) {
    EXPECT_EQ("u" + std::to_string(116 + I), S.Nodes[4][I].first);
    EXPECT_EQ(std::to_string(I + 1), S.Nodes[4][I].second);
  }
  for (size_t R = 5; R < S.Racks.size(); R++)
    EXPECT_TRUE(S.Nodes[R].empty()) << S.Racks[R].first;
  // The slots given for the display must not be stored on the nodes, or the next display would
  // take them for placed ones.
  for (const knode_t *N : U)
    EXPECT_EQ(-1, N->SlotIndex);
  KXMLDestroyE(&E);
}

TEST_F(KClusterTest, ShowUsageRefusesOtherProtocolsAndMissingResponse)
{
  // Filled beforehand so that the check can see the text response emptied even though the call
  // fails.
  char Buf[64] = "left over";
  EXPECT_EQ(FAILURE, KClusterShowUsage(kwpNONE, nullptr, Buf, sizeof(Buf)));
  EXPECT_STREQ("", Buf);
  // A null element and a null response pointer are separate cases: the caller has to bring an
  // element for the call to fill, which the tests above do with KXMLCreateE.
  kxml_t *E = nullptr;
  EXPECT_EQ(FAILURE, KClusterShowUsage(kwpXML, nullptr, &E, 0));
  EXPECT_EQ(FAILURE, KClusterShowUsage(kwpXML, nullptr, nullptr, 0));
}

// A running meta job dedicates nothing on its nodes but is entered in their job maps, as a
// started and a suspended job are; an idle or completed one is in no map.
TEST_F(KClusterTest, JobMapsTakeMetaJobsThatDedicateNothing)
{
  struct Row {
    const char *Name;
    KJobStateEnum State;
    bool Meta;
    bool Mapped;
    int Dedicated; // processors dedicated on the node
  };
  // Being mapped and dedicating are separate questions. Running, starting and suspended jobs are
  // mapped whether meta or not, but of these rows only the plain running job takes its 2 x 1
  // processors.
  const Row Rows[] = {
      {"running", kjsRunning, false, true, 2},     {"running meta", kjsRunning, true, true, 0},
      {"starting meta", kjsStarting, true, true, 0}, {"suspended meta", kjsSuspended, true, true, 0},
      {"suspended", kjsSuspended, false, true, 0}, {"idle", kjsIdle, false, false, 0},
      {"completed meta", kjsCompleted, true, false, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    knode_t *N = Node("n1", 8);
    kjob_t *J = Job("j", 2, R.State, {{N, 1}});
    ASSERT_NE(nullptr, J);
    if (R.Meta)
      bmset(&J->Flags, kjfMeta);
    ASSERT_EQ(SUCCESS, KClusterUpdateNodeState());
    EXPECT_EQ(R.Mapped ? std::vector<std::string>{"j"} : std::vector<std::string>{}, JobsOn(N));
    EXPECT_EQ(8 - R.Dedicated, N->ARes.Procs);
  }
}

// Whichever one of a node's dedicated amounts is held (a negative one too), clearing the
// usage zeroes it and gives back the generic counts; whether generic resources were given
// explicitly is not the clear's to change.
TEST_F(KClusterTest, ClearUsageZeroesEachDedicatedAmountHeldAlone)
{
  struct Row {
    const char *Name;
    // Changes a single amount on dedicated resources that are otherwise blank, so a clear that
    // skips nodes it takes for unused has to look at every field to pass all rows.
    void (*Set)(kcres_t &D);
    kbool_t GResSpecified; // what the clear leaves
  };
  // The negative whole-node value catches a test for amounts above 0. The last row holds an
  // allocated array of zero counts, which has to be given back although its sum is 0.
  const Row Rows[] = {
      {"nothing", [](kcres_t &) {}, FALSE},
      {"processors", [](kcres_t &D) { D.Procs = 3; }, FALSE},
      {"whole node", [](kcres_t &D) { D.Procs = -1; }, FALSE},
      {"memory", [](kcres_t &D) { D.Mem = 1; }, FALSE},
      {"swap", [](kcres_t &D) { D.Swap = 7; }, FALSE},
      {"disk", [](kcres_t &D) { D.Disk = 2; }, FALSE},
      {"explicit generic resources", [](kcres_t &D) { D.GResSpecified = TRUE; }, TRUE},
      {"generic counts all 0", [](kcres_t &D) { ASSERT_EQ(SUCCESS, D.GenericRes.Alloc()); }, FALSE},
  };
  std::vector<knode_t *> Nodes;
  for (size_t I = 0; I < std::size(Rows); I++) {
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), 8);
    ASSERT_NE(nullptr, N);
    // Started from a blank value so the row's amount is the only one held.
    N->DRes = kcres_t{};
    Rows[I].Set(N->DRes);
    Nodes.push_back(N);
  }
  ASSERT_EQ(SUCCESS, KClusterClearUsage());
  for (size_t I = 0; I < std::size(Rows); I++) {
    SCOPED_TRACE(Rows[I].Name);
    const kcres_t &D = Nodes[I]->DRes;
    EXPECT_EQ(0, D.Procs);
    EXPECT_EQ(0, D.Mem);
    EXPECT_EQ(0, D.Swap);
    EXPECT_EQ(0, D.Disk);
    EXPECT_EQ(Rows[I].GResSpecified, D.GResSpecified);
    EXPECT_EQ(nullptr, D.GenericRes.count);
    EXPECT_EQ(0, D.GenericRes.size);
    EXPECT_EQ(0, D.GenericRes.sum);
  }
}

// The usage clear and the node pass reach every named node of the table in slot order, past
// free slots and an unnamed record, on a table longer than the walks look ahead; the node
// pass zeroes the usage counters of the named nodes below the slot it is given.
TEST_F(KClusterTest, WalksReachEveryNamedNodePastFreeSlots)
{
  const int Count = 30;
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("c", &C));
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < Count; I++) {
    Nodes.push_back(Node(("n" + std::to_string(I)).c_str(), 8));
    bmset(&Nodes.back()->Classes, C->Index);
  }
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  // A single free slot, two in a row, and the slot before the last, so that the final node can be
  // reached only by going past a gap.
  const std::vector<int> Freed = {2, 9, 10, 17, Count - 2};
  for (int I : Freed) {
    ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Nodes[I], kdnrrDeleted));
    ASSERT_EQ(nullptr, KNodeTableGet(I));
  }
  auto IsFreed = [&](int I) { return std::find(Freed.begin(), Freed.end(), I) != Freed.end(); };
  const int Unnamed = 5;
  for (int I = 0; I < Count; I++) {
    if (IsFreed(I))
      continue;
    // Planted values that the clear and the node pass must remove from named nodes and leave on
    // the unnamed one.
    Nodes[I]->DRes.Procs = 3;
    Nodes[I]->AP.Usage[kptMaxJob] = 7;
    ASSERT_NE(nullptr, Job(("j" + std::to_string(I)).c_str(), 2, kjsRunning, {{Nodes[I], 1}}));
  }
  const char First = Nodes[Unnamed]->Name[0];
  // Blanked for the two calls only. The job on this node keeps its allocation, so an untouched
  // ARes of 8 shows the record was passed over and not merely free.
  Nodes[Unnamed]->Name[0] = '\0';

  ASSERT_EQ(SUCCESS, KClusterClearUsage());
  // The argument is 27, so usage counters are zeroed in slots 0 to 26 while slots 27 and 29 keep
  // their 7. The rest of the pass still covers the whole table.
  ASSERT_EQ(SUCCESS, KClusterUpdateNodeState(Count - 3));
  Nodes[Unnamed]->Name[0] = First;
  // Each named node once, the last slot's too.
  const int Named = Count - static_cast<int>(Freed.size()) - 1;
  // 30 nodes less 5 freed and 1 unnamed make 24 nodes and 192 processors. The class counts each
  // node once, so a walk that visits a node twice or misses one shows here.
  EXPECT_EQ(Named, C->ConfiguredNodes);
  EXPECT_EQ(8 * Named, C->ConfiguredProcs);
  for (int I = 0; I < Count; I++) {
    if (IsFreed(I))
      continue;
    SCOPED_TRACE(Nodes[I]->Name);
    const knode_t *N = Nodes[I];
    if (I == Unnamed) {
      EXPECT_EQ(3, N->DRes.Procs) << "passed over";
      EXPECT_EQ(8, N->ARes.Procs);
      EXPECT_EQ(7u, N->AP.Usage[kptMaxJob]);
      continue;
    }
    EXPECT_EQ(0, N->DRes.Procs);
    EXPECT_EQ(6, N->ARes.Procs);
    EXPECT_EQ(knsActive, N->State);
    EXPECT_EQ((I < Count - 3) ? 0u : 7u, N->AP.Usage[kptMaxJob]);
    EXPECT_EQ(std::vector<std::string>{"j" + std::to_string(I)}, JobsOn(N));
  }
}

// -- the partition roll-up on the node walk

namespace {

// Lists the numbers of the set bits, each after a space: bits 1 and 3 give " 1 3" and an empty map
// gives an empty string. Size is taken as bytes, hence the factor of 8.
std::string KClusterFoldBits(const kbitmap_t &B)
{
  std::string S;
  for (unsigned int I = 0; I < B.Size * 8; I++)
    if (bmisset(&B, static_cast<int>(I)))
      S += " " + std::to_string(I);
  return S;
}

// What a pass and its roll-up leave: every node's state, resources, tasks and job map, every
// partition slot's totals, sets and bindings, and the statistics the roll-up feeds.
std::string KClusterFoldPicture()
{
  std::string S;
  for (int I = 0; I < KNodeTableSlots(); I++) {
    const knode_t *N = KNodeTableGet(I);
    if (N == nullptr)
      continue;
    S += "node " + std::to_string(I) + " " + N->Name + " s" + std::to_string(N->State) + " a" +
         std::to_string(N->ARes.Procs) + " d" + std::to_string(N->DRes.Procs) + " t" +
         std::to_string(N->TaskCount) + " pt" + std::to_string(N->PtIndex) + " jobs";
    for (const auto &[Name, TC] : N->JMap)
      S += " " + Name + ":" + std::to_string(TC);
    S += "\n";
  }
  for (int I = 0; I < KMAX_PAR; I++) {
    // Slot 0 is shown even without a name; any other slot is skipped while unnamed, so a destroyed
    // partition drops out of the text.
    const kpar_t *P = &KPar[I];
    if (I > 0 && P->Name[0] == '\0')
      continue;
    S += "par " + std::to_string(I) + " " + P->Name + " " + std::to_string(P->ConfigNodes) + "/" +
         std::to_string(P->UpNodes) + "/" + std::to_string(P->IdleNodes) + "/" +
         std::to_string(P->ActiveNodes) + " max " + std::to_string(P->MaxPPN);
    for (const kcres_t *R : {&P->CRes, &P->UpRes, &P->ARes, &P->DRes})
      S += " [" + std::to_string(R->Procs) + "," + std::to_string(R->Mem) + "," +
           std::to_string(R->Disk) + "," + std::to_string(R->Swap) + "]";
    S += " f" + KClusterFoldBits(P->FBM) + " c" + KClusterFoldBits(P->Classes) + " rm " +
         ((P->RM != nullptr) ? P->RM->Name : "-") + "\n";
  }
  S += "stat " + std::to_string(KStat.NC) + " " + std::to_string(KStat.PC) + " " +
       std::to_string(KStat.TNC) + " " + std::to_string(KStat.TPC) + "\n";
  return S;
}

// The log lines of Text without their time and process fields.
std::string KClusterFoldLines(const std::string &Text)
{
  std::string S;
  size_t At = 0;
  while (At < Text.size()) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos)
      End = Text.size();
    const std::string Line = Text.substr(At, End - At);
    // Keeps what follows the second tab, as the two fields before it differ from run to run.
    // "time, tab, process, tab, text" leaves "text"; a line with a single tab is kept whole.
    size_t From = Line.find('\t');
    From = (From == std::string::npos) ? 0 : Line.find('\t', From + 1);
    S += ((From == std::string::npos) ? Line : Line.substr(From + 1)) + "\n";
    At = End + 1;
  }
  return S;
}

// The nodes, jobs and partitions of a row; a change may add to them.
struct KClusterFoldWorld {
  // A removed node leaves a null here instead of being erased, so the other indexes stay valid for
  // later changes.
  std::vector<knode_t *> Ns;
  std::vector<kjob_t *> Js;
  kpar_t *P1 = nullptr, *P2 = nullptr;
};

struct KClusterFoldRow {
  const char *Name;
  int Passes;
  // Equal to Passes where the walk can do the roll-up in every pass, 0 where it never can, and 1
  // where the first pass still can.
  int AlongBelow; // the passes before it count the roll-up on the walk
  // Run before each pass (Pass 0, 1, ...).
  void (*Change)(int Pass, KClusterFoldWorld &W);
};

} // namespace

// The roll-up counted along the cluster pass's node walk leaves every node, partition,
// statistic and log line as the roll-up run after the pass, over several iterations with
// jobs starting and ending (the pass changes the nodes the roll-up reads), nodes changed,
// added and taken out of the table, a node in no partition, partitions emptied and destroyed,
// an unnamed node, and the cases where only the roll-up after the pass is right (the global
// node counted while a job runs on it, a system job).
TEST_F(KClusterTest, RollUpAlongTheNodeWalkEqualsTheRollUpAfterIt)
{
  // The changes are planned by pass number and build on each other. They run before the pass of
  // that number, so its result already has to show them.
  const KClusterFoldRow Rows[] = {
      {"jobs start and end, nodes change",
       6, 6,
       [](int Pass, KClusterFoldWorld &W) {
         switch (Pass) {
         case 1: W.Js.push_back(Job("a", 2, kjsRunning, {{W.Ns[1], 2}, {W.Ns[2], 1}})); break;
         case 2: W.Js.push_back(Job("b", 8, kjsStarting, {{W.Ns[3], 1}})); break;
         case 3: W.Js[0]->State = kjsCompleted; break;
         case 4:
           W.Ns[4]->State = W.Ns[4]->EState = knsDown;
           W.Ns[0]->CRes.Mem = 512;
           W.Ns[0]->ARes.Mem = 256;
           W.Ns[5]->TaskCount = 3;
           break;
         case 5:
           bmset(&W.Ns[2]->FeatureBM, 5);
           bmset(&W.Ns[3]->Classes, 3);
           // n5 was put into p2 when the world was made, so this moves it, and both partitions'
           // totals have to change.
           KParAddNode(W.P1, W.Ns[5]);
           break;
         default: break;
         }
       }},
      {"nodes added and taken out, one in no partition",
       6, 6,
       [](int Pass, KClusterFoldWorld &W) {
         bmset(&KSched.Flags, kschedfEnableDynamicNodes);
         if (Pass == 1) {
           knode_t *N = Node("loose", 4);
           W.Ns.push_back(N);
           W.Js.push_back(Job("c", 1, kjsRunning, {{N, 2}}));
         }
         if (Pass == 2) {
           EXPECT_EQ(SUCCESS, KNodeTableRemoveNode(W.Ns[2], kdnrrDeleted));
           // The record is gone from the table; the loops that follow skip null entries.
           W.Ns[2] = nullptr;
         }
         if (Pass == 3) {
           knode_t *N = Node("added", 16); // may fill the freed slot
           KParAddNode(W.P2, N);
           W.Ns.push_back(N);
         }
         if (Pass == 4) {
           for (size_t I = W.Ns.size(); I-- > 4;)
             if (W.Ns[I] != nullptr) {
               EXPECT_EQ(SUCCESS, KNodeTableRemoveNode(W.Ns[I], kdnrrDeleted));
               W.Ns[I] = nullptr;
             }
         }
         if (Pass == 5)
           W.Ns.push_back(Node("late", 2)); // in no partition
       }},
      {"a partition emptied and destroyed",
       4, 4,
       [](int Pass, KClusterFoldWorld &W) {
         if (Pass == 1) {
           // The flag is set in the same pass that moves p2's nodes to p1, so the roll-up itself
           // finds the partition empty and has to deal with its removal.
           bmset(&W.P2->Flags, kpfDestroyIfEmpty);
           for (knode_t *N : W.Ns)
             if (N->PtIndex == W.P2->Index)
               KParAddNode(W.P1, N);
         }
         if (Pass == 2)
           W.Js.push_back(Job("d", 1, kjsRunning, {{W.Ns[0], 1}}));
       }},
      {"an unnamed node in a partition",
       3, 3,
       [](int Pass, KClusterFoldWorld &W) {
         if (Pass == 1) {
           // Blanks the first character alone, so writing it back in pass 2 restores the name. The
           // 1 available processor is a value the pass would not leave on a free node, so the
           // roll-up has to take it as it finds it.
           W.Ns[3]->Name[0] = '\0';
           W.Ns[3]->ARes.Procs = 1;
           W.Js.push_back(Job("e", 1, kjsRunning, {{W.Ns[4], 1}}));
         }
         if (Pass == 2)
           W.Ns[3]->Name[0] = 'n';
       }},
      {"a record whose index is not its slot",
       3, 3,
       [](int Pass, KClusterFoldWorld &W) {
         if (Pass == 1) {
           W.Js.push_back(Job("x", 2, kjsRunning, {{W.Ns[4], 1}, {W.Ns[1], 1}}));
           W.Ns[4]->Index = W.Ns[1]->Index; // the walk stops taking slots there
         }
         // The nodes were added one after another, so one below n5's index is n4's own index, and
         // the record is consistent again.
         if (Pass == 2)
           W.Ns[4]->Index = W.Ns[5]->Index - 1;
       }},
      {"the global node counted, a job on it",
       3, 0,
       [](int Pass, KClusterFoldWorld &W) {
         if (Pass == 0) {
           knode_t *GN = Node("GLOBAL", 64);
           // Being in a partition makes the global node count in the roll-up. Its figures are
           // right only once the pass has finished, so this row expects no pass to count along the
           // walk.
           KParAddNode(W.P2, GN);
           KSched.GN = GN;
           W.Ns.push_back(GN);
         }
         if (Pass == 1)
           W.Js.push_back(Job("g", 1, kjsRunning, {{KSched.GN, 1}, {W.Ns[1], 1}}));
       }},
      {"a node in no partition before a node whose provisioning the pass logs",
       3, 3,
       [](int Pass, KClusterFoldWorld &W) {
         if (Pass != 1)
           return;
         W.Ns.push_back(Node("loose", 4));
         knode_t *N = Node("prov", 4);
         KParAddNode(W.P1, N);
         ASSERT_EQ(SUCCESS, KNodeParseOSList(N, &N->OSList, "linux,sles", kSet, FALSE));
         // Next and active OS are the same, with a request 60 seconds old, so the pass logs a
         // finished provisioning for this node. The order of that line and the roll-up's lines
         // about the loose node is what this row compares.
         N->NextOS = N->ActiveOS = KUMAGetIndex(keOpsys, "sles", kVerify);
         N->LastOSModRequestTime = (unsigned long)(KSched.Time - 60);
         W.Ns.push_back(N);
       }},
      {"a system job",
       3, 1,
       [](int Pass, KClusterFoldWorld &W) {
         if (Pass == 1) {
           // Dedicating 0 processors, the job leaves n2 idle during the walk; it turns active only
           // through the system job rule, so totals counted along the walk would be out of date.
           kjob_t *J = Job("s", 0, kjsRunning, {{W.Ns[2], 1}});
           bmset(&J->Flags, kjfSystemJob);
           W.Js.push_back(J);
         }
       }},
  };
  for (const KClusterFoldRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::vector<std::string> Got[2];
    std::string Logs[2];
    for (int Way = 0; Way < 2; Way++) {
      TearDown();
      SetUp();
      // The statistics are part of the picture and TearDown doesn't reset them, so the second way
      // would otherwise start from the first one's figures.
      KStatReset();
      KClusterRollUpAlong(Way == 0);
      TestLog.Start(3);
      KClusterFoldWorld W;
      kpar_t *G = nullptr;
      ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
      ASSERT_EQ(SUCCESS, KParAdd("p1", &W.P1));
      ASSERT_EQ(SUCCESS, KParAdd("p2", &W.P2));
      for (int I = 0; I < 6; I++) {
        knode_t *N = Node(("n" + std::to_string(I)).c_str(), 8);
        ASSERT_NE(nullptr, N);
        N->CRes.Mem = N->ARes.Mem = 64;
        // Even nodes go to p1 and odd ones to p2, so neighbouring table slots belong to different
        // partitions and the walk has to switch between their totals.
        KParAddNode((I % 2 == 0) ? W.P1 : W.P2, N);
        bmset(&N->FeatureBM, 1 + I % 3);
        bmset(&N->Classes, 2);
        W.Ns.push_back(N);
      }
      // Takes 4 of 8 processors on n0 and all 8 on n5, giving one active and one busy node, one in
      // each partition, from the first pass on.
      W.Js.push_back(Job("first", 4, kjsRunning, {{W.Ns[0], 1}, {W.Ns[5], 2}}));
      for (int Pass = 0; Pass < R.Passes; Pass++) {
        R.Change(Pass, W);
        // One iteration: the usage cleared, the pass with its roll-up, the second roll-up.
        ASSERT_EQ(SUCCESS, KClusterClearUsage());
        ASSERT_EQ(SUCCESS, KClusterUpdateNodeState(0, true));
        // Makes sure the quicker way was really taken where it is allowed, and not taken where it
        // would be wrong; comparing the pictures alone could not tell.
        if (Way == 0)
          EXPECT_EQ(Pass < R.AlongBelow, KClusterRollUpAlongSlots() > 0) << "pass " << Pass;
        else
          EXPECT_EQ(0, KClusterRollUpAlongSlots());
        Got[Way].push_back("pass " + std::to_string(Pass) + "\n" + KClusterFoldPicture());
        // Run a second time on the same nodes, since the roll-up along the walk must leave behind
        // a state from which an ordinary roll-up gives the same result.
        ASSERT_EQ(1, KParUpdate(&KPar[0], false, false));
        Got[Way].push_back("pass " + std::to_string(Pass) + " again\n" + KClusterFoldPicture());
      }
      Logs[Way] = KClusterFoldLines(TestLog.Text());
      // The global node is in the table that TearDown resets next.
      KSched.GN = nullptr;
    }
    KClusterRollUpAlong(true);
    ASSERT_EQ(Got[0].size(), Got[1].size());
    for (size_t I = 0; I < Got[0].size(); I++)
      EXPECT_EQ(Got[1][I], Got[0][I]);
    // Compared after the pictures and as a whole, so the lines' order counts too and not just
    // their presence.
    EXPECT_EQ(Logs[1], Logs[0]);
  }
}
