// The headers of the drivers, the internal queue, the job life cycle, dependencies, job arrays
// and virtual machines that the resource-manager layer's units call, in one place.
#pragma once

#include <string>

#include "kuvo.h"

struct krmfunc_t;
struct kclass_t;
struct kjob_t;

// -- driver loaders: each fills only its own entry of KRMFunc

// The Wiki driver: KWikiLoadModule (include/KWiki.h).
#include "KWiki.h"
// The web-services driver: KWSLoadModule (include/KWS.h).
#include "KWS.h"
// Peer schedulers: KMLoadModule (include/KMI.h).
// The PBS family: KRMIModuleLoad (include/KPBS.h).

// -- the internal queue: KS3LoadModule, KS3InitializeLocalQueue (include/KS3Queue.h)
#include "KS3Queue.h"

// -- the web-services driver's power requests

// KWSNodePower (include/KWSINode.h), KWSVMPower (include/KWSIVM.h).
#include "KWSINode.h"
#include "KWSIVM.h"

// -- the job life cycle

// Requeueing a started job: KJobRequeue (include/KJobRequeue.h).
#include "KJobRequeue.h"
// Setting a job's class: KJobSetClass (include/KJobClass.h).
#include "KJobClass.h"
// -- classes, dependencies and job arrays that the workload and cluster queries finish

// Dependency upkeep: KJobSynchronizeDependencies (include/KJobDepend.h); array recount:
// KJobArrayUpdate (include/KJobArray.h).
#include "KJobArray.h"
#include "KJobDepend.h"
// The native driver: KNatLoadModule, KNatRMStart, KNatRMInitialize, KNatDoCommand
// (include/KNat.h).
#include "KNat.h"

// -- the query cycle (KRMUpdate.cpp)

// Pending requests to peer schedulers: KMPeerRequestsArePending (include/KMI.h).
#include "KMI.h"


// Virtual machines are destroyed through the VM library: KVMDirDestroy (include/KVMDir.h).
#include "KVMDir.h"
