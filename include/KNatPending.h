// Functions of later subsystems that the native driver calls already (src/kuvo/rm/
// KNatPending.cpp): the virtual-machine tables and the simulator's workload. Each has its
// final name and signature and the least behaviour the driver needs.
#pragma once

#include "kuvo.h"

#include "KWikiVM.h" // KWikiVMUpdate, which the driver applies machine reports with

// *VMP becomes the machine of id Id, created when none exists. FAILURE, *VMP null, when it
// can be neither found nor created.
int KVMAdd(const char *Id, kvm_t **VMP);
// KVMFindCompleted, KVMTransition: include/KSysJobVMPending.h.
#include "KSysJobVMPending.h"
