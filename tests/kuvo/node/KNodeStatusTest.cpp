/*
 * Drives the node status pass and its helpers against real global tables and checks the node, the
 * table, the captured log or the queued cache records afterwards. The fixture rebuilds that shared
 * state around each test and sets the age limits so that nothing expires until a test lowers one.
 * Tests usually add a node, write its fields directly to age it or change it, run KNodeCheckStatus
 * and read the outcome. Those with a row table mostly reset the node table for each row, because a
 * pass can remove a node or leave flags on it. Two longer tests instead run a kept, faster path
 * beside the full one and require equal results.
 */
#include "KNodeStatus.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KBusDir.h"
#include "KDocDir.h"
#include "KJobDir.h"
#include "KJobLife.h"
#include "KNode.h"
#include "KNodeDir.h"
#include "KNodeTrans.h"
#include "KNodeTestUtil.h"
#include "KUBitmap.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Most of the state here is global, so both SetUp and TearDown clear it. A test that changes a
// global outside this set has to put it back itself, as the analytics test does with
// zmqPelluneBound and the record test does with the partitions.
class KNodeStatusTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    // The base runs first so that the KSched values written below are the ones the test sees.
    KNodeTest::SetUp();
    for (krm_t &R : KRM)
      R = krm_t{};
    KNodeTableReset();
    // With these two limits at KMAX_TIME and the iteration limit at -1, neither silence nor missed
    // iterations act on a node, so a test switches on just the rule it studies.
    KSched.NodeDownTime = KMAX_TIME;
    KSched.NodePurgeTime = KMAX_TIME;
    KSched.NodePurgeIteration = -1;
    // Starting at 10 leaves room to count back: a node 6 iterations behind gets MIteration 4,
    // still a valid count.
    KSched.Iteration = 10;
    // State changes queue transition records for the cache thread; the test owns the queue,
    // and the registered node table frees what it holds.
    KNodeRegister();
    KOTransitionReset();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a queue.
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
  }

  void TearDown() override
  {
    // KJobRemove gets the address of the loop's own copy, so nothing it writes there reaches Jobs;
    // the clear below drops the old pointers.
    for (kjob_t *J : Jobs)
      KJobRemove(&J);
    Jobs.clear();
    KNodeTableReset();
    // A test may allocate the template node and leave it to this delete, which does nothing on
    // null. Clearing the pointer keeps the next test from reading freed memory.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    for (krm_t &R : KRM)
      R = krm_t{};
    KOTransitionReset();
    KNodeTest::TearDown();
  }

  // A fresh node reported now, in State.
  knode_t *Add(const char *Name, KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->State = State;
    // The silence rule measures from ATime and the iteration rule from MIteration. Tests age a
    // node by lowering one of them after this call.
    N->ATime = (unsigned long)KSched.Time;
    N->MIteration = KSched.Iteration;
    return N;
  }

  // A live job in State listed on N.
  kjob_t *Job(const char *Name, KJobStateEnum State, knode_t *N)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = State;
    // The node lists its jobs by name, not by pointer, so an entry can exist without a job behind
    // it. Several tests add such bare names on purpose.
    N->JMap[Name] = 1;
    Jobs.push_back(J);
    return J;
  }

  static bool InTable(const char *Name) { return KNodeFind(Name, nullptr) == SUCCESS; }

  // A real compute manager in slot Index.
  static krm_t *RM(int Index, const char *Name)
  {
    krm_t *R = &KRM[Index];
    KUStrCpy(R->Name, Name, KMAX_NAME);
    R->Type = krmtNative;
    R->Index = Index;
    // Every manager starts out as a compute manager; a test that needs another kind has to clear
    // this bit as well as set its own.
    bmset(&R->RTypes, krmrtCompute);
    return R;
  }

  // Holds the jobs made through Job(). The fixture removes them in TearDown, so a test must not
  // remove one itself.
  std::vector<kjob_t *> Jobs;
};

// -- the status check

TEST_F(KNodeStatusTest, DefaultsNeverMarkDownOrRemoveASilentNode)
{
  // An ATime of 0 makes the silence as long as the clock reads, and an MIteration of -1 puts the
  // node 11 iterations behind the fixture's 10. Neither matters while the limits keep their
  // fixture values.
  knode_t *N = Add("s1");
  N->ATime = 0; // silent since the epoch
  N->MIteration = -1;
  ASSERT_EQ(SUCCESS, KNodeCheckStatus(nullptr));
  ASSERT_TRUE(InTable("s1"));
  EXPECT_EQ(knsIdle, N->State);
}

// Counts the analytics documents the status check asks for.
static int KNodeStatusDocs = 0;
static int KNodeStatusCountDoc(const knode_t *, std::string *, Json::Value &)
{
  KNodeStatusDocs++;
  return FAILURE; // nothing to send
}

TEST_F(KNodeStatusTest, AnalyticsDocumentsAreBuiltOnlyForARunningFeed)
{
  Add("p1");
  Add("p2");
  kdocdir_t D{};
  D.NodeToBSON = KNodeStatusCountDoc;
  KDocDirRegister(&D);
  // The feed flag is a process-wide global, so its value is saved here and put back after the
  // loop.
  const bool Was = zmqPelluneBound;
  for (const bool Feed : {false, true}) {
    SCOPED_TRACE(Feed ? "feed running" : "no feed");
    zmqPelluneBound = Feed;
    KNodeStatusDocs = 0;
    ASSERT_EQ(SUCCESS, KNodeCheckStatus(nullptr));
    // With a feed: one per node, and one for the default node when there is one.
    const int PerPass = 2 + (KSched.DefaultN != nullptr ? 1 : 0);
    EXPECT_EQ(Feed ? PerPass : 0, KNodeStatusDocs);
  }
  zmqPelluneBound = Was;
  // The registered address is that of a local, so it is taken out before D goes out of scope.
  KDocDirRegister(nullptr);
}

// The limit is exclusive: with 300 seconds allowed, a silence of 300 keeps the node Idle and 301
// marks it Down. A node that is already Down or Drained keeps its state and logs nothing, however
// long it has been silent.
TEST_F(KNodeStatusTest, SilentUpNodeIsMarkedDownOnce)
{
  KSched.NodeDownTime = 300;
  struct Row {
    const char *Name;
    KNodeStateEnum State;
    long Silence;
    KNodeStateEnum Want;
    bool Logged;
  };
  const Row Rows[] = {
      {"idle past the limit", knsIdle, 301, knsDown, true},
      {"busy past the limit", knsBusy, 1000, knsDown, true},
      {"idle at the limit", knsIdle, 300, knsIdle, false},
      {"already down", knsDown, 1000, knsDown, false},
      {"drained", knsDrained, 1000, knsDrained, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeTableReset();
    // The capture starts over for each row, so a line logged for an earlier row cannot satisfy
    // this one.
    CaptureLog();
    knode_t *N = Add("q1", R.State);
    N->ATime = (unsigned long)(KSched.Time - R.Silence);
    KNodeCheckStatus(nullptr);
    std::string Log = LogText();
    EXPECT_EQ(R.Want, N->State);
    // The message carries the measured silence, not the limit: 301 in the first row, where the
    // limit is 300.
    std::string Line = "Unable to detect node 'q1' for '" + std::to_string(R.Silence) + "' seconds";
    EXPECT_EQ(R.Logged, Log.find(Line) != std::string::npos) << Log;
  }
}

// Both limits are exclusive. At iteration 10 with a limit of 5, a node last seen at iteration 4 is
// 6 behind and goes, while one last seen at 5 stays; likewise 601 seconds against 600 removes and
// 600 does not. Each row leaves the other rule off, so the outcome comes from one rule alone.
TEST_F(KNodeStatusTest, PurgeByIterationsAndBySilence)
{
  struct Row {
    const char *Name;
    int PurgeIteration;
    long PurgeTime;
    int Behind;   // iterations since the last report
    long Silence; // seconds since the last report
    bool Removed;
  };
  const Row Rows[] = {
      {"6 iterations behind 5I", 5, KMAX_TIME, 6, 0, true},
      {"5 iterations behind 5I", 5, KMAX_TIME, 5, 0, false},
      {"silent past the purge time", -1, 600, 0, 601, true},
      {"silent at the purge time", -1, 600, 0, 600, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeTableReset();
    KSched.NodePurgeIteration = R.PurgeIteration;
    KSched.NodePurgeTime = R.PurgeTime;
    knode_t *N = Add("p1");
    // This node goes through the same walk as the late one, which shows that the purge takes only
    // the node that is overdue.
    Add("p2"); // reported now: stays
    N->MIteration = KSched.Iteration - R.Behind;
    N->ATime = (unsigned long)(KSched.Time - R.Silence);
    KNodeCheckStatus(nullptr);
    EXPECT_EQ(!R.Removed, InTable("p1"));
    EXPECT_TRUE(InTable("p2"));
  }
}

TEST_F(KNodeStatusTest, PurgeFlagDrainsTheNodeOut)
{
  knode_t *N = Add("f1");
  // The flag alone causes the removal, since both purge limits still hold the fixture's off
  // values.
  bmset(&N->IFlags, knifPurge);
  KNodeCheckStatus(nullptr);
  EXPECT_FALSE(InTable("f1")); // idle without jobs: a drain removal takes it at once
}

// Expiry compares TTL with the clock: one second in the past retires the node, 60 seconds ahead
// keeps it. A retired node leaves the live table but can still be found by name in the old node
// table.
TEST_F(KNodeStatusTest, ExpiredDynamicNodeIsRetired)
{
  bmset(&KSched.Flags, kschedfEnableDynamicNodes);
  knode_t *Old = Add("t1");
  Old->TTL = (unsigned long)(KSched.Time - 1);
  knode_t *Live = Add("t2");
  Live->TTL = (unsigned long)(KSched.Time + 60);
  KNodeCheckStatus(nullptr);
  EXPECT_FALSE(InTable("t1"));
  EXPECT_EQ(SUCCESS, KNodeOldTableFindNode("t1", nullptr));
  EXPECT_TRUE(InTable("t2"));
}

// The pass compares State with LastIterationState and keeps the new value there. Here the first
// pass records Idle, the second sees Idle become Busy and logs it, and the third finds Busy on
// both sides and stays quiet.
TEST_F(KNodeStatusTest, StateChangeIsReportedOnceAndNotOnTheFirstCheck)
{
  knode_t *N = Add("c1");
  CaptureLog();
  KNodeCheckStatus(nullptr); // first check: nothing to compare with
  N->State = knsBusy;
  KNodeCheckStatus(nullptr);
  KNodeCheckStatus(nullptr); // no change since the last check
  std::string Log = LogText();
  const std::string Line = "Node 'c1' changed states from 'Idle' to 'Running'";
  const std::string Busy = "Node 'c1' changed states from 'Idle' to 'Busy'";
  size_t At = Log.find(Busy);
  ASSERT_NE(std::string::npos, At) << Log;
  // Searching again from one past the first hit proves that the line was logged only once.
  EXPECT_EQ(std::string::npos, Log.find(Busy, At + 1));
  // The log names the state 'Busy'; the wording 'Running' must not appear for it.
  EXPECT_EQ(std::string::npos, Log.find(Line));
  EXPECT_EQ(knsBusy, N->LastIterationState);
}

TEST_F(KNodeStatusTest, ExpectedStateWaitsForTheSyncDeadline)
{
  // The expected text below holds a wall clock time, so the zone is pinned to UTC, and tzset makes
  // the C library read TZ again. Without this the result would depend on the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  knode_t *N = Add("e1");
  N->EState = knsBusy;
  // While the deadline lies ahead, the expected state may differ from the real one, so the first
  // pass has to leave Busy in place although the node is Idle.
  N->SyncDeadLine = (unsigned long)(KSched.Time + 60);
  CaptureLog();
  KNodeCheckStatus(nullptr);
  EXPECT_EQ(knsBusy, N->EState);

  // This puts the clock one second past the deadline of 60.
  KSched.Time += 61;
  N->ATime = (unsigned long)KSched.Time;
  KNodeCheckStatus(nullptr);
  std::string Log = LogText();
  // The sync runs one way: the expected state gives in to the node's actual state.
  EXPECT_EQ(knsIdle, N->EState);
  // 1700000061 is Tue Nov 14 22:14:21 UTC 2023.
  EXPECT_NE(std::string::npos,
            Log.find("node 'e1' sync from expected state 'Busy' to state 'Idle' at Tue Nov 14 "
                     "22:14:21\n"))
      << Log;
}

// Two nodes synced in one walk must show the same clock, and a walk after the clock has moved must
// show the new one. Time text carried over from an earlier walk would fail the second half.
TEST_F(KNodeStatusTest, EverySyncLineOfAWalkCarriesTheClockOfThatWalk)
{
  setenv("TZ", "UTC", 1);
  tzset();
  knode_t *A = Add("s1");
  knode_t *B = Add("s2");
  for (knode_t *N : {A, B}) {
    N->EState = knsBusy;
    // A deadline of 0 has long passed, so both nodes sync in the first pass.
    N->SyncDeadLine = 0;
  }
  CaptureLog();
  KNodeCheckStatus(nullptr);
  std::string Log = LogText();
  // 1700000000 is Tue Nov 14 22:13:20 UTC 2023; 1700003600 an hour later.
  for (const char *Name : {"s1", "s2"})
    EXPECT_NE(std::string::npos,
              Log.find(std::string("node '") + Name +
                       "' sync from expected state 'Busy' to state 'Idle' at Tue Nov 14 "
                       "22:13:20\n"))
        << Name << "\n" << Log;

  KSched.Time += 3600;
  A->ATime = B->ATime = (unsigned long)KSched.Time;
  // Only this node is given a mismatch again. The other one already had its expected state set to
  // Idle by the first walk, so it has nothing to sync.
  B->EState = knsBusy;
  CaptureLog();
  KNodeCheckStatus(nullptr);
  Log = LogText();
  EXPECT_NE(std::string::npos,
            Log.find("node 's2' sync from expected state 'Busy' to state 'Idle' at Tue Nov 14 "
                     "23:13:20\n"))
      << Log;
  EXPECT_EQ(std::string::npos, Log.find("22:13:20")) << "a later walk showed an earlier clock";
}

// knsNONE as expected state means that none is set yet, and the pass fills it from State. Passing
// a node limits the pass to it: a1 keeps knsNONE even in LastIterationState, while b1 gets Busy in
// both fields.
TEST_F(KNodeStatusTest, UnsetExpectedStateTakesTheStateAndOnlyTheGivenNodeIsChecked)
{
  knode_t *A = Add("a1"), *B = Add("b1", knsBusy);
  A->EState = B->EState = knsNONE;
  KNodeCheckStatus(B);
  EXPECT_EQ(knsNONE, A->EState);
  EXPECT_EQ(knsNONE, A->LastIterationState);
  EXPECT_EQ(knsBusy, B->EState);
  EXPECT_EQ(knsBusy, B->LastIterationState);
}

// -- state derivation

TEST_F(KNodeStatusTest, AdjustStateFollowsTheProcessors)
{
  knode_t *N = Add("r1");
  // With 8 configured processors, 0 free gives Busy, 4 free Active and 8 free Idle. Dedicated
  // processors count even when all are free: 8 free with 2 dedicated is Active, and with 8
  // dedicated it is Busy. An available count of -1 means no report and gives Up.
  N->CRes.Procs = 8;
  struct Row {
    const char *Name;
    KNodeStateEnum In;
    int Avail, Ded;
    KNodeStateEnum Want;
  };
  const Row Rows[] = {
      {"not reported", knsIdle, -1, 0, knsUp},  {"none free", knsIdle, 0, 0, knsBusy},
      {"half free", knsIdle, 4, 0, knsActive},  {"all free", knsIdle, 8, 0, knsIdle},
      {"all free, some dedicated", knsIdle, 8, 2, knsActive},
      {"all dedicated", knsActive, 8, 8, knsBusy},
      {"busy but all free", knsBusy, 8, 0, knsIdle},
      {"down passes", knsDown, 0, 0, knsDown},  {"drained passes", knsDrained, 8, 0, knsDrained},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    N->ARes.Procs = R.Avail;
    N->DRes.Procs = R.Ded;
    // The state is both read and written through this pointer: the down row starts from Down
    // although the node was added as Idle.
    KNodeStateEnum S = R.In;
    ASSERT_EQ(SUCCESS, KNodeAdjustState(N, &S));
    EXPECT_EQ(R.Want, S);
  }
  N->CRes.Procs = 0;
  KNodeStateEnum S = knsIdle;
  N->ARes.Procs = 0;
  KNodeAdjustState(N, &S);
  EXPECT_EQ(knsIdle, S); // no configured processors: nothing to derive from
  EXPECT_EQ(FAILURE, KNodeAdjustState(nullptr, &S));
  EXPECT_EQ(FAILURE, KNodeAdjustState(N, nullptr));
}

// A Busy node whose live jobs are all suspended is expected to turn Idle. d1 has one suspended job
// and a stale name, so it becomes Idle. d2 also has a running job and stays Busy. d3 has no jobs
// at all, but its manager is of type krmtKuvo, and it stays Busy too.
TEST_F(KNodeStatusTest, BusyNodeWithOnlySuspendedJobsIsExpectedIdle)
{
  knode_t *Susp = Add("d1", knsBusy), *Run = Add("d2", knsBusy), *Peer = Add("d3", knsBusy);
  Job("ks.1", kjsSuspended, Susp);
  Job("ks.2", kjsRunning, Run);
  Job("ks.3", kjsSuspended, Run);
  Susp->EState = Run->EState = Peer->EState = knsBusy;
  Susp->JMap["gone.1"] = 1; // a job no longer in the table does not count
  krm_t *R = RM(0, "peer");
  R->Type = krmtKuvo;
  Peer->RM = R;

  for (knode_t *N : {Susp, Run, Peer})
    ASSERT_EQ(SUCCESS, KNodeDetermineEState(N));
  EXPECT_EQ(knsIdle, Susp->EState);
  EXPECT_EQ(knsBusy, Run->EState);
  EXPECT_EQ(knsBusy, Peer->EState);

  knode_t *Idle = Add("d4", knsIdle);
  // Down is neither the node's state nor a value the calls above produced, so a stray write would
  // show.
  Idle->EState = knsDown;
  KNodeDetermineEState(Idle);
  EXPECT_EQ(knsDown, Idle->EState); // neither Busy: untouched
}

// Pessimistic lets a down report win over an up one, optimistic the reverse. Without a policy, the
// multi-compute flag decides: up wins when it is set, down when it is not. The result is coarse,
// with Busy merged to Idle and Drained to Down. A manager that has not reported is skipped, and if
// none has, the call fails and gives knsNONE.
TEST_F(KNodeStatusTest, RMStateMergesUnderThePolicy)
{
  krm_t *A = RM(1, "rmA"), *B = RM(2, "rmB");
  struct Row {
    const char *Name;
    KNodeStateEnum SA, SB;
    KRMNodeStatePolicyEnum Policy;
    bool Multi;
    KNodeStateEnum Want;
    int RC;
  };
  const Row Rows[] = {
      {"up and down, pessimistic", knsIdle, knsDown, krnspPessimistic, false, knsDown, SUCCESS},
      {"up and down, optimistic", knsIdle, knsDown, krnspOptimistic, false, knsIdle, SUCCESS},
      {"up and down, multi-compute default", knsIdle, knsDown, krnspNONE, true, knsIdle, SUCCESS},
      {"up and down, single default", knsIdle, knsDown, krnspNONE, false, knsDown, SUCCESS},
      {"no report and busy", knsNONE, knsBusy, krnspNONE, false, knsIdle, SUCCESS},
      {"drained only", knsDrained, knsNONE, krnspNONE, false, knsDown, SUCCESS},
      {"no reports", knsNONE, knsNONE, krnspNONE, false, knsNONE, FAILURE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KNodeTableReset();
    knode_t *N = Add("m1", knsUnknown);
    N->RMList[0] = A;
    N->RMList[1] = B;
    N->RM = A;
    // B keeps its zeroed policy, so the policy set on A is what decides the merge.
    A->NodeStatePolicy = R.Policy;
    // RMState is indexed by the manager's Index, not by its place in RMList: A sits in RMList[0]
    // but its report belongs in RMState[1].
    N->RMState[1] = R.SA;
    N->RMState[2] = R.SB;
    if (R.Multi)
      bmset(&N->IFlags, knifMultiComputeRM);
    // No row expects Up, nor the node's own Unknown, so an output left untouched or copied from
    // the node would fail.
    KNodeStateEnum S = knsUp;
    EXPECT_EQ(R.RC, KNodeGetRMState(N, krmrtAny, &S));
    EXPECT_EQ(R.Want, S);
  }
}

TEST_F(KNodeStatusTest, RMStateReadsOnlyRealManagersOfTheKind)
{
  krm_t *A = RM(1, "rmA"), *P = RM(2, "prov"), *T = RM(3, "tmpl");
  // This manager is provisioning only, so its Down must stay out of the compute answer and be the
  // whole of the provisioning answer.
  bmunset(&P->RTypes, krmrtCompute);
  bmset(&P->RTypes, krmrtProvisioning);
  // The template keeps its compute bit and reports Down. If it were counted, the default merge
  // would let that Down win over rmA's Idle.
  bmset(&T->Flags, krmfTemplate);
  knode_t *N = Add("k1", knsBusy);
  N->RMList[0] = A;
  N->RMList[1] = P;
  N->RMList[2] = T;
  N->RMState[1] = knsIdle;
  N->RMState[2] = knsDown;
  N->RMState[3] = knsDown;
  KNodeStateEnum S = knsNONE;
  EXPECT_EQ(SUCCESS, KNodeGetRMState(N, krmrtCompute, &S));
  EXPECT_EQ(knsIdle, S);
  EXPECT_EQ(SUCCESS, KNodeGetRMState(N, krmrtProvisioning, &S));
  EXPECT_EQ(knsDown, S);

  knode_t *Alone = Add("k2", knsBusy); // without managers: its own state
  EXPECT_EQ(SUCCESS, KNodeGetRMState(Alone, krmrtAny, &S));
  EXPECT_EQ(knsBusy, S);
  // The output is written even on failure: knsNONE replaces the Busy left by the call before.
  EXPECT_EQ(FAILURE, KNodeGetRMState(nullptr, krmrtAny, &S));
  EXPECT_EQ(knsNONE, S);
}

// A node is not allocated when it has no jobs, when its only live job is suspended, or when a
// listed name has no job behind it. Adding one Starting job is enough to change the answer,
// whatever else is listed.
TEST_F(KNodeStatusTest, AllocationNeedsAStartingOrRunningJob)
{
  knode_t *N = Add("j1");
  EXPECT_EQ(FALSE, KNodeCheckAllocation(N));
  Job("ka.1", kjsSuspended, N);
  N->JMap["ka.gone"] = 1;
  EXPECT_EQ(FALSE, KNodeCheckAllocation(N));
  Job("ka.2", kjsStarting, N);
  EXPECT_EQ(TRUE, KNodeCheckAllocation(N));
  EXPECT_EQ(FALSE, KNodeCheckAllocation(nullptr));
}

// -- power-state predicates

TEST_F(KNodeStatusTest, PowerPredicatesCompareReportedAndRequestedStates)
{
  knode_t *N = Add("w1");
  struct Row {
    KPowerStateEnum Now, Asked;
    kbool_t On, Off, TurningOn, TurningOff;
  };
  // A node counts as on or off only when the reported and requested states agree. When they differ
  // it is turning toward the requested one, so reported off with on requested is turning on, and
  // neither on nor off. With both unset, all four answers are false.
  const Row Rows[] = {
      {kpowOn, kpowOn, TRUE, FALSE, FALSE, FALSE},   {kpowOff, kpowOff, FALSE, TRUE, FALSE, FALSE},
      {kpowOff, kpowOn, FALSE, FALSE, TRUE, FALSE},  {kpowOn, kpowOff, FALSE, FALSE, FALSE, TRUE},
      {kpowNONE, kpowNONE, FALSE, FALSE, FALSE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::to_string(R.Now) + "/" + std::to_string(R.Asked));
    N->PowerState = R.Now;
    N->PowerSelectState = R.Asked;
    EXPECT_EQ(R.On, KNodeIsOn(N));
    EXPECT_EQ(R.Off, KNodeIsOff(N));
    EXPECT_EQ(R.TurningOn, KNodeIsTurningOn(N));
    EXPECT_EQ(R.TurningOff, KNodeIsTurningOff(N));
  }
  EXPECT_EQ(FALSE, KNodeIsOn(nullptr));
  EXPECT_EQ(FALSE, KNodeIsOff(nullptr));
  EXPECT_EQ(FALSE, KNodeIsTurningOn(nullptr));
  EXPECT_EQ(FALSE, KNodeIsTurningOff(nullptr));
}

// State and power both have to qualify. Reserved and Unknown count as usable states here, while
// Draining and Flush are refused along with Down, Drained and no state at all.
TEST_F(KNodeStatusTest, GreenPoolTakesPoweredUpNodesOnly)
{
  knode_t *N = Add("g1");
  N->PowerState = kpowOn;
  struct Row {
    KNodeStateEnum State;
    kbool_t Want;
  };
  const Row Rows[] = {
      {knsIdle, TRUE},     {knsBusy, TRUE},      {knsActive, TRUE},   {knsReserved, TRUE},
      {knsUnknown, TRUE},  {knsUp, TRUE},        {knsDraining, FALSE}, {knsFlush, FALSE},
      {knsDown, FALSE},    {knsDrained, FALSE},  {knsNONE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(KNodeState[R.State]);
    N->State = R.State;
    EXPECT_EQ(R.Want, KNodeIsEligibleForGreenPool(N));
  }
  // The last row left an ineligible state behind, so it is set back to Idle and the power state
  // alone decides the next answer.
  N->State = knsIdle;
  N->PowerState = kpowOff;
  EXPECT_EQ(FALSE, KNodeIsEligibleForGreenPool(N));
  N->PowerState = kpowOn;
  KSched.GN = N;
  EXPECT_EQ(FALSE, KNodeIsEligibleForGreenPool(N));
  // The node is refused while this pointer names it. It is cleared before the test ends because
  // TearDown resets the node table.
  KSched.GN = nullptr;
  EXPECT_EQ(FALSE, KNodeIsEligibleForGreenPool(nullptr));
}

// -- keyboard harvesting

TEST_F(KNodeStatusTest, KeyboardActivityDrainsAndTriesPreemptionOncePerEpisode)
{
  KSched.PreemptPolicy = kppSuspend;
  knode_t *N = Add("h1");
  N->KbdDetectPolicy = knkdpPreempt;
  // An idle time of 10 is under this limit of 120 and the load of 1.0 is above 0.5, so the
  // keyboard counts as active.
  N->MinResumeKbdIdleTime = 120;
  N->MinPreemptLoad = 0.5;
  N->KbdIdleTime = 10;
  N->Load = 1.0;
  Job("kh.1", kjsRunning, N);

  CaptureLog();
  ASSERT_EQ(SUCCESS, KNodeCheckKbdActivity(N));
  ASSERT_EQ(SUCCESS, KNodeCheckKbdActivity(N)); // same episode: no second preemption
  std::string Log = LogText();
  EXPECT_EQ(knsDrained, N->State);
  // The flag stays set for as long as the episode lasts; a quiet keyboard clears it, as the next
  // test shows.
  EXPECT_TRUE(bmisset(&N->IFlags, knifKbdDrainActive));
  // Preemption is refused until it exists: logged once, and the episode goes on.
  const std::string Refused = "Keyboard activity on node prevented job preemption.";
  size_t At = Log.find(Refused);
  ASSERT_NE(std::string::npos, At) << Log;
  EXPECT_EQ(std::string::npos, Log.find(Refused, At + 1));
  EXPECT_NE(std::string::npos, Log.find("setting node 'h1' to state 'Drained' (idletime: 10/load:  "));
  EXPECT_NE(std::string::npos, Log.find("kbd activity processed on node h1\n"));
  // The refused preemption suspended nothing, so no job may be noted for a later resume.
  EXPECT_TRUE(N->KbdSuspendedJobList.empty());
}

TEST_F(KNodeStatusTest, QuietKeyboardResumesTheSuspendedJobs)
{
  knode_t *N = Add("h2", knsDrained);
  N->KbdDetectPolicy = knkdpPreempt;
  N->MinResumeKbdIdleTime = 120;
  // One second above the limit of 120 counts as quiet and ends the episode.
  N->KbdIdleTime = 121;
  bmset(&N->IFlags, knifKbdDrainActive);
  kjob_t *A = Job("kq.1", kjsSuspended, N);
  kjob_t *B = Job("kq.2", kjsSuspended, N);
  // The list holds job names separated by commas. The unknown name stands in the middle to show
  // that it is logged and passed over, and that kq.2 behind it is still resumed.
  N->KbdSuspendedJobList = "kq.1,kq.missing,kq.2";

  CaptureLog();
  ASSERT_EQ(SUCCESS, KNodeCheckKbdActivity(N));
  std::string Log = LogText();
  EXPECT_FALSE(bmisset(&N->IFlags, knifKbdDrainActive));
  EXPECT_EQ(kjsRunning, A->State);
  EXPECT_EQ(kjsRunning, B->State);
  EXPECT_NE(std::string::npos, Log.find("could not locate job kq.missing to restart\n")) << Log;
  EXPECT_TRUE(N->KbdSuspendedJobList.empty());
  EXPECT_EQ(knsDrained, N->State); // the next report sets the state
}

// A resume time of -1 on the node means unset, so the template's 300 applies: 200 idle seconds are
// then activity and drain the node, while 301 are quiet. With its own limit of 100, the same 200
// seconds are quiet. The drain policy comes from the template in each row, since no row sets one
// on the node.
TEST_F(KNodeStatusTest, KeyboardSettingsFallBackToTheTemplate)
{
  KSched.DefaultN = new knode_t{};
  KSched.DefaultN->KbdDetectPolicy = knkdpDrain;
  KSched.DefaultN->MinResumeKbdIdleTime = 300;
  KSched.DefaultN->MinPreemptLoad = 0.0;
  struct Row {
    const char *Name;
    long Idle;
    long NodeResume;
    KNodeStateEnum Want;
  };
  const Row Rows[] = {
      {"template resume time: active", 200, -1, knsDrained},
      {"template resume time: quiet", 301, -1, knsIdle},
      {"own resume time wins", 200, 100, knsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A fresh table keeps the Drained state and the episode flag of one row out of the next.
    KNodeTableReset();
    knode_t *N = Add("h3");
    N->KbdIdleTime = R.Idle;
    N->MinResumeKbdIdleTime = R.NodeResume;
    ASSERT_EQ(SUCCESS, KNodeCheckKbdActivity(N));
    EXPECT_EQ(R.Want, N->State);
  }
}

// Activity still opens an episode and sets its flag, but Drained must not replace Down, or a dead
// node would look merely drained.
TEST_F(KNodeStatusTest, KeyboardActivityOnADownNodeKeepsItDown)
{
  knode_t *N = Add("h4", knsDown);
  N->KbdDetectPolicy = knkdpDrain;
  N->MinResumeKbdIdleTime = 60;
  N->MinPreemptLoad = 0.0;
  N->KbdIdleTime = 0;
  ASSERT_EQ(SUCCESS, KNodeCheckKbdActivity(N));
  EXPECT_EQ(knsDown, N->State);
  EXPECT_TRUE(bmisset(&N->IFlags, knifKbdDrainActive));
  EXPECT_EQ(FAILURE, KNodeCheckKbdActivity(nullptr));
}

// The kept list of the table's records, read as the walks read it (the named ones), gives
// what node_iter gives after every kind of table change, one after the other.
TEST_F(KNodeStatusTest, KeptSlotListGivesWhatTheTableIterationGives)
{
  auto Iterated = [] {
    std::vector<knode_t *> V;
    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      V.push_back(N);
    return V;
  };
  // The slot list can contain records with an empty name, which are skipped here. The rest has to
  // match the iterator in both content and order, since the vectors hold the record pointers
  // themselves.
  auto Kept = [] {
    std::vector<knode_t *> V;
    for (knode_t *N : KNodeStatusSlotRecords())
      if (N->Name[0] != '\0')
        V.push_back(N);
    return V;
  };
  auto Node = [](const char *Name) {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  };
  struct Row {
    const char *Name;
    std::function<void()> Change;
  };
  // The rows build on one another in a single table: k5 can reuse a slot only because k1 was
  // removed just before, and k2 gets its name back only after losing it. Reordering them changes
  // what they test.
  const Row Rows[] = {
      {"nothing changes", [] {}},
      {"node added", [&] { Add("k4"); }},
      {"node removed", [&] { ASSERT_EQ(SUCCESS, KNodeRemove(Node("k1"), false, kndpHard, nullptr)); }},
      {"node added into the freed slot", [&] { Add("k5"); }},
      {"last node removed", [&] { ASSERT_EQ(SUCCESS, KNodeRemove(Node("k4"), false, kndpHard, nullptr)); }},
      {"name emptied in place", [&] { Node("k2")->Name[0] = '\0'; }},
      {"name given back", [&] {
         // KNodeFind cannot reach a record by a name it no longer has, so the empty one is found
         // through the slot list. Only the first character was erased, so writing 'k' back
         // restores the full name k2.
         for (knode_t *N : KNodeStatusSlotRecords())
           if (N->Name[0] == '\0')
             N->Name[0] = 'k';
       }},
      {"table grown", [] { ASSERT_EQ(SUCCESS, KNodeTableAllocate(KNodeTableSlots() * 2)); }},
      {"table emptied and filled again", [&] {
         KNodeTableReset();
         Add("k7");
         Add("k8");
       }},
  };
  for (const char *Name : {"k0", "k1", "k2", "k3"})
    Add(Name);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    R.Change();
    const std::vector<knode_t *> Want = Iterated();
    // Two empty lists would compare equal and prove nothing.
    EXPECT_FALSE(Want.empty());
    EXPECT_EQ(Want, Kept());
    // Reading the list must not use it up or change it.
    EXPECT_EQ(Want, Kept()) << "read a second time";
  }
}

// -- the records the walk hands to the object cache

// Each row changes the nodes between status passes in its own way; the walk passing
// unchanged nodes over through their kept inputs must queue record for record, byte for
// byte, what building and comparing every node's whole record queues.
TEST_F(KNodeStatusTest, KeptInputsQueueWhatWholeRecordsQueue)
{
  auto Node = [](const char *Name) {
    knode_t *N = nullptr;
    return (KNodeFind(Name, &N) == SUCCESS) ? N : nullptr;
  };
  // Writes to a node that is in the table; a row whose node left it writes nothing.
  auto On = [&Node](const char *Name, const std::function<void(knode_t *)> &W) {
    if (knode_t *N = Node(Name); N != nullptr)
      W(N);
  };
  struct Row {
    const char *Name;
    // Runs before passes 1 to 3 with the pass number; pass 0 sees the nodes untouched.
    std::function<void(int Pass)> Change;
  };
  // One more letter after these gives names of 64 characters that differ only in the last, beyond
  // what the record's name can show.
  const std::string Long63(63, 'q');
  // Many rows return to an earlier value, such as Busy, Idle, Busy for the state, so both a missed
  // change and a stale comparison show up. The charge rate row relies on -0.0 being equal to 0.0
  // under == while its bits and its printed sign differ.
  const Row Rows[] = {
      {"nothing changes", [](int) {}},
      {"state", [&](int P) { On("n1", [P](knode_t *N) { N->State = (P % 2) ? knsBusy : knsIdle; }); }},
      {"available processors", [&](int P) { On("n0", [P](knode_t *N) { N->ARes.Procs = 16 - 4 * P; }); }},
      {"dedicated processors", [&](int P) { On("n2", [P](knode_t *N) { N->DRes.Procs = P - 1; }); }},
      {"configured processors", [&](int P) { On("n3", [P](knode_t *N) { N->CRes.Procs = 8 * P; }); }},
      {"memory, swap and disk",
       [&](int P) {
         On("n1", [P](knode_t *N) {
           N->CRes.Mem = 1024 * P;
           N->ARes.Swap = P;
           N->CRes.Disk = (P > 1) ? 10 : 0;
         });
       }},
      {"memory under the utilised policy",
       [&](int P) {
         // Available memory falls through 3584, 3072 and 2560, while the policy is utilised in
         // pass 2 only, so the amount and the way it is counted both change between passes.
         On("n2", [P](knode_t *N) {
           N->CRes.Mem = 4096;
           N->ARes.Mem = 4096 - 512 * P;
           N->NAvailPolicy[krAMem] = (P == 2) ? krapUtilized : krapNONE;
         });
       }},
      {"task count and slots used",
       [&](int P) {
         On("n0", [P](knode_t *N) {
           N->TaskCount = P;
           N->SlotsUsed = (P == 3) ? 1 : 0;
         });
       }},
      {"reservations", [&](int P) { On("n3", [P](knode_t *N) { N->RMap["rsv." + std::to_string(P % 2)] = 1; }); }},
      {"load and its highest",
       [&](int P) {
         On("n1", [P](knode_t *N) {
           N->Load = 0.25 * P;
           N->MaxLoad = (P == 3) ? 4.0 : 0.0;
         });
       }},
      {"a zero charge rate turns negative",
       [&](int P) { On("n2", [P](knode_t *N) { N->ChargeRate = (P % 2) ? -0.0 : 0.0; }); }},
      {"speed and processor speed",
       [&](int P) {
         On("n0", [P](knode_t *N) {
           N->Speed = (P == 2) ? 0.5 : 1.0;
           N->ProcSpeed = 1000 * (P % 2);
         });
       }},
      {"state set at the poll", [&](int P) { On("n1", [P](knode_t *N) { N->StateMTime = (unsigned long)(KSched.Time - (P % 2)); }); }},
      {"the clock moves and every node is polled",
       [&](int) {
         // Clock and ATime move together, so the nodes never fall silent in this row and only the
         // times differ.
         KSched.Time += 60;
         for (const char *Name : {"n0", "n1", "n2", "n3"})
           On(Name, [](knode_t *N) { N->ATime = (unsigned long)KSched.Time; });
       }},
      {"the clock moves past silent nodes", [](int) { KSched.Time += 60; }},
      {"one node falls silent", [&](int P) { On("n2", [P](knode_t *N) { N->ATime = (unsigned long)(KSched.Time - 30 * P); }); }},
      {"partition", [&](int P) { On("n3", [P](knode_t *N) { N->PtIndex = P % 3; }); }},
      {"partition renamed",
       [&](int P) {
         On("n0", [](knode_t *N) { N->PtIndex = 1; });
         // The partition's name changes for pass 2 and back for pass 3 while the node's own fields
         // stay as they are. Keeping the partition index as an input is therefore not enough; the
         // name has to count too.
         snprintf(KPar[1].Name, sizeof(KPar[1].Name), "%s", (P == 2) ? "p-long-name-b" : "p-a");
       }},
      {"request id", [&](int P) { On("n1", [P](knode_t *N) { N->RequestID = (P == 2) ? "req.2" : ""; }); }},
      {"name changed in place",
       [&](int P) { On((P == 1) ? "n2" : "m2", [](knode_t *N) { N->Name[0] = (N->Name[0] == 'n') ? 'm' : 'n'; }); }},
      {"longest names alike in the record's 63 characters",
       [&](int P) {
         On("n3", [&](knode_t *N) { snprintf(N->Name, sizeof(N->Name), "%sa", Long63.c_str()); });
         On((Long63 + "a").c_str(), [&](knode_t *N) {
           snprintf(N->Name, sizeof(N->Name), "%s%c", Long63.c_str(), 'a' + P);
         });
       }},
      {"deleted flag",
       [&](int P) {
         On("n0", [P](knode_t *N) {
           if (P % 2)
             bmset(&N->IFlags, knifIsDeleted);
           else
             bmunset(&N->IFlags, knifIsDeleted);
         });
       }},
      {"time to live", [&](int P) { On("n1", [P](knode_t *N) { N->TTL = (unsigned long)(KSched.Time + 1000 * P); }); }},
      {"profiling and power",
       [&](int P) {
         On("n2", [P](knode_t *N) {
           N->ProfilingEnabled = static_cast<unsigned char>(P % 3);
           N->PowerIsEnabled = static_cast<unsigned char>((P + 1) % 3);
         });
       }},
      {"rack, slot and node index",
       [&](int P) {
         On("n3", [P](knode_t *N) {
           N->RackIndex = P;
           N->SlotIndex = (P == 2) ? 3 : -1;
           N->NodeIndex = P - 1;
         });
       }},
      {"a record the inputs do not cover",
       [](int P) { KSched.MongoServer = (P == 2) ? "db:27017" : ""; }},
      {"the cache lost records", [](int P) {
         // No node field changes in this row. Pass 2 bumps the node epoch and pass 3 the general
         // one, and the input path has to react to each just as the whole-record path does.
         if (P == 2)
           KOTransitionNodeEpochBump();
         if (P == 3)
           KOTransitionEpochBump();
       }},
      {"node added", [&](int P) {
         knode_t *N = nullptr;
         if (P == 1 && KNodeAdd("n4", &N) == SUCCESS) {
           N->State = knsIdle;
           N->CRes.Procs = N->ARes.Procs = 16;
           N->ATime = (unsigned long)KSched.Time;
         }
       }},
      {"node purged by the walk", [&](int P) { On("n1", [P](knode_t *N) { if (P == 1) bmset(&N->IFlags, knifPurge); }); }},
      {"node expired and added again under its name",
       [&](int P) {
         // The node expires in the walk of pass 1, and a new one takes its name before pass 2.
         // Inputs kept for the old n2 must not make the new one look unchanged.
         if (P == 1)
           On("n2", [](knode_t *N) { N->TTL = (unsigned long)(KSched.Time - 1); });
         knode_t *N = nullptr;
         if (P == 2 && KNodeAdd("n2", &N) == SUCCESS) {
           N->State = knsIdle;
           N->CRes.Procs = N->ARes.Procs = 16;
           N->ATime = (unsigned long)KSched.Time;
         }
       }},
  };

  // The records and node clocks queued, as text: every attribute, the raw update time, the
  // clock flags and the lists.
  auto Drain = [](std::vector<std::string> &Out, int Pass) {
    KXMLOTypeEnum OType;
    void *O = nullptr;
    // The queue is emptied after each pass and every line starts with the pass number, so a record
    // queued one pass too early or too late also counts as a difference. Each object taken out is
    // freed here, on both branches.
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      // Anything that is not a node record is reduced to a marker, so its number and position are
      // compared but not its contents.
      if (OType != kxoNode) {
        Out.push_back(std::to_string(Pass) + ":clock");
        KOTransitionFree(OType, O);
        continue;
      }
      const ktransnode_t *R = static_cast<const ktransnode_t *>(O);
      std::string Line = std::to_string(Pass) + ":" + R->Name;
      std::string V;
      // Walking the whole enum between its two end markers brings a newly added attribute into the
      // comparison without a change here.
      for (int A = knaNONE + 1; A < knaLAST; A++) {
        KNodeTransitionAToString(R, static_cast<KNodeAttrEnum>(A), V);
        Line += "|" + V;
      }
      Line += "|" + std::to_string(R->LastUpdateTime) + "|" + std::to_string(R->ClockFlags) +
              "|" + R->JobList + "|" + R->ReservationList;
      Out.push_back(Line);
      KOTransitionFree(OType, O);
    }
  };
  // Four passes over a fresh table, the row's change before each but the first; the
  // records queued and the nodes passed over.
  auto Run = [&](const Row &R, bool UseInputs, unsigned long *Skips) {
    // Both runs of a row must begin alike, so whatever a row can alter outside the nodes is set
    // again too: the queue, the partition names, MongoServer and the clock.
    KNodeTableReset();
    KOTransitionReset();
    EXPECT_EQ(SUCCESS, KObjectQueueInit());
    KNodeTransitionForget();
    KParReset();
    snprintf(KPar[1].Name, sizeof(KPar[1].Name), "p-a");
    snprintf(KPar[2].Name, sizeof(KPar[2].Name), "p-b");
    KSched.MongoServer.clear();
    // Some rows move the clock and the records contain times, so a second run starting later would
    // differ for that reason alone.
    KSched.Time = 1700000000;
    for (const char *Name : {"n0", "n1", "n2", "n3"}) {
      knode_t *N = Add(Name);
      N->CRes.Procs = N->ARes.Procs = 16;
    }
    KNodeTransitionUseInputPrint(UseInputs);
    // The skip counter keeps counting across runs, so each run reports the difference from this
    // starting value.
    const unsigned long Before = KNodeTransitionInputSkips();
    std::vector<std::string> Out;
    for (int Pass = 0; Pass < 4; Pass++) {
      if (Pass > 0)
        R.Change(Pass);
      EXPECT_EQ(SUCCESS, KNodeCheckStatus(nullptr));
      Drain(Out, Pass);
    }
    *Skips = KNodeTransitionInputSkips() - Before;
    KNodeTransitionUseInputPrint(true);
    KSched.MongoServer.clear();
    return Out;
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    unsigned long WholeSkips = 0, InputSkips = 0;
    const std::vector<std::string> Want = Run(R, false, &WholeSkips);
    const std::vector<std::string> Got = Run(R, true, &InputSkips);
    // The reference run must not have used the shortcut, or both sides would come from the same
    // path. The other run must have used it at least once, or the comparison would say nothing
    // about it.
    EXPECT_EQ(0u, WholeSkips);
    EXPECT_GT(InputSkips, 0u) << "no node was passed over through its inputs";
    // Comparing the common part first makes a failure point at the first differing record; the
    // size check after it catches records missing or extra at the end.
    for (size_t I = 0; I < Want.size() && I < Got.size(); I++)
      ASSERT_EQ(Want[I], Got[I]) << "record " << I;
    EXPECT_EQ(Want.size(), Got.size());
  }
  // The fixture does not reset partitions, so the names set by the runs are cleared here.
  KParReset();
}

// -- the lower libraries' way in

TEST_F(KNodeStatusTest, MainLoopReachesTheCheckThroughTheNodeTable)
{
  KSched.NodeDownTime = 10;
  knode_t *N = Add("l1");
  N->ATime = (unsigned long)(KSched.Time - 11);
  // With the table taken out of the directory, the call still succeeds but leaves the node Idle
  // despite 11 seconds of silence. Once it is registered again, the same call marks the node Down,
  // as 11 exceeds the limit of 10.
  KNodeDirSet(nullptr);
  EXPECT_EQ(SUCCESS, KNodeDirCheckStatus(nullptr)); // no table registered: nothing to check
  EXPECT_EQ(knsIdle, N->State);
  KNodeRegister();
  EXPECT_EQ(SUCCESS, KNodeDirCheckStatus(nullptr));
  EXPECT_EQ(knsDown, N->State);
}

TEST_F(KNodeStatusTest, ResumeWithoutTheJobLibraryIsRefused)
{
  knode_t *N = Add("l2");
  kjob_t *J = Job("kr.1", kjsSuspended, N);
  char EMsg[KMAX_LINE] = "";
  KJobDirSet(nullptr);
  // The result is held in RC so that the job directory is registered again before anything is
  // checked. A refusal has to fill EMsg and leave the job Suspended.
  int RC = KJobDirResume(J, EMsg, nullptr);
  KJobRegister();
  EXPECT_EQ(FAILURE, RC);
  EXPECT_STREQ("job resume not available", EMsg);
  EXPECT_EQ(kjsSuspended, J->State);
}
