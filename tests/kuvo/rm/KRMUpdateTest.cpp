// The per-iteration resource-manager cycle: threaded data fetch, the event check of the
// wait, the drivers' cycle close and the model refresh, against recording driver doubles.
#include "KRMUpdate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KJobTable.h"
#include "KMB.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KOTransition.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KMI.h"
#include "KRMFunc.h"
#include "KRMRegister.h"
#include "KSU.h"
#include "KTestClusterWorld.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUITransaction.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The fetch double: records every call and, while armed, holds each call until released.
struct KRMUpdateTestFetch {
  std::mutex M;
  std::condition_variable CV;
  bool Hold = false;     // M: calls wait until Hold is lowered
  int Entered = 0;       // M: calls begun
  std::map<std::string, int> Calls; // M: calls per manager
  int Result = SUCCESS;  // answer (set before the fetch starts)
  std::string Msg;       // message written into the driver's buffer

  void Reset()
  {
    std::scoped_lock L(M);
    Hold = false;
    Entered = 0;
    Calls.clear();
    Result = SUCCESS;
    Msg.clear();
  }
  void WaitEntered(int N)
  {
    std::unique_lock<std::mutex> L(M);
    CV.wait(L, [&] { return Entered >= N; });
  }
  void Release()
  {
    std::scoped_lock L(M);
    Hold = false;
    CV.notify_all();
  }
  int CallsOf(const std::string &Name)
  {
    std::scoped_lock L(M);
    return Calls[Name];
  }
};
KRMUpdateTestFetch KRMUpdateFetch;

int KRMUpdateTestGetData(krm_t *R, kbool_t, int, kbool_t *, char *Msg, KStatusCodeEnum *SC)
{
  std::unique_lock<std::mutex> L(KRMUpdateFetch.M);
  KRMUpdateFetch.Calls[R->Name]++;
  KRMUpdateFetch.Entered++;
  KRMUpdateFetch.CV.notify_all();
  KRMUpdateFetch.CV.wait(L, [] { return !KRMUpdateFetch.Hold; });
  KUStrCpy(Msg, KRMUpdateFetch.Msg.c_str(), KMAX_LINE);
  if (KRMUpdateFetch.Result != SUCCESS)
    *SC = kscRemoteFailure;
  return KRMUpdateFetch.Result;
}

// Calls of the other driver operations, in order ("<op>:<manager>").
std::vector<std::string> KRMUpdateCalls;
std::map<std::string, int> KRMUpdateAnswer; // "<op>:<manager>" -> result; SUCCESS by default
kbool_t KRMUpdateSeenInitialLoad = FALSE;   // KSched.InitialLoad during the workload query

int KRMUpdateTestAnswer(const char *Op, const krm_t *R)
{
  const std::string Key = std::string(Op) + ":" + R->Name;
  KRMUpdateCalls.push_back(Key);
  auto It = KRMUpdateAnswer.find(Key);
  return (It == KRMUpdateAnswer.end()) ? SUCCESS : It->second;
}

int KRMUpdateTestEvent(krm_t *R, int *) { return KRMUpdateTestAnswer("event", R); }

int KRMUpdateTestFinalize(krm_t *R, int *) { return KRMUpdateTestAnswer("finalize", R); }

int KRMUpdateTestCluster(krm_t *R, int *RCount, char *, KStatusCodeEnum *)
{
  *RCount = 1;
  return KRMUpdateTestAnswer("cluster", R);
}

int KRMUpdateTestQueue(krm_t *R, int *QCount, char *, KStatusCodeEnum *)
{
  *QCount = 1;
  return KRMUpdateTestAnswer("queue", R);
}

int KRMUpdateTestWorkload(krm_t *R, int *JCount, int *NewJCount, char *, KStatusCodeEnum *)
{
  KRMUpdateSeenInitialLoad = KSched.InitialLoad;
  *JCount = 3;
  *NewJCount = 0;
  return KRMUpdateTestAnswer("workload", R);
}

int KRMUpdateTestInfo(krm_t *R, const char *QType, const char *Attr, char *Value, char *Msg,
                      KStatusCodeEnum *)
{
  const int rc = KRMUpdateTestAnswer("info", R);
  KRMUpdateCalls.back() += std::string(":") + QType + "," + Attr;
  Value[0] = '\0';
  KUStrCpy(Msg, "refused", KMAX_LINE);
  return rc;
}

bool KRMUpdateTestHas(const std::string &Call)
{
  for (const std::string &C : KRMUpdateCalls)
    if (C == Call)
      return true;
  return false;
}

int KRMUpdateTestPos(const std::string &Call)
{
  for (size_t I = 0; I < KRMUpdateCalls.size(); I++)
    if (KRMUpdateCalls[I] == Call)
      return static_cast<int>(I);
  return -1;
}

} // namespace

class KRMUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KNodeRegister();
    KOTransitionReset();
    KRMTableReset();
    KRMFuncReset();
    KNodeTableReset();
    KJobTablesReset();
    KRMCheckEventsReset();
    KRMUpdateFetch.Reset();
    KRMUpdateCalls.clear();
    KRMUpdateAnswer.clear();
    KRMUpdateSeenInitialLoad = FALSE;
    KUITransactionsReset();
    KSched.M[kxoRM] = KMAX_RM;
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
  }
  void TearDown() override
  {
    // No fetch may outlive the test: take each lock once (a running fetch holds it).
    KRMUpdateFetch.Release();
    for (krm_t &R : KRM)
      std::lock_guard<std::recursive_mutex> Wait(R.QueryThreadInfo.mtx);
    KOTransitionReset();
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KJobTablesReset();
    KNodeTableReset();
    KRMFuncReset();
    KRMTableReset();
    KSchedReset();
  }
  static krm_t *Put(int I, const char *Name, KRMTypeEnum Type, bool Threaded = true)
  {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = Type;
    R->State = krmsActive;
    R->FailIteration = -1;
    if (Threaded)
      bmset(&R->Flags, krmfThreadedQueries);
    return R;
  }
  // Waits until R's fetch has ended (its thread released the lock).
  static void WaitFetchEnd(krm_t *R)
  {
    std::lock_guard<std::recursive_mutex> Wait(R->QueryThreadInfo.mtx);
    EXPECT_FALSE(R->QueryThreadInfo.Running.load()) << R->Name;
  }
  static std::string LastFail(const krm_t *R, int *Type)
  {
    const int Last = (R->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
    *Type = R->P[0].FailType[Last];
    return R->P[0].FailMsg[Last];
  }
};

// -- which managers fetch on a thread

TEST_F(KRMUpdateTest, OnlyActiveThreadableManagersWithThreadedQueriesFetch)
{
  struct Row {
    const char *Name;
    KRMTypeEnum Type;
    bool Threaded;
    bool Client;
    KRMStateEnum State;
    bool Want;
  };
  const Row Rows[] = {
      {"pbs", krmtPBS, true, false, krmsActive, true},
      {"wiki", krmtWiki, true, false, krmsActive, true},
      {"native", krmtNative, true, false, krmsActive, true},
      {"peer", krmtKuvo, true, false, krmsActive, true},
      {"kws", krmtKWS, true, false, krmsActive, true},
      {"sss", krmtS3, true, false, krmsActive, false},
      {"other", krmtOther, true, false, krmsActive, false},
      {"ravlen", krmtRavlen, true, false, krmsActive, false},
      {"client", krmtPBS, true, true, krmsActive, false},
      {"unthreaded", krmtPBS, false, false, krmsActive, false},
      {"down", krmtPBS, true, false, krmsDown, false},
  };
  for (KRMTypeEnum T : {krmtPBS, krmtWiki, krmtNative, krmtKuvo, krmtKWS, krmtS3, krmtOther,
                        krmtRavlen})
    KRMFunc[T].GetData = KRMUpdateTestGetData;
  int I = 0;
  int Want = 0;
  for (const Row &Rw : Rows) {
    krm_t *R = Put(I++, Rw.Name, Rw.Type, Rw.Threaded);
    R->State = Rw.State;
    if (Rw.Client)
      bmset(&R->Flags, krmfClient);
    Want += Rw.Want ? 1 : 0;
  }

  char EMsg[KMAX_LINE] = "x";
  ASSERT_EQ(SUCCESS, KRMGetData(EMsg));
  EXPECT_STREQ("", EMsg);
  KRMUpdateFetch.WaitEntered(Want);
  for (I = 0; I < static_cast<int>(std::size(Rows)); I++) {
    WaitFetchEnd(&KRM[I]);
    EXPECT_EQ(Rows[I].Want ? 1 : 0, KRMUpdateFetch.CallsOf(Rows[I].Name)) << Rows[I].Name;
    EXPECT_EQ(Rows[I].Want, KRM[I].QueryThreadInfo.QueryThread != 0) << Rows[I].Name;
  }
  EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone());
}

TEST_F(KRMUpdateTest, NoThreadedManagerStartsNothingAndIsDone)
{
  Put(0, "plain", krmtPBS, false);
  KRMFunc[krmtPBS].GetData = KRMUpdateTestGetData;
  EXPECT_EQ(SUCCESS, KRMGetData(nullptr));
  EXPECT_FALSE(KRM[0].QueryThreadInfo.Running.load());
  EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone());
  EXPECT_EQ(0, KRMUpdateFetch.CallsOf("plain"));
}

// -- a fetch in progress, its results and the wait

TEST_F(KRMUpdateTest, RunningFetchHoldsTheWaitAndStoresItsResult)
{
  krm_t *R = Put(0, "pbs", krmtPBS);
  KRMFunc[krmtPBS].GetData = KRMUpdateTestGetData;
  KRMUpdateFetch.Hold = true;
  KRMUpdateFetch.Result = FAILURE;
  KRMUpdateFetch.Msg = "server unreachable";
  R->QueryThreadInfo.IsPending = 1;
  R->QueryThreadInfo.RC = SUCCESS;

  ASSERT_EQ(SUCCESS, KRMGetData(nullptr));
  // Not done from the moment the fetch is started, even before its thread runs.
  EXPECT_EQ(FALSE, KRMThreadedQueriesAreDone());
  KRMUpdateFetch.WaitEntered(1);
  EXPECT_EQ(FALSE, KRMThreadedQueriesAreDone());

  KRMUpdateFetch.Release();
  WaitFetchEnd(R);
  EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone());
  EXPECT_EQ(FAILURE, R->QueryThreadInfo.RC);
  EXPECT_STREQ("server unreachable", R->QueryThreadInfo.EMsg);
  EXPECT_EQ(kscRemoteFailure, R->QueryThreadInfo.SC);
  EXPECT_EQ(0, R->QueryThreadInfo.IsPending);
}

TEST_F(KRMUpdateTest, InactiveThreadedManagerIsNotFetchedButCountsDone)
{
  krm_t *R = Put(0, "pbs", krmtPBS);
  R->State = krmsDown;
  KRMFunc[krmtPBS].GetData = KRMUpdateTestGetData;
  EXPECT_EQ(SUCCESS, KRMGetData(nullptr));
  EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone());
  EXPECT_EQ(0, KRMUpdateFetch.CallsOf("pbs"));
}

TEST_F(KRMUpdateTest, FetchStillRunningIsLeftRunningWithoutAFailure)
{
  krm_t *Slow = Put(0, "slow", krmtPBS);
  krm_t *Fast = Put(1, "fast", krmtWiki);
  KRMFunc[krmtPBS].GetData = KRMUpdateTestGetData;
  KRMFunc[krmtWiki].GetData = KRMUpdateTestGetData;
  KRMUpdateFetch.Hold = true;

  ASSERT_EQ(SUCCESS, KRMGetData(nullptr));
  KRMUpdateFetch.WaitEntered(2);
  EXPECT_EQ(FALSE, KRMThreadedQueriesAreDone());

  // The next phase's start: both are still running, neither gets a second fetch; both are
  // left running, no longer hold the wait, and a slow fetch is no failure of its manager.
  for (int Pass = 0; Pass < 2; Pass++) {
    ASSERT_EQ(SUCCESS, KRMGetData(nullptr));
    EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone()) << "pass " << Pass;
    for (krm_t *R : {Slow, Fast}) {
      int Type = -1;
      EXPECT_EQ("", LastFail(R, &Type)) << R->Name << " pass " << Pass;
      EXPECT_EQ(0, R->P[0].RespFailCount[krmXGetData]) << R->Name << " pass " << Pass;
      EXPECT_EQ(krmsActive, R->State) << R->Name << " pass " << Pass;
    }
  }

  KRMUpdateFetch.Release();
  WaitFetchEnd(Slow);
  WaitFetchEnd(Fast);
  EXPECT_EQ(1, KRMUpdateFetch.CallsOf("slow"));
  EXPECT_EQ(1, KRMUpdateFetch.CallsOf("fast"));

  // Once ended, the next call fetches again and the wait holds for it.
  KRMUpdateFetch.Hold = true;
  ASSERT_EQ(SUCCESS, KRMGetData(nullptr));
  EXPECT_EQ(FALSE, KRMThreadedQueriesAreDone());
  KRMUpdateFetch.WaitEntered(4);
  KRMUpdateFetch.Release();
  WaitFetchEnd(Slow);
  WaitFetchEnd(Fast);
  EXPECT_EQ(2, KRMUpdateFetch.CallsOf("slow"));
  EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone());
}

TEST_F(KRMUpdateTest, ManagerWithoutGetDataFailsButOthersStillFetch)
{
  Put(0, "wiki", krmtWiki); // its driver has no GetData
  krm_t *P = Put(1, "pbs", krmtPBS);
  KRMFunc[krmtPBS].GetData = KRMUpdateTestGetData;

  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMGetData(EMsg));
  EXPECT_STREQ("cannot get/query data through RM wiki - RM doesn't support \"get data\" function",
               EMsg);
  KRMUpdateFetch.WaitEntered(1);
  WaitFetchEnd(P);
  EXPECT_EQ(1, KRMUpdateFetch.CallsOf("pbs"));
  EXPECT_EQ(TRUE, KRMThreadedQueriesAreDone()) << "the wiki manager runs no fetch to wait for";
}

// -- reaching the cycle from the lower libraries

TEST_F(KRMUpdateTest, RegisteredDirectoryReachesTheCycle)
{
  krm_t *R = Put(0, "pbs", krmtPBS);
  KRMFunc[krmtPBS].GetData = KRMUpdateTestGetData;
  KRMFunc[krmtPBS].RMEventQuery = KRMUpdateTestEvent;
  KRMUpdateFetch.Hold = true;

  KRMDirReset();
  EXPECT_EQ(FALSE, KRMDirCheckEvents()) << "unregistered: no event";
  EXPECT_EQ(SUCCESS, KRMDirGetData(nullptr));
  EXPECT_FALSE(R->QueryThreadInfo.Running.load()) << "unregistered: nothing started";

  KRMRegister();
  EXPECT_EQ(TRUE, KRMDirCheckEvents());
  EXPECT_EQ(SUCCESS, KRMDirGetData(nullptr));
  EXPECT_EQ(FALSE, KRMDirThreadedQueriesAreDone());
  KRMUpdateFetch.WaitEntered(1);
  KRMUpdateFetch.Release();
  WaitFetchEnd(R);
  EXPECT_EQ(TRUE, KRMDirThreadedQueriesAreDone());
  KRMDirReset();
}

// -- events during the wait

TEST_F(KRMUpdateTest, FirstReportedEventEndsTheWalk)
{
  struct Row {
    const char *Name;
    int AnswerA, AnswerB;
    kbool_t Want;
    bool BAsked;
  };
  const Row Rows[] = {
      {"no event", FAILURE, FAILURE, FALSE, true},
      {"first reports", SUCCESS, FAILURE, TRUE, false},
      {"second reports", FAILURE, SUCCESS, TRUE, true},
  };
  for (const Row &Rw : Rows) {
    KRMTableReset();
    KRMUpdateCalls.clear();
    Put(0, "a", krmtPBS);
    Put(1, "none", krmtWiki); // no RMEventQuery: passed over
    Put(2, "b", krmtPBS);
    KRMFunc[krmtPBS].RMEventQuery = KRMUpdateTestEvent;
    KRMUpdateAnswer = {{"event:a", Rw.AnswerA}, {"event:b", Rw.AnswerB}};
    EXPECT_EQ(Rw.Want, KRMCheckEvents()) << Rw.Name;
    EXPECT_EQ(Rw.BAsked, KRMUpdateTestHas("event:b")) << Rw.Name;
    EXPECT_FALSE(KRMUpdateTestHas("event:none")) << Rw.Name;
  }
}

// A data request to peer R outstanding (a live transaction) or none.
static void KRMUpdateTestPeerPending(krm_t *R, bool On)
{
  if (!On) {
    KUITransactionsReset();
    return;
  }
  ksocket_t *S = nullptr;
  ASSERT_EQ(SUCCESS, KSUCreate(&S));
  ASSERT_EQ(SUCCESS, KUITransactionAdd(&KUITransactions, S, R, nullptr, __KMClusterQueryGetData));
}

TEST_F(KRMUpdateTest, PeerAnsweringItsPendingRequestsCutsTheWaitOncePerIteration)
{
  krm_t *P = Put(0, "peer", krmtKuvo, false); // no RMEventQuery in its driver
  KRMUpdateTestPeerPending(P, true);
  EXPECT_EQ(FALSE, KRMCheckEvents()) << "requests pending as the wait begins";
  EXPECT_EQ(FALSE, KRMCheckEvents());
  KRMUpdateTestPeerPending(P, false);
  EXPECT_EQ(TRUE, KRMCheckEvents()) << "all answered";
  EXPECT_EQ(TRUE, KSched.PeerTruncatedUICycle);
  KSched.PeerTruncatedUICycle = FALSE;
  EXPECT_EQ(FALSE, KRMCheckEvents()) << "once per iteration";
  EXPECT_EQ(FALSE, KSched.PeerTruncatedUICycle);

  // Next iteration: nothing pending at its start, so nothing to cut short.
  KSched.Iteration++;
  EXPECT_EQ(FALSE, KRMCheckEvents());
  // An inactive peer is not watched at all.
  KSched.Iteration++;
  P->State = krmsDown;
  KRMUpdateTestPeerPending(P, true);
  EXPECT_EQ(FALSE, KRMCheckEvents());
  KRMUpdateTestPeerPending(P, false);
  EXPECT_EQ(FALSE, KRMCheckEvents());
  EXPECT_EQ(FALSE, KSched.PeerTruncatedUICycle);
}

// -- cycle close

TEST_F(KRMUpdateTest, FinalizeClosesEveryRealManagerAndClearsFailures)
{
  krm_t *A = Put(0, "a", krmtPBS);
  krm_t *B = Put(1, "b", krmtPBS);
  krm_t *W = Put(2, "w", krmtWiki); // no CycleFinalize
  for (krm_t *R : {A, B, W})
    R->FailIteration = 5;
  KRMFunc[krmtPBS].CycleFinalize = KRMUpdateTestFinalize;
  KRMUpdateAnswer["finalize:a"] = FAILURE;

  EXPECT_EQ(SUCCESS, KRMFinalizeCycle());
  EXPECT_EQ((std::vector<std::string>{"finalize:a", "finalize:b"}), KRMUpdateCalls)
      << "a failing manager does not stop the others";
  for (krm_t *R : {A, B, W})
    EXPECT_EQ(-1, R->FailIteration) << R->Name;
}

// -- the model refresh

TEST_F(KRMUpdateTest, PreClusterQueryKeepsFeaturesOnlyForNodeDeltaWiki)
{
  KFeaturesReset();
  KFeatures = {"", "fa", "fb"};
  for (bool Delta : {false, true}) {
    KRMTableReset();
    KNodeTableReset();
    krm_t *W = Put(0, "wiki", krmtWiki, false);
    if (Delta)
      bmset(&W->Wiki.Flags, kslfNodeDeltaQuery);
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
    bmset(&N->RMFBM, 1);
    bmset(&N->FeatureBM, 1);
    bmset(&N->FeatureBM, 2); // configured, not reported
    N->AttrList.emplace("label", "x");

    KRMPreClusterQuery();
    EXPECT_TRUE(N->AttrList.empty()) << Delta;
    EXPECT_EQ(Delta ? TRUE : FALSE, bmisset(&N->FeatureBM, 1)) << Delta;
    EXPECT_EQ(TRUE, bmisset(&N->FeatureBM, 2)) << Delta;
  }
  KFeaturesReset();
}

// Every node of the table is cleared, the last one too, and a node-delta Wiki manager in any
// slot keeps the reported features of all of them.
TEST_F(KRMUpdateTest, PreClusterQueryReachesEveryNodeWhereverTheDeltaManagerSits)
{
  KFeaturesReset();
  KFeatures = {"", "fa", "fb"};
  struct Case {
    int DeltaSlot; // -1: no node-delta manager
  };
  for (const Case C : {Case{-1}, Case{0}, Case{1}, Case{2}}) {
    KRMTableReset();
    KNodeTableReset();
    for (int I = 0; I < 3; I++) {
      krm_t *R = Put(I, ("m" + std::to_string(I)).c_str(), krmtWiki, false);
      if (I == C.DeltaSlot)
        bmset(&R->Wiki.Flags, kslfNodeDeltaQuery);
    }
    std::vector<knode_t *> Nodes;
    for (int I = 0; I < 7; I++) {
      knode_t *N = nullptr;
      ASSERT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
      bmset(&N->RMFBM, 1 + I % 2);
      bmset(&N->FeatureBM, 1 + I % 2);
      N->AttrList.emplace("label", "x");
      Nodes.push_back(N);
    }
    KRMPreClusterQuery();
    for (const knode_t *N : Nodes) {
      const unsigned F = 1 + (N->Name[1] - '0') % 2;
      EXPECT_TRUE(N->AttrList.empty()) << C.DeltaSlot << " " << N->Name;
      EXPECT_EQ((C.DeltaSlot >= 0) ? TRUE : FALSE, bmisset(&N->FeatureBM, F))
          << C.DeltaSlot << " " << N->Name;
      EXPECT_EQ((C.DeltaSlot >= 0) ? TRUE : FALSE, bmisset(&N->RMFBM, F))
          << C.DeltaSlot << " " << N->Name;
    }
  }
  KFeaturesReset();
}

TEST_F(KRMUpdateTest, UpdateRunsTheQueriesInOrderAndDropsRegistrations)
{
  krm_t *A = Put(0, "a", krmtOther, false);
  krm_t *B = Put(1, "b", krmtOther, false);
  krmfunc_t &D = KRMFunc[krmtOther];
  D.ClusterQuery = KRMUpdateTestCluster;
  D.QueueQuery = KRMUpdateTestQueue;
  D.WorkloadQuery = KRMUpdateTestWorkload;
  D.InfoQuery = KRMUpdateTestInfo;
  A->IQBuffer = "loadaverage,swapspace";
  B->IQBuffer = "gpus";
  KRMUpdateAnswer["info:b"] = FAILURE;
  KSched.TotalJobQueryCount = 10;

  EXPECT_EQ(SUCCESS, KRMUpdate());

  const int Info = KRMUpdateTestPos("info:a:register,loadaverage,swapspace");
  ASSERT_GE(Info, 0);
  ASSERT_GE(KRMUpdateTestPos("info:b:register,gpus"), 0);
  EXPECT_LT(Info, KRMUpdateTestPos("cluster:a"));
  EXPECT_LT(KRMUpdateTestPos("cluster:b"), KRMUpdateTestPos("queue:a"));
  EXPECT_LT(KRMUpdateTestPos("queue:b"), KRMUpdateTestPos("workload:a"));
  EXPECT_TRUE(A->IQBuffer.empty());
  EXPECT_TRUE(B->IQBuffer.empty()) << "a failed registration is dropped too";
  ASSERT_NE(nullptr, B->MB);
  EXPECT_STREQ("cannot register query request 'gpus...' with RM b - refused", B->MB->Data);
  EXPECT_EQ(nullptr, A->MB);
  EXPECT_EQ(16, KSched.TotalJobQueryCount) << "three jobs from each manager";
  EXPECT_EQ(FALSE, KSched.InitialLoad);
  EXPECT_EQ(FALSE, KRMUpdateSeenInitialLoad) << "not the first iteration";
}

TEST_F(KRMUpdateTest, LicenceManagerLogsEveryReportedLicence)
{
  krm_t *L = Put(0, "lic", krmtOther, false);
  bmset(&L->RTypes, krmrtLicense);
  KSched.M[kxoxGRes] = 8;
  ASSERT_EQ(SUCCESS, KGResInitialize());
  const int Matlab = KUGenericGetIndex(keGRes, "matlab", kAdd);
  const int Idle = KUGenericGetIndex(keGRes, "idle", kAdd); // configured but not reported
  knode_t N{};
  N.CRes.GenericRes.SetCount(Matlab, 8);
  N.ARes.GenericRes.SetCount(Matlab, 6);
  N.DRes.GenericRes.SetCount(Matlab, 7); // more dedicated than available: 0 free
  N.CRes.GenericRes.SetCount(Idle, 2);
  L->NatRes.N = &N;
  L->NatRes.ResConfigCount.assign(8, 0);
  L->NatRes.ResConfigCount[Matlab] = 8;
  KTestLog Log;
  Log.Start(3, fRM);

  EXPECT_EQ(SUCCESS, KRMUpdate());

  // The log writer renders a plain "%f" with two decimals (the percent signs follow its own
  // rules, so only the leading part is compared).
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("License matlab  0 of 8 available  (Idle: 75.00")) << Text;
  EXPECT_EQ(std::string::npos, Text.find("License idle"));
  L->NatRes.N = nullptr;
  KGResReset();
}

TEST_F(KRMUpdateTest, NewManagerDerivesNodeIdBaseFromFirstNode)
{
  struct Row {
    const char *Node;
    bool New;
    const char *Want;
  };
  const Row Rows[] = {
      {"node001", true, "node"},
      {"001node", true, ""},
      {"node001", false, ""}, // no new manager after the first iteration: nothing derived
  };
  for (const Row &Rw : Rows) {
    KRMTableReset();
    KNodeTableReset();
    KSched.NodeIDBase[0] = '\0';
    krm_t *R = Put(0, "a", krmtOther, false);
    R->InitIteration = Rw.New ? KSched.Iteration : KSched.Iteration - 1;
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(Rw.Node, &N));
    EXPECT_EQ(SUCCESS, KRMUpdate());
    EXPECT_STREQ(Rw.Want, KSched.NodeIDBase) << Rw.Node << " new " << Rw.New;
  }
}

TEST_F(KRMUpdateTest, FirstIterationLoadsWithInitialLoadSet)
{
  KSched.Iteration = 0;
  Put(0, "a", krmtOther, false);
  KRMFunc[krmtOther].WorkloadQuery = KRMUpdateTestWorkload;
  KUStrCpy(KCP.CPFileName, "/nonexistent/kuvo-rq-test.ck", sizeof(KCP.CPFileName));
  EXPECT_EQ(SUCCESS, KRMUpdate());
  EXPECT_EQ(TRUE, KRMUpdateSeenInitialLoad);
  EXPECT_EQ(FALSE, KSched.InitialLoad);
  KCP.CPFileName[0] = '\0';
}

// -- the node usage counters cleared on the cluster pass

#include "KClass.h"
#include "KCluster.h"
#include "KJobLife.h"
#include "KJobNodes.h"
#include "KNL.h"
#include "KPar.h"
#include "KSMP.h"
#include "KStatClear.h"

namespace {

// One world of nodes holding usage, jobs on them and odd table states; the clear is run
// either as its own walk before the cluster pass or on the cluster pass's walk.
struct KRMUpdateCounterRow {
  const char *Name;
  bool Unnamed;      // a node without a name holds usage
  bool FewerSlots;   // the configured slot count ends before the table does
  bool JobLimit;     // a node with a job limit recounts its usage from its job map
  bool StrayIndex;   // a record's index is not its slot
  bool LowHighWater; // the high-water mark is below the last filled slot
};

std::string KRMUpdateCounterWorld(const KRMUpdateCounterRow &Row, bool OnThePass)
{
  ktest::ResetClusterWorld();
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 8; I++) {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
    N->CRes.Procs = N->ARes.Procs = 8;
    N->State = N->EState = knsIdle;
    for (int C = 0; C < 10; C++)
      N->AP.Usage[C] = static_cast<unsigned long>(1 + I + C);
    Nodes.push_back(N);
  }
  for (int I = 0; I < 3; I++) {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(("j" + std::to_string(I)).c_str(), TRUE, &J, nullptr));
    J->State = kjsRunning;
    J->Req[0]->DRes.Procs = 1;
    EXPECT_EQ(SUCCESS, KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, Nodes[2 * I + 1]));
    J->Req[0]->NodeList.Array[0].TC = 2;
    EXPECT_EQ(SUCCESS, KNLTerminateAtIndex(&J->Req[0]->NodeList, 1));
    J->Req[0]->TaskCount = 2;
    KJobAddToNL(J, nullptr, kjnlgNone);
  }
  if (Row.Unnamed)
    Nodes[4]->Name[0] = '\0';
  if (Row.FewerSlots)
    KSched.M[kxoNode] = Nodes[5]->Index;
  if (Row.JobLimit)
    Nodes[3]->AP.HLimit[kptMaxJob] = 2;
  if (Row.StrayIndex)
    Nodes[6]->Index = Nodes[2]->Index;
  if (Row.LowHighWater)
    KSched.NodeTableIndexHighWaterMark = Nodes[5]->Index;

  if (OnThePass) {
    const int Below = KStatNodeCounterSlots();
    EXPECT_EQ(SUCCESS, KStatClearUsageButNodeCounters(kxoNode, TRUE, TRUE, FALSE, FALSE, FALSE));
    EXPECT_EQ(SUCCESS, KClusterUpdateNodeState(Below));
  } else {
    EXPECT_EQ(SUCCESS, KStatClearUsage(kxoNode, TRUE, TRUE, FALSE, FALSE, FALSE));
    EXPECT_EQ(SUCCESS, KClusterUpdateNodeState());
  }

  std::string Out;
  for (size_t I = 0; I < Nodes.size(); I++) {
    const knode_t *N = Nodes[I];
    Out += "node " + std::to_string(I) + " state " + std::to_string(N->State) + " avail " +
           std::to_string(N->ARes.Procs) + " usage";
    for (int C = 0; C < 10; C++)
      Out += " " + std::to_string(N->AP.Usage[C]);
    for (const auto &[Name, TC] : N->JMap)
      Out += " " + Name + "=" + std::to_string(TC);
    Out += "\n";
  }
  Out += "idle jobs " + std::to_string(KStat.IdleJobs) + " eligible " + std::to_string(KStat.EligibleJobs);
  // The table is put back as it was before it is torn down.
  if (Row.Unnamed)
    Nodes[4]->Name[0] = 'n';
  if (Row.StrayIndex)
    Nodes[6]->Index = Nodes[5]->Index + 1;
  KSMPNodeDestroyAll();
  KJobTablesReset();
  KNodeTableReset();
  KRackReset();
  KClassTableReset();
  KRMTableReset();
  KParReset();
  KSchedReset();
  return Out;
}

} // namespace

TEST_F(KRMUpdateTest, NodeCountersClearedOnTheClusterPassEqualTheirOwnWalk)
{
  const KRMUpdateCounterRow Rows[] = {
      {"plain", false, false, false, false, false},
      {"an unnamed node", true, false, false, false, false},
      {"fewer configured slots", false, true, false, false, false},
      {"a job limit", false, false, true, false, false},
      {"a stray index", false, false, false, true, false},
      {"a low high-water mark", false, false, false, false, true},
      {"all at once", true, true, true, true, true},
  };
  for (const KRMUpdateCounterRow &R : Rows) {
    SCOPED_TRACE(R.Name);
    const std::string Own = KRMUpdateCounterWorld(R, false);
    const std::string Pass = KRMUpdateCounterWorld(R, true);
    EXPECT_EQ(Own, Pass);
    // The world is not one where nothing is cleared.
    EXPECT_NE(std::string::npos, Own.find("usage 0 0 0 0 0 0 0 0 0 0")) << Own;
  }
}

// On a table longer than the walk looks ahead, every node loses its attributes and the
// features its managers reported, whichever nodes report any; configured features stay.
TEST_F(KRMUpdateTest, PreClusterQueryClearsReportedFeaturesOfEveryNodeOfALongTable)
{
  KFeaturesReset();
  KFeatures = {"", "fa", "fb", "fc"};
  KRMTableReset();
  KNodeTableReset();
  Put(0, "wiki", krmtWiki, false);
  struct Case {
    bool Reported;  // the manager reported feature fa
    bool EmptySet;  // the reported set has room but no bit
  };
  std::vector<std::pair<knode_t *, Case>> Nodes;
  for (int I = 0; I < 23; I++) {
    const Case C{I % 3 == 0, I % 3 == 1};
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
    bmset(&N->FeatureBM, 2); // configured
    if (C.Reported) {
      bmset(&N->RMFBM, 1);
      bmset(&N->FeatureBM, 1);
    }
    if (C.EmptySet) {
      bmset(&N->RMFBM, 3);
      bmunset(&N->RMFBM, 3);
    }
    if (I % 2 == 0)
      N->AttrList.emplace("label", "x");
    Nodes.emplace_back(N, C);
  }
  KRMPreClusterQuery();
  for (const auto &[N, C] : Nodes) {
    SCOPED_TRACE(N->Name);
    EXPECT_TRUE(N->AttrList.empty());
    EXPECT_EQ(FALSE, bmisset(&N->FeatureBM, 1));
    EXPECT_EQ(FALSE, bmisset(&N->RMFBM, 1));
    EXPECT_EQ(TRUE, bmisset(&N->FeatureBM, 2));
  }
  KFeaturesReset();
}

// -- the usage clear on the pre-query walk

#include "KULL.h"

namespace {

// What the usage clear and the pre-query walk leave: every node's usage, its machines'
// usage, attributes and features, and the global node's times, resources and state.
std::string KRMUpdateClearPicture(const std::vector<knode_t *> &Nodes,
                                  const std::vector<kvm_t> &VMs)
{
  std::string S;
  for (const knode_t *N : Nodes) {
    if (N == nullptr)
      continue;
    S += std::string("node ") + N->Name + " d" + std::to_string(N->DRes.Procs) + "," +
         std::to_string(N->DRes.Mem) + "," + std::to_string(N->DRes.Swap) + "," +
         std::to_string(N->DRes.Disk) + " attrs " + std::to_string(N->AttrList.size()) +
         " f" + std::to_string(bmisset(&N->FeatureBM, 1)) +
         std::to_string(bmisset(&N->FeatureBM, 2)) + " r" + std::to_string(bmisset(&N->RMFBM, 1)) +
         " s" + std::to_string(N->State) + " a" +
         std::to_string(N->ARes.Procs) + " m" + std::to_string(N->MTime) + "/" +
         std::to_string(N->ATime) + "\n";
  }
  for (const kvm_t &V : VMs)
    S += "vm d" + std::to_string(V.DRes.Procs) + "," + std::to_string(V.DRes.Mem) + "\n";
  return S;
}

} // namespace

// The usage cleared on the pre-query walk leaves every node, machine and the global node as
// the clear on its own walk before it, over several passes with usage, machines, attributes
// and features set again between them, nodes added and taken out of the table, an unnamed
// node (the pre-query walk takes it, the clear does not), a high-water mark below the
// last filled slot (the clear stops there, the pre-query walk does not) and machines with
// usage on a node that has none of its own.
TEST_F(KRMUpdateTest, UsageClearedOnThePreQueryWalkEqualsItsOwnWalk)
{
  struct Row {
    const char *Name;
    bool Unnamed;
    bool LowHighWater;
    bool Global;
    bool VMOnIdle = false;
  };
  const Row Rows[] = {
      {"plain", false, false, false},
      {"an unnamed node", true, false, false},
      {"a low high-water mark", false, true, false},
      {"the global node", false, false, true},
      {"machines on a node with no usage", false, false, false, true},
      {"all at once", true, true, true, true},
  };
  KFeaturesReset();
  KFeatures = {"", "fa", "fb"};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Got[2];
    for (int Way = 0; Way < 2; Way++) {
      KRMTableReset();
      KNodeTableReset();
      KSched.GN = nullptr;
      KSched.Time = 1700000000;
      Put(0, "wiki", krmtWiki, false);
      std::vector<knode_t *> Nodes;
      std::vector<kvm_t> VMs(4);
      for (int Pass = 0; Pass < 4; Pass++) {
        KSched.Time += 60;
        if (Pass == 0 || Pass == 2) {
          for (int I = 0; I < 12; I++) {
            knode_t *N = nullptr;
            const std::string Name = "n" + std::to_string(Pass) + "_" + std::to_string(I);
            ASSERT_EQ(SUCCESS, KNodeAdd(Name.c_str(), &N));
            Nodes.push_back(N);
          }
        }
        if (Pass == 1) {
          bmset(&KSched.Flags, kschedfEnableDynamicNodes);
          for (size_t I : {2u, 5u, 11u}) {
            if (!VMs.empty() && I == 5u)
              KULLFree(&Nodes[I]->VMList, nullptr);
            ASSERT_EQ(SUCCESS, KNodeTableRemoveNode(Nodes[I], kdnrrDeleted));
            Nodes[I] = nullptr;
          }
        }
        for (size_t I = 0; I < Nodes.size(); I++) {
          knode_t *N = Nodes[I];
          if (N == nullptr)
            continue;
          N->DRes.Procs = (I % 3 == 0) ? 0 : static_cast<int>(I);
          N->DRes.Mem = (I % 4 == 1) ? 64 : 0;
          N->DRes.Disk = (I % 5 == 2) ? 3 : 0;
          if (I % 2 == 0)
            N->AttrList.emplace("label", "x");
          bmset(&N->FeatureBM, 2);
          if (I % 3 == 1) {
            bmset(&N->RMFBM, 1);
            bmset(&N->FeatureBM, 1);
          }
        }
        for (size_t K = 0; K < VMs.size(); K++) {
          VMs[K].DRes.Procs = 2 + static_cast<int>(K);
          VMs[K].DRes.Mem = 128;
        }
        if (Pass == 0) {
          ASSERT_EQ(SUCCESS, KULLAdd(&Nodes[5]->VMList, "vm0", &VMs[0], nullptr, nullptr));
          ASSERT_EQ(SUCCESS, KULLAdd(&Nodes[7]->VMList, "vm1", &VMs[1], nullptr, nullptr));
          ASSERT_EQ(SUCCESS, KULLAdd(&Nodes[7]->VMList, "vm2", &VMs[2], nullptr, nullptr));
          // Node 6 dedicates nothing of its own.
          if (R.VMOnIdle) {
            ASSERT_EQ(SUCCESS, KULLAdd(&Nodes[6]->VMList, "vm3", &VMs[3], nullptr, nullptr));
          }
        }
        if (R.Global && Pass == 0) {
          KSched.GN = Nodes[3];
          Nodes[3]->CRes.Procs = 64;
          Nodes[3]->State = Nodes[3]->EState = knsBusy;
        }
        if (R.Global)
          Nodes[3]->ARes.Procs = 5;
        knode_t *Unnamed = (R.Unnamed && Nodes[9] != nullptr) ? Nodes[9] : nullptr;
        const char First = (Unnamed != nullptr) ? Unnamed->Name[0] : '\0';
        if (Unnamed != nullptr)
          Unnamed->Name[0] = '\0';
        const int HighWater = KSched.NodeTableIndexHighWaterMark;
        if (R.LowHighWater)
          KSched.NodeTableIndexHighWaterMark = HighWater - 4;
        if (Way == 0) {
          KRMPreClusterQuery(true);
        } else {
          ASSERT_EQ(SUCCESS, KClusterClearUsage());
          KRMPreClusterQuery();
        }
        KSched.NodeTableIndexHighWaterMark = HighWater;
        if (Unnamed != nullptr)
          Unnamed->Name[0] = First;
        Got[Way] += "pass " + std::to_string(Pass) + "\n" + KRMUpdateClearPicture(Nodes, VMs);
      }
      for (knode_t *N : Nodes)
        if (N != nullptr && N->VMList != nullptr)
          KULLFree(&N->VMList, nullptr);
      KSched.GN = nullptr;
    }
    EXPECT_EQ(Got[1], Got[0]);
    // The world is not one where nothing is cleared or kept.
    EXPECT_NE(std::string::npos, Got[0].find(" d0,0,0,0 ")) << Got[0];
    if (R.Unnamed || R.LowHighWater) {
      EXPECT_NE(std::string::npos, Got[0].find(",64,")) << Got[0];
    }
    // The machine on the node without usage of its own is cleared on every pass.
    if (R.VMOnIdle) {
      EXPECT_EQ(std::string::npos, Got[0].find("vm d5,128")) << Got[0];
    }
  }
  KFeaturesReset();
}

namespace {

// An information query that notes the usage of the node in slot 0 as it finds it.
int KRMUpdateTestInfoSeesUsage(krm_t *R, const char *, const char *, char *Value, char *,
                               KStatusCodeEnum *)
{
  const knode_t *N = KNodeTableGet(0);
  KRMUpdateCalls.push_back(std::string("info:") + R->Name + ": usage " +
                           std::to_string((N != nullptr) ? N->DRes.Mem : -1));
  Value[0] = '\0';
  return SUCCESS;
}

// A manager initialization that notes the usage of the node in slot 0 as it finds it.
int KRMUpdateTestInitSeesUsage(krm_t *R, char *, KStatusCodeEnum *)
{
  const knode_t *N = KNodeTableGet(0);
  KRMUpdateCalls.push_back(std::string("init:") + R->Name + ": usage " +
                           std::to_string((N != nullptr) ? N->DRes.Mem : -1));
  return SUCCESS;
}

} // namespace

// Through the whole cycle the usage cleared on the pre-query walk gives what the clear on its
// own walk gives, and a pending query registration or a manager initialized again, which may
// read the nodes, still finds their usage cleared.
TEST_F(KRMUpdateTest, UpdateClearsTheUsageBeforeAnythingReadsIt)
{
  for (int Case = 0; Case < 3; Case++) {
    const bool Pending = Case == 1, Again = Case == 2;
    SCOPED_TRACE(Pending ? "a registration pending"
                         : Again ? "a manager initialized again" : "nothing in between");
    std::string Got[2];
    for (int Way = 0; Way < 2; Way++) {
      KRMTableReset();
      KNodeTableReset();
      KRMUpdateCalls.clear();
      KRMUpdateClearAlong(Way == 0);
      krm_t *A = Put(0, "a", krmtOther, false);
      krmfunc_t &D = KRMFunc[krmtOther];
      D.ClusterQuery = KRMUpdateTestCluster;
      D.QueueQuery = KRMUpdateTestQueue;
      D.WorkloadQuery = KRMUpdateTestWorkload;
      D.InfoQuery = KRMUpdateTestInfoSeesUsage;
      D.RMInitialize = KRMUpdateTestInitSeesUsage;
      if (Pending)
        A->IQBuffer = "loadaverage";
      if (Again)
        Put(1, "b", krmtOther, false)->State = krmsConfigured;
      std::vector<knode_t *> Nodes;
      for (int I = 0; I < 3; I++) {
        knode_t *N = nullptr;
        ASSERT_EQ(SUCCESS, KNodeAdd(("n" + std::to_string(I)).c_str(), &N));
        N->CRes.Procs = N->ARes.Procs = 4;
        N->DRes.Mem = 32 * (I + 1);
        N->AttrList.emplace("label", "x");
        Nodes.push_back(N);
      }
      KSched.GN = Nodes[2];
      Nodes[2]->State = Nodes[2]->EState = knsBusy;
      Nodes[2]->ARes.Procs = 1;
      EXPECT_EQ(SUCCESS, KRMUpdate());
      for (const std::string &C : KRMUpdateCalls)
        Got[Way] += C + "\n";
      for (const knode_t *N : Nodes)
        Got[Way] += std::string(N->Name) + " usage " + std::to_string(N->DRes.Mem) + " attrs " +
                    std::to_string(N->AttrList.size()) + " state " + std::to_string(N->State) +
                    " avail " + std::to_string(N->ARes.Procs) + "\n";
      KSched.GN = nullptr;
    }
    KRMUpdateClearAlong(true);
    EXPECT_EQ(Got[1], Got[0]);
    EXPECT_EQ(Pending, Got[0].find("info:a: usage 0\n") != std::string::npos) << Got[0];
    EXPECT_NE(std::string::npos, Got[0].find("n1 usage 0 attrs 0")) << Got[0];
  }
}
