// Functions of other subsystems that the reservation library calls already
// (src/kuvo/rsv/KRsvLifePending.cpp): the node's event summary and cache sweep, node-list
// release, transition records, credential locks,
// triggers, standing reservations, placement and the
// resource-manager side of a system job's end. Each has its final name and the least
// behaviour its callers need until its own subsystem replaces it. Main thread only.
#pragma once

#include "KRsvTrans.h" // KRsvTransition
#include "kuvo.h"

// -- nodes


// -- reservation node lists

// -- requirements: the processor count of a requirement, KReqGetPC (include/KReq.h).
#include "KReq.h"

// -- transition records, credential locks, triggers, standing reservations

// KACLMergeMaster: include/KRsvCredLock.h; KACLCheckGridSandbox: include/KACL.h.
#include "KACL.h"
#include "KRsvCredLock.h"
// The standing reservation a job's reservation overlaps: KJobGetOverlappingSRsvs
// (include/KJobMRRange.h).

// -- placement

// The range search and its selection: KJobGetRange, KJobSelectFRL (include/KJobGetRange.h).
// -- the end of a system job

// A job's update from its manager: KRMDirJobPreUpdate, KRMDirJobPostUpdate (include/KRMDir.h).
// The end of a job, completed or removed: include/KJobProcess.h.
#include "KJobReqMatch.h"
#include "KJobProcess.h"

// -- earliest start of a job: KJobGetEStartTime (include/KJobEStart.h).

// -- grid sandboxes and charge rates

// The charge rate of a node: KNodeGetChargeRate (include/KNodeStat.h).

// -- trigger templates

// Trigger lists are copied and cleared through include/KTrigDir.h.
#include "KTrigDir.h"

// -- job start: KJobStart (include/KJobStart.h).

// -- virtual machines and the client job queue

#include "KUIQRemove.h" // KUIQRemoveJob
