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

// Applies one Wiki job attribute "NAME=value" to J and requirement RQ, as resource manager R
// reported it. The Wiki driver is still to come: FAILURE with the reason in EMsg (may be
// null, KMAX_LINE bytes); J is not changed.
int KWikiJobUpdateAttr(const char *Text, kjob_t *J, kreq_t *RQ, krm_t *R, char *EMsg);

// -- placement and the scheduling cycle

// A job's reservations are released through the reservation library: KRsvDirJobReleaseRsv
// (include/KRsvDir.h).

// KJobIsPreempting: include/KJobPreemptRight.h.

// -- job life cycle

// Adds a dependency of Type on Value (second value SValue, may be null) to J's chain, or
// updates the second value of the same type and value. A job that names itself is refused
// (FAILURE, EMsg when given). BM and the switch are for the life-cycle rules still to come.
// FAILURE for a null J, Value or Type outside the table.
int KJobSetDependency(kjob_t *J, KDependEnum Type, const char *Value, const char *SValue,
                      kbitmap_t *BM, bool Force, char *EMsg);

// -- object variables

// KVariableGetValue: include/KVar.h.
#include "KVar.h"

// KJobWriteVarStats: include/KJobReport.h.
