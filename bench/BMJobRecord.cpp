// Job records as a submission leaves them: one requirement, names, a credential list and an
// environment of a few variables. Reports the memory one pending job takes (the record and
// everything it holds on the heap, the table entries included) over 10,000 jobs, and how
// many jobs are created and removed per second. The "allocs" counter reports allocations
// per job. BM_JobSpoolRecord times the spool record of a started job: argument 0 the record
// written straight as text (KJobToCPString), 1 the same element built as a tree and written
// by the tree's writer, for comparing the two in one process. BM_JobTransitionRecord times
// the cache's copy of the same started job (KJobToTransitionStruct into a new record).
// BM_HeldJobPrints times the two fingerprints an unchanged held job's cached copy is tested
// with each iteration, over 10,000 held jobs; BM_HeldJobPrintsCold each of them from memory,
// with the reads started ahead as the server's walks start them.
// BM_JobSpoolPass writes the spool records of 1,000 started jobs as a checkpoint pass does,
// through the running spool writer into a private directory in memory (/dev/shm, removed at
// exit), and waits for its batch: argument 0 the same jobs as at the last pass, 1 every job
// changed since. "job" is the time per record on the caller's thread, "writer" the writer
// thread's CPU per record, "handed" the records handed to the writer per job.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMRunDir.h"
#include "KCP.h"
#include "KCPSpool.h"
#include "KJobBlock.h"
#include "KJobCL.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobTrans.h"
#include "KJobTransQuery.h"
#include "KJobXML.h"
#include "KMB.h"
#include "KSysClock.h"
#include "KUBitmap.h"
#include "KJobTable.h"
#include "KUMem.h"
#include "KURecPool.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

#define __JOBS 10000

static kgcred_t __U, __G, __A;

static void __Setup()
{
  static bool Done = false;
  if (Done)
    return;
  KSchedReset();
  KJobRegister();
  KSched.M[kxoJob] = 2 * __JOBS;
  snprintf(__U.Name, sizeof(__U.Name), "%s", "alice");
  snprintf(__G.Name, sizeof(__G.Name), "%s", "staff");
  snprintf(__A.Name, sizeof(__A.Name), "%s", "proj42");
  Done = true;
}

// A job as the submission path leaves it.
static kjob_t *__Submit(int I)
{
  char Name[32];
  snprintf(Name, sizeof(Name), "kuvo.%d", I);
  kjob_t *J = nullptr;
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE)
    return nullptr;
  KJobSetText(J, J->AName, "analysis-run");
  KUStrDup(&J->Owner, "alice");
  KUStrDup(&J->EUser, "alice");
  KJobSetText(J, J->SubmitHost, "login01");
  KJobSetText(J, J->Env.IWD, "/home/alice/work");
  KUStrDup(&J->Env.Cmd, "/home/alice/work/run.sh");
  KJobSetText(J, J->Env.Output, "/home/alice/work/run.out");
  KJobSetText(J, J->Env.Error, "/home/alice/work/run.err");
  KJobSetText(J, J->Env.BaseEnv, "HOME=/home/alice\x1ePATH=/usr/local/bin:/usr/bin:/bin\x1e"
                            "SHELL=/bin/bash\x1eUSER=alice\x1eLANG=C.UTF-8");
  J->Credential.U = &__U;
  J->Credential.G = &__G;
  J->Credential.A = &__A;
  J->Request.TC = 4;
  J->Request.NC = 1;
  J->TotalProcCount = 4;
  J->SpecWCLimit[0] = 3600;
  J->WCLimit = 3600;
  J->Req[0]->TaskCount = 4;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->DRes.Mem = 2048;
  J->State = kjsIdle;
  KJobBuildCL(J);
  return J;
}

// The allocator's bytes in use and the record slabs' chunks (the job, its requirement and
// template extension and the cache's copies live there, apart from the heap).
static size_t __HeapInUse()
{
  struct mallinfo2 M = mallinfo2();
  size_t Slabs = 0;
  for (kurecslab_t *S : {&KURecSlabJob(), &KURecSlabReq(), &KURecSlabJobTX(),
                         &KURecSlabTransJob(), &KURecSlabTransReq()})
    Slabs += static_cast<size_t>(S->Chunks()) * kurecslab_t::ChunkBytes;
  return M.uordblks + M.hblkhd + Slabs;
}

static void BM_PendingJobMemory(benchmark::State &S)
{
  __Setup();
  double BytesPerJob = 0, AllocsPerJob = 0;
  for (auto _ : S) {
    S.PauseTiming();
    KJobTablesReset();
    malloc_trim(0);
    const size_t Before = __HeapInUse();
    const long Allocs = BMAllocCount();
    S.ResumeTiming();
    for (int I = 0; I < __JOBS; I++)
      benchmark::DoNotOptimize(__Submit(I));
    S.PauseTiming();
    BytesPerJob = static_cast<double>(__HeapInUse() - Before) / __JOBS;
    AllocsPerJob = static_cast<double>(BMAllocCount() - Allocs) / __JOBS;
    KJobTablesReset();
    S.ResumeTiming();
  }
  S.counters["bytes_per_job"] = BytesPerJob;
  S.counters["allocs_per_job"] = AllocsPerJob;
  S.counters["record_bytes"] = static_cast<double>(sizeof(kjob_t) + sizeof(kreq_t));
}
BENCHMARK(BM_PendingJobMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

static void BM_JobCreateRemove(benchmark::State &S)
{
  __Setup();
  KJobTablesReset();
  int I = 0;
  for (auto _ : S) {
    kjob_t *J = __Submit(I++);
    KJobRemove(&J);
  }
  S.SetItemsProcessed(S.iterations());
}
BENCHMARK(BM_JobCreateRemove);

static void BM_JobSpoolRecord(benchmark::State &S)
{
  __Setup();
  KJobTablesReset();
  kjob_t *J = __Submit(1);
  J->State = kjsRunning;
  J->StartTime = J->DispatchTime = 1700000000;
  const bool Tree = S.range(0) == 1;
  std::vector<int> List; // the record's attributes: all but the node lists
  for (int A = kjaNONE + 1; A < kjaLAST; A++)
    if (A != kjaReqProcs && A != kjaAllocNodeList && A != kjaHostList)
      List.push_back(A);
  List.push_back(kjaLAST);
  std::string Out;
  const long Allocs = BMAllocCount();
  for (auto _ : S) {
    if (Tree) {
      // The whole record as the tree road makes it: purge, element, text, check.
      Out.clear();
      KMBPurge(&J->MessageBuffer, nullptr, -1, KSched.Time);
      kxml_t *E = nullptr;
      KJobToXML(J, &E, List.data(), nullptr, nullptr, TRUE, FALSE);
      KXMLToKString(E, Out, nullptr, TRUE, FALSE);
      KXMLDestroyE(&E);
      KSysVerifyTextBuf(Out.c_str(), static_cast<int>(Out.size()), "KJobStoreCP", J->Name);
    } else {
      KJobToCPString(J, Out);
    }
    benchmark::DoNotOptimize(Out.data());
  }
  S.counters["bytes"] = static_cast<double>(Out.size());
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Allocs),
                                            benchmark::Counter::kAvgIterations);
  KJobRemove(&J);
}
BENCHMARK(BM_JobSpoolRecord)->ArgName("tree")->Arg(0)->Arg(1);

static void BM_JobTransitionRecord(benchmark::State &S)
{
  __Setup();
  KJobTablesReset();
  kjob_t *J = __Submit(1);
  J->State = kjsRunning;
  J->StartTime = J->DispatchTime = 1700000000;
  KSched.Time = 1700000100;
  const long Allocs = BMAllocCount();
  for (auto _ : S) {
    ktransjob_t *T = nullptr;
    KJobTransitionAllocate(&T);
    KJobToTransitionStruct(J, T, false);
    benchmark::DoNotOptimize(T);
    KJobTransitionFree(&T);
  }
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Allocs),
                                            benchmark::Counter::kAvgIterations);
  KJobRemove(&J);
}
BENCHMARK(BM_JobTransitionRecord);

// 10,000 held jobs in the order they were made, each with a template set entry, two block
// records (its partition's and the global one) and a message, as a held job on a live server
// has them.
static std::vector<kjob_t *> __HeldJobs()
{
  __Setup();
  KJobTablesReset();
  std::vector<kjob_t *> Jobs;
  for (int I = 0; I < __JOBS; I++) {
    kjob_t *J = __Submit(I);
    if (J == nullptr)
      continue;
    bmset(&J->Hold, khUser);
    KJobAddTemplateSet(J, "DEFAULT", nullptr);
    for (const kpar_t *P : {static_cast<const kpar_t *>(&KPar[1]),
                            static_cast<const kpar_t *>(nullptr)}) {
      auto *BI = new kjblockinfo_t{};
      BI->BlockReason = kjneHold;
      KUStrDup(&BI->BlockMsg, "job hold active - User");
      KJobAddBlockInfo(J, P, BI);
    }
    KMBAdd(&J->MessageBuffer, "held by its owner", "sched", kmbtAnnotation,
           KSched.Time + 3600, 0, nullptr);
    Jobs.push_back(J);
  }
  return Jobs;
}

// The fingerprints the cache's copy of an unchanged held job is tested against each
// iteration (KJobTransitionPrint, KJobTransitionLimitedPrint), over 10,000 held jobs in
// the order they were made, each with a template set entry, two block records (its
// partition's and the global one) and a message, as a held job on a live server has them.
// "job" is the time per job for both prints.
static void BM_HeldJobPrints(benchmark::State &S)
{
  std::vector<kjob_t *> Jobs = __HeldJobs();
  unsigned long long Sum = 0;
  for (auto _ : S)
    for (const kjob_t *J : Jobs)
      Sum += KJobTransitionPrint(J) ^ KJobTransitionLimitedPrint(J);
  benchmark::DoNotOptimize(Sum);
  S.counters["job"] = benchmark::Counter(
      static_cast<double>(S.iterations()) * static_cast<double>(Jobs.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (kjob_t *J : Jobs)
    KJobRemove(&J);
}
BENCHMARK(BM_HeldJobPrints)->Unit(benchmark::kMillisecond);

// The same held jobs tested as a live server's iteration tests them, from memory rather than
// from the caches: before each pass a buffer several times the size of the last-level cache
// is written (not timed), then the pass walks the jobs with the reads started ahead as the
// walks start them (KJobTransitionPrefetch: the record 6 jobs ahead, what it points at 3
// ahead, what those point at 1 ahead) and takes each job's print. Argument 0 the whole print
// (the test at the iteration's end), 1 the limited print against the mark of a limited copy
// (the check walk's). "job" is the time per job.
static void BM_HeldJobPrintsCold(benchmark::State &S)
{
  const bool Limited = S.range(0) == 1;
  std::vector<kjob_t *> Jobs = __HeldJobs();
  // The mark of a limited copy sends the reads ahead down the limited print's road.
  if (Limited)
    for (kjob_t *J : Jobs)
      J->TransMark.Kind = 1;
  std::vector<char> Evict(128u << 20);
  const size_t N = Jobs.size();
  unsigned long long Sum = 0;
  for (auto _ : S) {
    S.PauseTiming();
    for (size_t I = 0; I < Evict.size(); I += 64)
      Evict[I] = static_cast<char>(Evict[I] + 1);
    benchmark::ClobberMemory();
    S.ResumeTiming();
    for (size_t I = 0; I < 6 && I < N; I++)
      KJobTransitionPrefetch(Jobs[I], 0);
    for (size_t I = 0; I < N; I++) {
      if (I + 6 < N)
        KJobTransitionPrefetch(Jobs[I + 6], 0);
      if (I + 3 < N)
        KJobTransitionPrefetch(Jobs[I + 3], 1);
      if (I + 1 < N)
        KJobTransitionPrefetch(Jobs[I + 1], 2);
      Sum += Limited ? KJobTransitionLimitedPrint(Jobs[I]) : KJobTransitionPrint(Jobs[I]);
    }
  }
  benchmark::DoNotOptimize(Sum);
  S.counters["job"] = benchmark::Counter(
      static_cast<double>(S.iterations()) * static_cast<double>(N),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (kjob_t *J : Jobs)
    KJobRemove(&J);
}
BENCHMARK(BM_HeldJobPrintsCold)->ArgName("limited")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_JobSpoolPass(benchmark::State &S)
{
  constexpr int Jobs = 1000;
  __Setup();
  KJobTablesReset();
  KJobSpoolRegister();
  static std::string Dir;
  KUStrCpy(KSched.CheckpointDir, BMRunDir(Dir, "/dev/shm/kuvo-bmjr-XXXXXX"), sizeof(KSched.CheckpointDir));
  KSched.Time = 1700000000;
  KCP.CPExpirationTime = 3000000;
  std::vector<kjob_t *> All;
  for (int I = 1; I <= Jobs; I++) {
    kjob_t *J = __Submit(I);
    J->State = kjsRunning;
    J->StartTime = J->DispatchTime = 1700000000;
    All.push_back(J);
  }
  const bool Changed = S.range(0) == 1;
  if (KCPSpoolWriterStart() == FAILURE)
    std::abort();
  for (kjob_t *J : All)
    KJobWriteCPToFile(J);
  KCPSpoolFlush();
  const unsigned long Mark0 = KCPSpoolWriterMark();
  const long CPU0 = KCPSpoolWriterCPUTime();
  for (auto _ : S) {
    if (Changed) {
      S.PauseTiming();
      for (kjob_t *J : All)
        J->StartCount++;
      S.ResumeTiming();
    }
    for (kjob_t *J : All)
      benchmark::DoNotOptimize(KJobWriteCPToFile(J));
    KCPSpoolFlush();
  }
  const double Records = static_cast<double>(Jobs) * static_cast<double>(S.iterations());
  S.counters["job"] = benchmark::Counter(Records, benchmark::Counter::kIsRate |
                                                      benchmark::Counter::kInvert);
  S.counters["writer"] = static_cast<double>(KCPSpoolWriterCPUTime() - CPU0) * 1e-9 / Records;
  S.counters["handed"] = static_cast<double>(KCPSpoolWriterMark() - Mark0) / Records;
  KCPSpoolWriterStop();
  for (kjob_t *J : All) {
    KJobRemoveCP(J);
    KJobRemove(&J);
  }
}
BENCHMARK(BM_JobSpoolPass)->ArgName("changed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
