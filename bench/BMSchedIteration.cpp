// One whole scheduling iteration (KSchedProcessJobs): the resource-manager query cycle through
// a fake resource manager that reports a generated cluster (Nodes nodes of 16 processors and
// 64 GB) and a queue of Jobs idle jobs of mixed sizes and wall times from 16 users, then the
// scheduling passes (priority scheduling, priority reservations, backfill) that start what
// fits through the same manager.
//
// Every timed iteration starts from the same state: after it, untimed, the manager forgets the
// starts, every job is removed and the manager's queue is loaded again (jobs idle, nodes
// free, no reservation left). "job" reports the time per job examined (the pass looks at
// every queued job); "started" the jobs started per iteration; "per_start" the time per job
// started; "allocs" the allocations per iteration. Argument "cache" 1 runs the passes with the
// per-pass feasible-list cache on, as the server's loop does. Argument "writer" 1 runs the
// spool writer thread as the server does (a started job's first record, as the manager holds
// the job, is handed to the writer like any later one); then "main_cpu" is the main thread's CPU time
// per job started (thread CPU clock) and "writer_cpu" the writer's CPU time per operation
// handed to it (the writer is flushed after each iteration, untimed; "allocs" then counts the
// writer's allocations too, as it counts the whole process's). "writer" 2 is the same with
// every queued job's spool record written before the iteration, untimed, as a job submitted
// to the server has its record from its submission on: its start only hands the new record
// to the writer. BMSI_LOG=<file> (and
// BMSI_LOGLEVEL, 3 by default) writes the server log there. BM_KSchedIterationUnchanged polls
// and schedules an unchanged queue again; its Templated form has every job take the default
// templates at each poll, as a live server's jobs do.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KCPSpool.h"
#include "KCred.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KNode.h"
#include "KOTransition.h"
#include "KPar.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KRMNode.h"
#include "KRMQuery.h"
#include "KRMRecord.h"
#include "KRMRegister.h"
#include "KReqAttr.h"
#include "KReqFNL.h"
#include "KReqFNLInPlace.h"
#include "KRsvJob.h"
#include "KRsvRegister.h"
#include "KRsvTable.h"
#include "KSchedInit.h"
#include "KSchedProcessJobs.h"
#include "KSysCheck.h"
#include "KSysJobList.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr long BMSINow = 1700000000;
constexpr int BMSIMaxJobs = 50000;  // the job lists are sized once, for the largest queue
constexpr int BMSIUsers = 16;
constexpr int BMSINodeProcs = 16;
constexpr long BMSINodeMem = 65536; // MB

// One queued job as the manager reports it.
struct BMSIJob {
  std::string Name;
  int User = 0;
  int Tasks = 1;       // one processor each
  long Mem = 0;        // MB per task
  long WallTime = 0;   // seconds
  long SubmitTime = 0;
};

// The fake manager's view: the cluster and the queue it reports, and the starts it took.
struct BMSIModel {
  int Nodes = 0;
  std::vector<std::string> NodeNames;
  std::vector<BMSIJob> Queue;
  std::vector<kgcred_t *> Users;
  kgcred_t *Group = nullptr;
  krm_t *RM = nullptr;
  long Started = 0; // starts the manager accepted since the last reset
  std::string SpoolDir; // the spool files of started jobs; removed at exit

  ~BMSIModel()
  {
    std::error_code E;
    if (!SpoolDir.empty())
      std::filesystem::remove_all(SpoolDir, E);
  }
};
BMSIModel BMSI;

// The queue a case reports: a fixed mix, or the case where nearly everything starts.
enum BMSIQueueEnum { bmsiqMix = 0, bmsiqFits };

// Everything fits: Jobs one-processor jobs, then Wide jobs of one whole node each, wall times
// of 15 minutes to a day.
void BMSIMakeFitQueue(int Jobs, int Wide)
{
  static const long Walls[] = {900, 1800, 3600, 7200, 14400, 43200, 86400};
  BMSI.Queue.clear();
  BMSI.Queue.reserve(static_cast<size_t>(Jobs + Wide));
  for (int I = 0; I < Jobs + Wide; I++) {
    BMSIJob J;
    J.Name = "bm." + std::to_string(I + 1);
    J.User = I % BMSIUsers;
    J.Tasks = (I < Jobs) ? 1 : BMSINodeProcs;
    J.Mem = 1024;
    J.WallTime = Walls[static_cast<size_t>(I) % (sizeof(Walls) / sizeof(Walls[0]))];
    J.SubmitTime = BMSINow - 86400 + I;
    BMSI.Queue.push_back(J);
  }
}

// A fixed mix: mostly small jobs, some wide ones, wall times of 15 minutes to a day.
void BMSIMakeQueue(int Jobs)
{
  static const int Tasks[] = {1, 1, 2, 4, 4, 8, 16, 16, 32, 64, 128, 256};
  static const long Walls[] = {900, 1800, 3600, 7200, 14400, 43200, 86400};
  BMSI.Queue.clear();
  BMSI.Queue.reserve(static_cast<size_t>(Jobs));
  unsigned long X = 12345;
  for (int I = 0; I < Jobs; I++) {
    X = X * 6364136223846793005UL + 1442695040888963407UL;
    const unsigned long R = X >> 33;
    BMSIJob J;
    J.Name = "bm." + std::to_string(I + 1);
    J.User = static_cast<int>(R % BMSIUsers);
    J.Tasks = Tasks[(R / BMSIUsers) % (sizeof(Tasks) / sizeof(Tasks[0]))];
    J.Mem = 1024;
    J.WallTime = Walls[(R / 256) % (sizeof(Walls) / sizeof(Walls[0]))];
    J.SubmitTime = BMSINow - 86400 + I;
    BMSI.Queue.push_back(J);
  }
}

// CPU time of the calling thread so far, in ns.
long BMSIThreadCPU()
{
  struct timespec T = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1000000000L + T.tv_nsec;
}

// -- the fake manager's driver

int BMSIClusterQuery(krm_t *R, int *RCount, char *, KStatusCodeEnum *)
{
  for (const std::string &Name : BMSI.NodeNames) {
    knode_t *N = nullptr;
    const bool Known = KNodeFind(Name.c_str(), &N) == SUCCESS;
    if (!Known && KNodeAdd(Name.c_str(), &N) == FAILURE)
      return FAILURE;
    if (Known)
      KRMNodePreUpdate(N, knsIdle, R);
    else
      KRMNodePreLoad(N, knsIdle, R);
    N->CRes.Procs = N->ARes.Procs = BMSINodeProcs;
    N->CRes.Mem = N->ARes.Mem = BMSINodeMem;
    if (Known)
      KRMNodePostUpdate(N, R);
    else
      KRMNodePostLoad(N, R);
  }
  *RCount = static_cast<int>(BMSI.NodeNames.size());
  return SUCCESS;
}

// Fills J as the manager reports it (idle, its size, limits and owner).
void BMSIFillJob(kjob_t *J, const BMSIJob &Q)
{
  J->Credential.U = BMSI.Users[static_cast<size_t>(Q.User)];
  J->Credential.G = BMSI.Group;
  J->SubmitTime = static_cast<unsigned long>(Q.SubmitTime);
  J->SystemQueueTime = J->SubmitTime;
  J->SpecWCLimit[1] = Q.WallTime;
  J->Request.TC = Q.Tasks;
  kreq_t *RQ = J->Req[0];
  RQ->TaskCount = Q.Tasks;
  // One shape: the task count asked for.
  RQ->TaskRequestList[0] = RQ->TaskRequestList[1] = Q.Tasks;
  RQ->TaskRequestList[2] = 0;
  RQ->DRes.Procs = 1;
  RQ->DRes.Mem = Q.Mem;
  bmunset(&J->IFlags, kjifTaskCountIsDefault);
  J->State = kjsIdle;
}

// Loads Q as a job the manager reports for the first time. FAILURE when the load failed.
int BMSILoadJob(krm_t *R, const BMSIJob &Q)
{
  kjob_t *J = nullptr;
  char EMsg[KMAX_LINE] = "";
  if (KJobCreate(Q.Name.c_str(), TRUE, &J, EMsg) == FAILURE)
    return FAILURE;
  if (KRMJobPreLoad(J, Q.Name.c_str(), R) == FAILURE)
    return FAILURE;
  BMSIFillJob(J, Q);
  return KRMJobPostLoad(J, nullptr, R, EMsg);
}

int BMSIWorkloadQuery(krm_t *R, int *JCount, int *NewJCount, char *, KStatusCodeEnum *)
{
  int New = 0;
  for (const BMSIJob &Q : BMSI.Queue) {
    kjob_t *J = nullptr;
    if (KJobFind(Q.Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr) {
      if (BMSILoadJob(R, Q) == FAILURE)
        return FAILURE;
      New++;
      continue;
    }
    const KJobStateEnum Old = J->State;
    KRMJobPreUpdate(J);
    // A job the manager started stays as the scheduler left it; the rest are queued.
    if (J->State != kjsRunning && J->State != kjsStarting)
      BMSIFillJob(J, Q);
    KRMJobPostUpdate(J, nullptr, Old, R);
  }
  *JCount = static_cast<int>(BMSI.Queue.size());
  *NewJCount = New;
  return SUCCESS;
}

int BMSIJobStart(kjob_t *, krm_t *, char *, KStatusCodeEnum *)
{
  BMSI.Started++;
  return SUCCESS;
}

// -- the cluster

void BMSIRemoveJobs()
{
  std::vector<kjob_t *> Jobs;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr)
      Jobs.push_back(J);
  // Reservations go first, while every job and node still exists.
  for (kjob_t *JP : Jobs)
    KJobReleaseRsv(JP, TRUE, TRUE);
  for (kjob_t *JP : Jobs)
    KJobRemove(&JP);
  KJobTablesReset();
  KOTransitionReset();
  // The removals of the spool files are done before the next iteration's starts write them.
  KCPSpoolFlush();
}

// Writes the spool record of every job in the table and waits until the writer has them, as
// jobs submitted to the server have theirs before they start.
int BMSIWriteRecords()
{
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  int RC = SUCCESS;
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr && KJobWriteCPToFile(J) == FAILURE)
      RC = FAILURE;
  return (KCPSpoolFlush() == SUCCESS) ? RC : FAILURE;
}

// Loads the manager's whole queue again, as its first report (no spool files are written).
// FAILURE when a job does not load or anything of the last iteration is left: a reservation
// or a node that still carries reservation events.
int BMSIReloadQueue()
{
  BMSIRemoveJobs();
  if (!KRsvHT.empty())
    return FAILURE;
  for (const std::string &Name : BMSI.NodeNames) {
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) == FAILURE || !N->RE.empty())
      return FAILURE;
  }
  const int Iteration = KSched.Iteration;
  KSched.Iteration = 0;
  int RC = SUCCESS;
  for (const BMSIJob &Q : BMSI.Queue)
    if (BMSILoadJob(BMSI.RM, Q) == FAILURE)
      RC = FAILURE;
  KSched.Iteration = Iteration;
  BMSI.Started = 0;
  return RC;
}

// Builds the scheduler, the manager, its cluster and its queue. FAILURE with EMsg set.
int BMSISetup(int Jobs, int Nodes, BMSIQueueEnum Queue, std::string &EMsg)
{
  if (BMSI.RM != nullptr)
    BMSIRemoveJobs();
  KNodeTableReset();
  KRsvFreeTable();
  KRMTableReset();
  KRMFuncReset();
  KCredTableReset();
  KParReset();
  KSchedReset();
  KSched.Time = BMSINow;
  KSched.M[kxoNode] = Nodes + 16;
  KSchedSetDefaults(&KSched);
  KSched.Mode = ksmNormal;
  KSched.State = kssmRunning;
  KSched.Iteration = 1;
  KSched.M[kxoNode] = Nodes + 16;
  KSched.M[kxoRM] = KMAX_RM;
  if (KSysAllocJobTable(BMSIMaxJobs + 1024) == FAILURE)
    return EMsg = "cannot allocate the job lists", FAILURE;
  KSched.JobMaxTaskCount = 4096;
  KSched.JobMaxNodeCount = 4096;
  KNodeRegister();
  KJobRegister();
  KReqRegister();
  KRsvRegister();
  KRMRegister();

  if (BMSI.SpoolDir.empty()) {
    // In memory where it can be: each start writes the job's spool file with a sync.
    char Dir[] = "/dev/shm/bm-sched-iteration.XXXXXX";
    char Alt[] = "/tmp/bm-sched-iteration.XXXXXX";
    const char *Made = mkdtemp(Dir);
    if (Made == nullptr)
      Made = mkdtemp(Alt);
    if (Made == nullptr)
      return EMsg = "cannot make a spool directory", FAILURE;
    BMSI.SpoolDir = Made;
  }
  if (const char *Log = getenv("BMSI_LOG"); Log != nullptr) {
    const char *Level = getenv("BMSI_LOGLEVEL");
    KLogInitialize(Log, -1, 0);
    klog.Threshold = (Level != nullptr) ? atoi(Level) : 3;
    bmset(&klog.FacilityBM, fALL);
  }
  KUStrCpy(KSched.CheckpointDir, BMSI.SpoolDir.c_str(), sizeof(KSched.CheckpointDir));

  kpar_t *All = nullptr;
  if (KParAdd("ALL", &All) == FAILURE)
    return EMsg = "cannot add partition ALL", FAILURE;

  krm_t *R = nullptr;
  if (KRMAdd("bm", &R) == FAILURE || R == nullptr)
    return EMsg = "cannot add the manager", FAILURE;
  KRMSetDefaults(R);
  R->Type = krmtOther;
  R->State = krmsActive;
  R->FailIteration = -1;
  bmset(&R->RTypes, krmrtCompute);
  krmfunc_t &D = KRMFunc[krmtOther];
  D.ClusterQuery = BMSIClusterQuery;
  D.WorkloadQuery = BMSIWorkloadQuery;
  D.JobStart = BMSIJobStart;
  BMSI.RM = R;

  BMSI.Users.clear();
  for (int U = 0; U < BMSIUsers; U++) {
    kgcred_t *C = nullptr;
    if (KUserAdd(("bmuser" + std::to_string(U)).c_str(), &C) == FAILURE)
      return EMsg = "cannot add a user", FAILURE;
    C->OID = 5000 + U;
    BMSI.Users.push_back(C);
  }
  if (KGroupAdd("bmgroup", &BMSI.Group) == FAILURE)
    return EMsg = "cannot add the group", FAILURE;

  BMSI.Nodes = Nodes;
  BMSI.NodeNames.clear();
  char Name[32];
  for (int I = 0; I < Nodes; I++) {
    snprintf(Name, sizeof(Name), "node%05d", I);
    BMSI.NodeNames.push_back(Name);
  }
  if (Queue == bmsiqFits)
    BMSIMakeFitQueue(Jobs, Jobs / 5);
  else
    BMSIMakeQueue(Jobs);

  // The manager's first report of the cluster, then of its queue.
  int Count = 0;
  char Msg[KMAX_LINE] = "";
  KStatusCodeEnum SC = kscNoError;
  if (BMSIClusterQuery(R, &Count, Msg, &SC) == FAILURE)
    return EMsg = "cannot load the cluster", FAILURE;
  if (BMSIReloadQueue() == FAILURE)
    return EMsg = "cannot load the queue", FAILURE;
  return SUCCESS;
}

void BM_KSchedProcessJobs(benchmark::State &S)
{
  const int Jobs = static_cast<int>(S.range(0));
  const int Nodes = static_cast<int>(S.range(1));
  const auto Queue = static_cast<BMSIQueueEnum>(S.range(2));
  // 1: the per-pass feasible-list cache on around the passes, as the server's loop has it;
  // BMSI_CACHE_COPY=1 copies its lists out instead of reading them in place.
  const bool Cache = S.range(3) != 0;
  const bool Writer = S.range(4) != 0;
  KReqFNLCacheInPlace(getenv("BMSI_CACHE_COPY") == nullptr);
  std::string EMsg;
  if (BMSISetup(Jobs, Nodes, Queue, EMsg) == FAILURE) {
    S.SkipWithError(EMsg.c_str());
    return;
  }
  if (Writer && KCPSpoolWriterStart() == FAILURE) {
    S.SkipWithError("cannot start the spool writer");
    return;
  }
  const bool Recorded = S.range(4) == 2;
  if (Recorded && BMSIWriteRecords() == FAILURE) {
    S.SkipWithError("cannot write the queued jobs' spool records");
    KCPSpoolWriterStop();
    return;
  }
  long MainCPU = 0, WriterCPU = 0;  // ns
  unsigned long WriterOps = 0;
  long Allocs = 0, Started = 0, Built = 0, Reused = 0, Retested = 0;
  long IdleBuilt = 0, IdleServed = 0, IdleRetested = 0, IdleHeldRsv = 0, IdleSeeded = 0;
  long IdlePatched = 0, IdleSelPatched = 0, CacheInPlace = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    KSched.EnvChanged = TRUE;
    const long Before = BMAllocCount();
    const long CPUBefore = BMSIThreadCPU();
    const long WriterBefore = KCPSpoolWriterCPUTime();
    const unsigned long MarkBefore = KCPSpoolWriterMark();
    if (Cache)
      KReqEnableFNLCaching(true);
    const int RC = KSchedProcessJobs(KSched.Day, KGlobalSQ, KGlobalHQ);
    if (Cache)
      KReqEnableFNLCaching(false);
    Allocs += BMAllocCount() - Before;
    MainCPU += BMSIThreadCPU() - CPUBefore;
    benchmark::DoNotOptimize(RC);
    S.PauseTiming();
    if (Writer) {
      WriterOps += KCPSpoolWriterMark() - MarkBefore;
      KCPSpoolFlush();
      WriterCPU += KCPSpoolWriterCPUTime() - WriterBefore;
    }
    Started += BMSI.Started;
    Built += KReqFNLShapeStats().Built;
    Reused += KReqFNLShapeStats().Reused;
    Retested += KReqFNLShapeStats().Retested;
    IdleBuilt += KReqFNLShapeStats().IdleBuilt;
    IdleServed += KReqFNLShapeStats().IdleServed;
    IdleRetested += KReqFNLShapeStats().IdleRetested;
    IdleHeldRsv += KReqFNLShapeStats().IdleHeldRsv;
    IdleSeeded += KReqFNLShapeStats().IdleSeeded;
    IdlePatched += KReqFNLShapeStats().IdlePatched;
    IdleSelPatched += KReqFNLShapeStats().IdleSelPatched;
    CacheInPlace += KReqFNLShapeStats().CacheInPlace;
    if (BMSIReloadQueue() == FAILURE) {
      S.SkipWithError("a reservation is left or the queue does not load again");
      break;
    }
    if (Recorded && BMSIWriteRecords() == FAILURE) {
      S.SkipWithError("cannot write the queued jobs' spool records");
      break;
    }
    S.ResumeTiming();
  }
  S.counters["job"] = benchmark::Counter(static_cast<double>(BMSI.Queue.size()),
                                         benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
  S.counters["started"] =
      benchmark::Counter(static_cast<double>(Started), benchmark::Counter::kAvgIterations);
  if (Started > 0)
    S.counters["per_start"] = benchmark::Counter(
        static_cast<double>(Started), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Feasible lists of the priority pass built by a full search and served from a shape's list.
  S.counters["fnl_built"] =
      benchmark::Counter(static_cast<double>(Built), benchmark::Counter::kAvgIterations);
  S.counters["fnl_reused"] =
      benchmark::Counter(static_cast<double>(Reused), benchmark::Counter::kAvgIterations);
  S.counters["fnl_retested"] =
      benchmark::Counter(static_cast<double>(Retested), benchmark::Counter::kAvgIterations);
  // Idle lists at the current time: memos made, lists served from them, node tests they ran.
  S.counters["idle_built"] =
      benchmark::Counter(static_cast<double>(IdleBuilt), benchmark::Counter::kAvgIterations);
  S.counters["idle_served"] =
      benchmark::Counter(static_cast<double>(IdleServed), benchmark::Counter::kAvgIterations);
  S.counters["idle_retested"] =
      benchmark::Counter(static_cast<double>(IdleRetested), benchmark::Counter::kAvgIterations);
  // Saved results of nodes holding reservations (running jobs' only) that served a job.
  S.counters["idle_held_rsv"] =
      benchmark::Counter(static_cast<double>(IdleHeldRsv), benchmark::Counter::kAvgIterations);
  // Idle-list records a new memo took from a memo of the same owner and shape but other counts.
  S.counters["idle_seeded"] =
      benchmark::Counter(static_cast<double>(IdleSeeded), benchmark::Counter::kAvgIterations);
  // Idle lists made by patching the memo's last list instead of walking the feasible list.
  S.counters["idle_patched"] =
      benchmark::Counter(static_cast<double>(IdlePatched), benchmark::Counter::kAvgIterations);
  S.counters["idle_sel_patched"] =
      benchmark::Counter(static_cast<double>(IdleSelPatched), benchmark::Counter::kAvgIterations);
  // Per-pass cache hits read in place (the cache case only).
  S.counters["cache_in_place"] =
      benchmark::Counter(static_cast<double>(CacheInPlace), benchmark::Counter::kAvgIterations);
  S.counters["allocs"] =
      benchmark::Counter(static_cast<double>(Allocs), benchmark::Counter::kAvgIterations);
  if (Started > 0)
    S.counters["main_cpu"] = benchmark::Counter(static_cast<double>(MainCPU) * 1e-9 /
                                                static_cast<double>(Started));
  if (Writer) {
    if (WriterOps > 0)
      S.counters["writer_cpu"] = benchmark::Counter(static_cast<double>(WriterCPU) * 1e-9 /
                                                    static_cast<double>(WriterOps));
    S.counters["writer_ops"] =
        benchmark::Counter(static_cast<double>(WriterOps), benchmark::Counter::kAvgIterations);
    BMSIRemoveJobs();
    KCPSpoolWriterStop();
  }
}
BENCHMARK(BM_KSchedProcessJobs)
    ->ArgNames({"jobs", "nodes", "queue", "cache", "writer"})
    ->Args({1000, 5120, bmsiqMix, 0, 0})
    ->Args({10000, 5120, bmsiqMix, 0, 0})
    ->Args({50000, 5120, bmsiqMix, 0, 0})
    ->Args({10000, 5120, bmsiqFits, 0, 0}) // 10,000 one-processor and 2,000 whole-node jobs: all start
    ->Args({1000, 5120, bmsiqMix, 1, 0})
    ->Args({10000, 5120, bmsiqFits, 1, 0})
    // As the server runs: the spool writer's thread beside the main thread.
    ->Args({1000, 5120, bmsiqMix, 1, 1})
    ->Args({10000, 5120, bmsiqFits, 0, 1})
    ->Args({10000, 5120, bmsiqFits, 1, 1})
    // Submitted jobs: each has its spool record before it starts.
    ->Args({10000, 5120, bmsiqFits, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();


// An unchanged queue: the cluster is full (one job of a whole node per node, started by the
// first, untimed, iteration) and Jobs jobs of the mix wait behind it; every timed iteration
// polls the same queue again, the clock one poll interval on, nothing reloaded. Nothing new,
// ended or changed comes in, so nothing starts ("started" stays 0; a start skips the case).
// "job" is the time per queued job per iteration and "main_cpu" the main thread's CPU time per
// iteration (thread CPU clock); "check_cpu" the CPU time of the job table's health check
// (KSysCheck) run after each iteration, outside the timed part, and "check_kept" the limited
// prints its walk took as the iteration's end kept them (per iteration). BMSI_PLAIN=1 takes the plain
// roads instead of the shortcuts for unchanged jobs (the figures before them).
// Templates: every job also takes, at each poll, the defaults a live server's jobs take: the
// scheduler's default template (a processor-time limit, a job flag) and the
// manager's default template (a user priority), as KJobSetDefaults applies them.
void BMSIUnchanged(benchmark::State &S, bool Templates)
{
  const int Jobs = static_cast<int>(S.range(0));
  const int Nodes = static_cast<int>(S.range(1));
  KReqFNLCacheInPlace(true);
  const bool Plain = getenv("BMSI_PLAIN") != nullptr;
  KRMWorkloadQuerySkipIdle(!Plain);
  std::string EMsg;
  KSched.DefaultJ = nullptr;
  if (BMSISetup(0, Nodes, bmsiqMix, EMsg) == FAILURE) {
    S.SkipWithError(EMsg.c_str());
    return;
  }
  if (Templates) {
    kjob_t *Def = nullptr, *RMDef = nullptr;
    if (KTJobAdd("DEFAULT", &Def) == FAILURE || KTJobAdd("bm.rmdef", &RMDef) == FAILURE ||
        Def->Req[0] == nullptr) {
      S.SkipWithError("cannot make the templates");
      return;
    }
    Def->CPULimit = 7200;
    bmset(&Def->SpecFlags, kjfBackfill);
    RMDef->UPriority = 10;
    KSched.DefaultJ = Def;
    BMSI.RM->JDef = RMDef;
  }
  // The fillers first (submitted earliest: they rank first), then the mix.
  BMSIMakeQueue(Jobs);
  std::vector<BMSIJob> Fill;
  for (int I = 0; I < Nodes; I++) {
    BMSIJob F;
    F.Name = "fill." + std::to_string(I + 1);
    F.User = I % BMSIUsers;
    F.Tasks = BMSINodeProcs;
    F.Mem = 1024;
    F.WallTime = 10 * 86400;
    F.SubmitTime = BMSINow - 2 * 86400;
    Fill.push_back(F);
  }
  BMSI.Queue.insert(BMSI.Queue.begin(), Fill.begin(), Fill.end());
  if (BMSIReloadQueue() == FAILURE) {
    S.SkipWithError("cannot load the queue");
    return;
  }
  auto Iterate = [](bool Cache) {
    KSched.Iteration++;
    KSched.Time += 2;
    KSched.Interval = 200;
    KSched.EnvChanged = TRUE;
    if (Cache)
      KReqEnableFNLCaching(true);
    const int RC = KSchedProcessJobs(KSched.Day, KGlobalSQ, KGlobalHQ);
    if (Cache)
      KReqEnableFNLCaching(false);
    // What the server's loop does after the pass: the lists of this iteration are let go.
    if (KUIQ != nullptr)
      KOQueueDestroy(KUIQ, TRUE);
    KOQueueDestroy(KGlobalSQ, FALSE);
    KOQueueDestroy(KGlobalHQ, FALSE);
    return RC;
  };
  // The fillers start; the next iteration is the first over the settled queue.
  Iterate(true);
  Iterate(true);
  if (BMSI.Started != Nodes) {
    S.SkipWithError("the fillers did not take every node");
    return;
  }
  BMSI.Started = 0;
  long MainCPU = 0, Allocs = 0, CheckCPU = 0;
  const unsigned long KeptBefore = KJobTransitionWindowTaken();
  for (auto _ : S) {
    const long Before = BMAllocCount();
    const long CPUBefore = BMSIThreadCPU();
    benchmark::DoNotOptimize(Iterate(true));
    MainCPU += BMSIThreadCPU() - CPUBefore;
    Allocs += BMAllocCount() - Before;
    if (BMSI.Started != 0) {
      S.SkipWithError("a job started: the queue changed");
      break;
    }
    // The job table's health check the server's loop runs after the pass, timed apart.
    S.PauseTiming();
    const long CheckBefore = BMSIThreadCPU();
    KSysCheck();
    CheckCPU += BMSIThreadCPU() - CheckBefore;
    S.ResumeTiming();
  }
  KRMWorkloadQuerySkipIdle(true);
  S.counters["job"] = benchmark::Counter(static_cast<double>(Jobs),
                                         benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
  S.counters["main_cpu"] =
      benchmark::Counter(static_cast<double>(MainCPU) * 1e-9, benchmark::Counter::kAvgIterations);
  S.counters["allocs"] =
      benchmark::Counter(static_cast<double>(Allocs), benchmark::Counter::kAvgIterations);
  S.counters["check_cpu"] =
      benchmark::Counter(static_cast<double>(CheckCPU) * 1e-9, benchmark::Counter::kAvgIterations);
  S.counters["check_kept"] =
      benchmark::Counter(static_cast<double>(KJobTransitionWindowTaken() - KeptBefore),
                         benchmark::Counter::kAvgIterations);
  BMSIRemoveJobs();
  if (Templates) {
    // The default template outlives the case (the next set-up finds it again): as it was.
    kjob_t *Def = KSched.DefaultJ;
    Def->CPULimit = 0;
    bmunset(&Def->SpecFlags, kjfBackfill);
    BMSI.RM->JDef->UPriority = 0;
    BMSI.RM->JDef = nullptr;
  }
}

void BM_KSchedIterationUnchanged(benchmark::State &S)
{
  BMSIUnchanged(S, false);
}

void BM_KSchedIterationUnchangedTemplated(benchmark::State &S)
{
  BMSIUnchanged(S, true);
}
BENCHMARK(BM_KSchedIterationUnchanged)
    ->ArgNames({"jobs", "nodes"})
    // 16 nodes hold the widest job of the mix (256 tasks): every job could start once the
    // fillers end, as on a full cluster.
    ->Args({10000, 512}) // first: the node table keeps the size of the first cluster loaded
    ->Args({1000, 16})
    ->Args({10000, 16})
    ->Args({50000, 16})
    // 8 nodes: the widest jobs are larger than the cluster and refused (then deferred) in
    // every iteration, most for the same reason as in the last one.
    ->Args({10000, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same queue, its jobs taking templates at each poll as a live server's do.
BENCHMARK(BM_KSchedIterationUnchangedTemplated)
    ->ArgNames({"jobs", "nodes"})
    ->Args({10000, 512})
    ->Args({10000, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
