// Functions of later subsystems that the scheduling pass calls already
// (src/kuvo/rm/KSchedPassPending.cpp), under their final names and signatures.
#pragma once

#include "kuvo.h"

#include "KTrigDir.h" // KTrigDirFailIncomplete, which the pass calls after a restart
// Adds to *IntendedMigrations the virtual-machine migrations that policy Type asks for;
// IsManual marks a migration an administrator requested.
int PlanVMMigrations(KVMMigrationPolicyEnum Type, kbool_t IsManual, kln_t **IntendedMigrations);
