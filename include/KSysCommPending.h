// Functions of neighbouring units that the listener, the request delegation and the pool
// worker call already (src/kuvo/sys/KSysCommPending.cpp).
// Each has its final name and signature and the least behaviour its callers need until its
// owner's version replaces it.
#pragma once

#include "kuvo.h"

struct ksocket_t;
struct krm_t;

// -- resource managers: KRMFindByPeer (include/KRM.h)
#include "KRM.h"
