#include "KQueueScheduleRJobs.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "KJobLife.h"
#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KQOS.h"
#include "KRMDir.h"
#include "../../rsv/KRsvTestModel.h"
#include "KSchedStats.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// What the pass's doubles were asked, in order, and how they answer.
struct KQSRTRec {
  std::vector<std::string> Calls;
  std::set<std::string> FailStart;    // jobs whose start fails
  std::set<std::string> FailReserve;  // "job:type" reservations that fail ("job:*": all)
  std::set<long> OkReserveAt;         // deadline times (from now) that succeed
  krsv_t *NewRsv = nullptr;           // what a successful reservation gives the job
  // suspended jobs
  int SelectRC = SUCCESS;
  std::string SeenSelect;             // what the selection saw of the job
  int SeenThreshold = -1;             // the log threshold inside the selection
  std::vector<std::string> RMResumes, RMRequeues;
  int ResumeRC = SUCCESS;
};
KQSRTRec KQSRT;

std::string KQSRTAt(long T)
{
  return (T == 0) ? "asap" : "now" + std::string((T - KTEST_NOW < 0) ? "" : "+") +
                                 std::to_string(T - KTEST_NOW);
}

const char *KQSRTKind(KJRsvSubTypeEnum T)
{
  switch (T) {
  case kjrDeadline: return "Deadline";
  case kjrQOSReserved: return "QOSReserved";
  case kjrUser: return "User";
  case kjrPriority: return "Priority";
  default: return "other";
  }
}

int KQSRTStartRsv(kjob_t *J)
{
  KQSRT.Calls.push_back(std::string("start ") + J->Name);
  if (KQSRT.FailStart.count(J->Name) != 0)
    return FAILURE;
  J->State = kjsRunning;
  return SUCCESS;
}

int KQSRTSyncStartRsv(kjob_t *J)
{
  KQSRT.Calls.push_back(std::string("sync ") + J->Name);
  J->State = kjsRunning;
  return SUCCESS;
}

int KQSRTAdjust(kjob_t *J, kpar_t *, kbool_t DoRelease)
{
  KQSRT.Calls.push_back(std::string("adjust ") + J->Name + " " + std::to_string(DoRelease));
  return SUCCESS;
}

int KQSRTReserve(kjob_t **JP, kpar_t *P, long Start, KJRsvSubTypeEnum Type, kbool_t)
{
  kjob_t *J = *JP;
  KQSRT.Calls.push_back(std::string("reserve ") + J->Name + " " +
                        ((P == nullptr) ? "any" : P->Name) + " " + KQSRTAt(Start) + " " +
                        KQSRTKind(Type));
  const std::string Key = std::string(J->Name) + ":" + KQSRTKind(Type);
  if (KQSRT.FailReserve.count(Key) != 0 || KQSRT.FailReserve.count(std::string(J->Name) + ":*"))
    return FAILURE;
  if (Type == kjrDeadline && Start != 0 && KQSRT.OkReserveAt.count(Start - KTEST_NOW) == 0)
    return FAILURE;
  if (KQSRT.NewRsv != nullptr) {
    J->Rsv = KQSRT.NewRsv;
    J->RType = Type;
  }
  return SUCCESS;
}

int KQSRTRelease(kjob_t *J, kbool_t, kbool_t)
{
  KQSRT.Calls.push_back(std::string("release ") + J->Name);
  J->Rsv = nullptr;
  return SUCCESS;
}

int KQSRTDeadlineFailure(kjob_t *J)
{
  KQSRT.Calls.push_back(std::string("deadline ") + J->Name);
  J->CMaxDateIsActive = 2; // as the retry policy does
  return SUCCESS;
}

kbool_t KQSRTShouldRequeue(kjob_t *J, kpar_t *, kbool_t)
{
  KQSRT.Calls.push_back(std::string("requeue? ") + J->Name);
  return FALSE;
}

std::string KQSRTList(const knl_t *NL)
{
  std::string S;
  NL->ToString(1, ",", '\0', 1, S);
  return S;
}

int KQSRTSelect(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *, kmap_t *, kbool_t Preempt,
                kbool_t Cancel, kbool_t *, char *, int *)
{
  std::string AList;
  for (int I = 0; J->RsvAList != nullptr && J->RsvAList[I] != nullptr; I++)
    AList += std::string(J->RsvAList[I]) + ",";
  KQSRT.SeenSelect = std::string(P->Name) + " fnl=" + ((FNL != nullptr) ? KQSRTList(FNL) : "-") +
                     " preempt=" + std::to_string(Preempt) + " cancel=" +
                     std::to_string(Cancel) + " wc=" + std::to_string(J->SpecWCLimit[0]) +
                     " hard=" + std::to_string(KSched.InHardPolicySchedulingCycle.load()) +
                     " resuming=" + std::to_string(bmisset(&J->IFlags, kjifIsResuming)) +
                     " alist=" + ((J->RsvAList == nullptr) ? "none" : "set:" + AList);
  KQSRT.SeenThreshold = KLogThresholdNow();
  return KQSRT.SelectRC;
}

int KQSRTRMResume(kjob_t *J, char *EMsg, KStatusCodeEnum *)
{
  KQSRT.RMResumes.push_back(J->Name);
  if (KQSRT.ResumeRC == FAILURE)
    KUStrCpy(EMsg, "resume refused", KMAX_LINE);
  return KQSRT.ResumeRC;
}

int KQSRTRMRequeue(kjob_t *J, kjob_t **, const char *, char *, int *)
{
  KQSRT.RMRequeues.push_back(J->Name);
  return SUCCESS;
}

class KQueueScheduleRJobsTest : public KRsvTest {
 protected:
  void SetUp() override
  {
    KRsvTest::SetUp();
    KQOSTableReset();
    KAQReset();
    KQSRT = KQSRTRec{};
    kqueueschedrjobscalls_t C{KQSRTStartRsv,   KQSRTSyncStartRsv,    KQSRTAdjust,
                              KQSRTReserve,    KQSRTRelease,         KQSRTDeadlineFailure,
                              KQSRTShouldRequeue, KQSRTSelect, nullptr};
    KQueueScheduleRJobsSetCalls(&C);
    krmdir_t D{};
    D.JobResume = KQSRTRMResume;
    D.JobRequeue = KQSRTRMRequeue;
    KRMDirSet(&D);
    KSched.MaxJobStartPerIteration = -1;
    KUStrCpy(KPar[2].Name, "other", sizeof(KPar[2].Name));
    KPar[2].Index = 2;
  }
  void TearDown() override
  {
    unsetenv("KUVODISABLENODEONFAILEDRESUME");
    KQueueScheduleRJobsSetCalls(nullptr);
    KRMDirSet(nullptr);
    KAQReset();
    KQOSTableReset();
    KRsvTest::TearDown();
  }

  // An idle job holding a reservation in partition Par that begins Start seconds from now.
  kjob_t *Reserved(const char *Name, long Start, int Par = 1)
  {
    kjob_t *J = Job(Name);
    krsv_t *R = Rsv((std::string(Name) + ".rsv").c_str(), krtJob, KTEST_NOW + Start,
                    KTEST_NOW + Start + 3600);
    R->PtIndex = Par;
    J->Rsv = R;
    return J;
  }

  // A QoS named Name with flag F.
  static kqos_t *QOS(const char *Name, KQOSFlagEnum F)
  {
    kqos_t *Q = nullptr;
    EXPECT_EQ(SUCCESS, KQOSAdd(Name, &Q));
    bmset(&Q->Flags, F);
    return Q;
  }

  // A suspended job on node N with Remaining seconds left.
  kjob_t *Suspended(const char *Name, knode_t *N, long Remaining)
  {
    kjob_t *J = Job(Name);
    J->State = kjsSuspended;
    J->RemainingTime = Remaining;
    J->SpecWCLimit[1] = 3600;
    J->Req[0]->PtIndex = 1;
    KNLAdd(&J->NodeList, N, 1);
    return J;
  }
};

} // namespace

// The start pass: a reservation that begins now starts its job (a synchronised master through
// the group start), one a second away is only adjusted, a failed start is adjusted, and jobs
// of another partition or mapped to their reservation are left alone. The restore pass tries
// a job whose reservation has begun once more.
TEST_F(KQueueScheduleRJobsTest, StartsJobsWhoseReservationHasBegun)
{
  CaptureLog(4);
  KSched.PerPartitionScheduling = TRUE;
  kjob_t *Now = Reserved("now", 0);
  kjob_t *Later = Reserved("later", 1);
  kjob_t *Other = Reserved("other", 0, 2);
  kjob_t *Map = Reserved("map", 0);
  bmset(&Map->Flags, kjfRsvMap);
  kjob_t *Sync = Reserved("sync", -10);
  Sync->Depend = new kdepend_t;
  Sync->Depend->Type = kdJobSyncMaster;
  kjob_t *Fails = Reserved("fails", -5);
  KQSRT.FailStart.insert("fails");
  kjob_t *Q[] = {Now, Later, Other, Map, Sync, Fails, nullptr};
  ASSERT_EQ(SUCCESS, KQueueScheduleRJobs(Q, &KPar[1]));
  EXPECT_EQ((std::vector<std::string>{"start now", "adjust later 1", "sync sync", "start fails",
                                      "adjust fails 1", "start fails"}),
            KQSRT.Calls);
  const std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("Located job 'now' in partition 'partition base' "
                                        "reserved to start"));
  EXPECT_NE(std::string::npos, Log.find("There were 2 reserved jobs started in partition "
                                        "'partition base' on iteration 5."));
  EXPECT_EQ(FAILURE, KQueueScheduleRJobs(nullptr, &KPar[1]));
}

// Before its reservation begins, a job of a QoS that may requeue its preemptees is offered
// that requeue when a recovery ratio is set; its reservation is adjusted either way.
TEST_F(KQueueScheduleRJobsTest, WaitingPreemptorMayRequeueItsPreempteesFirst)
{
  struct Row {
    const char *Name;
    double Ratio;
    bool PreemptorX;
    std::vector<std::string> WantCalls;
  };
  const Row Rows[] = {
      {"ratio set, requeueing QoS", 0.5, true, {"requeue? j", "adjust j 1"}},
      {"no ratio", 0.0, true, {"adjust j 1"}},
      {"QoS without the right", 0.5, false, {"adjust j 1"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    KSched.RequeueRecoveryRatio = R.Ratio;
    kjob_t *J = Reserved("j", 60);
    J->Credential.Q = QOS("px", R.PreemptorX ? kqfPreemptorX : kqfNoBF);
    kjob_t *Q[] = {J, nullptr};
    ASSERT_EQ(SUCCESS, KQueueScheduleRJobs(Q, &KPar[1]));
    EXPECT_EQ(R.WantCalls, KQSRT.Calls);
  }
}

// The per-iteration start limit stops the starts of both operations, not the reservation
// upkeep; below the limit both go ahead.
TEST_F(KQueueScheduleRJobsTest, StartLimitStopsStartsAndResumes)
{
  struct Row {
    const char *Name;
    int Counter;
    std::vector<std::string> WantCalls;
    int WantResumed;
  };
  const Row Rows[] = {
      {"limit reached", 3, {"adjust later 1"}, 0},
      {"below the limit", 2, {"adjust later 1", "start now"}, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(9);
    KSched.MaxPrioJobStartPerIteration = 5;
    KSched.MaxJobStartPerIteration = 3;
    KSched.JobStartPerIterationCounter = R.Counter;
    kjob_t *Later = Reserved("later", 60);
    kjob_t *Now = Reserved("now", 0);
    kjob_t *Q[] = {Later, Now, nullptr};
    ASSERT_EQ(SUCCESS, KQueueScheduleRJobs(Q, nullptr));
    EXPECT_EQ(R.WantCalls, KQSRT.Calls);

    knode_t *N = Node("n1", 4);
    kjob_t *S = Suspended("s", N, 0);
    kjob_t *SQ[] = {S, nullptr};
    int Resumed = -1;
    ASSERT_EQ(SUCCESS, KQueueScheduleSJobs(SQ, &Resumed, nullptr));
    EXPECT_EQ(R.WantResumed, Resumed);
    if (R.Counter >= 3) {
      EXPECT_NE(std::string::npos,
                LogText().find("job 'now' blocked by JOBMAXSTARTPERITERATION policy in "
                               "partition ALL (3 >= 3)"));
    }
  }
}

// Deadline reservations: tried at the latest start and at three earlier times down to now,
// latest first, until one is made; a deadline out of reach reserves nothing and applies the
// deadline failure; a job still without one is reserved as soon as possible at the end.
TEST_F(KQueueScheduleRJobsTest, DeadlineReservationsFromTheLatestStartBackToNow)
{
  struct Row {
    const char *Name;
    long LatestStart;   // seconds from now
    int Active;         // CMaxDateIsActive on entry
    std::set<long> Ok;  // deadline times that can be reserved
    std::vector<std::string> WantCalls;
    int WantActive;
  };
  const std::string D = "reserve d base ";
  const Row Rows[] = {
      {"none can be made", 300, 2, {},
       {D + "now+300 Deadline", D + "now+200 Deadline", D + "now+100 Deadline",
        D + "now+0 Deadline", D + "asap Deadline", "deadline d"},
       2},
      {"the second try is made", 300, 2, {200},
       {D + "now+300 Deadline", D + "now+200 Deadline"}, 1},
      {"latest start is now", 0, 2, {0},
       {D + "now+0 Deadline"}, 1},
      {"latest start has passed", -10, 2, {},
       {"deadline d", D + "asap Deadline", "deadline d"}, 2},
      {"reservation in place, deadline now out of reach", -10, 1, {},
       {"deadline d", D + "asap Deadline", "deadline d"}, 2},
      {"reservation in place, deadline still reachable", 100, 1, {}, {}, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    kjob_t *J = Job("d");
    J->Credential.Q = QOS("dl", kqfDeadline);
    J->SpecWCLimit[0] = 3600;
    J->CMaxDate = (unsigned long)(KTEST_NOW + R.LatestStart + 3600);
    J->CMaxDateIsActive = (unsigned char)R.Active;
    KQSRT.OkReserveAt = R.Ok;
    KQSRT.FailReserve.insert("d:Deadline");
    if (!R.Ok.empty())
      KQSRT.FailReserve.clear();
    kjob_t *Q[] = {J, nullptr};
    ASSERT_EQ(SUCCESS, KQueueScheduleRJobs(Q, &KPar[1]));
    EXPECT_EQ(R.WantCalls, KQSRT.Calls);
    EXPECT_EQ(R.WantActive, J->CMaxDateIsActive);
  }
}

// Jobs outside a deadline QoS lose their deadline handling; a job with a reservation kind is
// only adjusted without release.
TEST_F(KQueueScheduleRJobsTest, DeadlineBookkeepingOfOtherJobs)
{
  kjob_t *Plain = Job("plain");
  Plain->CMaxDateIsActive = 2;
  kjob_t *Kind = Job("kind");
  Kind->RType = kjrUser;
  kjob_t *Q[] = {Plain, Kind, nullptr};
  ASSERT_EQ(SUCCESS, KQueueScheduleRJobs(Q, nullptr));
  EXPECT_EQ(0, Plain->CMaxDateIsActive);
  EXPECT_EQ((std::vector<std::string>{"adjust kind 0"}), KQSRT.Calls);
}

// The restore pass gives each job the reservation it is entitled to and starts it when that
// reservation has begun.
TEST_F(KQueueScheduleRJobsTest, RestoresReservationsByEntitlement)
{
  struct Row {
    const char *Name;
    bool HasRsv, QOSReserved, TimeLock, Deadline, ReqRID, FailReserve;
    KJRsvSubTypeEnum RType;
    long NewStart;      // start of the reservation a reserve call gives, from now
    std::vector<std::string> WantCalls;
    const char *WantAlert;
  };
  const Row Rows[] = {
      {"QoS-reserved job is re-reserved", true, true, false, false, false, false, kjrNONE, 60,
       {"adjust j 1", "release j", "reserve j base asap QOSReserved"}, ""},
      {"QoS reservation refused", true, true, false, false, false, true, kjrNONE, 60,
       {"adjust j 1", "release j", "reserve j base asap QOSReserved"},
       "cannot create QOSReserved reservation for job j partition base"},
      {"time-locked job keeps its reservation", true, true, true, false, false, false, kjrNONE,
       60, {"adjust j 1"}, ""},
      {"deadline job is re-reserved for its deadline", true, false, false, true, false, false,
       kjrNONE, 60, {"adjust j 1", "release j", "reserve j base asap Deadline"}, ""},
      {"deadline reservation refused", true, false, false, true, false, true, kjrNONE, 60,
       {"adjust j 1", "release j", "reserve j base asap Deadline", "deadline j",
        "reserve j base asap Deadline", "deadline j"},
       "cannot create Deadline reservation for job j partition base"},
      {"priority reservation is adjusted", true, false, false, false, false, false, kjrPriority,
       60, {"adjust j 1", "adjust j 0", "adjust j 1"}, ""},
      {"requested reservation makes a user reservation", true, false, false, false, true, false,
       kjrNONE, 0, {"adjust j 1", "release j", "reserve j base asap User", "start j"}, ""},
      {"QoS-reserved job without reservation starts in the new one", false, true, false, false,
       false, false, kjrNONE, 0, {"reserve j base asap QOSReserved", "start j"}, ""},
      {"QoS-reserved job without reservation, refused", false, true, false, false, false, true,
       kjrNONE, 0, {"reserve j base asap QOSReserved"},
       "cannot create QOSReserved reservation for job j partition base"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(1);
    Rsv("adv", krtUser, KTEST_NOW, KTEST_NOW + 3600);
    kjob_t *J = R.HasRsv ? Reserved("j", 60) : Job("j");
    J->RType = R.RType;
    if (R.QOSReserved)
      J->Credential.Q = QOS("res", kqfReserved);
    if (R.TimeLock)
      bmset(&J->IFlags, kjifReqTimeLock);
    if (R.Deadline)
      J->CMaxDate = (unsigned long)(KTEST_NOW + 7200);
    if (R.ReqRID)
      KUStrDup(&J->ReqRID, "adv");
    ASSERT_TRUE(J->PStartPriority.Set(1, 42));
    if (R.FailReserve)
      KQSRT.FailReserve.insert("j:*");
    KQSRT.NewRsv = Rsv("new", krtJob, KTEST_NOW + R.NewStart, KTEST_NOW + R.NewStart + 3600);
    kjob_t *Q[] = {J, nullptr};
    ASSERT_EQ(SUCCESS, KQueueScheduleRJobs(Q, &KPar[1]));
    EXPECT_EQ(R.WantCalls, KQSRT.Calls);
    if (R.ReqRID) {
      EXPECT_EQ(42, KQSRT.NewRsv->Priority) << "the job's start priority in the partition";
    }
    if (R.Deadline && !R.FailReserve) {
      EXPECT_EQ(1, J->CMaxDateIsActive);
    }
    const std::string Log = LogText();
    if (R.WantAlert[0] != '\0')
      EXPECT_NE(std::string::npos, Log.find(R.WantAlert)) << Log;
    else
      EXPECT_EQ(std::string::npos, Log.find("cannot create")) << Log;
  }
}

// A suspended job whose own node is free is selected on that node as a job of its remaining
// time, may use the reservations it could preempt there, and is resumed through its resource
// manager; everything borrowed for the selection is given back.
TEST_F(KQueueScheduleRJobsTest, ResumesSuspendedJobWhoseNodesAreFree)
{
  knode_t *N = Node("n1", 4);
  kjob_t *J = Suspended("s", N, 600);
  J->CurrentStartPriority = 7;
  kjob_t *Idle = Job("i"); // not suspended: passed over
  kjob_t *Q[] = {Idle, J, nullptr};
  int Resumed = -1;
  ASSERT_EQ(SUCCESS, KQueueScheduleSJobs(Q, &Resumed, nullptr));
  EXPECT_EQ(1, Resumed);
  EXPECT_EQ("base fnl=n1:1 preempt=2 cancel=0 wc=600 hard=1 resuming=1 alist=set:",
            KQSRT.SeenSelect);
  EXPECT_EQ((std::vector<std::string>{"s"}), KQSRT.RMResumes);
  EXPECT_EQ(kjsRunning, J->State);
  EXPECT_EQ(3600, J->SpecWCLimit[0]);
  EXPECT_EQ(3600, J->SpecWCLimit[1]);
  EXPECT_EQ(nullptr, J->RsvAList) << "the job's own access list is back";
  EXPECT_FALSE(bmisset(&J->IFlags, kjifIsResuming));
  EXPECT_EQ(0, KSched.InHardPolicySchedulingCycle.load());
}

// A job suspended on request by its user or an administrator is resumed by a resume request
// only, never by the scheduling pass; once resumed it is the pass's again. A job the scheduler
// suspended itself is resumed by the pass.
TEST_F(KQueueScheduleRJobsTest, OnlyAResumeRequestResumesAJobSuspendedOnRequest)
{
  struct Row {
    const char *Name;
    bool OnRequest, Request;
    int WantResumed;
  };
  const Row Rows[] = {
      {"suspended on request, the pass", true, false, 0},
      {"suspended on request, a resume request", true, true, 1},
      {"suspended by the scheduler, the pass", false, false, 1},
      {"suspended by the scheduler, a resume request", false, true, 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    knode_t *N = Node("n1", 4);
    kjob_t *J = Suspended("s", N, 600);
    if (R.OnRequest)
      bmset(&J->IFlags, kjifSuspendedOnRequest);
    char Msg[KMAX_LINE] = "";
    char *Msgs[] = {Msg};
    kjob_t *Q[] = {J, nullptr};
    int Resumed = -1;
    ASSERT_EQ(SUCCESS, KQueueScheduleSJobs(Q, &Resumed, R.Request ? Msgs : nullptr));
    EXPECT_EQ(R.WantResumed, Resumed);
    EXPECT_EQ(R.WantResumed == 1 ? kjsRunning : kjsSuspended, J->State);
    EXPECT_EQ(R.WantResumed == 1 ? std::vector<std::string>{"s"} : std::vector<std::string>{},
              KQSRT.RMResumes);
    EXPECT_EQ(R.WantResumed == 0, bmisset(&J->IFlags, kjifSuspendedOnRequest) == TRUE)
        << "a resumed job is no longer marked";
  }
}

// Why a suspended job was not resumed, as the resume command reports it, and what follows.
TEST_F(KQueueScheduleRJobsTest, ReportsWhyASuspendedJobWasNotResumed)
{
  struct Row {
    const char *Name;
    bool SelectFails, ResumeFails, DisableNode, NotYet;
    long SWallTime, MaxSuspend;
    const char *WantMsg;
    std::vector<std::string> WantRequeued;
    KNodeStateEnum WantNodeState;
  };
  const Row Rows[] = {
      {"node went down", true, false, false, false, 0, 0,
       "allocated nodes not available (node 'n1' state 'Down')", {}, knsDown},
      {"suspended too long is requeued", true, false, false, false, 700, 600,
       "allocated nodes not available (node 'n1' state 'Down')", {"s"}, knsDown},
      {"not yet suspended long enough", true, false, false, false, 500, 600,
       "allocated nodes not available (node 'n1' state 'Down')", {}, knsDown},
      {"resource manager refuses", false, true, false, false, 0, 0, "resume refused", {},
       knsIdle},
      {"refusal marks the node busy when asked", false, true, true, false, 0, 0,
       "resume refused", {}, knsBusy},
      {"earliest start still to come", false, false, false, true, 0, 0,
       "minimum suspend time not reached (1 s left)", {}, knsIdle},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    SetUp();
    CaptureLog(3);
    if (R.DisableNode)
      setenv("KUVODISABLENODEONFAILEDRESUME", "", 1);
    knode_t *N = Node("n1", 4);
    if (R.SelectFails)
      N->State = knsDown;
    KQSRT.SelectRC = R.SelectFails ? FAILURE : SUCCESS;
    KQSRT.ResumeRC = R.ResumeFails ? FAILURE : SUCCESS;
    KSched.MaxSuspendTime = R.MaxSuspend;
    kjob_t *J = Suspended("s", N, 600);
    J->SWallTime = R.SWallTime;
    if (R.NotYet)
      J->SMinTime = KTEST_NOW + 1;
    char Msg[KMAX_LINE] = "untouched";
    char *Msgs[] = {Msg};
    kjob_t *Q[] = {J, nullptr};
    int Resumed = -1;
    ASSERT_EQ(SUCCESS, KQueueScheduleSJobs(Q, &Resumed, Msgs));
    EXPECT_EQ(0, Resumed);
    EXPECT_STREQ(R.WantMsg, Msg);
    EXPECT_EQ(R.WantRequeued, KQSRT.RMRequeues);
    EXPECT_EQ(R.WantRequeued.empty() ? R.SWallTime : 0, J->SWallTime);
    EXPECT_EQ(R.WantNodeState, N->State);
    EXPECT_EQ(kjsSuspended, J->State);
    EXPECT_EQ(3600, J->SpecWCLimit[0]) << "the requested walltime is back";
    EXPECT_EQ(R.SelectFails, bmisset(&J->IFlags, kjifIsResuming) == TRUE);
    if (R.SelectFails) {
      EXPECT_NE(std::string::npos,
                LogText().find("Job 's' cannot be resumed since allocated nodes are not "
                               "available (node 'n1' state 'Down')."));
    }
  }
  EXPECT_EQ(FAILURE, KQueueScheduleSJobs(nullptr, nullptr, nullptr));
}

// Under "jobresumelog" the calling thread logs at level 7 during the call and at its former
// level afterwards.
TEST_F(KQueueScheduleRJobsTest, ResumeLogRaisesTheLevelDuringTheCall)
{
  knode_t *N = Node("n1", 4);
  kjob_t *J = Suspended("s", N, 0);
  kjob_t *Q[] = {J, nullptr};
  klog.Threshold = 2;
  bmset(&KSched.Flags, kschedfJobResumeLog);
  ASSERT_EQ(SUCCESS, KQueueScheduleSJobs(Q, nullptr, nullptr));
  EXPECT_EQ(7, KQSRT.SeenThreshold);
  EXPECT_EQ(2, KLogThresholdNow());

  J->State = kjsSuspended;
  bmunset(&KSched.Flags, kschedfJobResumeLog);
  ASSERT_EQ(SUCCESS, KQueueScheduleSJobs(Q, nullptr, nullptr));
  EXPECT_EQ(2, KQSRT.SeenThreshold);
}
