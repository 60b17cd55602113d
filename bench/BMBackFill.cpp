// A full backfill pass with first fit and no depth cut over 10,000 idle jobs on 5,120 nodes
// of 16 processors (64 GB) in partition "base", with the real window search, job selection
// and first fit.
//
// The cluster: nodes 0-4095 are busy (every processor taken; the first 1,024 carry the only
// "gpu" feature); nodes 4096-4607 have 12 processors and 48 GB dedicated each, leaving 4
// processors and 16 GB free without end; nodes 4608-5119 are idle in 8 groups of 64, group
// G blocked by a whole-node reservation from (G+1) hours on. The window search so hands out
// 9 windows of growing duration and shrinking size: 1,024 nodes for an hour, 960 for two,
// ... 576 for eight, then the 512 part-busy nodes without end.
//
// The jobs, by index modulo 100: 0-39 want the busy "gpu" nodes (no feasible node in any
// window); 40-69 want whole nodes for 9 to 24 hours (out of every bounded window, and no
// part-busy node has 16 processors free); 70-98 want 600 or more tasks of 2 processors and
// 40 GB (feasible on the configured nodes of a window, but only its idle nodes have the
// memory free: the node selection fails); 99 wants 1 to 4 processors for 30 minutes to 3
// hours and fits.
//
// The resource manager refuses every start, so the fitting jobs go through the selection,
// the allocation, the start call and the failed-start clean-up, and every pass starts from
// the same state (what the refusal leaves on the jobs is cleared outside the timed region).
// The pass's window search, selection and first fit are wrapped by counters that call the
// real functions. Counters per pass: "windows", "examined" (jobs handed to first fit, summed
// over the windows), "offered" (jobs offered to the selection) and "starts" (start calls);
// "per_job" is the pass time per job examined and "per_window" the time per window (both
// in seconds). Argument "kind" picks the queue: 0 the whole mix, 1-4 only the jobs of one
// kind (1 "gpu", 2 whole nodes, 3 too wide, 4 fitting), which shows where the time of the
// mix goes; "optimized" 1 sets the scheduler's optimised-backfill flag (feasibility in
// first-fit mode). BM_BFPassWindow times one window search from a minimum of 0 on the same
// cluster.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMBackFillCount.h"
#include "BMCluster.h"
#include "KBFFirstFit.h"
#include "KBFWindow.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KNL.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KQueueBackFill.h"
#include "KQueueJobs.h"
#include "KRMDir.h"
#include "KRsvEvent.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __BMBF_NODES 5120
#define __BMBF_BUSY 4096
#define __BMBF_PART 512
#define __BMBF_GPU 1024
#define __BMBF_GROUP 64
#define __BMBF_JOBS 10000

namespace {

kgcred_t BMBFUser{};
std::vector<kjob_t *> BMBFJobs; // the pass's queue, null-terminated
// The jobs of each kind (index 1-4 as the benchmark's argument), each null-terminated.
std::vector<kjob_t *> BMBFKind[5];
kjob_t *BMBFTemplate = nullptr;

void BMBFReserve(knode_t *N, long Start, long End, int Index)
{
  krsv_t *R = new krsv_t;
  snprintf(R->Name, sizeof(R->Name), "rsv.%d", Index);
  R->Type = krtUser;
  R->StartTime = static_cast<unsigned long>(Start);
  R->EndTime = static_cast<unsigned long>(End);
  R->DRes.Procs = 16;
  KRsvTableInsert(R->Name, R);
  kcres_t D{};
  D.Procs = 16;
  KREInsert(N, Start, End, R, &D, 1);
}

kjob_t *BMBFJob(int I, int TC, int Procs, long Mem, long Wall)
{
  kjob_t *J = nullptr;
  char Name[32];
  snprintf(Name, sizeof(Name), "bf.%d", I);
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    fprintf(stderr, "cannot create job %s\n", Name);
    return nullptr;
  }
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = Procs;
  RQ->DRes.Mem = Mem;
  RQ->TaskCount = TC;
  RQ->TaskRequestList[0] = TC;
  RQ->TaskRequestList[1] = TC;
  RQ->RMIndex = -1;
  J->Credential.U = &BMBFUser;
  J->Request.TC = TC;
  J->TotalProcCount = TC * Procs;
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = Wall;
  J->WCLimit = Wall;
  J->State = J->EState = kjsIdle;
  bmset(&J->PAL, 1);
  bmset(&J->CurrentPAL, 1);
  return J;
}

void BMBFSetup()
{
  if (!BMBFJobs.empty())
    return;
  KSched.M[kxoJob] = __BMBF_JOBS + 64;
  std::vector<knode_t *> Nodes = BMClusterMake(__BMBF_NODES);
  KSched.M[kxoJob] = __BMBF_JOBS + 64;
  KSched.Iteration = 5;
  KSched.MaxRsvPerNode = 8192;
  KSched.MaxJobStartPerIteration = -1;
  KSched.MaxPrioJobStartPerIteration = -1;
  KSched.JobMaxTaskCount = 4096;
  KParSetDefaults(&KPar[0]);
  KPar[0].Index = 0;
  KPar[0].BFPolicy = kbfFirstFit;
  KPar[0].BFDepth = 0;
  KPar[0].JobRetryTime = 0;
  KPar[0].ConfigNodes = __BMBF_NODES;
  KPar[1].ConfigNodes = __BMBF_NODES;
  KPar[1].CRes.Procs = 16 * __BMBF_NODES;
  KUStrCpy(KRM[1].Name, "batch", sizeof(KRM[1].Name));
  KRM[1].Type = krmtPBS;
  KRM[1].Index = 1;
  KPar[1].RM = &KRM[1];
  krmdir_t D{};
  D.JobStart = BMBFRMStart;
  KRMDirSet(&D);
  BMBFUser.OID = 500;
  KUStrCpy(BMBFUser.Name, "alice", sizeof(BMBFUser.Name));
  KPUInitialize(&BMBFUser.L.ActivePolicy);

  const long Now = KSched.Time;
  for (int I = 0; I < __BMBF_NODES; I++) {
    knode_t *N = Nodes[I];
    N->RM = &KRM[1];
    if (I < __BMBF_GPU)
      KNodeFeatureGetIndex("gpu", kAdd, &N->FeatureBM);
    if (I < __BMBF_BUSY) {
      N->DRes.Procs = 16;
      N->ARes.Procs = 0;
      N->State = N->EState = knsBusy;
    } else if (I < __BMBF_BUSY + __BMBF_PART) {
      N->DRes.Procs = 12;
      N->DRes.Mem = 49152;
      N->ARes.Procs = 4;
      N->ARes.Mem = 16384;
      N->State = N->EState = knsActive;
    } else {
      const int Group = (I - __BMBF_BUSY - __BMBF_PART) / __BMBF_GROUP;
      const long Start = Now + 3600L * (Group + 1);
      BMBFReserve(N, Start, Start + 8 * 3600L, I);
    }
  }
  KPar[1].ARes.Procs = 4 * __BMBF_PART + 16 * (__BMBF_NODES - __BMBF_BUSY - __BMBF_PART);

  for (int I = 0; I < __BMBF_JOBS; I++) {
    const int K = I % 100;
    kjob_t *J = nullptr;
    if (K < 40) {
      J = BMBFJob(I, 1 + I % 4, 4, 4096, 3600L * (1 + I % 4));
      if (J != nullptr)
        KNodeFeatureGetIndex("gpu", kAdd, &J->Req[0]->ReqFBM);
    } else if (K < 70) {
      J = BMBFJob(I, 2 + I % 63, 16, 0, 3600L * (9 + I % 16));
    } else if (K < 99) {
      J = BMBFJob(I, 600 + I % 400, 2, 40960, 1800L * (1 + I % 8));
    } else {
      J = BMBFJob(I, 1 + (I / 100) % 4, 1, 1024, 1800L * (1 + (I / 100) % 6));
    }
    if (J == nullptr)
      break;
    BMBFJobs.push_back(J);
    BMBFKind[(K < 40) ? 1 : (K < 70) ? 2 : (K < 99) ? 3 : 4].push_back(J);
  }
  BMBFJobs.push_back(nullptr);
  for (int Kind = 1; Kind < 5; Kind++)
    BMBFKind[Kind].push_back(nullptr);

  BMBFTemplate = KQueueBackFillMakeTemplate();
  if (BMBFTemplate != nullptr)
    BMBFTemplate->Req[0]->PtIndex = 1;
}

// Clears what a refused start leaves behind, so that every pass sees the same queue.
void BMBFReset()
{
  for (kjob_t *J : BMBFJobs)
    if (J != nullptr) {
      J->StartCount = 0;
      J->DispatchTime = 0;
      J->InRetry = FALSE;
    }
  KSched.JobStartPerIterationCounter = 0;
}

} // namespace

static void BM_BackFillFirstFit(benchmark::State &S)
{
  BMBFSetup();
  const int Kind = static_cast<int>(S.range(0));
  kjob_t **Queue = (Kind >= 1 && Kind <= 4) ? BMBFKind[Kind].data() : BMBFJobs.data();
  const kqueuebfcalls_t Calls{BMBFGetWindow, BMBFSelect, nullptr, BMBFFirstFit, nullptr,
                              nullptr};
  KQueueBackFillSetCalls(&Calls);
  const bool Optimized = S.range(1) != 0;
  if (Optimized)
    bmset(&KSched.Flags, kschedfOptimizedBackfill);
  BMBFCount Last;
  bool First = true;
  long Before = BMAllocCount();
  for (auto _ : S) {
    S.PauseTiming();
    BMBFReset();
    BMBFSeen = BMBFCount{};
    S.ResumeTiming();
    const int RC = KQueueBackFill(Queue, kbfFirstFit, kptHard, FALSE, nullptr);
    benchmark::DoNotOptimize(RC);
    S.PauseTiming();
    // Every pass must see the same cluster and queue, or the passes measure different work.
    const bool Same = First || (BMBFSeen.Windows == Last.Windows &&
                                BMBFSeen.Examined == Last.Examined &&
                                BMBFSeen.Offered == Last.Offered && BMBFSeen.Starts == Last.Starts);
    First = false;
    Last = BMBFSeen;
    if (RC != SUCCESS)
      S.SkipWithError("the backfill pass failed");
    else if (!Same)
      S.SkipWithError("a pass did other work than the one before it");
    S.ResumeTiming();
  }
  KQueueBackFillSetCalls(nullptr);
  bmunset(&KSched.Flags, kschedfOptimizedBackfill);
  S.SetItemsProcessed(S.iterations() * Last.Examined);
  S.counters["windows"] = static_cast<double>(Last.Windows);
  S.counters["examined"] = static_cast<double>(Last.Examined);
  S.counters["offered"] = static_cast<double>(Last.Offered);
  S.counters["starts"] = static_cast<double>(Last.Starts);
  S.counters["per_job"] = benchmark::Counter(static_cast<double>(Last.Examined),
                                             benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
  S.counters["per_window"] = benchmark::Counter(static_cast<double>(Last.Windows),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BackFillFirstFit)
    ->ArgNames({"kind", "optimized"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({4, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

static void BM_BFPassWindow(benchmark::State &S)
{
  BMBFSetup();
  knl_t NL;
  int NC = 0;
  long Duration = 0;
  for (auto _ : S) {
    int TC = 0;
    benchmark::DoNotOptimize(
        KBFGetWindow(BMBFTemplate, 0, &NC, &TC, NL, &Duration, FALSE, nullptr));
    benchmark::DoNotOptimize(Duration);
  }
  S.counters["nodes"] = NC;
  S.counters["duration"] = static_cast<double>(Duration);
}
BENCHMARK(BM_BFPassWindow)->Unit(benchmark::kMillisecond);
