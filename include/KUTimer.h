// Section timer, consistency assertion and build stamp.
//
// A MicrosecondTimer measures how long a section of code takes on the monotonic clock and
// reports it as a "telemetry.timing" message on the message bus (never into the log), but
// only when the scheduler's telemetry switches exist and have "timing" on when the timer is
// made; otherwise it does nothing at all. Made on entry to a function, it reports when the
// function returns:
//
//   MicrosecondTimer T(__FILE_NAME__, __func__, __LINE__);
//
// A timer belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

enum KMessageEnum : int;

class MicrosecondTimer {
 public:
  // Starts the measurement and reports the start. File and Func are not copied: pass
  // literals.
  MicrosecondTimer(const char *File, const char *Func, int Line);
  // Reports the end (as End(true)) unless already ended.
  ~MicrosecondTimer();
  MicrosecondTimer(const MicrosecondTimer &) = delete;
  MicrosecondTimer &operator=(const MicrosecondTimer &) = delete;

  void Start();  // restarts the measurement from now; earlier pauses no longer count
  void Pause();  // the time until Resume is left out of the measurement
  void Resume();
  // Reports the measurement: with FunctionExit the end time and the duration (function end),
  // otherwise the duration alone (performance timer). Then the timer counts as ended.
  void End(bool FunctionExit);

 private:
  bool mEnabled = false;       // timing telemetry was on at construction
  struct timespec mStart {};   // start of the measurement (monotonic clock)
  const char *mFile = nullptr; // borrowed literal: the measured section's source file
  const char *mFunc = nullptr; // borrowed literal: its function
  int32_t mLine = 0;           // its source line
  pid_t mPid = 0;              // the process that started the timer
  bool mEnded = false;         // the end has been reported
  bool mPaused = false;        // a pause is under way
  struct timespec mPausedStart {}; // when the current pause began
  time_t mPausedTime = 0;      // microseconds spent in finished pauses
};

// Where timers read the clock and send their reports. Args holds the message's argument
// texts (file, function, line, process id, then the times); File, Func and Line are the
// report's origin.
typedef void (*KUTimerClockFn)(struct timespec *Now);
typedef int (*KUTimerSendFn)(KMessageEnum Msg, const char *File, const char *Func, int Line,
                             const char *const *Args, int NArgs);

// Replaces the clock and the sender of timers made afterwards; null restores the default
// (the monotonic clock; the message bus through KBusDirSendTelemetry). For tests:
// call while no timer runs.
void KUTimerSetHooks(KUTimerClockFn Clock, KUTimerSendFn Send);

// 1 when TestVal is non-zero. Otherwise logs "ASSERT FAILED:   '<ErrString>'" (an empty
// text for null) at ALERT with the caller's function and line as arguments, and returns 0;
// the server goes on and the caller treats 0 as its own failed check.
int KAssert(int TestVal, const char *ErrString, const char *FuncName, int LineNo);

// The build's date and time, for version output.
class BuildDateTime {
 public:
  // From the build's stamp (the compiler's date and time when the build gives none).
  BuildDateTime();
  // From a "YYYYMMDDHH" stamp; null means the compiler's date and time.
  explicit BuildDateTime(const char *Stamp);

  // Formats the build time with a strftime Format into Buf (BufSize bytes). FAILURE, Buf
  // empty, when the text does not fit or for null arguments.
  int format(char *Buf, int BufSize, const char *Format) const;

  const char *getDefaultDateTime() const { return defaultDateTime; }             // "%Y%m%d%H"
  const char *getHumanReadableDateTime() const { return humanReadableDateTime; } // "%a %b %d %H:%M:%S %Z %Y"
  const char *getXSDDateTime() const { return xsdDateTime; }                     // "%Y-%m-%dT%H:%M:%S"

 private:
  struct tm tm {};                   // the build time
  char defaultDateTime[11] = {};
  char humanReadableDateTime[29] = {};
  char xsdDateTime[20] = {};
};

// The build stamp of this program, made at its first use (thread-safe), read-only
// afterwards: a program that never shows it never pays for the formatting.
const BuildDateTime &KBuildDate();
