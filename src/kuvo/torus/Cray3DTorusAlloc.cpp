// Node selection inside the boxes the fit search chose: which nodes of each requirement's box
// run the job (busy), which are held without use (idle), and how many positions are service
// or down positions.
#include "Cray3DTorusNodeAlloc.h"

#include "KLog.h"
#include "TorusReqFit.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Turns a chosen fit into concrete node sets for each requirement of a job. The fit is stored on
// the job first, because the passes that follow work from each requirement's location and shape.
// One of three passes then walks the requirements, by host list, by Z-pencil or by default, and
// fills their busy and idle sets and their counts of service and down nodes. A pass stops at the
// first requirement that cannot get its nodes, and the placement info of the whole job is then
// cleared.
void Cray3DTorusNodeAlloc::AllocateJob(TorusJob *Job, const TorusJobFit &Fit,
                                       const TorusState &State)
{
  if (Job == nullptr)
    return;
  KLOG(7, fSTRUCT, klTRACE3, "AllocateJob(%s)\n", Job->ToString());
  Job->SetPlacementInfo(Fit);
  bool OK;
  if (Job->HasHostList())
    OK = AllocateJobHostlist(Job, State);
  else if (Job->IsTopaware())
    OK = AllocateJobTopaware(Job, State);
  else
    OK = AllocateJobDefault(Job, State);
  if (!OK) {
    KLOG(1, fSTRUCT, klERROR, "%s: allocation failed\n", Job->ToString());
    Job->ClearPlacementInfo();
  }
}

bool Cray3DTorusNodeAlloc::AllocateJobDefault(TorusJob *Job, const TorusState &State)
{
  for (TorusJob::Req &R : Job->Reqs())
    if (!AllocateReqDefault(R, State))
      return false;
  return true;
}

bool Cray3DTorusNodeAlloc::AllocateJobTopaware(TorusJob *Job, const TorusState &State)
{
  for (TorusJob::Req &R : Job->Reqs()) {
    // A requirement without a Z-pencil demand would hold its whole box idle.
    const bool OK = (R.nodesPerZPencil > 0) ? AllocateReqTopaware(R, State)
                                            : AllocateReqDefault(R, State);
    if (!OK)
      return false;
  }
  return true;
}

// Only the first requirement is bound to the host list. Later ones are filled by their own
// Z-pencil demand, or by the default walk if they have none.
bool Cray3DTorusNodeAlloc::AllocateJobHostlist(TorusJob *Job, const TorusState &State)
{
  bool First = true;
  for (TorusJob::Req &R : Job->Reqs()) {
    bool OK;
    if (First)
      OK = AllocateReqHostlist(Job, R, State);
    else if (R.nodesPerZPencil > 0)
      OK = AllocateReqTopaware(R, State);
    else
      OK = AllocateReqDefault(R, State);
    First = false;
    if (!OK)
      return false;
  }
  return true;
}

// Walks the box one chassis at a time, so busy nodes fill up a chassis before the next is started.
// Once nodeCount is met, the remaining usable nodes in the box are held idle.
bool Cray3DTorusNodeAlloc::AllocateReqDefault(TorusJob::Req &R, const TorusState &State) const
{
  // Without a node table or a placement, only a requirement that asks for no nodes counts as
  // satisfied.
  if (nodeByLoc == nullptr || !R.Placed())
    return R.nodeCount <= 0;
  int Remain = R.nodeCount;
  const int LX = R.location.x, LY = R.location.y, LZ = R.location.z;
  const TorusShape &S = R.shape;
  // The walk starts on a chassis boundary, which may lie before the box. With a chassis height of
  // 4 and LY = 6, CY starts at 4 and the bounds test below skips rows 4 and 5.
  for (int CY = LY - LY % chassisShape.y; CY < LY + S.y; CY += chassisShape.y)
    for (int CX = LX; CX < LX + S.x; CX++)
      for (int CZ = LZ - LZ % chassisShape.z; CZ < LZ + S.z; CZ += chassisShape.z)
        for (int Z = 0; Z < chassisShape.z; Z++)
          for (int Y = 0; Y < chassisShape.y; Y++) {
            if (CY + Y < LY || CY + Y >= LY + S.y || CZ + Z < LZ || CZ + Z >= LZ + S.z)
              continue;
            TorusNode *N = nodeByLoc[TorusLocation(systemShape, CX, CY + Y, CZ + Z).Index()];
            if (N == nullptr)
              continue;
            // The service test comes first, so a service node that is also down is counted once,
            // as service.
            if (N->ServiceNode()) {
              KLOG(9, fSTRUCT, klDEBUG, "skipping %s\n", N->ToString());
              R.serviceNodeCount++;
            } else if (State.NodeDown(N)) {
              KLOG(9, fSTRUCT, klDEBUG, "skipping %s (down)\n", N->ToString());
              R.downNodeCount++;
            } else if (Remain > 0) {
              KLOG(9, fSTRUCT, klDEBUG, "allocating %s (busy)\n", N->ToString());
              R.busyNodes.insert(N);
              Remain--;
            } else {
              KLOG(9, fSTRUCT, klDEBUG, "allocating %s (idle)\n", N->ToString());
              R.idleNodes.insert(N);
            }
          }
  return Remain <= 0;
}

// Uses a node only together with its neighbour in Y, and takes at most nodesPerZPencil busy nodes
// from each Z column. With nodeCount 8, nodesPerZPencil 4 and a 1x2x6 box of usable pairs, both
// columns give 4 busy and 2 idle nodes.
bool Cray3DTorusNodeAlloc::AllocateReqTopaware(TorusJob::Req &R, const TorusState &State) const
{
  if (nodeByLoc == nullptr || !R.Placed())
    return R.nodeCount <= 0;
  int Remain = R.nodeCount;
  const TorusShape &S = R.shape;
  for (int X = 0; X < S.x; X++)
    for (int Y = 0; Y < S.y; Y++) {
      int Pencil = 0;
      for (int Z = 0; Z < S.z; Z++) {
        const TorusLocation L = R.location.Translated(X, Y, Z);
        // Pairs are an even row and the odd row after it: y = 4 looks at 5, and y = 5 looks back
        // at 4.
        const TorusLocation P = L.Translated(0, (L.y % 2 != 0) ? -1 : 1, 0);
        TorusNode *N = nodeByLoc[L.Index()];
        const TorusNode *PN = nodeByLoc[P.Index()];
        if (N == nullptr || PN == nullptr)
          continue;
        // A service partner rules the node out too, and the position is counted as service even if
        // the node itself is a compute node.
        if (N->ServiceNode() || PN->ServiceNode()) {
          KLOG(9, fSTRUCT, klDEBUG, "skipping %s\n", N->ToString());
          R.serviceNodeCount++;
        } else if (State.NodeDown(N)) {
          KLOG(9, fSTRUCT, klDEBUG, "skipping %s (down)\n", N->ToString());
          R.downNodeCount++;
        } else if (State.NodeDown(PN)) {
          // The node is up but its partner is down, so it cannot run the job and is held idle
          // instead.
          KLOG(9, fSTRUCT, klDEBUG, "allocating %s (idle, not usable by Topaware)\n",
               N->ToString());
          R.idleNodes.insert(N);
        } else if (Remain > 0 && Pencil < R.nodesPerZPencil) {
          KLOG(9, fSTRUCT, klDEBUG, "allocating %s (busy)\n", N->ToString());
          R.busyNodes.insert(N);
          Pencil++;
          Remain--;
        } else {
          KLOG(9, fSTRUCT, klDEBUG, "allocating %s (idle)\n", N->ToString());
          R.idleNodes.insert(N);
        }
      }
      // A short column is only logged; the result depends on the total in Remain.
      if (Pencil < R.nodesPerZPencil)
        KLOG(1, fSTRUCT, klERROR, "found %s < %s usable nodes in Z pencil starting at %s\n",
             Pencil, R.nodesPerZPencil, R.location.Translated(X, Y, 0).ToString());
    }
  return Remain <= 0;
}

// Host-list nodes in the box become busy and other usable ones idle. A listed node that is down
// fails the requirement at once, since no other node may replace it.
bool Cray3DTorusNodeAlloc::AllocateReqHostlist(const TorusJob *Job, TorusJob::Req &R,
                                               const TorusState &State) const
{
  if (nodeByLoc == nullptr || !R.Placed())
    return R.nodeCount <= 0;
  // Without a job behind the record the set is empty, so nothing counts as listed.
  const TorusNodeSet Hosts =
      (Job->KuvoJob() != nullptr) ? NLToNodeSet(&Job->KuvoJob()->ReqHList) : TorusNodeSet();
  int Remain = R.nodeCount;
  const TorusShape &S = R.shape;
  for (int X = 0; X < S.x; X++)
    for (int Y = 0; Y < S.y; Y++)
      for (int Z = 0; Z < S.z; Z++) {
        TorusNode *N = nodeByLoc[R.location.Translated(X, Y, Z).Index()];
        if (N == nullptr)
          continue;
        const bool Listed = Hosts.count(N) != 0;
        if (N->ServiceNode()) {
          KLOG(9, fSTRUCT, klDEBUG, "skipping %s\n", N->ToString());
          R.serviceNodeCount++;
        } else if (!State.NodeDown(N)) {
          if (Listed) {
            R.busyNodes.insert(N);
            // Not capped: each listed node that is up becomes busy. Three such nodes for a
            // nodeCount of 2 leave Remain at -1, which still passes the final test.
            Remain--;
          } else {
            R.idleNodes.insert(N);
          }
        } else if (!Listed) {
          KLOG(9, fSTRUCT, klDEBUG, "skipping %s (down)\n", N->ToString());
          R.downNodeCount++;
        } else {
          KLOG(9, fSTRUCT, klDEBUG, "%s: required node %s is down\n", Job->ToString(),
               N->ToString());
          return false;
        }
      }
  return Remain <= 0;
}
