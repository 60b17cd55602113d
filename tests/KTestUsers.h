// A small stand-in user table for tests of libraries below the credential library: it is
// registered through the credential registry (include/KCredDir.h) and only records names with
// their numeric ids. Writes take a lock, so threads may read ids while a test changes them.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "KCredDir.h"

namespace KTestUsers {

inline std::shared_mutex &Lock()
{
  static std::shared_mutex L;
  return L;
}

inline std::map<std::string, long> &Table()
{
  static std::map<std::string, long> T;
  return T;
}

inline int FindOID(const char *Name, long *OID)
{
  if (Name == nullptr || OID == nullptr)
    return FAILURE;
  std::shared_lock<std::shared_mutex> G(Lock());
  auto It = Table().find(Name);
  if (It == Table().end())
    return FAILURE;
  *OID = It->second;
  return SUCCESS;
}

// Registers the stand-in table (emptied).
inline void Start()
{
  {
    std::unique_lock<std::shared_mutex> G(Lock());
    Table().clear();
  }
  kcreddir_t D{};
  D.UserFindOID = FindOID;
  KCredDirSet(&D);
}

// Records Name with OID (replacing the id of a known name).
inline void Set(const char *Name, long OID)
{
  std::unique_lock<std::shared_mutex> G(Lock());
  Table()[Name] = OID;
}

// Unregisters and empties the table.
inline void Stop()
{
  KCredDirSet(nullptr);
  std::unique_lock<std::shared_mutex> G(Lock());
  Table().clear();
}

} // namespace KTestUsers
