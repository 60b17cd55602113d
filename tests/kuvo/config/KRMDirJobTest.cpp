// The job actions of the resource-manager directory before the resource-manager library
// registers: what the lower libraries get without it.
#include "KRMDir.h"

#include <gtest/gtest.h>

#include <string>

#include "KMB.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"

// Starts each test with no directory registered, so the calls take their built-in fallback.
// TearDown unregisters again because one test installs its own table, and it frees the message
// that a cancel attaches to the job.
class KRMDirJobTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KRMDirSet(nullptr);
    KUStrCpy(J.Name, "j1", sizeof(J.Name));
  }
  void TearDown() override
  {
    KMBFree(&J.MessageBuffer, TRUE);
    KRMDirSet(nullptr);
  }
  kjob_t J{};
};

TEST_F(KRMDirJobTest, UnregisteredStartAndResumeHaveNothingToDo)
{
  // The text and the code start with leftovers, to show that the fallback resets both even though
  // it has no work to do.
  char EMsg[KMAX_LINE] = "old";
  int SC = 7;
  EXPECT_EQ(SUCCESS, KRMDirJobStart(&J, EMsg, &SC));
  EXPECT_STREQ("", EMsg);
  EXPECT_EQ(0, SC);
  // A missing job is still an error when nothing is registered, and the optional outputs may be
  // null.
  EXPECT_EQ(FAILURE, KRMDirJobStart(nullptr, nullptr, nullptr));
  KStatusCodeEnum KSC = kscBadParam;
  EXPECT_EQ(SUCCESS, KRMDirJobResume(&J, EMsg, &KSC));
  EXPECT_EQ(kscNoError, KSC);
  EXPECT_EQ(FAILURE, KRMDirJobResume(nullptr, nullptr, nullptr));
}

TEST_F(KRMDirJobTest, UnregisteredCancelOnlyMarksTheJob)
{
  KStatusCodeEnum SC = kscBadParam;
  // With the fourth argument TRUE the job only gets the cancel flag. With FALSE, as in the next
  // call, it is also marked as exiting and canceled, and the reason is attached as a message.
  EXPECT_EQ(SUCCESS, KRMDirJobCancel(&J, "gone", TRUE, nullptr, &SC));
  EXPECT_TRUE(bmisset(&J.IFlags, kjifCancel));
  EXPECT_FALSE(bmisset(&J.IFlags, kjifWasCanceled)) << "remote only";
  EXPECT_EQ(nullptr, J.MessageBuffer);

  EXPECT_EQ(SUCCESS, KRMDirJobCancel(&J, "gone", FALSE, nullptr, &SC));
  EXPECT_TRUE(bmisset(&J.IFlags, kjifIsExiting));
  EXPECT_TRUE(bmisset(&J.IFlags, kjifWasCanceled));
  ASSERT_NE(nullptr, J.MessageBuffer);
  EXPECT_STREQ("job cancelled - gone", J.MessageBuffer->Data);

  EXPECT_EQ(FAILURE, KRMDirJobCancel(nullptr, nullptr, FALSE, nullptr, &SC));
  EXPECT_EQ(kscBadParam, SC);
}

TEST_F(KRMDirJobTest, UnregisteredModifyAndSignalFailClearly)
{
  char EMsg[KMAX_LINE] = "";
  // Unlike start and resume, these two report failure, so a caller cannot take the change or the
  // signal as delivered.
  EXPECT_EQ(FAILURE, KRMDirJobModify(&J, "a", nullptr, "v", kSet, nullptr, EMsg, nullptr));
  EXPECT_STREQ("resource manager interface not loaded", EMsg);
  EXPECT_EQ(FAILURE, KRMDirJobSignal(&J, 15, nullptr, EMsg, nullptr));
  // EMsg still holds the text of the modify call, so this also shows that the signal call replaces
  // it.
  EXPECT_STREQ("cannot signal job 'j1': no resource manager can", EMsg);
}

namespace {
// A plain function in a table slot cannot carry state, so the calls are counted in a global, which
// the test sets to zero before use.
int KRMDirJobTestStarts = 0;
int KRMDirJobTestStart(kjob_t *, char *, int *)
{
  KRMDirJobTestStarts++;
  // Differs from the SUCCESS that the fallback gives, so the result alone tells which of the two
  // ran.
  return FAILURE;
}
} // namespace

TEST_F(KRMDirJobTest, RegisteredSlotIsCalledInstead)
{
  // The braces leave the remaining slots null, and the fallback is chosen slot by slot: start
  // reaches the test function while resume still succeeds without one.
  krmdir_t D{};
  D.JobStart = KRMDirJobTestStart;
  KRMDirSet(&D);
  KRMDirJobTestStarts = 0;
  EXPECT_EQ(FAILURE, KRMDirJobStart(&J, nullptr, nullptr));
  EXPECT_EQ(1, KRMDirJobTestStarts);
  // The other job slots stay unregistered.
  EXPECT_EQ(SUCCESS, KRMDirJobResume(&J, nullptr, nullptr));
}
