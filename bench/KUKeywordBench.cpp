// Keyword lookups and the quote-aware tokeniser: every configuration line and request
// argument goes through them. None of them allocates: lookups scan constant tables and the
// tokeniser works in place.
#include <cstring>

#include <benchmark/benchmark.h>

#include "KUKeyword.h"
#include "KUTok.h"
#include "kuvo-base.h"

static const char *Table[] = {"NONE",   "ACCOUNTCFG", "ADMINCFG",   "BACKFILLPOLICY",
                              "CLASSCFG", "GROUPCFG",  "JOBPRIOF",   "NODEALLOCATIONPOLICY",
                              "NODECFG",  "QOSCFG",    "RMCFG",      "SCHEDCFG",
                              "USERCFG",  "VMCFG",     "XFACTORWEIGHT", nullptr};

static void BM_KUGetIndex(benchmark::State &S)
{
  for (auto _ : S)
    benchmark::DoNotOptimize(KUGetIndex("USERCFG", Table, FALSE, 0));
}
BENCHMARK(BM_KUGetIndex);

static void BM_KUGetIndexCI(benchmark::State &S)
{
  for (auto _ : S)
    benchmark::DoNotOptimize(KUGetIndexCI("nodecfg", Table, NOTSET, 0));
}
BENCHMARK(BM_KUGetIndexCI);

static void BM_KUStrTokEArrayPlus(benchmark::State &S)
{
  const char *Line = "NODECFG[n01] FEATURES=a,b PARTITION='p 1' GRES=[gpu:2,mic:1] OS=linux";
  char Buf[128];
  for (auto _ : S) {
    memcpy(Buf, Line, strlen(Line) + 1);
    char *Ptr = nullptr;
    for (char *T = KUStrTokEArrayPlus(Buf, " ", &Ptr, TRUE); T != nullptr;
         T = KUStrTokEArrayPlus(nullptr, " ", &Ptr, TRUE))
      benchmark::DoNotOptimize(T);
  }
}
BENCHMARK(BM_KUStrTokEArrayPlus);
