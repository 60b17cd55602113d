// Every log statement of the server runs its guard, and most statements fail it: a statement
// below the threshold (or of a disabled facility) must cost a bounds test and a bit lookup,
// build no argument and allocate nothing. The "allocs" counter reports the allocations made
// inside the timed loop (expected: 0 for every case here, written lines included).
#include "KLog.h"

#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KMessages.h"
#include "KUBitmap.h"

template <typename F>
static void __Run(benchmark::State &S, F Body)
{
  long Before = BMAllocCount();
  for (auto _ : S)
    Body();
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(After - Before));
}

static void __Setup(int Threshold, int Facility)
{
  KLogReset();
  klog.Threshold = Threshold;
  bmset(&klog.FacilityBM, Facility);
}

// A string argument that would allocate if it were ever built.
static std::string __Costly() { return std::string(200, 'x'); }

static void BM_KLOG_below_threshold(benchmark::State &S)
{
  __Setup(3, fALL);
  __Run(S, [] { KLOG(5, fCORE, klTRACE2, "%s %d\n", __Costly(), 7); });
  KLogReset();
}
BENCHMARK(BM_KLOG_below_threshold);

static void BM_KLOG_facility_disabled(benchmark::State &S)
{
  __Setup(9, fRM);
  __Run(S, [] { KLOG(5, fSCHED, klTRACE2, "%s %d\n", __Costly(), 7); });
  KLogReset();
}
BENCHMARK(BM_KLOG_facility_disabled);

static void BM_KLOGEVENT_below_visibility(benchmark::State &S)
{
  __Setup(0, fALL);
  __Run(S, [] { KLOGEVENT(KWM_ROLLING_LOGFILE, __Costly(), "b"); });
  KLogReset();
}
BENCHMARK(BM_KLOGEVENT_below_visibility);

static void BM_KLOGON_guard_only(benchmark::State &S)
{
  __Setup(3, fALL);
  __Run(S, [] { benchmark::DoNotOptimize(KLOGON(5, fCORE)); });
  KLogReset();
}
BENCHMARK(BM_KLOGON_guard_only);

// The guard while the calling thread has a threshold of its own (a pass that logs in more
// detail than the rest of the server): still no argument built, nothing allocated.
static void BM_KLOG_below_thread_threshold(benchmark::State &S)
{
  __Setup(9, fALL);
  {
    KLogThreadThresholdScope Scope(3);
    __Run(S, [] { KLOG(5, fCORE, klTRACE2, "%s %d\n", __Costly(), 7); });
  }
  KLogReset();
}
BENCHMARK(BM_KLOG_below_thread_threshold);

// For comparison: a short line that is written (to /dev/null, unbuffered).
static void BM_KLOG_written_short_line(benchmark::State &S)
{
  __Setup(9, fALL);
  KLogInitialize("/dev/null", -1, 1);
  __Run(S, [] { KLOG(5, fCORE, klTRACE2, "job %s has %d tasks\n", "job.42", 7); });
  KLogReset();
}
BENCHMARK(BM_KLOG_written_short_line);
