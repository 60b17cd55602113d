// Job life-cycle calls the reserved-job pass makes before their own subsystem exists
// (src/kuvo/rsv/KQueueRJobsPending.cpp). Main thread only.
#pragma once

#include "kuvo.h"

// For a reserved preemptor J whose reservation has nodes, requeues the restartable preemptees
// running there when the requeue policy and KSched.RequeueRecoveryRatio allow; TRUE when it
// did. The requeue of preemptees for a reservation is still to come: FALSE, nothing changed.
kbool_t KJobShouldRequeue(kjob_t *J, kpar_t *P, kbool_t DoRequeue);
