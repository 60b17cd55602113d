// bmisset is the most called function of the server: every scheduling decision tests object
// flags with it. It must stay a bounds test and a byte lookup, allocating nothing. The
// "allocs" counter reports the allocations made inside the timed loop (expected: 0).
#include "KUBitmap.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

static std::atomic<long> __Allocs{0};

// Not inlined, nor are the deletes: g++ would otherwise see malloc paired with operator
// delete (or operator new with free) and warn.
__attribute__((noinline)) void *operator new(std::size_t Size)
{
  __Allocs.fetch_add(1, std::memory_order_relaxed);
  if (void *P = std::malloc(Size > 0 ? Size : 1))
    return P;
  throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void *P) noexcept
{
  std::free(P);
}

__attribute__((noinline)) void operator delete(void *P, std::size_t) noexcept
{
  std::free(P);
}

// Runs the loop over Bit of B and reports the allocations and the storage growth made in it.
static void __Run(benchmark::State &S, const kbitmap_t *B, unsigned int Bit)
{
  const unsigned int SizeBefore = (B != nullptr) ? B->Size : 0;
  long Before = __Allocs.load(std::memory_order_relaxed);
  for (auto _ : S)
    benchmark::DoNotOptimize(bmisset(B, Bit));
  long After = __Allocs.load(std::memory_order_relaxed);
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  S.counters["grown_bytes"] =
    benchmark::Counter((double)(((B != nullptr) ? B->Size : 0) - SizeBefore));
}

static void BM_bmisset_set_bit(benchmark::State &S)
{
  kbitmap_t B{};
  bmset(&B, 7);
  bmset(&B, 90);
  __Run(S, &B, 90);
}
BENCHMARK(BM_bmisset_set_bit);

static void BM_bmisset_clear_bit(benchmark::State &S)
{
  kbitmap_t B{};
  bmset(&B, 90);
  __Run(S, &B, 3);
}
BENCHMARK(BM_bmisset_clear_bit);

static void BM_bmisset_beyond_storage(benchmark::State &S)
{
  kbitmap_t B{};
  bmset(&B, 7);
  __Run(S, &B, 5000);
}
BENCHMARK(BM_bmisset_beyond_storage);

static void BM_bmisset_empty_set(benchmark::State &S)
{
  kbitmap_t B{};
  __Run(S, &B, 7);
}
BENCHMARK(BM_bmisset_empty_set);

static void BM_bmisset_null_set(benchmark::State &S)
{
  __Run(S, nullptr, 7);
}
BENCHMARK(BM_bmisset_null_set);

// Many different bits of a feature-sized set, as node matching does.
static void BM_bmisset_sweep(benchmark::State &S)
{
  kbitmap_t B{};
  for (unsigned int i = 0; i < 1024; i += 3)
    bmset(&B, i);
  const unsigned int SizeBefore = B.Size;
  long Before = __Allocs.load(std::memory_order_relaxed);
  for (auto _ : S) {
    int N = 0;
    for (unsigned int i = 0; i < 1024; i++)
      N += bmisset(&B, i);
    benchmark::DoNotOptimize(N);
  }
  long After = __Allocs.load(std::memory_order_relaxed);
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  S.counters["grown_bytes"] = benchmark::Counter((double)(B.Size - SizeBefore));
  S.SetItemsProcessed(S.iterations() * 1024);
}
BENCHMARK(BM_bmisset_sweep);

// A queue walk: one flag test in each of many job-sized records, in an order that defeats the
// prefetcher, every record's sets made as a job's are (several small sets, the records and
// other blocks allocated in between). A set whose bytes lie in a block of their own costs a
// second cache line per record; one whose bytes lie in the record costs none.
namespace {
struct __walkrec_t {
  char Before[256];    // the rest of a job record the walk reads anyway
  kbitmap_t Flags;     // tested by the walk
  kbitmap_t Hold;
  kbitmap_t PAL;
  char After[512];
};
} // namespace

static void BM_bmisset_walk(benchmark::State &S)
{
  const size_t N = (size_t)S.range(0);
  std::vector<__walkrec_t *> Recs;
  std::vector<void *> Between;
  for (size_t I = 0; I < N; I++) {
    auto *R = new __walkrec_t{};
    bmset(&R->Flags, 3 + I % 40);
    bmset(&R->Hold, 1);
    bmset(&R->PAL, I % 4);
    Recs.push_back(R);
    Between.push_back(std::malloc(96)); // the job's other small blocks
  }
  // A fixed shuffle, the same in every run.
  unsigned long X = 88172645463325252ul;
  for (size_t I = N - 1; I > 0; I--) {
    X ^= X << 13; X ^= X >> 7; X ^= X << 17;
    std::swap(Recs[I], Recs[X % (I + 1)]);
  }
  for (auto _ : S) {
    int Hits = 0;
    for (const __walkrec_t *R : Recs)
      Hits += bmisset(&R->Flags, 5);
    benchmark::DoNotOptimize(Hits);
  }
  S.SetItemsProcessed(S.iterations() * (long)N);
  for (__walkrec_t *R : Recs)
    delete R;
  for (void *P : Between)
    std::free(P);
}
BENCHMARK(BM_bmisset_walk)->Arg(10000)->Arg(100000);
