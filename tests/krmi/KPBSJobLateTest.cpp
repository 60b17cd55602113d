// Job actions of the PBS-family driver where the manager runs driver calls on threads
// (threadedactions): the remote exchange works only on its own copies over a connection of
// its own, and an answer that comes after the time limit is dropped with a log line, also
// when the job is gone by then (run under AddressSanitizer to see any use of freed memory).
#include "KPBSJob.h"

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <functional>
#include <thread>
#include <sys/stat.h>

#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KPBSTestUtil.h"
#include "KRMInitialize.h"
#include "KRMJob.h"
#include "KRMQuery.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"

namespace {

const char *const KPBSLateState = "server\tpbs1\n\tpbs_version\t-\t6.1.2\n"
                                  "node\tnode1\n\tstate\t-\tfree\n\tnp\t-\t4\n";

class KPBSLateTest : public KPBSTestFixture {
 protected:
  void SetUp() override
  {
    KPBSTestFixture::SetUp();
    KSched.M[kxoxGRes] = 32;
    ASSERT_EQ(SUCCESS, KGResInitialize());
    KSched.JobMaxTaskCount = 16;
    Serve(KPBSLateState);
    ASSERT_EQ(SUCCESS, KPBSInitialize(R, nullptr, nullptr));
    R->State = krmsActive;
    R->PBS.NoNN = FALSE; // the start sets and clears the task list
    bmset(&R->Flags, krmfThreadedActions);
    R->P[0].TimeoutInUSec = 10000000;
  }
  void TearDown() override
  {
    EXPECT_EQ(0, KRMDriverCallsWait(20000)) << "every detached exchange ended";
    for (kjob_t *J : Jobs)
      if (KJobPtrIsValid(J))
        KJobRemove(&J);
    KJobTablesReset();
    KGResReset();
    KPBSTestFixture::TearDown();
  }
  // A job known to the server in server state Letter, in the table, on node1.
  kjob_t *Job(const char *Name, KJobStateEnum State, const char *Letter)
  {
    EXPECT_TRUE(Server.Control({"set", "job", Name, "job_state", "", Letter}));
    knode_t *N = nullptr;
    if (KNodeFind("node1", &N) != SUCCESS) {
      EXPECT_EQ(SUCCESS, KNodeAdd("node1", &N));
    }
    N->RM = R;
    N->CRes.Procs = 4;
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = State;
    J->DestinationRM = R;
    KNLAdd(&J->NodeList, N, 1);
    KNLAdd(&J->Req[0]->NodeList, N, 1);
    Jobs.push_back(J);
    return J;
  }
  // Forgets J (the test removed it).
  void Forget(const kjob_t *J) { std::erase(Jobs, J); }
  static int Count(const std::string &Text, const std::string &What)
  {
    int N = 0;
    for (size_t P = Text.find(What); P != std::string::npos; P = Text.find(What, P + 1))
      N++;
    return N;
  }
  std::vector<kjob_t *> Jobs;
};

TEST_F(KPBSLateTest, DetachedStartInTimeIsAppliedAndUsesAConnectionOfItsOwn)
{
  kjob_t *J = Job("1.standin", kjsIdle, "Q");
  const int SD = R->PBS.ServerSD;
  Server.ClearLog();
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KPBSJobStart(J, R, EMsg, &SC)) << EMsg;
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J->StartTime);
  EXPECT_EQ(SD, R->PBS.ServerSD) << "the manager's connection is left as it was";
  const std::string Log = Server.Log();
  EXPECT_EQ(1, Count(Log, "HELLO")) << "the exchange connected on its own:\n" << Log;
  EXPECT_EQ(1, Count(Log, "Resource_List.neednodes=node1"));
  EXPECT_EQ(1, Count(Log, "JOB\trun\t1.standin\t"));
  EXPECT_EQ(1, Count(Log, "Resource_List.neednodes=\x1f" "1")) << "cleared after the run";
}

TEST_F(KPBSLateTest, StartPassingItsLimitWhileItsJobIsDestroyedDropsTheAnswer)
{
  kjob_t *J = Job("1.standin", kjsIdle, "Q");
  R->P[0].TimeoutInUSec = 200000;
  ASSERT_TRUE(Server.Control({"delay", "job run", "1500", "1"}));
  KTestLog Log;
  Log.Start(3);
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSJobStart(J, R, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(0UL, J->StartTime);
  EXPECT_EQ(1, KRMDriverCallsRunning()) << "the exchange still waits for the server";

  // The job goes while its start is still out: the late answer finds nothing to apply.
  Forget(J);
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  const std::string Text = Log.Text();
  EXPECT_NE(std::string::npos,
            Text.find("late answer of RM 'pbs1' to start of job '1.standin' dropped "
                      "(tasklist=0, run=0, clear=0)"))
      << Text;
  // The exchange went on to its end at the server, on its own connection.
  EXPECT_EQ(1, Count(Server.Log(), "JOB\trun\t1.standin\t"));
  EXPECT_EQ(1, Count(Server.Log(), "Resource_List.neednodes=\x1f" "1"));

  // The manager's own connection still answers the next action.
  R->P[0].TimeoutInUSec = 10000000;
  kjob_t *K = Job("2.standin", kjsRunning, "R");
  EXPECT_EQ(SUCCESS, KPBSJobSignal(K, R, 9, nullptr, EMsg, nullptr)) << EMsg;
}

// Each action passes its limit: the caller sees a time-out and the late answer changes
// nothing of the job, which stays.
TEST_F(KPBSLateTest, LateAnswersOfEachActionLeaveTheJobAlone)
{
  struct Row {
    const char *Name;
    const char *Delay;  // the server's request kind held back
    const char *Letter; // the job's state at the server; "" = the server does not know it
    KJobStateEnum State;
    std::function<int(kjob_t *, char *, int *)> Act;
    std::function<void(const kjob_t *)> Untouched;
  } Rows[] = {
      {"cancel of a job the server lost", "job del", "", kjsRunning,
       [this](kjob_t *J, char *M, int *S) {
         KStatusCodeEnum E = kscNoError;
         const int RC = KPBSJobCancel(J, R, nullptr, M, &E);
         *S = E;
         return RC;
       },
       [](const kjob_t *J) { EXPECT_FALSE(bmisset(&J->IFlags, kjifPurge)); }},
      {"suspend", "job sig", "R", kjsRunning,
       [this](kjob_t *J, char *M, int *S) { return KPBSJobSuspend(J, R, M, S); },
       [](const kjob_t *J) { EXPECT_EQ(kjsRunning, J->State); }},
      {"resume", "job sig", "S", kjsSuspended,
       [this](kjob_t *J, char *M, int *S) { return KPBSJobResume(J, R, M, S); },
       [](const kjob_t *J) { EXPECT_EQ(kjsSuspended, J->State); }},
      {"checkpoint refused", "job hold", "", kjsRunning,
       [this](kjob_t *J, char *M, int *S) { return KPBSJobCkpt(J, R, FALSE, M, S); },
       [](const kjob_t *J) { EXPECT_EQ(0UL, J->CheckpointStartTime); }},
      {"requeue", "job rerun", "R", kjsRunning,
       [this](kjob_t *J, char *M, int *S) { return KPBSJobRequeue(J, R, nullptr, M, S); },
       [this](const kjob_t *) { EXPECT_EQ(0, R->FailCount); }},
      {"modify", "job alter", "R", kjsRunning,
       [this](kjob_t *J, char *M, int *S) {
         KStatusCodeEnum E = kscNoError;
         const int RC = KPBSJobModify(J, R, "Account_Name", nullptr, "proj", kSet, M, &E);
         *S = E;
         return RC;
       },
       [](const kjob_t *) {}},
  };
  R->P[0].TimeoutInUSec = 200000;
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string ID = std::to_string(++N) + ".standin";
    kjob_t *J = nullptr;
    if (W.Letter[0] != '\0') {
      J = Job(ID.c_str(), W.State, W.Letter);
    } else {
      J = Job(ID.c_str(), W.State, "R");
      ASSERT_TRUE(Server.Control({"drop", "job", ID}));
    }
    R->FailCount = 0;
    ASSERT_TRUE(Server.Control({"delay", W.Delay, "1000", "1"}));
    char EMsg[KMAX_LINE] = "";
    int SC = kscNoError;
    EXPECT_EQ(FAILURE, W.Act(J, EMsg, &SC));
    EXPECT_EQ(kscTimeout, SC);
    EXPECT_STREQ("", EMsg);
    ASSERT_EQ(0, KRMDriverCallsWait(20000));
    ASSERT_TRUE(KJobPtrIsValid(J));
    W.Untouched(J);
  }
}

// Through the generic start: the driver's time-out is recorded as one, and the job can go at
// once while the exchange left running still waits (it holds only copies).
TEST_F(KPBSLateTest, GenericStartRecordsTheDriversTimeOut)
{
  kjob_t *J = Job("1.standin", kjsIdle, "Q");
  J->Req[0]->RMIndex = R->Index;
  J->Req[0]->DRes.Procs = 1;
  R->P[0].TimeoutInUSec = 200000;
  ASSERT_TRUE(Server.Control({"delay", "job run", "1000", "1"}));
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMJobStart(J, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  const int Last = (R->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
  EXPECT_EQ("timeout", R->P[0].FailMsg[Last]);
  Forget(J);
  const kjob_t *Was = J;
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  EXPECT_EQ(FALSE, KJobPtrIsValid(Was)) << "freed at once";
}

// -- data load and connection

// A detached data load asks over a connection of its own and stores the lists in the
// manager on the calling thread.
TEST_F(KPBSLateTest, DetachedDataLoadInTimeIsStoredAndUsesAConnectionOfItsOwn)
{
  ASSERT_TRUE(Server.Control({"set", "queue", "batch", "enabled", "", "True"}));
  KSched.Iteration++;
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  const int SD = R->PBS.ServerSD;
  ASSERT_GE(SD, 0);
  Server.ClearLog();
  KSched.Iteration++;
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, R->PBS.CData);
  ASSERT_NE(nullptr, R->PBS.QData);
  EXPECT_STREQ("node1", R->PBS.CData->name);
  EXPECT_EQ(KSched.Iteration, R->ResourceUpdateIteration);
  EXPECT_EQ(SD, R->PBS.ServerSD);
  EXPECT_EQ(1, Count(Server.Log(), "HELLO")) << Server.Log();
  EXPECT_EQ(1, Count(Server.Log(), "STAT\tnode"));
}

// Through the generic cluster query: the driver's query runs on the calling thread and only
// its data load runs detached, so a load past its limit writes no node when it ends; the
// next query in time does.
TEST_F(KPBSLateTest, GenericClusterQueryWritesNodesOnlyInTime)
{
  KSched.M[kxoRM] = KMAX_RM;
  R->P[0].TimeoutInUSec = 200000;
  ASSERT_TRUE(Server.Control({"delay", "node", "600", "1"}));
  KSched.Iteration++;
  int Count = 0;
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  KRMClusterQuery(&Count, EMsg, &SC);
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  knode_t *N = nullptr;
  EXPECT_NE(SUCCESS, KNodeFind("node1", &N)) << "the late answer wrote nothing";

  R->P[0].TimeoutInUSec = 10000000;
  R->State = krmsActive;
  KSched.Iteration++;
  KRMClusterQuery(&Count, EMsg, &SC);
  ASSERT_EQ(SUCCESS, KNodeFind("node1", &N)) << EMsg;
  EXPECT_EQ(R, N->RM);
}

// A data load past its limit stores nothing; its lists are freed when its answer comes, and
// the next load in time is stored.
TEST_F(KPBSLateTest, DataLoadPastItsLimitIsDropped)
{
  R->P[0].TimeoutInUSec = 200000;
  ASSERT_TRUE(Server.Control({"delay", "node", "800", "1"}));
  KTestLog Log;
  Log.Start(3);
  KSched.Iteration++;
  EXPECT_EQ(FAILURE, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, R->PBS.CData);
  EXPECT_EQ(nullptr, R->PBS.WData);
  EXPECT_EQ("cannot load cluster info - RM did not answer in time", R->PBS.CEMsg);
  EXPECT_NE(KSched.Iteration, R->ResourceUpdateIteration);
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  EXPECT_NE(std::string::npos, Log.Text().find("late answer of RM 'pbs1' to data load dropped"))
      << Log.Text();
  R->P[0].TimeoutInUSec = 10000000;
  ASSERT_EQ(SUCCESS, KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, R->PBS.CData);
  EXPECT_EQ(KSched.Iteration, R->ResourceUpdateIteration);
}

// A connection made after the limit is closed by its exchange; the manager is down.
TEST_F(KPBSLateTest, ConnectPastItsLimitIsClosed)
{
  R->P[0].TimeoutInUSec = 200000;
  ASSERT_TRUE(Server.Control({"delay", "hello", "800", "1"}));
  KTestLog Log;
  Log.Start(3);
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KPBSInitialize(R, EMsg, nullptr));
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_LT(R->PBS.ServerSD, 0);
  EXPECT_NE(std::string::npos, std::string(EMsg).find("cannot connect to PBS server")) << EMsg;
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  EXPECT_NE(std::string::npos,
            Log.Text().find("late answer of RM 'pbs1' to connect dropped (connection closed)"))
      << Log.Text();
  // In time again: connected and active.
  R->P[0].TimeoutInUSec = 10000000;
  EXPECT_EQ(SUCCESS, KPBSInitialize(R, EMsg, nullptr)) << EMsg;
  EXPECT_EQ(krmsActive, R->State);
}

// Which operations the generic layer runs on the calling thread, the driver bounding its own
// exchanges.
TEST_F(KPBSLateTest, OperationsThatBoundTheirOwnExchanges)
{
  const struct {
    KRMFuncEnum F;
    bool Split;
  } Rows[] = {{krmClusterQuery, true}, {krmWorkloadQuery, true}, {krmQueueQuery, true},
              {krmRMInitialize, true}, {krmJobStart, true},       {krmJobSubmit, true},
              {krmJobCancel, true},    {krmInfoQuery, false},     {krmSystemModify, true},
              {krmQueueCreate, true},  {krmQueueModify, true},    {krmNodeModify, true},
              {krmResourceModify, true}, {krmPing, true},         {krmXCycleFinalize, false}};
  for (const auto &W : Rows) {
    SCOPED_TRACE(static_cast<int>(W.F));
    EXPECT_EQ(W.Split, KRMDriverOpIsSplit(R, W.F));
  }
  R->FuncURL[krmClusterQuery] = "exec:///bin/true";
  EXPECT_FALSE(KRMDriverOpIsSplit(R, krmClusterQuery)) << "the native driver answers";
  R->FuncURL[krmClusterQuery].clear();
  auto Saved = KRMFunc[krmtPBS].ClusterQuery;
  KRMFunc[krmtPBS].ClusterQuery = [](krm_t *, int *, char *, KStatusCodeEnum *) { return SUCCESS; };
  EXPECT_FALSE(KRMDriverOpIsSplit(R, krmClusterQuery)) << "another operation in the row";
  KRMFunc[krmtPBS].ClusterQuery = Saved;
  R->Type = krmtNative;
  EXPECT_FALSE(KRMDriverOpIsSplit(R, krmClusterQuery));
  R->Type = krmtPBS;
}

// -- shutdown

// Shutdown's manager step waits for a call still in flight before anything is freed; the
// fixture then frees the job, the managers and the library's state (clean under
// AddressSanitizer).
TEST_F(KPBSLateTest, ShutdownWaitsForASlowCallInFlight)
{
  kjob_t *J = Job("1.standin", kjsIdle, "Q");
  R->P[0].TimeoutInUSec = 200000;
  EXPECT_EQ(1200, KRMShutdownWaitMS()) << "the manager's limit and a second";
  ASSERT_TRUE(Server.Control({"delay", "job run", "700", "1"}));
  KTestLog Log;
  Log.Start(3);
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSJobStart(J, R, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  ASSERT_EQ(1, KRMDriverCallsRunning());
  EXPECT_EQ(SUCCESS, KRMShutdownStep(SIGTERM));
  EXPECT_EQ(0, KRMDriverCallsRunning());
  EXPECT_NE(std::string::npos, Log.Text().find("late answer of RM 'pbs1' to start of job"))
      << Log.Text();
  EXPECT_EQ(SUCCESS, KRMShutdownStep(SIGTERM)) << "nothing left to wait for";
}

// The wait is bounded: a call that outlasts it is left running and reported.
TEST_F(KPBSLateTest, ShutdownWaitIsBounded)
{
  kjob_t *J = Job("1.standin", kjsRunning, "R");
  R->P[0].TimeoutInUSec = 100000;
  ASSERT_TRUE(Server.Control({"delay", "job sig", "3000", "1"}));
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSJobSuspend(J, R, EMsg, &SC));
  const auto T0 = std::chrono::steady_clock::now();
  EXPECT_EQ(FAILURE, KRMShutdownStep(0));
  const auto MS =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - T0)
          .count();
  EXPECT_GE(MS, 1000);
  EXPECT_LT(MS, 2900);
  EXPECT_EQ(1, KRMDriverCallsRunning());
}

// -- the library's error number

// The library keeps pbs_errno per thread: a detached exchange reads the code its own call
// left, and the main thread's is untouched.
TEST_F(KPBSLateTest, ThreadedExchangeReadsItsOwnThreadsErrorNumber)
{
  int *Main = KPBSErrnoLocation(&KPBSAPI);
  ASSERT_NE(nullptr, Main);
  *Main = 4242;
  kjob_t *J = Job("1.standin", kjsRunning, "R");
  ASSERT_TRUE(Server.Control({"drop", "job", "1.standin"}));
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSJobModify(J, R, "Account_Name", nullptr, "proj", kSet, EMsg, &SC));
  EXPECT_EQ(kscNoEnt, SC) << "the exchange saw 15001 on its thread";
  EXPECT_NE(std::string::npos, std::string(EMsg).find("job may have been removed externally"))
      << EMsg;
  EXPECT_EQ(4242, *Main);
  EXPECT_EQ(4242, KPBSErrno(&KPBSAPI));

  // A thread's failed connection sets that thread's code only.
  int Seen = 0;
  std::thread T([&Seen] {
    std::string S = "127.0.0.1:" + std::to_string(kpbstest::FreePort());
    EXPECT_LT(KPBSAPI.pbs_connect(S.data()), 0);
    Seen = KPBSErrno(&KPBSAPI);
  });
  T.join();
  EXPECT_EQ(ECONNREFUSED, Seen);
  EXPECT_EQ(4242, KPBSErrno(&KPBSAPI));
  *Main = 0;
}

// The server-attribute query of initialisation is bounded by the manager's limit: past it
// initialisation goes on without the list (the connection is closed, so the next load
// initialises again), the late list is freed when it comes; in time the list is stored and
// applied.
TEST_F(KPBSLateTest, ServerAttributeQueryOfInitialisationIsBoundedByTheLimit)
{
  KPBSFree(R); // no cached server list: initialisation asks for one
  R->Version = 0;
  R->APIVersion[0] = '\0';
  R->P[0].TimeoutInUSec = 200000;
  ASSERT_TRUE(Server.Control({"delay", "server", "1200", "1"}));
  KTestLog Log;
  Log.Start(3);
  char EMsg[KMAX_LINE] = "";
  const auto T0 = std::chrono::steady_clock::now();
  KPBSInitialize(R, EMsg, nullptr);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - T0)
                .count(),
            1000)
      << "not held until the server answered";
  EXPECT_EQ(nullptr, R->PBS.SData);
  EXPECT_LT(R->PBS.ServerSD, 0) << "closed: the next load initialises again";
  EXPECT_EQ(0, R->Version);
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  EXPECT_NE(std::string::npos,
            Log.Text().find("late answer of RM 'pbs1' to data load dropped (1 lists freed)"))
      << Log.Text();

  R->P[0].TimeoutInUSec = 10000000;
  EXPECT_EQ(SUCCESS, KPBSInitialize(R, EMsg, nullptr)) << EMsg;
  ASSERT_NE(nullptr, R->PBS.SData);
  EXPECT_EQ(612, R->Version) << "the list was applied";
  EXPECT_GE(R->PBS.ServerSD, 0);
}

// -- manager requests: queue create and modify, node modify, system modify, ping

// Through the generic layer, each manager request passes its limit while the server holds its
// answer back: the caller returns within the limit with a time-out, the request went out on a
// connection of its own with the names as they were, the late answer is dropped with a log
// line, and what the caller lent is not touched (the node is freed meanwhile, the class
// renamed; run under AddressSanitizer). The manager's connection is left as it was.
TEST_F(KPBSLateTest, LateManagerRequestsReturnInTheLimitAndTouchNothingLent)
{
  KSched.Mode = ksmNormal;
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &C));
  knode_t *N = nullptr;
  struct Row {
    const char *Name;
    std::function<int(char *, int *)> Act;
    const char *Late; // what the dropped answer was for
    const char *Sent; // the request as the server got it
  } Rows[] = {
      {"queue create",
       [&](char *M, int *S) { return KRMQueueCreate(C, R, "fast", TRUE, M, S); },
       "create of queue 'fast'", "MGR\t0\t1\tfast\t\n"},
      {"queue modify",
       [&](char *M, int *S) {
         return KRMQueueModify(C, R, kclaOther, "resources_max.walltime", "01:00:00", TRUE, M,
                               S);
       },
       "modify of queue 'batch'", "MGR\t2\t1\tbatch\t\nOP\tresources_max\twalltime\t01:00:00\t0\n"},
      {"node modify",
       [&](char *M, int *S) {
         return KRMNodeModify(N, nullptr, nullptr, R, knaNodeState, "drained", TRUE, kSet, M, S);
       },
       "modify of node 'node9'", "MGR\t2\t3\tnode9\t\nOP\tstate\t\toffline\t2\n"},
      {"system modify",
       [&](char *M, int *S) {
         char V[] = "True";
         return KRMSystemModify(R, "system:modify", "scheduling", TRUE, V, kfmNONE, M, S);
       },
       "server parameter 'scheduling'", "MGR\t2\t0\t\t\nOP\tscheduling\t\tTrue\t0\n"},
  };
  const int SD = R->PBS.ServerSD;
  for (Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KUStrCpy(C->Name, "batch", sizeof(C->Name));
    ASSERT_EQ(SUCCESS, KNodeAdd("node9", &N));
    R->FailIteration = -1;
    R->P[0].TimeoutInUSec = 150000;
    ASSERT_TRUE(Server.Control({"delay", "mgr", "1200", "1"}));
    Server.ClearLog();
    KTestLog Log;
    Log.Start(3);
    char EMsg[KMAX_LINE] = "";
    int SC = kscNoError;
    const auto T0 = std::chrono::steady_clock::now();
    EXPECT_EQ(FAILURE, W.Act(EMsg, &SC));
    const auto MS = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - T0)
                        .count();
    EXPECT_LT(MS, 1000) << "returned within the limit, not with the answer";
    EXPECT_EQ(kscTimeout, SC);
    EXPECT_EQ(1, KRMDriverCallsRunning()) << "the exchange still waits for the server";

    // What the caller lent goes or changes while the request is still out.
    KUStrCpy(C->Name, "renamed", sizeof(C->Name));
    ASSERT_EQ(SUCCESS, KNodeRemove(N, false, kndpHard, nullptr));
    N = nullptr;

    ASSERT_EQ(0, KRMDriverCallsWait(20000));
    const std::string Want = std::string("late answer of RM 'pbs1' to ") + W.Late + " dropped";
    EXPECT_NE(std::string::npos, Log.Text().find(Want)) << Log.Text();
    const std::string Sent = Server.Log();
    EXPECT_NE(std::string::npos, Sent.find(W.Sent)) << Sent;
    EXPECT_EQ(1, Count(Sent, "HELLO")) << "a connection of its own:\n" << Sent;
    EXPECT_EQ(SD, R->PBS.ServerSD);
  }

  // In time the same path answers.
  KUStrCpy(C->Name, "batch", sizeof(C->Name));
  R->FailIteration = -1;
  R->P[0].TimeoutInUSec = 10000000;
  char EMsg[KMAX_LINE] = "";
  int SC = kscNoError;
  EXPECT_EQ(SUCCESS, KRMQueueCreate(C, R, "fast2", TRUE, EMsg, &SC)) << EMsg;
  EXPECT_EQ(FAILURE, KRMQueueCreate(C, R, "fast2", TRUE, EMsg, &SC));
  EXPECT_EQ(kscRemoteFailure, SC) << "the server's refusal comes back";
  EXPECT_EQ(SD, R->PBS.ServerSD);
}

// Ping has no exchange: it answers from the manager's record on the calling thread, also
// while the server holds back every answer.
TEST_F(KPBSLateTest, PingAnswersOnTheCallingThreadWithoutAnExchange)
{
  ASSERT_TRUE(Server.Control({"delay", "hello", "3000"}));
  ASSERT_TRUE(Server.Control({"delay", "mgr", "3000"}));
  Server.ClearLog();
  int SC = kscNoError;
  const auto T0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SUCCESS, KRMPing(R, &SC));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - T0)
                .count(),
            1000);
  EXPECT_EQ(0, KRMDriverCallsRunning());
  EXPECT_EQ("", Server.Log());
  KPBSClose(&R->PBS.ServerSD);
  EXPECT_EQ(FAILURE, KRMPing(R, &SC)) << "no connection";
  ASSERT_TRUE(Server.Control({"delay", "hello", "0"}));
  ASSERT_TRUE(Server.Control({"delay", "mgr", "0"}));
}

// -- submission

class KPBSLateSubmitTest : public KPBSLateTest {
 protected:
  void SetUp() override
  {
    KPBSLateTest::SetUp();
    KUStrCpy(KSched.SpoolDir, Server.Dir.c_str(), sizeof(KSched.SpoolDir));
    R->Version = 600;
    const std::string Wrapper = Server.Dir + "/qsub";
    std::ofstream(Wrapper) << "#!/bin/sh\nexec " KPBS_STANDIN_QSUB " 127.0.0.1:" << Server.Port
                           << "\n";
    chmod(Wrapper.c_str(), 0755);
    KUStrDup(&R->SubmitCmd, Wrapper.c_str());
  }
  // A job to submit: in the table, with a script, one task on R.
  kjob_t *SubmitJob(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->State = kjsIdle;
    KJobSetText(J, J->AName, "late");
    J->SpecWCLimit[0] = 60;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    J->Req[0]->RMIndex = R->Index;
    KJobSetText(J, J->Env.IWD, "/tmp");
    KJobSetText(J, J->RMSubmitString, "#!/bin/sh\necho hi\n");
    J->RMSubmitType = krmtPBS;
    Jobs.push_back(J);
    return J;
  }
};

// Through the library and through the submit command, in time: the id comes back, the
// manager's own connection is left alone and nothing is cancelled.
TEST_F(KPBSLateSubmitTest, DetachedSubmissionInTimeGivesTheIdAndLeavesTheManagersConnection)
{
  for (const bool ByLibrary : {true, false}) {
    SCOPED_TRACE(ByLibrary ? "library" : "submit command");
    kjob_t *J = SubmitJob(ByLibrary ? "s.lib" : "s.cmd");
    const int SD = R->PBS.ServerSD;
    Server.ClearLog();
    char ID[KMAX_NAME] = "", EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    kjob_t *JP = J;
    ASSERT_EQ(SUCCESS, ByLibrary ? KPBSJobSubmitAPI(R, J, ID, EMsg, &SC)
                                 : KPBSJobSubmit(nullptr, R, &JP, nullptr, ID, EMsg, &SC))
        << EMsg;
    EXPECT_NE(std::string::npos, std::string(ID).find(".standin")) << ID;
    EXPECT_EQ(SD, R->PBS.ServerSD);
    const std::string Log = Server.Log();
    // The library submission connects on its own (the submit command makes its own).
    EXPECT_EQ(ByLibrary ? 1 : 0, Count(Log, "HELLO")) << Log;
    EXPECT_EQ(1, Count(Log, "JOB\tsubmit\t"));
    EXPECT_EQ(0, Count(Log, "JOB\tdel\t"));
  }
}

// A submission whose answer comes after the limit: the caller is told it failed, and the job
// the server made meanwhile is cancelled by the exchange, so a retry makes the only one.
TEST_F(KPBSLateSubmitTest, LateSubmissionCancelsTheJobTheServerMade)
{
  R->P[0].TimeoutInUSec = 200000;
  int N = 0;
  for (const bool ByLibrary : {true, false}) {
    SCOPED_TRACE(ByLibrary ? "library" : "submit command");
    const std::string Name = ByLibrary ? "late.lib" : "late.cmd";
    kjob_t *J = SubmitJob(Name.c_str());
    Server.ClearLog();
    ASSERT_TRUE(Server.Control({"delay", "job submit", "1000", "1"}));
    KTestLog Log;
    Log.Start(3);
    char ID[KMAX_NAME] = "", EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    kjob_t *JP = J;
    EXPECT_EQ(FAILURE, ByLibrary ? KPBSJobSubmitAPI(R, J, ID, EMsg, &SC)
                                 : KPBSJobSubmit(nullptr, R, &JP, nullptr, ID, EMsg, &SC));
    EXPECT_EQ(kscTimeout, SC);
    EXPECT_STREQ("", ID);
    EXPECT_STREQ("cannot submit job - RM pbs1 did not answer in time", EMsg);
    ASSERT_EQ(0, KRMDriverCallsWait(20000));
    const std::string RemoteID = std::to_string(++N) + ".standin";
    EXPECT_NE(std::string::npos,
              Log.Text().find("late answer of RM 'pbs1' to submit of job '" + Name +
                              "' dropped (job '" + RemoteID + "' made and cancelled at the server)"))
        << Log.Text();
    EXPECT_EQ(1, Count(Server.Log(), "JOB\tdel\t" + RemoteID + "\t")) << Server.Log();
    ASSERT_TRUE(KJobPtrIsValid(J));
    EXPECT_EQ(kjsIdle, J->State);
    // The retry, in time, makes the one job that stays.
    R->P[0].TimeoutInUSec = 10000000;
    ASSERT_EQ(SUCCESS, ByLibrary ? KPBSJobSubmitAPI(R, J, ID, EMsg, &SC)
                                 : KPBSJobSubmit(nullptr, R, &JP, nullptr, ID, EMsg, &SC))
        << EMsg;
    EXPECT_EQ(std::to_string(++N) + ".standin", ID);
    R->P[0].TimeoutInUSec = 200000;
  }
}

// A late submission whose job is destroyed meanwhile (run under AddressSanitizer): the
// exchange holds only copies.
TEST_F(KPBSLateSubmitTest, LateSubmissionOutlivesItsJob)
{
  R->P[0].TimeoutInUSec = 200000;
  kjob_t *J = SubmitJob("gone.1");
  ASSERT_TRUE(Server.Control({"delay", "job submit", "800", "1"}));
  char ID[KMAX_NAME] = "", EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KPBSJobSubmitAPI(R, J, ID, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  Forget(J);
  ASSERT_EQ(SUCCESS, KJobRemove(&J));
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  EXPECT_EQ(1, Count(Server.Log(), "JOB\tdel\t1.standin\t"));
}

// Through the generic submit: the driver's own exchange runs under the limit, the call runs
// on the calling thread and the failure is recorded.
TEST_F(KPBSLateSubmitTest, GenericSubmitRecordsTheTimeOut)
{
  R->P[0].TimeoutInUSec = 200000;
  kjob_t *J = SubmitJob("gen.1");
  ASSERT_TRUE(Server.Control({"delay", "job submit", "800", "1"}));
  char Name[KMAX_NAME] = "", EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  kjob_t *JP = J;
  EXPECT_EQ(FAILURE, KRMJobSubmit(nullptr, R, &JP, nullptr, Name, EMsg, &SC));
  EXPECT_EQ(kscTimeout, SC);
  EXPECT_EQ(J, JP);
  const int Last = (R->P[0].FailIndex + KMAX_PSIFAIL - 1) % KMAX_PSIFAIL;
  EXPECT_EQ("job submit failed - cannot submit job - RM pbs1 did not answer in time",
            R->P[0].FailMsg[Last]);
  ASSERT_EQ(0, KRMDriverCallsWait(20000));
  EXPECT_EQ(1, Count(Server.Log(), "JOB\tdel\t1.standin\t"));
}

// -- the data load on a thread of its own (threadedqueries)
//
// The load waits for the server's answers on the manager's connection, on its own thread; the
// main thread's exchanges go over a connection of their own, so they are answered while the
// load waits and neither side reads the other's answer.
class KPBSQueryThreadTest : public KPBSLateTest {
 protected:
  void SetUp() override
  {
    KPBSLateTest::SetUp();
    bmunset(&R->Flags, krmfThreadedActions);
    bmset(&R->Flags, krmfThreadedQueries);
    SavedTCPTimeout = *KPBSAPI.pbs_tcp_timeout;
    // With a queue list the load keeps its connection.
    ASSERT_TRUE(Server.Control({"set", "queue", "batch", "queue_type", "", "Execution"}));
  }
  void TearDown() override
  {
    if (Load.joinable())
      Load.join();
    if (KPBSAPI.pbs_tcp_timeout != nullptr)
      *KPBSAPI.pbs_tcp_timeout = SavedTCPTimeout;
    KPBSLateTest::TearDown();
  }
  // Starts a data load on a thread of its own, as the query thread runs it.
  void StartLoad()
  {
    LoadRC = -1;
    const int Iteration = ++KSched.Iteration;
    Load = std::thread([this, Iteration] {
      LoadRC = KPBSGetData(R, TRUE, Iteration, nullptr, nullptr, nullptr);
    });
  }
  // TRUE once the server logged What (waits up to 20 s).
  bool Logged(const std::string &What) const
  {
    for (int I = 0; I < 2000; I++) {
      if (Server.Log().find(What) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::thread Load;
  int LoadRC = -1;
  long SavedTCPTimeout = 0;
};

TEST_F(KPBSQueryThreadTest, MainThreadActionsAreAnsweredWhileTheLoadWaitsForItsJobList)
{
  struct Row {
    const char *Name;
    const char *Letter; // the job's state at the server
    KJobStateEnum State;
    const char *Request; // the request the server must log
    std::function<int(kjob_t *, char *)> Act;
  } Rows[] = {
      {"hold", "Q", kjsIdle, "JOB\thold\t",
       [this](kjob_t *J, char *M) { return KPBSJobModify(J, R, "Hold", nullptr, "user", kSet, M, nullptr); }},
      {"release", "H", kjsHold, "JOB\trls\t",
       [this](kjob_t *J, char *M) { return KPBSJobModify(J, R, "Hold", nullptr, "", kUnset, M, nullptr); }},
      {"modify", "Q", kjsIdle, "JOB\talter\t",
       [this](kjob_t *J, char *M) { return KPBSJobModify(J, R, "Account_Name", nullptr, "proj", kSet, M, nullptr); }},
      {"signal", "R", kjsRunning, "JOB\tsig\t",
       [this](kjob_t *J, char *M) { return KPBSJobSignal(J, R, 10, nullptr, M, nullptr); }},
      {"cancel", "R", kjsRunning, "JOB\tdel\t",
       [this](kjob_t *J, char *M) { return KPBSJobCancel(J, R, nullptr, M, nullptr); }},
  };
  int N = 0;
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    const std::string ID = std::to_string(++N) + ".standin";
    kjob_t *J = Job(ID.c_str(), W.State, W.Letter);
    Server.ClearLog();
    ASSERT_TRUE(Server.Control({"delay", "job", "2000", "1"}));
    StartLoad();
    ASSERT_TRUE(Logged("STAT\tjob\t")) << Server.Log();
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(SUCCESS, W.Act(J, EMsg)) << EMsg;
    const std::string AtAnswer = Server.Log();
    EXPECT_NE(std::string::npos, AtAnswer.find(W.Request + ID)) << AtAnswer;
    EXPECT_EQ(std::string::npos, AtAnswer.find("SENT job\n"))
        << "answered while the job list was held back:\n" << AtAnswer;
    if (N > 1) {
      EXPECT_EQ(0, Count(AtAnswer, "HELLO")) << "the actions' connection is used again";
    }
    Load.join();
    EXPECT_EQ(SUCCESS, LoadRC);
    // The load read its whole list over its connection: this job's record is in it.
    bool Listed = false;
    for (const batch_status *B = R->PBS.WData; B != nullptr; B = B->next)
      Listed = Listed || (B->name != nullptr && ID == B->name);
    EXPECT_TRUE(Listed) << "the load's job list arrived intact";
    EXPECT_GE(R->PBS.ServerSD, 0) << "the load kept its connection";
    EXPECT_GE(R->PBS.ActionSD, 0);
    EXPECT_NE(R->PBS.ServerSD, R->PBS.ActionSD) << "the actions used a connection of their own";
  }
}

// An answer the library gave up waiting for (its socket time-out) closes the main thread's
// connection: the late answer is never read as the next request's, which gets its own over a
// fresh connection.
TEST_F(KPBSQueryThreadTest, AnAnswerThatTimedOutIsNeverTakenForTheNextOne)
{
  *KPBSAPI.pbs_tcp_timeout = 1; // seconds, for connections made from here on
  kjob_t *J = Job("1.standin", kjsIdle, "Q");
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KPBSJobModify(J, R, "Account_Name", nullptr, "a", kSet, EMsg, nullptr))
      << EMsg;
  const int First = R->PBS.ActionSD;
  ASSERT_GE(First, 0);
  ASSERT_TRUE(Server.Control({"delay", "job hold", "2500", "1"}));
  EXPECT_EQ(FAILURE, KPBSJobModify(J, R, "Hold", nullptr, "user", kSet, EMsg, nullptr));
  EXPECT_LT(R->PBS.ActionSD, 0) << "the connection that got no answer is closed";
  // The next request is refused by the server: the late "OK" of the hold must not answer it.
  ASSERT_TRUE(Server.Control({"fail", "job alter", "15018", "bad state for the change", "1"}));
  EXPECT_EQ(FAILURE, KPBSJobModify(J, R, "Account_Name", nullptr, "b", kSet, EMsg, nullptr));
  EXPECT_NE(std::string::npos, std::string(EMsg).find("bad state for the change")) << EMsg;
  EXPECT_GE(R->PBS.ActionSD, 0) << "a refusal keeps the new connection";
  EXPECT_EQ(SUCCESS, KPBSJobModify(J, R, "Account_Name", nullptr, "c", kSet, EMsg, nullptr))
      << EMsg;
  EXPECT_EQ(1, Count(Server.Log(), "JOB\talter\t1.standin\tAccount_Name=c"));
}

} // namespace

namespace {

// While the load waits on its own thread for a held-back job list, the main thread's steps on
// the load's lists and connection (cluster, workload and queue queries, initialisation) are
// not held up by it: each is left for a later pass with kscPending before the list is sent,
// and connects nothing. Once the load ended they run as before.
TEST_F(KPBSQueryThreadTest, MainThreadStepsDoNotWaitForALoadInFlight)
{
  struct Row {
    const char *Name;
    std::function<int(char *, KStatusCodeEnum *)> Step;
  } Rows[] = {
      {"cluster query", [this](char *M, KStatusCodeEnum *S) { return KPBSClusterQuery(R, nullptr, M, S); }},
      {"workload query",
       [this](char *M, KStatusCodeEnum *S) { return KPBSWorkloadQuery(R, nullptr, nullptr, M, S); }},
      {"queue load", [this](char *M, KStatusCodeEnum *S) { return KPBSLoadQueueInfo(R, nullptr, TRUE, M, S); }},
      {"initialisation", [this](char *M, KStatusCodeEnum *S) { return KPBSInitialize(R, M, S); }},
  };
  Server.ClearLog();
  ASSERT_TRUE(Server.Control({"delay", "job", "3000", "1"}));
  ASSERT_TRUE(Server.Control({"delay", "hello", "300", "1"}));
  // The load finds its connection gone and makes a new one on its thread, while the main
  // thread looks at it (run under ThreadSanitizer to see a race).
  KPBSClose(&R->PBS.ServerSD);
  ASSERT_EQ(FALSE, KPBSPing(R, nullptr));
  // As the generic layer starts a fetch: marked running, then run on a thread.
  R->QueryThreadInfo.Running.store(true);
  KSched.Iteration++;
  Load = std::thread([this] { KRMQueryThread(R); });
  int Up = 0;
  for (int I = 0; I < 2000 && Server.Log().find("STAT\tjob\t") == std::string::npos; I++) {
    Up += (KPBSPing(R, nullptr) == TRUE) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Logged("STAT\tjob\t")) << Server.Log();
  EXPECT_EQ(TRUE, KPBSPing(R, nullptr)) << "the load's new connection is seen (" << Up << ")";
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(FAILURE, W.Step(EMsg, &SC));
    EXPECT_EQ(kscPending, SC);
    EXPECT_STREQ("data load still running", EMsg);
  }
  const std::string During = Server.Log();
  EXPECT_EQ(std::string::npos, During.find("SENT job\n")) << "a step waited for the list:\n" << During;
  EXPECT_EQ(0, Count(During.substr(During.find("STAT\tjob\t")), "HELLO"))
      << "nothing connected meanwhile:\n" << During;
  Load.join();
  EXPECT_FALSE(R->QueryThreadInfo.Running.load());
  EXPECT_EQ(SUCCESS, R->QueryThreadInfo.RC);
  EXPECT_GE(R->PBS.ServerSD, 0) << "the load kept its connection";
  for (const Row &W : Rows) {
    SCOPED_TRACE(std::string(W.Name) + ", after the load");
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(SUCCESS, W.Step(EMsg, &SC)) << EMsg;
    EXPECT_NE(kscPending, SC);
  }
}

} // namespace
