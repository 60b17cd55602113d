// The per-iteration queries over every resource manager and the dynamic-node idle purge
// (include/KRMQuery.h).
//
// The cluster query's post-update walk reads the manager table's answers once per walk
// (include/KNodeRMTable.h), taking them again after any node whose processing may run actions.
// The driver query calls' blocks come from a bounded record pool (kurecpool_t), as they are
// made on one thread and may be freed on another.
#include "KRMQuery.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <strings.h>

#include "KCRes.h"
#include "KClassAttr.h"
#include "KClass.h"
#include "KJobArray.h"
#include "KJobBlock.h"
#include "KJobCancel.h"
#include "KJobDepend.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNode.h"
#include "KNodeAccess.h"
#include "KNodeRMReport.h"
#include "KNodeTrans.h"
#include "KObjectEvent.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KRMInitialize.h"
#include "KRMNode.h"
#include "KNodeClassHost.h"
#include "KRMRecord.h"
#include "KRsvNL.h"
#include "KSchedState.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUHash.h"
#include "KURecPool.h"
#include "KUStr.h"
#include "KVMDir.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// One query operation of a driver as an owned call: the driver writes the call's own counts,
// message, value and code, which reach the caller only when it finished in time.
struct __krmquerycall_t : krmdrivercall_t {
  std::function<int(__krmquerycall_t *)> Fn;
  int Count = -1;           // first count the driver reports; -1 = not counted
  int NewCount = -1;        // second count (new jobs); -1 = not counted
  char Msg[KMAX_LINE] = {}; // the driver's message
  char Value[KMAX_LINE] = {}; // the information query's answer
  KStatusCodeEnum SC = kscNoError;
  int *CallerCount = nullptr;        // borrowed; null = none
  int *CallerNewCount = nullptr;     // borrowed; null = none
  char *CallerMsg = nullptr;         // borrowed; null = none
  char *CallerValue = nullptr;       // borrowed; null = none
  KStatusCodeEnum *CallerSC = nullptr; // borrowed; null = none
  int Run() override { return Fn(this); }
  // Each query of each manager makes one call record (over 2 KiB, past the allocator's
  // small-block caches): their blocks are reused so that a poll makes no large request.
  static void *operator new(size_t Bytes);
  static void operator delete(void *P, size_t Bytes) noexcept;
  void Deliver() override
  {
    if (SC == kscTimeout) {
      // The driver's own exchange passed the limit: there is no answer to hand on.
      if (CallerSC != nullptr)
        *CallerSC = SC;
      return;
    }
    if (CallerCount != nullptr)
      *CallerCount = Count;
    if (CallerNewCount != nullptr)
      *CallerNewCount = NewCount;
    if (CallerMsg != nullptr)
      KUStrCpy(CallerMsg, Msg, KMAX_LINE);
    if (CallerValue != nullptr)
      KUStrCpy(CallerValue, Value, KMAX_LINE);
    if (CallerSC != nullptr)
      *CallerSC = SC;
  }
};

// A few calls are alive at once (one per manager being asked, and one a timed-out driver
// thread still holds): a handful of blocks is enough.
static kurecpool_t &__KRMCallPool()
{
  static kurecpool_t *P = new kurecpool_t(sizeof(__krmquerycall_t), 8);
  return *P;
}

void *__krmquerycall_t::operator new(size_t Bytes)
{
  return __KRMCallPool().Take(Bytes);
}

void __krmquerycall_t::operator delete(void *P, size_t Bytes) noexcept
{
  __KRMCallPool().Give(P, Bytes);
}

// Runs C for R as operation F, timed; *TimedOut tells a call that passed R's time limit. The
// driver's result.
static int __KRMQueryRun(krm_t *R, KRMFuncEnum F, const std::shared_ptr<__krmquerycall_t> &C,
                         bool *TimedOut)
{
  KRMStartFunc(R, nullptr, F);
  C->Inline = KRMDriverOpIsSplit(R, F); // the driver bounds its own exchanges
  KStatusCodeEnum RunSC = kscNoError;
  const int rc = KRMDriverRun(R, C, &RunSC);
  KRMEndFunc(R, nullptr, F, nullptr);
  // Late: this call passed the limit, or the driver's own exchange did.
  *TimedOut = (rc != SUCCESS && (RunSC == kscTimeout || C->SC == kscTimeout));
  return rc;
}

// The slot of R in KRM; -1 when R is not in the table.
static int __KRMQuerySlot(const krm_t *R)
{
  if (R == nullptr || R < &KRM[0] || R >= &KRM[KMAX_RM])
    return -1;
  return static_cast<int>(R - &KRM[0]);
}

// The number of slots a walk over KRM looks at.
static int __KRMQueryTableSize()
{
  const int M = KSched.M[kxoRM];
  return (M > 0 && M < KMAX_RM) ? M : KMAX_RM;
}

static const char *__KRMQueryTypeName(KRMTypeEnum T)
{
  return (T >= krmtNONE && T < krmtLAST) ? KRMType[T] : KRMType[krmtNONE];
}

// The driver type that answers operation F for R: its own, or the native driver when a
// native URL is configured for the cluster or workload query (then R->NDR is R).
static KRMTypeEnum __KRMQueryDriverType(krm_t *R, KRMFuncEnum F)
{
  const KRMTypeEnum Own = (R->Type > krmtNONE && R->Type < krmtLAST) ? R->Type : krmtNONE;
  if ((F != krmClusterQuery && F != krmWorkloadQuery) || R->FuncURL[F].empty())
    return Own;
  R->NDR = R;
  if (Own != krmtNative)
    KLOGEVENT(KWM_NATIVE_RM_OVERRIDE, R->Name, __KRMQueryTypeName(Own), KRMFuncType[F]);
  return krmtNative;
}

// The failure text of a query: the driver's message, else "timeout", else Default.
static std::string __KRMQueryFailText(const char *Msg, bool TimedOut, const char *Default)
{
  if (Msg[0] != '\0')
    return Msg;
  return TimedOut ? "timeout" : Default;
}

// TRUE when the driver left query F of R for a later pass (RC FAILURE with kscPending: its
// own load of the data is still in flight) rather than failing it. That is no failure: R keeps
// its state, and its nodes and jobs what the last answer gave them.
static bool __KRMQueryWasLeft(const krm_t *R, KRMFuncEnum F, int RC, KStatusCodeEnum SC,
                              bool TimedOut)
{
  if (RC == SUCCESS || SC != kscPending || TimedOut)
    return false;
  KLOG(3, fRM, klINFO, "RM '%s' left function '%s' for a later pass (its data load is running)\n",
       R->Name, KRMFuncType[F]);
  return true;
}

static bool __KRMQueryIsInternalName(const krm_t *R)
{
  return strcasecmp(R->Name, "internal") == 0;
}

kbool_t KRMIsFuncDisabled(const krm_t *R, KRMFuncEnum FuncType)
{
  if (R == nullptr || (R->Type != krmtNative && R->Type != krmtKWS))
    return FALSE;
  if (bmisclear(&R->FnList) || bmisset(&R->FnList, FuncType))
    return FALSE;
  KLOG(7, fRM, klTRACE3, "function %s disabled for rm '%s'\n",
       (FuncType >= krmNONE && FuncType < krmLAST) ? KRMFuncType[FuncType] : "", R->Name);
  return TRUE;
}

int KRMProcessFailedClusterQuery(krm_t *RM)
{
  if (RM == nullptr)
    return FAILURE;
  if (!bmisset(&RM->RTypes, krmrtLicense) || !bmisset(&RM->Flags, krmfFlushResourcesWhenDown))
    return SUCCESS;
  const int Max = (KSched.M[kxoxGRes] < KGRes.Size) ? KSched.M[kxoxGRes] : KGRes.Size;
  knatmdata_t &Nat = RM->NatRes;
  for (int G = 1; G < Max; G++) {
    if (KGRes.Name == nullptr || KGRes.Name[G] == nullptr || KGRes.Name[G][0] == '\0')
      break;
    if (G >= static_cast<int>(Nat.ResConfigCount.size()) || Nat.ResConfigCount[G] < 1)
      continue;
    if (KGRes.GRes == nullptr || KGRes.GRes[G] == nullptr || KGRes.GRes[G]->RM != RM)
      continue;
    if (G < static_cast<int>(Nat.ResAvailCount.size()))
      Nat.ResAvailCount[G] = 0;
    if (KSched.GN != nullptr)
      KSched.GN->ARes.GenericRes.SetCount(G, 0);
  }
  return SUCCESS;
}

// -- the cluster query

// Asks R for its nodes. TRUE when the query succeeded.
static bool __KRMClusterQueryOne(krm_t *R, char *Msg, KStatusCodeEnum *SC)
{
  if (R->Type == krmtKuvo)
    KSched.PeerConfigured = TRUE;
  if (R->State == krmsCorrupt && R->Type != krmtKuvo)
    KRMSetState(R, krmsActive);
  // A manager that reports no nodes leaves none to wait for.
  if (KRMIsFuncDisabled(R, krmClusterQuery) == TRUE) {
    R->NodeDataCurrent = TRUE;
    return false;
  }

  const KRMTypeEnum Used = __KRMQueryDriverType(R, krmClusterQuery);
  auto Fn = KRMFunc[Used].ClusterQuery;
  if (Fn == nullptr) {
    R->NodeDataCurrent = TRUE;
    KLOG(7, fRM, klTRACE3,
         "cannot load cluster resources on RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmClusterQuery]);
    return false;
  }

  Msg[0] = '\0';
  char Activity[KMAX_LINE];
  snprintf(Activity, sizeof(Activity), "loading cluster info for rm %.64s", R->Name);
  KSchedSetActivity(kacRMResourceLoad, Activity);

  auto C = std::shared_ptr<__krmquerycall_t>(new __krmquerycall_t());
  C->Fn = [Fn, R](__krmquerycall_t *Q) { return Fn(R, &Q->Count, Q->Msg, &Q->SC); };
  int RCount = -1;
  KStatusCodeEnum CallSC = kscNoError;
  C->CallerCount = &RCount;
  C->CallerMsg = Msg;
  C->CallerSC = &CallSC;
  bool TimedOut = false;
  const int RC = __KRMQueryRun(R, krmClusterQuery, C, &TimedOut);
  if (SC != nullptr)
    *SC = CallSC;
  if (RC == SUCCESS) {
    R->FirstContact = TRUE;
    R->NodeDataCurrent = TRUE;
    if (Used != krmtNative && Used != krmtKWS)
      R->UTime = static_cast<unsigned long>(KSched.Time);
    if (RCount != -1)
      R->NC = RCount;
    KLOGEVENT(KWM_RM_RESOURCES_DETECTED, std::to_string(RCount).c_str(),
              __KRMQueryTypeName(Used), R->Name);
    return true;
  }
  if (__KRMQueryWasLeft(R, krmClusterQuery, RC, CallSC, TimedOut))
    return false;

  // Its nodes keep what was known before this query: not current until it answers again.
  R->NodeDataCurrent = FALSE;
  KLOG(3, fRM, klWARNING, "cannot load cluster resources on RM (RM '%s' failed in function '%s')\n",
       R->Name, KRMFuncType[krmClusterQuery]);
  const std::string Text = __KRMQueryFailText(Msg, TimedOut, "cannot get node info");
  KRMSetFailure(R, krmClusterQuery, kscSysFailure, Text.c_str());
  if (TimedOut)
    KTrigDirReportEvent(R, R->Name, kxoRM, ktetFailure, static_cast<unsigned long>(KSched.Time), TRUE);
  KRMProcessFailedClusterQuery(R);
  return false;
}

// Announces a node first reported in this query. FALSE when it is a dynamic node whose TTL
// has passed: it is ignored.
static bool __KRMClusterQueryNewNode(knode_t *N)
{
  const char *ReqID = N->RequestID.empty() ? "NULL" : N->RequestID.c_str();
  const std::string TTL = std::to_string(N->TTL);
  if (N->TTL != 0 && static_cast<long>(N->TTL) < KSched.Time) {
    KLOGEVENT(KWM_NODE_IGNORED_TTL, N->Name, ReqID, TTL.c_str());
    return false;
  }
  if (N->TTL != 0 || !N->RequestID.empty()) {
    KLOGPUBLISH(KWM_NODE_ADDED, N->Name, ReqID, TTL.c_str());
    char Note[KMAX_LINE];
    snprintf(Note, sizeof(Note),
             "Node '%.64s' was newly reported in the last cluster query.  RequestID = %.256s, "
             "TTL = %lu",
             N->Name, ReqID, N->TTL);
    KOWriteEvent(N, kxoNode, krelNodeAdd, Note, nullptr, nullptr);
  }
  KNodePostLoad(N);
  return true;
}

// Starts loading the lines of N's record this walk reads for a known node: the iteration
// mark, flags and states, the managers' states, links and messages, the partition, jobs and
// machines, the power and operating-system fields, the access policies and the failure
// counters. Only these: the walk is bound by the loads in flight, and a line asked for that
// it does not read delays those it does. Nothing is read or written; nothing for null N.
__attribute__((always_inline)) static inline void __KRMQueryPrefetchPost(const knode_t *N)
{
  if (N == nullptr)
    return;
  __builtin_prefetch(N->Name);
  KRMNodePrefetchField(N->MIteration);
  KRMNodePrefetchField(N->IFlags);
  KRMNodePrefetchField(N->State);
  KRMNodePrefetchField(N->RMState);
  __builtin_prefetch(&N->RMState[KMAX_NODE_RM / 2]);
  KRMNodePrefetchField(N->CRes);
  KRMNodePrefetchField(N->RM);
  KRMNodePrefetchField(N->RMList[0]);
  KRMNodePrefetchField(N->PtIndex);
  KRMNodePrefetchField(N->JMap);
  KRMNodePrefetchField(N->VMList);
  KRMNodePrefetchField(N->PowerPolicy);
  KRMNodePrefetchField(N->NextOS);
  KRMNodePrefetchField(N->NP);
  KRMNodePrefetchField(N->RMMsg[0]);
  KRMNodePrefetchField(N->RMMsg[1]);
  KRMNodePrefetchField(N->SpecNAPolicy);
  KRMNodePrefetchField(N->Stat.FCurrentTime);
  KRMNodePrefetchField(N->Stat.FCount);
}

// The second step, for a node whose record lines were asked for a little earlier (N a
// record of the table): its flag bits and its first job entry, which live apart from it.
__attribute__((always_inline)) static inline void __KRMQueryPrefetchPostLinks(const knode_t *N)
{
  if (N == nullptr)
    return;
  if (N->IFlags.BM != nullptr)
    __builtin_prefetch(N->IFlags.BM);
  if (!N->JMap.empty()) {
    __builtin_prefetch(&N->JMap.begin()->first);
    __builtin_prefetch(&N->JMap.begin()->second);
  }
}

// The manager table is read once per walk (KNodeRMTable.h) unless a test turned it off.
static bool __KRMQueryTableOn = true;

void KRMClusterQueryTableRoad(bool On)
{
  __KRMQueryTableOn = On;
}

// Post-processes every node after the managers' reports; Succeeded[slot] tells which
// managers answered. The nodes counted; *AnyNew says whether a new node was among them.
static int __KRMClusterQueryNodes(const bool *Succeeded, bool *AnyNew)
{
  RequestIDNodeListTable Table(10);
  const bool Track = KSched.NodeIdlePurgeTime != 0;
  // What the per-node steps read of the manager table, taken again after any node whose
  // steps may have run actions (a removal, a post-load, messages, triggers and the like).
  knodermtable_t RT;
  int Count = 0;
  node_iter Iter;
  knode_t *N = nullptr;
  while (Iter.get_next(&N) == SUCCESS) {
    __KRMQueryPrefetchPost(KNodeTableGet(N->Index + KRMNODE_PREFETCH_AHEAD));
    __KRMQueryPrefetchPostLinks(KNodeTableGet(N->Index + KRMNODE_PREFETCH_AHEAD / 2));
    KNodeSetEffNAPolicyPrefetch(N->Index);
    if (N->MIteration != KSched.Iteration) {
      const int Slot = __KRMQuerySlot(N->RM);
      if (Slot >= 0 && Succeeded[Slot]) {
        const bool Expired = N->TTL != 0 && static_cast<long>(N->TTL) < KSched.Time;
        KNodeTableRemoveNode(N, Expired ? kdnrrTTLExpired : kdnrrAWOL);
        RT.Valid = false;
        continue;
      }
    }

    if (__KRMQueryTableOn && !RT.Valid)
      KNodeRMTableTake(&RT);
    // Most nodes hold no message: then nothing is read of the managers for them.
    if (!RT.Valid || !KNodeRMMsgNone(N, RT)) {
      KNodeProcessRMMsg(N);
      RT.Valid = false; // the steps below read the table itself
    }
    bool Quiet = RT.Valid;
    if (N->SpecState == knsNONE) {
      KNodeStateEnum State = knsNONE;
      if (!RT.Valid || !KNodeApplyStatePolicyQuick(N, RT, &State))
        KNodeApplyStatePolicyWith(N, RT, &State);
      // No manager reports a state: the node keeps the one it has. A node already in the
      // state (as expected) is left as it is, as the setter would leave it, unless its trace
      // line is shown.
      if (State != knsNONE &&
          (State != N->State || State != N->EState || KLOGON(7, fSTRUCT)))
        KNodeSetState(N, State, FALSE);
    }

    if (bmisset(&N->IFlags, knifIsNew)) {
      Quiet = false;
      if (!__KRMClusterQueryNewNode(N)) {
        RT.Valid = false;
        continue;
      }
      *AnyNew = true;
    } else {
      KNodePostUpdateWith(N, RT, &Quiet);
    }
    if (!Quiet)
      RT.Valid = false;

    if (Track && !N->RequestID.empty())
      UpdateRequestIDNodeListTable(&Table, N);
    Count++;
  }
  if (Track)
    ProcessRequestIDNodeListTable(&Table);
  return Count;
}

// After new nodes: the classes' host expressions are matched again.
static void __KRMClusterQueryClassHosts()
{
  for (int I = 2; I < 256 && I < KMAX_CLASS; I++) {
    kclass_t *C = &KClass[I];
    if (C->Name[0] == '\0')
      break;
    if (C->HostExp == nullptr)
      continue;
    // A copy: setting the host list replaces the text it is read from.
    const std::string Exp = C->HostExp;
    if (KSched.Iteration == 0) {
      KClassSetAttr(C, nullptr, kclaHostList,
                    reinterpret_cast<void **>(const_cast<char *>(Exp.c_str())), kdfString,
                    kSet);
    }
    KClassUpdateHostListRE(C, Exp.c_str());
  }
}

int KRMClusterQuery(int *RCount, char *EMsg, KStatusCodeEnum *SC)
{
  char Local[KMAX_LINE] = "";
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  KLOG(3, fRM, klTRACE1, "%s(RCount,EMsg,SC)\n", __func__);
  KSchedSetActivity(kacRMResourceLoad, "starting general cluster load");

  bool Succeeded[KMAX_RM] = {};
  const int Size = __KRMQueryTableSize();
  for (int I = 0; I < Size; I++) {
    krm_t *R = &KRM[I];
    if (R->Name[0] == '\0')
      break;
    if (KRMIsReal(R) == FALSE || __KRMQueryIsInternalName(R) ||
        bmisset(&R->Flags, krmfClient) || R->State == krmsDisabled ||
        bmisset(&R->RTypes, krmrtInfo))
      continue;
    Succeeded[I] = __KRMClusterQueryOne(R, Msg, SC);
  }

  bool AnyNew = false;
  const int Count = __KRMClusterQueryNodes(Succeeded, &AnyNew);

  // A machine's reports land in its per-manager slots; its own state is derived from them
  // here, once every manager has answered.
  if (KSched.VMTable != nullptr) {
    khashiter_t Iter;
    KUHTIterInit(&Iter);
    void *O = nullptr;
    while (KUHTIterate(KSched.VMTable, nullptr, &O, nullptr, &Iter) == SUCCESS)
      if (O != nullptr)
        KVMDirPostUpdate(static_cast<kvm_t *>(O));
  }

  if (KSched.GN != nullptr) {
    KNodeTransition(KSched.GN, false);
    if (KSched.Iteration == 0)
      KNodeUpdateResExpression(KSched.GN, TRUE, TRUE);
  }
  if (AnyNew)
    __KRMClusterQueryClassHosts();

  if (RCount != nullptr)
    *RCount = Count;
  return (Count > 0) ? SUCCESS : FAILURE;
}

// -- the idle purge of dynamic nodes

void UpdateRequestIDNodeListTable(RequestIDNodeListTable *Table, knode_t *N)
{
  if (Table == nullptr || N == nullptr || KSched.NodeIdlePurgeTime == 0)
    return;
  RequestIDNodeList &L = (*Table)[N->RequestID];
  const char *ReqID = N->RequestID.c_str();
  if (!L.CheckAllNodesIdlePurgeTimeExceeded()) {
    KLOG(7, fRM, klTRACE3,
         "request id %s node %s, another node with same request id has not exceeded the idle "
         "purge time\n",
         ReqID, N->Name);
    return;
  }
  // Signed: a state change stamped in the future is not an old one.
  const long Idle = KSched.Time - static_cast<long>(N->StateMTime);
  if (!bmisset(&N->Flags, knfNoIdlePurge) && N->State == knsIdle &&
      Idle > KSched.NodeIdlePurgeTime) {
    L.AddNode(N->Index);
    KLOG(7, fRM, klTRACE3, "request id %s node %s exceeded node idle purge time\n", ReqID,
         N->Name);
  } else {
    L.NodeIdlePurgeTimeNotExceeded();
    KLOG(7, fRM, klTRACE3, "request id %s node %s has not exceeded node idle purge time\n", ReqID,
         N->Name);
  }
}

void ProcessRequestIDNodeListTable(RequestIDNodeListTable *Table)
{
  if (Table == nullptr)
    return;
  for (auto &[ReqID, L] : *Table) {
    KLOG(7, fRM, klTRACE3, "checking request id %s for node idle purge\n", ReqID.c_str());
    if (!L.CheckAllNodesIdlePurgeTimeExceeded()) {
      KLOG(7, fRM, klTRACE3,
           "request id %s at least one node has not exceeded node idle purge time\n",
           ReqID.c_str());
      continue;
    }
    KLOG(7, fRM, klTRACE3,
         "All nodes with request id %s have exceeded node idle purge time - firing node end "
         "triggers\n",
         ReqID.c_str());
    for (int NIndex : L.NIndexList) {
      knode_t *N = KNodeTableGet(NIndex);
      if (N == nullptr)
        continue;
      KLOGEVENT(KWM_NODE_IDLE_PURGE_TIME_EXCEEDED, N->Name, ReqID.c_str());
      KTrigDirReportEvent(N, N->Name, kxoNode, ktetEnd, static_cast<unsigned long>(KSched.Time), TRUE);
      char EMsg[KMAX_LINE] = "";
      if (KRMNodeModify(N, nullptr, nullptr, nullptr, knaNodeState, "Drained", TRUE, kSet, EMsg,
                        nullptr) == SUCCESS) {
        KNodeSetState(N, knsDrained, TRUE);
      } else {
        KLOG(7, fRM, klTRACE3, "failed to offline node %s (%s)\n", N->Name, EMsg);
      }
    }
  }
}

// -- the queue query

int KRMQueueQuery(int *QCount, char *EMsg, const KStatusCodeEnum *)
{
  char Local[KMAX_LINE] = "";
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  KLOG(3, fRM, klTRACE1, "%s(QCount,EMsg,SC)\n", __func__);
  int Total = 0;
  const int Size = __KRMQueryTableSize();
  for (int I = 0; I < Size; I++) {
    krm_t *R = &KRM[I];
    if (R->Name[0] == '\0')
      break;
    if (KRMIsReal(R) == FALSE || R->State == krmsDown || bmisset(&R->Flags, krmfClient))
      continue;
    auto Fn = KRMFunc[(R->Type > krmtNONE && R->Type < krmtLAST) ? R->Type : krmtNONE].QueueQuery;
    if (Fn == nullptr) {
      KLOG(7, fRM, klTRACE3, "cannot load queue info on RM (RM '%s' does not support function '%s')\n",
           R->Name, KRMFuncType[krmQueueQuery]);
      continue;
    }
    if (KRMIsFuncDisabled(R, krmQueueQuery) == TRUE)
      continue;

    Msg[0] = '\0';
    auto C = std::shared_ptr<__krmquerycall_t>(new __krmquerycall_t());
    C->Fn = [Fn, R](__krmquerycall_t *Q) { return Fn(R, &Q->Count, Q->Msg, &Q->SC); };
    int Count = 0;
    KStatusCodeEnum CallSC = kscNoError;
    C->CallerCount = &Count;
    C->CallerMsg = Msg;
    C->CallerSC = &CallSC;
    bool TimedOut = false;
    const int RC = __KRMQueryRun(R, krmQueueQuery, C, &TimedOut);
    if (__KRMQueryWasLeft(R, krmQueueQuery, RC, CallSC, TimedOut))
      continue;
    if (RC == SUCCESS) {
      KLOGEVENT(KWM_CLASSES_DETECTED, std::to_string(Count).c_str(), __KRMQueryTypeName(R->Type),
                R->Name);
      // A driver that did not count adds nothing.
      if (Count > 0)
        Total += Count;
      continue;
    }
    KLOG(3, fRM, klWARNING, "cannot load cluster queue on RM (RM '%s' failed in function '%s')\n",
         R->Name, KRMFuncType[krmQueueQuery]);
    std::string Text = __KRMQueryFailText("", TimedOut, "cannot get queue info");
    if (Msg[0] != '\0')
      Text = std::string("cannot get queue info - ") + Msg;
    KRMSetFailure(R, krmQueueQuery, kscSysFailure, Text.c_str());
  }
  if (QCount != nullptr)
    *QCount = Total;
  if (Total == 0)
    KLOG(5, fRM, klTRACE2, "no classes/queues detected\n");
  return SUCCESS;
}

// -- the workload query

// Asks R for its jobs. TRUE when it answered; *JobCount and *NewCount get its counts (-1
// replaced by what R counted itself).
static bool __KRMWorkloadQueryOne(krm_t *R, char *Msg, int *JobCount, int *NewCount)
{
  const KRMTypeEnum Used = __KRMQueryDriverType(R, krmWorkloadQuery);
  auto Fn = KRMFunc[Used].WorkloadQuery;
  if (Fn == nullptr) {
    KLOG(7, fRM, klTRACE3,
         "cannot load cluster workload on RM (RM '%s' does not support function '%s')\n",
         R->Name, KRMFuncType[krmWorkloadQuery]);
    return false;
  }
  Msg[0] = '\0';
  const unsigned long Start = static_cast<unsigned long>(KSched.Time);
  auto C = std::shared_ptr<__krmquerycall_t>(new __krmquerycall_t());
  C->Fn = [Fn, R](__krmquerycall_t *Q) {
    return Fn(R, &Q->Count, &Q->NewCount, Q->Msg, &Q->SC);
  };
  int WC = -1, NWC = -1;
  KStatusCodeEnum CallSC = kscNoError;
  C->CallerCount = &WC;
  C->CallerNewCount = &NWC;
  C->CallerMsg = Msg;
  C->CallerSC = &CallSC;
  bool TimedOut = false;
  const int RC = __KRMQueryRun(R, krmWorkloadQuery, C, &TimedOut);
  if (__KRMQueryWasLeft(R, krmWorkloadQuery, RC, CallSC, TimedOut))
    return false;
  if (RC != SUCCESS) {
    KLOG(3, fRM, klWARNING,
         "cannot load cluster workload on RM (RM '%s' failed in function '%s')\n", R->Name,
         KRMFuncType[krmWorkloadQuery]);
    const std::string Text = __KRMQueryFailText(Msg, TimedOut, "cannot get workload info");
    KRMSetFailure(R, krmWorkloadQuery, kscSysFailure, Text.c_str());
    return false;
  }
  if (WC == -1)
    WC = R->JobCount;
  else
    R->JobCount = WC;
  if (NWC == -1)
    NWC = R->JobNewCount;
  R->JobNewCount = 0;
  R->WorkloadUpdateTime = Start;
  R->WorkloadUpdateIteration = KSched.Iteration;
  KLOGEVENT(KWM_JOBS_DETECTED, std::to_string(WC).c_str(), __KRMQueryTypeName(R->Type),
            R->Name);
  *JobCount = WC;
  *NewCount = NWC;
  return true;
}

static bool __KRMWorkloadQueryAddsOnly(const krm_t *R)
{
  return bmisset(&R->Flags, krmfStatic) && bmisset(&R->Flags, krmfNoCreateAll);
}

// The job number of J's name; -1 when its name does not end in one.
static int __KRMWorkloadJobNumber(const kjob_t *J)
{
  int Number = -1;
  if (KUGetJobIDFromJobName(J->Name, &Number) != SUCCESS)
    return -1;
  return Number;
}

// TRUE when J was submitted after Kept (equal times: the higher job number wins).
static bool __KRMWorkloadIsNewer(const kjob_t *J, const kjob_t *Kept)
{
  if (Kept == nullptr)
    return true;
  if (J->SubmitTime != Kept->SubmitTime)
    return J->SubmitTime > Kept->SubmitTime;
  return __KRMWorkloadJobNumber(J) > __KRMWorkloadJobNumber(Kept);
}

// Whether the walk below does anything for J besides finding it: a cancel to send again, a
// rejected job to cancel, an array to bring up to date. Reads J only.
static bool __KRMWorkloadJobActs(const kjob_t *J)
{
  return (J->CancelCount > 0 && J->MigrateCount > 0 && KSched.ResendCancelCommand == TRUE) ||
         bmisset(&J->IFlags, kjifCancel) || bmisset(&J->Flags, kjfArrayMaster);
}

static bool __KRMWorkloadSkipIdle = true;

void KRMWorkloadQuerySkipIdle(bool On)
{
  __KRMWorkloadSkipIdle = On;
}

// Re-sends cancels, cancels rejected jobs, synchronises dependencies and arrays.
static void __KRMWorkloadQueryJobs(bool TrackNewest, kjob_t **Newest)
{
  job_iter Iter;
  KJobIterInit(&Iter);
  kjob_t *J = nullptr;
  // Most polls find nothing to do for any job: the table is read in place up to the first
  // job that acts. Nothing is changed before it, so the names listed from there on are those
  // the full walk would have listed at its start, and the jobs passed over are those it would
  // have taken up to no effect. The first iteration (dependencies) and the job-number tracking
  // read every job: they take the full walk.
  bool Acts = false;
  if (__KRMWorkloadSkipIdle && !TrackNewest && KSched.Iteration != 0) {
    while (KJobTableIterate(&Iter, &J) == SUCCESS)
      if (J != nullptr && __KRMWorkloadJobActs(J)) {
        Acts = true;
        break;
      }
    if (!Acts)
      return;
  }

  // Cancelling may take any job out of the table: the walk runs over the names of the jobs
  // filed when it began (jobs a cancel files wait for the next query), each taken up again.
  // The record each name had is kept as a hint only (it may be gone when its turn comes):
  // the fields read below of a job a few places on start loading.
  std::vector<std::string> Jobs;
  std::vector<const kjob_t *> Hints;
  if (Acts) {
    Jobs.emplace_back(J->Name);
    Hints.push_back(J);
  } else {
    Jobs.reserve(KJobHT.size());
    Hints.reserve(KJobHT.size());
  }
  while (KJobTableIterate(&Iter, &J) == SUCCESS)
    if (J != nullptr) {
      Jobs.emplace_back(J->Name);
      Hints.push_back(J);
    }

  constexpr size_t Ahead = 4;
  for (size_t I = 0; I < Jobs.size(); I++) {
    if (I + Ahead < Hints.size()) {
      const kjob_t *H = Hints[I + Ahead];
      __builtin_prefetch(&H->CancelCount);
      __builtin_prefetch(&H->IFlags);
      __builtin_prefetch(&H->Flags);
    }
    const std::string &Name = Jobs[I];
    kjob_t *JP = nullptr;
    if (KJobTableFind(Name.c_str(), &JP) == FAILURE || KJobPtrIsValid(JP) == FALSE)
      continue;
    if (TrackNewest && __KRMWorkloadIsNewer(JP, *Newest))
      *Newest = JP;
    if (JP->CancelCount > 0 && JP->MigrateCount > 0 && KSched.ResendCancelCommand == TRUE) {
      KLOG(7, fRM, klTRACE3, "job '%s' has not canceled yet, will be force-canceled\n",
           JP->Name);
      bmset(&JP->IFlags, kjifRequestForceCancel);
      KJobCancel(JP, nullptr, FALSE, nullptr, nullptr);
      continue;
    }
    if (bmisset(&JP->IFlags, kjifCancel)) {
      const char *Why = KJobGetBlockMsg(JP, nullptr);
      // A copy: the cancel may change the block record the message lives in.
      const std::string Text = (Why != nullptr) ? Why : "job was rejected";
      KJobCancel(JP, Text.c_str(), FALSE, nullptr, nullptr);
      continue;
    }
    if (KSched.Iteration == 0)
      KJobSynchronizeDependencies(JP);
    if (bmisset(&JP->Flags, kjfArrayMaster)) {
      // A master loaded from its record without its array record back (made at its load)
      // gets it now: without it the master would be scheduled as a job of its own.
      if (JP->Array == nullptr)
        KJobArrayRestore(JP, TRUE);
      KJobArrayUpdate(JP);
    }
  }
}

int KRMWorkloadQuery(int *WCount, int *NWCount, char *EMsg, const KStatusCodeEnum *)
{
  char Local[KMAX_LINE] = "";
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  KLOG(3, fRM, klTRACE1, "%s(WCount,NWCount,EMsg,SC)\n", __func__);
  KSchedSetActivity(kacRMWorkloadLoad, nullptr);
  if (WCount != nullptr)
    *WCount = 0;
  if (NWCount != nullptr)
    *NWCount = 0;

  {
    node_iter Iter;
    knode_t *N = nullptr;
    // What assigning a fresh record does, field by field: without a temporary record to
    // build, copy from and destroy for every node of every poll.
    // The walk's count stands for the slot (equal while no slot is free): the hint reads
    // nothing of the node but the line it clears.
    int Seen = 0;
    while (Iter.get_next(&N) == SUCCESS) {
      const knode_t *Next = KNodeTableGet(Seen++ + 2 * KRMNODE_PREFETCH_AHEAD);
      if (Next != nullptr)
        __builtin_prefetch(&Next->DRes);
      // The poll's earlier clear left most nodes so: a clear record is not written again.
      KCResClear(&N->DRes);
      if (N->DRes.GResSpecified != FALSE)
        N->DRes.GResSpecified = FALSE;
    }
  }

  int Total = 0, NewTotal = 0;
  bool NewJobs = false;
  const int Size = __KRMQueryTableSize();
  for (int I = 0; I < Size; I++) {
    krm_t *R = &KRM[I];
    if (R->Name[0] == '\0')
      break;
    if (KRMIsReal(R) == FALSE || R->State == krmsDown || R->State == krmsDisabled ||
        bmisset(&R->Flags, krmfClient) || __KRMWorkloadQueryAddsOnly(R) ||
        KRMIsFuncDisabled(R, krmWorkloadQuery) == TRUE)
      continue;
    int WC = 0, NWC = 0;
    if (!__KRMWorkloadQueryOne(R, Msg, &WC, &NWC))
      continue;
    if (NWC > 0)
      NewJobs = true;
    if (!bmisset(&R->Flags, krmfNoCreateAll)) {
      Total += WC;
      NewTotal += NWC;
    }
  }

  // Managers that only add to jobs the others created: asked only when there are new ones.
  if (NewJobs) {
    for (int I = 0; I < Size; I++) {
      krm_t *R = &KRM[I];
      if (R->Name[0] == '\0')
        break;
      if (KRMIsReal(R) == FALSE || bmisset(&R->Flags, krmfClient) ||
          !__KRMWorkloadQueryAddsOnly(R) || KRMIsFuncDisabled(R, krmWorkloadQuery) == TRUE)
        continue;
      int WC = 0, NWC = 0;
      __KRMWorkloadQueryOne(R, Msg, &WC, &NWC);
    }
  }

  // On the first iteration the internal queue's counter moves past the newest job known.
  krm_t *Internal = nullptr;
  bool TrackNewest = false;
  if (KSched.Iteration == 0 && KRMGetInternal(&Internal) == SUCCESS && Internal != nullptr)
    TrackNewest = Internal->JobIDFormatIsInteger && Internal->JobCounter == KSched.MinJobCounter;
  kjob_t *Newest = nullptr;
  __KRMWorkloadQueryJobs(TrackNewest, &Newest);

  if (TrackNewest) {
    job_iter Iter;
    KCJobIterInit(&Iter);
    kjob_t *J = nullptr;
    while (KCJobTableIterate(&Iter, &J) == SUCCESS) {
      if (__KRMWorkloadIsNewer(J, Newest))
        Newest = J;
    }
    const int Number = (Newest != nullptr) ? __KRMWorkloadJobNumber(Newest) : -1;
    if (Number >= 0) {
      const int Old = Internal->JobCounter;
      Internal->JobCounter = Number;
      KRMJobCounterIncrement(Internal);
      KLOG(7, fRM, klTRACE3, "current job counter %d set to %d from WorkloadQuery\n", Old,
           Internal->JobCounter);
    }
  }

  if (WCount != nullptr)
    *WCount = Total;
  if (NWCount != nullptr)
    *NWCount = NewTotal;
  return (Total > 0) ? SUCCESS : FAILURE;
}

// -- the information query

int KRMInfoQuery(krm_t *R, const char *QType, const char *Attribute, char *Value, char *EMsg,
                 KStatusCodeEnum *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,Value,EMsg,SC)\n", __func__,
       (R != nullptr) ? R->Name : "NULL", (QType != nullptr) ? QType : "NULL",
       (Attribute != nullptr) ? Attribute : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (Attribute == nullptr || R == nullptr || Value == nullptr)
    return FAILURE;
  const int T = (R->Type > krmtNONE && R->Type < krmtLAST) ? R->Type : krmtNONE;
  auto Fn = KRMFunc[T].InfoQuery;
  if (Fn == nullptr) {
    KLOG(7, fRM, klTRACE3,
         "cannot complete info query on RM (RM '%s' does not support function '%s')\n", R->Name,
         KRMFuncType[krmInfoQuery]);
    return FAILURE;
  }

  // The call owns copies of what the driver reads: a call left running past its time limit
  // touches nothing of the caller's.
  const std::string QT = (QType != nullptr) ? QType : "";
  const bool HasQType = QType != nullptr;
  const std::string Attr = Attribute;
  auto C = std::shared_ptr<__krmquerycall_t>(new __krmquerycall_t());
  C->Fn = [Fn, R, QT, HasQType, Attr](__krmquerycall_t *Q) {
    return Fn(R, HasQType ? QT.c_str() : nullptr, Attr.c_str(), Q->Value, Q->Msg, &Q->SC);
  };
  C->CallerValue = Value;
  C->CallerMsg = EMsg;
  C->CallerSC = SC;
  bool TimedOut = false;
  if (__KRMQueryRun(R, krmInfoQuery, C, &TimedOut) == SUCCESS) {
    KLOG(5, fRM, klTRACE2, "value received for query qtype=%s attr=%s on RM %s (value: '%s')\n",
         HasQType ? QT.c_str() : "NULL", Attr.c_str(), R->Name, Value);
    return SUCCESS;
  }
  if (TimedOut && SC != nullptr)
    *SC = kscTimeout;
  KLOG(3, fRM, klWARNING, "cannot complete info query on RM (RM '%s' failed in function '%s')\n",
       R->Name, KRMFuncType[krmInfoQuery]);
  KRMSetFailure(R, krmInfoQuery, kscSysFailure, TimedOut ? "timeout" : "cannot query info");
  return FAILURE;
}

int KRMInfoQueryRegister(krm_t *SR, const char *Attribute, char *EMsg, KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (Attribute == nullptr)
    return SUCCESS;
  krm_t *R = SR;
  for (int I = 0; R == nullptr && I < KMAX_RM; I++) {
    krm_t *M = &KRM[I];
    if (M->Name[0] == '\0')
      break;
    if (M->Name[0] == '\1') // released
      continue;
    if ((M->Type == krmtNative || M->Type == krmtKWS) && bmisset(&M->FnList, krmInfoQuery))
      R = M;
  }
  if (R == nullptr)
    return FAILURE;
  if (!R->IQBuffer.empty())
    R->IQBuffer += ',';
  R->IQBuffer += Attribute;
  return SUCCESS;
}
