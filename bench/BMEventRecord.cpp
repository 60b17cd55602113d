// The event records of a job's start and end: the trace record of a running job of 64 tasks
// and its Wiki record (the payload in the default event format), and the event line around
// it, as each start and completion writes them. Reports the time per record.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "KEvent.h"
#include "KJobLife.h"
#include "KJobTrace.h"
#include "KJobWiki.h"
#include "KNode.h"
#include "KUMem.h"
#include "kuvo-global.h"

#define __TASKS 64

// A running job of __TASKS tasks, four per node; built once.
static kjob_t *__Job()
{
  static kjob_t *J = nullptr;
  if (J != nullptr)
    return J;
  KSched.Time = 1700000000;
  KNodeRegister();
  KJobRegister();
  if (KJobCreate("bm.1", TRUE, &J, nullptr) == FAILURE || J == nullptr || J->Req[0] == nullptr)
    return nullptr;
  J->State = kjsRunning;
  J->SubmitTime = 1699990000;
  J->StartTime = J->DispatchTime = 1699990060;
  J->SpecWCLimit[0] = 7200;
  J->Request.TC = J->Req[0]->TaskCount = __TASKS;
  J->Req[0]->DRes.Procs = 1;
  J->TaskMap = static_cast<int *>(kucalloc(__FILE__, __LINE__, __TASKS + 1, sizeof(int)));
  for (int I = 0; I < __TASKS; I++) {
    char Name[32];
    snprintf(Name, sizeof(Name), "node%d", 4000 + I / 4);
    knode_t *N = nullptr;
    if (KNodeFind(Name, &N) == FAILURE)
      KNodeAdd(Name, &N);
    J->TaskMap[I] = (N != nullptr) ? N->Index : -1;
  }
  J->TaskMap[__TASKS] = -1;
  J->TaskMapSize = __TASKS + 1;
  return J;
}

static void BM_JobTraceRecord(benchmark::State &S)
{
  const kjob_t *J = __Job();
  if (J == nullptr) {
    S.SkipWithError("no job");
    return;
  }
  std::string Out;
  for (auto _ : S) {
    Out.clear();
    KJobToTString(J, krelJobComplete, nullptr, Out);
    benchmark::DoNotOptimize(Out.data());
  }
  S.SetItemsProcessed(S.iterations());
}
BENCHMARK(BM_JobTraceRecord);

static void BM_JobWikiRecord(benchmark::State &S)
{
  const kjob_t *J = __Job();
  if (J == nullptr) {
    S.SkipWithError("no job");
    return;
  }
  std::string Out;
  for (auto _ : S) {
    Out.clear();
    KJobToWikiString(J, nullptr, Out);
    benchmark::DoNotOptimize(Out.data());
  }
  S.SetItemsProcessed(S.iterations());
}
BENCHMARK(BM_JobWikiRecord);

static void BM_EventLine(benchmark::State &S)
{
  const kjob_t *J = __Job();
  if (J == nullptr) {
    S.SkipWithError("no job");
    return;
  }
  std::string Msg;
  KJobToTString(J, krelJobComplete, nullptr, Msg);
  for (auto _ : S)
    benchmark::DoNotOptimize(KSysEventLine(1700000000, 1700000000, 42, kxoJob, J->Name,
                                           krelJobComplete, nullptr, Msg.c_str()));
  S.SetItemsProcessed(S.iterations());
}
BENCHMARK(BM_EventLine);
