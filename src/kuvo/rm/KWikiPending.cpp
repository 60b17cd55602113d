// Functions of later subsystems that the Wiki records call already (include/KWikiPending.h).
#include "KWikiPending.h"

#include <algorithm>
#include <cstring>

#include "kuvo-global.h"

// Tracking jobs and placeholder reservations are still to come: nothing to do yet.
int KVMUpdateVMTracking(kvm_t *V) { return (V != nullptr) ? SUCCESS : FAILURE; }
int KVMUpdateOutOfBandRsv(kvm_t *V) { return (V != nullptr && V->N != nullptr) ? SUCCESS : FAILURE; }

