// Registers every library's tables before the torus tests run, as the server does at
// start-up: the allocator reads the node, job and reservation tables.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class TorusRegisterTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const TorusRegisterEnv =
    ::testing::AddGlobalTestEnvironment(new TorusRegisterTables);

} // namespace
