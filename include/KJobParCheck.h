// May a job use a partition: access (mask, identity, languages, credential lists, classes,
// limits, largest node, fairshare tree, node-match policy), the partition's per-job limits
// and whether the partition can serve the request at all. Main thread only; the checks read
// the job, the partition and its resource manager and change nothing but the caller's reason
// and message (KJobCheckParFeasibility may add one message to the job's list).
#pragma once

#include "kuvo-node.h"

// SUCCESS when J may run in P; the first refusal ends the check with FAILURE. IsPartial is
// only logged. RIndexP (may be null) is set to karNONE on entry and gets the rejection reason;
// EMsg (may be null, KMAX_LINE bytes) is emptied on entry and gets one line naming the cause.
// A job flagged NORESOURCES passes every partition. Feature differences are only logged.
// FAILURE with karCorruption and "internal error" for a null J or P.
int KJobCheckParAccess(kjob_t *J, kpar_t *P, kbool_t IsPartial, KAllocRejEnum *RIndexP,
                       char *EMsg);

// SUCCESS when J fits P's maximum and minimum job (CPU time, processor-seconds, processors,
// nodes, walltime). RIndexP and EMsg (may be null; EMsg KMAX_LINE bytes) are written only on a
// violation, the last violation found standing. During submission evaluation a violation
// fails only under the reject policy IGNORE, or CANCEL without RETRY. Jobs flagged RSVMAP (as
// given) or IGNPOLICIES pass. FAILURE for a null J or P.
int KJobCheckParLimits(const kjob_t *J, const kpar_t *P, KAllocRejEnum *RIndexP, char *EMsg);

// SUCCESS when P can serve J's request at all: its resource manager reads J's task syntax,
// P has resources for J's class, a requested host list starts in P, P has J's features.
// EMsg (may be null, KMAX_LINE bytes) is emptied first. A class without resources in P fails
// only with CheckClassResources; otherwise, when EMsg is given, its message is added to J's
// message list and the check goes on. FAILURE for a null J or P.
int KJobCheckParFeasibility(kjob_t *J, const kpar_t *P, kbool_t CheckClassResources,
                            char *EMsg);
