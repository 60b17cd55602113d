// Both forms of one job document: a job of four requirements, 50 variables and 20 messages
// rendered into BSON bytes and JSON text, as the main thread does for each changed job (aim:
// at most 20 us); and the same into a JSON value, the form the few readers of values get.
// Also the job reader applying that document from the web-services reader's tree, directly
// and through the JSON library's value made of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <json/json.h>

#include "KDoc.h"
#include "KJobEnv.h"
#include "KJobLife.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KWSJsonRead.h"
#include "kuvo-global.h"

static kjob_t &__Job()
{
  KSchedReset();
  static kjob_t J;
  static kreq_t Q[4];
  static kmb_t M[20];
  static char Texts[20][32];
  static std::string Values[50];
  static bool Made = false;
  if (Made)
    return J;
  Made = true;
  KUStrCpy(J.Name, "job.1", sizeof(J.Name));
  for (int I = 0; I < 4; I++) {
    Q[I].Index = I;
    Q[I].TaskCount = 4;
    Q[I].DRes.Procs = 2;
    J.Req[I] = &Q[I];
  }
  KUHTCreate(&J.Variables, 6); // 64 buckets
  for (int I = 0; I < 50; I++) {
    Values[I] = "value" + std::to_string(I);
    KUHTAdd(&J.Variables, ("var" + std::to_string(I)).c_str(), Values[I].data(), nullptr,
            nullptr);
  }
  for (int I = 0; I < 20; I++) {
    snprintf(Texts[I], sizeof(Texts[I]), "message %d", I);
    M[I].Data = Texts[I];
    M[I].Count = 1;
    M[I].CTime = 1700000000 + I;
    M[I].Next = (I + 1 < 20) ? &M[I + 1] : nullptr;
  }
  J.MessageBuffer = &M[0];
  return J;
}

static void BM_JobDocument(benchmark::State &S)
{
  kjob_t &J = __Job();
  std::string Bytes, Text;
  for (auto _ : S) {
    KJobTransitionToDocs(&J, &Bytes, &Text, 1);
    benchmark::DoNotOptimize(Bytes.data());
    benchmark::DoNotOptimize(Text.data());
  }
  S.counters["json_bytes"] = static_cast<double>(Text.size());
}
BENCHMARK(BM_JobDocument);

static void BM_JobDocumentValue(benchmark::State &S)
{
  kjob_t &J = __Job();
  Json::Value V;
  std::string Bytes;
  for (auto _ : S) {
    KJobTransitionToBSON(&J, &Bytes, V, 1);
    benchmark::DoNotOptimize(Bytes.data());
  }
}
BENCHMARK(BM_JobDocumentValue);

static void __JobFrom(benchmark::State &S, bool ViaValue)
{
  kjob_t &Src = __Job();
  std::string Text;
  KJobTransitionToDocs(&Src, nullptr, &Text, 0);
  KWSJDoc D;
  if (!D.Parse(Text, nullptr)) {
    S.SkipWithError("document not read");
    return;
  }
  KJobRegister();
  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) != SUCCESS) {
    S.SkipWithError("no job");
    return;
  }
  char EMsg[1024];
  Json::Value V;
  for (auto _ : S) {
    KUStrCpy(J->Name, "job.1", sizeof(J->Name));
    if (ViaValue) {
      V = Json::Value();
      D.Root().ToJson(&V);
      benchmark::DoNotOptimize(KJobFromJSON(J, V, nullptr, 0, EMsg));
    } else {
      benchmark::DoNotOptimize(KJobFromJSON(J, D.Root(), nullptr, 0, EMsg));
    }
  }
  KJobFreeTemp(&J);
}

static void BM_JobFromTreeViaValue(benchmark::State &S)
{
  __JobFrom(S, true);
}
BENCHMARK(BM_JobFromTreeViaValue);

static void BM_JobFromTree(benchmark::State &S)
{
  __JobFrom(S, false);
}
BENCHMARK(BM_JobFromTree);
