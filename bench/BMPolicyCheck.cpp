// Every throttling check of a scheduling iteration compares a job's consumption with one
// limit of a usage record, and every active and eligible job is counted into its records.
// Here one job is checked against all limit kinds of a record with a default and a QoS
// override, and added to and removed from its five credentials' records; and a job's whole
// limit check (KJobCheckLimits, active, idle and system limits, as the job selection asks)
// is made over credentials that hold usage records, default credentials, a QoS override
// record and partition records: with no limit set anywhere (the common case), with one
// user limit that leaves room, and with no limit but a fairshare tree of three levels whose
// nodes hold records ("world" 0, 1, 2). Last, the node policy check (KNodeCheckPolicies) of one job
// over a table of 5,120 nodes that set no limit (the common case), and with a per-user
// policy on the default node that every node falls back on. The "allocs" counter reports
// the allocations made inside the timed loop (expected: 0).
#include "KPolicy.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KJobLife.h"
#include "KJobLimit.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KNodePolicy.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

static void BM_PolicyCheckLimit(benchmark::State &S)
{
  kpu_t Obj{}, Def{}, QOS{};
  KPUInitialize(&Obj);
  KPUInitialize(&Def);
  KPUInitializeOverride(&QOS);
  for (int K = kptMaxJob; K < kptLAST; K++) {
    Obj.HLimit[K][0] = 1000000;
    Obj.Usage[K][0] = 10;
    Def.HLimit[K][3] = 500;
    QOS.HLimit[K][0] = (K % 2 == 0) ? 2000000 : 0;
  }
  kpc_t PC;
  PC.Job = 1;
  PC.Node = 2;
  PC.PE = 8;
  PC.Proc = 8;
  PC.PS = 8 * 3600;
  PC.WC = 3600;
  PC.Mem = 4096;
  long Before = BMAllocCount();
  for (auto _ : S) {
    int Fits = 0;
    long Remaining = 1000000;
    unsigned char GoesNegative = FALSE;
    for (int K = kptMaxJob; K < kptLAST; K++) {
      long Limit = 0;
      unsigned char Override = FALSE;
      Fits += KPolicyCheckLimit(&PC, FALSE, static_cast<KActivePolicyTypeEnum>(K), kptHard,
                                (K % 2) ? 0 : 3, &Obj, &Def, &QOS, &Limit, &Remaining,
                                &Override, &GoesNegative);
    }
    benchmark::DoNotOptimize(Fits);
    benchmark::DoNotOptimize(Remaining);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
}
BENCHMARK(BM_PolicyCheckLimit);

static void BM_PolicyAdjustUsage(benchmark::State &S)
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
  kreq_t RQ{};
  RQ.TaskCount = 8;
  RQ.DRes.Mem = 512;
  RQ.PtIndex = 2;
  kjob_t J{};
  strcpy(J.Name, "job.1");
  J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
  J.Req[0] = &RQ;
  J.State = kjsRunning;
  J.TotalProcCount = 8;
  J.RemainingTime = 3600;
  J.Alloc.NC = 2;
  char EMsg[KMAX_LINE];
  long Before = BMAllocCount();
  for (auto _ : S) {
    unsigned char V = FALSE;
    KPolicyAdjustUsage(&J, nullptr, nullptr, klActive, nullptr, kxoNONE, 1, EMsg, &V);
    KPolicyAdjustUsage(&J, nullptr, nullptr, klActive, nullptr, kxoNONE, -1, EMsg, &V);
    benchmark::DoNotOptimize(U.L.ActivePolicy.Usage[kptMaxProc][0]);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  for (kcredl_t *L : {&U.L, &G.L, &A.L, &C.L, &Q.L})
    KLimitDestroy(*L);
}
BENCHMARK(BM_PolicyAdjustUsage);

static void BM_JobCheckLimits(benchmark::State &S)
{
  KSchedReset();
  KParReset();
  strcpy(KPar[0].Name, "ALL");
  kpar_t *P = &KPar[1];
  strcpy(P->Name, "p1");
  P->Index = 1;
  for (kpar_t *Par : {&KPar[0], P})
    KPUCreate(&Par->L.JobPolicy);

  kgcred_t U{}, G{}, A{}, DU{}, DG{}, DA{};
  kclass_t C{}, DC{};
  kqos_t Q{}, DQ{};
  strcpy(U.Name, "alice");
  strcpy(G.Name, "staff");
  strcpy(A.Name, "physics");
  strcpy(C.Name, "batch");
  strcpy(Q.Name, "high");
  for (char *N : {DU.Name, DG.Name, DA.Name, DC.Name, DQ.Name})
    strcpy(N, "DEFAULT");
  kcredl_t *All[] = {&U.L, &G.L, &A.L, &C.L, &Q.L, &DU.L, &DG.L, &DA.L, &DC.L, &DQ.L};
  for (kcredl_t *L : All) {
    KPUInitialize(&L->ActivePolicy);
    KPUCreate(&L->IdlePolicy);
  }
  KSched.DefaultU = &DU;
  KSched.DefaultG = &DG;
  KSched.DefaultA = &DA;
  KSched.DefaultC = &DC;
  KSched.DefaultQ = &DQ;
  KPUCreate(&Q.L.OverrideActivePolicy);
  KPUInitializeOverride(Q.L.OverrideActivePolicy);
  kcredl_t TreeL[3] = {};
  kfst_t TreeD[3] = {};
  kxml_t TreeE[3] = {};
  kxml_t *Tree[KMAX_PAR] = {};
  for (int I = 0; I < 3; I++) {
    KPUInitialize(&TreeL[I].ActivePolicy);
    KPUCreate(&TreeL[I].IdlePolicy);
    TreeD[I].L = &TreeL[I];
    TreeD[I].Parent = (I < 2) ? &TreeE[I + 1] : nullptr;
    TreeE[I].TData = &TreeD[I];
  }
  Tree[0] = &TreeE[0];
  if (S.range(0) == 2)
    KSched.FSTreeDepth = 3;
  if (S.range(0) == 1) {
    U.L.ActivePolicy.HLimit[kptMaxProc][0] = 1000;
    U.L.ActivePolicy.SLimit[kptMaxProc][0] = 1000;
    U.L.ActivePolicy.Usage[kptMaxProc][0] = 100;
  }

  kreq_t RQ{};
  RQ.TaskCount = 8;
  RQ.DRes.Procs = 1;
  RQ.DRes.Mem = 512;
  RQ.PtIndex = 1;
  kjob_t J{};
  strcpy(J.Name, "job.1");
  J.Credential = {&U, &G, &A, &C, &Q, nullptr, nullptr};
  J.Req[0] = &RQ;
  J.State = kjsIdle;
  J.TotalProcCount = 8;
  J.WCLimit = 3600;
  J.Request.NC = 1;
  J.FairShareTree = Tree;

  kbitmap_t Types;
  bmset(&Types, klActive);
  bmset(&Types, klIdle);
  bmset(&Types, klSystem);
  char Msg[KMAX_LINE];
  long Before = BMAllocCount();
  for (auto _ : S) {
    long Remaining = 0;
    unsigned char Neg = FALSE;
    benchmark::DoNotOptimize(KJobCheckLimits(&J, kptHard, P, &Types, &Remaining, &Neg, Msg));
    benchmark::DoNotOptimize(Remaining);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  J.Req[0] = nullptr;
  J.FairShareTree = nullptr;
  for (kcredl_t *L : All)
    KLimitDestroy(*L);
  for (kcredl_t &L : TreeL)
    KLimitDestroy(L);
  for (kxml_t &E : TreeE)
    E.TData = nullptr;
  KParReset();
  KSchedReset();
}
BENCHMARK(BM_JobCheckLimits)->ArgName("world")->Arg(0)->Arg(1)->Arg(2);

static void BM_NodeCheckPolicies(benchmark::State &S)
{
  constexpr int Nodes = 5120;
  KSchedReset();
  KSched.Time = 1700000000;
  KNodeRegister();
  KNodeTableReset();
  KJobRegister();
  KJobTablesReset(); // the function runs more than once
  std::vector<knode_t *> Table;
  char Name[32];
  for (int I = 0; I < Nodes; I++) {
    snprintf(Name, sizeof(Name), "node%04d", I);
    knode_t *N = nullptr;
    if (KNodeAdd(Name, &N) == FAILURE || N == nullptr) {
      S.SkipWithError("node table full");
      return;
    }
    N->CRes.Procs = N->ARes.Procs = 16;
    N->CRes.Mem = N->ARes.Mem = 65536;
    N->State = N->EState = knsIdle;
    N->PtIndex = 1;
    Table.push_back(N);
  }
  // The default node stands outside the table, as the configuration makes it.
  knode_t D{};
  strcpy(D.Name, "DEFAULT");
  KSched.DefaultN = &D;
  if (S.range(0) == 1) {
    D.NP = new knpolicy_t{};
    D.NP->MaxJobPerUser = 4;
  }
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KJobCreate("bench.1", TRUE, &J, EMsg) == FAILURE || J == nullptr) {
    S.SkipWithError(EMsg);
    return;
  }
  J->Req[0]->DRes.Procs = 2;
  J->Req[0]->TaskCount = 64;

  long Before = BMAllocCount();
  for (auto _ : S) {
    int Fits = 0;
    for (const knode_t *N : Table) {
      int TC = 8;
      Fits += (KNodeCheckPolicies(J, N, KSched.Time, &TC, nullptr) == SUCCESS) ? TC : 0;
    }
    benchmark::DoNotOptimize(Fits);
  }
  long After = BMAllocCount();
  S.counters["allocs"] = benchmark::Counter((double)(After - Before));
  S.counters["nodes/s"] =
      benchmark::Counter(static_cast<double>(Nodes), benchmark::Counter::kIsIterationInvariantRate);
  KSched.DefaultN = nullptr;
  delete D.NP;
  KJobTablesReset();
  KNodeTableReset();
  KSchedReset();
}
BENCHMARK(BM_NodeCheckPolicies)->ArgName("defaultpolicy")->Arg(0)->Arg(1);
