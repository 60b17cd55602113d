#include "KBusPending.h"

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
