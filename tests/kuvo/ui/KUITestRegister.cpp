// Registers every library's tables before the command library's tests run, as the server's
// main does at start-up.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class KUITestTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const KUITestEnv =
    ::testing::AddGlobalTestEnvironment(new KUITestTables);

} // namespace
