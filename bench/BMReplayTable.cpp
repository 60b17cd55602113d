// Memory a replay entry costs: 200 000 signed requests remembered at once, in the flat
// replay table and in the hash map and expiry heap it replaced (rebuilt here for the
// comparison). Reports bytes_per_entry from the allocator's bytes in use.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <malloc.h>
#include <queue>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KSUReplayTable.h"

namespace {

constexpr int BM_REPLAY_ENTRIES = 200000;
constexpr long BM_REPLAY_NOW = 1700000000;

// The earlier memory: a digest -> expiry map and a heap of expiries.
struct OldReplayMemory {
  struct Hash {
    size_t operator()(const ksudigest_t &D) const
    {
      size_t H;
      memcpy(&H, D.data(), sizeof(H));
      return H;
    }
  };
  using expiry_t = std::pair<long, ksudigest_t>;
  std::unordered_map<ksudigest_t, long, Hash> Seen;
  std::priority_queue<expiry_t, std::vector<expiry_t>, std::greater<expiry_t>> Expiry;

  int Check(const ksudigest_t &D, long Expires, long Now)
  {
    while (!Expiry.empty() && Expiry.top().first < Now) {
      auto It = Seen.find(Expiry.top().second);
      if (It != Seen.end() && It->second == Expiry.top().first)
        Seen.erase(It);
      Expiry.pop();
    }
    auto It = Seen.find(D);
    if (It != Seen.end() && It->second >= Now)
      return KSU_REPLAY_SEEN;
    Seen[D] = Expires;
    Expiry.push({Expires, D});
    return KSU_REPLAY_NEW;
  }
};

std::vector<ksudigest_t> Digests()
{
  std::mt19937_64 Rng(1);
  std::vector<ksudigest_t> V(BM_REPLAY_ENTRIES);
  for (ksudigest_t &D : V)
    for (unsigned char &B : D)
      B = static_cast<unsigned char>(Rng());
  return V;
}

// Fills a fresh store with every digest, one request a millisecond's worth of clock apart
// (the clock moves a second every thousand), and reports the bytes it holds per entry.
template <typename Store> void BM_ReplayMemory(benchmark::State &State)
{
  static const std::vector<ksudigest_t> All = Digests();
  double PerEntry = 0;
  for (auto _ : State) {
    size_t Before = mallinfo2().uordblks;
    {
      Store S;
      for (int i = 0; i < BM_REPLAY_ENTRIES; i++) {
        long Now = BM_REPLAY_NOW + i / 1000;
        benchmark::DoNotOptimize(S.Check(All[static_cast<size_t>(i)], Now + 3600, Now));
      }
      PerEntry = static_cast<double>(mallinfo2().uordblks - Before) / BM_REPLAY_ENTRIES;
      State.PauseTiming();
    }
    State.ResumeTiming();
  }
  State.counters["bytes_per_entry"] = PerEntry;
  State.SetItemsProcessed(State.iterations() * BM_REPLAY_ENTRIES);
}

} // namespace

BENCHMARK_TEMPLATE(BM_ReplayMemory, OldReplayMemory)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ReplayMemory, ksureplaytable_t)->Unit(benchmark::kMillisecond);
