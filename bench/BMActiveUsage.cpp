// Every running job is charged its usage slice at every resource-manager poll. Here one
// job of one requirement on four nodes is charged a 10-second slice per round, with its
// five credentials, the matrix and the global partition in its record list; the "allocs"
// counter reports the allocations made inside the timed loop (expected: 0, since each
// record's generic-metric array is made by the warm-up charge).
#include "KStatActiveUsage.h"

#include <cstring>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KNL.h"
#include "KPolicy.h"
#include "kuvo-global.h"

static void BM_ActiveJobUsage(benchmark::State &S)
{
  kgcred_t U{}, G{}, A{};
  kclass_t C{};
  kqos_t Q{};
  strcpy(U.Name, "alice");
  strcpy(G.Name, "staff");
  strcpy(A.Name, "physics");
  strcpy(C.Name, "batch");
  strcpy(Q.Name, "high");
  for (kcredl_t *L : {&U.L, &G.L, &A.L, &C.L, &Q.L})
    KPUInitialize(&L->ActivePolicy);
  knode_t N[4] = {};
  kreq_t RQ{};
  RQ.TaskCount = 8;
  RQ.DRes.Procs = 1;
  RQ.DRes.Mem = 512;
  for (int I = 0; I < 4; I++) {
    N[I].CRes.Procs = 2;
    N[I].Load = 0.5 * I;
    KNLSetNodeAtIndex(&RQ.NodeList, I, &N[I]);
    KNLSetTCAtIndex(&RQ.NodeList, I, 2);
  }
  KNLTerminateAtIndex(&RQ.NodeList, 4);
  kjob_t J{};
  strcpy(J.Name, "job.1");
  J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
  J.Req[0] = &RQ;
  J.State = kjsRunning;
  J.TotalProcCount = 8;
  J.WCLimit = 3600;
  KPar[0].UpRes.Procs = 64;
  KPar[0].FSC.FSPolicy = kfspDPS;
  KSched.Interval = 3000;
  KSched.Time = 1700000000;
  J.StartTime = KSched.Time - 100;
  KStatUpdateActiveJobUsage(&J, FALSE); // warm-up: the records' metric arrays

  long Before = BMAllocCount();
  for (auto _ : S) {
    KSched.Time += 10;
    KStatUpdateActiveJobUsage(&J, FALSE);
    benchmark::DoNotOptimize(U.F.FSUsage[0]);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  J.Req[0] = nullptr;
  for (kcredl_t *L : {&U.L, &G.L, &A.L, &C.L, &Q.L})
    KLimitDestroy(*L);
}
BENCHMARK(BM_ActiveJobUsage);
