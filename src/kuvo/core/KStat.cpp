// The scheduler-wide statistics record.
#include "kuvo-global.h"

// Only the event streams so far; the counters, the job matrix and the profiles are still to come.
constinit kstat_t KStat{};

void KStatReset()
{
  KStat = kstat_t{};
}
