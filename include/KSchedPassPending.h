// Functions of later subsystems that the scheduling pass calls already
// (src/kuvo/rm/KSchedPassPending.cpp), under their final names and signatures.
#pragma once

#include "kuvo.h"

// Fails the triggers whose actions were left unfinished when the server stopped.
#include "KTrigDir.h" // KTrigDirFailIncomplete
// Adds to *IntendedMigrations the virtual-machine migrations that policy Type asks for;
// IsManual marks a migration an administrator requested.
int PlanVMMigrations(KVMMigrationPolicyEnum Type, kbool_t IsManual, kln_t **IntendedMigrations);
