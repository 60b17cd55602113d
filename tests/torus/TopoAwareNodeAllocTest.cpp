/*
 * Checks which node allocator a partition gets and that the no-operation allocator changes
 * nothing. Each case starts from reset partition and scheduler state, adds partitions with KParAdd
 * where it needs them, and then compares allocator pointers. The partition named ALL holds the
 * global allocator, which GetTopoAwareNodeAlloc returns for a null partition and for one without
 * its own.
 */
#include "TopoAwareNodeAlloc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KPar.h"
#include "kuvo-global.h"

namespace {

class TopoAwareNodeAllocTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KParReset();
    KSchedReset();
    // Set after KSchedReset, so that the reset cannot overwrite it.
    KSched.SharedPtIndex = -1;
  }
  void TearDown() override { KParReset(); }
};

TEST_F(TopoAwareNodeAllocTest, FactoryGivesTheNoOperationAllocatorForOrdinaryPolicies)
{
  for (KNodeAllocPolicyEnum Policy : {knalNONE, knalLastAvailable, knalMinResource, knalPlugin}) {
    SCOPED_TRACE(Policy);
    // The caller owns the result, and even knalNONE yields an object rather than null.
    std::unique_ptr<TopoAwareNodeAlloc> A(CreateTopoAwareNodeAlloc(Policy));
    ASSERT_NE(nullptr, A);
    EXPECT_TRUE(A->IsNoOp());
  }
}

TEST_F(TopoAwareNodeAllocTest, NoOperationAllocatorDoesNothingAndReportsNothing)
{
  NullTopoNodeAlloc A;
  // Marker for the calls that are handed Text: it must come out of them as it went in.
  std::string Text = "unchanged";
  kjob_t J{};
  EXPECT_EQ(0, A.Configure("TORUSDIMENSIONS=1x2x3", false));
  EXPECT_EQ(0, A.GetConfiguration(Text));
  EXPECT_EQ("unchanged", Text);
  EXPECT_EQ(0, A.UpdateResourceInfo());
  EXPECT_EQ(0, A.FindFirstFit(&J, nullptr, 0));
  EXPECT_EQ(0, A.PreemptJobs(&J, Text));
  EXPECT_EQ(0, A.RegisterJob(&J));
  EXPECT_EQ(0, A.Diagnose(nullptr, Text));
  EXPECT_EQ(0, A.ParseGeometry(&J, "2x2x2", false, Text));
  EXPECT_EQ("unchanged", Text);
}

TEST_F(TopoAwareNodeAllocTest, PartitionsWithoutTheirOwnAllocatorUseTheGlobalOne)
{
  kpar_t *G = nullptr;
  kpar_t *P = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
  ASSERT_EQ(SUCCESS, KParAdd("batch", &P));
  ASSERT_NE(nullptr, G->TANodeAlloc);
  EXPECT_EQ(G->TANodeAlloc, GetTopoAwareNodeAlloc(P));
  EXPECT_EQ(G->TANodeAlloc, GetTopoAwareNodeAlloc(nullptr));

  // Until here batch had no allocator and the lookup fell back to ALL; now its own pointer is
  // found first.
  P->TANodeAlloc = CreateTopoAwareNodeAlloc(knalNONE);
  EXPECT_EQ(P->TANodeAlloc, GetTopoAwareNodeAlloc(P)) << "a partition's own allocator wins";
}

TEST_F(TopoAwareNodeAllocTest, DefaultsReplaceTheGlobalAllocator)
{
  kpar_t *G = nullptr;
  ASSERT_EQ(SUCCESS, KParAdd("ALL", &G));
  ASSERT_EQ(SUCCESS, KParSetDefaults(G)); // the old allocator is released (no leak under valgrind)
  ASSERT_NE(nullptr, G->TANodeAlloc);
  EXPECT_TRUE(G->TANodeAlloc->IsNoOp());
  EXPECT_EQ(G->TANodeAlloc, GetTopoAwareNodeAlloc(nullptr));
}

} // namespace
