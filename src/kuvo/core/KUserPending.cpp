// The user table read by the core library before the credential subsystem exists: a plain
// list of records by name. The credential code's own table, with KUserAdd filling it, is still
// to come; KUserTableSet stands in for it.
#include "KUser.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "KUStr.h"
#include "kuvo-global.h"

// Records are never moved or removed while the server runs (only KUserTableReset drops
// them), so a pointer found stays valid. The list and the records' fields change under the
// lock held exclusively; other threads look up under it shared.
static std::vector<std::unique_ptr<kgcred_t>> __KUsers;
static std::shared_mutex __KUsersLock;

// The record of Name, or null. Under __KUsersLock.
static kgcred_t *__KUserLookup(const char *Name)
{
  for (auto &R : __KUsers) {
    if (strcmp(R->Name, Name) == 0)
      return R.get();
  }
  return nullptr;
}

int KUserFind(const char *Name, kgcred_t **U)
{
  if (U != nullptr)
    *U = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  std::shared_lock<std::shared_mutex> Lock(__KUsersLock);
  kgcred_t *R = __KUserLookup(Name);
  if (R == nullptr)
    return FAILURE;
  if (U != nullptr)
    *U = R;
  return SUCCESS;
}

int KUserFindOID(const char *Name, long *OID)
{
  if (Name == nullptr || Name[0] == '\0' || OID == nullptr)
    return FAILURE;
  std::shared_lock<std::shared_mutex> Lock(__KUsersLock);
  const kgcred_t *R = __KUserLookup(Name);
  if (R == nullptr)
    return FAILURE;
  *OID = R->OID;
  return SUCCESS;
}

int KUserTableSet(const char *Name, long OID)
{
  if (Name == nullptr || Name[0] == '\0' || strlen(Name) >= KMAX_NAME)
    return FAILURE;
  std::unique_lock<std::shared_mutex> Lock(__KUsersLock);
  kgcred_t *U = __KUserLookup(Name);
  if (U == nullptr) {
    auto R = std::make_unique<kgcred_t>();
    KUStrCpy(R->Name, Name, KMAX_NAME);
    U = R.get();
    __KUsers.push_back(std::move(R));
  }
  U->OID = OID;
  return SUCCESS;
}

void KUserTableReset()
{
  std::unique_lock<std::shared_mutex> Lock(__KUsersLock);
  __KUsers.clear();
}
