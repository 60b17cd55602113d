// Job services still to come that loading a job from a resource manager calls already
// (KJobLoadPending.cpp). Each gives the least behaviour its callers need until its own
// subsystem replaces it. Main thread only. Evaluation, class selection and restricted
// attributes: include/KJobEval.h, include/KJobClass.h, include/KJobRestrict.h.
#pragma once

#include "kuvo.h"

// Links a VM-tracking job to its virtual machine. SUCCESS.
int KTrackingJobVerifyVMPtrs(kjob_t *J);

// Test seam: the answer of kjob_t::UpdateMasterVC. A null member keeps the stand-in's own
// answer; null Hooks restores it.
struct kjobloadhooks_t {
  int (*UpdateMasterVC)(kjob_t *J);
};
void KJobLoadPendingSetHooks(const kjobloadhooks_t *Hooks);
