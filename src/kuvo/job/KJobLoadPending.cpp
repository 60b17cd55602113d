// Job services still to come that loading a job calls already (include/KJobLoadPending.h).
#include "KJobLoadPending.h"

static kjobloadhooks_t __KJobLoadHooks{}; // tests only

void KJobLoadPendingSetHooks(const kjobloadhooks_t *Hooks)
{
  __KJobLoadHooks = (Hooks != nullptr) ? *Hooks : kjobloadhooks_t{};
}

// VM-tracking jobs are still to come: there is nothing to link.
int KTrackingJobVerifyVMPtrs(kjob_t *J)
{
  return (J == nullptr) ? FAILURE : SUCCESS;
}

// Virtual containers with masters are still to come: no container has another master.
int kjob_t::UpdateMasterVC()
{
  if (__KJobLoadHooks.UpdateMasterVC != nullptr)
    return __KJobLoadHooks.UpdateMasterVC(this);
  return SUCCESS;
}
