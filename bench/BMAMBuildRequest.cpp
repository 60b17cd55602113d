// One accounting charge request as the main thread builds it for every queued charge: a
// job placed on 64 nodes with 10 variables and 5 generic resources, built into a request
// (KAMBuildRequest) and written in its text form (toString). Goal: at most 30 us per build.
#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "KAMBuild.h"
#include "KAMRequest.h"
#include "KAMResponse.h"
#include "KJobLife.h"
#include "KJobSetAttr.h"
#include "KJobTable.h"
#include "KNL.h"
#include "KNode.h"
#include "KSNL.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Static because the job keeps pointers to both credentials after __Job has returned.
static kgcred_t __U, __A;

// Builds the job on the first call and hands back the same one later, since the library may enter
// the benchmark function several times while it settles the iteration count.
static kjob_t *__Job()
{
  static kjob_t *J = nullptr;
  if (J != nullptr)
    return J;
  KSchedReset();
  KJobRegister();
  KNodeRegister();
  KParReset();
  KNodeTableReset();
  KAMReset();
  KAM.Type = kamtKAM;
  KSched.Time = 1700000000;
  snprintf(__U.Name, sizeof(__U.Name), "%s", "alice");
  snprintf(__A.Name, sizeof(__A.Name), "%s", "proj42");
  if (KJobCreate("kuvo.1", TRUE, &J, nullptr) == FAILURE)
    return nullptr;
  J->Credential.U = &__U;
  J->Credential.A = &__A;
  // 512 one-processor tasks, which must agree with the 8 tasks on each of 64 nodes listed below.
  J->Req[0]->TaskCount = 64 * 8;
  J->Req[0]->DRes.Procs = 1;
  J->Request.TC = 64 * 8;
  J->Request.NC = 64;
  J->WCLimit = 3600;
  // With the clock at 1700000000, the job has run 600 of its 3600 seconds, after waiting 300 from
  // submission.
  J->StartTime = 1700000000 - 600;
  J->SubmitTime = 1700000000 - 900;
  for (int G = 0; G < 5; G++) {
    char Name[16];
    snprintf(Name, sizeof(Name), "gres%d", G);
    const int I = KUGenericGetIndex(keGRes, Name, kAdd);
    KSNLSetCount(&J->Req[0]->DRes.GenericRes, I, 1);
  }
  for (int N = 0; N < 64; N++) {
    char Name[16];
    snprintf(Name, sizeof(Name), "node%02d", N);
    knode_t *Node = nullptr;
    if (KNodeAdd(Name, &Node) == FAILURE || Node == nullptr)
      return nullptr;
    Node->CRes.Procs = 8;
    // The requirement and the job keep separate node lists, so each node goes into both.
    KNLAdd(&J->Req[0]->NodeList, Node, 8);
    KNLAdd(&J->NodeList, Node, 8);
  }
  for (int V = 0; V < 10; V++) {
    char Text[64];
    snprintf(Text, sizeof(Text), "VAR%d=value-%d", V, V);
    KJobSetAttr(J, kjaVariables, reinterpret_cast<void **>(Text), kdfString, kAdd);
  }
  return J;
}

static void BM_AMBuildChargeRequest(benchmark::State &S)
{
  kjob_t *J = __Job();
  if (J == nullptr) {
    S.SkipWithError("no job");
    return;
  }
  // Read after __Job so that set-up allocations stay out of the count.
  const long Before = BMAllocCount();
  for (auto _ : S) {
    std::unique_ptr<KAMRequest> Req;
    if (KAMBuildRequest(J, kxoJob, kamactUpdate, nullptr, &Req, nullptr, nullptr) == FAILURE) {
      S.SkipWithError("build failed");
      break;
    }
    // Inside the loop, so the time covers building, writing and, at the end of each round, freeing
    // the request.
    std::string Text = Req->toString();
    benchmark::DoNotOptimize(Text);
  }
  // An average over the rounds: 5000 allocations in 200 iterations give 25.
  S.counters["allocs_per_build"] =
      static_cast<double>(BMAllocCount() - Before) / static_cast<double>(S.iterations());
}
BENCHMARK(BM_AMBuildChargeRequest)->Unit(benchmark::kMicrosecond);
