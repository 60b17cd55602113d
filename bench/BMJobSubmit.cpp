// Job submission through KUIJobSubmit without a socket, as the drain of the job-action queue
// runs it: 10,000 submissions into the internal queue of a server without compute manager
// ("job" reports the time per submission), as many migrated at once to a manager that keeps
// no job data with the spool writer running (also the record texts per job), and one workload query of the internal queue over
// 10,000 queued jobs ("poll"), once as polls follow each other (nothing changed in between;
// also with the skip of unchanged policy structures turned off, and with the cache hints of
// the walk turned off) and once with every job
// changed before each poll. Every timed run starts from an empty job
// table. The jobs' spool files go to a private directory in memory (/dev/shm), removed at
// exit: the figures are the server's own time, not the disk's. The credential tables hold the
// DEFAULT user, group, account, class and QoS records the server makes at start-up, so the
// poll's per-job credential work runs as on a real server.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "BMRunDir.h"
#include "KCPSpool.h"
#include "KClass.h"
#include "KCred.h"
#include "KCredGen.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KNode.h"
#include "KPar.h"
#include "KQOS.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KReqAttr.h"
#include "KRegisterAll.h"
#include "KS3Queue.h"
#include "KUBitmap.h"
#include "KUIJobSubmit.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

constexpr int BMJSJobs = 10000;

// The spool directory of this run: made once, removed with its files at exit.
const char *BMJSSpoolDir()
{
  static std::string Dir;
  return BMRunDir(Dir, "/dev/shm/kuvo-bmjs-XXXXXX");
}

krm_t *BMJSSetUp()
{
  static bool Registered = false;
  if (!Registered) {
    KRegisterAll();
    Registered = true;
  }
  KSchedReset();
  KJobTablesReset();
  KRMTableReset();
  KRMFuncReset();
  KCredTableReset();
  KQOSTableReset();
  KClassTableReset();
  if (KCredSetDefaults() == FAILURE)
    std::abort();
  KS3LoadModule(&KRMFunc[krmtS3]);
  KSched.Time = 1700000000;
  KSched.Iteration = 1;
  KSched.UID = 0;
  KSched.M[kxoJob] = BMJSJobs * 2;
  KSched.JobMaxTaskCount = 64;
  KSched.JobMaxNodeCount = 64;
  KSched.JobPurgeTime = 300;
  KUStrCpy(KSched.CheckpointDir, BMJSSpoolDir(), sizeof(KSched.CheckpointDir));
  krm_t *I = &KRM[0];
  KUStrCpy(I->Name, "internal", sizeof(I->Name));
  I->Type = krmtS3;
  I->State = krmsActive;
  I->JobIDFormatIsInteger = TRUE;
  I->JobCounter = 1;
  bmset(&I->IFlags, krmifLocalQueue);
  KS3InitializeLocalQueue(I, nullptr);
  KSched.InternalRM = I;
  kgcred_t *U = nullptr;
  KUserAdd("ann", &U);
  U->OID = 1001;
  return I;
}

kxml_t *BMJSRequest()
{
  kxml_t *RE = nullptr;
  KXMLFromString(&RE,
                 "<Request action=\"submit\"><job><GroupId>staff</GroupId><UserId>ann</UserId>"
                 "<WallclockDuration>3600</WallclockDuration><TaskCount>4</TaskCount></job>"
                 "</Request>",
                 nullptr, nullptr);
  return RE;
}

void BM_KUIJobSubmit(benchmark::State &S)
{
  for (auto _ : S) {
    S.PauseTiming();
    BMJSSetUp();
    kxml_t *RE = BMJSRequest();
    S.ResumeTiming();
    for (int N = 1; N <= BMJSJobs; N++) {
      kjob_t *J = nullptr;
      benchmark::DoNotOptimize(KUIJobSubmit(nullptr, "ann", N, RE, &J, nullptr));
    }
    S.PauseTiming();
    KXMLDestroyE(&RE);
    KJobTablesReset();
    S.ResumeTiming();
  }
  S.counters["job"] = benchmark::Counter(static_cast<double>(BMJSJobs) * S.iterations(),
                                         benchmark::Counter::kIsRate |
                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_KUIJobSubmit)->Unit(benchmark::kMillisecond)->Iterations(3);

// A destination that takes every job and keeps none of its data (a native manager's
// answer, without its program): the job's spool record stays its only full copy.
int BMJSTake(const char *, krm_t *, kjob_t **, kbitmap_t *, char *, char *, KStatusCodeEnum *)
{
  return SUCCESS;
}

// Submissions migrated at once to such a manager ("alpha", partition "p1") with the spool
// writer running, as a server with one compute manager runs them: "job" is the time per
// submission, "records" the record texts each builds.
void BM_KUIJobSubmitMigrated(benchmark::State &S)
{
  unsigned long Built = 0;
  for (auto _ : S) {
    S.PauseTiming();
    BMJSSetUp();
    KRMFunc[krmtNative].JobSubmit = BMJSTake;
    krm_t *A = &KRM[1];
    KUStrCpy(A->Name, "alpha", sizeof(A->Name));
    A->Index = 1;
    A->Type = krmtNative;
    A->State = krmsActive;
    A->FailIteration = -1;
    A->PtIndex = 1;
    bmset(&A->RTypes, krmrtCompute);
    bmset(&A->FnList, krmJobSubmit);
    KParSetDefaults(&KPar[0]);
    KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
    KParSetDefaults(&KPar[1]);
    KUStrCpy(KPar[1].Name, "p1", sizeof(KPar[1].Name));
    KPar[1].Index = 1;
    KPar[1].RM = A;
    for (kpar_t *P : {&KPar[0], &KPar[1]}) {
      P->ConfigNodes = 2;
      P->MaxPPN = 32;
      P->CRes.Procs = P->UpRes.Procs = P->ARes.Procs = 64;
      P->CRes.Mem = P->UpRes.Mem = P->ARes.Mem = 65536;
    }
    KSched.JobMigratePolicy = kjmpAuto;
    if (KCPSpoolWriterStart() == FAILURE)
      std::abort();
    kxml_t *RE = nullptr;
    KXMLFromString(&RE,
                   "<Request action=\"submit\"><job><GroupId>staff</GroupId><UserId>ann</UserId>"
                   "<WallclockDuration>3600</WallclockDuration><TaskCount>4</TaskCount>"
                   "<PartitionName>p1</PartitionName></job></Request>",
                   nullptr, nullptr);
    const unsigned long Before = KJobCPBuildCount();
    S.ResumeTiming();
    for (int N = 1; N <= BMJSJobs; N++) {
      kjob_t *J = nullptr;
      char Msg[KMAX_LINE] = "";
      // Every job is taken: a refusal would time something else.
      if (KUIJobSubmit(nullptr, "ann", N, RE, &J, Msg) == FAILURE) {
        fprintf(stderr, "submission %d refused: %s\n", N, Msg);
        std::abort();
      }
    }
    S.PauseTiming();
    Built += KJobCPBuildCount() - Before;
    KCPSpoolFlush();
    KCPSpoolWriterStop();
    KXMLDestroyE(&RE);
    KJobTablesReset();
    KParReset();
    S.ResumeTiming();
  }
  S.counters["job"] = benchmark::Counter(static_cast<double>(BMJSJobs) * S.iterations(),
                                         benchmark::Counter::kIsRate |
                                             benchmark::Counter::kInvert);
  S.counters["records"] =
      static_cast<double>(Built) / (static_cast<double>(BMJSJobs) * S.iterations());
}
BENCHMARK(BM_KUIJobSubmitMigrated)->Unit(benchmark::kMillisecond)->Iterations(3);

// One poll of the internal queue. Not inlined, so that a profile can be limited to the timed
// polls (valgrind --tool=callgrind --toggle-collect='BMJSPoll*').
[[gnu::noinline]] int BMJSPoll(krm_t *I)
{
  int JC = 0;
  KSched.Iteration++;
  return KS3WorkloadQuery(I, &JC, nullptr, nullptr, nullptr);
}

// Skip = false: every job's policy structures are worked out again in each poll, as without
// the credential settings count (the figure the skip is measured against). Hints = false: the
// walk asks for no record ahead of time (the figure the cache hints are measured against).
void BMJSSteadyPoll(benchmark::State &S, bool Skip, bool Hints = true)
{
  krm_t *I = BMJSSetUp();
  KCredSettingsSkip(Skip);
  KS3WorkloadQueryHints(Hints);
  kxml_t *RE = BMJSRequest();
  for (int N = 1; N <= BMJSJobs; N++)
    KUIJobSubmit(nullptr, "ann", N, RE, nullptr, nullptr);
  KXMLDestroyE(&RE);
  // The first poll after the submissions builds every job's cache copy: not timed.
  int JC = 0;
  KSched.Iteration++;
  KS3WorkloadQuery(I, &JC, nullptr, nullptr, nullptr);
  for (auto _ : S)
    benchmark::DoNotOptimize(BMJSPoll(I));
  S.counters["poll"] = benchmark::Counter(static_cast<double>(S.iterations()),
                                          benchmark::Counter::kIsRate |
                                              benchmark::Counter::kInvert);
  KCredSettingsSkip(true);
  KS3WorkloadQueryHints(true);
  KJobTablesReset();
}

void BM_KS3WorkloadQuery(benchmark::State &S) { BMJSSteadyPoll(S, true); }
void BM_KS3WorkloadQueryNoSkip(benchmark::State &S) { BMJSSteadyPoll(S, false); }
void BM_KS3WorkloadQueryNoHints(benchmark::State &S) { BMJSSteadyPoll(S, true, false); }
BENCHMARK(BM_KS3WorkloadQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KS3WorkloadQueryNoSkip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KS3WorkloadQueryNoHints)->Unit(benchmark::kMillisecond);
// A fixed number of polls, for profiles (the poll of one run under a profiler is slow).
BENCHMARK(BM_KS3WorkloadQuery)->Name("BM_KS3WorkloadQuery/polls:10")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KS3WorkloadQueryNoSkip)->Name("BM_KS3WorkloadQueryNoSkip/polls:10")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KS3WorkloadQueryNoHints)->Name("BM_KS3WorkloadQueryNoHints/polls:10")->Iterations(10)->Unit(benchmark::kMillisecond);

// The same poll when every job changed since the last one (each job's cache copy is
// rebuilt): the cost of a poll without the change marks.
void BM_KS3WorkloadQueryAllChanged(benchmark::State &S)
{
  krm_t *I = BMJSSetUp();
  kxml_t *RE = BMJSRequest();
  for (int N = 1; N <= BMJSJobs; N++)
    KUIJobSubmit(nullptr, "ann", N, RE, nullptr, nullptr);
  KXMLDestroyE(&RE);
  for (auto _ : S) {
    S.PauseTiming();
    job_iter It;
    kjob_t *J = nullptr;
    KJobIterInit(&It);
    while (KJobTableIterate(&It, &J) == SUCCESS)
      KJobMarkChanged(J);
    S.ResumeTiming();
    int JC = 0;
    KSched.Iteration++;
    benchmark::DoNotOptimize(KS3WorkloadQuery(I, &JC, nullptr, nullptr, nullptr));
  }
  S.counters["poll"] = benchmark::Counter(static_cast<double>(S.iterations()),
                                          benchmark::Counter::kIsRate |
                                              benchmark::Counter::kInvert);
  KJobTablesReset();
}
BENCHMARK(BM_KS3WorkloadQueryAllChanged)->Unit(benchmark::kMillisecond);

} // namespace
