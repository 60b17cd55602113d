// Functions of virtual containers and requirement images that the
// extension-string parser (include/KJRMX.h) calls already (src/kuvo/rm/KJRMXPending.cpp).
// Each has its final name and signature and the least behaviour the parser needs until its
// owner replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// KPBSSetMPPJobAttr and KJobGetSelectPBSTaskList: include/KPBSJob.h.
#include "KPBSJob.h"

// KReqSetImage: include/KReqAttr.h.
#include "KReqAttr.h"
