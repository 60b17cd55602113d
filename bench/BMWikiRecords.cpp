// Wiki query replies: a GETNODES reply of 5,120 node records and a GETJOBS reply of 10,000
// job records, built from the record keys, cut into records and applied to known nodes and
// jobs (the per-iteration update path). Reports the time and the allocations per attribute.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMModel.h"
#include "KJobLife.h"
#include "KJobTable.h"
#include "KNode.h"
#include "KRM.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KWikiJob.h"
#include "KWikiNode.h"
#include "KWikiRecord.h"
#include "kuvo-global.h"

#define __NODES 5120
#define __JOBS 10000
// Must match the number of NAME=value pairs in the node format string, STATE to UPDATETIME,
// because the per-attribute figures divide by it; __JOB_ATTRS does the same for job records.
#define __NODE_ATTRS 10
#define __JOB_ATTRS 12

static std::string __NodeReply, __JobReply;
static std::vector<knode_t *> __N;
static std::vector<kjob_t *> __J;
static krm_t *__R = nullptr;

static void __Setup()
{
  // The benchmark library may call a benchmark function several times while settling its iteration
  // count; without this guard each call would append the records and pointers again.
  static bool Done = false;
  if (Done)
    return;
  BMModelReset(__NODES, __JOBS);
  __R = &KRM[0];
  KUStrCpy(__R->Name, "rm1", sizeof(__R->Name));
  __R->Index = 0;
  bmset(&__R->Flags, krmfNoCreateAll); // the update stops before the manager layer
  char Buf[512];
  __NodeReply = "ARG=5120";
  for (int I = 0; I < __NODES; I++) {
    snprintf(Buf, sizeof(Buf), "node%04d", I);
    knode_t *N = nullptr;
    KNodeAdd(Buf, &N);
    __N.push_back(N);
    __NodeReply += "#";
    __NodeReply += Buf;
    // The name is already in the reply, so Buf can be reused. Node 33, for example, gets APROC=1,
    // AMEMORY=64033 and CPULOAD=1.5.
    snprintf(Buf, sizeof(Buf),
             ":STATE=Idle;CPROC=32;APROC=%d;CMEMORY=128000;AMEMORY=%d;CDISK=500000;"
             "ADISK=400000;SPEED=1.0;CPULOAD=%d.5;UPDATETIME=1699999990;",
             I % 32, 64000 + I, I % 8);
    __NodeReply += Buf;
  }
  __JobReply = "ARG=10000";
  for (int I = 0; I < __JOBS; I++) {
    snprintf(Buf, sizeof(Buf), "%d", 1000 + I);
    kjob_t *J = nullptr;
    KJobCreate(Buf, TRUE, &J, nullptr);
    J->State = kjsIdle;
    __J.push_back(J);
    __JobReply += "#";
    __JobReply += Buf;
    snprintf(Buf, sizeof(Buf),
             ":STATE=Idle;WCLIMIT=3600;TASKS=%d;NODES=1;QUEUETIME=1699990000;RMEM=1024;"
             "DMEM=512;RDISK=10;CPROCS=2;TASKPERNODE=4;SID=%d;DPROCS=1;",
             1 + I % 16, I);
    __JobReply += Buf;
  }
  // Every record must reach a real node and job, or the figures measure nothing.
  for (int I = 0; I < __NODES; I++)
    if (__N[(size_t)I] == nullptr)
      abort();
  for (int I = 0; I < __JOBS; I++)
    if (__J[(size_t)I] == nullptr)
      abort();
  Done = true;
}

static void BM_WikiGetNodes(benchmark::State &S)
{
  __Setup();
  char Name[KWIKI_NAME_MAX];
  std::string Attr;
  // Reserved before counting starts: a record's attributes were formatted in 512 bytes, so their
  // text fits without growing the string.
  Attr.reserve(1024);
  long Allocs = 0, Attrs = 0;
  for (auto _ : S) {
    // Steps past the ARG head to the first record's name; each KWikiGetAttr call then moves P on,
    // so the records must be read in order.
    const char *P = strchr(__NodeReply.c_str(), '#') + 1;
    long Before = BMAllocCount();
    for (int I = 0; I < __NODES; I++) {
      int Status = 0;
      KWikiGetAttr(__R, kxoNode, Name, &Status, nullptr, &Attr, &P);
      KWikiNodeUpdate(Attr.c_str(), __N[(size_t)I], __R, nullptr);
    }
    Allocs += BMAllocCount() - Before;
    Attrs += (long)__NODES * __NODE_ATTRS;
    if (__N[__NODES - 1]->CRes.Procs != 32)
      S.SkipWithError("node records were not applied");
  }
  BMTimePerItem(S, "ns_per_attr", (double)Attrs);
  S.counters["allocs_per_attr"] = (double)Allocs / (double)Attrs;
}
BENCHMARK(BM_WikiGetNodes)->Unit(benchmark::kMillisecond);

static void BM_WikiGetJobs(benchmark::State &S)
{
  __Setup();
  char Name[KWIKI_NAME_MAX];
  std::string Attr;
  Attr.reserve(1024);
  long Allocs = 0, Attrs = 0;
  for (auto _ : S) {
    const char *P = strchr(__JobReply.c_str(), '#') + 1;
    long Before = BMAllocCount();
    for (int I = 0; I < __JOBS; I++) {
      int Status = 0;
      KWikiGetAttr(__R, kxoJob, Name, &Status, nullptr, &Attr, &P);
      KWikiJobUpdate(Attr.c_str(), __J[(size_t)I], nullptr, __R);
    }
    Allocs += BMAllocCount() - Before;
    Attrs += (long)__JOBS * __JOB_ATTRS;
    // Each job record carries RMEM=1024, so another value in the last job means the records did
    // not get through.
    if (__J[__JOBS - 1]->Req[0]->ReqNR[krMem] != 1024)
      S.SkipWithError("job records were not applied");
  }
  BMTimePerItem(S, "ns_per_attr", (double)Attrs);
  S.counters["allocs_per_attr"] = (double)Allocs / (double)Attrs;
}
BENCHMARK(BM_WikiGetJobs)->Unit(benchmark::kMillisecond);
