// Hash tables of names: the user, group, account and variable tables of a large cluster.
// Insertion builds a table of N names (growth included); lookup finds names in a built
// table and allocates nothing.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "KUHash.h"
#include "kuvo-container.h"

// Makes the key strings ahead of each timed loop, so that only table work is measured. The insert
// benchmark fills and frees a fresh table in every iteration, while the two lookup benchmarks fill
// one table up front, search it throughout and free it at the end.
static std::vector<std::string> Names(int N)
{
  std::vector<std::string> Out;
  Out.reserve(N);
  for (int i = 0; i < N; i++)
    Out.push_back("user" + std::to_string(i));
  return Out;
}

static void BM_HashInsert(benchmark::State &S)
{
  const std::vector<std::string> N = Names((int)S.range(0));
  int Buckets = 0;
  for (auto _ : S) {
    khash_t HT{};
    for (const std::string &Name : N)
      KUHTAdd(&HT, Name.c_str(), nullptr, nullptr, nullptr);
    // HashSize is the exponent of the bucket count, so 10 would mean 1,024; it is read before the
    // table is freed.
    Buckets = 1 << HT.HashSize;
    benchmark::DoNotOptimize(HT.NumItems);
    KUHTFree(&HT, FALSE, nullptr);
  }
  S.SetItemsProcessed(S.iterations() * (int64_t)N.size());
  S.counters["buckets"] = Buckets;
}
BENCHMARK(BM_HashInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

static void BM_HashLookup(benchmark::State &S)
{
  const std::vector<std::string> N = Names((int)S.range(0));
  khash_t HT{};
  for (const std::string &Name : N)
    KUHTAdd(&HT, Name.c_str(), nullptr, nullptr, nullptr);

  std::size_t i = 0;
  void *Obj;
  for (auto _ : S) {
    benchmark::DoNotOptimize(KUHTGet(&HT, N[i].c_str(), &Obj, nullptr));
    // Wraps to the first name, since iterations can outnumber the names.
    if (++i == N.size())
      i = 0;
  }
  S.SetItemsProcessed(S.iterations());
  S.counters["longest_chain"] = HT.LongestChain;
  KUHTFree(&HT, FALSE, nullptr);
}
BENCHMARK(BM_HashLookup)->Arg(100000)->Arg(1000000);

static void BM_HashLookupAbsent(benchmark::State &S)
{
  const std::vector<std::string> N = Names((int)S.range(0));
  khash_t HT{};
  for (const std::string &Name : N)
    KUHTAdd(&HT, Name.c_str(), nullptr, nullptr, nullptr);

  // Stored keys start with "user", so this one never matches; being the same key each time, it
  // measures one bucket's chain rather than an average.
  for (auto _ : S)
    benchmark::DoNotOptimize(KUHTGet(&HT, "nosuchuser", nullptr, nullptr));
  KUHTFree(&HT, FALSE, nullptr);
}
BENCHMARK(BM_HashLookupAbsent)->Arg(100000)->Arg(1000000);
