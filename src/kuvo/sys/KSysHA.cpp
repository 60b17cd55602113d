// The high-availability lock (see include/KSysHA.h).
//
// The thread "Kuvo-HAlock" refreshes the lock file and only sets flags that the main thread
// acts on; it touches no model table.
#include "KSysHA.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSysAction.h"
#include "KSysDaemon.h"
#include "KSysSignal.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-global.h"

static const char *const __KSysHAAcquiredText = "starting Kuvo server--HA lock has been acquired";

// Heartbeat state. The path and period are copied when the heartbeat starts, so that the
// thread never reads the scheduler record; the released flag is how the main thread stops it.
static char __KSysHAPath[KMAX_LINE];
static long __KSysHAUpdateTime = 3;
static std::atomic<bool> __KSysHAReleased{false};
// Set by the heartbeat when it lost the lock: the file may be another instance's now.
static std::atomic<bool> __KSysHALost{false};
static long __KSysHALastModifyTime = 0; // the modification time the heartbeat last set; heartbeat thread
// The modification time this instance last gave the lock file (at its acquisition, then at
// each beat); 0 = none known. A file found with another has been taken over by a standby
// (this one's beats were late), and is no longer this instance's to delete.
static std::atomic<long> __KSysHAOwnMTime{0};
static long __KSysHAPeriodUS = 3000000; // wait between beats, microseconds; set before the start

// The heartbeat waits on __KSysHAWake between beats, so a release ends the wait at once and
// can join the thread: it never outlives the release (nor beats beside a later heartbeat).
// The released flag is set under __KSysHAWakeMutex, so the wake cannot fall between the
// heartbeat's look at the flag and its wait.
static std::mutex __KSysHAWakeMutex;
static std::condition_variable __KSysHAWake;
static pthread_t __KSysHAThread;    // main thread only; valid while __KSysHAThreadPID is set
static pid_t __KSysHAThreadPID = 0; // the process that started it; 0: none to join

static const char *__KSysHAErrText(int E)
{
  static thread_local char Buf[128];
  return strerror_r(E, Buf, sizeof(Buf));
}

// The directory of the lock file: "." for a bare name, "/" for a file at the top.
static void __KSysHALockDir(char *Dir, int DirSize)
{
  const char *Path = KSched.HALockFile;
  const char *Slash = strrchr(Path, '/');
  if (Slash == nullptr)
    KUStrCpy(Dir, ".", DirSize);
  else if (Slash == Path)
    KUStrCpy(Dir, "/", DirSize);
  else
    KUExtractDir(Path, Dir, DirSize);
}

// TRUE when St is a regular file that the server may trust as a lock file: owned by root,
// the effective user or the owner of the lock directory.
static bool __KSysHAFileIsTrusted(const struct stat &St)
{
  if (!S_ISREG(St.st_mode))
    return false;
  if (St.st_uid == 0 || St.st_uid == geteuid())
    return true;
  char Dir[KMAX_LINE];
  __KSysHALockDir(Dir, sizeof(Dir));
  struct stat DS{};
  return stat(Dir, &DS) == 0 && DS.st_uid == St.st_uid;
}

// Sets both times of the lock file to Now without following a symbolic link. 0 or -1.
static int __KSysHATouch(const char *Path, long Now)
{
  struct timespec Times[2];
  Times[0].tv_sec = Times[1].tv_sec = static_cast<time_t>(Now);
  Times[0].tv_nsec = Times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, Path, Times, AT_SYMLINK_NOFOLLOW);
}

kbool_t KSysIsHALockFileValid()
{
  if (KSched.HALockFile[0] == '\0')
    return FALSE;

  char Dir[KMAX_LINE];
  __KSysHALockDir(Dir, sizeof(Dir));
  struct stat St{};
  if (stat(Dir, &St) != 0) {
    int E = errno;
    KOSSyslog(LOG_WARNING, "could not stat HA lock directory '%s'--errno %d:%s", Dir, E,
              __KSysHAErrText(E));
    return FALSE;
  }

  const bool Accessible = (St.st_uid == getuid() && (St.st_mode & S_IRWXU) != 0) ||
                          (St.st_gid == getgid() && (St.st_mode & S_IRWXG) != 0) ||
                          (St.st_mode & S_IRWXO) != 0;
  if (!Accessible) {
    KOSSyslog(LOG_WARNING,
              "HA lock directory '%s' has bad permissions (cannot access, need at least 0700)", Dir);
    return FALSE;
  }
  return TRUE;
}

kbool_t KSysHALockIsLive(long MTime, long Now, long CheckTime)
{
  return (MTime > Now || Now - MTime < CheckTime) ? TRUE : FALSE;
}

int __KSysGetMutexLockFile(char *Buf, int BufSize)
{
  if (Buf == nullptr || BufSize < 1)
    return FAILURE;
  KUStrCpy(Buf, KSched.HALockFile, BufSize);
  KUStrCat(Buf, ".mutex", BufSize);
  return SUCCESS;
}

// Waits Microseconds, then refreshes the scheduler clock. TRUE when a stop was requested
// (before or during the wait).
static bool __KSysHAWait(long Microseconds)
{
  bool Stop = KSysWaitForStop(Microseconds) == TRUE;
  KUGetTime(&KSched.Time, ktmRefresh, &KSched);
  return Stop;
}

static int __KSysHAStopped()
{
  int Signo = 0;
  KSysStopRequested(&Signo);
  KLOG(1, fCORE, klALERT, "stop requested (signal %d) while waiting for the HA lock\n", Signo);
  return FAILURE;
}

int KSysAcquireHALock()
{
  if (KSched.HALockFile[0] == '\0')
    return FAILURE;

  char Mutex[KMAX_LINE];
  __KSysGetMutexLockFile(Mutex, sizeof(Mutex));

  // Instances that start together serialise their first check on the mutex file; a
  // running server (restarted after losing the lock) need not.
  bool UseMutex = (KSched.Iteration <= 0);
  int MutexFD = -1;
  bool MissingSeen = false;

  auto ReleaseMutex = [&MutexFD]() {
    if (MutexFD >= 0)
      close(MutexFD);
    MutexFD = -1;
  };

  for (int Check = 0;; Check++) {
    if (Check > 0) {
      // A standby may wait for hours: a stop ends the wait at once.
      if (__KSysHAWait(KSched.HALockCheckTime * 1000000L)) {
        ReleaseMutex();
        return __KSysHAStopped();
      }
      ReleaseMutex();
      UseMutex = false;
    }

    if (KSysIsHALockFileValid() == FALSE)
      UseMutex = true;

    if (UseMutex && MutexFD < 0) {
      char EMsg[KMAX_LINE];
      while (KSysLockFile(Mutex, &MutexFD, "HA", EMsg) == FAILURE) {
        KLOG(3, fCORE, klTRACE1, "could not acquire HA flock--trying again in 1 second\n");
        if (__KSysHAWait(1000000))
          return __KSysHAStopped();
      }
    }

    struct stat St{};
    if (lstat(KSched.HALockFile, &St) == 0) {
      if (!__KSysHAFileIsTrusted(St)) {
        KOSSyslog(LOG_WARNING,
                  "HA lock file '%s' is not a regular file of root or the server's user", 
                  KSched.HALockFile);
        continue;
      }
      MissingSeen = false;
      if (KSysHALockIsLive(static_cast<long>(St.st_mtime), KSched.Time, KSched.HALockCheckTime) ==
          TRUE) {
        KSched.ServerStartedFromHA = TRUE;
        // A standby may wait for hours: its launcher is told now that the start went well.
        KSysReportStartStatus(0, nullptr);
        continue;
      }
      // Stale: the owner has stopped beating. Taking it over refreshes it at once.
      if (__KSysHATouch(KSched.HALockFile, KSched.Time) != 0) {
        int E = errno;
        KOSSyslog(LOG_WARNING, "could not update HA lock file '%s'--errno %d:%s",
                  KSched.HALockFile, E, __KSysHAErrText(E));
        continue;
      }
    } else {
      if (!MissingSeen && KSched.Iteration > 0) {
        // A running server waits one more period before it creates the file.
        MissingSeen = true;
        continue;
      }
      MissingSeen = true;
      int FD = open(KSched.HALockFile, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (FD < 0) {
        int E = errno;
        KOSSyslog(LOG_WARNING, "could not create HA lock file '%s'--errno %d:%s",
                  KSched.HALockFile, E, __KSysHAErrText(E));
        continue;
      }
      KSched.HALockFD = FD;
    }

    struct stat Own{};
    __KSysHAOwnMTime.store(lstat(KSched.HALockFile, &Own) == 0 ? static_cast<long>(Own.st_mtime) : 0);
    KSysStartUpdateHALockThread();
    ReleaseMutex();
    break;
  }

  KSysRegEvent(__KSysHAAcquiredText, kactMail, 1);
  if (KSched.UseSyslog == TRUE)
    KOSSyslog(LOG_INFO, "%s", __KSysHAAcquiredText);
  KLOG(3, fCORE, klINFO, "%s\n", __KSysHAAcquiredText);
  return SUCCESS;
}

// Stops the heartbeat this process started and waits for its end. A forked child has no
// such thread (only the thread that forks lives on), so it only forgets it.
static void __KSysHAStopHeartbeat()
{
  {
    std::lock_guard<std::mutex> L(__KSysHAWakeMutex);
    __KSysHAReleased.store(true);
  }
  __KSysHAWake.notify_all();
  if (__KSysHAThreadPID == 0)
    return;
  if (__KSysHAThreadPID == getpid())
    pthread_join(__KSysHAThread, nullptr);
  __KSysHAThreadPID = 0;
}

int KSysStartUpdateHALockThread()
{
  // One heartbeat at a time: the state below is the running one's.
  __KSysHAStopHeartbeat();
  KUStrCpy(__KSysHAPath, KSched.HALockFile, sizeof(__KSysHAPath));
  __KSysHAUpdateTime = KSched.HALockUpdateTime;
  // The period as the server's sleep would scale it under a time ratio.
  double Period = static_cast<double>(std::max(__KSysHAUpdateTime, 0L)) * 1000000.0;
  if (KSched.TimeRatio > 0)
    Period /= KSched.TimeRatio;
  __KSysHAPeriodUS = (Period > 1e15) ? 1000000000000000L : static_cast<long>(Period);
  __KSysHAReleased.store(false);
  __KSysHALost.store(false);
  __KSysHALastModifyTime = 0;

  pthread_t Thread;
  int RC = pthread_create(&Thread, nullptr, KSysUpdateHALockThread, nullptr);
  if (RC != 0) {
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "HA update", RC, __KSysHAErrText(RC));
    fprintf(stderr, "ERROR:    cannot create HA update thread (error: %d ' %s')\n", RC,
            __KSysHAErrText(RC));
    return FAILURE;
  }
  pthread_setname_np(Thread, "Kuvo-HAlock");
  __KSysHAThread = Thread;
  __KSysHAThreadPID = getpid();
  return SUCCESS;
}

void *KSysUpdateHALockThread(void *)
{
  if (__KSysHAPath[0] == '\0')
    return nullptr;

  const char *Reason = nullptr;
  int Errno = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> L(__KSysHAWakeMutex);
      __KSysHAWake.wait_for(L, std::chrono::microseconds(__KSysHAPeriodUS),
                            [] { return __KSysHAReleased.load(); });
    }
    if (__KSysHAReleased.load())
      return nullptr;

    // The file work is done as the server's own user: no other thread may have switched
    // the process's effective user id meanwhile.
    pthread_mutex_lock(&EUIDMutex);
    Reason = nullptr;
    Errno = 0;
    struct stat St{};
    if (lstat(__KSysHAPath, &St) != 0) {
      Errno = errno;
      Reason = "could not stat file";
    } else if (__KSysHALastModifyTime <= 0 ||
               __KSysHALastModifyTime == static_cast<long>(St.st_mtime)) {
      long Now = static_cast<long>(time(nullptr));
      __KSysHALastModifyTime = Now;
      if (__KSysHATouch(__KSysHAPath, Now) != 0) {
        Errno = errno;
        Reason = "";
      } else {
        __KSysHAOwnMTime.store(Now);
      }
    } else {
      Reason = "update time changed unexpectedly";
    }
    pthread_mutex_unlock(&EUIDMutex);

    if (Reason != nullptr)
      break;
  }

  // A shutdown that released the lock meanwhile deleted the file: nothing more to do.
  if (__KSysHAReleased.load())
    return nullptr;

  if (Errno != 0)
    KOSSyslog(LOG_WARNING, "could not update HA lock file '%s' in heartbeat thread (%s - errno %d:%s)",
              __KSysHAPath, Reason, Errno, __KSysHAErrText(Errno));
  else
    KOSSyslog(LOG_WARNING, "could not update HA lock file '%s' in heartbeat thread (%s)",
              __KSysHAPath, Reason);
  KLOG(1, fCORE, klALERT, "lost the HA lock file '%s' (%s): restarting\n", __KSysHAPath, Reason);

  // Another instance may own the lock now: this one starts again and waits for it. The
  // main thread carries the restart out; the file is no longer this instance's to delete.
  __KSysHALost.store(true);
  KSysInitiateRestart();
  return nullptr;
}

int KSysReleaseHALock()
{
  if (KSched.HALockFile[0] == '\0')
    return SUCCESS;

  // The heartbeat ends before the file goes, so no beat can reach a file made after.
  __KSysHAStopHeartbeat();
  char Path[KMAX_LINE];
  KUStrCpy(Path, KSched.HALockFile, sizeof(Path));
  KSched.HALockFile[0] = '\0';

  // A file another instance has touched since this one's last beat is that one's now: a
  // standby took it over while this one's beats were late (a loaded machine), and deleting it
  // would leave the new owner serving without a lock file.
  const long Own = __KSysHAOwnMTime.exchange(0);
  struct stat St{};
  const bool TakenOver = Own != 0 && lstat(Path, &St) == 0 && static_cast<long>(St.st_mtime) != Own;
  if (TakenOver)
    KLOG(1, fCORE, klWARNING, "HA lock file '%s' was taken over by another instance - left\n", Path);
  if (!__KSysHALost.load() && !TakenOver)
    KFURemove(Path);
  if (KSched.HALockFD > 0)
    close(KSched.HALockFD);
  KSched.HALockFD = 0;
  return SUCCESS;
}
