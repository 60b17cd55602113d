// The web-services cluster and workload queries: both replies are fetched and stored on the
// resource manager in the cluster query, the cluster reply becomes nodes, storage nodes and
// virtual machines, and the workload query turns the stored workload reply into jobs and
// settles the jobs the server stopped reporting.
#include "KWS.h"

#include <json/json.h>
#include <strings.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KDocDir.h"
#include "KJRMX.h"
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
#include "KCPLoad.h"
#include "KCred.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KSysAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KVMDir.h"
#include "KWSCommunication.h"
#include "KWSConst.h"
#include "KWSINode.h"
#include "KWSJsonRead.h"
#include "KWSIVM.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- cluster query

// Adds the duration of one fetch to the load phase and takes it from the processing phase.
static void __KWSQChargeFetch(long MS)
{
  KSched.LoadEndTime[kschpRMLoad] += MS;
  KSched.LoadStartTime[kschpRMProcess] += MS;
}

// Fetches both replies and stores them on R, holding the query-thread lock.
static int __KWSGetData(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  std::string Response;
  KStatusCodeEnum LSC = kscNoError;
  long MS = 0;

  KRMStartFunc(R, nullptr, krmXGetData);
  if (KWSGet(R, KWSURLV3[kwsuClusterQuery], &Response, &LSC, EMsg) == FAILURE) {
    if (SC != nullptr)
      *SC = LSC;
    if (EMsg != nullptr && EMsg[0] == '\0')
      snprintf(EMsg, KMAX_LINE, "Cluster query URL result cannot be loaded from KWS (%d): %s\n",
               static_cast<int>(LSC), "");
    return FAILURE;
  }
  KRMEndFunc(R, nullptr, krmXGetData, &MS);
  __KWSQChargeFetch(MS);
  if (Response.empty())
    KLOGEVENT(KWM_EMPTY_RESPONSE, "cluster query", R->Name);
  else
    R->ND.ResourceQueryData = Response;
  R->UTime = static_cast<unsigned long>(KSched.Time);

  Response.clear();
  // The reply tells of the jobs as they were when it was asked for (KJobReportIsStale).
  const unsigned long ReadAt = KJobStampNow();
  KRMStartFunc(R, nullptr, krmXGetData);
  const int RC = KWSGet(R, KWSURLV3[kwsuWorkloadQuery], &Response, &LSC, EMsg);
  MS = 0;
  KRMEndFunc(R, nullptr, krmXGetData, &MS);
  __KWSQChargeFetch(MS);
  if (RC == FAILURE) {
    if (SC != nullptr)
      *SC = LSC;
    if (EMsg != nullptr && EMsg[0] == '\0')
      snprintf(EMsg, KMAX_LINE, "Workload query URL result cannot be loaded from KWS (%d): %s\n",
               static_cast<int>(LSC), "");
    return FAILURE;
  }
  R->ND.WorkloadQueryData = Response;
  R->ND.WorkloadReadAt = ReadAt;
  const std::string Bytes = std::to_string(Response.size());
  KLOGEVENT(KWM_LOADED_WORKLOAD_BUFFER, "KWS", Bytes.c_str());
  R->WorkloadUpdateIteration = KSched.Iteration;
  return SUCCESS;
}

// True when the VM object reports a machine that was destroyed ("down"/"destroyed").
static bool __KWSQVMIsDestroyed(const KWSJValue &VM)
{
  if (!VM.isMember("states") || !VM["states"].isObject())
    return false;
  const KWSJValue &S = VM["states"];
  return S.isMember("state") && S["state"].isString() && S.isMember("subState") &&
         S["subState"].isString() && strcasecmp(S["subState"].asCString(), "destroyed") == 0 &&
         strcasecmp(S["state"].asCString(), "down") == 0;
}

// Under R's query-thread lock, reads a stored reply of R (Text) through the one-pass reader
// into its light value tree and hands the root object to Apply, whose result it returns.
// FAILURE when there is no text, the text is no JSON or its root is no object, each logged
// with the query's own event (Empty, Invalid, NotObject).
template <KMessageEnum Empty, KMessageEnum Invalid, KMessageEnum NotObject, class F>
static int __KWSQProcessReply(krm_t *R, const std::string &Text, F &&Apply)
{
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  if (Text.empty()) {
    KLOGEVENT(Empty, R->Name);
    return FAILURE;
  }
  KWSJDoc Doc;
  std::string Errs;
  if (!Doc.Parse(Text, &Errs)) {
    KLOGEVENT(Invalid, R->Name, Errs.c_str());
    return FAILURE;
  }
  const KWSJValue &Root = Doc.Root();
  if (!Root.isObject()) {
    KLOGEVENT(NotObject, R->Name);
    return FAILURE;
  }
  return Apply(Root);
}

// Applies the cluster reply's root object: nodes, storage nodes and virtual machines.
static int __KWSClusterProcessData(krm_t *R, const KWSJValue &Root, int *NodeCount,
                                   int *StorageCount, int *VMCount)
{
  const char *Nodes = KWSObjectType[kwsotNode];
  const char *Storage = KWSObjectType[kwsotStorage];
  const char *VMs = KWSObjectType[kwsotVM];
  if (!Root.isMember(Nodes) || !Root.isMember(Storage) || !Root.isMember(VMs)) {
    KLOGEVENT(KWM_MISSING_REQ_PROPERTIES, R->Name, Nodes, Storage, VMs);
    return FAILURE;
  }
  if (!Root[Nodes].isObject()) {
    KLOGEVENT(KWM_INVALID_NODE_DATA, R->Name);
    return FAILURE;
  }
  if (KWSNodeProcessList(R, Root[Nodes], knrtCompute, NodeCount) == FAILURE)
    return FAILURE;
  if (!Root[Storage].isObject()) {
    KLOGEVENT(KWM_INVALID_STORAGE_DATA, R->Name);
    return FAILURE;
  }
  if (KWSNodeProcessList(R, Root[Storage], knrtStorage, StorageCount) == FAILURE)
    return FAILURE;
  if (!Root[VMs].isObject()) {
    KLOGEVENT(KWM_INVALID_VM_OBJECT_ID, R->Name);
    return FAILURE;
  }
  for (const KWSJMember &Mb : Root[VMs]) {
    const std::string Id(Mb.name());
    const KWSJValue &Obj = Mb.Value;
    if (!Obj.isObject()) {
      KLOGEVENT(KWM_INVALID_VM_OBJECT_ID, Id.c_str());
      continue;
    }
    if (__KWSQVMIsDestroyed(Obj))
      continue;
    // A VM id names table entries and files: one that is no valid name makes no VM.
    if (Id.find('\0') != std::string::npos || !KWSNameIsValid(Id.c_str())) {
      KLOG(3, fWS, klWARNING, "VM id in cluster query data from %s is not a valid name, ignoring\n",
           R->Name);
      continue;
    }
    kvm_t *V = nullptr;
    if (KVMDirFind(Id.c_str(), &V) == SUCCESS && V != nullptr) {
      KLOG(7, fWS, klTRACE2, "Updating existing VM %s\n", Id.c_str());
      KWSVMUpdate(Obj, V, R, nullptr);
    } else if (KVMDirFindCompleted(Id.c_str(), &V) == SUCCESS && V != nullptr) {
      KLOG(7, fWS, klTRACE2, "Updating completed VM %s\n", Id.c_str());
      KWSVMUpdate(Obj, V, nullptr, nullptr);
    } else if (KVMDirAdd(Id.c_str(), &V) == SUCCESS && V != nullptr) {
      KLOG(7, fWS, klTRACE2, "Updating newly created VM %s\n", Id.c_str());
      KWSVMUpdate(Obj, V, R, nullptr);
    } else {
      continue;
    }
    (*VMCount)++;
  }
  KLOG(7, fWS, klTRACE2, "Done processing cluster query JSON data from KWS RM (%s)\n", R->Name);
  return SUCCESS;
}

int KWSClusterQuery(krm_t *R, int *RCount, char *EMsg, KStatusCodeEnum *SC)
{
  if (R == nullptr)
    return FAILURE;
  if (RCount != nullptr)
    *RCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R->State == krmsDown || R->State == krmsCorrupt) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, KRMState[R->State], "cluster query");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "RM is down", KMAX_LINE);
    return FAILURE;
  }
  {
    std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
    // An empty reply must not make the previous pass's text count as this pass's.
    const std::string Previous = R->ND.ResourceQueryData;
    R->ND.ResourceQueryData.clear();
    if (__KWSGetData(R, EMsg, SC) == FAILURE) {
      if (R->ND.ResourceQueryData.empty())
        R->ND.ResourceQueryData = Previous;
      KLOGEVENT(KWM_KWS_CLUSTER_QUERY, R->Name);
      return FAILURE;
    }
  }
  int Nodes = 0, Storage = 0, VMs = 0;
  if (__KWSQProcessReply<KWM_KWS_RM_JSON_CLUSTER_QUERY_EMPTY, KWM_INVALID_JSON_CLUSTER,
                         KWM_INVALID_JSON_CLUSTER_OBJECT>(
          R, R->ND.ResourceQueryData, [&](const KWSJValue &Root) {
            return __KWSClusterProcessData(R, Root, &Nodes, &Storage, &VMs);
          }) == FAILURE)
    return FAILURE;
  if (RCount != nullptr)
    *RCount = Nodes + Storage + VMs;
  return SUCCESS;
}

// -- workload query

static bool __KWSQIsActive(KJobStateEnum S)
{
  return S == kjsIdle || S == kjsStarting || S == kjsRunning || S == kjsHold || S == kjsUnknown ||
         S == kjsSuspended;
}
static bool __KWSQIsFinished(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}
static bool __KWSQHasEpilog(const kjob_t *J)
{
  return J->EpilogTList != nullptr && J->EpilogTList->NumItems > 0;
}

// The job's reported state ("states"."state"); false when missing or unknown.
template <class V> static bool __KWSQState(const V &Obj, KJobStateEnum *S)
{
  if (!Obj.isMember("states") || !Obj["states"].isObject())
    return false;
  const V &St = Obj["states"];
  if (!St.isMember("state") || !St["state"].isString())
    return false;
  for (int I = 1; I < kjsLAST && KJobState[I] != nullptr; I++)
    if (strcasecmp(KJobState[I], St["state"].asCString()) == 0) {
      *S = static_cast<KJobStateEnum>(I);
      return true;
    }
  return false;
}

// TRUE when the scheduler's job filters let Name through.
static bool __KWSQPassesFilters(const char *Name)
{
  if (!KSched.SpecJobs.empty()) {
    for (const std::string &S : KSched.SpecJobs)
      if (strcasecmp(S.c_str(), Name) == 0)
        return true;
    return false;
  }
  for (const std::string &S : KSched.IgnoreJobs)
    if (strcasecmp(S.c_str(), Name) == 0)
      return false;
  return true;
}


// A reply asked for before the server's own last change of J (its submission, a start, a
// cancel, a hold, a release or a requeue) does not undo it: J keeps its state, counts as seen
// in this pass, and the next reply shows it as it is. TRUE when J is kept so.
static bool __KWSQKeepsJob(const krm_t *R, kjob_t *J)
{
  if (!KJobReportIsStale(J, R->ND.WorkloadReadAt))
    return false;
  KLOG(7, fWS, klTRACE1, "job %s reported as before its last change (kept %s)\n", J->Name,
       KJobState[J->State]);
  J->MTime = KSched.Time;
  J->UIteration = KSched.Iteration;
  return true;
}

template <class V>
static void __KWSQActive(krm_t *R, const char *Name, const V &Obj, int *NWCount)
{
  kjob_t *J = nullptr;
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    if (__KWSQKeepsJob(R, J))
      return;
    KRMJobPreUpdate(J);
    const KJobStateEnum Old = J->State;
    KWSJobProcess(J, R, nullptr, Obj, FALSE, nullptr);
    // The common end of a job update, as every other driver runs it: without it a job the
    // server reports running was left out of the iteration's active-job table (the update
    // stamp keeps the layer from adding it), so it was not shown, counted or reserved.
    KRMJobPostUpdate(J, nullptr, Old, R);
    J->MTime = KSched.Time;
    return;
  }
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOGEVENT(KWM_JOB_BUFFER_FULL, Name);
    return;
  }
  if (NWCount != nullptr)
    (*NWCount)++;
  KRMJobPreLoad(J, Name, R);
  // One entry per task, as many as the job reader takes (a job may hold more tasks than nodes).
  std::vector<int> TaskList(static_cast<size_t>(std::max(KSched.JobMaxTaskCount, 1)) + 1, -1);
  if (J->SRMJID == nullptr)
    KJobSetAttr(J, kjaSRMJID, (void **)Name, kdfString, kSet);
  KUStrCpy(J->Name, Name, sizeof(J->Name));
  char Msg[KMAX_LINE] = "";
  const int RC = KWSJobProcess(J, R, TaskList.data(), Obj, TRUE, Msg);
  kjob_t *TJ = nullptr;
  if (KTJobFind(Name, &TJ) == SUCCESS && TJ != nullptr)
    KJobApplySetTemplate(J, TJ, nullptr);
  bmunset(&J->IFlags, kjifTaskCountIsDefault);
  if (RC == SUCCESS) {
    KRMJobPostLoad(J, TaskList.data(), R, nullptr);
    if (J->RMXString != nullptr)
      KJobProcessExtensionString(J, J->RMXString, -1, nullptr, nullptr);
    J->MTime = KSched.Time;
    return;
  }
  KLOG(1, fWS, klALERT, "Cannot load KWS job '%s'\n", Name);
  char Text[KMAX_LINE * 2];
  snprintf(Text, sizeof(Text), "Info corrupt for job %s - %s", Name, Msg);
  KMBAdd(&R->MB, Text, nullptr, kmbtNONE, 0, 0, nullptr);
  KJobRemove(&J);
}

// Ends J as removed or completed after the server reported it finished.
// The job's record (a full one with FULLCP) stays with the record writer, which keeps it as
// the finished job's in the state directory until the completed job is purged.
static void __KWSQEnd(kjob_t *J, KJobStateEnum State)
{
  if (State == kjsRemoved || State == kjsVacated) {
    if (static_cast<unsigned long>(KSched.Time) <
        J->StartTime + static_cast<unsigned long>(std::max(J->WCLimit, 0L))) {
      KJobProcessRemoved(&J);
      return;
    }
    char Limit[KMAX_NAME] = "";
    KULToTString(J->WCLimit, Limit);
    char Event[KMAX_LINE];
    snprintf(Event, sizeof(Event), "JOBWCVIOLATION:  job '%.64s' exceeded WC limit %s\n", J->Name,
             Limit);
    KSysRegEvent(Event, kactNONE, 1);
    KLOG(3, fWS, klINFO, "Job '%s' exceeded wallclock limit %s\n", J->Name, Limit);
    KJobProcessCompleted(&J);
    return;
  }
  KJobProcessCompleted(&J);
}

template <class V>
static void __KWSQFinished(krm_t *R, const char *Name, KJobStateEnum State, const V &Obj)
{
  kjob_t *J = nullptr;
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr) {
    if (__KWSQKeepsJob(R, J))
      return;
    if (J->State == kjsStarting || J->State == kjsRunning) {
      KRMJobPreUpdate(J);
      KWSJobProcess(J, R, nullptr, Obj, FALSE, nullptr);
      if (J->State == kjsCompleted && __KWSQHasEpilog(J)) {
        if (!bmisset(&J->IFlags, kjifRanEpilog) && J->SubState != kjsstEpilog) {
          KJobLaunchEpilog(J);
          J->SubState = kjsstEpilog;
          bmset(&J->IFlags, kjifRanEpilog);
          return; // the epilogue ends the job in a later pass
        }
        KJobCheckEpilog(J);
        const ktrig_t *T = static_cast<const ktrig_t *>(KUArrayListGetPtr(J->EpilogTList, 0));
        if (T == nullptr || (T->State != ktsActive && T->State != ktsLaunched))
          J->SubState = kjsstNONE;
      }
      __KWSQEnd(J, State);
      return;
    }
    KLOGEVENT(KWM_JOB_CANCEL, J->Name, "(canceled externally)");
    if (__KWSQHasEpilog(J))
      KJobCheckEpilog(J);
    if (!(__KWSQHasEpilog(J) && J->SubState == kjsstEpilog))
      KJobProcessRemoved(&J);
    return;
  }
  kjob_t *CJ = nullptr;
  if (KSched.Iteration != 0 || KJobCFind(Name, &CJ, kjsmBasic) == SUCCESS) {
    KLOG(7, fWS, klTRACE2, "Ignoring job '%s'  (state: %s)\n", Name, KJobState[State]);
    return;
  }
  if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr) {
    KLOG(7, fWS, klTRACE2, "Ignoring job '%s'  (state: %s) - cannot add job record\n", Name,
         KJobState[State]);
    return;
  }
  unsigned char Found = FALSE;
  KCPRestore(kcpJob, Name, J, &Found);
  if (!Found) {
    KJobRemove(&J);
    KLOG(7, fWS, klTRACE2, "Ignoring job '%s'  (state: %s) - completed before restart\n", Name,
         KJobState[State]);
    return;
  }
  KLOG(3, fWS, klINFO, "Job '%s' exited while kuvo not running\n", Name);
  KRMJobPreLoad(J, Name, R);
  if (J->Req[0] != nullptr)
    KRMReqPreLoad(J->Req[0], R);
  KJobStoreState(J, State);
  KWSJobProcess(J, R, nullptr, Obj, FALSE, nullptr);
  KJobProcessCompleted(&J);
}

// Calls Fn(id, job object) for each member of Root, in name order.
template <class F> static void __KWSQEachJob(const Json::Value &Root, F &&Fn)
{
  for (auto It = Root.begin(); It != Root.end(); ++It)
    Fn(It.name(), *It);
}
template <class F> static void __KWSQEachJob(const KWSJValue &Root, F &&Fn)
{
  for (const KWSJMember &Mb : Root)
    Fn(std::string(Mb.name()), Mb.Value);
}

template <class V> static int __KWSQApply(krm_t *R, const V &Root, int *WCount, int *NWCount)
{
  if (R == nullptr)
    return FAILURE;
  if (!Root.isObject()) {
    KLOGEVENT(KWM_INVALID_JSON_WORKLOAD_OBJECT, R->Name);
    return FAILURE;
  }
  int I = -1;
  __KWSQEachJob(Root, [&](const std::string &Id, const V &Obj) {
    I++;
    if (!Obj.isObject()) {
      KLOG(3, fWS, klWARNING, "Job[%d] in workload query data is not a valid object, ignoring\n", I);
      return;
    }
    KJobStateEnum State = kjsNONE;
    char Text[KMAX_LINE * 2];
    if (!__KWSQState(Obj, &State)) {
      snprintf(Text, sizeof(Text), "Info corrupt for job %.256s - missing 'state' attribute",
               Id.c_str());
      KMBAdd(&R->MB, Text, nullptr, kmbtNONE, 0, 0, nullptr);
      return;
    }
    // The id names the job and its spool files (an id holding a NUL is cut short as text,
    // so it is checked whole).
    if (Id.find('\0') != std::string::npos || KWSJobIdIsValid(Id.c_str()) == FALSE) {
      snprintf(Text, sizeof(Text), "Info corrupt for job %.256s - invalid job id", Id.c_str());
      KMBAdd(&R->MB, Text, nullptr, kmbtNONE, 0, 0, nullptr);
      return;
    }
    char Name[KMAX_NAME] = "";
    KJobGetName(nullptr, Id.c_str(), R, Name, sizeof(Name), kjnShortName);
    if (!__KWSQPassesFilters(Name))
      return;
    if (WCount != nullptr)
      (*WCount)++;
    KLOGEVENT(KWM_PROCESSING_JOB, Name, KJobState[State]);
    if (__KWSQIsActive(State))
      __KWSQActive(R, Name, Obj, NWCount);
    else if (__KWSQIsFinished(State))
      __KWSQFinished(R, Name, State, Obj);
    else
      KLOGEVENT(KWM_UNEXPECTED_JOB_STATE, KJobState[State], Name);
  });
  return SUCCESS;
}

int KWSWorkloadApply(krm_t *R, const Json::Value &Root, int *WCount, int *NWCount)
{
  return __KWSQApply(R, Root, WCount, NWCount);
}

int KWSWorkloadApply(krm_t *R, const KWSJValue &Root, int *WCount, int *NWCount)
{
  return __KWSQApply(R, Root, WCount, NWCount);
}

static int __KWSWorkloadProcessData(krm_t *R, int *WCount, int *NWCount)
{
  return __KWSQProcessReply<KWM_KWS_RM_JSON_WORKLOAD_QUERY_EMPTY, KWM_INVALID_JSON_WORKLOAD,
                            KWM_INVALID_JSON_WORKLOAD_OBJECT>(
      R, R->ND.WorkloadQueryData,
      [&](const KWSJValue &Root) { return KWSWorkloadApply(R, Root, WCount, NWCount); });
}

// Settles the jobs of R that the reply did not mention.
static void __KWSQSettleStale(krm_t *R)
{
  std::vector<kjob_t *> Mine, Completed, Removed;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (J != nullptr && J->DestinationRM == R && J->UIteration < KSched.Iteration)
      Mine.push_back(J);
  for (kjob_t *J : Mine) {
    // A reply asked for before the job's last change (its submission included) cannot know
    // the job: the next one tells.
    if (KJobReportIsStale(J, R->ND.WorkloadReadAt))
      continue;
    if (J->ATime > 0 && KSched.Time - J->ATime > KSched.JobPurgeTime) {
      if (J->State != kjsStarting && J->State != kjsRunning) {
        KLOGEVENT(KWM_INACTIVE_JOB_REMOVED_FROM_QUEUE, "KWS", J->Name);
        Removed.push_back(J);
        continue;
      }
      KLOGEVENT(KWM_ACTIVE_JOB_REMOVED_FROM_QUEUE, "KWS", J->Name);
      // The update stamps the job as seen now; it completed when it was last seen.
      const long Seen = J->ATime;
      KRMJobPreUpdate(J);
      const KJobStateEnum Old = J->State;
      KJobStoreState(J, kjsCompleted);
      J->CompletionTime = static_cast<unsigned long>(Seen);
      KRMJobPostUpdate(J, nullptr, Old, J->SubmitRM);
      KJobSetState(J, kjsCompleted);
      Completed.push_back(J);
      continue;
    }
    KLOG(7, fWS, klTRACE2, "updating stale KWS job %s\n", J->Name);
    KRMJobPreUpdate(J);
    KRMJobPostUpdate(J, nullptr, J->State, R);
  }
  for (kjob_t *J : Completed)
    KJobProcessCompleted(&J);
  for (kjob_t *J : Removed)
    KJobProcessRemoved(&J);
}

int KWSWorkloadQuery(krm_t *R, int *WCount, int *NWCount, char *EMsg, KStatusCodeEnum *)
{
  if (WCount != nullptr)
    *WCount = 0;
  if (NWCount != nullptr)
    *NWCount = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr)
    return FAILURE;
  if (R->State == krmsDown || R->State == krmsCorrupt) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name, KRMState[R->State], "workload query");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "RM is down", KMAX_LINE);
    return FAILURE;
  }
  std::lock_guard<std::recursive_mutex> Lock(R->QueryThreadInfo.mtx);
  if (R->ND.WorkloadQueryData.empty() || R->WorkloadUpdateIteration != KSched.Iteration)
    KLOGEVENT(KWM_EMPTY_RESPONSE, "workload query", R->Name);
  else
    __KWSWorkloadProcessData(R, WCount, NWCount);
  __KWSQSettleStale(R);
  return SUCCESS;
}
