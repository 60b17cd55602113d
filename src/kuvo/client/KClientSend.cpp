// Sending one request to a server or peer and judging its reply.
#include "KClientSend.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "KCfg.h"
#include "KClientCfg.h"
#include "KLog.h"
#include "KMessages.h"
#include "KOS.h"
#include "KS3.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUCred.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// The keyword form's service names, by KSvcEnum; null: the service goes as SSS XML.
struct __KCSvcForm {
  KSvcEnum Svc;
  const char *Name;
};
const __KCSvcForm __KCKeywordSvc[] = {
  {kcsSetJobSystemPrio, "setspri"},   {kcsSetJobUserPrio, "setupri"},
  {kcsSetJobHold, "sethold"},         {kcsReleaseJobHold, "releasehold"},
  {kcsRsvCreate, "setres"},           {kcsRsvDestroy, "releaseres"},
  {kcsSetJobQOS, "setqos"},           {kcsShowResAvail, "showbf"},
  {kcsShowConfig, "showconfig"},      {kcsJobStart, "runjob"},
  {kcsCancelJob, "canceljob"},        {kcsConfigure, "changeparam"},
  {kcsShowEstimatedStartTime, "showstart"},
};

const char *const __KCCannedDown = "<Data><sched Status=\"down\"></sched></Data>\n";

// The process-wide send buffer and socket; see the header.
char __KCSBuffer[KC_SBUFFER_SIZE];
ksocket_t *__KCTmpS = nullptr;

} // namespace

long ClientMaxPrimaryRetry = 0;
long ClientMaxPrimaryRetryTimeout = 0;

// Prints to standard error in a client; inside the server only the log and EMsg speak.
__attribute__((format(printf, 1, 2))) static void __KCErr(const char *Format, ...)
{
  if (KSched.IsServer == TRUE)
    return;
  va_list Ap;
  va_start(Ap, Format);
  vfprintf(stderr, Format, Ap);
  va_end(Ap);
}

static bool __KCNoStdErr(const kccfg_t *Cfg)
{
  return Cfg != nullptr && bmisset(&Cfg->DisplayFlags, kcdNoStdErr);
}

static bool __KCIsStatusProbe(const kccfg_t *Cfg)
{
  return Cfg != nullptr && Cfg->CmdFlags.find("status") != std::string::npos;
}

// The server's request table (its library is not in the client programs: a weak reference
// that stays null there).
extern kuis_t KUI[] __attribute__((weak));

// The keyword name of Svc ("" for an SSS service), or null for a service not sent at all.
static const char *__KCSvcName(KSvcEnum Svc)
{
  switch (Svc) {
  case kcsShowState: case kcsShowQueue: case kcsStatShow: case kcsRsvShow: case kcsDiagnose:
  case kcsCheckJob: case kcsCheckNode: case kcsKJobCtl: case kcsKNodeCtl: case kcsKRsvCtl:
  case kcsKSchedCtl: case kcsKShow: case kcsKVCCtl: case kcsKVMCtl: case kcsKBal:
  case kcsCredCtl: case kcsRMCtl: case kcsKSubmit:
    return "";
  default:
    break;
  }
  for (const __KCSvcForm &F : __KCKeywordSvc) {
    if (F.Svc == Svc)
      return F.Name;
  }
  return nullptr;
}

// The fallback target of S: the peer's fallback service in the server, the alternate server
// host (same port) in a client. FALSE when there is none.
static bool __KCFallback(const ksocket_t *S, char *Host, int *Port)
{
  if (KSched.IsServer == TRUE) {
    const kpsi_t *P = static_cast<const kpsi_t *>(S->P);
    if (P == nullptr || P->FallBackP == nullptr)
      return false;
    KUStrCpy(Host, P->FallBackP->HostName, KMAX_NAME);
    *Port = P->FallBackP->Port;
    return true;
  }
  if (KSched.AltServerHost[0] == '\0')
    return false;
  KUStrCpy(Host, KSched.AltServerHost, KMAX_NAME);
  *Port = S->RemotePort;
  return true;
}

static void __KCRetarget(ksocket_t *S, const char *Host, int Port)
{
  KSUDisconnect(S);
  KUStrCpy(S->RemoteHost, Host, sizeof(S->RemoteHost));
  S->RemotePort = Port;
}

// Prints the SSS status element (value "Failure", code 222) for Msg to standard error.
static void __KCPrintStatusXML(const char *Msg, bool Print)
{
  kxml_t *SE = nullptr;
  if (KS3SetStatus(nullptr, &SE, "Failure", ksfCannotConnect, Msg) == FAILURE)
    return;
  std::string Text;
  if (Print && KXMLToKString(SE, Text, nullptr, TRUE, FALSE) == SUCCESS)
    __KCErr("%s\n", Text.c_str());
  KXMLDestroyE(&SE);
}

// The host a socket connects to: an empty name is the local host.
static const char *__KCHostOf(const ksocket_t *S)
{
  return (S->RemoteHost[0] != '\0') ? S->RemoteHost : "localhost";
}

// Adds the server's host and port to the reason in EMsg (KMAX_LINE bytes; may be null), which
// the program prints once; an empty reason becomes "cannot connect to remote server".
static void __KCNameServer(const ksocket_t *S, char *EMsg)
{
  if (EMsg == nullptr)
    return;
  char Text[KMAX_LINE];
  snprintf(Text, sizeof(Text), "%s (hostname:port=%s:%d)",
           (EMsg[0] != '\0') ? EMsg : "cannot connect to remote server", __KCHostOf(S),
           S->RemotePort);
  KUStrCpy(EMsg, Text, KMAX_LINE);
}

// The report of a request that reached no server; see KCDoCommand. Redirect is TRUE on the
// redirecting path, which reports to the log only and prints status XML whatever the flags.
static int __KCReportUnreached(ksocket_t *S, const kccfg_t *Cfg, char *EMsg, bool Redirect)
{
  char PortText[16];
  snprintf(PortText, sizeof(PortText), "%d", S->RemotePort);
  const bool NoStdErr = __KCNoStdErr(Cfg);
  const bool XMLOut = (Cfg->Format == kfmXML);
  const bool PrintXML = Redirect || !NoStdErr;
  const bool ClientLine = !Redirect && KSched.IsServer == FALSE &&
                          S->RemotePort != KSched.ClientUIPort;
  char Text[KMAX_LINE * 2];

  if (EMsg != nullptr && strstr(EMsg, "connection refused") != nullptr) {
    if (XMLOut)
      __KCPrintStatusXML(EMsg, PrintXML);
    else if (Redirect)
      KLOG(1, fUI, klERROR, "%s", EMsg);
    else if (!NoStdErr)
      KLOGEVENT(KWM_CONNECTION_REFUSED, EMsg);
  } else if (EMsg != nullptr && EMsg[0] != '\0') {
    snprintf(Text, sizeof(Text), "communication error %s:%d (%s)\n", S->RemoteHost,
             S->RemotePort, EMsg);
    if (XMLOut) {
      __KCPrintStatusXML(Text, PrintXML);
    } else if (Redirect) {
      KLOG(1, fUI, klERROR, "%s", Text);
    } else {
      KLOGEVENT(KWM_COMMUNICATION_ERROR, S->RemoteHost, PortText, EMsg);
      // A refusal the server sent (KCSendRequest) is its answer, not a server out of reach.
      if (ClientLine && S->StatusCode != ksfESecServerAuth)
        __KCNameServer(S, EMsg);
      else if (S->P != nullptr && S->StatusCode != ksfESecServerAuth)
        S->StatusCode = ksfConnRejected;
    }
  } else {
    snprintf(Text, sizeof(Text), "cannot contact %s:%d (%s may not be running)\n",
             S->RemoteHost, S->RemotePort, "kuvo");
    if (XMLOut) {
      __KCPrintStatusXML(Text, PrintXML);
    } else if (Redirect) {
      KLOG(1, fUI, klERROR, "%s", Text);
    } else {
      KLOGEVENT(KWM_UNABLE_TO_CONNECT, S->RemoteHost, PortText, "kuvo");
      if (ClientLine)
        __KCNameServer(S, EMsg);
    }
  }
  if (EMsg != nullptr && EMsg[0] == '\0' && (Redirect || !NoStdErr))
    snprintf(EMsg, KMAX_LINE, "cannot connect to remote server at %s:%d", __KCHostOf(S),
             S->RemotePort);
  // The caller learns from the status what happened, not only from the text: a peer that
  // read our request and refused its signature was reached and refused us; with no status
  // read at all nothing was exchanged.
  if (S->StatusCode == ksfESecServerAuth && S->P != nullptr)
    S->StatusCode = ksfEBadRequestor;
  else if (S->StatusCode == 0)
    S->StatusCode = ksfConnRejected;
  return FAILURE;
}

kbool_t KCLowLatencyUIEnabled()
{
  if (KSched.ConfigBuffer == nullptr)
    return FALSE;
  char Index[KMAX_NAME] = "";
  char Value[KMAX_LINE] = "";
  char *Cursor = nullptr;
  if (KCfgGetSVal(KSched.ConfigBuffer, &Cursor, "UIMANAGEMENTPOLICY", Index, nullptr, Value,
                  sizeof(Value), 1, nullptr) == FAILURE)
    return FALSE;
  return (strcasecmp(Value, KUIManagementPolicy[1]) == 0) ? TRUE : FALSE;
}

// Whether the last exchange's request went out whole and its reply did not come in time.
static kbool_t __KCReplyTimedOut = FALSE;

kbool_t KCLastReplyTimedOut() { return __KCReplyTimedOut; }

int KCSendRequest(ksocket_t *S, char *EMsg)
{
  __KCReplyTimedOut = FALSE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr)
    return FAILURE;
  if (S->SBufSize == 0 && S->SBuffer != nullptr)
    S->SBufSize = static_cast<long>(strlen(S->SBuffer));

  char PortText[16];
  snprintf(PortText, sizeof(PortText), "%d", S->RemotePort);
  if (KSUSendData(S, static_cast<long>(S->Timeout), TRUE, FALSE, nullptr, EMsg) == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_CONNECT, S->RemoteHost, PortText, "kuvo");
    KSUDisconnect(S);
    return FAILURE;
  }
  KLOGEVENT(KWM_MESSAGE_SENT);

  KStatusCodeEnum SC = kscNoError;
  const auto Sent = std::chrono::steady_clock::now();
  if (KSURecvData(S, static_cast<long>(S->Timeout), (S->WireProtocol != kwpNONE) ? TRUE : FALSE,
                  &SC, EMsg) == SUCCESS)
    return SUCCESS;
  // The whole wait passed without a reply (the socket layer's status does not always say so).
  const auto Waited = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - Sent)
                          .count();
  if (S->Timeout > 0 && Waited >= static_cast<long long>(S->Timeout) * 9 / 10)
    __KCReplyTimedOut = TRUE;
  if (KSched.IsServer == TRUE)
    return FAILURE;
  if (S->StatusCode == ksfESecServerAuth) {
    // The server answered with a refusal: one message says why, the one the program prints
    // (EMsg); printed here only where no caller takes it. A line the server wrote to be shown
    // (its own "ERROR: ...", e.g. a user not authorized for the command, which a MUNGE reply
    // carries as its refusal) is that message as it is.
    std::string Why;
    if (S->CSAlgo == kcsaRemote)
      Why = "server rejected request - could not authenticate client using .kuvo.key";
    else if (S->CSAlgo != kcsaMunge)
      Why = "server rejected request - could not authenticate client (client/server version mismatch?)";
    else if (EMsg != nullptr && strncmp(EMsg + strspn(EMsg, " "), "ERROR:", 6) == 0)
      Why = EMsg + strspn(EMsg, " ");
    else
      Why = std::string("server rejected request - ") + ((EMsg != nullptr) ? EMsg : "");
    while (!Why.empty() && (Why.back() == '\n' || Why.back() == '\r'))
      Why.pop_back();
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Why.c_str(), KMAX_LINE);
    else if (Why.compare(0, 6, "ERROR:") == 0)
      __KCErr("%s\n", Why.c_str());
    else
      __KCErr("ERROR:    %s\n", Why.c_str());
  } else if (EMsg != nullptr && EMsg[0] == '\0') {
    KUStrCpy(EMsg, "lost connection to server", KMAX_LINE);
  }
  return FAILURE;
}

// One attempt: connect (forced), send, and follow a 234 redirection once.
static bool __KCAttempt(ksocket_t *S, char *Msg)
{
  if (KSUConnect(S, TRUE, Msg) == FAILURE)
    return false;
  int RC = KCSendRequest(S, Msg);
  // The socket layer refuses a failure reply without data, yet leaves its code: a busy
  // server's 234 redirects whether or not the reply carried data.
  if (S->StatusCode != ksfETooBusy)
    return RC == SUCCESS;

  KSUClose(S);
  int Port = KSched.ClientUIPort;
  const char *Eq = (S->SMsg != nullptr) ? strchr(S->SMsg, '=') : nullptr;
  if (Eq != nullptr) {
    Port = atoi(Eq + 1);
    KLOG(3, fUI, klINFO, "redirecting to port %d\n", Port);
  } else {
    KLOG(3, fUI, klINFO, "redirecting to default port %d\n", Port);
  }
  S->RemotePort = Port;
  S->StatusCode = 0;
  char Msg2[KMAX_LINE] = "";
  if (KSUConnect(S, FALSE, Msg2) == FAILURE) {
    KLOG(3, fUI, klINFO, "redirected to port %d but cannot connect to service '%s'\n", Port, Msg2);
    KUStrCpy(Msg, Msg2, KMAX_LINE);
    return false;
  }
  if (KCSendRequest(S, Msg2) == FAILURE) {
    KLOG(3, fUI, klINFO, "redirected to port %d but request to service failed '%s'\n", Port, Msg2);
    KUStrCpy(Msg, Msg2, KMAX_LINE);
    return false;
  }
  return true;
}

int KCSendRetryAndRedir(ksocket_t *S, kbool_t *Rejected, char *EMsg)
{
  if (Rejected != nullptr)
    *Rejected = FALSE;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr)
    return FAILURE;
  const int OrigPort = S->RemotePort;
  const long Retries = (ClientMaxPrimaryRetry > 0) ? ClientMaxPrimaryRetry : 0;
  char Msg[KMAX_LINE] = "";
  bool OK = false;
  for (long Attempt = 0; !OK && Attempt <= Retries; Attempt++) {
    Msg[0] = '\0';
    OK = __KCAttempt(S, Msg);
    if (OK)
      break;
    if (strcmp(Msg, "cannot load packet size") == 0) {
      if (Rejected != nullptr)
        *Rejected = TRUE;
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Msg, KMAX_LINE);
      KLOG(1, fUI, klERROR, "request rejected by service '%s'\n", Msg);
      return FAILURE;
    }
    KSUDisconnect(S);
    S->RemotePort = OrigPort;
    if (Attempt < Retries) {
      __KCErr("INFO:     connection failed, will retry in %.2f seconds : attempt %d of %ld\n",
              static_cast<double>(ClientMaxPrimaryRetryTimeout) / 1000000.0,
              static_cast<int>(Attempt + 1), Retries);
      if (ClientMaxPrimaryRetryTimeout > 0)
        usleep(static_cast<useconds_t>(ClientMaxPrimaryRetryTimeout));
    } else if (OrigPort != KSched.ClientUIPort) {
      __KCErr("INFO:     connection failed\n");
    }
  }
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
  return OK ? SUCCESS : FAILURE;
}

int KCSendToServer(ksocket_t *S, char *EMsg, const kccfg_t *Cfg)
{
  if (S == nullptr || Cfg == nullptr)
    return FAILURE;
  const bool Probe = __KCIsStatusProbe(Cfg);
  kbool_t Rejected = FALSE;
  if (KCSendRetryAndRedir(S, &Rejected, EMsg) == SUCCESS)
    return SUCCESS;
  if (Rejected == TRUE)
    return FAILURE;

  char Host[KMAX_NAME];
  int Port = 0;
  if (__KCFallback(S, Host, &Port)) {
    __KCRetarget(S, Host, Port);
    if (KCSendRetryAndRedir(S, nullptr, EMsg) == SUCCESS)
      return SUCCESS;
    if (Probe)
      return FAILURE;
    KLOG(1, fUI, klERROR, "cannot contact %s:%d (%s may not be running)\n", S->RemoteHost,
         S->RemotePort, "kuvo");
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "cannot connect to remote server at %s:%d", S->RemoteHost,
               S->RemotePort);
    if (S->StatusCode == 0)
      S->StatusCode = ksfConnRejected;
    return FAILURE;
  }
  if (Probe)
    return FAILURE;
  return __KCReportUnreached(S, Cfg, EMsg, true);
}

// Logs that the server at S's remote address cannot be reached; says so in EMsg (may be null).
static void __KCUnreachable(ksocket_t *S, char *EMsg)
{
  char PortText[16];
  snprintf(PortText, sizeof(PortText), "%d", S->RemotePort);
  KLOGEVENT(KWM_UNABLE_TO_CONNECT, S->RemoteHost, PortText, "kuvo");
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "cannot connect to remote server at %s:%d", S->RemoteHost,
             S->RemotePort);
  if (S->StatusCode == 0)
    S->StatusCode = ksfConnRejected;
}

// The direct path: connect, send, retry in a client, fall back. Status-probe failures
// return FAILURE with *Probed TRUE so the caller answers with the canned reply.
static int __KCSendDirect(ksocket_t *S, const kccfg_t *Cfg, char *EMsg, bool *Probed)
{
  const bool Probe = __KCIsStatusProbe(Cfg);
  if (KSUConnect(S, FALSE, EMsg) == SUCCESS && KCSendRequest(S, EMsg) == SUCCESS)
    return SUCCESS;
  if (EMsg != nullptr && strcmp(EMsg, "cannot load packet size") == 0)
    return FAILURE;

  if (KSched.IsServer == FALSE && ClientMaxPrimaryRetry >= 1) {
    for (long R = 1; R <= ClientMaxPrimaryRetry; R++) {
      KSUDisconnect(S);
      if (!__KCNoStdErr(Cfg))
        __KCErr("INFO:     connection failed, will retry in %.2f seconds : attempt %d of %ld\n",
                static_cast<double>(ClientMaxPrimaryRetryTimeout) / 1000000.0,
                static_cast<int>(R), ClientMaxPrimaryRetry);
      if (ClientMaxPrimaryRetryTimeout > 0)
        usleep(static_cast<useconds_t>(ClientMaxPrimaryRetryTimeout));
      if (KSUConnect(S, FALSE, EMsg) == SUCCESS && KCSendRequest(S, EMsg) == SUCCESS) {
        fprintf(stdout, "SUCCESS:  connected to primary server\n");
        return SUCCESS;
      }
    }
  }

  KSUDisconnect(S);
  char Host[KMAX_NAME];
  int Port = 0;
  if (__KCFallback(S, Host, &Port)) {
    __KCRetarget(S, Host, Port);
    if (KSUConnect(S, FALSE, nullptr) == SUCCESS && KCSendRequest(S, nullptr) == SUCCESS)
      return SUCCESS;
    KSUDisconnect(S);
    if (Probe) {
      *Probed = true;
      return FAILURE;
    }
    __KCUnreachable(S, EMsg);
    return FAILURE;
  }
  if (Probe) {
    *Probed = true;
    return FAILURE;
  }
  return __KCReportUnreached(S, Cfg, EMsg, false);
}

// Replaces the socket's reply with the canned "server down" answer of a status probe.
static void __KCCannedReply(ksocket_t *S)
{
  KUFree(&S->RBuffer);
  KXMLDestroyE(&S->RDE);
  KUStrDup(&S->RBuffer, __KCCannedDown);
  S->RBufSize = static_cast<long>(strlen(__KCCannedDown));
  S->RPtr = S->RBuffer;
  KXMLFromString(&S->RDE, S->RBuffer, nullptr, nullptr);
}

// Reads the status of the reply held in S; see KCDoCommand step "reading the reply".
static int __KCReadReply(ksocket_t *S, bool Probe, bool *Failed, int *Code, std::string &Msg,
                         char *EMsg)
{
  switch (S->WireProtocol) {
  case kwpXML: {
    const char *Lt = (S->RBuffer != nullptr) ? strchr(S->RBuffer, '<') : nullptr;
    KXMLDestroyE(&S->SE);
    if (Lt == nullptr || KXMLFromString(&S->SE, Lt, nullptr, nullptr) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_PARSE_SERVER_RESPONSE_STATUS);
      return KUEMsgFail(EMsg, "corrupt response received from remote server");
    }
    return SUCCESS;
  }
  case kwpS32: {
    kxml_t *Body = nullptr;
    kxml_t *Resp = nullptr;
    if (S->RE == nullptr || KXMLGetChild(S->RE, "Body", nullptr, &Body) == FAILURE ||
        KXMLGetChild(Body, "Response", nullptr, &Resp) == FAILURE) {
      if (!Probe)
        *Failed = true;
    } else {
      char SMsg[KMAX_LINE] = "";
      if (KS3CheckStatus(Resp, Code, SMsg) == FAILURE && !Probe)
        *Failed = true;
      Msg = SMsg;
    }
    if (S->RDE != nullptr && S->RDE->Val != nullptr)
      S->RPtr = S->RDE->Val;
    return SUCCESS;
  }
  default:
    break;
  }

  // Keyword form: "SC=<n>", then the data after "DT=" (or after "SC=" on a half socket),
  // after "ARG=" when that follows.
  char *SCPtr = (S->RBuffer != nullptr) ? strstr(S->RBuffer, KCKeyword[kckStatusCode]) : nullptr;
  if (SCPtr == nullptr) {
    KLOGEVENT(KWM_CANNOT_PARSE_SERVER_RESPONSE_STATUS);
    return KUEMsgFail(EMsg, "corrupt response received from remote server");
  }
  if (strtol(SCPtr + strlen(KCKeyword[kckStatusCode]), nullptr, 10) == 0)
    *Failed = true;
  char *Data = SCPtr + strlen(KCKeyword[kckStatusCode]);
  if (S->SocketProtocol != kspHalfSocket) {
    char *DT = strstr(S->RBuffer, KCKeyword[kckData]);
    if (DT == nullptr) {
      KLOGEVENT(KWM_CANNOT_PARSE_SERVER_RESPONSE_DATA);
      return KUEMsgFail(EMsg, "corrupt response received from remote server");
    }
    Data = DT + strlen(KCKeyword[kckData]);
  }
  char *Arg = strstr(Data, KCKeyword[kckArgs]);
  if (Arg != nullptr)
    Data = Arg + strlen(KCKeyword[kckArgs]);
  S->RPtr = Data;
  if (Data[0] == '<') {
    KXMLDestroyE(&S->RDE);
    kxml_t *SE = nullptr;
    if (KXMLFromString(&S->RDE, Data, nullptr, nullptr) == SUCCESS &&
        KXMLGetChild(S->RDE, "status", nullptr, &SE) == SUCCESS) {
      char Val[KMAX_LINE];
      if (KXMLGetAttr(SE, "code", nullptr, Val, sizeof(Val)) == SUCCESS) {
        long N = strtol(Val, nullptr, 10);
        *Code = (N < 0 || N > 999) ? 999 : static_cast<int>(N);
        if (KXMLGetAttr(SE, "message", nullptr, Val, sizeof(Val)) == SUCCESS)
          Msg = Val;
      }
    }
  }
  return SUCCESS;
}

int KCDoCommand(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                char *EMsg, ksocket_t *SP)
{
  return KCDoCommandTree(Service, Cfg, Command, Reply, EMsg, SP, nullptr);
}

int KCDoCommandTree(KSvcEnum Service, const kccfg_t *Cfg, const char *Command, char **Reply,
                    char *EMsg, ksocket_t *SP, kxml_t **Tree)
{
  // A tree handed over and not taken by the envelope is freed on every way out.
  struct kctreeguard_t {
    kxml_t **T;
    ~kctreeguard_t()
    {
      if (T != nullptr && *T != nullptr)
        KXMLDestroyE(T);
    }
  } TreeGuard{Tree};
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  ksocket_t *S = SP;
  if (S == nullptr) {
    if (__KCTmpS == nullptr && KSUCreate(&__KCTmpS) == FAILURE)
      return KUEMsgFail(EMsg, "internal error - invalid parameters");
    S = __KCTmpS;
  }
  const bool Redirect = (KCLowLatencyUIEnabled() == TRUE);

  KSUFree(S);
  if (Cfg != nullptr)
    KSUInitialize(S, Cfg->ServerHost, Cfg->ServerPort, Cfg->Timeout,
                  (Cfg->ConnectionTimeout != 0) ? Cfg->ConnectionTimeout : Cfg->Timeout);
  else
    KSUInitialize(S, nullptr, 0, 0, 0);
  if (Reply != nullptr)
    *Reply = nullptr;
  if (Cfg == nullptr || Command == nullptr)
    return KUEMsgFail(EMsg, "internal error - invalid parameters");

  const bool Probe = __KCIsStatusProbe(Cfg);
  kxml_t *Handed = nullptr; // the tree given to the socket as its request element
  const char *SvcName = (Service > kcsNONE && Service < kcsLAST) ? __KCSvcName(Service) : nullptr;
  if (SvcName == nullptr) {
    char Num[16];
    snprintf(Num, sizeof(Num), "%d", static_cast<int>(Service));
    // The server's service table names the service where the program has it.
    const kuis_t *UI = KUI;
    KLOGEVENT(KWM_UNSUPPORTED_SERVICE,
              (UI != nullptr && Service > kcsNONE && Service < kcsLAST &&
               UI[Service].SName != nullptr)
                ? UI[Service].SName : "", Num);
    return KUEMsgFail(EMsg, "local server does not support requested service");
  }

  if (Cfg->RID[0] != '\0') {
    KUStrDup(&S->ClientName, Cfg->RID);
    KUStrCpy(S->Name, Cfg->RID, sizeof(S->Name));
  }
  S->CSKey.Set(!Cfg->ServerCSKey.empty() ? Cfg->ServerCSKey.c_str() : KSched.DefaultCSKey);
  if (KSched.DefaultCSAlgo == kcsaRemote)
    S->CSAlgo = kcsaRemote;
  else
    S->CSAlgo = (Cfg->ServerCSAlgo != kcsaNONE) ? Cfg->ServerCSAlgo : KSched.DefaultCSAlgo;
  S->DoEncrypt = Cfg->DoEncryption;
  S->SocketProtocol = Cfg->SocketProtocol;
  S->SBuffer = __KCSBuffer;
  S->SBIsDynamic = FALSE;
  S->Timeout = static_cast<unsigned long>((Cfg->Timeout != 0) ? Cfg->Timeout : 30000000L);
  S->IsNonBlocking = Cfg->IsNonBlocking;
  S->P = Cfg->Peer;
  KUStrCpy(S->Label, Cfg->Label, sizeof(S->Label));
  if (!Cfg->Forward.empty())
    KUStrDup(&S->Forward, Cfg->Forward.c_str());

  if (SvcName[0] == '\0') {
    S->WireProtocol = kwpS32;
    const long Len = static_cast<long>(strlen(Command));
    if (Len > KC_SBUFFER_SIZE - 1) {
      S->SBuffer = nullptr;
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "Command is too large (%ld>%ld)", Len,
                 static_cast<long>(KC_SBUFFER_SIZE));
      return FAILURE;
    }
    memcpy(__KCSBuffer, Command, static_cast<size_t>(Len) + 1);
    if (Tree != nullptr && *Tree != nullptr) {
      S->SDE = Handed = *Tree;
      *Tree = nullptr;
    }
  } else {
    char User[KMAX_NAME] = "";
    if (KUUIDToName(KOSGetEUID(), User) == nullptr || User[0] == '\0') {
      S->SBuffer = nullptr;
      return KUEMsgFail(EMsg, "Error getting username");
    }
    snprintf(__KCSBuffer, sizeof(__KCSBuffer), "%s%s %s%s %s%s\n", KCKeyword[kckCommand],
             SvcName, KCKeyword[kckAuth], User, KCKeyword[kckArgs], Command);
  }
  S->SBufSize = static_cast<long>(strlen(__KCSBuffer));

  bool Probed = false;
  int RC = Redirect ? KCSendToServer(S, EMsg, Cfg) : __KCSendDirect(S, Cfg, EMsg, &Probed);
  // The socket does not free its request element: one the envelope did not take is freed here.
  if (Handed != nullptr && S->SDE == Handed)
    KXMLDestroyE(&S->SDE);
  if (RC == FAILURE) {
    if (Redirect && Probe)
      Probed = true;
    if (!Probed) {
      if (Redirect && S->WireProtocol != kwpNONE)
        __KCUnreachable(S, EMsg);
      S->SBuffer = nullptr;
      return FAILURE;
    }
    __KCCannedReply(S);
    if (EMsg != nullptr)
      EMsg[0] = '\0';
  }
  // The send buffer is process-wide: the socket never keeps pointing into it.
  S->SBuffer = nullptr;
  S->SBufSize = 0;

  bool Failed = false;
  int Code = 0;
  std::string Msg;
  if (!Probed && __KCReadReply(S, Probe, &Failed, &Code, Msg, EMsg) == FAILURE)
    return FAILURE;
  if (Probed && S->WireProtocol == kwpNONE) {
    // The canned reply stands for the data; it carries no keyword status.
    Failed = false;
  }

  if (Failed) {
    if (__KCNoStdErr(Cfg) && Reply != nullptr)
      *Reply = S->RPtr;
    const char *Marker = (S->WireProtocol == kwpNONE && S->RBuffer != nullptr)
                           ? strstr(S->RBuffer, "ARG=ERROR: ") : nullptr;
    if (Marker != nullptr) {
      std::string Why(Marker + strlen("ARG=ERROR: "));
      while (!Why.empty() && (Why.back() == '\n' || Why.back() == '\r'))
        Why.pop_back();
      if (EMsg != nullptr)
        snprintf(EMsg, KMAX_LINE, "remote server reported request failure: %s", Why.c_str());
    } else if (EMsg != nullptr) {
      KUStrCpy(EMsg, "remote server reported request failure", KMAX_LINE);
    }
    return FAILURE;
  }
  if (Code > 100) {
    if (EMsg != nullptr) {
      if (!Msg.empty())
        snprintf(EMsg, KMAX_LINE, "remote server reported request failure %d - %s", Code,
                 Msg.c_str());
      else
        snprintf(EMsg, KMAX_LINE, "remote server reported request failure %d", Code);
    }
    return FAILURE;
  }
  if (Reply != nullptr)
    *Reply = S->RPtr;
  return SUCCESS;
}

void KCFreeStaticSocket()
{
  if (__KCTmpS == nullptr)
    return;
  KSUFree(__KCTmpS);
  KUFree(&__KCTmpS);
}
