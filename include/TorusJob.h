// The torus allocator's record of one scheduler job: what it derives from the job (node
// counts, candidate shapes, explicit geometry) and what placement produced (shape, location,
// nodes used and held idle, costs). Owned by the allocator's job map; main thread, read by
// fitting threads while a fit runs.
#pragma once

#include <string>
#include <vector>

#include "TorusGeometry.h"
#include "TorusMean.h"
#include "TorusState.h"
#include "kuvo-job.h"

struct kjob_t;
struct TorusJobFit;

struct TorusJob {
  // One requirement of the job.
  struct Req {
    int index = 0;                      // the requirement's index in the job
    int nodeCount = 0;                  // nodes needed
    int tasksPerNode = 0;               // tasks on each node
    TorusExplicitGeo explicitGeo{false}; // requested boxes; empty when none
    std::vector<TorusShape> candidateShapes; // box shapes considered
    double bestBandwidth = 0.0;         // best bisection bandwidth of the candidates
    TorusShape shape = TorusShape::None();         // placed shape; None = not placed
    TorusLocation location = TorusLocation::None(); // placed location; None = not placed
    int nodesPerZPencil = 0;            // nodes per Z column when a maxz is given; 0 = none
    TorusNodeSet busyNodes;             // nodes of the box the requirement runs on
    TorusNodeSet idleNodes;             // nodes of the box held without use
    int serviceNodeCount = 0;           // positions of the box without a scheduler node
    int downNodeCount = 0;              // positions of the box whose node is down
    int gapNodeCount = 0;               // route-through nodes outside the box crossed
    MeanValue cost, appCost, idealAppCost;
    std::vector<std::string> fitHistory; // one line per fit tried by the last search

    bool Placed() const
    {
      return shape != TorusShape::None() && location != TorusLocation::None();
    }
  };

  kjob_t *kuvoJob;       // borrowed: the scheduler job; never null for a created record
  std::string jobid;     // the job's Name at creation; key of the job map and state sets
  std::vector<Req> reqs; // one per requirement, in order

  explicit TorusJob(kjob_t *J);

  kjob_t *KuvoJob() const { return kuvoJob; }
  const std::string &JobID() const { return jobid; }
  void AddReq(const Req &R) { reqs.push_back(R); }
  const std::vector<Req> &Reqs() const { return reqs; }
  std::vector<Req> &Reqs() { return reqs; }

  // The job's wall-clock limit; 1 without a job.
  long RequestedTime() const;
  // When the job is expected to end (see the unit for each state).
  long ExpectedEndTime() const;
  bool AllowsGeometry() const;  // the job's QoS allows explicit geometries
  bool AllowsWrap() const;      // the job's QoS allows wrapping shapes
  bool AllowsCommFlags() const; // the job's QoS allows communication flags
  bool IsLocalComm() const;     // the job asks for local communication
  bool IsLowComm() const;       // the job communicates little (small or tolerant)
  bool IsTopaware() const;      // some geometry element gives a maxz
  bool HasExplicitGeometry() const;
  bool HasHostList() const;

  int NodeCount() const;
  int BusyNodeCount() const;
  int IdleNodeCount() const;
  int ServiceNodeCount() const;
  int DownNodeCount() const;
  int GapNodeCount() const;
  // Node-weighted means of the requirements' costs; 0 for a job without nodes.
  double Cost() const;
  double AppCost() const;
  double IdealAppCost() const;

  // Takes the k-th fit of Fit for the k-th requirement: shape, location, nodesPerZPencil,
  // the three costs and the gap count; service and down counts 0, node sets emptied.
  void SetPlacementInfo(const TorusJobFit &Fit);
  // Forgets the placement: locations None, counts 0, node sets empty; shapes and costs kept.
  void ClearPlacementInfo();
  // "Job " id " (" counts " nodes" [", " shape "@" location [", npz=" n]] ... ")".
  std::string ToString() const;
  // Shape "@" location of requirement R, or of every requirement joined by "+" for null.
  std::string LocationString(const Req *R) const;
};
