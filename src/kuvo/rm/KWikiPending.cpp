// Functions of later subsystems that the Wiki records call already (include/KWikiPending.h).
#include "KWikiPending.h"

#include <algorithm>
#include <cstring>

#include "kuvo-global.h"

// The machine tables are still to come.
int KVMStringToPNString(const char *VMString, std::string *PNString)
{
  if (VMString == nullptr || PNString == nullptr)
    return FAILURE;
  *PNString = VMString;
  return SUCCESS;
}

// The machine services are still to come: a report's follow-up steps do nothing yet.
int KVMUpdate(kvm_t *V) { return (V != nullptr) ? SUCCESS : FAILURE; }
int KVMUpdateVMTracking(kvm_t *V) { return (V != nullptr) ? SUCCESS : FAILURE; }
int KVMUpdateOutOfBandRsv(kvm_t *V) { return (V != nullptr && V->N != nullptr) ? SUCCESS : FAILURE; }

// The machine's list of reporting managers is still to come: only its first manager is kept.
int KVMAddRM(kvm_t *V, krm_t *R)
{
  if (V == nullptr || R == nullptr)
    return FAILURE;
  if (V->RM == nullptr)
    V->RM = R;
  return SUCCESS;
}

// The node's machine list and the tracking job are still to come: only the link is set.
int KVMSetParent(kvm_t *V, knode_t *N)
{
  if (V == nullptr)
    return FAILURE;
  V->N = N;
  return SUCCESS;
}

// The machine attribute setter is still to come: only the variables are handled.
int KVMSetAttr(kvm_t *V, KVMAttrEnum AIndex, void **Value, KDataFormatEnum Format,
               KObjectSetModeEnum Mode)
{
  if (V == nullptr)
    return FAILURE;
  if (AIndex != kvmaVariables || Format != kdfString)
    return FAILURE;
  const char *Text = (Value != nullptr) ? (const char *)Value : "";
  if (Mode == kSet)
    V->Variables.clear();
  else if (Mode != kAdd) {
    V->Variables.erase(Text);
    return SUCCESS;
  }
  std::string Copy(Text);
  char *Ptr = nullptr;
  for (char *E = strtok_r(Copy.data(), "+", &Ptr); E != nullptr;
       E = strtok_r(nullptr, "+", &Ptr)) {
    std::string Entry(E);
    Entry.erase(std::remove(Entry.begin(), Entry.end(), '"'), Entry.end());
    const size_t Colon = Entry.find(':');
    std::string Name = Entry.substr(0, Colon);
    if (Name.size() > KMAX_LINE - 1)
      Name.resize(KMAX_LINE - 1);
    if (Name.empty())
      continue;
    V->Variables[Name] = (Colon == std::string::npos) ? "" : Entry.substr(Colon + 1);
  }
  return SUCCESS;
}

// The machine's metric samples are still to come: a valid sample is accepted and not kept.
int KVMSetGMetric(kvm_t *V, int GMIndex, const char *Value)
{
  if (V == nullptr || Value == nullptr || GMIndex < 1 || GMIndex >= KSched.M[kxoxGMetric])
    return FAILURE;
  return SUCCESS;
}
