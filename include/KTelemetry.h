// Telemetry switches: which kinds of telemetry message the server publishes on the message
// bus, and for which functions detailed output is produced. One instance hangs off the
// scheduler record (KSched.Telemetry); null means none. The setters and the function test
// live in the core library (src/kuvo/core/KTelemetrySwitch.cpp), so the scheduler's
// parameters set them without linking the server.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

// Telemetry kinds; each is published under the topic "telemetry.<name>".
enum KTelemetryTypeEnum {
  kdtOutput = 0, // "output": function output
  kdtTiming,     // "timing": section timers
  kdtCpu,        // "cpu": CPU monitor
  kdtStats,      // "stats": job and iteration statistics
  kdtLAST
};

// One kind with its name; TOptions lists them, ended by kdtLAST with an empty name.
struct ktelemetryoption_t {
  KTelemetryTypeEnum Type;
  const char *Name;
};
extern const ktelemetryoption_t TOptions[];

class KTelemetry {
 public:
  KTelemetry() = default; // every kind off, no function enabled
  KTelemetry(const KTelemetry &) = delete;
  KTelemetry &operator=(const KTelemetry &) = delete;

  // TRUE when the kind is switched on. Any thread; the flags change only on the main thread.
  bool IsTypeEnabled(KTelemetryTypeEnum Type) const
  {
    return Type >= kdtOutput && Type < kdtLAST && mFlags[Type].load(std::memory_order_relaxed);
  }

  // Switches every kind off, then on for each comma-separated name of TypeList ("output",
  // "timing", "cpu", "stats"; case-sensitive, blanks around names ignored); "ALL" switches
  // all four on and ends the list. Unknown names are ignored. A null list switches all off.
  // Main thread (configuration).
  void SetTypesEnabled(const char *TypeList);

  // Replaces the set of functions enabled for output telemetry with the comma-separated
  // names of FunctionList (blanks around names ignored); the name "ALL" enables every
  // function for good: a later list without it still leaves every function enabled.
  // Main thread (configuration).
  void SetFunctionsEnabled(const char *FunctionList);

  // TRUE when every function is enabled or FunctionName (case-sensitive) is in the set.
  // Any thread.
  bool IsFunctionEnabled(const char *FunctionName) const;

  // Back to the state of a new object (all off, empty set). For tests and start-up.
  void Reset();

  // Enabled kinds, indexed by KTelemetryTypeEnum. Written only on the main thread; read
  // anywhere.
  std::atomic<bool> mFlags[kdtLAST] = {};

 private:
  std::set<std::string> mOutputFunctions;     // mFunctionListMutex
  mutable std::mutex mFunctionListMutex;
  std::atomic<bool> mAllFunctionsEnabled{false}; // never cleared once set (but by Reset)
};
