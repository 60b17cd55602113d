// Sibling stand-ins: functions another helper builds, declared with their final signatures.
#pragma once

#include "kuvo.h"

// Hands the nodes of the per-requirement lists SrcMNL (KMAX_REQ_PER_JOB lists) over to the
// requirements in DstMNL (may be null). SUCCESS when every requirement got its nodes.
int KJobDistributeKNL(const kjob_t *J, knl_t *SrcMNL, knl_t *DstMNL);
