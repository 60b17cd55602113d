// Functions of later subsystems (virtual containers, node power, reservation and job control, system-job generation) that the dependency
// evaluator and the generic-event actions call already. Each gives the
// least behaviour its callers need until its own subsystem replaces it.
#pragma once

#include "kuvo.h"

struct karray_t;
struct kln_t;
struct knl_t;
struct kvc_t;

// -- virtual containers

// Container variables: KVCDirSearchForVar (include/KVCDir.h).
#include "KVCDir.h"

// -- nodes


// -- system jobs


// -- job life cycle and the accounting manager

// Cancelling a job: include/KJobCancel.h.

// The return of a started job to the idle queue: include/KJobProlog.h.

// Fallback account and QoS: KJobApplyFallback (include/KJobFB.h).
#include "KJobFB.h"

// Failures of the accounting manager are recorded through KAMDirSetFailure (include/KAMDir.h).
