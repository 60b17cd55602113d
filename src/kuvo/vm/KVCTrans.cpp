// Virtual containers in the object cache (include/KVCTrans.h).
#include "KVCTrans.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KACL.h"
#include "KCache.h"
#include "KJobTransXML.h"
#include "KNodeTrans.h"
#include "KRsvTransQuery.h"
#include "KUKeyword.h"
#include "KUStr.h"
#include "KVC.h"
#include "KVMTransQuery.h"
#include "KMB.h"
#include "KOTransition.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUser.h"
#include "KVCAttr.h"
#include "KVCVar.h"
#include "KVar.h"
#include "KXML.h"
#include "kuvo-const.h"

int KVCTransitionAllocate(ktransvc_t **TP)
{
  if (TP == nullptr)
    return FAILURE;
  *TP = new ktransvc_t{};
  return SUCCESS;
}

// The XML text of E, then E is destroyed; "" for a null E.
static std::string __KVCTransXMLText(kxml_t *E)
{
  std::string Text;
  if (E != nullptr) {
    // E is a copy of the caller's pointer, so destroying it here leaves the caller's own variable
    // pointing at freed memory; callers must not use theirs after this call.
    KXMLToKString(E, Text, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
  }
  return Text;
}

// Turns the live container into strings, so that a reader of the record needs no pointer into the
// scheduler's own objects. Members are kept as lists of names, while variables, ACL and messages
// become XML text that is parsed again when the record is shown or, for the ACL, checked for
// access. Variables, ACL, ReqStartTime and MB are cleared first, so a reused record keeps no old
// text in them.
int KVCToTransitionStruct(const kvc_t *VC, ktransvc_t *T)
{
  if (VC == nullptr || T == nullptr)
    return FAILURE;
  T->Name.assign(VC->Name, strnlen(VC->Name, KMAX_NAME - 1));
  T->Description = VC->Description;
  KVCAToString(VC, kvcaCreator, &T->Creator);
  // The min is needed because resize to a larger size would pad with null characters: a creator of
  // 5 characters stays at 5, one of 80 is cut to 63. The same holds for the owner and the flags
  // below.
  T->Creator.resize(std::min<size_t>(T->Creator.size(), 63));
  KVCAToString(VC, kvcaCreateTime, &T->CreateTime);
  KVCAToString(VC, kvcaOwner, &T->Owner);
  T->Owner.resize(std::min<size_t>(T->Owner.size(), 73));
  KVCAToString(VC, kvcaJobs, &T->Jobs);
  KVCAToString(VC, kvcaNodes, &T->Nodes);
  KVCAToString(VC, kvcaVMs, &T->VMs);
  KVCAToString(VC, kvcaRsvs, &T->Rsvs);
  KVCAToString(VC, kvcaVCs, &T->VCs);
  KVCAToString(VC, kvcaFlags, &T->Flags);
  T->Flags.resize(std::min<size_t>(T->Flags.size(), 1023));
  KVCAToString(VC, kvcaParentVCs, &T->ParentVCs);
  T->Variables.clear();
  if (KUHTIsEmpty(&VC->Variables) == FALSE) {
    kxml_t *E = nullptr;
    KUVarsToXML(&E, &VC->Variables);
    T->Variables = __KVCTransXMLText(E);
  }
  T->ACL.clear();
  if (VC->ACL != nullptr) {
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "ACL") == SUCCESS) {
      // An empty text means "no ACL" to KVCTransitionUserHasAccess and to the XML writer, so the
      // wrapper element is stored only when at least one entry is inside it, and is otherwise
      // destroyed.
      bool Any = false;
      for (const kacl_t *A = VC->ACL; A != nullptr; A = A->Next) {
        kxml_t *C = nullptr;
        if (KACLToXML(A, &C, nullptr, FALSE) == SUCCESS && KXMLAddE(E, C) == SUCCESS)
          Any = true;
      }
      if (Any)
        T->ACL = __KVCTransXMLText(E);
      else
        KXMLDestroyE(&E);
    }
  }
  T->ReqStartTime.clear();
  std::string Start;
  if (KVCAToString(VC, kvcaReqStartTime, &Start) == SUCCESS && !Start.empty())
    T->ReqStartTime = Start;
  T->MB.clear();
  if (VC->MB != nullptr) {
    kxml_t *E = nullptr;
    if (KXMLCreateE(&E, "MESSAGES") == SUCCESS) {
      KMBPrintMessages(VC->MB, kfmXML, FALSE, -1, E, 0);
      T->MB = __KVCTransXMLText(E);
    }
  }
  T->IsDeleteRequest = bmisset(&VC->IFlags, kvcifDeleteTransition) ? TRUE : FALSE;
  return SUCCESS;
}

// Publishes a snapshot of VC to the object cache. Code that changes a container has to call this
// afterwards, as KVCAddVarRecursive does, or the cached copy keeps the earlier state.
int KVCTransition(kvc_t *VC)
{
  if (VC == nullptr)
    return FAILURE;
  // A pending deletion overrides the ban on transitions: with both flags set the record is still
  // exported, carrying IsDeleteRequest. With only the ban set the call succeeds and does nothing.
  if (bmisset(&VC->IFlags, kvcifDontTransition) && !bmisset(&VC->IFlags, kvcifDeleteTransition))
    return SUCCESS;
  if (KVCIsFreeingAll() == TRUE)
    return SUCCESS; // shut-down: the cache keeps its copies
  ktransvc_t *T = nullptr;
  KVCTransitionAllocate(&T);
  KVCToTransitionStruct(VC, T);
  // From here on the cache thread owns the record.
  KOExportTransition(kxoxVC, T);
  return SUCCESS;
}

int KVCTransitionFree(ktransvc_t **TP)
{
  if (TP == nullptr || *TP == nullptr)
    return FAILURE;
  delete *TP;
  *TP = nullptr;
  return SUCCESS;
}

int KVCTransitionCopy(const ktransvc_t *Src, ktransvc_t *Dst)
{
  if (Src == nullptr || Dst == nullptr)
    return FAILURE;
  *Dst = *Src;
  return SUCCESS;
}

// Only AVal[0] of each constraint is used, and it is compared with the container name whatever
// AType says, so this filter serves name constraints. All entries must agree: a list with "vc1"
// and "vc2" matches no container, while a missing or empty list matches every one.
kbool_t KVCTransitionMatchesConstraints(const ktransvc_t *T, const karray_t *List)
{
  if (T == nullptr)
    return FALSE;
  if (List == nullptr)
    return TRUE;
  for (int I = 0; I < List->NumItems; I++) {
    const kvcconstraint_t *C = static_cast<const kvcconstraint_t *>(KUArrayListGet(List, I));
    if (C == nullptr)
      continue;
    const char *V = C->AVal[0];
    if (V[0] == '\0' || strcmp(V, "ALL") == 0)
      continue;
    if (T->Name.size() >= sizeof(C->AVal[0]) || strcmp(V, T->Name.c_str()) != 0)
      return FALSE;
  }
  return TRUE;
}

// An empty field and an attribute without a case here both give FAILURE with Out cleared, so a
// caller cannot tell them apart. ACL, variables and messages have no case, as they hold XML text
// that __KVCTransitionToXML adds as elements.
int KVCTransitionAToString(const ktransvc_t *T, KVCAttrEnum A, std::string *Out)
{
  if (Out == nullptr)
    return FAILURE;
  Out->clear();
  if (T == nullptr)
    return FAILURE;
  const std::string *S = nullptr;
  switch (A) {
  case kvcaCreateTime: S = &T->CreateTime; break;
  case kvcaCreator: S = &T->Creator; break;
  case kvcaDescription: S = &T->Description; break;
  case kvcaFlags: S = &T->Flags; break;
  case kvcaJobs: S = &T->Jobs; break;
  case kvcaName: S = &T->Name; break;
  case kvcaNodes: S = &T->Nodes; break;
  case kvcaOwner: S = &T->Owner; break;
  case kvcaParentVCs: S = &T->ParentVCs; break;
  case kvcaReqStartTime: S = &T->ReqStartTime; break;
  case kvcaRsvs: S = &T->Rsvs; break;
  case kvcaVCs: S = &T->VCs; break;
  case kvcaVMs: S = &T->VMs; break;
  default: return FAILURE;
  }
  if (S->empty())
    return FAILURE;
  *Out = *S;
  return SUCCESS;
}

// The cached copy Name (borrowed: valid while the caller holds the container read lock).
static const ktransvc_t *__KVCTransFind(const char *Name)
{
  karray_t List, Cons;
  KUArrayListCreate(&List, sizeof(void *), 2);
  KUArrayListCreate(&Cons, sizeof(kvcconstraint_t), 1);
  kvcconstraint_t C{};
  C.AType = kvcaName;
  C.ACmp = kcmpEQ2;
  snprintf(C.AVal[0], sizeof(C.AVal[0]), "%s", Name);
  KUArrayListAppend(&Cons, &C);
  KCacheReadVCs(&List, &Cons);
  // List holds pointers to records, not the records themselves, so the first one is taken out
  // before the array is released and stays usable under the caller's lock. An empty list gives
  // null.
  const ktransvc_t *T =
      (List.NumItems > 0) ? static_cast<const ktransvc_t *>(KUArrayListGetPtr(&List, 0)) : nullptr;
  KUArrayListFree(&List);
  KUArrayListFree(&Cons);
  return T;
}

// Splits the cached owner text at its first colon: "user:ann" gives the owner "ann" and the index
// of the KXO entry that equals "user" without regard to case. KVCCredIsOwner uses this when it is
// given a name and no live container.
int KVCTransitionGetOwner(const char *Name, KXMLOTypeEnum *OType, std::string *Owner)
{
  if (Name == nullptr || Name[0] == '\0' || OType == nullptr || Owner == nullptr)
    return FAILURE;
  *OType = kxoNONE;
  Owner->clear();
  kcachereadhold_t Hold(KCacheVCLock);
  if (!Hold.Take())
    return FAILURE;
  const ktransvc_t *T = __KVCTransFind(Name);
  if (T != nullptr) {
    const size_t Colon = T->Owner.find(':');
    if (Colon != std::string::npos) {
      const std::string Type = T->Owner.substr(0, Colon);
      // A type that matches no entry leaves kxoNONE, while the owner is still returned with
      // SUCCESS; KVCCredIsOwner then refuses it in its default case.
      for (int I = 0; KXO[I] != nullptr; I++) {
        if (KXO[I][0] != '\0' && strcasecmp(KXO[I], Type.c_str()) == 0) {
          *OType = static_cast<KXMLOTypeEnum>(I);
          break;
        }
      }
      *Owner = T->Owner.substr(Colon + 1);
    }
  }
  Hold.Release();
  return Owner->empty() ? FAILURE : SUCCESS;
}

// Grants access by ownership, then by the stored ACL, then through an ancestor, looking at cached
// containers and not at live ones. The first grant ends the search. An ACL text that cannot be
// parsed, or a lock that cannot be taken, adds no grant.
kbool_t KVCTransitionUserHasAccess(const ktransvc_t *T, const kgcred_t *U)
{
  if (T == nullptr || U == nullptr)
    return FALSE;
  if (KVCCredIsOwner(nullptr, T->Name.c_str(), U) == TRUE)
    return TRUE;
  if (!T->ACL.empty()) {
    kxml_t *E = nullptr;
    kbool_t Pass = FALSE;
    if (KXMLFromLocalString(&E, T->ACL.c_str()) == SUCCESS) {
      kacl_t *L = nullptr;
      kxml_t *C = nullptr;
      int CTok = -1;
      while (KXMLGetChild(E, "ACL", &CTok, &C) == SUCCESS)
        KACLFromXML(&L, C, FALSE);
      if (L != nullptr)
        Pass = KCredCheckAccess(const_cast<kgcred_t *>(U), nullptr, kaUser, L);
      KACLFreeList(&L);
      KXMLDestroyE(&E);
    }
    if (Pass == TRUE)
      return TRUE;
  }
  if (T->ParentVCs.empty())
    return FALSE;
  kcachereadhold_t Hold(KCacheVCLock);
  if (!Hold.Take())
    return FALSE;
  kbool_t Granted = FALSE;
  size_t Pos = 0;
  // Walks the comma list until one parent grants access. For "vc1,vc2" the ends are 3 and 7, so
  // Pos becomes 4 and then 8, which exceeds the length of 7 and ends the loop.
  while (Granted == FALSE && Pos <= T->ParentVCs.size()) {
    size_t End = T->ParentVCs.find(',', Pos);
    if (End == std::string::npos)
      End = T->ParentVCs.size();
    const std::string Name = T->ParentVCs.substr(Pos, End - Pos);
    Pos = End + 1;
    if (Name.empty())
      break;
    const ktransvc_t *P = __KVCTransFind(Name.c_str());
    if (P == nullptr || P->Name.empty())
      break;
    if (P->Name[0] == '\x01')
      continue;
    // P is borrowed, so the hold stays in place during the recursion, where the deeper call may
    // take the same read lock again; KCacheVCLock must therefore allow nested read holds in one
    // thread.
    Granted = KVCTransitionUserHasAccess(P, U);
  }
  Hold.Release();
  return Granted;
}

// -- XML of a cached copy

// The names of a comma-separated list, in order, empty names left out.
static std::vector<std::string> __KVCTransSplit(const std::string &List)
{
  std::vector<std::string> Out;
  size_t Pos = 0;
  while (Pos <= List.size()) {
    size_t End = List.find(',', Pos);
    if (End == std::string::npos)
      End = List.size();
    // "a,,b" gives "a" and "b": from Pos 2 the next comma is also at 2, so nothing is added. An
    // empty list makes one pass with End 0 and gives no names.
    if (End > Pos)
      Out.push_back(List.substr(Pos, End - Pos));
    Pos = End + 1;
  }
  return Out;
}

// Adds to Out a duplicate of the element stored as text in Text (nothing for an empty text).
static void __KVCTransAddStored(kxml_t *Out, const std::string &Text)
{
  if (Text.empty())
    return;
  kxml_t *E = nullptr;
  if (KXMLFromLocalString(&E, Text.c_str()) == SUCCESS && E != nullptr) {
    if (KXMLAddE(Out, E) == FAILURE)
      KXMLDestroyE(&E);
  } else {
    KXMLDestroyE(&E);
  }
}

// Appends E to Out, or destroys it.
static void __KVCTransAppend(kxml_t *Out, kxml_t *E)
{
  if (E != nullptr && KXMLAddE(Out, E) == FAILURE)
    KXMLDestroyE(&E);
}

// The reservation attributes a member reservation shows, by keyword.
static const char *const __KVCTransRsvAttrNames[] = {
    "Name", "ACL", "AAccount", "AGroup", "AUser", "AQOS", "AllocNodeCount", "AllocNodeList",
    "AllocProcCount", "AllocTaskCount", "Charge", "CL", "comment", "ctime", "duration", "endtime",
    "ExcludeRsv", "expiretime", "flags", "GlobalID", "HostExp", "Label", "LastChargeTime",
    "Messages", "Owner", "Partition", "Profile", "ReqArch", "ReqFeatureList", "ReqMemory",
    "ReqNodeCount", "ReqNodeList", "ReqOS", "ReqTaskCount", "ReqTPN", "Resources",
    "RsvAccessList", "RsvGroup", "RsvParent", "SystemID", "starttime", "StatCBPS", "StatCRPS",
    "StatTBPS", "StatTRPS", "SubType", "Trigger", "Type", "Variable", "VMList", nullptr};

// Nodes shown inside a container get this fixed set, whatever attributes were asked for the
// container. knaNONE ends the list and has to stay last.
static const KNodeAttrEnum __KVCTransNodeAttrs[] = {
    knaNodeID, knaArch,    knaAvlGRes, knaCfgGRes, knaAvlTime, knaFeatures, knaHopCount,
    knaLoad,   knaNodeState, knaOS,    knaOSList,  knaProcSpeed, knaRADisk, knaRAMem,
    knaRAProc, knaRASwap,  knaRCDisk,  knaRCMem,   knaRCProc,  knaRCSwap,   knaSpeed,
    knaVMOSList, knaNONE};

static int __KVCTransitionToXML(const ktransvc_t *T, kxml_t **Out, const KVCAttrEnum *AList,
                                kbool_t FullXML, int Depth);

// Appends the XML of the cached members of one type named in Names.
static void __KVCTransMembersToXML(kxml_t *Out, KVCAttrEnum A, const std::string &Names,
                                   const KVCAttrEnum *AList, int Depth)
{
  // Names are looked up one by one, each with an equality constraint in the cache of its type, so
  // the elements follow the order of the list. A name that is not found, or a lock that cannot be
  // taken, leaves E null, and the member is left out without an error.
  for (const std::string &Name : __KVCTransSplit(Names)) {
    karray_t List, Cons;
    KUArrayListCreate(&List, sizeof(void *), 2);
    kxml_t *E = nullptr;
    switch (A) {
    case kvcaJobs: {
      KUArrayListCreate(&Cons, sizeof(kjobconstraint_t), 1);
      kjobconstraint_t C{};
      C.AType = kjaJobID;
      C.ACmp = kcmpEQ2;
      KUStrCpy(C.AVal[0], Name.c_str(), sizeof(C.AVal[0]));
      KUArrayListAppend(&Cons, &C);
      // List receives pointers to cached records, so the XML has to be built before the hold is
      // released. The other member types follow the same pattern with their own lock.
      kcachereadhold_t Hold(KCacheJobLock);
      if (Hold.Take()) {
        KCacheReadJobs(&List, &Cons);
        if (List.NumItems > 0) {
          const ktransjob_t *T = static_cast<const ktransjob_t *>(KUArrayListGetPtr(&List, 0));
          if (T != nullptr && KJobTransitionToXML(T, &E, FALSE, nullptr, nullptr) == FAILURE)
            KXMLDestroyE(&E);
        }
        Hold.Release();
      }
      break;
    }
    case kvcaNodes: {
      KUArrayListCreate(&Cons, sizeof(knodeconstraint_t), 1);
      knodeconstraint_t C{};
      C.AType = knaNodeID;
      C.ACmp = kcmpEQ2;
      KUStrCpy(C.AVal[0], Name.c_str(), sizeof(C.AVal[0]));
      KUArrayListAppend(&Cons, &C);
      kcachereadhold_t Hold(KCacheNodeLock);
      if (Hold.Take()) {
        KCacheReadNodes(&List, &Cons);
        if (List.NumItems > 0) {
          const ktransnode_t *T = static_cast<const ktransnode_t *>(KUArrayListGetPtr(&List, 0));
          if (T != nullptr && KNodeTransitionToXML(T, __KVCTransNodeAttrs, &E) == FAILURE)
            KXMLDestroyE(&E);
        }
        Hold.Release();
      }
      break;
    }
    case kvcaRsvs: {
      KUArrayListCreate(&Cons, sizeof(krsvconstraint_t), 1);
      krsvconstraint_t C{};
      C.AType = kraName;
      C.ACmp = kcmpEQ2;
      KUStrCpy(C.AVal[0], Name.c_str(), sizeof(C.AVal[0]));
      KUArrayListAppend(&Cons, &C);
      std::vector<KRsvAttrEnum> RAttrs;
      for (int I = 0; __KVCTransRsvAttrNames[I] != nullptr; I++) {
        // Keywords are turned into attribute numbers at each call. One that KRsvAttr does not know
        // gives kraNONE and must be dropped, because kraNONE is also the mark that ends the list.
        const int R = KUGetIndex(__KVCTransRsvAttrNames[I], KRsvAttr, FALSE, kraNONE);
        if (R != kraNONE)
          RAttrs.push_back(static_cast<KRsvAttrEnum>(R));
      }
      RAttrs.push_back(kraNONE);
      kcachereadhold_t Hold(KCacheRsvLock);
      if (Hold.Take()) {
        KCacheReadRsvs(&List, &Cons);
        if (List.NumItems > 0) {
          const ktransrsv_t *T = static_cast<const ktransrsv_t *>(KUArrayListGetPtr(&List, 0));
          if (T != nullptr && KRsvTransitionToXML(T, &E, RAttrs.data()) == FAILURE)
            KXMLDestroyE(&E);
        }
        Hold.Release();
      }
      break;
    }
    case kvcaVMs: {
      KUArrayListCreate(&Cons, sizeof(kvmconstraint_t), 1);
      kvmconstraint_t C{};
      C.AType = kvmaID;
      C.ACmp = kcmpEQ2;
      KUStrCpy(C.AVal[0], Name.c_str(), sizeof(C.AVal[0]));
      KUArrayListAppend(&Cons, &C);
      kcachereadhold_t Hold(KCacheVMLock);
      if (Hold.Take()) {
        KCacheReadVMs(&List, &Cons);
        if (List.NumItems > 0) {
          const ktransvm_t *T = static_cast<const ktransvm_t *>(KUArrayListGetPtr(&List, 0));
          if (T != nullptr && KVMTransitionToXML(T, &E, nullptr) == FAILURE)
            KXMLDestroyE(&E);
        }
        Hold.Release();
      }
      break;
    }
    case kvcaVCs: {
      KUArrayListCreate(&Cons, sizeof(kvcconstraint_t), 1);
      kcachereadhold_t Hold(KCacheVCLock);
      if (Hold.Take()) {
        const ktransvc_t *T = __KVCTransFind(Name.c_str());
        // The sub-container gets the same attribute list and full member XML, one level deeper.
        // The container lock stays held meanwhile, so the job, node, reservation and VM locks for
        // its members are taken under it; code that takes several of these locks has to keep that
        // order.
        if (T != nullptr && __KVCTransitionToXML(T, &E, AList, TRUE, Depth + 1) == FAILURE)
          KXMLDestroyE(&E);
        Hold.Release();
      }
      break;
    }
    default:
      // Cons is freed after the switch for every name, so it has to be initialised even when no
      // member type matches.
      KUArrayListCreate(&Cons, sizeof(kvcconstraint_t), 1);
      break;
    }
    KUArrayListFree(&List);
    KUArrayListFree(&Cons);
    __KVCTransAppend(Out, E);
  }
}

static const KVCAttrEnum __KVCTransDefaultAttrs[] = {
    kvcaACL,   kvcaCreateTime, kvcaCreator, kvcaDescription,  kvcaFlags,
    kvcaJobs,  kvcaMessages,   kvcaName,    kvcaNodes,        kvcaOwner,
    kvcaReqStartTime, kvcaRsvs, kvcaVariables, kvcaVMs,       kvcaVCs,
    kvcaNONE};

// Cached copies may be older than the live model, so a loop of sub-containers among them is
// possible: the nesting stops at this depth.
#define KVC_TRANS_MAX_DEPTH 32

static int __KVCTransitionToXML(const ktransvc_t *T, kxml_t **Out, const KVCAttrEnum *AList,
                                kbool_t FullXML, int Depth)
{
  if (T == nullptr || Out == nullptr)
    return FAILURE;
  *Out = nullptr;
  if (KXMLCreateE(Out, "vc") == FAILURE || *Out == nullptr)
    return FAILURE;
  kxml_t *E = *Out;
  if (AList == nullptr)
    AList = __KVCTransDefaultAttrs;
  for (int I = 0; AList[I] != kvcaNONE && AList[I] < kvcaLAST; I++) {
    const KVCAttrEnum A = AList[I];
    switch (A) {
    case kvcaACL:
      if (!T->ACL.empty()) {
        kxml_t *ACL = nullptr;
        if (KXMLFromLocalString(&ACL, T->ACL.c_str()) == SUCCESS && ACL != nullptr) {
          kxml_t *C = nullptr;
          int CTok = -1;
          // The stored text wraps the entries in an outer ACL element. Its children go straight
          // under the container, and they are duplicated because the parsed tree still owns them
          // and is destroyed below.
          while (KXMLGetChild(ACL, "ACL", &CTok, &C) == SUCCESS) {
            kxml_t *D = nullptr;
            if (KXMLDupE(C, &D) == SUCCESS)
              __KVCTransAppend(E, D);
          }
        }
        KXMLDestroyE(&ACL);
      }
      break;
    case kvcaVariables:
      __KVCTransAddStored(E, T->Variables);
      break;
    case kvcaMessages:
      __KVCTransAddStored(E, T->MB);
      break;
    case kvcaJobs:
    case kvcaNodes:
    case kvcaRsvs:
    case kvcaVCs:
    case kvcaVMs:
      if (FullXML == TRUE) {
        // The public entry starts at depth 0, so sub-containers are written at depths 1 to 32, and
        // one at depth 32 leaves out its own sub-containers but keeps its other attributes.
        if (A == kvcaVCs && Depth >= KVC_TRANS_MAX_DEPTH)
          break;
        const std::string &Names = (A == kvcaJobs)    ? T->Jobs
                                   : (A == kvcaNodes) ? T->Nodes
                                   : (A == kvcaRsvs)  ? T->Rsvs
                                   : (A == kvcaVCs)   ? T->VCs
                                                      : T->VMs;
        __KVCTransMembersToXML(E, A, Names, AList, Depth);
        break;
      }
      [[fallthrough]];
    default: {
      std::string Text;
      if (KVCTransitionAToString(T, A, &Text) == SUCCESS && !Text.empty())
        KXMLSetAttr(E, KVCAttr[A], Text.c_str(), kdfString);
      break;
    }
    }
  }
  return SUCCESS;
}

int KVCTransitionToXML(const ktransvc_t *T, kxml_t **Out, const KVCAttrEnum *AList,
                       kbool_t FullXML)
{
  return __KVCTransitionToXML(T, Out, AList, FullXML, 0);
}
