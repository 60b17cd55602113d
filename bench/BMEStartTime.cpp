// The earliest start of one job of 64 tasks over a full node table (5,120 nodes of 16
// processors in partition 1) that carries 1,000 reservations (each holding 4 processors on
// 5 nodes for an hour, staggered over the next 1,000 hours): the partition loop, the capacity
// and access checks, the range search over every node's reservation events and the node
// selection and allocation at the earliest range. "with diag" passes a message buffer (the
// feasible-node diagnosis runs only after a failed range search). "allocs" reports
// allocations per call. A search that finds no start is an error, not a measurement.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobEStart.h"
#include "KJobLife.h"
#include "KNL.h"
#include "BMCluster.h"
#include "KNode.h"
#include "KRsvEvent.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __BMES_NODES 5120
#define __BMES_RSVS 1000

static kjob_t *__BMESJob = nullptr;

static void __BMESSetup()
{
  if (__BMESJob != nullptr)
    return;
  std::vector<knode_t *> Nodes = BMClusterMake(__BMES_NODES);
  KSched.Iteration = 1;
  KRsvFreeTable();
  const long Now = KSched.Time;
  for (int I = 0; I < __BMES_RSVS; I++) {
    krsv_t *R = new krsv_t;
    KUStrCpy(R->Name, ("rsv." + std::to_string(I)).c_str(), sizeof(R->Name));
    R->Type = krtUser;
    R->StartTime = static_cast<unsigned long>(Now + 3600L * I);
    R->EndTime = R->StartTime + 3600;
    R->DRes.Procs = 4;
    KRsvTableInsert(R->Name, R);
    kcres_t D{};
    D.Procs = 4;
    for (int K = 0; K < 5; K++)
      KREInsert(Nodes[(I * 5 + K) % __BMES_NODES], static_cast<long>(R->StartTime),
                static_cast<long>(R->EndTime), R, &D, 1);
  }
  KJobCreate("bench.est", TRUE, &__BMESJob, nullptr);
  __BMESJob->State = kjsIdle;
  __BMESJob->SpecWCLimit[0] = 3600;
  __BMESJob->Req[0]->TaskCount = 64;
  __BMESJob->Req[0]->DRes.Procs = 1;
  __BMESJob->Req[0]->DRes.Mem = 512;
  __BMESJob->Request.TC = 64;
  bmset(&__BMESJob->PAL, 1);
}

static void __BMESRun(benchmark::State &S, bool Diag)
{
  __BMESSetup();
  knl_t MNL[KMAX_NL_PER_JOB];
  char EMsg[KMAX_LINE] = "";
  long Before = BMAllocCount();
  for (auto _ : S) {
    long Start = KSched.Time;
    kpar_t *P = nullptr;
    int NC = 0, TC = 0;
    const int RC = KJobGetEStartTime(__BMESJob, &P, &NC, &TC, MNL, &Start, nullptr, TRUE, FALSE,
                                     Diag ? EMsg : nullptr);
    benchmark::DoNotOptimize(Start);
    if (RC == FAILURE || TC < __BMESJob->Request.TC) {
      S.SkipWithError(EMsg[0] != '\0' ? EMsg : "no earliest start found");
      break;
    }
  }
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}

static void BM_KJobGetEStartTime(benchmark::State &S)
{
  __BMESRun(S, false);
}
BENCHMARK(BM_KJobGetEStartTime);

static void BM_KJobGetEStartTimeWithDiag(benchmark::State &S)
{
  __BMESRun(S, true);
}
BENCHMARK(BM_KJobGetEStartTimeWithDiag);
