// Where system jobs find the virtual-machine and container services they call. Main thread
// only.
#pragma once

#include "kuvo.h"

struct kxml_t;

// Container copies for the object cache: KVCDirTransition (include/KVCDir.h).
#include "KVCDir.h"
// Copies of machines for the object cache: KVMDirTransition (include/KVMDir.h).
// Removal checks, failure details, completed machines, ids and the requested-id table
// KVMIDHT: include/KVMDir.h.
#include "KVMDir.h"
