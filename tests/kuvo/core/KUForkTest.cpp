#include "KUFork.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::mutex Plain;
pthread_mutex_t Posix = PTHREAD_MUTEX_INITIALIZER;
const bool Registered = KUForkRegister(&Plain) && KUForkRegister(&Posix);

// Forks with the registered mutexes held across the fork; the child reports (exit status 0)
// whether it can take both at once. The parent's status of the child.
int ForkAndTryInChild()
{
  KUForkPrepare();
  pid_t Child = fork();
  if (Child == 0) {
    KUForkChild();
    bool Free = Plain.try_lock() && pthread_mutex_trylock(&Posix) == 0;
    _exit(Free ? 0 : 1);
  }
  KUForkParent();
  int Status = -1;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR)
    ;
  return Status;
}

} // namespace

TEST(KUFork, RegistrationRefusesNothingButNull)
{
  EXPECT_TRUE(Registered);
  EXPECT_FALSE(KUForkRegister(static_cast<std::mutex *>(nullptr)));
  EXPECT_FALSE(KUForkRegister(static_cast<pthread_mutex_t *>(nullptr)));
}

// A mutex another thread holds when the fork is asked for: the fork waits until it is let
// go, and the child finds it free; the parent can take it again afterwards.
TEST(KUFork, ChildNeverInheritsAMutexHeldByAnotherThread)
{
  std::atomic<bool> Holding{false};
  std::atomic<bool> Release{false};
  std::atomic<bool> Forked{false};
  std::thread Holder([&] {
    std::scoped_lock L(Plain);
    Holding = true;
    while (!Release)
      std::this_thread::yield();
  });
  while (!Holding)
    std::this_thread::yield();

  int Status = -1;
  std::thread Forker([&] {
    Status = ForkAndTryInChild();
    Forked = true;
  });
  // The forker cannot get past its preparation while the holder keeps the mutex.
  for (int I = 0; I < 1000; I++)
    std::this_thread::yield();
  EXPECT_FALSE(Forked.load());
  Release = true;
  Holder.join();
  Forker.join();

  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
  ASSERT_TRUE(Plain.try_lock());
  Plain.unlock();
  ASSERT_EQ(0, pthread_mutex_trylock(&Posix));
  pthread_mutex_unlock(&Posix);
}
