// Registers the scheduler's and the server's function tables before the tests of a binary
// run, as the server does at start-up, so the configuration and scheduler libraries reach
// the code above them. Linked into the test binaries of those libraries.
#include <gtest/gtest.h>

#include "KSysRegister.h"

namespace {

class KTestRegisterTables : public ::testing::Environment {
 public:
  void SetUp() override { KSysRegister(); }
};

const ::testing::Environment *const KTestRegisterEnv =
    ::testing::AddGlobalTestEnvironment(new KTestRegisterTables);

} // namespace
