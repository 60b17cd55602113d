// Functions of later subsystems that the trigger actions call, under their final names; the
// stand-in bodies (src/kuvo/trig/KTrigPending.cpp) do nothing until their owners land.
#pragma once

#include "kuvo.h"

// Plans the virtual-machine migrations of policy MigrationType (a manual run) and, unless
// EvalOnly, performs them; XML and S (may be null) for a client's report. Stand-in: nothing
// is planned, FAILURE.
int KUIVMCtlPlanMigrations(KVMMigrationPolicyEnum MigrationType, kbool_t EvalOnly, kbool_t XML,
                           ksocket_t *S);

// -- virtual containers

// Container variables and the metric average: include/KVCVar.h.
#include "KVCVar.h"
