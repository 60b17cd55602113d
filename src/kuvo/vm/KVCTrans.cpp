// Virtual containers in the object cache (include/KVCTrans.h).
#include "KVCTrans.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KACL.h"
#include "KCache.h"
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
    KXMLToKString(E, Text, nullptr, TRUE, FALSE);
    KXMLDestroyE(&E);
  }
  return Text;
}

int KVCToTransitionStruct(const kvc_t *VC, ktransvc_t *T)
{
  if (VC == nullptr || T == nullptr)
    return FAILURE;
  T->Name.assign(VC->Name, strnlen(VC->Name, KMAX_NAME - 1));
  T->Description = VC->Description;
  KVCAToString(VC, kvcaCreator, &T->Creator);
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

int KVCTransition(kvc_t *VC)
{
  if (VC == nullptr)
    return FAILURE;
  if (bmisset(&VC->IFlags, kvcifDontTransition) && !bmisset(&VC->IFlags, kvcifDeleteTransition))
    return SUCCESS;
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
  const ktransvc_t *T =
      (List.NumItems > 0) ? static_cast<const ktransvc_t *>(KUArrayListGetPtr(&List, 0)) : nullptr;
  KUArrayListFree(&List);
  KUArrayListFree(&Cons);
  return T;
}

int KVCTransitionGetOwner(const char *Name, KXMLOTypeEnum *OType, std::string *Owner)
{
  if (Name == nullptr || Name[0] == '\0' || OType == nullptr || Owner == nullptr)
    return FAILURE;
  *OType = kxoNONE;
  Owner->clear();
  if (KCacheVCLock(TRUE, TRUE) == FAILURE)
    return FAILURE;
  const ktransvc_t *T = __KVCTransFind(Name);
  if (T != nullptr) {
    const size_t Colon = T->Owner.find(':');
    if (Colon != std::string::npos) {
      const std::string Type = T->Owner.substr(0, Colon);
      for (int I = 0; KXO[I] != nullptr; I++) {
        if (KXO[I][0] != '\0' && strcasecmp(KXO[I], Type.c_str()) == 0) {
          *OType = static_cast<KXMLOTypeEnum>(I);
          break;
        }
      }
      *Owner = T->Owner.substr(Colon + 1);
    }
  }
  KCacheVCLock(FALSE, TRUE);
  return Owner->empty() ? FAILURE : SUCCESS;
}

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
  if (KCacheVCLock(TRUE, TRUE) == FAILURE)
    return FALSE;
  kbool_t Granted = FALSE;
  size_t Pos = 0;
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
    Granted = KVCTransitionUserHasAccess(P, U);
  }
  KCacheVCLock(FALSE, TRUE);
  return Granted;
}
