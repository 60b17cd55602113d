// Job signals the node runtime sends before the resource-manager drivers exist
// (KRMNodePending.cpp). The least behaviour its callers need until the layer replaces it.
// Main thread only.
#pragma once

#include "kuvo.h"

// Sends signal Sig (or, with Sig -1, the action Action) to the starting or running job J
// through its resource managers. SUCCESS when sent; FAILURE with the reason in EMsg (may be
// null).
int KRMJobSignal(kjob_t *J, int Sig, const char *Action, char *EMsg, int *SC);
