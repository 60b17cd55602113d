// Registers the SQL back-ends and the document-store library before any test of a binary
// runs, as the server does at start-up (include/KDBRegister.h, KMongoSetDefaultDriver).
#include "KDBRegister.h"
#include "KMongo.h"

namespace {
struct KDBRegistration {
  KDBRegistration()
  {
    KDBRegister();
    KMongoSetDefaultDriver(&KMongoLegacyDriver);
  }
} KDBRegistered;
} // namespace
