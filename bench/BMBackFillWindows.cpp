// A backfill pass over many windows: 1,000 nodes of 16 processors (64 GB) in partition
// "base"; 500 of them are idle and each is blocked by a whole-node reservation from a start
// of its own (10 minutes apart, from 10 minutes to about 83 hours ahead), so the window search
// finds 500 distinct free durations; the other 500 are busy. The queue holds 200 idle jobs of
// 1 to 4 processors: most want 100 hours (no window is that long; the selection drops them in
// every window), every tenth wants 5 to 40 minutes and fits the first windows. The resource
// manager refuses every start, so each pass sees the same cluster and queue.
//
// Counters per pass: "windows" (window searches that found one), "examined" (jobs handed to
// first fit, summed over the windows), "offered" (jobs offered to the selection), "starts";
// "per_window" is the pass time per window. Argument "optimized" 1 sets the optimised-backfill
// flag. The number of windows is not bounded (the default).
#include <cstdio>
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

#define __BMBFW_NODES 1000
#define __BMBFW_FREE 500
#define __BMBFW_JOBS 200

namespace {

kgcred_t BMBFWUser{};
std::vector<kjob_t *> BMBFWJobs; // null-terminated

kjob_t *BMBFWJob(int I, int Procs, long Wall)
{
  kjob_t *J = nullptr;
  char Name[32];
  snprintf(Name, sizeof(Name), "bfw.%d", I);
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr)
    return nullptr;
  kreq_t *RQ = J->Req[0];
  RQ->DRes.Procs = Procs;
  RQ->DRes.Mem = 1024;
  RQ->TaskCount = 1;
  RQ->TaskRequestList[0] = 1;
  RQ->TaskRequestList[1] = 1;
  RQ->RMIndex = -1;
  J->Credential.U = &BMBFWUser;
  J->Request.TC = 1;
  J->TotalProcCount = Procs;
  J->SpecWCLimit[0] = J->SpecWCLimit[1] = Wall;
  J->WCLimit = Wall;
  J->State = J->EState = kjsIdle;
  bmset(&J->PAL, 1);
  bmset(&J->CurrentPAL, 1);
  return J;
}

bool BMBFWSetup()
{
  if (!BMBFWJobs.empty())
    return true;
  std::vector<knode_t *> Nodes = BMClusterMake(__BMBFW_NODES);
  KSched.M[kxoJob] = __BMBFW_JOBS + 64;
  KSched.Iteration = 5;
  KSched.MaxRsvPerNode = 8192;
  KSched.MaxJobStartPerIteration = -1;
  KSched.MaxPrioJobStartPerIteration = -1;
  KParSetDefaults(&KPar[0]);
  KPar[0].Index = 0;
  KPar[0].BFPolicy = kbfFirstFit;
  KPar[0].BFDepth = 0;
  KPar[0].JobRetryTime = 0;
  KPar[0].ConfigNodes = __BMBFW_NODES;
  KPar[1].ConfigNodes = __BMBFW_NODES;
  KPar[1].CRes.Procs = 16 * __BMBFW_NODES;
  KUStrCpy(KRM[1].Name, "batch", sizeof(KRM[1].Name));
  KRM[1].Type = krmtPBS;
  KRM[1].Index = 1;
  KPar[1].RM = &KRM[1];
  krmdir_t D{};
  D.JobStart = BMBFRMStart;
  KRMDirSet(&D);
  BMBFWUser.OID = 500;
  KUStrCpy(BMBFWUser.Name, "alice", sizeof(BMBFWUser.Name));
  KPUInitialize(&BMBFWUser.L.ActivePolicy);

  const long Now = KSched.Time;
  for (int I = 0; I < __BMBFW_NODES; I++) {
    knode_t *N = Nodes[static_cast<size_t>(I)];
    N->RM = &KRM[1];
    if (I >= __BMBFW_FREE) {
      N->DRes.Procs = 16;
      N->ARes.Procs = 0;
      N->State = N->EState = knsBusy;
      continue;
    }
    krsv_t *R = new krsv_t;
    snprintf(R->Name, sizeof(R->Name), "rsv.%d", I);
    R->Type = krtUser;
    R->StartTime = static_cast<unsigned long>(Now + 600L * (I + 1));
    R->EndTime = R->StartTime + 3600;
    R->DRes.Procs = 16;
    KRsvTableInsert(R->Name, R);
    kcres_t DR{};
    DR.Procs = 16;
    KREInsert(N, static_cast<long>(R->StartTime), static_cast<long>(R->EndTime), R, &DR, 1);
  }
  KPar[1].ARes.Procs = 16 * __BMBFW_FREE;

  for (int I = 0; I < __BMBFW_JOBS; I++) {
    const long Wall = (I % 10 == 0) ? 300L * (1 + (I / 10) % 8) : 360000L;
    kjob_t *J = BMBFWJob(I, 1 + I % 4, Wall);
    if (J == nullptr)
      return false;
    BMBFWJobs.push_back(J);
  }
  BMBFWJobs.push_back(nullptr);
  return true;
}

void BMBFWReset()
{
  for (kjob_t *J : BMBFWJobs)
    if (J != nullptr) {
      J->StartCount = 0;
      J->DispatchTime = 0;
      J->InRetry = FALSE;
    }
  KSched.JobStartPerIterationCounter = 0;
}

} // namespace

static void BM_BackFillManyWindows(benchmark::State &S)
{
  if (!BMBFWSetup()) {
    S.SkipWithError("cannot make the queue");
    return;
  }
  const kqueuebfcalls_t Calls{BMBFGetWindow, BMBFSelect, nullptr, BMBFFirstFit, nullptr,
                              nullptr};
  KQueueBackFillSetCalls(&Calls);
  if (S.range(0) != 0)
    bmset(&KSched.Flags, kschedfOptimizedBackfill);
  BMBFCount Last;
  bool First = true;
  const long Before = BMAllocCount();
  for (auto _ : S) {
    S.PauseTiming();
    BMBFWReset();
    BMBFSeen = BMBFCount{};
    S.ResumeTiming();
    const int RC = KQueueBackFill(BMBFWJobs.data(), kbfFirstFit, kptHard, FALSE, nullptr);
    benchmark::DoNotOptimize(RC);
    S.PauseTiming();
    const bool Same = First || (BMBFSeen.Windows == Last.Windows &&
                                BMBFSeen.Examined == Last.Examined &&
                                BMBFSeen.Offered == Last.Offered &&
                                BMBFSeen.Starts == Last.Starts);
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
  S.counters["windows"] = static_cast<double>(Last.Windows);
  S.counters["examined"] = static_cast<double>(Last.Examined);
  S.counters["offered"] = static_cast<double>(Last.Offered);
  S.counters["starts"] = static_cast<double>(Last.Starts);
  S.counters["per_window"] = benchmark::Counter(static_cast<double>(Last.Windows),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BackFillManyWindows)
    ->ArgNames({"optimized"})
    ->Args({0})
    ->Args({1})
    ->Unit(benchmark::kMillisecond);
