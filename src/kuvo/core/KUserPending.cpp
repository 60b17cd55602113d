// The user table used by the core library before the credential subsystem exists: a plain
// list of records by name. Limits, policies, fairshare data and the hash table are still to
// come with the credential code.
#include "KUser.h"

#include <cstring>
#include <memory>
#include <vector>

#include "KUStr.h"
#include "kuvo-global.h"

static std::vector<std::unique_ptr<kgcred_t>> __KUsers; // main thread

int KUserFind(const char *Name, kgcred_t **U)
{
  if (U != nullptr)
    *U = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;
  for (auto &R : __KUsers) {
    if (strcmp(R->Name, Name) == 0) {
      if (U != nullptr)
        *U = R.get();
      return SUCCESS;
    }
  }
  return FAILURE;
}

int KUserAdd(const char *Name, kgcred_t **U)
{
  if (KUserFind(Name, U) == SUCCESS)
    return SUCCESS;
  if (Name == nullptr || Name[0] == '\0' || strlen(Name) >= KMAX_NAME)
    return FAILURE;
  auto R = std::make_unique<kgcred_t>();
  KUStrCpy(R->Name, Name, KMAX_NAME);
  if (U != nullptr)
    *U = R.get();
  __KUsers.push_back(std::move(R));
  return SUCCESS;
}

void KUserTableReset()
{
  __KUsers.clear();
}
