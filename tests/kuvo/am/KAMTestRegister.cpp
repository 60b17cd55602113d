// Registers every library's tables before the accounting tests run, as the server's main does
// at start-up.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class KAMTestTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const KAMTestEnv =
    ::testing::AddGlobalTestEnvironment(new KAMTestTables);

} // namespace
