// Reading attributes and children of request trees, and the text form of a reply: every
// client request and reply goes through them. Lookups allocate nothing.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "KXML.h"
#include "kuvo.h"

// A job element with 30 attributes and 20 children, as a listing reply holds many of.
static kxml_t *__Job()
{
  kxml_t *J = nullptr;
  KXMLCreateE(&J, "job");
  char Name[16];
  for (int I = 0; I < 30; I++) {
    snprintf(Name, sizeof(Name), "attr%02d", I);
    KXMLSetAttr(J, Name, "some value", kdfString);
  }
  for (int I = 0; I < 20; I++) {
    snprintf(Name, sizeof(Name), "child%02d", I);
    KXMLAddChild(J, Name, "text", nullptr);
  }
  return J;
}

static void BM_KXMLGetAttr(benchmark::State &S)
{
  kxml_t *J = __Job();
  char Buf[64];
  for (auto _ : S)
    benchmark::DoNotOptimize(KXMLGetAttr(J, "attr25", nullptr, Buf, sizeof(Buf)));
  KXMLDestroyE(&J);
}
BENCHMARK(BM_KXMLGetAttr);

static void BM_KXMLGetChild(benchmark::State &S)
{
  kxml_t *J = __Job();
  kxml_t *C = nullptr;
  for (auto _ : S)
    benchmark::DoNotOptimize(KXMLGetChild(J, "child15", nullptr, &C));
  KXMLDestroyE(&J);
}
BENCHMARK(BM_KXMLGetChild);

static void BM_KXMLToKString(benchmark::State &S)
{
  kxml_t *D = nullptr;
  KXMLCreateE(&D, "Data");
  for (int I = 0; I < 10; I++)
    KXMLAddE(D, __Job());
  std::string Text;
  for (auto _ : S) {
    Text.clear();
    benchmark::DoNotOptimize(KXMLToKString(D, Text, nullptr, TRUE, FALSE));
  }
  S.SetBytesProcessed(static_cast<int64_t>(S.iterations()) * static_cast<int64_t>(Text.size()));
  KXMLDestroyE(&D);
}
BENCHMARK(BM_KXMLToKString);

static void BM_KXMLFromString(benchmark::State &S)
{
  kxml_t *D = nullptr;
  KXMLCreateE(&D, "Data");
  for (int I = 0; I < 10; I++)
    KXMLAddE(D, __Job());
  std::string Text;
  KXMLToKString(D, Text, nullptr, TRUE, FALSE);
  KXMLDestroyE(&D);
  for (auto _ : S) {
    kxml_t *E = nullptr;
    benchmark::DoNotOptimize(KXMLFromString(&E, Text.c_str()));
    KXMLDestroyE(&E);
  }
  S.SetBytesProcessed(static_cast<int64_t>(S.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_KXMLFromString);
