// The PBS-family driver's data load (server, node, job and queue status lists, with the
// completed-job purge request) and its cluster query.
#include "KPBS.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "KEvent.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeRMReport.h"
#include "KOMap.h"
#include "KPBSAPI.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMNode.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Fetches a PBS server's server, node, job and queue status lists into R->PBS and turns the node
// list into scheduler nodes. KPBSClusterQuery calls KPBSGetData when R's node data is older than
// the current iteration, then walks R->PBS.CData and creates or updates a node per entry.
// KPBSGetData drops old lists, sends the purge request, then queries server, nodes, jobs and
// queues in that order over one connection. A failed query closes the connection, so later steps
// test ServerSD again. R->QueryThreadInfo.mtx guards both load and walk, and is recursive because
// these methods nest.
static void __KPBSDropList(batch_status **L)
{
  if (*L != nullptr && KPBSAPI.pbs_statfree != nullptr)
    KPBSAPI.pbs_statfree(*L);
  *L = nullptr;
}

// Closes R's server connection under the connection mutex.
static void __KPBSCloseServer(krm_t *R)
{
  std::lock_guard<krecmutex_t> SLock(R->PBS.SchedSDMutex);
  KPBSClose(&R->PBS.ServerSD);
}

static int __KPBSDataErrno() { return KPBSErrno(&KPBSAPI); }

// Replaces R->PBS.QData with a fresh queue list. The old list goes first, so a failed query leaves
// QData null. Without a connection nothing is queried or dropped and the result is still SUCCESS.
int KPBSGetQueueData(krm_t *R)
{
  if (R == nullptr || KPBSAPI.pbs_statque == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> QLock(R->QueryThreadInfo.mtx);
  if (R->State != krmsActive)
    return FAILURE;
  if (R->PBS.ServerSD >= 0) {
    __KPBSDropList(&R->PBS.QData);
    R->PBS.QData = KPBSAPI.pbs_statque(R->PBS.ServerSD, nullptr, nullptr, nullptr);
    if (R->PBS.QData == nullptr)
      return FAILURE;
    // KPBSGetData overwrites this stamp with its own iteration number, which is one higher for a
    // non-blocking load.
    R->PBS.QIteration = KSched.Iteration;
    R->PBS.QCount = 0;
  }
  return SUCCESS;
}

// Sends the purge as a pbs_deljob call whose extend string carries the request. SUCCESS also
// covers the cases with nothing to send: purging disabled, no completed job time noted, or no
// pbs_deljob symbol.
int KPBSPurgeCompletedJobs(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fPBS, klTRACE1, "%s(%s,EMsg,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (R == nullptr)
    return FAILURE;
  if (R->PBS.EnableCompletedJobPurge != TRUE)
    return SUCCESS;
  if (R->State != krmsActive) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "RM is not active", KMAX_LINE);
    return FAILURE;
  }
  if (SC != nullptr)
    *SC = kscNoError;
  if (R->LastCPCompletedJobTime == 0 || KPBSAPI.pbs_deljob == nullptr)
    return SUCCESS;
  // The time sent is one less than the noted one: 1000 goes out as "purgecomplete=999".
  const long T = static_cast<long>(R->LastCPCompletedJobTime) - 1;
  char Extend[64], Empty[1] = "";
  snprintf(Extend, sizeof(Extend), "purgecomplete=%ld", T);
  if (KPBSAPI.pbs_deljob(R->PBS.ServerSD, Empty, Extend) != 0) {
    char *Text = KPBSAPI.pbs_geterrmsg(R->PBS.ServerSD);
    // The log line prints EMsg, so both the text and the log need a caller's buffer of KMAX_LINE
    // bytes.
    if (EMsg != nullptr) {
      snprintf(EMsg, KMAX_LINE, "sending of 'purgecomplete=%ld' request to RAVLEN has failed - %s",
               T, (Text != nullptr) ? Text : "error not given");
      KLOG(3, fPBS, klTRACE1, "%s\n", EMsg);
    }
    if (SC != nullptr)
      *SC = kscRemoteFailure;
    free(Text);
    return FAILURE;
  }
  // Zero marks the request as done. After a failure the time stays, so the next load sends the
  // request again.
  R->LastCPCompletedJobTime = 0;
  KLOG(5, fPBS, klTRACE2, "successfully sent RAVLEN a purgecompleted request\n");
  return SUCCESS;
}

// SUCCESS means the load ran, not that each list arrived: a failed node, job or queue query still
// ends in SUCCESS. Callers must look at the list pointers and at CEMsg.
int KPBSGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *, char *, KStatusCodeEnum *)
{
  KLOG(3, fPBS, klTRACE1, "%s(%s,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (R == nullptr || KPBSAPI.pbs_statnode == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> QLock(R->QueryThreadInfo.mtx);
  // A non-blocking load is stamped for the next iteration. Started in iteration 7 it counts as 8,
  // so KPBSClusterQuery finds the data current when iteration 8 begins.
  const int EffIter = Iteration + ((NonBlock == TRUE) ? 1 : 0);
  kpbsapi_t &A = KPBSAPI;
  krmpbs_t &P = R->PBS;

  // The stamp alone is not enough: after a load that left the node or job list null, a second call
  // in the same iteration queries again.
  if (EffIter == R->UpdateIteration && P.CData != nullptr && P.WData != nullptr) {
    KLOGEVENT(KWM_PBS_DATA_UP_TO_DATE);
    return SUCCESS;
  }
  // The timestamp is renewed at the end of a load, so the 3000 counts from the last one: stamped
  // at 10000, the connection is renewed from 13001 on. A null node list counts as a reason only
  // after iteration 0, when a load should already have filled it.
  if (bmisset(&R->Flags, krmfAlwaysReinitialize) || P.ServerSDTimeStamp + 3000 < KSched.Time ||
      P.ServerSD < 1 || (P.CData == nullptr && KSched.Iteration > 0)) {
    char Msg[KMAX_LINE] = "";
    KPBSInitialize(R, Msg, nullptr);
    // The descriptor, not the result of KPBSInitialize, decides whether the connection is usable.
    if (P.ServerSD < 1) {
      KLOG(1, fPBS, klALERT, "cannot re-initialize PBS interface: %s\n", Msg);
      KSysRecordEvent(kxoRM, R->Name, krelRMDown, nullptr, Msg, nullptr, FALSE);
      R->FailIteration = EffIter;
      // Uses up the whole failure allowance at once instead of counting up.
      R->FailCount = R->MaxFailCount;
      P.CEMsg = Msg;
      return FAILURE;
    }
  }
  if (R->State != krmsActive)
    return FAILURE;

  const unsigned long Now = static_cast<unsigned long>(KSched.Time);
  // The server list outlives a single load, unlike the other three: fetched at 1000, it is reused
  // up to 1300 and dropped from 1301.
  if (P.SData != nullptr && P.SMTime + 300 < Now)
    __KPBSDropList(&P.SData);
  __KPBSDropList(&P.CData);
  __KPBSDropList(&P.WData);
  __KPBSDropList(&P.QData);
  KPBSPurgeCompletedJobs(R, nullptr, nullptr);
  // Marks the coming lists as unread; KPBSClusterQuery sets the resource flag back once it takes
  // the node list.
  R->WorkloadDataIsProcessed = FALSE;
  R->ResourceDataIsProcessed = FALSE;

  // Server list, only when none is cached.
  if (P.SData == nullptr) {
    if (P.ServerSD >= 0) {
      P.SData = A.pbs_statserver(P.ServerSD, nullptr, nullptr);
      if (P.SData == nullptr) {
        // The error text is asked for by descriptor, so it must be read before the connection is
        // closed.
        char *Text = A.pbs_geterrmsg(P.ServerSD);
        KLOGEVENT(KWM_UNABLE_LOAD_SRVR_INFO, (Text != nullptr) ? Text : "NULL");
        __KPBSCloseServer(R);
        free(Text);
      }
    }
    P.SMTime = Now;
    P.SIteration = EffIter;
  }

  // Node list.
  {
    // A null node list is not a failure by itself. It is accepted when the server says the list is
    // empty, or when dynamic nodes are enabled and the library reports no error.
    bool Failed = false;
    char *Text = nullptr;
    if (P.ServerSD >= 0) {
      P.CData = A.pbs_statnode(P.ServerSD, nullptr, nullptr, nullptr);
      if (P.CData == nullptr) {
        Text = A.pbs_geterrmsg(P.ServerSD);
        const bool Empty = (Text != nullptr && strstr(Text, "node list is empty") != nullptr);
        const bool Dynamic =
          bmisset(&KSched.Flags, kschedfEnableDynamicNodes) && __KPBSDataErrno() == 0;
        Failed = !Empty && !Dynamic;
      }
    } else {
      Failed = !(bmisset(&KSched.Flags, kschedfEnableDynamicNodes) && __KPBSDataErrno() == 0);
    }
    if (Failed) {
      KLOGEVENT(KWM_UNABLE_LOAD_PBS_CLUSTER, (Text != nullptr) ? Text : "NULL");
      if (Text != nullptr)
        P.CEMsg = Text;
      else
        P.CEMsg = "cannot load cluster info - pbs_errno=" + std::to_string(__KPBSDataErrno());
      __KPBSCloseServer(R);
    } else {
      // Advanced only on an accepted result, so after a failure KPBSClusterQuery still sees old
      // data and loads again.
      R->ResourceUpdateIteration = EffIter;
      P.CCount = 0;
    }
    free(Text);
  }

  // Job list; condensed between full reports of a server that offers it.
  {
    char C[] = "C";
    char *Extend = nullptr;
    // Iteration is tested here rather than EffIter, so a non-blocking load in iteration 0 still
    // asks for the full report.
    if (R->Version > 509 && bmisset(&R->Flags, krmfEnableCondensedQuery) && Iteration > 0 &&
        static_cast<long>(R->WorkloadUpdateTime) + P.JobFullReportTime >= KSched.Time) {
      Extend = C;
      KLOG(3, fPBS, klTRACE1, "Requesting condensed output on job query, iteration %d\n",
           EffIter);
    }
    if (P.ServerSD >= 0) {
      P.WData = A.pbs_statjob(P.ServerSD, nullptr, nullptr, Extend);
      // A null list with no library error means the server has no jobs, which counts as a
      // completed load.
      if (P.WData != nullptr || __KPBSDataErrno() == 0) {
        R->WorkloadUpdateIteration = EffIter;
        R->WorkloadUpdateTime = Now;
        P.WCount = 0;
      } else {
        char *Text = A.pbs_geterrmsg(P.ServerSD);
        KLOGEVENT(KWM_UNABLE_LOAD_PBS_WORKLOAD, (Text != nullptr) ? Text : "NULL");
        // Msg is a copy, so it does not depend on Text, which is freed below.
        const std::string Msg = (Text != nullptr)
                                  ? std::string("cannot load workload - ") + Text
                                  : "cannot load workload - pbs_errno=" +
                                      std::to_string(__KPBSDataErrno());
        KRMSetFailure(R, krmWorkloadQuery, kscSysFailure, Msg.c_str());
        R->FailIteration = EffIter;
        R->FailCount = R->MaxFailCount;
        __KPBSCloseServer(R);
        free(Text);
      }
    }
  }

  // Queue list.
  if (P.ServerSD >= 0) {
    if (KPBSGetQueueData(R) == SUCCESS) {
      P.QIteration = EffIter;
      P.QCount = 0;
    } else {
      char *Text = A.pbs_geterrmsg(P.ServerSD);
      KLOGEVENT(KWM_UNABLE_LOAD_PBS_QUEUE, (Text != nullptr) ? Text : "NULL");
      if (bmisset(&KSched.Flags, kschedfEnableDynamicNodes) && __KPBSDataErrno() == 0) {
        P.QIteration = EffIter;
        P.QCount = 0;
      } else {
        __KPBSCloseServer(R);
      }
      free(Text);
    }
  }

  R->UpdateIteration = EffIter;
  P.ServerSDTimeStamp = KSched.Time;
  P.MTime = Now;
  R->UTime = Now;
  const std::string IterText = std::to_string(EffIter);
  KLOGEVENT(KWM_PBS_DATA_UPDATED, IterText.c_str());
  return SUCCESS;
}

// -- cluster query

// Takes over N, whose master manager provides provisioning, for R.
static void __KPBSTakeOver(knode_t *N, krm_t *R)
{
  // The list is emptied before KNodeAddRM so that R joins no earlier manager. The inclusive bound
  // needs KMAX_NODE_RM + 1 slots in RMList.
  for (int I = 0; I <= KMAX_NODE_RM; I++)
    N->RMList[I] = nullptr;
  N->RM = nullptr;
  KNodeAddRM(N, R);
  if (R->PtIndex > 0 && R->PtIndex <= KMAX_PAR)
    KNodeSetPartition(N, &KPar[R->PtIndex], nullptr);
}

int KPBSClusterQuery(krm_t *R, int *RCountP, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fPBS, klTRACE1, "%s(%s,RCountP,EMsg,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (R == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  std::lock_guard<std::recursive_mutex> QLock(R->QueryThreadInfo.mtx);
  // Loads inline only when no earlier call has already delivered this iteration's nodes.
  if (R->ResourceUpdateIteration < KSched.Iteration) {
    KRMStartFunc(R, nullptr, krmXGetData);
    KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr);
    long MS = 0;
    KRMEndFunc(R, nullptr, krmXGetData, &MS);
    // Moves the query time from processing to loading: a 40 ms query adds 40 to the end of the
    // load phase and 40 to the start of the processing phase.
    KSched.LoadEndTime[kschpRMLoad] += MS;
    KSched.LoadStartTime[kschpRMProcess] += MS;
  }
  // With dynamic nodes a cluster may have no nodes at all, so only a fixed cluster treats a null
  // list as an error.
  if (!bmisset(&KSched.Flags, kschedfEnableDynamicNodes) && R->PBS.CData == nullptr) {
    if (SC != nullptr)
      *SC = kscNoEnt;
    if (EMsg != nullptr)
      KUStrCpy(EMsg,
               !R->PBS.CEMsg.empty() ? R->PBS.CEMsg.c_str()
                                     : "rm failed with no message - no cluster data reported (nodes)",
               KMAX_LINE);
    return FAILURE;
  }
  R->ResourceDataIsProcessed = TRUE;
  if (KSched.RMFailureTime >= KSched.Time) {
    KLOGEVENT(KWM_UNABLE_PROCESS_NODE_INFO);
    return FAILURE;
  }
  if (RCountP != nullptr)
    *RCountP = 0;
  // An index outside the table falls back to slot 0, which keeps the RMState writes below in
  // bounds.
  const int RI = (R->Index >= 0 && R->Index < KMAX_NODE_RM) ? R->Index : 0;
  const bool MultiCompute = bmisset(&KSched.Flags, kschedfAllowMultiCompute);
  const bool Filtered = (KSched.SpecNodes.List != nullptr || KSched.IgnoreNodes.List != nullptr);
  bool NodeLoaded = false;

  for (batch_status *B = R->PBS.CData; B != nullptr; B = B->next) {
    char Name[KMAX_NAME] = "", OS[KMAX_NAME] = "";
    KNodeStateEnum State = knsNONE;
    int rc;
    if (MultiCompute) {
      if (R->DefOS > 0 && R->DefOS < KMAX_ATTR) {
        KUStrCpy(OS, KAList[keOpsys][R->DefOS], sizeof(OS));
        rc = __KPBSNodeGetState(B, Name, &State, nullptr);
      } else {
        // The node's own operating system goes to the multi-compute update.
        rc = __KPBSNodeGetState(B, Name, &State, OS);
      }
    } else {
      rc = __KPBSNodeGetState(B, Name, &State, nullptr);
    }
    if (rc == FAILURE) {
      KLOG(1, fPBS, klALERT, "cannot get PBS node state for node %s\n",
           (B->name != nullptr) ? B->name : "");
      continue;
    }
    // The filter sees the name the server uses; the object map renames the node further down.
    if (Filtered && KUCheckListR(Name, &KSched.SpecNodes, &KSched.IgnoreNodes) == FALSE)
      continue;
    char RequestID[KMAX_NAME] = "";
    unsigned long TTL = 0;
    // A TTL of 0 means no expiry. Otherwise a node with TTL 500 is still taken at time 500 and
    // skipped from 501.
    if (__KPBSNodeGetDynamicNodeInfo(B, RequestID, &TTL) == SUCCESS && TTL != 0 &&
        TTL < static_cast<unsigned long>(KSched.Time)) {
      const std::string TTLText = std::to_string(TTL);
      KLOGEVENT(KWM_NODE_IGNORED_TTL, Name, RequestID, TTLText.c_str());
      continue;
    }
    if (RCountP != nullptr)
      (*RCountP)++;
    char Mapped[KMAX_NAME] = "";
    if (R->OMap != nullptr && KOMap(R->OMap, kxoNode, Name, TRUE, FALSE, Mapped) == SUCCESS &&
        Mapped[0] != '\0')
      KUStrCpy(Name, Mapped, sizeof(Name));

    knode_t *N = nullptr;
    bool IsNew = true;
    if (KNodeFind(Name, &N) == SUCCESS && N != nullptr) {
      // Recorded before the multi-compute check, so R's view of the node is kept even if that
      // check skips the node.
      N->RMState[RI] = State;
      IsNew = false;
      if (MultiCompute && N->RM != nullptr && N->RM != R) {
        int Should = TRUE;
        KNodeUpdateMultiComputeStatus(N, R, OS, &Should);
        if (Should == FALSE)
          continue;
        IsNew = bmisset(&N->IFlags, knifIsNew);
      } else if (N->RM != nullptr && bmisset(&N->RM->RTypes, krmrtProvisioning)) {
        __KPBSTakeOver(N, R);
      }
    }
    const unsigned long Now = static_cast<unsigned long>(KSched.Time);
    // The short update is for nodes a manager has already reported. A node found by name but
    // without knifRMDetected goes through the full load below.
    if (N != nullptr && !IsNew && bmisset(&N->IFlags, knifRMDetected)) {
      KRMNodePreUpdate(N, State, R);
      KPBSNodeUpdate(N, B, State, FALSE, R);
      KRMNodePostUpdate(N, R);
      N->ATime = N->MTime = Now;
      continue;
    }
    // A full node table skips this entry instead of ending the loop, so known nodes later in the
    // list are still updated.
    if (N == nullptr && (KNodeAdd(Name, &N) == FAILURE || N == nullptr)) {
      KLOGEVENT(KWM_NODE_BUFFER_FULL, Name);
      continue;
    }
    // A node just added missed the assignment made for found nodes above.
    N->RMState[RI] = State;
    KRMNodePreLoad(N, State, R);
    KPBSNodeLoad(N, B, State, FALSE, R);
    KRMNodePostLoad(N, R);
    NodeLoaded = true;
  }
  // Queue information is reloaded only when some node took the full load path, or in the first
  // iteration.
  if (NodeLoaded || KSched.Iteration == 0)
    KPBSLoadQueueInfo(R, nullptr, TRUE, nullptr, nullptr);
  return SUCCESS;
}
