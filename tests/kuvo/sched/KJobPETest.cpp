/*
 * Checks KJobGetPE, which weighs a job in processor equivalents. For each requirement the largest
 * share of any partition resource is turned into processors and multiplied by the task count, and
 * the results are summed unless one requirement is named. The fixture links requirements to a job
 * by hand and gives partition 1 round totals, so that the shares come out exact.
 */
#include "KJobPE.h"

#include <gtest/gtest.h>

#include "kuvo-global.h"

namespace {

class KJobPETest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KParReset();
    P = &KPar[1];
    P->UpRes.Procs = 64;
    P->UpRes.Mem = 128000;
    // A total of zero cannot serve as a divisor, so a disk request must drop out of the
    // comparison.
    P->UpRes.Disk = 0;
    P->UpRes.Swap = 64000;
    P->MaxPPN = 16;
    J.Req[0] = &RQ0;
  }
  void TearDown() override
  {
    KParReset();
    KSchedReset();
  }
  kpar_t *P = nullptr;
  kjob_t J{};
  kreq_t RQ0{}, RQ1{};
};

TEST_F(KJobPETest, LargestResourceShareTimesTasksCountsInProcessors)
{
  struct Row {
    const char *Name;
    int Procs, Mem, Disk, Swap, Tasks;
    double Want;
  };
  // In the third row 1000 of 128000 is worth just 0.5 of 64 processors, so the 4 requested ones
  // win. A count of -1 asks for a whole node and stands for MaxPPN, so two tasks give 2 * 16 = 32.
  const Row Rows[] = {
    {"processors only", 2, 0, 0, 0, 4, 8.0},
    {"memory outweighs processors", 1, 4000, 0, 0, 2, 4.0}, // 4000/128000 = 1/32 of 64 = 2 a task
    {"memory smaller than processors", 4, 1000, 0, 0, 1, 4.0},
    {"swap outweighs both", 1, 2000, 0, 8000, 1, 8.0}, // 8000/64000 of 64
    {"disk ignored while none is up", 1, 0, 999999, 0, 3, 3.0},
    {"whole node: the largest node's processors", -1, 0, 0, 0, 2, 32.0},
    {"no tasks", 8, 0, 0, 0, 0, 0.0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    RQ0.DRes.Procs = R.Procs;
    RQ0.DRes.Mem = R.Mem;
    RQ0.DRes.Disk = R.Disk;
    RQ0.DRes.Swap = R.Swap;
    RQ0.TaskCount = R.Tasks;
    double PE = -1.0;
    ASSERT_EQ(SUCCESS, KJobGetPE(&J, nullptr, P, &PE));
    EXPECT_DOUBLE_EQ(R.Want, PE);
  }
}

TEST_F(KJobPETest, WholeNodeShareIsAFractionNotAWholeNumberQuotient)
{
  // 16 of 64 up processors is a quarter of the partition, so 16 processor equivalents a task.
  RQ0.DRes.Procs = -1;
  RQ0.TaskCount = 1;
  double PE = 0.0;
  ASSERT_EQ(SUCCESS, KJobGetPE(&J, nullptr, P, &PE));
  // Dividing 16 by 64 in whole numbers would give 0 and lose the whole request.
  EXPECT_DOUBLE_EQ(16.0, PE);
  P->MaxPPN = 0; // unknown node size: a node counts as one processor
  ASSERT_EQ(SUCCESS, KJobGetPE(&J, nullptr, P, &PE));
  EXPECT_DOUBLE_EQ(1.0, PE);
}

TEST_F(KJobPETest, OneRequirementOrAllOfThem)
{
  RQ0.DRes.Procs = 2;
  RQ0.TaskCount = 4;
  RQ1.DRes.Procs = 1;
  RQ1.DRes.Mem = 8000; // 1/16 of the memory: 4 processors a task
  RQ1.TaskCount = 3;
  J.Req[1] = &RQ1;
  double PE = 0.0;
  ASSERT_EQ(SUCCESS, KJobGetPE(&J, nullptr, P, &PE));
  // 2 * 4 = 8 for the first requirement plus 4 * 3 = 12 for the second.
  EXPECT_DOUBLE_EQ(20.0, PE);
  ASSERT_EQ(SUCCESS, KJobGetPE(&J, &RQ1, P, &PE));
  EXPECT_DOUBLE_EQ(12.0, PE);
  ASSERT_EQ(SUCCESS, KJobGetPE(&J, &RQ0, P, &PE));
  EXPECT_DOUBLE_EQ(8.0, PE);
}

TEST_F(KJobPETest, NoUpProcessorsOrMissingArgumentsGiveZero)
{
  RQ0.DRes.Procs = 2;
  RQ0.TaskCount = 4;
  // Preset to a nonzero value before each call, to show that the result is overwritten.
  double PE = 5.0;
  P->UpRes.Procs = 0;
  // A partition with no processors up is a valid question with the answer 0, while a missing job
  // or partition fails and still sets 0.
  EXPECT_EQ(SUCCESS, KJobGetPE(&J, nullptr, P, &PE));
  EXPECT_EQ(0.0, PE);
  P->UpRes.Procs = 64;
  PE = 5.0;
  EXPECT_EQ(FAILURE, KJobGetPE(nullptr, nullptr, P, &PE));
  EXPECT_EQ(0.0, PE);
  PE = 5.0;
  EXPECT_EQ(FAILURE, KJobGetPE(&J, nullptr, nullptr, &PE));
  EXPECT_EQ(0.0, PE);
  EXPECT_EQ(FAILURE, KJobGetPE(&J, nullptr, P, nullptr));
}

} // namespace
