// One candidate placement of one torus job requirement (a box shape, later a location) with
// the outcome of trying it and its costs. A value: made from a requirement or from another
// fit, filled by the fit search, copied into the requirement when the job is allocated.
#pragma once

#include "TorusGeometry.h"
#include "TorusJob.h"
#include "TorusMean.h"

// Why attempts of a fit failed; bits of TorusReqFit::noFitReason.
enum NoFitReason : unsigned {
  NoFitUnavailable = 1,        // a block inside the box is not empty
  NoFitIneligible = 2,         // a block inside the box holds ineligible nodes
  NoFitRouteThrough = 4,       // other jobs route traffic through a block of the box
  NoFitShadowTooShort = 8,     // a route-through block's large-job shadow ends too early
  NoFitInadequateNodes = 16,   // the box holds too few usable nodes
  NoFitGeoMaxIntFrag = 32,     // an explicit geometry would leave too much of the box idle
  NoFitZPencil = 64,           // a Z column lacks the demanded usable nodes
  NoFitRouteThroughOther = 128 // own route-through nodes overlap another job's reservation
};

struct TorusReqFit {
  int reqIndex = 0;
  int nodeCount = 0;
  TorusShape shape = TorusShape::None();
  TorusLocation location = TorusLocation::None();    // None while no placement is found
  TorusLocation explicitLoc = TorusLocation::None(); // imposed by an explicit geometry
  double bestBandwidth = 0.0;
  int nodesPerZPencil = 0;  // nodes wanted in every Z column; 0 or less for none
  int explicitGeoRank = 0;  // 1-based element of the explicit geometry; 0 without
  bool any = false;         // first-fit mode: first fitting location, no costing
  int idleNodeCount = 0;
  int gapNodeCount = 0;
  unsigned noFitReason = 0; // NoFitReason bits
  MeanValue cost, appCost, idealAppCost;

  // A fit of R without placement (shape and locations None, maximal costs); with
  // CopyPlacementInfo also R's recorded shape, location, gap count and costs.
  TorusReqFit(const TorusJob::Req &R, bool CopyPlacementInfo);
  // A fresh attempt of O's shape; with CopyPlacementInfo also O's outcome and costs.
  TorusReqFit(const TorusReqFit &O, bool CopyPlacementInfo);
  TorusReqFit(const TorusReqFit &) = default;
  TorusReqFit &operator=(const TorusReqFit &) = default;

  // The mean of the single factor "MaxCost" (the largest finite double); built once.
  static const MeanValue &MaxCost();
  // The mean of the single factor "SmallCost" (0.1); built once.
  static const MeanValue &SmallCost();
};

using TorusReqFits = std::vector<TorusReqFit>;

// The outcome of one fit search for one job: one fit per requirement, in order; a fit whose
// location is None found no place.
struct TorusJobFit {
  TorusJob *job = nullptr; // borrowed
  TorusReqFits reqFits;

  explicit TorusJobFit(TorusJob *Job) : job(Job) {}
  // No requirement is left without a location (true for no fits).
  bool FoundFit() const;
  // Shape "@" location of every fit joined by "+"; empty unless FoundFit.
  std::string ToString() const;
};
