// Per-node availability ranges of one job over a full node table: 5,120 nodes of 16
// processors and 1,000 reservations of 4 processors each, every reservation on 10 nodes
// spread over the table (about two reservations per node, start times over 8 hours). One
// iteration asks every node for the job's ranges, as the range search does. The "allocs"
// counter reports allocations inside the timed loop per iteration. A second case asks every
// node how many tasks each of eight jobs (task counts and wall times of their own) can start
// now, the jobs in turn as one pass of the selection does, with the per-node memo of walks
// off (0) or on (1).
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobLife.h"
#include "KJobSNRange.h"
#include "KJobTable.h"
#include "BMCluster.h"
#include "KNode.h"
#include "KRsvEvent.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __NODES 5120
#define __RSVS 1000
#define __NODES_PER_RSV 10

static kjob_t *__J = nullptr;
static std::vector<knode_t *> __Nodes;

static void __Setup()
{
  if (__J != nullptr)
    return;
  __Nodes = BMClusterMake(__NODES);
  KSched.Iteration = 5;
  for (int K = 0; K < __RSVS; K++) {
    krsv_t *R = new krsv_t;
    snprintf(R->Name, sizeof(R->Name), "rsv.%d", K);
    R->Type = krtUser;
    R->StartTime = (unsigned long)(KSched.Time + (K % 48) * 600);
    R->EndTime = R->StartTime + 1800;
    R->DRes.Procs = 4;
    KRsvTableInsert(R->Name, R);
    for (int J = 0; J < __NODES_PER_RSV; J++)
      KREInsert(__Nodes[(K * 37 + J * 512) % __NODES], (long)R->StartTime, (long)R->EndTime, R,
                &R->DRes, 1);
  }
  KJobCreate("bench.snr", TRUE, &__J, nullptr);
  __J->Req[0]->TaskCount = 8;
  __J->Req[0]->DRes.Procs = 1;
  __J->Req[0]->DRes.Mem = 512;
  __J->SpecWCLimit[0] = 3600;
  __J->State = kjsIdle;
}

static void BM_KJobGetSNRangeAllNodes(benchmark::State &S)
{
  __Setup();
  std::vector<krange_t> A(KMAX_RANGE);
  krange_t RRange[2]{};
  RRange[0].STime = (unsigned long)KSched.Time;
  RRange[0].ETime = 2140000000UL;
  RRange[0].TC = 1;
  RRange[0].NC = 1;
  long Before = BMAllocCount();
  for (auto _ : S) {
    int Found = 0;
    for (knode_t *N : __Nodes) {
      char Aff = knmNONE;
      if (KJobGetSNRange(__J, __J->Req[0], N, RRange, 0, &Aff, nullptr, A.data(), nullptr,
                         FALSE, nullptr) == SUCCESS)
        Found++;
    }
    benchmark::DoNotOptimize(Found);
  }
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KJobGetSNRangeAllNodes);

static void BM_KJobGetNRangeJobsInTurn(benchmark::State &S)
{
  __Setup();
  static std::vector<kjob_t *> Jobs;
  if (Jobs.empty())
    for (int K = 0; K < 8; K++) {
      kjob_t *J = nullptr;
      KJobCreate(("bench.turn." + std::to_string(K)).c_str(), TRUE, &J, nullptr);
      J->Req[0]->TaskCount = 1 << (K % 7);
      J->Req[0]->DRes.Procs = 1;
      J->SpecWCLimit[0] = 600 + 900 * K;
      J->State = kjsIdle;
      Jobs.push_back(J);
    }
  KJobSNRangeUseMemo(S.range(0) != 0);
  KJobSNRangeMemoReset();
  long Before = BMAllocCount();
  for (auto _ : S) {
    long Tasks = 0;
    for (kjob_t *J : Jobs)
      for (knode_t *N : __Nodes) {
        int TC = 0;
        long Duration = 0;
        char Aff = knmNONE;
        if (KJobGetNRange(J, J->Req[0], N, KSched.Time, &TC, &Duration, &Aff, nullptr, FALSE,
                          nullptr) == SUCCESS)
          Tasks += TC;
      }
    benchmark::DoNotOptimize(Tasks);
  }
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
  KJobSNRangeUseMemo(true);
}
BENCHMARK(BM_KJobGetNRangeJobsInTurn)->Arg(0)->Arg(1);
