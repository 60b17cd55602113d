// Trigger specification strings: the loader, the validity test and the three writers (the
// delimited string the loader reads back, the one-line list summary, the quoted pairs).
#include "KTrig.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KLog.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUTok.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const int KTRIG_MAX_STRING = 65536; // the loader's work buffer, terminator included
const int KTRIG_EMSG_SIZE = 1024;

// Adds Text to the 1024-byte message buffer, joined by ",". A message that does not fit is
// left out whole rather than cut.
static void __AddMsg(char *EMsg, const std::string &Text)
{
  if (EMsg == nullptr)
    return;
  size_t Len = strlen(EMsg);
  size_t Need = Text.size() + ((Len > 0) ? 1 : 0);
  if (Len + Need >= (size_t)KTRIG_EMSG_SIZE)
    return;
  if (Len > 0)
    strcat(EMsg, ",");
  strcat(EMsg, Text.c_str());
}

static void __SetMsg(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KTRIG_EMSG_SIZE, "%s", Text);
}

// Reads "name[index] op value" from Item. FALSE when no name or no operator follows.
static bool __ReadItem(const char *Item, std::string &Name, std::string &Value)
{
  const char *P = Item;
  while (*P == ' ' || *P == '\t' || *P == '\n')
    P++;
  size_t N = strcspn(P, " =+-[");
  if (N == 0 || N > 64)
    return false;
  Name.assign(P, N);
  P += N;
  if (*P == '[') {
    const char *E = strchr(P, ']');
    if (E == nullptr)
      return false;
    P = E + 1;
  }
  while (*P == ' ' || *P == '\t')
    P++;
  if (*P != '=' && *P != '+' && *P != '-')
    return false;
  if ((*P == '+' || *P == '-') && P[1] == '=')
    P++;
  P++;
  while (*P == ' ' || *P == '\t')
    P++;
  if (*P == '\'' || *P == '"') {
    const char Q = *P++;
    const char *E = strchr(P, Q);
    Value.assign(P, (E != nullptr) ? (size_t)(E - P) : strlen(P));
  } else {
    Value = P;
  }
  return true;
}

// Run-time attributes are never taken from a specification string; neither is who supplied it.
static bool __Ignored(int A)
{
  switch (A) {
  case ktaEBuf: case ktaFailureDetected: case ktaIBuf: case ktaLaunchTime: case ktaObjectID:
  case ktaObjectType: case ktaOBuf: case ktaPID: case ktaState: case ktaTrigID: case ktaOrigin:
    return true;
  default:
    return false;
  }
}

// A standing trigger outside the hour, day, week and month periods with a negative offset and
// no rearm time would never reach a future event time.
static bool __StandingNeverDue(const ktrig_t *T)
{
  if (T->EType != ktetStanding)
    return false;
  KCalPeriodEnum P = (T->Period == kpNONE) ? kpDay : T->Period;
  bool Aligned = (P == kpHour || P == kpDay || P == kpWeek || P == kpMonth);
  return !Aligned && T->Offset < 0 && T->RearmTime <= 0;
}

static std::string __Render(const ktrig_t *T, KTrigAttrEnum A, int Mode)
{
  std::string B(KTRIG_MAX_STRING, '\0');
  if (KTrigAToString(T, A, B.data(), (int)B.size(), Mode) == FAILURE)
    return "";
  return B.c_str();
}

int KTrigValidate(const ktrig_t *T)
{
  if (T == nullptr || T->AType == ktatNONE || T->EType == ktetNONE)
    return FAILURE;
  if (T->Action != nullptr && *T->Action != '\0')
    return SUCCESS;
  return (T->AType == ktatCancel || T->AType == ktatJobPreempt || T->AType == ktatReserve)
             ? SUCCESS
             : FAILURE;
}

int KTrigLoadString(karray_t **TList, const char *String, kbool_t, kbool_t DoEval,
                    KXMLOTypeEnum OType, const char *OID, karray_t *NTList, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (NTList != nullptr && NTList->Array != nullptr)
    NTList->NumItems = 0;
  if (String == nullptr)
    String = "";
  // An over-long text is refused: a cut one could name a different action.
  if (strlen(String) >= (size_t)KTRIG_MAX_STRING) {
    __AddMsg(EMsg, "trigger text is longer than 65535 characters");
    return FAILURE;
  }
  if (DoEval == FALSE && TList == nullptr)
    return FAILURE;

  auto *Tmp = new ktrig_t{};
  bmset(&Tmp->InternalFlags, ktifIsAlloc);
  auto Drop = [&Tmp]() { KTrigFree(&Tmp); };

  std::string Work(String);
  char *Ptr = nullptr;
  for (char *Item = KUStrTokE(Work.data(), ",&", &Ptr); Item != nullptr;
       Item = KUStrTokE(nullptr, ",&", &Ptr)) {
    std::string Name, Value;
    int A = 0;
    if (__ReadItem(Item, Name, Value))
      A = KUGetIndexCI(Name.c_str(), KTrigAttr, FALSE, 0);
    if (A <= ktaNONE || A >= ktaLAST) {
      __AddMsg(EMsg, std::string("unknown attribute '") + Item + "'");
      continue;
    }
    if (__Ignored(A))
      continue;
    if (KTrigSetAttr(Tmp, (KTrigAttrEnum)A, Value.c_str(), kdfString, kAdd) == FAILURE) {
      __AddMsg(EMsg, std::string("cannot set attribute ") + Item + " to '" + Value + "'");
      // Only the new trigger fails; the owner's other triggers stay.
      if (DoEval == FALSE) {
        Drop();
        return FAILURE;
      }
    }
  }

  if (KTrigValidate(Tmp) == FAILURE) {
    __AddMsg(EMsg, "trigger validation failed");
    Drop();
    return FAILURE;
  }
  if (__StandingNeverDue(Tmp)) {
    __AddMsg(EMsg, "standing trigger with a negative offset never comes due in its period");
    Drop();
    return FAILURE;
  }
  if (DoEval == TRUE) {
    Drop();
    return (EMsg == nullptr || EMsg[0] == '\0') ? SUCCESS : FAILURE;
  }

  Tmp->Origin = ktoAdmin;
  ktrig_t *T = nullptr;
  if (KTrigAdd(nullptr, Tmp, &T) == FAILURE || T == nullptr) {
    __SetMsg(EMsg, "internal error, could not add trigger to global table");
    Drop();
    return FAILURE;
  }
  // What the definition copy leaves out but the text set: the standard input, the
  // dependency text and the interval mark (a standing trigger's among them).
  if (Tmp->StdIn != nullptr)
    KUStrDup(&T->StdIn, Tmp->StdIn);
  if (Tmp->TrigDepString != nullptr)
    T->TrigDepString = new std::string(*Tmp->TrigDepString);
  bmcopybit(&T->InternalFlags, &Tmp->InternalFlags, ktifIsInterval);
  T->OType = OType;
  bmset(&T->InternalFlags, ktifIsTemplate);
  KUStrDup(&T->OID, OID);
  T->CTime = KSched.Time;
  if (KOAddTrigPtr(TList, T, TRUE) == FAILURE) {
    __SetMsg(EMsg, "cannot add trigger to object, object is full - please contact technical "
                   "support for assistance");
    KTrigRemove(nullptr, T->TName, TRUE);
    Drop();
    return FAILURE;
  }
  T->IsExtant = TRUE;
  if (NTList != nullptr) {
    if (NTList->Array == nullptr)
      KUArrayListCreate(NTList, sizeof(ktrig_t *), 4);
    KUArrayListAppendPtr(NTList, T);
  }
  KTrigTransition(T);
  Drop();
  return SUCCESS;
}

int KTrigToAVString(const ktrig_t *T, char Delim, char *Buffer, int BufSize)
{
  if (T == nullptr || Buffer == nullptr || BufSize <= 0)
    return FAILURE;
  Buffer[0] = '\0';
  const char D[2] = {Delim, '\0'};
  std::string Out;
  Out += std::string("atype=") + KTrigActionType[(T->AType < ktatLAST) ? T->AType : 0] + D +
         "etype=" + KTrigEventType[(T->EType < ktetLAST) ? T->EType : 0] + D + "action=\"" +
         ((T->Action != nullptr) ? T->Action : "") + "\"";
  auto Add = [&](const std::string &Key, const std::string &Val) {
    Out += D + Key + "=" + Val;
  };
  if (T->Name != nullptr)
    Add("Name", T->Name);
  if (bmisset(&T->InternalFlags, ktifIsInterval))
    Add("interval", "TRUE");
  if (bmisset(&T->InternalFlags, ktifMultiFire))
    Add("multifire", "TRUE");
  if (T->BlockTime != 0)
    Add("blocktime", std::to_string(T->BlockTime));
  if (T->Period != kpNONE && T->Period < kpLAST)
    Add("period", KCalPeriodType[T->Period]);
  if (T->RearmTime != 0)
    Add("rearmtime", std::to_string(T->RearmTime));
  if (!bmisclear(&T->SFlags)) {
    std::string F = __Render(T, ktaFlags, 0);
    if (!F.empty())
      Add("flags", F);
  }
  if (T->MaxRetryCount > 0)
    Add("maxretry", std::to_string(T->MaxRetryCount));
  if (T->ExpireTime != 0)
    Add("expiretime", std::to_string(T->ExpireTime));
  if (T->FailOffset != 0)
    Add("failoffset", std::to_string(T->FailOffset));
  if (T->Offset > 0)
    Add("offset", std::to_string(T->Offset));
  if (T->Timeout != 0)
    Add("timeout", std::to_string(T->Timeout));
  if (T->ThresholdType != ktttNONE)
    Add("threshold", __Render(T, ktaThreshold, 0));
  if (T->Description != nullptr)
    Add("description", std::string("\"") + T->Description + "\"");
  if (T->Depend != nullptr && T->Depend->NumItems > 0)
    Add("requires", __Render(T, ktaRequires, 0));
  if ((T->SSets != nullptr && T->SSets->NumItems > 0) ||
      (T->FSets != nullptr && T->FSets->NumItems > 0))
    Add("sets", __Render(T, ktaSets, 0));
  if ((T->Unsets != nullptr && T->Unsets->NumItems > 0) ||
      (T->FUnsets != nullptr && T->FUnsets->NumItems > 0))
    Add("unsets", __Render(T, ktaUnsets, 0));
  // A string that does not fit is refused rather than cut.
  if ((int)Out.size() >= BufSize)
    return FAILURE;
  memcpy(Buffer, Out.c_str(), Out.size() + 1);
  return SUCCESS;
}

int KTListToString(const karray_t *TList, kbool_t ShowList, std::string &Buf)
{
  Buf.clear();
  if (TList == nullptr)
    return FAILURE;
  for (int I = 0; I < TList->NumItems; I++) {
    const ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsReal(T) == FALSE)
      continue;
    char B[2048];
    snprintf(B, sizeof(B), "%s$%s+%ld@%f:%s@", T->TName,
             KTrigEventType[(T->EType < ktetLAST) ? T->EType : 0], T->Offset, T->Threshold,
             KTrigActionType[(T->AType < ktatLAST) ? T->AType : 0]);
    if (!Buf.empty())
      Buf += ',';
    Buf += B;
    Buf += (T->Action != nullptr) ? T->Action : "[NONE]";
    Buf += bmisset(&T->InternalFlags, ktifIsComplete) ? ":TRUE" : ":FALSE";
    if (ShowList == FALSE)
      break;
  }
  return SUCCESS;
}

int KTrigToTString(const ktrig_t *T, std::string &Buffer)
{
  Buffer.clear();
  if (T == nullptr)
    return FAILURE;
  static const KTrigAttrEnum List[] = {
      ktaActionData, ktaActionType, ktaBlockTime, ktaDescription, ktaEBuf, ktaEventTime,
      ktaEventType, ktaFailureDetected, ktaFlags, ktaIBuf, ktaIsComplete, ktaIsInterval,
      ktaLaunchTime, ktaMessage, ktaMultiFire, ktaName, ktaObjectID, ktaObjectType, ktaOBuf,
      ktaOffset, ktaPeriod, ktaPID, ktaRearmTime, ktaRequires, ktaSets, ktaState, ktaThreshold,
      ktaTimeout, ktaTrigID, ktaUnsets};
  for (KTrigAttrEnum A : List) {
    char B[2048];
    if (KTrigAToString(T, A, B, sizeof(B), 0) == FAILURE || B[0] == '\0')
      continue;
    Buffer += std::string(KTrigAttr[A]) + "=\"" + B + "\" ";
  }
  return SUCCESS;
}
