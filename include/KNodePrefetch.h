// Early loads of node records for the walks that test every node of a list for one job.
// A node record spans some fifty cache lines and the tests read a few fields scattered over
// a dozen of them; on a large cluster the record of each node is out of the caches by the
// time the next job's walk reaches it, so every field read waits for memory in turn. A walk
// names the node a few places ahead here, and its lines are on their way while the nodes
// before it are tested. Nothing is read or written: the results are the same without it.
//
// Used by the feasible-list build and the selection walks, which ask for the fields their
// tests read of the node two places ahead.
#pragma once

#include "kuvo-node.h"

// How many places ahead of the node being tested a walk names the next one.
inline constexpr int KNODE_PREFETCH_AHEAD = 2;

// Starts loading the fields of N that the placement tests read (state, resources, manager,
// partition, reservation events, availability policies, limits, access policy and list).
// Nothing for a null N.
__attribute__((always_inline)) inline void KNodePrefetchTests(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(N->Name);
  __builtin_prefetch(&N->IFlags);
  __builtin_prefetch(&N->State);
  __builtin_prefetch(&N->CRes);
  __builtin_prefetch(&N->ARes);
  __builtin_prefetch(&N->DRes);
  __builtin_prefetch(&N->RM);
  __builtin_prefetch(&N->PtIndex);
  __builtin_prefetch(&N->RE);
  __builtin_prefetch(N->NAvailPolicy);
  __builtin_prefetch(&N->Flags);
  __builtin_prefetch(N->AP.HLimit);
  __builtin_prefetch(&N->AP.HLimit[9]);
  __builtin_prefetch(&N->NP);
  __builtin_prefetch(&N->EffNAPolicy);
  __builtin_prefetch(&N->Cred);
}

// The same for the node KNODE_PREFETCH_AHEAD places after entry I of the list array A of
// Size entries, when there is one (a walk over a node list calls it for each entry it tests).
__attribute__((always_inline)) inline void KNodePrefetchAhead(const knalloc_old_t *A, int I,
                                                              int Size)
{
  if (I + KNODE_PREFETCH_AHEAD < Size)
    KNodePrefetchTests(A[I + KNODE_PREFETCH_AHEAD].N);
}
