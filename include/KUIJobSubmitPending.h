// Functions of other subsystems that job submission calls already
// (src/kuvo/ui/KUIJobSubmitPending.cpp). Each has its final name and signature and the least
// behaviour submission needs until its owner replaces it. Main thread only.
#pragma once

#include <map>
#include <string>

#include "KUIJobModifyPending.h" // KQOSValidateFairshare
#include "kuvo.h"

// Checks J against its credentials' total limits; FAILURE with a reason in EMsg (may be
// null). The credential totals are still to come: SUCCESS.
int KCredCheckTotals(kjob_t *J, char *EMsg);

// Registers a create action for J with the accounting manager, with the override properties
// Overrides (may be null). FAILURE with a message in EMsg. The accounting manager is still to
// come: as without one, SUCCESS.
int KAMJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                         char *EMsg);
