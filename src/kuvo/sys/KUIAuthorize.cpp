// Request authorisation of one sub-command on one object.
#include "KUIAuthorize.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "KCredDir.h"
#include "KJobDir.h"
#include "KSchedAdmin.h"
#include "KSysAuth.h"
#include "KUBitmap.h"
#include "KUIRMCtl.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "KVCDir.h"

namespace {

// The reason buffer of one check; Written says whether a refusal already has its own text.
struct kauthmsg_t {
  char *Buf;
  int Size;
  bool Written = false;

  void Set(const char *Format, ...) __attribute__((format(printf, 2, 3)))
  {
    Written = true;
    if (Buf == nullptr || Size <= 0)
      return;
    va_list Args;
    va_start(Args, Format);
    vsnprintf(Buf, static_cast<size_t>(Size), Format, Args);
    va_end(Args);
  }
};

bool __IsGlassmereProxy(const kgcred_t *U) { return U != nullptr && U->GlassmereProxy; }

// TRUE when U is one of the managers of the fairshare record F.
bool __IsManager(const kgcred_t *U, const kfs_t *F)
{
  if (U == nullptr || F == nullptr)
    return false;
  for (int I = 0; I < 4 && F->ManagerU[I] != nullptr; ++I) {
    if (strcmp(F->ManagerU[I]->Name, U->Name) == 0)
      return true;
  }
  return false;
}

// The data of the job's fairshare-tree node: the partition of its first requirement, else
// its first node.
void *__JobFSNode(const kjob_t *J)
{
  if (J->FairShareTree == nullptr)
    return nullptr;
  if (J->Req[0] != nullptr && J->Req[0]->PtIndex >= 0 && J->Req[0]->PtIndex < KMAX_PAR &&
      J->FairShareTree[J->Req[0]->PtIndex] != nullptr)
    return J->FairShareTree[J->Req[0]->PtIndex]->TData;
  for (int I = 0; I < KMAX_PAR; ++I) {
    if (J->FairShareTree[I] != nullptr)
      return J->FairShareTree[I]->TData;
  }
  return nullptr;
}

// Access through a virtual container holding the object.
bool __VCAccess(kgcred_t *U, void *O, KXMLOTypeEnum OType)
{
  // Only the container path: ownership and roles are weighed by the checks around this one.
  return U != nullptr && KVCDirUserHasAccessThroughVCs(U, O, OType) == TRUE;
}

kbool_t __Credential(kgcred_t *U, void *O, KXMLOTypeEnum OType, KSvcEnum Cmd, int Sub,
                     kauthmsg_t &M)
{
  if (O == nullptr) {
    M.Set("object not specified");
    return FALSE;
  }
  if (Cmd == kcsStatShow)
    Sub = kccmQuery;
  switch (OType) {
  case kxoAcct:
    return KCredDirUserIsOwner(U, nullptr, static_cast<kgcred_t *>(O), nullptr, nullptr,
                               &KPar[0].F.PAL, kxoNONE, nullptr);
  case kxoClass:
    return KCredDirUserIsOwner(U, nullptr, nullptr, static_cast<kclass_t *>(O), nullptr, nullptr,
                               kxoNONE, nullptr);
  case kxoGroup:
    return __IsManager(U, &static_cast<kgcred_t *>(O)->F) ? TRUE : FALSE;
  case kxoQOS:
    return __IsManager(U, &static_cast<kqos_t *>(O)->F) ? TRUE : FALSE;
  case kxoUser: {
    kgcred_t *OU = static_cast<kgcred_t *>(O);
    if (U == nullptr)
      return FALSE;
    if (Sub != kccmQuery)
      return __IsManager(U, &OU->F) ? TRUE : FALSE;
    if (U == OU || strcmp(U->Name, OU->Name) == 0)
      return TRUE;
    kgcred_t *A = nullptr;
    if (KCredDirUserGetCreds(U, nullptr, nullptr, &A, nullptr) == FAILURE || A == nullptr)
      return FALSE;
    return KCredDirUserIsOwner(U, nullptr, A, nullptr, nullptr, &KPar[0].F.PAL, kxoNONE, nullptr);
  }
  default:
    return FALSE;
  }
}

// Whether sub-command Sub of Cmd changes a resource manager or a credential: every krmctl
// sub-command but the displays (list, query, ping), every kcredctl one but query and list.
bool __ChangesSetup(KSvcEnum Cmd, int Sub)
{
  if (Cmd == kcsRMCtl)
    return Sub != krmcmList && Sub != krmcmQuery && Sub != krmcmPing;
  if (Cmd == kcsCredCtl)
    return Sub != kccmQuery && Sub != kccmList;
  return false;
}

// Whether Name holds one of the two highest administrator levels with Cmd granted by the
// service table: the levels that may change what the cluster is made of. The lower levels'
// grants of krmctl and kcredctl stand for their displays only.
bool __MayChangeSetup(const char *Name, KSvcEnum Cmd)
{
  kbitmap_t Levels;
  if (KSchedAdminLevels(Name, &Levels) == FAILURE)
    return false;
  for (int L = kcalAdmin1; L <= kcalAdmin2; ++L) {
    if (bmisset(&Levels, static_cast<unsigned int>(L)) == TRUE && KUI[Cmd].AdminAccess[L] == 1)
      return true;
  }
  return false;
}

kbool_t __Job(kgcred_t *U, const char *Name, kjob_t *J, KSvcEnum Cmd, int Sub)
{
  if (J == nullptr)
    return FALSE;
  kcred_t &JC = J->Credential;
  switch (Sub) {
  case kjcmQuery: {
    // Only full diagnose access reaches other users' jobs; access to one's own objects is
    // what the ownership test below already gives.
    kbitmap_t Diag;
    if (Cmd != kcsCheckJob && KSysGetAuth(Name, kcsDiagnose, &Diag) == SUCCESS &&
        bmisset(&Diag, kcalGranted) == TRUE)
      return TRUE;
    if (__IsGlassmereProxy(U))
      return TRUE;
    kgcred_t *ReqU = (U != nullptr) ? U : KSched.DefaultU;
    if (KCredDirUserIsOwner(ReqU, JC.U, JC.A, JC.C, J, &J->PAL, kxoJob, nullptr) == TRUE)
      return TRUE;
    return __VCAccess(U, J, kxoJob) ? TRUE : FALSE;
  }
  case kjcmStart:
    return FALSE;
  case kjcmCancel:
  case kjcmTerminate:
    if (U != nullptr && U->Role >= kcalAdmin1 && U->Role <= kcalAdmin5 &&
        KSched.Admin[U->Role].AllowCancelJobs)
      return TRUE;
    if (KCredDirUserIsOwner(U, JC.U, JC.A, JC.C, JC.C, &J->PAL, kxoClass, __JobFSNode(J)) == TRUE)
      return TRUE;
    return __VCAccess(U, J, kxoJob) ? TRUE : FALSE;
  default:
    if (KCredDirUserIsOwner(U, JC.U, nullptr, nullptr, nullptr, nullptr, kxoJob, nullptr) == TRUE)
      return TRUE;
    return __VCAccess(U, J, kxoJob) ? TRUE : FALSE;
  }
}

kbool_t __Node(kgcred_t *U, knode_t *N, int Sub, kauthmsg_t &M)
{
  if ((Sub == kncmModify || Sub == kncmQuery) && __IsGlassmereProxy(U))
    return TRUE;
  if (N == nullptr) {
    M.Set("object not specified");
    return FALSE;
  }
  if (KCredDirUserIsOwner(U, N->Cred.U, N->Cred.A, N->Cred.C, nullptr, nullptr, kxoNONE,
                          nullptr) == TRUE)
    return TRUE;
  M.Set("%suser %s%s%snot authorized for node '%s'\n", "", (U != nullptr) ? "'" : "",
        (U != nullptr) ? U->Name : "", (U != nullptr) ? "' " : "", N->Name);
  return FALSE;
}

// A personal reservation: its QoS must allow user reservations and admit the requestor.
kbool_t __RsvCreate(kgcred_t *U, krsv_t *R, kauthmsg_t &M)
{
  if (R->Q != nullptr) {
    if (bmisset(&R->Q->Flags, kqfEnableUserRsv) == FALSE) {
      M.Set("personal reservations not enabled for QOS '%s'\n", R->Q->Name);
      return FALSE;
    }
    // A scratch job carrying the requestor's credentials, made unfiled by the job library
    // (a plain record only when the library is absent, as in tests of this one).
    kjob_t *J = nullptr;
    const bool Made =
        KJobDirCreate("temporary-authorization-check", FALSE, &J, nullptr) == SUCCESS;
    if (!Made) {
      J = new kjob_t{};
      KUStrCpy(J->Name, "temporary-authorization-check", sizeof(J->Name));
    }
    J->Credential.U = U;
    if (U != nullptr)
      KCredDirUserGetCreds(U, &J->Credential.G, nullptr, nullptr, nullptr);
    int RC = (U != nullptr) ? KCredDirQOSGetAccess(J, R->Q, nullptr, nullptr, nullptr) : FAILURE;
    if (Made) {
      J->Credential.U = nullptr; // borrowed: not the job's to free
      J->Credential.G = nullptr;
      KJobDirDestroy(&J);
    } else {
      delete J;
    }
    if (RC == FAILURE) {
      M.Set("access denied to QOS '%s'\n", R->Q->Name);
      return FALSE;
    }
    return TRUE;
  }

  kqos_t *Q = nullptr;
  if (U != nullptr)
    KCredDirUserGetCreds(U, nullptr, nullptr, nullptr, &Q);
  if (Q == nullptr && KSched.DefaultU != nullptr)
    KCredDirUserGetCreds(KSched.DefaultU, nullptr, nullptr, nullptr, &Q);
  if (Q == nullptr)
    Q = KSched.DefaultQ;
  if (Q == nullptr || bmisset(&Q->Flags, kqfEnableUserRsv) == FALSE) {
    M.Set("personal reservations not enabled for QOS '%s'\n", (Q != nullptr) ? Q->Name : "");
    return FALSE;
  }
  R->Q = Q;
  return TRUE;
}

kbool_t __Rsv(kgcred_t *U, krsv_t *R, int Sub, kauthmsg_t &M)
{
  if (R == nullptr) {
    M.Set("object not specified");
    return FALSE;
  }
  switch (Sub) {
  case krcmCreate:
    return __RsvCreate(U, R, M);
  case krcmDestroy:
  case krcmList:
  case krcmQuery: {
    if (U != nullptr && R->OType == kxoUser && R->Owner == U)
      return TRUE;
    const bool Read = (Sub == krcmList || Sub == krcmQuery);
    if (Read && __IsGlassmereProxy(U))
      return TRUE;
    if (R->Type == krtJob) {
      if (R->J == nullptr) {
        M.Set("job of reservation '%s' not found\n", R->Name);
        return FALSE;
      }
      kcred_t &JC = R->J->Credential;
      if (KCredDirUserIsOwner(U, JC.U, JC.A, JC.C, nullptr, &R->J->PAL, kxoNONE, nullptr) == TRUE)
        return TRUE;
    } else if (KCredDirUserIsOwner(U, R->U, R->A, nullptr, R->Owner, nullptr, R->OType,
                                   nullptr) == TRUE) {
      return TRUE;
    }
    // Being admitted by the reservation's access list lets a user see it, never destroy it.
    if (!Read || U == nullptr)
      return FALSE;
    kgcred_t *G = nullptr;
    KCredDirUserGetCreds(U, &G, nullptr, nullptr, nullptr);
    return KCredDirRsvCheckUserAccess(R, U, G);
  }
  case krcmModify:
    return FALSE;
  default:
    M.Set("invalid subcommand");
    return FALSE;
  }
}

kbool_t __Sched(kgcred_t *U, const kbitmap_t *AFlags, int Sub, kbool_t *IsAdmin, kauthmsg_t &M)
{
  switch (Sub) {
  case ksctlModify:
  case ksctlReconfig:
    if (bmisset(AFlags, kcalAdmin1) == TRUE) {
      if (IsAdmin != nullptr)
        *IsAdmin = TRUE;
      return TRUE;
    }
    M.Set("admin authority required to run command");
    return FALSE;
  case ksctlList:
  case ksctlLog:
  case ksctlPause:
  case ksctlQuery:
  case ksctlResume:
  case ksctlStep:
  case ksctlStop:
  case ksctlWriteCPFile: {
    int Level = 0;
    for (int L = kcalAdmin1; L <= kcalAdmin5; ++L) {
      if (bmisset(AFlags, static_cast<unsigned int>(L)) == TRUE) {
        Level = L;
        break;
      }
    }
    if (Level == 0)
      return FALSE;
    if (KUI[kcsKSchedCtl].AdminAccess[Level] == 1)
      return TRUE;
    if (Sub == ksctlList && KUI[kcsShowConfig].AdminAccess[Level] == 1)
      return TRUE;
    if (Sub == ksctlQuery && __IsGlassmereProxy(U))
      return TRUE;
    return FALSE;
  }
  default:
    M.Set("admin authority required to run command");
    return FALSE;
  }
}

kbool_t __VM(kgcred_t *U, int Sub)
{
  switch (Sub) {
  case kvmcmQuery:
    return TRUE;
  case kvmcmDestroy:
  case kvmcmMigrate:
  case kvmcmModify:
  case kvmcmForceMigration:
    return __IsGlassmereProxy(U) ? TRUE : FALSE;
  default:
    return FALSE;
  }
}

} // namespace

kbool_t KUICheckAuthorization(kgcred_t *U, kpsi_t *P, void *O, KXMLOTypeEnum OType, KSvcEnum Cmd,
                              int CmdSubType, kbool_t *IsAdmin, char *EMsg, int EMsgSize)
{
  if (IsAdmin != nullptr)
    *IsAdmin = FALSE;
  if (EMsg != nullptr && EMsgSize > 0)
    EMsg[0] = '\0';
  kauthmsg_t M{EMsg, EMsgSize};

  // Peers are named in the administrator lists as "PEER:<name>".
  char Name[KMAX_NAME] = "DEFAULT";
  if (U != nullptr)
    KUStrCpy(Name, U->Name, sizeof(Name));
  else if (P != nullptr)
    snprintf(Name, sizeof(Name), "PEER:%.58s", P->Name);

  kbitmap_t AFlags;
  KSysGetAuth(Name, Cmd, &AFlags);
  // A change of a manager or a credential takes one of the highest levels; below them the
  // requestor is weighed as any user (a credential's manager, an account's owner).
  const bool Granted = bmisset(&AFlags, kcalGranted) == TRUE &&
                       (!__ChangesSetup(Cmd, CmdSubType) || __MayChangeSetup(Name, Cmd));
  if (Granted) {
    if (IsAdmin != nullptr)
      *IsAdmin = TRUE;
    return TRUE;
  }

  if (Cmd == kcsDiagnose && KCredDirUserHasPrivilege(U, OType, koaDiagnose) == TRUE)
    return TRUE;

  kbool_t OK = FALSE;
  switch (OType) {
  case kxoAcct:
  case kxoClass:
  case kxoGroup:
  case kxoQOS:
  case kxoUser:
    OK = __Credential(U, O, OType, Cmd, CmdSubType, M);
    break;
  case kxoJob:
    OK = __Job(U, Name, static_cast<kjob_t *>(O), Cmd, CmdSubType);
    break;
  case kxoNode:
    OK = __Node(U, static_cast<knode_t *>(O), CmdSubType, M);
    break;
  case kxoPar:
    if (O == nullptr)
      M.Set("object not specified");
    break;
  case kxoRM:
    if (__ChangesSetup(Cmd, CmdSubType))
      M.Set("administrator level 1 or 2 required to change a resource manager\n");
    else
      M.Set("request not supported");
    break;
  case kxoRsv:
    OK = __Rsv(U, static_cast<krsv_t *>(O), CmdSubType, M);
    break;
  case kxoSched:
    OK = __Sched(U, &AFlags, CmdSubType, IsAdmin, M);
    break;
  case kxoxVM:
    OK = __VM(U, CmdSubType);
    break;
  default:
    M.Set("request not supported");
    break;
  }

  if (OK == FALSE && !M.Written)
    M.Set("request is not authorized\n");
  return OK;
}
