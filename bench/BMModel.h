// Set-up the per-iteration query benches share: the model reset before a bench builds its
// nodes, jobs and replies, and the counters that report the time per item.
#pragma once

#include <benchmark/benchmark.h>

#include "KJobLife.h"
#include "KNode.h"
#include "kuvo-global.h"

// Empties the scheduler record and registers the node library; with Nodes > 0 the node
// table is emptied with room for Nodes nodes; with Jobs > 0 the job library is registered,
// with room for twice Jobs jobs of up to 256 tasks. The clock stands at 1,700,000,000 s, the
// first iteration.
inline void BMModelReset(int Nodes, int Jobs)
{
  KSchedReset();
  KNodeRegister();
  if (Jobs > 0)
    KJobRegister();
  if (Nodes > 0) {
    KNodeTableReset();
    KSched.M[kxoNode] = Nodes + 16;
  }
  if (Jobs > 0) {
    KSched.M[kxoJob] = 2 * Jobs;
    KSched.JobMaxTaskCount = 256;
  }
  KSched.Time = 1700000000;
  KSched.Iteration = 1;
}

// Reports the time per item as counter Name, Items being the items of all iterations.
inline void BMTimePerItem(benchmark::State &S, const char *Name, double Items)
{
  S.counters[Name] =
      benchmark::Counter(Items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reports the time per item as counter Name, each iteration handling Items items.
inline void BMTimePerIterationItem(benchmark::State &S, const char *Name, double Items)
{
  S.counters[Name] = benchmark::Counter(
      Items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
