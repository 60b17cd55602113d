#include "KSysWake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Long enough that a wait which did not see its ring shows up as a hung test, never as a
// pass; the waits here end at once when the ring is seen.
constexpr long Generous = 60000;

class KSysWakeTest : public ::testing::Test {
 protected:
  // Each test starts without a pending ring.
  void SetUp() override
  {
    KSysWakeReset();
    KSysWaitForWake(0);
  }
  void TearDown() override
  {
    KSysWakeReset();
    KSysWaitForWake(0);
  }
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

// The shutdown closes the descriptor while other threads (the HA heartbeat asking for a
// restart, a signal handler running on any thread) may still ring, and while a wait may be in
// progress. Each round races rings and a wait against the close: the wait ends at once, and
// afterwards rings do nothing. Run under the thread sanitizer, a ring that touches the
// descriptor after its close is reported.
TEST_F(KSysWakeTest, CloseRacingRingsAndAWaitIsSound)
{
  for (int Round = 0; Round < 200; Round++) {
    KSysWakeReset();
    ASSERT_GE(KSysWakeFD(), 0);
    KSysWaitForWake(0);

    std::atomic<bool> Stop{false};
    std::vector<std::thread> Ringers;
    for (int I = 0; I < 3; I++)
      Ringers.emplace_back([&Stop] {
        while (!Stop.load())
          KSysWakeMainThread();
      });
    // Waits until the close; a wait that starts after it only times out.
    std::thread Waiter([] {
      while (KSysWakeFD() >= 0)
        KSysWaitForWake(10);
    });

    KSysWakeClose();
    Stop.store(true);
    for (std::thread &T : Ringers)
      T.join();
    Waiter.join();

    EXPECT_EQ(-1, KSysWakeFD());
    KSysWakeMainThread();
    EXPECT_EQ(FALSE, KSysWaitForWake(0));
  }
}

// A ring after the close never reaches a file that was given the closed descriptor's number.
TEST_F(KSysWakeTest, RingAfterCloseReachesNoOtherFile)
{
  KSysWakeClose();
  int Other = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(Other, 0);
  KSysWakeMainThread();
  struct pollfd P = {Other, POLLIN, 0};
  EXPECT_EQ(0, poll(&P, 1, 0)) << "the ring went to another file";
  close(Other);
}

TEST_F(KSysWakeTest, ClosedWaitsTimeOutAndResetRingsAgain)
{
  KSysWakeClose();
  KSysWakeClose(); // a second close does nothing
  EXPECT_EQ(FALSE, KSysWaitForWake(1));
  KSysWakeReset();
  ASSERT_GE(KSysWakeFD(), 0);
  KSysWakeMainThread();
  EXPECT_EQ(TRUE, KSysWaitForWake(Generous));
}
