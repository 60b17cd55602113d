// Interface to the operating system: identities, effective-uid switching, host names,
// syslog reporting and directories.
#include "KOS.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "KLog.h"
#include "KMessages.h"
#include "KUEnv.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "kuvo-global.h"

#define KOS_MAX_HOSTNAME 64       // host names handled here: 63 characters and the NUL
#define KOS_SYSLOG_BUFSIZE 65536  // one syslog message at most
#define KOS_DEFAULT_DIRMODE 0755
#define KOS_ALIAS_UNRESOLVABLE 2UL // ServerAliasAddr of an alias that does not resolve

pthread_mutex_t EUIDMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<kbool_t *> KGUSyslogActive{nullptr};

// TRUE in the thread that switched the effective user id away from KSched.UID and so holds
// EUIDMutex.
static thread_local bool __HoldsEUIDMutex = false;

static void __KOSSystemOpen(const char *Ident, int Option, int Facility)
{
  openlog(Ident, Option, Facility);
}

static void __KOSSystemSend(int Priority, const char *Text)
{
  syslog(Priority, "%s", Text);
}

static std::atomic<void (*)(const char *, int, int)> __SyslogOpen{__KOSSystemOpen};
static std::atomic<void (*)(int, const char *)> __SyslogSend{__KOSSystemSend};

const char *KOSErrText(int Err)
{
  const char *T = strerrordesc_np(Err);
  return (T != nullptr) ? T : "unknown error";
}

// -- identities

// Forks so far: a child's thread (a copy of the forking one) asks its own id again instead
// of keeping its parent's.
static std::atomic<unsigned> __KOSForks{0};
[[maybe_unused]] static const int __KOSForkCount =
    pthread_atfork(nullptr, nullptr, [] { __KOSForks.fetch_add(1, std::memory_order_relaxed); });

int KUGetThreadID()
{
  // Asked once per thread (and once again after a fork): callers ask on every cache lock.
  thread_local int Tid = 0;
  thread_local unsigned Forks = 0;
  const unsigned Now = __KOSForks.load(std::memory_order_relaxed);
  if (Tid == 0 || Forks != Now) {
    Tid = static_cast<int>(syscall(SYS_gettid));
    Forks = Now;
  }
  return Tid;
}

int KOSGetEUID()
{
  return static_cast<int>(geteuid());
}

int KOSGetUID()
{
  return static_cast<int>(getuid());
}

int KOSGetGID()
{
  return static_cast<int>(getgid());
}

int KOSGetPID()
{
  return static_cast<int>(getpid());
}

int KOSSetUID(int UID)
{
  if (UID == KOSGetEUID())
    return 0;
  return setuid(static_cast<uid_t>(UID));
}

int KOSSetEUID(int UID)
{
  if (UID == -1)
    return 0;

  if (__HoldsEUIDMutex) {
    // This thread runs the process under another identity already; it alone may change it.
    if (UID == KOSGetEUID())
      return 0;
    int RC = seteuid(static_cast<uid_t>(UID));
    if (RC == 0 && UID == KSched.UID) {
      __HoldsEUIDMutex = false;
      KUMutexUnlock(&EUIDMutex);
    }
    return RC;
  }

  // Waits for any other thread's switch to end, so that the identity seen below is the
  // server's own and stays so while this thread decides.
  if (KUMutexLock(&EUIDMutex) == FAILURE)
    return -1;

  if (UID == KOSGetEUID()) {
    KUMutexUnlock(&EUIDMutex);
    return 0;
  }

  int RC = seteuid(static_cast<uid_t>(UID));
  if (RC == 0 && UID != KSched.UID) {
    __HoldsEUIDMutex = true; // released by the switch back
    return 0;
  }
  KUMutexUnlock(&EUIDMutex);
  return RC;
}

int KOSSetGID(int GID)
{
  if (GID == -1 || GID == KOSGetGID())
    return 0;
  return setgid(static_cast<gid_t>(GID));
}

// -- host names

static void __KOSDotted(uint32_t HostOrderAddr, char *Buf, int BufSize)
{
  snprintf(Buf, static_cast<size_t>(BufSize), "%u.%u.%u.%u", (HostOrderAddr >> 24) & 0xffU,
           (HostOrderAddr >> 16) & 0xffU, (HostOrderAddr >> 8) & 0xffU, HostOrderAddr & 0xffU);
}

// Names of addresses looked up lately: a server answers many connections of the same hosts,
// and a lookup per connection costs the accepting thread a resolver pass (files, and DNS
// that may wait for seconds). A name is kept KOS_HOSTNAME_TTL seconds, a failed lookup
// KOS_HOSTNAME_FAIL_TTL; the table starts afresh when full.
#define KOS_HOSTNAME_TTL 60
#define KOS_HOSTNAME_FAIL_TTL 10
#define KOS_HOSTNAME_CACHE 1024

namespace {
struct koshostname_t {
  char Name[KOS_MAX_HOSTNAME];
  int RC;          // SUCCESS, or FAILURE with the dotted address in Name
  long long Until; // monotonic seconds after which the entry is stale
};
std::mutex &__KOSHostMutex = *new std::mutex;
std::unordered_map<uint32_t, koshostname_t> &__KOSHostNames =
    *new std::unordered_map<uint32_t, koshostname_t>; // __KOSHostMutex
std::atomic<long> __KOSHostLookups{0};
} // namespace

static long long __KOSMonoSeconds()
{
  timespec T;
  clock_gettime(CLOCK_MONOTONIC, &T);
  return static_cast<long long>(T.tv_sec);
}

void KOSHostCacheReset()
{
  std::scoped_lock L(__KOSHostMutex);
  __KOSHostNames.clear();
  __KOSHostLookups = 0;
}

long KOSHostLookups()
{
  return __KOSHostLookups.load();
}

int KOSGetHostByAddr(const sockaddr_in *S, char *HostName)
{
  if (S == nullptr)
    return FAILURE;
  if (HostName == nullptr)
    return SUCCESS;

  bool Cacheable = (S->sin_family == AF_INET);
  uint32_t Key = S->sin_addr.s_addr;
  long long Now = __KOSMonoSeconds();
  if (Cacheable) {
    std::scoped_lock L(__KOSHostMutex);
    auto It = __KOSHostNames.find(Key);
    if (It != __KOSHostNames.end() && Now < It->second.Until) {
      KUStrCpy(HostName, It->second.Name, KOS_MAX_HOSTNAME);
      if (It->second.RC == SUCCESS)
        KLOGEVENT(KWM_SERVICE_REQUEST_FROM_HOST, HostName);
      return It->second.RC;
    }
  }

  __KOSHostLookups++;
  char Name[NI_MAXHOST];
  int RC = getnameinfo(reinterpret_cast<const sockaddr *>(S), sizeof(sockaddr_in), Name,
                       sizeof(Name), nullptr, 0, 0);
  int Result = SUCCESS;
  if (RC == 0 && KUStrCpy(HostName, Name, KOS_MAX_HOSTNAME) == SUCCESS) {
    KLOGEVENT(KWM_SERVICE_REQUEST_FROM_HOST, HostName);
  } else {
    // A name too long for the 64-byte buffer would be cut into another host's name: the
    // dotted address stands in for it as for a failed lookup.
    const char *Text = (RC != 0) ? gai_strerror(RC) : "host name too long";
    KLOGEVENT(KWM_GET_HOSTNAME_CLIENT, RC, (Text != nullptr) ? Text : "unknown error");
    __KOSDotted(ntohl(S->sin_addr.s_addr), HostName, KOS_MAX_HOSTNAME);
    Result = FAILURE;
  }

  if (Cacheable) {
    std::scoped_lock L(__KOSHostMutex);
    if (__KOSHostNames.size() >= KOS_HOSTNAME_CACHE)
      __KOSHostNames.clear();
    koshostname_t &E = __KOSHostNames[Key];
    KUStrCpy(E.Name, HostName, sizeof(E.Name));
    E.RC = Result;
    E.Until = Now + ((Result == SUCCESS) ? KOS_HOSTNAME_TTL : KOS_HOSTNAME_FAIL_TTL);
  }
  return Result;
}

int KOSGetHostName(const char *HostName, char *FullHostName, unsigned long *Address,
                   kbool_t Silent)
{
  if (Address != nullptr)
    *Address = 0;

  char Name[256];
  if (HostName != nullptr && HostName[0] != '\0') {
    if (strlen(HostName) >= KOS_MAX_HOSTNAME) {
      // Cutting the name would resolve a different host.
      if (Silent != TRUE)
        KLOGEVENT(KWM_CANNOT_RESOLVE_IP_FROM_HOSTNAME, HostName, EAI_NONAME, "name too long");
      return FAILURE;
    }
    KUStrCpy(Name, HostName, sizeof(Name));
  } else if (gethostname(Name, sizeof(Name)) != 0) {
    int E = errno;
    if (Silent != TRUE)
      KLOGEVENT(KWM_CANNOT_GET_HOSTNAME, E, KOSErrText(E));
    return FAILURE;
  } else {
    Name[sizeof(Name) - 1] = '\0';
  }

  addrinfo Hints{};
  Hints.ai_family = AF_INET; // the address is stored as a 32-bit IPv4 value
  Hints.ai_flags = AI_CANONNAME;
  addrinfo *Res = nullptr;
  int RC = getaddrinfo(Name, nullptr, &Hints, &Res);
  if (RC != 0 || Res == nullptr) {
    if (Silent != TRUE) {
      const char *Text = gai_strerror(RC);
      KLOGEVENT(KWM_CANNOT_RESOLVE_IP_FROM_HOSTNAME, Name, RC,
                (Text != nullptr && Text[0] != '\0') ? Text : "unknown error");
    }
    if (Res != nullptr)
      freeaddrinfo(Res);
    return FAILURE;
  }

  const sockaddr_in *SA = reinterpret_cast<const sockaddr_in *>(Res->ai_addr);
  if (Address != nullptr)
    *Address = ntohl(SA->sin_addr.s_addr);

  // The canonical name of the forward lookup, not a reverse lookup of the address: a host
  // whose name maps to a loopback address would otherwise be named after that address's
  // first alias ("localhost"), and so would a canonical name taken from such a line.
  if (FullHostName != nullptr) {
    const char *Canon = Res->ai_canonname;
    bool Usable = Canon != nullptr && Canon[0] != '\0' &&
                  (strncmp(Canon, "localhost", 9) != 0 || strncmp(Name, "localhost", 9) == 0);
    KUStrCpy(FullHostName, Usable ? Canon : Name, KOS_MAX_HOSTNAME);
  }
  freeaddrinfo(Res);
  return SUCCESS;
}

int KOSLocalHostInit(kbool_t Silent)
{
  char Full[KOS_MAX_HOSTNAME] = "";
  unsigned long Addr = 0;

  if (KOSGetHostName(nullptr, Full, &Addr, Silent) == SUCCESS) {
    KUStrCpy(KSched.LocalHost, Full, sizeof(KSched.LocalHost));
    KSched.LocalAddr = Addr;
    return SUCCESS;
  }

  // Nothing that follows can be matched by address; names and aliases still work, and the
  // own name is kept so that the resolver is not asked again on every test.
  char Own[256];
  if (gethostname(Own, sizeof(Own)) == 0) {
    Own[sizeof(Own) - 1] = '\0';
    KUStrCpy(KSched.LocalHost, Own, KOS_MAX_HOSTNAME);
  }
  KSched.LocalAddr = 0;
  KLOG(1, fSOCK, klERROR, "cannot determine local hostname - node is misconfigured\n");
  return FAILURE;
}

kbool_t KOSHostIsLocal(const char *HostName, kbool_t Silent)
{
  if (HostName == nullptr || HostName[0] == '\0')
    return FALSE;

  if (KSched.LocalHost[0] == '\0')
    KOSLocalHostInit(Silent);

  if (KSched.LocalHost[0] != '\0' && strcasecmp(HostName, KSched.LocalHost) == 0)
    return TRUE;

  unsigned long Addr = 0;
  if (KOSGetHostName(HostName, nullptr, &Addr, Silent) == SUCCESS) {
    if (KSched.LocalAddr != 0 && Addr == KSched.LocalAddr)
      return TRUE;
  } else {
    Addr = 0;
  }

  for (int i = 0; i < KMAX_SERVERALIAS && KSched.ServerAlias[i][0] != '\0'; i++) {
    if (strcasecmp(HostName, KSched.ServerAlias[i]) == 0)
      return TRUE;
    if (KSched.ServerAliasAddr[i] == 0) {
      unsigned long AliasAddr = 0;
      if (KOSGetHostName(KSched.ServerAlias[i], nullptr, &AliasAddr, TRUE) == SUCCESS &&
          AliasAddr != 0)
        KSched.ServerAliasAddr[i] = AliasAddr;
      else
        KSched.ServerAliasAddr[i] = KOS_ALIAS_UNRESOLVABLE;
    }
    if (Addr != 0 && Addr == KSched.ServerAliasAddr[i])
      return TRUE;
  }
  return FALSE;
}

int KUGetIPAddr(const char *HostName, char **IPAddr)
{
  if (HostName == nullptr || IPAddr == nullptr)
    return FAILURE;
  *IPAddr = nullptr;

  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  addrinfo *Res = nullptr;
  if (getaddrinfo(HostName, nullptr, &Hints, &Res) != 0 || Res == nullptr) {
    if (Res != nullptr)
      freeaddrinfo(Res);
    return FAILURE;
  }

  char Text[INET_ADDRSTRLEN];
  const sockaddr_in *SA = reinterpret_cast<const sockaddr_in *>(Res->ai_addr);
  const char *Ok = inet_ntop(AF_INET, &SA->sin_addr, Text, sizeof(Text));
  freeaddrinfo(Res);
  if (Ok == nullptr)
    return FAILURE;
  return KUStrDup(IPAddr, Text);
}

// -- syslog

void KOSSetSyslogSeam(const kossyslogseam_t *Seam)
{
  __SyslogOpen.store((Seam != nullptr && Seam->Open != nullptr) ? Seam->Open : __KOSSystemOpen);
  __SyslogSend.store((Seam != nullptr && Seam->Send != nullptr) ? Seam->Send : __KOSSystemSend);
}

void KOSSyslogReset()
{
  KGUSyslogActive.store(nullptr);
  KOSSetSyslogSeam(nullptr);
}

int KOSSyslogInit(ksched_t *S)
{
  if (S == nullptr)
    return FAILURE;

  KGUSyslogActive.store(&S->SyslogActive);
  if (S->UseSyslog != TRUE)
    return SUCCESS;

  int Facility = (S->SyslogFacility != 0) ? S->SyslogFacility : LOG_DAEMON;
  __SyslogOpen.load()("kuvo", LOG_PID | LOG_NDELAY, Facility);
  S->SyslogActive = TRUE;
  if (S->Mode == ksmNormal)
    KOSSyslog(LOG_INFO, "%s initialized", "kuvo");
  return SUCCESS;
}

int KOSSyslog(int Priority, const char *Format, ...)
{
  kbool_t *Active = KGUSyslogActive.load();
  if (Active == nullptr || *Active != TRUE)
    return SUCCESS;
  if (Format == nullptr)
    return FAILURE;

  // Grown on a thread's first use: a thread-local array would be zeroed at every thread's
  // (and every program's) start.
  static thread_local std::vector<char> Buf;
  if (Buf.empty())
    Buf.resize(KOS_SYSLOG_BUFSIZE);
  va_list Args;
  va_start(Args, Format);
  int N = vsnprintf(Buf.data(), Buf.size(), Format, Args);
  va_end(Args);
  if (N < 0)
    return FAILURE;

  __SyslogSend.load()(Priority, Buf.data());
  return SUCCESS;
}

// -- directories

int KOMkDir(const char *PathName, int Mode)
{
  if (PathName == nullptr || PathName[0] == '\0')
    return FAILURE;
  if (Mode <= 0)
    Mode = KOS_DEFAULT_DIRMODE;

  if (mkdir(PathName, static_cast<mode_t>(Mode)) == 0)
    return SUCCESS;

  int E = errno;
  KLOG(5, fSOCK, klTRACE2, "cannot mkdir '%s' errno: %d (%s)\n", PathName, E, KOSErrText(E));
  return FAILURE;
}

kbool_t KUFileExists(const char *FileName)
{
  if (FileName == nullptr || FileName[0] == '\0')
    return FALSE;
  return (access(FileName, F_OK) == 0) ? TRUE : FALSE;
}

int KOChangeDir(const char *Dir, kuenv_t *EP, kbool_t CheckEnvVar)
{
  char Target[KMAX_LINE];

  if (Dir != nullptr && Dir[0] != '\0') {
    if (CheckEnvVar == TRUE) {
      if (KUInsertEnvVar(Dir, EP, Target) == nullptr)
        return FAILURE; // a cut path would be some other directory
    } else if (KUStrCpy(Target, Dir, sizeof(Target)) == FAILURE) {
      return FAILURE;
    }
  } else {
    const char *Home = (EP != nullptr) ? KUEnvGetVal(EP, "HOME") : KUFindEnv("HOME", nullptr);
    if (Home == nullptr || Home[0] == '\0')
      return SUCCESS;
    if (KUStrCpy(Target, Home, sizeof(Target)) == FAILURE)
      return FAILURE;
  }

  if (chdir(Target) != 0) {
    int E = errno;
    KLOGEVENT(KWM_CHANGE_DIR_FAILURE, Target, E, KOSErrText(E));
    return FAILURE;
  }
  return SUCCESS;
}

const char *KUGetHomeDir()
{
  const char *Dir = getenv("KUVOHOMEDIR");
  return (Dir != nullptr && Dir[0] != '\0') ? Dir : "/opt/kuvo";
}
