// Node selection (include/KJobSelectKNL.h).
#include "KJobSelectKNL.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KBusDir.h"
#include "KAMResponse.h"
#include "KCred.h"
#include "KJobAMRegister.h"
#include "KJobGeometry.h"
#include "KJobNL.h"
#include "KJobPar.h"
#include "KJobPreempt.h"
#include "KRMDir.h"
#include "KJobPreemptRight.h"
#include "KJobReq.h"
#include "KJobStatus.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KNodeIdle.h"
#include "KReqConst.h"
#include "KReqFNL.h"
#include "KReqFNLInPlace.h"
#include "KReqPreempt.h"
#include "KReqPreemptee.h"
#include "KRsvCredLock.h"
#include "KRsvJob.h"
#include "KSchedAQ.h"
#include "KJobDistributeKNL.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"

#define KJOBSELECT_NEVER 2140000000L     // the feasible lists are built for "any time"
#define KJOBSELECT_MAXPREEMPTEES 2048    // entries of each preemptee list, null end excluded
#define KJOBSELECT_HLSUBSET khlmSubset   // host-list mode that only asks one listed host

static const kjobselectknlcalls_t __KJobSelectKNLDefaults{KJobDistributeKNLTake, KJobPreempt,
                                                          KRsvJCreate};
static kjobselectknlcalls_t __KJobSelectKNLCalls = __KJobSelectKNLDefaults;

namespace {
// A feasible list the caller built just before the selection (see KJobSelectKNLVouchFNL).
struct KJobSelectKNLVouch {
  const kjob_t *J = nullptr;
  const kpar_t *P = nullptr;
  const knl_t *FNL = nullptr;
};
KJobSelectKNLVouch KJobSelectKNLVouched;
// The counts of the list the last selection wrote to AMNL[0] (see KJobSelectKNLCounts).
struct KJobSelectKNLLastCounts {
  const kjob_t *J = nullptr; // null: not known
  const knl_t *AMNL = nullptr;
  int TC = 0;
  int NC = 0;
};
KJobSelectKNLLastCounts KJobSelectKNLCounted;
} // namespace

void KJobSelectKNLVouchFNL(const kjob_t *J, const kpar_t *P, const knl_t *FNL)
{
  KJobSelectKNLVouched = (J != nullptr && P != nullptr && FNL != nullptr)
                             ? KJobSelectKNLVouch{J, P, FNL}
                             : KJobSelectKNLVouch{};
}

namespace {

// Preemption state of one requirement; made only when the preemption branch runs.
struct KJobSelectKNLPreempt {
  std::vector<kjob_t *> Feasible;   // candidates, null-ended
  std::vector<kjob_t *> Chosen;     // chosen preemptees, null-ended
  std::vector<int> ChosenTC;        // tasks each chosen preemptee frees
  std::vector<int> ChosenNC;        // nodes each chosen preemptee frees
  std::vector<knl_t> ChosenTasks;   // (node, tasks) each chosen preemptee frees; copies, since
                                    // the selection's own lists live only until its next call
  std::vector<kjob_t *> Preempted;  // preemptees actually preempted, in order

  KJobSelectKNLPreempt()
      : Feasible(KJOBSELECT_MAXPREEMPTEES + 1, nullptr),
        Chosen(KJOBSELECT_MAXPREEMPTEES + 1, nullptr), ChosenTC(KJOBSELECT_MAXPREEMPTEES + 1, 0),
        ChosenNC(KJOBSELECT_MAXPREEMPTEES + 1, 0)
  {
  }
};

// Working state of one selection; lives for one call.
struct KJobSelectKNLWork {
  kjob_t *J = nullptr;
  kpar_t *P = nullptr;          // the partition selected in (KPar[0] for co-allocation)
  knl_t *FNL = nullptr;         // borrowed: the caller's candidate list; may be null
  knl_t *AMNL = nullptr;        // borrowed: the caller's allocation lists; may be null
  kmap_t *NodeMap = nullptr;    // borrowed: KMAX_REQ_PER_JOB maps
  char *EMsg = nullptr;         // borrowed: KMAX_LINE bytes; may be null
  TopoAwareNodeAlloc *Topo = nullptr; // borrowed: the entry partition's allocator; may be null
  bool Registered = false;      // the accounting manager was told of the start
  bool FNLBuilt = false;        // FNL is already the only requirement's feasible list
  bool MaxPreemptionReached = false;
  const kreq_t *LastRQ = nullptr; // last requirement examined
  int LocalPending = -1;          // requirement whose LocalFNL is still PendingSrc (see Examine)
  const knl_t *PendingSrc = nullptr; // tmpNL, or the shape list the examination read in place

  // The lists live in a KJobSelectKNLLists that outlives the call (see there).
  knl_t *tmpNL = nullptr;               // feasible list being built
  knl_t *LocalFNL = nullptr;            // each requirement's feasible list
  knl_t *IdleNode = nullptr;            // each requirement's idle list
  const knl_t *IdleView[KMAX_REQ_PER_JOB] = {}; // where each idle list is read: IdleNode or
                                                // an idle memo's list (see Examine)
  knl_t *tmpMNL = nullptr;              // the selection, one list per requirement
  int INC[KMAX_REQ_PER_JOB] = {}, ITC[KMAX_REQ_PER_JOB] = {};
  int TotalAvailINC[KMAX_REQ_PER_JOB] = {}, TotalAvailITC[KMAX_REQ_PER_JOB] = {};
  int PNC[KMAX_REQ_PER_JOB] = {}, PTC[KMAX_REQ_PER_JOB] = {};
  int ReqNC[KMAX_REQ_PER_JOB] = {}, ReqTC[KMAX_REQ_PER_JOB] = {}, ReqPC[KMAX_REQ_PER_JOB] = {};
  int GotNC[KMAX_REQ_PER_JOB] = {}, GotTC[KMAX_REQ_PER_JOB] = {}; // freed by preemption
  bool ReqCanRun[KMAX_REQ_PER_JOB] = {};
  bool SelServed[KMAX_REQ_PER_JOB] = {}; // the selection came from the idle memo, whose
                                          // counts are those of the list it wrote
  reject_list RCount[KMAX_REQ_PER_JOB] = {};
  std::unique_ptr<KJobSelectKNLPreempt> PW[KMAX_REQ_PER_JOB];
};

// The working lists of one selection. A selection runs for every job the scheduler tries
// to start, so the lists are kept from call to call (per thread) and only emptied: they keep
// their arrays and do not grow again. A nested selection gets lists of its own.
struct KJobSelectKNLLists {
  knl_t tmpNL;
  knl_t LocalFNL[KMAX_REQ_PER_JOB];
  knl_t IdleNode[KMAX_REQ_PER_JOB];
  knl_t tmpMNL[KMAX_REQ_PER_JOB];

  // Empties every list; the lists past the job's requirements give their arrays back, so
  // they stay what a fresh list is (no array) when handed on.
  void Reset(int ReqCount)
  {
    KNLClear(&tmpNL);
    for (int I = 0; I < KMAX_REQ_PER_JOB; I++) {
      knl_t *L[] = {&LocalFNL[I], &IdleNode[I], &tmpMNL[I]};
      for (knl_t *NL : L) {
        if (I < ReqCount || NL->Array == nullptr)
          KNLClear(NL);
        else
          *NL = knl_t{};
      }
    }
  }
};

// Holds the per-thread lists for one selection at a time; a nested call builds its own.
class KJobSelectKNLListsLease {
public:
  explicit KJobSelectKNLListsLease(int ReqCount)
  {
    if (!InUse) {
      InUse = true;
      Held = true;
      L = &Kept;
    } else {
      Own = std::make_unique<KJobSelectKNLLists>();
      L = Own.get();
    }
    L->Reset(ReqCount);
  }
  ~KJobSelectKNLListsLease()
  {
    if (Held)
      InUse = false;
  }
  KJobSelectKNLListsLease(const KJobSelectKNLListsLease &) = delete;
  KJobSelectKNLListsLease &operator=(const KJobSelectKNLListsLease &) = delete;
  KJobSelectKNLLists *Lists() const { return L; }

private:
  static thread_local KJobSelectKNLLists Kept;
  static thread_local bool InUse;
  std::unique_ptr<KJobSelectKNLLists> Own;
  KJobSelectKNLLists *L = nullptr;
  bool Held = false;
};

thread_local KJobSelectKNLLists KJobSelectKNLListsLease::Kept;
thread_local bool KJobSelectKNLListsLease::InUse = false;

} // namespace

// Makes Dst hold Src's entries (up to Src's capacity or its first null node) and a
// terminator, reusing Dst's array when it is large enough: the same list as a copy.
static void __KJobSelectKNLCopyList(knl_t *Dst, const knl_t *Src)
{
  if (Dst == Src)
    return;
  int Count = 0;
  if (Src->Array != nullptr)
    while (Count < Src->Size && Src->Array[Count].N != nullptr)
      Count++;
  if (Count == 0) {
    KNLClear(Dst);
    return;
  }
  if (Dst->Array == nullptr || Dst->Size < Count + 1) {
    Dst->Copy(*Src);
    return;
  }
  std::copy(Src->Array, Src->Array + Count, Dst->Array);
  Dst->Array[Count] = knalloc_old_t{};
}

// Message texts are built only for a caller that asked for them (EMsg given).
static void __KJobSelectKNLMsgF(const KJobSelectKNLWork &W, const char *Format, ...)
    __attribute__((format(printf, 2, 3)));

static void __KJobSelectKNLMsgF(const KJobSelectKNLWork &W, const char *Format, ...)
{
  if (W.EMsg == nullptr)
    return;
  va_list Args;
  va_start(Args, Format);
  vsnprintf(W.EMsg, KMAX_LINE, Format, Args);
  va_end(Args);
}

static void __KJobSelectKNLMsg(const KJobSelectKNLWork &W, const std::string &Text)
{
  if (W.EMsg != nullptr)
    KUStrCpy(W.EMsg, Text.c_str(), KMAX_LINE);
}

// Takes back the start registration made for a preemption; only a registration this call
// made is withdrawn.
static void __KJobSelectKNLWithdraw(KJobSelectKNLWork &W)
{
  if (!W.Registered)
    return;
  W.Registered = false;
  if (KAM.isDefined() == FALSE || KAM.JobChargePolicy == kamjcpNONE)
    return;
  KAMRegisterAction(W.J, kxoJob, kamactDelete, true, nullptr, nullptr, nullptr, nullptr,
                    nullptr);
}

// The common failure: the reason (may be empty: none) in EMsg, the registration withdrawn.
static int __KJobSelectKNLFail(KJobSelectKNLWork &W, const std::string &Text)
{
  if (!Text.empty())
    __KJobSelectKNLMsg(W, Text);
  __KJobSelectKNLWithdraw(W);
  return FAILURE;
}

static int __KJobSelectKNLProcs(const kreq_t *RQ)
{
  return (RQ != nullptr && RQ->DRes.Procs > 0) ? RQ->DRes.Procs : 1;
}

static void __KJobSelectKNLMaxPreemptEvent()
{
  std::string Limit = std::to_string(KSched.MaxJobPreemptPerIteration);
  std::string Count = std::to_string(KSched.JobPreempteePerIterationCounter);
  KLOGEVENT(KWM_JOB_MAXPREMPT, Limit.c_str(), Count.c_str());
}

// A virtual-machine creation job whose requirement found no host says so on the bus.
static void __KJobSelectKNLVMEvent(const kjob_t *J)
{
  if (J->Req[0] == nullptr || J->Req[0]->VMUsagePolicy != kvmupVMCreate)
    return;
  void *V = nullptr;
  if (KUHTGet(&J->Variables, "VMID", &V, nullptr) == FAILURE || V == nullptr)
    return;
  const char *VMID = static_cast<const char *>(V);
  kvm_t *VM = nullptr;
  if (KVMDirFind(VMID, &VM) == SUCCESS && VM != nullptr)
    KBusDirSendEvent(KLogGetMessageTopic(KWM_VM_NO_FEASIBLE_NODES),
                                KLogGetMessageCode(KWM_VM_NO_FEASIBLE_NODES),
                                KLogGetMessageFormat(KWM_VM_NO_FEASIBLE_NODES), __FILE_NAME__,
                                __func__, __LINE__, VMID, J->Name, VM);
  else
    KBusDirSendEvent(KLogGetMessageTopic(KWM_VM_NO_FEASIBLE_NODES),
                                KLogGetMessageCode(KWM_VM_NO_FEASIBLE_NODES),
                                KLogGetMessageFormat(KWM_VM_NO_FEASIBLE_NODES), __FILE_NAME__,
                                __func__, __LINE__, VMID, J->Name);
  KLOGEVENT(KWM_VM_NO_FEASIBLE_NODES, VMID, J->Name);
}

// TRUE when a node of the requested host list stands in the host-list requirement's
// feasible list. A host-list index that names no requirement of the job finds none.
static bool __KJobSelectKNLHostListMet(const KJobSelectKNLWork &W)
{
  const kjob_t *J = W.J;
  if (J->HLIndex < 0 || J->HLIndex >= KMAX_REQ_PER_JOB || J->Req[J->HLIndex] == nullptr)
    return false;
  knode_t *N = nullptr;
  for (int I = 0; KNLGetNodeAtIndex(&J->ReqHList, I, &N) == SUCCESS && N != nullptr; I++)
    if (KNLFind(&W.LocalFNL[J->HLIndex], N, nullptr) == SUCCESS)
      return true;
  return false;
}

// Gives the requirement whose feasible list was left in tmpNL, or read in a shape's list,
// its own copy. The copy is read only by the preemption branch, so it is made when that
// branch runs or before the next requirement's examination rebuilds tmpNL (or asks for
// feasible lists again, which may change a shape's list), not on every start.
static void __KJobSelectKNLKeepLocal(KJobSelectKNLWork &W)
{
  if (W.LocalPending < 0)
    return;
  __KJobSelectKNLCopyList(&W.LocalFNL[W.LocalPending], W.PendingSrc);
  W.LocalPending = -1;
  W.PendingSrc = nullptr;
}

// Copies Lists into the caller's allocation, when given.
static void __KJobSelectKNLHandBack(KJobSelectKNLWork &W, const knl_t *Lists)
{
  if (W.AMNL != nullptr)
    for (int I = 0; I < KMAX_NL_PER_JOB; I++)
      __KJobSelectKNLCopyList(&W.AMNL[I], &Lists[I]);
}

// Copies the idle lists, where they are read, into the caller's allocation, when given.
static void __KJobSelectKNLHandBackIdle(KJobSelectKNLWork &W)
{
  if (W.AMNL != nullptr)
    for (int I = 0; I < KMAX_NL_PER_JOB; I++)
      __KJobSelectKNLCopyList(&W.AMNL[I],
                              (W.IdleView[I] != nullptr) ? W.IdleView[I] : &W.IdleNode[I]);
}

// Examines requirement rq: feasible, idle and selected lists. FAILURE ends the call (the
// reason is in EMsg); *Stop ends the examination of further requirements.
static int __KJobSelectKNLExamine(KJobSelectKNLWork &W, int rq, kbool_t AllowPreemption,
                                  bool *PreemptNodesRequired, bool *Stop)
{
  kjob_t *J = W.J;
  kreq_t *RQ = J->Req[rq];
  kpar_t *P = W.P;
  W.LastRQ = RQ;

  __KJobSelectKNLKeepLocal(W);
  KNLClear(W.tmpNL);
  W.ReqCanRun[rq] = false;
  // The requirement's feasible list. Built again from a vouched list it would be that list:
  // the vouched list is read in its place (nothing writes to it during the examination). A
  // list over the node table may be a shape's shared list, also read in its place (nothing
  // asks for feasible lists again before the examination ends).
  const knl_t *Feasible = W.tmpNL;
  if (W.FNLBuilt && rq == 0 && J->Req[1] == nullptr && KReqFNLKeepsList(RQ)) {
    Feasible = W.FNL;
  } else if ((W.FNL == nullptr
                  ? KReqGetFNLInPlace(J, RQ, P, W.tmpNL, &Feasible, KJOBSELECT_NEVER)
                  : KReqGetFNL(J, RQ, P, W.FNL, W.tmpNL, nullptr, nullptr, KJOBSELECT_NEVER,
                               nullptr, nullptr)) == FAILURE) {
    KLOG(4, fSCHED, klTRACE1, "cannot locate adequate feasible tasks for job %s:%d\n", J->Name,
         rq);
    __KJobSelectKNLMsgF(W, "inadequate feasible tasks for job req %d", rq);
    __KJobSelectKNLVMEvent(J);
    return FAILURE;
  }
  KJobCacheFNL(J, RQ, Feasible);

  // The idle list; a memo's list is read where it lies (nothing changes the memos before
  // the examination ends).
  const knl_t *Idle = &W.IdleNode[rq];
  if (bmisset(&J->IFlags, kjifSchedulePreemptionNow)) {
    KReqFNLShapeIdleClear(); // the selection below is not served from a memo
    __KJobSelectKNLCopyList(&W.IdleNode[rq], Feasible);
    W.INC[rq] = KNLCount(Feasible);
    W.ITC[rq] = KNLSumTC(Feasible);
  } else if (!KReqFNLShapeINLInPlace(J, RQ, P, Feasible, &W.IdleNode[rq], &W.INC[rq],
                                     &W.ITC[rq], &Idle)) {
    Idle = &W.IdleNode[rq];
    KJobGetINL(J, RQ, Feasible, &W.IdleNode[rq], P->Index, &W.INC[rq], &W.ITC[rq]);
  }
  W.IdleView[rq] = Idle;

  W.MaxPreemptionReached = KSched.MaxJobPreemptPerIteration >= 1 &&
                           KSched.JobPreempteePerIterationCounter >=
                               KSched.MaxJobPreemptPerIteration;
  const bool NoPreemption = W.MaxPreemptionReached || AllowPreemption == FALSE;

  if (W.ITC[rq] < RQ->TaskCount) {
    KLOG(4, fSCHED, klTRACE1,
         "insufficient idle tasks in partition %s for %s:%d (%d of %d available)\n", P->Name,
         J->Name, rq, W.ITC[rq], RQ->TaskCount);
    __KJobSelectKNLMsgF(W, "INFO:     insufficient idle tasks in partition %s "
                        "for %s:%d (%d of %d available)\n",
                        P->Name, J->Name, rq, W.ITC[rq], RQ->TaskCount);
    if (NoPreemption) {
      __KJobSelectKNLMsgF(W, "INFO:     insufficient idle tasks in partition "
                          "%s for %s:%d (%d of %d available/nopreemption)\n",
                          P->Name, J->Name, rq, W.ITC[rq], RQ->TaskCount);
      if (W.MaxPreemptionReached)
        __KJobSelectKNLMaxPreemptEvent();
      __KJobSelectKNLHandBackIdle(W);
      return FAILURE;
    }
    KLOG(4, fSCHED, klTRACE1, "will attempt to locate preempt resources for %s:%d\n", J->Name,
         rq);
    *PreemptNodesRequired = true;
  } else if (W.INC[rq] < RQ->NodeCount) {
    KLOG(4, fSCHED, klTRACE1,
         "insufficient idle nodes in partition %s for %s:%d (%d of %d available)\n", P->Name,
         J->Name, rq, W.INC[rq], RQ->NodeCount);
    if (NoPreemption) {
      __KJobSelectKNLMsgF(W, "INFO:     insufficient idle nodes in partition "
                          "%s for %s:%d (%d of %d available/nopreemption)\n",
                          P->Name, J->Name, rq, W.INC[rq], RQ->NodeCount);
      if (W.MaxPreemptionReached)
        __KJobSelectKNLMaxPreemptEvent();
      __KJobSelectKNLHandBackIdle(W);
      return FAILURE;
    }
    *PreemptNodesRequired = true;
  } else {
    KLOG(5, fSCHED, klTRACE2, "adequate idle nodes/tasks located\n");
  }

  // KNodeSelectIdleTasks clears the rejection counts itself.
  W.TotalAvailITC[rq] = 0;
  W.TotalAvailINC[rq] = 0;
  int SelRC = FAILURE;
  W.SelServed[rq] = KReqFNLShapeIdleTasks(J, RQ, Idle, W.tmpMNL, &W.TotalAvailITC[rq],
                                          &W.TotalAvailINC[rq], &W.NodeMap[rq], W.RCount,
                                          &SelRC, knmUnavailable); // the map was filled
                                                                   // as the call began
  if (!W.SelServed[rq])
    SelRC = KNodeSelectIdleTasks(J, RQ, Idle, W.tmpMNL, &W.TotalAvailITC[rq],
                                 &W.TotalAvailINC[rq], &W.NodeMap[rq], W.RCount);
  if (SelRC == FAILURE) {
    KLOG(4, fSCHED, klTRACE1,
         "insufficient matching resources selected in partition %s for %s:%d (%d of %d "
         "tasks/%d of %d nodes)\n",
         P->Name, J->Name, rq, W.TotalAvailITC[rq], J->Request.TC, W.TotalAvailINC[rq],
         J->Request.NC);
    if (AllowPreemption == FALSE) {
      KLOG(4, fSCHED, klTRACE1, "preemption not allowed for job %s\n", J->Name);
      __KJobSelectKNLMsgF(W, "INFO:     insufficient matching idle tasks in "
                          "partition %s for %s:%d (%d of %d available)\n",
                          P->Name, J->Name, rq, W.TotalAvailITC[rq],
                          RQ->TaskCount);
      __KJobSelectKNLHandBack(W, W.tmpMNL);
      return FAILURE;
    }
    *PreemptNodesRequired = true;
    // Every earlier requirement is runnable here, or the call would have ended.
    if (KReqIsGlobalOnly(RQ) == TRUE)
      bmset(&J->Flags, kjfBlockedByGRes);
  }

  // Kept only for its readers: the host-list test and, without a caller's list, the
  // preemption branch.
  if (bmisset(&J->IFlags, kjifHostList))
    __KJobSelectKNLCopyList(&W.LocalFNL[rq], Feasible);
  else if (W.FNL == nullptr) {
    // Nothing but the next examination writes tmpNL or changes a shape's list.
    W.LocalPending = rq;
    W.PendingSrc = Feasible;
  }
  W.ReqCanRun[rq] = true;

  // A subset host list wants at least one listed host feasible. It is judged once the
  // host-list requirement has its feasible list: before that the list is not built yet.
  if (bmisset(&J->IFlags, kjifHostList) && J->ReqHLMode == KJOBSELECT_HLSUBSET &&
      (rq >= J->HLIndex || J->HLIndex < 0 || J->HLIndex >= KMAX_REQ_PER_JOB ||
       J->Req[J->HLIndex] == nullptr) &&
      !__KJobSelectKNLHostListMet(W)) {
    KLOG(4, fSCHED, klTRACE1, "no host of the requested host list is feasible for job %s\n",
         J->Name);
    *PreemptNodesRequired = true;
    *Stop = true;
  }
  return SUCCESS;
}

// May J preempt at all, and only conditionally? FAILURE (with the reason) when it may not
// under NOTSET.
static int __KJobSelectKNLResolve(KJobSelectKNLWork &W, kbool_t *AllowPreemption,
                                  bool *PIsConditional)
{
  kjob_t *J = W.J;
  *PIsConditional = false;
  switch (*AllowPreemption) {
  case NOTSET:
    if (bmisset(&J->Flags, kjfPreemptor)) {
      *AllowPreemption = TRUE;
      return SUCCESS;
    }
    for (const auto &[Name, R] : KRsvHT) {
      if (R == nullptr || !bmisset(&R->Flags, krfOwnerPreempt) ||
          !bmisset(&R->Flags, krfIsActive) || R->Owner == nullptr)
        continue;
      if (KCredIsMatch(&J->Credential, R->Owner, R->OType) == FALSE)
        continue;
      if (R->OwnerPreemptQT >= 1 && R->OwnerPreemptQT > J->EffQueueDuration)
        continue;
      *AllowPreemption = TRUE;
      *PIsConditional = true;
      return SUCCESS;
    }
    KLOG(4, fSCHED, klTRACE1, "non-preemptor job cannot find resources\n");
    __KJobSelectKNLMsg(W, "non-preemptor job cannot find resources");
    return FAILURE;
  case TRUE:
    *AllowPreemption = bmisset(&J->Flags, kjfPreemptor) ? TRUE : FALSE;
    return SUCCESS;
  default:
    *AllowPreemption = FALSE;
    return SUCCESS;
  }
}

// The overcommit policy: the job goes onto its class's overcommit node, nothing preempted.
static int __KJobSelectKNLOvercommit(KJobSelectKNLWork &W)
{
  kjob_t *J = W.J;
  knode_t *N = nullptr;
  const kclass_t *C = J->Credential.C;
  if (C == nullptr || C->OCNodeName == nullptr ||
      KNodeFind(C->OCNodeName, &N) == FAILURE || N == nullptr) {
    __KJobSelectKNLMsg(W, "cannot locate 'overcommit' node");
    return FAILURE;
  }
  int TC = (W.LastRQ != nullptr) ? W.LastRQ->TaskCount : 1;
  KNLClear(&W.tmpMNL[0]);
  KNLSetNodeAtIndex(&W.tmpMNL[0], 0, N);
  KNLSetTCAtIndex(&W.tmpMNL[0], 0, (TC > 0) ? TC : 1);
  KNLTerminateAtIndex(&W.tmpMNL[0], 1);
  KNLClear(&W.tmpMNL[1]);
  return SUCCESS;
}

// Finds and chooses the preemptees of every requirement. FAILURE ends the call.
static int __KJobSelectKNLChoose(KJobSelectKNLWork &W, kbool_t AllowPreemption,
                                 bool PIsConditional, kbool_t AllowCancel)
{
  kjob_t *J = W.J;
  kpar_t *P = W.P;
  std::vector<kjob_t *> Excluded(KJOBSELECT_MAXPREEMPTEES + 1, nullptr);
  int ExcludedCount = 0;
  bool ForceCancel = false;
  knl_t PNL;
  const bool SingleReq = J->Req[1] == nullptr;
  const bool BestEffort = bmisset(&J->SpecFlags, kjfBestEffort);
  const long Priority =
      (J->PStartPriority != nullptr && P->Index >= 0 && P->Index <= KMAX_PAR)
          ? J->PStartPriority[P->Index]
          : 0;

  for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++) {
    kreq_t *RQ = J->Req[rq];
    W.PW[rq] = std::make_unique<KJobSelectKNLPreempt>();
    KJobSelectKNLPreempt &PW = *W.PW[rq];
    W.PNC[rq] = 0;
    W.PTC[rq] = 0;
    KLOG(5, fSCHED, klTRACE2, "attempting to locate preemptible resources\n");

    if (AllowCancel == TRUE && bmisset(&J->IFlags, kjifRunNow) && J->Credential.Q != nullptr &&
        bmisset(&J->Credential.Q->Flags, kqfRunNow))
      ForceCancel = true;

    KNodeGetPreemptList(J, RQ, (W.FNL != nullptr) ? W.FNL : &W.LocalFNL[rq], &PNL,
                        Excluded.data(), PW.Feasible.data(), KJOBSELECT_MAXPREEMPTEES + 1,
                        Priority, P, PIsConditional ? TRUE : FALSE, ForceCancel ? TRUE : FALSE,
                        &W.PNC[rq], &W.PTC[rq]);

    const int Tasks = W.ITC[rq] + W.PTC[rq];
    if (BestEffort && Tasks >= 1) {
      KLOG(4, fSCHED, klTRACE1,
           "insufficient P+I tasks for best effort job in partition %s: (%d of %d available)\n",
           P->Name, Tasks, J->Request.TC);
    } else if (SingleReq) {
      std::string Why;
      const int PCPU = W.PTC[rq] * __KJobSelectKNLProcs(RQ);
      if (Tasks < J->Req[0]->TaskCount)
        Why = KUStringF("insufficient P+I tasks in partition %s: (%d of %d available)\n",
                               P->Name, Tasks, J->Request.TC);
      else if (J->Request.NC > 0 && W.INC[rq] + W.PNC[rq] < J->Req[0]->NodeCount)
        Why = KUStringF("insufficient P+I nodes in partition %s: (%d of %d available)\n",
                               P->Name, W.INC[rq] + W.PNC[rq], J->Request.NC);
      else if (PCPU + P->ARes.Procs < J->TotalProcCount)
        Why = KUStringF("insufficient partition procs: (%d+%d available %d needed)\n",
                               PCPU, P->ARes.Procs, J->TotalProcCount);
      else if (PCPU + KPar[0].ARes.Procs < J->TotalProcCount)
        Why = KUStringF("insufficient GP procs: (%d+%d available %d needed)\n", PCPU,
                               KPar[0].ARes.Procs, J->TotalProcCount);
      if (!Why.empty()) {
        KLOG(4, fSCHED, klTRACE1, "%s", Why.c_str());
        return __KJobSelectKNLFail(W, Why);
      }
    }

    for (int R = 0; R < KMAX_REQ_PER_JOB; R++)
      for (int I = 0; I < karLAST; I++)
        W.RCount[R][I] = 0;
    if (AllowPreemption == FALSE) {
      std::string Why = KUStringF(
          "adequate tasks (P+I=%d+%d) located for job %s but preemption not allowed\n",
          W.PTC[rq], W.ITC[rq], J->Name);
      KLOG(4, fSCHED, klTRACE1, "%s", Why.c_str());
      return __KJobSelectKNLFail(W, Why);
    }
    KLOG(4, fSCHED, klTRACE1, "adequate tasks (P+I=%d+%d) located for job %s\n", W.PTC[rq],
         W.ITC[rq], J->Name);

    W.ReqTC[rq] = std::max(0, RQ->TaskCount - W.TotalAvailITC[rq]);
    W.ReqNC[rq] = std::max(0, RQ->NodeCount - W.TotalAvailINC[rq]);
    W.ReqPC[rq] = std::max(0, RQ->TaskCount * __KJobSelectKNLProcs(RQ) - W.TotalAvailITC[rq]);

    std::vector<knl_t *> TaskLists(KJOBSELECT_MAXPREEMPTEES + 1, nullptr);
    if (KJobSelectPreemptees(J, RQ, W.ReqTC[rq], W.ReqNC[rq], PW.Feasible.data(), &PNL,
                             PW.Chosen.data(), PW.ChosenTC.data(), PW.ChosenNC.data(),
                             TaskLists.data()) == FALSE) {
      KLOG(4, fSCHED, klTRACE1, "unable to select needed preempt jobs for job %s\n", J->Name);
      return __KJobSelectKNLFail(W, "unable to select needed preempt jobs for job");
    }
    int Count = 0;
    while (Count < KJOBSELECT_MAXPREEMPTEES && PW.Chosen[Count] != nullptr)
      Count++;
    PW.Chosen[Count] = nullptr;
    PW.ChosenTasks.resize((size_t)Count);
    for (int I = 0; I < Count; I++)
      if (TaskLists[I] != nullptr)
        PW.ChosenTasks[I] = *TaskLists[I];

    for (int I = 0; I < Count && ExcludedCount < KJOBSELECT_MAXPREEMPTEES; I++)
      Excluded[ExcludedCount++] = PW.Chosen[I];
    Excluded[ExcludedCount] = nullptr;

    if (!W.Registered && KAM.isDefined() == TRUE && KAM.JobChargePolicy != kamjcpNONE) {
      if (KAMRegisterAction(J, kxoJob, kamactStart, true, nullptr, nullptr, nullptr, nullptr,
                            nullptr) == FAILURE)
        return __KJobSelectKNLFail(W, "Unable to register job start with accounting manager");
      W.Registered = true;
    }

    std::string T = std::to_string(W.ReqTC[rq]), N = std::to_string(W.ReqNC[rq]),
                Pc = std::to_string(W.ReqPC[rq]);
    KLOGEVENT(KWM_PREEMPTING_JOBS, J->Name, T.c_str(), N.c_str(), Pc.c_str());
    PW.Preempted.clear();

    if (KPar[0].RsvRetryTime > 0 && KSched.NoWaitPreemption != TRUE &&
        bmisset(&J->Flags, kjfPreempted) &&
        (unsigned long)KSched.Time < J->PreemptTime + KPar[0].RsvRetryTime) {
      KLOG(4, fSCHED, klTRACE1,
           "Job %s cannot preempt now, has already preempted at %lu, can preempt in %lu "
           "seconds\n",
           J->Name, J->PreemptTime,
           J->PreemptTime + KPar[0].RsvRetryTime - (unsigned long)KSched.Time);
      return __KJobSelectKNLFail(W, "");
    }
  }
  return SUCCESS;
}

// Preempts the chosen jobs of every requirement while the requirement still needs resources.
static void __KJobSelectKNLPreemptAll(KJobSelectKNLWork &W)
{
  kjob_t *J = W.J;
  const char *Message = (bmisset(&J->IFlags, kjifIsDynReq) && J->Description != nullptr)
                            ? J->Description
                            : J->Name;
  char tmpEMsg[KMAX_LINE];
  // The preemptees of this decision are acted on together: each action's program runs once
  // for all of them, before the start goes on.
  krmdirbatch_t Batch;
  for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++) {
    KJobSelectKNLPreempt &PW = *W.PW[rq];
    for (int I = 0; PW.Chosen[I] != nullptr; I++) {
      if (W.ReqTC[rq] <= 0 && W.ReqNC[rq] <= 0 && W.ReqPC[rq] <= 0)
        break;
      kjob_t *tJ = PW.Chosen[I];
      std::string MTime = std::to_string(tJ->StateMTime);
      KLOGEVENT(KWM_JOB_PREEMPTING_JOB, J->Name, tJ->Name, MTime.c_str(),
                (tJ->PreemptIteration == KSched.Iteration) ? "TRUE" : "FALSE");
      tmpEMsg[0] = '\0';
      if (__KJobSelectKNLCalls.Preempt(tJ, J, PW.Chosen.data(), Message, kppNONE, FALSE,
                                       nullptr, tmpEMsg, nullptr) == FALSE) {
        KLOG(2, fSCHED, klALERT,
             "job %s cannot preempt job %s - will try other eligible preemptees - %s\n",
             J->Name, tJ->Name, tmpEMsg);
        continue;
      }
      bmset(&J->Flags, kjfPreempted);
      bmset(&J->SpecFlags, kjfPreempted);
      KJobAddPreempteeIDToList(J, tJ->Name);
      PW.Preempted.push_back(tJ);
      const int TC = PW.ChosenTC[I], NC = PW.ChosenNC[I];
      W.ReqTC[rq] -= TC;
      W.ReqPC[rq] -= TC;
      W.ReqNC[rq] -= NC;
      std::string AT = std::to_string(TC), AN = std::to_string(NC),
                  RT = std::to_string(W.ReqTC[rq]), RN = std::to_string(W.ReqNC[rq]),
                  RP = std::to_string(W.ReqPC[rq]);
      KLOGEVENT(KWM_JOB_PREEMPTED_BY_JOB, J->Name, tJ->Name, AT.c_str(), AN.c_str(), AT.c_str(),
                RT.c_str(), RN.c_str(), RP.c_str());
      W.TotalAvailITC[rq] += TC;
      W.TotalAvailINC[rq] += NC;
      W.GotTC[rq] += TC;
      W.GotNC[rq] += NC;
      knode_t *N = nullptr;
      int NTC = 0;
      for (int K = 0; KNLGetValAtIndex(&PW.ChosenTasks[I], K, &N, &NTC) == SUCCESS &&
                      N != nullptr;
           K++) {
        KNLAdd(&W.tmpMNL[rq], N, NTC);
        if (N->Index >= 0 && N->Index < W.NodeMap[rq].Size)
          *W.NodeMap[rq][N->Index] = knmPreemptible;
      }
    }
  }
}

// The preemption branch. FAILURE ends the call.
static int __KJobSelectKNLPreemptBranch(KJobSelectKNLWork &W, kbool_t AllowPreemption,
                                        kbool_t AllowCancel, kbool_t *PIsReq)
{
  kjob_t *J = W.J;
  if (W.Topo != nullptr && !W.Topo->IsNoOp())
    return __KJobSelectKNLFail(W, "");
  if (W.MaxPreemptionReached) {
    __KJobSelectKNLMaxPreemptEvent();
    return __KJobSelectKNLFail(W, "");
  }
  bool PIsConditional = false;
  if (__KJobSelectKNLResolve(W, &AllowPreemption, &PIsConditional) == FAILURE)
    return __KJobSelectKNLFail(W, "");

  if (KSched.PreemptPolicy == kppOvercommit)
    return __KJobSelectKNLOvercommit(W);

  if (__KJobSelectKNLChoose(W, AllowPreemption, PIsConditional, AllowCancel) == FAILURE)
    return FAILURE;
  __KJobSelectKNLPreemptAll(W);
  KSched.JobPreemptorPerIterationCounter++;

  if (!bmisset(&J->SpecFlags, kjfBestEffort)) {
    for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++) {
      if (W.ReqTC[rq] <= 0 && W.ReqNC[rq] <= 0 && W.ReqPC[rq] <= 0)
        continue;
      KLOG(2, fSCHED, klALERT, "unable to preempt adequate resources to start job %s\n",
           J->Name);
      __KJobSelectKNLMsg(W, "unable to preempt adequate resources to start job");
      if (KSched.ResumeOnFailedPreempt == TRUE) {
        for (kjob_t *tJ : W.PW[rq]->Preempted) {
          tJ->SubState = kjsstNONE;
          __KJobSelectKNLCalls.RsvJCreate(tJ, nullptr, KSched.Time, kjrActiveJob, nullptr,
                                          FALSE);
        }
      }
      return __KJobSelectKNLFail(W, "");
    }
  }

  bmset(&J->IFlags, kjifPreemptCompleted);
  if (J->DestinationRM != nullptr && J->DestinationRM->PreemptDelay > 0)
    bmset(&J->IFlags, kjifProlog);
  J->PreemptTime = (unsigned long)KSched.Time;
  if (PIsReq != nullptr)
    *PIsReq = TRUE;
  return SUCCESS;
}

// Notes the counts of AMNL[0] for KJobSelectKNLCounts where the selection knows them
// exactly: one requirement whose selection the idle memo served with the counts of the list
// it wrote, nothing preempted into it, and the default distribution, which hands a
// one-requirement list over as it is.
static void __KJobSelectKNLNoteCounts(const KJobSelectKNLWork &W)
{
  const kjob_t *J = W.J;
  if (W.AMNL == nullptr || J->Req[0] == nullptr || J->Req[1] != nullptr || !W.SelServed[0] ||
      W.GotNC[0] != 0 || W.GotTC[0] != 0 ||
      __KJobSelectKNLCalls.Distribute != __KJobSelectKNLDefaults.Distribute ||
      (W.Topo != nullptr && !W.Topo->IsNoOp()) || KJobWantsSharedMem(J) == TRUE ||
      bmisset(&J->Flags, kjfNoResources))
    return;
  // The list as handed over: NC entries, then its end.
  const knl_t *L = &W.AMNL[0];
  const int NC = W.TotalAvailINC[0];
  if (NC <= 0 || W.TotalAvailITC[0] < 0 || L->Array == nullptr || L->Size < NC ||
      L->Array[NC - 1].N == nullptr || (L->Size > NC && L->Array[NC].N != nullptr))
    return;
  KJobSelectKNLCounted = KJobSelectKNLLastCounts{J, W.AMNL, W.TotalAvailITC[0], NC};
}

// Distributes the selection over the requirements into the caller's allocation.
static int __KJobSelectKNLDistribute(KJobSelectKNLWork &W)
{
  kjob_t *J = W.J;
  for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++)
    KLOG(5, fSCHED, klTRACE2, "%d(%d) tasks/%d(%d) nodes found for job %s in %s\n",
         W.TotalAvailITC[rq], W.ITC[rq], W.TotalAvailINC[rq], W.INC[rq], J->Name, W.P->Name);

  const bool SharedMem = KJobWantsSharedMem(J) == TRUE;
  if (SharedMem)
    KJobPTransform(J, W.P, 0, TRUE);
  int RC = __KJobSelectKNLCalls.Distribute(J, W.tmpMNL, W.AMNL);
  if (SharedMem)
    KJobPTransform(J, W.P, 0, FALSE);

  if (RC == FAILURE) {
    if (KLOGON(4, fSCHED)) {
      for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++) {
        std::string Line = KUStringF(
            "insufficient tasks found for job %s:%d in KJobDistributeKNL (%d required)\n",
            J->Name, rq, J->Req[rq]->TaskCount);
        for (int I = 0; I < karLAST; I++)
          if (W.RCount[rq][I] > 0)
            Line += KUStringF("[%s: %d]", KAllocRejType[I], W.RCount[rq][I]);
        KLOG(4, fSCHED, klTRACE1, "%s", Line.c_str());
      }
    }
    return __KJobSelectKNLFail(W, "cannot distribute tasks");
  }

  for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++)
    KLOG(5, fSCHED, klTRACE2, "resources found for job %s tasks: %d+%d of %d  nodes: %d+%d of %d\n",
         J->Name, W.TotalAvailITC[rq] - W.GotTC[rq], W.GotTC[rq], J->Req[rq]->TaskCount,
         W.TotalAvailINC[rq] - W.GotNC[rq], W.GotNC[rq], J->Req[rq]->NodeCount);

  if (W.AMNL != nullptr && KNLIsEmpty(&W.AMNL[0]) == TRUE && !bmisset(&J->Flags, kjfNoResources))
    return __KJobSelectKNLFail(W, "no resources found");
  return SUCCESS;
}

kbool_t __KJobCanPreemptAny(const kjob_t *J, kbool_t AllowCancel, kbool_t AllowPreemption)
{
  // An unset table size means the whole table.
  const int Max =
      (KSched.M[kxoQOS] > 0 && KSched.M[kxoQOS] < KMAX_QOS) ? KSched.M[kxoQOS] : KMAX_QOS;
  // An unnamed slot holds no QoS (slot 0 stays unnamed without a default QoS): the walk
  // passes over it, and a table that has one ends like a table ending at its first.
  bool Unnamed = false;
  for (int Slot = 0; Slot < Max; Slot++) {
    const kqos_t *Q = &KQOS[Slot];
    if (Q->Name[0] == '\0') {
      Unnamed = true;
      continue;
    }
    if (Slot >= static_cast<int>(std::size(KSched.QOSPreempteeCount)) || KSched.QOSPreempteeCount[Slot] <= 0)
      continue;
    if (KSched.DisableSameQOSPreemption == TRUE && J != nullptr && J->Credential.Q == Q)
      continue;
    return AllowPreemption;
  }
  return (Unnamed && AllowCancel == TRUE) ? AllowPreemption : FALSE;
}

int KJobCacheFNL(const kjob_t *, const kreq_t *, const knl_t *)
{
  return 0;
}

int KJobSelectKNL(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                  kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq, char *EMsg,
                  int *SC)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  const KJobSelectKNLVouch Vouch = KJobSelectKNLVouched;
  KJobSelectKNLVouched = KJobSelectKNLVouch{};
  KJobSelectKNLCounted = KJobSelectKNLLastCounts{};
  KJobSelectKNLWork W;
  W.Topo = GetTopoAwareNodeAlloc(P);
  W.EMsg = EMsg;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (PIsReq != nullptr)
    *PIsReq = FALSE;
  if (AMNL != nullptr)
    KNLMultiClear(AMNL);

  if (J == nullptr || P == nullptr) {
    KLOG(2, fSCHED, klERROR, "invalid job in %s\n", __func__);
    __KJobSelectKNLMsg(W, "invalid job or partition");
    return FAILURE;
  }
  // A caller that does not read the maps may pass none; the selection still needs them.
  std::unique_ptr<kmap_t[]> OwnMaps;
  if (NodeMap == nullptr) {
    OwnMaps = std::make_unique<kmap_t[]>(KMAX_REQ_PER_JOB);
    NodeMap = OwnMaps.get();
  }
  W.J = J;
  W.P = P;
  W.FNL = FNL;
  W.AMNL = AMNL;
  W.NodeMap = NodeMap;
  int ReqCount = 0;
  while (ReqCount < KMAX_REQ_PER_JOB && J->Req[ReqCount] != nullptr)
    ReqCount++;
  KJobSelectKNLListsLease Lease(ReqCount);
  KJobSelectKNLLists *L = Lease.Lists();
  W.tmpNL = &L->tmpNL;
  W.LocalFNL = L->LocalFNL;
  W.IdleNode = L->IdleNode;
  W.tmpMNL = L->tmpMNL;

  if (KJobIsPreempting(J) == TRUE)
    return FAILURE;

  kbool_t AllowPreemption = SAllowPreemption;
  if (AllowPreemption != FALSE && J->Credential.Q != nullptr &&
      KRsvOwnerPreemptExists() == FALSE)
    AllowPreemption = __KJobCanPreemptAny(J, AllowCancel, SAllowPreemption);

  if (KPar[0].PreemptionAlgo == kpalgPreemptorCentric &&
      (bmisset(&J->Flags, kjfPreemptor) || KJobIsSROwner(J) == TRUE))
    bmset(&J->IFlags, kjifSchedulePreemptionNow);
  else
    bmunset(&J->IFlags, kjifSchedulePreemptionNow);

  if (KSched.MaxJobStartPerIteration >= 0 &&
      KSched.JobStartPerIterationCounter >= KSched.MaxJobStartPerIteration) {
    KLOG(4, fSCHED, klTRACE1,
         "job '%s' blocked by JOBMAXSTARTPERITERATION policy in %s (%d >= %ld)\n", J->Name,
         __func__, KSched.JobStartPerIterationCounter, KSched.MaxJobStartPerIteration);
    __KJobSelectKNLMsg(W, "maxjobstartperiteration limit reached");
    return FAILURE;
  }

  // Only the maps of the job's requirements are read after the selection (the allocation
  // reads one map per requirement), so only those are emptied.
  for (int rq = 0; rq < ReqCount; rq++)
    NodeMap[rq].Init(static_cast<char>(knmUnavailable));
  if (bmisset(&J->Flags, kjfCoAlloc))
    W.P = &KPar[0];
  // The vouched list counts only for the partition the selection works in.
  W.FNLBuilt = FNL != nullptr && Vouch.J == J && Vouch.P == W.P && Vouch.FNL == FNL &&
               KJOBSELECT_NEVER == KMAX_TIME;

  bool PreemptNodesRequired = false;
  for (int rq = 0; rq < KMAX_REQ_PER_JOB && J->Req[rq] != nullptr; rq++) {
    bool Stop = false;
    if (__KJobSelectKNLExamine(W, rq, AllowPreemption, &PreemptNodesRequired, &Stop) == FAILURE)
      return FAILURE;
    if (Stop)
      break;
  }

  if (!PreemptNodesRequired && W.Topo != nullptr && !W.Topo->IsNoOp() &&
      W.Topo->FindFirstFit(J, W.tmpMNL, 0) == FAILURE)
    PreemptNodesRequired = true;

  if (PreemptNodesRequired) {
    __KJobSelectKNLKeepLocal(W);
    if (__KJobSelectKNLPreemptBranch(W, AllowPreemption, AllowCancel, PIsReq) == FAILURE)
      return FAILURE;
  }

  if (__KJobSelectKNLDistribute(W) == FAILURE)
    return FAILURE;
  if (!PreemptNodesRequired)
    __KJobSelectKNLNoteCounts(W);
  return SUCCESS;
}

bool KJobSelectKNLCounts(const kjob_t *J, const knl_t *AMNL, int *TC, int *NC)
{
  const KJobSelectKNLLastCounts &L = KJobSelectKNLCounted;
  if (J == nullptr || AMNL == nullptr || L.J != J || L.AMNL != AMNL)
    return false;
  if (TC != nullptr)
    *TC = L.TC;
  if (NC != nullptr)
    *NC = L.NC;
  return true;
}

void KJobSelectKNLSetCalls(const kjobselectknlcalls_t *C)
{
  __KJobSelectKNLCalls = __KJobSelectKNLDefaults;
  if (C == nullptr)
    return;
  if (C->Distribute != nullptr)
    __KJobSelectKNLCalls.Distribute = C->Distribute;
  if (C->Preempt != nullptr)
    __KJobSelectKNLCalls.Preempt = C->Preempt;
  if (C->RsvJCreate != nullptr)
    __KJobSelectKNLCalls.RsvJCreate = C->RsvJCreate;
}
