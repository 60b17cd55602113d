// Process-wide records and tables. Each global lives in one unit and has a reset function
// that restores its start-up value, so tests start from defaults.
#pragma once

#include "kuvo.h"

// ---------------------------------------------------------------------------------------
// Scheduler record
// ---------------------------------------------------------------------------------------

extern ksched_t KSched; // main thread writes; defined in KSched.cpp

// Restores KSched to a fresh, value-initialised record.
void KSchedReset();

// ---------------------------------------------------------------------------------------
// Core library globals (log, memory tracker, registries)
// ---------------------------------------------------------------------------------------


// ---------------------------------------------------------------------------------------
// Later subsystems
// ---------------------------------------------------------------------------------------

// The resource-manager table; a slot with an empty Name ends the used part. Main thread
// only; defined in KRMPending.cpp until the resource-manager layer owns it.
extern krm_t KRM[KMAX_RM];
void KRMTableReset(); // empties every slot
