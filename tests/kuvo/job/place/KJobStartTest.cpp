#include "KJobStart.h"
#include "KSysJobLife.h"

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KCPSpool.h"
#include "KJobSpool.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTask.h"
#include "KOTransition.h"
#include "KReq.h"
#include "KClass.h"
#include "KNL.h"
#include "KPar.h"
#include "KRMDir.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSNL.h"
#include "KSchedStats.h"
#include "KStatDir.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo/job/KJobAMRecorder.h"

namespace {

// What the resource manager and the statistics were asked, and how the manager answers.
struct KJobStartRecorder {
  std::vector<std::string> Starts; // jobs handed to the resource manager, in order
  int StartRC = SUCCESS;
  int StartSC = kscNoError;        // status code of a refused start
  std::string StartMsg;            // message of a refused start
  std::vector<std::string> StartUsage;  // jobs counted as start attempts
  std::vector<std::string> EJobAdjust;  // "job:count" of eligible-job adjustments
  std::vector<std::string> Modify;      // "job:attr=value" of manager job changes
  int ModifyRC = SUCCESS;
};
KJobStartRecorder KJStartRec;

int KJobStartTestRMStart(kjob_t *J, char *EMsg, int *SC)
{
  KJStartRec.Starts.push_back(J->Name);
  if (KJStartRec.StartRC == FAILURE) {
    KUStrCpy(EMsg, KJStartRec.StartMsg.c_str(), KMAX_LINE);
    *SC = KJStartRec.StartSC;
  }
  return KJStartRec.StartRC;
}

int KJobStartTestRMModify(kjob_t *J, const char *Attr, const char *, const char *Value,
                          KObjectSetModeEnum, const char *, char *, int *)
{
  KJStartRec.Modify.push_back(std::string(J->Name) + ":" + Attr + "=" + Value);
  return KJStartRec.ModifyRC;
}

int KJobStartTestStartUsage(const kjob_t *J)
{
  KJStartRec.StartUsage.push_back(J->Name);
  return SUCCESS;
}

int KJobStartTestAdjustEJob(kjob_t *J, kpar_t *, int Count)
{
  KJStartRec.EJobAdjust.push_back(std::string(J->Name) + ":" + std::to_string(Count));
  return SUCCESS;
}

// The job's messages, oldest first.
std::vector<std::string> KJobStartTestMessages(const kjob_t *J)
{
  std::vector<std::string> Out;
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    if (M->Data != nullptr)
      Out.push_back(M->Data);
  return Out;
}

bool KJobStartTestHasMessage(const kjob_t *J, const std::string &Text)
{
  for (const std::string &M : KJobStartTestMessages(J))
    if (M.find(Text) != std::string::npos)
      return true;
  return false;
}

// The system jobs' internal actions: every action is taken.
static int KJobStartTestAction(ktrig_t *, const char *, kbool_t *, char *)
{
  return SUCCESS;
}

class KJobStartTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KStatReset();
    KAQReset();
    KJStartRec = KJobStartRecorder{};
    strcpy(KSched.Admin[1].UName[0], "root"); // the default requestor of system jobs
    KSysJobSetInternalAction(KJobStartTestAction);
    krmdir_t D{};
    D.JobStart = KJobStartTestRMStart;
    D.JobModify = KJobStartTestRMModify;
    KRMDirSet(&D);
    kstatdir_t S{};
    S.UpdateStartJobUsage = KJobStartTestStartUsage;
    S.AdjustEJob = KJobStartTestAdjustEJob;
    KStatDirSet(&S);
    KJobAMSetRecorder(&AM);
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KSched.DeferTime = 3600;
    KSched.JobMaxTaskCount = 4096;
    KUStrCpy(KSched.CheckpointDir, Spool.Path.c_str(), sizeof(KSched.CheckpointDir));
    KUStrCpy(KRM[1].Name, "batch", sizeof(KRM[1].Name));
    KRM[1].Type = krmtPBS;
    KRM[1].Index = 1;
    User.OID = 500;
    KUStrCpy(User.Name, "alice", sizeof(User.Name));
    N1 = Node("n1", 8);
    N1->RM = &KRM[1];
    KStat.IdleJobs = 5;
  }
  void TearDown() override
  {
    KSysJobSetInternalAction(nullptr);
    KJobAMSetRecorder(nullptr);
    KAM = KAccountingManager{};
    KRMDirSet(nullptr);
    KStatDirSet(nullptr);
    KAQReset();
    KRsvTest::TearDown();
    KStatReset();
    KRM[1] = krm_t{};
    KRM[2] = krm_t{};
  }

  // An idle job of user alice whose first requirement holds TC tasks on N.
  kjob_t *Ready(const char *Name, knode_t *N, int TC = 2)
  {
    kjob_t *J = Job(Name, 1, TC);
    J->Credential.U = &User;
    J->Request.TC = TC;
    J->Request.NC = 1;
    J->WCLimit = 3600;
    J->Req[0]->RMIndex = -1;
    KNLSetNodeAtIndex(&J->Req[0]->NodeList, 0, N);
    KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, TC);
    KNLTerminateAtIndex(&J->Req[0]->NodeList, 1);
    J->NodeList = J->Req[0]->NodeList;
    return J;
  }

  // Starts J and returns the result; EMsg keeps the reason, SC the status code.
  int Start(kjob_t *J)
  {
    EMsg[0] = '\0';
    SC = -1;
    return KJobStart(J, EMsg, &SC, "test");
  }

  // Turns on the accounting manager with a refused start.
  void RefuseLien(KAMJFActionEnum Action, KS3CodeDecadeEnum Code)
  {
    KUStrCpy(KAM.Name, "bank", sizeof(KAM.Name));
    KAM.Type = (KAM.Name[0] != '\0') ? kamtKAM : kamtNONE;
    KAM.JobChargePolicy = kamjcpAll;
    AM.AMResult[kamactStart] = FAILURE;
    AM.AMFailureAction = Action;
    AM.AMCode = Code;
    AM.AMMessage = "lien refused";
  }

  KTestTempDir Spool{"kuvo-jstart"};
  kjobrunrec_t AM;
  kgcred_t User{};
  knode_t *N1 = nullptr;
  char EMsg[KMAX_LINE] = "";
  int SC = 0;
};

} // namespace

// A start that the resource manager accepts records the job as running everywhere the
// scheduler looks for it.
TEST_F(KJobStartTest, AcceptedStartRecordsTheRunningJob)
{
  CaptureLog(3);
  kjob_t *J = Ready("j1", N1, 2);
  ASSERT_EQ(SUCCESS, Start(J)) << EMsg;
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(kscNoError, SC);

  EXPECT_EQ((std::vector<std::string>{"j1"}), KJStartRec.Starts);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ((unsigned long)KTEST_NOW, J->StartTime);
  EXPECT_EQ((unsigned long)KTEST_NOW, J->DispatchTime);
  EXPECT_EQ(1, J->StartCount);
  EXPECT_EQ(1, KSched.JobStartPerIterationCounter);
  EXPECT_EQ(1, J->Req[0]->RMIndex) << "taken from the first node's manager";
  EXPECT_EQ(1, J->Req[0]->PtIndex) << "the first node's partition";
  EXPECT_EQ(2, J->Req[0]->TaskCount);
  EXPECT_EQ(2, J->Alloc.TC);
  EXPECT_EQ(1, J->Alloc.NC);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifFailedNodeAllocated));

  // node job map and dedicated resources
  ASSERT_EQ(1u, N1->JMap.count("j1"));
  EXPECT_EQ(2, N1->JMap["j1"]);
  EXPECT_EQ(2, N1->DRes.Procs);

  // active-job table, statistics, reservation
  void *Found = nullptr;
  EXPECT_EQ(SUCCESS, KUHTGet(&KAQ, "j1", &Found, nullptr));
  EXPECT_EQ(J, Found);
  EXPECT_EQ((std::vector<std::string>{"j1"}), KJStartRec.StartUsage);
  EXPECT_EQ((std::vector<std::string>{"j1:-1"}), KJStartRec.EJobAdjust);
  EXPECT_EQ(4, KStat.IdleJobs);
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ(kjrActiveJob, J->RType);

  EXPECT_NE(std::string::npos, LogText().find("Job j1 was started."));
}

// The cache gets one copy of a started job, made once the start is recorded whole: the
// state change alone sends none of its own.
TEST_F(KJobStartTest, StartExportsOneCopyOfTheStartedJob)
{
  KOTransitionReset();
  ASSERT_EQ(SUCCESS, KObjectQueueInit());
  KObjectQueueMutexInit();
  KSched.Iteration = 3; // past the start-up pass, where state changes export copies
  kjob_t *J = Ready("j1", N1, 2);
  ASSERT_EQ(SUCCESS, Start(J)) << EMsg;

  std::vector<ktransjob_t *> Copies;
  KXMLOTypeEnum OType;
  void *O = nullptr;
  while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &OType, &O) == SUCCESS) {
    if (OType == kxoJob && static_cast<ktransjob_t *>(O)->Name == "j1")
      Copies.push_back(static_cast<ktransjob_t *>(O));
    else
      KOTransitionFree(OType, O);
  }
  ASSERT_EQ(1u, Copies.size());
  EXPECT_EQ(kjsRunning, Copies[0]->State);
  EXPECT_EQ(KTEST_NOW, Copies[0]->StartTime);
  for (ktransjob_t *T : Copies)
    KOTransitionFree(kxoJob, T);
  KOTransitionReset();
}

// Who may start, and what each refusal leaves behind.
TEST_F(KJobStartTest, StartCasesByJobKind)
{
  struct Case {
    const char *Name;
    int OID;              // user id; -1 = no user
    bool SystemJob, AllowRoot, ArrayMaster, Prolog, PeerRM;
    KSchedModeEnum Mode;
    int Want;
    const char *Why;      // reason left in EMsg
    KJobStateEnum State;  // state afterwards
    size_t RMStarts;      // times the resource manager was asked to start the job
    int StartCount;
  };
  const Case Cases[] = {
      {"ordinary user", 500, false, false, false, false, false, ksmNormal, SUCCESS, "",
       kjsRunning, 1, 1},
      {"peer scheduler starts", 500, false, false, false, false, true, ksmNormal, SUCCESS, "",
       kjsStarting, 1, 1},
      {"root refused", 0, false, false, false, false, false, ksmNormal, FAILURE,
       "invalid job user", kjsIdle, 0, 0},
      {"no user refused", -1, false, false, false, false, false, ksmNormal, FAILURE,
       "invalid job user", kjsIdle, 0, 0},
      {"root allowed", 0, false, true, false, false, false, ksmNormal, SUCCESS, "", kjsRunning,
       1, 1},
      {"root system job", 0, true, false, false, false, false, ksmNormal, SUCCESS, "",
       kjsRunning, 1, 1},
      {"array master untouched", 500, false, false, true, false, false, ksmNormal, SUCCESS, "",
       kjsIdle, 0, 0},
      // Without prologue triggers the prologue check hands the job over itself, once.
      {"prologue job started by its check", 500, false, false, false, true, false, ksmNormal,
       SUCCESS, "", kjsRunning, 1, 1},
      {"monitor mode not counted", 500, false, false, false, false, false, ksmMonitor, SUCCESS,
       "", kjsRunning, 1, 0},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJStartRec.Starts.clear();
    KSched.Mode = C.Mode;
    KSched.AllowRootJobs = C.AllowRoot ? TRUE : FALSE;
    KRM[1].Type = C.PeerRM ? krmtKuvo : krmtPBS;
    const std::string Name = "k" + std::to_string(K++);
    kjob_t *J = Ready(Name.c_str(), N1, 1);
    kgcred_t Root{};
    KUStrCpy(Root.Name, "root", sizeof(Root.Name));
    J->Credential.U = (C.OID < 0) ? nullptr : (C.OID == 0) ? &Root : &User;
    if (C.SystemJob)
      bmset(&J->Flags, kjfSystemJob);
    if (C.ArrayMaster)
      J->Array = new kjarray_t{};
    if (C.Prolog)
      bmset(&J->IFlags, kjifProlog);

    EXPECT_EQ(C.Want, Start(J));
    EXPECT_STREQ(C.Why, EMsg);
    EXPECT_EQ(C.State, J->State);
    EXPECT_EQ(C.RMStarts, KJStartRec.Starts.size());
    EXPECT_EQ(C.StartCount, J->StartCount);
    const bool Runs = (C.State != kjsIdle);
    EXPECT_EQ(Runs ? 1u : 0u, N1->JMap.count(Name));
    void *Found = nullptr;
    EXPECT_EQ(Runs ? SUCCESS : FAILURE, KUHTGet(&KAQ, Name.c_str(), &Found, nullptr));
    if (!Runs) {
      EXPECT_FALSE(KNLIsEmpty(&J->NodeList)) << "a refusal before the start keeps the nodes";
    }
    J->Credential.U = nullptr;
  }
}

// A refused start inside the retry window keeps the job eligible and says why on the job;
// once the window has passed the job is deferred.
TEST_F(KJobStartTest, RefusedStartRetriesThenDefers)
{
  KPar[0].JobRetryTime = 60;
  KSched.DeferStartCount = 1;
  KJStartRec.StartRC = FAILURE;
  KJStartRec.StartSC = kscRemoteFailure;
  KJStartRec.StartMsg = "node n1 refused the job";
  kjob_t *J = Ready("r1", N1, 2);

  EXPECT_EQ(FAILURE, Start(J));
  EXPECT_STREQ("node n1 refused the job", EMsg);
  EXPECT_EQ(kscRemoteFailure, SC);
  EXPECT_EQ(TRUE, J->InRetry);
  EXPECT_EQ((unsigned long)KTEST_NOW, J->DispatchTime);
  EXPECT_TRUE(KJobStartTestHasMessage(J, "node n1 refused the job"));
  EXPECT_EQ(FALSE, bmisset(&J->Hold, khDefer)) << "no hold inside the window";
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_TRUE(KNLIsEmpty(&J->NodeList)) << "the allocation is undone";
  EXPECT_EQ(0u, N1->JMap.count("r1"));
  EXPECT_EQ(1, J->StartCount) << "failed attempts count too";
  EXPECT_EQ((std::vector<std::string>{"r1"}), KJStartRec.StartUsage);

  // 59 seconds later: still retrying from the first dispatch time.
  KSched.Time = KTEST_NOW + 59;
  J->NodeList = J->Req[0]->NodeList;
  EXPECT_EQ(FAILURE, Start(J));
  EXPECT_EQ(TRUE, J->InRetry);
  EXPECT_EQ((unsigned long)KTEST_NOW, J->DispatchTime);
  EXPECT_EQ(FALSE, bmisset(&J->Hold, khDefer));

  // 60 seconds after the first dispatch the window is closed.
  KSched.Time = KTEST_NOW + 60;
  J->NodeList = J->Req[0]->NodeList;
  bmset(&J->Flags, kjfPreempted);
  EXPECT_EQ(FAILURE, Start(J));
  EXPECT_EQ(FALSE, J->InRetry);
  EXPECT_EQ(0u, J->DispatchTime);
  EXPECT_EQ(FALSE, bmisset(&J->Flags, kjfPreempted));
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khDefer));
  EXPECT_EQ(khrAPIFailure, J->HoldReason);
  EXPECT_EQ(1, J->DeferCount) << "deferred once, not again by the interface-failure rule";
}

// Without a retry window, interface failures defer the job on every DEFERSTARTCOUNT-th
// attempt, counted from the deferrals already placed.
TEST_F(KJobStartTest, InterfaceFailuresDeferEveryNthAttempt)
{
  KPar[0].JobRetryTime = 0;
  KSched.DeferStartCount = 3;
  KSched.DeferCount = 0;
  KJStartRec.StartRC = FAILURE;
  KJStartRec.StartSC = kscRemoteFailure;
  kjob_t *J = Ready("d1", N1, 1);
  std::vector<int> DeferredAt;
  for (int Attempt = 1; Attempt <= 7; Attempt++) {
    J->NodeList = J->Req[0]->NodeList;
    const int Before = J->DeferCount;
    EXPECT_EQ(FAILURE, Start(J));
    EXPECT_EQ(kscRemoteFailure, SC);
    if (J->DeferCount > Before)
      DeferredAt.push_back(Attempt);
  }
  EXPECT_EQ((std::vector<int>{3, 6}), DeferredAt);
  EXPECT_EQ(khrAPIFailure, J->HoldReason);

  // Another status code never defers.
  KJStartRec.StartSC = kscNoError;
  kjob_t *J2 = Ready("d2", N1, 1);
  for (int Attempt = 1; Attempt <= 4; Attempt++) {
    J2->NodeList = J2->Req[0]->NodeList;
    Start(J2);
  }
  EXPECT_EQ(0, J2->DeferCount);
}

// What each accounting-manager answer does to the start.
TEST_F(KJobStartTest, AccountingFailureActions)
{
  struct Case {
    const char *Name;
    KAMJFActionEnum Action;
    KS3CodeDecadeEnum Code;
    int IFlag;            // job internal flag set first; 0 = none
    int Want;
    bool AskedRM;
    KHoldTypeEnum Hold;   // hold placed; khNONE = none
    KHoldReasonEnum Reason;
  };
  const Case Cases[] = {
      {"defer", kamjfaDefer, ks3cNONE, 0, FAILURE, false, khDefer, khrAMFailure},
      {"hold for no funds", kamjfaHold, ks3cNoFunds, 0, FAILURE, false, khSystem, khrNoFunds},
      {"defer business logic", kamjfaDefer, ks3cBusinessLogic, 0, FAILURE, false, khDefer,
       khrAMReject},
      {"retry", kamjfaRetry, ks3cNONE, 0, FAILURE, false, khNONE, khrNONE},
      {"ignore", kamjfaIgnore, ks3cNONE, 0, SUCCESS, true, khNONE, khrNONE},
      {"run now overrides", kamjfaHold, ks3cNONE, kjifRunNow, SUCCESS, true, khNONE, khrNONE},
      {"run always overrides", kamjfaDefer, ks3cNONE, kjifRunAlways, SUCCESS, true, khNONE,
       khrNONE},
  };
  KSched.MaxRMPollInterval = 45;
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJStartRec.Starts.clear();
    RefuseLien(C.Action, C.Code);
    const std::string Name = "a" + std::to_string(K++);
    kjob_t *J = Ready(Name.c_str(), N1, 1);
    if (C.IFlag != 0)
      bmset(&J->IFlags, C.IFlag);
    EXPECT_EQ(C.Want, Start(J));
    EXPECT_EQ(C.AskedRM, !KJStartRec.Starts.empty());
    if (C.Hold != khNONE) {
      EXPECT_EQ(TRUE, bmisset(&J->Hold, C.Hold));
      EXPECT_EQ(C.Reason, J->HoldReason);
    } else {
      EXPECT_EQ(TRUE, bmisclear(&J->Hold));
    }
    if (C.Want == FAILURE) {
      EXPECT_TRUE(KNLIsEmpty(&J->NodeList));
      EXPECT_EQ(0, J->StartCount) << "a refused lien is no start attempt";
    }
    if (C.Action == kamjfaRetry) {
      ASSERT_NE(nullptr, J->SysSMinTime);
      EXPECT_EQ((unsigned long)(KTEST_NOW + 45), J->SysSMinTime[0]);
    }
  }
}

// A job that waits for the lien is left pending: no start, a retry reservation.
TEST_F(KJobStartTest, LienWaitLeavesTheStartPending)
{
  RefuseLien(kamjfaHold, ks3cNONE);
  kjob_t *J = Ready("w1", N1, 1);
  bmset(&J->IFlags, kjifAMWait);
  EXPECT_EQ(SUCCESS, Start(J));
  EXPECT_TRUE(KJStartRec.Starts.empty());
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));
  EXPECT_NE(nullptr, J->Rsv);
  EXPECT_EQ(kjrRetry, J->RType);
}

// A cancel action cancels the job and undoes its allocation.
TEST_F(KJobStartTest, LienCancelActionCancelsTheJob)
{
  RefuseLien(kamjfaCancel, ks3cNONE);
  kjob_t *J = Ready("c1", N1, 1);
  EXPECT_EQ(FAILURE, Start(J));
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifCancel));
  EXPECT_TRUE(KNLIsEmpty(&J->NodeList));
  EXPECT_TRUE(KJStartRec.Starts.empty());
}

TEST_F(KJobStartTest, ProcessFailedStartUndoesWhatTheRecordSays)
{
  kjob_t *J = Ready("f1", N1, 2);
  ASSERT_EQ(SUCCESS, KJobGrowTaskMap(J, 4));
  J->TaskMap[0] = N1->Index;
  J->TaskMap[1] = N1->Index;
  bmset(&J->IFlags, kjifAMReserved);

  // Without the committed allocation the nodes stay; the lien goes in any case.
  kbitmap_t BM;
  EXPECT_EQ(SUCCESS, KJobProcessFailedStart(J, &BM, khrNONE, nullptr));
  EXPECT_FALSE(KNLIsEmpty(&J->NodeList));
  EXPECT_EQ(N1->Index, J->TaskMap[0]);
  EXPECT_EQ("Delete:f1:queued;", AM.Calls);
  EXPECT_EQ(TRUE, bmisclear(&J->Hold));

  bmset(&BM, kjstfNodeAllocation);
  EXPECT_EQ(SUCCESS, KJobProcessFailedStart(J, &BM, khrRMReject, "cannot set dynamic job class"));
  EXPECT_TRUE(KNLIsEmpty(&J->NodeList));
  EXPECT_EQ(-1, J->TaskMap[0]);
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khDefer));
  EXPECT_EQ(khrRMReject, J->HoldReason);
  EXPECT_TRUE(KJobStartTestHasMessage(J, "cannot set dynamic job class"));

  EXPECT_EQ(FAILURE, KJobProcessFailedStart(nullptr, &BM, khrNONE, nullptr));
}

// A refused dynamic class defers the job and clears its allocation; an accepted one becomes
// the job's class.
TEST_F(KJobStartTest, DynamicClassFromNodeSet)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("fast", &C));
  int CI = static_cast<int>(C - KClass);

  kjob_t *J = Ready("dc1", N1, 1);
  J->Req[0]->SetType = krstClass;
  J->Req[0]->SetIndex = CI;
  KJStartRec.ModifyRC = FAILURE;
  EXPECT_EQ(FAILURE, Start(J));
  EXPECT_STREQ("cannot set dynamic job class", EMsg);
  EXPECT_EQ((std::vector<std::string>{"dc1:class=fast"}), KJStartRec.Modify);
  EXPECT_TRUE(KNLIsEmpty(&J->NodeList));
  EXPECT_EQ(TRUE, bmisset(&J->Hold, khDefer));
  EXPECT_EQ(khrRMReject, J->HoldReason);
  EXPECT_TRUE(KJStartRec.Starts.empty());

  KJStartRec.ModifyRC = SUCCESS;
  kjob_t *J2 = Ready("dc2", N1, 1);
  J2->Req[0]->SetType = krstClass;
  J2->Req[0]->SetIndex = CI;
  EXPECT_EQ(SUCCESS, Start(J2)) << EMsg;
  EXPECT_EQ(C, J2->Credential.C);
  J2->Credential.C = nullptr;
  J->Credential.C = nullptr;
}

// Once the resource manager runs the job, a requirement without a partition is reported on
// the job and the start completes.
TEST_F(KJobStartTest, NoPartitionAfterStartIsANoteNotAFailure)
{
  kjob_t *J = Ready("p1", N1, 1);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  RQ->TaskCount = 0;
  EXPECT_EQ(SUCCESS, Start(J));
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_TRUE(KJobStartTestHasMessage(J, "cannot assign partition"));
  EXPECT_EQ(1u, N1->JMap.count("p1"));
  void *Found = nullptr;
  EXPECT_EQ(SUCCESS, KUHTGet(&KAQ, "p1", &Found, nullptr));

  // With a destination manager the empty requirement goes to its partition.
  KUStrCpy(KRM[2].Name, "remote", sizeof(KRM[2].Name));
  KRM[2].Index = 2;
  kjob_t *J2 = Ready("p2", N1, 1);
  J2->DestinationRM = &KRM[2];
  ASSERT_EQ(SUCCESS, KReqCreate(J2, &RQ));
  EXPECT_EQ(SUCCESS, Start(J2));
  EXPECT_FALSE(KJobStartTestHasMessage(J2, "cannot assign partition"));
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParFind("remote", &P));
  EXPECT_EQ(P->Index, RQ->PtIndex);
}

// The walltime in force is the requested one scaled by the slowest node; a speed of 0
// leaves the requested walltime unscaled (no division by 0).
TEST_F(KJobStartTest, WalltimeScaledBySlowestNode)
{
  bmset(&KPar[0].Flags, kpfUseMachineSpeed);
  struct Case {
    const char *Name;
    double Speed1, Speed2;
    long Want;
  };
  const Case Cases[] = {
      {"half speed doubles", 1.0, 0.5, 7200},
      {"fast nodes shorten", 2.0, 4.0, 1800},
      {"speed 0 unscaled", 1.0, 0.0, 3600},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string A = "sa" + std::to_string(K), B = "sb" + std::to_string(K);
    knode_t *NA = Node(A.c_str(), 4);
    knode_t *NB = Node(B.c_str(), 4);
    NA->RM = NB->RM = &KRM[1];
    NA->Speed = C.Speed1;
    NB->Speed = C.Speed2;
    const std::string Name = "s" + std::to_string(K++);
    // Two tasks, one on each node: both nodes stay in the distributed node list.
    kjob_t *J = Ready(Name.c_str(), NA, 2);
    J->Request.NC = 2;
    KNLSetTCAtIndex(&J->Req[0]->NodeList, 0, 1);
    KNLSetNodeAtIndex(&J->Req[0]->NodeList, 1, NB);
    KNLSetTCAtIndex(&J->Req[0]->NodeList, 1, 1);
    KNLTerminateAtIndex(&J->Req[0]->NodeList, 2);
    J->NodeList = J->Req[0]->NodeList;
    J->SpecWCLimit[0] = 3600;
    J->WCLimit = 3000;
    ASSERT_EQ(SUCCESS, Start(J)) << EMsg;
    EXPECT_EQ(C.Want, J->WCLimit);
  }
}

// A started job counts itself into the "on" dependencies of the jobs it runs before, once.
TEST_F(KJobStartTest, BeforeDependencyCountsTheStart)
{
  CaptureLog(3);
  kjob_t *B = Job("b1");
  B->Depend = new kdepend_t{};
  B->Depend->Type = kdJobOnCount;
  B->Depend->Value = strdup("2");

  kjob_t *J = Ready("x1", N1, 1);
  J->Depend = new kdepend_t{};
  J->Depend->Type = kdJobBefore;
  J->Depend->Value = strdup("b1");
  J->Depend->NextAnd = new kdepend_t{};
  J->Depend->NextAnd->Type = kdJobBefore;
  J->Depend->NextAnd->Value = strdup("gone");
  ASSERT_EQ(SUCCESS, Start(J)) << EMsg;
  EXPECT_EQ(1, B->Depend->ICount);
  EXPECT_EQ(SUCCESS, KULLCheck(B->Depend->DepList, "x1", nullptr));

  // The same job is not counted twice.
  {
    kjob_t *J2 = Ready("x2", N1, 1);
    J2->Depend = new kdepend_t{};
    J2->Depend->Type = kdJobBefore;
    J2->Depend->Value = strdup("b1");
    ASSERT_EQ(SUCCESS, Start(J2)) << EMsg;
  }
  EXPECT_EQ(0, B->Depend->ICount);
  EXPECT_EQ(2, KULLGetCount(B->Depend->DepList));

  EXPECT_NE(std::string::npos,
            LogText().find("Cannot find job 'gone' to update dependency 'before' for job 'x1'."));
}

// A generic resource with a start delay holds back the next starts that use it.
TEST_F(KJobStartTest, GResStartDelay)
{
  const int G = KUGenericGetIndex(keGRes, "jstartlic", kAdd);
  ASSERT_GT(G, 0);
  KSched.M[kxoxGRes] = KGRes.Size;
  knode_t *GN = Node("GLOBAL", 0, 0);
  KSched.GN = GN;
  KSNLSetCount(&GN->CRes.GenericRes, G, 4);
  KSNLSetCount(&GN->ARes.GenericRes, G, 4);

  EXPECT_EQ(FAILURE, KQueueApplyGResStartDelay(0, G));
  EXPECT_EQ(FAILURE, KQueueApplyGResStartDelay(300, 0));
  EXPECT_EQ(4, KSNLGetIndexCount(&GN->ARes.GenericRes, G));

  KGRes.GRes[G]->StartDelay = 300;
  kjob_t *J = Ready("g1", N1, 1);
  KSNLSetCount(&J->Req[0]->DRes.GenericRes, G, 1);
  ASSERT_EQ(SUCCESS, Start(J)) << EMsg;
  EXPECT_EQ((unsigned long)(KTEST_NOW + 300), KGRes.GRes[G]->StartDelayDate);
  EXPECT_EQ(0, KSNLGetIndexCount(&GN->ARes.GenericRes, G));

  KGRes.GRes[G]->StartDelay = 0;
  KGRes.GRes[G]->StartDelayDate = 0;
  KSched.GN = nullptr;
}

// A synchronised group: the temporary job's lists go to the master's requirements, then on
// to each slave's, and all are started.
TEST_F(KJobStartTest, SyncStartHandsOutTheTemporaryJobsLists)
{
  knode_t *N2 = Node("n2", 8);
  knode_t *N3 = Node("n3", 8);
  N2->RM = N3->RM = &KRM[1];

  kjob_t *M = Ready("sync", N1, 1);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(M, &RQ));
  RQ->TaskCount = 1;
  RQ->DRes.Procs = 1;
  M->Depend = new kdepend_t{};
  M->Depend->Type = kdJobSyncMaster;
  M->Depend->Value = strdup("slave");
  kjob_t *S = Ready("slave", N1, 1);
  S->Depend = new kdepend_t{};
  S->Depend->Type = kdJobSyncSlave;
  S->Depend->Value = strdup("sync");
  KNLClear(&M->Req[0]->NodeList);
  KNLClear(&S->Req[0]->NodeList);

  // The temporary job: not in the table, three requirements on n1, n2, n3.
  kjob_t *T = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("sync", FALSE, &T, nullptr));
  bmset(&T->IFlags, kjifTemporaryJob);
  bmset(&T->IFlags, kjifMasterSyncJob);
  T->Credential.U = &User;
  T->Depend = new kdepend_t{};
  T->Depend->Type = kdJobSyncMaster;
  T->Depend->Value = strdup("slave");
  knode_t *Nodes[3] = {N1, N2, N3};
  for (int I = 0; I < 3; I++) {
    kreq_t *TR = T->Req[I];
    if (TR == nullptr) {
      ASSERT_EQ(SUCCESS, KReqCreate(T, &TR));
    }
    KNLSetNodeAtIndex(&TR->NodeList, 0, Nodes[I]);
    KNLSetTCAtIndex(&TR->NodeList, 0, 1);
    KNLTerminateAtIndex(&TR->NodeList, 1);
  }

  // KJobStart hands the temporary job on and reports success.
  EXPECT_EQ(SUCCESS, Start(T));
  EXPECT_EQ((std::vector<std::string>{"sync", "slave"}), KJStartRec.Starts);
  EXPECT_EQ(N1, KNLReturnNodeAtIndex(&M->Req[0]->NodeList, 0));
  EXPECT_EQ(N2, KNLReturnNodeAtIndex(&M->Req[1]->NodeList, 0));
  EXPECT_EQ(N3, KNLReturnNodeAtIndex(&S->Req[0]->NodeList, 0));

  EXPECT_EQ(FAILURE, KJobSyncStart(nullptr));
  kjob_t *Lone = nullptr;
  ASSERT_EQ(SUCCESS, KJobCreate("lone", FALSE, &Lone, nullptr));
  EXPECT_EQ(FAILURE, KJobSyncStart(Lone)) << "no dependencies";
  Lone->Depend = new kdepend_t{};
  Lone->Depend->Type = kdJobSyncMaster;
  Lone->Depend->Value = strdup("x");
  EXPECT_EQ(FAILURE, KJobSyncStart(Lone)) << "no master of that name";
  T->Credential.U = nullptr;
  KJobFreeTemp(&T); // a temporary job is not in the table: freed as such
  KJobDestroy(&Lone);
}

// A job from the internal queue moves to the manager of its nodes (or of its template)
// before it starts; without a manager to go to the start fails and says why on the job.
TEST_F(KJobStartTest, MigrationFromTheInternalQueue)
{
  KUStrCpy(KRM[2].Name, "internal", sizeof(KRM[2].Name));
  KRM[2].Index = 2;
  KRM[2].Type = krmtNative;
  bmset(&KRM[2].IFlags, krmifLocalQueue);
  KUStrCpy(KRM[3].Name, "workload", sizeof(KRM[3].Name));
  KRM[3].Index = 3;
  KRM[3].Type = krmtPBS;

  struct Case {
    const char *Name;
    int Flag;          // job flag set first; 0 = none
    bool Template;     // the job's template names the workload manager
    int Want;
    const krm_t *Dest; // destination manager afterwards
    const char *Why;
  };
  const Case Cases[] = {
      {"to the nodes' manager", 0, false, SUCCESS, &KRM[1], ""},
      {"no RM start stays", kjfNoRMStart, false, SUCCESS, nullptr, ""},
      {"template's workload manager", 0, true, SUCCESS, &KRM[3], ""},
      {"no manager to go to", kjfGResOnly, false, FAILURE, nullptr, "cannot migrate job"},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJStartRec.Starts.clear();
    const std::string Name = "m" + std::to_string(K++);
    kjob_t *J = Ready(Name.c_str(), N1, 1);
    J->SubmitRM = &KRM[2];
    if (C.Flag != 0)
      bmset(&J->Flags, C.Flag);
    if (C.Template) {
      J->TemplateExtensions = new kjtx_t{};
      J->TemplateExtensions->WorkloadRM = &KRM[3];
    }
    EXPECT_EQ(C.Want, Start(J));
    EXPECT_STREQ(C.Why, EMsg);
    EXPECT_EQ(C.Dest, J->DestinationRM);
    if (C.Want == FAILURE) {
      EXPECT_TRUE(KJStartRec.Starts.empty());
      EXPECT_TRUE(KNLIsEmpty(&J->NodeList)) << "the allocation is undone";
      // Without a manager there is no migration to record on the job: the reason is in EMsg.
      EXPECT_FALSE(KJobStartTestHasMessage(J, "cannot migrate job"));
      EXPECT_EQ(kjsIdle, J->State);
    } else {
      EXPECT_EQ(kjsRunning, J->State);
    }
  }
  KRM[3] = krm_t{};
}

// Cases before the resource manager is asked: an invalid record, a first requirement
// without a manager and without nodes, a task map that is too small, and a preemptor whose
// preemptees still hold the nodes under guaranteed preemption.
TEST_F(KJobStartTest, ChecksBeforeTheStartCall)
{
  CaptureLog(3);
  char Buf[KMAX_LINE] = "stale";
  int Code = -1;
  EXPECT_EQ(FAILURE, KJobStart(nullptr, Buf, &Code, nullptr));
  EXPECT_STREQ("invalid job", Buf);
  EXPECT_EQ(kscNoError, Code);
  EXPECT_EQ(FAILURE, KJobStart(nullptr, nullptr, nullptr, nullptr)) << "buffers may be null";

  // No nodes and no manager: manager 0 is used, and the start is still made.
  kjob_t *J = Ready("u1", N1, 1);
  KNLClear(&J->Req[0]->NodeList);
  bmset(&J->Flags, kjfNoResources);
  EXPECT_EQ(SUCCESS, Start(J)) << EMsg;
  EXPECT_EQ(0, J->Req[0]->RMIndex);
  EXPECT_EQ(0, J->Request.TC);

  // The task map grows to the requested tasks.
  kjob_t *T = Ready("t1", N1, 6);
  EXPECT_EQ(SUCCESS, Start(T)) << EMsg;
  EXPECT_GE(T->TaskMapSize, 6);

  // Guaranteed preemption: the preemptor waits for its preemptees (status stays no error).
  KSched.GuaranteedPreemption = TRUE;
  KPar[0].JobRetryTime = 0;
  kjob_t *P = Ready("pre", N1, 1);
  P->TemplateExtensions = new kjtx_t{};
  KULLAdd(&P->TemplateExtensions->Preemptees, "victim", nullptr, nullptr, nullptr);
  P->PreemptIteration = KSched.Iteration;
  KJStartRec.Starts.clear();
  EXPECT_EQ(FAILURE, Start(P));
  EXPECT_EQ(kscNoError, SC);
  EXPECT_TRUE(KJStartRec.Starts.empty());
  EXPECT_TRUE(KNLIsEmpty(&P->NodeList));
  EXPECT_EQ(1, P->StartCount);

  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Unable to locate specified nodes for job."));
  EXPECT_NE(std::string::npos, Log.find("Cannot start job through a resource manager."));
}

// Nodes that are powered off get power-on jobs when on-demand power is on: the job waits for
// them under a time lock and the first power-on job is started in its place.
TEST_F(KJobStartTest, PowerOnJobStartsInPlaceOfTheJob)
{
  KSched.OnDemandGreenEnabled = TRUE;
  N1->PowerState = N1->PowerSelectState = kpowOff;
  kjob_t *J = Ready("pw1", N1, 1);
  EXPECT_EQ(SUCCESS, Start(J)) << EMsg;
  ASSERT_EQ(1u, KJStartRec.Starts.size());
  const std::string SJName = KJStartRec.Starts[0];
  EXPECT_NE("pw1", SJName);
  kjob_t *SJ = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind(SJName.c_str(), &SJ, kjsmBasic));
  ASSERT_NE(nullptr, SJ->System);
  EXPECT_EQ(ksjtPowerOn, SJ->System->JobType);
  EXPECT_EQ((std::vector<std::string>{"pw1"}), SJ->System->Dependents);
  EXPECT_EQ(kjsRunning, SJ->State);

  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifReqTimeLock));
  ASSERT_NE(nullptr, J->Depend);
  EXPECT_EQ(kdJobSuccessfulCompletion, J->Depend->Type);
  EXPECT_STREQ(SJName.c_str(), J->Depend->Value);
  EXPECT_EQ(kjrTimeLock, J->RType);
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ((unsigned long)(KTEST_NOW + SJ->SpecWCLimit[0]), J->Rsv->StartTime);
}

// A master job whose QoS provisions and that forces provisioning gets provisioning jobs: it
// depends on each, holds a time lock, and the first one starts in its place.
TEST_F(KJobStartTest, ProvisioningJobStartsInPlaceOfTheJob)
{
  auto *Q = new kqos_t{};
  KUStrCpy(Q->Name, "prov", sizeof(Q->Name));
  bmset(&Q->Flags, kqfProvision);
  kjob_t *J = Ready("pv1", N1, 1);
  J->Credential.Q = Q;
  bmset(&J->IFlags, kjifMaster);
  bmset(&J->Flags, kjfForceProvision);
  const int Before = J->StartCount;
  EXPECT_EQ(SUCCESS, Start(J)) << EMsg;
  ASSERT_EQ(1u, KJStartRec.Starts.size());
  kjob_t *SJ = nullptr;
  ASSERT_EQ(SUCCESS, KJobFind(KJStartRec.Starts[0].c_str(), &SJ, kjsmBasic));
  ASSERT_NE(nullptr, SJ->System);
  EXPECT_EQ(ksjtOSProvision, SJ->System->JobType);
  EXPECT_EQ((std::vector<std::string>{"pv1"}), SJ->System->Dependents);
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ(Before, J->StartCount) << "the provisioning job's attempt is its own";
  EXPECT_EQ(TRUE, bmisset(&J->IFlags, kjifReqTimeLock));
  ASSERT_NE(nullptr, J->Depend);
  EXPECT_EQ(kdJobSuccessfulCompletion, J->Depend->Type);
  EXPECT_EQ(kjrTimeLock, J->RType);
  J->Credential.Q = nullptr;
  delete Q;
}

// A classless job bound for a peer scheduler that asked for several partitions takes the
// peer's default class; with a single partition it stays classless.
TEST_F(KJobStartTest, PeerDefaultClassForMultiPartitionRequests)
{
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KClassAdd("peerdefault", &C));
  KRM[1].Type = krmtKuvo;
  KRM[1].DefaultC = C;
  KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
  KPar[2].Index = 2;

  kjob_t *J = Ready("pc1", N1, 1);
  bmset(&J->SpecPAL, 1);
  bmset(&J->SpecPAL, 2);
  EXPECT_EQ(SUCCESS, Start(J)) << EMsg;
  EXPECT_EQ(C, J->Credential.C);
  EXPECT_EQ(kjsStarting, J->State) << "a peer scheduler reports the job running later";

  kjob_t *J2 = Ready("pc2", N1, 1);
  bmset(&J2->SpecPAL, 1);
  EXPECT_EQ(SUCCESS, Start(J2)) << EMsg;
  EXPECT_EQ(nullptr, J2->Credential.C);
  J->Credential.C = nullptr;
}

// A job on the internal queue that starts on a manager keeping no data of its own (the
// record is the job's only full copy) has its record rewritten by the migration and again by
// the start: one record text is built, and the file holds the job as the start left it,
// naming its destination, on every way out: the start accepted, refused by the manager, or
// put off for the accounting manager's answer.
TEST_F(KJobStartTest, MigratingStartBuildsTheRecordOnce)
{
  KUStrCpy(KRM[2].Name, "internal", sizeof(KRM[2].Name));
  KRM[2].Index = 2;
  KRM[2].Type = krmtS3;
  bmset(&KRM[2].IFlags, krmifLocalQueue);
  KRM[1].Type = krmtNative;

  enum class Way { Accepted, Refused, LienWait };
  struct Case {
    const char *Name;
    Way How;
    int Want;
    KJobStateEnum State; // of the job afterwards, and in its record
  };
  const Case Cases[] = {
      {"accepted", Way::Accepted, SUCCESS, kjsRunning},
      {"refused by the manager", Way::Refused, FAILURE, kjsIdle},
      {"waiting for the lien", Way::LienWait, SUCCESS, kjsIdle},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    KJStartRec = KJobStartRecorder{};
    if (C.How == Way::Refused) {
      KJStartRec.StartRC = FAILURE;
      KJStartRec.StartMsg = "no such host";
    }
    if (C.How == Way::LienWait)
      RefuseLien(kamjfaHold, ks3cNONE);
    const std::string Name = "mr" + std::to_string(K++);
    kjob_t *J = Ready(Name.c_str(), N1, 1);
    J->SubmitRM = &KRM[2];
    if (C.How == Way::LienWait)
      bmset(&J->IFlags, kjifAMWait);

    const unsigned long Before = KJobCPBuildCount();
    EXPECT_EQ(C.Want, Start(J));
    EXPECT_EQ(1u, KJobCPBuildCount() - Before) << "one record text for the whole start";
    EXPECT_EQ(&KRM[1], J->DestinationRM);
    EXPECT_EQ(C.State, J->State);

    char File[KMAX_LINE] = "";
    ASSERT_EQ(SUCCESS, KCPGetCPFileName(J, File, sizeof(File)));
    std::ifstream In(File);
    std::string Line;
    ASSERT_TRUE(std::getline(In, Line)) << "the record is on disk: " << File;
    const size_t At = Line.find('<');
    ASSERT_NE(std::string::npos, At);
    const std::string Payload = Line.substr(At);
    auto Attr = [&Payload](const std::string &A) {
      const size_t P = Payload.find(" " + A + "=\"");
      if (P == std::string::npos)
        return std::string("(none)");
      const size_t V = P + A.size() + 3;
      return Payload.substr(V, Payload.find('"', V) - V);
    };
    EXPECT_EQ(KRM[1].Name, Attr("DRM")) << "the record names the destination";
    EXPECT_EQ(KJobState[C.State], Attr("State"));
    if (C.How != Way::Accepted) {
      // Written as the start ended: the job as it was left.
      std::string Now;
      ASSERT_EQ(SUCCESS, KJobToCPString(J, Now));
      EXPECT_EQ(Now, Payload);
    }
    KAM = KAccountingManager{};
  }
}
