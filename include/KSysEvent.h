// Event records: the durable record of what happened to jobs, nodes, reservations, triggers
// and the scheduler itself.
#pragma once

#include "kuvo.h"

// Records the event EType of object OID (type OType) with the user Name and the text Msg
// (both may be null; AlreadyJSON TRUE when Msg is a JSON object) when the event type is
// enabled; *EID (may be null) gets the event's id. SUCCESS when the type is not enabled,
// else the result of the write. Not to be called in the user-interface child.
int KSysRecordEvent(KXMLOTypeEnum OType, const char *OID, KRecordEventTypeEnum EType,
                    const char *Name, const char *Msg, long *EID, kbool_t AlreadyJSON);
