// The web-services job actions and submission against the stand-in server: every body is
// compared with what the server journaled, and each action's effect on the job.
#include "KWS.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KCred.h"
#include "KJobState.h"
#include "KMB.h"
#include "KNL.h"
#include "KNode.h"
#include "KReq.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KWSTestUtil.h"

namespace {

// Runs the job calls one at a time against a server started for the test and compares the return
// code, the message, the journaled request and the job's state afterwards. SetUp starts that
// server and registers two nodes, RunningJob builds the job, and a fault or canned reply is set on
// S before the call that is to meet it. LastBody reads the end of the journal, so it must follow
// directly on the call under test. Several tests carry one job through a series of calls, where
// the state left by one call is the starting point of the next.
class KWSJobTest : public KWSTestFixture {
 protected:
  // The nodes are added with ASSERT because RunningJob reads N1->Index and N2->Index unchecked;
  // GoogleTest skips the test body when SetUp fails fatally.
  void SetUp() override
  {
    KWSTestFixture::SetUp();
    S = Serve();
    ASSERT_EQ(SUCCESS, KNodeAdd("node01", &N1));
    ASSERT_EQ(SUCCESS, KNodeAdd("node02", &N2));
  }
  // A running job with two tasks on node01 and one on node02, owned by user "alice".
  kjob_t *RunningJob(const char *Name)
  {
    kjob_t *J = Job(Name);
    kgcred_t *U = nullptr;
    // EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    // The table tests call this for several jobs, so adding "alice" again has to succeed too.
    EXPECT_EQ(SUCCESS, KUserAdd("alice", &U));
    J->Credential.U = U;
    J->State = kjsRunning;
    // One entry per task plus a closing -1, hence four slots for three tasks. The node list below
    // tells the same allocation as counts, node01 with 2 and node02 with 1; keep both in step when
    // changing either.
    J->TaskMapSize = 4;
    J->TaskMap = static_cast<int *>(calloc(4, sizeof(int)));
    J->TaskMap[0] = N1->Index;
    J->TaskMap[1] = N1->Index;
    J->TaskMap[2] = N2->Index;
    J->TaskMap[3] = -1;
    KNLAdd(&J->NodeList, N1, 2);
    KNLAdd(&J->NodeList, N2, 1);
    return J;
  }
  // The body of the last request, parsed, and its path.
  Json::Value LastBody(std::string *Path = nullptr)
  {
    // After the EXPECT the helper still has to return early, as back() on an empty journal is
    // undefined. The caller then gets a null value and Path stays as it was.
    const auto J = S->Journal();
    EXPECT_FALSE(J.empty());
    if (J.empty())
      return Json::Value();
    if (Path != nullptr)
      *Path = J.back().Path;
    return Parse(J.back().Body);
  }
  // Set in SetUp; GoogleTest builds a new fixture object for each test, so these pointers do not
  // carry over from one test to another.
  KWSStandin *S = nullptr;
  knode_t *N1 = nullptr, *N2 = nullptr;
};

// One job passes through all rows, so their order is part of the test: suspend needs the job still
// running after cancel, resume needs it suspended to send anything, and modify finds it idle after
// requeue.
TEST_F(KWSJobTest, ActionBodiesAndEffects)
{
  struct Row {
    const char *Name;
    // Does two jobs: it picks the call in the switch and indexes KWSURLV3 for the path the server
    // must have seen.
    KWSURLEnumV3 URL;
    std::string WantBody;
    KJobStateEnum WantState;
  };
  // WantState is the state after the call. Cancel leaves the job running and shows only in a flag,
  // which is checked after the loop.
  const Row Rows[] = {
      {"start", kwsuJobStart,
       "{\"job\":\"ja\",\"nodes\":[\"node01\",\"node01\",\"node02\"],\"user\":\"alice\"}",
       kjsRunning},
      {"cancel", kwsuJobCancel, "{\"job\":\"ja\"}", kjsRunning},
      {"suspend", kwsuJobSuspend, "{\"job\":\"ja\"}", kjsSuspended},
      {"resume", kwsuJobResume, "{\"job\":\"ja\"}", kjsRunning},
      {"requeue", kwsuJobRequeue, "{\"job\":\"ja\"}", kjsIdle},
      {"modify", kwsuJobModify,
       "{\"attributes\":{\"account\":\"research\"},\"job\":\"ja\",\"modifyMode\":\"set\"}",
       kjsIdle},
  };
  kjob_t *J = RunningJob("ja");
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // Cleared for each row, so that the count of exactly one request below belongs to this row
    // alone.
    S->ClearJournal();
    char EMsg[KMAX_LINE] = "";
    // Two status variables because start, cancel and modify report through a KStatusCodeEnum, the
    // other three through an int.
    KStatusCodeEnum SC = kscNoError;
    int ISC = 0;
    // Starts as FAILURE so that a new row whose URL has no case in the switch stops at the ASSERT
    // instead of passing unnoticed.
    int RC = FAILURE;
    switch (Rw.URL) {
    case kwsuJobStart: RC = KWSJobStart(J, R, EMsg, &SC); break;
    case kwsuJobCancel: RC = KWSJobCancel(J, R, "by admin", EMsg, &SC); break;
    case kwsuJobSuspend: RC = KWSJobSuspend(J, R, EMsg, &ISC); break;
    case kwsuJobResume: RC = KWSJobResume(J, R, EMsg, &ISC); break;
    case kwsuJobRequeue: RC = KWSJobRequeue(J, R, nullptr, EMsg, &ISC); break;
    // The empty second name adds nothing to the key: the body has plain "account", not a dotted
    // name.
    case kwsuJobModify: RC = KWSJobModify(J, R, "account", "", "research", kSet, EMsg, &SC); break;
    default: break;
    }
    ASSERT_EQ(SUCCESS, RC) << EMsg;
    std::string Path;
    // Both sides are parsed, so member order and spacing in the sent text do not matter.
    EXPECT_EQ(Parse(Rw.WantBody), LastBody(&Path));
    EXPECT_EQ(KWSURLV3[Rw.URL], Path);
    EXPECT_EQ(1u, S->Journal().size());
    EXPECT_EQ(Rw.WantState, J->State);
  }
  // Checked after the last row, so the mark also has to outlast suspend, resume, requeue and
  // modify.
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
}

// The journal is not cleared between calls, so the single check for an empty journal covers every
// call above it; a call that does send must come after that check.
TEST_F(KWSJobTest, ActionsWithoutARequest)
{
  kjob_t *J = RunningJob("jb");
  char EMsg[KMAX_LINE] = "";
  int ISC = 0;
  // A running job resumes without a request; a held one requeues without one and stays held.
  EXPECT_EQ(SUCCESS, KWSJobResume(J, R, EMsg, &ISC));
  EXPECT_EQ(kjsRunning, J->State);
  // The state is written directly to reach the case without another action's side effects.
  J->State = kjsHold;
  EXPECT_EQ(SUCCESS, KWSJobRequeue(J, R, nullptr, EMsg, &ISC));
  EXPECT_EQ(kjsHold, J->State);
  // Suspending a job that does not run fails and leaves it as it is.
  J->State = kjsIdle;
  EXPECT_EQ(FAILURE, KWSJobSuspend(J, R, EMsg, &ISC));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_STRNE("", EMsg);
  // A running job without allocated nodes cannot be suspended.
  J->State = kjsRunning;
  // Only the node list is emptied; TaskMap still names three tasks. The refusal therefore hangs on
  // the node list, and a filled task map does not make up for it.
  J->NodeList = knl_t{};
  EXPECT_EQ(FAILURE, KWSJobSuspend(J, R, EMsg, &ISC));
  EXPECT_STREQ("Cannot determine allocated resources, invalid hostlist", EMsg);
  // Comments stay here; an attribute is needed.
  KStatusCodeEnum SC = kscNoError;
  // Succeeds although nothing is sent, so SUCCESS from a modify does not mean that the server was
  // asked.
  EXPECT_EQ(SUCCESS, KWSJobModify(J, R, "Comment", nullptr, "note", kSet, EMsg, &SC));
  EXPECT_EQ(FAILURE, KWSJobModify(J, R, "", nullptr, "x", kSet, EMsg, &SC));
  EXPECT_STREQ("No attribute specified to modify, ignoring", EMsg);
  EXPECT_EQ(FAILURE, KWSJobStart(nullptr, R, EMsg, &SC));
  EXPECT_STREQ("Internal error - bad parameters", EMsg);
  EXPECT_TRUE(S->Journal().empty());
  // A modify without a value sends the attribute as null.
  EXPECT_EQ(SUCCESS, KWSJobModify(J, R, "account", nullptr, nullptr, kAdd, EMsg, &SC)) << EMsg;
  // The job has no node list by now and the modify still goes out: unlike suspend, it does not
  // depend on allocated nodes. The mode kAdd becomes "add".
  EXPECT_EQ(Parse("{\"attributes\":{\"account\":null},\"job\":\"jb\",\"modifyMode\":\"add\"}"),
            LastBody());
  // A resource of a list is sent under its own name, with its value.
  EXPECT_EQ(SUCCESS, KWSJobModify(J, R, "Resource_List", "walltime", "600", kSet, EMsg, &SC)) << EMsg;
  // The two names are joined by a dot into one member, "Resource_List" and "walltime" giving
  // "Resource_List.walltime", and the value stays a string.
  EXPECT_EQ(Parse("{\"attributes\":{\"Resource_List.walltime\":\"600\"},\"job\":\"jb\",\"modifyMode\":\"set\"}"),
            LastBody());
}

// Requeue, suspend and resume report their status as an integer: each refusal, before or
// after the request, leaves the job as it was and says why.
TEST_F(KWSJobTest, StartedJobActionsOnTheirEdges)
{
  enum Act { Requeue, Suspend, Resume };
  struct Row {
    const char *Name;
    Act A;
    // NoJob passes a null job, NoNodes empties the node list, and ServerError makes the server
    // refuse the request.
    bool NoJob, NoNodes, ServerError;
    KJobStateEnum Before;
    int WantRC;
    KJobStateEnum WantState;
    // A remote failure is reported only where the server refused. The refusals made before a
    // request keep kscNoError, so the return code and the message are what tell them from success.
    int WantSC;
    std::string WantMsg;
    // A refused request still counts as 1, since it reached the server; 0 means that the call
    // decided without asking.
    size_t WantRequests;
  };
  const std::string Refused = "Request to KWS failed: first problem, second problem";
  const std::string NoHosts = "Cannot determine allocated resources, invalid hostlist";
  // Messages are compared whole, so wording counts: suspend says "bad arguments" where the other
  // two say "bad parameters".
  const Row Rows[] = {
      {"requeue refused", Requeue, false, false, true, kjsRunning, FAILURE, kjsRunning,
       kscRemoteFailure, Refused, 1},
      {"suspend refused", Suspend, false, false, true, kjsRunning, FAILURE, kjsRunning,
       kscRemoteFailure, Refused, 1},
      {"resume refused", Resume, false, false, true, kjsSuspended, FAILURE, kjsSuspended,
       kscRemoteFailure, Refused, 1},
      {"requeue without nodes", Requeue, false, true, false, kjsRunning, FAILURE, kjsRunning,
       kscNoError, NoHosts, 0},
      {"resume without nodes", Resume, false, true, false, kjsSuspended, FAILURE, kjsSuspended,
       kscNoError, NoHosts, 0},
      {"requeue of an idle job", Requeue, false, false, false, kjsIdle, SUCCESS, kjsIdle,
       kscNoError, "", 0},
      {"suspend of an idle job", Suspend, false, false, false, kjsIdle, FAILURE, kjsIdle,
       kscNoError, "Cannot suspend job edge.6, job is not running", 0},
      {"resume of a starting job", Resume, false, false, false, kjsStarting, SUCCESS, kjsRunning,
       kscNoError, "", 0},
      {"suspended job resumed", Resume, false, false, false, kjsSuspended, SUCCESS, kjsRunning,
       kscNoError, "", 1},
      {"requeue without a job", Requeue, true, false, false, kjsRunning, FAILURE, kjsRunning,
       kscNoError, "Internal error - bad parameters", 0},
      {"suspend without a job", Suspend, true, false, false, kjsRunning, FAILURE, kjsRunning,
       kscNoError, "Internal error - bad arguments", 0},
      {"resume without a job", Resume, true, false, false, kjsRunning, FAILURE, kjsRunning,
       kscNoError, "Internal error - bad parameters", 0},
  };
  int I = 0;
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // The number is the row's place, counted from 0. The row "suspend of an idle job" is at place
    // 6 and its message names edge.6, so a row added above it means changing that text.
    const std::string Name = "edge." + std::to_string(I++);
    kjob_t *J = RunningJob(Name.c_str());
    J->State = Rw.Before;
    if (Rw.NoNodes)
      KNLClear(&J->NodeList);
    if (Rw.ServerError)
      S->SetFault(KWSStandin::ServerError, 1);
    S->ClearJournal();
    // The old text and the -1 show that the call writes both outputs itself: rows expecting an
    // empty message or kscNoError would otherwise see these values.
    char EMsg[KMAX_LINE] = "stale";
    int ISC = -1;
    kjob_t *Target = Rw.NoJob ? nullptr : J;
    int RC = -1;
    switch (Rw.A) {
    case Requeue: RC = KWSJobRequeue(Target, R, nullptr, EMsg, &ISC); break;
    case Suspend: RC = KWSJobSuspend(Target, R, EMsg, &ISC); break;
    case Resume: RC = KWSJobResume(Target, R, EMsg, &ISC); break;
    }
    EXPECT_EQ(Rw.WantRC, RC);
    // Looks at J, not Target, so the rows without a job also check that the job they left out is
    // untouched.
    EXPECT_EQ(Rw.WantState, J->State);
    EXPECT_EQ(Rw.WantSC, ISC);
    EXPECT_EQ(Rw.WantMsg, EMsg);
    EXPECT_EQ(Rw.WantRequests, S->Journal().size());
  }
}

// One job serves all rows. That works because a refused requeue leaves it running; were it to
// become idle, the next requeue would succeed without a request and never meet its fault.
TEST_F(KWSJobTest, ServerRefusals)
{
  kjob_t *J = RunningJob("jc");
  struct Row {
    const char *Name;
    KWSStandin::Fault F;
    std::string WantMsg;
  };
  // The last two rows differ in the error body: a readable one has its problems listed after the
  // prefix, one nested too deep falls back to a general text with the response code 500.
  const Row Rows[] = {
      {"success false", KWSStandin::NoSuccess,
       "KWS responded with a failure, please verify that at least one KWS plugin that can handle "
       "job commands is configured"},
      {"no JSON", KWSStandin::NotJson,
       "KWS did not provide a response, please make sure it is configured correctly"},
      {"server error", KWSStandin::ServerError,
       "Request to KWS failed: first problem, second problem"},
      {"server error nested too deep", KWSStandin::DeepError,
       "Request to KWS failed: The request failed for unknown reasons (500 response code)"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    S->SetFault(Rw.F, 1);
    char EMsg[KMAX_LINE] = "";
    int ISC = 0;
    EXPECT_EQ(FAILURE, KWSJobRequeue(J, R, nullptr, EMsg, &ISC));
    EXPECT_EQ(Rw.WantMsg, EMsg);
    EXPECT_EQ(kjsRunning, J->State) << "a failed request changes nothing";
  }
  // A failed start leaves its reason in the job's messages.
  S->SetFault(KWSStandin::NoSuccess, 1);
  char EMsg[KMAX_LINE] = "";
  // The status pointer may be null; the reason is still returned in EMsg.
  EXPECT_EQ(FAILURE, KWSJobStart(J, R, EMsg, nullptr));
  ASSERT_NE(nullptr, J->MessageBuffer);
  // The prefix is added only in the job's buffer, not in EMsg. Data is compared whole, so the
  // failed requeues above must have left no text in it.
  EXPECT_EQ("Cannot start job: " + std::string(EMsg), J->MessageBuffer->Data);
}

TEST_F(KWSJobTest, RepliesNestedTooDeepAreFailedExchanges)
{
  kjob_t *J = RunningJob("jd");
  const std::string NoResponse =
      "KWS did not provide a response, please make sure it is configured correctly";
  // Brackets are balanced, so the text is refused for its depth alone. The reply is set once and
  // serves requeue, modify and submit below, which must all treat it like a missing response.
  S->SetPutReply(std::string(2000, '[') + std::string(2000, ']'));
  char EMsg[KMAX_LINE] = "";
  int ISC = 0;
  EXPECT_EQ(FAILURE, KWSJobRequeue(J, R, nullptr, EMsg, &ISC));
  EXPECT_EQ(NoResponse, EMsg);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(FAILURE, KWSJobModify(J, R, "Resource_List", "walltime", "1200", kSet, EMsg, nullptr));
  EXPECT_EQ(NoResponse, EMsg);
  J->State = kjsIdle;
  char ID[KMAX_NAME] = "old";
  EXPECT_EQ(FAILURE, KWSJobSubmit(nullptr, R, &J, nullptr, ID, EMsg, nullptr));
  EXPECT_EQ(NoResponse, EMsg);
  // The earlier "old" is gone: a failed submit empties the ID, so a caller cannot take a former
  // one for the new job's.
  EXPECT_STREQ("", ID);
}

TEST_F(KWSJobTest, SubmissionBodyAndId)
{
  kjob_t *J = RunningJob("js");
  J->State = kjsIdle;
  J->SpecWCLimit[0] = 7200;
  J->Request.TC = 3;
  // This program has to exist on the test machine, as the body differs when it does not. The text
  // after its path, " hello", is joined with the job's own argument "world" to give " hello
  // world", leading space included.
  KUStrDup(&J->Env.Cmd, "/bin/echo hello");
  KJobSetText(J, J->Env.Args, "world");
  KJobSetText(J, J->Env.IWD, "/tmp");
  KJobSetText(J, J->Env.Output, "/tmp/out");
  // The request is created only if the job has none, and the lines below reach it through
  // J->Req[0], so KReqCreate must also have attached it there.
  if (J->Req[0] == nullptr) {
    kreq_t *RQ = nullptr;
    ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  }
  J->Req[0]->DRes.Procs = 2;
  J->Req[0]->DRes.Mem = 512;
  // The value is allocated with strdup and handed over with KUFree as its release function. The
  // second variable has no value and must be sent as null, not left out.
  KUHTAdd(&J->Variables, "stage", strdup("two"), nullptr, KUFree);
  KUHTAdd(&J->Variables, "empty", nullptr, nullptr, KUFree);
  // The two trailing spaces are deliberate input: the ID must come back as "kws.42" without them.
  S->SetPutReply("{\"success\":true,\"result\":{\"name\":\"kws.42  \"}}");

  char ID[KMAX_NAME] = "";
  char EMsg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  ASSERT_EQ(SUCCESS, KWSJobSubmit(nullptr, R, &J, nullptr, ID, EMsg, &SC)) << EMsg;
  EXPECT_STREQ("kws.42", ID);
  std::string Path;
  // Jo and Rq below are references into this value, so it has to outlive them. Being const, it
  // gives null for a member that is not there instead of adding one.
  const Json::Value B = LastBody(&Path);
  EXPECT_EQ(KWSURLV3[kwsuJobSubmit], Path);
  const Json::Value &Jo = B["job"];
  EXPECT_EQ("js", Jo["name"].asString());
  EXPECT_EQ(Parse("{\"user\":\"alice\",\"group\":null,\"jobClass\":null,\"account\":null}"),
            Jo["credentials"]);
  EXPECT_EQ(7200u, Jo["duration"].asUInt64());
  EXPECT_EQ("/bin/echo hello", Jo["commandFile"].asString());
  EXPECT_EQ(" hello world", Jo["commandLineArguments"].asString());
  EXPECT_EQ("", B["submissionString"].asString());
  EXPECT_EQ("", B["submissionFlags"].asString());
  EXPECT_EQ("/tmp/out", Jo["standardOutputFilePath"].asString());
  // Holds for a member sent as null and for one left out alike, unlike the credentials above,
  // where the nulls must be present.
  EXPECT_TRUE(Jo["standardErrorFilePath"].isNull());
  EXPECT_TRUE(Jo["customName"].isNull());
  EXPECT_EQ(Parse("{\"stage\":\"two\",\"empty\":null}"), Jo["variables"]);
  const Json::Value &Rq = Jo["requirements"][0];
  EXPECT_EQ(3, Rq["taskCount"].asInt());
  EXPECT_EQ(Parse("[\"node01\",\"node01\",\"node02\"]"), Rq["nodes"]);
  // The processors and memory set on the request are amounts per task and are not multiplied by
  // the task count of 3; nothing is in use yet, hence 0.
  EXPECT_EQ(Parse("{\"dedicated\":2,\"utilized\":0}"), Rq["resourcesPerTask"]["processors"]);
  EXPECT_EQ(Parse("{\"dedicated\":512,\"utilized\":0}"), Rq["resourcesPerTask"]["memory"]);
  EXPECT_EQ(R->Name, Jo["resourceManagers"][0]["name"].asString());

  // An executable that is not here: the command is the script.
  KUStrDup(&J->Env.Cmd, "/no/such/prog hello");
  ASSERT_EQ(SUCCESS, KWSJobSubmit(nullptr, R, &J, nullptr, ID, EMsg, &SC)) << EMsg;
  const Json::Value B2 = LastBody();
  EXPECT_TRUE(B2["job"]["commandFile"].isNull());
  // With the whole command line sent as the script, only the job's own argument is left here,
  // without the "hello" and the leading space of the first submission.
  EXPECT_EQ("world", B2["job"]["commandLineArguments"].asString());
  EXPECT_EQ("/no/such/prog hello", B2["submissionString"].asString());
  // A given submit string wins.
  ASSERT_EQ(SUCCESS, KWSJobSubmit("#!/bin/sh\ntrue\n", R, &J, nullptr, ID, EMsg, &SC));
  EXPECT_EQ("#!/bin/sh\ntrue\n", LastBody()["submissionString"].asString());
}

TEST_F(KWSJobTest, SubmissionReplies)
{
  kjob_t *J = RunningJob("jt");
  struct Row {
    const char *Name;
    std::string Reply;
    int WantRC;
    std::string WantID, WantMsg;
  };
  // Longer than an ID may be: of the 80 characters 63 are kept, which with the closing zero take
  // 64. The cut is silent, with SUCCESS and an empty message.
  const std::string Long(80, 'x');
  // The first row succeeds with a message, so a text in EMsg is not by itself a sign of failure;
  // the return code decides.
  const Row Rows[] = {
      {"no result: own name", "{\"success\":true}", SUCCESS, "jt",
       "A job ID was not provided by any KWS plugins, defaulting to the Kuvo job name"},
      {"long id is cut", "{\"success\":true,\"result\":{\"name\":\"" + Long + "\"}}", SUCCESS,
       std::string(63, 'x'), ""},
      {"refused", "{\"success\":false}", FAILURE, "",
       "KWS responded with a failure, please verify that at least one KWS plugin that can handle "
       "job submissions is configured"},
      {"not JSON", "accepted", FAILURE, "",
       "KWS did not provide a response, please make sure it is configured correctly"},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    S->SetPutReply(Rw.Reply);
    // Each row must replace this text, with the server's name, the job's own name or nothing.
    char ID[KMAX_NAME] = "old";
    char EMsg[KMAX_LINE] = "";
    EXPECT_EQ(Rw.WantRC, KWSJobSubmit(nullptr, R, &J, nullptr, ID, EMsg, nullptr));
    EXPECT_EQ(Rw.WantID, ID);
    EXPECT_EQ(Rw.WantMsg, EMsg);
  }
  char EMsg[KMAX_LINE] = "";
  // The null job is refused before anything is written to the ID, which is null here as well.
  EXPECT_EQ(FAILURE, KWSJobSubmit(nullptr, R, nullptr, nullptr, nullptr, EMsg, nullptr));
  EXPECT_STREQ("internal error - bad parameters", EMsg);
}

} // namespace
