/*
 * Checks how the statistics matrix gets its time and processor steps, how one cell is turned into
 * text, and how the whole table comes out as text or XML. The tests share the global KStat and
 * KPar[0]: cells are set in KStat.Grid, time step first and processor step second, and overall
 * figures in KPar[0].S. The table tests run KStatProfInitialize before KStatBuildMatrix, because
 * the steps it fills in are what the rows and columns stand for.
 */
#include "KStatMatrix.h"

#include <gtest/gtest.h>

#include "KStatTestFixture.h"

#include <cstdlib>
#include <string>

#include "KUBitmap.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// SetUp empties the global state before it sets the profile, since KStatReset would otherwise wipe
// the values again. TearDown clears the partitions because the table tests leave counts in
// KPar[0].
class KStatMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KStatTestFreshState();
    kprofcfg_t &P = KStat.P;
    P.MinTime = 900;
    P.TimeStepCount = 5;
    P.TimeStepSize = 4;
    P.MinProc = 1;
    P.ProcStepCount = 4;
    P.ProcStepSize = 4;
    P.AccuracyScale = 10;
  }
  void TearDown() override { KParReset(); }
};

TEST_F(KStatMatrixTest, DefaultStepTables)
{
  ASSERT_EQ(SUCCESS, KStatProfInitialize(&KStat.P));
  // Each step is the one before times TimeStepSize: 900 * 4 = 3600, and so on to 900 * 4^5 =
  // 921600. Five steps have six boundaries, so the loop goes one past TimeStepCount.
  const long Time[] = {900, 3600, 14400, 57600, 230400, 921600};
  ASSERT_EQ(5, KStat.P.TimeStepCount);
  for (int I = 0; I < 6; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Time[I], KStat.P.TimeStep[I]);
  }
  const long Proc[] = {1, 4, 16, 64, 256};
  ASSERT_EQ(4, KStat.P.ProcStepCount);
  for (int I = 0; I < 5; I++) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Proc[I], KStat.P.ProcStep[I]);
  }
  // Index 5 is one past the last real step, 256, and holds a closing value far above it.
  EXPECT_EQ(999999999, KStat.P.ProcStep[5]);
  EXPECT_EQ(10, KStat.P.AccuracyStep[0]);
  EXPECT_EQ(100, KStat.P.AccuracyStep[9]);
  EXPECT_EQ(FAILURE, KStatProfInitialize(nullptr));
}

TEST_F(KStatMatrixTest, DuplicateStepsAreDroppedAndMinimaFixed)
{
  kprofcfg_t P{};
  P.MinTime = 1;
  // With a step size of 0 the steps have to come from the range 1 to MaxTime. Four steps cannot
  // all differ there, as only 1, 2 and 3 are whole numbers in it, so the count falls to 2, which
  // means three boundaries.
  P.TimeStepSize = 0;
  P.MaxTime = 3;
  P.TimeStepCount = 4;
  P.MinProc = 0;
  P.ProcStepCount = 2;
  P.ProcStepSize = 2;
  ASSERT_EQ(SUCCESS, KStatProfInitialize(&P));
  EXPECT_EQ(2, P.TimeStepCount);
  EXPECT_EQ(1, P.TimeStep[0]);
  EXPECT_EQ(2, P.TimeStep[1]);
  EXPECT_EQ(3, P.TimeStep[2]);
  EXPECT_EQ(1, P.MinProc);
  kprofcfg_t Z{};
  Z.MinTime = 0;
  Z.TimeStepCount = 1;
  Z.TimeStepSize = 2;
  ASSERT_EQ(SUCCESS, KStatProfInitialize(&Z));
  EXPECT_EQ(0, Z.MinTime); // treated as 1, not changed
  EXPECT_EQ(1, Z.TimeStep[0]);
  EXPECT_EQ(2, Z.TimeStep[1]);
}

TEST_F(KStatMatrixTest, StepCountsStayWithinTheMatrix)
{
  kprofcfg_t P{};
  P.MinTime = 1;
  P.TimeStepCount = 40;
  P.TimeStepSize = 2;
  P.MinProc = 1;
  P.ProcStepCount = 32;
  P.ProcStepSize = 2;
  ASSERT_EQ(SUCCESS, KStatProfInitialize(&P));
  // The requested 40 is cut down, so that TimeStepCount stays usable as an index into Grid.
  EXPECT_LE(P.TimeStepCount, 32);
  EXPECT_EQ(32, P.ProcStepCount);
  // 32 doublings from 1 pass 2^32: the steps must not wrap and collapse onto the first.
  EXPECT_EQ(2, P.ProcStep[1]);
  EXPECT_EQ(4294967296L, P.ProcStep[32]);
  // The last processor step and its totals are addressable.
  KStat.Grid[P.TimeStepCount][32].JC = 1;
  KStat.RTotal[32].JC = 1;
  KStat.CTotal[32].JC = 1;
  EXPECT_EQ(1, KStat.RTotal[32].JC);
}

TEST_F(KStatMatrixTest, CellTextsByLayout)
{
  kust_t C, R;
  // Averages divide by the job count, so 5.0 over 2 jobs prints 2.50. A maximum is not divided:
  // MaxBypass prints as 3, with the 2 jobs beside it.
  C.JC = 2;
  C.XFactor = 5.0;
  C.MaxBypass = 3;
  kbitmap_t Raw{}, Cols{}, Def{};
  bmset(&Raw, kcmForce);
  bmset(&Cols, KSTAT_CM_COLUMNS);
  struct Row { const char *Name; int T; const kust_t *Cell; const kbitmap_t *F; const char *Want; };
  kust_t Empty;
  const Row Rows[] = {
    {"value in brackets", kstAVGXFACTOR, &C, &Def, "[   2.50    2]"},
    {"value raw", kstAVGXFACTOR, &C, &Raw, "2.50"},
    {"value in columns", kstAVGXFACTOR, &C, &Cols, "       2.50   "},
    {"integer with count", kstMAXBYPASS, &C, &Def, "[      3    2]"},
    {"count", kstJOBCOUNT, &C, &Def, "[         2  ]"},
    {"empty cell", kstAVGXFACTOR, &Empty, &Def, "[------------]"},
    {"empty cell raw", kstAVGXFACTOR, &Empty, &Raw, "0"},
    {"unknown statistic", 99, &C, &Def, "[  ????????  ]"},
    {"no start estimate", kstESTSTARTTIME, &C, &Def, "[------------]"},
    {"no start estimate raw", kstESTSTARTTIME, &C, &Raw, "2140000000"},
  };
  // The padded layouts are all 14 characters wide, including the dashes and question marks, which
  // keeps the table aligned. The raw layout drops both brackets and padding.
  for (const Row &Rw : Rows) {
    SCOPED_TRACE(Rw.Name);
    EXPECT_STREQ(Rw.Want, KStatGetGrid(Rw.T, Rw.Cell, &R, 1, 900, Rw.F));
  }
}

TEST_F(KStatMatrixTest, TextTableWithTotalsAndSummary)
{
  ASSERT_EQ(SUCCESS, KStatProfInitialize(&KStat.P));
  KStat.InitTime = 1700000000;
  KStat.Grid[1][0].JC = 4;
  KPar[0].S.JC = 4;
  std::string Out;
  ASSERT_EQ(SUCCESS, KStatBuildMatrix(kstJOBCOUNT, &Out, nullptr, kfmHuman, nullptr));
  // The date is 1700000000 in UTC; it would differ by machine if the fixture did not set TZ.
  EXPECT_EQ(0u, Out.find("statistics since Tue Nov 14 22:13:20\n"));
  EXPECT_NE(std::string::npos, Out.find("Job Count (jobs)\n\n"));
  EXPECT_NE(std::string::npos, Out.find("[ PROCS ]"));
  EXPECT_NE(std::string::npos, Out.find("[     TOTAL  ]\n"));
  // The job was put in time step 1 and processor step 0, so the row for 1 processor shows an empty
  // first column and the 4 in the second.
  EXPECT_NE(std::string::npos, Out.find("[    1  ][------------][         4  ]"));
  EXPECT_NE(std::string::npos, Out.find("Total Jobs:                       4\n"));
  EXPECT_NE(std::string::npos, Out.find("Total Samples:                    4\n\n"));
  Out.clear();
  KStatBuildMatrix(kstESTSTARTTIME, &Out, nullptr, kfmHuman, nullptr);
  EXPECT_EQ(std::string::npos, Out.find("TOTAL"));
}

TEST_F(KStatMatrixTest, XMLCarriesTheOverallAverage)
{
  ASSERT_EQ(SUCCESS, KStatProfInitialize(&KStat.P));
  KPar[0].S.JC = 2;
  // 7200 seconds over 2 jobs is 3600 seconds each, shown below as 1.00 hour.
  KPar[0].S.TotalQTS = 7200;
  kbitmap_t F{};
  kxml_t *E = nullptr;
  std::string Out;
  ASSERT_EQ(SUCCESS, KStatBuildMatrix(kstAVGQTIME, &Out, &F, kfmXML, &E));
  // XML output sets the raw flag in the caller's own bitmap, which is why the empty cell further
  // down reads "0" and not dashes.
  EXPECT_EQ(TRUE, bmisset(&F, kcmForce));
  ASSERT_NE(nullptr, E);
  // 5 processor rows and the total row; the total row ends with the overall average.
  ASSERT_EQ(6, E->CCount);
  kxml_t *Total = E->C[5];
  std::string Label, Value;
  KXMLGetAttrKString(Total, "label", nullptr, Label);
  EXPECT_EQ("total", Label);
  KXMLGetAttrKString(Total->C[Total->CCount - 1], "value", nullptr, Value);
  EXPECT_EQ("1.00", Value);
  KXMLGetAttrKString(E->C[0]->C[0], "value", nullptr, Value);
  EXPECT_EQ("0", Value);
  // The element handed back through the last argument belongs to the caller.
  KXMLDestroyE(&E);
  bmset(&F, KSTAT_CM_PEER);
  ASSERT_EQ(SUCCESS, KStatBuildMatrix(kstAVGQTIME, &Out, &F, kfmXML, nullptr));
  EXPECT_EQ(0u, Out.find("<Data><matrix"));
  EXPECT_EQ(Out.size() - 7, Out.rfind("</Data>"));
}

} // namespace
