// Job services still to come that loading a job calls already (include/KJobLoadPending.h).
#include "KJobLoadPending.h"

#include "KUStr.h"

static kjobloadhooks_t __KJobLoadHooks{}; // tests only

void KJobLoadPendingSetHooks(const kjobloadhooks_t *Hooks)
{
  __KJobLoadHooks = (Hooks != nullptr) ? *Hooks : kjobloadhooks_t{};
}

// Job evaluation is still to come: every job passes.
int KJobEval(kjob_t *J, krm_t *SubmitRM, krm_t *DestRM, char *EMsg, KAllocRejEnum *Reason)
{
  if (__KJobLoadHooks.Eval != nullptr)
    return __KJobLoadHooks.Eval(J, SubmitRM, DestRM, EMsg, Reason);
  KUEMsg(EMsg, "%s", "");
  if (Reason != nullptr)
    *Reason = karNONE;
  return (J == nullptr) ? FAILURE : SUCCESS;
}

// Class selection and remapping are still to come: a job without a class gets its submit
// manager's default class.
int KJobGetClass(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (J->Credential.C == nullptr && J->SubmitRM != nullptr)
    J->Credential.C = J->SubmitRM->DefaultC;
  return SUCCESS;
}

// Restricted attributes are still to come: nothing is refused.
int KJobProcessRestrictedAttrs(kjob_t *J, char *EMsg)
{
  if (__KJobLoadHooks.ProcessRestrictedAttrs != nullptr)
    return __KJobLoadHooks.ProcessRestrictedAttrs(J, EMsg);
  return (J == nullptr) ? FAILURE : SUCCESS;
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
