// Why a job can never fit: a diagnosis posted to the job's messages, with a hold.
#include "Cray3DTorusNodeAlloc.h"

#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "TorusReqFit.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The end of scheduling time: whatever is unavailable then is unavailable at any time.
static const unsigned long __CTDiagEndOfTime = 2139999940UL;

int Cray3DTorusNodeAlloc::DiagnoseNoFit(kjob_t *J, const knl_t *Nodes)
{
  if (J == nullptr || KSched.Mode == ksmMonitor || KSched.Mode == ksmTest ||
      bmisset(&J->IFlags, kjifTemporaryJob))
    return FAILURE;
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
  TorusState State = GetFutureState(__CTDiagEndOfTime);
  KHoldReasonEnum Reason = khrNoResources;
  std::string HoldMsg;

  for (const TorusJob::Req &R : Job->Reqs()) {
    const TorusNodeSet E = (Nodes != nullptr) ? NLToNodeSet(&Nodes[R.index]) : TorusNodeSet();
    State.MarkNodesEligible(E);
    const TorusPlacedShape Box = BoundingBox(NodeSetToPlacedShapes(E), false);
    Post("Req[" + std::to_string(R.index) + "] - " + std::to_string(E.size()) +
         " eligible nodes, bounding box " + Box.shape.ToString() + "@" + Box.location.ToString() +
         ((Box.shape == systemShape) ? " (entire system)" : ""));

    int Service = 0, Down = 0, Usable = 0, Ineligible = 0, Unavailable = 0;
    std::set<std::string> Why;
    if (!E.empty() && nodeByLoc != nullptr)
      for (int X = 0; X < Box.shape.x; X++)
        for (int Y = 0; Y < Box.shape.y; Y++)
          for (int Z = 0; Z < Box.shape.z; Z++) {
            const TorusNode *N = nodeByLoc[Box.location.Translated(X, Y, Z).Index()];
            if (N == nullptr || N->ServiceNode()) {
              Service++;
            } else if (State.NodeDown(N)) {
              Down++;
            } else if (State.NodeAvailable(N)) {
              if (E.count(const_cast<TorusNode *>(N)) != 0)
                Usable++;
              else
                Ineligible++;
            } else {
              Unavailable++;
              const std::set<std::string> &Ids = State.ActiveJobs(N);
              if (Ids.empty())
                Why.insert("(unknown reason)");
              Why.insert(Ids.begin(), Ids.end());
            }
          }
    Post("Bounding box contains " + std::to_string(Usable + Unavailable + Ineligible + Down) +
         " compute nodes (" + std::to_string(Usable) + " usable, " + std::to_string(Unavailable) +
         " unavailable, " + std::to_string(Ineligible) + " ineligible, " + std::to_string(Down) +
         " down), " + std::to_string(Service) + " service nodes");
    if (!Why.empty()) {
      std::string M = std::to_string(Unavailable) + " nodes unavailable at any time due to:";
      for (const std::string &W : Why)
        M += " " + W;
      Post(M);
    }
    if (R.candidateShapes.empty()) {
      HoldMsg = "No usable candidate shapes generated";
      Post(HoldMsg);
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
      F.any = true;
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
    FindLargestFit(nullptr, (Nodes != nullptr) ? Nodes[R.index] : Empty, &Desc, &Count, nullptr);
    if (Count > 0)
      Post("Largest available generated shape within eligible nodes: " + Desc + " (" +
           std::to_string(Count) + " nodes)");
    else
      Post("No generated shapes found to fit within eligible nodes");
  }
  KJobSetHold(J, khBatch, 0, Reason, HoldMsg.empty() ? nullptr : HoldMsg.c_str());
  return SUCCESS;
}
