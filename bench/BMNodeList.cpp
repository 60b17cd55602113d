// Node-list operations at the size of a full default node table (5,120 nodes): building a
// list by appends, lookups, set operations, sorting by node number, and the host-range text
// both ways. The "allocs" counter reports allocations inside the timed loop per iteration.
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KNL.h"
#include "KNode.h"
#include "kuvo-global.h"

#define __NODES 5120

// The table filled with node0000 .. node5119 once; Every-th node into NL.
static void __Setup(knl_t *NL, int Every)
{
  static bool Done = false;
  if (!Done) {
    KSchedReset();
    KNodeRegister();
    KNodeTableReset();
    char Name[32];
    for (int I = 0; I < __NODES; I++) {
      snprintf(Name, sizeof(Name), "node%04d", I);
      knode_t *N = nullptr;
      KNodeAdd(Name, &N);
    }
    Done = true;
  }
  KNLClear(NL);
  for (int I = 0; I < __NODES; I += Every)
    KNLAdd(NL, KNodeTableGet(I), 1);
}

static void __Report(benchmark::State &S, long Before)
{
  S.counters["allocs"] = benchmark::Counter(
      (double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
}

static void BM_KNLAppend(benchmark::State &S)
{
  knl_t NL;
  __Setup(&NL, 1);
  long Before = BMAllocCount();
  for (auto _ : S) {
    KNLClear(&NL); // keeps the capacity: appends allocate nothing
    for (int I = 0; I < __NODES; I++) {
      KNLSetNodeAtIndex(&NL, I, KNodeTableGet(I));
      KNLSetTCAtIndex(&NL, I, 1);
    }
    KNLTerminateAtIndex(&NL, __NODES);
    benchmark::DoNotOptimize(KNLCount(&NL));
  }
  __Report(S, Before);
}
BENCHMARK(BM_KNLAppend);

static void BM_KNLFindLast(benchmark::State &S)
{
  knl_t NL;
  __Setup(&NL, 1);
  knode_t *Last = KNodeTableGet(__NODES - 1);
  long Before = BMAllocCount();
  for (auto _ : S) {
    int I = 0;
    benchmark::DoNotOptimize(KNLFind(&NL, Last, &I));
  }
  __Report(S, Before);
}
BENCHMARK(BM_KNLFindLast);

static void BM_KNLDiff(benchmark::State &S)
{
  knl_t A, B, Out;
  __Setup(&A, 1);
  __Setup(&B, 2);
  long Before = BMAllocCount();
  for (auto _ : S) {
    KNLDiff(&A, &B, &Out, nullptr, nullptr);
    benchmark::DoNotOptimize(KNLCount(&Out));
  }
  __Report(S, Before);
}
BENCHMARK(BM_KNLDiff)->Unit(benchmark::kMillisecond);

static void BM_KNLSortByNodeNumber(benchmark::State &S)
{
  knl_t NL;
  __Setup(&NL, 1);
  bool Low = true;
  KNLSort(&NL, nullptr, 0, knalNONE, nullptr, Low); // sizes the scratch array once
  long Before = BMAllocCount();
  for (auto _ : S) {
    Low = !Low;
    KNLSort(&NL, nullptr, 0, knalNONE, nullptr, Low);
  }
  __Report(S, Before);
}
BENCHMARK(BM_KNLSortByNodeNumber);

static void BM_KNLToRangeString(benchmark::State &S)
{
  knl_t NL;
  __Setup(&NL, 1);
  long Before = BMAllocCount();
  for (auto _ : S) {
    std::string Buf;
    KUNLToRangeString(&NL, nullptr, 0, true, false, Buf);
    benchmark::DoNotOptimize(Buf.size());
  }
  __Report(S, Before);
}
BENCHMARK(BM_KNLToRangeString);

static void BM_KNLFromRangeString(benchmark::State &S)
{
  knl_t NL;
  __Setup(&NL, 1);
  long Before = BMAllocCount();
  for (auto _ : S) {
    char Text[] = "node[0000-5119]";
    KUNLFromRangeString(Text, nullptr, &NL, 0, false, false);
    benchmark::DoNotOptimize(KNLCount(&NL));
  }
  __Report(S, Before);
}
BENCHMARK(BM_KNLFromRangeString);
