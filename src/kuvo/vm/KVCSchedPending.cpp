// Stand-in for joint scheduling of containers (include/KVCSchedPending.h).
#include "KVCSchedPending.h"

// Joint scheduling of a container's jobs is still to come: nothing is scheduled.
int KVCGetGuaranteedStartTime(kvc_t *VC, long *StartDate, std::string *Msg)
{
  if (VC == nullptr || StartDate == nullptr || Msg == nullptr)
    return FAILURE;
  *StartDate = 0;
  *Msg = "joint scheduling of containers is not available on this server";
  return FAILURE;
}
