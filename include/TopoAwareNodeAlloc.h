// Topology-aware node allocation: the interface every allocator offers the scheduler, the
// no-operation allocator and the factory. The scheduler never knows which allocator is in
// use: it fetches a partition's allocator with GetTopoAwareNodeAlloc and asks IsNoOp first;
// with a no-operation allocator it takes its ordinary, topology-blind paths.
//
// Only the global partition (KPar[0]) receives an allocator, from its defaults and whenever
// its node allocation policy is set; it owns it. Main thread only.
//
// Results are integers in which 1 (SUCCESS) means done or yes and 0 (FAILURE) failure or
// nothing, unless stated.
#pragma once

#include <string>

#include "kuvo.h"

class KAMDatum;
struct knl_t;

class TopoAwareNodeAlloc {
 public:
  TopoAwareNodeAlloc() = default;
  virtual ~TopoAwareNodeAlloc() = default;
  TopoAwareNodeAlloc(const TopoAwareNodeAlloc &) = delete;
  TopoAwareNodeAlloc &operator=(const TopoAwareNodeAlloc &) = delete;

  // True only for the no-operation allocator.
  virtual bool IsNoOp() const = 0;
  // Applies network configuration text (attribute=value words); with ValidateOnly nothing
  // changes. Non-zero when every attribute was accepted.
  virtual int Configure(const char *Cfg, bool ValidateOnly) = 0;
  // Writes the current configuration in the same form into Cfg; 1 when text was produced.
  virtual int GetConfiguration(std::string &Cfg) const = 0;
  // Rebuilds the allocator's picture of nodes, jobs and reservations (once per iteration).
  virtual int UpdateResourceInfo() = 0;
  // Whether J has a placement on the per-requirement node lists at StartTime (0 = now).
  virtual int FindFirstFit(kjob_t *J, const knl_t *NodeList, unsigned long StartTime) = 0;
  // Chooses J's nodes from the per-requirement EligibleNodes for StartTime: for requirement
  // rq writes them into BestList[rq] from NodeIndex[rq] on, advances NodeIndex[rq] and adds to
  // TaskCount[rq] and NodeCount[rq]. Callers judge success by those counts.
  virtual int AllocateBestFit(kjob_t *J, unsigned long StartTime, const knl_t *EligibleNodes,
                              kmap_t *NodeMap, int *NodeIndex, knl_t **BestList, int *TaskCount,
                              int *NodeCount) = 0;
  // The largest placement of J on Nodes: non-zero with Desc (its shape), NodeCount, TaskCount.
  virtual int FindLargestFit(kjob_t *J, const knl_t &Nodes, std::string *Desc, int *NodeCount,
                             int *TaskCount) = 0;
  // Preempts the jobs in the way of the placement chosen for J; on 0 EMsg says why.
  virtual int PreemptJobs(kjob_t *J, std::string &EMsg) = 0;
  // Records an active job's placement.
  virtual int RegisterJob(kjob_t *J) = 0;
  // J no longer holds nodes.
  virtual int UnregisterJob(kjob_t *J) = 0;
  // J's record is being freed: drops everything kept for it.
  virtual int DestroyJob(kjob_t *J) = 0;
  // Text describing where requirement RQ of J is placed, in Descr.
  virtual int GetPlacementInfo(const kjob_t *J, const kreq_t *RQ, std::string &Descr) const = 0;
  // Adds the allocator's properties to J's accounting usage record.
  virtual int AddAccountingInfo(kjob_t *J, KAMDatum &UsageRecord) const = 0;
  // Appends allocator lines about requirement RQ to a job report of detail Verbosity.
  virtual int CheckJob(const kjob_t *J, const kreq_t *RQ, int Verbosity, std::string &Str) const = 0;
  // Records why J found no placement on Nodes.
  virtual int DiagnoseNoFit(kjob_t *J, const knl_t *Nodes) = 0;
  // The allocator's diagnostic report, shaped by the request's Flags.
  virtual int Diagnose(kbitmap_t *Flags, std::string &Str) const = 0;
  // Parses J's explicit geometry request; on failure EMsg says why.
  virtual int ParseGeometry(kjob_t *J, const char *Geometry, bool Template,
                            std::string &EMsg) const = 0;
};

// The no-operation allocator: every operation does nothing and reports 0; IsNoOp is true.
class NullTopoNodeAlloc : public TopoAwareNodeAlloc {
 public:
  bool IsNoOp() const override { return true; }
  int Configure(const char *, bool) override { return 0; }
  int GetConfiguration(std::string &) const override { return 0; }
  int UpdateResourceInfo() override { return 0; }
  int FindFirstFit(kjob_t *, const knl_t *, unsigned long) override { return 0; }
  int AllocateBestFit(kjob_t *, unsigned long, const knl_t *, kmap_t *, int *, knl_t **, int *,
                      int *) override
  {
    return 0;
  }
  int FindLargestFit(kjob_t *, const knl_t &, std::string *, int *, int *) override { return 0; }
  int PreemptJobs(kjob_t *, std::string &) override { return 0; }
  int RegisterJob(kjob_t *) override { return 0; }
  int UnregisterJob(kjob_t *) override { return 0; }
  int DestroyJob(kjob_t *) override { return 0; }
  int GetPlacementInfo(const kjob_t *, const kreq_t *, std::string &) const override { return 0; }
  int AddAccountingInfo(kjob_t *, KAMDatum &) const override { return 0; }
  int CheckJob(const kjob_t *, const kreq_t *, int, std::string &) const override { return 0; }
  int DiagnoseNoFit(kjob_t *, const knl_t *) override { return 0; }
  int Diagnose(kbitmap_t *, std::string &) const override { return 0; }
  int ParseGeometry(kjob_t *, const char *, bool, std::string &) const override { return 0; }
};

// A new allocator for the node allocation Policy, owned by the caller (delete it): the 3D
// torus allocator for knalCray3DTorus (when its library registered its constructor), the
// no-operation allocator for every other policy. Null only when memory runs out.
TopoAwareNodeAlloc *CreateTopoAwareNodeAlloc(KNodeAllocPolicyEnum Policy);

// The constructor of the 3D torus allocator, installed at start-up by the library that
// holds it (KTorusRegister), so that the partitions below it can create one. Null removes
// it. Main thread, before configuration is read.
typedef TopoAwareNodeAlloc *(*ktorusctor_t)();
void KTopoSetTorusConstructor(ktorusctor_t Ctor);

// The allocator of Par when Par is given and has one, otherwise the global partition's.
// Defined with the partitions (kuvo_sched). Borrowed: owned by the partition. Never null
// once the global partition has its defaults.
TopoAwareNodeAlloc *GetTopoAwareNodeAlloc(const kpar_t *Par);
