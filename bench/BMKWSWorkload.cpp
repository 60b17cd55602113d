// The web-services workload reply: 10,000 job objects in one JSON reply, parsed and applied
// to known jobs by the workload query (the per-iteration update path, stale walk included).
// Reports the time per job; the aim is at most 60 microseconds per job on one core. The
// halves apart: the reply's parse by the driver's reader and by the general JSON reader, and
// the application of an already parsed reply.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "BMModel.h"
#include "KDoc.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRM.h"
#include "KUStr.h"
#include "KWS.h"
#include "KWSJsonRead.h"
#include "kuvo-global.h"

#define __KWS_JOBS 10000

static krm_t *__KWSR = nullptr;
static std::string __KWSReply;

static void __KWSSetup()
{
  static bool Done = false;
  if (Done)
    return;
  BMModelReset(0, __KWS_JOBS);
  KDocRegister();
  KSched.JobMaxTaskCount = 64;
  KSched.JobMaxNodeCount = 64;
  KSched.JobPurgeTime = 300;
  __KWSR = &KRM[0];
  KUStrCpy(__KWSR->Name, "rm1", sizeof(__KWSR->Name));
  __KWSR->Index = 0;
  __KWSR->Type = krmtKWS;
  __KWSR->State = krmsActive;
  __KWSReply = "{";
  char Buf[512];
  for (int I = 0; I < __KWS_JOBS; I++) {
    snprintf(Buf, sizeof(Buf),
             "%s\"job%05d\":{\"states\":{\"state\":\"Idle\"},\"credentials\":{\"user\":\"u%d\","
             "\"group\":\"g%d\"},\"duration\":%d,\"priority\":%d,\"customName\":\"run%d\"}",
             (I == 0) ? "" : ",", I, I % 50, I % 10, 600 + I % 3600, I % 100, I);
    __KWSReply += Buf;
  }
  __KWSReply += "}";
  // The first pass makes the records; the benchmark measures the passes that update them.
  __KWSR->ND.WorkloadQueryData = __KWSReply;
  __KWSR->WorkloadUpdateIteration = KSched.Iteration;
  int W = 0, N = 0;
  KWSWorkloadQuery(__KWSR, &W, &N, nullptr, nullptr);
  if (W != __KWS_JOBS || N != __KWS_JOBS) {
    fprintf(stderr, "workload setup applied %d jobs, made %d\n", W, N);
    abort();
  }
  Done = true;
}

static void BM_KWSWorkload(benchmark::State &S)
{
  __KWSSetup();
  long Jobs = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    KSched.Time += 10;
    __KWSR->ND.WorkloadQueryData = __KWSReply;
    __KWSR->WorkloadUpdateIteration = KSched.Iteration;
    int W = 0, N = 0;
    KWSWorkloadQuery(__KWSR, &W, &N, nullptr, nullptr);
    if (W != __KWS_JOBS || N != 0)
      S.SkipWithError("job objects were not applied");
    Jobs += __KWS_JOBS;
  }
  kjob_t *J = nullptr;
  if (KJobFind("job09999", &J, kjsmBasic) != SUCCESS || J->UIteration != KSched.Iteration)
    S.SkipWithError("the last job was not updated");
  BMTimePerItem(S, "s_per_job", static_cast<double>(Jobs));
}
BENCHMARK(BM_KWSWorkload)->Unit(benchmark::kMillisecond);

static void __KWSPerJob(benchmark::State &S)
{
  BMTimePerIterationItem(S, "per_job", __KWS_JOBS);
}

// The driver's reader alone, into its value tree.
static void BM_KWSWorkloadParseOnly(benchmark::State &S)
{
  __KWSSetup();
  for (auto _ : S) {
    KWSJDoc V;
    std::string Errors;
    if (!V.Parse(__KWSReply, &Errors))
      S.SkipWithError("reply refused");
    benchmark::DoNotOptimize(V);
  }
  __KWSPerJob(S);
}
BENCHMARK(BM_KWSWorkloadParseOnly)->Unit(benchmark::kMillisecond);

// The general reader alone, as the driver read the workload reply before.
static void BM_KWSWorkloadParseOnlyGeneral(benchmark::State &S)
{
  __KWSSetup();
  Json::CharReaderBuilder B;
  B["collectComments"] = true;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  for (auto _ : S) {
    Json::Value V;
    std::string Errors;
    if (!R->parse(__KWSReply.data(), __KWSReply.data() + __KWSReply.size(), &V, &Errors))
      S.SkipWithError("reply refused");
    benchmark::DoNotOptimize(V);
  }
  __KWSPerJob(S);
}
BENCHMARK(BM_KWSWorkloadParseOnlyGeneral)->Unit(benchmark::kMillisecond);

// Applying a parsed reply to the known jobs (no stale walk): the job reader takes each job
// object of the driver's tree directly.
static void BM_KWSWorkloadApplyOnly(benchmark::State &S)
{
  __KWSSetup();
  KWSJDoc V;
  std::string Errors;
  if (!V.Parse(__KWSReply, &Errors))
    abort();
  for (auto _ : S) {
    KSched.Iteration++;
    KSched.Time += 10;
    int W = 0, N = 0;
    KWSWorkloadApply(__KWSR, V, &W, &N);
    if (W != __KWS_JOBS || N != 0)
      S.SkipWithError("job objects were not applied");
  }
  __KWSPerJob(S);
}
BENCHMARK(BM_KWSWorkloadApplyOnly)->Unit(benchmark::kMillisecond);
