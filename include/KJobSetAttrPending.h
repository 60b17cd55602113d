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

// Resolves the variable reference Ref ("$$NAME", or "NAME") for J into Buf (BufSize bytes).
// The object-variable service is still to come: only J's own variables are looked up.
// FAILURE when not found, for null arguments or a value that does not fit.
int KVariableGetValue(const kjob_t *J, const char *Ref, char *Buf, int BufSize);

// KJobWriteVarStats: include/KJobReport.h.
