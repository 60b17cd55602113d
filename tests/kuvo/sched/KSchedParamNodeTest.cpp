/*
 * Applies the node-related scheduler parameters and reads back what they stored. Simple values are
 * checked by a table of rows, while list, index and registry parameters have tests of their own.
 * Results land in KSched, in the settings at KPar[0], on the default node KSched.DefaultN and in
 * the resource, metric and event tables. All of these are global, so the fixture resets them on
 * both sides of a test and must have created the default node before a parameter that writes to it
 * is applied.
 */
#include "KSchedParamNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KCred.h"
#include "KClass.h"
#include "KCredDir.h"
#include "KGEvent.h"
#include "KPar.h"
#include "KSchedParamTestUtil.h"
#include "KTestLog.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-global.h"

namespace {

// A GRESCFG reader that records what it was handed.
int GResCalls = 0;
int GResLastIndex = 0;
std::string GResLastValue;
// Installed in place of the real attribute reader. It copies the text into a std::string, so the
// checks do not depend on the caller's buffer after the call, and it reports SUCCESS so that the
// line is accepted.
int RecordGResConfig(int G, const char *V)
{
  GResCalls++;
  GResLastIndex = G;
  GResLastValue = V;
  return SUCCESS;
}

// Adds to the base fixture a partition, a default node and empty resource, metric and event
// tables. TearDown undoes this in front of the base TearDown, which runs last.
class KSchedParamNodeTest : public KSchedParamFixture {
 protected:
  void SetUp() override
  {
    KSchedParamFixture::SetUp();
    KParReset();
    kpar_t *G = nullptr;
    // The partition table is empty after the reset, and the tests read the partition-wide settings
    // at KPar[0].
    ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
    KGResReset();
    KGMetricReset();
    KGEventDescReset();
    // The fixture owns this node. The braces zero its plain members, so a test sees only what its
    // own lines set.
    KSched.DefaultN = new knode_t{};
    GResCalls = 0;
    GResLastValue.clear();
  }
  void TearDown() override
  {
    // The reader is held globally, so a recorder installed by one test must not remain in place
    // for the next.
    KSchedParamSetGResConfig(nullptr);
    // One test deletes the node itself and leaves a null pointer behind, for which delete does
    // nothing.
    delete KSched.DefaultN;
    KSched.DefaultN = nullptr;
    KGEventDescReset();
    KGMetricReset();
    KGResReset();
    KParReset();
    KSchedParamFixture::TearDown();
  }
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(KSchedParamNodeTest, LinesSetTheirFields)
{
  // A row holds a label, the parameter, its value as text, integer and double, a function that
  // reads the field back as text, and the text expected. Rows build on each other: "5I" sets the
  // iteration count and must still find the 3600 seconds stored by the row before it, so the order
  // matters. Unknown words do not keep the earlier value: "private" turns access policy 5 into 1,
  // and "wide" turns set plus 2 into 0. A drain delay of -1 is stored as 200000000, and to_string
  // prints doubles with six decimals.
  const KSchedFieldRow Rows[] = {
    {"access policy", kcoNAPolicy, "singlejob", 0, 0, [] { return std::to_string(KSched.DefaultNAccessPolicy); }, "5"},
    {"access policy unknown", kcoNAPolicy, "private", 0, 0, [] { return std::to_string(KSched.DefaultNAccessPolicy); }, "1"},
    {"affinity", kcoNodeAffinityPolicy, "positive", 0, 0, [] { return std::to_string(KSched.NAffinityPolicy); }, "1"},
    {"affinity unknown", kcoNodeAffinityPolicy, "negative", 0, 0, [] { return std::to_string(KSched.NAffinityPolicy); }, "2"},
    {"busy delay", kcoNodeBusyStateDelayTime, "1:00", 0, 0, [] { return std::to_string(KPar[0].NodeBusyStateDelayTime); }, "60"},
    {"down delay", kcoNodeDownStateDelayTime, "2:00", 0, 0, [] { return std::to_string(KPar[0].NodeDownStateDelayTime); }, "120"},
    {"drain delay", kcoNodeDrainStateDelayTime, "10:00", 0, 0, [] { return std::to_string(KPar[0].NodeDrainStateDelayTime); }, "600"},
    {"drain delay none", kcoNodeDrainStateDelayTime, "-1", 0, 0, [] { return std::to_string(KPar[0].NodeDrainStateDelayTime); }, "200000000"},
    {"untracked delay", kcoNodeUntrackedResDelayTime, "30", 0, 0, [] { return std::to_string(KPar[0].UntrackedResDelayTime); }, "30"},
    {"untracked factor", kcoNodeUntrackedLoadFactor, "", 0, 1.2, [] { return std::to_string(KPar[0].UntrackedProcFactor); }, "1.200000"},
    {"down time", kcoNodeDownTime, "5:00", 0, 0, [] { return std::to_string(KSched.NodeDownTime); }, "300"},
    {"failure reserve", kcoNodeFailureReserveTime, "3:00", 0, 0, [] { return std::to_string(KSched.NodeFailureReserveTime); }, "180"},
    {"sync time", kcoNodeSyncTime, "600", 0, 0, [] { return std::to_string(KSched.NodeSyncDeadline); }, "600"},
    {"purge time", kcoNodePurgeTime, "1:00:00", 0, 0, [] { return std::to_string(KSched.NodePurgeTime); }, "3600"},
    {"purge iterations keep the time", kcoNodePurgeTime, "5I", 0, 0, [] { return std::to_string(KSched.NodePurgeIteration) + "/" + std::to_string(KSched.NodePurgeTime); }, "5/3600"},
    {"idle purge", kcoNodeIdlePurgeTime, "90", 0, 0, [] { return std::to_string(KSched.NodeIdlePurgeTime); }, "90"},
    {"max load", kcoNodeMaxLoad, "", 0, 4.5, [] { return std::to_string(KSched.DefaultN->MaxLoad); }, "4.500000"},
    {"case-insensitive names", kcoNodeNameCaseInsensitive, "TRUE", 0, 0, [] { return std::to_string(KSched.NodeNameCaseInsensitive); }, "1"},
    {"id format", kcoNodeIDFormat, "node%04d", 0, 0, [] { return KSched.NodeIDFormat; }, "node%04d"},
    {"set plus", kcoNodeSetPlus, "spanevenly", 0, 0, [] { return std::to_string(KSched.NodeSetPlus); }, "2"},
    {"set plus unknown", kcoNodeSetPlus, "wide", 0, 0, [] { return std::to_string(KSched.NodeSetPlus); }, "0"},
    {"node type header", kcoFeatureNodeTypeHeader, "nt:", 0, 0, [] { return std::string(KSched.NodeTypeFeatureHeader); }, "nt:"},
    {"partition header", kcoFeaturePartitionHeader, "par:", 0, 0, [] { return std::string(KSched.PartitionFeatureHeader); }, "par:"},
    {"speed header", kcoFeatureProcSpeedHeader, "speed:", 0, 0, [] { return std::string(KSched.ProcSpeedFeatureHeader); }, "speed:"},
    {"rack header", kcoFeatureRackHeader, "rack:", 0, 0, [] { return std::string(KSched.RackFeatureHeader); }, "rack:"},
    {"slot header", kcoFeatureSlotHeader, "slot:", 0, 0, [] { return std::string(KSched.SlotFeatureHeader); }, "slot:"},
    {"feature to partition", kcoMapFeatureToPartition, "TRUE", 0, 0, [] { return std::to_string(KSched.MapFeatureToPartition); }, "1"},
    {"rack size", kcoDefaultRackSize, "", 32, 0, [] { return std::to_string(KSched.DefaultRackSize); }, "32"},
    {"event timeout", kcoGEventTimeout, "1:00:00", 0, 0, [] { return std::to_string(KSched.GEventTimeout); }, "3600"},
    {"utilised resources", kcoAdjustUtilizedRes, "TRUE", 0, 0, [] { return std::to_string(KSched.AdjustUtlRes); }, "1"},
    {"multi-requirement nodes", kcoAllowMultiReqNodeUse, "TRUE", 0, 0, [] { return std::to_string(KSched.AllowMultiReqNodeUse); }, "1"},
    {"aggregate actions off", kcoAggregateNodeActions, "FALSE", 0, 0, [] { return std::to_string(KSched.AggregateNodeActions); }, "0"},
    {"aggregate time", kcoAggregateNodeActionsTime, "", 45, 0, [] { return std::to_string(KSched.AggregateNodeActionsTime); }, "45"},
    {"reprovision", kcoForceNodeReprovision, "TRUE", 0, 0, [] { return std::to_string(KSched.ForceNodeReprovision); }, "1"},
    {"hide virtual nodes true changes nothing", kcoHideVirtualNodes, "TRUE", 0, 0, [] { return std::to_string(KSched.ManageTransparentVMs); }, "0"},
    {"hide virtual nodes transparent", kcoHideVirtualNodes, "Transparent", 0, 0, [] { return std::to_string(KSched.ManageTransparentVMs); }, "1"},
  };
  ExpectFieldRows(Rows);
}

TEST_F(KSchedParamNodeTest, OvercommitFactorsMarkTheirResource)
{
  ASSERT_EQ(SUCCESS, Apply(kcoNodeCPUOvercommitFactor, "", 0, 2.0));
  // The first factor sizes the vector for all resources, so that it can be indexed by resource
  // number.
  ASSERT_EQ((size_t)krlLAST, KSched.DefaultN->ResOvercommitFactor.size());
  EXPECT_EQ(2.0, KSched.DefaultN->ResOvercommitFactor[krlProc]);
  // Entry 0 is raised together with the resource's own entry, so it tells that some factor was
  // given without a search through the rest.
  EXPECT_EQ(TRUE, KSched.ResOvercommitSpecified[0]);
  EXPECT_EQ(TRUE, KSched.ResOvercommitSpecified[krlProc]);
  EXPECT_NE(TRUE, KSched.ResOvercommitSpecified[krlMem]);
  ASSERT_EQ(SUCCESS, Apply(kcoNodeMemOvercommitFactor, "", 0, 1.5));
  EXPECT_EQ(1.5, KSched.DefaultN->ResOvercommitFactor[krlMem]);
  // Setting the memory factor must not rebuild the vector and lose the processor factor.
  EXPECT_EQ(2.0, KSched.DefaultN->ResOvercommitFactor[krlProc]);
  EXPECT_EQ(TRUE, KSched.ResOvercommitSpecified[krlMem]);
}

TEST_F(KSchedParamNodeTest, DefaultNodeSettingsAreRefusedBeforeTheDefaultNodeExists)
{
  // The pointer is also cleared, both to set up the case under test and to keep TearDown from
  // deleting the node twice.
  delete KSched.DefaultN;
  KSched.DefaultN = nullptr;
  // Both parameters write to the default node, so without one they are refused instead of
  // following a null pointer.
  EXPECT_EQ(FAILURE, Apply(kcoNodeMaxLoad, "", 0, 3.0));
  EXPECT_EQ(FAILURE, Apply(kcoNodeCPUOvercommitFactor, "", 0, 2.0));
  EXPECT_EQ(0, KSched.ParamSpecified[kcoNodeMaxLoad]);
}

TEST_F(KSchedParamNodeTest, NodeCategoriesAreTrackedByCredentialGroups)
{
  // An item has the form name=category, with categories parted by ":" or ",". Case is ignored, and
  // the unknown name "bogus" is skipped without refusing the line.
  ASSERT_EQ(SUCCESS, ApplyList(kcoNodeCatCredList, {"down=HardwareFailure:SoftwareFailure",
                                                    "rsv=jobreservation,bogus"}));
  EXPECT_EQ(TRUE, KSched.NodeCatCredEnabled);
  // Groups are numbered from 1 in the order given. That leaves 0 to mean that a category belongs
  // to no group, as kncIdle shows below.
  EXPECT_EQ("down", KSched.NodeCatGroup[1]);
  EXPECT_EQ("rsv", KSched.NodeCatGroup[2]);
  EXPECT_EQ(1, KSched.NodeCatGroupIndex[kncHardwareFailure]);
  EXPECT_EQ(1, KSched.NodeCatGroupIndex[kncSoftwareFailure]);
  EXPECT_EQ(2, KSched.NodeCatGroupIndex[kncJobReservation]);
  // The group that holds the job reservation category is also remembered separately, here number
  // 2.
  EXPECT_EQ(2, KSched.TrackIdleJobRsvIndex);
  EXPECT_EQ(0, KSched.NodeCatGroupIndex[kncIdle]);
}

TEST_F(KSchedParamNodeTest, CategoryCredentialsAreTemplates)
{
  // The line creates credentials in global tables, so these are emptied here and again at the end
  // of the test.
  KCredTableReset();
  KClassTableReset();
  // One group name yields five credentials called "down": a user, a group, an account, a QOS and a
  // class.
  ASSERT_EQ(SUCCESS, ApplyList(kcoNodeCatCredList, {"down=HardwareFailure"}));
  kgcred_t *U = nullptr, *G = nullptr, *A = nullptr;
  kqos_t *Q = nullptr;
  kclass_t *C = nullptr;
  ASSERT_EQ(SUCCESS, KCredDirUserFind("down", &U));
  ASSERT_EQ(SUCCESS, KCredDirGroupFind("down", &G));
  ASSERT_EQ(SUCCESS, KCredDirAcctFind("down", &A));
  ASSERT_EQ(SUCCESS, KCredDirQOSFind("down", &Q));
  ASSERT_EQ(SUCCESS, KCredDirClassFind("down", &C));
  EXPECT_EQ(kcalTemplate, U->Role);
  EXPECT_EQ(kcalTemplate, G->Role);
  EXPECT_EQ(kcalTemplate, A->Role);
  EXPECT_EQ(kcalTemplate, Q->Role);
  EXPECT_EQ(kcalTemplate, C->Role);
  // The group table points at the very same user object, under the group's own number.
  EXPECT_EQ(U, KSched.NodeCatU[1]);
  KCredTableReset();
  KClassTableReset();
}

TEST_F(KSchedParamNodeTest, The27thCategoryNameReusesTheLastGroup)
{
  // Builds n1=Site1 to n27=Site1, one name more than there are groups.
  std::vector<std::string> Items;
  for (int I = 1; I <= 27; I++)
    Items.push_back("n" + std::to_string(I) + "=Site1");
  ASSERT_EQ(SUCCESS, ApplyList(kcoNodeCatCredList, Items));
  // n27 finds no free group and is given number 26, which keeps the name n26. The line still
  // succeeds, and Site1 ends in group 26.
  EXPECT_EQ("n26", KSched.NodeCatGroup[26]);
  EXPECT_EQ("n1", KSched.NodeCatGroup[1]);
  EXPECT_EQ(26, KSched.NodeCatGroupIndex[kncSite1]);
}

TEST_F(KSchedParamNodeTest, NodeToJobFeatureMapWritesFromTheStartAndKeepsLaterEntries)
{
  // Items and the names inside them run into one flat list: gpu in slot 0, fast in 1, big in 2 and
  // ssd in 3.
  ASSERT_EQ(SUCCESS, ApplyList(kcoNodeToJobAttrMap, {"gpu,fast", "big:ssd"}));
  EXPECT_STREQ("gpu", KSched.NodeToJobAttrMap[0]);
  EXPECT_STREQ("ssd", KSched.NodeToJobAttrMap[3]);
  // A second line writes again from slot 0 but does not clear what lies behind it, so only "gpu"
  // is replaced.
  ASSERT_EQ(SUCCESS, ApplyList(kcoNodeToJobAttrMap, {"x86"}));
  EXPECT_STREQ("x86", KSched.NodeToJobAttrMap[0]);
  EXPECT_STREQ("fast", KSched.NodeToJobAttrMap[1]);
}

TEST_F(KSchedParamNodeTest, NodeSetMaxUsageAppliesPartitionWideOrPerSet)
{
  // The set list holds plain char pointers, so the test makes its own copy of the name and remains
  // responsible for freeing it.
  char *Set = strdup("ib1");
  KPar[0].NodeSetList[0] = Set;
  KTestLog Log;
  // Capture starts before the first refusal, since both refusal messages are looked up in one go
  // at the end.
  Log.Start(9);
  // The value is a share of the set, so 1.5 is above the range and is refused.
  EXPECT_EQ(FAILURE, Apply(kcoNodeSetMaxUsage, "", 0, 1.5));
  ASSERT_EQ(SUCCESS, Apply(kcoNodeSetMaxUsage, "", 0, 0.5, "default"));
  EXPECT_EQ(0.5, KPar[0].NodeSetMaxUsage);
  // The index is compared with the names in NodeSetList. "ib1" is entry 0, so entry 0 of the
  // per-set limits is written and the partition-wide 0.5 stays.
  ASSERT_EQ(SUCCESS, Apply(kcoNodeSetMaxUsage, "", 0, 0.25, "ib1"));
  EXPECT_EQ(0.25, KPar[0].NodeSetListMaxUsage[0]);
  EXPECT_EQ(1, KPar[0].NodeSetMaxUsageSet);
  EXPECT_EQ(0.5, KPar[0].NodeSetMaxUsage);
  // An index that is neither "default" nor a known set is refused.
  EXPECT_EQ(FAILURE, Apply(kcoNodeSetMaxUsage, "", 0, 0.75, "ib9"));
  // Without an index the value applies to the whole partition, just as with "default".
  ASSERT_EQ(SUCCESS, Apply(kcoNodeSetMaxUsage, "", 0, 0.9));
  EXPECT_EQ(0.9, KPar[0].NodeSetMaxUsage);
  std::string Text = Log.Text();
  EXPECT_NE(std::string::npos, Text.find("Ignoring incorrect NODESETMAXUSAGE value '1.5'."));
  EXPECT_NE(std::string::npos, Text.find("The node set type specified (ib9) is not valid."));
  // The entry is cleared before the name is freed, so the partition reset in TearDown cannot meet
  // a dangling pointer.
  KPar[0].NodeSetList[0] = nullptr;
  free(Set);
}

TEST_F(KSchedParamNodeTest, NestedNodeSetsAppendLevelsAndRequireFeatureSets)
{
  // Starts at 1 so that the check below can show the line turning it off.
  KPar[0].NodeSetIsOptional = 1;
  // ":" parts the levels and "|" the names within a level. The empty level in "c::d" ends the
  // list, so "d" is dropped and two levels remain.
  ASSERT_EQ(SUCCESS, Apply(kcoNestedNodeSet, "a|b:c::d"));
  ASSERT_EQ(2u, KSched.NestedNodeSet.size());
  EXPECT_EQ((Names{"a", "b"}), KSched.NestedNodeSet[0]);
  EXPECT_EQ((Names{"c"}), KSched.NestedNodeSet[1]);
  EXPECT_EQ(krssOneOf, KPar[0].NodeSetPolicy);
  EXPECT_EQ(krstFeature, KPar[0].NodeSetAttribute);
  EXPECT_EQ(0, KPar[0].NodeSetIsOptional);
  // A further line adds its levels behind the existing ones, so "e" becomes the third.
  ASSERT_EQ(SUCCESS, Apply(kcoNestedNodeSet, "e"));
  ASSERT_EQ(3u, KSched.NestedNodeSet.size());
  EXPECT_EQ((Names{"e"}), KSched.NestedNodeSet[2]);
}

TEST_F(KSchedParamNodeTest, GResConfigRegistersTheResourceAndHandsOverItsAttributes)
{
  KSchedParamSetGResConfig(RecordGResConfig);
  ASSERT_EQ(SUCCESS, Apply(kcoGResCfg, "type=license", 0, 0.0, "matlab"));
  // The resource name comes from the index of the line. Looking it up with kVerify does not add
  // it, and 0 stands for not found, so a result above 0 proves that the line registered it.
  int G = KUMAGetIndex(keGRes, "matlab", kVerify);
  ASSERT_GT(G, 0);
  EXPECT_EQ(1, GResCalls);
  EXPECT_EQ(G, GResLastIndex);
  // The attribute text reaches the reader as written; splitting it up is left to that reader.
  EXPECT_EQ("type=license", GResLastValue);
  // An empty value registers nothing.
  ASSERT_EQ(SUCCESS, Apply(kcoGResCfg, "", 0, 0.0, "other"));
  EXPECT_EQ(0, KUMAGetIndex(keGRes, "other", kVerify));
  EXPECT_EQ(1, GResCalls);
}

TEST_F(KSchedParamNodeTest, GResToJobAttrMarksEachResource)
{
  // Names may share an item or come in separate ones, and resources not known before are
  // registered on the way.
  ASSERT_EQ(SUCCESS, ApplyList(kcoGResToJobAttr, {"gpu,fpga", "tape"}));
  for (const char *N : {"gpu", "fpga", "tape"}) {
    SCOPED_TRACE(N);
    int G = KUMAGetIndex(keGRes, N, kVerify);
    ASSERT_GT(G, 0);
    EXPECT_EQ(1, KGRes.GRes[G]->JobAttrMap);
  }
}

TEST_F(KSchedParamNodeTest, EventDescriptionReadsActionsReArmCountAndSeverity)
{
  // The unknown action "bogus" and the severity of 7 do not refuse the line; the other settings
  // still apply. A path after "execute:" is stored as the detail of that action.
  ASSERT_EQ(SUCCESS, ApplyList(kcoGEventCfg, {"action=notify,execute:/bin/fix.sh,bogus",
                                              "rearm=5:00", "ecount=3", "severity=7"},
                               "diskfull"));
  kgevent_desc_t *D = nullptr;
  ASSERT_EQ(SUCCESS, KGEventGetDescInfo("diskfull", &D));
  EXPECT_TRUE(bmisset(&D->GEventAction, kgeaNotify));
  EXPECT_TRUE(bmisset(&D->GEventAction, kgeaExecute));
  EXPECT_FALSE(bmisset(&D->GEventAction, kgeaOff));
  EXPECT_EQ("/bin/fix.sh", D->GEventActionDetails[kgeaExecute]);
  // "5:00" is minutes and seconds, 5 * 60 = 300.
  EXPECT_EQ(300u, D->GEventReArm);
  EXPECT_EQ(3, D->GEventAThreshold);
  // The severity of 7 was not taken over, while the 3 given by the next line is.
  EXPECT_EQ(0, D->Severity);
  // The second line updates the same description, which D still points to. Its action list
  // replaces the earlier one, so notify goes off.
  ASSERT_EQ(SUCCESS, ApplyList(kcoGEventCfg, {"severity=3", "action=off"}, "diskfull"));
  EXPECT_EQ(3, D->Severity);
  EXPECT_TRUE(bmisset(&D->GEventAction, kgeaOff));
  EXPECT_FALSE(bmisset(&D->GEventAction, kgeaNotify));
}

TEST_F(KSchedParamNodeTest, EventIndexWithAComparisonConfiguresAMetricThreshold)
{
  // The comparison in the index changes what is configured: "cpuload>0.9" is split into the metric
  // name, the operator and the threshold, and no event description is made.
  ASSERT_EQ(SUCCESS, ApplyList(kcoGEventCfg, {"action=preempt", "ecount=4", "severity=2", "rearm=60"},
                               "cpuload>0.9"));
  EXPECT_EQ(0, KGEventGetDescCount());
  int G = KUMAGetIndex(keGMetrics, "cpuload", kVerify);
  ASSERT_GT(G, 0);
  EXPECT_DOUBLE_EQ(0.9, KGMetric.GMetricThreshold[G]);
  EXPECT_EQ(kcmpGT, KGMetric.GMetricCmp[G]);
  EXPECT_TRUE(bmisset(&KGMetric.GMetricAction[G], kgeaPreempt));
  EXPECT_EQ(60u, KGMetric.GMetricReArm[G]);
  // The count of 4 given by ecount does not reach the metric, whose own count stays 0.
  EXPECT_EQ(0, KGMetric.GMetricAThreshold[G]);
}

TEST_F(KSchedParamNodeTest, MetricConfigReadsCumulativeWithTrueForAnUnknownWord)
{
  ASSERT_EQ(SUCCESS, ApplyList(kcoGMetricCfg, {"IsCummulative=false"}, "watts"));
  int G = KUMAGetIndex(keGMetrics, "watts", kVerify);
  ASSERT_GT(G, 0);
  EXPECT_EQ(FALSE, KGMetric.GMetricIsCummulative[G]);
  // "maybe" is no known word and reads as TRUE. The FALSE set just before shows that the line
  // really changed the value, and the key matches in either case.
  ASSERT_EQ(SUCCESS, ApplyList(kcoGMetricCfg, {"iscummulative=maybe"}, "watts"));
  EXPECT_EQ(TRUE, KGMetric.GMetricIsCummulative[G]);
}
