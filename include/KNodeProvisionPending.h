// Functions of node provisioning (a later subsystem) that the availability ranges call
// already (src/kuvo/rsv/KNodeProvisionPending.cpp). Each has its final name and the least
// behaviour its callers need. They only read: they run on the range-search pool threads too.
#pragma once

#include "kuvo.h"

// Tightens *Policy to knacSingleJob when J needs N to itself for provisioning; leaves it as
// it was otherwise. FAILURE only for a null N, J or Policy.
int KNodeGetAdaptiveAccessPolicy(const knode_t *N, const kjob_t *J, const kreq_t *RQ,
                                 KNodeAccessPolicyEnum *Policy);
