// The message bus as the lower libraries reach it. The bus library (include/KBus.h)
// registers its functions here once at start-up (KBusRegister), so the core, node, job,
// reservation and server libraries publish events, telemetry and analytics messages without
// linking upward. Until it is registered every send returns FAILURE and nothing is set up.
#pragma once

#include <cstdint>

#include "KLog.h"
#include "kuvo-base.h"

namespace Json {
class Value;
}

struct kbusdir_t {
  // KSendMessageToQueueInternal / KSendTelemetryMessageInternal, with the non-empty arguments
  // as an array of at most 15.
  int (*SendEvent)(const char *Topic, uint32_t Code, const char *Format, const char *File,
                   const char *Func, int Line, const LogArg *const *Args, int ArgCount);
  int (*SendTelemetry)(const char *Topic, uint32_t Code, const char *Format, const char *File,
                       const char *Func, int Line, const LogArg *const *Args, int ArgCount);
  int (*SendToPellune)(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum OType);
  int (*Initialize)(const char *Address, const char *Port, const char *DiagPort,
                    const char *PelluneHost, const char *PellunePort,
                    const char *PelluneReliabilityPort, const char *PelluneEndPoint,
                    const char *StoreDir, int StoreSizeMB, const char *SecretKey);
  int (*Close)();
  int (*Invalidate)();
  int (*SendCredentials)(); // KSendCredentialsToPellune
  // KBusEventHeard: whether an event with this code would reach anyone (null: never).
  bool (*EventHeard)(uint32_t Code);
};

// Installs D (copied); null removes the bus again. Main thread, at start-up.
void KBusDirSet(const kbusdir_t *D);

// Publishes a catalogued event on the main queue (and stores it for the analytics service
// when it is one the service handles). FAILURE without a bus. Any thread.
int KBusDirSendEvent(const char *Topic, uint32_t Code, const char *Format, const char *File,
                     const char *Func, int Line, const LogArg &A1 = EmptyLogArg,
                     const LogArg &A2 = EmptyLogArg, const LogArg &A3 = EmptyLogArg,
                     const LogArg &A4 = EmptyLogArg, const LogArg &A5 = EmptyLogArg,
                     const LogArg &A6 = EmptyLogArg, const LogArg &A7 = EmptyLogArg,
                     const LogArg &A8 = EmptyLogArg, const LogArg &A9 = EmptyLogArg,
                     const LogArg &A10 = EmptyLogArg, const LogArg &A11 = EmptyLogArg,
                     const LogArg &A12 = EmptyLogArg, const LogArg &A13 = EmptyLogArg,
                     const LogArg &A14 = EmptyLogArg, const LogArg &A15 = EmptyLogArg);
// FALSE when an event with catalogue code Code published now would reach nobody (no bus, no
// subscriber connected, not one the analytics service stores, no trace of it in the log), so
// its text need not be made. Any thread.
bool KBusDirEventHeard(uint32_t Code);
// Publishes telemetry on the diagnostic queue; FAILURE without one. Any thread.
int KBusDirSendTelemetry(const char *Topic, uint32_t Code, const char *Format, const char *File,
                         const char *Func, int Line, const LogArg &A1 = EmptyLogArg,
                         const LogArg &A2 = EmptyLogArg, const LogArg &A3 = EmptyLogArg,
                         const LogArg &A4 = EmptyLogArg, const LogArg &A5 = EmptyLogArg,
                         const LogArg &A6 = EmptyLogArg, const LogArg &A7 = EmptyLogArg,
                         const LogArg &A8 = EmptyLogArg, const LogArg &A9 = EmptyLogArg,
                         const LogArg &A10 = EmptyLogArg, const LogArg &A11 = EmptyLogArg,
                         const LogArg &A12 = EmptyLogArg, const LogArg &A13 = EmptyLogArg,
                         const LogArg &A14 = EmptyLogArg, const LogArg &A15 = EmptyLogArg);
// Stores Body as an analytics message; FAILURE when the analytics daemon is not running.
int KBusDirSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum OType);
// Start-up, shutdown and the forked child's release of the bus (SUCCESS without a bus).
int KBusDirInitialize(const char *Address, const char *Port, const char *DiagPort,
                      const char *PelluneHost, const char *PellunePort,
                      const char *PelluneReliabilityPort, const char *PelluneEndPoint,
                      const char *StoreDir, int StoreSizeMB, const char *SecretKey);
int KBusDirClose();
int KBusDirInvalidate();
// Sends every credential to the analytics service; FAILURE without the bus. Main thread.
int KBusDirSendCredentials();

// State of the message bus as the diagnostics report it; all false until the bus binds its
// sockets. Written by the bus on the main thread at start-up and shutdown.
extern bool encryptData;     // message payloads are encrypted
extern bool validKey;        // the configured message-queue key is valid (or none is set)
extern bool zmqKwsPipeline;  // the main (KWS) publishing socket is bound
extern bool zmqDiagPipeline; // the diagnostics socket is bound
extern bool zmqPelluneBound; // the analytics (Pellune) daemon is running
