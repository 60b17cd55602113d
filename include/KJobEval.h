// Whether a newly submitted or loaded job may exist in this cluster at all: credentials that
// may submit, a size that can ever fit, resource managers that accept its credentials,
// partitions it can use, and for a job without class the default class the partitions'
// managers agree on. Main thread only.
#pragma once

#include "kuvo-node.h"

struct kjob_t;
struct krm_t;

// Evaluates J as coming from SrcR (may be null) and meant for DstR (may be null). EMsg (may be
// null, KMAX_LINE bytes) is cleared first and gets the refusal; *Reason (may be null) gets
// karNONE or the refusal's reason (callers tolerate karPartition and karClass). On FAILURE J
// is unchanged except that an interactive job loses access to partitions whose managers
// cannot run interactive jobs. On SUCCESS a job without class may have been given the
// default class of its partitions' managers (kjifClassSetByDefault) and a batch job's paths
// are expanded. FAILURE without message for a null J.
int KJobEval(kjob_t *J, krm_t *SrcR, krm_t *DstR, char *EMsg, KAllocRejEnum *Reason);
