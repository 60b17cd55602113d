// The client-service phase.
#include "KUIAccept.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "KCPSpool.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRsvDir.h"
#include "KSU.h"
#include "KSchedState.h"
#include "KSysAction.h"
#include "KSysComm.h"
#include "KSysQueue.h"
#include "KSysReplyRest.h"
#include "KSysRequest.h"
#include "KSysSignal.h"
#include "KSysJobEnd.h"
#include "KSysWake.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KRMDir.h"
#include "KUITransaction.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

// Seconds before the deadline at which the threaded resource-manager loads start.
#define KUI_RMLOAD_LEAD 5
// Longest wait of a phase for the threaded resource-manager loads it started, seconds from
// their start: a load still running then is left to end on its own (the next phase starts
// none beside it, and the queries take its data once it is in), so that a slow manager
// holds up neither the iteration nor the requests that wait for one.
#define KUI_RMLOAD_WAIT 10
// Lower bound of the phase length while a peer scheduler is configured, seconds.
#define KUI_PEER_MIN_PHASE 5
// Highest log level a client may ask for.
#define KUI_MAX_CLIENT_LOGLEVEL 20
// Longest wait between passes, milliseconds: event aggregation windows and the scheduler
// clock are looked at at least this often.
#define KUI_MAX_WAIT_MS 1000
// Wait between passes while something that does not ring the wake-up is awaited (threaded
// resource-manager loads, answers of pending peer transactions), milliseconds.
#define KUI_POLL_WAIT_MS 100
// Wait of a pass while the scheduler is stopped, on top of the pause, milliseconds.
#define KUI_STOPPED_WAIT_MS 50

long KUIDeadLine = 0;
long KUITrigDeadLine = 0;
long KUIMinDeadLine = 0;

// A trigger evaluation in the current phase added nothing to the iteration's count: no
// further evaluation in this phase can reach the limit either.
static bool __KUITrigStalled = false;
// "no longer accepting user requests" was logged in the current phase.
static bool __KUIClosingLogged = false;
// When the last phase ended (epoch milliseconds; 0 before the first).
static long __KUILastPhaseEndMS = 0;


// The current time: the wall clock, except in a simulation on its own clock, whose time is
// the scheduler clock.
static long __KUIWallNow()
{
  long T = KSched.Time;
  if (KSched.Mode != ksmSim || KSched.TimePolicy == ktpReal)
    KUGetTime(&T, ktmRefresh, nullptr);
  return T;
}

static kuiacceptseam_t __KUISeam{};

// -- turns of other threads at the live model

// Work that reads the live model (a queue display) runs on another thread while the main
// thread pauses, one piece at a time: the main thread changes nothing while the gate is open
// and takes the model back only after the piece in progress has ended, so the piece and the
// main thread never overlap and the mutex orders what each wrote before the other reads it.
namespace {
struct __kuigate_t {
  std::mutex M;
  std::condition_variable CV;
  bool Open = false;            // the main thread pauses: a turn may begin
  bool Busy = false;            // a turn is running
  int Waiting = 0;              // turns waiting to begin
  std::atomic<int> Queued{0};   // turns handed over and not yet ended (KUIPauseTurnsQueued)
  std::atomic<bool> Serving{false}; // the main thread runs client-service phases
};
__kuigate_t __KUIGate;
} // namespace

// Longest time the main thread gives waiting turns between two requests or before the
// iteration, milliseconds: turns that wait longer get the next pause.
#define KUI_GATE_TURNS_MS 100

static void __KUIGateOpen()
{
  std::scoped_lock L(__KUIGate.M);
  __KUIGate.Open = true;
  __KUIGate.CV.notify_all();
}

// Takes the model back: no turn begins after this, and one running has ended on return.
static void __KUIGateClose()
{
  std::unique_lock L(__KUIGate.M);
  __KUIGate.Open = false;
  __KUIGate.CV.wait(L, [] { return !__KUIGate.Busy; });
}

// Gives the turns waiting now their run, for at most KUI_GATE_TURNS_MS.
static void __KUIGateTurns()
{
  if (__KUIGate.Queued.load() == 0)
    return;
  std::unique_lock L(__KUIGate.M);
  if (__KUIGate.Waiting == 0)
    return;
  __KUIGate.Open = true;
  __KUIGate.CV.notify_all();
  __KUIGate.CV.wait_for(L, std::chrono::milliseconds(KUI_GATE_TURNS_MS),
                        [] { return __KUIGate.Waiting == 0 && !__KUIGate.Busy; });
  __KUIGate.Open = false;
  __KUIGate.CV.wait(L, [] { return !__KUIGate.Busy; });
}

kbool_t KUIPauseTurnsServed()
{
  return __KUIGate.Serving.load() ? TRUE : FALSE;
}

int KUIPauseTurnsQueued()
{
  return __KUIGate.Queued.load();
}

void KUIPauseTurnQueued(int Step)
{
  __KUIGate.Queued.fetch_add(Step);
}

int KUIPauseRun(void (*Fn)(void *), void *Arg)
{
  if (Fn == nullptr)
    return FAILURE;
  std::unique_lock L(__KUIGate.M);
  __KUIGate.Waiting++;
  bool Stop = false;
  while (!(__KUIGate.Open && !__KUIGate.Busy)) {
    // A server that stops serving clients gives no pause: the turn is given up.
    if (std::atomic_ref<kbool_t>(KSched.Shutdown).load() == TRUE || !__KUIGate.Serving.load()) {
      Stop = true;
      break;
    }
    __KUIGate.CV.wait_for(L, std::chrono::milliseconds(100));
  }
  __KUIGate.Waiting--;
  if (Stop) {
    __KUIGate.CV.notify_all();
    return FAILURE;
  }
  __KUIGate.Busy = true;
  L.unlock();
  Fn(Arg);
  L.lock();
  __KUIGate.Busy = false;
  __KUIGate.CV.notify_all();
  return SUCCESS;
}

void KUIPauseTurnsStop()
{
  std::scoped_lock L(__KUIGate.M);
  __KUIGate.Serving.store(false);
  __KUIGate.CV.notify_all();
}

static long __Now() { return (__KUISeam.Now != nullptr) ? __KUISeam.Now() : __KUIWallNow(); }

static void __Sleep(long US, kbool_t Adjust)
{
  if (__KUISeam.Sleep != nullptr)
    __KUISeam.Sleep(US, Adjust);
  else
    KUSleep(US, Adjust);
}

static long __NowMS()
{
  long MS = 0;
  KUGetMS(nullptr, &MS);
  return MS;
}

// The clock a batch of spool records is timed by (KUI_SERVE_BATCH_MS).
static long __BatchNowMS() { return (__KUISeam.NowMS != nullptr) ? __KUISeam.NowMS() : __NowMS(); }

// The wall clock in milliseconds since the epoch (KUGetMS counts within a million seconds).
static long __EpochMS()
{
  struct timespec T;
  clock_gettime(CLOCK_REALTIME, &T);
  return static_cast<long>(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
}

// Waits until the wake-up rings (a request queued, a shutdown noted) or MS
// milliseconds pass, then brings the scheduler clock up to date when Adjust is TRUE. A test
// seam without a wait of its own pauses through its Sleep.
static void __Wait(long MS, kbool_t Adjust)
{
  // Other threads' turns at the live model run during the wait (a test seam's clock
  // included); the server's clock moves after it.
  __KUIGateOpen();
  bool Real = false;
  if (__KUISeam.Wait != nullptr) {
    __KUISeam.Wait(MS, Adjust);
  } else if (__KUISeam.Sleep != nullptr) {
    __KUISeam.Sleep(MS * 1000, Adjust);
  } else {
    KSysCommMainWait(MS);
    Real = true;
  }
  __KUIGateClose();
  if (Real && Adjust == TRUE)
    KUGetTime(&KSched.Time, ktmRefresh, &KSched);
}

void KUIAcceptSetSeam(const kuiacceptseam_t *Seam)
{
  __KUISeam = (Seam != nullptr) ? *Seam : kuiacceptseam_t{};
}

void KUIAcceptReset()
{
  KUIPauseTurnsStop();
  __KUISeam = kuiacceptseam_t{};
  KUIDeadLine = 0;
  KUITrigDeadLine = 0;
  KUIMinDeadLine = 0;
  __KUITrigStalled = false;
  __KUIClosingLogged = false;
  __KUILastPhaseEndMS = 0;
}

long KUIPassWaitMS(long NowMS, kbool_t RMLoadStarted, kbool_t RMDataLoaded)
{
  long Wait = KUI_MAX_WAIT_MS;
  // Only moments still ahead count: one already past has been acted on by the pass.
  auto Until = [&](long Second) {
    long D = Second * 1000 - NowMS;
    if (D > 0 && D < Wait)
      Wait = D;
  };
  // The phase may end once the clock is past its deadline (the next whole second).
  if (KSched.State != kssmStopped)
    Until(KUIDeadLine + 1);
  if (RMLoadStarted != TRUE)
    Until(KUIDeadLine - KUI_RMLOAD_LEAD);
  else if (RMDataLoaded != TRUE && Wait > KUI_POLL_WAIT_MS)
    Wait = KUI_POLL_WAIT_MS;
  Until(KUITrigDeadLine + 1);
  if (KUITransactions != nullptr && Wait > KUI_POLL_WAIT_MS)
    Wait = KUI_POLL_WAIT_MS;
  return Wait;
}

// Whether a local event waits for the next pass to look at it: only until the threaded
// loads start, as the phase looks at events no more after that (the flag stays set for the
// next phase). A flag left set must not keep the phase from waiting between its passes.
static bool __KUIEventWaiting(bool RMDataLoadInitiated)
{
  return KSched.LocalEventReceived == TRUE && !RMDataLoadInitiated;
}

// The current time in epoch milliseconds: the test clock's second when a seam gives it.
static long __KUINowMS(long Now)
{
  return (__KUISeam.Now != nullptr) ? Now * 1000 : __EpochMS();
}

long KUIEarlyEndMS(long StartMS, long LastEndMS, long CreateMS)
{
  const long Iteration = (LastEndMS > 0) ? StartMS - LastEndMS - ((CreateMS > 0) ? CreateMS : 0) : 0;
  return StartMS + ((Iteration > 0) ? Iteration : 0);
}

kuiearlystep_e KUIEarlyEndStep(const kuiearlyend_t &S)
{
  if (!S.Notice)
    return kuiesNone;
  if (!S.Loaded)
    return kuiesWait;
  // Loads begun while starts ran may show their jobs still starting and those that ended
  // since as running: once the starts have ended, what the next iteration needs is one load on.
  if (S.DuringStarts)
    return S.StartsRunning ? kuiesWait : kuiesReload;
  if (S.BeforeNotice)
    return kuiesReload;
  return S.ShareOver ? kuiesEnd : kuiesWait;
}

// Whether a job-end notice may end the phase before its deadline at time Now: once its
// share of the main thread's time (KUIEarlyEndMS) is over, and without a minimum phase
// length at once, else once the minimum has passed.
static bool __KUIMayEndEarly(long Now, long EarlyMS)
{
  return (KSched.MinRMPollInterval <= 0 || Now > KUIMinDeadLine) && __KUINowMS(Now) >= EarlyMS;
}

kbool_t KUIIsUIPhaseDone(kbool_t RMDataIsLoaded)
{
  if (KSched.State == kssmStopped || RMDataIsLoaded != TRUE)
    return FALSE;

  // The limit asks for evaluations that can happen: never more than there are triggers,
  // and nothing more once an evaluation found none left to do.
  int Limit = (KSched.TrigEvalLimit > 0) ? KSched.TrigEvalLimit : 0;
  if (Limit > KTList.NumItems)
    Limit = KTList.NumItems;
  if (__KUITrigStalled)
    return TRUE;
  return (KSched.TrigStats.NumAllTrigsEvaluatedThisIteration >= Limit) ? TRUE : FALSE;
}

void KUIStartDeadLines(long Now, long TimeLimit)
{
  KUIDeadLine = Now + TimeLimit;
  KUITrigDeadLine = Now + KSched.MaxTrigCheckInterval;

  long Min = KSched.MinRMPollInterval;
  if (KSched.PeerConfigured == TRUE && Min < KUI_PEER_MIN_PHASE)
    Min = KUI_PEER_MIN_PHASE;
  KUIMinDeadLine = Now + Min;

  KSched.UIDeadLineReached = FALSE;

  long ETime = 0;
  int RC = (__KUISeam.NextEvent != nullptr) ? __KUISeam.NextEvent(&ETime) : KRsvDirGetNextEvent(&ETime);
  if (RC == SUCCESS) {
    long D = (ETime < KUIDeadLine) ? ETime : KUIDeadLine;
    KUIDeadLine = (D > KUIMinDeadLine) ? D : KUIMinDeadLine;
  }

  if (KSched.NextUIPhaseDuration > 0) {
    long Cap = Now + KSched.NextUIPhaseDuration;
    if (Cap < KUIDeadLine)
      KUIDeadLine = Cap;
    KSched.NextUIPhaseDuration = 0;
  }
}

// -- the temporary client log

struct kuiclientlog_t {
  bool Overridden = false; // the log threshold was raised for the request in hand
  int OldLevel = 0;        // threshold to restore
};

// Switches to a temporary log at the level the client asked for. FALSE when a temporary
// log is already in effect: the request is then refused (the reply is sent here).
static bool __KUIClientLogStart(ksocket_t *S, kuiclientlog_t *CL)
{
  if (KSched.OLogFile[0] != '\0') {
    KSysRefuseRequest(S, 0, "ERROR:    already creating a temporary log", KSched.SocketWaitTime);
    return false;
  }

  KLOG(1, fUI, klALERT, "using client requested loglevel %d\n", S->LogThreshold);

  char *Current = nullptr;
  KLogGetName(&Current);
  char Stamp[64] = "";
  KULToSnapATString(KSched.Time, Stamp);
  char Name[KMAX_LINE];
  snprintf(Name, sizeof(Name), "%s.%s", (Current != nullptr) ? Current : "templog", Stamp);
  KUStrDup(&S->LogFile, Name);
  KUStrCpy(KSched.OLogFile, (Current != nullptr) ? Current : "", sizeof(KSched.OLogFile));
  KUFree(&Current);

  KLOGEVENT(KWM_PARAMETER_SET_TO_VALUE_INFO, "logfile", Name);
  KLogClose(FALSE);
  KLogInitialize(Name, KSched.LogFileMaxSize, KSched.Iteration);

  // The phase closes after this pass.
  KUIDeadLine = __Now();

  if (S->LogThreshold > KUI_MAX_CLIENT_LOGLEVEL)
    S->LogThreshold = KUI_MAX_CLIENT_LOGLEVEL;
  CL->OldLevel = klog.Threshold.load();
  CL->Overridden = true;
  klog.Threshold.store(S->LogThreshold);
  return true;
}

static void __KUIClientLogEnd(kuiclientlog_t *CL)
{
  if (!CL->Overridden)
    return;
  klog.Threshold.store(CL->OldLevel);
  CL->Overridden = false;
  // The temporary log had no name of its own only when the regular log is standard error.
  KLogClose(FALSE);
  KLogInitialize((KSched.OLogFile[0] != '\0') ? KSched.OLogFile : nullptr, -1, KSched.Iteration);
  KSched.OLogFile[0] = '\0';
  KLOG(1, fUI, klALERT, "returning from client loglevel, using loglevel %d\n", CL->OldLevel);
}

// -- one phase

// The end of a phase requested by a served request: the reply goes out during the pause,
// the main loop carries out the shutdown or restart.
static void __KUIShutdownRequested()
{
  KLOGEVENT(KWM_SCHED_SHUTDOWN_REQUEST);
  __Sleep(1000000, TRUE);
  if (KSched.Shutdown != TRUE)
    KSysRequestShutdown(0);
}

static void __KUIEndActivity()
{
  KSched.Activity = kacNONE;
  memset(KSched.ActivityCount, 0, sizeof(KSched.ActivityCount));
  memset(KSched.ActivityDuration, 0, sizeof(KSched.ActivityDuration));
}

// Serves the queued requests. FALSE when the phase must end now (shutdown or restart).
// *More is set when the pass stopped after one request because the deadline has come:
// others may be ready, and the next pass follows without a wait.
static bool __KUIServeQueue(long Now, bool *More)
{
  *More = false;
  // The scheduling thread never waits on a client: what a client's socket does not take of
  // its reply at once, a client thread sends.
  ksurestsenderscope_t NoWait(KSysTakeReplyRest);
  ksocket_t *S = nullptr;
  // The batch of spool records the requests served hand over (see KUI_SERVE_BATCH): a lane
  // takes them when the batch ends, at the latest when the queue is empty and this returns.
  std::optional<kcpspoolburst_t> Batch;
  int InBatch = 0;
  long BatchStartMS = 0;
  for (;;) {
    int RC = (__KUISeam.Dequeue != nullptr) ? __KUISeam.Dequeue(&S) : KSysDequeueSocket(&S);
    if (RC != SUCCESS || S == nullptr)
      return true;
    if (!Batch.has_value()) {
      Batch.emplace();
      InBatch = 0;
      BatchStartMS = __BatchNowMS();
    }

    kuiclientlog_t CL;
    if (KSched.LogLevelOverride == TRUE && S->LogThreshold > 0 &&
        klog.Threshold.load() < S->LogThreshold && !__KUIClientLogStart(S, &CL)) {
      KSUFree(S);
      KUFree(&S);
      return true;
    }

    if (S->IsLoaded == TRUE || S->sd >= 0) {
      // Submissions and cancels a client thread queued were acknowledged already: they are
      // carried out before a request served here can name their jobs (otherwise a job whose id
      // ksub printed is unknown to kcheckjob or kjobctl until the next workload query, and for
      // good while scheduling is stopped).
      if (KSysJobActionQueueIsEmpty() == FALSE)
        KRMDirS3ProcessSubmitQueue();
      // The connection closes once its request is served: the reply carries its end (one
      // packet for both, instead of a second one for the end at the close).
      bmset(&S->Flags, ksftLastReply);
      long Start = __NowMS();
      int PRC = (__KUISeam.Process != nullptr) ? __KUISeam.Process(S, S->IsLoaded)
                                                : KSysProcessRequest(S, S->IsLoaded);
      KSched.LoadEndTime[kschpUI] += __NowMS() - Start;
      if (PRC == FAILURE)
        KLOG(3, fUI, klINFO, "could not service client request (TID: %ld)\n",
             static_cast<long>(S->LocalTID));

      if ((KSched.Shutdown == TRUE || KSched.Recycle == TRUE) &&
          KSched.EnableHighThroughput != TRUE) {
        __KUIClientLogEnd(&CL);
        KSUFree(S);
        KUFree(&S);
        // Replies waiting for the writer go before the pause.
        Batch.reset();
        __KUIShutdownRequested();
        return false;
      }
      if (++InBatch >= KUI_SERVE_BATCH || __BatchNowMS() - BatchStartMS >= KUI_SERVE_BATCH_MS)
        Batch.reset();
    }

    __KUIClientLogEnd(&CL);
    KSUFree(S);
    KUFree(&S);
    // Many requests may log much: the size limit holds between them.
    KLogRollIfFull(KSched.Iteration, KSched.LogFileRollDepth);

    if (Now >= KUIDeadLine && KSched.Activity == kacUIProcess) {
      if (!__KUIClosingLogged)
        KLOG(3, fUI, klINFO, "no longer accepting user requests\n");
      __KUIClosingLogged = true;
      __KUIEndActivity();
      *More = true;
      return true;
    }
  }
}

int KUIAcceptRequests(ksocket_t *ServerS, long TimeLimit)
{
  if (ServerS == nullptr)
    return FAILURE;

  __KUIGate.Serving.store(true);
  long Now = __Now();
  KSched.LoadStartTime[kschpUI] = __NowMS();
  KSched.LoadEndTime[kschpUI] = KSched.LoadStartTime[kschpUI];

  KUIStartDeadLines(Now, TimeLimit);
  KSchedSetActivity(kacUIWait, nullptr);
  long OrigDeadLine = KUIDeadLine;
  const long EarlyMS = KUIEarlyEndMS(__KUINowMS(Now), __KUILastPhaseEndMS, KSysTakeJobCreationMS());
  KSched.PeerTruncatedUICycle = FALSE;
  __KUITrigStalled = false;
  __KUIClosingLogged = false;

  long RMDataLoadTime = -1;
  bool RMDataLoadInitiated = false;
  kbool_t RMDataLoaded = FALSE;
  // A job-end notice came in: the phase ends once data loaded after it is in (JobEnded). A
  // load begun before it (LoadBeforeNotice), or while job starts ran (LoadDuringStarts: their
  // jobs may show as starting, those that ended since as running), is followed by another
  // once those starts have ended, which shows the ends (KUIEarlyEndStep).
  bool JobEnded = false;
  bool LoadBeforeNotice = false;
  bool LoadDuringStarts = false;
  auto EarlyStep = [&]() {
    kuiearlyend_t S;
    S.Notice = JobEnded;
    S.Loaded = RMDataLoadInitiated && RMDataLoaded == TRUE;
    S.BeforeNotice = LoadBeforeNotice;
    S.DuringStarts = LoadDuringStarts;
    S.StartsRunning = LoadDuringStarts && KSysStartsRunning() == TRUE;
    S.ShareOver = __KUIMayEndEarly(Now, EarlyMS);
    return KUIEarlyEndStep(S);
  };

  while ((KUIDeadLine >= Now && EarlyStep() != kuiesEnd) ||
         KSched.State == kssmStopped || KUIIsUIPhaseDone(RMDataLoaded) == FALSE) {
    // A shutdown noted by a signal handler ends the phase; the main loop carries it out.
    if (KSysCheckSignals() == TRUE)
      break;

    if (!RMDataLoadInitiated) {
      kbool_t Event = (__KUISeam.CheckEvents != nullptr) ? __KUISeam.CheckEvents()
                                                          : KSysCheckEvents();
      if (Event == TRUE && KUIMinDeadLine < KUIDeadLine)
        KUIDeadLine = KUIMinDeadLine;
    }

    // One notice per phase: later ones stay for the next phase, whose first load they wait
    // for (chasing each of them here could keep the phase loading for as long as jobs end).
    // Job actions queued (submissions without waiting, cancels) count as one: the next
    // iteration takes them, so it should come as soon as a job's end would bring it.
    if (!JobEnded && (KSysTakeJobEnd() == TRUE || KSysJobActionQueueIsEmpty() == FALSE)) {
      JobEnded = true;
      LoadBeforeNotice = RMDataLoadInitiated;
    }

    if (!RMDataLoadInitiated && (KUIDeadLine - Now <= KUI_RMLOAD_LEAD || JobEnded)) {
      char EMsg[KMAX_LINE] = "";
      LoadDuringStarts = KSysStartsRunning() == TRUE;
      int RC = (__KUISeam.RMGetData != nullptr) ? __KUISeam.RMGetData(EMsg) : KRMDirGetData(EMsg);
      RMDataLoadInitiated = true;
      if (RC == SUCCESS) {
        RMDataLoadTime = Now;
      } else {
        // Nothing was started, so nothing will arrive: the iteration's own queries load
        // the data instead of this phase waiting for it.
        KLOG(1, fUI, klALERT, "cannot start resource manager data load - %s\n", EMsg);
        RMDataLoaded = TRUE;
        LoadDuringStarts = false;
      }
    }
    if (RMDataLoadInitiated && RMDataLoaded == FALSE) {
      RMDataLoaded = (__KUISeam.RMDone != nullptr) ? __KUISeam.RMDone() : KRMDirThreadedQueriesAreDone();
      if (RMDataLoaded == FALSE && RMDataLoadTime >= 0 && Now - RMDataLoadTime >= KUI_RMLOAD_WAIT) {
        KLOG(3, fUI, klINFO,
             "RM data load still running after %ld secs. - the iteration goes on without it\n",
             Now - RMDataLoadTime);
        RMDataLoaded = TRUE;
      }
    }
    if (EarlyStep() == kuiesReload) {
      // The data in hand may predate the job's end or the starts' ends: load it again (a load
      // still running is waited for first, as a second one would only queue behind it).
      LoadBeforeNotice = false;
      LoadDuringStarts = KSysStartsRunning() == TRUE;
      int RC = (__KUISeam.RMGetData != nullptr) ? __KUISeam.RMGetData(nullptr) : KRMDirGetData(nullptr);
      if (RC != SUCCESS)
        LoadDuringStarts = false;
      if (RC == SUCCESS) {
        RMDataLoadTime = Now;
        // Managers without threaded loads start nothing: their data is loaded already.
        RMDataLoaded = (__KUISeam.RMDone != nullptr) ? __KUISeam.RMDone() : KRMDirThreadedQueriesAreDone();
      }
    }

    KSchedSetActivity(kacUIProcess, nullptr);

    if (KSched.Mode == ksmSim) {
      if (KSched.IgnoreToTime > 0) {
        if (Now < KSched.IgnoreToTime)
          return SUCCESS;
        KSched.IgnoreToTime = 0;
      }
      if (KSched.IgnoreToIteration > 0) {
        if (KSched.Iteration < KSched.IgnoreToIteration)
          return SUCCESS;
        KSched.IgnoreToIteration = 0;
      }
    }

    // A request already waiting is served at once.
    if (KSched.State == kssmStopped && KSysSocketQueueSize() == 0)
      __Wait(KUI_STOPPED_WAIT_MS, FALSE);

    long TStart = __NowMS();
    KUIProcessTransactions(FALSE, nullptr);
    // A queued cancel is an administrator's request whose client thread waits for it
    // (KUIJobCancelThreadSafe): carried out now, as a cancel on the main road is, not at the
    // next iteration's workload query (none comes while scheduling is stopped). The actions
    // queued before it go first, in order.
    if (KSysJobActionQueueHasCancel() == TRUE)
      KRMDirS3ProcessSubmitQueue();
    KSched.LoadEndTime[kschpUI] += __NowMS() - TStart;

    bool More = false;
    if (!__KUIServeQueue(Now, &More))
      break;
    // Displays that came while requests kept the main thread busy get their turn now.
    __KUIGateTurns();

    if (KSched.EnableHighThroughput == TRUE &&
        (KSched.Shutdown == TRUE || KSched.Recycle == TRUE)) {
      KRMDirS3ProcessSubmitQueue();
      __KUIShutdownRequested();
      break;
    }

    if (KSched.Mode == ksmSim && KSched.TimePolicy != ktpReal &&
        KSched.State == kssmRunning && KSched.InRecovery != TRUE)
      break;

    if (KSched.Mode == ksmSim && KSched.State == kssmStopped) {
      __Sleep(100000, FALSE);
    } else {
      // The pause waits for the wake-up, bounded by the next moment the phase must act on.
      // A phase a job-end notice lets end now ends without one.
      const bool EndNow = EarlyStep() == kuiesEnd && KSched.State != kssmStopped &&
                          KUIIsUIPhaseDone(RMDataLoaded) == TRUE;
      if (!__KUIEventWaiting(RMDataLoadInitiated) && !More && !EndNow) {
        long NowMS = __KUINowMS(Now);
        long Wait = KUIPassWaitMS(NowMS, RMDataLoadInitiated ? TRUE : FALSE, RMDataLoaded);
        // A notice waits for the phase's share of the time: no longer than that.
        if (JobEnded && EarlyMS > NowMS && EarlyMS - NowMS < Wait)
          Wait = EarlyMS - NowMS;
        __Wait(Wait, TRUE);
      }
      if (KUITrigDeadLine < Now) {
        int Before = KSched.TrigStats.NumAllTrigsEvaluatedThisIteration;
        if (__KUISeam.CheckTriggers != nullptr)
          __KUISeam.CheckTriggers(nullptr, KSched.MaxTrigCheckSingleTime, &KSched.LastTrigIndex);
        else
          KTrigDirCheckTriggers(nullptr, KSched.MaxTrigCheckSingleTime, &KSched.LastTrigIndex);
        if (KSched.TrigStats.NumAllTrigsEvaluatedThisIteration == Before)
          __KUITrigStalled = true;
        KUITrigDeadLine = Now + KSched.MaxTrigCheckInterval;
      }
    }

    long Next = __Now();
    if (Next == Now && __KUIEventWaiting(RMDataLoadInitiated)) {
      // Without a pause the clock might not move between passes; the wait a pause gives
      // keeps the phase from spinning while the event flag stays set.
      __Sleep(1000, TRUE);
      Next = __Now();
    }
    Now = Next;
  }

  // Displays waiting now are served before the iteration rather than after it.
  __KUIGateTurns();
  __KUILastPhaseEndMS = __KUINowMS(__Now());
  KLOG(3, fUI, klINFO, "user request processing completed\n");
  __KUIEndActivity();
  if (KSched.Time >= OrigDeadLine)
    KSched.UIDeadLineReached = TRUE;
  return SUCCESS;
}
