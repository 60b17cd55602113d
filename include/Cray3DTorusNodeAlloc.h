// The topology-aware allocator of a machine whose nodes sit on a three-dimensional torus of
// Gemini routers. It is unconfigured (no system shape) until a NETWORKCFG text with
// TORUSDIMENSIONS arrives and the node geometry file (geometry.cfg in the configuration
// directory) has been read; then it holds one TorusNode per torus position, a block tree
// over them and four states of the machine, rebuilt from the scheduler's tables every
// iteration (UpdateResourceInfo).
//
// Created by the allocator factory through the constructor that KTorusRegister installs;
// owned by the global partition. Main thread only; fitting threads read it while a fit runs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TopoAwareNodeAlloc.h"
#include "TorusConfig.h"
#include "TorusJob.h"
#include "TorusRsv.h"
#include "TorusShapeGen.h"
#include "TorusState.h"
#include "TorusStats.h"

struct knl_t;
struct TorusReqFit;  // a candidate placement with its costs (TorusReqFit.h)
struct TorusJobFit;  // the placements of one job's requirements (TorusReqFit.h)

class Cray3DTorusNodeAlloc : public TopoAwareNodeAlloc {
 public:
  using LocToBlock = std::map<TorusLocation, TorusBlock *>;
  using NodeIdToNode = std::map<std::string, TorusNode *>;
  using JobIdToTorusJob = std::map<std::string, TorusJob *>;
  // A factor's value for a placement; computed by the placement code.
  using CostMethod = double (Cray3DTorusNodeAlloc::*)(const TorusJob *, const TorusReqFit &,
                                                       const TorusState &) const;
  struct CostFactor {
    std::string name;
    double weight = 0.0;
    CostMethod method = nullptr;
  };
  using CostFactors = std::vector<CostFactor>;

  // Defaults, no system shape, nothing built.
  Cray3DTorusNodeAlloc();
  ~Cray3DTorusNodeAlloc() override;

  bool IsNoOp() const override { return false; }
  bool IsConfigured() const { return systemShape != TorusShape::None(); }

  // Applies a NETWORKCFG text. The first text with TORUSDIMENSIONS whose geometry file opens
  // configures the allocator (nodes and blocks); every call on a configured allocator then
  // re-applies weights, zones and limits (ApplyConfig). 1 when every attribute was accepted.
  int Configure(const char *Cfg, bool ValidateOnly) override;
  // The configuration as NETWORKCFG text; always 1.
  int GetConfiguration(std::string &Cfg) const override;
  // Rebuilds the ideal, idle and present states from the node table. FAILURE, with an ERROR
  // line, while no TORUSDIMENSIONS was configured: the server must stop (status 1).
  int UpdateResourceInfo() override;

  // Placement: answered by the placement code (nothing placed until then).
  int FindFirstFit(kjob_t *J, const knl_t *NodeList, unsigned long StartTime) override;
  int AllocateBestFit(kjob_t *J, unsigned long StartTime, const knl_t *EligibleNodes,
                      kmap_t *NodeMap, int *NodeIndex, knl_t **BestList, int *TaskCount,
                      int *NodeCount) override;
  int FindLargestFit(kjob_t *J, const knl_t &Nodes, std::string *Desc, int *NodeCount,
                     int *TaskCount) override;
  int PreemptJobs(kjob_t *J, std::string &EMsg) override;
  int GetPlacementInfo(const kjob_t *J, const kreq_t *RQ, std::string &Descr) const override;
  int AddAccountingInfo(kjob_t *J, KAMDatum &UsageRecord) const override;
  int CheckJob(const kjob_t *J, const kreq_t *RQ, int Verbosity, std::string &Str) const override;
  int DiagnoseNoFit(kjob_t *J, const knl_t *Nodes) override;
  int Diagnose(kbitmap_t *Flags, std::string &Str) const override;

  // Registers an active job: derives its placement from its nodes (unless known) and starts
  // it in the present state. SUCCESS.
  int RegisterJob(kjob_t *J) override;
  // Stops J in the present state and books its statistics; the record stays. SUCCESS.
  int UnregisterJob(kjob_t *J) override;
  // Drops J's reservation record and torus record. SUCCESS.
  int DestroyJob(kjob_t *J) override;
  // Parses "[torus:]part[+part...]", each part "elem[/elem...]", each element
  // "XxYxZ[:maxz=M][@X.Y.Z]" or "@X.Y.Z" (Y in Gemini units), into the requirements'
  // TAGeometry. On FAILURE EMsg says which element; earlier parts keep their new geometry.
  int ParseGeometry(kjob_t *J, const char *Geometry, bool Template,
                    std::string &EMsg) const override;

  // -- configuration (called by Configure)
  void ApplyConfig();
  // Reads the geometry file and builds the nodes; false when it cannot be opened.
  bool CreateNodes();
  // Builds the block subtree of Shape at Location under Parent (null for the root).
  void CreateBlock(TorusBlock *Parent, const TorusShape &Shape, const TorusLocation &Location);

  // -- states
  // Logs ERROR lines for blocks whose counts leave 0 .. the idle state's free count.
  void SanityCheckState(const TorusState &State) const;
  TorusNodeSet GetDownNodes() const;
  TorusNodeSet GetUsableNodes(const TorusShape &Shape, const TorusLocation &Location,
                              const TorusState &State) const;
  std::vector<TorusPlacedShape> NodeSetToPlacedShapes(const TorusNodeSet &Nodes) const;
  // Borrowed: valid while the allocator lives; null when the id is not a compute node.
  TorusNode *GetNode(const std::string &Id) const;
  // TN's scheduler node while the node table still holds it in the slot it had at the last
  // refresh; null for a service position and for a node removed since (its record may be
  // freed). Fitting threads may call it.
  knode_t *LiveNode(const TorusNode *TN) const;
  TorusNodeSet NLToNodeSet(const knl_t *NL) const;
  // The compute nodes of NL into Out (cleared first), each once, in list order. Reuses
  // Out's storage and allocates nothing once it has grown. Main thread.
  void NLToNodes(const knl_t *NL, std::vector<TorusNode *> &Out,
                 std::vector<int> *Positions = nullptr);

  // -- torus jobs
  TorusJob *CreateJob(kjob_t *J, std::vector<std::pair<int, int>> ReqCounts, bool TestShapes);
  void DeriveGeometry(TorusJob *Job);
  std::vector<std::pair<int, int>> GetReqCounts(const kjob_t *J, const knl_t *NodeLists) const;
  static int MaxTasksPerNode(const knl_t *NL);
  TorusJob *GetJob(const std::string &Id) const;
  void DeleteJob(const kjob_t *J);
  void DeleteJobIfTemp(const kjob_t *J);

  // -- box geometry
  void ShapeToBitmaps(const TorusShape &S, const TorusLocation &L, uint64_t *XBits,
                      uint64_t *YBits, uint64_t *ZBits) const;
  void BitmapToBounds(uint64_t Bits, int DimSize, bool ReflectRouting, int *Loc,
                      int *Size) const;
  bool ShapesIntersect(const TorusShape &S1, const TorusLocation &L1, const TorusShape &S2,
                       const TorusLocation &L2) const;
  bool ShapeContains(const TorusShape &S1, const TorusLocation &L1, const TorusShape &S2,
                     const TorusLocation &L2) const;
  TorusPlacedShape BoundingBox(const std::vector<TorusPlacedShape> &Shapes,
                               bool ReflectRouting) const;
  int SurfaceArea(const TorusShape &S) const { return 2 * (S.x * S.y + S.x * S.z + S.y * S.z); }
  int ShapeCanWrap(const TorusShape &S) const;
  std::string ShapeCanWrapString(const TorusShape &S) const;
  bool GeometryCanWrap(const TorusExplicitGeo &G) const;
  int ShapeCrossesDLZBoundaries(const TorusShape &S, const TorusLocation &L) const;
  double BisectionBandwidth(const TorusShape &S, const TorusLocation &L) const;
  double BestBisectionBandwidth(const std::vector<TorusShape> &Shapes) const;
  TorusNodeSet GetRouteThroughNodes(const TorusShape &S, const TorusLocation &L,
                                    const TorusState &State) const;
  void UpdateRouteThroughInfo(TorusState &State) const;

  // -- time
  TorusRsvEvents GetRsvEvents(bool JobRsvOnly) const;
  TorusState GetFutureState(unsigned long StartTime);
  void ApplyRsvEvents(TorusState &State, unsigned long StartTime);
  void StartJob(const TorusJob *Job, TorusState &State) const;
  void StopJob(const TorusJob *Job, TorusState &State) const;
  void RecordRsv(const TorusJob *Job, unsigned long StartTime);
  // The sign of T2 - T1 and the absolute difference.
  static std::string TimeDiffStr(long T1, long T2);

  // -- placement hooks, answered by the placement code
  void TestCandidateShapes(TorusJob *Job, TorusJob::Req *R);
  MeanValue IdealPlacementAppCost(const TorusJob *Job, const TorusJob::Req &R) const;
  // The fits to try for requirement R, in trial order: one per candidate shape, or the
  // elements of its explicit geometry in the user's order.
  std::vector<TorusReqFit> GetReqFits(const TorusJob::Req &R) const;
  // Finds a location for Fit's shape in State and stores the placement (or the no-fit
  // reasons) in Fit; true when a location was found.
  bool FitShape(const TorusJob *Job, TorusReqFit &Fit, const TorusState &State);

  // -- cost factors: each one value for Fit at its location in State; never infinite or
  // undefined. Run on fitting threads: they only read.
  double CostShapeVolume(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostMaxHopCount(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostBisectionBandwidthDelta(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostGeometryRank(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostFragmentedBlocks(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostServiceNodes(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostInternalFragmentation(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostNeighboringFreeNodes(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostNeighboringTimeDelta(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostNodePriority(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostPreemptedJobs(const TorusJob *, const TorusReqFit &, const TorusState &) const;
  double CostPreemptedNodes(const TorusJob *, const TorusReqFit &, const TorusState &) const;

  // -- placement costs
  // The mean of Factors for Fit (a factor of weight 0 is not evaluated).
  MeanValue GetPlacementCost(const CostFactors &Factors, const TorusJob *Job,
                             const TorusReqFit &Fit, const TorusState &State) const;
  // The same into Out, reusing its storage.
  void FillPlacementCost(const CostFactors &Factors, const TorusJob *Job, const TorusReqFit &Fit,
                         const TorusState &State, MeanValue &Out) const;
  // Sets Fit's cost (all factors) and appCost (application factors); SmallCost for both in
  // first-fit mode. Fitting threads call it concurrently.
  void GetPlacementCost(const TorusJob *Job, TorusReqFit &Fit, const TorusState &State) const;
  // The terms' texts joined by Delim.
  static std::string MeanFactorsToString(const MeanFactors &Factors, char Delim);
  // Fit has a shape and a location on this torus, so its box can be walked.
  bool FitHasBox(const TorusReqFit &Fit) const;

  // -- fit search
  // Whether block B may hold Fit's requirement in State; sets a NoFitReason bit when not.
  bool BlockAvailableForJob(const TorusJob *Job, const TorusBlock *B, TorusReqFit &Fit,
                            const TorusState &State) const;
  // Every Z column of Fit's box supplies nodesPerZPencil usable router pairs.
  bool CheckZPencils(TorusReqFit &Fit, const TorusState &State) const;
  // The job's route-through nodes cross no reservation of another communicating job; sets
  // gapNodeCount.
  bool CheckRouteThroughNodes(const TorusJob *Job, TorusReqFit &Fit,
                              const TorusState &State) const;
  // Tests Fit at its location; sets idleNodeCount, gapNodeCount and noFitReason.
  bool TryFit(const TorusJob *Job, TorusReqFit &Fit, const TorusState &State) const;
  // Places every requirement of Job in State (marks are left in State); NodeLists is indexed
  // by requirement index. Any selects first-fit mode. Main thread.
  TorusJobFit FindFit(TorusJob *Job, const knl_t *NodeLists, TorusState &State, bool Any);
  // Drops from Nodes those that other jobs' reservations hold idle or route through during
  // Job's window in State.
  void RemoveIdleOverlap(const TorusJob *Job, TorusNodeSet &Nodes, const TorusState &State);
  void RemoveIdleOverlap(const TorusJob *Job, std::vector<TorusNode *> &Nodes,
                         const TorusState &State);
  // Stops in State every job occupying one of Nodes and records them as its preemptees.
  void ZapPreemptees(const TorusNodeSet &Nodes, TorusState &State) const;
  // The same for node positions.
  void ZapPreempteesAt(const std::vector<int> &Positions, TorusState &State) const;
  // Job's recorded placement matches the nodes of NodeLists (one list per requirement).
  bool JobPlacementMatches(const TorusJob *Job, const knl_t *NodeLists) const;
  // The reasons' texts joined by ", " (the two lowest dropped when others are set).
  static std::string NoFitReasonsToString(unsigned Reasons);
  // The block of Shape (node, gemini, blade or chassis) whose origin is L; null when none.
  const TorusBlock *BlockAt(const TorusShape &Shape, const TorusLocation &L) const;

  // -- node selection inside the boxes of a fit
  // Copies Fit into Job and picks each requirement's busy and idle nodes by the job's
  // strategy; on failure the placement is cleared (logged at ERROR).
  void AllocateJob(TorusJob *Job, const TorusJobFit &Fit, const TorusState &State);
  // The first requirement runs on the host-list nodes of its box; the others by their own
  // strategy. True when every requirement got its node count.
  bool AllocateJobHostlist(TorusJob *Job, const TorusState &State);
  // At most nodesPerZPencil nodes per Z column, only nodes whose router partner is up; a
  // requirement without a Z-pencil demand is walked by the default strategy.
  bool AllocateJobTopaware(TorusJob *Job, const TorusState &State);
  // Nodes chassis by chassis until the count is reached; the rest of the box idle.
  bool AllocateJobDefault(TorusJob *Job, const TorusState &State);
  bool AllocateReqDefault(TorusJob::Req &R, const TorusState &State) const;
  bool AllocateReqTopaware(TorusJob::Req &R, const TorusState &State) const;
  bool AllocateReqHostlist(const TorusJob *Job, TorusJob::Req &R, const TorusState &State) const;

  // -- scheduler-facing helpers
  // A working copy of the state at StartTime: the present state for now, else the future
  // state (rebuilt when it describes another moment).
  TorusState StateAt(unsigned long StartTime);
  // Enforces the QoS topology flags on a new job (hold and message on a violation) and
  // fixes the geometry of a host-list job; true when the job passes.
  bool CheckQOSFlags(TorusJob *Job) const;

  // -- the diagnose report (Diagnose): appended to Str
  void GetDiagBasic(std::string &Str) const;
  void GetDiagVerbose(std::string &Str) const;
  void GetSnapshot(std::string &Str) const;

  // Read access for reports and tests.
  const TorusConfig &Config() const { return config; }
  const TorusShape &SystemShape() const { return systemShape; }
  TorusNode *NodeAt(const TorusLocation &L) const
  {
    return (nodeByLoc == nullptr) ? nullptr : nodeByLoc[L.Index()];
  }
  const TorusBlock *SystemBlock() const { return systemBlock; }
  const TorusNodeSet &AllComputeNodes() const { return allComputeNodes; }
  const TorusState &IdealState() const { return idealState; }
  const TorusState &IdleState() const { return idleState; }
  TorusState &PresentState() { return presentState; }
  const TorusStats &Stats() const { return stats; }
  const TorusRsvCache &RsvCache() const { return rsvCache; }
  const CostFactors &AllCostFactors() const { return allCostFactors; }
  const CostFactors &AppCostFactors() const { return appCostFactors; }
  const TorusPlacedShape &DLZFreeArea() const { return dlzFreeArea; }
  uint64_t DLZEntryMask(int Axis, int Zone) const;
  uint64_t DLZExitMask(int Axis, int Zone) const;

 private:
  TorusConfig config;
  const TorusShape nodeShape{1, 1, 1};
  const TorusShape geminiShape{1, 2, 1};
  const TorusShape bladeShape{1, 4, 1};
  const TorusShape chassisShape{1, 4, 8};
  TorusShape systemShape = TorusShape::None(); // None while unconfigured
  LocToBlock nodeBlocks, geminiBlocks, bladeBlocks, chassisBlocks;
  // The same blocks by location index, for the fit walk; null where no block starts.
  std::vector<TorusBlock *> nodeBlockAt, geminiBlockAt, bladeBlockAt, chassisBlockAt;
  TorusBlock *systemBlock = nullptr;  // owned: root of the block tree
  TorusNode **nodeByLoc = nullptr;    // owned: X*Y*Z nodes by location index, and the nodes
  TorusNodeSet allComputeNodes;       // the nodes named in the geometry file
  NodeIdToNode nodeById;              // compute nodes by scheduler node name
  // Compute nodes by scheduler node-table slot, rebuilt with the states: the scheduler node
  // the entry was made for (a lookup must present this very node) and its position index,
  // so a lookup reads neither the torus node nor its location.
  struct TorusSlot {
    const knode_t *kuvoNode = nullptr;
    TorusNode *node = nullptr;
    int position = -1;
  };
  std::vector<TorusSlot> nodeBySlot;
  // The torus node of scheduler node N: by its slot when the slot still holds N, else by name.
  TorusNode *SlotNode(const knode_t *N, int *Position) const;
  JobIdToTorusJob jobById;            // owned records
  TorusShapeGen shapeGen;
  CostFactors appCostFactors, systemCostFactors, allCostFactors;
  uint64_t dlzXEntryMask[2] = {}, dlzXExitMask[2] = {};
  uint64_t dlzYEntryMask[2] = {}, dlzYExitMask[2] = {};
  uint64_t dlzZEntryMask[2] = {}, dlzZExitMask[2] = {};
  TorusPlacedShape dlzFreeArea{TorusShape::None(), TorusLocation::None()};
  TorusState idealState, idleState, presentState, futureState;
  TorusRsvCache rsvCache;
  // FindFit's scratch, reused from call to call (main thread): one requirement's eligible
  // nodes, and a mark per location that NLToNodes clears again after each use.
  std::vector<TorusNode *> eligibleScratch;
  std::vector<int> eligiblePositions; // the same nodes' positions
  // Per position, the indices of its blocks from its own up to the root (-1 after it, or
  // for a position without a node); made once the block tree exists.
  static constexpr int blockDepth = 6;
  std::vector<int> blockChains;
  const std::vector<int> &BlockChains();
  std::vector<unsigned char> nodeSeenScratch;
  // The nodes RemoveIdleOverlap drops from Count nodes: other reservations' idle and gap
  // nodes.
  TorusNodeSet IdleOverlapFilter(const TorusJob *Job, size_t Count, const TorusState &State);
  // Stops the Victims found on Count nodes in State and records them as its preemptees.
  void ZapVictims(const std::set<std::string> &Victims, size_t Count, TorusState &State) const;
  mutable std::mutex statsMutex; // guards counters that fitting threads raise
  mutable TorusStats stats; // fitting threads raise some counters under statsMutex
  TorusStats prevStats;

};

// Installs the constructor of the torus allocator in the allocator factory. Main thread,
// at start-up.
void KTorusRegister();
