// The legacy driver of the document-store writer (KMongoLegacyDriver, include/KMongo.h) as a
// loader of module "mongo" (include/KMongoLib.h): the module, and with it the client library,
// is loaded at the library's first start, i.e. when a MongoDB server is configured and the
// writer connects. A missing module is logged and fails the start as a library that cannot
// start does; the next connection attempt tries again.
#include "KMongoLib.h"

#include "KLog.h"
#include "KUModule.h"

namespace {

#define KMONGO_MODULE_MISSING (-1) // Start's code when the module cannot be loaded

const kmongolib_t *__Lib(bool LogFailure)
{
  char Why[1024];
  const auto *L = static_cast<const kmongolib_t *>(KUModuleLoad("mongo", Why));
  if (L == nullptr && LogFailure)
    KLOG(0, fSTRUCT, klERROR, "MongoDB client not available: %s\n", Why);
  return L;
}

int __ModuleStart(bool SSLRequired, const std::string &CAFile)
{
  const kmongolib_t *L = __Lib(true);
  return (L != nullptr) ? L->Start(SSLRequired, CAFile) : KMONGO_MODULE_MISSING;
}

// Called only after a start that succeeded: the module is loaded then.
std::unique_ptr<KMongoClient> __ModuleMake()
{
  const kmongolib_t *L = __Lib(false);
  return (L != nullptr) ? L->Make() : nullptr;
}

} // namespace

const kmongodriver_t KMongoLegacyDriver = {__ModuleStart, __ModuleMake};
