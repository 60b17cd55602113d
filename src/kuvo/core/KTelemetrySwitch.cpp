// Telemetry switches and the CPU monitor (see include/KTelemetrySwitch.h).
#include "KTelemetrySwitch.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "KBusDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "kuvo-global.h"

const ktelemetryoption_t TOptions[] = {
  {kdtOutput, "output"}, {kdtTiming, "timing"}, {kdtCpu, "cpu"}, {kdtStats, "stats"},
  {kdtLAST, ""},
};

KTelemetry KTelemetrySwitches;

// The comma-separated words of List with blanks and tabs trimmed at both ends; empty words
// are kept (they match nothing).
static std::vector<std::string> __SplitTrimmed(const char *List)
{
  std::vector<std::string> Words;

  if (List == nullptr)
    return Words;

  const char *P = List;
  for (;;) {
    const char *End = strchr(P, ',');
    std::string W = (End != nullptr) ? std::string(P, End - P) : std::string(P);
    size_t B = W.find_first_not_of(" \t\n");
    size_t E = W.find_last_not_of(" \t\n");
    Words.push_back((B == std::string::npos) ? std::string() : W.substr(B, E - B + 1));
    if (End == nullptr)
      break;
    P = End + 1;
  }
  return Words;
}

// -- KTelemetry

void KTelemetry::SetTypesEnabled(const char *TypeList)
{
  for (auto &F : mFlags)
    F.store(false);

  for (const std::string &W : __SplitTrimmed(TypeList)) {
    if (W == "ALL") {
      for (auto &F : mFlags)
        F.store(true);
      return;
    }
    for (const ktelemetryoption_t *O = TOptions; O->Type != kdtLAST; O++) {
      if (W == O->Name)
        mFlags[O->Type].store(true);
    }
  }
}

void KTelemetry::SetFunctionsEnabled(const char *FunctionList)
{
  std::lock_guard<std::mutex> Hold(mFunctionListMutex);

  mOutputFunctions.clear();
  for (const std::string &W : __SplitTrimmed(FunctionList)) {
    if (W == "ALL")
      mAllFunctionsEnabled.store(true);
    else if (!W.empty())
      mOutputFunctions.insert(W);
  }
}

bool KTelemetry::IsFunctionEnabled(const char *FunctionName) const
{
  if (mAllFunctionsEnabled.load())
    return true;
  if (FunctionName == nullptr)
    return false;

  std::lock_guard<std::mutex> Hold(mFunctionListMutex);
  return mOutputFunctions.count(FunctionName) > 0;
}

void KTelemetry::Reset()
{
  std::lock_guard<std::mutex> Hold(mFunctionListMutex);

  for (auto &F : mFlags)
    F.store(false);
  mOutputFunctions.clear();
  mAllFunctionsEnabled.store(false);
}

// -- CpuMonitor

static void __CpuClocks(struct timeval *Wall, struct tms *Times)
{
  gettimeofday(Wall, nullptr);
  times(Times);
}

static int __CpuBusSend(const char *const Args[4])
{
  const LogArg A0(Args[0]), A1(Args[1]), A2(Args[2]), A3(Args[3]);

  return KBusDirSendTelemetry(KLogGetMessageTopic(KWM_CPU_MONITOR),
                                       KLogGetMessageCode(KWM_CPU_MONITOR),
                                       KLogGetMessageFormat(KWM_CPU_MONITOR), __FILE_NAME__,
                                       __func__, __LINE__, A0, A1, A2, A3);
}

static std::atomic<kcpuclockfn_t> __CpuClock{__CpuClocks};
static std::atomic<kcpusendfn_t> __CpuSend{__CpuBusSend};

void KCpuMonitorSetHooks(kcpuclockfn_t Clock, kcpusendfn_t Send)
{
  __CpuClock = (Clock != nullptr) ? Clock : __CpuClocks;
  __CpuSend = (Send != nullptr) ? Send : __CpuBusSend;
}

CpuMonitor::CpuMonitor(const char *Description)
{
  const KTelemetry *T = KSched.Telemetry;

  if (T == nullptr || !T->IsTypeEnabled(kdtCpu))
    return;

  mEnabled = true;
  mDescription = Description;
  mPid = getpid();
  __CpuClock.load()(&mStart, &mStartTimes);
}

CpuMonitor::~CpuMonitor()
{
  if (mEnabled && !mEnded)
    End();
}

void CpuMonitor::Start()
{
  if (mEnabled)
    __CpuClock.load()(&mStart, &mStartTimes);
}

void CpuMonitor::End()
{
  if (!mEnabled || mEnded)
    return;

  struct timeval EndWall {};
  struct tms EndTimes {};
  __CpuClock.load()(&EndWall, &EndTimes);

  long Elapsed = (long)(EndWall.tv_sec - mStart.tv_sec) * 1000000L +
                 (long)(EndWall.tv_usec - mStart.tv_usec);
  unsigned long Ticks = (unsigned long)((EndTimes.tms_utime + EndTimes.tms_stime) -
                                        (mStartTimes.tms_utime + mStartTimes.tms_stime));
  long ElapsedTicks =
      (KSched.MicrosecondsPerClockTick > 0) ? Elapsed / KSched.MicrosecondsPerClockTick : 0;
  double Percent = 0.0;
  if (ElapsedTicks > 0 && KSched.ProcessorCount > 0)
    Percent = (double)Ticks * 100.0 / ((double)ElapsedTicks * KSched.ProcessorCount);

  char Pid[16], TickText[32], PercentText[32];
  snprintf(Pid, sizeof(Pid), "%d", (int)mPid);
  snprintf(TickText, sizeof(TickText), "%lu", Ticks);
  snprintf(PercentText, sizeof(PercentText), "%0.2f", Percent);

  const char *Args[4] = {(mDescription != nullptr) ? mDescription : "", Pid, TickText,
                         PercentText};
  __CpuSend.load()(Args);
  mEnded = true;
}
