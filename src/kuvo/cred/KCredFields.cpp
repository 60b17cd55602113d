// The shared credential fields by object type.
#include "KCredFields.h"

#include "kuvo-global.h"

bool KCredGetFields(void *O, KXMLOTypeEnum OType, kcredfields_t *CF)
{
  if (CF == nullptr)
    return false;
  *CF = kcredfields_t{};
  if (O == nullptr)
    return false;
  switch (OType) {
  case kxoUser:
  case kxoGroup:
  case kxoAcct: {
    kgcred_t *C = static_cast<kgcred_t *>(O);
    CF->Name = C->Name;
    CF->F = &C->F;
    CF->L = &C->L;
    CF->Stat = &C->Stat;
    CF->DoHold = &C->DoHold;
    CF->MB = &C->MB;
    CF->TList = &C->TList;
    CF->Variables = &C->Variables;
    CF->Flags = &C->Flags;
    CF->FSCWeight = &C->FSCWeight;
    CF->BProfiling = &C->ProfilingIsEnabled;
    CF->BNoSubmit = &C->NoSubmit;
    CF->BIsDeleted = &C->IsDeleted;
    return true;
  }
  case kxoClass: {
    kclass_t *C = static_cast<kclass_t *>(O);
    CF->Name = C->Name;
    CF->F = &C->F;
    CF->L = &C->L;
    CF->Stat = &C->Stat;
    CF->DoHold = &C->DoHold;
    CF->MB = &C->MB;
    CF->TList = &C->TList;
    CF->Variables = &C->Variables;
    CF->Flags = &C->Flags;
    CF->UProfiling = &C->ProfilingIsEnabled;
    CF->UNoSubmit = &C->NoSubmit;
    CF->UIsDeleted = &C->IsDeleted;
    return true;
  }
  case kxoQOS: {
    kqos_t *Q = static_cast<kqos_t *>(O);
    CF->Name = Q->Name;
    CF->F = &Q->F;
    CF->L = &Q->L;
    CF->Stat = &Q->Stat;
    CF->DoHold = &Q->DoHold;
    CF->MB = &Q->MB;
    CF->TList = &Q->TList;
    CF->Variables = &Q->Variables;
    CF->FSCWeight = &Q->FSCWeight;
    CF->UProfiling = &Q->ProfilingIsEnabled;
    CF->UNoSubmit = &Q->NoSubmit;
    CF->UIsDeleted = &Q->IsDeleted;
    return true;
  }
  case kxoPar:
  case kxoSys: {
    kpar_t *P = static_cast<kpar_t *>(O);
    CF->Name = P->Name;
    CF->F = &P->F;
    CF->L = &P->L;
    CF->Stat = &P->S;
    return true;
  }
  default:
    return false;
  }
}

void *KCredGetDefault(KXMLOTypeEnum OType)
{
  switch (OType) {
  case kxoUser: return KSched.DefaultU;
  case kxoGroup: return KSched.DefaultG;
  case kxoAcct: return KSched.DefaultA;
  case kxoClass: return KSched.DefaultC;
  case kxoQOS: return KSched.DefaultQ;
  default: return nullptr;
  }
}
