// Job-end notices of the native programs: a FIFO the server reads, named to the start
// programs in KUVO_NATIVE_WAKE. A job's waiter writes a byte into it once the job's end is
// recorded; a thread of the server reads it and notes a job end (KSysNoteJobEnd), so the
// client-service phase loads the workload at once instead of at the next poll. A notice is
// only a hint: one that is lost (no server reading, a full FIFO, a waiter of another host)
// changes nothing but the delay.
//
// The FIFO is ".native.wake" of the spool directory. After a notice the client-service phase
// ends when that workload load is in, instead of at its deadline.
#include "KNat.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "KFU.h"
#include "KLog.h"
#include "KSysJobEnd.h"

namespace {

// The FIFO and its reader thread. Main thread (and tests) only, under M; the thread reads
// only the descriptors it was started with.
struct __knatwake_t {
  std::mutex M;
  std::string Path;      // the FIFO; "" while none is open
  int FD = -1;           // its read end, opened read-write so it never reports an end of file
  int StopR = -1, StopW = -1; // the thread's stop pipe
  std::thread T;
  pid_t Pid = 0;         // the process that started the thread
  std::atomic<unsigned long> Count{0}; // runs of notices read
  bool Failed = false;   // an open failed: logged once, not tried again until a reset
};
__knatwake_t __KNatW;

void __KNatWakeClose(int &FD)
{
  if (FD >= 0)
    close(FD);
  FD = -1;
}

// The thread: waits for bytes in the FIFO, reads all there are and notes one job end for
// them; ends when the stop pipe is written or closed.
void __KNatWakeMain(int FD, int StopR)
{
  for (;;) {
    pollfd P[2] = {{FD, POLLIN, 0}, {StopR, POLLIN, 0}};
    if (poll(P, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (P[1].revents != 0 || (P[0].revents & (POLLERR | POLLNVAL)) != 0)
      return;
    char Buf[512];
    bool Got = false;
    ssize_t N;
    while ((N = read(FD, Buf, sizeof(Buf))) > 0)
      Got = true;
    if (Got) {
      __KNatW.Count.fetch_add(1);
      KSysNoteJobEnd();
    }
  }
}

// Stops the thread and closes the FIFO (M held); the name is removed when Unlink is set.
void __KNatWakeStop(__knatwake_t &W, bool Unlink)
{
  if (W.T.joinable()) {
    const char One = 1;
    (void)!write(W.StopW, &One, 1);
    W.T.join();
  }
  __KNatWakeClose(W.StopR);
  __KNatWakeClose(W.StopW);
  __KNatWakeClose(W.FD);
  if (Unlink && !W.Path.empty())
    unlink(W.Path.c_str());
  W.Path.clear();
}

// At exit the thread ends (a joinable thread left to the static destructors would end the
// process); a child of a fork has no reader thread.
void __KNatWakeAtExit()
{
  __knatwake_t &W = __KNatW;
  std::scoped_lock Lock(W.M);
  if (getpid() == W.Pid)
    __KNatWakeStop(W, true);
}

// Makes the FIFO Path (mode 0600, this process's user) and opens it; its descriptor, or -1
// with the reason in Why. Whatever else has the name is replaced.
int __KNatWakeMake(const std::string &Path, std::string &Why)
{
  if (unlink(Path.c_str()) != 0 && errno != ENOENT) {
    Why = std::string("cannot remove '") + Path + "': " + strerror(errno);
    return -1;
  }
  if (mkfifo(Path.c_str(), 0600) != 0) {
    Why = std::string("cannot make FIFO '") + Path + "': " + strerror(errno);
    return -1;
  }
  const int FD = open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (FD < 0) {
    Why = std::string("cannot open FIFO '") + Path + "': " + strerror(errno);
    return -1;
  }
  struct stat St;
  if (fstat(FD, &St) != 0 || !S_ISFIFO(St.st_mode) || St.st_uid != geteuid() ||
      fchmod(FD, 0600) != 0) {
    Why = std::string("'") + Path + "' is not a FIFO of this server";
    close(FD);
    return -1;
  }
  return FD;
}

} // namespace

std::string KNatWakeOpen()
{
  __knatwake_t &W = __KNatW;
  std::scoped_lock Lock(W.M);
  if (!W.Path.empty() || W.Failed)
    return W.Path;
  char Spool[KMAX_LINE] = "";
  if (KUGetSchedSpoolDir(Spool, sizeof(Spool)) == FAILURE || Spool[0] != '/') {
    W.Failed = true;
    KLOG(3, fNAT, klWARNING, "no spool directory for job-end notices: jobs' ends are found by polling\n");
    return "";
  }
  const std::string Path = std::string(Spool) + "/" + KNAT_WAKE_NAME;
  std::string Why;
  W.FD = __KNatWakeMake(Path, Why);
  int Stop[2] = {-1, -1};
  if (W.FD >= 0 && pipe2(Stop, O_CLOEXEC) != 0)
    Why = std::string("cannot make a pipe: ") + strerror(errno);
  if (W.FD >= 0 && Stop[0] >= 0) {
    W.StopR = Stop[0];
    W.StopW = Stop[1];
    try {
      W.T = std::thread(__KNatWakeMain, W.FD, W.StopR);
      pthread_setname_np(W.T.native_handle(), "Kuvo-NatWake");
    } catch (const std::system_error &E) {
      Why = std::string("cannot start its thread: ") + E.what();
    }
  }
  if (!W.T.joinable()) {
    __KNatWakeClose(W.StopR);
    __KNatWakeClose(W.StopW);
    __KNatWakeClose(W.FD);
    if (Why.rfind("cannot remove", 0) != 0)
      unlink(Path.c_str());
    W.Failed = true;
    KLOG(2, fNAT, klWARNING, "no job-end notices (%s): jobs' ends are found by polling\n", Why.c_str());
    return "";
  }
  W.Path = Path;
  static bool AtExit = false;
  if (!AtExit)
    AtExit = atexit(__KNatWakeAtExit) == 0;
  W.Pid = getpid();
  KLOG(3, fNAT, klINFO, "job-end notices read from '%s'\n", Path.c_str());
  return W.Path;
}

unsigned long KNatWakeCount()
{
  return __KNatW.Count.load();
}

void KNatWakeReset()
{
  __knatwake_t &W = __KNatW;
  std::scoped_lock Lock(W.M);
  __KNatWakeStop(W, true);
  W.Failed = false;
  W.Count.store(0);
}
