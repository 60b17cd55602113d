// sibling stand-in
#include "KSib_usage.h"

#include "kuvo.h"

// Reports SUCCESS without reading or changing the node.
int KNodeUpdatePowerUsage(knode_t *) { return SUCCESS; }
