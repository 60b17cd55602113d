// Both forms of one job document: a job of four requirements, 50 variables and 20 messages
// rendered into BSON bytes and a reused JSON value, as the main thread does for each
// changed job.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <json/json.h>

#include "KDoc.h"
#include "KUHash.h"
#include "KUStr.h"
#include "kuvo-global.h"

static void BM_JobDocument(benchmark::State &S)
{
  KSchedReset();
  static kjob_t J;
  static kreq_t Q[4];
  static kmb_t M[20];
  static char Texts[20][32];
  static std::string Values[50];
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
  Json::Value V;
  std::string Bytes;
  for (auto _ : S) {
    KJobTransitionToBSON(&J, &Bytes, V, 1);
    benchmark::DoNotOptimize(Bytes.data());
  }
  J.MessageBuffer = nullptr;
}
BENCHMARK(BM_JobDocument);
