// The XML form of a trigger: one attribute per trigger attribute, named by its keyword and
// valued with the renderer's text (spaced threshold form). The checkpoint, the owners' XML and
// diagnostics write it; the checkpoint and object readers restore triggers from it.
#include "KTrig.h"
#include "KTList.h"

#include <cstring>
#include <string>

#include "KObject.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KXML.h"
#include "kuvo-const.h"

// The default list. Besides the renderer's attributes it carries the settings a restored
// trigger would otherwise lose: ECPolicy, ExpireTime, StdIn, DependsOn, FailOffset, Period,
// Disabled, Interval, and who supplied the text.
const KTrigAttrEnum __DefaultList[] = {
    ktaActionData, ktaActionType, ktaBlockTime, ktaDescription, ktaDisabled, ktaEBuf, ktaEnv,
    ktaEventTime, ktaEventType, ktaFailOffset, ktaFailureDetected, ktaFlags, ktaIBuf,
    ktaIsComplete, ktaIsInterval, ktaLaunchTime, ktaMessage, ktaMultiFire, ktaName,
    ktaObjectID, ktaObjectType, ktaOBuf, ktaOffset, ktaPeriod, ktaPID, ktaRearmTime,
    ktaRequires, ktaSets, ktaState, ktaThreshold, ktaTimeout, ktaTrigID, ktaTriggerType,
    ktaUnsets, ktaMaxRetry, ktaRetryCount, ktaECPolicy, ktaExpireTime, ktaStdIn, ktaDependsOn,
    ktaOrigin, ktaNONE};

// The XML text of one attribute: the renderer's, or for the attributes it has no text for,
// the form the setter reads back.
static std::string __XMLText(const ktrig_t *T, KTrigAttrEnum A)
{
  switch (A) {
  case ktaDisabled:
    return bmisset(&T->InternalFlags, ktifDisabled) ? "TRUE" : "";
  case ktaIsInterval:
    return bmisset(&T->InternalFlags, ktifIsInterval) ? "TRUE" : "";
  case ktaECPolicy:
    return (T->ECPolicy > ktecpNONE && T->ECPolicy < ktecpLAST) ? KTrigECPolicy[T->ECPolicy]
                                                                : "";
  case ktaFailOffset:
    return (T->FailOffset != 0) ? std::to_string(T->FailOffset) : "";
  case ktaPeriod:
    return (T->Period > kpNONE && T->Period < kpLAST) ? KCalPeriodType[T->Period] : "";
  case ktaDependsOn:
    return (T->TrigDepString != nullptr) ? *T->TrigDepString : "";
  default: {
    std::string B(65536, '\0');
    if (KTrigAToString(T, A, B.data(), (int)B.size(), 1) == FAILURE)
      return "";
    return B.c_str();
  }
  }
}

int KTrigToXML(const ktrig_t *T, kxml_t *E, const KTrigAttrEnum *SAList)
{
  if (T == nullptr || E == nullptr)
    return FAILURE;
  const KTrigAttrEnum *L = (SAList != nullptr) ? SAList : __DefaultList;
  for (int I = 0; L[I] != ktaNONE; I++) {
    if (L[I] <= ktaNONE || L[I] >= ktaLAST)
      continue;
    std::string V = __XMLText(T, L[I]);
    if (!V.empty())
      KXMLSetAttr(E, KTrigAttr[L[I]], V.c_str(), kdfString);
  }
  return SUCCESS;
}

int KTrigFromXML(ktrig_t *T, const kxml_t *E)
{
  if (T == nullptr || E == nullptr)
    return FAILURE;
  bool HasOrigin = false;
  for (int I = 0; I < E->ACount; I++) {
    const char *Name = E->AName[I];
    int A = -1;
    for (int K = 1; KTrigAttr[K] != nullptr; K++) {
      if (strcmp(KTrigAttr[K], Name) == 0) {
        A = K;
        break;
      }
    }
    if (A <= ktaNONE)
      continue;
    const char *V = (E->AVal[I] != nullptr) ? E->AVal[I] : "";
    if (A == ktaOrigin)
      HasOrigin = true;
    // A refused value is skipped; the other attributes still apply.
    KTrigSetAttr(T, (KTrigAttrEnum)A, V, kdfString, kSet);
  }
  if (T->State == ktsSuccessful)
    bmset(&T->InternalFlags, ktifIsComplete);
  void *O = nullptr;
  if (KOGetObject(T->OType, T->OID, &O, kVerify) == SUCCESS)
    T->O = O;
  KTListIndexOwner(T);
  if (!HasOrigin || T->Origin == ktoNONE) {
    // A record without the mark: a job's or a user's reservation's trigger came from a user.
    bool User = (T->OType == kxoJob);
    if (T->OType == kxoRsv && T->O != nullptr &&
        static_cast<const krsv_t *>(T->O)->OType == kxoUser)
      User = true;
    T->Origin = User ? ktoUser : ktoAdmin;
  }
  return SUCCESS;
}
