// The torus allocator's hot paths on a 16 by 24 by 32 node torus (12,288 positions): marking
// a node (one walk up the block tree), box intersection by bitmaps, copying a whole state (a
// fit's working copy) and building the present state. The "allocs" counter reports
// allocations inside the timed loop per iteration; marking and intersection make none.
#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMTorusMachine.h"
#include "Cray3DTorusNodeAlloc.h"
#include "kuvo-global.h"

// One configured allocator with every position an idle scheduler node, built once.
static Cray3DTorusNodeAlloc *__Torus() { return BMTorusMachine(16, 12, 32); }

static void __Report(benchmark::State &S, long Before)
{
  S.counters["allocs"] = benchmark::Counter((double)(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}

static void BM_TorusMarkNode(benchmark::State &S)
{
  Cray3DTorusNodeAlloc *A = __Torus();
  TorusState St = A->IdleState();
  const TorusNode *N = *A->AllComputeNodes().begin();
  const long Before = BMAllocCount();
  for (auto _ : S) {
    St.MarkNodeAvailable(N, false, true);
    St.MarkNodeAvailable(N, true, true);
    benchmark::DoNotOptimize(St.BlockFreeCount(A->SystemBlock()));
  }
  __Report(S, Before);
}
BENCHMARK(BM_TorusMarkNode);

static void BM_TorusShapesIntersect(benchmark::State &S)
{
  Cray3DTorusNodeAlloc *A = __Torus();
  const TorusShape Sys = A->SystemShape();
  const TorusShape Box(4, 8, 16);
  const TorusLocation L1(Sys, 14, 20, 30), L2(Sys, 1, 2, 3);
  const long Before = BMAllocCount();
  for (auto _ : S)
    benchmark::DoNotOptimize(A->ShapesIntersect(Box, L1, Box, L2));
  __Report(S, Before);
}
BENCHMARK(BM_TorusShapesIntersect);

static void BM_TorusStateCopy(benchmark::State &S)
{
  Cray3DTorusNodeAlloc *A = __Torus();
  const long Before = BMAllocCount();
  for (auto _ : S) {
    TorusState Copy = A->PresentState();
    benchmark::DoNotOptimize(Copy.Timestamp());
  }
  __Report(S, Before);
}
BENCHMARK(BM_TorusStateCopy);

static void BM_TorusPresentState(benchmark::State &S)
{
  Cray3DTorusNodeAlloc *A = __Torus();
  for (auto _ : S) {
    TorusState P = A->GetFutureState((unsigned long)KSched.Time);
    benchmark::DoNotOptimize(P.Timestamp());
  }
}
BENCHMARK(BM_TorusPresentState);
