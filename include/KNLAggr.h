// Node-list aggregates: the minimum, maximum and average of a node attribute over a node
// list, and the total charge rate. Attributes served: knaChargeRate and knaSpeed (Val is a
// double), knaProcSpeed (int) and knaNodeType (char buffer of KNL_NODETYPE_SIZE bytes; the
// type is copied with that bound, so a longer one is cut). Main thread only.
#pragma once

#include "kuvo-node.h"

#define KNL_NODETYPE_SIZE (KMAX_NAME + 1) // bytes of a node-type buffer passed as Val

// Each writes a default into Val (when given) first, then walks NL in order. *NPtr (NPtr may
// be null) gets the node that holds the value, or the first node where the value falls back.
// FAILURE for an empty list or null Val, and where a value is out of range (Val then holds
// the default). An attribute not served: SUCCESS, the minimum writes nothing, the maximum
// and average write "DEFAULT".
int KUNLGetMinAVal(const knl_t &NL, KNodeAttrEnum NAttr, knode_t **NPtr, void *Val);
int KUNLGetMaxAVal(const knl_t &NL, KNodeAttrEnum NAttr, knode_t **NPtr, void *Val);
int KUNLGetAvgAVal(const knl_t &NL, KNodeAttrEnum NAttr, knode_t **NPtr, void *Val);

// *ChargeRateP = the sum of the nodes' charge rates, a rate not above 0 counting as 1.0.
// FAILURE for an empty list or null ChargeRateP (set to 1.0 when given).
int KUNLGetTotalChargeRate(const knl_t &NL, double *ChargeRateP);
