// A job life-cycle function (a later subsystem) that preemption calls already
// (src/kuvo/rsv/KJobPreemptPending.cpp), with its final name and signature and the least
// behaviour its caller needs. Main thread only.
#pragma once

#include "kuvo.h"

// Takes J, migrated to a peer scheduler, back into the internal queue (DoClearHolds: its
// migration holds go too). SUCCESS; FAILURE for a null J. EMsg (may be null) is emptied, *SC
// (may be null) set to 0.
int KJobUnMigrate(kjob_t *J, kbool_t DoClearHolds, char *EMsg, int *SC);
