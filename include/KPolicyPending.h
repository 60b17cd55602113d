// Functions of the job model that the policy usage records call already. Each gives the
// least behaviour its callers need until the job subsystem replaces it (KPolicyPending.cpp).
#pragma once

#include "kuvo.h"

// Clears GRes, then adds for every requirement its per-task generic resources times its task
// count. FAILURE for a null argument.
int KJobGetTotalGRes(const kjob_t *J, ksnl_t *GRes);

// SUCCESS with *Count the job's parent containers that carry throttling policies. FAILURE,
// *Count 0, for a null job.
int KJobGetVCThrottleCount(const kjob_t *J, int *Count);
