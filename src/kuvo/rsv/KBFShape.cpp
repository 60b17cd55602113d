// Feasible node lists shared within one backfill call (src/kuvo/rsv/KBFShape.h).
//
// What the shape holds follows the per-node tests of the feasible-list search at an
// unbounded start time over a window (KReqGetFNL with a source list: the node, partition,
// state and policy tests, the static resource match and the configured task count): every
// job or requirement field they read is in the shape, is required to be empty (Eligible), or
// is one of the four left out (task and node counts, tested per job here; wall-clock limit
// and credential list, read only by node limits and node access lists, which Begin rules
// out). A test added there that reads another field must add it here.
#include "KBFShape.h"

#include <string>

#include "KJobGetNL.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KReqFNL.h"
#include "KUBitmap.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// At most this many shapes are kept: a longer linear search would cost more than it saves.
#define __KBFSHAPE_MAX 32

void KBFShapeMemo::Begin(const knl_t *W, const kpar_t *Par, const kbitmap_t *Mode)
{
  Window = W;
  P = Par;
  ResMode = Mode;
  Entries.clear();
  Entries.reserve(__KBFSHAPE_MAX);
  Built = Reused = 0;
  StartStamp = KSched.JobStartPerIterationCounter;
  PreemptStamp = KStat.TotalPreemptJobs;
  // Tests that read what differs between jobs of one shape rule sharing out for the call:
  // the now-check of first-fit mode (reservations, wall-clock limit), suspended-job priority,
  // the per-aggregate usage limits (task count), and per node an access list (credential
  // list), a wall-clock limit, or a partition with shared memory (node-access policy of the
  // job).
  Usable = W != nullptr && Par != nullptr &&
           (Mode == nullptr || bmisset(Mode, KREQ_RESMODE_FIRSTFIT) == FALSE) &&
           KSched.CheckSuspendedJobPriority != TRUE && KPar[0].NodeSetPriorityType != krspMinLoss;
  knode_t *N = nullptr;
  for (int I = 0; Usable && KNLGetNodeAtIndex(W, I, &N) == SUCCESS; I++) {
    if (N == nullptr)
      continue;
    if (!KReqShapeNodeShareable(N))
      Usable = false;
  }
}

bool KBFShapeMemo::Eligible(const kjob_t *J) const
{
  return KReqShapeEligible(J);
}

int KBFShapeMemo::Direct(kjob_t *J, knl_t *FNL) const
{
  return KJobGetFNL(J, P, Window, FNL, nullptr, nullptr, KMAX_TIME, ResMode, nullptr);
}

int KBFShapeMemo::GetFNL(kjob_t *J, knl_t *FNL)
{
  if (FNL == nullptr)
    return FAILURE;
  if (!Usable || J == nullptr || !Eligible(J))
    return Direct(J, FNL);
  if (StartStamp != KSched.JobStartPerIterationCounter || PreemptStamp != KStat.TotalPreemptJobs) {
    Entries.clear();
    StartStamp = KSched.JobStartPerIterationCounter;
    PreemptStamp = KStat.TotalPreemptJobs;
  }
  const Entry *E = nullptr;
  for (const Entry &C : Entries)
    if (C.Shape.Matches(J)) {
      E = &C;
      break;
    }
  kreq_t *RQ = J->Req[0];
  if (E != nullptr) {
    Reused++;
  } else {
    if (Entries.size() >= __KBFSHAPE_MAX)
      Entries.erase(Entries.begin());
    Entry New;
    KReqShapeOf(J, &New.Shape);
    // One task and no node count: only the nodes decide, so the list serves every count.
    const int TC = RQ->TaskCount, NC = RQ->NodeCount;
    RQ->TaskCount = 1;
    RQ->NodeCount = 0;
    if (Direct(J, &New.List) == SUCCESS) {
      New.NodeCount = KNLCount(&New.List);
      New.TaskSum = KNLSumTC(&New.List);
    }
    RQ->TaskCount = TC;
    RQ->NodeCount = NC;
    Entries.push_back(std::move(New));
    E = &Entries.back();
    Built++;
  }
  KNLClear(FNL);
  // The counts of this job against the shape's list, as the search tests them.
  if (E->TaskSum <= 0)
    return FAILURE;
  if (bmisset(&J->Flags, kjfBestEffort) == FALSE) {
    if (E->TaskSum < RQ->TaskCount) {
      KLOG(3, fSCHED, klTRACE1,
           "inadequate feasible tasks found for job %s:%d in partition %s (%d < %d)\n", J->Name,
           RQ->Index, P->Name, E->TaskSum, RQ->TaskCount);
      return FAILURE;
    }
    if (E->NodeCount < RQ->NodeCount) {
      std::string RI = std::to_string(RQ->Index), Have = std::to_string(E->NodeCount),
                  Want = std::to_string(RQ->NodeCount);
      KLOGEVENT(KWM_JOB_FEASIBLE_NODES, J->Name, RI.c_str(), P->Name, Have.c_str(),
                Want.c_str());
      return FAILURE;
    }
  }
  FNL->Copy(E->List);
  return SUCCESS;
}
