// The cache thread's writes while client threads loop on the job read lock: the cache holds
// Arg(1) other jobs; one iteration queues 3,000 job records and writes them as the cache
// thread does (gather, then write the batches) on the calling thread, while Arg(0) reader
// threads each take the job read lock, read every cached job and walk the list, again and
// again (a display's pass: the longer, the more jobs), pausing Arg(2) microseconds between
// passes (0: none, readers that loop on the lock; else displays that come and go).
// "records_per_s" is the writer's pace; "reads" the reader passes that ran meanwhile, per
// iteration; "read_wait_us", "read_wait_p50_us", "read_wait_p99_us" and "read_wait_max_us"
// the mean, median, 99th percentile and longest time a reader's lock request waited while
// the writer wrote (for runs of writes, and for the passes in progress a run waited for).
#include "KCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "KOTransition.h"
#include "KUArray.h"
#include "kuvo-global.h"

namespace {

const int Records = 3000;

void BM_CacheWriteUnderReaders(benchmark::State &State)
{
  KSchedReset();
  KOTransitionReset();
  if (KObjectQueueInit() == FAILURE || KCacheSysInitialize() == FAILURE) {
    State.SkipWithError("no cache");
    return;
  }
  KObjectQueueMutexInit();
  auto B = std::make_unique<kocachebatch_t>();
  for (int64_t I = 0; I < State.range(1); I++) {
    ktransjob_t *J = new ktransjob_t;
    J->Name = "k" + std::to_string(1000000 + I);
    J->State = kjsIdle;
    KOExportTransition(kxoJob, J);
    if (I % 4096 == 4095 || I + 1 == State.range(1))
      while (KOCacheGather(B.get()) > 0)
        KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
  }
  std::atomic<bool> Stop{false};
  std::atomic<long> Reads{0};
  std::atomic<bool> Timing{false};
  const auto Pause = std::chrono::microseconds(State.range(2));
  // Each reader's waits, in its own list (merged once the readers end).
  std::vector<std::vector<long>> WaitsOf(static_cast<size_t>(State.range(0)));
  std::vector<std::thread> Readers;
  for (int R = 0; R < State.range(0); R++)
    Readers.emplace_back([&, R] {
      std::vector<long> &Waits = WaitsOf[static_cast<size_t>(R)];
      while (!Stop) {
        if (Pause.count() > 0)
          std::this_thread::sleep_for(Pause);
        const auto T0 = std::chrono::steady_clock::now();
        if (KCacheJobLock(TRUE, TRUE) == FAILURE)
          return;
        if (Timing) {
          const long Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - T0)
                              .count();
          Waits.push_back(Ns);
        }
        karray_t A;
        KUArrayListCreate(&A, sizeof(void *), 64);
        KCacheReadJobs(&A, nullptr);
        size_t Sum = 0;
        for (int I = 0; I < A.NumItems; I++)
          Sum += static_cast<ktransjob_t *>(KUArrayListGetPtr(&A, I))->Name.size();
        benchmark::DoNotOptimize(Sum);
        KUArrayListFree(&A);
        KCacheJobLock(FALSE, TRUE);
        Reads++;
      }
    });
  long Written = 0, Round = 0;
  const long Reads0 = Reads.load();
  for (auto _ : State) {
    State.PauseTiming();
    for (int I = 0; I < Records; I++) {
      ktransjob_t *J = new ktransjob_t;
      J->Name = "j" + std::to_string(100000 + I);
      J->User = "u" + std::to_string(I % 50);
      J->State = (Round % 2 == 0) ? kjsIdle : kjsRunning;
      KOExportTransition(kxoJob, J);
    }
    Round++;
    State.ResumeTiming();
    Timing = true;
    while (KOCacheGather(B.get()) > 0)
      KOCacheWriteBatches(B.get(), nullptr, kdbNONE);
    Timing = false;
    Written += Records;
  }
  State.counters["records_per_s"] = benchmark::Counter(static_cast<double>(Written),
                                                       benchmark::Counter::kIsRate);
  State.counters["reads"] = benchmark::Counter(static_cast<double>(Reads.load() - Reads0),
                                               benchmark::Counter::kAvgIterations);
  Stop = true;
  for (std::thread &T : Readers)
    T.join();
  std::vector<long> All;
  for (const std::vector<long> &W : WaitsOf)
    All.insert(All.end(), W.begin(), W.end());
  std::sort(All.begin(), All.end());
  double Sum = 0;
  for (long Ns : All)
    Sum += static_cast<double>(Ns);
  // The wait at fraction Q of the sorted waits, in microseconds.
  auto At = [&All](double Q) {
    if (All.empty())
      return 0.0;
    const size_t I =
        std::min(All.size() - 1, static_cast<size_t>(Q * static_cast<double>(All.size())));
    return static_cast<double>(All[I]) / 1000.0;
  };
  State.counters["read_wait_us"] =
      All.empty() ? 0.0 : Sum / static_cast<double>(All.size()) / 1000.0;
  State.counters["read_wait_p50_us"] = At(0.50);
  State.counters["read_wait_p99_us"] = At(0.99);
  State.counters["read_wait_max_us"] = All.empty() ? 0.0 : static_cast<double>(All.back()) / 1000.0;
  KCacheSysShutdown();
  KOTransitionReset();
  KSchedReset();
}
BENCHMARK(BM_CacheWriteUnderReaders)
    ->Args({0, 0, 0})
    ->Args({4, 0, 0})
    ->Args({4, 50000, 0})
    ->Args({4, 0, 1000})
    ->Args({4, 50000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
