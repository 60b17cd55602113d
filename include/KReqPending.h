// Functions of the placement subsystem that the job model calls already (KReqPending.cpp).
// Each gives the least behaviour its callers need until its own subsystem replaces it. Main
// thread only.
#pragma once

#include "kuvo.h"

// -- placement

// *NAP becomes the node access policy that applies to J: the requirement's when set, else the
// partition's, else the scheduler's default (any argument but J and NAP may be null).
int KJobGetNAPolicy(const kjob_t *J, const kreq_t *RQ, const kpar_t *P, const knode_t *N,
                    KNodeAccessPolicyEnum *NAP);
