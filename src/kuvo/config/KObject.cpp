// Objects by type: lookup by type and name, names, components and iteration.
#include "KObject.h"

#include <cstring>

#include "KJobDir.h"
#include "KCredConst.h"
#include "KNodeDir.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KSchedDir.h"
#include "KTrigDir.h"
#include "KUHash.h"
#include "KUStr.h"
#include "KCredDir.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

// TRUE for the types whose lookup needs a name.
static bool __KOTypeNeedsName(KXMLOTypeEnum OType)
{
  // A type left out of this list reaches its case in KOGetObject even with an empty name; kxoSched
  // and kxoSys ignore the name altogether.
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct:
  case kxoClass:
  case kxoJob:
  case kxoNode:
  case kxoPar:
  case kxoQOS:
  case kxoRsv:
  case kxoRM:
  case kxoTrig:
  case kxoxVC:
    return true;
  default:
    return false;
  }
}

// Stores *Rec in *OP (as the untyped object) when the lookup succeeded. Rec is read here,
// after the lookup has filled it.
template <typename T>
static int __KOStore(int RC, T *const *Rec, void **OP)
{
  *OP = (RC == SUCCESS) ? *Rec : nullptr;
  // A lookup that reports SUCCESS but leaves the record null also counts as a failure.
  return (*OP != nullptr) ? SUCCESS : FAILURE;
}

// kAdd calls the directory's add function, and any other mode only looks the name up. *OP is null
// after every failure, provided OP itself is not null.
int KOGetObject(KXMLOTypeEnum OType, const char *OName, void **OP, KObjectSetModeEnum Mode)
{
  if (OP == nullptr)
    return FAILURE;
  *OP = nullptr;
  if (KUStrIsEmpty(OName) && __KOTypeNeedsName(OType))
    return FAILURE;
  if (OType < kxoNONE || OType > kxoxVC)
    return FAILURE;

  bool Add = (Mode == kAdd);
  switch (OType) {
  case kxoAcct: {
    kgcred_t *C = nullptr;
    // C is passed by address because C++ does not fix the order in which arguments are evaluated:
    // passed by value, it could be read as null before the lookup fills it. The other cases follow
    // the same pattern.
    return __KOStore(Add ? KCredDirAcctAdd(OName, &C) : KCredDirAcctFind(OName, &C), &C, OP);
  }
  case kxoClass: {
    kclass_t *C = nullptr;
    return __KOStore(Add ? KCredDirClassAdd(OName, &C) : KCredDirClassFind(OName, &C), &C, OP);
  }
  case kxoGroup: {
    kgcred_t *C = nullptr;
    return __KOStore(Add ? KCredDirGroupAdd(OName, &C) : KCredDirGroupFind(OName, &C), &C, OP);
  }
  case kxoJob: {
    kjob_t *J = nullptr; // jobs are never created here
    // kAdd is ignored here and for reservations, so an unknown name fails, while the kxoxVM and
    // kxoxVC cases refuse kAdd outright.
    return __KOStore(KJobDirFind(OName, &J, kjsmExtended), &J, OP);
  }
  case kxoNode: {
    knode_t *N = nullptr;
    return __KOStore(Add ? KNodeDirAdd(OName, &N) : KNodeDirFind(OName, &N), &N, OP);
  }
  case kxoPar: {
    kpar_t *P = nullptr;
    return __KOStore(Add ? KSchedDirParAdd(OName, &P) : KSchedDirParFind(OName, &P), &P, OP);
  }
  case kxoQOS: {
    // These two spellings, matched by case, give the fixed first QOS record in every mode, so kAdd
    // does not create a record under them.
    if (strcmp(OName, "DEFAULT") == 0 || strcmp(OName, "[DEFAULT]") == 0) {
      *OP = &KQOS[0];
      return SUCCESS;
    }
    kqos_t *Q = nullptr;
    return __KOStore(Add ? KCredDirQOSAdd(OName, &Q) : KCredDirQOSFind(OName, &Q), &Q, OP);
  }
  case kxoRsv: {
    krsv_t *R = nullptr; // reservations are never created here
    return __KOStore(KRsvDirFind(OName, &R), &R, OP);
  }
  case kxoRM: {
    krm_t *R = nullptr;
    return __KOStore(Add ? KRMDirAdd(OName, &R) : KRMFind(OName, &R), &R, OP);
  }
  case kxoSched:
    *OP = &KSched;
    return SUCCESS;
  // The system object is the first partition record, which is why KOGetComponent reads kxoSys as a
  // kpar_t.
  case kxoSys:
    *OP = &KPar[0];
    return SUCCESS;
  case kxoTrig: {
    ktrig_t *T = nullptr;
    return __KOStore(Add ? KTrigDirAdd(OName, nullptr, &T) : KTrigFind(OName, &T), &T, OP);
  }
  case kxoUser: {
    kgcred_t *C = nullptr;
    return __KOStore(Add ? KCredDirUserAdd(OName, &C) : KCredDirUserFind(OName, &C), &C, OP);
  }
  case kxoxVM: {
    if (Add)
      return FAILURE;
    kvm_t *V = nullptr;
    return __KOStore(KVMDirFind(OName, &V), &V, OP);
  }
  case kxoxVC: {
    if (Add)
      return FAILURE;
    kvc_t *V = nullptr;
    return __KOStore(KVCDirFind(OName, &V), &V, OP);
  }
  default:
    return FAILURE;
  }
}

// The result points into the record and is not a copy, so it must not be freed or kept longer than
// the record. A null object, or a type without a case here, gives null.
char *KOGetName(void *O, KXMLOTypeEnum OType, char **NameP)
{
  char *Name = nullptr;
  if (O != nullptr) {
    // A type may join the first group only if its name is a character array at the very start of
    // the record, because the cast treats the record's address as the text.
    switch (OType) {
    case kxoAcct:
    case kxoClass:
    case kxoGroup:
    case kxoJob:
    case kxoNode:
    case kxoPar:
    case kxoQOS:
    case kxoRsv:
    case kxoSched:
    case kxoUser:
    case kxoxVM:
      // These records keep their name as their first member.
      Name = static_cast<char *>(O);
      break;
    case kxoTrig:
      Name = static_cast<ktrig_t *>(O)->TName;
      break;
    default:
      break;
    }
  }
  if (NameP != nullptr)
    *NameP = Name;
  return Name;
}

// The limits, fairshare and statistics of a record with members L, F and a statistics
// member (Stat or S).
template <typename T, typename StatT>
static void *__KOPick(T *Rec, StatT *Stat, KXMLOTypeEnum CType)
{
  // Rec must not be null, so callers check optional records first. The statistics come as a
  // separate argument because the member's name differs between record types.
  switch (CType) {
  case kxoxLimits:
    return &Rec->L;
  case kxoxFS:
    return &Rec->F;
  case kxoxStats:
    return Stat;
  default:
    return nullptr;
  }
}

// A component that the type does not have, or that is not set, leaves *CP null and gives FAILURE.
// O must really be of type OType, as the casts are unchecked.
int KOGetComponent(void *O, KXMLOTypeEnum OType, void **CP, KXMLOTypeEnum CType)
{
  if (CP == nullptr)
    return FAILURE;
  *CP = nullptr;
  if (O == nullptr)
    return FAILURE;

  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: {
    kgcred_t *C = static_cast<kgcred_t *>(O);
    *CP = __KOPick(C, &C->Stat, CType);
    break;
  }
  case kxoClass: {
    kclass_t *C = static_cast<kclass_t *>(O);
    *CP = __KOPick(C, &C->Stat, CType);
    break;
  }
  case kxoQOS: {
    kqos_t *Q = static_cast<kqos_t *>(O);
    *CP = __KOPick(Q, &Q->Stat, CType);
    break;
  }
  case kxoPar:
  case kxoSys: {
    kpar_t *P = static_cast<kpar_t *>(O);
    *CP = __KOPick(P, &P->S, CType);
    break;
  }
  case kxoSched: {
    ksched_t *S = static_cast<ksched_t *>(O);
    // Triggers belong to the scheduler record itself, while limits, fairshare and statistics come
    // from GP and are unavailable when GP is null.
    if (CType == kxoTrig)
      *CP = &S->TList;
    else if (S->GP != nullptr)
      *CP = __KOPick(S->GP, &S->GP->S, CType);
    break;
  }
  case kxoJob:
  case kxoxTJob: {
    kjob_t *J = static_cast<kjob_t *>(O);
    // Both job types share kjob_t, but only kxoJob offers its triggers. The other components live
    // in the extension data, which a job may lack.
    if (CType == kxoTrig)
      *CP = (OType == kxoJob) ? &J->Triggers : nullptr;
    else if (J->ExtensionData != nullptr)
      *CP = __KOPick(J->ExtensionData, &J->ExtensionData->S, CType);
    break;
  }
  case kxoNode: {
    // Only the triggers: a node's statistics are a knust_t, not the kust_t that callers of a
    // statistics component read.
    if (CType == kxoTrig)
      *CP = &static_cast<knode_t *>(O)->T;
    break;
  }
  case kxoRsv:
    if (CType == kxoTrig)
      *CP = &static_cast<krsv_t *>(O)->T;
    break;
  case kxoRM:
    if (CType == kxoTrig)
      *CP = &static_cast<krm_t *>(O)->T;
    break;
  case kxoxVC: {
    kvc_t *VC = static_cast<kvc_t *>(O);
    if (CType == kxoTrig) {
      *CP = &VC->T;
    } else if (CType == kxoxLimits) {
      // The limits are fetched as a dynamic attribute, so a failed fetch simply leaves the
      // component absent.
      void *L = nullptr;
      if (KVCDirGetDynamicAttr(VC, kvcaThrottlePolicies, &L, kdfOther) == SUCCESS)
        *CP = L;
    }
    break;
  }
  case kxoxFSC: {
    kfst_t *T = static_cast<kfst_t *>(O);
    // These members are stored as they are, not by address as in __KOPick, so a null one ends in
    // FAILURE.
    if (CType == kxoxLimits)
      *CP = T->L;
    else if (CType == kxoxFS)
      *CP = T->F;
    else if (CType == kxoxStats)
      *CP = T->S;
    break;
  }
  default:
    break;
  }
  return (*CP != nullptr) ? SUCCESS : FAILURE;
}

// The next live slot after *Cursor up to and including End of a fixed table of records T
// whose first member is the name.
template <typename T>
static void *__KONextSlot(void **Cursor, void *End, char **NameP)
{
  T *Slot = static_cast<T *>(*Cursor);
  T *Last = static_cast<T *>(End);
  // The search starts one past the cursor, so the slot the caller starts on is not returned. With
  // the cursor on slot 2, End on slot 5 and slot 3 empty, slot 4 is returned and becomes the
  // cursor.
  for (Slot++; Slot <= Last; Slot++) {
    if (Slot->Name[0] == '\0' || Slot->Name[0] == '\1')
      continue;
    *Cursor = Slot;
    if (NameP != nullptr)
      *NameP = Slot->Name;
    return Slot;
  }
  *Cursor = nullptr;
  return nullptr;
}

// Users, groups and accounts are walked through a hash table with Iter, while classes, partitions
// and QOS records are walked as arrays from *Cursor to End. Null means the walk is over or an
// argument is unusable.
void *KOGetNextObject(void **Cursor, KXMLOTypeEnum OType, void *End, khashiter_t *Iter,
                      char **NameP)
{
  if (NameP != nullptr)
    *NameP = nullptr;
  if (Cursor == nullptr)
    return nullptr;

  if (OType != kxoUser) {
    // Groups and accounts need a cursor and an End that pass these tests too, although their walk
    // advances only through Iter.
    if (*Cursor == nullptr || End == nullptr)
      return nullptr;
    if (OType != kxoSched && static_cast<char *>(*Cursor) > static_cast<char *>(End)) {
      *Cursor = nullptr;
      return nullptr;
    }
  }

  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: {
    if (Iter == nullptr)
      return nullptr;
    void *Obj = nullptr;
    char *Name = nullptr;
    const khash_t *HT = static_cast<const khash_t *>(KSched.T[OType]);
    // Clearing the cursor at the end makes a further call for groups or accounts stop at the check
    // above; users skip that check. A hit leaves the cursor as it was.
    if (HT == nullptr || KUHTIterate(HT, &Name, &Obj, nullptr, Iter) == FAILURE) {
      *Cursor = nullptr;
      return nullptr;
    }
    if (NameP != nullptr)
      *NameP = Name;
    return Obj;
  }
  case kxoClass:
    return __KONextSlot<kclass_t>(Cursor, End, NameP);
  case kxoPar:
    return __KONextSlot<kpar_t>(Cursor, End, NameP);
  case kxoQOS:
    return __KONextSlot<kqos_t>(Cursor, End, NameP);
  case kxoSched:
    // There is one scheduler, so it is returned once: the cursor must point at it, and clearing
    // the cursor ends the walk on the next call.
    if (*Cursor != &KSched)
      return nullptr;
    *Cursor = nullptr;
    if (NameP != nullptr)
      *NameP = KSched.Name;
    return &KSched;
  default:
    *Cursor = nullptr;
    return nullptr;
  }
}
