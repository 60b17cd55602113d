// Signals, shutdown, restart and recovery (see include/KSysSignal.h).
#include "KSysSignal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include "KCache.h"
#include "KEvent.h"
#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSchedState.h"
#include "KSysComm.h"
#include "KSysAction.h"
#include "KSysDaemon.h"
#include "KSysHA.h"
#include "KOTransition.h"
#include "KSysWake.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

extern char **environ;


#define KSYS_MAXENV 4096    // environment entries handed to a restarted server
#define KSYS_BTFRAMES 32    // frames of a crash report's call stack
#define KSYS_ALARMTIME 60   // seconds a crash report may take

static const char *const __KSysDefaultImage = "/proc/self/exe";

// Noted by handlers, taken by the main loop.
static std::atomic<bool> __KSysShutdownNoted{false};
static std::atomic<int> __KSysShutdownSigno{0};
static std::atomic<bool> __KSysXFSZNoted{false};
static std::atomic<bool> __KSysRestartNoted{false};

// Wakes a main thread waiting in KSysWaitForStop, whichever thread a handler runs on: the
// handlers set their flag, then write a byte into the pipe; the waiter polls its read end.
static int __KSysStopPipe[2] = {-1, -1};
static std::atomic<int> __KSysStopWriteFD{-1};

// What the fault handler does; set when the handlers are installed.
static std::atomic<int> __KSysFaultAction{krecaNONE};

// Local time offset from UTC in seconds, taken when the handlers are installed: a handler
// may not call the time-zone code.
static std::atomic<long> __KSysZoneOffset{0};

static ksysteardownfn_t __KSysSteps[ksdsLAST];
static bool __KSysTablesFreed = false; // the object tables are freed once per process
static char __KSysImage[KMAX_LINE] = "/proc/self/exe";

// Built before the exec of a restart; static, since a fault handler may not allocate.
static char *__KSysExecArgV[KMAX_ARGVLEN + 1];
static char *__KSysExecEnv[KSYS_MAXENV + 2];
static char __KSysFaultEnvEntry[64];
static char __KSysDashS[] = "-s";

// ---------------------------------------------------------------------------------------
// Async-signal-safe output
// ---------------------------------------------------------------------------------------

static int __KSysLogFD()
{
  FILE *F = klog.logfp;
  return (F != nullptr) ? fileno(F) : STDERR_FILENO;
}

static void __KSysPut(int FD, const char *S)
{
  std::size_t Len = strlen(S);
  while (Len > 0) {
    ssize_t N = write(FD, S, Len);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return;
    S += N;
    Len -= static_cast<std::size_t>(N);
  }
}

// Writes V in decimal into Buf (at least 24 bytes), at least Width digits, zero-padded.
static char *__KSysIntText(long V, char *Buf, int Width = 1)
{
  char Tmp[24];
  int N = 0;
  unsigned long U = (V < 0) ? static_cast<unsigned long>(-(V + 1)) + 1 : static_cast<unsigned long>(V);
  do {
    Tmp[N++] = static_cast<char>('0' + U % 10);
    U /= 10;
  } while (U != 0 && N < 22);
  while (N < Width && N < 22)
    Tmp[N++] = '0';
  int O = 0;
  if (V < 0)
    Buf[O++] = '-';
  while (N > 0)
    Buf[O++] = Tmp[--N];
  Buf[O] = '\0';
  return Buf;
}

static void __KSysPutInt(int FD, long V)
{
  char Buf[24];
  __KSysPut(FD, __KSysIntText(V, Buf));
}

// Appends Src to Dst (DstSize bytes) padded with blanks to Width characters.
static void __KSysAppend(char *Dst, int DstSize, const char *Src, int Width = 0)
{
  int L = static_cast<int>(strlen(Dst));
  int W = 0;
  for (; Src[W] != '\0' && L < DstSize - 1; W++)
    Dst[L++] = Src[W];
  for (; W < Width && L < DstSize - 1; W++)
    Dst[L++] = ' ';
  Dst[L] = '\0';
}

// Local civil time of the epoch second T, with the offset taken at installation.
static void __KSysCivil(long T, int *Y, int *Mo, int *D, int *H, int *Mi, int *S)
{
  T += __KSysZoneOffset.load();
  long Days = T / 86400;
  long Rem = T % 86400;
  if (Rem < 0) {
    Rem += 86400;
    Days--;
  }
  *H = static_cast<int>(Rem / 3600);
  *Mi = static_cast<int>(Rem % 3600 / 60);
  *S = static_cast<int>(Rem % 60);
  // Days since 1970-01-01 to a proleptic Gregorian date.
  Days += 719468;
  long Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  long Doe = Days - Era * 146097;
  long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  long Mp = (5 * Doy + 2) / 153;
  *D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  *Mo = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  *Y = static_cast<int>(Yoe + Era * 400 + (*Mo <= 2 ? 1 : 0));
}

// The log's time form, "2021-03-04T15:10:59.123-0700", without the time-zone code.
static void __KSysTimeText(char *Buf, int Size)
{
  struct timespec TS{};
  clock_gettime(CLOCK_REALTIME, &TS);
  int Y, Mo, D, H, Mi, S;
  __KSysCivil(static_cast<long>(TS.tv_sec), &Y, &Mo, &D, &H, &Mi, &S);
  long Off = __KSysZoneOffset.load();
  char N[24];
  Buf[0] = '\0';
  __KSysAppend(Buf, Size, __KSysIntText(Y, N, 4));
  __KSysAppend(Buf, Size, "-");
  __KSysAppend(Buf, Size, __KSysIntText(Mo, N, 2));
  __KSysAppend(Buf, Size, "-");
  __KSysAppend(Buf, Size, __KSysIntText(D, N, 2));
  __KSysAppend(Buf, Size, "T");
  __KSysAppend(Buf, Size, __KSysIntText(H, N, 2));
  __KSysAppend(Buf, Size, ":");
  __KSysAppend(Buf, Size, __KSysIntText(Mi, N, 2));
  __KSysAppend(Buf, Size, ":");
  __KSysAppend(Buf, Size, __KSysIntText(S, N, 2));
  __KSysAppend(Buf, Size, ".");
  __KSysAppend(Buf, Size, __KSysIntText(TS.tv_nsec / 1000000, N, 3));
  __KSysAppend(Buf, Size, (Off < 0) ? "-" : "+");
  long A = (Off < 0) ? -Off : Off;
  __KSysAppend(Buf, Size, __KSysIntText(A / 3600, N, 2));
  __KSysAppend(Buf, Size, __KSysIntText(A % 3600 / 60, N, 2));
}

// ---------------------------------------------------------------------------------------
// The crash report
// ---------------------------------------------------------------------------------------

static const char *__KSysSignalLine(int Signo)
{
  switch (Signo) {
  case SIGQUIT:
    return "(SIGQUIT) Quit from keyboard\n";
  case SIGILL:
    return "(SIGILL) Illegal Instruction\n";
  case SIGBUS:
    return "(SIGBUS) Bus error (bad memory access)\n";
  case SIGFPE:
    return "(SIGFPE) Floating point exception\n";
  case SIGSEGV:
    return "(SIGSEGV) Invalid memory reference\n";
  default:
    return "\n";
  }
}

// The line of the signal's code, or null when the code is not in the signal's table.
static const char *__KSysCodeLine(int Signo, int Code)
{
  static const char *const Ill[] = {
    "illegal opcode \n",   "illegal operand \n",     "illegal addressing mode \n",
    "illegal trap \n",     "privileged opcode \n",   "privileged register \n",
    "coprocessor error \n", "internal stack error \n"};
  static const char *const Bus[] = {"invalid address alignment\n",
                                    "nonexistent physical address\n",
                                    "object-specific hardware error\n"};
  static const char *const Fpe[] = {
    "integer divide by zero\n",        "integer overflow\n",
    "floating-point divide by zero\n", "floating-point overflow\n",
    "floating-point underflow\n",      "floating-point inexact result\n",
    "floating-point invalid operation\n", "subscript out of range\n"};
  static const char *const Segv[] = {"address not mapped to object\n",
                                     "invalid permissions for mapped object\n"};
  switch (Signo) {
  case SIGILL:
    return (Code >= 1 && Code <= 8) ? Ill[Code - 1] : nullptr;
  case SIGBUS:
    return (Code >= 1 && Code <= 3) ? Bus[Code - 1] : nullptr;
  case SIGFPE:
    return (Code >= 1 && Code <= 8) ? Fpe[Code - 1] : nullptr;
  case SIGSEGV:
    return (Code >= 1 && Code <= 2) ? Segv[Code - 1] : nullptr;
  default:
    return nullptr;
  }
}

static void __KSysOriginLine(int FD, const siginfo_t *Info)
{
  switch (Info->si_code) {
  case SI_USER:
    __KSysPut(FD, "kill(2) or raise(3). Sent by pid:");
    __KSysPutInt(FD, Info->si_pid);
    __KSysPut(FD, " uid:");
    __KSysPutInt(FD, static_cast<long>(Info->si_uid));
    __KSysPut(FD, "\n");
    break;
  case SI_KERNEL:
    __KSysPut(FD, "Sent by the kernel.\n");
    break;
  case SI_QUEUE:
    __KSysPut(FD, "sigqueue(2)\n");
    break;
  case SI_TIMER:
    __KSysPut(FD, "POSIX timer expired\n");
    break;
  case SI_MESGQ:
    __KSysPut(FD, "POSIX message queue state changed (since Linux 2.6.6); see mq_notify(3)\n");
    break;
  case SI_ASYNCIO:
    __KSysPut(FD, "AIO completed\n");
    break;
  case SI_SIGIO:
    __KSysPut(FD, "queued SIGIO\n");
    break;
  case SI_TKILL:
    __KSysPut(FD, "tkill(2) or tgkill(2) (since Linux 2.4.19)\n");
    break;
  default:
    __KSysPut(FD, "unspecified si_code error ");
    __KSysPutInt(FD, Info->si_code);
    __KSysPut(FD, "\n");
    break;
  }
}

// Writes the crash report between its Begin and End lines, under the alarm.
static void __KSysWriteCrashReport(int Signo, const siginfo_t *Info)
{
  int FD = __KSysLogFD();

  char Time[64];
  __KSysTimeText(Time, sizeof(Time));

  struct sigaction SA{};
  SA.sa_handler = ALRMhandler;
  sigemptyset(&SA.sa_mask);
  sigaction(SIGALRM, &SA, nullptr);
  alarm(KSYS_ALARMTIME);

  __KSysPut(FD, "----------Begin Kuvo Backtrace----------\n");
  __KSysPut(FD, KSched.KFullRevision);
  __KSysPut(FD, "Backtrace timestamp: ");
  __KSysPut(FD, Time);
  __KSysPut(FD, "\n");
  __KSysPut(FD, "Caught Signal ");
  __KSysPutInt(FD, Signo);
  __KSysPut(FD, " ");
  __KSysPut(FD, __KSysSignalLine(Signo));

  bool CodeWritten = false;
  if (Info != nullptr) {
    const char *Code = __KSysCodeLine(Signo, Info->si_code);
    if (Code != nullptr) {
      __KSysPut(FD, Code);
      CodeWritten = true;
    }
  }
  if (!CodeWritten && Info != nullptr &&
      (Signo == SIGQUIT || Signo == SIGILL || Signo == SIGBUS || Signo == SIGFPE ||
       Signo == SIGSEGV))
    __KSysOriginLine(FD, Info);

  void *Frames[KSYS_BTFRAMES];
  int Count = backtrace(Frames, KSYS_BTFRAMES);
  backtrace_symbols_fd(Frames, Count, FD);

  __KSysPut(FD, "----------End Kuvo Backtrace----------\n");
  alarm(0);
}

// ---------------------------------------------------------------------------------------
// Restarting the image
// ---------------------------------------------------------------------------------------

static bool __KSysIsSaveState()
{
  const char *A = KSched.RecycleArgs;
  const char *B = "savestate";
  for (; *A != '\0' && *B != '\0'; A++, B++) {
    char C = (*A >= 'A' && *A <= 'Z') ? static_cast<char>(*A - 'A' + 'a') : *A;
    if (C != *B)
      return false;
  }
  return *A == '\0' && *B == '\0';
}

// The environment of the restarted server: the current one without a fault mark, with
// FaultEntry (may be null) added. Async-signal-safe.
static void __KSysBuildExecEnv(char *FaultEntry)
{
  const std::size_t MarkLen = strlen(KSYS_FAULT_ENV);
  int N = 0;
  for (char **E = environ; E != nullptr && *E != nullptr && N < KSYS_MAXENV; E++) {
    if (strncmp(*E, KSYS_FAULT_ENV, MarkLen) == 0 && (*E)[MarkLen] == '=')
      continue;
    __KSysExecEnv[N++] = *E;
  }
  if (FaultEntry != nullptr)
    __KSysExecEnv[N++] = FaultEntry;
  __KSysExecEnv[N] = nullptr;
}

// Replaces the image after a fault; returns only when that is impossible. Async-signal-safe.
static void __KSysFaultRestart(int Signo, int Action)
{
  if (KSched.ArgV[0] == nullptr)
    return;

  __KSysFaultEnvEntry[0] = '\0';
  char N[24];
  __KSysAppend(__KSysFaultEnvEntry, sizeof(__KSysFaultEnvEntry), KSYS_FAULT_ENV "=");
  __KSysAppend(__KSysFaultEnvEntry, sizeof(__KSysFaultEnvEntry), __KSysIntText(Signo, N));
  __KSysAppend(__KSysFaultEnvEntry, sizeof(__KSysFaultEnvEntry), ":");
  __KSysAppend(__KSysFaultEnvEntry, sizeof(__KSysFaultEnvEntry), __KSysIntText(Action, N));

  KSysBuildRestartArgs(KSched.ArgV, __KSysIsSaveState() ? TRUE : FALSE, __KSysExecArgV,
                       KMAX_ARGVLEN + 1);
  __KSysBuildExecEnv(__KSysFaultEnvEntry);
  if (!KSched.LaunchDir.empty())
    (void)!chdir(KSched.LaunchDir.c_str());
  // The new image keeps this process id, so a user-interface child would never see its
  // server go: it is told to stop now, and the new server forks its own.
  if (KSched.UIChildPid > 0)
    kill(KSched.UIChildPid, SIGHUP);
  // The mask goes with the exec. A stop requested from here on waits, blocked, for the new
  // image's handlers, as across any restart. The fault signals, blocked while this handler
  // runs, must not stay blocked in the new image: a fault there would end it at once,
  // without its handler. Only when the exec fails is the old mask back.
  sigset_t Mask, Old;
  sigprocmask(SIG_SETMASK, nullptr, &Old);
  KSysStopSignalSet(&Mask);
  for (int S = 1; S < NSIG; S++)
    if (sigismember(&Old, S) == 1)
      sigaddset(&Mask, S);
  for (int S : {SIGSEGV, SIGILL, SIGBUS, SIGFPE})
    sigdelset(&Mask, S);
  sigprocmask(SIG_SETMASK, &Mask, nullptr);
  execve(__KSysImage, __KSysExecArgV, __KSysExecEnv);
  sigprocmask(SIG_SETMASK, &Old, nullptr);
}

// SIGSEGV, SIGILL (and SIGBUS, SIGFPE with RESTART) under the recovery actions RESTART, TRAP
// and IGNORE. The server never goes on from inside a fault: it is recorded and the image is
// replaced, or the process ends with the signal's default action.
static void __KSysFaultHandler(int Signo, siginfo_t *Info, void *Context)
{
  const int Action = __KSysFaultAction.load();
  const bool FromProcess = (Info != nullptr && Info->si_code <= 0);

  if (Action == krecaIgnore) {
    if (FromProcess)
      return; // a signal another process sent is ignored; only a real fault ends the server
    KSysBacktraceHandler(Signo, Info, Context);
    return;
  }

  __KSysWriteCrashReport(Signo, Info);
  __KSysFaultRestart(Signo, Action);

  // No restart: end as the signal would have ended the process.
  struct sigaction SA{};
  SA.sa_handler = SIG_DFL;
  sigemptyset(&SA.sa_mask);
  sigaction(Signo, &SA, nullptr);
  raise(Signo);
}

// SIGXFSZ: only noted; the main loop rolls the log.
static void __KSysNoteXFSZ(int)
{
  __KSysXFSZNoted.store(true);
}

int KSysBuildRestartArgs(char *const *ArgV, kbool_t SaveState, char **Out, int OutSize)
{
  if (Out == nullptr || OutSize < 1)
    return 0;
  int N = 0;
  bool HaveS = false;
  bool Dropped = false;
  for (int I = 0; ArgV != nullptr && ArgV[I] != nullptr && N < OutSize - 1; I++) {
    const bool IsS = (strcmp(ArgV[I], "-s") == 0);
    if (IsS && SaveState != TRUE && !Dropped) {
      Dropped = true;
      continue;
    }
    HaveS = HaveS || IsS;
    Out[N++] = ArgV[I];
  }
  if (SaveState == TRUE && !HaveS && N < OutSize - 1 && N < KMAX_ARGVLEN - 1)
    Out[N++] = __KSysDashS;
  Out[N] = nullptr;
  return N;
}

// ---------------------------------------------------------------------------------------
// Dispositions
// ---------------------------------------------------------------------------------------

static int __KSysSetInfoHandler(int Signo, void (*Handler)(int, siginfo_t *, void *))
{
  struct sigaction SA{};
  SA.sa_sigaction = Handler;
  sigemptyset(&SA.sa_mask);
  SA.sa_flags = SA_SIGINFO | SA_RESTART;
  return (sigaction(Signo, &SA, nullptr) == 0) ? SUCCESS : FAILURE;
}

static void __KSysEnsureStopPipe()
{
  if (__KSysStopWriteFD.load() >= 0)
    return;
  if (pipe2(__KSysStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    __KSysStopPipe[0] = __KSysStopPipe[1] = -1;
    return;
  }
  __KSysStopWriteFD.store(__KSysStopPipe[1]);
}

int KSysSetSignal(int Signo, ksyssighandler_t Handler)
{
  if (Signo < 0)
    return FAILURE;
  struct sigaction SA{};
  SA.sa_handler = Handler;
  sigemptyset(&SA.sa_mask);
  SA.sa_flags = SA_RESTART;
  return (sigaction(Signo, &SA, nullptr) == 0) ? SUCCESS : FAILURE;
}

int KSysHandleSignals()
{
  // What the handlers need later is taken now: they may not call the time-zone code, and
  // the first call of backtrace may load a library.
  time_t Now = time(nullptr);
  struct tm TM{};
  if (localtime_r(&Now, &TM) != nullptr)
    __KSysZoneOffset.store(TM.tm_gmtoff);
  void *Frame[1];
  backtrace(Frame, 1);

  __KSysEnsureStopPipe();

  KSysSetSignal(SIGTTIN, SIG_IGN);
  // Ctrl-C, once caught, stays caught: ignoring it again would also discard one that is
  // pending (a stop sent while a restarted server was starting).
  struct sigaction Cur{};
  if (sigaction(SIGINT, nullptr, &Cur) != 0 || Cur.sa_handler != KSysInitiateShutdown)
    KSysSetSignal(SIGINT, SIG_IGN);
  KSysSetSignal(SIGRTMIN, SIG_IGN);

  const char *Ign = getenv("KUVOIGNSIGNAL");
  if (getenv("KUVOABORTONTERM") != nullptr)
    KSysSetSignal(SIGTERM, KSysAbort);
  else if (Ign != nullptr && (strstr(Ign, "TERM") != nullptr || strstr(Ign, "term") != nullptr))
    KSysSetSignal(SIGTERM, SIG_IGN);
  else
    KSysSetSignal(SIGTERM, KSysInitiateShutdown);

  KSysSetSignal(SIGQUIT, KSysInitiateShutdown);
  KSysSetSignal(SIGIO, KSysInitiateShutdown);
  KSysSetSignal(SIGURG, KSysInitiateShutdown);
  KSysSetSignal(SIGHUP, SIG_IGN);
  KSysSetSignal(SIGPIPE, SIG_IGN);
  KSysSetSignal(SIGXFSZ, __KSysNoteXFSZ);

  int Action = KSched.RecoveryAction;
  const char *Env = getenv("KUVORECOVERYACTION");
  if (Env != nullptr)
    Action = KUGetIndexCI(Env, KRecoveryAction, FALSE, krecaRestart);
  if (Action <= krecaNONE || Action >= krecaLAST)
    Action = (Action == krecaNONE) ? krecaNONE : krecaRestart;
  __KSysFaultAction.store(Action);

  switch (Action) {
  case krecaRestart:
    for (int S : {SIGSEGV, SIGILL, SIGBUS, SIGFPE})
      __KSysSetInfoHandler(S, __KSysFaultHandler);
    break;
  case krecaTrap:
  case krecaIgnore:
    for (int S : {SIGSEGV, SIGILL})
      __KSysSetInfoHandler(S, __KSysFaultHandler);
    for (int S : {SIGBUS, SIGFPE})
      KSysSetSignal(S, SIG_DFL);
    break;
  default: {
    // A crash report, then a core file of any size.
    struct rlimit RL{};
    RL.rlim_cur = RLIM_INFINITY;
    RL.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_CORE, &RL) != 0 && getrlimit(RLIMIT_CORE, &RL) == 0) {
      RL.rlim_cur = RL.rlim_max; // without privilege the soft limit can reach the hard one
      setrlimit(RLIMIT_CORE, &RL);
    }
    for (int S : {SIGQUIT, SIGILL, SIGFPE, SIGSEGV, SIGBUS})
      __KSysSetInfoHandler(S, KSysBacktraceHandler);
    break;
  }
  }
  return SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Shutdown requests
// ---------------------------------------------------------------------------------------

// Async-signal-safe.
static void __KSysWakeStopWaiter()
{
  int FD = __KSysStopWriteFD.load();
  if (FD >= 0) {
    int Saved = errno;
    (void)!write(FD, "x", 1);
    errno = Saved;
  }
}

void KSysInitiateShutdown(int Signo)
{
  __KSysShutdownSigno.store(Signo);
  __KSysShutdownNoted.store(true);
  __KSysWakeStopWaiter();
  KSysWakeMainThread(); // the main thread notes it at once, not after its wait
}

void KSysInitiateRestart()
{
  __KSysRestartNoted.store(true);
  __KSysWakeStopWaiter();
  KSysWakeMainThread();
}

kbool_t KSysStopRequested(int *Signo)
{
  bool Noted = __KSysShutdownNoted.load();
  bool Requested = std::atomic_ref<kbool_t>(KSched.Shutdown).load() == TRUE;
  if (Signo != nullptr)
    *Signo = Noted ? __KSysShutdownSigno.load() : (Requested ? KSched.ShutdownSigno : 0);
  return (Noted || Requested) ? TRUE : FALSE;
}

kbool_t KSysWaitForStop(long Microseconds)
{
  __KSysEnsureStopPipe();
  struct timespec Start;
  clock_gettime(CLOCK_MONOTONIC, &Start);
  for (;;) {
    if (KSysStopRequested(nullptr) == TRUE || __KSysRestartNoted.load())
      return TRUE;
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    long Spent = (Now.tv_sec - Start.tv_sec) * 1000000L + (Now.tv_nsec - Start.tv_nsec) / 1000;
    long Left = Microseconds - Spent;
    if (Left <= 0)
      return FALSE;
    if (__KSysStopPipe[0] < 0) {
      // No pipe: a signal to this thread still cuts the sleep short.
      struct timespec T{Left / 1000000L, (Left % 1000000L) * 1000L};
      nanosleep(&T, nullptr);
      continue;
    }
    struct pollfd P{__KSysStopPipe[0], POLLIN, 0};
    int Ms = static_cast<int>((Left + 999) / 1000);
    if (poll(&P, 1, Ms) > 0) {
      // The handlers set their flags before they write: the next pass sees them.
      char Buf[64];
      while (read(__KSysStopPipe[0], Buf, sizeof(Buf)) > 0)
        ;
    }
  }
}

int KSysRequestShutdown(int Signo)
{
  // The cache's readers on pool threads must not start on a cache about to be destroyed.
  if (KSched.Shutdown != TRUE)
    KCacheLockAll();
  KSched.ShutdownSigno = Signo;
  // Pool threads and the cache thread read the flag: publish it atomically.
  std::atomic_ref<kbool_t>(KSched.Shutdown).store(TRUE, std::memory_order_release);
  KOCacheWake();  // the cache thread sleeps until told
  KSysCommWake(); // the listener sleeps until woken
  return SUCCESS;
}

kbool_t KSysCheckSignals()
{
  if (__KSysXFSZNoted.exchange(false))
    KSysRecover(SIGXFSZ);
  if (__KSysShutdownNoted.exchange(false))
    KSysRequestShutdown(__KSysShutdownSigno.load());
  // A stop already requested wins: restarting would drop it.
  if (__KSysRestartNoted.exchange(false) && KSched.Shutdown != TRUE) {
    KSched.Recycle = TRUE;
    KSysRequestShutdown(0);
  }
  return KSched.Shutdown;
}

// ---------------------------------------------------------------------------------------
// Shutdown and restart
// ---------------------------------------------------------------------------------------

int KSysSetTeardownStep(KSysTeardownStepEnum Step, ksysteardownfn_t Fn)
{
  if (Step <= ksdsNONE || Step >= ksdsLAST)
    return FAILURE;
  __KSysSteps[Step] = Fn;
  return SUCCESS;
}

// The step's result; SUCCESS for a step that is not set.
static int __KSysStep(KSysTeardownStepEnum Step, int Signo)
{
  if (__KSysSteps[Step] != nullptr)
    return __KSysSteps[Step](Signo);
  return SUCCESS;
}

static bool __KSysOnMainThread()
{
  return KUGetThreadID() == KOSGetPID();
}

int KSysShutdown(int Signo, int ECode)
{
  if (Signo != 0) {
    // The stop is logged; nothing more of a signal's shutdown is written to the log.
    KLOG(0, fCORE, klALERT, "received signal %d (%s).  shutting down server\n", Signo,
         strsignal(Signo));
    KLogShutdown();
  } else
    KLOG(1, fCORE, klALERT, "admin shutdown request received.  shutting down server\n");

  KSched.RestartState = KSched.State;
  KSched.State = kssmShutdown;

  KTrigDirReportEvent(&KSched, KSched.Name, kxoSched, ktetEnd, static_cast<unsigned long>(KSched.Time),
                FALSE);
  __KSysStep(ksdsDisconnect, Signo);
  __KSysStep(ksdsTriggers, Signo);

  if (Signo != 0)
    ECode = 1;

  __KSysStep(ksdsResourceManagers, Signo);
  __KSysStep(ksdsQueues, Signo);
  __KSysStep(ksdsRecordStop, Signo);
  KLOGEVENT(KWM_SCHED_STOP, "");
  __KSysStep(ksdsNodeUsage, Signo);
  const int Checkpoint = __KSysStep(ksdsCheckpoint, Signo);
  __KSysStep(ksdsDescriptions, Signo);
  if (!__KSysTablesFreed) {
    __KSysTablesFreed = true;
    __KSysStep(ksdsTables, Signo);
    KFUCacheInitialize(&KSched.Time);
  }
  __KSysStep(ksdsCache, Signo);

  // The next start goes on from the last job id handed out, not from the end of the window
  // the counters file was saved by (an id handed out after this is saved by its window again).
  KSched.idStorage.flushExact();

  // A standby may take over at once; the PID lock goes with the descriptor.
  KSysReleaseHALock();
  if (KSched.LockFD > 0)
    close(KSched.LockFD);
  KSched.LockFD = 0;

  KUMemReport(FALSE, nullptr, 0);
  if (!KSched.ExitMsg.empty())
    fputs(KSched.ExitMsg.c_str(), stderr);

  if (KSched.UIChildPid > 0)
    kill(KSched.UIChildPid, SIGHUP);

  __KSysStep(ksdsThreads, Signo);

  if (ECode < 0) {
    KSysRestart(Signo);
    ECode = 1; // the restart failed
  }

  __KSysStep(ksdsMessageBus, Signo);
  // The operator's last line: whether the state was saved, and that the stop is complete. A
  // signal's stop left the log at its first line; it is opened again for this one.
  if (Signo != 0 && LogFile[0] != '\0')
    KLogOpen(KSched.Iteration);
  KLOG(0, fCORE, Checkpoint == SUCCESS ? klINFO : klALERT,
       "shutdown complete (checkpoint %s%s, exit status %d)\n",
       Checkpoint == SUCCESS ? "written to " : "NOT written to ", KCP.CPFileName, ECode);
  KLogShutdown();
  __KSysStep(ksdsFinal, Signo);
  return ECode;
}

void KSysStopSignalSet(sigset_t *Set)
{
  if (Set == nullptr)
    return;
  sigemptyset(Set);
  for (int S : {SIGINT, SIGTERM, SIGQUIT, SIGIO, SIGURG})
    sigaddset(Set, S);
}

void KSysHoldStopSignals()
{
  sigset_t Stop;
  KSysStopSignalSet(&Stop);
  pthread_sigmask(SIG_BLOCK, &Stop, nullptr);
}

void KSysTakeStopSignals()
{
  sigset_t Stop;
  KSysStopSignalSet(&Stop);
  pthread_sigmask(SIG_UNBLOCK, &Stop, nullptr);
}

int KSysRestart(int Signo)
{
  // A stop requested from now on must reach the new image: the signals stay pending across
  // the exec, and the new server takes them once its handlers are in place.
  sigset_t Stop, Old;
  KSysStopSignalSet(&Stop);
  pthread_sigmask(SIG_BLOCK, &Stop, &Old);

  if (Signo != 0)
    KLogShutdown();

  if (!KSched.LaunchDir.empty() && chdir(KSched.LaunchDir.c_str()) != 0) {
    // The image is about to be replaced: the working directory is the new server's.
    KLOG(1, fCORE, klWARNING, "cannot change to launch directory '%s'\n", KSched.LaunchDir.c_str());
  }

  if (KSched.ArgV[0] == nullptr || access(__KSysImage, X_OK) != 0) {
    KLOGEVENT(KWM_CANNOT_LOCATE_FULL_PATH, __KSysImage);
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    return 1;
  }
  KLOGEVENT(KWM_ABOUT_TO_EXEC, __KSysImage);

  // Recording belongs to the main thread; a restart from the heartbeat thread skips it.
  const bool Main = __KSysOnMainThread();
  if (Main)
    __KSysStep(ksdsRecordRecycle, Signo);
  KLOGEVENT(KWM_SCHED_RECYCLE, "");
  KLogShutdown();

  KSysBuildRestartArgs(KSched.ArgV, __KSysIsSaveState() ? TRUE : FALSE, __KSysExecArgV,
                       KMAX_ARGVLEN + 1);

  if (Main)
    __KSysStep(ksdsMessageBus, Signo);
  KSched.MessageQueueAddress.clear();
  KSched.MessageQueuePort.clear();
  KSched.MessageDiagPort.clear();
  KSched.PelluneKuvoHost.clear();
  KSched.PelluneKuvoPort.clear();
  KSched.PelluneKuvoReliabilityPort.clear();
  KSched.PelluneStoreDir.clear();

  __KSysBuildExecEnv(nullptr);
  // A stop noted before the signals were blocked (its handler ran, perhaps on another
  // thread) is sent again to this thread, where it waits for the new image.
  if (__KSysShutdownNoted.load())
    pthread_kill(pthread_self(), __KSysShutdownSigno.load());
  execve(__KSysImage, __KSysExecArgV, __KSysExecEnv);

  int E = errno;
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  KLOGEVENT(KWM_CANNOT_RESTART_SCHEDULER, __KSysImage, E);
  fprintf(stderr, "ERROR:    cannot restart the server '%s', errno: %d (%s)\n", __KSysImage, E,
          strerror(E));
  return 1;
}

// ---------------------------------------------------------------------------------------
// Recovery
// ---------------------------------------------------------------------------------------

int KSysRecover(int Signo)
{
  if (Signo == SIGXFSZ) {
    KLogRoll(nullptr, FALSE, KSched.Iteration, KSched.LogFileRollDepth);
    return SUCCESS;
  }

  KSched.State = kssmStopped;
  KSched.InRecovery = TRUE;

  char Date[KMAX_NAME] = "";
  long Now = KSched.Time;
  KULToDString(&Now, Date);
  KUStringChop(Date);
  KLOG(0, fCORE, klALERT, "Recovery Mode:  failure occurred on iteration %d (loglevel=%d) time: %s\n",
       KSched.Iteration, klog.Threshold.load(), Date);
  klog.Threshold.store(20);

  if (KSched.Mode == ksmNormal)
    KOSSyslog(LOG_ERR, "ERROR:  %s has failed, signal=%d", "kuvo", Signo);

  char Msg[KMAX_NAME];
  snprintf(Msg, sizeof(Msg), "scheduler has failed.  (Signo: %d)", Signo);
  KSysRecordEvent(kxoSched, KSched.Name, krelSchedFailure, nullptr, Msg, nullptr, FALSE);
  KSysRegEvent(Msg, kactNONE, 1);

  if (klog.logfp != nullptr)
    fflush(klog.logfp);
  KLogRoll(".failure", TRUE, KSched.Iteration, KSched.LogFileRollDepth);
  fprintf(stderr, "ALERT:    created failure log file\n");
  return SUCCESS;
}

kbool_t KSysRecoverAfterFault(int *Signo)
{
  if (Signo != nullptr)
    *Signo = 0;
  const char *Mark = getenv(KSYS_FAULT_ENV);
  if (Mark == nullptr || Mark[0] == '\0')
    return FALSE;

  char *End = nullptr;
  long S = strtol(Mark, &End, 10);
  long Action = (End != nullptr && *End == ':') ? strtol(End + 1, nullptr, 10) : static_cast<long>(krecaRestart);
  if (S <= 0 || S >= NSIG)
    return FALSE;
  if (Signo != nullptr)
    *Signo = static_cast<int>(S);

  if (Action == krecaTrap) {
    KSysRecover(static_cast<int>(S));
    return TRUE;
  }

  char Text[KMAX_NAME];
  switch (S) {
  case SIGSEGV:
    KUStrCpy(Text, "sigsegv", sizeof(Text));
    break;
  case SIGILL:
    KUStrCpy(Text, "sigill", sizeof(Text));
    break;
  case SIGBUS:
    KUStrCpy(Text, "sigbus", sizeof(Text));
    break;
  case SIGFPE:
    KUStrCpy(Text, "sigfpe", sizeof(Text));
    break;
  default:
    snprintf(Text, sizeof(Text), "signal %ld", S);
    break;
  }
  KLOG(1, fCORE, klALERT, "server restarted after signal %ld\n", S);
  KSysRecordEvent(kxoSched, KSched.Name, krelSchedRecycle, nullptr, Text, nullptr, FALSE);
  KLOGEVENT(KWM_SCHED_RECYCLE, Text);
  return TRUE;
}

// ---------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------

void KSysBacktraceHandler(int Signo, siginfo_t *Info, void *)
{
  __KSysWriteCrashReport(Signo, Info);
  abort();
}

void ALRMhandler(int)
{
  struct sigaction SA{};
  SA.sa_handler = SIG_IGN;
  sigemptyset(&SA.sa_mask);
  sigaction(SIGALRM, &SA, nullptr);
  __KSysPut(__KSysLogFD(), "KSysBacktraceHandler:  alarm reached.\n");
  _exit(1);
}

void KSysAbort(int)
{
  // The event line, as the event file holds it: time of day, clock and id, object type,
  // object id, event type and message.
  FILE *Events = KStat.eventfp;
  if (Events != nullptr && bmisset(&KSched.RecordEventList, krelSchedFailure)) {
    struct timespec TS{};
    clock_gettime(CLOCK_REALTIME, &TS);
    int Y, Mo, D, H, Mi, S;
    __KSysCivil(static_cast<long>(TS.tv_sec), &Y, &Mo, &D, &H, &Mi, &S);
    char Line[KMAX_LINE] = "";
    char N[24];
    __KSysAppend(Line, sizeof(Line), __KSysIntText(H, N, 2));
    __KSysAppend(Line, sizeof(Line), ":");
    __KSysAppend(Line, sizeof(Line), __KSysIntText(Mi, N, 2));
    __KSysAppend(Line, sizeof(Line), ":");
    __KSysAppend(Line, sizeof(Line), __KSysIntText(S, N, 2));
    __KSysAppend(Line, sizeof(Line), " ");
    __KSysAppend(Line, sizeof(Line), __KSysIntText(KSched.Time, N));
    __KSysAppend(Line, sizeof(Line), ":");
    __KSysAppend(Line, sizeof(Line), __KSysIntText(KSched.EventCounter, N));
    __KSysAppend(Line, sizeof(Line), " ");
    __KSysAppend(Line, sizeof(Line), KXO[kxoSched], 8);
    __KSysAppend(Line, sizeof(Line), " ");
    __KSysAppend(Line, sizeof(Line), (KSched.Name[0] != '\0') ? KSched.Name : "-", 12);
    __KSysAppend(Line, sizeof(Line), " ");
    __KSysAppend(Line, sizeof(Line), KRecordEventType[krelSchedFailure], 12);
    __KSysAppend(Line, sizeof(Line), " ");
    __KSysAppend(Line, sizeof(Line), "aborting on SIGTERM\n");
    __KSysPut(fileno(Events), Line);
  }
  __KSysPut(__KSysLogFD(), "WARNING:  Kuvo is aborting.\n");
  abort();
}

// ---------------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------------

void KSysSetRestartImage(const char *Path)
{
  KUStrCpy(__KSysImage, (Path != nullptr) ? Path : __KSysDefaultImage, sizeof(__KSysImage));
}

void KSysSignalReset()
{
  __KSysShutdownNoted.store(false);
  __KSysShutdownSigno.store(0);
  __KSysXFSZNoted.store(false);
  __KSysRestartNoted.store(false);
  // A byte written by an earlier test's stop must not wake the next waiter.
  if (__KSysStopPipe[0] >= 0) {
    char Buf[64];
    while (read(__KSysStopPipe[0], Buf, sizeof(Buf)) > 0)
      ;
  }
  for (ksysteardownfn_t &F : __KSysSteps)
    F = nullptr;
  __KSysTablesFreed = false;
  KSysSetRestartImage(nullptr);
}

bool KSysShuttingDown()
{
  return std::atomic_ref<kbool_t>(KSched.Shutdown).load(std::memory_order_acquire) != FALSE;
}
