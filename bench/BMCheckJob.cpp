// The job-check report at verbosity 0, as the cancel mail and the wall-clock notices ask for it
// and as checkjob shows it without options: a two-node job of a small cluster (the state
// diagnosis runs, since the cluster has fewer than 1000 nodes). The "allocs" counter
// reports the allocations per report.
#include "KUICheckJob.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KUBitmap.h"
#include "KUIRegister.h"
#include "KUStr.h"
#include "kuvo-global.h"

static kjob_t *BMCheckJobFixture()
{
  setenv("TZ", "UTC", 1);
  tzset();
  KSchedReset();
  KParReset();
  KSched.Time = 1700000000;
  KSched.M[kxoNode] = 64;
  KNodeTableReset();
  KNodeRegister();
  KJobTablesReset();
  KJobRegister();
  KCredRegister();
  KUIRegister();
  KPar[0].Index = 0;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  KPar[1].Index = 1;
  KUStrCpy(KPar[1].Name, "base", sizeof(KPar[1].Name));
  knode_t *N[2] = {};
  const char *Names[2] = {"node01", "node02"};
  for (int I = 0; I < 2; I++) {
    if (KNodeAdd(Names[I], &N[I]) == FAILURE)
      return nullptr;
    N[I]->CRes.Procs = 4;
    N[I]->State = knsBusy;
    N[I]->PtIndex = 1;
  }
  kjob_t *J = nullptr;
  if (KJobCreate("job.1", TRUE, &J, nullptr) == FAILURE)
    return nullptr;
  KUserAdd("alice", &J->Credential.U);
  KGroupAdd("staff", &J->Credential.G);
  J->State = J->EState = kjsRunning;
  J->SubmitTime = 1700000000 - 600;
  J->StartTime = 1700000000 - 300;
  J->ATime = 1700000000 - 10;
  J->SpecWCLimit[0] = J->WCLimit = 3600;
  J->Request.TC = 4;
  J->Req[0]->TaskCount = 4;
  J->Req[0]->DRes.Procs = 1;
  J->Req[0]->PtIndex = 1;
  J->Req[0]->ReqNRC[krAMem] = J->Req[0]->ReqNRC[krASwap] = kcmpGE;
  for (int I = 0; I < 2; I++) {
    KNLSetNodeAtIndex(&J->Req[0]->NodeList, I, N[I]);
    KNLSetTCAtIndex(&J->Req[0]->NodeList, I, 2);
  }
  KNLTerminateAtIndex(&J->Req[0]->NodeList, 2);
  bmset(&J->PAL, 1);
  return J;
}

// Range 0: 0 reports the running job, 1 the same job idle (the eligibility diagnosis then
// examines the nodes).
static void BM_CheckJobVerbosity0(benchmark::State &S)
{
  kjob_t *J = BMCheckJobFixture();
  if (J != nullptr && S.range(0) == 1) {
    J->State = J->EState = kjsIdle;
    J->StartTime = 0;
    KNLClear(&J->Req[0]->NodeList);
  }
  if (J == nullptr) {
    S.SkipWithError("fixture could not be built");
    return;
  }
  std::string Out;
  long Before = BMAllocCount();
  for (auto _ : S) {
    Out.clear();
    KUICheckJob(J, Out, kptHard, nullptr, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(Out.data());
  }
  S.counters["allocs"] = benchmark::Counter(static_cast<double>(BMAllocCount() - Before),
                                            benchmark::Counter::kAvgIterations);
  S.counters["bytes"] = static_cast<double>(Out.size());
}
BENCHMARK(BM_CheckJobVerbosity0)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
