// Every scheduling iteration walks the completed-job table once to purge what is due. Here
// 100,000 completed jobs, none of them due, are walked per round; the time per job is the
// round's time over "jobs", and the "allocs" counter reports the allocations inside the
// timed loop (expected: 0, since a job that stays costs a flag test and a time comparison).
#include "KJobQueue.h"

#include <cstdio>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "kuvo-global.h"

static void BM_UpdateCJobsNoneDue(benchmark::State &S)
{
  const int Count = static_cast<int>(S.range(0));
  KSched.Time = 1700000000;
  KSched.JobCPurgeTime = 300;
  KSched.MaxRecordedCJobID = 2147483647;
  KJobRegister();
  for (int I = 0; I < Count; I++) {
    char Name[KMAX_NAME];
    snprintf(Name, sizeof(Name), "job.%d", I);
    kjob_t *J = nullptr;
    if (KJobCreate(Name, FALSE, &J, nullptr) == FAILURE)
      break;
    J->State = kjsCompleted;
    J->StartTime = 1699990000;
    J->CompletionTime = 1699999990; // kept until 1700000290
    KCJobTableInsert(Name, J);
  }

  long Before = BMAllocCount();
  for (auto _ : S)
    benchmark::DoNotOptimize(KQueueUpdateCJobs(FALSE));
  S.counters["allocs"] = static_cast<double>(BMAllocCount() - Before);
  S.counters["jobs"] = static_cast<double>(KCJobTableSize());
  S.SetItemsProcessed(S.iterations() * KCJobTableSize());
  KCJobFreeTable();
}
BENCHMARK(BM_UpdateCJobsNoneDue)->Arg(100000)->Unit(benchmark::kMillisecond);
