// Node selection and allocation of one job over a full node table (5,120 nodes of 16
// processors in 20 racks, each rack a node set of the global partition, node sets forced):
// with one requirement and with three. "Select+alloc" runs the scheduler's start path
// (feasible and idle lists, then allocation); "alloc" allocates from feasible lists built
// once. The "allocs" counter reports allocations inside the timed loop per iteration: the
// node maps and node lists are node-table sized and reused, so it should stay 0.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobAllocKNL.h"
#include "KJobSelectKNL.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "BMCluster.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KPar.h"
#include "KReq.h"
#include "KReqAttr.h"
#include "KRsvRegister.h"
#include "KUMem.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __NODES 5120
#define __RACKS 20

static kjob_t *__J1 = nullptr; // one requirement of 64 tasks
static kjob_t *__J3 = nullptr; // three requirements of 64, 32 and 16 tasks
static knl_t __Feasible[KMAX_NL_PER_JOB]; // every node, 16 tasks each, for every requirement
static knl_t __Out[KMAX_NL_PER_JOB];
static knl_t __Idle[KMAX_NL_PER_JOB];
static std::unique_ptr<kmap_t[]> __Maps;

static void __Setup()
{
  if (__J1 != nullptr)
    return;
  const std::vector<knode_t *> Nodes = BMClusterMake(__NODES);
  KSched.SharedPtIndex = -1;
  KSched.MaxJobStartPerIteration = -1; // no per-iteration start limit: every pass selects
  KReqRegister();
  KPar[0].NodeSetPolicy = krssOneOf;
  KPar[0].NodeSetAttribute = krstFeature;
  KPar[0].NodeSetIsOptional = 0;
  for (int R = 0; R < __RACKS; R++)
    KUStrDup(&KPar[0].NodeSetList[R], ("rack" + std::to_string(R)).c_str());
  for (int I = 0; I < __NODES; I++) {
    knode_t *N = Nodes[I];
    KNodeProcessCfgFeatureString(N, ("rack" + std::to_string(I / (__NODES / __RACKS))).c_str());
    for (int R = 0; R < 3; R++) {
      KNLSetNodeAtIndex(&__Feasible[R], I, N);
      KNLSetTCAtIndex(&__Feasible[R], I, 16);
    }
  }
  for (int R = 0; R < 3; R++)
    KNLTerminateAtIndex(&__Feasible[R], __NODES);
  KJobCreate("bench.1", TRUE, &__J1, nullptr);
  KJobCreate("bench.3", TRUE, &__J3, nullptr);
  const int Tasks[3] = {64, 32, 16};
  for (int R = 0; R < 3; R++) {
    kreq_t *RQ = __J3->Req[R];
    if (RQ == nullptr)
      KReqCreate(__J3, &RQ);
    RQ->TaskCount = Tasks[R];
    RQ->DRes.Procs = 1;
    RQ->DRes.Mem = 512;
  }
  __J1->Req[0]->TaskCount = 64;
  __J1->Req[0]->DRes.Procs = 1;
  __J1->Req[0]->DRes.Mem = 512;
  for (kjob_t *J : {__J1, __J3}) {
    J->State = kjsIdle;
    J->Request.TC = 0;
    for (int R = 0; J->Req[R] != nullptr; R++)
      J->Request.TC += J->Req[R]->TaskCount;
    bmset(&J->PAL, 1);
  }
  __Maps = std::make_unique<kmap_t[]>(KMAX_NL_PER_JOB);
  // Grow the output lists once, as a running scheduler's are after its first passes.
  for (int R = 0; R < KMAX_NL_PER_JOB; R++) {
    KNLSetNodeAtIndex(&__Out[R], __NODES, nullptr);
    KNLSetNodeAtIndex(&__Idle[R], __NODES, nullptr);
  }
}

static void __Report(benchmark::State &S, long Before)
{
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}

static void __Alloc(benchmark::State &S, kjob_t *J)
{
  __Setup();
  char EMsg[KMAX_LINE] = "";
  int SC = 0;
  long Before = BMAllocCount();
  for (auto _ : S) {
    for (int R = 0; R < KMAX_NL_PER_JOB; R++)
      __Maps[R].Init(static_cast<char>(knmNeutralAffinity));
    const int RC = KJobAllocKNL(J, __Feasible, __Maps.get(), __Out, knalNONE, KSched.Time, &SC,
                                EMsg);
    if (RC == FAILURE) {
      S.SkipWithError(EMsg);
      break;
    }
    benchmark::DoNotOptimize(__Out[0].Array);
  }
  __Report(S, Before);
}

static void __SelectAlloc(benchmark::State &S, kjob_t *J)
{
  __Setup();
  char EMsg[KMAX_LINE] = "";
  int SC = 0;
  kbool_t PIsReq = FALSE;
  long Before = BMAllocCount();
  for (auto _ : S) {
    if (KJobSelectKNL(J, &KPar[1], nullptr, __Idle, __Maps.get(), FALSE, FALSE, &PIsReq, EMsg,
                      &SC) == FAILURE ||
        KJobAllocKNL(J, __Idle, __Maps.get(), __Out, knalNONE, KSched.Time, &SC, EMsg) ==
            FAILURE) {
      S.SkipWithError(EMsg);
      break;
    }
    benchmark::DoNotOptimize(__Out[0].Array);
  }
  __Report(S, Before);
}

static void BM_KJobAllocKNLOneReq(benchmark::State &S)
{
  __Alloc(S, (__Setup(), __J1));
}
BENCHMARK(BM_KJobAllocKNLOneReq);

static void BM_KJobAllocKNLThreeReqs(benchmark::State &S)
{
  __Alloc(S, (__Setup(), __J3));
}
BENCHMARK(BM_KJobAllocKNLThreeReqs);

static void BM_KJobSelectAllocKNLOneReq(benchmark::State &S)
{
  __SelectAlloc(S, (__Setup(), __J1));
}
BENCHMARK(BM_KJobSelectAllocKNLOneReq);

static void BM_KJobSelectAllocKNLThreeReqs(benchmark::State &S)
{
  __SelectAlloc(S, (__Setup(), __J3));
}
BENCHMARK(BM_KJobSelectAllocKNLThreeReqs);
