// Group commits of the spool writer on a real disk: rounds of N job records handed over
// together (each job's file exists already, so each is a new record through a temporary file,
// a sync and a rename) and flushed, as a busy server's batches are. The time of a round is
// what a submission reply held for its batch waits for once the batch has begun. The
// directory is made under BMSW_DIR (default /var/tmp): a file system in memory syncs nothing.
// The batch rounds also give the CPU time per record of the caller (main_cpu) and of the
// writer's threads (writer_cpu).
#include "KCPSpool.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KUStr.h"
#include "kuvo.h"
#include "kuvo-global.h"

namespace {

struct bmswdir_t {
  std::string Path;
  ~bmswdir_t()
  {
    std::error_code E;
    if (!Path.empty())
      std::filesystem::remove_all(Path, E);
  }
};

bmswdir_t BMSWDir;

// CPU time of the calling thread so far, in ns.
long __BMSWThreadCPU()
{
  struct timespec T = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1000000000L + T.tv_nsec;
}

// Counts PerRound records per iteration as the items processed and CPU (ns of the calling
// thread over the whole run) as "caller_cpu" seconds per record.
void __BMSWCountRecords(benchmark::State &State, long PerRound, long CPU)
{
  State.SetItemsProcessed(State.iterations() * PerRound);
  State.counters["caller_cpu"] = benchmark::Counter(
      static_cast<double>(CPU) * 1e-9 / static_cast<double>(State.iterations() * PerRound));
}

bool __BMSWSetUp()
{
  if (BMSWDir.Path.empty()) {
    const char *Base = getenv("BMSW_DIR");
    std::string Template = std::string((Base != nullptr && Base[0] != '\0') ? Base : "/var/tmp") +
                           "/bm-spool-writer.XXXXXX";
    const char *Made = mkdtemp(Template.data());
    if (Made == nullptr)
      return false;
    BMSWDir.Path = Made;
  }
  KSched.Mode = ksmNormal;
  KSched.Time = 1700000000;
  KUStrCpy(KSched.CheckpointDir, BMSWDir.Path.c_str(), sizeof(KSched.CheckpointDir));
  return KCPSpoolWriterStart() == SUCCESS;
}

void BM_SpoolWriterBatch(benchmark::State &State)
{
  const int Records = static_cast<int>(State.range(0));
  if (!__BMSWSetUp()) {
    State.SkipWithError("cannot start the spool writer in a temporary directory");
    return;
  }
  // A record of a usual job's size.
  const std::string Payload = "<job State=\"Running\" Notes=\"" + std::string(700, 'x') + "\"/>";
  std::vector<kjob_t> Jobs(static_cast<size_t>(Records));
  for (int I = 0; I < Records; I++)
    KUStrCpy(Jobs[static_cast<size_t>(I)].Name, ("bm." + std::to_string(I)).c_str(), sizeof(Jobs[0].Name));
  // The first records are placed at once; every round after that rewrites them.
  for (kjob_t &J : Jobs)
    KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
  KCPSpoolFlush();
  long MainCPU = 0;
  const long WriterBefore = KCPSpoolWriterCPUTime();
  for (auto _ : State) {
    const long Before = __BMSWThreadCPU();
    for (kjob_t &J : Jobs)
      KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
    MainCPU += __BMSWThreadCPU() - Before;
    if (KCPSpoolFlush() == FAILURE) {
      State.SkipWithError("a batch failed");
      break;
    }
  }
  State.SetItemsProcessed(State.iterations() * Records);
  // CPU time per record: the caller's hand-over, and the writer's (a shared core pays both).
  const double Done = static_cast<double>(State.iterations() * Records);
  if (Done > 0) {
    State.counters["main_cpu"] = benchmark::Counter(static_cast<double>(MainCPU) * 1e-9 / Done);
    State.counters["writer_cpu"] = benchmark::Counter(
        static_cast<double>(KCPSpoolWriterCPUTime() - WriterBefore) * 1e-9 / Done);
  }
  for (kjob_t &J : Jobs)
    KCPRemoveCPFile(&J);
  KCPSpoolFlush();
  KCPSpoolWriterStop();
}
BENCHMARK(BM_SpoolWriterBatch)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->Arg(64)->Arg(255)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rewrites of job records as a simulated run makes them: nothing is synced (simulation
// mode), so the writer's CPU time per record is all there is to a rewrite. Rounds of N
// records of jobs whose files exist, each flushed; the directory holds 4,096 other jobs'
// files, as a run's does. "writer_cpu": the writer's CPU time per record.
void BM_SpoolWriterSimRewrites(benchmark::State &State)
{
  const int Records = static_cast<int>(State.range(0));
  if (!__BMSWSetUp()) {
    State.SkipWithError("cannot start the spool writer in a temporary directory");
    return;
  }
  KSched.Mode = ksmSim;
  const std::string Payload = "<job State=\"Running\" Notes=\"" + std::string(700, 'x') + "\"/>";
  std::vector<kjob_t> Others(4096), Jobs(static_cast<size_t>(Records));
  for (size_t I = 0; I < Others.size(); I++)
    KUStrCpy(Others[I].Name, ("bm.sim.other." + std::to_string(I)).c_str(), sizeof(Others[0].Name));
  for (size_t I = 0; I < Jobs.size(); I++)
    KUStrCpy(Jobs[I].Name, ("bm.sim." + std::to_string(I)).c_str(), sizeof(Jobs[0].Name));
  for (kjob_t &J : Others)
    KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
  for (kjob_t &J : Jobs)
    KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
  KCPSpoolFlush();
  long Done = 0;
  const long WriterBefore = KCPSpoolWriterCPUTime();
  for (auto _ : State) {
    KSched.Time++;
    for (kjob_t &J : Jobs)
      benchmark::DoNotOptimize(KCPPopulateJobCPFileLater(&J, Payload.c_str()));
    if (KCPSpoolFlush() == FAILURE) {
      State.SkipWithError("a batch failed");
      break;
    }
    Done += Records;
  }
  State.SetItemsProcessed(Done);
  if (Done > 0)
    State.counters["writer_cpu"] = benchmark::Counter(
        static_cast<double>(KCPSpoolWriterCPUTime() - WriterBefore) * 1e-9 /
        static_cast<double>(Done));
  for (kjob_t &J : Others)
    KCPRemoveCPFile(&J);
  for (kjob_t &J : Jobs)
    KCPRemoveCPFile(&J);
  KCPSpoolFlush();
  KCPSpoolWriterStop();
  KSched.Mode = ksmNormal;
}
BENCHMARK(BM_SpoolWriterSimRewrites)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Records handed over one at a time, each job's file there already, as the starts of a
// scheduling pass hand them: the writer is idle when each one comes (flushed after it, so
// each is a batch of its own). "writer_cpu" is the writer's CPU time per record, the wake-up
// of its lane included; "caller_cpu" the handing thread's, the flush left out.
void BM_SpoolWriterOneAtATime(benchmark::State &State)
{
  if (!__BMSWSetUp()) {
    State.SkipWithError("cannot start the spool writer in a temporary directory");
    return;
  }
  const std::string Payload = "<job State=\"Running\" Notes=\"" + std::string(700, 'x') + "\"/>";
  std::vector<kjob_t> Jobs(64);
  for (size_t I = 0; I < Jobs.size(); I++)
    KUStrCpy(Jobs[I].Name, ("bm.one." + std::to_string(I)).c_str(), sizeof(Jobs[0].Name));
  for (kjob_t &J : Jobs)
    KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
  KCPSpoolFlush();
  long CPU = 0, WriterCPU = 0, Records = 0;
  for (auto _ : State) {
    const long WriterBefore = KCPSpoolWriterCPUTime();
    for (kjob_t &J : Jobs) {
      const long Before = __BMSWThreadCPU();
      benchmark::DoNotOptimize(KCPPopulateJobCPFileLater(&J, Payload.c_str()));
      CPU += __BMSWThreadCPU() - Before;
      if (KCPSpoolFlush() == FAILURE) {
        State.SkipWithError("a batch failed");
        break;
      }
      Records++;
    }
    WriterCPU += KCPSpoolWriterCPUTime() - WriterBefore;
  }
  State.SetItemsProcessed(Records);
  if (Records > 0) {
    State.counters["caller_cpu"] =
        benchmark::Counter(static_cast<double>(CPU) * 1e-9 / static_cast<double>(Records));
    State.counters["writer_cpu"] =
        benchmark::Counter(static_cast<double>(WriterCPU) * 1e-9 / static_cast<double>(Records));
  }
  for (kjob_t &J : Jobs)
    KCPRemoveCPFile(&J);
  KCPSpoolFlush();
  KCPSpoolWriterStop();
}
BENCHMARK(BM_SpoolWriterOneAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();

// First records of new jobs as the main thread pays for them: rounds of 256 jobs whose files
// do not exist, each round's files removed again (untimed) before the next, as jobs come and
// go. Arg 0: each record made in place at once (a submission); 1: handed to the writer (the
// start of a job its resource manager holds). "caller_cpu" is the calling thread's CPU time
// per record (the writer's own work is not in it; the flush is untimed).
void BM_SpoolWriterFirstRecord(benchmark::State &State)
{
  const bool Later = State.range(0) != 0;
  if (!__BMSWSetUp()) {
    State.SkipWithError("cannot start the spool writer in a temporary directory");
    return;
  }
  const std::string Payload = "<job State=\"Running\" Notes=\"" + std::string(700, 'x') + "\"/>";
  std::vector<kjob_t> Jobs(256);
  for (size_t I = 0; I < Jobs.size(); I++)
    KUStrCpy(Jobs[I].Name, ("bm.first." + std::to_string(I)).c_str(), sizeof(Jobs[0].Name));
  long CPU = 0;
  for (auto _ : State) {
    const long Before = __BMSWThreadCPU();
    for (kjob_t &J : Jobs)
      benchmark::DoNotOptimize(Later ? KCPPopulateJobCPFileLater(&J, Payload.c_str())
                                     : KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE));
    CPU += __BMSWThreadCPU() - Before;
    State.PauseTiming();
    for (kjob_t &J : Jobs)
      KCPRemoveCPFile(&J);
    const int RC = KCPSpoolFlush();
    State.ResumeTiming();
    if (RC == FAILURE) {
      State.SkipWithError("a batch failed");
      break;
    }
  }
  __BMSWCountRecords(State, static_cast<long>(Jobs.size()), CPU);
  KCPSpoolWriterStop();
}
BENCHMARK(BM_SpoolWriterFirstRecord)
    ->ArgNames({"later"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// First records of new jobs that no removal precedes (a growing queue: every round's files
// stay), made in place at once as the main thread makes a submission's: Arg 0 makes each file
// anew, Arg N keeps N spares made ahead of need (KCPSpoolWriterPrepare), which an idle lane
// makes again between rounds (untimed, as the idle time between bursts). "caller_cpu" is the
// calling thread's CPU time per record.
void BM_SpoolWriterNewJobs(benchmark::State &State)
{
  const int Pool = static_cast<int>(State.range(0));
  if (!__BMSWSetUp()) {
    State.SkipWithError("cannot start the spool writer in a temporary directory");
    return;
  }
  KCPSpoolWriterPrepare(BMSWDir.Path.c_str(), Pool);
  const std::string Payload = "<job State=\"Idle\" Notes=\"" + std::string(700, 'x') + "\"/>";
  std::vector<kjob_t> Jobs(256);
  long CPU = 0;
  long Round = 0;
  // Waits until the lanes have made what they make of the pool (the spares stay as many
  // over 5 ms) and there are enough for a burst.
  auto Ready = [&] {
    if (Pool == 0)
      return;
    int Last = -1;
    for (int Try = 0; Try < 2000; Try++) {
      int N = 0;
      for (const auto &E : std::filesystem::directory_iterator(BMSWDir.Path))
        N += E.path().filename().string().rfind(".spool-spare.", 0) == 0;
      if (N == Last && N >= static_cast<int>(Jobs.size()))
        return;
      Last = N;
      struct timespec T = {0, 5000000};
      nanosleep(&T, nullptr);
    }
  };
  Ready();
  for (auto _ : State) {
    State.PauseTiming();
    for (size_t I = 0; I < Jobs.size(); I++)
      KUStrCpy(Jobs[I].Name,
               ("bm.new." + std::to_string(Pool) + "." + std::to_string(Round) + "." +
                std::to_string(I)).c_str(),
               sizeof(Jobs[0].Name));
    Round++;
    State.ResumeTiming();
    const long Before = __BMSWThreadCPU();
    for (kjob_t &J : Jobs)
      benchmark::DoNotOptimize(KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE));
    CPU += __BMSWThreadCPU() - Before;
    State.PauseTiming();
    const int RC = KCPSpoolFlush();
    Ready();
    State.ResumeTiming();
    if (RC == FAILURE) {
      State.SkipWithError("a batch failed");
      break;
    }
  }
  __BMSWCountRecords(State, static_cast<long>(Jobs.size()), CPU);
  KCPSpoolWriterStop();
  // The next run starts from an empty directory.
  std::error_code E;
  for (const auto &F : std::filesystem::directory_iterator(BMSWDir.Path, E))
    std::filesystem::remove(F.path(), E);
}
BENCHMARK(BM_SpoolWriterNewJobs)
    ->ArgNames({"pool"})
    ->Arg(0)
    ->Arg(512)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Replies held for the records they cover, as in a run of blocking submissions: Clients
// submitters each send their next submission once the reply to the last one has gone (the
// work after its mark ran). The main thread writes each new job's first record (in place) and
// its second one, as a submission does, and rewrites the record of the job submitted 16
// before (its start), so that batches hold other jobs' records too. Items: submissions.
// Scope: each submission's writes in a held scope (kcpspoolheld_t), as a blocking submission
// makes them: its first record goes to the writer with its second. "caller_cpu": the main
// thread's CPU time per submission; "writer_cpu": the writer's lanes' CPU per submission.
// Stay: the jobs stay (no removal between iterations, as while the jobs of a burst are queued
// or kept as completed): no spare of a removed record serves a new job's file.
void __BMSWHeldReplies(benchmark::State &State, bool Scope, bool Stay = false)
{
  const int Clients = static_cast<int>(State.range(0));
  constexpr int Round = 256; // submissions per iteration
  if (!__BMSWSetUp()) {
    State.SkipWithError("cannot start the spool writer in a temporary directory");
    return;
  }
  const std::string Payload = "<job State=\"Idle\" Notes=\"" + std::string(700, 'x') + "\"/>";
  std::mutex M;
  std::condition_variable CV;
  std::deque<int> Ready;
  int Replies = 0;
  long Iteration = 0;
  std::vector<kjob_t> Jobs(static_cast<size_t>(Round));
  long CPU = 0;
  const long WriterBefore = KCPSpoolWriterCPUTime();
  for (auto _ : State) {
    for (int I = 0; I < Round; I++)
      KUStrCpy(Jobs[static_cast<size_t>(I)].Name,
               ("bmh." + std::to_string(Iteration) + "." + std::to_string(I)).c_str(),
               sizeof(Jobs[0].Name));
    {
      std::scoped_lock L(M);
      Ready.clear();
      for (int C = 0; C < Clients; C++)
        Ready.push_back(C);
      Replies = 0;
    }
    for (int Sent = 0; Sent < Round; Sent++) {
      int C;
      {
        std::unique_lock L(M);
        CV.wait(L, [&] { return !Ready.empty(); });
        C = Ready.front();
        Ready.pop_front();
      }
      const long Before = __BMSWThreadCPU();
      std::optional<kcpspoolheld_t> Held;
      if (Scope)
        Held.emplace();
      kjob_t &J = Jobs[static_cast<size_t>(Sent)];
      KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
      KCPPopulateJobCPFile(&J, Payload.c_str(), FALSE);
      if (Sent >= 16)
        KCPPopulateJobCPFile(&Jobs[static_cast<size_t>(Sent - 16)], Payload.c_str(), FALSE);
      KCPSpoolWriterAfter(KCPSpoolWriterMark(), [&, C] {
        std::scoped_lock L(M);
        Ready.push_back(C);
        Replies++;
        CV.notify_all();
      });
      if (Held.has_value())
        Held->Held();
      Held.reset();
      CPU += __BMSWThreadCPU() - Before;
    }
    {
      std::unique_lock L(M);
      CV.wait(L, [&] { return Replies == Round; });
    }
    Iteration++;
    if (Stay)
      continue;
    State.PauseTiming();
    for (kjob_t &J : Jobs)
      KCPRemoveCPFile(&J);
    KCPSpoolFlush();
    State.ResumeTiming();
  }
  __BMSWCountRecords(State, Round, CPU);
  State.counters["writer_cpu"] = benchmark::Counter(
      static_cast<double>(KCPSpoolWriterCPUTime() - WriterBefore) * 1e-9 /
      static_cast<double>(State.iterations() * Round));
  KCPSpoolWriterStop();
}

void BM_SpoolWriterHeldReplies(benchmark::State &State)
{
  __BMSWHeldReplies(State, false);
}
BENCHMARK(BM_SpoolWriterHeldReplies)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// As BM_SpoolWriterHeldReplies, each submission's first record handed to the writer.
void BM_SpoolWriterHeldFirstRecords(benchmark::State &State)
{
  __BMSWHeldReplies(State, true);
}
BENCHMARK(BM_SpoolWriterHeldFirstRecords)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// As BM_SpoolWriterHeldFirstRecords with the jobs staying: every submission is a new file.
void BM_SpoolWriterHeldJobsStay(benchmark::State &State)
{
  __BMSWHeldReplies(State, true, true);
}
BENCHMARK(BM_SpoolWriterHeldJobsStay)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
