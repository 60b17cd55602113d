// Functions of later subsystems (the analytics message store, simulation)
// that the node status checks and the post-processing of resource-manager reports call
// already (src/kuvo/node/KNodeStatPending.cpp). Each has its final name and signature and
// the least behaviour its callers need until its own subsystem replaces it.
#pragma once

#include "kuvo.h"
#include "KVMDir.h"

namespace Json {
class Value;
}

// Analytics messages go through KBusDirSendToPellune (include/KBusDir.h).

