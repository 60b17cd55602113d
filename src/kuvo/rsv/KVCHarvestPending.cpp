// Stand-ins of virtual-container functions the per-iteration check calls
// (include/KVCHarvestPending.h).
#include "KVCHarvestPending.h"

#include "kuvo.h"

// Virtual containers are still to come: none is ever queued for harvesting.
int KVCHarvestVCs() { return SUCCESS; }
