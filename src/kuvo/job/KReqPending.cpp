// Stand-ins of the placement subsystem (include/KReqPending.h).
#include "KReqPending.h"

#include "kuvo-global.h"

// Node-level policies and the job's own default are still to come: the requirement's,
// the partition's or the scheduler's policy applies.
int KJobGetNAPolicy(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knode_t *,
                    KNodeAccessPolicyEnum *NAP)
{
  if (NAP != nullptr)
    *NAP = knacNONE;
  if (J == nullptr || NAP == nullptr)
    return FAILURE;
  if (RQ != nullptr && RQ->NAccessPolicy != knacNONE)
    *NAP = RQ->NAccessPolicy;
  else if (P != nullptr && P->NAccessPolicy != knacNONE)
    *NAP = P->NAccessPolicy;
  else
    *NAP = KSched.DefaultNAccessPolicy;
  return SUCCESS;
}
