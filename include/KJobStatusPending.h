// Services of later subsystems that the job operations call already (KJobStatusPending.cpp):
// provisioning needs of node lists, container variables and containers. Each gives the least
// behaviour its callers need until its own subsystem replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// Provisioning needs of node lists: KUNLNeedsOSProvision (include/KSysJobSubmit.h).
#include "KSysJobSubmit.h"

// Container variables: KVCDirGrabVarsInHierarchy (include/KVCDir.h).
#include "KVCDir.h"

// The job-modify attribute setter: KUIDirJobSetAttr (include/KUIDir.h).

// KJobGetFSTree and its test loader: include/KJobDefaultWC.h.
