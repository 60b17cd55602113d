// Services of other parts of the server that the server process calls before those parts
// exist. Each gives the least behaviour its callers need until its owner replaces it.
#pragma once

#include "kuvo.h"

#include "KCache.h" // KCacheLockAll

#include "KUITransaction.h" // KUIProcessTransactions

// Resource-manager events: KRMDirCheckEvents (include/KRMDir.h).

// The accounting manager's waiting answers: KAMDirCheckEvents (include/KAMDir.h).
#include "KAMDir.h"
