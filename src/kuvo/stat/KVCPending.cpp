// Stand-ins for virtual-container functions the statistics call (include/KVCPending.h).
#include "KVCPending.h"

// Virtual containers and their throttling policies are still to come: nothing to clear.
int KVCStatClearUsage(kbool_t, kbool_t, kbool_t) { return SUCCESS; }
