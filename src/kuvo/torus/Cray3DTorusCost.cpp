// Placement costs: the weighted geometric mean of the cost factors and every factor's value
// for one box at one location (include/Cray3DTorusNodeAlloc.h, include/TorusMean.h).
//
// The factors run on thread-pool workers during a location sweep: they only read the
// allocator, the job and the state. No factor yields an infinite or undefined number.
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "KLog.h"
#include "KNodePrio.h"
#include "TorusReqFit.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// V reduced into 0 .. D-1; the cheap branches cover every position of a box or its faces.
static inline int __CTCostWrap(int V, int D)
{
  if (V >= 0 && V < D)
    return V;
  if (V >= D && V < 2 * D)
    return V - D;
  if (V < 0 && V >= -D)
    return V + D;
  V %= D;
  return (V < 0) ? V + D : V;
}

// The node-array index of L moved by (DX, DY, DZ), wrapped: what
// L.Translated(DX, DY, DZ).Index() gives, without building a location.
static inline int __CTCostIndex(const TorusLocation &L, int DX, int DY, int DZ)
{
  const TorusShape &S = L.systemShape;
  return __CTCostWrap(L.x + DX, S.x) +
         S.x * (__CTCostWrap(L.y + DY, S.y) + S.y * __CTCostWrap(L.z + DZ, S.z));
}

std::string MeanFactor::ToString() const
{
  char Buf[64];
  snprintf(Buf, sizeof(Buf), "=%.2f", value);
  return name + Buf;
}

MeanValue::MeanValue(const MeanFactors &Factors) : factors(Factors)
{
  CalculateMean();
}

void MeanValue::CalculateMean()
{
  double Sum = 0.0, Product = 1.0;
  for (const MeanFactor &F : factors) {
    Sum += std::fabs(F.weight);
    const double P = std::pow(F.value, F.weight);
    if (P > 0.0) // leaves out 0, negative and undefined powers
      Product *= P;
  }
  if (Sum == 0.0 || !std::isfinite(Sum)) {
    value = 0.0;
    return;
  }
  const double V = std::pow(Product, 1.0 / Sum);
  if (std::isinf(V))
    value = DBL_MAX;
  else if (std::isnormal(V))
    value = V;
  else
    value = 0.0;
}

std::string MeanValue::ToString(bool Verbose) const
{
  char Buf[64];
  snprintf(Buf, sizeof(Buf), "%.2f", value);
  std::string S = Buf;
  if (Verbose && !factors.empty())
    S += " (" + Cray3DTorusNodeAlloc::MeanFactorsToString(factors, ' ') + ")";
  return S;
}

std::string Cray3DTorusNodeAlloc::MeanFactorsToString(const MeanFactors &Factors, char Delim)
{
  std::string S;
  for (size_t I = 0; I < Factors.size(); I++) {
    if (I > 0)
      S += Delim;
    S += Factors[I].ToString();
  }
  return S;
}

MeanValue Cray3DTorusNodeAlloc::GetPlacementCost(const CostFactors &Factors, const TorusJob *Job,
                                                 const TorusReqFit &Fit,
                                                 const TorusState &State) const
{
  MeanValue M;
  FillPlacementCost(Factors, Job, Fit, State, M);
  return M;
}

void Cray3DTorusNodeAlloc::FillPlacementCost(const CostFactors &Factors, const TorusJob *Job,
                                             const TorusReqFit &Fit, const TorusState &State,
                                             MeanValue &Out) const
{
  // Out's terms are overwritten in place: a sweep that reuses one fit allocates nothing.
  Out.factors.resize(Factors.size());
  for (size_t I = 0; I < Factors.size(); I++) {
    const CostFactor &C = Factors[I];
    double V = 0.0;
    if (C.weight != 0.0 && C.method != nullptr) {
      V = (this->*C.method)(Job, Fit, State);
      if (!std::isfinite(V)) // no factor may poison the mean
        V = std::isnan(V) ? 1.0 : DBL_MAX;
    }
    MeanFactor &T = Out.factors[I];
    T.name = C.name;
    T.value = V;
    T.weight = C.weight;
  }
  if (KLOGON(9, fSTRUCT))
    KLOG(9, fSTRUCT, klDEBUG, "%s\n", MeanFactorsToString(Out.factors, ' '));
  Out.CalculateMean();
}

void Cray3DTorusNodeAlloc::GetPlacementCost(const TorusJob *Job, TorusReqFit &Fit,
                                            const TorusState &State) const
{
  if (KLOGON(7, fSTRUCT))
    KLOG(7, fSTRUCT, klTRACE3, "GetPlacementCost(%s:%s, %s@%s)\n",
         (Job != nullptr) ? Job->JobID() : std::string("NULL"), Fit.reqIndex,
         Fit.shape.ToString(), Fit.location.ToString());
  if (Fit.any) {
    Fit.cost = Fit.appCost = TorusReqFit::SmallCost();
  } else {
    FillPlacementCost(allCostFactors, Job, Fit, State, Fit.cost);
    FillPlacementCost(appCostFactors, Job, Fit, State, Fit.appCost);
  }
  std::lock_guard<std::mutex> Lock(statsMutex);
  stats.countGetPlacementCost++;
}

MeanValue Cray3DTorusNodeAlloc::IdealPlacementAppCost(const TorusJob *Job,
                                                      const TorusJob::Req &R) const
{
  MeanValue Best = TorusReqFit::MaxCost();
  for (const TorusShape &S : R.candidateShapes) {
    TorusReqFit F(R, false);
    F.shape = S;
    MeanValue C = GetPlacementCost(appCostFactors, Job, F, idealState);
    if (C.value < Best.value)
      Best = std::move(C);
  }
  return Best;
}

// The box of a fit is usable for position walks: a known shape at a location on this torus.
bool Cray3DTorusNodeAlloc::FitHasBox(const TorusReqFit &Fit) const
{
  return nodeByLoc != nullptr && Fit.location != TorusLocation::None() &&
         Fit.location.systemShape == systemShape && Fit.shape.x > 0 && Fit.shape.y > 0 &&
         Fit.shape.z > 0;
}

double Cray3DTorusNodeAlloc::CostShapeVolume(const TorusJob *, const TorusReqFit &Fit,
                                             const TorusState &) const
{
  return (double)(Fit.shape.Volume() / 2);
}

double Cray3DTorusNodeAlloc::CostMaxHopCount(const TorusJob *, const TorusReqFit &Fit,
                                             const TorusState &) const
{
  const TorusShape &S = Fit.shape;
  const int X = systemShape.x, Y = systemShape.y, Z = systemShape.z;
  return (double)(std::min(X / 2, S.x - 1) + std::min(Y / 4, std::max(S.y / 2 - 1, 0)) +
                  std::min(Z / 2, S.z - 1));
}

double Cray3DTorusNodeAlloc::CostBisectionBandwidthDelta(const TorusJob *, const TorusReqFit &Fit,
                                                         const TorusState &) const
{
  const double BW = BisectionBandwidth(Fit.shape, Fit.location);
  if (BW >= Fit.bestBandwidth)
    return 0.0;
  return (Fit.bestBandwidth - BW) / (double)std::max(Fit.nodeCount, 1);
}

double Cray3DTorusNodeAlloc::CostGeometryRank(const TorusJob *, const TorusReqFit &Fit,
                                              const TorusState &) const
{
  return (double)Fit.explicitGeoRank;
}

double Cray3DTorusNodeAlloc::CostInternalFragmentation(const TorusJob *, const TorusReqFit &Fit,
                                                       const TorusState &) const
{
  return (double)Fit.idleNodeCount;
}

double Cray3DTorusNodeAlloc::CostServiceNodes(const TorusJob *, const TorusReqFit &Fit,
                                              const TorusState &) const
{
  if (!FitHasBox(Fit))
    return 0.0;
  int Count = 0;
  const TorusShape &S = Fit.shape;
  for (int I = 0; I < S.x; I++)
    for (int J = 0; J < S.y; J++)
      for (int K = 0; K < S.z; K++) {
        const TorusNode *N = nodeByLoc[__CTCostIndex(Fit.location, I, J, K)];
        if (N == nullptr || N->ServiceNode())
          Count++;
      }
  return (double)Count;
}

double Cray3DTorusNodeAlloc::CostNodePriority(const TorusJob *Job, const TorusReqFit &Fit,
                                              const TorusState &State) const
{
  if (!FitHasBox(Fit))
    return 1.0;
  double Sum = 0.0;
  int Count = 0;
  const kjob_t *J = (Job != nullptr) ? Job->KuvoJob() : nullptr;
  const TorusShape &S = Fit.shape;
  for (int I = 0; I < S.x; I++)
    for (int K = 0; K < S.y; K++)
      for (int L = 0; L < S.z; L++) {
        const TorusNode *N = nodeByLoc[__CTCostIndex(Fit.location, I, K, L)];
        if (N == nullptr || N->ServiceNode() || State.NodeDown(N))
          continue;
        knode_t *KN = LiveNode(N);
        if (KN == nullptr)
          continue;
        double P = 0.0;
        if (KNodeGetPriority(KN, J, nullptr, nullptr, knmNONE, 0, &P,
                             (long)State.Timestamp(), nullptr) == SUCCESS &&
            std::isfinite(P)) {
          Sum += P;
          Count++;
        }
      }
  // A box without a usable node has no priority to average: neutral.
  if (Count == 0)
    return 1.0;
  if (Sum < 0.0)
    Sum = 0.0;
  return Sum / Count;
}

// Visit marks for the block climb of FragmentedBlocks: one generation number per block, per
// thread, so that an evaluation allocates nothing once the vector has its size.
static bool __CTCostFirstVisit(const TorusBlock *B, bool Reset)
{
  thread_local std::vector<unsigned> Mark;
  thread_local unsigned Gen = 0;
  if (Reset) {
    if (Mark.size() < (size_t)TorusBlock::blockCount)
      Mark.resize((size_t)TorusBlock::blockCount, 0);
    if (++Gen == 0) {
      std::fill(Mark.begin(), Mark.end(), 0);
      Gen = 1;
    }
    return false;
  }
  if (B->index < 0 || (size_t)B->index >= Mark.size() || Mark[B->index] == Gen)
    return false;
  Mark[B->index] = Gen;
  return true;
}

double Cray3DTorusNodeAlloc::CostFragmentedBlocks(const TorusJob *, const TorusReqFit &Fit,
                                                  const TorusState &State) const
{
  if (!FitHasBox(Fit))
    return 0.0;
  __CTCostFirstVisit(nullptr, true);
  const int64_t ChassisVolume = chassisShape.Volume();
  // The box's bitmaps once; a block lies inside the box when its bitmaps are subsets
  // (as ShapeContains tests).
  uint64_t FX, FY, FZ;
  ShapeToBitmaps(Fit.shape, Fit.location, &FX, &FY, &FZ);
  auto Inside = [&](const TorusBlock *B) {
    uint64_t BX, BY, BZ;
    ShapeToBitmaps(B->shape, B->location, &BX, &BY, &BZ);
    return (BX & ~FX) == 0 && (BY & ~FY) == 0 && (BZ & ~FZ) == 0;
  };
  int64_t Sum = 0;
  const TorusShape &S = Fit.shape;
  for (int I = 0; I < S.x; I++)
    for (int J = 0; J < S.y; J++)
      for (int K = 0; K < S.z; K++) {
        const TorusNode *N = nodeByLoc[__CTCostIndex(Fit.location, I, J, K)];
        if (N == nullptr || N->block == nullptr)
          continue;
        for (const TorusBlock *B = N->block->parent;
             B != nullptr && B->shape.Volume() <= ChassisVolume && __CTCostFirstVisit(B, false);
             B = B->parent) {
          if (State.BlockFreeCount(B) >= idleState.BlockFreeCount(B) &&
              !Inside(B))
            Sum += B->shape.Volume();
        }
      }
  return (double)(Sum / 2);
}

// Calls Visit(index) for the node-array index of every position on the six faces just
// outside the box, each wrapped; a position on two faces is visited twice.
template <typename F>
static void __CTForFaces(const TorusShape &S, const TorusLocation &L, F Visit)
{
  for (int J = 0; J < S.y; J++)
    for (int K = 0; K < S.z; K++) {
      Visit(__CTCostIndex(L, -1, J, K));
      Visit(__CTCostIndex(L, S.x, J, K));
    }
  for (int I = 0; I < S.x; I++)
    for (int K = 0; K < S.z; K++) {
      Visit(__CTCostIndex(L, I, -1, K));
      Visit(__CTCostIndex(L, I, S.y, K));
    }
  for (int I = 0; I < S.x; I++)
    for (int J = 0; J < S.y; J++) {
      Visit(__CTCostIndex(L, I, J, -1));
      Visit(__CTCostIndex(L, I, J, S.z));
    }
}

double Cray3DTorusNodeAlloc::CostNeighboringFreeNodes(const TorusJob *, const TorusReqFit &Fit,
                                                      const TorusState &State) const
{
  if (!FitHasBox(Fit))
    return 0.0;
  int Count = 0;
  __CTForFaces(Fit.shape, Fit.location, [&](int P) {
    const TorusNode *N = nodeByLoc[P];
    if (N != nullptr && N->block != nullptr &&
        State.BlockFreeCount(N->block) >= idleState.BlockFreeCount(N->block))
      Count++;
  });
  return (double)Count;
}

double Cray3DTorusNodeAlloc::CostNeighboringTimeDelta(const TorusJob *Job, const TorusReqFit &Fit,
                                                      const TorusState &State) const
{
  if (!FitHasBox(Fit))
    return 0.0;
  const long Requested = (Job != nullptr) ? Job->RequestedTime() : 1;
  const double End = (double)State.Timestamp() + (double)Requested;
  // A job without a wall-clock limit would divide by zero: its window counts as one second.
  const double Wall = (double)std::max(Requested, 1L);
  double Sum = 0.0;
  // Neighbouring positions mostly belong to the same few jobs: look each up once in a row.
  const std::string *LastId = nullptr;
  double LastDelta = 0.0;
  __CTForFaces(Fit.shape, Fit.location, [&](int P) {
    const TorusNode *N = nodeByLoc[P];
    if (N == nullptr)
      return;
    const std::set<std::string> &Ids = State.ActiveJobs(N);
    if (Ids.empty())
      return;
    const std::string &Id = *Ids.begin();
    if (LastId == nullptr || *LastId != Id) {
      const TorusJob *Other = GetJob(Id);
      LastId = &Id;
      LastDelta = (Other != nullptr) ? std::fabs(End - (double)Other->ExpectedEndTime()) / Wall : 0.0;
    }
    Sum += LastDelta;
  });
  return Sum;
}

// The preemptees of State that have a torus job with a box meeting Fit's box; calls Visit
// with each such job.
template <typename F>
static void __CTForHitPreemptees(const Cray3DTorusNodeAlloc &A, const TorusReqFit &Fit,
                                 const TorusState &State, F Visit)
{
  for (const std::string &Id : State.Preemptees()) {
    const TorusJob *P = A.GetJob(Id);
    if (P == nullptr)
      continue;
    for (const TorusJob::Req &R : P->Reqs()) {
      if (R.Placed() && A.ShapesIntersect(Fit.shape, Fit.location, R.shape, R.location)) {
        Visit(P);
        break;
      }
    }
  }
}

double Cray3DTorusNodeAlloc::CostPreemptedJobs(const TorusJob *, const TorusReqFit &Fit,
                                               const TorusState &State) const
{
  if (!FitHasBox(Fit))
    return 0.0;
  int Count = 0;
  __CTForHitPreemptees(*this, Fit, State, [&](const TorusJob *) { Count++; });
  return (double)Count;
}

double Cray3DTorusNodeAlloc::CostPreemptedNodes(const TorusJob *, const TorusReqFit &Fit,
                                                const TorusState &State) const
{
  if (!FitHasBox(Fit))
    return 0.0;
  double Count = 0;
  __CTForHitPreemptees(*this, Fit, State, [&](const TorusJob *P) { Count += P->NodeCount(); });
  return Count;
}
