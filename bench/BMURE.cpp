// Object expressions: an "x:" job expression over 10,000 live jobs, and a cached node
// expression over 5,120 nodes (the per-iteration class host list and reservation host
// expression case). Reports the time per object scanned.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KUArray.h"
#include "KURE.h"
#include "kuvo-global.h"

// Times KUREToList over a table of jobs and a table of nodes. Both benchmarks call the same
// set-up, which fills the two tables on its first call only, so either can run alone or after the
// other. Each reuses one result list for all its passes and reports time per object from
// iterations times table size.
#define __JOBS 10000
#define __NODES 5120

static void __Setup()
{
  static bool Done = false;
  if (Done)
    return;
  KSchedReset();
  KJobRegister();
  KNodeRegister();
  KSched.M[kxoJob] = 2 * __JOBS;
  KSched.M[kxoNode] = __NODES + 64;
  KNodeTableReset();
  char Name[32];
  for (int I = 0; I < __JOBS; I++) {
    snprintf(Name, sizeof(Name), "kuvo.%d", I);
    kjob_t *J = nullptr;
    KJobCreate(Name, TRUE, &J, nullptr);
  }
  for (int I = 0; I < __NODES; I++) {
    snprintf(Name, sizeof(Name), "node%04d", I);
    knode_t *N = nullptr;
    KNodeAdd(Name, &N);
  }
  KSched.OESearchOrder = koesoRE;
  Done = true;
}

static void BM_UREJobExpression(benchmark::State &State)
{
  __Setup();
  karray_t List{};
  KUArrayListCreate(&List, sizeof(void *), __JOBS);
  for (auto _ : State) {
    // Zeroing the count keeps the list's storage and makes "matched" the result of the last pass,
    // not a running total.
    List.NumItems = 0;
    // Matches names ending in 5, such as kuvo.15: 1,000 of the 10,000 jobs.
    KUREToList("x:^kuvo\\.[0-9]*5$", kxoJob, nullptr, &List, FALSE, nullptr, 0);
    benchmark::DoNotOptimize(List.NumItems);
  }
  State.counters["matched"] = List.NumItems;
  // Rate with invert gives measured seconds divided by jobs scanned: 100 passes in 0.5 s are 0.5 /
  // 1,000,000, or 0.5 us per job.
  State.counters["s_per_job"] = benchmark::Counter(static_cast<double>(State.iterations()) * __JOBS,
                                                benchmark::Counter::kIsRate |
                                                    benchmark::Counter::kInvert);
  KUArrayListFree(&List);
}
BENCHMARK(BM_UREJobExpression)->Unit(benchmark::kMicrosecond);

static void BM_URENodeExpressionCached(benchmark::State &State)
{
  __Setup();
  karray_t List{};
  KUArrayListCreate(&List, sizeof(void *), __NODES);
  for (auto _ : State) {
    List.NumItems = 0;
    // The expression text and the node table stay the same from pass to pass, so a cached result
    // can serve again.
    KUREToList("node0[0-9]*[13],node1", kxoNode, nullptr, &List, FALSE, nullptr, 0);
    benchmark::DoNotOptimize(List.NumItems);
  }
  State.counters["matched"] = List.NumItems;
  State.counters["s_per_node"] = benchmark::Counter(static_cast<double>(State.iterations()) * __NODES,
                                                 benchmark::Counter::kIsRate |
                                                     benchmark::Counter::kInvert);
  KUArrayListFree(&List);
}
BENCHMARK(BM_URENodeExpressionCached)->Unit(benchmark::kMicrosecond);
