// Functions of virtual containers and requirement images that the
// extension-string parser (include/KJRMX.h) calls already (src/kuvo/rm/KJRMXPending.cpp).
// Each has its final name and signature and the least behaviour the parser needs until its
// owner replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// KPBSSetMPPJobAttr and KJobGetSelectPBSTaskList: include/KPBSJob.h.
#include "KPBSJob.h"

// TRUE when VC or one of its parents holds its jobs. Parent containers are still to come:
// only VC's own HOLDJOBS flag counts. FALSE for null.
kbool_t KVCIsContainerHold(const kvc_t *VC);

// TRUE when user U may use VC. Container owners and access lists are still to come: every
// known user may; FALSE for a null VC or U.
kbool_t KVCUserHasAccess(const kvc_t *VC, const kgcred_t *U);

// KReqSetImage: include/KReqAttr.h.
#include "KReqAttr.h"
