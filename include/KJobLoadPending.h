// Job services still to come that loading a job from a resource manager calls already
// (KJobLoadPending.cpp). Each gives the least behaviour its callers need until its own
// subsystem replaces it. Main thread only.
#pragma once

#include "kuvo.h"

// Evaluates J's credentials, class, partitions and managers. SUCCESS; FAILURE with a message
// in EMsg (may be null, KMAX_LINE bytes) and the failing reason in *Reason (may be null).
int KJobEval(kjob_t *J, krm_t *SubmitRM, krm_t *DestRM, char *EMsg, KAllocRejEnum *Reason);

// Determines J's class: the submit manager's default class for a job without one. SUCCESS.
int KJobGetClass(kjob_t *J);

// Checks the attributes only administrators may set. SUCCESS; FAILURE with EMsg (may be
// null) naming the refused attribute.
int KJobProcessRestrictedAttrs(kjob_t *J, char *EMsg);

// Links a VM-tracking job to its virtual machine. SUCCESS.
int KTrackingJobVerifyVMPtrs(kjob_t *J);

// Test seam: the answers of the stand-ins above and of kjob_t::UpdateMasterVC. A null member
// keeps the stand-in's own answer; null Hooks restores them all.
struct kjobloadhooks_t {
  int (*Eval)(kjob_t *J, krm_t *SubmitRM, krm_t *DestRM, char *EMsg, KAllocRejEnum *Reason);
  int (*ProcessRestrictedAttrs)(kjob_t *J, char *EMsg);
  int (*UpdateMasterVC)(kjob_t *J);
};
void KJobLoadPendingSetHooks(const kjobloadhooks_t *Hooks);
