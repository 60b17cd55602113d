/*
 * Builds the candidate fits of a job requirement, from the requirement itself or from another fit,
 * and supplies two shared constant costs.
 */
#include "TorusReqFit.h"

#include <cfloat>

TorusReqFit::TorusReqFit(const TorusJob::Req &R, bool CopyPlacementInfo)
    : reqIndex(R.index), nodeCount(R.nodeCount), bestBandwidth(R.bestBandwidth),
      nodesPerZPencil(R.nodesPerZPencil), cost(MaxCost()), appCost(MaxCost()),
      idealAppCost(R.idealAppCost)
{
  // Without the flag the fit has no shape or location from R, and its two costs stay at MaxCost()
  // until they are set.
  if (CopyPlacementInfo) {
    shape = R.shape;
    location = R.location;
    gapNodeCount = R.gapNodeCount;
    cost = R.cost;
    appCost = R.appCost;
  }
}

// Even without the flag the copy keeps what was asked for, such as the shape and explicit
// location. Where it was placed, its rank and its costs come over only with the flag.
TorusReqFit::TorusReqFit(const TorusReqFit &O, bool CopyPlacementInfo)
    : reqIndex(O.reqIndex), nodeCount(O.nodeCount), shape(O.shape), explicitLoc(O.explicitLoc),
      bestBandwidth(O.bestBandwidth), nodesPerZPencil(O.nodesPerZPencil), any(O.any),
      cost(MaxCost()), appCost(MaxCost()), idealAppCost(O.idealAppCost)
{
  if (CopyPlacementInfo) {
    location = O.location;
    explicitGeoRank = O.explicitGeoRank;
    idleNodeCount = O.idleNodeCount;
    gapNodeCount = O.gapNodeCount;
    noFitReason = O.noFitReason;
    cost = O.cost;
    appCost = O.appCost;
  }
}

// Function-local statics: built once, safely under concurrent first use, kept to exit.
const MeanValue &TorusReqFit::MaxCost()
{
  static const MeanValue M(MeanFactors{MeanFactor("MaxCost", DBL_MAX, 1.0)});
  return M;
}

const MeanValue &TorusReqFit::SmallCost()
{
  static const MeanValue M(MeanFactors{MeanFactor("SmallCost", 0.1, 1.0)});
  return M;
}
