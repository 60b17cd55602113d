// Job transition records as the object cache and the thread-safe queries read them
// (include/KJobTransQuery.h).
#include "KJobTransQuery.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "KJob.h"
#include "KLog.h"
#include "KParAccess.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

static const char *__JTQStateName(KJobStateEnum S)
{
  return (S > kjsNONE && S < kjsLAST) ? KJobState[S] : KJobState[kjsNONE];
}

// The field is present and one whole element of the comma-separated value V.
template <typename Text> static bool __JTQInList(const Text &Field, const char *V)
{
  return !Field.empty() && KUStrIsInList(V, Field.c_str(), ',') == TRUE;
}

static const kjobconstraint_t *__JTQConstraint(const karray_t *L, int I)
{
  const kjobconstraint_t *C = static_cast<const kjobconstraint_t *>(KUArrayListGet(L, I));
  return (C == nullptr || C->AType == kjaNONE) ? nullptr : C;
}

static const kctext_t *__JTQCredField(const ktransjob_t *J, KJobAttrEnum A)
{
  switch (A) {
  case kjaUser: return &J->User;
  case kjaGroup: return &J->Group;
  case kjaAccount: return &J->Account;
  case kjaClass: return &J->Class;
  case kjaQOS: return &J->QOS;
  default: return nullptr;
  }
}

static bool __JTQIsActive(const ktransjob_t *J)
{
  return J->State == kjsStarting || J->State == kjsRunning;
}

bool KJobTransitionIsFinished(const ktransjob_t *J)
{
  return J != nullptr &&
         (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated);
}

int KJobTransitionFree(ktransjob_t **Record)
{
  if (Record == nullptr || *Record == nullptr)
    return FAILURE;
  // Every part of the record is a value or an owner: delete releases it all.
  delete *Record;
  *Record = nullptr;
  return SUCCESS;
}

static bool __JTQMatchState(const ktransjob_t *J, const kjobconstraint_t *C)
{
  const char *V = C->AVal[0];
  if (C->ACmp == kcmpEQ2) {
    if (strcmp(V, "ALL") == 0)
      return true;
    if (KUStrIsInList(V, __JTQStateName(J->State), ',') == TRUE)
      return true;
    if (strcmp(V, "system") == 0 && bmisset(&J->TFlags, ktransfSystemJob))
      return true;
    return strcmp(V, "completed") == 0 && KJobTransitionIsFinished(J);
  }
  if (C->ACmp == kcmpNE) {
    for (int I = 0; I < 32 && C->ALong[I] != 0; I++)
      if (C->ALong[I] == J->State)
        return false;
    return true;
  }
  return false;
}

kbool_t KJobTransitionMatchesConstraints(const ktransjob_t *J, const karray_t *ConstraintList)
{
  if (J == nullptr)
    return FALSE;
  if (ConstraintList == nullptr)
    return TRUE;
  KLOG(7, fSTRUCT, klTRACE3, "Checking job %s against constraint list.\n", J->Name.c_str());
  for (int I = 0; I < ConstraintList->NumItems; I++) {
    const kjobconstraint_t *C = __JTQConstraint(ConstraintList, I);
    if (C == nullptr)
      continue;
    bool OK = false;
    switch (C->AType) {
    case kjaJobID:
      OK = strcasecmp(C->AVal[0], "ALL") == 0 || __JTQInList(J->Name, C->AVal[0]);
      break;
    case kjaUser:
    case kjaGroup:
    case kjaAccount:
    case kjaClass:
    case kjaQOS: OK = __JTQInList(*__JTQCredField(J, C->AType), C->AVal[0]); break;
    case kjaState: OK = __JTQMatchState(J, C); break;
    case kjaArrayMasterID: OK = C->ACmp == kcmpEQ && C->ALong[0] == J->ArrayMasterID; break;
    default: OK = false; break;
    }
    if (!OK)
      return FALSE;
  }
  return TRUE;
}

kbool_t KJobTransitionFitsConstraintList(const ktransjob_t *J, const karray_t *ConstraintList)
{
  if (J == nullptr)
    return FALSE;
  if (ConstraintList == nullptr)
    return TRUE;
  for (int I = 0; I < ConstraintList->NumItems; I++) {
    const kjobconstraint_t *C = __JTQConstraint(ConstraintList, I);
    if (C == nullptr)
      continue;
    switch (C->AType) {
    case kjaAccount:
    case kjaClass:
    case kjaGroup:
    case kjaQOS:
    case kjaUser: {
      const kctext_t &F = *__JTQCredField(J, C->AType);
      if (F.empty() || F != C->AVal[0])
        return FALSE;
      break;
    }
    case kjaPAL: {
      const long P = C->ALong[0];
      if (J->ActivePartition > 0 && J->ActivePartition != P)
        return FALSE;
      if (!__JTQIsActive(J) && !KJobTransitionIsFinished(J) &&
          (P < 0 || P >= KMAX_PAR || !bmisset(&J->PAL, static_cast<int>(P))))
        return FALSE;
      break;
    }
    case kjaUMask: {
      // The queue display's node-feature filter travels under this attribute.
      const ktransreq_t *RQ = J->Requirements[0];
      if (RQ == nullptr || RQ->NodeFeatures.empty() ||
          RQ->NodeFeatures.find(C->AVal[0]) == std::string::npos)
        return FALSE;
      break;
    }
    default: break;
    }
  }
  return TRUE;
}

kbool_t KJobTransitionJobIsBlocked(const ktransjob_t *J, const kpar_t *P)
{
  if (J == nullptr)
    return FALSE;
  switch (J->State) {
  case kjsHold:
  case kjsDeferred:
  case kjsBlocked: return TRUE;
  case kjsVacated:
  case kjsRemoved:
  case kjsCompleted: return FALSE;
  default: break;
  }
  if (J->BlockReason.empty())
    return FALSE;
  if (KSched.PerPartitionScheduling != TRUE)
    return (J->BlockReason.find("State:") == std::string::npos) ? TRUE : FALSE;
  for (int I = 0; I < KMAX_PAR; I++) {
    const kpar_t *Par = &KPar[I];
    if (Par->Name[0] == '\0')
      break;
    if (Par->Name[0] == '\1' || !bmisset(&J->PAL, I))
      continue;
    if (P != nullptr && P != Par)
      continue;
    std::string Key = std::string(Par->Name) + ":";
    if (J->BlockReason.find(Key) == std::string::npos)
      return FALSE;
  }
  return TRUE;
}

static bool __JTQIsHeld(KJobStateEnum S)
{
  return S == kjsHold || S == kjsDeferred || S == kjsBlocked;
}

std::string KJobTransitionUIState(const ktransjob_t *J)
{
  if (J == nullptr)
    return KJobState[kjsNONE];
  if (!bmisclear(&J->Hold)) {
    if (bmisset(&J->Hold, khBatch))
      return "BatchHold";
    if (bmisset(&J->Hold, khSystem))
      return "SystemHold";
    if (bmisset(&J->Hold, khUser))
      return "UserHold";
    if (bmisset(&J->Hold, khDefer))
      return "Deferred";
    return "Hold";
  }
  if (!KJobTransitionIsFinished(J)) {
    if (bmisset(&J->TFlags, ktransfWasCanceled) &&
        (!J->DestinationRM.empty() || bmisset(&J->TFlags, ktransfPurge)))
      return "Canceling";
    if (J->SubState == kjsstMigrated)
      return "Migrated";
    if (J->SubState == kjsstProlog)
      return "Starting";
    if (J->SubState == kjsstEpilog)
      return "Ending";
  }
  return __JTQStateName(J->State);
}

static void __JTQNum(std::string &Out, const char *Fmt, long V)
{
  char B[64];
  snprintf(B, sizeof(B), Fmt, V);
  Out = B;
}

static void __JTQDbl(std::string &Out, const char *Fmt, double V)
{
  char B[512];
  snprintf(B, sizeof(B), Fmt, V);
  Out = B;
}

static void __JTQPALNames(const kbitmap_t *PAL, std::string &Out)
{
  if (bmisclear(PAL))
    return;
  char Buf[KMAX_LINE] = "";
  if (KPALToString(PAL, ",", Buf) != nullptr)
    Out = Buf;
}

int KJobTransitionAToString(const ktransjob_t *J, KJobAttrEnum A, std::string &Out)
{
  Out.clear();
  if (J == nullptr)
    return FAILURE;
  KLOG(7, fSTRUCT, klTRACE3, "Getting string attribute for %s on job %s\n",
       (A > kjaNONE && A < kjaLAST) ? KJobAttr[A] : "NULL", J->Name.c_str());
  const bool Finished = KJobTransitionIsFinished(J);
  switch (A) {
  case kjaAccount: Out = J->Account; break;
  case kjaClass: Out = J->Class; break;
  case kjaGroup: Out = J->Group; break;
  case kjaUser: Out = J->User; break;
  case kjaQOS: Out = J->QOS; break;
  case kjaQOSReq: Out = J->QOSReq; break;
  case kjaAllocNodeList:
    if (J->Requirements[0] == nullptr)
      return FAILURE;
    Out = J->Requirements[0]->AllocNodeList;
    break;
  case kjaAllocVMList: Out = J->AllocVMList; break;
  case kjaArgs: Out = J->Arguments; break;
  case kjaAWDuration: if (J->UsedWalltime > 0) __JTQNum(Out, "%ld", J->UsedWalltime); break;
  case kjaBecameEligible: __JTQNum(Out, "%ld", J->EligibleTime); break;
  case kjaBlockReason: Out = J->BlockReason; break;
  case kjaBypass: if (J->BypassCount > 0) __JTQNum(Out, "%ld", J->BypassCount); break;
  case kjaCmdFile: Out = J->CommandFile; break;
  case kjaCompletionCode: if (Finished) __JTQNum(Out, "%ld", J->CompletionCode); break;
  case kjaCompletionTime: if (J->CompletionTime > 0) __JTQNum(Out, "%ld", J->CompletionTime); break;
  case kjaCost: if (J->Cost > 0) __JTQDbl(Out, "%.3f", J->Cost); break;
  case kjaCPULimit: if (J->CPULimit > 0) __JTQNum(Out, "%ld", J->CPULimit); break;
  case kjaDepend: Out = J->Dependencies; break;
  case kjaDependBlock: Out = J->DependBlockMsg; break;
  case kjaDescription: Out = J->Description; break;
  case kjaDRM: Out = J->DestinationRM; break;
  case kjaDRMJID: Out = J->DestinationRMJobID; break;
  case kjaEEWDuration: __JTQNum(Out, "%ld", (J->EffQueueDuration < 0) ? 0 : J->EffQueueDuration); break;
  case kjaEffPAL: __JTQPALNames(&J->PAL, Out); break;
  case kjaEFile: Out = J->RMError; break;
  case kjaEState:
    if (J->ExpectedState != kjsNONE)
      Out = __JTQStateName(J->ExpectedState);
    break;
  case kjaExcHList: Out = J->ExcludedHostList; break;
  case kjaFlags: Out = J->Flags; break;
  case kjaGAttr:
    for (int I = 0; I < KMAX_ATTR && J->GenericAttributes.BM != nullptr; I++)
      if (bmisset(&J->GenericAttributes, I) == TRUE && KAList[keJFeature][I][0] != '\0')
        Out += (Out.empty() ? "" : ",") + std::string(KAList[keJFeature][I]);
    break;
  case kjaGJID: Out = J->GridJobID; break;
  case kjaHold: bmtostring(&J->Hold, KHoldType, Out, ",", nullptr); break;
  case kjaHoldTime: __JTQNum(Out, "%ld", J->HoldTime); break;
  case kjaHostList: Out = J->RequestedHostList; break;
  case kjaIWD: Out = J->InitialWorkingDirectory; break;
  case kjaJobID: Out = J->Name; break;
  case kjaJobName: Out = J->AName; break;
  case kjaJobGroup: Out = J->JobGroup; break;
  case kjaJobRank: __JTQNum(Out, "%ld", J->JobRank); break;
  case kjaNotificationAddress: Out = J->NotificationAddress; break;
  case kjaMessages: Out = J->Messages; break;
  case kjaMinPreemptTime: if (J->MinPreemptTime > 0) __JTQNum(Out, "%ld", J->MinPreemptTime); break;
  case kjaMinWCLimit:
    if (J->RequestedMinWalltime > 0) {
      char B[64];
      KULToTString(J->RequestedMinWalltime, B);
      Out = B;
    }
    break;
  case kjaNotification: bmtostring(&J->NotifyBM, KNotifyType, Out, ",", nullptr); break;
  case kjaOFile: Out = J->RMOutput; break;
  case kjaPAL: __JTQPALNames(&J->SpecPAL, Out); break;
  case kjaParentVCs: Out = J->ParentVCs; break;
  case kjaQueueStatus:
    if (__JTQIsActive(J))
      Out = KJobStateType[kjstActive];
    else if (!Finished)
      Out = (!__JTQIsHeld(J->State) && !__JTQIsHeld(J->ExpectedState) && bmisclear(&J->Hold) &&
             J->Dependencies.empty())
                ? KJobStateType[kjstEligible]
                : KJobStateType[kjstBlocked];
    break;
  case kjaReqAWDuration: {
    char B[64];
    KULToTStringSeconds(J->RequestedMaxWalltime, B, sizeof(B));
    Out = B;
    break;
  }
  case kjaReqNodes: __JTQNum(Out, "%ld", J->RequestedNodes); break;
  case kjaReqProcs: __JTQNum(Out, "%ld", J->MaxProcessorCount); break;
  case kjaReqReservation: Out = J->RequiredReservation; break;
  case kjaReqReservationPeer:
    Out = J->PeerRequiredReservation.empty() ? J->RequiredReservation : J->PeerRequiredReservation;
    break;
  case kjaReqSMinTime: if (J->RequestedStartTime > 0) __JTQNum(Out, "%ld", J->RequestedStartTime); break;
  case kjaRM: Out = J->SourceRM; break;
  case kjaRMError: Out = J->RMError; break;
  case kjaRMOutput: Out = J->RMOutput; break;
  case kjaRsvAccess: Out = J->ReservationAccess; break;
  case kjaSessionID: if (J->SessionID != 0) __JTQNum(Out, "%ld", J->SessionID); break;
  case kjaSID: Out = J->SystemID; break;
  case kjaSRMJID: Out = J->SourceRMJobID; break;
  case kjaStartCount: __JTQNum(Out, "%ld", J->StartCount); break;
  case kjaStartPriority: __JTQNum(Out, "%ld", J->Priority); break;
  case kjaStartTime: __JTQNum(Out, "%ld", J->StartTime); break;
  case kjaState: Out = __JTQStateName(J->State); break;
  case kjaStatMSUtl: __JTQDbl(Out, "%.3f", J->MSUtilized); break;
  case kjaStatPSDed: __JTQDbl(Out, "%.3f", J->PSDedicated); break;
  case kjaStatPSUtl: __JTQDbl(Out, "%.3f", J->PSUtilized); break;
  case kjaStdErr: Out = J->StdErr; break;
  case kjaStdIn: Out = J->StdIn; break;
  case kjaStdOut: Out = J->StdOut; break;
  case kjaSubmitHost: Out = J->SubmitHost; break;
  case kjaSubmitLanguage:
    if (J->RMSubmitType > krmtNONE && J->RMSubmitType < krmtLAST)
      Out = KRMType[J->RMSubmitType];
    break;
  case kjaSubmitTime: __JTQNum(Out, "%ld", J->SubmitTime); break;
  case kjaSuspendDuration: __JTQNum(Out, "%ld", J->SuspendTime); break;
  case kjaSysPrio:
    if (J->SystemPriority > 2000000000L)
      __JTQNum(Out, "+%ld", J->SystemPriority - 2000000000L);
    else if (J->SystemPriority > 0)
      __JTQNum(Out, "%ld", J->SystemPriority);
    break;
  case kjaSysSMinTime: if (J->SystemStartTime > 0) __JTQNum(Out, "%ld", J->SystemStartTime); break;
  case kjaTemplateSetList: Out = J->TemplateSetList; break;
  case kjaUMask: __JTQNum(Out, "%ld", J->UMask); break;
  case kjaUserPrio: __JTQNum(Out, "%ld", J->UserPriority); break;
  case kjaUtlMem:
    if (J->UsedWalltime >= 1 && J->MSUtilized > 0.01)
      __JTQDbl(Out, "%.2f", J->MSUtilized / static_cast<double>(J->UsedWalltime));
    break;
  default: break;
  }
  return SUCCESS;
}
