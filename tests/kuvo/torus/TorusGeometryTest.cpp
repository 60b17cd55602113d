/*
 * Pins down the value types behind the torus allocator: how locations wrap and sort, how shapes
 * sort, and how both, alone or in an explicit geometry, become text. Coordinates hold Y in node
 * rows, two to a Gemini, while text forms and the location order work in Gemini rows. The torus a
 * location is built with governs its wrapping but not its equality.
 */
#include "TorusGeometry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

TEST(TorusLocation, WrapsCoordinatesIntoTheTorus)
{
  const TorusShape Sys(8, 4, 16);
  struct Row { const char *Name; int X, Y, Z, WX, WY, WZ; };
  // Wrapping has to hold beyond one lap and for negatives, where the C++ % gives a negative
  // remainder: -17 in 8 is 7, -5 in 4 is 3 and -33 in 16 is 15.
  const Row Rows[] = {
      {"negative x, y past the end, z at the end", -1, 9, 16, 7, 1, 0},
      {"inside stays", 3, 2, 5, 3, 2, 5},
      {"far negative", -17, -5, -33, 7, 3, 15},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TorusLocation L(Sys, R.X, R.Y, R.Z);
    EXPECT_EQ(R.WX, L.x);
    EXPECT_EQ(R.WY, L.y);
    EXPECT_EQ(R.WZ, L.z);
  }
  TorusLocation Edge(Sys, 7, 0, 0);
  EXPECT_EQ(0, Edge.Translated(1, 0, 0).x);
  EXPECT_EQ(3, Edge.Translated(0, -1, 0).y);
  // Without a torus the coordinates stay as given.
  TorusLocation Loose(TorusShape::None(), -1, 99, 16);
  EXPECT_EQ(-1, Loose.x);
  EXPECT_EQ(99, Loose.y);
}

TEST(TorusLocation, IndexesAndComparesByGeminiRowFirst)
{
  const TorusShape Sys(8, 4, 16);
  // X varies fastest, then Y, then Z: 3 + 8 * 22 = 179.
  EXPECT_EQ(3 + 8 * (2 + 4 * 5), TorusLocation(Sys, 3, 2, 5).Index());
  // Equal coordinates in different tori compare equal.
  EXPECT_EQ(TorusLocation(Sys, 1, 2, 3), TorusLocation(TorusShape(2, 4, 8), 1, 2, 3));
  // A has the larger x yet sorts before B, since its Gemini row is 0 and not 1; B and C share row
  // 1 and differ only in node row.
  const TorusLocation A(Sys, 1, 0, 0), B(Sys, 0, 2, 0), C(Sys, 0, 3, 0);
  EXPECT_TRUE(A < B);
  EXPECT_TRUE(B < C);
  EXPECT_FALSE(B < A);
  // The highest x and z of Gemini row 0 still sort before row 1.
  EXPECT_TRUE(TorusLocation(Sys, 7, 1, 15) < B);
  EXPECT_NE(TorusLocation(Sys, 0, 0, 0), TorusLocation::None());
}

TEST(TorusShape, OrdersByVolumeThenYThenX)
{
  // Both hold 192 nodes, so the smaller y decides; 2x6x16 against 4x6x8 ties on y as well and
  // falls to the smaller x.
  EXPECT_TRUE(TorusShape(4, 6, 8) < TorusShape(2, 12, 8));
  EXPECT_FALSE(TorusShape(2, 12, 8) < TorusShape(4, 6, 8));
  EXPECT_TRUE(TorusShape(2, 6, 16) < TorusShape(4, 6, 8));
  EXPECT_TRUE(TorusShape(1, 1, 1) < TorusShape(1, 1, 2));
  std::set<TorusShape> S = {TorusShape(2, 12, 8), TorusShape(4, 6, 8), TorusShape(2, 6, 16)};
  EXPECT_EQ(TorusShape(2, 6, 16), *S.begin());
  EXPECT_EQ(192, TorusShape(4, 6, 8).Volume());
  EXPECT_EQ(-999, TorusShape::None().x);
}

TEST(TorusGeometry, TextFormsHalveY)
{
  const TorusShape Sys(8, 16, 16);
  // Node row 4 is written as Gemini row 2. The plain location below with y 5 also reads 2, so the
  // text does not tell the two node rows of a Gemini apart.
  TorusExplicitGeo::Element Full(TorusShape(2, 4, 8), TorusLocation(Sys, 1, 4, 0));
  Full.maxz = 12;
  TorusExplicitGeo::Element LocOnly(TorusShape::None(), TorusLocation(Sys, 1, 4, 0));
  LocOnly.maxz = 5; // a maxz without a shape is not written
  TorusExplicitGeo::Element ShapeOnly(TorusShape(1, 2, 1));
  struct Row { const char *Name; std::string Got, Want; };
  const Row Rows[] = {
      {"shape", TorusShape(4, 6, 8).ToString(), "4x3x8"},
      {"no shape", TorusShape::None().ToString(), "<noshape>"},
      {"location", TorusLocation(Sys, 2, 5, 7).ToString(), "2.2.7"},
      {"no location", TorusLocation::None().ToString(), "<nolocation>"},
      {"element with all parts", Full.ToString(), "2x2x8:maxz=12@1.2.0"},
      {"element with location only", LocOnly.ToString(), "@1.2.0"},
      {"element with shape only", ShapeOnly.ToString(), "1x1x1"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, R.Got);
  }
}

TEST(TorusExplicitGeo, JoinsElementsAndCopiesWhole)
{
  const TorusShape Sys(8, 16, 16);
  TorusExplicitGeo G(true);
  EXPECT_TRUE(G.Empty());
  EXPECT_EQ("", G.ToString());
  G.AddElement(TorusExplicitGeo::Element(TorusShape(1, 2, 1)));
  G.AddElement(TorusExplicitGeo::Element(TorusShape(2, 4, 2), TorusLocation(Sys, 0, 2, 0)));
  EXPECT_EQ("1x1x1/2x2x2@0.1.0", G.ToString());
  // Copy hands over ownership through the base type, hence the cast back to reach the elements.
  std::unique_ptr<TopoAwareExplicitGeo> C(G.Copy());
  auto *T = dynamic_cast<TorusExplicitGeo *>(C.get());
  ASSERT_NE(nullptr, T);
  EXPECT_TRUE(T->FromTemplate());
  EXPECT_EQ(G.ToString(), T->ToString());
  // The copy is independent of the original.
  G.Elements().clear();
  EXPECT_EQ(2u, T->Elements().size());
}

} // namespace
