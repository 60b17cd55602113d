// Stand-ins of later subsystems the internal queue's workload query calls
// (KS3QueuePending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// One poll of system job J: sets *State to the state the job should take now. FAILURE for a
// missing J, system-job record or State.
int KSysJobUpdate(kjob_t *J, KJobStateEnum *State);
