// XML and SSS requests on the main thread, and the reply helpers of every handler.
//
// KUISProcessRequest finds the requestor's access, may forward the request to a peer, and
// dispatches through the handler table (KUIHandler) after the service-level check; the
// handler decides per object.
#include "KUISRequest.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>

#include "KClientCfg.h"
#include "KClientDir.h"
#include "KLog.h"
#include "KPeer.h"
#include "KRM.h"
#include "KS3.h"
#include "KSU.h"
#include "KSysAuth.h"
#include "KSysRequest.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Reply text of a failure the caller sends as it is (*SCP 5).
constexpr int KUIS_REPLY_HOLDS_FAILURE = 5;

// EMsg must have room for KMAX_LINE bytes when it is not null. The result is the same FAILURE each
// time, so callers can store the reason and return in one statement.
int __KUISFail(char *EMsg, const char *Text)
{
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// The element a reply helper writes to: SDE for SSS, SE for XML.
kxml_t **__KUISReplyElement(ksocket_t *S)
{
  // The address of the field is returned, not the element, so that KUISAddData can create, destroy
  // or replace the element in place.
  return (S->WireProtocol == kwpS32) ? &S->SDE : &S->SE;
}

// Empties the keyword reply text (the part after the header when there is one).
void __KUISEmptyReplyText(ksocket_t *S)
{
  if (S->SBuffer == nullptr)
    return;
  // SPtr counts only while it points inside SBuffer. When it is unset or outside, the text is cut
  // at the start of the buffer and a header there goes with it.
  if (S->SPtr != nullptr && S->SPtr >= S->SBuffer && S->SPtr < S->SBuffer + S->SBufSize)
    S->SPtr[0] = '\0';
  else
    S->SBuffer[0] = '\0';
}

// Compares host addresses only; ports play no part. An IPv4 address and its IPv4-mapped IPv6 form
// count as equal, since an IPv6 socket can report an IPv4 client in the mapped form.
bool __KUISSameAddress(const sockaddr *A, const sockaddr *B)
{
  auto V4 = [](const sockaddr *X, in_addr *Out) {
    if (X->sa_family == AF_INET) {
      *Out = reinterpret_cast<const sockaddr_in *>(X)->sin_addr;
      return true;
    }
    if (X->sa_family == AF_INET6) {
      const in6_addr &A6 = reinterpret_cast<const sockaddr_in6 *>(X)->sin6_addr;
      if (IN6_IS_ADDR_V4MAPPED(&A6)) {
        // A mapped address keeps the IPv4 part in the last 4 of its 16 bytes, hence offset 12.
        // Both sides are in network byte order, so the bytes are copied without conversion.
        memcpy(&Out->s_addr, A6.s6_addr + 12, 4);
        return true;
      }
    }
    return false;
  };
  in_addr X4{}, Y4{};
  // Both sides must reduce to IPv4 for this comparison. A mapped address against a native IPv6 one
  // falls through to the full 16-byte comparison below and differs there.
  if (V4(A, &X4) && V4(B, &Y4))
    return X4.s_addr == Y4.s_addr;
  if (A->sa_family == AF_INET6 && B->sa_family == AF_INET6)
    return memcmp(&reinterpret_cast<const sockaddr_in6 *>(A)->sin6_addr,
                  &reinterpret_cast<const sockaddr_in6 *>(B)->sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// The peer interface of peer scheduler R: the peer-table entry that belongs to R, else the
// one named like R.
kpsi_t *__KUISPeerOf(krm_t *R)
{
  kpsi_t *P = KPeerOfRM(R);
  if (P != nullptr)
    return P;
  std::string Name = std::string("PEER:") + R->Name;
  if (KPeerFind(Name.c_str(), FALSE, &P, FALSE) == SUCCESS)
    return P;
  return nullptr;
}

// Forwards the request of S to the peer scheduler Dest on behalf of Auth and sends the
// peer's answer. See KUISProcessRequest.
int __KUISForward(ksocket_t *S, const char *Dest, const char *Auth, char *EMsg, int *SCP)
{
  char Text[KMAX_LINE];
  krm_t *R = nullptr;
  if (KRMFind(Dest, &R) == FAILURE || R == nullptr) {
    KUISAddData(S, "cannot locate forwarding destination");
    *SCP = KUIS_REPLY_HOLDS_FAILURE;
    return __KUISFail(EMsg, "cannot locate forwarding destination");
  }
  if (R->Type != krmtKuvo) {
    KUISAddData(S, "destination is not peer");
    *SCP = KUIS_REPLY_HOLDS_FAILURE;
    return __KUISFail(EMsg, "destination is not peer");
  }
  if (R->State != krmsActive) {
    snprintf(Text, 1023, "destination %s in not available - state=%s", R->Name,
             (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "");
    // EMsg is filled before the newline is added, so the caller's message has no line end while
    // the reply text has one.
    __KUISFail(EMsg, Text);
    KUStrCat(Text, "\n", sizeof(Text));
    KUISAddData(S, Text);
    *SCP = KUIS_REPLY_HOLDS_FAILURE;
    return FAILURE;
  }

  kccfg_t Peer;
  kpsi_t *P = __KUISPeerOf(R);
  if (P != nullptr) {
    KUStrCpy(Peer.ServerHost, P->HostName, sizeof(Peer.ServerHost));
    Peer.ServerPort = P->Port;
    Peer.ServerCSAlgo = P->CSAlgo;
    Peer.ServerCSKey = P->CSKey.substr(0, KMAX_LINE);
  }
  // "PEER:" takes 5 characters and the scheduler name at most 58, so the identity sent to the peer
  // is never longer than 63 characters plus the terminator.
  snprintf(Peer.RID, sizeof(Peer.RID), "PEER:%.58s", KSched.Name);

  // The peer learns whom the request is for: the requestor authorised here, never a name the
  // client wrote into the request.
  KXMLRemoveAttr(S->RDE, "forward");
  // The forward attribute is already removed here; left in, it would make a peer running this same
  // code look for a forwarding destination again instead of handling the request.
  KXMLSetAttr(S->RDE, "proxy", Auth, kdfString);
  char Request[8192];
  // A failed conversion leaves Request empty. The call below is then skipped and counted as
  // FAILURE, so both cases end in the same failure reply.
  if (KXMLToString(S->RDE, Request, sizeof(Request), nullptr, TRUE, FALSE) == FAILURE)
    Request[0] = '\0';

  char *Response = nullptr;
  ksocket_t Tmp;
  char PEMsg[KMAX_LINE] = {};
  int RC = (Request[0] != '\0')
             ? KClientDirDoCommand(kcsKSchedCtl, &Peer, Request, &Response, PEMsg, &Tmp)
             : FAILURE;
  // The key copy has served its purpose once the command returns. It is overwritten before RC is
  // tested, so the failure path is covered as well.
  Peer.ServerCSKey.assign(Peer.ServerCSKey.size(), '\0');
  if (RC == FAILURE) {
    KSUFree(&Tmp);
    KUISAddData(S, "forwarded request failed");
    return __KUISFail(EMsg, (PEMsg[0] != '\0') ? PEMsg : "forwarded request failed");
  }

  __KUISEmptyReplyText(S);
  // The answer is taken in one of three forms, tried in order: XML text becomes the child of a new
  // Data element, other non-empty text is added as plain text, and without text the element
  // received in Tmp.RDE is taken over.
  if (Response != nullptr && KUStringIsXML(Response) == TRUE) {
    kxml_t *E = nullptr;
    kxml_t *D = nullptr;
    // D owns E only after KXMLAddE succeeds. If one of the three steps fails, D and E are released
    // separately and S->SDE stays as it was.
    if (KXMLFromString(&E, Response, nullptr, nullptr) == SUCCESS &&
        KXMLCreateE(&D, "Data") == SUCCESS && KXMLAddE(D, E) == SUCCESS) {
      KXMLDestroyE(&S->SDE);
      S->SDE = D;
    } else {
      KXMLDestroyE(&D);
      KXMLDestroyE(&E);
    }
  } else if (Response != nullptr && Response[0] != '\0') {
    KUISAddData(S, Response);
  } else if (Tmp.RDE != nullptr) {
    KXMLDestroyE(&S->SDE);
    // Ownership moves from Tmp to S. Tmp.RDE must be cleared afterwards, or KSUFree(&Tmp) would
    // still hold a pointer to the element that S now uses.
    S->SDE = Tmp.RDE;
    Tmp.RDE = nullptr;
  }
  // The reply text lives in Tmp: used before Tmp is released.
  KSUFree(&Tmp);
  // The answer goes out here because KUISProcessRequest returns straight after forwarding: a
  // forwarded request passes neither the dispatch nor KUIRecordCommand on this side.
  KSUSendData(S, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);
  return SUCCESS;
}

// TRUE when the requestor's administrator levels (1 to 4) include one that may act for
// other users.
bool __KUISMayProxy(const kbitmap_t *AFlags)
{
  // Level 5 is left out because KUIGetAccess sets it for every requestor it can identify, so it
  // says nothing about administrator rights.
  for (int L = kcalAdmin1; L <= kcalAdmin4; L++) {
    if (bmisset(AFlags, L) && KSched.Admin[L].EnableProxy)
      return true;
  }
  return false;
}

} // namespace

// The object picks a default command and the action may then replace it. For example, kxoJob
// starts as kccJobCtl; "submit" turns it into kccSubmit, while "query" has no rule for jobs and
// leaves kccJobCtl. A pair that matches nothing gives kccNONE, which KCheckKCRequestFunction
// rejects.
KClientCmdEnum KUISRequestToCommand(const char *Object, const char *Action)
{
  if (Object == nullptr || Action == nullptr)
    return kccNONE;
  char OName[KMAX_NAME];
  KUStrCpy(OName, Object, sizeof(OName));
  // Of a comma-separated object list only the first name decides: "a,b" is looked up as "a".
  char *Comma = strchr(OName, ',');
  if (Comma != nullptr)
    *Comma = '\0';
  int O = kxoNONE;
  for (int I = 1; I < kxoLAST && KXO[I] != nullptr; I++) {
    if (strcasecmp(KXO[I], OName) == 0) {
      O = I;
      break;
    }
  }

  // kxoRsv gets no default in the chain below. An action that should work on it needs its own rule
  // further down; "check", for instance, has none and yields kccNONE.
  bool Cred = (O == kxoAcct || O == kxoClass || O == kxoGroup || O == kxoQOS || O == kxoUser);
  KClientCmdEnum C = kccNONE;
  if (Cred)
    C = kccCredCtl;
  else if (O == kxoJob)
    C = kccJobCtl;
  else if (O == kxoNode)
    C = kccNodeCtl;
  else if (O == kxoRM)
    C = kccRMCtl;
  else if (O == kxoSched)
    C = kccSchedCtl;
  else if (O == kxoxVM)
    C = kccVMCtl;
  else if (O == kxoxVC)
    C = kccVCCtl;

  // Actions are compared with exact case, unlike the object name above. "rebuild", "diagnose" and
  // "execute" choose the command whatever the object is, even an unknown one.
  std::string A = Action;
  if (A == "check") {
    if (O == kxoJob)
      C = kccCheckJob;
    else if (O == kxoNode)
      C = kccCheckNode;
  } else if (A == "rebuild") {
    C = kccRsvCtl;
  } else if (A == "diagnose") {
    C = kccDiagnose;
  } else if (A == "execute") {
    C = kccBal;
  } else if (A == "query") {
    // kxoSched leaves its default kccSchedCtl here and is answered by kccCredCtl, as the
    // credentials are.
    if (Cred || O == kxoSched)
      C = kccCredCtl;
    else if (O == kxoCluster || O == kxoPar || O == kxoQueue || O == kxoxCP || O == kxoxLimits)
      C = kccShow;
    else if (O == kxoNode)
      C = kccNodeCtl;
    else if (O == kxoRsv)
      C = kccRsvCtl;
    else if (O == kxoxStats)
      C = kccStat;
  } else if (A == "list") {
    // kxoPar goes to kccCredCtl for "list" but to kccShow for "query", so the two actions cannot
    // share one rule.
    if (Cred || O == kxoPar)
      C = kccCredCtl;
    else if (O == kxoNode)
      C = kccNodeCtl;
    else if (O == kxoRsv)
      C = kccRsvCtl;
  } else if (A == "modify" || A == "alloc" || A == "destroy") {
    if (Cred)
      C = kccCredCtl;
    else if (O == kxoNode)
      C = kccNodeCtl;
    else if (O == kxoRsv)
      C = kccRsvCtl;
    else if (O == kxoRM)
      C = kccRMCtl;
  } else if (A == "create") {
    if (O == kxoRsv)
      C = kccRsvCtl;
    else if (O == kxoRM)
      C = kccRMCtl;
  } else if (A == "show") {
    if (O == kxoCluster)
      C = kccShowState;
    else if (O == kxoRsv)
      C = kccRsvShow;
  } else if (A == "submit") {
    if (O == kxoJob)
      C = kccSubmit;
  } else if (A == "migrate" || A == "signal" || A == "flush" || A == "join") {
    if (O == kxoRsv)
      C = kccRsvCtl;
  }
  return C;
}

// Decides by the address of the connected socket, not by a host name in the request. The host list
// ends at its first empty slot, and an empty list allows no host.
kbool_t KUISSubmitHostAllowed(const ksocket_t *S)
{
  if (S == nullptr)
    return FALSE;
  // "ALL" is looked for in the whole list first, so that it works without a connected socket and
  // without any name lookup.
  for (int I = 0; I < KMAX_SUBMITHOSTS && KSched.SubmitHosts[I][0] != '\0'; I++) {
    if (strcasecmp(KSched.SubmitHosts[I], "ALL") == 0)
      return TRUE;
  }

  sockaddr_storage Peer{};
  socklen_t Len = sizeof(Peer);
  // A connection without an IP peer address, such as a local socket, cannot match a host and is
  // refused.
  if (S->sd < 0 || getpeername(S->sd, reinterpret_cast<sockaddr *>(&Peer), &Len) != 0 ||
      (Peer.ss_family != AF_INET && Peer.ss_family != AF_INET6))
    return FALSE;

  for (int I = 0; I < KMAX_SUBMITHOSTS && KSched.SubmitHosts[I][0] != '\0'; I++) {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo *List = nullptr;
    // A host that cannot be resolved is passed over, so one bad entry does not keep the later ones
    // from matching.
    if (getaddrinfo(KSched.SubmitHosts[I], nullptr, &Hints, &List) != 0)
      continue;
    bool Match = false;
    // A host name may resolve to several addresses, and one match among them is enough.
    for (addrinfo *A = List; A != nullptr && !Match; A = A->ai_next)
      Match = __KUISSameAddress(A->ai_addr, reinterpret_cast<const sockaddr *>(&Peer));
    freeaddrinfo(List);
    if (Match)
      return TRUE;
  }
  return FALSE;
}

// SUCCESS means that the request has been dealt with and its reply sent or deliberately dropped,
// even when the handler itself failed. On FAILURE nothing has been sent: the caller has to answer,
// and *SCP tells it whether S already holds the reply text.
int KUISProcessRequest(ksocket_t *S, char *EMsg, int *SCP)
{
  int LocalSC = 0;
  // A null SCP is pointed at a local variable, so the code below and __KUISForward can write *SCP
  // without testing it.
  if (SCP == nullptr)
    SCP = &LocalSC;
  *SCP = 0;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (S == nullptr)
    return FAILURE;

  char Forward[KMAX_NAME] = {};
  if (S->RDE != nullptr)
    KXMLGetAttr(S->RDE, "forward", nullptr, Forward, sizeof(Forward));

  // The command.
  KClientCmdEnum CIndex = kccNONE;
  const char *CmdText = "N/A";
  if (S->WireProtocol == kwpS32) {
    char Object[KMAX_NAME] = {};
    char Action[KMAX_NAME] = {};
    if (S->RDE == nullptr || KS3GetObject(S->RDE, Object) == FAILURE ||
        KXMLGetAttr(S->RDE, KSAN[ksanAction], nullptr, Action, sizeof(Action)) == FAILURE ||
        Action[0] == '\0') {
      KLOG(3, fUI, klTRACE1, "cannot locate action\n");
      KUISAddData(S, "request is corrupt - invalid action specified\n");
      return __KUISFail(EMsg, "cannot locate action");
    }
    CIndex = KUISRequestToCommand(Object, Action);
    // The host rule is applied before the handler lookup and the access check, so a refused host
    // gets the policy status whoever the requestor is.
    if (CIndex == kccSubmit && KUISSubmitHostAllowed(S) == FALSE) {
      char Text[KMAX_LINE];
      snprintf(Text, sizeof(Text), "ERROR:    job submission disabled from host '%s'\n", S->RemoteHost);
      KLOG(3, fUI, klINFO, "job submission refused from host '%s'\n", S->RemoteHost);
      KUISAddData(S, Text);
      KUISSetStatus(S, ksfECPolicy, nullptr);
      *SCP = KUIS_REPLY_HOLDS_FAILURE;
      return FAILURE;
    }
  } else {
    const char *Cmd = (S->RBuffer != nullptr) ? strstr(S->RBuffer, KCKeyword[kckCommand]) : nullptr;
    if (Cmd == nullptr) {
      KLOG(3, fUI, klTRACE1, "cannot locate command\n");
      return __KUISFail(EMsg, "cannot locate command");
    }
    CmdText = Cmd + strlen(KCKeyword[kckCommand]);
    // The name is matched as a prefix, ignoring case, so the request text that follows it need not
    // be cut off first.
    CIndex = KUIClientCmdFromName(CmdText);
  }

  if (KCheckKCRequestFunction(CIndex) == FALSE) {
    char Text[KMAX_LINE];
    KLOG(3, fUI, klTRACE1, "command '%.10s...' not handled in %s (will be evaluated elsewhere)\n",
         CmdText, __func__);
    // The field is exactly 10 characters wide: longer text is cut and shorter text is padded on
    // the left. For SSS, where CmdText stays "N/A", that gives 7 blanks and "N/A".
    snprintf(Text, sizeof(Text), "cannot support command '%10.10s'", CmdText);
    return __KUISFail(EMsg, Text);
  }

  // The arguments and the requestor.
  char Auth[KMAX_LINE] = {};
  // For SSS the requestor is S->RID itself, so for a user the authenticity check below compares a
  // name with itself and rejects just an empty one. A peer must still match the name in S->P.
  if (S->WireProtocol == kwpS32) {
    if (S->RID != nullptr)
      KUStrCpy(Auth, S->RID, sizeof(Auth));
  } else {
    // RBuffer cannot be null here, because a keyword request without it has already failed at the
    // command search.
    char *Arg = strstr(S->RBuffer, KCKeyword[kckArgs]);
    if (Arg == nullptr) {
      KLOG(3, fUI, klTRACE1, "cannot locate command args\n");
      return __KUISFail(EMsg, "cannot locate command data");
    }
    S->RPtr = Arg + strlen(KCKeyword[kckArgs]);
    const char *A = strstr(S->RBuffer, KCKeyword[kckAuth]);
    if (A == nullptr) {
      KLOG(3, fUI, klTRACE1, "cannot locate authentication\n");
      return __KUISFail(EMsg, "cannot locate authentication");
    }
    A += strlen(KCKeyword[kckAuth]);
    int N = 0;
    // The name ends at the first white space. Stopping at KMAX_LINE - 1 keeps one byte for the
    // terminator, and the cast is needed because isspace is undefined for negative char values.
    while (A[N] != '\0' && !isspace(static_cast<unsigned char>(A[N])) && N < KMAX_LINE - 1)
      N++;
    memcpy(Auth, A, static_cast<size_t>(N));
    Auth[N] = '\0';
  }

  // Only the requestor the connection authenticated is served.
  if (KUIRequestorIsAuthentic(S, Auth) == FALSE) {
    KLOG(1, fUI, klWARNING, "requestor '%.63s' is not the authenticated requestor - request refused\n",
         Auth);
    KUISAddData(S, "ERROR:    cannot authenticate client\n");
    KUISSetStatus(S, ksfESecServerAuth, "cannot authenticate client");
    *SCP = KUIS_REPLY_HOLDS_FAILURE;
    return __KUISFail(EMsg, "cannot authenticate client");
  }

  KSvcEnum Service = kcsNONE;
  KCCToKCS(CIndex, &Service);
  kbitmap_t AFlags;
  // The result can be ignored: on failure KUIGetAccess leaves AFlags empty, so the requestor may
  // not act for others and has no access to a service other than kcsNONE.
  KUIGetAccess(Auth, Service, &AFlags);

  char Proxy[KMAX_NAME] = {};
  // The right to act for others is tested with the real requestor's levels, before Auth is
  // replaced. Without that right the proxy attribute is ignored and the request runs under the
  // requestor's own name.
  if (__KUISMayProxy(&AFlags) && S->RDE != nullptr &&
      KXMLGetAttr(S->RDE, "proxy", nullptr, Proxy, sizeof(Proxy)) == SUCCESS && Proxy[0] != '\0') {
    KLOG(3, fUI, klINFO, "requestor '%.63s' acts for user '%s'\n", Auth, Proxy);
    KUStrCpy(Auth, Proxy, sizeof(Auth));
    // S->RID must keep the authenticated name, since KUIRequestAccess compares it with Auth to cap
    // the levels. If a level 3 requestor acts for a level 1 user, level 1 is dropped, and levels 3
    // and 4 remain only where that user holds them.
    KUIRequestAccess(S, Auth, Service, &AFlags);
  }

  // Forwarding returns before KDispatchKCRequestFunction, so the service check made there has to
  // be made here too.
  if (Forward[0] != '\0') {
    // A request goes on to a peer only for a requestor that may use the command here.
    if (KUIServiceAllowed(Service, &AFlags) == FALSE) {
      char Text[KMAX_LINE];
      KUINotAuthorizedText(Auth, KUI[Service].SName, Text, sizeof(Text));
      KUISAddData(S, Text);
      KUISSetStatus(S, ksfESecServerAuth, nullptr);
      *SCP = KUIS_REPLY_HOLDS_FAILURE;
      return __KUISFail(EMsg, "requestor is not authorized");
    }
    return __KUISForward(S, Forward, Auth, EMsg, SCP);
  }

  __KUISEmptyReplyText(S);
  if (S->SIndex == kcsNONE)
    S->SIndex = Service;
  KUISClear(S);

  int RC = KDispatchKCRequestFunction(CIndex, S, &AFlags, Auth);
  // A status the handler has set is kept; only a failure without one becomes ksfUnknownError.
  // StatusCode is set directly as well because KUISSetStatus stores it only for SSS.
  if (RC == FAILURE && S->StatusCode == 0) {
    KUISSetStatus(S, ksfUnknownError, nullptr);
    S->StatusCode = ksfUnknownError;
  }

  if (S->LogFile != nullptr) {
    char Text[KMAX_LINE];
    snprintf(Text, sizeof(Text), "used log file '%s' at log level %d for this command\n",
             S->LogFile, S->LogThreshold);
    KUISAddData(S, Text);
  }

  // From here SBufSize is the length of the text and no longer the capacity of the buffer. This
  // must follow the last KUISAddData, which works out its free room from SBufSize.
  if (S->WireProtocol != kwpS32 && S->SBuffer != nullptr && S->SBuffer[0] != '\0')
    S->SBufSize = static_cast<long>(strlen(S->SBuffer));

  if (bmisset(&S->Flags, ksftDropResponse))
    KSUDisconnect(S); // no reply: the connection is closed, not left open
  else
    KSUSendData(S, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);

  // Auth is the user acted for when a proxy was accepted, so the command is recorded under that
  // name together with the handler's own result.
  KUIRecordCommand(S, Service, RC, Auth);
  return SUCCESS;
}

// Stores the status where each protocol keeps it: as attributes of SE for XML, in S->StatusCode
// and S->SMsg for SSS, and as one digit in the header text otherwise. A null SMsg leaves an
// earlier message in place.
int KUISSetStatus(ksocket_t *S, int SC, const char *SMsg)
{
  if (S == nullptr)
    return FAILURE;
  switch (S->WireProtocol) {
  case kwpXML:
    if (S->SE == nullptr && KXMLCreateE(&S->SE, "Data") == FAILURE)
      return FAILURE;
    KXMLSetAttr(S->SE, "code", &SC, kdfInt);
    if (SMsg != nullptr && SMsg[0] != '\0')
      KXMLSetAttr(S->SE, "status", SMsg, kdfString);
    break;
  case kwpS32:
    if (SMsg != nullptr)
      KUStrDup(&S->SMsg, SMsg);
    S->StatusCode = SC;
    break;
  default:
    // The digit goes right after the keyword at the start of SBuffer, so the buffer must be longer
    // than the keyword. A code from 0 to 9 is written as its digit, for example 5 as '5', and
    // other codes as '0'.
    if (S->SBuffer != nullptr && S->SBufSize > static_cast<long>(strlen(KCKeyword[kckStatusCode])))
      S->SBuffer[strlen(KCKeyword[kckStatusCode])] =
        static_cast<char>('0' + ((SC >= 0 && SC <= 9) ? SC : 0));
    break;
  }
  return SUCCESS;
}

int KUISClear(ksocket_t *S)
{
  if (S == nullptr)
    return FAILURE;
  switch (S->WireProtocol) {
  case kwpXML:
    KXMLDestroyE(&S->SE);
    break;
  case kwpS32:
    KXMLDestroyE(&S->SE);
    KUFree(&S->SMsg);
    S->StatusCode = 0;
    break;
  default:
    // The header is rewritten with status 0 and SPtr set just behind it, so that later KUISAddData
    // calls keep the header. A buffer no longer than the header is left alone.
    if (S->SBuffer != nullptr && S->SBufSize > KUI_KEYWORD_HEADER_LEN) {
      KUIKeywordHeader(S->SBuffer, 0);
      S->SPtr = S->SBuffer + KUI_KEYWORD_HEADER_LEN;
    }
    break;
  }
  return SUCCESS;
}

// For SSS and XML the text is appended to the reply element. For the keyword protocol it is copied
// to SPtr, which is not moved on, so a second call writes over the first unless SPtr was advanced
// in between. With a non-null S the result is SUCCESS even if the text could not be stored.
int KUISAddData(ksocket_t *S, const char *Msg)
{
  if (S == nullptr)
    return FALSE;

  if (S->WireProtocol == kwpS32 || S->WireProtocol == kwpXML) {
    if (Msg == nullptr || Msg[0] == '\0')
      return SUCCESS;
    kxml_t **EP = __KUISReplyElement(S);
    // Text that begins with exactly "<Data>" is taken as a complete element and replaces the one
    // collected so far. If it cannot be parsed, it is dropped and the old element stays.
    if (strncmp(Msg, "<Data>", 6) == 0) {
      kxml_t *E = nullptr;
      if (KXMLFromString(&E, Msg, nullptr, nullptr) == SUCCESS) {
        KXMLDestroyE(EP);
        *EP = E;
      }
      return SUCCESS;
    }
    if (*EP == nullptr) {
      if (KXMLCreateE(EP, "Data") == FAILURE)
        return SUCCESS;
      KXMLSetVal(*EP, Msg, kdfString);
      return SUCCESS;
    }
    // Every '<' in the joined value, earlier text included, is replaced by the byte 0x0e: "a"
    // followed by "<b" is stored as 'a', 0x0e, 'b'. A first text on its own is stored unchanged
    // above.
    std::string V = ((*EP)->Val != nullptr) ? (*EP)->Val : "";
    V += Msg;
    for (char &C : V) {
      if (C == '<')
        C = '\x0e';
    }
    KXMLSetVal(*EP, V.c_str(), kdfString);
    return SUCCESS;
  }

  if (Msg == nullptr)
    Msg = "";
  if (S->SBuffer == nullptr) {
    char *Copy = nullptr;
    if (KUStrDup(&Copy, Msg) == SUCCESS && Copy != nullptr) {
      S->SBuffer = Copy;
      S->SBIsDynamic = TRUE;
      // The buffer is exactly as large as the first text and its terminator: "abc" gives a size of
      // 4, which is also the limit for later text.
      S->SBufSize = static_cast<long>(strlen(Copy)) + 1;
      S->SPtr = S->SBuffer;
    }
    return SUCCESS;
  }
  char *At = (S->SPtr != nullptr && S->SPtr >= S->SBuffer && S->SPtr < S->SBuffer + S->SBufSize)
               ? S->SPtr
               : S->SBuffer;
  // The room is counted from the write position, not from the start of the buffer: size 100 with
  // SPtr at offset 20 leaves 80 bytes. It is limited to the largest int before the cast.
  long Left = S->SBufSize - (At - S->SBuffer);
  if (Left > 0)
    KUStrCpy(At, Msg, (Left > 0x7fffffff) ? 0x7fffffff : static_cast<int>(Left));
  return SUCCESS;
}

// Only the first character after white space is examined and nothing is parsed, so "<5" also
// counts as XML. An empty or blank string does not.
kbool_t KUStringIsXML(const char *String)
{
  if (String == nullptr)
    return FALSE;
  while (isspace(static_cast<unsigned char>(*String)))
    String++;
  return (*String == '<') ? TRUE : FALSE;
}

kbool_t KUStringIsRE(const char *String)
{
  if (String == nullptr || String[0] == '\0')
    return FALSE;
  // These forms are accepted before the comma rule below, so "x:a," is an expression although it
  // ends in a comma. "ALL" must be in capitals, while "x:" may be in either case.
  if (strcmp(String, "[ALL]") == 0 || strcmp(String, "ALL") == 0 ||
      strncasecmp(String, "x:", 2) == 0)
    return TRUE;
  size_t Len = strlen(String);
  // A comma inside, as in "a,b", makes an expression, but one at either end rules it out whatever
  // else the text holds: "a*," gives FALSE. Len is at least 1 here, so Len - 1 is a valid index.
  if (String[0] == ',' || String[Len - 1] == ',')
    return FALSE;
  return (strpbrk(String, "[]()*^$,") != nullptr) ? TRUE : FALSE;
}

kbool_t KUIsNum(const char *String)
{
  if (String == nullptr)
    return FALSE;
  const char *P = String;
  while (isspace(static_cast<unsigned char>(*P)))
    P++;
  int64_t V = 0;
  const char *Rest = nullptr;
  switch (KUParseInt64(P, 10, INT64_MIN, INT64_MAX, &V, &Rest, nullptr)) {
  case kunOK:
    // A non-zero value counts as a number whatever text follows it. Zero counts only when nothing
    // follows, so that "0" passes and a zero read from "0abc" does not.
    return (V != 0 || *Rest == '\0') ? TRUE : FALSE;
  case kunOutOfRange:
    return FALSE; // past the 64-bit range: not a number this system can hold
  default:
    // String is tested, not P, so an empty string counts as a number while one made of blanks
    // alone does not.
    return (String[0] == '\0') ? TRUE : FALSE;
  }
}
