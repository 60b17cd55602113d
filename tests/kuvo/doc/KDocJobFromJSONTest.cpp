/*
 * Feeds job documents in JSON to KJobFromJSON and checks the job that results, the return code and
 * the message. The fixture builds one temporary job on a fixed clock, and most tests send text
 * through Parse and Read, which turn it into a JSON value and then into job members. Strict
 * reading fails on members that lenient reading skips, so many cases run in one mode or both.
 * Later tests write a job out and read it back, compare the two JSON trees the reader accepts, and
 * reach the reader through its registration table. Tests that need a clean start make their own
 * temporary jobs and free them.
 */
#include "KDoc.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "KDocDir.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KPar.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KWSJsonRead.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The scheduler's clock in these tests. Dates in the documents are chosen around it: 1700003600 is
// an hour ahead and so counts as future, while Now - 100 is past.
const long Now = 1700000000;

class KJobFromJSONTest : public ::testing::Test {
 protected:
  // The zone is pinned to UTC so that dates written as text do not depend on the machine.
  // KSched.Time is set after KSchedReset, so the reset cannot undo it.
  void SetUp() override
  {
    setenv("TZ", "UTC", 1);
    tzset();
    KSchedReset();
    KSched.Time = Now;
    KJobRegister();
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&J));
    KUStrCpy(J->Name, "job1", sizeof(J->Name));
  }
  // The temporary job is released before the job tables and the scheduler are reset. tzset follows
  // unsetenv because the C library takes up a changed TZ only when it is called.
  void TearDown() override
  {
    KJobFreeTemp(&J);
    KJobTablesReset();
    KSchedReset();
    unsetenv("TZ");
    tzset();
  }
  // A text that does not parse is recorded as a failure but does not end the test; the value is
  // returned as it stands.
  Json::Value Parse(const char *Text)
  {
    Json::Value V;
    EXPECT_EQ(SUCCESS, KJsonFromString(Text, V)) << Text;
    return V;
  }
  // Reads Text into the fixture's job without a task list. EMsg is emptied first, so a message
  // checked afterwards comes from this call and not from an earlier one.
  int Read(const char *Text, bool Strict)
  {
    EMsg[0] = '\0';
    return KJobFromJSON(J, Parse(Text), nullptr, Strict ? 1 : 0, EMsg);
  }
  // The current temporary job. MemberRules frees and remakes it for each row, so a pointer to it
  // must not be kept across rows.
  kjob_t *J = nullptr;
  char EMsg[1024] = {};
};

TEST_F(KJobFromJSONTest, MemberRules)
{
  struct Row {
    const char *Name, *Text;
    bool Strict;
    int Want;
    // A plain function pointer, so the lambdas may capture nothing. They can still use Now because
    // it is a constant at namespace scope.
    bool (*Check)(const kjob_t *J);
  };
  // The numbers sit just outside or inside a type's range. 3000000000 exceeds the 32-bit maximum
  // 2147483647, so the completion code stays 0; 18446744073709551615 is 2^64 - 1, too large for a
  // signed 64-bit date, so CMaxDate stays at KMAX_TIME. 4102444800 is also beyond 32 bits but is a
  // good date and must be kept whole.
  const Row Rows[] = {
    {"unknown members change nothing", "{\"foo\":1,\"bar\":\"x\"}", true, SUCCESS,
     [](const kjob_t *J) { return strcmp(J->Name, "job1") == 0 && J->AName == nullptr; }},
    {"future submit date is the clock", "{\"dates\":{\"submitDate\":1700003600}}", true, SUCCESS,
     [](const kjob_t *J) { return J->SubmitTime == static_cast<unsigned long>(Now); }},
    {"negative duration takes the default limit", "{\"duration\":-1}", true, SUCCESS,
     [](const kjob_t *J) {
       // The -1 is not stored. The limit becomes 200000000 and the flag records that the document
       // gave no real limit.
       return J->SpecWCLimit[0] == 200000000 && bmisset(&J->IFlags, kjifWCNotSpecified) == TRUE;
     }},
    {"local group", "{\"credentials\":{\"group\":\"$x\"}}", true, SUCCESS,
     [](const kjob_t *J) {
       // The leading dollar sign asks for a local group: only the flag is set, and no group record
       // is linked to the job.
       return bmisset(&J->IFlags, kjifUseLocalGroup) == TRUE && J->Credential.G == nullptr;
     }},
    {"flags by name", "{\"flags\":[\"backfill\",\"NOIMPLICITCANCEL\",\"nothing\"]}", true, SUCCESS,
     [](const kjob_t *J) {
       // Names match in any case, as the lower-case "backfill" shows. It is set both among the
       // specified flags and the effective ones, while NOIMPLICITCANCEL lands in the internal
       // flags. The unknown name "nothing" does not fail even a strict read.
       return bmisset(&J->SpecFlags, kjfBackfill) == TRUE &&
              bmisset(&J->Flags, kjfBackfill) == TRUE &&
              bmisset(&J->IFlags, kjifNoImplicitCancel) == TRUE;
     }},
    {"hold state", "{\"states\":{\"state\":\"hold\"}}", true, SUCCESS,
     [](const kjob_t *J) { return J->State == kjsIdle && bmisset(&J->Hold, khUser) == TRUE; }},
    {"completion code beyond 32 bits", "{\"completionCode\":3000000000}", true, FAILURE,
     [](const kjob_t *J) { return J->CompletionCode == 0; }},
    {"completion code below the 32-bit range", "{\"completionCode\":-3000000000}", true, FAILURE,
     [](const kjob_t *J) { return J->CompletionCode == 0; }},
    {"strict stops at customName", "{\"customName\":5,\"name\":\"other\"}", true, FAILURE,
     [](const kjob_t *J) { return strcmp(J->Name, "job1") == 0; }},
    {"non-strict skips customName", "{\"customName\":5,\"name\":\"other\"}", false, SUCCESS,
     [](const kjob_t *J) { return strcmp(J->Name, "other") == 0; }},
    {"environment variables", "{\"environmentVariables\":{\"A\":\"1\",\"B\":null}}", true,
     SUCCESS, [](const kjob_t *J) {
       // Each variable ends with byte 0x1e and a null value leaves the bare name without a colon.
       // The literal is split before B because a hex escape takes every hex digit that follows:
       // joined, it would be read as the single escape 1eB.
       return J->Env.BaseEnv != nullptr && strcmp(J->Env.BaseEnv, "A:1\x1e" "B\x1e") == 0;
     }},
    {"command file NONE", "{\"commandFile\":\"NONE\"}", true, SUCCESS,
     [](const kjob_t *J) { return J->Env.Cmd == nullptr; }},
    {"empty host list fails", "{\"nodesRequested\":[]}", true, FAILURE,
     [](const kjob_t *) { return true; }},
    {"not an object", "[1,2]", false, FAILURE, [](const kjob_t *) { return true; }},
    {"negative start date", "{\"dates\":{\"startDate\":-4}}", true, FAILURE,
     [](const kjob_t *J) { return J->StartTime == 0; }},
    {"date beyond the 64-bit range", "{\"dates\":{\"deadlineDate\":18446744073709551615}}",
     true, FAILURE,
     [](const kjob_t *J) { return J->CMaxDate == static_cast<unsigned long>(KMAX_TIME); }},
    {"deadline past 2038 is a date", "{\"dates\":{\"deadlineDate\":4102444800}}", true, SUCCESS,
     [](const kjob_t *J) { return J->CMaxDate == 4102444800UL; }},
    {"earliest start past 2038", "{\"dates\":{\"earliestStartDate\":4102444800}}", true,
     SUCCESS, [](const kjob_t *J) { return J->SMinTime == 4102444800L; }},
    {"requested reservation", "{\"reservationRequested\":\"rsv7\"}", true, SUCCESS,
     [](const kjob_t *J) { return J->ReqRID != nullptr && strcmp(J->ReqRID, "rsv7") == 0; }},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Every row starts from a new job, so flags, holds or texts set by one row cannot satisfy the
    // check of the next.
    KJobFreeTemp(&J);
    ASSERT_EQ(SUCCESS, KJobMakeTemp(&J));
    KUStrCpy(J->Name, "job1", sizeof(J->Name));
    std::string Text = R.Text; // the row's text may be a temporary
    EXPECT_EQ(R.Want, Read(Text.c_str(), R.Strict));
    EXPECT_TRUE(R.Check(J));
  }
}

TEST_F(KJobFromJSONTest, LongNameIsCutTo64)
{
  // 70 characters go in and the first 64 are kept. The cut is no error, even in a strict read.
  std::string Text = "{\"name\":\"" + std::string(70, 'n') + "\"}";
  EXPECT_EQ(SUCCESS, Read(Text.c_str(), true));
  EXPECT_EQ(64u, strlen(J->Name));
}

// The reader renamed a job the job table holds: the table still filed it under the old name,
// so lookups by either name went wrong.
TEST_F(KJobFromJSONTest, TabledJobKeepsItsName)
{
  kjob_t *T = nullptr;
  // KJobCreate enters this job in the job table under "tabled", which the fixture's temporary job
  // is not. The test does not free it; TearDown resets the tables.
  ASSERT_EQ(SUCCESS, KJobCreate("tabled", TRUE, &T, nullptr));
  struct Row {
    const char *Name;
    bool Strict;
    int Want;
  };
  const Row Rows[] = {{"strict reading fails", true, FAILURE},
                      {"lenient reading skips the name", false, SUCCESS}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // This call goes to KJobFromJSON directly and not through Read, so the buffer has to be
    // emptied here for the message check to mean anything.
    EMsg[0] = '\0';
    EXPECT_EQ(R.Want, KJobFromJSON(T, Parse("{\"customName\":\"alt\",\"name\":\"other\"}"),
                                   nullptr, R.Strict ? 1 : 0, EMsg));
    EXPECT_STREQ("tabled", T->Name);
    EXPECT_STREQ("Job 'tabled' is in the job table; its name cannot change to 'other'", EMsg);
    ASSERT_NE(nullptr, T->AName);
    EXPECT_STREQ("alt", T->AName) << "members before the name keep their effect";
    // Both lookups matter: the old name must still lead to this very job, and the refused name
    // must not have been entered.
    kjob_t *F = nullptr;
    EXPECT_EQ(SUCCESS, KJobTableFind("tabled", &F));
    EXPECT_EQ(T, F);
    EXPECT_EQ(FAILURE, KJobTableFind("other", &F));
  }
  // Its own name again is no rename.
  EXPECT_EQ(SUCCESS, KJobFromJSON(T, Parse("{\"name\":\"tabled\"}"), nullptr, 1, EMsg));
  // A job outside the tables (the fixture's) is renamed.
  EXPECT_EQ(SUCCESS, Read("{\"name\":\"tabled\"}", true));
  EXPECT_STREQ("tabled", J->Name);
}

TEST_F(KJobFromJSONTest, InvalidMemberMessageNamesJobAndField)
{
  // The message gives the path of the member with a dot between the levels, without the index of
  // the requirement in its array.
  EXPECT_EQ(FAILURE, Read("{\"requirements\":[{\"taskCount\":\"x\"}]}", true));
  EXPECT_STREQ("Job 'job1' has an invalid 'requirements.taskCount' field value", EMsg);
  // A QOS that cannot be found is an error in lenient mode too; leniency does not cover it.
  EXPECT_EQ(FAILURE, Read("{\"credentials\":{\"qos\":\"nosuch\"}}", false));
  EXPECT_STREQ("Could not find QOS 'nosuch' for job 'job1'", EMsg);
}

TEST_F(KJobFromJSONTest, UnknownPartitionHoldsAndCreatesNothing)
{
  kpar_t *P = nullptr;
  // The read fails, and the job is left with a batch hold. The lookup after it shows that no
  // partition was made from the unknown name.
  EXPECT_EQ(FAILURE, Read("{\"partitionAccessList\":[\"nosuchpar\"]}", true));
  EXPECT_EQ(FAILURE, KParFind("nosuchpar", &P));
  EXPECT_TRUE(bmisset(&J->Hold, khBatch) == TRUE);
  // A bit is set by hand so that the next read has something to clear: an empty list is accepted
  // and empties the set, where an empty nodesRequested list fails.
  bmset(&J->SpecPAL, 3);
  EXPECT_EQ(SUCCESS, Read("{\"partitionAccessList\":[]}", true));
  EXPECT_FALSE(bmisset(&J->SpecPAL, 3) == TRUE);
}

TEST_F(KJobFromJSONTest, RequirementReader)
{
  // A temporary job already comes with its first requirement, and the reader fills that one in
  // place.
  kreq_t *RQ = J->Req[0];
  ASSERT_NE(nullptr, RQ);
  // Set beforehand to 1 so the check below can tell that "processors":4 leaves the dedicated count
  // alone, while "memory":2048 does arrive in ReqNR.
  RQ->DRes.Procs = 1;
  EXPECT_EQ(SUCCESS,
            Read("{\"requirements\":[{\"taskCount\":8,\"architecture\":\"NONE\","
                 "\"resourcesPerTask\":{\"memory\":2048,\"processors\":4}},{}]}",
                 true));
  // The second, empty requirement adds no tasks, so the job's total stays at 8. The request list
  // holds the count in entries 0 and 1, and entry 2 is zero.
  EXPECT_EQ(8, J->Request.TC);
  EXPECT_EQ(8, RQ->TaskCount);
  EXPECT_EQ(8, RQ->TaskRequestList[0]);
  EXPECT_EQ(8, RQ->TaskRequestList[1]);
  EXPECT_EQ(0, RQ->TaskRequestList[2]);
  EXPECT_EQ(0, RQ->Arch);
  EXPECT_EQ(2048, RQ->ReqNR[krMem]);
  EXPECT_EQ(1, RQ->DRes.Procs);
  EXPECT_EQ(FAILURE, Read("{\"requirements\":[{},5]}", true));
  EXPECT_EQ(SUCCESS, Read("{\"requirements\":[{},5]}", false)) << "reported and skipped";
  // A running job that is not new keeps its task counts.
  J->State = kjsRunning;
  // The read still succeeds, but the 3 is ignored and the count from the first read, 8, remains.
  EXPECT_EQ(SUCCESS, Read("{\"requirements\":[{\"taskCount\":3}]}", true));
  EXPECT_EQ(8, RQ->TaskCount);
}

TEST_F(KJobFromJSONTest, RoundTripKeepsEveryMemberTheReaderTakes)
{
  char Cmd[] = "/bin/run", Args[] = "-x 1", Alt[] = "alt", IWD[] = "/tmp/w";
  KUStrDup(&J->Env.Cmd, Cmd);
  KJobSetText(J, J->Env.Args, Args);
  KJobSetText(J, J->AName, Alt);
  KJobSetText(J, J->Env.IWD, IWD);
  J->CompletionTime = Now - 10;
  J->CompletionCode = 7;
  J->SubmitTime = Now - 100;
  J->StartTime = Now - 50;
  J->SpecWCLimit[0] = 3600;
  J->State = kjsCompleted;
  bmset(&J->Flags, kjfRestartable);
  // This record lives on the stack, so the job's pointer to it is cleared further down, before
  // TearDown frees the job.
  kgcred_t U{};
  KUStrCpy(U.Name, "root", sizeof(U.Name)); // a user, so the working directory is the job's own
  J->Credential.U = &U;
  Json::Value V;
  // With no BSON string asked for, only the JSON value is filled. The last argument 0 writes dates
  // as numbers.
  ASSERT_EQ(SUCCESS, KJobTransitionToBSON(J, nullptr, V, 0));
  // Through text, as a peer would send it.
  std::string Text;
  KJsonToString(Text, V);

  kjob_t *F = nullptr;
  ASSERT_EQ(SUCCESS, KJobMakeTemp(&F));
  // A name other than the one in the document, so finding "job1" later proves that the name was
  // read and not merely left there.
  KUStrCpy(F->Name, "fresh", sizeof(F->Name));
  Json::Value Back;
  ASSERT_EQ(SUCCESS, KJsonFromString(Text.c_str(), Back));
  KJobFromJSON(F, Back, nullptr, 0, nullptr);
  J->Credential.U = nullptr;
  EXPECT_STREQ("job1", F->Name);
  EXPECT_STREQ(Cmd, F->Env.Cmd);
  EXPECT_STREQ(Args, F->Env.Args);
  EXPECT_STREQ(Alt, F->AName);
  EXPECT_STREQ(IWD, F->Env.IWD);
  EXPECT_EQ(7, F->CompletionCode);
  EXPECT_EQ(J->CompletionTime, F->CompletionTime);
  EXPECT_EQ(J->SubmitTime, F->SubmitTime);
  EXPECT_EQ(J->StartTime, F->StartTime);
  EXPECT_EQ(3600, F->SpecWCLimit[0]);
  EXPECT_EQ(kjsCompleted, F->State);
  EXPECT_TRUE(bmisset(&F->Flags, kjfRestartable) == TRUE);
  KJobFreeTemp(&F);
}

// One reader over two trees: each document read from the JSON library's value and from the
// web-services reader's tree, strict and not, with and without a task list, into fresh jobs
// alike; the results, messages, task lists and the jobs' documents must be the same.
TEST_F(KJobFromJSONTest, BothTreesGiveTheSameJob)
{
  // Beside ordinary members, the list has roots that are not objects, members of the wrong type,
  // nulls, escapes and numbers where two JSON readers could differ: 1e3 is a whole number written
  // with an exponent, 2147483648 is one above the 32-bit maximum, 4294967296 is 2^32 and
  // 18446744073709551615 is 2^64 - 1.
  const char *const Docs[] = {
      "{}",
      "null",
      "[]",
      "5",
      "{\"foo\":1,\"bar\":\"x\"}",
      "{\"name\":\"renamed\",\"customName\":\"c\\u00e9\",\"description\":null}",
      "{\"dates\":{\"submitDate\":1700003600,\"startDate\":1699999000,\"completedDate\":\"x\"}}",
      "{\"dates\":{\"submitDate\":18446744073709551615}}",
      "{\"dates\":{\"submitDate\":4294967296}}",
      "{\"dates\":5}",
      "{\"duration\":-1}",
      "{\"duration\":3600,\"durationMinimum\":10}",
      "{\"duration\":1e3}",
      "{\"duration\":2147483648}",
      "{\"duration\":\"60\"}",
      "{\"credentials\":{\"group\":\"$x\",\"account\":7}}",
      "{\"credentials\":{\"qos\":\"nosuchqos\"}}",
      "{\"flags\":[\"RESTARTABLE\",\"NOIMPLICITCANCEL\",\"bogus\"]}",
      "{\"flags\":[\"RESTARTABLE\",5]}",
      "{\"flags\":{\"a\":\"RESTARTABLE\"}}",
      "{\"environmentVariables\":{\"A\":\"1\",\"B\":null,\"C\":2}}",
      "{\"nodesRequested\":[\"n1\",\"n2\"]}",
      "{\"nodesRequested\":[]}",
      "{\"partitionAccessList\":[\"nosuchpartition\"]}",
      "{\"partitionAccessList\":[3]}",
      "{\"states\":{\"state\":\"Hold\"}}",
      "{\"states\":{\"state\":\"Running\"},\"isActive\":true}",
      "{\"requirements\":[{\"taskCount\":8,\"architecture\":\"NONE\","
      "\"resourcesPerTask\":{\"memory\":2048,\"processors\":4}},{}]}",
      "{\"requirements\":[{},5]}",
      "{\"requirements\":[{\"features\":[\"f1\",2],\"nodes\":[\"n1\",\"n1\"],"
      "\"tasksPerNode\":2}]}",
      "{\"requirements\":[{\"nodes\":[\"n1\",7]}]}",
      "{\"requirements\":{\"taskCount\":1}}",
      "{\"priorities\":{\"user\":5},\"holds\":[\"User\"],\"commandFile\":\"/bin/x\","
      "\"commandLineArguments\":\"-a\",\"initialWorkingDirectory\":\"/tmp\"}",
  };
  std::vector<std::string> Texts(std::begin(Docs), std::end(Docs));
  // A whole document as the writer makes it.
  char Args[] = "-x 1", Alt[] = "alt";
  KJobSetText(J, J->Env.Args, Args);
  KJobSetText(J, J->AName, Alt);
  J->SubmitTime = Now - 100;
  J->SpecWCLimit[0] = 3600;
  bmset(&J->Flags, kjfRestartable);
  std::string Whole;
  ASSERT_EQ(SUCCESS, KJobTransitionToDocs(J, nullptr, &Whole, 0));
  Texts.push_back(Whole);
  ASSERT_EQ(SUCCESS, KJobTransitionToDocs(J, nullptr, &Whole, 1));
  Texts.push_back(Whole);

  // The task lists TA and TB below have 17 entries, one more than this limit; the two have to be
  // changed together.
  KSched.JobMaxTaskCount = 16;
  for (const std::string &Text : Texts) {
    // The two low bits of Mode choose the case: 0 is lenient without a task list, 1 strict, 2
    // lenient with a list, 3 strict with a list.
    for (int Mode = 0; Mode < 4; Mode++) {
      const bool Strict = (Mode & 1) != 0, WithTasks = (Mode & 2) != 0;
      SCOPED_TRACE(Text + (Strict ? " strict" : "") + (WithTasks ? " tasks" : ""));
      Json::Value V;
      ASSERT_EQ(SUCCESS, KJsonFromString(Text.c_str(), V));
      // D owns the tree that D.Root() refers to, so it has to outlive the read into B.
      KWSJDoc D;
      std::string Errs;
      ASSERT_TRUE(D.Parse(Text, &Errs)) << Errs;
      kjob_t *A = nullptr, *B = nullptr;
      ASSERT_EQ(SUCCESS, KJobMakeTemp(&A));
      ASSERT_EQ(SUCCESS, KJobMakeTemp(&B));
      // Both jobs get the same name because messages contain it; different names would make EA and
      // EB differ for no real reason.
      KUStrCpy(A->Name, "fresh", sizeof(A->Name));
      KUStrCpy(B->Name, "fresh", sizeof(B->Name));
      int TA[17], TB[17];
      // The filler -7 shows which entries the reader wrote. Comparing all 17 entries catches a
      // differing count as well as a write past the end of one list, and without a task list both
      // arrays just keep the filler.
      std::fill(std::begin(TA), std::end(TA), -7);
      std::fill(std::begin(TB), std::end(TB), -7);
      char EA[1024] = "", EB[1024] = "";
      const int RA = KJobFromJSON(A, V, WithTasks ? TA : nullptr, Strict ? 1 : 0, EA);
      const int RB = KJobFromJSON(B, D.Root(), WithTasks ? TB : nullptr, Strict ? 1 : 0, EB);
      EXPECT_EQ(RA, RB);
      EXPECT_STREQ(EA, EB);
      EXPECT_TRUE(std::equal(std::begin(TA), std::end(TA), std::begin(TB)));
      std::string DA, DB, BA, BB;
      ASSERT_EQ(SUCCESS, KJobTransitionToDocs(A, &BA, &DA, 0));
      ASSERT_EQ(SUCCESS, KJobTransitionToDocs(B, &BB, &DB, 0));
      EXPECT_EQ(DA, DB);
      EXPECT_EQ(BA, BB);
      // These members are compared directly as well, so a difference shows even where the
      // documents do not reveal it.
      EXPECT_EQ(A->SpecWCLimit[0], B->SpecWCLimit[0]);
      EXPECT_EQ(A->TotalProcCount, B->TotalProcCount);
      EXPECT_EQ(A->Request.TC, B->Request.TC);
      // EXPECT_STREQ treats a null pointer and an empty string as different; here either one
      // counts as no environment.
      EXPECT_STREQ(A->Env.BaseEnv != nullptr ? A->Env.BaseEnv : "",
                   B->Env.BaseEnv != nullptr ? B->Env.BaseEnv : "");
      KJobFreeTemp(&A);
      KJobFreeTemp(&B);
    }
  }
}

// Lower libraries reach the tree reader through the registered table; unregistered, it fails
// and says so, leaving the job as it was.
TEST_F(KJobFromJSONTest, TreeReaderThroughTheTable)
{
  KWSJDoc D;
  ASSERT_TRUE(D.Parse("{\"customName\":\"viaTree\"}", nullptr));
  char EMsg[1024] = "";
  // Registering null empties the table, so the call below cannot reach a reader and must report
  // that in EMsg.
  KDocDirRegister(nullptr);
  EXPECT_EQ(FAILURE, KDocDirJobFromTree(J, D.Root(), nullptr, 1, EMsg));
  EXPECT_STREQ("job JSON reader not available", EMsg);
  EXPECT_EQ(nullptr, J->AName);
  // KDocRegister installs the real reader, and the same call on the same tree now succeeds. The
  // table is emptied again at the end so the registration does not carry over into other tests.
  KDocRegister();
  EXPECT_EQ(SUCCESS, KDocDirJobFromTree(J, D.Root(), nullptr, 1, EMsg));
  EXPECT_STREQ("viaTree", J->AName);
  KDocDirRegister(nullptr);
}

} // namespace
