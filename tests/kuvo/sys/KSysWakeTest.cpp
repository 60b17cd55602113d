#include "KSysWake.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Long enough that a wait which did not see its ring shows up as a hung test, never as a
// pass; the waits here end at once when the ring is seen.
constexpr long Generous = 60000;

class KSysWakeTest : public ::testing::Test {
 protected:
  // Each test starts without a pending ring.
  void SetUp() override { KSysWaitForWake(0); }
  void TearDown() override { KSysWaitForWake(0); }
};

} // namespace

TEST_F(KSysWakeTest, DescriptorExistsAndIsCloseOnExec)
{
  int FD = KSysWakeFD();
  ASSERT_GE(FD, 0);
  EXPECT_NE(0, fcntl(FD, F_GETFD) & FD_CLOEXEC);
}

TEST_F(KSysWakeTest, NoRingTimesOut)
{
  EXPECT_EQ(FALSE, KSysWaitForWake(0));
  EXPECT_EQ(FALSE, KSysWaitForWake(1));
}

// A ring made before the wait is kept for it: nothing rung between the main thread's look at
// its queues and its wait is lost.
TEST_F(KSysWakeTest, RingBeforeTheWaitIsKeptAndConsumedOnce)
{
  KSysWakeMainThread();
  KSysWakeMainThread();
  EXPECT_EQ(TRUE, KSysWaitForWake(Generous));
  EXPECT_EQ(FALSE, KSysWaitForWake(0)) << "one wait consumes every ring so far";
}

TEST_F(KSysWakeTest, RingFromAnotherThreadEndsTheWait)
{
  std::thread T([] { KSysWakeMainThread(); });
  EXPECT_EQ(TRUE, KSysWaitForWake(Generous));
  T.join();
}

// The ring is made from signal handlers: it must leave errno as it found it.
TEST_F(KSysWakeTest, RingKeepsErrno)
{
  errno = ERANGE;
  KSysWakeMainThread();
  EXPECT_EQ(ERANGE, errno);
}
