// sibling stand-in
#include "KSib_nodelist.h"

// Only checks both pointers for null; node and state stay unchanged.
int KNodeAdjustState(knode_t *N, KNodeStateEnum *State) { return (N != nullptr && State != nullptr) ? SUCCESS : FAILURE; }
