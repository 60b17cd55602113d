// Services of the virtual-machine and container subsystem that system jobs call already
// (src/kuvo/job/KSysJobVMPending.cpp). Each has its final name and the least behaviour its
// callers need until its owner lands. Main thread only.
#pragma once

#include "kuvo.h"

struct kxml_t;

// Hands container VC's record to the object cache. SUCCESS.
int KVCTransition(kvc_t *VC);
// Copies of machines for the object cache: KVMDirTransition (include/KVMDir.h).
// Removal checks, failure details, completed machines, ids and the requested-id table
// KVMIDHT: include/KVMDir.h.
#include "KVMDir.h"
