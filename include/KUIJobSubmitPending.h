// Functions of other subsystems that job submission calls already
// (src/kuvo/ui/KUIJobSubmitPending.cpp). Each has its final name and signature and the least
// behaviour submission needs until its owner replaces it. Main thread only.
#pragma once

#include <map>
#include <string>

#include "kuvo.h"

// Checks J against its credentials' total limits; FAILURE with a reason in EMsg (may be
// null). The credential totals are still to come: SUCCESS.
int KCredCheckTotals(kjob_t *J, char *EMsg);

// SUCCESS when J's credentials with QoS Q are valid in the fairshare tree. The fairshare
// tree check is still to come: SUCCESS.
int KQOSValidateFairshare(kjob_t *J, kqos_t *Q);

// Registers a create action for J with the accounting manager, with the override properties
// Overrides (may be null). FAILURE with a message in EMsg. The accounting manager is still to
// come: as without one, SUCCESS.
int KAMJobValidateCreate(kjob_t *J, const std::map<std::string, std::string> *Overrides,
                         char *EMsg);

// Cancels the job named by the "job" attribute of queued action JA for its user. Job control
// is still to come: the action is dropped, SUCCESS.
int KUIJobCancelFromQueue(kjob_action_t *JA);
