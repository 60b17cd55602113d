// Reservation transition records: the flat copy of a reservation handed to the object cache.
// Main thread only. The record's readers: include/KRsvTransQuery.h.
#pragma once

#include "kuvo-base.h"

struct krsv_t;
struct ktransrsv_t;

// Publishes a transition record of R to the object cache (KOExportTransition): with
// IsDeleted only the name and ktransfDeleteExisting (the cache drops its copy), else the
// full record. SUCCESS, also for a null R (nothing published).
int KRsvTransition(krsv_t *R, kbool_t IsDeleted);

// Fills T from R: counts and times copied, everything else as attribute text. FAILURE for a
// null argument.
int KRsvToTransitionStruct(krsv_t *R, ktransrsv_t *T);
