// Node state rules beside the node keyword tables (core/KNodeConst.cpp; the tables and
// KNodeStateIsUp are declared in kuvo-const.h).
#pragma once

#include "kuvo-node.h"

// Whether a node in state S running TaskCount tasks counts as active in the partitions' and
// the queue displays' totals: up, and running tasks or reserved. A node whose only job is
// suspended runs none: it is not active, as that job's processors are not in use.
bool KNodeCountsActive(KNodeStateEnum S, int TaskCount);
