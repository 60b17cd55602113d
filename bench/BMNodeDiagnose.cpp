// The node diagnosis over a full node table (5,120 nodes), as text and as XML, and the whole
// XML reply the server sends. One iteration is one whole diagnosis; the goal is at most 2
// microseconds per node.
#include "KUISchedOps.h"

#include <string>

#include <benchmark/benchmark.h>

#include "KNode.h"
#include "KS3Envelope.h"
#include "KSU.h"
#include "KUINodeReply.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

void BMNodeDiagFill(int N)
{
  KNodeTableReset();
  KSched.Time = 1700000000;
  char Name[KMAX_NAME];
  for (int I = 0; I < N; I++) {
    snprintf(Name, sizeof(Name), "node%05d", I);
    knode_t *Node = nullptr;
    if (KNodeAdd(Name, &Node) == FAILURE || Node == nullptr)
      break;
    Node->State = Node->EState = (I % 10 == 0) ? knsBusy : knsIdle;
    Node->StateMTime = Node->ATime = 1700000000;
    Node->CRes.Procs = Node->ARes.Procs = 16;
    Node->CRes.Mem = Node->ARes.Mem = 65536;
    Node->CRes.Swap = Node->ARes.Swap = 4096;
    Node->CRes.Disk = Node->ARes.Disk = 100000;
    bmset(&Node->IFlags, knifRMDetected);
  }
}

void BM_NodeDiagnoseText(benchmark::State &S)
{
  const int N = static_cast<int>(S.range(0));
  BMNodeDiagFill(N);
  std::string T;
  for (auto _ : S) {
    KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &T, nullptr, nullptr, nullptr,
                    nullptr);
    benchmark::DoNotOptimize(T.data());
  }
  S.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  KNodeTableReset();
}
BENCHMARK(BM_NodeDiagnoseText)->Arg(5120)->Unit(benchmark::kMillisecond);

void BM_NodeDiagnoseXML(benchmark::State &S)
{
  const int N = static_cast<int>(S.range(0));
  BMNodeDiagFill(N);
  for (auto _ : S) {
    kxml_t *DE = nullptr;
    KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, &DE, nullptr, nullptr, nullptr, nullptr,
                    nullptr);
    benchmark::DoNotOptimize(DE);
    KXMLDestroyE(&DE);
  }
  S.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  KNodeTableReset();
}
BENCHMARK(BM_NodeDiagnoseXML)->Arg(5120)->Unit(benchmark::kMillisecond);

// The XML reply as text (what a client receives): the whole "Data" document into a string.
void BM_NodeDiagnoseXMLText(benchmark::State &S)
{
  const int N = static_cast<int>(S.range(0));
  BMNodeDiagFill(N);
  kbitmap_t Flags;
  bmset(&Flags, kcmXML);
  std::string T;
  for (auto _ : S) {
    T.clear();
    KUINodeDiagnose("root", nullptr, kxoNONE, nullptr, nullptr, &T, nullptr, nullptr, nullptr,
                    &Flags);
    benchmark::DoNotOptimize(T.data());
  }
  S.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  KNodeTableReset();
}
BENCHMARK(BM_NodeDiagnoseXMLText)->Arg(5120)->Unit(benchmark::kMillisecond);

// The XML reply as the server sends it: the handler's data element (KUINodeDiagnoseReply,
// as the request handlers call it) inside the reply envelope, written as KSUSendData writes
// it (the body once, for the signature, and the envelope composed around it). Args: nodes;
// 1 for the text data element (the server's road), 0 for a tree of one element per node (the
// road before); 1 for a signed reply.
void BM_NodeDiagnoseXMLReply(benchmark::State &S)
{
  const int N = static_cast<int>(S.range(0));
  BMNodeDiagFill(N);
  KUIReplySetTextData(S.range(1) != 0);
  ksocket_t Sock;
  Sock.WireProtocol = kwpS32;
  if (S.range(2) != 0) {
    Sock.CSAlgo = kcsaHMAC64;
    Sock.CSKey.Set("bench-key");
  }
  kbitmap_t Flags;
  bmset(&Flags, kcmXML);
  std::string Out;
  for (auto _ : S) {
    Out.clear();
    KUINodeDiagnoseReply(&Sock, "root", nullptr, kxoNONE, nullptr, nullptr, nullptr, nullptr,
                         &Flags);
    if (KUISCreateFrameText(&Sock, FALSE, TRUE, Out, nullptr) == SUCCESS && Out.empty())
      KXMLToKString(Sock.SE, Out, nullptr, TRUE, TRUE);
    benchmark::DoNotOptimize(Out.data());
    KXMLDestroyE(&Sock.SE);
    KXMLDestroyE(&Sock.SDE);
  }
  S.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(N), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
  KUIReplySetTextData(true);
  KSUFree(&Sock);
  KNodeTableReset();
}
BENCHMARK(BM_NodeDiagnoseXMLReply)
    ->ArgNames({"nodes", "text", "signed"})
    ->Args({5120, 1, 1})
    ->Args({5120, 0, 1})
    ->Args({5120, 1, 0})
    ->Args({5120, 0, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace
