/*
 * Checks how a placement is priced: the weighted geometric mean, the single cost factors and their
 * sum-up for a fit. The first two tests work on MeanValue alone. The others call Build(), which
 * leaves an allocator A with its resource info updated and a job TJ, then price hand-made fits
 * from Fit() without any search. Factor() runs one factor by name, GetPlacementCost() runs a whole
 * list of them. States are copied before a test changes them, so the allocator's present state
 * stays as Build() left it.
 */
#include <cfloat>
#include <cmath>

#include "Cray3DTorusNodeAlloc.h"
#include "TorusReqFit.h"
#include "TorusTestUtil.h"

namespace {

TEST(TorusCostMean, WeightedGeometricMeanCases)
{
  // Each term is a name, a value and a weight. The mean is the product of value^weight, raised to
  // 1 over the sum of the weights' sizes. A zero or undefined value drops out of the product, but
  // its weight still counts: 9^(1/3) in one row, 16^(1/2) = 4 in another. With weights -1 and 1, 8
  // / 2 = 4 and its square root is 2. In the underflow row the product is already 0 before the
  // root is taken, although each term is 1e-300.
  struct Row { const char *Name; MeanFactors Terms; double Want; };
  const double NaN = std::nan("");
  const Row Rows[] = {
      {"two terms", {{"a", 2, 1}, {"b", 8, 1}}, 4.0},
      {"zero value weighs like one", {{"a", 0, 2}, {"b", 9, 1}}, std::cbrt(9.0)},
      {"all weights zero", {{"a", 5, 0}, {"b", 7, 0}}, 0.0},
      {"no terms", {}, 0.0},
      {"negative weight counts its size in the sum", {{"a", 2, -1}, {"b", 8, 1}}, 2.0},
      {"undefined term left out", {{"a", NaN, 1}, {"b", 16, 1}}, 4.0},
      {"overflow clamps to the largest double", {{"a", DBL_MAX, 1}, {"b", DBL_MAX, 1}}, DBL_MAX},
      {"underflow becomes zero", {{"a", 1e-300, 1}, {"b", 1e-300, 1}, {"c", 1e-300, 1}}, 0.0},
  };
  for (const Row &R : Rows) {
    MeanValue M(R.Terms);
    EXPECT_TRUE(std::isfinite(M.Value())) << R.Name;
    // The limits are compared exactly. A relative tolerance at DBL_MAX would accept values about
    // 1e299 away.
    if (R.Want == 0.0 || R.Want == DBL_MAX)
      EXPECT_EQ(R.Want, M.Value()) << R.Name;
    else
      EXPECT_NEAR(R.Want, M.Value(), R.Want * 1e-9) << R.Name;
    // Terms that drop out of the product are still kept for display.
    EXPECT_EQ(R.Terms.size(), M.factors.size()) << R.Name;
  }
}

TEST(TorusCostMean, TextsShowTwoDecimalsAndTermsWhenVerbose)
{
  // The square root of 12 x 5 = 60 is 7.746, shown as 7.75.
  MeanValue M(MeanFactors{{"ShapeVolume", 12, 1}, {"MaxHopCount", 5, 1}});
  EXPECT_EQ("7.75", M.ToString(false));
  EXPECT_EQ("7.75 (ShapeVolume=12.00 MaxHopCount=5.00)", M.ToString(true));
  // Without terms the verbose text has no brackets.
  EXPECT_EQ("0.00", MeanValue().ToString(true));
  EXPECT_EQ("ShapeVolume=12.00,MaxHopCount=5.00",
            Cray3DTorusNodeAlloc::MeanFactorsToString(M.factors, ','));
  EXPECT_EQ("0.10 (SmallCost=0.10)", TorusReqFit::SmallCost().ToString(true));
  EXPECT_EQ(DBL_MAX, TorusReqFit::MaxCost().Value());
}

// An allocator over a full torus with every node idle, and a job to score fits of.
class TorusCostTest : public TorusTest {
 protected:
  // Count limits how many positions hold compute nodes; the default is larger than any machine
  // used here. Dims must describe the same torus as X, YG and Z. The order matters: the geometry
  // comes before the allocator, and the nodes before the update that gives the states their
  // contents.
  void Build(const char *Dims, int X, int YG, int Z, int Count = 1 << 30,
             KNodeStateEnum State = knsIdle)
  {
    // Down nodes stay down in the present state.
    KPar[0].NodeDrainStateDelayTime = -1;
    KPar[0].NodeDownStateDelayTime = -1;
    Geometry(FullGeometry(X, YG, Z, Count));
    A = Alloc(Dims);
    ASSERT_TRUE(A->IsConfigured());
    for (const std::string &N : Names)
      Node(N, State);
    ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
    J = Job("cost.1", {{}});
    // The time factor reads this limit when it is computed, so a test may still change it after
    // Build().
    J->WCLimit = 3600;
    TJ = A->CreateJob(J, {{4, 1}}, false);
    ASSERT_NE(nullptr, TJ);
  }
  void TearDown() override
  {
    A.reset();
    TorusTest::TearDown();
  }
  TorusReqFit Fit(const TorusShape &S, int X, int Y, int Z, int Nodes = 4)
  {
    TorusReqFit F(TJ->Reqs()[0], false);
    F.shape = S;
    F.nodeCount = Nodes;
    F.location = TorusLocation(A->SystemShape(), X, Y, Z);
    return F;
  }
  // Gives the raw value of a factor, before any weight. An unknown name fails the test and returns
  // -1, which no valid factor yields, since costs are never below 0.
  double Factor(const char *Name, const TorusReqFit &F, const TorusState &S)
  {
    for (const Cray3DTorusNodeAlloc::CostFactor &C : A->AllCostFactors())
      if (C.name == Name)
        return ((*A).*C.method)(TJ, F, S);
    ADD_FAILURE() << "no factor " << Name;
    return -1;
  }

  std::unique_ptr<Cray3DTorusNodeAlloc> A;
  kjob_t *J = nullptr;
  TorusJob *TJ = nullptr;
};

TEST_F(TorusCostTest, VolumeAndHopCountOnAnEightBySixteenBySixteenSystem)
{
  Build("TORUSDIMENSIONS=8x8x16", 8, 8, 16);
  // Volume is the number of Geminis, nodes / 2 rounded down, so a single node gives 0. Hops add
  // up, for each direction, the smaller of extent - 1 and half the ring, with Y in Geminis. For
  // 2x4x8 that is 1 + 1 + 7 = 9; for 2x16x16 it is 1 + 4 + 8 = 13. At 7 of 8 in X the way round
  // the ring is shorter: 4 hops and not 6.
  struct Row { TorusShape S; double Volume, Hops; };
  const Row Rows[] = {
      {{2, 4, 8}, 32, 9},  {{1, 1, 1}, 0, 0},   {{1, 2, 1}, 1, 0},  {{1, 2, 3}, 3, 2},
      {{8, 4, 1}, 16, 5},  {{2, 16, 16}, 256, 13}, {{7, 4, 1}, 14, 5}, {{1, 8, 1}, 4, 3},
  };
  for (const Row &R : Rows) {
    TorusReqFit F = Fit(R.S, 0, 0, 0);
    EXPECT_EQ(R.Volume, Factor("ShapeVolume", F, A->PresentState())) << R.S.ToString();
    EXPECT_EQ(R.Hops, Factor("MaxHopCount", F, A->PresentState())) << R.S.ToString();
  }
}

TEST_F(TorusCostTest, FirstFitModeCostsSmallCostAndCountsTheCall)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusReqFit F = Fit({1, 4, 1}, 0, 0, 0);
  // In first-fit mode both costs are the fixed small cost, and no factor is worked out.
  F.any = true;
  const int64_t Before = A->Stats().countGetPlacementCost;
  A->GetPlacementCost(TJ, F, A->PresentState());
  EXPECT_EQ("0.10 (SmallCost=0.10)", F.cost.ToString(true));
  EXPECT_EQ("0.10 (SmallCost=0.10)", F.appCost.ToString(true));
  // One call counts once, although it fills both the cost and the application cost.
  EXPECT_EQ(Before + 1, A->Stats().countGetPlacementCost);

  F.any = false;
  A->GetPlacementCost(TJ, F, A->PresentState());
  // In best-fit mode the cost has one term per catalogue factor, in catalogue order, which the
  // index 9 below relies on.
  EXPECT_EQ(A->AllCostFactors().size(), F.cost.factors.size());
  EXPECT_EQ(4u, F.appCost.factors.size());
  // NodePriority has weight 0: its term is 0 and the method is not consulted.
  EXPECT_EQ("NodePriority", F.cost.factors[9].name);
  EXPECT_EQ(0.0, F.cost.factors[9].value);
}

TEST_F(TorusCostTest, BandwidthDeltaIsNeverNegative)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  TorusReqFit F = Fit({1, 4, 2}, 0, 0, 0);
  const double BW = A->BisectionBandwidth(F.shape, F.location);
  struct Row { double Best; int Nodes; double Want; };
  // The delta is (best - own bandwidth) / nodes, cut off at 0. 800 over 8 nodes gives 100. With no
  // nodes the difference stays undivided at 800, so there is no division by zero.
  const Row Rows[] = {{0, 8, 0}, {BW, 8, 0}, {BW + 800, 8, 100}, {BW + 800, 0, 800}};
  for (const Row &R : Rows) {
    F.bestBandwidth = R.Best;
    F.nodeCount = R.Nodes;
    EXPECT_DOUBLE_EQ(R.Want, Factor("BBPNDelta", F, A->PresentState()))
        << R.Best << " " << R.Nodes;
  }
}

TEST_F(TorusCostTest, FragmentedBlocksCountsEachFreeBlockOnceAndNeverACoveredOne)
{
  // Two chassis, so that the system block is larger than a chassis and never climbed to.
  Build("TORUSDIMENSIONS=1x2x16", 1, 2, 16);
  // A block counts if it is free, touched by the box and not wholly covered by it. Blocks have 2,
  // 4 and 32 nodes, and the cost is in Geminis, hence the halves. The box at z 3 covers two whole
  // blades, and their common chassis adds 16 just once.
  struct Row { TorusShape S; int Z; double Want; };
  const Row Rows[] = {
      {{1, 1, 1}, 0, (2 + 4 + 32) / 2}, // its gemini, blade and chassis
      {{1, 2, 1}, 0, (4 + 32) / 2},     // the gemini is covered
      {{1, 4, 1}, 0, 32 / 2},           // geminis and blade covered, chassis counted once
      {{1, 4, 2}, 3, 32 / 2},
      {{1, 4, 8}, 0, 0},                // the whole chassis is covered
  };
  for (const Row &R : Rows)
    EXPECT_EQ(R.Want, Factor("FragmentedBlocks", Fit(R.S, 0, 0, R.Z), A->PresentState()))
        << R.S.ToString();

  // A chassis with one busy node is no longer a free block.
  TorusState S = A->PresentState();
  // Node 0.3.7 lies in the same chassis as the box but in another blade, so gemini and blade still
  // count and only the chassis drops out.
  S.MarkNodeAvailable(A->NodeAt(TorusLocation(A->SystemShape(), 0, 3, 7)), false, false);
  EXPECT_EQ((2 + 4) / 2, Factor("FragmentedBlocks", Fit({1, 1, 1}, 0, 0, 0), S));
}

TEST_F(TorusCostTest, ServiceAndNeighbourCounts)
{
  // Only the first 8 positions (y 0 and 1 of z 0..3) hold compute nodes.
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8, 8);
  const TorusState &S = A->PresentState();
  EXPECT_EQ(0.0, Factor("ServiceNodes", Fit({1, 2, 4}, 0, 0, 0), S));
  // 1x4x4 has 16 positions, 8 of them with compute nodes; the other 8 are service positions.
  EXPECT_EQ(8.0, Factor("ServiceNodes", Fit({1, 4, 4}, 0, 0, 0), S));
  EXPECT_EQ(8.0, Factor("ServiceNodes", Fit({1, 2, 4}, 0, 0, 4), S));
  // 1x1x1 box on a 1x4x8 torus: x faces wrap onto the box itself (both free), y and z
  // faces are free or service positions: all six count.
  EXPECT_EQ(6.0, Factor("NeighboringFreeNodes", Fit({1, 1, 1}, 0, 0, 0), S));
  // A busy neighbour does not count.
  TorusState B = S;
  // Marks the +z neighbour of the box as busy, in the copy B only.
  B.MarkNodeAvailable(A->NodeAt(TorusLocation(A->SystemShape(), 0, 0, 1)), false, false);
  EXPECT_EQ(5.0, Factor("NeighboringFreeNodes", Fit({1, 1, 1}, 0, 0, 0), B));
}

TEST_F(TorusCostTest, NodePriorityOverNoUsableNodeIsNeutral)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8, 8, knsDown);
  // A factor of 1 leaves the product of the mean unchanged. The first box holds down nodes and
  // service positions, the second only service positions.
  EXPECT_EQ(1.0, Factor("NodePriority", Fit({1, 4, 8}, 0, 0, 0), A->PresentState()));
  EXPECT_EQ(1.0, Factor("NodePriority", Fit({1, 2, 4}, 0, 0, 4), A->PresentState()));
}

TEST_F(TorusCostTest, TimeDeltaWithoutWallClockLimitStaysFinite)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  // The other job ends 100 seconds from now. It is started in the copy S, so the factor has to be
  // asked with S.
  kjob_t *Other = Job("cost.2", {{Names[2]}});
  Other->State = kjsRunning;
  Other->StartTime = KSched.Time;
  Other->WCLimit = 100;
  TorusJob *TO = A->CreateJob(Other, {}, false);
  ASSERT_NE(nullptr, TO);
  TorusState S = A->PresentState();
  A->StartJob(TO, S);
  // Names[2] is at 0.0.1 (y 0, z 1): the +z neighbour of a box at the origin.
  TorusReqFit F = Fit({1, 1, 1}, 0, 0, 0);
  const double Time3600 = Factor("NeighboringTimeDelta", F, S);
  // J would end 3500 seconds after its neighbour, and 3500 / 3600 is about 0.97.
  EXPECT_NEAR((3600.0 - 100.0) / 3600.0, Time3600, 1e-9);
  J->WCLimit = 0;
  const double Time0 = Factor("NeighboringTimeDelta", F, S);
  EXPECT_TRUE(std::isfinite(Time0));
  // With no limit the ends differ by 100 seconds, and the divisor becomes 1 instead of 0.
  EXPECT_NEAR(100.0, Time0, 1e-9);
}

// Whatever the machine looks like, no factor of any catalogue shape at any candidate
// position is infinite or undefined, and neither is the mean.
TEST_F(TorusCostTest, EveryFactorIsFiniteOnDegenerateMachines)
{
  struct Row { const char *Name; int Count; KNodeStateEnum State; };
  const Row Rows[] = {{"all down", 1 << 30, knsDown},
                      {"all service", 0, knsIdle},
                      {"one node", 1, knsIdle}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The framework ran SetUp() once before the first row and runs TearDown() after the last, so
    // each row first tears down what stands and sets it up afresh.
    TearDown();
    SetUp();
    // Build() makes a node of every entry in Names, so none may be left from the row before.
    Names.clear();
    Build("TORUSDIMENSIONS=2x2x8", 2, 2, 8, R.Count, R.State);
    // No wall-clock limit makes the time factor's natural divisor zero.
    J->WCLimit = 0;
    TorusState Future = A->PresentState();
    Future.SetTimestamp(KSched.Time + 500);
    // The present, the idle and a later state are tried, with z 0, 3 and 6. A 2x2x3 box at x 1, z
    // 6 runs across both seams.
    for (const TorusState *S : std::vector<const TorusState *>{&A->PresentState(), &A->IdealState(), &Future})
      for (const TorusShape &Shape : std::vector<TorusShape>{
               {1, 1, 1}, {1, 2, 1}, {1, 4, 8}, {2, 4, 8}, {2, 2, 3}, {1, 4, 5}})
        for (int X = 0; X < 2; X++)
          for (int Z = 0; Z < 8; Z += 3) {
            // Two of the three machines use a fit of 0 nodes, the case in which a cost per node
            // could divide by zero.
            TorusReqFit F = Fit(Shape, X, 0, Z, R.Count == 1 ? 1 : 0);
            for (const Cray3DTorusNodeAlloc::CostFactor &C : A->AllCostFactors()) {
              // Each factor is checked alone because the mean would hide a bad one: it leaves out
              // undefined terms and clamps overflow.
              const double V = ((*A).*C.method)(TJ, F, *S);
              EXPECT_TRUE(std::isfinite(V)) << C.name << " " << Shape.ToString();
              EXPECT_GE(V, 0.0) << C.name << " " << Shape.ToString();
            }
            A->GetPlacementCost(TJ, F, *S);
            EXPECT_TRUE(std::isfinite(F.cost.Value()));
            EXPECT_TRUE(std::isfinite(F.appCost.Value()));
          }
    const MeanValue Ideal = A->IdealPlacementAppCost(TJ, TJ->Reqs()[0]);
    EXPECT_TRUE(std::isfinite(Ideal.Value()));
  }
}

TEST_F(TorusCostTest, IdealCostIsTheLowestOverTheCandidates)
{
  Build("TORUSDIMENSIONS=1x2x8", 1, 2, 8);
  // A copy, so that the candidate list of the job itself stays as it was.
  TorusJob::Req R = TJ->Reqs()[0];
  R.candidateShapes = {{1, 4, 2}, {1, 2, 4}, {1, 4, 8}};
  const MeanValue Best = A->IdealPlacementAppCost(TJ, R);
  // The expected value is worked out again here: the application factors of each candidate, priced
  // on the idle machine.
  double Lowest = DBL_MAX;
  for (const TorusShape &S : R.candidateShapes) {
    TorusReqFit F(R, false);
    F.shape = S;
    Lowest = std::min(Lowest,
                      A->GetPlacementCost(A->AppCostFactors(), TJ, F, A->IdealState()).Value());
  }
  EXPECT_DOUBLE_EQ(Lowest, Best.Value());
  // Guards the comparison above, which would also hold if no candidate had been priced and both
  // sides were still DBL_MAX.
  EXPECT_LT(Best.Value(), DBL_MAX);
  EXPECT_EQ(4u, Best.factors.size());
  R.candidateShapes.clear();
  // No candidates give the largest cost; 0 would look like a perfect placement.
  EXPECT_EQ(DBL_MAX, A->IdealPlacementAppCost(TJ, R).Value());
}

} // namespace
