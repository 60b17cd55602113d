// Statistics records: construction, release by kind and the interval arrays' storage. The
// records are kust_t (credentials, partitions, templates, matrix cells), knust_t (nodes) and
// the global kstat_t KStat (kuvo.h). These operations live in the core library because every
// model library owns statistics records; the rest of the statistics code is the statistics
// library. Main thread only.
#pragma once

#include "kuvo-stat.h"

struct knust_t;

// Stores a new zeroed record of Kind in *SP (ksoCred: kust_t, ksoNode: knust_t; owned by the
// caller, freed with KStatFree). Any other kind stores nothing and gives SUCCESS. FAILURE for
// a null SP, kind ksoNONE or no memory (*SP then untouched).
int KStatCreate(void **SP, KStatObjectEnum Kind);

// Destroys and frees the record *SP of Kind when it is not null; *SP itself is left as it
// was (N.B. it dangles; clear it). FAILURE for a null SP or kind ksoNONE.
int KStatFree(void **SP, KStatObjectEnum Kind);

// Makes an interval array of Capacity null slots for records of Kind and stores it in *AP.
// The capacity is kept with the array (KStatPCapacity) for its whole life, so rolls and
// destruction never depend on a count kept elsewhere. FAILURE for a null AP, a capacity
// below 1, or no memory (*AP untouched).
int KStatPArrayNew(void ***AP, int Capacity);

// The capacity the array was made with; 0 for a null array.
int KStatPCapacity(void *const *A);

// Frees every interval record of the array *IStat, then the array, and clears the pointer.
// The whole capacity the array was made with is walked whatever Count says (-1: the whole
// array), so no record is left behind. SUCCESS, also for a null *IStat; FAILURE for a null
// IStat or a Kind that does not match the array's record type.
int KStatPDestroy(kust_t ***IStat, KStatObjectEnum Kind, int Count);
int KStatPDestroy(knust_t ***IStat, KStatObjectEnum Kind, int Count);
