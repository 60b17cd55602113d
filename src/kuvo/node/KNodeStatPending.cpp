// Stand-ins for functions of later subsystems that the node status checks and the
// post-processing of resource-manager reports call (see include/KNodeStatPending.h).
#include "KNodeStatPending.h"

#include "KUStr.h"

// The analytics message store is still to come: nothing is stored.
int KSendToPellune(const char *, const Json::Value &, KXMLOTypeEnum) { return SUCCESS; }

// Simulation is still to come: the node keeps what its managers reported.
int KSimNodeUpdate(knode_t *N) { return (N == nullptr) ? FAILURE : SUCCESS; }
