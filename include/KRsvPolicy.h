// The earliest start at which an object's credentials leave room under their throttling
// limits, given the future reservation events of KRE. Main thread only.
#pragma once

#include "kuvo-limit.h"

struct kpar_t;

// For O, a job (OIndex kxoJob) or reservation (kxoRsv), sets *Time (in: the requested start)
// to the earliest time from which O's whole wall time fits under the limits of level PLevel
// (kptSoft or kptHard) of its credentials, charging the reservations in KRE that share a
// credential with O. Without the scheduler flag kschedfEnforceFuturePolicy the answer is now.
// FAILURE, *Time = 2140000000 and the reason in EMsg (may be null, cleared first), for a
// missing argument or a limit O alone exceeds; else SUCCESS (now when no slot is found).
int KPolicyGetEStartTime(void *O, KXMLOTypeEnum OIndex, const kpar_t *P, KPolicyTypeEnum PLevel,
                         long *Time, char *EMsg);
