// Internal trigger actions on jobs, job groups, reservations, resource managers, the scheduler
// and other triggers, with the parser and the rights of user-supplied triggers. Jobs run under
// the recording driver of KRMJobTestDriver.h ("rm1").
#include "KTrigTestUtil.h"

#include <list>
#include <vector>

#include "KJob.h"
#include "KJobFind.h"
#include "KJobGRes.h"
#include "KRM.h"
#include "KRMJobTestDriver.h"
#include "KRsv.h"
#include "KUHash.h"
#include "KUIAccept.h"
#include "KVMDir.h"

namespace {

using KTrigCalls = std::vector<std::string>;

// Shared world for the action tests: one active manager "rm1" whose driver records its calls,
// users alice and bob, and three jobs. a1 runs and a2 is idle for alice, b1 runs for bob, so a
// test can pick an owner, another job of the same user, or a job of someone else.
class KTrigActionTest : public KTrigFixture {
 protected:
  // The manager table, its function table and the recorder are global, so they are cleared before
  // being filled again; filling the driver functions before the reset would lose them. The jobs
  // come last because they need the users.
  void SetUp() override
  {
    KTrigFixture::SetUp();
    KRMTableReset();
    KRMFuncReset();
    KRMJobTestRec.Reset();
    KSched.Iteration = 5;
    KSched.Mode = ksmNormal;
    KRMJobTestFill(KRMFunc[krmtOther]);
    RM = &KRM[0];
    KUStrCpy(RM->Name, "rm1", sizeof(RM->Name));
    RM->Index = 0;
    RM->Type = krmtOther;
    RM->State = krmsActive;
    RM->FailIteration = -1;
    ASSERT_EQ(SUCCESS, KUserAdd("alice", &Alice));
    ASSERT_EQ(SUCCESS, KUserAdd("bob", &Bob));
    A1 = MakeJob("a1", Alice, kjsRunning);
    A2 = MakeJob("a2", Alice, kjsIdle);
    B1 = MakeJob("b1", Bob, kjsRunning);
  }
  void TearDown() override
  {
    // The private triggers go first: their owners are released below.
    for (KTrigScratch &S : Scratch)
      S.T->O = nullptr;
    // Destroying the scratch records here, after their owner pointers were nulled, means that
    // nothing can reach a job or reservation through them once the base class releases those.
    Scratch.clear();
    // The message buffers hang off the manager slots, so they are freed while the slots still hold
    // the pointers; the table reset comes at the very end.
    for (krm_t &R : KRM)
      KMBFree(&R.MB, TRUE);
    KTrigFixture::TearDown();
    KRMFuncReset();
    KRMTableReset();
  }

  // Each job gets one requirement with one processor on manager index 0. That index is what leads
  // start, signal and requeue actions to rm1 and so into the recorder.
  kjob_t *MakeJob(const char *Name, kgcred_t *U, KJobStateEnum State)
  {
    kjob_t *J = Job(Name);
    J->Credential.U = U;
    J->Req[0]->RMIndex = 0;
    J->Req[0]->DRes.Procs = 1;
    J->State = State;
    // A running job has already used 100 seconds. The test of the complete action counts on this
    // number: it expects a limit of 3600 to be cut to exactly 100.
    J->StartTime = (State == kjsRunning) ? Now - 100 : 0;
    return J;
  }

  // A trigger owned by O, supplied by an administrator unless User.
  ktrig_t *Trig(KXMLOTypeEnum OType, void *O, const char *OID, bool User = false)
  {
    // The list owns the trigger. Adding further triggers never moves earlier list elements, so a
    // test may hold several returned pointers at once; they last until TearDown.
    Scratch.emplace_back();
    ktrig_t *T = Scratch.back().T;
    // The owner type and pointer decide what an id of "-" stands for in an action text. With a job
    // as owner "job:-:cancel" means that job, while "rsv:-:destroy" on the same trigger is
    // refused.
    T->OType = OType;
    T->O = O;
    KUStrDup(&T->OID, OID);
    KUStrDup(&T->TName, "t.1");
    // The origin selects the rights: ktoUser limits the trigger to the objects of its owner's
    // user, ktoAdmin has no such limit.
    T->Origin = User ? ktoUser : ktoAdmin;
    return T;
  }

  static std::string Var(kjob_t *J, const char *Name)
  {
    void *V = nullptr;
    if (KUHTGet(&J->Variables, Name, &V, nullptr) == FAILURE)
      return "<none>";
    return (V != nullptr) ? static_cast<const char *>(V) : "";
  }

  // The reservation runs from 50 to 1000 seconds after Now, so it lies in the future during the
  // test. The result is null when creation fails, and callers have to check it before use.
  krsv_t *Rsv(const char *Name, kgcred_t *U)
  {
    krsv_t *R = nullptr;
    kbitmap_t F;
    EXPECT_EQ(SUCCESS, KRsvCreate(krtUser, nullptr, nullptr, nullptr, U, 2, &F, nullptr, Now + 50,
                                  Now + 1000, 0, -1, Name, &R, nullptr, nullptr, nullptr, FALSE));
    // The user is written on the record itself, because the tests of user triggers depend on R->U
    // to tell alice's reservation from bob's.
    if (R != nullptr)
      R->U = U;
    return R;
  }

  krm_t *RM = nullptr;
  kgcred_t *Alice = nullptr, *Bob = nullptr;
  kjob_t *A1 = nullptr, *A2 = nullptr, *B1 = nullptr;
  std::list<KTrigScratch> Scratch;
};

// Covers the cutting of "type:id:action:argument". Only the first three fields are split off;
// whatever follows is the argument, whole. So "jgroup:g:modify:Hold=user:a:b" yields g, modify and
// "Hold=user:a:b".
TEST_F(KTrigActionTest, ParserCutsFieldsAndNamesEachProblem)
{
  struct Row {
    const char *Name, *Text;
    int RC;
    const char *Msg;
    KXMLOTypeEnum OType;
    const char *OID, *Action, *Arg;
  };
  const Row Rows[] = {
      {"plain", "job:12:cancel", SUCCESS, "", kxoJob, "12", "cancel", ""},
      {"runs of colons delimit once", "::node::n1:::modify:POWER=on+", SUCCESS, "", kxoNode, "n1",
       "modify", "POWER=on+"},
      {"argument keeps its colons", "jgroup:g:modify:Hold=user:a:b", SUCCESS, "", kxoxJobGroup,
       "g", "modify", "Hold=user:a:b"},
      {"type without case", "RSV:r1:destroy", SUCCESS, "", kxoRsv, "r1", "destroy", ""},
      {"nothing", "", FAILURE, "invalid action", kxoNONE, "", "", ""},
      {"unknown type", "bogus:x:cancel", FAILURE, "invalid object type", kxoNONE, "", "", ""},
      {"no id", "job", FAILURE, "invalid object id", kxoNONE, "", "", ""},
      {"no action", "job:12", FAILURE, "cannot locate action", kxoNONE, "", "", ""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // All outputs start with a wrong value, so a field that the parser leaves untouched fails its
    // row: a text without an argument must turn Arg from "x" into "". After a failure only the
    // message is checked, as the other outputs are not promised then.
    KXMLOTypeEnum OType = kxoAcct;
    std::vector<char> OID(KTRIG_MAX_OID + 1, 'x');
    char Action[KTRIG_MAX_ACTFIELD + 1] = "x", Arg[KTRIG_MAX_ACTFIELD + 1] = "x", Msg[1024] = "x";
    EXPECT_EQ(R.RC, KTrigParseInternalAction(R.Text, &OType, OID.data(), Action, Arg, Msg));
    EXPECT_STREQ(R.Msg, Msg);
    if (R.RC == SUCCESS) {
      EXPECT_EQ(R.OType, OType);
      EXPECT_STREQ(R.OID, OID.data());
      EXPECT_STREQ(R.Action, Action);
      EXPECT_STREQ(R.Arg, Arg);
    }
  }
  // Missing output pointers are an error with a message of its own, even though the text itself is
  // well formed.
  char Msg[1024] = "";
  EXPECT_EQ(FAILURE, KTrigParseInternalAction("job:1:cancel", nullptr, nullptr, nullptr, nullptr, Msg));
  EXPECT_STREQ("internal error", Msg);
  // An argument longer than its field is cut, never written past the buffer.
  const std::string Long = "job:1:signal:" + std::string(5000, 'a');
  KXMLOTypeEnum OType = kxoNONE;
  std::vector<char> OID(KTRIG_MAX_OID + 1);
  char Action[KTRIG_MAX_ACTFIELD + 1], Arg[KTRIG_MAX_ACTFIELD + 1];
  EXPECT_EQ(SUCCESS, KTrigParseInternalAction(Long.c_str(), &OType, OID.data(), Action, Arg, Msg));
  // The buffers hold one byte more than the limit, for the terminator. The 5000 characters are cut
  // to KTRIG_MAX_ACTFIELD and the call still returns SUCCESS, so a caller gets no sign that the
  // argument was shortened.
  EXPECT_EQ((size_t)KTRIG_MAX_ACTFIELD, strlen(Arg));
}

// A text the parser rejects reaches the caller with the parser's own message. "queue" is
// different: it is a known type and parses, but the launcher has no action for it, hence the
// separate message.
TEST_F(KTrigActionTest, LauncherRefusesBadTextsAndOtherTypes)
{
  ktrig_t *T = Trig(kxoJob, A1, "a1");
  struct Row { const char *Name, *Text, *Msg; };
  const Row Rows[] = {
      {"queue has no actions", "queue:q:start", "unsupported trigger object type"},
      {"not a type", "bogus:x:y", "invalid object type"},
      {"type and id only", "job:a1", "cannot locate action"},
      {"null text", nullptr, "internal error"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Done starts as FALSE so that the check below proves the launcher wrote it. A refused action
    // counts as done, not as one to be tried again.
    kbool_t Done = FALSE;
    char Msg[1024] = "x";
    EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, R.Text, &Done, Msg));
    EXPECT_STREQ(R.Msg, Msg);
    EXPECT_EQ(TRUE, Done);
  }
  // With no trigger the call must fail before it uses the other pointers, as both outputs are null
  // too.
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(nullptr, "job:a1:cancel", nullptr, nullptr));
}

// Cancelling only marks the job and stores a completion code. The driver is not called, which the
// empty recorder proves at the end.
TEST_F(KTrigActionTest, JobCancelFlagsAndSetsTheCode)
{
  ktrig_t *T = Trig(kxoJob, A1, "a1");
  struct Row { const char *Name, *Text; int Code; };
  // The code is 273 unless the argument gives a number. The attribute name is matched without
  // regard to case, and an empty value falls back to 273 as if there were no argument.
  const Row Rows[] = {
      {"no argument gives 273", "job:-:cancel", 273},
      {"lower-case ccode", "job:-:cancel:ccode=5", 5},
      {"ccode without a value", "job:-:cancel:CCODE=", 273},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Flag and code are cleared for each row, or the flag set by the first row would let the later
    // ones pass without doing anything.
    bmunset(&A1->IFlags, kjifCancel);
    A1->CompletionCode = 0;
    EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, R.Text, nullptr, nullptr));
    EXPECT_TRUE(bmisset(&A1->IFlags, kjifCancel));
    EXPECT_EQ(R.Code, A1->CompletionCode);
  }
  EXPECT_FALSE(bmisset(&A2->IFlags, kjifCancel)) << "only the owner";
  EXPECT_TRUE(KRMJobTestRec.Seen().empty()) << "no cancel request is issued here";
}

// Ids joined by "+" are handled one after the other. One bad id makes the whole action return
// FAILURE, but the work done for the other ids stands, so a caller cannot read FAILURE as "nothing
// happened".
TEST_F(KTrigActionTest, JobListWalksOnPastMissingAndFailingJobs)
{
  ktrig_t *T = Trig(kxoSched, nullptr, "sched");
  // The missing job fails the action, the existing one still starts.
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:nosuch+a2:start", nullptr, nullptr));
  // A recorded call reads verb, manager, job. The single entry shows that the missing job caused
  // no driver call.
  EXPECT_EQ((KTrigCalls{"start:rm1:a2"}), KRMJobTestRec.Seen());
  EXPECT_EQ(kjsRunning, A2->State);
  EXPECT_TRUE(bmisset(&A2->IFlags, kjifCopyTaskList));

  // "-" on a trigger whose owner is not a job is refused; the next id is still done.
  KRMJobTestRec.Reset();
  char Msg[1024] = "";
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:-+b1:signal:SIGUSR1", nullptr, Msg));
  // The message belongs to the refused first id and survives the later success of b1.
  EXPECT_STREQ("trigger owner is not a job", Msg);
  ASSERT_EQ(1u, KRMJobTestRec.Seen().size());
  EXPECT_NE(std::string::npos, KRMJobTestRec.Seen()[0].find("signal:rm1:b1:"));
  EXPECT_NE(std::string::npos, KRMJobTestRec.Seen()[0].find("SIGUSR1"));

  // A driver refusal counts as a failure.
  KRMJobTestRec.Reset();
  // The recorder returns this code for calls to the named manager, which stands for a manager that
  // turns the request down.
  KRMJobTestRec.Answer["rm1"] = FAILURE;
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:b1:signal:SIGTERM", nullptr, nullptr));

  // An action the trigger does not handle stops at once, touching no job.
  KRMJobTestRec.Reset();
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:a1+b1:suspend", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:a1:nonsense", nullptr, nullptr));
  EXPECT_TRUE(KRMJobTestRec.Seen().empty());
}

// Complete works by shortening the wall time limit to the time already used. It is refused for a
// job without the system flag, and that first refusal must also leave the code of 9 alone.
TEST_F(KTrigActionTest, CompleteCutsTheWalltimeOfSystemJobsOnly)
{
  ktrig_t *T = Trig(kxoSched, nullptr, "sched");
  A1->CompletionCode = 9;
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:a1:complete", nullptr, nullptr))
      << "not a system job";
  bmset(&A1->Flags, kjfSystemJob);
  A1->WCLimit = 3600;
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:a1:complete:CCODE=0", nullptr, nullptr));
  // The job began 100 seconds before Now, so 3600 becomes 100. Both entries of SpecWCLimit have to
  // follow, or they would disagree with WCLimit.
  EXPECT_EQ(100, A1->WCLimit);
  EXPECT_EQ(100, A1->SpecWCLimit[0]);
  EXPECT_EQ(100, A1->SpecWCLimit[1]);
  EXPECT_EQ(9, A1->CompletionCode) << "CCODE=0 leaves the code";
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:a1:complete:ccode=3", nullptr, nullptr));
  EXPECT_EQ(3, A1->CompletionCode);
}

// Walks through the attributes that a job modify accepts, and two forms it refuses.
TEST_F(KTrigActionTest, ModifyVariablesHoldsAndGenericResources)
{
  ktrig_t *T = Trig(kxoJob, A1, "a1");
  // The field colons are used up by then, so the colon inside the argument separates the variable
  // from its value: "stage:two" sets stage to "two".
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:-:modify:Variable=stage:two", nullptr,
                                               nullptr));
  EXPECT_EQ("two", Var(A1, "stage"));

  // Generic resources can only be added with += or removed with -=. "tape" without a count adds
  // one, and removing it leaves the job without the resource. A plain "=" is refused, as is an
  // attribute such as Partition.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:a2:modify:gres+=tape", nullptr, nullptr));
  int Count = 0;
  EXPECT_EQ(TRUE, KJobHasGRes(A2, "tape", -1, &Count));
  EXPECT_EQ(1, Count);
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:a2:modify:gres-=tape", nullptr, nullptr));
  EXPECT_EQ(FALSE, KJobHasGRes(A2, "tape", -1, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:a2:modify:gres=tape", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "job:a2:modify:Partition=p1", nullptr, nullptr));

  // A hold on a running job returns it to idle with the text as a hold message.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:-:modify:Hold=user:waiting for data",
                                               nullptr, nullptr));
  EXPECT_TRUE(bmisset(&A1->Hold, khUser));
  EXPECT_NE(kjsRunning, A1->State);
  // The assertion stops the test here if there is no message, since the next two lines read
  // through the pointer.
  ASSERT_NE(nullptr, A1->MessageBuffer);
  EXPECT_STREQ("waiting for data", A1->MessageBuffer->Data);
  EXPECT_EQ(kmbtHold, A1->MessageBuffer->Type);
}

TEST_F(KTrigActionTest, RequeueGoesThroughTheManager)
{
  ktrig_t *T = Trig(kxoJob, B1, "b1");
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "job:-:requeue", nullptr, nullptr));
  ASSERT_FALSE(KRMJobTestRec.Seen().empty());
  // Position 0 means the first record begins with this text. What the driver adds after the job
  // name is left open.
  EXPECT_EQ(0u, KRMJobTestRec.Seen()[0].find("requeue:rm1:b1"));
  EXPECT_EQ(kjsIdle, B1->State);
}

// Group actions take cancel and holds. Attributes and actions that work for a single job, such as
// Variable and start, are refused for a group.
TEST_F(KTrigActionTest, JobGroupCancelAndHoldReachEveryMember)
{
  // Each job gets a group record of its own that shares just the name "g1", so the members have to
  // be found by comparing names, not pointers.
  for (kjob_t *J : {A1, A2}) {
    J->JGroup = new kjobgroup_t{};
    KUStrCpy(J->JGroup->Name, "g1", sizeof(J->JGroup->Name));
  }
  ktrig_t *T = Trig(kxoJob, A1, "g1");
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "jgroup:-:modify:Hold=batch:held by group",
                                               nullptr, nullptr));
  EXPECT_TRUE(bmisset(&A1->Hold, khBatch));
  EXPECT_TRUE(bmisset(&A2->Hold, khBatch));
  EXPECT_FALSE(bmisset(&B1->Hold, khBatch));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "jgroup:nogroup:cancel", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "jgroup:g1:modify:Variable=x:1", nullptr,
                                               nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "jgroup:g1:nonsense", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "jgroup:g1:start", nullptr, nullptr));
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "jgroup:g1:cancel:CCODE=7", nullptr, nullptr));
  // The jobs are looked up again by name, because cancelling may have removed them and A1 and A2
  // might then point at nothing. A job that is gone is accepted; one still there must carry code
  // 7.
  for (const char *Name : {"a1", "a2"}) {
    kjob_t *J = nullptr;
    if (KJobFind(Name, &J, kjsmBasic) == SUCCESS) {
      EXPECT_EQ(7, J->CompletionCode) << Name;
    }
  }
  kjob_t *J = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind("b1", &J, kjsmBasic));
  EXPECT_NE(7, J->CompletionCode);
}

// The failing and harmless actions run first, as destroy removes the reservation that they need.
TEST_F(KTrigActionTest, ReservationDestroyModifyAndSubmit)
{
  krsv_t *R = Rsv("r1", Alice);
  ASSERT_NE(nullptr, R);
  ktrig_t *T = Trig(kxoRsv, R, "r1");
  char Msg[1024] = "";
  // The argument is "ACL:USER==bob" with its colon kept. ACL is accepted, while the same form with
  // Priority is refused.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "rsv:r1:modify:ACL:USER==bob", nullptr, Msg))
      << Msg;
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "rsv:r1:modify:Priority:5", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "rsv:nosuch:destroy", nullptr, nullptr));
  // "other" with an unknown argument succeeds, but "other:submit" fails on a reservation that
  // carries no job to submit.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "rsv:r1:other:nothing", nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "rsv:r1:other:submit", nullptr, Msg))
      << "no job specification to submit";
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "rsv:r1:flush", nullptr, nullptr));

  // Destroy ends the owning reservation at once and pulls in the client-service deadline.
  KSched.AdminEventAggregationTime = 2;
  // The deadline starts 60 seconds away, and an aggregation time of 2 must pull it in to Now + 2.
  // Had it started nearer than that, the check could not tell a change from none.
  KUIDeadLine = Now + 60;
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "rsv:-:destroy", nullptr, nullptr));
  // The check goes by name, since R must not be read once the reservation is destroyed.
  krsv_t *Left = nullptr;
  EXPECT_EQ(FAILURE, KRsvFind("r1", &Left)) << "the reservation is gone";
  EXPECT_EQ(Now + 2, KUIDeadLine);

  // "-" of a trigger owned by something else is refused.
  ktrig_t *JT = Trig(kxoJob, A1, "a1");
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(JT, "rsv:-:destroy", nullptr, Msg));
  EXPECT_STREQ("trigger owner is not a reservation", Msg);
}

TEST_F(KTrigActionTest, ResourceManagerSchedulerAndTriggerActions)
{
  ktrig_t *T = Trig(kxoSched, nullptr, "sched");
  struct Row { const char *Name, *Text; int RC; const char *Msg; };
  // In "nosuch+rm1" the unknown name is passed over and the message speaks of rm1; only when no
  // name resolves is that reported. "ping" is a word of the action table that managers do not
  // support, so it gets a message, while "explode" is not in the table and gets none.
  const Row Rows[] = {
      {"destroy is refused", "rm:nosuch+rm1:destroy", FAILURE,
       "WARNING:  cannot destroy static RM\n"},
      {"no manager resolves", "rm:nosuch:modify:STATE=disabled", FAILURE,
       "cannot locate specified RM"},
      {"only the state", "rm:rm1:modify:TYPE=native", FAILURE, "cannot modify specified attribute"},
      {"other words", "rm:rm1:ping", FAILURE, "action not supported for RM object"},
      {"not a word of the table", "rm:rm1:explode", FAILURE, ""},
      {"scheduler actions other than vmmigrate", "sched:-:stop", FAILURE, ""},
      {"migration planning not available", "sched:-:vmmigrate:consolidation", FAILURE, ""},
  };
  // Without the virtual-machine library nothing plans migrations (whatever other tests of
  // this binary registered).
  KVMDirSet(nullptr);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starting with "x" makes the rows with an empty expected message prove that the launcher
    // cleared the buffer.
    char Msg[1024] = "x";
    EXPECT_EQ(R.RC, KTrigLaunchInternalAction(T, R.Text, nullptr, Msg));
    EXPECT_STREQ(R.Msg, Msg);
  }
  // With it, vmmigrate hands the policy to its planner, without a client.
  static int KTrigActPlanned = -1;
  kvmdir_t D{};
  // The lambda has to fit a plain function pointer and so cannot capture; the result goes into a
  // static variable. There -1 means never called and -2 called with wrong arguments, so only a
  // proper call leaves the policy.
  D.CtlPlanMigrations = [](KVMMigrationPolicyEnum P, kbool_t EvalOnly, kbool_t, ksocket_t *S) {
    KTrigActPlanned = (EvalOnly == FALSE && S == nullptr) ? P : -2;
    return SUCCESS;
  };
  KVMDirSet(&D);
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "sched:-:vmmigrate:overcommit", nullptr, nullptr));
  EXPECT_EQ(kvmmpOvercommit, KTrigActPlanned);
  // D lives on this test's stack, so its address is withdrawn before the test returns.
  KVMDirSet(nullptr);
  EXPECT_EQ(krmsActive, RM->State);
  // A double quote left at the end of the value is dropped, so the state is read as "disabled".
  // The line before shows that none of the refused rows had changed it.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "rm:rm1:modify:STATE=disabled\"", nullptr,
                                               nullptr));
  EXPECT_EQ(krmsDisabled, RM->State);

  // Another trigger's action is replaced by name.
  ktrig_t *Other = Load(&A1->Triggers, "etype=start,atype=exec,action=/bin/false,name=follow",
                        kxoJob, "a1");
  ASSERT_NE(nullptr, Other);
  // The target is found by its name although it belongs to a1 and the acting trigger to the
  // scheduler. The closing quote is dropped here as well, and Action is the one attribute
  // accepted; Timeout is not.
  EXPECT_EQ(SUCCESS, KTrigLaunchInternalAction(T, "trig:follow:modify:Action=/bin/true\"",
                                               nullptr, nullptr));
  EXPECT_STREQ("/bin/true", Other->Action);
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "trig:nosuch:modify:Action=/bin/true",
                                               nullptr, nullptr));
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "trig:follow:modify:Timeout=5", nullptr,
                                               nullptr));
}

// A user's trigger reaches only the user's own objects, and only for cancel, signal,
// requeue, variables, holds and the destruction of the owning reservation.
TEST_F(KTrigActionTest, UserTriggersReachOnlyTheirUsersObjects)
{
  krsv_t *Mine = Rsv("mine", Alice);
  krsv_t *Theirs = Rsv("theirs", Bob);
  ASSERT_NE(nullptr, Mine);
  ASSERT_NE(nullptr, Theirs);
  ktrig_t *T = Trig(kxoJob, A1, "a1", true);
  struct Row { const char *Name, *Text; int RC; bool Refused; };
  // The rows share their objects, so the order counts: "mine" is destroyed in the last row because
  // the modify row before it needs the reservation to exist. That way its refusal is about rights
  // and not about a missing object.
  const Row Rows[] = {
      {"own job cancel", "job:-:cancel", SUCCESS, false},
      {"other own job", "job:a2:modify:Variable=x:1", SUCCESS, false},
      {"own hold", "job:a2:modify:Hold=user", SUCCESS, false},
      {"another user's job", "job:b1:cancel", FAILURE, true},
      {"own job start", "job:-:start", FAILURE, true},
      {"own job complete", "job:-:complete", FAILURE, true},
      {"requirement attribute", "job:-:modify:ReqAttrs=a:b", FAILURE, true},
      {"generic resources", "job:-:modify:gres+=tape", FAILURE, true},
      {"node", "node:n1:modify:POWER=on", FAILURE, true},
      {"resource manager", "rm:rm1:modify:STATE=disabled", FAILURE, true},
      {"scheduler", "sched:-:vmmigrate", FAILURE, true},
      {"trigger", "trig:t.1:modify:Action=x", FAILURE, true},
      {"reservation modify", "rsv:mine:modify:ACL:USER==bob", FAILURE, true},
      {"another user's reservation", "rsv:theirs:destroy", FAILURE, true},
      {"own user's reservation", "rsv:mine:destroy", SUCCESS, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The message starts empty, so an allowed action is also shown to leave it empty.
    char Msg[1024] = "";
    EXPECT_EQ(R.RC, KTrigLaunchInternalAction(T, R.Text, nullptr, Msg));
    EXPECT_EQ(R.Refused ? "action not allowed for user trigger" : "", std::string(Msg));
  }
  // From here on the objects themselves are checked, because a refusal that came after the change
  // would still return the right code and message.
  EXPECT_FALSE(bmisset(&B1->IFlags, kjifCancel));
  EXPECT_EQ(krmsActive, RM->State);
  EXPECT_EQ(0, KJobHasGRes(A1, "tape", -1, nullptr));
  krsv_t *R = nullptr;
  EXPECT_EQ(SUCCESS, KRsvFind("theirs", &R));
  EXPECT_EQ(kjsRunning, A1->State) << "never started or stopped by the refusals";

  // A job group reaches only the user's members.
  for (kjob_t *J : {A2, B1}) {
    J->JGroup = new kjobgroup_t{};
    KUStrCpy(J->JGroup->Name, "mixed", sizeof(J->JGroup->Name));
  }
  char Msg[1024] = "";
  // The hold is of the batch kind because a2 already has a user hold from the table. The group is
  // handled member by member: bob's b1 is refused and makes the call fail, yet alice's a2 keeps
  // its new hold.
  EXPECT_EQ(FAILURE, KTrigLaunchInternalAction(T, "jgroup:mixed:modify:Hold=batch", nullptr, Msg));
  EXPECT_STREQ("action not allowed for user trigger", Msg);
  EXPECT_TRUE(bmisset(&A2->Hold, khBatch));
  EXPECT_FALSE(bmisset(&B1->Hold, khBatch));
}

} // namespace
