// Text forms of a reservation for the outside: the one-line Wiki record of the event file and
// the reservation control command. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// Appends R's Wiki record to Out: blank-led KEY=value items (NAME first), then a line break.
// Msg (may be null) is added to the reservation's messages. Free text holding blanks, "=",
// quotes or control characters is packed, so no value can end or forge an item or a record.
// FAILURE, Out untouched, for a null R.
int KRsvToWikiString(const krsv_t *R, const char *Msg, std::string &Out);
