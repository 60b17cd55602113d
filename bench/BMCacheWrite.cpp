// The cache thread's writes while client threads loop on the job read lock: the cache holds
// Arg(1) other jobs; one iteration queues 3,000 job records and writes them as the cache
// thread does (gather, then write the batches) on the calling thread, while Arg(0) reader
// threads each take the job read lock, read every cached job and walk the list, again and
// again (a display's pass: the longer, the more jobs). "records_per_s" is the writer's
// pace; "reads" the reader passes that ran meanwhile, per iteration; "read_wait_us" and
// "read_wait_max_us" the mean and longest time a reader's lock request waited (for a run of
// writes, and for the passes in progress that the run itself waited for).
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
  std::atomic<long> WaitNs{0}, WaitMaxNs{0}, Waits{0};
  std::vector<std::thread> Readers;
  for (int R = 0; R < State.range(0); R++)
    Readers.emplace_back([&] {
      while (!Stop) {
        const auto T0 = std::chrono::steady_clock::now();
        if (KCacheJobLock(TRUE, TRUE) == FAILURE)
          return;
        if (Timing) {
          const long Ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - T0)
                              .count();
          WaitNs += Ns;
          Waits++;
          long Max = WaitMaxNs.load();
          while (Ns > Max && !WaitMaxNs.compare_exchange_weak(Max, Ns)) {
          }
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
  const long N = std::max(1L, Waits.load());
  State.counters["read_wait_us"] = static_cast<double>(WaitNs.load()) / N / 1000.0;
  State.counters["read_wait_max_us"] = static_cast<double>(WaitMaxNs.load()) / 1000.0;
  Stop = true;
  for (std::thread &T : Readers)
    T.join();
  KCacheSysShutdown();
  KOTransitionReset();
  KSchedReset();
}
BENCHMARK(BM_CacheWriteUnderReaders)
    ->Args({0, 0})
    ->Args({4, 0})
    ->Args({4, 50000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
