// The fit search: block, Z-column and route-through tests of one box at one location, the
// location sweep on the client thread pool (ShapeFitter), the search over all requirements
// of a job (FindFit), and the two steps that prepare the eligible nodes of a requirement
// (RemoveIdleOverlap, ZapPreemptees).
//
// In the sweep, chunks of locations read the allocator, the job and a working state and merge
// their best placement under the sweep's mutex; equal costs go to the earlier location, so the
// placement does not depend on the number of workers.
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>
#include <set>

#include "KLog.h"
#include "KNL.h"
#include "KRsvAccess.h"
#include "KRsvTable.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUThreadPool.h"
#include "TorusReqFit.h"
#include "TorusShapeFitter.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// "jobid:index": how log lines name a requirement.
static std::string __CTFitLabel(const TorusJob *Job, const TorusReqFit &Fit)
{
  // A search without a job is labelled NULL, so callers may log before they know whether there is
  // one.
  return ((Job != nullptr) ? Job->JobID() : std::string("NULL")) + ":" +
         std::to_string(Fit.reqIndex);
}

// A job is placed as a whole: one requirement without a location makes the answer false. With no
// requirements in the list it is true.
bool TorusJobFit::FoundFit() const
{
  for (const TorusReqFit &F : reqFits)
    if (F.location == TorusLocation::None())
      return false;
  return true;
}

// Gives shape@location for each requirement, joined by plus signs in the order of reqFits, or an
// empty string if the job is not fully placed.
std::string TorusJobFit::ToString() const
{
  if (!FoundFit())
    return "";
  std::string S;
  for (size_t I = 0; I < reqFits.size(); I++) {
    if (I > 0)
      S += "+";
    S += reqFits[I].shape.ToString() + "@" + reqFits[I].location.ToString();
  }
  return S;
}

// Turns the reason bits into text joined by commas. A value of 3 gives both the unavailable and
// the ineligible text, but with a higher bit set as well those two are dropped. Zero gives an
// empty string, which DiagnoseNoFit prints as unknown.
std::string Cray3DTorusNodeAlloc::NoFitReasonsToString(unsigned Reasons)
{
  static const std::pair<unsigned, const char *> Texts[] = {
      {NoFitUnavailable, "candidate placements overlap unavailable nodes"},
      {NoFitIneligible, "candidate placements overlap ineligible nodes"},
      {NoFitRouteThrough, "other jobs route communication through candidate placements"},
      {NoFitShadowTooShort, "no candidate placement meets LARGEJOBSHADOW limit"},
      {NoFitInadequateNodes, "no candidate placement has enough usable nodes"},
      {NoFitGeoMaxIntFrag, "no candidate placement meets GEOMAXINTFRAG limit"},
      {NoFitZPencil, "no candidate placement meets z-pencil requirements"},
      {NoFitRouteThroughOther,
       "candidate placements route communication through other jobs or reservations"}};
  // Any other reason explains a refusal better than a busy or ineligible block.
  if (Reasons > 3)
    Reasons &= ~3u;
  std::string S;
  for (const auto &[Bit, Text] : Texts) {
    if ((Reasons & Bit) == 0)
      continue;
    if (!S.empty())
      S += ", ";
    S += Text;
  }
  return S;
}

// Finds the block of exactly this shape that starts at L. Null means that there is none, and
// TryFit then goes on to the next smaller shape. If two configured shapes are equal, the larger
// kind is taken because it is tested first.
const TorusBlock *Cray3DTorusNodeAlloc::BlockAt(const TorusShape &Shape,
                                                const TorusLocation &L) const
{
  const std::vector<TorusBlock *> *V = nullptr;
  if (Shape == chassisShape)
    V = &chassisBlockAt;
  else if (Shape == bladeShape)
    V = &bladeBlockAt;
  else if (Shape == geminiShape)
    V = &geminiBlockAt;
  else if (Shape == nodeShape)
    V = &nodeBlockAt;
  // An index is only meaningful within one system shape, so a location made for another torus is
  // refused before its index is used.
  if (V == nullptr || L.systemShape != systemShape)
    return nullptr;
  const int I = L.Index();
  return (I >= 0 && (size_t)I < V->size()) ? (*V)[I] : nullptr;
}

// Accepts or refuses a block as a whole from its counters, without visiting nodes, and adds the
// reason for a refusal to Fit. The tests run in order and the first failure ends them, so one call
// adds one reason at most.
bool Cray3DTorusNodeAlloc::BlockAvailableForJob(const TorusJob *Job, const TorusBlock *B,
                                                TorusReqFit &Fit, const TorusState &State) const
{
  // Full is what the block offers when idle, not its volume. With 8 nodes free when idle, 7 free
  // now is a refusal. A block with Full at 0 passes the first two tests and simply adds no nodes
  // to the placement.
  const int Full = idleState.BlockFreeCount(B);
  if (State.BlockFreeCount(B) < Full) {
    KLOG(9, fSTRUCT, klDEBUG, "%s: unavailable for %s (not empty)\n", B->ToString(),
         __CTFitLabel(Job, Fit));
    Fit.noFitReason |= NoFitUnavailable;
    return false;
  }
  if (State.BlockEligibleCount(B) < Full) {
    KLOG(9, fSTRUCT, klDEBUG, "%s: unavailable for %s (not eligible)\n", B->ToString(),
         __CTFitLabel(Job, Fit));
    Fit.noFitReason |= NoFitIneligible;
    return false;
  }
  if (State.BlockRouteThroughCount(B) >= 1) {
    // Traffic of other jobs runs through this block, which only a low-communication job may share;
    // a search without a job is treated as not low.
    if (Job == nullptr || !Job->IsLowComm()) {
      KLOG(9, fSTRUCT, klDEBUG, "%s: unavailable for %s (subject to route-through)\n",
           B->ToString(), __CTFitLabel(Job, Fit));
      Fit.noFitReason |= NoFitRouteThrough;
      return false;
    }
    // Even such a job must be done before the block's shadow ends. Starting at 1000 with 600
    // seconds requested it ends at 1600, so a shadow of 1500 refuses it and one of 1600 does not.
    const long End = (long)State.Timestamp() + Job->RequestedTime();
    if (End > State.BlockLargeJobShadow(B)) {
      KLOG(9, fSTRUCT, klDEBUG, "%s: unavailable for %s (large job shadow too short)\n",
           B->ToString(), __CTFitLabel(Job, Fit));
      Fit.noFitReason |= NoFitShadowTooShort;
      return false;
    }
  }
  KLOG(9, fSTRUCT, klDEBUG, "%s: available for %s\n", B->ToString(), __CTFitLabel(Job, Fit));
  return true;
}

// Tests whether each column of the box along z has the demanded number of usable nodes. A demand
// of zero or less accepts the box at once.
bool Cray3DTorusNodeAlloc::CheckZPencils(TorusReqFit &Fit, const TorusState &State) const
{
  if (Fit.nodesPerZPencil <= 0)
    return true;
  {
    // The chunks of a sweep run this at the same time, so the shared counter needs the lock even
    // though the method is const.
    std::lock_guard<std::mutex> Lock(statsMutex);
    stats.countCheckZPencils++;
  }
  const TorusShape &S = Fit.shape;
  // A quick test before the columns are walked: 2 by 4 columns with 3 nodes each hold 24, so a
  // request for 30 cannot be met. The product is computed in 64 bits to avoid overflow.
  if ((int64_t)S.x * S.y * Fit.nodesPerZPencil < Fit.nodeCount) {
    Fit.noFitReason |= NoFitInadequateNodes;
    return false;
  }
  // Availability is not asked here because TryFit has already accepted the blocks of the box.
  auto Usable = [&](const TorusNode *N) {
    return N != nullptr && !N->ServiceNode() && !State.NodeDown(N);
  };
  for (int I = 0; I < S.x; I++)
    for (int J = 0; J < S.y; J++) {
      int Count = 0;
      for (int Z = 0; Z < S.z && Count < Fit.nodesPerZPencil; Z++) {
        const TorusLocation P = Fit.location.Translated(I, J, Z);
        // Positions count in pairs along y: an odd y looks at the one below and an even y at the
        // one above, so 4 and 5 are partners. A node counts only if its partner is usable too,
        // even when the partner lies outside the box.
        const TorusLocation Q = P.Translated(0, (P.y % 2 != 0) ? -1 : 1, 0);
        if (Usable(nodeByLoc[P.Index()]) && Usable(nodeByLoc[Q.Index()]))
          Count++;
      }
      if (Count < Fit.nodesPerZPencil) {
        Fit.noFitReason |= NoFitZPencil;
        return false;
      }
    }
  return true;
}

// Refuses a box whose traffic would pass through nodes that other reservations hold during the
// job's time. A job that communicates only locally has no such traffic, so it passes and its gap
// count is left alone.
bool Cray3DTorusNodeAlloc::CheckRouteThroughNodes(const TorusJob *Job, TorusReqFit &Fit,
                                                  const TorusState &State) const
{
  if (Job != nullptr && Job->IsLocalComm())
    return true;
  const TorusNodeSet Gap = GetRouteThroughNodes(Fit.shape, Fit.location, State);
  Fit.gapNodeCount = (int)Gap.size();
  if (Gap.empty())
    return true;

  const unsigned long Start = State.Timestamp();
  // A search without a job is tested for one second, and a negative requested time counts as zero.
  const unsigned long End = Start + (unsigned long)std::max((Job != nullptr) ? Job->RequestedTime() : 1L, 0L);
  std::vector<const krsv_t *> Overlapping;
  for (const TorusRsvEvent &E : GetRsvEvents(false)) {
    // The walk depends on events in order of time. For a window from 1000 to 1600, a reservation
    // from 200 to 900 is added and removed again, one from 900 to 1200 stays, and a start at 1700
    // ends the walk.
    if (E.time > End)
      break;
    if (E.type == kreStart) {
      // Each reservation is kept once, even if it has several start events.
      if (std::find(Overlapping.begin(), Overlapping.end(), E.kuvoRsv) == Overlapping.end())
        Overlapping.push_back(E.kuvoRsv);
    } else if (E.type == kreEnd && E.time <= Start) {
      Overlapping.erase(std::remove(Overlapping.begin(), Overlapping.end(), E.kuvoRsv),
                        Overlapping.end());
    }
  }
  TorusNodeSet RsvNodes;
  for (const krsv_t *R : Overlapping) {
    if (R->J != nullptr) {
      const TorusJob *Other = GetJob(R->J->Name);
      // Low-communication jobs accept foreign traffic, in line with BlockAvailableForJob, so their
      // nodes do not block the route.
      if (Other == nullptr || Other->IsLowComm())
        continue;
      for (const TorusJob::Req &OR : Other->Reqs()) {
        RsvNodes.insert(OR.busyNodes.begin(), OR.busyNodes.end());
        RsvNodes.insert(OR.idleNodes.begin(), OR.idleNodes.end());
      }
    } else {
      TorusNodeSet NS = NLToNodeSet(&R->NL);
      RsvNodes.insert(NS.begin(), NS.end());
    }
  }
  // Shared gathers the names for the log line and also gives the answer: empty means no conflict.
  std::string Shared;
  for (TorusNode *N : Gap)
    if (RsvNodes.count(N) != 0)
      Shared += " " + N->nodeId;
  if (Shared.empty())
    return true;
  KLOG(7, fSTRUCT, klTRACE3, "%s: %s@%s will not work due to reservation overlap with gap nodes: %s\n",
       (Job != nullptr) ? Job->JobID() : std::string("NULL"), Fit.shape.ToString(),
       Fit.location.ToString(), Shared);
  Fit.noFitReason |= NoFitRouteThroughOther;
  return false;
}

// Covers the box at Fit.location with the largest blocks that line up, so that most of the work is
// done on block counters. On success Fit has its idle and gap counts; on failure it has the
// reason.
bool Cray3DTorusNodeAlloc::TryFit(const TorusJob *Job, TorusReqFit &Fit,
                                  const TorusState &State) const
{
  KLOG(7, fSTRUCT, klTRACE3, "TryFit(%s, %s@%s, npz=%s)\n", __CTFitLabel(Job, Fit),
       Fit.shape.ToString(), Fit.location.ToString(), Fit.nodesPerZPencil);
  const TorusShape &S = Fit.shape;
  // This has to come first, since the walk and the division by the volume below need a real box.
  if (!FitHasBox(Fit)) {
    Fit.noFitReason |= NoFitInadequateNodes;
    return false;
  }
  // Counts down the nodes still wanted. Asking for 20 and accepting three blocks of 8 leaves -4,
  // which means 4 idle nodes.
  int Remain = Fit.nodeCount;
  int XStep = 1;
  for (int X = 0; X < S.x; X += XStep) {
    int YStep = 1;
    for (int Y = 0; Y < S.y; Y += YStep) {
      int ZStep = 1;
      for (int Z = 0; Z < S.z; Z += ZStep) {
        const TorusLocation P = Fit.location.Translated(X, Y, Z);
        const TorusBlock *B = nullptr;
        // A chassis block is used only if it starts on its own grid and lies wholly inside the
        // box. With a chassis y of 4 and a box y of 6, the rows from Y = 4 on need smaller blocks,
        // or nodes outside the box would be counted.
        if (P.y % chassisShape.y == 0 && P.z % chassisShape.z == 0 && Y + chassisShape.y <= S.y &&
            Z + chassisShape.z <= S.z)
          B = BlockAt(chassisShape, P);
        if (B == nullptr && P.y % bladeShape.y == 0 && Y + bladeShape.y <= S.y)
          B = BlockAt(bladeShape, P);
        if (B == nullptr && P.y % geminiShape.y == 0 && Y + geminiShape.y <= S.y)
          B = BlockAt(geminiShape, P);
        if (B == nullptr)
          B = BlockAt(nodeShape, P);
        if (B == nullptr) { // no block tree here: nothing usable
          Fit.noFitReason |= NoFitInadequateNodes;
          return false;
        }
        if (!BlockAvailableForJob(Job, B, Fit, State))
          return false;
        KLOG(9, fSTRUCT, klDEBUG, "%s is available, remain=%s\n", B->ToString(), Remain);
        Remain -= State.BlockFreeCount(B);
        // Each step is the size of the block just tested, so the walk moves past it and does not
        // count its nodes again.
        ZStep = B->shape.z;
        YStep = B->shape.y;
        XStep = B->shape.x;
      }
    }
  }
  if (Remain > 0) {
    Fit.noFitReason |= NoFitInadequateNodes;
    return false;
  }
  Fit.idleNodeCount = -Remain;
  // The limit applies to requested geometries alone. Continuing the numbers above, 4 idle nodes in
  // a volume of 24 are 16.67%, which a limit of 10 refuses.
  if (Job != nullptr && Job->HasExplicitGeometry() &&
      Fit.idleNodeCount * 100.0 / (double)S.Volume() > config.geoMaxIntFrag) {
    Fit.noFitReason |= NoFitGeoMaxIntFrag;
    return false;
  }
  // The route test comes last, so the walk over the reservation events is done only for a box that
  // has passed the other tests.
  return CheckZPencils(Fit, State) && CheckRouteThroughNodes(Job, Fit, State);
}

// Candidate coordinates along one axis of D positions for an extent E: only 0 when the box
// spans the axis, else every Step-th position.
static void __CTFitAxis(int D, int E, int Step, std::vector<int> &Out)
{
  Out.clear();
  if (E >= D) {
    Out.push_back(0);
    return;
  }
  // Starts near the end of the axis are included, as the box may wrap round the torus. An axis of
  // 10 with a step of 4 gives 0, 4 and 8.
  for (int V = 0; V < D; V += Step)
    Out.push_back(V);
}

// Tries one shape at its possible locations and replaces Fit with the result. The return value is
// false when no location was found, and Fit then has no location but does have the reasons.
bool Cray3DTorusNodeAlloc::FitShape(const TorusJob *Job, TorusReqFit &Fit,
                                    const TorusState &State)
{
  KLOG(7, fSTRUCT, klTRACE3, "FitShape(%s, %s)\n", __CTFitLabel(Job, Fit), Fit.shape.ToString());
  const int64_t Began = GetCpuTime();
  const TorusShape &S = Fit.shape;
  ShapeFitter::TorusLocations Locations;
  // An allocator that is not configured or a shape larger than the torus leaves the list empty,
  // and that is handled as a plain no-fit below.
  if (IsConfigured() && S.x > 0 && S.y > 0 && S.z > 0 && S.x <= systemShape.x &&
      S.y <= systemShape.y && S.z <= systemShape.z) {
    if (Fit.explicitLoc != TorusLocation::None()) {
      Locations.emplace_back(systemShape, Fit.explicitLoc.x, Fit.explicitLoc.y,
                             Fit.explicitLoc.z);
    } else {
      std::vector<int> Xs, Ys, Zs;
      __CTFitAxis(systemShape.x, S.x, 1, Xs);
      // Larger extents are tried on a coarser grid, which keeps the sweep short. In y, an extent
      // of 6 moves by 4, one of 3 by 2 and one of 1 by 1; in z, an extent of 8 on an axis of 24
      // tries 0, 8 and 16.
      __CTFitAxis(systemShape.y, S.y, (S.y >= 4) ? 4 : (S.y >= 2) ? 2 : 1, Ys);
      __CTFitAxis(systemShape.z, S.z, (S.z >= 8) ? 8 : 1, Zs);
      Locations.reserve(Xs.size() * Ys.size() * Zs.size());
      for (int X : Xs)
        for (int Y : Ys)
          for (int Z : Zs)
            Locations.emplace_back(systemShape, X, Y, Z);
    }
  }
  if (Locations.empty()) {
    // A shape that cannot lie inside the torus never fits.
    Fit.location = TorusLocation::None();
    Fit.noFitReason |= NoFitInadequateNodes;
  } else {
    ShapeFitter Fitter(this, Job, State, Fit, Locations);
    // The call returns only after its queued chunks are done, so no worker is still running when
    // Fit is overwritten and Fitter goes out of scope.
    Fit = Fitter.FitShape();
  }
  const int64_t Spent = GetCpuTime() - Began;
  {
    std::lock_guard<std::mutex> Lock(statsMutex);
    stats.timeFitShape += (Spent > 0) ? Spent : 0;
    stats.countFitShape++;
  }
  return Fit.location != TorusLocation::None();
}

// bestIter starts one past the last index, so it ranks behind any real location when costs are
// equal.
ShapeFitter::ShapeFitter(const Cray3DTorusNodeAlloc *NodeAlloc, const TorusJob *Job,
                         const TorusState &State, const TorusReqFit &ReqFit,
                         const TorusLocations &Locations)
    : nodeAlloc(NodeAlloc), job(Job), state(State), reqFit(ReqFit), locations(Locations),
      bestFit(ReqFit, false), bestIter(Locations.size())
{
}

// A dropped request (the pool stopped before running it): the caller tests its chunk.
static void *__CTFitDiscard(void *Data);

// Splits the locations into chunks for the pool, waits for them, and tests on its own thread
// whatever the pool did not run. With fewer than two idle threads or two locations the calling
// thread does everything.
TorusReqFit ShapeFitter::FitShape()
{
  activeThreads = 0;
  std::vector<std::pair<size_t, int>> Leftover;
  const int Idle = KTPGetAvailableThreadCount(ClientThreadPool);
  const size_t N = locations.size();
  bool Queued = false;
  if (ClientThreadPool != nullptr && Idle >= 2 && N >= 2) {
    // The lock is held while chunks are queued, so a quick worker cannot count down before its own
    // chunk has been counted. The wait below releases it.
    std::unique_lock<std::mutex> Lock(activeThreadsMutex);
    // Rounds up so that no location is left over: 10 locations on 4 idle threads give (10 + 3) / 4
    // = 3 per chunk, that is 3, 3, 3 and 1.
    const size_t Per = (N + (size_t)Idle - 1) / (size_t)Idle;
    for (size_t First = 0; First < N; First += Per) {
      const int Count = (int)std::min(Per, N - First);
      // A queued record belongs to the request and is deleted by the worker or by __CTFitDiscard.
      // A refused one is still ours and is deleted below.
      auto *D = new ThreadData{this, First, Count};
      if (KTPAddRequest(ClientThreadPool, 0, &ShapeFitter::TestLocations, D, __CTFitDiscard) ==
          SUCCESS) {
        activeThreads++;
        Queued = true;
      } else {
        // Refused: tested by this thread once the queued chunks are done.
        delete D;
        Leftover.emplace_back(First, Count);
      }
    }
    // Workers use this object until they have counted down, so returning earlier would leave them
    // with a dead object.
    if (Queued)
      threadsFinished.wait(Lock, [this] { return activeThreads == 0; });
    Leftover.insert(Leftover.end(), discarded.begin(), discarded.end());
    discarded.clear();
  } else {
    Leftover.emplace_back(0, (int)N);
  }
  // These chunks go through the same merge as the pool's, so a refused or dropped request changes
  // where the work is done but loses no location.
  for (const auto &[First, Count] : Leftover)
    TestLocations(First, Count);
  std::lock_guard<std::mutex> Lock(bestFitMutex);
  return bestFit;
}

void ShapeFitter::TestLocations(size_t First, int Count)
{
  TorusReqFit ThreadBest(reqFit, false);
  // An index past the end marks that nothing has been found yet.
  size_t ThreadIter = locations.size();
  // One attempt record for the whole chunk, reset for each location: its cost terms keep
  // their storage, so testing a location allocates nothing.
  TorusReqFit Try(reqFit, false);
  for (size_t I = First; I < First + (size_t)Count && I < locations.size(); I++) {
    Try.location = locations[I];
    Try.idleNodeCount = 0;
    Try.gapNodeCount = 0;
    Try.noFitReason = 0;
    if (nodeAlloc->TryFit(job, Try, state)) {
      KLOG(9, fSTRUCT, klDEBUG, "%s:%s considering placement %s@%s\n",
           (job != nullptr) ? job->JobID() : std::string("NULL"), Try.reqIndex,
           Try.shape.ToString(), Try.location.ToString());
      nodeAlloc->GetPlacementCost(job, Try, state);
      // The comparison is strict, so within a chunk the earlier of two equal costs stays.
      if (ThreadBest.cost.value > Try.cost.value) {
        ThreadBest = Try;
        ThreadIter = I;
      }
      // This ends the current chunk only. Other chunks go on to their own first fit, and the merge
      // below still takes the cheapest of those.
      if (reqFit.any) {
        KLOG(9, fSTRUCT, klDEBUG, "%s:%s: any=true, exiting early\n",
             (job != nullptr) ? job->JobID() : std::string("NULL"), Try.reqIndex);
        break;
      }
    } else {
      ThreadBest.noFitReason |= Try.noFitReason;
    }
  }
  std::lock_guard<std::mutex> Lock(bestFitMutex);
  if (ThreadBest.location == TorusLocation::None()) {
    bestFit.noFitReason |= ThreadBest.noFitReason;
  } else if (bestFit.cost.value > ThreadBest.cost.value ||
             (bestFit.cost.value == ThreadBest.cost.value && ThreadIter < bestIter)) {
    // Equal costs go to the earlier location, so the outcome does not depend on which
    // chunk finished first.
    bestFit = ThreadBest;
    bestIter = ThreadIter;
  }
}

void *ShapeFitter::TestLocations(void *Data)
{
  auto *D = static_cast<ThreadData *>(Data);
  ShapeFitter *F = D->fitter;
  F->TestLocations(D->iter, D->count);
  delete D;
  // The count falls as the last step, after F has done its work and D is gone. Notifying under the
  // lock matters: the waiting thread cannot go on and destroy F until this function has released
  // the mutex.
  std::lock_guard<std::mutex> Lock(F->activeThreadsMutex);
  if (--F->activeThreads == 0)
    F->threadsFinished.notify_all();
  return nullptr;
}

// Called in place of the worker, so it must count the chunk down as well, or FitShape would wait
// forever.
static void *__CTFitDiscard(void *Data)
{
  auto *D = static_cast<ShapeFitter::ThreadData *>(Data);
  D->fitter->Discarded(D->iter, D->count);
  delete D;
  return nullptr;
}

void ShapeFitter::Discarded(size_t First, int Count)
{
  std::lock_guard<std::mutex> Lock(activeThreadsMutex);
  // The chunk is recorded before the count falls, under the same lock, so the woken FitShape is
  // sure to find it in the list.
  discarded.emplace_back(First, Count);
  if (--activeThreads == 0)
    threadsFinished.notify_all();
}
