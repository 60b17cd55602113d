// The telemetry switches (KTelemetry, include/KTelemetry.h) and the CPU monitor: a scope
// measurement that reports the wall time and processor use of a stretch of code as a
// "telemetry.cpu" message on the message bus.
//
//   CpuMonitor M(__func__);   // reports when the scope ends, if CPU telemetry was on
//
// A monitor belongs to the thread that made it.
#pragma once

#include <sys/time.h>
#include <sys/times.h>
#include <sys/types.h>

#include "KTelemetry.h"

class CpuMonitor {
 public:
  // Starts a measurement when KSched.Telemetry has the "cpu" kind on; otherwise the monitor
  // does nothing at all, even if the kind is switched on later. Description is not copied.
  explicit CpuMonitor(const char *Description);
  // Sends the report unless it was sent already.
  ~CpuMonitor();
  CpuMonitor(const CpuMonitor &) = delete;
  CpuMonitor &operator=(const CpuMonitor &) = delete;

  void Start(); // takes the start times again
  // Sends "Description:%s,Pid:%s,Ticks:%s,Percent:%s": the CPU clock ticks used by the
  // process since the start, and the use as a percentage of the processors' capacity over
  // the elapsed time. Then the monitor counts as ended.
  void End();

 private:
  bool mEnabled = false;             // CPU telemetry was on at construction
  struct timeval mStart {};          // wall time at the start
  struct tms mStartTimes {};         // process CPU times at the start
  const char *mDescription = nullptr; // borrowed: what is measured
  pid_t mPid = 0;                    // the server's process id
  bool mEnded = false;               // the report has been sent
};

// Where monitors read the clocks and send their reports. Send receives the four argument
// texts (description, pid, ticks, percent).
typedef void (*kcpuclockfn_t)(struct timeval *Wall, struct tms *Times);
typedef int (*kcpusendfn_t)(const char *const Args[4]);

// Replaces the clocks and the sender (null restores gettimeofday/times and the message bus).
// For tests: call while no monitor runs.
void KCpuMonitorSetHooks(kcpuclockfn_t Clock, kcpusendfn_t Send);

// The switches of the scheduler record: KSysInitialize points KSched.Telemetry at it.
extern KTelemetry KTelemetrySwitches;
