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

// Tracking jobs, placeholder reservations and cache copies of machines: KVMDirUpdateVMTracking,
// KVMDirUpdateOutOfBandRsv, KVMDirTransition (include/KVMDir.h).

