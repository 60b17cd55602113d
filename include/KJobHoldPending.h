// Holds of the job model's other share that this share calls already
// (KJobHoldPending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// Places hold Type on J with reason Reason and message Msg (may be null; added to J's
// messages): the hold bit, HoldReason and HoldTime (KSched.Time). Expiry (epoch seconds or
// duration) is kept for callers. FAILURE for a null J or a Type outside the hold types.
int KJobSetHold(kjob_t *J, KHoldTypeEnum Type, long Expiry, KHoldReasonEnum Reason,
                const char *Msg);
