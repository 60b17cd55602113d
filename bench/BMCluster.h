// A generated cluster for the placement benchmarks: a reset scheduler with its defaults, the
// partitions "ALL" and "base", and Count idle nodes "node0000"... of 16 processors and 64 GB
// in "base", with the partitions' node and resource totals rolled up.
#pragma once

#include <vector>

struct knode_t;

// Resets the scheduler, node, job and reservation registries and makes the nodes (in order).
std::vector<knode_t *> BMClusterMake(int Count);
