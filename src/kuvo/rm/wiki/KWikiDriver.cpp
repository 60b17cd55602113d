// The Wiki driver's frame: its operations in the driver table, the per-manager
// initialisation with the SLURM defaults, the event port a SLURM controller announces job
// and partition changes on, and the empty system query.
#include "KWiki.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>
#include <sys/socket.h>

#include "KLog.h"
#include "KMessages.h"
#include "KRMFunc.h"
#include "KSU.h"
#include "KSchedState.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Used only where the configuration leaves a server's port at 0.
#define KWIKI_DEFAULT_PORT 7321
// Upper bound on connections handled in one call, so a steady stream of events cannot hold the
// caller. An idle call waits only once, because the first timeout ends the loop.
#define KWIKI_EVENT_POLLS 20
#define KWIKI_EVENT_WAIT_US 10000L
#define KWIKI_EVENT_READ_US 100000L
#define KWIKI_EVENT_JOB 1234
#define KWIKI_EVENT_PARTITION 1235

// Indexed by the kwcmd constants, as in KWMCommandList[kwcmdGetNodes], so the order must follow
// that enumeration. The assertion below checks the length only: two swapped names would still
// compile and send the wrong command.
const char *KWMCommandList[] = {
  "NONE", "SUBMITJOB", "GETJOBS", "GETNODES", "UPDATEJOB", "STARTJOB", "CANCELJOB", "SUSPENDJOB",
  "RESUMEJOB", "REQUEUEJOB", "CHECKPOINTJOB", "MIGRATEJOB", "PURGEJOB", "MODIFYJOB", "STARTTASK",
  "KILLTASK", "SUSPENDTASK", "RESUMETASK", "GETTASKSTATUS", "GETNODESTATUS", "GETJOBSTATUS",
  "UPDATETASKSTATUS", "UPDATENODESTATUS", "UPDATEJOBSTATUS", "ALLOCATENODE", "STARTNODEMAN",
  "SPAWNTASKMAN", "SPAWNJOBMAN", "RECONFIG", "SHUTDOWN", "DIAGNOSE", "REPARENT", "SIGNALJOB",
  "JOBWILLRUN", nullptr};
static_assert(sizeof(KWMCommandList) / sizeof(KWMCommandList[0]) == kwcmdLAST + 1);

// One slot per manager, indexed by R->Index. KWikiProcessEvent only sets bits here, so repeated
// events of one kind merge into a single mark.
kbitmap_t KWikiSlurmEventFlags[KMAX_RM];
// Starts at 2, which the first SLURM initialisation turns into 1; a different value set before
// then is kept.
unsigned char KWikiHasComment = 2;

// Start of the quiet period after the last event; shared by all Wiki managers, main thread.
static std::optional<std::chrono::steady_clock::time_point> __KWikiEventTimer;

// Leaves the managers' event sockets open, since those belong to each krm_t and are closed by
// __KWikiCloseEventSocket.
void KWikiReset()
{
  for (kbitmap_t &B : KWikiSlurmEventFlags)
    bmclear(&B);
  KWikiHasComment = 2;
  __KWikiEventTimer.reset();
}

int KWikiLoadModule(krmfunc_t *F)
{
  if (F == nullptr)
    return FAILURE;
  F->IsInitialized = TRUE;
  F->ClusterQuery = KWikiClusterQuery;
  F->GetData = KWikiGetData;
  F->JobCancel = KWikiJobCancel;
  // Operations set to null have no Wiki implementation in this table.
  F->JobCheckpoint = nullptr;
  F->JobModify = KWikiJobModify;
  F->JobRequeue = KWikiJobRequeue;
  F->JobResume = KWikiJobResume;
  F->JobSignal = KWikiJobSignal;
  F->JobStart = KWikiJobStart;
  F->JobSubmit = KWikiJobSubmit;
  F->JobSuspend = KWikiJobSuspend;
  F->QueueQuery = nullptr;
  F->ResourceModify = KWikiResourceModify;
  F->ResourceQuery = nullptr;
  F->RMEventQuery = KWikiProcessEvent;
  F->RMInitialize = KWikiInitialize;
  F->RMQuery = nullptr;
  F->SystemQuery = KWikiSystemQuery;
  F->WorkloadQuery = KWikiWorkloadQuery;
  return SUCCESS;
}

// Descriptor 0 counts as open, so the field must hold -1 before a manager is first initialised.
// Storing -1 afterwards makes a second call harmless.
static void __KWikiCloseEventSocket(krm_t *R)
{
  if (R->Wiki.EventS.sd >= 0)
    close(R->Wiki.EventS.sd);
  R->Wiki.EventS.sd = -1;
}

int KWikiInitialize(krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  KLOG(3, fWIKI, klTRACE1, "%s(%s,EMsg,SC)\n", __func__, (R != nullptr) ? R->Name : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr)
    return FAILURE;

  // A repeated initialisation must release the old listening descriptor first; otherwise it would
  // leak and still occupy the port that is about to be opened again.
  __KWikiCloseEventSocket(R);

  if (R->SubType == krmstSLURM) {
    // Only the presence of the variable counts, so even an empty value turns this on. The two
    // delta flags let KWikiGetData move its "changed since" times forward; without them it does
    // not advance those times.
    if (getenv("KUVODELTARESOURCEINFO") != nullptr) {
      bmset(&R->IFlags, krmifAllowDeltaResourceInfo);
      bmset(&R->Wiki.Flags, kslfNodeDeltaQuery);
      bmset(&R->Wiki.Flags, kslfJobDeltaQuery);
    }
    if (getenv("KUVOCOMPRESSOUTPUT") != nullptr)
      bmset(&R->Wiki.Flags, kslfCompressOutput);
    bmset(&R->IFlags, krmifIgnoreDefaultEnv);
    if (R->Version == 0)
      KSLURMGetVersion(R);
    KSLURMInitialize(R);
    KSLURMLoadParInfo(R);
    if (KWikiHasComment == 2)
      KWikiHasComment = 1;
    if (R->P[0].Port == 0)
      R->P[0].Port = KWIKI_DEFAULT_PORT;
    // An empty host name means there is no second server, so its port is left alone.
    if (R->P[1].HostName[0] != '\0' && R->P[1].Port == 0)
      R->P[1].Port = KWIKI_DEFAULT_PORT;
    if (R->P[0].HostName[0] == '\0')
      KUStrCpy(R->P[0].HostName, "localhost", sizeof(R->P[0].HostName));
    KSchedSetEmulationMode(krmstSLURM);

    // Failing to open the event port does not fail the initialisation. The descriptor stays at -1
    // and KWikiProcessEvent then returns FAILURE at once.
    if (R->EPort > 0) {
      char Port[KMAX_NAME];
      snprintf(Port, sizeof(Port), "%d", R->EPort);
      // The socket record is large (it holds a key buffer): only its descriptor is kept.
      auto L = std::make_unique<ksocket_t>();
      KSUInitialize(L.get(), nullptr, R->EPort, KSched.ClientTimeout,
                    KSched.ClientConnectionTimeout);
      char Why[KMAX_LINE] = "";
      if (KSUListen(L.get(), Why) == SUCCESS && L->sd >= 0) {
        // From here the manager record owns the descriptor.
        R->Wiki.EventS.sd = L->sd;
        KLOGEVENT(KWM_EVENT_INTERFACE_ENABLED, R->Name, Port);
      } else {
        KLOGEVENT(KWM_CANNOT_CONNECT_WIKI, Port);
        R->Wiki.EventS.sd = -1;
      }
    }
  }
  R->FailIteration = -1;
  return SUCCESS;
}

// The IPv4 and IPv6 addresses HostName resolves to, in text form.
static void __KWikiAddresses(const char *HostName, std::vector<std::string> &Out)
{
  if (HostName == nullptr || HostName[0] == '\0')
    return;
  addrinfo Hints = {};
  Hints.ai_family = AF_UNSPEC;
  // Restricting the socket type keeps getaddrinfo from listing the same address once per type.
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo *Res = nullptr;
  if (getaddrinfo(HostName, nullptr, &Hints, &Res) != 0)
    return;
  for (addrinfo *A = Res; A != nullptr; A = A->ai_next) {
    char Text[INET6_ADDRSTRLEN] = "";
    const void *Addr = (A->ai_family == AF_INET)
                         ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(A->ai_addr)->sin_addr)
                         : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(A->ai_addr)->sin6_addr);
    if (inet_ntop(A->ai_family, Addr, Text, sizeof(Text)) != nullptr)
      Out.emplace_back(Text);
  }
  freeaddrinfo(Res);
}

// TRUE when the peer of descriptor sd has the address of one of R's configured servers.
// Events change what the scheduler does next, so nobody else may send them.
static bool __KWikiPeerIsServer(const krm_t *R, int sd, std::string &PeerText)
{
  sockaddr_storage SA = {};
  socklen_t Len = sizeof(SA);
  if (getpeername(sd, reinterpret_cast<sockaddr *>(&SA), &Len) != 0)
    return false;
  char Text[INET6_ADDRSTRLEN] = "";
  if (SA.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&SA)->sin_addr, Text, sizeof(Text));
  } else if (SA.ss_family == AF_INET6) {
    const in6_addr *A6 = &reinterpret_cast<sockaddr_in6 *>(&SA)->sin6_addr;
    // A dual-stack socket reports an IPv4 peer as ::ffff:a.b.c.d. The last four bytes, from offset
    // 12, give plain a.b.c.d, the form __KWikiAddresses produces for an IPv4 server; the mapped
    // text would never match it.
    if (IN6_IS_ADDR_V4MAPPED(A6))
      inet_ntop(AF_INET, &A6->s6_addr[12], Text, sizeof(Text));
    else
      inet_ntop(AF_INET6, A6, Text, sizeof(Text));
  }
  // Set before the comparison so that the caller can name a refused peer in its log.
  PeerText = Text;
  std::vector<std::string> Allowed;
  // Both servers are accepted whichever one is acting master. Names are resolved again for each
  // connection, so a slow resolver delays event handling.
  for (int I = 0; I < 2; I++)
    __KWikiAddresses(R->P[I].HostName, Allowed);
  for (const std::string &A : Allowed)
    if (A == PeerText)
      return true;
  return false;
}

// SUCCESS tells the caller to act now. With EMinTime at 0 or below, any recognised event does that
// at once. Otherwise events restart a timer and SUCCESS waits for quiet: with EMinTime 500 and
// events seen at 0 and 300 ms, a call at 600 ms fails (300 elapsed) and one at 801 ms succeeds
// (501 elapsed).
int KWikiProcessEvent(krm_t *R, int *)
{
  if (R == nullptr)
    return FAILURE;
  if (R->Wiki.EventS.sd < 0) {
    KLOG(7, fWIKI, klTRACE3, "invalid Wiki event socket\n");
    return FAILURE;
  }

  bool Received = false;
  for (int I = 0; I < KWIKI_EVENT_POLLS; I++) {
    KStatusCodeEnum WSC = kscNoError;
    if (KSUSelectRead(R->Wiki.EventS.sd, KWIKI_EVENT_WAIT_US, &WSC) == FAILURE) {
      if (WSC != kscTimeout) {
        KLOG(1, fWIKI, klALERT, "select failed checking WIKI event socket\n");
      } else {
        KLOG(9, fWIKI, klDEBUG, "no Wiki event socket connections ready\n");
      }
      break;
    }
    auto L = std::make_unique<ksocket_t>();
    // A temporary record that borrows the listening descriptor for the accept call; the manager
    // keeps owning it.
    L->sd = R->Wiki.EventS.sd;
    auto CP = std::make_unique<ksocket_t>();
    ksocket_t &C = *CP;
    char Host[KMAX_NAME] = "";
    if (KSUAcceptClient(L.get(), &C, Host) == FAILURE) {
      KLOG(3, fWIKI, klWARNING, "cannot accept client on Wiki event socket\n");
      break;
    }
    std::string Peer;
    if (!__KWikiPeerIsServer(R, C.sd, Peer)) {
      KLOG(1, fWIKI, klWARNING, "event connection from '%s' refused on Wiki event port of RM %s\n",
           Peer, R->Name);
      KSUClose(&C);
      // A refused connection uses up one poll but does not stop later ones from being read.
      continue;
    }
    char Buf[8] = "";
    char *BP = Buf;
    KStatusCodeEnum RSC = kscNoError;
    // Reads at most five bytes into the zero-filled buffer, leaving room for the terminator.
    if (KSURecvPacket(C.sd, &BP, 5, KSU_BEST_EFFORT, KWIKI_EVENT_READ_US, &RSC) == FAILURE) {
      KLOG(3, fWIKI, klWARNING, "cannot read on Wiki event socket\n");
      KSUClose(&C);
      break;
    }
    KSUClose(&C);
    Buf[5] = '\0';
    int Code = 0;
    // Stops at the first non-digit: "1235" followed by a newline builds 1, 12, 123, 1235. Text
    // without a leading digit gives 0, which matches no event. Five digits at most cannot overflow
    // an int.
    for (const char *P = Buf; *P >= '0' && *P <= '9'; P++)
      Code = Code * 10 + (*P - '0');
    KLOG(5, fWIKI, klTRACE2, "WIKI event %d received\n", Code);
    if (R->Index >= 0 && R->Index < KMAX_RM) {
      if (Code == KWIKI_EVENT_JOB) {
        bmset(&KWikiSlurmEventFlags[R->Index], kwsefJob);
        Received = true;
      } else if (Code == KWIKI_EVENT_PARTITION) {
        bmset(&KWikiSlurmEventFlags[R->Index], kwsefPartition);
        Received = true;
      }
    }
    // Updated for any code from an accepted server, including unknown ones that set no flag.
    R->EventTime = static_cast<unsigned long>(KSched.Time);
  }

  // The steady clock keeps the quiet period unaffected by changes to the system time.
  const auto Now = std::chrono::steady_clock::now();
  if (Received) {
    if (R->EMinTime <= 0)
      return SUCCESS;
    __KWikiEventTimer = Now;
    return FAILURE;
  }
  if (R->EMinTime > 0 && __KWikiEventTimer.has_value() &&
      std::chrono::duration_cast<std::chrono::milliseconds>(Now - *__KWikiEventTimer).count() >
        R->EMinTime) {
    // Cleared so that one burst of events yields a single delayed SUCCESS.
    __KWikiEventTimer.reset();
    return SUCCESS;
  }
  return FAILURE;
}

// Reports success for any query type without writing an answer, so callers get only the cleared
// message and status.
int KWikiSystemQuery(krm_t *R, const char *QType, const char *, kbool_t, char *, char *EMsg,
                     KStatusCodeEnum *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || QType == nullptr)
    return FAILURE;
  return SUCCESS;
}
