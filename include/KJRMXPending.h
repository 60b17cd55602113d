// Functions of the PBS-family driver, virtual containers and requirement images that the
// extension-string parser (include/KJRMX.h) calls already (src/kuvo/rm/KJRMXPending.cpp).
// Each has its final name and signature and the least behaviour the parser needs until its
// owner replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// Applies one MPP resource (Attr "MPPMEM" ... "MPPLABELS", any case) with Value to J and RQ.
// The PBS-family driver is still to come: only the attribute's bit in RQ->MppBM is set.
// FAILURE for null arguments or an unknown attribute.
int KPBSSetMPPJobAttr(kjob_t *J, const char *Attr, const char *Value, kreq_t *RQ);

// Applies a PBS "select" request to J's requirements. The PBS-family driver is still to
// come: nothing changes; FAILURE for a null J or Select, else SUCCESS.
int KJobGetSelectPBSTaskList(kjob_t *J, const char *Select, int *TaskList, kbool_t Verify,
                             kbool_t VNodeList);

// TRUE when VC or one of its parents holds its jobs. Parent containers are still to come:
// only VC's own HOLDJOBS flag counts. FALSE for null.
kbool_t KVCIsContainerHold(const kvc_t *VC);

// TRUE when user U may use VC. Container owners and access lists are still to come: every
// known user may; FALSE for a null VC or U.
kbool_t KVCUserHasAccess(const kvc_t *VC, const kgcred_t *U);

// KReqSetImage: include/KReqAttr.h.
#include "KReqAttr.h"
