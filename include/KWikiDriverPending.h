// Functions of the peer-scheduler driver that the Wiki driver calls already
// (src/kuvo/rm/KWikiDriverPending.cpp). Final names and signatures; main thread.
#pragma once

// Peer event types (names: "[NONE]", "CLASSCHANGE").
enum KPeerEventTypeEnum { kpetNONE = 0, kpetClassChange, kpetLAST };

// In slave mode tells every master peer scheduler about event EventType; otherwise does
// nothing. SUCCESS always.
int KMRegisterEvent(KPeerEventTypeEnum EventType);
