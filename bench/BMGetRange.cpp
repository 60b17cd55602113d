// The range search of one job across a large cluster: 5,120 feasible nodes carrying 1,000
// reservations between them, evaluated inline (argument 0) and on 8 client-pool workers.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "KJobGetRange.h"
#include "KJobLife.h"
#include "KNL.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KReqAttr.h"
#include "KRsvEvent.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KSysStart.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "kuvo-global.h"

// Each run rebuilds the scheduler's global tables, fills the caller's node list and returns one
// idle job. The benchmark then publishes a thread pool, or null, through the global
// ClientThreadPool and repeats the same search into one static range array. Setup has to come
// first, since the search is given the job, node list, partition and clock it leaves behind.
#define __BMGR_NODES 5120
#define __BMGR_RSVS 1000

static krange_t __BMGetRangeGRL[KMAX_RANGE];

// The cluster, the reservations (each over four nodes, staggered in time) and the job.
static kjob_t *__BMGetRangeSetup(knl_t *FNL)
{
  KSchedReset();
  KParReset();
  KSched.Time = 1700000000;
  KSched.Iteration = 1;
  KSched.MaxRsvPerNode = 8192;
  KSched.M[kxoNode] = 8192;
  KNodeRegister();
  KNodeTableReset();
  KJobTablesReset();
  KJobRegister();
  KReqRegister();
  KRsvRegister();
  KPar[1].Index = 1;
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
  KRsvFreeTable();
  std::vector<knode_t *> Nodes;
  for (int I = 0; I < __BMGR_NODES; I++) {
    knode_t *N = nullptr;
    KNodeAdd(("bm" + std::to_string(I)).c_str(), &N);
    N->CRes.Procs = N->ARes.Procs = 32;
    N->State = N->EState = knsIdle;
    N->PtIndex = 1;
    KNLAdd(FNL, N, 32);
    Nodes.push_back(N);
  }
  const long Now = KSched.Time;
  for (int R = 0; R < __BMGR_RSVS; R++) {
    krsv_t *Rsv = new krsv_t;
    KUStrCpy(Rsv->Name, ("rsv." + std::to_string(R)).c_str(), sizeof(Rsv->Name));
    Rsv->Type = krtJob;
    // Starts repeat every 50 reservations, so 20 share each start time: R = 49 and R = 99 both
    // begin 29,400 s after Now.
    Rsv->StartTime = (unsigned long)(Now + 600 * (R % 50));
    Rsv->EndTime = Rsv->StartTime + 3600;
    Rsv->DRes.Procs = 8;
    KRsvTableInsert(Rsv->Name, Rsv);
    kcres_t D{};
    D.Procs = 8;
    // 7 shares no factor with 5,120 and R * 4 + K stays below 4,000, so no node is picked twice: R
    // = 0 takes nodes 0, 7, 14 and 21, R = 1 starts at 28, and 1,120 nodes stay unreserved.
    for (int K = 0; K < 4; K++)
      KREInsert(Nodes[(R * 4 + K) * 7 % __BMGR_NODES], (long)Rsv->StartTime,
                (long)Rsv->EndTime, Rsv, &D, 2);
  }
  kjob_t *J = nullptr;
  KJobCreate("bm.job", TRUE, &J, nullptr);
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->TaskCount = J->Request.TC = 1024;
  J->SpecWCLimit[0] = 7200;
  J->State = kjsIdle;
  return J;
}

static void BM_KJobGetRange(benchmark::State &S)
{
  knl_t FNL;
  kjob_t *J = __BMGetRangeSetup(&FNL);
  kthreadpool_t *Pool = nullptr;
  if (S.range(0) > 0)
    KTPCreateThreadPool(&Pool, (int)S.range(0));
  ClientThreadPool = Pool;
  kmap_t Map;
  kbitmap_t RT{};
  char EMsg[KMAX_LINE];
  for (auto _ : S)
    benchmark::DoNotOptimize(KJobGetRange(J, J->Req[0], &FNL, &KPar[1], KSched.Time, FALSE,
                                          __BMGetRangeGRL, nullptr, nullptr, &Map, &RT, FALSE,
                                          nullptr, EMsg));
  // Cleared before the pool is destroyed, so the global never points at a dead pool.
  ClientThreadPool = nullptr;
  if (Pool != nullptr && KTPDestroyThreadPool(Pool) == SUCCESS)
    KUFree(&Pool);
  S.counters["nodes"] = __BMGR_NODES;
}
// Wall time, because CPU time by default covers the calling thread only and would miss the
// workers.
BENCHMARK(BM_KJobGetRange)->Arg(0)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
