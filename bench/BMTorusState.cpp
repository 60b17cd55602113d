// The torus allocator's hot paths on a 16 by 24 by 32 node torus (12,288 positions): marking
// a node (one walk up the block tree), box intersection by bitmaps, copying a whole state (a
// fit's working copy) and building the present state. The "allocs" counter reports
// allocations inside the timed loop per iteration; marking and intersection make none.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "Cray3DTorusNodeAlloc.h"
#include "KNode.h"
#include "KPar.h"
#include "KUStr.h"
#include "kuvo-global.h"

// One configured allocator with every position a scheduler node, built once.
static Cray3DTorusNodeAlloc *__Torus()
{
  static std::unique_ptr<Cray3DTorusNodeAlloc> A;
  if (A != nullptr)
    return A.get();
  KSchedReset();
  KParReset();
  KNodeRegister();
  KNodeTableAllocate(16384);
  KPar[0].NodeDrainStateDelayTime = -1;
  KPar[0].NodeDownStateDelayTime = -1;
  char Dir[] = "/tmp/bm-torus.XXXXXX";
  if (mkdtemp(Dir) == nullptr)
    abort();
  const std::string File = std::string(Dir) + "/geometry.cfg";
  FILE *F = fopen(File.c_str(), "w");
  int N = 0;
  for (int X = 0; X < 16; X++)
    for (int Y = 0; Y < 12; Y++)
      for (int Z = 0; Z < 32; Z++)
        for (int H = 0; H < 2; H++, N++) {
          char Name[32];
          snprintf(Name, sizeof(Name), "nid%05d", N);
          fprintf(F, "nodegeometry[%s] location=%d.%d.%d\n", Name, X, Y, Z);
          KNodeAdd(Name, nullptr);
        }
  fclose(F);
  KUStrCpy(KSched.CfgDir, (std::string(Dir) + "/").c_str(), sizeof(KSched.CfgDir));
  A = std::make_unique<Cray3DTorusNodeAlloc>();
  A->Configure("TORUSDIMENSIONS=16x12x32", false);
  A->UpdateResourceInfo();
  unlink(File.c_str());
  rmdir(Dir);
  return A.get();
}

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
