// Functions of later subsystems that the native driver calls already (src/kuvo/rm/
// KNatPending.cpp): the virtual-machine tables and the simulator's workload. Each has its
// final name and signature and the least behaviour the driver needs.
#pragma once

#include "kuvo.h"

#include "KWikiVM.h" // KWikiVMUpdate, which the driver applies machine reports with

// The machine tables: KVMDirAdd, KVMDirFindCompleted (include/KVMDir.h); KVMTransition:
// include/KSysJobVMPending.h.
#include "KVMDir.h"
#include "KSysJobVMPending.h"
// Replaces the workload query of R in simulation mode with the simulator's jobs.
int KSimWorkloadUpdate(krm_t *R);
