/*
 * Checks saturating arithmetic on signed integers and the conversion of doubles to them: a result
 * outside the type is expected at the nearest bound, without wrapping. Tables hold the long cases,
 * and separate int calls show that the bounds follow the type in use.
 */
#include "KUSat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

TEST(KUSat, AddAndMultiplyStopAtTheBounds)
{
  struct Row {
    const char *Name;
    long A, B, Sum, Product;
  };
  const Row Rows[] = {
      {"small values are exact", 6, -7, -1, -42},
      {"top", LONG_MAX, 1, LONG_MAX, LONG_MAX},
      {"bottom", LONG_MIN, -1, LONG_MIN, LONG_MAX},
      {"top times minus two", LONG_MAX, -2, LONG_MAX - 2, LONG_MIN},
      {"product past the top", 4096L * 31536000L, 100000000L, 4096L * 31536000L + 100000000L,
       LONG_MAX},
      {"negative product past the bottom", -(1L << 40), 1L << 40, 0, LONG_MIN},
      {"zero", 0, LONG_MIN, LONG_MIN, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Sum, KUSatAdd(R.A, R.B));
    EXPECT_EQ(R.Product, KUSatMul(R.A, R.B));
    EXPECT_EQ(R.Product, KUSatMul(R.B, R.A));
  }
  // Two int arguments bring the int limit: 65536 * 65536 is 2^32, which a 64-bit long would still
  // hold.
  EXPECT_EQ(INT_MAX, KUSatMul(65536, 65536));
  EXPECT_EQ(INT_MIN, KUSatAdd(INT_MIN, -1));
  // Differences (record ages): a time far in the past or future stops at the bounds.
  EXPECT_EQ(LONG_MAX, KUSatSub(LONG_MAX, -1L));
  EXPECT_EQ(LONG_MIN, KUSatSub(LONG_MIN, 1L));
  EXPECT_EQ(-5L, KUSatSub(10L, 15L));
}

TEST(KUSat, DoublesConvertWithinTheBounds)
{
  struct Row {
    const char *Name;
    double D;
    long Want;
  };
  // 9223372036854775808.0 is 2^63, one more than LONG_MAX. A double cannot hold LONG_MAX itself,
  // so 2^63 is the first double past the top.
  const Row Rows[] = {
      {"plain", -12.75, -12},
      {"far below", -1e300, LONG_MIN},
      {"just past the top", 9223372036854775808.0, LONG_MAX},
      {"far above", 1e19, LONG_MAX},
      {"bottom exactly", -9223372036854775808.0, LONG_MIN},
      {"infinity", INFINITY, LONG_MAX},
      {"minus infinity", -INFINITY, LONG_MIN},
      {"not a number", NAN, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KUSatFromDouble<long>(R.D));
  }
  EXPECT_EQ(INT_MAX, KUSatFromDouble<int>(3e9));
  EXPECT_EQ(INT_MIN, KUSatFromDouble<int>(-3e9));
}

} // namespace
