// The PBS-family driver's cluster query over a cached node status list of 5,120 records
// (state, processors, properties, the daemon's status list, memory and accelerators), applied
// to known nodes as each iteration does. Reports the time per node record; the aim is at most
// 5 microseconds.
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMPBSRecords.h"
#include "KClass.h"
#include "KNode.h"
#include "KPBS.h"
#include "KPBSAPI.h"
#include "KRMRecord.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

#define __PBS_NODES 5120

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
  KSched.M[kxoxGRes] = 32;
  KGResInitialize();
  KSched.Time = 1700000000;
  KSched.Iteration = 0;
  if (KRMAdd("pbs1", &__PBSR) == FAILURE)
    abort();
  __PBSR->Type = krmtPBS;
  __PBSR->State = krmsActive;
  __PBSR->PBS.S3IsEnabled = TRUE;
  char Name[64];
  for (int I = 0; I < __PBS_NODES; I++) {
    snprintf(Name, sizeof(Name), "node%04d", I);
    const bmpbsattr_t A[] = {
      {"state", nullptr, (I % 7 == 0) ? "job-exclusive" : "free"},
      {"np", nullptr, "16"},
      {"properties", nullptr, "fast,ib"},
      {"status", nullptr, "opsys=linux,uname=Linux n 3.10.0 x,ncpus=16,physmem=65536000kb,"
                          "availmem=60000000kb,totmem=70000000kb,loadave=1.25,idletime=300"},
      {"gpus", nullptr, "2"},
    };
    __PBSRecs.Add(Name, A);
  }
  __PBSR->PBS.CData = __PBSRecs.First();
  // The first query loads every node; later ones update them.
  __PBSR->ResourceUpdateIteration = 0;
  KPBSClusterQuery(__PBSR, nullptr, nullptr, nullptr);
  KSched.Iteration = 1;
  __PBSR->ResourceUpdateIteration = 1;
  Done = true;
}

static void BM_PBSClusterQuery(benchmark::State &S)
{
  __PBSSetup();
  const long Before = BMAllocCount();
  for (auto _ : S) {
    int Count = 0;
    benchmark::DoNotOptimize(KPBSClusterQuery(__PBSR, &Count, nullptr, nullptr));
    if (Count != __PBS_NODES)
      S.SkipWithError("not every node record was accepted");
  }
  S.SetItemsProcessed(S.iterations() * __PBS_NODES);
  S.counters["allocs/node"] = benchmark::Counter(
    static_cast<double>(BMAllocCount() - Before) / (static_cast<double>(S.iterations()) * __PBS_NODES));
}
BENCHMARK(BM_PBSClusterQuery)->Unit(benchmark::kMillisecond);
