// The call statistics and failure ring of a peer interface (kpsi_t).
#pragma once

struct kpsi_t;
struct kxml_t;

// Zeroes P's failure ring (times, functions, messages, FailIndex) and its per-function
// totals, maxima, counts, failure counts and open-call start times. FAILURE for a null P.
// The caller holds the statistics lock when other threads may write P (KRMStatsMutex).
int KPSIClearStats(kpsi_t *P);

// Sets on E the request statistics of P ("avgResponseTime", "maxResponseTime" in seconds,
// "totalRequests", "failCount" of the total entry) and appends one "failure" child per
// recorded failure, oldest first ("failTime", "failType", "failMsg", "failCount",
// "totalCount"). FAILURE for a null P or E.
int KPSIToXML(const kpsi_t *P, kxml_t *E);

// Reads what KPSIToXML wrote back into P: the total request and failure counts, and the n-th
// "failure" child into ring position n mod 8 with FailIndex 0 (response times are not read).
// FAILURE for a null P or E.
int KPSIFromXML(kpsi_t *P, const kxml_t *E);
