// The high-to-low comparators of node-allocation tables.
#include "KSchedQSort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "kuvo-node.h"

namespace {

// NaN is neither below nor above any number, so a comparator built on plain comparisons would call
// it equal to everything and give qsort an inconsistent order.
const double KSchedQSortTestNaN = std::numeric_limits<double>::quiet_NaN();

TEST(KSchedQSortTest, TaskCountHighToLow)
{
  // The result is the difference B - A and not just a sign: {5, 3} gives 3 - 5 = -2, and a
  // negative result puts A first.
  struct Case {
    int A, B, Want;
  } Cases[] = {{5, 3, -2}, {3, 5, 2}, {4, 4, 0}, {0, 7, 7}, {-1, 1, 2}};
  for (const Case &C : Cases) {
    knalloc_old_t A{nullptr, C.A}, B{nullptr, C.B};
    EXPECT_EQ(C.Want, __KSchedQSortHLComp(&A, &B)) << C.A << " " << C.B;
  }
  std::vector<knalloc_old_t> L{{nullptr, 2}, {nullptr, 9}, {nullptr, 4}, {nullptr, 9}};
  qsort(L.data(), L.size(), sizeof(knalloc_old_t), __KSchedQSortHLComp);
  EXPECT_EQ((std::vector<int>{9, 9, 4, 2}), (std::vector<int>{L[0].TC, L[1].TC, L[2].TC, L[3].TC}));
}

TEST(KSchedQSortTest, PriorityHighToLowNaNLast)
{
  const double Inf = std::numeric_limits<double>::infinity();
  // NaN ranks below even minus infinity, and two NaNs are equal, which gives qsort one consistent
  // order.
  struct Case {
    double A, B;
    int Want;
  } Cases[] = {
      {2.5, 1.0, -1}, {1.0, 2.5, 1},  {3.0, 3.0, 0},
      {-Inf, 0.0, 1}, {KSchedQSortTestNaN, 1.0, 1}, {1.0, KSchedQSortTestNaN, -1},
      {KSchedQSortTestNaN, -Inf, 1}, {KSchedQSortTestNaN, KSchedQSortTestNaN, 0},
  };
  for (const Case &C : Cases) {
    knpri_t A{nullptr, 0, C.A}, B{nullptr, 0, C.B};
    EXPECT_EQ(C.Want, __KPrioQSortHLPComp(&A, &B)) << C.A << " " << C.B;
  }
  std::vector<knpri_t> L{{nullptr, 1, KSchedQSortTestNaN}, {nullptr, 2, -4.0},
                         {nullptr, 3, 8.0},                {nullptr, 4, KSchedQSortTestNaN},
                         {nullptr, 5, 0.5}};
  qsort(L.data(), L.size(), sizeof(knpri_t), __KPrioQSortHLPComp);
  EXPECT_EQ(8.0, L[0].Prio);
  EXPECT_EQ(0.5, L[1].Prio);
  EXPECT_EQ(-4.0, L[2].Prio);
  // NaN is not equal to itself, so the last two places need isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(L[3].Prio) && std::isnan(L[4].Prio));
}

} // namespace
