// Links the credential tables into a test binary of a lower library and registers them
// before any test runs, as the server does at start-up.
#include "KCred.h"

namespace {
struct KCredRegistration {
  KCredRegistration() { KCredRegister(); }
} KCredRegistered;
} // namespace
