// The Wiki cluster and workload queries: the parked GETNODES and GETJOBS replies cut into
// records and applied to the node and job tables, with the state roll-up of reported nodes
// and the settling of jobs the server stopped reporting.
#include "KWiki.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "KJob.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobName.h"
#include "KJobProcess.h"
#include "KJobProlog.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobTable.h"
#include "KJobTemplate.h"
#include "KJobTemplateApply.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KRMFunc.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KRMNode.h"
#include "KSysAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KMI.h" // KMRegisterEvent
#include "KNodeTableEnd.h"
#include "KWikiJob.h"
#include "KWikiNode.h"
#include "KWikiRecord.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

void KWikiNodeRollUpState(knode_t *N)
{
  if (N == nullptr)
    return;
  if (N->State != knsIdle && N->State != knsActive)
    return;
  const KResourceAvailabilityPolicyEnum Policy = KPar[0].NAvailPolicy[krProc];
  const bool CountDedicated = (Policy == krapCombined || Policy == krapDedicated);
  const bool CountUtilized = (Policy == krapCombined || Policy == krapUtilized);
  const int C = N->CRes.Procs;
  if ((CountDedicated && N->DRes.Procs >= C) || (CountUtilized && N->URes.Procs >= C)) {
    if (C > 0 || (CountDedicated && N->DRes.Procs > 0) || (CountUtilized && N->URes.Procs > 0)) {
      N->State = knsBusy;
      return;
    }
  }
  if ((CountDedicated && N->DRes.Procs > 0) || (CountUtilized && N->URes.Procs > 0))
    N->State = knsActive;
}

// Applies a range record to each node it names; the nodes processed.
static int __KWikiClusterRange(krm_t *R, const char *Name, KNodeStateEnum State,
                               const std::string &Attr)
{
  knl_t NL;
  std::string RangeText = Name;
  if (KUNLFromRangeString(RangeText.data(), ",", &NL, 1, false, true) == FAILURE) {
    KLOG(1, fWIKI, klALERT, "cannot expand range-based tasklist '%s' in %s\n", Name,
         "KWikiClusterQuery");
    return 0;
  }
  // The template owns what the record gives it (OS list, file systems, metrics): it is a
  // node record of its own, destroyed after the last node took its attributes.
  knode_t *Tmp = new (std::nothrow) knode_t{};
  if (Tmp == nullptr)
    return 0;
  KUStrCpy(Tmp->Name, "range", sizeof(Tmp->Name));
  bmset(&Tmp->IFlags, knifIsTemp);
  KRMNodePreLoad(Tmp, knsDown, R);
  KWNodeAttrEnum Keys[KWIKI_ALIST_MAX];
  Keys[0] = kwnaLAST;
  KWikiNodeLoad(Attr.c_str(), Tmp, R, Keys);

  int Count = 0;
  const int Size = KNLCount(&NL);
  for (int I = 0; I < Size; I++) {
    knode_t *N = KNLReturnNodeAtIndex(&NL, I);
    if (N == nullptr)
      continue;
    if (N->State != knsNONE)
      KRMNodePreUpdate(N, State, R);
    else
      KRMNodePreLoad(N, knsDown, R);
    KWikiNodeApplyAttr(N, Tmp, R, Keys);
    KWikiNodeRollUpState(N);
    Count++;
  }
  // Nameless, the record's destruction touches no cached node of the same name.
  Tmp->Name[0] = '\0';
  KNodeDestroy(&Tmp);
  return Count;
}

// After a delta reply: every node of R that the reply did not name is as its last report
// left it, so it counts as reported now (it must not age into Down).
static void __KWikiNodesStillReported(const krm_t *R)
{
  const unsigned long Now = static_cast<unsigned long>(KSched.Time);
  const int End = KNodeTableEnd();
  for (int I = 0; I < End; I++) {
    knode_t *N = KNodeTableGet(I);
    if (N == nullptr || N->RM != R || !bmisset(&N->IFlags, knifRMDetected))
      continue;
    if (N->ATime < Now)
      N->ATime = Now;
  }
}

int KWikiClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fWIKI, klTRACE1, "%s(%s,RCount,EMsg,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (RCount != nullptr)
    *RCount = 0;
  if (R == nullptr)
    return FAILURE;
  if (R->State == krmsConfigured || R->State == krmsDisabled)
    return SUCCESS;

  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);

  if (R->Index >= 0 && R->Index < KMAX_RM) {
    if (bmisset(&KWikiSlurmEventFlags[R->Index], kwsefPartition)) {
      KSLURMLoadParInfo(R);
      KMRegisterEvent(kpetClassChange);
    }
    bmclear(&KWikiSlurmEventFlags[R->Index]);
  }

  const char *TypeName = KRMType[R->Type];
  if (!R->Wiki.ClusterInfoBuffer.has_value() &&
      KWikiGetData(R, FALSE, KSched.Iteration, nullptr, EMsg, SC) == FAILURE) {
    KLOG(1, fWIKI, klALERT, "cannot update cluster data for %s RM %s\n", TypeName, R->Name);
    return FAILURE;
  }
  // The reply is consumed whatever happens below.
  const std::string Reply = R->Wiki.ClusterInfoBuffer.value_or("");
  R->Wiki.ClusterInfoBuffer.reset();
  const bool Delta = R->Wiki.ClusterReplyIsDelta;

  const size_t ArgAt = Reply.find(KCKeyword[kckArgs]);
  if (ArgAt == std::string::npos) {
    KLOG(1, fWIKI, klALERT, "cannot locate ARG marker in %s()\n", "KWikiClusterQuery");
    return FAILURE;
  }
  const char *CountText = Reply.c_str() + ArgAt + strlen(KCKeyword[kckArgs]);
  const long Count = strtol(CountText, nullptr, 10);
  if (Count == 0 && Delta && CountText[0] == '0') {
    // An empty delta: nothing changed since the last reply; the nodes stand as they were.
    __KWikiNodesStillReported(R);
    return SUCCESS;
  }
  if (Count <= 0) {
    KLOGEVENT(KWM_NO_NODE_DATA, TypeName);
    return FAILURE;
  }
  KLOGEVENT(KWM_LOADING_NODE_RECORDS, Count);
  const char *Ptr = strchr(CountText, '#');
  if (Ptr == nullptr) {
    KLOG(1, fWIKI, klALERT, "cannot locate start marker for first node record in %s()\n",
         "KWikiClusterQuery");
    return FAILURE;
  }
  Ptr++;

  int Processed = 0;
  for (long I = 0; I < Count; I++) {
    char Name[KWIKI_NAME_MAX] = "";
    char Type[KWIKI_TYPE_MAX] = "";
    int Status = knsNONE;
    std::string Attr;
    if (KWikiGetAttr(R, kxoNode, Name, &Status, Type, &Attr, &Ptr) == FAILURE) {
      KLOG(3, fWIKI, klWARNING, "cannot get wiki state information\n");
      break;
    }
    if (Type[0] != '\0' && strcmp(Type, "compute") != 0)
      continue;
    const KNodeStateEnum State = static_cast<KNodeStateEnum>(Status);
    if (KUStringIsRange(Name) == TRUE) {
      Processed += __KWikiClusterRange(R, Name, State, Attr);
      continue;
    }
    knode_t *N = nullptr;
    if (KNodeFind(Name, &N) == SUCCESS && N != nullptr && bmisset(&N->IFlags, knifRMDetected)) {
      KRMNodePreUpdate(N, State, R);
      KWikiNodeUpdate(Attr.c_str(), N, R, nullptr);
      KRMNodePostUpdate(N, R);
      N->ATime = N->MTime = static_cast<unsigned long>(KSched.Time);
    } else {
      if (KNodeAdd(Name, &N) == FAILURE || N == nullptr) {
        KLOGEVENT(KWM_NODE_BUFFER_FULL, Name);
        continue;
      }
      KRMNodePreLoad(N, knsDown, R);
      KWikiNodeLoad(Attr.c_str(), N, R, nullptr);
      KRMNodePostLoad(N, R);
    }
    KWikiNodeRollUpState(N);
    Processed++;
  }
  // A delta names only the nodes that changed: the others are still there as they were.
  if (Delta)
    __KWikiNodesStillReported(R);
  if (RCount != nullptr)
    *RCount = Processed;
  return SUCCESS;
}

static bool __KWikiIsActiveState(int S)
{
  return S == kjsIdle || S == kjsStarting || S == kjsRunning || S == kjsHold || S == kjsUnknown ||
         S == kjsSuspended;
}
static bool __KWikiIsFinishedState(int S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}
static bool __KWikiHasEpilog(const kjob_t *J)
{
  return J->EpilogTList != nullptr && J->EpilogTList->NumItems > 0;
}

// A record of a job in an active state: the job is updated or created.
static void __KWikiWorkloadActive(krm_t *R, const char *Name, int Status, const std::string &Attr,
                                  int *NWCount, unsigned long ReadAt)
{
  kjob_t *J = nullptr;
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    // A reply asked for before the server's own last change of the job (a cancel, start,
    // hold, release or requeue) does not undo it: the next reply shows the job as it is.
    if (KJobReportIsStale(J, ReadAt)) {
      KLOG(7, fWIKI, klTRACE1, "job %s reported as before its last change (kept %s)\n", Name,
           KJobState[J->State]);
      J->MTime = J->ATime = KSched.Time;
      J->UIteration = KSched.Iteration;
      return;
    }
    KRMJobPreUpdate(J);
    if (J->DestinationRM == nullptr)
      KJobSetAttr(J, kjaDRM, reinterpret_cast<void **>(R), kdfOther, kSet);
    KWikiJobUpdate(Attr.c_str(), J, nullptr, R);
    return;
  }
  char Short[KMAX_NAME] = "";
  KJobGetName(nullptr, Name, R, Short, sizeof(Short), kjnShortName);
  if (KJobCreate(Short, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOGEVENT(KWM_CANNOT_LOAD_JOB, Name, KJobState[Status]);
    return;
  }
  if (NWCount != nullptr)
    (*NWCount)++;
  KRMJobPreLoad(J, Short, R);
  if (J->DestinationRM == nullptr)
    KJobSetAttr(J, kjaDRM, reinterpret_cast<void **>(R), kdfOther, kSet);
  std::vector<int> TaskList(static_cast<size_t>(std::max(KSched.JobMaxTaskCount, 1)) + 1, -1);
  KJobSetAttr(J, kjaDRMJID, (void **)Name, kdfString, kSet);
  char Msg[KMAX_LINE] = "";
  if (KWikiJobLoad(Name, Attr.c_str(), J, nullptr, TaskList.data(), R, Msg) == SUCCESS) {
    kjob_t *TJ = nullptr;
    if (KTJobFind(Name, &TJ) == SUCCESS && TJ != nullptr)
      KJobApplySetTemplate(J, TJ, nullptr);
    KRMJobPostLoad(J, TaskList.data(), R, nullptr);
  } else {
    KLOG(1, fWIKI, klALERT, "cannot load wiki job '%s'\n", Name);
    KJobSetHold(J, khBatch, KSched.DeferTime, khrRMReject, Msg);
    KJobTransition(J, FALSE, FALSE);
  }
}

// A record of a job in a finished state: the job is ended as completed or removed.
static void __KWikiWorkloadFinished(krm_t *R, const char *Name, int Status,
                                    const std::string &Attr)
{
  kjob_t *J = nullptr;
  bool Created = false;
  KJobStateEnum State = static_cast<KJobStateEnum>(Status);
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    if (J->State != kjsStarting && J->State != kjsRunning &&
        !bmisset(&J->IFlags, kjifWasCanceled) && J->CancelReqTime == 0) {
      KLOGEVENT(KWM_JOB_CANCEL, J->Name, "(canceled externally)");
      KJobProcessRemoved(&J);
      return;
    }
    KRMJobPreUpdate(J);
    KWikiJobUpdate(Attr.c_str(), J, nullptr, R);
    if (__KWikiHasEpilog(J)) {
      KJobDoEpilog(J, &State);
      if (J->SubState == kjsstEpilog)
        KRMJobPostUpdate(J, nullptr, State, J->SubmitRM);
    }
  } else {
    kjob_t *CJ = nullptr;
    if (KJobCFind(Name, &CJ, kjsmExtended) == SUCCESS && CJ != nullptr) {
      if (__KWikiHasEpilog(CJ))
        KJobDoEpilog(CJ, &State);
      return;
    }
    if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
      KLOGEVENT(KWM_CANNOT_LOAD_JOB, Name, KJobState[Status]);
      return;
    }
    KRMJobPreLoad(J, Name, R);
    std::vector<int> TaskList(static_cast<size_t>(std::max(KSched.JobMaxTaskCount, 1)) + 1, -1);
    KWikiJobLoad(Name, Attr.c_str(), J, nullptr, TaskList.data(), R, nullptr);
    // Signed: a completion time in the future is no age.
    if (KSched.Time - static_cast<long>(J->CompletionTime) > KSched.JobCPurgeTime) {
      KLOG(5, fWIKI, klTRACE2, "completed job '%s' may have already been purged by kuvo\n", Name);
      KJobRemove(&J);
      return;
    }
    KRMJobPostLoad(J, TaskList.data(), R, nullptr);
    Created = true;
    State = J->State;
  }

  switch (State) {
  case kjsRunning: break;
  case kjsRemoved:
  case kjsVacated:
    if (static_cast<unsigned long>(KSched.Time) <
        J->StartTime + static_cast<unsigned long>(std::max(J->WCLimit, 0L))) {
      KJobProcessRemoved(&J);
    } else {
      char Limit[KMAX_NAME] = "";
      KULToTString(J->WCLimit, Limit);
      char Event[KMAX_LINE];
      snprintf(Event, sizeof(Event), "JOBWCVIOLATION:  job '%.64s' exceeded WC limit %s", J->Name,
               Limit);
      KSysRegEvent(Event, kactNONE, 1);
      KLOG(5, fWIKI, klTRACE2, "job '%s' exceeded wallclock limit %s\n", J->Name, Limit);
      KJobProcessRemoved(&J);
    }
    break;
  case kjsCompleted:
    if (Created && J->Req[0] != nullptr && J->Req[0]->PtIndex == 0)
      J->Req[0]->PtIndex = R->PtIndex;
    KJobProcessCompleted(&J);
    break;
  default: KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, KJobState[State], J->Name); break;
  }
}

// Ends the jobs of R that were not reported for longer than the purge time.
static void __KWikiWorkloadSweep(krm_t *R, unsigned long ReadAt)
{
  std::vector<kjob_t *> Mine, Completed, Removed;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr && (J->SubmitRM == R || J->DestinationRM == R))
      Mine.push_back(J);
  for (kjob_t *J : Mine) {
    if (J->ATime <= 0 || J->UIteration == KSched.Iteration ||
        KSched.Time - static_cast<long>(J->ATime) <= KSched.JobPurgeTime)
      continue;
    // A reply asked for before the job's last change (its submission or start here included)
    // cannot know the job: the next one tells.
    if (KJobReportIsStale(J, ReadAt))
      continue;
    if (J->State != kjsStarting && J->State != kjsRunning) {
      KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "WIKI", J->Name);
      Removed.push_back(J);
      continue;
    }
    KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "WIKI", J->Name);
    KLOG(5, fWIKI, klTRACE2,
         "job %s ATime %lu update iteration %d sched iteration %d sched time %lu purge time %lu\n",
         J->Name, static_cast<unsigned long>(J->ATime), J->UIteration, KSched.Iteration,
         static_cast<unsigned long>(KSched.Time), static_cast<unsigned long>(KSched.JobPurgeTime));
    // The refresh stamps the job as seen now; it completed when it was last seen.
    const long Seen = static_cast<long>(J->ATime);
    KRMJobPreUpdate(J);
    if (__KWikiHasEpilog(J) && (J->StartTime > 0 || bmisset(&J->IFlags, kjifRanProlog))) {
      KJobDoEpilog(J, nullptr);
      KRMJobPostUpdate(J, nullptr, kjsRunning, J->SubmitRM);
      continue;
    }
    const KJobStateEnum Old = J->State;
    KJobStoreState(J, kjsCompleted);
    J->CompletionTime = static_cast<unsigned long>(Seen);
    KRMJobPostUpdate(J, nullptr, Old, J->SubmitRM);
    KJobSetState(J, kjsCompleted);
    Completed.push_back(J);
  }
  for (kjob_t *J : Completed)
    KJobProcessCompleted(&J);
  for (kjob_t *J : Removed)
    KJobProcessRemoved(&J);
}

int KWikiWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fWIKI, klTRACE1, "%s(%s,WCount,NWCount,EMsg,SC)\n", __func__,
       (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (WCount != nullptr)
    *WCount = 0;
  if (NWCount != nullptr)
    *NWCount = 0;
  if (R == nullptr)
    return FAILURE;

  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  if (!R->Wiki.WorkloadInfoBuffer.has_value())
    return SUCCESS;
  const std::string Reply = *R->Wiki.WorkloadInfoBuffer;
  R->Wiki.WorkloadInfoBuffer.reset();
  const bool Delta = R->Wiki.WorkloadReplyIsDelta;
  const unsigned long ReadAt = R->Wiki.WorkloadReadAt;

  const size_t ArgAt = Reply.find(KCKeyword[kckArgs]);
  if (ArgAt == std::string::npos) {
    KLOG(1, fWIKI, klALERT, "cannot locate ARG marker in %s()\n", "KWikiWorkloadQuery");
    return FAILURE;
  }
  const char *CountText = Reply.c_str() + ArgAt + strlen(KCKeyword[kckArgs]);
  const long Count = strtol(CountText, nullptr, 10);
  if (Count <= 0) {
    KLOGEVENT(KWM_NO_JOB_DATA, KRMType[R->Type]);
    return (strncmp(CountText, "0#", 2) == 0) ? SUCCESS : FAILURE;
  }
  KLOGEVENT(KWM_LOADING_JOBS, Count);
  const char *Ptr = strchr(CountText, '#');
  if (Ptr == nullptr) {
    KLOG(1, fWIKI, klALERT, "cannot locate start marker for first job in %s()\n",
         "KWikiWorkloadQuery");
    return FAILURE;
  }
  Ptr++;

  long Read = 0;
  for (; Read < Count; Read++) {
    char Name[KWIKI_NAME_MAX] = "";
    int Status = 0;
    std::string Attr;
    if (KWikiGetAttr(R, kxoJob, Name, &Status, nullptr, &Attr, &Ptr) == FAILURE)
      break;
    const char *StateName = (Status >= 0 && Status < kjsLAST) ? KJobState[Status] : "?";
    KLOGEVENT(KWM_LOADING_JOB, Name, StateName, static_cast<long>(Attr.size()));
    if (__KWikiIsActiveState(Status))
      __KWikiWorkloadActive(R, Name, Status, Attr, NWCount, ReadAt);
    else if (__KWikiIsFinishedState(Status))
      __KWikiWorkloadFinished(R, Name, Status, Attr);
    else
      KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, StateName, Name);
  }
  if (WCount != nullptr)
    *WCount = static_cast<int>(Count);

  // Only a reply that lists every job tells which jobs the peer no longer has: one whose
  // records stop short of its count (cut, or a record that does not parse) ends none.
  if (Read < Count) {
    KLOG(1, fWIKI, klALERT, "workload reply holds %ld of its %ld jobs: no job is taken as gone\n",
         Read, Count);
  } else if (R->State == krmsActive && !Delta) {
    __KWikiWorkloadSweep(R, ReadAt);
  }
  return SUCCESS;
}
