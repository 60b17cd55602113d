// The resource text a resource manager gives for a job ("FEATURE==fast&&MEM>=2048"), read
// into a requirement as node preferences or as node constraints. Main thread only.
#pragma once

#include "kuvo-rm.h"

struct kreq_t;

// Reads the terms of Text (split in place at "&" and "|") into RQ of J. Preference form
// (IsPref TRUE): FEATURE==f adds a preferred feature, VARIABLE==v a preferred node variable.
// Constraint form: the node constraints are reset first; MEM, PROC and SWAP set the per-node
// minimum and its comparison, DISK the disk minimum in MB from a value in KB, FEATURE==f a
// required feature. In both forms a term that is no key names a known node feature, which
// becomes required. Unreadable or unknown terms are logged and skipped. FAILURE for a null
// J, RQ or Text, or when a preference record or variable cannot be made (terms before it
// stay applied).
int KReqRResFromString(kjob_t *J, kreq_t *RQ, char *Text, KRMTypeEnum RMType, kbool_t IsPref);
