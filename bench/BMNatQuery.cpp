// The native driver's per-iteration queries from file:// fixtures: a cluster output of 5,120
// node lines and a workload output of 10,000 job lines in attribute form, loaded and applied
// to known nodes and jobs. Reports the time per attribute (load and parse together).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMModel.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KNat.h"
#include "KNode.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define __NAT_NODES 5120
#define __NAT_JOBS 10000
#define __NAT_NODE_ATTRS 10
#define __NAT_JOB_ATTRS 12

static krm_t *__NatR = nullptr;
static std::vector<knode_t *> __NatN;
static std::vector<kjob_t *> __NatJ;

static std::vector<std::string> __NatFiles;
static void __NatRemoveFiles()
{
  for (const std::string &F : __NatFiles)
    unlink(F.c_str());
}

static std::string __NatWrite(const char *Name, const std::string &Text)
{
  const std::string Path = std::string("/tmp/bm-nat-") + std::to_string(getpid()) + "-" + Name;
  FILE *F = fopen(Path.c_str(), "w");
  if (F == nullptr)
    abort();
  fwrite(Text.data(), 1, Text.size(), F);
  fclose(F);
  if (__NatFiles.empty())
    atexit(__NatRemoveFiles);
  __NatFiles.push_back(Path);
  return Path;
}

// An active native manager Name of the full kind, as a NATIVE line gives it.
static krm_t *__NatManager(const char *Name)
{
  krm_t *R = nullptr;
  if (KRMAdd(Name, &R) == FAILURE)
    abort();
  R->Type = krmtNative;
  R->State = krmsActive;
  R->SubType = krmstAgFull;
  R->ND.R = R;
  return R;
}

static void __NatSetup()
{
  static bool Done = false;
  if (Done)
    return;
  BMModelReset(__NAT_NODES, __NAT_JOBS);
  __NatR = __NatManager("nat1");
  bmset(&__NatR->Flags, krmfNoCreateAll); // known jobs only: the update stops before the layer
  std::string Nodes, Jobs;
  char Buf[512];
  for (int I = 0; I < __NAT_NODES; I++) {
    snprintf(Buf, sizeof(Buf), "node%04d", I);
    knode_t *N = nullptr;
    KNodeAdd(Buf, &N);
    __NatN.push_back(N);
    Nodes += Buf;
    snprintf(Buf, sizeof(Buf),
             " STATE=Idle CPROC=32 APROC=%d CMEMORY=128000 AMEMORY=%d CDISK=500000 "
             "ADISK=400000 SPEED=1.0 CPULOAD=%d.5 UPDATETIME=1699999990\n",
             I % 32, 64000 + I, I % 8);
    Nodes += Buf;
  }
  for (int I = 0; I < __NAT_JOBS; I++) {
    snprintf(Buf, sizeof(Buf), "%d", 1000 + I);
    kjob_t *J = nullptr;
    KJobCreate(Buf, TRUE, &J, nullptr);
    J->State = kjsIdle;
    __NatJ.push_back(J);
    Jobs += Buf;
    snprintf(Buf, sizeof(Buf),
             " STATE=Idle WCLIMIT=3600 TASKS=%d NODES=1 QUEUETIME=1699990000 RMEM=1024 "
             "DMEM=512 RDISK=10 CPROCS=2 TASKPERNODE=4 SID=%d DPROCS=1\n",
             1 + I % 16, I);
    Jobs += Buf;
  }
  for (size_t I = 0; I < __NatN.size(); I++)
    if (__NatN[I] == nullptr)
      abort();
  for (size_t I = 0; I < __NatJ.size(); I++)
    if (__NatJ[I] == nullptr)
      abort();
  const std::string CQ = "file://" + __NatWrite("nodes", Nodes);
  const std::string WQ = "file://" + __NatWrite("jobs", Jobs);
  const char *V = CQ.c_str();
  KRMSetAttr(__NatR, krmaClusterQueryURL, (void **)V, kdfString, kSet);
  V = WQ.c_str();
  KRMSetAttr(__NatR, krmaWorkloadQueryURL, (void **)V, kdfString, kSet);
  Done = true;
}

static void BM_NatClusterQuery(benchmark::State &S)
{
  __NatSetup();
  long Attrs = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    __NatR->UTime = 0; // the cache rule would keep the stored output
    int Count = 0;
    char Msg[KMAX_LINE] = "";
    if (KNatClusterQuery(__NatR, &Count, Msg, nullptr) == FAILURE || Count != __NAT_NODES)
      S.SkipWithError("node lines were not applied");
    Attrs += (long)__NAT_NODES * __NAT_NODE_ATTRS;
  }
  if (__NatN[__NAT_NODES - 1]->CRes.Procs != 32)
    S.SkipWithError("node lines were not applied");
  BMTimePerItem(S, "ns_per_attr", (double)Attrs);
}
BENCHMARK(BM_NatClusterQuery)->Unit(benchmark::kMillisecond);

static void BM_NatWorkloadQuery(benchmark::State &S)
{
  __NatSetup();
  long Attrs = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    __NatR->UTime = 0;
    int W = 0, N = 0;
    char Msg[KMAX_LINE] = "";
    if (KNatGetData(__NatR, FALSE, KSched.Iteration, nullptr, Msg, nullptr) == FAILURE ||
        KNatWorkloadQuery(__NatR, &W, &N, Msg, nullptr) == FAILURE || W != __NAT_JOBS)
      S.SkipWithError("job lines were not applied");
    Attrs += (long)__NAT_JOBS * __NAT_JOB_ATTRS;
  }
  if (__NatJ[__NAT_JOBS - 1]->Req[0]->ReqNR[krMem] != 1024)
    S.SkipWithError("job lines were not applied");
  BMTimePerItem(S, "ns_per_attr", (double)Attrs);
}
BENCHMARK(BM_NatWorkloadQuery)->Unit(benchmark::kMillisecond);

// Applies the 2,000-line workload report Data once per iteration, as a new report each time;
// returns the lines applied.
static long __NatApplyReport(benchmark::State &S, const std::string &Data)
{
  long Lines = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    __NatR->ND.WorkloadQueryData = Data;
    int W = 0, N = 0;
    if (__KNatWorkloadProcessData(__NatR, &W, &N) == FAILURE || W != 2000 || N != 0)
      S.SkipWithError("the lines were not read");
    Lines += 2000;
  }
  return Lines;
}

// A workload report as the native programs give it while jobs finish fast: 2,000 lines of
// finished jobs no longer in the job table (kept in every report for a grace time), applied
// once per iteration. Reports the time per line.
static void BM_NatWorkloadFinishedLines(benchmark::State &S)
{
  __NatSetup();
  std::string Data;
  char Buf[512];
  for (int I = 0; I < 2000; I++) {
    snprintf(Buf, sizeof(Buf),
             "kuvo.%d STATE=Completed UNAME=user1 WCLIMIT=60 STARTTIME=1699999000 "
             "COMPLETETIME=1699999001 EXITCODE=0 TASKLIST=node%04d\n",
             50000 + I, I % __NAT_NODES);
    Data += Buf;
  }
  const long Lines = __NatApplyReport(S, Data);
  BMTimePerItem(S, "ns_per_line", (double)Lines);
}
BENCHMARK(BM_NatWorkloadFinishedLines)->Unit(benchmark::kMillisecond);

// A workload report as the native programs give it while jobs wait: 2,000 lines of idle jobs
// of the job table, the same text in every report until a job starts, applied once per
// iteration. Reports the time per line.
static void BM_NatWorkloadIdleLines(benchmark::State &S)
{
  __NatSetup();
  std::string Data;
  char Buf[512];
  for (int I = 0; I < 2000; I++) {
    snprintf(Buf, sizeof(Buf), "%d STATE=Idle UNAME=user1 WCLIMIT=3600\n", 1000 + I);
    Data += Buf;
  }
  const long Lines = __NatApplyReport(S, Data);
  if (__NatJ[1999]->SpecWCLimit[0] != 3600)
    S.SkipWithError("the lines were not applied");
  BMTimePerItem(S, "ns_per_line", (double)Lines);
}
BENCHMARK(BM_NatWorkloadIdleLines)->Unit(benchmark::kMillisecond);

// A manager that owns its jobs (no krmfNoCreateAll): each listed job goes through the whole
// update, the post-update included, as on a live server.
static krm_t *__NatOwnR = nullptr;
static std::vector<kjob_t *> __NatOwnJ;

// The same report of Count idle jobs of the job table each iteration, every fourth one held by
// the server (as `ksub -h` leaves it), every tenth queued with a defer that has not ended.
static void __NatOwnSetup(int Count, std::string *Data)
{
  __NatSetup();
  if (__NatOwnR == nullptr) {
    __NatOwnR = __NatManager("nat2");
  }
  char Buf[512];
  for (int I = 0; I < Count; I++) {
    snprintf(Buf, sizeof(Buf), "w%d STATE=Idle UNAME=user1 WCLIMIT=%d\n", 200000 + I,
             3600 + I % 7);
    *Data += Buf;
  }
  if (static_cast<int>(__NatOwnJ.size()) >= Count)
    return;
  // The first report makes the jobs.
  KSched.Iteration++;
  __NatOwnR->ND.WorkloadQueryData = *Data;
  int W = 0, N = 0;
  __KNatWorkloadProcessData(__NatOwnR, &W, &N);
  __NatOwnJ.clear();
  for (int I = 0; I < Count; I++) {
    snprintf(Buf, sizeof(Buf), "w%d", 200000 + I);
    kjob_t *J = nullptr;
    if (KJobFind(Buf, &J, kjsmExtended) == FAILURE || J == nullptr)
      abort();
    if (I % 4 == 0)
      KJobSetHold(J, khUser, 0, khrNONE, "held at submission");
    else if (I % 10 == 1)
      KJobSetHold(J, khDefer, 100000000, khrNoResources, "no resources");
    __NatOwnJ.push_back(J);
  }
}

// 10,000 idle and held jobs the manager owns, the same report every iteration (the queue does
// not change), each line through the attribute update and the post-update. Reports the time
// per line.
static void BM_NatWorkloadOwnIdleLines(benchmark::State &S)
{
  std::string Data;
  __NatOwnSetup(static_cast<int>(S.range(0)), &Data);
  long Lines = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    KSched.Time++;
    __NatOwnR->ND.WorkloadQueryData = Data;
    int W = 0, N = 0;
    // As in a live iteration, the cache copies wait for the iteration's end (not timed).
    KJobTransitionIterationBegin();
    if (__KNatWorkloadProcessData(__NatOwnR, &W, &N) == FAILURE || W != S.range(0) || N != 0)
      S.SkipWithError("the lines were not read");
    S.PauseTiming();
    KJobTransitionIterationEnd();
    S.ResumeTiming();
    Lines += S.range(0);
  }
  if (__NatOwnJ.back()->SpecWCLimit[0] <= 0 || !bmisset(&__NatOwnJ[0]->Hold, khUser))
    S.SkipWithError("the lines were not applied");
  BMTimePerItem(S, "ns_per_line", (double)Lines);
}
BENCHMARK(BM_NatWorkloadOwnIdleLines)->Arg(10000)->Unit(benchmark::kMillisecond);
