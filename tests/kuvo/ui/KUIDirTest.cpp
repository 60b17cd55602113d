/*
 * Checks that KUIDirCheckJob succeeds and writes nothing while no table is set, and hands back the
 * registered function's text and result once one is.
 */
#include "KUIDir.h"

#include <gtest/gtest.h>

#include "KUIRegister.h"
#include "kuvo-job.h"

namespace {

int FakeCheckJob(kjob_t *, std::string &Buffer, KPolicyTypeEnum, kbitmap_t *, const char *,
                 const char *, const char *, kbitmap_t *)
{
  Buffer += "report\n";
  // Differs from the SUCCESS of the unregistered call, so the result shows this function ran.
  return FAILURE;
}

} // namespace

TEST(KUIDirTest, UnregisteredCallsAddNothingAndRegisteredOnesAreReached)
{
  std::string Buffer;
  KUIDirSet(nullptr);
  EXPECT_EQ(KUIDirCheckJob(nullptr, Buffer, kptHard, nullptr, nullptr, nullptr, nullptr, nullptr),
            SUCCESS);
  EXPECT_EQ(Buffer, "");

  kuidir_t D{};
  D.CheckJob = FakeCheckJob;
  KUIDirSet(&D);
  EXPECT_EQ(KUIDirCheckJob(nullptr, Buffer, kptHard, nullptr, nullptr, nullptr, nullptr, nullptr),
            FAILURE);
  EXPECT_EQ(Buffer, "report\n");

  // D is local to this test, so it must not stay installed afterwards.
  KUIRegister();
}
