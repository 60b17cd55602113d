// The torus allocator's job record (include/TorusJob.h).
#include "TorusJob.h"

#include "KUBitmap.h"
#include "TorusReqFit.h"
#include "kuvo-global.h"

// The name is copied, but J is kept as a pointer and must outlive its use here. A null J is
// allowed; the accessors below test for it.
TorusJob::TorusJob(kjob_t *J) : kuvoJob(J), jobid((J != nullptr) ? J->Name : "") {}

long TorusJob::RequestedTime() const
{
  return (kuvoJob == nullptr) ? 1 : kuvoJob->WCLimit;
}

// A finished job gives its completion time, a started one its start plus the wall-clock limit. A
// waiting job is reckoned from its reservation, or the current time if it has none. A start of
// 1000 with a limit of 3600 gives 4600.
long TorusJob::ExpectedEndTime() const
{
  const kjob_t *J = kuvoJob;
  if (J == nullptr)
    return KSched.Time;
  switch (J->State) {
  case kjsRemoved:
  case kjsCompleted:
  case kjsVacated:
    return (long)J->CompletionTime;
  case kjsStarting:
  case kjsRunning:
    return (long)J->StartTime + J->WCLimit;
  default:
    if (J->Rsv != nullptr)
      return (long)J->Rsv->StartTime + J->WCLimit;
    return KSched.Time;
  }
}

// The job's QoS has flag F.
static bool __TJQoSFlag(const kjob_t *J, int F)
{
  // The tests run left to right, so a job without a QoS record, or no job at all, simply has no
  // flag.
  return J != nullptr && J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, F);
}

bool TorusJob::AllowsGeometry() const { return __TJQoSFlag(kuvoJob, kqfAllowGeometry); }
bool TorusJob::AllowsWrap() const { return __TJQoSFlag(kuvoJob, kqfAllowWrap); }
bool TorusJob::AllowsCommFlags() const { return __TJQoSFlag(kuvoJob, kqfAllowCommFlags); }

bool TorusJob::IsLocalComm() const
{
  return kuvoJob != nullptr && bmisset(&kuvoJob->Flags, kjfCommLocal);
}

// One node in a single requirement always qualifies. Two nodes do so only if neither a geometry
// nor a host list fixes their placement; every other job needs the flag. Two requirements of one
// node each do not take the shortcut.
bool TorusJob::IsLowComm() const
{
  if (reqs.size() == 1 && reqs[0].nodeCount == 1)
    return true;
  if (reqs.size() == 1 && reqs[0].nodeCount == 2 && !HasExplicitGeometry() && !HasHostList())
    return true;
  return kuvoJob != nullptr && bmisset(&kuvoJob->Flags, kjfCommTolerant);
}

// True as soon as one geometry element of any requirement carries a maxz.
bool TorusJob::IsTopaware() const
{
  for (const Req &R : reqs)
    for (const TorusExplicitGeo::Element &E : R.explicitGeo.Elements())
      if (E.maxz != 0)
        return true;
  return false;
}

bool TorusJob::HasExplicitGeometry() const
{
  for (const Req &R : reqs)
    if (!R.explicitGeo.Empty())
      return true;
  return false;
}

bool TorusJob::HasHostList() const
{
  return kuvoJob != nullptr && bmisset(&kuvoJob->IFlags, kjifHostList);
}

int TorusJob::NodeCount() const
{
  int N = 0;
  for (const Req &R : reqs)
    N += R.nodeCount;
  return N;
}

// Counts the nodes listed in the requirements. SetPlacementInfo and ClearPlacementInfo both empty
// those lists, so this is 0 until they are filled again.
int TorusJob::BusyNodeCount() const
{
  int N = 0;
  for (const Req &R : reqs)
    N += (int)R.busyNodes.size();
  return N;
}

int TorusJob::IdleNodeCount() const
{
  int N = 0;
  for (const Req &R : reqs)
    N += (int)R.idleNodes.size();
  return N;
}

int TorusJob::ServiceNodeCount() const
{
  int N = 0;
  for (const Req &R : reqs)
    N += R.serviceNodeCount;
  return N;
}

int TorusJob::DownNodeCount() const
{
  int N = 0;
  for (const Req &R : reqs)
    N += R.downNodeCount;
  return N;
}

int TorusJob::GapNodeCount() const
{
  int N = 0;
  for (const Req &R : reqs)
    N += R.gapNodeCount;
  return N;
}

// The node-weighted mean of one cost of the requirements; 0 for a job without nodes (not the
// not-a-number that 0/0 gives).
static double __TJMean(const std::vector<TorusJob::Req> &Reqs, MeanValue TorusJob::Req::*Cost)
{
  // With 2 nodes at cost 3 and 6 nodes at cost 1 the result is (6 + 6) / 8 = 1.5. The member
  // pointer lets one loop serve all three costs below.
  double Sum = 0.0;
  int N = 0;
  for (const TorusJob::Req &R : Reqs) {
    Sum += R.nodeCount * (R.*Cost).value;
    N += R.nodeCount;
  }
  return (N == 0) ? 0.0 : Sum / N;
}

double TorusJob::Cost() const { return __TJMean(reqs, &Req::cost); }
double TorusJob::AppCost() const { return __TJMean(reqs, &Req::appCost); }
double TorusJob::IdealAppCost() const { return __TJMean(reqs, &Req::idealAppCost); }

// Copies a fit into the job. Requirements and fits are paired by position, so Fit.reqFits must be
// in the order of reqs; requirements beyond its end keep their old values.
void TorusJob::SetPlacementInfo(const TorusJobFit &Fit)
{
  for (size_t I = 0; I < reqs.size() && I < Fit.reqFits.size(); I++) {
    Req &R = reqs[I];
    const TorusReqFit &F = Fit.reqFits[I];
    R.shape = F.shape;
    R.location = F.location;
    R.nodesPerZPencil = F.nodesPerZPencil;
    R.cost = F.cost;
    R.appCost = F.appCost;
    R.idealAppCost = F.idealAppCost;
    // These counts and the node lists describe the previous placement and are not taken from the
    // fit, so they are reset and have to be filled in afterwards.
    R.serviceNodeCount = 0;
    R.downNodeCount = 0;
    R.gapNodeCount = F.gapNodeCount;
    R.busyNodes.clear();
    R.idleNodes.clear();
  }
}

// Resets the location, the counts and the node lists. The shape and the three costs keep their
// last values.
void TorusJob::ClearPlacementInfo()
{
  for (Req &R : reqs) {
    R.location = TorusLocation::None();
    R.nodesPerZPencil = 0;
    R.serviceNodeCount = 0;
    R.downNodeCount = 0;
    R.gapNodeCount = 0;
    R.busyNodes.clear();
    R.idleNodes.clear();
  }
}

std::string TorusJob::ToString() const
{
  std::string S = "Job " + jobid + " (";
  if (reqs.empty())
    S += "0";
  for (size_t I = 0; I < reqs.size(); I++) {
    if (I > 0)
      S += "+";
    S += std::to_string(reqs[I].nodeCount);
  }
  S += " nodes";
  for (size_t I = 0; I < reqs.size(); I++) {
    const Req &R = reqs[I];
    if (!R.Placed())
      continue;
    S += (I == 0) ? ", " : "+";
    S += R.shape.ToString() + "@" + R.location.ToString();
    if (R.nodesPerZPencil > 0)
      S += ", npz=" + std::to_string(R.nodesPerZPencil);
  }
  return S + ")";
}

// A null R asks for all requirements, joined by "+", whether placed or not.
std::string TorusJob::LocationString(const Req *R) const
{
  if (R != nullptr)
    return R->shape.ToString() + "@" + R->location.ToString();
  std::string S;
  for (size_t I = 0; I < reqs.size(); I++) {
    if (I > 0)
      S += "+";
    S += reqs[I].shape.ToString() + "@" + reqs[I].location.ToString();
  }
  return S;
}
