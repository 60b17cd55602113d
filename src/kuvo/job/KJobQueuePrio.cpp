// Ordering a job list by start priority (see include/KJobQueuePrio.h).
#include "KJobQueuePrio.h"

#include <cstdlib>
#include <string>

#include "KJobEstimate.h"
#include "KJobLife.h"
#include "KJobOrder.h"
#include "KJobPrio.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUSat.h"
#include "kuvo-global.h"

static bool __KQPIsRunning(const kjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

// The job's start priority in partition slot PIndex (0 before any was set).
static long __KQPSlot(const kjob_t *J, int PIndex)
{
  return (J->PStartPriority != nullptr) ? J->PStartPriority[PIndex] : 0;
}

// Computes and stores J's start priority for P (and the run priority of an active job);
// raises *MaxIdle for a job that is not running.
static void __KQPScore(kjob_t *J, const kpar_t *P, int PIndex, long *MaxIdle)
{
  double Prio = 0.0;
  KJobCalcStartPriority(J, P, &Prio, kpdJob, nullptr, nullptr, kfmHuman, FALSE);
  KJobSetStartPriority(J, PIndex, KUSatFromDouble<long>(Prio));
  if (__KQPIsRunning(J)) {
    const int RPIndex = (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
    long Run = 0;
    KJobGetRunPriority(J, RPIndex, &Run, nullptr, nullptr);
    J->RunPriority = Run;
  } else if (__KQPSlot(J, PIndex) > *MaxIdle) {
    *MaxIdle = __KQPSlot(J, PIndex);
  }
}

// A backfilled job that no idle job outranks any more stops being preemptible.
static void __KQPReleasePreemptees(kjob_t **Q, int Count, int PIndex, long MaxIdle)
{
  for (int I = 0; I < Count; I++) {
    kjob_t *J = Q[I];
    if (!__KQPIsRunning(J) || __KQPSlot(J, PIndex) < MaxIdle ||
        bmisset(&J->Flags, kjfBackfill) == FALSE || bmisset(&J->Flags, kjfPreemptee) == FALSE)
      continue;
    bmunset(&J->SpecFlags, kjfPreemptee);
    KJobUpdateFlags(J);
    const std::string Prio = std::to_string(__KQPSlot(J, PIndex));
    const std::string Max = std::to_string(MaxIdle);
    KLOGEVENT(KWM_BACKFULL_JOB_PREEMPT, J->Name, Prio.c_str(), Max.c_str(), KPar[PIndex].Name);
  }
}

int KQueuePrioritizeJobs(kjob_t **Q, kbool_t HaveQ, const kpar_t *P)
{
  const int PIndex = (P != nullptr) ? P->Index : 0;
  KLOG(3, fSCHED, klTRACE1, "%s(Q,%s,%s)\n", __func__, (HaveQ == TRUE) ? "TRUE" : "FALSE",
       (P != nullptr) ? P->Name : "NULL");
  if (Q == nullptr)
    return FAILURE;
  if (PIndex < 0 || PIndex > KMAX_PAR)
    return FAILURE;

  long MaxIdle = 0;
  int Count = 0;
  if (HaveQ == TRUE) {
    for (; Q[Count] != nullptr; Count++)
      __KQPScore(Q[Count], P, PIndex, &MaxIdle);
  } else {
    const int Room = KSched.M[kxoJob];
    job_iter It;
    KJobIterInit(&It);
    kjob_t *J = nullptr;
    while (Count < Room && KJobTableIterate(&It, &J) == SUCCESS) {
      if (J == nullptr)
        continue;
      if (P != nullptr && PIndex != 0 && bmisset(&J->Flags, kjfNoResources) == FALSE &&
          bmisset(&J->PAL, PIndex) == FALSE)
        continue;
      __KQPScore(J, P, PIndex, &MaxIdle);
      Q[Count++] = J;
    }
  }

  if (Count > 1) {
    const char *PName = (P != nullptr) ? P->Name : "";
    KLOG(9, fSCHED, klDEBUG, "Job Table BEFORE prioritization - partition (%s)\n", PName);
    if (KLOGON(7, fSCHED))
      __KQueuePrintQueueWithPriority(Q, Count, 7);
    qsort(Q, Count, sizeof(kjob_t *), KJobStartPrioComp);
    KLOG(7, fSCHED, klDEBUG, "Job Table AFTER prioritization - partition (%s)\n", PName);
    if (KLOGON(7, fSCHED))
      __KQueuePrintQueueWithPriority(Q, Count, 7);
  }
  Q[Count] = nullptr;

  if (KPar[0].BFPolicy == kbfPreempt)
    __KQPReleasePreemptees(Q, Count, PIndex, MaxIdle);
  return SUCCESS;
}

void __KQueuePrintQueueWithPriority(kjob_t *const *Jobs, int JSize, int LogLevel)
{
  if (Jobs == nullptr || !KLOGON(LogLevel, fSCHED))
    return;
  for (int I = 0; I < JSize && Jobs[I] != nullptr; I++)
    KLOG(LogLevel, fSCHED, klDEBUG, "'%s' StartPriority: %ld\n", Jobs[I]->Name,
         Jobs[I]->CurrentStartPriority);
}
