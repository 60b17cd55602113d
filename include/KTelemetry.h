// Telemetry switches: which kinds of telemetry message the server publishes on the message
// bus. One instance hangs off the scheduler record (KSched.Telemetry); null means none.
#pragma once

// Telemetry kinds; each is published under the topic "telemetry.<name>".
enum KTelemetryTypeEnum {
  kdtOutput = 0, // "output": function output
  kdtTiming,     // "timing": section timers
  kdtCpu,        // "cpu": CPU monitor
  kdtStats,      // "stats": job and iteration statistics
  kdtLAST
};

class KTelemetry {
 public:
  // TRUE when the kind is switched on. Any thread; the flags change only on the main thread.
  bool IsTypeEnabled(KTelemetryTypeEnum Type) const
  {
    return Type >= kdtOutput && Type < kdtLAST && mFlags[Type];
  }

  // Reading the kinds and the output functions from the configuration is still to come.
  bool mFlags[kdtLAST] = {}; // enabled kinds, indexed by KTelemetryTypeEnum
};
