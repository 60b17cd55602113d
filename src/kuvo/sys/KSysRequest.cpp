// Serving one client request on the main thread, and the keyword protocol.
//
// KSysProcessRequest hands XML and SSS requests to KUISProcessRequest; the keyword protocol
// (CMD=/AUTH=/ARG=) goes through the older service table here. The handler's reply goes back
// through the socket layer (KSUIO, KSUFrame) and the command is recorded.
#include "KSysRequest.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "KBusDir.h"
#include "KEvent.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNodeDir.h"
#include "KPar.h"
#include "KS3.h"
#include "KSU.h"
#include "KUBitmap.h"
#include "KUIHandler.h"
#include "KUIDir.h"
#include "KUISRequest.h"
#include "KUMem.h"
#include "KUParse.h"
#include "KUStr.h"
#include "KUTime.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

kuis_t KUI[] = {
  {"[NONE]", nullptr, {0, 0, 0, 0, 0, 0}},
  {"showstate", nullptr, {0, 1, 1, 1, 1, 0}},
  {"setspri", nullptr, {0, 1, 1, 0, 0, 0}},
  {"setupri", nullptr, {0, 1, 1, 0, 0, 0}},
  {"showq", nullptr, {0, 1, 1, 1, 1, 1}},
  {"sethold", nullptr, {0, 1, 1, 1, 1, 0}},
  {"releasehold", nullptr, {0, 1, 1, 1, 1, 0}},
  {"showstats", nullptr, {0, 1, 1, 1, 2, 2}},
  {"setres", nullptr, {0, 1, 1, 1, 0, 0}},
  {"releaseres", nullptr, {0, 1, 1, 0, 0, 0}},
  {"showres", nullptr, {0, 1, 1, 1, 1, 2}},
  {"diagnose", nullptr, {0, 1, 1, 1, 2, 0}},
  {"setqos", nullptr, {0, 1, 1, 1, 1, 0}},
  {"showbf", nullptr, {0, 1, 1, 1, 1, 1}},
  {"showconfig", nullptr, {0, 1, 1, 1, 0, 0}},
  {"checkjob", nullptr, {0, 1, 1, 1, 2, 2}},
  {"checknode", nullptr, {0, 1, 1, 1, 2, 2}},
  {"runjob", nullptr, {0, 1, 1, 0, 0, 0}},
  {"canceljob", nullptr, {0, 1, 1, 2, 2, 0}},
  {"changeparam", nullptr, {0, 1, 0, 0, 0, 0}},
  {"showstart", nullptr, {0, 1, 1, 1, 1, 0}},
  {"kjobctl", nullptr, {0, 1, 1, 2, 2, 0}},
  {"knodectl", nullptr, {0, 1, 1, 0, 0, 0}},
  {"krsvctl", nullptr, {0, 1, 1, 2, 2, 0}},
  {"kschedctl", nullptr, {0, 1, 1, 0, 0, 0}},
  {"kstat", nullptr, {0, 1, 1, 1, 1, 0}},
  {"kdiag", nullptr, {0, 1, 1, 1, 2, 0}},
  {"kshow", nullptr, {0, 1, 1, 1, 1, 0}},
  {"kvcctl", nullptr, {0, 1, 1, 1, 0, 0}},
  {"kvmctl", nullptr, {0, 1, 1, 0, 0, 0}},
  {"kbal", nullptr, {0, 1, 1, 1, 1, 0}},
  {"kcredctl", nullptr, {0, 1, 1, 1, 1, 0}},
  {"krmctl", nullptr, {0, 1, 1, 1, 1, 0}},
  {"ksub", nullptr, {0, 1, 1, 1, 1, 0}},
  {nullptr, nullptr, {0, 0, 0, 0, 0, 0}},
};

char *KGlobalReqBuf = nullptr;
int KGlobalReqBufSize = 0;

// Bytes of KGlobalReqBuf the last keyword reply filled; main thread. The buffer is sized for
// the largest reply the limits allow, and the pages one large reply wrote would otherwise stay
// resident for the life of the server: past this much they are given back before the next
// request.
static long __KSysReqBufFilled = 0;
#define __KSYS_REQBUF_KEEP (64 * 1024)

// Keyword replies carry a signed header: a connection without a key of its own is answered
// with the server's key and algorithm, the ones its request was checked with.
static void __KSysSignKeywordReplies(ksocket_t *S)
{
  if (S->CSAlgo == kcsaNONE)
    S->CSAlgo = KSched.DefaultCSAlgo;
  if (S->CSKey[0] == '\0')
    S->CSKey.Set(KSched.DefaultCSKey);
}

// Sends the keyword error reply "SC=0 ARG=<Msg>\n"; FAILURE always.
static int __KSysKeywordError(ksocket_t *S, const char *Msg)
{
  KSysRefuseRequest(S, 0, Msg, KSched.SocketWaitTime);
  return FAILURE;
}

int KSysRefuseRequest(ksocket_t *S, long Status, const char *Msg, long TimeLimit)
{
  if (S == nullptr || S->sd < 0)
    return FAILURE;
  if (Msg == nullptr)
    Msg = "";
  if (Status != 0)
    S->StatusCode = Status;

  if (S->WireProtocol == kwpS32) {
    KUFree(&S->SMsg);
    if (Msg[0] != '\0')
      KUStrDup(&S->SMsg, Msg);
    return KSUSendData(S, TimeLimit, TRUE, TRUE, nullptr, nullptr);
  }

  // A keyword reply from the socket's own text, never the main thread's shared buffer.
  std::string Text = std::string(KCKeyword[kckStatusCode]) + "0 " + KCKeyword[kckArgs] + Msg + "\n";
  __KSysSignKeywordReplies(S);
  unsigned char Auth = (S->CSKey[0] != '\0' || S->CSAlgo == kcsaMunge) ? 1 : 2;
  char *SavedBuf = S->SBuffer;
  long SavedSize = S->SBufSize;
  unsigned char SavedDynamic = S->SBIsDynamic;
  S->SBuffer = Text.data();
  S->SBufSize = static_cast<long>(Text.size());
  S->SBIsDynamic = FALSE;
  int RC = KSUSendData(S, TimeLimit, Auth, TRUE, nullptr, nullptr);
  S->SBuffer = SavedBuf;
  S->SBufSize = SavedSize;
  S->SBIsDynamic = SavedDynamic;
  return RC;
}

// The first white-space-delimited token after Key in Text[0 .. End), at most Max characters,
// into Out; false when Key does not occur there.
static bool __KSysKeywordToken(const char *Text, const char *End, const char *Key, char *Out,
                               int Max)
{
  Out[0] = '\0';
  size_t KLen = strlen(Key);
  const char *At = strstr(Text, Key);
  if (At == nullptr || At + KLen > End)
    return false;
  const char *V = At + KLen;
  int N = 0;
  while (V + N < End && V[N] != '\0' && !isspace(static_cast<unsigned char>(V[N])) && N < Max)
    N++;
  memcpy(Out, V, static_cast<size_t>(N));
  Out[N] = '\0';
  return true;
}

// The requestor of a keyword request: anything after a ":" is ignored, except that a peer
// ("PEER:<name>") keeps its name, which is what the administrator lists match.
static void __KSysKeywordRequestor(char *Auth)
{
  if (strncasecmp(Auth, "PEER:", 5) == 0)
    return;
  char *Colon = strchr(Auth, ':');
  if (Colon != nullptr)
    *Colon = '\0';
}

static bool __KSysServiceIsQuery(KSvcEnum Service)
{
  switch (Service) {
  case kcsShowState:
  case kcsShowQueue:
  case kcsStatShow:
  case kcsRsvShow:
  case kcsShowResAvail:
  case kcsShowConfig:
  case kcsCheckJob:
  case kcsCheckNode:
  case kcsShowEstimatedStartTime:
  case kcsKDiagnose:
  case kcsKShow:
    return true;
  default:
    return false;
  }
}

static bool __KSysServiceIsControl(KSvcEnum Service)
{
  return Service == kcsKJobCtl || Service == kcsKRsvCtl || Service == kcsKSchedCtl ||
         Service == kcsKVCCtl || Service == kcsKVMCtl;
}

// The reply of a temporary socket a legacy service ran a command handler on: its reply text,
// else the XML text of its reply data element, cut to Size bytes.
static void __KSysCopyReply(ksocket_t *T, char *SBuffer, long Size)
{
  if (Size <= 0)
    return;
  int Max = (Size > 0x7fffffff) ? 0x7fffffff : static_cast<int>(Size);
  SBuffer[0] = '\0';
  const char *Text = (T->SPtr != nullptr && T->SPtr[0] != '\0') ? T->SPtr : T->SBuffer;
  if (Text != nullptr && Text[0] != '\0') {
    KUStrCpy(SBuffer, Text, Max);
    return;
  }
  std::string X;
  if (T->SDE != nullptr && KXMLToKString(T->SDE, X, nullptr, TRUE, FALSE) == SUCCESS)
    KUStrCpy(SBuffer, X.c_str(), Max);
}

// Releases a temporary socket whose RE and RDE are the same tree.
static void __KSysFreeTempSocket(ksocket_t *T)
{
  T->RDE = nullptr;
  KXMLDestroyE(&T->SDE);
  KSUFree(T);
}

// Reads the request of S; on failure answers it (unless bad requests are dropped) and
// closes the connection.
static int __KSysReadRequest(ksocket_t *S)
{
  char EMsg[KMAX_LINE] = {};
  KStatusCodeEnum SC = kscNoError;
  if (KSURecvData(S, KSched.SocketWaitTime, TRUE, &SC, EMsg) == SUCCESS)
    return SUCCESS;

  KLOG(3, fUI, klTRACE1, "cannot read client packet\n");
  KSched.UIBadRequestMsg = EMsg;
  KUStrCpy(KSched.UIBadRequestor, (S->RemoteHost[0] != '\0') ? S->RemoteHost : "???",
           sizeof(KSched.UIBadRequestor));
  if (!KSched.DefaultDropBadRequest)
    KSysRefuseRequest(S, (SC == kscNoAuth) ? ksfESecServerAuth : ksfEGServer, EMsg,
                      KSched.SocketWaitTime);
  KSUDisconnect(S);
  return FAILURE;
}

// The keyword protocol (steps after the request was read).
static int __KSysProcessKeyword(ksocket_t *S)
{
  char Msg[KMAX_LINE + 64];
  __KSysSignKeywordReplies(S);
  KGlobalReqBuf[0] = '\0';
  char *RBuffer = (S->RBuffer != nullptr) ? S->RBuffer : KGlobalReqBuf;

  char *Arg = strstr(RBuffer, KCKeyword[kckArgs]);
  if (Arg == nullptr) {
    KLOG(3, fUI, klTRACE1, "cannot locate command arg\n");
    return __KSysKeywordError(S, "ERROR:    cannot locate command args");
  }
  char *Args = Arg + strlen(KCKeyword[kckArgs]);

  char SName[KMAX_LINE];
  if (!__KSysKeywordToken(RBuffer, Arg, KCKeyword[kckCommand], SName, sizeof(SName) - 1))
    return __KSysKeywordError(S, "ERROR:    cannot locate command");

  char Auth[KMAX_NAME];
  if (!__KSysKeywordToken(RBuffer, Arg, KCKeyword[kckAuth], Auth, sizeof(Auth) - 1)) {
    KLOG(3, fUI, klTRACE1, "cannot locate authentication\n");
    return __KSysKeywordError(S, "ERROR:    cannot locate authentication");
  }
  __KSysKeywordRequestor(Auth);

  int SIndex = 1;
  for (; KUI[SIndex].SName != nullptr; SIndex++) {
    if (strcmp(KUI[SIndex].SName, SName) == 0)
      break;
  }
  if (KUI[SIndex].SName == nullptr || KUI[SIndex].Func == nullptr) {
    KLOG(3, fUI, klWARNING, "cannot support service '%s'\n", SName);
    snprintf(Msg, sizeof(Msg), "ERROR:    cannot support service '%s' (%s)", SName,
             (KUI[SIndex].SName == nullptr) ? "service" : "func");
    return __KSysKeywordError(S, Msg);
  }
  KSvcEnum Service = static_cast<KSvcEnum>(SIndex);
  if (S->SIndex == kcsNONE)
    S->SIndex = Service;

  if (Auth[0] == '\0') {
    KLOGEVENT(KWM_UNKNOWN_CLIENT, Auth);
    return __KSysKeywordError(S, "ERROR:    cannot authenticate client");
  }
  // Only the requestor the connection authenticated may be named: an unsigned request, or one
  // naming someone else, or a peer name not backed by that peer's key names nobody.
  if (KUIRequestorIsAuthentic(S, Auth) == FALSE) {
    KLOG(1, fUI, klWARNING, "requestor '%s' of service '%s' is not the authenticated requestor\n",
         Auth, SName);
    return __KSysKeywordError(S, "ERROR:    cannot authenticate client");
  }

  kbitmap_t AuthBM;
  KUIGetAccess(Auth, Service, &AuthBM);
  if (KUIServiceAllowed(Service, &AuthBM) == FALSE) {
    KUINotAuthorizedText(Auth, SName, Msg, sizeof(Msg));
    return __KSysKeywordError(S, Msg);
  }

  int HLen = KUIKeywordHeader(KGlobalReqBuf, 0);
  long Space = KGlobalReqBufSize - HLen;
  char *Reply = KGlobalReqBuf + HLen;
  Reply[0] = '\0';
  int RC = KUI[SIndex].Func(Args, Reply, &AuthBM, Auth, &Space);
  KGlobalReqBuf[KGlobalReqBufSize - 1] = '\0';
  KGlobalReqBuf[strlen(KCKeyword[kckStatusCode])] =
    static_cast<char>('0' + ((RC >= 0 && RC <= 9) ? RC : 0));
  S->SBuffer = KGlobalReqBuf;
  S->SBufSize = static_cast<long>(strlen(KGlobalReqBuf));
  __KSysReqBufFilled = S->SBufSize;
  KSUSendData(S, KSched.SocketWaitTime, TRUE, TRUE, nullptr, nullptr);

  KUIRecordCommand(S, Service, RC, Auth);
  return SUCCESS;
}

int KSysProcessRequest(ksocket_t *S, kbool_t RequestIsPreLoaded)
{
  if (S == nullptr)
    return FAILURE;

  if (KGlobalReqBuf == nullptr) {
    int MaxNodes = (KSched.GP != nullptr) ? KSched.GP->ConfigNodes : KPar[0].ConfigNodes;
    if (KSUAllocSBuf(&KGlobalReqBuf, KSched.M[kxoJob], MaxNodes, &KGlobalReqBufSize, FALSE) ==
        FAILURE) {
      KGlobalReqBuf = nullptr;
      KGlobalReqBufSize = 0;
      KLOGEVENT(KWM_UNABLE_TO_ALLOCATE_MEMORY, KLogExtra("Request Buffer"));
      return FAILURE;
    }
  } else if (__KSysReqBufFilled > __KSYS_REQBUF_KEEP) {
    // Nothing refers to the last reply any more: it was sent, and this request starts anew.
    KUMemGiveBack(KGlobalReqBuf, __KSYS_REQBUF_KEEP, static_cast<size_t>(KGlobalReqBufSize));
  }
  __KSysReqBufFilled = 0;

  if (RequestIsPreLoaded == FALSE && __KSysReadRequest(S) == FAILURE)
    return FAILURE;

  S->SBuffer = KGlobalReqBuf;
  S->SBIsDynamic = FALSE;
  S->SBufSize = KGlobalReqBufSize;
  if (S->ProcessTime == 0) {
    long Now = 0;
    KUGetMS(nullptr, &Now);
    S->ProcessTime = static_cast<unsigned long>(Now);
  }

  if (S->WireProtocol == kwpXML || S->WireProtocol == kwpS32) {
    char EMsg[KMAX_LINE] = {};
    int SC = 0;
    int RC = KUISProcessRequest(S, EMsg, &SC);
    if (RC == FAILURE) {
      if (SC != 5)
        KUISAddData(S, "ERROR:  command not supported");
      // A refused request must not look like a success to the client.
      if (S->StatusCode == 0)
        KUISSetStatus(S, ksfEGSNoSupport, (EMsg[0] != '\0') ? EMsg : nullptr);
      if (S->StatusCode == 0)
        S->StatusCode = ksfEGSNoSupport;
      unsigned char Auth = TRUE;
      if (S->WireProtocol != kwpS32) {
        if (S->SBuffer != nullptr)
          S->SBufSize = static_cast<long>(strlen(S->SBuffer));
        // As keyword replies: a connection without a key of its own is answered with the
        // server's, and unsigned only where no key is known, so the refusal always goes out.
        __KSysSignKeywordReplies(S);
        Auth = (S->CSKey[0] != '\0' || S->CSAlgo == kcsaMunge) ? 1 : 2;
      }
      KSUSendData(S, KSched.SocketWaitTime, Auth, TRUE, nullptr, nullptr);
    }
    return RC;
  }

  return __KSysProcessKeyword(S);
}

int KUIKeywordHeader(char *Buf, int Status)
{
  // "SC=", the digit, blanks to fill, then "ARG=": 16 characters in all.
  int N = snprintf(Buf, KUI_KEYWORD_HEADER_LEN + 1, "%s%d", KCKeyword[kckStatusCode],
                   (Status >= 0 && Status <= 9) ? Status : 0);
  int ArgLen = static_cast<int>(strlen(KCKeyword[kckArgs]));
  while (N < KUI_KEYWORD_HEADER_LEN - ArgLen)
    Buf[N++] = ' ';
  memcpy(Buf + N, KCKeyword[kckArgs], static_cast<size_t>(ArgLen) + 1);
  return N + ArgLen;
}

int KUIRecordCommand(ksocket_t *S, KSvcEnum Service, int Result, const char *Auth)
{
  bool Record = false;
  if (bmisset(&KSched.RecordEventList, krelAllSchedCommand))
    Record = true;
  else if (bmisset(&KSched.RecordEventList, krelSchedCommand))
    Record = !__KSysServiceIsQuery(Service) &&
             !(__KSysServiceIsControl(Service) && S != nullptr &&
               bmisset(&S->Flags, ksftReadOnlyCommand));
  // The message is made only where it goes somewhere: the record, the log or the message bus.
  if (!Record && !KSysCommandMessageWanted())
    return SUCCESS;
  std::string Message;
  KSysRecordGetCommandMessage(S, Service, Result, Auth, &Message);

  if (Record)
    KSysRecordEvent(kxoSched, KSched.Name, krelSchedCommand, Auth, Message.c_str(), nullptr,
                    FALSE);

  KBusDirSendEvent(KLogGetMessageTopic(KWM_SCHED_COMMAND),
                              KLogGetMessageCode(KWM_SCHED_COMMAND),
                              KLogGetMessageFormat(KWM_SCHED_COMMAND), __FILE_NAME__, __func__,
                              __LINE__, Message, &KSched);
  KLOGEVENT(KWM_SCHED_COMMAND, Message);
  return SUCCESS;
}

// -- keyword services

int KUIRsvShow(char *RBuffer, char *SBuffer, kbitmap_t *, char *Auth, long *SBufSize)
{
  if (RBuffer == nullptr || SBuffer == nullptr || SBufSize == nullptr || *SBufSize <= 0)
    return FAILURE;
  int Size = (*SBufSize > 0x7fffffff) ? 0x7fffffff : static_cast<int>(*SBufSize);
  SBuffer[0] = '\0';

  char PName[KMAX_NAME] = {};
  char OName[KMAX_NAME] = {};
  unsigned int OType = 0;
  long Flags = 0;
  {
    char TypeTok[KMAX_NAME] = {}, FlagTok[KMAX_NAME] = {};
    sscanf(RBuffer, "%63s %63s %63s %63s", TypeTok, PName, FlagTok, OName);
    // A type or flag word that is no whole number in range is refused, never wrapped onto
    // another type.
    int64_t T = 0, F = 0;
    char EMsg[KMAX_LINE] = {};
    if (KUParseInt64(TypeTok, 10, 0, INT_MAX, &T, nullptr, EMsg) != kunOK ||
        KUParseInt64(FlagTok, 10, 0, LONG_MAX, &F, nullptr, EMsg) != kunOK) {
      snprintf(SBuffer, static_cast<size_t>(Size), "ERROR:  invalid request - %s\n", EMsg);
      return FAILURE;
    }
    OType = static_cast<unsigned int>(T);
    Flags = static_cast<long>(F);
  }

  kpar_t *P = nullptr;
  if (KParFind(PName, &P) == FAILURE || P == nullptr) {
    snprintf(SBuffer, static_cast<size_t>(Size), "ERROR:  invalid partition, %s, specified\n", PName);
    return FAILURE;
  }

  kbitmap_t Modes;
  for (int Bit : {kcmNonBlock, kcmOverlap, kcmVerbose}) {
    if (Flags & (1L << Bit))
      bmset(&Modes, static_cast<unsigned int>(Bit));
  }

  kxml_t *DE = nullptr;
  if (KXMLCreateE(&DE, "Data") == FAILURE) {
    KUStrCpy(SBuffer, "ERROR:    cannot create response\n", Size);
    return FAILURE;
  }

  char EMsg[KMAX_LINE] = {};
  int RC;
  if (OType == kxoJob) {
    RC = KUIDirRsvList(Auth, OName, P, &Modes, DE, EMsg);
  } else if (OType == kxoNode) {
    RC = KNodeDirShowRsv(Auth, OName, P, &Modes, DE, EMsg);
  } else {
    char TypeText[KMAX_NAME];
    snprintf(TypeText, sizeof(TypeText), "%u", OType);
    KLOGEVENT(KWM_OBJECT_TYPE_INVALID, TypeText);
    snprintf(SBuffer, static_cast<size_t>(Size), "ERROR:    reservation type '%d' not handled\n",
             static_cast<int>(OType));
    KXMLDestroyE(&DE);
    return FAILURE;
  }
  if (RC == FAILURE) {
    KUStrCpy(SBuffer, EMsg, Size);
    KXMLDestroyE(&DE);
    return FAILURE;
  }

  kxml_t *Out = DE;
  if (bmisset(&KSched.Flags, kschedfWrapInResponseTag) &&
      ((Flags & (1L << 26)) != 0 || OType == kxoNode)) {
    kxml_t *RE = nullptr;
    if (KXMLCreateE(&RE, "Response") == FAILURE || KXMLAddE(RE, DE) == FAILURE) {
      KXMLDestroyE(&RE);
      KXMLDestroyE(&DE);
      KUStrCpy(SBuffer, "ERROR:    cannot create response\n", Size);
      return FAILURE;
    }
    Out = RE;
  }
  std::string Text;
  KXMLToKString(Out, Text, nullptr, TRUE, FALSE);
  KUStrCpy(SBuffer, Text.c_str(), Size);
  KXMLDestroyE(&Out);
  return SUCCESS;
}

int KUIJobShow(char *RBuffer, char *SBuffer, kbitmap_t *, char *Auth, long *SBufSize)
{
  if (RBuffer == nullptr || SBuffer == nullptr || SBufSize == nullptr || *SBufSize <= 0)
    return FAILURE;
  int Size = (*SBufSize > 0x7fffffff) ? 0x7fffffff : static_cast<int>(*SBufSize);
  SBuffer[0] = '\0';

  kxml_t *E = nullptr;
  if (KXMLFromString(&E, RBuffer, nullptr, nullptr) == FAILURE) {
    // The request text is not logged: it is the client's and may carry anything.
    KLOG(3, fUI, klTRACE1, "cannot parse request (%d bytes) in %s()\n",
         static_cast<int>(strlen(RBuffer)), __func__);
    snprintf(SBuffer, static_cast<size_t>(Size), "ERROR:  cannot process request\n");
    return FAILURE;
  }

  ksocket_t T;
  T.WireProtocol = kwpS32;
  T.RE = E;
  T.RDE = E;
  KUStrDup(&T.RBuffer, RBuffer);
  T.RBufSize = (T.RBuffer != nullptr) ? static_cast<long>(strlen(T.RBuffer)) : 0;
  // The job-command library installs the handler at start-up; without it there is nothing to run.
  KUIRequestFunc F = KCRequestF[kccCheckJob];
  int RC = FAILURE;
  if (F != nullptr)
    RC = F(&T, nullptr, Auth);
  else
    KUISAddData(&T, "ERROR:    command 'checkjob' is not available on this server\n");
  __KSysCopyReply(&T, SBuffer, Size);
  __KSysFreeTempSocket(&T);
  return RC;
}

int KUINodeShow(char *RBuffer, char *SBuffer, kbitmap_t *, char *Auth, long *SBufSize)
{
  if (RBuffer == nullptr || SBuffer == nullptr || SBufSize == nullptr || *SBufSize <= 0)
    return FAILURE;
  int Size = (*SBufSize > 0x7fffffff) ? 0x7fffffff : static_cast<int>(*SBufSize);
  SBuffer[0] = '\0';

  char Node[KMAX_NAME] = {}, Flags[KMAX_NAME] = {};
  if (sscanf(RBuffer, "%63s %63s", Node, Flags) != 2) {
    snprintf(SBuffer, static_cast<size_t>(Size), "ERROR:  cannot process request\n");
    return FAILURE;
  }

  kxml_t *E = nullptr;
  if (KXMLCreateE(&E, "Request") == FAILURE || KS3SetObject(E, "node") == FAILURE ||
      KXMLSetAttr(E, "flags", Flags, kdfString) == FAILURE ||
      KS3AddWhere(E, "NODEID", Node, nullptr) == FAILURE) {
    KXMLDestroyE(&E);
    snprintf(SBuffer, static_cast<size_t>(Size), "ERROR:  cannot process request\n");
    return FAILURE;
  }

  ksocket_t T;
  T.WireProtocol = kwpS32;
  T.RE = E;
  T.RDE = E;
  // The node check lives in the command library, which fills the handler slot at start-up.
  int RC = (KCRequestF[kccCheckNode] != nullptr) ? KCRequestF[kccCheckNode](&T, nullptr, Auth)
                                                 : FAILURE;
  if (RC == SUCCESS)
    __KSysCopyReply(&T, SBuffer, Size);
  __KSysFreeTempSocket(&T);
  return RC;
}

void KSysRequestReset()
{
  KUFree(&KGlobalReqBuf);
  KGlobalReqBufSize = 0;
  for (int I = 0; KUI[I].SName != nullptr; I++)
    KUI[I].Func = nullptr;
}
