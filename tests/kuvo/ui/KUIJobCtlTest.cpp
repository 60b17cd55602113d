// The job-control handler: requests and their replies, results and job states, the
// requestor's standing per sub-command, and the resource-manager actions it causes (through
// the recording driver of the resource-manager tests).
#include "KUIJobCtl.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../rm/KRMJobTestDriver.h"
#include "../sys/KUIRequestTestUtil.h"
#include "KCPSpool.h"
#include "KClass.h"
#include "KCred.h"
#include "KJobAction.h"
#include "KJobFind.h"
#include "KJobProcess.h"
#include "KJobQueue.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KPeer.h"
#include "KQOS.h"
#include "KURE.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KRsvTable.h"
#include "KUISpoolReply.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

// The reply text of an SSS socket.
std::string KUIJobCtlTestReply(const ksocket_t &S)
{
  return (S.SDE != nullptr && S.SDE->Val != nullptr) ? S.SDE->Val : "";
}

std::vector<std::string> KUIJobCtlTestLines(const std::string &Text)
{
  std::vector<std::string> L;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    L.push_back(Line);
  std::sort(L.begin(), L.end());
  return L;
}

} // namespace

class KUIJobCtlTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    kuitest::ResetServer();
    kuitest::AddAdmin(1, "root");
    KCredTableReset();
    KClassTableReset();
    KQOSTableReset();
    KJobTablesReset();
    KRMFuncReset();
    KNodeTableReset();
    KUREReset();
    KRMJobTestRec.Reset();
    KSched.Time = 1700000000;
    KSched.Mode = ksmNormal;
    KSched.OESearchOrder = koesoRE;
    // The cluster has no idle processor unless a test gives it some (other suites leave
    // theirs in the cluster partition).
    KPar[0].ARes.Procs = 0;
    KRMJobTestFill(KRMFunc[krmtOther]);
    krm_t *R = &KRM[0];
    KUStrCpy(R->Name, "alpha", sizeof(R->Name));
    R->Index = 0;
    R->Type = krmtOther;
    R->State = krmsActive;
    R->FailIteration = -1;

    KUserAdd("alice", &Alice);
    KUserAdd("bob", &Bob);
    KUserAdd("carol", &Carol);
    KAcctAdd("acct1", &Acct);
    Acct->F.ManagerU[0] = Carol;
    J101 = Job("101", Alice, kjsRunning);
    J102 = Job("102", Alice, kjsIdle);
    J103 = Job("103", Bob, kjsIdle);
    kpsi_t *P = nullptr;
    KPeerAdd("remote", &P);
  }
  void TearDown() override
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    KRsvFreeTable();
    KJobTablesReset();
    KUREReset();
    KNodeTableReset();
    KRMFuncReset();
    KRMTableReset();
    KCredTableReset();
    KPeerReset();
    KSchedReset();
  }
  kjob_t *Job(const char *Name, kgcred_t *U, KJobStateEnum State)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
    J->Credential.U = U;
    J->Credential.A = Acct;
    J->State = State;
    J->EState = State;
    J->Req[0]->RMIndex = 0;
    J->Req[0]->DRes.Procs = 1;
    J->Req[0]->TaskCount = 1;
    J->Request.TC = 1;
    J->Request.NC = 1;
    return J;
  }
  // Sends Request (XML text) as Auth; the result, the reply in Reply.
  int Send(const char *Request, const char *Auth)
  {
    KXMLDestroyE(&S.RDE);
    KXMLDestroyE(&S.SDE);
    S.WireProtocol = kwpS32;
    EXPECT_EQ(SUCCESS, KXMLFromString(&S.RDE, Request)) << Request;
    const int RC = KUIJobCtl(&S, nullptr, Auth);
    Reply = KUIJobCtlTestReply(S);
    return RC;
  }
  ksocket_t S;
  std::string Reply;
  kgcred_t *Alice = nullptr, *Bob = nullptr, *Carol = nullptr, *Acct = nullptr;
  kjob_t *J101 = nullptr, *J102 = nullptr, *J103 = nullptr;
};

struct KUIJobCtlRow {
  const char *Name;
  const char *Request;
  const char *Auth;
  int RC;
  const char *Reply;                // exact reply; lines compared in sorted order
  std::vector<std::string> Calls;   // resource-manager calls
};

TEST_F(KUIJobCtlTest, RequestsAndRefusals)
{
  const KUIJobCtlRow Rows[] = {
      {"no action", "<Request job=\"101\"/>", "root", FAILURE,
       "ERROR:    corrupt command received\n", {}},
      {"unknown sub-command", "<Request action=\"explode\" job=\"101\"/>", "root", FAILURE,
       "ERROR:    unexpected subcommand 'explode'\n", {}},
      {"no expression and no constraint", "<Request action=\"cancel\"/>", "root", FAILURE,
       "no job expression specified", {}},
      {"unknown where name", "<Request action=\"cancel\" job=\"101\"><Where name=\"bogus\">1</Where></Request>",
       "root", FAILURE, "ERROR:    invalid where constraint 'bogus'\n", {}},
      {"unknown where name on a submission",
       "<Request action=\"submit\"><Where name=\"bogus\">1</Where><job><UserId>alice</UserId></job></Request>",
       "root", FAILURE, "ERROR:    invalid where constraint 'bogus'\n", {}},
      {"empty where value", "<Request action=\"cancel\" job=\"101\"><Where name=\"Account\"> </Where></Request>",
       "root", FAILURE, "ERROR:    empty where constraint\n", {}},
      {"unknown account", "<Request action=\"cancel\" job=\"101\"><Where name=\"Account\">nope</Where></Request>",
       "root", FAILURE, "ERROR:    cannot locate requested account\n", {}},
      {"unknown user", "<Request action=\"cancel\"><Where name=\"User\">nobody</Where></Request>",
       "root", FAILURE, "ERROR:    cannot locate requested user\n", {}},
      {"unknown job", "<Request action=\"cancel\" job=\"999\"/>", "root", FAILURE,
       "ERROR:  invalid job specified (999)\n", {}},
      {"pattern matching nothing", "<Request action=\"cancel\" job=\"x:^zzz\"/>", "root", FAILURE,
       "ERROR:    invalid job expression received 'x:^zzz' : no job specified\n", {}},
      {"cancel own job", "<Request action=\"cancel\" job=\"101\"/>", "alice", SUCCESS,
       "job '101' cancelled\n", {"cancel:alpha:101:-"}},
      {"cancel foreign job", "<Request action=\"cancel\" job=\"103\"/>", "alice", FAILURE,
       nullptr, {}},
      {"cancel all as owner", "<Request action=\"cancel\" job=\"ALL\"/>", "alice", SUCCESS,
       "job '101' cancelled\njob '102' cancelled\n", {"cancel:alpha:101:-", "cancel:alpha:102:-"}},
      {"user constraint selects that user's jobs", "<Request action=\"cancel\"><Where name=\"User\">bob</Where></Request>",
       "root", SUCCESS, "job '103' cancelled\n", {"cancel:alpha:103:-"}},
      {"unknown comparison is accepted", "<Request action=\"cancel\" job=\"101\"><Where name=\"User\" comp=\"??\">alice</Where></Request>",
       "root", SUCCESS, "job '101' cancelled\n", {"cancel:alpha:101:-"}},
      {"state constraint filters", "<Request action=\"cancel\"><Where name=\"State\">Idle</Where><Where name=\"User\">alice</Where></Request>",
       "root", SUCCESS, "job '102' cancelled\n", {"cancel:alpha:102:-"}},
      {"forcecancel", "<Request action=\"forcecancel\" job=\"102\"/>", "root", SUCCESS,
       "job '102' cancelled\n", {"cancel:alpha:102:-:forced"}},
      {"terminate", "<Request action=\"terminate\" job=\"101\"/>", "alice", SUCCESS,
       "job '101' cancelled\n", {"cancel:alpha:101:-"}},
      {"requeue without restartable flag", "<Request action=\"requeue\" job=\"101\"/>", "alice",
       FAILURE, "job '101' not marked as rerunable so it cannot be requeued\n", {}},
      {"signal by number", "<Request action=\"signal\" job=\"101\"><Set name=\"signal\">9</Set></Request>",
       "alice", SUCCESS, "signal successfully sent to job 101\n", {"signal:alpha:101:9:-"}},
      {"join with an unknown job", "<Request action=\"join\" job=\"101\" args=\"nosuch\"/>", "alice",
       FAILURE, "invalid job 'nosuch'\n", {}},
      {"no-action sub-command", "<Request action=\"complete\" job=\"101\"/>", "alice", FAILURE,
       "invalid command/arguments received\n", {}},
      {"resume of a running job", "<Request action=\"resume\" job=\"101\"/>", "alice", FAILURE,
       "cannot resume active job 101 \n", {}},
      {"rerun of a live job", "<Request action=\"rerun\" job=\"101\"/>", "alice", FAILURE,
       "ERROR:    could not find completed job '101'.  Only completed jobs can be rerun.\n", {}},
      {"modify is handed on", "<Request action=\"modify\" job=\"102\"><Set name=\"Hold\">User</Set></Request>",
       "alice", SUCCESS, "holds modified for job 102  (User hold in place)\n", {}},
      {"start of a running job", "<Request action=\"start\" job=\"101\"/>", "root", SUCCESS,
       "job '101' is in state 'Running'  (state must be idle)\n", {}},
      {"start without idle processors", "<Request action=\"start\" job=\"102\"/>", "root", SUCCESS,
       "ERROR: job cannot run  (insufficient idle procs in cluster:  1 needed  0 available)\n", {}},
      {"start hands a host list to the manager",
       "<Request action=\"start\" job=\"102\"><Where name=\"Flags\">clearnodes</Where><Where name=\"HostList\">[NONE]</Where></Request>",
       "root", SUCCESS, "INFO:  successfully set hostlist for job '102' to '1'\n",
       {"modify:alpha:102:Resource_List.neednodes=1:" + std::to_string(kSet)}},
      {"start with an unknown partition",
       "<Request action=\"start\" job=\"102\"><Where name=\"PAL\">nopar</Where></Request>", "root",
       FAILURE, nullptr, {}},
      {"start with an unknown node",
       "<Request action=\"start\" job=\"102\"><Where name=\"Flags\">ignorenodestate,ignorepolicies</Where><Where name=\"HostList\">nosuch</Where></Request>",
       "root", FAILURE,
       "ERROR:  cannot locate node 'nosuch' in specified nodelist\nERROR:  incorrect number of tasks in hostlist: (1 requested  0 specified)\n",
       {}},
      {"start with an unsupported option",
       "<Request action=\"start\" job=\"102\"><Where name=\"Account\">acct1</Where></Request>", "root",
       FAILURE, "cannot support specification of attribute 'Account'\n", {}},
  };
  for (const KUIJobCtlRow &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    SetUp();
    EXPECT_EQ(Row.RC, Send(Row.Request, Row.Auth));
    if (Row.Reply != nullptr) {
      EXPECT_EQ(KUIJobCtlTestLines(Row.Reply), KUIJobCtlTestLines(Reply)) << Reply;
    }
    std::vector<std::string> Calls = KRMJobTestRec.Seen();
    std::sort(Calls.begin(), Calls.end());
    EXPECT_EQ(Row.Calls, Calls);
    TearDown();
  }
}

// A change is answered only once the spool writer has ended the batch that makes the job's
// record durable: the handler leaves the request path nothing to send, no reply has reached the
// client at any sync of the writer, and once the batch has ended the writer has sent it. Both
// for the job's first record (made in place, synced by the writer) and for a later one (handed
// to the writer whole). A request refused before it reaches a job is answered at once.
TEST_F(KUIJobCtlTest, AChangeIsAnsweredOnlyAfterTheSyncOfTheJobsRecord)
{
  char Dir[] = "/tmp/kuvo-uijobctl-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
  std::atomic<int> Peer{-1}, Syncs{0}, Early{0};
  KCPSpoolWriterSetSyncSeam([&] {
    Syncs++;
    pollfd Q{Peer.load(), POLLIN, 0};
    if (Q.fd >= 0 && poll(&Q, 1, 0) == 1)
      Early++;
  });
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  const struct {
    const char *Name;
    const char *Request;
    bool Held;
    const char *Want; // in the reply
  } Rows[] = {
      {"a hold: the job's first record",
       "<Request action=\"modify\" job=\"102\"><Set name=\"Hold\">User</Set></Request>", true,
       "holds modified for job 102  (User hold in place)"},
      {"a release: a later record",
       "<Request action=\"modify\" job=\"102\"><Set name=\"Hold\" op=\"unset\">all</Set></Request>",
       true, "job 102"},
      {"a job that does not exist", "<Request action=\"modify\" job=\"999\"><Set name=\"Hold\">User</Set></Request>",
       false, "invalid job specified (999)"},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE(R.Name);
    int FD[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
    S.sd = FD[0];
    bmunset(&S.Flags, ksftDropResponse);
    Peer = FD[1];
    const int SyncsBefore = Syncs.load();
    Send(R.Request, "alice");
    if (R.Held) {
      EXPECT_TRUE(bmisset(&S.Flags, ksftDropResponse)) << "the request path must not answer";
      EXPECT_EQ(nullptr, S.SDE);
      EXPECT_EQ(-1, S.sd) << "the connection stays with the request path";
      ASSERT_EQ(SUCCESS, KCPSpoolFlush());
      EXPECT_GT(Syncs.load(), SyncsBefore) << "no sync of the record";
      pollfd P{FD[1], POLLIN, 0};
      ASSERT_EQ(1, poll(&P, 1, 10000)) << "no reply once the batch has ended";
      std::string Text;
      char Buf[4096];
      for (ssize_t N; poll(&P, 1, 100) == 1 && (N = read(FD[1], Buf, sizeof(Buf))) > 0;)
        Text.append(Buf, static_cast<size_t>(N));
      EXPECT_NE(std::string::npos, Text.find(R.Want)) << Text;
    } else {
      EXPECT_FALSE(bmisset(&S.Flags, ksftDropResponse));
      EXPECT_EQ(FD[0], S.sd);
      EXPECT_NE(std::string::npos, Reply.find(R.Want)) << Reply;
      close(FD[0]);
    }
    Peer = -1;
    close(FD[1]);
    S.sd = -1;
  }
  EXPECT_EQ(TRUE, bmisclear(&J102->Hold)) << "the release did not apply";
  KCPSpoolWriterStop();
  KCPSpoolWriterSetSyncSeam(nullptr);
  EXPECT_EQ(0, Early.load()) << "a reply went out before the sync of its record";
  KCPSpoolForgetFiles();
  KJobSpoolForgetWritten();
  std::filesystem::remove_all(Dir);
}

TEST_F(KUIJobCtlTest, CancelMarksTheJobs)
{
  // The forced mark reaches the manager (the table above sees ":forced"); the user mark stays.
  EXPECT_EQ(SUCCESS, Send("<Request action=\"forcecancel\" job=\"102\"/>", "root"));
  EXPECT_TRUE(bmisset(&J102->IFlags, kjifUserCanceled));
  EXPECT_EQ(SUCCESS, Send("<Request action=\"terminate\" job=\"101\"/>", "root"));
  EXPECT_FALSE(bmisset(&J101->IFlags, kjifUserCanceled));
  EXPECT_EQ(SUCCESS, Send("<Request action=\"cancel\" job=\"103\"/>", "root"));
  EXPECT_TRUE(bmisset(&J103->IFlags, kjifUserCanceled));
}

TEST_F(KUIJobCtlTest, CancelAllSkipsForeignAndNoImplicitCancelJobsSilently)
{
  bmset(&J102->IFlags, kjifNoImplicitCancel);
  EXPECT_EQ(SUCCESS, Send("<Request action=\"cancel\" job=\"ALL\"/>", "alice"));
  EXPECT_EQ("job '101' cancelled\n", Reply);
  EXPECT_EQ(std::vector<std::string>{"cancel:alpha:101:-"}, KRMJobTestRec.Seen());
}

// "ALL", or constraints alone, that leave no job the requestor may act on select nothing:
// a plain answer naming the sub-command, not an error, and nothing reaches the manager;
// whatever the queue holds besides, and however many jobs of others it holds. A pattern that
// matches nothing still names no job (the table above).
TEST_F(KUIJobCtlTest, AllThatSelectsNoJobAnswersThatThereIsNothingToDo)
{
  struct Row {
    const char *Name;
    std::vector<kjob_t **> Gone; // jobs removed first
    const char *Request;
    const char *Auth;
  };
  const char *Cancel = "<Request action=\"cancel\" job=\"ALL\"/>";
  const Row Rows[] = {
      {"a user without jobs, three of others queued", {}, Cancel, "dave"},
      {"a user without jobs, one of another's queued", {&J101, &J102}, Cancel, "alice"},
      {"an empty queue, a user", {&J101, &J102, &J103}, Cancel, "alice"},
      {"an empty queue, an administrator", {&J101, &J102, &J103}, Cancel, "root"},
      {"an empty queue, the bracketed form", {&J101, &J102, &J103},
       "<Request action=\"cancel\" job=\"[ALL]\"/>", "root"},
      {"a constraint alone matching no job", {},
       "<Request action=\"cancel\"><Where name=\"State\">Suspended</Where></Request>", "root"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    SetUp();
    for (kjob_t **J : R.Gone)
      ASSERT_EQ(SUCCESS, KJobRemove(J));
    EXPECT_EQ(SUCCESS, Send(R.Request, R.Auth));
    EXPECT_EQ("no jobs selected: nothing to cancel\n", Reply);
    EXPECT_TRUE(KRMJobTestRec.Seen().empty());
    for (kjob_t *J : {J101, J102, J103}) {
      if (J != nullptr) {
        EXPECT_NE(kjsRemoved, J->State) << J->Name;
      }
    }
    TearDown();
  }
  // Every sub-command answers so, each naming what it would have done.
  const struct {
    const char *Request, *Reply;
  } Commands[] = {
      {"<Request action=\"suspend\" job=\"ALL\"/>", "no jobs selected: nothing to suspend\n"},
      {"<Request action=\"resume\" job=\"ALL\"/>", "no jobs selected: nothing to resume\n"},
      {"<Request action=\"requeue\" job=\"ALL\"/>", "no jobs selected: nothing to requeue\n"},
      {"<Request action=\"terminate\" job=\"ALL\"/>", "no jobs selected: nothing to cancel\n"},
      {"<Request action=\"modify\" job=\"ALL\"><Set name=\"Hold\">User</Set></Request>",
       "no jobs selected: nothing to modify\n"},
  };
  for (const auto &C : Commands) {
    SCOPED_TRACE(C.Request);
    SetUp();
    EXPECT_EQ(SUCCESS, Send(C.Request, "dave"));
    EXPECT_EQ(C.Reply, Reply);
    EXPECT_TRUE(KRMJobTestRec.Seen().empty());
    EXPECT_EQ(TRUE, bmisclear(&J102->Hold)) << "no hold was set";
    TearDown();
  }
}

TEST_F(KUIJobCtlTest, ForeignJobAnswersTheAccessError)
{
  EXPECT_EQ(FAILURE, Send("<Request action=\"cancel\" job=\"103\"/>", "alice"));
  EXPECT_EQ(0u, Reply.find("ERROR:  user 'alice' cannot access job '103' - ")) << Reply;
  EXPECT_EQ(Reply.size() - 1, Reply.find('\n')) << "the refusal is one line: " << Reply;
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
}

TEST_F(KUIJobCtlTest, RefusedCancellationsAnswerWhy)
{
  bmset(&J101->IFlags, kjifIsRsvJob);
  EXPECT_EQ(FAILURE, Send("<Request action=\"cancel\" job=\"101\"/>", "root"));
  EXPECT_EQ("cannot cancel rsv job '101' (try removing reservation associated reservation '')\n",
            Reply);

  J102->System = new ksysjob_t{};
  J102->System->JobType = ksjtPowerOn;
  J102->State = kjsRunning;
  EXPECT_EQ(FAILURE, Send("<Request action=\"cancel\" job=\"102\"/>", "root"));
  EXPECT_EQ("cannot cancel running system job '102'\n", Reply);
  EXPECT_EQ(FAILURE, Send("<Request action=\"forcecancel\" job=\"102\"/>", "root"));
  EXPECT_EQ("marking system job '102' for cancellation\n", Reply);
  EXPECT_TRUE(bmisset(&J102->IFlags, kjifSystemJobFailure));
  EXPECT_TRUE(bmisset(&J102->IFlags, kjifWasCanceled));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
}

TEST_F(KUIJobCtlTest, ArrayMasterWaitsForItsMembersUnlessForced)
{
  bmset(&J102->Flags, kjfArrayMaster);
  J102->Array = new kjarray_t{};
  J102->Array->Count = 2;
  EXPECT_EQ(FAILURE, Send("<Request action=\"cancel\" job=\"102\"/>", "root"));
  EXPECT_EQ("array master job '102' will be cleaned up when all subjobs exit\n", Reply);
  EXPECT_TRUE(bmisset(&J102->IFlags, kjifWasCanceled));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());

  // A finished array's master is cancelled at the end, without counting.
  J102->Array->Complete = 2;
  EXPECT_EQ(FAILURE, Send("<Request action=\"cancel\" job=\"102\"/>", "root"));
  EXPECT_EQ("job '102' cancelled\n", Reply);

  KRMJobTestRec.Reset();
  J102->Array->Complete = 0;
  EXPECT_EQ(SUCCESS, Send("<Request action=\"forcecancel\" job=\"102\"/>", "root"));
  EXPECT_EQ("job '102' cancelled\n", Reply);
  EXPECT_EQ(std::vector<std::string>{"cancel:alpha:102:-:forced"}, KRMJobTestRec.Seen());
}

TEST_F(KUIJobCtlTest, FailedCancellationIsReported)
{
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Msg = "rm says no";
  EXPECT_EQ(FAILURE, Send("<Request action=\"cancel\" job=\"101\"/>", "root"));
  EXPECT_EQ(0u, Reply.find("ERROR:  cannot cancel job '101' (")) << Reply;
}

TEST_F(KUIJobCtlTest, RequeueReturnsTheJobToIdleOrEndsTheRequestOnFailure)
{
  bmset(&J101->Flags, kjfRestartable);
  J101->StartTime = 1699999000;
  J101->AWallTime = 500;
  EXPECT_EQ(SUCCESS, Send("<Request action=\"requeue\" job=\"101\"/>", "alice"));
  EXPECT_EQ("Job 101 successfully requeued\n", Reply);
  EXPECT_EQ(kjsIdle, J101->State);
  EXPECT_EQ(0u, J101->StartTime);
  EXPECT_EQ(0, J101->AWallTime);
  EXPECT_EQ(static_cast<unsigned long>(KSched.Time), J101->SystemQueueTime);
  EXPECT_EQ(std::vector<std::string>{"requeue:alpha:101"}, KRMJobTestRec.Seen());

  KRMJobTestRec.Reset();
  J101->State = kjsRunning;
  KRMJobTestRec.Answer["alpha"] = FAILURE;
  KRMJobTestRec.Reply = "busy";
  EXPECT_EQ(FAILURE, Send("<Request action=\"requeue\" job=\"101\"/>", "alice"));
  EXPECT_EQ(0u, Reply.find("ERROR:    could not requeue job '101', rm failure '")) << Reply;
  EXPECT_EQ(kjsRunning, J101->State);
}

TEST_F(KUIJobCtlTest, ConstraintTableLimits)
{
  std::string Many = "<Request action=\"cancel\" job=\"101\">";
  for (int I = 0; I < 16; I++)
    Many += "<Where name=\"Flags\">x</Where>";
  Many += "</Request>";
  EXPECT_EQ(FAILURE, Send(Many.c_str(), "root"));
  EXPECT_EQ("ERROR:    too many where constraints\n", Reply);

  std::string Values;
  for (int I = 0; I < 33; I++)
    Values += "v" + std::to_string(I) + ",";
  const std::string Wide =
      "<Request action=\"cancel\" job=\"101\"><Where name=\"Flags\">" + Values + "</Where></Request>";
  EXPECT_EQ(FAILURE, Send(Wide.c_str(), "root"));
  EXPECT_EQ("ERROR:    too many where constraints\n", Reply);

  // Fifteen constraints of 32 values each fit.
  std::string Full = "<Request action=\"cancel\" job=\"101\">";
  std::string V32;
  for (int I = 0; I < 32; I++)
    V32 += "v" + std::to_string(I) + ",";
  for (int I = 0; I < 15; I++)
    Full += "<Where name=\"Flags\">" + V32 + "</Where>";
  Full += "</Request>";
  EXPECT_EQ(SUCCESS, Send(Full.c_str(), "root"));
}

TEST_F(KUIJobCtlTest, QueuedCancelActsForTheActionsUser)
{
  kjob_action_t A{};
  KXMLFromString(&A.JE, "<Request action=\"cancel\" job=\"102\"/>");
  KUStrCpy(A.User, "root", sizeof(A.User));
  A.Action = kjcmCancel;
  EXPECT_EQ(SUCCESS, KUIJobCancelFromQueue(&A));
  EXPECT_EQ(std::vector<std::string>{"cancel:alpha:102:-"}, KRMJobTestRec.Seen());
  EXPECT_TRUE(bmisset(&J102->IFlags, kjifUserCanceled));
  KXMLDestroyE(&A.JE);
}

// A queued cancel (the thread-safe road's) is the request the main road serves: each job-list
// form selects the jobs it selects there, the requester's rights are checked per job as its
// own, and the reply and the outcome are the main road's words and result.
TEST_F(KUIJobCtlTest, QueuedCancelMeansWhatTheMainRoadMeans)
{
  struct Row {
    const char *Name;
    const char *Request;
    const char *User;
    int RC;
    std::vector<std::string> Calls; // resource-manager calls, sorted
  };
  const Row Rows[] = {
      {"ALL by an administrator", "<Request action=\"cancel\" job=\"ALL\"/>", "root", SUCCESS,
       {"cancel:alpha:101:-", "cancel:alpha:102:-", "cancel:alpha:103:-"}},
      {"ALL by a user: her own jobs", "<Request action=\"cancel\" job=\"ALL\"/>", "alice",
       SUCCESS, {"cancel:alpha:101:-", "cancel:alpha:102:-"}},
      {"a list", "<Request action=\"cancel\" job=\"101,103\"/>", "root", SUCCESS,
       {"cancel:alpha:101:-", "cancel:alpha:103:-"}},
      {"a pattern", "<Request action=\"cancel\" job=\"x:10[23]\"/>", "root", SUCCESS,
       {"cancel:alpha:102:-", "cancel:alpha:103:-"}},
      {"constraints", "<Request action=\"cancel\"><Where name=\"User\">bob</Where></Request>",
       "root", SUCCESS, {"cancel:alpha:103:-"}},
      {"another's job", "<Request action=\"cancel\" job=\"103\"/>", "alice", FAILURE, {}},
      {"no such job", "<Request action=\"cancel\" job=\"gone\"/>", "root", FAILURE, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The main road on the fixture's jobs, then the queued cancel on fresh ones.
    const int MainRC = Send(R.Request, R.User);
    const std::string MainReply = Reply;
    std::vector<std::string> MainCalls = KRMJobTestRec.Seen();
    std::sort(MainCalls.begin(), MainCalls.end());
    TearDown();
    SetUp();

    auto W = std::make_shared<kjobactionwait_t>();
    kjob_action_t A{};
    A.Waiter = W;
    ASSERT_EQ(SUCCESS, KXMLFromString(&A.JE, R.Request));
    KUStrCpy(A.User, R.User, sizeof(A.User));
    A.Action = kjcmCancel;
    const int RC = KUIJobCancelFromQueue(&A);
    KXMLDestroyE(&A.JE);
    std::vector<std::string> Calls = KRMJobTestRec.Seen();
    std::sort(Calls.begin(), Calls.end());

    EXPECT_EQ(R.RC, RC);
    EXPECT_EQ(R.RC == FAILURE, W->Failed);
    EXPECT_EQ(R.Calls, Calls);
    EXPECT_EQ(MainRC, RC);
    EXPECT_EQ(MainCalls, Calls);
    EXPECT_FALSE(W->Said.empty());
    EXPECT_EQ(KUIJobCtlTestLines(MainReply), KUIJobCtlTestLines(W->Said));
    TearDown();
    SetUp();
  }
}

// A queued cancel's requester hears that it is done only once what was handed to the spool
// writer before the end of the cancel is synced: at the writer's sync the waiter has not been
// told, once the batch has ended it has (the outcome noted as ever). With nothing open the
// waiter stays with the action, which tells it when destroyed.
TEST_F(KUIJobCtlTest, AQueuedCancelIsDoneOnlyAfterTheSyncOfWhatWasHandedOver)
{
  char Dir[] = "/tmp/kuvo-uijobctlq-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
  std::shared_ptr<kjobactionwait_t> W = std::make_shared<kjobactionwait_t>();
  // The writer's sync waits for the gate: until it opens, no batch has ended.
  std::atomic<bool> Gate{false};
  std::atomic<int> Syncs{0}, Early{0};
  KCPSpoolWriterSetSyncSeam([&] {
    Syncs++;
    while (!Gate.load())
      std::this_thread::yield();
    std::scoped_lock L(W->M);
    if (W->Done && Syncs.load() == 1)
      Early++;
  });
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  // Another job's record, handed over before the cancel.
  const std::string File = std::string(Dir) + "/77.cp";
  std::string Record = "JOB 77 0 <job/>\n";
  ASSERT_EQ(SUCCESS, KCPSpoolWriterSave(File.c_str(), Record, true));

  kjob_action_t *A = nullptr;
  ASSERT_EQ(SUCCESS, KJobActionAllocate(&A));
  A->Waiter = W;
  ASSERT_EQ(SUCCESS, KXMLFromString(&A->JE, "<Request action=\"cancel\" job=\"102\"/>"));
  KUStrCpy(A->User, "root", sizeof(A->User));
  A->Action = kjcmCancel;
  EXPECT_EQ(SUCCESS, KUIJobCancelFromQueue(A));
  KJobActionDestroy(&A); // as the queue does once the action is carried out
  {
    std::scoped_lock L(W->M);
    EXPECT_FALSE(W->Done) << "told before the batch has ended";
  }
  Gate = true;
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  EXPECT_TRUE(KJobActionWait(W, 10000)) << "never told once the batch has ended";
  EXPECT_GT(Syncs.load(), 0) << "no sync";
  EXPECT_EQ(0, Early.load()) << "told before the sync of what the cancel handed over";
  EXPECT_FALSE(W->Failed);
  EXPECT_EQ("job '102' cancelled\n", W->Said);

  // Nothing open: the action keeps its waiter.
  auto W2 = std::make_shared<kjobactionwait_t>();
  kjob_action_t B{};
  B.Waiter = W2;
  EXPECT_FALSE(KUISpoolHoldAction(&B));
  EXPECT_EQ(W2, B.Waiter);

  KCPSpoolWriterStop();
  KCPSpoolWriterSetSyncSeam(nullptr);
  KCPSpoolForgetFiles();
  KJobSpoolForgetWritten();
  std::filesystem::remove_all(Dir);
}

TEST_F(KUIJobCtlTest, RerunNeedsTheJobsOwnerOrAnAdministrator)
{
  // The completed record: moved from the live to the completed table.
  ASSERT_EQ(SUCCESS, KJobTableRemove("103"));
  ASSERT_EQ(SUCCESS, KCJobTableInsert("103", J103));
  J103->State = kjsCompleted;
  bmset(&J103->Flags, kjfRestartable);
  EXPECT_EQ(FAILURE, Send("<Request action=\"rerun\" job=\"103\"/>", "alice"));
  EXPECT_EQ(0u, Reply.find("ERROR:  user 'alice' cannot access job '103' - ")) << Reply;
  EXPECT_EQ(Reply.size() - 1, Reply.find('\n')) << "the refusal is one line: " << Reply;
  kjob_t *Live = nullptr;
  EXPECT_EQ(FAILURE, KJobFind("103", &Live, kjsmBasic));

  bmunset(&J103->Flags, kjfRestartable);
  EXPECT_EQ(FAILURE, Send("<Request action=\"rerun\" job=\"103\"/>", "bob"));
  EXPECT_EQ("ERROR:    job does not have restartable flag\n", Reply);
}

// Who may do what: administrator, job manager (manager of the job's account), owner, other
// user, peer scheduler, per sub-command on job 101 (running) or 102 (idle).
TEST_F(KUIJobCtlTest, AuthorisationMatrix)
{
  struct Cmd {
    const char *Action;
    const char *Job;
  };
  const Cmd Cmds[] = {{"cancel", "102"},  {"terminate", "102"}, {"modify", "102"},
                      {"signal", "101"},  {"suspend", "101"},   {"requeue", "101"},
                      {"checkpoint", "101"}, {"start", "102"},  {"resume", "101"}};
  struct Who {
    const char *Auth;
    std::vector<bool> Allowed; // by Cmds
  };
  const Who Whos[] = {
      {"root", {true, true, true, true, true, true, true, true, true}},
      {"carol", {true, true, false, false, false, false, false, false, false}},
      {"alice", {true, true, true, true, true, true, true, false, true}},
      {"bob", {false, false, false, false, false, false, false, false, false}},
      {"peer:remote", {false, false, false, false, false, false, false, false, false}},
  };
  for (const Who &W : Whos) {
    for (size_t I = 0; I < std::size(Cmds); I++) {
      SCOPED_TRACE(std::string(W.Auth) + " " + Cmds[I].Action);
      SetUp();
      const std::string Req =
          std::string("<Request action=\"") + Cmds[I].Action + "\" job=\"" + Cmds[I].Job + "\"/>";
      Send(Req.c_str(), W.Auth);
      const bool Refused = Reply.find("cannot access job") != std::string::npos ||
                           Reply.find("but it is not allowed") != std::string::npos;
      EXPECT_EQ(W.Allowed[I], !Refused) << Reply;
      if (Refused) {
        EXPECT_TRUE(KRMJobTestRec.Seen().empty());
      }
      TearDown();
    }
  }
}

TEST_F(KUIJobCtlTest, RawRequestTextIsParsedOnceOrRefusedAsCorrupt)
{
  ksocket_t R;
  R.WireProtocol = kwpS32;
  KUStrDup(&R.RBuffer, "prefix <Request action=\"cancel\" job=\"101\"/>");
  EXPECT_EQ(SUCCESS, KUIJobCtl(&R, nullptr, "alice"));
  EXPECT_NE(nullptr, R.RDE);
  EXPECT_EQ("job '101' cancelled\n", KUIJobCtlTestReply(R));
  KXMLDestroyE(&R.SDE); // the reply element is the caller's, not the socket's
  KSUFree(&R);

  ksocket_t Bad;
  Bad.WireProtocol = kwpS32;
  KUStrDup(&Bad.RBuffer, "no element here");
  EXPECT_EQ(FAILURE, KUIJobCtl(&Bad, nullptr, "alice"));
  EXPECT_EQ("ERROR:    corrupt command received\n", KUIJobCtlTestReply(Bad));
  KXMLDestroyE(&Bad.SDE);
  KSUFree(&Bad);
  EXPECT_EQ(FAILURE, KUIJobCtl(nullptr, nullptr, "alice"));
}

TEST_F(KUIJobCtlTest, SuspendAndResumeGoThroughTheManager)
{
  bmset(&J101->Flags, kjfSuspendable);
  EXPECT_EQ(SUCCESS, Send("<Request action=\"suspend\" job=\"101\"/>", "alice"));
  EXPECT_EQ("job 101 successfully suspended\n", Reply);
  EXPECT_EQ(std::vector<std::string>{"suspend:alpha:101"}, KRMJobTestRec.Seen());
  EXPECT_EQ(kjsSuspended, J101->State);

  // A suspended job whose nodes cannot take it again stays suspended and counts nothing.
  KRMJobTestRec.Reset();
  J101->SMinTime = 0;
  EXPECT_EQ(FAILURE, Send("<Request action=\"resume\" job=\"101\"/>", "alice"));
  EXPECT_EQ("job 101 cannot be resumed \n", Reply);
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
  EXPECT_EQ(kjsSuspended, J101->State);
}

TEST_F(KUIJobCtlTest, SuspendOfAJobThatCannotBeSuspendedIsRefusedNotCancelled)
{
  bmunset(&J101->Flags, kjfSuspendable);
  const KJobStateEnum Before = J101->State;
  EXPECT_EQ(FAILURE, Send("<Request action=\"suspend\" job=\"101\"/>", "root"));
  EXPECT_EQ("ERROR:    job 101 is not suspendable\n", Reply);
  EXPECT_TRUE(KRMJobTestRec.Seen().empty()) << "the manager is not asked to cancel or requeue";
  EXPECT_EQ(Before, J101->State);
}

TEST_F(KUIJobCtlTest, CompletedJobsOnlyByNameWithTheCompletedFlag)
{
  ASSERT_EQ(SUCCESS, KJobTableRemove("103"));
  ASSERT_EQ(SUCCESS, KCJobTableInsert("103", J103));
  J103->State = kjsCompleted;
  EXPECT_EQ(FAILURE, Send("<Request action=\"show\" job=\"103\"/>", "root"));
  EXPECT_EQ("ERROR:  invalid job specified (103)\n", Reply);
  // A pattern never reaches the completed table.
  EXPECT_EQ(FAILURE, Send("<Request action=\"show\" job=\"x:^103$\"/>", "root"));
  EXPECT_EQ("ERROR:    invalid job expression received 'x:^103$' : no job specified\n", Reply);
  // Named with "completed" it is selected (show does nothing to it).
  EXPECT_EQ(FAILURE, Send("<Request action=\"show\" job=\"103\" flags=\"completed\"/>", "root"));
  EXPECT_EQ("invalid command/arguments received\n", Reply);
}

// A cancel of a job already in the completed table (named with "completed") marks it
// cancelled, and its record says so as the completed table's checkpoint writes it: the
// record the real writer leaves, read back by the real loader, gives the cancelled job.
TEST_F(KUIJobCtlTest, CancelOfACompletedJobIsInItsRecord)
{
  char Dir[] = "/tmp/kuvo-uijobctlc-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  J103->State = kjsCompleted;
  J103->EState = kjsCompleted;
  J103->StartTime = KSched.Time - 60;
  J103->CompletionTime = KSched.Time - 10;
  ASSERT_EQ(SUCCESS, KQueueAddCJob(J103));
  // The record the completion path wrote as it filed the job.
  ASSERT_EQ(SUCCESS, KJobWriteCPToFile(J103));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  const std::string File = std::string(Dir) + "/103.cp";
  auto Record = [&] {
    std::ifstream In(File);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  };
  ASSERT_NE(std::string::npos, Record().find("CompletionCode=\"0\"")) << Record();

  EXPECT_EQ(SUCCESS, Send("<Request action=\"cancel\" job=\"103\" flags=\"completed\"/>", "root"));
  EXPECT_EQ("job '103' cancelled\n", Reply);
  EXPECT_TRUE(bmisset(&J103->IFlags, kjifWasCanceled));
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  const std::string After = Record();
  EXPECT_NE(std::string::npos, After.find("CompletionCode=\"CNCLD\"")) << After;

  // What a restart finds: the record loaded into an empty completed table.
  ASSERT_EQ(SUCCESS, KCJobTableRemove("103"));
  KJobDestroy(&J103);
  ASSERT_EQ(SUCCESS, KCJobLoadCP(After.c_str()));
  kjob_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KCJobTableFind("103", &L));
  EXPECT_TRUE(bmisset(&L->IFlags, kjifWasCanceled)) << "the loaded job is not cancelled";
  EXPECT_EQ(kjsCompleted, L->State);

  KCPSpoolWriterStop();
  KCPSpoolForgetFiles();
  KJobSpoolForgetWritten();
  std::filesystem::remove_all(Dir);
}

// A job whose end comes in the course of its cancel (the manager reports it ended at once) is
// filed in the completed table by that end, which writes its record: the cancel writes none
// again, and the record on disk loads as the completed job.
TEST_F(KUIJobCtlTest, AJobEndedDuringItsCancelKeepsTheRecordItsEndWrote)
{
  char Dir[] = "/tmp/kuvo-uijobctle-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(Dir));
  KUStrCpy(KSched.CheckpointDir, Dir, KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  J101->StartTime = KSched.Time - 60;
  KRMFunc[krmtOther].JobCancel = [](kjob_t *J, krm_t *, const char *, char *, KStatusCodeEnum *) {
    J->State = kjsCompleted;
    J->CompletionTime = KSched.Time;
    kjob_t *P = J;
    return KJobProcessCompleted(&P);
  };
  const unsigned long Built = KJobCPBuildCount();
  EXPECT_EQ(SUCCESS, Send("<Request action=\"cancel\" job=\"101\"/>", "root"));
  EXPECT_EQ("job '101' cancelled\n", Reply);
  kjob_t *Filed = nullptr;
  ASSERT_EQ(SUCCESS, KCJobTableFind("101", &Filed));
  ASSERT_EQ(J101, Filed) << "the end did not file the job";
  EXPECT_EQ(Built + 1, KJobCPBuildCount()) << "the record its end wrote was built again";
  ASSERT_EQ(SUCCESS, KCPSpoolFlush());
  std::ifstream In(std::string(Dir) + "/101.cp");
  const std::string Record((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_EQ(SUCCESS, KCJobTableRemove("101"));
  KJobDestroy(&J101);
  ASSERT_EQ(SUCCESS, KCJobLoadCP(Record.c_str())) << Record;
  kjob_t *L = nullptr;
  ASSERT_EQ(SUCCESS, KCJobTableFind("101", &L));
  EXPECT_EQ(kjsCompleted, L->State);

  KCPSpoolWriterStop();
  KCPSpoolForgetFiles();
  KJobSpoolForgetWritten();
  std::filesystem::remove_all(Dir);
}

TEST_F(KUIJobCtlTest, AdministratorStartOnAHostList)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n1", &N));
  N->State = knsIdle;
  N->EState = knsIdle;
  N->CRes.Procs = 2;
  N->ARes.Procs = 2;
  N->RM = &KRM[0];
  KPar[0].ARes.Procs = 2;
  KSched.JobMaxTaskCount = 4096;
  const int RC = Send("<Request action=\"start\" job=\"102\"><Where name=\"HostList\">n1</Where>"
                      "<Where name=\"Flags\">ignorepolicies</Where></Request>",
                      "root");
  EXPECT_EQ(SUCCESS, RC);
  EXPECT_EQ("job '102' started on 1 proc\n", Reply);
  EXPECT_EQ(std::vector<std::string>{"start:alpha:102"}, KRMJobTestRec.Seen());
  EXPECT_NE(kjsIdle, J102->State);
  knode_t *Got = nullptr;
  EXPECT_EQ(SUCCESS, KNLGetNodeAtIndex(&J102->Req[0]->NodeList, 0, &Got));
  EXPECT_EQ(N, Got);
}

// A host list with nodes named again and out of order (as many names as a request's value
// may hold) reaches the allocation as adding the names one at a time builds it: one entry per
// node counting its tasks.
TEST_F(KUIJobCtlTest, AdministratorStartOnAHostListNamingNodesAgain)
{
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < 12; I++) {
    knode_t *N = nullptr;
    ASSERT_EQ(SUCCESS, KNodeAdd(("wn" + std::to_string(I)).c_str(), &N));
    N->State = N->EState = knsIdle;
    N->CRes.Procs = N->ARes.Procs = 4;
    N->RM = &KRM[0];
    Nodes.push_back(N);
  }
  std::string Hosts;
  knl_t Want;
  for (int T = 0; T < 32; T++) {
    knode_t *N = Nodes[static_cast<size_t>((T * 5) % 12)]; // each node two or three times
    Hosts += (Hosts.empty() ? "" : ",") + std::string(N->Name);
    KNLAddNode(&Want, N, 1, true, nullptr);
  }
  KPar[0].ARes.Procs = 48;
  KSched.JobMaxTaskCount = 4096;
  J102->Request.TC = J102->Req[0]->TaskCount = 32;
  J102->Request.NC = 12;
  const std::string Request = "<Request action=\"start\" job=\"102\"><Where name=\"HostList\">" +
                              Hosts + "</Where><Where name=\"Flags\">ignorepolicies</Where></Request>";
  EXPECT_EQ(SUCCESS, Send(Request.c_str(), "root"));
  EXPECT_EQ("job '102' started on 32 procs\n", Reply);
  // The allocation orders the nodes by its policy: the entries are compared by name.
  auto Entries = [](const knl_t &NL) {
    std::vector<std::pair<std::string, int>> E;
    for (int I = 0; I < KNLCount(&NL); I++)
      E.emplace_back(KNLReturnNodeAtIndex(&NL, I)->Name, KNLGetTCAtIndex(&NL, I));
    std::sort(E.begin(), E.end());
    return E;
  };
  ASSERT_EQ(12, KNLCount(&Want));
  EXPECT_EQ(Entries(Want), Entries(J102->Req[0]->NodeList));
  EXPECT_EQ(32, KNLSumTC(&J102->Req[0]->NodeList));
}
