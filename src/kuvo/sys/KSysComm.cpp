// The listener thread, request intake and delegation to the client thread pool.
//
// Idle "Kuvo-Intake" readers wait together in one epoll set on the listening socket (one-shot,
// so a connection wakes one reader) and on a work and a stop counter; the listener accepts
// only while no reader waits (it watches the socket through the readers' set, so the socket is
// armed for one thread at a time) and keeps connections that have sent nothing yet (bounded)
// until their bytes arrive. Neither touches a model table. While most recent requests were for
// the main thread, the main thread in its wait between passes (KSysCommMainWait) watches the
// socket in their place, so such a request is accepted, read and queued by the thread that
// serves it. The listener's one look at a request that has all arrived tells whether it may be
// thread-safe, and the read starts from that look (KSURecvLookedBy). Every reply of a request
// whose connection then closes is marked as the last one (ksftLastReply), so the connection's
// end goes out in the reply's last packet.
#include "KSysComm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "KBusDir.h"
#include "KCache.h"
#include "KEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KOTransition.h"
#include "KRM.h"
#include "KS3.h"
#include "KSysSignal.h"
#include "KSU.h"
#include "KSUFrameRead.h"
#include "KSUWait.h"
#include "KString.h"
#include "KSys.h"
#include "KSysLogStart.h"
#include "KSysQueue.h"
#include "KSysRequest.h"
#include "KSysStart.h"
#include "KSysWake.h"
#include "KUBitmap.h"
#include "KUIAccept.h"
#include "KUIHandler.h"
#include "KSysAuth.h"
#include "KUISRequest.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

std::atomic<long> CommTID{0};

// How long shutdown waits for the cache thread to finish the batch in hand and leave.
#define KSYS_CACHE_EXIT_WAIT_MS 10000L
pthread_mutex_t SaveNonBlockKDiagTMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t SaveNonBlockKDiagSMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t SaveNonBlockShowqMutex = PTHREAD_MUTEX_INITIALIZER;

// One accepted connection on its way through intake.
struct __kintake_t {
  ksocket_t *S;       // owned until handed on
  long long Deadline; // KSUNowUS time by which its whole request must have arrived
  bool Expired;       // nothing arrived in time: answered as unreadable
  // The listener read and checked the request already: the reader serves this thread-safe
  // command (kccNONE: the reader reads the request itself).
  KClientCmdEnum Serve = kccNONE;
};

static std::atomic<bool> __Stop{false};
static std::mutex __RunMutex; // serialises start and stop
static bool __ListenerRunning = false; // __RunMutex
static pthread_t __Listener;           // __RunMutex
static std::atomic<int> __WakeFD{-1};  // eventfd that wakes the listener's poll; -1 = none
static std::atomic<long> __ListenerWakeups{0}; // returns from the listener's poll

// Connections whose request has begun to arrive, waiting for an intake reader. Readers start
// when work first waits for one; those above KSYS_INTAKE_READERS leave after an idle spell.
// Readers busy with requests whose bytes are all there (reading, checking, serving) are at
// most the reader limit; past it work waits for a reader to come free. Readers waiting on a
// slow peer do not count against the limit, so more start (up to KSYS_MAX_INTAKE_READERS)
// while every reader is held up that way.
// N.B. never destroyed: idle readers may still wait on them while the process exits, and
// destroying a condition variable with waiters blocks the exit.
static std::mutex &__IntakeMutex = *new std::mutex;
static std::condition_variable &__ReadersCV = *new std::condition_variable; // a reader left
static std::deque<__kintake_t> &__Intake = *new std::deque<__kintake_t>;    // __IntakeMutex
static int __Readers = 0;                    // __IntakeMutex: running readers
// Readers waiting for work (written under __IntakeMutex; the listener reads it without).
static std::atomic<int> __IdleReaders{0};

// Idle readers wait together in one epoll set for three things: the listening socket, so
// that the reader woken by a connection accepts it and answers it itself (no other thread
// in between); a hand-over of work from the listener; and the end of intake. The first two
// are one-shot: each wakes one reader, which arms them again once it has taken what woke
// it, so a connection or a piece of work wakes one thread and no more. While no reader
// waits there the listener watches the listening socket itself.
static int __ReaderEP = -1;   // the epoll set; -1 while no listener runs (__RunMutex)
static int __WorkFD = -1;     // eventfd (semaphore): one count per hand-over to a waiting reader
static int __StopFD = -1;     // eventfd, readable from when intake stops
static std::atomic<int> __EPListen{-1}; // the listening descriptor in the set; -1 = none
enum : uint32_t { __kepListen = 0, __kepWork = 1, __kepStop = 2 }; // tags of the set's members

// While the main thread waits between its passes it may watch the listening socket itself
// and read a request for it without any other thread in between. It does so while most
// recent requests were for it (__MainShare above 0: each one queued for the main thread
// counts up, each one a reader serves counts down, bounded both ways), so thread-safe ones
// keep going straight to a reader. Whoever the socket is armed for takes the connection: the
// main thread disarms it in the readers' set while it watches and arms it again when it
// leaves its wait; the kernel's accept gives any one connection to one thread only.
static std::mutex __ListenRoleMutex;     // guards __MainListens and arming the socket in the set
static bool __MainListens = false;       // __ListenRoleMutex: the main thread watches the socket
static std::atomic<int> __MainShare{0};  // recent main-thread requests less thread-safe ones
static std::atomic<long> __MainAccepts{0}; // connections the main thread accepted
#define KSYS_MAIN_SHARE_BOUND 8
#define KSYS_MAIN_ACCEPT_BATCH 32 // connections the main thread takes in one turn at most

// Moves the share of recent requests for the main thread by Step, within its bound.
static void __KSysCountShare(int Step)
{
  int Old = __MainShare.load(std::memory_order_relaxed);
  int New = std::clamp(Old + Step, -KSYS_MAIN_SHARE_BOUND, KSYS_MAIN_SHARE_BOUND);
  if (New != Old)
    __MainShare.store(New, std::memory_order_relaxed);
}

// Connections a reader accepted whose request has not begun to arrive: the listener takes
// them into its table of unread ones at its next turn.
static std::mutex &__InboxMutex = *new std::mutex;
static std::vector<__kintake_t> &__Inbox = *new std::vector<__kintake_t>; // __InboxMutex
static std::atomic<int> __UnreadHeld{0}; // the listener's table and the inbox together
static int __SlowReaders = 0;                // __IntakeMutex: readers waiting on a slow peer
static long __ReaderIdleMS = KSYS_READER_IDLE_MS; // __IntakeMutex
static long __Served = 0;                    // __IntakeMutex: requests read since the last trim
static thread_local bool __ThisReaderIsSlow = false; // counted in __SlowReaders
static thread_local kdb_t *__ReaderDB = nullptr; // the reader's database handle, once opened

// A connection that sends nothing reaches accept after this long (the kernel holds it).
#define KSYS_DEFER_ACCEPT_SECONDS 1

// Quiet after a burst, milliseconds, before the memory it used is given back to the system.
#define KSYS_TRIM_AFTER_MS 1000

// What intake threads report for the scheduler record and its message list, which only the
// main thread changes: handed over at the main thread's next look at the socket queue.
static std::mutex __ReportMutex; // guards the four below
static std::string __LastBadMsg;  // the last unreadable request's error text
static std::string __LastBadHost; // its host, "???" when unknown
static bool __BadPending = false; // the two above not yet copied to KSched
static std::string __PendingRefusal; // the last refusal text not yet in KSched.MB; "" = none
static std::atomic<bool> __ReportPending{false};

// Single-writer flags of other threads, read atomically.
static bool __ShouldStop()
{
  return __Stop.load() || std::atomic_ref<kbool_t>(KSched.Shutdown).load() == TRUE;
}

static void __FreeSocket(ksocket_t **SP)
{
  if (*SP == nullptr)
    return;
  KSUFree(*SP);
  KUFree(SP);
}

// -- intake

// Accepts one pending connection into a new socket record (steps before the read). Null
// when nothing was pending, the accept failed, or (EMsg "no memory") no record was had.
static ksocket_t *__KSysAccept(char *EMsg)
{
  ksocket_t *S = nullptr;
  if (KSUCreate(&S) == FAILURE) {
    KUSleep(10000, FALSE);
    KLOG(1, fSOCK, klALERT,
         "no memory to create socket structure - some client requests may be dropped\n");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "no memory", KMAX_LINE);
    return nullptr;
  }
  long Now = 0;
  KUGetMS(nullptr, &Now);
  S->CreateTime = static_cast<unsigned long>(Now);

  char Host[KMAX_NAME] = "";
  if (KSched.ServerS == nullptr || KSUAcceptClient(KSched.ServerS, S, Host) == FAILURE) {
    __FreeSocket(&S);
    return nullptr;
  }
  if (S->SocketProtocol == kspNONE)
    S->SocketProtocol = KSched.DefaultKCSocketProtocol;
  if (S->RemoteHost[0] == '\0' && Host[0] != '\0')
    KUStrCpy(S->RemoteHost, Host, sizeof(S->RemoteHost));
  return S;
}

// Answers a request that could not be read (unless bad requests are dropped), records why,
// and releases the socket.
// and releases the socket. Err may be empty (a refusal without a text, as for an unsigned
// request): the reply then carries none.
static void __KSysBadRequest(ksocket_t *S, KStatusCodeEnum SC, const char *Err)
{
  const char *Host = (S->RemoteHost[0] != '\0') ? S->RemoteHost : "???";
  const char *Shown = (Err[0] != '\0') ? Err : "cannot read request";
  KLOG(3, fSOCK, klINFO, "cannot read client packet from '%s' - %s\n", Host, Shown);
  {
    std::scoped_lock L(__ReportMutex);
    __LastBadMsg = Shown;
    __LastBadHost = Host;
    __BadPending = true;
    __ReportPending = true;
  }

  // The same refusal as on the main thread, in the client's own framing.
  if (!KSched.DefaultDropBadRequest && S->sd >= 0)
    KSysRefuseRequest(S, (SC == kscNoAuth) ? ksfESecServerAuth : ksfEGServer, Err,
                      KSched.SocketWaitTime);
  __FreeSocket(&S);
}

// Threaded commands answer from the object cache, which the cache thread fills behind the
// main thread: they begin once the first scheduling pass is over and the cache holds every
// record queued up to its end (the jobs a restart brought back among them), so that no
// request sees the queue of a restarted server empty or a kept job unknown. Until then the
// main thread answers from the live tables.
static std::atomic<bool> __ReadyMarked{false};
static std::atomic<unsigned long> __ReadyMark{0};
// A cache thread was created (it counts itself only once it runs).
static std::atomic<bool> __CacheStarted{false};

void KSysOpenThreadedCommands(unsigned long Mark)
{
  __ReadyMark.store(Mark, std::memory_order_relaxed);
  __ReadyMarked.store(true, std::memory_order_release);
  KSysThreadedCommandsReady();
}

kbool_t KSysThreadedCommandsReady()
{
  std::atomic_ref<kbool_t> Ready(KSched.ReadyForThreadedCommands);
  if (Ready.load(std::memory_order_acquire) == TRUE)
    return TRUE;
  if (!__ReadyMarked.load(std::memory_order_acquire))
    return FALSE;
  // Without a cache thread nothing would ever be written: the mark cannot be waited for.
  const bool CacheRuns = __CacheStarted.load(std::memory_order_relaxed) || KOCacheThreadCount() > 0;
  if (CacheRuns && !KOCacheHolds(__ReadyMark.load(std::memory_order_relaxed)))
    return FALSE;
  Ready.store(TRUE, std::memory_order_release);
  return TRUE;
}

// Blocking queue displays waiting for the main thread's pause at most; more go to the main
// thread's queue, so that they cannot take up the client pool.
#define KSYS_PAUSE_DISPLAYS_MAX 4

// Whether S is a blocking queue display that a client-pool thread serves at the main thread's
// next pause, as the main thread would (the live display): only while the main thread runs
// client-service phases, after the first scheduling pass, outside a simulation, and not for a
// request that asks for its own log level (which changes the log for it).
static bool __KSysPauseDisplay(const ksocket_t *S)
{
  if (S == nullptr || S->WireProtocol != kwpS32 || S->RDE == nullptr ||
      S->IsNonBlocking == TRUE || S->LogThreshold > 0 || KSched.TPSize <= 0 ||
      ClientThreadPool == nullptr || KSched.Mode == ksmSim ||
      bmisset(&KSched.DisplayFlags, kcdUseBlocking) || KUIPauseTurnsServed() == FALSE ||
      KUIPauseTurnsQueued() >= KSYS_PAUSE_DISPLAYS_MAX || KSysThreadedCommandsReady() != TRUE)
    return false;
  char Object[KMAX_NAME] = "";
  char Action[KMAX_NAME] = "";
  KS3GetObject(S->RDE, Object);
  char *Comma = strchr(Object, ',');
  if (Comma != nullptr)
    *Comma = '\0';
  KXMLGetAttr(S->RDE, "action", nullptr, Action, sizeof(Action));
  return KUGetIndexCI(Object, KXO, FALSE, kxoNONE) == kxoQueue && strcmp(Action, "query") == 0;
}

// A display's turn: the main thread's service of the request (the reply sent).
static void __KSysPauseTurn(void *Arg)
{
  ksocket_t *S = static_cast<ksocket_t *>(Arg);
  long Now = 0;
  KUGetMS(nullptr, &Now);
  S->ProcessTime = static_cast<unsigned long>(Now);
  bmset(&S->Flags, ksftLastReply);
  if (KSysProcessRequest(S, S->IsLoaded) == FAILURE)
    KLOG(3, fUI, klINFO, "could not service client request (TID: %ld)\n",
         static_cast<long>(S->LocalTID));
}

// The pool's work item of a display: its turn, then the connection released (a server that
// stops first closes it unanswered, as its queue's requests are).
static void *__KSysPauseWork(void *Data)
{
  ksocket_t *S = static_cast<ksocket_t *>(Data);
  KUIPauseRun(__KSysPauseTurn, S);
  __FreeSocket(&S);
  KUIPauseTurnQueued(-1);
  return nullptr;
}

static void *__KSysPauseDiscard(void *Data)
{
  ksocket_t *S = static_cast<ksocket_t *>(Data);
  __FreeSocket(&S);
  KUIPauseTurnQueued(-1);
  return nullptr;
}

// Hands the admitted display S to the client pool; FALSE leaves it with the caller.
static bool __KSysPauseHandOver(ksocket_t *S)
{
  KUIPauseTurnQueued(1);
  if (KTPAddRequest(ClientThreadPool, 0, __KSysPauseWork, S, __KSysPauseDiscard) == SUCCESS)
    return true;
  KUIPauseTurnQueued(-1);
  return false;
}

// Counts S against the connection limit and queues it for the main thread, or refuses it.
static int __KSysAdmit(ksocket_t *S, char *EMsg, bool Ring = true)
{
  int Max = KSched.ClientMaxConnections;
  pthread_mutex_lock(&KSUClientCountMutex);
  int Count = ++KSUClientCount;
  bmset(&S->Flags, ksftIncomingClient);
  // The new connection is part of the count: one that would make it reach the limit is
  // refused, so at most the limit less one wait.
  bool Admit = Count < Max;
  if (Admit) {
    S->LocalTID = KSched.TransactionIDCounter++;
    if (Count > KSched.HistMaxClientCount)
      KSched.HistMaxClientCount = Count;
  }
  pthread_mutex_unlock(&KSUClientCountMutex);

  if (Admit) {
    if (__KSysPauseDisplay(S) && __KSysPauseHandOver(S))
      return SUCCESS;
    __KSysCountShare(1);
    if (KSysAddSocketToQueue(S, Ring) == SUCCESS)
      return SUCCESS;
    __FreeSocket(&S);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "no memory", KMAX_LINE);
    return FAILURE;
  }

  KLOGEVENT(KWM_CLIENT_MAX_CONNECTIONS_REACHED, Count, KSched.TransactionCount.load() + 1,
            S->RemoteHost);
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text),
           "ERROR:    Kuvo reached its maximum number of concurrent client connections %d. "
           "(CLIENTMAXCONNECTIONS)\n",
           Max);
  KUISAddData(S, Text);
  S->StatusCode = ksfConnRejected;
  KSUSendData(S, KSched.SocketWaitTime, FALSE, TRUE, nullptr, nullptr);
  __FreeSocket(&S); // the disconnect gives the count back

  {
    std::scoped_lock L(__ReportMutex);
    __PendingRefusal = Text;
    __ReportPending = true;
  }
  if (EMsg != nullptr)
    KUStrCpy(EMsg, "maxclient reached", KMAX_LINE);
  return FAILURE;
}

static int __KSysServeHere(ksocket_t *S);
static void __KSysServeRead(ksocket_t *S, KClientCmdEnum CIndex);

// Reads the request of accepted socket S, all of it by Deadline (KSUNowUS time), and hands
// it on: a thread-safe request is served on this thread when ServeHere is set, else by the
// client thread pool; any other goes to the main thread. With NothingYet (a socket just
// accepted) a socket that has sent nothing yet is left as it is and *NothingYet is set.
static int __KSysIntake(ksocket_t *S, long long Deadline, bool ServeHere, char *EMsg,
                        bool *NothingYet = nullptr)
{
  KStatusCodeEnum SC = kscNoError;
  char Err[KMAX_LINE] = "";
  const int RC = (NothingYet != nullptr)
                     ? KSURecvAcceptedBy(S, Deadline, KSched.SocketWaitTime, &SC, Err, NothingYet)
                     : KSURecvDataBy(S, Deadline, KSched.SocketWaitTime, &SC, Err);
  if (NothingYet != nullptr && *NothingYet)
    return FAILURE;
  if (RC == FAILURE) {
    if (EMsg != nullptr)
      KUStrCpy(EMsg, (Err[0] != '\0') ? Err : "cannot read request", KMAX_LINE);
    __KSysBadRequest(S, SC, Err);
    return FAILURE;
  }
  if ((ServeHere ? __KSysServeHere(S) : KSysDelegateRequest(S)) == SUCCESS)
    return SUCCESS;
  return __KSysAdmit(S, EMsg);
}

// The time-out text of a client that sent nothing within SOCKETWAITTIME.
static void __KSysTimeoutText(char *Err, size_t Size)
{
  long Secs = KSched.SocketWaitTime / 1000000L;
  snprintf(Err, Size, "client timed out after %d seconds", static_cast<int>((Secs < 1) ? 1 : Secs));
}

static int __KSysAddReaderLocked(int *E);

static int __KSysMachineReaders()
{
  cpu_set_t Set;
  int N = 0;
  if (sched_getaffinity(0, sizeof(Set), &Set) == 0)
    N = CPU_COUNT(&Set);
  if (N <= 0) {
    long Online = sysconf(_SC_NPROCESSORS_ONLN);
    N = (Online > 0) ? static_cast<int>(Online) : 1;
  }
  return std::clamp(N, KSYS_INTAKE_READERS, KSYS_MAX_INTAKE_READERS);
}

int KSysReaderLimit()
{
  // Worked out once: the processors the server may run on.
  static const int Machine = __KSysMachineReaders();
  int TP = std::atomic_ref<int>(KSched.TPSize).load();
  return (TP > 0 && TP < Machine) ? TP : Machine;
}

// Starts a reader for waiting work when every reader is busy, within the limits. Holds
// __IntakeMutex.
static void __KSysMoreReadersLocked()
{
  int E = 0;
  if (__IdleReaders.load() < static_cast<int>(__Intake.size()) &&
      __Readers - __SlowReaders < KSysReaderLimit() && __KSysAddReaderLocked(&E) == FAILURE &&
      E != 0)
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "intake thread", E, strerror(E));
}

// Keeps someone at the listening socket once the last waiting reader has left it: one more
// reader when the limit allows, else the listener, which watches it while no reader waits.
// Holds __IntakeMutex.
static void __KSysKeepAcceptingLocked()
{
  if (__IdleReaders.load() > 0 || __EPListen.load() < 0 || __ShouldStop())
    return;
  int E = 0;
  if (__Readers - __SlowReaders < KSysReaderLimit() && __KSysAddReaderLocked(&E) == SUCCESS)
    return;
  if (E != 0)
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "intake thread", E, strerror(E));
  KSysCommWake();
}

// Wait hook of a reader: the peer of the request in hand is slow. The reader no longer counts
// against the limit, and the work behind it gets a reader of its own.
static void __KSysReaderWaits()
{
  if (__ThisReaderIsSlow)
    return;
  __ThisReaderIsSlow = true;
  std::scoped_lock L(__IntakeMutex);
  __SlowReaders++;
  __KSysMoreReadersLocked();
  __KSysKeepAcceptingLocked();
}

// Arms member Tag (descriptor FD) of the readers' set again after it woke a reader.
static void __KSysRearm(int FD, uint32_t Tag)
{
  if (FD < 0)
    return;
  epoll_event Ev{};
  Ev.events = EPOLLIN | EPOLLONESHOT;
  Ev.data.u32 = Tag;
  if (Tag != __kepListen) {
    epoll_ctl(__ReaderEP, EPOLL_CTL_MOD, FD, &Ev);
    return;
  }
  // While the main thread watches the listening socket it stays disarmed here; the main
  // thread arms it as it leaves.
  std::scoped_lock R(__ListenRoleMutex);
  if (!__MainListens)
    epoll_ctl(__ReaderEP, EPOLL_CTL_MOD, FD, &Ev);
}

// A connection a reader accepted that has sent nothing yet: to the listener's table, which
// waits for its first bytes without holding a thread. FAILURE when the table is full (the
// caller keeps S).
static int __KSysToListener(const __kintake_t &W)
{
  {
    std::scoped_lock L(__InboxMutex);
    if (__UnreadHeld.load() >= KSYS_MAX_UNREAD)
      return FAILURE;
    __Inbox.push_back(W);
    __UnreadHeld++;
  }
  KSysCommWake();
  return SUCCESS;
}

// A reader's turn at the listening socket, which woke it: takes one connection, gives the
// socket back to the other waiters at once, and reads and answers the request on this
// thread (one for the main thread is queued for it), so a request that was there when the
// connection came changes threads at most once, and a thread-safe one not at all. A
// connection that has sent nothing yet goes to the listener's table (or, when that is full,
// is read here against its deadline, as from a slow peer).
static void __KSysReaderAccept()
{
  ksocket_t *S = __KSysAccept(nullptr);
  __KSysRearm(__EPListen.load(), __kepListen);
  if (S == nullptr)
    return;
  // SOCKETWAITTIME from the accept for the whole request, as on the listener's road.
  __kintake_t W{S, KSUDeadline(KSched.SocketWaitTime), false};
  // One look tells whether anything has come and, for a frame that has all arrived, is also
  // the look its reading starts from.
  bool NothingYet = false;
  __KSysIntake(S, W.Deadline, true, nullptr, &NothingYet);
  if (!NothingYet || __KSysToListener(W) == SUCCESS)
    return;
  __KSysIntake(S, W.Deadline, true, nullptr);
}

// Intake reader: reads the requests the listener saw arrive, one at a time, and serves the
// thread-safe ones itself; while waiting it also takes connections from the listening
// socket. Readers above the base count leave after an idle spell; the base ones sleep until
// work, a connection or stop comes. The reader that sees the intake fall quiet after a burst
// gives the memory the burst left free back to the system.
static void *__KSysReaderMain(void *)
{
  KSUSetWaitHook(__KSysReaderWaits);

  std::unique_lock L(__IntakeMutex);
  bool Broken = false; // the set cannot be waited on
  for (;;) {
    bool Leave = false;
    bool Listen = false;
    while (__Intake.empty() && !__ShouldStop() && !Leave && !Listen) {
      int Idle = ++__IdleReaders;
      // The last busy reader has come free: after a quiet spell the memory goes back.
      bool Trim = __Served > 0 && Idle == __Readers;
      bool MayLeave = !Trim && __Readers > KSYS_INTAKE_READERS;
      int Wait = Trim ? KSYS_TRIM_AFTER_MS : (MayLeave ? static_cast<int>(__ReaderIdleMS) : -1);
      L.unlock();
      epoll_event Ev[3];
      int N = epoll_wait(__ReaderEP, Ev, 3, Wait);
      int Err = errno;
      bool Work = false;
      for (int I = 0; I < N; I++) {
        if (Ev[I].data.u32 == __kepListen)
          Listen = true;
        else if (Ev[I].data.u32 == __kepWork)
          Work = true;
      }
      if (Work) {
        uint64_t One;
        (void)!read(__WorkFD, &One, sizeof(One)); // one count; another reader may have had it
        __KSysRearm(__WorkFD, __kepWork);
      }
      L.lock();
      __IdleReaders--;
      if (N == 0) {
        if (Trim && __Intake.empty() && __Served > 0) {
          __Served = 0;
          L.unlock();
          malloc_trim(0);
          L.lock();
        } else if (MayLeave) {
          Leave = __Intake.empty() && __Readers > KSYS_INTAKE_READERS;
        }
      } else if (N < 0 && Err != EINTR) {
        // The set is gone or broken: nothing more to wait on.
        Leave = Broken = true;
      }
    }
    if (Listen) {
      // The listening socket is this reader's to take before anything else, or no other
      // reader would be woken for the connection.
      __Served++;
      __KSysKeepAcceptingLocked();
      L.unlock();
      __KSysReaderAccept();
    } else {
      if (__Intake.empty())
        break;
      __kintake_t W = __Intake.front();
      __Intake.pop_front();
      __Served++;
      L.unlock();

      if (W.Expired) {
        char Err[KMAX_LINE];
        __KSysTimeoutText(Err, sizeof(Err));
        __KSysBadRequest(W.S, kscTimeout, Err);
      } else if (W.Serve != kccNONE) {
        __KSysServeRead(W.S, W.Serve);
      } else {
        // The request has begun to arrive: the rest has what is left of its deadline.
        __KSysIntake(W.S, W.Deadline, true, nullptr);
      }
    }
    L.lock();
    if (__ThisReaderIsSlow) {
      __ThisReaderIsSlow = false;
      __SlowReaders--;
    }
  }
  __Readers--;
  // A reader that leaves may have been the last one at the listening socket (a broken set
  // leaves it to the listener: a new reader could not wait either).
  if (Broken)
    KSysCommWake();
  else
    __KSysKeepAcceptingLocked();
  __ReadersCV.notify_all();
  L.unlock();

  KSUSetWaitHook(nullptr);
  if (__ReaderDB != nullptr) {
    KSysFreeDB(__ReaderDB);
    delete __ReaderDB;
    __ReaderDB = nullptr;
  }
  return nullptr;
}

// Starts one more intake reader (detached; it counts itself out when it leaves) unless
// KSYS_MAX_INTAKE_READERS run. SUCCESS; FAILURE at the limit or when the thread cannot be
// created (E receives the error number then, 0 at the limit). Holds __IntakeMutex.
static int __KSysAddReaderLocked(int *E)
{
  *E = 0;
  if (__Readers >= KSYS_MAX_INTAKE_READERS)
    return FAILURE;
  pthread_attr_t A;
  pthread_attr_init(&A);
  pthread_attr_setdetachstate(&A, PTHREAD_CREATE_DETACHED);
  pthread_t T;
  *E = pthread_create(&T, &A, __KSysReaderMain, nullptr);
  pthread_attr_destroy(&A);
  if (*E != 0)
    return FAILURE;
  pthread_setname_np(T, "Kuvo-Intake");
  __Readers++;
  return SUCCESS;
}

static void __KSysHandOver(const __kintake_t &W)
{
  std::scoped_lock L(__IntakeMutex);
  __Intake.push_back(W);
  __KSysMoreReadersLocked();
  // A reader that is not asleep looks at the queue before it sleeps: no wake-up needed.
  // Written under the lock, so a reader that counted itself idle is in (or on its way into)
  // its wait and takes the count.
  if (__IdleReaders.load() > 0) {
    uint64_t One = 1;
    (void)!write(__WorkFD, &One, sizeof(One));
  }
}

// -- delegation

// Whether queue display request RDE needs the live display: a reservation filter looks at
// the live reservations, which the object cache does not hold; a simulation that holds
// still publishes no new state for the cached display.
static bool __KSysQueueNeedsLive(const kxml_t *RDE)
{
  if (KSched.Mode == ksmSim)
    return true;
  int Tok = -1;
  char Name[KMAX_NAME + 1];
  char Value[KMAX_LINE + 1];
  while (KS3GetWhere(RDE, nullptr, &Tok, Name, sizeof(Name), Value, sizeof(Value)) == SUCCESS)
    if (strcasecmp(Name, KXO[kxoRsv]) == 0)
      return true;
  return false;
}

// The thread-safe command of an SSS request, kccNONE when it stays with the main thread.
static KClientCmdEnum __KSysRoute(const char *Object, const char *Action, const char *Args,
                                  const char *RID)
{
  int OType = KUGetIndexCI(Object, KXO, FALSE, kxoNONE);
  auto Is = [Action](const char *A) { return strcmp(Action, A) == 0; };

  switch (OType) {
  case kxoJob:
    if (Is("diagnose"))
      return kccJobDiagnoseThreadSafe;
    if (Is("cancel")) {
      // Only a level-1 administrator's cancellation skips the main thread's per-job checks.
      kbitmap_t Levels;
      if (RID != nullptr && KSysGetAuth(RID, kcsCancelJob, &Levels) == SUCCESS &&
          bmisset(&Levels, kcalAdmin1) == TRUE)
        return kccJobCancelThreadSafe;
      break;
    }
    if (Is("submit") && !bmisset(&KSched.Flags, kschedfForceBlockingKSub))
      return kccJobSubmitThreadSafe;
    break;
  case kxoNode:
    if (Is("diagnose"))
      return kccNodeCtlThreadSafe;
    break;
  case kxoQueue:
    if (Is("query"))
      return kccShowThreadSafe;
    break;
  case kxoRsv:
    if (Is("diagnose"))
      return kccRsvDiagnoseThreadSafe;
    break;
  case kxoSched:
    if (Is("squery")) {
      int AType = KUGetIndexCI(Args, KXO, TRUE, kxoNONE);
      if (AType != kxoCluster && AType != kxoJob && AType != kxoALL)
        break;
      krm_t *R = nullptr;
      const char *Peer = (strlen(RID) > 5) ? RID + 5 : "";
      if (KRMFindByPeer(Peer, &R, FALSE) == SUCCESS && R != nullptr &&
          bmisset(&R->Flags, krmfRsvExport))
        break;
      return kccPeerResourcesQuery;
    }
    break;
  case kxoxEvent:
    if (Is("diagnose"))
      return kccEventThreadSafe;
    break;
  case kxoxStats:
    if (Is("query")) {
      char First[KMAX_NAME];
      KUStrCpy(First, Args, sizeof(First));
      char *Colon = strchr(First, ':');
      if (Colon != nullptr)
        *Colon = '\0';
      for (const char *C : {"user", "group", "acct", "class", "qos"})
        if (strcmp(First, C) == 0)
          return kccShowStatsThreadSafe;
    }
    break;
  case kxoxVM:
    if (Is("query"))
      return kccVMCtlThreadSafe;
    break;
  case kxoxVC:
    if (Is("query"))
      return kccVCCtlThreadSafe;
    break;
  default:
    // Trigger diagnoses stay with the main thread: only XML-output clients could be served
    // from the cache, and nothing on the intake path tells them apart.
    break;
  }
  return kccNONE;
}

// The requestor's access bits for command CIndex into AFlags, with Auth (KMAX_NAME bytes)
// replaced by the proxy user when an administrator whose role allows it asks for one.
static void __KSysAccess(long CIndex, const ksocket_t *S, char *Auth, kbitmap_t *AFlags,
                         KSvcEnum *Service)
{
  KSvcEnum Svc = kcsNONE;
  KCCToKCS(static_cast<KClientCmdEnum>(CIndex), &Svc);
  KSysGetAuth(Auth, Svc, AFlags);

  char Proxy[KMAX_NAME] = "";
  if (S->RDE != nullptr && KXMLGetAttr(S->RDE, "proxy", nullptr, Proxy, sizeof(Proxy)) == SUCCESS &&
      Proxy[0] != '\0') {
    for (int L = kcalAdmin1; L <= kcalAdmin4; L++) {
      if (bmisset(AFlags, L) && KSched.Admin[L].EnableProxy) {
        KUStrCpy(Auth, Proxy, KMAX_NAME);
        KUIRequestAccess(S, Auth, Svc, AFlags);
        break;
      }
    }
  }
  if (Service != nullptr)
    *Service = Svc;
}

// -- public

int KSysInitSocketRequest(ksocket_request_t *R, ksocket_t *S, long CIndex,
                          const kbitmap_t *AFlags, const char *Auth)
{
  if (R == nullptr)
    return FAILURE;
  R->S = S;
  R->CIndex = CIndex;
  bmclear(&R->AFlags);
  if (AFlags != nullptr)
    bmcopy(&R->AFlags, AFlags);
  KUStrCpy(R->Auth, (Auth != nullptr) ? Auth : "", sizeof(R->Auth));
  return SUCCESS;
}

int KSysFreeSocketRequest(ksocket_request_t *R)
{
  if (R == nullptr)
    return SUCCESS;
  __FreeSocket(&R->S);
  bmclear(&R->AFlags);
  return SUCCESS;
}

// A delegated request the pool dropped unserved (the pool is being destroyed): the work item
// and its connection are freed as a served one's are.
static void *__KSysDiscardRequest(void *Data)
{
  ksocket_request_t *R = static_cast<ksocket_request_t *>(Data);
  KSysFreeSocketRequest(R);
  delete R;
  return nullptr;
}

// Whether the read request on S is served off the main thread: TRUE with its thread-safe
// command in *CIndex, the requestor's access in *AFlags (null: not worked out, the service
// does it) and the requestor in Auth (KMAX_NAME bytes). FALSE leaves it with the main thread (a request that came before the first
// scheduling pass loses its non-blocking mark).
static bool __KSysThreadSafe(ksocket_t *S, KClientCmdEnum *CIndex, kbitmap_t *AFlags, char *Auth)
{
  if (S == nullptr || S->WireProtocol != kwpS32 || S->RDE == nullptr || KSched.TPSize <= 0 ||
      bmisset(&KSched.DisplayFlags, kcdUseBlocking) || S->IsNonBlocking != TRUE)
    return false;

  char Object[KMAX_NAME] = "";
  char Action[KMAX_NAME] = "";
  char Args[KMAX_LINE] = "";
  KS3GetObject(S->RDE, Object);
  char *Comma = strchr(Object, ',');
  if (Comma != nullptr)
    *Comma = '\0';
  KXMLGetAttr(S->RDE, "action", nullptr, Action, sizeof(Action));
  KXMLGetAttr(S->RDE, "args", nullptr, Args, sizeof(Args));
  KUStrCpy(Auth, (S->RID != nullptr) ? S->RID : "", KMAX_NAME);
  if (__ShouldStop())
    return false;

  *CIndex = __KSysRoute(Object, Action, Args, Auth);
  if (*CIndex == kccShowThreadSafe && __KSysQueueNeedsLive(S->RDE)) {
    // The main thread's display answers it, at its pause as a blocking one is.
    S->IsNonBlocking = FALSE;
    return false;
  }

  if (KSysThreadedCommandsReady() != TRUE) {
    // Until the first scheduling pass is over and the object cache holds its records the
    // main thread serves everything, blocking.
    S->IsNonBlocking = FALSE;
    return false;
  }
  if (*CIndex == kccNONE)
    return false;
  // A request whose requestor the connection did not authenticate stays with the main
  // thread, which refuses it.
  if (KUIRequestorIsAuthentic(S, Auth) == FALSE)
    return false;

  if (AFlags != nullptr) {
    __KSysAccess(*CIndex, S, Auth, AFlags, nullptr);
    KUStrCpy(Auth, (S->RID != nullptr) ? S->RID : "", KMAX_NAME);
  }
  return true;
}

int KSysDelegateRequest(ksocket_t *S)
{
  KClientCmdEnum CIndex = kccNONE;
  kbitmap_t AFlags;
  char Auth[KMAX_NAME] = "";
  if (!__KSysThreadSafe(S, &CIndex, &AFlags, Auth) || ClientThreadPool == nullptr)
    return FAILURE;
  ksocket_request_t *R = new (std::nothrow) ksocket_request_t;
  if (R == nullptr)
    return FAILURE;
  KSysInitSocketRequest(R, S, CIndex, &AFlags, Auth);
  if (KTPAddRequest(ClientThreadPool, 0, KTProcessRequest, R, __KSysDiscardRequest) == FAILURE) {
    // The pool could not take it: the main thread serves it instead.
    R->S = nullptr;
    delete R;
    return FAILURE;
  }
  return SUCCESS;
}

// Serves the thread-safe request R on the calling thread: checks the requestor's access to
// the command's service, runs the handler, sends the reply, records the command and releases
// R's socket.
static void __KSysServe(ksocket_request_t *R)
{
  ksocket_t *S = R->S;
  if (S == nullptr)
    return;
  // Authorised as on the main thread: access computed afresh; the dispatch makes the
  // service-level check before any handler runs.
  char Auth[KMAX_NAME];
  KUStrCpy(Auth, R->Auth, sizeof(Auth));
  kbitmap_t AFlags;
  KSvcEnum Service = kcsNONE;
  __KSysAccess(R->CIndex, S, Auth, &AFlags, &Service);
  int RC = KDispatchKCRequestFunction(R->CIndex, S, &AFlags, Auth);

  // The command's message is made only where it goes somewhere: the event record, the log or
  // the message bus.
  bool RecordAll = bmisset(&KSched.RecordEventList, krelAllSchedCommand);
  if (RecordAll || KSysCommandMessageWanted()) {
    std::string Msg;
    KSysRecordGetCommandMessage(S, Service, RC, Auth, &Msg);
    if (RecordAll)
      KSysRecordEvent(kxoSched, KSched.Name, krelSchedCommand, Auth, Msg.c_str(), nullptr, FALSE);
    KBusDirSendEvent(KLogGetMessageTopic(KWM_SCHED_COMMAND),
                                KLogGetMessageCode(KWM_SCHED_COMMAND),
                                KLogGetMessageFormat(KWM_SCHED_COMMAND), __FILE_NAME__, __func__,
                                __LINE__, Msg);
    KLOGEVENT(KWM_SCHED_COMMAND, Msg);
  }

  if (RC == FAILURE && S->StatusCode == 0)
    KUISSetStatus(S, ksfUnknownError, nullptr);
  if (S->SBuffer != nullptr)
    S->SBufSize = static_cast<long>(strlen(S->SBuffer));
  // The connection closes below: the reply carries its end (unless a copy of the connection
  // still has the reply to send).
  if (!bmisset(&S->Flags, ksftDropResponse))
    bmset(&S->Flags, ksftLastReply);
  KSUSendData(S, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);

  // The command line is worked out only where the event is recorded (KSysRecordEvent drops
  // an event type that is not in the list at once).
  if (!RecordAll && bmisset(&KSched.RecordEventList, krelSchedCommand)) {
    std::string CmdLine = "command not available";
    std::string Packed;
    if (S->RDE != nullptr && KXMLGetAttrKString(S->RDE, "cmdline", nullptr, Packed) == SUCCESS) {
      CmdLine.clear();
      KUStringUnpackToKString(Packed.c_str(), CmdLine);
    }
    std::string Line = "command '" + CmdLine + "' by user " + Auth + " from host " +
                       ((S->RemoteHost[0] != '\0') ? S->RemoteHost : "???") + " " +
                       ((RC == SUCCESS) ? "succeeded " : "failed ");
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedCommand, Auth, Line.c_str(), nullptr, FALSE);
  }

  KSysFreeSocketRequest(R);
}


void *KTProcessRequest(void *Data)
{
  ksocket_request_t *R = static_cast<ksocket_request_t *>(Data);
  if (R == nullptr)
    return nullptr;
  __KSysServe(R);
  delete R;
  return nullptr;
}

// An intake reader's service of the read thread-safe request on S with command CIndex: the
// reply goes out from this thread, and S is released.
static void __KSysServeRead(ksocket_t *S, KClientCmdEnum CIndex)
{
  __KSysCountShare(-1);
  // The handlers find the database through the thread's own handle, opened at first need.
  if (__ReaderDB == nullptr) {
    __ReaderDB = new (std::nothrow) kdb_t{};
    if (__ReaderDB != nullptr)
      KSysInitDB(__ReaderDB);
  }
  // The access is worked out once, by the service; the requestor is the connection's.
  kbitmap_t AFlags;
  bmclear(&AFlags);
  ksocket_request_t R;
  KSysInitSocketRequest(&R, S, CIndex, &AFlags, (S->RID != nullptr) ? S->RID : "");
  __KSysServe(&R);
}

// An intake reader's own service of a thread-safe request: the reply goes out from the
// thread that read the request. SUCCESS when served (S then is released); FAILURE leaves S
// with the caller, for the main thread.
static int __KSysServeHere(ksocket_t *S)
{
  KClientCmdEnum CIndex = kccNONE;
  char Auth[KMAX_NAME] = "";
  if (!__KSysThreadSafe(S, &CIndex, nullptr, Auth))
    return FAILURE;
  __KSysServeRead(S, CIndex);
  return SUCCESS;
}

// How much of the request on a connection has arrived, as the listener sees it.
enum class __karrival_t {
  Partial,    // not all of it (or a framing the listener does not look into): a reader reads it
  Blocking,   // all of it, and it does not ask for a non-blocking answer: never thread-safe
  NonBlocking // all of it, and it may ask for a non-blocking answer (or is too large to tell)
};

// Bytes of a whole request the listener looks through for a non-blocking mark; a larger one
// is left to a reader.
#define KSYS_PEEK_MAX 65536

// Whether Text (Len bytes) holds "nonblocking" in any case: the envelope's type
// "nonblocking" and the attribute-value mark "IsNonBlocking" both do.
static bool __KSysMayBeNonBlocking(const char *Text, size_t Len)
{
  static const char Word[] = "nonblocking";
  const size_t WLen = sizeof(Word) - 1;
  for (size_t I = 0; I + WLen <= Len; I++) {
    size_t K = 0;
    while (K < WLen && tolower(static_cast<unsigned char>(Text[I + K])) == Word[K])
      K++;
    if (K == WLen)
      return true;
  }
  return false;
}

// How much of the request on S (its length line, then that many bytes) is in the socket's
// receive buffer, looked at without taking any of it. Only the length-line framing is looked
// into; anything else (HTTP, a challenge, a length line not yet whole or malformed) is
// Partial, left to an intake reader, which reads it against its deadline. A request that all
// fits the look leaves it in *Look, for its read to start from.
static __karrival_t __KSysRequestArrived(const ksocket_t *S, ksulook_t *Look)
{
  Look->Have = 0;
  switch (S->SocketProtocol) {
  case kspHalfSocket:
  case kspHTTPClient:
  case kspHTTP:
  case kspS3Challenge:
    return __karrival_t::Partial;
  default:
    break;
  }
  const char *Head = Look->Data;
  ssize_t N = recv(S->sd, Look->Data, sizeof(Look->Data), MSG_PEEK | MSG_DONTWAIT);
  if (N <= 0)
    return __karrival_t::Partial;
  // The length line is looked for within its first 24 bytes.
  const ssize_t HeadLen = std::min<ssize_t>(N, 24);
  long Size = 0;
  ssize_t I = 0;
  for (; I < HeadLen && Head[I] >= '0' && Head[I] <= '9'; I++) {
    Size = Size * 10 + (Head[I] - '0');
    if (Size > KSU_MAX_UNAUTH_MSG_SIZE)
      return __karrival_t::Partial;
  }
  if (I == 0 || I >= HeadLen || Head[I] != '\n' || Size < 1)
    return __karrival_t::Partial;
  long Total = I + 1 + Size;
  if (N >= Total) {
    // All of it in the one look.
    Look->Have = N;
    return __KSysMayBeNonBlocking(Head, static_cast<size_t>(Total)) ? __karrival_t::NonBlocking
                                                                     : __karrival_t::Blocking;
  }
  // The look took in all there was, or the request is larger than the look.
  if (N < static_cast<ssize_t>(sizeof(Look->Data)))
    return __karrival_t::Partial;
  int Avail = 0;
  if (ioctl(S->sd, FIONREAD, &Avail) != 0 || Avail < Total)
    return __karrival_t::Partial;
  if (Total > KSYS_PEEK_MAX)
    return __karrival_t::NonBlocking;
  // The listener's own look-ahead buffer, kept for its storage.
  static thread_local std::vector<char> Peek;
  Peek.resize(static_cast<size_t>(Total));
  N = recv(S->sd, Peek.data(), Peek.size(), MSG_PEEK | MSG_DONTWAIT);
  if (N < Total)
    return __karrival_t::Partial;
  return __KSysMayBeNonBlocking(Peek.data(), Peek.size()) ? __karrival_t::NonBlocking
                                                          : __karrival_t::Blocking;
}

// The listener's own intake of W, whose whole request has arrived and does not ask for a
// non-blocking answer: reads and checks it (no wait: every byte is there) and queues it for
// the main thread, so that it changes threads once. (Requests that may be thread-safe are
// read by the reader that serves them, which keeps that work off the listener; one that turns
// out thread-safe here all the same goes to a reader.) An unreadable request is answered
// here (a short refusal). Look: the listener's look at the request, whose read it starts.
static void __KSysReadArrived(const __kintake_t &W, const ksulook_t &Look, bool Ring = true)
{
  ksocket_t *S = W.S;
  KStatusCodeEnum SC = kscNoError;
  char Err[KMAX_LINE] = "";
  if (KSURecvLookedBy(S, W.Deadline, KSched.SocketWaitTime, &Look, &SC, Err) == FAILURE) {
    __KSysBadRequest(S, SC, Err);
    return;
  }
  KClientCmdEnum CIndex = kccNONE;
  char Auth[KMAX_NAME] = "";
  if (__KSysThreadSafe(S, &CIndex, nullptr, Auth)) {
    __kintake_t Read = W;
    Read.Serve = CIndex;
    __KSysHandOver(Read);
    return;
  }
  __KSysAdmit(S, nullptr, Ring);
}

int KSysEnqueueSocket(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  ksocket_t *S = __KSysAccept(EMsg);
  if (S == nullptr)
    return FAILURE;
  return __KSysIntake(S, KSUDeadline(KSched.SocketWaitTime), false, EMsg);
}

// Takes the listening socket for the main thread's wait: disarmed in the readers' set, its
// descriptor returned; -1 when the readers keep it (most recent requests were not for the
// main thread, intake is stopping, or the socket is not in the set).
static int __KSysMainTakeListen()
{
  if (__MainShare.load(std::memory_order_relaxed) <= 0 || __ShouldStop())
    return -1;
  std::scoped_lock R(__ListenRoleMutex);
  int LFD = __EPListen.load();
  if (__ReaderEP < 0 || LFD < 0 || KSched.ServerS == nullptr || KSched.ServerS->sd != LFD)
    return -1;
  epoll_event Ev{};
  Ev.events = EPOLLONESHOT; // armed for nothing
  Ev.data.u32 = __kepListen;
  if (epoll_ctl(__ReaderEP, EPOLL_CTL_MOD, LFD, &Ev) != 0)
    return -1;
  __MainListens = true;
  return LFD;
}

// Gives the listening socket LFD back to the readers as the main thread leaves its wait: a
// connection that came meanwhile wakes one of them at once.
static void __KSysMainGiveListen(int LFD)
{
  std::scoped_lock R(__ListenRoleMutex);
  if (!__MainListens)
    return;
  __MainListens = false;
  if (__EPListen.load() != LFD)
    return;
  epoll_event Ev{};
  Ev.events = EPOLLIN | EPOLLONESHOT;
  Ev.data.u32 = __kepListen;
  epoll_ctl(__ReaderEP, EPOLL_CTL_MOD, LFD, &Ev);
}

// The main thread's turn at the listening socket, which woke it: takes one connection; a
// request for the main thread that has all arrived is read and checked here and queued
// without a ring (the main thread looks at its queue next); any other goes where the
// listener would send it (a possibly thread-safe one to a reader, one not yet arrived to the
// listener's table).
static void __KSysMainAccept()
{
  // The look at a connection's head, kept for its storage. Main thread only: not thread-local,
  // so that the other threads' static TLS, which each of them writes at its start, does not
  // carry its 8 KB.
  static ksulook_t MainLook;
  // Connections that came together are all taken in this turn (up to a batch), so that
  // none of them wakes a reader as the socket goes back to the readers. While turns find one
  // connection each (one client after another), a turn takes one and does not ask again, but
  // every eighth turn still looks for more.
  static int LastTurn = 0; // connections the last turn took; main thread only
  static unsigned Turns = 0;
  const int Limit = (LastTurn > 1 || (++Turns & 7U) == 0) ? KSYS_MAIN_ACCEPT_BATCH : 1;
  LastTurn = 0;
  for (int N = 0; N < Limit; N++) {
    ksocket_t *S = __KSysAccept(nullptr);
    if (S == nullptr)
      return; // none left, or another thread took it
    __MainAccepts++;
    LastTurn++;
    // SOCKETWAITTIME from the accept for the whole request, as on the listener's road.
    __kintake_t W{S, KSUDeadline(KSched.SocketWaitTime), false};
    switch (__KSysRequestArrived(S, &MainLook)) {
    case __karrival_t::Blocking:
      __KSysReadArrived(W, MainLook, false);
      break;
    case __karrival_t::NonBlocking:
      __KSysHandOver(W);
      break;
    default:
      if (__KSysToListener(W) == FAILURE)
        __KSysHandOver(W);
      break;
    }
  }
}

// Main thread: waits left before the main thread watches the listening socket again, and
// how many it skips after the next wait with the socket that other work ended.
static int __MainSkipLeft = 0;
static int __MainSkipNext = 1;
#define KSYS_MAIN_SKIP_MAX 64

kbool_t KSysCommMainWait(long TimeoutMS)
{
  // While requests come faster than one at a time, readers queue them and ring the wait
  // anyway: a wait whose socket did not end it (the ring came first) makes the next ones go
  // without the socket, for longer each time it happens again, and back at the first wait
  // the socket ends.
  int LFD = -1;
  if (TimeoutMS > 0) {
    if (__MainSkipLeft > 0)
      __MainSkipLeft--;
    else
      LFD = __KSysMainTakeListen();
  }
  if (LFD < 0)
    return KSysWaitForWake(TimeoutMS);
  bool Client = false;
  kbool_t Rang = KSysWaitForWakeOr(TimeoutMS, LFD, &Client);
  if (Client) {
    __KSysMainAccept();
    __MainSkipNext = 1;
  } else if (Rang == TRUE) {
    __MainSkipLeft = __MainSkipNext;
    __MainSkipNext = std::min(__MainSkipNext * 2, KSYS_MAIN_SKIP_MAX);
  }
  __KSysMainGiveListen(LFD);
  return (Rang == TRUE || Client) ? TRUE : FALSE;
}

long KSysMainAccepts()
{
  return __MainAccepts.load();
}

bool KSysMainWatchesListen()
{
  std::scoped_lock R(__ListenRoleMutex);
  return __MainListens;
}

// Milliseconds the listener may sleep in poll: until the earliest deadline of a connection
// that has sent nothing yet, or (-1) until something happens.
static int __KSysPollWait(const std::vector<__kintake_t> &Unread, long long Now)
{
  if (Unread.empty())
    return -1;
  long long First = Unread.front().Deadline;
  for (const __kintake_t &W : Unread)
    First = std::min(First, W.Deadline);
  if (First <= Now)
    return 0;
  long long MS = (First - Now + 999) / 1000; // rounded up: woken at or after the deadline
  return static_cast<int>(std::min<long long>(MS, 60000));
}

// Puts the listening descriptor LFD (-1: none) into the readers' set in place of the one
// there (listener thread). Every client speaks first, so the socket hands a connection to
// accept only once its first bytes are there (or, from a client that stays silent, after
// about a second): the reader it wakes finds the request waiting instead of waking a second
// time for it.
static void __KSysListenInSet(int LFD)
{
  int Old = __EPListen.load();
  if (LFD == Old || __ReaderEP < 0)
    return;
  if (Old >= 0)
    epoll_ctl(__ReaderEP, EPOLL_CTL_DEL, Old, nullptr);
  int Defer = KSYS_DEFER_ACCEPT_SECONDS;
  if (LFD >= 0 && setsockopt(LFD, IPPROTO_TCP, TCP_DEFER_ACCEPT, &Defer, sizeof(Defer)) != 0) {
    int E = errno;
    KLOGEVENT(KWM_FAILED_SETSOCKOPT_WARNING, "DEFER_ACCEPT", E, strerror(E));
  }
  epoll_event Ev{};
  Ev.events = EPOLLIN | EPOLLONESHOT;
  Ev.data.u32 = __kepListen;
  std::scoped_lock R(__ListenRoleMutex);
  // The main thread watches only the descriptor in the set: a new one starts with the readers.
  __MainListens = false;
  __EPListen = (LFD >= 0 && epoll_ctl(__ReaderEP, EPOLL_CTL_ADD, LFD, &Ev) == 0) ? LFD : -1;
}

// The listener's look into the readers' set, which poll found ready: TRUE when it took the
// listening socket's event (the socket is then disarmed until the listener arms it again). A
// hand-over it took is left for a reader: its count stays, and the counter is armed again.
static bool __KSysTakeListenEvent()
{
  epoll_event Ev[3];
  int N = epoll_wait(__ReaderEP, Ev, 3, 0);
  bool Listen = false;
  for (int I = 0; I < N; I++) {
    if (Ev[I].data.u32 == __kepListen)
      Listen = true;
    else if (Ev[I].data.u32 == __kepWork)
      __KSysRearm(__WorkFD, __kepWork);
  }
  return Listen;
}

void *KSysCommThread(void *)
{
  CommTID = KUGetThreadID();
  std::vector<__kintake_t> Unread; // accepted, request not begun to arrive
  std::vector<__kintake_t> Keep;   // scratch of each pass, kept for its storage
  std::vector<struct pollfd> PFD;
  int WakeFD = __WakeFD.load();
  // The look at a connection's head (8 KB), on this thread's stack for its whole life: as a
  // thread-local it would be in every thread's static TLS, which each thread writes at its
  // start.
  ksulook_t Look;

  while (!__ShouldStop()) {
    int LFD = (KSched.ServerS != nullptr) ? KSched.ServerS->sd : -1;
    __KSysListenInSet(LFD);
    // Connections readers took that have sent nothing yet join the table.
    {
      std::scoped_lock L(__InboxMutex);
      Unread.insert(Unread.end(), __Inbox.begin(), __Inbox.end());
      __Inbox.clear();
    }
    PFD.clear();
    PFD.push_back({WakeFD, POLLIN, 0});
    // A full table leaves new connections in the system's backlog until places free up.
    // While a reader waits at the listening socket the connection is that reader's: it
    // answers it without the listener between.
    bool Watch = Unread.size() < KSYS_MAX_UNREAD &&
                 (__IdleReaders.load() == 0 || __EPListen.load() != LFD);
    // The listener watches the socket through the readers' set while it is there, so that
    // the socket is armed for one of them at a time (and for none while the main thread
    // watches it).
    const bool ViaSet = Watch && LFD >= 0 && __EPListen.load() == LFD;
    PFD.push_back({Watch ? (ViaSet ? __ReaderEP : LFD) : -1, POLLIN, 0});
    for (const __kintake_t &W : Unread)
      PFD.push_back({W.S->sd, POLLIN, 0});

    // Sleeps until a connection, a request's first bytes, a deadline or a wake-up: an idle
    // listener does not wake at all.
    int Wait = __KSysPollWait(Unread, KSUNowUS());
    if (LFD < 0 && (Wait < 0 || Wait > 1000))
      Wait = 1000; // no listening socket yet: look again for one now and then
    int RC = poll(PFD.data(), PFD.size(), Wait);
    __ListenerWakeups++;
    if (RC < 0 && errno != EINTR) {
      char EBuf[256];
      KLOG(1, fSOCK, klALERT, "listener cannot wait for connections: %s\n",
           strerror_r(errno, EBuf, sizeof(EBuf)));
      KUSleep(10000, FALSE);
      continue;
    }
    if (RC > 0 && (PFD[0].revents & POLLIN) != 0) {
      uint64_t Count;
      while (read(WakeFD, &Count, sizeof(Count)) > 0) {
      }
    }

    long long Now = KSUNowUS();
    Keep.clear();
    for (size_t I = 0; I < Unread.size(); I++) {
      __kintake_t &W = Unread[I];
      if (RC > 0 && PFD[I + 2].revents != 0) {
        if (__KSysRequestArrived(W.S, &Look) == __karrival_t::Blocking)
          __KSysReadArrived(W, Look);
        else
          __KSysHandOver(W);
      } else if (Now >= W.Deadline) {
        W.Expired = true;
        __KSysHandOver(W);
      } else {
        Keep.push_back(W);
      }
    }
    Unread.swap(Keep);
    __UnreadHeld = static_cast<int>(Unread.size()); // the inbox was emptied above

    // A reader that came to wait at the listening socket since the poll began takes the
    // connection: it was woken for it as well.
    bool ReaderWaits = __IdleReaders.load() > 0 && __EPListen.load() == LFD;
    bool Ready = RC > 0 && (PFD[1].revents & POLLIN) != 0;
    // Through the set, the socket's event is the listener's once taken: it accepts and arms
    // the socket again whoever else waits now.
    const bool Took = Ready && ViaSet && __KSysTakeListenEvent();
    if (Took || (Ready && !ViaSet && !ReaderWaits)) {
      while (Unread.size() < KSYS_MAX_UNREAD) {
        ksocket_t *S = __KSysAccept(nullptr);
        if (S == nullptr)
          break;
        // SOCKETWAITTIME from the accept for the whole request.
        __kintake_t W{S, KSUDeadline(KSched.SocketWaitTime), false};
        // A request already there is taken at once, without another turn of the poll.
        __karrival_t A = __KSysRequestArrived(S, &Look);
        if (A == __karrival_t::Blocking)
          __KSysReadArrived(W, Look);
        else if (A == __karrival_t::NonBlocking)
          __KSysHandOver(W);
        else
          Unread.push_back(W);
      }
      if (Took)
        __KSysRearm(LFD, __kepListen);
    }
  }

  for (__kintake_t &W : Unread)
    __FreeSocket(&W.S);
  CommTID = 0;
  return nullptr;
}

void KSysCommWake()
{
  int FD = __WakeFD.load();
  if (FD >= 0) {
    uint64_t One = 1;
    ssize_t N = write(FD, &One, sizeof(One));
    (void)N; // a counter already pending wakes it just the same
  }
}

static void __KSysCloseReaderSet()
{
  for (int *FD : {&__ReaderEP, &__WorkFD, &__StopFD}) {
    if (*FD >= 0)
      close(*FD);
    *FD = -1;
  }
  __EPListen = -1;
}

// The readers' epoll set with the work and stop counters in it (the listening socket joins
// it from the listener). SUCCESS; FAILURE with errno and nothing left open.
static int __KSysOpenReaderSet()
{
  __ReaderEP = epoll_create1(EPOLL_CLOEXEC);
  __WorkFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  __StopFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event Work{}, Stop{};
  Work.events = EPOLLIN | EPOLLONESHOT;
  Work.data.u32 = __kepWork;
  // Not one-shot: once intake stops, it wakes every waiting reader.
  Stop.events = EPOLLIN;
  Stop.data.u32 = __kepStop;
  if (__ReaderEP < 0 || __WorkFD < 0 || __StopFD < 0 ||
      epoll_ctl(__ReaderEP, EPOLL_CTL_ADD, __WorkFD, &Work) != 0 ||
      epoll_ctl(__ReaderEP, EPOLL_CTL_ADD, __StopFD, &Stop) != 0) {
    int E = errno;
    __KSysCloseReaderSet();
    errno = E;
    return FAILURE;
  }
  __EPListen = -1;
  return SUCCESS;
}

int KSysStartListener()
{
  std::scoped_lock L(__RunMutex);
  if (__ListenerRunning)
    return SUCCESS;
  __Stop = false;

  int FD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FD < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "peer thread", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create peer thread (error: %d ' %s')\n", E, strerror(E));
    return FAILURE;
  }
  __WakeFD = FD;
  if (__KSysOpenReaderSet() == FAILURE) {
    int E = errno;
    __WakeFD = -1;
    close(FD);
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "peer thread", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create peer thread (error: %d ' %s')\n", E, strerror(E));
    return FAILURE;
  }

  // Intake readers start when the first request waits for one.
  int E = pthread_create(&__Listener, nullptr, KSysCommThread, nullptr);
  if (E != 0) {
    __KSysCloseReaderSet();
    __WakeFD = -1;
    close(FD);
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "peer thread", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create peer thread (error: %d ' %s')\n", E, strerror(E));
    return FAILURE;
  }
  pthread_setname_np(__Listener, "Kuvo-Listener");
  __ListenerRunning = true;
  return SUCCESS;
}

int KSysCommStop()
{
  std::scoped_lock L(__RunMutex);
  if (!__ListenerRunning)
    return SUCCESS;
  __Stop = true;
  KSysCommWake();
  pthread_join(__Listener, nullptr);
  // The listener is gone, so no reader is added any more; each reader finishes the request
  // in hand (bounded by its deadline) and leaves.
  {
    std::unique_lock I(__IntakeMutex);
    uint64_t One = 1;
    (void)!write(__StopFD, &One, sizeof(One));
    __ReadersCV.wait(I, [] { return __Readers == 0; });
    for (__kintake_t &W : __Intake)
      __FreeSocket(&W.S);
    __Intake.clear();
  }
  {
    std::scoped_lock I(__InboxMutex);
    for (__kintake_t &W : __Inbox)
      __FreeSocket(&W.S);
    __Inbox.clear();
    __UnreadHeld = 0;
  }
  __KSysCloseReaderSet();
  int FD = __WakeFD.exchange(-1);
  if (FD >= 0)
    close(FD);
  __ListenerRunning = false;
  __Stop = false;
  return SUCCESS;
}

int KSysIntakeReaders()
{
  std::scoped_lock L(__IntakeMutex);
  return __Readers;
}

long KSysListenerWakeups()
{
  return __ListenerWakeups.load();
}

void KSysSetReaderIdle(long MS)
{
  std::scoped_lock L(__IntakeMutex);
  __ReaderIdleMS = (MS > 0) ? MS : KSYS_READER_IDLE_MS;
}

int KSysStartCommThread()
{
  // The child side of every later fork re-creates the log lock.
  static std::once_flag Once;
  std::call_once(Once, [] { pthread_atfork(nullptr, nullptr, KSysPostFork); });

  KSysSocketQueueMutexInit();
  KSysJobActionQueueMutexInit();

  if (KSysStartListener() == FAILURE) {
    bool Running;
    {
      std::scoped_lock L(__RunMutex);
      Running = __ListenerRunning;
    }
    if (!Running)
      return FAILURE;
  }

  pthread_t Cache;
  int E = pthread_create(&Cache, nullptr, KOCacheThread, nullptr);
  if (E != 0) {
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "cache thread", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create cache thread (error: %d ' %s')\n", E, strerror(E));
    return FAILURE;
  }
  __CacheStarted = true;
  pthread_setname_np(Cache, "Kuvo-Cache");
  // The cache goes with the server: shutdown waits for the cache thread to leave (it was
  // woken when shutdown began), then withdraws and frees the cache once its users are out.
  KSysSetTeardownStep(ksdsCache, [](int) {
    if (KOCacheWaitForExit(KSYS_CACHE_EXIT_WAIT_MS) == FAILURE)
      KLOG(1, fSTRUCT, klWARNING, "cache thread still running at shutdown\n");
    return KCacheSysShutdown();
  });
  return SUCCESS;
}

void KSysGetBadRequest(char *Msg, char *Requestor)
{
  std::scoped_lock L(__ReportMutex);
  if (Msg != nullptr)
    KUStrCpy(Msg, __LastBadMsg.c_str(), KMAX_LINE);
  if (Requestor != nullptr)
    KUStrCpy(Requestor, __LastBadHost.c_str(), KMAX_NAME);
}

void KSysFlushIntakeReports()
{
  if (!__ReportPending.load())
    return;
  std::string Refusal, Msg, Host;
  bool Bad;
  {
    std::scoped_lock L(__ReportMutex);
    Refusal.swap(__PendingRefusal);
    Bad = __BadPending;
    Msg = __LastBadMsg;
    Host = __LastBadHost;
    __BadPending = false;
    __ReportPending = false;
  }
  if (Bad) {
    KSched.UIBadRequestMsg = Msg;
    KUStrCpy(KSched.UIBadRequestor, Host.c_str(), sizeof(KSched.UIBadRequestor));
  }
  if (!Refusal.empty())
    KMBAdd(&KSched.MB, Refusal.c_str(), "N/A", kmbtOther, 0, 1, nullptr);
}

void KSysCommReset()
{
  KSysCommStop();
  __ReadyMarked = false;
  __ReadyMark = 0;
  KSysSetReaderIdle(0);
  __MainShare = 0;
  __MainAccepts = 0;
  __MainSkipLeft = 0;
  __MainSkipNext = 1;
  std::scoped_lock L(__ReportMutex);
  __LastBadMsg.clear();
  __LastBadHost.clear();
  __BadPending = false;
  __PendingRefusal.clear();
  __ReportPending = false;
}
