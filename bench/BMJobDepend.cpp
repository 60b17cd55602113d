// The dependency test of the scheduling cycle over 10,000 idle jobs, each waiting with
// "afterok" on two other idle jobs: every pass looks both jobs up and finds them unmet. The
// "allocs" counter reports allocations per job tested (goal: none); the time per iteration
// is for all 10,000 jobs.
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobDepend.h"
#include "KJobDependCheck.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "kuvo-global.h"

#define __DEPJOBS 10000

static std::vector<kjob_t *> __DepJobs;

static void __DepSetup()
{
  if (!__DepJobs.empty())
    return;
  KSchedReset();
  KSched.M[kxoJob] = 2 * __DEPJOBS;
  KSched.Time = 1700000000;
  KJobTablesReset();
  KJobRegister();
  char Name[32];
  for (int I = 0; I < __DEPJOBS; I++) {
    snprintf(Name, sizeof(Name), "%d", 1000 + I);
    kjob_t *J = nullptr;
    if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE)
      return;
    J->State = kjsIdle;
    __DepJobs.push_back(J);
  }
  for (int I = 0; I < __DEPJOBS; I++) {
    char Text[64];
    snprintf(Text, sizeof(Text), "afterok:%d:%d", 1000 + (I + 1) % __DEPJOBS,
             1000 + (I + 7) % __DEPJOBS);
    KJobAddDependency(__DepJobs[I], Text);
  }
}

static void BM_KJobCheckDependency(benchmark::State &S)
{
  __DepSetup();
  std::string Value;
  Value.reserve(64);
  long Allocs = 0;
  for (auto _ : S) {
    const long Before = BMAllocCount();
    int Blocked = 0;
    for (kjob_t *J : __DepJobs) {
      KDependEnum Type = kdNONE;
      unsigned char Remove = FALSE;
      Blocked += KJobCheckDependency(J, &Type, FALSE, &Remove, &Value) == FAILURE;
    }
    benchmark::DoNotOptimize(Blocked);
    Allocs += BMAllocCount() - Before;
  }
  S.counters["allocs_per_job"] =
      benchmark::Counter((double)Allocs / (double)S.iterations() / __DEPJOBS);
  S.counters["ns_per_job"] = benchmark::Counter(
      (double)__DEPJOBS * (double)S.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KJobCheckDependency)->Unit(benchmark::kMillisecond);
