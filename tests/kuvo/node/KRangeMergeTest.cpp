/*
 * Checks arithmetic on time range lists: summing two lists, linking touching ranges, trimming to a
 * required window, and turning availability into possible start times. Lists are fixed arrays
 * ended by an entry whose end time is zero; MergeRL builds them from short tables and Show prints
 * them for comparison. Merging, linking and trimming rewrite their first list in place, so table
 * rows are copied first. A merge also records a high-water mark that reaches KSched only when
 * KRLMergeFlush runs.
 */
#include "KRange.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KMB.h"
#include "KNodeTestUtil.h"

// Range lists as in the range tests.
struct MergeRL {
  krange_t R[KMAX_RANGE];
  // Takes at most KMAX_RANGE - 1 ranges, as the terminator needs the slot after the last one.
  MergeRL(std::initializer_list<krange_t> Ranges = {})
  {
    int I = 0;
    for (const krange_t &X : Ranges)
      R[I++] = X;
    R[I] = krange_t{};
  }
  // Prints each range as [start,end]tasks/nodes with a space after it, which is why non-empty
  // expected strings end in a space.
  std::string Show() const
  {
    std::string S;
    for (int I = 0; I < KMAX_RANGE && R[I].ETime != 0; I++)
      S += "[" + std::to_string(R[I].STime) + "," + std::to_string(R[I].ETime) + "]" +
           std::to_string(R[I].TC) + "/" + std::to_string(R[I].NC) + " ";
    return S;
  }
};

class KRangeMergeTest : public KNodeTest {
 protected:
  void TearDown() override
  {
    // Delivers what the test's merges left pending before the base fixture is torn down, so it
    // doesn't show up in the next test.
    KRLMergeFlush();
    KNodeTest::TearDown();
  }
};

TEST_F(KRangeMergeTest, SumsCountsOverEveryBoundary)
{
  struct Row { const char *Name; MergeRL A, B; std::string Want; unsigned long Start; };
  // In the overlap row the lists are cut at 100, 150, 200 and 300, and the middle piece gets 2 + 3
  // = 5 tasks on 1 + 1 = 2 nodes. Touching pieces aren't joined here because SeekLong is FALSE.
  const Row Rows[] = {
    {"overlap", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 300, 3, 1}},
     "[100,150]2/1 [150,200]5/2 [200,300]3/1 ", 100},
    {"identical ranges double", MergeRL{{100, 200, 2, 1}}, MergeRL{{100, 200, 2, 1}}, "[100,200]4/2 ",
     100},
    {"instant inside a range", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 150, 1, 1}},
     "[100,150]2/1 [150,150]3/2 [150,200]2/1 ", 100},
    {"touching ranges stay apart", MergeRL{{100, 200, 2, 1}}, MergeRL{{200, 300, 3, 1}},
     "[100,200]2/1 [200,300]3/1 ", 100},
    {"empty second list copies", MergeRL{{100, 200, 2, 1}}, MergeRL{}, "[100,200]2/1 ", 100},
    {"empty first list", MergeRL{}, MergeRL{{5, 9, 1, 1}}, "[5,9]1/1 ", 5},
    {"zero task pieces left out", MergeRL{{100, 200, 0, 0}}, MergeRL{{300, 400, 1, 1}}, "[300,400]1/1 ",
     300},
    {"both empty", MergeRL{}, MergeRL{}, "", KRANGE_INFINITY},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    MergeRL A = R.A;
    unsigned long Start = 0;
    ASSERT_EQ(SUCCESS, KRLMerge(A.R, R.B.R, 1, FALSE, &Start));
    EXPECT_EQ(R.Want, A.Show());
    EXPECT_EQ(R.Start, Start);
  }
}

// The reported start is the first range of the sum that holds the task count asked for
// (after linking when SeekLong asks for it); "never" when no range does.
TEST_F(KRangeMergeTest, ReportsTheEarliestStartWithEnoughTasks)
{
  struct Row { const char *Name; MergeRL A, B; int MinTC; kbool_t SeekLong; unsigned long Start; };
  // Without linking, the first two lists sum to pieces of 2, 5 and 3 tasks. A minimum of 3 is
  // first met at 150, by the piece with 5, and a minimum of 6 by none. With linking, 8 and 4 tasks
  // form one run of 4, which meets a minimum of 4 from time 0.
  const Row Rows[] = {
    {"first range suffices", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 300, 3, 1}}, 2, FALSE, 100},
    {"only the overlap suffices", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 300, 3, 1}}, 5, FALSE,
     150},
    {"a later range suffices", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 300, 3, 1}}, 3, FALSE, 150},
    {"nothing suffices", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 300, 3, 1}}, 6, FALSE,
     KRANGE_INFINITY},
    {"no minimum", MergeRL{{100, 200, 2, 1}}, MergeRL{{150, 300, 3, 1}}, 0, FALSE, 100},
    {"unlinked wide range", MergeRL{{0, 10, 8, 1}}, MergeRL{{10, 20, 4, 1}}, 5, FALSE, 0},
    {"too few tasks to link", MergeRL{{0, 10, 8, 1}}, MergeRL{{10, 20, 4, 1}}, 5, TRUE, 0},
    {"linked run too small", MergeRL{{0, 10, 3, 1}}, MergeRL{{10, 20, 4, 1}}, 5, TRUE,
     KRANGE_INFINITY},
    {"linked run", MergeRL{{0, 10, 8, 1}}, MergeRL{{10, 20, 4, 1}}, 4, TRUE, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    MergeRL A = R.A;
    unsigned long Start = 0;
    ASSERT_EQ(SUCCESS, KRLMerge(A.R, R.B.R, R.MinTC, R.SeekLong, &Start));
    EXPECT_EQ(R.Start, Start);
  }
}

TEST_F(KRangeMergeTest, SeekLongLinksTheResult)
{
  MergeRL A{{0, 10, 8, 1}}, B{{10, 20, 4, 1}};
  ASSERT_EQ(SUCCESS, KRLMerge(A.R, B.R, 4, TRUE, nullptr));
  // The linked range carries the smaller task count, 4 of 8 and 4, because that is what holds
  // throughout.
  EXPECT_EQ("[0,20]4/1 ", A.Show());
}

TEST_F(KRangeMergeTest, OverflowStopsAtCapacityAndIsHandedToTheMainThread)
{
  MergeRL A, B;
  // The lists interleave without overlap: 1000-1005 from A, 1010-1015 from B, 1020-1025 from A.
  // Their sum needs 4094 entries, about twice what an array can hold.
  for (int I = 0; I < 2047; I++) {
    A.R[I] = {(unsigned long)(1000 + 20 * I), (unsigned long)(1005 + 20 * I), 1, 1};
    B.R[I] = {(unsigned long)(1010 + 20 * I), (unsigned long)(1015 + 20 * I), 1, 1};
  }
  A.R[2047] = B.R[2047] = krange_t{};
  CaptureLog(9);
  ASSERT_EQ(SUCCESS, KRLMerge(A.R, B.R, 1, FALSE, nullptr));
  // The last slot must stay the terminator, or readers would run past the array.
  EXPECT_EQ(0u, A.R[2047].ETime);
  EXPECT_EQ(1005u, A.R[0].ETime);
  EXPECT_NE(std::string::npos, LogText().find("range overflow in KRLMerge(), KMAX_RANGE=2048"));
  EXPECT_EQ(nullptr, KSched.MB) << "nothing is posted until the main thread flushes";
  // Posting the message and raising the maximum wait for this call, so KRLMerge itself leaves
  // KSched alone and can run on worker threads.
  KRLMergeFlush();
  EXPECT_EQ(2048, KSched.Max[kxoxRange]);
  ASSERT_NE(nullptr, KSched.MB);
  EXPECT_NE(nullptr, strstr(KSched.MB->Data, "range overflow detected in KRLMerge (increase KMAX_RANGE > 2048)"));
}

TEST_F(KRangeMergeTest, MergesOnWorkerThreadsTouchNoSharedState)
{
  // Each thread merges its own lists; run under ThreadSanitizer this shows the sweep keeps
  // to its own arrays and the high-water mark is raised without a race.
  std::vector<std::thread> Workers;
  // Sized before the threads start, so each writes its own element and the vector doesn't move
  // under them.
  std::vector<std::string> Results(4);
  for (int T = 0; T < 4; T++)
    Workers.emplace_back([T, &Results] {
      // T is captured by value because the loop goes on changing it; Results may be captured by
      // reference because the joins below come before it goes out of scope.
      MergeRL A{{100, 200, 2, 1}}, B{{150, 300, 3, 1}};
      for (int I = 0; I < 50; I++) {
        MergeRL X = A;
        KRLMerge(X.R, B.R, 1, FALSE, nullptr);
        Results[T] = X.Show();
      }
    });
  for (std::thread &W : Workers)
    W.join();
  for (const std::string &S : Results)
    EXPECT_EQ("[100,150]2/1 [150,200]5/2 [200,300]3/1 ", S);
  KRLMergeFlush();
  // The mark is a maximum, not a sum: 200 equal merges still leave 4.
  EXPECT_EQ(4, KSched.Max[kxoxRange]);
}

TEST_F(KRangeMergeTest, StartRangesFromAvailability)
{
  struct Row { const char *Name; long Dur; MergeRL A; int Rc; std::string Want; };
  // A start must leave room for the duration: [1000,5000] with 1000 allows starts up to 4000.
  // Chained ranges of 600 each are too short alone, but together reach 2200, giving starts up to
  // 1200 at the smaller count. An endless range isn't shortened by the duration; its last start is
  // 2139999999.
  const Row Rows[] = {
    {"one range", 1000, MergeRL{{1000, 5000, 4, 1}}, SUCCESS, "[1000,4000]4/1 "},
    {"touching range extends", 1000, MergeRL{{1000, 5000, 4, 1}, {5000, 9000, 4, 1}}, SUCCESS,
     "[1000,5000]4/1 [5000,8000]4/1 "},
    {"too short", 1000, MergeRL{{1000, 1500, 4, 1}}, FAILURE, ""},
    {"chained short ranges", 1000, MergeRL{{1000, 1600, 4, 2}, {1600, 2200, 2, 1}}, SUCCESS,
     "[1000,1200]2/1 "},
    {"node count at least one", 10, MergeRL{{0, 100, 3, 0}}, SUCCESS, "[0,90]3/1 "},
    {"no end", 2140000000, MergeRL{{1000, 2140000000, 4, 1}}, SUCCESS, "[1000,2139999999]4/1 "},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // Begins with a stale range to show that a failed call leaves an empty list, not the old
    // content.
    MergeRL S{{7, 8, 9, 9}};
    EXPECT_EQ(R.Rc, KRLSFromA(R.Dur, R.A.R, S.R));
    EXPECT_EQ(R.Want, S.Show());
  }
}

TEST_F(KRangeMergeTest, EmptyInitialStartRangeIsCorrupt)
{
  CaptureLog(9);
  MergeRL A{{1000, 5000, 0, 0}}, S;
  EXPECT_EQ(FAILURE, KRLSFromA(100, A.R, S.R));
  std::string Log = LogText();
  EXPECT_NE(std::string::npos, Log.find("corrupt range found in KRLSFromA (initial range empty)"));
  EXPECT_NE(std::string::npos, Log.find("ARL[0]  1000 - 5000  0  0"));
}

TEST_F(KRangeMergeTest, InfiniteStartRange)
{
  // The run must reach infinity without a gap. 100-200 is followed by a hole, so the start moves
  // to 300, and the count is the smaller of 3 and 2.
  MergeRL A{{100, 200, 4, 2}, {300, 400, 3, 1}, {400, 2140000000, 2, 1}}, S;
  ASSERT_EQ(SUCCESS, KRLSInfiniteFromA(A.R, S.R));
  EXPECT_EQ("[300,2139999999]2/1 ", S.Show()) << "restarts after the gap";
  MergeRL Finite{{100, 200, 4, 2}};
  EXPECT_EQ(FAILURE, KRLSInfiniteFromA(Finite.R, S.R));
  EXPECT_EQ("", S.Show());
}

TEST_F(KRangeMergeTest, LinkTime)
{
  MergeRL A{{0, 10, 8, 2}, {10, 20, 4, 1}};
  ASSERT_EQ(SUCCESS, KRLLinkTime(A.R, 4));
  EXPECT_EQ("[0,20]4/1 ", A.Show());
  // With a minimum of 4, the second range's 3 tasks fall short, so the two stay apart though they
  // touch.
  MergeRL B{{0, 10, 8, 2}, {10, 20, 3, 1}};
  ASSERT_EQ(SUCCESS, KRLLinkTime(B.R, 4));
  EXPECT_EQ("[0,10]8/2 [10,20]3/1 ", B.Show());
  MergeRL Empty;
  EXPECT_EQ(FAILURE, KRLLinkTime(Empty.R, 1));
}

TEST_F(KRangeMergeTest, MergeTimeTrimsToTheRequiredRange)
{
  // The window gives only times; its zero counts don't limit the result. Of the two ranges, the
  // first lasts 100, under the required 500, and the second is cut from 9000 to 5000.
  MergeRL Req{{0, 5000, 0, 0}};
  MergeRL A{{100, 200, 4, 1}, {1000, 9000, 4, 1}};
  ASSERT_EQ(SUCCESS, KRLMergeTime(A.R, Req.R, FALSE, 500, 1));
  EXPECT_EQ("[1000,5000]4/1 ", A.Show()) << "short range dropped, late end cut";
  MergeRL Late{{6000, 9000, 4, 1}};
  EXPECT_EQ(FAILURE, KRLMergeTime(Late.R, Req.R, FALSE, 500, 1));
  MergeRL Few{{100, 900, 1, 1}, {1000, 3000, 4, 1}};
  ASSERT_EQ(SUCCESS, KRLMergeTime(Few.R, Req.R, FALSE, 500, 2));
  EXPECT_EQ("[1000,3000]4/1 ", Few.Show()) << "ranges with too few tasks are dropped";
}

TEST_F(KRangeMergeTest, MergeTimeJoinsTouchingRanges)
{
  MergeRL Req{{0, 100000, 0, 0}};
  // The first range lasts only 100 of the required 300, but joined to its neighbour it spans 900,
  // at the smaller count of 2.
  MergeRL A{{100, 200, 4, 1}, {200, 1000, 2, 1}};
  ASSERT_EQ(SUCCESS, KRLMergeTime(A.R, Req.R, TRUE, 300, 1));
  EXPECT_EQ("[100,1000]2/1 ", A.Show());
}

TEST_F(KRangeMergeTest, MergeTimeKeepsALaterRangeWithMoreTasksApart)
{
  // A job of an hour: ranges shorter than that are joined to their neighbours, but a start at
  // a range that offers more tasks than the one before it must keep that count.
  struct Row { const char *Name; MergeRL A; std::string Want; };
  // In the first row [0,3000] is shorter than 3600 yet is kept, since the touching range after it
  // continues at a higher count. Joining the two would report 4 tasks where 6 are free. The last
  // row's short range follows a gap and has nothing after it, so it goes.
  const Row Rows[] = {
    {"more tasks after a short range stay a range of their own",
     MergeRL{{0, 3000, 4, 1}, {3000, 9000, 6, 1}, {9000, 50000, 8, 1}},
     "[0,3000]4/1 [3000,9000]6/1 [9000,50000]8/1 "},
    {"two short ranges of one count join before the larger one",
     MergeRL{{0, 1000, 4, 1}, {1000, 2000, 4, 1}, {2000, 9000, 6, 1}},
     "[0,2000]4/1 [2000,9000]6/1 "},
    {"fewer tasks after a short range join it at the smaller count",
     MergeRL{{0, 1000, 8, 1}, {1000, 9000, 2, 1}, {9000, 50000, 8, 1}},
     "[0,9000]2/1 [9000,50000]8/1 "},
    {"equal counts join", MergeRL{{0, 1000, 4, 1}, {1000, 9000, 4, 1}}, "[0,9000]4/1 "},
    {"a short range alone at the end is dropped", MergeRL{{0, 9000, 4, 1}, {9500, 10000, 8, 1}},
     "[0,9000]4/1 "},
  };
  MergeRL Req{{0, 100000, 0, 0}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    MergeRL A = R.A;
    ASSERT_EQ(SUCCESS, KRLMergeTime(A.R, Req.R, FALSE, 3600, 1));
    EXPECT_EQ(R.Want, A.Show());
  }
}
