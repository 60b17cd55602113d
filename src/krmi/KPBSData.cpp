// The PBS-family driver's data load (server, node, job and queue status lists, with the
// completed-job purge request) and its cluster query.
//
// The data load (KPBSGetData, __kpbsfetch_t: purge request, server, node, job and queue lists)
// is an exchange: the lists pass to the manager on the calling thread only when the load came
// back in time; a late load frees its lists. Without threadedactions it runs on the calling
// thread (the threadedqueries thread where that is set), bounded by the library's socket
// time-out.
//
// Only a whole list may end jobs: a list request that fails after some records came (the
// connection closed or timed out part-way, an answer the library could not read, fewer records
// than the answer's count) is partial. Its last record may be cut short and is dropped; the
// whole ones before it are applied, nothing it leaves out is taken as gone, no job it lists is
// ended by it, the log says so and the connection is closed (the rest of the answer may still
// be on its way).
#include "KPBS.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "KEvent.h"
#include "KJobState.h"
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
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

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
    R->PBS.QIteration = KSched.Iteration;
    R->PBS.QCount = 0;
  }
  return SUCCESS;
}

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
  const long T = static_cast<long>(R->LastCPCompletedJobTime) - 1;
  char Extend[64], Empty[1] = "";
  snprintf(Extend, sizeof(Extend), "purgecomplete=%ld", T);
  if (KPBSAPI.pbs_deljob(R->PBS.ServerSD, Empty, Extend) != 0) {
    char *Text = KPBSAPI.pbs_geterrmsg(R->PBS.ServerSD);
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
  R->LastCPCompletedJobTime = 0;
  KLOG(5, fPBS, klTRACE2, "successfully sent RAVLEN a purgecompleted request\n");
  return SUCCESS;
}

// -- the data load's remote exchange
//
// The load is split like the job actions: the main thread decides what to ask, the exchange
// asks using only its own copies, and the main thread stores the answers in the manager once
// the exchange came back in time. Where the manager runs driver calls on threads
// (KRMDriverRunsDetached) the exchange runs on one over a connection of its own; a late
// answer is freed and dropped with a log line. Each request is sent only while no earlier one
// failed in a way that ends the connection, as the load always did.

// Drops the last record of the list *L, which a failed request may have cut short; the number
// of whole records left.
static int __KPBSKeepWholeRecords(const kpbsapi_t &API, batch_status **L)
{
  batch_status **Last = nullptr;
  int N = 0;
  for (batch_status **B = L; *B != nullptr; B = &(*B)->next, N++)
    Last = B;
  if (Last != nullptr && API.pbs_statfree != nullptr) {
    API.pbs_statfree(*Last); // the last record: its next is null
    *Last = nullptr;
    N--;
  }
  return N;
}

struct __kpbsfetch_t : krmdrivercall_t {
  enum StepEnum { Purge, SrvList, Node, Job, Queue, StepLast };
  struct Step {
    bool Ask = false;            // the request is to be sent
    bool Sent = false;           // it was sent (no earlier failure ended the connection)
    batch_status *List = nullptr; // the answer; owned until taken
    int RC = 0;                  // the purge request's result
    bool HasText = false;        // the server's error text after a refusal
    std::string Text;
    int Errno = 0;               // the library's error number after the request
    bool Partial = false;        // the request failed after some records came: List holds
                                 // the whole ones (Whole of them)
    int Whole = 0;
  } Steps[StepLast];
  kpbsapi_t API{};
  int SD = -1;                   // an exchange on the calling thread: the manager's connection
  std::string Server;            // a detached exchange's server: it connects on its own
  bool Connected = true;         // FALSE: a detached exchange could not connect
  int ConnectErrno = 0;
  std::string RMName;            // copy, for the log
  std::string PurgeExtend;       // "purgecomplete=<t>"
  bool Condensed = false;        // the job request asks for the condensed form
  bool Dynamic = false;          // dynamic nodes are enabled (a missing list may be empty)

  __kpbsfetch_t() = default;
  __kpbsfetch_t(const __kpbsfetch_t &) = delete;
  __kpbsfetch_t &operator=(const __kpbsfetch_t &) = delete;
  ~__kpbsfetch_t() override
  {
    for (Step &S : Steps)
      if (S.List != nullptr && API.pbs_statfree != nullptr)
        API.pbs_statfree(S.List);
  }

  // Takes the answer of step K out of the exchange.
  batch_status *Take(StepEnum K)
  {
    batch_status *L = Steps[K].List;
    Steps[K].List = nullptr;
    return L;
  }

  // After the list request of T over S: a list that came with an error is partial (its
  // last record dropped); FALSE when the connection can no longer be used (no sound answer
  // came, or the answer broke off part-way).
  bool Read(int S, Step &T) const
  {
    T.Errno = KPBSErrno(&API);
    if (T.List != nullptr && T.Errno != 0) {
      T.Partial = true;
      T.Whole = __KPBSKeepWholeRecords(API, &T.List);
    }
    if (T.List == nullptr || T.Partial)
      Refused(S, T);
    return !T.Partial && !KPBSLostConnection(0, T.Errno);
  }

  void Refused(int S, Step &T) const
  {
    char *E = (API.pbs_geterrmsg != nullptr) ? API.pbs_geterrmsg(S) : nullptr;
    T.HasText = E != nullptr;
    T.Text = T.HasText ? E : "";
    free(E);
  }

  int Run() override
  {
    const bool Own = (SD < 0);
    int S = SD;
    if (Own) {
      std::string Name = Server;
      S = (API.pbs_connect != nullptr) ? API.pbs_connect(Name.data()) : -1;
      if (S < 0) {
        Connected = false;
        ConnectErrno = KPBSErrno(&API);
        return SUCCESS;
      }
    }
    bool Open = true; // no failure ended the connection yet
    if (Steps[Purge].Ask && API.pbs_deljob != nullptr) {
      Step &T = Steps[Purge];
      char Empty[1] = "";
      std::string X = PurgeExtend;
      T.Sent = true;
      T.RC = API.pbs_deljob(S, Empty, X.data());
      T.Errno = KPBSErrno(&API);
      if (T.RC != 0)
        Refused(S, T);
      Open = !KPBSLostConnection(T.RC, T.Errno);
    }
    if (Open && Steps[SrvList].Ask) {
      Step &T = Steps[SrvList];
      T.Sent = true;
      T.List = API.pbs_statserver(S, nullptr, nullptr);
      Open = Read(S, T);
      // The server's attributes come as one record: a partial one is not applied.
      if (T.Partial && API.pbs_statfree != nullptr && T.List != nullptr)
        API.pbs_statfree(T.List);
      if (T.Partial)
        T.List = nullptr;
      if (T.List == nullptr)
        Open = false;
    }
    if (Open && Steps[Node].Ask) {
      Step &T = Steps[Node];
      T.Sent = true;
      T.List = API.pbs_statnode(S, nullptr, nullptr, nullptr);
      Open = Read(S, T);
      if (T.List == nullptr && !T.Partial) {
        const bool Empty = T.HasText && T.Text.find("node list is empty") != std::string::npos;
        Open = Open && (Empty || (Dynamic && T.Errno == 0));
      }
    }
    if (Open && Steps[Job].Ask) {
      Step &T = Steps[Job];
      char C[] = "C";
      T.Sent = true;
      T.List = API.pbs_statjob(S, nullptr, nullptr, Condensed ? C : nullptr);
      Open = Read(S, T) && !(T.List == nullptr && T.Errno != 0);
    }
    if (Open && Steps[Queue].Ask) {
      Step &T = Steps[Queue];
      T.Sent = true;
      T.List = API.pbs_statque(S, nullptr, nullptr, nullptr);
      Open = Read(S, T);
    }
    if (Own && API.pbs_disconnect != nullptr)
      API.pbs_disconnect(S);
    return SUCCESS;
  }

  void Dropped(int) override
  {
    int Lists = 0;
    for (const Step &S : Steps)
      Lists += (S.List != nullptr) ? 1 : 0;
    KLOG(3, fPBS, klWARNING, "late answer of RM '%s' to data load dropped (%d lists freed)\n",
         RMName.c_str(), Lists);
  }
};

// The errno a failed request of the load reports: the step's, or the connection's when a
// detached exchange could not connect.
static int __KPBSFetchErrno(const __kpbsfetch_t &X, __kpbsfetch_t::StepEnum K)
{
  return X.Connected ? X.Steps[K].Errno : X.ConnectErrno;
}

// Logs that R's list What came partial in step T.
static void __KPBSLogPartial(const krm_t *R, const char *What, const __kpbsfetch_t::Step &T)
{
  KLOG(1, fPBS, klWARNING,
       "%s list of RM '%s' partial (%d whole records, pbs_errno=%d: %s) - what it does not "
       "list keeps its last known state\n",
       What, R->Name, T.Whole, T.Errno, T.HasText ? T.Text.c_str() : "error not given");
}

int KPBSFetchServerList(krm_t *R, batch_status **List, std::string *Text)
{
  *List = nullptr;
  Text->clear();
  if (R == nullptr || KPBSAPI.pbs_statserver == nullptr)
    return FAILURE;
  using X_t = __kpbsfetch_t;
  auto X = std::make_shared<X_t>();
  X->API = KPBSAPI;
  X->RMName = R->Name;
  X->Steps[X_t::SrvList].Ask = true;
  if (KRMDriverRunsDetached(R))
    X->Server = KPBSServerName(R);
  else
    X->SD = R->PBS.ServerSD;
  X->Owns = KRMDriverRunsDetached(R); // over the manager's connection: this thread
  KStatusCodeEnum RunSC = kscNoError;
  if (KRMDriverRun(R, X, &RunSC) != SUCCESS) {
    *Text = (RunSC == kscTimeout) ? "RM did not answer in time" : "no thread for the request";
    return FAILURE;
  }
  const X_t::Step &SS = X->Steps[X_t::SrvList];
  if (!X->Connected)
    *Text = "cannot connect to server '" + X->Server + "'";
  else if (SS.HasText)
    *Text = SS.Text;
  *List = X->Take(X_t::SrvList);
  return SUCCESS;
}

int KPBSGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *, char *, KStatusCodeEnum *)
{
  KLOG(3, fPBS, klTRACE1, "%s(%s,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (R == nullptr || KPBSAPI.pbs_statnode == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> QLock(R->QueryThreadInfo.mtx);
  const int EffIter = Iteration + ((NonBlock == TRUE) ? 1 : 0);
  krmpbs_t &P = R->PBS;

  if (EffIter == R->UpdateIteration && P.CData != nullptr && P.WData != nullptr) {
    KLOGEVENT(KWM_PBS_DATA_UP_TO_DATE);
    return SUCCESS;
  }
  if (bmisset(&R->Flags, krmfAlwaysReinitialize) || P.ServerSDTimeStamp + 3000 < KUSchedClock() ||
      P.ServerSD < 1 || (P.CData == nullptr && KSched.Iteration > 0)) {
    char Msg[KMAX_LINE] = "";
    KPBSInitialize(R, Msg, nullptr);
    if (P.ServerSD < 1) {
      KLOG(1, fPBS, klALERT, "cannot re-initialize PBS interface: %s\n", Msg);
      KSysRecordEvent(kxoRM, R->Name, krelRMDown, nullptr, Msg, nullptr, FALSE);
      R->FailIteration = EffIter;
      R->FailCount = R->MaxFailCount;
      P.CEMsg = Msg;
      return FAILURE;
    }
  }
  if (R->State != krmsActive)
    return FAILURE;

  const unsigned long Now = static_cast<unsigned long>(KUSchedClock());
  if (P.SData != nullptr && P.SMTime + 300 < Now)
    __KPBSDropList(&P.SData);
  __KPBSDropList(&P.CData);
  __KPBSDropList(&P.WData);
  P.WWhole = false;
  __KPBSDropList(&P.QData);
  R->WorkloadDataIsProcessed = FALSE;
  R->ResourceDataIsProcessed = FALSE;

  // Prepare: what to ask, from the manager's record.
  using X_t = __kpbsfetch_t;
  auto X = std::make_shared<X_t>();
  X->API = KPBSAPI;
  X->RMName = R->Name;
  X->Dynamic = bmisset(&KSched.Flags, kschedfEnableDynamicNodes);
  const long PurgeBefore = static_cast<long>(R->LastCPCompletedJobTime) - 1;
  if (P.EnableCompletedJobPurge == TRUE && R->LastCPCompletedJobTime != 0) {
    X->Steps[X_t::Purge].Ask = true;
    X->PurgeExtend = "purgecomplete=" + std::to_string(PurgeBefore);
  }
  X->Steps[X_t::SrvList].Ask = (P.SData == nullptr);
  X->Steps[X_t::Node].Ask = X->Steps[X_t::Job].Ask = true;
  X->Steps[X_t::Queue].Ask = (KPBSAPI.pbs_statque != nullptr);
  if (R->Version > 509 && bmisset(&R->Flags, krmfEnableCondensedQuery) && Iteration > 0 &&
      static_cast<long>(R->WorkloadUpdateTime) + P.JobFullReportTime >= KUSchedClock()) {
    X->Condensed = true;
    KLOG(3, fPBS, klTRACE1, "Requesting condensed output on job query, iteration %d\n", EffIter);
  }
  if (KRMDriverRunsDetached(R))
    X->Server = KPBSServerName(R);
  else
    X->SD = P.ServerSD;
  X->Owns = KRMDriverRunsDetached(R); // over the manager's connection: this thread

  // The job list tells of the jobs as they were when it was asked for (KJobReportIsStale).
  const unsigned long ReadAt = KJobStampNow();
  KStatusCodeEnum RunSC = kscNoError;
  if (KRMDriverRun(R, X, &RunSC) != SUCCESS) {
    const bool Late = (RunSC == kscTimeout);
    KLOG(2, fPBS, klWARNING, "data load of RM '%s' not applied (%s)\n", R->Name,
         Late ? "time limit passed" : "no thread");
    P.CEMsg = Late ? "cannot load cluster info - RM did not answer in time"
                   : "cannot load cluster info - no thread for the request";
    return FAILURE;
  }

  // Apply the answers.
  const X_t::Step &PG = X->Steps[X_t::Purge];
  if (PG.Sent && PG.RC == 0) {
    R->LastCPCompletedJobTime = 0;
    KLOG(5, fPBS, klTRACE2, "successfully sent RAVLEN a purgecompleted request\n");
  } else if (PG.Sent) {
    KLOG(3, fPBS, klTRACE1,
         "sending of 'purgecomplete=%ld' request to RAVLEN has failed - %s\n", PurgeBefore,
         PG.HasText ? PG.Text.c_str() : "error not given");
  }
  bool Close = !X->Connected || (PG.Sent && KPBSLostConnection(PG.RC, PG.Errno));

  // Server list, only when none is cached.
  const X_t::Step &SS = X->Steps[X_t::SrvList];
  if (SS.Ask) {
    if (SS.Sent) {
      P.SData = X->Take(X_t::SrvList);
      if (P.SData == nullptr) {
        KLOGEVENT(KWM_UNABLE_LOAD_SRVR_INFO, SS.HasText ? SS.Text.c_str() : "NULL");
        Close = true;
      }
    }
    P.SMTime = Now;
    P.SIteration = EffIter;
  }

  // Node list.
  {
    const X_t::Step &T = X->Steps[X_t::Node];
    bool Failed = false;
    if (T.Sent) {
      P.CData = X->Take(X_t::Node);
      if (T.Partial) {
        __KPBSLogPartial(R, "node", T);
        Close = true;
      } else if (P.CData == nullptr) {
        const bool Empty = T.HasText && T.Text.find("node list is empty") != std::string::npos;
        Failed = !Empty && !(X->Dynamic && T.Errno == 0);
      }
    } else {
      const int E = !X->Connected ? X->ConnectErrno : SS.Sent ? SS.Errno : PG.Errno;
      Failed = !(X->Dynamic && E == 0);
    }
    if (Failed) {
      KLOGEVENT(KWM_UNABLE_LOAD_PBS_CLUSTER, T.HasText ? T.Text.c_str() : "NULL");
      if (T.HasText)
        P.CEMsg = T.Text;
      else
        P.CEMsg = "cannot load cluster info - pbs_errno=" +
                  std::to_string(T.Sent ? T.Errno : __KPBSFetchErrno(*X, X_t::SrvList));
      Close = true;
    } else {
      R->ResourceUpdateIteration = EffIter;
      P.CCount = 0;
    }
  }

  // Job list; condensed between full reports of a server that offers it.
  {
    const X_t::Step &T = X->Steps[X_t::Job];
    if (T.Sent) {
      P.WData = X->Take(X_t::Job);
      P.WReadAt = ReadAt;
      P.WWhole = false;
      if (T.Partial) {
        // The jobs it lists whole are updated; none is ended by it, and none starts on the
        // manager in this iteration.
        __KPBSLogPartial(R, "job", T);
        const std::string Msg = "cannot load workload - job list partial (" +
                                std::to_string(T.Whole) + " whole records) - " +
                                (T.HasText ? T.Text : "pbs_errno=" + std::to_string(T.Errno));
        KRMSetFailure(R, krmWorkloadQuery, kscSysFailure, Msg.c_str());
        R->FailIteration = EffIter;
        R->FailCount = R->MaxFailCount;
        Close = true;
      } else if (P.WData != nullptr || T.Errno == 0) {
        P.WWhole = true;
        R->WorkloadUpdateIteration = EffIter;
        R->WorkloadUpdateTime = Now;
        P.WCount = 0;
      } else {
        KLOGEVENT(KWM_UNABLE_LOAD_PBS_WORKLOAD, T.HasText ? T.Text.c_str() : "NULL");
        const std::string Msg = T.HasText ? "cannot load workload - " + T.Text
                                          : "cannot load workload - pbs_errno=" +
                                                std::to_string(T.Errno);
        KRMSetFailure(R, krmWorkloadQuery, kscSysFailure, Msg.c_str());
        R->FailIteration = EffIter;
        R->FailCount = R->MaxFailCount;
        Close = true;
      }
    }
  }

  // Queue list.
  {
    const X_t::Step &T = X->Steps[X_t::Queue];
    if (T.Sent) {
      P.QData = X->Take(X_t::Queue);
      if (T.Partial) {
        __KPBSLogPartial(R, "queue", T);
        Close = true;
      }
      if (P.QData != nullptr || (X->Dynamic && T.Errno == 0)) {
        if (P.QData == nullptr)
          KLOGEVENT(KWM_UNABLE_LOAD_PBS_QUEUE, T.HasText ? T.Text.c_str() : "NULL");
        P.QIteration = EffIter;
        P.QCount = 0;
      } else {
        KLOGEVENT(KWM_UNABLE_LOAD_PBS_QUEUE, T.HasText ? T.Text.c_str() : "NULL");
        Close = true;
      }
    }
  }
  if (Close)
    __KPBSCloseServer(R);

  R->UpdateIteration = EffIter;
  P.ServerSDTimeStamp = KUSchedClock();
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
  std::unique_lock<std::recursive_mutex> QLock;
  if (!KPBSLockForStep(R, QLock)) {
    // The nodes keep their last known state until the load's answer is in.
    KLOG(3, fPBS, klWARNING, "data load of RM '%s' still running - cluster query left\n",
         R->Name);
    if (SC != nullptr)
      *SC = kscPending;
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "data load still running", KMAX_LINE);
    return FAILURE;
  }
  // Where the load has a thread of its own, the main thread reloads only before that thread
  // loaded anything: a slow server then holds up no later pass.
  if (R->ResourceUpdateIteration < KSched.Iteration &&
      !(KPBSLoadRunsOnThread(R) && R->PBS.MTime != 0)) {
    KRMStartFunc(R, nullptr, krmXGetData);
    KPBSGetData(R, FALSE, KSched.Iteration, nullptr, nullptr, nullptr);
    long MS = 0;
    KRMEndFunc(R, nullptr, krmXGetData, &MS);
    KSched.LoadEndTime[kschpRMLoad] += MS;
    KSched.LoadStartTime[kschpRMProcess] += MS;
  }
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
  if (KSched.RMFailureTime >= KUSchedClock()) {
    KLOGEVENT(KWM_UNABLE_PROCESS_NODE_INFO);
    return FAILURE;
  }
  if (RCountP != nullptr)
    *RCountP = 0;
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
    if (Filtered && KUCheckListR(Name, &KSched.SpecNodes, &KSched.IgnoreNodes) == FALSE)
      continue;
    char RequestID[KMAX_NAME] = "";
    unsigned long TTL = 0;
    if (__KPBSNodeGetDynamicNodeInfo(B, RequestID, &TTL) == SUCCESS && TTL != 0 &&
        TTL < static_cast<unsigned long>(KUSchedClock())) {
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
    const unsigned long Now = static_cast<unsigned long>(KUSchedClock());
    if (N != nullptr && !IsNew && bmisset(&N->IFlags, knifRMDetected)) {
      KRMNodePreUpdate(N, State, R);
      KPBSNodeUpdate(N, B, State, FALSE, R);
      KRMNodePostUpdate(N, R);
      N->ATime = N->MTime = Now;
      continue;
    }
    if (N == nullptr && (KNodeAdd(Name, &N) == FAILURE || N == nullptr)) {
      KLOGEVENT(KWM_NODE_BUFFER_FULL, Name);
      continue;
    }
    N->RMState[RI] = State;
    KRMNodePreLoad(N, State, R);
    KPBSNodeLoad(N, B, State, FALSE, R);
    KRMNodePostLoad(N, R);
    NodeLoaded = true;
  }
  if (NodeLoaded || KSched.Iteration == 0)
    KPBSLoadQueueInfo(R, nullptr, TRUE, nullptr, nullptr);
  return SUCCESS;
}
