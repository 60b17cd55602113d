// Services of later parts of the server that the reservation transition, checkpoint, status
// and text units call before those parts exist (src/kuvo/rsv/KRsvCPPending.cpp). Each has
// its final name and signature and the least behaviour its callers need.
#pragma once

#include "kuvo.h"

// Sends R to the analytics service. Nothing is sent yet: SUCCESS.
int KRsvTransitionToPellune(krsv_t *R);

