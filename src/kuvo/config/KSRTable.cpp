// The standing reservation table: lookup, creation and removal (include/KSRTable.h).
#include "KSRTable.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "KCPLoad.h"
#include "KLog.h"
#include "KUStr.h"
#include "kuvo-global.h"

std::vector<ksrsv_t *> KSRsv;

static ksrdir_t __KSRDir{};

// Copies Name into Out with every blank and dot read as '_'. False for a null, empty or
// over-long name, so that a name is cut (refused) the same way for storing and lookup.
static bool __KSRTableNormalize(const char *Name, char Out[KMAX_SRSV_NAME + 1])
{
  if (Name == nullptr || Name[0] == '\0')
    return false;
  size_t Len = strlen(Name);
  if (Len > KMAX_SRSV_NAME)
    return false;
  for (size_t I = 0; I < Len; I++)
    Out[I] = (isspace((unsigned char)Name[I]) || Name[I] == '.') ? '_' : Name[I];
  Out[Len] = '\0';
  return true;
}

int KSRFind(const char *Name, ksrsv_t **SRP)
{
  if (SRP != nullptr)
    *SRP = nullptr;
  char Key[KMAX_SRSV_NAME + 1];
  if (!__KSRTableNormalize(Name, Key))
    return FAILURE;
  for (ksrsv_t *SR : KSRsv) {
    if (SR != nullptr && strcmp(SR->Name, Key) == 0) {
      if (SRP != nullptr)
        *SRP = SR;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KSRAdd(const char *Name, ksrsv_t **SRP)
{
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,%s)\n", __func__, (Name != nullptr) ? Name : "NULL",
       (SRP != nullptr) ? "SR" : "NULL");
  if (SRP != nullptr)
    *SRP = nullptr;
  char Key[KMAX_SRSV_NAME + 1];
  if (!__KSRTableNormalize(Name, Key))
    return FAILURE;
  ksrsv_t *SR = nullptr;
  if (KSRFind(Key, &SR) == SUCCESS) {
    if (SRP != nullptr)
      *SRP = SR;
    return SUCCESS;
  }
  SR = new ksrsv_t(Key);
  KSRsv.push_back(SR);
  if (SRP != nullptr)
    *SRP = SR;
  KCPRestore(kcpSRsv, SR->Name, SR, nullptr);
  KLOG(5, fSTRUCT, klTRACE2, "SR %s added\n", SR->Name);
  return SUCCESS;
}

int KSRRemoveTableEntry(ksrsv_t *SR)
{
  if (SR == nullptr)
    return FAILURE;
  auto It = std::find(KSRsv.begin(), KSRsv.end(), SR);
  if (It == KSRsv.end())
    return FAILURE;
  KSRsv.erase(It);
  return SUCCESS;
}

krsv_t *KRsvProf[KMAX_RSVPROFILE] = {};

int KRsvProfileAdd(krsv_t *P)
{
  if (P == nullptr)
    return FAILURE;
  for (krsv_t *&Slot : KRsvProf) {
    if (Slot == nullptr) {
      Slot = P;
      P->MTime = (unsigned long)KSched.Time;
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KRsvProfileFind(const char *Name, krsv_t **Profile)
{
  if (Profile != nullptr)
    *Profile = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  for (krsv_t *P : KRsvProf) {
    if (P == nullptr || P->Name[0] == '\0')
      break;
    if (P->Name[0] == '\1' || strcmp(P->Name, Name) != 0)
      continue;
    if (Profile != nullptr)
      *Profile = P;
    return SUCCESS;
  }
  return FAILURE;
}

int KSRLoadConfig(const char *SRName, const char *PName, char *ABuf)
{
  if (__KSRDir.LoadConfig == nullptr)
    return SUCCESS;
  return __KSRDir.LoadConfig(SRName, PName, ABuf);
}

void KSRDirSet(const ksrdir_t *D)
{
  __KSRDir = (D != nullptr) ? *D : ksrdir_t{};
}

int KSRDirLoadCP(const char *Name, const char *XML)
{
  if (__KSRDir.LoadCP == nullptr) {
    KLOG(5, fCKPT, klTRACE2, "cannot locate checkpointed sres '%s', ignoring\n",
         (Name != nullptr) ? Name : "NULL");
    return SUCCESS;
  }
  return __KSRDir.LoadCP(Name, XML);
}

int KSRDirToString(const ksrsv_t *SR, std::string &Buf)
{
  Buf.clear();
  return (__KSRDir.ToString != nullptr) ? __KSRDir.ToString(SR, Buf) : FAILURE;
}

int KSRDirFreeTable()
{
  return (__KSRDir.FreeTable != nullptr) ? __KSRDir.FreeTable() : SUCCESS;
}
