// sibling stand-in
#pragma once

#include "kuvo.h"

// Reads the const node list FNL and fills INL, with totals through NodeCount and TaskCount.
int KJobGetINL(const kjob_t *J, const kreq_t *RQ, const knl_t *FNL, knl_t *INL, int PIndex,
               int *NodeCount, int *TaskCount);
