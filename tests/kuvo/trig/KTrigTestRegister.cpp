// Registers every library's tables before the trigger tests run, as the server's main does at
// start-up.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class KTrigTestTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const KTrigTestEnv =
    ::testing::AddGlobalTestEnvironment(new KTrigTestTables);

} // namespace
