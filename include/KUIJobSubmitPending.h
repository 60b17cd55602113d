// Functions of other subsystems that job submission calls already
// (src/kuvo/ui/KUIJobSubmitPending.cpp). Each has its final name and signature and the least
// behaviour submission needs until its owner replaces it. Main thread only.
#pragma once

#include <map>
#include <string>

#include "KCredTotals.h"         // KCredCheckTotals
#include "KQOSAccess.h"          // KQOSValidateFairshare
#include "KUIJobModifyPending.h"
#include "kuvo.h"

// Registers a create action for J with the accounting manager, with the override properties
// Overrides (may be null). FAILURE with a message in EMsg. The accounting manager is still to
// come: as without one, SUCCESS.
int KAMJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                         char *EMsg);
