// Functions of later subsystems that the reservation commands call already. Each has its
// final name and signature; its stand-in body (KUIRsvPending.cpp) gives the least behaviour
// the callers need.
#pragma once

#include "kuvo.h"

// Hands one instance of generic-resource type Type to R. Msg (KMAX_LINE bytes) says what
// happened. FAILURE while generic-resource allocation to reservations is not available.
int KRsvAllocateGResType(krsv_t *R, const char *Type, char *Msg);
