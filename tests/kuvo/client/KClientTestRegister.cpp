// Registers every library's tables before the client library's tests run, as the server's
// main does at start-up.
#include <gtest/gtest.h>

#include "KRegisterAll.h"

namespace {

class KClientTestTables : public ::testing::Environment {
 public:
  void SetUp() override { KRegisterAll(); }
};

const ::testing::Environment *const KClientTestEnv =
    ::testing::AddGlobalTestEnvironment(new KClientTestTables);

} // namespace
