// The PBS-family driver's workload query over a cached job status list of 10,000 records
// (queued and running jobs with owner, queue, requested resources, hosts and usage), applied
// to known jobs as each iteration does. Reports the time per job record; the aim is at most
// 20 microseconds.
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMPBSRecords.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KPBSAPI.h"
#include "KPBSJob.h"
#include "KRMRecord.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

#define __PBS_JOBS 10000
#define __PBS_NODES 256

static krm_t *__PBSR = nullptr;
static BMPBSRecords __PBSRecs;

static void __PBSSetup()
{
  static bool Done = false;
  if (Done)
    return;
  KSchedReset();
  KNodeRegister();
  KNodeTableReset();
  KSched.M[kxoNode] = __PBS_NODES + 16;
  KSched.M[kxoJob] = __PBS_JOBS + 64;
  KSched.M[kxoxGRes] = 32;
  KSched.JobMaxTaskCount = 64;
  KSched.JobPurgeTime = 3600;
  KGResInitialize();
  KSched.Time = 1700000000;
  KSched.Iteration = 0;
  if (KRMAdd("pbs1", &__PBSR) == FAILURE)
    abort();
  __PBSR->Type = krmtPBS;
  __PBSR->State = krmsActive;
  char Name[64];
  for (int I = 0; I < __PBS_NODES; I++) {
    knode_t *N = nullptr;
    snprintf(Name, sizeof(Name), "node%03d", I);
    if (KNodeAdd(Name, &N) == FAILURE)
      abort();
    N->RM = __PBSR;
    N->CRes.Procs = 16;
  }
  for (int I = 0; I < __PBS_JOBS; I++) {
    snprintf(Name, sizeof(Name), "%d.srv", I + 1);
    const bool Running = (I % 4 == 0);
    char Host[64];
    snprintf(Host, sizeof(Host), "node%03d/0+node%03d/1", I % __PBS_NODES, I % __PBS_NODES);
    const bmpbsattr_t A[] = {
      {"Job_Name", nullptr, "bench"},
      {"Job_Owner", nullptr, "root@host"},
      {"job_state", nullptr, Running ? "R" : "Q"},
      {"queue", nullptr, "batch"},
      {"qtime", nullptr, "1699990000"},
      {"Resource_List", "walltime", "01:00:00"},
      {"Resource_List", "nodect", "1"},
      {"Resource_List", "mem", "2gb"},
      {"exec_host", nullptr, Running ? Host : ""},
      {"resources_used", "walltime", Running ? "00:10:00" : "00:00:00"},
      {"resources_used", "cput", Running ? "00:20:00" : "00:00:00"},
    };
    __PBSRecs.Add(Name, A);
  }
  __PBSR->PBS.WData = __PBSRecs.First();
  // The first query loads every job; later ones update them.
  KPBSWorkloadQuery(__PBSR, nullptr, nullptr, nullptr, nullptr);
  KSched.Iteration = 1;
  Done = true;
}

static void BM_PBSWorkloadQuery(benchmark::State &S)
{
  __PBSSetup();
  const long Before = BMAllocCount();
  for (auto _ : S) {
    int Count = 0;
    benchmark::DoNotOptimize(KPBSWorkloadQuery(__PBSR, &Count, nullptr, nullptr, nullptr));
    if (Count != __PBS_JOBS)
      S.SkipWithError("not every job record was accepted");
  }
  S.SetItemsProcessed(S.iterations() * __PBS_JOBS);
  S.counters["allocs/job"] = benchmark::Counter(
    static_cast<double>(BMAllocCount() - Before) / (static_cast<double>(S.iterations()) * __PBS_JOBS));
}
BENCHMARK(BM_PBSWorkloadQuery)->Unit(benchmark::kMillisecond);
