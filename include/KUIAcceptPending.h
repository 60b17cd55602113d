// Functions of neighbouring units that the client-service phase, the pending transactions
// and the requestor access call already (src/kuvo/sys/KUIAcceptPending.cpp). Each has its
// final name and signature and the least behaviour its callers need until its owner's
// version replaces it.
#pragma once

#include "kuvo.h"

struct ksocket_t;

#include "KSysQueue.h" // KSysDequeueSocket

// -- resource-manager loads

// The next scheduled event comes from the reservation library: KRsvDirGetNextEvent
// (include/KRsvDir.h).

// The threaded resource-manager queries: KRMDirGetData, KRMDirThreadedQueriesAreDone
// (include/KRMDir.h).

