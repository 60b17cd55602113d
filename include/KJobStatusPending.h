// Services of later subsystems that the job operations call already (KJobStatusPending.cpp):
// provisioning needs of node lists, container variables and containers. Each gives the least
// behaviour its callers need until its own subsystem replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// Provisioning needs of node lists: KUNLNeedsOSProvision (include/KSysJobSubmit.h).
#include "KSysJobSubmit.h"

// Copies the variables of the containers in VCs (payloads kvc_t), nearest first, into Vars;
// with Overwrite a variable already there is replaced. FAILURE for null arguments.
int KVCGrabVarsInHierarchy(kln_t *VCs, khash_t *Vars, bool Overwrite);

// The job-modify attribute setter: KUIDirJobSetAttr (include/KUIDir.h).

// KJobGetFSTree and its test loader: include/KJobDefaultWC.h.
