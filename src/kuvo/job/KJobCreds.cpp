// A job's credentials at creation (include/KJobCreds.h).
#include "KJobCreds.h"
#include "KFSDir.h"

#include <cstring>

#include "KACL.h"
#include "KCred.h"
#include "KJobDefaults.h"
#include "KJobLife.h"
#include "KJobState.h"
#include "KJobWho.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KQOSAccess.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUser.h"
#include "kuvo-global.h"

// Fills in and adapts the credential record of a job: user, group, account, class and QoS.
// Creation resolves names to shared records, checks account access, tells the resource manager of
// a changed account and refreshes the job's flags. A later step swaps defaulted class, QoS and
// account for those of a candidate partition, relying on marks in IFlags to tell defaults from
// requests. The remaining functions copy a credential record and test a name against a template
// job's required credentials.
#define KJOB_ACCTVIOLATION_MSG_TIME 86400 // seconds a running job's violation message stays

// Account names that stand for every account and for none; never tested for access.
static bool __AcctIsPseudo(const kgcred_t *A)
{
  return strcmp(A->Name, "[ALL]") == 0 || strcmp(A->Name, "[NONE]") == 0;
}

// The account access check of KJobSetCreds. FAILURE only when the job is refused.
static int __CheckAcctAccess(kjob_t *J, int ForceAcct, char *EMsg)
{
  kcred_t &C = J->Credential;
  // The order matters: the name test and the access call both need a non-null account, so a job
  // without one passes here.
  if (C.A == nullptr || __AcctIsPseudo(C.A) ||
      KCredCheckAcctAccess(C.U, C.G, C.A) == TRUE)
    return SUCCESS;

  if (ForceAcct != TRUE) {
    KLOGEVENT(KWM_ACCOUNT_NOT_ACCESSIBLE_BY_JOB, C.A->Name, J->Name);
    KUEMsg(EMsg, "job not authorized to use requested account '%s'", C.A->Name);
    return FAILURE;
  }
  // A forced account never fails the call. A job already starting or running only gets a message,
  // while one in another state is put on batch hold.
  if (J->State == kjsStarting || J->State == kjsRunning) {
    KMBAdd(&J->MessageBuffer, "account access violation detected--please check", nullptr,
           kmbtOther, KSched.Time + KJOB_ACCTVIOLATION_MSG_TIME, 0, nullptr);
  } else {
    KJobSetHold(J, khBatch, 0, khrCredAccess,
                "account access violation--user cannot run jobs in given account");
  }
  return SUCCESS;
}

// Works in steps without rollback: when the group, account or access step fails, the credentials
// set before it stay in J, including an account that was refused.
int KJobSetCreds(kjob_t *J, const char *UName, const char *GName, const char *AName,
                 int ForceAcct, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (UName == nullptr) {
    KUEMsg(EMsg, "user not specified");
    return FAILURE;
  }
  if (GName == nullptr) {
    KUEMsg(EMsg, "group not specified");
    return FAILURE;
  }
  if (J == nullptr)
    return FAILURE;
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s,%s,%s)\n", "KJobSetCreds", J->Name, UName, GName,
       (AName != nullptr) ? AName : "NULL");

  kcred_t &C = J->Credential;
  if (KUserAdd(UName, &C.U) == FAILURE) {
    KLOGEVENT(KWM_ADD_USER_TO_JOB_FAILURE, J->Name, UName);
    KUEMsg(EMsg, "cannot add user");
    return FAILURE;
  }
  if (KGroupAdd(GName, &C.G) == FAILURE) {
    KLOGEVENT(KWM_ADD_GROUP_TO_JOB_FAILURE, J->Name, GName);
    KUEMsg(EMsg, "cannot add group");
    return FAILURE;
  }

  // Kept so that the resource manager is contacted only when the account really changes.
  const kgcred_t *OldA = C.A;
  if (AName != nullptr && AName[0] != '\0') {
    if (KAcctAdd(AName, &C.A) == FAILURE) {
      KLOGEVENT(KWM_ADD_ACCOUNT_TO_JOB_FAILURE, J->Name, AName);
      KUEMsg(EMsg, "cannot add account");
      return FAILURE;
    }
  } else {
    // Starts null and the result of the lookup is not tested, so a job for which no account is
    // found ends with none, even if it had one before.
    kgcred_t *DefA = nullptr;
    KJobGetAccount(J, &DefA);
    C.A = DefA;
  }

  if (__CheckAcctAccess(J, ForceAcct, EMsg) == FAILURE)
    return FAILURE;

  // A job the manager does not know by its own id yet, or a probe, has nothing to update.
  if (bmisset(&J->IFlags, kjifTemporaryJob) == FALSE && J->SRMJID == nullptr &&
      C.A != nullptr && C.A != OldA && J->SubmitRM != nullptr &&
      J->SubmitRM->NoUpdateJobRMCreds != TRUE) {
    char RMMsg[KMAX_LINE] = {};
    // A failed modify is only logged; the job keeps the new account here and the call still
    // succeeds.
    if (KRMDirJobModify(J, "Account_Name", nullptr, C.A->Name, kSet, nullptr, RMMsg, nullptr) == FAILURE)
      KLOG(3, fSTRUCT, klTRACE1, "job %s account '%s' cannot be modified in RM\n", J->Name,
           C.A->Name);
  }

  KJobUpdateFlags(J);
  return SUCCESS;
}

// May run repeatedly for one job with different partitions, each call replacing what an earlier
// one defaulted. Started and finished jobs keep their credentials.
int KJobPartitionTransformCreds(kjob_t *J, kpar_t *P)
{
  if (J == nullptr || P == nullptr)
    return FAILURE;
  if (KSched.PerPartitionScheduling != TRUE || strcmp(P->Name, "ALL") == 0)
    return SUCCESS;
  switch (J->State) {
  case kjsStarting: case kjsRunning: case kjsRemoved: case kjsCompleted: case kjsVacated:
    return SUCCESS;
  default:
    break;
  }

  kcred_t &C = J->Credential;
  kclass_t *RMDefC = (P->RM != nullptr) ? P->RM->DefaultC : nullptr;
  // Only a class marked as defaulted is replaced. If P's manager has no default class, the present
  // one stays.
  if (bmisset(&J->IFlags, kjifClassSetByDefault) == TRUE && C.C != nullptr &&
      RMDefC != nullptr && RMDefC != C.C)
    C.C = RMDefC;
  if (C.C == nullptr && RMDefC != nullptr) {
    C.C = RMDefC;
    // The mark lets a later call replace this class: a job without a class gets "batch" from one
    // partition, then "long" from the next if that is its manager's default.
    bmset(&J->IFlags, kjifClassSetByDefault);
  }

  if (bmisset(&J->IFlags, kjifQOSSetByDefault) == TRUE && J->QOSRequested == nullptr) {
    kqos_t *QDef = nullptr;
    KQOSGetAccess(J, nullptr, P, nullptr, &QDef);
    // Goes through KJobSetQOS because a new QoS also changes the job's flags, partition access and
    // system priority; an unchanged QoS returns there at once.
    if (QDef != nullptr)
      KJobSetQOS(J, QDef);
  }

  // KJobGetFSTree sets this mark when its tree search is done; until then the account is left
  // alone.
  if (J->AcctRequested == nullptr && bmisset(&J->IFlags, kjifFSTreeProcessed) == TRUE &&
      C.U != nullptr) {
    kgcred_t *A = nullptr;
    if (KFSDirFindAcctFromUser(P, C.U->Name, &A) == SUCCESS && A != nullptr)
      C.A = A;
  }
  return SUCCESS;
}

// User, group, account, class and QoS are copied as pointers, so both records share them.
int KCredCopy(kcred_t *Dst, const kcred_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  Dst->U = Src->U;
  Dst->G = Src->G;
  Dst->A = Src->A;
  Dst->C = Src->C;
  Dst->Q = Src->Q;
  Dst->CredType = Src->CredType;
  // KACLCopy replaces the destination list as a whole.
  int RC = SUCCESS;
  // A failed list copy does not stop the rest, so on FAILURE the other fields of Dst have still
  // been updated.
  if (KACLCopy(&Dst->ACL, Src->ACL) == FAILURE)
    RC = FAILURE;
  if (KACLCopy(&Dst->CL, Src->CL) == FAILURE)
    RC = FAILURE;
  // Takes the time of the copy, not the source's MTime.
  Dst->MTime = KSched.Time;
  return RC;
}

// An entry grants access when its type fits and its name equals Name, case included, or is "ALL":
// a user entry "ALL" admits every user but no group. An empty list yields FALSE.
kbool_t KTJobCheckCredAccess(const kjob_t *TJ, KXMLOTypeEnum OType, const char *Name)
{
  if (TJ == nullptr || OType == kxoNONE || Name == nullptr || Name[0] == '\0')
    return FALSE;
  KAttrEnum Type;
  switch (OType) {
  case kxoAcct: Type = kaAcct; break;
  case kxoClass: Type = kaClass; break;
  case kxoGroup: Type = kaGroup; break;
  case kxoJob: Type = kaJob; break;
  case kxoQOS: Type = kaQOS; break;
  case kxoUser: Type = kaUser; break;
  default: return FALSE;
  }
  for (const kacl_t *E = TJ->RequiredCredList; E != nullptr; E = E->Next) {
    if (E->Type != Type || E->Name == nullptr)
      continue;
    if (strcmp(E->Name, Name) == 0 || strcmp(E->Name, "ALL") == 0)
      return TRUE;
  }
  return FALSE;
}
