// The web-services driver row, initialisation and ping, and the cluster and workload queries
// against the stand-in server over several passes with a set clock.
#include "KWS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include "KJobFind.h"
#include "KJobState.h"
#include "KMB.h"
#include "KNode.h"
#include "KRMConfig.h"
#include "KRMFunc.h"
#include "KRsv.h"
#include "KSchedStats.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KVMDir.h"
#include "KWSJsonRead.h"
#include "KWSTestUtil.h"

namespace {

class KWSQueryTest : public KWSTestFixture {
 protected:
  void SetUp() override
  {
    KWSTestFixture::SetUp();
    KSched.JobPurgeTime = 300;
    // The jobs below belong to root: without this every new job's load stops at the root
    // refusal, before a job loaded running is put in the active-job table.
    KSched.AllowRootJobs = TRUE;
    S = Serve();
    ASSERT_EQ(SUCCESS, KWSLoadModule(&KRMFunc[krmtKWS]));
  }
  // True when R's messages hold a text containing Part.
  bool HasMessage(const std::string &Part)
  {
    for (kmb_t *M = R->MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strstr(M->Data, Part.c_str()) != nullptr)
        return true;
    return false;
  }
  // One pass: the cluster query, then the workload query, at the next iteration.
  void Pass(int *WCount = nullptr, int *NWCount = nullptr)
  {
    char EMsg[KMAX_LINE] = "";
    int RC = 0, W = 0, N = 0;
    ASSERT_EQ(SUCCESS, KWSClusterQuery(R, &RC, EMsg, nullptr)) << EMsg;
    ASSERT_EQ(SUCCESS, KWSWorkloadQuery(R, &W, &N, EMsg, nullptr)) << EMsg;
    if (WCount != nullptr)
      *WCount = W;
    if (NWCount != nullptr)
      *NWCount = N;
  }
  kjob_t *Live(const char *Name)
  {
    kjob_t *J = nullptr;
    return (KJobFind(Name, &J, kjsmBasic) == SUCCESS) ? J : nullptr;
  }
  bool Done(const char *Name)
  {
    kjob_t *J = nullptr;
    return KJobCFind(Name, &J, kjsmBasic) == SUCCESS;
  }
  static std::string JobJSON(const char *State)
  {
    return std::string("{\"states\":{\"state\":\"") + State +
           "\"},\"credentials\":{\"user\":\"root\",\"group\":\"root\"},\"duration\":3600}";
  }
  KWSStandin *S = nullptr;
};

TEST_F(KWSQueryTest, DriverRow)
{
  const krmfunc_t &F = KRMFunc[krmtKWS];
  EXPECT_EQ(TRUE, F.IsInitialized);
  EXPECT_EQ(&KWSClusterQuery, F.ClusterQuery);
  EXPECT_EQ(&KWSWorkloadQuery, F.WorkloadQuery);
  EXPECT_EQ(&KWSJobStart, F.JobStart);
  EXPECT_EQ(&KWSJobCancel, F.JobCancel);
  EXPECT_EQ(&KWSJobRequeue, F.JobRequeue);
  EXPECT_EQ(&KWSJobSuspend, F.JobSuspend);
  EXPECT_EQ(&KWSJobResume, F.JobResume);
  EXPECT_EQ(&KWSJobModify, F.JobModify);
  EXPECT_EQ(&KWSJobSubmit, F.JobSubmit);
  EXPECT_NE(nullptr, F.Ping);
  EXPECT_NE(nullptr, F.RMInitialize);
  EXPECT_EQ(nullptr, F.GetData);
  EXPECT_EQ(nullptr, F.QueueQuery);
  EXPECT_EQ(FAILURE, KWSLoadModule(nullptr));
}

TEST_F(KWSQueryTest, InitialisationAndPing)
{
  krm_t *R2 = nullptr;
  ASSERT_EQ(SUCCESS, KRMAdd("kws2", &R2));
  R2->Type = krmtKWS;
  R2->P[0].BaseURL = R->P[0].BaseURL;
  R2->P[0].Username = R->P[0].Username;
  R2->P[0].CSKey = R->P[0].CSKey;
  R2->P[0].TimeoutInUSec = R->P[0].TimeoutInUSec;
  bmset(&R->Flags, krmfExecutionServer);   // not configured: removed
  bmset(&R2->SpecFlags, krmfExecutionServer); // configured: kept
  bmset(&R2->Flags, krmfExecutionServer);
  KUStrCpy(KSched.ToolsDir, "/opt/tools", sizeof(KSched.ToolsDir));
  KSched.ServerPath = "/bin";

  struct Row {
    const char *Name;
    krm_t *M;
    KWSStandin::Fault F;
    int WantRC;
    KRMStateEnum WantState;
    const char *WantMsg; // in the manager's messages; null = none expected
  };
  const Row Rows[] = {
      {"answering server", R, KWSStandin::None, SUCCESS, krmsActive, nullptr},
      {"second manager", R2, KWSStandin::None, SUCCESS, krmsActive, nullptr},
      {"refused user", R, KWSStandin::Unauthorized, FAILURE, krmsDown,
       "The 'kwsuser' user is not authorized"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    S->SetFault(Rw.F, 1);
    char EMsg[KMAX_LINE] = "x";
    KStatusCodeEnum SC = kscNoError;
    Rw.M->ND.WorkloadQueryData = "old";
    EXPECT_EQ(Rw.WantRC, KRMFunc[krmtKWS].RMInitialize(Rw.M, EMsg, &SC));
    EXPECT_STREQ("", EMsg);
    EXPECT_EQ(Rw.WantState, Rw.M->State);
    EXPECT_EQ(Rw.WantRC == SUCCESS ? kscNoError : kscRemoteFailure, SC);
    EXPECT_EQ("", Rw.M->ND.WorkloadQueryData);
    EXPECT_EQ(TRUE, Rw.M->IsVirtual);
    EXPECT_EQ(Rw.M, Rw.M->P[0].R);
    EXPECT_TRUE(bmisset(&Rw.M->RTypes, krmrtStorage));
    EXPECT_TRUE(bmisset(&Rw.M->RTypes, krmrtProvisioning));
    EXPECT_TRUE(bmisset(&Rw.M->FnList, krmJobSubmit));
    EXPECT_TRUE(bmisset(&Rw.M->FnList, krmXNodePower));
    if (Rw.WantMsg != nullptr) {
      bool Found = false;
      for (kmb_t *M = Rw.M->MB; M != nullptr; M = M->Next)
        Found = Found || strstr(M->Data, Rw.WantMsg) != nullptr;
      EXPECT_TRUE(Found);
    }
  }
  EXPECT_FALSE(bmisset(&R->Flags, krmfExecutionServer));
  EXPECT_TRUE(bmisset(&R2->Flags, krmfExecutionServer));
  // The first manager to initialise serves storage and provisioning.
  EXPECT_EQ(R, KSched.DefStorageRM);
  EXPECT_EQ(R, KSched.ProvRM);
  // The tools directory joins the search path once per process.
  size_t Copies = 0;
  for (size_t At = 0; (At = KSched.ServerPath.find("/opt/tools", At)) != std::string::npos; At++)
    Copies++;
  EXPECT_EQ(1u, Copies) << KSched.ServerPath;

  // Incomplete configuration: down, no request, the reason in the messages.
  const size_t Before = S->Journal().size();
  R->P[0].CSKey.clear();
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KRMFunc[krmtKWS].RMInitialize(R, nullptr, &SC));
  EXPECT_EQ(krmsDown, R->State);
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_TRUE(HasMessage("KWS RM has no base URL, username, or password configured"));
  EXPECT_EQ(Before, S->Journal().size());
}

TEST_F(KWSQueryTest, ClusterRepliesAsTable)
{
  R->State = krmsActive;
  struct Row {
    const char *Name;
    std::string Cluster;
    int WantRC;
    int WantCount;
  };
  const Row Rows[] = {
      {"empty lists", "{\"nodes\":{},\"storage\":{},\"vms\":{}}", SUCCESS, 0},
      {"storage missing", "{\"nodes\":{},\"vms\":{}}", FAILURE, 0},
      {"not an object", "[1,2]", FAILURE, 0},
      {"not JSON", "nodes: none", FAILURE, 0},
      {"empty reply", "", FAILURE, 0},
      {"nodes not an object", "{\"nodes\":[],\"storage\":{},\"vms\":{}}", FAILURE, 0},
      {"vms: one new, one destroyed, one not an object",
       "{\"nodes\":{},\"storage\":{},\"vms\":{\"vm1\":{\"states\":{\"state\":\"Running\"}},"
       "\"vm2\":{\"states\":{\"state\":\"DOWN\",\"subState\":\"Destroyed\"}},\"vm3\":7}}",
       SUCCESS, 1},
      {"vms: ids that are no valid names make no VM",
       "{\"nodes\":{},\"storage\":{},\"vms\":{\"../vm4\":{\"states\":{\"state\":\"Running\"}},"
       "\"-vm5\":{\"states\":{\"state\":\"Running\"}}}}",
       SUCCESS, 0},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    S->SetCluster(Rw.Cluster);
    int Count = -1;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rw.WantRC, KWSClusterQuery(R, &Count, EMsg, nullptr));
    if (Rw.WantRC == SUCCESS) {
      EXPECT_EQ(Rw.WantCount, Count);
    }
  }
  kvm_t *V = nullptr;
  EXPECT_EQ(SUCCESS, KVMDirFind("vm1", &V));
  V = nullptr;
  EXPECT_EQ(FAILURE, KVMDirFind("vm2", &V));
  V = nullptr;
  EXPECT_EQ(FAILURE, KVMDirFind("../vm4", &V));
  V = nullptr;
  EXPECT_EQ(FAILURE, KVMDirFind("-vm5", &V));

  // Both replies are stored; the fetch failing keeps the previous texts.
  S->SetCluster("{\"nodes\":{},\"storage\":{},\"vms\":{}}");
  S->SetWorkload("{\"j1\":" + JobJSON("Idle") + "}");
  int Count = 0;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWSClusterQuery(R, &Count, EMsg, nullptr));
  EXPECT_EQ(KSched.Iteration, R->WorkloadUpdateIteration);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), R->UTime);
  S->SetFault(KWSStandin::ServerError, 1);
  KStatusCodeEnum SC = kscNoError;
  EXPECT_EQ(FAILURE, KWSClusterQuery(R, &Count, EMsg, &SC));
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_STREQ("Request to KWS failed: first problem, second problem", EMsg);
  EXPECT_EQ("{\"nodes\":{},\"storage\":{},\"vms\":{}}", R->ND.ResourceQueryData);

  // A manager that is down does not ask.
  const size_t Before = S->Journal().size();
  R->State = krmsDown;
  EXPECT_EQ(FAILURE, KWSClusterQuery(R, &Count, EMsg, nullptr));
  EXPECT_STREQ("RM is down", EMsg);
  EXPECT_EQ(FAILURE, KWSWorkloadQuery(R, nullptr, nullptr, EMsg, nullptr));
  EXPECT_EQ(Before, S->Journal().size());
}

// A reply that cannot be read is logged once, with its own query's event: no reply, no
// JSON, or a root that is no object.
TEST_F(KWSQueryTest, UnreadableRepliesLogTheirQuerysEventOnce)
{
  R->State = krmsActive;
  const std::string Good = "{\"nodes\":{},\"storage\":{},\"vms\":{}}";
  const std::string Name = std::string("KWS RM (") + R->Name + ")";
  struct Row {
    const char *Name;
    std::string Cluster, Workload;
    int WantClusterRC;
    std::string WantEvent;
  };
  const Row Rows[] = {
      {"cluster: empty", "", "{}", FAILURE,
       "JSON cluster query data from " + Name + " is null or empty"},
      {"cluster: not JSON", "nodes: none", "{}", FAILURE,
       "Could not parse JSON cluster query data from " + Name},
      {"cluster: not an object", "[1,2]", "{}", FAILURE,
       "JSON cluster query data from " + Name + " is not a valid object"},
      {"workload: not JSON", Good, "jobs: none", SUCCESS,
       "Could not parse JSON workload query data from " + Name},
      {"workload: not an object", Good, "[1,2]", SUCCESS,
       "JSON workload query data from " + Name + " is not a valid object"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSched.Iteration++;
    S->SetCluster(Rw.Cluster);
    S->SetWorkload(Rw.Workload);
    KTestLog Log;
    Log.Start(9);
    int Count = 0, W = -1, N = -1;
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rw.WantClusterRC, KWSClusterQuery(R, &Count, EMsg, nullptr));
    if (Rw.WantClusterRC == SUCCESS) {
      EXPECT_EQ(SUCCESS, KWSWorkloadQuery(R, &W, &N, EMsg, nullptr));
      EXPECT_EQ(0, W);
    }
    const std::string Text = Log.Text();
    const size_t At = Text.find(Rw.WantEvent);
    ASSERT_NE(std::string::npos, At) << Text;
    EXPECT_EQ(std::string::npos, Text.find(Rw.WantEvent, At + 1)) << "logged twice: " << Text;
    const char *Other = (Rw.WantClusterRC == SUCCESS) ? "cluster query data" : "workload query data";
    EXPECT_EQ(std::string::npos, Text.find(std::string("JSON ") + Other)) << Text;
  }
}

TEST_F(KWSQueryTest, WorkloadOverSeveralPasses)
{
  R->State = krmsActive;
  KSched.JobPurgeTime = 60;
  // Pass 1: three new jobs, one of them with a corrupt id, one without a state.
  S->SetWorkload("{\"j1\":" + JobJSON("Running") + ",\"j2\":" + JobJSON("Idle") +
                 ",\"j3\":" + JobJSON("Idle") + ",\"../evil\":" + JobJSON("Idle") +
                 ",\"j4\":{\"states\":{}}}");
  int W = 0, N = 0;
  Pass(&W, &N);
  EXPECT_EQ(3, W);
  EXPECT_EQ(3, N);
  ASSERT_NE(nullptr, Live("j1"));
  EXPECT_EQ(kjsRunning, Live("j1")->State);
  EXPECT_EQ(R, Live("j1")->DestinationRM);
  ASSERT_NE(nullptr, Live("j2"));
  EXPECT_EQ(kjsIdle, Live("j2")->State);
  EXPECT_EQ(nullptr, Live("../evil"));
  EXPECT_EQ(nullptr, Live("j4"));
  EXPECT_TRUE(HasMessage("Info corrupt for job j4 - missing 'state' attribute"));
  EXPECT_TRUE(HasMessage("Info corrupt for job ../evil"));

  // Pass 2, 30 s later: j1 still runs, j2 finished while idle (cancelled externally), j3 is
  // not reported (stale, updated).
  KSched.Iteration++;
  KSched.Time += 30;
  S->SetWorkload("{\"j1\":" + JobJSON("Running") + ",\"j2\":" + JobJSON("Completed") + "}");
  Pass(&W, &N);
  EXPECT_EQ(2, W);
  EXPECT_EQ(0, N);
  EXPECT_NE(nullptr, Live("j1"));
  EXPECT_EQ(nullptr, Live("j2"));
  ASSERT_NE(nullptr, Live("j3"));
  EXPECT_EQ(KSched.Time, Live("j3")->ATime) << "a stale update restarts the interval";

  // Pass 3, 61 s after j3's stale update: j3 (idle) is removed; j1 completes.
  KSched.Iteration++;
  KSched.Time += 61;
  S->SetWorkload("{\"j1\":" + JobJSON("Completed") + "}");
  Pass(&W, &N);
  EXPECT_EQ(nullptr, Live("j3"));
  EXPECT_EQ(nullptr, Live("j1"));
  EXPECT_TRUE(Done("j1"));

  // A running job that disappears is completed at the time it was last seen.
  KSched.Iteration++;
  KSched.Time += 10;
  S->SetWorkload("{\"j5\":" + JobJSON("Running") + "}");
  Pass();
  ASSERT_NE(nullptr, Live("j5"));
  Live("j5")->StartTime = static_cast<unsigned long>(KSched.Time - 100);
  const long Seen = KSched.Time;
  KSched.Iteration++;
  KSched.Time += 61;
  S->SetWorkload("{}");
  Pass();
  EXPECT_EQ(nullptr, Live("j5"));
  kjob_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KJobCFind("j5", &C, kjsmBasic));
  EXPECT_EQ(static_cast<unsigned long>(Seen), C->CompletionTime);
}

// A reply asked for before the server's last change of a job (its submission, a start, a
// requeue) cannot list it: the job is not retired by that reply, only by one asked for after.
TEST_F(KWSQueryTest, AReplyAskedForBeforeAJobsChangeDoesNotRetireIt)
{
  R->State = krmsActive;
  KSched.JobPurgeTime = 0;
  struct Row { const char *Name; const char *Job; const char *State; bool ChangedAfterAsk; KJobStateEnum Want; };
  const Row Rows[] = {
      {"a queued job changed after the reply was asked for", "w1", "Idle", true, kjsRemoved},
      {"a running job changed after the reply was asked for", "w2", "Running", true, kjsCompleted},
      {"a queued job the server did not change", "w3", "Idle", false, kjsRemoved},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.Iteration++;
    KSched.Time += 10;
    S->SetWorkload(std::string("{\"") + W.Job + "\":" + JobJSON(W.State) + "}");
    Pass();
    kjob_t *J = Live(W.Job);
    ASSERT_NE(nullptr, J);
    J->StartTime = static_cast<unsigned long>(KSched.Time - 5);
    // The next reply leaves the job out; it is asked for before the server's change.
    KSched.Iteration++;
    KSched.Time += 10;
    S->SetWorkload("{}");
    char EMsg[KMAX_LINE] = "";
    int RC = 0, WC = 0, N = 0;
    ASSERT_EQ(SUCCESS, KWSClusterQuery(R, &RC, EMsg, nullptr)) << EMsg;
    if (W.ChangedAfterAsk)
      KJobStampState(J);
    ASSERT_EQ(SUCCESS, KWSWorkloadQuery(R, &WC, &N, EMsg, nullptr)) << EMsg;
    if (W.ChangedAfterAsk) {
      ASSERT_EQ(J, Live(W.Job)) << "the older reply could not know the job";
      KSched.Iteration++;
      KSched.Time += 10;
      Pass();
    }
    EXPECT_EQ(nullptr, Live(W.Job));
    kjob_t *C = nullptr;
    ASSERT_EQ(SUCCESS, KJobCFind(W.Job, &C, kjsmBasic));
    EXPECT_EQ(W.Want, C->State);
  }
}

// A reply asked for before the server's own change of a job it lists (a start, a requeue)
// tells of the job as it was: the job keeps the server's state, and only a reply asked for
// after the change moves it. Without the change stamped the same reply does move it.
TEST_F(KWSQueryTest, AReplyAskedForBeforeAJobsChangeDoesNotUndoIt)
{
  R->State = krmsActive;
  struct Row {
    const char *Name, *Job, *First; // the first reply's state makes the job
    KJobStateEnum Server;           // what the server then sets
    bool Stamped;                   // the change stamped after the next reply was asked for
    const char *Reply;              // that reply's state
    bool WantLive;
    KJobStateEnum Want;
  };
  const Row Rows[] = {
      {"a start the older reply calls idle", "u1", "Idle", kjsRunning, true, "Idle", true,
       kjsRunning},
      {"a requeue the older reply calls completed", "u2", "Running", kjsIdle, true, "Completed",
       true, kjsIdle},
      {"an unstamped start follows the reply", "u3", "Idle", kjsRunning, false, "Idle", true,
       kjsIdle},
      {"an unstamped requeue follows the reply (a queued job reported done is removed)", "u4",
       "Running", kjsIdle, false, "Completed", false, kjsRemoved},
  };
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    KSched.Iteration++;
    KSched.Time += 10;
    S->SetWorkload(std::string("{\"") + W.Job + "\":" + JobJSON(W.First) + "}");
    Pass();
    kjob_t *J = Live(W.Job);
    ASSERT_NE(nullptr, J);
    KSched.Iteration++;
    KSched.Time += 10;
    S->SetWorkload(std::string("{\"") + W.Job + "\":" + JobJSON(W.Reply) + "}");
    char EMsg[KMAX_LINE] = "";
    int RC = 0, WC = 0, N = 0;
    ASSERT_EQ(SUCCESS, KWSClusterQuery(R, &RC, EMsg, nullptr)) << EMsg;
    J->State = W.Server;
    if (W.Server == kjsRunning)
      J->StartTime = static_cast<unsigned long>(KSched.Time);
    if (W.Stamped)
      KJobStampState(J);
    ASSERT_EQ(SUCCESS, KWSWorkloadQuery(R, &WC, &N, EMsg, nullptr)) << EMsg;
    kjob_t *L = Live(W.Job);
    ASSERT_EQ(W.WantLive, L != nullptr);
    if (L != nullptr) {
      EXPECT_EQ(W.Want, L->State);
      EXPECT_EQ(KSched.Iteration, L->UIteration) << "the job counts as seen in the pass";
    } else {
      kjob_t *C = nullptr;
      ASSERT_EQ(SUCCESS, KJobCFind(W.Job, &C, kjsmBasic));
      EXPECT_EQ(W.Want, C->State);
    }
  }
}

TEST_F(KWSQueryTest, JobsReportedActiveAreInEachPassActiveJobTable)
{
  // The layer empties the active-job table before each pass and adds only the running jobs
  // that no driver updated: a known job the server reports running is the driver's to add, in
  // the pass that makes it running and in every pass after, and so is a new job the server
  // first reports already running. Idle and finished jobs are not.
  R->State = krmsActive;
  auto Active = [](const char *Name) { return KUHTGet(&KAQ, Name, nullptr, nullptr) == SUCCESS; };
  struct Step {
    const char *J1, *J2, *J3; // reported states ("" = not reported)
    bool J1Active, J2Active, J3Active;
  };
  const Step Steps[] = {
      {"Idle", "Idle", "", false, false, false},            // both new and idle
      {"Running", "Idle", "", true, false, false},          // j1 starts
      {"Running", "Idle", "Running", true, false, true},    // j3 new and already running
      {"Running", "Running", "Running", true, true, true},  // j2 starts
      {"Running", "Running", "Running", true, true, true},  // unchanged again
      {"Completed", "Running", "Completed", false, true, false},
  };
  int I = 0;
  for (const Step &T : Steps) {
    SCOPED_TRACE(I++);
    KSched.Iteration++;
    KSched.Time += 10;
    KAQReset();
    std::string W = "{";
    W += std::string("\"j1\":") + JobJSON(T.J1);
    W += std::string(",\"j2\":") + JobJSON(T.J2);
    if (T.J3[0] != '\0')
      W += std::string(",\"j3\":") + JobJSON(T.J3);
    S->SetWorkload(W + "}");
    Pass();
    EXPECT_EQ(T.J1Active, Active("j1"));
    EXPECT_EQ(T.J2Active, Active("j2"));
    EXPECT_EQ(T.J3Active, Active("j3"));
  }
  ASSERT_NE(nullptr, Live("j2"));
  EXPECT_EQ(kjsRunning, Live("j2")->State);
}

TEST_F(KWSQueryTest, NewRunningJobTaskListLongerThanNodeLimit)
{
  // The server lists one node entry per task, and the reader takes up to the task limit: a new
  // running job with more tasks than the node limit is read whole into its allocation (a task
  // list sized by the node limit would be overrun).
  R->State = krmsActive;
  KSched.JobMaxNodeCount = 2;
  KSched.JobMaxTaskCount = 4096;
  ASSERT_EQ(SUCCESS, KNodeAdd("c1", nullptr));
  ASSERT_EQ(SUCCESS, KNodeAdd("c2", nullptr));
  std::string Nodes;
  const int Tasks = 2000;
  for (int I = 0; I < Tasks; I++)
    Nodes += std::string(I == 0 ? "" : ",") + (I % 2 == 0 ? "\"c1\"" : "\"c2\"");
  S->SetWorkload("{\"j1\":{\"states\":{\"state\":\"Running\"},\"requirements\":[{\"nodes\":[" +
                 Nodes +
                 "]}],\"credentials\":{\"user\":\"root\",\"group\":\"root\"},\"duration\":3600}}");
  KAQReset();
  Pass();
  kjob_t *J = Live("j1");
  ASSERT_NE(nullptr, J);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(Tasks, J->Alloc.TC);
  EXPECT_EQ(SUCCESS, KUHTGet(&KAQ, "j1", nullptr, nullptr));
  ASSERT_NE(nullptr, J->Rsv) << "a running job holds its nodes";
  // Both before the fixture frees the nodes they sit on.
  KRsvDestroy(&J->Rsv, TRUE);
  KJobRemove(&J);
}

TEST_F(KWSQueryTest, ActiveJobWithoutStartDateStartsNow)
{
  // Reported running without a start date, new or after being idle: started at the pass that
  // saw it running, never at time 0 (which would look far past its wallclock limit). A start
  // date the server gives is kept.
  R->State = krmsActive;
  S->SetWorkload("{\"j1\":" + JobJSON("Running") + ",\"j2\":" + JobJSON("Idle") + "}");
  Pass();
  ASSERT_NE(nullptr, Live("j1"));
  ASSERT_NE(nullptr, Live("j2"));
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), Live("j1")->StartTime);
  EXPECT_EQ(0UL, Live("j2")->StartTime);
  const long First = KSched.Time;
  KSched.Iteration++;
  KSched.Time += 40;
  S->SetWorkload("{\"j1\":" + JobJSON("Running") + ",\"j2\":" + JobJSON("Running") + "}");
  Pass();
  ASSERT_NE(nullptr, Live("j2"));
  EXPECT_EQ(kjsRunning, Live("j2")->State);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), Live("j2")->StartTime);
  EXPECT_EQ(static_cast<unsigned long>(First), Live("j1")->StartTime) << "kept across passes";
  KSched.Iteration++;
  KSched.Time += 40;
  const long Given = KSched.Time - 5;
  S->SetWorkload("{\"j3\":{\"states\":{\"state\":\"Running\"},\"dates\":{\"startDate\":" +
                 std::to_string(Given) +
                 "},\"credentials\":{\"user\":\"root\",\"group\":\"root\"},\"duration\":3600}}");
  Pass();
  ASSERT_NE(nullptr, Live("j3"));
  EXPECT_EQ(static_cast<unsigned long>(Given), Live("j3")->StartTime);
}

TEST_F(KWSQueryTest, WorkloadOnlyFromThisIterationAndFilters)
{
  R->State = krmsActive;
  S->SetWorkload("{\"j1\":" + JobJSON("Idle") + ",\"j2\":" + JobJSON("Idle") + "}");
  char EMsg[KMAX_LINE] = "";
  int Count = 0;
  ASSERT_EQ(SUCCESS, KWSClusterQuery(R, &Count, EMsg, nullptr));
  // Fetched in an earlier iteration: not applied.
  KSched.Iteration++;
  int W = -1, N = -1;
  EXPECT_EQ(SUCCESS, KWSWorkloadQuery(R, &W, &N, EMsg, nullptr));
  EXPECT_EQ(0, W);
  EXPECT_EQ(nullptr, Live("j1"));

  // Only the required jobs are counted and made.
  KSched.SpecJobs = {"j2"};
  Pass(&W, &N);
  EXPECT_EQ(1, W);
  EXPECT_EQ(nullptr, Live("j1"));
  EXPECT_NE(nullptr, Live("j2"));
}

// Under a manager whose jobs are saved in full (FULLCP) a job that ends keeps its record with
// the record writer; a file of the spool directory (where users may write) named as a record
// is not the server's, and stays.
TEST_F(KWSQueryTest, AFinishedJobLeavesTheSpoolDirectoryAlone)
{
  R->State = krmsActive;
  bmset(&R->Flags, krmfFullCP);
  char T[] = "/tmp/kws-spool.XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(T));
  KUStrCpy(KSched.SpoolDir, T, sizeof(KSched.SpoolDir));
  const std::string InSpool = std::string(T) + "/j1.cp";
  {
    std::ofstream Out(InSpool);
    Out << "not the server's\n";
  }
  S->SetWorkload("{\"j1\":" + JobJSON("Running") + "}");
  Pass();
  ASSERT_NE(nullptr, Live("j1"));
  KSched.Iteration++;
  KSched.Time += 30;
  S->SetWorkload("{\"j1\":" + JobJSON("Completed") + "}");
  Pass();
  EXPECT_TRUE(Done("j1"));
  EXPECT_EQ(0, access(InSpool.c_str(), F_OK)) << "a file of the spool directory is removed";
  KSched.SpoolDir[0] = '\0';
  (void)!system((std::string("rm -rf ") + T).c_str());
}

TEST_F(KWSQueryTest, JobIdsThatCannotNameFiles)
{
  struct Row {
    const char *Id;
    kbool_t Want;
  };
  const Row Rows[] = {{"job.12", TRUE},   {"kws-3", TRUE}, {"", FALSE},     {"a/b", FALSE},
                      {"..", FALSE},      {"x..y", FALSE}, {"-rf", FALSE},  {"tab\there", FALSE},
                      {"nl\n", FALSE}};
  for (const Row &Rw : Rows)
    EXPECT_EQ(Rw.Want, KWSJobIdIsValid(Rw.Id)) << Rw.Id;
  EXPECT_EQ(FALSE, KWSJobIdIsValid(std::string(65, 'a').c_str()));
}

TEST_F(KWSQueryTest, JobProcessReturnsTheReadersVerdict)
{
  kjob_t *J = Job("jp1");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(SUCCESS, KWSJobProcess(J, R, nullptr, Parse(JobJSON("Idle")), TRUE, EMsg)) << EMsg;
  EXPECT_EQ(R, J->DestinationRM);
  EXPECT_EQ(R, J->SubmitRM);
  EXPECT_EQ(KSched.Iteration, J->UIteration);
  ASSERT_NE(nullptr, J->Credential.G);
  EXPECT_EQ(FAILURE, KWSJobProcess(J, R, nullptr, Parse("{\"duration\":\"long\"}"), FALSE, EMsg));
  EXPECT_STRNE("", EMsg);
  EXPECT_EQ(FAILURE, KWSJobProcess(nullptr, R, nullptr, Parse("{}"), FALSE, EMsg));
}

// The driver's tree read directly gives the verdict and objection of the general value.
TEST_F(KWSQueryTest, JobProcessFromTheTreeAnswersAsFromTheGeneralValue)
{
  const std::string Texts[] = {JobJSON("Idle"), JobJSON("Running"), "{\"duration\":\"long\"}",
                               "{\"priority\":1.5}", "{}", "[1]"};
  KWSJDoc D0;
  ASSERT_TRUE(D0.Parse(JobJSON("Idle"), nullptr));
  struct Seen {
    int RC;
    std::string EMsg;
    KJobStateEnum State;
    long WCLimit;
    unsigned long StartTime;
    const void *User;
  };
  // One fresh job of the same name through either value kind.
  auto Apply = [&](auto &&Value) {
    kjob_t *J = Job("jt1");
    char EMsg[KMAX_LINE] = "";
    Seen S;
    S.RC = KWSJobProcess(J, R, nullptr, Value, TRUE, EMsg);
    S.EMsg = EMsg;
    S.State = J->State;
    S.WCLimit = J->WCLimit;
    S.StartTime = J->StartTime;
    S.User = J->Credential.U;
    KJobRemove(&J);
    return S;
  };
  for (const std::string &T : Texts) {
    SCOPED_TRACE(T);
    KWSJDoc D;
    std::string Errs;
    ASSERT_TRUE(D.Parse(T, &Errs)) << Errs;
    const Seen G = Apply(Parse(T));
    const Seen M = Apply(D.Root());
    EXPECT_EQ(G.RC, M.RC);
    EXPECT_EQ(G.EMsg, M.EMsg);
    EXPECT_EQ(G.State, M.State);
    EXPECT_EQ(G.WCLimit, M.WCLimit);
    EXPECT_EQ(G.StartTime, M.StartTime);
    EXPECT_EQ(G.User, M.User);
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(FAILURE, KWSJobProcess(nullptr, R, nullptr, D.Root(), FALSE, EMsg));
  }
  // Both verdicts occur in the table.
  EXPECT_EQ(SUCCESS, Apply(D0.Root()).RC);
}

TEST_F(KWSQueryTest, PasswordOnlyFromThePrivateFile)
{
  KUStrCpy(KSched.PvtConfigFile, "/etc/kuvo-private.cfg", sizeof(KSched.PvtConfigFile));
  struct Row {
    const char *Name;
    const char *Line;
    std::string WantKey;
    bool WantRefusal;
  };
  const Row Rows[] = {
      {"password before the type", "PASSWORD=public-pw TYPE=KWS", "s3cret-pw", true},
      {"password after the type", "TYPE=KWS PASSWORD=\"public-pw\"", "s3cret-pw", true},
      {"no password", "TYPE=KWS TIMEOUT=30", "s3cret-pw", false},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KMBFree(&R->MB, TRUE);
    R->P[0].CSKey = "s3cret-pw"; // from the private file
    KTestLog Log;
    Log.Start(9);
    EXPECT_EQ(SUCCESS, KRMProcessConfig(R, Rw.Line));
    const std::string Text = Log.Text();
    EXPECT_EQ(Rw.WantKey, R->P[0].CSKey);
    EXPECT_EQ(Rw.WantRefusal, HasMessage("CLIENTCFG[RM:nat1] PASSWORD= in the private "
                                         "configuration file /etc/kuvo-private.cfg"));
    EXPECT_EQ(std::string::npos, Text.find("public-pw"));
  }
}

} // namespace
