// Stand-ins for subsystems that were not built yet (include/KCfgPending.h).
//
// Nothing is defined here any more: every owner has landed and the header only forwards to the
// owners' headers. The unit goes once its includers include those headers directly.
#include "KCfgPending.h"

#include <cstdio>
#include <cstring>

#include "KUBitmap.h"
#include "kuvo-global.h"


// -- owners still to come (weak: each owner's definition replaces its stand-in)

#define KPENDING __attribute__((weak))




// The default credentials are created by the credential subsystem, still to come.
// Fairshare groups are collected by the credential subsystem, still to come.
// ADMINCFG lines are applied by the administrator roles, still to come.

