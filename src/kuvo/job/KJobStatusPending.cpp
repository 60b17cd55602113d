// Services of later subsystems still to come (include/KJobStatusPending.h).
#include "KJobStatusPending.h"

#include "KUStr.h"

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

static kuijobsetattrfn_t __OpsUIJobSetAttr = nullptr; // tests; main thread

void KJobOpsSetUIJobSetAttr(kuijobsetattrfn_t Fn)
{
  __OpsUIJobSetAttr = Fn;
}

int __KUIJobSetAttr(kjob_t *J, KJobAttrEnum Attr, const char *Value, const char *Op,
                    const char *SubAttr, const char *User, char *Msg)
{
  if (__OpsUIJobSetAttr != nullptr)
    return __OpsUIJobSetAttr(J, Attr, Value, Op, SubAttr, User, Msg);
  // The job-modify request path joins with the job commands.
  KUEMsg(Msg, "job modification not available");
  return FAILURE;
}
