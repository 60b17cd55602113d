// Stand-ins for functions of later subsystems that the node status checks and the
// post-processing of resource-manager reports call (see include/KNodeStatPending.h).
#include "KNodeStatPending.h"

#include "KUStr.h"

