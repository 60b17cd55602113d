// Shared between the units of the reservation library only.
#pragma once

#include "kuvo-base.h"

struct krsv_t;

// KRsvDestroy, with Registered FALSE for a record whose creation failed before it was ever
// announced: it is then released without a transition record, statistics, accounting,
// end event or "RESERVATIONDESTROYED" line.
int __KRsvRelease(krsv_t **RP, kbool_t IsReal, bool Registered);
