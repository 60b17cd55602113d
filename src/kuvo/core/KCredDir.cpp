// The registry through which the lower libraries reach the credential tables.
#include "KCredDir.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KCredGen.h"
#include "KUHash.h"
#include "kuvo-job.h"

// Does two jobs for code below the credential modules. First, it folds the settings and limits of
// a credential into one number, so that a change can be noticed by comparing numbers:
// KCredSettingsPrint looks at settings and at the identity of limit records, KCredLimitsPrint at
// the limit values themselves. Second, it keeps a table of registered functions and forwards each
// call to its entry. Without an entry a call takes a fixed default: lookups and attribute changes
// fail, permission questions answer FALSE, and several loading steps succeed without effect.
std::atomic<unsigned long> KCredSettingsCount{1};
std::atomic<bool> KCredSettingsSkipOn{true};

namespace {

// Folds values one by one: each step is one-to-one in the value for a given word.
struct KCredSettingsFold {
  unsigned long long H = 0x9e3779b97f4a7c15ULL;
  // The xor, the multiplication by an odd constant and the rotation by 29 (29 + 35 = 64) can each
  // be undone in 64 bits, so no two values lead from one H to the same next H. The result depends
  // on the order of calls, so callers must keep a fixed order.
  void Add(unsigned long long V)
  {
    const unsigned long long X = (H ^ V) * 0x9fb21c651e98df25ULL;
    H = (X << 29) | (X >> 35);
  }
  void AddP(const void *P) { Add(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(P))); }
  void AddD(double D)
  {
    unsigned long long B = 0;
    memcpy(&B, &D, sizeof(B));
    Add(B);
  }
  void AddBytes(const void *S, size_t Len)
  {
    const unsigned char *C = static_cast<const unsigned char *>(S);
    for (size_t I = 0; I < Len; I++)
      Add(C[I]);
    // The length closes the run, so "ab" then "c" is folded as a different sequence from "a" then
    // "bc".
    Add(Len);
  }
  void AddS(const char *S)
  {
    // A null string gets its own marker, distinct from "", which folds only the length 0.
    if (S == nullptr)
      Add(0x51ed27);
    else
      AddBytes(S, strlen(S));
  }
  // The bits set, whatever the storage size.
  void AddBM(const kbitmap_t &B)
  {
    unsigned int Len = (B.BM != nullptr) ? B.Size : 0;
    // Trailing zero units are dropped, so {5, 0, 0} folds like {5}, and an all-zero map like one
    // without storage.
    while (Len > 0 && B.BM[Len - 1] == 0)
      Len--;
    AddBytes(B.BM, Len);
  }
  // Names are folded by content and Ptr by address, in list order; an empty list folds just the
  // closing marker.
  void AddLN(const kln_t *L)
  {
    for (; L != nullptr; L = L->Next) {
      AddS(L->Name);
      AddP(L->Ptr);
    }
    Add(0x1157);
  }
  // Only the table's address, size and item count are read, so an entry changed in place does not
  // alter the print. AddEntries visits the entries.
  void AddHT(const khash_t &T)
  {
    AddP(T.Table);
    Add(static_cast<unsigned int>(T.HashSize));
    Add(static_cast<unsigned int>(T.NumItems));
  }
  // Covers the identity of the record and its GLimit table, not the limit values, which AddLimits
  // reads.
  void AddPU(const kpu_t *P)
  {
    AddP(P);
    if (P == nullptr)
      return;
    AddP(P->GLimit);
    if (P->GLimit != nullptr)
      AddHT(*P->GLimit);
    Add(P->Inherited);
  }
  // No length is folded because each caller passes a count fixed at compile time.
  void AddLongs(const long *V, size_t N)
  {
    for (size_t I = 0; I < N; I++)
      Add(static_cast<unsigned long long>(V[I]));
  }
  // The entries of T in table order, by name, each through Entry.
  template <typename Fn>
  void AddEntries(const khash_t *T, Fn Entry)
  {
    // A missing or uninitialized table gets a marker of its own, while an initialized empty one
    // folds its count of 0.
    if (T == nullptr || KUHTIsInitialized(T) == FALSE) {
      Add(0x7ab1e);
      return;
    }
    khashiter_t It;
    KUHTIterInit(&It);
    char *Name = nullptr;
    void *V = nullptr;
    while (KUHTIterate(T, &Name, &V, nullptr, &It) == SUCCESS) {
      AddS(Name);
      Entry(V);
    }
    Add(static_cast<unsigned int>(T->NumItems));
  }
  void AddLimits(const kpu_t *P)
  {
    AddP(P);
    if (P == nullptr)
      return;
    // The two-dimensional array is folded as one run; the division gives the number of elements
    // across both dimensions.
    AddLongs(&P->SLimit[0][0], sizeof(P->SLimit) / sizeof(long));
    AddLongs(&P->HLimit[0][0], sizeof(P->HLimit) / sizeof(long));
    Add(P->Inherited);
    AddEntries(P->GLimit, [this](const void *V) {
      const kgpu_t *G = static_cast<const kgpu_t *>(V);
      AddP(G);
      if (G != nullptr) {
        AddLongs(G->SLimit, KMAX_PAR);
        AddLongs(G->HLimit, KMAX_PAR);
      }
    });
  }
};

} // namespace

// Walks the limit values of eight policy records and ten per-credential tables, so its cost grows
// with the number of entries. A null L gives the print of a null address alone.
unsigned long long KCredLimitsPrint(const kcredl_t *L)
{
  KCredSettingsFold P;
  P.AddP(L);
  if (L == nullptr)
    return P.H;
  // ActivePolicy is part of L, and the other seven are pointers that may be null, which AddLimits
  // folds as a null address.
  const kpu_t *const Records[] = {&L->ActivePolicy,         L->IdlePolicy,
                                  L->JobPolicy,              L->OverrideActivePolicy,
                                  L->OverrideIdlePolicy,     L->OverrideJobPolicy,
                                  L->RsvPolicy,              L->RsvActivePolicy};
  for (const kpu_t *U : Records)
    P.AddLimits(U);
  for (const khash_t *T :
       {&L->UserActivePolicy, &L->GroupActivePolicy, &L->AcctActivePolicy, &L->ClassActivePolicy,
        &L->QOSActivePolicy, &L->UserIdlePolicy, &L->GroupIdlePolicy, &L->AcctIdlePolicy,
        &L->ClassIdlePolicy, &L->QOSIdlePolicy})
    P.AddEntries(T, [&P](const void *V) { P.AddLimits(static_cast<const kpu_t *>(V)); });
  return P.H;
}

// Defaults such as QDef or PDef are folded by address, so a change inside the object they point to
// is not seen, while flags and numbers are read by value. The field order is part of the result,
// and a new setting must be added here for its change to show.
unsigned long long KCredSettingsPrint(const kfs_t *F, const kcredl_t *L)
{
  KCredSettingsFold P;
  P.AddP(F);
  if (F != nullptr) {
    P.AddBM(F->JobFlags);
    for (const kqos_t *Q : F->QDef)
      P.AddP(Q);
    P.AddBM(F->QAL);
    P.AddP(F->PDef);
    P.AddBM(F->PAL);
    P.AddP(F->GDef);
    P.AddP(F->ADef);
    P.AddP(F->CDef);
    P.AddLN(F->AAL);
    P.AddLN(F->GAL);
    P.AddLN(F->CAL);
    for (const kgcred_t *U : F->ManagerU)
      P.AddP(U);
    P.AddS(F->ReqRsv);
    P.Add(static_cast<unsigned long long>(F->CredPriority));
    P.AddD(F->FSTarget);
    P.AddD(F->FSCap);
    P.Add(static_cast<unsigned int>(F->QALType));
    P.AddBM(F->Flags);
    P.Add(static_cast<unsigned int>(F->PALType));
    P.Add(F->PDefSet);
    P.Add(F->FSTargetMode);
    P.Add(F->FSCapMode);
    P.Add(static_cast<unsigned long long>(F->Overrun));
  }
  P.AddP(L);
  if (L != nullptr) {
    P.AddPU(&L->ActivePolicy);
    for (const kpu_t *U : {L->IdlePolicy, L->JobPolicy, L->OverrideActivePolicy,
                           L->OverrideIdlePolicy, L->OverrideJobPolicy, L->RsvPolicy,
                           L->RsvActivePolicy})
      P.AddPU(U);
    for (const khash_t *T :
         {&L->UserActivePolicy, &L->GroupActivePolicy, &L->AcctActivePolicy,
          &L->ClassActivePolicy, &L->QOSActivePolicy, &L->UserIdlePolicy, &L->GroupIdlePolicy,
          &L->AcctIdlePolicy, &L->ClassIdlePolicy, &L->QOSIdlePolicy})
      P.AddHT(*T);
    P.AddBytes(L->MaxNodesPerJob, sizeof(L->MaxNodesPerJob));
    P.AddBytes(L->MaxSubmitJobs, sizeof(L->MaxSubmitJobs));
    P.AddBytes(L->MaxArraySubJobs, sizeof(L->MaxArraySubJobs));
    P.AddBM(L->OverrideActiveCredBM);
  }
  return P.H;
}

// Written once at start-up before other threads run, read afterwards.
static kcreddir_t __KCredDir{};

// The table is copied, so D need not outlive the call; null removes all entries and brings the
// defaults back.
void KCredDirSet(const kcreddir_t *D)
{
  __KCredDir = (D != nullptr) ? *D : kcreddir_t{};
}

// Calls Fn when registered; otherwise clears the out-pointer and fails.
template <typename T>
static int __Call(int (*Fn)(const char *, T **), const char *Name, T **OP)
{
  if (Fn == nullptr) {
    // Cleared so that a caller that ignores the result does not go on with an old pointer.
    if (OP != nullptr)
      *OP = nullptr;
    return FAILURE;
  }
  return Fn(Name, OP);
}

// T is deduced from the entry and from the out-pointer, so pairing a class entry with a QOS
// pointer does not compile. Users, groups and accounts share kgcred_t, so a mix-up among those
// three would compile unnoticed.
int KCredDirUserFind(const char *Name, kgcred_t **U) { return __Call(__KCredDir.UserFind, Name, U); }
int KCredDirUserAdd(const char *Name, kgcred_t **U) { return __Call(__KCredDir.UserAdd, Name, U); }
int KCredDirGroupFind(const char *Name, kgcred_t **G) { return __Call(__KCredDir.GroupFind, Name, G); }
int KCredDirGroupAdd(const char *Name, kgcred_t **G) { return __Call(__KCredDir.GroupAdd, Name, G); }
int KCredDirAcctFind(const char *Name, kgcred_t **A) { return __Call(__KCredDir.AcctFind, Name, A); }
int KCredDirAcctAdd(const char *Name, kgcred_t **A) { return __Call(__KCredDir.AcctAdd, Name, A); }
int KCredDirClassFind(const char *Name, kclass_t **C) { return __Call(__KCredDir.ClassFind, Name, C); }
int KCredDirClassAdd(const char *Name, kclass_t **C) { return __Call(__KCredDir.ClassAdd, Name, C); }
int KCredDirQOSFind(const char *Name, kqos_t **Q) { return __Call(__KCredDir.QOSFind, Name, Q); }
int KCredDirQOSAdd(const char *Name, kqos_t **Q) { return __Call(__KCredDir.QOSAdd, Name, Q); }

// Without an entry *OID is left as it was, so check the result before reading it.
int KCredDirUserFindOID(const char *Name, long *OID)
{
  if (__KCredDir.UserFindOID == nullptr)
    return FAILURE;
  return __KCredDir.UserFindOID(Name, OID);
}

int KCredDirSetDefaults()
{
  // Without credential tables there are no defaults to make.
  if (__KCredDir.SetDefaults == nullptr)
    return SUCCESS;
  return __KCredDir.SetDefaults();
}

void KCredDirGroupGetFSGroups()
{
  if (__KCredDir.GroupGetFSGroups != nullptr)
    __KCredDir.GroupGetFSGroups();
}

int KCredDirAdminLoadConfig(const char *Buf)
{
  if (__KCredDir.AdminLoadConfig == nullptr)
    return SUCCESS;
  return __KCredDir.AdminLoadConfig(Buf);
}

int KCredDirIDLoadConfig(char *Name, char *Buf)
{
  if (__KCredDir.IDLoadConfig == nullptr)
    return SUCCESS;
  return __KCredDir.IDLoadConfig(Name, Buf);
}

void KCredDirIDRefresh()
{
  if (__KCredDir.IDRefresh != nullptr)
    __KCredDir.IDRefresh();
}

int KCredDirToString(void *O, KXMLOTypeEnum OType, kbool_t IsCP, std::string &Out)
{
  if (__KCredDir.ToString == nullptr)
    return FAILURE;
  return __KCredDir.ToString(O, OType, IsCP, Out);
}

int KCredDirLoadCP(void *O, KXMLOTypeEnum OType, const char *Line)
{
  // With no entry a line counts as loaded and is dropped; only a null Line fails, as in the group
  // and account versions below.
  if (__KCredDir.LoadCP == nullptr)
    return (Line != nullptr) ? SUCCESS : FAILURE;
  return __KCredDir.LoadCP(O, OType, Line);
}

int KCredDirGroupLoadCP(void *G, const char *Line)
{
  if (__KCredDir.GroupLoadCP == nullptr)
    return (Line != nullptr) ? SUCCESS : FAILURE;
  return __KCredDir.GroupLoadCP(G, Line);
}

int KCredDirAcctLoadCP(void *A, const char *Line)
{
  if (__KCredDir.AcctLoadCP == nullptr)
    return (Line != nullptr) ? SUCCESS : FAILURE;
  return __KCredDir.AcctLoadCP(A, Line);
}

void KCredDirRegisterTables()
{
  if (__KCredDir.RegisterTables != nullptr)
    __KCredDir.RegisterTables();
}

void KCredDirClearTriggerLists()
{
  if (__KCredDir.ClearTriggerLists != nullptr)
    __KCredDir.ClearTriggerLists();
}

int KCredDirResetPSUsage(KCalPeriodEnum P)
{
  if (__KCredDir.ResetPSUsage == nullptr)
    return SUCCESS;
  return __KCredDir.ResetPSUsage(P);
}

kbool_t KCredDirQOSPSNeedsReset(KCalPeriodEnum P)
{
  // Matches KCredDirResetPSUsage, which has nothing to reset without an entry.
  if (__KCredDir.QOSPSNeedsReset == nullptr)
    return FALSE;
  return __KCredDir.QOSPSNeedsReset(P);
}

int KCredDirLoadConfig(KXMLOTypeEnum OType, const char *CName, kpar_t *P, char *Buf, bool IsPar,
                       char *EMsg)
{
  // Without credential tables no line has an object to apply to.
  if (__KCredDir.LoadConfig == nullptr)
    return SUCCESS;
  return __KCredDir.LoadConfig(OType, CName, P, Buf, IsPar, EMsg);
}

int KCredDirSyncDefaultConfig()
{
  if (__KCredDir.SyncDefaultConfig == nullptr)
    return SUCCESS;
  return __KCredDir.SyncDefaultConfig();
}

int KCredDirSetAttr(void *O, KXMLOTypeEnum OType, KCredAttrEnum Attr, kpar_t *P, void *Value,
                    const char *Index, KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  // Nothing was stored, so this reports failure where KCredDirLoadConfig reports success.
  if (__KCredDir.SetAttr == nullptr)
    return FAILURE;
  return __KCredDir.SetAttr(O, OType, Attr, P, Value, Index, Format, Mode);
}

int KCredDirClassSetAttr(kclass_t *C, kpar_t *P, KClassAttrEnum Attr, void **Value,
                         KDataFormatEnum Format, KObjectSetModeEnum Mode)
{
  if (__KCredDir.ClassSetAttr == nullptr)
    return FAILURE;
  return __KCredDir.ClassSetAttr(C, P, Attr, Value, Format, Mode);
}

kbool_t KCredDirUserIsOwner(kgcred_t *ReqU, kgcred_t *U, kgcred_t *A, kclass_t *C, void *O,
                            const kbitmap_t *PAL, KXMLOTypeEnum OType, void *TData)
{
  // Without an entry ownership cannot be shown, so the answer is no; the privilege and reservation
  // checks below do the same.
  if (__KCredDir.UserIsOwner == nullptr)
    return FALSE;
  return __KCredDir.UserIsOwner(ReqU, U, A, C, O, PAL, OType, TData);
}

kbool_t KCredDirUserHasPrivilege(kgcred_t *U, KXMLOTypeEnum OType, KObjectActionEnum Action)
{
  if (__KCredDir.UserHasPrivilege == nullptr)
    return FALSE;
  return __KCredDir.UserHasPrivilege(U, OType, Action);
}

int KCredDirUserGetCreds(kgcred_t *U, kgcred_t **G, kclass_t **C, kgcred_t **A, kqos_t **Q)
{
  if (__KCredDir.UserGetCreds == nullptr) {
    // Each out-pointer is optional; those given are cleared so that none keeps an old value.
    if (G != nullptr)
      *G = nullptr;
    if (C != nullptr)
      *C = nullptr;
    if (A != nullptr)
      *A = nullptr;
    if (Q != nullptr)
      *Q = nullptr;
    return FAILURE;
  }
  return __KCredDir.UserGetCreds(U, G, C, A, Q);
}

int KCredDirQOSGetAccess(kjob_t *J, kqos_t *QReq, kpar_t *P, kbitmap_t *QAL, kqos_t **QDef)
{
  if (__KCredDir.QOSGetAccess == nullptr) {
    // QDef is cleared, but QAL is left untouched.
    if (QDef != nullptr)
      *QDef = nullptr;
    return FAILURE;
  }
  return __KCredDir.QOSGetAccess(J, QReq, P, QAL, QDef);
}

kbool_t KCredDirRsvCheckUserAccess(krsv_t *R, kgcred_t *U, kgcred_t *G)
{
  if (__KCredDir.RsvCheckUserAccess == nullptr)
    return FALSE;
  return __KCredDir.RsvCheckUserAccess(R, U, G);
}

int KCredDirParAccessNames(KXMLOTypeEnum OType, int PIndex, std::string *Names)
{
  if (__KCredDir.ParAccessNames == nullptr) {
    if (Names != nullptr)
      Names->clear();
    return FAILURE;
  }
  return __KCredDir.ParAccessNames(OType, PIndex, Names);
}

int KCredDirClassListToString(const kbitmap_t *BM, std::string *String, const krm_t *RM)
{
  if (__KCredDir.ClassListToString == nullptr) {
    if (String != nullptr)
      String->clear();
    return FAILURE;
  }
  return __KCredDir.ClassListToString(BM, String, RM);
}

int KCredDirACLListShowKString(const kacl_t *L, KAttrEnum Type, const kbitmap_t *FormatBM,
                               std::string *String)
{
  // String is not cleared here, unlike in KCredDirClassListToString above, so it may hold earlier
  // text after a failure.
  if (__KCredDir.ACLListShowKString == nullptr)
    return FAILURE;
  return __KCredDir.ACLListShowKString(L, Type, FormatBM, String);
}

int KCredDirClassListFromString(kbitmap_t *BM, const char *Text, krm_t *SrcRM)
{
  if (__KCredDir.ClassListFromString == nullptr)
    return FAILURE;
  return __KCredDir.ClassListFromString(BM, Text, SrcRM);
}

int KCredDirACLFromString(kacl_t **L, char *Text, int Count, KAttrEnum Type,
                          KObjectSetModeEnum Mode, void *OMap, kbool_t DoReverse)
{
  if (__KCredDir.ACLFromString == nullptr)
    return FAILURE;
  return __KCredDir.ACLFromString(L, Text, Count, Type, Mode, OMap, DoReverse);
}

int KCredDirACLLoadConfigLine(kacl_t **L, char *Line, KObjectSetModeEnum Mode, void *OMap,
                              kbool_t DoReverse)
{
  if (__KCredDir.ACLLoadConfigLine == nullptr)
    return FAILURE;
  return __KCredDir.ACLLoadConfigLine(L, Line, Mode, OMap, DoReverse);
}

// Also works without a registered function, in which case the loop below frees the list itself and
// leaves *L null.
int KCredDirACLFreeList(kacl_t **L)
{
  if (L == nullptr)
    return SUCCESS;
  if (__KCredDir.ACLFreeList != nullptr)
    return __KCredDir.ACLFreeList(L);
  while (*L != nullptr) {
    // Next is saved before its node goes. Name is released with free and the node with delete, so
    // entries must come from malloc-type calls and from new respectively.
    kacl_t *Next = (*L)->Next;
    free((*L)->Name);
    delete *L;
    *L = Next;
  }
  return SUCCESS;
}
