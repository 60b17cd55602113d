// The peer-scheduler driver's per-iteration queries over a stored peer reply: 5,120 node
// elements through the cluster query and 10,000 job elements through the workload query,
// applied to known nodes and to jobs migrated to the peer. Each pass parses the reply text
// as it arrives and applies it; reports the time per node and per job.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMModel.h"
#include "KJobLife.h"
#include "KMI.h"
#include "KNode.h"
#include "KRMRecord.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-global.h"

#define __PEER_NODES 5120
#define __PEER_JOBS 10000

static krm_t *__PeerR = nullptr;
static std::string __PeerNodes, __PeerJobs;
static std::vector<kjob_t *> __PeerJ;

static void __PeerSetup()
{
  static bool Done = false;
  if (Done)
    return;
  BMModelReset(__PEER_NODES, __PEER_JOBS);
  if (KRMAdd("peer1", &__PeerR) == FAILURE)
    abort();
  __PeerR->Type = krmtKuvo;
  __PeerR->State = krmsActive;
  char Buf[512];
  __PeerNodes = "<Data>";
  for (int I = 0; I < __PEER_NODES; I++) {
    snprintf(Buf, sizeof(Buf),
             "<node NODEID=\"node%04d\" NODESTATE=\"Idle\" CPROC=\"32\" APROC=\"%d\" "
             "CMEMORY=\"128000\" AMEMORY=\"%d\" CDISK=\"500000\" ADISK=\"400000\" "
             "SPEED=\"1.0\" CPULOAD=\"%d.5\"/>",
             I, I % 32, 64000 + I, I % 8);
    __PeerNodes += Buf;
  }
  __PeerNodes += "</Data>";
  __PeerJobs = "<Data>";
  for (int I = 0; I < __PEER_JOBS; I++) {
    snprintf(Buf, sizeof(Buf), "home.%d", 1000 + I);
    kjob_t *J = nullptr;
    KJobCreate(Buf, TRUE, &J, nullptr);
    if (J == nullptr)
      abort();
    J->State = kjsIdle;
    J->DestinationRM = __PeerR;
    J->SubmitRM = __PeerR;
    __PeerJ.push_back(J);
    snprintf(Buf, sizeof(Buf),
             "<job JobID=\"peer.%d\" GJID=\"home.%d\" State=\"Idle\" WCLimit=\"3600\" "
             "Hold=\"\"/>",
             I, 1000 + I);
    __PeerJobs += Buf;
  }
  __PeerJobs += "</Data>";
  Done = true;
}

// Stores Text as the peer's reply, as the data load does.
static void __PeerStore(const std::string &Text)
{
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Text.c_str()) == FAILURE)
    abort();
  KXMLDestroyE(&__PeerR->Kuvo.CData);
  __PeerR->Kuvo.CData = E;
  __PeerR->Kuvo.WData = E;
  __PeerR->ResourceDataIsProcessed = FALSE;
  __PeerR->WorkloadDataIsProcessed = FALSE;
}

static void BM_PeerClusterQuery(benchmark::State &S)
{
  __PeerSetup();
  long Nodes = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    __PeerStore(__PeerNodes);
    if (__KMClusterQueryPostLoad(__PeerR, nullptr, nullptr) == FAILURE ||
        __PeerR->NC != __PEER_NODES)
      S.SkipWithError("node elements were not applied");
    Nodes += __PEER_NODES;
  }
  BMTimePerItem(S, "us_per_node", (double)Nodes / 1e6);
}
BENCHMARK(BM_PeerClusterQuery)->Unit(benchmark::kMillisecond);

static void BM_PeerWorkloadQuery(benchmark::State &S)
{
  __PeerSetup();
  long Jobs = 0;
  for (auto _ : S) {
    KSched.Iteration++;
    __PeerStore(__PeerJobs);
    int W = 0;
    if (__KMWorkloadQueryPostLoad(__PeerR, &W, nullptr, nullptr, nullptr) == FAILURE ||
        W != __PEER_JOBS)
      S.SkipWithError("job elements were not applied");
    Jobs += __PEER_JOBS;
  }
  BMTimePerItem(S, "us_per_job", (double)Jobs / 1e6);
}
BENCHMARK(BM_PeerWorkloadQuery)->Unit(benchmark::kMillisecond);
