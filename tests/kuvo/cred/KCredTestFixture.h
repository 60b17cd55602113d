// The set-up shared by the credential suites: defaults of the scheduler record, empty
// credential, QoS and class tables, then the built-in template credentials.
#pragma once

#include <gtest/gtest.h>

#include "KClass.h"
#include "KCred.h"
#include "KGroup.h"
#include "KQOS.h"
#include "kuvo-global.h"

class KCredFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KCredRegister();
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KSched.Time = 1700000000;
    // No OS lookups unless a test asks for them.
    KSched.OSCredLookup = kapNever;
    ASSERT_EQ(SUCCESS, KCredSetDefaults());
  }
  void TearDown() override
  {
    KGroupFreeFSGroupKeys();
    for (char *&K : FSGroupKeys)
      K = nullptr;
    KCredTableReset();
    KQOSTableReset();
    KClassTableReset();
    KSchedReset();
  }
};
