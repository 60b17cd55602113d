/*
 * Feeds configuration to partitions by each route: single parameters, PARCFG attribute lines, the
 * loaded configuration text and a partition's own file. Param and List call KParProcessOConfig
 * with one value or an array, while ParCfg calls KParProcessConfig with a whole line of
 * attributes. Results are read from P1, but some parameters write to the global partition KPar[0]
 * or to KSched even when given for P1. A return of 1 does not prove that a value was stored, so
 * the tests check the field as well.
 */
#include "KParCfg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KCfg.h"
#include "KCfgLine.h"
#include "KCfgShow.h"
#include "KGMetric.h"
#include "KUKeyword.h"
#include "KMB.h"
#include "KPar.h"
#include "KParAttr.h"
#include "KSchedTestUtil.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "KQOS.h"
#include "kuvo-global.h"

namespace {

class KParCfgTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KQOSTableReset();
    KSchedReset();
    KCfgLineReset();
    KParamReset();
    // The parameter list is rebuilt after the reset above, before a test looks up its first
    // parameter.
    KUBuildPList(KCfg, KParam);
    KSched.Time = 1700000000;
    KSched.Iteration = -1;
    KSched.SharedPtIndex = -1;
    ASSERT_EQ(SUCCESS, KParAdd("ALL", nullptr));
    ASSERT_EQ(SUCCESS, KParAdd("p1", &P1));
  }
  void TearDown() override
  {
    KParReset();
    KMBFree(&KSched.MB, TRUE);
    KSchedReset();
  }

  // V is a writable copy, since the parser takes a char * and a string literal must not be
  // modified. IVal carries the number for parameters that are read as integers.
  int Param(kpar_t *P, KCfgParamEnum I, const char *Value, int IVal = 0)
  {
    std::string V = Value;
    return KParProcessOConfig(P, I, IVal, 0.0, V.data(), nullptr);
  }

  // Builds the null-terminated array the parser expects. The pointers refer to the strings in
  // Items, which therefore has to outlive the call and must not be resized after the loop.
  int List(kpar_t *P, KCfgParamEnum I, std::vector<std::string> Items)
  {
    std::vector<char *> A;
    for (std::string &S : Items)
      A.push_back(S.data());
    A.push_back(nullptr);
    return KParProcessOConfig(P, I, 0, 0.0, nullptr, A.data());
  }

  int ParCfg(kpar_t *P, const char *Value)
  {
    std::string V = Value;
    return KParProcessConfig(P, nullptr, V.data());
  }

  // Walks the partition's linked messages and matches a part of the text, so a test need not know
  // the full wording.
  bool HasMessage(const kpar_t *P, const char *Text)
  {
    for (kmb_t *M = P->MB; M != nullptr; M = M->Next)
      if (M->Data != nullptr && strstr(M->Data, Text) != nullptr)
        return true;
    return false;
  }

  kpar_t *P1 = nullptr;
};

} // namespace

TEST_F(KParCfgTest, BackfillPolicyNamesAndBooleans)
{
  struct Row { const char *Value; KBFPolicyEnum Want; };
  const Row Rows[] = {{"BESTFIT", kbfBestFit}, {"NONE", kbfNONE}, {"greedy", kbfGreedy},
                      {"off", kbfNONE},        {"PREEMPT", kbfPreempt}, {"none", kbfPreempt},
                      {"whatever", kbfPreempt}};
  // The rows share one partition and their order matters: the last two values are not recognised
  // and keep the PREEMPT set just before them. "off" counts as a boolean and gives kbfNONE, while
  // lower-case "none" does not.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Value);
    ASSERT_EQ(1, Param(P1, kcoBFPolicy, R.Value));
    EXPECT_EQ(R.Want, P1->BFPolicy);
  }
}

TEST_F(KParCfgTest, RefusesOutsideItsRange)
{
  EXPECT_EQ(0, Param(nullptr, kcoBFPolicy, "BESTFIT"));
  // These parameters are not handled at partition level; 0 reports that, unlike a handled
  // parameter with an unusable value, which returns 1.
  EXPECT_EQ(0, Param(P1, kcoServWeight, "3"));
  EXPECT_EQ(0, Param(P1, kcoAggregateNodeActions, "3"));
  EXPECT_EQ(0, Param(P1, kcoBlockList, "x"));
}

TEST_F(KParCfgTest, ReservationPolicyDefaultIsRefused)
{
  KRsvPolicyEnum Before = P1->RsvPolicy;
  EXPECT_EQ(1, Param(P1, kcoReservationPolicy, "DEFAULT"));
  EXPECT_EQ(Before, P1->RsvPolicy);
  EXPECT_EQ(1, Param(P1, kcoReservationPolicy, "never"));
  EXPECT_EQ(krpNever, P1->RsvPolicy);
}

TEST_F(KParCfgTest, NodeSetDelayThenOptional)
{
  ASSERT_EQ(1, Param(P1, kcoNodeSetDelay, "00:05:00"));
  EXPECT_EQ(300, P1->NodeSetDelay);
  // Checked between the two calls, while just the delay has been given: a delay alone leaves the
  // node set mandatory.
  EXPECT_EQ(FALSE, P1->NodeSetIsOptional);
  ASSERT_EQ(1, Param(P1, kcoNodeSetIsOptional, "true"));
  EXPECT_EQ(TRUE, P1->NodeSetIsOptional);
}

TEST_F(KParCfgTest, GlobalEffectsOfPartitionLines)
{
  // Given for P1 but stored on the global partition. Choosing ROUNDROBIN also fixes the four
  // weights, here 0 and 0, then 1 and 1.
  ASSERT_EQ(1, Param(P1, kcoParAllocationPolicy, "ROUNDROBIN"));
  EXPECT_EQ(kpapRoundRobin, KPar[0].PAllocPolicy);
  EXPECT_EQ(0.0, KPar[0].QTWeight);
  EXPECT_EQ(0.0, KPar[0].NPWeight);
  EXPECT_EQ(1.0, KPar[0].ATWeight);
  EXPECT_EQ(1.0, KPar[0].SJWeight);

  // The limit arrives as the integer argument with empty text. It sets both the hard and the soft
  // limit on KPar[0] and leaves P1's own policy alone.
  ASSERT_EQ(1, Param(P1, kcoSystemMaxProcPerJob, "", 64));
  ASSERT_NE(nullptr, KPar[0].L.JobPolicy);
  EXPECT_EQ(64, KPar[0].L.JobPolicy->HLimit[kptMaxProc][0]);
  EXPECT_EQ(64, KPar[0].L.JobPolicy->SLimit[kptMaxProc][0]);
  EXPECT_NE(64, P1->L.JobPolicy->HLimit[kptMaxProc][0]);

  ASSERT_EQ(1, Param(P1, kcoRsvTimeDepth, "2:00:00"));
  EXPECT_EQ(7200UL, KSched.RsvTimeDepth);
}

TEST_F(KParCfgTest, ValueShapes)
{
  // One array item may hold several names: the comma is split, giving bits 2 and 3.
  ASSERT_EQ(1, List(P1, kcoJobNodeMatchPolicy, {"EXACTNODE,EXACTPROC"}));
  EXPECT_TRUE(bmisset(&P1->JobNodeMatchBM, 2));
  EXPECT_TRUE(bmisset(&P1->JobNodeMatchBM, 3));
  EXPECT_FALSE(bmisset(&P1->JobNodeMatchBM, 4));

  // A negative multiplier is stored as 0.0 and does not stop the rest of the list from being read.
  ASSERT_EQ(1, Param(P1, kcoResourceLimitMultiplier, "PROC:-2,MEM:1.5"));
  EXPECT_EQ(0.0, P1->ResourceLimitMultiplier[krlProc]);
  EXPECT_EQ(1.5, P1->ResourceLimitMultiplier[krlMem]);

  // The trailing '^' is a switch, not part of the number: it turns on the restricted flag and 30
  // is stored.
  ASSERT_EQ(1, Param(P1, kcoReservationRetryTime, "30^"));
  EXPECT_EQ(TRUE, P1->RestrictedRsvRetryTime);
  EXPECT_EQ(30UL, P1->RsvRetryTime);

  // A suffix picks how the target is read: '+' a floor, '-' a ceiling, none a plain target. The
  // second call shows that a missing suffix resets the mode left by the first.
  ASSERT_EQ(1, Param(P1, kcoPriorityTargetDuration, "1:00:00+"));
  EXPECT_EQ(kfstFloor, P1->PTDurationTargetMode);
  ASSERT_EQ(1, Param(P1, kcoPriorityTargetDuration, "600"));
  EXPECT_EQ(kfstTarget, P1->PTDurationTargetMode);
  EXPECT_EQ(600UL, P1->PriorityTargetDuration);

  ASSERT_EQ(1, Param(P1, kcoPriorityTargetProcCount, "40-"));
  EXPECT_EQ(40, P1->PriorityTargetProcCount);
  EXPECT_EQ(kfstCeiling, P1->PTProcCountTargetMode);
  // A percentage is not taken as a processor count: the call returns 1 and the 40 from before
  // remains.
  ASSERT_EQ(1, Param(P1, kcoPriorityTargetProcCount, "50%"));
  EXPECT_EQ(40, P1->PriorityTargetProcCount);

  // The first time is for administrators, the second for jobs: 1:00 is 60 seconds and 2:00 is 120.
  ASSERT_EQ(1, Param(P1, kcoMinAdminSTime, "1:00,2:00"));
  EXPECT_EQ(60, P1->AdminMinSTime);
  EXPECT_EQ(120, P1->JobMinSTime);
}

TEST_F(KParCfgTest, NodeSetListReplacesFromTheStart)
{
  ASSERT_EQ(1, List(P1, kcoNodeSetList, {"a", "b", "c"}));
  // Items are written from slot 0 without clearing the slots behind them, so "d" replaces just
  // "a". An empty list sets slot 0 to null.
  ASSERT_EQ(1, List(P1, kcoNodeSetList, {"d"}));
  EXPECT_STREQ("d", P1->NodeSetList[0]);
  EXPECT_STREQ("b", P1->NodeSetList[1]);
  EXPECT_STREQ("c", P1->NodeSetList[2]);
  ASSERT_EQ(1, List(P1, kcoNodeSetList, {}));
  EXPECT_EQ(nullptr, P1->NodeSetList[0]);
}

TEST_F(KParCfgTest, ParCfgFlagsReplaceEarlierFlags)
{
  // Set beforehand to show that FLAGS= assigns the whole set and does not add to it.
  bmset(&P1->Flags, kpfSharedMem);
  ASSERT_EQ(1, ParCfg(P1, "FLAGS=UseTTC,DestroyIfEmpty"));
  EXPECT_TRUE(bmisset(&P1->Flags, kpfUseTTC));
  EXPECT_TRUE(bmisset(&P1->Flags, kpfDestroyIfEmpty));
  EXPECT_FALSE(bmisset(&P1->Flags, kpfSharedMem));
}

TEST_F(KParCfgTest, ParCfgRefusesWhatItCannotSetAndGoesOn)
{
  // Refused and unknown attributes are recorded as messages on the partition, and reading
  // continues: the last attribute on the line is still applied.
  ASSERT_EQ(1, ParCfg(P1, "ARCH=x86 WATTCHARGERATE=0.5 BOGUS=1 NODECHARGERATE=2.5"));
  EXPECT_TRUE(HasMessage(P1, "attribute ARCH not configurable"));
  EXPECT_TRUE(HasMessage(P1, "attribute WATTCHARGERATE not configurable"));
  EXPECT_TRUE(HasMessage(P1, "unknown attribute 'BOGUS=1' specified"));
  EXPECT_EQ(0.0, P1->WattChargeRate);
  EXPECT_EQ(2.5, P1->DefNodeChargeRate);

  // The same rate is accepted as a parameter of its own, though not inside a PARCFG line.
  ASSERT_EQ(1, Param(P1, kcoWattChargeRate, "0.5"));
  EXPECT_EQ(0.5, P1->WattChargeRate);
  EXPECT_EQ(0, ParCfg(P1, ""));
  EXPECT_EQ(0, ParCfg(nullptr, "USETTC=true"));
}

TEST_F(KParCfgTest, LoadConfigAppliesOnlyThisPartitionsLines)
{
  // An array, not a pointer to a literal, because the loader takes writable text. The p2 line
  // would turn 120 into 999 if names were not compared.
  char Text[] = "PARCFG[p1] NODEPOWERONDURATION=120\n"
                "PARCFG[p2] NODEPOWERONDURATION=999\n"
                "PARCFG[p1] USETTC=true\n";
  ASSERT_EQ(SUCCESS, KParLoadConfig(P1, Text));
  EXPECT_EQ(120, P1->NodePowerOnDuration);
  EXPECT_TRUE(bmisset(&P1->Flags, kpfUseTTC));
  EXPECT_EQ(FAILURE, KParLoadConfig(nullptr, Text));
  EXPECT_EQ(FAILURE, KParLoadConfig(P1, nullptr)); // no text loaded
}

TEST_F(KParCfgTest, NewPartitionReadsItsLinesFromTheLoadedText)
{
  char Text[] = "PARCFG[p3] DEFAULTNODEACTIVEWATTS=250\n";
  // Must be in place before KParAdd, which applies the matching PARCFG lines itself while creating
  // the partition.
  KUStrDup(&KSched.ConfigBuffer, Text);
  kpar_t *P3 = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("p3", &P3));
  EXPECT_EQ(250.0, P3->DefNodeActiveWatts);
}

TEST_F(KParCfgTest, RestrictedSetHoldsWeightsOnly)
{
  kbitmap_t G, C, Q;
  // A bit set in advance shows that the function clears the maps it is given and does not merely
  // add to them.
  bmset(&Q, 3);
  ASSERT_EQ(1, KParSetupRestrictedCfgBMs(&G, &C, &Q, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(bmisset(&G, kcoQueueTimeWeight));
  EXPECT_TRUE(bmisset(&G, kcoFSInterval));
  EXPECT_TRUE(bmisset(&G, kcoOLDDirectSpecWeight));
  EXPECT_FALSE(bmisset(&G, kcoAttrCap));
  EXPECT_FALSE(bmisset(&G, kcoBFPolicy));
  EXPECT_TRUE(bmisclear(&Q));
}

TEST_F(KParCfgTest, OwnFileAppliesOnlyRestrictedParameters)
{
  kschedtest::TempDir D;
  std::string Path = D.Path + "/p1.cfg";
  kschedtest::WriteFile(Path, "BACKFILLPOLICY GREEDY\nQUEUETIMEWEIGHT 10\nBACKFILLDEPTH 77\n");
  ASSERT_EQ(1, KParSetAttr(P1, kpaConfigFile, (void **)Path.c_str(), kdfString, kSet));
  EXPECT_STREQ(Path.c_str(), P1->ConfigFile);
  // Backfill settings are outside the restricted set, so the file's GREEDY and 77 leave the policy
  // and depth as they were.
  EXPECT_EQ(kbfFirstFit, P1->BFPolicy);
  EXPECT_EQ(0, P1->BFDepth);

  std::string Text = "BACKFILLDEPTH 5\n";
  // Text passed directly is used in place of the file and obeys the same restriction. Skipping a
  // parameter still counts as success.
  EXPECT_EQ(1, KParLoadConfigFile(P1, &Text));
  EXPECT_EQ(0, P1->BFDepth);
  std::string Empty;
  EXPECT_EQ(FAILURE, KParLoadConfigFile(P1, &Empty));
  EXPECT_EQ(FAILURE, KParLoadConfigFile(nullptr, &Text));
  // With neither text nor a file name there is nothing to read, which is a failure.
  KUFree(&P1->ConfigFile);
  EXPECT_EQ(FAILURE, KParLoadConfigFile(P1, nullptr));
}

TEST_F(KParCfgTest, ParCfgMetricIndexNamesTheMetric)
{
  // This fixture does not reset metric names, so the test does it on both sides and frees the
  // partition's metrics itself.
  KGMetricReset();
  ASSERT_EQ(1, ParCfg(P1, "GMETRIC[temp]=20.5"));
  std::string Out;
  ASSERT_EQ(1, KParAToString(P1, kpaGMetric, Out, nullptr));
  EXPECT_EQ("temp:20.50", Out);
  KGMetricFree(&P1->GMetric);
  KGMetricReset();
}
