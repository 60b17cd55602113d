// Daemonising, the start-up report and the server's account (see include/KSysDaemon.h).
#include "KSysDaemon.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KFU.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KSysHA.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Write end of the pipe to the process that launched this detached server; -1 when no
// launcher waits (not detached, or the report was sent).
static int __KSysStartStatusFD = -1;

// -- descriptors inherited at the start

int KSysMarkInheritedCloseOnExec()
{
  if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
    return SUCCESS;
  // A kernel without the flag (before 5.11): each open descriptor the kernel lists.
  DIR *D = opendir("/proc/self/fd");
  if (D == nullptr)
    return FAILURE;
  const int Own = dirfd(D);
  for (struct dirent *E = readdir(D); E != nullptr; E = readdir(D)) {
    char *End = nullptr;
    long FD = strtol(E->d_name, &End, 10);
    if (End == E->d_name || *End != '\0' || FD <= STDERR_FILENO || FD == Own || FD > INT_MAX)
      continue;
    int Flags = fcntl(static_cast<int>(FD), F_GETFD);
    if (Flags >= 0)
      fcntl(static_cast<int>(FD), F_SETFD, Flags | FD_CLOEXEC);
  }
  closedir(D);
  return SUCCESS;
}

// -- the start-up report

// The launching process: waits for the detached server's report on FD and prints its text.
// Returns the exit status: the reported one, or 1 when the server ended without a report.
static int __KSysWaitStartStatus(int FD)
{
  std::string Report;
  char Buf[512];
  for (;;) {
    ssize_t N = read(FD, Buf, sizeof(Buf));
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    Report.append(Buf, static_cast<std::size_t>(N));
  }
  close(FD);

  std::size_t NL = Report.find('\n');
  if (Report.empty() || NL == std::string::npos) {
    fprintf(stderr, "ERROR:  the server ended during start-up\n");
    return 1;
  }
  int Status = atoi(Report.substr(0, NL).c_str());
  std::string Text = Report.substr(NL + 1);
  if (Status != 0 && !Text.empty())
    fputs(Text.c_str(), stderr);
  return Status;
}

// A detached server whose start failed gives up its home before it tells its launcher: the
// launcher's caller may start a server again at once, which must find the PID lock free, and
// nothing this process still does on its way out (its exit flushes open streams) may land in
// the log that the next server opens. The log is flushed and closed first, so every line of
// this start is in it before the lock goes.
static void __KSysLeaveHome()
{
  KLogShutdown();
  if (KSched.LockFD > 0)
    close(KSched.LockFD);
  KSched.LockFD = 0;
}

int KSysReportStartStatus(int Status, const char *Msg)
{
  if (__KSysStartStatusFD < 0)
    return SUCCESS;

  if (Status != 0)
    __KSysLeaveHome();

  std::string Report = std::to_string(Status) + "\n" + ((Msg != nullptr) ? Msg : "");
  std::size_t Done = 0;
  while (Done < Report.size()) {
    ssize_t N = write(__KSysStartStatusFD, Report.data() + Done, Report.size() - Done);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break; // the launcher has gone: nobody is left to tell
    Done += static_cast<std::size_t>(N);
  }
  close(__KSysStartStatusFD);
  __KSysStartStatusFD = -1;
  return SUCCESS;
}

kbool_t KSysStartStatusPending()
{
  return (__KSysStartStatusFD >= 0) ? TRUE : FALSE;
}

// -- daemonising

void KSysNullStream(int Target, int Flags)
{
  int FD = open("/dev/null", Flags | O_CLOEXEC);
  if (FD < 0)
    return;
  if (FD != Target) {
    dup2(FD, Target); // the copy on a standard descriptor stays open across exec
    close(FD);
  }
}

// Forks twice, so that the server runs in a session of its own and can never regain a
// controlling terminal. The launching process waits for the server's start-up report.
// SUCCESS in the server; FAILURE with *ExitStatus in the launcher and on a failed fork.
static int __KSysDetach(int *ExitStatus)
{
  struct rlimit Core{};
  getrlimit(RLIMIT_CORE, &Core);
  if (Core.rlim_cur != RLIM_INFINITY) {
    char Text[32];
    snprintf(Text, sizeof(Text), "%llu", static_cast<unsigned long long>(Core.rlim_cur));
    KLOGEVENT(KWM_CORE_LIMIT, Text);
  }

  int Report[2];
  if (pipe2(Report, O_CLOEXEC) != 0) {
    int E = errno;
    perror("cannot fork");
    KLOGEVENT(KWM_CANNOT_FORK_INTO_BACKGROUND, E, KOSErrText(E));
    *ExitStatus = 1;
    return FAILURE;
  }

  pid_t First = fork();
  if (First < 0) {
    int E = errno;
    close(Report[0]);
    close(Report[1]);
    perror("cannot fork");
    KLOGEVENT(KWM_CANNOT_FORK_INTO_BACKGROUND, E, KOSErrText(E));
    *ExitStatus = 1;
    return FAILURE;
  }

  if (First > 0) {
    close(Report[1]);
    KLOG(3, fCORE, klINFO, "parent is exiting\n");
    while (waitpid(First, nullptr, 0) < 0 && errno == EINTR)
      ;
    *ExitStatus = __KSysWaitStartStatus(Report[0]);
    return FAILURE;
  }

  close(Report[0]);
  setrlimit(RLIMIT_CORE, &Core);
  if (setsid() < 0) {
    int E = errno;
    KLOG(1, fCORE, klWARNING, "could not disconnect from controlling-terminal, errno=%d - %s\n",
         E, KOSErrText(E));
  }
  KSysNullStream(STDIN_FILENO, O_RDONLY);
  KSysNullStream(STDOUT_FILENO, O_WRONLY);
  KSysNullStream(STDERR_FILENO, O_WRONLY);

  pid_t Second = fork();
  if (Second < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_FORK_INTO_BACKGROUND, E, KOSErrText(E));
    __KSysStartStatusFD = Report[1];
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text), "ERROR:  cannot fork into the background, errno: %d (%s)\n", E,
             KOSErrText(E));
    KSysReportStartStatus(1, Text);
    _exit(1); // this middle process only exists to detach the server
  }
  if (Second > 0)
    _exit(0);

  __KSysStartStatusFD = Report[1];
  KLOG(3, fCORE, klINFO, "child process in background\n");
  return SUCCESS;
}

// TRUE when another open file holds a write lock on Path (another server runs).
static bool __KSysLockIsHeld(const char *Path)
{
  int FD = open(Path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (FD < 0)
    return false;
  struct flock FL{};
  FL.l_type = F_WRLCK;
  FL.l_whence = SEEK_SET;
  bool Held = fcntl(FD, F_OFD_GETLK, &FL) == 0 && FL.l_type != F_UNLCK;
  close(FD);
  return Held;
}

int KSysTakePIDLock(int *ExitStatus, kbool_t Early)
{
  int Ignored;
  if (ExitStatus == nullptr)
    ExitStatus = &Ignored;
  *ExitStatus = 0;

  // The HA lock replaces the PID lock; a lock already taken is kept.
  if (bmisset(&KSched.Flags, kschedfFileLockHA) || KSched.LockFD > 0)
    return SUCCESS;

  char EMsg[KMAX_LINE] = "";
  if (KSysLockFile(KSched.LockFile, &KSched.LockFD, "pid", EMsg) == SUCCESS)
    return SUCCESS;
  KSched.LockFD = 0;
  // A lock file that cannot be used at all (its directory is missing, it is not a plain
  // file of a trusted owner) is reported once the configuration has said what it has to.
  if (Early == TRUE && !__KSysLockIsHeld(KSched.LockFile))
    return SUCCESS;

  if (bmisset(&KSched.Flags, kschedfIgnorePIDFileLock)) {
    KLOGEVENT(KWM_CANNOT_LOCK_KUVO_PID_FILE, KSched.LockFile);
    KLOG(3, fCORE, klINFO, "%s - going on without the PID lock\n", EMsg);
    return SUCCESS;
  }

  if (__KSysLockIsHeld(KSched.LockFile)) {
    // Another server runs on this home: its log is not this process's to write, so the log
    // is dropped unwritten and the reason goes to standard error (and the launcher) only.
    std::unique_lock<klogmutex_t> Hold(KLogMutex);
    klog.State.store(klsClosed);
  } else {
    KLOGEVENT(KWM_CANNOT_LOCK_KUVO_PID_FILE, KSched.LockFile);
    KLOG(1, fCORE, klERROR, "%s\n", EMsg);
  }
  char Text[KMAX_LINE + 128];
  snprintf(Text, sizeof(Text), "ERROR:  cannot lock the PID file '%s' - kuvo already running?\n",
           KSched.LockFile);
  fputs(Text, stderr);
  KSysReportStartStatus(1, Text);
  *ExitStatus = 1;
  return FAILURE;
}

int KSysDaemonize(int *ExitStatus)
{
  int Ignored;
  if (ExitStatus == nullptr)
    ExitStatus = &Ignored;
  *ExitStatus = 0;

  // A server in the foreground (-d without -b) stays attached, but is one server on its home
  // like any other: it takes the same PID lock.
  bool Foreground = KSched.DebugMode == TRUE && KSched.ForceBG != TRUE;

  // Only a server that detaches leaves its process group: one in the foreground stays in the
  // terminal's (or its wrapper's) group, so that Ctrl-C there reaches it. A process that
  // already leads its group (a service manager's session leader) has nothing to change.
  if (!Foreground && getpgrp() != getpid() && setpgid(0, 0) != 0) {
    int E = errno;
    perror("cannot set process group");
    KLOGEVENT(KWM_CANNOT_CHANGE_PROCESS_GROUP, E, KOSErrText(E));
  }
  // Nothing buffered may be written twice by the processes forked below.
  fflush(nullptr);
  if (!Foreground && (KSched.Mode != ksmInteractive || KSched.ForceBG == TRUE)) {
    if (__KSysDetach(ExitStatus) == FAILURE)
      return FAILURE;
  }

  KSched.PID = static_cast<int>(getpid());

  // Taken early by the start-up, before anything was written; kept across the forks above
  // (the lock belongs to the open file, which the server's descriptor still holds).
  if (KSysTakePIDLock(ExitStatus, FALSE) == FAILURE)
    return FAILURE;

  if (KSched.LockFD > 0) {
    if (ftruncate(KSched.LockFD, 0) != 0) {
      int E = errno;
      KLOGEVENT(KWM_CANNOT_TRUNCATE_FILE, "lockfile", E, KOSErrText(E));
    }
    char PID[32];
    int Len = snprintf(PID, sizeof(PID), "%d", KSched.PID);
    if (pwrite(KSched.LockFD, PID, static_cast<std::size_t>(Len), 0) != Len) {
      int E = errno;
      KLOGEVENT(KWM_CANNOT_WRITE_TO_FILE, E, KOSErrText(E));
    }
  }
  return SUCCESS;
}

int KSysLockFile(const char *Path, int *LockFD, const char *FileType, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (FileType == nullptr)
    FileType = "lock";
  if (Path == nullptr || Path[0] == '\0' || LockFD == nullptr)
    return KUEMsgFail(EMsg, "no %s file given", FileType);

  // A lock file somebody else controls could be used to keep the server from starting, or,
  // as a link, to have it write elsewhere: it must be a plain file of the server's user, of
  // root, or of the owner of its directory (the server's account after a change of account),
  // writable by nobody else.
  char Why[KMAX_LINE] = "";
  int FD = KFUOpenStateFile(Path, O_RDWR | O_CREAT, KFU_STATE_ROOT_OK | KFU_STATE_DIR_OWNER_OK,
                            nullptr, Why, nullptr);
  if (FD < 0)
    return KUEMsgFail(EMsg, "cannot open %s file '%s': %s", FileType, Path, Why);

  // An open-file lock: closing other descriptors of the file does not drop it, and it is
  // released when this descriptor (and any copy a child inherited) is closed.
  struct flock FL{};
  FL.l_type = F_WRLCK;
  FL.l_whence = SEEK_SET;
  if (fcntl(FD, F_OFD_SETLK, &FL) != 0) {
    int E = errno;
    close(FD);
    return KUEMsgFail(EMsg, "cannot lock %s file '%s': %s", FileType, Path, KOSErrText(E));
  }
  *LockFD = FD;
  return SUCCESS;
}

// -- the server's account

static int __KSysOwnerFatal(const char *Kind, int UID, int GID, int E)
{
  char U[32], G[32];
  snprintf(U, sizeof(U), "%d", UID);
  snprintf(G, sizeof(G), "%d", GID);
  KLOGEVENT(KWM_CANNOT_CHANGE_OWNERSHIP_FILE_FATAL, Kind, U, G, E, KOSErrText(E));
  fprintf(stderr, "ERROR:    cannot change ownership of %s file to uid:%d gid:%d (%s)\n", Kind,
          UID, GID, KOSErrText(E));
  return FAILURE;
}

int KSysSetCreds(int UID, int GID)
{
  if (UID < 0 || GID < 0) {
    fprintf(stderr, "ERROR:    invalid server account (UID: %d, GID: %d)\n", UID, GID);
    return FAILURE;
  }

  if (KSched.LockFD > 0 && fchown(KSched.LockFD, UID, GID) != 0)
    return __KSysOwnerFatal("lock", UID, GID, errno);

  if (KSched.HALockFD > 0) {
    if (fchown(KSched.HALockFD, UID, GID) != 0)
      return __KSysOwnerFatal("HA lock", UID, GID, errno);
    char Mutex[KMAX_LINE];
    __KSysGetMutexLockFile(Mutex, sizeof(Mutex));
    if (fchownat(AT_FDCWD, Mutex, UID, GID, AT_SYMLINK_NOFOLLOW) != 0)
      return __KSysOwnerFatal("HA mutex lock", UID, GID, errno);
  }

  char *LogName = nullptr;
  KLogGetName(&LogName);
  if (LogName != nullptr) {
    if (fchownat(AT_FDCWD, LogName, UID, GID, AT_SYMLINK_NOFOLLOW) != 0) {
      int E = errno;
      char U[32], G[32];
      snprintf(U, sizeof(U), "%d", UID);
      snprintf(G, sizeof(G), "%d", GID);
      KLOGEVENT(KWM_CANNOT_CHOWN_FILE, LogName, U, G, E, KOSErrText(E));
    }
    KUFree(&LogName);
  }

  char UName[KMAX_NAME] = "";
  char GName[KMAX_NAME] = "";
  KUUIDToName(UID, UName);
  KUGIDToName(GID, GName);

  // Nothing to change for a server already running as that account without privileges.
  if (geteuid() != 0 && static_cast<int>(geteuid()) == UID && static_cast<int>(getuid()) == UID &&
      static_cast<int>(getegid()) == GID && static_cast<int>(getgid()) == GID) {
    KSched.UID = UID;
    KSched.GID = GID;
    return SUCCESS;
  }

  // The groups first: once the group and user ids are changed, the process may no longer
  // drop the supplementary groups it started with (root's, usually).
  const gid_t Group = static_cast<gid_t>(GID);
  int GroupRC = (UName[0] != '\0') ? initgroups(UName, Group) : setgroups(1, &Group);
  if (GroupRC != 0) {
    int E = errno;
    fprintf(stderr, "ERROR:    cannot change groups to those of user '%s'  (GID: %d) %s\n", UName,
            GID, KOSErrText(E));
    KLOG(0, fCORE, klFATAL, "cannot change groups to those of user '%s' (GID: %d), errno: %d (%s)\n",
         UName, GID, E, KOSErrText(E));
    return FAILURE;
  }

  if (KOSSetGID(GID) != 0) {
    int E = errno;
    fprintf(stderr, "ERROR:    cannot change GID to group '%s'  (GID: %d) %s\n", GName, GID,
            KOSErrText(E));
    KLOG(0, fCORE, klFATAL, "cannot change GID to group '%s' (GID: %d), errno: %d (%s)\n", GName,
         GID, E, KOSErrText(E));
    return FAILURE;
  }
  KSched.GID = GID;

  if (KOSSetUID(UID) != 0) {
    int E = errno;
    char U[32];
    snprintf(U, sizeof(U), "%d", UID);
    fprintf(stderr, "ERROR:    cannot change UID to user '%s'  (UID : %d) %s\n", UName, UID,
            KOSErrText(E));
    KLOGEVENT(KWM_CANNOT_CHANGE_UID, UName, U, E, KOSErrText(E));
    return FAILURE;
  }

  // The change must hold for every id, and root's must be gone for good.
  if (static_cast<int>(getuid()) != UID || static_cast<int>(geteuid()) != UID ||
      static_cast<int>(getgid()) != GID || static_cast<int>(getegid()) != GID ||
      (UID != 0 && setuid(0) == 0)) {
    fprintf(stderr, "ERROR:    cannot change UID to user '%s'  (UID : %d) %s\n", UName, UID,
            "identity not fully changed");
    KLOG(0, fCORE, klFATAL, "identity not fully changed to uid %d gid %d\n", UID, GID);
    return FAILURE;
  }
  KSched.UID = UID;
  return SUCCESS;
}
