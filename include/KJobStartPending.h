// Functions of the job life cycle, system jobs and simulation that the job start calls
// already (src/kuvo/rsv/KJobStartPending.cpp). Each has its final name and the least
// behaviour the start needs until its own subsystem replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// -- migration from the internal queue

// Migration itself: KJobMigrate (include/KJobMigrate.h).
#include "KJobMigrate.h"

// Recording why a migration failed: KJobProcessMigrateFailure (include/KJobProcess.h).
#include "KJobProcess.h"

// -- system jobs

// The start and failure of system jobs: KSysJobStart, KSysJobProcessFailure
// (include/KSysJobLife.h).
#include "KSysJobLife.h"

// The VM-tracking link-up: KJobLinkUpVMTrackingJob (include/KSysJobPAction.h).
#include "KSysJobPAction.h"

// -- node power

// The power need of node lists: KUNLNeedsPower (include/KSysJobSubmit.h).
#include "KSysJobSubmit.h"

// -- job arrays

// The partition lock and state mirroring of arrays: KJobArrayLockToPartition,
// KJobArrayUpdateJobInfo (include/KJobArray.h).
#include "KJobArray.h"

// -- simulation

