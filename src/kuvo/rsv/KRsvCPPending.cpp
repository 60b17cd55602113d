// Stand-ins of later parts of the server (include/KRsvCPPending.h).
#include "KRsvCPPending.h"

// Weak: each definition gives way to the real one when its unit is linked.
#define KRSVCPPENDING __attribute__((weak))

// The analytics feed of reservations is still to come.
int KRsvTransitionToPellune(krsv_t *) { return SUCCESS; }

// The check of a job's nodes over a longer window is still to come: no job is lengthened.
KRSVCPPENDING int KJobCheckExpansion(kjob_t *, long, long) { return FAILURE; }
