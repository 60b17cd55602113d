#include "KSysCheck.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KCache.h"
#include "KClass.h"
#include "KDocDir.h"
#include "KCred.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLimitEnforce.h"
#include "KMB.h"
#include "KJobBlock.h"
#include "KJobTransQuery.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeStatus.h"
#include "KNodeTrans.h"
#include "KOTransition.h"
#include "KQueueCheckStatus.h"
#include "KPar.h"
#include "KRMDir.h"
#include "KRsvRegister.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSysLoopDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// What the resource managers were asked and what was reported or mailed.
struct KSysCheckRecorder {
  std::vector<std::string> Calls; // "cancel j1 'msg'", "requeue j1", "event", "admin mail", ...
  std::vector<std::string> Events;
};
KSysCheckRecorder KSCR;

int KSysCheckTestCancel(kjob_t *J, const char *Msg, kbool_t, char *, KStatusCodeEnum *)
{
  KSCR.Calls.push_back(std::string("cancel ") + J->Name + " '" + ((Msg != nullptr) ? Msg : "") +
                       "'");
  return SUCCESS;
}

int KSysCheckTestRequeue(kjob_t *J, kjob_t **, const char *, char *, int *)
{
  KSCR.Calls.push_back(std::string("requeue ") + J->Name);
  return SUCCESS;
}

int KSysCheckTestEvent(const char *Msg, KSchedActionEnum AType, int Prio)
{
  EXPECT_EQ(kactNONE, AType);
  EXPECT_EQ(1, Prio);
  KSCR.Events.push_back(Msg);
  KSCR.Calls.push_back("event");
  return SUCCESS;
}

int KSysCheckTestAdminMail(const char *Subject, const char *Msg)
{
  EXPECT_NE(nullptr, Subject);
  EXPECT_NE(nullptr, Msg);
  KSCR.Calls.push_back("admin mail");
  return SUCCESS;
}

int KSysCheckTestJobMail(const kjob_t *J, const char *Subject, const char *Msg)
{
  KSCR.Calls.push_back(std::string("mail ") + J->Name + " '" + Subject + "' '" + Msg + "'");
  return SUCCESS;
}

// Where the node-failure policy of a fixture is set.
enum KSysCheckSource { kscsNone, kscsJob, kscsClass, kscsClassMaster, kscsNodePar, kscsGlobalPar,
                       kscsSched, kscsSchedMaster };

// How the job's node looks to its resource managers.
enum KSysCheckNode { ksnUp, ksnDown, ksnNoRMState };

class KSysCheckTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KRMTableReset();
    KSCR = KSysCheckRecorder{};
    krmdir_t D{};
    D.JobCancel = KSysCheckTestCancel;
    D.JobRequeue = KSysCheckTestRequeue;
    KRMDirSet(&D);
    const ksyscheckcalls_t C{KSysCheckTestEvent, KSysCheckTestAdminMail, KSysCheckTestJobMail};
    KSysCheckSetCalls(&C);
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KUStrCpy(KSched.MsgErrHeader, "kuvo_ERROR", sizeof(KSched.MsgErrHeader));
    KSched.EnableHighThroughput = TRUE; // the cache export is not what these tests look at
    KSched.ARFDuration = 300;
  }
  void TearDown() override
  {
    KSysCheckSetCalls(nullptr);
    KRMDirSet(nullptr);
    KRMTableReset();
    if (Class != nullptr)
      Class->ARFPolicy = 0, Class->ARFOnMasterTaskOnly = FALSE;
    KRsvTest::TearDown();
  }

  // A resource manager of type T in slot Index, real and serving compute resources.
  static krm_t *RM(int Index, KRMTypeEnum T)
  {
    krm_t *R = &KRM[Index];
    KUStrCpy(R->Name, ("rm" + std::to_string(Index)).c_str(), sizeof(R->Name));
    R->Index = Index;
    R->Type = T;
    bmset(&R->RTypes, krmrtCompute);
    return R;
  }

  // A job of State on Nodes (the first is the master), started Ran seconds ago.
  static kjob_t *Active(const char *Name, KJobStateEnum State, const std::vector<knode_t *> &Nodes,
                        long Ran = 600)
  {
    kjob_t *J = Job(Name);
    J->State = J->EState = State;
    J->StartTime = static_cast<unsigned long>(KTEST_NOW - Ran);
    J->WCLimit = 86400;
    J->SpecWCLimit[0] = 86400;
    bmset(&J->Flags, kjfRestartable);
    int I = 0;
    for (knode_t *N : Nodes) {
      KNLSetNodeAtIndex(&J->NodeList, I, N);
      KNLSetTCAtIndex(&J->NodeList, I, 1);
      KNLSetNodeAtIndex(&J->Req[0]->NodeList, I, N);
      KNLSetTCAtIndex(&J->Req[0]->NodeList, I, 1);
      I++;
    }
    KNLTerminateAtIndex(&J->NodeList, I);
    KNLTerminateAtIndex(&J->Req[0]->NodeList, I);
    return J;
  }

  // Puts N in the given failure look, its state Age seconds old.
  static void Look(knode_t *N, KSysCheckNode How, long Age)
  {
    N->StateMTime = static_cast<unsigned long>(KTEST_NOW - Age);
    switch (How) {
    case ksnUp: N->State = knsBusy; break;
    case ksnDown: N->State = knsDown; break;
    case ksnNoRMState: {
      // Its manager knows it but reports nothing for it.
      krm_t *R = RM(2, krmtWiki);
      N->RMList[0] = R;
      N->RMList[1] = nullptr;
      N->RMState[R->Index] = knsNONE;
      N->State = knsBusy;
      break;
    }
    }
  }

  void SetPolicy(kjob_t *J, knode_t *N, KSysCheckSource S, KAllocResFailurePolicyEnum P)
  {
    switch (S) {
    case kscsNone: break;
    case kscsJob: J->ResFailPolicy = P; break;
    case kscsClass:
    case kscsClassMaster:
      if (Class == nullptr) {
        ASSERT_EQ(SUCCESS, KClassAdd("batch", &Class));
      }
      Class->ARFPolicy = P;
      Class->ARFOnMasterTaskOnly = (S == kscsClassMaster) ? TRUE : FALSE;
      J->Credential.C = Class;
      break;
    case kscsNodePar: KPar[N->PtIndex].ARFPolicy = P; break;
    case kscsGlobalPar: KPar[0].ARFPolicy = P; break;
    case kscsSched:
    case kscsSchedMaster:
      KSched.ARFPolicy = P;
      KSched.ARFOnMasterTaskOnly = (S == kscsSchedMaster) ? TRUE : FALSE;
      break;
    }
  }

  kclass_t *Class = nullptr;
};

} // namespace

// One job per row: its manager, state, node and hold against the action the check takes.
TEST_F(KSysCheckTest, ActionOnEachJobFixture)
{
  const std::string Err = "'kuvo_ERROR:  job cannot start\n'";
  const std::string Hold = "'job violates JOBMAXHOLDTIME'";
  const std::string Preempted = "'job preempted (node failure)'";
  const std::string Requeued = "'node failure - job 'j' requeued'";
  struct Case {
    const char *Name;
    KRMTypeEnum RMType; // of the job's submit manager; krmtNONE: none, slot 0 is PBS
    KJobStateEnum State, EState;
    long Ran;           // seconds since the scheduler started the job
    int MaxStart;       // JOBMAXSTARTTIME; 0 keeps the default
    KSysCheckNode Node;
    long NodeAge;       // seconds the node has kept its state
    bool OnMaster;      // the failed node is the job's first node (else its second)
    KSysCheckSource Source;
    KAllocResFailurePolicyEnum Policy;
    bool System;
    bool Held;
    long HoldAgo;       // seconds since the hold began (negative: in the future); 0: no HoldTime
    long SubmitAgo;
    long MaxHold;       // JOBMAXHOLDTIME
    std::vector<std::string> Calls;
    KJobStateEnum WantState;
    bool WantHold, WantFlag; // batch hold, kjifFailedNodeAllocated
  };
  // clang-format off
  const std::vector<Case> Cases = {
    // prolog hang
    {"pbs idle past start limit", krmtPBS, kjsIdle, kjsRunning, 700, 600, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {"cancel j " + Err}, kjsIdle, false, false},
    {"pbs starting expected", krmtPBS, kjsIdle, kjsStarting, 700, 600, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {"cancel j " + Err}, kjsIdle, false, false},
    {"first slot is pbs", krmtNONE, kjsIdle, kjsRunning, 700, 600, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {"cancel j " + Err}, kjsIdle, false, false},
    {"pbs within start limit", krmtPBS, kjsIdle, kjsRunning, 600, 600, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {}, kjsIdle, false, false},
    {"default start limit never", krmtPBS, kjsIdle, kjsRunning, 100000000, 0, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {}, kjsIdle, false, false},
    {"other manager", krmtWiki, kjsIdle, kjsRunning, 700, 600, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {}, kjsIdle, false, false},
    {"pbs idle not expected to run", krmtPBS, kjsIdle, kjsIdle, 700, 600, ksnUp, 0, true, kscsNone, karfNONE, false, false, 0, 0, 0, {}, kjsIdle, false, false},
    // node failure policy
    {"node up", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnUp, 400, true, kscsJob, karfCancel, false, false, 0, 0, 0, {}, kjsRunning, false, false},
    {"down too briefly", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 299, true, kscsJob, karfCancel, false, false, 0, 0, 0, {}, kjsRunning, false, false},
    {"job cancel", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 300, true, kscsJob, karfCancel, false, false, 0, 0, 0, {"event", "cancel j " + Preempted}, kjsRunning, false, false},
    {"starting job cancel", krmtWiki, kjsStarting, kjsStarting, 600, 0, ksnDown, 300, true, kscsJob, karfCancel, false, false, 0, 0, 0, {"event", "cancel j " + Preempted}, kjsStarting, false, false},
    {"no manager state", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnNoRMState, 300, true, kscsJob, karfCancel, false, false, 0, 0, 0, {"event", "cancel j " + Preempted}, kjsRunning, false, false},
    {"system job", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsJob, karfCancel, true, false, 0, 0, 0, {}, kjsRunning, false, false},
    {"fail", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsJob, karfFail, false, false, 0, 0, 0, {"event", "cancel j ''"}, kjsCompleted, false, false},
    {"hold", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsGlobalPar, karfHold, false, false, 0, 0, 0, {"event", "requeue j"}, kjsIdle, true, true},
    {"requeue", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsNodePar, karfRequeue, false, false, 0, 0, 0, {"event", "requeue j", "mail j " + Requeued + " " + Requeued}, kjsIdle, false, true},
    {"notify", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsSched, karfNotify, false, false, 0, 0, 0, {"event", "admin mail"}, kjsRunning, false, false},
    {"ignore", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsClass, karfIgnore, false, false, 0, 0, 0, {"event"}, kjsRunning, false, false},
    {"no policy", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsNone, karfNONE, false, false, 0, 0, 0, {"event"}, kjsRunning, false, false},
    {"class master only, not master", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, false, kscsClassMaster, karfCancel, false, false, 0, 0, 0, {"event"}, kjsRunning, false, false},
    {"class master only, master", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, true, kscsClassMaster, karfCancel, false, false, 0, 0, 0, {"event", "cancel j " + Preempted}, kjsRunning, false, false},
    {"sched master only, not master", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, false, kscsSchedMaster, karfCancel, false, false, 0, 0, 0, {"event"}, kjsRunning, false, false},
    {"class policy, not master", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnDown, 400, false, kscsClass, karfCancel, false, false, 0, 0, 0, {"event", "cancel j " + Preempted}, kjsRunning, false, false},
    // hold limit
    {"held too long", krmtWiki, kjsIdle, kjsIdle, 0, 0, ksnUp, 0, true, kscsNone, karfNONE, false, true, 601, 5000, 600, {"cancel j " + Hold}, kjsIdle, false, false},
    {"held within limit", krmtWiki, kjsIdle, kjsIdle, 0, 0, ksnUp, 0, true, kscsNone, karfNONE, false, true, 600, 5000, 600, {}, kjsIdle, false, false},
    {"hold from submission", krmtWiki, kjsIdle, kjsIdle, 0, 0, ksnUp, 0, true, kscsNone, karfNONE, false, true, 0, 601, 600, {"cancel j " + Hold}, kjsIdle, false, false},
    {"hold in the future", krmtWiki, kjsIdle, kjsIdle, 0, 0, ksnUp, 0, true, kscsNone, karfNONE, false, true, -5000, 5000, 600, {}, kjsIdle, false, false},
    {"no hold limit", krmtWiki, kjsIdle, kjsIdle, 0, 0, ksnUp, 0, true, kscsNone, karfNONE, false, true, 100000, 100000, 0, {}, kjsIdle, false, false},
    {"not held", krmtWiki, kjsIdle, kjsIdle, 0, 0, ksnUp, 0, true, kscsNone, karfNONE, false, false, 100000, 100000, 600, {}, kjsIdle, false, false},
    {"running job is not held to the limit", krmtWiki, kjsRunning, kjsRunning, 600, 0, ksnUp, 0, true, kscsNone, karfNONE, false, true, 100000, 100000, 600, {}, kjsRunning, false, false},
  };
  // clang-format on
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    TearDown();
    SetUp();
    RM(0, krmtPBS);
    krm_t *Submit = (C.RMType == krmtNONE) ? nullptr : RM(1, C.RMType);
    knode_t *Master = Node("n1", 4);
    knode_t *Other = Node("n2", 4);
    Master->State = Other->State = knsBusy;
    knode_t *Failed = C.OnMaster ? Master : Other;
    Look(Failed, C.Node, C.NodeAge);
    kjob_t *J = Active("j", C.State, {Master, Other}, C.Ran);
    J->EState = C.EState;
    J->SubmitRM = Submit;
    if (C.MaxStart > 0)
      KPar[0].MaxJobStartTime = C.MaxStart;
    SetPolicy(J, Failed, C.Source, C.Policy);
    if (C.System)
      J->System = new ksysjob_t{};
    if (C.Held)
      bmset(&J->Hold, khUser);
    J->HoldTime = (C.HoldAgo != 0) ? static_cast<unsigned long>(KTEST_NOW - C.HoldAgo) : 0;
    J->SubmitTime = static_cast<unsigned long>(KTEST_NOW - C.SubmitAgo);
    KSched.MaxJobHoldTime = C.MaxHold;
    CaptureLog(2);

    EXPECT_EQ(SUCCESS, KSysCheck());
    const bool PrologCancel = !C.Calls.empty() && C.Calls[0] == "cancel j " + Err;
    EXPECT_EQ(PrologCancel, LogText().find("PBS job 'j' in state 'Idle' was started") !=
                                std::string::npos);
    if (PrologCancel) {
      EXPECT_NE(std::string::npos, LogText().find(" ago.  assuming prolog hang and cancelling job"));
    }

    EXPECT_EQ(C.Calls, KSCR.Calls);
    EXPECT_EQ(C.WantState, J->State);
    EXPECT_EQ(C.WantHold, bmisset(&J->Hold, khBatch) == TRUE);
    EXPECT_EQ(C.WantFlag, bmisset(&J->IFlags, kjifFailedNodeAllocated) == TRUE);
  }
}

// A FAIL policy ends the pass at the job it fails: a later job waits for the next pass, and
// the pass's closing steps are skipped with it.
TEST_F(KSysCheckTest, FailEndsThePassAtTheFailedJob)
{
  knode_t *N = Node("n1", 4);
  Look(N, ksnDown, 400);
  KSched.ARFPolicy = karfFail;
  kjob_t *A = Active("a", kjsRunning, {N});
  kjob_t *B = Active("b", kjsRunning, {N});
  kjob_t *First = nullptr;
  job_iter It;
  KJobIterInit(&It);
  ASSERT_EQ(SUCCESS, KJobTableIterate(&It, &First));
  kjob_t *Second = (First == A) ? B : A;

  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ((std::vector<std::string>{"event", "cancel " + std::string(First->Name) + " ''"}),
            KSCR.Calls);
  EXPECT_EQ(kjsCompleted, First->State);
  EXPECT_EQ(99, First->CompletionCode);
  EXPECT_EQ(kjsRunning, Second->State);

  // The next pass reaches the other job (the failed one is no longer active).
  KSCR.Calls.clear();
  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ((std::vector<std::string>{"event", "cancel " + std::string(Second->Name) + " ''"}),
            KSCR.Calls);
  EXPECT_EQ(kjsCompleted, Second->State);
}

// Every failed node of a job is treated, in node-list order; nodes that are up are not.
TEST_F(KSysCheckTest, EveryFailedNodeOfAJobIsTreated)
{
  knode_t *N1 = Node("n1", 4), *N2 = Node("n2", 4), *N3 = Node("n3", 4);
  Look(N1, ksnDown, 400);
  Look(N2, ksnUp, 400);
  Look(N3, ksnDown, 400);
  N1->OldState = knsBusy;
  N3->OldState = knsDown; // no change since the last look: no mail for it
  KSched.ARFPolicy = karfNotify;
  kjob_t *J = Active("j", kjsRunning, {N1, N2, N3});
  kgcred_t *U = nullptr;
  ASSERT_EQ(SUCCESS, KUserAdd("alice", &U));
  J->Credential.U = U;
  CaptureLog(1);

  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ((std::vector<std::string>{"event", "admin mail", "event"}), KSCR.Calls);
  ASSERT_EQ(2u, KSCR.Events.size());
  EXPECT_EQ("JOBCORRUPTION:  job 'j' (user alice) has been in state 'Running' for 600 seconds.  "
            "node 'n1' is in state 'Down' \n",
            KSCR.Events[0]);
  EXPECT_NE(std::string::npos, KSCR.Events[1].find("node 'n3' is in state 'Down'"));
  EXPECT_NE(std::string::npos, LogText().find("job 'j' has been in state 'Running' for 600 "
                                              "seconds.  node 'n3' is in state 'Down'"));
}

// Jobs of many nodes: every failed node is treated in list order, whether the job's list is
// copied on the stack (up to 64 nodes) or on the heap.
TEST_F(KSysCheckTest, EveryFailedNodeOfALongNodeListIsTreatedInOrder)
{
  struct Row {
    const char *Name;
    int Nodes;
    std::vector<int> Failed; // positions in the job's list
  };
  const Row Rows[] = {
      {"one node", 1, {0}},
      {"64 nodes, first and last", 64, {0, 63}},
      {"65 nodes, the one past 64", 65, {64}},
      {"130 nodes, three", 130, {5, 64, 129}},
  };
  KSched.ARFPolicy = karfNotify;
  KSched.M[kxoNode] = 512; // room for every case's nodes
  KNodeTableReset();
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    KSCR = KSysCheckRecorder{};
    std::vector<knode_t *> NL;
    for (int I = 0; I < Rw.Nodes; I++) {
      const std::string Name = std::string("m") + std::to_string(Rw.Nodes) + "x" + std::to_string(I);
      knode_t *N = Node(Name.c_str(), 4);
      ASSERT_NE(nullptr, N);
      const bool Down = std::find(Rw.Failed.begin(), Rw.Failed.end(), I) != Rw.Failed.end();
      Look(N, Down ? ksnDown : ksnUp, 400);
      N->OldState = knsBusy;
      NL.push_back(N);
    }
    const std::string JName = std::string("long") + std::to_string(Rw.Nodes);
    Active(JName.c_str(), kjsRunning, NL);
    EXPECT_EQ(SUCCESS, KSysCheck());
    ASSERT_EQ(Rw.Failed.size(), KSCR.Events.size());
    for (size_t K = 0; K < Rw.Failed.size(); K++) {
      const std::string Want = "node '" + std::string(NL[Rw.Failed[K]]->Name) + "' is in state 'Down'";
      EXPECT_NE(std::string::npos, KSCR.Events[K].find(Want)) << KSCR.Events[K];
    }
    // Treated jobs stay as they were for the next case: each case names its own nodes, and
    // notify changes nothing on the job.
    kjob_t *J = nullptr;
    ASSERT_EQ(SUCCESS, KJobTableFind(JName.c_str(), &J));
    J->State = kjsCompleted;
  }
}

// The policy comes from the first source that sets one; only the class and the scheduler
// carry the on-master-task-only switch.
TEST_F(KSysCheckTest, PolicySourcesInOrder)
{
  struct Case {
    const char *Name;
    KAllocResFailurePolicyEnum JobP;
    int ClassP;
    bool ClassMaster;
    KAllocResFailurePolicyEnum NodeParP, GlobalP;
    int SchedP;
    bool SchedMaster;
    KAllocResFailurePolicyEnum Want;
    kbool_t WantMaster;
  };
  const std::vector<Case> Cases = {
      {"job first", karfCancel, karfHold, true, karfFail, karfNotify, karfRequeue, true, karfCancel, FALSE},
      {"class next", karfNONE, karfHold, true, karfFail, karfNotify, karfRequeue, false, karfHold, TRUE},
      {"node partition next", karfNONE, 0, true, karfFail, karfNotify, karfRequeue, true, karfFail, FALSE},
      {"global partition next", karfNONE, 0, false, karfNONE, karfNotify, karfRequeue, true, karfNotify, FALSE},
      {"scheduler last", karfNONE, 0, false, karfNONE, karfNONE, karfRequeue, true, karfRequeue, TRUE},
      {"none anywhere", karfNONE, 0, false, karfNONE, karfNONE, 0, true, karfNONE, FALSE},
  };
  knode_t *N = Node("n1", 4, 1);
  kjob_t *J = Active("j", kjsRunning, {N});
  ASSERT_EQ(SUCCESS, KClassAdd("batch", &Class));
  J->Credential.C = Class;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    J->ResFailPolicy = C.JobP;
    Class->ARFPolicy = C.ClassP;
    Class->ARFOnMasterTaskOnly = C.ClassMaster ? TRUE : FALSE;
    KPar[1].ARFPolicy = C.NodeParP;
    KPar[0].ARFPolicy = C.GlobalP;
    KSched.ARFPolicy = C.SchedP;
    KSched.ARFOnMasterTaskOnly = C.SchedMaster ? TRUE : FALSE;
    kbool_t Master = 2;
    EXPECT_EQ(C.Want, KSysCheckARFPolicy(J, N, &Master));
    EXPECT_EQ(C.WantMaster, Master);
  }
}

// Limits on active jobs are enforced first: a job past its wall-clock limit is cancelled.
TEST_F(KSysCheckTest, EnforcesLimitsOnActiveJobs)
{
  knode_t *N = Node("n1", 4);
  Look(N, ksnUp, 400);
  kjob_t *J = Active("j", kjsRunning, {N}, 7200);
  J->WCLimit = J->SpecWCLimit[0] = 3600;

  EXPECT_EQ(SUCCESS, KSysCheck());
  ASSERT_EQ(1u, KSCR.Calls.size());
  EXPECT_EQ(0u, KSCR.Calls[0].rfind("cancel j ", 0)) << KSCR.Calls[0];
}

// The manager's cancel of a held job ends it at once and takes the job the walk would visit
// next with it (both leave the table): the pass goes on over the jobs still filed, never
// touching a freed record (the sanitizer build checks the last part).
std::vector<std::string> KSysCheckTestGone;

// The jobs the recorded calls cancelled, in order; every call must be a cancel, each job
// cancelled once.
std::vector<std::string> KSysCheckTestCancelledOnce()
{
  std::vector<std::string> Out;
  std::set<std::string> Seen;
  for (const std::string &C : KSCR.Calls) {
    EXPECT_EQ(0u, C.rfind("cancel ", 0)) << C;
    Out.push_back(C.substr(7, C.find(' ', 7) - 7));
    EXPECT_TRUE(Seen.insert(Out.back()).second) << "cancelled twice: " << Out.back();
  }
  return Out;
}

// Cancels J and ends the job Ahead places after it in the table (none when Ahead is 0).
int KSysCheckTestCancelEnding(kjob_t *J, const char *Msg, kbool_t R, char *E,
                              KStatusCodeEnum *SC, int Ahead)
{
  KSysCheckTestCancel(J, Msg, R, E, SC);
  auto It = KJobHT.find(J->Name);
  for (int I = 0; I < Ahead && It != KJobHT.end(); I++)
    ++It;
  if (Ahead > 0 && It != KJobHT.end()) {
    kjob_t *Other = It->second;
    KSysCheckTestGone.push_back(Other->Name);
    KJobRemove(&Other);
  }
  KSysCheckTestGone.push_back(J->Name);
  KJobRemove(&J);
  return SUCCESS;
}

int KSysCheckTestCancelEndsNext(kjob_t *J, const char *Msg, kbool_t R, char *E,
                                KStatusCodeEnum *SC)
{
  return KSysCheckTestCancelEnding(J, Msg, R, E, SC, 1);
}

TEST_F(KSysCheckTest, CancelInsideTheWalkThatEndsTheNextJobKeepsThePassSafe)
{
  KSysCheckTestGone.clear();
  krmdir_t D{};
  D.JobCancel = KSysCheckTestCancelEndsNext;
  D.JobRequeue = KSysCheckTestRequeue;
  KRMDirSet(&D);
  RM(0, krmtPBS);
  KSched.MaxJobHoldTime = 600;
  const std::vector<std::string> Names{"h1", "h2", "h3", "h4", "h5", "h6", "h7"};
  for (const std::string &N : Names) {
    kjob_t *J = Job(N.c_str());
    J->State = J->EState = kjsIdle;
    bmset(&J->Hold, khUser);
    J->HoldTime = static_cast<unsigned long>(KTEST_NOW - 5000);
  }

  EXPECT_EQ(SUCCESS, KSysCheck());
  // Every job was either cancelled by the walk or ended by a cancel; none was visited after
  // it left the table, and none twice.
  const std::vector<std::string> Cancelled = KSysCheckTestCancelledOnce();
  std::set<std::string> Gone(KSysCheckTestGone.begin(), KSysCheckTestGone.end());
  EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()), Gone);
  EXPECT_EQ(Names.size(), KSysCheckTestGone.size());
  EXPECT_GE(Cancelled.size(), Names.size() / 2);
  EXPECT_LT(Cancelled.size(), Names.size());
  EXPECT_EQ(0, KJobTableSize());
}

int KSysCheckTestCancelEndsItself(kjob_t *J, const char *Msg, kbool_t R, char *E,
                                  KStatusCodeEnum *SC)
{
  return KSysCheckTestCancelEnding(J, Msg, R, E, SC, 0);
}

// A prolog-hang cancel that ends the job's record at once: the walk passes over the job from
// there (its hold, past the limit too, is not looked at), with the others left in the table
// or not, and goes on with the next.
TEST_F(KSysCheckTest, APrologCancelThatEndsTheJobLeavesItUnreadAndTheWalkGoesOn)
{
  struct Row {
    const char *Name;
    bool OthersHung; // the other jobs hang in their prolog too (else are only held too long)
  };
  const std::vector<Row> Rows = {{"every job hung", true}, {"one hung among held jobs", false}};
  for (const Row &W : Rows) {
    SCOPED_TRACE(W.Name);
    TearDown();
    SetUp();
    KSysCheckTestGone.clear();
    krmdir_t D{};
    D.JobCancel = KSysCheckTestCancelEndsItself;
    D.JobRequeue = KSysCheckTestRequeue;
    KRMDirSet(&D);
    RM(0, krmtPBS);
    KPar[0].MaxJobStartTime = 600;
    KSched.MaxJobHoldTime = 600;
    const std::vector<std::string> Names{"p1", "p2", "p3", "p4"};
    for (const std::string &N : Names) {
      kjob_t *J = Job(N.c_str());
      const bool Hung = W.OthersHung || N == "p2";
      J->State = kjsIdle;
      J->EState = Hung ? kjsRunning : kjsIdle;
      J->StartTime = static_cast<unsigned long>(KTEST_NOW - 700);
      bmset(&J->Hold, khUser);
      J->HoldTime = static_cast<unsigned long>(KTEST_NOW - 5000);
    }
    EXPECT_EQ(SUCCESS, KSysCheck());
    // Each job cancelled once, by the first check that found it wanting.
    const std::vector<std::string> Cancelled = KSysCheckTestCancelledOnce();
    EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()),
              std::set<std::string>(Cancelled.begin(), Cancelled.end()));
    EXPECT_EQ(Names.size(), Cancelled.size());
    for (const std::string &C : KSCR.Calls) {
      const std::string N = C.substr(7, C.find(' ', 7) - 7);
      const bool Hung = W.OthersHung || N == "p2";
      EXPECT_EQ(Hung, C.find("job cannot start") != std::string::npos) << C;
    }
    EXPECT_EQ(0, KJobTableSize());
  }
}

class KSysCheckCacheTest : public KSysCheckTest {
 protected:
  void SetUp() override
  {
    KSysCheckTest::SetUp();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KObjectQueueMutexInit();
  }
  void TearDown() override
  {
    KOTransitionReset();
    KSysCheckTest::TearDown();
  }

  // The job records queued for the object cache as "name:limited|numbers|full", in queue
  // order.
  static std::vector<std::string> Drain()
  {
    std::vector<std::string> Out;
    KXMLOTypeEnum OType;
    void *O = nullptr;
    while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
      if (OType == kxoJob) {
        auto *T = static_cast<ktransjob_t *>(O);
        if (bmisset(&T->TFlags, ktransfNumbers))
          for (const ktransnumbers_t &N : T->Numbers)
            Out.push_back(N.Name + ":numbers");
        else if (bmisset(&T->TFlags, ktransfPurge))
          Out.push_back(T->Name + ":drop");
        else
          Out.push_back(T->Name + (bmisset(&T->TFlags, ktransfLimitedTransition) ? ":limited"
                                                                                 : ":full"));
        KJobTransitionFree(&T);
      } else {
        KOTransitionFree(OType, O);
      }
    }
    return Out;
  }
};

// The refresh exports a limited record of each live job and a full one of each completed job.
TEST_F(KSysCheckCacheTest, RefreshExportsLiveLimitedAndCompletedFull)
{
  Job("live");
  kjob_t *Done = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("done", FALSE, &Done, nullptr));
  Done->State = kjsCompleted;
  ASSERT_EQ(SUCCESS, KCJobTableInsert("done", Done));
  Drain();

  EXPECT_EQ(SUCCESS, KSysRefreshCache());
  EXPECT_EQ((std::vector<std::string>{"live:limited", "done:full"}), Drain());
}

// The pass exports each live job that changed unless high throughput is on, and refreshes
// the whole cache when asked to always.
TEST_F(KSysCheckCacheTest, PassExportsJobsUnlessHighThroughput)
{
  kjob_t *Live = Job("live");
  Drain();
  struct Case {
    const char *Name;
    kbool_t HighThroughput;
    bool Always;
    std::vector<std::string> Want;
  };
  const std::vector<Case> Cases = {
      {"high throughput", TRUE, false, {}},
      {"normal", FALSE, false, {"live:limited"}},
      {"always refresh", TRUE, true, {"live:limited"}},
      {"normal and always refresh", FALSE, true, {"live:limited", "live:limited"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KSched.EnableHighThroughput = C.HighThroughput;
    if (C.Always)
      bmset(&KSched.Flags, kschedfAlwaysUpdateCache);
    else
      bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
    KJobMarkChanged(Live); // changed since the last pass
    EXPECT_EQ(SUCCESS, KSysCheck());
    EXPECT_EQ(C.Want, Drain());
  }
}

// A job unchanged since its last copy is not exported again by the pass; a refresh exports
// it all the same.
TEST_F(KSysCheckCacheTest, PassSkipsUnchangedJobsRefreshDoesNot)
{
  kjob_t *Live = Job("live");
  KSched.EnableHighThroughput = FALSE;
  bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ((std::vector<std::string>{"live:limited"}), Drain());
  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ(std::vector<std::string>{}, Drain()) << "nothing changed";
  Live->RunPriority = 5;
  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ((std::vector<std::string>{"live:numbers"}), Drain())
      << "a moving number written directly: only the numbers go";
  bmset(&Live->AttrBM, 2);
  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ((std::vector<std::string>{"live:limited"}), Drain()) << "a field written directly";
  Live->SystemPrio = 5;
  EXPECT_EQ(SUCCESS, KSysCheck());
  EXPECT_EQ(std::vector<std::string>{}, Drain()) << "a field a limited copy does not carry";
  EXPECT_EQ(SUCCESS, KSysRefreshCache());
  EXPECT_EQ((std::vector<std::string>{"live:limited"}), Drain());
}

// How many places after the cancelled job, in the walk's order, the next cancel also ends a
// job (0: none); the jobs it ended.
int KSysCheckTestEndAhead = 0;

int KSysCheckTestCancelEndsAhead(kjob_t *J, const char *Msg, kbool_t R, char *E,
                                 KStatusCodeEnum *SC)
{
  return KSysCheckTestCancelEnding(J, Msg, R, E, SC, KSysCheckTestEndAhead);
}

// With copies exported, the pass reads jobs some places ahead of the one it checks before it
// gets to them. A cancel that ends a job it has read ahead, at each distance, leaves the walk
// as it is without those reads: every job still filed is checked once and copied once, a job
// ended before its turn neither, and no freed record is read (the sanitizer build checks the
// last part).
TEST_F(KSysCheckCacheTest, CancelThatEndsAJobReadAheadKeepsThePassSafe)
{
  krmdir_t D{};
  D.JobCancel = KSysCheckTestCancelEndsAhead;
  D.JobRequeue = KSysCheckTestRequeue;
  KRMDirSet(&D);
  RM(0, krmtPBS);
  KSched.MaxJobHoldTime = 600;
  KSched.EnableHighThroughput = FALSE;
  bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
  for (int Ahead : {0, 1, 2, 3, 4, 5, 6, 7, 9, 13}) {
    SCOPED_TRACE(Ahead);
    KSysCheckTestGone.clear();
    KSCR.Calls.clear();
    KSysCheckTestEndAhead = Ahead;
    std::vector<std::string> Names;
    for (int I = 0; I < 24; I++) {
      Names.push_back("a" + std::to_string(I));
      kjob_t *J = Job(Names.back().c_str());
      J->State = J->EState = kjsIdle;
      // Every third job is held past the limit: its check cancels it.
      if (I % 3 == 0) {
        bmset(&J->Hold, khUser);
        J->HoldTime = static_cast<unsigned long>(KTEST_NOW - 5000);
      }
    }
    EXPECT_EQ(SUCCESS, KSysCheck());
    const std::vector<std::string> Cancelled = KSysCheckTestCancelledOnce();
    const std::set<std::string> Seen(Cancelled.begin(), Cancelled.end());
    // Each job copied was still filed when the walk reached it, and is copied once.
    std::multiset<std::string> Copied;
    std::multiset<std::string> Dropped;
    for (const std::string &R : Drain())
      (R.ends_with(":drop") ? Dropped : Copied).insert(R.substr(0, R.find(':')));
    std::set<std::string> Gone;
    for (const std::string &G : KSysCheckTestGone)
      EXPECT_TRUE(Gone.insert(G).second) << "ended twice: " << G;
    for (const std::string &N : Names) {
      EXPECT_LE(Copied.count(N), 1u) << N;
      kjob_t *J = nullptr;
      const bool Filed = KJobFind(N.c_str(), &J, kjsmBasic) == SUCCESS;
      EXPECT_NE(Filed, Gone.count(N) == 1) << N;
      // A job that went dropped its cached copy once; one still filed did not.
      EXPECT_EQ(Filed ? 0u : 1u, Dropped.count(N)) << N;
      // A job still filed was checked and copied; one ended by a later job's cancel was
      // not copied after it went (it was copied before, or never reached).
      if (Filed) {
        EXPECT_EQ(1u, Copied.count(N)) << N;
      }
      if (Seen.count(N) == 1) {
        EXPECT_EQ(1u, Copied.count(N)) << "a cancelled job was checked, so copied: " << N;
      }
    }
    EXPECT_FALSE(Cancelled.empty());
    // Empty the table for the next row.
    for (const std::string &N : Names) {
      kjob_t *J = nullptr;
      if (KJobFind(N.c_str(), &J, kjsmBasic) == SUCCESS)
        KJobRemove(&J);
    }
    Drain();
  }
  EXPECT_EQ(0, KJobTableSize());
}

namespace {

// A fingerprint that never matches the last one: every job copy is built again.
unsigned long long KSysCheckTestNewPrint(const kjob_t *)
{
  static unsigned long long Count = 0;
  return ++Count;
}

} // namespace

// An iteration's node status walk and job check, with the copies handed to the cache as its
// thread does and read back from it: after each change the cache holds the same records
// whether unchanged nodes and jobs are passed over or every copy is built and compared.
TEST_F(KSysCheckCacheTest, PassesOverUnchangedCopiesAndTheCacheHoldsWhatRebuildingGives)
{
  struct World {
    std::vector<knode_t *> N;
    std::vector<kjob_t *> J;
  };
  struct Row {
    const char *Name;
    bool Shows; // the change shows in the cached records
    std::function<void(World &)> Change;
  };
  const Row Rows[] = {
      {"nothing", false, [](World &) {}},
      {"a node's state", true, [](World &W) { W.N[0]->State = knsBusy; }},
      {"a node's resources", true,
       [](World &W) {
         W.N[1]->DRes.Procs += 2;
         W.N[1]->ARes.Procs -= 2;
       }},
      {"a node's load", true, [](World &W) { W.N[2]->Load = 0.75; }},
      {"nothing again", false, [](World &) {}},
      {"jobs on a node", true,
       [](World &W) {
         // The second job spreads to the third node.
         KNLSetNodeAtIndex(&W.J[1]->NodeList, 1, W.N[2]);
         KNLSetTCAtIndex(&W.J[1]->NodeList, 1, 1);
         KNLTerminateAtIndex(&W.J[1]->NodeList, 2);
         W.N[2]->TaskCount++;
         W.N[2]->DRes.Procs++;
       }},
      {"a job's attributes", true,
       [](World &W) {
         W.J[0]->CurrentStartPriority = 7;
         W.J[2]->RunPriority = -3;
       }},
      {"a job's state", true, [](World &W) { W.J[2]->State = kjsSuspended; }},
      {"a reservation on a node", true, [](World &W) { W.N[3]->RMap["rsv.1"] = 2; }},
      {"the clock moves, every node reported", true,
       [](World &W) {
         KSched.Time += 60;
         for (knode_t *N : W.N)
           N->ATime = static_cast<unsigned long>(KSched.Time);
       }},
      {"a node not reported at this clock", true, [](World &W) { W.N[1]->ATime -= 30; }},
      {"a job's hold", true,
       [](World &W) {
         bmset(&W.J[1]->Hold, khUser);
         W.J[1]->HoldTime = static_cast<unsigned long>(KSched.Time);
       }},
      {"a node's state back and a job's priority back", true,
       [](World &W) {
         W.N[0]->State = knsIdle;
         W.J[0]->CurrentStartPriority = 0;
       }},
  };
  // Every cached record as text: each attribute, the lists and update times of the nodes
  // and which follow the node clock.
  auto CacheText = []() {
    std::vector<std::string> Out;
    kcache_t *C = KCache.load();
    std::string V;
    // Read as a reader does: under the read locks, which show the clocks.
    EXPECT_EQ(SUCCESS, KCacheNodeLock(TRUE, TRUE));
    EXPECT_EQ(SUCCESS, KCacheJobLock(TRUE, TRUE));
    for (const auto &[Name, T] : C->Nodes) {
      std::string Line = "node " + Name;
      for (int A = knaNONE + 1; A < knaLAST; A++) {
        KNodeTransitionAToString(T, static_cast<KNodeAttrEnum>(A), V);
        Line += "|" + V;
      }
      Line += "|" + T->JobList + "|" + T->ReservationList + "|" +
              std::to_string(T->LastUpdateTime) + "|" +
              ((T->ClockFlags & ktransnode_t::ClockUpdate) != 0 ? "clock" : "own");
      Out.push_back(Line);
    }
    for (const auto &[Name, T] : C->Jobs) {
      std::string Line = "job " + Name;
      for (int A = kjaNONE + 1; A < kjaLAST; A++) {
        KJobTransitionAToString(T, static_cast<KJobAttrEnum>(A), V);
        Line += "|" + V;
      }
      // The priorities, which no attribute text shows.
      Line += "|" + std::to_string(T->UserPriority) + "|" + std::to_string(T->SystemPriority) +
              "|" + std::to_string(T->Priority) + "|" + std::to_string(T->RunPriority);
      Out.push_back(Line);
    }
    KCacheJobLock(FALSE, TRUE);
    KCacheNodeLock(FALSE, TRUE);
    return Out;
  };
  // Hands every queued record to the cache, as the cache thread does.
  auto ToCache = []() {
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
  };
  // The rows in order over a fresh world; the cache text after each row's pass.
  auto Run = [&](bool Rebuild, int Filler, unsigned long *Skips) {
    KJobTablesReset();
    KSched.M[kxoNode] = 1024; // room for the filler nodes
    KNodeTableReset();
    KOTransitionReset();
    EXPECT_EQ(SUCCESS, KObjectQueueInit());
    KCacheSysShutdown();
    EXPECT_EQ(SUCCESS, KCacheSysInitialize());
    KNodeTransitionUseInputPrint(!Rebuild);
    KJobTransitionSetPrint(Rebuild ? KSysCheckTestNewPrint : nullptr);
    KSched.Time = KTEST_NOW;
    KSched.Iteration = 5;
    KSched.EnableHighThroughput = FALSE;
    bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
    KSched.NodeDownTime = KMAX_TIME;
    KSched.NodePurgeTime = KMAX_TIME;
    KSched.NodePurgeIteration = -1;
    World W;
    for (const char *Name : {"n0", "n1", "n2", "n3"}) {
      W.N.push_back(Node(Name, 16));
      W.N.back()->State = W.N.back()->EState = knsBusy;
      W.N.back()->ATime = static_cast<unsigned long>(KSched.Time);
    }
    W.N[0]->State = W.N[0]->EState = knsIdle;
    // Idle nodes that only fill the table (a large table has its nodes read ahead).
    for (int I = 0; I < Filler; I++) {
      W.N.push_back(Node(("f" + std::to_string(I)).c_str(), 16));
      W.N.back()->ATime = static_cast<unsigned long>(KSched.Time);
    }
    W.J.push_back(Active("ja", kjsRunning, {W.N[0]}));
    W.J.push_back(Active("jb", kjsRunning, {W.N[1]}));
    W.J.push_back(Active("jc", kjsRunning, {W.N[2], W.N[3]}));
    // The whole copies a submission leaves in the cache; the check sends limited ones.
    for (kjob_t *J : W.J)
      EXPECT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
    const unsigned long Before = KNodeTransitionInputSkips();
    std::vector<std::vector<std::string>> Out;
    for (const Row &R : Rows) {
      R.Change(W);
      KSched.Iteration++;
      EXPECT_EQ(SUCCESS, KNodeCheckStatus(nullptr)) << R.Name;
      EXPECT_EQ(SUCCESS, KSysCheck()) << R.Name;
      ToCache();
      Out.push_back(CacheText());
    }
    *Skips = KNodeTransitionInputSkips() - Before;
    KNodeTransitionUseInputPrint(true);
    KJobTransitionSetPrint(nullptr);
    KCacheSysShutdown();
    return Out;
  };
  // A small table, and one past the size from which the walks read nodes ahead.
  for (int Filler : {0, KNodeTransitionPrefetchSlots}) {
    SCOPED_TRACE("filler nodes " + std::to_string(Filler));
    unsigned long RebuildSkips = 0, Skips = 0;
    const std::vector<std::vector<std::string>> Want = Run(true, Filler, &RebuildSkips);
    const std::vector<std::vector<std::string>> Got = Run(false, Filler, &Skips);
    EXPECT_EQ(0u, RebuildSkips);
    EXPECT_GT(Skips, 0u) << "no node was passed over";
    ASSERT_EQ(Want.size(), Got.size());
    for (size_t I = 0; I < Want.size(); I++) {
      SCOPED_TRACE(Rows[I].Name);
      EXPECT_EQ(static_cast<size_t>(7 + Filler), Want[I].size())
          << "the nodes and three jobs in the cache";
      EXPECT_EQ(Want[I], Got[I]);
      if (I > 0) {
        EXPECT_EQ(Rows[I].Shows, Want[I] != Want[I - 1]) << "the row changes what it should";
      }
    }
  }
}

namespace {

// The limited print of a job as if it were running: a print that misses the state.
unsigned long long KSysCheckTestPrintWithoutState(const kjob_t *J)
{
  kjob_t *W = const_cast<kjob_t *>(J);
  const KJobStateEnum S = W->State;
  W->State = kjsRunning;
  const unsigned long long P = KJobTransitionLimitedPrint(W);
  W->State = S;
  return P;
}

// A print that never moves: no limited copy goes after the first.
unsigned long long KSysCheckTestStillPrint(const kjob_t *)
{
  return 42;
}

} // namespace

// Passes of the check over jobs that change between them, each pass's copies handed to the
// cache as its thread does: the cache holds the same job records after each pass whether
// limited copies are marked by the limited print, by the whole print, or every copy is built
// again; the limited print sends none for a change that only a whole copy shows. A print
// that misses an input leaves the cache behind at the rows that change it.
TEST_F(KSysCheckCacheTest, LimitedCopiesMarkedByWhatTheyCarryLeaveTheCacheAsRebuildingDoes)
{
  struct World {
    std::vector<knode_t *> N;
    std::vector<kjob_t *> J;
    krsv_t *R = nullptr;
    kgcred_t *A = nullptr;
  };
  struct Row {
    const char *Name;
    bool WholeOnly; // only a whole copy would show the change: the cache stays as it was
    std::function<void(World &)> Change;
  };
  auto Text = [](char **F, const char *V) { KUStrDup(F, V); };
  const Row Rows[] = {
      {"nothing", false, [](World &) {}},
      {"a job's name text", true, [&](World &W) { KJobSetText(W.J[0], W.J[0]->AName, "alpha"); }},
      {"a description and a submit host", true,
       [&](World &W) {
         KJobSetText(W.J[0], W.J[0]->Description, "the first job");
         KJobSetText(W.J[1], W.J[1]->SubmitHost, "login2");
       }},
      {"a command and its arguments", true,
       [&](World &W) {
         Text(&W.J[2]->Env.Cmd, "/bin/run");
         KJobSetText(W.J[2], W.J[2]->Env.Args, "-x 3");
       }},
      // Written straight into the record: a limited copy goes only where the limited print
      // moves (a kjtext_t text's setter moves the change count, and one goes).
      {"a command alone", true, [&](World &W) { Text(&W.J[1]->Env.Cmd, "/bin/other"); }},
      {"a user priority", true, [](World &W) { W.J[2]->UPriority = 9; }},
      {"a start priority", false, [](World &W) { W.J[0]->CurrentStartPriority = 12; }},
      {"a run priority and usage", false,
       [](World &W) {
         W.J[1]->RunPriority = -4;
         W.J[1]->PSUtilized = 310.5;
         W.J[1]->MSUtilized = 2048.0;
       }},
      {"a job is suspended", false, [](World &W) { W.J[2]->State = kjsSuspended; }},
      {"a job is held", false,
       [](World &W) {
         bmset(&W.J[1]->Hold, khUser);
         W.J[1]->HoldTime = static_cast<unsigned long>(KSched.Time);
       }},
      {"a wallclock limit", false, [](World &W) { W.J[0]->WCLimit = 7200; }},
      {"a message", false,
       [](World &W) {
         ASSERT_EQ(SUCCESS, KMBAdd(&W.J[0]->MessageBuffer, "over its memory", "sched",
                                   kmbtAnnotation, KSched.Time + 3600, 0, nullptr));
       }},
      {"a block record", false,
       [](World &W) {
         auto *BI = new kjblockinfo_t{};
         BI->BlockReason = kjneHold;
         KUStrDup(&BI->BlockMsg, "held by user");
         ASSERT_EQ(SUCCESS, KJobAddBlockInfo(W.J[1], nullptr, BI));
       }},
      {"a reservation", false, [](World &W) { W.J[2]->Rsv = W.R; }},
      {"an account", false, [](World &W) { W.J[0]->Credential.A = W.A; }},
      {"an advance reservation flag", false,
       [&](World &W) {
         bmset(&W.J[1]->Flags, kjfAdvRsv);
         Text(&W.J[1]->ReqRID, "rsv.9");
       }},
      {"the nodes and counts of a requirement", false,
       [](World &W) {
         KNLSetNodeAtIndex(&W.J[0]->Req[0]->NodeList, 1, W.N[3]);
         KNLSetTCAtIndex(&W.J[0]->Req[0]->NodeList, 1, 2);
         KNLTerminateAtIndex(&W.J[0]->Req[0]->NodeList, 2);
         W.J[0]->Req[0]->NodeCount = 2;
         W.J[0]->Req[0]->TaskRequestList[0] = 3;
       }},
      {"a job's environment, then a whole copy of it", false,
       [&](World &W) {
         KJobSetText(W.J[1], W.J[1]->Env.IWD, "/home/b");
         EXPECT_EQ(SUCCESS, KJobTransition(W.J[1], FALSE, FALSE));
       }},
      {"a job's output file after the whole copy", true,
       [&](World &W) { KJobSetText(W.J[1], W.J[1]->Env.Output, "b.out"); }},
      {"a job's state after the whole copy", false, [](World &W) { W.J[1]->State = kjsSuspended; }},
      {"the clock moves", false, [](World &) { KSched.Time += 60; }},
      {"a job ends", false,
       [](World &W) {
         W.J[2]->State = kjsCompleted;
         W.J[2]->CompletionTime = static_cast<unsigned long>(KSched.Time);
         W.J[2]->AWallTime = 660;
       }},
      {"a new job starts", false,
       [](World &W) {
         W.J.push_back(Active("jd", kjsRunning, {W.N[3]}));
         EXPECT_EQ(SUCCESS, KJobTransition(W.J.back(), FALSE, FALSE));
       }},
      {"the new job's error file", true, [&](World &W) { KJobSetText(W.J[3], W.J[3]->Env.Error, "d.err"); }},
      {"the new job's error file again", true, [&](World &W) { KJobSetText(W.J[3], W.J[3]->Env.Error, "d.e"); }},
  };
  auto CacheText = []() {
    std::vector<std::string> Out;
    std::string V;
    for (const auto &[Name, T] : KCache.load()->Jobs) {
      std::string Line = "job " + Name;
      for (int A = kjaNONE + 1; A < kjaLAST; A++) {
        KJobTransitionAToString(T, static_cast<KJobAttrEnum>(A), V);
        Line += "|" + V;
      }
      Line += "|" + std::to_string(T->UserPriority) + "|" + std::to_string(T->SystemPriority) +
              "|" + std::to_string(T->Priority) + "|" + std::to_string(T->RunPriority) + "|" +
              std::to_string(T->UsedWalltime) + "|" + std::to_string(T->MSUtilized) + "|" +
              std::to_string(T->TFlags.Size);
      for (const ktransreq_t *RQ : T->Requirements)
        if (RQ != nullptr)
          Line += "|" + RQ->AllocNodeList + "/" + std::to_string(RQ->MinNodeCount) + "/" +
                  std::to_string(RQ->MinTaskCount) + "/" + std::to_string(RQ->UtilSwap);
      Out.push_back(Line);
    }
    return Out;
  };
  // The job records queued by a pass, handed to the cache.
  auto ToCache = []() {
    int Jobs = 0;
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0) {
      Jobs += B->Count[1];
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
    }
    return Jobs;
  };
  enum Mode { Limited, Plain, Rebuild, Broken };
  struct Pass {
    std::vector<std::string> Cache;
    int Sent = 0;
  };
  krsv_t *JobRsv = Rsv("job.rsv", krtJob, KTEST_NOW - 600, KTEST_NOW + 3600);
  kgcred_t *Acct = nullptr;
  ASSERT_EQ(SUCCESS, KAcctAdd("physics", &Acct));
  auto Run = [&](Mode M, unsigned long long (*BrokenPrint)(const kjob_t *)) {
    KJobTablesReset();
    KNodeTableReset();
    KOTransitionReset();
    EXPECT_EQ(SUCCESS, KObjectQueueInit());
    KCacheSysShutdown();
    EXPECT_EQ(SUCCESS, KCacheSysInitialize());
    KJobTransitionUseLimitedPrint(M != Plain, (M == Broken) ? BrokenPrint : nullptr);
    KJobTransitionSetPrint((M == Rebuild) ? KSysCheckTestNewPrint : nullptr);
    KSched.Time = KTEST_NOW;
    KSched.Iteration = 5;
    KSched.EnableHighThroughput = FALSE;
    bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
    World W;
    for (const char *Name : {"n0", "n1", "n2", "n3"})
      W.N.push_back(Node(Name, 16));
    W.R = JobRsv;
    W.A = Acct;
    W.J.push_back(Active("ja", kjsRunning, {W.N[0]}));
    W.J.push_back(Active("jb", kjsRunning, {W.N[1]}));
    W.J.push_back(Active("jc", kjsRunning, {W.N[2], W.N[3]}));
    // The whole copies a submission leaves in the cache; the check sends limited ones.
    for (kjob_t *J : W.J)
      EXPECT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
    ToCache();
    std::vector<Pass> Out;
    for (const Row &R : Rows) {
      R.Change(W);
      KSched.Iteration++;
      EXPECT_EQ(SUCCESS, KSysCheck()) << R.Name;
      Pass P;
      P.Sent = ToCache();
      P.Cache = CacheText();
      Out.push_back(std::move(P));
    }
    for (kjob_t *J : W.J)
      J->Rsv = nullptr; // the reservation outlives the runs
    KJobTransitionUseLimitedPrint(true);
    KJobTransitionSetPrint(nullptr);
    KCacheSysShutdown();
    return Out;
  };
  const std::vector<Pass> Want = Run(Rebuild, nullptr);
  const std::vector<Pass> Plained = Run(Plain, nullptr);
  const std::vector<Pass> Got = Run(Limited, nullptr);
  ASSERT_EQ(std::size(Rows), Want.size());
  ASSERT_EQ(Want.size(), Got.size());
  ASSERT_EQ(Want.size(), Plained.size());
  int Spared = 0;
  for (size_t I = 0; I < Want.size(); I++) {
    SCOPED_TRACE(Rows[I].Name);
    EXPECT_EQ(Want[I].Cache, Got[I].Cache);
    EXPECT_EQ(Want[I].Cache, Plained[I].Cache);
    EXPECT_LE(Got[I].Sent, Plained[I].Sent);
    if (I > 0 && !Rows[I].WholeOnly) {
      EXPECT_NE(Want[I - 1].Cache, Want[I].Cache) << "the row changes the cached records";
    }
    if (I > 0 && Rows[I].WholeOnly) {
      EXPECT_EQ(Want[I - 1].Cache, Want[I].Cache) << "a limited copy does not show the change";
      Spared += Plained[I].Sent - Got[I].Sent;
    }
  }
  EXPECT_GT(Spared, 0) << "the limited print spared no copy";

  // Broken prints: each leaves the cache behind at a row it should follow.
  struct Break {
    const char *Name;
    unsigned long long (*Print)(const kjob_t *);
    const char *Row;
  };
  const Break Breaks[] = {
      {"a print without the state", KSysCheckTestPrintWithoutState, "a job is suspended"},
      {"a print that never moves", KSysCheckTestStillPrint, "a start priority"},
  };
  for (const Break &B : Breaks) {
    SCOPED_TRACE(B.Name);
    const std::vector<Pass> Bad = Run(Broken, B.Print);
    ASSERT_EQ(Want.size(), Bad.size());
    bool Caught = false;
    for (size_t I = 0; I < Want.size(); I++)
      if (Want[I].Cache != Bad[I].Cache && std::string(Rows[I].Name) == B.Row)
        Caught = true;
    EXPECT_TRUE(Caught) << "the broken print was not seen at row '" << B.Row << "'";
  }
}

namespace {

// The nodes the writers below change, and how often they ran.
std::vector<knode_t *> KSysCheckTestNodes;
int KSysCheckTestWrites = 0;

void KSysCheckTestLoadEveryNode()
{
  KSysCheckTestWrites++;
  for (knode_t *N : KSysCheckTestNodes)
    N->Load += 0.25;
}

// The jobs whose copies the event below makes.
std::vector<kjob_t *> KSysCheckTestCopied;

// An event of the failed-node policy changes every node, copies jobs (and so their nodes)
// and changes every node again: each event, or only the first of each iteration (the jobs
// checked after it do not act).
int KSysCheckTestActedAt = -1;
bool KSysCheckTestActEvery = false;
int KSysCheckTestEventWrites(const char *, KSchedActionEnum, int)
{
  if (!KSysCheckTestActEvery && KSysCheckTestActedAt == KSched.Iteration)
    return SUCCESS;
  KSysCheckTestActedAt = KSched.Iteration;
  KSysCheckTestLoadEveryNode();
  for (kjob_t *J : KSysCheckTestCopied)
    KJobTransition(J, TRUE, FALSE);
  KSysCheckTestLoadEveryNode();
  return SUCCESS;
}

} // namespace

// Jobs that share nodes, some of them failed: the check's walk copies each node once while
// nothing it does can change one. The policy's action for a failed node may (here its event
// changes every node, copies every job, nodes and all, and changes them again): the nodes are
// copied again in it and after it, and the cache holds after each pass what copying every job's nodes each time gives. A
// writer the walk does not
// know of (the analytics feed, made to change every node) leaves the cache behind.
// A cancel of the check that also writes another waiting job ("a", which the walk meets after
// "c"), as ending a job may write the jobs that depend on it.
int KSysCheckTestCancelWritesAnother(kjob_t *J, const char *Msg, kbool_t R, char *E,
                                     KStatusCodeEnum *SC)
{
  kjob_t *C = nullptr;
  if (KJobFind("a", &C, kjsmBasic) == SUCCESS && C != nullptr)
    C->WCLimit += 60;
  return KSysCheckTestCancel(J, Msg, R, E, SC);
}

// Right after the iteration's end the check walk takes the limited prints the end kept for
// the jobs nothing wrote since. Each kind of writer between the two (the queue's
// housekeeping, the node check, the check's own actions, the next iteration's poll, a setter,
// the clock) makes the walk fold the jobs it may have written: the cache then holds what a
// fresh limited copy of every job gives, and the kept prints taken match a fresh fold. A
// write that tells nothing is what the test check catches.
TEST_F(KSysCheckCacheTest, LimitedCopiesAfterTheIterationsEndFoldAgainWhatAnyWriterChanged)
{
  using Jobs = std::vector<kjob_t *>;
  struct Row {
    const char *Name;
    std::function<void(Jobs &)> Before; // before the last iteration's end
    std::function<void(Jobs &)> Write;  // between its end and the check walk
    std::vector<std::string> Sent;      // the check walk's records
    bool Taken;                         // some kept print is taken
    unsigned long Wrong;                // kept prints taken that a fresh fold contradicts
  };
  auto None = [](Jobs &) {};
  auto Housekeeping = [](Jobs &) { EXPECT_EQ(TRUE, KQueueCheckStatus()); };
  const Row Rows[] = {
      {"nothing", None, None, {}, true, 0},
      {"the queue's housekeeping, writing nothing", None, Housekeeping, {}, true, 0},
      {"the housekeeping clears a preemption failure",
       [](Jobs &J) { bmset(&J[1]->IFlags, kjifPreemptFailed); }, Housekeeping, {"b:limited"},
       true, 0},
      {"the housekeeping's accrual check marks a job within its policies",
       [](Jobs &J) { bmunset(&J[0]->IFlags, kjifNoViolation); },
       [&](Jobs &J) {
         Housekeeping(J);
         EXPECT_TRUE(bmisset(&J[0]->IFlags, kjifNoViolation));
       },
       {"a:limited"}, true, 0},
      {"the node check acts (and writes a job)", None,
       [](Jobs &J) {
         KNodeTransitionRunBreak();
         J[2]->Req[0]->TaskCount = 3;
         KNodeTransitionRunBreak();
       },
       {"c:limited"}, false, 0},
      {"the check cancels a held job, which writes another",
       [](Jobs &J) {
         bmset(&J[2]->Hold, khUser);
         J[2]->HoldTime = static_cast<unsigned long>(KSched.Time - 7200);
       },
       [](Jobs &) {
         KSched.MaxJobHoldTime = 3600;
         krmdir_t D{};
         D.JobCancel = KSysCheckTestCancelWritesAnother;
         KRMDirSet(&D);
       },
       {"a:limited"}, true, 0},
      {"the next iteration's poll writes a job it does not ask a copy of", None,
       [](Jobs &J) {
         KJobTransitionIterationBegin();
         J[1]->WCLimit = 1800;
         KJobTransitionIterationEnd();
       },
       {"b:limited"}, false, 0},
      {"an action writes a job and asks its limited copy before the walk", None,
       [](Jobs &J) {
         J[0]->WCLimit = 1200;
         EXPECT_EQ(SUCCESS, KJobTransition(J[0], TRUE, FALSE));
       },
       {"a:limited"}, true, 0},
      {"a setter", None, [](Jobs &J) { KJobMarkChanged(J[0]); }, {"a:limited"}, true, 0},
      {"the clock moves", None, [](Jobs &) { KSched.Time += 1; }, {}, false, 0},
      // Written with no break: the kept print is taken, and the test check finds it wrong
      // (the fresh fold it uses sends the copy all the same).
      {"a write that tells nothing", None, [](Jobs &J) { J[1]->WCLimit = 900; }, {"b:limited"},
       true, 1},
  };
  KSched.EnableHighThroughput = FALSE;
  bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
  KJobTransitionWindowCheck(true);
  // An iteration that asks a copy of every job, then the housekeeping and the check walk as
  // the main loop runs them.
  auto Iteration = [](Jobs &J) {
    KJobTransitionIterationBegin();
    for (kjob_t *X : J)
      KJobTransitionAfterUpdate(X);
    KJobTransitionIterationEnd();
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KJobTablesReset();
    KOTransitionReset();
    ASSERT_EQ(SUCCESS, KObjectQueueInit());
    KSched.Time = KTEST_NOW;
    KSched.MaxJobHoldTime = 0;
    krmdir_t D{};
    D.JobCancel = KSysCheckTestCancel;
    D.JobRequeue = KSysCheckTestRequeue;
    KRMDirSet(&D);
    Jobs J;
    for (const char *N : {"a", "b", "c"}) {
      J.push_back(Job(N));
      J.back()->ATime = KSched.Time;
    }
    for (int Pass = 0; Pass < 2; Pass++) {
      Iteration(J);
      Housekeeping(J);
      EXPECT_EQ(SUCCESS, KSysCheck());
    }
    R.Before(J);
    Iteration(J);
    Drain();
    const unsigned long Taken = KJobTransitionWindowTaken();
    const unsigned long Wrong = KJobTransitionWindowWrong();
    R.Write(J);
    EXPECT_EQ(SUCCESS, KSysCheck());
    EXPECT_EQ(R.Sent, Drain());
    EXPECT_EQ(R.Taken, KJobTransitionWindowTaken() > Taken);
    EXPECT_EQ(R.Wrong, KJobTransitionWindowWrong() - Wrong);
    // The window is closed after the walk: these fold afresh.
    for (kjob_t *X : J) {
      if (KJobPtrIsValid(X) == TRUE) {
        EXPECT_TRUE(KJobTransitionIsCurrent(X, true)) << X->Name;
      }
    }
    // A request after the walk writes a job; the next check walk (no iteration between)
    // finds it.
    KSched.MaxJobHoldTime = 0;
    J[1]->WCLimit += 7;
    const unsigned long After = KJobTransitionWindowTaken();
    EXPECT_EQ(SUCCESS, KSysCheck());
    EXPECT_EQ(std::vector<std::string>{"b:limited"}, Drain());
    EXPECT_EQ(After, KJobTransitionWindowTaken());
  }
  KJobTransitionWindowCheck(false);
  KSched.MaxJobHoldTime = 0;
}

TEST_F(KSysCheckCacheTest, NodesSharedByJobsAreCopiedOnceUntilAnActionMayChangeThem)
{
  struct Row {
    const char *Name;
    std::function<void(std::vector<knode_t *> &)> Change;
  };
  const Row Rows[] = {
      {"nothing", [](std::vector<knode_t *> &) {}},
      {"a shared node's load", [](std::vector<knode_t *> &N) { N[2]->Load = 0.5; }},
      {"a node fails", [](std::vector<knode_t *> &N) {
         N[1]->State = knsDown;
         N[1]->StateMTime = static_cast<unsigned long>(KSched.Time - 3600);
       }},
      {"nothing while it stays failed", [](std::vector<knode_t *> &) {}},
      {"the clock moves", [](std::vector<knode_t *> &) { KSched.Time += 60; }},
      {"the node is back", [](std::vector<knode_t *> &N) { N[1]->State = knsBusy; }},
  };
  auto CacheText = []() {
    std::vector<std::string> Out;
    std::string V;
    for (const auto &[Name, T] : KCache.load()->Nodes) {
      std::string Line = "node " + Name;
      for (int A = knaNONE + 1; A < knaLAST; A++) {
        KNodeTransitionAToString(T, static_cast<KNodeAttrEnum>(A), V);
        Line += "|" + V;
      }
      Out.push_back(Line + "|" + std::to_string(T->LastUpdateTime));
    }
    return Out;
  };
  auto ToCache = []() {
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
  };
  enum Mode { Walk, Plain, Rebuild, Unknown, UnknownPlain };
  auto Run = [&](Mode M, unsigned long *Spared) {
    KJobTablesReset();
    KNodeTableReset();
    KOTransitionReset();
    EXPECT_EQ(SUCCESS, KObjectQueueInit());
    KCacheSysShutdown();
    EXPECT_EQ(SUCCESS, KCacheSysInitialize());
    KJobTransitionNodeWalkUse(M == Walk || M == Unknown);
    KNodeTransitionUseInputPrint(M != Rebuild);
    KJobTransitionSetPrint((M == Rebuild) ? KSysCheckTestNewPrint : nullptr);
    const ksyscheckcalls_t C{KSysCheckTestEventWrites, KSysCheckTestAdminMail,
                             KSysCheckTestJobMail};
    KSysCheckSetCalls(&C);
    kdocdir_t D{};
    if (M == Unknown || M == UnknownPlain)
      D.JobForceToPellune = [](kjob_t *) { KSysCheckTestLoadEveryNode(); };
    KDocDirRegister(&D);
    KSched.Time = KTEST_NOW;
    KSched.Iteration = 5;
    KSched.EnableHighThroughput = FALSE;
    bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
    KSysCheckTestWrites = 0;
    KSysCheckTestActedAt = -1;
    std::vector<knode_t *> N;
    for (const char *Name : {"n0", "n1", "n2", "n3"}) {
      N.push_back(Node(Name, 16));
      N.back()->State = N.back()->EState = knsBusy;
      N.back()->ATime = static_cast<unsigned long>(KSched.Time);
    }
    KSysCheckTestNodes = N;
    // Every job has the second node: once it fails, each job's check acts.
    std::vector<kjob_t *> J = {Active("ja", kjsRunning, {N[0], N[1]}),
                               Active("jb", kjsRunning, {N[1], N[2]}),
                               Active("jc", kjsRunning, {N[2], N[1], N[3]}),
                               Active("jd", kjsRunning, {N[1]})};
    for (kjob_t *Each : J)
      EXPECT_EQ(SUCCESS, KJobTransition(Each, FALSE, FALSE));
    KSysCheckTestCopied = J;
    const unsigned long Before = KJobTransitionNodeWalkSpared();
    std::vector<std::vector<std::string>> Out;
    for (const Row &R : Rows) {
      R.Change(N);
      KSched.Iteration++;
      EXPECT_EQ(SUCCESS, KSysCheck()) << R.Name;
      ToCache();
      Out.push_back(CacheText());
    }
    *Spared = KJobTransitionNodeWalkSpared() - Before;
    KSysCheckTestNodes.clear();
    KSysCheckTestCopied.clear();
    KDocDirRegister(nullptr);
    KJobTransitionNodeWalkUse(true);
    KNodeTransitionUseInputPrint(true);
    KJobTransitionSetPrint(nullptr);
    KCacheSysShutdown();
    return Out;
  };
  // The actions in every job's check (a run broken only before an action would miss what it
  // copies after changing), or only in the first one (nor only after one).
  for (bool Every : {true, false}) {
    SCOPED_TRACE(Every ? "every job acts" : "the first job acts");
    KSysCheckTestActEvery = Every;
    unsigned long Spared = 0, PlainSpared = 0, RebuildSpared = 0;
    const std::vector<std::vector<std::string>> Want = Run(Rebuild, &RebuildSpared);
    const int Acted = KSysCheckTestWrites;
    const std::vector<std::vector<std::string>> Plained = Run(Plain, &PlainSpared);
    const std::vector<std::vector<std::string>> Got = Run(Walk, &Spared);
    EXPECT_EQ(Acted, KSysCheckTestWrites) << "the walk acts as often";
    EXPECT_GT(Acted, 0) << "no failed-node action ran";
    EXPECT_EQ(0u, RebuildSpared);
    EXPECT_EQ(0u, PlainSpared);
    EXPECT_GT(Spared, 0u) << "no shared node was passed over";
    ASSERT_EQ(std::size(Rows), Want.size());
    ASSERT_EQ(Want.size(), Got.size());
    ASSERT_EQ(Want.size(), Plained.size());
    for (size_t I = 0; I < Want.size(); I++) {
      SCOPED_TRACE(Rows[I].Name);
      EXPECT_EQ(4u, Want[I].size()) << "every node in the cache";
      EXPECT_EQ(Want[I], Plained[I]);
      EXPECT_EQ(Want[I], Got[I]);
    }
  }
  KSysCheckTestActEvery = false;
  // A writer the walk does not know of: the first pass's feed changes the nodes after some
  // were copied, and the walk, not told, does not copy them again where the plain road does.
  unsigned long Unused = 0;
  const std::vector<std::vector<std::string>> Want = Run(Rebuild, &Unused);
  const std::vector<std::vector<std::string>> Bad = Run(Unknown, &Unused);
  const std::vector<std::vector<std::string>> BadPlain = Run(UnknownPlain, &Unused);
  ASSERT_EQ(Want.size(), Bad.size());
  ASSERT_EQ(Want.size(), BadPlain.size());
  EXPECT_NE(Want[0], BadPlain[0]) << "the writer changed the nodes";
  EXPECT_NE(BadPlain[0], Bad[0]) << "the walk missed the writer's change";
}

// The main loop reaches the check through the slot the reservation library fills.
TEST_F(KSysCheckTest, RegisteredForTheMainLoop)
{
  KSysCheckFn = nullptr;
  KRsvRegister();
  EXPECT_EQ(&KSysCheck, KSysCheckFn);
}

// Jobs flagged for the analytics service are sent once a document store or an analytics
// endpoint is configured, and only then.
TEST_F(KSysCheckTest, FlaggedJobsGoToAnalyticsWhenConfigured)
{
  struct Case {
    const char *Name;
    const char *Mongo, *Endpoint;
    bool WantSent;
  };
  const std::vector<Case> Cases = {
      {"nothing configured", "", "", false},
      {"document store", "db:27017", "", true},
      {"analytics endpoint", "", "feed:9000", true},
  };
  // The feed itself belongs to the document library: a recorder stands in for it.
  static std::vector<kjob_t *> Sent;
  Sent.clear();
  kdocdir_t D{};
  D.JobForceToPellune = [](kjob_t *Job) { Sent.push_back(Job); };
  KDocDirRegister(&D);
  kjob_t *J = Job("j");
  EXPECT_EQ(SUCCESS, KSysCheck()); // the first look records the queue status
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KSched.MongoServer = C.Mongo;
    KSched.PelluneEndPoint = C.Endpoint;
    bmset(&J->IFlags, kjifSendToPellune);
    Sent.clear();
    EXPECT_EQ(SUCCESS, KSysCheck());
    EXPECT_EQ(C.WantSent ? std::vector<kjob_t *>{J} : std::vector<kjob_t *>{}, Sent);
  }
  KDocDirRegister(nullptr);
}

namespace {

// The limit policing's cancel: the job's manager lets its nodes go at once, and every node
// changes (how often it ran is counted with the other writers).
int KSysCheckTestLimitCancel(kjob_t *, const char *, kbool_t, char *, KStatusCodeEnum *)
{
  KSysCheckTestLoadEveryNode();
  return SUCCESS;
}

int KSysCheckTestLimitEvent(const char *, KSchedActionEnum, int)
{
  return SUCCESS;
}

int KSysCheckTestLimitCheckJob(kjob_t *, std::string &)
{
  return SUCCESS;
}

} // namespace

// The node status walk and the job check of an iteration inside one run of node copies, as
// the main loop makes them: the nodes the status walk found held are not read again by the
// job check, and after each change (nodes and jobs changed, added and destroyed, a node marked
// down by the walk, a limit action that changes every node between the two) the cache holds
// what the same passes without the run give, and what building every copy gives; the calls
// passed over are counted alike. A writer between the two passes that the run is not told of
// leaves the cache behind: the run's notes do answer the job check's calls.
TEST_F(KSysCheckCacheTest, StatusWalkCopiesStandForTheJobCheckUntilSomethingMayChangeANode)
{
  struct World {
    std::vector<knode_t *> N;
    std::vector<kjob_t *> J;
  };
  struct Row {
    const char *Name;
    std::function<void(World &)> Change;
  };
  const Row Rows[] = {
      {"nothing", [](World &) {}},
      {"a node's load", [](World &W) { W.N[2]->Load = 0.5; }},
      {"a node's resources",
       [](World &W) {
         W.N[1]->DRes.Procs += 2;
         W.N[1]->ARes.Procs -= 2;
       }},
      {"a node's state", [](World &W) { W.N[0]->State = knsActive; }},
      {"a node fails: the check's action changes every node",
       [](World &W) {
         W.N[1]->State = knsDown;
         W.N[1]->StateMTime = static_cast<unsigned long>(KSched.Time - 3600);
       }},
      {"the node is back",
       [](World &W) {
         W.N[1]->State = knsBusy;
         KSysCheckTestCopied.clear();
       }},
      {"a job starts on two nodes",
       [](World &W) {
         W.J.push_back(Active("jd", kjsRunning, {W.N[3], W.N[1]}));
         for (knode_t *N : {W.N[3], W.N[1]}) {
           N->TaskCount++;
           N->DRes.Procs++;
         }
       }},
      {"a job is destroyed",
       [](World &W) {
         kjob_t *J = W.J[0];
         W.J.erase(W.J.begin());
         KJobDestroy(&J);
         W.N[0]->DRes.Procs = 0;
         W.N[0]->State = knsIdle;
       }},
      {"a node is added with a job on it",
       [](World &W) {
         knode_t *N = Node("n4", 16);
         N->State = N->EState = knsBusy;
         N->ATime = static_cast<unsigned long>(KSched.Time);
         W.N.push_back(N);
         KSysCheckTestNodes.push_back(N);
         W.J.push_back(Active("je", kjsRunning, {N}));
       }},
      {"a silent node is marked down by the walk",
       [](World &W) { W.N[3]->ATime = static_cast<unsigned long>(KSched.Time - 3600); }},
      {"a job overruns its limit: the cancel changes every node",
       [](World &W) { W.J[0]->WCLimit = 60; }},
      {"the limit back", [](World &W) { W.J[0]->WCLimit = 86400; }},
      {"the clock moves, every node reported",
       [](World &W) {
         KSched.Time += 60;
         for (knode_t *N : W.N)
           N->ATime = static_cast<unsigned long>(KSched.Time);
       }},
      {"a reservation on a node", [](World &W) { W.N[2]->RMap["rsv.1"] = 2; }},
      {"nothing again", [](World &) {}},
  };
  auto CacheText = []() {
    std::vector<std::string> Out;
    std::string V;
    EXPECT_EQ(SUCCESS, KCacheNodeLock(TRUE, TRUE));
    EXPECT_EQ(SUCCESS, KCacheJobLock(TRUE, TRUE));
    for (const auto &[Name, T] : KCache.load()->Nodes) {
      std::string Line = "node " + Name;
      for (int A = knaNONE + 1; A < knaLAST; A++) {
        KNodeTransitionAToString(T, static_cast<KNodeAttrEnum>(A), V);
        Line += "|" + V;
      }
      Out.push_back(Line + "|" + T->JobList + "|" + std::to_string(T->LastUpdateTime));
    }
    for (const auto &[Name, T] : KCache.load()->Jobs) {
      std::string Line = "job " + Name;
      for (int A = kjaNONE + 1; A < kjaLAST; A++) {
        KJobTransitionAToString(T, static_cast<KJobAttrEnum>(A), V);
        Line += "|" + V;
      }
      Out.push_back(Line);
    }
    KCacheJobLock(FALSE, TRUE);
    KCacheNodeLock(FALSE, TRUE);
    return Out;
  };
  auto ToCache = []() {
    auto B = std::make_unique<kocachebatch_t>();
    while (KOCacheGather(B.get()) > 0)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
  };
  // Rebuild: no run, every copy built; Plain: no run; InRun: the run around both passes;
  // the Unknown ones add a writer between the passes of the first row.
  enum Mode { Rebuild, Plain, InRun, Unknown, UnknownPlain };
  struct Counts {
    unsigned long Skips = 0, Spared = 0;
    int Writes = 0;
  };
  auto Run = [&](Mode M, int Filler, Counts *C) {
    KJobTablesReset();
    KSched.M[kxoNode] = 1024;
    KNodeTableReset();
    KOTransitionReset();
    EXPECT_EQ(SUCCESS, KObjectQueueInit());
    KCacheSysShutdown();
    EXPECT_EQ(SUCCESS, KCacheSysInitialize());
    KNodeTransitionUseInputPrint(M != Rebuild);
    KJobTransitionSetPrint((M == Rebuild) ? KSysCheckTestNewPrint : nullptr);
    klimitcalls_t L{};
    L.Cancel = KSysCheckTestLimitCancel;
    L.RegEvent = KSysCheckTestLimitEvent;
    L.CheckJob = KSysCheckTestLimitCheckJob;
    KLimitSetCalls(&L);
    KSched.Time = KTEST_NOW;
    KSched.Iteration = 5;
    KSched.EnableHighThroughput = FALSE;
    bmunset(&KSched.Flags, kschedfAlwaysUpdateCache);
    KSched.NodeDownTime = 600;
    // A job past its limit is cancelled at once.
    KSched.JobPercentOverrun = 0.0;
    KSched.JobHMaxOverrun = 0;
    KSched.JobSMaxOverrun = 0;
    KSched.WCViolAction = kwcvaCancel;
    KSched.NodePurgeTime = KMAX_TIME;
    KSched.NodePurgeIteration = -1;
    KSysCheckTestWrites = 0;
    World W;
    for (const char *Name : {"n0", "n1", "n2", "n3"}) {
      W.N.push_back(Node(Name, 16));
      W.N.back()->State = W.N.back()->EState = knsBusy;
      W.N.back()->ATime = static_cast<unsigned long>(KSched.Time);
    }
    for (int I = 0; I < Filler; I++) {
      W.N.push_back(Node(("f" + std::to_string(I)).c_str(), 16));
      W.N.back()->ATime = static_cast<unsigned long>(KSched.Time);
    }
    KSysCheckTestNodes = {W.N[0], W.N[1], W.N[2], W.N[3]};
    // The second and third jobs share a node.
    W.J.push_back(Active("ja", kjsRunning, {W.N[0]}));
    W.J.push_back(Active("jb", kjsRunning, {W.N[1], W.N[2]}));
    W.J.push_back(Active("jc", kjsRunning, {W.N[2], W.N[3]}));
    for (kjob_t *J : W.J)
      EXPECT_EQ(SUCCESS, KJobTransition(J, FALSE, FALSE));
    // The failed-node policy's event changes every node, copies every job and changes them
    // again.
    KSysCheckTestCopied = W.J;
    KSysCheckTestActedAt = -1;
    const ksyscheckcalls_t E{KSysCheckTestEventWrites, KSysCheckTestAdminMail,
                             KSysCheckTestJobMail};
    KSysCheckSetCalls(&E);
    const unsigned long Skips = KNodeTransitionInputSkips();
    const unsigned long Spared = KJobTransitionNodeWalkSpared();
    const bool UseRun = (M == InRun || M == Unknown);
    std::vector<std::vector<std::string>> Out;
    for (size_t I = 0; I < std::size(Rows); I++) {
      Rows[I].Change(W);
      KSched.Iteration++;
      if (UseRun)
        KNodeStatusCopyRun(true);
      EXPECT_EQ(SUCCESS, KNodeCheckStatus(nullptr)) << Rows[I].Name;
      if (I == 0 && (M == Unknown || M == UnknownPlain))
        W.N[2]->Load += 0.25;
      EXPECT_EQ(SUCCESS, KSysCheck()) << Rows[I].Name;
      if (UseRun)
        KNodeStatusCopyRun(false);
      ToCache();
      Out.push_back(CacheText());
    }
    C->Skips = KNodeTransitionInputSkips() - Skips;
    C->Spared = KJobTransitionNodeWalkSpared() - Spared;
    C->Writes = KSysCheckTestWrites;
    KSysCheckTestNodes.clear();
    KSysCheckTestCopied.clear();
    KLimitSetCalls(nullptr);
    KNodeTransitionUseInputPrint(true);
    KJobTransitionSetPrint(nullptr);
    KCacheSysShutdown();
    return Out;
  };
  // A small table, and one past the size from which the walks read nodes ahead.
  for (int Filler : {0, KNodeTransitionPrefetchSlots}) {
    SCOPED_TRACE("filler nodes " + std::to_string(Filler));
    Counts Built, Plained, Ran;
    const std::vector<std::vector<std::string>> Want = Run(Rebuild, Filler, &Built);
    const std::vector<std::vector<std::string>> Base = Run(Plain, Filler, &Plained);
    const std::vector<std::vector<std::string>> Got = Run(InRun, Filler, &Ran);
    EXPECT_GT(Built.Writes, 2) << "the limit action or the failed-node event did not run";
    EXPECT_EQ(Built.Writes, Ran.Writes);
    EXPECT_GT(Plained.Skips, 0u);
    EXPECT_EQ(Plained.Skips, Ran.Skips) << "the calls passed over are counted alike";
    EXPECT_EQ(Plained.Spared, Ran.Spared);
    ASSERT_EQ(std::size(Rows), Want.size());
    ASSERT_EQ(Want.size(), Base.size());
    ASSERT_EQ(Want.size(), Got.size());
    for (size_t I = 0; I < Want.size(); I++) {
      SCOPED_TRACE(Rows[I].Name);
      EXPECT_FALSE(Want[I].empty());
      EXPECT_EQ(Want[I], Base[I]);
      EXPECT_EQ(Want[I], Got[I]);
    }
    Counts Unused;
    const std::vector<std::vector<std::string>> Bad = Run(Unknown, Filler, &Unused);
    const std::vector<std::vector<std::string>> BadPlain = Run(UnknownPlain, Filler, &Unused);
    ASSERT_EQ(Want.size(), Bad.size());
    ASSERT_EQ(Want.size(), BadPlain.size());
    EXPECT_NE(Base[0], BadPlain[0]) << "the writer changed a node";
    EXPECT_NE(BadPlain[0], Bad[0]) << "the job check read the node again";
  }
}
