// The message bus's functions as registered for the lower libraries (include/KBusDir.h).
#include "KBusDir.h"

// Every function below looks up its entry here at the time of the call, so a table registered
// later takes effect from the next call on.
static kbusdir_t __BusD{};

bool encryptData = false;
bool validKey = false;
bool zmqKwsPipeline = false;
bool zmqDiagPipeline = false;
bool zmqPelluneBound = false;

// Replaces all entries at once with a copy of D; null takes the bus away again, and sends then
// return FAILURE.
void KBusDirSet(const kbusdir_t *D)
{
  __BusD = (D != nullptr) ? *D : kbusdir_t{};
}

// The non-empty arguments in order.
static int __Collect(const LogArg *const *In, const LogArg **Out)
{
  // Both arrays must have 15 places. Gaps close up: with A1 and A3 filled and A2 empty, N is 2 and
  // A3 moves to Out[1], so an argument's original position is lost.
  int N = 0;
  for (int I = 0; I < 15; I++)
    if (!In[I]->IsEmpty())
      Out[N++] = In[I];
  return N;
}

int KBusDirSendEvent(const char *Topic, uint32_t Code, const char *Format, const char *File,
                     const char *Func, int Line, const LogArg &A1, const LogArg &A2,
                     const LogArg &A3, const LogArg &A4, const LogArg &A5, const LogArg &A6,
                     const LogArg &A7, const LogArg &A8, const LogArg &A9, const LogArg &A10,
                     const LogArg &A11, const LogArg &A12, const LogArg &A13,
                     const LogArg &A14, const LogArg &A15)
{
  // Tested before the arguments are gathered, so an event costs almost nothing while no bus is
  // registered.
  if (__BusD.SendEvent == nullptr)
    return FAILURE;
  const LogArg *In[] = {&A1, &A2, &A3, &A4, &A5, &A6, &A7, &A8, &A9, &A10, &A11, &A12, &A13, &A14, &A15};
  const LogArg *Args[15];
  const int N = __Collect(In, Args);
  // Only the first N entries of Args are set; the rest are uninitialised. They point at the
  // caller's own arguments, which may be temporaries, so a handler that queues the event must copy
  // what it needs before it returns.
  return __BusD.SendEvent(Topic, Code, Format, File, Func, Line, Args, N);
}

bool KBusDirEventHeard(uint32_t Code)
{
  // With no bus there is no listener, so a caller can use this to skip building an event that
  // nobody would receive.
  return __BusD.EventHeard != nullptr && __BusD.EventHeard(Code);
}

int KBusDirSendTelemetry(const char *Topic, uint32_t Code, const char *Format, const char *File,
                         const char *Func, int Line, const LogArg &A1, const LogArg &A2,
                         const LogArg &A3, const LogArg &A4, const LogArg &A5, const LogArg &A6,
                         const LogArg &A7, const LogArg &A8, const LogArg &A9,
                         const LogArg &A10, const LogArg &A11, const LogArg &A12,
                         const LogArg &A13, const LogArg &A14, const LogArg &A15)
{
  // Follows the same path as KBusDirSendEvent, but through its own entry: a table may carry events
  // and no telemetry.
  if (__BusD.SendTelemetry == nullptr)
    return FAILURE;
  const LogArg *In[] = {&A1, &A2, &A3, &A4, &A5, &A6, &A7, &A8, &A9, &A10, &A11, &A12, &A13, &A14, &A15};
  const LogArg *Args[15];
  const int N = __Collect(In, Args);
  return __BusD.SendTelemetry(Topic, Code, Format, File, Func, Line, Args, N);
}

int KBusDirSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum OType)
{
  // FAILURE when no handler is set, so the caller does not take an undelivered message for a sent
  // one.
  return (__BusD.SendToPellune != nullptr) ? __BusD.SendToPellune(MessageType, Body, OType) : FAILURE;
}

int KBusDirInitialize(const char *Address, const char *Port, const char *DiagPort,
                      const char *PelluneHost, const char *PellunePort,
                      const char *PelluneReliabilityPort, const char *PelluneEndPoint,
                      const char *StoreDir, int StoreSizeMB, const char *SecretKey)
{
  // A program without a bus still starts normally: nothing is opened and the result is SUCCESS,
  // while later sends return FAILURE.
  if (__BusD.Initialize == nullptr)
    return SUCCESS;
  return __BusD.Initialize(Address, Port, DiagPort, PelluneHost, PellunePort,
                        PelluneReliabilityPort, PelluneEndPoint, StoreDir, StoreSizeMB, SecretKey);
}

// Closing a bus that was never registered succeeds, so shutdown code needs no test of its own.
int KBusDirClose() { return (__BusD.Close != nullptr) ? __BusD.Close() : SUCCESS; }

int KBusDirInvalidate() { return (__BusD.Invalidate != nullptr) ? __BusD.Invalidate() : SUCCESS; }

int KBusDirSendCredentials() { return (__BusD.SendCredentials != nullptr) ? __BusD.SendCredentials() : FAILURE; }
