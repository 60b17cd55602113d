// The read-only user-interface child (see include/KSysUIChild.h).
#include "KSysUIChild.h"
#include "KSysDaemon.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KCache.h"
#include "KBusDir.h"
#include "KLog.h"
#include "KOS.h"
#include "KPeer.h"
#include "KS3.h"
#include "KSU.h"
#include "KSysRequest.h"
#include "KSysStart.h"
#include "KUFork.h"
#include "KUISRequest.h"
#include "KUITransaction.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"


#define KSYS_UICHILD_LISTEN_TRIES 10   // attempts to listen on the user-interface port
#define KSYS_UICHILD_IDLE_WAIT 1000    // milliseconds a wait for a client lasts at most
#define KSYS_UICHILD_NAME "kuvo-ui"      // the child's process name

static const char *const __KSysUIRefusal = "ERROR:  command not supported by Kuvo UI process";

// The user-interface child: set in the child only.
static std::atomic<bool> __KSysIsUIChild{false};
static std::atomic<bool> __KSysChildAccepting{false}; // cleared by the child's SIGHUP handler
static pid_t __KSysUIChildParent = 0;                  // the server that forked the child

// Grace periods of KSysKillUIProcess, in polls of 0.1 seconds.
static const int __KSysDefaultTermPolls = 100;
static const int __KSysDefaultKillPolls = 50;
static int __KSysTermPolls = __KSysDefaultTermPolls;
static int __KSysKillPolls = __KSysDefaultKillPolls;

// The cache's six locks in their order.
static int (*const __KSysCacheLocks[])(kbool_t, kbool_t) = {
  KCacheNodeLock, KCacheJobLock, KCacheRsvLock, KCacheTriggerLock, KCacheVCLock, KCacheVMLock};
static const int __KSysCacheLockCount =
  static_cast<int>(sizeof(__KSysCacheLocks) / sizeof(__KSysCacheLocks[0]));

// -- the fork

// Only the forking thread lives on in the child: whatever another thread held at the fork
// would stay held there for ever. The forking thread therefore holds it across the fork: the
// cache's write locks (no reader or writer is inside the cache, so the child's copy is
// whole), the mutexes of the units the child serves with (KUFork.h), and the log lock last
// (those units' sections take no log lock inside, while a log line takes none of theirs).
// FALSE, nothing held, when the cache refuses its locks (a shutdown has begun).
static bool __KSysForkPrepare(int *CacheHeld)
{
  *CacheHeld = 0;
  if (KCache.load() != nullptr) {
    for (int I = 0; I < __KSysCacheLockCount; I++) {
      if (__KSysCacheLocks[I](TRUE, FALSE) == FAILURE) {
        while (I-- > 0)
          __KSysCacheLocks[I](FALSE, FALSE);
        return false;
      }
    }
    *CacheHeld = __KSysCacheLockCount;
  }
  // The peer table's lock: a pool thread adds a peer under it (which may free memory under
  // a registered mutex inside), and the child looks peers up when it checks requests.
  KPeerForkPrepare();
  KUForkPrepare();
  KLogMutex.lock();
  return true;
}

static void __KSysForkParent(int CacheHeld)
{
  KLogMutex.unlock();
  KUForkParent();
  KPeerForkParent();
  for (int I = CacheHeld - 1; I >= 0; I--)
    __KSysCacheLocks[I](FALSE, FALSE);
}

// The child's only thread holds the locks of a thread id that is not its own: they start
// afresh. The effective-uid mutex may have been held by a thread the child does not have
// (the child takes back the server's own effective user id, see KSysUIChildProcessing).
static void __KSysForkChild()
{
  KUForkForgetHeldLock(&KLogMutex);
  new (&KLogMutex) klogmutex_t();
  pthread_mutex_init(&EUIDMutex, nullptr);
  KUForkChild();
  KPeerForkChild();
  KBusDirInvalidate(); // the bus's sockets and threads are the parent's
  kcache_t *C = KCache.load();
  if (C != nullptr) {
    for (kcachelock_t *L : {&C->NodeLock, &C->JobLock, &C->RsvLock, &C->TriggerLock, &C->VCLock,
                            &C->VMLock})
      new (L) kcachelock_t();
    C->Waiters.store(0);
    C->AllLockedBy.store(0);
  }
}

// Signals the child's disposition is set for; blocked across the fork so that none is lost
// before the child's handlers are in place.
static void __KSysChildSignals(sigset_t *Set)
{
  sigemptyset(Set);
  sigaddset(Set, SIGHUP);
  sigaddset(Set, SIGTERM);
}

// The user-interface port's listening socket, held by the server for its children: each
// child serves on it, one after the other, so that the port stays open between them and a
// client that comes while one child ends and the next begins waits in its backlog instead of
// being refused. Null while the server could not listen (each child then listens itself).
// Main thread.
static ksocket_t *__KSysUISocket = nullptr;
static int __KSysUISocketPort = 0;

// Listens on the user-interface port for the children, once (again when the port changed).
static void __KSysUIHoldPort()
{
  if (__KSysUISocket != nullptr && __KSysUISocketPort == KSched.ClientUIPort)
    return;
  if (__KSysUISocket != nullptr) {
    KSUDisconnect(__KSysUISocket);
    KSUFree(__KSysUISocket);
    KUFree(&__KSysUISocket);
  }
  ksocket_t *S = nullptr;
  if (KSUCreate(&S) == FAILURE)
    return;
  KSUInitialize(S, nullptr, KSched.ClientUIPort, KSched.ClientTimeout * 1000000L,
                KSched.ClientConnectionTimeout * 1000000L);
  char EMsg[KMAX_LINE] = "";
  if (KSUListen(S, EMsg) == FAILURE) {
    KLOG(2, fCORE, klWARNING, "cannot listen on UI port %d for the UI process (%s)\n",
         KSched.ClientUIPort, EMsg);
    KSUFree(S);
    KUFree(&S);
    return;
  }
  __KSysUISocket = S;
  __KSysUISocketPort = KSched.ClientUIPort;
}

int KSysSpawnUIProcess()
{
  if (KSched.UIManagementPolicy != kumpFork)
    return SUCCESS;
  // A server that is going down serves nothing more, and holds the cache locks for good.
  if (std::atomic_ref<kbool_t>(KSched.Shutdown).load() == TRUE)
    return SUCCESS;

  // The child of the last iteration served until now: it ends right before its successor
  // begins, on the port's socket the server keeps open meanwhile.
  KSysKillUIProcess();
  __KSysUIHoldPort();

  // The child must not inherit a peer exchange half done.
  KUIProcessTransactions(FALSE, nullptr);

  int CacheHeld = 0;
  if (!__KSysForkPrepare(&CacheHeld))
    return SUCCESS;

  sigset_t Block, Old;
  __KSysChildSignals(&Block);
  pthread_sigmask(SIG_BLOCK, &Block, &Old);

  pid_t Parent = getpid();
  pid_t PID = fork();
  if (PID == 0) {
    __KSysForkChild();
    __KSysUIChildParent = Parent;
    __KSysIsUIChild.store(true);
    __KSysChildAccepting.store(true);
    KSysUIChildProcessing();
    _exit(1); // only a child that cannot listen comes back here
  }
  int E = errno;
  __KSysForkParent(CacheHeld);
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);

  if (PID < 0) {
    KLOG(1, fCORE, klALERT, "cannot fork UI process, errno: %d (%s)\n", E, KOSErrText(E));
    return FAILURE;
  }
  KSched.UIChildPid = static_cast<int>(PID);
  KSched.UIChildCTime = KSched.Time;
  KLOG(3, fCORE, klINFO, "forked new UI process %d\n", static_cast<int>(PID));
  return SUCCESS;
}

int KSysKillUIProcess()
{
  // Only a real child is signalled: 0 or a negative value would reach a whole group.
  if (KSched.UIChildPid <= 0) {
    KSched.UIChildPid = 0;
    return SUCCESS;
  }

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

// -- the child

// The child gives up the server's streams and locks without touching the server's locks on
// them: the stream belongs to the server.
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

// The server's listening sockets: the server goes on accepting on them, the child never.
// The records stay (they are the server's copies); only the child's descriptors go.
static void __KSysUIChildDropServerSockets()
{
  // The resource managers' scheduler-side sockets are closed here once the resource-manager
  // layer has them.
  for (ksocket_t *S : {KSched.ServerS, KSched.ServerSH}) {
    if (S != nullptr && S->sd >= 0) {
      close(S->sd);
      S->sd = -1;
    }
  }
  KSched.ServerS = nullptr;
  KSched.ServerSH = nullptr;
}

// Listens on the client user-interface port: up to 10 attempts, a second apart (a child of
// the previous iteration may still be letting the port go). FAILURE when none succeeds or a
// SIGHUP came meanwhile.
static int __KSysUIChildListen()
{
  for (int Try = 1; Try <= KSYS_UICHILD_LISTEN_TRIES; Try++) {
    ksocket_t *S = nullptr;
    if (KSUCreate(&S) == FAILURE)
      return FAILURE;
    KSUInitialize(S, nullptr, KSched.ClientUIPort, KSched.ClientTimeout * 1000000L,
                  KSched.ClientConnectionTimeout * 1000000L);
    char EMsg[KMAX_LINE] = "";
    if (KSUListen(S, EMsg) == SUCCESS) {
      KSched.ServerS = S;
      return SUCCESS;
    }
    KSUFree(S);
    KUFree(&S);
    if (Try == KSYS_UICHILD_LISTEN_TRIES || !__KSysChildAccepting.load())
      break;
    struct timespec Pause{1, 0};
    nanosleep(&Pause, nullptr); // a SIGHUP cuts it short
    if (!__KSysChildAccepting.load())
      break;
  }
  return FAILURE;
}

int KSysUIChildProcessing()
{
  // Named apart from the server and from the programs the server runs, in process lists.
  prctl(PR_SET_NAME, KSYS_UICHILD_NAME);
  // Another thread of the server may have been working as some user at the fork: the child
  // serves as the server itself.
  if (geteuid() != getuid() && seteuid(getuid()) != 0)
    _exit(1);

  KSysNullStream(STDIN_FILENO, O_RDONLY);
  KSysNullStream(STDOUT_FILENO, O_WRONLY);
  KSysNullStream(STDERR_FILENO, O_WRONLY);

  // The message-bus connections were let go at the fork (KBusDirInvalidate).

  struct sigaction SA{};
  sigemptyset(&SA.sa_mask);
  SA.sa_handler = KSysUIChildHandleSighup;
  sigaction(SIGHUP, &SA, nullptr); // no SA_RESTART: a wait for a client ends at once
  SA.sa_handler = KSysUIChildHandleSigterm;
  sigaction(SIGTERM, &SA, nullptr);
  SA.sa_handler = SIG_IGN;
  for (int S : {SIGUSR1, SIGUSR2, SIGQUIT, SIGIO, SIGURG, SIGINT, SIGPIPE})
    sigaction(S, &SA, nullptr);
  SA.sa_handler = SIG_DFL;
  for (int S : {SIGBUS, SIGFPE, SIGILL, SIGSEGV})
    sigaction(S, &SA, nullptr);
  // The server's pool threads do not exist here; the child has a pool of its own, made
  // while SIGHUP and SIGTERM are still blocked, so that they reach the serving thread only.
  ClientThreadPool = nullptr;
  if (KSched.TPSize > 0)
    KTPCreateThreadPoolOnDemand(&ClientThreadPool, KSched.TPSize, KSYS_POOL_IDLE_SECONDS);

  // The server's end (whatever ends it) stops the child as its SIGHUP does.
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  sigset_t Unblock;
  __KSysChildSignals(&Unblock);
  pthread_sigmask(SIG_UNBLOCK, &Unblock, nullptr);
  if (getppid() != __KSysUIChildParent)
    _exit(0); // the server was gone before the child could ask to hear of it

  __KSysUIChildDropServerFiles();
  __KSysUIChildDropServerSockets();

  if (__KSysUISocket != nullptr)
    KSched.ServerS = __KSysUISocket; // the port the server keeps open for its children
  else if (__KSysUIChildListen() == FAILURE) {
    if (!__KSysChildAccepting.load())
      _exit(0); // told to stop while it waited for the port
    return FAILURE;
  }

  KSysUIChildAcceptRequests();
  KSUDisconnect(KSched.ServerS);
  _exit(0);
}

int KSysUIChildServe(ksocket_t *C)
{
  if (C == nullptr)
    return FAILURE;

  KStatusCodeEnum SC = kscNoError;
  char EMsg[KMAX_LINE] = "";
  if (KSURecvData(C, KSched.SocketWaitTime, TRUE, &SC, EMsg) == FAILURE) {
    // Answered as the server answers a request it cannot read or check (unless such
    // requests are dropped).
    if (!KSched.DefaultDropBadRequest && C->sd >= 0) {
      KUStrDup(&C->SMsg, (EMsg[0] != '\0') ? EMsg : "cannot read request");
      C->StatusCode = (SC == kscNoAuth) ? ksfESecServerAuth : ksfEGServer;
      if (C->WireProtocol != kwpS32) {
        if (C->SBIsDynamic == TRUE)
          KUFree(&C->SBuffer);
        C->SBIsDynamic = FALSE;
        C->SBuffer = C->SMsg;
        C->SBufSize = static_cast<long>(strlen(C->SMsg));
      }
      KSUSendData(C, KSched.SocketWaitTime, FALSE, TRUE, nullptr, nullptr);
      if (C->SBIsDynamic == FALSE)
        C->SBuffer = nullptr;
    }
    KSUDisconnect(C);
    return FAILURE;
  }
  if (KSysUIChildCanServe(C->RDE) == TRUE)
    return KSysProcessRequest(C, TRUE);

  // Refused: the reply says so, with a failure status, so that it never reads as a success.
  KUISAddData(C, __KSysUIRefusal);
  KUISSetStatus(C, ksfEGSNoSupport, __KSysUIRefusal);
  C->StatusCode = ksfEGSNoSupport;
  if (C->WireProtocol != kwpS32 && C->SBuffer != nullptr)
    C->SBufSize = static_cast<long>(strlen(C->SBuffer));
  KSUSendData(C, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);
  return FAILURE;
}

int KSysUIChildAcceptRequests()
{
  ksocket_t *L = KSched.ServerS;
  while (__KSysChildAccepting.load()) {
    // A server that ended or restarted leaves its child with another parent.
    if (getppid() != __KSysUIChildParent || L == nullptr || L->sd < 0)
      break;

    // Waits for a client without spinning; SIGHUP ends the wait at once.
    struct pollfd P{L->sd, POLLIN, 0};
    if (poll(&P, 1, KSYS_UICHILD_IDLE_WAIT) <= 0)
      continue;

    ksocket_t *C = nullptr;
    if (KSUCreate(&C) == FAILURE)
      continue;
    char Host[KMAX_NAME] = "";
    if (KSUAcceptClient(L, C, Host) == SUCCESS) {
      long Now = 0;
      KUGetMS(nullptr, &Now);
      C->CreateTime = static_cast<unsigned long>(Now);
      if (C->SocketProtocol == kspNONE)
        C->SocketProtocol = KSched.DefaultKCSocketProtocol;
      if (C->RemoteHost[0] == '\0' && Host[0] != '\0')
        KUStrCpy(C->RemoteHost, Host, sizeof(C->RemoteHost));
      KSysUIChildServe(C);
    }
    KSUFree(C);
    KUFree(&C);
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
