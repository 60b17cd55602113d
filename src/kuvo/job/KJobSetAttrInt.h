// What the units of the job attribute writer share (KJobSetAttr.cpp, KJobSetAttrPlace.cpp,
// KJobSetAttrEnv.cpp): how a value is read, and the area writers the dispatch tries in turn.
// Job library only.
#pragma once

#include "kuvo-core.h"
#include "kuvo-jobenum.h"

#define KJSA_UNHANDLED (-1) // an area writer's answer for an attribute that is not its own

// What reading a number from a value found.
enum KJSANumEnum {
  kjsanOK = 0, // *Out holds the value
  kjsanNone,   // null value, or a value form the attribute does not take
  kjsanBad     // a text that is not a number in range: refused, logged
};

// How a text is read as a number.
enum KJSATextEnum {
  kjsatDecimal = 0, // base 10
  kjsatNumber,      // base 10, "0x" base 16, leading "0" base 8
  kjsatTime         // duration or time text (KUTimeFromString)
};

// The value as text: Value itself for kdfString, else null.
const char *KJSAText(void **Value, KDataFormatEnum Format);

// Reads a number from Value: a text read as Kind says, or a typed int or long (each only
// when its Accept flag is set). Refused text logs "invalid value '%s' for attribute %s of
// job %s" with the reason.
KJSANumEnum KJSAGetLong(const kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                        KJSATextEnum Kind, bool AcceptInt, bool AcceptLong, long *Out);

// J's grid record, created on first need; null without memory.
kjgrid_t *KJSAGrid(kjob_t *J);

// The area writers: each returns SUCCESS or FAILURE for its own attributes and
// KJSA_UNHANDLED for every other id.
int KJobSetAttrPlace(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                     KObjectSetModeEnum Mode);
int KJobSetAttrEnv(kjob_t *J, KJobAttrEnum A, void **Value, KDataFormatEnum Format,
                   KObjectSetModeEnum Mode);
