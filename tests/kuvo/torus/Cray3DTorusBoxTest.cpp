/*
 * Checks the allocator's box arithmetic on rings that close on themselves: bitmaps, bounds,
 * overlap, wrapping, dateline zones, bandwidth and route-through slabs. Each test first calls
 * Torus(), which lays out the geometry and builds the allocator A; L() reads the system shape from
 * A and so works only after that. The expected numbers follow from the torus size chosen in the
 * test, so a change of size means working them out again. Only the last test adds nodes and
 * updates the resource info, because route-through nodes are looked up in a machine state.
 */
#include "Cray3DTorusNodeAlloc.h"

#include "TorusTestUtil.h"

namespace {

class Cray3DTorusBoxTest : public TorusTest {
 protected:
  void TearDown() override
  {
    // The allocator goes first, while what the base fixture set up is still there.
    A.reset();
    TorusTest::TearDown();
  }
  // YG counts Geminis, each two nodes in Y, so Torus(8, 4, 8) gives Y coordinates 0 to 7. More is
  // appended to the configuration text as it stands.
  void Torus(int X, int YG, int Z, const std::string &More = "")
  {
    Geometry(FullGeometry(X, YG, Z));
    const std::string Cfg = "TORUSDIMENSIONS=" + std::to_string(X) + "x" + std::to_string(YG) +
                            "x" + std::to_string(Z) + More;
    A = Alloc(Cfg.c_str());
    ASSERT_TRUE(A->IsConfigured());
  }
  TorusLocation L(int X, int Y, int Z) const { return TorusLocation(A->SystemShape(), X, Y, Z); }
  std::unique_ptr<Cray3DTorusNodeAlloc> A;
};

TEST_F(Cray3DTorusBoxTest, BitmapsRunAroundTheRing)
{
  Torus(8, 4, 8); // 8 by 8 by 8 nodes
  uint64_t X, Y, Z;
  A->ShapeToBitmaps(TorusShape(3, 8, 1), L(6, 5, 7), &X, &Y, &Z);
  EXPECT_EQ(0b11000001u, X) << "extent 3 at 6 on a ring of 8: bits 6, 7 and 0";
  EXPECT_EQ(0xffu, Y) << "a full ring at any origin";
  // Extent 1 at 7 sets bit 7 alone.
  EXPECT_EQ(0x80u, Z);
}

TEST_F(Cray3DTorusBoxTest, BoundsOfABitmapSpanTheLargestGapsComplement)
{
  Torus(8, 4, 8);
  // The box is what remains when the widest run of clear bits is cut out of the ring. For
  // 0b11000011 that run is 2 to 5, so the box starts at 6 with size 4. With Reflect, a box longer
  // than half the ring becomes the full ring: size 5 of 8 turns into 0 and 8. In the row with
  // equal gaps, bits 0 and 4 leave 1 to 3 and 5 to 7 clear; the box 0 to 4 results from cutting
  // out 5 to 7.
  struct Row { const char *Name; uint64_t Bits; bool Reflect; int Loc, Size; };
  const Row Rows[] = {
      {"run across the seam", 0b11000011, false, 6, 4},
      {"same with reflect", 0b11000011, true, 6, 4},
      {"longer run across the seam", 0b11000111, false, 6, 5},
      {"longer than half with reflect", 0b11000111, true, 0, 8},
      {"single bit", 0b00010000, false, 4, 1},
      {"bit zero", 0b00000001, false, 0, 1},
      {"equal gaps: first found wins", 0b00010001, false, 0, 5},
      {"full ring", 0xff, false, 0, 8},
      {"no bits", 0, false, 0, 0},
      {"bits beyond the ring are ignored", 0x100, false, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Starting at -1 shows up a result that was never written, also in the rows that expect 0 and
    // 0.
    int Loc = -1, Size = -1;
    A->BitmapToBounds(R.Bits, 8, R.Reflect, &Loc, &Size);
    EXPECT_EQ(R.Loc, Loc);
    EXPECT_EQ(R.Size, Size);
  }
}

TEST_F(Cray3DTorusBoxTest, IntersectionContainmentAndBoundingBoxes)
{
  Torus(8, 4, 8);
  // Touching across the seam in X but apart in nothing else: no shared coordinate in X.
  EXPECT_FALSE(A->ShapesIntersect(TorusShape(2, 2, 2), L(6, 0, 0), TorusShape(2, 2, 2), L(0, 0, 0)));
  // Extent 3 at 6 covers 6, 7 and 0, and so shares x 0 with the second box.
  EXPECT_TRUE(A->ShapesIntersect(TorusShape(3, 2, 2), L(6, 0, 0), TorusShape(2, 2, 2), L(0, 0, 0)));
  EXPECT_FALSE(A->ShapesIntersect(TorusShape(3, 2, 2), L(6, 0, 0), TorusShape(2, 2, 2), L(0, 4, 0)))
      << "apart in Y";
  // The outer box covers x 6, 7, 0 and 1 and the full Y and Z rings. The container is the first
  // argument; with the boxes swapped the answer is false.
  EXPECT_TRUE(A->ShapeContains(TorusShape(4, 8, 8), L(6, 0, 0), TorusShape(1, 2, 3), L(7, 6, 5)));
  EXPECT_FALSE(A->ShapeContains(TorusShape(1, 2, 3), L(7, 6, 5), TorusShape(4, 8, 8), L(6, 0, 0)));

  // x 7 and x 0 are neighbours across the seam, so the box is 2 wide from 7 and not 8 wide from 0.
  TorusPlacedShape B = A->BoundingBox({TorusPlacedShape(TorusShape(1, 1, 1), L(7, 0, 2)),
                                       TorusPlacedShape(TorusShape(1, 1, 1), L(0, 1, 3))},
                                      false);
  EXPECT_EQ(TorusShape(2, 2, 2), B.shape);
  EXPECT_EQ(L(7, 0, 2), B.location);
  // No shapes give an empty box at the origin, not an unplaced location.
  TorusPlacedShape E = A->BoundingBox({}, true);
  EXPECT_EQ(TorusShape(0, 0, 0), E.shape);
  EXPECT_EQ(L(0, 0, 0), E.location);
  EXPECT_EQ(2 * (2 * 3 + 2 * 4 + 3 * 4), A->SurfaceArea(TorusShape(2, 3, 4)));
}

TEST_F(Cray3DTorusBoxTest, WrappingNeedsMoreThanHalfButLessThanTheRing)
{
  Torus(8, 4, 8);
  // Dims is a bit mask with 1 for X, 2 for Y and 4 for Z, so X and Z together give 5. On a ring of
  // 8 the extents 5 to 7 can wrap.
  struct Row { const char *Name; TorusShape S; int Dims; const char *Text; };
  const Row Rows[] = {
      {"half the ring", TorusShape(4, 4, 4), 0, ""},
      {"whole ring", TorusShape(8, 8, 8), 0, ""},
      {"Y only", TorusShape(1, 5, 1), 2, "Y"},
      {"X and Z", TorusShape(5, 1, 7), 5, "X Z"},
      {"all three", TorusShape(5, 6, 7), 7, "X Y Z"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Dims, A->ShapeCanWrap(R.S));
    EXPECT_EQ(R.Text, A->ShapeCanWrapString(R.S));
  }
  TorusExplicitGeo G(false);
  TorusExplicitGeo::Element E(TorusShape(1, 2, 2));
  G.AddElement(E);
  EXPECT_FALSE(A->GeometryCanWrap(G));
  G.Elements()[0].maxz = 6;
  EXPECT_TRUE(A->GeometryCanWrap(G)) << "a maxz past half the Z ring";
}

TEST_F(Cray3DTorusBoxTest, DatelineCrossingsAndBandwidth)
{
  Torus(8, 6, 16); // default zones
  // A box one Gemini deep in Y never crosses a Y zone.
  EXPECT_EQ(0, A->ShapeCrossesDLZBoundaries(TorusShape(1, 2, 1), L(0, 0, 4)) & (4 | 8));
  const int Crossing = A->ShapeCrossesDLZBoundaries(TorusShape(1, 2, 4), L(0, 0, 3));
  EXPECT_EQ(16, Crossing & 16) << "enters Z zone 0 at 4";
  // Same box, one outside the zones and one crossing Z zone 0: Z is the narrowest
  // (9750 x (1x2)/2 against 6000 x 3 in X and Y) and is divided by 1.5 across the zone.
  const double In = A->BisectionBandwidth(TorusShape(1, 2, 3), L(2, 4, 10));
  // From z 2 the box covers 2 to 4 and enters the zone at 4; from z 10 it covers 10 to 12. The X
  // and Y figure is 18000, so Z decides in both cases, and 9750 / 1.5 = 6500.
  const double Across = A->BisectionBandwidth(TorusShape(1, 2, 3), L(2, 4, 2));
  EXPECT_DOUBLE_EQ(9750.0, In);
  EXPECT_DOUBLE_EQ(9750.0 / 1.5, Across);
  EXPECT_GT(A->BestBisectionBandwidth({TorusShape(1, 2, 1), TorusShape(4, 4, 4)}), 0.0);
  // An empty list gives 0 as the best bandwidth.
  EXPECT_EQ(0.0, A->BestBisectionBandwidth({}));
}

TEST_F(Cray3DTorusBoxTest, OneWideSystemUsesTheZBandwidthForX)
{
  // The Y ring has 2 Geminis, which a box of 4 nodes spans: 6000 x (1x2) = 12000, doubled to
  // 24000.
  Torus(1, 2, 8);
  // X = 1: xbw = zbw = 9750 x (1x2)/2; ybw = 6000 x (1x1) = 6000 is the smallest.
  EXPECT_DOUBLE_EQ(6000.0, A->BisectionBandwidth(TorusShape(1, 2, 1), L(0, 0, 0)));
  // Box 1x4x2: X takes Z's 9750 x (1x4)/2 = 19500; Y wraps and doubles to 24000.
  EXPECT_DOUBLE_EQ(19500.0, A->BisectionBandwidth(TorusShape(1, 4, 2), L(0, 0, 0)));
}

TEST_F(Cray3DTorusBoxTest, RouteThroughNodesAreTheComplementarySlabs)
{
  Torus(8, 4, 8);
  for (const std::string &N : Names)
    Node(N);
  ASSERT_EQ(SUCCESS, A->UpdateResourceInfo());
  // 2 of 8 is not more than half in any direction, so no traffic leaves the box.
  EXPECT_TRUE(A->GetRouteThroughNodes(TorusShape(2, 2, 2), L(0, 0, 0), A->IdleState()).empty());
  // Wraps in X (5 of 8) and Z (6 of 8): slabs 3x2x6 and 5x2x2, disjoint.
  TorusNodeSet RT = A->GetRouteThroughNodes(TorusShape(5, 2, 6), L(0, 0, 0), A->IdleState());
  // The slabs hold 36 + 20 = 56 nodes. The corner beyond the box in both X and Z, 3x2x2, belongs
  // to neither.
  EXPECT_EQ(3u * 2 * 6 + 5u * 2 * 2, RT.size());
  for (const TorusNode *N : RT)
    EXPECT_FALSE(N->location.x < 5 && N->location.y < 2 && N->location.z < 6) << N->ToString();
}

} // namespace
