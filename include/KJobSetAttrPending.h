// Functions of later subsystems that the job attribute writer calls already
// (src/kuvo/job/KJobSetAttrPending.cpp): the Wiki job
// attributes, job reservations, preemption, job dependencies, object variables and the
// job's variable statistics. Each has its final name and signature and the least behaviour
// its callers need until its own subsystem replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// -- resource managers

// The resource-manager extension text: KRMDirJobProcessExtensionString (include/KRMDir.h).

// -- the Wiki protocol

// One Wiki job attribute: KRMDirWikiJobUpdateAttr (include/KRMDir.h).

// -- placement and the scheduling cycle

// A job's reservations are released through the reservation library: KRsvDirJobReleaseRsv
// (include/KRsvDir.h).

// KJobIsPreempting: include/KJobPreemptRight.h.

// -- job life cycle

// Dependencies: KJobSetDependency (include/KJobDepend.h).
#include "KJobDepend.h"

// -- object variables

// KVariableGetValue: include/KVar.h.
#include "KVar.h"

// KJobWriteVarStats: include/KJobReport.h.
