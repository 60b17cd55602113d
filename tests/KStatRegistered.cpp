// Links the statistics library into a test binary of a lower library and registers it before
// any test runs, as the server does at start-up.
#include "KStatRegister.h"

namespace {
struct KStatRegistration {
  KStatRegistration() { KStatRegister(); }
} KStatRegistered;
} // namespace
