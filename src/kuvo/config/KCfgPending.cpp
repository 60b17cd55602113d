// Stand-ins for subsystems that are not built yet: the attribute setter of the
// accounting manager.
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

