// The torus fit search on a 16 by 20 by 16 node torus (5,120 positions) about half filled by
// 200 running jobs of 12 nodes (one half of the X ring), with 50 reservations of idle jobs
// starting within the next hour in the other half: FindFirstFit and AllocateBestFit of 64-, 512- and 2,048-node jobs over the free nodes
// (as the scheduler offers them), with the sweep in
// the calling thread (0 workers) or on a client thread pool of 1 or 8 workers. The "allocs"
// counter reports allocations per search.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BMAllocCount.h"
#include "BMTorusMachine.h"
#include "Cray3DTorusNodeAlloc.h"
#include "KNL.h"
#include "KNode.h"
#include "KPar.h"
#include "KReq.h"
#include "KRsvTable.h"
#include "KSysStart.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "kuvo-global.h"

namespace {

struct BMTorusFitWorld {
  Cray3DTorusNodeAlloc *alloc = nullptr; // the shared machine (BMTorusMachine)
  std::deque<kjob_t> jobs;
  std::deque<krsv_t> rsvs;
  std::vector<knode_t *> nodes; // every compute node
  knl_t all;                    // every compute node, one task each
  knl_t free;                   // the nodes no running job holds: what the scheduler offers
};

kjob_t *BMTorusFitJob(BMTorusFitWorld &W, const std::string &Name, int Nodes)
{
  W.jobs.emplace_back();
  kjob_t *J = &W.jobs.back();
  KUStrCpy(J->Name, Name.c_str(), sizeof(J->Name));
  J->Req[0] = new kreq_t();
  J->Req[0]->NodeCount = Nodes;
  J->Req[0]->TaskCount = Nodes;
  J->WCLimit = 3600;
  return J;
}

// A job of the box Shape at (X, Y, Z) with a reservation [Start, End).
void BMTorusFitBox(BMTorusFitWorld &W, const std::string &Name, int X, int Y, int Z,
                   const TorusShape &Shape, long Start, long End, bool Running)
{
  Cray3DTorusNodeAlloc *A = W.alloc;
  kjob_t *J = BMTorusFitJob(W, Name, Shape.x * Shape.y * Shape.z);
  int I = 0;
  for (int DX = 0; DX < Shape.x; DX++)
    for (int DY = 0; DY < Shape.y; DY++)
      for (int DZ = 0; DZ < Shape.z; DZ++) {
        const TorusNode *TN = A->NodeAt(TorusLocation(A->SystemShape(), X + DX, Y + DY, Z + DZ));
        knode_t *N = nullptr;
        KNodeFind(TN->nodeId.c_str(), &N);
        KNLSetNodeAtIndex(&J->Req[0]->NodeList, I, N);
        KNLSetTCAtIndex(&J->Req[0]->NodeList, I, 1);
        I++;
      }
  KNLTerminateAtIndex(&J->Req[0]->NodeList, I);
  J->State = Running ? kjsRunning : kjsIdle;
  J->StartTime = Running ? (unsigned long)Start : 0;
  J->WCLimit = End - Start;
  W.rsvs.emplace_back();
  krsv_t *R = &W.rsvs.back();
  KUStrCpy(R->Name, Name.c_str(), sizeof(R->Name));
  R->J = J;
  R->StartTime = (unsigned long)Start;
  R->EndTime = (unsigned long)End;
  R->CTime = (unsigned long)W.rsvs.size();
  KRsvTableInsert(R->Name, R);
  J->Rsv = R;
}

BMTorusFitWorld &BMTorusFitSetup()
{
  static BMTorusFitWorld W;
  if (W.alloc != nullptr)
    return W;
  W.alloc = BMTorusMachine(16, 10, 16, &W.nodes);
  int N = 0;
  for (knode_t *KN : W.nodes) {
    KNLSetNodeAtIndex(&W.all, N, KN);
    KNLSetTCAtIndex(&W.all, N, 1);
    N++;
  }
  KNLTerminateAtIndex(&W.all, N);

  // 200 running jobs of 1x4x3 nodes fill the X planes 0 to 7 (25 per plane, 2,400 nodes);
  // 50 idle jobs hold reservations of the same size on every third slot of planes 8 to 15
  // below Y 16,
  // starting within the hour.
  const long Now = KSched.Time;
  int Running = 0, Reserved = 0, Slot = 0;
  for (int X = 0; X < 16; X++)
    for (int Y = 0; Y < 20; Y += 4)
      for (int Z = 0; Z + 3 <= 16; Z += 3, Slot++) {
        if (X < 8 && Running < 200) {
          BMTorusFitBox(W, "run." + std::to_string(Running), X, Y, Z, {1, 4, 3}, Now - 600,
                        Now + 600 + 60 * (Running % 97), true);
          Running++;
        } else if (X >= 8 && Y < 16 && Slot % 3 == 1 && Reserved < 50) {
          BMTorusFitBox(W, "rsv." + std::to_string(Reserved), X, Y, Z, {1, 4, 3},
                        Now + 300 + 60 * Reserved, Now + 7200, false);
          Reserved++;
        }
      }
  W.alloc->UpdateResourceInfo();
  // The scheduler offers only the nodes no running job holds (every job on an offered node
  // would be treated as a preemptee).
  int Free = 0;
  for (knode_t *KN : W.nodes) {
    const TorusNode *TN = W.alloc->GetNode(KN->Name);
    if (TN == nullptr || !W.alloc->PresentState().NodeAvailable(TN))
      continue;
    KNLSetNodeAtIndex(&W.free, Free, KN);
    KNLSetTCAtIndex(&W.free, Free, 1);
    Free++;
  }
  KNLTerminateAtIndex(&W.free, Free);
  return W;
}

void BMTorusFitPool(int Workers)
{
  if (ClientThreadPool != nullptr) {
    KTPDestroyThreadPool(ClientThreadPool);
    KUFree(&ClientThreadPool);
  }
  if (Workers > 0) {
    KTPCreateThreadPool(&ClientThreadPool, Workers);
    for (int I = 0; I < 500 && KTPGetAvailableThreadCount(ClientThreadPool) < Workers; I++)
      usleep(1000);
  }
}

void BMTorusFitReport(benchmark::State &S, long Before)
{
  S.counters["allocs"] =
      benchmark::Counter((double)(BMAllocCount() - Before), benchmark::Counter::kAvgIterations);
}

void BM_TorusFindFirstFit(benchmark::State &S)
{
  BMTorusFitWorld &W = BMTorusFitSetup();
  const int Nodes = (int)S.range(0);
  BMTorusFitPool((int)S.range(1));
  kjob_t *J = BMTorusFitJob(W, "ff." + std::to_string(Nodes) + "." + std::to_string(S.range(1)),
                            Nodes);
  // The first question creates the torus record and tests its candidate shapes.
  W.alloc->FindFirstFit(J, &W.free, 0);
  int Fits = 0;
  const long Before = BMAllocCount();
  for (auto _ : S)
    Fits += W.alloc->FindFirstFit(J, &W.free, 0);
  BMTorusFitReport(S, Before);
  S.counters["fits"] = benchmark::Counter((double)Fits, benchmark::Counter::kAvgIterations);
  BMTorusFitPool(0);
}
BENCHMARK(BM_TorusFindFirstFit)
    ->ArgsProduct({{64, 512, 2048}, {0, 1, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_TorusAllocateBestFit(benchmark::State &S)
{
  BMTorusFitWorld &W = BMTorusFitSetup();
  const int Nodes = (int)S.range(0);
  BMTorusFitPool((int)S.range(1));
  kjob_t *J = BMTorusFitJob(W, "bf." + std::to_string(Nodes) + "." + std::to_string(S.range(1)),
                            Nodes);
  W.alloc->FindFirstFit(J, &W.free, 0);
  knl_t Best;
  knl_t *BestList[KMAX_REQ_PER_JOB + 1] = {&Best};
  int Fits = 0;
  const int64_t Costed = W.alloc->Stats().countGetPlacementCost;
  const long Before = BMAllocCount();
  for (auto _ : S) {
    int Index[KMAX_REQ_PER_JOB] = {}, Tasks[KMAX_REQ_PER_JOB] = {}, Count[KMAX_REQ_PER_JOB] = {};
    Fits += W.alloc->AllocateBestFit(J, 0, &W.free, nullptr, Index, BestList, Tasks, Count);
  }
  BMTorusFitReport(S, Before);
  S.counters["fits"] = benchmark::Counter((double)Fits, benchmark::Counter::kAvgIterations);
  // Placements scored per search: the sweep's work.
  S.counters["costed"] = benchmark::Counter(
      (double)(W.alloc->Stats().countGetPlacementCost - Costed), benchmark::Counter::kAvgIterations);
  BMTorusFitPool(0);
}
BENCHMARK(BM_TorusAllocateBestFit)
    ->ArgsProduct({{64, 512, 2048}, {0, 1, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
