#include "KBFFirstFit.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../../../src/kuvo/sched/cycle/KBFInt.h"
#include "KBFTestModel.h"
#include "KNL.h"
#include "KReq.h"
#include "KRsvDir.h"
#include "KUMem.h"
#include "KUBitmap.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"

namespace {

using KBFFFStrings = std::vector<std::string>;

// An active topology allocator that answers by node count (no entry: no fit) and counts its
// placement searches.
class KBFFFTopo : public NullTopoNodeAlloc {
 public:
  bool IsNoOp() const override { return false; }
  int FindFirstFit(kjob_t *J, const knl_t *, unsigned long StartTime) override
  {
    Searches++;
    EXPECT_EQ(0u, StartTime) << "backfill asks for a placement now";
    const auto It = Fits.find(J->Req[0]->NodeCount);
    return (It != Fits.end()) ? It->second : 0;
  }
  std::map<int, int> Fits;
  int Searches = 0;
};

class KBFFirstFitTest : public KBFTest {
 protected:
  // Gives J the task-count alternatives TL (0-ended) with walltimes WL (one per entry).
  static void Alternatives(kjob_t *J, const std::vector<int> &TL, const std::vector<long> &WL)
  {
    kreq_t *RQ = J->Req[0];
    std::memset(RQ->TaskRequestList, 0, sizeof(RQ->TaskRequestList));
    for (size_t I = 0; I < TL.size(); I++)
      RQ->TaskRequestList[I] = TL[I];
    for (size_t I = 0; I < WL.size(); I++)
      J->SpecWCLimit[I] = WL[I];
    RQ->TaskCount = TL[0];
    J->Request.TC = TL[0];
    J->TotalProcCount = TL[0];
    J->WCLimit = static_cast<unsigned long>(WL[0]);
  }
};

} // namespace

// Every job that can be placed starts at once, in list order, on what earlier starts left;
// each started job is marked backfilled and counted; the call reports the partition.
TEST_F(KBFFirstFitTest, StartsEveryJobThatFitsInListOrder)
{
  CaptureLog(9);
  BFNode("n1", 4);
  kjob_t *A = Idle("a", 2);
  kjob_t *B = Idle("b", 4);
  kjob_t *C = Idle("c", 2);
  kjob_t *D = Idle("d", 1);
  KPar[1].IdleNodes = 1;
  KPar[1].ARes.Procs = 4;
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_EQ((KBFFFStrings{"a", "c"}), KBFRec.Starts);
  EXPECT_EQ((KBFFFStrings{"a", "c"}), KBFRec.BFUsage);
  for (kjob_t *J : {A, C}) {
    SCOPED_TRACE(J->Name);
    EXPECT_EQ(kjsRunning, J->State);
    EXPECT_EQ(TRUE, bmisset(&J->SysFlags, kjfBackfill));
  }
  for (kjob_t *J : {B, D}) {
    SCOPED_TRACE(J->Name);
    EXPECT_EQ(kjsIdle, J->State);
    EXPECT_EQ(FALSE, bmisset(&J->SysFlags, kjfBackfill));
  }
  EXPECT_EQ(4, KStat.EvalJC);
  EXPECT_TRUE(Logged("KBFFirstFit(BFQueue,0,BFNodeList,3600,1,4,base)"));
  EXPECT_TRUE(Logged("KBFFirstFit:  job c.0 started"));
  EXPECT_TRUE(Logged("Partition base nodes/procs available 1/4 (4 jobs examined)."));
  EXPECT_TRUE(Logged("0 jobs skipped due to topology constraints, 0 topology tests performed"));
}

// The working maps are kept from one call to the next: nothing an earlier call left in them
// holds back the next, and the nodes it used up (marked so in its maps) are offered again once
// they are free.
TEST_F(KBFFirstFitTest, NodesAnEarlierCallUsedUpAreOfferedAgainOnceFree)
{
  knode_t *N1 = BFNode("n1", 4);
  knode_t *N2 = BFNode("n2", 4);
  const char *Names[] = {"a", "b", "c"};
  kjob_t *Last = nullptr;
  for (const char *Name : Names) {
    SCOPED_TRACE(Name);
    // The job the last call started has ended: nothing of it is left on the nodes.
    if (Last != nullptr) {
      KRsvDirJobReleaseRsv(Last, TRUE, TRUE);
      Last->State = Last->EState = kjsCompleted;
    }
    List.clear();
    KBFRec.Starts.clear();
    for (knode_t *N : {N1, N2}) {
      N->DRes.Procs = 0;
      N->ARes.Procs = N->CRes.Procs;
      N->State = N->EState = knsIdle;
      N->RMap.clear();
      N->JMap.clear();
    }
    // Every job asks for both nodes whole.
    kjob_t *J = Idle(Name, 8);
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
    EXPECT_EQ((KBFFFStrings{Name}), KBFRec.Starts);
    EXPECT_EQ(kjsRunning, J->State);
    Last = J;
  }
}

TEST_F(KBFFirstFitTest, EmptyListOrFailedManagerTriesNoJob)
{
  CaptureLog(9);
  BFNode("n1", 4);
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_TRUE(Logged("Partition base nodes/procs available 0/0 (0 jobs examined)."));

  // A manager at its failure limit in this iteration starts nothing.
  CaptureLog(9);
  Idle("a", 1);
  Idle("b", 1);
  KRM[1].FailIteration = KSched.Iteration;
  KRM[1].FailCount = 2;
  KRM[1].MaxFailCount = 2;
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_TRUE(KBFRec.Starts.empty());
  EXPECT_EQ(0, KStat.EvalJC);
  EXPECT_TRUE(Logged("(2 jobs examined)."));
  // One failure short of the limit, or a failure in an earlier iteration, stops nothing.
  KRM[1].FailCount = 1;
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_EQ((KBFFFStrings{"a", "b"}), KBFRec.Starts);
}

// A job stopped by a gate is not evaluated; the walk goes on with the next job.
TEST_F(KBFFirstFitTest, GatesSkipJobsBeforeEvaluation)
{
  struct Row {
    const char *Name;
    void (*Make)(kjob_t *J);
    const char *WantLog; // "" = the job leaves no rejection line
  };
  const Row Rows[] = {
      {"time locked", [](kjob_t *J) { bmset(&J->IFlags, kjifReqTimeLock); },
       "job x rejected in partition base (time locked)"},
      {"failed billing reservation", [](kjob_t *J) { bmset(&J->IFlags, kjifBillingReserveFailure); },
       ""},
      {"sync master that cannot combine",
       [](kjob_t *J) {
         kdepend_t **Tail = &J->Depend;
         for (int I = 0; I <= 32; I++) {
           *Tail = new kdepend_t{};
           (*Tail)->Type = (I == 0) ? kdJobSyncMaster : kdJobSyncSlave;
           KUStrDup(&(*Tail)->Value, ("s." + std::to_string(I)).c_str());
           Tail = &(*Tail)->NextAnd;
         }
       },
       "job x rejected in partition base (dependency)"},
      {"expected state not idle", [](kjob_t *J) { J->EState = kjsStarting; }, ""},
      {"state not idle", [](kjob_t *J) { J->State = kjsHold; }, ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(9);
    BFNode("n1", 4);
    kjob_t *X = Idle("x", 1);
    R.Make(X);
    kjob_t *Y = Idle("y", 1);
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
    EXPECT_EQ(KBFFFStrings{"y"}, KBFRec.Starts);
    EXPECT_EQ(kjsRunning, Y->State);
    EXPECT_EQ(1, KStat.EvalJC) << "only y was evaluated";
    EXPECT_FALSE(Logged("evaluating job[0] x.0"));
    if (R.WantLog[0] != '\0') {
      EXPECT_TRUE(Logged(R.WantLog));
    } else {
      EXPECT_FALSE(Logged("job x rejected"));
    }
  }
}

// Each distinct alternative is tried; the one of most processors starts (the earlier on a
// tie) with its task count and walltime, on nodes allocated for that alternative.
TEST_F(KBFFirstFitTest, AlternativeOfMostProcessorsStarts)
{
  struct Row {
    const char *Name;
    std::vector<int> TL;
    std::vector<long> WL;
    int WantTC;
    long WantWall;
    KBFFFStrings Evaluated, Skipped; // "m.<index>" evaluated or never looked at
  };
  const Row Rows[] = {
      {"repeated entry skipped, 8 of 2,2,8,4 wins", {2, 2, 8, 4}, {3600, 3600, 1800, 900}, 8,
       1800, {"m.0", "m.2", "m.3"}, {"m.1"}},
      {"best is not the last allocated", {2, 8, 4}, {3600, 1200, 900}, 8, 1200,
       {"m.0", "m.1", "m.2"}, {}},
      {"equal processors: the earlier wins", {4, 2, 4}, {3600, 600, 300}, 4, 3600,
       {"m.0", "m.1", "m.2"}, {}},
      {"walltime 0 takes the current one", {2, 4}, {3000, 0}, 4, 3000, {"m.0", "m.1"}, {}},
      {"alternative above the window passed over", {2, 16}, {3600, 60}, 2, 3600, {"m.0"},
       {"m.1"}},
      {"best first, the last repeated after it", {8, 2, 2}, {3600, 600, 300}, 8, 3600,
       {"m.0", "m.1"}, {"m.2"}},
      {"best last, repeated after it", {2, 8, 8}, {3600, 1200, 300}, 8, 1200, {"m.0", "m.1"},
       {"m.2"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(9);
    knode_t *N1 = BFNode("n1", 8);
    kjob_t *M = Idle("m", 1);
    Alternatives(M, R.TL, R.WL);
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
    ASSERT_EQ(KBFFFStrings{"m"}, KBFRec.Starts);
    EXPECT_EQ(R.WantTC, M->Req[0]->TaskCount);
    EXPECT_EQ(R.WantTC, M->Req[0]->TaskRequestList[0]);
    EXPECT_EQ(R.WantTC, M->Request.TC);
    EXPECT_EQ(R.WantWall, M->SpecWCLimit[0]);
    ASSERT_EQ(1u, N1->JMap.count("m"));
    EXPECT_EQ(R.WantTC, N1->JMap["m"]) << "the nodes of the chosen alternative";
    for (const std::string &E : R.Evaluated)
      EXPECT_TRUE(Logged("KBFFirstFit:  evaluating job[0] " + E + " ")) << E;
    for (const std::string &E : R.Skipped)
      EXPECT_FALSE(Logged("KBFFirstFit:  evaluating job[0] " + E + " ")) << E;
    EXPECT_EQ(1, KStat.EvalJC) << "a job counts once, whatever its alternatives";
  }
}

// A job that is evaluated but not started keeps its own shape: no alternative fits, or the
// resource manager refuses the start.
TEST_F(KBFFirstFitTest, JobNotStartedKeepsItsOwnShape)
{
  for (bool Refused : {false, true}) {
    SCOPED_TRACE(Refused ? "start refused" : "nothing fits");
    TearDown();
    SetUp();
    CaptureLog(9);
    knode_t *N1 = BFNode("n1", 8);
    if (!Refused)
      Running("r", N1, 7);
    kjob_t *M = Idle("m", 1);
    Alternatives(M, {2, 4}, {3600, 900});
    if (Refused)
      KBFRec.Refuse = {"m"};
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
    const KBFFFStrings Want = Refused ? KBFFFStrings{"m"} : KBFFFStrings{};
    EXPECT_EQ(Want, KBFRec.Starts);
    EXPECT_NE(kjsRunning, M->State);
    EXPECT_EQ(2, M->Req[0]->TaskCount);
    EXPECT_EQ(2, M->Req[0]->TaskRequestList[0]);
    EXPECT_EQ(4, M->Req[0]->TaskRequestList[1]);
    EXPECT_EQ(2, M->Request.TC);
    EXPECT_EQ(2, M->TotalProcCount);
    EXPECT_EQ(3600, M->SpecWCLimit[0]);
    EXPECT_TRUE(KBFRec.BFUsage.empty());
    EXPECT_TRUE(KBFRec.Reserved.empty()) << "no preemption was needed";
    EXPECT_EQ(Refused, Logged("Cannot start job m."));
    if (Refused) {
      EXPECT_EQ(2, M->Alloc.TC);
    }
  }
}

// After a job of at least the chunk size was passed over, smaller jobs are blocked for the
// rest of the call, and the block lasts BFCHUNKDURATION when no block was in force.
TEST_F(KBFFirstFitTest, ChunkingBlocksSmallJobsAfterALargeOne)
{
  struct Row {
    const char *Name;
    long BlockTime; // global BFChunkBlockTime before the call, from now (0: none)
    bool WantSmall;
    long WantBlockTime; // after the call, from now
  };
  const Row Rows[] = {
      {"chunking starts and blocks for the duration", 0, false, 600},
      {"block time in the past: chunking off", -10, true, -10},
      {"block time ahead is kept", 100, false, 100},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(9);
    KPar[0].BFChunkSize = 4;
    KPar[0].BFChunkDuration = 600;
    KPar[0].BFChunkBlockTime = (R.BlockTime == 0) ? 0 : KTEST_NOW + R.BlockTime;
    BFNode("n1", 8);
    Idle("big", 8);
    kjob_t *Small = Idle("small", 2);
    kjob_t *Exact = Idle("exact", 4);
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit, 4));
    const KBFFFStrings Want =
        R.WantSmall ? KBFFFStrings{"small", "exact"} : KBFFFStrings{"exact"};
    EXPECT_EQ(Want, KBFRec.Starts);
    EXPECT_EQ(R.WantSmall ? kjsRunning : kjsIdle, Small->State);
    EXPECT_EQ(kjsRunning, Exact->State) << "a job of the chunk size still runs";
    EXPECT_EQ(!R.WantSmall,
              Logged("KBFFirstFit:  job small.0 blocked by chunking (P: 2 T: 3600)"));
    EXPECT_EQ(KTEST_NOW + R.WantBlockTime, KPar[0].BFChunkBlockTime);
  }
}

// The filter searches a node count once: failures stay known for the call (unless features
// or an advance reservation narrowed the search), successes until a job starts, both until a
// preemption is counted.
TEST_F(KBFFirstFitTest, TopologyFilterCachesNodeCounts)
{
  CaptureLog(9);
  KBFFFTopo Topo;
  Topo.Fits = {{4, 1}};
  BFTopoState S;
  __KBFTopoInit(&S, &KPar[1]);
  S.TANodeAlloc = &Topo;

  auto Make = [this](const char *Name, int NC) {
    kjob_t *J = Idle(Name, NC);
    J->Req[0]->NodeCount = NC;
    return J;
  };
  kjob_t *F2 = Make("f2", 2);
  bmset(&F2->Req[0]->ReqFBM, 3);
  kjob_t *A2 = Make("a2", 2);
  kjob_t *B2 = Make("b2", 2);
  kjob_t *A4 = Make("a4", 4);
  kjob_t *Multi = Make("multi", 2);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(Multi, &RQ));
  RQ->DRes.Procs = 1;
  kjob_t *Zero = Make("zero", 0);
  kjob_t *Huge = Make("huge", 65);

  enum KBFFFEvent { None, Started, Preempted };
  struct Step {
    const char *Name;
    KBFFFEvent Before;
    kjob_t *J;
    int Want, WantSearches, WantSkipped;
  };
  const Step Steps[] = {
      {"features: searched, not cached", None, F2, FAILURE, 1, 0},
      {"features: searched again", None, F2, FAILURE, 2, 0},
      {"no fit is found and cached", None, A2, FAILURE, 3, 1},
      {"same count is pre-filtered", None, B2, FAILURE, 3, 2},
      {"a fit is found", None, A4, SUCCESS, 4, 2},
      {"a known fit is not searched", None, A4, SUCCESS, 4, 2},
      {"after a start a fit is searched again", Started, A4, SUCCESS, 5, 2},
      {"a start keeps known failures", Started, B2, FAILURE, 5, 3},
      {"a preemption clears both", Preempted, B2, FAILURE, 6, 4},
      {"several requirements pass", None, Multi, SUCCESS, 6, 4},
      {"no node count passes", None, Zero, SUCCESS, 6, 4},
      {"more nodes than the table holds fail", None, Huge, FAILURE, 6, 5},
  };
  for (const Step &T : Steps) {
    SCOPED_TRACE(T.Name);
    if (T.Before == Started)
      __KBFTopoJobStarted(&S);
    if (T.Before == Preempted)
      KStat.TotalPreemptJobs++;
    EXPECT_EQ(T.Want, __KBFCheckTopologyFit(T.J, NL, &S));
    EXPECT_EQ(T.WantSearches, Topo.Searches);
    EXPECT_EQ(T.WantSearches, S.TopoTests);
    EXPECT_EQ(T.WantSkipped, S.JobsSkipped);
  }
  EXPECT_TRUE(Logged("b2: skipping due to pre-filtered size 2"));
  EXPECT_TRUE(Logged("a4: skipping topology test due to known-available size 4"));
  EXPECT_TRUE(Logged("found at least one topology-friendly space of size 4"));
  EXPECT_TRUE(Logged("a2: skipping due to no topology-friendly space of size 2"));
  EXPECT_TRUE(Logged("clearing cached topology info due to preempted jobs"));

  // A no-operation allocator lets every job through unsearched.
  NullTopoNodeAlloc NoOp;
  S.TANodeAlloc = &NoOp;
  EXPECT_EQ(SUCCESS, __KBFCheckTopologyFit(B2, NL, &S));
  EXPECT_EQ(SUCCESS, __KBFCheckTopologyFit(Huge, NL, &S));
}

// First fit asks the partition's allocator before it evaluates a job.
TEST_F(KBFFirstFitTest, TopologyFilterSkipsJobsInTheWalk)
{
  CaptureLog(9);
  auto *Topo = new KBFFFTopo; // owned by the partition from here
  KPar[1].TANodeAlloc = Topo;
  BFNode("n1", 4);
  for (const char *Name : {"a", "b"})
    Idle(Name, 1)->Req[0]->NodeCount = 1;
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_TRUE(KBFRec.Starts.empty());
  EXPECT_EQ(0, KStat.EvalJC);
  EXPECT_EQ(1, Topo->Searches);
  EXPECT_TRUE(Logged("2 jobs skipped due to topology constraints, 1 topology tests performed"));
}

// A start that fails after the selection preempted jobs leaves the job a QOS reservation
// that expires two minutes later; a plain refused start reserves nothing.
TEST_F(KBFFirstFitTest, FailedPreemptingStartReservesForTwoMinutes)
{
  CaptureLog(9);
  for (const char *Name : {"n1", "n2", "n3", "n4"})
    BFNode(Name, 4);
  Running("b1", Nodes[2], 4);
  Running("b2", Nodes[3], 4);
  KPar[0].ARes.Procs = KPar[1].ARes.Procs = 8; // idle processors
  kjob_t *P = Idle("p", 12);
  bmset(&P->Flags, kjfPreemptor);
  KBFRec.Refuse = {"p"};
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit, 16));
  EXPECT_EQ(KBFFFStrings{"b1"}, KBFRec.Preempted);
  EXPECT_EQ(KBFFFStrings{"p"}, KBFRec.Starts);
  EXPECT_EQ(KBFFFStrings{"p:-:0:" + std::to_string(kjrQOSReserved) + ":0"}, KBFRec.Reserved);
  ASSERT_NE(nullptr, P->Rsv);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 120), P->Rsv->ExpireTime);
  EXPECT_FALSE(Logged("Cannot start job p.")) << "the reservation replaces the report";

  // Without a reservation made, the job's reservation is not touched.
  TearDown();
  SetUp();
  for (const char *Name : {"n1", "n2", "n3", "n4"})
    BFNode(Name, 4);
  Running("b1", Nodes[2], 4);
  Running("b2", Nodes[3], 4);
  KPar[0].ARes.Procs = KPar[1].ARes.Procs = 8;
  kjob_t *Q = Idle("q", 12);
  bmset(&Q->Flags, kjfPreemptor);
  KBFRec.Refuse = {"q"};
  KBFRec.ReserveFails = true;
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit, 16));
  EXPECT_EQ(1u, KBFRec.Reserved.size());
  EXPECT_EQ(nullptr, Q->Rsv);
}

// Virtual walltime: the job is placed again for its original limit (never preempting for it)
// and starts with the virtual limit.
TEST_F(KBFFirstFitTest, VirtualWalltimeSelectsForTheOriginalLimit)
{
  struct Row {
    const char *Name;
    bool Busy; // two of the four nodes are busy: preemption would be needed
    bool WantStart;
  };
  const Row Rows[] = {
      {"fits idle nodes", false, true},
      {"needs preemption: not allowed with a scaled limit", true, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    for (const char *Name : {"n1", "n2", "n3", "n4"})
      BFNode(Name, 4);
    if (R.Busy) {
      Running("b1", Nodes[2], 4);
      Running("b2", Nodes[3], 4);
      KPar[0].ARes.Procs = KPar[1].ARes.Procs = 8;
    }
    kjob_t *V = Idle("v", 12, 1800);
    bmset(&V->Flags, kjfPreemptor);
    V->OrigWCLimit = 3600;
    V->VWCLimit = 1800;
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit, 16));
    EXPECT_TRUE(KBFRec.Preempted.empty());
    EXPECT_EQ(R.WantStart ? kjsRunning : kjsIdle, V->State);
    EXPECT_EQ(FALSE, bmisset(&V->Flags, kjfIgnIdleJobRsv)) << "set only for the selection";
    if (R.WantStart) {
      EXPECT_EQ(1800u, V->WCLimit);
      EXPECT_EQ(1800, V->SpecWCLimit[0]);
      EXPECT_EQ(1800, V->SpecWCLimit[1]);
    }
  }
}

// A sync master is evaluated and started as one job with its sync jobs; the listed master is
// the one marked and counted as backfilled.
TEST_F(KBFFirstFitTest, SyncMasterStartsCombinedWithItsSyncJobs)
{
  knode_t *N1 = BFNode("n1", 2);
  knode_t *N2 = BFNode("n2", 1);
  kjob_t *M = Idle("m", 2);
  M->Depend = new kdepend_t{};
  M->Depend->Type = kdJobSyncMaster;
  KUStrDup(&M->Depend->Value, "1");
  M->Depend->NextAnd = new kdepend_t{};
  M->Depend->NextAnd->Type = kdJobSyncMaster;
  KUStrDup(&M->Depend->NextAnd->Value, "s");
  kjob_t *S = Idle("s", 1);
  List.pop_back(); // the sync job is not a candidate of its own
  S->Depend = new kdepend_t{};
  S->Depend->Type = kdJobSyncSlave;
  KUStrDup(&S->Depend->Value, "m");
  EXPECT_EQ(SUCCESS, Run(KBFFirstFit));
  EXPECT_EQ((KBFFFStrings{"m", "s"}), KBFRec.Starts);
  EXPECT_EQ(kjsRunning, M->State);
  EXPECT_EQ(kjsRunning, S->State);
  EXPECT_EQ(KBFFFStrings{"m"}, KBFRec.BFUsage);
  EXPECT_EQ(TRUE, bmisset(&M->SysFlags, kjfBackfill));
  EXPECT_EQ(2, N1->JMap["m"]);
  EXPECT_EQ(1, N2->JMap["s"]);
  EXPECT_EQ(1, KStat.EvalJC);
}

// A job over its user's active job limit is not started whether or not the window could
// hold it; at a verbosity that shows it, its limit line is written even when the window's
// nodes hold too few of its tasks now, and at the usual verbosity no line names it.
TEST_F(KBFFirstFitTest, JobOverItsLimitsIsPassedOverWhetherOrNotItFits)
{
  struct Row {
    const char *Name;
    int TC;        // tasks asked; n1 holds 4
    int Verbosity;
    bool WantLimitLine;
  };
  const Row Rows[] = {
      {"fits, traced", 2, 9, true},
      {"too wide, traced", 6, 9, true},
      {"fits, usual verbosity", 2, 1, false},
      {"too wide, usual verbosity", 6, 1, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    BFNode("n1", 4);
    User.L.ActivePolicy.HLimit[kptMaxJob][0] = 1;
    User.L.ActivePolicy.SLimit[kptMaxJob][0] = 1;
    User.L.ActivePolicy.Usage[kptMaxJob][0] = 1;
    kjob_t *J = Idle("over", R.TC);
    KPar[1].IdleNodes = 1;
    KPar[1].ARes.Procs = 4;
    CaptureLog(R.Verbosity);
    EXPECT_EQ(SUCCESS, Run(KBFFirstFit, 8));
    EXPECT_TRUE(KBFRec.Starts.empty());
    EXPECT_EQ(kjsIdle, J->State);
    EXPECT_EQ(R.WantLimitLine, Logged("job over.0 does not meet active fairness policies"));
    if (R.Verbosity < 3) {
      EXPECT_FALSE(Logged("over"));
    }
  }
}
