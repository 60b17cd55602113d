// Links the job tables into a test binary of a lower library and registers them before any
// test runs, as the server does at start-up (include/KJobDir.h).
#include "KJobLife.h"

namespace {
struct KJobRegistration {
  KJobRegistration() { KJobRegister(); }
} KJobRegistered;
} // namespace
