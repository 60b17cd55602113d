// Functions of other subsystems that a job's update from its resource manager calls
// (src/kuvo/rm/KRMJobUpdatePending.cpp). Each has its final name and the least behaviour the
// update needs until its owner replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// Links the VM-tracking job J to its virtual machine. Nothing to link yet: SUCCESS.
int KTrackingJobVerifyVMPtrs(kjob_t *J);
// kjob_t::UpdateMasterVC (declared with the job record): nothing to create yet, SUCCESS.
