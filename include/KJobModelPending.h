// Services of later subsystems that job defaults, credentials and the job environment call
// already (KJobModelPending.cpp): the job record's flag and task-map upkeep, the
// resource-manager job update, fairshare-tree lookups, placement helpers,
// dependency text, common object variables and virtual containers. Each gives the least
// behaviour its callers need until its own subsystem replaces it. Main thread only.
#pragma once

#include <string>

#include "kuvo.h"

// -- the job record

// KJobUpdateFlags: include/KJobLife.h.
#include "KJobLife.h"
// KJobGrowTaskMap: include/KJobTask.h.

// The resource managers' job changes: KRMDirJobModify (include/KRMDir.h).

// The account above a user in a fairshare tree: KFSDirFindAcctFromUser (include/KFSDir.h).

// -- applying job templates: include/KJobTemplateApply.h

// -- placement

// KJobTranslateNCPUTaskList: include/KJobTask.h.
// KReqAllocateLocalRes: include/KReq.h.
#include "KReq.h"

// -- dependencies and variables

// KDependToString: include/KJobDependText.h.
#include "KVar.h" // KOGetCommonVarList

// -- virtual containers

// Membership, removal and node sets of containers: include/KVCDir.h.
#include "KVCDir.h"
