// A node's reservation events: the rebuild of a node that carries a partial user reservation
// split by job reservations, and the exclusive-window walk over the same list. The scratch
// arrays of the rebuild are made once; "allocs" reports what each rebuild still allocates
// (the copy of the list and the events filed anew). The task probe of a start now
// (KJobGetNRange) on the same node, and on a node without any event (argument 0).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobLife.h"
#include "KJobSNRange.h"
#include "KNode.h"
#include "KNodeRsv.h"
#include "KRsvEvent.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Empty node and reservation tables at a fixed time, every library's functions registered.
static void __BMNodeRsvReset()
{
  KSchedReset();
  KSched.Time = 1700000000;
  KSched.Iteration = 1;
  KNodeRegister();
  KNodeTableReset();
  KJobRegister();
  KRsvRegister();
  KRsvFreeTable();
}

// One node of 64 processors with a user reservation of 8 and Jobs job reservations in it.
static knode_t *__BMNodeRsvSetup(int Jobs)
{
  __BMNodeRsvReset();
  knode_t *N = nullptr;
  KNodeAdd("bm1", &N);
  N->CRes.Procs = 64;
  auto Make = [N](const std::string &Name, KRsvTypeEnum Type, long Start, long End, int Procs) {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, Name.c_str(), sizeof(R->Name));
    R->Type = Type;
    R->StartTime = (unsigned long)Start;
    R->EndTime = (unsigned long)End;
    R->DRes.Procs = Procs;
    KRsvTableInsert(R->Name, R);
    kcres_t D{};
    D.Procs = Procs;
    KREInsert(N, Start, End, R, &D, 1);
  };
  const long Now = KSched.Time;
  Make("user.1", krtUser, Now, Now + 100000, 8);
  for (int I = 0; I < Jobs; I++)
    Make("job." + std::to_string(I), krtJob, Now + 100 * I + 10, Now + 100 * I + 60, 2);
  return N;
}

static void BM_KNodeBuildRE(benchmark::State &S)
{
  knode_t *N = __BMNodeRsvSetup((int)S.range(0));
  KNodeBuildRE(N); // the scratch arrays are made here, outside the timed loop
  long Before = BMAllocCount();
  for (auto _ : S)
    benchmark::DoNotOptimize(KNodeBuildRE(N));
  S.counters["allocs"] =
      benchmark::Counter((double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
  S.counters["events"] = (double)N->RE.size();
}
BENCHMARK(BM_KNodeBuildRE)->Arg(8)->Arg(64)->Arg(512);

static void BM_KNodeRangeIsExclusive(benchmark::State &S)
{
  knode_t *N = __BMNodeRsvSetup((int)S.range(0));
  // A standing user reservation blocks nothing: the walk passes every job event first.
  krsv_t *U = nullptr;
  KRsvFind("user.1", &U, kraNONE);
  bmset(&U->Flags, krfStanding);
  KNodeCacheRsv(N);
  const long Start = KSched.Time + 100 * S.range(0); // past every job
  long Before = BMAllocCount();
  for (auto _ : S)
    benchmark::DoNotOptimize(KNodeRangeIsExclusive(N, nullptr, Start, 50));
  S.counters["allocs"] =
      benchmark::Counter((double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
  KNodeClearRsvCache(N);
}
BENCHMARK(BM_KNodeRangeIsExclusive)->Arg(64)->Arg(512);

// Bare 0: every probe runs the general search (the direct answer for nodes without events off).
static void __BMGetNRange(benchmark::State &S, bool Bare)
{
  const int Jobs = (int)S.range(0);
  knode_t *N = __BMNodeRsvSetup(Jobs);
  if (Jobs == 0) {
    krsv_t *U = nullptr;
    KRsvFind("user.1", &U, kraNONE);
    KRERelease(N, U);
  }
  N->ARes.Procs = N->CRes.Procs;
  // Made once: the benchmark runs this function several times, and the job table stays.
  static kjob_t *J = nullptr;
  if (J == nullptr && KJobCreate("bm.nrange", FALSE, &J, nullptr) == FAILURE) {
    S.SkipWithError("no job");
    return;
  }
  J->Req[0]->TaskCount = 8;
  J->Req[0]->DRes.Procs = 1;
  J->SpecWCLimit[0] = 3600;
  J->State = kjsIdle;
  KJobNRangeUseBare(Bare);
  long Before = BMAllocCount();
  for (auto _ : S) {
    int TC = 0;
    long Duration = 0;
    char Aff = knmNONE;
    benchmark::DoNotOptimize(KJobGetNRange(J, J->Req[0], N, KSched.Time, &TC, &Duration, &Aff,
                                           nullptr, FALSE, nullptr));
    benchmark::DoNotOptimize(TC);
  }
  S.counters["allocs"] =
      benchmark::Counter((double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
  S.counters["events"] = (double)N->RE.size();
  KJobNRangeUseBare(true);
}

static void BM_KJobGetNRange(benchmark::State &S)
{
  __BMGetNRange(S, true);
}
BENCHMARK(BM_KJobGetNRange)->Arg(0)->Arg(8)->Arg(64);

static void BM_KJobGetNRangeGeneral(benchmark::State &S)
{
  __BMGetNRange(S, false);
}
BENCHMARK(BM_KJobGetNRangeGeneral)->Arg(0);

// The cache walks of a scheduling pass over Nodes nodes of 16 processors: a job reservation
// every node, each holding four neighbouring nodes (so every node carries the events of four
// reservations), cached by KNodeCreateRsvCache and given back by KNodeClearAllRsvCache.
static void BM_KNodeRsvCacheWalks(benchmark::State &S)
{
  const int Nodes = (int)S.range(0);
  __BMNodeRsvReset();
  std::vector<knode_t *> NL;
  for (int I = 0; I < Nodes; I++) {
    knode_t *N = nullptr;
    KNodeAdd(("bmw" + std::to_string(I)).c_str(), &N);
    N->CRes.Procs = 16;
    NL.push_back(N);
  }
  const long Now = KSched.Time;
  for (int I = 0; I < Nodes; I++) {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, ("job." + std::to_string(I)).c_str(), sizeof(R->Name));
    R->Type = krtJob;
    R->StartTime = (unsigned long)(Now + I);
    R->EndTime = (unsigned long)(Now + I + 3600);
    R->DRes.Procs = 4;
    KRsvTableInsert(R->Name, R);
    kcres_t D{};
    D.Procs = 4;
    for (int K = 0; K < 4; K++)
      KREInsert(NL[(I + K) % Nodes], Now + I, Now + I + 3600, R, &D, 1);
  }
  KNodeClearAllRsvCache();
  KNodeCreateRsvCache(); // the walks' own storage is made here, outside the timed loop
  KNodeClearAllRsvCache();
  long Before = BMAllocCount();
  for (auto _ : S) {
    benchmark::DoNotOptimize(KNodeCreateRsvCache());
    benchmark::DoNotOptimize(KNodeClearAllRsvCache());
  }
  S.counters["allocs"] =
      benchmark::Counter((double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
  S.counters["events"] = (double)Nodes * 8;
  KNodeTableReset();
  KRsvFreeTable();
}
BENCHMARK(BM_KNodeRsvCacheWalks)->Arg(320)->Arg(5120);
