/*
 * Exercises a node's attributes from both sides: text or typed values go in through KNodeSetAttr,
 * and the checks read either the node's fields or the text that KNodeAToString renders. Most tests
 * work on a zeroed local node; those about rack placement and names need nodes added to the table.
 * The first fixture resets the shared feature, metric and node tables around each test, because
 * attribute values register names there. A second fixture loads a node with reservation start and
 * end events and checks the window and free time computed from them. Tests that let a setter
 * allocate on a local node free that memory themselves.
 */
#include "KNodeAttr.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeAText.h"
#include "KNodeFeature.h"
#include "KNodeOC.h"
#include "KGMetric.h"
#include "KGRes.h"
#include "KNodeTestUtil.h"
#include "KMB.h"
#include "KNodeXLoad.h"
#include "KXML.h"
#include "KUStr.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

// A reservation event at Time of the reservation named Name, owned by the list it goes into.
static kre_t *__KNAttrEv(long Time, const char *Name, KREEnum Type)
{
  kre_t *E = new kre_t;
  E->Time = Time;
  E->Type = (short)Type;
  // A name longer than the field is cut to fit and stays terminated.
  snprintf(E->RsvName, sizeof(E->RsvName), "%s", Name);
  return E;
}

class KNodeAttrTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    // These tables outlive a test, so leftovers of an earlier one would shift the indexes of
    // features and metrics or leave its nodes findable.
    KFeaturesReset();
    KAListReset();
    KGMetricReset();
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    // The nodes go before the feature and metric tables, and the base fixture is torn down last,
    // the reverse of SetUp.
    KNodeTableReset();
    KFeaturesReset();
    KGMetricReset();
    KNodeTest::TearDown();
  }
  static int Set(knode_t *N, KNodeAttrEnum A, const char *Text, KObjectSetModeEnum Mode = kSet)
  {
    // The setter takes void ** whatever the format. For kdfString the text pointer itself is
    // passed under that type, whereas for kdfInt the tests pass the address of an int.
    return KNodeSetAttr(N, A, (void **)Text, kdfString, Mode);
  }
  static std::string Show(knode_t *N, KNodeAttrEnum A, kbitmap_t *Modes = nullptr)
  {
    // The string starts with text no attribute renders, so a row that expects "" passes only if
    // the renderer emptied the string itself.
    std::string S = "stale";
    EXPECT_EQ(SUCCESS, KNodeAToString(N, A, S, Modes));
    return S;
  }
  knode_t *Add(const char *Name)
  {
    knode_t *N = nullptr;
    // ASSERT_EQ cannot be used in a function that returns a value, so after a failed add the
    // caller still gets N back, possibly null.
    EXPECT_EQ(SUCCESS, KNodeAdd(Name, &N)) << Name;
    return N;
  }
};

TEST_F(KNodeAttrTest, KeywordTableMatchesTheVocabulary)
{
  struct Row { KNodeAttrEnum A; const char *Key; };
  // Ties names to enum values: an entry inserted into the enum but not into the name table, or the
  // other way round, shifts the names after it and shows up here.
  const Row Rows[] = {{knaNONE, "[NONE]"},       {knaAvlGRes, "AGRES"},
                      {knaCfgGRes, "GRES"},       {knaResOvercommitFactor, "OVERCOMMIT"},
                      {knaPowerIsEnabled, "POWER"}, {knaRsvCount, "RESCOUNT"},
                      {knaRMList, "RMACCESSLIST"}, {knaVariables, "VARIABLE"},
                      {knaVarAttr, "VARATTR"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Key);
    EXPECT_STREQ(R.Key, KNodeAttr[R.A]);
  }
  // The table closes with a null entry at knaLAST, so a walk over the names may stop at either.
  EXPECT_EQ(nullptr, KNodeAttr[knaLAST]);
}

// Set from text, then render: what was set comes back.
TEST_F(KNodeAttrTest, SetThenRenderRoundTrips)
{
  struct Row { const char *Name; KNodeAttrEnum A; const char *In; const char *Out; };
  // In and Out differ where a value is normalised. "2g" becomes 2048, so disk is held in
  // megabytes; "50%" becomes the fraction 0.5; a speed of 0 is lifted to 0.01; the location keeps
  // nine characters, "building-"; brackets around a flag and quotes around a variable's value are
  // dropped.
  const Row Rows[] = {
      {"access policy any case", knaAccess, "singlejob", "SINGLEJOB"},
      {"arch", knaArch, "x86_64", "x86_64"},
      {"charge rate", knaChargeRate, "1.5", "1.50"},
      {"profiling", knaEnableProfiling, "true", "TRUE"},
      {"flags", knaFlags, "globalvars,[noidlepurge]", "globalvars,noidlepurge"},
      {"keyboard policy", knaKbdDetectPolicy, "drain", "DRAIN"},
      {"keyboard idle time", knaKbdIdleTime, "1:00:00", "1:00:00"},
      {"load", knaLoad, "2.5", "2.500000"},
      {"location cut to nine", knaLocation, "building-12-room-3", "building-"},
      {"max load", knaMaxLoad, "4", "4.000000"},
      {"max PE", knaMaxPE, "16", "16"},
      {"max PE per job percent", knaMaxPEPerJob, "50%", "0.500000"},
      {"min preempt load", knaMinPreemptLoad, "0.75", "0.75"},
      {"node index", knaNodeIndex, "12", "12"},
      {"state", knaNodeState, "Running", "Running"},
      {"old message", knaOldMessages, "disk slow", "disk slow"},
      {"OS without lists", knaOS, "rhel9", "rhel9"},
      {"power policy", knaPowerPolicy, "ondemand", "OnDemand"},
      {"power select state", knaPowerSelectState, "off", "Off"},
      {"priority", knaPriority, "-7", "-7"},
      {"available disk with unit", knaRADisk, "2g", "2048"},
      {"available processors", knaRAProc, "8", "8"},
      {"configured memory", knaRCMem, "4096", "4096"},
      {"configured processors", knaRCProc, "16", "16"},
      {"request id", knaRequestID, "req-1", "req-1"},
      {"speed", knaSpeed, "2.5", "2.500000"},
      {"zero speed", knaSpeed, "0", "0.010000"},
      {"active time", knaStatATime, "3600", "3600"},
      {"variables", knaVariables, "a=1,b", "a=1,b"},
      {"quoted variable value", knaVariables, "msg=\"x y\"", "msg=x y"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Freed as the table frees a node, with whatever a setter allocated for it (a policy).
    std::unique_ptr<knode_t, void (*)(knode_t *)> N(new knode_t{},
                                                    [](knode_t *P) { KNodeDestroy(&P); });
    ASSERT_EQ(SUCCESS, Set(N.get(), R.A, R.In));
    // Rendered without mode bits, so this is the plain form of each attribute.
    EXPECT_EQ(R.Out, Show(N.get(), R.A));
  }
}

TEST_F(KNodeAttrTest, NumbersThatAreNotNumbersAreRefusedAndChangeNothing)
{
  struct Row { const char *Name; KNodeAttrEnum A; const char *In; };
  // The whole text has to be a number in range: "5x" fails for its tail, and 99999999999 fails
  // because a 32-bit int ends at 2147483647.
  const Row Rows[] = {
      {"processors word", knaRCProc, "many"},
      {"processors past int", knaRAProc, "99999999999"},
      {"priority junk", knaPriority, "5x"},
      {"max PE word", knaMaxPE, "lots"},
      {"active time negative", knaStatATime, "-5"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    // Nonzero counts tell an untouched field from one overwritten with the 0 that a lenient parser
    // makes of "many".
    N.CRes.Procs = 4;
    N.ARes.Procs = 3;
    EXPECT_EQ(FAILURE, Set(&N, R.A, R.In));
    EXPECT_EQ(4, N.CRes.Procs);
    EXPECT_EQ(3, N.ARes.Procs);
    EXPECT_EQ(0, N.Priority);
    EXPECT_EQ(0, N.PrioritySet);
    EXPECT_EQ(0, N.AP.HLimit[kptMaxPE]);
    EXPECT_EQ(0u, N.SATime);
  }
}

TEST_F(KNodeAttrTest, AttributesWithoutSetterChangeNothing)
{
  knode_t N{};
  int Five = 5;
  // An attribute that cannot be set reports success and leaves the node alone, so SUCCESS does not
  // prove that a value was stored.
  EXPECT_EQ(SUCCESS, Set(&N, knaMaxJob, "12"));
  EXPECT_EQ(SUCCESS, KNodeSetAttr(&N, knaTaskCount, (void **)&Five, kdfInt, kSet));
  // An attribute number without a setter, here forced by a cast, is ignored in the same way and
  // not treated as an error.
  EXPECT_EQ(SUCCESS, KNodeSetAttr(&N, (KNodeAttrEnum)127, (void **)"x", kdfString, kSet));
  EXPECT_EQ(0, N.AP.HLimit[kptMaxJob]);
  EXPECT_EQ(0, N.TaskCount);
  // A missing node is an error even for an attribute and value that are otherwise valid.
  EXPECT_EQ(FAILURE, KNodeSetAttr(nullptr, knaLoad, (void **)"1", kdfString, kSet));
}

TEST_F(KNodeAttrTest, HopCountIsNeverLoweredAndTypedValuesWork)
{
  knode_t N{};
  int V = 5;
  ASSERT_EQ(SUCCESS, KNodeSetAttr(&N, knaHopCount, (void **)&V, kdfInt, kSet));
  // Setting 3 over 5 succeeds but keeps 5; only a larger value such as 9 replaces it. Callers
  // cannot use this setter to reset the count.
  ASSERT_EQ(SUCCESS, Set(&N, knaHopCount, "3"));
  EXPECT_EQ(5, N.HopCount);
  ASSERT_EQ(SUCCESS, Set(&N, knaHopCount, "9"));
  EXPECT_EQ(9, N.HopCount);
}

TEST_F(KNodeAttrTest, StateSetsExpectedStateWithoutTimeStamp)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaNodeState, "Running"));
  // The text "Running" stands for knsActive, and setting the state moves the expected state along
  // with it.
  EXPECT_EQ(knsActive, N.State);
  EXPECT_EQ(knsActive, N.EState);
  // The setter leaves the modification time at zero, so a caller that needs the time of the change
  // has to record it itself.
  EXPECT_EQ(0u, N.StateMTime);
  // A typed state is range checked too: 99 is refused before State is written.
  int Bad = 99;
  EXPECT_EQ(FAILURE, KNodeSetAttr(&N, knaNodeState, (void **)&Bad, kdfInt, kSet));
  EXPECT_EQ(knsActive, N.State);
}

TEST_F(KNodeAttrTest, FlagsFollowTheMode)
{
  struct Row { const char *Name; const char *Before; KObjectSetModeEnum Mode; const char *In, *Out; };
  // Unset and decrement both remove the named flags and keep the rest. kClear is accepted with
  // SUCCESS but changes nothing, so it is no way to empty the flags.
  const Row Rows[] = {
      {"set replaces", "globalvars,novmmigrations", kSet, "noidlepurge", "noidlepurge"},
      {"add joins", "globalvars", kAdd, "noidlepurge", "globalvars,noidlepurge"},
      {"unset clears one", "globalvars,noidlepurge", kUnset, "noidlepurge", "globalvars"},
      {"decrement clears one", "globalvars,noidlepurge", kDecr, "globalvars", "noidlepurge"},
      {"clear mode does nothing", "globalvars", kClear, "noidlepurge", "globalvars"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    // Starting flags go in with the default kSet, so the mode under test acts on a known set.
    ASSERT_EQ(SUCCESS, Set(&N, knaFlags, R.Before));
    ASSERT_EQ(SUCCESS, Set(&N, knaFlags, R.In, R.Mode));
    EXPECT_EQ(R.Out, Show(&N, knaFlags));
  }
}

TEST_F(KNodeAttrTest, ConfiguredGenericResources)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaCfgGRes, "gpu:2,mic"));
  // An entry with a count stores it, and a bare name such as "mic" stores 9999.
  EXPECT_EQ(2, N.CRes.GenericRes.GetIndexCount(GRes("gpu")));
  EXPECT_EQ(9999, N.CRes.GenericRes.GetIndexCount(GRes("mic")));
  EXPECT_EQ("[gpu 2][mic 9999]", Show(&N, knaCfgGRes));
  kbitmap_t XML;
  // The same counts have two spellings: bracketed pairs by default, and name=count joined by
  // semicolons when kcmXML is set.
  bmset(&XML, kcmXML);
  EXPECT_EQ("gpu=2;mic=9999", Show(&N, knaCfgGRes, &XML));

  // A second part that starts with a letter is an attribute of the resource, not a count.
  ASSERT_EQ(SUCCESS, Set(&N, knaCfgGRes, "gpu:tesla"));
  // The count of 2 from the first set survives, since "tesla" is stored as a variable attribute
  // and rendered by knaVarAttr.
  EXPECT_EQ(2, N.CRes.GenericRes.GetIndexCount(GRes("gpu")));
  EXPECT_EQ("gpu=tesla", Show(&N, knaVarAttr));
}

TEST_F(KNodeAttrTest, BadConfiguredEntryResetsOnlyThatResource)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaCfgGRes, "gpu:2,mic:4"));
  // A count that is no number: gpu is counted from its labels alone; mic keeps its count.
  ASSERT_EQ(SUCCESS, Set(&N, knaCfgGRes, "gpu:2x"));
  // "2x" is neither a count nor a label, which leaves no labels to count, so the earlier 2 drops
  // to 0.
  EXPECT_EQ(0, N.CRes.GenericRes.GetIndexCount(GRes("gpu")));
  EXPECT_EQ(4, N.CRes.GenericRes.GetIndexCount(GRes("mic")));
  // Labels count one each.
  ASSERT_EQ(SUCCESS, Set(&N, knaCfgGRes, "gpu:2:a:b:c"));
  // With labels present they decide the count: a, b and c give 3, although the entry says 2.
  EXPECT_EQ(3, N.CRes.GenericRes.GetIndexCount(GRes("gpu")));
  EXPECT_EQ(4, N.CRes.GenericRes.GetIndexCount(GRes("mic")));
  // The sum is 3 + 4 = 7. A replaced count must leave the total before the new one enters it, or
  // the earlier gpu amounts would still be included.
  EXPECT_EQ(7, N.CRes.GenericRes.GetSum());
}

TEST_F(KNodeAttrTest, FeatureResourceSetsTheFeatureBitNotACount)
{
  knode_t N{};
  int G = GRes("fpga");
  // The option has to be on the resource before the node's entry is read, since it decides whether
  // "fpga=4" becomes a count or a feature.
  ASSERT_EQ(SUCCESS, KGResProcessConfig(G, "featuregres=true"));
  ASSERT_EQ(SUCCESS, Set(&N, knaCfgGRes, "fpga=4"));
  int F = KNodeFeatureGetIndex("fpga", kVerify);
  // Valid feature indexes start above 0, and kVerify looks the name up without adding it, so this
  // proves that the setter registered the feature.
  ASSERT_GT(F, 0);
  // The bit is set in the scheduler-wide map and not only on the node. The 4 is dropped, so the
  // node's count stays 0.
  EXPECT_TRUE(bmisset(&KSched.FeatureGRes, (unsigned int)F));
  EXPECT_EQ(0, N.CRes.GenericRes.GetIndexCount(G));
}

TEST_F(KNodeAttrTest, AvailableGenericResourcesFollowTheMode)
{
  struct Row { const char *Name; KObjectSetModeEnum Mode; const char *In; int Want; };
  // Each row starts from 3 available and 2 configured. Adding 1 gives 4, past the configured 2, so
  // adding has no cap. Decrementing by 5 takes off at most the configured 2, hence 3 - 2 = 1,
  // while decrementing by 1 gives 2. "gpu:7" overwrites with 7 even under kAdd.
  const Row Rows[] = {
      {"set", kSet, "gpu=1", 1},
      {"add", kAdd, "gpu=1", 4},
      {"decrement capped at configured", kDecr, "gpu=5", 1},
      {"decrement", kDecr, "gpu=1", 2},
      {"colon form ignores the mode", kAdd, "gpu:7", 7},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    N.ARes.GenericRes.SetCount(GRes("gpu"), 3);
    N.CRes.GenericRes.SetCount(GRes("gpu"), 2);
    ASSERT_EQ(SUCCESS, Set(&N, knaAvlGRes, R.In, R.Mode));
    EXPECT_EQ(R.Want, N.ARes.GenericRes.GetIndexCount(GRes("gpu")));
  }
}

TEST_F(KNodeAttrTest, MalformedAvailableEntryChangesNothing)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaAvlGRes, "ip-addr=3,lic=2"));
  // The good entry "ip-addr=9" comes before the bad "lic=x" and still must not be stored: the list
  // applies as a whole or not at all.
  EXPECT_EQ(FAILURE, Set(&N, knaAvlGRes, "ip-addr=9,lic=x"));
  EXPECT_EQ(3, N.ARes.GenericRes.GetIndexCount(GRes("ip-addr")));
  EXPECT_EQ(2, N.ARes.GenericRes.GetIndexCount(GRes("lic")));
  // A negative count is refused like a word is.
  EXPECT_EQ(FAILURE, Set(&N, knaAvlGRes, "ip-addr=-1"));
  EXPECT_EQ(3, N.ARes.GenericRes.GetIndexCount(GRes("ip-addr")));
}

TEST_F(KNodeAttrTest, RackAndSlotPlaceTheNodeInTheGrid)
{
  knode_t *A = Add("a1");
  knode_t *B = Add("b1");
  // Rack 401 and rack 0 both fall outside the accepted range, and the check holds for typed values
  // as well as for text.
  int R = 401;
  EXPECT_EQ(FAILURE, KNodeSetAttr(A, knaRack, (void **)&R, kdfInt, kSet));
  EXPECT_EQ(FAILURE, Set(A, knaRack, "0"));
  // "3:5" carries rack and slot at once. The node's two indexes and the grid cell KSys[3][5] must
  // change together, because the grid is what shows a cell as taken.
  ASSERT_EQ(SUCCESS, Set(A, knaSlot, "3:5"));
  EXPECT_EQ(3, A->RackIndex);
  EXPECT_EQ(5, A->SlotIndex);
  EXPECT_EQ(A, KSys[3][5].N);
  // A taken cell is refused, and B keeps -1, the index of a node without a place.
  EXPECT_EQ(FAILURE, Set(B, knaSlot, "3:5"));
  EXPECT_EQ(-1, B->RackIndex);
  EXPECT_EQ("3", Show(A, knaRack));
  EXPECT_EQ("5", Show(A, knaSlot));
  // Moving to another cell frees the old one.
  ASSERT_EQ(SUCCESS, Set(A, knaSlot, "4:1"));
  // If the old cell kept its pointer, no other node could be put there and the grid would list A
  // twice.
  EXPECT_EQ(nullptr, KSys[3][5].N);
  EXPECT_EQ(A, KSys[4][1].N);
  // Slot 101 is out of range although rack 1 is valid.
  EXPECT_EQ(FAILURE, Set(A, knaSlot, "1:101"));
}

TEST_F(KNodeAttrTest, NodeInTheTableKeepsItsName)
{
  knode_t *A = Add("alpha");
  // Nodes are looked up by name, so a node in the table must not be renamed under its entry; the
  // lookup below has to return the same record.
  EXPECT_EQ(FAILURE, Set(A, knaNodeID, "beta"));
  EXPECT_STREQ("alpha", A->Name);
  knode_t *Found = nullptr;
  EXPECT_EQ(SUCCESS, KNodeFind("alpha", &Found));
  EXPECT_EQ(A, Found);
  // Giving a node the name it already has succeeds, so repeating a full set of attributes does no
  // harm.
  EXPECT_EQ(SUCCESS, Set(A, knaNodeID, "alpha"));
  // A record outside the table may be renamed.
  knode_t T{};
  // Index -1 marks a record outside the table. The zeroed record has Index 0, so it is set here
  // explicitly.
  T.Index = -1;
  EXPECT_EQ(SUCCESS, Set(&T, knaNodeID, "gamma"));
  EXPECT_STREQ("gamma", T.Name);
}

TEST_F(KNodeAttrTest, TTLLogsOnlyAChange)
{
  knode_t N{};
  KUStrCpy(N.Name, "n1", sizeof(N.Name));
  CaptureLog();
  ASSERT_EQ(SUCCESS, Set(&N, knaTTL, "1800000000"));
  EXPECT_NE(std::string::npos, LogText().find("TTL modified"));
  // Capture starts afresh, or the message from the first set would still be in the log and the
  // check for its absence would fail.
  TestLog.Start(9);
  // The same value again must succeed silently; only a different TTL is logged.
  ASSERT_EQ(SUCCESS, Set(&N, knaTTL, "1800000000"));
  EXPECT_EQ(std::string::npos, LogText().find("TTL modified"));
  EXPECT_EQ(1800000000u, N.TTL);
}

TEST_F(KNodeAttrTest, VariablesAreAddedAndRemoved)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaVariables, "a=1,b"));
  EXPECT_EQ("1", N.Variables["a"]);
  // operator[] on a map inserts a missing key, so presence is checked with count first. Otherwise
  // reading "b" would create the empty value it is meant to find.
  ASSERT_EQ(1u, N.Variables.count("b"));
  EXPECT_EQ("", N.Variables["b"]);
  // Removal goes by name alone, without a value.
  ASSERT_EQ(SUCCESS, Set(&N, knaVariables, "a", kUnset));
  EXPECT_EQ(0u, N.Variables.count("a"));
  // A mode that neither adds nor removes is refused, and nothing is inserted.
  EXPECT_EQ(FAILURE, Set(&N, knaVariables, "c=1", kVerify));
  EXPECT_EQ(0u, N.Variables.count("c"));
}

TEST_F(KNodeAttrTest, MemoryOverridePinsConfiguredMemory)
{
  knode_t N{};
  N.CRes.Mem = 2048;
  // With this flag the configured 2048 stands: setting 8192 is accepted but ignored, and setting
  // available memory to 1024 stores the configured 2048 instead.
  bmset(&N.IFlags, knifMemOverride);
  ASSERT_EQ(SUCCESS, Set(&N, knaRCMem, "8192"));
  ASSERT_EQ(SUCCESS, Set(&N, knaRAMem, "1024"));
  EXPECT_EQ(2048, N.CRes.Mem);
  EXPECT_EQ(2048, N.ARes.Mem);
}

TEST_F(KNodeAttrTest, AvailableAmountsRaiseConfiguredOnes)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaRAProc, "12"));
  ASSERT_EQ(SUCCESS, Set(&N, knaRAMem, "4096"));
  // Available must not exceed configured, so 12 available processors lift the configured count
  // from 0 to 12.
  EXPECT_EQ(12, N.CRes.Procs);
  EXPECT_EQ(4096, N.CRes.Mem);
  // The lift works one way only: dropping to 4 available leaves 12 configured.
  ASSERT_EQ(SUCCESS, Set(&N, knaRAProc, "4"));
  EXPECT_EQ(12, N.CRes.Procs);
  EXPECT_EQ(4, N.ARes.Procs);
}

// The direct amount setter writes what the general setter writes for a typed integer, with
// and without the overrides, for raised, lowered and unknown (-1) amounts.
TEST_F(KNodeAttrTest, ResAmountSetterWritesWhatTheGeneralSetterWrites)
{
  struct Row {
    const char *Name;
    KNodeAttrEnum A;
    int V;
    bool MemOverride, SwapOverride;
    int WantCMem, WantAMem, WantCSwap, WantASwap, WantCDisk, WantUMem;
  };
  // The node starts at configured/available memory 2048/1000, swap 512/100, disk 300, used 7.
  const Row Rows[] = {
      {"available memory raises configured", knaRAMem, 4096, false, false, 4096, 4096, 512, 100, 300, 7},
      {"available memory below configured", knaRAMem, 1024, false, false, 2048, 1024, 512, 100, 300, 7},
      {"available memory unknown", knaRAMem, -1, false, false, 2048, -1, 512, 100, 300, 7},
      {"available memory under override", knaRAMem, 4096, true, false, 2048, 2048, 512, 100, 300, 7},
      {"available swap raises configured", knaRASwap, 900, false, false, 2048, 1000, 900, 900, 300, 7},
      {"available swap unknown", knaRASwap, -1, false, false, 2048, 1000, 512, -1, 300, 7},
      {"available swap under override", knaRASwap, 900, false, true, 2048, 1000, 512, 512, 300, 7},
      {"configured memory", knaRCMem, 64, false, false, 64, 1000, 512, 100, 300, 7},
      {"configured memory under override", knaRCMem, 64, true, false, 2048, 1000, 512, 100, 300, 7},
      {"configured swap", knaRCSwap, 32, false, false, 2048, 1000, 32, 100, 300, 7},
      {"configured swap under override", knaRCSwap, 32, false, true, 2048, 1000, 512, 100, 300, 7},
      {"configured disk", knaRCDisk, 10, true, true, 2048, 1000, 512, 100, 10, 7},
      {"used memory", knaRUMem, 9, false, false, 2048, 1000, 512, 100, 300, 9},
      {"used memory under override", knaRUMem, 9, true, false, 2048, 1000, 512, 100, 300, 7},
      {"other attribute goes through the setter", knaRAProc, 5, false, false, 2048, 1000, 512, 100, 300, 7},
  };
  // Builds both nodes of a row from the same numbers, so a difference afterwards can only come
  // from the setter used.
  auto Fresh = [](const Row &R) {
    knode_t N{};
    N.CRes.Mem = 2048;
    N.ARes.Mem = 1000;
    N.CRes.Swap = 512;
    N.ARes.Swap = 100;
    N.CRes.Disk = 300;
    N.URes.Mem = 7;
    if (R.MemOverride)
      bmset(&N.IFlags, knifMemOverride);
    if (R.SwapOverride)
      bmset(&N.IFlags, knifSwapOverride);
    return N;
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t Direct = Fresh(R), General = Fresh(R);
    // The general setter needs the address of an int, and the row is const, hence this copy.
    int V = R.V;
    ASSERT_EQ(SUCCESS, KNodeSetResAmount(&Direct, R.A, R.V));
    ASSERT_EQ(SUCCESS, KNodeSetAttr(&General, R.A, (void **)&V, kdfInt, kSet));
    // Both nodes are held to the wanted numbers and not just to each other, so an error shared by
    // the two setters shows as well.
    for (const knode_t *N : {&Direct, &General}) {
      EXPECT_EQ(R.WantCMem, N->CRes.Mem);
      EXPECT_EQ(R.WantAMem, N->ARes.Mem);
      EXPECT_EQ(R.WantCSwap, N->CRes.Swap);
      EXPECT_EQ(R.WantASwap, N->ARes.Swap);
      EXPECT_EQ(R.WantCDisk, N->CRes.Disk);
      EXPECT_EQ(R.WantUMem, N->URes.Mem);
      // Processors have no wanted column; comparing the direct node with the general one covers
      // the knaRAProc row.
      EXPECT_EQ(General.ARes.Procs, N->ARes.Procs);
      EXPECT_EQ(General.CRes.Procs, N->CRes.Procs);
    }
  }
  EXPECT_EQ(FAILURE, KNodeSetResAmount(nullptr, knaRAMem, 1));
}

TEST_F(KNodeAttrTest, PowerSwitchMovesThePowerState)
{
  struct Row { const char *Name; KPowerStateEnum Before; const char *In; KPowerStateEnum After; };
  // An unset state is switched like a known one: "true" gives kpowOn whether the node was off or
  // had no power state at all.
  const Row Rows[] = {
      {"on from none", kpowNONE, "true", kpowOn},
      {"on from off", kpowOff, "true", kpowOn},
      {"off from on", kpowOn, "false", kpowOff},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    knode_t N{};
    N.PowerState = R.Before;
    ASSERT_EQ(SUCCESS, Set(&N, knaPowerIsEnabled, R.In));
    EXPECT_EQ(R.After, N.PowerState);
  }
}

TEST_F(KNodeAttrTest, RenderRules)
{
  knode_t N{};
  kbitmap_t Verbose;
  bmset(&Verbose, kcmVerbose);
  // Zero is shown for configured processors, but zero memory and a zero job limit render as empty
  // text. kcmVerbose brings the job limit's zero back.
  EXPECT_EQ("0", Show(&N, knaRCProc));
  EXPECT_EQ("", Show(&N, knaRCMem));
  EXPECT_EQ("", Show(&N, knaMaxJob));
  EXPECT_EQ("0", Show(&N, knaMaxJob, &Verbose));
  // A negative amount is hidden by default as well and appears with kcmVerbose only.
  N.ARes.Disk = -3;
  EXPECT_EQ("", Show(&N, knaRADisk));
  EXPECT_EQ("-3", Show(&N, knaRADisk, &Verbose));
  EXPECT_EQ("", Show(&N, knaOSList));
  EXPECT_EQ("", Show(&N, knaVMOSList));
  // Without an OS list the active OS stands in for it, but not for the VM OS list, which stays
  // empty.
  N.ActiveOS = KUMAGetIndex(keOpsys, "sles", kAdd);
  EXPECT_EQ("sles", Show(&N, knaOSList));
  EXPECT_EQ("", Show(&N, knaVMOSList));
  std::string S = "x";
  // Even when the node is missing the output is emptied, so a caller that ignores the result does
  // not print old text.
  EXPECT_EQ(FAILURE, KNodeAToString(nullptr, knaLoad, S, nullptr));
  EXPECT_EQ("", S);
}

TEST_F(KNodeAttrTest, PriorityFallsBackToTheTemplateNode)
{
  knode_t Default{};
  Default.Priority = 0;
  Default.PrioritySet = 1;
  // The scheduler now points at a local variable, so the pointer has to be cleared before the test
  // returns.
  KSched.DefaultN = &Default;
  knode_t N{};
  N.Priority = 9;
  // The template's 0 wins over the node's own 9, because PrioritySet, and not a nonzero number,
  // says whether a priority was given.
  EXPECT_EQ("0", Show(&N, knaPriority));
  N.PrioritySet = 1;
  EXPECT_EQ("9", Show(&N, knaPriority));
  // The checks above are non-fatal, so this line is reached even if one of them fails.
  KSched.DefaultN = nullptr;
}

TEST_F(KNodeAttrTest, GenericMetricsSkipUnsetValuesAndStopAtUnnamedSlot)
{
  // The metric limit has to be set before KGMetricInitialize runs, and 8 leaves room for slot 5
  // used below.
  KSched.M[kxoxGMetric] = 8;
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  knode_t N{};
  EXPECT_EQ("", Show(&N, knaGMetric));
  // Entries may use '=' or ':' on input. On output ':' is the default and kcmUser selects '='.
  ASSERT_EQ(SUCCESS, Set(&N, knaGMetric, "temp=40.5,power:200"));
  EXPECT_EQ("temp:40.50,power:200.00", Show(&N, knaGMetric));
  kbitmap_t User;
  bmset(&User, kcmUser);
  EXPECT_EQ("temp=40.50,power=200.00", Show(&N, knaGMetric, &User));
  // A value in a slot past the first unnamed one is not shown.
  N.XLoad->GMetric[5]->IntervalLoad = 7.0;
  // Slot 1 holds temp. Marked as unset it is skipped and the walk goes on to power, whereas a slot
  // without a name ends the walk, so the 7.0 in slot 5 stays hidden.
  N.XLoad->GMetric[1]->IntervalLoad = KGMETRIC_UNSET;
  EXPECT_EQ("power:200.00", Show(&N, knaGMetric));
  // The setter allocated the load record, and this local node is never destroyed through the
  // table.
  KXLoadDestroy(&N.XLoad);
}

TEST_F(KNodeAttrTest, GenericMetricSetAsAttributeCountsAsReportedForRequirements)
{
  KSched.M[kxoxGMetric] = 8;
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  knode_t N{};
  ASSERT_EQ(SUCCESS, Set(&N, knaGMetric, "temp=40.5"));
  const int Temp = KGMetricGetIndexByName("temp", kVerify);
  ASSERT_GT(Temp, 0);
  ASSERT_NE(nullptr, N.XLoad);
  // The sample count is what tells a reported metric from a default one, so setting the attribute
  // has to raise it like a report does.
  EXPECT_EQ(1UL, N.XLoad->GMetric[Temp]->SampleCount);
  // Entries are split at blanks too. "bogus" has no value and "temp=x" no number; both are skipped
  // without failing the call, so only "temp:41" counts and the samples go from 1 to 2.
  ASSERT_EQ(SUCCESS, Set(&N, knaGMetric, "temp:41 bogus temp=x"));
  EXPECT_EQ(41.0, N.XLoad->GMetric[Temp]->IntervalLoad);
  EXPECT_EQ(2UL, N.XLoad->GMetric[Temp]->SampleCount) << "malformed entries count nothing";

  kgmreq_t Q{};
  Q.GMIndex = Temp;
  std::vector<kgmreq_t *> L = {&Q};
  struct Row { const char *Name; KCompEnum Cmp; const char *Val; bool Want; };
  // With 41 stored, kcmpNONE asks only that the metric was reported, 41 < 50 holds, and 41 > 41
  // does not, as the comparison is strict.
  const Row Rows[] = {
    {"any reported value", kcmpNONE, "", true},
    {"below a higher bound", kcmpLT, "50", true},
    {"not above its own value", kcmpGT, "41", false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Q.GMComp = R.Cmp;
    KUStrCpy(Q.GMVal, R.Val, sizeof(Q.GMVal));
    EXPECT_EQ(R.Want, KNodeCheckGMReq(&N, &L));
  }
  KXLoadDestroy(&N.XLoad);
}

TEST_F(KNodeAttrTest, OwnerWithoutValueEmptiesEveryCredential)
{
  kgcred_t U{};
  KUStrCpy(U.Name, "ann", sizeof(U.Name));
  kgcred_t G{};
  KUStrCpy(G.Name, "staff", sizeof(G.Name));
  knode_t N{};
  N.Cred.G = &G;
  // Only credentials that are present appear, the user before the group.
  EXPECT_EQ("group:staff", Show(&N, knaOwner));
  N.Cred.U = &U;
  EXPECT_EQ("user:ann,group:staff", Show(&N, knaOwner));
  // A null value under kSet is the way to remove the owner; it clears user and group together. The
  // credentials themselves belong to the test.
  ASSERT_EQ(SUCCESS, KNodeSetAttr(&N, knaOwner, nullptr, kdfString, kSet));
  EXPECT_EQ(nullptr, N.Cred.U);
  EXPECT_EQ(nullptr, N.Cred.G);
  EXPECT_EQ("", Show(&N, knaOwner));
}

// Reservation holds on a node as start and end events; owned by the fixture's node.
class KNodeFreeTimeTest : public KNodeTest {
 protected:
  // The tests also call this at the start of each row to drop the previous holds, so it has to
  // leave an empty map and bear being run repeatedly.
  void TearDown() override
  {
    for (auto &E : N.RE)
      delete E.second;
    N.RE.clear();
    KNodeTest::TearDown();
  }
  void Hold(long Start, long End)
  {
    // Events are keyed by their time, so a walk over the map meets starts and ends in time order.
    // The map owns both events until TearDown deletes them.
    N.RE.emplace(Start, __KNAttrEv(Start, "r", kreStart));
    N.RE.emplace(End, __KNAttrEv(End, "r", kreEnd));
  }
  struct Span { long Start, End; };
  knode_t N{};
};

TEST_F(KNodeFreeTimeTest, WindowRunsFromTheLastEndToTheNextStart)
{
  // The clock is 1000 (fixture); the asked span is [2000, 3000].
  struct Row { const char *Name; std::vector<Span> Holds; int Want; };
  // The window opens at the clock or at the last end before the span, and closes at the first
  // start after the span, or at 2140000000 if there is none. Holds at 500-1500 and 4000-5000
  // therefore give 4000 - 1500 = 2500. A hold lying within the span changes neither edge.
  const Row Rows[] = {
      {"no reservations", {}, 2140000000 - 1000},
      {"ended before the span moves the start", {{500, 1500}}, 2140000000 - 1500},
      {"starting after the span closes the window", {{4000, 5000}}, 4000 - 1000},
      {"both sides", {{500, 1500}, {4000, 5000}}, 4000 - 1500},
      {"a start inside the span does not close it", {{2500, 2800}}, 2140000000 - 1000},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    // Set after TearDown, since that call also runs the base fixture's cleanup.
    KSched.Time = 1000;
    for (const Span &S : R.Holds)
      Hold(S.Start, S.End);
    int W = -1;
    ASSERT_EQ(SUCCESS, KNodeGetWindowTime(&N, 2000, 3000, &W));
    EXPECT_EQ(R.Want, W);
  }
  int W = -1;
  KSched.Time = 1000;
  // A span that ends at the clock, not after it, is refused, and the result is set to 0 rather
  // than left at -1.
  EXPECT_EQ(FAILURE, KNodeGetWindowTime(&N, 500, 1000, &W));
  EXPECT_EQ(0, W);
  EXPECT_EQ(FAILURE, KNodeGetWindowTime(nullptr, 2000, 3000, &W));
  EXPECT_EQ(FAILURE, KNodeGetWindowTime(&N, 2000, 3000, nullptr));
}

TEST_F(KNodeFreeTimeTest, FreeTimeAddsTheGapsBetweenHolds)
{
  // The clock is 1000; the asked span is [2000, 5000].
  struct Row { const char *Name; std::vector<Span> Holds; int Want; };
  // Only time inside the span counts, up to 5000 - 2000 = 3000. A hold at 3000-4000 leaves 1000 on
  // each side. The overlapping holds 2500-3500 and 3000-4500 block 2500-4500 as one stretch,
  // leaving 500 + 500; closing the stretch at the first end would wrongly free 3500-4500.
  const Row Rows[] = {
      {"no reservations", {}, 3000},
      {"ended before the span adds nothing before it", {{500, 1500}}, 3000},
      {"one hold inside", {{3000, 4000}}, 1000 + 1000},
      {"a hold past the end", {{3000, 6000}}, 1000},
      {"nested holds count once", {{2500, 3500}, {3000, 4500}}, 500 + 500},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TearDown();
    KSched.Time = 1000;
    for (const Span &S : R.Holds)
      Hold(S.Start, S.End);
    int F = -1;
    ASSERT_EQ(SUCCESS, KNodeGetFreeTime(&N, 2000, 5000, &F));
    EXPECT_EQ(R.Want, F);
  }
  int F = -1;
  KSched.Time = 1000;
  // As with the window, an end equal to the clock fails and zeroes the result.
  EXPECT_EQ(FAILURE, KNodeGetFreeTime(&N, 100, 1000, &F));
  EXPECT_EQ(0, F);
  EXPECT_EQ(FAILURE, KNodeGetFreeTime(nullptr, 2000, 5000, &F));
}

TEST_F(KNodeAttrTest, MessagesRenderAsTheirOwnElementAndReadBack)
{
  knode_t N{};
  EXPECT_EQ("", Show(&N, knaMessages));
  ASSERT_EQ(SUCCESS, Set(&N, knaMessages, "disk slow"));
  ASSERT_EQ(SUCCESS, Set(&N, knaMessages, "fan noisy"));
  std::string Text = Show(&N, knaMessages);
  kxml_t *E = nullptr;
  ASSERT_EQ(SUCCESS, KXMLFromString(&E, Text.c_str()));
  EXPECT_STREQ("MESSAGES", E->Name);
  kmb_t *Back = nullptr;
  ASSERT_EQ(SUCCESS, KMBFromXML(&Back, E));
  // The element is destroyed before Back is read, so the list built from it must hold its own copy
  // of the text.
  KXMLDestroyE(&E);
  auto DataOf = [](const kmb_t *L) {
    std::vector<std::string> D;
    for (; L != nullptr; L = L->Next)
      D.push_back(L->Data);
    return D;
  };
  // Both messages come back, in the list's own order.
  std::vector<std::string> Data = DataOf(Back);
  // Compared with the node's own list, so the test does not fix whether the newest message comes
  // first or last.
  EXPECT_EQ(DataOf(N.MB), Data);
  ASSERT_EQ(2u, Data.size());
  EXPECT_NE(Data[0], Data[1]);
  for (const std::string &D : Data)
    EXPECT_TRUE(D == "disk slow" || D == "fan noisy") << D;
  // Two separate lists exist by now, the one read back and the node's own, and each has to be
  // freed.
  KMBFree(&Back, TRUE);
  KMBFree(&N.MB, TRUE);
}

// Fractional attributes are written without printf but must read exactly as printf writes
// them: rounding, signs, extremes, infinities and NaN.
TEST_F(KNodeAttrTest, FractionsReadAsPrintfWritesThem)
{
  knode_t *N = Add("n1");
  ASSERT_NE(nullptr, N);
  kbitmap_t Verbose;
  bmset(&Verbose, kcmVerbose);
  // The C library serves as the reference. The largest double takes 309 digits before the point
  // with "%f", so the buffer has to be long.
  auto Printf = [](const char *Format, double V) {
    char B[KMAX_LINE];
    snprintf(B, sizeof(B), Format, V);
    return std::string(B);
  };
  // Values such as 2.675 and 0.015 look like ties at two decimals, but their binary values lie
  // slightly below, so they print as 2.67 and 0.01, while 0.005 lies slightly above and prints as
  // 0.01. Code that scales by 100 and rounds can get these wrong. -1e-7 keeps its sign and prints
  // as -0.000000.
  const double Doubles[] = {-0.0,   0.5,   0.0000005, 0.0000015, 2.675,     0.005,
                            0.015,  1.0 / 3, -2.5,    0.1,       1e15 + 0.3, 1e22,
                            5e-324, -1e-7, 1.7976931348623157e308, HUGE_VAL, -HUGE_VAL, NAN};
  for (double V : Doubles) {
    // "%a" shows the exact bits, where "%f" would print several of these values alike.
    SCOPED_TRACE(Printf("%a", V));
    N->MaxLoad = V;
    // Verbose mode keeps zero values such as -0.0 from being left out.
    EXPECT_EQ(Printf("%f", V), Show(N, knaMaxLoad, &Verbose));
    N->ChargeRate = V;
    // -0.0 equals 0.0, so it renders as empty; NaN differs from everything and is therefore
    // printed.
    EXPECT_EQ((V != 0.0) ? Printf("%.2f", V) : std::string(), Show(N, knaChargeRate));
    N->Speed = V;
    // Only a speed above zero is shown. NaN fails that comparison and renders as empty, as
    // negative values do.
    EXPECT_EQ((V > 0.0) ? Printf("%f", V) : std::string(), Show(N, knaSpeed));
  }
}
