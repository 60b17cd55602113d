// The queue display (showq) from the live scheduling model: totals, notes and the active,
// eligible, blocked and completed sections of the SSS reply. Main thread.
#include "KUIQueueShow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KCred.h"
#include "KJobBlock.h"
#include "KJobAttrText.h"
#include "KJobReq.h"
#include "KJobStatus.h"
#include "KJobTable.h"
#include "KJobXML.h"
#include "KLog.h"
#include "KMessages.h"
#include "KObject.h"
#include "KRsvNL.h"
#include "KRsvTable.h"
#include "KS3.h"
#include "KSchedStats.h"
#include "KString.h"
#include "KSysStart.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUParse.h"
#include "KUser.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The settings and filters of one request.
struct KUIQueueShowReq {
  kbool_t IsAdmin = FALSE;
  kbitmap_t ListFlags;          // DFlagBM plus VERBOSE when the option text asks for it
  kbool_t ElemVerbose = FALSE;  // VERBOSE of the request's flags alone
  bool Summary = false;
  bool ShowSystemJobs = false;
  bool UserOnly = false;
  kpar_t *P = nullptr;
  const char *Auth = "";
  void *Cred[kxoALL] = {};      // credential filters by object type; null = none
  krsv_t *Rsv = nullptr;        // reservation filter
  kbool_t RsvAllowPartial = TRUE;
};

const KXMLOTypeEnum KUIQueueShowCredTypes[] = {kxoUser, kxoGroup, kxoAcct, kxoClass, kxoQOS};

bool KUIQueueShowCredOK(const KUIQueueShowReq &R, const kjob_t *J, KXMLOTypeEnum T)
{
  const void *F = R.Cred[T];
  if (F == nullptr)
    return true;
  switch (T) {
  case kxoUser: return J->Credential.U == F;
  case kxoGroup: return J->Credential.G == F;
  case kxoAcct: return J->Credential.A == F;
  case kxoClass: return J->Credential.C == F;
  case kxoQOS: return J->Credential.Q == F;
  default: return true;
  }
}

bool KUIQueueShowCredsOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  for (KXMLOTypeEnum T : KUIQueueShowCredTypes)
    if (!KUIQueueShowCredOK(R, J, T))
      return false;
  return true;
}

bool KUIQueueShowIsFinished(const kjob_t *J)
{
  return J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated;
}

// Hidden jobs show only to administrators asking for verbose listings.
bool KUIQueueShowHiddenOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  if (!bmisset(&J->IFlags, kjifIsHidden))
    return true;
  return R.IsAdmin == TRUE && bmisset(&R.ListFlags, kcmVerbose);
}

bool KUIQueueShowUserOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  if (!R.UserOnly)
    return true;
  return J->Credential.U != nullptr && strcmp(J->Credential.U->Name, R.Auth) == 0;
}

bool KUIQueueShowRsvOK(const KUIQueueShowReq &R, const kjob_t *J)
{
  if (R.Rsv == nullptr)
    return true;
  if (J->Rsv == nullptr)
    return false;
  return KRsvHasOverlap(R.Rsv, J->Rsv, R.RsvAllowPartial, &J->NodeList, nullptr, nullptr) == TRUE;
}

int KUIQueueShowReqPar(const kjob_t *J)
{
  return (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0;
}

// The where-clauses; FAILURE (reply text added) at the first that cannot be applied.
int KUIQueueShowWhere(ksocket_t *S, const kxml_t *ReqE, KUIQueueShowReq &R)
{
  int Tok = -1;
  // Object names are shorter than these buffers, so a longer value finds nothing rather
  // than an object named by its cut prefix.
  char Name[KMAX_LINE];
  char Value[KMAX_LINE];
  while (KS3GetWhere(ReqE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS) {
    if (strcmp(Name, "partition") == 0)
      continue;
    const int T = KUGetIndexCI(Name, KXO, FALSE, kxoNONE);
    std::string Msg;
    switch (T) {
    case kxoUser:
    case kxoGroup:
    case kxoAcct:
    case kxoClass:
    case kxoQOS: {
      void *O = nullptr;
      if (KOGetObject(static_cast<KXMLOTypeEnum>(T), Value, &O, kVerify) == FAILURE ||
          O == nullptr) {
        KStringAppendF(Msg, "ERROR:    cannot locate %s %s in Kuvo's historical data\n", KXO[T],
                       Value);
        KUISAddData(S, Msg.c_str());
        return FAILURE;
      }
      R.Cred[T] = O;
      break;
    }
    case kxoRsv: {
      char *Eq = strchr(Value, '=');
      if (Eq != nullptr) {
        *Eq = '\0';
        R.RsvAllowPartial = FALSE;
      }
      if (KRsvFind(Value, &R.Rsv) == FAILURE || R.Rsv == nullptr) {
        KUISAddData(S, "ERROR:    cannot locate reservation\n");
        return FAILURE;
      }
      break;
    }
    case kxoPar: break;
    default:
      KStringAppendF(Msg, "ERROR:    invalid object type %s specified\n", Name);
      KUISAddData(S, Msg.c_str());
      return FAILURE;
    }
  }
  return SUCCESS;
}

// A "queue" element for section T appended to DE; null (reply text added) when it cannot be.
kxml_t *KUIQueueShowSection(ksocket_t *S, kxml_t *DE, KJobStateTypeEnum T)
{
  kxml_t *QE = nullptr;
  if (KXMLCreateE(&QE, "queue") == FAILURE) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return nullptr;
  }
  KXMLSetAttr(QE, "option", KJobStateType[T], kdfString);
  KXMLAddE(DE, QE);
  return QE;
}

// Appends J's element to QE unless summary; null when summary or when it cannot be built.
// FALSE when the job is not to be counted.
bool KUIQueueShowAddJob(const KUIQueueShowReq &R, kxml_t *QE, const kjob_t *J,
                        KJobStateTypeEnum T, kxml_t **JEP)
{
  *JEP = nullptr;
  if (R.Summary)
    return true;
  kxml_t *JE = nullptr;
  if (KJobBaseToXML(J, &JE, T, FALSE, R.ElemVerbose, R.Auth) == FAILURE || JE == nullptr) {
    KXMLDestroyE(&JE);
    return false;
  }
  KXMLAddE(QE, JE);
  *JEP = JE;
  return true;
}

void KUIQueueShowDRMJID(const KUIQueueShowReq &R, kxml_t *JE, const kjob_t *J)
{
  if (JE != nullptr && bmisset(&R.ListFlags, kcmVerbose) && J->DRMJID != nullptr &&
      J->DRMJID[0] != '\0')
    KXMLSetAttr(JE, "DRMJID", J->DRMJID, kdfString);
}

void KUIQueueShowSetCount(kxml_t *QE, int Count)
{
  KXMLSetAttr(QE, "count", &Count, kdfInt);
}

// The cluster totals of processors, nodes and the notes.
void KUIQueueShowCluster(const KUIQueueShowReq &R, kxml_t *CE)
{
  int LocalAlloc = 0;
  int RemoteAlloc = 0;
  khashiter_t It;
  KUHTIterInit(&It);
  void *V = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &It) == SUCCESS) {
    const kjob_t *J = static_cast<const kjob_t *>(V);
    if (J == nullptr)
      continue;
    if (R.P->Index > 0 && R.P->Index != KUIQueueShowReqPar(J))
      continue;
    if (KUIQueueShowIsFinished(J) || !KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) ||
        !KUIQueueShowUserOK(R, J) || !KUIQueueShowRsvOK(R, J))
      continue;
    if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo)
      RemoteAlloc += J->TotalProcCount;
    else
      LocalAlloc += J->TotalProcCount;
  }
  long Now = KSched.Time;
  KXMLSetAttr(CE, "time", &Now, kdfLong);
  KXMLSetAttr(CE, "LocalAllocProcs", &LocalAlloc, kdfInt);
  KXMLSetAttr(CE, "RemoteAllocProcs", &RemoteAlloc, kdfInt);
  kshowqstate_t St;
  KUIShowqStateCapture(&St);
  KUIShowqNotesFromState(&St, R.IsAdmin, CE);

  int L[6] = {}; // up procs, idle procs, up nodes, idle nodes, active nodes, config nodes
  int Rm[6] = {};
  auto Add = [](int *T, const kpar_t *P) {
    T[0] += P->UpRes.Procs;
    T[1] += P->ARes.Procs;
    T[2] += P->UpNodes;
    T[3] += P->IdleNodes;
    T[4] += P->ActiveNodes;
    T[5] += P->ConfigNodes;
  };
  if (R.P->Index != 0) {
    Add(L, R.P);
  } else {
    for (int I = 1; I < KMAX_PAR && KPar[I].Name[0] != '\0'; I++) {
      const kpar_t *P = &KPar[I];
      if (P->Name[0] == '\1')
        continue;
      Add((P->RM != nullptr && P->RM->Type != krmtKuvo) ? L : Rm, P);
    }
  }
  KXMLSetAttr(CE, "LocalUpProcs", &L[0], kdfInt);
  KXMLSetAttr(CE, "LocalIdleProcs", &L[1], kdfInt);
  KXMLSetAttr(CE, "LocalUpNodes", &L[2], kdfInt);
  KXMLSetAttr(CE, "LocalActiveNodes", &L[4], kdfInt);
  KXMLSetAttr(CE, "RemoteUpNodes", &Rm[2], kdfInt);
  KXMLSetAttr(CE, "RemoteActiveNodes", &Rm[4], kdfInt);
  KXMLSetAttr(CE, "LocalIdleNodes", &L[3], kdfInt);
  KXMLSetAttr(CE, "LocalConfigNodes", &L[5], kdfInt);
  KXMLSetAttr(CE, "RemoteUpProcs", &Rm[0], kdfInt);
  KXMLSetAttr(CE, "RemoteIdleProcs", &Rm[1], kdfInt);
  KXMLSetAttr(CE, "RemoteIdleNodes", &Rm[3], kdfInt);
  KXMLSetAttr(CE, "RemoteConfigNodes", &Rm[5], kdfInt);
}

int KUIQueueShowActive(ksocket_t *S, const KUIQueueShowReq &R, kxml_t *DE)
{
  kxml_t *QE = KUIQueueShowSection(S, DE, kjstActive);
  if (QE == nullptr)
    return FAILURE;

  kjob_t **Suspended = nullptr;
  if (KJobListAlloc(&Suspended) == FALSE || Suspended == nullptr) {
    KUISAddData(S, "ERROR:    cannot allocate temp memory for active jobs\n");
    return FAILURE;
  }
  // The list holds the live-table limit plus one slot, so it always ends in a null.
  const long Cap = std::max(0L, static_cast<long>(KSched.M[kxoJob]));
  long NS = 0;
  for (auto &E : KJobHT) {
    kjob_t *J = E.second;
    if (NS >= Cap)
      break;
    if (J != nullptr && J->State == kjsSuspended && KUHTGet(&KAQ, J->Name, nullptr, nullptr) == FAILURE)
      Suspended[NS++] = J;
  }

  std::vector<const kjob_t *> Order;
  khashiter_t It;
  KUHTIterInit(&It);
  void *V = nullptr;
  while (KUHTIterate(&KAQ, nullptr, &V, nullptr, &It) == SUCCESS)
    if (V != nullptr)
      Order.push_back(static_cast<const kjob_t *>(V));
  for (long I = 0; I < NS; I++)
    Order.push_back(Suspended[I]);
  delete[] Suspended;

  int Count = 0;
  for (const kjob_t *J : Order) {
    if (R.P->Index > 0 && R.P->Index != KUIQueueShowReqPar(J))
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (KUIQueueShowIsFinished(J) || !KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) ||
        !KUIQueueShowUserOK(R, J) || !KUIQueueShowRsvOK(R, J))
      continue;
    kxml_t *JE = nullptr;
    if (!KUIQueueShowAddJob(R, QE, J, kjstActive, &JE))
      continue;
    Count++;
  }
  KUIQueueShowSetCount(QE, Count);
  return SUCCESS;
}

int KUIQueueShowEligible(ksocket_t *S, const KUIQueueShowReq &R, kxml_t *DE)
{
  kxml_t *QE = KUIQueueShowSection(S, DE, kjstEligible);
  if (QE == nullptr)
    return FAILURE;
  int Count = 0;
  for (int I = 0; KUIQ != nullptr && KUIQ[I] != nullptr; I++) {
    const kjob_t *J = KUIQ[I];
    if (KJobPtrIsValid(J) == FALSE)
      continue;
    if (J->State == kjsStarting || J->State == kjsRunning)
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (J->Req[0] == nullptr || J->Credential.U == nullptr)
      continue;
    if (R.P->Index > 0 && !bmisset(&J->PAL, R.P->Index))
      continue;
    if (J->State == kjsRemoved || J->State == kjsSuspended)
      continue;
    if (!KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J) ||
        !KUIQueueShowRsvOK(R, J))
      continue;
    kxml_t *JE = nullptr;
    if (!KUIQueueShowAddJob(R, QE, J, kjstEligible, &JE))
      continue;
    KUIQueueShowDRMJID(R, JE, J);
    Count++;
  }
  KUIQueueShowSetCount(QE, Count);
  return SUCCESS;
}

// The requester's user record as the hidden-blocked rule looked it up.
struct KUIQueueShowHide {
  bool Looked = false;
  kgcred_t *U = nullptr;
};

int KUIQueueShowBlocked(ksocket_t *S, KUIQueueShowReq &R, kxml_t *DE, kpar_t *SP,
                        const char *TypeList, KUIQueueShowHide *Hide)
{
  kxml_t *QE = KUIQueueShowSection(S, DE, kjstBlocked);
  if (QE == nullptr)
    return FAILURE;
  const bool HideRule = R.IsAdmin == FALSE && bmisset(&KSched.DisplayFlags, kcdHideBlocked) &&
                        TypeList != nullptr && strcmp(TypeList, "blocked") != 0;
  int Count = 0;
  for (auto &E : KJobHT) {
    const kjob_t *J = E.second;
    if (J == nullptr)
      continue;
    if (R.P->Index > 0 && !bmisset(&J->PAL, R.P->Index))
      continue;
    const KJobStateEnum St = J->State;
    if (St == kjsStarting || St == kjsRunning || St == kjsSuspended || St == kjsStaging ||
        J->EState == kjsStarting || KUIQueueShowIsFinished(J))
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (KJobIsBlocked(J) == FALSE)
      continue;
    if (HideRule) {
      if (!Hide->Looked) {
        KUserFind(R.Auth, &Hide->U);
        Hide->Looked = true;
      }
      // A requester without a user record owns no job: every job is another user's.
      if (Hide->U == nullptr || J->Credential.U != Hide->U) {
        Count++;
        continue;
      }
    }
    if (!KUIQueueShowCredOK(R, J, kxoUser) || !KUIQueueShowCredOK(R, J, kxoGroup) ||
        !KUIQueueShowCredOK(R, J, kxoAcct) || !KUIQueueShowCredOK(R, J, kxoQOS))
      continue;
    if (J->Array != nullptr || !KUIQueueShowCredOK(R, J, kxoClass))
      continue;
    if (!KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J))
      continue;
    kxml_t *JE = nullptr;
    if (!KUIQueueShowAddJob(R, QE, J, kjstBlocked, &JE))
      continue;
    if (JE != nullptr && bmisset(&R.ListFlags, kcmVerbose)) {
      KUIQueueShowDRMJID(R, JE, J);
      if (R.IsAdmin == TRUE ||
          (J->Credential.U != nullptr && strcmp(J->Credential.U->Name, R.Auth) == 0)) {
        std::string BR;
        if (KJobAToString(J, kjaBlockReason, BR) == SUCCESS && !BR.empty())
          KXMLSetAttr(JE, "BlockReason", BR.c_str(), kdfString);
      }
    }
    if (JE != nullptr && KJobGetBlockReason(J, SP) == kjneHold && J->HoldReason != khrNONE)
      KXMLSetAttr(JE, "HoldReason", KHoldReason[J->HoldReason], kdfString);
    Count++;
  }
  KUIQueueShowSetCount(QE, Count);
  return SUCCESS;
}

int KUIQueueShowCompleted(ksocket_t *S, const KUIQueueShowReq &R, kxml_t *DE,
                          const KUIQueueShowHide &Hide)
{
  if (KCJobHT.empty())
    return SUCCESS;
  kxml_t *QE = KUIQueueShowSection(S, DE, kjstCompleted);
  if (QE == nullptr)
    return FAILURE;
  std::vector<const kjob_t *> List;
  try {
    List.reserve(KCJobHT.size());
  } catch (const std::bad_alloc &) {
    char Size[32];
    snprintf(Size, sizeof(Size), "%zu", KCJobHT.size());
    KLOGEVENT(KWM_ALLOC_TEMP_MEMORY, Size);
    KUISAddData(S, "ERROR:    cannot allocate temp memory for completed jobs\n");
    return FAILURE;
  }
  for (auto &E : KCJobHT) {
    const kjob_t *J = E.second;
    if (J == nullptr)
      continue;
    if (J->System != nullptr && !R.ShowSystemJobs)
      continue;
    if (R.P->Index != 0 && R.P->Index != KUIQueueShowReqPar(J))
      continue;
    if (Hide.Looked && (Hide.U == nullptr ||
                        (J->Credential.U != Hide.U &&
                         KCredCheckAcctAccess(Hide.U, nullptr, J->Credential.A) == FALSE)))
      continue;
    if (!KUIQueueShowCredsOK(R, J) || !KUIQueueShowHiddenOK(R, J) || !KUIQueueShowUserOK(R, J))
      continue;
    List.push_back(J);
  }
  if (List.size() > 1)
    qsort(List.data(), List.size(), sizeof(List[0]), KJobCompletionTimeCompLToH);
  int Count = 0;
  for (const kjob_t *J : List) {
    kxml_t *JE = nullptr;
    if (!KUIQueueShowAddJob(R, QE, J, kjstCompleted, &JE))
      continue;
    KUIQueueShowDRMJID(R, JE, J);
    Count++;
  }
  long Purge = KSched.JobCPurgeTime;
  KXMLSetAttr(QE, "purgetime", &Purge, kdfLong);
  KUIQueueShowSetCount(QE, Count);
  return SUCCESS;
}

} // namespace

int KJobCompletionTimeCompLToH(const void *A, const void *B)
{
  const kjob_t *JA = *static_cast<const kjob_t *const *>(A);
  const kjob_t *JB = *static_cast<const kjob_t *const *>(B);
  if (JA->CompletionTime < JB->CompletionTime)
    return -1;
  return (JA->CompletionTime > JB->CompletionTime) ? 1 : 0;
}

int KUIQueueShow(ksocket_t *S, kxml_t *ReqE, kxml_t **RDE, kpar_t *SP, const char *TypeList,
                 const char *Auth, const kbitmap_t *CFlagBM, const kbitmap_t *DFlagBM)
{
  if (S == nullptr || ReqE == nullptr || RDE == nullptr)
    return FAILURE;
  if (*RDE == nullptr) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  kxml_t *DE = *RDE;

  KUIQueueShowReq R;
  R.Auth = (Auth != nullptr) ? Auth : "";
  R.P = (SP != nullptr) ? SP : &KPar[0];
  if (CFlagBM != nullptr && (bmisset(CFlagBM, kcalAdmin1) || bmisset(CFlagBM, kcalAdmin2) ||
                             bmisset(CFlagBM, kcalAdmin3)))
    R.IsAdmin = TRUE;

  if (KUIQueueShowWhere(S, ReqE, R) == FAILURE)
    return FAILURE;

  if (DFlagBM != nullptr)
    R.ListFlags = *DFlagBM;
  if (TypeList != nullptr && strstr(TypeList, "verbose") != nullptr)
    bmset(&R.ListFlags, kcmVerbose);
  R.ElemVerbose = (DFlagBM != nullptr && bmisset(DFlagBM, kcmVerbose)) ? TRUE : FALSE;

  kbitmap_t Sections;
  if (TypeList != nullptr && TypeList[0] != '\0')
    bmfromstring(TypeList, KJobStateType, &Sections, ",[] \t\n");
  bmunset(&Sections, kjstNONE);
  if (bmisclear(&Sections)) {
    bmset(&Sections, kjstActive);
    bmset(&Sections, kjstEligible);
    bmset(&Sections, kjstBlocked);
  }

  std::string Flags;
  KXMLGetAttrKString(ReqE, "flags", nullptr, Flags);
  R.Summary = Flags.find("summary") != std::string::npos;
  R.ShowSystemJobs = bmisset(&KSched.DisplayFlags, kcdShowSystemJobs);
  std::string SSJ;
  if (KXMLGetAttrKString(ReqE, "SHOWSYSTEMJOBS", nullptr, SSJ) == SUCCESS)
    R.ShowSystemJobs = KUBoolFromString(SSJ.c_str(), FALSE) == TRUE;
  R.UserOnly = R.IsAdmin == FALSE && bmisset(&KSched.Flags, kschedfShowUserJobsOnly);

  kxml_t *OE = nullptr;
  if (KXMLGetChildCI(DE, "Object", nullptr, &OE) == FAILURE)
    KS3SetObject(DE, "queue");

  kxml_t *CE = nullptr;
  if (KXMLCreateE(&CE, "cluster") == FAILURE) {
    KUISAddData(S, "ERROR:    internal failure\n");
    return FAILURE;
  }
  KXMLAddE(DE, CE);
  KUIQueueShowCluster(R, CE);

  KUIQueueShowHide Hide;
  if (bmisset(&Sections, kjstActive) && KUIQueueShowActive(S, R, DE) == FAILURE)
    return FAILURE;
  if (bmisset(&Sections, kjstEligible) && KUIQueueShowEligible(S, R, DE) == FAILURE)
    return FAILURE;
  if (bmisset(&Sections, kjstBlocked) &&
      KUIQueueShowBlocked(S, R, DE, SP, TypeList, &Hide) == FAILURE)
    return FAILURE;
  if (bmisset(&Sections, kjstCompleted) && KUIQueueShowCompleted(S, R, DE, Hide) == FAILURE)
    return FAILURE;
  return SUCCESS;
}
