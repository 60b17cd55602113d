// Objects in XML by type: applying elements and rendering components.
#include "KObjectXML.h"
#include "KFSDir.h"

#include <cstring>

#include "KCredDir.h"
#include "KCredConst.h"
#include "KMB.h"
#include "KObject.h"
#include "KJobDir.h"
#include "KStatDir.h"
#include "KTrigDir.h"
#include "KUKeyword.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

#define KO_MESSAGE_CHILD "MESSAGE" // the credential attribute name of the message list

namespace {

// The object last prepared by KOFromXML and its components (main thread).
struct __KOComponentCache {
  const void *O = nullptr;      // null = empty
  KXMLOTypeEnum OType = kxoNONE;
  kfs_t *F = nullptr;
  kcredl_t *L = nullptr;
  kust_t *S = nullptr;
};

__KOComponentCache __KOCache;

// TRUE for the credential types, whose message list is read from a "MESSAGE" child.
bool __KOIsCred(KXMLOTypeEnum OType)
{
  return OType == kxoUser || OType == kxoGroup || OType == kxoAcct || OType == kxoClass ||
         OType == kxoQOS;
}

// The message list head of a credential.
kmb_t **__KOCredMB(void *O, KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoClass:
    return &static_cast<kclass_t *>(O)->MB;
  case kxoQOS:
    return &static_cast<kqos_t *>(O)->MB;
  default:
    return &static_cast<kgcred_t *>(O)->MB;
  }
}

// Applies E's attributes to O by type. FAILURE only when a job's or trigger's reader fails.
int __KOApplyAttributes(void *O, KXMLOTypeEnum OType, const kxml_t *E, kpar_t *P)
{
  switch (OType) {
  case kxoJob:
    return KJobDirFromXML(static_cast<kjob_t *>(O), E, kSet);
  case kxoTrig:
    if (KTrigDirFromXML(static_cast<ktrig_t *>(O), E) == FAILURE)
      return FAILURE;
    return KTrigDirInitialize(static_cast<ktrig_t *>(O), TRUE);
  default:
    break;
  }

  // A setter's refusal of one value is not reported; the other attributes still apply.
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    char *Value = (E->AVal[I] != nullptr) ? E->AVal[I] : const_cast<char *>("");
    if (__KOIsCred(OType)) {
      int A = KUGetIndex(Name, KCredAttr, FALSE, 0);
      if (A > 0) {
        KCredDirSetAttr(O, OType, (KCredAttrEnum)A, P, Value, nullptr, kdfString, kSet);
      } else if (OType == kxoClass && (A = KUGetIndex(Name, KClassAttr, FALSE, 0)) > 0) {
        KCredDirClassSetAttr(static_cast<kclass_t *>(O), P, (KClassAttrEnum)A,
                             reinterpret_cast<void **>(Value), kdfString, kSet);
      }
    } else if (OType == kxoSys) {
      int A = KUGetIndex(Name, KSysAttr, FALSE, 0);
      if (A > 0)
        KStatDirSysSetAttr(&KSched, (KSysAttrEnum)A, reinterpret_cast<void **>(Value), kdfString);
    }
  }
  return SUCCESS;
}

// Makes O's fairshare, limits and statistics the cache, unless O is already cached.
// FAILURE, the cache as it was, when O lacks one of them.
int __KOPrepareComponents(void *O, KXMLOTypeEnum OType)
{
  if (__KOCache.O == O && __KOCache.OType == OType)
    return SUCCESS;
  void *F = nullptr;
  void *L = nullptr;
  void *S = nullptr;
  if (KOGetComponent(O, OType, &F, kxoxFS) == FAILURE ||
      KOGetComponent(O, OType, &L, kxoxLimits) == FAILURE ||
      KOGetComponent(O, OType, &S, kxoxStats) == FAILURE)
    return FAILURE;
  __KOCache.O = O;
  __KOCache.OType = OType;
  __KOCache.F = static_cast<kfs_t *>(F);
  __KOCache.L = static_cast<kcredl_t *>(L);
  __KOCache.S = static_cast<kust_t *>(S);
  return SUCCESS;
}

} // namespace

int KOFromXML(void *O, KXMLOTypeEnum OType, const kxml_t *E, kpar_t *P)
{
  if (O == nullptr || E == nullptr)
    return FAILURE;
  if (__KOApplyAttributes(O, OType, E, P) == FAILURE)
    return FAILURE;
  if (OType != kxoTrig && __KOPrepareComponents(O, OType) == FAILURE)
    return FAILURE;

  for (int I = 0; I < E->CCount; I++) {
    const kxml_t *C = E->C[I];
    if (C == nullptr || C->Name == nullptr)
      continue;
    if (strcmp(C->Name, KO_MESSAGE_CHILD) == 0) {
      if (__KOIsCred(OType))
        KMBFromXML(__KOCredMB(O, OType), C);
      continue;
    }
    int CType = KUGetIndex(C->Name, KXO, FALSE, kxoNONE);
    if (CType == kxoNONE)
      continue;
    if (CType != kxoxLimits && CType != kxoxStats && CType != kxoxFS)
      return FAILURE;
    if (OType == kxoTrig)
      continue;
    if (CType == kxoxLimits)
      KStatDirLimitFromXML(__KOCache.L, C);
    else if (CType == kxoxStats)
      KStatDirFromXML(__KOCache.S, ksoCred, C);
    else
      KFSDirFromXML(__KOCache.F, C);
  }
  return SUCCESS;
}

int KOFromString(void *O, KXMLOTypeEnum OType, const char *Text)
{
  if (O == nullptr || Text == nullptr)
    return FAILURE;
  kxml_t *E = nullptr;
  if (KXMLFromString(&E, Text) == FAILURE)
    return FAILURE;
  int RC = KOFromXML(O, OType, E, nullptr);
  KXMLDestroyE(&E);
  return RC;
}

int KOToXML(const void *C, KXMLOTypeEnum CType, const int *AList, kbool_t IsClient,
            kxml_t **EP)
{
  if (EP == nullptr)
    return FAILURE;
  *EP = nullptr;
  if (C == nullptr)
    return FAILURE;
  switch (CType) {
  case kxoxLimits:
    KStatDirLimitToXML(static_cast<const kcredl_t *>(C), EP, AList);
    break;
  case kxoxStats:
    KStatDirToXML(static_cast<const kust_t *>(C), ksoCred, EP, IsClient, AList);
    break;
  case kxoxFS:
    KFSDirToXML(static_cast<const kfs_t *>(C), EP, AList);
    break;
  default:
    return FAILURE;
  }
  return (*EP != nullptr) ? SUCCESS : FAILURE;
}

void KOForgetObject(const void *O)
{
  if (O != nullptr && __KOCache.O == O)
    __KOCache = __KOComponentCache{};
}
