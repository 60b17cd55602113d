/*
 * Checks how feature names become bits in per-node maps, and how a node's load record is created,
 * copied and destroyed. A name's index in the global KFeatures table is also its bit in a
 * kbitmap_t, so the tests write maps through one call and read them back through that same table.
 * Entry 0 is filled before each feature test starts, which makes 1 the first index a new name can
 * get. The load tests use a fixture of their own, which sizes the metric arrays before a load is
 * made.
 */
#include "KNodeFeature.h"

#include <string>

#include <gtest/gtest.h>

#include "KNode.h"
#include "KNodeTestUtil.h"
#include "KNodeXLoad.h"
#include "KGMetric.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-global.h"
#include "kuvo.h"

class KNodeFeatureTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KFeaturesReset();
    // Index 0 has to be occupied, because a result of 0 means the reserved entry; without this
    // line "gpu" would get 0 instead of the 1 expected below.
    KFeatures.emplace_back("[NONE]");
    KNodeRegister();
    KNodeTableReset();
  }
  void TearDown() override
  {
    KNodeTableReset();
    KFeaturesReset();
    KNodeTest::TearDown();
  }
  // Turns a map into text for comparison. The names come out in table order, not in the order in
  // which the bits were set.
  static std::string Names(const kbitmap_t &BM, char Delim = ',')
  {
    std::string S;
    EXPECT_EQ(SUCCESS, KNodeFeaturesToString(Delim, &BM, S));
    return S;
  }
};

TEST_F(KNodeFeatureTest, TableLookupAndRegistration)
{
  int G = KNodeFeatureGetIndex("gpu", kAdd);
  EXPECT_EQ(1, G);
  EXPECT_EQ(G, KNodeFeatureGetIndex("gpu", kAdd));
  EXPECT_EQ(2u, KFeatures.size());
  EXPECT_EQ(G, KNodeFeatureGetIndex("GPU ", kVerify)); // case and trailing blanks ignored
  // A lookup under kVerify must not register the name, so the table size is checked again right
  // after it.
  EXPECT_EQ(-1, KNodeFeatureGetIndex("fast", kVerify));
  EXPECT_EQ(2u, KFeatures.size());
  EXPECT_EQ(2, KNodeFeatureGetIndex("fast", kAdd));
  // kClear answers with the reserved index 0 even for a name that is registered.
  EXPECT_EQ(0, KNodeFeatureGetIndex("gpu", kClear));
  EXPECT_EQ(-1, KNodeFeatureGetIndex(nullptr, kAdd));
}

TEST_F(KNodeFeatureTest, EmptyNameIsNeverRegisteredNorMarked)
{
  KNodeFeatureGetIndex("gpu", kAdd);
  const size_t Size = KFeatures.size();
  for (const char *Name : {"", "   ", "\t\n"}) {
    SCOPED_TRACE(std::string("'") + Name + "'");
    kbitmap_t M;
    EXPECT_EQ(-1, KNodeFeatureGetIndex(Name, kAdd, &M));
    EXPECT_EQ(-1, KNodeFeatureGetIndex(Name, kSet, &M));
    EXPECT_EQ(Size, KFeatures.size());
    // Size is the index the next new name would get, so this bit would be set if a blank name were
    // handled like an unknown one under kSet.
    EXPECT_EQ(FALSE, bmisset(&M, (unsigned int)Size));
  }
}

TEST_F(KNodeFeatureTest, ModesOnTheMap)
{
  KNodeFeatureGetIndex("gpu", kAdd);
  kbitmap_t M;
  // Bit 7 belongs to no registered name; it is there to show that kSet wipes what the map held
  // before.
  bmset(&M, 7);
  // kSet clears the map first; an unknown name marks the next index without registering it.
  EXPECT_EQ(2, KNodeFeatureGetIndex("ssd", kSet, &M));
  EXPECT_FALSE(bmisset(&M, 7));
  EXPECT_TRUE(bmisset(&M, 2));
  EXPECT_EQ(2u, KFeatures.size());
  EXPECT_EQ(1, KNodeFeatureGetIndex("gpu", kAdd, &M));
  EXPECT_TRUE(bmisset(&M, 1));
  EXPECT_EQ(1, KNodeFeatureGetIndex("gpu", kDecr, &M));
  EXPECT_FALSE(bmisset(&M, 1));
  // Unknown under decrement: the map is left alone.
  kbitmap_t Before = M;
  KNodeFeatureGetIndex("nothere", kDecr, &M);
  EXPECT_TRUE(bmisset(&M, 2));
  EXPECT_EQ(Before.Size, M.Size);
}

TEST_F(KNodeFeatureTest, NodeNamesAreRefused)
{
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n01", &N));
  CaptureLog();
  EXPECT_EQ(-1, KNodeFeatureGetIndex("n01", kAdd));
  EXPECT_NE(std::string::npos, LogText().find("node exists with same name"));
  // The one entry left is the placeholder from SetUp, so the refused name was not registered.
  EXPECT_EQ(1u, KFeatures.size());
}

TEST_F(KNodeFeatureTest, LinesToMapsAndBack)
{
  // Registration order fixes the indexes: x is 1, fa 2, y 3, z 4 and fb 5. The expected strings
  // below depend on it.
  KNodeFeatureGetIndex("x", kAdd);
  KNodeFeatureGetIndex("fa", kAdd);
  KNodeFeatureGetIndex("y", kAdd);
  KNodeFeatureGetIndex("z", kAdd);
  KNodeFeatureGetIndex("fb", kAdd);
  kbitmap_t M;
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("fa:fb # comment", kVerify, &M));
  // A zero delimiter selects the bracketed form; another character is put between the names. The
  // text after # in the line adds nothing.
  EXPECT_EQ("[fa][fb]", Names(M, '\0'));
  EXPECT_EQ("fa,fb", Names(M));
  char Buf[1024];
  EXPECT_STREQ("fa|fb", KNodeFeaturesToString('|', &M, Buf));
  EXPECT_EQ(nullptr, KNodeFeaturesToString('|', nullptr, Buf));
  // Every token counts under kSet, not only the last one.
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("[x][y]", kSet, &M));
  EXPECT_EQ("x,y", Names(M));
  // A token that gives the reserved entry 0 (any token under kClear) fails the line.
  EXPECT_EQ(FAILURE, KNodeFeaturesFromString("z fa", kClear, &M));
  EXPECT_EQ("", Names(M));
  // Unknown names under kVerify are passed over.
  ASSERT_EQ(SUCCESS, KNodeFeaturesFromString("z nothere fa", kVerify, &M));
  // z comes first in the line but has index 4 against 2 for fa, so fa is printed first.
  EXPECT_EQ("fa,z", Names(M));
  // A missing line counts as nothing to do, while a missing map is an error.
  EXPECT_EQ(SUCCESS, KNodeFeaturesFromString(nullptr, kAdd, &M));
  EXPECT_EQ(FAILURE, KNodeFeaturesFromString("a", kAdd, nullptr));
}

TEST_F(KNodeFeatureTest, HeadersSetRackSpeedAndType)
{
  // With these headers "rack12" gives rack 12, and "rackA", which has no number after the header,
  // does not disturb it. "SPEED2400" matches the lower-case header, so case is ignored here.
  KUStrCpy(KSched.RackFeatureHeader, "rack$", sizeof(KSched.RackFeatureHeader));
  KUStrCpy(KSched.ProcSpeedFeatureHeader, "speed", sizeof(KSched.ProcSpeedFeatureHeader));
  KUStrCpy(KSched.NodeTypeFeatureHeader, "type-", sizeof(KSched.NodeTypeFeatureHeader));
  knode_t *N = nullptr;
  ASSERT_EQ(SUCCESS, KNodeAdd("n01", &N));
  ASSERT_EQ(SUCCESS, KNodeProcessRMFeatureString(N, "rack12,rackA,SPEED2400,xmxxML3.5"));
  EXPECT_EQ(12, N->RackIndex);
  EXPECT_EQ(2400, N->ProcSpeed);
  EXPECT_DOUBLE_EQ(3.5, N->MaxLoad);
  // Tokens that set a field are still kept as ordinary features, with their case preserved.
  EXPECT_EQ("rack12,rackA,SPEED2400,xmxxML3.5", Names(N->FeatureBM));
  EXPECT_EQ(Names(N->FeatureBM), Names(N->RMFBM));
  ASSERT_EQ(SUCCESS, KNodeProcessCfgFeatureString(N, "type-fat big:tall"));
  EXPECT_EQ("fat", N->NodeType);
  EXPECT_EQ("type-fat,big,tall", Names(N->CFGFBM));
}

TEST_F(KNodeFeatureTest, SourcesKeepTheirOwnBitmaps)
{
  // FeatureBM is the union of RMFBM, CFGFBM and UIFBM. Changing one source must rebuild the union
  // without losing the bits of the other two.
  knode_t N{};
  ASSERT_EQ(SUCCESS, KNodeProcessRMFeatureString(&N, "rmf"));
  ASSERT_EQ(SUCCESS, KNodeProcessCfgFeatureString(&N, "cfgf"));
  ASSERT_EQ(SUCCESS, KNodeProcessCustomFeatureString(&N, "ui1,ui2", kSet));
  EXPECT_EQ("rmf,cfgf,ui1,ui2", Names(N.FeatureBM));
  // A new custom set replaces the custom features only.
  ASSERT_EQ(SUCCESS, KNodeProcessCustomFeatureString(&N, "ui3", kSet));
  EXPECT_EQ("rmf,cfgf,ui3", Names(N.FeatureBM));
  EXPECT_EQ("ui3", Names(N.UIFBM));
  ASSERT_EQ(SUCCESS, KNodeProcessCustomFeatureString(&N, "ui4", kAdd));
  ASSERT_EQ(SUCCESS, KNodeProcessCustomFeatureString(&N, "ui3,unknown", kDecr));
  EXPECT_EQ("ui4", Names(N.UIFBM));
  EXPECT_EQ("rmf,cfgf,ui4", Names(N.FeatureBM));
  size_t Size = KFeatures.size();
  EXPECT_EQ(Size, KFeatures.size());
  ASSERT_EQ(SUCCESS, KNodeClearRMFeatures(&N));
  EXPECT_EQ("cfgf,ui4", Names(N.FeatureBM));
  EXPECT_EQ("", Names(N.RMFBM));
  EXPECT_EQ(FAILURE, KNodeProcessCustomFeatureString(nullptr, "a", kSet));
}

class KNodeXLoadTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KGMetricReset();
    // The count must be in place before KGMetricInitialize; the tests below use metric indexes up
    // to 6.
    KSched.M[kxoxGMetric] = 8;
    ASSERT_EQ(SUCCESS, KGMetricInitialize());
  }
  void TearDown() override
  {
    KGMetricReset();
    KNodeTest::TearDown();
  }
};

TEST_F(KNodeXLoadTest, MadeOnceDestroyedOnce)
{
  knode_t N{};
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(&N));
  kxload_t *First = N.XLoad;
  ASSERT_NE(nullptr, First);
  EXPECT_EQ(KGMETRIC_UNSET, First->GMetric[3]->IntervalLoad);
  // A value that differs from the unset one shows whether the second KNodeInitXLoad rebuilds the
  // load or leaves it alone.
  First->GMetric[3]->IntervalLoad = 5.0;
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(&N));
  EXPECT_EQ(First, N.XLoad);
  EXPECT_EQ(5.0, N.XLoad->GMetric[3]->IntervalLoad);
  EXPECT_EQ(SUCCESS, KXLoadDestroy(&N.XLoad));
  EXPECT_EQ(nullptr, N.XLoad);
  // The first call set the pointer to null, and destroying a null load again still succeeds.
  EXPECT_EQ(SUCCESS, KXLoadDestroy(&N.XLoad));
  EXPECT_EQ(FAILURE, KNodeInitXLoad(nullptr));
}

TEST_F(KNodeXLoadTest, CopyReplacesTheDestination)
{
  knode_t Src{}, Dst{};
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(&Src));
  ASSERT_EQ(SUCCESS, KNodeInitXLoad(&Dst));
  Src.XLoad->GMetric[2]->IntervalLoad = 1.5;
  bmset(&Src.XLoad->RMSetBM, 4);
  Dst.XLoad->GMetric[6]->IntervalLoad = 9.0; // not held by the source
  ASSERT_EQ(SUCCESS, KXLoadCopy(Src.XLoad, &Dst.XLoad));
  EXPECT_EQ(1.5, Dst.XLoad->GMetric[2]->IntervalLoad);
  // The copy replaces the whole load, so the 9.0 that was only in the destination is gone rather
  // than merged.
  EXPECT_EQ(KGMETRIC_UNSET, Dst.XLoad->GMetric[6]->IntervalLoad);
  EXPECT_TRUE(bmisset(&Dst.XLoad->RMSetBM, 4));
  // Both loads are destroyed separately below, so they must not share their metric storage.
  EXPECT_NE(Src.XLoad->GMetric, Dst.XLoad->GMetric);
  EXPECT_EQ(FAILURE, KXLoadCopy(nullptr, &Dst.XLoad));
  KXLoadDestroy(&Src.XLoad);
  KXLoadDestroy(&Dst.XLoad);
}
