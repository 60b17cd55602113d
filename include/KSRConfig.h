// Standing reservation configuration: the SRCFG and RSVPROFILE loader, the line parser, the
// attribute setter and check, destruction, and the conversion into a reservation profile.
// The table itself is include/KSRTable.h. Main thread only.
#pragma once

#include "kuvo.h"

// Applies one line's attribute text Value to SR, token by token. Bad tokens and failed
// attributes are logged and recorded as messages on SR; the others still apply. SUCCESS,
// FAILURE only for a null SR or a null or empty Value.
int KSRProcessConfig(ksrsv_t *SR, const char *Value);

// Sets attribute AIndex of SR from Value: kdfString text (Value is the char pointer), kdfInt
// (an int pointer) or kdfLong (a long pointer) where the attribute takes a number. FAILURE,
// SR unchanged, for a null SR or Value, an attribute the setter does not take, or a bad value.
int KSRSetAttr(ksrsv_t *SR, KSRAttrEnum AIndex, void **Value, KDataFormatEnum Format);

// Completes SR after its lines: a WEEK period takes its week window from STARTTIME/ENDTIME;
// an end before the start is recorded as a warning. FAILURE only for a null SR.
int KSRCheckConfig(ksrsv_t *SR);

// The loader behind KSRLoadConfig (include/KSRTable.h), registered at start-up.
int KSRLoadConfigLines(const char *SRName, const char *PName, char *ABuf);

// Fills the reservation profile RProf from SR (name, access list, host expression,
// features, flags, duration, task count, reservation access list, system job template).
// FAILURE for a null argument.
int KSRToRsvProfile(ksrsv_t *SR, krsv_t *RProf);

// Releases *SRP's owned contents and the record; its instances lose their link to it.
// N.B. does not take the record out of KSRsv (KSRRemoveTableEntry first) and leaves *SRP as
// it is. SUCCESS, also for a null handle or record.
int KSRDestroy(ksrsv_t **SRP);
// Destroys every standing reservation and empties KSRsv. SUCCESS.
int KSRFreeTable();

// Adds the configuration message Text to SR's messages (an annotation that never expires).
int KSRAddMessage(ksrsv_t *SR, const char *Text);
