// Services of later parts of the server that the reservation transition, checkpoint, status
// and text units call before those parts exist (src/kuvo/rsv/KRsvCPPending.cpp). Each has
// its final name and signature and the least behaviour its callers need.
#pragma once

#include "kuvo.h"

// Sends R to the analytics service. Nothing is sent yet: SUCCESS.
int KRsvTransitionToPellune(krsv_t *R);

// -- standing reservations

// The window of SR's instance DIndex periods ahead (0 = the current period) into *StartTime
// and *Duration. SUCCESS when an instance is needed there; FAILURE when none is. The windows
// are still to come: FAILURE, both outputs 0.
int KSRGetAttributes(ksrsv_t *SR, int DIndex, long *StartTime, long *Duration);
// Rolls the instance slots of SR (every standing reservation for null) over to the current
// period and places missing instances. Still to come: SUCCESS, nothing changed.
int KSRPeriodRefresh(ksrsv_t *SR);

// -- jobs

// SUCCESS when every node allocated to J can keep its tasks over [StartTime, EndTime). The
// expansion check is still to come: FAILURE (no job is lengthened).
int KJobCheckExpansion(kjob_t *J, long StartTime, long EndTime);
