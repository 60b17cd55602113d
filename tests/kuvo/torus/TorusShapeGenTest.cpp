/*
 * Exercises the choice of candidate boxes for a job, from catalogue to tested list. TorusShapeGen
 * groups shapes that fit a system into classes by volume, and GetShapes picks from them for a node
 * count. The allocator turns such candidates, or the user's explicit geometry, into fits with
 * GetReqFits, and TestCandidateShapes drops those that find no place on the empty machine and
 * sorts the rest. Shapes in the code count node rows, while descriptions and log text halve Y into
 * Gemini rows.
 */
#include "TorusShapeGen.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "Cray3DTorusNodeAlloc.h"
#include "TorusReqFit.h"
#include "TorusTestUtil.h"

namespace {

using ShapeList = std::vector<TorusShape>;

// Comparing lists through this text makes their order count and lets a failure print both. Y stays
// in node rows here, unlike in ToString.
std::string ShapeGenText(const ShapeList &L)
{
  std::string S;
  for (const TorusShape &T : L)
    S += "(" + std::to_string(T.x) + "," + std::to_string(T.y) + "," + std::to_string(T.z) + ")";
  return S;
}

// The pointer refers into G and is good only while G lives; null means that the catalogue has no
// class of exactly this volume.
const TorusShapeGen::SizeClass *ShapeGenClass(const TorusShapeGen &G, int Volume)
{
  for (const TorusShapeGen::SizeClass &C : G.Classes())
    if (C.sizeLimit == Volume)
      return &C;
  return nullptr;
}

TEST(TorusShapeGen, SmallSystemKeepsOnlyTheShapesThatFit)
{
  TorusShapeGen G(TorusShape(2, 4, 4), 6, 15);
  struct Row { int Volume; ShapeList Shapes; };
  const Row Want[] = {{1, {{1, 1, 1}}},  {2, {{1, 2, 1}}},  {4, {{1, 4, 1}}},
                      {6, {{1, 2, 3}}},  {8, {{1, 4, 2}}},  {12, {{1, 4, 3}}},
                      {16, {{1, 4, 4}}}, {32, {{2, 4, 4}}}};
  ASSERT_EQ(std::size(Want), G.Classes().size());
  for (size_t I = 0; I < std::size(Want); I++) {
    EXPECT_EQ(Want[I].Volume, G.Classes()[I].sizeLimit) << "class " << I;
    EXPECT_EQ(ShapeGenText(Want[I].Shapes), ShapeGenText(G.Classes()[I].shapes))
        << "class " << Want[I].Volume;
  }
}

TEST(TorusShapeGen, ClassesKeepTheOrderOfFirstRecord)
{
  TorusShapeGen G(TorusShape(4, 8, 8), 6, 15);
  struct Row { int Volume; ShapeList Shapes; };
  // Shapes within a class are not sorted: by TorusShape's own order 1x2x3 would precede 3x2x1, and
  // 4x2x4 would lead class 32.
  const Row Rows[] = {
      {6, {{3, 2, 1}, {1, 2, 3}}},
      {32, {{1, 4, 8}, {2, 4, 4}, {4, 2, 4}}},
  };
  for (const Row &R : Rows) {
    const TorusShapeGen::SizeClass *C = ShapeGenClass(G, R.Volume);
    ASSERT_NE(nullptr, C) << "class " << R.Volume;
    EXPECT_EQ(ShapeGenText(R.Shapes), ShapeGenText(C->shapes)) << "class " << R.Volume;
  }
  ASSERT_FALSE(G.Classes().empty());
  EXPECT_EQ(256, G.Classes().back().sizeLimit);
  EXPECT_EQ(ShapeGenText({{4, 8, 8}}), ShapeGenText(G.Classes().back().shapes));
}

// Whatever the system, the catalogue is ascending, free of repeats and inside the system;
// an unconfigured or empty system has no classes at all.
TEST(TorusShapeGen, EveryCatalogueHoldsItsInvariants)
{
  // Only 1x2x8, with its two node rows, takes the branch where the largest class stays below the
  // whole system. The other six have an even Y of at least 4, though X may be odd as in 25x16x24.
  const TorusShape Systems[] = {{1, 2, 8},  {2, 4, 4},   {4, 8, 8},   {8, 8, 16},
                                {16, 20, 16}, {25, 16, 24}, {3, 6, 8}};
  for (const TorusShape &Sys : Systems) {
    SCOPED_TRACE(ShapeGenText({Sys}));
    TorusShapeGen G(Sys, 6, 15);
    ASSERT_FALSE(G.Classes().empty());
    int Prev = 0;
    for (const TorusShapeGen::SizeClass &C : G.Classes()) {
      EXPECT_LT(Prev, C.sizeLimit) << "classes strictly ascending";
      Prev = C.sizeLimit;
      ASSERT_FALSE(C.shapes.empty());
      // One set per class is enough: a shape has a single volume, so it cannot belong to two
      // classes of different size.
      std::set<std::tuple<int, int, int>> Seen;
      for (const TorusShape &S : C.shapes) {
        EXPECT_EQ(C.sizeLimit, S.Volume()) << ShapeGenText({S});
        EXPECT_TRUE(S.x >= 1 && S.y >= 1 && S.z >= 1) << ShapeGenText({S});
        EXPECT_TRUE(S.x <= Sys.x && S.y <= Sys.y && S.z <= Sys.z) << ShapeGenText({S});
        EXPECT_TRUE(Seen.insert({S.x, S.y, S.z}).second) << "repeated " << ShapeGenText({S});
      }
    }
    // Whole planes are recorded from 4 node rows deep in steps of 2.
    if (Sys.y >= 4 && Sys.y % 2 == 0)
      EXPECT_EQ(ShapeGenText({Sys}), ShapeGenText(G.Classes().back().shapes))
          << "the whole system is the largest class";
    else
      EXPECT_GT(Sys.Volume(), G.Classes().back().sizeLimit);
  }
  EXPECT_TRUE(TorusShapeGen(TorusShape::None(), 6, 15).Classes().empty());
  EXPECT_TRUE(TorusShapeGen(TorusShape(0, 8, 8), 6, 15).Classes().empty());
}

TEST(TorusShapeGen, CandidatesReachTheAllowanceAndStopAtTheFragmentationLimit)
{
  TorusShapeGen G(TorusShape(4, 8, 8), 6, 15);
  struct Row { int Size; ShapeList Want; const char *Why; };
  // Taking unused nodes as a share of the class, 30 in 32 leaves 2/32 = 6.25%, enough for the
  // allowance of 6. 5 in 6 leaves 16.7% and 33 in 40 leaves 17.5%, both over the limit of 15, yet
  // they are offered because no smaller class gives the head-room. 256 nodes leave no head-room at
  // all and still get the whole system.
  const Row Rows[] = {
      {30, {{1, 4, 8}, {2, 4, 4}, {4, 2, 4}}, "class 32 holds the allowance; 36 and up spill"},
      {33, {{4, 2, 5}}, "class 40 exceeds the limit but is the first with head-room"},
      {5, {{3, 2, 1}, {1, 2, 3}}, "class 6 within 17% but needed for the allowance"},
      {256, {{4, 8, 8}}, "the whole system"},
      {300, {}, "larger than every class"},
  };
  for (const Row &R : Rows)
    EXPECT_EQ(ShapeGenText(R.Want), ShapeGenText(G.GetShapes(R.Size))) << R.Size << ": " << R.Why;
}

TEST(TorusShapeGen, FullAllowanceOffersEveryLargerClass)
{
  TorusShapeGen G(TorusShape(4, 8, 8), 100, 0);
  // Unused nodes can never make up 100% of a class, so the search runs on to the largest one even
  // with a fragmentation limit of 0. The result keeps catalogue order, so Want is collected in
  // that order too.
  ShapeList Want;
  for (const TorusShapeGen::SizeClass &C : G.Classes())
    if (C.sizeLimit >= 100)
      Want.insert(Want.end(), C.shapes.begin(), C.shapes.end());
  ASSERT_FALSE(Want.empty());
  EXPECT_EQ(ShapeGenText(Want), ShapeGenText(G.GetShapes(100)));
}

TEST(TorusShapeGen, SizeClassDescriptionSkipsTheSingleNode)
{
  TorusShapeGen G(TorusShape(2, 4, 4), 6, 15);
  // Sizes count nodes while the boxes are in Gemini units: class 12 holds 1x4x3 and reads 1x2x3.
  EXPECT_EQ(" (size)   (shapes)\n"
            "     2     1x1x1\n"
            "     4     1x2x1\n"
            "     6     1x1x3\n"
            "     8     1x2x2\n"
            "    12     1x2x3\n"
            "    16     1x2x4\n"
            "    32     2x2x4\n",
            G.GetSizeClassDesc());
  const std::string Big = TorusShapeGen(TorusShape(4, 8, 8), 6, 15).GetSizeClassDesc();
  EXPECT_NE(std::string::npos, Big.find("\n     6     3x1x1 1x1x3\n")) << Big;
  EXPECT_NE(std::string::npos, Big.find("\n   256     4x4x8\n")) << Big;
}

class TorusShapeGenAllocTest : public TorusTest {
 protected:
  void SetUp() override
  {
    // The order is fixed: the base makes the temporary directory, Geometry writes into it, and the
    // allocator is then configured over that file.
    TorusTest::SetUp();
    Geometry(FullGeometry(4, 4, 8)); // 4 by 8 by 8 nodes
    A = Alloc("TORUSDIMENSIONS=4x4x8");
    ASSERT_TRUE(A->IsConfigured());
  }
  void TearDown() override
  {
    // The allocator goes first, while the node table and directory that the base is about to clear
    // still exist.
    A.reset();
    TorusTest::TearDown();
  }
  TorusLocation L(int X, int Y, int Z) const { return TorusLocation(A->SystemShape(), X, Y, Z); }
  std::unique_ptr<Cray3DTorusNodeAlloc> A;
};

TEST_F(TorusShapeGenAllocTest, FitsFollowCandidatesOrTheExplicitGeometry)
{
  TorusJob::Req R;
  R.index = 2;
  R.nodeCount = 30;
  R.nodesPerZPencil = 0;
  R.candidateShapes = {{1, 4, 8}, {2, 4, 4}, {4, 2, 4}};

  using E = TorusExplicitGeo::Element;
  // Builds an element with a range of depths: z of 3 with maxz 5 yields three fits, 3, 4 and 5
  // deep, which all keep 3 as nodesPerZPencil.
  auto Pencil = [](int X, int Y, int Z, int MaxZ) {
    E El{TorusShape(X, Y, Z)};
    El.maxz = MaxZ;
    return El;
  };
  // Rank is the place of the element in the user's list, counted from 1; 0 means that no geometry
  // was given. It counts elements, not fits: in the last row the first element yields nothing and
  // the second still has rank 2.
  struct Want { TorusShape Shape; int Rank; int Npz; bool Pinned; };
  struct Row { const char *Name; std::vector<E> Elements; std::vector<Want> Fits; };
  const TorusLocation Pin = L(1, 2, 3);
  const Row Rows[] = {
      {"no geometry: the candidates",
       {},
       {{{1, 4, 8}, 0, 0, false}, {{2, 4, 4}, 0, 0, false}, {{4, 2, 4}, 0, 0, false}}},
      {"a stretch from z to maxz",
       {Pencil(2, 4, 3, 5)},
       {{{2, 4, 3}, 1, 3, false}, {{2, 4, 4}, 1, 3, false}, {{2, 4, 5}, 1, 3, false}}},
      {"a location without a shape pins every candidate",
       {E(TorusShape::None(), Pin)},
       {{{1, 4, 8}, 1, 0, true}, {{2, 4, 4}, 1, 0, true}, {{4, 2, 4}, 1, 0, true}}},
      {"alternatives keep the user's order and rank",
       {E(TorusShape(4, 8, 1)), E(TorusShape(2, 2, 8), Pin)},
       {{{4, 8, 1}, 1, 0, false}, {{2, 2, 8}, 2, 0, true}}},
      {"a maxz below z gives nothing for that element",
       {Pencil(1, 4, 6, 5), E(TorusShape(2, 4, 4))},
       {{{2, 4, 4}, 2, 0, false}}},
  };
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    // AddElement appends, so the geometry must start empty for each row.
    R.explicitGeo = TorusExplicitGeo(false);
    for (const E &El : Rw.Elements)
      R.explicitGeo.AddElement(El);
    const std::vector<TorusReqFit> Fits = A->GetReqFits(R);
    ASSERT_EQ(Rw.Fits.size(), Fits.size());
    for (size_t I = 0; I < Fits.size(); I++) {
      const TorusReqFit &F = Fits[I];
      EXPECT_EQ(ShapeGenText({Rw.Fits[I].Shape}), ShapeGenText({F.shape})) << I;
      EXPECT_EQ(Rw.Fits[I].Rank, F.explicitGeoRank) << I;
      EXPECT_EQ(Rw.Fits[I].Npz, F.nodesPerZPencil) << I;
      EXPECT_EQ(Rw.Fits[I].Pinned ? Pin : TorusLocation::None(), F.explicitLoc) << I;
      EXPECT_EQ(TorusLocation::None(), F.location) << "no placement yet";
      EXPECT_EQ(2, F.reqIndex);
      EXPECT_EQ(30, F.nodeCount);
      EXPECT_FALSE(F.any);
      EXPECT_EQ(TorusReqFit::MaxCost().value, F.cost.value);
    }
  }
  R.explicitGeo = TorusExplicitGeo(false);
  R.candidateShapes.clear();
  EXPECT_TRUE(A->GetReqFits(R).empty()) << "no candidate, no fit";
}

TEST_F(TorusShapeGenAllocTest, FavourabilityBreaksTiesByZThenXThenY)
{
  const CompareShapeFavorability Less(*A);
  struct Row { TorusShape First, Second; const char *Why; };
  const Row Rows[] = {
      {{2, 2, 1}, {1, 2, 1}, "equal bandwidth and z: the larger x first"},
      {{1, 2, 1}, {1, 4, 1}, "equal bandwidth, z and x: the smaller y first"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Why);
    // The tie on bandwidth is a precondition; without it the comparison would not be decided by
    // the coordinates.
    ASSERT_EQ(A->BisectionBandwidth(R.First, TorusLocation::None()),
              A->BisectionBandwidth(R.Second, TorusLocation::None()));
    EXPECT_TRUE(Less(R.First, R.Second));
    EXPECT_FALSE(Less(R.Second, R.First));
    EXPECT_FALSE(Less(R.First, R.First)) << "irreflexive";
  }
}

// Over the whole catalogue: testing keeps every shape that fits the empty machine, drops
// the others, and leaves the list ordered by bandwidth, then z, then x, then y.
TEST_F(TorusShapeGenAllocTest, TestingDropsShapesThatNeverFitAndSortsTheRest)
{
  TorusJob Job(nullptr);
  TorusJob::Req R;
  R.nodeCount = 16;
  const TorusShapeGen Gen(A->SystemShape(), 6, 15);
  for (const TorusShapeGen::SizeClass &C : Gen.Classes())
    R.candidateShapes.insert(R.candidateShapes.end(), C.shapes.begin(), C.shapes.end());
  // A box smaller than the node count never holds the requirement.
  const size_t Catalogue = std::count_if(R.candidateShapes.begin(), R.candidateShapes.end(),
                                         [&](const TorusShape &S) { return S.Volume() >= R.nodeCount; });
  // Makes sure that the catalogue has boxes under 16 nodes, or dropping them would go untested.
  ASSERT_LT(Catalogue, R.candidateShapes.size());
  // Added after the count because its 32 nodes would pass the volume test there, although it
  // cannot fit a system 4 wide; the final size must still equal Catalogue.
  R.candidateShapes.push_back(TorusShape(8, 2, 2)); // wider than the system
  // Shapes are tried on the empty machine: every compute node known to the scheduler.
  for (const std::string &N : Names)
    Node(N);
  // Has to follow the node loop and precede the testing, so that the shapes are tried with those
  // nodes known to the allocator.
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  CaptureLog(9);
  A->TestCandidateShapes(&Job, &R);
  const std::string Log = LogText();

  ASSERT_EQ(Catalogue, R.candidateShapes.size());
  EXPECT_EQ(R.candidateShapes.end(),
            std::find(R.candidateShapes.begin(), R.candidateShapes.end(), TorusShape(8, 2, 2)));
  // Log text halves Y: 8x1x2 is the 8x2x2 box added above, 4x4x8 is the whole system, and 1x2x2 is
  // a box of only 8 nodes.
  EXPECT_NE(std::string::npos, Log.find("found no 8x1x2 shape containing 16 nodes (omitting)"))
      << Log;
  EXPECT_NE(std::string::npos, Log.find("4x4x8 works for 16 nodes")) << Log;
  EXPECT_NE(std::string::npos, Log.find("found no 1x2x2 shape containing 16 nodes (omitting)"))
      << Log;
  // Checking neighbours is enough, since the order is transitive. A key counts only when those
  // before it tie, and the strict test on y also rules out duplicates.
  for (size_t I = 1; I < R.candidateShapes.size(); I++) {
    const TorusShape &P = R.candidateShapes[I - 1], &S = R.candidateShapes[I];
    const double BP = A->BisectionBandwidth(P, TorusLocation::None());
    const double BS = A->BisectionBandwidth(S, TorusLocation::None());
    SCOPED_TRACE(ShapeGenText({P, S}));
    ASSERT_GE(BP, BS);
    if (BP == BS) {
      ASSERT_GE(P.z, S.z);
      if (P.z == S.z) {
        ASSERT_GE(P.x, S.x);
        if (P.x == S.x) {
          ASSERT_LT(P.y, S.y);
        }
      }
    }
  }
}

} // namespace
