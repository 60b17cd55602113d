// Tests of the client-service phase: the deadlines at its start and the rules that end it,
// run on a test clock (each pause of the phase advances KSched.Time by one second).
#include "KUIAccept.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KCPSpool.h"
#include "KLog.h"
#include "KSysJobEnd.h"
#include "KSysTestUtil.h"
#include "KSysWake.h"
#include "KSU.h"
#include "KTList.h"
#include "KUArray.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

namespace {

// The test world the phase runs in.
struct World {
  int Sleeps = 0;             // pauses that moved the clock
  int StillSleeps = 0;        // waits without a clock update
  long StopUntil = 0;         // the scheduler is stopped until this time
  long EventAt = -1;          // KSysCheckEvents reports an event at this time
  bool NextEventKnown = false;
  long NextEvent = 0;
  int RMStartRC = SUCCESS;
  long RMReadyAt = 0;         // the threaded loads are done from this time on
  std::vector<long> RMStarts; // times the loads were started
  bool TrigCounts = true;     // each trigger evaluation evaluates one trigger
  std::vector<long> TrigChecks;
  std::deque<ksocket_t *> Queue;
  std::vector<long> Served;   // LocalTID of each served request
  std::vector<long> ServedAt;
  bool ShutdownOnServe = false;
  bool PullDeadLineOnServe = false;
  std::vector<long> NoticesAt; // a job-end notice is noted as the clock reaches each time
  long LoadSecs = -1;          // >= 0: each load is done this long after it was started
  long StartsEndAt = 0;        // job starts are under way until this time
  int ShortPauses = 0;         // pauses of a millisecond instead of a wait
  int ClientFD = -1;           // >= 0: each served request is answered, and this peer read
  std::string ClientGot;       // what the peer read before the served socket was released
  bool ClientSawEnd = false;   // the peer saw the end of the connection by then
  // Each served request is a submission whose reply waits for the spool writer: its job's
  // first record goes to the writer, and the reply is noted once the writer's batch ended.
  bool Submits = false;
  long MS = 0;                 // the batch clock (NowMS), moved by each served request
  long MSPerServe = 0;
  std::vector<bool> RepliesSynced; // per reply: a sync came after its record was handed over (RepliesM)
  unsigned long WakesAtPause = 0;  // writer lanes woken when the phase first paused
};
World W;
std::mutex RepliesM; // the writer's thread notes replies

// Set while the phase is in one of its pauses; run at the start of each pause.
std::atomic<bool> TestInPause{false};
std::function<void()> TestOnPause;

long TestNow() { return KSched.Time; }

// Marks the pause for the turn tests around the test clock's pause.
int TestSleepStep(long US, kbool_t Adjust);
int TestSleep(long US, kbool_t Adjust)
{
  TestInPause.store(true);
  if (TestOnPause)
    TestOnPause();
  int RC = TestSleepStep(US, Adjust);
  TestInPause.store(false);
  return RC;
}

int TestSleepStep(long US, kbool_t Adjust)
{
  if (US <= 1000)
    W.ShortPauses++;
  if (Adjust == TRUE) {
    KSched.Time++;
    W.Sleeps++;
  } else {
    W.StillSleeps++;
  }
  if (W.StopUntil > 0 && KSched.Time >= W.StopUntil)
    KSched.State = kssmRunning;
  if (Adjust == TRUE)
    for (long T : W.NoticesAt)
      if (T == KSched.Time)
        KSysNoteJobEnd();
  return SUCCESS;
}

long TestNowMS() { return W.MS; }

kbool_t TestCheckEvents() { return (KSched.Time == W.EventAt) ? TRUE : FALSE; }

int TestNextEvent(long *ETime)
{
  *ETime = W.NextEvent;
  return W.NextEventKnown ? SUCCESS : FAILURE;
}

int TestRMGetData(char *)
{
  W.RMStarts.push_back(KSched.Time);
  return W.RMStartRC;
}

bool TestStartsRunning() { return KSched.Time < W.StartsEndAt; }

kbool_t TestRMDone()
{
  if (W.LoadSecs >= 0)
    return (!W.RMStarts.empty() && KSched.Time >= W.RMStarts.back() + W.LoadSecs) ? TRUE : FALSE;
  return (KSched.Time >= W.RMReadyAt) ? TRUE : FALSE;
}

int TestCheckTriggers(const karray_t *, long, int *)
{
  W.TrigChecks.push_back(KSched.Time);
  if (W.TrigCounts)
    KSched.TrigStats.NumAllTrigsEvaluatedThisIteration++;
  return SUCCESS;
}

int TestDequeue(ksocket_t **SP)
{
  if (W.Queue.empty())
    return FAILURE;
  *SP = W.Queue.front();
  W.Queue.pop_front();
  return SUCCESS;
}

// Log threshold and log file of the request while it was served.
int SeenThreshold = -1;
std::string SeenLogFile;

int TestProcess(ksocket_t *S, kbool_t)
{
  SeenThreshold = klog.Threshold.load();
  SeenLogFile = (S->LogFile != nullptr) ? S->LogFile : "";
  W.Served.push_back(static_cast<long>(S->LocalTID));
  W.ServedAt.push_back(KSched.Time);
  if (W.ShutdownOnServe) // other threads read the flag atomically
    std::atomic_ref<kbool_t>(KSched.Shutdown).store(TRUE);
  if (W.PullDeadLineOnServe)
    KUIDeadLine = KSched.Time;
  W.MS += W.MSPerServe;
  if (W.Submits) {
    // As a blocking submission: the first record handed over in the held scope, the reply
    // waiting for the mark after it.
    kjob_t J{};
    snprintf(J.Name, sizeof(J.Name), "%lu", S->LocalTID);
    kcpspoolheld_t Held;
    EXPECT_EQ(SUCCESS, KCPPopulateJobCPFile(&J, "<job State=\"Idle\"/>", FALSE));
    const unsigned long SyncsBefore = KCPSpoolWriterSyncCount();
    KCPSpoolWriterAfter(KCPSpoolWriterMark(), [SyncsBefore] {
      std::scoped_lock L(RepliesM);
      W.RepliesSynced.push_back(KCPSpoolWriterSyncCount() > SyncsBefore);
    });
    Held.Held();
  }
  if (W.ClientFD >= 0) {
    // Answered as the request path answers; the peer reads while the socket is still held.
    char Reply[] = "served";
    S->SocketProtocol = kspSingleUseTCP;
    S->WireProtocol = kwpAVP;
    S->SBuffer = Reply;
    S->SBIsDynamic = FALSE;
    KSUSendData(S, 1000000, FALSE, TRUE, nullptr, nullptr);
    S->SBuffer = nullptr;
    for (;;) {
      pollfd P{W.ClientFD, POLLIN, 0};
      if (poll(&P, 1, 5000) != 1)
        break;
      char Buf[256];
      ssize_t N = recv(W.ClientFD, Buf, sizeof(Buf), 0);
      if (N <= 0) {
        W.ClientSawEnd = (N == 0);
        break;
      }
      W.ClientGot.append(Buf, static_cast<size_t>(N));
    }
  }
  return SUCCESS;
}

class KUIAcceptTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KUIAcceptReset();
    KTListReset();
    KLogReset();
    KSysJobEndReset();
    W = World{};
    TestInPause.store(false);
    TestOnPause = nullptr;
    SeenThreshold = -1;
    SeenLogFile.clear();
    KSched.Time = 1000;
    KSched.State = kssmRunning;
    KSched.MaxTrigCheckInterval = 5;
    KSched.TrigEvalLimit = 1;
    // No wait of its own: the pauses go to TestSleep.
    kuiacceptseam_t Seam{TestNow,       TestSleep,         TestCheckEvents,
                         TestNextEvent, TestRMGetData,     TestRMDone,
                         TestCheckTriggers, TestDequeue,   TestProcess, nullptr,
                         TestNowMS};
    KUIAcceptSetSeam(&Seam);
  }
  void TearDown() override
  {
    for (ksocket_t *S : W.Queue) {
      KSUFree(S);
      KUFree(&S);
    }
    W.Queue.clear();
    TestOnPause = nullptr;
    KSysJobEndReset();
    KSysWaitForWake(0); // rings of the notices
    KUIAcceptReset();
    KTListReset();
    KLogReset();
    KSchedReset();
  }

  void Queue(long TID, kbool_t IsLoaded = TRUE)
  {
    ksocket_t *S = nullptr;
    ASSERT_EQ(SUCCESS, KSUCreate(&S));
    S->LocalTID = static_cast<unsigned long>(TID);
    S->IsLoaded = IsLoaded;
    W.Queue.push_back(S);
  }

  // Registers N triggers (placeholders: only their number counts here).
  void Triggers(int N)
  {
    ASSERT_EQ(SUCCESS, KUArrayListCreate(&KTList, sizeof(void *), N));
    for (int I = 0; I < N; I++)
      ASSERT_EQ(SUCCESS, KUArrayListAppendPtr(&KTList, reinterpret_cast<void *>(1)));
  }

  int Run(long TimeLimit) { return KUIAcceptRequests(&ServerS, TimeLimit); }

  ksocket_t ServerS;
};

TEST_F(KUIAcceptTest, StartDeadLines)
{
  struct Row {
    const char *Name;
    long Limit, Min;
    kbool_t Peer;
    bool Known;
    long ETime, NextPhase;
    long WantDL, WantMin;
  };
  const Row Rows[] = {
      {"plain", 30, 0, FALSE, false, 0, 0, 1030, 1000},
      {"minimum", 30, 8, FALSE, false, 0, 0, 1030, 1008},
      {"peer raises the minimum to 5 s", 30, 0, TRUE, false, 0, 0, 1030, 1005},
      {"peer keeps a larger minimum", 30, 8, TRUE, false, 0, 0, 1030, 1008},
      {"next event pulls in", 30, 0, FALSE, true, 1010, 0, 1010, 1000},
      {"next event never below the minimum", 30, 4, FALSE, true, 1002, 0, 1004, 1004},
      {"next event after the deadline", 30, 0, FALSE, true, 1100, 0, 1030, 1000},
      {"next-phase cap may go below the minimum", 30, 4, FALSE, false, 0, 2, 1002, 1004},
      {"next-phase cap never lengthens", 30, 0, FALSE, false, 0, 50, 1030, 1000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.MinRMPollInterval = R.Min;
    KSched.PeerConfigured = R.Peer;
    KSched.NextUIPhaseDuration = R.NextPhase;
    KSched.UIDeadLineReached = TRUE;
    W.NextEventKnown = R.Known;
    W.NextEvent = R.ETime;
    KUIStartDeadLines(1000, R.Limit);
    EXPECT_EQ(R.WantDL, KUIDeadLine);
    EXPECT_EQ(R.WantMin, KUIMinDeadLine);
    EXPECT_EQ(1005, KUITrigDeadLine);
    EXPECT_EQ(0, KSched.NextUIPhaseDuration) << "the cap is used once";
    EXPECT_EQ(FALSE, KSched.UIDeadLineReached);
  }
}

TEST_F(KUIAcceptTest, NullServerSocketFails)
{
  EXPECT_EQ(FAILURE, KUIAcceptRequests(nullptr, 10));
}

TEST_F(KUIAcceptTest, IdlePhaseEndsJustAfterItsDeadline)
{
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ(1011, KSched.Time);
  EXPECT_EQ(TRUE, KSched.UIDeadLineReached);
  EXPECT_EQ(kacNONE, KSched.Activity);
  ASSERT_EQ(1u, W.RMStarts.size());
  EXPECT_EQ(1005, W.RMStarts[0]) << "loads start when 5 s remain";
}

TEST_F(KUIAcceptTest, ShortPhaseStartsLoadsAtOnce)
{
  EXPECT_EQ(SUCCESS, Run(3));
  ASSERT_EQ(1u, W.RMStarts.size());
  EXPECT_EQ(1000, W.RMStarts[0]);
  EXPECT_EQ(1004, KSched.Time);
}

TEST_F(KUIAcceptTest, EventBeforeLoadsCutsToTheMinimum)
{
  KSched.MinRMPollInterval = 4;
  W.EventAt = 1002;
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ(1005, KSched.Time);
  EXPECT_EQ(FALSE, KSched.UIDeadLineReached) << "the phase ended before its first deadline";
}

TEST_F(KUIAcceptTest, EventAfterLoadsStartedDoesNotCut)
{
  W.EventAt = 1007;
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ(1011, KSched.Time);
}

// A job-end notice ends the phase as soon as data loaded after it is in: a load not begun
// yet begins at once, one begun before it (or already in) is followed by another. Each pass
// that waits moves the test clock by a second, so times are whole passes.
TEST_F(KUIAcceptTest, JobEndNoticeEndsThePhaseOnceFreshDataIsIn)
{
  struct Row {
    const char *Name;
    long Limit, Min;
    std::vector<long> Notices;
    long LoadSecs;
    long WantEnd;
    std::vector<long> WantStarts;
  };
  const Row Rows[] = {
      {"before the loads: they start at once", 30, 0, {1002}, 0, 1002, {1002}},
      {"while a load runs: one more after it", 5, 0, {1001}, 2, 1004, {1000, 1002}},
      {"after the load is in: loaded again", 5, 0, {1003}, 0, 1003, {1000, 1003}},
      {"the minimum phase length holds", 30, 4, {1001}, 0, 1005, {1001}},
      {"later notices wait for the next phase", 5, 0, {1001, 1002, 1003}, 2, 1004, {1000, 1002}},
      {"no notice: the deadline", 5, 0, {}, 0, 1006, {1000}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSysJobEndReset();
    W = World{};
    KSched.Time = 1000;
    KSched.MinRMPollInterval = R.Min;
    W.NoticesAt = R.Notices;
    W.LoadSecs = R.LoadSecs;
    EXPECT_EQ(SUCCESS, Run(R.Limit));
    EXPECT_EQ(R.WantEnd, KSched.Time);
    EXPECT_EQ(R.WantStarts, W.RMStarts);
    const bool Left = R.Notices.size() > 1;
    EXPECT_EQ(Left ? TRUE : FALSE, KSysTakeJobEnd()) << "a notice the phase did not take is kept";
  }
}

// However often jobs end, a phase a notice ends lasts as long as the iteration before it
// took (the time since the last phase ended), so requests keep at least half of the time.
TEST_F(KUIAcceptTest, AJobEndNoticeLeavesRequestsTheTimeTheIterationTook)
{
  W.LoadSecs = 0;
  EXPECT_EQ(SUCCESS, Run(2));
  EXPECT_EQ(1003, KSched.Time);
  KSched.Time += 4; // the iteration
  W.RMStarts.clear();
  W.NoticesAt = {1008};
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ((std::vector<long>{1008}), W.RMStarts) << "the notice starts the loads at once";
  EXPECT_EQ(1011, KSched.Time) << "the phase lasts the iteration's 4 s, not its 30";
}

// The decision a pass makes about ending early, from what it knows.
TEST(KUIEarlyEnd, StepFollowsTheNoticeTheLoadsAndTheStarts)
{
  struct Row {
    const char *Name;
    kuiearlyend_t S;
    kuiearlystep_e Want;
  };
  auto S = [](bool Notice, bool Loaded, bool Before, bool During, bool Running, bool Share) {
    kuiearlyend_t X;
    X.Notice = Notice;
    X.Loaded = Loaded;
    X.BeforeNotice = Before;
    X.DuringStarts = During;
    X.StartsRunning = Running;
    X.ShareOver = Share;
    return X;
  };
  const Row Rows[] = {
      {"nothing: the deadline", S(false, true, false, false, false, true), kuiesNone},
      {"starts ended without a notice: the deadline", S(false, true, false, true, false, true), kuiesNone},
      {"a notice, loads not in", S(true, false, false, false, false, true), kuiesWait},
      {"a notice, fresh data in", S(true, true, false, false, false, true), kuiesEnd},
      {"a notice, its share of time to come", S(true, true, false, false, false, false), kuiesWait},
      {"a notice after the loads began", S(true, true, true, false, false, true), kuiesReload},
      {"loaded while starts run, still running", S(true, true, false, true, true, true), kuiesWait},
      {"loaded while starts ran, now ended", S(true, true, false, true, false, true), kuiesReload},
      {"starts ended before the share is over", S(true, true, false, true, false, false), kuiesReload},
      {"loads not in while starts run", S(true, false, false, true, true, true), kuiesWait},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUIEarlyEndStep(R.S));
  }
}

// The share of time a notice leaves requests: the iteration's length, less job creation.
TEST(KUIEarlyEnd, ShareLeavesJobCreationOut)
{
  struct Row {
    const char *Name;
    long Start, LastEnd, Create, Want;
  };
  const Row Rows[] = {
      {"first phase", 50000, 0, 0, 50000},
      {"an iteration of 4 s", 50000, 46000, 0, 54000},
      {"3 s of it creating jobs", 50000, 46000, 3000, 51000},
      {"creation as long as the iteration", 50000, 46000, 4000, 50000},
      {"creation noted beyond the iteration", 50000, 46000, 9000, 50000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUIEarlyEndMS(R.Start, R.LastEnd, R.Create));
  }
}

// A notice that comes while job starts run: the phase loads at once, and again once the
// starts have ended (their jobs may have ended meanwhile), and ends with that data in.
TEST_F(KUIAcceptTest, ANoticeDuringStartsLoadsAgainOnceTheyEnd)
{
  struct Row {
    const char *Name;
    long Limit, StartsEndAt;
    std::vector<long> Notices;
    long WantEnd;
    std::vector<long> WantStarts;
  };
  const Row Rows[] = {
      {"starts end after the notice", 30, 1003, {1001}, 1003, {1001, 1003}},
      {"starts end much later: waited for", 30, 1012, {1001}, 1012, {1001, 1012}},
      {"starts ended before the notice", 30, 1001, {1002}, 1002, {1002}},
      {"a notice after loads begun during starts", 5, 1003, {1001}, 1003, {1000, 1003}},
      {"starts end without a notice: the deadline", 5, 1002, {}, 1006, {1000}},
      {"starts outlast the deadline", 5, 1050, {1001}, 1006, {1000}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSysJobEndReset();
    KSysSetStartsRunning(TestStartsRunning);
    W = World{};
    KSched.Time = 1000;
    W.StartsEndAt = R.StartsEndAt;
    W.NoticesAt = R.Notices;
    W.LoadSecs = 0;
    EXPECT_EQ(SUCCESS, Run(R.Limit));
    EXPECT_EQ(R.WantEnd, KSched.Time);
    EXPECT_EQ(R.WantStarts, W.RMStarts);
  }
}

// After an iteration that created many jobs, a notice does not give requests that time too.
TEST_F(KUIAcceptTest, AJobEndNoticeLeavesJobCreationOutOfTheShare)
{
  W.LoadSecs = 0;
  EXPECT_EQ(SUCCESS, Run(2));
  EXPECT_EQ(1003, KSched.Time);
  KSched.Time += 4; // the iteration, 3 s of it creating jobs
  KSysNoteJobCreationMS(3000);
  W.RMStarts.clear();
  W.NoticesAt = {1008};
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ((std::vector<long>{1008}), W.RMStarts);
  EXPECT_EQ(1008, KSched.Time) << "the phase lasts the iteration's 1 s besides creating jobs, not 4";
}

// A local event noted after the loads started is looked at by the next phase only: it must
// not keep this phase from waiting between its passes (each pass would else pause a
// millisecond and go round again).
TEST_F(KUIAcceptTest, EventFlagAfterLoadsStartedDoesNotStopTheWaits)
{
  KSched.LocalEventReceived = TRUE;
  EXPECT_EQ(SUCCESS, Run(3));
  EXPECT_EQ(1004, KSched.Time);
  EXPECT_EQ(0, W.ShortPauses) << "every pass waited; none paused a millisecond instead";
  EXPECT_EQ(TRUE, KSched.LocalEventReceived) << "the flag stays for the next phase";
}

// A phase waits for the loads it started up to 10 s from their start, then ends without them:
// a slow load holds up neither the iteration nor anything that waits for one, and is not
// started again beside itself.
TEST_F(KUIAcceptTest, WaitsForThreadedLoadsAShortWhileOnly)
{
  struct Row {
    const char *Name;
    long ReadyAt;
    long WantEnd;
  };
  const Row Rows[] = {
      {"ready before the deadline", 1007, 1011},
      {"ready after the deadline, within the wait", 1013, 1014},
      {"ready just as the wait ends", 1015, 1016},
      {"much slower than the wait", 1200, 1016},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    W = World{};
    KSched.Time = 1000;
    W.RMReadyAt = R.ReadyAt;
    EXPECT_EQ(SUCCESS, Run(10));
    EXPECT_EQ(R.WantEnd, KSched.Time);
    EXPECT_EQ(TRUE, KSched.UIDeadLineReached);
    EXPECT_EQ((std::vector<long>{1005}), W.RMStarts) << "started once, never again beside itself";
  }
}

TEST_F(KUIAcceptTest, LoadsThatCannotStartAreNotWaitedFor)
{
  W.RMStartRC = FAILURE;
  W.RMReadyAt = 5000; // would never arrive within the test
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ(1011, KSched.Time);
}

TEST_F(KUIAcceptTest, WaitsForTheTriggerEvaluationLimit)
{
  Triggers(3);
  KSched.TrigEvalLimit = 2;
  EXPECT_EQ(SUCCESS, Run(10));
  // An evaluation runs after the pause of the first pass that starts after its time (1005,
  // then 5 s after that pass): in the passes of 1006 and 1012, once their pause moved the
  // clock on.
  EXPECT_EQ((std::vector<long>{1007, 1013}), W.TrigChecks);
  EXPECT_EQ(1013, KSched.Time);
}

TEST_F(KUIAcceptTest, TriggerLimitNeverWaitsForMissingTriggers)
{
  struct Row {
    const char *Name;
    int Count, Limit;
    bool Counts;
  };
  const Row Rows[] = {
      {"no triggers at all", 0, 1, true},
      {"fewer triggers than the limit", 1, 5, true},
      {"limit 0", 3, 0, true},
      {"negative limit counts as 0", 3, -2, true},
      {"evaluations that find nothing to do", 3, 1, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KTListReset();
    if (R.Count > 0)
      Triggers(R.Count);
    KSched.TrigEvalLimit = R.Limit;
    KSched.TrigStats = ktrigstats_t{};
    W.TrigCounts = R.Counts;
    KSched.Time = 1000;
    EXPECT_EQ(SUCCESS, Run(10));
    EXPECT_GE(1012, KSched.Time) << "the phase ended soon after its deadline";
  }
}

TEST_F(KUIAcceptTest, StoppedSchedulerKeepsThePhaseOpenAndServes)
{
  KSched.State = kssmStopped;
  W.StopUntil = 1050;
  Queue(7);
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ(1050, KSched.Time) << "ends as soon as the scheduler runs again";
  EXPECT_GT(W.StillSleeps, 0) << "each pass while stopped waits without moving the clock";
  EXPECT_EQ((std::vector<long>{7}), W.Served);
}

TEST_F(KUIAcceptTest, DrainsTheWholeQueueInOnePass)
{
  Queue(1);
  Queue(2, FALSE); // neither read nor connected: released unserved
  Queue(3);
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ((std::vector<long>{1, 3}), W.Served);
  EXPECT_EQ((std::vector<long>{1000, 1000}), W.ServedAt);
  EXPECT_TRUE(W.Queue.empty());
}

// The connection of a request the phase serves closes once it is served: the reply goes out
// with the end of the connection, which the client sees before the server lets go of it.
TEST_F(KUIAcceptTest, ServedReplyCarriesTheEndOfItsConnection)
{
  int FD[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, FD));
  W.ClientFD = FD[1];
  Queue(1);
  W.Queue.back()->sd = FD[0];
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ((std::vector<long>{1}), W.Served);
  EXPECT_EQ("00000006\nserved", W.ClientGot);
  EXPECT_TRUE(W.ClientSawEnd);
  close(FD[1]);
}

TEST_F(KUIAcceptTest, RequestThatPullsTheDeadLineLeavesTheRestForTheNextPass)
{
  W.PullDeadLineOnServe = true;
  Queue(1);
  Queue(2);
  EXPECT_EQ(SUCCESS, Run(30));
  // The pass that served the first request leaves the queue; the next pass follows without
  // a pause (the deadline's second is not over), starts the loads and serves the request
  // that waited; the phase ends once that second is over.
  EXPECT_EQ((std::vector<long>{1, 2}), W.Served);
  EXPECT_EQ((std::vector<long>{1000, 1000}), W.ServedAt);
  ASSERT_EQ(1u, W.RMStarts.size());
  EXPECT_EQ(1000, W.RMStarts[0]);
  EXPECT_EQ(1001, KSched.Time);
}

// In the deadline's last second every ready request is served, one per pass with no pause
// between passes, instead of one per pause (the fault: 16-18 requests waited a second or
// more at the end of every phase).
TEST_F(KUIAcceptTest, LastSecondServesEveryReadyRequest)
{
  for (long TID = 1; TID <= 6; TID++)
    Queue(TID);
  EXPECT_EQ(SUCCESS, Run(0));
  EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5, 6}), W.Served);
  EXPECT_EQ(std::vector<long>(6, 1000), W.ServedAt);
  EXPECT_EQ(1001, KSched.Time) << "then the phase ends with the second";
  EXPECT_TRUE(W.Queue.empty());
}

// The pause between passes is a wait for the wake-up, bounded by the next moment the phase
// acts on by the clock and by a second.
TEST_F(KUIAcceptTest, PassWaitEndsAtTheNextMomentThePhaseActsOn)
{
  struct Row {
    const char *Name;
    long NowMS;
    long DeadLine, TrigDeadLine;
    kbool_t Started, Loaded;
    bool Stopped;
    long Want;
  };
  // The clock reads 1000.250 s in every row but the last two.
  const Row Rows[] = {
    {"far deadline: at most a second", 1000250, 1030, 1005, FALSE, FALSE, false, 1000},
    {"deadline this second: until it is over", 1000250, 1000, 1005, FALSE, FALSE, false, 750},
    {"loads start when 5 s remain", 1000250, 1006, 1005, FALSE, FALSE, false, 750},
    {"loads started, not done: a tenth", 1000250, 1030, 1005, TRUE, FALSE, false, 100},
    {"loads done", 1000250, 1030, 1005, TRUE, TRUE, false, 1000},
    {"trigger evaluation due next second", 1000250, 1030, 1000, TRUE, TRUE, false, 750},
    {"stopped: the deadline does not count", 1000250, 1000, 1005, TRUE, TRUE, true, 1000},
    {"moments already past do not count", 1000250, 990, 990, TRUE, TRUE, false, 1000},
    {"just before a second", 1000999, 1000, 1005, TRUE, TRUE, false, 1},
    {"exactly at a second", 1001000, 1000, 1005, TRUE, TRUE, false, 1000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KUIDeadLine = R.DeadLine;
    KUITrigDeadLine = R.TrigDeadLine;
    KSched.State = R.Stopped ? kssmStopped : kssmRunning;
    EXPECT_EQ(R.Want, KUIPassWaitMS(R.NowMS, R.Started, R.Loaded));
  }
}

// Every pause of a phase goes to the wait, never longer than a second; a stopped scheduler
// waits without moving the clock.
TEST_F(KUIAcceptTest, PausesAreWaitsOfAtMostASecond)
{
  static std::vector<long> Waits;
  static int StillWaits;
  Waits.clear();
  StillWaits = 0;
  kuiacceptseam_t Seam{TestNow,       TestSleep,         TestCheckEvents,
                       TestNextEvent, TestRMGetData,     TestRMDone,
                       TestCheckTriggers, TestDequeue,   TestProcess,
                       [](long MS, kbool_t Adjust) {
                         if (Adjust == TRUE) {
                           Waits.push_back(MS);
                           KSched.Time++;
                         } else {
                           StillWaits++;
                         }
                         if (W.StopUntil > 0 && KSched.Time >= W.StopUntil)
                           KSched.State = kssmRunning;
                         return SUCCESS;
                       },
                       nullptr};
  KUIAcceptSetSeam(&Seam);
  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ(1011, KSched.Time);
  ASSERT_EQ(11u, Waits.size());
  for (long MS : Waits) {
    EXPECT_GT(MS, 0);
    EXPECT_LE(MS, 1000);
  }
  EXPECT_EQ(0, W.Sleeps) << "no fixed sleep between passes";
  EXPECT_EQ(0, StillWaits);

  KSched.Time = 1000;
  KSched.State = kssmStopped;
  W.StopUntil = 1003;
  EXPECT_EQ(SUCCESS, Run(0));
  EXPECT_GT(StillWaits, 0) << "each pass while stopped waits without moving the clock";
}

// The spool records of the requests one pass serves go to the writer as one batch when the
// queue is empty: submissions that came together wake one writer lane and share its sync
// instead of a lane and a sync each (the fault: one sync per blocking submission). A long run
// of requests ends a batch every KUI_SERVE_BATCH requests or KUI_SERVE_BATCH_MS, a pass cut
// short by the deadline ends its own, and a shutdown request's batch does not wait through
// the pause. Every reply goes only after a sync that followed its record.
TEST_F(KUIAcceptTest, ThePassesRequestsShareTheirSpoolBatch)
{
  ksystest::TempDir Dir;
  KUStrCpy(KSched.CheckpointDir, Dir.Path.c_str(), KMAX_LINE);
  ASSERT_EQ(SUCCESS, KCPSpoolWriterStart());
  struct Row {
    const char *Name;
    int Requests;
    long MSPerServe;
    long TimeLimit;
    bool Shutdown;
    unsigned long Wakes; // writer lanes woken by the phase
  };
  const Row Rows[] = {
      {"one request", 1, 0, 10, false, 1},
      {"requests that came together", 6, 0, 10, false, 1},
      {"a run longer than a batch", KUI_SERVE_BATCH + 3, 0, 10, false, 2},
      {"requests slower than a batch lasts", 3, KUI_SERVE_BATCH_MS, 10, false, 3},
      {"half the bound each", 5, KUI_SERVE_BATCH_MS / 2, 10, false, 3},
      // In the deadline's last second each pass serves one request.
      {"passes the deadline cuts short", 4, 0, 0, false, 4},
      {"a shutdown request", 2, 0, 10, true, 1},
  };
  long TID = 1;
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    KSched.Time = 1000;
    KSched.Shutdown = FALSE;
    W = World{};
    W.Submits = true;
    W.MSPerServe = R.MSPerServe;
    W.ShutdownOnServe = R.Shutdown;
    for (int I = 0; I < R.Requests; I++)
      Queue(TID++);
    const unsigned long Before = KCPSpoolWriterWakeCount();
    TestOnPause = [Before] {
      if (W.WakesAtPause == 0)
        W.WakesAtPause = KCPSpoolWriterWakeCount() - Before + 1;
    };
    EXPECT_EQ(SUCCESS, Run(R.TimeLimit));
    TestOnPause = nullptr;
    const size_t Served = W.Served.size();
    EXPECT_EQ(R.Wakes, KCPSpoolWriterWakeCount() - Before);
    if (R.Shutdown) {
      EXPECT_EQ(2u, W.WakesAtPause) << "the served request's batch went before the pause";
    }
    ASSERT_EQ(SUCCESS, KCPSpoolFlush());
    // The writer's thread runs the replies of a batch once it has ended.
    auto Replied = [] {
      std::scoped_lock L(RepliesM);
      return W.RepliesSynced.size();
    };
    for (int Tries = 0; Replied() < Served && Tries < 10000; Tries++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::scoped_lock L(RepliesM);
    EXPECT_EQ(Served, W.RepliesSynced.size());
    for (size_t I = 0; I < W.RepliesSynced.size(); I++)
      EXPECT_TRUE(W.RepliesSynced[I]) << "reply " << I << " went before a sync of its record";
    for (ksocket_t *S : W.Queue) {
      KSUFree(S);
      KUFree(&S);
    }
    W.Queue.clear();
  }
  KSched.Shutdown = FALSE;
  EXPECT_EQ(SUCCESS, KCPSpoolWriterStop());
  KCPSpoolForgetFiles();
}

TEST_F(KUIAcceptTest, ShutdownRequestEndsThePhaseAfterTheReply)
{
  W.ShutdownOnServe = true;
  Queue(1);
  Queue(2);
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ(TRUE, KSched.Shutdown);
  EXPECT_EQ((std::vector<long>{1}), W.Served);
  EXPECT_EQ(1u, W.Queue.size());
  EXPECT_EQ(1001, KSched.Time) << "one pause lets the reply go out";
}

TEST_F(KUIAcceptTest, ClientLogLevelUsesATemporaryLogForOneRequest)
{
  ksystest::TempDir Dir;
  std::string Log = Dir / "kuvo.log";
  ASSERT_EQ(SUCCESS, KLogInitialize(Log.c_str(), -1, 0));
  klog.Threshold.store(1);
  KSched.LogLevelOverride = TRUE;
  Queue(1);
  W.Queue.back()->LogThreshold = 25;

  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ(20, SeenThreshold) << "a client may ask for level 20 at most";
  ASSERT_EQ(Log.size() + 15, SeenLogFile.size()) << SeenLogFile;
  EXPECT_EQ(Log + ".", SeenLogFile.substr(0, Log.size() + 1));
  EXPECT_EQ(std::string::npos, SeenLogFile.find_first_not_of("0123456789", Log.size() + 1));
  EXPECT_TRUE(ksystest::Exists(SeenLogFile));
  EXPECT_EQ(1, klog.Threshold.load()) << "the level is restored";
  EXPECT_STREQ("", KSched.OLogFile);
  char *Name = nullptr;
  KLogGetName(&Name);
  EXPECT_STREQ(Log.c_str(), Name) << "the regular log is back";
  KUFree(&Name);
  EXPECT_GE(1002, KSched.Time) << "the phase closes after that request";
}

TEST_F(KUIAcceptTest, SecondTemporaryLogIsRefused)
{
  int Pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair));
  KSched.LogLevelOverride = TRUE;
  KUStrCpy(KSched.OLogFile, "/var/log/kuvo.log", sizeof(KSched.OLogFile));
  Queue(1);
  W.Queue.back()->sd = Pair[0];
  W.Queue.back()->CSAlgo = kcsaHMAC64; // the client's key signs the reply
  W.Queue.back()->CSKey.Set("replykey");
  W.Queue.back()->LogThreshold = 5;
  Queue(2);

  EXPECT_EQ(SUCCESS, Run(10));
  EXPECT_EQ((std::vector<long>{2}), W.Served) << "the refused request is not served";
  char Buf[256] = "";
  ssize_t N = read(Pair[1], Buf, sizeof(Buf) - 1);
  ASSERT_GT(N, 0);
  EXPECT_NE(nullptr, strstr(Buf, "SC=0")) << Buf;
  EXPECT_NE(nullptr, strstr(Buf, "ARG=ERROR:    already creating a temporary log\n")) << Buf;
  EXPECT_STREQ("/var/log/kuvo.log", KSched.OLogFile);
  close(Pair[1]);
}

TEST_F(KUIAcceptTest, SimulationOnItsOwnClockServesOnePass)
{
  KSched.Mode = ksmSim;
  KSched.TimePolicy = ktpNONE;
  Queue(1);
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ((std::vector<long>{1}), W.Served);
  EXPECT_EQ(1000, KSched.Time) << "no pause";
  EXPECT_EQ(FALSE, KSched.UIDeadLineReached);

  // In recovery the phase runs its full length.
  KSched.InRecovery = TRUE;
  EXPECT_EQ(SUCCESS, Run(3));
  EXPECT_EQ(1004, KSched.Time);
}

TEST_F(KUIAcceptTest, SimulationSkipsPhasesUntilItsTargets)
{
  KSched.Mode = ksmSim;
  KSched.TimePolicy = ktpNONE;
  KSched.IgnoreToTime = 2000;
  Queue(1);
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_TRUE(W.Served.empty()) << "nothing is served before the time to skip to";
  EXPECT_EQ(2000, KSched.IgnoreToTime);

  KSched.IgnoreToTime = 1000;
  KSched.IgnoreToIteration = 5;
  KSched.Iteration = 4;
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ(0, KSched.IgnoreToTime) << "reached: cleared";
  EXPECT_TRUE(W.Served.empty());

  KSched.Iteration = 5;
  EXPECT_EQ(SUCCESS, Run(30));
  EXPECT_EQ(0, KSched.IgnoreToIteration);
  EXPECT_EQ((std::vector<long>{1}), W.Served);
}

} // namespace

// Work handed to another thread runs there only while the phase pauses, never beside it.
TEST_F(KUIAcceptTest, TurnRunsOnItsOwnThreadWhileThePhasePauses)
{
  struct Turn {
    std::atomic<bool> Ran{false};
    bool InPause = false;
    std::thread::id On;
  } T;
  auto Fn = [](void *Arg) {
    auto *X = static_cast<Turn *>(Arg);
    X->InPause = TestInPause.load();
    X->On = std::this_thread::get_id();
    X->Ran.store(true);
  };
  // A first phase, then the turn handed over between phases: it waits for the next pause.
  ASSERT_EQ(SUCCESS, Run(1));
  int RC = -1;
  std::thread Worker([&] { RC = KUIPauseRun(Fn, &T); });
  TestOnPause = [&] {
    // The pause lasts until the turn has run (bounded, so a fault fails, not hangs).
    for (int I = 0; I < 1000 && !T.Ran.load(); I++)
      usleep(10000);
  };
  ASSERT_EQ(SUCCESS, Run(3));
  ASSERT_TRUE(Worker.joinable());
  Worker.join();
  EXPECT_EQ(SUCCESS, RC);
  ASSERT_TRUE(T.Ran.load());
  EXPECT_TRUE(T.InPause) << "the turn ran while the main thread was busy";
  EXPECT_NE(std::this_thread::get_id(), T.On);
}

// A turn never runs when no pause comes: before the first phase, and once the turns stop.
TEST_F(KUIAcceptTest, TurnIsGivenUpWithoutAPause)
{
  bool Ran = false;
  auto Fn = [](void *Arg) { *static_cast<bool *>(Arg) = true; };
  EXPECT_EQ(FALSE, KUIPauseTurnsServed());
  EXPECT_EQ(FAILURE, KUIPauseRun(Fn, &Ran)) << "no phase has run yet";
  EXPECT_FALSE(Ran);

  ASSERT_EQ(SUCCESS, Run(1));
  EXPECT_EQ(TRUE, KUIPauseTurnsServed());
  int RC = -1;
  std::thread Worker([&] { RC = KUIPauseRun(Fn, &Ran); });
  KUIPauseTurnsStop();
  Worker.join();
  EXPECT_EQ(FAILURE, RC);
  EXPECT_FALSE(Ran) << "a turn ran outside any pause";
  EXPECT_EQ(FAILURE, KUIPauseRun(nullptr, nullptr));
}
