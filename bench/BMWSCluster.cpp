// The web-services cluster reply: a "nodes" object of 5,120 nodes, each with states,
// resources, metrics, operating system, architecture, partition, features, variables and a
// date, parsed from text and applied to known nodes. Reports the time per node (parse and
// apply together); the goal is at most 50 us per node on one core.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "BMModel.h"
#include "KNode.h"
#include "KRMRecord.h"
#include "KWSINode.h"
#include "KWSJsonRead.h"
#include "kuvo-global.h"

#define __WSB_NODES 5120

static krm_t *__WSBR = nullptr;
static std::string __WSBText;

static void __WSBSetup()
{
  static bool Done = false;
  if (Done)
    return;
  BMModelReset(__WSB_NODES, 0);
  KSched.M[kxoRM] = KMAX_RM;
  KSched.M[kxoxGRes] = 16;
  KSched.M[kxoxGMetric] = 8;
  KSched.M[kxoPar] = KMAX_PAR;
  KNodeTableReset();
  if (KRMAdd("ws1", &__WSBR) == FAILURE)
    abort();
  __WSBR->Type = krmtKWS;
  std::string T = "{";
  char Buf[1024];
  for (int I = 0; I < __WSB_NODES; I++) {
    snprintf(Buf, sizeof(Buf),
             "%s\"node%04d\":{\"states\":{\"state\":\"%s\",\"powerState\":\"On\",\"subState\":\"\"},"
             "\"resources\":{\"processors\":{\"configured\":32,\"available\":%d},"
             "\"memory\":{\"configured\":131072,\"available\":%d},\"swap\":{\"configured\":8192,"
             "\"available\":8192},\"gpu\":{\"configured\":4,\"available\":%d}},"
             "\"metrics\":{\"cpuLoad\":%.2f,\"speed\":1.0,\"temp\":%d},"
             "\"operatingSystem\":{\"image\":\"rhel8\",\"imagesAvailable\":[\"rhel8\",\"sles15\"]},"
             "\"architecture\":\"x86_64\",\"partition\":\"p%d\",\"featuresReported\":[\"ib\",\"ssd\"],"
             "\"variables\":{\"rack\":\"r%d\"},\"lastUpdatedDate\":%d,\"ipAddress\":\"10.0.%d.%d\"}",
             (I > 0) ? "," : "", I, (I % 3 == 0) ? "Running" : "Idle", 32 - I % 32,
             131072 - I, I % 5, (I % 100) / 10.0, 40 + I % 20, I % 4, I % 40, 1700000000 - I,
             I / 256, I % 256);
    T += Buf;
  }
  T += "}";
  __WSBText = T;
  // First pass: the nodes exist before the measured passes.
  KWSJDoc V;
  std::string Errors;
  if (!V.Parse(T, &Errors))
    abort();
  int Count = 0;
  if (KWSNodeProcessList(__WSBR, V, knrtCompute, &Count) == FAILURE || Count != __WSB_NODES)
    abort();
  Done = true;
}

// The driver's road: the one-pass reader into its value tree, then the node readers.
static void BM_WSClusterNodes(benchmark::State &State)
{
  __WSBSetup();
  for (auto _ : State) {
    KSched.Iteration++;
    KWSJDoc V;
    std::string Errors;
    if (!V.Parse(__WSBText, &Errors))
      abort();
    int Count = 0;
    KWSNodeProcessList(__WSBR, V, knrtCompute, &Count);
    benchmark::DoNotOptimize(Count);
  }
  BMTimePerIterationItem(State, "per_node", __WSB_NODES);
}
BENCHMARK(BM_WSClusterNodes)->Unit(benchmark::kMillisecond);

// The two halves apart: the general JSON reader alone, and the node readers on a parsed reply.
static void BM_WSClusterParseOnly(benchmark::State &State)
{
  __WSBSetup();
  Json::CharReaderBuilder B;
  B["collectComments"] = false;
  std::unique_ptr<Json::CharReader> R(B.newCharReader());
  for (auto _ : State) {
    Json::Value V;
    std::string Errors;
    R->parse(__WSBText.data(), __WSBText.data() + __WSBText.size(), &V, &Errors);
    benchmark::DoNotOptimize(V);
  }
  BMTimePerIterationItem(State, "per_node", __WSB_NODES);
}
BENCHMARK(BM_WSClusterParseOnly)->Unit(benchmark::kMillisecond);

// The one-pass reader alone (the general reader above for comparison), into its own tree
// and into the general library's value.
static void BM_WSClusterParseOnlyOnePass(benchmark::State &State)
{
  __WSBSetup();
  for (auto _ : State) {
    KWSJDoc V;
    std::string Errors;
    V.Parse(__WSBText, &Errors);
    benchmark::DoNotOptimize(V);
  }
  BMTimePerIterationItem(State, "per_node", __WSB_NODES);
}
BENCHMARK(BM_WSClusterParseOnlyOnePass)->Unit(benchmark::kMillisecond);

static void BM_WSClusterParseOnlyOnePassJson(benchmark::State &State)
{
  __WSBSetup();
  for (auto _ : State) {
    Json::Value V;
    std::string Errors;
    KWSJsonParse(__WSBText, &V, &Errors);
    benchmark::DoNotOptimize(V);
  }
  BMTimePerIterationItem(State, "per_node", __WSB_NODES);
}
BENCHMARK(BM_WSClusterParseOnlyOnePassJson)->Unit(benchmark::kMillisecond);

static void BM_WSClusterApplyOnly(benchmark::State &State)
{
  __WSBSetup();
  KWSJDoc V;
  std::string Errors;
  V.Parse(__WSBText, &Errors);
  for (auto _ : State) {
    KSched.Iteration++;
    int Count = 0;
    KWSNodeProcessList(__WSBR, V, knrtCompute, &Count);
    benchmark::DoNotOptimize(Count);
  }
  BMTimePerIterationItem(State, "per_node", __WSB_NODES);
}
BENCHMARK(BM_WSClusterApplyOnly)->Unit(benchmark::kMillisecond);
