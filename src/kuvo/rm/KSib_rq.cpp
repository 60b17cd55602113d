// sibling stand-in
#include "KSib_rq.h"

#include "kuvo.h"

// Both calls succeed at once and leave usage and node states untouched.
int KClusterClearUsage() { return SUCCESS; }
int KClusterUpdateNodeState() { return SUCCESS; }
