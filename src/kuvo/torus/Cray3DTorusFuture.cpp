// Future states of the torus: reservation events replayed onto the idle state, job start and
// stop in a state, and the record of reservation placements
// (include/Cray3DTorusNodeAlloc.h, include/TorusRsv.h).
#include "Cray3DTorusNodeAlloc.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "KLog.h"
#include "KNL.h"
#include "KRsvTable.h"
#include "kuvo-global.h"

// Predicts which torus nodes will be free at a given time by replaying reservations onto a copy of
// the idle state. The reservation table becomes a sorted list of start and end events;
// GetFutureState copies the state, returns drained or down nodes whose delay has run out, and
// hands the copy to ApplyRsvEvents, which calls StartJob or StopJob per event. Those two write
// only to the state they are given, so job registration uses them on the present state as well.
// RecordRsv stands apart from the replay: it keeps the last placement recorded for a job and logs
// how a new one differs.
std::string TorusRsvEvent::ToString() const
{
  return std::string((kuvoRsv != nullptr) ? kuvoRsv->Name : "") +
         ((type == kreStart) ? " starts" : " ends") + " at " + std::to_string(time);
}

bool CompareRsvEvents::operator()(const TorusRsvEvent &A, const TorusRsvEvent &B) const
{
  // At equal times an end sorts before a start, so nodes given up at a moment can be taken at that
  // same moment. If job A ends at 1000 and job B starts at 1000 on the same node, A's end is
  // replayed first and B finds the node available. Creation time settles what is left, with a
  // missing reservation counting as 0.
  if (A.time != B.time)
    return A.time < B.time;
  if (A.type != B.type && (A.type == kreEnd || A.type == kreStart) &&
      (B.type == kreEnd || B.type == kreStart))
    return A.type == kreEnd;
  const unsigned long CA = (A.kuvoRsv != nullptr) ? A.kuvoRsv->CTime : 0;
  const unsigned long CB = (B.kuvoRsv != nullptr) ? B.kuvoRsv->CTime : 0;
  return CA < CB;
}

// Joins the placed shapes with "+" and puts "@" before the location, the same separators that
// ParseGeometry splits on. No shapes gives an empty string.
std::string TorusRsvInfo::ToString() const
{
  std::string S;
  for (size_t I = 0; I < shapes.size(); I++) {
    if (I > 0)
      S += "+";
    S += shapes[I].shape.ToString() + "@" + shapes[I].location.ToString();
  }
  return S;
}

std::string Cray3DTorusNodeAlloc::TimeDiffStr(long T1, long T2)
{
  // The sign is written separately and labs drops it from the number: 100 to 160 gives "+60", 160
  // to 100 gives "-60", and equal times give "+0".
  const long D = T2 - T1;
  return std::string((D < 0) ? "-" : "+") + std::to_string(std::labs(D));
}

// With JobRsvOnly, reservations without a job are left out, which is what lets ApplyRsvEvents use
// the job of an event without testing it for null.
TorusRsvEvents Cray3DTorusNodeAlloc::GetRsvEvents(bool JobRsvOnly) const
{
  // The reservations in table order; with JobRsvOnly only the first of each job, found by
  // sorting on (job, table position) and put back in table order afterwards, so no set is
  // built and the order never depends on where records sit in memory.
  std::vector<std::pair<const krsv_t *, size_t>> Found;
  Found.reserve(256);
  rsv_iter Iter;
  KRsvIterInit(&Iter);
  krsv_t *R = nullptr;
  while (KRsvTableIterate(&Iter, &R) == SUCCESS)
    if (R != nullptr && (!JobRsvOnly || R->J != nullptr))
      Found.emplace_back(R, Found.size());
  if (JobRsvOnly) {
    // std::unique drops only neighbouring duplicates, so reservations of one job must first be
    // brought together. With table order job1, job2, job1, the sort puts positions 0 and 2 side by
    // side and position 2 is dropped. std::less is used because a plain < on unrelated pointers
    // has no guaranteed order.
    std::sort(Found.begin(), Found.end(), [](const auto &A, const auto &B) {
      if (A.first->J != B.first->J)
        return std::less<const kjob_t *>()(A.first->J, B.first->J);
      return A.second < B.second;
    });
    Found.erase(std::unique(Found.begin(), Found.end(),
                            [](const auto &A, const auto &B) { return A.first->J == B.first->J; }),
                Found.end());
    std::sort(Found.begin(), Found.end(),
              [](const auto &A, const auto &B) { return A.second < B.second; });
  }
  TorusRsvEvents Events;
  Events.reserve(2 * Found.size());
  for (const auto &[V, Seq] : Found) {
    Events.push_back({V->StartTime, kreStart, V});
    Events.push_back({V->EndTime, kreEnd, V});
  }
  std::sort(Events.begin(), Events.end(), CompareRsvEvents());
  if (KLOGON(9, fSTRUCT)) {
    KLOG(9, fSTRUCT, klDEBUG, "TorusRsvEvents:\n");
    for (const TorusRsvEvent &E : Events)
      KLOG(9, fSTRUCT, klDEBUG, "%s\n", E.ToString());
  }
  return Events;
}

// Works on a copy, so idleState stays as it was. The method is still not const: the replay can
// create or delete TorusJob objects, and the statistics are updated.
TorusState Cray3DTorusNodeAlloc::GetFutureState(unsigned long StartTime)
{
  const int64_t Begin = GetCpuTime();
  KLOG(7, fSTRUCT, klTRACE3, "GetFutureState(startTime=%s)\n",
       TimeDiffStr(KSched.Time, (long)StartTime));

  TorusState Result = idleState;
  const long Now = KSched.Time;
  // The limit is the last second at which the node still counts as unusable. With Now 1000 and a
  // delay of 60 it is 1059, so a start time of 1059 leaves the node down and 1060 brings it back.
  // A negative delay selects the fixed limit, so the node returns only for start times beyond
  // that.
  const unsigned long DrainLimit = (KPar[0].NodeDrainStateDelayTime < 0)
                                       ? 2140000000UL
                                       : (unsigned long)(KPar[0].NodeDrainStateDelayTime + Now - 1);
  const unsigned long DownLimit = (KPar[0].NodeDownStateDelayTime < 0)
                                      ? 2140000000UL
                                      : (unsigned long)(KPar[0].NodeDownStateDelayTime + Now - 1);
  for (auto &[Name, TN] : nodeById) {
    if (!Result.NodeDown(TN))
      continue;
    // A node with no live record stays down, since there is no state to choose a delay by.
    const knode_t *N = LiveNode(TN);
    if (N == nullptr)
      continue;
    const bool Drained = N->State == knsDrained || N->State == knsDraining || N->State == knsFlush;
    if ((Drained && DrainLimit < StartTime) || (N->State == knsDown && DownLimit < StartTime)) {
      // Both marks have to change. StartJob and StopJob test the down mark first and skip such a
      // node whatever its availability.
      Result.MarkNodeDown(TN, false);
      Result.MarkNodeAvailable(TN, true, false);
    }
  }
  // Comes after the nodes have been returned, because a node still marked down would be skipped by
  // StartJob and not be held for its reservation.
  ApplyRsvEvents(Result, StartTime);

  stats.timeGetFutureState += GetCpuTime() - Begin;
  stats.countGetFutureState++;
  return Result;
}

void Cray3DTorusNodeAlloc::ApplyRsvEvents(TorusState &State, unsigned long StartTime)
{
  KLOG(7, fSTRUCT, klTRACE3, "ApplyRsvEvents(startTime=%s)\n",
       TimeDiffStr(KSched.Time, (long)StartTime));
  // Set before any event is applied: StartJob compares this timestamp with the current time to
  // decide how strictly to treat a node that is already taken.
  State.SetTimestamp(StartTime);
  const bool Future = (unsigned long)KSched.Time < State.Timestamp();

  // Events are sorted by time, so the first one past StartTime ends the replay. An event exactly
  // at StartTime is still applied: for 500, events at 400 and 500 count and one at 501 does not.
  for (const TorusRsvEvent &E : GetRsvEvents(true)) {
    if (E.time > StartTime)
      break;
    kjob_t *J = E.kuvoRsv->J;
    TorusJob *Job = GetJob(J->Name);
    // The object was built before the job had nodes, yet its first requirement now lists some. It
    // is thrown away so that CreateJob below derives a new one from the node list. Job must be
    // reset as well, since DeleteJob frees what it points to.
    if (Job != nullptr && Job->BusyNodeCount() == 0 && J->Req[0] != nullptr &&
        KNLIsEmpty(&J->Req[0]->NodeList) == FALSE) {
      DeleteJob(J);
      Job = nullptr;
    }
    if (Job == nullptr)
      Job = CreateJob(J, {}, true);
    if (Job == nullptr)
      continue;
    if (E.type == kreStart) {
      // For a future time a reservation is enough. For the present, the job must really have
      // started, or nodes would be taken for a job that is still waiting.
      if (Future || J->StartTime != 0) {
        KLOG(9, fSTRUCT, klDEBUG, "applying start event for %s\n", Job->ToString());
        StartJob(Job, State);
        stats.countJobStart[Future ? 1 : 0]++;
      }
    } else if (E.type == kreEnd && Future) {
      // Reached for future states only. In a present state, a job that has started keeps its nodes
      // even if its reservation end has passed.
      KLOG(9, fSTRUCT, klDEBUG, "applying stop event for %s\n", Job->ToString());
      StopJob(Job, State);
      stats.countJobStop[1]++;
    }
  }
}

// The node sets of a requirement that a start or stop marks: in Monitor and Test mode only
// the nodes the job runs on.
static bool __CFBusyOnly()
{
  return KSched.Mode == ksmMonitor || KSched.Mode == ksmTest;
}

void Cray3DTorusNodeAlloc::StartJob(const TorusJob *Job, TorusState &State) const
{
  if (Job == nullptr)
    return;
  KLOG(7, fSTRUCT, klTRACE3, "StartJob(%s, %s)\n", Job->ToString(),
       TimeDiffStr(KSched.Time, (long)State.Timestamp()));
  // A mismatch is logged but does not stop the start; the nodes that are known are still marked.
  if (Job->BusyNodeCount() != Job->NodeCount())
    KLOG(1, fSTRUCT, klERROR, "%s: BusyNodeCount=%s, NodeCount=%s\n", Job->ToString(),
         Job->BusyNodeCount(), Job->NodeCount());

  const bool Future = State.Timestamp() > (unsigned long)KSched.Time;
  int Down = 0;
  bool Wraps = false;
  for (const TorusJob::Req &R : Job->Reqs()) {
    const std::string Label = Job->JobID() + ":" + std::to_string(R.index);
    // Slot 0 holds the nodes the job runs on, slot 1 the idle nodes inside its shape. The index is
    // later passed on as S == 1, so the state can tell the two kinds apart.
    const TorusNodeSet *Sets[2] = {&R.busyNodes, __CFBusyOnly() ? nullptr : &R.idleNodes};
    for (int S = 0; S < 2; S++) {
      if (Sets[S] == nullptr)
        continue;
      for (TorusNode *N : *Sets[S]) {
        if (State.NodeDown(N)) {
          KLOG(9, fSTRUCT, klDEBUG, "%s: down node %s in allocated set\n", Label, N->ToString());
          Down++;
          continue;
        }
        // In the present a node that is already taken is an error, and it is left to its holder
        // without recording this job on it. In a future state overlap is accepted and handled
        // below.
        if (!Future && !State.NodeAvailable(N)) {
          KLOG(1, fSTRUCT, klERROR, "%s: %s unexpectedly not available\n", Label, N->ToString());
          for (const std::string &Id : State.ActiveJobs(N))
            if (const TorusJob *Other = GetJob(Id))
              KLOG(1, fSTRUCT, klERROR, "%s: %s belongs to %s\n", Label, N->ToString(),
                   Other->ToString());
          continue;
        }
        KLOG(9, fSTRUCT, klDEBUG, "%s: starting %s\n", Label, N->ToString());
        if (State.NodeAvailable(N)) {
          State.MarkNodeAvailable(N, false, S == 1);
        } else {
          KLOG(9, fSTRUCT, klDEBUG, "%s: %s not available for reservation\n", Label, N->ToString());
          for (const std::string &Id : State.ActiveJobs(N))
            if (const TorusJob *Other = GetJob(Id))
              KLOG(9, fSTRUCT, klDEBUG, "%s: %s belongs to %s\n", Label, N->ToString(),
                   Other->ToString());
        }
        // Also reached for a future node that another job holds, so its list can name several
        // jobs. If A and B overlap, the list grows to A, B; when A stops, B remains and the node
        // stays unavailable; it is freed when B stops.
        State.AddActiveJob(N, Job->JobID());
      }
    }
    if (!Job->IsLocalComm() && ShapeCanWrap(R.shape) != 0)
      Wraps = true;
  }
  State.AddActiveJob(Job->JobID());
  if (Wraps) {
    // Recorded before the route-through update, so the state handed over already includes this
    // job. One requirement that can wrap is enough to get here.
    State.AddWrappingJob(Job->JobID());
    UpdateRouteThroughInfo(State);
  }
  if (Down > 0)
    KLOG(1, fSTRUCT, klWARNING, "%s down nodes allocated to %s\n", Down, Job->ToString());
}

// Mirrors StartJob, walking the same node sets and applying the same wrap test. It undoes a start
// correctly as long as the job's requirements and the scheduler mode have not changed in between.
void Cray3DTorusNodeAlloc::StopJob(const TorusJob *Job, TorusState &State) const
{
  if (Job == nullptr)
    return;
  KLOG(7, fSTRUCT, klTRACE3, "StopJob(%s, %s)\n", Job->ToString(),
       TimeDiffStr(KSched.Time, (long)State.Timestamp()));
  if (Job->BusyNodeCount() != Job->NodeCount())
    KLOG(1, fSTRUCT, klERROR, "%s: BusyNodeCount=%s, NodeCount=%s\n", Job->ToString(),
         Job->BusyNodeCount(), Job->NodeCount());

  int Down = 0;
  bool Wraps = false;
  for (const TorusJob::Req &R : Job->Reqs()) {
    const std::string Label = Job->JobID() + ":" + std::to_string(R.index);
    const TorusNodeSet *Sets[2] = {&R.busyNodes, __CFBusyOnly() ? nullptr : &R.idleNodes};
    for (int S = 0; S < 2; S++) {
      if (Sets[S] == nullptr)
        continue;
      for (TorusNode *N : *Sets[S]) {
        if (State.NodeDown(N)) {
          KLOG(9, fSTRUCT, klDEBUG, "%s: %s in allocated set\n", Label, N->ToString());
          Down++;
          continue;
        }
        if (State.NodeAvailable(N)) {
          KLOG(1, fSTRUCT, klERROR, "%s: %s unexpectedly available\n", Label, N->ToString());
          continue;
        }
        KLOG(9, fSTRUCT, klDEBUG, "%s: stopping %s\n", Label, N->ToString());
        // Must precede the test for remaining jobs; otherwise this job's own entry would keep the
        // node unavailable.
        State.RemoveActiveJob(N, Job->JobID());
        if (!State.ActiveJobs(N).empty()) {
          KLOG(9, fSTRUCT, klDEBUG, "%s: still remaining on %s:\n", Label, N->ToString());
          for (const std::string &Id : State.ActiveJobs(N))
            if (const TorusJob *Other = GetJob(Id))
              KLOG(9, fSTRUCT, klDEBUG, "%s: %s belongs to %s\n", Label, N->ToString(),
                   Other->ToString());
          continue;
        }
        State.MarkNodeAvailable(N, true, S == 1);
      }
    }
    if (!Job->IsLocalComm() && ShapeCanWrap(R.shape) != 0)
      Wraps = true;
  }
  State.RemoveActiveJob(Job->JobID());
  if (Wraps) {
    State.RemoveWrappingJob(Job->JobID());
    UpdateRouteThroughInfo(State);
  }
  if (Down > 0)
    KLOG(1, fSTRUCT, klWARNING, "%s down nodes allocated to %s\n", Down, Job->ToString());
}

void Cray3DTorusNodeAlloc::RecordRsv(const TorusJob *Job, unsigned long StartTime)
{
  if (Job == nullptr)
    return;
  TorusRsvInfo Info;
  for (const TorusJob::Req &R : Job->Reqs())
    Info.shapes.emplace_back(R.shape, R.location);
  Info.startTime = (time_t)StartTime;
  Info.endTime = (time_t)StartTime + Job->RequestedTime();

  // The comparison with the previous record serves logging alone. It has to come before the
  // assignment at the end, which overwrites the old entry.
  if (KLOGON(3, fSTRUCT)) {
    const std::string S1 = TimeDiffStr(KSched.Time, (long)Info.startTime);
    const std::string S2 = TimeDiffStr(KSched.Time, (long)Info.endTime);
    auto It = rsvCache.find(Job->JobID());
    if (It == rsvCache.end()) {
      KLOG(3, fSTRUCT, klTRACE1, "reservation created: job %s (%s to %s, %s)\n", Job->JobID(), S1,
           S2, Info.ToString());
    } else {
      const TorusRsvInfo &Old = It->second;
      const std::string S0 = TimeDiffStr(KSched.Time, (long)Old.startTime);
      // Shifts of up to 300 seconds either way count as no move. With an old start of 10000, 10301
      // is postponed and 9699 is brought forward, while 10300 goes on to the shape comparison. A
      // time shift wins over a changed shape, so a job that did both is logged by its shift.
      if (Info.startTime > Old.startTime + 300) {
        KLOG(3, fSTRUCT, klTRACE1, "reservation postponed: %s (%s -> %s to %s, %s)\n",
             Job->JobID(), S0, S1, S2, Info.ToString());
      } else if (Info.startTime < Old.startTime - 300) {
        KLOG(3, fSTRUCT, klTRACE1, "reservation brought forward: %s (%s -> %s to %s, %s)\n",
             Job->JobID(), S0, S1, S2, Info.ToString());
      } else if (Info.shapes == Old.shapes) {
        KLOG(3, fSTRUCT, klTRACE1, "reservation preserved: %s (%s to %s, %s)\n", Job->JobID(), S1,
             S2, Info.ToString());
      } else {
        KLOG(3, fSTRUCT, klTRACE1, "reservation relocated: %s (%s to %s, %s -> %s)\n",
             Job->JobID(), S1, S2, Old.ToString(), Info.ToString());
      }
    }
  }
  rsvCache[Job->JobID()] = Info;
}
