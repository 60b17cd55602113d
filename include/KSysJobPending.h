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

// Adds O of type OType to virtual container VC. SUCCESS.
int KVCAddObject(kvc_t *VC, void *O, KXMLOTypeEnum OType);

// Creates system jobs for node list NL (one per node when OnePerNode, else one for all) or,
// for KUTCCreateJobs, for TC tasks: name "%s-%d" from Name and the internal queue's next
// number, owner Auth (null: the primary administrator), wall-clock limit WCLimit, job flags
// JFlags. The jobs are appended to *JList (borrowed from the job table). SUCCESS when every
// job was made.
int KUNLCreateJobs(const char *Auth, const knl_t *NL, KSystemJobTypeEnum Type, long WCLimit,
                   const char *Name, const kbitmap_t *JFlags, kbool_t OnePerNode,
                   karray_t *JList);
int KUTCCreateJobs(const char *Auth, int TC, KSystemJobTypeEnum Type, long WCLimit,
                   const char *Name, const kbitmap_t *JFlags, karray_t *JList);

// Gives J its system-job record when it has none. FAILURE for a null J or out of memory.
int KJobCreateSystemData(kjob_t *J);

// Reads system-job record S from its "system" element E. Until system-job documents arrive
// nothing is read: SUCCESS for non-null arguments.
int KJobSystemFromXML(ksysjob_t *S, const kxml_t *E);

// Fills J's first requirement from VM V's configured resources. FAILURE for null arguments
// or a VM without an id.
int KJobPopulateSystemJobData(kjob_t *J, kvm_t *V);

// Gives provisioning job J the provisioning QoS credential. SUCCESS.
int KSysJobAddQOSCredForProvision(kjob_t *J);



