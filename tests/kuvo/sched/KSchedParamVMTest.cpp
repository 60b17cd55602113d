/*
 * Checks the virtual machine and green pool parameters as they pass through KSchedProcessOConfig
 * into KSched and its default node. Simple one-value lines are table rows run by the shared
 * ExpectFieldRows, while lines that set several fields, depend on the clock or write to the
 * default node have their own tests. The fixture extends the shared one with a default node and
 * cleared generic metrics.
 */
#include "KSchedParamVM.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KSchedParamTestUtil.h"
#include "KUBitmap.h"
#include "kuvo-global.h"

namespace {

class KSchedParamVMTest : public KSchedParamFixture {
 protected:
  void SetUp() override
  {
    // The base resets KSched, so it has to run before DefaultN is stored there.
    KSchedParamFixture::SetUp();
    KGMetricReset();
    // The overcommit line writes its thresholds into this node, so it must exist before a test
    // applies one. The fixture owns it.
    KSched.DefaultN = new knode_t{};
  }
  void TearDown() override
  {
    // Freed and nulled before the base TearDown resets KSched, while the pointer is still at hand
    // and so that no stale one remains.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    KGMetricReset();
    KSchedParamFixture::TearDown();
  }
};

} // namespace

TEST_F(KSchedParamVMTest, LinesSetTheirFields)
{
  // Rows run in order on one KSched with no reset between them, and some depend on that. "static
  // VMs unknown keeps" wants the 1 stored by the row before it, whereas an unknown stale action
  // replaces the earlier 3 with 0 and an unknown green interval replaces 2 with 3. Unknown words
  // still return SUCCESS and mark the parameter. Times are read from the right: "10:00" is 10 * 60
  // = 600 seconds and "1:00:00" is 3600.
  const KSchedFieldRow Rows[] = {
    {"tracking off", kcoVMTracking, "FALSE", 0, 0.0, [] { return std::to_string(KSched.VMTracking); }, "0"},
    {"migration off", kcoAllowVMMigration, "FALSE", 0, 0.0, [] { return std::to_string(KSched.AllowVMMigration); }, "0"},
    {"zero-load nodes", kcoVMMigrateToZeroLoadNodes, "TRUE", 0, 0.0, [] { return std::to_string(KSched.MigrateToZeroLoadNodes); }, "1"},
    {"load by VM sum", kcoVMCalculateLoadByVMSum, "TRUE", 0, 0.0, [] { return std::to_string(KSched.VMCalculateLoadByVMSum); }, "1"},
    {"destroy", kcoEnableVMDestroy, "TRUE", 0, 0.0, [] { return std::to_string(KSched.EnableVMDestroy); }, "1"},
    {"swap", kcoEnableVMSwap, "TRUE", 0, 0.0, [] { return std::to_string(KSched.EnableVMSwap); }, "1"},
    {"VLAN features", kcoAssignVLANFeatures, "TRUE", 0, 0.0, [] { return std::to_string(KSched.AssignVLANFeatures); }, "1"},
    {"create throttle", kcoVMCreateThrottle, "", 5, 0.0, [] { return std::to_string(KSched.VMCreateThrottle); }, "5"},
    {"migrate throttle", kcoVMMigrateThrottle, "", 2, 0.0, [] { return std::to_string(KSched.VMMigrateThrottle); }, "2"},
    {"completed purge", kcoVMCPurgeTime, "10:00", 0, 0.0, [] { return std::to_string(KSched.VMCPurgeTime); }, "600"},
    {"stale time", kcoVMStaleTime, "1:00:00", 0, 0.0, [] { return std::to_string(KSched.VMStaleTime); }, "3600"},
    {"stale action", kcoVMStaleAction, "destroy", 0, 0.0, [] { return std::to_string(KSched.VMStaleAction); }, "3"},
    {"stale action unknown", kcoVMStaleAction, "wait", 0, 0.0, [] { return std::to_string(KSched.VMStaleAction); }, "0"},
    {"ready value", kcoVMProvisionStatusReadyValue, "READY", 0, 0.0, [] { return KSched.VMProvisionStatusReady; }, "READY"},
    {"idle power", kcoNodeIdlePowerThreshold, "15:00", 0, 0.0, [] { return std::to_string(KSched.NodeIdlePowerThreshold); }, "900"},
    {"green interval", kcoGreenPoolEvaluationInterval, "hour", 0, 0.0, [] { return std::to_string(KSched.GreenPoolEvalInterval); }, "2"},
    {"green interval unknown", kcoGreenPoolEvaluationInterval, "fortnight", 0, 0.0, [] { return std::to_string(KSched.GreenPoolEvalInterval); }, "3"},
    {"standby pool", kcoMaxGreenStandbyPoolSize, "", 4, 0.0, [] { return std::to_string(KSched.MaxGreenStandbyPoolSize); }, "4"},
    {"minimum op delay", kcoVMMinOpDelay, "2:00", 0, 0.0, [] { return std::to_string(KSched.MinVMOpDelay); }, "120"},
    {"static VMs", kcoVMsAreStatic, "TRUE", 0, 0.0, [] { return std::to_string(KSched.VMsAreStatic); }, "1"},
    {"static VMs unknown keeps", kcoVMsAreStatic, "sometimes", 0, 0.0, [] { return std::to_string(KSched.VMsAreStatic); }, "1"},
    {"static VMs off", kcoVMsAreStatic, "no", 0, 0.0, [] { return std::to_string(KSched.VMsAreStatic); }, "0"},
  };
  ExpectFieldRows(Rows);
}

TEST_F(KSchedParamVMTest, MigrationPolicyTokensTurnOnTheirMigrations)
{
  struct Row { const char *Value; kbool_t Consolidation, Overcommit; };
  // The token "performance" turns on overcommit migration. Each line replaces both flags rather
  // than adding to them: "overcommit" has to clear the consolidation flag left by the first row,
  // and the last row clears both. Without a comma the joined word turns on consolidation alone.
  const Row Rows[] = {
    {"performance,consolidation", TRUE, TRUE},
    {"overcommit", FALSE, TRUE},
    {"CONSOLIDATIONOVERCOMMIT", TRUE, FALSE},
    {"nothing useful", FALSE, FALSE},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    ASSERT_EQ(SUCCESS, Apply(kcoVMMigrationPolicy, R.Value));
    EXPECT_EQ(R.Consolidation, KSched.RunVMConsolidationMigration);
    EXPECT_EQ(R.Overcommit, KSched.RunVMOvercommitMigration);
  }
}

TEST_F(KSchedParamVMTest, CheckTimesCountTheNextCheckFromTheClock)
{
  // Moved off the fixture's start time, so that a next check counted from any other moment would
  // show.
  KSched.Time = 1700000500;
  ASSERT_EQ(SUCCESS, Apply(kcoNodeVMFeatureCheckTime, "10:00"));
  EXPECT_EQ(600, KSched.NodeVMFeatureCheckTime);
  // The next check is the clock plus the interval: 1700000500 + 600 = 1700001100.
  EXPECT_EQ(1700001100, KSched.NodeVMFeatureNextCheck);
  ASSERT_EQ(SUCCESS, Apply(kcoNodeVMReqAttrCheckTime, "30"));
  EXPECT_EQ(30, KSched.NodeVMReqAttrCheckTime);
  EXPECT_EQ(1700000530, KSched.NodeVMReqAttrNextCheck);
  EXPECT_EQ(FAILURE, Apply(kcoNodeVMReqAttrCheckTime, "later"));
  // A value that is not a time is refused before the schedule is touched, so the check set by the
  // "30" line stands.
  EXPECT_EQ(1700000530, KSched.NodeVMReqAttrNextCheck);
}

TEST_F(KSchedParamVMTest, DisablingVMDecisionsRecordsTheEventsOthersDecide)
{
  ASSERT_EQ(SUCCESS, Apply(kcoDisableVMDecisions, "FALSE"));
  // FALSE must add no events. This also proves the list is empty beforehand, so the bits found
  // below come from the TRUE line.
  EXPECT_TRUE(bmisclear(&KSched.RecordEventList));
  ASSERT_EQ(SUCCESS, Apply(kcoDisableVMDecisions, "TRUE"));
  EXPECT_EQ(TRUE, KSched.DisableVMDecisions);
  for (int E : {krelNodePowerOff, krelNodePowerOn, krelNodeProvision, krelVMMigrate}) {
    SCOPED_TRACE(E);
    EXPECT_TRUE(bmisset(&KSched.RecordEventList, E));
  }
  // An event outside the four must stay clear, which rules out a line that simply sets the whole
  // list.
  EXPECT_FALSE(bmisset(&KSched.RecordEventList, krelJobStart));
}

TEST_F(KSchedParamVMTest, OvercommitThresholdsGoToTheDefaultNode)
{
  ASSERT_EQ(SUCCESS, Apply(kcoVMOCThreshold, "PROC:0.75,MEM:0.5"));
  // The vector has one entry per resource limit type, so it can be indexed by the krl values. The
  // size is asserted first because reading an empty vector would be undefined.
  ASSERT_EQ((size_t)krlLAST, KSched.DefaultN->ResOvercommitThreshold.size());
  EXPECT_DOUBLE_EQ(0.75, KSched.DefaultN->ResOvercommitThreshold[krlProc]);
  EXPECT_DOUBLE_EQ(0.5, KSched.DefaultN->ResOvercommitThreshold[krlMem]);
  // A new line starts from fresh thresholds.
  ASSERT_EQ(SUCCESS, Apply(kcoVMOCThreshold, "MEM:0.25"));
  // PROC is missing from the second line, so its 0.75 falls back to 0.0 instead of lingering.
  EXPECT_DOUBLE_EQ(0.0, KSched.DefaultN->ResOvercommitThreshold[krlProc]);
  EXPECT_DOUBLE_EQ(0.25, KSched.DefaultN->ResOvercommitThreshold[krlMem]);
}
