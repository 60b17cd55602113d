// Stand-ins for the drivers and the internal queue (include/KRMPending.h).
#include "KRMPending.h"

#include <cstdlib>

#include "KRMFunc.h"
#include "KRMJob.h"
#include "KUHash.h"
#include "kuvo-global.h"
#include "KUStr.h"

// The web-services driver is still to come: its entry stays empty.
int KWSLoadModule(krmfunc_t *F) { return (F != nullptr) ? SUCCESS : FAILURE; }

