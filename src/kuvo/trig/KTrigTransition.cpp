// Transition records: flat text copies of triggers handed to the object cache, and what the
// cache threads do with them (release, constraint test, attribute text, XML).
#include "KTrig.h"

#include <cstring>
#include <string>

#include "KOTransition.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"

namespace {

std::string __TransText(const ktrig_t *T, KTrigAttrEnum A, int Mode)
{
  std::string B(65536, '\0');
  if (KTrigAToString(T, A, B.data(), (int)B.size(), Mode) == FAILURE)
    return "";
  return B.c_str();
}

const KTrigAttrEnum __TransDefaultList[] = {
    ktaActionData, ktaActionType, ktaBlockTime, ktaDescription, ktaDisabled, ktaEBuf,
    ktaEventTime, ktaEventType, ktaFailOffset, ktaFailureDetected, ktaFlags, ktaIBuf,
    ktaIsComplete, ktaIsInterval, ktaLaunchTime, ktaMessage, ktaMultiFire, ktaName,
    ktaObjectID, ktaObjectType, ktaOBuf, ktaOffset, ktaPeriod, ktaPID, ktaRearmTime,
    ktaRequires, ktaSets, ktaState, ktaThreshold, ktaTimeout, ktaTrigID, ktaUnsets, ktaNONE};

} // namespace

int KTrigTransitionAllocate(ktranstrig_t **TP)
{
  if (TP == nullptr)
    return FAILURE;
  *TP = new ktranstrig_t{};
  return SUCCESS;
}

int KTrigToTransitionStruct(const ktrig_t *ST, ktranstrig_t *DT)
{
  if (ST == nullptr || DT == nullptr)
    return FAILURE;
  DT->TrigID = (ST->TName != nullptr) ? std::string(ST->TName).substr(0, 63) : "";
  DT->Name = __TransText(ST, ktaName, 0);
  DT->ActionData = __TransText(ST, ktaActionData, 0);
  DT->ActionType = __TransText(ST, ktaActionType, 0);
  DT->Description = __TransText(ST, ktaDescription, 0);
  DT->EBuf = __TransText(ST, ktaEBuf, 0);
  DT->EventType = __TransText(ST, ktaEventType, 0);
  DT->IBuf = __TransText(ST, ktaIBuf, 0);
  // The record carries the fail offset and period as the delimited string writes them.
  DT->FailOffset = (ST->FailOffset != 0) ? std::to_string(ST->FailOffset) : "";
  DT->Flags = __TransText(ST, ktaFlags, 0);
  DT->Message = __TransText(ST, ktaMessage, 0);
  DT->MultiFire = __TransText(ST, ktaMultiFire, 0);
  DT->ObjectID = __TransText(ST, ktaObjectID, 0);
  DT->ObjectType = __TransText(ST, ktaObjectType, 0);
  DT->OBuf = __TransText(ST, ktaOBuf, 0);
  DT->Offset = __TransText(ST, ktaOffset, 0);
  DT->Period = (ST->Period > kpNONE && ST->Period < kpLAST) ? KCalPeriodType[ST->Period] : "";
  DT->Requires = __TransText(ST, ktaRequires, 0);
  DT->Sets = __TransText(ST, ktaSets, 0);
  DT->State = __TransText(ST, ktaState, 0);
  DT->Threshold = __TransText(ST, ktaThreshold, 0);
  DT->Unsets = __TransText(ST, ktaUnsets, 0);
  DT->Disabled = bmisset(&ST->InternalFlags, ktifDisabled);
  DT->FailureDetected = bmisset(&ST->InternalFlags, ktifFailureDetected);
  DT->IsComplete = bmisset(&ST->InternalFlags, ktifIsComplete);
  DT->IsInterval = bmisset(&ST->InternalFlags, ktifIsInterval);
  DT->EventTime = ST->ETime;
  DT->LaunchTime = ST->LaunchTime;
  DT->BlockTime = ST->BlockTime;
  DT->PID = ST->PID;
  DT->RearmTime = ST->RearmTime;
  DT->Timeout = ST->Timeout;
  return SUCCESS;
}

int KTrigTransition(const ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  ktranstrig_t *R = nullptr;
  KTrigTransitionAllocate(&R);
  KTrigToTransitionStruct(T, R);
  return KOExportTransition(kxoTrig, R);
}

int KTrigTransitionFree(ktranstrig_t **TP)
{
  if (TP == nullptr || *TP == nullptr)
    return FAILURE;
  delete *TP;
  *TP = nullptr;
  return SUCCESS;
}

int KTrigTransitionCopy(const ktranstrig_t *ST, ktranstrig_t *DT)
{
  if (ST == nullptr || DT == nullptr)
    return FAILURE;
  *DT = *ST;
  return SUCCESS;
}

kbool_t KTrigTransitionMatchesConstraints(const ktranstrig_t *T, const karray_t *TConstraintList)
{
  if (T == nullptr)
    return FALSE;
  if (TConstraintList == nullptr)
    return TRUE;
  for (int I = 0; I < TConstraintList->NumItems; I++) {
    const auto *C = static_cast<const ktrigconstraint_t *>(KUArrayListGetPtr(TConstraintList, I));
    if (C == nullptr || C == reinterpret_cast<const ktrigconstraint_t *>(1))
      continue;
    if (strcmp(C->AVal[0], T->TrigID.c_str()) != 0)
      return FALSE;
  }
  return TRUE;
}

int KTrigTransitionAToString(const ktranstrig_t *T, KTrigAttrEnum AIndex, std::string &Buf)
{
  Buf.clear();
  if (T == nullptr)
    return FAILURE;
  switch (AIndex) {
  case ktaActionData: Buf = T->ActionData; break;
  case ktaActionType: Buf = T->ActionType; break;
  case ktaDescription: Buf = T->Description; break;
  case ktaEBuf: Buf = T->EBuf; break;
  case ktaEventType: Buf = T->EventType; break;
  case ktaFailOffset: Buf = T->FailOffset; break;
  case ktaFlags: Buf = T->Flags; break;
  case ktaIBuf: Buf = T->IBuf; break;
  case ktaMessage: Buf = T->Message; break;
  case ktaMultiFire: Buf = T->MultiFire; break;
  case ktaName: Buf = T->Name; break;
  case ktaObjectID: Buf = T->ObjectID; break;
  case ktaObjectType: Buf = T->ObjectType; break;
  case ktaOBuf: Buf = T->OBuf; break;
  case ktaOffset: Buf = T->Offset; break;
  case ktaPeriod: Buf = T->Period; break;
  case ktaRequires: Buf = T->Requires; break;
  case ktaSets: Buf = T->Sets; break;
  case ktaState: Buf = T->State; break;
  case ktaThreshold: Buf = T->Threshold; break;
  case ktaUnsets: Buf = T->Unsets; break;
  case ktaTrigID: Buf = T->TrigID; break;
  case ktaBlockTime: Buf = std::to_string(T->BlockTime); break;
  case ktaEventTime: Buf = std::to_string(T->EventTime); break;
  case ktaLaunchTime: Buf = std::to_string(T->LaunchTime); break;
  case ktaRearmTime: Buf = std::to_string(T->RearmTime); break;
  case ktaTimeout: Buf = std::to_string(T->Timeout); break;
  case ktaPID: Buf = std::to_string(T->PID); break;
  case ktaDisabled: Buf = T->Disabled ? "TRUE" : "FALSE"; break;
  case ktaFailureDetected: Buf = T->FailureDetected ? "TRUE" : "FALSE"; break;
  case ktaIsComplete: Buf = T->IsComplete ? "TRUE" : "FALSE"; break;
  case ktaIsInterval: Buf = T->IsInterval ? "TRUE" : "FALSE"; break;
  default:
    return FAILURE;
  }
  return SUCCESS;
}

int KTrigTransitionToXML(const ktranstrig_t *T, kxml_t **TEP, const KTrigAttrEnum *STAList)
{
  if (TEP == nullptr)
    return FAILURE;
  *TEP = nullptr;
  if (T == nullptr || KXMLCreateE(TEP, KXO[kxoTrig]) == FAILURE)
    return FAILURE;
  const KTrigAttrEnum *L = (STAList != nullptr) ? STAList : __TransDefaultList;
  std::string B;
  for (int I = 0; L[I] != ktaNONE; I++) {
    if (KTrigTransitionAToString(T, L[I], B) == SUCCESS && !B.empty())
      KXMLSetAttr(*TEP, KTrigAttr[L[I]], B.c_str(), kdfString);
  }
  return SUCCESS;
}
