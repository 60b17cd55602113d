#include "KJobStartRsv.h"

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KAMResponse.h"
#include "KJobDefaults.h"
#include "KJobLife.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KRMDir.h"
#include "KReq.h"
#include "KRsvEvent.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSchedStats.h"
#include "KStatDir.h"
#include "KTestDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo/job/KJobAMRecorder.h"

namespace {

// What the doubles were asked, and how they answer.
struct KJSRTRec {
  std::vector<std::string> RMStarts;   // jobs the resource manager was asked to start
  std::vector<std::string> RMRequeues; // jobs the resource manager was asked to requeue
  std::vector<std::string> Calls;      // select/alloc/start/reserve/estart, in order
  std::string SelectFNL = "-";         // the feasible list the last selection got ("none")
  std::string SelectWall;              // "wc/spec0/spec1" seen by the last selection
  int SelectThreshold = -1;            // the caller's log threshold inside the selection
  int OtherThreadThreshold = -1;       // another thread's threshold at that moment
  int SelectRC = SUCCESS, AllocRC = SUCCESS, StartRC = SUCCESS, ReserveRC = SUCCESS;
  int LimitsRC = SUCCESS;
  long EStart = KTEST_NOW;             // start the earliest-start double finds
  std::set<std::string> FailStart;     // jobs the StartRsv double fails
  std::vector<std::string> Started;    // jobs the StartRsv double started, in order
};
KJSRTRec KJSRT;

std::string KJSRTList(const knl_t *NL)
{
  std::string S;
  NL->ToString(1, ",", '\0', 1, S);
  return S;
}

int KJSRTRMStart(kjob_t *J, char *, int *)
{
  KJSRT.RMStarts.push_back(J->Name);
  return SUCCESS;
}

int KJSRTRMRequeue(kjob_t *J, kjob_t **, const char *, char *, int *)
{
  KJSRT.RMRequeues.push_back(J->Name);
  J->State = kjsIdle;
  return SUCCESS;
}

int KJSRTSelect(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *, kbool_t, kbool_t,
                kbool_t *, char *EMsg, int *)
{
  KJSRT.Calls.push_back(std::string("select ") + P->Name);
  KJSRT.SelectFNL = (FNL == nullptr) ? "none" : KJSRTList(FNL);
  KJSRT.SelectWall = std::to_string(J->WCLimit) + "/" + std::to_string(J->SpecWCLimit[0]) + "/" +
                     std::to_string(J->SpecWCLimit[1]);
  KJSRT.SelectThreshold = KLogThresholdNow();
  std::thread T([] { KJSRT.OtherThreadThreshold = KLogThresholdNow(); });
  T.join();
  if (KJSRT.SelectRC == FAILURE) {
    KUStrCpy(EMsg, "no idle nodes", KMAX_LINE);
    return FAILURE;
  }
  if (FNL != nullptr)
    AMNL[0].Copy(*FNL);
  return SUCCESS;
}

int KJSRTAlloc(kjob_t *J, knl_t *SFMNL, kmap_t *, knl_t *, KNodeAllocPolicyEnum Policy, long,
               int *, char *EMsg)
{
  KJSRT.Calls.push_back("alloc " + KJSRTList(&SFMNL[0]) + " policy=" + KNAllocPolicy[Policy]);
  if (KJSRT.AllocRC == FAILURE) {
    KUStrCpy(EMsg, "allocation refused", KMAX_LINE);
    return FAILURE;
  }
  J->Req[0]->NodeList.Copy(SFMNL[0]);
  return SUCCESS;
}

int KJSRTStart(kjob_t *J, char *EMsg, int *, const char *Msg)
{
  KJSRT.Calls.push_back(std::string("start ") + J->Name + " '" + Msg + "'");
  if (KJSRT.StartRC == FAILURE) {
    KUStrCpy(EMsg, "manager busy", KMAX_LINE);
    return FAILURE;
  }
  J->State = kjsRunning;
  return SUCCESS;
}

int KJSRTEStart(kjob_t *J, kpar_t **, int *, int *, knl_t *MNL, long *Start, long *, kbool_t,
                kbool_t, char *)
{
  KJSRT.Calls.push_back(std::string("estart ") + J->Name);
  *Start = KJSRT.EStart;
  if (J->Rsv != nullptr)
    MNL[0].Copy(J->Rsv->NL);
  return SUCCESS;
}

int KJSRTReserve(kjob_t **JP, kpar_t *P, long Start, KJRsvSubTypeEnum Type, kbool_t)
{
  KJSRT.Calls.push_back(std::string("reserve ") + (*JP)->Name + " " +
                        ((P == nullptr) ? "any" : P->Name) + " at=" + std::to_string(Start) +
                        " type=" + std::to_string(Type));
  return KJSRT.ReserveRC;
}

int KJSRTLimits(const kjob_t *, KPolicyTypeEnum Level, const kpar_t *, const kbitmap_t *Types,
                long *, unsigned char *, char *)
{
  EXPECT_EQ(kptSoft, Level);
  EXPECT_TRUE(bmisset(Types, klActive));
  return KJSRT.LimitsRC;
}

int KJSRTStartRsv(kjob_t *J)
{
  if (KJSRT.FailStart.count(J->Name) != 0)
    return FAILURE;
  KJSRT.Started.push_back(J->Name);
  J->State = kjsRunning;
  return SUCCESS;
}

std::string KJSRTMessages(const kjob_t *J)
{
  std::string Out;
  for (const kmb_t *M = J->MessageBuffer; M != nullptr; M = M->Next)
    if (M->Data != nullptr)
      Out += std::string(M->Data) + "|";
  return Out;
}

class KJobStartRsvTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KStatReset();
    KAQReset();
    KJSRT = KJSRTRec{};
    krmdir_t D{};
    D.JobStart = KJSRTRMStart;
    D.JobRequeue = KJSRTRMRequeue;
    KRMDirSet(&D);
    kstatdir_t S{};
    KStatDirSet(&S);
    KJobAMSetRecorder(&AM);
    KParSetDefaults(&KPar[0]);
    KPar[0].Index = 0;
    KPar[0].RsvRetryTime = 300;
    KSched.DeferTime = 3600;
    KSched.JobMaxTaskCount = 4096;
    KSched.MaxJobStartPerIteration = -1;
    KUStrCpy(KSched.CheckpointDir, Spool.Path.c_str(), sizeof(KSched.CheckpointDir));
    KUStrCpy(KRM[1].Name, "batch", sizeof(KRM[1].Name));
    KRM[1].Type = krmtPBS;
    KRM[1].Index = 1;
    User.OID = 500;
    KUStrCpy(User.Name, "alice", sizeof(User.Name));
    N1 = Node("n1", 4);
    N2 = Node("n2", 4);
    N1->RM = N2->RM = &KRM[1];
  }
  void TearDown() override
  {
    KJobStartRsvSetCalls(nullptr);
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

  // Every placement call goes to the doubles.
  static void UseDoubles()
  {
    const kjobstartrsvcalls_t C{KJSRTSelect, KJSRTAlloc,  KJSRTStart,   KJSRTEStart,
                                KJSRTReserve, KJSRTLimits, KJSRTStartRsv};
    KJobStartRsvSetCalls(&C);
  }

  // An idle job of alice asking 4 tasks for an hour, holding a job reservation in partition 1
  // on N (4 tasks) that began Age seconds ago.
  kjob_t *Reserved(const char *Name, knode_t *N, long Age)
  {
    kjob_t *J = Job(Name, 1, 4);
    J->Credential.U = &User;
    J->Request.TC = 4;
    J->Request.NC = 1;
    J->TotalProcCount = 4;
    J->WCLimit = J->SpecWCLimit[0] = J->SpecWCLimit[1] = 3600;
    J->Req[0]->RMIndex = -1;
    bmset(&J->PAL, 1);
    bmset(&J->CurrentPAL, 1);
    krsv_t *R = Rsv((std::string(Name) + ".rsv").c_str(), krtJob, KTEST_NOW - Age,
                    KTEST_NOW - Age + 3600, 1);
    R->PtIndex = 1;
    R->J = J;
    KNLAdd(&R->NL, N, 4);
    J->Rsv = R;
    J->Req[0]->R = R;
    J->RType = kjrPriority;
    return J;
  }

  KTestTempDir Spool{"kuvo-jsrsv"};
  kjobrunrec_t AM;
  kgcred_t User{};
  knode_t *N1 = nullptr, *N2 = nullptr;
};

} // namespace

// The whole start with the real node selection, allocation and job start: the job runs on
// the node its reservation holds, not on the equally idle last node.
TEST_F(KJobStartRsvTest, StartsOnItsReservedNodesWhenItsTimeHasCome)
{
  CaptureLog(3);
  kjobstartrsvcalls_t C{};
  C.CheckLimits = KJSRTLimits; // usage limits have their own tests
  KJobStartRsvSetCalls(&C);
  bmset(&KSched.Flags, kschedfEnforceReservedNodes);
  kjob_t *J = Reserved("r1", N1, 0);
  J->RsvRetryTime = KTEST_NOW - 50;
  ASSERT_EQ(SUCCESS, KJobStartRsv(J)) << LogText();
  EXPECT_EQ((std::vector<std::string>{"r1"}), KJSRT.RMStarts);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(1u, N1->JMap.count("r1"));
  EXPECT_EQ(0u, N2->JMap.count("r1")) << "free selection would take the last node";
  EXPECT_EQ(0ul, J->RsvRetryTime);
  EXPECT_EQ(1, KSched.JobStartPerIterationCounter);
  EXPECT_NE(std::string::npos, LogText().find("Reserved job 'r1' started."));
}

// Jobs that must not start yet or at all are refused before any node is looked at.
TEST_F(KJobStartRsvTest, RefusesJobsThatCannotStartInTheirReservation)
{
  struct Row {
    const char *Name;
    long Age;              // seconds since the reservation began (negative: still to come)
    KJobStateEnum State;
    bool NoRsv, RMDisabled, Violates;
    const char *WantLog;
  };
  const Row Rows[] = {
      {"reservation a second away", -1, kjsIdle, false, false, false,
       "Cannot start job 'j' reserve time in"},
      {"job not idle", 10, kjsStarting, false, false, false, "Cannot start job 'j' reserve time in"},
      {"no reservation", 10, kjsIdle, true, false, false, ""},
      {"resource manager disabled", 10, kjsIdle, false, true, false,
       "Cannot start job 'j' since RM 'batch' is disabled."},
      {"active policy violated", 10, kjsIdle, false, false, true,
       "cannot run reserved job 'j'.  (job violates active policy)"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    UseDoubles();
    CaptureLog(9);
    KPar[1].RM = &KRM[1];
    KRM[1].State = R.RMDisabled ? krmsDisabled : krmsActive;
    KJSRT.LimitsRC = R.Violates ? FAILURE : SUCCESS;
    kjob_t *J = Reserved("j", N1, R.Age);
    J->State = R.State;
    if (R.NoRsv)
      J->Rsv = nullptr;
    EXPECT_EQ(FAILURE, KJobStartRsv(J));
    EXPECT_TRUE(KJSRT.Calls.empty());
    EXPECT_EQ(R.Violates, bmisset(&J->Hold, khDefer) == TRUE);
    if (R.Violates) {
      EXPECT_EQ(khrPolicyViolation, J->HoldReason);
    }
    const std::string Log = LogText();
    if (R.WantLog[0] != '\0') {
      EXPECT_NE(std::string::npos, Log.find(R.WantLog)) << Log;
    }
  }
}

// A late start borrows the delay from the walltimes while nodes are selected, so the job
// still ends with its reservation; each walltime gets its own value back.
TEST_F(KJobStartRsvTest, SqueezesASlightlyLateStartAndRestoresEachWalltime)
{
  struct Row {
    const char *Name;
    long Age, PollInterval;
    int Interval; // hundredths of a second
    const char *WantDuringSelect;
  };
  const Row Rows[] = {
      {"20 s late within the poll interval", 20, 30, 100, "3580/3580/1780"},
      {"40 s late beyond it", 40, 30, 100, "3600/3600/1800"},
      {"iteration length is the larger limit", 40, 0, 5000, "3560/3560/1760"},
      {"on time", 0, 30, 100, "3600/3600/1800"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    UseDoubles();
    KSched.MaxRMPollInterval = R.PollInterval;
    KSched.Interval = R.Interval;
    kjob_t *J = Reserved("j", N1, R.Age);
    J->SpecWCLimit[1] = 1800; // a second shape's walltime
    ASSERT_EQ(SUCCESS, KJobStartRsv(J));
    EXPECT_EQ(R.WantDuringSelect, KJSRT.SelectWall);
    EXPECT_EQ(3600, J->WCLimit);
    EXPECT_EQ(3600, J->SpecWCLimit[0]);
    EXPECT_EQ(1800, J->SpecWCLimit[1]);
  }
}

// With reserved nodes enforced the selection may use only the nodes of the requirements'
// reservations (counts added where they share a node); otherwise it selects freely. The
// allocation uses the requirement's policy before the partition's.
TEST_F(KJobStartRsvTest, SelectsAmongReservedNodesOnlyWhenEnforced)
{
  UseDoubles();
  kjob_t *J = Reserved("j", N1, 0);
  kreq_t *RQ = nullptr;
  ASSERT_EQ(SUCCESS, KReqCreate(J, &RQ));
  krsv_t *R2 = Rsv("j.rsv2", krtJob, KTEST_NOW, KTEST_NOW + 3600, 1);
  KNLAdd(&R2->NL, N1, 2);
  KNLAdd(&R2->NL, N2, 3);
  RQ->R = R2;
  KPar[1].NAllocPolicy = knalFirstAvailable;

  ASSERT_EQ(SUCCESS, KJobStartRsv(J));
  EXPECT_EQ("none", KJSRT.SelectFNL);

  J->State = kjsIdle;
  KJSRT = KJSRTRec{};
  bmset(&KSched.Flags, kschedfEnforceReservedNodes);
  J->Req[0]->NAllocPolicy = knalLastAvailable;
  ASSERT_EQ(SUCCESS, KJobStartRsv(J));
  EXPECT_EQ("n1:6,n2:3", KJSRT.SelectFNL);
  EXPECT_EQ((std::vector<std::string>{"select base", "alloc n1:6,n2:3 policy=LASTAVAILABLE",
                                      "start j 'reserved job started'"}),
            KJSRT.Calls);
}

// A job placed on node sets takes the earliest start found now, and only when it is now.
TEST_F(KJobStartRsvTest, NodeSetJobStartsOnlyWhenItsEarliestStartIsNow)
{
  UseDoubles();
  kjob_t *J = Reserved("j", N2, 0);
  bmset(&J->IFlags, kjifAllocatedNodeSets);
  ASSERT_EQ(SUCCESS, KJobStartRsv(J));
  EXPECT_EQ((std::vector<std::string>{"estart j", "alloc n2:4 policy=" +
                                          std::string(KNAllocPolicy[KPar[1].NAllocPolicy]),
                                      "start j 'reserved job started'"}),
            KJSRT.Calls);
  EXPECT_EQ("n2:4", KJSRTList(&J->Req[0]->NodeList));

  kjob_t *K = Reserved("k", N2, 0);
  bmset(&K->IFlags, kjifAllocatedNodeSets);
  KJSRT = KJSRTRec{};
  KJSRT.EStart = KTEST_NOW + 60;
  EXPECT_EQ(FAILURE, KJobStartRsv(K));
  EXPECT_EQ("estart k", KJSRT.Calls.at(0));
  EXPECT_EQ(kjsIdle, K->State);
}

// Allocation and start failures; a failed start tells the job why.
TEST_F(KJobStartRsvTest, FailedAllocationOrStartLeavesTheJobIdle)
{
  UseDoubles();
  CaptureLog(3);
  kjob_t *J = Reserved("j", N1, 0);
  KJSRT.AllocRC = FAILURE;
  EXPECT_EQ(FAILURE, KJobStartRsv(J));
  EXPECT_EQ(2u, KJSRT.Calls.size()) << "no start after a failed allocation";

  KJSRT = KJSRTRec{};
  KJSRT.StartRC = FAILURE;
  EXPECT_EQ(FAILURE, KJobStartRsv(J));
  EXPECT_EQ(kjsIdle, J->State);
  EXPECT_EQ("cannot start job on reserved resources - manager busy|", KJSRTMessages(J));
  EXPECT_NE(nullptr, J->Rsv) << "a failed start keeps the reservation";
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Cannot allocate nodes for job j. (allocation refused)"));
  EXPECT_NE(std::string::npos, Log.find("cannot run reserved job 'j' - manager busy"));
}

// A preemptor whose preemption is under way takes its reserved nodes without a selection; a
// start its resource manager refuses moves the reservation a retry interval later instead of
// giving it up.
TEST_F(KJobStartRsvTest, PreemptorTakesItsReservedNodesAndRetriesAfterARace)
{
  UseDoubles();
  CaptureLog(3);
  KSched.GuaranteedPreemption = TRUE;
  KSched.JobRsvRetryInterval = 30;
  KPar[0].JobRetryTime = 60;
  kjob_t *J = Reserved("p", N2, 0);
  bmset(&J->Flags, kjfPreempted);
  J->InRetry = TRUE;
  KJSRT.StartRC = FAILURE;
  EXPECT_EQ(FAILURE, KJobStartRsv(J));
  EXPECT_EQ((std::vector<std::string>{"alloc n2:4 policy=" +
                                          std::string(KNAllocPolicy[KPar[1].NAllocPolicy]),
                                      "start p 'reserved job started'"}),
            KJSRT.Calls);
  ASSERT_NE(nullptr, J->Rsv);
  EXPECT_EQ((unsigned long)KTEST_NOW + 30, J->Rsv->StartTime);
  EXPECT_EQ("cannot start job on reserved resources - manager busy|", KJSRTMessages(J));
  EXPECT_NE(std::string::npos,
            LogText().find("rsv for job 'p' blocked by RM race condition.  (retrying reservation)"));
}

// Whether a job whose reserved nodes are not available keeps waiting or gives up.
TEST_F(KJobStartRsvTest, DiagnosisKeepsWaitingOrGivesUp)
{
  struct Row {
    const char *Name;
    long Age;             // seconds since the reservation began
    long RetryAge;        // seconds since the first failed attempt; -1 = none
    bool Busy, Restricted, PeerNode;
    long DeferTime;
    KSchedModeEnum Mode;
    bool WantWait;
    const char *WantMsg;  // the job's hold message or message buffer on giving up
    bool WantHold;
  };
  // "AGE" stands for the row's seconds since the reservation began.
  const char *BusyMsg = "1 nodes unavailable to start reserved job after AGE seconds (reserved "
                        "node n2 is in state 'Busy' - check node)";
  const Row Rows[] = {
      {"first failure within the window", 100, -1, true, false, false, 3600, ksmNormal, true, "",
       false},
      {"last second of the window still waits", 300, -1, true, false, false, 3600, ksmNormal,
       true, "", false},
      {"window from the reservation start has passed", 301, -1, true, false, false, 3600,
       ksmNormal, false, BusyMsg, true},
      {"window counts from the first failure", 1000, 200, true, false, false, 3600, ksmNormal,
       true, "", false},
      {"window from the first failure has passed", 1000, 301, true, false, false, 3600,
       ksmNormal, false, BusyMsg, true},
      {"restricted retry without any problem found", 10, -1, false, true, false, 3600, ksmNormal,
       false, "nodes unavailable to start reserved job after 10 seconds (no idle nodes)", true},
      {"restricted retry with a busy node waits", 10, -1, true, true, false, 3600, ksmNormal,
       true, "", false},
      {"no deferral time: the reason goes to the job", 301, -1, true, false, false, 0, ksmNormal,
       false, BusyMsg, false},
      {"peer scheduler's nodes place no hold", 301, -1, true, false, true, 3600, ksmNormal, false,
       "", false},
      {"monitor mode places no hold", 301, -1, true, false, false, 3600, ksmMonitor, false, "",
       false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    UseDoubles();
    KJSRT.SelectRC = FAILURE;
    KSched.DeferTime = R.DeferTime;
    KSched.Mode = R.Mode;
    KPar[0].RestrictedRsvRetryTime = R.Restricted ? TRUE : FALSE;
    KRM[2].Type = krmtKuvo;
    if (R.PeerNode)
      N2->RM = &KRM[2];
    if (R.Busy)
      N2->State = N2->EState = knsBusy;
    kjob_t *J = Reserved("j", N2, R.Age);
    if (R.RetryAge >= 0)
      J->RsvRetryTime = KTEST_NOW - R.RetryAge;
    const unsigned long RetryBefore = J->RsvRetryTime;

    EXPECT_EQ(FAILURE, KJobStartRsv(J));
    char *Fail = nullptr;
    KJobGetDynamicAttr(&J->DynAttrs, kjaRsvFailMsg, &Fail, kdfString);
    const std::string FailText = (Fail != nullptr) ? Fail : "";
    KUFree(reinterpret_cast<void **>(&Fail));
    if (R.WantWait) {
      EXPECT_NE(nullptr, J->Rsv);
      EXPECT_EQ((RetryBefore != 0) ? RetryBefore : (unsigned long)KTEST_NOW, J->RsvRetryTime);
      EXPECT_EQ((unsigned long)KTEST_NOW + 1, J->SMinTime);
      EXPECT_EQ("reserve j any at=0 type=" + std::to_string(kjrPriority), KJSRT.Calls.back());
      EXPECT_FALSE(bmisset(&J->Hold, khDefer));
      EXPECT_EQ(0L, KSched.MaxRsvDelay);
    } else {
      EXPECT_EQ(nullptr, J->Rsv) << "the reservation is given up";
      EXPECT_EQ(0ul, J->RsvRetryTime);
      EXPECT_EQ("select base", KJSRT.Calls.back()) << "no new reservation";
      EXPECT_EQ(R.WantHold, bmisset(&J->Hold, khDefer) == TRUE);
      std::string Want = R.WantMsg;
      if (Want.find("AGE") != std::string::npos)
        Want.replace(Want.find("AGE"), 3, std::to_string(R.Age));
      const std::string Got = KJSRTMessages(J);
      if (!Want.empty())
        EXPECT_NE(std::string::npos, Got.find(Want)) << Got;
      else
        EXPECT_EQ("", Got);
      EXPECT_EQ((R.PeerNode || R.Mode == ksmMonitor) ? 0L : R.Age, KSched.MaxRsvDelay);
    }
    if (R.Busy) {
      EXPECT_EQ(0u, FailText.find("node 'n2' is not available for scheduling.  (state: Busy/Busy"))
          << FailText;
    }
  }
}

// The node-by-node reasons: a node outside the partition is passed over, an untracked load
// and an overrun job reservation are named, and a destroyed entry is skipped.
TEST_F(KJobStartRsvTest, DiagnosisNamesEachUnavailableNode)
{
  UseDoubles();
  KPar[0].RsvRetryTime = 0;
  knode_t *N3 = Node("n3", 4, 2);
  N3->State = N3->EState = knsDown;
  N1->ARes.Procs = 2; // two processors busy outside the scheduler's jobs
  // An overrun job's reservation still on n2: its job is gone.
  krsv_t *Old = Rsv("old.rsv", krtJob, KTEST_NOW - 7200, KTEST_NOW + 60, 1);
  kre_t E;
  E.Time = KTEST_NOW - 7200;
  E.Type = kreStart;
  E.TC = 4;
  KUStrCpy(E.RsvName, Old->Name, sizeof(E.RsvName));
  ASSERT_EQ(SUCCESS, KREAddSingleEvent(N2, &E));

  kjob_t *J = Reserved("j", N1, 400);
  KNLAdd(&J->Rsv->NL, N2, 4);
  KNLAdd(&J->Rsv->NL, N3, 4);
  std::string Out;
  ASSERT_EQ(SUCCESS, KJobDiagRsvStartFailure(J, &KPar[1], "no idle nodes", Out));
  EXPECT_EQ("node 'n1' is not available for scheduling.  (untracked cpuload))\n"
            "PBS node 'n2' is not available for scheduling.  (blocked by job reservation)\n",
            Out);
  EXPECT_NE(std::string::npos,
            KJSRTMessages(J).find("1 nodes unavailable to start reserved job after 400 seconds (job old.rsv "
                      "has exceeded wallclock limit on node n2 - check job)"));
  EXPECT_EQ(FAILURE, KJobDiagRsvStartFailure(nullptr, &KPar[1], "", Out));
  EXPECT_EQ(FAILURE, KJobDiagRsvStartFailure(J, &KPar[1], "", Out)) << "no reservation left";
}

// A synchronised group starts all or none.
TEST_F(KJobStartRsvTest, SynchronisedGroupStartsAllOrNone)
{
  struct Row {
    const char *Name;
    long SlaveDelay;          // seconds the second member's reservation starts after the master's
    bool MissingMember;
    const char *FailMember;   // member whose start fails ("" none)
    int Want;
    std::vector<std::string> WantStarted, WantRequeued;
    bool WantHeld;
  };
  const Row Rows[] = {
      {"all start", 0, false, "", SUCCESS, {"m", "s1", "s2"}, {}, false},
      {"member reserved later", 1, false, "", FAILURE, {}, {}, false},
      {"member missing", 0, true, "", FAILURE, {}, {}, false},
      {"last member fails", 0, false, "s2", FAILURE, {"m", "s1"}, {"m", "s1"}, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    UseDoubles();
    CaptureLog(3);
    KJSRT.FailStart.insert(R.FailMember);
    kjob_t *M = Reserved("m", N1, 0);
    kjob_t *S1 = Reserved("s1", N2, 0);
    kjob_t *S2 = Reserved("s2", N2, 0);
    S2->Rsv->StartTime += R.SlaveDelay;
    S1->State = S2->State = kjsHold; // members wait for the master
    M->Depend = new kdepend_t;
    M->Depend->Type = kdJobSyncMaster;
    KUStrDup(&M->Depend->Value, "2");
    kdepend_t **Tail = &M->Depend->NextAnd;
    for (const char *Name : {"s1", R.MissingMember ? "gone" : "s2"}) {
      *Tail = new kdepend_t;
      (*Tail)->Type = kdJobSyncSlave;
      KUStrDup(&(*Tail)->Value, Name);
      Tail = &(*Tail)->NextAnd;
    }
    EXPECT_EQ(R.Want, KJobSyncStartRsv(M));
    EXPECT_EQ(R.WantStarted, KJSRT.Started);
    EXPECT_EQ(R.WantRequeued, KJSRT.RMRequeues);
    for (kjob_t *S : {S1, S2})
      EXPECT_EQ(R.WantHeld, bmisset(&S->Hold, khBatch) == TRUE) << S->Name;
    if (R.WantHeld) {
      EXPECT_EQ("held for dependency|", KJSRTMessages(S1));
    }
    const std::string Log = LogText();
    if (R.SlaveDelay > 0) {
      EXPECT_NE(std::string::npos, Log.find("Job 's2' not synchronized to start with job 'm'."));
    }
    if (R.FailMember[0] != '\0') {
      EXPECT_NE(std::string::npos,
                Log.find("Job 's2' could not start. Requeuing any synchronized jobs."));
    }
  }
  EXPECT_EQ(FAILURE, KJobSyncStartRsv(nullptr));
  kjob_t *Lone = Reserved("lone", N1, 0);
  EXPECT_EQ(FAILURE, KJobSyncStartRsv(Lone)) << "no dependencies";
}

// A configured start log level holds for the calling thread alone and only during the call.
TEST_F(KJobStartRsvTest, StartLogLevelAppliesToTheCallingThreadOnly)
{
  UseDoubles();
  klog.Threshold = 1;
  KSched.JobStartThreshold = 7;
  kjob_t *J = Reserved("j", N1, 0);
  ASSERT_EQ(SUCCESS, KJobStartRsv(J));
  EXPECT_EQ(7, KJSRT.SelectThreshold);
  EXPECT_EQ(1, KJSRT.OtherThreadThreshold);
  EXPECT_EQ(1, KLogThresholdNow());
  EXPECT_EQ(1, klog.Threshold.load());

  KSched.JobStartThreshold = 0;
  kjob_t *K = Reserved("k", N1, 0);
  ASSERT_EQ(SUCCESS, KJobStartRsv(K));
  EXPECT_EQ(1, KJSRT.SelectThreshold);
}
