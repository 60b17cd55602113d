/*
 * Drives the settings of generic resources from configuration text, then the NUMA expansion of a
 * request and the sum of a node's idle resources. Settings land in the global KGRes table at the
 * index GRes returns, and may register further resources or node features. The fixture therefore
 * clears the feature table around each test in addition to what the base fixture does.
 */
#include "KGRes.h"

#include <gtest/gtest.h>

#include "KNodeFeature.h"
#include "KNodeTestUtil.h"

class KGResTest : public KNodeTest {
 protected:
  void SetUp() override
  {
    KNodeTest::SetUp();
    KFeaturesReset();
  }
  // Undoes SetUp in reverse, so the base fixture goes last.
  void TearDown() override
  {
    KFeaturesReset();
    KNodeTest::TearDown();
  }
};

TEST_F(KGResTest, AppliesConfigurationPairs)
{
  int G = GRes("matlab");
  // Delays are read as hours, minutes and seconds, so this one is 60 seconds; the quotes around
  // the type are dropped.
  ASSERT_EQ(SUCCESS, KGResProcessConfig(G, "license=true private=TRUE startdelay=00:01:00 type=\"sw\""));
  const kgres_t *R = KGRes.GRes[G];
  EXPECT_EQ(1, R->IsLicense);
  EXPECT_EQ(1, R->IsPrivate);
  EXPECT_EQ(0, R->NotCompute);
  EXPECT_EQ(60u, R->StartDelay);
  EXPECT_STREQ("sw", R->Type);
  int T = KUMAGetIndex(keGRes, "sw", kVerify);
  ASSERT_GT(T, 0) << "the type is registered as a resource of its own";
  EXPECT_STREQ("sw", KGRes.GRes[T]->Type);
}

TEST_F(KGResTest, StopsAtTheFirstBadPair)
{
  int G = GRes("gpu");
  // Pairs are applied from left to right and not rolled back: license is set, colour fails, and
  // private is never reached.
  EXPECT_EQ(FAILURE, KGResProcessConfig(G, "license=true colour=blue private=true"));
  EXPECT_EQ(1, KGRes.GRes[G]->IsLicense) << "pairs before the bad one stay";
  EXPECT_EQ(0, KGRes.GRes[G]->IsPrivate);
  EXPECT_EQ(FAILURE, KGResProcessConfig(G, "license"));
  // Index 0 and KGRes.Size lie just outside the usable range. Empty or null text, in contrast, is
  // a valid way to set nothing.
  EXPECT_EQ(FAILURE, KGResProcessConfig(0, "license=true"));
  EXPECT_EQ(FAILURE, KGResProcessConfig(KGRes.Size, "license=true"));
  EXPECT_EQ(SUCCESS, KGResProcessConfig(G, ""));
  EXPECT_EQ(SUCCESS, KGResProcessConfig(G, nullptr));
}

TEST_F(KGResTest, FeatureResourceRegistersAFeatureWhateverTheValue)
{
  int G = GRes("fpga");
  // Naming the attribute is enough to register the feature; the value only decides the flag.
  ASSERT_EQ(SUCCESS, KGResProcessConfig(G, "featuregres=false"));
  EXPECT_EQ(0, KGRes.GRes[G]->FeatureGRes);
  EXPECT_GT(KNodeFeatureGetIndex("fpga", kVerify), 0);
}

TEST_F(KGResTest, NUMAExpansionToWholeUnits)
{
  int S = GRes("socket"), N = GRes("numanode"), C = GRes("core"), T = GRes("thread");
  knode_t Node{};
  Node.CRes.GenericRes.SetCount(S, 2);
  Node.CRes.GenericRes.SetCount(N, 4);
  Node.CRes.GenericRes.SetCount(C, 16);
  Node.CRes.GenericRes.SetCount(T, 32);
  ksnl_t Req, Out;
  // One of two sockets is half the node: 4 / 2 NUMA nodes, 16 / 2 cores and 32 / 2 threads.
  Req.SetCount(S, 1);
  ASSERT_EQ(SUCCESS, KSNLAdjustNUMAResources(&Out, &Req, &Node));
  EXPECT_EQ(1, Out.GetIndexCount(S));
  EXPECT_EQ(2, Out.GetIndexCount(N));
  EXPECT_EQ(8, Out.GetIndexCount(C));
  EXPECT_EQ(16, Out.GetIndexCount(T));
}

TEST_F(KGResTest, NUMAExpansionNeedsNodeCountsAndNeverDividesByZero)
{
  int S = GRes("socket"), N = GRes("numanode"), C = GRes("core"), T = GRes("thread");
  ksnl_t Req, Out;
  Req.SetCount(S, 1);
  knode_t Plain{};
  ASSERT_EQ(SUCCESS, KSNLAdjustNUMAResources(&Out, &Req, &Plain));
  EXPECT_TRUE(Out.IsEmpty()) << "a node without NUMA counts leaves the request alone";
  // The thread count alone is enough to start the expansion, while the socket count it would
  // divide by is 0. The socket asked for is kept and the derived levels stay 0.
  knode_t Odd{};
  Odd.CRes.GenericRes.SetCount(T, 8);
  ASSERT_EQ(SUCCESS, KSNLAdjustNUMAResources(&Out, &Req, &Odd));
  EXPECT_EQ(1, Out.GetIndexCount(S));
  EXPECT_EQ(0, Out.GetIndexCount(N));
  EXPECT_EQ(0, Out.GetIndexCount(C));
}

TEST_F(KGResTest, IdleResourcesAreConfiguredLessDedicated)
{
  knode_t N{};
  N.CRes.Procs = 8;
  N.DRes.Procs = 3;
  kcres_t R;
  // Idle amounts are added to what R holds: 1 + (8 - 3) = 6.
  R.Procs = 1;
  ASSERT_EQ(SUCCESS, KCResAddNodeIdleResources(&N, &R));
  EXPECT_EQ(6, R.Procs);
  EXPECT_EQ(FAILURE, KCResAddNodeIdleResources(nullptr, &R));
}
