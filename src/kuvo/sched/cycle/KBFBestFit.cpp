// Best-fit backfill and preemption backfill (include/KBFFirstFit.h).
#include "KBFFirstFit.h"

#include <cstdint>
#include <memory>
#include <string>

#include "KBFInt.h"
#include "KJobAllocKNL.h"
#include "KJobEnv.h"
#include "KJobEstimate.h"
#include "KJobLimit.h"
#include "KJobReq.h"
#include "KJobSelectKNL.h"
#include "KJobStart.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KReqFNL.h"
#include "KStatDir.h"
#include "KUBitmap.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- best fit

static const char *__KBFBFLevelName(KPolicyTypeEnum Level)
{
  // The range check keeps an unknown level from indexing past KPolicyMode; it is logged as an
  // empty name.
  return (Level >= 0 && Level < kptModeLAST) ? KPolicyMode[Level] : "";
}

// J's backfill metric value under Metric.
static uint64_t __KBFBFValue(const kjob_t *J, KBFMetricEnum Metric)
{
  // A negative count becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // value and make the job win every comparison.
  const uint64_t PC = (J->TotalProcCount > 0) ? static_cast<uint64_t>(J->TotalProcCount) : 0;
  switch (Metric) {
  case kbfmPS:
    // Processors times wall time: 16 processors for 3600 seconds count as 57600. The product is
    // formed in 64 bits.
    return PC * J->WCLimit;
  case kbfmWalltime:
    return J->WCLimit;
  default:
    return PC;
  }
}

// The feasible nodes of every requirement of J in P over BFNodeList, merged into FNL.
// FAILURE at the first requirement without an adequate list (logged).
static int __KBFBFFeasible(kjob_t *J, kpar_t *P, knl_t *BFNodeList, knl_t *FNL, knl_t *Scratch)
{
  for (int RIndex = 0; RIndex < KMAX_REQ_PER_JOB && J->Req[RIndex] != nullptr; RIndex++) {
    // The first requirement writes straight into FNL, and later ones go through Scratch and are
    // merged in. FNL is thus replaced on each call and needs no clearing by the caller.
    knl_t *Dst = (RIndex == 0) ? FNL : Scratch;
    if (KReqGetFNL(J, J->Req[RIndex], P, BFNodeList, Dst, nullptr, nullptr, KMAX_TIME, nullptr,
                   nullptr) == FAILURE) {
      KLOG(4, fSCHED, klTRACE1,
           "cannot locate adequate feasible tasks for job %s:%d in partition %s\n", J->Name, 0,
           P->Name);
      return FAILURE;
    }
    if (RIndex > 0)
      KNLMerge(FNL, FNL, Scratch, nullptr, nullptr);
  }
  return SUCCESS;
}

// The working list of best fit: kept between calls, made again when a candidate list would
// not fit (the job limit grew).
struct KBFBFList {
  kjob_t **L = nullptr; // owned (KJobListFree); Slots entries
  int Slots = 0;
};

// Copies BFQueue, up to and including its null entry, into the working list.
static int __KBFBFCopyQueue(KBFBFList *Q, kjob_t *const *BFQueue)
{
  int Count = 0;
  while (BFQueue != nullptr && BFQueue[Count] != nullptr)
    Count++;
  // One slot beyond the jobs is needed for the null entry, hence Count + 1.
  if (Q->L == nullptr || Q->Slots < Count + 1) {
    // The old list is released and the record reset before the new allocation, so a failure leaves
    // an empty list that the next call makes again.
    KJobListFree(&Q->L);
    *Q = KBFBFList{};
    kjob_t **L = nullptr;
    if (KJobListAlloc(&L) == FALSE || L == nullptr)
      return FAILURE;
    // The list is taken to hold M[kxoJob] jobs plus the null entry. With a limit of 100 there are
    // 101 slots: a queue of 100 jobs fits, and one of 101 ends in FAILURE.
    const int Slots = ((KSched.M[kxoJob] > 0) ? KSched.M[kxoJob] : 0) + 1;
    if (Slots < Count + 1) {
      KJobListFree(&L);
      return FAILURE;
    }
    Q->L = L;
    Q->Slots = Slots;
  }
  for (int I = 0; I < Count; I++)
    Q->L[I] = BFQueue[I];
  Q->L[Count] = nullptr;
  return SUCCESS;
}

// The scan's best candidate: the listed job, the combination evaluated in its place (owned,
// null for a job evaluated itself), its index and metric value.
struct KBFBFBest {
  kjob_t *Job = nullptr;
  kjob_t *Combo = nullptr;
  int Index = 0;
  uint64_t Value = 0;

  // Ownership of the combination moves in: the previous one is freed and the caller's pointer is
  // set to null, so the caller's own cleanup does not free it a second time. J itself is only
  // referred to.
  void Take(kjob_t *J, kjob_t **C, int I, uint64_t V)
  {
    if (Combo != nullptr)
      KJobFreeTemp(&Combo);
    Job = J;
    Combo = *C;
    *C = nullptr;
    Index = I;
    Value = V;
  }
  ~KBFBFBest()
  {
    if (Combo != nullptr)
      KJobFreeTemp(&Combo);
  }
};

// Fills the free processors by repeated passes over a copy of the queue. Each pass picks the
// candidate with the highest metric value that passes the gates, limits and node selection, then
// tries to start it. The loop ends when a pass finds no candidate. Since the working list is
// static, calls must not overlap. A null partition is not an error and returns SUCCESS.
int KBFBestFit(kjob_t **BFQueue, KPolicyTypeEnum PolicyLevel, knl_t &BFNodeList,
               unsigned long Duration, int BFNodeCount, int BFProcCount, kpar_t *P)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  if (P == nullptr)
    return SUCCESS;
  BFTopoState Topo;
  __KBFTopoInit(&Topo, P);
  KLOG(2, fSCHED, klTRACE1, "%s(BFQueue,%s,BFNodeList,%ld,%d,%d,%s)\n", __func__,
       __KBFBFLevelName(PolicyLevel), Duration, BFNodeCount, BFProcCount, P->Name);

  // Kept between calls; its contents are replaced at each call.
  static KBFBFList LBFQueue;
  // The used marks below go into this copy, so the caller's queue keeps its jobs.
  if (__KBFBFCopyQueue(&LBFQueue, BFQueue) == FAILURE)
    return FAILURE;
  kjob_t **Q = LBFQueue.L;
  // A partition without a metric of its own takes that of partition 0.
  const KBFMetricEnum Metric = (P->BFMetric != kbfmNONE) ? P->BFMetric : KPar[0].BFMetric;

  knl_t FNL, Scratch;
  knl_t MNodeList[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t[]> NodeMap(new kmap_t[KMAX_REQ_PER_JOB]);
  int APC = BFProcCount;
  int JIndex = 0;

  for (;;) {
    // Made anew for each pass, so its destructor frees the combination on each way out of the
    // pass, whether by continue, by break or at the end of the body.
    KBFBFBest Best;
    for (JIndex = 0; Q[JIndex] != nullptr; JIndex++) {
      if (__KBFIsUsed(Q[JIndex]))
        continue;
      kjob_t *J = Q[JIndex];
      if (J->Req[0] == nullptr || __KBFCheckTopologyFit(J, BFNodeList, &Topo) == FAILURE)
        continue;
      kjob_t *Combo = nullptr;
      if (__KBFJobGates(J, P, &Combo) == FAILURE)
        continue;
      // The combination, if the gates made one, is what gets measured, checked and started; the
      // listed job J keeps the place in the queue.
      kjob_t *E = (Combo != nullptr) ? Combo : J;
      const int PC = E->TotalProcCount;
      const uint64_t Value = __KBFBFValue(E, Metric);
      // Ruling out is for good: APC only shrinks, so a job too large now stays too large. A job
      // that is merely beaten keeps its place for the next pass. Best.Value starts at 0 and must
      // be exceeded, so with 8, 16 and 16 processors and APC 32, under the processor metric, the
      // second job wins and the third loses the tie.
      bool RuleOut = false;
      if (!__KBFJobIsIdle(J) || PC > APC) {
        RuleOut = true;
      } else if (Value <= Best.Value) {
        KLOG(5, fSCHED, klTRACE2, "ignoring BF job '%s' (p: %d t: %ld), %s is better\n",
             E->Name, PC, E->WCLimit, (Best.Job != nullptr) ? Best.Job->Name : "NULL");
      } else {
        KLOG(3, fSCHED, klTRACE1, "attempting BF backfill with job '%s' (p: %d t: %ld)\n",
             E->Name, PC, E->WCLimit);
        KStat.EvalJC++;
        if (KJobCheckLimits(E, PolicyLevel, P, __KBFActiveLimits(), nullptr, nullptr,
                            nullptr) == FAILURE) {
          KLOG(8, fSCHED, klTRACE3, "job %s does not meet active fairness policies\n",
               E->Name);
          RuleOut = true;
        } else if (__KBFBFFeasible(E, P, &BFNodeList, &FNL, &Scratch) == SUCCESS) {
          if (KJobSelectKNL(E, P, &FNL, MNodeList, NodeMap.get(), NOTSET, FALSE, nullptr,
                            nullptr, nullptr) == SUCCESS) {
            KLOGEVENT(KWM_JOB_LOCATED_BESTFIT, E->Name, std::to_string(PC),
                      std::to_string(E->WCLimit), KLogExtra(E));
            Best.Take(J, &Combo, JIndex, Value);
          } else {
            KLOG(4, fSCHED, klTRACE1, "cannot select tasks for job '%s'\n", E->Name);
            RuleOut = true;
          }
        }
      }
      if (RuleOut)
        Q[JIndex] = __KBFUsedMark();
      // Null here if Take has accepted the combination; otherwise it was made for this candidate
      // alone and is freed.
      if (Combo != nullptr)
        KJobFreeTemp(&Combo);
    }
    if (Best.Job == nullptr)
      break;

    // Start the scan's best candidate (the combination when it stands for one).
    kjob_t *E = (Best.Combo != nullptr) ? Best.Combo : Best.Job;
    // Marked before the start is tried, so the paths that continue after a failure cannot pick the
    // same job again. Each pass uses up one entry, which is what ends the loop.
    Q[Best.Index] = __KBFUsedMark();
    const int PC = E->TotalProcCount;
    kbool_t PReq = FALSE;
    char EMsg[KMAX_LINE] = {};
    // Selected again because later candidates in the scan may have overwritten MNodeList and
    // NodeMap. This call also passes PReq and EMsg, which the scan left null, for the failure
    // handling below.
    if (KJobSelectKNL(E, P, &BFNodeList, MNodeList, NodeMap.get(), NOTSET, FALSE, &PReq, EMsg,
                      nullptr) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_SELECT_TASKS_FOR_JOB, E->Name, EMsg, KLogExtra(E));
      continue;
    }
    if (KJobAllocKNL(E, MNodeList, NodeMap.get(), nullptr, P->NAllocPolicy, KSched.Time,
                     nullptr, EMsg) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_JOB, E->Name, EMsg, KLogExtra(E));
      continue;
    }
    if (__KBFStartJob(E, EMsg) == SUCCESS) {
      __KBFTopoJobStarted(&Topo);
      // The mark goes on the listed job, as the combination is temporary and is freed at the end
      // of the pass.
      __KBFMarkBackfilled(Best.Job);
      // Only a successful start uses up processors; after a failure the next pass works with the
      // same count.
      APC -= PC;
      continue;
    }
    // A job that could not start but was selected with PReq set gets a reservation instead of an
    // error event. The listed job is passed along only when a combination stood in for it.
    if (PReq == TRUE)
      __KBFReserveForPreemption(E, (E != Best.Job) ? Best.Job : nullptr);
    else
      KLOGEVENT(KWM_UNABLE_TO_START_JOB, E->Name, EMsg, KLogExtra(E));
  }

  KLOG(5, fSCHED, klTRACE2, "no jobs found to backfill\n");
  // The last value, JIndex, is the length of the queue, since used entries stay in place and are
  // still counted by the scan.
  KLOGEVENT(KWM_PARTITON_RESOURCES, P->Name, std::to_string(P->IdleNodes),
            std::to_string(P->ARes.Procs), std::to_string(JIndex));
  KLOG(3, fSCHED, klTRACE1, "%d jobs skipped due to topology constraints, %d topology tests performed\n",
       Topo.JobsSkipped, Topo.TopoTests);
  return SUCCESS;
}

// -- preemption backfill

int KBFPreempt(kjob_t **JobList, KPolicyTypeEnum PolicyLevel, knl_t &NodeList,
               unsigned long MaxDuration, int NodesAvailable, int ProcsAvailable, kpar_t *P)
{
  KLOG(2, fSCHED, klTRACE1, "%s(%s,NodeList,%ld,%d,%d,%s)\n", __func__,
       (JobList != nullptr) ? "JobList" : "NULL", MaxDuration, NodesAvailable, ProcsAvailable,
       (P != nullptr) ? P->Name : "NULL");
  // Unlike KBFBestFit, a missing partition or an empty list counts as FAILURE here.
  if (JobList == nullptr || JobList[0] == nullptr || P == nullptr)
    return FAILURE;

  int CurrentNodeCount = NodesAvailable;
  int CurrentProcCount = ProcsAvailable;
  knl_t MNodeList[KMAX_NL_PER_JOB];
  std::unique_ptr<kmap_t[]> NodeMap(new kmap_t[KMAX_REQ_PER_JOB]);

  for (;;) {
    int BestJIndex = -1;
    double BestBFPriority = 0.0;
    for (int JIndex = 0; JobList[JIndex] != nullptr; JIndex++) {
      if (__KBFIsUsed(JobList[JIndex]))
        continue;
      kjob_t *J = JobList[JIndex];
      // Jobs skipped for this flag or for a time lock are not marked, so they stay in the list and
      // are looked at again on each pass.
      if (bmisset(&J->IFlags, kjifBillingReserveFailure) == TRUE)
        continue;
      if (bmisset(&J->IFlags, kjifReqTimeLock) == TRUE) {
        KLOG(6, fSCHED, klTRACE2, "job %s rejected in partition %s (time locked)\n", J->Name,
             P->Name);
        continue;
      }
      // The free counts never rise during the call, so a job too large now can be taken out for
      // good.
      if (J->TotalProcCount > CurrentProcCount || J->Request.NC > CurrentNodeCount) {
        JobList[JIndex] = __KBFUsedMark();
        continue;
      }
      double Priority = 0.0;
      // The comparison is strict and starts from 0: a priority of 0 or less is never chosen, and
      // of two equal ones the earlier wins.
      if (KJobGetBackfillPriority(J, &Priority) == SUCCESS && Priority > BestBFPriority) {
        BestBFPriority = Priority;
        BestJIndex = JIndex;
      }
    }
    if (BestJIndex == -1)
      return SUCCESS;

    KStat.EvalJC++;
    kjob_t *J = JobList[BestJIndex];
    // Limits, selection, allocation and start form one chain. The first step that fails logs its
    // reason and skips the rest.
    if (KJobCheckLimits(J, PolicyLevel, P, __KBFActiveLimits(), nullptr, nullptr, nullptr) ==
        FAILURE) {
      KLOG(4, fSCHED, klTRACE1, "job '%s' rejected by active policy\n", J->Name);
    } else if (KJobSelectKNL(J, P, &NodeList, MNodeList, NodeMap.get(), NOTSET, FALSE, nullptr,
                             nullptr, nullptr) == FAILURE) {
      KLOG(4, fSCHED, klTRACE1, "cannot select procs for job '%s'\n", J->Name);
    } else if (KJobAllocKNL(J, MNodeList, NodeMap.get(), nullptr, P->NAllocPolicy, KSched.Time,
                            nullptr, nullptr) == FAILURE) {
      KLOG(4, fSCHED, klTRACE1, "cannot allocate resources for job '%s'\n", J->Name);
    } else if (KJobStart(J, nullptr, nullptr, "job preempted") == SUCCESS) {
      // Set only once the job has started, so a job that failed an earlier step does not get the
      // flag here.
      bmset(&J->SpecFlags, kjfPreemptee);
      __KBFMarkBackfilled(J);
      CurrentNodeCount -= J->Request.NC;
      CurrentProcCount -= J->TotalProcCount;
    } else {
      KLOG(4, fSCHED, klTRACE1, "cannot start job '%s'\n", J->Name);
    }
    // Marked whether the job started or not, so each pass removes one entry and the loop ends. The
    // marks go into the caller's own list, not a copy as in KBFBestFit.
    JobList[BestJIndex] = __KBFUsedMark();
  }
}
