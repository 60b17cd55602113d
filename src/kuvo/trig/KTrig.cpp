// Event reporting and outcome recording: an object's event arms the triggers waiting for it;
// a finished trigger is re-armed for a retry or has its outcome recorded (variables, event
// record, catalogue event, error text on the owner).
#include "KTrig.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <vector>

#include "KJobFind.h"
#include "KJobSetAttr.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeAttr.h"
#include "KObject.h"
#include "KObjectEvent.h"
#include "KTList.h"
#include "KTrigInternal.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUSpawn.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The whole of an action's file, read without following a link and bounded; null on failure.
static char *__Load(const ktrig_t *T, const char *File)
{
  char *Buf = nullptr;
  if (File == nullptr || KUSpawnLoadOutput(File, KTrigOwnerUID(T), &Buf, nullptr, nullptr) == FAILURE)
    return nullptr;
  return Buf;
}

static void __JobAddMessage(kjob_t *J, const char *Text)
{
  void *V = const_cast<char *>(Text);
  KJobSetAttr(J, kjaMessages, &V, kdfString, kAdd);
}

static void __NodeAddMessage(knode_t *N, const char *Text)
{
  void *V = const_cast<char *>(Text);
  KNodeSetAttr(N, knaMessages, &V, kdfString, kAdd);
}

KTrigOutValueResultEnum KTrigOutputValue(const ktrig_t *T, const std::string &Text,
                                         const char *Name, int Flags, std::string &Value)
{
  Value.clear();
  const size_t Len = (Name != nullptr) ? strlen(Name) : 0;
  if (Len == 0)
    return ktovrNotFound;
  size_t At = (Flags & ktovLast) ? Text.rfind(Name) : Text.find(Name);
  if (At == std::string::npos)
    return ktovrNotFound;
  if (!(Flags & ktovAnywhere) && At != 0 && Text[At - 1] != '\n' &&
      !((Flags & ktovAfterDollar) && Text[At - 1] == '$'))
    return ktovrNotFound;
  size_t P = At + Len;
  while (P < Text.size() && (Text[P] == ' ' || Text[P] == '\t'))
    P++;
  if (P >= Text.size() || Text[P] != '=')
    return ktovrNoValue;
  P++;
  const bool NL = (Flags & ktovSkipNewline) != 0;
  while (P < Text.size() &&
         (Text[P] == ' ' || Text[P] == '\t' || (NL && isspace((unsigned char)Text[P]))))
    P++;
  size_t E = Text.find('\n', P);
  if (E == std::string::npos)
    E = Text.size();
  if (E - P > KTRIG_MAX_OUTVALUE) {
    // A value that does not fit is refused whole; a cut one could mean something else.
    KLOG(3, fSTRUCT, klALERT,
         "value of '%s' in the output of trigger %s is longer than %d characters, refused\n",
         Name, (T != nullptr && T->TName != nullptr) ? T->TName : "", KTRIG_MAX_OUTVALUE);
    return ktovrTooLong;
  }
  Value.assign(Text, P, E - P);
  return ktovrFound;
}

// Arms T for an event reported at ETime (0: now) unless it is armed already and ForceUpdate
// is not set.
static void __KTrigArm(ktrig_t *T, KTrigEventTypeEnum EType, unsigned long ETime,
                       unsigned char ForceUpdate)
{
  if (T->ETime != 0 && ForceUpdate == FALSE)
    return;
  if (T->EType == ktetEnd && bmisset(&T->SFlags, ktfResetOnModify) &&
      bmisset(&T->InternalFlags, ktifIsComplete))
    KTrigReset(T);
  const long Base = (ETime != 0) ? (long)ETime : KSched.Time;
  if (T->Period == kpHour || T->Period == kpDay || T->Period == kpWeek || T->Period == kpMonth) {
    long Start = 0;
    KUGetPeriodRange(Base, 0, T->Period, &Start, nullptr, nullptr);
    T->ETime = T->Offset + Start;
  } else {
    T->ETime = Base + T->Offset;
    KLOG(7, fSTRUCT, klDEBUG, "trigger reported for '%s', type '%s'\n",
         (T->OID != nullptr) ? T->OID : "", KTrigEventType[EType]);
  }
}

// A trigger without an owner looks its owner up by type and id.
static void __KTrigResolveOwner(ktrig_t *T)
{
  if (T->O != nullptr || bmisset(&T->InternalFlags, ktifOIsRemoved))
    return;
  void *Found = nullptr;
  if (KOGetObject(T->OType, T->OID, &Found, kVerify) == SUCCESS && Found != nullptr) {
    T->O = Found;
    KTListIndexOwner(T);
  }
}

static bool __KTrigReportMatches(const ktrig_t *T, const void *O, const char *OID,
                                 KXMLOTypeEnum OType)
{
  if ((O != nullptr && O != T->O) || OType != T->OType)
    return false;
  return !(OID != nullptr && T->OID != nullptr && strcmp(OID, T->OID) != 0);
}

int KOReportEvent(void *O, const char *OID, KXMLOTypeEnum OType, KTrigEventTypeEnum EType,
                  unsigned long ETime, unsigned char ForceUpdate)
{
  if (O == nullptr) {
    // Every owner of the type (or the one named): the whole table.
    for (int I = 0; I < KTList.NumItems; I++) {
      ktrig_t *T = KTListGet(&KTList, I);
      if (KTrigIsReal(T) == FALSE || T->EType != EType)
        continue;
      __KTrigResolveOwner(T);
      if (__KTrigReportMatches(T, O, OID, OType))
        __KTrigArm(T, EType, ETime, ForceUpdate);
    }
    return SUCCESS;
  }
  // One owner: its triggers through the owner index, after those still without an owner have
  // had the chance to find theirs (a restored trigger whose object came later).
  std::vector<ktrig_t *> Unowned;
  KTListOwnerTriggers(nullptr, Unowned);
  for (ktrig_t *T : Unowned)
    if (KTrigIsReal(T) == TRUE && T->EType == EType && T->OType == OType)
      __KTrigResolveOwner(T);
  std::vector<ktrig_t *> Owned;
  KTListOwnerTriggers(O, Owned);
  for (ktrig_t *T : Owned)
    if (KTrigIsReal(T) == TRUE && T->EType == EType && __KTrigReportMatches(T, O, OID, OType))
      __KTrigArm(T, EType, ETime, ForceUpdate);
  return SUCCESS;
}

int KTrigProbe(ktrig_t *T)
{
  if (T == nullptr)
    return FAILURE;
  char *Buf = __Load(T, T->OBuf);
  if (Buf == nullptr) {
    KLOG(7, fSTRUCT, klDEBUG, "cannot load output data for trigger %s (File: %s)\n",
         (T->TName != nullptr) ? T->TName : "", (T->OBuf != nullptr) ? T->OBuf : "NULL");
    return FAILURE;
  }
  std::string Text(Buf);
  KUFree(&Buf);
  std::string V;
  if (KTrigOutputValue(T, Text, "TRIGSTATUS", ktovLast | ktovSkipNewline, V) == ktovrFound &&
      !V.empty())
    T->Status = strtod(V.c_str(), nullptr);
  return SUCCESS;
}

int KTrigRegisterEvent(ktrig_t *T)
{
  if (T == nullptr)
    return SUCCESS;
  if (T->State == ktsFailure && T->RetryCount < T->MaxRetryCount) {
    const long E = T->ETime;
    KTrigReset(T);
    T->ETime = E;
    T->RetryCount++;
    return SUCCESS;
  }
  const char *Name = (T->Name != nullptr) ? T->Name : "";
  switch (T->OType) {
  case kxoAcct: case kxoClass: case kxoGroup: case kxoJob: case kxoNode: case kxoQOS:
  case kxoRsv: case kxoRM: case kxoUser:
    if (T->State == ktsSuccessful) {
      KTrigSetVars(T, FALSE, nullptr);
      KTrigProbe(T);
      KTrigUnsetVars(T, FALSE);
      KOWriteEvent(T, kxoTrig, krelTrigEnd, nullptr, nullptr, nullptr);
      __KTrigBusEvent(KWM_TRIG_END, T, "");
      KLOGEVENT(KWM_TRIG_END, Name, "");
    } else if (T->State == ktsActive || T->State == ktsLaunched) {
      if (T->OBuf != nullptr)
        KTrigProbe(T);
    } else {
      KOWriteEvent(T, kxoTrig, krelTrigFailure, nullptr, nullptr, nullptr);
      KTrigSetVars(T, TRUE, nullptr);
      KTrigUnsetVars(T, TRUE);
      if (T->O != nullptr && bmisset(&T->SFlags, ktfAttachError) &&
          (T->OType == kxoJob || T->OType == kxoNode)) {
        char *Err = __Load(T, T->EBuf);
        if (Err == nullptr)
          KLOG(7, fSTRUCT, klDEBUG, "cannot load error data for trigger %s (File: %s)\n",
               (T->TName != nullptr) ? T->TName : "", (T->EBuf != nullptr) ? T->EBuf : "NULL");
        if (T->OType == kxoJob) {
          kjob_t *J = static_cast<kjob_t *>(T->O);
          kjob_t *Target = J;
          if (Err != nullptr) {
            kjob_t *CJ = nullptr;
            if ((J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated) &&
                KJobCFind(J->Name, &CJ, kjsmBasic) == SUCCESS && CJ != nullptr)
              Target = CJ;
            __JobAddMessage(Target, Err);
          }
          if (T->Msg != nullptr)
            __JobAddMessage(Target, T->Msg);
        } else {
          knode_t *N = static_cast<knode_t *>(T->O);
          if (Err != nullptr)
            __NodeAddMessage(N, Err);
          if (T->Msg != nullptr)
            __NodeAddMessage(N, T->Msg);
        }
        KUFree(&Err);
      }
    }
    break;
  default:
    if (T->State == ktsSuccessful) {
      KOWriteEvent(T, kxoTrig, krelTrigEnd, nullptr, nullptr, nullptr);
      __KTrigBusEvent(KWM_TRIG_END, T, "");
      KLOGEVENT(KWM_TRIG_END, Name, "");
    } else if (T->State == ktsFailure) {
      KOWriteEvent(T, kxoTrig, krelTrigFailure, nullptr, nullptr, nullptr);
      __KTrigBusEvent(KWM_TRIG_END, T, "Trigger failure");
      KLOGEVENT(KWM_TRIG_END, Name, "Trigger failure");
    }
    break;
  }
  return SUCCESS;
}
