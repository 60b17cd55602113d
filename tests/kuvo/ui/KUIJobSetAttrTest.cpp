// One attribute change per row: requester, attribute, value, flags, job state -> result,
// reply and the changed field.
#include "KUIJobSetAttr.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KJobArray.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KQOS.h"
#include "KUBitmap.h"
#include "KUIDir.h"
#include "KUIRegister.h"
#include "KUIJobTestUtil.h"
#include "KUMem.h"
#include "kuvo-global.h"

// Runs __KUIJobSetAttr on small jobs and compares its return value, its reply text and the fields
// it leaves behind. The main table gives each row a job named "j", lets an optional Prep alter it,
// makes one call and lets an optional Check read the result before the job is removed. The loop
// undoes nothing else a row changes, so accounts and classes that a row adds, or scheduler
// settings it switches, stay for the rows after it. The later tests cover reply wording by flags
// text, a sequence of calls on one job, and the route through KUIDirJobSetAttr.
class KUIJobSetAttrTest : public KUIJobTestFixture {};

// A live job of the table that the fixture's teardown frees with the tables.
static void KJobTestMake(const char *Name)
{
  kjob_t *J = nullptr;
  // An ASSERT macro returns only from the function it stands in, so a failure here is recorded but
  // the calling row still goes on, without its extra job.
  ASSERT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr));
}

TEST_F(KUIJobSetAttrTest, Table)
{
  // Want is the exact return value, but 1 does not prove that a change was made: the array limit
  // of a plain job and the host list of a running job both return 1 with a reply that refuses.
  // WantMsg and Check have to tell those cases apart.
  struct Row {
    const char *Name;
    // std::function and not a plain function pointer, because one row's Check captures the fixture
    // to compare against its Bob. A nullptr entry becomes an empty function, which tests false and
    // is skipped.
    std::function<void(kjob_t *)> Prep;
    // The rows use "alice" as the job's owner, "root" as an administrator, "bob" as a different
    // existing user and "mallory" as a name with no user record.
    const char *Auth;
    KJobAttrEnum A;
    // Flags holds the operation as text, such as set, unset, incr or add. Arg is an extra word
    // that only the "relative" system priority row fills in.
    const char *Val, *Flags, *Arg;
    int Want;
    // Compared in full, with one exception: the text "requested deadline " is a marker that makes
    // the loop check only parts of the reply.
    const char *WantMsg;
    std::function<void(kjob_t *)> Check;
  };
  // Makes the job active with a start ten seconds in the past, for the rows where an active job
  // must be refused a change.
  auto Running = [](kjob_t *J) {
    J->State = kjsRunning;
    J->StartTime = KSched.Time - 10;
  };
  // The numeric rows sit on the limits. For user priority 1024 is refused and -1024 accepted; incr
  // 5 on 1020 would give 1025, so it is refused and 1020 stays. A positive value also needs an
  // administrator. System priority takes 0 to 1000, so -1 and 1001 fail, while the "relative"
  // argument lifts that limit and stores 5000 as 2000000000 + 5000 = 2000005000.
  const Row Rows[] = {
    // access
    {"another user is refused", nullptr, "bob", kjaJobName, "x", "set", nullptr, 0,
     "Error: request is not authorized (request is not authorized\n)\n", nullptr},
    {"an unknown requester is not created and is refused", nullptr, "mallory", kjaJobName, "x",
     "set", nullptr, 0, "Error: request is not authorized (request is not authorized\n)\n",
     [](kjob_t *) {
       // A refused request must not add a user record as a side effect of looking up the
       // requester, so the name has to be still unknown after the call. No other row may create
       // "mallory", or this check loses its meaning.
       kgcred_t *U = nullptr;
       EXPECT_EQ(FAILURE, KUserFind("mallory", &U));
     }},
    // holds
    {"owner sets a user hold", nullptr, "alice", kjaHold, "user", "set", nullptr, 1,
     "holds modified for job j  (User hold in place)\n",
     [](kjob_t *J) { EXPECT_TRUE(bmisset(&J->Hold, khUser)); }},
    {"owner clears the user hold", [](kjob_t *J) { bmset(&J->Hold, khUser); }, "alice", kjaHold,
     "user", "unset", nullptr, 1, "holds modified for job j\n",
     [](kjob_t *J) { EXPECT_FALSE(bmisset(&J->Hold, khUser)); }},
    {"owner asks for the system hold alone", nullptr, "alice", kjaHold, "system", "set", nullptr,
     0, "ERROR:  request not authorized\n", nullptr},
    {"owner asks for user and system holds", nullptr, "alice", kjaHold, "user,system", "set",
     nullptr, 1, "holds modified for job j  (User,System holds in place)\n",
     [](kjob_t *J) {
       EXPECT_TRUE(bmisset(&J->Hold, khUser));
       EXPECT_TRUE(bmisset(&J->Hold, khSystem));
     }},
    {"owner clears all with only a batch hold", [](kjob_t *J) { bmset(&J->Hold, khBatch); },
     "alice", kjaHold, "all", "unset", nullptr, 0,
     "ERROR:  only admins can clear non-user job holds\n",
     [](kjob_t *J) { EXPECT_TRUE(bmisset(&J->Hold, khBatch)); }},
    {"an unknown hold type", nullptr, "alice", kjaHold, "purple", "set", nullptr, 0,
     "ERROR:  invalid hold type specified\n", nullptr},
    // a job queued here waits in the hold state; one that has ended keeps its end's state and
    // its holds, and the reply says it has ended
    {"a hold puts a queued job in the hold state", [](kjob_t *J) { J->DestinationRM = nullptr; },
     "alice", kjaHold, "user", "set", nullptr, 1, "holds modified for job j  (User hold in place)\n",
     [](kjob_t *J) { EXPECT_EQ(kjsHold, J->State); }},
    {"a hold leaves a removed job removed",
     [](kjob_t *J) {
       // Same starting point as the queued job in the row before, whose hold does move it to
       // kjsHold. Only the ended state differs, so the refusal can come from nothing else.
       J->DestinationRM = nullptr;
       J->State = kjsRemoved;
     },
     "alice", kjaHold, "user", "set", nullptr, 0,
     "ERROR:  job j has already ended (Removed): holds not modified\n",
     [](kjob_t *J) {
       // State and hold bits are both read because the reply alone would not show a hold that was
       // written before the refusal.
       EXPECT_EQ(kjsRemoved, J->State);
       EXPECT_TRUE(bmisclear(&J->Hold));
     }},
    {"a hold leaves a completed job completed",
     [](kjob_t *J) {
       J->DestinationRM = nullptr;
       J->State = kjsCompleted;
     },
     "alice", kjaHold, "user", "set", nullptr, 0,
     "ERROR:  job j has already ended (Completed): holds not modified\n",
     [](kjob_t *J) {
       EXPECT_EQ(kjsCompleted, J->State);
       EXPECT_TRUE(bmisclear(&J->Hold));
     }},
    {"a release leaves an ended job's holds as they were",
     [](kjob_t *J) {
       J->State = kjsRemoved;
       // The hold is in place beforehand so that a release which went through by mistake would
       // show as a cleared bit.
       bmset(&J->Hold, khUser);
     },
     "alice", kjaHold, "user", "unset", nullptr, 0,
     "ERROR:  job j has already ended (Removed): holds not modified\n",
     [](kjob_t *J) {
       EXPECT_EQ(kjsRemoved, J->State);
       EXPECT_TRUE(bmisset(&J->Hold, khUser));
     }},
    // user priority
    {"user priority 1024 is refused", nullptr, "root", kjaUserPrio, "1024", "set", nullptr, 0,
     "ERROR:  invalid value for user priority", nullptr},
    {"user priority -1024 is accepted", nullptr, "alice", kjaUserPrio, "-1024", "set", nullptr, 1,
     "job user priority modified\n", [](kjob_t *J) { EXPECT_EQ(-1024, J->UPriority); }},
    {"+5 on 1020 in add mode is refused", [](kjob_t *J) { J->UPriority = 1020; }, "root",
     kjaUserPrio, "5", "incr", nullptr, 0, "ERROR:  invalid value for user priority",
     [](kjob_t *J) { EXPECT_EQ(1020, J->UPriority); }},
    {"a user may not set a positive priority", nullptr, "alice", kjaUserPrio, "5", "set",
     nullptr, 0, "ERROR:  only admins can set positive job priority", nullptr},
    {"an administrator may", nullptr, "root", kjaUserPrio, "5", "set", nullptr, 1,
     "job user priority modified\n", [](kjob_t *J) { EXPECT_EQ(5, J->UPriority); }},
    {"a priority that is not a number", nullptr, "alice", kjaUserPrio, "high", "set", nullptr, 0,
     "ERROR:  invalid priority specified", nullptr},
    {"an added priority that only begins with a number", [](kjob_t *J) { J->UPriority = -7; },
     "alice", kjaUserPrio, "0abc", "incr", nullptr, 0, "ERROR:  invalid priority specified",
     [](kjob_t *J) { EXPECT_EQ(-7, J->UPriority); }},
    // system priority
    {"system priority 1001", nullptr, "root", kjaSysPrio, "1001", "set", nullptr, 0,
     "ERROR:  system priority must be in the range 0 - 1000", nullptr},
    {"system priority -1", nullptr, "root", kjaSysPrio, "-1", "set", nullptr, 0,
     "ERROR:  system priority must be in the range 0 - 1000", nullptr},
    {"relative system priority", nullptr, "root", kjaSysPrio, "5000", "set", "relative", 1,
     "job j system priority modified\n",
     [](kjob_t *J) { EXPECT_EQ(2000005000L, J->SystemPrio); }},
    {"unset clears the system priority", [](kjob_t *J) { J->SystemPrio = 50; }, "root",
     kjaSysPrio, "5", "unset", nullptr, 1, "job j system priority modified\n",
     [](kjob_t *J) { EXPECT_EQ(0, J->SystemPrio); }},
    {"system priority by the owner", nullptr, "alice", kjaSysPrio, "5", "set", nullptr, 0,
     "ERROR:  request not authorized\n", nullptr},
    // array limit, host list
    {"array limit of a plain job", nullptr, "alice", kjaArrayLimit, "3", "set", nullptr, 1,
     "Unable to modify array limit for 'j' -- not an array master.\n", nullptr},
    {"host list of a running job", Running, "alice", kjaReqHostList, "n1", "set", nullptr, 1,
     "job j is already active.  Hostlist modification refused.\n",
     [](kjob_t *J) { EXPECT_TRUE(KNLIsEmpty(&J->ReqHList)); }},
    {"host list naming no node creates none", nullptr, "alice", kjaReqHostList, "ghost", "set",
     nullptr, 0, "cannot modify hostlist for job j\n",
     [](kjob_t *) {
       // Looking up the host name must not create a node record, so "ghost" still has to be
       // missing afterwards.
       knode_t *N = nullptr;
       EXPECT_EQ(FAILURE, KNodeFind("ghost", &N));
     }},
    {"host list in add mode", nullptr, "alice", kjaReqHostList, "n1", "add", nullptr, 0,
     "The add operation is not supported for attribute HostList", nullptr},
    // allocated nodes, state, user
    {"allocated nodes of an idle job", nullptr, "root", kjaAllocNodeList, "n1", "set", nullptr, 0,
     "ERROR:  cannot adjust allocated nodes for non-active jobs", nullptr},
    {"state other than completed or removed", nullptr, "root", kjaState, "Idle", "set", nullptr, 0,
     "ERROR:  can only set state to completed or removed\n", nullptr},
    {"state of a job that is not a system job", nullptr, "root", kjaState, "Completed", "set",
     nullptr, 0, "ERROR:  can only set state on system jobs\n", nullptr},
    {"state by the owner", nullptr, "alice", kjaState, "Removed", "set", nullptr, 0,
     "ERROR:  request not allowed\n", nullptr},
    {"user by the owner", nullptr, "alice", kjaUser, "bob", "set", nullptr, 0,
     "ERROR:  user can only be changed by kuvo administrators.\n", nullptr},
    {"user of a migrated job", nullptr, "root", kjaUser, "bob", "set", nullptr, 0,
     "ERROR:  can not change user for jobs that have been migrated.\n", nullptr},
    {"user of a queued job", [](kjob_t *J) { J->DestinationRM = nullptr; }, "root", kjaUser,
     "bob", "set", nullptr, 1, "INFO:   User for job j set to bob\n",
     [this](kjob_t *J) { EXPECT_EQ(Bob, J->Credential.U); }},
    {"user that does not exist", [](kjob_t *J) { J->DestinationRM = nullptr; }, "root", kjaUser,
     "nobody-here", "set", nullptr, 0, "ERROR:  unknown user 'nobody-here'\n", nullptr},
    // queue time, reservation, min walltime, class, QoS
    {"effective queue time by the owner", nullptr, "alice", kjaEEWDuration, "100", "set", nullptr,
     0, "ERROR:  request not authorized\n", nullptr},
    {"effective queue time in add mode", nullptr, "root", kjaEEWDuration, "100", "add", nullptr,
     0, "The add operation is not supported for attribute EEDuration", nullptr},
    {"effective queue time", [](kjob_t *J) { J->SubmitTime = KSched.Time - 50; }, "root",
     kjaEEWDuration, "100", "set", nullptr, 1, "effective queue time specified for job j\n",
     [](kjob_t *J) {
       // The requested duration is kept as given, even though the queue time derived from it is
       // limited below.
       EXPECT_EQ(100, J->EffQueueDuration);
       // The job was submitted 50 seconds ago and 100 seconds of queue time are asked for. Time -
       // 100 would lie before the submission, so the stored start of queueing is Time - 50.
       EXPECT_EQ(static_cast<unsigned long>(KSched.Time - 50), J->SystemQueueTime)
           << "never before the submission";
     }},
    {"unsetting a required reservation needs more than ownership", nullptr, "alice",
     kjaReqReservation, "r1", "unset", nullptr, 0, "ERROR:  request not authorized\n", nullptr},
    {"setting a required reservation", nullptr, "alice", kjaReqReservation, "r1", "set", nullptr,
     1, "required job reservation for job j modified\n",
     [](kjob_t *J) { EXPECT_STREQ("r1", J->ReqRID); }},
    {"min walltime above the limit", nullptr, "alice", kjaMinWCLimit, "7200", "set", nullptr, 0,
     "cannot set minwclimit to more than total walltime limit\n", nullptr},
    {"min walltime zero", nullptr, "alice", kjaMinWCLimit, "0", "set", nullptr, 0,
     "invalid minwclimit value\n", nullptr},
    {"min walltime that only begins with a number", nullptr, "alice", kjaMinWCLimit, "5abc",
     "set", nullptr, 0, "invalid minwclimit value\n",
     [](kjob_t *J) { EXPECT_EQ(0ul, J->MinWCLimit); }},
    {"min walltime of a running job", Running, "alice", kjaMinWCLimit, "60", "set", nullptr, 0,
     "cannot modify minwclimit on active jobs\n", nullptr},
    {"min walltime", nullptr, "alice", kjaMinWCLimit, "60", "set", nullptr, 1,
     "job minwclimit modified\n", [](kjob_t *J) { EXPECT_EQ(60ul, J->MinWCLimit); }},
    {"an unknown class", nullptr, "alice", kjaClass, "nosuch", "set", nullptr, 0,
     "ERROR:  cannot locate class 'nosuch'", nullptr},
    {"an unknown QoS", nullptr, "alice", kjaQOS, "nosuch", "set", nullptr, 0,
     "ERROR:  invalid QOS specified\n", nullptr},
    {"QoS of a running job", Running, "alice", kjaQOS, "nosuch", "set", nullptr, 0,
     "ERROR:  cannot modify QOS of active job\n", nullptr},
    // dependencies, deadline, flags, account, anything else
    {"a dependency type without a job", nullptr, "alice", kjaDepend, "afterok", "set", nullptr,
     0, "ERROR:  incorrect dependency format: afterok", nullptr},
    {"a dependency of a running job", Running, "alice", kjaDepend, "x", "set", nullptr, 0,
     "ERROR: job j is active - cannot modify dependency\n", nullptr},
    {"a deadline earlier than now plus the walltime", nullptr, "root", kjaReqCMaxTime,
     "1700000600", "set", nullptr, 1, "requested deadline ", nullptr},
    {"a deadline by the owner", nullptr, "alice", kjaReqCMaxTime, "1800000000", "set", nullptr, 0,
     "ERROR:  request not authorized\n", nullptr},
    {"an unknown flag", nullptr, "alice", kjaFlags, "NOSUCHFLAG", "set", nullptr, 0,
     "ERROR:  unknown flag 'NOSUCHFLAG'\n", nullptr},
    {"a flag reserved to administrators", nullptr, "alice", kjaFlags, "IGNPOLICIES", "set",
     nullptr, 0, "ERROR:  request not authorized\n", nullptr},
    {"an administrator sets IGNPOLICIES", nullptr, "root", kjaFlags, "IGNPOLICIES", "set",
     nullptr, 1, "flags modified for job j\n",
     [](kjob_t *J) {
       // An administrator's request sets two bits: the flag itself and a second one recording that
       // an administrator set it. Code that changes one must keep the other in step.
       EXPECT_TRUE(bmisset(&J->Flags, kjfIgnPolicies));
       EXPECT_TRUE(bmisset(&J->Flags, kjfAdminSetIgnPolicies));
     }},
    {"account of a running job", Running, "alice", kjaAccount, "a1", "set", nullptr, 0,
     "ERROR:  cannot modify active job's account\n", nullptr},
    {"an account that does not exist is not made, even for an administrator", nullptr, "root",
     kjaAccount, "acct-new", "set", nullptr, 0,
     "ERROR:  cannot set job account to acct-new, account does not exist",
     [](kjob_t *) {
       // Administrator rights do not turn a mistyped account name into a new account, so the
       // lookup must still fail after the call.
       kgcred_t *A = nullptr;
       EXPECT_EQ(FAILURE, KAcctFind("acct-new", &A));
     }},
    {"an administrator sets an existing account",
     [](kjob_t *) { kgcred_t *A = nullptr; KAcctAdd("proj", &A); }, "root", kjaAccount, "proj",
     "set", nullptr, 1, "INFO:   Account for job j set to proj\n",
     [](kjob_t *J) {
       // Guards the dereference on the next line. Inside a lambda ASSERT leaves only the lambda,
       // so the loop still removes the job.
       ASSERT_NE(nullptr, J->Credential.A);
       EXPECT_STREQ("proj", J->Credential.A->Name);
     }},
    {"an unknown account named by the owner", nullptr, "alice", kjaAccount, "nosuch", "set",
     nullptr, 0, "ERROR:  cannot set job account to nosuch, account does not exist", nullptr},
    {"an account the owner may not use",
     [](kjob_t *) {
       // The account has to exist first, otherwise the reply would be the "does not exist" error
       // and the access rule would not be reached.
       kgcred_t *A = nullptr;
       KAcctAdd("closed", &A);
       // This is scheduler-wide state, not part of the job, so this row's Check switches it off
       // again. Left on, it would apply to every later row that sets an account.
       KSched.EnforceAccountAccess = TRUE; // alice's allowed-account list is empty
     },
     "alice", kjaAccount, "closed", "set", nullptr, 0, "ERROR:  access denied to account 'closed'",
     [](kjob_t *) { KSched.EnforceAccountAccess = FALSE; }},
    {"a dependency on a live job", [](kjob_t *) { KJobTestMake("p"); }, "alice", kjaDepend,
     "afterok:p", "set", nullptr, 1, "INFO:   Depend for job j set to afterok:p\n",
     [](kjob_t *J) {
       // The value "afterok:p" is split at the colon: the reply repeats it whole, while the stored
       // dependency keeps only the job name "p".
       ASSERT_NE(nullptr, J->Depend);
       EXPECT_STREQ("p", J->Depend->Value);
     }},
    {"a dependency on a job that does not exist", nullptr, "alice", kjaDepend, "ghost", "set",
     nullptr, 0, "ERROR:  specified job 'ghost' does not exist/is invalid",
     [](kjob_t *J) { EXPECT_EQ(nullptr, J->Depend); }},
    {"a class", [](kjob_t *) { kclass_t *C = nullptr; KClassAdd("batch", &C); }, "alice",
     kjaClass, "batch", "set", nullptr, 1, "class/queue set to batch for job j\n",
     [](kjob_t *J) {
       ASSERT_NE(nullptr, J->Credential.C);
       EXPECT_STREQ("batch", J->Credential.C->Name);
     }},
    {"a class that refuses submission",
     [](kjob_t *) {
       kclass_t *C = nullptr;
       KClassAdd("closed", &C);
       // The refusal comes from the class record, not from the job or the requester. The account
       // named "closed" in an earlier row is a separate record of another kind.
       C->NoSubmit = TRUE;
     },
     "alice", kjaClass, "closed", "set", nullptr, 0,
     "ERROR:  job submission disabled for class 'closed'", nullptr},
    {"an administrator's QoS", [](kjob_t *) { kqos_t *Q = nullptr; KQOSAdd("high", &Q); },
     "root", kjaQOS, "high", "set", nullptr, 1, "job QOS modified\n",
     [](kjob_t *J) {
       ASSERT_NE(nullptr, J->Credential.Q);
       EXPECT_STREQ("high", J->Credential.Q->Name);
       // The QoS in effect and the one asked for must be the same record, so the pointers are
       // compared and not just the names.
       EXPECT_EQ(J->Credential.Q, J->QOSRequested);
     }},
    {"environment pairs in add mode", [](kjob_t *J) { J->DestinationRM = nullptr; }, "alice",
     kjaEnv, "A=1,B=2", "add", nullptr, 1, "INFO:   Env for job j set to A=1,B=2\n",
     [](kjob_t *J) {
       ASSERT_NE(nullptr, J->Env.BaseEnv);
       // Each pair is searched for on its own, so the test does not fix the order or the separator
       // inside BaseEnv.
       EXPECT_NE(nullptr, strstr(J->Env.BaseEnv, "A=1"));
       EXPECT_NE(nullptr, strstr(J->Env.BaseEnv, "B=2"));
     }},
    {"a system job completed by an administrator",
     [](kjob_t *J) {
       // This flag makes the job count as a system job. Without it the same request ends in "can
       // only set state on system jobs", as an earlier row shows.
       bmset(&J->Flags, kjfNoRMStart);
       J->State = kjsRunning;
       // The start time decides the expected result: completing the job now replaces its wall
       // clock limits with the time it ran, Time - (Time - 40) = 40 seconds.
       J->StartTime = KSched.Time - 40;
     },
     "root", kjaState, "completed", "set", nullptr, 1, "job j Completed\n",
     [](kjob_t *J) {
       EXPECT_EQ(40, J->SpecWCLimit[0]);
       EXPECT_EQ(40, J->WCLimit);
     }},
    {"an attribute without a handler", nullptr, "alice", kjaCost, "1", "set", nullptr, 0,
     "ERROR:  attribute 'Cost' not processed for job j\n", nullptr},
    {"messages", nullptr, "alice", kjaMessages, "hello", "set", nullptr, 1,
     "Messages modified for job j\n", nullptr},
    {"generic reply in add mode", nullptr, "alice", kjaReqSMinTime, "+600", "unset", nullptr, 1,
     "required minimum start time for job j modified\n",
     [](kjob_t *J) { EXPECT_EQ(0ul, J->SpecSMinTime); }},
  };
  // Every row reaches the removal at the end of the loop body, even after a failure, because the
  // body uses EXPECT and an ASSERT inside Prep or Check leaves only that lambda.
  for (const Row &R : Rows) {
    // All rows fail on the same few source lines, so the row's name is attached to each failure
    // message.
    SCOPED_TRACE(R.Name);
    // Each row uses the same job name, which works only because the previous "j" has been removed.
    // Rows that need a job not yet handed to a resource manager clear DestinationRM in Prep.
    kjob_t *J = Idle("j");
    if (R.Prep)
      R.Prep(J);
    // Starts as an empty string so that a call which wrote no reply would be compared as "" and
    // not as uninitialised memory.
    char Msg[KMAX_LINE] = "";
    // The requester goes last in the call, although it stands before the attribute in the row.
    EXPECT_EQ(R.Want, __KUIJobSetAttr(J, R.A, R.Val, R.Flags, R.Arg, R.Auth, Msg));
    // The middle of the deadline reply is not compared, only its beginning and the closing words
    // that name the job.
    if (std::string(R.WantMsg) == "requested deadline ") {
      // Searching backwards from position 0 can match only at position 0, so a result of 0 means
      // that the reply starts with this text.
      EXPECT_EQ(0u, std::string(Msg).rfind("requested deadline ", 0)) << Msg;
      EXPECT_NE(std::string::npos, std::string(Msg).find(" cannot be set for job j\n")) << Msg;
    } else {
      EXPECT_STREQ(R.WantMsg, Msg);
    }
    // Has to run before the removal below, since the checks read the job's fields through J.
    if (R.Check)
      R.Check(J);
    KJobRemove(&J);
    // Jobs belongs to the fixture. It is emptied once the job is gone, so nothing of this row is
    // left in it when the next one calls Idle.
    Jobs.clear();
  }
}

// The flags text selects the wording of the reply only. Each row starts from a new job and expects
// Size to be 3 afterwards, for decr and unset as well as for set.
TEST_F(KUIJobSetAttrTest, GenericReplyFollowsTheFlagsText)
{
  struct Row {
    const char *Flags;
    const char *Want;
  };
  const Row Rows[] = {
      {nullptr, "INFO:   Size for job j updated\n"},
      {"set", "INFO:   Size for job j set to 3\n"},
      {"incr", "INFO:   Size for job j incremented by 3\n"},
      {"decr", "INFO:   Size for job j decremented by 3\n"},
      {"unset", "INFO:   Size for job j unset\n"},
  };
  for (const Row &R : Rows) {
    // Null flags are a real case here, so that row gets a printable name for its trace.
    SCOPED_TRACE((R.Flags != nullptr) ? R.Flags : "null");
    kjob_t *J = Idle("j", false); // only on the internal queue: the manager is not asked
    char Msg[KMAX_LINE] = "";
    EXPECT_EQ(1, __KUIJobSetAttr(J, kjaSize, "3", R.Flags, nullptr, "alice", Msg));
    EXPECT_STREQ(R.Want, Msg);
    EXPECT_EQ(3, J->Size);
    KJobRemove(&J);
    Jobs.clear();
  }
}

// Three calls on one job whose order matters: the first adds the dependency, the second removes
// it, and the third finds nothing to remove. The third still returns 1, so only its reply tells
// the difference.
TEST_F(KUIJobSetAttrTest, DependencyOnACompletedJobWarnsAndUnsetRemoves)
{
  kjob_t *Done = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("done", FALSE, &Done, nullptr));
  Done->State = kjsCompleted;
  // The job is entered in the completed-job table by hand, which is where the name "done" has to
  // be found. The test therefore owns the job and must also take it out again.
  KCJobTableInsert("done", Done);
  kjob_t *J = Idle("j", false);
  char Msg[KMAX_LINE] = "";
  // Flags may carry more than one word. "warnifcomplete" adds the WARNING line after the normal
  // reply but does not stop the dependency from being set.
  EXPECT_EQ(1, __KUIJobSetAttr(J, kjaDepend, "done", "set warnifcomplete", nullptr, "alice", Msg));
  EXPECT_STREQ("INFO:   Depend for job j set to done\nWARNING:  job(s) 'done' already completed\n",
               Msg);
  ASSERT_NE(nullptr, J->Depend);
  // Msg is reused without being cleared; the exact comparisons show that each call replaces the
  // earlier reply and does not append to it.
  EXPECT_EQ(1, __KUIJobSetAttr(J, kjaDepend, "done", "unset", nullptr, "alice", Msg));
  EXPECT_STREQ("successfully unset dependency on job j\n", Msg);
  EXPECT_EQ(nullptr, J->Depend);
  EXPECT_EQ(1, __KUIJobSetAttr(J, kjaDepend, "done", "unset", nullptr, "alice", Msg));
  EXPECT_STREQ("could not unset dependency on job j\n", Msg);
  // The table entry goes first, because destroying the job before this would leave the table
  // pointing at freed memory.
  KCJobTableRemove("done");
  KJobDestroy(&Done);
}

TEST_F(KUIJobSetAttrTest, NullArgumentsAndTheRegisteredSetter)
{
  char Msg[KMAX_LINE] = "";
  // A null job is answered with 0 and a reply in the buffer, not with a crash or an untouched Msg.
  EXPECT_EQ(0, __KUIJobSetAttr(nullptr, kjaHold, "user", "set", nullptr, "alice", Msg));
  EXPECT_STREQ("ERROR:  internal command failure\n", Msg);
  // Model code reaches the setter through the command-library directory.
  kjob_t *J = Idle("j");
  EXPECT_EQ(1, KUIDirJobSetAttr(J, kjaHold, "user", "set", nullptr, "alice", Msg));
  // This hold also prepares the unregistered call below: it is the bit that an unset would clear
  // if a setter were still reached.
  EXPECT_TRUE(bmisset(&J->Hold, khUser));
  // Unregistered, as in a program without the command library: refused with a reason.
  KUIDirSet(nullptr);
  // The arguments would normally clear the hold, so a return of 0 together with the bit still set
  // shows that no setter ran.
  EXPECT_EQ(0, KUIDirJobSetAttr(J, kjaHold, "user", "unset", nullptr, "alice", Msg));
  EXPECT_STREQ("job modification not available", Msg);
  EXPECT_TRUE(bmisset(&J->Hold, khUser));
  // The registration is shared by the whole program, so it is put back for the tests that run
  // later. Only EXPECT checks stand between clearing and restoring it, so a failed one cannot skip
  // this line.
  KUIRegister();
}
