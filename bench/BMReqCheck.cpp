// The node resource check of one requirement over a full default node table (5,120 nodes):
// the start-now path that idle-task selection runs on every feasible node, the later-start
// path, and the static match with it. The "allocs" counter reports allocations inside the
// timed loop per iteration (the check allocates nothing on these paths).
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KReqCheck.h"
#include "kuvo-global.h"

#define __NODES 5120

static kjob_t *__J = nullptr;

// The table filled once with node0000 .. node5119 of 16 processors; every tenth is down and
// every seventh fully busy, so the check refuses some nodes at different steps.
static void __Setup()
{
  if (__J != nullptr)
    return;
  KSchedReset();
  KSched.Time = 1700000000;
  KSched.SharedPtIndex = -1;
  KNodeRegister();
  KNodeTableReset();
  KJobRegister();
  char Name[32];
  for (int I = 0; I < __NODES; I++) {
    snprintf(Name, sizeof(Name), "node%04d", I);
    knode_t *N = nullptr;
    KNodeAdd(Name, &N);
    N->CRes.Procs = N->ARes.Procs = 16;
    N->CRes.Mem = N->ARes.Mem = 65536;
    N->State = N->EState = (I % 10 == 0) ? knsDown : knsIdle;
    if (I % 7 == 0) {
      N->ARes.Procs = 0;
      N->State = N->EState = knsActive;
    }
    N->PtIndex = 1;
  }
  KJobCreate("bench.1", TRUE, &__J, nullptr);
  __J->Req[0]->DRes.Procs = 2;
  __J->Req[0]->DRes.Mem = 1024;
  __J->Req[0]->TaskCount = 64;
}

static void __Report(benchmark::State &S, long Before)
{
  S.counters["allocs"] = benchmark::Counter(
      (double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
  S.counters["nodes/s"] = benchmark::Counter(static_cast<double>(__NODES),
                                             benchmark::Counter::kIsIterationInvariantRate);
}

static void __Run(benchmark::State &S, long Start, kbool_t Feasible)
{
  __Setup();
  long Before = BMAllocCount();
  for (auto _ : S) {
    int Sum = 0;
    for (int I = 0; I < __NODES; I++) {
      int TC = 0, Reason = 0;
      char Aff = 0;
      long ATime = 0;
      if (KReqCheckNRes(__J, KNodeTableGet(I), __J->Req[0], Start, &TC, 1.0, 0, &Reason, &Aff,
                        &ATime, Feasible, FALSE, nullptr) == SUCCESS)
        Sum += TC;
    }
    benchmark::DoNotOptimize(Sum);
  }
  __Report(S, Before);
}

static void BM_KReqCheckNResNow(benchmark::State &S)
{
  __Run(S, 1700000000, FALSE);
}
BENCHMARK(BM_KReqCheckNResNow);

static void BM_KReqCheckNResLater(benchmark::State &S)
{
  __Run(S, 1700000000 + 3600, FALSE);
}
BENCHMARK(BM_KReqCheckNResLater);

static void BM_KReqCheckNResFeasible(benchmark::State &S)
{
  __Run(S, 1700000000, TRUE);
}
BENCHMARK(BM_KReqCheckNResFeasible);
