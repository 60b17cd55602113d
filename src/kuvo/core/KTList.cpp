// The global trigger table, its indexes, the plain trigger predicates and the lookups.
//
// Events reach an owner's triggers through the owner index of the table (KTListIndexOwner,
// KTListOwnerTriggers), not by a walk of every trigger.
#include "KTList.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "KCredDir.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KUMem.h"
#include "kuvo-global.h"

karray_t KTList;
khash_t KTSpecNameHash;
khash_t KTUniqueNameHash;
khash_t KTPostActions;

namespace {
// The filing of a slot nobody holds.
const void *const __KTListNowhere = reinterpret_cast<const void *>(1);

struct KTListOwnerIndex_t {
  std::unordered_map<const ktrig_t *, int> SlotOf;              // record -> its table slot
  std::unordered_map<const void *, std::vector<int>> ByOwner; // owner -> slots (null: none)
  std::vector<const void *> FiledUnder; // slot -> bucket it was last filed in, or Nowhere
};

KTListOwnerIndex_t &__KTListOwnerIdx()
{
  static KTListOwnerIndex_t X;
  return X;
}

// Files Slot under O once: a slot already filed there is not added again, so filing costs
// the same however large the bucket (many new triggers share the null bucket).
void __KTListFile(const void *O, int Slot)
{
  KTListOwnerIndex_t &X = __KTListOwnerIdx();
  if (Slot < 0)
    return;
  if ((size_t)Slot >= X.FiledUnder.size())
    X.FiledUnder.resize((size_t)Slot + 1, __KTListNowhere);
  if (X.FiledUnder[Slot] == O)
    return;
  X.FiledUnder[Slot] = O;
  X.ByOwner[O].push_back(Slot);
}
} // namespace

void KTListReset()
{
  // Lists of records that outlive the table (classes, QoS, credentials, the scheduler) only
  // borrow its triggers: they are emptied first, so none points at a freed trigger.
  KCredDirClearTriggerLists();
  if (KSched.TList != nullptr) {
    KUArrayListFree(KSched.TList);
    delete KSched.TList;
    KSched.TList = nullptr;
  }
  for (int I = 0; I < KTList.NumItems; I++) {
    ktrig_t *T = KTListGet(&KTList, I);
    if (T == nullptr)
      continue;
    // The trigger library releases what the record holds; without it only the names exist.
    if (KTrigDirFreeContents(T) == FAILURE) {
      KUFree(&T->TName);
      KUFree(&T->Name);
      KUFree(&T->OID);
      KUFree(&T->UserName);
    }
    delete T;
  }
  KUArrayListFree(&KTList);
  KTList = karray_t{};
  KUHTFree(&KTSpecNameHash, FALSE, nullptr);
  KTSpecNameHash = khash_t{};
  KUHTFree(&KTUniqueNameHash, FALSE, nullptr);
  KTUniqueNameHash = khash_t{};
  KUHTFree(&KTPostActions, FALSE, nullptr);
  KTPostActions = khash_t{};
  __KTListOwnerIdx() = KTListOwnerIndex_t{};
}

ktrig_t *KTListGet(const karray_t *TList, int Index)
{
  if (TList == nullptr || TList->Array == nullptr || Index < 0 || Index >= TList->NumItems)
    return nullptr;
  ktrig_t *T = reinterpret_cast<ktrig_t **>(TList->Array)[Index];
  if (T == reinterpret_cast<ktrig_t *>(1))
    return nullptr;
  return T;
}

kbool_t KTrigIsReal(const ktrig_t *T)
{
  if (T == nullptr || T->TName == nullptr || T->IsExtant == FALSE)
    return FALSE;
  return bmisset(&T->InternalFlags, ktifIsTemplate) ? FALSE : TRUE;
}

kbool_t KTrigIsValid(const ktrig_t *T)
{
  return (T != nullptr && T->TName != nullptr && T->IsExtant != FALSE) ? TRUE : FALSE;
}

kbool_t KTrigIsGenericSysJob(const ktrig_t *T)
{
  if (T == nullptr || T->OType != kxoJob || T->O == nullptr)
    return FALSE;
  const kjob_t *J = static_cast<const kjob_t *>(T->O);
  return (bmisset(&J->IFlags, kjifGenericSysJob) || bmisset(&T->SFlags, ktfGenericSysJob))
             ? TRUE
             : FALSE;
}

kbool_t KTrigIsDataStagingSysJob(const ktrig_t *T)
{
  if (T == nullptr || T->OType != kxoJob || T->O == nullptr)
    return FALSE;
  const kjob_t *J = static_cast<const kjob_t *>(T->O);
  return (bmisset(&J->IFlags, kjifDataStagingSysJob) || bmisset(&T->SFlags, ktfGenericSysJob))
             ? TRUE
             : FALSE;
}

int KTrigSetState(ktrig_t *T, KTrigStateEnum State)
{
  if (T == nullptr)
    return FAILURE;
  T->State = State;
  return SUCCESS;
}

int KTrigInitSets(karray_t **Sets, kbool_t IsInt)
{
  if (Sets == nullptr)
    return FAILURE;
  if (*Sets != nullptr)
    return SUCCESS;
  auto *A = new karray_t{};
  if (KUArrayListCreate(A, IsInt ? (int)sizeof(int) : (int)sizeof(char *), 4) == FAILURE) {
    delete A;
    return FAILURE;
  }
  *Sets = A;
  return SUCCESS;
}

int KTrigFind(const char *Name, ktrig_t **TP)
{
  if (TP != nullptr)
    *TP = nullptr;
  if (Name == nullptr || *Name == '\0')
    return FAILURE;
  void *V = nullptr;
  if ((KUHTGet(&KTUniqueNameHash, Name, &V, nullptr) == SUCCESS && V != nullptr) ||
      (KUHTGet(&KTSpecNameHash, Name, &V, nullptr) == SUCCESS && V != nullptr)) {
    if (TP != nullptr)
      *TP = static_cast<ktrig_t *>(V);
    return SUCCESS;
  }
  for (int I = 0; I < KTList.NumItems; I++) {
    ktrig_t *T = KTListGet(&KTList, I);
    if (KTrigIsValid(T) == FALSE)
      continue;
    if (strcmp(T->TName, Name) == 0 || (T->Name != nullptr && strcmp(T->Name, Name) == 0)) {
      if (TP != nullptr)
        *TP = T;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KTrigFindByName(const char *Name, const karray_t *TList, ktrig_t **TP)
{
  if (TP != nullptr)
    *TP = nullptr;
  if (Name == nullptr || TList == nullptr)
    return FAILURE;
  void *V = nullptr;
  if (TList == &KTList && KUHTGet(&KTSpecNameHash, Name, &V, nullptr) == SUCCESS &&
      V != nullptr) {
    if (TP != nullptr)
      *TP = static_cast<ktrig_t *>(V);
    return SUCCESS;
  }
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsValid(T) == TRUE && T->Name != nullptr && strcmp(T->Name, Name) == 0) {
      if (TP != nullptr)
        *TP = T;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KTrigFindByEventType(KTrigEventTypeEnum EType, const karray_t *TList, ktrig_t **TP)
{
  if (TP != nullptr)
    *TP = nullptr;
  if (TList == nullptr)
    return FAILURE;
  for (int I = 0; I < TList->NumItems; I++) {
    ktrig_t *T = KTListGet(TList, I);
    if (KTrigIsValid(T) == TRUE && T->EType == EType) {
      if (TP != nullptr)
        *TP = T;
      return SUCCESS;
    }
  }
  return FAILURE;
}

kbool_t KTrigInTList(const karray_t *TList, const ktrig_t *ST)
{
  if (TList == nullptr || ST == nullptr)
    return FALSE;
  for (int I = 0; I < TList->NumItems; I++) {
    const ktrig_t *T = KTListGet(TList, I);
    if (T == nullptr)
      continue;
    if (T == ST)
      return TRUE;
    if (T->TName != nullptr && ST->TName != nullptr && strcmp(T->TName, ST->TName) == 0)
      return TRUE;
  }
  return FALSE;
}

void KTListIndexSlot(int Slot)
{
  ktrig_t *T = KTListGet(&KTList, Slot);
  if (T == nullptr)
    return;
  __KTListOwnerIdx().SlotOf[T] = Slot;
  __KTListFile(T->O, Slot);
}

void KTListIndexOwner(const ktrig_t *T)
{
  if (T == nullptr)
    return;
  KTListOwnerIndex_t &X = __KTListOwnerIdx();
  auto It = X.SlotOf.find(T);
  // Records outside the table (copies, records on the stack) are never filed.
  if (It == X.SlotOf.end() || KTListGet(&KTList, It->second) != T)
    return;
  __KTListFile(T->O, It->second);
}

void KTListOwnerTriggers(const void *O, std::vector<ktrig_t *> &Out)
{
  KTListOwnerIndex_t &X = __KTListOwnerIdx();
  auto It = X.ByOwner.find(O);
  if (It == X.ByOwner.end())
    return;
  std::vector<int> Slots;
  Slots.swap(It->second);
  std::vector<int> Keep;
  std::vector<std::pair<const void *, int>> Moved;
  for (int Slot : Slots) {
    ktrig_t *T = KTListGet(&KTList, Slot);
    const bool Gone = T == nullptr || KTrigIsValid(T) == FALSE ||
                      (T->O == nullptr && bmisset(&T->InternalFlags, ktifOIsRemoved));
    if (Gone) {
      // Freed, removed or its owner gone for good: KTrigAdd files the slot again on reuse.
      if ((size_t)Slot < X.FiledUnder.size() && X.FiledUnder[Slot] == O)
        X.FiledUnder[Slot] = __KTListNowhere;
      continue;
    }
    if (T->O != O) {
      Moved.emplace_back(T->O, Slot);
      continue;
    }
    Keep.push_back(Slot);
  }
  // A slot filed here twice (filed elsewhere in between) is kept once.
  std::sort(Keep.begin(), Keep.end());
  Keep.erase(std::unique(Keep.begin(), Keep.end()), Keep.end());
  for (int Slot : Keep) {
    X.FiledUnder[Slot] = O;
    Out.push_back(KTListGet(&KTList, Slot));
  }
  // Nothing was filed during the walk, so the bucket is still where It points.
  if (Keep.empty())
    X.ByOwner.erase(It);
  else
    It->second.swap(Keep);
  for (const auto &[NO, Slot] : Moved)
    __KTListFile(NO, Slot); // nothing when it is filed there already
}
