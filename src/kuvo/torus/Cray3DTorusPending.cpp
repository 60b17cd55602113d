// Operations of the torus allocator that the placement code answers: cost factors, the fit
// searches and the placement reports. Until it lands, the scheduler operations answer as the
// no-operation allocator does (nothing placed, nothing reported).
#include "Cray3DTorusNodeAlloc.h"
#include "TorusReqFit.h"

MeanValue Cray3DTorusNodeAlloc::IdealPlacementAppCost(const TorusJob *Job,
                                                      const TorusJob::Req &R) const
{
  // Placement costs are still to come with the cost factors: no cost.
  (void)Job, (void)R;
  return MeanValue{};
}

bool Cray3DTorusNodeAlloc::FitShape(const TorusJob *Job, TorusReqFit &Fit,
                                    const TorusState &State)
{
  // The location sweep is still to come: a shape inside the system is taken to fit at its
  // imposed location or at the origin, so testing candidates keeps every catalogue shape.
  (void)Job, (void)State;
  const TorusShape &S = Fit.shape;
  if (S == TorusShape::None() || S.x <= 0 || S.y <= 0 || S.z <= 0 || S.x > systemShape.x ||
      S.y > systemShape.y || S.z > systemShape.z)
    return false;
  Fit.location = (Fit.explicitLoc != TorusLocation::None())
                     ? Fit.explicitLoc
                     : TorusLocation(systemShape, 0, 0, 0);
  Fit.cost = Fit.appCost = TorusReqFit::SmallCost();
  return true;
}

int Cray3DTorusNodeAlloc::FindFirstFit(kjob_t *J, const knl_t *NodeList, unsigned long StartTime)
{
  // The fit search is still to come: no placement found.
  (void)J, (void)NodeList, (void)StartTime;
  return 0;
}

int Cray3DTorusNodeAlloc::AllocateBestFit(kjob_t *J, unsigned long StartTime,
                                          const knl_t *EligibleNodes, kmap_t *NodeMap,
                                          int *NodeIndex, knl_t **BestList, int *TaskCount,
                                          int *NodeCount)
{
  // Node selection on the torus is still to come: nothing chosen.
  (void)J, (void)StartTime, (void)EligibleNodes, (void)NodeMap, (void)NodeIndex, (void)BestList,
      (void)TaskCount, (void)NodeCount;
  return 0;
}

int Cray3DTorusNodeAlloc::FindLargestFit(kjob_t *J, const knl_t &Nodes, std::string *Desc,
                                         int *NodeCount, int *TaskCount)
{
  // The largest-fit search is still to come: none found.
  (void)J, (void)Nodes, (void)Desc, (void)NodeCount, (void)TaskCount;
  return 0;
}

int Cray3DTorusNodeAlloc::PreemptJobs(kjob_t *J, std::string &EMsg)
{
  // Topology preemption is still to come: nothing preempted.
  (void)J, (void)EMsg;
  return 0;
}

int Cray3DTorusNodeAlloc::GetPlacementInfo(const kjob_t *J, const kreq_t *RQ,
                                           std::string &Descr) const
{
  // Placement reports are still to come: nothing to describe.
  (void)J, (void)RQ, (void)Descr;
  return 0;
}

int Cray3DTorusNodeAlloc::AddAccountingInfo(kjob_t *J, KAMDatum &UsageRecord) const
{
  // Accounting properties of placed jobs are still to come: none added.
  (void)J, (void)UsageRecord;
  return 0;
}

int Cray3DTorusNodeAlloc::CheckJob(const kjob_t *J, const kreq_t *RQ, int Verbosity,
                                   std::string &Str) const
{
  // The job report's torus lines are still to come: none added.
  (void)J, (void)RQ, (void)Verbosity, (void)Str;
  return 0;
}

int Cray3DTorusNodeAlloc::DiagnoseNoFit(kjob_t *J, const knl_t *Nodes)
{
  // The no-fit diagnosis is still to come: nothing recorded.
  (void)J, (void)Nodes;
  return 0;
}

int Cray3DTorusNodeAlloc::Diagnose(kbitmap_t *Flags, std::string &Str) const
{
  // The torus diagnose report is still to come: no text.
  (void)Flags, (void)Str;
  return 0;
}

// Cost factors are still to come with the placement code: each is neutral (1) until then.
#define KTORUS_PENDING_COST(Name)                                                            \
  double Cray3DTorusNodeAlloc::Name(const TorusJob *, const TorusReqFit &,                   \
                                    const TorusState &) const                               \
  {                                                                                          \
    return 1.0;                                                                              \
  }
KTORUS_PENDING_COST(CostShapeVolume)
KTORUS_PENDING_COST(CostMaxHopCount)
KTORUS_PENDING_COST(CostBisectionBandwidthDelta)
KTORUS_PENDING_COST(CostGeometryRank)
KTORUS_PENDING_COST(CostFragmentedBlocks)
KTORUS_PENDING_COST(CostServiceNodes)
KTORUS_PENDING_COST(CostInternalFragmentation)
KTORUS_PENDING_COST(CostNeighboringFreeNodes)
KTORUS_PENDING_COST(CostNeighboringTimeDelta)
KTORUS_PENDING_COST(CostNodePriority)
KTORUS_PENDING_COST(CostPreemptedJobs)
KTORUS_PENDING_COST(CostPreemptedNodes)
