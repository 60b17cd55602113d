// Reading attributes and children of request trees, and the text form of a reply: every
// client request and reply goes through them. Lookups allocate nothing. The last two are a
// signed queue query's envelope work as the server does it: checking and unpacking the
// request, and framing the reply around the handler's data (text road and tree road).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "KS3Envelope.h"
#include "KSU.h"
#include "KUMem.h"
#include "KXML.h"
#include "KXMLInit.h"
#include "KXMLRead.h"
#include "kuvo-global.h"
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
  // Arg 0: the library's own reader (the client programs'); 1: the XML library's road.
  if (S.range(0) == 1)
    KXMLInitialize();
  for (auto _ : S) {
    kxml_t *E = nullptr;
    benchmark::DoNotOptimize(KXMLFromString(&E, Text.c_str()));
    KXMLDestroyE(&E);
  }
  KXMLSetReader(nullptr);
  S.SetBytesProcessed(static_cast<int64_t>(S.iterations()) * static_cast<int64_t>(Text.size()));
}
BENCHMARK(BM_KXMLFromString)->Arg(0)->Arg(1);

static const char *const __BMKey = "bench-key-0123456789";

// The data element a queue query's handler gives: a few jobs in each section.
static kxml_t *__QueueData()
{
  kxml_t *D = nullptr;
  KXMLCreateE(&D, "Data");
  KXMLAddChild(D, "Object", "queue", nullptr);
  kxml_t *C = nullptr;
  KXMLAddChild(D, "cluster", nullptr, &C);
  KXMLSetAttr(C, "LocalUpNodes", "4", kdfString);
  KXMLSetAttr(C, "time", "1700000000", kdfString);
  const char *const Options[] = {"active", "eligible", "blocked"};
  char Name[32];
  for (int Q = 0; Q < 3; Q++) {
    kxml_t *QE = nullptr;
    KXMLAddChild(D, "queue", nullptr, &QE);
    KXMLSetAttr(QE, "count", "2", kdfString);
    KXMLSetAttr(QE, "option", Options[Q], kdfString);
    for (int J = 0; J < 2; J++) {
      kxml_t *JE = nullptr;
      KXMLAddChild(QE, "job", nullptr, &JE);
      snprintf(Name, sizeof(Name), "job.%d", Q * 2 + J);
      KXMLSetAttr(JE, "JobID", Name, kdfString);
      KXMLSetAttr(JE, "ReqAWDuration", "3600", kdfString);
      KXMLSetAttr(JE, "ReqProcs", "4", kdfString);
      KXMLSetAttr(JE, "State", "Running", kdfString);
      KXMLSetAttr(JE, "User", "alice", kdfString);
    }
  }
  return D;
}

// Building the data element alone: subtract it from BM_KS3ReplyFrame.
static void BM_KS3ReplyData(benchmark::State &St)
{
  for (auto _ : St) {
    kxml_t *D = __QueueData();
    benchmark::DoNotOptimize(D);
    KXMLDestroyE(&D);
  }
}
BENCHMARK(BM_KS3ReplyData);

// A signed reply framed around the handler's data and freed, as KSUSendData and KSUFree do
// it; argument 1 writes the envelope as text, 0 builds its tree.
static void BM_KS3ReplyFrame(benchmark::State &St)
{
  const bool TextRoad = St.range(0) != 0;
  KS3SetTextReplies(TextRoad);
  size_t Bytes = 0;
  for (auto _ : St) {
    ksocket_t S;
    S.WireProtocol = kwpS32;
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set(__BMKey);
    S.StatusCode = 0;
    S.SDE = __QueueData();
    std::string Text;
    KUISCreateFrameText(&S, FALSE, TRUE, Text, nullptr);
    if (Text.empty())
      KXMLToKString(S.SE, Text, nullptr, TRUE, TRUE);
    Bytes = Text.size();
    benchmark::DoNotOptimize(Text.data());
    KSUFree(&S);
  }
  KS3SetTextReplies(true);
  St.counters["bytes"] = static_cast<double>(Bytes);
}
BENCHMARK(BM_KS3ReplyFrame)->Arg(0)->Arg(1);

// A signed queue query checked and unpacked, and its trees freed, as the listener and the
// handler's end do. Each request has its own transaction id, so none is a replay; the replay
// memory is emptied between rounds of them.
static void BM_KS3RequestCheck(benchmark::State &St)
{
  KSched.ClockSkew = 3600;
  std::vector<std::string> Requests;
  for (unsigned long TID = 1; TID <= 4096; TID++) {
    ksocket_t C;
    C.WireProtocol = kwpS32;
    C.CSAlgo = kcsaHMAC64;
    C.CSKey.Set(__BMKey);
    C.IsNonBlocking = TRUE;
    C.LocalTID = TID;
    KUStrDup(&C.ClientName, "alice");
    C.SBuffer = const_cast<char *>(
        "<Request action=\"Query\" args=\"\" flags=\"0\"><Object>queue</Object>"
        "<Where name=\"User\">alice</Where></Request>");
    std::string Text;
    KUISCreateFrameText(&C, FALSE, FALSE, Text, nullptr);
    if (Text.empty())
      KXMLToKString(C.SE, Text, nullptr, TRUE, TRUE);
    Requests.push_back(Text);
    C.SBuffer = nullptr;
    KSUFree(&C);
  }
  KS3ReplayReset();
  size_t Next = 0;
  for (auto _ : St) {
    if (Next == Requests.size()) {
      St.PauseTiming();
      KS3ReplayReset();
      Next = 0;
      St.ResumeTiming();
    }
    ksocket_t S;
    S.WireProtocol = kwpS32;
    S.CSAlgo = kcsaHMAC64;
    S.CSKey.Set(__BMKey);
    KUStrDup(&S.RBuffer, Requests[Next].c_str());
    S.RBufSize = static_cast<long>(Requests[Next].size());
    Next++;
    KStatusCodeEnum SC = kscNoError;
    if (KS3CheckEnvelope(&S, &SC, nullptr) != SUCCESS)
      St.SkipWithError("request refused");
    KSUFree(&S);
  }
}
BENCHMARK(BM_KS3RequestCheck);
