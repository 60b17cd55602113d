// Stand-ins of the node-set ranking of the SMP aggregates that waits for placement
// (include/KSMP.h).
#include "KSMP.h"

#include "kuvo-global.h"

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
