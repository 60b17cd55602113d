// The legacy MongoDB C++ client library as the document-store writer (KMongo.cpp) reaches it:
// the driver's two entry points in a table filled by module "mongo" (include/KUModule.h), so
// that the server maps the client library (with the SSL, thread and authentication libraries
// it pulls in) only once the configuration names a MongoDB server. Included by the writer's
// loader (KMongoModule.cpp) and the module only.
#pragma once

#include <memory>
#include <string>

#include "KMongo.h"

struct kmongolib_t {
  int ABI; // KUVO_MODULE_ABI
  // As kmongodriver_t: the library's process-wide start, and a new unconnected client. The
  // client's code stays in the module, which is never unloaded.
  int (*Start)(bool SSLRequired, const std::string &CAFile);
  std::unique_ptr<KMongoClient> (*Make)();
};
