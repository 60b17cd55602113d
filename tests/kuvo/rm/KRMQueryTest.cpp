// The per-iteration cluster, queue, workload and information queries and the idle purge of
// dynamic nodes, against a recording driver that answers per manager.
#include "KRMQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KClass.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeRMReport.h"
#include "KOTransition.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KRMRegister.h"
#include "KRMTestExchange.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What one manager answers and reports.
struct KRMQueryTestAnswer {
  // A manager without an entry in the answer map gets these defaults: it succeeds, gives no counts
  // and reports no nodes.
  int Result = SUCCESS;
  // The value -1 means that the driver gave no count. The query then keeps the count already
  // stored on the manager, which differs from an answer of 0.
  int Count = -1;    // cluster node count, queue count or job count handed back
  int NewCount = -1; // new-job count handed back
  std::string Msg;   // written into the driver's message
  std::vector<std::string> Nodes; // nodes the cluster query reports (idle)
  KStatusCodeEnum SC = kscNoError; // the driver's status code
};

// Calls seen ("<op>:<manager>[:detail]") and answers by manager name.
struct KRMQueryTestRec {
  // Calls are kept in the order they arrive, so a test can compare the whole sequence and see an
  // extra or missing call as well as a wrong order.
  std::vector<std::string> Calls;
  // Besides manager names it holds keys of the form "resmod:<node>", which let a test refuse the
  // change of one node while another node of the same manager is accepted.
  std::map<std::string, KRMQueryTestAnswer> Answer;
  std::string InfoValue = "42";
};
// A global, because the driver operations are plain functions and have no way to reach the
// fixture. SetUp replaces it with an empty record for each test.
KRMQueryTestRec KRMQueryRec;

// The common part of the recording drivers. The call is logged before the result is looked at, and
// counts and message are handed back on failure too, so a test can see what the query does with
// them.
int KRMQueryTestReply(const char *Op, krm_t *R, int *Count, int *NewCount, char *Msg)
{
  KRMQueryRec.Calls.push_back(std::string(Op) + ":" + R->Name);
  // Indexing a map creates a missing entry, which is how a manager that a test never mentions
  // still gets the default answer.
  const KRMQueryTestAnswer &A = KRMQueryRec.Answer[R->Name];
  if (Count != nullptr)
    *Count = A.Count;
  if (NewCount != nullptr)
    *NewCount = A.NewCount;
  if (Msg != nullptr)
    KUStrCpy(Msg, A.Msg.c_str(), KMAX_LINE);
  return A.Result;
}

int KRMQueryTestCluster(krm_t *R, int *RCount, char *Msg, KStatusCodeEnum *SC)
{
  const int rc = KRMQueryTestReply("cluster", R, RCount, nullptr, Msg);
  if (SC != nullptr)
    *SC = KRMQueryRec.Answer[R->Name].SC;
  // A failing manager stops here: its count and message are already out, but no node is touched,
  // so its nodes look unreported in this iteration.
  if (rc != SUCCESS)
    return rc;
  for (const std::string &Name : KRMQueryRec.Answer[R->Name].Nodes) {
    knode_t *N = nullptr;
    // A known node keeps its record and a missing one is added with the new flag. The query later
    // uses that flag to decide which nodes need the post-load step.
    if (KNodeFind(Name.c_str(), &N) == FAILURE) {
      if (KNodeAdd(Name.c_str(), &N) == FAILURE)
        return FAILURE;
      bmset(&N->IFlags, knifIsNew);
    }
    N->RM = R;
    // This stamp is what marks the node as reported now. A node that keeps an older number can be
    // removed when its manager answered.
    N->MIteration = KSched.Iteration;
    // The report goes into the manager's own slot and not into N->State, because deriving the
    // state from the reports is the query's work.
    N->RMState[R->Index] = knsIdle;
  }
  return SUCCESS;
}

int KRMQueryTestQueue(krm_t *R, int *QCount, char *Msg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = KRMQueryRec.Answer[R->Name].SC;
  return KRMQueryTestReply("queue", R, QCount, nullptr, Msg);
}

int KRMQueryTestWorkload(krm_t *R, int *JCount, int *NewJCount, char *Msg, KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = KRMQueryRec.Answer[R->Name].SC;
  return KRMQueryTestReply("workload", R, JCount, NewJCount, Msg);
}

int KRMQueryTestInfo(krm_t *R, const char *QType, const char *Attr, char *Value, char *Msg,
                     KStatusCodeEnum *)
{
  const int rc = KRMQueryTestReply("info", R, nullptr, nullptr, Msg);
  // Extends the entry that the common part has just added, so an information call shows its query
  // type and attribute. A missing type appears as "-".
  KRMQueryRec.Calls.back() += std::string(":") + ((QType != nullptr) ? QType : "-") + "," + Attr;
  KUStrCpy(Value, KRMQueryRec.InfoValue.c_str(), KMAX_LINE);
  return rc;
}

int KRMQueryTestNativeCluster(krm_t *R, int *RCount, char *Msg, KStatusCodeEnum *SC)
{
  // Adds its own entry before the ordinary one, so a call through the native driver leaves two
  // lines. NDR tells for which manager the native driver was called.
  KRMQueryRec.Calls.push_back(std::string("native-for:") +
                              ((R->NDR != nullptr) ? R->NDR->Name : "-"));
  return KRMQueryTestCluster(R, RCount, Msg, SC);
}

int KRMQueryTestNativeWorkload(krm_t *R, int *JCount, int *NewJCount, char *Msg,
                               KStatusCodeEnum *SC)
{
  KRMQueryRec.Calls.push_back(std::string("native-for:") +
                              ((R->NDR != nullptr) ? R->NDR->Name : "-"));
  return KRMQueryTestWorkload(R, JCount, NewJCount, Msg, SC);
}

int KRMQueryTestResMod(knode_t *N, kvm_t *, const char *, krm_t *R, KNodeAttrEnum A,
                       void *Value, KObjectSetModeEnum, char *Msg, KStatusCodeEnum *)
{
  // The value is read as text, which fits the state change the purge sends. Another attribute sent
  // through this function would need a text value too.
  KRMQueryRec.Calls.push_back(std::string("resmod:") + R->Name + ":" + N->Name + ":" +
                              KNodeAttr[A] + "=" + static_cast<char *>(Value));
  const KRMQueryTestAnswer &Ans = KRMQueryRec.Answer[std::string("resmod:") + N->Name];
  KUStrCpy(Msg, Ans.Msg.c_str(), KMAX_LINE);
  return Ans.Result;
}

// A driver call that waits until the test lets it go: its caller passes the time limit.
// One latch for the process: a released call may still be leaving Enter when the test ends.
struct KRMQueryTestLatch {
  std::mutex M;
  std::condition_variable CV;
  bool Released = false; // M
  int Running = 0;       // M; calls not yet ended
  // Must run before the slow call is made. The latch is shared by the whole process, and a release
  // left over from an earlier test would let the call through at once.
  void Arm()
  {
    std::scoped_lock L(M);
    Released = false;
  }
  void Enter()
  {
    std::unique_lock<std::mutex> L(M);
    Running++;
    // The condition is checked before the first wait, so a call that arrives after the release
    // passes straight through and cannot hang.
    CV.wait(L, [this] { return Released; });
    Running--;
    CV.notify_all();
  }
  // Opens the latch and waits for the calls already inside. A call that has not entered yet is not
  // counted, which is why the tests wait for outstanding driver calls as well.
  void ReleaseAndWait()
  {
    std::unique_lock<std::mutex> L(M);
    Released = true;
    CV.notify_all();
    CV.wait(L, [this] { return Running == 0; });
  }
};
KRMQueryTestLatch KRMQueryLatch;

// Slow queries: the remote part is an exchange that owns nothing of the caller and waits for
// the latch; a late one is dropped with a log line.
int KRMQueryTestSlowCluster(krm_t *R, int *, char *, KStatusCodeEnum *SC)
{
  return KRMTestExchange(R, [] { KRMQueryLatch.Enter(); return SUCCESS; }, SC);
}

int KRMQueryTestSlowInfo(krm_t *R, const char *, const char *, char *, char *,
                         KStatusCodeEnum *SC)
{
  return KRMTestExchange(R, [] { KRMQueryLatch.Enter(); return SUCCESS; }, SC);
}

// The last failure text recorded on R and its operation.
std::string KRMQueryTestLastFail(const krm_t *R, int *Type = nullptr)
{
  // FailIndex is the slot written next, so the last failure lies one before it. Adding
  // KMAX_PSIFAIL first keeps the number from going negative: an index of 0 leads to the last slot
  // of the ring.
  const int Last = (R->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
  if (Type != nullptr)
    *Type = R->P[0].FailType[Last];
  return R->P[0].FailMsg[Last];
}

bool KRMQueryTestHas(const std::vector<std::string> &Calls, const std::string &Call)
{
  for (const std::string &C : Calls)
    if (C == Call)
      return true;
  return false;
}

} // namespace

// Runs the queries against two managers, alpha in slot 0 and beta in slot 1, which share one
// recording driver. Tests that need another kind of manager put it in a further slot.
class KRMQueryTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    // Node changes queue transition records; the registered node table frees what the test's
    // queue still holds at the end.
    KNodeRegister();
    KOTransitionReset();
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KJobTablesReset();
    KRMQueryRec = KRMQueryTestRec{};
    KSched.Time = 1700000000;
    // Nodes made with iteration 4 count as last seen in the iteration before, and those made with
    // 5 as already reported in this one.
    KSched.Iteration = 5;
    bmset(&KSched.Flags, kschedfEnableDynamicNodes);
    // The recording functions are installed for one manager type. Other types have no driver
    // unless a test sets one, so a manager of such a type is not called.
    krmfunc_t &D = KRMFunc[krmtOther];
    D.ClusterQuery = KRMQueryTestCluster;
    D.QueueQuery = KRMQueryTestQueue;
    D.WorkloadQuery = KRMQueryTestWorkload;
    D.InfoQuery = KRMQueryTestInfo;
    D.ResourceModify = KRMQueryTestResMod;
    A = Put(0, "alpha");
    B = Put(1, "beta");
  }
  void TearDown() override
  {
    KOTransitionReset(); // frees the transition records the queries queued
    // The message lists hang on the manager slots, so they are freed while the slots still hold
    // the pointers and before the table is reset.
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KJobTablesReset();
    KNodeTableReset();
    KRMFuncReset();
    KRMTableReset();
    KSchedReset();
  }
  // Fills in a slot without emptying it first. Flags, resource kinds and counts of an earlier use
  // stay, so a test that needs a clean record calls KRMTableReset before.
  static krm_t *Put(int I, const char *Name, KRMTypeEnum Type = krmtOther)
  {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = Type;
    R->State = krmsActive;
    // The value -1 stands for no failed iteration. A failure stores the current number, and 0
    // would not do as a mark because it is a real iteration.
    R->FailIteration = -1;
    return R;
  }
  // A node of R last reported in iteration MIteration, in state State.
  static knode_t *Node(const char *Name, krm_t *R, int MIteration,
                       KNodeStateEnum State = knsIdle)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    N->RM = R;
    N->MIteration = MIteration;
    KNodeSetState(N, State);
    N->OldState = State; // as after an earlier iteration: no state change pending
    if (R != nullptr)
      N->RMState[R->Index] = State;
    return N;
  }
  static bool Exists(const char *Name) { return KNodeFind(Name, nullptr) == SUCCESS; }
  krm_t *A = nullptr, *B = nullptr;
};

// -- which operations a manager may be asked

TEST_F(KRMQueryTest, OnlyNativeAndWebServicesManagersDisableOperations)
{
  // An empty list leaves a native manager unrestricted, while a list with entries allows just
  // those. The last rows show types for which the list has no say, even when the operation is
  // missing from it.
  struct Row { const char *Name; KRMTypeEnum Type; std::vector<int> FnList; KRMFuncEnum F; kbool_t Want; };
  const Row Rows[] = {
    {"native, empty list allows all", krmtNative, {}, krmClusterQuery, FALSE},
    {"native, listed", krmtNative, {krmClusterQuery}, krmClusterQuery, FALSE},
    {"native, not listed", krmtNative, {krmWorkloadQuery}, krmClusterQuery, TRUE},
    {"web services, not listed", krmtKWS, {krmInfoQuery}, krmQueueQuery, TRUE},
    {"web services, listed", krmtKWS, {krmInfoQuery, krmQueueQuery}, krmQueueQuery, FALSE},
    {"other types ignore the list", krmtPBS, {krmWorkloadQuery}, krmClusterQuery, FALSE},
    {"peer scheduler ignores the list", krmtKuvo, {krmInfoQuery}, krmJobStart, FALSE},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    A->Type = Rw.Type;
    // The loop below only adds bits, so the list of the row before has to go first.
    bmclear(&A->FnList);
    for (int F : Rw.FnList)
      bmset(&A->FnList, F);
    EXPECT_EQ(Rw.Want, KRMIsFuncDisabled(A, Rw.F));
  }
  EXPECT_EQ(FALSE, KRMIsFuncDisabled(nullptr, krmClusterQuery));
}

// -- the cluster query

TEST_F(KRMQueryTest, ClusterQueryAsksOnlyTheManagersThatMayBeAsked)
{
  // Make is a plain function pointer; a lambda that captures nothing converts to it. Each one
  // turns the fresh manager into the case named by the row.
  struct Row { const char *Name; void (*Make)(krm_t *); bool Asked; };
  const Row Rows[] = {
    {"plain manager", [](krm_t *) {}, true},
    {"named internal in any case", [](krm_t *R) { KUStrCpy(R->Name, "InTeRnAl", KMAX_NAME); }, false},
    {"client", [](krm_t *R) { bmset(&R->Flags, krmfClient); }, false},
    {"disabled", [](krm_t *R) { R->State = krmsDisabled; }, false},
    {"down is still asked", [](krm_t *R) { R->State = krmsDown; }, true},
    {"information only", [](krm_t *R) { bmset(&R->RTypes, krmrtInfo); }, false},
    {"corrupt is set active and asked",
     [](krm_t *R) { R->State = krmsCorrupt; }, true},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    krm_t *R = Put(0, "gamma");
    Rw.Make(R);
    KRMQueryRec.Calls.clear();
    // The result is ignored on purpose: no node is reported here, and the query returns FAILURE
    // for that even when the manager answered.
    KRMClusterQuery(nullptr, nullptr, nullptr);
    // The name is read from the record because one row renames the manager.
    EXPECT_EQ(Rw.Asked, KRMQueryTestHas(KRMQueryRec.Calls, std::string("cluster:") + R->Name));
    if (Rw.Asked) {
      EXPECT_EQ(1, R->P[0].RespTotalCount[krmClusterQuery]) << "the call is timed";
    }
  }
  // A corrupt manager comes back active; a peer scheduler marks the peer configured.
  KRMTableReset();
  krm_t *R = Put(0, "gamma");
  R->State = krmsCorrupt;
  KRMClusterQuery(nullptr, nullptr, nullptr);
  EXPECT_EQ(krmsActive, R->State);
  EXPECT_EQ(FALSE, KSched.PeerConfigured);
  // The type alone sets the mark. This shows that the peer is noted before the search for a driver
  // decides whether the manager can be asked.
  R->Type = krmtKuvo; // no driver of its own here: not asked, but noted
  KRMClusterQuery(nullptr, nullptr, nullptr);
  EXPECT_EQ(TRUE, KSched.PeerConfigured);
}

TEST_F(KRMQueryTest, ClusterQueryCountsNodesAndNotesTheFirstContact)
{
  KRMQueryRec.Answer["alpha"].Nodes = {"a1", "a2"};
  KRMQueryRec.Answer["alpha"].Count = 2;
  KRMQueryRec.Answer["beta"].Nodes = {"b1"};
  // Old counts that show who is updated: alpha's becomes 2 from its answer, and beta's stays 9
  // because it gave no count.
  A->NC = 9;
  B->NC = 9;
  int RCount = -7;
  EXPECT_EQ(SUCCESS, KRMClusterQuery(&RCount, nullptr, nullptr));
  // The total comes from the nodes reported, two by alpha and one by beta. Summing the counts the
  // drivers handed back would miss beta's node.
  EXPECT_EQ(3, RCount);
  EXPECT_EQ(2, A->NC);
  EXPECT_EQ(9, B->NC) << "a count of -1 is not stored";
  EXPECT_EQ(TRUE, A->FirstContact);
  EXPECT_EQ(1700000000ul, A->UTime);
  EXPECT_EQ(TRUE, A->NodeDataCurrent) << "its nodes are reported";
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("a1", &N));
  EXPECT_FALSE(bmisset(&N->IFlags, knifIsNew)) << "the new node was post-loaded";
  EXPECT_EQ(knsIdle, N->State) << "the state comes from the managers' reports";

  // Nothing reported: FAILURE with a count of 0.
  KNodeTableReset();
  KRMQueryRec.Answer.clear();
  EXPECT_EQ(FAILURE, KRMClusterQuery(&RCount, nullptr, nullptr));
  EXPECT_EQ(0, RCount);
}

TEST_F(KRMQueryTest, ClusterQueryRemovesOnlyNodesTheirAnsweringManagerNoLongerReports)
{
  // Last seen in iteration 4 and owned by alpha, which answers below without naming it. Both
  // conditions together make the node go.
  Node("gone", A, 4);
  knode_t *Stay = Node("kept", B, 4);
  knode_t *Old = Node("expired", A, 4);
  // A TTL before the clock's 1700000000. The node would go anyway as unreported, but the log must
  // give the expired TTL as the reason.
  Old->TTL = 1600000000;
  Node("orphan", nullptr, 4);
  KRMQueryRec.Answer["alpha"].Nodes = {"fresh"};
  KRMQueryRec.Answer["beta"].Result = FAILURE;
  KTestLog Log;
  Log.Start(9);
  int RCount = 0;
  EXPECT_EQ(SUCCESS, KRMClusterQuery(&RCount, nullptr, nullptr));
  const std::string Text = Log.Text();
  EXPECT_FALSE(Exists("gone"));
  EXPECT_FALSE(Exists("expired"));
  EXPECT_TRUE(Exists("kept")) << "its manager failed: the node stays";
  EXPECT_TRUE(Exists("orphan")) << "a node without a manager is never removed here";
  EXPECT_TRUE(Exists("fresh"));
  // The nodes that remain are counted, reported now or not: kept, orphan and fresh.
  EXPECT_EQ(3, RCount);
  EXPECT_NE(std::string::npos, Text.find("node removed due to expired TTL")) << Text;
  EXPECT_NE(std::string::npos,
            Text.find("node removed because the RM did not report it in the cluster query"));
  EXPECT_EQ(knsIdle, Stay->State);
}

TEST_F(KRMQueryTest, FailedClusterQueryRecordsItsCauseAndMarksTheManagerCorrupt)
{
  struct Row { const char *Name, *DriverMsg, *Want; };
  const Row Rows[] = {
    {"driver message", "connection refused", "connection refused"},
    {"no driver message", "", "cannot get node info"},
  };
  // Set beforehand so that FALSE after the query shows an active change and not just the field's
  // initial value.
  B->NodeDataCurrent = TRUE; // reported before: current until a query fails
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    B->State = krmsActive;
    KRMQueryRec.Answer["beta"].Result = FAILURE;
    KRMQueryRec.Answer["beta"].Msg = Rw.DriverMsg;
    char EMsg[KMAX_LINE] = "stale";
    KRMClusterQuery(nullptr, EMsg, nullptr);
    int Type = 0;
    // The driver's own words are recorded when there are some, and a general text takes their
    // place when there are none, so a failure always has a cause to show.
    EXPECT_EQ(Rw.Want, KRMQueryTestLastFail(B, &Type));
    EXPECT_EQ(krmClusterQuery, Type);
    EXPECT_EQ(krmsCorrupt, B->State);
    EXPECT_EQ(5, B->FailIteration);
    EXPECT_EQ(krmsActive, A->State);
    EXPECT_EQ(0ul, B->UTime);
    EXPECT_EQ(FALSE, B->NodeDataCurrent) << "its nodes are as a failed query left them";
    EXPECT_EQ(TRUE, A->NodeDataCurrent);
  }
  // The next query sets it back to active and asks it again.
  KRMQueryRec.Answer["beta"].Result = SUCCESS;
  KRMQueryRec.Calls.clear();
  KRMClusterQuery(nullptr, nullptr, nullptr);
  EXPECT_TRUE(KRMQueryTestHas(KRMQueryRec.Calls, "cluster:beta"));
  EXPECT_EQ(krmsActive, B->State);
  EXPECT_EQ(TRUE, B->NodeDataCurrent);
}

// A driver that leaves a query for a later pass (its own load of the data still in flight) has
// not failed: the manager keeps its state and records no failure, its nodes stay as the last
// answer left them, and starts on it are not held back for the iteration. A failure with any
// other code still counts.
TEST_F(KRMQueryTest, AQueryLeftForALaterPassIsNoFailure)
{
  struct Row { const char *Name; KStatusCodeEnum SC; bool WantFailure; };
  const Row Rows[] = {
    {"left for a later pass", kscPending, false},
    {"failed", kscSysFailure, true},
  };
  knode_t *N = Node("b01", B, 4);
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Failure count and failed iteration live in the manager record, so each row needs a fresh
    // one; the node is then tied to the new beta again.
    KRMTableReset();
    A = Put(0, "alpha");
    B = Put(1, "beta");
    N->RM = B;
    B->NodeDataCurrent = TRUE;
    KRMQueryRec.Answer["beta"].Result = FAILURE;
    // Both rows return FAILURE and differ only in the status code, so the code alone must decide
    // whether the failure counts.
    KRMQueryRec.Answer["beta"].SC = Rw.SC;
    KRMQueryRec.Answer["beta"].Msg = "data load still running";
    KRMClusterQuery(nullptr, nullptr, nullptr);
    KRMQueueQuery(nullptr, nullptr, nullptr);
    KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Rw.WantFailure ? krmsCorrupt : krmsActive, B->State);
    EXPECT_EQ(Rw.WantFailure ? 5 : -1, B->FailIteration);
    // Each of the three queries adds one failure, so the real failure gives 3, while the postponed
    // queries leave 0.
    EXPECT_EQ(Rw.WantFailure ? 3 : 0, B->FailCount) << "cluster, queue and workload query";
    EXPECT_EQ(Rw.WantFailure ? FALSE : TRUE, B->NodeDataCurrent);
    EXPECT_TRUE(Exists("b01")) << "a manager that did not answer keeps its nodes";
  }
}

TEST_F(KRMQueryTest, ClusterQueryPastItsTimeLimitRecordsATimeout)
{
  KRMQueryLatch.Arm();
  krm_t *P = Put(2, "slow", krmtPBS);
  // With this flag the call runs on its own thread, and the query can give up on it at the limit
  // instead of waiting for the driver.
  bmset(&P->Flags, krmfThreadedActions);
  P->P[0].TimeoutInUSec = 1000; // the call waits for the test, so the limit always passes
  KRMFunc[krmtPBS].ClusterQuery = KRMQueryTestSlowCluster;
  KRMClusterQuery(nullptr, nullptr, nullptr);
  // The latch is opened after the query has returned, so the call was certainly still running when
  // the limit passed. Both waits then make sure that no call goes on into the next test.
  KRMQueryLatch.ReleaseAndWait();
  EXPECT_EQ(0, KRMDriverCallsWait(60000));
  EXPECT_EQ("timeout", KRMQueryTestLastFail(P));
  EXPECT_EQ(krmsCorrupt, P->State);
  EXPECT_EQ(FALSE, P->NodeDataCurrent) << "a query still running reported nothing";
  EXPECT_TRUE(KRMQueryTestHas(KRMQueryRec.Calls, "cluster:alpha")) << "the others are asked";
}

TEST_F(KRMQueryTest, NativeUrlMakesTheNativeDriverAnswer)
{
  KRMFunc[krmtNative].ClusterQuery = KRMQueryTestNativeCluster;
  KRMFunc[krmtNative].WorkloadQuery = KRMQueryTestNativeWorkload;
  // A URL overrides one operation and not the whole manager: alpha's cluster query and beta's
  // workload query go to the native driver, and their other queries stay with their own.
  A->FuncURL[krmClusterQuery] = "exec:///bin/nodes";
  B->FuncURL[krmWorkloadQuery] = "exec:///bin/jobs";
  KRMQueryRec.Answer["alpha"].Count = 1;
  KRMQueryRec.Answer["alpha"].Nodes = {"a1"};
  KRMQueryRec.Answer["beta"].Count = 1;
  KTestLog Log;
  Log.Start(9);
  KRMClusterQuery(nullptr, nullptr, nullptr);
  KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
  const std::string Text = Log.Text();
  // Each native call leaves its "native-for" line directly before the ordinary one. The cluster
  // queries of both managers come first, then the workload queries, each in slot order.
  const std::vector<std::string> Want = {"native-for:alpha", "cluster:alpha", "cluster:beta",
                                         "workload:alpha", "native-for:beta", "workload:beta"};
  EXPECT_EQ(Want, KRMQueryRec.Calls);
  EXPECT_EQ(0ul, A->UTime) << "answered by the native driver";
  EXPECT_EQ(1700000000ul, B->UTime);
  EXPECT_NE(std::string::npos,
            Text.find("RM 'alpha', of type 'OTHER' is overriding default 'clusterquery' operation "
                      "with configured 'native' call."))
      << Text;
  EXPECT_NE(std::string::npos, Text.find("There were 1 NATIVE resources detected on RM 'alpha'."));
}

TEST_F(KRMQueryTest, NewDynamicNodesAreAnnouncedOrIgnoredByTheirTTL)
{
  struct Row { const char *Name; unsigned long TTL; const char *ReqID; bool Counted; const char *Log; };
  // The clock stands at 1700000000, so the first TTL passed one second ago. A TTL of 0 means that
  // there is none, and a request id is then enough to have the node announced.
  const Row Rows[] = {
    {"ttl passed", 1699999999, "r1", false,
     "Ignored dynamic node 'd' reported in cluster query with expired TTL. RequestID = 'r1', "
     "TTL = 1699999999"},
    {"ttl ahead", 1700000100, "", true,
     "Node 'd' was newly reported in the last cluster query. RequestID = 'NULL', TTL = 1700000100"},
    {"request id only", 0, "r2", true,
     "Node 'd' was newly reported in the last cluster query. RequestID = 'r2', TTL = 0"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    // Iteration 5 makes the node look reported in this query, although the driver's answer names
    // no node.
    knode_t *N = Node("d", A, 5);
    bmset(&N->IFlags, knifIsNew);
    N->TTL = Rw.TTL;
    N->RequestID = Rw.ReqID;
    KTestLog Log;
    Log.Start(9);
    int RCount = -1;
    KRMClusterQuery(&RCount, nullptr, nullptr);
    const std::string Text = Log.Text();
    EXPECT_EQ(Rw.Counted ? 1 : 0, RCount);
    EXPECT_NE(std::string::npos, Text.find(Rw.Log)) << Text;
    EXPECT_EQ(!Rw.Counted, bmisset(&N->IFlags, knifIsNew)) << "post-loaded only when counted";
  }
  // A plain new node is neither ignored nor announced.
  KNodeTableReset();
  knode_t *N = Node("plain", A, 5);
  bmset(&N->IFlags, knifIsNew);
  KTestLog Log;
  Log.Start(9);
  KRMClusterQuery(nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string::npos, Log.Text().find("newly reported"));
}

TEST_F(KRMQueryTest, FailedLicenceManagerLosesItsLicences)
{
  // The table of generic resources is set up for 16 entries, and the two count arrays below get
  // the same size so that an index from the table is valid in them.
  KSched.M[kxoxGRes] = 16;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  const int Mine = KUGenericGetIndex(keGRes, "matlab", kAdd);
  const int Other = KUGenericGetIndex(keGRes, "fluent", kAdd);
  const int Unset = KUGenericGetIndex(keGRes, "ansys", kAdd);
  ASSERT_GT(Mine, 0);
  ASSERT_GT(Other, 0);
  ASSERT_GT(Unset, 0);
  // A licence is flushed when the failed manager both owns it and configures it. Mine meets both
  // conditions, Other belongs to alpha, and Unset is owned by beta but has a configured count of
  // 0.
  KGRes.GRes[Mine]->RM = B;
  KGRes.GRes[Other]->RM = A;
  KGRes.GRes[Unset]->RM = B;
  knode_t *GN = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("GLOBAL", &GN));
  KSched.GN = GN;
  bmset(&B->RTypes, krmrtLicense);
  bmset(&B->Flags, krmfFlushResourcesWhenDown);
  B->NatRes.ResConfigCount.assign(16, 0);
  B->NatRes.ResAvailCount.assign(16, 0);
  B->NatRes.ResConfigCount[Mine] = B->NatRes.ResConfigCount[Other] = 4;
  B->NatRes.ResAvailCount[Mine] = B->NatRes.ResAvailCount[Other] = 3;
  B->NatRes.ResAvailCount[Unset] = 2; // configures none of it
  // The global node carries its own available counts. They are set equal for the three licences so
  // that a flush of the wrong one shows there as well.
  for (int G : {Mine, Other, Unset})
    GN->ARes.GenericRes.SetCount(G, 3);

  KRMQueryRec.Answer["beta"].Result = FAILURE;
  KRMClusterQuery(nullptr, nullptr, nullptr);
  EXPECT_EQ(0, B->NatRes.ResAvailCount[Mine]);
  EXPECT_EQ(0, GN->ARes.GenericRes.GetIndexCount(Mine));
  EXPECT_EQ(3, B->NatRes.ResAvailCount[Other]) << "owned by another manager";
  EXPECT_EQ(3, GN->ARes.GenericRes.GetIndexCount(Other));
  EXPECT_EQ(2, B->NatRes.ResAvailCount[Unset]) << "not configured by it";

  // Without the flag nothing is flushed.
  B->NatRes.ResAvailCount[Mine] = 3;
  bmunset(&B->Flags, krmfFlushResourcesWhenDown);
  // Called directly, to show that without the flag the function returns SUCCESS and leaves the 3
  // available licences alone.
  EXPECT_EQ(SUCCESS, KRMProcessFailedClusterQuery(B));
  EXPECT_EQ(3, B->NatRes.ResAvailCount[Mine]);
  // The global node belongs to the node table, which TearDown resets, so the pointer is dropped
  // first.
  KSched.GN = nullptr;
}

// -- the idle purge of dynamic nodes

TEST_F(KRMQueryTest, IdlePurgeDecisionPerNode)
{
  KSched.NodeIdlePurgeTime = 600;
  struct Row { const char *Name; KNodeStateEnum State; long IdleFor; bool NoPurge; bool Want; };
  // The limit is strict: 601 seconds exceed 600, but exactly 600 do not. The last row puts the
  // change 5000 seconds ahead of the clock; that time must not wrap round into a huge idle time.
  const Row Rows[] = {
    {"idle longer than the purge time", knsIdle, 601, false, true},
    {"idle exactly the purge time", knsIdle, 600, false, false},
    {"busy", knsBusy, 5000, false, false},
    {"flagged noidlepurge", knsIdle, 5000, true, false},
    {"state changed in the future", knsIdle, -5000, false, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    knode_t *N = Node("d1", A, 5, Rw.State);
    N->RequestID = "req";
    N->StateMTime = static_cast<unsigned long>(KSched.Time - Rw.IdleFor);
    if (Rw.NoPurge)
      bmset(&N->Flags, knfNoIdlePurge);
    RequestIDNodeListTable T;
    UpdateRequestIDNodeListTable(&T, N);
    // A node that may not be purged still creates its group. The entry has to exist, because it is
    // what records that the group must be kept.
    ASSERT_EQ(1u, T.count("req"));
    EXPECT_EQ(Rw.Want, T["req"].CheckAllNodesIdlePurgeTimeExceeded());
    EXPECT_EQ(Rw.Want ? std::vector<int>{N->Index} : std::vector<int>{}, T["req"].NIndexList);
  }
  // A purge time of 0 tracks nothing.
  KSched.NodeIdlePurgeTime = 0;
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeFind("d1", &N));
  RequestIDNodeListTable T;
  UpdateRequestIDNodeListTable(&T, N);
  EXPECT_TRUE(T.empty());
}

TEST_F(KRMQueryTest, OneNodeInUseSavesItsWholeRequestGroup)
{
  KSched.NodeIdlePurgeTime = 600;
  const unsigned long Old = static_cast<unsigned long>(KSched.Time - 3600);
  struct Row { const char *Name; std::vector<KNodeStateEnum> States; bool Purged; };
  // The position of the busy node changes from row to row because the nodes are added one at a
  // time. A busy one must empty the list built so far and also keep later idle nodes out of it.
  const Row Rows[] = {
    {"all idle", {knsIdle, knsIdle, knsIdle}, true},
    {"busy first", {knsBusy, knsIdle, knsIdle}, false},
    {"busy in the middle", {knsIdle, knsBusy, knsIdle}, false},
    {"busy last", {knsIdle, knsIdle, knsBusy}, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    RequestIDNodeListTable T;
    for (size_t I = 0; I < Rw.States.size(); I++) {
      knode_t *N = Node(("g" + std::to_string(I)).c_str(), A, 5, Rw.States[I]);
      N->RequestID = "grp";
      N->StateMTime = Old;
      UpdateRequestIDNodeListTable(&T, N);
    }
    EXPECT_EQ(Rw.Purged, T["grp"].CheckAllNodesIdlePurgeTimeExceeded());
    // After "busy first" the list holds 0 nodes and not the 2 idle ones that followed, so the
    // group stays marked as kept.
    EXPECT_EQ(Rw.Purged ? 3u : 0u, T["grp"].NIndexList.size());
  }
}

TEST_F(KRMQueryTest, ProcessingDrainsEveryNodeOfAnIdleGroupThatItsManagerAccepts)
{
  KSched.NodeIdlePurgeTime = 600;
  knode_t *N1 = Node("p1", A, 5);
  knode_t *N2 = Node("p2", A, 5);
  knode_t *Kept = Node("k1", B, 5);
  RequestIDNodeListTable T;
  // The table is built by hand here, so the processing is tested apart from the rules that decide
  // who is idle.
  T["idle"].AddNode(N1->Index);
  T["idle"].AddNode(N2->Index);
  T["busy"].AddNode(Kept->Index);
  T["busy"].NodeIdlePurgeTimeNotExceeded();
  T["busy"].AddNode(Kept->Index); // a kept group is never drained, whatever its list
  KRMQueryRec.Answer["resmod:p2"].Result = FAILURE;
  KRMQueryRec.Answer["resmod:p2"].Msg = "node is busy";
  KTestLog Log;
  Log.Start(9);
  ProcessRequestIDNodeListTable(&T);
  const std::string Text = Log.Text();
  EXPECT_TRUE(KRMQueryTestHas(KRMQueryRec.Calls, "resmod:alpha:p1:NODESTATE=Drained"));
  EXPECT_TRUE(KRMQueryTestHas(KRMQueryRec.Calls, "resmod:alpha:p2:NODESTATE=Drained"));
  EXPECT_FALSE(KRMQueryTestHas(KRMQueryRec.Calls, "resmod:beta:k1:NODESTATE=Drained"));
  // The node changes to drained after its manager has accepted. For p2 the manager refuses, so the
  // node stays idle and the cause goes to the log, and the refusal does not undo p1.
  EXPECT_EQ(knsDrained, N1->State);
  EXPECT_EQ(knsIdle, N2->State) << "the manager refused";
  EXPECT_EQ(knsIdle, Kept->State);
  EXPECT_NE(std::string::npos, Text.find("failed to offline node p2 (node is busy)")) << Text;
  EXPECT_NE(std::string::npos,
            Text.find("dynamic node 'p1' exceeded node idle purge time. RequestID = 'idle'"));
}

TEST_F(KRMQueryTest, ClusterQueryDrainsIdleGroupsOnlyWithAPurgeTime)
{
  struct Row { const char *Name; long PurgeTime; KNodeStateEnum Drained; };
  const Row Rows[] = {
    {"purge time set", 600, knsDrained},
    {"purge time 0", 0, knsIdle},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KNodeTableReset();
    KRMQueryRec.Calls.clear();
    KSched.NodeIdlePurgeTime = Rw.PurgeTime;
    KRMQueryRec.Answer["alpha"].Nodes = {"x1", "x2"};
    KRMQueryRec.Answer["beta"].Nodes = {"y1"};
    for (const char *Name : {"x1", "x2", "y1"}) {
      // These nodes start without a manager and with an old iteration. The driver's answer claims
      // them, after which they count as reported.
      knode_t *N = Node(Name, nullptr, 4);
      // The first letter of the name chooses the group: x1 and x2 share one request, y1 and y2 the
      // other.
      N->RequestID = (Name[0] == 'x') ? "rx" : "ry";
      N->StateMTime = static_cast<unsigned long>(KSched.Time - 3600);
    }
    knode_t *Y2 = Node("y2", B, 5, knsBusy);
    Y2->RequestID = "ry";
    Y2->StateMTime = static_cast<unsigned long>(KSched.Time - 3600);
    KRMQueryRec.Answer["beta"].Nodes.push_back("y2");
    // y2's manager reports it busy; the others idle.
    KRMFunc[krmtOther].ClusterQuery = [](krm_t *R, int *RC, char *M, KStatusCodeEnum *SC) {
      // The recording driver reports each of its nodes as idle, so y2's entry in beta's slot is
      // overwritten after the answer. It has to happen inside the driver call, before the query
      // derives the node states.
      const int rc = KRMQueryTestCluster(R, RC, M, SC);
      knode_t *N = nullptr;
      if (KNodeFind("y2", &N) == SUCCESS)
        N->RMState[1] = knsBusy;
      return rc;
    };
    int RCount = 0;
    EXPECT_EQ(SUCCESS, KRMClusterQuery(&RCount, nullptr, nullptr));
    // Draining takes no node out of the count: the two drained nodes and the two kept ones give 4
    // in both rows.
    EXPECT_EQ(4, RCount);
    for (const char *Name : {"x1", "x2"}) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeFind(Name, &N));
      EXPECT_EQ(Rw.Drained, N->State) << Name;
    }
    knode_t *Y1 = nullptr;
    ASSERT_EQ(SUCCESS, KNodeFind("y1", &Y1));
    EXPECT_EQ(knsIdle, Y1->State) << "its busy partner saves it";
  }
}

// -- the queue query

TEST_F(KRMQueryTest, QueueQueryAddsTheCountsOfTheManagersAsked)
{
  krm_t *Down = Put(2, "down");
  // Unlike the cluster query, which still asks a manager that is down, the queue query leaves it
  // out.
  Down->State = krmsDown;
  krm_t *Client = Put(3, "client");
  bmset(&Client->Flags, krmfClient);
  krm_t *Nat = Put(4, "nat", krmtNative);
  // A list that names just the cluster query disables the others for a native manager, even though
  // a queue function is installed for its type.
  bmset(&Nat->FnList, krmClusterQuery); // queue query disabled
  KRMFunc[krmtNative].QueueQuery = KRMQueryTestQueue;
  // Each of the five would answer 3, so the total of 6 proves that exactly two were asked.
  for (const char *Name : {"alpha", "beta", "down", "client", "nat"})
    KRMQueryRec.Answer[Name].Count = 3;
  int QCount = -1;
  EXPECT_EQ(SUCCESS, KRMQueueQuery(&QCount, nullptr, nullptr));
  EXPECT_EQ(6, QCount);
  const std::vector<std::string> Want = {"queue:alpha", "queue:beta"};
  EXPECT_EQ(Want, KRMQueryRec.Calls);

  // Nothing reported is still SUCCESS, with a note in the log.
  KRMQueryRec.Answer["alpha"].Count = 0;
  KRMQueryRec.Answer["beta"].Count = 0;
  KTestLog Log;
  Log.Start(9);
  EXPECT_EQ(SUCCESS, KRMQueueQuery(&QCount, nullptr, nullptr));
  EXPECT_EQ(0, QCount);
  EXPECT_NE(std::string::npos, Log.Text().find("no classes/queues detected"));
}

TEST_F(KRMQueryTest, FailedQueueQueryRecordsItsCauseAndKeepsTheState)
{
  struct Row { const char *Name, *DriverMsg, *Want; };
  const Row Rows[] = {
    {"driver message", "qstat failed", "cannot get queue info - qstat failed"},
    {"no driver message", "", "cannot get queue info"},
  };
  KRMQueryRec.Answer["alpha"].Count = 2;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMQueryRec.Answer["beta"].Result = FAILURE;
    KRMQueryRec.Answer["beta"].Msg = Rw.DriverMsg;
    int QCount = -1;
    // One failing manager does not fail the query: alpha's 2 queues are still counted and the
    // result is SUCCESS.
    EXPECT_EQ(SUCCESS, KRMQueueQuery(&QCount, nullptr, nullptr));
    EXPECT_EQ(2, QCount);
    int Type = 0;
    // Here the driver's text is appended to the general one after a dash, while the cluster query
    // records the driver's text alone.
    EXPECT_EQ(Rw.Want, KRMQueryTestLastFail(B, &Type));
    EXPECT_EQ(krmQueueQuery, Type);
    EXPECT_EQ(krmsActive, B->State);
  }
}

// -- the workload query

TEST_F(KRMQueryTest, WorkloadQueryTotalsTheCountsOfManagersThatCreateJobs)
{
  krm_t *NoCreate = Put(2, "nocreate");
  bmset(&NoCreate->Flags, krmfNoCreateAll);
  KRMQueryRec.Answer["alpha"] = {SUCCESS, 4, 1, "", {}};
  // No counts from beta, so the job count 5 stored below stands and is added to the total.
  KRMQueryRec.Answer["beta"] = {SUCCESS, -1, -1, "", {}};
  KRMQueryRec.Answer["nocreate"] = {SUCCESS, 7, 2, "", {}};
  B->JobCount = 5;
  B->JobNewCount = 3;
  // Time and iteration move away from the fixture's values, so the stamps checked below must come
  // from this query.
  KSched.Time = 1700000500;
  KSched.Iteration = 12;
  int WCount = -1, NWCount = -1;
  EXPECT_EQ(SUCCESS, KRMWorkloadQuery(&WCount, &NWCount, nullptr, nullptr));
  EXPECT_EQ(9, WCount) << "alpha 4 + beta's own 5; nocreateall counts are not added";
  // Alpha reports 1 new job and beta still holds 3 from before, which makes 4. Beta's counter
  // reads 0 afterwards, so the same jobs are not counted as new twice.
  EXPECT_EQ(4, NWCount);
  EXPECT_EQ(4, A->JobCount);
  EXPECT_EQ(5, B->JobCount);
  EXPECT_EQ(0, B->JobNewCount);
  EXPECT_EQ(7, NoCreate->JobCount);
  EXPECT_EQ(1700000500ul, A->WorkloadUpdateTime);
  EXPECT_EQ(12, A->WorkloadUpdateIteration) << "the job purge compares it with the iteration";
}

TEST_F(KRMQueryTest, WorkloadQueryFailsWhenNoJobIsReported)
{
  KRMQueryRec.Answer["alpha"].Count = 0;
  KRMQueryRec.Answer["beta"].Count = 0;
  int WCount = -1;
  // A total of 0 jobs is a FAILURE here, whereas the queue query returns SUCCESS for nothing
  // found. It is no manager's fault, so no failure is recorded.
  EXPECT_EQ(FAILURE, KRMWorkloadQuery(&WCount, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, WCount);
  EXPECT_EQ(0, A->FailCount) << "no manager failed";
  EXPECT_EQ(0, B->FailCount);
}

TEST_F(KRMQueryTest, WorkloadQuerySkipsAndRecordsFailures)
{
  struct Row { const char *Name; void (*Make)(krm_t *); bool Asked; };
  // A manager that is down is passed over, but a corrupt one is asked, because one failed cluster
  // query need not stop its jobs from being read.
  const Row Rows[] = {
    {"active", [](krm_t *) {}, true},
    {"down", [](krm_t *R) { R->State = krmsDown; }, false},
    {"disabled", [](krm_t *R) { R->State = krmsDisabled; }, false},
    {"client", [](krm_t *R) { bmset(&R->Flags, krmfClient); }, false},
    {"corrupt is asked", [](krm_t *R) { R->State = krmsCorrupt; }, true},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    krm_t *R = Put(0, "gamma");
    Rw.Make(R);
    KRMQueryRec.Calls.clear();
    KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Rw.Asked, KRMQueryTestHas(KRMQueryRec.Calls, "workload:gamma"));
  }
  KRMTableReset();
  krm_t *R = Put(0, "gamma");
  KRMQueryRec.Answer["gamma"].Result = FAILURE;
  EXPECT_EQ(FAILURE, KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr));
  int Type = 0;
  EXPECT_EQ("cannot get workload info", KRMQueryTestLastFail(R, &Type));
  EXPECT_EQ(krmWorkloadQuery, Type);
  EXPECT_EQ(krmsActive, R->State) << "only a cluster query changes the state";
}

TEST_F(KRMQueryTest, StaticNoCreateManagerIsAskedOnlyAfterNewJobs)
{
  // Takes over slot 0 and comes before main in the table. It is still asked after main, because
  // whether to ask it depends on the new jobs the others report.
  krm_t *Info = Put(0, "info");
  bmset(&Info->Flags, krmfStatic);
  bmset(&Info->Flags, krmfNoCreateAll);
  Info->State = krmsDown; // its state is not looked at
  krm_t *Main = Put(1, "main");
  struct Row { const char *Name; int NewJobs; std::vector<std::string> Want; };
  const Row Rows[] = {
    {"new jobs", 2, {"workload:main", "workload:info"}},
    {"no new jobs", 0, {"workload:main"}},
    {"not counted", -1, {"workload:main"}},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMQueryRec.Calls.clear();
    KRMQueryRec.Answer["main"] = {SUCCESS, 3, Rw.NewJobs, "", {}};
    KRMQueryRec.Answer["info"] = {SUCCESS, 9, 9, "", {}};
    // Cleared for each row, since an answer of -1 leaves the stored count in use and an old number
    // would pass for new jobs.
    Main->JobNewCount = 0;
    int WCount = -1, NWCount = -1;
    KRMWorkloadQuery(&WCount, &NWCount, nullptr, nullptr);
    EXPECT_EQ(Rw.Want, KRMQueryRec.Calls);
    EXPECT_EQ(3, WCount) << "its counts are never added";
  }
}

TEST_F(KRMQueryTest, WorkloadQueryCancelsRejectedJobsAndClearsDedicatedResources)
{
  KJobRegister();
  knode_t *N = Node("n1", A, 5);
  N->DRes.Procs = 8;
  kjob_t *Rejected = nullptr;
  kjob_t *Normal = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("job.1", TRUE, &Rejected, nullptr));
  ASSERT_EQ(SUCCESS, KJobCreate("job.2", TRUE, &Normal, nullptr));
  // This internal flag is what marks the job as rejected. The query acts on it after the managers
  // have been asked.
  bmset(&Rejected->IFlags, kjifCancel);
  KTestLog Log;
  Log.Start(9);
  KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
  const std::string Text = Log.Text();
  EXPECT_EQ(0, N->DRes.Procs);
  EXPECT_NE(std::string::npos, Text.find("job was rejected")) << Text;
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobTableFind("job.2", &J)) << "an ordinary job stays";
}

// Not just the amounts are cleared: the array of generic counts must be released too, so that the
// record equals a newly made one.
TEST_F(KRMQueryTest, WorkloadQueryLeavesEveryNodesDedicatedAmountsAsAFreshRecord)
{
  KJobRegister();
  const int G = KUMAGetIndex(keGRes, "gpu", kAdd);
  ASSERT_GT(G, 0);
  knode_t *Used = Node("n1", A, 5);
  knode_t *Other = Node("n2", A, 5);
  for (knode_t *N : {Used, Other}) {
    N->DRes.Procs = 8;
    N->DRes.Mem = 1024;
    N->DRes.Swap = 512;
    N->DRes.Disk = 64;
    N->DRes.GResSpecified = TRUE;
    ASSERT_EQ(SUCCESS, N->DRes.GenericRes.SetCount(G, 2));
  }
  KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
  // Comparing with a default record keeps the test right if the starting value of a field changes.
  const kcres_t Fresh{};
  for (knode_t *N : {Used, Other}) {
    SCOPED_TRACE(N->Name);
    EXPECT_EQ(Fresh.Procs, N->DRes.Procs);
    EXPECT_EQ(Fresh.Mem, N->DRes.Mem);
    EXPECT_EQ(Fresh.Swap, N->DRes.Swap);
    EXPECT_EQ(Fresh.Disk, N->DRes.Disk);
    EXPECT_EQ(Fresh.GResSpecified, N->DRes.GResSpecified);
    EXPECT_EQ(nullptr, N->DRes.GenericRes.count) << "the counts are given back";
    EXPECT_EQ(0, N->DRes.GenericRes.size);
    EXPECT_EQ(0, N->DRes.GenericRes.sum);
    EXPECT_EQ(0, N->DRes.GenericRes.GetIndexCount(G));
  }
}

TEST_F(KRMQueryTest, CancelIsSentAgainOnlyWhenResendIsConfigured)
{
  KJobRegister();
  struct Row { const char *Name; kbool_t Resend; int Cancels, Migrations; bool Forced; };
  // A forced cancel needs three things together: resending switched on, a cancel already sent and
  // a job that was migrated. Each of the later rows lacks one of them.
  const Row Rows[] = {
    {"resend, cancelled and migrated", TRUE, 1, 1, true},
    {"no resend", FALSE, 1, 1, false},
    {"never cancelled", TRUE, 0, 1, false},
    {"never migrated", TRUE, 1, 0, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KJobTablesReset();
    KSched.ResendCancelCommand = Rw.Resend;
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobCreate("job.7", TRUE, &J, nullptr));
    J->CancelCount = Rw.Cancels;
    J->MigrateCount = Rw.Migrations;
    KTestLog Log;
    Log.Start(9);
    KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
    const std::string Text = Log.Text();
    EXPECT_EQ(Rw.Forced, Text.find("job 'job.7' has not canceled yet, will be force-canceled") !=
                             std::string::npos);
    // A forced cancel may have removed the job within the query, so the pointer is tested before
    // its flags are read. A job that was not forced must still be in the table.
    if (!Rw.Forced) {
      ASSERT_EQ(SUCCESS, KJobTableFind("job.7", &J));
      EXPECT_FALSE(bmisset(&J->IFlags, kjifRequestForceCancel));
    } else if (KJobPtrIsValid(J) == TRUE) {
      EXPECT_TRUE(bmisset(&J->IFlags, kjifRequestForceCancel));
    }
  }
}

// The walk after the poll reads the table in place up to the first job it acts for: what it
// does is what the walk that takes every job up by name does, wherever those jobs stand.
TEST_F(KRMQueryTest, WorkloadQueryActsOnTheSameJobsWhetherOrNotIdleJobsAreSkipped)
{
  KJobRegister();
  struct Row { const char *Name; int Iteration; std::string Marks; int Rejected, Forced; };
  // One letter a job, in table order: '.' nothing to do, 'r' rejected, 'f' a cancel to send
  // again (resend on, cancelled and migrated).
  const Row Rows[] = {
    {"nothing to do", 5, ".....", 0, 0},
    {"first job rejected", 5, "r....", 1, 0},
    {"last job rejected", 5, "....r", 1, 0},
    {"resend in the middle, rejected later", 5, "..f.r", 1, 1},
    {"every job acts", 5, "rfrfr", 3, 2},
    {"first iteration", 0, ".r..f", 1, 1},
  };
  // Builds the same jobs for either kind of walk, runs the query and hands back which jobs are
  // left and how often each log line appeared. It returns void because ASSERT needs that, and a
  // failed ASSERT leaves just this lambda.
  auto Run = [](const Row &Rw, bool Skip, std::vector<std::string> *Left, int *Rejected,
                int *Forced) {
    KJobTablesReset();
    KSched.Iteration = Rw.Iteration;
    KSched.ResendCancelCommand = TRUE;
    KRMWorkloadQuerySkipIdle(Skip);
    for (size_t I = 0; I < Rw.Marks.size(); I++) {
      kjob_t *J = nullptr;
      const std::string Name = "w." + std::to_string(I + 1);
      ASSERT_EQ(SUCCESS, KJobCreate(Name.c_str(), TRUE, &J, nullptr));
      if (Rw.Marks[I] == 'r')
        bmset(&J->IFlags, kjifCancel);
      if (Rw.Marks[I] == 'f')
        J->CancelCount = J->MigrateCount = 1;
    }
    KTestLog Log;
    Log.Start(9);
    KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
    const std::string Text = Log.Text();
    // The setting is global and outlives the fixture, so it goes back to skipping before the
    // results are read.
    KRMWorkloadQuerySkipIdle(true);
    *Rejected = *Forced = 0;
    // Each occurrence in the log stands for one job acted on. The search restarts one character
    // after the last hit, so it always moves forward and ends at npos.
    for (size_t At = Text.find("job was rejected"); At != std::string::npos;
         At = Text.find("job was rejected", At + 1))
      ++*Rejected;
    for (size_t At = Text.find("will be force-canceled"); At != std::string::npos;
         At = Text.find("will be force-canceled", At + 1))
      ++*Forced;
    Left->clear();
    for (size_t I = 0; I < Rw.Marks.size(); I++) {
      kjob_t *J = nullptr;
      const std::string Name = "w." + std::to_string(I + 1);
      if (KJobTableFind(Name.c_str(), &J) == SUCCESS && KJobPtrIsValid(J) == TRUE)
        Left->push_back(Name + (bmisset(&J->IFlags, kjifRequestForceCancel) ? "+forced" : ""));
    }
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    std::vector<std::string> Plain, Skipped;
    int PlainRejected = 0, PlainForced = 0, Rejected = 0, Forced = 0;
    Run(Rw, false, &Plain, &PlainRejected, &PlainForced);
    Run(Rw, true, &Skipped, &Rejected, &Forced);
    // The plain walk is checked against the numbers in the row, and the skipping walk then against
    // the plain one. Without the first step both could be wrong in the same way.
    EXPECT_EQ(Rw.Rejected, PlainRejected);
    EXPECT_EQ(Rw.Forced, PlainForced);
    EXPECT_EQ(PlainRejected, Rejected);
    EXPECT_EQ(PlainForced, Forced);
    EXPECT_EQ(Plain, Skipped);
  }
}

TEST_F(KRMQueryTest, NewNodesOnTheFirstIterationKeepClassHostExpressions)
{
  KClassTableReset();
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &C));
  ASSERT_GE(C - KClass, 2) << "the walk starts at slot 2";
  // A heap copy, because the class record takes the text over as its own. The query sets the
  // expression from the very string the record holds, so the text has to survive its own
  // replacement.
  C->HostExp = strdup("n[0-9]+");
  // Iteration 0 is the first one. Together with the new node n1 it triggers the walk over the
  // classes.
  KSched.Iteration = 0;
  KRMQueryRec.Answer["alpha"].Nodes = {"n1"};
  EXPECT_EQ(SUCCESS, KRMClusterQuery(nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, C->HostExp);
  EXPECT_STREQ("n[0-9]+", C->HostExp) << "set again from its own text";
  KClassTableReset();
}

TEST_F(KRMQueryTest, FirstIterationMovesTheInternalCounterPastTheNewestJob)
{
  KJobRegister();
  KSched.MinJobCounter = 1;
  krm_t *Internal = nullptr;
  ASSERT_EQ(SUCCESS, KRMGetInternal(&Internal));
  ASSERT_NE(nullptr, Internal);
  struct Job { const char *Name; unsigned long Submit; bool Completed; };
  struct Row { const char *Name; int Iteration; std::vector<Job> Jobs; int Want; };
  // The counter becomes the number of the newest job plus one. Submission time decides before the
  // number, so s.17 sent at 200 beats s.40 sent at 100 and gives 18. At equal times the higher
  // number wins and gives 41.
  const Row Rows[] = {
    {"latest submission wins", 0, {{"s.40", 100, false}, {"s.17", 200, false}}, 18},
    {"equal times: higher number", 0, {{"s.40", 100, false}, {"s.17", 100, false}}, 41},
    {"completed jobs count too", 0, {{"s.5", 100, false}, {"s.90", 300, true}}, 91},
    {"not on later iterations", 1, {{"s.40", 100, false}}, 1},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KJobTablesReset();
    KSched.Iteration = Rw.Iteration;
    Internal->JobIDFormatIsInteger = TRUE;
    // Equal to the minimum set above, which is the sign that the counter has not been used yet.
    // Any earlier row's result would otherwise count as moved on.
    Internal->JobCounter = 1;
    for (const Job &Jb : Rw.Jobs) {
      kjob_t *J = nullptr;
      ASSERT_EQ(SUCCESS, KJobCreate(Jb.Name, TRUE, &J, nullptr));
      J->SubmitTime = Jb.Submit;
      if (Jb.Completed) {
        // Moves the job from the table of active jobs to that of completed ones. The record itself
        // stays the same, and its number must still not be given out again.
        ASSERT_EQ(SUCCESS, KJobTableRemove(Jb.Name));
        ASSERT_EQ(SUCCESS, KCJobTableInsert(Jb.Name, J));
      }
    }
    KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Rw.Want, Internal->JobCounter);
  }
  // A counter already moved on is left alone.
  KJobTablesReset();
  KSched.Iteration = 0;
  Internal->JobCounter = 500;
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("s.40", TRUE, &J, nullptr));
  KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(500, Internal->JobCounter);
}

// -- the information query

TEST_F(KRMQueryTest, InfoQueryHandsBackTheValue)
{
  char Value[KMAX_LINE] = "";
  char EMsg[KMAX_LINE] = "stale";
  // Starts with an error code and a stale message, so that the checks show both being cleared on
  // success.
  KStatusCodeEnum SC = kscBadParam;
  EXPECT_EQ(SUCCESS, KRMInfoQuery(A, "register", "var1", Value, EMsg, &SC));
  EXPECT_STREQ("42", Value);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscNoError, SC);
  const std::vector<std::string> Want = {"info:alpha:register,var1"};
  EXPECT_EQ(Want, KRMQueryRec.Calls);
  EXPECT_EQ(1, A->P[0].RespTotalCount[krmInfoQuery]);

  // A missing attribute, manager or value buffer and a missing driver operation all give FAILURE
  // before any call is made, so nothing is recorded against the manager.
  EXPECT_EQ(FAILURE, KRMInfoQuery(A, nullptr, nullptr, Value, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRMInfoQuery(nullptr, nullptr, "v", Value, nullptr, nullptr));
  EXPECT_EQ(FAILURE, KRMInfoQuery(A, nullptr, "v", nullptr, nullptr, nullptr));
  KRMFunc[krmtOther].InfoQuery = nullptr;
  EXPECT_EQ(FAILURE, KRMInfoQuery(A, nullptr, "v", Value, nullptr, nullptr));
  EXPECT_EQ(0, A->FailCount) << "a missing operation is no failure";
}

TEST_F(KRMQueryTest, FailedInfoQueryRecordsAnInfoFailureAndKeepsTheState)
{
  KRMQueryRec.Answer["alpha"].Result = FAILURE;
  KRMQueryRec.Answer["alpha"].Msg = "no such variable";
  char Value[KMAX_LINE] = "";
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMInfoQuery(A, nullptr, "v", Value, EMsg, nullptr));
  // The caller gets the driver's own words, while the manager's record keeps a general text
  // together with the operation.
  EXPECT_STREQ("no such variable", EMsg);
  int Type = 0;
  EXPECT_EQ("cannot query info", KRMQueryTestLastFail(A, &Type));
  EXPECT_EQ(krmInfoQuery, Type);
  EXPECT_EQ(krmsActive, A->State);

  // Past the time limit: "timeout", the caller's value untouched, the state kept.
  KRMQueryLatch.Arm();
  krm_t *P = Put(2, "slow", krmtPBS);
  bmset(&P->Flags, krmfThreadedActions);
  P->P[0].TimeoutInUSec = 1000;
  KRMFunc[krmtPBS].InfoQuery = KRMQueryTestSlowInfo;
  // The slow driver writes no value. The text put in here must still be there after the time
  // limit, since the query may not copy back a result it never received.
  KUStrCpy(Value, "untouched", sizeof(Value));
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMInfoQuery(P, "q", "v", Value, EMsg, &SC));
  KRMQueryLatch.ReleaseAndWait();
  EXPECT_EQ(0, KRMDriverCallsWait(60000));
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_STREQ("untouched", Value);
  EXPECT_EQ("timeout", KRMQueryTestLastFail(P, &Type));
  EXPECT_EQ(krmInfoQuery, Type);
  EXPECT_EQ(krmsActive, P->State);
}

TEST_F(KRMQueryTest, RegistrationsQueueOnTheFirstManagerThatAnswersInfoQueries)
{
  krm_t *Plain = Put(2, "plainnative", krmtNative); // empty FnList: not chosen
  krm_t *Released = Put(3, "gone", krmtKWS);
  bmset(&Released->FnList, krmInfoQuery);
  // A name that begins with this character marks a released slot. The manager lists the
  // information query and comes before ws, yet it must not be chosen.
  Released->Name[0] = '\1';
  krm_t *WS = Put(4, "ws", krmtKWS);
  bmset(&WS->FnList, krmInfoQuery);
  krm_t *Nat = Put(5, "nat", krmtNative);
  bmset(&Nat->FnList, krmInfoQuery);
  EXPECT_EQ(SUCCESS, KRMInfoQueryRegister(nullptr, "a", nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KRMInfoQueryRegister(nullptr, "b", nullptr, nullptr));
  // Attributes are joined with commas in the order they arrive. The manager in slot 4 takes both,
  // and the one in slot 5 gets nothing although it qualifies too.
  EXPECT_EQ("a,b", WS->IQBuffer);
  EXPECT_EQ("", Nat->IQBuffer);
  EXPECT_EQ("", Plain->IQBuffer);
  EXPECT_EQ("", Released->IQBuffer);

  // A named manager takes it directly; no attribute is nothing to do.
  EXPECT_EQ(SUCCESS, KRMInfoQueryRegister(A, "c", nullptr, nullptr));
  EXPECT_EQ("c", A->IQBuffer);
  EXPECT_EQ(SUCCESS, KRMInfoQueryRegister(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ("a,b", WS->IQBuffer);

  // Through the directory once the library is registered.
  KRMRegister();
  EXPECT_EQ(SUCCESS, KRMDirInfoQueryRegister(nullptr, "d", nullptr, nullptr));
  EXPECT_EQ("a,b,d", WS->IQBuffer);
  // Undoes the registration, so that other tests do not reach this library through the directory.
  KRMDirReset();

  // No manager answers information queries: FAILURE, nothing queued.
  bmunset(&WS->FnList, krmInfoQuery);
  bmunset(&Nat->FnList, krmInfoQuery);
  char EMsg[KMAX_LINE] = "stale";
  EXPECT_EQ(FAILURE, KRMInfoQueryRegister(nullptr, "e", EMsg, nullptr));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ("a,b,d", WS->IQBuffer);
}

// Whichever one of a node's dedicated amounts is held (a negative one too), the workload
// query leaves the node's dedicated record as a fresh one; a clear record stays clear.
TEST_F(KRMQueryTest, WorkloadQueryClearsEachDedicatedAmountHeldAlone)
{
  KJobRegister();
  const int G = KUMAGetIndex(keGRes, "gpu", kAdd);
  ASSERT_GT(G, 0);
  struct Row {
    const char *Name;
    void (*Set)(kcres_t &D, int G);
  };
  // Each row sets one field, so a check that overlooks a single amount would leave that node as it
  // was. The last row has counts allocated that are all 0, which shows in the pointer and the size
  // but not in the sum.
  const Row Rows[] = {
      {"nothing", [](kcres_t &, int) {}},
      {"processors", [](kcres_t &D, int) { D.Procs = 3; }},
      {"whole node", [](kcres_t &D, int) { D.Procs = -1; }},
      {"memory", [](kcres_t &D, int) { D.Mem = 1; }},
      {"swap", [](kcres_t &D, int) { D.Swap = 7; }},
      {"disk", [](kcres_t &D, int) { D.Disk = 2; }},
      {"explicit generic resources", [](kcres_t &D, int) { D.GResSpecified = TRUE; }},
      {"a generic count", [](kcres_t &D, int G) { ASSERT_EQ(SUCCESS, D.GenericRes.SetCount(G, 1)); }},
      {"generic counts all 0", [](kcres_t &D, int) { ASSERT_EQ(SUCCESS, D.GenericRes.Alloc()); }},
  };
  std::vector<knode_t *> Nodes;
  // One node per row, all handled by a single query, so a clear record lies next to held ones and
  // must not end the clearing early.
  for (size_t I = 0; I < std::size(Rows); I++) {
    knode_t *N = Node(("n" + std::to_string(I)).c_str(), A, 5);
    ASSERT_NE(nullptr, N);
    N->DRes = kcres_t{};
    Rows[I].Set(N->DRes, G);
    Nodes.push_back(N);
  }
  KRMWorkloadQuery(nullptr, nullptr, nullptr, nullptr);
  const kcres_t Fresh{};
  for (size_t I = 0; I < std::size(Rows); I++) {
    SCOPED_TRACE(Rows[I].Name);
    const kcres_t &D = Nodes[I]->DRes;
    EXPECT_EQ(Fresh.Procs, D.Procs);
    EXPECT_EQ(Fresh.Mem, D.Mem);
    EXPECT_EQ(Fresh.Swap, D.Swap);
    EXPECT_EQ(Fresh.Disk, D.Disk);
    EXPECT_EQ(Fresh.GResSpecified, D.GResSpecified);
    EXPECT_EQ(nullptr, D.GenericRes.count);
    EXPECT_EQ(0, D.GenericRes.size);
    EXPECT_EQ(0, D.GenericRes.sum);
  }
}

// -- the manager table read once for the walk over the nodes

// What a node looks like after the walk: the fields the walk and the post-update write or
// that decide what they do.
static std::string KRMQueryTestNodeImage(const knode_t *N)
{
  // Puts the compared fields into one text, so two runs are compared as strings and a difference
  // shows in the test's output.
  char B[512];
  snprintf(B, sizeof(B),
           "%s st %d/%d/%d rm %d,%d,%d,%d,%d smt %lu sync %ld nap %d fc %d new %d feat %d "
           "it %d msgnew %d,%d gres %d/%d\n",
           N->Name, N->State, N->EState, N->OldState, N->RMState[0], N->RMState[1],
           N->RMState[2], N->RMState[3], N->RMState[4], N->StateMTime,
           static_cast<long>(N->SyncDeadLine), N->EffNAPolicy, N->Stat.FCount[0],
           bmisset(&N->IFlags, knifIsNew) ? 1 : 0, bmisclear(&N->FeatureBM) ? 0 : 1,
           N->MIteration, N->RMMsgNew[0], N->RMMsgNew[1], N->CRes.GenericRes.sum,
           N->ARes.GenericRes.sum);
  std::string Out = B;
  // The list ends at the first null entry. The bound covers index KMAX_NODE_RM as well, since the
  // array may be filled up to it.
  for (int I = 0; I <= KMAX_NODE_RM && N->RMList[I] != nullptr; I++)
    Out += std::string(" list ") + N->RMList[I]->Name;
  for (const kmb_t *M = N->MB; M != nullptr; M = M->Next)
    Out += std::string(" msg '") + ((M->Data != nullptr) ? M->Data : "") + "'";
  for (const auto &[Name, Count] : N->JMap)
    Out += " job " + Name + ":" + std::to_string(Count);
  return Out + "\n";
}

// A post-update hook for the access policy that turns beta into a provisioning manager while
// a new node is post-loaded (the walk must read the table again after it).
static int KRMQueryTestProvisionOnLoad(knode_t *N)
{
  // Acts while the node named "late" is being loaded as new. The change hits the table in the
  // middle of the walk, which a copy taken at the start would not show.
  if (bmisset(&N->IFlags, knifIsNew) && strcmp(N->Name, "late") == 0)
    bmset(&KRM[1].RTypes, krmrtProvisioning);
  return SUCCESS;
}

// Plays each scenario twice, with the manager table read once for the walk and with a fresh scan
// at each step, and compares the node images after each poll. The scenarios change managers and
// nodes between polls, and one does so during a walk.
TEST_F(KRMQueryTest, TheManagerTableReadOnceLeavesTheNodesAsTheScansDo)
{
  using Touch = std::function<void()>;
  const Touch None = [] {};
  // Looks the node up by name each time it runs. A pointer taken in advance would not do, because
  // the node table is reset between the two runs and nodes can vanish between polls. A missing
  // node is silently skipped.
  static const auto On = [](const char *Name, std::function<void(knode_t *)> F) -> Touch {
    return [Name, F] {
      knode_t *N = nullptr;
      if (KNodeFind(Name, &N) == SUCCESS && N != nullptr)
        F(N);
    };
  };
  struct Poll {
    // Runs just before the query of its poll, after the clock and the iteration have moved on.
    Touch Before;
    // The nodes alpha reports at this poll. A name left out here is removed by the query, and a
    // new one is added as a new node.
    std::vector<std::string> AlphaNodes = {"a1", "a2", "a3", "a4"};
    bool Traced = false;
  };
  struct Row {
    const char *Why;
    std::vector<Poll> Polls;
  };
  // Polls without changes come first in each scenario, so the nodes are no longer new when the
  // first change arrives.
  const auto Same = [&](int Count) { return std::vector<Poll>(Count, Poll{None}); };
  const auto Then = [](std::vector<Poll> A, const std::vector<Poll> &B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
  };
  // Writes a state into one manager's slot of a node, as that manager's driver would do for a node
  // it shares with another.
  const auto Set = [](int Slot, KNodeStateEnum S) {
    return [Slot, S](knode_t *N) { N->RMState[Slot] = S; };
  };
  const Row Rows[] = {
      {"idle nodes of two managers", Same(4)},
      {"beta reports a node of alpha under its policies",
       Then(Same(2),
            {{On("a2", Set(1, knsBusy))}, {On("a2", Set(1, knsDown))},
             {[] { KRM[1].NodeStatePolicy = krnspOptimistic; }},
             {On("a3", Set(1, knsBusy))},
             {[] { KRM[1].NodeStatePolicy = krnspPessimistic; }},
             {On("a3", [](knode_t *N) { bmset(&N->IFlags, knifMultiComputeRM); })},
             {[] { KRM[1].NodeStatePolicy = krnspNONE; }}, {None}})},
      {"beta turns into a provisioning manager and back",
       Then(Same(2), {{[] { bmset(&KRM[1].RTypes, krmrtProvisioning); }},
                      {On("a1", Set(1, knsDown))},
                      {On("b1", [](knode_t *N) { N->RMState[0] = knsBusy; })},
                      {[] { bmunset(&KRM[1].RTypes, krmrtProvisioning); }},
                      {None}})},
      {"every manager a provisioning one",
       Then(Same(2), {{[] {
                        // With both managers provisioning, no ordinary manager is left to decide a
                        // node's state. The later step frees alpha and leaves beta as it is.
                        bmset(&KRM[0].RTypes, krmrtProvisioning);
                        bmset(&KRM[1].RTypes, krmrtProvisioning);
                      }},
                      {On("a1", [](knode_t *N) { KNodeSetState(N, knsDown); })},
                      {On("a2", Set(1, knsBusy))},
                      {[] { bmunset(&KRM[0].RTypes, krmrtProvisioning); }},
                      {On("b1", Set(0, knsDown))}, {None}})},
      {"a manager that is not real",
       Then(Same(2), {{On("a4", Set(1, knsBusy))},
                      {[] { bmset(&KRM[1].Flags, krmfTemplate); }},
                      {None},
                      {[] { bmunset(&KRM[1].Flags, krmfTemplate); }},
                      {None}})},
      {"a manager past an empty slot",
       Then(Same(2), {{[] { Put(3, "delta"); }}, {On("a2", Set(3, knsDown))},
                      {On("a2", Set(2, knsBusy))},
                      {[] { KRM[3].Name[0] = '\0'; }}, {None}})},
      {"a smaller manager table",
       Then(Same(2), {{On("a3", Set(1, knsBusy))}, {[] { KSched.M[kxoRM] = 1; }},
                      {On("a3", Set(1, knsDown))}, {[] { KSched.M[kxoRM] = 0; }}, {None}})},
      {"manager messages come and go",
       Then(Same(2),
            {{On("a1", [](knode_t *N) { KNodeSetRMMessage(N, "ERROR disk full", &KRM[0]); })},
             {None},
             {On("a3", [](knode_t *N) { KNodeSetRMMessage(N, "ERROR gone", &KRM[1]); })},
             {On("a1", [](knode_t *N) { KNodeSetRMMessage(N, nullptr, &KRM[0]); })},
             {[] { KSched.RMMsgIgnore = TRUE; }},
             {On("a3", [](knode_t *N) { KNodeSetRMMessage(N, "ERROR again", &KRM[1]); })},
             {[] { KSched.RMMsgIgnore = FALSE; }}, {None}})},
      {"a sub-manager of alpha",
       Then(Same(2), {{[] {
                        // Gamma names alpha as its MRM, and the next poll links both to a2. The
                        // last change cuts the tie while the links are still on the node.
                        Put(2, "gamma");
                        KRM[2].MRM = &KRM[0];
                      }},
                      {On("a2", [](knode_t *N) {
                        KNodeAddRM(N, &KRM[0]);
                        KNodeAddRM(N, &KRM[2]);
                      })},
                      {On("a2", Set(2, knsIdle))},
                      {[] { KRM[2].MRM = nullptr; }}, {None}})},
      {"nodes no longer reported and new ones",
       Then(Same(2), {{None, {"a1", "a3", "a4"}}, {None, {"a1", "a3", "a4", "a5"}},
                      {None, {"a5", "a1"}}, {None}, {None}})},
      // The new node takes the slot a2 left, ahead of the nodes beta's state decides.
      {"the table changes while a new node is loaded",
       Then(Same(2), {{None, {"a1", "a3", "a4"}},
                      {[] {
                         // Installed for the remaining polls of this scenario, but it acts just
                         // while "late" is new. The saved hook is put back after the run.
                         KNodeSetEffNAPolicyFn = KRMQueryTestProvisionOnLoad;
                         if (knode_t *N = nullptr; KNodeFind("a4", &N) == SUCCESS)
                           N->RMState[1] = knsDown;
                       },
                       {"a1", "late", "a3", "a4"}},
                      {On("a3", Set(1, knsDown)), {"a1", "late", "a3", "a4"}},
                      {[] { bmunset(&KRM[1].RTypes, krmrtProvisioning); },
                       {"a1", "late", "a3", "a4"}}})},
      {"power, systems, generic resources and partition features",
       Then(Same(2),
            {{On("a1",
                 [](knode_t *N) {
                   // Powered off and held down by hand: its power rule makes it idle.
                   N->PowerPolicy = kpowpGreen;
                   N->PowerState = kpowOff;
                   N->SpecState = knsDown;
                   KNodeSetState(N, knsDown);
                 })},
             {On("a2", [](knode_t *N) {
                N->NextOS = 3;
                N->ActiveOS = 2;
              })},
             {On("a3",
                 [](knode_t *N) {
                   // The generic resource table is set up during a poll, because the scenario
                   // starts without it and the node needs a valid index for its two gpu units.
                   KSched.M[kxoxGRes] = 16;
                   KGResInitialize();
                   const int G = KUGenericGetIndex(keGRes, "gpu", kAdd);
                   N->CRes.GenericRes.SetCount(G, 2);
                 })},
             {On("a4", [](knode_t *N) {
                // The feature is set on partition 1 and not on the node. It shows up on a4 through
                // its partition, and a later step clears it again there.
                N->PtIndex = 1;
                KNodeFeatureGetIndex("fast", kAdd, &KPar[1].DefaultFBM);
              })},
             {On("a1", [](knode_t *N) {
                N->PowerPolicy = kpowpNONE;
                N->SpecState = knsNONE;
              })},
             {[] { bmclear(&KPar[1].DefaultFBM); }}, {None}})},
      {"a node no manager reports, its states written by hand",
       Then(Same(2), {{[] {
                        // A node without a manager is never stamped by a driver. The following
                        // polls write states into slots 2 and 3, which have no manager in this
                        // scenario either.
                        Node("orphan", nullptr, 4);
                        if (knode_t *N = nullptr; KNodeFind("orphan", &N) == SUCCESS)
                          N->RMState[3] = knsUp;
                      }},
                      {On("orphan", Set(3, knsBusy))},
                      {On("orphan", Set(3, knsDown))},
                      {On("orphan", Set(2, knsReserved))},
                      {On("orphan", Set(3, knsNONE))},
                      {On("orphan", Set(2, knsNONE))}, {None}})},
      {"a node drains and its state is set by hand",
       Then(Same(2), {{On("a2", [](knode_t *N) { N->SpecState = knsDrained; })},
                      {On("a2", [](knode_t *N) { KNodeSetState(N, knsDrained); })},
                      {On("a2", [](knode_t *N) { N->SpecState = knsNONE; })},
                      {On("a3", Set(0, knsDown))}, {None}})},
      {"the log shows traces at one poll", Then(Same(2), {{None, {"a1", "a2", "a3", "a4"}, true}, {None}})},
  };
  // Kept so that the scenario with its own hook can be undone before the next run.
  int (*const OldNAP)(knode_t *) = KNodeSetEffNAPolicyFn;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Why);
    std::vector<std::string> Images[2]; // the table read once, then at every step
    for (int Road = 0; Road < 2; Road++) {
      // Run 0 reads the table once and run 1 scans it at each step. Images has the same order, so
      // index 1 is the reference.
      KRMClusterQueryTableRoad(Road == 0);
      // Both runs must start from the same state, or a difference would say nothing about the
      // walk. The tables, limits, clock and partition features a scenario can change are therefore
      // set back here.
      KNodeTableReset();
      KRMTableReset();
      A = Put(0, "alpha");
      B = Put(1, "beta");
      KSched.M[kxoRM] = 0;
      KSched.RMMsgIgnore = FALSE;
      KSched.Iteration = 5;
      KSched.Time = 1700000000;
      bmclear(&KPar[1].DefaultFBM);
      KNodeSetEffNAPolicyFn = OldNAP;
      KRMQueryRec = KRMQueryTestRec{};
      KRMQueryRec.Answer["beta"].Nodes = {"b1", "b2"};
      for (const Poll &P : W.Polls) {
        // Each poll is an iteration of its own, one minute after the last. Without the step the
        // nodes would still count as reported from the poll before.
        KSched.Iteration++;
        KSched.Time += 60;
        P.Before();
        KRMQueryRec.Answer["alpha"].Nodes = P.AlphaNodes;
        std::string Out;
        {
          KTestLog Log;
          Log.Start(P.Traced ? 9 : 0);
          int RCount = -1;
          const int RC = KRMClusterQuery(&RCount, nullptr, nullptr);
          Out = "rc " + std::to_string(RC) + " count " + std::to_string(RCount) + "\n";
          if (P.Traced) {
            const std::string Text = Log.Text();
            // The number of log lines is compared and not their text, which is enough to notice a
            // trace that one of the two walks leaves out or repeats.
            Out += "log lines " + std::to_string(std::count(Text.begin(), Text.end(), '\n')) + "\n";
          }
        }
        node_iter Iter;
        knode_t *N = nullptr;
        while (Iter.get_next(&N) == SUCCESS)
          Out += KRMQueryTestNodeImage(N);
        Images[Road].push_back(Out);
      }
      KNodeSetEffNAPolicyFn = OldNAP;
      KSched.M[kxoRM] = 0;
      KSched.RMMsgIgnore = FALSE;
      bmclear(&KPar[1].DefaultFBM);
      // Frees the messages a scenario attached to the managers, before the next run resets the
      // table that holds the pointers.
      for (krm_t &R : KRM)
        KMBFree(&R.MB, TRUE);
    }
    // The choice is global, so it is put back to reading the table once before other tests run.
    KRMClusterQueryTableRoad(true);
    // Checked first and fatally, because the loop below uses one length to index both lists.
    ASSERT_EQ(Images[1].size(), Images[0].size());
    for (size_t I = 0; I < Images[0].size(); I++)
      EXPECT_EQ(Images[1][I], Images[0][I]) << "poll " << I + 1;
  }
}
