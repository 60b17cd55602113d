// Why a job can never fit (a diagnosis posted to the job's messages, with a hold), and the
// torus diagnose report: basic, verbose and the workload snapshot.
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTrace.h"
#include "KNode.h"
#include "KUSize.h"
#include "KLog.h"
#include "KMB.h"
#include "TorusReqFit.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The end of scheduling time: whatever is unavailable then is unavailable at any time.
static const unsigned long __CTDiagEndOfTime = 2139999940UL;

// Replays the fit search at the end of scheduling time and turns each refusal into a message.
// FAILURE means that nothing was posted and no hold was set, either because the job is not
// diagnosed here or because it does fit. SUCCESS means that the messages are on the job and a
// batch hold is in place.
int Cray3DTorusNodeAlloc::DiagnoseNoFit(kjob_t *J, const knl_t *Nodes)
{
  // These cases leave before the first message, so in monitor or test mode, or for a temporary
  // job, the job gets neither text nor hold from here.
  if (J == nullptr || KSched.Mode == ksmMonitor || KSched.Mode == ksmTest ||
      bmisset(&J->IFlags, kjifTemporaryJob))
    return FAILURE;
  // A fit at the end of time means the job is merely waiting for nodes, which is no ground for a
  // hold.
  if (FindFirstFit(J, Nodes, __CTDiagEndOfTime) == 1)
    return FAILURE;
  TorusJob *Job = GetJob(J->Name);
  if (Job == nullptr)
    return FAILURE;

  // Each message goes to the job and to the log; job and node names are arguments only.
  auto Post = [J](const std::string &M) {
    KMBAdd(&J->MessageBuffer, M.c_str(), nullptr, kmbtNONE, 0, 0, nullptr);
    KLOG(3, fSTRUCT, klINFO, "%s\n", M);
  };
  // One state serves all requirements. Unlike FindFit, the loop preempts nothing and does not hold
  // the box a requirement found, so each requirement is judged on its own and not against the
  // others.
  TorusState State = GetFutureState(__CTDiagEndOfTime);
  KHoldReasonEnum Reason = khrNoResources;
  std::string HoldMsg;

  for (const TorusJob::Req &R : Job->Reqs()) {
    // Nodes is an array indexed by the requirement's own index. Without it the requirement is
    // reported with zero eligible nodes.
    const TorusNodeSet E = (Nodes != nullptr) ? NLToNodeSet(&Nodes[R.index]) : TorusNodeSet();
    // FitShape reads eligibility from State, so this must come before the fit attempts further
    // down.
    State.MarkNodesEligible(E);
    const TorusPlacedShape Box = BoundingBox(NodeSetToPlacedShapes(E), false);
    Post("Req[" + std::to_string(R.index) + "] - " + std::to_string(E.size()) +
         " eligible nodes, bounding box " + Box.shape.ToString() + "@" + Box.location.ToString() +
         ((Box.shape == systemShape) ? " (entire system)" : ""));

    // Each position of the box lands in exactly one of these counters, so together they equal the
    // box volume. A 2x2x2 box with 2 service, 1 down, 3 usable and 2 unavailable positions is
    // reported as 6 compute nodes and 2 service nodes.
    int Service = 0, Down = 0, Usable = 0, Ineligible = 0, Unavailable = 0;
    std::set<std::string> Why;
    if (!E.empty() && nodeByLoc != nullptr)
      for (int X = 0; X < Box.shape.x; X++)
        for (int Y = 0; Y < Box.shape.y; Y++)
          for (int Z = 0; Z < Box.shape.z; Z++) {
            const TorusNode *N = nodeByLoc[Box.location.Translated(X, Y, Z).Index()];
            // The order of the tests decides the class: a position without a node counts as
            // service, and a down node is counted as down before its availability is looked at.
            if (N == nullptr || N->ServiceNode()) {
              Service++;
            } else if (State.NodeDown(N)) {
              Down++;
            } else if (State.NodeAvailable(N)) {
              // The set holds non-const pointers, so the cast is needed for the lookup alone; the
              // node is not changed.
              if (E.count(const_cast<TorusNode *>(N)) != 0)
                Usable++;
              else
                Ineligible++;
            } else {
              Unavailable++;
              const std::set<std::string> &Ids = State.ActiveJobs(N);
              // An unavailable node that no active job accounts for still has to leave a trace in
              // Why, or the message below would be left out although Unavailable is above zero.
              if (Ids.empty())
                Why.insert("(unknown reason)");
              Why.insert(Ids.begin(), Ids.end());
            }
          }
    Post("Bounding box contains " + std::to_string(Usable + Unavailable + Ineligible + Down) +
         " compute nodes (" + std::to_string(Usable) + " usable, " + std::to_string(Unavailable) +
         " unavailable, " + std::to_string(Ineligible) + " ineligible, " + std::to_string(Down) +
         " down), " + std::to_string(Service) + " service nodes");
    // Why is a set, so a job that holds many nodes of the box is named once, and the names come
    // out sorted.
    if (!Why.empty()) {
      std::string M = std::to_string(Unavailable) + " nodes unavailable at any time due to:";
      for (const std::string &W : Why)
        M += " " + W;
      Post(M);
    }
    if (R.candidateShapes.empty()) {
      HoldMsg = "No usable candidate shapes generated";
      Post(HoldMsg);
      // Reason starts as khrNoResources and is never set back, so one requirement that cannot be
      // met decides the hold for the whole job. HoldMsg keeps the text of the last such
      // requirement.
      Reason = khrSystemLimits;
    } else {
      std::string M = "Candidate shapes (generated):";
      for (const TorusShape &S : R.candidateShapes)
        M += " " + S.ToString();
      Post(M);
    }
    if (!R.explicitGeo.Empty())
      Post("Requested geometry: " + R.explicitGeo.ToString());

    int Fits = 0;
    for (TorusReqFit &F : GetReqFits(R)) {
      // Only a yes or no is needed here, so a sweep may stop at the first location that fits
      // instead of looking for the cheapest one.
      F.any = true;
      // FitShape overwrites F with its result. On failure F.noFitReason holds the reasons gathered
      // over the locations tried, and the message below is made from them.
      if (FitShape(Job, F, State)) {
        Fits++;
        continue;
      }
      std::string What = F.shape.ToString();
      if (F.nodesPerZPencil != 0)
        What += ":npz=" + std::to_string(F.nodesPerZPencil);
      if (F.explicitLoc != TorusLocation::None())
        What += "@" + F.explicitLoc.ToString();
      std::string Reasons = NoFitReasonsToString(F.noFitReason);
      Post("No fit possible for " + What + " due to: " + (Reasons.empty() ? "unknown" : Reasons));
    }
    // One fitting shape is enough to clear the requirement. The text differs because a user who
    // asked for a geometry has to change that request, while generated shapes are not the user's
    // choice.
    if (Fits == 0) {
      HoldMsg = R.explicitGeo.Empty() ? "No usable candidate shapes generated"
                                      : "No usable geometries specified";
      Post(HoldMsg);
      Reason = khrSystemLimits;
    }

    // The largest box this requirement's own eligible nodes still offer.
    std::string Desc;
    int Count = 0;
    knl_t Empty;
    // The result comes back through Desc and Count, and a Count of zero means no shape was found.
    // An empty list is passed when the caller gave no node lists, so Nodes is not indexed while
    // null.
    FindLargestFit(nullptr, (Nodes != nullptr) ? Nodes[R.index] : Empty, &Desc, &Count, nullptr);
    if (Count > 0)
      Post("Largest available generated shape within eligible nodes: " + Desc + " (" +
           std::to_string(Count) + " nodes)");
    else
      Post("No generated shapes found to fit within eligible nodes");
  }
  // HoldMsg is still empty when each requirement had candidate shapes and at least one of them
  // fitted on its own. The hold then carries khrNoResources and no text.
  KJobSetHold(J, khBatch, 0, Reason, HoldMsg.empty() ? nullptr : HoldMsg.c_str());
  return SUCCESS;
}

// Appends a formatted piece to S. Formats are this file's own constants; names and other
// outside texts are always passed as arguments.
static void __CTDiagAdd(std::string &S, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));
// Formats in two passes, first to learn the length and then to write, so a piece of any length is
// appended whole. If the first pass reports an error or an empty result, S stays as it was.
static void __CTDiagAdd(std::string &S, const char *Format, ...)
{
  va_list A;
  va_start(A, Format);
  va_list B;
  // The first vsnprintf uses up A, and a used va_list must not be read again, so the second pass
  // needs its own copy taken beforehand.
  va_copy(B, A);
  const int N = vsnprintf(nullptr, 0, Format, A);
  va_end(A);
  if (N > 0) {
    // vsnprintf also writes a terminating null, hence the extra character. The resize below drops
    // it again, so that no null ends up inside the report.
    std::string Piece((size_t)N + 1, '\0');
    vsnprintf(Piece.data(), Piece.size(), Format, B);
    Piece.resize((size_t)N);
    S += Piece;
  }
  va_end(B);
}

static double __CTDiagDiv(double A, double B)
{
  // A zero divisor gives 0.0, so ratios in the report print as zero on an idle or freshly started
  // system instead of as nan or inf.
  return (B == 0.0) ? 0.0 : A / B;
}

// Appends the basic report to Str without clearing it. Counters and lifetime totals come from
// stats, while the current figures are worked out from presentState and idleState at the time of
// the call.
void Cray3DTorusNodeAlloc::GetDiagBasic(std::string &Str) const
{
  const TorusStats &S = stats;
  const int64_t T = S.TotalTime();
  // T1 is the divisor for the percentage column. With no time recorded it becomes 1, and the
  // percentages are then computed without a division by zero.
  const double T1 = (T == 0) ? 1.0 : (double)T;
  Str += "network parameters------------------\n";
  __CTDiagAdd(Str, "Torus Geometry:       %s\n", systemShape.ToString().c_str());
  Str += config.DatelineZoneDesc();
  Str += "\n";
  Str += "size classes------------------------\n";
  Str += shapeGen.GetSizeClassDesc();
  Str += "\n";
  Str += "placement cost factors--------------\n";
  Str += "                          (type)        (weight)\n";
  for (const CostFactor &C : appCostFactors)
    __CTDiagAdd(Str, "%-24s  application    %.2f\n", C.name.c_str(), C.weight);
  for (const CostFactor &C : systemCostFactors)
    __CTDiagAdd(Str, "%-24s  system         %.2f\n", C.name.c_str(), C.weight);
  Str += "\n";
  Str += "other placement attributes----------\n";
  __CTDiagAdd(Str, "DLZoneBWDivisor:     %0.2f\n", config.dlzBandwidthDivisor);
  __CTDiagAdd(Str, "MaxIntFrag:          %0.2f%%\n", config.maxIntFrag);
  __CTDiagAdd(Str, "GeoMaxIntFrag:       %0.2f%%\n", config.geoMaxIntFrag);
  __CTDiagAdd(Str, "LargeJobShadow:      %0.2f%%\n", config.largeJobShadow);
  Str += "\n";
  Str += "api calls---------------------------\n";
  __CTDiagAdd(Str, "UpdateResourceInfo:  %-15ld\n", (long)S.countApiUpdateResourceInfo);
  const double FF = (S.countApiFindFirstFit == 0) ? 1.0 : (double)S.countApiFindFirstFit;
  // Index 0 counts searches on a present state and index 1 those on a future one, as FindFit sets
  // them. The divisor is the number of API calls, replaced by 1 when there were none.
  __CTDiagAdd(Str, "FindFirstFit:        %ld (%1.2f%% present, %1.2f%% future)\n",
              (long)S.countApiFindFirstFit, 100.0 * (double)S.countFindFirstFit[0] / FF,
              100.0 * (double)S.countFindFirstFit[1] / FF);
  const double BF = (S.countApiAllocateBestFit == 0) ? 1.0 : (double)S.countApiAllocateBestFit;
  __CTDiagAdd(Str, "AllocateBestFit:     %ld (%1.2f%% present, %1.2f%% future)\n",
              (long)S.countApiAllocateBestFit, 100.0 * (double)S.countAllocBestFit[0] / BF,
              100.0 * (double)S.countAllocBestFit[1] / BF);
  __CTDiagAdd(Str, "FindLargestFit:      %-15ld\n", (long)S.countApiFindLargestFit);
  __CTDiagAdd(Str, "RegisterJob:         %-15ld\n", (long)S.countApiRegisterJob);
  __CTDiagAdd(Str, "UnregisterJob:       %-15ld\n", (long)S.countApiUnregisterJob);
  Str += "\n";
  Str += "internal calls----------------------\n";
  Str += "                     (calls)         (usec)          (usec/call)     (pct)\n";
  // Each format handed to this helper must take three long values and one double, in that order,
  // since the compiler cannot check the arguments through the variable. Time per call is a whole
  // number: 1000 usec over 300 calls prints 3.
  auto Internal = [&](const char *Format, int64_t Count, int64_t Time) {
    __CTDiagAdd(Str, Format, (long)Count, (long)Time, (long)((Count == 0) ? 0 : Time / Count),
                100.0 * (double)Time / T1);
  };
  Internal("RemoveIdleOverlap:   %-15ld %-15ld %-15ld %0.2f%%\n", S.countRemoveIdleOverlap,
           S.timeRemoveIdleOverlap);
  Internal("GetFutureState:      %-15ld %-15ld %-15ld %0.2f%%\n", S.countGetFutureState,
           S.timeGetFutureState);
  Internal("FitShape:            %-15ld %-15ld %-15ld %0.2f%%\n", S.countFitShape,
           S.timeFitShape);
  __CTDiagAdd(Str, "GetPlacementCost:    %ld\n", (long)S.countGetPlacementCost);
  __CTDiagAdd(Str, "CheckZPencils:       %ld\n", (long)S.countCheckZPencils);
  Str += "\n";

  Str += "summary stats-----------------------\n";
  const int64_t Jobs = S.countJobCreate;
  __CTDiagAdd(Str, "Jobs evaluated:                      %ld\n", (long)Jobs);
  __CTDiagAdd(Str, "Evaluations per job:                 %ld\n",
              (long)((Jobs == 0) ? 0 : S.countGetPlacementCost / Jobs));
  __CTDiagAdd(Str, "Eval time per job:                   %ld usec\n",
              (long)((Jobs == 0) ? 0 : T / Jobs));
  __CTDiagAdd(Str, "Eval time per iteration:             %ld usec\n",
              (long)((S.iterations == 0) ? 0 : T / S.iterations));
  // T is in microseconds, so 5000 evaluations in 2000000 usec give 5000 / 2.0 = 2500.00 per
  // second.
  __CTDiagAdd(Str, "Evaluations per second:              %1.2f\n",
              (S.countGetPlacementCost == 0)
                  ? 0.0
                  : __CTDiagDiv((double)S.countGetPlacementCost, (double)T / 1000000.0));
  // F counts the first-fit searches and Ok those that found a place, so the figure is the number
  // of failed searches per successful one. With 120 searches and 20 failures it is 120 / 100 - 1 =
  // 0.20.
  const double F = (double)(S.countFindFirstFit[0] + S.countFindFirstFit[1]);
  const double Ok = F - (double)(S.countFindFirstFitFail[0] + S.countFindFirstFitFail[1]);
  __CTDiagAdd(Str, "Avg topo rejects:                    %1.2f\n",
              (Ok == 0.0) ? 0.0 : F / Ok - 1.0);
  __CTDiagAdd(Str, "Avg start time delta:                %ld sec\n",
              (long)((Jobs == 0) ? 0 : S.countFindFitSTimeDelta / Jobs));

  // Lifetime totals with the running jobs added.
  double A = (double)S.countNodeSecondsAlloc, I = (double)S.countNodeSecondsIntFrag;
  double G = (double)S.countGapNodeSecondsAlloc, P = (double)S.countNodeSecAllocCost;
  // These are copies. The running jobs are added to them below, and adding them to stats itself
  // would count the same jobs again with each report.
  TorusStats::Histogram HJobs = S.histJobs, HAlloc = S.histNodeSecAlloc,
                        HFrag = S.histNodeSecIntFrag;
  double K = 0.0, M = 0.0;
  for (const std::string &Id : presentState.ActiveJobs()) {
    const TorusJob *Job = GetJob(Id);
    // A job without its kjob_t has no wall time to weigh its nodes with, so it is left out of
    // these totals.
    if (Job == nullptr || Job->KuvoJob() == nullptr)
      continue;
    const double W = (double)Job->KuvoJob()->AWallTime;
    const int BI = Job->BusyNodeCount() + Job->IdleNodeCount();
    const int N = Job->NodeCount();
    // Sums are node-seconds, and idle nodes count as allocated. A job with 90 busy and 10 idle
    // nodes that ran 3600 seconds adds 360000 to A and 36000 to I, printed later as 100 and 10
    // node-hours with 10.00% fragmentation.
    A += W * BI;
    HAlloc.Add(N, (int64_t)(W * BI));
    P += Job->AppCost() * W * BI;
    I += W * Job->IdleNodeCount();
    HFrag.Add(N, (int64_t)(W * Job->IdleNodeCount()));
    G += W * Job->GapNodeCount();
    // K and M weigh cost by nodes alone, without time, for the current index. Costs of 2.0 on 10
    // nodes and 5.0 on 30 nodes give (20 + 150) / 40 = 4.25.
    K += Job->AppCost() * BI;
    M += BI;
    HJobs.Add(N, 1);
  }
  // One call below formats up to three numbers, and each needs its own buffer until the line is
  // written.
  char B1[64], B2[64], B3[64];
  __CTDiagAdd(Str, "Total node-hours allocated:          %s\n",
              KULToRSpec((long)(A / 3600), kvmByte, B1));
  __CTDiagAdd(Str, "Total int frag node-hours:           %s (%1.2f%%)\n",
              KULToRSpec((long)(I / 3600), kvmByte, B1), 100.0 * __CTDiagDiv(I, A));
  __CTDiagAdd(Str, "Total gap node-hours:                %s\n",
              KULToRSpec((long)(G / 3600), kvmByte, B1));
  __CTDiagAdd(Str, "Total placement cost index:          %1.2f\n", __CTDiagDiv(P, A));
  const TorusBlock *Sys = systemBlock;
  // Without a block tree the block counters cannot be asked, so the current figures are reported
  // as zero.
  const int Frag = (Sys != nullptr) ? presentState.BlockIntFragCount(Sys) : 0;
  __CTDiagAdd(Str, "Current int frag nodes:              %d\n", Frag);
  __CTDiagAdd(Str, "Current gap nodes:                   %d in %d job(s)\n",
              (Sys != nullptr) ? presentState.BlockRouteThroughCount(Sys) : 0,
              (int)presentState.WrappingJobs().size());
  __CTDiagAdd(Str, "Current placement cost index:        %1.2f\n", __CTDiagDiv(K, M));

  Str += "\nhistorical placement stats----------\n";
  Str += " (nodes)   (njobs)   (alloc nodehrs)   (intfrag)\n";
  int64_t JobSum = 0;
  for (size_t B = 0; B < HJobs.bin.size(); B++) {
    // The three histograms are indexed by the same bin, but their sizes are not taken to be equal:
    // a bin that is absent here counts as zero.
    const double BA = (B < HAlloc.bin.size()) ? (double)HAlloc.bin[B] : 0.0;
    const double BF2 = (B < HFrag.bin.size()) ? (double)HFrag.bin[B] : 0.0;
    JobSum += HJobs.bin[B];
    // The first percentage is the bin's share of all allocated node-seconds, the second the idle
    // share within that bin alone.
    __CTDiagAdd(Str, "  %5s   %7s     %5s %6.2f%%     %6.2f%%\n",
                KULToRSpec(1L << B, kvmByte, B1), KULToRSpec((long)HJobs.bin[B], kvmByte, B2),
                KULToRSpec((long)(BA / 3600), kvmByte, B3), 100.0 * __CTDiagDiv(BA, A),
                100.0 * __CTDiagDiv(BF2, BA));
  }
  __CTDiagAdd(Str, " (total   %7s     %5s             %6.2f%%)\n",
              KULToRSpec((long)JobSum, kvmByte, B1), KULToRSpec((long)(A / 3600), kvmByte, B2),
              100.0 * __CTDiagDiv(I, A));
  Str += "\n";

  Str += "current placement stats-------------\n";
  Str += " (nodes)   (njobs)  (allocated nodes)  (intfrag)\n";
  const int64_t V = systemShape.Volume() > 0 ? systemShape.Volume() : 1;
  // All three are built with the same V, which the table below relies on when it uses one index
  // for them without a size check. V is at least 1, even for an empty system shape.
  TorusStats::Histogram CJobs(V), CAlloc(V), CIdle(V);
  int Active = 0;
  for (const std::string &Id : presentState.ActiveJobs()) {
    const TorusJob *Job = GetJob(Id);
    if (Job == nullptr)
      continue;
    Active++;
    CJobs.Add(Job->NodeCount(), 1);
    CAlloc.Add(Job->NodeCount(), Job->BusyNodeCount() + Job->IdleNodeCount());
    CIdle.Add(Job->NodeCount(), Job->IdleNodeCount());
  }
  // U is the number of free nodes in the idle state and serves as the full capacity for the
  // percentages below.
  const double U = (Sys != nullptr) ? (double)idleState.BlockFreeCount(Sys) : 0.0;
  for (size_t B = 0; B < CJobs.bin.size(); B++)
    __CTDiagAdd(Str, "  %5s   %7s     %5d %6.2f%%     %6.2f%%\n",
                KULToRSpec(1L << B, kvmByte, B1), KULToRSpec((long)CJobs.bin[B], kvmByte, B2),
                (int)CAlloc.bin[B], 100.0 * __CTDiagDiv((double)CAlloc.bin[B], U),
                100.0 * __CTDiagDiv((double)CIdle.bin[B], (double)CAlloc.bin[B]));
  // Used is taken from the block counters and not from the sum of the bins above. With 100 nodes
  // free when idle and 40 free now, it is 60, or 60.00%.
  const int Used = (int)U - ((Sys != nullptr) ? presentState.BlockFreeCount(Sys) : 0);
  __CTDiagAdd(Str, " (total   %7d     %5d %6.2f%%     %6.2f%%)\n", Active, Used,
              100.0 * __CTDiagDiv(Used, U), 100.0 * __CTDiagDiv(Frag, U));
  Str += "\n";
}

// Appends the parts that help to find bookkeeping errors: down nodes, then nodes and jobs known to
// the scheduler but not to the allocator, then event counters that do not match.
void Cray3DTorusNodeAlloc::GetDiagVerbose(std::string &Str) const
{
  Str += "down compute nodes--------------------\n";
  Str += "NAME          STATE       LOCATION\n";
  long Down = 0;
  for (const TorusNode *N : allComputeNodes) {
    if (!presentState.NodeDown(N))
      continue;
    Down++;
    __CTDiagAdd(Str, "%-12s  %-10s  %s\n", N->nodeId.c_str(),
                (LiveNode(N) != nullptr) ? KNodeState[LiveNode(N)->State] : "",
                N->location.ToString().c_str());
  }
  __CTDiagAdd(Str, "\n%ld total down compute nodes\n\n", Down);

  Str += "scheduler sanity checks-------------\n";
  int Missing = 0;
  // The node table has no count here: the walk ends at the first null entry or the first entry
  // with an empty name.
  for (int I = 0;; I++) {
    const knode_t *N = KNodeTableGet(I);
    if (N == nullptr || N->Name[0] == '\0')
      break;
    if (GetNode(N->Name) == nullptr) {
      __CTDiagAdd(Str, "  no TorusNode for knode_t %s\n", N->Name);
      Missing++;
    }
  }
  __CTDiagAdd(Str, "%d missing TorusNode objects\n", Missing);
  int MissingJobs = 0;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS) {
    // Jobs in other states are passed over, so a queued job without a TorusJob is not reported as
    // missing.
    if (J == nullptr || (J->State != kjsStarting && J->State != kjsRunning))
      continue;
    if (GetJob(J->Name) == nullptr) {
      __CTDiagAdd(Str, "  no TorusJob for kjob_t %s\n", J->Name);
      MissingJobs++;
    }
  }
  __CTDiagAdd(Str, "%d missing TorusJob objects\n", MissingJobs);
  __CTDiagAdd(Str, "%ld failed calls to AllocateBestFit\n", (long)stats.countAllocBestFitFail);
  int64_t Mismatch = 0;
  // Only a surplus of closing events is a mismatch. 7 stops against 5 starts print 2 and add 2 to
  // the sum, while fewer stops than starts simply mean that something is still running and print
  // nothing.
  auto Excess = [&](const char *Format, int64_t D) {
    if (D <= 0)
      return;
    __CTDiagAdd(Str, Format, (long)D);
    Mismatch += D;
  };
  Excess("  %ld more JobDestroy events than JobCreate events\n",
         stats.countJobDestroy - stats.countJobCreate);
  Excess("  %ld more JobStop events than JobStart events (present)\n",
         stats.countJobStop[0] - stats.countJobStart[0]);
  Excess("  %ld more JobStop events than JobStart events (future)\n",
         stats.countJobStop[1] - stats.countJobStart[1]);
  Excess("  %ld more JobUnregister events than JobRegister events\n",
         stats.countApiUnregisterJob - stats.countApiRegisterJob);
  __CTDiagAdd(Str, "%d api & event mismatches\n", (int)Mismatch);
  if (config.nodeGeomErrors > 0)
    __CTDiagAdd(Str, "%d errors in %s (see kuvo.log for details)\n", config.nodeGeomErrors,
                config.nodeGeomFilename.c_str());
}

// Builds one of three reports: the snapshot if kcmParse is set, which wins over the verbose flags,
// else the basic report, followed by the verbose part if asked for. Null Flags give the basic
// report.
int Cray3DTorusNodeAlloc::Diagnose(kbitmap_t *Flags, std::string &Str) const
{
  KLOG(7, fSTRUCT, klTRACE3, "Diagnose(%s)\n", (Flags != nullptr) ? Flags->ToString() : "");
  // The report methods only append, so old text in Str has to be removed here.
  Str.clear();
  const bool Verbose =
      Flags != nullptr && (bmisset(Flags, kcmVerbose) || bmisset(Flags, kcmVerbose2));
  if (Flags != nullptr && bmisset(Flags, kcmParse)) {
    GetSnapshot(Str);
    return SUCCESS;
  }
  GetDiagBasic(Str);
  if (Verbose) {
    Str += "\n";
    GetDiagVerbose(Str);
  }
  return SUCCESS;
}

void Cray3DTorusNodeAlloc::GetSnapshot(std::string &Str) const
{
  Str += "active jobs-------------------------\n";
  std::vector<const kjob_t *> Active;
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr && (J->State == kjsStarting || J->State == kjsRunning))
      Active.push_back(J);
  // The stable sort keeps jobs with equal start times in the order of the job table.
  std::stable_sort(Active.begin(), Active.end(), [](const kjob_t *A, const kjob_t *B) {
    return A->StartTime < B->StartTime;
  });
  int Number = 0;
  for (const kjob_t *AJ : Active) {
    const time_t Start = (time_t)AJ->StartTime;
    struct tm TM;
    localtime_r(&Start, &TM);
    // This prefix ends without a line break, because the job's own record is meant to follow on
    // the same line.
    __CTDiagAdd(Str, "%02d:%02d:%02d %ld:%d %-8s %-12s %-12s ", TM.tm_hour, TM.tm_min, TM.tm_sec,
                (long)AJ->StartTime, ++Number, KXO[kxoJob], AJ->Name,
                KRecordEventType[krelJobStart]);
    // If the record could not be written, the line is closed here so that the next job starts on a
    // new one.
    if (KJobToTString(AJ, krelJobStart, nullptr, Str) != SUCCESS)
      Str += "\n";
  }
  Str += "\n";
  Str += "resource failures-------------------\n";
  for (const TorusNode *N : allComputeNodes)
    if (presentState.NodeDown(N))
      __CTDiagAdd(Str, "%-12s  %-10s  %s\n", N->nodeId.c_str(),
                  (LiveNode(N) != nullptr) ? KNodeState[LiveNode(N)->State] : "",
                  N->location.ToString().c_str());
}
