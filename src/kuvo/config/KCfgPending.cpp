// Stand-ins for subsystems that are not built yet: the attribute setter of the
// accounting manager.
#include "KCfgPending.h"

#include <cstdio>
#include <cstring>

#include "KUBitmap.h"
#include "kuvo-global.h"


// -- owners still to come (weak: each owner's definition replaces its stand-in)

#define KPENDING __attribute__((weak))



// Simulation parameters are applied by the simulator, still to come.
KPENDING int KSimProcessOConfig(void *, KCfgParamEnum, int, double, char *, char **) { return SUCCESS; }

// The default credentials are created by the credential subsystem, still to come.
// Fairshare groups are collected by the credential subsystem, still to come.
// ADMINCFG lines are applied by the administrator roles, still to come.

