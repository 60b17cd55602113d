// Functions of later subsystems (job model, resource-manager layer, internal queue, server
// queues, SQL store) that the job spool files and the submit journal call already. Each gives
// the least behaviour its callers need until its own subsystem replaces it
// (KCPSpoolReset.cpp). Main thread only unless a function says otherwise.
#pragma once

#include "KObjectRsvDir.h"
#include "kuvo.h"

// -- jobs: the live-job and completed-job tables

// The tables themselves and the move of a job into the completed-job table belong to the job
// library: KJobDirAddCJob (include/KJobDir.h).
// The job's transition record is made through the job library: KJobDirTransition
// (include/KJobDir.h).

// -- job actions and the job-action queue (any thread)

// The record itself: include/KJobAction.h.
#include "KJobAction.h"
// The job-action queue itself: include/KSysQueue.h.
#include "KSysQueue.h"

// -- resource-manager layer and the internal queue

// The internal queue's resource manager and its job counter: KRMDirGetInternal and
// KRMDirJobCounterIncrement (include/KRMDir.h).
#include "KRMDir.h"
// Loading a job record: KRMDirJobPreLoad and KRMDirJobPostLoad (include/KRMDir.h).
// The internal queue's local job table and the drain of the job-action queue:
// KRMDirS3AddLocalJob, KRMDirS3RemoveLocalJob, KRMDirS3ProcessSubmitQueue (include/KRMDir.h).

// -- SQL store: KDBQueryInternalJobsCP (include/KDBCP.h)
#include "KDBCP.h"

// Frees the stand-in tables and queue (tests start from this default).
void KCPSpoolPendingReset();
