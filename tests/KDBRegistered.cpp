// Registers the SQL back-ends and the document-store library before any test of a binary
// runs, as the server does at start-up (include/KDBRegister.h, KMongoSetDefaultDriver); the
// back-ends' libraries come from the modules of the build.
#include "KDBRegister.h"
#include "KMongo.h"
#include "KUModule.h"

namespace {
struct KDBRegistration {
  KDBRegistration()
  {
    KUModuleSetDir(KUVO_TEST_MODULE_DIR);
    KDBRegister();
    KMongoSetDefaultDriver(&KMongoLegacyDriver);
  }
} KDBRegistered;
} // namespace
