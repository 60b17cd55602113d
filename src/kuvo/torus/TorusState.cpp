// Torus nodes, blocks and states (include/TorusState.h).
#include "TorusState.h"

#include "KLog.h"

// Supplies block indexes and the length of the per-block arrays in a TorusState. A block created
// after a state has an index beyond that state's arrays, so all blocks must exist first.
int TorusBlock::blockCount = 0;
const std::set<std::string> TorusState::noJobs;

std::string TorusNode::ToString() const
{
  return std::string(ServiceNode() ? "Service Node" : "Node") + " " + nodeId + " at " +
         location.ToString();
}

// Sets the upward link only. The block does not add itself to Parent->children, which is the list
// the destructor follows.
TorusBlock::TorusBlock(TorusBlock *Parent, const TorusShape &Shape, const TorusLocation &Location)
    : index(blockCount++), parent(Parent), shape(Shape), location(Location)
{
  KLOG(9, fSTRUCT, klDEBUG, "created %s\n", ToString());
}

// A block owns its children, so deleting the root frees the tree and a listed child must not be
// deleted separately.
TorusBlock::~TorusBlock()
{
  for (TorusBlock *C : children)
    delete C;
}

std::string TorusBlock::ToString() const
{
  return "Block " + std::to_string(index) + " (" + shape.ToString() + "@" + location.ToString() +
         ")";
}

TorusState::TorusState(const TorusShape &SystemShape, const TorusBlock *Root)
{
  (void)Root;
  size_t N = 0;
  // An unset or non-positive shape gives a state without nodes. A 4x12x8 shape gives 384 entries,
  // all initially unavailable, ineligible and not down.
  if (SystemShape != TorusShape::None() && SystemShape.x > 0 && SystemShape.y > 0 &&
      SystemShape.z > 0)
    N = (size_t)SystemShape.x * SystemShape.y * SystemShape.z;
  const size_t B = (size_t)TorusBlock::blockCount;
  nodeActiveJobs = std::make_shared<NodeJobSets>(N);
  nodeAvailable.assign(N, false);
  nodeEligible.assign(N, false);
  nodeRouteThrough.assign(N, false);
  nodeDown.assign(N, false);
  blockFreeCount.assign(B, 0);
  blockEligibleCount.assign(B, 0);
  blockIntFragCount.assign(B, 0);
  blockRouteThroughCount.assign(B, 0);
  blockLargeJobShadow.assign(B, 0);
}

// Adjusts the counts of each block from the node's own up to the root. The old state is not
// tested, so call this only on a real change; marking a node available twice would count it twice.
void TorusState::MarkNodeAvailable(const TorusNode *N, bool Available, bool IntFrag)
{
  for (const TorusBlock *B = N->block; B != nullptr; B = B->parent) {
    blockFreeCount[B->index] += Available ? 1 : -1;
    if (IntFrag)
      blockIntFragCount[B->index] += Available ? -1 : 1;
  }
  nodeAvailable[N->Index()] = Available;
}

// Call this before changing the job sets. States share them through a shared pointer, and a shared
// table is cloned here so that the other states don't see the change.
TorusState::NodeJobSets &TorusState::OwnNodeJobs()
{
  if (nodeActiveJobs == nullptr)
    nodeActiveJobs = std::make_shared<NodeJobSets>(nodeAvailable.size());
  else if (nodeActiveJobs.use_count() > 1)
    nodeActiveJobs = std::make_shared<NodeJobSets>(*nodeActiveJobs);
  return *nodeActiveJobs;
}

// Replaces the previous eligibility entirely. Down nodes are left out of both the flags and the
// block counts, so nodeDown must be current beforehand.
void TorusState::MarkNodesEligible(const TorusNodeSet &Nodes)
{
  nodeEligible.assign(nodeEligible.size(), false);
  blockEligibleCount.assign(blockEligibleCount.size(), 0);
  for (const TorusNode *N : Nodes) {
    if (nodeDown[N->Index()])
      continue;
    nodeEligible[N->Index()] = true;
    for (const TorusBlock *B = N->block; B != nullptr; B = B->parent)
      blockEligibleCount[B->index]++;
  }
}

void TorusState::MarkNodesRouteThrough(const std::vector<std::pair<TorusNodeSet, long>> &Sets)
{
  nodeRouteThrough.assign(nodeRouteThrough.size(), false);
  blockRouteThroughCount.assign(blockRouteThroughCount.size(), 0);
  blockLargeJobShadow.assign(blockLargeJobShadow.size(), 0);
  for (const auto &[Nodes, Time] : Sets) {
    for (const TorusNode *N : Nodes) {
      if (nodeDown[N->Index()])
        continue;
      // A node may occur in several sets. It is counted once per block, while the shadow keeps the
      // latest time: with times 100 and 300 the count rises by 1 and the shadow is 300.
      const bool New = !nodeRouteThrough[N->Index()];
      nodeRouteThrough[N->Index()] = true;
      for (const TorusBlock *B = N->block; B != nullptr; B = B->parent) {
        if (New)
          blockRouteThroughCount[B->index]++;
        if (Time > blockLargeJobShadow[B->index])
          blockLargeJobShadow[B->index] = Time;
      }
    }
  }
}

std::set<std::string> TorusState::ActiveJobs(const TorusNodeSet &Nodes) const
{
  std::set<std::string> Ids;
  // The two ends of the range come from separate calls, so ActiveJobs(N) must return a reference
  // to one set, not a copy.
  for (const TorusNode *N : Nodes)
    Ids.insert(ActiveJobs(N).begin(), ActiveJobs(N).end());
  return Ids;
}

std::set<std::string> TorusState::ActiveJobsAt(const std::vector<int> &Positions) const
{
  std::set<std::string> Ids;
  if (nodeActiveJobs == nullptr)
    return Ids;
  for (int P : Positions) {
    const std::set<std::string> &On = (*nodeActiveJobs)[(size_t)P];
    Ids.insert(On.begin(), On.end());
  }
  return Ids;
}

// Does the work of MarkNodesEligible with indexes instead of pointers. Positions must not repeat,
// as each occurrence raises the block counts.
void TorusState::MarkPositionsEligible(const std::vector<int> &Positions,
                                       const std::vector<int> &Chains, int Depth)
{
  nodeEligible.assign(nodeEligible.size(), false);
  blockEligibleCount.assign(blockEligibleCount.size(), 0);
  for (int P : Positions) {
    if (nodeDown[(size_t)P])
      continue;
    nodeEligible[(size_t)P] = true;
    // Chains holds Depth block indexes per position, and a negative one ends a shorter chain. For
    // P = 5 and Depth = 3 it reads entries 15 to 17; 40, 7, -1 there raises blocks 40 and 7.
    const int *C = &Chains[(size_t)P * (size_t)Depth];
    for (int D = 0; D < Depth && C[D] >= 0; D++)
      blockEligibleCount[(size_t)C[D]]++;
  }
}
