// Stand-ins of node provisioning (include/KNodeProvisionPending.h).
#include "KNodeProvisionPending.h"

// Provisioning-driven node access is still to come: no job needs a node to itself for it.
int KNodeGetAdaptiveAccessPolicy(const knode_t *N, const kjob_t *J, const kreq_t *,
                                 KNodeAccessPolicyEnum *Policy)
{
  return (N == nullptr || J == nullptr || Policy == nullptr) ? FAILURE : SUCCESS;
}
