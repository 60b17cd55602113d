// The per-iteration cluster roll-up over 2,000 nodes and 1,000 running jobs of two nodes
// each. The "allocs" counter reports allocations per roll-up: the three per-node work arrays
// and the job-map entries rebuilt on every node.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KCluster.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "kuvo-global.h"

// Times the roll-up on a synthetic cluster held in the global scheduler, node and job tables.
// Setup fills them before the loop, and each timed pass runs the clear and then the update, with
// allocations counted across both calls.
#define __NODES 2000
#define __JOBS 1000

static void __Setup()
{
  static bool Done = false;
  // The library may call the benchmark several times while settling on an iteration count, so a
  // finished cluster is reused.
  if (Done)
    return;
  KSchedReset();
  KParReset();
  KSched.M[kxoNode] = __NODES + 64;
  KSched.M[kxoJob] = 2 * __JOBS;
  KNodeTableReset();
  KNodeRegister();
  KJobTablesReset();
  KJobRegister();
  KPar[0].NAvailPolicy[0] = krapDedicated;
  knode_t *Nodes[__NODES] = {};
  for (int I = 0; I < __NODES; I++) {
    char Name[32];
    snprintf(Name, sizeof(Name), "n%04d", I);
    if (KNodeAdd(Name, &Nodes[I]) == FAILURE)
      return;
    Nodes[I]->CRes.Procs = Nodes[I]->ARes.Procs = 32;
    Nodes[I]->State = knsIdle;
  }
  for (int I = 0; I < __JOBS; I++) {
    char Name[32];
    snprintf(Name, sizeof(Name), "kuvo.%d", I);
    kjob_t *J = nullptr;
    if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE)
      return;
    J->State = kjsRunning;
    kreq_t *RQ = J->Req[0];
    RQ->DRes.Procs = 4;
    // Eight tasks of 4 processors, four per node, take 16 of a node's 32.
    RQ->TaskCount = 8;
    KNLSetNodeAtIndex(&RQ->NodeList, 0, Nodes[(2 * I) % __NODES]);
    RQ->NodeList.Array[0].TC = 4;
    KNLSetNodeAtIndex(&RQ->NodeList, 1, Nodes[(2 * I + 1) % __NODES]);
    RQ->NodeList.Array[1].TC = 4;
    KNLTerminateAtIndex(&RQ->NodeList, 2);
  }
  // Set only here, so a setup that returned early starts again from the resets.
  Done = true;
}

static void BM_KClusterUpdateNodeState(benchmark::State &S)
{
  __Setup();
  long Allocs = 0;
  for (auto _ : S) {
    const long Before = BMAllocCount();
    KClusterClearUsage();
    benchmark::DoNotOptimize(KClusterUpdateNodeState());
    Allocs += BMAllocCount() - Before;
  }
  S.counters["allocs"] = benchmark::Counter((double)Allocs / (double)S.iterations());
}
BENCHMARK(BM_KClusterUpdateNodeState);
