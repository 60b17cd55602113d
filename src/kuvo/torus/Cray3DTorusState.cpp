// Torus states rebuilt from the node table, their consistency check and node-set helpers
// (include/Cray3DTorusNodeAlloc.h).
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>
#include <deque>

#include "KLog.h"
#include "KNL.h"
#include "KNode.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// States in which a node cannot take work now: down in the idle state.
static bool __CSNodeIsDown(const knode_t *N)
{
  return N->State == knsDown || N->State == knsDrained || N->State == knsDraining ||
         N->State == knsFlush;
}

// Rebuilds from nothing what depends on the node table: the links and slots of the nodes, the
// ideal and idle states, and last the present state, taken as the future state at the current
// time.
int Cray3DTorusNodeAlloc::UpdateResourceInfo()
{
  if (systemShape == TorusShape::None()) {
    KLOG(1, fCONFIG, klERROR,
         "invalid configuration for node allocation policy %s: no TORUSDIMENSIONS specified\n",
         KNAllocPolicy[knalCray3DTorus]);
    return FAILURE;
  }
  stats.countApiUpdateResourceInfo++;

  // The first iteration has no earlier one to report. Later the figures are the running totals
  // minus the copy in prevStats and describe the iteration just ended, hence Iteration - 1 in the
  // message.
  if (KSched.Iteration > 1) {
    stats.iterations++;
    const int64_t Time = stats.TotalTime() - prevStats.TotalTime();
    const int64_t Calls = stats.TotalApiCalls() - prevStats.TotalApiCalls();
    const int64_t Fails = stats.TotalFailures() - prevStats.TotalFailures();
    KLOG(3, fSTRUCT, klINFO,
         "Cray3DTorusNodeAlloc stats (iteration %s): %s sec, %s api calls, %s failures\n",
         KSched.Iteration - 1, (double)Time / 1000000.0, Calls, Fails);
    const double Total = (double)stats.TotalTime() / 1000000.0;
    KLOG(3, fSTRUCT, klINFO,
         "Cray3DTorusNodeAlloc stats (lifetime): %s sec (avg %s sec/iteration), %s api calls, %s "
         "failures\n",
         Total, Total / (double)stats.iterations, stats.TotalApiCalls(), stats.TotalFailures());
    prevStats = stats;
  }

  idealState = TorusState(systemShape, systemBlock);
  idleState = TorusState(systemShape, systemBlock);
  nodeBySlot.clear();
  for (auto &[Name, TN] : nodeById) {
    knode_t *N = nullptr;
    if (KNodeFind(Name.c_str(), &N) != SUCCESS || N == nullptr) {
      // A node the table does not know is marked in neither state. Clearing the link makes
      // LiveNode return null for it rather than compare against a stale record.
      TN->kuvoNode = nullptr;
      TN->kuvoSlot = -1;
      continue;
    }
    TN->kuvoNode = N;
    TN->kuvoSlot = N->Index;
    // The table grows to the highest index seen, and the bound of 1 << 24 (16777216) keeps one
    // huge index from forcing a huge allocation. A node left out is still found by name in
    // SlotNode.
    if (N->Index >= 0 && N->Index < (1 << 24)) {
      if ((size_t)N->Index >= nodeBySlot.size())
        nodeBySlot.resize((size_t)N->Index + 1);
      nodeBySlot[N->Index] = TorusSlot{N, TN, TN->Index()};
    }
    // The ideal state takes each node found as available whatever its condition; only the idle
    // state tells down nodes apart. The difference between the two is therefore the nodes that are
    // down.
    idealState.MarkNodeAvailable(TN, true, false);
    if (__CSNodeIsDown(N))
      idleState.MarkNodeDown(TN);
    else
      idleState.MarkNodeAvailable(TN, true, false);
    if (N->Location[0] == '\0')
      KUStrCpy(N->Location, TN->location.ToString().c_str(), sizeof(N->Location));
  }

  // The cached future state replayed the old picture: drop it.
  futureState = TorusState();
  // Comes after the loop and the reset above, so that the answer rests on the new idle state and
  // slots and not on the cached future state.
  presentState = GetFutureState((unsigned long)KSched.Time);
  return SUCCESS;
}

void Cray3DTorusNodeAlloc::SanityCheckState(const TorusState &State) const
{
  // The walk visits the whole block tree, so it is skipped when its messages would not be logged.
  if (!KLOGON(1, fSTRUCT) || systemBlock == nullptr)
    return;
  int FreeNeg = 0, FreeMax = 0, FragNeg = 0, FragMax = 0;
  std::deque<const TorusBlock *> Queue{systemBlock};
  while (!Queue.empty()) {
    const TorusBlock *B = Queue.front();
    Queue.pop_front();
    for (const TorusBlock *C : B->children)
      Queue.push_back(C);
    // The idle state sets the ceiling: a block cannot have more free or fragmented nodes than it
    // has with no jobs placed. Violations are counted by kind, which gives at most four log lines
    // however many blocks are wrong.
    const int Max = idleState.BlockFreeCount(B);
    if (State.BlockFreeCount(B) < 0)
      FreeNeg++;
    if (State.BlockFreeCount(B) > Max)
      FreeMax++;
    if (State.BlockIntFragCount(B) < 0)
      FragNeg++;
    if (State.BlockIntFragCount(B) > Max)
      FragMax++;
  }
  if (FreeNeg > 0)
    KLOG(1, fSTRUCT, klERROR, "FreeCount < 0 on %s blocks\n", FreeNeg);
  if (FreeMax > 0)
    KLOG(1, fSTRUCT, klERROR, "FreeCount > Max on %s blocks\n", FreeMax);
  if (FragNeg > 0)
    KLOG(1, fSTRUCT, klERROR, "IntFragCount < 0 on %s blocks\n", FragNeg);
  if (FragMax > 0)
    KLOG(1, fSTRUCT, klERROR, "IntFragCount > Max on %s blocks\n", FragMax);
}

TorusNodeSet Cray3DTorusNodeAlloc::GetDownNodes() const
{
  TorusNodeSet Down;
  // Service nodes are not in allComputeNodes, so they are not reported as down.
  for (TorusNode *N : allComputeNodes)
    if (presentState.NodeDown(N))
      Down.insert(N);
  return Down;
}

TorusNodeSet Cray3DTorusNodeAlloc::GetUsableNodes(const TorusShape &Shape,
                                                  const TorusLocation &Location,
                                                  const TorusState &State) const
{
  TorusNodeSet Nodes;
  // A location without a torus (None) has no positions to visit.
  if (nodeByLoc == nullptr || Location.systemShape != systemShape)
    return Nodes;
  for (int X = 0; X < Shape.x; X++)
    for (int Y = 0; Y < Shape.y; Y++)
      for (int Z = 0; Z < Shape.z; Z++) {
        TorusNode *N = nodeByLoc[Location.Translated(X, Y, Z).Index()];
        // Only NodeDown filters here; whether a node is busy is not asked.
        if (N != nullptr && !State.NodeDown(N))
          Nodes.insert(N);
      }
  return Nodes;
}

std::vector<TorusPlacedShape> Cray3DTorusNodeAlloc::NodeSetToPlacedShapes(const TorusNodeSet &Nodes) const
{
  std::vector<TorusPlacedShape> Shapes;
  Shapes.reserve(Nodes.size());
  // One single-node shape for each node; neighbours are not merged into larger boxes.
  for (const TorusNode *N : Nodes)
    Shapes.emplace_back(nodeShape, N->location);
  return Shapes;
}

TorusNode *Cray3DTorusNodeAlloc::GetNode(const std::string &Id) const
{
  auto It = nodeById.find(Id);
  return (It == nodeById.end()) ? nullptr : It->second;
}

const std::vector<int> &Cray3DTorusNodeAlloc::BlockChains()
{
  const size_t Positions = (systemShape == TorusShape::None()) ? 0 : (size_t)systemShape.Volume();
  // The table is built on first use, and its size tells whether it is there. With no torus
  // configured the expected size is 0 and the empty table is returned.
  if (blockChains.size() == Positions * blockDepth)
    return blockChains;
  blockChains.assign(Positions * blockDepth, -1);
  for (size_t P = 0; P < Positions; P++) {
    const TorusNode *N = (nodeByLoc != nullptr) ? nodeByLoc[P] : nullptr;
    int D = 0;
    // Position P owns the blockDepth entries from P * blockDepth on, filled from its smallest
    // block up to the root. With a depth of 5, position 3 would use entries 15 to 19. A shorter
    // chain keeps -1 in the rest, so a reader must stop there.
    for (const TorusBlock *B = (N != nullptr) ? N->block : nullptr; B != nullptr && D < blockDepth;
         B = B->parent)
      blockChains[P * blockDepth + (size_t)D++] = B->index;
  }
  return blockChains;
}

void Cray3DTorusNodeAlloc::NLToNodes(const knl_t *NL, std::vector<TorusNode *> &Out,
                                     std::vector<int> *Positions)
{
  Out.clear();
  if (Positions != nullptr)
    Positions->clear();
  const size_t Count = (systemShape == TorusShape::None()) ? 0 : (size_t)systemShape.Volume();
  // The marks are a member kept between calls to avoid clearing the whole table each time. They
  // must be all zero on entry, and two calls may not overlap.
  if (nodeSeenScratch.size() != Count)
    nodeSeenScratch.assign(Count, 0);
  knode_t *N = nullptr;
  for (int I = 0; NL != nullptr && KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++) {
    if (N == nullptr)
      continue;
    int Position = -1;
    TorusNode *TN = SlotNode(N, &Position);
    // Unknown nodes and repeats are dropped. Out keeps the order of the list, and Positions, when
    // wanted, runs parallel to it.
    if (TN == nullptr || Position < 0 || (size_t)Position >= Count ||
        nodeSeenScratch[Position] != 0)
      continue;
    nodeSeenScratch[Position] = 1;
    Out.push_back(TN);
    if (Positions != nullptr)
      Positions->push_back(Position);
  }
  // Takes back just the marks set above, so the cost follows the list and not the torus. This
  // works because SlotNode gives the same position as Index().
  for (const TorusNode *TN : Out)
    nodeSeenScratch[TN->Index()] = 0;
}

knode_t *Cray3DTorusNodeAlloc::LiveNode(const TorusNode *TN) const
{
  if (TN == nullptr || TN->kuvoNode == nullptr)
    return nullptr;
  // The slot is read before the record: a removed node's record is never touched.
  knode_t *N = KNodeTableGet(TN->kuvoSlot);
  // The slot may since have been emptied or given to another node. Comparing pointers first also
  // rules out a null N before its name is read; the name then catches a record reused for a
  // different node.
  if (N != TN->kuvoNode || TN->nodeId != N->Name)
    return nullptr;
  return N;
}

TorusNode *Cray3DTorusNodeAlloc::SlotNode(const knode_t *N, int *Position) const
{
  // N must not be null. A slot counts only if it still holds this very record; otherwise the
  // lookup by name decides, which also covers nodes that have no slot. An unknown node gives null
  // and position -1.
  if (N->Index >= 0 && (size_t)N->Index < nodeBySlot.size()) {
    const TorusSlot &S = nodeBySlot[N->Index];
    if (S.kuvoNode == N && S.node != nullptr) {
      *Position = S.position;
      return S.node;
    }
  }
  TorusNode *TN = GetNode(N->Name);
  *Position = (TN != nullptr) ? TN->Index() : -1;
  return TN;
}

TorusNodeSet Cray3DTorusNodeAlloc::NLToNodeSet(const knl_t *NL) const
{
  // Gathered first and sorted, so that the set is built in one linear pass.
  std::vector<TorusNode *> Found;
  knode_t *N = nullptr;
  for (int I = 0; NL != nullptr && KNLGetNodeAtIndex(NL, I, &N) == SUCCESS; I++) {
    if (N == nullptr)
      continue;
    // The slot table answers without a name lookup when it still holds this very node.
    int Position = -1;
    TorusNode *TN = SlotNode(N, &Position);
    if (TN != nullptr)
      Found.push_back(TN);
  }
  std::sort(Found.begin(), Found.end(), CompareTorusNodes());
  // Repeats were not filtered in the loop; the set keeps one of each.
  return TorusNodeSet(Found.begin(), Found.end());
}
