// Services of the virtual-machine and container subsystem that system jobs call already
// (src/kuvo/job/KSysJobVMPending.cpp). Each has its final name and the least behaviour its
// callers need until its owner lands. Main thread only.
#pragma once

#include "kuvo.h"

struct kxml_t;

// Container copies for the object cache: KVCDirTransition (include/KVCDir.h).
#include "KVCDir.h"
// How many more machine migrations may start now (Limited: planner's own ceiling).
int CalculateMaxVMMigrations(bool Limited);
// Exports a copy of V to the object cache.
int KVMTransition(kvm_t *V);
// Removal checks, failure details, completed machines, ids and the requested-id table
// KVMIDHT: include/KVMDir.h.
#include "KVMDir.h"
