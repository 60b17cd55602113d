// Functions of later subsystems that the Wiki records call already
// (src/kuvo/rm/KWikiPending.cpp). Each has its final name and signature and the least
// behaviour its callers need until its own subsystem replaces it. Main thread.
#pragma once

#include <string>

#include "kuvo.h"

// -- virtual machines

// The machine record's report steps, managers, parent, attributes, metrics and host-list
// rewrite are reached through the VM library (include/KVMDir.h).
#include "KVMDir.h"

// Tracking jobs and placeholder reservations (still to come). Each fails for a null V.
// Keeps V's tracking job on V's node, OS, processors and memory.
int KVMUpdateVMTracking(kvm_t *V);
// Keeps the placeholder reservation of a machine without a tracking job.
int KVMUpdateOutOfBandRsv(kvm_t *V);
// KVMTransition: include/KSysJobVMPending.h.
#include "KSysJobVMPending.h"

