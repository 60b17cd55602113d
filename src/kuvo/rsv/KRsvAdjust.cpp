// Reservation adjustment.
//
// Adjusting acts on a list of reservation names gathered first, each taken up again by name before
// it is touched, since an adjustment may destroy reservations; every change of node events is
// noted with KNodeRENoteChange.
#include "KRsvAdjust.h"

#include <algorithm>
#include <string>
#include <vector>

#include "KJobEnv.h"
#include "KJobGetRange.h"
#include "KJobStatus.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeREStamp.h"
#include "KNodeRsv.h"
#include "KRsv.h"
#include "KRsvEvent.h"
#include "KJobAllocKNL.h"
#include "KRsvText.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-global.h"

#define __KRSV_NO_TIME 2140000000L // no time: the cap of shifted times
#define __KRSV_INF_END 2139999999L // a time from here on means no end and is not shifted
#define __KRSV_MIN_GAIN 60         // seconds a flexible reservation must gain to be moved

static krsvplacement_t __KRsvPlace{KRsvToJob, KJobGetRange, KJobAllocKNL};

void KRsvAdjustSetPlacement(const krsvplacement_t *P)
{
  __KRsvPlace.ToJob = (P != nullptr && P->ToJob != nullptr) ? P->ToJob : KRsvToJob;
  __KRsvPlace.GetRange = (P != nullptr && P->GetRange != nullptr) ? P->GetRange : KJobGetRange;
  __KRsvPlace.AllocKNL = (P != nullptr && P->AllocKNL != nullptr) ? P->AllocKNL : KJobAllocKNL;
}

// Processors that TC tasks of R take on N.
static int __KRsvAdjPC(const krsv_t *R, const knode_t *N, int TC)
{
  if (R->DRes.Procs <= 0)
    return N->CRes.Procs;
  return std::min(N->CRes.Procs, TC * R->DRes.Procs);
}

int KRsvAdjustNode(krsv_t *R, knode_t *N, int STC, int Mode, kbool_t AdjustStats)
{
  if (R == nullptr || N == nullptr)
    return FAILURE;
  R->MTime = (unsigned long)KSched.Time;

  // The current hold; on iteration 0 events are not looked up, so there is none.
  bool HasCur = false;
  int CurTC = 0, CurPC = 0;
  if (KSched.Iteration != 0 && KREFindRsv(&N->RE, R, &CurTC) == SUCCESS) {
    HasCur = true;
    CurPC = __KRsvAdjPC(R, N, CurTC);
  }
  if (Mode == -1 && !HasCur)
    return FAILURE;

  int ReqPC;
  if (STC < 0) {
    STC = (R->DRes.Procs == -1) ? 1 : N->CRes.Procs;
    ReqPC = N->CRes.Procs;
  } else {
    ReqPC = (R->DRes.Procs == -1) ? N->CRes.Procs : std::min(N->CRes.Procs, STC * R->DRes.Procs);
  }

  if (Mode == -1) {
    const int Left = std::max(0, CurTC - STC);
    KRERelease(N, R);
    if (Left > 0) // the release took every event of R off N
      KREInsertAbsent(N, (long)R->StartTime, (long)R->EndTime, R, &R->DRes, Left);
    if (AdjustStats == TRUE) {
      R->AllocTC -= std::min(CurTC, STC);
      R->AllocPC -= std::min(CurPC, ReqPC);
      if (Left == 0)
        R->AllocNC--;
    }
  } else {
    if (AdjustStats == TRUE) {
      R->AllocTC += STC - CurTC;
      R->AllocPC += ReqPC - CurPC;
      if (!HasCur)
        R->AllocNC++;
      if (Mode != 0 && R->AllocTC > R->ReqTC)
        KLOG(3, fSTRUCT, klINFO, "reservation %s AllocTC > ReqTC (%d > %d) at %s:%d\n", R->Name,
             R->AllocTC, R->ReqTC, __FILE_NAME__, __LINE__);
    }
    // The look-up above saw no event of R on N: the insertion need not search again.
    if (HasCur)
      KREInsert(N, (long)R->StartTime, (long)R->EndTime, R, &R->DRes, STC);
    else
      KREInsertAbsent(N, (long)R->StartTime, (long)R->EndTime, R, &R->DRes, STC);
  }
  if (KSched.Iteration != 0)
    KNodeBuildRE(N);
  return SUCCESS;
}

int KRsvAdjustTimeframe(krsv_t *R)
{
  if (R == nullptr || bmisset(&R->IFlags, krifTemporaryRsv) == TRUE)
    return FAILURE;
  // Without allocated nodes there is nothing of this reservation to move: no node is touched.
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&R->NL, I, &N, &TC) == SUCCESS && N != nullptr; I++)
    KRsvAdjustNode(R, N, TC, 0, FALSE);
  return SUCCESS;
}

// The target start of R, or FALSE when R stays where it is.
static bool __KRsvAdjTarget(krsv_t *R, kjob_t *J, long StartTime, kbool_t TimeLock,
                            krange_t *GRL, long *Target)
{
  if (TimeLock == TRUE) {
    *Target = (long)R->StartTime;
    return true;
  }
  kmap_t Map;
  char EMsg[KMAX_LINE] = "";
  // The first range found from now is the earliest feasible start.
  if (__KRsvPlace.GetRange(J, J->Req[0], nullptr, &KPar[0], KSched.Time, FALSE, GRL, nullptr,
                           nullptr, &Map, nullptr, FALSE, nullptr, EMsg) == FAILURE)
    return false;
  const long Earliest = (long)GRL[0].STime;
  if (StartTime > 0) {
    if (Earliest != StartTime) {
      char A[KMAX_LINE], B[KMAX_LINE];
      KULToATString(Earliest, A);
      KULToATString(StartTime, B);
      KLOGEVENT(KWM_STARTTIME_UNAVAILABLE, A, B);
      return false;
    }
    *Target = StartTime;
    return true;
  }
  if (Earliest + __KRSV_MIN_GAIN < (long)R->StartTime) {
    *Target = Earliest;
    return true;
  }
  return false;
}

// Moves R to Target on the nodes the placement selects; returns to its old nodes and times
// when the new ones cannot take it.
static void __KRsvAdjOne(krsv_t *R, kjob_t *J, long Target, kbool_t TimeLock, krange_t *GRL)
{
  kmap_t Map;
  char EMsg[KMAX_LINE] = "";
  std::vector<knl_t> Avl(KMAX_REQ_PER_JOB), Best(KMAX_REQ_PER_JOB);
  if (__KRsvPlace.GetRange(J, J->Req[0], nullptr, &KPar[0], Target, FALSE, GRL, Avl.data(),
                           nullptr, &Map, nullptr, FALSE, nullptr, EMsg) == FAILURE)
    return;
  KNodeAllocPolicyEnum Policy = J->Req[0]->NAllocPolicy;
  if (Policy == knalNONE)
    Policy = KPar[0].NAllocPolicy;
  EMsg[0] = '\0';
  if (__KRsvPlace.AllocKNL(J, Avl.data(), &Map, Best.data(), Policy, Target, nullptr, EMsg) ==
      FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_NODES_FOR_RSV, R->Name, EMsg);
    return;
  }

  const knl_t OldNL = R->NL;
  const unsigned long OldStart = R->StartTime, OldEnd = R->EndTime;
  KRsvDeallocateResources(R, &R->NL);
  if (TimeLock == FALSE && Target != (long)OldStart) {
    R->StartTime = (unsigned long)Target;
    R->EndTime = (unsigned long)((long)OldEnd + (Target - (long)OldStart));
    char D[KMAX_LINE];
    KULToTString((long)OldStart - Target, D);
    KLOGEVENT(KWM_STARTTIME_ADJUSTED, R->Name, D);
  }
  R->NL = Best[0];
  if (KRsvAllocate(R, &R->NL) == SUCCESS)
    return;
  KLOG(1, fSTRUCT, klALERT, "cannot adjust reservation %s (reservation empty)\n", R->Name);
  // Back to where it was, so the reservation keeps the hold it had.
  R->StartTime = OldStart;
  R->EndTime = OldEnd;
  R->NL = OldNL;
  if (!KNLIsEmpty(&R->NL))
    KRsvAllocate(R, &R->NL);
}

int KRsvAdjust(krsv_t *RS, long StartTime, int TC, kbool_t TimeLock)
{
  // Names first: moving one reservation may release others, so each is taken up again by
  // name before it is touched.
  std::vector<std::string> Cand;
  if (RS != nullptr) {
    Cand.emplace_back(RS->Name);
  } else {
    rsv_iter Iter;
    KRsvIterInit(&Iter);
    krsv_t *R = nullptr;
    while (KRsvTableIterate(&Iter, &R) == SUCCESS)
      if (KRsvIsValid(R) == TRUE && bmisset(&R->Flags, krfTimeFlex) == TRUE &&
          (long)R->StartTime > KSched.Time)
        Cand.emplace_back(R->Name);
  }
  if (Cand.empty())
    return SUCCESS;

  kjob_t *J = nullptr;
  if (KJobMakeTemp(&J) == FAILURE || J == nullptr)
    return SUCCESS;
  std::vector<krange_t> GRL(KMAX_RANGE);
  for (const std::string &Name : Cand) {
    krsv_t *R = nullptr;
    if (RS != nullptr && Name == RS->Name && KRsvIsValid(RS) == TRUE)
      R = RS; // the caller's record, also when it is not filed in the table
    else if (KRsvTableFind(Name.c_str(), &R) == FAILURE || KRsvIsValid(R) == FALSE)
      continue;
    KLOGEVENT(KWM_EVALUATING_RSV, R->Name);
    if (__KRsvPlace.ToJob(R, J) == FAILURE || J->Req[0] == nullptr)
      continue;
    KJobAddAccess(J, R->Name, TRUE);
    if (TC > 0)
      J->Req[0]->TaskRequestList[0] = TC;
    long Target = 0;
    if (!__KRsvAdjTarget(R, J, StartTime, TimeLock, GRL.data(), &Target))
      continue;
    __KRsvAdjOne(R, J, Target, TimeLock, GRL.data());
  }
  KJobFreeTemp(&J);
  return SUCCESS;
}

// T + Delta, capped at the no-time value; a time meaning no end stays.
static long __KRsvAdjShift(long T, long Delta)
{
  if (T >= __KRSV_INF_END)
    return T;
  return std::min(T + Delta, __KRSV_NO_TIME);
}

int KRsvAdjustTime(long Delta)
{
  for (auto &E : KRsvHT) {
    krsv_t *R = E.second;
    if (KRsvIsValid(R) == FALSE)
      continue;
    R->StartTime = (unsigned long)__KRsvAdjShift((long)R->StartTime, Delta);
    R->EndTime = (unsigned long)__KRsvAdjShift((long)R->EndTime, Delta);
  }
  for (int I = 0; I < KNodeTableSlots(); I++) {
    knode_t *N = KNodeTableGet(I);
    if (N == nullptr || N->RE.empty())
      continue;
    // Filed again under the new times; walking in order and filing after equal keys keeps
    // the order of events that end up at the same time.
    RsvEventList Moved;
    for (auto &Ev : N->RE) {
      Ev.second->Time = __KRsvAdjShift(Ev.second->Time, Delta);
      Moved.emplace_hint(Moved.upper_bound(Ev.second->Time), Ev.second->Time, Ev.second);
    }
    N->RE.swap(Moved);
    KNodeRENoteChange(N);
  }
  return SUCCESS;
}
