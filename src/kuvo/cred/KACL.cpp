// Access-control and credential lists: entry and list operations and the access test.
#include "KACL.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <new>

#include "KClass.h"
#include "KCred.h"
#include "KCredGen.h"
#include "KLog.h"
#include "KQOS.h"
#include "KRM.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps linked lists of access entries and decides whether a requester's credential list passes an
// object's access list. Both sides use one entry type, identified by its type plus a key that is
// either a name or a number. KACLSetACL and KACLSet update the entry with an equal key or append a
// new one, and merge, subtract and copy are built on the set and remove steps. An entry owns its
// name, while its object pointer is borrowed and not freed here. The access test also depends on
// the scheduler's policy state in KSched.
const char *KHRObj[] = {"NONE",     "job",        "node",        "reservation", "user",
                        "group",    "account",    "partition",   "scheduler",   "system",
                        "class",    "QOS",        "jobfeature",  "jobpriority", "jobtemplate",
                        "duration", "task",       "proc",        "procsecond",  "rack",
                        "queue",    "cluster",    "queuetime",   "taskspernode", "xfactor",
                        "memory",   "vc",         nullptr};
static_assert(sizeof(KHRObj) / sizeof(KHRObj[0]) == kaLAST + 1, "KHRObj covers KAttrEnum");

const char *KAffinityType[] = {"unavailable", "required", "positive", "neutral",
                               "negative",    "preemptible", "[NONE]", nullptr};

const char *KACLFlags[] = {"[NONE]", "Deny", "XOR", "Required", "Conditional", "CredLock",
                           "HPEnable", nullptr};
static_assert(sizeof(KACLFlags) / sizeof(KACLFlags[0]) == kaclLAST + 1, "KACLFlags covers KACLEnum");

// An entry takes one 48-byte slab block: its flags in a byte beside the comparison.
static_assert(sizeof(kacl_t) <= 48, "an access-list entry fits its slab block");

// Built in a local byte and stored last, so no old flag survives. KACLFlags has seven names, so
// kaclLAST is 7 and the byte has room for one more flag.
kaclflags_t &kaclflags_t::operator=(const kbitmap_t &B)
{
  unsigned char N = 0;
  for (unsigned int F = 0; F < kaclLAST; ++F)
    if (bmisset(&B, F) == TRUE)
      N |= Bit(F);
  Bits = N;
  return *this;
}

kaclflags_t::operator kbitmap_t() const
{
  kbitmap_t B;
  for (unsigned int F = 0; F < kaclLAST; ++F)
    if ((Bits & Bit(F)) != 0)
      bmset(&B, F);
  return B;
}

// Tells whether an entry's key is Name or LVal. __NewEntry stores only the key picked here, and
// KACLSet and KACLRemove read their Value pointer by it, so moving a type changes both.
kbool_t KACLIsNameKeyed(KAttrEnum Type)
{
  switch (Type) {
  case kaJob:
  case kaRsv:
  case kaUser:
  case kaGroup:
  case kaAcct:
  case kaClass:
  case kaQOS:
  case kaJAttr:
  case kaJTemplate:
  case kaCluster:
  case kaVC:
    return TRUE;
  default:
    return FALSE;
  }
}

// The name is released before the reset, which would otherwise leak it. The reset also clears
// Next, so an entry still in a list would cut off its tail.
int KACLInit(kacl_t *E)
{
  if (E == nullptr)
    return FAILURE;
  KUFree(&E->Name);
  *E = kacl_t{};
  return SUCCESS;
}

// Next is not followed and no link to the entry is mended, so it must be unlinked first. The
// object behind OPtr is left alone.
int KACLFree(kacl_t **E)
{
  if (E == nullptr || *E == nullptr)
    return SUCCESS;
  KUFree(&(*E)->Name);
  delete *E;
  *E = nullptr;
  return SUCCESS;
}

int KACLFreeList(kacl_t **L)
{
  if (L == nullptr)
    return FAILURE;
  kacl_t *E = *L;
  while (E != nullptr) {
    kacl_t *Next = E->Next;
    KACLFree(&E);
    E = Next;
  }
  *L = nullptr;
  return SUCCESS;
}

kbool_t KACLIsEmpty(const kacl_t *L)
{
  return (L == nullptr || L->Type == kaNONE) ? TRUE : FALSE;
}

int KACLCount(const kacl_t *L)
{
  int N = 0;
  for (; L != nullptr; L = L->Next)
    ++N;
  return N;
}

// Finds the first entry of Type in list order. The output is null on FAILURE, and a null E makes
// this a plain test for presence.
int KACLGet(kacl_t *L, KAttrEnum Type, kacl_t **E)
{
  if (E != nullptr)
    *E = nullptr;
  for (; L != nullptr; L = L->Next) {
    if (L->Type == Type) {
      if (E != nullptr)
        *E = L;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KACLGetCred(kacl_t *L, KAttrEnum Type, void **O)
{
  kacl_t *E = nullptr;
  if (O != nullptr)
    *O = nullptr;
  if (KACLGet(L, Type, &E) == FAILURE)
    return FAILURE;
  if (O != nullptr)
    *O = E->OPtr;
  return SUCCESS;
}

int KACLCopyEntry(kacl_t *Dst, const kacl_t *Src)
{
  if (Dst == nullptr || Src == nullptr || Dst == Src)
    return (Dst != nullptr && Src != nullptr) ? SUCCESS : FAILURE;
  // The name is the one step that can fail, so it comes first and a failure leaves the other
  // fields of Dst untouched.
  if (Src->Name != nullptr && KUStrDup(&Dst->Name, Src->Name) == FAILURE)
    return FAILURE;
  Dst->Type = Src->Type;
  Dst->Cmp = Src->Cmp;
  Dst->Affinity = Src->Affinity;
  Dst->LVal = Src->LVal;
  Dst->DVal = Src->DVal;
  Dst->Flags = Src->Flags;
  Dst->OPtr = Src->OPtr;
  Dst->Next = nullptr;
  return SUCCESS;
}

// A new entry of Type with the given fields and key; null when out of memory.
static kacl_t *__NewEntry(KAttrEnum Type, const char *Name, int64_t LVal, int Cmp, int Affinity,
                          const kaclflags_t *Flags, void *OPtr)
{
  kacl_t *E = new (std::nothrow) kacl_t{};
  if (E == nullptr)
    return nullptr;
  E->Type = Type;
  E->Cmp = static_cast<unsigned char>(Cmp);
  E->Affinity = static_cast<unsigned char>(Affinity);
  if (Flags != nullptr)
    E->Flags = *Flags;
  E->OPtr = OPtr;
  if (KACLIsNameKeyed(Type)) {
    if (Name != nullptr && KUStrDup(&E->Name, Name) == FAILURE) {
      delete E;
      return nullptr;
    }
  } else {
    E->LVal = LVal;
  }
  return E;
}

static bool __Empty(const char *S) { return S == nullptr || S[0] == '\0'; }

// The place after the last entry of *L.
static kacl_t **__Tail(kacl_t **L)
{
  while (*L != nullptr)
    L = &(*L)->Next;
  return L;
}

// Stores a copy of New or updates the entry with the same type and key. In a list holding user u1,
// setting u1 again overwrites it in place, and setting u2 appends a second entry. With
// AllowDuplicates FALSE the entries of that type go first, so u2 would replace u1; New must then
// lie outside *L, because the removal would free it before it is read.
int KACLSetACL(kacl_t **L, const kacl_t *New, kbool_t AllowDuplicates)
{
  if (L == nullptr || New == nullptr)
    return FAILURE;
  if (AllowDuplicates == FALSE)
    KACLRemove(L, New->Type, nullptr);
  const bool ByName = (KACLIsNameKeyed(New->Type) == TRUE);
  for (kacl_t *T = *L; T != nullptr; T = T->Next) {
    if (T->Type != New->Type)
      continue;
    if (ByName) {
      if (__Empty(T->Name) || __Empty(New->Name))
        return FAILURE;
      if (strcmp(T->Name, New->Name) != 0)
        continue;
    } else if (T->LVal != New->LVal) {
      continue;
    }
    T->Cmp = New->Cmp;
    T->Affinity = New->Affinity;
    T->Flags = New->Flags;
    T->OPtr = New->OPtr;
    return SUCCESS;
  }
  kacl_t *E = __NewEntry(New->Type, New->Name, New->LVal, New->Cmp, New->Affinity, &New->Flags,
                         New->OPtr);
  if (E == nullptr)
    return FAILURE;
  *__Tail(L) = E;
  return SUCCESS;
}

// Value is a string for a name-keyed type and points to an int64_t otherwise, where null stands
// for 0. An update in place keeps the entry's object, and its flags too when Flags is null.
int KACLSet(kacl_t **L, KAttrEnum Type, const void *Value, int Cmp, int Affinity,
            const kbitmap_t *Flags, kbool_t AllowDuplicates)
{
  const bool ByName = (KACLIsNameKeyed(Type) == TRUE);
  const char *Name = ByName ? static_cast<const char *>(Value) : nullptr;
  if (ByName && __Empty(Name))
    return FAILURE;
  if (L == nullptr)
    return FAILURE;
  // The number is copied before entries are removed, but Name stays borrowed: with AllowDuplicates
  // FALSE it must not point into an entry of this list.
  int64_t LVal = (!ByName && Value != nullptr) ? *static_cast<const int64_t *>(Value) : 0;
  if (AllowDuplicates == FALSE && *L != nullptr)
    KACLRemove(L, Type, nullptr);
  for (kacl_t *T = *L; T != nullptr; T = T->Next) {
    if (T->Type != Type)
      continue;
    if (ByName) {
      if (__Empty(T->Name))
        return FAILURE;
      if (strcmp(T->Name, Name) != 0)
        continue;
    } else if (T->LVal != LVal) {
      continue;
    }
    T->Cmp = static_cast<unsigned char>(Cmp);
    T->Affinity = static_cast<unsigned char>(Affinity);
    if (Flags != nullptr)
      T->Flags = *Flags;
    return SUCCESS;
  }
  kaclflags_t F;
  if (Flags != nullptr)
    F = *Flags;
  kacl_t *E = __NewEntry(Type, Name, LVal, Cmp, Affinity, &F, nullptr);
  if (E == nullptr)
    return FAILURE;
  *__Tail(L) = E;
  return SUCCESS;
}

// A null Value removes every entry of Type. Comparison, affinity and flags play no part in the
// match, and finding nothing is still SUCCESS.
int KACLRemove(kacl_t **L, KAttrEnum Type, const void *Value)
{
  if (L == nullptr)
    return FAILURE;
  const bool ByName = (KACLIsNameKeyed(Type) == TRUE);
  // P points at the link that leads to the current entry, so the head needs no case of its own.
  // After a removal P stays, as its link already holds the next entry.
  kacl_t **P = L;
  while (*P != nullptr) {
    kacl_t *E = *P;
    bool Match = (E->Type == Type);
    if (Match && Value != nullptr) {
      if (ByName)
        Match = (E->Name != nullptr && strcmp(E->Name, static_cast<const char *>(Value)) == 0);
      else
        Match = (E->LVal == *static_cast<const int64_t *>(Value));
    }
    if (Match) {
      *P = E->Next;
      KACLFree(&E);
    } else {
      P = &E->Next;
    }
  }
  return SUCCESS;
}

// Src is copied and stays the caller's. A failing entry does not stop the rest, it only turns the
// result to FAILURE.
int KACLMerge(kacl_t **L, const kacl_t *Src)
{
  if (L == nullptr)
    return FAILURE;
  int RC = SUCCESS;
  for (; Src != nullptr; Src = Src->Next) {
    if (KACLSetACL(L, Src, TRUE) == FAILURE)
      RC = FAILURE;
  }
  return RC;
}

int KACLSubtract(kacl_t **L, const kacl_t *Src)
{
  if (L == nullptr)
    return FAILURE;
  for (; Src != nullptr; Src = Src->Next) {
    // A nameless source entry passes an empty string, because a null Value would make KACLRemove
    // drop the whole type.
    if (KACLIsNameKeyed(Src->Type) == TRUE)
      KACLRemove(L, Src->Type, (Src->Name != nullptr) ? Src->Name : "");
    else
      KACLRemove(L, Src->Type, &Src->LVal);
  }
  return SUCCESS;
}

int KACLCopy(kacl_t **L, const kacl_t *Src)
{
  if (L == nullptr)
    return FAILURE;
  // Copying a list onto itself must stop here, or the free below would destroy the source.
  if (*L == Src && Src != nullptr)
    return SUCCESS;
  KACLFreeList(L);
  return KACLMerge(L, Src);
}

// The affinity output: written, except that under the positive node-affinity policy a
// positive affinity already there stays.
static void __SetAffinity(KNodeAffinityTypeEnum *Out, int Value)
{
  if (Out == nullptr)
    return;
  if (KSched.NAffinityPolicy == knapPositive && *Out == knmPositiveAffinity)
    return;
  *Out = static_cast<KNodeAffinityTypeEnum>(Value);
}

// The value test of one access-list entry E against one credential entry C.
static bool __EntryMatches(const kacl_t *E, const kacl_t *C)
{
  // The requester's value stands on the left: an entry with kcmpLE and 4 accepts 4 and rejects 5.
  // Types are not compared, so the caller must have paired entries of the same type.
  switch (E->Cmp) {
  case kcmpLT: return C->LVal < E->LVal;
  case kcmpLE: return C->LVal <= E->LVal;
  case kcmpEQ: return C->LVal == E->LVal;
  case kcmpGE: return C->LVal >= E->LVal;
  case kcmpGT: return C->LVal > E->LVal;
  case kcmpNE: return C->LVal != E->LVal;
  default:
    break;
  }
  if (E->Name == nullptr)
    return false;
  // ALL accepts even a credential without a name, so this test must come before the check of
  // C->Name.
  if (strcmp(E->Name, "ALL") == 0)
    return true;
  if (C->Name == nullptr)
    return false;
  return strcmp(C->Name, E->Name) == 0 || strcmp(C->Name, "[ALL]") == 0;
}

// TRUE while a conditional QoS entry's thresholds are not all met by AC.
static bool __ConditionUnmet(const kacl_t *E, const kaclcon_t *AC)
{
  if (bmisset(&E->Flags, kaclConditional) == FALSE || E->OPtr == nullptr || E->Type != kaQOS)
    return false;
  const kqos_t *Q = static_cast<const kqos_t *>(E->OPtr);
  // A threshold of 0 or less sets no condition. One that is set fails without AC and is met at
  // equality: with 10 set, 10 passes and 9 does not.
  if (Q->BLACLThreshold > 0 && (AC == nullptr || AC->BL < Q->BLACLThreshold))
    return true;
  if (Q->QTACLThreshold > 0 && (AC == nullptr || AC->QT < Q->QTACLThreshold))
    return true;
  if (Q->XFACLThreshold > 0 && (AC == nullptr || AC->XF < Q->XFACLThreshold))
    return true;
  return false;
}

// The first pass over ACL notes which types are open and whether a plain match is needed; the
// second tests the entries in order and may refuse early. SUCCESS alone grants nothing:
// *IsInclusive does, and it is FALSE with SUCCESS when nothing matched. A null ACL leaves
// *IsInclusive unwritten, so callers set it beforehand. *Affinity may already be changed when a
// later entry refuses.
int KACLCheckAccess(const kacl_t *ACL, const kacl_t *CL, const kaclcon_t *AC,
                    KNodeAffinityTypeEnum *Affinity, kbool_t *IsInclusive)
{
  if (ACL == nullptr || IsInclusive == nullptr)
    return FAILURE;

  const bool HardPolicy = (KSched.InHardPolicySchedulingCycle.V.load() != 0);

  // Types a deny or XOR entry opens for requesters it does not name, and whether a plain
  // entry makes some match obligatory.
  bool Open[kaLAST] = {};
  bool PlainPresent = false;
  for (const kacl_t *E = ACL; E != nullptr; E = E->Next) {
    // With a single entry denying user u1, type user is opened here: u1 is refused in the second
    // pass, while u2 matches nothing and is let in through Open at the end.
    if (bmisset(&E->Flags, kaclDeny) == TRUE) {
      if (E->Type > kaNONE && E->Type < kaLAST)
        Open[E->Type] = true;
    } else if (bmisset(&E->Flags, kaclRequired) == FALSE && bmisset(&E->Flags, kaclXOR) == FALSE &&
               E->Type != kaRsv && E->Type != kaJob) {
      // Reservation and job entries do not make a match obligatory, though a match on one sets
      // PlainMatched below and so satisfies the demand.
      PlainPresent = true;
    }
  }

  bool SomeEntryMatched = false;
  bool PlainMatched = false;
  bool Matched = false;

  for (const kacl_t *E = ACL; E != nullptr; E = E->Next) {
    const bool Deny = (bmisset(&E->Flags, kaclDeny) == TRUE);
    const bool HP = (bmisset(&E->Flags, kaclHPEnable) == TRUE);
    const bool XOR = (bmisset(&E->Flags, kaclXOR) == TRUE);
    const bool Required = (bmisset(&E->Flags, kaclRequired) == TRUE);
    const bool TypeOK = (E->Type > kaNONE && E->Type < kaLAST);

    // Skipping the entry here also means that it cannot fail as a required one.
    if (HP && !HardPolicy && !Deny)
      continue;

    bool ThisMatched = false;
    for (const kacl_t *C = CL; C != nullptr; C = C->Next) {
      if (C->Type != E->Type)
        continue;
      if (__EntryMatches(E, C)) {
        if (Deny && (!HP || HardPolicy)) {
          *IsInclusive = FALSE;
          KLOG(7, fSTRUCT, klTRACE3, "deny match found, reservation is exclusive\n");
          return FAILURE;
        }
        // A match on an XOR entry closes its type and grants nothing itself, whereas a miss opens
        // the type. Later tests write the same slot, so the last write decides.
        if (XOR) {
          if (TypeOK)
            Open[E->Type] = false;
          continue;
        }
        // An unmet condition counts as no match, so it makes a required entry refuse below.
        if (__ConditionUnmet(E, AC))
          continue;
        if (!Required)
          PlainMatched = true;
        __SetAffinity(Affinity, E->Affinity);
        KLOG(7, fSTRUCT, klTRACE3, "ACL match located\n");
        ThisMatched = true;
        Matched = true;
      } else if (TypeOK) {
        if (Required)
          Open[E->Type] = false;
        else if (XOR)
          Open[E->Type] = true;
      }
    }

    if (Required && !ThisMatched) {
      *IsInclusive = FALSE;
      KLOG(7, fSTRUCT, klTRACE3, "cannot locate 'required' ACL match\n");
      return FAILURE;
    }
    if (ThisMatched)
      SomeEntryMatched = true;
  }

  // Required matches do not replace a plain one: with user u1 required and group g1 plain, u1
  // outside g1 is refused.
  if (PlainPresent && !PlainMatched) {
    *IsInclusive = FALSE;
    if (SomeEntryMatched)
      KLOG(7, fSTRUCT, klTRACE3, "cannot locate any non-'required' ACL match\n");
    else
      KLOG(7, fSTRUCT, klTRACE3, "cannot locate any ACL match\n");
    return FAILURE;
  }

  // Open types count only when no entry matched directly.
  if (!Matched) {
    for (int T = kaJob; T < kaLAST; ++T) {
      if (Open[T]) {
        Matched = true;
        break;
      }
    }
  }
  *IsInclusive = Matched ? TRUE : FALSE;
  return SUCCESS;
}

// Frees ReqRsv in the credential E stands for, taken from its object or else looked up by name.
// SUCCESS also covers a credential that is not found.
int KACLRemoveCredLock(const kacl_t *E)
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  if (E == nullptr || E->Type == kaJob)
    return FAILURE;

  kfs_t *F = nullptr;
  if (E->OPtr != nullptr) {
    switch (E->Type) {
    case kaClass: F = &static_cast<kclass_t *>(E->OPtr)->F; break;
    case kaQOS: F = &static_cast<kqos_t *>(E->OPtr)->F; break;
    case kaUser:
    case kaGroup:
    case kaAcct: F = &static_cast<kgcred_t *>(E->OPtr)->F; break;
    default: break;
    }
  } else if (!__Empty(E->Name)) {
    char Name[KMAX_LINE];
    snprintf(Name, sizeof(Name), "%.1023s", E->Name);
    kgcred_t *G = nullptr;
    kclass_t *C = nullptr;
    kqos_t *Q = nullptr;
    switch (E->Type) {
    case kaUser:
      if (KUserFind(Name, &G) == SUCCESS)
        F = &G->F;
      break;
    case kaGroup:
      if (KGroupFind(Name, &G) == SUCCESS)
        F = &G->F;
      break;
    case kaAcct:
      if (KAcctFind(Name, &G) == SUCCESS)
        F = &G->F;
      break;
    case kaClass:
      if (KClassFind(Name, &C) == SUCCESS)
        F = &C->F;
      break;
    case kaQOS:
      if (KQOSFind(Name, &Q) == SUCCESS)
        F = &Q->F;
      break;
    default:
      break;
    }
  }
  if (F != nullptr)
    KUFree(&F->ReqRsv);
  return SUCCESS;
}

// Tests a temporary list of the user, the optional group and the reservation's own name, so an
// entry naming the reservation matches as well. A refusal of either kind becomes FALSE.
kbool_t KACLCheckRsvUserAccess(krsv_t *R, kgcred_t *U, kgcred_t *G)
{
  if (R == nullptr || U == nullptr || R->ACL == nullptr)
    return FALSE;
  kacl_t *CL = nullptr;
  KACLSet(&CL, kaUser, U->Name, kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  if (G != nullptr)
    KACLSet(&CL, kaGroup, G->Name, kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  KACLSet(&CL, kaRsv, R->Name, kcmpSEQ, knmPositiveAffinity, nullptr, TRUE);
  kbool_t IsInclusive = FALSE;
  if (KACLCheckAccess(R->ACL, CL, nullptr, nullptr, &IsInclusive) == FAILURE)
    IsInclusive = FALSE;
  KACLFreeList(&CL);
  return IsInclusive;
}

// Marks every real manager of the table (client ones only with ClientOnly), up to the first
// empty slot.
static void __KACLMarkRMs(bool ClientOnly)
{
  const int Size = (KSched.M[kxoRM] > 0 && KSched.M[kxoRM] < KMAX_RM) ? KSched.M[kxoRM] : KMAX_RM;
  for (int I = 0; I < Size && KRM[I].Name[0] != '\0'; I++) {
    krm_t *R = &KRM[I];
    if (KRMIsReal(R) == FALSE || (ClientOnly && !bmisset(&R->Flags, krmfClient)))
      continue;
    R->GridSandboxExists = TRUE;
  }
}

// With a mode other than kSet this changes nothing and answers by its return code whether a
// cluster entry names the peer PR. With kSet it marks managers and does not use PR.
int KACLCheckGridSandbox(const kacl_t *L, kbool_t *IsGlobal, krm_t *PR, KObjectSetModeEnum Mode)
{
  if (Mode != kSet) {
    if (PR == nullptr)
      return FAILURE;
    std::string Peer(PR->Name);
    // The suffix is cut so that peer1.INBOUND is looked up as peer1.
    const size_t Cut = Peer.find(".INBOUND");
    if (Cut != std::string::npos)
      Peer.resize(Cut);
    for (const kacl_t *E = L; E != nullptr; E = E->Next)
      if (E->Type == kaCluster && E->Name != nullptr &&
          (strcasecmp(E->Name, "ALL") == 0 || Peer == E->Name))
        return SUCCESS;
    return FAILURE;
  }
  // Stays true for a list without cluster entries. *IsGlobal is written only if this is still true
  // at the end, so the caller must give it a starting value.
  bool AllKnown = true;
  for (const kacl_t *E = L; E != nullptr; E = E->Next) {
    if (E->Type != kaCluster || E->Name == nullptr)
      continue;
    if (strcasecmp(E->Name, "ALL") == 0) {
      __KACLMarkRMs(true);
      continue;
    }
    krm_t *R = nullptr;
    if (KRMFind(E->Name, &R) == SUCCESS || KRMFindByPeer(E->Name, &R, FALSE) == SUCCESS)
      R->GridSandboxExists = TRUE;
    else
      AllKnown = false;
  }
  if (AllKnown) {
    if (IsGlobal != nullptr)
      *IsGlobal = TRUE;
    __KACLMarkRMs(false);
  }
  return SUCCESS;
}

