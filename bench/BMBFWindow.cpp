// One backfill window search over a full node table: 5,120 nodes of 16 processors and 1,000
// reservations of 4 processors each, every reservation on 10 nodes spread over the table
// (about two reservations per node, start times over 8 hours), so the window holds nodes with
// many different availabilities. The template job is the one the backfill pass measures with.
// One iteration is one KBFGetWindow call from a minimum of 0; the "nodes" counter reports the
// window's size and "allocs" the allocations per search (the pseudo-job is made and freed in
// every call).
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMCluster.h"
#include "KBFWindow.h"
#include "KJobEnv.h"
#include "KQueueBackFill.h"
#include "KNL.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "kuvo-global.h"

#define __BFW_NODES 5120
#define __BFW_RSVS 1000
#define __BFW_NODES_PER_RSV 10

static kjob_t *__BFWTemplate = nullptr;

static void __BFWSetup()
{
  if (__BFWTemplate != nullptr)
    return;
  std::vector<knode_t *> Nodes = BMClusterMake(__BFW_NODES);
  KSched.Iteration = 5;
  KSched.MaxRsvPerNode = 8192;
  for (int K = 0; K < __BFW_RSVS; K++) {
    krsv_t *R = new krsv_t;
    snprintf(R->Name, sizeof(R->Name), "rsv.%d", K);
    R->Type = krtUser;
    R->StartTime = (unsigned long)(KSched.Time + 600 + (K % 48) * 600);
    R->EndTime = R->StartTime + 1800;
    R->DRes.Procs = 4;
    KRsvTableInsert(R->Name, R);
    for (int J = 0; J < __BFW_NODES_PER_RSV; J++)
      KREInsert(Nodes[(K * 37 + J * 512) % __BFW_NODES], (long)R->StartTime, (long)R->EndTime,
                R, &R->DRes, 4);
  }
  __BFWTemplate = KQueueBackFillMakeTemplate();
  if (__BFWTemplate != nullptr)
    __BFWTemplate->Req[0]->PtIndex = 1;
}

static void BM_KBFGetWindow(benchmark::State &S)
{
  __BFWSetup();
  knl_t NL;
  int NC = 0;
  long Before = BMAllocCount();
  for (auto _ : S) {
    int TC = 0;
    long Duration = 0;
    benchmark::DoNotOptimize(
        KBFGetWindow(__BFWTemplate, 0, &NC, &TC, NL, &Duration, FALSE, nullptr));
    benchmark::DoNotOptimize(Duration);
  }
  S.counters["nodes"] = NC;
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KBFGetWindow)->Unit(benchmark::kMillisecond);
