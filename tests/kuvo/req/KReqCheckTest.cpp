/*
 * Runs single node-against-requirement checks through KReqCheckNRes and compares the return code,
 * task count, reason, message, affinity and availability time with literal expectations. The
 * fixture's Check passes the job's first requirement and stores the outputs in members, so
 * expectations always describe the latest call. Most tests build a node and a job, change one
 * property at a time and check again, which shows which test refuses the node and in what order
 * the tests apply. The last few call KReqCheckFeatures, KReqGetPref and KReqGetNBCount directly,
 * then compare quiet and traced counting.
 */
#include "KReqCheck.h"

#include "KReq.h"
#include "KReqConst.h"
#include "KReqTestModel.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Holds one set of outputs shared by the calls of a test. A value needed after a second Check must
// be copied first, because that call writes to the same members.
class KReqCheckTest : public KReqTest {
 protected:
  // Runs the check at Start and keeps every output.
  int Check(const kjob_t *J, const knode_t *N, long Start, int MinTC = 0,
            kbool_t Feasible = FALSE)
  {
    return KReqCheckNRes(J, N, J->Req[0], Start, &TC, 1.0, MinTC, &Reason, &Aff, &ATime,
                         Feasible, FALSE, Msg);
  }
  // The counts, reason and time start at -1, a value none of these tests expects, so an output the
  // check leaves unwritten shows up as a mismatch.
  int TC = -1, Reason = -1;
  char Aff = 0;
  long ATime = -1;
  char Msg[KMAX_LINE] = "";
};

TEST_F(KReqCheckTest, NodeStateForAStartNow)
{
  kjob_t *J = Job("j.1");
  bmset(&J->Flags, kjfPreemptor); // counted against configured resources: state alone decides
  struct Row {
    KNodeStateEnum S;
    int Want;
  };
  const Row Rows[] = {{knsDown, FAILURE},     {knsDrained, FAILURE}, {knsDraining, SUCCESS},
                      {knsFlush, SUCCESS},    {knsReserved, SUCCESS}, {knsIdle, SUCCESS},
                      {knsNONE, FAILURE}};
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(KNodeState[R.S]);
    // Each row gets its own node (s0, s1 and so on), so nothing from an earlier state carries
    // over.
    knode_t *N = Node(("s" + std::to_string(I++)).c_str(), 4, 1000, R.S);
    EXPECT_EQ(R.Want, Check(J, N, KTEST_NOW));
    // Reason is compared on success too. The draining row follows a drained one that left karState
    // behind, so it passes only if the check resets the reason to karNONE.
    EXPECT_EQ(R.Want == SUCCESS ? karNONE : karState, Reason);
  }
}

TEST_F(KReqCheckTest, ExclusiveUseNeedsIdleOrRunningAndFreeResources)
{
  kjob_t *J = Job("j.1");
  knode_t *Busy = Node("busy", 4, 1000, knsBusy);
  EXPECT_EQ(FAILURE, Check(J, Busy, KTEST_NOW));
  EXPECT_EQ(karState, Reason);
  EXPECT_STREQ("Busy", Msg);

  // An active node passes the state test, so with 0 of its 4 processors available the refusal
  // moves on from karState to karCPU.
  knode_t *Full = Node("full", 4, 1000, knsActive);
  Full->ARes.Procs = 0;
  Full->DRes.Procs = 4;
  EXPECT_EQ(FAILURE, Check(J, Full, KTEST_NOW));
  EXPECT_EQ(karCPU, Reason);

  bmset(&J->Flags, kjfPreemptor);
  EXPECT_EQ(SUCCESS, Check(J, Full, KTEST_NOW)) << "a preemptor counts configured resources";
  EXPECT_EQ(4, TC);
}

TEST_F(KReqCheckTest, DedicatedAccessOnABusyNode)
{
  knode_t *N = Node("n1", 8, 1000, knsActive);
  kjob_t *Other = Job("other.1");
  Place(Other, N, 2);
  // 8 configured less the 2 placed leaves 6, in line with the "2 procs utilized" expected below.
  N->ARes.Procs = 6;
  kjob_t *J = Job("j.1");
  J->Req[0]->NAccessPolicy = knacSingleJob;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karState, Reason);
  EXPECT_STREQ("Running - dedicated access required", Msg);

  // With the state no longer in the way, the same node is refused for its processors in use:
  // dedicated access is tested once against the state and again against the usage.
  N->State = N->EState = knsIdle;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karCPU, Reason);
  EXPECT_STREQ("2 procs utilized - dedicated access required", Msg);
}

TEST_F(KReqCheckTest, TasksPerNodeAndMinimumTasks)
{
  // At one processor a task the node holds 3 tasks, one short of the 4 tasks per node asked for.
  knode_t *N = Node("n1", 3, 1000);
  kjob_t *J = Job("j.1");
  J->Req[0]->TasksPerNode = 4;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karCPU, Reason);
  EXPECT_STREQ("inadequate tasks per node available", Msg);

  J->Req[0]->TasksPerNode = 0;
  EXPECT_EQ(SUCCESS, Check(J, N, KTEST_NOW, -1)) << "-1 asks no minimum beyond one task";
  EXPECT_EQ(3, TC);
  // A count of 3 against a minimum of 4 fails while Reason stays karNONE, so a caller has to test
  // the return code and cannot take karNONE for success.
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW, 4));
  EXPECT_EQ(karNONE, Reason) << "the count alone falls short";
}

TEST_F(KReqCheckTest, SuspendedJobDoesNotCompeteWithItsOwnShare)
{
  // The node's processors are dedicated to the suspended job itself: with tracking on and a
  // minimum asked, its own share is taken out of the dedicated amount for the count.
  struct Row {
    const char *Name;
    kbool_t Track;
    KJobStateEnum State;
    int MinTC;
    int RC, TC;
  };
  const Row Rows[] = {
    {"own share given back", TRUE, kjsSuspended, 2, SUCCESS, 2},
    {"untracked: the dedication holds", FALSE, kjsSuspended, 2, FAILURE, 0},
    {"no minimum: nothing given back", TRUE, kjsSuspended, 0, FAILURE, 0},
    {"an idle job has no share", TRUE, kjsIdle, 2, FAILURE, 0},
  };
  knode_t *N = Node("n1", 4, 1000, knsActive);
  N->DRes.Procs = 4;
  // Two tasks of two processors make a share of 4, the node's whole dedication. Giving it back
  // leaves 4 - 4 = 0 dedicated, and the 4 free processors hold 4 / 2 = 2 tasks. Without that the
  // count is 0.
  kjob_t *J = Job("j.1", 2, 2);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.TrackSuspendedJobUsage = R.Track;
    J->State = R.State;
    EXPECT_EQ(R.RC, Check(J, N, KTEST_NOW, R.MinTC));
    EXPECT_EQ(R.TC, TC);
    // The rows share this node, so a check that took the share out of the node itself would hand
    // the next row different amounts.
    EXPECT_EQ(4, N->DRes.Procs) << "the node's own amounts are left as they were";
  }
}

TEST_F(KReqCheckTest, InfiniteStartCutsToTasksPerNode)
{
  kjob_t *J = Job("j.1");
  J->Req[0]->TasksPerNode = 4;
  bmset(&J->IFlags, kjifExactTPN);
  // Ten processors would hold 10 tasks; the exact flag cuts the count to 4. The small node reaches
  // only 3, which fails and reports 0 tasks, not 3.
  knode_t *Big = Node("big", 10, 1000, knsDown);
  EXPECT_EQ(SUCCESS, Check(J, Big, KREQ_INFINITY)) << "no state test at an infinite start";
  EXPECT_EQ(4, TC);
  knode_t *Small = Node("small", 3, 1000);
  EXPECT_EQ(FAILURE, Check(J, Small, KREQ_INFINITY));
  EXPECT_EQ(0, TC);
}

TEST_F(KReqCheckTest, SwapAndDiskForALaterStart)
{
  kjob_t *J = Job("j.1");
  struct Row {
    const char *Name;
    int CSwap, ASwap, CDisk, DiskReq;
    int Want, WantReason;
  };
  const Row Rows[] = {
      {"10 MB available swap is enough", 100, 10, 0, 0, SUCCESS, karNONE},
      {"9 MB available swap is not", 100, 9, 0, 0, FAILURE, karSwap},
      {"no swap configured", 0, 0, 0, 0, SUCCESS, karNONE},
      {"disk meets the comparison", 0, 0, 500, 400, SUCCESS, karNONE},
      {"disk fails the comparison", 0, 0, 300, 400, FAILURE, karDisk},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t *N = Node(("d" + std::to_string(I++)).c_str(), 4, 1000);
    // Swap is judged by the available amount, but only where some is configured: with 0
    // configured, 0 available still passes.
    N->CRes.Swap = R.CSwap;
    N->ARes.Swap = R.ASwap;
    N->CRes.Disk = R.CDisk;
    J->Req[0]->ReqNR[krDisk] = R.DiskReq;
    // All rows reuse one job, so a row without a disk request must put the comparison back to
    // kcmpNONE.
    J->Req[0]->ReqNRC[krDisk] = (R.DiskReq > 0) ? kcmpGE : kcmpNONE;
    EXPECT_EQ(R.Want, Check(J, N, KTEST_NOW + 100));
    EXPECT_EQ(R.WantReason, Reason);
  }
}

TEST_F(KReqCheckTest, MissingClassNamesTheClass)
{
  knode_t *N = Node("n1", 4, 1000);
  kclass_t C{};
  KUStrCpy(C.Name, "batch", sizeof(C.Name));
  C.Index = 3;
  kjob_t *J = Job("j.1");
  J->Credential.C = &C;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karClass, Reason);
  EXPECT_STREQ("missing batch", Msg);
  // The match goes by the class's index in the node's bitmap; the name serves the message only.
  bmset(&N->Classes, 3);
  EXPECT_EQ(SUCCESS, Check(J, N, KTEST_NOW));
  // C is a local of this test, so the job must not keep its address once the body ends.
  J->Credential.C = nullptr;
}

TEST_F(KReqCheckTest, FirstApplicableReasonWins)
{
  // Down, too small and missing the class: the state is named, as it comes first.
  knode_t *N = Node("n1", 1, 1000, knsDown);
  kclass_t C{};
  C.Index = 3;
  // Four processors a task on a one-processor node gives no task at all. Each step below removes
  // just the obstacle last reported, which brings out the next one.
  kjob_t *J = Job("j.1", 4);
  J->Credential.C = &C;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karState, Reason);
  N->State = N->EState = knsIdle;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karCPU, Reason) << "then the task count";
  J->Req[0]->DRes.Procs = 1;
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW));
  EXPECT_EQ(karClass, Reason) << "then the class";
  J->Credential.C = nullptr;
}

TEST_F(KReqCheckTest, FeasibleCheckRunsTheStaticMatchFirst)
{
  // The node is down, yet the first check passes: for a start 100 later the state does not refuse
  // it.
  knode_t *N = Node("n1", 4, 1000, knsDown);
  N->Arch = 2;
  // The message takes its text from this table at the node's own architecture, 2, not at the
  // requested 3.
  KUStrCpy(KAList[keArch][2], "x86", KMAX_NAME);
  kjob_t *J = Job("j.1");
  J->Req[0]->Arch = 3;
  EXPECT_EQ(SUCCESS, Check(J, N, KTEST_NOW + 100)) << "without it the architecture is not read";
  EXPECT_EQ(FAILURE, Check(J, N, KTEST_NOW + 100, 0, TRUE));
  EXPECT_EQ(karArch, Reason);
  EXPECT_STREQ("x86", Msg);
  // KAList is global, so the entry is emptied again for the tests that follow.
  KAList[keArch][2][0] = '\0';
}

TEST_F(KReqCheckTest, RequestedAttributeAffinityFillsANeutralAffinity)
{
  knode_t *N = Node("n1", 4, 1000);
  N->AttrList.emplace("fast", "1");
  kjob_t *J = Job("j.1");
  RequestedAttribute_t A;
  A.Affinity = kaatShould;
  A.Name = "fast";
  J->Req[0]->ReqAttr.push_back(A);
  EXPECT_EQ(SUCCESS, Check(J, N, KTEST_NOW));
  EXPECT_EQ(knmPositiveAffinity, Aff);
  // How long the node stays free: this test build's range search (KReqPreemptTest.cpp) keeps
  // every node free until the end of time.
  EXPECT_EQ(2140000000L - KTEST_NOW, ATime);
}

TEST_F(KReqCheckTest, NullOutputsAreAllowed)
{
  knode_t *N = Node("n1", 4, 1000, knsDown);
  kjob_t *J = Job("j.1");
  // Both a refusal and a success are run, as either path could write through a null output.
  EXPECT_EQ(FAILURE, KReqCheckNRes(J, N, J->Req[0], KTEST_NOW, nullptr, 1.0, 0, nullptr,
                                   nullptr, nullptr, FALSE, FALSE, nullptr));
  N->State = N->EState = knsIdle;
  EXPECT_EQ(SUCCESS, KReqCheckNRes(J, N, J->Req[0], KTEST_NOW, nullptr, 1.0, 0, nullptr,
                                   nullptr, nullptr, FALSE, FALSE, nullptr));
}

TEST_F(KReqCheckTest, RequiredFeatures)
{
  int F2 = KNodeFeatureGetIndex("f2", kAdd), F5 = KNodeFeatureGetIndex("f5", kAdd);
  kreq_t RQ;
  kbitmap_t Have;
  bmset(&Have, F2);
  EXPECT_EQ(SUCCESS, KReqCheckFeatures(&Have, &RQ)) << "nothing required";
  bmset(&RQ.ReqFBM, F2);
  bmset(&RQ.ReqFBM, F5);
  // By default every required feature must be present, and f5 is missing. In OR mode f2 alone is
  // enough, though a null feature set still fails.
  EXPECT_EQ(FAILURE, KReqCheckFeatures(&Have, &RQ));
  RQ.ReqFMode = kclOR;
  EXPECT_EQ(SUCCESS, KReqCheckFeatures(&Have, &RQ));
  EXPECT_EQ(FAILURE, KReqCheckFeatures(nullptr, &RQ));
}

TEST_F(KReqCheckTest, PreferencesByFeatureOrVariable)
{
  knode_t *N = Node("n1", 4, 1000);
  kreq_t RQ;
  // Starts as TRUE so that the FALSE expected next proves the call wrote it.
  kbool_t Pref = TRUE;
  ASSERT_EQ(SUCCESS, KReqGetPref(&RQ, N, &Pref));
  EXPECT_EQ(FALSE, Pref) << "no preference record";
  int F = KNodeFeatureGetIndex("pref", kAdd);
  RQ.Pref = new kpref_t{};
  bmset(&RQ.Pref->FeatureBM, F);
  ASSERT_EQ(SUCCESS, KReqGetPref(&RQ, N, &Pref));
  EXPECT_EQ(FALSE, Pref);
  bmset(&N->FeatureBM, F);
  ASSERT_EQ(SUCCESS, KReqGetPref(&RQ, N, &Pref));
  EXPECT_EQ(TRUE, Pref);
  delete RQ.Pref;
  RQ.Pref = nullptr;
  EXPECT_EQ(FAILURE, KReqGetPref(nullptr, N, &Pref));
}

TEST_F(KReqCheckTest, NodeBoardsRoundUpTheLargerShare)
{
  knode_t *N = Node("n1", 16, 2048);
  kjob_t *J = Job("j.1", 2, 4);
  // 8 of 16 processors need one board, but 3000 of 2048 memory rounds up to 2, and the larger
  // wins. ReqMem counts for the whole requirement here: multiplied by 4 tasks it would need 6
  // boards.
  J->Req[0]->ReqMem = 3000;
  EXPECT_EQ(2, KReqGetNBCount(J, J->Req[0], N));
  J->Req[0]->ReqMem = 0;
  J->Req[0]->TaskCount = 9;
  EXPECT_EQ(2, KReqGetNBCount(J, J->Req[0], N)) << "18 of 16 processors";
  EXPECT_EQ(0, KReqGetNBCount(nullptr, J->Req[0], N));
}

// At no particular start time the check reuses the static match's task count when it may;
// with tracing on it counts again the general way. Both must give the same verdict, count
// and reason.
TEST_F(KReqCheckTest, InfiniteStartCountIsTheSameWithTracing)
{
  struct Row {
    const char *Name;
    int NodeProcs, NodeMem, DedProcs; // node; DedProcs dedicated to others
    int Procs, Mem, TPN;              // per task, tasks per node
    bool ExactTPN, NUMA;
    kbool_t Feasible;
    int WantRC;
  };
  const Row Rows[] = {
      {"procs limit", 16, 64000, 0, 2, 1000, 0, false, false, TRUE, SUCCESS},
      {"memory limit", 16, 4000, 0, 1, 1500, 0, false, false, TRUE, SUCCESS},
      {"dedication does not count", 16, 64000, 12, 4, 0, 0, false, false, TRUE, SUCCESS},
      {"tasks per node met", 16, 64000, 0, 2, 0, 4, false, false, TRUE, SUCCESS},
      {"exact tasks per node cuts", 16, 64000, 0, 2, 0, 4, true, false, TRUE, SUCCESS},
      {"tasks per node missed", 16, 64000, 0, 8, 0, 4, false, false, TRUE, FAILURE},
      {"too wide", 4, 64000, 0, 8, 0, 0, false, false, TRUE, FAILURE},
      {"adjusted amounts", 16, 64000, 0, 2, 1000, 0, false, true, TRUE, SUCCESS},
      {"no static match", 16, 64000, 0, 2, 1000, 0, false, false, FALSE, SUCCESS},
      {"no static match, too wide", 4, 64000, 0, 8, 0, 0, false, false, FALSE, FAILURE},
  };
  int I = 0;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Id = std::to_string(I++);
    knode_t *N = Node(("inf" + Id).c_str(), R.NodeProcs, R.NodeMem);
    N->DRes.Procs = R.DedProcs;
    kjob_t *J = Job(("inf." + Id).c_str(), R.Procs);
    J->Req[0]->DRes.Mem = R.Mem;
    J->Req[0]->TasksPerNode = R.TPN;
    if (R.ExactTPN)
      bmset(&J->IFlags, kjifExactTPN);
    J->NewTaskDefinition = R.NUMA ? TRUE : FALSE;
    const int RC = Check(J, N, KREQ_INFINITY, 0, R.Feasible);
    // Copied now because the traced check below overwrites both members.
    const int QuietTC = TC, QuietReason = Reason;
    EXPECT_EQ(R.WantRC, RC);
    KTestLog Trace;
    // Tracing starts only after the quiet check, so the log text can come from the second check
    // alone.
    Trace.Start(7);
    EXPECT_EQ(RC, Check(J, N, KREQ_INFINITY, 0, R.Feasible));
    const std::string Log = Trace.Text();
    if (RC == SUCCESS) {
      EXPECT_NE(std::string::npos, Log.find("tasks located"))
          << "the traced check counts the general way";
    }
    EXPECT_EQ(TC, QuietTC);
    EXPECT_EQ(Reason, QuietReason);
  }
}
