// Stand-ins for functions of later subsystems that the node status checks and the
// post-processing of resource-manager reports call (see include/KNodeStatPending.h).
#include "KNodeStatPending.h"

#include "KUStr.h"

// Simulation is still to come: the node keeps what its managers reported.
int KSimNodeUpdate(knode_t *N) { return (N == nullptr) ? FAILURE : SUCCESS; }
