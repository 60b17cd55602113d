// Registers every library's tables before the simulator tests run, as the server's main does
// at start-up.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class KSimTestTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const KSimTestEnv =
    ::testing::AddGlobalTestEnvironment(new KSimTestTables);

} // namespace
