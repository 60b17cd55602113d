// The queue display with N queued jobs (a tenth running, a tenth blocked, the rest eligible):
// live from the job tables, and from a filled object cache on the calling thread. One
// iteration is one whole reply for an administrator (all four sections), its data element
// written as the envelope writes it; the second argument 1 writes the reply as text (the
// server's road), 0 as a tree.
#include "KUIQueueShow.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "KCache.h"
#include "KCred.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KNode.h"
#include "KReq.h"
#include "KRegisterAll.h"
#include "KReqAttr.h"
#include "KSU.h"
#include "KSchedStats.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUINodeReply.h"
#include "KUMem.h"
#include "KUIShowQueueThreadSafe.h"
#include "KUStr.h"
#include "KXML.h"
#include "KXMLWrite.h"
#include "kuvo-global.h"

namespace {

std::vector<kjob_t *> BMQueueShowQ;

// A job Name of one task of one processor on partition 0, user U's; nullptr when the job table
// is full.
kjob_t *BMQueueShowJob(const char *Name, kgcred_t *U)
{
  kjob_t *J = nullptr;
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE)
    return nullptr;
  kreq_t *RQ = nullptr;
  KReqCreate(J, &RQ);
  RQ->TaskCount = 1;
  J->Credential.U = U;
  J->TotalProcCount = 1;
  bmset(&J->PAL, 0);
  return J;
}

void BMQueueShowFill(int N)
{
  static bool Registered = false;
  if (!Registered) {
    KRegisterAll();
    Registered = true;
  }
  KJobTablesReset();
  KAQReset();
  KSched.Time = 1700000000;
  KSched.M[kxoJob] = N + 16;
  KUStrCpy(KPar[0].Name, "ALL", sizeof(KPar[0].Name));
  kgcred_t *U = nullptr;
  KUserAdd("alice", &U);
  BMQueueShowQ.assign(1, nullptr);
  for (int I = 0; I < N; I++) {
    char Name[KMAX_NAME];
    snprintf(Name, sizeof(Name), "job.%d", I);
    kjob_t *J = BMQueueShowJob(Name, U);
    if (J == nullptr)
      break;
    if (I % 10 == 0) {
      J->State = J->EState = kjsRunning;
      KUHTAdd(&KAQ, J->Name, J, nullptr, nullptr);
    } else if (I % 10 == 1) {
      J->State = J->EState = kjsBlocked;
    } else {
      J->State = J->EState = kjsIdle;
      BMQueueShowQ.insert(BMQueueShowQ.end() - 1, J);
    }
  }
  KUIQ = BMQueueShowQ.data();
}

// N jobs as ordinary submissions leave them while a user hold keeps them all waiting: each
// with its user and group, its resource manager's ids, a wall-clock limit, a submission time
// and a start priority, so that each element carries what a live display of held jobs shows.
void BMQueueShowFillHeld(int N)
{
  BMQueueShowFill(0);
  KSched.M[kxoJob] = N + 16;
  kgcred_t *U = nullptr;
  kgcred_t *G = nullptr;
  KUserAdd("alice", &U);
  KGroupAdd("alice", &G);
  for (int I = 0; I < N; I++) {
    char Name[KMAX_NAME];
    snprintf(Name, sizeof(Name), "kuvo.%d", I + 1);
    kjob_t *J = BMQueueShowJob(Name, U);
    if (J == nullptr)
      break;
    J->Credential.G = G;
    J->WCLimit = 60;
    J->SubmitTime = KSched.Time - 60 + I % 60;
    J->CurrentStartPriority = 1;
    KJobSetText(J, J->DRMJID, Name);
    KJobSetText(J, J->SystemJID, Name);
    bmset(&J->Hold, khUser);
    J->State = J->EState = kjsIdle;
  }
}

const char *BMQueueShowReq =
    "<Request action=\"query\" option=\"active,eligible,blocked,completed\">"
    "<Object>queue</Object></Request>";

void BM_QueueShowLive(benchmark::State &S)
{
  BMQueueShowFill(static_cast<int>(S.range(0)));
  ksocket_t Sock;
  Sock.WireProtocol = kwpS32;
  KXMLFromString(&Sock.RDE, BMQueueShowReq, nullptr, nullptr);
  kbitmap_t Roles;
  bmset(&Roles, kcalAdmin1);
  kbitmap_t DFlags;
  KUIReplySetTextData(S.range(1) != 0);
  std::string Out;
  for (auto _ : S) {
    KXMLCreateE(&Sock.SDE, "Data");
    KUIQueueShow(&Sock, Sock.RDE, &Sock.SDE, nullptr, "active,eligible,blocked,completed", "root",
                 &Roles, &DFlags);
    Out.clear();
    KXMLAppendChildText(Sock.SDE, Out, FALSE);
    benchmark::DoNotOptimize(Out.data());
    KXMLDestroyE(&Sock.SDE);
  }
  KUIReplySetTextData(true);
  KXMLDestroyE(&Sock.RDE);
  S.counters["jobs"] = static_cast<double>(KJobTableSize());
  KUIQ = nullptr;
  KAQReset();
  KJobTablesReset();
}
BENCHMARK(BM_QueueShowLive)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// Fills the object cache with a copy of every job of the queue Fill made, as the main
// thread's transitions would, and refreshes the display's view of the server's state.
void BMQueueShowFillCache()
{
  KCacheSysInitialize();
  for (auto &E : KJobHT) {
    auto *TJ = new ktransjob_t;
    KJobToTransitionStruct(E.second, TJ, false);
    KCacheWriteJob(TJ);
  }
  KUIShowqStateRefresh();
}

// The display from a filled object cache on the calling thread, of the queue Fill made.
// Cold: the caches are emptied before each display (not timed), as BMQueueShowReplyRoad's.
// Fresh: every copy is written again before each display (not timed), so that no copy has
// the element text an earlier display kept: what the first display after a change costs.
void BMQueueShowCachedRoad(benchmark::State &S, bool Cold = false, bool Fresh = false)
{
  std::vector<char> Sweep(Cold ? (static_cast<size_t>(64) << 20) : 0);
  char SweepByte = 0;
  BMQueueShowFillCache();
  ksocket_t Sock;
  Sock.WireProtocol = kwpS32;
  KXMLFromString(&Sock.RDE, BMQueueShowReq, nullptr, nullptr);
  kbitmap_t Roles;
  bmset(&Roles, kcalAdmin1);
  KUIReplySetTextData(S.range(1) != 0);
  std::string Out;
  for (auto _ : S) {
    if (Fresh) {
      S.PauseTiming();
      for (auto &E : KJobHT) {
        auto *TJ = new ktransjob_t;
        KJobToTransitionStruct(E.second, TJ, false);
        KCacheWriteJob(TJ);
      }
      S.ResumeTiming();
    }
    if (Cold) {
      S.PauseTiming();
      SweepByte++;
      for (size_t I = 0; I < Sweep.size(); I += 64)
        Sweep[I] = SweepByte;
      benchmark::DoNotOptimize(Sweep.data());
      S.ResumeTiming();
    }
    KUIShowQueueThreadSafe(&Sock, &Roles, "root");
    Out.clear();
    KXMLAppendChildText(Sock.SDE, Out, FALSE);
    benchmark::DoNotOptimize(Out.data());
    KXMLDestroyE(&Sock.SDE);
  }
  KUIReplySetTextData(true);
  KXMLDestroyE(&Sock.RDE);
  S.counters["jobs"] = static_cast<double>(KJobTableSize());
  KCacheSysShutdown();
  KUIQ = nullptr;
  KAQReset();
  KJobTablesReset();
}
void BM_QueueShowCached(benchmark::State &S)
{
  BMQueueShowFill(static_cast<int>(S.range(0)));
  BMQueueShowCachedRoad(S);
}
BENCHMARK(BM_QueueShowCached)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// The display from the cache of held jobs as ordinary submissions leave them
// (BMQueueShowFillHeld); the second argument as BM_QueueShowCached's.
void BM_QueueShowHeldCached(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  BMQueueShowCachedRoad(S);
}
BENCHMARK(BM_QueueShowHeldCached)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// The same with the caches emptied before each display, as a live server's copies are
// between two displays.
void BM_QueueShowHeldCachedCold(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  BMQueueShowCachedRoad(S, true);
}
BENCHMARK(BM_QueueShowHeldCachedCold)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

// The same with every copy written again before each display: no element text is kept.
void BM_QueueShowHeldCachedFresh(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  BMQueueShowCachedRoad(S, true, true);
}
BENCHMARK(BM_QueueShowHeldCachedFresh)
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// The whole reply road of a live display of N jobs for an administrator, as a client-pool
// thread serves it: the display written as text, the signed envelope composed around it and
// sent (KSUSendData) over a local stream that a second thread drains. "faults" counts the
// minor page faults of the serving thread per reply: memory the road takes fresh each time
// instead of reusing.
// Cached: the display is the one from a filled object cache (KUIShowQueueThreadSafe), as the
// server's client threads answer a plain display.
void BMQueueShowReplyRoad(benchmark::State &S, bool Cold = false, bool Cached = false)
{
  if (Cached) {
    BMQueueShowFillCache();
  }
  // Cold: before each reply the serving thread writes over more memory than the caches
  // hold (not timed), so the records and the road's buffers are read from memory, as on a
  // live server whose main thread and other work came between two displays.
  std::vector<char> Sweep(Cold ? (static_cast<size_t>(64) << 20) : 0);
  char SweepByte = 0;
  int SV[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SV) != 0) {
    S.SkipWithError("no socket pair");
    return;
  }
  std::atomic<long> Drained{0};
  std::thread Drain([&] {
    char Buf[65536];
    for (ssize_t N; (N = read(SV[1], Buf, sizeof(Buf))) > 0;)
      Drained += N;
  });
  ksocket_t Sock;
  Sock.sd = SV[0];
  Sock.WireProtocol = kwpS32;
  Sock.CSAlgo = kcsaHMAC64;
  Sock.CSKey.Set("bench-key-0123456789");
  KXMLFromString(&Sock.RDE, BMQueueShowReq, nullptr, nullptr);
  kbitmap_t Roles;
  bmset(&Roles, kcalAdmin1);
  kbitmap_t DFlags;
  KUIReplySetTextData(true);
  auto Faults = [] {
    rusage U{};
    getrusage(RUSAGE_THREAD, &U);
    return U.ru_minflt;
  };
  long Faulted = 0;
  for (auto _ : S) {
    if (Cold) {
      S.PauseTiming();
      SweepByte++;
      for (size_t I = 0; I < Sweep.size(); I += 64)
        Sweep[I] = SweepByte;
      benchmark::DoNotOptimize(Sweep.data());
      S.ResumeTiming();
    }
    const long F0 = Faults();
    if (Cached) {
      KUIShowQueueThreadSafe(&Sock, &Roles, "root");
    } else {
      KXMLCreateE(&Sock.SDE, "Data");
      KUIQueueShow(&Sock, Sock.RDE, &Sock.SDE, nullptr, "active,eligible,blocked,completed",
                   "root", &Roles, &DFlags);
    }
    Sock.StatusCode = 0;
    if (KSUSendData(&Sock, 10000000, TRUE, TRUE, nullptr, nullptr) == FAILURE) {
      S.SkipWithError("send failed");
      break;
    }
    KXMLDestroyE(&Sock.SE);
    KXMLDestroyE(&Sock.SDE);
    Faulted += Faults() - F0;
  }
  shutdown(SV[0], SHUT_WR);
  Drain.join();
  close(SV[1]);
  Sock.sd = -1;
  KXMLDestroyE(&Sock.RDE);
  KSUFree(&Sock);
  S.counters["faults"] = benchmark::Counter(static_cast<double>(Faulted), benchmark::Counter::kAvgIterations);
  S.counters["bytes"] = benchmark::Counter(static_cast<double>(Drained.load()), benchmark::Counter::kAvgIterations);
  if (Cached)
    KCacheSysShutdown();
  KUIQ = nullptr;
  KAQReset();
  KJobTablesReset();
}
void BM_QueueShowReply(benchmark::State &S)
{
  BMQueueShowFill(static_cast<int>(S.range(0)));
  BMQueueShowReplyRoad(S);
}
BENCHMARK(BM_QueueShowReply)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same road for a queue of held jobs as a live server holds them after ordinary
// submissions (BMQueueShowFillHeld): every job in the blocked section.
void BM_QueueShowHeldReply(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  BMQueueShowReplyRoad(S);
}
BENCHMARK(BM_QueueShowHeldReply)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same with the caches emptied before each reply (BMQueueShowReplyRoad's Cold).
void BM_QueueShowHeldReplyCold(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  BMQueueShowReplyRoad(S, true);
}
BENCHMARK(BM_QueueShowHeldReplyCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same road from the object cache: what a plain display costs a client thread, with the
// caches emptied before each reply.
void BM_QueueShowHeldCachedReplyCold(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  BMQueueShowReplyRoad(S, true, true);
}
BENCHMARK(BM_QueueShowHeldCachedReplyCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

// The main thread's refresh of the snapshot the cached display reads, once per iteration,
// over N held jobs as ordinary submissions leave them: the notes' state, the eligible order
// and the marks of hidden jobs and hold reasons (a walk over the job tables).
void BM_QueueShowStateRefresh(benchmark::State &S)
{
  BMQueueShowFillHeld(static_cast<int>(S.range(0)));
  for (auto _ : S)
    KUIShowqStateRefresh();
  S.counters["jobs"] = static_cast<double>(KJobTableSize());
  KUIQ = nullptr;
  KAQReset();
  KJobTablesReset();
}
BENCHMARK(BM_QueueShowStateRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
