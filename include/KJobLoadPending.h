// Job services still to come that loading a job from a resource manager calls already.
// Each gives the least behaviour its callers need until its own
// subsystem replaces it. Main thread only. Evaluation, class selection and restricted
// attributes: include/KJobEval.h, include/KJobClass.h, include/KJobRestrict.h.
#pragma once

#include "kuvo.h"

// The VM-tracking link check: KTrackingJobVerifyVMPtrs (include/KSysJobPAction.h).
#include "KSysJobPAction.h"

// -- virtual containers

// Containers are made and set through KVCDirAllocate and KVCDirSetAttr (include/KVCDir.h).
#include "KVCDir.h"
