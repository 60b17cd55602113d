// One full evaluation pass over 100,000 triggers none of which is due (armed an hour ahead),
// on one core: what every main-loop iteration pays for a large trigger table when nothing
// fires. The goal is at most 50 ms per pass.
#include <benchmark/benchmark.h>

#include "KNode.h"
#include "KTrig.h"
#include "KUArray.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __TRIGS 100000

static void __Setup()
{
  static bool Done = false;
  if (Done)
    return;
  KSchedReset();
  KNodeTableReset();
  KTListReset();
  KSched.Time = 1700000000L;
  KUStrCpy(KSched.TrustedCharList, "abcdefghijklmnopqrstuvwxyz0123456789,=/_.", KMAX_LINE);
  knode_t *N = nullptr;
  if (KNodeAdd("node01", &N) == FAILURE || N == nullptr)
    return;
  for (int I = 0; I < __TRIGS; I++) {
    karray_t NT{};
    KTrigLoadString(&N->T, "etype=start,atype=exec,action=/bin/true", TRUE, FALSE, kxoNode,
                    "node01", &NT, nullptr);
    ktrig_t *T = KTListGet(&NT, 0);
    KUArrayListFree(&NT);
    if (T != nullptr) {
      KTrigInitialize(T, TRUE);
      T->ETime = KSched.Time + 3600;
    }
  }
  Done = true;
}

static void BM_TrigPassNoneDue(benchmark::State &State)
{
  __Setup();
  for (auto _ : State) {
    int Resume = 0;
    benchmark::DoNotOptimize(KSchedCheckTriggers(nullptr, -1, &Resume));
  }
  State.counters["triggers"] = __TRIGS;
}
BENCHMARK(BM_TrigPassNoneDue)->Unit(benchmark::kMillisecond);

// Adding 100,000 triggers to an emptied table, one after the other: each add takes the next
// free slot without searching the slots already in use, so the whole costs time in
// proportion to the count (a search from the first slot each time made it quadratic).
static void BM_TrigAddToTable(benchmark::State &State)
{
  const int Count = static_cast<int>(State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    KTListReset();
    State.ResumeTiming();
    for (int I = 0; I < Count; I++) {
      ktrig_t *T = nullptr;
      benchmark::DoNotOptimize(KTrigAdd(nullptr, nullptr, &T));
    }
  }
  KTListReset();
  State.counters["triggers"] = Count;
}
BENCHMARK(BM_TrigAddToTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
