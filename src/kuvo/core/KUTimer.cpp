/*
 * Times sections of code and reports them as telemetry messages, and also holds an assertion
 * logger and the build date. A timer settles at construction whether it is enabled, and its
 * methods do nothing when it is not. An enabled one sends a start message, leaves paused spans out
 * of its total and sends the duration from End, which the destructor calls if End has not run.
 * Clock and sender are reached through two replaceable hooks.
 */
#include "KUTimer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "KBusDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KTelemetry.h"
#include "kuvo-global.h"

// -- clock and sender

static void __MonotonicNow(struct timespec *Now)
{
  clock_gettime(CLOCK_MONOTONIC, Now);
}

static int __BusSend(KMessageEnum Msg, const char *File, const char *Func, int Line,
                     const char *const *Args, int NArgs)
{
  const char *A[6] = {};

  for (int i = 0; i < NArgs && i < 6; i++)
    A[i] = Args[i];

  // unused positions stay empty arguments, which the renderer skips
  const LogArg L0(A[0]), L1(A[1]), L3(A[3]), L4(A[4]);
  // The third position carries the line as a number; the text form in Args[2] is not used here.
  const LogArg L2(Line);
  // The sixth argument is passed only when the caller gave one, as the function-end message does
  // with its duration.
  if (NArgs > 5) {
    const LogArg L5(A[5]);
    return KBusDirSendTelemetry(KLogGetMessageTopic(Msg), KLogGetMessageCode(Msg),
                                         KLogGetMessageFormat(Msg), File, Func, Line, L0, L1,
                                         L2, L3, L4, L5);
  }
  return KBusDirSendTelemetry(KLogGetMessageTopic(Msg), KLogGetMessageCode(Msg),
                                       KLogGetMessageFormat(Msg), File, Func, Line, L0, L1, L2,
                                       L3, L4);
}

static std::atomic<KUTimerClockFn> __TimerClock{__MonotonicNow};
static std::atomic<KUTimerSendFn> __TimerSend{__BusSend};

void KUTimerSetHooks(KUTimerClockFn Clock, KUTimerSendFn Send)
{
  // Null puts the built-in function back, so the hooks can be called without a null check.
  __TimerClock = (Clock != nullptr) ? Clock : __MonotonicNow;
  __TimerSend = (Send != nullptr) ? Send : __BusSend;
}

static long __Usec(const struct timespec &T)
{
  return (long)T.tv_sec * 1000000L + T.tv_nsec / 1000;
}

// -- section timer

MicrosecondTimer::MicrosecondTimer(const char *File, const char *Func, int Line)
{
  const KTelemetry *T = KSched.Telemetry;

  if (T == nullptr || !T->IsTypeEnabled(kdtTiming))
    return;

  mEnabled = true;
  mFile = File;
  mFunc = Func;
  mLine = Line;
  mPid = getpid();
  // The clock is read before the start message goes out, so the cost of sending it counts towards
  // the duration unless Start is called afterwards.
  __TimerClock.load()(&mStart);

  char Pid[16], In[24], LineText[16];
  snprintf(Pid, sizeof(Pid), "%d", (int)mPid);
  snprintf(In, sizeof(In), "%ld", __Usec(mStart));
  snprintf(LineText, sizeof(LineText), "%d", (int)mLine);
  const char *Args[] = {mFile, mFunc, LineText, Pid, In};
  __TimerSend.load()(KWM_FUNCTION_START, mFile, mFunc, mLine, Args, 5);
}

MicrosecondTimer::~MicrosecondTimer()
{
  if (mEnabled && !mEnded)
    End(true);
}

void MicrosecondTimer::Start()
{
  if (!mEnabled)
    return;
  mPaused = false;
  mPausedTime = 0;
  __TimerClock.load()(&mStart);
}

void MicrosecondTimer::Pause()
{
  if (!mEnabled || mPaused)
    return;
  __TimerClock.load()(&mPausedStart);
  mPaused = true;
}

void MicrosecondTimer::Resume()
{
  if (!mEnabled || !mPaused)
    return;

  struct timespec Now;
  __TimerClock.load()(&Now);
  // Spans add up over several pauses; a second Pause while paused returns early and so keeps the
  // first starting point.
  mPausedTime += __Usec(Now) - __Usec(mPausedStart);
  mPaused = false;
}

void MicrosecondTimer::End(bool FunctionExit)
{
  if (!mEnabled)
    return;

  // A timer still paused ends where that pause began. Started at 1000000, paused from 1300000 to
  // 1500000 and paused again at 1900000, it reports 1900000 - 1000000 - 200000 = 700000
  // microseconds.
  struct timespec EndTime = mPausedStart;
  if (!mPaused)
    __TimerClock.load()(&EndTime);

  const long Duration = __Usec(EndTime) - __Usec(mStart) - (long)mPausedTime;
  char Pid[16], Out[24], Dur[24], LineText[16];
  snprintf(Pid, sizeof(Pid), "%d", (int)mPid);
  snprintf(Out, sizeof(Out), "%ld", __Usec(EndTime));
  snprintf(Dur, sizeof(Dur), "%ld", Duration);
  snprintf(LineText, sizeof(LineText), "%d", (int)mLine);

  if (FunctionExit) {
    const char *Args[] = {mFile, mFunc, LineText, Pid, Out, Dur};
    __TimerSend.load()(KWM_FUNCTION_END, mFile, mFunc, mLine, Args, 6);
  } else {
    const char *Args[] = {mFile, mFunc, LineText, Pid, Dur};
    __TimerSend.load()(KWM_PERFORMANCE_TIMER, mFile, mFunc, mLine, Args, 5);
  }
  mEnded = true;
}

// -- assertion

int KAssert(int TestVal, const char *ErrString, const char *FuncName, int LineNo)
{
  // Failure is only logged and returned as 0; execution goes on, so the caller must act on the
  // result.
  if (TestVal != 0)
    return 1;

  // the caller's function and line follow as arguments the message does not use
  KLOG(1, fCORE, klALERT, "ASSERT FAILED:   '%s'\n", (ErrString != nullptr) ? ErrString : "",
       (FuncName != nullptr) ? FuncName : "", LineNo);
  return 0;
}

// -- build stamp

#ifdef KUVO_BUILD_STAMP
static const char *const __BuildStamp = KUVO_BUILD_STAMP; // YYYYMMDDHH
#else
static const char *const __BuildStamp = nullptr;
#endif

BuildDateTime::BuildDateTime() : BuildDateTime(__BuildStamp)
{
}

BuildDateTime::BuildDateTime(const char *Stamp)
{
  // Fields the stamp lacks stay zero: "2031040509" gives 2031-04-05T09:00:00.
  tm = {};
  if (Stamp != nullptr) {
    strptime(Stamp, "%Y%m%d%H", &tm);
  } else {
    char Compiled[32];
    snprintf(Compiled, sizeof(Compiled), "%s %s", __DATE__, __TIME__);
    strptime(Compiled, "%b %d %Y %H:%M:%S", &tm);
  }

  format(humanReadableDateTime, sizeof(humanReadableDateTime), "%a %b %d %H:%M:%S %Z %Y");
  format(defaultDateTime, sizeof(defaultDateTime), "%Y%m%d%H");
  format(xsdDateTime, sizeof(xsdDateTime), "%Y-%m-%dT%H:%M:%S");
}

int BuildDateTime::format(char *Buf, int BufSize, const char *Format) const
{
  if (Buf == nullptr || BufSize <= 0 || Format == nullptr)
    return FAILURE;
  // The buffer's contents are unspecified when strftime returns 0, so it is made an empty string.
  if (strftime(Buf, (std::size_t)BufSize, Format, &tm) == 0) {
    Buf[0] = '\0';
    return FAILURE;
  }
  return SUCCESS;
}

const BuildDateTime &KBuildDate()
{
  // Built on the first call and shared by later ones; the reference stays valid until static
  // objects are destroyed at exit.
  static const BuildDateTime B;
  return B;
}
