/*
 * Checks conversions between text and numbers: sizes and times into a long, numbers back into
 * short text with a unit, counts with a K, rendered resource sets, and factor lists read and
 * written. Several tests walk a table of inputs and expected results. The resource tests share a
 * fixture, because the names they register and the flags the parser sets live in process-wide
 * state.
 */
#include "KUSize.h"

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KUKeyword.h"
#include "KUMem.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "kuvo.h"

TEST(KURSpecToL, ConvertsIntoMegabytes)
{
  struct Row {
    const char *In;
    long Want;
  };
  // A bare number already counts megabytes. Smaller units round down, also below zero: 1536k gives
  // 1 and -1k gives -1. The colon form is a time and stays in seconds: 1:30 is 1 * 3600 + 30 * 60
  // = 5400.
  const Row Rows[] = {
    {"2048", 2048}, {"2gb", 2048},  {"2G", 2048},   {"1tb", 1048576}, {"512kb", 0},
    {"1536k", 1},   {"3x", 3},      {"1:30", 5400}, {"1:30:15", 5415}, {"5-1", -1},
    {"", 0},        {" -2048", -2048}, {"-1k", -1},  {"1025k", 1},     {"512b", 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.In);
    EXPECT_EQ(R.Want, KURSpecToL(R.In, kvmMega, kvmMega));
  }
  EXPECT_EQ(0, KURSpecToL(nullptr, kvmMega, kvmMega));
}

TEST(KURSpecToL, WordsAndDefaultUnits)
{
  // A w counts words of 8 bytes, with or without a prefix: 1kw is 1024 * 8 = 8192 bytes.
  EXPECT_EQ(24, KURSpecToL("3w", kvmByte, kvmByte));
  EXPECT_EQ(8192, KURSpecToL("1kw", kvmByte, kvmByte));
  EXPECT_EQ(16, KURSpecToL("2MW", kvmMega, kvmMega));
  // The second argument is the unit of the result, the third the unit of a number without a
  // suffix: 4096 kilobytes are 4 megabytes.
  EXPECT_EQ(4, KURSpecToL("4096", kvmMega, kvmKilo));
  EXPECT_EQ(3L << 30, KURSpecToL("3", kvmByte, kvmGiga));
}

TEST(KURSpecToL, ClipsResultsBeyondLong)
{
  EXPECT_EQ(LONG_MAX, KURSpecToL("9999999999t", kvmByte, kvmByte));
  EXPECT_EQ(LONG_MIN, KURSpecToL("-9999999999t", kvmByte, kvmByte));
  EXPECT_EQ(1L << 40, KURSpecToL("1t", kvmByte, kvmByte));
  // From yotta down to bytes is a shift of 80: clipped, not undefined.
  EXPECT_EQ(LONG_MAX, KURSpecToL("1", kvmByte, kvmYotta));
  EXPECT_EQ(0, KURSpecToL("1", kvmYotta, kvmByte));
}

// The time form multiplied hours by 3600 in a long and wrapped for large values.
TEST(KURSpecToL, TimeFormClipsInsteadOfOverflowing)
{
  struct Row {
    const char *Name, *In;
    long Want;
  };
  // 2562047788015215 hours is the largest count whose seconds still fit in a long.
  const Row Rows[] = {
      {"hours beyond the range", "9223372036854775807:00", LONG_MAX},
      {"negative hours beyond the range", "-9223372036854775807:00", LONG_MIN},
      {"hours one past the last that fits", "2562047788015216:00", LONG_MAX},
      {"largest hour count that fits", "2562047788015215:00", 9223372036854774000L},
      {"minutes beyond the range", "0:9223372036854775807", LONG_MAX},
      {"seconds push a near-full value over", "2562047788015215:30:1000", LONG_MAX},
      {"seconds bring a too-large value back", "2562047788015216:00:-3600", 9223372036854774000L},
      {"ordinary value", "2:03:04", 7384},
  };
  // Only the final total is clipped. 2562047788015216 hours are 9223372036854777600 seconds, 1793
  // past LONG_MAX, yet -3600 seconds bring the total back to 9223372036854774000. Clipping after
  // the hours would give a wrong result there.
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KURSpecToL(R.In, kvmMega, kvmMega));
  }
}

TEST(KULToRSpec, StepsUpInBinaryUnits)
{
  struct Row {
    long Value;
    KValModEnum Base;
    const char *Want;
  };
  // A value moves to the next unit once it reaches 10240, not 1024: 10239M stays, 10240M becomes
  // 10G, and 1048576M stops at 1024G. Yotta is the last unit, so 8388607Y stays above that
  // threshold. Zero and -1 carry no unit.
  const Row Rows[] = {
    {2048, kvmMega, "2048M"},  {10239, kvmMega, "10239M"}, {10240, kvmMega, "10G"},
    {1048576, kvmMega, "1024G"}, {0, kvmMega, "0"},         {-1, kvmMega, "-1"},
    {20480, kvmByte, "20K"},   {100, kvmByte, "100"},      {10485760, kvmKilo, "10G"},
    {LONG_MAX, kvmTera, "8388607Y"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Want);
    char Buf[KRSPEC_BUFSIZE];
    EXPECT_STREQ(R.Want, KULToRSpec(R.Value, R.Base, Buf));
  }
}

TEST(KUDToRSpec, StepsUpInDecimalUnits)
{
  struct Row {
    double Value;
    const char *Want;
  };
  // Steps here are 1000, so 1500M is 1.50G. From 100 upwards one decimal is shown and not two, as
  // in 250.0G.
  const Row Rows[] = {
    {50, "50.00M"}, {1500, "1.50G"}, {250000, "250.0G"}, {0, "0.00"}, {-5, "-5.00"},
    {999.5, "999.5M"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Want);
    char Buf[KRSPEC_BUFSIZE];
    EXPECT_STREQ(R.Want, KUDToRSpec(R.Value, kvmMega, Buf));
  }
}

// Without a caller's buffer the text lives in a per-thread buffer: another thread's call
// does not overwrite it.
TEST(KULToRSpec, ScratchBufferIsPerThread)
{
  const char *Mine = KULToRSpec(2048, kvmMega, nullptr);
  std::string Theirs;
  // The text is copied into a std::string inside the thread, because a per-thread buffer ends with
  // its thread.
  std::thread T([&Theirs] { Theirs = KULToRSpec(10240, kvmMega, nullptr); });
  T.join();
  EXPECT_EQ("10G", Theirs);
  EXPECT_STREQ("2048M", Mine);

  // The two renderers do not share a buffer: both texts can go into one line.
  const char *Decimal = KUDToRSpec(1500, kvmMega, nullptr);
  EXPECT_STREQ("2048M", Mine);
  EXPECT_STREQ("1.50G", Decimal);
}

TEST(KUExpandKNumber, MultipliesByKiloOnlyForUpperCaseK)
{
  EXPECT_EQ(2048, KUExpandKNumber("2K"));
  EXPECT_EQ(2, KUExpandKNumber("2k"));
  EXPECT_EQ(12, KUExpandKNumber("12"));
  EXPECT_EQ(3, KUExpandKNumber("3\"K\"")); // a quoted K does not count
  EXPECT_EQ(0, KUExpandKNumber(nullptr));
}

TEST(KUExpandKNumber, LargeValuesAreNeverWrapped)
{
  struct Row {
    const char *Name, *In;
    long Want;
  };
  // 9007199254740991 is 2^53 - 1, and times 1024 it still fits; 2^53 gives 2^63, one too many. The
  // negative side reaches one further, since -2^53 * 1024 is exactly the minimum. Out-of-range
  // input gives 0 here, whereas KURSpecToL clips to the bound.
  const Row Rows[] = {
    {"kilo past 32 bits", "5000000K", 5000000L * 1024},
    {"negative kilo", "-3K", -3072},
    {"largest kilo", "9007199254740991K", 9007199254740991L * 1024},
    {"kilo past 64 bits", "9007199254740992K", 0},
    {"plain 64-bit maximum", "9223372036854775807", 9223372036854775807L},
    {"plain past 64 bits", "9223372036854775808", 0},
    {"plain 64-bit minimum", "-9223372036854775808", -9223372036854775807L - 1},
    {"smallest kilo", "-9007199254740992K", -9223372036854775807L - 1},
    {"kilo below 64 bits", "-9007199254740993K", 0},
    {"far past 64 bits", "99999999999999999999K", 0},
    {"no number", "K", 0},
    {"blank first", " 7", 7},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUExpandKNumber(R.In));
  }
}

TEST(KUIntDup, CopiesTheValue)
{
  int *P = KUIntDup(42);
  ASSERT_NE(nullptr, P);
  EXPECT_EQ(42, *P);
  KUFree(&P);
  EXPECT_EQ(nullptr, P);
}

namespace {

// Resets the scheduler state and both name tables before and after each test, so that an index or
// an overcommit flag from one test cannot change the text or the checks of the next.
class KUResTextTest : public ::testing::Test
{
 protected:
  void SetUp() override
  {
    KSchedReset();
    KGResReset();
    KGMetricReset();
  }
  void TearDown() override
  {
    KGResReset();
    KGMetricReset();
    KSchedReset();
  }
};

} // namespace

TEST_F(KUResTextTest, RendersTheNonZeroResources)
{
  kcres_t R;
  R.Procs = 200;
  R.Mem = 2048;
  char Buf[KMAX_LINE];
  // Procs counts hundredths for a reader: 200 shows as 2.00, while the AVP form keeps the raw 200.
  // The verbose form divides memory by 100 too, hence 20.48.
  EXPECT_STREQ("PROCS: 2.00  MEM: 2048M", KUUResToString(&R, 0, kfmHuman, Buf));
  EXPECT_STREQ("PROCS=200;MEM=2048", KUUResToString(&R, 0, kfmAVP, Buf));
  EXPECT_STREQ("PROCS: 2.00  MEM: 20.48", KUUResToString(&R, 0, kfmVerbose, Buf));

  // Divided by the wall time (integer division).
  R.Disk = 30720;
  // Each amount is divided before it is formatted: 200 / 3 is 66, shown as 0.66, and 30720 / 3 is
  // 10240, which just reaches 10G.
  EXPECT_STREQ("PROCS: 0.66  MEM: 682M  DISK: 10G", KUUResToString(&R, 3, kfmHuman, Buf));

  kcres_t All;
  All.Mem = -1;
  EXPECT_STREQ("MEM: [ALL]", KUUResToString(&All, 0, kfmHuman, Buf));
  EXPECT_STREQ("MEM=[ALL]", KUUResToString(&All, 0, kfmAVP, Buf));

  kcres_t Empty;
  EXPECT_STREQ("[NONE]", KUUResToString(&Empty, 0, kfmHuman, nullptr));
  EXPECT_EQ(nullptr, KUUResToString(nullptr, 0, kfmHuman, Buf));
}

TEST_F(KUResTextTest, RendersGenericResources)
{
  int Gpu = KUMAGetIndex(keGRes, "gpu", kAdd);
  int Lic = KUMAGetIndex(keGRes, "matlab", kAdd);
  // Index 0 means that a name is not known, so a registered name has to be above it.
  ASSERT_GT(Gpu, 0);
  ASSERT_GT(Lic, 0);

  kcres_t R;
  R.Procs = 100;
  R.GenericRes.SetCount(Gpu, 2);
  R.GenericRes.SetCount(Lic, 0);
  char Buf[KMAX_LINE];
  EXPECT_STREQ("PROCS: 1.00  gpu: 2", KUUResToString(&R, 0, kfmHuman, Buf));
  EXPECT_STREQ("PROCS=100;gres=gpu:2", KUUResToString(&R, 0, kfmAVP, Buf));

  kcres_t OnlyGRes;
  OnlyGRes.GenericRes.SetCount(Lic, 3);
  EXPECT_STREQ("matlab: 3", KUUResToString(&OnlyGRes, 0, kfmHuman, Buf));
}

TEST_F(KUResTextTest, ReadsFactorLists)
{
  double F[krlLAST] = {0};
  char Text[] = "MEM:1.5,PROC:2,SWAP:0,BOGUS:3,DISK";
  // Unknown names and entries without a value are passed over; they do not make the whole list
  // fail.
  ASSERT_EQ(SUCCESS, KUResFactorArrayFromString(Text, F, nullptr, FALSE, FALSE));
  EXPECT_DOUBLE_EQ(1.5, F[krlMem]);
  EXPECT_DOUBLE_EQ(2.0, F[krlProc]);
  EXPECT_DOUBLE_EQ(0.0, F[krlSwap]);
  EXPECT_DOUBLE_EQ(0.0, F[krlDisk]);
  EXPECT_EQ(FALSE, KSched.ResOvercommitSpecified[0]);

  double B[krlLAST] = {0};
  B[krlSwap] = 0.25;
  char Bounded[] = "MEM:1.5,PROC:2,SWAP:abc,DISK:-3";
  // The last argument limits factors to the range 0 to 1: 1.5 becomes 1.0 and -3 becomes 0.0.
  ASSERT_EQ(SUCCESS, KUResFactorArrayFromString(Bounded, B, nullptr, FALSE, TRUE));
  EXPECT_DOUBLE_EQ(1.0, B[krlMem]);
  EXPECT_DOUBLE_EQ(1.0, B[krlProc]);
  EXPECT_DOUBLE_EQ(0.25, B[krlSwap]); // not a number counts as 0: unchanged
  EXPECT_DOUBLE_EQ(0.0, B[krlDisk]);
}

TEST_F(KUResTextTest, OvercommitMarksTheGivenResources)
{
  double F[krlLAST] = {0};
  char Text[] = "mem:2,swap:0";
  ASSERT_EQ(SUCCESS, KUResFactorArrayFromString(Text, F, nullptr, TRUE, FALSE));
  // Slot 0 tells that some resource was marked. A factor of 0 marks nothing, so swap stays FALSE.
  EXPECT_EQ(TRUE, KSched.ResOvercommitSpecified[0]);
  EXPECT_EQ(TRUE, KSched.ResOvercommitSpecified[krlMem]);
  EXPECT_EQ(FALSE, KSched.ResOvercommitSpecified[krlSwap]);
}

TEST_F(KUResTextTest, ReadsAndWritesMetricFactors)
{
  ASSERT_EQ(SUCCESS, KGMetricInitialize());
  // Sized only after KGMetricInitialize, which has to come first for KGMetric.Size to be usable.
  // The fill value tells a metric without a factor from one set to 0.
  std::vector<double> G(KGMetric.Size, KGMETRIC_NOFACTOR);
  double F[krlLAST] = {0};

  char Text[] = "GMETRIC:temp:0.8,GMETRIC:load,GMETRIC:fan:,PROC:2";
  ASSERT_EQ(SUCCESS, KUResFactorArrayFromString(Text, F, G.data(), FALSE, TRUE));
  int Temp = KUMAGetIndex(keGMetrics, "temp", kVerify);
  ASSERT_GT(Temp, 0);
  EXPECT_DOUBLE_EQ(0.8, G[Temp]);
  EXPECT_DOUBLE_EQ(1.0, F[krlGMetric]);
  EXPECT_DOUBLE_EQ(1.0, F[krlProc]);
  EXPECT_EQ(0, KUMAGetIndex(keGMetrics, "load", kVerify)); // malformed: not even registered

  std::string Out = "old";
  ASSERT_EQ(SUCCESS, KUResFactorArrayToString(F, G.data(), Out));
  // The GMETRIC mark itself is not listed, only the metrics.
  EXPECT_EQ("PROC:1.00,GMETRIC:temp:0.80", Out);
}

TEST(KUResFactorArrayToString, ListsFactorsInTableOrder)
{
  double F[krlLAST] = {0};
  F[krlMem] = 1.5;
  F[krlProc] = 2;
  F[krlSwap] = -1;
  // The old text shows that the result replaces the string and is not appended to it.
  std::string Out = "old";
  ASSERT_EQ(SUCCESS, KUResFactorArrayToString(F, nullptr, Out));
  EXPECT_EQ("PROC:2.00,MEM:1.50", Out);

  double None[krlLAST] = {0};
  ASSERT_EQ(SUCCESS, KUResFactorArrayToString(None, nullptr, Out));
  EXPECT_EQ("", Out);
  EXPECT_EQ(FAILURE, KUResFactorArrayToString(nullptr, nullptr, Out));
}
