// Functions of later parts of the reservation subsystem (time frames, the trigger list's
// text) that the attribute setter and renderer call already (KRsvPending.cpp). Each gives the least behaviour its callers need until its own
// unit replaces it. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// The trigger list's text: KTListDirToString (include/KTrigDir.h).
#include "KTrigDir.h"
