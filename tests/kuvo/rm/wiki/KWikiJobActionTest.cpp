// Wiki job start and job control against the stand-in server: the STARTJOB request in plain
// and compressed form, the outcomes by status code, and the control requests.
#include "KWiki.h"

#include <gtest/gtest.h>

#include <functional>

#include "KJobState.h"
#include "KNL.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KWikiTestUtil.h"

namespace {

class KWikiJobActionTest : public KWikiTestFixture {
 protected:
  void SetUp() override
  {
    KWikiTestFixture::SetUp();
    KSched.M[kxoNode] = 64;
    KSched.JobMaxTaskCount = 64;
    KSched.DeferTime = 60; // defer holds are stored, not only noted
    // With a server listening for every test, an expected failure comes from a scripted status or
    // from the driver's own checks, not from a refused connection.
    S = Serve();
  }
  // Owner decides whether a start request to R may name the node, and Procs is the ceiling to
  // which a compressed task list can be topped off.
  knode_t *AddNode(const char *Name, int Procs, krm_t *Owner)
  {
    knode_t *N = nullptr;
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N));
    N->CRes.Procs = Procs;
    N->RM = Owner;
    return N;
  }
  // A job whose task map lists Tasks (node-table slots) and whose first requirement holds
  // the nodes with their task counts.
  kjob_t *StartJob(const char *Name, const std::vector<knode_t *> &Tasks)
  {
    kjob_t *J = Job(Name);
    // One entry more than there are tasks, for the -1 that ends the map: {N1, N1, N2} gives four
    // entries, the slots of N1, N1 and N2 and then -1.
    J->TaskMapSize = static_cast<int>(Tasks.size()) + 1;
    J->TaskMap = static_cast<int *>(calloc(static_cast<size_t>(J->TaskMapSize), sizeof(int)));
    int I = 0;
    for (knode_t *N : Tasks)
      J->TaskMap[I++] = N->Index;
    J->TaskMap[I] = -1;
    // The loop below writes through Req[0], so a job created without a requirement gets one first.
    if (J->Req[0] == nullptr) {
      kreq_t *RQ = nullptr;
      EXPECT_EQ(SUCCESS, KReqCreate(J, &RQ));
    }
    for (knode_t *N : Tasks) {
      int At = 0;
      // A node named again raises its task count instead of getting a second entry, so {N1, N1,
      // N2} becomes N1 with 2 tasks and N2 with 1. When the node is not found, At is the place
      // where the new entry goes.
      if (KNLFind(&J->Req[0]->NodeList, N, &At) == SUCCESS)
        KNLAddTCAtIndex(&J->Req[0]->NodeList, At, 1);
      else {
        KNLSetNodeAtIndex(&J->Req[0]->NodeList, At, N);
        KNLSetTCAtIndex(&J->Req[0]->NodeList, At, 1);
        // The end mark moves along with each new entry, so the next lookup stops behind the last
        // valid node.
        KNLTerminateAtIndex(&J->Req[0]->NodeList, At + 1);
      }
    }
    return J;
  }
  KWikiStandin *S = nullptr;
};

// The plain form names a node once per task, in the order of the task map, and adds the file
// system of a node that has one.
TEST_F(KWikiJobActionTest, StartRequestPlainForm)
{
  knode_t *N1 = AddNode("node1", 4, R);
  knode_t *N2 = AddNode("node2", 4, R);
  N2->FSys = new kfsys_t();
  KUStrDup(&N2->FSys->Name[0], "fsA");
  // BestFS is an index into the names: 0 picks Name[0], which the request carries as FSID=fsA.
  // That only the second node has a file system is enough for the field to appear.
  N2->FSys->BestFS = 0;
  kjob_t *J = StartJob("1234", {N1, N1, N2});
  char EMsg[KMAX_LINE] = "x";
  // The wrong starting value makes the later check for kscNoError prove that the call wrote the
  // code itself.
  KStatusCodeEnum SC = kscBadParam;
  ASSERT_EQ(SUCCESS, KWikiJobStart(J, R, EMsg, &SC)) << EMsg;
  EXPECT_EQ("CMD=STARTJOB ARG=1234 TASKLIST=node1:node1:node2 FSID=fsA", S->LastRequest("STARTJOB"));
  EXPECT_EQ(kscNoError, SC);
  // The id at the manager wins over the name.
  KJobSetText(J, J->DRMJID, "77");
  ASSERT_EQ(SUCCESS, KWikiJobStart(J, R, EMsg, &SC));
  // rfind with position 0 returns 0 only when the request begins with this text, so just the id is
  // checked again and not the task list.
  EXPECT_EQ(0u, S->LastRequest("STARTJOB").rfind("CMD=STARTJOB ARG=77 TASKLIST=", 0));
}

// Two kinds of refusal are told apart by EMsg: tasks that all lie on another manager's nodes give
// an empty message, while a job without a task map gives the corrupt text. Neither reaches the
// server.
TEST_F(KWikiJobActionTest, StartRefusedWithoutTasksOfThisManager)
{
  // A zeroed manager that differs from R, so the node counts as belonging to someone else.
  krm_t Other{};
  knode_t *N = AddNode("elsewhere", 4, &Other);
  kjob_t *J = StartJob("9", {N});
  char EMsg[KMAX_LINE] = "x";
  EXPECT_EQ(FAILURE, KWikiJobStart(J, R, EMsg, nullptr));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(0, S->RequestCount("STARTJOB"));
  // No task map, no job: corrupt.
  kjob_t *Empty = Job("10");
  EXPECT_EQ(FAILURE, KWikiJobStart(Empty, R, EMsg, nullptr));
  EXPECT_STREQ("start request is corrupt", EMsg);
  // A null job is caught by the same check as a missing task map and gives the same text.
  EXPECT_EQ(FAILURE, KWikiJobStart(nullptr, R, EMsg, nullptr));
  EXPECT_STREQ("start request is corrupt", EMsg);
}

// With kslfCompressOutput the list carries counts instead of repeated names, and tasks beyond
// those listed are spread over the nodes in order, each up to its processors. For a total of 6
// with one task on each of two nodes, 4 are left over: node1 takes 3 and reaches 4, node2 takes 1
// and reaches 2. A total of 9 exceeds the 8 processors, so nothing is spread.
TEST_F(KWikiJobActionTest, CompressedTaskListToppingOff)
{
  bmset(&R->Wiki.Flags, kslfCompressOutput);
  knode_t *N1 = AddNode("node1", 4, R);
  knode_t *N2 = AddNode("node2", 4, R);
  struct Row {
    int TTC;
    const char *List;
  };
  // A node alone is named plainly ("node1*4", never "node[1]*4"); runs keep their brackets.
  const Row Rows[] = {
    {6, "node1*4:node2*2"}, // topped off: node1 to 4, then node2 to 2
    {5, "node1*4:node2*1"}, // node1 topped off, node2 left as it was
    {9, "node[1-2]*1"},     // more than the nodes hold: sent as merged
    {2, "node[1-2]*1"},     // nothing to top off
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.TTC);
    // Each row gets its own job, named after its total, while the two nodes are shared by all
    // rows.
    kjob_t *J = StartJob(("c" + std::to_string(Rw.TTC)).c_str(), {N1, N2});
    J->TotalTaskCount = Rw.TTC;
    ASSERT_EQ(SUCCESS, KWikiJobStart(J, R, nullptr, nullptr));
    EXPECT_EQ(std::string("CMD=STARTJOB ARG=") + J->Name + " TASKLIST=" + Rw.List,
              S->LastRequest("STARTJOB"));
    // The job's own lists stay as they were.
    EXPECT_EQ(2, KNLSumTC(&J->Req[0]->NodeList));
  }

  // Three nodes: a run of two with equal counts and a single one after it.
  knode_t *N3 = AddNode("node3", 2, R);
  kjob_t *J = StartJob("c3", {N1, N2, N3});
  // 10 is exactly 4 + 4 + 2, so all three nodes are filled. node1 and node2 end with the same
  // count and form a run; node3 has another count and stands alone without brackets.
  J->TotalTaskCount = 10;
  ASSERT_EQ(SUCCESS, KWikiJobStart(J, R, nullptr, nullptr));
  EXPECT_EQ("CMD=STARTJOB ARG=c3 TASKLIST=node[1-2]*4:node3*2", S->LastRequest("STARTJOB"));
}

// The status of a failed start decides what is left behind. -100 is a remote failure: SC and the
// failed iteration are set, but no message. 200, -300 and 730 only leave the response on the job
// and in EMsg. 5 leaves the response, a defer hold and the failed iteration, while SC stays
// kscNoError.
TEST_F(KWikiJobActionTest, StartOutcomesByStatus)
{
  knode_t *N1 = AddNode("node1", 4, R);
  struct Row {
    int Status;
    bool RemoteFailure; // SC and fail iteration
    bool Message;       // the response on the job and in EMsg
    bool Deferred;
  };
  const Row Rows[] = {
    {0, true, false, false},    {-100, true, false, false}, {200, false, true, false},
    {-300, false, true, false}, {730, false, true, false},  {5, false, true, true},
  };
  // For SLURM a positive status is a failure too, which a plain manager would accept, so 200, 730
  // and 5 reach the failure handling.
  R->SubType = krmstSLURM;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Status);
    kjob_t *J = StartJob(("s" + std::to_string(Rw.Status < 0 ? -Rw.Status : Rw.Status)).c_str(), {N1});
    // An earlier row may have left the current iteration here: -100 does, and the row for 200
    // after it expects -1.
    R->FailIteration = -1;
    // Status 0 from SLURM is a success; a failure with no status leaves -1.
    if (Rw.Status == 0)
      S->SetNextReply("ARG=0 RESPONSE=lost");
    else
      S->SetStatus("STARTJOB", Rw.Status, "node busy");
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    EXPECT_EQ(FAILURE, KWikiJobStart(J, R, EMsg, &SC));
    if (Rw.Status == 0) {
      // No status read: -1, which counts as 1: failed iteration and defer hold.
      EXPECT_EQ(KSched.Iteration, R->FailIteration);
      EXPECT_TRUE(bmisset(&J->Hold, khDefer));
      continue;
    }
    EXPECT_EQ(Rw.RemoteFailure ? kscRemoteFailure : kscNoError, SC);
    EXPECT_EQ((Rw.RemoteFailure || Rw.Deferred) ? KSched.Iteration : -1, R->FailIteration);
    EXPECT_STREQ(Rw.Message ? "node busy" : "", EMsg);
    EXPECT_EQ(Rw.Message, J->MessageBuffer != nullptr);
    EXPECT_EQ(Rw.Deferred, bmisset(&J->Hold, khDefer));
  }
  // 913 with a retry time: neither rejected nor held, only the message.
  KPar[0].JobRetryTime = 60;
  kjob_t *J = StartJob("t913", {N1});
  S->SetStatus("STARTJOB", 913, "resources busy");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FAILURE, KWikiJobStart(J, R, EMsg, nullptr));
  EXPECT_STREQ("", EMsg);
  // No hold of any kind may be set, which is stricter than checking the defer bit alone.
  EXPECT_TRUE(bmisclear(&J->Hold));
  ASSERT_NE(nullptr, J->MessageBuffer);
  EXPECT_STREQ("resources busy", J->MessageBuffer->Data);
  // The partition table is global, so the retry time is put back once the case is done.
  KPar[0].JobRetryTime = 0;
}

// The manager's id differs from the job's name to show which one goes out: cancel, signal, modify
// and requeue send 5500, suspend and resume send 55. The rows share one server and job, so
// requests are counted as a difference around each call.
TEST_F(KWikiJobActionTest, ControlRequests)
{
  kjob_t *J = Job("55");
  KJobSetText(J, J->DRMJID, "5500");
  char EMsg[KMAX_LINE] = "";
  struct Row {
    const char *Name;
    std::function<int()> Call;
    const char *Cmd;
    const char *Request; // null: nothing sent
    int RC;
  };
  // Wall time is given in seconds and sent in minutes: 3600 becomes 60, and 30 becomes 1 rather
  // than 0. Signal number -1 means the name is used, so "term" is sent as 15, and with neither the
  // call fails. A comment is accepted without a request. A value with a blank is refused, because
  // the rest of it would read as a further field, here TIMELIMIT=1.
  const std::vector<Row> Rows = {
    {"cancel admin", [&] { return KWikiJobCancel(J, R, nullptr, EMsg, nullptr); }, "CANCELJOB",
     "CMD=CANCELJOB ARG=5500 TYPE=ADMIN", SUCCESS},
    {"cancel wallclock", [&] { return KWikiJobCancel(J, R, "job exceeded wallclock limit", EMsg, nullptr); },
     "CANCELJOB", "CMD=CANCELJOB ARG=5500 TYPE=WALLCLOCK", SUCCESS},
    {"signal 9", [&] { return KWikiJobSignal(J, R, 9, nullptr, EMsg, nullptr); }, "SIGNALJOB",
     "CMD=SIGNALJOB ARG=5500 ACTION=SIGNAL VALUE=9", SUCCESS},
    {"signal term", [&] { return KWikiJobSignal(J, R, -1, "term", EMsg, nullptr); }, "SIGNALJOB",
     "CMD=SIGNALJOB ARG=5500 ACTION=SIGNAL VALUE=15", SUCCESS},
    {"signal none", [&] { return KWikiJobSignal(J, R, -1, nullptr, EMsg, nullptr); }, "SIGNALJOB", nullptr,
     FAILURE},
    {"walltime", [&] { return KWikiJobModify(J, R, "walltime", nullptr, "3600", kSet, EMsg, nullptr); },
     "MODIFYJOB", "CMD=MODIFYJOB ARG=5500 TIMELIMIT=60", SUCCESS},
    {"short walltime", [&] { return KWikiJobModify(J, R, "walltime", nullptr, "30", kSet, EMsg, nullptr); },
     "MODIFYJOB", "CMD=MODIFYJOB ARG=5500 TIMELIMIT=1", SUCCESS},
    {"resource nodes", [&] { return KWikiJobModify(J, R, "Resource_List", "nodes", "4", kSet, EMsg, nullptr); },
     "MODIFYJOB", "CMD=MODIFYJOB ARG=5500 NUMNODES=4", SUCCESS},
    {"queue", [&] { return KWikiJobModify(J, R, "queue", nullptr, "batch", kSet, EMsg, nullptr); },
     "MODIFYJOB", "CMD=MODIFYJOB ARG=5500 PARTITION=batch", SUCCESS},
    {"feature", [&] { return KWikiJobModify(J, R, "feature", nullptr, "fast", kSet, EMsg, nullptr); },
     "MODIFYJOB", "CMD=MODIFYJOB ARG=5500 RFEATURES=fast", SUCCESS},
    {"comment", [&] { return KWikiJobModify(J, R, "comment", nullptr, "hi", kSet, EMsg, nullptr); },
     "MODIFYJOB", nullptr, SUCCESS},
    {"color", [&] { return KWikiJobModify(J, R, "color", nullptr, "red", kSet, EMsg, nullptr); }, "MODIFYJOB",
     nullptr, FAILURE},
    {"value with blank", [&] { return KWikiJobModify(J, R, "jobname", nullptr, "a TIMELIMIT=1", kSet, EMsg, nullptr); },
     "MODIFYJOB", nullptr, FAILURE},
    {"requeue", [&] { return KWikiJobRequeue(J, R, nullptr, EMsg, nullptr); }, "REQUEUEJOB",
     "CMD=REQUEUEJOB ARG=5500", SUCCESS},
    {"suspend", [&] { return KWikiJobSuspend(J, R, EMsg, nullptr); }, "SUSPENDJOB", "CMD=SUSPENDJOB ARG=55",
     SUCCESS},
    {"resume", [&] { return KWikiJobResume(J, R, EMsg, nullptr); }, "RESUMEJOB", "CMD=RESUMEJOB ARG=55",
     SUCCESS},
  };
  // Requeue is refused on versions below 10200, so its row needs a later one.
  R->Version = 20100;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    const int Before = S->RequestCount(Rw.Cmd);
    EXPECT_EQ(Rw.RC, Rw.Call());
    if (Rw.Request == nullptr) {
      EXPECT_EQ(Before, S->RequestCount(Rw.Cmd));
    } else {
      EXPECT_EQ(Before + 1, S->RequestCount(Rw.Cmd));
      EXPECT_EQ(Rw.Request, S->LastRequest(Rw.Cmd));
    }
  }
  // The table compares return codes and requests only, so the call is repeated here for its
  // message text.
  EXPECT_EQ(FAILURE, KWikiJobModify(J, R, "color", nullptr, "red", kSet, EMsg, nullptr));
  EXPECT_STREQ("cannot modify attribute 'color' - unknown attribute", EMsg);
}

// Every row fails once by the server's status. The response becomes the message, and an empty one
// is replaced by a fixed text, "RM failure" for modify and "rm failure" for the others.
TEST_F(KWikiJobActionTest, ControlFailuresAndRefusals)
{
  kjob_t *J = Job("66");
  R->SubType = krmstSLURM;
  R->Version = 20100;
  char EMsg[KMAX_LINE] = "";
  struct Row {
    const char *Cmd;
    int Status;
    const char *Response;
    std::function<int()> Call;
    const char *EMsg;
  };
  const std::vector<Row> Rows = {
    {"CANCELJOB", 1, "", [&] { return KWikiJobCancel(J, R, nullptr, EMsg, nullptr); }, "rm failure"},
    {"CANCELJOB", -2, "job gone", [&] { return KWikiJobCancel(J, R, nullptr, EMsg, nullptr); }, "job gone"},
    {"MODIFYJOB", 3, "", [&] { return KWikiJobModify(J, R, "queue", nullptr, "b", kSet, EMsg, nullptr); },
     "RM failure"},
    {"REQUEUEJOB", 4, "", [&] { return KWikiJobRequeue(J, R, nullptr, EMsg, nullptr); }, "rm failure"},
    {"REQUEUEJOB", 4, "no requeue", [&] { return KWikiJobRequeue(J, R, nullptr, EMsg, nullptr); }, "no requeue"},
    {"SIGNALJOB", 5, "", [&] { return KWikiJobSignal(J, R, 2, nullptr, EMsg, nullptr); }, "rm failure"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(std::string(Rw.Cmd) + " " + std::to_string(Rw.Status));
    S->SetStatus(Rw.Cmd, Rw.Status, Rw.Response);
    // The row before leaves the current iteration here, and the second CANCELJOB row would then be
    // refused before its status is ever asked for.
    R->FailIteration = -1;
    EXPECT_EQ(FAILURE, Rw.Call());
    EXPECT_STREQ(Rw.EMsg, EMsg);
    EXPECT_EQ(KSched.Iteration, R->FailIteration);
    // In the failed iteration cancel, modify and requeue refuse without a request.
    S->SetStatus(Rw.Cmd, 0);
    // The server would answer with success now, so a failure with an unchanged count comes from
    // the driver's look at FailIteration. Signal makes no such check and goes through in the same
    // iteration.
    if (strcmp(Rw.Cmd, "SIGNALJOB") != 0) {
      const int Before = S->RequestCount(Rw.Cmd);
      EXPECT_EQ(FAILURE, Rw.Call());
      EXPECT_STREQ("", EMsg);
      EXPECT_EQ(Before, S->RequestCount(Rw.Cmd));
    } else {
      EXPECT_EQ(SUCCESS, Rw.Call());
    }
  }
  // Monitor mode refuses at once.
  R->FailIteration = -1;
  // FailIteration was cleared just before, which leaves the mode as the only reason to refuse.
  KSched.Mode = ksmMonitor;
  const int Before = S->RequestCount("CANCELJOB");
  EXPECT_EQ(FAILURE, KWikiJobCancel(J, R, nullptr, EMsg, nullptr));
  EXPECT_EQ(Before, S->RequestCount("CANCELJOB"));
  // Back to normal, so that the requeue calls below are refused for their version and not for the
  // mode.
  KSched.Mode = ksmNormal;
  // Requeue on versions before 1.2 is refused without a request.
  const int Requeues = S->RequestCount("REQUEUEJOB");
  // 10199 is the highest value still refused; a version of 0 counts as old as well.
  for (int V : {0, 10199}) {
    R->Version = V;
    EXPECT_EQ(FAILURE, KWikiJobRequeue(J, R, nullptr, EMsg, nullptr));
  }
  EXPECT_EQ(Requeues, S->RequestCount("REQUEUEJOB"));
}

// On this older SLURM version suspend and resume run scontrol instead of sending a request, and
// the manager's configuration file is handed over in the tool's environment.
TEST_F(KWikiJobActionTest, SuspendOnOldSLURMRunsTheTool)
{
  kjob_t *J = Job("77");
  // The tool is given the name, 77, and not this id.
  KJobSetText(J, J->DRMJID, "7700");
  R->SubType = krmstSLURM;
  R->ConfigFile = "/etc/rm1/test.conf";
  R->Version = 10201;
  char EMsg[KMAX_LINE] = "";
  ASSERT_EQ(SUCCESS, KWikiJobSuspend(J, R, EMsg, nullptr)) << EMsg;
  ASSERT_EQ(SUCCESS, KWikiJobResume(J, R, EMsg, nullptr)) << EMsg;
  EXPECT_EQ("scontrol|suspend|77|SLURM_CONF=/etc/rm1/test.conf\n"
            "scontrol|resume|77|SLURM_CONF=/etc/rm1/test.conf\n",
            Calls());
  EXPECT_EQ(0, S->RequestCount("SUSPENDJOB"));
  // The server's own environment never gets the variable.
  EXPECT_EQ(nullptr, getenv("SLURM_CONF"));
  // The tool now exits with 3. SC then holds that exit code rather than a status from the server,
  // and EMsg gets a fixed text.
  Fixture("suspend.exit", "3");
  int SC = 0;
  EXPECT_EQ(FAILURE, KWikiJobSuspend(J, R, EMsg, &SC));
  EXPECT_STREQ("command failed", EMsg);
  EXPECT_EQ(3, SC);
}

} // namespace
