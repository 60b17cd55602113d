// Usage-and-limit record choice (see include/KOCredUsage.h).
#include "KOCredUsage.h"

#include "KUHash.h"
#include "kuvo-global.h"

// The per-credential tables of a limit set by the type of the credential they are kept for.
static const khash_t *__KOCUTable(const kcredl_t *L, KXMLOTypeEnum For)
{
  switch (For) {
  case kxoUser: return &L->UserActivePolicy;
  case kxoGroup: return &L->GroupActivePolicy;
  case kxoAcct: return &L->AcctActivePolicy;
  case kxoClass: return &L->ClassActivePolicy;
  case kxoQOS: return &L->QOSActivePolicy;
  default: return nullptr;
  }
}

// The name of the default credential of type OType, or null.
static const char *__KOCUDefaultName(KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoUser: return (KSched.DefaultU != nullptr) ? KSched.DefaultU->Name : nullptr;
  case kxoGroup: return (KSched.DefaultG != nullptr) ? KSched.DefaultG->Name : nullptr;
  case kxoAcct: return (KSched.DefaultA != nullptr) ? KSched.DefaultA->Name : nullptr;
  case kxoClass: return (KSched.DefaultC != nullptr) ? KSched.DefaultC->Name : nullptr;
  case kxoQOS: return (KSched.DefaultQ != nullptr) ? KSched.DefaultQ->Name : nullptr;
  default: return nullptr;
  }
}

// The job's credential of type OType: its name in *Name and its limit set, or null.
static const kcredl_t *__KOCULimits(const kjob_t *J, KXMLOTypeEnum OType, const char **Name)
{
  const kcred_t &C = J->Credential;
  *Name = nullptr;
  switch (OType) {
  case kxoUser:
    if (C.U == nullptr)
      return nullptr;
    *Name = C.U->Name;
    return &C.U->L;
  case kxoGroup:
    if (C.G == nullptr)
      return nullptr;
    *Name = C.G->Name;
    return &C.G->L;
  case kxoAcct:
    if (C.A == nullptr)
      return nullptr;
    *Name = C.A->Name;
    return &C.A->L;
  case kxoClass:
    if (C.C == nullptr)
      return nullptr;
    *Name = C.C->Name;
    return &C.C->L;
  case kxoQOS:
    if (C.Q == nullptr)
      return nullptr;
    *Name = C.Q->Name;
    return &C.Q->L;
  default: return nullptr;
  }
}

// When Owner holds the table Guard (a per-credential table that must exist), looks the
// primary credential (PType, PName) up in Owner's table for PType and stores a hit in *PP.
static void __KOCULookup(const kcredl_t *Owner, KXMLOTypeEnum Guard, KXMLOTypeEnum PType,
                         const char *PName, kpu_t **PP)
{
  if (Owner == nullptr || KUHTIsInitialized(__KOCUTable(Owner, Guard)) != TRUE)
    return;
  const khash_t *T = __KOCUTable(Owner, PType);
  if (T == nullptr || KUHTIsInitialized(T) != TRUE)
    return;
  void *Obj = nullptr;
  if (KUHTGet(T, PName, &Obj, nullptr) == FAILURE || Obj == nullptr) {
    const char *Def = __KOCUDefaultName(PType);
    if (Def == nullptr || KUHTGet(T, Def, &Obj, nullptr) == FAILURE || Obj == nullptr)
      return;
  }
  *PP = static_cast<kpu_t *>(Obj);
}

int KJobGetLimitStructures(const kjob_t *J, KXMLOTypeEnum PType, KXMLOTypeEnum SType,
                           kpu_t **PP)
{
  if (J == nullptr || PP == nullptr)
    return SUCCESS;

  const char *PName = nullptr;
  const kcredl_t *PL = __KOCULimits(J, PType, &PName);
  if (PL == nullptr)
    return SUCCESS; // the job has no credential of the primary type

  const char *Ignore = nullptr;
  const kcredl_t *UL = __KOCULimits(J, kxoUser, &Ignore);
  const kcredl_t *GL = __KOCULimits(J, kxoGroup, &Ignore);
  const kcredl_t *AL = __KOCULimits(J, kxoAcct, &Ignore);
  const kcredl_t *CL = __KOCULimits(J, kxoClass, &Ignore);
  const kcredl_t *QL = __KOCULimits(J, kxoQOS, &Ignore);

  // The credential's own record when it is also the secondary.
  if (SType == PType)
    *PP = const_cast<kpu_t *>(&PL->ActivePolicy);

  if (PType == kxoUser) {
    // A secondary credential's record for each of its users.
    const struct {
      KXMLOTypeEnum Sec;
      const kcredl_t *L;
    } Steps[] = {{kxoGroup, GL}, {kxoClass, CL}, {kxoAcct, AL}, {kxoQOS, QL}};
    for (const auto &S : Steps) {
      if (SType == S.Sec)
        __KOCULookup(S.L, kxoUser, kxoUser, PName, PP);
    }
    return SUCCESS;
  }

  // Step order after the own record, per primary type: which secondary is consulted, and
  // whether the user's record for the primary applies whatever the secondary.
  struct kocustep_t {
    KXMLOTypeEnum Sec; // kxoNONE: the job's user, whatever the secondary
  };
  kocustep_t Steps[4] = {};
  switch (PType) {
  case kxoGroup: Steps[0] = {kxoNONE}; Steps[1] = {kxoClass}; Steps[2] = {kxoAcct}; Steps[3] = {kxoQOS}; break;
  case kxoClass: Steps[0] = {kxoGroup}; Steps[1] = {kxoNONE}; Steps[2] = {kxoAcct}; Steps[3] = {kxoQOS}; break;
  case kxoQOS: Steps[0] = {kxoGroup}; Steps[1] = {kxoNONE}; Steps[2] = {kxoAcct}; Steps[3] = {kxoClass}; break;
  case kxoAcct: Steps[0] = {kxoGroup}; Steps[1] = {kxoNONE}; Steps[2] = {kxoQOS}; Steps[3] = {kxoClass}; break;
  default: return SUCCESS;
  }

  for (const kocustep_t &S : Steps) {
    if (S.Sec == kxoNONE) {
      // The user's record for the primary credential: guarded by that table itself.
      __KOCULookup(UL, PType, PType, PName, PP);
      continue;
    }
    if (SType != S.Sec)
      continue;
    const kcredl_t *SL = (S.Sec == kxoGroup)  ? GL
                         : (S.Sec == kxoClass) ? CL
                         : (S.Sec == kxoAcct)  ? AL
                                               : QL;
    // A secondary's table for the primary counts only when it also keeps per-user records.
    __KOCULookup(SL, kxoUser, PType, PName, PP);
  }
  return SUCCESS;
}

int KOGetCredUsage(void *O, KXMLOTypeEnum OType, KXMLOTypeEnum SType, KXMLOTypeEnum CType,
                   kpu_t **Usage, kpu_t **Default, kpu_t **Override)
{
  if (Usage != nullptr)
    *Usage = nullptr;
  if (Default != nullptr)
    *Default = nullptr;
  if (Override != nullptr)
    *Override = nullptr;
  if (Usage == nullptr || Default == nullptr)
    return FAILURE;
  if (O == nullptr)
    return SUCCESS;

  if (OType == kxoRsv) {
    const krsv_t *R = static_cast<const krsv_t *>(O);
    if (Override != nullptr && R->Q != nullptr)
      *Override = R->Q->L.OverrideActivePolicy;
    switch (CType) {
    case kxoUser:
      if (R->U != nullptr)
        *Usage = R->U->L.RsvActivePolicy;
      if (KSched.DefaultU != nullptr)
        *Default = KSched.DefaultU->L.RsvActivePolicy;
      break;
    case kxoAcct:
      if (R->A != nullptr)
        *Usage = R->A->L.RsvActivePolicy;
      if (KSched.DefaultA != nullptr)
        *Default = KSched.DefaultA->L.RsvActivePolicy;
      break;
    case kxoQOS:
      if (R->Q != nullptr)
        *Usage = R->Q->L.RsvActivePolicy;
      if (KSched.DefaultQ != nullptr)
        *Default = KSched.DefaultQ->L.RsvActivePolicy;
      break;
    case kxoGroup:
      if (R->G != nullptr)
        *Usage = R->G->L.RsvActivePolicy;
      if (KSched.DefaultG != nullptr)
        *Default = KSched.DefaultG->L.RsvActivePolicy;
      break;
    default: break;
    }
    return SUCCESS;
  }

  const kjob_t *J = static_cast<const kjob_t *>(O);
  if (Override != nullptr && J->Credential.Q != nullptr)
    *Override = J->Credential.Q->L.OverrideActivePolicy;
  KJobGetLimitStructures(J, CType, SType, Usage);
  switch (CType) {
  case kxoUser: if (KSched.DefaultU) *Default = &KSched.DefaultU->L.ActivePolicy; break;
  case kxoGroup: if (KSched.DefaultG) *Default = &KSched.DefaultG->L.ActivePolicy; break;
  case kxoAcct: if (KSched.DefaultA) *Default = &KSched.DefaultA->L.ActivePolicy; break;
  case kxoQOS: if (KSched.DefaultQ) *Default = &KSched.DefaultQ->L.ActivePolicy; break;
  case kxoClass: if (KSched.DefaultC) *Default = &KSched.DefaultC->L.ActivePolicy; break;
  default: break;
  }
  return SUCCESS;
}
