// Services of later subsystems still to come (include/KJobStatusPending.h).
#include "KJobStatusPending.h"


bool KUNLNeedsOSProvision(int, bool, const knl_t &, KSystemJobTypeEnum *ProvTypeP)
{
  // Node provisioning joins with system jobs: until then no node needs it.
  if (ProvTypeP != nullptr)
    *ProvTypeP = ksjtNONE;
  return false;
}

int KVCGrabVarsInHierarchy(kln_t *, khash_t *Vars, bool)
{
  // Container variables join with virtual containers: there are none to copy yet.
  return (Vars == nullptr) ? FAILURE : SUCCESS;
}
