// Simulated jobs on their nodes: completion when the traced run time is over, the load the
// jobs put on their nodes, and the fatal stop of the simulation (include/KSim.h).
#include "KSim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KJob.h"
#include "KJobFind.h"
#include "KJobOrder.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobUsage.h"
#include "KLog.h"
#include "KMB.h"
#include "KNL.h"
#include "KNat.h"
#include "KRM.h"
#include "KRMJobUpdate.h"
#include "KRsvTable.h"
#include "KSRTable.h"
#include "KJobDependCheck.h"
#include "KSchedAQ.h"
#include "KSimDir.h"
#include "KStatActiveUsage.h"
#include "KSysSignal.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

krm_t *KSimFirstRM()
{
  for (int I = 0; I < KMAX_RM; I++) {
    krm_t *R = &KRM[I];
    if (R->Name[0] == '\0' || KRMIsReal(R) == FALSE || R->Type == krmtS3)
      continue;
    return (bmisclear(&R->RTypes) || bmisset(&R->RTypes, krmrtCompute)) ? R : nullptr;
  }
  return nullptr;
}

int KSimJobNodeProcs(const kjob_t *J, const knode_t *N, int TC)
{
  if (J == nullptr || N == nullptr || J->Req[0] == nullptr)
    return 0;
  const int PPT = J->Req[0]->DRes.Procs;
  if (PPT == -1)
    return N->CRes.Procs;
  return std::min(N->CRes.Procs, TC * PPT);
}

static bool __KSimScalesRunTime()
{
  return KSim.ScaleJobRunTime == TRUE && KSched.ReferenceProcSpeed > 0;
}

bool KSimJobPostStartActs()
{
  return __KSimScalesRunTime() || bmisset(&KSim.Flags, ksimfUpdateNodeUtl);
}

int KSimJobPostStart(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  if (__KSimScalesRunTime()) {
    int MinSpeed = 0;
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&J->NodeList, I, &N) == SUCCESS && N != nullptr; I++)
      if (MinSpeed == 0 || N->ProcSpeed < MinSpeed)
        MinSpeed = N->ProcSpeed;
    if (MinSpeed >= 1 && MinSpeed <= 2147483646)
      J->EstWCTime = static_cast<unsigned long>(static_cast<double>(KSched.ReferenceProcSpeed) *
                                                static_cast<double>(J->EstWCTime) / MinSpeed);
  }
  if (bmisset(&KSim.Flags, ksimfUpdateNodeUtl)) {
    knode_t *N = nullptr;
    int TC = 0;
    for (int I = 0; KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == SUCCESS && N != nullptr; I++)
      N->Load += KSimJobNodeProcs(J, N, TC);
  }
  return SUCCESS;
}

int KSimNodeDeallocate(knode_t *N, int TC, const kjob_t *J)
{
  if (N == nullptr || J == nullptr || J->Req[0] == nullptr || TC <= 0)
    return FAILURE;
  if (bmisset(&KSim.Flags, ksimfUpdateNodeUtl))
    N->Load -= KSimJobNodeProcs(J, N, TC);
  return SUCCESS;
}

int KSimNodeUpdate(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  if (!bmisset(&KSim.Flags, ksimfUpdateNodeUtl))
    return SUCCESS;
  for (const auto &Entry : N->JMap) {
    kjob_t *J = nullptr;
    if (KJobFind(Entry.first.c_str(), &J, kjsmBasic) != SUCCESS || J == nullptr)
      continue;
    N->Load += KSimJobNodeProcs(J, N, Entry.second);
  }
  return SUCCESS;
}

int KSimJobTerminate(kjob_t *J, KJobStateEnum State, unsigned long CTime, int CCode)
{
  if (J == nullptr || State == kjsNONE)
    return FAILURE;
  const KJobStateEnum Old = J->State;
  KJobStoreState(J, State);
  KJobStoreEState(J, State);
  J->CompletionTime = (CTime != 0) ? CTime : static_cast<unsigned long>(KSched.Time);
  J->CompletionCode = CCode;
  const long Ran = static_cast<long>(J->CompletionTime) - static_cast<long>(J->StartTime);
  J->AWallTime = (J->AWallTime == 0) ? Ran : std::max(J->AWallTime, Ran);
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == SUCCESS && N != nullptr; I++)
    KSimNodeDeallocate(N, TC, J);
  KLOG(3, fSIM, klINFO, "INFO:  job %s terminated:  state changed from %s to %s\n", J->Name,
       KJobState[Old], KJobState[State]);
  return SUCCESS;
}

// The time a started simulated job ends: its traced run (or, queued locally, its walltime
// limit) after its start and the time it spent suspended, less a stored checkpoint's run.
static long __KSimJobEnd(const kjob_t *J)
{
  const long Start = static_cast<long>(J->StartTime);
  const bool LocalQueue = (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue));
  long End = Start + J->SWallTime + (LocalQueue ? J->SpecWCLimit[0] : static_cast<long>(J->EstWCTime));
  if (J->Ckpt != nullptr && J->Ckpt->StoredCPDuration > 0)
    End -= J->Ckpt->StoredCPDuration;
  return End;
}

// A job is charged its usage at each poll it is still running at (KSimJobUpdate files it
// among the active jobs). The clock may step past the last of them, the poll before End:
// what that poll would have charged, J is charged here, so usage, fairshare and statistics
// do not depend on the polls skipped. Polls fall every interval back from now.
static void __KSimJobChargeLastPoll(kjob_t *J, long End)
{
  const long Now = KSched.Time, Poll = KSched.MaxRMPollInterval;
  if (KSched.TimePolicy == ktpReal || Poll <= 0 || Now < End)
    return;
  KStatChargeActiveJobUsageUntil(J, Now - Poll * ((Now - End) / Poll + 1));
}

int KSimJobUpdate(kjob_t *J, krm_t *RM)
{
  if (J == nullptr)
    return FAILURE;
  KNatJobPreUpdate(J, RM);
  KRMJobPreUpdate(J);
  J->MTime = KSched.Time;
  if (J->State != kjsStarting && J->State != kjsRunning) {
    // What a real manager's report does for a queued job in simulated time: the iteration's
    // length of queue time for a job the last pass found eligible, and the pass's eligibility
    // mark cleared so that the next pass gives it again. A waiting job's no-violation mark is
    // the accrual check's to write (KJobCheckPriorityAccrual): cleared here, an unchanged job
    // would differ between the iteration's copies and the check walk's in every iteration.
    if (J->State != kjsCompleted && J->State != kjsRemoved && J->State != kjsVacated) {
      KJobAddEffQueueDuration(J);
      bmunset(&J->IFlags, kjifUIQ);
      if (J->State != kjsIdle && J->State != kjsHold && J->State != kjsDeferred)
        bmunset(&J->IFlags, kjifNoViolation);
    }
    return SUCCESS;
  }

  const long Start = static_cast<long>(J->StartTime);
  const long End = __KSimJobEnd(J);
  KLOG(5, fSIM, klINFO,
       "INFO:     check completion of job '%s':  now: %ld  start: %ld  completion: %ld (deadLine: %ld rsv: %ld)\n",
       J->Name, KSched.Time, Start, Start + static_cast<long>(J->EstWCTime), Start + J->WCLimit,
       (J->Rsv != nullptr) ? static_cast<long>(J->Rsv->EndTime) : 0L);
  if (KSched.Time >= End) {
    __KSimJobChargeLastPoll(J, End);
    KSimJobTerminate(J, kjsCompleted, static_cast<unsigned long>(End), J->CompletionCode);
    return SUCCESS;
  }
  // What a real manager's report does for a running job: its wall time is the simulated time
  // it has run, its resources are booked on its nodes again (the node poll cleared them: the
  // dedicated processor-hours and the node states count them) and, as the update marks the
  // job reported this iteration so that the poll's own pass over jobs not reported leaves it
  // alone, it is filed among the active jobs here (the queue display, the active-usage
  // statistics and fairshare read the active table).
  if (J->AWallTime <= 0 || Start < KSched.Time)
    J->AWallTime = std::max(KSched.Time - Start - J->SWallTime, 0L);
  KJobUpdateResourceUsage(J);
  KQueueAddAJob(J);
  bmunset(&J->IFlags, kjifUIQ);
  bmunset(&J->IFlags, kjifNoViolation);
  return SUCCESS;
}

int KSimWorkloadUpdate(krm_t *RM, ksimwalk_t *Walk)
{
  ksimwalk_t Own;
  ksimwalk_t &W = (Walk != nullptr) ? *Walk : Own;
  W.Jobs.clear();
  W.Walked = true;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr)
      W.Jobs.push_back(J);
  // N.B. a job update changes fields of the job and its nodes only: no job enters or leaves
  // the live table here (the caller may take the list for a walk of its own).
  for (kjob_t *J : W.Jobs)
    KSimJobUpdate(J, RM);
  return SUCCESS;
}

// The earliest time after Now that a live job makes due by itself; Now when J may change at
// any moment. Walltime limits count one poll early too: the status check acts on a limit the
// next poll would pass.
static long __KSimJobNextEvent(const kjob_t *J, long Now)
{
  long Next = KSIM_NO_END;
  auto Due = [&Next, Now](long T) {
    if (T > Now && T < Next)
      Next = T;
  };
  if (bmisclear(&J->Hold) == FALSE)
    return Now;
  switch (J->State) {
  case kjsStarting:
  case kjsRunning: {
    // The poll before the end need not be met: the update that ends the job charges what
    // that poll would have (__KSimJobChargeLastPoll).
    Due(__KSimJobEnd(J));
    if (J->WCLimit > 0) {
      const long Limit = static_cast<long>(J->StartTime) + J->SWallTime + J->WCLimit;
      Due(Limit);
      Due(Limit - KSched.MaxRMPollInterval);
    }
    break;
  }
  case kjsIdle:
    Due(static_cast<long>(J->SMinTime));
    Due(static_cast<long>(J->SpecSMinTime));
    if (J->SysSMinTime != nullptr)
      for (int P = 0; P < KMAX_PAR; P++)
        Due(static_cast<long>(J->SysSMinTime[P]));
    break;
  default:
    // Ended, held, deferred, suspended or blocked: such a job leaves the table or changes its
    // state at some later poll that this walk does not foresee.
    return Now;
  }
  return Next;
}

long KSimNextEventTime(long Now)
{
  // Standing reservations are refreshed at every iteration, and jobs waiting to start at
  // once start at the next pass.
  if ((KSim.JobSubmissionPolicy != ksjsTraceSubmit && KSim.JobSubmissionPolicy != ksjsNONE) ||
      !KSRsv.empty() || KJobsReadyToRun != nullptr)
    return Now;
  long Next = KSIM_NO_END;
  // The next traced submission; once the trace is used up (AutoStop) none comes.
  if (KSim.AutoStop != TRUE) {
    kjob_t **Cache = KSimTraceCacheSlots();
    const int Slot = KSim.JTIndex;
    if (Cache == nullptr || Slot < 0 || Slot >= KSim.JTCount || Slot >= KSIM_TRACE_CACHE || Cache[Slot] == nullptr)
      return Now; // the next poll refills the cache or skips a slot
    Next = std::min(Next, static_cast<long>(Cache[Slot]->SubmitTime) + KSched.TimeOffset);
  }
  bool Live = false;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;) {
    if (J == nullptr)
      continue;
    Live = true;
    Next = std::min(Next, __KSimJobNextEvent(J, Now));
    if (Next <= Now)
      return Now;
  }
  // With the trace used up and the last job gone, the next poll ends the run.
  if (KSim.AutoStop == TRUE && !Live)
    return Now;
  rsv_iter RIt;
  KRsvIterInit(&RIt);
  for (krsv_t *R = nullptr; KRsvTableIterate(&RIt, &R) == SUCCESS;) {
    if (R == nullptr)
      continue;
    for (const long T : {static_cast<long>(R->StartTime), static_cast<long>(R->EndTime)})
      if (T > Now && T < Next)
        Next = T;
  }
  return std::max(Next, Now);
}

void KSimShutdown(const char *EMsg)
{
  fputs("simulation failed\n", stderr);
  if (EMsg != nullptr && EMsg[0] != '\0')
    fprintf(stderr, "- %s\n", EMsg);
  if (KSched.MB != nullptr) {
    char Text[8192] = "";
    if (KMBPrintMessages(KSched.MB, kfmHuman, FALSE, -1, Text, sizeof(Text)) != nullptr) {
      fputs("\nscheduler messages:\n", stderr);
      fputs("------------------\n", stderr);
      fputs(Text, stderr);
      fputs("------------------\n\n", stderr);
    }
  }
  fputs("check logs for more information\n", stderr);
  // Library code never exits: the main loop ends at its next check with status 1.
  KSched.ConfigExitStatus = 1;
  KSysRequestShutdown(0);
}
