// Job status words, access lists, proxies, preemptees and container links
// (include/KJobStatus.h).
#include "KJobStatus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KJob.h"
#include "KJobBlock.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobTransQuery.h"
#include "KLog.h"
#include "KULL.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVCDir.h"

int KJobGetUIState(const kjob_t *J, std::string &State)
{
  State = KJobState[kjsNONE];
  if (J == nullptr)
    return FAILURE;
  if (bmisclear(&J->Hold) == FALSE) {
    if (bmisset(&J->Hold, khBatch) == TRUE)
      State = "BatchHold";
    else if (bmisset(&J->Hold, khSystem) == TRUE)
      State = "SystemHold";
    else if (bmisset(&J->Hold, khUser) == TRUE)
      State = "UserHold";
    else if (bmisset(&J->Hold, khDefer) == TRUE)
      State = "Deferred";
    else
      State = KJobState[kjsHold];
    return SUCCESS;
  }
  const KJobStateEnum S = (J->State > kjsNONE && J->State < kjsLAST) ? J->State : kjsNONE;
  State = KJobState[S];
  if (S == kjsRemoved || S == kjsCompleted || S == kjsVacated)
    return SUCCESS;
  if (bmisset(&J->IFlags, kjifWasCanceled) == TRUE)
    State = "Canceling";
  else if (J->SubState == kjsstMigrated)
    State = "Migrated";
  else if (J->SubState == kjsstProlog)
    State = "Starting";
  else if (J->SubState == kjsstEpilog)
    State = "Ending";
  return SUCCESS;
}

int KJobGetUIState(const ktransjob_t *TJ, std::string &State)
{
  State = KJobTransitionUIState(TJ);
  return (TJ == nullptr) ? FAILURE : SUCCESS;
}

kbool_t KJobIsBlocked(const kjob_t *J)
{
  if (J == nullptr)
    return FALSE;
  if (bmisclear(&J->Hold) == FALSE || J->State == kjsHold || J->State == kjsDeferred ||
      J->State == kjsBlocked)
    return TRUE;
  if (J->State == kjsStarting || J->State == kjsRunning)
    return FALSE;
  const kjblockinfo_t *BI = nullptr;
  if (KJobGetBlockInfo(J, nullptr, &BI) == FAILURE || BI == nullptr)
    return FALSE;
  if (BI->BlockReason != kjneNONE || (BI->BlockMsg != nullptr && BI->BlockMsg[0] != '\0'))
    return TRUE;
  if (J->DependBlockReason != kdNONE ||
      (J->DependBlockMsg != nullptr && J->DependBlockMsg[0] != '\0'))
    return TRUE;
  return FALSE;
}

int KJobAddAccess(kjob_t *J, const char *RsvID, kbool_t AllowAlloc)
{
  if (J == nullptr || RsvID == nullptr || RsvID[0] == '\0')
    return FAILURE;
  if (J->RsvAList == nullptr) {
    if (AllowAlloc == FALSE)
      return FAILURE;
    J->RsvAList = static_cast<char **>(
        kucalloc(__FILE__, __LINE__, KMAX_JOBRSVALIST, static_cast<int>(sizeof(char *))));
    if (J->RsvAList == nullptr)
      return FAILURE;
  }
  // The last slot stays null: readers stop at it.
  for (int I = 0; I < KMAX_JOBRSVALIST - 1; I++) {
    if (J->RsvAList[I] == nullptr || J->RsvAList[I][0] == '\0')
      return KUStrDup(&J->RsvAList[I], RsvID);
    if (strcmp(J->RsvAList[I], RsvID) == 0)
      return SUCCESS;
  }
  return FAILURE;
}

// TRUE when Name is one of the comma-separated entries of List.
static bool __StatusInList(const char *List, const char *Name)
{
  const size_t NLen = strlen(Name);
  for (const char *P = List; P != nullptr && *P != '\0';) {
    const char *E = strchr(P, ',');
    const size_t Len = (E != nullptr) ? static_cast<size_t>(E - P) : strlen(P);
    if (Len == NLen && strncmp(P, Name, Len) == 0)
      return true;
    P = (E != nullptr) ? E + 1 : nullptr;
  }
  return false;
}

int KJobAllowProxy(kjob_t *J, const char *EUName)
{
  if (J == nullptr || J->Credential.U == nullptr || EUName == nullptr)
    return 0;
  const kgcred_t *U = J->Credential.U;
  const bool Validate = U->ValidateProxy ||
                        (KSched.DefaultU != nullptr && KSched.DefaultU->ValidateProxy);
  if (U->Role == kcalAdmin1 || (U->ProxyList != nullptr && __StatusInList(U->ProxyList, EUName))) {
    if (Validate)
      bmset(&J->IFlags, kjifIsValidated);
    return 1;
  }
  if (Validate && J->SubmitRM != nullptr && !J->SubmitRM->FuncURL[krmXJobValidate].empty())
    return 2;
  return 0;
}

kbool_t KJobApproveFlags(const kjob_t *J, const kbitmap_t *BM)
{
  if (J == nullptr)
    return FALSE;
  if (BM == nullptr)
    return TRUE;
  for (int F = 0; F < kjfLAST; F++) {
    if (F == kjfAdvRsv || F == kjfRestartable || F == kjfPreemptee)
      continue;
    if (bmisset(BM, F) == TRUE)
      return FALSE;
  }
  return TRUE;
}

int KUJobAttributesToString(const kbitmap_t *BM, char *String)
{
  if (BM == nullptr || String == nullptr)
    return FAILURE;
  String[0] = '\0';
  std::string Out;
  for (int I = 1; I < KMAX_ATTR && KAList[keJFeature][I][0] != '\0'; I++) {
    if (bmisset(BM, I) == FALSE)
      continue;
    const size_t Need = Out.size() + (Out.empty() ? 0 : 1) + strlen(KAList[keJFeature][I]);
    if (Need >= KMAX_LINE)
      break;
    if (!Out.empty())
      Out += ',';
    Out += KAList[keJFeature][I];
  }
  memcpy(String, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}

int KJobFreeSID(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  KJobSetText(J, J->SystemID, nullptr);
  KJobSetText(J, J->SystemJID, nullptr);
  if (J->Grid != nullptr) {
    KULLFree(&J->Grid->SID, nullptr);
    char **Names[] = {&J->Grid->User,    &J->Grid->Group, &J->Grid->Class,
                      &J->Grid->Account, &J->Grid->QOS,   &J->Grid->QOSReq};
    for (char **S : Names)
      KUFree(S);
    delete J->Grid;
    J->Grid = nullptr;
  }
  J->GridForm = kjgfNONE;
  return SUCCESS;
}

// Reads the decimal number above 0 at *P (digits only, no sign, no leading zero, below
// 2^31 - 1); *P moves past it. FALSE when there is none.
static bool __StatusNumber(const char **P, long *N)
{
  const char *S = *P;
  if (*S < '1' || *S > '9')
    return false;
  long V = 0;
  for (; *S >= '0' && *S <= '9'; S++) {
    V = V * 10 + (*S - '0');
    if (V > 0x7fffffffL - 1)
      return false;
  }
  *N = V;
  *P = S;
  return true;
}

int KJobIDGetRavlenArrayMasterName(const char *Name, char *Master, int *Index)
{
  if (Name == nullptr || Name[0] == '\0' || Master == nullptr ||
      KUStringIsRavlenArray(Name) == FALSE)
    return FAILURE;
  const char *P = Name;
  long N = 0;
  if (!__StatusNumber(&P, &N) || *P != '[')
    return FAILURE;
  P++;
  long I = 0;
  const char *IStart = P;
  for (; *P >= '0' && *P <= '9'; P++) {
    I = I * 10 + (*P - '0');
    if (I > 0x7fffffffL - 1)
      return FAILURE;
  }
  if (P == IStart)
    return FAILURE;
  snprintf(Master, KMAX_NAME, "%ld", N);
  if (Index != nullptr)
    *Index = static_cast<int>(I);
  return SUCCESS;
}

kbool_t kjob_t::CanModifyGRes() const
{
  if (State == kjsStarting || State == kjsRunning)
    return FALSE;
  return (DestinationRM == nullptr || DestinationRM->Type == krmtWiki) ? TRUE : FALSE;
}

int KJobAddPreempteeIDToList(kjob_t *J, const char *PreempteeID)
{
  if (J == nullptr)
    return FAILURE;
  if (KSched.GuaranteedPreemption == FALSE || PreempteeID == nullptr || PreempteeID[0] == '\0')
    return SUCCESS;
  if (J->TemplateExtensions == nullptr && KJobAllocTX(J) == FAILURE)
    return FAILURE;
  return KULLAdd(&J->TemplateExtensions->Preemptees, PreempteeID, nullptr, nullptr, nullptr);
}

// TRUE when preemptee P no longer holds resources for preemptor J.
static bool __StatusReleased(const kjob_t *J, const kjob_t *P)
{
  if (P == nullptr)
    return true;
  switch (P->State) {
  case kjsNONE: case kjsIdle: case kjsRemoved: case kjsCompleted: case kjsHold:
  case kjsVacated: case kjsNotQueued: case kjsSuspended:
    return true;
  case kjsStarting: case kjsRunning:
    // Started again after the preemption: what it holds now is a new allocation.
    return P->StartTime != 0 && J->PreemptTime != 0 && P->StartTime >= J->PreemptTime;
  default:
    return false;
  }
}

kbool_t KJobPreemptorIsReadyToStart(kjob_t *J)
{
  if (J == nullptr || J->TemplateExtensions == nullptr ||
      KULLGetCount(J->TemplateExtensions->Preemptees) == 0)
    return TRUE;
  if (J->PreemptIteration == KSched.Iteration)
    return FALSE;
  kbool_t Ready = TRUE;
  kln_t *L = J->TemplateExtensions->Preemptees;
  while (L != nullptr) {
    kln_t *Next = L->Next;
    if (L->Name != nullptr) {
      kjob_t *P = nullptr;
      if (KJobFind(L->Name, &P, kjsmBasic) == FAILURE && KJobCFind(L->Name, &P, kjsmBasic) == FAILURE)
        P = nullptr;
      if (__StatusReleased(J, P)) {
        const std::string Id = L->Name;
        KULLRemove(&J->TemplateExtensions->Preemptees, Id.c_str(), nullptr);
      } else {
        Ready = FALSE;
      }
    }
    L = Next;
  }
  return Ready;
}

int kjob_t::UpdateParentVCPAL()
{
  if (State != kjsStarting && State != kjsRunning)
    return SUCCESS;
  const int PI = (Req[0] != nullptr) ? Req[0]->PtIndex : 0;
  for (kln_t *L = ParentVCs; L != nullptr; L = L->Next) {
    kvc_t *VC = static_cast<kvc_t *>(L->Ptr);
    if (VC == nullptr)
      continue;
    bmclear(&VC->PAL);
    bmset(&VC->PAL, PI);
  }
  return SUCCESS;
}

int kjob_t::UpdateMasterVC()
{
  if (bmisset(&Flags, kjfVCMaster) == FALSE)
    return SUCCESS;

  kvc_t *VC = nullptr;
  bool Made = false;
  if (ParentVCs != nullptr) {
    for (kln_t *L = ParentVCs; L != nullptr; L = L->Next) {
      const kvc_t *P = static_cast<const kvc_t *>(L->Ptr);
      // The container this job already masters is no other master: updates come back here.
      // The creating job marks a master's container (an owner of type job is not kept).
      if (P != nullptr && !P->CreateJob.empty() && P->CreateJob != Name)
        return FAILURE;
    }
    VC = static_cast<kvc_t *>(ParentVCs->Ptr);
  } else if (KVCDirAllocate(&VC, nullptr, nullptr) == SUCCESS) {
    Made = true;
  }
  if (VC == nullptr) {
    // FAILURE means another master holds the container; a container that cannot be made
    // now does not stop the job, and its next update tries again.
    KLOG(3, fSTRUCT, klWARNING, "cannot create master container for job %s\n", Name);
    return SUCCESS;
  }

  // Text attributes pass the text itself as the value.
  char Text[KMAX_LINE];
  void **V = reinterpret_cast<void **>(Text);
  KUStrCpy(Text, "DESTROYWHENEMPTY,DESTROYOBJECTS", sizeof(Text));
  KVCDirSetAttr(VC, kvcaFlags, V, kdfString, kAdd);
  KUStrCpy(Text, Name, sizeof(Text));
  KVCDirSetAttr(VC, kvcaCreateJob, V, kdfString, kSet);
  snprintf(Text, sizeof(Text), "job:%s", Name);
  KVCDirSetAttr(VC, kvcaOwner, V, kdfString, kSet);
  if (Credential.U != nullptr) {
    snprintf(Text, sizeof(Text), "%s==%s", "user", Credential.U->Name);
    KVCDirSetAttr(VC, kvcaACL, V, kdfString, kAdd);
  }
  if (Made)
    KVCDirAddObject(VC, this, kxoJob);
  return SUCCESS;
}
