// Where the trigger actions find the functions of later subsystems they call.
#pragma once

#include "kuvo.h"

// Policy-driven migration on behalf of a trigger: KVMDirCtlPlanMigrations (include/KVMDir.h).

// -- virtual containers

// Container variables and the metric average: include/KVCVar.h.
#include "KVCVar.h"
