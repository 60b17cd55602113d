// The torus allocator's picture of the machine: one TorusNode per torus position, a tree of
// nested boxes (TorusBlock: system, chassis, blade, gemini, node) that lets counts be kept
// per box, and TorusState, one picture of which positions are free, down, eligible, routed
// through or occupied at one moment, with per-block counts.
//
// Per-position vectors are indexed by the location index (TorusLocation::Index), per-block
// vectors by the block index. Main thread; fitting threads only read a state.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TorusGeometry.h"
#include "kuvo-node.h"

struct knode_t;
struct TorusBlock;

// One torus position. Owned by the allocator (its node array).
struct TorusNode {
  const std::string nodeId;      // scheduler node name, or the generated service name
  const TorusLocation location;  // the position
  TorusBlock *block = nullptr;   // borrowed: node-level block here; null until the tree is built
  // Borrowed: scheduler node, refreshed each iteration; null = service. The node table can
  // free it before the next refresh (a purged node): read it only through
  // Cray3DTorusNodeAlloc::LiveNode, which checks kuvoSlot first.
  knode_t *kuvoNode = nullptr;
  int kuvoSlot = -1;             // the node-table slot kuvoNode had at the refresh

  TorusNode(const std::string &Id, const TorusLocation &L) : nodeId(Id), location(L) {}
  bool operator<(const TorusNode &O) const { return location < O.location; }
  int Index() const { return location.Index(); }
  bool ServiceNode() const { return kuvoNode == nullptr; }
  // "Service Node" or "Node", the id, " at " and the location's text.
  std::string ToString() const;
};

// Orders node pointers by the nodes' locations.
struct CompareTorusNodes {
  bool operator()(const TorusNode *A, const TorusNode *B) const
  {
    return A->location < B->location;
  }
};
using TorusNodeSet = std::set<TorusNode *, CompareTorusNodes>;

// One box of the block hierarchy. A block owns its children.
struct TorusBlock {
  static int blockCount;          // blocks ever constructed in the process; never decreases
  const int index;                // blockCount at construction: index of per-block vectors
  TorusBlock *const parent;       // borrowed: enclosing block; null for the system block
  std::vector<TorusBlock *> children; // owned, in creation order
  const TorusShape shape;
  const TorusLocation location;   // lowest corner

  // Takes the next index and logs the block at DEBUG.
  TorusBlock(TorusBlock *Parent, const TorusShape &Shape, const TorusLocation &Location);
  ~TorusBlock();
  TorusBlock(const TorusBlock &) = delete;
  TorusBlock &operator=(const TorusBlock &) = delete;
  bool operator<(const TorusBlock &O) const { return index < O.index; }
  // "Block " index " (" shape "@" location ")".
  std::string ToString() const;
};

// A value that copies of a state share until one of them changes it (a working copy made
// for one search seldom does, so copying a state does not copy these). Main thread.
template <class T> class TorusShared {
 public:
  const T &Get() const { return (p != nullptr) ? *p : empty; }
  T &Own()
  {
    if (p == nullptr)
      p = std::make_shared<T>();
    else if (p.use_count() > 1)
      p = std::make_shared<T>(*p);
    return *p;
  }

 private:
  std::shared_ptr<T> p; // null while empty
  static inline const T empty{};
};

class TorusState {
 public:
  // A fresh state: timestamp 0, every position clear, every block count 0, no jobs. Per-block
  // vectors take TorusBlock::blockCount entries. Root is accepted and not consulted.
  TorusState(const TorusShape &SystemShape, const TorusBlock *Root);
  TorusState() = default; // empty: no positions, no blocks

  unsigned long Timestamp() const { return timestamp; }
  void SetTimestamp(unsigned long T) { timestamp = T; }
  // The state describes a time after Now.
  bool Future(unsigned long Now) const { return timestamp > Now; }

  bool NodeAvailable(const TorusNode *N) const { return nodeAvailable[N->Index()]; }
  bool NodeEligible(const TorusNode *N) const { return nodeEligible[N->Index()]; }
  bool NodeRouteThrough(const TorusNode *N) const { return nodeRouteThrough[N->Index()]; }
  bool NodeDown(const TorusNode *N) const { return nodeDown[N->Index()]; }
  // Sets the down bit of N alone; no count changes.
  void MarkNodeDown(const TorusNode *N, bool Down = true) { nodeDown[N->Index()] = Down; }

  // Counts N in or out of the free counts of its block and every ancestor (and, with
  // IntFrag, out of or into the fragmentation counts), then sets or clears its bit. The bit
  // is not tested first: marking an available node available again counts it twice.
  void MarkNodeAvailable(const TorusNode *N, bool Available, bool IntFrag);
  // Makes exactly the nodes of Nodes that are not down eligible, with block counts.
  void MarkNodesEligible(const TorusNodeSet &Nodes);
  // The same for positions without repeats (any order): Chains holds Depth block indices per position
  // (the position's own block first, -1 after the root), so no node or block is read.
  void MarkPositionsEligible(const std::vector<int> &Positions, const std::vector<int> &Chains,
                             int Depth);
  // Makes exactly the nodes of the sets that are not down route-through positions (each
  // counted once) and raises each touched block's shadow to the largest time of its sets.
  void MarkNodesRouteThrough(const std::vector<std::pair<TorusNodeSet, long>> &Sets);

  const std::set<std::string> &ActiveJobs() const { return activeJobs.Get(); }
  const std::set<std::string> &ActiveJobs(const TorusNode *N) const
  {
    return (nodeActiveJobs != nullptr) ? (*nodeActiveJobs)[N->Index()] : noJobs;
  }
  // The ids of the jobs occupying any node of Nodes.
  std::set<std::string> ActiveJobs(const TorusNodeSet &Nodes) const;
  // The ids of the jobs occupying any of the positions.
  std::set<std::string> ActiveJobsAt(const std::vector<int> &Positions) const;
  void AddActiveJob(const std::string &Id) { activeJobs.Own().insert(Id); }
  void RemoveActiveJob(const std::string &Id)
  {
    if (activeJobs.Get().count(Id) != 0)
      activeJobs.Own().erase(Id);
  }
  void AddActiveJob(const TorusNode *N, const std::string &Id) { OwnNodeJobs()[N->Index()].insert(Id); }
  void RemoveActiveJob(const TorusNode *N, const std::string &Id)
  {
    if (ActiveJobs(N).count(Id) != 0)
      OwnNodeJobs()[N->Index()].erase(Id);
  }
  const std::set<std::string> &WrappingJobs() const { return wrappingJobs.Get(); }
  void AddWrappingJob(const std::string &Id) { wrappingJobs.Own().insert(Id); }
  void RemoveWrappingJob(const std::string &Id)
  {
    if (wrappingJobs.Get().count(Id) != 0)
      wrappingJobs.Own().erase(Id);
  }
  const std::set<std::string> &Preemptees() const { return preemptees; }
  void SetPreemptees(const std::set<std::string> &P) { preemptees = P; }

  int BlockFreeCount(const TorusBlock *B) const { return blockFreeCount[B->index]; }
  int BlockIntFragCount(const TorusBlock *B) const { return blockIntFragCount[B->index]; }
  int BlockEligibleCount(const TorusBlock *B) const { return blockEligibleCount[B->index]; }
  int BlockRouteThroughCount(const TorusBlock *B) const { return blockRouteThroughCount[B->index]; }
  long BlockLargeJobShadow(const TorusBlock *B) const { return blockLargeJobShadow[B->index]; }

 private:
  using NodeJobSets = std::vector<std::set<std::string>>;
  // The per-position job sets, copied first when another state still shares them.
  NodeJobSets &OwnNodeJobs();
  static const std::set<std::string> noJobs;

  unsigned long timestamp = 0;                       // the time described; 0 when fresh
  // Per position: jobs placed on it. Copies of a state share these sets until one of them
  // changes a set (a working copy for one search rarely does); null in an empty state.
  std::shared_ptr<NodeJobSets> nodeActiveJobs;
  std::vector<bool> nodeAvailable;                   // per position: free for a placement
  std::vector<bool> nodeEligible;                    // per position: in the request's eligible set
  std::vector<bool> nodeRouteThrough;                // per position: a wrapping job's traffic passes
  std::vector<bool> nodeDown;                        // per position: unusable
  std::vector<int> blockFreeCount;                   // per block: available positions inside
  std::vector<int> blockEligibleCount;               // per block: eligible positions inside
  std::vector<int> blockIntFragCount;                // per block: held but unused positions
  std::vector<int> blockRouteThroughCount;           // per block: route-through positions
  std::vector<long> blockLargeJobShadow;             // per block: largest shadow time; 0 = none
  TorusShared<std::set<std::string>> activeJobs;     // jobs placed in this state
  TorusShared<std::set<std::string>> wrappingJobs;   // placed jobs whose boxes can wrap
  std::set<std::string> preemptees;                  // jobs marked for preemption
};
