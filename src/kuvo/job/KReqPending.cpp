// Stand-ins of the placement subsystem (include/KReqPending.h) and of the node-set ranking
// of the SMP aggregates that waits for it (include/KSMP.h).
#include "KReqPending.h"

#include "KSMP.h"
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

// Node-set selection is still to come: no feature set is chosen, so no position is found.
int KSMPGetMinLossIndex(const kjob_t *, char *const *, const int *, const knl_t *, long)
{
  return -1;
}

// Node-board counts of placement are still to come: no share of an aggregate is known.
double KSMPNodeGetJobUse(const knode_t *, const kjob_t *, long)
{
  return -1.0;
}
