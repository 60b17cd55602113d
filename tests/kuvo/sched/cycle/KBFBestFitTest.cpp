#include "KBFFirstFit.h"

#include <string>
#include <vector>

#include "../../../../src/kuvo/sched/cycle/KBFInt.h"
#include "KBFTestModel.h"
#include "KNL.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

using KBFBFStrings = std::vector<std::string>;

class KBFBestFitTest : public KBFTest {
 protected:
  // n1..n<Count>, four processors each.
  void FourProcNodes(int Count)
  {
    for (int I = 1; I <= Count; I++)
      BFNode(("n" + std::to_string(I)).c_str(), 4);
  }
  // Runs preemption backfill over the candidate list with NodesAvailable and ProcsAvailable.
  int Preempt(int NodesAvailable, int ProcsAvailable)
  {
    if (NC == 0)
      Window();
    List.push_back(nullptr);
    const int RC = KBFPreempt(List.data(), kptDefault, NL, 3600, NodesAvailable,
                              ProcsAvailable, &KPar[1]);
    return RC; // the list keeps its terminator: tests read the marks
  }
  bool IsUsed(int Index) const { return __KBFIsUsed(List[Index]); }
};

} // namespace

// Each scan starts the placeable job of highest metric value (the earlier on a tie), then the
// list is scanned again with what is left.
TEST_F(KBFBestFitTest, MetricOrdersTheStarts)
{
  struct Job {
    const char *Name;
    int Procs;
    long Wall;
  };
  struct Row {
    const char *Name;
    KBFMetricEnum ParMetric, GlobalMetric;
    std::vector<Job> Jobs;
    KBFBFStrings Want;
  };
  const Row Rows[] = {
      {"PROCS: both eights, then the four", kbfmProcs, kbfmProcs,
       {{"a", 4, 3600}, {"b", 8, 3600}, {"c", 8, 3600}}, {"b", "c", "a"}},
      {"NODES ranks as PROCS", kbfmNodes, kbfmProcs,
       {{"a", 4, 3600}, {"b", 8, 3600}, {"c", 8, 3600}}, {"b", "c", "a"}},
      {"PROCSECONDS: 2 for 10000 s before 8 for 1000 s", kbfmPS, kbfmProcs,
       {{"a", 8, 1000}, {"b", 2, 10000}}, {"b", "a"}},
      {"SECONDS: the longest first", kbfmWalltime, kbfmProcs,
       {{"a", 8, 1000}, {"b", 2, 10000}, {"c", 4, 5000}}, {"b", "c", "a"}},
      {"partition without a metric takes the global one", kbfmNONE, kbfmPS,
       {{"a", 8, 1000}, {"b", 2, 10000}}, {"b", "a"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(9);
    FourProcNodes(5);
    KPar[1].BFMetric = R.ParMetric;
    KPar[0].BFMetric = R.GlobalMetric;
    for (const Job &J : R.Jobs)
      Idle(J.Name, J.Procs, J.Wall);
    EXPECT_EQ(SUCCESS, Run(KBFBestFit, 20));
    EXPECT_EQ(R.Want, KBFRec.Starts);
    EXPECT_EQ(R.Want, KBFRec.BFUsage);
    for (kjob_t *J : List) {
      SCOPED_TRACE(J->Name);
      EXPECT_EQ(kjsRunning, J->State);
      EXPECT_EQ(TRUE, bmisset(&J->SysFlags, kjfBackfill));
    }
    const Job &First = R.Jobs[0];
    EXPECT_TRUE(Logged("Job '" + std::string(First.Name) + "' located best-fit resources: " +
                       std::to_string(First.Procs) + " processors for " +
                       std::to_string(First.Wall) + " seconds."));
    EXPECT_EQ(1, LogCount("no jobs found to backfill"));
    EXPECT_TRUE(Logged("KBFBestFit(BFQueue,DEFAULT,BFNodeList,3600,5,20,base)"));
  }
}

// Processors taken by earlier starts in the call rule a candidate out, even where the nodes
// still have room.
TEST_F(KBFBestFitTest, ProcessorsLeftRuleOutLaterCandidates)
{
  CaptureLog(9);
  BFNode("n1", 16);
  Idle("a", 6);
  kjob_t *B = Idle("b", 4);
  EXPECT_EQ(SUCCESS, Run(KBFBestFit, 8));
  EXPECT_EQ(KBFBFStrings{"a"}, KBFRec.Starts);
  EXPECT_EQ(kjsIdle, B->State);
  EXPECT_TRUE(Logged("ignoring BF job 'b' (p: 4 t: 3600), a is better"));
  EXPECT_EQ(0, LogCount("attempting BF backfill with job 'b'"));
}

// A candidate that fails only the feasibility step is tried again in every scan; one whose
// selection fails is ruled out for the call.
TEST_F(KBFBestFitTest, FeasibilityFailureStaysSelectionFailureIsRuledOut)
{
  CaptureLog(9);
  knode_t *N1 = BFNode("n1", 4);
  Running("r", N1, 2);
  kjob_t *Feat = Idle("feat", 3);
  KNodeFeatureGetIndex("gpu", kAdd, &Feat->Req[0]->ReqFBM); // a feature no node has
  kjob_t *Sel = Idle("sel", 4);
  Idle("a", 1);
  Idle("b", 1);
  EXPECT_EQ(SUCCESS, Run(KBFBestFit, 8)); // processors are not what stops "feat"
  EXPECT_EQ((KBFBFStrings{"a", "b"}), KBFRec.Starts);
  EXPECT_EQ(kjsIdle, Feat->State);
  EXPECT_EQ(kjsIdle, Sel->State);
  EXPECT_EQ(3, LogCount("cannot locate adequate feasible tasks for job feat:0 in partition base"))
      << "one per scan: two starts and the last, empty scan";
  EXPECT_EQ(1, LogCount("cannot select tasks for job 'sel'"));
  EXPECT_TRUE(Logged("ignoring BF job 'b' (p: 1 t: 3600), a is better"));
  EXPECT_TRUE(Logged("Partition base nodes/procs available 0/0 (4 jobs examined)."));
}

// The best candidate's start fails although its selection preempted jobs: a QOS reservation
// expiring two minutes later, and the scans go on.
TEST_F(KBFBestFitTest, FailedPreemptingStartReservesForTwoMinutes)
{
  CaptureLog(9);
  FourProcNodes(4);
  Running("b1", Nodes[2], 4);
  Running("b2", Nodes[3], 4);
  KPar[0].ARes.Procs = KPar[1].ARes.Procs = 8; // idle processors
  kjob_t *P = Idle("p", 12);
  bmset(&P->Flags, kjfPreemptor);
  KBFRec.Refuse = {"p"};
  // The scan's selection preempts already; the start's selection must be free to again.
  KSched.NoWaitPreemption = TRUE;
  EXPECT_EQ(SUCCESS, Run(KBFBestFit, 16));
  EXPECT_EQ(KBFBFStrings{"p"}, KBFRec.Starts);
  EXPECT_FALSE(KBFRec.Preempted.empty());
  EXPECT_EQ(KBFBFStrings{"p:-:0:" + std::to_string(kjrQOSReserved) + ":0"}, KBFRec.Reserved);
  ASSERT_NE(nullptr, P->Rsv);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 120), P->Rsv->ExpireTime);
  EXPECT_EQ(1, LogCount("no jobs found to backfill"));
}

TEST_F(KBFBestFitTest, PreemptRefusesAnEmptyList)
{
  CaptureLog(9);
  FourProcNodes(1);
  Window();
  EXPECT_EQ(FAILURE, KBFPreempt(nullptr, kptDefault, NL, 3600, 1, 4, &KPar[1]));
  EXPECT_TRUE(Logged("KBFPreempt(NULL,NodeList,3600,1,4,base)"));
  EXPECT_EQ(FAILURE, Preempt(1, 4));
  EXPECT_EQ(0, KStat.EvalJC);
}

// Jobs start by descending backfill priority, each marked a preemptee; a priority of 0 is
// never chosen; equal priorities go in list order.
TEST_F(KBFBestFitTest, PreemptStartsByDescendingPriority)
{
  struct Row {
    const char *Name;
    KBFPriorityEnum Policy;
    std::vector<long> Walls; // of jobs a, b, c
    KBFBFStrings Want;
  };
  const long Never = 2140000000L;
  const Row Rows[] = {
      {"shortest limit first", kbfpDuration, {500, 100, 300}, {"b", "c", "a"}},
      {"equal priorities in list order", kbfpNONE, {500, 100, 300}, {"a", "b", "c"}},
      {"priority 0 never starts", kbfpDuration, {Never, Never, Never}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    FourProcNodes(3);
    KPar[0].BFPriorityPolicy = R.Policy;
    const char *Names[] = {"a", "b", "c"};
    kjob_t *Jobs[3] = {};
    for (int I = 0; I < 3; I++)
      Jobs[I] = Idle(Names[I], 2, R.Walls[I]);
    EXPECT_EQ(SUCCESS, Preempt(3, 12));
    EXPECT_EQ(R.Want, KBFRec.Starts);
    EXPECT_EQ(R.Want, KBFRec.BFUsage);
    EXPECT_EQ(static_cast<int>(R.Want.size()), KStat.EvalJC);
    for (int I = 0; I < 3; I++) {
      SCOPED_TRACE(Names[I]);
      const bool Started = !R.Want.empty();
      EXPECT_EQ(Started, IsUsed(I)) << "a tried entry is marked, an untried one kept";
      if (!Started)
        continue;
      kjob_t *J = Jobs[I];
      EXPECT_EQ(TRUE, bmisset(&J->SpecFlags, kjfPreemptee));
      EXPECT_EQ(TRUE, bmisset(&J->SysFlags, kjfBackfill));
    }
  }
}

// What no longer fits the remaining nodes or processors is ruled out; a job that cannot be
// selected is reported and ruled out; the others still start.
TEST_F(KBFBestFitTest, PreemptRulesOutWhatNoLongerFits)
{
  CaptureLog(9);
  FourProcNodes(3);
  KPar[0].BFPriorityPolicy = kbfpDuration;
  kjob_t *Wide = Idle("wide", 2, 100); // asks three nodes: more than remain
  Wide->Request.NC = 3;
  Wide->Req[0]->NodeCount = 3;
  Idle("first", 4, 200);
  kjob_t *Late = Idle("late", 4, 300);  // fits the start, not what is left after "first"
  kjob_t *Big = Idle("big", 8, 250);    // more than the idle tasks: selection fails
  bmset(&Big->IFlags, kjifReqTimeLock); // skipped, not ruled out
  EXPECT_EQ(SUCCESS, Preempt(2, 6));
  EXPECT_EQ(KBFBFStrings{"first"}, KBFRec.Starts);
  EXPECT_EQ(kjsIdle, Wide->State);
  EXPECT_EQ(kjsIdle, Late->State);
  EXPECT_TRUE(IsUsed(0)) << "wide: too many nodes";
  EXPECT_TRUE(IsUsed(1)) << "first: started";
  EXPECT_TRUE(IsUsed(2)) << "late: too many processors after the start";
  EXPECT_FALSE(IsUsed(3)) << "big: time locked, skipped only";
  EXPECT_TRUE(Logged("job big rejected in partition base (time locked)"));

  // A job selection refuses is reported and ruled out; the next one starts.
  TearDown();
  SetUp();
  CaptureLog(9);
  knode_t *N1 = BFNode("n1", 4);
  Running("r", N1, 2);
  Idle("four", 4, 100);
  Idle("two", 2, 200);
  EXPECT_EQ(SUCCESS, Preempt(1, 4));
  EXPECT_EQ(KBFBFStrings{"two"}, KBFRec.Starts);
  EXPECT_TRUE(Logged("cannot select procs for job 'four'"));
  EXPECT_TRUE(IsUsed(0));
  EXPECT_TRUE(IsUsed(1));
}
