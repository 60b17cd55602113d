// The scheduler record: the marks of generic-resource counts a resource manager reported.
#include "kuvo-global.h"

#include <gtest/gtest.h>

#include "kuvo.h"

namespace {

class KSchedAResTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    KSchedReset();
    KSched.M[kxoNode] = 2;
    KSched.M[kxoxGRes] = 3;
  }
  void TearDown() override { KSchedReset(); }
};

// The marks were sized once from the configured node count, and a node added later (a slot
// past that size) was read past the end of the allocation.
TEST_F(KSchedAResTest, MarksGrowWithTheNodeTableAndTheRegistry)
{
  ASSERT_EQ(SUCCESS, KSchedMarkAResReported(1, 2));
  EXPECT_EQ(TRUE, KSchedAResReported(1, 2));
  EXPECT_EQ(2, KSched.AResInfoRows) << "rows cover the configured node table";

  struct Row { const char *Name; int Node, G; };
  const Row Unmarked[] = {
      {"other resource", 1, 1},      {"other node", 0, 2},        {"slot past the rows", 2, 2},
      {"far slot", 5000, 2},         {"resource past the row", 1, 4}, {"negative slot", -1, 2},
      {"negative resource", 1, -1},
  };
  for (const Row &R : Unmarked) {
    SCOPED_TRACE(R.Name);
    EXPECT_EQ(FALSE, KSchedAResReported(R.Node, R.G));
  }

  // The table grew: a slot and a resource beyond the first sizes are marked and read back,
  // and the earlier mark stays.
  ASSERT_EQ(SUCCESS, KSchedMarkAResReported(40, 9));
  EXPECT_EQ(TRUE, KSchedAResReported(40, 9));
  EXPECT_EQ(TRUE, KSchedAResReported(1, 2));
  EXPECT_EQ(FALSE, KSchedAResReported(1, 9));
  EXPECT_EQ(FALSE, KSchedAResReported(39, 9));
  EXPECT_EQ(FALSE, KSchedAResReported(41, 9));

  EXPECT_EQ(FAILURE, KSchedMarkAResReported(-1, 0));
  EXPECT_EQ(FAILURE, KSchedMarkAResReported(0, -1));

  KSchedClearAResReported();
  EXPECT_EQ(FALSE, KSchedAResReported(40, 9));
  EXPECT_EQ(nullptr, KSched.AResInfoAvail);
}

} // namespace
