// Wiki job records (include/KWikiJob.h).
#include "KWikiJob.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KCred.h"
#include "KJRMX.h"
#include "KJobCreds.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KRMJobLoad.h"
#include "KRMJobUpdate.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUStr.h"
#include "KUTok.h"
#include "KWikiJobAttr.h"
#include "KWikiRecord.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {
struct kreqmodattr_t {
  KReqAttrEnum Attr;
  const char *Name; // null ends the table
  const char *Key;  // Wiki key
};
const kreqmodattr_t KReqModAttr[] = {
  {krqaSpecNodeFeature, "feature", "RFEATURES"},
  {krqaReqNodeFeature, "feature", "RFEATURES"},
  {(KReqAttrEnum)0, nullptr, nullptr},
};
} // namespace

int FindReqAttrIndex(const char *Name)
{
  int I = 0;
  for (; KReqModAttr[I].Name != nullptr; I++)
    if (Name != nullptr && strcasecmp(KReqModAttr[I].Name, Name) == 0)
      break;
  return I;
}

const char *KWikiReqModKey(int Index)
{
  if (Index < 0 || Index > FindReqAttrIndex(nullptr))
    return nullptr;
  return KReqModAttr[Index].Key;
}

static bool __WJLTaskList(const char *Tok)
{
  // Asked of every attribute of every report line: most start with another letter.
  return (Tok[0] == 'T' || Tok[0] == 't') && strncasecmp(Tok, "TASKLIST=", 9) == 0;
}

static void __WJLDefaultGroup(kjob_t *J)
{
  if (J->Credential.G != nullptr && strcmp(J->Credential.G->Name, "NOGROUP") != 0)
    return;
  if (J->Credential.U == nullptr)
    return;
  char GName[KMAX_NAME] = "";
  int GID = KUGIDFromUser((int)J->Credential.U->OID, J->Credential.U->Name, GName);
  char Name[KMAX_NAME] = "";
  if (GID > 0 && KUGIDToName(GID, Name) != nullptr && strncmp(Name, "GID", 3) != 0 &&
      KGroupAdd(Name, &J->Credential.G) == SUCCESS)
    KLOGEVENT(KWM_JOB_ASSIGNED_DEFAULT_GROUP, J->Name, Name);
}

int KWikiJobLoad(const char *JobID, const char *AList, kjob_t *J, kreq_t *DRQ, int *TaskList,
                 krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr) {
    KLOG(3, fWIKI, klTRACE1, "invalid job pointer specified\n");
    return FAILURE;
  }
  const bool Template = bmisset(&J->IFlags, kjifIsTemplate) == TRUE;
  if (R == nullptr && !Template) {
    KLOG(3, fWIKI, klTRACE1, "invalid rm pointer specified\n");
    return FAILURE;
  }
  if (JobID != nullptr)
    KUStrCpy(J->Name, JobID, sizeof(J->Name));
  J->CTime = J->MTime = J->ATime = KSched.Time;
  J->UIteration = KSched.Iteration;
  if (R != nullptr) {
    if (J->SubmitRM == nullptr)
      J->SubmitRM = R;
    J->DestinationRM = R;
  }
  // A job its spool record has just given back keeps what the record holds (its wall time
  // and its requirement: tasks, processors, memory, features): the manager's report names only
  // what the manager keeps, which for some managers is next to nothing, and applies on top.
  const bool FromRecord = bmisset(&J->IFlags, kjifWasLoadedFromCP) == TRUE;
  if (!FromRecord) {
    J->SpecWCLimit[0] = J->SpecWCLimit[1] = 0;
    if (bmisset(&KPar[0].Flags, kpfUseMachineSpeed) != TRUE)
      J->WCLimit = J->SpecWCLimit[0];
    if (J->Req[0] != nullptr)
      KRMReqPreLoad(J->Req[0], R);
  }
  if (J->Credential.G == nullptr && KGroupAdd("NOGROUP", &J->Credential.G) == FAILURE)
    KLOGEVENT(KWM_CANNOT_ADD_DEFAULT_GROUP);

  kreq_t *RQ = (DRQ != nullptr) ? DRQ : J->Req[0];
  if (RQ != nullptr && FromRecord) {
    // A record that names no task count leaves the one task every job has.
    if (RQ->TaskCount <= 0)
      RQ->TaskCount = 1;
    if (R != nullptr)
      RQ->RMIndex = R->Index;
  } else if (RQ != nullptr) {
    bmclear(&RQ->ReqFBM);
    for (int I = 0; I < KMAX_REQNR; I++) {
      RQ->ReqNR[I] = 0;
      RQ->ReqNRC[I] = kcmpGE;
    }
    RQ->TaskCount = 1;
    RQ->Opsys = RQ->Arch = 0;
    if (R != nullptr)
      RQ->RMIndex = R->Index;
  }
  if (TaskList != nullptr)
    TaskList[0] = -1;

  if (AList != nullptr) {
    std::string Copy(AList);
    char *Ptr = nullptr;
    for (char *Tok = KUStrTokE(Copy.data(), ";\n", &Ptr); Tok != nullptr;
         Tok = KUStrTokE(nullptr, ";\n", &Ptr)) {
      while (isspace((unsigned char)*Tok))
        Tok++;
      if (*Tok == '\0')
        continue;
      if (__WJLTaskList(Tok)) {
        if (TaskList != nullptr && TaskList[0] != 0)
          KWikiAttrToTaskList(J, TaskList, Tok + 9, &J->Alloc.TC);
        continue;
      }
      char AMsg[KMAX_LINE];
      if (KWikiJobUpdateAttr(Tok, J, DRQ, R, AMsg) == FAILURE) {
        KLOGEVENT(KWM_UNABLE_PARSE_WIKI_STR, J->Name);
        if (EMsg != nullptr)
          snprintf(EMsg, KMAX_LINE, "cannot parse '%.900s'", Tok);
        return FAILURE;
      }
    }
  }

  if (J->RMXString != nullptr &&
      KJobProcessExtensionString(J, J->RMXString, 0, nullptr, nullptr) == FAILURE)
    KLOG(3, fWIKI, klTRACE1, "cannot process extension line '%s' for job %s\n", J->RMXString,
         J->Name);

  if (!Template) {
    kgcred_t *U = J->Credential.U, *G = J->Credential.G;
    if (U == nullptr || G == nullptr) {
      KLOGEVENT(KWM_UNABLE_TO_AUTHENTICATE_JOB, J->Name, (U != nullptr) ? U->Name : "",
                (G != nullptr) ? G->Name : "");
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "cannot authenticate job - no user/no group");
      if (R != nullptr) {
        char Msg[KMAX_LINE];
        snprintf(Msg, sizeof(Msg), "%s must be specified for job %s - job will be destroyed",
                 (U != nullptr) ? "group" : "user", J->Name);
        KMBAdd(&R->MB, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
      }
      return FAILURE;
    }
    const char *A = (J->Credential.A != nullptr) ? J->Credential.A->Name : "";
    if (KJobSetCreds(J, U->Name, G->Name, A, 0, nullptr) == FAILURE) {
      KLOGEVENT(KWM_UNABLE_TO_SET_CREDENTIALS, J->Name, U->Name, G->Name, A);
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "cannot set creds");
      return FAILURE;
    }
    if (J->Request.TC == 0) {
      int Sum = 0;
      for (int I = 0; J->Req[I] != nullptr; I++)
        Sum += J->Req[I]->TaskCount;
      J->Request.TC = Sum;
      if (J->State == kjsStarting || J->State == kjsRunning)
        J->Alloc.TC = Sum;
      if (Sum == 0 && bmisset(&J->IFlags, kjifTaskCountIsDefault) != TRUE) {
        KLOGEVENT(KWM_MISSING_JOB_TASKCOUNT);
        if (EMsg != nullptr)
          snprintf(EMsg, KMAX_LINE, "no taskcount specified");
        return FAILURE;
      }
    }
    KJobStoreEState(J, J->State);
    J->SystemQueueTime = J->SubmitTime;
    __WJLDefaultGroup(J);
  }

  const bool ClassDedicated =
    J->Credential.C != nullptr && J->Credential.C->NAIsDefaultDedicated == TRUE;
  const bool RMDedicated = R != nullptr && bmisset(&R->IFlags, krmifDefaultNADedicated) == TRUE;
  if ((ClassDedicated || RMDedicated) && J->Req[0] != nullptr &&
      J->Req[0]->NAccessPolicy == knacNONE) {
    J->Req[0]->NAccessPolicy = knacSingleJob;
    KLOG(7, fWIKI, klTRACE2, "job %s node access policy set to %s in job load\n", J->Name,
         "SINGLEJOB");
  }
  return SUCCESS;
}

int KWikiJobUpdate(const char *AList, kjob_t *J, kreq_t *DRQ, krm_t *R, uint64_t *RepeatPrint)
{
  if (RepeatPrint != nullptr)
    *RepeatPrint = 0;
  if (J == nullptr || R == nullptr)
    return FAILURE;
  J->ATime = KSched.Time;
  J->UIteration = KSched.Iteration;
  const KJobStateEnum OldState = J->State;
  // Reused between calls: an update allocates nothing once the buffers have grown.
  static thread_local std::vector<int> TL;
  static thread_local std::vector<char> Piece;
  TL.resize((size_t)((KSched.JobMaxTaskCount > 0) ? KSched.JobMaxTaskCount : 1));
  TL[0] = -1;

  // Whether these attributes applied again would leave J as they leave it now: every piece
  // repeats (no task list, which feeds the manager layer) and the first requirement is the
  // one they applied to. A look at each piece's head comes first, as it is applied: most
  // records that do not repeat have a piece of another key.
  bool MayRepeat = RepeatPrint != nullptr && AList != nullptr && DRQ == nullptr;
  // Calls Each on every non-empty ";"-ended piece of AList (a NUL-ended copy in Piece) while
  // it answers true.
  auto EachPiece = [](const char *List, auto Each) {
    const char *P = List;
    for (const char *Semi; (Semi = KUStrChr(P, ';')) != nullptr; P = Semi + 1) {
      const size_t Len = (size_t)(Semi - P);
      if (Len == 0)
        continue;
      if (Piece.size() < Len + 1)
        Piece.resize(Len + 1);
      memcpy(Piece.data(), P, Len);
      Piece[Len] = '\0';
      if (!Each(Piece.data()))
        return;
    }
  };
  if (AList != nullptr)
    EachPiece(AList, [&](char *Tok) {
      MayRepeat = MayRepeat && KWikiJobAttrMayRepeat(Tok);
      if (__WJLTaskList(Tok))
        KWikiAttrToTaskList(J, TL.data(), Tok + 9, &J->Alloc.TC);
      else
        KWikiJobUpdateAttr(Tok, J, DRQ, R, nullptr);
      return true;
    });
  if (MayRepeat) {
    bool Repeats = true;
    EachPiece(AList, [&](char *Tok) {
      Repeats = !__WJLTaskList(Tok) && KWikiJobAttrRepeats(Tok, J, R);
      return Repeats;
    });
    if (Repeats)
      *RepeatPrint = KWikiJobAttrRepeatPrint(J, R);
  }
  if (bmisset(&R->Flags, krmfNoCreateAll) != TRUE)
    KRMJobPostUpdate(J, TL.data(), OldState, R);
  return SUCCESS;
}
