// sibling stand-in
#include "KClusterAResInt.h"

// The search step succeeds on every call, so ListedCount alone decides whether the result step
// succeeds.
void __KClusterAResHead(kclusterares_t &) {}

int __KClusterAResSearch(kclusterares_t &, char *) { return SUCCESS; }

int __KClusterAResResult(kclusterares_t &C, char *) { return (C.ListedCount > 0) ? SUCCESS : FAILURE; }
