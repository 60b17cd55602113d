// Publishing of telemetry messages on the message bus.
#pragma once

#include <cstdint>

#include "KLog.h"

// Renders Template with the non-empty arguments and publishes the message under Topic on the
// bus's diagnostic channel, with Code and the origin (file, function, line) of the report.
// Returns the channel's result, or 0 when no diagnostic channel exists. Any thread.
int KSendTelemetryMessageInternal(const char *Topic, uint32_t Code, const char *Template,
                                  const char *OriginFile, const char *OriginFunc,
                                  int OriginLine, const LogArg &A1 = EmptyLogArg,
                                  const LogArg &A2 = EmptyLogArg, const LogArg &A3 = EmptyLogArg,
                                  const LogArg &A4 = EmptyLogArg, const LogArg &A5 = EmptyLogArg,
                                  const LogArg &A6 = EmptyLogArg, const LogArg &A7 = EmptyLogArg,
                                  const LogArg &A8 = EmptyLogArg, const LogArg &A9 = EmptyLogArg,
                                  const LogArg &A10 = EmptyLogArg,
                                  const LogArg &A11 = EmptyLogArg,
                                  const LogArg &A12 = EmptyLogArg,
                                  const LogArg &A13 = EmptyLogArg,
                                  const LogArg &A14 = EmptyLogArg,
                                  const LogArg &A15 = EmptyLogArg);

// State of the message bus as the diagnostics report it; all false until the bus is built
// and binds its sockets. Main thread.
extern bool encryptData;     // message payloads are encrypted
extern bool validKey;        // the configured message-queue key is valid
extern bool zmqKwsPipeline;  // the KWS publishing socket is bound
extern bool zmqDiagPipeline; // the diagnostics socket is bound
extern bool zmqPelluneBound; // the analytics (Pellune) socket is bound
