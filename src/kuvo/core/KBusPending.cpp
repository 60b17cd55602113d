#include "KBusPending.h"

// The message bus is still to come: nothing is encrypted or bound.
bool encryptData = false;
bool validKey = false;
bool zmqKwsPipeline = false;
bool zmqDiagPipeline = false;
bool zmqPelluneBound = false;

int KSendTelemetryMessageInternal(const char *, uint32_t, const char *, const char *,
                                  const char *, int, const LogArg &, const LogArg &,
                                  const LogArg &, const LogArg &, const LogArg &,
                                  const LogArg &, const LogArg &, const LogArg &,
                                  const LogArg &, const LogArg &, const LogArg &,
                                  const LogArg &, const LogArg &, const LogArg &,
                                  const LogArg &)
{
  return 0; // no diagnostic channel yet: the message bus that carries telemetry is still to come
}
