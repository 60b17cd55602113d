// "Who" questions about a job (include/KJobWho.h).
#include "KJobWho.h"

#include <cstdio>
#include <cstring>

#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KJobFind.h"
#include "KRsvDir.h"
#include "KSRTable.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KVCDir.h"

int KJobGetAccount(const kjob_t *J, kgcred_t **AP)
{
  if (AP != nullptr)
    *AP = nullptr;
  if (J == nullptr || AP == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  const kcred_t &C = J->Credential;
  const kfs_t *Order[] = {
    (C.U != nullptr) ? &C.U->F : nullptr,
    (C.G != nullptr) ? &C.G->F : nullptr,
    (C.Q != nullptr) ? &C.Q->F : nullptr,
    (C.C != nullptr) ? &C.C->F : nullptr,
    (KSched.DefaultU != nullptr) ? &KSched.DefaultU->F : nullptr,
    (KSched.DefaultG != nullptr) ? &KSched.DefaultG->F : nullptr,
    (KSched.DefaultC != nullptr) ? &KSched.DefaultC->F : nullptr,
  };
  for (const kfs_t *F : Order) {
    if (F != nullptr && F->ADef != nullptr) {
      *AP = F->ADef;
      break;
    }
  }
  return SUCCESS;
}

int KJobGetGroup(const kjob_t *J, kgcred_t *SU, kgcred_t **GP)
{
  if (GP != nullptr)
    *GP = nullptr;
  kgcred_t *B = (J != nullptr && J->Credential.U != nullptr) ? J->Credential.U : SU;
  if (B == nullptr)
    return FAILURE;
  if (B->F.GDef != nullptr) {
    if (GP != nullptr)
      *GP = B->F.GDef;
    return SUCCESS;
  }

  kgcred_t *G = nullptr;
  if (B->F.GAL != nullptr && B->F.GAL->Name != nullptr) {
    if (KGroupAdd(B->F.GAL->Name, &G) == FAILURE)
      return FAILURE;
  } else if (J != nullptr && J->Credential.U != nullptr) {
    char GName[KMAX_NAME] = "";
    if (KUGNameFromUName(J->Credential.U->Name, GName) == FAILURE ||
        KGroupAdd(GName, &G) == FAILURE)
      return FAILURE;
  } else {
    return FAILURE;
  }
  if (GP != nullptr)
    *GP = G;
  return SUCCESS;
}

const char *KJobLookupGroup(const kjob_t *J)
{
  if (J == nullptr)
    return "[DEFAULT]";
  if (J->Credential.G != nullptr)
    return J->Credential.G->Name;
  if (J->Credential.U != nullptr && J->Credential.U->F.GDef != nullptr)
    return J->Credential.U->F.GDef->Name;
  return "[DEFAULT]";
}

// The job user's home directory, or null when it is not known.
static const char *__Home(const kjob_t *J)
{
  const kgcred_t *U = J->Credential.U;
  if (U == nullptr || U->HomeDir == nullptr || U->HomeDir[0] == '\0')
    return nullptr;
  return U->HomeDir;
}

#define KHOME_PREFIX "$HOME"
#define KHOME_PREFIX_LEN 5

// Home followed by the rest of Path after its "$HOME" prefix, cut to Size.
static void __ExpandHome(const char *Home, const char *Path, char *Buf, int Size)
{
  snprintf(Buf, static_cast<size_t>(Size), "%s%s", Home, Path + KHOME_PREFIX_LEN);
}

int KJobGetCmd(const kjob_t *J, char *Buf, int Size)
{
  if (Buf == nullptr || Size <= 0)
    return FAILURE;
  Buf[0] = '\0';
  if (J == nullptr || J->Env.Cmd == nullptr || J->Env.Cmd[0] == '\0')
    return FAILURE;
  if (strncmp(J->Env.Cmd, KHOME_PREFIX, KHOME_PREFIX_LEN) == 0) {
    const char *Home = __Home(J);
    if (Home == nullptr)
      return FAILURE;
    __ExpandHome(Home, J->Env.Cmd, Buf, Size);
    return SUCCESS;
  }
  KUStrCpy(Buf, J->Env.Cmd, Size);
  return SUCCESS;
}

// The working directory of a job that names none: home, "<VARDIR>/spool" or "/tmp".
static void __DefaultIWD(const kjob_t *J, char *Buf, int Size)
{
  const char *Home = __Home(J);
  if (Home != nullptr)
    KUStrCpy(Buf, Home, Size);
  else if (KSched.VarDir[0] != '\0')
    snprintf(Buf, static_cast<size_t>(Size), "%s/spool", KSched.VarDir);
  else
    KUStrCpy(Buf, "/tmp", Size);
}

int KJobGetIWD(const kjob_t *J, char *Buf, int Size, kbool_t ExpandHome)
{
  if (Buf == nullptr || Size <= 0)
    return FAILURE;
  Buf[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  const char *IWD = J->Env.IWD;
  if (IWD == nullptr || IWD[0] == '\0' || J->Credential.U == nullptr ||
      strcmp(IWD, "[NONE]") == 0) {
    __DefaultIWD(J, Buf, Size);
    return SUCCESS;
  }
  if (ExpandHome == TRUE && strncmp(IWD, KHOME_PREFIX, KHOME_PREFIX_LEN) == 0) {
    const char *Home = __Home(J);
    if (Home == nullptr)
      return FAILURE;
    __ExpandHome(Home, IWD, Buf, Size);
    return SUCCESS;
  }
  KUStrCpy(Buf, IWD, Size);
  return SUCCESS;
}

int KJobGetGroupJob(const kjob_t *J, kjob_t **JP)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (J == nullptr || JP == nullptr || J->JGroup == nullptr || J->JGroup->Name[0] == '\0')
    return FAILURE;
  return KJobFind(J->JGroup->Name, JP, kjsmExtended);
}

// Whether owner O of type OType is one of J's credentials (by record identity), and J has
// queued at least QT seconds (QT of 0 or less: no wait).
static bool __KJWOwnsWith(const kjob_t *J, KXMLOTypeEnum OType, const void *O, long QT)
{
  if (O == nullptr || (QT > 0 && J->EffQueueDuration < QT))
    return false;
  const kcred_t &C = J->Credential;
  switch (OType) {
  case kxoUser: return O == C.U;
  case kxoGroup: return O == C.G;
  case kxoAcct: return O == C.A;
  case kxoClass: return O == C.C;
  case kxoQOS: return O == C.Q;
  default: return false;
  }
}

kbool_t KJobIsSROwner(const kjob_t *J)
{
  if (J == nullptr)
    return FALSE;
  for (const ksrsv_t *SR : KSRsv)
    if (SR != nullptr && bmisset(&SR->Flags, krfOwnerPreempt) &&
        __KJWOwnsWith(J, SR->OType, SR->O, SR->OwnerPreemptQT))
      return TRUE;
  return FALSE;
}

kbool_t KJobIsNodeSROwner(const kjob_t *J, const knode_t *N)
{
  if (J == nullptr || N == nullptr)
    return FALSE;
  for (const auto &E : N->RE) {
    if (E.second == nullptr || E.second->Type != kreStart)
      continue;
    const krsv_t *R = KRsvDirEventRsv(E.second);
    if (R != nullptr && R->Type == krtUser && R->OType != kxoNONE &&
        bmisset(&R->Flags, krfOwnerPreempt) &&
        __KJWOwnsWith(J, R->OType, R->Owner, R->OwnerPreemptQT))
      return TRUE;
  }
  return FALSE;
}

int KJobGetVCThrottleCount(const kjob_t *J, int *Count)
{
  if (Count != nullptr)
    *Count = 0;
  if (J == nullptr || Count == nullptr)
    return FAILURE;
  for (const kln_t *E = J->ParentVCs; E != nullptr; E = E->Next) {
    void *V = nullptr;
    if (E->Ptr != nullptr &&
        KVCDirGetDynamicAttr(static_cast<const kvc_t *>(E->Ptr), kvcaThrottlePolicies, &V,
                          kdfOther) == SUCCESS)
      (*Count)++;
  }
  return SUCCESS;
}
