// Stand-ins of later subsystems the internal queue calls (include/KS3QueuePending.h).
#include "KS3QueuePending.h"

// The system-job life cycle is still to come: a system job keeps the state it has.
int KSysJobUpdate(kjob_t *J, KJobStateEnum *State)
{
  if (J == nullptr || J->System == nullptr || State == nullptr)
    return FAILURE;
  *State = J->State;
  return SUCCESS;
}
