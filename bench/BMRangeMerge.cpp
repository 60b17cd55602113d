// Job placement sums the availability lists of every node into one list, converts lists into
// start ranges and links them. Here 5,120 nodes, each with a few availability windows that
// begin and end at staggered times, are merged one after the other; the "allocs" counter
// reports the allocations made inside the timed loop (expected: 0).
#include "KRange.h"

#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "kuvo-global.h"

// Node I's availability: Windows windows of 600 to 3,000 seconds, then free without end.
static void __NodeList(int I, int Windows, krange_t *R)
{
  unsigned long T = 1700000000UL + (unsigned long)(I % 97) * 60;
  int N = 0;
  for (int W = 0; W < Windows; W++) {
    unsigned long Len = 600 + (unsigned long)((I * 7 + W * 13) % 41) * 60;
    R[N++] = krange_t{T, T + Len, 1 + (I + W) % 8, 1};
    T += Len + 300 + (unsigned long)((I + W) % 11) * 30;
  }
  R[N++] = krange_t{T, KRANGE_INFINITY, 8, 1};
  R[N] = krange_t{};
}

static void BM_RangeMergeNodes(benchmark::State &S)
{
  const int Nodes = (int)S.range(0);
  const int Windows = (int)S.range(1);
  std::vector<krange_t> Lists((size_t)Nodes * KMAX_RANGE);
  for (int I = 0; I < Nodes; I++)
    __NodeList(I, Windows, &Lists[(size_t)I * KMAX_RANGE]);
  std::vector<krange_t> Sum(KMAX_RANGE);
  long Before = BMAllocCount();
  for (auto _ : S) {
    Sum[0] = krange_t{};
    for (int I = 0; I < Nodes; I++)
      KRLMerge(Sum.data(), &Lists[(size_t)I * KMAX_RANGE], 1, FALSE, nullptr);
    benchmark::DoNotOptimize(Sum[0].TC);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  KRLMergeFlush();
  S.counters["ranges"] = (double)KSched.Max[kxoxRange];
}
BENCHMARK(BM_RangeMergeNodes)->Args({5120, 4})->Args({5120, 16})->Unit(benchmark::kMillisecond);

static void BM_StartRanges(benchmark::State &S)
{
  std::vector<krange_t> A(KMAX_RANGE), SR(KMAX_RANGE);
  __NodeList(3, 500, A.data());
  long Before = BMAllocCount();
  for (auto _ : S) {
    KRLSFromA(1800, A.data(), SR.data());
    benchmark::DoNotOptimize(SR[0].TC);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
}
BENCHMARK(BM_StartRanges);
