// Shared fixture of the job-library tests: fresh scheduler record, empty job tables, the
// job library registered with the lower libraries.
#pragma once

#include <gtest/gtest.h>

#include "KJobLife.h"
#include "KJobTable.h"
#include "kuvo-global.h"

class KJobTestBase : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KJobTablesReset();
    KSchedReset();
    KJobRegister();
  }
  void TearDown() override
  {
    KJobTablesReset();
    KSchedReset();
  }

  // A live job named Name; fails the test when creation fails.
  static kjob_t *Live(const char *Name)
  {
    kjob_t *J = nullptr;
    EXPECT_EQ(SUCCESS, KJobCreate(Name, TRUE, &J, nullptr)) << Name;
    return J;
  }
};
