/*
 * Drives KJobPreempt and KJobDoPreemption with fake resource managers, triggers, node lists and
 * preemption rights, then checks what was called and how jobs, nodes and counters changed. The
 * fakes are plain functions that log into one global recorder, KJPR, and give the answers a test
 * has stored there, so a test sets the answers first, runs the call, then reads the log. The base
 * fixture installs the fakes and builds running jobs that hold processors on a node. A derived
 * fixture adds a waiting job and a crowded node, to test which running jobs are chosen to make
 * room. SetUp empties the recorder, and table-driven tests clear it again between cases as needed.
 */
#include "KJobPreempt.h"

#include <cstring>
#include <string>
#include <vector>

#include "KJobFind.h"
#include "KNL.h"
#include "KPar.h"
#include "KRMDir.h"
#include "../../rsv/KRsvTestModel.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the resource managers, triggers and node lists were asked, and how they answer.
struct KJobPreemptRecorder {
  std::vector<std::string> Calls; // "suspend j1 'why'", "cancel j1 'job preempted (why)'", ...
  // These are the managers' canned answers. Assigning a fresh KJobPreemptRecorder puts them back
  // to SUCCESS along with emptying the logs, so a test must set a FAILURE after such a reset, not
  // before it.
  int SuspendRC = SUCCESS, CheckpointRC = SUCCESS, RequeueRC = SUCCESS, CancelRC = SUCCESS;
  std::vector<std::string> Fired, Removed, Loaded, Armed;
  std::vector<int> ReportForce; // ForceUpdate of each preempt event
  std::vector<std::string> OffNL; // jobs taken off their nodes
  std::vector<std::string> Refuse; // preemptees the preemption rights refuse
  std::vector<std::string> Preempted; // jobs KJobPreempt acted on through a manager
};
KJobPreemptRecorder KJPR;

int KJobPreemptTestAnswer(const char *What, kjob_t *J, const char *Msg, int RC, char *EMsg,
                          int *SC)
{
  // The call is logged before the answer is looked at, so a refused request shows up in Calls too.
  // A null message is logged as '', the same as an empty one.
  KJPR.Calls.push_back(std::string(What) + " " + J->Name + " '" + ((Msg != nullptr) ? Msg : "") +
                       "'");
  // Only a FAILURE touches the caller's buffers. On success they stay as they were, which lets a
  // test tell a message written by KJobPreempt from one written by a manager.
  if (RC == FAILURE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, (std::string(What) + " refused by manager").c_str(), KMAX_LINE);
    if (SC != nullptr)
      *SC = kscRemoteFailure;
  }
  return RC;
}

int KJobPreemptTestSuspend(kjob_t *J, const char *Msg, char *EMsg, int *SC)
{
  return KJobPreemptTestAnswer("suspend", J, Msg, KJPR.SuspendRC, EMsg, SC);
}

int KJobPreemptTestCheckpoint(kjob_t *J, kbool_t Terminate, const char *Msg, char *EMsg, int *SC)
{
  // Checked here because the log has no room for the flag: a preemption by checkpoint must also
  // ask for the job to be ended.
  EXPECT_EQ(TRUE, Terminate);
  return KJobPreemptTestAnswer("checkpoint", J, Msg, KJPR.CheckpointRC, EMsg, SC);
}

int KJobPreemptTestRequeue(kjob_t *J, kjob_t **, const char *Msg, char *EMsg, int *SC)
{
  return KJobPreemptTestAnswer("requeue", J, Msg, KJPR.RequeueRC, EMsg, SC);
}

int KJobPreemptTestCancel(kjob_t *J, const char *Msg, kbool_t, char *EMsg, KStatusCodeEnum *)
{
  // The cancel call reports its status through a different type than the other three, so no status
  // pointer is passed on and a refused cancel leaves only the text and the return code.
  return KJobPreemptTestAnswer("cancel", J, Msg, KJPR.CancelRC, EMsg, nullptr);
}

int KJobPreemptTestFire(ktrig_t *T)
{
  KJPR.Fired.push_back(T->Name);
  EXPECT_EQ(kxoJob, T->OType) << "a job trigger runs as the job's";
  // A trigger must have its owning object and type set before it is fired; the test triggers are
  // created without them, so the code that fires them has to fill them in.
  EXPECT_NE(nullptr, T->O);
  return SUCCESS;
}

int KJobPreemptTestRemove(ktrig_t *T, const char *, kbool_t)
{
  // Only the name is noted. The record stays allocated and stays in the job's list, so the pointer
  // remains valid for whoever holds it until TearDown frees it.
  KJPR.Removed.push_back(T->Name);
  return SUCCESS;
}

// Keeps the records it makes so they outlive the jobs' lists.
std::vector<ktrig_t *> KJobPreemptTrigs;

ktrig_t *KJobPreemptTestTrig(kjob_t *J, const char *Name, long Offset,
                             KTrigStateEnum State = ktsNONE)
{
  auto *T = new ktrig_t{};
  // The name comes from strdup and the record from new, so TearDown must pair them with free and
  // delete respectively.
  T->Name = strdup(Name);
  T->Offset = Offset;
  T->State = State;
  KJobPreemptTrigs.push_back(T);
  // The list is made on the first trigger of a job and holds pointers, hence the element size of
  // void *.
  if (J->Triggers == nullptr) {
    J->Triggers = new karray_t{};
    KUArrayListCreate(J->Triggers, sizeof(void *), 4);
  }
  KUArrayListAppendPtr(J->Triggers, T);
  return T;
}

int KJobPreemptTestLoad(karray_t **TList, const char *Text, kbool_t Add, kbool_t CheckOnly,
                        KXMLOTypeEnum OType, const char *OName, karray_t *, char *)
{
  KJPR.Loaded.push_back(Text);
  EXPECT_TRUE(Add);
  EXPECT_FALSE(CheckOnly);
  EXPECT_EQ(kxoJob, OType);
  kjob_t *J = nullptr;
  EXPECT_EQ(SUCCESS, KJobFind(OName, &J, kjsmBasic));
  // The list handed in must be the job's own, since the new trigger has to be found there
  // afterwards to be armed.
  EXPECT_EQ(&J->Triggers, TList);
  // Text is logged but not parsed: the trigger gets an offset of 300 whatever the text says. A
  // test that wants another grace time must therefore compare the logged text or the job's limit,
  // not this record.
  KJobPreemptTestTrig(J, "termpreempt", 300);
  return SUCCESS;
}

int KJobPreemptTestArm(ktrig_t *T, kbool_t)
{
  KJPR.Armed.push_back(T->Name);
  return SUCCESS;
}

int KJobPreemptTestReport(void *, const char *, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                          unsigned long, unsigned char Force)
{
  EXPECT_EQ(kxoJob, OType);
  EXPECT_EQ(ktetPreempt, EType);
  // The remaining arguments are ignored; Force is kept because it tells an immediate preemption
  // (TRUE) from one that waits for a grace time (FALSE).
  KJPR.ReportForce.push_back(Force);
  return SUCCESS;
}

int KJobPreemptTestOffNL(kjob_t *J)
{
  KJPR.OffNL.push_back(J->Name);
  return SUCCESS;
}

int KJobPreemptTestCan(kjob_t *, kjob_t *PJ, long, const kpar_t *, char *)
{
  // The second job is the one to be preempted, and its name alone decides. The preemptor, the time
  // and the partition play no part, so an empty Refuse list grants every request.
  for (const auto &R : KJPR.Refuse)
    if (R == PJ->Name)
      return FAILURE;
  return SUCCESS;
}

kbool_t KJobPreemptTestSROwner(const kjob_t *, const knode_t *)
{
  // With no job owning a reservation on a node, the outcome of a test rests on rights, resources
  // and limits alone.
  return FALSE;
}

class KJobPreemptTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    // The base fixture goes first because Node() below needs its state. The recorder, manager
    // calls and preempt calls are then set anew, so no test sees the log or answers of the one
    // before.
    KRsvTest::SetUp();
    KStatReset();
    KJPR = KJobPreemptRecorder{};
    krmdir_t D{};
    D.JobSuspend = KJobPreemptTestSuspend;
    D.JobCheckpoint = KJobPreemptTestCheckpoint;
    D.JobRequeue = KJobPreemptTestRequeue;
    D.JobCancel = KJobPreemptTestCancel;
    KRMDirSet(&D);
    const kjobpreemptcalls_t C{KJobPreemptTestLoad,   KJobPreemptTestArm,
                               KJobPreemptTestFire,   KJobPreemptTestRemove,
                               KJobPreemptTestReport, KJobPreemptTestOffNL,
                               KJobPreemptTestCan,    KJobPreemptTestSROwner};
    KJobPreemptSetCalls(&C);
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    N1 = Node("n1", 8);
  }
  void TearDown() override
  {
    // The fakes are taken out before the base fixture is torn down, and the trigger records are
    // freed after it, as jobs may point to them until then.
    KJobPreemptSetCalls(nullptr);
    KRMDirSet(nullptr);
    KRsvTest::TearDown();
    KStatReset();
    for (ktrig_t *T : KJobPreemptTrigs) {
      free(T->Name);
      delete T;
    }
    KJobPreemptTrigs.clear();
  }

  // A running job with TC tasks of Procs processors on N (dedicated there).
  kjob_t *Running(const char *Name, knode_t *N, int TC = 1, int Procs = 1)
  {
    kjob_t *J = Job(Name, Procs, TC);
    // Both the actual and the expected state are set, so the job looks settled rather than in the
    // middle of a change.
    J->State = J->EState = kjsRunning;
    J->StartTime = KTEST_NOW - 100;
    J->PSDedicated = 500.0;
    J->WCLimit = 3600;
    // The same placement is written to the job's list and to that of its first request, each
    // closed by a terminator at index 1. The two must agree, since code may walk either of them.
    KNLSetNodeAtIndex(&J->NodeList, 0, N);
    KNLSetTCAtIndex(&J->NodeList, 0, TC);
    KNLTerminateAtIndex(&J->NodeList, 1);
    KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N);
    KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, TC);
    KNLTerminateAtIndex(&J->Req[0]->NodeList, 1);
    // Processors move from available to dedicated, TC * Procs of them: 2 tasks of 4 on an
    // 8-processor node leave 0 available, which makes the node busy below. Several jobs may be put
    // on one node, and nothing here stops the available count from going under zero. Memory is not
    // accounted for.
    N->DRes.Procs += TC * Procs;
    N->ARes.Procs -= TC * Procs;
    N->JMap[Name] = TC;
    N->State = N->EState = (N->ARes.Procs > 0) ? knsActive : knsBusy;
    return J;
  }

  knode_t *N1 = nullptr;
};

// The policy each request ends in, through the fallbacks and the managers' answers.
TEST_F(KJobPreemptTest, PoliciesAndFallbacks)
{
  // The note starts with a space because the check puts "job <name>" in front of it.
  const std::string SNote = " not suspendable, preempt policy temporarily changed to requeue\n";
  struct Case {
    const char *Name;
    KPreemptPolicyEnum Policy;
    bool Suspendable, Restartable;
    int SuspendRC, CheckpointRC, RequeueRC, CancelRC;
    int Want;
    std::vector<std::string> Calls; // manager calls, "<what> <job>" ('reason' left out)
    KJobStateEnum State;
    std::string Note; // "" = none; else the note after "job <name>"
    bool Failed;      // kjifPreemptFailed
  };
  // Checkpoint, cancel and overcommit expect the job still to be kjsRunning, while suspend and
  // requeue change the state themselves. A refused requeue goes on to cancel and counts as a
  // success, but a refused suspend, checkpoint or cancel ends there with the failed flag. Migrate
  // returns FALSE without calling a manager and without that flag.
  const std::vector<Case> Cases = {
      {"suspend", kppSuspend, true, true, SUCCESS, SUCCESS, SUCCESS, SUCCESS, TRUE,
       {"suspend"}, kjsSuspended, "", false},
      {"suspend->requeue", kppSuspend, false, true, SUCCESS, SUCCESS, SUCCESS, SUCCESS, TRUE,
       {"requeue"}, kjsIdle, SNote, false},
      {"suspend->cancel", kppSuspend, false, false, SUCCESS, SUCCESS, SUCCESS, SUCCESS, TRUE,
       {"cancel"}, kjsRunning,
       " not suspendable or requeueable, preempt policy temporarily changed to cancel\n", false},
      {"requeue->cancel", kppRequeue, true, false, SUCCESS, SUCCESS, SUCCESS, SUCCESS, TRUE,
       {"cancel"}, kjsRunning, " not requeueable, preempt policy temporarily changed to cancel\n",
       false},
      {"refused requeue cancels", kppRequeue, false, true, SUCCESS, SUCCESS, FAILURE, SUCCESS,
       TRUE, {"requeue", "cancel"}, kjsRunning, "", false},
      {"checkpoint", kppCheckpoint, false, false, SUCCESS, SUCCESS, SUCCESS, SUCCESS, TRUE,
       {"checkpoint"}, kjsRunning, "", false},
      {"overcommit", kppOvercommit, false, false, SUCCESS, SUCCESS, SUCCESS, SUCCESS, TRUE, {},
       kjsRunning, "", false},
      {"migrate unsupported", kppMigrate, true, true, SUCCESS, SUCCESS, SUCCESS, SUCCESS, FALSE,
       {}, kjsRunning, "", false},
      {"suspend refused", kppSuspend, true, true, FAILURE, SUCCESS, SUCCESS, SUCCESS, FALSE,
       {"suspend"}, kjsRunning, "", true},
      {"checkpoint refused", kppCheckpoint, true, true, SUCCESS, FAILURE, SUCCESS, SUCCESS,
       FALSE, {"checkpoint"}, kjsRunning, "", true},
      {"cancel refused", kppCancel, true, true, SUCCESS, SUCCESS, SUCCESS, FAILURE, FALSE,
       {"cancel"}, kjsRunning, "", true},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJPR.Calls.clear();
    KJPR.SuspendRC = C.SuspendRC;
    KJPR.CheckpointRC = C.CheckpointRC;
    KJPR.RequeueRC = C.RequeueRC;
    KJPR.CancelRC = C.CancelRC;
    // Jobs of earlier cases stay on the node, so each case needs a name of its own: p0, p1 and so
    // on.
    const std::string Name = "p" + std::to_string(K++);
    kjob_t *J = Running(Name.c_str(), N1);
    if (C.Suspendable)
      bmset(&J->Flags, kjfSuspendable);
    if (C.Restartable)
      bmset(&J->Flags, kjfRestartable);
    // The buffer starts with text in it so that the check for an empty string also proves that
    // KJobPreempt clears it.
    char EMsg[KMAX_LINE] = "stale";
    int SC = kscNoError;
    EXPECT_EQ(C.Want, KJobPreempt(J, nullptr, nullptr, "why", C.Policy, FALSE, nullptr, EMsg, &SC));
    std::vector<std::string> Calls;
    // Cuts each entry at its first space: "requeue p1 'why'" becomes "requeue".
    for (const auto &L : KJPR.Calls)
      Calls.push_back(L.substr(0, L.find(' ')));
    EXPECT_EQ(C.Calls, Calls);
    EXPECT_EQ(C.State, J->State);
    EXPECT_EQ(C.Failed, bmisset(&J->IFlags, kjifPreemptFailed) == TRUE);
    // Expected in refused and unsupported cases too, so this substate means that preemption was
    // tried, not that it worked.
    EXPECT_EQ(kjsstPreempted, J->SubState);
    if (!C.Note.empty()) {
      EXPECT_EQ("job " + Name + C.Note, EMsg);
      // A changed policy still returns TRUE; the caller learns of the change only from this code
      // and the note.
      EXPECT_EQ(kscPartial, SC);
    } else if (C.Failed) {
      EXPECT_NE(nullptr, strstr(EMsg, "refused by manager")) << EMsg;
    } else {
      // This also covers the refused requeue that ended in a cancel: the manager's refusal text
      // must not be left behind once the fallback has worked.
      EXPECT_STREQ("", EMsg);
    }
  }
}

// The messages handed to the managers: the caller's reason, and the cancel text naming it.
TEST_F(KJobPreemptTest, ReasonReachesTheManager)
{
  kjob_t *J = Running("j1", N1);
  EXPECT_EQ(TRUE, KJobPreempt(J, nullptr, nullptr, "make room", kppCancel, FALSE, nullptr,
                              nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"cancel j1 'job preempted (make room)'"}, KJPR.Calls);
  kjob_t *J2 = Running("j2", N1);
  bmset(&J2->Flags, kjfSuspendable);
  EXPECT_EQ(TRUE, KJobPreempt(J2, nullptr, nullptr, nullptr, kppSuspend, FALSE, nullptr, nullptr,
                              nullptr));
  EXPECT_EQ("suspend j2 ''", KJPR.Calls.back());
}

// With no policy asked, the job's QoS policy holds, else the scheduler's.
TEST_F(KJobPreemptTest, PolicySources)
{
  kjob_t *J = Running("j1", N1);
  bmset(&J->Flags, kjfSuspendable);
  // The scheduler's policy differs from the QoS one, so the call that was made shows which source
  // won. j1 takes suspend from its QoS; j2 has a QoS with kppNONE and falls through to checkpoint.
  KSched.PreemptPolicy = kppCheckpoint;
  kqos_t Q{};
  Q.PreemptPolicy = kppSuspend;
  J->Credential.Q = &Q;
  EXPECT_EQ(TRUE, KJobPreempt(J, nullptr, nullptr, "x", kppNONE, FALSE, nullptr, nullptr, nullptr));
  kjob_t *J2 = Running("j2", N1);
  Q.PreemptPolicy = kppNONE;
  J2->Credential.Q = &Q;
  EXPECT_EQ(TRUE, KJobPreempt(J2, nullptr, nullptr, "x", kppNONE, FALSE, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"suspend j1 'x'", "checkpoint j2 'x'"}), KJPR.Calls);
  // Q lives on this function's stack, so the jobs must let go of it before the fixture tears them
  // down.
  J->Credential.Q = J2->Credential.Q = nullptr;
}

TEST_F(KJobPreemptTest, OnlyActiveJobs)
{
  kjob_t *J = Job("idle1");
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(FALSE, KJobPreempt(J, nullptr, nullptr, "x", kppCancel, FALSE, nullptr, EMsg, nullptr));
  EXPECT_STREQ("cannot preempt non-active job", EMsg);
  // The refusal must come before anything is changed: no manager call, no preempted substate and
  // no count. A null job is turned down in the same way, with FALSE.
  EXPECT_TRUE(KJPR.Calls.empty());
  EXPECT_NE(kjsstPreempted, J->SubState);
  EXPECT_EQ(0, KStat.TotalPreemptJobs);
  EXPECT_EQ(FALSE, KJobPreempt(nullptr, nullptr, nullptr, "x", kppCancel, FALSE, nullptr, EMsg,
                               nullptr));
}

// A requeued job is back in the queue and off its nodes, which show the freed processors.
TEST_F(KJobPreemptTest, RequeueReturnsJobToQueue)
{
  kjob_t *J = Running("j1", N1, 2, 2);
  kjob_t *Other = Running("j2", N1, 1, 1);
  (void)Other;
  bmset(&J->Flags, kjfRestartable);
  bmset(&J->SysFlags, kjfBackfill);
  bmset(&J->IFlags, kjifRanProlog);
  J->AWallTime = 100;
  J->Alloc.TC = 2;
  kjob_t *P = Job("big");
  // The clock is moved on by 5 so that the queue time below can be seen to come from the moment of
  // preemption and not from an older stamp.
  KSched.Time = KTEST_NOW + 5;
  EXPECT_EQ(TRUE, KJobPreempt(J, P, nullptr, "x", kppRequeue, FALSE, nullptr, nullptr, nullptr));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(0UL, J->StartTime);
  EXPECT_EQ(0, J->AWallTime);
  EXPECT_EQ(0, J->Alloc.TC);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 5), J->SystemQueueTime);
  EXPECT_FALSE(bmisset(&J->SysFlags, kjfBackfill));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifRanEpilog));
  EXPECT_EQ(std::vector<std::string>{"j1"}, KJPR.OffNL);
  // j1 held 2 * 2 = 4 processors and j2 holds 1, so dedicated goes from 5 to 1 and available from
  // 3 to 7. The fake that takes the job off its nodes changes no numbers, so these come from
  // KJobPreempt. j2 keeps the node active rather than idle.
  EXPECT_EQ(1, N1->DRes.Procs);
  EXPECT_EQ(7, N1->ARes.Procs);
  EXPECT_EQ(knsActive, N1->State);
  EXPECT_EQ(knsActive, N1->EState);
  EXPECT_EQ(1, KStat.TotalPreemptJobs);
  EXPECT_DOUBLE_EQ(500.0, KStat.TotalPHPreempted);
  EXPECT_EQ(1, J->PreemptCount);
  EXPECT_EQ(1, KSched.JobPreempteePerIterationCounter);
  // The dedicated time is added to the statistics first and then cleared, so a job that runs again
  // is not counted twice for the same 500.
  EXPECT_DOUBLE_EQ(0.0, J->PSDedicated);
  EXPECT_EQ(KSched.Iteration, P->PreemptIteration);
  EXPECT_EQ(std::vector<int>{TRUE}, KJPR.ReportForce);
}

// Node states after the release, and what moves under each access policy and usage tracking.
TEST_F(KJobPreemptTest, ResourcesGoBackToNodes)
{
  struct Case {
    const char *Name;
    KNodeAccessPolicyEnum NAP;
    kbool_t Track;
    int WantDedProcs, WantAvailProcs;
    long WantDedMem;
    KNodeStateEnum WantState;
  };
  const std::vector<Case> Cases = {
      {"shared", knacShared, FALSE, 0, 8, 0, knsIdle},
      {"single job: whole node", knacSingleJob, FALSE, 0, 8, 0, knsIdle},
      {"tracked suspension keeps memory", knacShared, TRUE, 0, 8, 200, knsIdle},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KSched.TrackSuspendedJobUsage = C.Track;
    const std::string NName = "m" + std::to_string(K);
    knode_t *N = Node(NName.c_str(), 8);
    N->CRes.Mem = N->ARes.Mem = 1000;
    const std::string JName = "r" + std::to_string(K++);
    kjob_t *J = Running(JName.c_str(), N, 2, 4);
    J->Req[0]->NAccessPolicy = C.NAP;
    J->Req[0]->DRes.Mem = 100;
    // Running() books processors only, so memory is booked by hand: 2 tasks of 100 make 200
    // dedicated and 800 available out of 1000.
    N->DRes.Mem = 200;
    N->ARes.Mem = 800;
    EXPECT_EQ(knsBusy, N->State);
    // Overcommit calls no manager, which leaves the release of resources as the thing under test.
    // With tracking on, the 200 of memory stays dedicated, yet the node is idle because its 8
    // processors are free.
    EXPECT_EQ(TRUE, KJobPreempt(J, nullptr, nullptr, "x", kppOvercommit, FALSE, nullptr, nullptr,
                                nullptr));
    EXPECT_EQ(C.WantDedProcs, N->DRes.Procs);
    EXPECT_EQ(C.WantAvailProcs, N->ARes.Procs);
    EXPECT_EQ(C.WantDedMem, N->DRes.Mem);
    EXPECT_EQ(C.WantState, N->State);
    EXPECT_EQ(C.WantState, N->EState);
  }
}

// The minimum suspension: the administrator's applies to administrator requests only.
TEST_F(KJobPreemptTest, SuspensionMinimumTime)
{
  kjob_t *A = Running("adm", N1);
  kjob_t *S = Running("sch", N1);
  bmset(&A->Flags, kjfSuspendable);
  bmset(&S->Flags, kjfSuspendable);
  EXPECT_EQ(TRUE, KJobPreempt(A, nullptr, nullptr, "x", kppSuspend, TRUE, nullptr, nullptr, nullptr));
  EXPECT_EQ(TRUE, KJobPreempt(S, nullptr, nullptr, "x", kppSuspend, FALSE, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, A->SysSMinTime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 60), A->SysSMinTime[0]);
  // No minimum is stored for a scheduler request while the partition has none set. Once
  // JobMinSTime is 30, the same kind of request gets an end time of now + 30.
  EXPECT_EQ(nullptr, S->SysSMinTime);
  kjob_t *S2 = Running("sch2", N1);
  bmset(&S2->Flags, kjfSuspendable);
  KPar[0].JobMinSTime = 30;
  EXPECT_EQ(TRUE, KJobPreempt(S2, nullptr, nullptr, "x", kppSuspend, FALSE, nullptr, nullptr, nullptr));
  ASSERT_NE(nullptr, S2->SysSMinTime);
  EXPECT_EQ(static_cast<unsigned long>(KTEST_NOW + 30), S2->SysSMinTime[0]);
}

// A manager flagged for preemption testing: the job is only marked.
TEST_F(KJobPreemptTest, PreemptionTestingManager)
{
  krm_t R{};
  bmset(&R.Flags, krmfPreemptionTesting);
  kjob_t *J = Running("j1", N1);
  J->DestinationRM = &R;
  EXPECT_EQ(TRUE, KJobPreempt(J, nullptr, nullptr, "x", kppCancel, FALSE, nullptr, nullptr, nullptr));
  EXPECT_EQ(kjsstPreempted, J->SubState);
  EXPECT_TRUE(KJPR.Calls.empty());
  EXPECT_EQ(0, KStat.TotalPreemptJobs);
  // The call reports TRUE although the job still holds its processor and no counter moved, so the
  // return value alone does not show that resources were freed.
  EXPECT_EQ(1, N1->DRes.Procs);
  J->DestinationRM = nullptr;
}

// The cancel path counts the preemption but not against the job.
TEST_F(KJobPreemptTest, CancelCounts)
{
  kjob_t *J = Running("j1", N1);
  kjob_t *P = Job("big");
  EXPECT_EQ(TRUE, KJobPreempt(J, P, nullptr, "x", kppCancel, FALSE, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, KStat.TotalPreemptJobs);
  EXPECT_DOUBLE_EQ(500.0, KStat.TotalPHPreempted);
  // Unlike a requeue, which raises this to 1, a cancel leaves the job's own count at 0, while the
  // totals and the per-iteration counter go up in both.
  EXPECT_EQ(0, J->PreemptCount);
  EXPECT_EQ(1, KSched.JobPreempteePerIterationCounter);
  EXPECT_EQ(KSched.Iteration, P->PreemptIteration);
}

// A termination-signal trigger fires at once; with a grace time the cancel waits for it.
TEST_F(KJobPreemptTest, TerminationSignalDefersCancel)
{
  kjob_t *J = Running("j1", N1);
  KJobPreemptTestTrig(J, "termsignal", -300);
  EXPECT_EQ(TRUE, KJobPreempt(J, nullptr, nullptr, "x", kppCancel, FALSE, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"termsignal"}, KJPR.Fired);
  EXPECT_EQ(std::vector<std::string>{"termsignal"}, KJPR.Removed);
  EXPECT_EQ(std::vector<std::string>{
                "atype=internal,action=job:-:cancel,etype=preempt,offset=300,name=termpreempt"},
            KJPR.Loaded);
  EXPECT_EQ(std::vector<std::string>{"termpreempt"}, KJPR.Armed);
  // The signal's offset of -300 gives a grace of 300, and the limit of 3600 is cut down to it. The
  // loaded trigger carries the same 300 and does the cancel later, which is why no manager is
  // called now although the preemption is already counted.
  EXPECT_EQ(300, J->WCLimit);
  EXPECT_TRUE(bmisset(&J->IFlags, kjifWasCanceled));
  EXPECT_TRUE(bmisset(&J->IFlags, kjifRequestForceCancel));
  EXPECT_TRUE(KJPR.Calls.empty()) << "no cancel now";
  EXPECT_EQ(std::vector<int>{FALSE}, KJPR.ReportForce);
  EXPECT_EQ(1, KStat.TotalPreemptJobs);
}

TEST_F(KJobPreemptTest, TerminationTriggerCases)
{
  struct Case {
    const char *Name;
    long SignalOffset;          // 0 with no signal trigger wanted: -1 means none
    KTrigStateEnum SignalState;
    bool HasTermPreempt;
    KTrigStateEnum TermPreemptState;
    long WCLimit;
    std::vector<std::string> Fired, Removed;
    bool CancelNow;
    long WantWCLimit;
  };
  // A signal that was already sent is not fired again, but its offset of -120 still cuts the limit
  // from 3600 to 120. The limit is only ever lowered here: with a grace of 300, a limit of 100
  // stays 100. A pending termpreempt trigger leaves everything alone, and a finished one is
  // removed and the cancel goes out.
  const std::vector<Case> Cases = {
      {"no grace: signal then cancel", 0, ktsNONE, false, ktsNONE, 3600, {"termsignal"},
       {"termsignal"}, true, 3600},
      {"signal already sent", -120, ktsSuccessful, false, ktsNONE, 3600, {}, {}, false, 120},
      {"short limit kept", -300, ktsNONE, false, ktsNONE, 100, {"termsignal"}, {"termsignal"},
       false, 100},
      {"grace trigger done: cancel now", -1, ktsNONE, true, ktsSuccessful, 3600, {},
       {"termpreempt"}, true, 3600},
      {"grace trigger pending: wait", -1, ktsNONE, true, ktsNONE, 3600, {}, {}, false, 3600},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJPR = KJobPreemptRecorder{};
    const std::string Name = "t" + std::to_string(K++);
    kjob_t *J = Running(Name.c_str(), N1);
    J->WCLimit = C.WCLimit;
    // Only -1 leaves the signal trigger out. An offset of 0 still adds one, with no grace, so it
    // is fired and the cancel follows at once.
    if (C.SignalOffset != -1)
      KJobPreemptTestTrig(J, "termsignal", C.SignalOffset, C.SignalState);
    if (C.HasTermPreempt)
      KJobPreemptTestTrig(J, "termpreempt", 60, C.TermPreemptState);
    EXPECT_EQ(TRUE,
              KJobPreempt(J, nullptr, nullptr, "x", kppCancel, FALSE, nullptr, nullptr, nullptr));
    EXPECT_EQ(C.Fired, KJPR.Fired);
    EXPECT_EQ(C.Removed, KJPR.Removed);
    EXPECT_EQ(C.CancelNow ? 1u : 0u, KJPR.Calls.size());
    // The event is forced exactly when the cancel is sent now; a deferred one is reported without
    // force.
    EXPECT_EQ(std::vector<int>{C.CancelNow ? TRUE : FALSE}, KJPR.ReportForce);
    EXPECT_EQ(C.WantWCLimit, J->WCLimit);
  }
}

// Preemptor-centric: on each allocated node just enough jobs go, in name order.
class KJobDoPreemptionTest : public KJobPreemptTest {
 protected:
  void SetUp() override
  {
    KJobPreemptTest::SetUp();
    // KJobDoPreemption is given no policy, so it has to come from the scheduler. Suspend is used
    // because the jobs below are flagged suspendable and the log then names them.
    KSched.PreemptPolicy = kppSuspend;
    N2 = Node("n2", 4);
    // Created out of order, so a result in name order cannot come from the order of creation. The
    // three take 3 of the 4 processors, leaving 1 free.
    for (const char *Name : {"c", "a", "b"}) {
      kjob_t *J = Running(Name, N2);
      bmset(&J->Flags, kjfSuspendable);
    }
    // The waiting job wants 2 tasks of 1 processor on n2, one more than is free. The node is only
    // listed in its request; nothing is dedicated to it.
    P = Job("big", 1, 2);
    KNLSetNodeAtIndex(&P->Req[0]->NodeList, 0, N2);
    KNLSetTCAtIndex(&P->Req[0]->NodeList, 0, 2);
    KNLTerminateAtIndex(&P->Req[0]->NodeList, 1);
  }
  std::vector<std::string> Suspended()
  {
    std::vector<std::string> Out;
    for (const auto &L : KJPR.Calls)
      if (L.rfind("suspend ", 0) == 0)
        Out.push_back(L.substr(8, L.find(' ', 8) - 8));
    return Out;
  }
  knode_t *N2 = nullptr;
  kjob_t *P = nullptr;
};

TEST_F(KJobDoPreemptionTest, JustEnoughInNameOrder)
{
  char EMsg[KMAX_LINE] = "";
  EXPECT_EQ(TRUE, KJobDoPreemption(P, EMsg)) << EMsg;
  // One processor is missing and "a" gives back exactly one, so "b" and "c" stay; available goes
  // from 1 to 2. The preemptor's name is handed on as the reason.
  EXPECT_EQ(std::vector<std::string>{"a"}, Suspended());
  EXPECT_EQ("suspend a 'big'", KJPR.Calls.front());
  EXPECT_TRUE(bmisset(&P->Flags, kjfPreempted));
  EXPECT_TRUE(bmisset(&P->SpecFlags, kjfPreempted));
  EXPECT_EQ(2, N2->ARes.Procs);
}

TEST_F(KJobDoPreemptionTest, SingleJobTakesEveryone)
{
  P->Req[0]->NAccessPolicy = knacSingleJob;
  EXPECT_EQ(TRUE, KJobDoPreemption(P, nullptr));
  // The node must be emptied, so all three go even though one would free enough processors.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Suspended());
}

TEST_F(KJobDoPreemptionTest, Failures)
{
  struct Case {
    const char *Name;
    int MaxPerIteration, DoneThisIteration;
    std::vector<std::string> Refuse;
    int SuspendRC;
    long PreempteeMemOnly; // >0: the preemptees ask memory only
    std::vector<std::string> WantSuspended;
  };
  // A limit of 0 does not stop preemption, while 3 done out of 3 does. When suspending "a" fails,
  // "b" and "c" are not tried. In the last case only "c" may be taken, giving 1 + 1 = 2 of the 3
  // wanted, so the result is FALSE although "c" has already been suspended.
  const std::vector<Case> Cases = {
      {"limit reached", 3, 3, {}, SUCCESS, 0, {}},
      {"refused rights leave node short", 0, 0, {"a", "b", "c"}, SUCCESS, 0, {}},
      {"preemption fails", 0, 0, {}, FAILURE, 0, {"a"}},
      {"no shared resource kind", 0, 0, {}, SUCCESS, 100, {}},
      {"not enough even with all", 0, 0, {"a", "b"}, SUCCESS, 0, {"c"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJPR = KJobPreemptRecorder{};
    KJPR.Refuse = C.Refuse;
    KJPR.SuspendRC = C.SuspendRC;
    KSched.MaxJobPreemptPerIteration = C.MaxPerIteration;
    KSched.JobPreempteePerIterationCounter = C.DoneThisIteration;
    for (const char *Name : {"a", "b", "c"}) {
      kjob_t *J = nullptr;
      ASSERT_EQ(SUCCESS, KJobFind(Name, &J, kjsmBasic));
      // An earlier case may have left the job suspended, and only running jobs can be preempted
      // again.
      J->State = kjsRunning;
      if (C.PreempteeMemOnly > 0) {
        J->Req[0]->DRes = kcres_t{};
        J->Req[0]->DRes.Mem = C.PreempteeMemOnly;
      }
    }
    // The count of 3 is not put back to 2, so this case has to stay last or the ones after it
    // would start with a larger demand.
    if (std::string(C.Name) == "not enough even with all")
      KNLSetTCAtIndex(&P->Req[0]->NodeList, 0, 3);
    EXPECT_EQ(FALSE, KJobDoPreemption(P, nullptr));
    EXPECT_EQ(C.WantSuspended, Suspended());
    for (const char *Name : {"a", "b", "c"}) {
      kjob_t *J = nullptr;
      ASSERT_EQ(SUCCESS, KJobFind(Name, &J, kjsmBasic));
      J->Req[0]->DRes = kcres_t{};
      J->Req[0]->DRes.Procs = 1;
    }
    // Restores the starting point of 3 dedicated and 1 free, since a case that suspended a job has
    // changed the node.
    N2->DRes.Procs = 3;
    N2->ARes.Procs = 1;
  }
}

TEST_F(KJobDoPreemptionTest, AlreadyPreemptingAndRoomyNodes)
{
  // A job that preempted and waits in retry on its reservation is already preempting.
  static krsv_t Held{};
  KSched.GuaranteedPreemption = TRUE;
  KPar[0].JobRetryTime = 2;
  bmset(&P->Flags, kjfPreempted);
  P->InRetry = TRUE;
  P->Rsv = &Held;
  // The limit is used up, which by itself gives FALSE. The TRUE below thus shows that the test for
  // a job already preempting comes before the limit.
  KSched.MaxJobPreemptPerIteration = 1;
  KSched.JobPreempteePerIterationCounter = 1;
  EXPECT_EQ(TRUE, KJobDoPreemption(P, nullptr));
  // The retry setup is undone so that the next call goes through the normal path and is decided by
  // the free processor alone.
  P->Rsv = nullptr;
  P->InRetry = FALSE;
  bmunset(&P->Flags, kjfPreempted);
  KPar[0].JobRetryTime = 0;
  KSched.MaxJobPreemptPerIteration = 0;
  KNLSetTCAtIndex(&P->Req[0]->NodeList, 0, 1); // one free processor is enough
  EXPECT_EQ(TRUE, KJobDoPreemption(P, nullptr));
  // Covers both calls above: neither the job waiting in retry nor the one that already fits may
  // cause a suspension.
  EXPECT_TRUE(KJPR.Calls.empty());
  EXPECT_EQ(FALSE, KJobDoPreemption(nullptr, nullptr));
}

} // namespace
