// Node status checks, state derivation, power-state predicates and keyboard harvesting
// (include/KNodeStatus.h).
//
// The status and profile walks read a kept list of the node table's slots, made again when the
// table's generation, high-water mark or size moves (KNodeStatusSlotRecords). The status walk
// runs inside one run of node copies (KNodeTransitionRunBegin/Break/End): a node whose copy it
// found held is noted in its slot under the run's stamp, so the job check's call for it is
// answered from the note. For tables over 512 slots it asks for node lines and saved
// transition inputs ahead (KNodeTransitionPrefetch).
#include "KNodeStatus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "KBusDir.h"
#include "KJobDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNode.h"
#include "KRsvDir.h"
#include "KNodeTableEnd.h"
#include "KNodeTrans.h"
#include "KDocDir.h"
#include "KRM.h"
#include "KNodeJob.h"
#include "KNodePower.h"
#include "KNodeRsv.h"
#include "KUBitmap.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {
// The records in the node table's slots from 0 up to the high-water mark, named or not, in
// slot order, as the last walk read them. While the table's generation, high-water mark and
// size read the same, every slot holds the record it held: the list stands. Main thread.
struct __knodeslotlist_t {
  bool Known = false;
  unsigned long Gen = 0;
  int HighWater = 0, Slots = 0;
  std::vector<knode_t *> Recs; // borrowed from the table
};
__knodeslotlist_t __KNodeSlotList;

// The status walk's list of nodes, kept for its buffer; in use while a walk runs (a walk
// started from within one takes a list of its own).
std::vector<knode_t *> __KNodeWalkBuf;
bool __KNodeWalkBufBusy = false;
} // namespace

const std::vector<knode_t *> &KNodeStatusSlotRecords()
{
  __knodeslotlist_t &L = __KNodeSlotList;
  const unsigned long Gen = KNodeTableGeneration();
  const int HighWater = KSched.NodeTableIndexHighWaterMark, Slots = KNodeTableSlots();
  if (L.Known && L.Gen == Gen && L.HighWater == HighWater && L.Slots == Slots)
    return L.Recs;
  L.Recs.clear();
  // The slots node_iter looks at.
  for (int I = 0; I <= HighWater && I < Slots; I++)
    if (knode_t *N = KNodeTableGet(I); N != nullptr)
      L.Recs.push_back(N);
  L.Known = true;
  L.Gen = Gen;
  L.HighWater = HighWater;
  L.Slots = Slots;
  return L.Recs;
}

// Refreshes N's transition record and hands its document to the analytics service. (The status
// check breaks the run of node copies, KNodeTransitionRunBegin, on both sides of anything that
// may change node records: a state set, a removal, the analytics feed.)
static void __KNodeStatusPublish(knode_t *N)
{
  if (N == nullptr)
    return;
  KNodeTransition(N, false);
  // The analytics document is built only for a running analytics feed: without one the
  // send fails at once, and building it for every node each iteration was most of an
  // iteration's cost on a quiet cluster.
  if (!zmqPelluneBound)
    return;
  // The feed is not known to leave nodes alone.
  KNodeTransitionRunBreak();
  Json::Value Doc;
  if (KDocDirNodeToBSON(N, nullptr, Doc) == SUCCESS)
    KBusDirSendToPellune("node", Doc, kxoNode);
  KNodeTransitionRunBreak();
}

static const char *__KNodeStatusName(KNodeStateEnum S)
{
  return (S >= knsNONE && S < knsLAST) ? KNodeState[S] : "NONE";
}

// What one status walk works out once for all its nodes: the clock's text for the sync
// lines (formatting a date costs more than the rest of a node's check).
struct __knodestatuswalk_t {
  bool TimeDone = false;
  long Time = 0;               // the clock TimeText was made for
  char TimeText[KMAX_NAME] = ""; // KULToDString's text of Time
};

// The status check of one node. TRUE when the node left the table (do not touch it again).
static bool __KNodeStatusCheckOne(knode_t *N, __knodestatuswalk_t *W)
{
  long Delta = KSched.Time - (long)N->ATime;
  KNodeUpdateJobAttrList(N);

  if (Delta > KSched.NodeDownTime && KNodeStateIsUp(N->State)) {
    KLOGEVENT(KWM_NODE_DOWN, N->Name, Delta);
    KNodeTransitionRunBreak();
    KNodeSetState(N, knsDown, FALSE);
    KNodeTransitionRunBreak();
  }

  if (N->LastIterationState != knsNONE && N->LastIterationState != N->State) {
    const char *Old = __KNodeStatusName(N->LastIterationState);
    const char *New = __KNodeStatusName(N->State);
    KBusDirSendEvent(KLogGetMessageTopic(KWM_NODE_CHANGED_STATES),
                                KLogGetMessageCode(KWM_NODE_CHANGED_STATES),
                                KLogGetMessageFormat(KWM_NODE_CHANGED_STATES), __FILE_NAME__,
                                __func__, __LINE__, N, Old, New);
    KLOGEVENT(KWM_NODE_CHANGED_STATES, N, Old, New);
  }
  N->LastIterationState = N->State;

  if (bmisset(&N->IFlags, knifPurge)) {
    KLOGEVENT(KWM_NODE_DOWN, N->Name, Delta);
    KNodeTransitionRunBreak();
    KNodeRemove(N, false, kndpDrain, nullptr);
    KNodeTransitionRunBreak();
    return true;
  }

  bool PurgeByIteration = (KSched.NodePurgeIteration >= 0 &&
                           KSched.Iteration - N->MIteration > KSched.NodePurgeIteration);
  if (PurgeByIteration || Delta > KSched.NodePurgeTime) {
    KLOGEVENT(KWM_NODE_DOWN, N->Name, Delta);
    KNodeTransitionRunBreak();
    KNodeRemove(N, false, kndpHard, nullptr);
    KNodeTransitionRunBreak();
    return true;
  }

  if (N->TTL != 0 && (long)N->TTL < KSched.Time) {
    KNodeTransitionRunBreak();
    KNodeTableRemoveNode(N, kdnrrTTLExpired);
    KNodeTransitionRunBreak();
    return true;
  }

  if (N->EState == knsNONE)
    N->EState = N->State;
  if (N->EState != N->State && (long)N->SyncDeadLine < KSched.Time) {
    if (!W->TimeDone || W->Time != KSched.Time) {
      // As a fresh buffer gets it, should the text fail.
      memset(W->TimeText, 0, sizeof(W->TimeText));
      W->Time = KSched.Time;
      KULToDString(W->Time, W->TimeText);
      W->TimeDone = true;
    }
    KLOG(1, fSTRUCT, klALERT, "node '%s' sync from expected state '%s' to state '%s' at %s",
         N->Name, __KNodeStatusName(N->EState), __KNodeStatusName(N->State), W->TimeText);
    N->EState = N->State;
  }

  __KNodeStatusPublish(N);
  return false;
}

int KNodeCheckStatus(knode_t *NPtr)
{
  __KNodeStatusPublish(KSched.DefaultN);

  // Collected first: removing a node changes the table the walk would read. The nodes
  // node_iter gives, in its order: the named records of the slots.
  std::vector<knode_t *> Own;
  const bool Kept = !__KNodeWalkBufBusy;
  std::vector<knode_t *> &Nodes = Kept ? __KNodeWalkBuf : Own;
  __KNodeWalkBufBusy = true;
  Nodes.clear();
  for (knode_t *N : KNodeStatusSlotRecords()) {
    if (N->Name[0] != '\0' && (NPtr == nullptr || N == NPtr))
      Nodes.push_back(N);
  }
  __knodestatuswalk_t Walk;
  // Most nodes are unchanged and their check is a few reads spread over a large record:
  // the reads of the nodes a few places ahead are started early: the node's parts, and
  // once those are in, its kept inputs (found through the node).
  const size_t Ahead = (KNodeTableEnd() > KNodeTransitionPrefetchSlots) ? 4 : 0;
  const size_t Count = (Ahead > 0) ? Nodes.size() : 0;
  for (size_t I = 0; I < Count && I < 2 * Ahead; I++)
    KNodeTransitionPrefetch(Nodes[I], false);
  for (size_t I = 0; I < Count && I < Ahead; I++)
    KNodeTransitionPrefetch(Nodes[I], true);
  for (size_t I = 0; I < Nodes.size(); I++) {
    if (I + 2 * Ahead < Count)
      KNodeTransitionPrefetch(Nodes[I + 2 * Ahead], false);
    if (I + Ahead < Count)
      KNodeTransitionPrefetch(Nodes[I + Ahead], true);
    __KNodeStatusCheckOne(Nodes[I], &Walk);
  }
  if (Kept)
    __KNodeWalkBufBusy = false;
  // Every node's copy is current at this clock: the copies on the node clock show it.
  if (NPtr == nullptr)
    KNodeTransitionPassDone();
  return SUCCESS;
}

void KNodeStatusCopyRun(bool On)
{
  if (On)
    KNodeTransitionRunBegin();
  else
    KNodeTransitionRunEnd();
}

int KNodeAdjustState(const knode_t *N, KNodeStateEnum *State)
{
  if (N == nullptr || State == nullptr)
    return FAILURE;
  KNodeStateEnum S = *State;
  if ((S == knsIdle || S == knsBusy || S == knsActive) && N->CRes.Procs != 0) {
    if (N->ARes.Procs == -1)
      S = knsUp;
    else if (N->ARes.Procs <= 0 || N->DRes.Procs >= N->CRes.Procs)
      S = knsBusy;
    else if (N->ARes.Procs < N->CRes.Procs || N->DRes.Procs != 0)
      S = knsActive;
    else
      S = knsIdle;
  }
  *State = S;
  KLOG(7, fSTRUCT, klTRACE3, "node %s state/estate set to %s\n", N->Name, __KNodeStatusName(S));
  return SUCCESS;
}

int KNodeDetermineEState(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  if (N->State != knsBusy && N->EState != knsBusy)
    return SUCCESS;
  for (const auto &[Name, TC] : N->JMap) {
    (void)TC;
    kjob_t *J = nullptr;
    if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr &&
        J->State != kjsSuspended)
      return SUCCESS;
  }
  // A peer scheduler reports its own expectation for the nodes it owns.
  if (N->RM != nullptr && N->RM->Type == krmtKuvo)
    return SUCCESS;
  N->EState = knsIdle;
  return SUCCESS;
}

int KNodeGetRMState(const knode_t *N, KRMResourceTypeEnum Type, KNodeStateEnum *State)
{
  if (State != nullptr)
    *State = knsNONE;
  if (N == nullptr || State == nullptr)
    return FAILURE;
  if (N->RMList[0] == nullptr) {
    *State = N->State;
    return SUCCESS;
  }

  bool FoundUp = false, FoundDown = false;
  for (int I = 0; I < KMAX_NODE_RM && N->RMList[I] != nullptr; I++) {
    const krm_t *R = N->RMList[I];
    if (KRMIsReal(R) == FALSE)
      continue;
    if (Type != krmrtAny && !bmisset(&R->RTypes, Type))
      continue;
    if (R->Index < 0 || R->Index >= KMAX_NODE_RM)
      continue;
    KNodeStateEnum S = N->RMState[R->Index];
    if (S == knsNONE)
      continue;
    if (KNodeStateIsUp(S))
      FoundUp = true;
    else
      FoundDown = true;
  }

  KRMNodeStatePolicyEnum Policy = krnspNONE;
  if (N->RM != nullptr)
    Policy = N->RM->NodeStatePolicy;
  if (Policy == krnspNONE)
    Policy = bmisset(&N->IFlags, knifMultiComputeRM) ? krnspOptimistic : krnspPessimistic;

  if (FoundUp && FoundDown)
    *State = (Policy == krnspPessimistic) ? knsDown : knsIdle;
  else if (FoundUp)
    *State = knsIdle;
  else if (FoundDown)
    *State = knsDown;
  else
    return FAILURE;
  return SUCCESS;
}

kbool_t KNodeCheckAllocation(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  for (const auto &[Name, TC] : N->JMap) {
    (void)TC;
    kjob_t *J = nullptr;
    if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == SUCCESS && J != nullptr &&
        (J->State == kjsStarting || J->State == kjsRunning))
      return TRUE;
  }
  return FALSE;
}

// TRUE when a pending or active system job of Type works on N.
static bool __KNodeHasPowerJob(const knode_t *N, KSystemJobTypeEnum Type)
{
  kjob_t *J = nullptr;
  return KNodeGetSysJob(N, Type, FALSE, &J) == SUCCESS;
}

kbool_t KNodeIsOn(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  return (N->PowerState == kpowOn && N->PowerSelectState == kpowOn &&
          !__KNodeHasPowerJob(N, ksjtPowerOn))
             ? TRUE
             : FALSE;
}

kbool_t KNodeIsOff(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  return (N->PowerState == kpowOff && N->PowerSelectState == kpowOff &&
          !__KNodeHasPowerJob(N, ksjtPowerOff))
             ? TRUE
             : FALSE;
}

kbool_t KNodeIsTurningOn(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  if (N->PowerState == kpowOff && N->PowerSelectState == kpowOn)
    return TRUE;
  return __KNodeHasPowerJob(N, ksjtPowerOn) ? TRUE : FALSE;
}

kbool_t KNodeIsTurningOff(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  if (N->PowerState == kpowOn && N->PowerSelectState == kpowOff)
    return TRUE;
  return __KNodeHasPowerJob(N, ksjtPowerOff) ? TRUE : FALSE;
}

kbool_t KNodeIsEligibleForGreenPool(const knode_t *N)
{
  if (N == nullptr)
    return FALSE;
  switch (N->State) {
  case knsIdle:
  case knsBusy:
  case knsActive:
  case knsReserved:
  case knsUnknown:
  case knsUp:
    break;
  default:
    return FALSE;
  }
  if (N->PowerState != kpowOn || N == KSched.GN)
    return FALSE;
  return (KNodeGetRsv(N, FALSE, KSched.Time + 600, nullptr) == SUCCESS) ? FALSE : TRUE;
}

// Preempts N's jobs for keyboard activity, once per episode; under the suspend policy the
// names of the suspended jobs replace KbdSuspendedJobList.
static void __KNodeKbdPreemptJobs(knode_t *N)
{
  bool Suspend = (KSched.PreemptPolicy == kppSuspend);
  if (Suspend)
    N->KbdSuspendedJobList.clear();
  // The job map is ordered by name; preemption may change it, so walk a copy of the names.
  std::vector<std::string> Names;
  for (const auto &[Name, TC] : N->JMap) {
    (void)TC;
    Names.push_back(Name);
  }
  for (const std::string &Name : Names) {
    kjob_t *J = nullptr;
    if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr)
      continue;
    char EMsg[KMAX_LINE] = "";
    int SC = 0;
    if (KRsvDirJobPreempt(J, nullptr, nullptr, nullptr, kppNONE, TRUE, nullptr, EMsg, &SC) ==
        FAILURE) {
      KLOGEVENT(KWM_KEYBOARD_ACTIVITY_PREEMPT_JOB);
      continue;
    }
    if (Suspend) {
      if (!N->KbdSuspendedJobList.empty())
        N->KbdSuspendedJobList += ',';
      N->KbdSuspendedJobList += Name;
    }
  }
}

// Resumes every job named in N's keyboard-suspended list and empties it.
static void __KNodeKbdResumeJobs(knode_t *N)
{
  std::string List;
  List.swap(N->KbdSuspendedJobList);
  size_t Pos = 0;
  while (Pos <= List.size()) {
    size_t End = List.find(',', Pos);
    if (End == std::string::npos)
      End = List.size();
    std::string Name = List.substr(Pos, End - Pos);
    Pos = End + 1;
    if (Name.empty())
      continue;
    kjob_t *J = nullptr;
    if (KJobDirFind(Name.c_str(), &J, kjsmBasic) == FAILURE || J == nullptr) {
      KLOG(3, fSTRUCT, klINFO, "could not locate job %s to restart\n", Name.c_str());
      continue;
    }
    KJobDirResume(J, nullptr, nullptr);
  }
}

int KNodeCheckKbdActivity(knode_t *N)
{
  if (N == nullptr)
    return FAILURE;
  const knode_t *D = KSched.DefaultN;
  KNodeKbdDetectPolicyEnum Policy = N->KbdDetectPolicy;
  if (Policy == knkdpNONE && D != nullptr)
    Policy = D->KbdDetectPolicy;
  long MinResume = N->MinResumeKbdIdleTime;
  if (MinResume <= 0 && D != nullptr)
    MinResume = D->MinResumeKbdIdleTime;
  double MinLoad = N->MinPreemptLoad;
  if (MinLoad < 0.0 && D != nullptr)
    MinLoad = D->MinPreemptLoad;

  if (Policy == knkdpNONE)
    return SUCCESS;

  if (N->KbdIdleTime <= MinResume && N->Load >= MinLoad) {
    if (Policy == knkdpPreempt && !bmisset(&N->IFlags, knifKbdDrainActive))
      __KNodeKbdPreemptJobs(N);

    std::string Load = std::to_string(N->Load);
    KLOG(3, fSTRUCT, klINFO, "setting node '%s' to state '%s' (idletime: %ld/load:  %s)\n",
         N->Name, KNodeState[knsDrained], N->KbdIdleTime, Load.c_str());
    bool Drained = true;
    if (N->State != knsDown && KNodeSetState(N, knsDrained, FALSE) == FAILURE) {
      KLOGEVENT(KWM_KEYBOARD_ACTIVITY_SET_NODE_STATE, KNodeState[knsDrained]);
      Drained = false;
    }
    if (Drained)
      bmset(&N->IFlags, knifKbdDrainActive);
    KLOG(3, fSTRUCT, klINFO, "kbd activity processed on node %s\n", N->Name);
  }

  if (N->KbdIdleTime > MinResume && bmisset(&N->IFlags, knifKbdDrainActive)) {
    bmunset(&N->IFlags, knifKbdDrainActive);
    if (Policy == knkdpPreempt)
      __KNodeKbdResumeJobs(N);
  }
  return SUCCESS;
}

int KNodeUpdateJobAttrList(knode_t *N) { return (N == nullptr) ? FAILURE : SUCCESS; }

int KNodeUpdateAttrList(knode_t *N) { return (N == nullptr) ? FAILURE : SUCCESS; }
