// The message bus: two ZeroMQ publishing queues (the main queue for catalogued events, the
// diagnostic queue for telemetry), optional AES-128-GCM payload encryption, and the reliable
// daemon that stores and delivers analytics (Pellune) messages. Lower libraries reach these
// functions through include/KBusDir.h once KBusRegister has run.
#pragma once

#include <cstdint>
#include <string>

#include "KLog.h"
#include "kuvo-base.h"

namespace Json {
class Value;
}
namespace kwm_rmd {
class rmd;
}

// Installs the bus's functions in the lower libraries' table (KBusDirSet). Main thread.
void KBusRegister();

// Sets up the queues and the analytics daemon from the given settings (each may be null or
// empty: that piece stays absent). Always SUCCESS; every failure is logged and leaves only
// the affected piece absent. A key that is set but not the Base64 text of 16 bytes leaves the
// whole bus and the daemon down (never clear text instead). Main thread, once.
int KInitializeMessageQueue(const char *Address, const char *Port, const char *DiagPort,
                            const char *PelluneHost, const char *PellunePort,
                            const char *PelluneReliabilityPort, const char *PelluneEndPoint,
                            const char *StoreDir, int StoreSizeMB, const char *SecretKey);
// Stops the relays and the daemon and ends the context. SUCCESS. Main thread.
int KCloseMessageQueue();
// In a forked child: forgets the parent's bus without touching it. SUCCESS.
int KInvalidateMessageQueue();

// Publishes a catalogued event on the main queue; for an event the analytics service handles
// (and with its daemon running) stores the same text there too. SUCCESS when every target
// took it. Args: the non-empty arguments (at most 15). Any thread.
int KSendMessageToQueueInternal(const char *Topic, uint32_t Code, const char *Format,
                                const char *File, const char *Func, int Line,
                                const LogArg *const *Args, int ArgCount);
// Whether KSendMessageToQueueInternal would now send an event of Code anywhere or trace it
// (KBusDirEventHeard). Any thread.
bool KBusEventHeard(uint32_t Code);
// Publishes telemetry on the diagnostic queue; FAILURE without one. Any thread.
int KSendTelemetryMessageInternal(const char *Topic, uint32_t Code, const char *Format,
                                  const char *File, const char *Func, int Line,
                                  const LogArg *const *Args, int ArgCount);
// Stores Body (an object or null) in an envelope of MessageType for the analytics service.
// FAILURE without its daemon, for another JSON type, or when the store refuses it.
int KSendToPellune(const char *MessageType, const Json::Value &Body, KXMLOTypeEnum OType);
// Sends a job document as a "job" message.
void KSendJobToPellune(const Json::Value &Job);
// As KSendToPellune for a body that is already compact JSON text ("" stands for null). The
// text is put into the envelope as it stands: the caller vouches that it is one JSON value.
int KSendTextToPellune(const char *MessageType, const std::string &Body);
// Sends job document text (KJobTransitionToDocs) as a "job" message.
void KSendJobTextToPellune(const std::string &Job);

// The envelope of an event: compact JSON text ending in a line feed.
int __FormatMessage(uint64_t MessageId, uint32_t Code, const char *Format, const char *File,
                    const char *Func, int Line, std::string &Out, const LogArg *const *Args,
                    int ArgCount);
// Sets member Name of Object (an object or null) to the current local date
// "YYYY-MM-DDTHH:MM:SS.mmm+zzzz"; anything else is left alone.
void __KSetCurrentDate(const char *Name, Json::Value &Object);
bool __IsPelluneHandledEvent(uint32_t Code);

// -- key and payload encryption

// Reads the key text: SUCCESS for none (clear text) or the Base64 text of exactly 16 bytes
// (encryption on); FAILURE with an ALERT otherwise. The key is never logged.
int DecodeSecretKey(const char *Text);
// Base64 length of N bytes: 0 for 0, else ((N - 1) / 3) * 4 + 4.
unsigned long GetBase64Length(unsigned long N);
// With encryption on: Text becomes Base64(nonce(12) || ciphertext || tag(16)) under
// AES-128-GCM with a fresh random nonce. False when that fails (Text is then emptied, never
// left in clear). Without encryption: true, Text unchanged.
bool __EncryptMessage(std::string &Text);
bool __EncryptMessageWithLog(std::string &Text);
// The reverse; false (and Text emptied) for a text that is not such a body or fails the tag.
bool __DecryptMessage(std::string &Text);
void __LogRmdMessage(const std::string &Text);

// The one send primitive: Socket is a sender's PUSH socket or the analytics daemon
// (KBusPelluneStore()). SUCCESS or FAILURE.
int __SendMessage(const char *Topic, const std::string &Message, void *Socket, uint64_t MessageId);

// Sends one message on the main queue, the diagnostic queue or to the analytics daemon, from
// any thread; FAILURE when that one is not open. A close of the bus clears the senders first
// and waits for sends under way before it frees them, so a send never uses a freed sender.
// A send on a full queue waits up to a second for room; after one such wait ran out, sends
// fail at once (the event is dropped) until one finds room again.
int KBusSendMain(const char *Topic, const std::string &Message, uint64_t MessageId);
int KBusSendDiag(const char *Topic, const std::string &Message, uint64_t MessageId);
int KBusSendToStore(const std::string &Message, uint64_t MessageId);
// FALSE when the main (diagnostic) queue is open and known to have no subscriber connected,
// so a message published on it now would be dropped; TRUE otherwise. Any thread.
bool KBusMainHeard();
bool KBusDiagHeard();

// The unit's state, for tests and the diagnostics.
kwm_rmd::rmd *KBusPelluneStore(); // null when the analytics daemon is not running; send through KBusSendToStore
void *KBusContext();               // the bus's ZeroMQ context, or null
bool KBusHasMainQueue();
bool KBusHasDiagQueue();
// Returns the state to before KInitializeMessageQueue (closing what is open). Tests.
void KBusReset();
