// Throttling limits of a reservation or job against its credentials, and the time of the next
// scheduling event the client-service phase must wake for. Main thread only.
#pragma once

#include "kuvo-limit.h"

struct kpar_t;

// Checks object O (a reservation when OType is kxoRsv, else a job) against the limits of its
// credentials for the limit kinds set in LimitBM (bits KLimitTypeEnum: active, idle, system)
// at policy level PLevel; P (may be null) supplies the partition's limits. SUCCESS when no
// selected limit is broken or PLevel is "OFF". FAILURE for a null O, or when a limit is broken:
// EMsg (1024 bytes, may be null) then names the object, limit kind, level, policy, limit,
// credential, the amount requested and the usage. Changes no record.
int KOCheckLimits(void *O, KXMLOTypeEnum OType, KPolicyTypeEnum PLevel, const kpar_t *P,
                  const kbitmap_t *LimitBM, char *EMsg);

// The time of the next event due after now: the next system event, a trigger's event or
// re-arm time, the end of the statistics interval, or the start or end of a reservation that
// is not a standing-reservation instance. SUCCESS with it in *ETime; FAILURE with *ETime
// 2140000000 when there is none (FAILURE only for a null ETime).
int KSysGetNextEvent(long *ETime);
