// The class table, class lists and class queries.
#include "KClass.h"
#include "KCredGen.h"
#include "KPolicy.h"

#include <cstring>
#include <string>

#include "KCredCfg.h"
#include "KACL.h"
#include "KLog.h"
#include "KNPrio.h"
#include "KUArray.h"
#include "KMB.h"
#include "KStat.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-global.h"

// Holds the fixed table of classes and answers questions about it: lookup by name, conversion
// between class lists and bitmaps, user access and limits. Slot 0 is not used for a class, and
// named slots are filled upwards from 1 without gaps, so scans stop at the first empty name. A
// class's Index is its slot and also its bit in a class bitmap. KClassAdd is the one place that
// fills a slot, and KClassListFromString calls it for names it does not find. Pointers to classes
// stay usable until KClassTableReset empties the table.
KUVO_CONSTINIT kclass_t KClass[KMAX_CLASS]{};

namespace {

// Frees what the credential library puts into a job template: the job library frees it as
// well, but a template made without it would otherwise keep these.
void __ReleaseTemplate(kjob_t *J)
{
  if (J == nullptr)
    return;
  KACLFreeList(&J->RequiredCredList);
  KMBFree(&J->MessageBuffer, TRUE);
  // The loop runs over the addresses of the three list pointers, so each can be set to null after
  // its delete and a second release finds nothing to do.
  for (karray_t **TP : {&J->PrologTList, &J->EpilogTList, &J->Triggers}) {
    if (*TP == nullptr)
      continue;
    KUArrayListFree(*TP);
    delete *TP;
    *TP = nullptr;
  }
  kreq_t *RQ = J->Req[0];
  // Only the first requirement is handled. Its SetList ends with a null entry, so the names are
  // freed up to that entry and the array last.
  if (RQ != nullptr && RQ->SetList != nullptr) {
    for (int I = 0; RQ->SetList[I] != nullptr; I++)
      KUFree(&RQ->SetList[I]);
    KUFree(reinterpret_cast<char **>(&RQ->SetList));
  }
}

void __ReleaseTemplates(kcredl_t *L)
{
  __ReleaseTemplate(L->JobDefaults);
  __ReleaseTemplate(L->JobSet);
  // The arrays have KMAX_PAR + 1 slots: 0 for the global partition, then one for each partition
  // index.
  for (int I = 0; I <= KMAX_PAR; I++) {
    __ReleaseTemplate(L->JobMinimums[I]);
    __ReleaseTemplate(L->JobMaximums[I]);
  }
}

// Frees what class C owns.
void __Release(kclass_t *C)
{
  KMBFree(&C->MB, TRUE);
  KUFree(&C->HostExp);
  KUFree(&C->OCNodeName);
  KUFree(&C->JobProlog);
  KUFree(&C->JobEpilog);
  KUFree(&C->TermSig);
  KUFree(&C->Partition);
  KNPrioFree(&C->P);
  // The template contents go first, while L and RMLimit still lead to the templates; KLimitDestroy
  // then takes the limits themselves.
  __ReleaseTemplates(&C->L);
  __ReleaseTemplates(&C->RMLimit);
  KLimitDestroy(C->L);
  KLimitDestroy(C->RMLimit);
  KULLFree(&C->Variables, KUFree);
  KUFree(&C->F.ReqRsv);
  KStatPDestroy(&C->Stat.IStat, ksoCred, C->Stat.IStatCount);
  KUFree(&C->Stat.StatXLoad);
  KULLFree(&C->F.AAL, nullptr);
  KULLFree(&C->F.GAL, nullptr);
  KULLFree(&C->F.CAL, nullptr);
  if (C->TList != nullptr) {
    // The trigger records belong to the trigger table; the class owns only its list.
    KUArrayListFree(C->TList);
    delete C->TList;
    C->TList = nullptr;
  }
}

// The separators of a class list text: "," when it has one, else ";", else the brackets.
const char *__Separators(const char *Text)
{
  // Examples: "a,b" is split at ",", "a;b" at ";", and "[a][b]" at the brackets, which gives "a"
  // and "b". A bare "a" comes through whole.
  if (strchr(Text, ',') != nullptr)
    return ",";
  if (strchr(Text, ';') != nullptr)
    return ";";
  return "[]";
}

// Cuts a token at its first ":" or, lacking one, at its first blank.
void __CutToken(char *Tok)
{
  // Drops a count after the name, so "batch:4" becomes "batch".
  char *Cut = strchr(Tok, ':');
  if (Cut == nullptr)
    Cut = strchr(Tok, ' ');
  if (Cut != nullptr)
    *Cut = '\0';
}

// The index of RM in KRM; -1 for a record outside the table.
int __RMIndex(const krm_t *RM)
{
  for (int I = 0; I < KMAX_RM; I++) {
    if (&KRM[I] == RM)
      return I;
  }
  return -1;
}

} // namespace

int KClassFind(const char *Name, kclass_t **C)
{
  if (C != nullptr)
    *C = nullptr;
  if (Name == nullptr || Name[0] == '\0' || C == nullptr)
    return FAILURE;
  for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++) {
    // Names are compared with case, so "Batch" and "batch" are two classes.
    if (strcmp(KClass[I].Name, Name) == 0) {
      *C = &KClass[I];
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KClassAdd(const char *Name, kclass_t **C)
{
  if (C != nullptr)
    *C = nullptr;
  if (Name == nullptr || Name[0] == '\0' || strcmp(Name, "[NONE]") == 0)
    return FAILURE;
  // Slot 256 is never filled, so it always ends a scan.
  for (int I = 1; I < KMAX_CLASS - 1; I++) {
    kclass_t *S = &KClass[I];
    // A name already in the table is a SUCCESS that returns the existing record unchanged, so
    // callers can add without looking first.
    if (S->Name[0] != '\0') {
      if (strcmp(S->Name, Name) == 0) {
        if (C != nullptr)
          *C = S;
        return SUCCESS;
      }
      continue;
    }
    // What the slot still owns is freed before the assignment, which would otherwise overwrite the
    // only pointers to it.
    __Release(S);
    *S = kclass_t{};
    S->Index = I;
    S->MTime = static_cast<unsigned long>(KSched.Time);
    bmset(&S->Flags, kcfRemote);
    KUStrCpy(S->Name, Name, KMAX_NAME);
    S->F.CredPriority = KCRED_PRIO_UNSET;
    KPUInitialize(&S->L.ActivePolicy);
    // The field is unsigned, so -1 becomes its largest value instead of 0.
    for (unsigned int &M : S->L.MaxNodesPerJob)
      M = static_cast<unsigned int>(-1);
    // A negative value means not set; KClassGetMaxProcPerNode turns it into 0.
    S->MaxProcPerNode = -1;
    KCredAdjustConfig(kxoClass, S, FALSE);
    KLOG(5, fSTRUCT, klTRACE1, "new class '%s' added\n", S->Name);
    if (C != nullptr)
      *C = S;
    return SUCCESS;
  }
  // The table is full. Only the first name that found no room is kept, until KClassTableReset
  // frees it.
  if (KSched.OFOID[kxoClass] == nullptr)
    KUStrDup(&KSched.OFOID[kxoClass], Name);
  return FAILURE;
}

void KClassTableReset()
{
  KCredSettingsChanged(); // jobs' flags and limits are worked out from these settings
  for (kclass_t &C : KClass) {
    __Release(&C);
    C = kclass_t{};
  }
  KUFree(&KSched.OFOID[kxoClass]);
  // DefaultC may point into the table that was just emptied.
  KSched.DefaultC = nullptr;
}

int KClassListFromString(kbitmap_t *BM, const char *Text, krm_t *SrcRM)
{
  // The bitmap is cleared before Text is checked, so a FAILURE for a missing or "[NONE]" text also
  // leaves it empty.
  if (BM != nullptr)
    bmclear(BM);
  if (BM == nullptr || Text == nullptr || strstr(Text, "[NONE]") != nullptr)
    return FAILURE;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  char *Save = nullptr;
  const char *Sep = __Separators(Text);
  for (char *Tok = strtok_r(Buf, Sep, &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, Sep, &Save)) {
    __CutToken(Tok);
    if (Tok[0] == '\0')
      continue;
    kclass_t *C = nullptr;
    if (KClassFind(Tok, &C) == FAILURE) {
      if (KClassAdd(Tok, &C) == FAILURE)
        continue;
      // Only a class made here takes SrcRM; one that was already known keeps its RM and flags.
      if (SrcRM != nullptr) {
        if (C->RM == nullptr)
          C->RM = SrcRM;
        // KClassAdd marks a new class as remote, and these two manager types take that mark off
        // again.
        if (SrcRM->Type == krmtNative || SrcRM->Type == krmtKWS)
          bmunset(&C->Flags, kcfRemote);
      }
    }
    bmset(BM, C->Index);
  }
  return SUCCESS;
}

int KClassListRemoveString(kbitmap_t *BM, const char *Text)
{
  if (BM == nullptr || Text == nullptr || strstr(Text, "[NONE]") != nullptr)
    return FAILURE;
  char Buf[KMAX_LINE];
  KUStrCpy(Buf, Text, sizeof(Buf));
  char *Save = nullptr;
  const char *Sep = __Separators(Text);
  for (char *Tok = strtok_r(Buf, Sep, &Save); Tok != nullptr;
       Tok = strtok_r(nullptr, Sep, &Save)) {
    __CutToken(Tok);
    kclass_t *C = nullptr;
    // Unknown names are passed over and, unlike in KClassListFromString, never added to the table.
    if (KClassFind(Tok, &C) == SUCCESS)
      bmunset(BM, C->Index);
  }
  return SUCCESS;
}

int KClassListToString(const kbitmap_t *BM, std::string *String, const krm_t *RM)
{
  if (String != nullptr)
    String->clear();
  if (BM == nullptr || String == nullptr)
    return FAILURE;
  const int RMIndex = (RM != nullptr) ? __RMIndex(RM) : -1;
  for (int I = 1; I < KMAX_CLASS && KClass[I].Name[0] != '\0'; I++) {
    const kclass_t *C = &KClass[I];
    // An empty RMAList means no restriction. With bits 0 and 2 set, the class is listed for the
    // managers at KRM[0] and KRM[2] but not for KRM[1], nor for a manager outside KRM, whose index
    // is -1.
    if (RM != nullptr && bmisclear(&C->RMAList) == FALSE &&
        (RMIndex < 0 || bmisset(&C->RMAList, RMIndex) == FALSE))
      continue;
    if (bmisset(BM, C->Index) == FALSE)
      continue;
    *String += "[";
    *String += C->Name;
    *String += "]";
  }
  return SUCCESS;
}

kbool_t KClassCheckAccess(const kclass_t *C, const kgcred_t *U)
{
  if (C == nullptr || U == nullptr)
    return FALSE;
  // Slot 0 is the global partition's minimum job, where KClassSetAttr stores the required users
  // when it gets no partition. Without a list the class is open.
  const kjob_t *T = C->L.JobMinimums[0];
  if (T == nullptr || T->RequiredCredList == nullptr)
    return TRUE;
  // Only a user entry can admit a user: a list of accounts or QoS alone refuses every user.
  for (const kacl_t *E = T->RequiredCredList; E != nullptr; E = E->Next) {
    if (E->Type == kaUser && E->Name != nullptr && strcmp(E->Name, U->Name) == 0)
      return TRUE;
  }
  return FALSE;
}

int KClassGetEffectiveRMLimit(const kclass_t *C, int ParIndex, int Attr, long *Limit)
{
  if (C == nullptr || Limit == nullptr) {
    KAssert(0, "invalid parameters", __func__, __LINE__);
    return FAILURE;
  }
  if (ParIndex < 0 || ParIndex > KMAX_PAR)
    return FAILURE;
  // Tries the partition first and then falls back to slot 0. With ParIndex 3 the passes are P = 3
  // and P = 0; with ParIndex 0 there is a single pass.
  for (int P = ParIndex;; P = 0) {
    const kjob_t *T = nullptr;
    long V = 0;
    switch (Attr) {
    case kcaMinNodePerJob:
      T = C->RMLimit.JobMinimums[P];
      V = (T != nullptr) ? T->Request.NC : 0;
      break;
    case kcaMaxNodePerJob:
      T = C->RMLimit.JobMaximums[P];
      V = (T != nullptr) ? T->Request.NC : 0;
      break;
    case kcaMaxWCLimitPerJob:
      T = C->RMLimit.JobMaximums[P];
      V = (T != nullptr) ? T->WCLimit : 0;
      break;
    default:
      return FAILURE;
    }
    // A limit of 0 counts as not set and leads to the fallback. On FAILURE *Limit is left as it
    // was.
    if (T != nullptr && V != 0) {
      *Limit = V;
      return SUCCESS;
    }
    if (P == 0)
      return FAILURE;
  }
}

int KClassGetMaxProcPerNode(const kclass_t *C, const knode_t *N)
{
  if (C == nullptr || N == nullptr)
    return 0;
  for (const auto &E : C->PerNodeMaxProc) {
    // A nonzero entry for the node wins over the class-wide value; an entry of 0 does not.
    if (E.first == N->Name && E.second != 0)
      return E.second;
  }
  return (C->MaxProcPerNode >= 0) ? C->MaxProcPerNode : 0;
}
