// The thread-safe peer resource query from a filled object cache: 5,120 nodes and 10,000
// jobs, all reported to a peer that sees the whole local workload. One iteration is one
// whole reply; the counter "per_element" is the time of one node or job element.
#include "KUIPeer.h"

#include <cstdio>

#include <benchmark/benchmark.h>

#include "KCache.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KNode.h"
#include "KNodeTrans.h"
#include "KRM.h"
#include "KReq.h"
#include "KRegisterAll.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

namespace {

// Builds the state the query reads: local node and job tables, a transition copy of each entry
// written to the object cache, and one peer record in the first resource manager slot. The
// benchmark fills once per run, times repeated queries on one socket, then shuts the cache down
// and resets the tables. The cache has to be initialized before the first copy is written.
krm_t *BMPeerFill(int Nodes, int Jobs)
{
  static bool Registered = false;
  // The benchmark library may call the function several times; registration happens once, while
  // the tables start afresh each time.
  if (!Registered) {
    KRegisterAll();
    Registered = true;
  }
  KJobTablesReset();
  KNodeTableReset();
  KRMTableReset();
  KSched.Time = 1700000000;
  KSched.M[kxoJob] = Jobs + 16;
  KSched.M[kxoRM] = KMAX_RM;
  KNodeTableAllocate(Nodes + 16);
  KCacheSysInitialize();
  for (int I = 0; I < Nodes; I++) {
    char Name[KMAX_NAME];
    snprintf(Name, sizeof(Name), "node%05d", I);
    knode_t *N = nullptr;
    if (KNodeAdd(Name, &N) == FAILURE)
      break;
    N->State = knsIdle;
    N->CRes.Procs = 16;
    // Not deleted here: the pointer is handed on to the cache write.
    auto *TN = new ktransnode_t;
    KNodeToTransitionStruct(N, TN, false);
    KCacheWriteNode(TN);
  }
  kgcred_t *U = nullptr;
  KUserAdd("alice", &U);
  for (int I = 0; I < Jobs; I++) {
    char Name[KMAX_NAME];
    snprintf(Name, sizeof(Name), "job.%d", I);
    kjob_t *J = nullptr;
    if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE)
      break;
    J->Credential.U = U;
    // Every fourth job runs: of 10,000, 2,500 are running and 7,500 idle.
    J->State = J->EState = (I % 4 == 0) ? kjsRunning : kjsIdle;
    auto *TJ = new ktransjob_t;
    KJobToTransitionStruct(J, TJ, false);
    KCacheWriteJob(TJ);
  }
  krm_t *P = &KRM[0];
  KUStrCpy(P->Name, "east.INBOUND", sizeof(P->Name));
  // Same text as after "peer:" in the timed query's argument; change both together.
  KUStrCpy(P->ClientName, "east", sizeof(P->ClientName));
  P->Type = krmtKuvo;
  P->State = krmsActive;
  P->MaxNodeHop = 1;
  bmset(&P->Flags, krmfClient);
  bmset(&P->Flags, krmfLocalWorkloadExport);
  return P;
}

void BM_PeerResourcesCached(benchmark::State &S)
{
  const int Nodes = static_cast<int>(S.range(0));
  const int Jobs = static_cast<int>(S.range(1));
  BMPeerFill(Nodes, Jobs);
  ksocket_t Sock;
  Sock.WireProtocol = kwpS32;
  KXMLFromString(&Sock.RDE, "<Request action=\"squery\" args=\"ALL\"><Object>sched</Object></Request>",
                 nullptr, nullptr);
  int Elements = 0;
  for (auto _ : S) {
    KUIPeerResourcesQueryThreadSafe(&Sock, nullptr, "peer:east");
    Elements = (Sock.SDE != nullptr) ? Sock.SDE->CCount : 0;
    // Destroyed in every pass, after its count is read, so freeing the reply is part of the
    // measured time.
    KXMLDestroyE(&Sock.SDE);
  }
  KXMLDestroyE(&Sock.RDE);
  S.counters["elements"] = Elements;
  // Inverted rate, giving seconds per element: 15,000 elements over 10 iterations in 0.3 s is 2
  // microseconds.
  S.counters["per_element"] = benchmark::Counter(
      static_cast<double>(Elements) * static_cast<double>(S.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  KCacheSysShutdown();
  KJobTablesReset();
  KNodeTableReset();
  KRMTableReset();
}
BENCHMARK(BM_PeerResourcesCached)->Args({5120, 10000})->Unit(benchmark::kMillisecond);

} // namespace
