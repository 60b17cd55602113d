/*
 * Checks how a TorusConfig reads attribute text, stores it and writes it back. SetAttributes takes
 * words of the form NAME=value and returns 1 or 0; with true as its second argument it only checks
 * them. GetAttributes and DatelineZoneDesc turn the stored state into text again, which the tests
 * compare with fixed strings. Y is given in Gemini rows in the text but stored in node rows, twice
 * as many. The fixture resets the global scheduler record first, since a new TorusConfig takes its
 * geometry path from there.
 */
#include "TorusConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "KLog.h"
#include "KTestLog.h"
#include "kuvo-global.h"

namespace {

class TorusConfigTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KLogReset();
    KSchedReset();
  }
  void TearDown() override { KLogReset(); }
};

// GetAttributes writes a single space between words, the dimensions first and the default reals
// with two decimals. Tests compare the text whole, so a changed default, order or number format
// fails them.
const char *const DefaultText =
    "TORUSDIMENSIONS=<noshape> DLZONEX=0,0,0,0 DLZONEY=0,0,0,0 DLZONEZ=0,0,0,0 "
    "DLZONEBWDIVISOR=1.50 WEIGHTBBPNDELTA=3.00 WEIGHTFRAGBLOCKS=2.00 WEIGHTGEOMETRYRANK=1.00 "
    "WEIGHTINTFRAG=2.00 WEIGHTMAXHOPCOUNT=1.00 WEIGHTNEIGHBORFREE=1.00 "
    "WEIGHTNEIGHBORTIMEDELTA=1.00 WEIGHTNODEPRIORITY=0.00 WEIGHTPREEMPTEDJOBS=1.00 "
    "WEIGHTPREEMPTEDNODES=1.00 WEIGHTSERVICENODES=1.00 WEIGHTSHAPEVOLUME=1.00 MAXINTFRAG=15.00 "
    "GEOMAXINTFRAG=30.00 LARGEJOBSHADOW=40.00";

TEST_F(TorusConfigTest, DefaultsReadBackAsText)
{
  TorusConfig C;
  EXPECT_EQ(DefaultText, C.GetAttributes());
  EXPECT_EQ(std::string(KSched.CfgDir) + "geometry.cfg", C.nodeGeomFilename);
}

TEST_F(TorusConfigTest, AcceptsAndRefusesValues)
{
  // Want is the return value of SetAttributes. Y counts Gemini rows, so 32 means 64 node rows and
  // is refused, and 30 is the largest even value below it; with Z in multiples of 8 the largest
  // torus is 63x30x56. Reals tolerate text after the number (0.5x reads as 0.5), while dimensions
  // and zones do not.
  struct Row { const char *Name, *Text; int Want; };
  const Row Rows[] = {
      {"dimensions", "TORUSDIMENSIONS=8x6x16", 1},
      {"odd Y", "TORUSDIMENSIONS=8x5x16", 0},
      {"Z not a multiple of 8", "TORUSDIMENSIONS=8x6x12", 0},
      {"capital X separator", "TORUSDIMENSIONS=8X6X16", 0},
      {"trailing separator", "TORUSDIMENSIONS=8x6x16x", 0},
      {"zero extent", "TORUSDIMENSIONS=0x6x16", 0},
      {"X above 63 positions", "TORUSDIMENSIONS=64x2x8", 0},
      {"Y above 63 positions", "TORUSDIMENSIONS=1x32x8", 0},
      {"Z above 63 positions", "TORUSDIMENSIONS=1x2x64", 0},
      {"number beyond 64 bits", "TORUSDIMENSIONS=99999999999999999999x2x8", 0},
      {"largest torus", "TORUSDIMENSIONS=63x30x56", 1},
      {"zone", "DLZONEY=0,1,1,-1", 1},
      {"positive negative-zone extent", "DLZONEX=0,2,1,1", 0},
      {"negative start", "DLZONEX=-1,2,1,-1", 0},
      {"three numbers", "DLZONEZ=0,2,1", 0},
      {"text after zone", "DLZONEZ=0,2,1,-1x", 0},
      {"divisor above 2", "DLZONEBWDIVISOR=2.5", 0},
      {"divisor in range", "DLZONEBWDIVISOR=2", 1},
      {"negative fragmentation", "MAXINTFRAG=-1", 0},
      {"trailing text after a real", "WEIGHTNODEPRIORITY=0.5x", 1},
      {"negative weight", "WEIGHTSHAPEVOLUME=-3", 1},
      {"not a number", "WEIGHTSHAPEVOLUME=abc", 0},
      {"infinite weight", "WEIGHTSHAPEVOLUME=inf", 0},
      {"lower-case name", "weightbbpndelta=2", 1},
      {"unknown name", "COLOUR=blue", 0},
      {"word without value", "WEIGHTBBPNDELTA", 0},
      {"word with empty value", "WEIGHTBBPNDELTA=", 0},
      {"null text", nullptr, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // A fresh object per row matters because dimensions can be set only once; a shared one would
    // refuse the second good torus for the wrong reason.
    TorusConfig C;
    EXPECT_EQ(R.Want, C.SetAttributes(R.Text, false));
    TorusConfig V;
    EXPECT_EQ(R.Want, V.SetAttributes(R.Text, true)) << "a check gives the same answer";
    EXPECT_EQ(DefaultText, V.GetAttributes()) << "a check stores nothing";
  }
}

TEST_F(TorusConfigTest, StoresValuesInNodeUnits)
{
  TorusConfig C;
  // A zone attribute is start, extent, start, extent, and for Y all four are doubled: 0,1,1,-1
  // becomes (0,2) and (2,-2). The name of a weight matches in lower case too.
  ASSERT_EQ(1, C.SetAttributes("weightbbpndelta=2 DLZONEY=0,1,1,-1 WEIGHTNODEPRIORITY=0.5x "
                               "MAXINTFRAG=20",
                               false));
  EXPECT_EQ(2.0, C.weightBBPNDelta);
  EXPECT_EQ(0.5, C.weightNodePriority);
  EXPECT_EQ(20.0, C.maxIntFrag);
  EXPECT_EQ(TorusDatelineZone(0, 2), C.datelineZoneY[0]);
  EXPECT_EQ(TorusDatelineZone(2, -2), C.datelineZoneY[1]);
  ASSERT_EQ(1, C.SetAttributes("TORUSDIMENSIONS=8x6x16", false));
  EXPECT_EQ(TorusShape(8, 12, 16), C.systemShape);
}

TEST_F(TorusConfigTest, AnUnsplittableWordAppliesNothingAndABadValueStopsTheWalk)
{
  TorusConfig C;
  // The word without '=' comes second, yet the weight in front of it is not stored: the text has
  // to split as a whole before a value is applied.
  EXPECT_EQ(0, C.SetAttributes("WEIGHTSHAPEVOLUME=5 WEIGHTBBPNDELTA", false));
  EXPECT_EQ(1.0, C.weightShapeVolume) << "nothing applied";
  // Here the words do split, so values apply from left to right until -1 is refused. A return of 0
  // therefore does not mean that the object is unchanged.
  EXPECT_EQ(0, C.SetAttributes("WEIGHTSHAPEVOLUME=5 MAXINTFRAG=-1 WEIGHTMAXHOPCOUNT=7", false));
  EXPECT_EQ(5.0, C.weightShapeVolume) << "the attribute before the bad one stays";
  EXPECT_EQ(15.0, C.maxIntFrag);
  EXPECT_EQ(1.0, C.weightMaxHopCount) << "nothing after the bad one";
}

TEST_F(TorusConfigTest, UnknownAttributeIsLogged)
{
  KTestLog Log;
  Log.Start(9);
  TorusConfig C;
  EXPECT_EQ(0, C.SetAttributes("COLOUR=blue", false));
  EXPECT_NE(std::string::npos,
            Log.Text().find("Unknown attribute 'COLOUR' specified for network ."));
}

TEST_F(TorusConfigTest, DimensionsSetDefaultZonesOnce)
{
  TorusConfig C;
  ASSERT_EQ(1, C.SetAttributes("TORUSDIMENSIONS=8x6x16", false));
  EXPECT_EQ(TorusDatelineZone(0, 2), C.datelineZoneX[0]);
  EXPECT_EQ(TorusDatelineZone(1, -2), C.datelineZoneX[1]);
  EXPECT_EQ(TorusDatelineZone(0, 2), C.datelineZoneY[0]);
  EXPECT_EQ(TorusDatelineZone(2, -2), C.datelineZoneY[1]);
  EXPECT_EQ(TorusDatelineZone(4, 6), C.datelineZoneZ[0]);
  EXPECT_EQ(TorusDatelineZone(5, -6), C.datelineZoneZ[1]);
  EXPECT_NE(std::string::npos, C.GetAttributes().find("DLZONEY=0,1,1,-1"));
  EXPECT_EQ(0, C.SetAttributes("TORUSDIMENSIONS=8x6x16", false)) << "set only once";
  EXPECT_EQ(1, C.SetAttributes("TORUSDIMENSIONS=8x6x16", true)) << "a check tests the syntax only";
}

TEST_F(TorusConfigTest, NarrowAxesHaveNoZonesAndGivenZonesSurviveOnlyWhenComplete)
{
  TorusConfig Narrow;
  // Both X extents are set, yet an X of 4 clears the zones when the dimensions are applied.
  ASSERT_EQ(1, Narrow.SetAttributes("DLZONEX=0,1,2,-1 TORUSDIMENSIONS=4x6x16", false));
  EXPECT_EQ(TorusDatelineZone(0, 0), Narrow.datelineZoneX[0]);
  EXPECT_EQ(TorusDatelineZone(0, 0), Narrow.datelineZoneX[1]);

  TorusConfig Given;
  ASSERT_EQ(1, Given.SetAttributes("DLZONEZ=3,2,6,-2 TORUSDIMENSIONS=8x6x16", false));
  EXPECT_EQ(TorusDatelineZone(3, 2), Given.datelineZoneZ[0]) << "both extents set: kept";
  TorusConfig Half;
  // A single zero extent makes the dimensions replace the whole pair, so the given start of 3 is
  // lost too.
  ASSERT_EQ(1, Half.SetAttributes("DLZONEZ=3,2,6,0 TORUSDIMENSIONS=8x6x16", false));
  EXPECT_EQ(TorusDatelineZone(4, 6), Half.datelineZoneZ[0]) << "one extent 0: defaults";
  TorusConfig After;
  ASSERT_EQ(1, After.SetAttributes("TORUSDIMENSIONS=8x6x16 DLZONEZ=3,2,6,0", false));
  EXPECT_EQ(TorusDatelineZone(3, 2), After.datelineZoneZ[0]) << "given after: replaces";
}

TEST_F(TorusConfigTest, TextFeedsBackExceptTheDimensions)
{
  TorusConfig A;
  ASSERT_EQ(1, A.SetAttributes("TORUSDIMENSIONS=8x6x16 WEIGHTBBPNDELTA=2.25 DLZONEBWDIVISOR=1.75 "
                               "LARGEJOBSHADOW=55 DLZONEX=0,3,2,-3",
                               false));
  // The text puts the dimensions before the zones, so B first gets default zones and then has them
  // replaced by the written ones. The reals chosen fit two decimals exactly, so they lose nothing
  // in rounding.
  const std::string Text = A.GetAttributes();
  TorusConfig B;
  ASSERT_EQ(1, B.SetAttributes(Text.c_str(), false));
  EXPECT_EQ(Text, B.GetAttributes());
  EXPECT_EQ(0, A.SetAttributes(Text.c_str(), false)) << "the dimensions are already set";
}

// Every value the reader takes writes back whole, however long its text: the number shown
// is the value stored, and the text read again writes the same text.
TEST_F(TorusConfigTest, LargeValuesFeedBackWhole)
{
  struct Row { const char *Name, *Attr, *Value; double TorusConfig::*Field; };
  const Row Rows[] = {
      {"weight of 1e300", "WEIGHTBBPNDELTA", "1e300", &TorusConfig::weightBBPNDelta},
      {"largest negative weight", "WEIGHTSHAPEVOLUME", "-1.7976931348623157e308",
       &TorusConfig::weightShapeVolume},
      {"fragmentation limit of 1e70", "MAXINTFRAG", "1e70", &TorusConfig::maxIntFrag},
      {"shadow of 1e40", "LARGEJOBSHADOW", "1e40", &TorusConfig::largeJobShadow},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    TorusConfig A;
    const std::string In = std::string(R.Attr) + "=" + R.Value;
    ASSERT_EQ(1, A.SetAttributes(In.c_str(), false));
    const std::string Text = A.GetAttributes();
    // The leading space keeps MAXINTFRAG from matching inside GEOMAXINTFRAG; these names have one
    // in front because the dimensions come first.
    const size_t At = Text.find(std::string(" ") + R.Attr + "=");
    ASSERT_NE(std::string::npos, At) << Text;
    // Skips the space, the name and the '='. For LARGEJOBSHADOW, the last word, no space follows:
    // find gives npos, and the huge count left after the subtraction makes substr run to the end.
    const size_t From = At + strlen(R.Attr) + 2;
    const std::string Shown = Text.substr(From, Text.find(' ', From) - From);
    EXPECT_EQ(A.*R.Field, strtod(Shown.c_str(), nullptr)) << Shown;
    const std::string Fed = Text.substr(Text.find(' ') + 1); // the unset dimensions left out
    TorusConfig B;
    ASSERT_EQ(1, B.SetAttributes(Fed.c_str(), false));
    EXPECT_EQ(Text, B.GetAttributes());
    EXPECT_EQ(A.*R.Field, B.*R.Field);
  }
}

TEST_F(TorusConfigTest, DescribesZonesInGeminiUnits)
{
  TorusConfig C;
  EXPECT_EQ("X Dateline Zones:     none\nY Dateline Zones:     none\nZ Dateline Zones:     none\n",
            C.DatelineZoneDesc());
  ASSERT_EQ(1, C.SetAttributes("TORUSDIMENSIONS=8x6x16", false));
  // An extent counts its own start: on Z, (4,6) covers 4 to 9 and (5,-6) runs from 5 down to 0. Y
  // is worked out in Gemini rows, where start 1 with extent -1 ends at 1; halving the node rows 2
  // down to 1 would wrongly show 1 down to 0.
  EXPECT_EQ("X Dateline Zones:     0 to 1, 1 down to 0\n"
            "Y Dateline Zones:     0 to 0, 1 down to 1\n"
            "Z Dateline Zones:     4 to 9, 5 down to 0\n",
            C.DatelineZoneDesc());
}

TEST_F(TorusConfigTest, CopiesSetTheirOwnMembers)
{
  TorusConfig A;
  TorusConfig B(A);
  ASSERT_EQ(1, B.SetAttributes("WEIGHTSHAPEVOLUME=9", false));
  EXPECT_EQ(9.0, B.weightShapeVolume);
  EXPECT_EQ(1.0, A.weightShapeVolume);
}

} // namespace
