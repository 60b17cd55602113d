// The clock update and small system services (see include/KSysClock.h).
//
// The accounting charge-retry thread "Kuvo-ChargeRtry" is started here.
#include "KSysClock.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "KAMDir.h"
#include "KCfgParam.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KSysAction.h"
#include "KSimDir.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- the clock

static void __GetTimeOfDay(struct timeval *Now)
{
  gettimeofday(Now, nullptr);
}

static std::atomic<ksyswallclockfn_t> __WallClock{__GetTimeOfDay};

// The time of the last spool sweep; 0 until the first call of __KSysCheckOldFiles.
static long __LastFileRemoval = 0;

void KSysSetWallClock(ksyswallclockfn_t Fn)
{
  __WallClock = (Fn != nullptr) ? Fn : __GetTimeOfDay;
}

void KSysClockReset()
{
  __LastFileRemoval = 0;
  __WallClock = __GetTimeOfDay;
}

int KSysUpdateCalendar(ksched_t *S)
{
  if (S == nullptr)
    return FAILURE;

  time_t Now = (time_t)S->Time;
  struct tm TM;
  if (localtime_r(&Now, &TM) == nullptr) {
    int E = errno;
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "ALERT:    localtime_r failed in %s (errno=%d, '%s')\n",
             "KSysUpdateTime", E, strerror(E));
    KMBAdd(&KSched.MB, Msg, "N/A", kmbtOther, 0, 1, nullptr);
    return FAILURE;
  }

  // The year counts too: a record that was never set (Year 0) and a restart exactly one year
  // later on the same day of the year both start a new day.
  if (TM.tm_yday != S->Day || TM.tm_year + 1900 != S->Year) {
    S->Day = TM.tm_yday;
    S->DayTime = TM.tm_hour;
    S->WeekDay = TM.tm_wday;
    S->Month = TM.tm_mon + 1;
    S->MonthDay = TM.tm_mday;
    S->Quarter = (S->Month - 1) / 3 + 1;
    S->Year = TM.tm_year + 1900;

    if (KLOGON(7, fCORE)) {
      char DString[KMAX_NAME];
      long T = S->Time;
      KULToDString(T, DString);
      KLOG(7, fCORE, klTRACE3, "starting new day: %s", DString);
    }
  } else if (TM.tm_hour != S->DayTime) {
    S->DayTime = TM.tm_hour;
  }

  return SUCCESS;
}

int KSysUpdateTime(ksched_t *S)
{
  if (S == nullptr)
    return FAILURE;

  // A simulation's first iteration runs at the clock set at start-up. On simulated time the
  // clock moves by the step the last iteration planned (KSim.Step, whole poll intervals).
  const bool SimClock = S->Mode == ksmSim && S->TimePolicy != ktpReal;
  const long Step = (SimClock && KSim.Step > S->MaxRMPollInterval) ? KSim.Step : S->MaxRMPollInterval;
  if (S->Mode != ksmSim || S->Iteration != 0) {
    KUGetTime(&S->Time, ktmRefresh, S);
    if (SimClock && Step > S->MaxRMPollInterval)
      std::atomic_ref<long>(S->Time).store(S->Time + Step - S->MaxRMPollInterval, std::memory_order_relaxed);
  }
  KSim.Step = 0;

  KSysUpdateCalendar(S);

  struct timeval Now {};
  __WallClock.load()(&Now);

  bool WasSet = (S->SchedTime.tv_sec != 0 || S->SchedTime.tv_usec != 0);
  long Interval = 0;
  if (S->Mode != ksmSim || S->TimePolicy == ktpReal) {
    if (WasSet)
      Interval = (long)(Now.tv_sec - S->SchedTime.tv_sec) * 100 +
                 (long)(Now.tv_usec - S->SchedTime.tv_usec) / 10000;
  } else {
    Interval = Step * 100;
  }

  if (Interval < 0) {
    if (klog.Threshold.load() > 0)
      fprintf(stderr, "ALERT:    negative time interval detected (%ld)\n", Interval);
    S->Interval = 0;
  } else if (WasSet) {
    S->Interval = (int)Interval;
    KStat.SchedRunTime += Interval;
  } else {
    S->Interval = 0;
  }

  S->SchedTime = Now;
  return SUCCESS;
}

// -- the spool clean-up

void __KSysCheckOldFiles()
{
  if (__LastFileRemoval == 0)
    __LastFileRemoval = KSched.Time;

  if (KSched.Time - __LastFileRemoval <= KSched.SpoolDirKeepTime)
    return;

  char SpoolDir[KMAX_LINE];
  char EMsg[KMAX_LINE] = "";
  if (KUGetSchedSpoolDir(SpoolDir, sizeof(SpoolDir)) == SUCCESS &&
      KURemoveOldFilesFromDir(SpoolDir, KSched.SpoolDirKeepTime, TRUE, EMsg) == FAILURE)
    KLOG(3, fCORE, klINFO, "cannot clean spool directory '%s' - %s\n", SpoolDir, EMsg);

  __LastFileRemoval = KSched.Time;
}

// -- the charge-retry thread

static void *__KSysChargeRetryMain(void *Arg)
{
  return KAMDirChargeRetryThread(Arg);
}

int KSysStartChargeRetryThread()
{
  pthread_t Thread;

  int E = pthread_create(&Thread, nullptr, __KSysChargeRetryMain, nullptr);
  if (E != 0) {
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "charge retry", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create charge retry thread (error: %d ' %s')\n", E,
            strerror(E));
    return FAILURE;
  }
  pthread_setname_np(Thread, "Kuvo-ChargeRtry");
  pthread_detach(Thread);
  return SUCCESS;
}

// -- the memory estimate

int KSysMemCheck()
{
  if (klog.Threshold.load() < 2)
    return SUCCESS;

  struct Row {
    const char *Table;
    long Slots;
    long Size;
  };
  const Row Rows[] = {
    {"node", KSched.M[kxoNode], (long)sizeof(knode_t)},
    {"job", KSched.M[kxoJob], (long)sizeof(kjob_t)},
    {"job trace", KSched.M[kxoJob], (long)sizeof(void *)},
    {"user", KSched.M[kxoUser], KSched.AS[kxoUser]},
    {"group", KSched.M[kxoGroup], KSched.AS[kxoGroup]},
    {"account", KSched.M[kxoAcct], KSched.AS[kxoAcct]},
    // The reservation table and the standing-reservation list are not counted here: shown
    // with no entries.
    {"reservation", 0, (long)sizeof(krsv_t)},
    {"standing reservation", 0, (long)sizeof(void *)},
  };

  for (const Row &R : Rows) {
    char MB[32];
    snprintf(MB, sizeof(MB), "%.2f", (double)R.Slots * (double)R.Size / 1048576.0);
    KLOG(3, fSTRUCT, klINFO, "%s table: %ld slots, %s MB estimated\n", R.Table, R.Slots, MB);
  }
  return SUCCESS;
}

// -- the configuration display

static void __ShowLine(std::string *Buf, const char *Name, const char *Value)
{
  char Line[KMAX_LINE * 2];
  snprintf(Line, sizeof(Line), "%-30s  %s\n", Name, (Value != nullptr) ? Value : "");
  *Buf += Line;
}

int KSysConfigShow(std::string *Buf, int PIndex, kbool_t VFlag)
{
  if (Buf == nullptr)
    return FAILURE;

  auto Asked = [&](int P) { return VFlag || PIndex == -1 || PIndex == P; };
  char Tmp[KMAX_LINE];

  Buf->clear();
  *Buf += "# SERVER MODULES: \n";

  __ShowLine(Buf, "SERVERMODE", KSchedMode[KSched.Mode]);
  if (Asked(kcoServerName))
    __ShowLine(Buf, "SERVERNAME", KSched.Name);
  __ShowLine(Buf, "SERVERHOST", KSched.ServerHost);
  snprintf(Tmp, sizeof(Tmp), "%d", KSched.ServerPort);
  __ShowLine(Buf, "SERVERPORT", Tmp);
  __ShowLine(Buf, "SERVERHOMEDIR", KSched.CfgDir);

  const struct {
    const char *Name;
    const char *Value;
  } Optional[] = {
    {"TOOLSDIR", KSched.ToolsDir},
    {"LOGDIR", KSched.LogDir},
    {"STATDIR", KStat.StatDir},
    {"LOCKFILE", KSched.LockFile},
    {"SERVERCONFIGFILE", KSched.ConfigFile},
    {"NOTIFICATIONPROGRAM", KSched.Action[kactAdminEvent]},
    {"FEEDBACKPROGRAM", KSched.Action[kactJobFB]},
    {"MAILPROGRAM", KSched.Action[kactMail]},
  };
  for (const auto &O : Optional) {
    if (VFlag || !KUStrIsEmpty(O.Value))
      __ShowLine(Buf, O.Name, O.Value);
  }

  __ShowLine(Buf, "CHECKPOINTFILE", KCP.CPFileName);
  KULToTString(KCP.CPInterval, Tmp);
  __ShowLine(Buf, "CHECKPOINTINTERVAL", Tmp);
  KULToTString(KCP.CPExpirationTime, Tmp);
  __ShowLine(Buf, "CHECKPOINTEXPIRATIONTIME", Tmp);

  if (KSched.ForceNodeReprovision == TRUE || Asked(kcoForceNodeReprovision))
    __ShowLine(Buf, "FORCENODEREPROVISION", (KSched.ForceNodeReprovision == TRUE) ? "TRUE" : "FALSE");

  if (Asked(kcoVMMinOpDelay)) {
    snprintf(Tmp, sizeof(Tmp), "%ld", KSched.MinVMOpDelay);
    __ShowLine(Buf, "VMMINOPDELAY", Tmp);
  }

  if (Asked(kcoVMMigrationPolicy)) {
    snprintf(Tmp, sizeof(Tmp), "%-30s ", "VMMIGRATIONPOLICY");
    *Buf += Tmp;
    if (KSched.RunVMOvercommitMigration == TRUE)
      *Buf += " OVERCOMMIT";
    if (KSched.RunVMConsolidationMigration == TRUE)
      *Buf += " CONSOLIDATION";
    *Buf += "\n";
  }

  *Buf += "\n";
  return SUCCESS;
}

// -- the printable-text check

// Printable as isprint finds it in the C locale the server runs in: ' ' to '~'.
static inline bool __KSysIsPrint(unsigned char C)
{
  return static_cast<unsigned char>(C - 0x20) < 0x5f;
}

// The index of the first byte of Buf[0, Len) that is not printable, or Len. Eight bytes a
// step: a word holds such a byte when one of its bytes is below 0x20 or above 0x7e (the
// tests are exact for "any byte", not for which one, so the word is then walked bytewise).
static int __KSysFirstUnprintable(const char *Buf, int Len)
{
  constexpr uint64_t Ones = 0x0101010101010101ULL, Highs = 0x8080808080808080ULL;
  int Index = 0;
  for (; Index + 8 <= Len; Index += 8) {
    uint64_t W;
    memcpy(&W, Buf + Index, sizeof(W));
    const uint64_t Below = (W - Ones * 0x20) & ~W; // a byte below 0x20
    const uint64_t Above = (W + Ones) | W;         // a byte above 0x7e
    if (((Below | Above) & Highs) != 0)
      break;
  }
  while (Index < Len && __KSysIsPrint(static_cast<unsigned char>(Buf[Index])))
    Index++;
  return Index;
}

int KSysVerifyTextBuf(const char *Buf, int BufSize, const char *FName, const char *OName)
{
  if (Buf == nullptr)
    return SUCCESS;

  // Only the bytes up to the end of the text are read: Buf may be shorter than BufSize.
  const int Len = (BufSize > 0) ? static_cast<int>(strnlen(Buf, static_cast<size_t>(BufSize))) : 0;
  int Index = __KSysFirstUnprintable(Buf, Len);

  if (Index >= BufSize || Buf[Index] == '\0')
    return SUCCESS;

  int From = (Index > 20) ? Index - 20 : 0;
  int To = Index + 20;
  for (int i = Index; i <= To; i++) {
    if (i >= BufSize || Buf[i] == '\0') {
      To = i - 1;
      break;
    }
  }

  char Context[64];
  KUStrCpy(Context, Buf + From, To - From + 2);

  const char *O = (OName != nullptr) ? OName : "";
  const char *F = (FName != nullptr) ? FName : "";
  int Char = (signed char)Buf[Index];

  if (klog.Threshold.load() >= 2) {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line),
             "object '%s' has a text buffer with a non-printable character '%d' at index %d "
             "from routine '%s'.  Context: '%s'.  Job cannot be checkpointed because of this.\n",
             O, Char, Index, F, Context);
    KLOG(2, fCKPT, klALERT, "%s", Line);
  }

  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg),
           "object '%s' has a text buffer with a non-printable character '%d' at index %d "
           "from routine '%s'.  See kuvo.log for details.",
           O, Char, Index, F);
  KMBAdd(&KSched.MB, Msg, "N/A", kmbtOther, 0, 1, nullptr);
  return FAILURE;
}

// -- pending system actions

int KSysQueryPendingActionToXML(long StartTime, long EndTime, kxml_t *E)
{
  if (E == nullptr)
    return FAILURE;

  // The system jobs and virtual machines pending in the window are not listed: E is left
  // as it is.
  (void)StartTime;
  (void)EndTime;
  return SUCCESS;
}

kbool_t KSysUICompressionIsDisabled()
{
  return KSched.DisableUICompression;
}
