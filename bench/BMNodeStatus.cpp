// The node status walk's copy step: KNodeTransition over every node of a table of Nodes nodes
// that nothing changed since the cache got their copies (the common case of every iteration of
// a quiet cluster). Each call finds what was handed over for the node and builds nothing;
// "queued" reports the copies still queued per walk (0 when every node is found held).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KNode.h"
#include "KNodeStatus.h"
#include "KNodeTrans.h"
#include "KOTransition.h"
#include "kuvo-global.h"

// Copies queued for the cache since the last call, released.
static int __BMNodeStatusDrain()
{
  int Count = 0;
  KXMLOTypeEnum T = kxoNONE;
  void *O = nullptr;
  while (KOTransitionFromQueue(KObjectQueue, &CacheTransitionMutex, &T, &O) == SUCCESS) {
    KOTransitionFree(T, O);
    Count++;
  }
  return Count;
}

static void BM_KNodeTransitionWalk(benchmark::State &S)
{
  KSchedReset();
  KSched.Time = 1700000000;
  KSched.Iteration = 1;
  KNodeRegister();
  KNodeTableReset();
  KOTransitionReset();
  KObjectQueueInit();
  const int Nodes = static_cast<int>(S.range(0));
  for (int I = 1; I <= Nodes; I++) {
    knode_t *N = nullptr;
    if (KNodeAdd(("node" + std::to_string(I)).c_str(), &N) == FAILURE || N == nullptr) {
      S.SkipWithError("the node table is full");
      return;
    }
    N->State = knsIdle;
    N->CRes.Procs = N->ARes.Procs = 16;
    N->ATime = KSched.Time; // polled at this iteration: the copy follows the node clock
  }
  auto Walk = [] {
    node_iter It;
    knode_t *N = nullptr;
    while (It.get_next(&N) == SUCCESS)
      KNodeTransition(N, false);
  };
  Walk(); // the first copies, outside the timed loop
  __BMNodeStatusDrain();
  int Queued = 0;
  long Before = BMAllocCount();
  for (auto _ : S) {
    Walk();
    Queued += __BMNodeStatusDrain();
  }
  S.counters["allocs"] =
      benchmark::Counter((double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
  S.counters["queued"] = benchmark::Counter((double)Queued, benchmark::Counter::kAvgIterations);
  S.counters["per_node"] = benchmark::Counter((double)Nodes, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
  __BMNodeStatusDrain();
  KOTransitionReset();
}
BENCHMARK(BM_KNodeTransitionWalk)->Arg(320)->Arg(5120);

// The whole status check (KNodeCheckStatus) over a table of Nodes unchanged nodes, as each
// iteration makes it. With Evict set, a buffer larger than the processor's caches is walked
// between checks (outside the timing), so each check reads its node records and kept copies
// from memory as the server's does after a scheduling pass: the early reads of the walk then
// count.
static void BM_KNodeCheckStatusWalk(benchmark::State &S)
{
  KSchedReset();
  KSched.Time = 1700000000;
  KSched.Iteration = 1;
  KNodeRegister();
  KNodeTableReset();
  KOTransitionReset();
  KObjectQueueInit();
  const int Nodes = static_cast<int>(S.range(0));
  const bool Evict = S.range(1) != 0;
  for (int I = 1; I <= Nodes; I++) {
    knode_t *N = nullptr;
    if (KNodeAdd(("node" + std::to_string(I)).c_str(), &N) == FAILURE || N == nullptr) {
      S.SkipWithError("the node table is full");
      return;
    }
    N->State = knsIdle;
    N->CRes.Procs = N->ARes.Procs = 16;
    N->ATime = KSched.Time;
    N->MIteration = KSched.Iteration;
  }
  KNodeCheckStatus(nullptr); // the first copies, outside the timed loop
  __BMNodeStatusDrain();
  std::vector<long> Other(Evict ? (64L << 20) / sizeof(long) : 0);
  long Sum = 0;
  int Queued = 0;
  for (auto _ : S) {
    if (Evict) {
      S.PauseTiming();
      for (size_t I = 0; I < Other.size(); I += 8)
        Sum += Other[I]++;
      S.ResumeTiming();
    }
    KNodeCheckStatus(nullptr);
    Queued += __BMNodeStatusDrain();
  }
  benchmark::DoNotOptimize(Sum);
  S.counters["queued"] = benchmark::Counter((double)Queued, benchmark::Counter::kAvgIterations);
  S.counters["per_node"] = benchmark::Counter((double)Nodes, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
  __BMNodeStatusDrain();
  KOTransitionReset();
}
BENCHMARK(BM_KNodeCheckStatusWalk)->Args({5120, 0})->Args({5120, 1});
