// The PBS-family driver's cluster query over a cached node status list of 5,120 records
// (state, processors, properties, the daemon's status list, memory and accelerators), applied
// to known nodes as each iteration does. Reports the time per node record; the aim is at most
// 5 microseconds.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KClass.h"
#include "KNode.h"
#include "KPBS.h"
#include "KPBSAPI.h"
#include "KRMRecord.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

#define __PBS_NODES 5120

static krm_t *__PBSR = nullptr;
static std::deque<batch_status> __PBSRecs;
static std::deque<attrl> __PBSAttrs;
static std::deque<std::string> __PBSText;

static char *__PBSKeep(const std::string &S)
{
  __PBSText.push_back(S);
  return __PBSText.back().data();
}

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
  batch_status *Prev = nullptr;
  for (int I = 0; I < __PBS_NODES; I++) {
    snprintf(Name, sizeof(Name), "node%04d", I);
    __PBSRecs.emplace_back();
    batch_status *B = &__PBSRecs.back();
    B->name = __PBSKeep(Name);
    const std::pair<const char *, const char *> A[] = {
      {"state", (I % 7 == 0) ? "job-exclusive" : "free"},
      {"np", "16"},
      {"properties", "fast,ib"},
      {"status", "opsys=linux,uname=Linux n 3.10.0 x,ncpus=16,physmem=65536000kb,"
                 "availmem=60000000kb,totmem=70000000kb,loadave=1.25,idletime=300"},
      {"gpus", "2"},
    };
    attrl **Tail = &B->attribs;
    for (const auto &[N, V] : A) {
      __PBSAttrs.emplace_back();
      attrl *L = &__PBSAttrs.back();
      L->name = __PBSKeep(N);
      L->value = __PBSKeep(V);
      *Tail = L;
      Tail = &L->next;
    }
    if (Prev != nullptr)
      Prev->next = B;
    Prev = B;
  }
  __PBSR->PBS.CData = &__PBSRecs.front();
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
