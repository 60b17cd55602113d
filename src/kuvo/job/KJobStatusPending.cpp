// Services of later subsystems still to come (include/KJobStatusPending.h).
#include "KJobStatusPending.h"


int KVCGrabVarsInHierarchy(kln_t *, khash_t *Vars, bool)
{
  // Container variables join with virtual containers: there are none to copy yet.
  return (Vars == nullptr) ? FAILURE : SUCCESS;
}
