// The node table: slots, name hash, retired dynamic nodes, node numbers; node creation,
// revival, retirement, removal, destruction, state, lookup and name forms.
#include "KNode.h"
#include "KVMDir.h"
#include "KNodeJob.h"
#include "KNodeREStamp.h"
#include "KNodeOC.h"
#include "KNodeShow.h"
#include "KNodeTC.h"
#include "KNodeStatus.h"
#include "KNodeTableEnd.h"
#include "KNodeTrans.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <regex>
#include <string>

#include "KCache.h"
#include "KCredDir.h"
#include "KGEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KNodeStat.h"
#include "KObjectEvent.h"
#include "KPar.h"
#include "KParTotals.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KSysLoopDir.h"
#include "KUArray.h"
#include "KNodeAttr.h"
#include "KNodeCfg.h"
#include "KNodeFeature.h"
#include "KNodeOS.h"
#include "KNodeXLoad.h"
#include "KNodeXML.h"
#include "KNPrio.h"
#include "KTrigDir.h"
#include "KUAction.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KULL.h"
#include "KVCDir.h"

const char *const KNodeDestroyPolicy[] = {"NONE", "ADMIN", "DRAIN", "HARD", "SOFT", nullptr};
const char *const KDNRetireReason[] = {
    "NONE", "node removed due to expired TTL",
    "node removed because the RM did not report it in the cluster query",
    "node removed by knodectl -d", nullptr};

static_assert(sizeof(KNodeDestroyPolicy) / sizeof(KNodeDestroyPolicy[0]) == kndpLAST + 1);
static_assert(sizeof(KDNRetireReason) / sizeof(KDNRetireReason[0]) == kdnrrLAST + 1);

namespace {
knode_t **__Table = nullptr;  // owned array of __Slots record pointers; null = free slot
int __Slots = 0;              // slots of __Table
int __End = 0;                // one past the highest filled slot: every slot from it on is free
int *__NodeIndex = nullptr;   // owned: node number -> slot (-1 = none); __IndexSize entries
int __IndexSize = 0;
unsigned long __Gen = 0;      // KNodeTableGeneration: moves at every slot filled or emptied
khash_t __IdHT{};             // KNodeIdHT: name -> slot + 1 (stored in the object pointer)
std::map<std::string, knode_t *> __OldNodes; // retired dynamic nodes by exact name; owned
// The main thread alone changes __OldNodes, under this lock, and reads it without it; the
// object-cache thread asks whether a name is retired (KNodeOldTableFindNode) under the lock.
// The count lets that question skip the lock while nothing is retired.
std::mutex __OldNodesMtx;
std::atomic<size_t> __OldNodeCount{0};

void __OldNodesSet(const std::string &Name, knode_t *N)
{
  std::lock_guard<std::mutex> Lock(__OldNodesMtx);
  __OldNodes[Name] = N;
  __OldNodeCount.store(__OldNodes.size(), std::memory_order_release);
}

void __OldNodesErase(std::map<std::string, knode_t *>::iterator It)
{
  std::lock_guard<std::mutex> Lock(__OldNodesMtx);
  __OldNodes.erase(It);
  __OldNodeCount.store(__OldNodes.size(), std::memory_order_release);
}
} // namespace

static bool __CI() { return KSched.NodeNameCaseInsensitive == TRUE; }

static bool __SameName(const char *A, const char *B)
{
  return (__CI() ? strcasecmp(A, B) : strcmp(A, B)) == 0;
}

static void *__SlotObject(int Slot) { return reinterpret_cast<void *>((intptr_t)Slot + 1); }

// The slot a hash entry for Name holds; -1 when none.
static int __HashGet(const char *Name)
{
  void *O = nullptr;
  int rc = __CI() ? KUHTGetCI(&__IdHT, Name, &O, nullptr) : KUHTGet(&__IdHT, Name, &O, nullptr);
  return (rc == SUCCESS) ? (int)(reinterpret_cast<intptr_t>(O) - 1) : -1;
}

// Files Name -> Slot. FAILURE when the key (cut or folded by the hash) already belongs to
// another live record: overwriting it would lose that node.
static int __HashInsert(const char *Name, int Slot)
{
  int Old = __HashGet(Name);
  if (Old >= 0 && Old != Slot && Old < __Slots && __Table[Old] != nullptr &&
      !__SameName(__Table[Old]->Name, Name))
    return FAILURE;
  return __CI() ? KUHTAddCI(&__IdHT, Name, __SlotObject(Slot), nullptr, nullptr)
                : KUHTAdd(&__IdHT, Name, __SlotObject(Slot), nullptr, nullptr);
}

// Drops Name's hash entry when it points at Slot (another node's entry is left alone).
static void __HashRemove(const char *Name, int Slot)
{
  if (__HashGet(Name) != Slot)
    return;
  if (__CI())
    KUHTRemoveCI(&__IdHT, Name, nullptr);
  else
    KUHTRemove(&__IdHT, Name, nullptr);
}

// Empties Slot; the end falls back past any free slots below it.
static void __ClearSlot(int Slot)
{
  __Table[Slot] = nullptr;
  __Gen++;
  if (Slot + 1 == __End)
    while (__End > 0 && __Table[__End - 1] == nullptr)
      __End--;
}

// Records N's node number in the node-number map.
static void __IndexSet(const knode_t *N)
{
  if (N->NodeIndex >= 0 && N->NodeIndex < __IndexSize)
    __NodeIndex[N->NodeIndex] = N->Index;
}

static void __IndexClear(const knode_t *N)
{
  if (N->NodeIndex >= 0 && N->NodeIndex < __IndexSize && __NodeIndex[N->NodeIndex] == N->Index)
    __NodeIndex[N->NodeIndex] = -1;
}

// Takes N out of its slot (when it is there) with its hash and node-number entries.
static void __Unslot(knode_t *N, const char *Name)
{
  if (N->Index >= 0 && N->Index < __Slots && __Table[N->Index] == N) {
    __IndexClear(N);
    __HashRemove(Name, N->Index);
    __ClearSlot(N->Index);
  }
}

static void __SetName(knode_t *N, const char *Name) { KUStrCpy(N->Name, Name, sizeof(N->Name)); }

// -- the table

int KNodeTableAllocate(int MaxNode)
{
  if (MaxNode <= 0 || MaxNode > (INT32_MAX - 512) / 4)
    return FAILURE;
  if (MaxNode == __Slots && __Table != nullptr)
    return SUCCESS;
  for (int I = MaxNode; I < __Slots; I++) {
    if (__Table[I] != nullptr) {
      KLOG(0, fSTRUCT, klERROR,
           "cannot shrink the node table to %d slots: node '%s' holds slot %d\n", MaxNode,
           __Table[I]->Name, I);
      return FAILURE;
    }
  }
  auto **T = static_cast<knode_t **>(calloc((size_t)MaxNode, sizeof(knode_t *)));
  int IndexSize = 4 * MaxNode + 512;
  auto *NI = static_cast<int *>(malloc((size_t)IndexSize * sizeof(int)));
  if (T == nullptr || NI == nullptr) {
    free(T);
    free(NI);
    return FAILURE;
  }
  for (int I = 0; I < IndexSize; I++)
    NI[I] = -1;
  // Records keep their slots; the mark only falls to the highest slot still filled.
  int High = 0;
  for (int I = 0; I < __Slots && I < MaxNode; I++) {
    T[I] = __Table[I];
    if (T[I] != nullptr) {
      High = I;
      if (T[I]->NodeIndex >= 0 && T[I]->NodeIndex < IndexSize)
        NI[T[I]->NodeIndex] = I;
    }
  }
  free(__Table);
  free(__NodeIndex);
  __Table = T;
  __Gen++;
  __Slots = MaxNode;
  __End = 0;
  for (int I = 0; I < MaxNode; I++)
    if (T[I] != nullptr)
      __End = I + 1;
  __NodeIndex = NI;
  __IndexSize = IndexSize;
  KSched.M[kxoNode] = MaxNode;
  KSched.JobMaxNodeCount = MaxNode;
  KSched.NodeTableIndexHighWaterMark = High;
  return SUCCESS;
}

void KNodeTableFree()
{
  for (int I = 0; I < __Slots; I++) {
    if (__Table[I] != nullptr) {
      knode_t *N = __Table[I];
      __Table[I] = nullptr;
      __Gen++;
      if (KSched.GN == N)
        KSched.GN = nullptr;
      KNodeDestroy(&N);
    }
  }
  KSched.NodeTableIndexHighWaterMark = 0;
  free(__Table);
  free(__NodeIndex);
  __Table = nullptr;
  __NodeIndex = nullptr;
  __Slots = 0;
  __End = 0;
  __IndexSize = 0;
  KUHTFree(&__IdHT, FALSE, nullptr);
}

void KNodeOldTableFree()
{
  std::map<std::string, knode_t *> Old;
  {
    std::lock_guard<std::mutex> Lock(__OldNodesMtx);
    Old.swap(__OldNodes);
    __OldNodeCount.store(0, std::memory_order_release);
  }
  for (auto &E : Old)
    KNodeDestroy(&E.second);
}

void KNodeTableReset()
{
  KNodeTableFree();
  KNodeOldTableFree();
  KRackReset();
  KNodeTableAllocate((KSched.M[kxoNode] > 0) ? KSched.M[kxoNode] : KNODE_TABLE_DEFAULT);
}

void KNodeRegister()
{
  static const knodedir_t D = {KNodeFind,
                               KNodeAdd,
                               KNodeTableGet,
                               KNodeTableAllocate,
                               KNodeOldTableFindNode,
                               KNodeSetState,
                               KNodeGetTC,
                               KNodeResetOvercommitThresholds,
                               KNodeTransition,
                               KNodeTransitionFree,
                               KNodeTransitionFitsConstraintList,
                               KNodeTransitionAToString,
                               KNodeSetAttr,
                               KNodeFeaturesFromString,
                               KNodeProcessConfig,
                               KNodeLoadConfig,
                               KNodeToString,
                               KNodeLoadCP,
                               KNodeToWikiString,
                               KNodeCheckStatus,
                               KNodeShowRsv,
                               KImageLoadConfig,
                               KNodeUpdateProfileStats,
                               KNodeUpdatePSUsage,
                               KNodeProcessName};
  KNodeDirSet(&D);
  KNodeDirSetEnd(KNodeTableEnd);
  KSysNodeCopyRun = KNodeStatusCopyRun;
}

knode_t *KNodeTableGet(int Index)
{
  return (Index >= 0 && Index < __Slots) ? __Table[Index] : nullptr;
}

int KNodeTableSlots() { return __Slots; }

int KNodeTableEnd() { return __End; }

int KNodeTableSize()
{
  int C = 0;
  for (int I = 0; I < __Slots; I++)
    C += (__Table[I] != nullptr) ? 1 : 0;
  return C;
}

int KNodeIndexGet(int NodeIndex)
{
  return (NodeIndex >= 0 && NodeIndex < __IndexSize) ? __NodeIndex[NodeIndex] : -1;
}

kbool_t KNodePtrIsValid(const knode_t *N)
{
  if (N == nullptr || N == reinterpret_cast<const knode_t *>(1))
    return FALSE;
  return (N->Name[0] != '\0' && N->Name[0] != '\1') ? TRUE : FALSE;
}

int node_iter::get_next(knode_t **NP)
{
  if (NP == nullptr)
    return FAILURE;
  *NP = nullptr;
  if (Pos >= __Slots)
    return FAILURE;
  for (; Pos <= KSched.NodeTableIndexHighWaterMark && Pos < __Slots; Pos++) {
    knode_t *N = __Table[Pos];
    if (N != nullptr && N->Name[0] != '\0') {
      *NP = N;
      Pos++;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KNodeTableAddNode(knode_t *N)
{
  if (N == nullptr || __Table == nullptr)
    return FAILURE;
  if (N->TTL != 0 && N->TTL < (unsigned long)KSched.Time) {
    KLOG(5, fSTRUCT, klTRACE2, "Dynamic node %s not added due to expired TTL %lu\n", N->Name,
         N->TTL);
    return FAILURE;
  }
  int Slot = 0;
  while (Slot < __Slots && __Table[Slot] != nullptr)
    Slot++;
  if (Slot >= __Slots) {
    KLOGEVENT(KWM_MAX_NODES_EXCEEDED);
    if (KSched.OFOID[kxoNode] == nullptr)
      KSched.OFOID[kxoNode] = strdup(N->Name);
    return FAILURE;
  }
  // A fresh record taking a retired node's name ends that retired record.
  auto It = __OldNodes.find(N->Name);
  if (It != __OldNodes.end()) {
    knode_t *Old = It->second;
    __OldNodesErase(It);
    if (Old != N)
      KNodeDestroy(&Old);
  }
  __Table[Slot] = N;
  __Gen++;
  __End = std::max(__End, Slot + 1);
  N->Index = Slot;
  if (Slot > KSched.NodeTableIndexHighWaterMark)
    KSched.NodeTableIndexHighWaterMark = Slot;
  __IndexSet(N);
  return SUCCESS;
}

unsigned long KNodeTableGeneration()
{
  return __Gen;
}

int KNodeOldTableFindNode(const char *Name, knode_t **NP)
{
  if (NP != nullptr)
    *NP = nullptr;
  // Most tables hold no retired node: no key is made for the search then.
  if (Name == nullptr || Name[0] == '\0' ||
      __OldNodeCount.load(std::memory_order_acquire) == 0)
    return FAILURE;
  // The record itself is the main thread's: another thread passes no NP.
  std::lock_guard<std::mutex> Lock(__OldNodesMtx);
  auto It = __OldNodes.find(Name);
  if (It == __OldNodes.end())
    return FAILURE;
  if (NP != nullptr)
    *NP = It->second;
  return SUCCESS;
}

int KNodeTableRemoveNode(knode_t *N, KDynamicNodeRetireReasonEnum Reason)
{
  if (N == nullptr)
    return FAILURE;
  if (N->Index < 0 || N->Index >= __Slots || __Table[N->Index] != N ||
      !bmisset(&KSched.Flags, kschedfEnableDynamicNodes))
    return SUCCESS;

  const char *Why = (Reason > kdnrrNONE && Reason < kdnrrLAST) ? KDNRetireReason[Reason] : "";
  const char *ReqID = N->RequestID.empty() ? "NULL" : N->RequestID.c_str();
  std::string TTL = std::to_string(N->TTL);
  KLOGEVENT(KWM_NODE_REMOVED, N->Name, ReqID, TTL.c_str(), Why);
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg),
           "Dynamic node '%s' is being removed.  RequestID = %s, TTL = %lu, Reason = %s",
           N->Name, ReqID, N->TTL, Why);
  KOWriteEvent(N, kxoNode, krelNodeRemove, Msg, nullptr, nullptr);
  KTrigDirReportEvent(N, N->Name, kxoNode, ktetEnd, (unsigned long)KSched.Time, FALSE);
  KLOG(5, fSTRUCT, klTRACE2, "%s\n", Msg);

  KNodeRemoveJobs(N);
  KNodeRemoveRsvs(N);
  // A retired record keeps its events, but not their cached reservation pointers: the
  // reservations may be freed while it is out of the table, which their release does not
  // walk. A revival finds them by name again.
  for (auto &E : N->RE)
    KRsvDirEventClearRsvCache(E.second);
  KRackRemoveNode(N);
  N->JMap.clear();

  // The newest retired record of a name is the one a revival brings back.
  auto It = __OldNodes.find(N->Name);
  if (It != __OldNodes.end() && It->second != N) {
    knode_t *Old = It->second;
    __OldNodesSet(N->Name, N);
    KNodeDestroy(&Old);
  } else {
    __OldNodesSet(N->Name, N);
  }
  std::string Name = N->Name;
  __Unslot(N, Name.c_str());
  if (KSched.GN == N)
    KSched.GN = nullptr;
  KCacheRemoveNode(Name.c_str());
  return SUCCESS;
}

// -- life cycle

// Files N's name in the hash; on failure takes N out of the table again. Revived records go
// back to the retired map, new ones are destroyed.
static int __FileName(knode_t *N, bool Revived)
{
  if (__HashInsert(N->Name, N->Index) == SUCCESS)
    return SUCCESS;
  KLOGEVENT(KWM_HT_ADD_NODE_FAILURE, N->Name);
  std::string Name = N->Name;
  if (N->Index >= 0 && N->Index < __Slots && __Table[N->Index] == N) {
    __IndexClear(N);
    __ClearSlot(N->Index);
  }
  if (KSched.GN == N)
    KSched.GN = nullptr;
  if (Revived)
    __OldNodesSet(Name, N);
  else
    KNodeDestroy(&N);
  return FAILURE;
}

int KNodeAdd(const char *Name, knode_t **NP)
{
  knode_t *Ignored = nullptr; // callers that only want the node made pass no NP
  if (NP == nullptr)
    NP = &Ignored;
  *NP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  const klr_t &Spec = KSched.SpecNodes, &Ign = KSched.IgnoreNodes;
  if ((Spec.List != nullptr || Spec.Prefix != nullptr || Ign.List != nullptr ||
       Ign.Prefix != nullptr) &&
      KUCheckListR(Name, &Spec, &Ign) == FALSE)
    return FAILURE;

  auto It = __OldNodes.find(Name);
  if (It != __OldNodes.end()) {
    knode_t *Old = It->second;
    if (KNodeTableAddNode(Old) == SUCCESS) {
      KLOGEVENT(KWM_NODE_UNREMOVED, Old->Name);
      if (__FileName(Old, true) == FAILURE)
        return FAILURE;
      *NP = Old;
      return SUCCESS;
    }
  }

  knode_t *Found = nullptr;
  if (KNodeFind(Name, &Found) == SUCCESS && Found != KSched.DefaultN) {
    *NP = Found;
    return SUCCESS;
  }

  // Value-initialised: the members the record gives no initial value (T, MB, RM, the task
  // counts) start zero rather than with what the memory held.
  knode_t *N = new (std::nothrow) knode_t{};
  if (N == nullptr)
    return FAILURE;
  __SetName(N, Name);
  N->CTime = N->MTime = (unsigned long)KSched.Time;
  bool Global = (strcmp(Name, "GLOBAL") == 0);
  if (KNodeTableAddNode(N) == FAILURE) {
    KLOGEVENT(KWM_CREATE_NODE_FAILURE, Name);
    KNodeDestroy(&N);
    return FAILURE;
  }

  if (!Global) {
    KNodeProcessName(N, Name);
    __IndexSet(N);
    if (KSched.JobCCodeFailSampleSize > 0) {
      N->JobCCodeFailureCount.assign(5, 0);
      N->JobCCodeSampleCount.assign(5, 0);
    }
  } else {
    KSched.GN = N;
    KNodeSetState(N, knsIdle);
    N->SpecState = knsIdle;
    if (KSched.SharedPtIndex < 1) {
      kpar_t *P = nullptr;
      if (KParAdd("SHARED", &P) == FAILURE || P == nullptr) {
        KLOGEVENT(KWM_PARTITION_CREATE_FAILURE);
        KSched.ParBufOverflow = TRUE;
        return FAILURE;
      }
      KSched.SharedPtIndex = P->Index;
    }
    N->PtIndex = KSched.SharedPtIndex;
  }

  if (__FileName(N, false) == FAILURE)
    return FAILURE;
  *NP = N;
  return SUCCESS;
}

int KNodeDestroy(knode_t **NP)
{
  if (NP == nullptr || *NP == nullptr)
    return SUCCESS;
  knode_t *N = *NP;
  KLOGEVENT(KWM_DESTROYING_NODE, N->Name);
  if (KSched.Shutdown != TRUE && N->Name[0] != '\0') {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg), "Destroying node %s", N->Name);
    KOWriteEvent(N, kxoNode, krelNodeDestroy, Msg, nullptr, nullptr);
    KCacheRemoveNode(N->Name);
  }
  if (KSched.GN == N)
    KSched.GN = nullptr;
  if (N->ParentVCs != nullptr)
    KVCDirRemoveObjectParentVCs(N, kxoNode);
  KULLFree(&N->ParentVCs, nullptr);
  // Each event gives back its cached reservation pointer: a count left raised would make
  // the reservation's release look for it on nodes already freed.
  for (auto &E : N->RE) {
    KRsvDirEventClearRsvCache(E.second);
    delete E.second;
  }
  N->RE.clear();
  KNodeRENoteChange(N);
  if (N->MB != nullptr)
    KMBFree(&N->MB, TRUE);
  KXLoadDestroy(&N->XLoad);
  // The node's machines go with it.
  if (N->VMList != nullptr)
    KVMDirListDestroy(N->VMList);
  KNodeFreeCapacity(N);
  delete N->XRes;
  N->XRes = nullptr;
  if (N->GEventsList != nullptr) {
    KGEventFreeItemList(N->GEventsList, TRUE, nullptr);
    delete N->GEventsList;
  }
  KUFreeActionTable(&N->Action, FALSE);
  delete N->NP;
  KNPrioFree(&N->P);
  KCredDirACLFreeList(&N->Cred.ACL);
  KCredDirACLFreeList(&N->Cred.CL);
  for (knodea_s *L : {N->OSList, N->VMOSList})
    std::free(L);
  if (N->T != nullptr) {
    // The trigger records belong to the trigger table; the node owns only its list.
    KUArrayListFree(N->T);
    delete N->T;
  }
  delete N;
  *NP = nullptr;
  return SUCCESS;
}

// Removes N for good: detached from jobs, reservations, partition and grid, destroyed by
// its managers (a refusal is logged and noted), freed.
static void __Remove(knode_t *N, bool KeepProvisioning)
{
  KNodeRemoveJobs(N);
  KNodeRemoveRsvs(N);
  KRackRemoveNode(N);
  if (N->PtIndex > 0 && N->PtIndex < KMAX_PAR)
    KParRemoveNode(&KPar[N->PtIndex], N);
  char Name[128];
  KUStrCpy(Name, N->Name, sizeof(Name));

  krm_t *Own[2] = {N->RM, nullptr};
  krm_t *const *List = (N->RMList[0] != nullptr) ? N->RMList : Own;
  for (int I = 0; I < KMAX_NODE_RM && List[I] != nullptr; I++) {
    krm_t *R = List[I];
    if (KeepProvisioning && bmisset(&R->RTypes, krmrtProvisioning))
      continue;
    char Out[KMAX_LINE] = "";
    char EMsg[KMAX_LINE] = "";
    if (KRMDirSystemModify(R, "node:destroy", Name, TRUE, Out, kfmNONE, EMsg, nullptr) ==
        FAILURE) {
      KLOG(0, fSTRUCT, klALERT, "cannot remove node %s - %s\n", Name, EMsg);
      char Note[KMAX_LINE + 32];
      snprintf(Note, sizeof(Note), "cannot remove node - %s", EMsg);
      KMBAdd(&N->MB, Note, "kuvo", kmbtAnnotation, 2140000000, 0, nullptr);
    }
  }
  __Unslot(N, Name);
  if (KSched.GN == N)
    KSched.GN = nullptr;
  KNodeDestroy(&N);
}

int KNodeRemove(knode_t *N, bool KeepProvisioning, KNodeDestroyPolicyEnum Policy, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (N == nullptr || N->Name[0] == '\1')
    return SUCCESS;
  if (Policy == kndpNONE && N->RM != nullptr)
    Policy = N->RM->NodeDestroyPolicy;
  if (N->VMCount > 0) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot remove node with active VMs");
    return FAILURE;
  }

  bool Remove = false;
  switch (Policy) {
  case kndpDrain:
    N->SpecState = knsDrained;
    if (N->State == knsIdle || N->EState == knsIdle)
      Remove = N->JMap.empty();
    else
      KNodeSetState(N, knsDrained, TRUE);
    break;
  case kndpSoft:
    Remove = N->RE.empty() || N->JMap.empty();
    if (!Remove)
      KLOGEVENT(KWM_REMOVE_NODE_WITH_RESERVATION, N->Name);
    break;
  case kndpAdmin:
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "node will be purged at end of iteration");
    bmset(&N->IFlags, knifPurge);
    break;
  case kndpHard:
    // Passed for nodes no manager has reported for the purge time: they go now.
    Remove = true;
    break;
  default:
    break;
  }
  if (Remove)
    __Remove(N, KeepProvisioning);
  return SUCCESS;
}

int KNodeSetState(knode_t *N, KNodeStateEnum State, kbool_t Validate)
{
  if (N == nullptr)
    return FAILURE;
  if (N->SpecState == knsFlush)
    State = knsFlush;
  KLOG(7, fSTRUCT, klTRACE3, "%s(%s,%d,%d)\n", __func__, N->Name, (int)State, (int)Validate);
  if (State != N->State) {
    N->StateMTime = N->MTime = (unsigned long)KSched.Time;
    if (State == knsDown && N->State != knsDown)
      KTrigDirReportEvent(N, N->Name, kxoNode, ktetFailure, (unsigned long)KSched.Time, FALSE);
  }
  N->State = State;
  N->EState = State;
  return SUCCESS;
}

int KNodeModify(knode_t *SN, const char *Ext, KNodeAttrEnum AIndex, const char *Val, char *EMsg,
                int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SN == nullptr && Ext == nullptr)
    return FAILURE;
  if (AIndex != knaNodeState && AIndex != knaOS) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "node attribute %d cannot be modified", (int)AIndex);
    return FAILURE;
  }
  std::vector<knode_t *> Targets;
  if (Ext != nullptr) {
    try {
      std::regex RE(Ext, std::regex::extended | std::regex::nosubs);
      node_iter Iter;
      knode_t *N = nullptr;
      while (Iter.get_next(&N) == SUCCESS)
        if (std::regex_search(N->Name, RE))
          Targets.push_back(N);
    } catch (const std::regex_error &) {
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "invalid node expression '%s'", Ext);
      return FAILURE;
    }
  } else {
    Targets.push_back(SN);
  }
  if (Targets.empty()) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no node matches '%s'", Ext);
    return FAILURE;
  }
  int rc = SUCCESS;
  for (knode_t *N : Targets) {
    char M[KMAX_LINE] = "";
    if (KRMDirNodeModify(N, nullptr, nullptr, nullptr, AIndex, Val, TRUE, kSet, M, SC) ==
        FAILURE) {
      // The first refusal is the one reported; every node is still asked.
      if (rc == SUCCESS && EMsg != nullptr)
        KUStrCpy(EMsg, M, KMAX_LINE);
      rc = FAILURE;
    }
  }
  return rc;
}

// -- lookup and names

// Splits Name at its first "." into a short name and a domain (the default domain when it
// has none). Names are compared whole: cutting them would let one node answer for another.
static void __Split(const char *Name, std::string &Short, std::string &Dom)
{
  const char *Dot = strchr(Name, '.');
  Short.assign(Name, (Dot != nullptr) ? (size_t)(Dot - Name) : strlen(Name));
  Dom = (Dot != nullptr) ? Dot : KSched.DefaultDomain;
}

// Domains compare without their leading "." and without case; an empty one matches any.
static bool __SameDomain(const char *A, const char *B)
{
  if (A[0] == '\0' || B[0] == '\0')
    return true;
  if (A[0] == '.')
    A++;
  if (B[0] == '.')
    B++;
  return strcasecmp(A, B) == 0;
}

int KNodeFind(const char *Name, knode_t **NP)
{
  if (NP != nullptr)
    *NP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  if (strcmp(Name, "DEFAULT") == 0) {
    if (KSched.DefaultN == nullptr)
      return FAILURE;
    if (KSched.DefaultN->Name[0] == '\0')
      __SetName(KSched.DefaultN, "DEFAULT");
    if (NP != nullptr)
      *NP = KSched.DefaultN;
    return SUCCESS;
  }

  int Slot = __HashGet(Name);
  if (Slot < 0 || Slot >= __Slots) {
    KLOG(7, fSTRUCT, klTRACE3, "node %s not found in node hash table\n", Name);
    return FAILURE;
  }
  knode_t *N = __Table[Slot];
  if (N != nullptr && __SameName(N->Name, Name)) {
    if (NP != nullptr)
      *NP = N;
    return SUCCESS;
  }
  KLOG(1, fSTRUCT, klALERT,
       "node hash table returned incorrect node (%s != %s)--possible corruption\n",
       (N != nullptr) ? N->Name : "NULL", Name);

  std::string QShort, QDom, RShort, RDom;
  __Split(Name, QShort, QDom);
  size_t QLen = QShort.size();
  node_iter Iter;
  while (Iter.get_next(&N) == SUCCESS) {
    if (N->Name[1] != '\0' &&
        (__CI() ? strncasecmp(N->Name, QShort.c_str(), 2) : strncmp(N->Name, QShort.c_str(), 2)) != 0)
      continue;
    if (strncasecmp(N->Name, QShort.c_str(), QLen) != 0)
      continue;
    __Split(N->Name, RShort, RDom);
    if (strcasecmp(RShort.c_str(), QShort.c_str()) == 0 &&
        __SameDomain(QDom.c_str(), RDom.c_str())) {
      if (NP != nullptr)
        *NP = N;
      return SUCCESS;
    }
  }
  KLOGEVENT(KWM_NODE_BUFFER_OVERFLOW, Name);
  KLOGEVENT(KWM_IGNORING_NODE, Name);
  return FAILURE;
}
