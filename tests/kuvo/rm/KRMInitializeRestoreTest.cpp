// Initialising and restoring resource managers, credential control and the default-class
// check, against a recording initialise operation.
#include "KRMInitialize.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KPar.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRMFunc.h"
#include "KRMRecord.h"
#include "KRMRegister.h"
#include "KRMTestExchange.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the recording initialise operation saw and what it answers.
struct KRMInitRestoreRec {
  std::vector<std::string> Calls; // names of the managers asked, in order
  int Answer = SUCCESS;
  const char *Msg = "";           // the driver's message on failure
  KStatusCodeEnum SC = kscNoError;
};
KRMInitRestoreRec KRMInitRestoreSeen;

int KRMInitRestoreInit(krm_t *R, char *Msg, KStatusCodeEnum *SC)
{
  KRMInitRestoreSeen.Calls.push_back(R->Name);
  if (KRMInitRestoreSeen.Answer != SUCCESS) {
    KUStrCpy(Msg, KRMInitRestoreSeen.Msg, KMAX_LINE);
    *SC = KRMInitRestoreSeen.SC;
  }
  return KRMInitRestoreSeen.Answer;
}

int KRMInitRestoreJobStart(kjob_t *, krm_t *, char *, KStatusCodeEnum *) { return SUCCESS; }

// An initialise operation that waits until the test releases it (for the time-limit path).
struct KRMInitRestoreGate {
  std::mutex M;
  std::condition_variable CV;
  bool Released = false; // M
  bool Ended = false;    // M
};
KRMInitRestoreGate *KRMInitRestoreSlow = nullptr;

// Its remote part is an exchange that owns nothing of the caller; the message is written on
// the calling thread, and only when the answer came in time.
int KRMInitRestoreSlowInit(krm_t *R, char *Msg, KStatusCodeEnum *SC)
{
  KRMInitRestoreGate *G = KRMInitRestoreSlow;
  const int RC = KRMTestExchange(
      R,
      [G] {
        std::unique_lock<std::mutex> L(G->M);
        G->CV.wait(L, [G] { return G->Released; });
        G->Ended = true;
        G->CV.notify_all();
        return FAILURE;
      },
      SC);
  if (*SC != kscTimeout)
    KUStrCpy(Msg, "too late", KMAX_LINE);
  return RC;
}

// The newest entry of R's failure ring.
int KRMInitRestoreLastFail(const krm_t *R)
{
  return (R->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
}

} // namespace

class KRMInitRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParReset();
    KRMTableReset();
    KRMFuncReset();
    KRMInitRestoreSeen = KRMInitRestoreRec{};
    KSched.Time = 1700000000;
    KSched.Iteration = 5;
    KSched.RMRetryTimeCap = 3600;
    for (KRMTypeEnum T : {krmtOther, krmtKuvo, krmtKWS})
      KRMFunc[T].RMInitialize = KRMInitRestoreInit;
  }
  void TearDown() override
  {
    KRMFuncReset();
    KRMTableReset();
    KParReset();
    KSchedReset();
  }
  static krm_t *Put(int I, const char *Name, KRMTypeEnum Type = krmtOther,
                    KRMStateEnum State = krmsConfigured)
  {
    krm_t *R = &KRM[I];
    KUStrCpy(R->Name, Name, sizeof(R->Name));
    R->Index = I;
    R->Type = Type;
    R->State = State;
    R->FailIteration = -1;
    bmset(&R->Flags, krmfNoCreateResource); // most tests need no partition
    return R;
  }
};

TEST_F(KRMInitRestoreTest, SuccessMakesTheManagerActive)
{
  struct Row { const char *Name; int MaxFail, WantMaxFail; bool JobStart; };
  const Row Rows[] = {
    {"unset failure limit gets its default", 0, 80, false},
    {"configured failure limit is kept", 7, 7, true},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    KRMFunc[krmtOther].JobStart = Rw.JobStart ? KRMInitRestoreJobStart : nullptr;
    krm_t *R = Put(0, "alpha");
    R->MaxFailCount = Rw.MaxFail;
    R->FailIteration = 3;
    R->RestoreFailureCount = 4;
    R->LastInitFailureTime = 1699999000;
    char EMsg[KMAX_LINE] = "stale";
    int SC = kscSysFailure;
    EXPECT_EQ(SUCCESS, KRMInitialize(nullptr, EMsg, &SC));
    EXPECT_STREQ("", EMsg);
    EXPECT_EQ(kscNoError, SC);
    EXPECT_EQ(krmsActive, R->State);
    EXPECT_EQ(1700000000u, R->StateMTime);
    EXPECT_EQ(TRUE, R->FirstContact);
    EXPECT_EQ(5, R->InitIteration);
    EXPECT_EQ(-1, R->FailIteration);
    EXPECT_EQ(0, R->RestoreFailureCount);
    EXPECT_EQ(0, R->LastInitFailureTime);
    EXPECT_EQ(Rw.WantMaxFail, R->MaxFailCount);
    EXPECT_EQ(Rw.JobStart, bmisset(&R->Flags, krmfExecutionServer) == TRUE);
    EXPECT_EQ(1, R->P[0].RespTotalCount[krmRMInitialize]) << "the call is timed";
  }
}

TEST_F(KRMInitRestoreTest, FailureIsRecordedAndLeavesTheState)
{
  struct Row {
    const char *Name; KRMTypeEnum Type; const char *Msg; KStatusCodeEnum SC;
    const char *WantFail; KStatusCodeEnum WantCode; bool FailsIteration; int WantRestoreFails;
  };
  const Row Rows[] = {
    {"silent driver: remote failure, not failed this iteration", krmtOther, "", kscNoError,
     "cannot initialize interface", kscRemoteFailure, false, 2},
    {"driver message and code are kept", krmtOther, "connection refused", kscSysFailure,
     "cannot initialize interface - connection refused", kscSysFailure, true, 2},
    {"a peer scheduler counts the failed restore", krmtKuvo, "", kscNoError,
     "cannot initialize interface", kscRemoteFailure, false, 3},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    krm_t *R = Put(0, "alpha", Rw.Type, krmsConfigured);
    R->RestoreFailureCount = 2;
    R->StateMTime = 100;
    KRMInitRestoreSeen.Answer = FAILURE;
    KRMInitRestoreSeen.Msg = Rw.Msg;
    KRMInitRestoreSeen.SC = Rw.SC;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KRMInitialize(R, EMsg, nullptr));
    EXPECT_STREQ(Rw.Msg, EMsg) << "the buffer holds the driver's message";
    const int L = KRMInitRestoreLastFail(R);
    EXPECT_EQ(Rw.WantFail, R->P[0].FailMsg[L]);
    EXPECT_EQ(krmRMInitialize, R->P[0].FailType[L]);
    EXPECT_EQ(Rw.FailsIteration, R->FailIteration == KSched.Iteration);
    EXPECT_EQ(krmsConfigured, R->State);
    EXPECT_EQ(100u, R->StateMTime);
    EXPECT_EQ(FALSE, R->FirstContact);
    EXPECT_EQ(Rw.WantRestoreFails, R->RestoreFailureCount);
  }
}

TEST_F(KRMInitRestoreTest, TimedOutInitialisationSaysSoAndDropsTheLateAnswer)
{
  KRMInitRestoreGate Gate;
  KRMInitRestoreSlow = &Gate;
  krm_t *R = Put(0, "alpha", krmtPBS);
  bmset(&R->Flags, krmfThreadedActions);
  R->P[0].TimeoutInUSec = 1000; // the operation waits for the test, so this always passes
  KRMFunc[krmtPBS].RMInitialize = KRMInitRestoreSlowInit;
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KRMInitialize(nullptr, EMsg, nullptr));
  {
    std::unique_lock<std::mutex> L(Gate.M);
    Gate.Released = true;
    Gate.CV.notify_all();
    Gate.CV.wait(L, [&Gate] { return Gate.Ended; });
  }
  EXPECT_EQ(0, KRMDriverCallsWait(60000)) << "the gate outlives the exchange";
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ("initialization timeout", R->P[0].FailMsg[KRMInitRestoreLastFail(R)]);
  EXPECT_EQ(KSched.Iteration, R->FailIteration) << "a time-out fails the iteration";
  EXPECT_EQ(krmsConfigured, R->State);
  KRMInitRestoreSlow = nullptr;
}

TEST_F(KRMInitRestoreTest, CorruptPeerSchedulerBacksOff)
{
  struct Row {
    const char *Name; int Iteration, RestoreFails; long Poll, Cap, SinceChange; bool Asked;
  };
  const Row Rows[] = {
    {"third failure waits 240 s: too early", 9, 3, 30, 3600, 239, false},
    {"third failure waits 240 s: due", 9, 3, 30, 3600, 240, true},
    {"tenth failure waits the cap: too early", 9, 10, 30, 3600, 3599, false},
    {"tenth failure waits the cap: due", 9, 10, 30, 3600, 3600, true},
    {"huge count stays at the cap", 9, 1000, 30, 3600, 3600, true},
    {"first failure waits 60 s", 9, 1, 0, 3600, 59, false},
    {"a longer poll interval wins", 9, 1, 300, 3600, 299, false},
    {"no failure yet: only the poll interval", 9, 0, 30, 3600, 30, true},
    {"a low cap shortens the wait", 9, 3, 0, 100, 100, true},
    {"never during the first iteration", 0, 0, 0, 3600, 100000, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    KRMInitRestoreSeen.Calls.clear();
    krm_t *R = Put(0, "peer", krmtKuvo, krmsCorrupt);
    R->RestoreFailureCount = Rw.RestoreFails;
    R->StateMTime = 1700000000 - Rw.SinceChange;
    KSched.Iteration = Rw.Iteration;
    KSched.MaxRMPollInterval = Rw.Poll;
    KSched.RMRetryTimeCap = Rw.Cap;
    // A held-back manager counts as a failure of the call.
    EXPECT_EQ(Rw.Asked ? SUCCESS : FAILURE, KRMInitialize(nullptr, nullptr, nullptr));
    EXPECT_EQ(Rw.Asked ? 1u : 0u, KRMInitRestoreSeen.Calls.size());
  }
}

TEST_F(KRMInitRestoreTest, ManagersThatAreNotAskedAndTheOrderOfTheOthers)
{
  krm_t *A = Put(0, "alpha");
  krm_t *Client = Put(1, "client");
  bmset(&Client->Flags, krmfClient);
  krm_t *Disabled = Put(2, "disabled", krmtKuvo, krmsDisabled);
  krm_t *Internal = Put(3, "internal");
  KSched.InternalRM = Internal;
  krm_t *Template = Put(4, "template");
  bmset(&Template->Flags, krmfTemplate);
  Put(5, "omega");
  Put(7, "beyond"); // after the first unnamed slot
  KRMFunc[krmtOther].RMInitialize = KRMInitRestoreInit;

  EXPECT_EQ(SUCCESS, KRMInitialize(nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"alpha", "omega"}), KRMInitRestoreSeen.Calls);
  EXPECT_EQ(krmsConfigured, Client->State);
  EXPECT_EQ(krmsDisabled, Disabled->State);

  // A given manager is the only one asked.
  KRMInitRestoreSeen.Calls.clear();
  EXPECT_EQ(SUCCESS, KRMInitialize(&KRM[5], nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"omega"}), KRMInitRestoreSeen.Calls);
  EXPECT_EQ(krmsActive, A->State);
}

TEST_F(KRMInitRestoreTest, WithoutInitialiseOperationNothingFails)
{
  krm_t *R = Put(0, "alpha");
  KRMFunc[krmtOther].RMInitialize = nullptr;
  EXPECT_EQ(SUCCESS, KRMInitialize(nullptr, nullptr, nullptr));
  EXPECT_EQ(krmsConfigured, R->State);
  EXPECT_EQ(FALSE, R->FirstContact);
  EXPECT_EQ(0, R->P[0].RespTotalCount[krmRMInitialize]);
}

TEST_F(KRMInitRestoreTest, ManagersAreBoundToPartitions)
{
  struct Row {
    const char *Name; KRMTypeEnum Type; bool Compute, OtherType, LocalQueue, NoCreate;
    int PtIndex; const char *WantPar; bool WantRemote;
  };
  const Row Rows[] = {
    {"compute manager gets its own", krmtOther, true, false, false, false, 0, "alpha", false},
    {"peer scheduler's own is remote", krmtKuvo, true, false, false, false, 0, "alpha", true},
    {"other resources join SHARED", krmtOther, false, true, false, false, 0, "SHARED", false},
    {"local queue joins SHARED", krmtOther, true, false, true, false, 0, "SHARED", false},
    {"no resource types: none", krmtOther, false, false, false, false, 0, nullptr, false},
    {"no-create flag: none", krmtOther, true, false, false, true, 0, nullptr, false},
    {"bound already: kept", krmtOther, true, false, false, false, 3, nullptr, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    KParReset();
    KSched.SharedPtIndex = -1;
    krm_t *R = Put(0, "alpha", Rw.Type, krmsActive);
    bmunset(&R->Flags, krmfNoCreateResource);
    if (Rw.NoCreate)
      bmset(&R->Flags, krmfNoCreateAll);
    if (Rw.Compute)
      bmset(&R->RTypes, krmrtCompute);
    if (Rw.OtherType)
      bmset(&R->RTypes, krmrtStorage);
    if (Rw.LocalQueue)
      bmset(&R->IFlags, krmifLocalQueue);
    R->PtIndex = Rw.PtIndex;
    EXPECT_EQ(SUCCESS, KRMInitialize(nullptr, nullptr, nullptr));
    if (Rw.WantPar == nullptr) {
      EXPECT_EQ(Rw.PtIndex, R->PtIndex);
      kpar_t *P = nullptr;
      EXPECT_EQ(FAILURE, KParFind("alpha", &P));
      EXPECT_EQ(FAILURE, KParFind("SHARED", &P));
      continue;
    }
    kpar_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KParFind(Rw.WantPar, &P));
    EXPECT_GE(P->Index, 1);
    EXPECT_EQ(P->Index, R->PtIndex);
    EXPECT_EQ(Rw.WantRemote, bmisset(&P->Flags, kpfIsRemote) == TRUE);
    if (std::string(Rw.WantPar) == "SHARED") {
      EXPECT_EQ(P->Index, KSched.SharedPtIndex);
      EXPECT_EQ(nullptr, P->RM);
    } else {
      EXPECT_EQ(R, P->RM);
    }
  }
}

TEST_F(KRMInitRestoreTest, FullPartitionTableDestroysTheManagerAndGoesOn)
{
  for (int I = 1; I < KMAX_PAR; I++) {
    kpar_t *P = nullptr;
    ASSERT_EQ(SUCCESS, KParAdd(("p" + std::to_string(I)).c_str(), &P));
  }
  krm_t *A = Put(0, "alpha");
  bmunset(&A->Flags, krmfNoCreateResource);
  bmset(&A->RTypes, krmrtCompute);
  krm_t *B = Put(1, "beta");
  EXPECT_EQ(SUCCESS, KRMInitialize(nullptr, nullptr, nullptr));
  EXPECT_EQ(TRUE, KSched.ParBufOverflow);
  EXPECT_EQ(FALSE, KRMIsReal(A)) << "the manager is released";
  EXPECT_EQ((std::vector<std::string>{"beta"}), KRMInitRestoreSeen.Calls);
  EXPECT_EQ(krmsActive, B->State);
}

TEST_F(KRMInitRestoreTest, HostKeyIsLoadedAndNamesTheClient)
{
  KSched.PvtConfigBuffer = strdup("CLIENTCFG[HOST:h1] KEY=k4\n");
  krm_t *R = Put(0, "alpha");
  KUStrCpy(R->P[0].HostName, "h1", sizeof(R->P[0].HostName));
  krm_t *Other = Put(1, "beta");
  KUStrCpy(Other->P[0].HostName, "h2", sizeof(Other->P[0].HostName));
  EXPECT_EQ(SUCCESS, KRMInitialize(nullptr, nullptr, nullptr));
  EXPECT_EQ("k4", R->P[0].CSKey);
  EXPECT_STREQ("alpha", R->ClientName);
  EXPECT_EQ("", Other->P[0].CSKey);
  EXPECT_STREQ("", Other->ClientName) << "no key, no client name";
}

TEST_F(KRMInitRestoreTest, RestoreRetriesManagersThatAreNotUp)
{
  struct Row { const char *Name; KRMTypeEnum Type; KRMStateEnum State; bool Client, Asked; };
  const Row Rows[] = {
    {"never came up", krmtOther, krmsConfigured, false, true},
    {"down manager of another type waits", krmtOther, krmsDown, false, false},
    {"corrupt manager of another type waits", krmtOther, krmsCorrupt, false, false},
    {"disabled manager waits", krmtOther, krmsDisabled, false, false},
    {"active manager is left alone", krmtOther, krmsActive, false, false},
    {"down peer scheduler", krmtKuvo, krmsDown, false, true},
    {"unknown peer scheduler", krmtKuvo, krmsNONE, false, true},
    {"corrupt peer scheduler", krmtKuvo, krmsCorrupt, false, true},
    {"disabled peer scheduler", krmtKuvo, krmsDisabled, false, false},
    {"down web-services manager", krmtKWS, krmsDown, false, true},
    {"client-side peer is not asked", krmtKuvo, krmsDown, true, false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    KRMInitRestoreSeen.Calls.clear();
    krm_t *R = Put(0, "alpha", Rw.Type, Rw.State);
    R->StateMTime = 1; // long ago: no back-off
    if (Rw.Client)
      bmset(&R->Flags, krmfClient);
    R->FailCount = 4;
    EXPECT_EQ(SUCCESS, KRMRestore());
    EXPECT_EQ(0, R->FailCount);
    EXPECT_EQ(Rw.Asked ? 1u : 0u, KRMInitRestoreSeen.Calls.size());
    EXPECT_EQ(Rw.Asked ? krmsActive : Rw.State, R->State);
  }
}

TEST_F(KRMInitRestoreTest, RestoreCountsActiveComputeManagers)
{
  struct Row { const char *Name; KRMTypeEnum Type; int RType; bool NoCreate; int Want; };
  const Row Rows[] = {
    {"no resource types", krmtOther, -1, false, 1},
    {"compute", krmtOther, krmrtCompute, false, 1},
    {"storage only", krmtOther, krmrtStorage, false, 0},
    {"peer scheduler", krmtKuvo, krmrtCompute, false, 0},
    {"no resources created", krmtOther, krmrtCompute, true, 0},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KRMTableReset();
    krm_t *R = Put(0, "alpha", Rw.Type, krmsActive);
    if (!Rw.NoCreate)
      bmunset(&R->Flags, krmfNoCreateResource);
    if (Rw.RType >= 0)
      bmset(&R->RTypes, Rw.RType);
    KSched.ActiveLocalRMCount = 2; // the query cycle zeroes it, not the restore
    EXPECT_EQ(SUCCESS, KRMRestore());
    EXPECT_EQ(2 + Rw.Want, KSched.ActiveLocalRMCount);
  }
}

TEST_F(KRMInitRestoreTest, RestoreKeepsTryingANativeManagerThatCannotStart)
{
  krm_t *R = Put(0, "nat", krmtNative, krmsDown);
  bmset(&R->IFlags, krmifRMStartRequired);
  KRMFunc[krmtNative].RMInitialize = KRMInitRestoreInit;
  EXPECT_EQ(SUCCESS, KRMRestore());
  EXPECT_EQ(TRUE, bmisset(&R->IFlags, krmifRMStartRequired)) << "tried again next iteration";
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_TRUE(KRMInitRestoreSeen.Calls.empty()) << "a failed start is not initialised";
}

TEST_F(KRMInitRestoreTest, CredentialControlChecksItsRequest)
{
  krm_t *R = Put(0, "alpha");
  struct Row { const char *Name; bool HasR; const char *Action, *CredID, *Path; bool Runs; };
  const Row Rows[] = {
    {"no manager", false, "renew", "c1", "/opt/cred", false},
    {"no action", true, nullptr, "c1", "/opt/cred", false},
    {"no credential", true, "renew", nullptr, "/opt/cred", false},
    {"no command", true, "renew", "c1", "", false},
    {"unknown action", true, "create", "c1", "/opt/cred", false},
    {"renew in any case", true, "ReNeW", "c1", "/opt/cred", true},
    {"destroy", true, "DESTROY", "c1", "/opt/cred", true},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    R->ND.Path[krmCredCtl] = Rw.Path;
    R->ND.Protocol[krmCredCtl] = kbpExec;
    char EMsg[KMAX_LINE] = "stale";
    KStatusCodeEnum SC = kscSysFailure;
    const int rc = KRMCredCtl(Rw.HasR ? R : nullptr, Rw.Action, Rw.CredID, EMsg, &SC);
    EXPECT_EQ(kscNoError, SC);
    // The manager was never initialised by the native driver (no back pointer), so the
    // runner itself refuses: a request that reaches it carries the runner's answer; one
    // refused before never reaches it.
    if (Rw.Runs) {
      EXPECT_EQ(FAILURE, rc);
      EXPECT_STREQ("invalid RM specified", EMsg);
    } else {
      EXPECT_EQ(FAILURE, rc);
      EXPECT_STRNE("invalid RM specified", EMsg);
      EXPECT_STRNE("stale", EMsg);
    }
  }
}

TEST_F(KRMInitRestoreTest, ServerStartReachesTheManagersThroughTheDirectory)
{
  krm_t *R = Put(0, "alpha");
  KRMDirReset();
  char EMsg[KMAX_LINE] = "stale";
  int SC = kscSysFailure;
  EXPECT_EQ(SUCCESS, KRMDirInitialize(nullptr, EMsg, &SC)) << "unregistered: nothing to do";
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(0, SC);
  EXPECT_TRUE(KRMInitRestoreSeen.Calls.empty());

  KRMRegister();
  KRMInitRestoreSeen.Answer = FAILURE;
  KRMInitRestoreSeen.Msg = "refused";
  EXPECT_EQ(FAILURE, KRMDirInitialize(nullptr, EMsg, &SC));
  EXPECT_STREQ("refused", EMsg);
  EXPECT_EQ((std::vector<std::string>{"alpha"}), KRMInitRestoreSeen.Calls);
  EXPECT_EQ(krmsConfigured, R->State);
  KRMDirReset();
}

TEST(KRMCheckDefaultClass, ClearsOnlyRoutingQueues)
{
  KRMTableReset();
  kclass_t Routing{}, Exec{}, Unknown{};
  Routing.FType = kqftRouting;
  Exec.FType = kqftExecution;
  Unknown.FType = kqftNONE;
  struct Row { const char *Name; kclass_t *C; bool Real; bool Cleared; };
  const Row Rows[] = {
    {"routing queue", &Routing, true, true},
    {"execution queue", &Exec, true, false},
    {"queue of unknown kind", &Unknown, true, false},
    {"manager that is not real", &Routing, false, false},
  };
  int I = 0;
  for (const Row &Rw : Rows) {
    krm_t *R = &KRM[I++];
    KUStrCpy(R->Name, Rw.Name, sizeof(R->Name));
    R->Type = Rw.Real ? krmtOther : krmtNONE;
    R->DefaultC = Rw.C;
  }
  KRMCheckDefaultClass();
  I = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    EXPECT_EQ(Rw.Cleared ? nullptr : Rw.C, KRM[I++].DefaultC);
  }
  KRMTableReset();
}
