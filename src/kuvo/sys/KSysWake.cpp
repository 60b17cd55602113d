// The main thread's wake-up, an event descriptor.
#include "KSysWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {
// Created before main runs, so that a signal handler never meets it half made. Non-blocking:
// a ring never blocks its caller and a consuming read never blocks the main thread.
struct kwakefd_t {
  int FD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ~kwakefd_t()
  {
    if (FD >= 0)
      close(FD);
  }
};
kwakefd_t __Wake;
} // namespace

void KSysWakeMainThread()
{
  if (__Wake.FD < 0)
    return;
  int Saved = errno;
  uint64_t One = 1;
  // A full counter (EAGAIN) is a ring already pending: nothing is lost.
  ssize_t RC = write(__Wake.FD, &One, sizeof(One));
  (void)RC;
  errno = Saved;
}

kbool_t KSysWaitForWake(long TimeoutMS)
{
  if (__Wake.FD < 0) {
    if (TimeoutMS > 0) {
      struct timespec T = {TimeoutMS / 1000, (TimeoutMS % 1000) * 1000000L};
      nanosleep(&T, nullptr);
    }
    return FALSE;
  }
  if (TimeoutMS < 0)
    TimeoutMS = 0;
  if (TimeoutMS > 3600000)
    TimeoutMS = 3600000;
  struct pollfd P = {__Wake.FD, POLLIN, 0};
  int RC = poll(&P, 1, static_cast<int>(TimeoutMS));
  if (RC < 0)
    return (errno == EINTR) ? TRUE : FALSE;
  if (RC == 0)
    return FALSE;
  uint64_t Count = 0;
  ssize_t N = read(__Wake.FD, &Count, sizeof(Count)); // consumes every ring so far
  (void)N;
  return TRUE;
}

int KSysWakeFD()
{
  return __Wake.FD;
}
