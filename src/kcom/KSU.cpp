// Socket records: creation, listening, accepting, connecting, closing, copying, and the
// count of client connections.
#include "KSU.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KS3Envelope.h"
#include "KSUPrivate.h"
#include "KUCred.h"
#include "KUBitmap.h"
#include "KUFork.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

const char *KSockProtocol[] = {"[NONE]", "SUTCP",         "SSS-HALF", "HTTPCLIENT",
                               "HTTP",   "SSS-CHALLENGE", nullptr};

const char *KWireProtocol[] = {"[NONE]", "AVP", "XML", "HTML", "SSS2", nullptr};

int KSUClientCount = 0;
pthread_mutex_t KSUClientCountMutex = PTHREAD_MUTEX_INITIALIZER;
// The user-interface child forked from a busy server closes client sockets too.
[[maybe_unused]] static const bool __KSUCountForkSafe = KUForkRegister(&KSUClientCountMutex);

#define KSU_LISTEN_BACKLOG 64
#define KSU_FIRST_FREE_PORT 10000
#define KSU_LAST_FREE_PORT 19999

// Closes a descriptor that never became the record's (failed set-up paths).
static void __KSUCloseFD(int *FD)
{
  if (*FD >= 0)
    close(*FD);
  *FD = -1;
}

// Binds FD to Addr and Port; the errno of a failure.
static int __KSUBind(int FD, in_addr_t Addr, int Port)
{
  sockaddr_in SA{};
  SA.sin_family = AF_INET;
  SA.sin_addr.s_addr = Addr;
  SA.sin_port = htons(static_cast<uint16_t>(Port));
  if (bind(FD, reinterpret_cast<sockaddr *>(&SA), sizeof(SA)) == 0)
    return 0;
  return errno;
}

// Adds O_NONBLOCK to FD's status flags. On failure logs the step that failed.
static int __KSUSetNonBlocking(int FD, const char *SetLabel)
{
  char EBuf[256];
  int Flags = fcntl(FD, F_GETFL, 0);
  if (Flags < 0) {
    int E = errno;
    KLOGEVENT(KWM_FAILED_FCNTL_WARNING, "GETFL", E, __KSUErrText(E, EBuf, sizeof(EBuf)));
    return FAILURE;
  }
  if (fcntl(FD, F_SETFL, Flags | O_NONBLOCK) < 0) {
    int E = errno;
    KLOGEVENT(KWM_FAILED_FCNTL_WARNING, SetLabel, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
    return FAILURE;
  }
  return SUCCESS;
}

// -- connection keys

#define KSU_LONG_KEYS_MAX 256 // distinct long keys kept for the process

// Long keys, each kept once for the process: the configuration holds only a few (the clients'
// key, peer and manager keys), and a record refers to its key here instead of holding 64 KB.
static std::mutex __KSULongKeyLock;
static std::set<std::string, std::less<>> *__KSULongKeys = nullptr; // __KSULongKeyLock; never freed

static const char *__KSULongKey(std::string_view Text)
{
  std::lock_guard<std::mutex> Hold(__KSULongKeyLock);
  if (__KSULongKeys == nullptr)
    __KSULongKeys = new std::set<std::string, std::less<>>();
  auto It = __KSULongKeys->find(Text);
  if (It == __KSULongKeys->end()) {
    if (__KSULongKeys->size() >= KSU_LONG_KEYS_MAX)
      return nullptr;
    It = __KSULongKeys->emplace(Text).first;
  }
  return It->c_str();
}

int ksockkey_t::Set(const char *Text)
{
  Clear();
  if (Text == nullptr)
    return SUCCESS;
  const size_t Len = strnlen(Text, KMAX_CSKEY + 1);
  if (Len > KMAX_CSKEY)
    return FAILURE;
  if (Len < sizeof(Short)) {
    memcpy(Short, Text, Len + 1);
    return SUCCESS;
  }
  Long = __KSULongKey(std::string_view(Text, Len));
  if (Long == nullptr) {
    KLOG(1, fSOCK, klALERT, "too many distinct long checksum keys: key not used\n");
    return FAILURE;
  }
  return SUCCESS;
}

void ksockkey_t::Clear()
{
  explicit_bzero(Short, sizeof(Short));
  Long = nullptr;
}

int KSUCreate(ksocket_t **SP)
{
  if (SP == nullptr)
    return FAILURE;
  // Not cleared first: the construction below sets every member (a record per connection).
  void *M = KUMalloc(static_cast<int>(sizeof(ksocket_t)));
  if (M == nullptr) {
    *SP = nullptr;
    return FAILURE;
  }
  // The record holds C++ members (the flag set): construct it in the tracked block. Its only
  // heap storage is released by KSUFree, so the block goes back with KUFree.
  *SP = new (M) ksocket_t{};
  return SUCCESS;
}

int KSUInitialize(ksocket_t *S, const char *RHostName, int RPort, long CTimeout,
                  long ConnCTimeout)
{
  if (S == nullptr)
    return FAILURE;
  *S = ksocket_t{};
  S->sd = -1;
  S->Version = -1;
  if (RHostName != nullptr)
    KUStrCpy(S->RemoteHost, RHostName, sizeof(S->RemoteHost));
  S->RemotePort = RPort;
  S->Timeout = static_cast<unsigned long>(CTimeout);
  S->ConnectionTimeout = static_cast<unsigned long>((ConnCTimeout != 0) ? ConnCTimeout : CTimeout);
  return SUCCESS;
}

int KSUListen(ksocket_t *S, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  KLOG(2, fSOCK, klTRACE1, "%s(%d)\n", __func__, (S != nullptr) ? S->RemotePort : -1);
  if (S == nullptr)
    return FAILURE;

  char EBuf[256];
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FD < 0) {
    int E = errno;
    const char *T = __KSUErrText(E, EBuf, sizeof(EBuf));
    KLOGEVENT(KWM_CANNOT_CREATE_SOCKET, E, T);
    return KUEMsgFail(EMsg, "cannot open service socket, errno: %d (%s)", E, T);
  }

  int On = 1;
  if (setsockopt(FD, SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On)) != 0) {
    int E = errno;
    KLOGEVENT(KWM_FAILED_SETSOCKOPT_WARNING, "REUSEADDR", E, __KSUErrText(E, EBuf, sizeof(EBuf)));
  }

  in_addr_t Addr = htonl(INADDR_ANY);
  in_addr Bind{};
  if (KSched.BindAddress[0] != '\0' && inet_pton(AF_INET, KSched.BindAddress, &Bind) == 1)
    Addr = Bind.s_addr;

  if (S->RemotePort == -1) {
    int Port = KSU_FIRST_FREE_PORT;
    for (; Port <= KSU_LAST_FREE_PORT; Port++) {
      int E = __KSUBind(FD, Addr, Port);
      if (E == 0)
        break;
      if (E != EADDRINUSE) {
        const char *T = __KSUErrText(E, EBuf, sizeof(EBuf));
        KLOGEVENT(KWM_CANNOT_BIND_TO_PORT, Port, E, T);
        __KSUCloseFD(&FD);
        return KUEMsgFail(EMsg, "cannot bind to port %d, errno: %d (%s)", Port, E, T);
      }
    }
    S->RemotePort = Port;
    if (Port > KSU_LAST_FREE_PORT) {
      KLOGEVENT(KWM_AVAILABLE_PORT_NOT_FOUND);
      __KSUCloseFD(&FD);
      return FAILURE;
    }
  } else {
    int E = __KSUBind(FD, Addr, S->RemotePort);
    if (E != 0) {
      const char *T = __KSUErrText(E, EBuf, sizeof(EBuf));
      KLOGEVENT(KWM_CANNOT_BIND_TO_PORT, S->RemotePort, E, T);
      __KSUCloseFD(&FD);
      return KUEMsgFail(EMsg, "cannot bind to port %d, errno: %d (%s)", S->RemotePort, E, T);
    }
  }

  if (__KSUSetNonBlocking(FD, "NDELAY/NONBLOCK") == FAILURE) {
    __KSUCloseFD(&FD);
    return FAILURE;
  }

  if (listen(FD, KSU_LISTEN_BACKLOG) != 0) {
    int E = errno;
    const char *T = __KSUErrText(E, EBuf, sizeof(EBuf));
    KLOGEVENT(KWM_CANNOT_BIND_TO_PORT, S->RemotePort, E, T);
    __KSUCloseFD(&FD);
    return KUEMsgFail(EMsg, "cannot listen on port %d, errno: %d (%s)", S->RemotePort, E, T);
  }

  KLOGEVENT(KWM_SUCCESSFULLY_OPENED_SOCKET, S->RemotePort);
  S->sd = FD;
  return SUCCESS;
}

int KSUAcceptClient(ksocket_t *S, ksocket_t *C, char *HostName)
{
  KLOG(9, fSOCK, klDEBUG, "%s(%d)\n", __func__, (S != nullptr) ? S->sd : -1);
  if (S == nullptr || C == nullptr)
    return FAILURE;

  char EBuf[256];
  sockaddr_in Addr{};
  socklen_t Len = sizeof(Addr);
  int FD;
  errno = 0;
  do {
    // Non-blocking from the accept on: one call instead of reading and setting the flags.
    FD = accept4(S->sd, reinterpret_cast<sockaddr *>(&Addr), &Len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (FD < 0 && errno == EINTR);
  if (FD < 0) {
    int E = errno;
    KLOG(9, fSOCK, klDEBUG, "accept call failed, errno: %d (%s)\n", E,
         __KSUErrText(E, EBuf, sizeof(EBuf)));
    return FAILURE;
  }

  // The dotted address is only for the log line: worked out only when it is written.
  if (KLOGON(3, fSOCK)) {
    char Dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &Addr.sin_addr, Dotted, sizeof(Dotted)) != nullptr)
      KLOG(3, fSOCK, klTRACE1, "received connect request from %s (on sd %d)\n", Dotted, FD);
    else
      KLOG(3, fSOCK, klTRACE1, "cannot resolve address for client request socket\n");
  }

  // An accepted socket takes the listening socket's linger, which KSUListen (the only maker
  // of listening sockets) leaves off: only a linger to switch on needs a call.
  if (KSched.SocketLingerVal > 0) {
    linger L{};
    L.l_onoff = 1;
    L.l_linger = KSched.SocketLingerVal;
    if (setsockopt(FD, SOL_SOCKET, SO_LINGER, &L, sizeof(L)) != 0) {
      int E = errno;
      KLOGEVENT(KWM_FAILED_SETSOCKOPT_WARNING, "LINGER", E, __KSUErrText(E, EBuf, sizeof(EBuf)));
    }
  }

  KOSGetHostByAddr(&Addr, HostName);

  C->sd = FD;
  bmset(&C->Flags, ksftAccepted);
  KLOG(3, fSOCK, klTRACE1, "client connected at sd %d\n", FD);
  return SUCCESS;
}

// TRUE for the loopback name "localhost" (any case, with or without the root's final dot).
static bool __KSUIsLocalhost(const char *Host)
{
  return strcasecmp(Host, "localhost") == 0 || strcasecmp(Host, "localhost.") == 0;
}

int KSUResolve(const char *Host, in_addr *Addr)
{
  if (Host == nullptr || Addr == nullptr)
    return FAILURE;
  if (inet_pton(AF_INET, Host, Addr) == 1)
    return SUCCESS;
  // The loopback name needs no resolver: asking it costs a client more than the rest of its
  // connect (host.conf, resolv.conf, the hosts file and the name-service cache's socket).
  if (__KSUIsLocalhost(Host)) {
    Addr->s_addr = htonl(INADDR_LOOPBACK);
    return SUCCESS;
  }
  // A statically linked client asks the C library only when its built-in sources serve the
  // hosts database; another source's module cannot be loaded there.
  if (KUCredServiceByProgram() && !KUCredServiceBuiltIn("hosts")) {
    if (KUCredHostByProgram(Host, Addr) == SUCCESS)
      return SUCCESS;
    KLOGEVENT(KWM_CANNOT_RESOLVE_IP_FROM_HOSTNAME, Host, EAI_NONAME, gai_strerror(EAI_NONAME));
    return FAILURE;
  }

  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo *Res = nullptr;
  int RC = getaddrinfo(Host, nullptr, &Hints, &Res);
  if (RC != 0 || Res == nullptr) {
    const char *T = (RC != 0) ? gai_strerror(RC) : nullptr;
    KLOGEVENT(KWM_CANNOT_RESOLVE_IP_FROM_HOSTNAME, Host, RC, (T != nullptr) ? T : "Unknown errno");
    if (Res != nullptr)
      freeaddrinfo(Res);
    return FAILURE;
  }
  *Addr = reinterpret_cast<sockaddr_in *>(Res->ai_addr)->sin_addr;
  freeaddrinfo(Res);
  return SUCCESS;
}

int KSUConnect(ksocket_t *S, unsigned char Force, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  KLOG(3, fSOCK, klTRACE1, "%s(%s,%d,%d)\n", __func__, (S != nullptr) ? S->RemoteHost : "NULL",
       (S != nullptr) ? S->RemotePort : -1, static_cast<int>(Force));
  if (S == nullptr)
    return KUEMsgFail(EMsg, "invalid parameter");

  if (S->sd >= 0) {
    if (Force != TRUE)
      return SUCCESS;
    KSUDisconnect(S);
  }

  const char *Host = (S->RemoteHost[0] != '\0') ? S->RemoteHost : "localhost";
  in_addr Addr{};
  if (KSUResolve(Host, &Addr) == FAILURE)
    return KUEMsgFail(EMsg, "cannot resolve address for host %s", Host);

  KLOG(3, fSOCK, klTRACE1, "trying to connect to %s (Port: %d)\n", Host, S->RemotePort);

  char EBuf[256];
  // A socket that waits with a time-out is non-blocking from its creation (no flag calls).
  const bool NonBlocking = S->Timeout != 0 && S->SocketProtocol != kspHalfSocket &&
                           S->SocketProtocol != kspS3Challenge;
  int FD = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (NonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (FD < 0) {
    int E = errno;
    KLOGEVENT(KWM_CANNOT_CREATE_SOCKET, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
    return KUEMsgFail(EMsg, "cannot create socket");
  }

  sockaddr_in SA{};
  SA.sin_family = AF_INET;
  SA.sin_addr = Addr;
  SA.sin_port = htons(static_cast<uint16_t>(S->RemotePort));

  if (connect(FD, reinterpret_cast<sockaddr *>(&SA), sizeof(SA)) != 0) {
    int E = errno;
    // An interrupted connect goes on in the background, as a non-blocking one does.
    if ((E == EINPROGRESS || E == EINTR) && S->ConnectionTimeout != 0) {
      KStatusCodeEnum SC;
      if (KSUSelectWrite(FD, S->ConnectionTimeout, &SC) == FAILURE) {
        int SE = 0;
        socklen_t SLen = sizeof(SE);
        if (getsockopt(FD, SOL_SOCKET, SO_ERROR, &SE, &SLen) != 0 || SE == 0)
          SE = (SC == kscTimeout) ? ETIMEDOUT : E;
        KLOGEVENT(KWM_CANNOT_CONNECT_TO_HOST, Host, S->RemotePort, SE,
                  __KSUErrText(SE, EBuf, sizeof(EBuf)));
        __KSUCloseFD(&FD);
        return KUEMsgFail(EMsg, "cannot establish connection");
      }
    } else {
      const char *T = __KSUErrText(E, EBuf, sizeof(EBuf));
      KLOGEVENT(KWM_CANNOT_CONNECT_TO_HOST, Host, S->RemotePort, E, T);
      __KSUCloseFD(&FD);
      return KUEMsgFail(EMsg, "cannot establish connection - %s", T);
    }
  }

  S->sd = FD;
  KLOG(3, fSOCK, klTRACE1, "successful connect to server (sd: %d)\n", FD);
  return SUCCESS;
}

int KSUDisconnect(ksocket_t *S)
{
  KLOG(5, fSOCK, klTRACE2, "%s(%d)\n", __func__, (S != nullptr) ? S->sd : -1);
  if (S == nullptr || S->sd < 0)
    return SUCCESS;

  KLOG(9, fSOCK, klDEBUG, "thread '%d' attempting to close socket %d\n", KUGetThreadID(), S->sd);
  if (close(S->sd) != 0) {
    char EBuf[256];
    int E = errno;
    KLOGEVENT(KWM_CANNOT_CLOSE_FILE_DESCRIPTOR, S->sd, E, __KSUErrText(E, EBuf, sizeof(EBuf)));
  } else {
    KLOG(8, fSOCK, klDEBUG, "socket %d successfully closed\n", S->sd);
  }

  if (bmisset(&S->Flags, ksftIncomingClient)) {
    KLOG(8, fSOCK, klDEBUG, "locking client count mutex in %s\n", __func__);
    pthread_mutex_lock(&KSUClientCountMutex);
    KLOG(8, fSOCK, klDEBUG, "decrementing client count (%d) in %s\n", KSUClientCount, __func__);
    KSUClientCount--;
    int Count = KSUClientCount;
    pthread_mutex_unlock(&KSUClientCountMutex);
    if (Count < 0)
      KLOGEVENT(KWM_CLIENT_COUNT_NEGATIVE, S->sd);
    KLOG(8, fSOCK, klDEBUG, "decremented client count to (%d) in %s\n", Count, __func__);
    KLOG(8, fSOCK, klDEBUG, "client count mutex unlocked in %s\n", __func__);
    bmunset(&S->Flags, ksftIncomingClient);
  }

  S->sd = -1;
  return SUCCESS;
}

int KSUClose(ksocket_t *S)
{
  return KSUDisconnect(S);
}

int KSUFree(ksocket_t *S)
{
  if (S == nullptr)
    return SUCCESS;

  KUFree(&S->RBuffer);
  KUFree(&S->SMsg);
  KUFree(&S->RID);
  KUFree(&S->ClientName);
  KUFree(&S->Forward);
  KUFree(&S->LogFile);
  KUFree(&S->Data);
  S->RPtr = nullptr;

  if (S->SBIsDynamic == TRUE) {
    KUFree(&S->SBuffer);
    S->SBIsDynamic = FALSE;
  } else {
    S->SBuffer = nullptr;
  }

  if (S->sd >= 0)
    KSUDisconnect(S);

  S->WireProtocol = kwpNONE;
  S->SocketProtocol = kspNONE;
  KXMLDestroyE(&S->SE);
  KXMLDestroyE(&S->RE);
  KXMLDestroyE(&S->RDE);
  bmclear(&S->Flags);
  return SUCCESS;
}

// A tracked copy of Src into *Dst (null stays null). FAILURE when the copy fails.
static int __KSUDupString(char **Dst, const char *Src)
{
  *Dst = nullptr;
  if (Src == nullptr || Src[0] == '\0')
    return SUCCESS;
  return KUStrDup(Dst, Src);
}

// Moves Src's connection to Dst: the descriptor (Src->sd becomes -1) and, with it, the place
// in the client count (ksftIncomingClient), which whoever closes the descriptor gives back.
// Dst's own flag follows Src's, so the count is held exactly once.
static void __KSUMoveConnection(ksocket_t *Dst, ksocket_t *Src)
{
  Dst->sd = Src->sd;
  Src->sd = -1;
  if (bmisset(&Src->Flags, ksftIncomingClient)) {
    bmset(&Dst->Flags, ksftIncomingClient);
    bmunset(&Src->Flags, ksftIncomingClient);
  } else {
    bmunset(&Dst->Flags, ksftIncomingClient);
  }
}

// KSUDup and KSUDupReply: ReplyOnly leaves the received request (RE, RDE, RBuffer) out of
// the copy and moves Src->SDE and the connection into it (once everything else is copied):
// the one who sends the reply holds the only descriptor, so no duplicate is made and none is
// closed when the original is released.
static int __KSUDup(ksocket_t **Dst, ksocket_t *Src, bool ReplyOnly)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;

  ksocket_t *S = nullptr;
  if (KSUCreate(&S) == FAILURE)
    return FAILURE;

  S->Version = Src->Version;
  S->RemotePort = Src->RemotePort;
  S->Timeout = Src->Timeout;
  S->ConnectionTimeout = Src->ConnectionTimeout;
  S->LocalTID = Src->LocalTID;
  S->RemoteTID = Src->RemoteTID;
  S->JournalID = Src->JournalID;
  S->SIndex = Src->SIndex;
  S->LogThreshold = Src->LogThreshold;
  S->StatusCode = Src->StatusCode;
  S->RBufSize = Src->RBufSize;
  S->IsLoaded = Src->IsLoaded;
  S->IsNonBlocking = Src->IsNonBlocking;
  S->SBIsDynamic = Src->SBIsDynamic;
  S->SBufSize = Src->SBufSize;
  S->WireProtocol = Src->WireProtocol;
  S->SocketProtocol = Src->SocketProtocol;
  S->CSAlgo = Src->CSAlgo;
  S->CreateTime = Src->CreateTime;
  S->ProcessTime = Src->ProcessTime;
  S->SendTime = Src->SendTime;
  S->RequestTime = Src->RequestTime;
  S->DoEncrypt = Src->DoEncrypt;
  S->Accepted = Src->Accepted;
  S->Processed = Src->Processed;
  S->TimeStampIsOptional = Src->TimeStampIsOptional;
  S->Flags = Src->Flags;
  // A full copy holds its own descriptor, so closing one leaves the other open; the client
  // count stays with the original, which leaves it when it is disconnected. A reply's copy
  // takes both over at the end.
  bmunset(&S->Flags, ksftIncomingClient);
  S->sd = (Src->sd >= 0 && !ReplyOnly) ? fcntl(Src->sd, F_DUPFD_CLOEXEC, 0) : -1;

  KUStrCpy(S->Name, Src->Name, sizeof(S->Name));
  KUStrCpy(S->Label, Src->Label, sizeof(S->Label));
  KUStrCpy(S->Host, Src->Host, sizeof(S->Host));
  KUStrCpy(S->RemoteHost, Src->RemoteHost, sizeof(S->RemoteHost));
  S->CSKey = Src->CSKey;

  int RC = SUCCESS;
  if (__KSUDupString(&S->URI, Src->URI) == FAILURE || __KSUDupString(&S->RID, Src->RID) == FAILURE ||
      __KSUDupString(&S->Forward, Src->Forward) == FAILURE ||
      __KSUDupString(&S->LogFile, Src->LogFile) == FAILURE ||
      __KSUDupString(&S->SMsg, Src->SMsg) == FAILURE ||
      __KSUDupString(&S->ClientName, Src->ClientName) == FAILURE ||
      __KSUDupString(&S->SData, Src->SData) == FAILURE)
    RC = FAILURE;

  if (ReplyOnly)
    S->RBufSize = 0;
  if (RC == SUCCESS && !ReplyOnly && Src->RBuffer != nullptr) {
    // The payload may hold NUL bytes: copy all of it.
    long Len = (Src->RBufSize > 0) ? Src->RBufSize : static_cast<long>(strlen(Src->RBuffer));
    S->RBuffer = static_cast<char *>(KUMalloc(static_cast<int>(Len + 1)));
    if (S->RBuffer == nullptr)
      RC = FAILURE;
    else {
      memcpy(S->RBuffer, Src->RBuffer, Len);
      S->RBuffer[Len] = '\0';
    }
  }
  S->RPtr = nullptr;

  if (RC == SUCCESS && Src->SBIsDynamic == TRUE && Src->SBuffer != nullptr) {
    long Len = (Src->SBufSize > 0) ? Src->SBufSize : static_cast<long>(strlen(Src->SBuffer));
    S->SBuffer = static_cast<char *>(KUMalloc(static_cast<int>(Len + 1)));
    if (S->SBuffer == nullptr)
      RC = FAILURE;
    else {
      memcpy(S->SBuffer, Src->SBuffer, Len);
      S->SBuffer[Len] = '\0';
    }
  } else {
    S->SBuffer = nullptr;
    S->SBIsDynamic = FALSE;
    S->SBufSize = 0;
  }
  S->SPtr = nullptr;

  if (RC == SUCCESS &&
      ((!ReplyOnly && Src->RE != nullptr && KXMLDupE(Src->RE, &S->RE) == FAILURE) ||
       (!ReplyOnly && Src->RDE != nullptr && KXMLDupE(Src->RDE, &S->RDE) == FAILURE) ||
       (Src->SE != nullptr && KXMLDupE(Src->SE, &S->SE) == FAILURE) ||
       (!ReplyOnly && Src->SDE != nullptr && KXMLDupE(Src->SDE, &S->SDE) == FAILURE)))
    RC = FAILURE;

  if (RC == FAILURE) {
    // URI, SData and SDE are not released by KSUFree; the copy owns its duplicates.
    KUFree(&S->URI);
    KUFree(&S->SData);
    KXMLDestroyE(&S->SDE);
    KSUFree(S);
    KUFree(&S);
    return FAILURE;
  }

  if (ReplyOnly) {
    S->SDE = Src->SDE;
    Src->SDE = nullptr;
    __KSUMoveConnection(S, Src); // the connection goes with the reply
  }
  *Dst = S;
  return SUCCESS;
}

int KSUTakeConnection(ksocket_t **Dst, ksocket_t *Src)
{
  if (Dst == nullptr || Src == nullptr)
    return FAILURE;
  ksocket_t *S = nullptr;
  if (KSUCreate(&S) == FAILURE)
    return FAILURE;
  S->RemotePort = Src->RemotePort;
  S->SIndex = Src->SIndex;
  S->StatusCode = Src->StatusCode;
  S->WireProtocol = Src->WireProtocol;
  S->SocketProtocol = Src->SocketProtocol;
  S->Flags = Src->Flags;
  KUStrCpy(S->RemoteHost, Src->RemoteHost, sizeof(S->RemoteHost));
  __KSUMoveConnection(S, Src);
  *Dst = S;
  return SUCCESS;
}

int KSUDup(ksocket_t **Dst, const ksocket_t *Src)
{
  // Src is only read: the copy takes its own duplicates.
  return __KSUDup(Dst, const_cast<ksocket_t *>(Src), false);
}

int KSUDupReply(ksocket_t **Dst, ksocket_t *Src)
{
  return __KSUDup(Dst, Src, true);
}

// -- client connections

int KSUClientCountAdd(ksocket_t *C, int MaxClients, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (C == nullptr)
    return FAILURE;

  pthread_mutex_lock(&KSUClientCountMutex);
  if (MaxClients > 0 && KSUClientCount >= MaxClients) {
    pthread_mutex_unlock(&KSUClientCountMutex);
    KLOG(1, fSOCK, klALERT, "client count %d reached the limit %d - refusing client on sd %d\n",
         MaxClients, MaxClients, C->sd);
    return KUEMsgFail(EMsg,
                     "ERROR:    Kuvo reached its maximum number of concurrent client "
                     "connections %d. (CLIENTMAXCONNECTIONS)\n",
                     MaxClients);
  }
  KSUClientCount++;
  pthread_mutex_unlock(&KSUClientCountMutex);

  bmset(&C->Flags, ksftIncomingClient);
  return SUCCESS;
}

int KSUAdmitClient(ksocket_t *C, int MaxClients, long TimeLimit)
{
  char Reply[KMAX_LINE];
  if (C == nullptr)
    return FAILURE;
  if (KSUClientCountAdd(C, MaxClients, Reply) == SUCCESS)
    return SUCCESS;

  // The client waits for an answer in the form it asked in: give it the refusal.
  char EMsg[KMAX_LINE];
  if (C->WireProtocol == kwpS32) {
    C->StatusCode = ksfETooBusy;
    KUStrDup(&C->SMsg, Reply);
    C->SPtr = Reply;
    KSUSendData(C, TimeLimit, FALSE, TRUE, nullptr, EMsg);
  } else {
    if (C->SBIsDynamic == TRUE)
      KUFree(&C->SBuffer);
    C->SBIsDynamic = FALSE;
    C->SBuffer = Reply;
    C->SBufSize = static_cast<long>(strlen(Reply));
    KXMLDestroyE(&C->SE);
    KSUSendData(C, TimeLimit, FALSE, TRUE, nullptr, EMsg);
  }
  C->SPtr = nullptr;
  C->SBuffer = nullptr;
  KSUFree(C);
  return FAILURE;
}

int KSUGetClientCount()
{
  pthread_mutex_lock(&KSUClientCountMutex);
  int Count = KSUClientCount;
  pthread_mutex_unlock(&KSUClientCountMutex);
  return Count;
}
