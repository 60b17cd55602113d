// What the torus allocator tells about a placed job: its placement text, its accounting
// properties and the torus lines of the job report.
#include "Cray3DTorusNodeAlloc.h"

#include <cstdio>

#include "KAMRequest.h"
#include "KLog.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The requirement of Job whose index is RQ's; null when there is none.
static const TorusJob::Req *__CTRepReq(const TorusJob *Job, const kreq_t *RQ)
{
  // GetJob may find no job, so the null test sits here once for the callers that pass its result
  // straight on.
  if (Job == nullptr || RQ == nullptr)
    return nullptr;
  for (const TorusJob::Req &R : Job->Reqs())
    if (R.index == RQ->Index)
      return &R;
  return nullptr;
}

int Cray3DTorusNodeAlloc::GetPlacementInfo(const kjob_t *J, const kreq_t *RQ,
                                           std::string &Descr) const
{
  // Cleared first, so that a return of 0 leaves no text from an earlier call.
  Descr.clear();
  const TorusJob *Job = (J != nullptr) ? GetJob(J->Name) : nullptr;
  const TorusJob::Req *R = __CTRepReq(Job, RQ);
  if (R == nullptr)
    return 0;
  Descr = Job->LocationString(R);
  return 1;
}

int Cray3DTorusNodeAlloc::AddAccountingInfo(kjob_t *J, KAMDatum &UsageRecord) const
{
  const TorusJob *Job = (J != nullptr) ? GetJob(J->Name) : nullptr;
  if (Job == nullptr)
    return 0;
  // A zero count is left out rather than recorded as 0, here and for the gap nodes.
  if (Job->IdleNodeCount() > 0)
    UsageRecord.addProperty("IntFragNodes", std::to_string(Job->IdleNodeCount()));
  if (Job->GapNodeCount() > 0)
    UsageRecord.addProperty("GapNodes", std::to_string(Job->GapNodeCount()));
  if (Job->HasExplicitGeometry()) {
    // The first requirement speaks for the whole job. The empty() test has to come first, because
    // there may be no element 0 to read.
    const bool Template = !Job->Reqs().empty() && Job->Reqs()[0].explicitGeo.FromTemplate();
    UsageRecord.addProperty("GeometrySource", Template ? "Template" : "User");
  }
  return 1;
}

int Cray3DTorusNodeAlloc::CheckJob(const kjob_t *J, const kreq_t *RQ, int Verbosity,
                                   std::string &Str) const
{
  if (J == nullptr)
    return 0;
  KLOG(7, fSTRUCT, klTRACE3, "CheckJob(%s)\n", J->Name);
  const TorusJob *Job = GetJob(J->Name);
  if (Job == nullptr) {
    KLOG(7, fSTRUCT, klTRACE3, "%s: no TorusJob found\n", J->Name);
    return 0;
  }
  const TorusJob::Req *R = __CTRepReq(Job, RQ);
  if (R == nullptr)
    return 0;

  // Text is appended to whatever Str already holds. Each return of 0 lies above this point, so in
  // those cases Str is unchanged.
  Str += "Candidate Shapes: ";
  for (const TorusShape &S : R->candidateShapes)
    Str += " " + S.ToString();
  // When a job has both a host list and an explicit geometry, only the host list is named.
  if (Job->HasHostList())
    Str += " (overridden by hostlist)";
  else if (!R->explicitGeo.Empty())
    Str += " (overridden by explicit geometry)";
  Str += "\n";

  char Buf[64];
  if (R->Placed()) {
    Str += "Placement:         " + Job->LocationString(R) + "\n";
    const size_t I = R->idleNodes.size(), B = R->busyNodes.size();
    // The share of idle nodes among all usable ones counted: 3 idle and 13 busy print as 3/16
    // (18.75%). The test guards against dividing by zero when both sets are empty.
    snprintf(Buf, sizeof(Buf), "%.2f", (I + B > 0) ? 100.0 * (double)I / (double)(I + B) : 0.0);
    Str += "Internal Frag:     " + std::to_string(I) + "/" + std::to_string(I + B) + " (" + Buf +
           "%)\n";
    Str += "Down Nodes:        " + std::to_string(R->downNodeCount) + "\n";
    const int64_t V = R->shape.Volume();
    // Measured against the full volume of the shape, not against idle plus busy nodes as above.
    snprintf(Buf, sizeof(Buf), "%.2f", (V > 0) ? 100.0 * R->serviceNodeCount / (double)V : 0.0);
    Str += "Service Nodes:     " + std::to_string(R->serviceNodeCount) + " (" + Buf + "%)\n";
    const bool Verbose = Verbosity > 0;
    Str += "Ideal App Cost:    " + R->idealAppCost.ToString(Verbose) + "\n";
    Str += "Actual App Cost:   " + R->appCost.ToString(Verbose) + "\n";
    Str += "Total Cost:        " + R->cost.ToString(Verbose) + "\n";
    if (Verbose)
      for (size_t K = 0; K < R->fitHistory.size(); K++)
        Str += std::string((K == 0) ? "FindFit Results:   " : "                   ") +
               R->fitHistory[K] + "\n";
  }
  // Wraparound depends on the shape alone, so it is reported for an unplaced requirement too; the
  // zone test below needs a location and therefore asks Placed() first.
  const std::string Wrap = ShapeCanWrapString(R->shape);
  if (!Wrap.empty()) {
    Str += "Wraparound:        Job may communicate outside its shape in dimensions: " + Wrap + "\n";
    Str += "Gap Nodes:         " + std::to_string(R->gapNodeCount) + "\n";
  }
  if (R->Placed()) {
    const int Bits = ShapeCrossesDLZBoundaries(R->shape, R->location);
    if (Bits != 0) {
      static const char *Names[] = {" X+", " X-", " Y+", " Y-", " Z+", " Z-"};
      Str += "Dateline Zones:    Job crosses zone boundaries:";
      // Bit K selects Names[K], so the order of the names must match the bits: a value of 9 (bits
      // 0 and 3) prints " X+ Y-".
      for (int K = 0; K < 6; K++)
        if (Bits & (1 << K))
          Str += Names[K];
      Str += "\n";
    }
  }
  return 1;
}
