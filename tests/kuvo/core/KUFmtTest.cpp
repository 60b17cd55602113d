// The padded field writers against the printf conversions they stand for: every row is
// formatted both ways, so a padding, sign or alignment slip shows as a differing row.
#include "KUFmt.h"

#include <climits>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// printf with a width argument: the width goes first.
template <typename T>
std::string PrintfW(const char *Fmt, int W, T V)
{
  char B[256];
  snprintf(B, sizeof(B), Fmt, W, V);
  return B;
}

TEST(KUFmtTest, StringsPadAsPrintfDoes)
{
  struct Row {
    const char *Text;
    int Width;
  };
  const Row Rows[] = {{"", 0},      {"", 4},     {"a", 1},          {"ab", 8},
                      {"exactly8", 8}, {"longer than", 4}, {"x y", 12}, {"-", 2}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string("'") + R.Text + "' width " + std::to_string(R.Width));
    std::string Right = "<", Left = "<";
    KUFmtStr(Right, R.Text, R.Width);
    KUFmtStr(Left, R.Text, R.Width, true);
    EXPECT_EQ("<" + PrintfW("%*s", R.Width, R.Text), Right) << "right-aligned";
    EXPECT_EQ("<" + PrintfW("%-*s", R.Width, R.Text), Left) << "left-aligned";
  }
}

TEST(KUFmtTest, NumbersPadAsPrintfDoes)
{
  const long Longs[] = {0, 7, -7, 999, 1000, -1000, 1700000060L, LONG_MAX, LONG_MIN};
  const unsigned long ULongs[] = {0, 9, 123456789UL, 1700000060UL, ULONG_MAX};
  const int Ints[] = {0, 1, -1, 64, -64, 4096, INT_MAX, INT_MIN};
  const int Widths[] = {0, 1, 3, 6, 9, 22};
  for (int W : Widths) {
    SCOPED_TRACE("width " + std::to_string(W));
    for (long V : Longs) {
      std::string Out;
      KUFmtInt(Out, V, W);
      EXPECT_EQ(PrintfW("%*ld", W, V), Out) << V;
    }
    for (unsigned long V : ULongs) {
      std::string Out;
      KUFmtInt(Out, V, W);
      EXPECT_EQ(PrintfW("%*lu", W, V), Out) << V;
    }
    for (int V : Ints) {
      std::string Out = "x";
      KUFmtInt(Out, V, W);
      EXPECT_EQ("x" + PrintfW("%*d", W, V), Out) << V;
    }
  }
}

} // namespace
