// The operations the scheduler asks of the torus allocator while it places jobs: does a job
// fit (first fit), which nodes should it get (best fit), may it use its topology requests
// (QoS flags), and the preemption of the jobs in its way when it starts.
#include "Cray3DTorusNodeAlloc.h"

#include <cstring>
#include <set>
#include <tuple>

#include "KJobEnv.h"
#include "KJobPath.h"
#include "KJobPreempt.h"
#include "KJobPreemptRight.h"
#include "KJobState.h"
#include "KJobStatus.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KQOSCfg.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "TorusReqFit.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Answers the scheduler's placement questions and clears the way for a job that starts. First fit
// and best fit share one path: get or create the torus record, pick the node state for the start
// time, then search; only best fit goes on to choose nodes and fill the caller's lists. The QoS
// check runs in the first-fit step and also completes the geometry of host-list jobs on the
// record. Preemption works from the busy and idle sets held in that record, so it needs an earlier
// allocation. States are returned by value, and temporary records are deleted once the answer is
// known.
TorusState Cray3DTorusNodeAlloc::StateAt(unsigned long StartTime)
{
  if (StartTime == (unsigned long)KSched.Time)
    return presentState;
  // The cached future picture is reused only for the same moment.
  if (futureState.Timestamp() != StartTime)
    futureState = GetFutureState(StartTime);
  return futureState;
}

// Returns 1 if the job could be placed at StartTime and 0 if not. No nodes are assigned.
int Cray3DTorusNodeAlloc::FindFirstFit(kjob_t *J, const knl_t *NodeList, unsigned long StartTime)
{
  if (J == nullptr)
    return 0;
  if (KLOGON(7, fSTRUCT))
    KLOG(7, fSTRUCT, klTRACE3, "FindFirstFit(%s, startTime=%s)\n", J->Name,
         (StartTime == 0) ? std::string("(now)") : TimeDiffStr(KSched.Time, (long)StartTime));
  stats.countApiFindFirstFit++;
  TorusJob *Job = GetJob(J->Name);
  if (Job == nullptr)
    Job = CreateJob(J, GetReqCounts(J, NodeList), true);
  if (Job == nullptr)
    return 0;

  int Result = 0;
  // A failed check counts as no fit. It does not return early, so a temporary record is still
  // deleted below.
  if (!CheckQOSFlags(Job)) {
    KLOG(7, fSTRUCT, klTRACE3, "%s: topology-aware QoS checks failed\n", J->Name);
  } else {
    // Must come before StateAt, which compares with KSched.Time and would take 0 for some other
    // moment and build a picture for it.
    if (StartTime == 0)
      StartTime = (unsigned long)KSched.Time;
    TorusState State = StateAt(StartTime);
    const TorusJobFit Fit = FindFit(Job, NodeList, State, true);
    if (Fit.FoundFit()) {
      // Adds the wait until the start: a fit for 1300 found at time 1000 adds 300.
      stats.countFindFitSTimeDelta += (int64_t)StartTime - KSched.Time;
      KLOG(7, fSTRUCT, klTRACE3, "%s: fit found: %s\n", J->Name, Fit.ToString());
      Result = 1;
    } else {
      KLOG(7, fSTRUCT, klTRACE3, "%s: no fit found\n", J->Name);
    }
  }
  DeleteJobIfTemp(J);
  return Result;
}

// Appends the chosen nodes to BestList, one list per requirement, starting at that requirement's
// NodeIndex. TaskCount and NodeCount are added to, not reset, so the caller must initialise them.
int Cray3DTorusNodeAlloc::AllocateBestFit(kjob_t *J, unsigned long StartTime,
                                          const knl_t *EligibleNodes, kmap_t *NodeMap,
                                          int *NodeIndex, knl_t **BestList, int *TaskCount,
                                          int *NodeCount)
{
  if (J == nullptr)
    return 0;
  // A start time of 0 asks about now.
  if (StartTime == 0)
    StartTime = (unsigned long)KSched.Time;
  KLOG(7, fSTRUCT, klTRACE3, "AllocateBestFit(%s, startTime=%s)\n", J->Name,
       TimeDiffStr(KSched.Time, (long)StartTime));
  stats.countApiAllocateBestFit++;
  TorusJob *Job = GetJob(J->Name);
  if (Job == nullptr) {
    // Only a job flagged as temporary may arrive without a record; for any other job the missing
    // record is logged as an error and nothing is placed.
    if (!bmisset(&J->IFlags, kjifTemporaryJob)) {
      KLOG(1, fSTRUCT, klERROR, "no TorusJob found for %s\n", J->Name);
      return 0;
    }
    Job = CreateJob(J, GetReqCounts(J, EligibleNodes), true);
    if (Job == nullptr)
      return 0;
  }

  TorusState State = StateAt(StartTime);
  const TorusJobFit Fit = FindFit(Job, EligibleNodes, State, false);
  if (!Fit.FoundFit()) {
    DeleteJobIfTemp(J);
    return 0;
  }
  AllocateJob(Job, Fit, State);

  // A start in the future is recorded as a reservation. The wrap notice and the environment
  // variable belong to a start now.
  if ((unsigned long)KSched.Time < StartTime) {
    RecordRsv(Job, StartTime);
  } else {
    for (const TorusJob::Req &R : Job->Reqs()) {
      const std::string Dims = ShapeCanWrapString(R.shape);
      if (!Dims.empty())
        KLOG(3, fSTRUCT, klINFO, "%s:%s may communicate outside its shape in these dimensions: %s\n",
             Job->JobID(), R.index, Dims);
    }
    // Monitor and test modes leave the job's environment untouched, and only a destination manager
    // of type PBS gets the variable.
    if (KSched.Mode != ksmMonitor && KSched.Mode != ksmTest && J->DestinationRM != nullptr &&
        J->DestinationRM->Type == krmtPBS)
      KJobInsertEnv(J, "PBS_LOCATION", Job->LocationString(nullptr).c_str());
  }

  for (const TorusJob::Req &R : Job->Reqs()) {
    const int I = R.index;
    // A requirement for which the caller supplied no list is skipped, though its nodes stay
    // selected in the torus record.
    if (I < 0 || I >= KMAX_REQ_PER_JOB || BestList == nullptr || BestList[I] == nullptr ||
        NodeIndex == nullptr)
      continue;
    const kreq_t *RQ = J->Req[I];
    for (const TorusNode *TN : R.busyNodes) {
      // A torus node without a live counterpart is passed over, so a list can be shorter than
      // busyNodes.
      knode_t *N = LiveNode(TN);
      if (N == nullptr)
        continue;
      // With NodeIndex at 3 and two live nodes, entries 3 and 4 are written and the terminator
      // goes to 5.
      KNLSetNodeAtIndex(BestList[I], NodeIndex[I], N);
      KNLSetTCAtIndex(BestList[I], NodeIndex[I], R.tasksPerNode);
      NodeIndex[I]++;
      if (TaskCount != nullptr)
        TaskCount[I] += R.tasksPerNode;
      if (NodeCount != nullptr)
        NodeCount[I]++;
      // Marks the node as taken in the caller's map, but only for a requirement that uses
      // processors. The index is checked against the map's size before use.
      if (NodeMap != nullptr && RQ != nullptr && RQ->DRes.Procs != 0 && N->Index >= 0 &&
          N->Index < NodeMap->Size)
        *(*NodeMap)[N->Index] = knmUnavailable;
    }
    KNLTerminateAtIndex(BestList[I], NodeIndex[I]);
  }
  // Has to follow the loop, which still reads the requirements of this record.
  DeleteJobIfTemp(J);
  return 1;
}

// The host-list box of J: the bounding box of its required nodes.
static TorusPlacedShape __CTApiHostBox(const Cray3DTorusNodeAlloc &A, const kjob_t *J)
{
  return A.BoundingBox(A.NodeSetToPlacedShapes(A.NLToNodeSet(&J->ReqHList)), true);
}

// Works in stages: host-list permission, host-list geometry, then geometry and wrapping, then
// communication flags. A failed stage keeps the later ones from running. Although the method is
// const, it changes the job: it may fill in geometry, add a message, set a hold and clear the
// check flag.
bool Cray3DTorusNodeAlloc::CheckQOSFlags(TorusJob *Job) const
{
  if (Job == nullptr || Job->KuvoJob() == nullptr)
    return false;
  kjob_t *J = Job->KuvoJob();
  // In monitor, simulation and test modes a violation still makes the check fail, but the job gets
  // no message and no hold.
  const bool MayHold = KSched.Mode != ksmMonitor && KSched.Mode != ksmSim && KSched.Mode != ksmTest;
  // Permissions are tested only while the job carries the check flag and was submitted after the
  // scheduler started. Other jobs still go through the host-list geometry stage.
  const bool NewJob = bmisset(&J->IFlags, kjifTopoAwareCheckQOSFlags) &&
                      (long)J->SubmitTime > KSched.StartTime;
  bool Failed = false;
  const kqos_t *Q = J->Credential.Q;
  const std::string QName = (Q != nullptr) ? Q->Name : "n/a";
  std::string Suffix;
  if (Q != nullptr) {
    std::string Flags;
    if (KQOSFlagsToString(Q, &Flags, 1) != SUCCESS || Flags.empty())
      Flags = "<none>";
    Suffix = " (qos flags: " + Flags + ")";
  }
  // Geometry selects how the violation is logged: as a warning naming the job, or as plain
  // information. The hold and the message are the same for both.
  auto Violation = [&](const std::string &M, bool Geometry) {
    if (MayHold) {
      KMBAdd(&J->MessageBuffer, M.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
      if (Geometry)
        KLOG(1, fSTRUCT, klWARNING, "%s: %s\n", Job->ToString(), M);
      else
        KLOG(3, fSTRUCT, klINFO, "%s\n", M);
      KJobSetHold(J, khBatch, 0, khrCredAccess, M.c_str());
    }
    Failed = true;
  };
  // A job without a QoS has none of the three permissions.
  const bool AllowGeo = Q != nullptr && bmisset(&Q->Flags, kqfAllowGeometry);
  const bool AllowWrap = Q != nullptr && bmisset(&Q->Flags, kqfAllowWrap);
  const bool AllowComm = Q != nullptr && bmisset(&Q->Flags, kqfAllowCommFlags);

  if (Job->HasHostList() && !Job->Reqs().empty()) {
    if (NewJob && !AllowGeo) {
      Violation("job QOS (" + QName + ") does not allow explicit hostlist specification" + Suffix,
                false);
    } else {
      const TorusPlacedShape Box = __CTApiHostBox(*this, J);
      TorusExplicitGeo &G = Job->Reqs().front().explicitGeo;
      // With no geometry given, the bounding box of the host list becomes the geometry. A single
      // element without a location keeps its own shape and takes only the box's location.
      if (G.Empty())
        G.AddElement(TorusExplicitGeo::Element(Box.shape, Box.location));
      else if (G.Elements().size() == 1 && G.Elements()[0].location == TorusLocation::None())
        G.Elements()[0].location = Box.location;
    }
  }
  if (!Failed && Job->HasHostList() && !Job->Reqs().empty()) {
    const TorusExplicitGeo &G = Job->Reqs().front().explicitGeo;
    if (G.Elements().size() <= 1) {
      const TorusPlacedShape Box = __CTApiHostBox(*this, J);
      // An element with a location but no shape cannot contain the host list.
      const TorusExplicitGeo::Element E =
          G.Empty() ? TorusExplicitGeo::Element() : G.Elements().front();
      // The geometry must contain the whole host box: for a 2x2x4 box, a 4x4x8 element at the same
      // location is large enough and a 1x2x4 one is not.
      if (E.shape == TorusShape::None() || E.location == TorusLocation::None() ||
          !ShapeContains(E.shape, E.location, Box.shape, Box.location))
        Violation("geometry " + E.ToString() + " conflicts with hostlist", true);
    } else {
      Violation("at most 1 geometry allowed with hostlist", true);
    }
  }
  if (NewJob && !Failed) {
    // Host-list jobs are left out because their permission was tested above and their geometry may
    // have been filled in by this method.
    if (!AllowGeo && Job->HasExplicitGeometry() && !Job->HasHostList())
      Violation("job QOS (" + QName + ") does not allow explicit geometry specification" + Suffix,
                false);
    if (!AllowWrap) {
      bool Wraps = false;
      for (const TorusJob::Req &R : Job->Reqs()) {
        // Without explicit geometry, a single candidate shape that can wrap is enough to reject
        // the job, even if others cannot.
        if (R.explicitGeo.Empty()) {
          for (const TorusShape &S : R.candidateShapes)
            Wraps = Wraps || ShapeCanWrap(S) != 0;
        } else {
          Wraps = Wraps || GeometryCanWrap(R.explicitGeo);
        }
      }
      if (Wraps)
        Violation("job QOS (" + QName + ") does not allow wrapping shapes" + Suffix, false);
    }
  }
  if (NewJob && !Failed && !AllowComm) {
    std::string F;
    if (bmisset(&J->Flags, kjfCommLocal))
      F = "COMMLOCAL";
    if (bmisset(&J->Flags, kjfCommTolerant))
      F += F.empty() ? "COMMTOLERANT" : ",COMMTOLERANT";
    if (!F.empty())
      Violation("job QOS (" + QName + ") does not allow the use of " + F + Suffix, false);
  }
  // Cleared whether the checks passed or failed, so the permission stages do not run again unless
  // the flag is set anew.
  if (NewJob)
    bmunset(&J->IFlags, kjifTopoAwareCheckQOSFlags);
  return !Failed;
}

// Returns 1 once every victim has been preempted or found not to be running, and 0 at the first
// one that cannot be. Victims preempted before that point are not restored here.
int Cray3DTorusNodeAlloc::PreemptJobs(kjob_t *J, std::string &EMsg)
{
  KLOG(4, fSTRUCT, klTRACE1, "PreemptJobs(%s)\n", (J != nullptr) ? J->Name : "NULL");
  if (J == nullptr || !KJobPtrIsValid(J))
    return 0;
  const TorusJob *Job = GetJob(J->Name);
  if (Job == nullptr)
    return 0;
  // A set, because one job usually shows up on several nodes and must be preempted once. Idle
  // nodes count too, since the job holds them even though it does not run there.
  std::set<std::string> Victims;
  for (const TorusJob::Req &R : Job->Reqs())
    for (const TorusNodeSet *Set : {&R.busyNodes, &R.idleNodes})
      for (const TorusNode *N : *Set)
        for (const std::string &Id : presentState.ActiveJobs(N))
          if (Id != Job->JobID())
            Victims.insert(Id);
  if (!Victims.empty())
    KLOG(3, fSCHED, klINFO, "preempting %s jobs to allow %s to start\n", Victims.size(), J->Name);
  for (const std::string &Id : Victims) {
    const TorusJob *Victim = GetJob(Id);
    // A victim without a record or job behind it ends the attempt, and EMsg stays as the caller
    // left it.
    if (Victim == nullptr || Victim->KuvoJob() == nullptr)
      return 0;
    kjob_t *TJ = Victim->KuvoJob();
    if (TJ->State != kjsStarting && TJ->State != kjsRunning)
      continue;
    // The partition comes from the first requirement. An index out of range falls back to
    // partition 0, and a job without a priority table competes with priority 0.
    const int PIndex = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    const kpar_t *P = (PIndex >= 0 && PIndex < KMAX_PAR) ? &KPar[PIndex] : &KPar[0];
    const long Priority = (J->PStartPriority != nullptr) ? J->PStartPriority[P->Index] : 0;
    char Buf[KMAX_LINE] = {};
    if (KJobCanPreempt(J, TJ, Priority, P, Buf) == FALSE) {
      KLOG(3, fSCHED, klINFO, "%s will not preempt %s (%s)\n", J->Name, TJ->Name, Buf);
      EMsg = Buf;
      return 0;
    }
    if (KJobPreempt(TJ, J, nullptr, J->Name, kppNONE, FALSE, nullptr, Buf, nullptr) == FALSE) {
      KLOG(3, fSCHED, klINFO, "%s failed to preempt %s (%s)\n", J->Name, TJ->Name, Buf);
      EMsg = Buf;
      return 0;
    }
    // Set only after a preemption has succeeded, so a refused attempt does not mark the job for
    // that victim.
    bmset(&J->Flags, kjfPreempted);
    bmset(&J->SpecFlags, kjfPreempted);
    KJobAddPreempteeIDToList(J, TJ->Name);
    KLOG(3, fSCHED, klINFO, "%s preempted %s\n", J->Name, TJ->Name);
  }
  return 1;
}

// Tries the size classes from largest to smallest and stops at the first that fits. The return
// value is 1 even when nothing fits; the outputs then hold 0 and "(none)".
int Cray3DTorusNodeAlloc::FindLargestFit(kjob_t *J, const knl_t &Nodes, std::string *Desc,
                                         int *NodeCount, int *TaskCount)
{
  stats.countApiFindLargestFit++;
  // Size classes: each shape belongs to the smallest size that produces it.
  std::vector<std::pair<int, std::vector<TorusShape>>> Classes;
  // Sizes are visited in rising order, so a shape produced for both 3 and 4 nodes stays in the
  // class of 3 and is not tried twice.
  std::set<std::tuple<int, int, int>> Taken;
  const int Compute = (int)allComputeNodes.size();
  for (int Size = 1; Size < Compute; Size++) {
    std::vector<TorusShape> Fresh;
    for (const TorusShape &S : shapeGen.GetShapes(Size))
      if (Taken.insert({S.x, S.y, S.z}).second)
        Fresh.push_back(S);
    if (!Fresh.empty())
      Classes.emplace_back(Size, std::move(Fresh));
  }

  const TorusNodeSet Eligible = NLToNodeSet(&Nodes);
  const int Tasks = MaxTasksPerNode(&Nodes);
  // Works on a copy, so marking the eligible nodes does not alter idleState.
  TorusState State = idleState;
  State.MarkNodesEligible(Eligible);

  // A job that already has a torus record is not used as the probe: the probe's record is
  // created and deleted for every class, which would discard the job's own placement.
  kjob_t *Probe = J;
  kjob_t *Temp = nullptr;
  if (Probe == nullptr || GetJob(Probe->Name) != nullptr) {
    // If no temporary job can be made, Probe stays null, the search is skipped and the answer is
    // that nothing fits.
    if (KJobMakeTemp(&Temp) != SUCCESS || Temp == nullptr)
      Temp = nullptr;
    Probe = Temp;
  }

  int Found = 0;
  TorusShape FoundShape = TorusShape::None();
  TorusLocation FoundLoc = TorusLocation::None();
  int FoundNpz = 0;
  if (Probe != nullptr && Probe->Req[0] != nullptr) {
    std::vector<std::pair<int, int>> Counts = GetReqCounts(Probe, &Nodes);
    // Classes are sorted by size, so those larger than the eligible set are dropped from the end:
    // with 10 eligible nodes, a class of 12 is passed over and one of 8 is tried.
    int C = (int)Classes.size() - 1;
    while (C >= 0 && Classes[C].first > (int)Eligible.size())
      C--;
    for (; C >= 0 && Found == 0 && !Counts.empty(); C--) {
      Counts[0].first = Classes[C].first;
      TorusJob *TJ = CreateJob(Probe, Counts, false);
      if (TJ != nullptr && !TJ->Reqs().empty()) {
        // A copy of the requirement, so swapping in the class's shapes leaves the probe's record
        // alone.
        TorusJob::Req R = TJ->Reqs()[0];
        R.candidateShapes = Classes[C].second;
        for (TorusReqFit &F : GetReqFits(R)) {
          F.any = true;
          if (FitShape(TJ, F, State)) {
            // Nodes held idle by the fit are included: a class of 6 with 2 idle nodes is reported
            // as 8.
            Found = Classes[C].first + F.idleNodeCount;
            FoundShape = F.shape;
            FoundLoc = F.explicitLoc;
            FoundNpz = F.nodesPerZPencil;
            break;
          }
        }
      }
      // Runs after each class, fit or not, so the next CreateJob does not meet the old record. The
      // result has been copied out by then.
      DeleteJob(Probe);
    }
  }
  if (Temp != nullptr)
    KJobFreeTemp(&Temp);

  if (NodeCount != nullptr)
    *NodeCount = Found;
  // Counts idle nodes as well: 8 nodes at 16 tasks each give 128.
  if (TaskCount != nullptr)
    *TaskCount = Found * Tasks;
  if (Desc != nullptr) {
    if (Found == 0) {
      *Desc = "(none)";
    } else {
      // For a pencil fit, z shows the nodes used per pencil and the real depth follows: depth 8
      // with 6 per pencil prints z as 6 and adds ":maxz=8".
      if (FoundNpz != 0)
        *Desc = TorusShape(FoundShape.x, FoundShape.y, FoundNpz).ToString() + ":maxz=" +
                std::to_string(FoundShape.z);
      else
        *Desc = FoundShape.ToString();
      if (FoundLoc != TorusLocation::None())
        *Desc += "@" + FoundLoc.ToString();
    }
  }
  return 1;
}
