// Registers every library's tables before the virtual-machine tests run, as the server's main
// does at start-up.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class KVMTestTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const KVMTestEnv =
    ::testing::AddGlobalTestEnvironment(new KVMTestTables);

} // namespace
