// The client-service phase.
#include "KUIAccept.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "KCPPending.h"
#include "KCPSpoolPending.h"
#include "KLog.h"
#include "KMessages.h"
#include "KSU.h"
#include "KSchedState.h"
#include "KSysAction.h"
#include "KSysPending.h"
#include "KSysRequest.h"
#include "KSysSignal.h"
#include "KUIAcceptPending.h"
#include "KUITransaction.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

// Seconds before the deadline at which the threaded resource-manager loads start.
#define KUI_RMLOAD_LEAD 5
// Seconds after which threaded loads that have not finished are started again.
#define KUI_RMLOAD_RETRY 120
// Lower bound of the phase length while a peer scheduler is configured, seconds.
#define KUI_PEER_MIN_PHASE 5
// Highest log level a client may ask for.
#define KUI_MAX_CLIENT_LOGLEVEL 20

long KUIDeadLine = 0;
long KUITrigDeadLine = 0;
long KUIMinDeadLine = 0;

// A trigger evaluation in the current phase added nothing to the iteration's count: no
// further evaluation in this phase can reach the limit either.
static bool __KUITrigStalled = false;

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

void KUIAcceptSetSeam(const kuiacceptseam_t *Seam)
{
  __KUISeam = (Seam != nullptr) ? *Seam : kuiacceptseam_t{};
}

void KUIAcceptReset()
{
  __KUISeam = kuiacceptseam_t{};
  KUIDeadLine = 0;
  KUITrigDeadLine = 0;
  KUIMinDeadLine = 0;
  __KUITrigStalled = false;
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
  int RC = (__KUISeam.NextEvent != nullptr) ? __KUISeam.NextEvent(&ETime) : KSysGetNextEvent(&ETime);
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

// Sends Text as the whole reply of S.
static void __KUIReplyText(ksocket_t *S, const char *Text)
{
  S->SBuffer = const_cast<char *>(Text);
  S->SBufSize = static_cast<long>(strlen(Text));
  S->SBIsDynamic = FALSE;
  S->SPtr = const_cast<char *>(Text);
  KSUSendData(S, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);
  S->SBuffer = nullptr;
  S->SBufSize = 0;
  S->SPtr = nullptr;
}

// Switches to a temporary log at the level the client asked for. FALSE when a temporary
// log is already in effect: the request is then refused (the reply is sent here).
static bool __KUIClientLogStart(ksocket_t *S, kuiclientlog_t *CL)
{
  if (KSched.OLogFile[0] != '\0') {
    __KUIReplyText(S, "ERROR:    already creating a temporary log\n");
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
static bool __KUIServeQueue(long Now)
{
  ksocket_t *S = nullptr;
  for (;;) {
    int RC = (__KUISeam.Dequeue != nullptr) ? __KUISeam.Dequeue(&S) : KSysDequeueSocket(&S);
    if (RC != SUCCESS || S == nullptr)
      return true;

    kuiclientlog_t CL;
    if (KSched.LogLevelOverride == TRUE && S->LogThreshold > 0 &&
        klog.Threshold.load() < S->LogThreshold && !__KUIClientLogStart(S, &CL)) {
      KSUFree(S);
      KUFree(&S);
      return true;
    }

    if (S->IsLoaded == TRUE || S->sd >= 0) {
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
        __KUIShutdownRequested();
        return false;
      }
    }

    __KUIClientLogEnd(&CL);
    KSUFree(S);
    KUFree(&S);

    if (Now >= KUIDeadLine && KSched.Activity == kacUIProcess) {
      KLOG(3, fUI, klINFO, "no longer accepting user requests\n");
      __KUIEndActivity();
      return true;
    }
  }
}

int KUIAcceptRequests(ksocket_t *ServerS, long TimeLimit)
{
  if (ServerS == nullptr)
    return FAILURE;

  long Now = __Now();
  KSched.LoadStartTime[kschpUI] = __NowMS();
  KSched.LoadEndTime[kschpUI] = KSched.LoadStartTime[kschpUI];

  KUIStartDeadLines(Now, TimeLimit);
  KSchedSetActivity(kacUIWait, nullptr);
  long OrigDeadLine = KUIDeadLine;
  KSched.PeerTruncatedUICycle = FALSE;
  __KUITrigStalled = false;

  long RMDataLoadTime = -1;
  bool RMDataLoadInitiated = false;
  kbool_t RMDataLoaded = FALSE;

  while (KUIDeadLine >= Now || KSched.State == kssmStopped ||
         KUIIsUIPhaseDone(RMDataLoaded) == FALSE) {
    // A shutdown noted by a signal handler ends the phase; the main loop carries it out.
    if (KSysCheckSignals() == TRUE)
      break;

    if (!RMDataLoadInitiated) {
      kbool_t Event = (__KUISeam.CheckEvents != nullptr) ? __KUISeam.CheckEvents()
                                                          : KSysCheckEvents();
      if (Event == TRUE && KUIMinDeadLine < KUIDeadLine)
        KUIDeadLine = KUIMinDeadLine;
    }

    if (!RMDataLoadInitiated && KUIDeadLine - Now <= KUI_RMLOAD_LEAD) {
      char EMsg[KMAX_LINE] = "";
      int RC = (__KUISeam.RMGetData != nullptr) ? __KUISeam.RMGetData(EMsg) : KRMGetData(EMsg);
      RMDataLoadInitiated = true;
      if (RC == SUCCESS) {
        RMDataLoadTime = Now;
      } else {
        // Nothing was started, so nothing will arrive: the iteration's own queries load
        // the data instead of this phase waiting for it.
        KLOG(1, fUI, klALERT, "cannot start resource manager data load - %s\n", EMsg);
        RMDataLoaded = TRUE;
      }
    }
    if (RMDataLoadInitiated && RMDataLoaded == FALSE) {
      RMDataLoaded = (__KUISeam.RMDone != nullptr) ? __KUISeam.RMDone() : KRMThreadedQueriesAreDone();
      if (RMDataLoaded == FALSE && Now - RMDataLoadTime > KUI_RMLOAD_RETRY) {
        KLOG(1, fUI, klALERT, "RM data loading is taking too long (%ld > %d secs.), retrying\n",
             Now - RMDataLoadTime, KUI_RMLOAD_RETRY);
        int RC = (__KUISeam.RMGetData != nullptr) ? __KUISeam.RMGetData(nullptr) : KRMGetData(nullptr);
        if (RC == SUCCESS)
          RMDataLoadTime = Now;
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

    if (KSched.State == kssmStopped)
      __Sleep(50000, FALSE);

    long TStart = __NowMS();
    KUIProcessTransactions(FALSE, nullptr);
    KSched.LoadEndTime[kschpUI] += __NowMS() - TStart;

    if (!__KUIServeQueue(Now))
      break;

    if (KSched.EnableHighThroughput == TRUE &&
        (KSched.Shutdown == TRUE || KSched.Recycle == TRUE)) {
      KS3ProcessSubmitQueue();
      __KUIShutdownRequested();
      break;
    }

    if (KSched.Mode == ksmSim && KSched.TimePolicy != ktpReal &&
        KSched.State == kssmRunning && KSched.InRecovery != TRUE)
      break;

    if (KSched.Mode == ksmSim && KSched.State == kssmStopped) {
      __Sleep(100000, FALSE);
    } else {
      if (KSched.LocalEventReceived != TRUE)
        __Sleep((KSched.EnableHighThroughput == TRUE) ? 10000 : 100000, TRUE);
      if (KUITrigDeadLine < Now) {
        int Before = KSched.TrigStats.NumAllTrigsEvaluatedThisIteration;
        if (__KUISeam.CheckTriggers != nullptr)
          __KUISeam.CheckTriggers(nullptr, KSched.MaxTrigCheckSingleTime, &KSched.LastTrigIndex);
        else
          KSchedCheckTriggers(nullptr, KSched.MaxTrigCheckSingleTime, &KSched.LastTrigIndex);
        if (KSched.TrigStats.NumAllTrigsEvaluatedThisIteration == Before)
          __KUITrigStalled = true;
        KUITrigDeadLine = Now + KSched.MaxTrigCheckInterval;
      }
    }

    long Next = __Now();
    if (Next == Now && KSched.LocalEventReceived == TRUE) {
      // Without a pause the clock might not move between passes; the wait a pause gives
      // keeps the phase from spinning while the event flag stays set.
      __Sleep(1000, TRUE);
      Next = __Now();
    }
    Now = Next;
  }

  KLOG(3, fUI, klINFO, "user request processing completed\n");
  __KUIEndActivity();
  if (KSched.Time >= OrigDeadLine)
    KSched.UIDeadLineReached = TRUE;
  return SUCCESS;
}
