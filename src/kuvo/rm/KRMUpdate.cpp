// The per-iteration resource-manager cycle (include/KRMUpdate.h).
//
// The usage clear rides on the node walk before the cluster query when the manager restore
// starts and initializes nothing (KRMRestoreLeaves), no query registration waits and no
// transparent machines are handled; otherwise it is a walk of its own. Per-poll clears write
// only records that hold something.
#include "KRMUpdate.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KCPLoad.h"
#include "KEvent.h"
#include "KJobCancel.h"
#include "KJobReport.h"
#include "KJobStatus.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeFeature.h"
#include "KParTotals.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMInitialize.h"
#include "KRMJob.h"
#include "KRMNode.h"
#include "KNodeOS.h"
#include "KNodeTableEnd.h"
#include "KMI.h"
#include "KRMQuery.h"
#include "KRMRecord.h"
#include "KRsvNL.h"
#include "KSchedAQ.h"
#include "KSchedState.h"
#include "KSchedStats.h"
#include "KSysSignal.h"
#include "KSysWake.h"
#include "KCluster.h"
#include "KStatClear.h"
#include "KStatProfile.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KSimDir.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

static long __KRMUpdateNowMS()
{
  struct timeval TV;
  gettimeofday(&TV, nullptr);
  return TV.tv_sec * 1000L + TV.tv_usec / 1000L;
}

// A configured slot of KRM: stops the walks at the first empty name.
static bool __KRMUpdateSlotUsed(int Index)
{
  return Index < KSched.M[kxoRM] && Index < KMAX_RM && KRM[Index].Name[0] != '\0';
}

static bool __KRMUpdateIsDownOrCorrupt(const krm_t *R)
{
  return R->State == krmsDown || R->State == krmsCorrupt;
}

// Registers the pending information-query attributes of every reachable manager; the text
// is dropped whatever the result.
static void __KRMUpdateRegisterInfoQueries()
{
  for (int I = 0; __KRMUpdateSlotUsed(I); I++) {
    krm_t *R = &KRM[I];
    if (KRMIsReal(R) == FALSE || __KRMUpdateIsDownOrCorrupt(R) || R->IQBuffer.empty())
      continue;
    char Value[KMAX_LINE] = "";
    char EMsg[KMAX_LINE] = "";
    KStatusCodeEnum SC = kscNoError;
    if (KRMInfoQuery(R, "register", R->IQBuffer.c_str(), Value, EMsg, &SC) == FAILURE) {
      KLOG(0, fRM, klALERT, "cannot register query request with RM '%s'\n", R->Name);
      const std::string Text = "cannot register query request '" + R->IQBuffer.substr(0, 16) +
                               "...' with RM " + R->Name + " - " + EMsg;
      KMBAdd(&R->MB, Text.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
    }
    R->IQBuffer.clear();
  }
}

// The first iteration's (and a new manager's) partition recount, checkpoint loads and
// node-id base.
static void __KRMUpdateNewManagers()
{
  bool AnyNew = false;
  for (int I = 0; __KRMUpdateSlotUsed(I); I++) {
    const krm_t *R = &KRM[I];
    if (KRMIsReal(R) == TRUE && !__KRMUpdateIsDownOrCorrupt(R) &&
        R->InitIteration == KSched.Iteration)
      AnyNew = true;
  }
  if (KSched.Iteration > 0 && !AnyNew)
    return;

  KParUpdate(KPar, true, false);

  if (KSched.Iteration == 0 && bmisset(&KSched.Flags, kschedfFastRsvStartup) == TRUE) {
    if (KCPLoad(KCP.CPFileName, kckptRsv) == FAILURE) {
      std::string Previous = std::string(KCP.CPFileName) + ".1";
      char Name[KMAX_LINE];
      KUStrCpy(Name, Previous.c_str(), sizeof(Name));
      KCPLoad(Name, kckptRsv);
    }
    for (auto &E : KRsvHT)
      if (E.second != nullptr)
        KRsvPopulateNL(E.second);
  }

  if (KSched.Iteration <= 0)
    KCPLoad(KCP.CPFileName, kckptCJob);

  knode_t *N = KNodeTableGet(0);
  if (KSched.NodeIDBase[0] == '\0' && N != nullptr &&
      static_cast<unsigned char>(N->Name[0]) > 1) {
    int L = 0;
    while (L < KMAX_NAME - 1 && isalpha(static_cast<unsigned char>(N->Name[L])))
      L++;
    memcpy(KSched.NodeIDBase, N->Name, L);
    KSched.NodeIDBase[L] = '\0';
  }
}

// Files running jobs in the active-job table and finds the smallest array name of the rest.
// Logs the licences licence manager R reports: available of configured, idle and active share.
static void __KRMUpdateLogLicenses(const krm_t *R)
{
  const knode_t *N = R->NatRes.N;
  if (!bmisset(&R->RTypes, krmrtLicense) || N == nullptr || !KLOGON(3, fRM))
    return;
  for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size; G++) {
    if (KGRes.Name == nullptr || KGRes.Name[G] == nullptr || KGRes.Name[G][0] == '\0')
      break;
    int Reported = (G < static_cast<int>(R->NatRes.ResConfigCount.size()))
                       ? R->NatRes.ResConfigCount[G] : 0;
    if (Reported == 0)
      continue;
    int Config = N->CRes.GenericRes.GetIndexCount(G);
    int Avail = N->ARes.GenericRes.GetIndexCount(G);
    int Free = std::max(0, Avail - N->DRes.GenericRes.GetIndexCount(G));
    double Idle = (Config == 0) ? 0.0 : 100.0 * Avail / Config;
    double Active = (Config == 0) ? 0.0 : 100.0 * (Config - Avail) / Config;
    KLOG(3, fRM, klINFO, "License %s  %d of %d available  (Idle: %f%%  Active: %f%%)\n",
         KGRes.Name[G], Free, Config, Idle, Active);
  }
}

static void __KRMUpdateActiveJobs()
{
  // The jobs are taken from the table first (nothing below files or drops a job), so that
  // the fields read of a job a few places on start loading: the records are out of the
  // caches from one walk to the next. Main thread only; kept for its room.
  static std::vector<kjob_t *> Jobs;
  Jobs.clear();
  job_iter Iter;
  KJobIterInit(&Iter);
  for (kjob_t *J = nullptr; KJobTableIterate(&Iter, &J) == SUCCESS;)
    if (J != nullptr)
      Jobs.push_back(J);
  constexpr size_t Ahead = 4;
  for (size_t I = 0; I < Jobs.size(); I++) {
    if (I + Ahead < Jobs.size()) {
      const kjob_t *Next = Jobs[I + Ahead];
      __builtin_prefetch(&Next->UIteration);
      __builtin_prefetch(&Next->TemplateExtensions);
      __builtin_prefetch(&Next->State);
    }
    kjob_t *J = Jobs[I];
    if (J->UIteration == KSched.Iteration) {
      KJobPreemptorIsReadyToStart(J);
      continue;
    }
    if (J->State == kjsStarting || J->State == kjsRunning) {
      KQueueAddAJob(J);
      continue;
    }
    if (J->AName != nullptr &&
        (KSched.MinJobAName[0] == '\0' || strcmp(J->AName, KSched.MinJobAName) < 0))
      KUStrCpy(KSched.MinJobAName, J->AName, sizeof(KSched.MinJobAName));
  }
}

// Seconds since T; a time in the future is age 0.
static unsigned long __KRMUpdateAge(unsigned long T)
{
  unsigned long Now = static_cast<unsigned long>(KSched.Time);
  return (Now > T) ? Now - T : 0;
}

// The machines of table T, collected first: completing or destroying one changes the table.
static std::vector<kvm_t *> __KRMUpdateVMList(const khash_t *T)
{
  std::vector<kvm_t *> List;
  if (T == nullptr || KUHTIsInitialized(T) == FALSE)
    return List;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *Obj = nullptr;
  while (KUHTIterate(T, nullptr, &Obj, nullptr, &Iter) == SUCCESS)
    if (Obj != nullptr)
      List.push_back(static_cast<kvm_t *>(Obj));
  return List;
}

// What VMStaleAction does to stale machine V.
static void __KRMUpdateStaleAction(kvm_t *V)
{
  char EMsg[KMAX_LINE] = "";
  switch (KSched.VMStaleAction) {
  case kvmsaCancelTrackingJob:
    if (V->TrackingJ != nullptr &&
        KRMJobCancel(V->TrackingJ, "VM is stale", FALSE, EMsg, nullptr) == SUCCESS)
      V->TrackingJ = nullptr;
    break;
  case kvmsaDestroy:
    if (KSched.EnableVMDestroy != TRUE)
      break;
    if (V->TrackingJ != nullptr)
      KJobCancel(V->TrackingJ, "VM is stale", FALSE, EMsg, nullptr);
    else
      KVMDirDestroy(&V, EMsg);
    break;
  default:
    break;
  }
}

void KRMCheckStaleVMs()
{
  if (KSched.ManageTransparentVMs != TRUE) {
    KLOG(7, fRM, klTRACE3, "Management of stale transparent VMs is disabled\n");
    return;
  }
  long Elapsed = KSched.Time - KSched.StartTime;
  if (Elapsed < KSched.VMStaleTime) {
    KLOG(7, fRM, klTRACE3,
         "Scheduler start elapsed time %ld is less than VM stale check time %ld, aborting check\n",
         Elapsed, KSched.VMStaleTime);
    return;
  }

  unsigned long StaleTime = static_cast<unsigned long>(std::max(0L, KSched.VMStaleTime));
  for (kvm_t *V : __KRMUpdateVMList(KSched.VMTable)) {
    unsigned long Age = __KRMUpdateAge(V->UpdateTime);
    if (bmisset(&V->Flags, kvmfDestroyed) &&
        Age > static_cast<unsigned long>(std::max(0L, KSched.MaxRMPollInterval))) {
      KVMDirComplete(V);
    } else if (Age <= StaleTime) {
      V->ARes.Procs = V->CRes.Procs;
    } else {
      KLOGEVENT(KWM_VM_STALE_REPORT, V->VMID, std::to_string(Age).c_str());
      __KRMUpdateStaleAction(V);
    }
  }

  // Destroying a completed machine changes the table: walk it again from the start.
  unsigned long PurgeTime = static_cast<unsigned long>(std::max(0L, KSched.VMCPurgeTime));
  bool Restart = true;
  while (Restart) {
    Restart = false;
    for (kvm_t *V : __KRMUpdateVMList(KSched.VMCompletedTable)) {
      unsigned long Age = __KRMUpdateAge(V->UpdateTime);
      KLOG(7, fRM, klTRACE3, "completed VM '%s' seconds since last report %ld VM purge time %ld\n",
           V->VMID, static_cast<long>(Age), KSched.VMCPurgeTime);
      if (Age > PurgeTime) {
        KVMDirDestroy(&V, nullptr);
        Restart = true;
        break;
      }
    }
  }
}

static bool __KRMUpdateClearAlong = true;

void KRMUpdateClearAlong(bool On)
{
  __KRMUpdateClearAlong = On;
}

// TRUE when nothing between the usage clear and the walk of KRMPreClusterQuery touches a
// node or the node table: the restore starts or initializes no manager, no query
// registration is pending and no transparent machine's node data is dropped.
static bool __KRMUpdateClearCanWait()
{
  if (!__KRMUpdateClearAlong || KSched.ManageTransparentVMs == TRUE)
    return false;
  for (const krm_t &M : KRM) {
    if (M.Name[0] == '\0')
      break;
    if (KRMIsReal(&M) == TRUE && (!KRMRestoreLeaves(&M) || !M.IQBuffer.empty()))
      return false;
  }
  return true;
}

int KRMUpdate()
{
  KLOG(3, fRM, klTRACE1, "%s()\n", __func__);

  KSched.LoadStartTime[kschpRMProcess] = __KRMUpdateNowMS();
  KSched.LoadStartTime[kschpRMLoad] = KSched.LoadEndTime[kschpRMLoad] = 0;
  KSched.LoadStartTime[kschpRMAction] = KSched.LoadEndTime[kschpRMAction] = 0;
  KSched.ActiveLocalRMCount = 0;
  KSched.MinJobAName[0] = '\0';
  KStat.ActiveJobs = 0;

  KSysRecordEvent(kxoSched, KSched.Name, krelRMPollStart, nullptr, nullptr, nullptr, FALSE);

  KRMCheckStaleVMs();

  if ((KSched.Mode == ksmTest || KSched.Mode == ksmMonitor) && KSched.TestModeBuffer != nullptr)
    KUSNInit(&KSched.TBPtr, &KSched.TBSpace, KSched.TestModeBuffer, KSched.TestModeBufferSize);

  KAQPreempteeCountReset();
  for (int I = 0; I < KSched.M[kxoQOS] && I < KMAX_QOS; I++) {
    kqos_t &Q = KQOS[I];
    if (Q.Name[0] == '\0')
      break;
    if (Q.Name[0] == '\1')
      continue;
    Q.MaxQT = 0;
    Q.MaxXF = 0.0;
  }

  KStat.EligibleJobs = 0;
  KStat.JobRank = 0;
  KAQReset();
  // The usage is cleared on the walk before the cluster query when nothing in between
  // touches a node.
  const bool ClearAlong = __KRMUpdateClearCanWait();
  if (!ClearAlong)
    KClusterClearUsage();

  if (KSched.Iteration == 0)
    KSched.InitialLoad = TRUE;

  KRMRestore();

  if (KSched.ManageTransparentVMs == TRUE) {
    for (int I = 0; I < KNodeTableEnd(); I++) {
      knode_t *N = KNodeTableGet(I);
      if (N == nullptr)
        continue;
      N->HypervisorType.clear();
      KNodeFreeOSList(&N->OSList);
    }
  }

  __KRMUpdateRegisterInfoQueries();

  KRMPreClusterQuery(ClearAlong);

  int NodeCount = 0;
  if (KRMClusterQuery(&NodeCount, nullptr, nullptr) == SUCCESS) {
    // Each manager's own query reported the resources it detected.
    TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(nullptr);
    // A topology allocator that cannot rebuild its picture (no torus dimensions configured)
    // cannot place anything: the server stops with status 1 at the loop's next check.
    if (TA != nullptr && !TA->IsNoOp() && TA->UpdateResourceInfo() == FAILURE) {
      KSched.ConfigExitStatus = 1;
      KSysRequestShutdown(0);
    }
    if (KSched.Iteration == 0)
      KStatPInitialize(nullptr, FALSE, ksoNode);
  } else {
    for (int I = 0; __KRMUpdateSlotUsed(I); I++)
      if (KRMIsReal(&KRM[I]) == TRUE)
        KLOGEVENT(KWM_RM_NO_RESOURCES, KRM[I].Name);
  }

  int QueueCount = 0;
  KRMQueueQuery(&QueueCount, nullptr, nullptr);
  KLOGEVENT(KWM_QUEUES_DETECTED, std::to_string(QueueCount).c_str());

  KRMCheckDefaultClass();

  __KRMUpdateNewManagers();

  if (KSched.Mode == ksmSim)
    KSimDirGetWorkload();

  int JobCount = 0;
  if (KRMWorkloadQuery(&JobCount, nullptr, nullptr, nullptr) == SUCCESS) {
    KLOGEVENT(KWM_TOTAL_JOBS_DETECTED, std::to_string(JobCount).c_str());
    KSched.TotalJobQueryCount += JobCount;
  } else {
    KLOGEVENT(KWM_NO_WORKLOAD_DETECTED);
  }

  KSched.InitialLoad = FALSE;

  // The node usage counters are zeroed on the cluster pass's node walk rather than on a walk
  // of their own (nothing in between reads them), unless the clear's per-node trace is on.
  // The partition roll-up follows the pass (on its walk when it can).
  if (KStatNodeClearIsTraced() == TRUE) {
    KStatClearUsage(kxoNode, TRUE, TRUE, FALSE, FALSE, FALSE);
    KClusterUpdateNodeState(0, true);
  } else {
    const int CountersBelow = KStatNodeCounterSlots();
    KStatClearUsageButNodeCounters(kxoNode, TRUE, TRUE, FALSE, FALSE, FALSE);
    KClusterUpdateNodeState(CountersBelow, true);
  }

  __KRMUpdateActiveJobs();

  if (KLOGON(4, fRM)) {
    KLOG(4, fRM, klINFO, "jobs in queue\n");
    job_iter Iter;
    KJobIterInit(&Iter);
    kjob_t *J = nullptr;
    while (KJobTableIterate(&Iter, &J) == SUCCESS)
      if (J != nullptr)
        KJobShow(J, 0, nullptr);
  }

  for (int I = 0; __KRMUpdateSlotUsed(I); I++) {
    krm_t *R = &KRM[I];
    if (KRMIsReal(R) == FALSE)
      continue;
    __KRMUpdateLogLicenses(R);
    if (__KRMUpdateIsDownOrCorrupt(R) &&
        static_cast<long>(R->StateMTime) + R->TrigFailDuration > KSched.Time)
      KTrigDirReportEvent(R, R->Name, kxoRM, ktetFailure, static_cast<unsigned long>(KSched.Time),
                    FALSE);
  }

  KSched.LoadEndTime[kschpRMProcess] = __KRMUpdateNowMS();
  KSysRecordEvent(kxoSched, KSched.Name, krelRMPollEnd, nullptr, nullptr, nullptr, FALSE);
  return SUCCESS;
}

// TRUE when B holds a set bit. A set without storage holds none (its size is 0 then): its
// size, which may lie on the record's next cache line, is not read.
static bool __KRMUpdateHasBits(const kbitmap_t &B)
{
  if (B.BM == nullptr)
    return false;
  for (unsigned int I = 0; I < B.Size; I++)
    if (B.BM[I] != 0)
      return true;
  return false;
}

void KRMPreClusterQuery(bool ClearUsage)
{
  // A driver that reports only changed nodes keeps the features reported earlier.
  bool KeepFeatures = false;
  for (int I = 0; __KRMUpdateSlotUsed(I); I++) {
    const krm_t *R = &KRM[I];
    if (KRMIsReal(R) == TRUE && R->Type == krmtWiki &&
        bmisset(&R->Wiki.Flags, kslfNodeDeltaQuery) == TRUE)
      KeepFeatures = true;
  }

  // One walk, up to the last filled slot (and the usage clear's last slot): each node's
  // attributes, features and usage are its own. Each slot is read once, 2 *
  // KRMNODE_PREFETCH_AHEAD places before its node is cleared (the walk adds and removes no
  // node): Ring holds the nodes read and not yet cleared.
  const int TableEnd = KNodeTableEnd();
  const int ClearEnd = ClearUsage ? KClusterClearUsageEnd() : 0;
  const int End = std::max(TableEnd, ClearEnd);
  constexpr int Ahead = 2 * KRMNODE_PREFETCH_AHEAD;
  // A power of two, so that a slot's place in the ring is a mask of its number.
  constexpr unsigned RingSize = 2 * Ahead;
  static_assert((RingSize & (RingSize - 1)) == 0 && RingSize > Ahead);
  knode_t *Ring[RingSize] = {};
  for (int I = 0; I < Ahead && I < End; I++)
    Ring[I] = KNodeTableGet(I);
  for (int I = 0; I < End; I++) {
    if (I + Ahead < End) {
      knode_t *Next = KNodeTableGet(I + Ahead);
      Ring[static_cast<unsigned>(I + Ahead) % RingSize] = Next;
      // Only the lines the walk reads of a node that has nothing to clear (most nodes): the
      // walk is bound by loading the table's records. The name and the feature set are read
      // only for a node with something to clear.
      if (Next != nullptr) {
        __builtin_prefetch(&Next->AttrList);
        __builtin_prefetch(&Next->RMFBM.BM);
        if (ClearUsage) {
          __builtin_prefetch(&Next->DRes);
          __builtin_prefetch(&Next->VMList);
        }
      }
    }
    knode_t *N = Ring[static_cast<unsigned>(I) % RingSize];
    if (N == nullptr)
      continue;
    // The usage clear takes the named nodes; a node whose usage is clear already (most
    // nodes) is left as the clear would leave it, without its name being read.
    if (I < ClearEnd && KClusterNodeUsageToClear(N) && N->Name[0] != '\0')
      KClusterClearNodeUsage(N);
    if (I >= TableEnd)
      continue;
    // Most nodes have no attributes: an empty list is not written again.
    if (!N->AttrList.empty())
      N->AttrList.clear();
    // A node with no reported feature has none to clear (most nodes report none).
    if (!KeepFeatures && __KRMUpdateHasBits(N->RMFBM))
      KNodeClearRMFeatures(N);
  }
  if (ClearUsage)
    KClusterClearUsageGlobal();
}

// -- threaded data fetch

kbool_t KRMIsThreadable(const krm_t *R)
{
  if (R == nullptr || bmisset(&R->Flags, krmfClient) == TRUE)
    return FALSE;
  switch (R->Type) {
  case krmtPBS:
  case krmtWiki:
  case krmtNative:
  case krmtKuvo:
  case krmtKWS:
    return TRUE;
  default:
    return FALSE;
  }
}

static bool __KRMUpdateUsesThreads(const krm_t *R)
{
  return R->Name[0] != '\0' && KRMIsThreadable(R) == TRUE &&
         bmisset(&R->Flags, krmfThreadedQueries) == TRUE;
}

// One fetch for R of iteration Iteration (read by the main thread when it started the fetch:
// the iteration may move on while the fetch runs).
static int __KRMQueryFetch(krm_t *R, int Iteration)
{
  KLOG(4, fPBS, klINFO, "Initiating Threaded query for RM: %s.\n", R->Name);

  krmqueryinfo_t &Q = R->QueryThreadInfo;
  std::lock_guard<std::recursive_mutex> Hold(Q.mtx);
  Q.IsPending = 0;
  Q.EMsg[0] = '\0';
  Q.SC = kscNoError;
  const krmfunc_t &F = KRMFunc[R->Type];
  Q.RC = (F.GetData != nullptr)
             ? F.GetData(R, TRUE, Iteration, nullptr, Q.EMsg, &Q.SC)
             : FAILURE;
  // Lowered while the lock is still held: a waiter that gets the lock sees the fetch ended.
  Q.Running.store(false);
  // The client-service phase may be waiting for this data: it looks again at once.
  KSysWakeMainThread();
  return 0;
}

int KRMQueryThread(krm_t *R)
{
  return __KRMQueryFetch(R, KSched.Iteration);
}

int KRMGetData(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  KSchedSetActivity(kacRMWorkloadLoad, "starting general cluster & workload load");

  int rc = SUCCESS;
  for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM; I++) {
    krm_t *R = &KRM[I];
    if (!__KRMUpdateUsesThreads(R) || R->State != krmsActive)
      continue;

    if (KRMFunc[R->Type].GetData == nullptr) {
      KLOG(3, fRM, klWARNING, "cannot get/query data from RM '%s' (does not support function '%s')\n",
           R->Name, "getdata");
      if (EMsg != nullptr) {
        const std::string Text = std::string("cannot get/query data through RM ") + R->Name +
                                 " - RM doesn't support \"get data\" function";
        KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
      }
      rc = FAILURE;
      continue;
    }

    krmqueryinfo_t &Q = R->QueryThreadInfo;
    if (Q.Running.load()) {
      // The last fetch is still running: a second one would only queue behind its lock. A
      // slow fetch is no failure (the driver's own time limit bounds each exchange): it is
      // left running, the queries leave what it loads for a later pass and take it once in.
      if (Q.Left == FALSE)
        KLOG(3, fRM, klINFO, "RM '%s' still fetching data - left running, taken when it ends\n",
             R->Name);
      Q.Left = TRUE;
      continue;
    }

    Q.Left = FALSE;
    Q.Running.store(true);
    KRMStartFunc(R, nullptr, krmXGetData);
    bool Started = true;
    try {
      const int Iteration = KSched.Iteration;
      std::thread T([R, Iteration] {
        pthread_setname_np(pthread_self(), "RM-Query");
        __KRMQueryFetch(R, Iteration);
      });
      Q.QueryThread = static_cast<unsigned long>(T.native_handle());
      T.detach();
    } catch (const std::system_error &) {
      Started = false;
    }
    KRMEndFunc(R, nullptr, krmXGetData, nullptr);

    if (!Started) {
      Q.Running.store(false);
      KLOG(1, fRM, klALERT, "cannot get/query data (RM '%s' failed in function '%s')\n",
           R->Name, "getdata");
      KRMSetFailure(R, krmXGetData, kscNoError, "cannot get data");
    }
  }
  return rc;
}

kbool_t KRMThreadedQueriesAreDone()
{
  for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM; I++) {
    krm_t *R = &KRM[I];
    if (!__KRMUpdateUsesThreads(R))
      continue;
    krmqueryinfo_t &Q = R->QueryThreadInfo;
    if (Q.Left == TRUE && Q.Running.load())
      continue;
    bool Free = Q.mtx.try_lock();
    if (Free) {
      Free = !Q.Running.load();
      Q.mtx.unlock();
    }
    if (!Free) {
      KLOG(5, fRM, klINFO, "Threaded query data is not ready for RM: '%s'\n", R->Name);
      return FALSE;
    }
    KLOG(5, fRM, klINFO, "Threaded query data is ready for RM: '%s'\n", R->Name);
  }
  return TRUE;
}

// -- events and cycle close

static int __KRMCheckEventsIteration = -1;    // the iteration seen last
static kbool_t __KRMPeerReqPendingAtUIStart = FALSE; // peer requests pending as its wait began

void KRMCheckEventsReset()
{
  __KRMCheckEventsIteration = -1;
  __KRMPeerReqPendingAtUIStart = FALSE;
}

kbool_t KRMCheckEvents()
{
  kbool_t Answer = FALSE;
  bool PeerActive = false;
  for (int I = 0; __KRMUpdateSlotUsed(I); I++) {
    krm_t *R = &KRM[I];
    if (KRMIsReal(R) == FALSE)
      continue;
    if (R->Type == krmtKuvo && R->State == krmsActive)
      PeerActive = true;
    if (KRMFunc[R->Type].RMEventQuery == nullptr) {
      KLOG(9, fRM, klINFO, "cannot query events on RM (RM '%s' does not support function '%s')\n",
           R->Name, "rmeventquery");
      continue;
    }
    if (KRMFunc[R->Type].RMEventQuery(R, nullptr) == SUCCESS) {
      Answer = TRUE;
      break;
    }
  }
  if (!PeerActive)
    return Answer;

  const kbool_t PendingNow = KMPeerRequestsArePending(nullptr);
  if (__KRMCheckEventsIteration != KSched.Iteration) {
    __KRMCheckEventsIteration = KSched.Iteration;
    __KRMPeerReqPendingAtUIStart = PendingNow;
  }
  if (__KRMPeerReqPendingAtUIStart == TRUE && PendingNow == FALSE) {
    // Once per iteration: the wait is cut short a single time.
    __KRMPeerReqPendingAtUIStart = FALSE;
    KSched.PeerTruncatedUICycle = TRUE;
    return TRUE;
  }
  return Answer;
}

// The driver's cycle close as a call; it borrows the manager, so it runs on the calling thread.
struct __krmcyclefinalizecall_t : krmdrivercall_t {
  krm_t *R = nullptr;
  int (*Fn)(krm_t *, int *) = nullptr;
  int SC = 0;
  int Run() override { return Fn(R, &SC); }
};

int KRMFinalizeCycle()
{
  KLOG(3, fRM, klTRACE1, "%s()\n", __func__);
  for (int I = 0; __KRMUpdateSlotUsed(I); I++) {
    krm_t *R = &KRM[I];
    if (KRMIsReal(R) == FALSE)
      continue;
    R->FailIteration = -1;
    if (KRMFunc[R->Type].CycleFinalize == nullptr) {
      KLOG(8, fRM, klINFO, "no RM cycle finalize - RM '%s' does not support function '%s'\n",
           R->Name, "cyclefinalize");
      continue;
    }
    auto C = std::make_shared<__krmcyclefinalizecall_t>();
    C->R = R;
    C->Fn = KRMFunc[R->Type].CycleFinalize;
    KStatusCodeEnum SC = kscNoError;
    if (KRMDriverRun(R, C, &SC) != SUCCESS)
      KLOG(2, fRM, klWARNING, "cannot finalize RM cycle (RM '%s' failed in function '%s')\n",
           R->Name, "cyclefinalize");
  }
  return SUCCESS;
}
