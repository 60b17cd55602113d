// Building a node list of Count nodes one node at a time, as a resource manager's first load
// does: with KNLAddNode (each add walks the list for the node or its end) and with the
// KNLAppender builder (an index kept beside the list). Every node is added twice, so half
// the adds find their node.
#include <vector>

#include <benchmark/benchmark.h>

#include "BMCluster.h"
#include "KNL.h"
#include "kuvo.h"

static const std::vector<knode_t *> &__BMNLNodes()
{
  static const std::vector<knode_t *> Nodes = BMClusterMake(8192);
  return Nodes;
}

static void BM_NLBuildWalking(benchmark::State &State)
{
  const std::vector<knode_t *> &Nodes = __BMNLNodes();
  const int Count = static_cast<int>(State.range(0));
  for (auto _ : State) {
    knl_t NL;
    for (int Pass = 0; Pass < 2; Pass++)
      for (int I = 0; I < Count; I++)
        KNLAddNode(&NL, Nodes[I], 1, true, nullptr);
    benchmark::DoNotOptimize(NL.Array);
  }
  State.SetItemsProcessed(State.iterations() * 2 * Count);
}
BENCHMARK(BM_NLBuildWalking)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

static void BM_NLBuildAppender(benchmark::State &State)
{
  const std::vector<knode_t *> &Nodes = __BMNLNodes();
  const int Count = static_cast<int>(State.range(0));
  for (auto _ : State) {
    knl_t NL;
    KNLAppender To(&NL);
    for (int Pass = 0; Pass < 2; Pass++)
      for (int I = 0; I < Count; I++)
        To.AddNode(Nodes[I], 1, true, nullptr);
    benchmark::DoNotOptimize(NL.Array);
  }
  State.SetItemsProcessed(State.iterations() * 2 * Count);
}
BENCHMARK(BM_NLBuildAppender)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);
