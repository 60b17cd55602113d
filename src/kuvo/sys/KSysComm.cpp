// The listener thread, request intake and delegation to the client thread pool.
#include "KSysComm.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

#include "KCache.h"
#include "KEvent.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KOTransition.h"
#include "KS3.h"
#include "KSysSignal.h"
#include "KSU.h"
#include "KString.h"
#include "KSysCommPending.h"
#include "KSysLogStart.h"
#include "KSysPending.h"
#include "KSysQueue.h"
#include "KSysStart.h"
#include "KUBitmap.h"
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
pthread_mutex_t SaveNonBlockKDiagTMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t SaveNonBlockKDiagSMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t SaveNonBlockShowqMutex = PTHREAD_MUTEX_INITIALIZER;

// One accepted connection on its way through intake.
struct __kintake_t {
  ksocket_t *S;      // owned until handed on
  long Deadline;     // monotonic milliseconds by which its request must have arrived
  bool Expired;      // nothing arrived in time: answered as unreadable
};

static std::atomic<bool> __Stop{false};
static std::mutex __RunMutex; // serialises start and stop
static bool __ListenerRunning = false; // __RunMutex
static pthread_t __Listener;           // __RunMutex
static std::mutex __ReadersMutex;      // guards __Readers (the listener adds readers)
static std::vector<pthread_t> __Readers;
static std::atomic<int> __IdleReaders{0}; // readers waiting for work

// Connections whose request has begun to arrive, waiting for an intake reader.
static std::mutex __IntakeMutex;
static std::condition_variable __IntakeCV;
static std::deque<__kintake_t> __Intake;

// What intake threads report for the scheduler record and its message list, which only the
// main thread changes: handed over at the main thread's next look at the socket queue.
static std::mutex __ReportMutex; // guards the four below
static std::string __LastBadMsg;  // the last unreadable request's error text
static std::string __LastBadHost; // its host, "???" when unknown
static bool __BadPending = false; // the two above not yet copied to KSched
static std::string __PendingRefusal; // the last refusal text not yet in KSched.MB; "" = none
static std::atomic<bool> __ReportPending{false};

static long __NowMS()
{
  struct timespec TS;
  clock_gettime(CLOCK_MONOTONIC, &TS);
  return static_cast<long>(TS.tv_sec) * 1000 + TS.tv_nsec / 1000000;
}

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
static void __KSysBadRequest(ksocket_t *S, KStatusCodeEnum SC, const char *Err)
{
  const char *Host = (S->RemoteHost[0] != '\0') ? S->RemoteHost : "???";
  KLOG(3, fSOCK, klINFO, "cannot read client packet from '%s' - %s\n", Host, Err);
  {
    std::scoped_lock L(__ReportMutex);
    __LastBadMsg = Err;
    __LastBadHost = Host;
    __BadPending = true;
    __ReportPending = true;
  }

  if (!KSched.DefaultDropBadRequest && S->sd >= 0) {
    KUStrDup(&S->SMsg, Err);
    S->StatusCode = (SC == kscNoAuth) ? ksfESecServerAuth : ksfEGServer;
    if (S->WireProtocol != kwpS32) {
      // Other protocols carry no status element: the text is the reply.
      if (S->SBIsDynamic == TRUE)
        KUFree(&S->SBuffer);
      S->SBIsDynamic = FALSE;
      S->SBuffer = S->SMsg;
      S->SBufSize = static_cast<long>(strlen(S->SMsg));
    }
    KSUSendData(S, KSched.SocketWaitTime, FALSE, TRUE, nullptr, nullptr);
    if (S->SBIsDynamic == FALSE)
      S->SBuffer = nullptr;
  }
  __FreeSocket(&S);
}

// Counts S against the connection limit and queues it for the main thread, or refuses it.
static int __KSysAdmit(ksocket_t *S, char *EMsg)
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
    if (KSysAddSocketToQueue(S) == SUCCESS)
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

// Reads the request of accepted socket S within TimeLimit (microseconds) and hands it on.
static int __KSysIntake(ksocket_t *S, long TimeLimit, char *EMsg)
{
  KStatusCodeEnum SC = kscNoError;
  char Err[KMAX_LINE] = "";
  if (KSURecvData(S, TimeLimit, TRUE, &SC, Err) == FAILURE) {
    if (Err[0] == '\0')
      KUStrCpy(Err, "cannot read request", sizeof(Err));
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Err, KMAX_LINE);
    __KSysBadRequest(S, SC, Err);
    return FAILURE;
  }
  if (KSysDelegateRequest(S) == SUCCESS)
    return SUCCESS;
  return __KSysAdmit(S, EMsg);
}

// Intake reader: reads the requests the listener saw arrive, one at a time.
static void *__KSysReaderMain(void *)
{
  for (;;) {
    __kintake_t W;
    {
      std::unique_lock L(__IntakeMutex);
      __IdleReaders++;
      while (__Intake.empty() && !__ShouldStop())
        __IntakeCV.wait_for(L, std::chrono::milliseconds(100));
      __IdleReaders--;
      if (__Intake.empty())
        return nullptr;
      W = __Intake.front();
      __Intake.pop_front();
    }
    if (W.Expired) {
      char Err[KMAX_LINE];
      snprintf(Err, sizeof(Err), "no request received within %ld microseconds",
               KSched.SocketWaitTime);
      __KSysBadRequest(W.S, kscTimeout, Err);
      continue;
    }
    // The request has begun to arrive: the rest may take what is left of its deadline.
    long Left = (W.Deadline - __NowMS()) * 1000;
    __KSysIntake(W.S, (Left > 50000) ? Left : 50000, nullptr);
  }
}

// Starts one more intake reader. SUCCESS; FAILURE at the limit or when the thread cannot be
// created (E receives the error number then, 0 at the limit).
static int __KSysAddReader(int *E)
{
  std::scoped_lock L(__ReadersMutex);
  *E = 0;
  if (__Readers.size() >= KSYS_MAX_INTAKE_READERS)
    return FAILURE;
  pthread_t T;
  *E = pthread_create(&T, nullptr, __KSysReaderMain, nullptr);
  if (*E != 0)
    return FAILURE;
  pthread_setname_np(T, "Kuvo-Intake");
  __Readers.push_back(T);
  return SUCCESS;
}

static void __KSysHandOver(const __kintake_t &W)
{
  int Waiting;
  {
    std::scoped_lock L(__IntakeMutex);
    __Intake.push_back(W);
    Waiting = static_cast<int>(__Intake.size());
  }
  __IntakeCV.notify_one();
  // Readers busy with slow senders must not hold up the requests behind them.
  if (__IdleReaders.load() < Waiting) {
    int E;
    __KSysAddReader(&E);
  }
}

// -- delegation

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
    if (Is("cancel"))
      return kccJobCancelThreadSafe;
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

int KSysDelegateRequest(ksocket_t *S)
{
  if (S == nullptr || S->WireProtocol != kwpS32 || S->RDE == nullptr || KSched.TPSize <= 0 ||
      bmisset(&KSched.DisplayFlags, kcdUseBlocking) || S->IsNonBlocking != TRUE)
    return FAILURE;

  char Object[KMAX_NAME] = "";
  char Action[KMAX_NAME] = "";
  char Args[KMAX_LINE] = "";
  KS3GetObject(S->RDE, Object);
  char *Comma = strchr(Object, ',');
  if (Comma != nullptr)
    *Comma = '\0';
  KXMLGetAttr(S->RDE, "action", nullptr, Action, sizeof(Action));
  KXMLGetAttr(S->RDE, "args", nullptr, Args, sizeof(Args));
  char Auth[KMAX_NAME] = "";
  KUStrCpy(Auth, (S->RID != nullptr) ? S->RID : "", sizeof(Auth));
  if (__ShouldStop())
    return FAILURE;

  KClientCmdEnum CIndex = __KSysRoute(Object, Action, Args, Auth);

  if (std::atomic_ref<kbool_t>(KSched.ReadyForThreadedCommands).load() != TRUE) {
    // Until the first scheduling pass is over the main thread serves everything, blocking.
    S->IsNonBlocking = FALSE;
    return FAILURE;
  }
  if (CIndex == kccNONE || ClientThreadPool == nullptr)
    return FAILURE;
  // A request whose requestor the connection did not authenticate stays with the main
  // thread, which refuses it.
  if (KUIRequestorIsAuthentic(S, Auth) == FALSE)
    return FAILURE;

  kbitmap_t AFlags;
  __KSysAccess(CIndex, S, Auth, &AFlags, nullptr);
  ksocket_request_t *R = new (std::nothrow) ksocket_request_t;
  if (R == nullptr)
    return FAILURE;
  KUStrCpy(Auth, (S->RID != nullptr) ? S->RID : "", sizeof(Auth));
  KSysInitSocketRequest(R, S, CIndex, &AFlags, Auth);
  if (KTPAddRequest(ClientThreadPool, 0, KTProcessRequest, R) == FAILURE) {
    // The pool could not take it: the main thread serves it instead.
    R->S = nullptr;
    delete R;
    return FAILURE;
  }
  return SUCCESS;
}

void *KTProcessRequest(void *Data)
{
  ksocket_request_t *R = static_cast<ksocket_request_t *>(Data);
  if (R == nullptr)
    return nullptr;
  ksocket_t *S = R->S;
  if (S == nullptr) {
    delete R;
    return nullptr;
  }

  // Authorised as on the main thread: access computed afresh; the dispatch makes the
  // service-level check before any handler runs.
  char Auth[KMAX_NAME];
  KUStrCpy(Auth, R->Auth, sizeof(Auth));
  kbitmap_t AFlags;
  KSvcEnum Service = kcsNONE;
  __KSysAccess(R->CIndex, S, Auth, &AFlags, &Service);
  int RC = KDispatchKCRequestFunction(R->CIndex, S, &AFlags, Auth);

  std::string Msg;
  KSysRecordGetCommandMessage(S, Service, RC, Auth, &Msg);
  bool RecordAll = bmisset(&KSched.RecordEventList, krelAllSchedCommand);
  if (RecordAll)
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedCommand, Auth, Msg.c_str(), nullptr, FALSE);
  KSendMessageToQueueInternal(KLogGetMessageTopic(KWM_SCHED_COMMAND),
                              KLogGetMessageCode(KWM_SCHED_COMMAND),
                              KLogGetMessageFormat(KWM_SCHED_COMMAND), __FILE_NAME__, __func__,
                              __LINE__, Msg);
  KLOGEVENT(KWM_SCHED_COMMAND, Msg);

  if (RC == FAILURE && S->StatusCode == 0)
    KUISSetStatus(S, ksfUnknownError, nullptr);
  if (S->SBuffer != nullptr)
    S->SBufSize = static_cast<long>(strlen(S->SBuffer));
  KSUSendData(S, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);

  std::string CmdLine = "command not available";
  std::string Packed;
  if (S->RDE != nullptr && KXMLGetAttrKString(S->RDE, "cmdline", nullptr, Packed) == SUCCESS) {
    CmdLine.clear();
    KUStringUnpackToKString(Packed.c_str(), CmdLine);
  }
  std::string Line = "command '" + CmdLine + "' by user " + Auth + " from host " +
                     ((S->RemoteHost[0] != '\0') ? S->RemoteHost : "???") + " " +
                     ((RC == SUCCESS) ? "succeeded " : "failed ");
  if (!RecordAll)
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedCommand, Auth, Line.c_str(), nullptr, FALSE);

  KSysFreeSocketRequest(R);
  delete R;
  return nullptr;
}

int KSysEnqueueSocket(char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  ksocket_t *S = __KSysAccept(EMsg);
  if (S == nullptr)
    return FAILURE;
  return __KSysIntake(S, KSched.SocketWaitTime, EMsg);
}

void *KSysCommThread(void *)
{
  CommTID = KUGetThreadID();
  std::vector<__kintake_t> Unread; // accepted, request not begun to arrive
  std::vector<struct pollfd> PFD;

  while (!__ShouldStop()) {
    int LFD = (KSched.ServerS != nullptr) ? KSched.ServerS->sd : -1;
    PFD.clear();
    // A full table leaves new connections in the system's backlog until places free up.
    PFD.push_back({(Unread.size() < KSYS_MAX_UNREAD) ? LFD : -1, POLLIN, 0});
    for (const __kintake_t &W : Unread)
      PFD.push_back({W.S->sd, POLLIN, 0});

    int Wait = (std::atomic_ref<kbool_t>(KSched.EnableHighThroughput).load() == TRUE) ? 2 : 10;
    if (poll(PFD.data(), PFD.size(), Wait) < 0 && errno != EINTR)
      KUSleep(Wait * 1000, FALSE);

    long Now = __NowMS();
    std::vector<__kintake_t> Keep;
    for (size_t I = 0; I < Unread.size(); I++) {
      __kintake_t &W = Unread[I];
      if (PFD[I + 1].revents != 0) {
        __KSysHandOver(W);
      } else if (Now >= W.Deadline) {
        W.Expired = true;
        __KSysHandOver(W);
      } else {
        Keep.push_back(W);
      }
    }
    Unread.swap(Keep);

    if ((PFD[0].revents & POLLIN) != 0) {
      while (Unread.size() < KSYS_MAX_UNREAD) {
        ksocket_t *S = __KSysAccept(nullptr);
        if (S == nullptr)
          break;
        Unread.push_back({S, Now + KSched.SocketWaitTime / 1000, false});
      }
    }
  }

  for (__kintake_t &W : Unread)
    __FreeSocket(&W.S);
  CommTID = 0;
  return nullptr;
}

int KSysStartListener()
{
  std::scoped_lock L(__RunMutex);
  if (__ListenerRunning)
    return SUCCESS;
  __Stop = false;

  int E = pthread_create(&__Listener, nullptr, KSysCommThread, nullptr);
  if (E != 0) {
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "peer thread", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create peer thread (error: %d ' %s')\n", E, strerror(E));
    return FAILURE;
  }
  pthread_setname_np(__Listener, "Kuvo-Listener");

  for (int I = 0; I < KSYS_INTAKE_READERS; I++)
    if (__KSysAddReader(&E) == FAILURE)
      break;
  __ListenerRunning = true;
  if (E != 0) {
    KLOGEVENT(KWM_CANNOT_CREATE_THREAD, "intake thread", E, strerror(E));
    fprintf(stderr, "ERROR:    cannot create intake thread (error: %d ' %s')\n", E, strerror(E));
  }
  return (E == 0) ? SUCCESS : FAILURE;
}

int KSysCommStop()
{
  std::scoped_lock L(__RunMutex);
  if (!__ListenerRunning)
    return SUCCESS;
  __Stop = true;
  pthread_join(__Listener, nullptr);
  __IntakeCV.notify_all();
  // The listener is gone, so no reader is added any more.
  std::vector<pthread_t> Readers;
  {
    std::scoped_lock R(__ReadersMutex);
    Readers.swap(__Readers);
  }
  for (pthread_t T : Readers)
    pthread_join(T, nullptr);
  std::scoped_lock I(__IntakeMutex);
  for (__kintake_t &W : __Intake)
    __FreeSocket(&W.S);
  __Intake.clear();
  __ListenerRunning = false;
  __Stop = false;
  return SUCCESS;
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
  pthread_setname_np(Cache, "Kuvo-Cache");
  // The cache goes with the server: shutdown withdraws and frees it once its users are out.
  KSysSetTeardownStep(ksdsCache, [](int) { return KCacheSysShutdown(); });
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
  std::scoped_lock L(__ReportMutex);
  __LastBadMsg.clear();
  __LastBadHost.clear();
  __BadPending = false;
  __PendingRefusal.clear();
  __ReportPending = false;
}
