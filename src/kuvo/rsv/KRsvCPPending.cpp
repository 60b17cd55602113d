// Stand-ins of later parts of the server (include/KRsvCPPending.h).
#include "KRsvCPPending.h"

// Weak: each definition gives way to the real one when its unit is linked.
#define KRSVCPPENDING __attribute__((weak))

// The analytics feed of reservations is still to come.
int KRsvTransitionToPellune(krsv_t *) { return SUCCESS; }

// The windows of standing reservations are still to come: no instance is needed anywhere.
KRSVCPPENDING int KSRGetAttributes(ksrsv_t *SR, int, long *StartTime, long *Duration)
{
  if (StartTime != nullptr)
    *StartTime = 0;
  if (Duration != nullptr)
    *Duration = 0;
  (void)SR;
  return FAILURE;
}

// The period roll-over of standing reservations is still to come: nothing to refresh.
KRSVCPPENDING int KSRPeriodRefresh(ksrsv_t *) { return SUCCESS; }

// The check of a job's nodes over a longer window is still to come: no job is lengthened.
KRSVCPPENDING int KJobCheckExpansion(kjob_t *, long, long) { return FAILURE; }
