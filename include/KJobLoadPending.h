// Job services still to come that loading a job from a resource manager calls already
// (KJobLoadPending.cpp). Each gives the least behaviour its callers need until its own
// subsystem replaces it. Main thread only. Evaluation, class selection and restricted
// attributes: include/KJobEval.h, include/KJobClass.h, include/KJobRestrict.h.
#pragma once

#include "kuvo.h"

// The VM-tracking link check: KTrackingJobVerifyVMPtrs (include/KSysJobPAction.h).
#include "KSysJobPAction.h"

// -- virtual containers

// Creates and registers a container (name Name, or a generated one when null) into *VCP.
// Until the container table exists none can be made: *VCP null, FAILURE.
int KVCAllocate(kvc_t **VCP, const char *Description, const char *Name);

// Sets attribute A of VC from Value (format Format, mode Mode). Until containers land only
// what the job model reads back is kept: OWNER and CREATEJOB as strings, and the FLAGS words
// "DESTROYWHENEMPTY" and "DESTROYOBJECTS" (added). Other attributes change nothing.
// FAILURE for a null VC or Value.
int KVCSetAttr(kvc_t *VC, KVCAttrEnum A, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode);
