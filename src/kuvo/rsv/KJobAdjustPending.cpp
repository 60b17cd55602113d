// Stand-ins of job placement (include/KJobAdjustPending.h).
#include "KJobAdjustPending.h"

// Finding the earliest feasible start and reserving it is still to come.
int KJobReserve(kjob_t **, kpar_t *, long, KJRsvSubTypeEnum, kbool_t)
{
  return FAILURE;
}
