// Daemonising, the start-up report, the server's account and the user-interface child (see
// include/KSysDaemon.h).
#include "KSysDaemon.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <new>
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
#include "KS3.h"
#include "KSysHA.h"
#include "KSysServicesPending.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KUIManagementPolicy[] = {"[NONE]", "FORK", nullptr};

// Write end of the pipe to the process that launched this detached server; -1 when no
// launcher waits (not detached, or the report was sent).
static int __KSysStartStatusFD = -1;

// The user-interface child: set in the child only.
static std::atomic<bool> __KSysIsUIChild{false};
static std::atomic<bool> __KSysChildAccepting{false}; // cleared by the child's SIGHUP handler
static pid_t __KSysUIChildParent = 0;                  // the server that forked the child

// Grace periods of KSysKillUIProcess, in polls of 0.1 seconds.
static const int __KSysDefaultTermPolls = 100;
static const int __KSysDefaultKillPolls = 50;
static int __KSysTermPolls = __KSysDefaultTermPolls;
static int __KSysKillPolls = __KSysDefaultKillPolls;

static const char *__KSysErrText(int E)
{
  static thread_local char Buf[128];
  return strerror_r(E, Buf, sizeof(Buf));
}

// Copies the formatted text into EMsg when EMsg is given; FAILURE.
static int __KSysFail(char *EMsg, const char *Format, ...) __attribute__((format(printf, 2, 3)));
static int __KSysFail(char *EMsg, const char *Format, ...)
{
  if (EMsg != nullptr) {
    va_list Ap;
    va_start(Ap, Format);
    vsnprintf(EMsg, KMAX_LINE, Format, Ap);
    va_end(Ap);
  }
  return FAILURE;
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

int KSysReportStartStatus(int Status, const char *Msg)
{
  if (__KSysStartStatusFD < 0)
    return SUCCESS;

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

// Points descriptor Target at /dev/null, opened with Flags.
static void __KSysNullStream(int Target, int Flags)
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
    KLOGEVENT(KWM_CANNOT_FORK_INTO_BACKGROUND, E, __KSysErrText(E));
    *ExitStatus = 1;
    return FAILURE;
  }

  pid_t First = fork();
  if (First < 0) {
    int E = errno;
    close(Report[0]);
    close(Report[1]);
    perror("cannot fork");
    KLOGEVENT(KWM_CANNOT_FORK_INTO_BACKGROUND, E, __KSysErrText(E));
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
         E, __KSysErrText(E));
  }
  __KSysNullStream(STDIN_FILENO, O_RDONLY);
  __KSysNullStream(STDOUT_FILENO, O_WRONLY);
  __KSysNullStream(STDERR_FILENO, O_WRONLY);

  pid_t Second = fork();
  if (Second < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_FORK_INTO_BACKGROUND, E, __KSysErrText(E));
    __KSysStartStatusFD = Report[1];
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text), "ERROR:  cannot fork into the background, errno: %d (%s)\n", E,
             __KSysErrText(E));
    KSysReportStartStatus(1, Text);
    _exit(1); // this middle process only exists to detach the server
  }
  if (Second > 0)
    _exit(0);

  __KSysStartStatusFD = Report[1];
  KLOG(3, fCORE, klINFO, "child process in background\n");
  return SUCCESS;
}

int KSysDaemonize(int *ExitStatus)
{
  int Ignored;
  if (ExitStatus == nullptr)
    ExitStatus = &Ignored;
  *ExitStatus = 0;

  if (setpgid(0, 0) != 0) {
    int E = errno;
    perror("cannot set process group");
    KLOGEVENT(KWM_CANNOT_CHANGE_PROCESS_GROUP, E, __KSysErrText(E));
  }
  // Nothing buffered may be written twice by the processes forked below.
  fflush(nullptr);

  if (KSched.DebugMode == TRUE && KSched.ForceBG != TRUE)
    return SUCCESS;

  if (KSched.Mode != ksmInteractive || KSched.ForceBG == TRUE) {
    if (__KSysDetach(ExitStatus) == FAILURE)
      return FAILURE;
  }

  KSched.PID = static_cast<int>(getpid());

  if (!bmisset(&KSched.Flags, kschedfFileLockHA)) {
    char EMsg[KMAX_LINE] = "";
    if (KSysLockFile(KSched.LockFile, &KSched.LockFD, "pid", EMsg) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_LOCK_KUVO_PID_FILE, KSched.LockFile);
      KLOG(3, fCORE, klINFO, "%s\n", EMsg);
      if (!bmisset(&KSched.Flags, kschedfIgnorePIDFileLock)) {
        char Text[KMAX_LINE + 128];
        snprintf(Text, sizeof(Text), "ERROR:  cannot lock the PID file '%s' - kuvo already running?\n",
                 KSched.LockFile);
        fputs(Text, stderr);
        KSysReportStartStatus(1, Text);
        *ExitStatus = 1;
        return FAILURE;
      }
    }
  }

  if (KSched.LockFD > 0) {
    if (ftruncate(KSched.LockFD, 0) != 0) {
      int E = errno;
      KLOGEVENT(KWM_CANNOT_TRUNCATE_FILE, "lockfile", E, __KSysErrText(E));
    }
    char PID[32];
    int Len = snprintf(PID, sizeof(PID), "%d", KSched.PID);
    if (pwrite(KSched.LockFD, PID, static_cast<std::size_t>(Len), 0) != Len) {
      int E = errno;
      KLOGEVENT(KWM_CANNOT_WRITE_TO_FILE, E, __KSysErrText(E));
    }
  }
  return SUCCESS;
}

// The owner of the directory that holds Path; -1 when it cannot be read.
static int __KSysDirOwner(const char *Path)
{
  char Dir[KMAX_LINE];
  const char *Slash = strrchr(Path, '/');
  if (Slash == nullptr)
    KUStrCpy(Dir, ".", sizeof(Dir));
  else if (Slash == Path)
    KUStrCpy(Dir, "/", sizeof(Dir));
  else
    KUExtractDir(Path, Dir, sizeof(Dir));
  struct stat St{};
  return (stat(Dir, &St) == 0) ? static_cast<int>(St.st_uid) : -1;
}

int KSysLockFile(const char *Path, int *LockFD, const char *FileType, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (FileType == nullptr)
    FileType = "lock";
  if (Path == nullptr || Path[0] == '\0' || LockFD == nullptr)
    return __KSysFail(EMsg, "no %s file given", FileType);

  int FD = open(Path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (FD < 0) {
    int E = errno;
    return __KSysFail(EMsg, "cannot open %s file '%s': %s", FileType, Path, __KSysErrText(E));
  }

  // A lock file somebody else controls could be used to keep the server from starting, or,
  // as a link, to have it write elsewhere: it must be a plain file of the server's user, of
  // root, or of the owner of its directory.
  struct stat St{};
  if (fstat(FD, &St) != 0 || !S_ISREG(St.st_mode)) {
    close(FD);
    return __KSysFail(EMsg, "%s file '%s' is not a regular file", FileType, Path);
  }
  if (St.st_uid != 0 && St.st_uid != geteuid() && static_cast<int>(St.st_uid) != __KSysDirOwner(Path)) {
    close(FD);
    return __KSysFail(EMsg, "%s file '%s' is owned by uid %d", FileType, Path,
                      static_cast<int>(St.st_uid));
  }

  // An open-file lock: closing other descriptors of the file does not drop it, and it is
  // released when this descriptor (and any copy a child inherited) is closed.
  struct flock FL{};
  FL.l_type = F_WRLCK;
  FL.l_whence = SEEK_SET;
  if (fcntl(FD, F_OFD_SETLK, &FL) != 0) {
    int E = errno;
    close(FD);
    return __KSysFail(EMsg, "cannot lock %s file '%s': %s", FileType, Path, __KSysErrText(E));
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
  KLOGEVENT(KWM_CANNOT_CHANGE_OWNERSHIP_FILE_FATAL, Kind, U, G, E, __KSysErrText(E));
  fprintf(stderr, "ERROR:    cannot change ownership of %s file to uid:%d gid:%d (%s)\n", Kind,
          UID, GID, __KSysErrText(E));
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
      KLOGEVENT(KWM_CANNOT_CHOWN_FILE, LogName, U, G, E, __KSysErrText(E));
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
            GID, __KSysErrText(E));
    KLOG(0, fCORE, klFATAL, "cannot change groups to those of user '%s' (GID: %d), errno: %d (%s)\n",
         UName, GID, E, __KSysErrText(E));
    return FAILURE;
  }

  if (KOSSetGID(GID) != 0) {
    int E = errno;
    fprintf(stderr, "ERROR:    cannot change GID to group '%s'  (GID: %d) %s\n", GName, GID,
            __KSysErrText(E));
    KLOG(0, fCORE, klFATAL, "cannot change GID to group '%s' (GID: %d), errno: %d (%s)\n", GName,
         GID, E, __KSysErrText(E));
    return FAILURE;
  }
  KSched.GID = GID;

  if (KOSSetUID(UID) != 0) {
    int E = errno;
    char U[32];
    snprintf(U, sizeof(U), "%d", UID);
    fprintf(stderr, "ERROR:    cannot change UID to user '%s'  (UID : %d) %s\n", UName, UID,
            __KSysErrText(E));
    KLOGEVENT(KWM_CANNOT_CHANGE_UID, UName, U, E, __KSysErrText(E));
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

// -- the user-interface child

// A fork while another thread writes a log line must not leave the child with a held log
// lock: the fork waits for the writers; the parent releases the lock again and the child,
// whose only thread is not the lock's holder, makes a fresh one. The effective-uid mutex may
// be held by a thread the child does not have: the child makes a fresh one too (and takes
// back the server's own effective user id, see KSysUIChildProcessing).
static void __KSysForkPrepare()
{
  KLogMutex.lock();
}

static void __KSysForkParent()
{
  KLogMutex.unlock();
}

static void __KSysForkChild()
{
  new (&KLogMutex) klogmutex_t();
  pthread_mutex_init(&EUIDMutex, nullptr);
}

static void __KSysInstallForkHandlers()
{
  static pthread_once_t Once = PTHREAD_ONCE_INIT;
  pthread_once(&Once, []() {
    pthread_atfork(__KSysForkPrepare, __KSysForkParent, __KSysForkChild);
  });
}

// Signals the child's disposition is set for; blocked across the fork so that none is lost
// before the child's handlers are in place.
static void __KSysChildSignals(sigset_t *Set)
{
  sigemptyset(Set);
  sigaddset(Set, SIGHUP);
  sigaddset(Set, SIGTERM);
}

int KSysSpawnUIProcess()
{
  if (KSched.UIManagementPolicy != kumpFork)
    return SUCCESS;

  // The child must not inherit a peer exchange half done.
  KUIProcessTransactions(FALSE, nullptr);
  __KSysInstallForkHandlers();

  sigset_t Block, Old;
  __KSysChildSignals(&Block);
  pthread_sigmask(SIG_BLOCK, &Block, &Old);

  pid_t Parent = getpid();
  pid_t PID = fork();
  if (PID == 0) {
    __KSysUIChildParent = Parent;
    __KSysIsUIChild.store(true);
    __KSysChildAccepting.store(true);
    KSysUIChildProcessing();
    _exit(1); // only a child that cannot listen comes back here
  }
  int E = errno;
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);

  if (PID < 0) {
    KLOG(1, fCORE, klALERT, "cannot fork UI process, errno: %d (%s)\n", E, __KSysErrText(E));
    return FAILURE;
  }
  KSched.UIChildPid = static_cast<int>(PID);
  KSched.UIChildCTime = KSched.Time;
  KLOG(3, fCORE, klINFO, "forked new UI process %d\n", static_cast<int>(PID));
  return SUCCESS;
}

int KSysKillUIProcess()
{
  if (KSched.UIChildPid == 0)
    return SUCCESS;

  pid_t PID = KSched.UIChildPid;
  KSched.UIChildPid = 0;
  KSched.UIChildCTime = 0;

  KLOG(3, fCORE, klINFO, "sending SIGHUP to UI process %d\n", static_cast<int>(PID));
  if (kill(PID, SIGHUP) != 0) {
    KLOG(3, fCORE, klINFO, "UI process %d already dead\n", static_cast<int>(PID));
    return SUCCESS;
  }

  for (int Poll = 0;; Poll++) {
    pid_t R = waitpid(PID, nullptr, WNOHANG);
    if (R == PID || (R < 0 && errno != EINTR))
      break;
    if (Poll == __KSysTermPolls) {
      KLOG(3, fCORE, klINFO, "sending SIGTERM to UI process %d\n", static_cast<int>(PID));
      kill(PID, SIGTERM);
    } else if (Poll == __KSysTermPolls + __KSysKillPolls) {
      KLOG(3, fCORE, klINFO, "sending SIGKILL to UI process %d\n", static_cast<int>(PID));
      kill(PID, SIGKILL);
    }
    KUSleep(100000, FALSE);
  }

  KLOG(3, fCORE, klINFO, "UI process %d harvested\n", static_cast<int>(PID));
  return SUCCESS;
}

// The child gives up the server's streams and locks without touching the server's locks on
// them: another thread may have held one at the fork, and the stream belongs to the server.
static void __KSysUIChildDropServerFiles()
{
  FILE *Log = klog.logfp;
  FILE *Events = KStat.eventfp;
  klog.State.store(klsClosed); // the child writes no log
  if (Log != nullptr && Log != stderr)
    close(fileno(Log));
  if (Events != nullptr && Events != Log && Events != stderr)
    close(fileno(Events));
  KStat.eventfp = nullptr;
  KStat.eventcompatfp = nullptr;

  // A child that outlived the server must not keep it from starting again.
  if (KSched.HALockFD > 0)
    close(KSched.HALockFD);
  KSched.HALockFD = 0;
  if (KSched.LockFD > 0)
    close(KSched.LockFD);
  KSched.LockFD = 0;
}

int KSysUIChildProcessing()
{
  // Another thread of the server may have been working as some user at the fork: the child
  // serves as the server itself.
  if (geteuid() != getuid() && seteuid(getuid()) != 0)
    _exit(1);

  __KSysNullStream(STDIN_FILENO, O_RDONLY);
  __KSysNullStream(STDOUT_FILENO, O_WRONLY);
  __KSysNullStream(STDERR_FILENO, O_WRONLY);

  // The server's message-bus connections are left alone; the bus is still to come.

  struct sigaction SA{};
  sigemptyset(&SA.sa_mask);
  SA.sa_handler = KSysUIChildHandleSighup;
  sigaction(SIGHUP, &SA, nullptr);
  SA.sa_handler = KSysUIChildHandleSigterm;
  sigaction(SIGTERM, &SA, nullptr);
  SA.sa_handler = SIG_IGN;
  for (int S : {SIGUSR1, SIGUSR2, SIGQUIT, SIGIO, SIGURG})
    sigaction(S, &SA, nullptr);
  SA.sa_handler = SIG_DFL;
  for (int S : {SIGBUS, SIGFPE, SIGILL, SIGSEGV})
    sigaction(S, &SA, nullptr);
  sigset_t Unblock;
  __KSysChildSignals(&Unblock);
  pthread_sigmask(SIG_UNBLOCK, &Unblock, nullptr);

  // The child's own client thread pool comes with the client pool.

  __KSysUIChildDropServerFiles();

  // The resource managers' and the server's sockets are closed, and the child listens on
  // KSched.ClientUIPort, with the socket layer, which is still to come.

  KSysUIChildAcceptRequests();
  _exit(0);
}

int KSysUIChildAcceptRequests()
{
  while (__KSysChildAccepting.load()) {
    // A server that ended or restarted leaves its child with another parent.
    if (getppid() != __KSysUIChildParent)
      break;
    // Accepting a client on the user-interface port and serving it (with
    // KSysUIChildCanServe deciding) is still to come with the socket layer.
    KUSleep(100000, FALSE);
  }
  return SUCCESS;
}

kbool_t KSysUIChildCanServe(const kxml_t *RE)
{
  if (RE == nullptr)
    return FALSE;

  char Value[KMAX_NAME];
  if (KXMLGetAttr(RE, "type", nullptr, Value, sizeof(Value)) == SUCCESS &&
      strcasecmp(Value, "block") == 0)
    return FALSE;

  char Action[KMAX_NAME];
  if (KXMLGetAttr(RE, "action", nullptr, Action, sizeof(Action)) == FAILURE)
    return FALSE;

  char Object[KMAX_NAME] = "";
  KS3GetObject(RE, Object);
  char *Comma = strchr(Object, ',');
  if (Comma != nullptr)
    *Comma = '\0';
  int OType = KUGetIndexCI(Object, KXO, FALSE, kxoNONE);

  if (strcmp(Action, "query") == 0 || strcmp(Action, "squery") == 0)
    return (OType != kxoQueue) ? TRUE : FALSE;
  if (strcmp(Action, "diagnose") == 0)
    return (OType != kxoJob && OType != kxoNode && OType != kxoRsv) ? TRUE : FALSE;
  if (strcmp(Action, "show") == 0 || strcmp(Action, "check") == 0 ||
      strcmp(Action, "list") == 0)
    return TRUE;
  return FALSE;
}

void KSysUIChildHandleSighup(int)
{
  __KSysChildAccepting.store(false);
}

void KSysUIChildHandleSigterm(int)
{
  _exit(0);
}

kbool_t KSysInUIChild()
{
  return __KSysIsUIChild.load() ? TRUE : FALSE;
}

void KSysSetUIChildGrace(int TermAfterPolls, int KillAfterPolls)
{
  __KSysTermPolls = (TermAfterPolls > 0) ? TermAfterPolls : 1;
  __KSysKillPolls = (KillAfterPolls > 0) ? KillAfterPolls : 1;
}

void KSysUIChildReset()
{
  __KSysTermPolls = __KSysDefaultTermPolls;
  __KSysKillPolls = __KSysDefaultKillPolls;
}
