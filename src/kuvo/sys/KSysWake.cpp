// The main thread's wake-up, an event descriptor.
#include "KSysWake.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {
// Non-blocking: a ring never blocks its caller and a consuming read never blocks the main
// thread.
int __KSysWakeOpen()
{
  return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The descriptor and the count of calls using it. A user counts itself in before it loads
// the descriptor; the closer takes the descriptor away before it looks at the count and
// closes it only once the count is zero. So no ring or wait ever touches a closed descriptor,
// nor one whose number was given to another file since. Both are lock-free atomics: a ring
// from a signal handler stays async-signal-safe.
struct kwakefd_t {
  std::atomic<int> FD{__KSysWakeOpen()}; // created before main runs; -1 once closed
  std::atomic<int> Users{0};

  int Acquire()
  {
    Users.fetch_add(1);
    int F = FD.load();
    if (F < 0)
      Users.fetch_sub(1);
    return F;
  }
  void Release() { Users.fetch_sub(1); }

  void Close()
  {
    int F = FD.exchange(-1);
    if (F < 0)
      return;
    // A waiter inside its poll holds the descriptor: a ring ends that wait at once.
    uint64_t One = 1;
    (void)!write(F, &One, sizeof(One));
    while (Users.load() != 0)
      sched_yield();
    close(F);
  }

  // The process's exit closes it last: threads still running then (the HA heartbeat, a
  // signal handler on any thread) find it gone and ring nothing.
  ~kwakefd_t() { Close(); }
};
kwakefd_t __Wake;
} // namespace

void KSysWakeMainThread()
{
  int Saved = errno;
  int FD = __Wake.Acquire();
  if (FD < 0) {
    errno = Saved;
    return;
  }
  uint64_t One = 1;
  // A full counter (EAGAIN) is a ring already pending: nothing is lost.
  ssize_t RC = write(FD, &One, sizeof(One));
  (void)RC;
  __Wake.Release();
  errno = Saved;
}

kbool_t KSysWaitForWake(long TimeoutMS)
{
  bool OtherReady = false;
  return KSysWaitForWakeOr(TimeoutMS, -1, &OtherReady);
}

kbool_t KSysWaitForWakeOr(long TimeoutMS, int OtherFD, bool *OtherReady)
{
  *OtherReady = false;
  if (TimeoutMS < 0)
    TimeoutMS = 0;
  if (TimeoutMS > 3600000)
    TimeoutMS = 3600000;
  int FD = __Wake.Acquire();
  if (FD < 0 && OtherFD < 0) {
    // Nothing to wait on: the time passes (a signal cuts it short, as a time-out).
    if (TimeoutMS > 0) {
      struct timespec T = {TimeoutMS / 1000, (TimeoutMS % 1000) * 1000000L};
      nanosleep(&T, nullptr);
    }
    return FALSE;
  }
  // A closed wake-up leaves the other descriptor alone to wait on, and no other descriptor
  // (-1) leaves the wake-up alone: poll passes over a negative descriptor.
  struct pollfd P[2] = {{OtherFD, POLLIN, 0}, {FD, POLLIN, 0}};
  int RC = poll(P, 2, static_cast<int>(TimeoutMS));
  kbool_t Rang = TRUE;
  if (RC < 0) {
    Rang = (errno == EINTR) ? TRUE : FALSE;
  } else if (RC == 0) {
    Rang = FALSE;
  } else {
    *OtherReady = OtherFD >= 0 && (P[0].revents & POLLIN) != 0;
    Rang = FALSE;
    if (FD >= 0 && P[1].revents != 0) {
      uint64_t Count = 0;
      ssize_t N = read(FD, &Count, sizeof(Count)); // consumes every ring so far
      (void)N;
      Rang = TRUE;
    }
  }
  if (FD >= 0)
    __Wake.Release();
  return Rang;
}

int KSysWakeFD()
{
  return __Wake.FD.load();
}

void KSysWakeClose()
{
  __Wake.Close();
}

void KSysWakeReset()
{
  if (__Wake.FD.load() >= 0)
    return;
  int F = __KSysWakeOpen();
  int Closed = -1;
  if (!__Wake.FD.compare_exchange_strong(Closed, F) && F >= 0)
    close(F);
}
