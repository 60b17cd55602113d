// Functions of later subsystems that the native driver calls already (src/kuvo/rm/
// KNatPending.cpp): the virtual-machine tables, the Wiki machine record and the simulator's
// workload. Each has its final name and signature and the least behaviour the driver needs.
#pragma once

#include "kuvo.h"

// *VMP becomes the machine of id Id, created when none exists. FAILURE, *VMP null, when it
// can be neither found nor created.
int KVMAdd(const char *Id, kvm_t **VMP);
// *VMP becomes the completed machine of id Id. FAILURE, *VMP null, when there is none.
int KVMFindCompleted(const char *Id, kvm_t **VMP);
// Applies the attribute text String, reported by RM (may be null), to machine V. EMsg (may
// be null, KMAX_LINE bytes) gets the first attribute error.
int KWikiVMUpdate(kvm_t *V, const char *String, krm_t *RM, char *EMsg = nullptr);
// Replaces the workload query of R in simulation mode with the simulator's jobs.
int KSimWorkloadUpdate(krm_t *R);
