// The server's log: one process-wide text file of tab-separated lines, written by every
// thread. A line is: time, thread id, level, file:function:line, code, the arguments the
// message did not use (kind:text, comma-separated), the message (ending in a line feed).
//
// Every log statement goes through one of the guard macros below, which decide before any
// argument is built whether the line will be written:
//   KLOG(Verbosity, Facility, Level, Format, args...)  ordinary statement
//   KLOGEVENT(KWM_TAG, args...)                         catalogued event (include/KMessages.h)
//   KLOGON(Verbosity, Facility)                         the guard alone, for costly arguments
// Usual verbosity of a level when only the level is known: FATAL 0; ERROR, WARN, ALERT 1;
// INFO, TRACE1 3; TRACE2 5; TRACE3 7; DEBUG 9.
//
// Threads: any thread may log. Opening, closing and rolling run on the main thread. The
// stream and the buffered writer are guarded by KLogMutex, a reader-writer lock: a line is
// handed over under the shared lock, so a close, re-open or roll (exclusive lock) never
// swaps the stream under a writer; lines written during a re-open wait for the new stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "KLogArg.h"
#include "KUBitmap.h"
#include "kuvo-core.h"

// Levels; the name written into a line is KLogLevel[level] (kuvo-const.h).
enum KLogLevelEnum {
  klFATAL = 0, // "FATAL"
  klERROR,     // "ERROR"
  klWARNING,   // "WARN"
  klINFO,      // "INFO"
  klTRACE1,    // "TRACE1"
  klTRACE2,    // "TRACE2"
  klTRACE3,    // "TRACE3"
  klDEBUG,     // "DEBUG"
  klALERT,     // "ALERT"
  klLAST
};

// Facilities: bit numbers in klog.FacilityBM; names in KLogFacilityType (kuvo-const.h).
enum KLogFacilityEnum {
  fCORE = 0,
  fSCHED,
  fSOCK,
  fUI,
  fLL,
  fSDR,
  fCONFIG,
  fSTAT,
  fSIM,
  fSTRUCT,
  fFS,
  fCKPT,
  fAM,
  fRM,
  fPBS,
  fWIKI,
  fTRANS,
  fS3, // "SSS"
  fNAT,
  fGRID,
  fCOMM,
  fMIGRATE,
  fWS,
  fALL, // enables every facility
  fLAST
};

enum KLogStateEnum {
  klsClosed = 0, // nothing is written
  klsOpen        // lines are written to logfp (or the buffered writer)
};

struct memtracker_t;
class KLogQueue;

// The lock type of KLogMutex: a reader-writer lock that prefers writers, so that a steady
// stream of log lines from other threads cannot hold off a close or roll. Usable with
// std::unique_lock (exclusive) and std::shared_lock. N.B. not recursive: a thread that
// holds it must not log.
class klogmutex_t {
 public:
  constexpr klogmutex_t() = default;
  klogmutex_t(const klogmutex_t &) = delete;
  klogmutex_t &operator=(const klogmutex_t &) = delete;
  void lock() { pthread_rwlock_wrlock(&L); }
  void unlock() { pthread_rwlock_unlock(&L); }
  void lock_shared() { pthread_rwlock_rdlock(&L); }
  void unlock_shared() { pthread_rwlock_unlock(&L); }

 private:
  pthread_rwlock_t L = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

// The set of enabled log facilities (bits of KLogFacilityEnum): one word that every thread
// reads on every log statement. Each operation is one atomic access, so a set assigned
// whole (from a kbitmap_t) replaces the old one at once: a concurrent reader sees the old
// set or the new one, never a mixture. Allocation-free.
struct klogfacset_t {
  std::atomic<uint64_t> Bits{0}; // bit f: facility f enabled

  klogfacset_t() = default;
  klogfacset_t(const klogfacset_t &O) : Bits(O.Bits.load(std::memory_order_relaxed)) {}
  klogfacset_t &operator=(const klogfacset_t &O)
  {
    Bits.store(O.Bits.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
  klogfacset_t &operator=(const kbitmap_t &B); // the facilities of B, stored in one step
  operator kbitmap_t() const;                  // a copy as an ordinary bit set
  void clear() { Bits.store(0, std::memory_order_relaxed); }

  static constexpr uint64_t Bit(unsigned int F) { return (F < 64) ? (uint64_t{1} << F) : 0; }
};

// The bit-set operations on a facility set, as on a kbitmap_t.
inline kbool_t bmisset(const klogfacset_t *S, unsigned int F)
{
  return (S != nullptr && (S->Bits.load(std::memory_order_relaxed) & klogfacset_t::Bit(F)) != 0)
             ? TRUE
             : FALSE;
}
inline void bmset(klogfacset_t *S, unsigned int F)
{
  if (S != nullptr)
    S->Bits.fetch_or(klogfacset_t::Bit(F), std::memory_order_relaxed);
}
inline void bmunset(klogfacset_t *S, unsigned int F)
{
  if (S != nullptr)
    S->Bits.fetch_and(~klogfacset_t::Bit(F), std::memory_order_relaxed);
}
inline void bmclear(klogfacset_t *S)
{
  if (S != nullptr)
    S->clear();
}
inline kbool_t bmisclear(const klogfacset_t *S)
{
  return (S == nullptr || S->Bits.load(std::memory_order_relaxed) == 0) ? TRUE : FALSE;
}

// The log state; one instance, klog.
struct klog_t {
  std::atomic<KLogStateEnum> State{klsClosed}; // written under KLogMutex (exclusive)
  // Verbosity threshold: statements whose verbosity exceeds it are skipped. Atomic because
  // every thread reads it and the SIGUSR1/SIGUSR2 handler changes it.
  std::atomic<int> Threshold{0};
  // Enabled facilities; bit fALL enables all. Changed at start-up and by configuration on
  // the main thread, read by every thread (see klogfacset_t).
  klogfacset_t FacilityBM;
  FILE *logfp = nullptr;               // the log stream (file or stderr); null while closed; KLogMutex
  memtracker_t *MemoryTracker = nullptr; // borrowed: the allocation tracker, or null when off
};

extern klog_t klog;

// A threshold of the calling thread alone that replaces klog.Threshold for its statements
// while it is 0 or more; -1 = none. Set through KLogThreadThresholdScope, so that one pass can
// log in detail without raising the level other threads log at.
extern constinit thread_local int KLogThreadThreshold;

// The threshold the calling thread's statements are judged by. Allocation-free.
inline int KLogThresholdNow()
{
  const int T = KLogThreadThreshold;
  return (T >= 0) ? T : klog.Threshold.load(std::memory_order_relaxed);
}

// Sets the calling thread's threshold to Level for the life of the object (Level below 0:
// changes nothing), and gives the previous one back when it ends.
class KLogThreadThresholdScope {
 public:
  explicit KLogThreadThresholdScope(int Level) : Old(KLogThreadThreshold)
  {
    if (Level >= 0)
      KLogThreadThreshold = Level;
  }
  ~KLogThreadThresholdScope() { KLogThreadThreshold = Old; }
  KLogThreadThresholdScope(const KLogThreadThresholdScope &) = delete;
  KLogThreadThresholdScope &operator=(const KLogThreadThresholdScope &) = delete;

 private:
  int Old; // the thread's threshold before the scope
};
extern char LogFile[257];          // log file path (at most 256 characters); "" = standard error
extern int MaxLogFileSize;         // bytes above which the log rolls; -1 = never by size
extern const LogArg EmptyLogArg;   // fills unused argument positions
// Held exclusively while the stream is closed, re-opened or rolled; shared while a line is
// handed to the stream or the buffered writer.
extern klogmutex_t KLogMutex;
extern KLogQueue *__LogQueue;      // owned: the buffered writer; created by the first open; KLogMutex

// The catalogue accessors (defined with the catalogue, include/KMessages.h). Declared here
// so that KLOGEVENT needs only this header.
enum KMessageEnum : int;
uint32_t KLogGetMessageCode(KMessageEnum Msg);
const char *KLogGetMessageFormat(KMessageEnum Msg);
KLogLevelEnum KLogGetMessageVisibility(KMessageEnum Msg);
const char *KLogGetMessageTopic(KMessageEnum Msg);

// TRUE when facility F is enabled (the set holds F or fALL). Allocation-free bit tests.
inline bool KLogFacilityIsOn(unsigned int F)
{
  // One load: the answer comes from a single version of the set.
  uint64_t B = klog.FacilityBM.Bits.load(std::memory_order_relaxed);
  return (B & (klogfacset_t::Bit(fALL) | klogfacset_t::Bit(F))) != 0;
}

// The guard of an ordinary statement, alone.
#define KLOGON(Verbosity, Facility)                                                          \
  (KLogThresholdNow() >= (Verbosity) &&                                                      \
   KLogFacilityIsOn(Facility))

// An ordinary log statement; the arguments are evaluated only when the guard passes.
#define KLOG(Verbosity, Facility, Level, Format, ...)                                        \
  do {                                                                                       \
    if (KLOGON(Verbosity, Facility))                                                         \
      StandardLog((Level), __FILE_NAME__, __func__, __LINE__, 0,                             \
                  (Format)__VA_OPT__(, ) __VA_ARGS__);                                       \
  } while (0)

// What the compiler sees of a catalogued statement's arguments, without evaluating them:
// N, how many fill the template (all but KLogExtra ones; 0 for none), and ExtrasLast, whether
// every KLogExtra argument comes after them (one in between would shift the rest).
template <typename T>
struct KLogIsExtra {
  static constexpr bool Value = false;
};
template <typename T>
struct KLogIsExtra<KLogExtraArg<T>> {
  static constexpr bool Value = true;
};
template <typename... A>
struct KLogArgCountOf {
  static constexpr int N = (0 + ... + (KLogIsExtra<A>::Value ? 0 : 1));
  static constexpr bool ExtrasLast()
  {
    const bool Extra[] = {KLogIsExtra<A>::Value..., false};
    for (unsigned I = 1; I < sizeof...(A); I++)
      if (Extra[I - 1] && !Extra[I])
        return false;
    return true;
  }
};
template <typename... A>
KLogArgCountOf<A...> KLogArgPack(const A &...); // declared only: used unevaluated
#define KLOG_NARGS(...) decltype(KLogArgPack(__VA_ARGS__))::N
#define KLOG_EXTRAS_LAST(...) decltype(KLogArgPack(__VA_ARGS__))::ExtrasLast()

// A catalogued event: written when the threshold reaches the message's visibility, whatever
// the facility set holds; level, code and template come from the catalogue row. Tag must be
// a KMessageEnum constant: the build fails unless the arguments are as many as its template
// takes (KMESSAGE_CHECK_ARGS, include/KMessages.h, which names the tags); more context goes
// after them as KLogExtra(value), written to the line's argument list.
#define KLOGEVENT(Tag, ...)                                                                  \
  do {                                                                                       \
    KMESSAGE_CHECK_ARGS(Tag __VA_OPT__(, ) __VA_ARGS__);                                     \
    if (KLogThresholdNow() >=                                                                \
        static_cast<int>(KLogGetMessageVisibility(Tag)))                                     \
      StandardLog(KLogGetMessageVisibility(Tag), __FILE_NAME__, __func__, __LINE__,          \
                  KLogGetMessageCode(Tag), KLogGetMessageFormat(Tag)__VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// Writes one line (see the top of this file). Nothing when Format is null or empty or the log
// is not open. Code is 0 for ordinary statements, the catalogue code for events. Never
// truncates: long arguments and lines are copied to the heap. Any thread.
void StandardLog(KLogLevelEnum Level, const char *OriginFile, const char *OriginFunc,
                 int OriginLine, uint32_t Code, const char *Format,
                 const LogArg &A1 = EmptyLogArg, const LogArg &A2 = EmptyLogArg,
                 const LogArg &A3 = EmptyLogArg, const LogArg &A4 = EmptyLogArg,
                 const LogArg &A5 = EmptyLogArg, const LogArg &A6 = EmptyLogArg,
                 const LogArg &A7 = EmptyLogArg, const LogArg &A8 = EmptyLogArg,
                 const LogArg &A9 = EmptyLogArg, const LogArg &A10 = EmptyLogArg,
                 const LogArg &A11 = EmptyLogArg, const LogArg &A12 = EmptyLogArg,
                 const LogArg &A13 = EmptyLogArg, const LogArg &A14 = EmptyLogArg,
                 const LogArg &A15 = EmptyLogArg);

// The message built from Format and Args[0..ArgCount): every conversion takes the argument
// at *Cursor, which then advances; past the end of the list or at an empty argument a
// conversion gives nothing.
// A conversion may carry flags ("-+ #0"), a width and a precision (digits or "*", which take
// the next argument's value) and a length: "%.63s" prints at most 63 characters of the
// text, "%-9s" pads it on the right, "%05.1f" and "%#x" format the number as printf does.
// Without flags, width or precision an argument prints as it renders itself (a double with
// two decimals), except that "o", "x", "X", "e", "E", "g", "G", "a" and "A" always format a
// number in their own notation. A "%" followed by no conversion letter is a conversion of
// that one character ("%l" and the next one). A doubled "%" is no escape: the first is
// dropped and the second starts a conversion. A null Cursor starts at 0. Any thread.
std::string FormatLogArgsToString(const char *Format, const LogArg *const *Args, int ArgCount,
                                  int *Cursor);

// Sets the file and the size limit, opens the log (NewLogFile null: standard error; "N/A":
// keep the file, change only the size; NewMaxFileSize -1: keep the size), installs the
// SIGUSR1/SIGUSR2 handlers once and the allocation tracker. SUCCESS. Main thread.
int KLogInitialize(const char *NewLogFile, int NewMaxFileSize, int Iteration);

// (Re)opens the log stream on LogFile (standard error when empty). FAILURE when the file
// cannot be opened: the log is then open on standard error. Main thread.
int KLogOpen(int Iteration);

// Closes the stream (standard error itself is never closed). With ReOpen TRUE the buffered
// writer writes what it holds and waits for the next stream; otherwise it is destroyed.
// SUCCESS. Main thread.
int KLogClose(int ReOpen);

// Closes the log and destroys the buffered writer when a stream exists. SUCCESS.
int KLogShutdown();

// Rolls the log when it is larger than MaxLogFileSize or when DoForce is TRUE: without a
// Suffix into LogFile.1 .. LogFile.<Depth> (oldest copy dropped), with one into
// LogFile<Suffix>; then opens a fresh log and fires the scheduler's log-roll trigger.
// Nothing while LogFile is empty or a temporary log is in effect. FAILURE only when the
// fresh log cannot be opened. Main thread.
int KLogRoll(const char *Suffix, int DoForce, int Iteration, int Depth);

// TRUE when the log file has grown past MaxLogFileSize (counting every line handed over,
// buffered or not) and may roll: a file is named, a size limit set and no temporary log is
// in effect. Cheap: one atomic read. Any thread.
kbool_t KLogIsFull();

// Rolls the log at once (as KLogRoll without a suffix, with Depth copies) when KLogIsFull
// holds, so that a busy iteration keeps to the size limit; else nothing. The main thread
// calls it between the steps of an iteration and between requests. Result of the roll.
int KLogRollIfFull(int Iteration, int Depth);

// Handler of SIGUSR1 (threshold up by one, up to 10) and SIGUSR2 (down by one, down to 0).
// Async-signal-safe: the change is made at once; its report lines are written by the next
// log statement on any thread, by KLogRoll or by KLogReportLevelChanges.
void KLogLevelAdjust(int Signal);

// Writes the report lines of level changes made by signals since the last call.
void KLogReportLevelChanges();

// Writes the line timestamp, e.g. 2021-03-04T15:10:59.123-0700 (local time, milliseconds,
// zone offset). FAILURE only for a null Buffer with a positive Size.
int KLogGetTime(char *Buffer, int Size);

// Puts a heap copy of LogFile in *NameP (null for an empty name); nothing for a null NameP.
// SUCCESS.
int KLogGetName(char **NameP);

// Switches the buffered writer to buffering and starts its thread. FAILURE, with a report on
// standard error and in the log, when the thread cannot be created (lines are then still
// written directly); SUCCESS otherwise or when no writer exists. Main thread.
int KLogStartBuffering();

// Closes the log and restores every log global to its start-up value (closed, threshold 0,
// empty facility set, LogFile empty, MaxLogFileSize -1). For tests and shutdown.
void KLogReset();
