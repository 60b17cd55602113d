/*
 * Checks the basic operations on time range lists: reading them from text, intersecting, shifting,
 * looking up by time, limiting and reducing. RL builds a zero-terminated array from a short table,
 * and List with Show turns a result back into text for comparison. Some functions take several
 * lists laid end to end, each filling KMAX_RANGE entries, and the event list is a linked list that
 * the caller frees.
 */
#include "KRange.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KNodeTestUtil.h"

// A range list of KMAX_RANGE entries built from a short table.
struct RL {
  krange_t R[KMAX_RANGE];
  RL(std::initializer_list<krange_t> Ranges = {})
  {
    int I = 0;
    for (const krange_t &X : Ranges)
      R[I++] = X;
    R[I] = krange_t{};
  }
  std::vector<krange_t> List() const
  {
    std::vector<krange_t> V;
    // Stops at the first zero end time; the index check comes first so a full array isn't read
    // past its end.
    for (int I = 0; I < KMAX_RANGE && R[I].ETime != 0; I++)
      V.push_back(R[I]);
    return V;
  }
};

inline std::string Show(const std::vector<krange_t> &V)
{
  std::string S;
  for (const krange_t &X : V)
    S += "[" + std::to_string(X.STime) + "," + std::to_string(X.ETime) + "]" +
         std::to_string(X.TC) + "/" + std::to_string(X.NC) + " ";
  return S;
}

class KRangeTest : public KNodeTest {};

TEST_F(KRangeTest, ReadsRangeText)
{
  RL L;
  ASSERT_EQ(SUCCESS, KRLFromString("1700000100-1700000200,1700000300-1700000400", L.R));
  EXPECT_EQ("[1700000100,1700000200]0/0 [1700000300,1700000400]0/0 ", Show(L.List()));
  // Semicolons separate ranges as commas do. 1700000300 has no end, so it runs to 2140000000 and
  // the range after it is ignored.
  ASSERT_EQ(SUCCESS, KRLFromString("1700000100-1700000200;1700000300;1700000500-1700000600", L.R));
  EXPECT_EQ("[1700000100,1700000200]0/0 [1700000300,2140000000]0/0 ", Show(L.List()))
    << "reading stops after a range without an end";
  EXPECT_EQ(FAILURE, KRLFromString(nullptr, L.R));
}

TEST_F(KRangeTest, ReadingAFullListKeepsItsTerminator)
{
  std::string Text;
  // Writes 2100 ranges, more than fit. The first 2047 are kept and the last slot stays the
  // terminator.
  for (int I = 0; I < 2100; I++)
    Text += std::to_string(1700000000 + 10 * I) + "-" + std::to_string(1700000005 + 10 * I) + ",";
  RL L;
  ASSERT_EQ(SUCCESS, KRLFromString(Text.c_str(), L.R));
  EXPECT_EQ(2047u, L.List().size());
  EXPECT_EQ(0u, L.R[2047].ETime);
}

TEST_F(KRangeTest, AND)
{
  struct Row { const char *Name; RL A, B; std::string Want; };
  // Counts come from the first list when the last argument is FALSE. Touching ranges in the second
  // list act as one window: 150-170 and 170-250 cut 100-200 to a single [150,200], not two pieces.
  const Row Rows[] = {
    {"empty with anything", RL{}, RL{{100, 200, 1, 1}}, ""},
    {"touching gives an instant", RL{{100, 200, 4, 1}}, RL{{200, 300, 2, 1}}, "[200,200]4/1 "},
    {"a run acts as one window", RL{{100, 200, 8, 2}}, RL{{150, 170, 1, 1}, {170, 250, 1, 1}},
     "[150,200]8/2 "},
    {"gaps cut", RL{{100, 500, 3, 1}}, RL{{150, 200, 1, 1}, {300, 350, 1, 1}},
     "[150,200]3/1 [300,350]3/1 "},
    {"several first ranges", RL{{0, 10, 1, 1}, {20, 30, 2, 1}}, RL{{5, 25, 9, 9}},
     "[5,10]1/1 [20,25]2/1 "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    RL Out{{1, 2, 3, 4}};
    ASSERT_EQ(SUCCESS, KRLAND(Out.R, R.A.R, R.B.R, FALSE));
    EXPECT_EQ(R.Want, Show(Out.List()));
  }
}

TEST_F(KRangeTest, ANDIntoOneOfItsInputs)
{
  RL A{{100, 300, 5, 1}}, B{{200, 400, 2, 1}};
  // The output is also the first input, so its ranges must not be overwritten before they have
  // been read. TRUE takes the smaller count, 2 of 5 and 2.
  KRLAND(A.R, A.R, B.R, TRUE);
  EXPECT_EQ("[200,300]2/1 ", Show(A.List()));
}

TEST_F(KRangeTest, IntersectionThroughEvents)
{
  struct Row { const char *Name; RL A, B; std::string Want; };
  // Unlike KRLAND, this gives 1/1 for each piece whatever the inputs hold, as the 5/5 and 7/7 row
  // shows.
  const Row Rows[] = {
    {"overlap", RL{{100, 200, 5, 5}}, RL{{150, 250, 7, 7}}, "[150,200]1/1 "},
    {"instant inside a range", RL{{100, 200, 1, 1}}, RL{{150, 150, 1, 1}}, "[150,150]1/1 "},
    {"disjoint", RL{{100, 200, 1, 1}}, RL{{300, 400, 1, 1}}, ""},
    {"two pieces", RL{{0, 100, 1, 1}}, RL{{10, 20, 1, 1}, {50, 60, 1, 1}},
     "[10,20]1/1 [50,60]1/1 "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    RL Out;
    ASSERT_EQ(SUCCESS, KRLGetIntersection(Out.R, R.A.R, R.B.R));
    EXPECT_EQ(R.Want, Show(Out.List()));
  }
}

TEST_F(KRangeTest, EventListIsSortedStablyAndFreed)
{
  krl_t *Head = nullptr;
  // The two entries at time 10 must keep their order of insertion, so TC 1 comes before TC 3.
  const long Times[] = {30, 10, 20, 10};
  for (int I = 0; I < 4; I++) {
    krl_t E{Times[I], (unsigned short)(I + 1), I, nullptr};
    ASSERT_EQ(SUCCESS, KRLAddSingleEvent(&Head, &E));
  }
  std::string Order;
  for (krl_t *E = Head; E != nullptr; E = E->Next)
    Order += std::to_string(E->Time) + ":" + std::to_string(E->TC) + " ";
  EXPECT_EQ("10:1 10:3 20:2 30:0 ", Order);
  krl_t *Next = Head;
  EXPECT_EQ(SUCCESS, KRLGetNext(Head, &Next));
  EXPECT_EQ(Head->Next, Next);
  // A failed step also clears the output pointer, so a loop can't go on with the previous entry.
  EXPECT_EQ(FAILURE, KRLGetNext(nullptr, &Next));
  EXPECT_EQ(nullptr, Next);
  KRLFree(&Head);
  EXPECT_EQ(nullptr, Head);
}

TEST_F(KRangeTest, OffsetKeepsInfinityAndShiftsBack)
{
  RL L{{100, 200, 1, 1}, {300, KRANGE_INFINITY, 1, 1}};
  KRLOffset(L.R, 100);
  EXPECT_EQ("[200,300]1/1 [400,2140000000]1/1 ", Show(L.List()));
  // The offset is unsigned, so -50 wraps round and adding it subtracts 50. The infinite end, left
  // alone by the forward shift, does move on this backward one.
  KRLOffset(L.R, (unsigned long)-50L);
  EXPECT_EQ("[150,250]1/1 [350,2139999950]1/1 ", Show(L.List()));
  EXPECT_EQ(FAILURE, KRLOffset(nullptr, 1));
}

TEST_F(KRangeTest, GetTC)
{
  RL L{{100, 200, 3, 1}, {300, 400, 5, 1}};
  struct Row { const char *Name; unsigned long T; int Want; };
  // Both ends count as inside here, so time 200 still gives 3 tasks.
  const Row Rows[] = {{"inside", 150, 3}, {"at end", 200, 3}, {"gap", 250, 0},
                      {"second", 300, 5}, {"after", 500, 0}, {"zero time", 0, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(R.Want, KRangeGetTC(L.R, R.T));
  }
  EXPECT_EQ(0, KRangeGetTC(nullptr, 150));
}

TEST_F(KRangeTest, IndexArrayAndEventTimes)
{
  std::vector<krange_t> Two(2 * KMAX_RANGE);
  Two[0] = {100, 200, 1, 1};
  Two[1] = {300, 400, 1, 1};
  // The second list starts a full KMAX_RANGE entries in, however short the first is.
  Two[KMAX_RANGE] = {150, 300, 1, 1};
  // Preset to -1 so that the expected 0 for the second list must have been written by the call.
  int Index[2] = {-1, -1};
  ASSERT_EQ(SUCCESS, KRLGetIndexArray(Two.data(), 2, 300, Index));
  EXPECT_EQ(1, Index[0]);
  EXPECT_EQ(0, Index[1]) << "the end itself is outside";
  std::vector<long> E(2 * KMAX_RANGE + 2);
  ASSERT_EQ(SUCCESS, KRLGetEList(Two.data(), 2, E.data()));
  // Only start times are collected, merged over both lists and sorted; the ends 200 and 400 don't
  // appear. -1 closes the array, and an empty list gives a single 0 before it.
  EXPECT_EQ(100, E[0]);
  EXPECT_EQ(150, E[1]);
  EXPECT_EQ(300, E[2]);
  EXPECT_EQ(-1, E[3]);
  std::vector<krange_t> Empty(KMAX_RANGE);
  ASSERT_EQ(SUCCESS, KRLGetEList(Empty.data(), 1, E.data()));
  EXPECT_EQ(0, E[0]);
  EXPECT_EQ(-1, E[1]);
}

TEST_F(KRangeTest, LimitTC)
{
  RL Avl{{100, 300, 8, 2}}, Used{{150, 200, 6, 1}}, Out;
  // Between 150 and 200, 10 - 6 = 4 tasks remain under the limit, fewer than the 8 available.
  // Elsewhere the full 10 doesn't lower the 8.
  ASSERT_EQ(SUCCESS, KRLLimitTC(Avl.R, Used.R, Out.R, 10));
  EXPECT_EQ("[100,150]8/2 [150,200]4/2 [200,300]8/2 ", Show(Out.List()));
  RL Full{{150, 200, 10, 1}};
  // A null output writes the result back into the first list. Where the usage reaches the limit,
  // 10 - 10 = 0 tasks remain and the piece disappears.
  ASSERT_EQ(SUCCESS, KRLLimitTC(Avl.R, Full.R, nullptr, 10));
  EXPECT_EQ("[100,150]8/2 [200,300]8/2 ", Show(Avl.List())) << "in place, no tasks left out";
  EXPECT_EQ(FAILURE, KRLLimitTC(nullptr, Used.R, Out.R, 1));
}

TEST_F(KRangeTest, Reduce)
{
  RL L{{100, 100, 2, 1}, {100, 200, 4, 1}, {200, 300, 6, 1}, {300, 400, 1, 1}};
  ASSERT_EQ(SUCCESS, KRLReduce(L.R, TRUE, 5));
  // The instant at 100 vanishes without lowering the count to its 2. The next two ranges join at
  // the smaller count, 4, while the one with a single task stays apart.
  EXPECT_EQ("[100,300]4/1 [300,400]1/1 ", Show(L.List()));
}
