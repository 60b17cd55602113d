/*
 * Checks the parameters that act on a job during and after its run: deferral, holds, purge times,
 * overrun limits, failure and dependency policies, and migration. Simple ones are run as table
 * rows; overruns, node failure actions and malformed durations have their own tests, since there
 * the outcome depends on what was stored before. Each test applies text or numbers through the
 * fixture and then reads the global KSched.
 */
#include "KSchedParamLife.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KSchedParamTestUtil.h"
#include "kuvo-global.h"

namespace {

class KSchedParamLifeTest : public KSchedParamFixture {};

// Every field a test may read, as text, so that rows compare one way.
std::string Fields()
{
  char B[512];
  // Combines the soft limit, the hard limit and the percentage in one text, such as "S300 H600
  // P0.100". A row can then show at once which of the three changed and which stayed. The
  // percentage is kept as a fraction, so 10% prints as 0.100.
  snprintf(B, sizeof(B), "S%ld H%ld P%.3f", KSched.JobSMaxOverrun, KSched.JobHMaxOverrun,
           KSched.JobPercentOverrun);
  return B;
}

} // namespace

TEST_F(KSchedParamLifeTest, LinesSetTheirFields)
{
  // Unknown words are not handled alike, and the rows pin down each case. A wrong violation action
  // or migrate policy keeps the earlier value (2 and 4), while a wrong depend failure policy falls
  // back to 1. The missing dependency and deadline policies match exact case only, so "cancel" and
  // "hold" give 0. A purge time of "-1" becomes 200000000, which serves as never, whereas "0"
  // stays 0. The instant stage switch has no field of its own here: it writes JobMigratePolicy, 2
  // for TRUE and 3 for FALSE.
  const KSchedFieldRow Rows[] = {
    {"defer time", kcoDeferTime, "1:00:00", 0, 0, [] { return std::to_string(KSched.DeferTime); }, "3600"},
    {"defer count", kcoDeferCount, "", 5, 0, [] { return std::to_string(KSched.DeferCount); }, "5"},
    {"defer start count", kcoDeferStartCount, "", 2, 0, [] { return std::to_string(KSched.DeferStartCount); }, "2"},
    {"batch holds", kcoDisableBatchHolds, "TRUE", 0, 0, [] { return std::to_string(KSched.DisableBatchHolds); }, "1"},
    {"no resource holds", kcoNoJobHoldNoResources, "TRUE", 0, 0, [] { return std::to_string(KSched.NoJobHoldNoResources); }, "1"},
    {"hold time", kcoJobMaxHoldTime, "10:00", 0, 0, [] { return std::to_string(KSched.MaxJobHoldTime); }, "600"},
    {"interactive held jobs", kcoDontCancelInteractiveHJobs, "TRUE", 0, 0, [] { return std::to_string(KSched.DontCancelInteractiveHJobs); }, "1"},
    {"purge never", kcoJobPurgeTime, "-1", 0, 0, [] { return std::to_string(KSched.JobPurgeTime); }, "200000000"},
    {"purge now", kcoJobPurgeTime, "0", 0, 0, [] { return std::to_string(KSched.JobPurgeTime); }, "0"},
    {"completed purge", kcoJobCPurgeTime, "2:00", 0, 0, [] { return std::to_string(KSched.JobCPurgeTime) + "/" + std::to_string(KSched.JobCPurgeTimeSpecified); }, "120/1"},
    {"violation action", kcoWCViolationAction, "preempt", 0, 0, [] { return std::to_string(KSched.WCViolAction); }, "2"},
    {"violation action unknown keeps", kcoWCViolationAction, "explode", 0, 0, [] { return std::to_string(KSched.WCViolAction); }, "2"},
    {"failure duration", kcoJobActionOnNodeFailureDuration, "", 300, 0, [] { return std::to_string(KSched.ARFDuration); }, "300"},
    {"retry count", kcoJobFailRetryCount, "", 3, 0, [] { return std::to_string(KSched.JobFailRetryCount); }, "3"},
    {"exit code sample", kcoJobCCodeFailSampleSize, "", 10, 0, [] { return std::to_string(KSched.JobCCodeFailSampleSize); }, "10"},
    {"reservation retry", kcoJobRsvRetryInterval, "30", 0, 0, [] { return std::to_string(KSched.JobRsvRetryInterval); }, "30"},
    {"extend start wall time", kcoJobExtendStartWallTime, "TRUE", 0, 0, [] { return std::to_string(KSched.JobExtendStartWallTime); }, "1"},
    {"depend failure cancel", kcoDependFailurePolicy, "cancel", 0, 0, [] { return std::to_string(KSched.DependFailPolicy); }, "2"},
    {"depend failure unknown holds", kcoDependFailurePolicy, "shrug", 0, 0, [] { return std::to_string(KSched.DependFailPolicy); }, "1"},
    {"missing dependency exact", kcoMissingDependencyAction, "CANCEL", 0, 0, [] { return std::to_string(KSched.MissingDependencyAction); }, "2"},
    {"missing dependency lower case", kcoMissingDependencyAction, "cancel", 0, 0, [] { return std::to_string(KSched.MissingDependencyAction); }, "0"},
    {"deadline exact", kcoDeadlinePolicy, "ESCALATE", 0, 0, [] { return std::to_string(KSched.DeadlinePolicy); }, "2"},
    {"deadline lower case", kcoDeadlinePolicy, "hold", 0, 0, [] { return std::to_string(KSched.DeadlinePolicy); }, "0"},
    {"purged job failure", kcoEnableFailureForPurgedJob, "TRUE", 0, 0, [] { return std::to_string(KSched.EnableFailureForPurgedJob); }, "1"},
    {"requeue ratio", kcoRequeueRecoveryRatio, "", 0, 0.25, [] { return std::to_string(KSched.RequeueRecoveryRatio); }, "0.250000"},
    {"job-centric files", kcoFileRequestIsJobCentric, "TRUE", 0, 0, [] { return std::to_string(KSched.FileRequestIsJobCentric); }, "1"},
    {"implicit stage-out off", kcoEnableImplicitStageOut, "FALSE", 0, 0, [] { return std::to_string(KSched.EnableImplicitStageOut); }, "0"},
    {"RM data staging", kcoIgnoreRMDataStaging, "TRUE", 0, 0, [] { return std::to_string(KSched.IgnoreRMDataStaging); }, "1"},
    {"migrate policy", kcoJobMigratePolicy, "LOADBALANCE", 0, 0, [] { return std::to_string(KSched.JobMigratePolicy); }, "4"},
    {"migrate unknown keeps", kcoJobMigratePolicy, "never", 0, 0, [] { return std::to_string(KSched.JobMigratePolicy); }, "4"},
    {"instant stage", kcoInstantStage, "TRUE", 0, 0, [] { return std::to_string(KSched.JobMigratePolicy); }, "2"},
    {"instant stage off", kcoInstantStage, "FALSE", 0, 0, [] { return std::to_string(KSched.JobMigratePolicy); }, "3"},
    {"task migration", kcoDefaultTaskMigrationTime, "5:00", 0, 0, [] { return std::to_string(KSched.DefaultTaskMigrationDuration); }, "300"},
    {"migrated as idle", kcoShowMigratedJobsAsIdle, "TRUE", 0, 0, [] { return std::to_string(KSched.ShowMigratedJobsAsIdle); }, "1"},
  };
  // The rows have to run in the order given, since those marked "keeps" expect the value stored by
  // the row just before them.
  ExpectFieldRows(Rows);
}

TEST_F(KSchedParamLifeTest, MaxOverrunReadsPercentagesLimitsAndUnlimited)
{
  struct Row { const char *Name, *Value, *Want; bool Soft; };
  // Each row starts from what earlier rows left. A percentage changes only P, and 150% and 0% are
  // refused, so 0.100 stays. "5:00,10:00" becomes 300 and 600 seconds. "-1" lifts only the hard
  // limit and leaves S at 300, whereas the word "unlimited" sets both to -1. Time limits in turn
  // leave the percentage alone.
  const Row Rows[] = {
    {"percentage", "10%", "S7 H8 P0.100", false},
    {"percentage above 100 refused", "150%", "S7 H8 P0.100", false},
    {"percentage zero refused", "0%", "S7 H8 P0.100", false},
    {"soft and hard times", "5:00,10:00", "S300 H600 P0.100", true},
    {"one number for both", "300", "S300 H300 P0.100", false},
    {"unlimited hard only", "-1", "S300 H-1 P0.100", false},
    {"unlimited word", "unlimited", "S-1 H-1 P0.100", false},
  };
  // Start values that no row sets, so the percentage rows can show that the two time limits were
  // left alone.
  KSched.JobSMaxOverrun = 7;
  KSched.JobHMaxOverrun = 8;
  ASSERT_EQ(SUCCESS, Apply(kcoJobMaxOverrun, "10%"));
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Only the row with two different times may raise the flag. Clearing it here keeps that TRUE
    // out of the rows that follow.
    KSched.SoftPolicyActive = FALSE;
    // The return code is not checked, because some rows are meant to be refused; the fields show
    // the outcome for both kinds.
    Apply(kcoJobMaxOverrun, R.Value);
    EXPECT_EQ(R.Want, Fields());
    EXPECT_EQ(R.Soft ? TRUE : FALSE, KSched.SoftPolicyActive);
  }
}

TEST_F(KSchedParamLifeTest, MaxOverrunRefusesTextThatIsNoLimit)
{
  ASSERT_EQ(SUCCESS, Apply(kcoJobMaxOverrun, "60,120"));
  // The accepted line above counted as given. Resetting the mark lets the last check show that
  // neither refused line sets it again.
  KSched.ParamSpecified[kcoJobMaxOverrun] = 0;
  // The first half is a valid number, but the second is not, so the pair is refused as a whole and
  // the hard limit stays at 120.
  EXPECT_EQ(FAILURE, Apply(kcoJobMaxOverrun, "60,lots"));
  EXPECT_EQ(FAILURE, Apply(kcoJobMaxOverrun, "x%"));
  EXPECT_EQ("S60 H120 P0.000", Fields());
  EXPECT_EQ(0, KSched.ParamSpecified[kcoJobMaxOverrun]);
}

// Two parameters write the same policy field. A trailing star is cut off before the word is
// matched, so "requeue*" gives 6 and also raises ARFOnMasterTaskOnly. "HOLD" has no star, yet the
// flag stays TRUE, so a later line cannot undo it.
TEST_F(KSchedParamLifeTest, NodeFailureActionTakesTheMasterTaskStarThatIsNeverCleared)
{
  ASSERT_EQ(SUCCESS, Apply(kcoJobActionOnNodeFailure, "requeue*"));
  EXPECT_EQ(6, KSched.ARFPolicy); // REQUEUE
  EXPECT_EQ(TRUE, KSched.ARFOnMasterTaskOnly);
  ASSERT_EQ(SUCCESS, Apply(kcoAllocResFailPolicy, "HOLD"));
  EXPECT_EQ(3, KSched.ARFPolicy);
  EXPECT_EQ(TRUE, KSched.ARFOnMasterTaskOnly);
  ASSERT_EQ(SUCCESS, Apply(kcoAllocResFailPolicy, "sometimes"));
  // An unknown word resets the policy to 0; the HOLD stored before it is not kept.
  EXPECT_EQ(0, KSched.ARFPolicy);
}

TEST_F(KSchedParamLifeTest, BadDurationsAreRefusedAndKeepThePreviousValue)
{
  KSched.DeferTime = 3600;
  EXPECT_EQ(FAILURE, Apply(kcoDeferTime, "an hour"));
  EXPECT_EQ(3600, KSched.DeferTime);
  KSched.JobCPurgeTimeSpecified = FALSE;
  // The text begins like a valid time, but the part after the colon is no number. The flag saying
  // that a purge time was given may be raised only once the whole text has been read, so it has to
  // stay FALSE here.
  EXPECT_EQ(FAILURE, Apply(kcoJobCPurgeTime, "1:xx"));
  EXPECT_EQ(FALSE, KSched.JobCPurgeTimeSpecified);
}
