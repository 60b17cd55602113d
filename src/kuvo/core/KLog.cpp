// The server's log: the line writer, opening, closing and rolling of the log file, and the
// change of the threshold by SIGUSR1/SIGUSR2.
//
// Log stamps (KLogGetTime): the date, time and zone of a second are made once per thread and
// made again when the zone is set anew; only the milliseconds are put in per line.
#include "KLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "KFU.h"
#include "KLogQueue.h"
#include "KMessages.h"
#include "KOS.h"
#include "KTrigDir.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

klog_t klog;
constinit thread_local int KLogThreadThreshold = -1;
char LogFile[257] = "";
int MaxLogFileSize = -1;
const LogArg EmptyLogArg;
klogmutex_t KLogMutex;
KLogQueue *__LogQueue = nullptr;

const char *KLogLevel[] = {"FATAL",  "ERROR",  "WARN",  "INFO",  "TRACE1",
                           "TRACE2", "TRACE3", "DEBUG", "ALERT", nullptr};

const char *KLogFacilityType[] = {
  "CORE", "SCHED", "SOCK",  "UI",   "LL",   "SDR",  "CONFIG", "STAT",    "SIM", "STRUCT",
  "FS",   "CKPT",  "AM",    "RM",   "PBS",  "WIKI", "TRANS",  "SSS",     "NAT", "GRID",
  "COMM", "MIGRATE", "WS",  "ALL",  nullptr};

static_assert(sizeof(KLogLevel) / sizeof(KLogLevel[0]) == klLAST + 1, "one name per level");
static_assert(sizeof(KLogFacilityType) / sizeof(KLogFacilityType[0]) == fLAST + 1,
              "one name per facility");
static_assert(fLAST <= 64, "the facility set is one 64-bit word");

klogfacset_t &klogfacset_t::operator=(const kbitmap_t &B)
{
  uint64_t W = 0;
  for (unsigned int F = 0; F < fLAST; F++) {
    if (bmisset(&B, F) == TRUE)
      W |= Bit(F);
  }
  Bits.store(W, std::memory_order_relaxed);
  return *this;
}

klogfacset_t::operator kbitmap_t() const
{
  kbitmap_t B;
  uint64_t W = Bits.load(std::memory_order_relaxed);
  for (unsigned int F = 0; F < fLAST; F++) {
    if ((W & Bit(F)) != 0)
      B.Set(F);
  }
  return B;
}

#define KLOG_LINE 1024 // lines shorter than this are built on the stack

// Set at iteration 0 when KUVOLOGSTDERR asks for standard error to go to the log file;
// every later open points descriptor 2 at the new file.
static bool __KLogStdErrToFile = false;
static bool __KLogHandlersInstalled = false;
// Bytes in the log file: its size when it was opened plus every line handed over since,
// whether or not the buffered writer has written it yet. 0 on standard error.
static std::atomic<long> __KLogBytes{0};

// ---------------------------------------------------------------------------------------
// Text that starts in an inline buffer and moves to the heap only when it grows past it.
// ---------------------------------------------------------------------------------------

namespace {
class KLogText {
 public:
  KLogText() { Inline[0] = '\0'; }
  ~KLogText() { free(Heap); }
  KLogText(const KLogText &) = delete;
  KLogText &operator=(const KLogText &) = delete;

  const char *c_str() const { return Heap != nullptr ? Heap : Inline; }
  std::size_t size() const { return Len; }
  char back() const { return Len > 0 ? c_str()[Len - 1] : '\0'; }

  // Appends N bytes. Should memory run out, the text keeps what fitted.
  void Append(const char *S, std::size_t N)
  {
    if (N == 0)
      return;
    if (Len + N + 1 > Cap && !Grow(Len + N + 1))
      N = (Cap > Len + 1) ? Cap - Len - 1 : 0;
    char *D = Heap != nullptr ? Heap : Inline;
    memcpy(D + Len, S, N);
    Len += N;
    D[Len] = '\0';
  }
  void Append(const char *S) { Append(S, strlen(S)); }

 private:
  bool Grow(std::size_t Need)
  {
    std::size_t NewCap = std::max(Need, Cap * 2);
    char *N = static_cast<char *>(realloc(Heap, NewCap));
    if (N == nullptr)
      return false;
    if (Heap == nullptr)
      memcpy(N, Inline, Len + 1);
    Heap = N;
    Cap = NewCap;
    return true;
  }

  char Inline[KLOG_LINE];
  char *Heap = nullptr;
  std::size_t Len = 0;
  std::size_t Cap = KLOG_LINE;
};
} // namespace

// A conversion of a log format: "%", flags, width, precision, length and a letter.
struct klogconv_t {
  char Flags[8] = "";  // of "-+ #0", each at most once
  int Width = -1;      // -1 = none; -2 = "*" (taken from an argument)
  int Prec = -1;       // -1 = none; -2 = "*"
  char Length[3] = ""; // "hh", "h", "l", "ll", "L", "j", "z", "t" or "q"
  char Letter = '\0';
  int Len = 0;         // characters of the format it spans, "%" included
};

// Widths and precisions beyond this are cut to it: a log line is no place for padding
// larger than the line itself.
#define KLOG_MAX_PAD 4096

// Reads the conversion at P (P[0] is "%", P[1] neither NUL nor "%"). Without a conversion
// letter after flags, width, precision and length, the conversion is "%" and the next
// character ("%l" and the next one), flags and all taken as that character.
static void __KLogParseConv(const char *P, klogconv_t *C)
{
  const char *Q = P + 1;
  int NF = 0;
  while (*Q != '\0' && strchr("-+ #0", *Q) != nullptr) {
    if (NF < 5 && strchr(C->Flags, *Q) == nullptr)
      C->Flags[NF++] = *Q;
    Q++;
  }
  auto Number = [&Q](int *Out) {
    if (*Q == '*') {
      *Out = -2;
      Q++;
      return;
    }
    long V = 0;
    bool Any = false;
    while (*Q >= '0' && *Q <= '9') {
      V = std::min(V * 10 + (*Q - '0'), static_cast<long>(KLOG_MAX_PAD));
      Q++;
      Any = true;
    }
    if (Any)
      *Out = static_cast<int>(V);
  };
  Number(&C->Width);
  if (*Q == '.') {
    Q++;
    C->Prec = 0; // "." alone is a precision of 0
    Number(&C->Prec);
  }
  int NL = 0;
  while (NL < 2 && *Q != '\0' && strchr("hlLjztq", *Q) != nullptr)
    C->Length[NL++] = *Q++;
  if (*Q != '\0' && strchr("diouxXeEfFgGaAcsp", *Q) != nullptr) {
    C->Letter = *Q;
    C->Len = static_cast<int>(Q + 1 - P);
    return;
  }
  *C = klogconv_t{};
  C->Letter = (P[1] == 'l' && P[2] != '\0') ? P[2] : P[1];
  C->Len = (P[1] == 'l' && P[2] != '\0') ? 3 : 2;
}

// Appends Text (N bytes) cut to Prec and padded to Width as printf does for "%s".
static void __KLogAppendText(KLogText &Out, const char *Text, std::size_t N, const klogconv_t &C)
{
  if (C.Prec >= 0 && static_cast<std::size_t>(C.Prec) < N)
    N = static_cast<std::size_t>(C.Prec);
  std::size_t Pad =
      (C.Width > 0 && static_cast<std::size_t>(C.Width) > N) ? static_cast<std::size_t>(C.Width) - N : 0;
  static const char Blanks[] = "                                ";
  bool Left = strchr(C.Flags, '-') != nullptr;
  if (Left)
    Out.Append(Text, N);
  for (std::size_t Done = 0; Done < Pad;) {
    std::size_t K = std::min(Pad - Done, sizeof(Blanks) - 1);
    Out.Append(Blanks, K);
    Done += K;
  }
  if (!Left)
    Out.Append(Text, N);
}

// Appends number A as printf formats it with conversion C.
static void __KLogAppendNumber(KLogText &Out, const LogArg &A, const klogconv_t &C)
{
  char Spec[32];
  char *S = Spec;
  *S++ = '%';
  for (const char *F = C.Flags; *F != '\0'; F++)
    *S++ = *F;
  *S = '\0';
  char Tail[8];
  bool Float = strchr("eEfFgGaA", C.Letter) != nullptr;
  snprintf(Tail, sizeof(Tail), "%s%c", Float ? "" : "ll", C.Letter);
  if (C.Width >= 0)
    S += snprintf(S, sizeof(Spec) - (S - Spec), "%d", C.Width);
  if (C.Prec >= 0)
    S += snprintf(S, sizeof(Spec) - (S - Spec), ".%d", C.Prec);
  snprintf(S, sizeof(Spec) - (S - Spec), "%s", Tail);

  char Buf[KLOG_MAX_PAD + 64];
  int N;
  if (Float)
    N = snprintf(Buf, sizeof(Buf), Spec, A.AsDouble());
  else if (C.Letter == 'd' || C.Letter == 'i')
    N = snprintf(Buf, sizeof(Buf), Spec, A.AsSigned());
  else
    N = snprintf(Buf, sizeof(Buf), Spec, A.AsUnsigned());
  if (N > 0)
    Out.Append(Buf, std::min(static_cast<std::size_t>(N), sizeof(Buf) - 1));
}

// The message of Format and Args (see FormatLogArgsToString), appended to Out.
static void __KLogFormat(const char *Format, const LogArg *const *Args, int ArgCount,
                         int *Cursor, KLogText &Out)
{
  // The argument at the cursor, which then advances; null (cursor kept) past the end of the
  // list or at an empty argument.
  auto Take = [&]() -> const LogArg * {
    if (*Cursor < 0 || *Cursor >= ArgCount || Args[*Cursor] == nullptr ||
        Args[*Cursor]->IsEmpty())
      return nullptr;
    return Args[(*Cursor)++];
  };
  // A "*" width or precision: the value of the next argument (none when it is not a number).
  auto Star = [&](int *V) {
    if (*V != -2)
      return;
    const LogArg *A = Take();
    long long N = (A != nullptr && A->IsNumber()) ? A->AsSigned() : -1;
    *V = (N > KLOG_MAX_PAD) ? KLOG_MAX_PAD : static_cast<int>(N);
  };

  const char *P = Format;
  while (*P != '\0') {
    if (*P != '%') {
      const char *Next = strchr(P, '%');
      std::size_t N = (Next != nullptr) ? static_cast<std::size_t>(Next - P) : strlen(P);
      Out.Append(P, N);
      P += N;
      continue;
    }
    if (P[1] == '\0')
      break; // a final "%" is dropped
    if (P[1] == '%') {
      P++; // the first of two is dropped; the second starts a conversion of its own
      continue;
    }
    klogconv_t C;
    __KLogParseConv(P, &C);
    P += C.Len;
    if (C.Width == -2) {
      Star(&C.Width);
      if (C.Width < 0 && C.Width != -1) {
        // a negative width from an argument means left adjustment
        if (strchr(C.Flags, '-') == nullptr && strlen(C.Flags) < sizeof(C.Flags) - 1)
          strcat(C.Flags, "-");
        C.Width = -C.Width;
      }
    }
    if (C.Prec == -2) {
      Star(&C.Prec);
      if (C.Prec < 0)
        C.Prec = -1;
    }
    const LogArg *A = Take();
    if (A == nullptr)
      continue;
    bool Plain = C.Flags[0] == '\0' && C.Width < 0 && C.Prec < 0;
    // Without flags, width or precision an argument prints as it renders itself (a double
    // with two decimals whatever the letter), except where that would show another number
    // system or notation than the letter asks for.
    bool Numeric = strchr("diouxXeEfFgGaA", C.Letter) != nullptr;
    bool OtherNotation = strchr("oxXeEgGaA", C.Letter) != nullptr;
    if (Numeric && A->IsNumber() && (!Plain || OtherNotation))
      __KLogAppendNumber(Out, *A, C);
    else if (Plain)
      Out.Append(A->ToString(), A->Length());
    else
      __KLogAppendText(Out, A->ToString(), A->Length(), C);
  }
}

std::string FormatLogArgsToString(const char *Format, const LogArg *const *Args, int ArgCount,
                                  int *Cursor)
{
  int Local = 0;
  if (Cursor == nullptr)
    Cursor = &Local;
  if (Format == nullptr)
    return std::string();
  KLogText Out;
  __KLogFormat(Format, Args, (Args != nullptr) ? ArgCount : 0, Cursor, Out);
  return std::string(Out.c_str(), Out.size());
}

// ---------------------------------------------------------------------------------------
// Level changes by signal. The handler changes the threshold at once and leaves a report
// in a lock-free slot; the next log statement (or KLogRoll) writes the report lines.
// ---------------------------------------------------------------------------------------

enum __KLogSigReportEnum : int {
  klsrTrace = 1, // other signal: only the trace line
  klsrIncreased,
  klsrAtMax,
  klsrDecreased,
  klsrAtMin
};

#define KLOG_SIG_SLOTS 32

// A report packs kind (bits 0-3, never 0), signal (4-11), sequence (12-31), value (32-63).
static std::atomic<uint64_t> __KLogSigSlots[KLOG_SIG_SLOTS];
static std::atomic<uint32_t> __KLogSigSeq{0};
static std::atomic<bool> __KLogSigPending{false};
static std::atomic_flag __KLogSigDraining = ATOMIC_FLAG_INIT;

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal handler needs lock-free slots");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free threshold");

void KLogLevelAdjust(int Signal)
{
  int Kind = klsrTrace;
  int Value = 0;
  int Old = klog.Threshold.load();
  if (Signal == SIGUSR1) {
    for (;;) {
      if (Old > 9) {
        Kind = klsrAtMax;
        Value = Old;
        break;
      }
      if (klog.Threshold.compare_exchange_weak(Old, Old + 1)) {
        Kind = klsrIncreased;
        Value = Old + 1;
        break;
      }
    }
  } else if (Signal == SIGUSR2) {
    for (;;) {
      if (Old <= 0) {
        Kind = klsrAtMin;
        Value = Old;
        break;
      }
      if (klog.Threshold.compare_exchange_weak(Old, Old - 1)) {
        Kind = klsrDecreased;
        Value = Old - 1;
        break;
      }
    }
  }
  uint64_t Seq = __KLogSigSeq.fetch_add(1) & 0xfffff;
  uint64_t Report = static_cast<uint64_t>(Kind) | (static_cast<uint64_t>(Signal & 0xff) << 4) | (Seq << 12) |
                    (static_cast<uint64_t>(static_cast<uint32_t>(Value)) << 32);
  for (auto &Slot : __KLogSigSlots) {
    uint64_t Free = 0;
    if (Slot.compare_exchange_strong(Free, Report)) {
      __KLogSigPending.store(true);
      return;
    }
  }
  // Every slot is taken: the change stands, its report is lost.
}

void KLogReportLevelChanges()
{
  if (!__KLogSigPending.load(std::memory_order_relaxed))
    return;
  if (__KLogSigDraining.test_and_set())
    return; // another thread (or this one, further up) is writing them
  __KLogSigPending.store(false);
  uint64_t Reports[KLOG_SIG_SLOTS];
  int Count = 0;
  for (auto &Slot : __KLogSigSlots) {
    uint64_t R = Slot.exchange(0);
    if (R != 0)
      Reports[Count++] = R;
  }
  std::sort(Reports, Reports + Count, [](uint64_t A, uint64_t B) {
    return ((A >> 12) & 0xfffff) < ((B >> 12) & 0xfffff);
  });
  static const char *Texts[] = {
    nullptr, nullptr,
    "received signal %d.  increasing LOGLEVEL to %d\n",
    "received signal %d.  LOGLEVEL is already at max value %d\n",
    "received signal %d.  decreasing LOGLEVEL to %d\n",
    "received signal %d.  LOGLEVEL is already at min value %d\n"};
  for (int I = 0; I < Count; I++) {
    int Kind = static_cast<int>(Reports[I] & 0xf);
    int Signal = static_cast<int>((Reports[I] >> 4) & 0xff);
    int Value = static_cast<int>(static_cast<uint32_t>(Reports[I] >> 32));
    // Written in the name of the handler, where the change happened.
    if (KLOGON(1, fCONFIG))
      StandardLog(klALERT, __FILE_NAME__, "KLogLevelAdjust", __LINE__, 0, "%s(%d)\n",
                  "KLogLevelAdjust", Signal);
    if (Kind >= klsrIncreased && Kind <= klsrAtMin && KLOGON(0, fCONFIG))
      StandardLog(klALERT, __FILE_NAME__, "KLogLevelAdjust", __LINE__, 0, Texts[Kind], Signal,
                  Value);
  }
  {
    std::shared_lock<klogmutex_t> Lock(KLogMutex);
    if (klog.logfp != nullptr)
      fflush(klog.logfp);
  }
  __KLogSigDraining.clear();
}

static void __KLogInstallHandlers()
{
  struct sigaction SA{};
  SA.sa_handler = KLogLevelAdjust;
  sigemptyset(&SA.sa_mask);
  sigaddset(&SA.sa_mask, SIGUSR1);
  sigaddset(&SA.sa_mask, SIGUSR2);
  SA.sa_flags = SA_RESTART; // stays installed: no need to install it again in the handler
  sigaction(SIGUSR1, &SA, nullptr);
  sigaction(SIGUSR2, &SA, nullptr);
}

// ---------------------------------------------------------------------------------------
// The line writer
// ---------------------------------------------------------------------------------------

// Never inlined: its line buffers take kilobytes of stack, and a caller compiled in the same
// unit (a unity unit of the library) would reserve them at every call, logging or not.
[[gnu::noinline]] void StandardLog(KLogLevelEnum Level, const char *OriginFile, const char *OriginFunc,
                 int OriginLine, uint32_t Code, const char *Format, const LogArg &A1,
                 const LogArg &A2, const LogArg &A3, const LogArg &A4, const LogArg &A5,
                 const LogArg &A6, const LogArg &A7, const LogArg &A8, const LogArg &A9,
                 const LogArg &A10, const LogArg &A11, const LogArg &A12, const LogArg &A13,
                 const LogArg &A14, const LogArg &A15)
{
  if (Format == nullptr || Format[0] == '\0' || klog.State.load() != klsOpen)
    return;
  KLogReportLevelChanges();

  const LogArg *All[] = {&A1, &A2, &A3, &A4, &A5, &A6, &A7, &A8,
                         &A9, &A10, &A11, &A12, &A13, &A14, &A15};
  const LogArg *Args[15];
  int ArgCount = 0;
  for (const LogArg *A : All)
    if (!A->IsEmpty())
      Args[ArgCount++] = A;

  int Cursor = 0;
  KLogText Message;
  __KLogFormat(Format, Args, ArgCount, &Cursor, Message);
  // Every line ends in exactly one line feed, an empty message included, so that lines
  // never run together.
  if (Message.back() != '\n')
    Message.Append("\n", 1);

  KLogText ArgList;
  for (int I = Cursor; I < ArgCount; I++) {
    if (I > Cursor)
      ArgList.Append(",", 1);
    ArgList.Append(KLogArgType[Args[I]->GetType()]);
    ArgList.Append(":", 1);
    ArgList.Append(Args[I]->ToString(), Args[I]->Length());
  }

  char Time[64];
  KLogGetTime(Time, sizeof(Time));
  const char *LevelName = (Level >= 0 && Level < klLAST) ? KLogLevel[Level] : "UNKNOWN";
  if (OriginFile == nullptr)
    OriginFile = "";
  if (OriginFunc == nullptr)
    OriginFunc = "";
  int Tid = KUGetThreadID();

  char Line[KLOG_LINE];
  char *Out = Line;
  int Len = snprintf(Line, sizeof(Line), "%s\t%d\t%s\t%s:%s:%d\t%#x\t%s\t%s", Time, Tid,
                     LevelName, OriginFile, OriginFunc, OriginLine, Code, ArgList.c_str(),
                     Message.c_str());
  if (Len >= KLOG_LINE) {
    Out = static_cast<char *>(malloc(static_cast<std::size_t>(Len) + 1));
    if (Out != nullptr)
      Len = snprintf(Out, static_cast<std::size_t>(Len) + 1, "%s\t%d\t%s\t%s:%s:%d\t%#x\t%s\t%s",
                     Time, Tid, LevelName, OriginFile, OriginFunc, OriginLine, Code,
                     ArgList.c_str(), Message.c_str());
  }
  if (Len < 0 || Out == nullptr) {
    // The line cannot be formatted: start over on a fresh stream.
    if (Out != Line)
      free(Out);
    KLogClose(FALSE);
    KLogOpen(KSched.Iteration);
    return;
  }

  {
    std::shared_lock<klogmutex_t> Lock(KLogMutex);
    if (klog.State.load() == klsOpen && klog.logfp != nullptr) {
      if (__LogQueue != nullptr)
        __LogQueue->PrintMessageToQueue(Out, Len);
      else
        fwrite(Out, 1, Len, klog.logfp);
      __KLogBytes.fetch_add(Len, std::memory_order_relaxed);
    }
  }
  if (Out != Line)
    free(Out);
}

// ---------------------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------------------

// KLogClose with KLogMutex held exclusively. A re-open within the same lock keeps the state
// open, so that lines of other threads wait for the new stream instead of being dropped.
static void __KLogCloseLocked(int ReOpen, bool KeepOpenState = false)
{
  if (klog.logfp == nullptr || klog.State.load() != klsOpen)
    return;
  if (__LogQueue != nullptr) {
    if (ReOpen == TRUE) {
      __LogQueue->ChangingLogFile();
    } else {
      delete __LogQueue;
      __LogQueue = nullptr;
    }
  }
  if (KStat.eventfp == klog.logfp)
    KStat.eventfp = nullptr;
  if (KStat.eventcompatfp == klog.logfp)
    KStat.eventcompatfp = nullptr;
  if (!KeepOpenState)
    klog.State.store(klsClosed);
  if (klog.logfp != stderr)
    fclose(klog.logfp);
  klog.logfp = nullptr;
}

// Makes Fp the log stream (KLogMutex held exclusively): the noted event streams follow it,
// the writer takes it (or is created on it), the log is open.
static void __KLogAttach(FILE *Fp, bool EventFollows, bool CompatFollows)
{
  if (EventFollows)
    KStat.eventfp = Fp;
  if (CompatFollows)
    KStat.eventcompatfp = Fp;
  klog.logfp = Fp;
  if (__LogQueue != nullptr)
    __LogQueue->SetNewLogFile(Fp);
  else
    __LogQueue = new (std::nothrow) KLogQueue(Fp); // without one, lines go straight to Fp
  klog.State.store(klsOpen);
}

// Opens LogFile for appending and reading, close-on-exec. A file this call creates gets
// mode 0600 whatever the process's creation mask is (the log may hold what users' jobs and
// requests carry); the configured permissions, when set, replace the mode at every open. The
// rolled copies are the renamed files and keep their modes. -1 with errno on failure.
static int __KLogOpenFile(const char *Path)
{
  const int Flags = O_RDWR | O_APPEND | O_CLOEXEC;
  int Fd = open(Path, Flags | O_CREAT | O_EXCL, 0600);
  if (Fd >= 0)
    fchmod(Fd, 0600);
  else if (errno == EEXIST)
    Fd = open(Path, Flags);
  if (Fd >= 0 && KSched.LogPermissions != 0)
    fchmod(Fd, static_cast<mode_t>(KSched.LogPermissions));
  return Fd;
}

int KLogOpen(int Iteration)
{
  KLOG(4, fCORE, klTRACE1, "%s(%d)\n", __func__, Iteration);

  std::unique_lock<klogmutex_t> Lock(KLogMutex);
  bool EventFollows = false;
  bool CompatFollows = false;
  if (klog.logfp != nullptr && klog.logfp != stderr) {
    EventFollows = (KStat.eventfp == klog.logfp);
    CompatFollows = (KStat.eventcompatfp == klog.logfp);
    __KLogCloseLocked(TRUE, true);
  }

  __KLogBytes.store(0);
  if (LogFile[0] == '\0') {
    __KLogAttach(stderr, EventFollows, CompatFollows);
    return SUCCESS;
  }

  if (Iteration == 0 && getenv("KUVOLOGSTDERR") != nullptr)
    __KLogStdErrToFile = true;

  int Fd = __KLogOpenFile(LogFile);
  FILE *Fp = nullptr;
  if (Fd >= 0) {
    Fp = fdopen(Fd, "a+");
    if (Fp == nullptr)
      close(Fd);
  }
  if (Fp == nullptr) {
    int E = errno;
    if (klog.Threshold.load() >= 0 && bmisset(&klog.FacilityBM, fALL))
      fprintf(stderr,
              "WARNING:  cannot open log file '%s', errno: %d (%s) - logging to terminal\n",
              LogFile, E, strerror(E));
    __KLogAttach(stderr, EventFollows, CompatFollows);
    return FAILURE;
  }

  if (__KLogStdErrToFile) {
    fflush(stderr);
    dup2(Fd, STDERR_FILENO); // the copy on descriptor 2 stays open across exec
  }
  struct stat St;
  if (fstat(Fd, &St) == 0)
    __KLogBytes.store(static_cast<long>(St.st_size));
  if (getenv("KUVOENABLELOGBUFFERING") == nullptr && setvbuf(Fp, nullptr, _IOLBF, 4097) != 0)
    fprintf(stderr, "WARING:  cannot setup line mode buffering on logfile\n");
  __KLogAttach(Fp, EventFollows, CompatFollows);
  return SUCCESS;
}

int KLogClose(int ReOpen)
{
  if (klog.logfp == nullptr || klog.State.load() != klsOpen)
    return SUCCESS;
  std::unique_lock<klogmutex_t> Lock(KLogMutex);
  __KLogCloseLocked(ReOpen);
  return SUCCESS;
}

int KLogShutdown()
{
  if (klog.logfp != nullptr)
    KLogClose(FALSE);
  return SUCCESS;
}

int KLogInitialize(const char *NewLogFile, int NewMaxFileSize, int Iteration)
{
  if (NewMaxFileSize != -1)
    MaxLogFileSize = NewMaxFileSize;

  if (NewLogFile == nullptr) {
    LogFile[0] = '\0';
    KLogOpen(Iteration);
  } else if (strcmp(NewLogFile, "N/A") != 0) {
    if (strcmp(NewLogFile, LogFile) != 0) {
      KUStrCpy(LogFile, NewLogFile, sizeof(LogFile));
      KLogOpen(Iteration);
    } else if (klog.State.load() != klsOpen) {
      KLogOpen(Iteration); // same name, but nothing is open yet
    }
  }

  if (!__KLogHandlersInstalled) {
    __KLogInstallHandlers();
    __KLogHandlersInstalled = true;
  }
  klog.MemoryTracker = KUMemoryInitialize();
  return SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Rolling
// ---------------------------------------------------------------------------------------

// Renames From to To for a roll; announced in the log. A failure other than a missing
// source removes From and gives FAILURE.
static int __KLogRollRename(const char *From, const char *To)
{
  KLOGEVENT(KWM_ROLLING_LOGFILE, From, To);
  if (rename(From, To) == 0 || errno == ENOENT)
    return SUCCESS;
  int E = errno;
  KLOGEVENT(KWM_CANNOT_RENAME_FILE, From, To, E, strerror(E));
  KFURemove(From);
  return FAILURE;
}

int KLogRoll(const char *Suffix, int DoForce, int Iteration, int Depth)
{
  KLOG(5, fCORE, klTRACE2, "%s(%s,%s,%d,%d)\n", __func__, (Suffix != nullptr) ? Suffix : "NULL",
       (DoForce == TRUE) ? "TRUE" : "FALSE", Iteration, Depth);
  KLogReportLevelChanges();

  if (LogFile[0] == '\0' || KSched.OLogFile[0] != '\0')
    return SUCCESS;

  long Size = 0;
  if (DoForce != TRUE) {
    if (MaxLogFileSize == -1)
      return SUCCESS;
    struct stat St;
    if (stat(LogFile, &St) != 0) {
      int E = errno;
      KLOGEVENT(KWM_CANNOT_STAT_FILE_WARNING, LogFile, E, strerror(E));
      if (E == ENOENT) {
        if (klog.Threshold.load() > 0)
          fprintf(stderr, "WARNING:  logfile '%s' was removed  (re-opening file)\n", LogFile);
        KLogOpen(Iteration);
      }
      return SUCCESS;
    }
    Size = St.st_size;
  }

  if (DoForce != TRUE && Size <= MaxLogFileSize) {
    KLOG(3, fCORE, klTRACE1, "not rolling logs (%lu < %d)\n", static_cast<unsigned long>(Size),
         MaxLogFileSize);
    return SUCCESS;
  }

  bool Failed = false;
  char From[KMAX_LINE];
  char To[KMAX_LINE];
  if (Suffix == nullptr || Suffix[0] == '\0') {
    for (int D = Depth; D >= 1; D--) {
      if (D == 1)
        snprintf(From, sizeof(From), "%s", LogFile);
      else
        snprintf(From, sizeof(From), "%s.%d", LogFile, D - 1);
      snprintf(To, sizeof(To), "%s.%d", LogFile, D);
      if (__KLogRollRename(From, To) == FAILURE)
        Failed = true;
    }
  } else {
    snprintf(To, sizeof(To), "%s%s", LogFile, Suffix);
    if (__KLogRollRename(LogFile, To) == FAILURE)
      Failed = true;
  }

  if (KLogOpen(Iteration) == FAILURE)
    return FAILURE;
  if (Failed)
    KLOG(3, fCORE, klTRACE1, "log roll failed (old log removed)\n");

  if (KSched.LogRollTrigger != nullptr) {
    KTrigDirReset(KSched.LogRollTrigger);
    KTrigDirReportEvent(&KSched, nullptr, kxoSched, ktetLogRoll, KSched.Time, TRUE);
    KTrigDirInitiateAction(KSched.LogRollTrigger);
  }
  return SUCCESS;
}

kbool_t KLogIsFull()
{
  if (MaxLogFileSize == -1 || LogFile[0] == '\0' || KSched.OLogFile[0] != '\0')
    return FALSE;
  return (__KLogBytes.load(std::memory_order_relaxed) > MaxLogFileSize) ? TRUE : FALSE;
}

int KLogRollIfFull(int Iteration, int Depth)
{
  if (KLogIsFull() != TRUE)
    return SUCCESS;
  // Forced: the count includes lines the buffered writer holds and the file does not show
  // yet; the roll writes them into the old file first.
  return KLogRoll(nullptr, TRUE, Iteration, Depth);
}

// ---------------------------------------------------------------------------------------
// Small services
// ---------------------------------------------------------------------------------------

int KLogGetTime(char *Buffer, int Size)
{
  if (Buffer == nullptr)
    return (Size > 0) ? FAILURE : SUCCESS;
  if (Size <= 0)
    return SUCCESS;
  struct timeval Now;
  if (gettimeofday(&Now, nullptr) != 0) {
    snprintf(Buffer, Size, "%2.2d/%2.2d %2.2d:%2.2d:%2.2d ", 0, 0, 0, 0, 0);
    return SUCCESS;
  }
  // The date, time and zone of a second are made once per thread (a busy log writes many
  // lines in one second): only the milliseconds are put in for each line. A zone set anew
  // (tzset) within the second makes them again.
  thread_local time_t Second = -1;
  thread_local long Zone = 0;
  thread_local const char *ZoneNames[2] = {nullptr, nullptr};
  thread_local char Head[40], Tail[12];
  if (Now.tv_sec != Second || Zone != timezone || ZoneNames[0] != tzname[0] ||
      ZoneNames[1] != tzname[1]) {
    struct tm Local;
    if (localtime_r(&Now.tv_sec, &Local) == nullptr ||
        strftime(Head, sizeof(Head), "%FT%T.", &Local) == 0 ||
        strftime(Tail, sizeof(Tail), "%z", &Local) == 0) {
      Second = -1;
      snprintf(Buffer, Size, "%2.2d/%2.2d %2.2d:%2.2d:%2.2d ", 0, 0, 0, 0, 0);
      return SUCCESS;
    }
    Second = Now.tv_sec;
    Zone = timezone;
    ZoneNames[0] = tzname[0];
    ZoneNames[1] = tzname[1];
  }
  const int Ms = static_cast<int>(Now.tv_usec / 1000);
  char Line[sizeof(Head) + 3 + sizeof(Tail)];
  size_t Len = strlen(Head);
  memcpy(Line, Head, Len);
  Line[Len++] = static_cast<char>('0' + Ms / 100);
  Line[Len++] = static_cast<char>('0' + Ms / 10 % 10);
  Line[Len++] = static_cast<char>('0' + Ms % 10);
  const size_t TailLen = strlen(Tail);
  memcpy(Line + Len, Tail, TailLen);
  Len += TailLen;
  // As a print would: cut to the buffer, always ended.
  if (Len > static_cast<size_t>(Size) - 1)
    Len = static_cast<size_t>(Size) - 1;
  memcpy(Buffer, Line, Len);
  Buffer[Len] = '\0';
  return SUCCESS;
}

int KLogGetName(char **NameP)
{
  if (NameP == nullptr)
    return SUCCESS;
  KUStrDup(NameP, LogFile);
  return SUCCESS;
}

int KLogStartBuffering()
{
  if (__LogQueue == nullptr)
    return SUCCESS;
  int Err = 0;
  if (__LogQueue->StartBuffering(&Err) == FAILURE) {
    KLOG(1, fCOMM, klALERT, "Could not create logging thread, error = %d.\n", Err);
    return FAILURE;
  }
  return SUCCESS;
}

void KLogReset()
{
  {
    std::unique_lock<klogmutex_t> Lock(KLogMutex);
    __KLogCloseLocked(FALSE);
    delete __LogQueue; // a writer left waiting by a close with the re-open flag
    __LogQueue = nullptr;
    klog.State.store(klsClosed);
    klog.logfp = nullptr;
  }
  klog.Threshold.store(0);
  klog.FacilityBM.clear();
  klog.MemoryTracker = nullptr;
  LogFile[0] = '\0';
  MaxLogFileSize = -1;
  __KLogBytes.store(0);
  __KLogStdErrToFile = false;
  for (auto &Slot : __KLogSigSlots)
    Slot.store(0);
  __KLogSigPending.store(false);
}
