// Owners' trigger lists: adding and dropping a pointer, copying, destroying and clearing a
// list when its owner goes, template triggers for new objects, and the owner's user.
#include "KTrig.h"
#include "KTList.h"

#include <cstring>

#include "KCred.h"
#include "KLog.h"
#include "KMessages.h"
#include "KObject.h"
#include "KObjectEvent.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps two views of a trigger in step: the pointer array that hangs off an owner, and the
// trigger's own O and OType, which say whose array that is. KTrigOwnerList turns such a pair into
// the address of the owner's array field, and the code that drops or destroys entries uses it to
// find or recognise the right array. Dropping one trigger leaves a null slot and NumItems
// unchanged, so walks must expect nulls, and KOAddTrigPtr fills holes before it appends.
karray_t **KTrigOwnerList(void *O, KXMLOTypeEnum OType)
{
  if (O == nullptr)
    return nullptr;
  switch (OType) {
  case kxoJob: return &static_cast<kjob_t *>(O)->Triggers;
  case kxoNode: return &static_cast<knode_t *>(O)->T;
  case kxoRsv: return &static_cast<krsv_t *>(O)->T;
  case kxoSRsv: return &static_cast<ksrsv_t *>(O)->T;
  case kxoRM: return &static_cast<krm_t *>(O)->T;
  case kxoUser:
  case kxoGroup:
  case kxoAcct: return &static_cast<kgcred_t *>(O)->TList;
  case kxoClass: return &static_cast<kclass_t *>(O)->TList;
  case kxoQOS: return &static_cast<kqos_t *>(O)->TList;
  case kxoSched: return &static_cast<ksched_t *>(O)->TList;
  case kxoxVC: return &static_cast<kvc_t *>(O)->T;
  default: return nullptr;
  }
}

// Creates the array on first use, then takes the first slot whose trigger KTrigIsValid rejects (an
// address of 1 is passed to it as null) and appends only if there is none. Adding a trigger that
// is already listed succeeds, but without indexing it again or writing an event.
int KOAddTrigPtr(karray_t **TListP, ktrig_t *ST, kbool_t RecordEvent)
{
  if (TListP == nullptr || ST == nullptr)
    return FAILURE;
  if (*TListP == nullptr) {
    auto *L = new karray_t{};
    if (KUArrayListCreate(L, sizeof(ktrig_t *), 10) == FAILURE) {
      delete L;
      return FAILURE;
    }
    *TListP = L;
  } else if ((*TListP)->Array == nullptr &&
             KUArrayListCreate(*TListP, sizeof(ktrig_t *), 10) == FAILURE) {
    return FAILURE;
  }
  if (KTrigInTList(*TListP, ST) == TRUE)
    return SUCCESS;
  karray_t *L = *TListP;
  bool Stored = false;
  for (int I = 0; I < L->NumItems; I++) {
    ktrig_t **Slot = &reinterpret_cast<ktrig_t **>(L->Array)[I];
    ktrig_t *C = (*Slot == reinterpret_cast<ktrig_t *>(1)) ? nullptr : *Slot;
    if (KTrigIsValid(C) == FALSE) {
      *Slot = ST;
      Stored = true;
      break;
    }
  }
  if (!Stored && KUArrayListAppendPtr(L, ST) == FAILURE)
    return FAILURE;
  KTListIndexOwner(ST);
  if (RecordEvent == TRUE) {
    KOWriteEvent(ST, kxoTrig, krelTrigCreate, nullptr, nullptr, nullptr);
    KLOGEVENT(KWM_TRIG_CREATE, (ST->Name != nullptr) ? ST->Name : "");
  }
  return SUCCESS;
}

// A trigger without an owner is a failure, while an owner without a list counts as done. The loop
// runs past the first match, so duplicates go too. ST itself is not changed.
int KODeleteTPtr(const ktrig_t *ST)
{
  if (ST == nullptr || ST->O == nullptr)
    return FAILURE;
  karray_t **L = KTrigOwnerList(ST->O, ST->OType);
  if (L == nullptr || *L == nullptr || (*L)->Array == nullptr)
    return SUCCESS;
  // The entry goes, so a slot reused for another owner never shows in this list.
  for (int I = 0; I < (*L)->NumItems; I++) {
    ktrig_t **Slot = &reinterpret_cast<ktrig_t **>((*L)->Array)[I];
    if (*Slot == ST)
      *Slot = nullptr;
  }
  return SUCCESS;
}

// For a reservation, UserName wins and the reservation's user is the fallback. A scheduler trigger
// has no fallback, and a job trigger ignores UserName. *UP is nulled first, so a failure leaves no
// old pointer behind.
int KTrigGetOwner(const ktrig_t *T, kgcred_t **UP)
{
  if (UP == nullptr)
    return FAILURE;
  *UP = nullptr;
  if (T == nullptr || T->O == nullptr)
    return FAILURE;
  switch (T->OType) {
  case kxoRsv: {
    kgcred_t *U = nullptr;
    if (T->UserName != nullptr && KUserFind(T->UserName, &U) == SUCCESS && U != nullptr)
      *UP = U;
    else
      *UP = static_cast<krsv_t *>(T->O)->U;
    break;
  }
  case kxoSched: {
    kgcred_t *U = nullptr;
    if (T->UserName != nullptr && KUserFind(T->UserName, &U) == SUCCESS)
      *UP = U;
    break;
  }
  case kxoJob:
    *UP = static_cast<kjob_t *>(T->O)->Credential.U;
    break;
  default:
    return FAILURE;
  }
  return (*UP != nullptr) ? SUCCESS : FAILURE;
}

kbool_t KTrigObjectHasCompleted(const ktrig_t *T)
{
  if (T == nullptr || T->O == nullptr || T->OType != kxoJob)
    return FALSE;
  const kjob_t *J = static_cast<const kjob_t *>(T->O);
  // In the second of completion the end trigger, or the failure trigger with a nonzero code, must
  // still be able to fire. With CompletionTime 500 an end trigger gets FALSE at time 500, and TRUE
  // at 501 once the job is completed.
  if (J->CompletionTime == (unsigned long)KSched.Time &&
      (T->EType == ktetEnd || (T->EType == ktetFailure && J->CompletionCode != 0)))
    return FALSE;
  return (J->State == kjsRemoved || J->State == kjsCompleted || J->State == kjsVacated) ? TRUE
                                                                                        : FALSE;
}

// A source trigger whose name is already in the destination is skipped, so a second copy adds no
// named trigger twice. AddGlobal TRUE takes new entries from the trigger table through KTrigAdd;
// FALSE allocates them and marks them ktifIsAlloc. An entry that KTrigAdd refuses is left out and
// the call still succeeds.
int KTListCopy(const karray_t *STList, karray_t **DTList, kbool_t AddGlobal)
{
  if (STList == nullptr || DTList == nullptr)
    return FAILURE;
  if (*DTList == nullptr) {
    *DTList = new karray_t{};
    KUArrayListCreate(*DTList, sizeof(ktrig_t *), 10);
  } else if ((*DTList)->Array == nullptr) {
    KUArrayListCreate(*DTList, sizeof(ktrig_t *), 10);
  }
  for (int I = 0; I < STList->NumItems; I++) {
    const ktrig_t *S = KTListGet(STList, I);
    if (KTrigIsValid(S) == FALSE)
      continue;
    if (S->Name != nullptr && KTrigFindByName(S->Name, *DTList, nullptr) == SUCCESS)
      continue;
    ktrig_t *D = nullptr;
    for (int J = 0; J < (*DTList)->NumItems && D == nullptr; J++) {
      ktrig_t *C = KTListGet(*DTList, J);
      if (C != nullptr && KTrigIsValid(C) == FALSE)
        D = C;
    }
    if (D != nullptr && bmisset(&D->InternalFlags, ktifIsAlloc) == FALSE && AddGlobal == TRUE) {
      // A free table slot in the list: take a fresh table entry for it.
      D = nullptr;
    }
    if (D == nullptr) {
      if (AddGlobal == TRUE) {
        if (KTrigAdd(nullptr, nullptr, &D) == FAILURE)
          continue;
      } else {
        D = new ktrig_t{};
        KUStrDup(&D->TName, "nonglobal-trigger");
        bmset(&D->InternalFlags, ktifIsAlloc);
      }
      KUArrayListAppendPtr(*DTList, D);
    }
    KTrigCopy(D, S);
    if (D->TName == nullptr)
      KUStrDup(&D->TName, "nonglobal-trigger");
  }
  return SUCCESS;
}

int KTListDestroy(karray_t **TListP)
{
  if (TListP == nullptr)
    return FAILURE;
  karray_t *L = *TListP;
  if (L == nullptr)
    return SUCCESS;
  // Entries are taken off first, so freeing one does not touch this list again.
  for (int I = 0; I < L->NumItems; I++) {
    ktrig_t *T = KTListGet(L, I);
    if (L->Array != nullptr)
      reinterpret_cast<ktrig_t **>(L->Array)[I] = nullptr;
    if (T != nullptr) {
      // O is cleared only when the owner really holds this list; a trigger that names another
      // owner keeps it for KTrigFree.
      if (T->O != nullptr && KTrigOwnerList(T->O, T->OType) == TListP)
        T->O = nullptr;
      KTrigFree(&T);
    }
  }
  KUArrayListFree(L);
  delete L;
  *TListP = nullptr;
  return SUCCESS;
}

// Pending end triggers, or cancel triggers when IsCancel is TRUE, get a last chance to fire. Other
// named triggers are freed, whatever their state. The list itself remains.
int KTListClearObject(karray_t *TList, kbool_t IsCancel)
{
  if (TList == nullptr)
    return SUCCESS;
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (T == nullptr)
      continue;
    const bool Pending = (T->State == ktsNONE && T->IsExtant == TRUE &&
                          !bmisset(&T->InternalFlags, ktifIsTemplate));
    const bool Fire = Pending && ((IsCancel == TRUE && T->EType == ktetCancel) ||
                                  (IsCancel == FALSE && T->EType == ktetEnd));
    if (Fire) {
      if (T->EType == ktetCancel)
        KLOG(7, fSTRUCT, klDEBUG, "cancel trigger '%s' detected, checking dependecies\n",
             T->TName);
      // An ETime of now makes the event count as reached, and -1 runs the pass without a time
      // limit. This must come before O is cleared, because the checks read the owner. Afterwards
      // ktifOIsRemoved keeps later passes from looking the owner up again by OID.
      T->ETime = KSched.Time;
      KSchedCheckTriggers(TList, -1, nullptr);
      T->O = nullptr;
      bmset(&T->InternalFlags, ktifOIsRemoved);
    } else if (T->TName != nullptr) {
      // The owner goes: the list entry goes with the trigger.
      reinterpret_cast<ktrig_t **>(TList->Array)[I] = nullptr;
      T->O = nullptr;
      KTrigFree(&T);
    }
  }
  return SUCCESS;
}

int KTrigApplyTemplate(karray_t **DstTP, const karray_t *SrcT, void *O, KXMLOTypeEnum OType,
                       const char *OName, kbool_t LinkTriggerBack)
{
  if (DstTP == nullptr || SrcT == nullptr)
    return FAILURE;
  KTListCopy(SrcT, DstTP, TRUE);
  // The walk covers the whole destination list, so entries that were there before the copy are
  // bound to O and initialised too.
  for (int I = 0; I < (*DstTP)->NumItems; I++) {
    ktrig_t *T = KTListGet(*DstTP, I);
    if (T == nullptr)
      continue;
    T->O = O;
    T->OType = OType;
    if (OType == kxoJob && (T->UserName == nullptr || *T->UserName == '\0') && O != nullptr) {
      const kjob_t *J = static_cast<const kjob_t *>(O);
      if (J->Credential.U != nullptr)
        KUStrDup(&T->UserName, J->Credential.U->Name);
    }
    KUStrDup(&T->OID, OName);
    KTrigInitialize(T, LinkTriggerBack);
  }
  return SUCCESS;
}

void KTListSetOrigin(const karray_t *NTList, KTrigOriginEnum Origin)
{
  if (NTList == nullptr)
    return;
  for (int I = 0; I < NTList->NumItems; I++) {
    ktrig_t *T = KTListGet(NTList, I);
    if (T != nullptr)
      T->Origin = Origin;
  }
}
