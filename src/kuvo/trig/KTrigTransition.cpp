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

// Renders one attribute through KTrigAToString into a 65536-byte scratch buffer. Returning
// B.c_str() instead of B ends the result at the first zero byte, so the padding is not carried
// into the record. A rendering failure gives "", the same as an attribute with no text.
static std::string __TransText(const ktrig_t *T, KTrigAttrEnum A, int Mode)
{
  std::string B(65536, '\0');
  if (KTrigAToString(T, A, B.data(), (int)B.size(), Mode) == FAILURE)
    return "";
  return B.c_str();
}

// Used by KTrigTransitionToXML when its caller passes no list. The walk stops only at ktaNONE, so
// that entry has to stay last, and a caller's own list must end with it too.
const KTrigAttrEnum __TransDefaultList[] = {
    ktaActionData, ktaActionType, ktaBlockTime, ktaDescription, ktaDisabled, ktaEBuf,
    ktaEventTime, ktaEventType, ktaFailOffset, ktaFailureDetected, ktaFlags, ktaIBuf,
    ktaIsComplete, ktaIsInterval, ktaLaunchTime, ktaMessage, ktaMultiFire, ktaName,
    ktaObjectID, ktaObjectType, ktaOBuf, ktaOffset, ktaPeriod, ktaPID, ktaRearmTime,
    ktaRequires, ktaSets, ktaState, ktaThreshold, ktaTimeout, ktaTrigID, ktaUnsets, ktaNONE};

// The record's text, number and flag fields by attribute. The text fields copy the renderer's
// text, except id, fail offset and period (the delimited string's forms).
struct __TransStr {
  KTrigAttrEnum A;
  std::string ktranstrig_t::*F;
};
// One entry here both fills the field in KTrigToTransitionStruct and makes it readable in
// KTrigTransitionAToString. The lookup searches this table, then the numbers, then the flags, and
// the first match wins, so an attribute belongs in one table only.
static const __TransStr __TransStrs[] = {
    {ktaName, &ktranstrig_t::Name},
    {ktaActionData, &ktranstrig_t::ActionData},
    {ktaActionType, &ktranstrig_t::ActionType},
    {ktaDescription, &ktranstrig_t::Description},
    {ktaEBuf, &ktranstrig_t::EBuf},
    {ktaEventType, &ktranstrig_t::EventType},
    {ktaIBuf, &ktranstrig_t::IBuf},
    {ktaFailOffset, &ktranstrig_t::FailOffset},
    {ktaFlags, &ktranstrig_t::Flags},
    {ktaMessage, &ktranstrig_t::Message},
    {ktaMultiFire, &ktranstrig_t::MultiFire},
    {ktaObjectID, &ktranstrig_t::ObjectID},
    {ktaObjectType, &ktranstrig_t::ObjectType},
    {ktaOBuf, &ktranstrig_t::OBuf},
    {ktaOffset, &ktranstrig_t::Offset},
    {ktaPeriod, &ktranstrig_t::Period},
    {ktaRequires, &ktranstrig_t::Requires},
    {ktaSets, &ktranstrig_t::Sets},
    {ktaState, &ktranstrig_t::State},
    {ktaThreshold, &ktranstrig_t::Threshold},
    {ktaUnsets, &ktranstrig_t::Unsets},
    {ktaTrigID, &ktranstrig_t::TrigID}};

// S is the trigger field that F is copied from. The two names can differ: EventTime is read from
// ETime.
struct __TransLong {
  KTrigAttrEnum A;
  long ktranstrig_t::*F;
  long ktrig_t::*S;
};
static const __TransLong __TransLongs[] = {
    {ktaBlockTime, &ktranstrig_t::BlockTime, &ktrig_t::BlockTime},
    {ktaEventTime, &ktranstrig_t::EventTime, &ktrig_t::ETime},
    {ktaLaunchTime, &ktranstrig_t::LaunchTime, &ktrig_t::LaunchTime},
    {ktaRearmTime, &ktranstrig_t::RearmTime, &ktrig_t::RearmTime},
    {ktaTimeout, &ktranstrig_t::Timeout, &ktrig_t::Timeout}};

// Bit is tested in the trigger's InternalFlags, and the record keeps the answer as a separate TRUE
// or FALSE byte.
struct __TransFlag {
  KTrigAttrEnum A;
  unsigned char ktranstrig_t::*F;
  KTrigInternalFlagEnum Bit;
};
static const __TransFlag __TransFlags[] = {
    {ktaDisabled, &ktranstrig_t::Disabled, ktifDisabled},
    {ktaFailureDetected, &ktranstrig_t::FailureDetected, ktifFailureDetected},
    {ktaIsComplete, &ktranstrig_t::IsComplete, ktifIsComplete},
    {ktaIsInterval, &ktranstrig_t::IsInterval, ktifIsInterval}};

// The caller owns the new record and releases it with KTrigTransitionFree. A pointer already held
// in *TP is overwritten, not freed.
int KTrigTransitionAllocate(ktranstrig_t **TP)
{
  if (TP == nullptr)
    return FAILURE;
  *TP = new ktranstrig_t{};
  return SUCCESS;
}

// Assigns every field named in the tables, with "" where the trigger has nothing to give, so
// refilling a used record leaves no old value in them.
int KTrigToTransitionStruct(const ktrig_t *ST, ktranstrig_t *DT)
{
  if (ST == nullptr || DT == nullptr)
    return FAILURE;
  for (const __TransStr &X : __TransStrs) {
    switch (X.A) {
    case ktaTrigID:
      // The ID is the trigger's name cut to 63 characters, so an 80-character name loses its last
      // 17. KTrigTransitionMatchesConstraints compares against this shortened form. The null test
      // is needed because a std::string cannot be built from a null pointer.
      DT->*X.F = (ST->TName != nullptr) ? std::string(ST->TName).substr(0, 63) : "";
      break;
    case ktaFailOffset:
      // An offset of 0 becomes "", which the XML then leaves out, while 90 becomes "90".
      DT->*X.F = (ST->FailOffset != 0) ? std::to_string(ST->FailOffset) : "";
      break;
    case ktaPeriod:
      // The range test keeps Period a valid index into KCalPeriodType; kpNONE and values outside
      // the range give "".
      DT->*X.F = (ST->Period > kpNONE && ST->Period < kpLAST) ? KCalPeriodType[ST->Period] : "";
      break;
    default: DT->*X.F = __TransText(ST, X.A, 0); break;
    }
  }
  for (const __TransLong &X : __TransLongs)
    DT->*X.F = ST->*X.S;
  for (const __TransFlag &X : __TransFlags)
    DT->*X.F = bmisset(&ST->InternalFlags, X.Bit) ? TRUE : FALSE;
  DT->PID = ST->PID;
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

// Clears the caller's pointer after the delete, so a second call through the same pointer returns
// FAILURE instead of deleting twice.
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

// Entries are combined with AND: the first usable one whose first value differs from TrigID, case
// included, gives FALSE. A null list, or one without usable entries, accepts the record.
kbool_t KTrigTransitionMatchesConstraints(const ktranstrig_t *T, const karray_t *TConstraintList)
{
  if (T == nullptr)
    return FALSE;
  if (TConstraintList == nullptr)
    return TRUE;
  for (int I = 0; I < TConstraintList->NumItems; I++) {
    const auto *C = static_cast<const ktrigconstraint_t *>(KUArrayListGetPtr(TConstraintList, I));
    // Null and the pointer value 1 do not point to a constraint and must be skipped before AVal is
    // read.
    if (C == nullptr || C == reinterpret_cast<const ktrigconstraint_t *>(1))
      continue;
    if (strcmp(C->AVal[0], T->TrigID.c_str()) != 0)
      return FALSE;
  }
  return TRUE;
}

// SUCCESS means the attribute is known, not that it has text: an unset string field returns
// SUCCESS with an empty Buf. An unknown attribute returns FAILURE, also with Buf empty.
int KTrigTransitionAToString(const ktranstrig_t *T, KTrigAttrEnum AIndex, std::string &Buf)
{
  Buf.clear();
  if (T == nullptr)
    return FAILURE;
  for (const __TransStr &X : __TransStrs)
    if (X.A == AIndex) {
      Buf = T->*X.F;
      return SUCCESS;
    }
  for (const __TransLong &X : __TransLongs)
    if (X.A == AIndex) {
      Buf = std::to_string(T->*X.F);
      return SUCCESS;
    }
  for (const __TransFlag &X : __TransFlags)
    if (X.A == AIndex) {
      Buf = (T->*X.F) ? "TRUE" : "FALSE";
      return SUCCESS;
    }
  // PID is in none of the three tables, so it is handled after them.
  if (AIndex != ktaPID)
    return FAILURE;
  Buf = std::to_string(T->PID);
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
    // Unknown attributes and empty strings are left out without failing the call. Numbers and
    // flags never render empty, so a time of 0 is written as "0" and a clear flag as "FALSE".
    if (KTrigTransitionAToString(T, L[I], B) == SUCCESS && !B.empty())
      KXMLSetAttr(*TEP, KTrigAttr[L[I]], B.c_str(), kdfString);
  }
  return SUCCESS;
}
