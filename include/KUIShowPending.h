// Accounting-manager services the resource-manager control handlers call that other
// libraries still have to provide (src/kuvo/ui/KUIShowPending.cpp). Each gives the least
// behaviour its callers need until its owner lands. Main thread unless a line says otherwise.
#pragma once

#include "kuvo.h"

// -- accounting manager

// Asks the accounting server for its version. Stand-in: FAILURE (no answer); SC (may be null)
// set to kscNoError.
int KAMPing(KStatusCodeEnum *SC);
// Refreshes users' accounts from the accounting manager. Stand-in: FAILURE with a message.
int KAMUpdateCredentials(char *EMsg);
// Refreshes KAM.AccountBalanceCache. Stand-in: FAILURE with a message.
int KAMUpdateAccountBalanceCache(char *EMsg);
