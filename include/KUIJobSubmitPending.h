// Functions of other subsystems that job submission calls already
// (the headers named below). Each has its final name and signature and the least
// behaviour submission needs until its owner replaces it. Main thread only.
#pragma once

#include <map>
#include <string>

#include "KCredTotals.h"         // KCredCheckTotals
#include "KQOSAccess.h"          // KQOSValidateFairshare
#include "KUIJobModifyPending.h"
#include "kuvo.h"

// The accounting manager's create-time validation: KAMDirJobValidateCreate (include/KAMDir.h).
#include "KAMDir.h"
