// Functions of later subsystems that the partition units call already. Each gives the least
// behaviour its callers need until its own subsystem replaces it (KParPending.cpp).
#pragma once

#include "KStat.h"
#include "kuvo.h"

// KStatPDestroy: include/KStat.h.

// Fairshare trees are freed through KFSDirTreeFree (include/KFSDir.h).

// KNPrioFree: include/KNPrio.h.

// -- jobs

// Job records are freed through the job library: KJobDirDestroy (include/KJobDir.h).

// The live-job table is walked through KJobDirIterInit and KJobDirTableIterate (include/KJobDir.h).

// KParLoadConfig: include/KParCfg.h.

// A bare job record with one requirement, for templates: *JP (owned by the caller, freed
// with KJobDestroy) is made when it holds none; its first requirement gets its processor
// clock reset and node-set blocking not set, and is handed back in *RQP (may be null).
// FAILURE for a null JP or when out of memory.
int KJobAllocBase(kjob_t **JP, kreq_t **RQP);
#define KJOB_BASE_NAME "[base]" // name of a base record made by KJobAllocBase
