// The user table read by the core library before the credential subsystem exists: a plain
// list of records by name. The credential code's own table, with KUserAdd filling it, is still
// to come; KUserTableSet stands in for it.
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

int KUserTableSet(const char *Name, long OID)
{
  kgcred_t *U = nullptr;
  if (KUserFind(Name, &U) == FAILURE) {
    if (Name == nullptr || Name[0] == '\0' || strlen(Name) >= KMAX_NAME)
      return FAILURE;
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
  __KUsers.clear();
}
