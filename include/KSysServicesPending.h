// Services of other parts of the server that the server process calls before those parts
// exist. Each gives the least behaviour its callers need until its owner replaces it.
#pragma once

#include "kuvo.h"

#include "KCache.h" // KCacheLockAll

#include "KUITransaction.h" // KUIProcessTransactions

// Resource-manager events: KRMDirCheckEvents (include/KRMDir.h).

// TRUE when the accounting manager's response queue is not empty.
kbool_t KAMCheckEvents();
