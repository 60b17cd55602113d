// The call statistics and failure ring of a peer interface (kpsi_t).
#pragma once

#include "kuvo.h"

// Zeroes P's failure ring (times, functions, messages, FailIndex) and its per-function
// totals, maxima, counts, failure counts and open-call start times. FAILURE for a null P.
// The caller holds the statistics lock when other threads may write P (KRMStatsMutex).
int KPSIClearStats(kpsi_t *P);
