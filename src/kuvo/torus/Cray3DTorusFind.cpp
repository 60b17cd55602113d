// The search over all requirements of a job (FindFit), the test whether a job's recorded
// placement still matches its node lists, and the preparation of a requirement's eligible
// nodes: nodes other reservations need during the job's window are dropped, jobs still on
// the remaining nodes are preempted in the working state.
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>
#include <vector>

#include "KLog.h"
#include "KNL.h"
#include "KRsvAccess.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "TorusReqFit.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Decides whether FindFit may reuse the recorded placement. Each requirement must have a location,
// and its busy nodes must be exactly the nodes of its list; idle nodes are not compared.
bool Cray3DTorusNodeAlloc::JobPlacementMatches(const TorusJob *Job, const knl_t *NodeLists) const
{
  if (Job == nullptr)
    return false;
  KLOG(7, fSTRUCT, klTRACE3, "JobPlacementMatches(%s)\n", Job->JobID());
  for (const TorusJob::Req &R : Job->Reqs()) {
    if (R.location == TorusLocation::None()) {
      KLOG(7, fSTRUCT, klTRACE3, "%s:%s no match: no placement information on req\n",
           Job->JobID(), R.index);
      return false;
    }
    // Without node lists the test set is empty, so only a requirement with no busy nodes can
    // match.
    const TorusNodeSet Test =
        (NodeLists != nullptr) ? NLToNodeSet(&NodeLists[R.index]) : TorusNodeSet();
    // Both sides are sets, so the order of the node list and repeated entries make no difference.
    if (Test == R.busyNodes)
      continue;
    // The bounding boxes are for the log line alone, so they are computed only when that level is
    // on.
    if (KLOGON(7, fSTRUCT)) {
      const TorusPlacedShape TB = BoundingBox(NodeSetToPlacedShapes(Test), true);
      const TorusPlacedShape RB = BoundingBox(NodeSetToPlacedShapes(R.busyNodes), true);
      KLOG(7, fSTRUCT, klTRACE3, "%s:%s no match: %s nodes in %s@%s (test) vs %s nodes in %s@%s (req)\n",
           Job->JobID(), R.index, Test.size(), TB.shape.ToString(), TB.location.ToString(),
           R.busyNodes.size(), RB.shape.ToString(), RB.location.ToString());
    }
    return false;
  }
  return true;
}

// Collects nodes that reservations of other jobs need between the state's time and the job's end
// there. Count is used for the log line only.
TorusNodeSet Cray3DTorusNodeAlloc::IdleOverlapFilter(const TorusJob *Job, size_t Count,
                                                     const TorusState &State)
{
  TorusNodeSet Filter;
  const unsigned long Start = State.Timestamp();
  // A negative requested time counts as zero, since the cast to unsigned would otherwise turn it
  // into a huge window.
  const unsigned long End = Start + (unsigned long)std::max(Job->RequestedTime(), 0L);
  KLOG(7, fSTRUCT, klTRACE3, "RemoveIdleOverlap(%s, %s nodes, %s to %s)\n", Job->JobID(), Count,
       TimeDiffStr(KSched.Time, (long)Start), TimeDiffStr(KSched.Time, (long)End));
  const kjob_t *J = Job->KuvoJob();
  krsv_t *Own = nullptr;
  if (J != nullptr && bmisset(&J->Flags, kjfRsvMap) && KRsvFind(J->Name, &Own) != SUCCESS)
    Own = nullptr;

  for (const TorusRsvEvent &E : GetRsvEvents(true)) {
    // Leaving the loop here depends on the events coming in order of time. End is exclusive: a
    // reservation starting exactly when the job ends does not conflict.
    if (E.time >= End)
      break;
    if (E.type != kreStart || E.kuvoRsv == nullptr)
      continue;
    // For a future state, a reservation that is over by Start is passed over: with Start at 5000,
    // one ending at 4000 is skipped and one ending at 6000 is kept. When Start is the current
    // time, the end time is not looked at.
    if (!(Start == (unsigned long)KSched.Time || Start < E.kuvoRsv->EndTime))
      continue;
    const kjob_t *RJ = E.kuvoRsv->J;
    const TorusJob *Other = (RJ != nullptr) ? GetJob(RJ->Name) : nullptr;
    if (Other == nullptr)
      continue;
    if (Own != nullptr &&
        KRsvCheckJAccess(Own, J, nullptr, -1, nullptr, FALSE, nullptr, nullptr, nullptr,
                         nullptr) == SUCCESS)
      continue;
    for (const TorusJob::Req &R : Other->Reqs()) {
      Filter.insert(R.idleNodes.begin(), R.idleNodes.end());
      KLOG(9, fSTRUCT, klDEBUG, "will filter %s idle nodes from %s:%s\n", R.idleNodes.size(),
           Other->JobID(), R.index);
      // Gap nodes matter only if this job would disturb the traffic or suffer from it, the other
      // job sends traffic beyond its own box, and the requirement has a placement to route from. A
      // low-communication job may use such nodes, subject to the shadow test in
      // BlockAvailableForJob.
      if (!Job->IsLowComm() && !Other->IsLocalComm() && R.Placed()) {
        const TorusNodeSet Gap = GetRouteThroughNodes(R.shape, R.location, State);
        if (!Gap.empty()) {
          Filter.insert(Gap.begin(), Gap.end());
          KLOG(9, fSTRUCT, klDEBUG, "will filter %s gap nodes from %s:%s\n", Gap.size(),
               Other->JobID(), R.index);
        }
      }
    }
  }
  return Filter;
}

void Cray3DTorusNodeAlloc::RemoveIdleOverlap(const TorusJob *Job, TorusNodeSet &Nodes,
                                             const TorusState &State)
{
  if (Job == nullptr)
    return;
  const int64_t Began = GetCpuTime();
  stats.countRemoveIdleOverlap++;
  const TorusNodeSet Filter = IdleOverlapFilter(Job, Nodes.size(), State);
  if (!Filter.empty())
    for (auto It = Nodes.begin(); It != Nodes.end();) {
      if (Filter.count(*It) != 0) {
        KLOG(9, fSTRUCT, klDEBUG, "removing %s\n", (*It)->ToString());
        // Erasing invalidates the iterator, so the loop goes on from the one returned and advances
        // by itself only when the node stays.
        It = Nodes.erase(It);
      } else {
        ++It;
      }
    }
  const int64_t Spent = GetCpuTime() - Began;
  // A clock reading that goes backwards adds nothing, which keeps the total from shrinking.
  stats.timeRemoveIdleOverlap += (Spent > 0) ? Spent : 0;
}

// The same step for the list that FindFit searches with. Removal keeps the order of the remaining
// nodes, but it does not touch the positions that FindFit holds beside the list.
void Cray3DTorusNodeAlloc::RemoveIdleOverlap(const TorusJob *Job, std::vector<TorusNode *> &Nodes,
                                             const TorusState &State)
{
  if (Job == nullptr)
    return;
  const int64_t Began = GetCpuTime();
  stats.countRemoveIdleOverlap++;
  const TorusNodeSet Filter = IdleOverlapFilter(Job, Nodes.size(), State);
  if (!Filter.empty())
    std::erase_if(Nodes, [&Filter](TorusNode *N) {
      if (Filter.count(N) == 0)
        return false;
      KLOG(9, fSTRUCT, klDEBUG, "removing %s\n", N->ToString());
      return true;
    });
  const int64_t Spent = GetCpuTime() - Began;
  stats.timeRemoveIdleOverlap += (Spent > 0) ? Spent : 0;
}

// Stops the victims in the given State only, so the search sees their nodes as free while the jobs
// themselves go on.
void Cray3DTorusNodeAlloc::ZapVictims(const std::set<std::string> &Victims, size_t Count,
                                      TorusState &State) const
{
  KLOG(7, fSTRUCT, klTRACE3, "ZapPreemptees(%s nodes, timestamp=%s)\n", Count,
       TimeDiffStr((long)State.Timestamp(), KSched.Time));
  for (const std::string &Id : Victims) {
    const TorusJob *Victim = GetJob(Id);
    if (Victim == nullptr)
      continue;
    KLOG(9, fSTRUCT, klDEBUG, "clearing %s\n", Victim->ToString());
    StopJob(Victim, State);
  }
  // The whole set is recorded, including names for which no TorusJob was found and nothing was
  // stopped.
  State.SetPreemptees(Victims);
}

void Cray3DTorusNodeAlloc::ZapPreemptees(const TorusNodeSet &Nodes, TorusState &State) const
{
  ZapVictims(State.ActiveJobs(Nodes), Nodes.size(), State);
}

void Cray3DTorusNodeAlloc::ZapPreempteesAt(const std::vector<int> &Positions,
                                           TorusState &State) const
{
  ZapVictims(State.ActiveJobsAt(Positions), Positions.size(), State);
}

// Finds a place for each requirement in turn, or takes over the recorded placement if it still
// matches the lists. State is a working copy for the caller to supply: preemption, eligibility and
// held boxes are all written into it. Any asks for the first fit instead of the cheapest.
TorusJobFit Cray3DTorusNodeAlloc::FindFit(TorusJob *Job, const knl_t *NodeLists,
                                          TorusState &State, bool Any)
{
  TorusJobFit Result(Job);
  if (Job == nullptr)
    return Result;
  KLOG(7, fSTRUCT, klTRACE3, "FindFit(%s)\n", Job->JobID());

  if (JobPlacementMatches(Job, NodeLists)) {
    for (const TorusJob::Req &R : Job->Reqs()) {
      TorusReqFit F(R, true);
      F.any = Any;
      Result.reqFits.push_back(F);
    }
  } else {
    for (TorusJob::Req &R : Job->Reqs()) {
      TorusReqFit Best(R, false);

      // The scratch list is reused: no set of the eligible nodes is built per search.
      std::vector<TorusNode *> &Eligible = eligibleScratch;
      Eligible.clear();
      if (Job->HasHostList() && !Job->Reqs().empty()) {
        TorusJob::Req &First = Job->Reqs().front();
        // The geometry is derived from the host list once and stays on the job's first
        // requirement, so later searches find it there and skip this step.
        if (First.explicitGeo.Empty()) {
          const TorusPlacedShape Box =
              BoundingBox(NodeSetToPlacedShapes(NLToNodeSet(&Job->KuvoJob()->ReqHList)), true);
          TorusExplicitGeo::Element E(Box.shape, Box.location);
          First.explicitGeo.AddElement(E);
        }
        const TorusExplicitGeo::Element &E = First.explicitGeo.Elements().front();
        // Without both a shape and a location the eligible list stays empty.
        if (E.shape != TorusShape::None() && E.location != TorusLocation::None()) {
          const TorusNodeSet Usable = GetUsableNodes(E.shape, E.location, State);
          Eligible.assign(Usable.begin(), Usable.end());
        }
      } else if (NodeLists != nullptr) {
        NLToNodes(&NodeLists[R.index], Eligible, &eligiblePositions);
      }
      const size_t Offered = Eligible.size();
      RemoveIdleOverlap(Job, Eligible, State);
      // The positions follow the nodes: gathered with them, made again when nodes went.
      if (Eligible.size() != Offered || eligiblePositions.size() != Eligible.size()) {
        eligiblePositions.clear();
        for (const TorusNode *N : Eligible)
          eligiblePositions.push_back(N->Index());
      }
      // This comes after the overlap filter, so jobs on nodes that were filtered out are not
      // preempted for nothing, and before the fits, which would otherwise see the victims' nodes
      // as busy.
      ZapPreempteesAt(eligiblePositions, State);
      State.MarkPositionsEligible(eligiblePositions, BlockChains(), blockDepth);

      R.fitHistory.clear();
      for (TorusReqFit &F : GetReqFits(R)) {
        F.any = Any;
        if (!FitShape(Job, F, State)) {
          // Reasons from the refused shapes add up in Best, where they explain the failure if no
          // shape fits.
          Best.noFitReason |= F.noFitReason;
          R.fitHistory.push_back(F.shape.ToString() + ": no fit due to: " +
                                 NoFitReasonsToString(F.noFitReason));
          continue;
        }
        std::string Line = F.shape.ToString() + "@" + F.location.ToString() +
                           ": cost=" + F.cost.ToString(true);
        KLOG(7, fSTRUCT, klTRACE3, "%s\n", Line);
        R.fitHistory.push_back(std::move(Line));
        // The comparison is strict, so of two shapes with equal cost the one GetReqFits lists
        // first is kept.
        if (Best.cost.value > F.cost.value)
          Best = F;
        if (Any)
          break;
      }

      // Hold the chosen box so that later requirements of this job do not reuse it.
      if (FitHasBox(Best))
        for (int X = 0; X < Best.shape.x; X++)
          for (int Y = 0; Y < Best.shape.y; Y++)
            for (int Z = 0; Z < Best.shape.z; Z++) {
              const TorusNode *N = nodeByLoc[Best.location.Translated(X, Y, Z).Index()];
              // Positions without a node, and nodes that are already unavailable, need no hold.
              if (N != nullptr && State.NodeAvailable(N))
                State.MarkNodeAvailable(N, false, false);
            }
      // Best is added even without a location, as FoundFit recognises a failed requirement by
      // exactly that.
      Result.reqFits.push_back(Best);
    }
  }

  const int Idx = State.Future((unsigned long)KSched.Time) ? 1 : 0;
  const bool Found = Result.FoundFit();
  if (Any) {
    stats.countFindFirstFit[Idx]++;
    if (!Found)
      stats.countFindFirstFitFail[Idx]++;
  } else {
    stats.countAllocBestFit[Idx]++;
    // Best-fit failures are counted for a present state only, while first-fit failures above are
    // counted for both kinds.
    if (!Found && Idx == 0)
      stats.countAllocBestFitFail++;
  }
  return Result;
}
