// Virtual machines: record, tables and life cycle (include/KVM.h).
#include "KVM.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "KBusDir.h"
#include "KCRes.h"
#include "KCache.h"
#include "KGEvent.h"
#include "KGEventProcess.h"
#include "KGMetric.h"
#include "KJobFind.h"
#include "KVC.h"
#include "KJobNodes.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeOS.h"
#include "KVMMigrate.h"
#include "KRM.h"
#include "KRMInitialize.h"
#include "KReqAttr.h"
#include "KRsv.h"
#include "KRsvJob.h"
#include "KRsvNL.h"
#include "KRsvStatus.h"
#include "KRsvTable.h"
#include "KVMTrans.h"
#include "KTrigDir.h"
#include "KUAction.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUKeyword.h"
#include "KULL.h"
#include "KUTime.h"
#include "KUTimer.h"
#include "KVMDir.h"
#include "KVMXML.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The live and completed tables, made on first use.
static khash_t *__KVMLive()
{
  // The table is created here rather than at start-up, so code that only reads tests
  // KSched.VMTable for null first, as KVMFind and KVMComplete do. Code that adds goes through this
  // function and never meets a null table.
  if (KSched.VMTable == nullptr)
    KSched.VMTable = new khash_t{};
  return KSched.VMTable;
}

static khash_t *__KVMCompleted()
{
  if (KSched.VMCompletedTable == nullptr)
    KSched.VMCompletedTable = new khash_t{};
  return KSched.VMCompletedTable;
}

// Destructor callback for entries of KNetworkAliasesHT. The table stores untyped pointers, so the
// cast back to kvoid_t is needed for delete to release the right type. Only the alias record goes;
// the VM that its Ptr names is left alone. A null entry counts as success.
static int __KVMFreeAlias(void **P)
{
  if (P != nullptr && *P != nullptr) {
    delete static_cast<kvoid_t *>(*P);
    *P = nullptr;
  }
  return SUCCESS;
}

// Takes every alias of V out of the alias table and frees V's alias list.
static void __KVMDropAliases(kvm_t *V)
{
  // The alias names are read from V's own list, so the table entries have to be removed before
  // KULLFree drops that list. In the other order there would be no names left to look up.
  kln_t *Iter = nullptr;
  while (KULLIterate(V->Aliases, &Iter) == SUCCESS) {
    if (Iter->Name == nullptr)
      continue;
    void *O = nullptr;
    // Only the entry that names this VM is ours to remove.
    if (KUHTGet(&KNetworkAliasesHT, Iter->Name, &O, nullptr) == SUCCESS && O != nullptr &&
        static_cast<kvoid_t *>(O)->Ptr == V)
      KUHTRemove(&KNetworkAliasesHT, Iter->Name, __KVMFreeAlias);
  }
  KULLFree(&V->Aliases, nullptr);
}

// These are the same four states that KVMPostUpdate counts as a vote for "up". Keep the two lists
// in step, since KVMSetState uses this one to decide when a VM has finished initializing.
static bool __KVMStateIsUp(KNodeStateEnum S)
{
  return S == knsIdle || S == knsBusy || S == knsActive || S == knsUp;
}

// Looks up the id in the live table first and then among the network aliases, so a real id wins
// over an alias of the same text. VP may be null when the caller only wants to know whether the
// name is taken. On failure *VP is null.
int KVMFind(const char *Id, kvm_t **VP)
{
  if (VP != nullptr)
    *VP = nullptr;
  if (Id == nullptr || Id[0] == '\0')
    return FAILURE;
  void *O = nullptr;
  if (KSched.VMTable != nullptr && KUHTGet(KSched.VMTable, Id, &O, nullptr) == SUCCESS &&
      O != nullptr) {
    if (VP != nullptr)
      *VP = static_cast<kvm_t *>(O);
    return SUCCESS;
  }
  if (KUHTGet(&KNetworkAliasesHT, Id, &O, nullptr) == FAILURE || O == nullptr)
    return FAILURE;
  const kvoid_t *A = static_cast<const kvoid_t *>(O);
  // The alias table can hold entries for other kinds of object. Without the type check the cast
  // below could treat one of those as a VM.
  if (A->PtrType != kxoxVM || A->Ptr == nullptr)
    return FAILURE;
  if (VP != nullptr)
    *VP = static_cast<kvm_t *>(A->Ptr);
  return SUCCESS;
}

// A completed VM is not found by KVMFind through the live table, because KVMComplete takes it out
// of there. Callers that accept either kind ask both functions, as KVMLoadCP does.
int KVMFindCompleted(const char *Id, kvm_t **VP)
{
  return KVMTableGet(KSched.VMCompletedTable, Id, VP);
}

// Creates a live VM or returns the one already there. An id that matches an existing VM, or an
// alias of one, is not an error: that VM comes back unchanged with SUCCESS, so the caller cannot
// tell from the result whether a record was made.
int KVMAdd(const char *Id, kvm_t **VP)
{
  if (VP != nullptr)
    *VP = nullptr;
  if (Id == nullptr || Id[0] == '\0')
    return FAILURE;
  kvm_t *V = nullptr;
  if (KVMFind(Id, &V) == SUCCESS) {
    if (VP != nullptr)
      *VP = V;
    return SUCCESS;
  }
  V = new (std::nothrow) kvm_t{};
  if (V == nullptr) {
    KLOG(3, fSTRUCT, klALERT, "cannot add VM child '%s' - no memory\n", Id);
    return FAILURE;
  }
  // Listing the record is the step that can fail, so it comes before the rest of the setup. On
  // failure nothing else refers to V yet and a plain delete is enough.
  if (KUHTAdd(__KVMLive(), Id, V, nullptr, nullptr) == FAILURE) {
    KLOG(3, fSTRUCT, klALERT, "cannot add VM child '%s' - global table full\n", Id);
    delete V;
    return FAILURE;
  }
  snprintf(V->VMID, sizeof(V->VMID), "%s", Id);
  KCResClear(&V->ARes);
  KCResClear(&V->CRes);
  KCResClear(&V->DRes);
  // A new VM is configured with one processor and has none available until something reports
  // otherwise.
  V->CRes.Procs = 1;
  V->ARes.Procs = 0;
  bmset(&V->Flags, kvmfCanMigrate);
  KGMetricCreate(&V->GMetric);
  // Publishes the record only after its id, resources and flags are filled in, so that the
  // transition sees a complete VM.
  KVMTransition(V);
  if (VP != nullptr)
    *VP = V;
  return SUCCESS;
}

// Writes the next unused "vm<number>" into VMID, which must have room for KMAX_NAME bytes. The
// counter moves on even for names that are skipped: with the counter at 4 and vm5 taken, the loop
// tries vm5, then vm6, and leaves the counter at 6.
int KVMGetUniqueID(char *VMID)
{
  if (VMID == nullptr)
    return FAILURE;
  for (;;) {
    // Checked before the increment, because adding one to the largest signed int is undefined
    // behaviour. Once this limit is reached, calls fail with an empty name.
    if (KSched.VMIDCounter == 0x7fffffff) {
      VMID[0] = '\0';
      return FAILURE;
    }
    KSched.VMIDCounter++;
    snprintf(VMID, KMAX_NAME, "vm%d", KSched.VMIDCounter);
    // A name counts as used if it belongs to a live VM, an alias, a completed VM or an entry in
    // KVMIDHT. Reusing a completed VM's id would make KVMComplete replace that older record later.
    if (KVMFind(VMID, nullptr) == SUCCESS || KVMFindCompleted(VMID, nullptr) == SUCCESS ||
        KUHTGet(&KVMIDHT, VMID, nullptr, nullptr) == SUCCESS)
      continue;
    return SUCCESS;
  }
}

// Moves the tracking job of V onto node N: allocation, task map and its reservation.
static void __KVMMoveTrackingJob(kvm_t *V, knode_t *N)
{
  kjob_t *J = V->TrackingJ;
  knl_t NL;
  // A node list of one entry: node N with a task count of 1, ended at index 1. The same list is
  // then used for the job, its first requirement, the task map and the new reservation, so that
  // they agree.
  KNLSetNodeAtIndex(&NL, 0, N);
  KNLSetTCAtIndex(&NL, 0, 1);
  KNLTerminateAtIndex(&NL, 1);
  bool RebuildRsv = false;
  if (J->Rsv != nullptr) {
    // The reservation's resources are given back while its node list still describes the old
    // placement. The reservation itself is released and rebuilt further down, after the job points
    // to the new node.
    KRsvDeallocateResources(J->Rsv, &J->Rsv->NL);
    RebuildRsv = true;
  }
  KJobRemoveFromNL(J);
  KJobSetAttr(J, kjaAllocNodeList, reinterpret_cast<void **>(&NL), kdfOther, kSet);
  if (J->Req[0] != nullptr)
    KReqSetAttr(J, J->Req[0], krqaAllocNodeList, reinterpret_cast<void **>(&NL), kdfOther, kSet);
  // The required host list is rewritten only if the job had one. Setting it otherwise would pin a
  // job that was free to run on other nodes.
  if (KNLCount(&J->ReqHList) > 0)
    KJobSetAttr(J, kjaReqHostList, reinterpret_cast<void **>(&NL), kdfOther, kSet);
  KJobSetAttr(J, kjaTaskMap, reinterpret_cast<void **>(&NL), kdfOther, kSet);
  if (RebuildRsv) {
    KJobReleaseRsv(J, TRUE, FALSE);
    // One list per requirement, ended by an empty one.
    std::vector<knl_t> Lists(KMAX_NL_PER_JOB);
    Lists[0] = NL;
    KRsvJCreate(J, Lists.data(), static_cast<long>(J->StartTime), kjrActiveJob, nullptr, FALSE);
  }
}

// Moves V to node N, or detaches it when N is null. A call that names the current parent succeeds
// without touching the update time or the tracking job.
int KVMSetParent(kvm_t *V, knode_t *N)
{
  if (V == nullptr)
    return FAILURE;
  if (V->N == N)
    return SUCCESS;
  if (N != nullptr) {
    kln_t *Hit = nullptr;
    // An entry with this id on the target node blocks the move, even if it belongs to a different
    // record. Nothing has been changed at this point, so V stays with its old parent.
    if (KULLCheck(N->VMList, V->VMID, &Hit) == SUCCESS) {
      KLOG(3, fSTRUCT, klALERT,
           "cannot add VM '%s' to node '%s' vmlist - VM already exists on node\n", V->VMID,
           N->Name);
      return FAILURE;
    }
    if (KULLAdd(&N->VMList, V->VMID, V, nullptr, nullptr) == FAILURE) {
      KLOG(3, fSTRUCT, klALERT, "cannot add VM '%s' to node '%s' vmlist\n", V->VMID, N->Name);
      return FAILURE;
    }
  }
  // The old node's entry is removed only after the new one was added. If the add fails, V is still
  // listed where it was and V->N still agrees with that list.
  knode_t *Old = V->N;
  V->N = N;
  if (Old != nullptr)
    KULLRemove(&Old->VMList, V->VMID, nullptr);
  if (V->TrackingJ != nullptr && N != nullptr)
    __KVMMoveTrackingJob(V, N);
  V->UpdateTime = KSched.Time;
  return SUCCESS;
}

// Derives one state from the reports of the resource managers by vote: each up state adds one,
// each down or draining state takes one away. Two up and one down give 1, so idle; one of each
// gives 0, so unknown. The result is written directly, without the event or time stamp of
// KVMSetState.
int KVMPostUpdate(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  int Sum = 0;
  for (int I = 0; I < KMAX_RM && I < KMAX_NODE_RM; I++) {
    if (KRM[I].Name[0] == '\0')
      break;
    if (KRMIsReal(&KRM[I]) == FALSE)
      continue;
    switch (V->RMState[I]) {
    case knsIdle:
    case knsBusy:
    case knsActive:
    case knsUp: Sum++; break;
    case knsDown:
    case knsDrained:
    case knsDraining:
    case knsFlush: Sum--; break;
    default: break;
    }
  }
  V->State = (Sum > 0) ? knsIdle : (Sum < 0) ? knsDown : knsUnknown;
  return SUCCESS;
}

// Sets the state from the enum or, if StateText is given, from the text, which then overrides the
// State argument. Unknown text fails before anything changes. Setting the current state again
// succeeds without a new time stamp or a trigger event.
int KVMSetState(kvm_t *V, KNodeStateEnum State, const char *StateText)
{
  if (V == nullptr)
    return FAILURE;
  if (StateText != nullptr) {
    int I = 0;
    for (I = 0; KNodeState[I] != nullptr; I++)
      if (strcasecmp(KNodeState[I], StateText) == 0)
        break;
    if (KNodeState[I] == nullptr)
      return FAILURE;
    State = static_cast<KNodeStateEnum>(I);
  }
  // knsNONE is accepted as a way to clear the state, while values below it or from knsLAST on are
  // refused.
  if (State <= knsNONE || State >= knsLAST) {
    if (State != knsNONE)
      return FAILURE;
  }
  if (V->State == State)
    return SUCCESS;
  V->State = State;
  V->StateMTime = KSched.Time;
  KTrigDirReportEvent(V, V->VMID, kxoxVM, ktetModify, KSched.Time, FALSE);
  if (__KVMStateIsUp(State))
    bmunset(&V->Flags, kvmfInitializing);
  return SUCCESS;
}

int KVMUpdate(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  // The start time is recorded once, at the first update that finds the VM idle or active. The age
  // used for the time-to-live counts from here; with a start of 1000 and a limit of 3600 the
  // warning is due at time 4600.
  if (V->StartTime == 0 && (V->State == knsIdle || V->State == knsActive))
    V->StartTime = KSched.Time;
  const long Age = static_cast<long>(KSched.Time) - static_cast<long>(V->StartTime);
  if (V->EffectiveTTL > 0 && V->StartTime != 0 && Age >= V->EffectiveTTL &&
      bmisset(&V->Flags, kvmfDestroyPending) == FALSE &&
      bmisset(&V->Flags, kvmfDestroyed) == FALSE &&
      bmisset(&V->IFlags, kvmifDeletedByTTL) == FALSE &&
      bmisset(&V->IFlags, kvmifTTLWarned) == FALSE) {
    // Once per crossing: repeating it at every report would grow the node's messages
    // without bound. A change of the time-to-live clears the flag.
    char Duration[64];
    KULToTString(V->EffectiveTTL, Duration);
    // The duration text can begin with padding blanks, which are skipped so that the message reads
    // "(1:00:00)" and not "(   1:00:00)".
    const char *D = Duration;
    while (*D == ' ')
      D++;
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "WARNING:  VM '%s' has reached TTL (%s).  Must be removed manually.\n",
             V->VMID, D);
    KLOGEVENT(KWM_VM_EXCEED_TTL, V->VMID, D, KLogExtra(V->VMID));
    if (V->N != nullptr)
      KMBAdd(&V->N->MB, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
    bmset(&V->IFlags, kvmifTTLWarned);
  }
  // An operating system already known is kept. The one requested by the tracking job only fills
  // the gap.
  if (V->ActiveOS == 0 && V->TrackingJ != nullptr && V->TrackingJ->Req[0] != nullptr &&
      V->TrackingJ->Req[0]->Opsys != 0)
    V->ActiveOS = V->TrackingJ->Req[0]->Opsys;
  return SUCCESS;
}

int KVMAddRM(kvm_t *V, krm_t *R)
{
  if (V == nullptr || R == nullptr)
    return FAILURE;
  int I = 0;
  // Searches and appends in one pass: the list ends at the first null, so R is either met on the
  // way or stored there. Adding the same manager twice changes nothing.
  for (I = 0; I < KMAX_RM; I++) {
    if (V->RMList[I] == R)
      break;
    if (V->RMList[I] == nullptr) {
      V->RMList[I] = R;
      V->RMList[I + 1] = nullptr;
      break;
    }
  }
  if (I >= KMAX_RM)
    return FAILURE;
  if (V->RM == nullptr)
    V->RM = R;
  return SUCCESS;
}

// Records the event on the VM each time, but processes it at most once per re-arm period. With a
// last time of 1000 and a re-arm of 300, a report at 1200 only refreshes severity and message,
// while one at 1300 is processed and moves the time on.
int KVMAddGEvent(kvm_t *V, const char *GEvent, int Severity, const char *Msg)
{
  if (V == nullptr || GEvent == nullptr || GEvent[0] == '\0')
    return FAILURE;
  if (KGEventAddDesc(GEvent) == FAILURE)
    return FAILURE;
  if (V->GEventsList == nullptr)
    V->GEventsList = new kgevent_list_t{};
  kgevent_obj_t *E = nullptr;
  if (KGEventGetOrAddItem(GEvent, V->GEventsList, &E) == FAILURE || E == nullptr)
    return FAILURE;
  kgevent_desc_t *D = nullptr;
  KGEventGetDescInfo(GEvent, &D);
  E->Severity = Severity;
  E->GEventMsg = (Msg != nullptr) ? Msg : "";
  if (D != nullptr && E->GEventMTime + D->GEventReArm > static_cast<unsigned long>(KSched.Time))
    return SUCCESS;
  // The time is stored before processing, so an event whose processing fails still starts a new
  // re-arm period.
  E->GEventMTime = KSched.Time;
  if (KGEventProcessGEvent(-1, kxoxVM, V->VMID, GEvent, krelGEvent, Msg) == FAILURE) {
    KLOGEVENT(KWM_PROCESS_EVENT);
    return FAILURE;
  }
  return SUCCESS;
}

int KVMClearGEvents(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  if (V->GEventsList != nullptr)
    KGEventFreeItemList(V->GEventsList, TRUE, nullptr);
  return SUCCESS;
}

int KVMActionFromXML(kvm_t *V, const kxml_t *E)
{
  if (V == nullptr || E == nullptr)
    return FAILURE;
  char Id[KMAX_LINE];
  if (KXMLGetAttr(E, "id", nullptr, Id, sizeof(Id)) == FAILURE || Id[0] == '\0')
    return FAILURE;
  return KULLAdd(&V->Action, Id, nullptr, nullptr, nullptr);
}

// Replaces the whole set of variables. The element name is checked before the clear, so a wrong
// element leaves the old set intact. Children without a name are skipped, a missing value becomes
// an empty string, and for a repeated name the last one wins.
int KVMVarsFromXML(kvm_t *V, const kxml_t *E)
{
  if (V == nullptr || E == nullptr || E->Name == nullptr || strcasecmp(E->Name, "Variables") != 0)
    return FAILURE;
  V->Variables.clear();
  int CTok = -1;
  kxml_t *C = nullptr;
  while (KXMLGetChildCI(E, "Variable", &CTok, &C) == SUCCESS) {
    char Name[KMAX_LINE];
    if (KXMLGetAttr(C, "name", nullptr, Name, sizeof(Name)) == FAILURE || Name[0] == '\0')
      continue;
    V->Variables[Name] = (C->Val != nullptr) ? C->Val : "";
  }
  return SUCCESS;
}

// Restores a VM from a checkpoint line of the form "type id time <xml>". With V null the VM is
// created if needed; with V set, only VMs already known as live or completed are updated, and an
// unknown one is skipped with SUCCESS.
int KVMLoadCP(kvm_t *V, const char *Line)
{
  if (Line == nullptr)
    return FAILURE;
  // Bounded to 63 characters: the fields hold 64 bytes with the terminator.
  char Type[KMAX_NAME];
  char Id[KMAX_NAME];
  long When = 0;
  if (sscanf(Line, "%63s %63s %ld", Type, Id, &When) != 3)
    return FAILURE;
  // Old records are ignored rather than reported: with an expiration of 600, a line written at
  // 1000 is skipped from time 1601 on.
  if (static_cast<long>(KSched.Time) - When > KCP.CPExpirationTime)
    return SUCCESS;
  const char *X = strchr(Line, '<');
  if (X == nullptr)
    return FAILURE;
  kvm_t *Target = nullptr;
  if (V != nullptr) {
    if (KVMFind(Id, &Target) == FAILURE && KVMFindCompleted(Id, &Target) == FAILURE) {
      KLOG(7, fCKPT, klTRACE3, "VM '%s' no longer detected\n", Id);
      return SUCCESS;
    }
  } else if (KVMAdd(Id, &Target) == FAILURE) {
    return FAILURE;
  }
  kxml_t *E = nullptr;
  int rc = KXMLFromLocalString(&E, X);
  if (rc == SUCCESS)
    rc = KVMFromXML(Target, E);
  KXMLDestroyE(&E);
  if (rc == FAILURE) {
    if (V == nullptr)
      KVMDestroy(&Target, nullptr);
    return FAILURE;
  }
  if (V != nullptr)
    return SUCCESS;
  if (bmisset(&Target->Flags, kvmfCompleted) == TRUE) {
    bmunset(&Target->Flags, kvmfCompleted); // KVMComplete sets it again once moved
    KVMComplete(Target);
  } else {
    void *O = nullptr;
    // KVMAdd normally listed the VM already, so the add runs only if the id is not in the live
    // table.
    if (KUHTGet(__KVMLive(), Id, &O, nullptr) == FAILURE)
      KUHTAdd(__KVMLive(), Id, Target, nullptr, nullptr);
  }
  Target->UpdateTime = KSched.Time;
  return SUCCESS;
}

// Moves V from the live to the completed table and cuts its ties to the node, tracking job,
// aliases and parent collections. The record itself survives, so pointers to V stay valid, unlike
// after KVMDestroy.
int KVMComplete(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  // Both notices go out first, while V still has its node, job and aliases.
  KBusDirSendEvent(KLogGetMessageTopic(KWM_VM_DESTROY), KLogGetMessageCode(KWM_VM_DESTROY),
                   KLogGetMessageFormat(KWM_VM_DESTROY), __FILE_NAME__, __func__, __LINE__,
                   V->VMID, V);
  KLOGEVENT(KWM_VM_DESTROY, V->VMID, KLogExtra(V->VMID));
  khash_t *C = __KVMCompleted();
  void *Old = nullptr;
  if (KUHTGet(C, V->VMID, &Old, nullptr) == SUCCESS && Old != V) {
    // An earlier record of the same id is replaced; it is released here.
    kvm_t *OldV = static_cast<kvm_t *>(Old);
    // The old record leaves the table before it is destroyed, so the slot is free for V.
    // KVMDestroy compares pointers before removing a table entry, which is why the live entry of V
    // under the same id survives this.
    KUHTRemove(C, V->VMID, nullptr);
    KVMDestroy(&OldV, nullptr);
  }
  if (KUHTGet(C, V->VMID, nullptr, nullptr) == FAILURE &&
      KUHTAdd(C, V->VMID, V, nullptr, nullptr) == FAILURE)
    return FAILURE;
  V->TrackingJ = nullptr;
  if (V->N != nullptr)
    KVMSetParent(V, nullptr);
  __KVMDropAliases(V);
  if (V->ParentVCs != nullptr)
    KVCRemoveObjectParentVCs(V, kxoxVM);
  void *O = nullptr;
  if (KSched.VMTable != nullptr && KUHTGet(KSched.VMTable, V->VMID, &O, nullptr) == SUCCESS &&
      O == V)
    KUHTRemove(KSched.VMTable, V->VMID, nullptr);
  KUHTRemove(&KVMIDHT, V->VMID, nullptr);
  bmset(&V->Flags, kvmfCompleted);
  if (KSched.Shutdown == FALSE)
    KCacheRemoveVM(V->VMID);
  return SUCCESS;
}

// Puts a completed VM back in the live table. The add comes first, so that a failure leaves it
// listed as completed. The node, aliases and tracking job dropped by KVMComplete are not restored
// here.
int KVMUncomplete(kvm_t *V)
{
  if (V == nullptr)
    return FAILURE;
  if (KUHTAdd(__KVMLive(), V->VMID, V, nullptr, nullptr) == FAILURE)
    return FAILURE;
  if (KSched.VMCompletedTable != nullptr)
    KUHTRemove(KSched.VMCompletedTable, V->VMID, nullptr);
  bmunset(&V->Flags, kvmfCompleted);
  return SUCCESS;
}

// Releases only the OS list and the record. Tables, node lists and aliases would keep pointing to
// freed memory, so code outside goes through KVMDestroy, which clears those links and then calls
// this.
int KVMFree(kvm_t **VP)
{
  if (VP == nullptr || *VP == nullptr)
    return SUCCESS;
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s)\n", __func__, (*VP)->VMID);
  kvm_t *V = *VP;
  KNodeFreeOSList(&V->OSList);
  delete V;
  *VP = nullptr;
  return SUCCESS;
}

// Unlinks V from whatever still refers to it, then frees it and sets *VP to null. A null VM counts
// as success. The id is needed for most lookups on the way, so the record is freed last.
int KVMDestroy(kvm_t **VP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (VP == nullptr || *VP == nullptr)
    return SUCCESS;
  kvm_t *V = *VP;
  bmset(&V->Flags, kvmfDeleted);
  if (V->ParentVCs != nullptr)
    KVCRemoveObjectParentVCs(V, kxoxVM);
  KULLFree(&V->ParentVCs, nullptr);
  KUFreeActionTable(&V->Action, TRUE);
  if (V->GEventsList != nullptr) {
    KGEventFreeItemList(V->GEventsList, TRUE, nullptr);
    delete V->GEventsList;
    V->GEventsList = nullptr;
  }
  __KVMDropAliases(V);
  KVMSetParent(V, nullptr);
  // Both tables are tried, because V may be in either one. The pointer comparison protects another
  // record that has the same id in the other table.
  for (khash_t *T : {KSched.VMTable, KSched.VMCompletedTable}) {
    void *O = nullptr;
    if (T != nullptr && KUHTGet(T, V->VMID, &O, nullptr) == SUCCESS && O == V)
      KUHTRemove(T, V->VMID, nullptr);
  }
  KUHTRemove(&KVMIDHT, V->VMID, nullptr);
  KRsvCheckStatus(nullptr);
  KGMetricFree(&V->GMetric);
  if (V->T != nullptr) {
    KTListDirClearObject(V->T, TRUE);
    KTListDirDestroy(&V->T);
  }
  if (!V->OutOfBandRsv.empty()) {
    // The reservation is looked up by its stored name and not by pointer, so one that has already
    // gone is simply not found.
    krsv_t *R = nullptr;
    if (KRsvFind(V->OutOfBandRsv.c_str(), &R) == SUCCESS && R != nullptr)
      KRsvDestroy(&R, TRUE);
    V->OutOfBandRsv.clear();
  }
  V->NetAddr.clear();
  if (KSched.Shutdown == FALSE)
    KCacheRemoveVM(V->VMID);
  return KVMFree(VP);
}

int KVMListDestroy(kln_t *L)
{
  if (L == nullptr)
    return FAILURE;
  // Destroying a VM edits the node list it came from: work on a copy.
  std::vector<kvm_t *> Copy;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  while (KULLIteratePayload(L, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      Copy.push_back(static_cast<kvm_t *>(P));
  for (kvm_t *V : Copy)
    KVMDestroy(&V, nullptr);
  return SUCCESS;
}

int KVMHashFree(khash_t *T)
{
  if (T == nullptr || KUHTIsInitialized(T) == FALSE || KUHTIsEmpty(T) == TRUE)
    return SUCCESS;
  // The records are collected before the first one is destroyed, because KVMDestroy removes
  // entries and would disturb an iteration in progress.
  std::vector<kvm_t *> All;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  void *O = nullptr;
  while (KUHTIterate(T, nullptr, &O, nullptr, &Iter) == SUCCESS)
    if (O != nullptr)
      All.push_back(static_cast<kvm_t *>(O));
  for (kvm_t *V : All) {
    // Records of another table are taken out here so the destructor finds only this one.
    KUHTRemove(T, V->VMID, nullptr);
    KVMDestroy(&V, nullptr);
  }
  KAssert(KUHTIsEmpty(T) == TRUE ? 1 : 0, "VM hash should have been cleared", __func__, __LINE__);
  KUHTFree(T, FALSE, nullptr);
  return SUCCESS;
}

kbool_t KVMIsDestroyed(const kvm_t *V)
{
  if (V == nullptr)
    return FALSE;
  return (bmisset(&V->Flags, kvmfDestroyPending) == TRUE ||
          bmisset(&V->Flags, kvmfDestroyed) == TRUE || bmisset(&V->Flags, kvmfDeleted) == TRUE)
             ? TRUE
             : FALSE;
}

kbool_t KVMCanRemove(const kvm_t *V, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (V == nullptr)
    return FALSE;
  if (bmisset(&V->Flags, kvmfDestroyPending) == TRUE || bmisset(&V->Flags, kvmfDestroyed) == TRUE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "VM is already deleted or pending deletion");
    return FALSE;
  }
  kjob_t *J = nullptr;
  // A local copy of the list head is passed, so the search can move the pointer without changing
  // V->Action.
  kln_t *Action = V->Action;
  if (KUCheckAction(&Action, ksjtGeneric, &J) == SUCCESS && KVMJobIsVMMigrate(J) == TRUE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "VM is currently being migrated");
    return FALSE;
  }
  return TRUE;
}

// Asks the resource manager to destroy the VM and marks it as pending; the record stays in the
// tables. If the request fails, the flags are untouched and the call can be repeated.
int KVMRemove(kvm_t *V, const char *OpID, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s)\n", __func__, (V != nullptr) ? V->VMID : "NULL");
  if (V == nullptr)
    return FAILURE;
  if (V->N == nullptr) {
    // The request names the parent node; without one there is nobody to ask.
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "VM has no node");
    return FAILURE;
  }
  kjob_t *J = nullptr;
  // An operation id that matches no job is logged and left out of the request. It does not stop
  // the removal.
  if (OpID != nullptr && OpID[0] != '\0' && KJobFind(OpID, &J, kjsmExtended) == FAILURE) {
    KLOG(7, fSTRUCT, klTRACE3, "could not find job '%s' for removing VM\n", OpID);
    J = nullptr;
  }
  char Msg[KMAX_LINE];
  if (KVMCanRemove(V, Msg) == FALSE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "%s", Msg);
    return FAILURE;
  }
  // Built whole: a request cut short would name another machine or drop the operation id.
  std::string Request = std::string(V->N->Name) + ":" + V->VMID;
  if (J != nullptr)
    Request += std::string(" operationid=") + J->Name;
  krm_t *R = (KSched.ProvRM != nullptr) ? KSched.ProvRM : V->N->RM;
  int SC = 0;
  const int rc = KRMSystemModify(R, "node:destroy", nullptr, TRUE, Request.data(), kfmNONE, EMsg,
                                  &SC);
  if (rc == SUCCESS) {
    // From here on KVMCanRemove refuses the VM, which prevents a second request, and clearing the
    // migration flag keeps it from being moved while it goes away.
    bmset(&V->Flags, kvmfDestroyPending);
    bmunset(&V->Flags, kvmfCanMigrate);
  }
  return rc;
}

bool KNodeHasVMs(const knode_t *N)
{
  if (N == nullptr)
    return false;
  kln_t *Iter = nullptr;
  void *P = nullptr;
  // Entries without a VM pointer do not count, so a list that is not empty can still yield false.
  while (KULLIteratePayload(N->VMList, &Iter, &P) == SUCCESS)
    if (P != nullptr)
      return true;
  return false;
}

// Returns the tables, aliases, ids and counter to their initial state. VM records are not run
// through KVMDestroy here; KVMFreeTables is the one that releases them.
void KVMReset()
{
  for (khash_t **TP : {&KSched.VMTable, &KSched.VMCompletedTable}) {
    if (*TP != nullptr) {
      KUHTFree(*TP, FALSE, nullptr);
      delete *TP;
      *TP = nullptr;
    }
  }
  KUHTFree(&KNetworkAliasesHT, TRUE, __KVMFreeAlias);
  // The two global tables are objects, not pointers, so they are reset to a blank value and can be
  // filled again. The tables in KSched are deleted instead and made anew on first use.
  KNetworkAliasesHT = khash_t{};
  KUHTFree(&KVMIDHT, FALSE, nullptr);
  KVMIDHT = khash_t{};
  KSched.VMIDCounter = 0;
}

void KVMFreeTables()
{
  // Shut-down: each machine is released with everything it holds; the cache keeps its
  // copies (KVMDestroy exports no removals while KSched.Shutdown is set).
  for (khash_t **TP : {&KSched.VMTable, &KSched.VMCompletedTable}) {
    if (*TP == nullptr)
      continue;
    KVMHashFree(*TP);
    delete *TP;
    *TP = nullptr;
  }
}
