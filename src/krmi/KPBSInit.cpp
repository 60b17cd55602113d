// The PBS-family driver's initialisation: the connection to the server with its fall-backs,
// the server attributes and version, and the scheduler event port.
//
// Each connection attempt (__kpbsconnect_t) is an exchange: the handle passes to the manager
// only in time, and a late connection is closed. The server-attribute query
// (KPBSFetchServerList) is one too: past the limit the initialisation goes on without the list
// and closes the connection, so the next load initialises again. Ping has no exchange (it
// reads the manager's record).
#include "KPBS.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KEvent.h"
#include "KClass.h"
#include "KFU.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KPBSAPI.h"
#include "KUStr.h"
#include "KRM.h"
#include "KRMAttr.h"
#include "KRMFunc.h"
#include "KSU.h"
#include "KUKey.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The environment the library reads is written only before the first initialisation ends
// (start-up, before the server's other threads run); later changes are logged, not applied.
static std::atomic<bool> __KPBSEnvSettled{false};
// The server's job counter is raised once per process.
static std::atomic<bool> __KPBSJobNumberRaised{false};
// Set while KPBSInitialize runs on this thread: the attribute query must not re-initialise.
static thread_local bool __KPBSInInit = false;
// Scheduler clock (ms) of the last event held back by a minimum event interval; 0 = none.
// Main thread only.
static long __KPBSPrevEventMS = 0;

void __KPBSInitReset()
{
  __KPBSEnvSettled = false;
  __KPBSJobNumberRaised = false;
  __KPBSPrevEventMS = 0;
}

// Puts Value into the environment variable Name unless it holds it already. After start-up
// the environment is not written: false, with a log line, when the value differs.
static bool __KPBSSetEnv(const char *Name, const std::string &Value)
{
  const char *Cur = getenv(Name);
  if (Cur != nullptr && Value == Cur)
    return true;
  if (__KPBSEnvSettled) {
    KLOG(1, fPBS, klWARNING, "%s would change to '%s' - the server must be restarted to use it\n",
         Name, Value.c_str());
    return false;
  }
  setenv(Name, Value.c_str(), 1);
  return true;
}

static bool __KPBSIsFile(const std::string &Path)
{
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// The directory holding pbs_iff: the fixed list first, then the configured search path with
// SBinDir as home. "" when none holds it.
static std::string __KPBSFindIffDir(const krm_t *R)
{
  for (const std::string &D : KPBSIffDirs)
    if (!D.empty() && __KPBSIsFile(D + "/pbs_iff"))
      return D;
  char Found[KMAX_LINE] = "";
  if (KFUGetFullPath("pbs_iff", KUGetPathList(), R->PBS.SBinDir.c_str(), nullptr, TRUE, Found,
                     sizeof(Found)) == SUCCESS &&
      Found[0] == '/') {
    std::string F = Found;
    const size_t Slash = F.rfind('/');
    return (Slash == 0) ? std::string("/") : F.substr(0, Slash);
  }
  return "";
}

// The library's error number of this thread's last connection attempt.
static thread_local int __KPBSConnectErrno = 0;

// A connection attempt as an exchange of its own: where the manager runs driver calls on
// threads it runs on one under the time limit; a connection made after the limit is closed
// by the exchange, with a log line.
struct __kpbsconnect_t : krmdrivercall_t {
  kpbsapi_t API{};
  std::string Server, RMName;
  int SD = -1;
  int Errno = 0;
  int Run() override
  {
    std::string S = Server;
    SD = (API.pbs_connect != nullptr) ? API.pbs_connect(S.data()) : -1;
    Errno = KPBSErrno(&API);
    return SUCCESS;
  }
  void Dropped(int) override
  {
    if (SD >= 0 && API.pbs_disconnect != nullptr)
      API.pbs_disconnect(SD);
    KLOG(3, fPBS, klWARNING, "late answer of RM '%s' to connect dropped (%s)\n", RMName.c_str(),
         (SD >= 0) ? "connection closed" : "no connection made");
  }
};

// Connects R's driver to Server: on this thread, or detached under R's time limit where R
// runs driver calls on threads. The handle (negative on failure, the reason in
// __KPBSConnectErrno: the library's, ETIMEDOUT past the limit, ENOMEM without a thread).
static int __KPBSConnect(krm_t *R, const std::string &Server)
{
  auto X = std::make_shared<__kpbsconnect_t>();
  X->API = KPBSAPI;
  X->Server = Server;
  X->RMName = R->Name;
  X->Owns = true; // copies only; a late connection is closed by the exchange
  KStatusCodeEnum RunSC = kscNoError;
  if (KRMDriverRun(R, X, &RunSC) != SUCCESS) {
    __KPBSConnectErrno = (RunSC == kscTimeout) ? ETIMEDOUT : ENOMEM;
    return -1;
  }
  __KPBSConnectErrno = X->Errno;
  return X->SD;
}

static int __KPBSErrno() { return __KPBSConnectErrno; }

// The one-time part of initialisation.
static void __KPBSInitOnce(krm_t *R)
{
  KPBSSetServerSD(R, -1);
  R->PBS.SchedS.sd = -1;
  if (KSched.DefaultComputeNodeRM == nullptr)
    KSched.DefaultComputeNodeRM = R;
  if (R->P[0].TimeoutInUSec != 0) {
    const long Secs = static_cast<long>(R->P[0].TimeoutInUSec / 1000000);
    if (!__KPBSEnvSettled && KPBSAPI.pbs_tcp_timeout != nullptr)
      *KPBSAPI.pbs_tcp_timeout = Secs;
    __KPBSSetEnv("PBSAPITIMEOUT", std::to_string(Secs));
  }
  if (R->DefaultQMHost[0] == '\0') {
    const char *D = KPBSAPI.pbs_default();
    if (D != nullptr)
      KUStrCpy(R->DefaultQMHost, D, sizeof(R->DefaultQMHost));
  }
  bmset(&R->IFlags, krmifNoTaskOrdering);
  R->AuthType = krmapOther;
  R->PBS.IgnNCPUs = (getenv("KUVOIGNNCPUS") != nullptr) ? TRUE : FALSE;
  R->PBS.DisableStartAPI = (getenv("KUVODISABLESTARTAPI") != nullptr) ? TRUE : FALSE;
  R->ResourceUpdateIteration = -1;
  R->WorkloadUpdateIteration = -1;
  R->PBS.SIteration = -1;
  R->PBS.QIteration = -1;
  R->PBS.JobFullReportTime = 45;
  R->PBS.IsInitialized = TRUE;
}

// The message of a failed connection to Server (pbs_errno Code; IffMissing: pbs_iff could
// not be located).
static std::string __KPBSConnectMessage(const krm_t *R, const std::string &Server, int Code,
                                        bool IffMissing, const char *Text)
{
  char Buf[KMAX_LINE];
  if (Code == KPBSE_PERM && IffMissing)
    snprintf(Buf, sizeof(Buf),
             "cannot connect to PBS server '%s' (set 'RMCFG[%s] SBINDIR=<dir>' to point to pbs_iff",
             Server.c_str(), R->Name);
  else if (Code == KPBSE_NOSERVER)
    snprintf(Buf, sizeof(Buf),
             "cannot connect to PBS server '%s' (set 'RMCFG[%s] SERVER=host:port' for pbs_server",
             Server.c_str(), R->Name);
  else if (Code == ECONNREFUSED)
    snprintf(Buf, sizeof(Buf), "cannot connect to PBS server '%s' (pbs_server may not be running)",
             Server.c_str());
  else
    snprintf(Buf, sizeof(Buf), "cannot connect to PBS server '%s' (pbs_errno=%d, '%s')\n",
             Server.c_str(), Code, Text);
  return Buf;
}

// The connection attempts with their fall-backs; the handle (negative on failure). Server
// may become the scheduler's own host. *IffMissing: pbs_iff was sought and not found.
static int __KPBSConnectWithFallBacks(krm_t *R, std::string &Server, bool *IffMissing,
                                      char *EMsg)
{
  *IffMissing = false;
  int SD = __KPBSConnect(R, Server);
  if (SD >= 0)
    return SD;
  if (__KPBSErrno() == KPBSE_NOSERVER && Server.empty()) {
    const std::string Own = KSched.ServerHost;
    SD = __KPBSConnect(R, Own);
    if (SD > 0 || __KPBSErrno() != KPBSE_NOSERVER) {
      KUStrCpy(R->P[0].HostName, Own.c_str(), sizeof(R->P[0].HostName));
      Server = Own;
    }
    if (SD > 0)
      return SD;
    SD = -1;
  }
  if (__KPBSErrno() != KPBSE_PERM)
    return SD;
  if (R->PBS.SBinDir.empty()) {
    if (__KPBSIsFile(KPBSIffPath))
      return SD;
    const std::string Dir = __KPBSFindIffDir(R);
    if (Dir.empty()) {
      *IffMissing = true;
      return SD;
    }
    if (!__KPBSSetEnv("PBSBINDIR", Dir))
      return SD;
    SD = __KPBSConnect(R, Server);
    if (SD > 0) {
      R->PBS.SBinDir = Dir;
      return SD;
    }
    return -1;
  }
  if (!__KPBSIsFile(R->PBS.SBinDir + "/pbs_iff")) {
    KLOGEVENT(KWM_INVALID_PBS_SBINDIR, R->PBS.SBinDir.c_str());
    KMBAdd(&R->MB, "invalid SBINDIR specified", nullptr, kmbtOther, 0, 0, nullptr);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "Invalid SBINDIR specified\n", KMAX_LINE);
  }
  return SD;
}

std::string KPBSServerName(const krm_t *R)
{
  if (R->P[0].Port <= 0)
    return R->P[0].HostName;
  return std::string((R->P[0].HostName[0] != '\0') ? R->P[0].HostName : KSched.ServerHost) + ":" +
         std::to_string(R->P[0].Port);
}

int KPBSInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fPBS, klTRACE1, "%s(%s,EMsg,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || KPBSAPI.pbs_connect == nullptr)
    return FAILURE;

  if (R->Type == krmtPBS) {
    R->P[0].Type = kpstQM;
    bmset(&R->RTypes, krmrtCompute);
  }
  std::string Server = KPBSServerName(R);
  R->ND.R = R;

  // Always the query mutex before the connection mutex (the data load holds the first when
  // it re-initialises). A load in flight on its own thread owns the connection: it is not
  // waited for, and re-initialises itself when its connection is gone.
  std::unique_lock<std::recursive_mutex> QLock;
  if (!KPBSLockForStep(R, QLock)) {
    KLOG(3, fPBS, klWARNING, "data load of RM '%s' still running - initialisation left\n",
         R->Name);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "data load still running", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscPending;
    return FAILURE;
  }
  std::lock_guard<krecmutex_t> SLock(R->PBS.SchedSDMutex);
  const bool WasInInit = __KPBSInInit;
  __KPBSInInit = true;
  struct __Restore {
    bool V;
    ~__Restore()
    {
      __KPBSInInit = V;
      __KPBSEnvSettled = true;
    }
  } Restore{WasInInit};

  if (R->PBS.IsInitialized == TRUE) {
    KPBSClose(&R->PBS.ServerSD);
    if (R->PBS.SchedS.sd >= 0)
      KSUClose(&R->PBS.SchedS);
    R->PBS.SchedS.sd = -1;
  } else {
    __KPBSInitOnce(R);
  }
  if (!R->PBS.SBinDir.empty())
    __KPBSSetEnv("PBSBINDIR", R->PBS.SBinDir);
  const char *Async = getenv("KUVOASYNCSTARTTIME");
  if (Async != nullptr)
    R->PBS.MaxASyncJobStartTime = KUTimeFromString(Async);

  bool IffMissing = false;
  char IffEMsg[KMAX_LINE] = "";
  const int SD = __KPBSConnectWithFallBacks(R, Server, &IffMissing, IffEMsg);
  if (SD < 0) {
    const int Code = __KPBSErrno();
    const char *Text = nullptr;
    if (Code > 14999)
      Text = KPBSAPI.pbse_to_txt(Code);
    else
      Text = strerror(Code);
    if (Text == nullptr)
      Text = "N/A";
    const std::string SDText = std::to_string(SD), CodeText = std::to_string(Code);
    KLOGEVENT(KWM_UNABLE_TO_CONNECT_PBS_SRVR, Server.c_str(), SDText.c_str(), CodeText.c_str(),
              Text);
    const std::string Msg = __KPBSConnectMessage(R, Server, Code, IffMissing, Text);
    KMBAdd(&R->MB, Msg.c_str(), nullptr, kmbtOther, 0, 0, nullptr);
    if (EMsg != nullptr) {
      // An invalid SBINDIR says so first; the connection message follows.
      std::string Out = std::string(IffEMsg) + Msg;
      KUStrCpy(EMsg, Out.c_str(), KMAX_LINE);
    }
    KRMSetState(R, krmsDown);
    return FAILURE;
  }

  KSysRecordEvent(kxoRM, R->Name, krelRMUp, nullptr, nullptr, nullptr, FALSE);
  KPBSSetServerSD(R, SD);
  R->PBS.ServerSDTimeStamp = KUSchedClock();
  R->UpdateIteration = -1;
  R->InitIteration = KSched.Iteration;
  R->FailIteration = -1;
  R->FailCount = 0;
  if (R->SubmitCmd == nullptr)
    KUStrDup(&R->SubmitCmd, "qsub");
  __KPBSActivateEPort(R);
  R->PBS.PBS5IsEnabled = FALSE;
  R->PBS.S3IsEnabled = TRUE;
  __KPBSSystemQuery(R);
  R->PBS.NoNN = TRUE;
  KRMSetState(R, krmsActive);

  if (bmisset(&KSched.Flags, kschedfAllowMultiCompute) && !__KPBSJobNumberRaised) {
    char SEMsg[KMAX_LINE] = "";
    if (KPBSSystemModify(R, "system:incr", "next_job_number", TRUE, "1000000", kfmNONE, SEMsg,
                         nullptr) == FAILURE) {
      if (EMsg != nullptr)
        KUStrCpy(EMsg, SEMsg, KMAX_LINE);
      return FAILURE;
    }
    __KPBSJobNumberRaised = true;
  }
  const std::string PortText = std::to_string(R->P[0].Port), SDText = std::to_string(SD);
  KLOGEVENT(KWM_PBS_SERVER_CONNECT, R->P[0].HostName, PortText.c_str(), SDText.c_str());
  return SUCCESS;
}

// -- server attributes

// The leading decimal number of Value as an int, 0 when there is none; out of range counts
// as none.
static int __KPBSInt(const char *Value, int Default)
{
  if (Value == nullptr)
    return Default;
  char *End = nullptr;
  errno = 0;
  const long long V = strtoll(Value, &End, 10);
  if (End == Value)
    return 0;
  if (errno == ERANGE || V > INT_MAX || V < INT_MIN) {
    KLOG(3, fPBS, klALERT, "PBS value '%.64s' is out of range - ignored\n", Value);
    return Default;
  }
  return static_cast<int>(V);
}

static void __KPBSCheckManagers(krm_t *R, const char *Value)
{
  struct passwd PW {}, *Res = nullptr;
  char Buf[4096];
  if (getpwuid_r(static_cast<uid_t>(KSched.UID), &PW, Buf, sizeof(Buf), &Res) != 0 ||
      Res == nullptr)
    return;
  const std::string Me = Res->pw_name;
  std::string List = (Value != nullptr) ? std::string(Value).substr(0, KMAX_LINE - 1) : "";
  bool Found = false;
  size_t Pos = 0;
  while (Pos <= List.size() && !Found) {
    size_t End = List.find(',', Pos);
    if (End == std::string::npos)
      End = List.size();
    std::string Entry = List.substr(Pos, End - Pos);
    Entry = Entry.substr(0, Entry.find('@'));
    Found = (Entry == Me);
    Pos = End + 1;
  }
  if ((KSched.Mode == ksmNormal || KSched.Mode == ksmSlave) && KSched.UID != 0 && !Found) {
    char Msg[KMAX_LINE];
    snprintf(Msg, sizeof(Msg),
             "Kuvo must be run as a pbs manager - pbs manager list '%s'  Kuvo running under user '%s'",
             List.c_str(), Me.c_str());
    KMBAdd(&R->MB, Msg, nullptr, kmbtOther, 0, 0, nullptr);
  }
}

static void __KPBSApplyServerAttr(krm_t *R, const attrl *A)
{
  const char *N = A->name, *V = A->value, *Res = A->resource;
  KLOG(5, fPBS, klTRACE2, "PBS system attribute '%s'  value: '%s'  (r: %s)\n", N,
       (V != nullptr) ? V : "", (Res != nullptr) ? Res : "");
  if (strcmp(N, "acl_roots") == 0) {
    KSched.AllowRootJobs = TRUE;
  } else if (strcmp(N, "managers") == 0) {
    __KPBSCheckManagers(R, V);
  } else if (strcmp(N, "resources_max") == 0) {
    if (Res != nullptr && strcmp(Res, "ncpus") == 0 && KSched.DefaultN != nullptr)
      KSched.DefaultN->CRes.Procs = __KPBSInt(V, 0);
  } else if (strcmp(N, "resources_default") == 0) {
    if (Res != nullptr && strcmp(Res, "walltime") == 0 && V != nullptr)
      R->PBS.DefWCLimit = KUTimeFromString(V);
  } else if (strcmp(N, "default_queue") == 0) {
    kclass_t *C = nullptr;
    if (V != nullptr && KClassAdd(V, &C) == SUCCESS && C != nullptr) {
      R->DefaultC = C;
      bmunset(&C->Flags, kcfRemote);
      if (KSched.FallBackClass == nullptr)
        KSched.FallBackClass = C;
    }
  } else if (strcmp(N, "keep_completed") == 0) {
    const int K = __KPBSInt(V, 0);
    R->PBS.RMJobCPurgeTime = (K > 0) ? static_cast<unsigned long>(K) : 0;
  } else if (strcmp(N, "pbs_version") == 0) {
    __KPBSSetVersion(R, V);
  } else if (strcmp(N, "job_full_report_time") == 0) {
    R->PBS.JobFullReportTime = __KPBSInt(V, 45);
    if (R->PBS.JobFullReportTime < KSched.MaxRMPollInterval) {
      const std::string Poll = std::to_string(KSched.MaxRMPollInterval);
      KLOGEVENT(KWM_PBS_JOB_FULL_REPORT_TIME_MISMATCH, R->Name, (V != nullptr) ? V : "",
                Poll.c_str());
    }
  }
}

int __KPBSSystemQuery(krm_t *R)
{
  KLOG(3, fPBS, klTRACE1, "%s(%s)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (R == nullptr || KPBSAPI.pbs_statserver == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> QLock(R->QueryThreadInfo.mtx);
  if (!__KPBSInInit &&
      (R->PBS.ServerSDTimeStamp + 3000 < KUSchedClock() || R->PBS.ServerSD < 1))
    KPBSInitialize(R, nullptr, nullptr);
  if (R->PBS.ServerSD < 1) {
    KLOG(1, fPBS, klALERT, "cannot re-initialize PBS interface\n");
    R->FailIteration = KSched.Iteration;
    R->FailCount = R->MaxFailCount;
    return FAILURE;
  }
  const bool Simulated = (KSched.RMFailureTime >= KUSchedClock());
  const bool Fetched = !Simulated && R->PBS.SData == nullptr;
  std::string Why; // the server's text, or why no answer came
  if (Fetched) {
    batch_status *L = nullptr;
    KPBSFetchServerList(R, &L, &Why);
    R->PBS.SData = L;
  }
  if (Simulated || R->PBS.SData == nullptr) {
    const char *Text = (Simulated || Why.empty()) ? nullptr : Why.c_str();
    R->PBS.ServerSDTimeStamp = 0;
    R->FailIteration = KSched.Iteration;
    R->FailCount = R->MaxFailCount;
    KLOG(5, fPBS, klTRACE2, "attempting to close PBS API connection\n");
    {
      std::lock_guard<krecmutex_t> SLock(R->PBS.SchedSDMutex);
      KPBSClose(&R->PBS.ServerSD);
    }
    KLOG(5, fPBS, klTRACE2, "PBS API connection closed successfully\n");
    KLOGEVENT(KWM_UNABLE_GET_SRVR_INFO, (Text != nullptr) ? Text : "NULL");
    return FAILURE;
  }
  // SMTime is the age of the list itself: a cached list reused at a reconnect keeps its time,
  // so that reconnecting often (or before every load) never keeps an old list alive forever.
  if (Fetched)
    R->PBS.SMTime = static_cast<unsigned long>(KUSchedClock());
  // Every attribute of every record is read.
  for (const batch_status *B = R->PBS.SData; B != nullptr; B = B->next)
    for (const attrl *A = B->attribs; A != nullptr; A = A->next)
      if (A->name != nullptr)
        __KPBSApplyServerAttr(R, A);
  return SUCCESS;
}

void __KPBSSetVersion(krm_t *R, const char *Value)
{
  if (R == nullptr || Value == nullptr)
    return;
  if (R->APIVersion[0] == '\0') {
    // The attribute setter reads a leading number only; the number is worked out below.
    const int Known = R->Version;
    KRMSetAttr(R, krmaVersion, (void **)Value, kdfString, kSet);
    R->Version = Known;
  }
  if (R->Version > 0)
    return;
  if (strcmp(Value, "master") == 0) {
    R->Version = 1000;
    return;
  }
  std::string V = std::string(Value).substr(0, KMAX_LINE - 1);
  const size_t U = V.find('_');
  if (U != std::string::npos)
    V = V.substr(U + 1);
  long Part[3] = {0, 0, 0};
  int I = 0;
  size_t Pos = 0;
  while (I < 3 && Pos <= V.size()) {
    size_t End = V.find_first_of("._", Pos);
    if (End == std::string::npos)
      End = V.size();
    const std::string Tok = V.substr(Pos, End - Pos);
    long N = 0;
    for (char C : Tok) {
      if (C < '0' || C > '9')
        break;
      if (N > 100000) {
        KLOG(3, fPBS, klALERT, "PBS version '%.64s' is out of range - ignored\n", Value);
        return;
      }
      N = N * 10 + (C - '0');
    }
    Part[I++] = N;
    Pos = End + 1;
  }
  R->Version = static_cast<int>(Part[0] * 100 + Part[1] * 10 + Part[2]);
}

// -- event port

// The dotted IPv4 addresses of Host, with the loopback addresses when Host is this host.
static std::vector<std::string> __KPBSServerAddresses(const std::string &Host)
{
  std::vector<std::string> Out;
  const bool Local = Host.empty() || Host == KSched.ServerHost || Host == "localhost";
  if (Local)
    Out.push_back("127.0.0.1");
  addrinfo Hints{}, *AI = nullptr;
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  const std::string Name = Host.empty() ? std::string(KSched.ServerHost) : Host;
  if (!Name.empty() && getaddrinfo(Name.c_str(), nullptr, &Hints, &AI) == 0) {
    for (addrinfo *P = AI; P != nullptr; P = P->ai_next) {
      char D[INET_ADDRSTRLEN];
      const auto *SA = reinterpret_cast<const sockaddr_in *>(P->ai_addr);
      if (inet_ntop(AF_INET, &SA->sin_addr, D, sizeof(D)) != nullptr)
        Out.emplace_back(D);
    }
    freeaddrinfo(AI);
  }
  return Out;
}

int __KPBSActivateEPort(krm_t *R)
{
  if (R == nullptr)
    return FAILURE;
  if (R->EPort <= 0 && KPBSAPI.get_svrport != nullptr) {
    char Svc[] = "pbs_sched", Proto[] = "tcp";
    R->EPort = KPBSAPI.get_svrport(Svc, Proto, 15004);
  }
  std::string Host = R->P[0].HostName;
  Host = Host.substr(0, Host.find(':'));
  std::vector<std::string> Peers = __KPBSServerAddresses(Host);

  std::lock_guard<krecmutex_t> SLock(R->PBS.SchedSDMutex);
  KSUInitialize(&R->PBS.SchedS, nullptr, R->EPort, KSched.ClientTimeout,
                KSched.ClientConnectionTimeout);
  R->PBS.EventPeers = std::move(Peers);
  if (R->EPort <= 0 || KSUListen(&R->PBS.SchedS, nullptr) == FAILURE) {
    const std::string Port = std::to_string(R->EPort);
    KLOGEVENT(KWM_UNABLE_TO_CONNECT_PBS_SCHEDULER, Port.c_str());
    R->PBS.SchedS.sd = -1;
  } else {
    R->PBS.SchedSDTimeStamp = KUSchedClock();
  }
  return SUCCESS;
}

// The dotted address of the peer of sd; "" when unknown.
static std::string __KPBSPeerAddress(int sd)
{
  sockaddr_in A{};
  socklen_t L = sizeof(A);
  char D[INET_ADDRSTRLEN];
  if (getpeername(sd, reinterpret_cast<sockaddr *>(&A), &L) != 0 || A.sin_family != AF_INET ||
      inet_ntop(AF_INET, &A.sin_addr, D, sizeof(D)) == nullptr)
    return "";
  return D;
}

int KPBSProcessEvent(krm_t *R, int *SC)
{
  KLOG(9, fPBS, klDEBUG, "%s(%s,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (SC != nullptr)
    *SC = 0;
  if (R == nullptr)
    return FALSE;
  // The query thread holds the lock while it re-initialises (a connection and the server's
  // attributes, as slow as the server is): the events wait for a later pass rather than the
  // main thread for the server.
  std::unique_lock<std::recursive_mutex> SLock(R->PBS.SchedSDMutex.M, std::try_to_lock);
  if (!SLock.owns_lock()) {
    KLOG(7, fPBS, klTRACE3, "PBS sched socket busy - events left for a later pass\n");
    return FALSE;
  }
  if (R->PBS.SchedS.sd < 0) {
    KLOG(7, fPBS, klTRACE3, "invalid PBS sched socket\n");
    return FALSE;
  }
  const int WaitMS = (KSched.EnableHighThroughput == TRUE) ? 2 : 10;
  bool CleanRound = false, EventArrived = false;
  for (int Round = 0; Round < 20; Round++) {
    pollfd P{R->PBS.SchedS.sd, POLLIN | POLLPRI, 0};
    int rc;
    do {
      rc = poll(&P, 1, WaitMS);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      KLOG(1, fPBS, klALERT, "select failed checking PBS sched socket\n");
      break;
    }
    const bool Exceptional = (P.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
    if (Exceptional && CleanRound) {
      KLOG(5, fPBS, klTRACE2, "event socket failed\n");
      // The data load may be talking to the server: the connection is closed only when it
      // is not, else the load's own failure handling reconnects.
      std::unique_lock<std::recursive_mutex> Q(R->QueryThreadInfo.mtx, std::try_to_lock);
      if (Q.owns_lock())
        KPBSClose(&R->PBS.ServerSD);
      else
        R->PBS.ServerSDTimeStamp = 0;
      R->EventTime = static_cast<unsigned long>(KUSchedClock());
      return TRUE;
    }
    if (!Exceptional)
      CleanRound = true;
    if ((P.revents & POLLIN) == 0) {
      KLOG(9, fPBS, klDEBUG, "no PBS sched socket connections ready\n");
      break;
    }
    ksocket_t C{};
    char Host[KMAX_NAME] = "";
    if (KSUAcceptClient(&R->PBS.SchedS, &C, Host) == FAILURE) {
      KLOG(5, fPBS, klTRACE2, "cannot accept client on PBS sched socket\n");
      break;
    }
    const std::string From = __KPBSPeerAddress(C.sd);
    bool Allowed = false;
    for (const std::string &A : R->PBS.EventPeers)
      Allowed = Allowed || (A == From);
    if (!Allowed) {
      KLOG(1, fPBS, klWARNING,
           "event connection on PBS sched socket from '%s' is not from the PBS server - closed unread\n",
           From.c_str());
      KSUClose(&C);
      continue;
    }
    char Data[5] = {};
    char *Buf = Data;
    KStatusCodeEnum RSC = kscNoError;
    if (KSURecvPacket(C.sd, &Buf, 4, nullptr, 100000, &RSC) == FAILURE) {
      KLOG(1, fPBS, klALERT, "cannot read event info from PBS sched socket - %d\n",
           static_cast<int>(RSC));
      KSUClose(&C);
      break;
    }
    KSUClose(&C);
    uint32_t Net = 0;
    memcpy(&Net, Data, 4);
    const int Cmd = static_cast<int>(ntohl(Net));
    KLOG(3, fPBS, klTRACE1, "PBS command %d received\n", Cmd);
    if (Cmd == 1 && KSched.JobSubmitEventReceivedTime == 0)
      KSched.JobSubmitEventReceivedTime = KUSchedClock();
    else if (Cmd == 2 && KSched.JobTermEventReceivedTime == 0)
      KSched.JobTermEventReceivedTime = KUSchedClock();
    EventArrived = true;
  }
  const long NowMS = KUSchedClock() * 1000L;
  if (EventArrived) {
    R->EventTime = static_cast<unsigned long>(KUSchedClock());
    if (R->EMinTime < 1)
      return TRUE;
    __KPBSPrevEventMS = NowMS;
    return FALSE;
  }
  // EMinTime is configured in seconds: held-back events are reported once that many
  // seconds of the scheduler clock have passed.
  if (R->EMinTime > 0 && __KPBSPrevEventMS != 0 && NowMS - __KPBSPrevEventMS > R->EMinTime * 1000L) {
    __KPBSPrevEventMS = 0;
    R->EventTime = static_cast<unsigned long>(KUSchedClock());
    return TRUE;
  }
  return FALSE;
}
