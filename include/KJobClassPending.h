// Class services of a later subsystem that job selection calls already
// (KJobClassPending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// SUCCESS when J meets the per-job limits and inclusion lists of class C for partition index
// PIndex; on FAILURE Msg (may be null, MsgSize bytes) says why. Class job limits are still to
// come: every job meets them (FAILURE only for a null J or C).
int KJobCheckClassJLimits(kjob_t *J, kclass_t *C, unsigned char Verbose, int PIndex, char *Msg,
                          int MsgSize);
