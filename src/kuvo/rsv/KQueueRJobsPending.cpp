// Stand-ins of the job life cycle for the reserved-job pass (include/KQueueRJobsPending.h).
#include "KQueueRJobsPending.h"

kbool_t KJobShouldRequeue(kjob_t *, kpar_t *, kbool_t)
{
  // Requeueing preemptees off a preemptor's reserved nodes is still to come.
  return FALSE;
}
