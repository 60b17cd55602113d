// Services of later subsystems that generating system jobs calls already
// (KSysJobPending.cpp): the system-job submission and life cycle, the internal queue, the
// accounting manager, triggers, virtual machines and containers, and the action lists. Each
// gives the least behaviour the generators need until its own subsystem replaces it. Main
// thread only.
#pragma once

#include "kuvo.h"

struct knode_t;
struct kvm_t;

// The internal job queue: KRMDirAddInternal (include/KRMDir.h).
#include "KRMDir.h"

// Submitting a job document to the internal queue: KRMDirS3JobSubmit (include/KRMDir.h).

// Dependency text: KJobAddDependency (include/KJobDepend.h).
#include "KJobDepend.h"

// Container membership: KVCDirAddObject (include/KVCDir.h).
#include "KVCDir.h"

// The system-job record: KJobCreateSystemData, KJobSystemFromXML (include/KSysJobRecord.h).
#include "KSysJobRecord.h"

// Bulk submission, kind data and the provisioning QoS: KUNLCreateJobs, KUTCCreateJobs,
// KJobPopulateSystemJobData, KSysJobAddQOSCredForProvision (include/KSysJobSubmit.h).
#include "KSysJobSubmit.h"
