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

// Launches the action of system job J; Response (may be null) gets its answer. The actions
// are still to come: nothing is launched, SUCCESS for a system job; FAILURE with "not a
// system job" in EMsg (may be null) otherwise.
int KSysJobStart(kjob_t *J, char *Response, char *EMsg);

// Handles a failed power or reset system job. The node failure marks and the dependants'
// release are still to come: nothing changes. FAILURE only for a null J.
int KSysJobProcessFailure(kjob_t *J);

// Links VM-tracking system job J to its VM; *StartJob (may be null) tells whether the start
// may go on. The VM lookup is still to come: a job with kjfVMTracking may start (SUCCESS);
// any other gets FAILURE with *StartJob false.
int KJobLinkUpVMTrackingJob(kjob_t *J, bool *StartJob);

// -- node power

// True when a node of NL must be powered on before a job can use it (its power state is
// off).
bool KUNLNeedsPower(const knl_t &NL);

// -- job arrays

// The partition lock and state mirroring of arrays: KJobArrayLockToPartition,
// KJobArrayUpdateJobInfo (include/KJobArray.h).
#include "KJobArray.h"

// -- simulation

// Tells the workload simulation that J started. The simulation is still to come: nothing to
// do. FAILURE only for a null J.
int KSimJobPostStart(kjob_t *J);
