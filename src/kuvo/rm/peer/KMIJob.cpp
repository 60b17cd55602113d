// The peer-scheduler driver's job actions and system modify: one request each over the
// interface the manager uses now; none changes the local job's state.
#include "KMI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "KJobOrder.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOMap.h"
#include "KS3.h"
#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThread.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Node-control words a system modify may name.
static const char *const __KMNodeCtlCmds[] = {"[NONE]", "check", "destroy", "list",
                                              "modify", "query", nullptr};

// The start request's text buffer: kept across calls, grown as needed.
static thread_local char *__KMStartBuf = nullptr;
static thread_local int __KMStartBufSize = 0;

// The buffer is thread-local, so this releases the one belonging to the calling thread. Size and
// pointer are reset together, because KMJobStart passes both to the XML writer.
void KMJobReset()
{
  KUFree(&__KMStartBuf);
  __KMStartBufSize = 0;
}

// A job request element: action, Object "job" and the job attribute.
static kxml_t *__KMJobRequest(const char *Action, const char *JobAttr)
{
  // The caller owns the returned element and must release it; null means it could not be created.
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return nullptr;
  KXMLSetAttr(RE, "action", Action, kdfString);
  KS3SetObject(RE, KXO[kxoJob]);
  KXMLSetAttr(RE, "job", (JobAttr != nullptr) ? JobAttr : "", kdfString);
  return RE;
}

// Writes and releases RE; FAILURE when it does not fit Buf.
static int __KMRequestText(kxml_t **RE, char *Buf, int BufSize)
{
  // RE is destroyed even when the text did not fit, so callers must not touch the element after
  // this call.
  const int RC = KXMLToString(*RE, Buf, BufSize, nullptr, TRUE, FALSE);
  KXMLDestroyE(RE);
  return RC;
}

// Sends Text over R's active interface under R's query lock; the socket record stays filled
// for the caller, who releases it.
static int __KMSend(krm_t *R, KSvcEnum Svc, const char *Text, char *Response, char *EMsg,
                    KStatusCodeEnum *SC)
{
  // Response, when given, must have room for KMAX_LINE characters; without it the size passed on
  // is 0 and the reply text is not copied.
  return __KMDoCommand(R, &R->P[R->ActingMaster], Svc, Text, Response,
                       (Response != nullptr) ? KMAX_LINE : 0, EMsg, SC);
}

// Sends job-control request Text under R's query lock and judges the reply: a failed exchange
// leaves Failed as the message unless the runner gave one; a reply naming "ERROR" is handed
// to OnError and fails. The socket record is released either way.
template <typename ErrorFn>
static int __KMJobCtlExchange(krm_t *R, const char *Text, bool NonBlocking, const char *Failed,
                              char *EMsg, KStatusCodeEnum *SC, ErrorFn OnError)
{
  kpsi_t *P = &R->P[R->ActingMaster];
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  // Has to be set under the lock and for each request, since the runner clears the flag once it
  // has read it.
  P->IsNonBlocking = NonBlocking ? TRUE : FALSE;
  char Response[KMAX_LINE] = "";
  int RC = __KMSend(R, kcsKJobCtl, Text, Response, EMsg, SC);
  if (RC == FAILURE) {
    // The runner's own message is more exact, so the general text fills in just when there is
    // none.
    if (EMsg[0] == '\0')
      KUStrCpy(EMsg, Failed, KMAX_LINE);
  } else if (strstr(Response, "ERROR") != nullptr) {
    // The exchange itself worked, but the peer reported an error in its text, which turns the
    // result into a failure.
    OnError(Response);
    RC = FAILURE;
  }
  KSUFree(P->S);
  return RC;
}

// Asks the peer to start J on its allocated nodes, naming the hosts in the request. SUCCESS means
// the peer accepted or is still working on it; the local job's state is not changed here.
int KMJobStart(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (R == nullptr || J == nullptr || J->NodeList.Array == nullptr ||
      J->NodeList.Array[0].N == nullptr)
    return FAILURE;
  // A job that is not co-allocated may be started only by the manager it was assigned to.
  if (!bmisset(&J->Flags, kjfCoAlloc) && J->DestinationRM != R)
    return FAILURE;

  std::string Hosts;
  for (int I = 0; I < J->NodeList.Size && J->NodeList.Array[I].N != nullptr; I++) {
    const knode_t *N = J->NodeList.Array[I].N;
    char Name[KMAX_LINE] = "";
    // Uses the peer's name for the node when the map has one, and otherwise the local name.
    if (KOMap(R->OMap, kxoNode, N->Name, FALSE, FALSE, Name) == FAILURE)
      KUStrCpy(Name, N->Name, sizeof(Name));
    // A host is repeated once per task: n1 with two tasks and n2 with one give "n1,n1,n2".
    for (int T = 0; T < J->NodeList.Array[I].TC; T++) {
      if (!Hosts.empty())
        Hosts += ',';
      Hosts += Name;
    }
  }
  // The peer knows the job by DRMJID; the local name serves until there is one. The local name
  // also travels separately as the global ID below.
  kxml_t *RE = __KMJobRequest(KJobCtlCmds[kjcmStart], (J->DRMJID != nullptr) ? J->DRMJID : J->Name);
  int XRC = FAILURE;
  if (RE != nullptr) {
    KXMLSetAttr(RE, KJobAttr[kjaGJID], J->Name, kdfString);
    KS3AddWhere(RE, "HostList", Hosts.c_str(), nullptr);
    // A null buffer must go with size 0, so the writer allocates a new one rather than trusting an
    // old size.
    if (__KMStartBuf == nullptr)
      __KMStartBufSize = 0;
    XRC = KXMLToXString(RE, &__KMStartBuf, &__KMStartBufSize, nullptr, TRUE, FALSE);
    KXMLDestroyE(&RE);
  }
  // XRC starts as FAILURE, so this also covers an element that could not be created.
  if (XRC == FAILURE) {
    KLOGEVENT(KWM_JOB_START_XML_FAILURE, J->Name);
    KMBAdd(&J->MessageBuffer, "Could not start job: failure generating XML", nullptr, kmbtNONE, 0,
           0, nullptr);
    return FAILURE;
  }

  kpsi_t *P = &R->P[R->ActingMaster];
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  // A start can take long on the peer, so "PENDING" is accepted as an answer.
  P->IsNonBlocking = TRUE;
  char Response[KMAX_LINE] = "";
  if (__KMSend(R, kcsKJobCtl, __KMStartBuf, Response, EMsg, SC) == FAILURE) {
    KSUFree(P->S);
    return FAILURE;
  }
  if (strstr(Response, "ERROR") != nullptr) {
    KLOGEVENT(KWM_JOB_START_FAILURE_RESPONSE, Response);
    std::string Why(Response);
    const size_t Pending = Why.find("PENDING");
    // Keeps the text before "PENDING": "ERROR: x PENDING" is passed on as "ERROR: x ".
    if (Pending != std::string::npos)
      Why.resize(Pending);
    KUStrCpy(EMsg, Why.c_str(), KMAX_LINE);
    // With this status the fault is taken to lie with the peer rather than the request, so the job
    // is also barred from the manager's partition.
    if (P->S != nullptr && P->S->StatusCode == ksfEGSInternal) {
      char Msg[KMAX_LINE];
      snprintf(Msg, sizeof(Msg), "general failure starting job on RM '%s'", R->Name);
      KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtNONE, 0, 0, nullptr);
      if (R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR)
        KJobDisableParAccess(J, &KPar[R->PtIndex]);
    }
    KSUFree(P->S);
    // The exchange succeeded, so the runner left kscNoError; without this change the caller would
    // see a failure with no error code.
    if (SC != nullptr && *SC == kscNoError)
      *SC = kscRemoteFailure;
    return FAILURE;
  }
  // A pending answer to a start that must preempt its way in cannot be confirmed in time.
  const bool Fail = strstr(Response, "PENDING") != nullptr && bmisset(&J->Flags, kjfPreempted) &&
                    KSched.GuaranteedPreemption == TRUE;
  // The record is emptied before the result is judged. Fail was computed from the local Response
  // copy and remains valid.
  KSUFree(P->S);
  if (Fail)
    return FAILURE;
  KLOGEVENT(KWM_JOB_START, J->Name, "");
  return SUCCESS;
}

// Asks the peer to cancel J. SUCCESS means a confirmed cancel; an answer still pending is returned
// as FAILURE with kscPending, so the caller can tell it from a refusal.
int KMJobCancel(kjob_t *J, krm_t *R, const char *, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (R == nullptr || J == nullptr) {
    KUStrCpy(EMsg, "internal error", KMAX_LINE);
    return FAILURE;
  }
  kxml_t *RE =
    __KMJobRequest(KJobCtlCmds[kjcmCancel], (J->DRMJID != nullptr) ? J->DRMJID : J->Name);
  char Text[KMAX_LINE];
  if (RE == nullptr)
    return FAILURE;
  KXMLSetAttr(RE, KJobAttr[kjaGJID], J->Name, kdfString);
  if (__KMRequestText(&RE, Text, sizeof(Text)) == FAILURE) {
    KUStrCpy(EMsg, "internal error", KMAX_LINE);
    return FAILURE;
  }
  kpsi_t *P = &R->P[R->ActingMaster];
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  // Without this flag the request blocks and normally returns a definite answer.
  if (bmisset(&R->Flags, krmfASyncDelete))
    P->IsNonBlocking = TRUE;
  char Response[KMAX_LINE] = "";
  int RC = SUCCESS;
  if (__KMSend(R, kcsKJobCtl, Text, Response, EMsg, SC) == FAILURE) {
    if (EMsg[0] == '\0')
      KUStrCpy(EMsg, "cannot execute cancel command", KMAX_LINE);
    RC = FAILURE;
  } else if (P->S != nullptr && P->S->RDE != nullptr && P->S->RDE->Val != nullptr &&
             strcmp(P->S->RDE->Val, "PENDING") == 0) {
    // This branch stands before the error test, so an unconfirmed cancel gets its own message and
    // code.
    KLOGEVENT(KWM_REQUEST_TO_CANCEL_JOB, J->Name);
    KUStrCpy(EMsg, "request to cancel sent, but could not confirm cancelation (pending response)",
             KMAX_LINE);
    if (SC != nullptr)
      *SC = kscPending;
    RC = FAILURE;
  } else if (strstr(Response, "ERROR") != nullptr) {
    KLOGEVENT(KWM_JOB_CANCEL_FAILURE_RESPONSE, Response);
    KUStrCpy(EMsg, Response, KMAX_LINE);
    RC = FAILURE;
  }
  KSUFree(P->S);
  return RC;
}

// Sends a signal given by number or, when Sig is negative, by name.
int KMJobSignal(kjob_t *J, krm_t *R, int Sig, const char *Action, char *EMsg, int *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (R == nullptr || J == nullptr)
    return FAILURE;
  char Signal[KMAX_LINE] = "";
  // Serves as a check: the string it builds is overwritten below, and a failure here stops the
  // request.
  if (KUBuildSignalString(Sig, Action, Signal) == FAILURE)
    return FAILURE;
  // The number goes out in decimal, so 9 becomes "9"; with -1 and "TERM" the text is "TERM".
  if (Sig >= 0)
    snprintf(Signal, sizeof(Signal), "%d", Sig);
  else
    KUStrCpy(Signal, Action, sizeof(Signal));
  kxml_t *RE = __KMJobRequest(KJobCtlCmds[kjcmSignal], J->DRMJID);
  if (RE == nullptr)
    return FAILURE;
  KS3AddSet(RE, "signal", Signal, nullptr);
  char Text[KMAX_LINE * 2];
  if (__KMRequestText(&RE, Text, sizeof(Text)) == FAILURE)
    return FAILURE;
  // SC is an int here while the runner fills an enum, so the code goes through a local variable.
  KStatusCodeEnum RSC = kscNoError;
  const int RC = __KMJobCtlExchange(R, Text, true, "cannot execute signal command", EMsg, &RSC,
                                    [](const char *Response) {
                                      KLOGEVENT(KWM_JOB_SIGNAL_FAILURE_RESPONSE, Response);
                                    });
  if (SC != nullptr)
    *SC = RSC;
  return RC;
}

// Changes one attribute of J on the peer, after translating the local attribute name into the one
// used in the request.
int KMJobModify(kjob_t *J, krm_t *R, const char *Name, const char *Resource, const char *Val,
                KObjectSetModeEnum Op, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (R == nullptr || J == nullptr || Name == nullptr) {
    KUStrCpy(EMsg, "internal error", KMAX_LINE);
    return FAILURE;
  }
  // Comments are not forwarded to the peer; the change counts as done.
  if (strcasecmp(Name, "comment") == 0)
    return SUCCESS;
  const char *Attr = Name;
  // "Resource_List" is just a container, so the resource inside it is the attribute: with
  // "walltime" it is sent as "wclimit".
  if (strcasecmp(Name, "Resource_List") == 0 && Resource != nullptr)
    Attr = Resource;
  if (strcasecmp(Attr, "queue") == 0)
    Attr = "class";
  else if (strcasecmp(Attr, "walltime") == 0)
    Attr = "wclimit";
  // An operation outside the table's range is sent as "set", which also keeps the lookup within
  // bounds.
  const char *Mode = (Op > kNONE2 && Op < kLAST2) ? KObjOpType[Op] : "set";
  kxml_t *RE = __KMJobRequest(KJobCtlCmds[kjcmModify], J->DRMJID);
  if (RE == nullptr)
    return FAILURE;
  kxml_t *SE = nullptr;
  KS3AddSet(RE, Attr, (Val != nullptr) ? Val : "", &SE);
  // The operation belongs on the Set element that KS3AddSet returned, not on the request itself.
  if (SE != nullptr)
    KXMLSetAttr(SE, "op", Mode, kdfString);
  char Text[KMAX_LINE * 2];
  if (__KMRequestText(&RE, Text, sizeof(Text)) == FAILURE) {
    KUStrCpy(EMsg, "internal error - request too large", KMAX_LINE);
    return FAILURE;
  }
  return __KMJobCtlExchange(R, Text, true, "cannot execute modify command", EMsg, SC,
                            [](const char *Response) {
                              KLOGEVENT(KWM_JOB_MODIFY_FAILURE_RESPONSE, Response);
                            });
}

// Asks the peer to requeue J. Unlike signal and modify, the request blocks, so the peer's verdict
// is known on return.
int KMJobRequeue(kjob_t *J, krm_t *R, kjob_t **, char *EMsg, int *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (R == nullptr || J == nullptr) {
    KUStrCpy(EMsg, "internal error", KMAX_LINE);
    return FAILURE;
  }
  kxml_t *RE = __KMJobRequest(KJobCtlCmds[kjcmRequeue], J->DRMJID);
  char Text[KMAX_LINE];
  if (RE == nullptr || __KMRequestText(&RE, Text, sizeof(Text)) == FAILURE)
    return FAILURE;
  KStatusCodeEnum RSC = kscNoError;
  const int RC = __KMJobCtlExchange(R, Text, false, "cannot execute requeue command", EMsg, &RSC,
                                    [](const char *Response) {
                                      KLOGEVENT(KWM_JOB_REQUEUE_FAILURE_RESPONSE, Response);
                                    });
  if (SC != nullptr)
    *SC = RSC;
  return RC;
}

// Sends a node or file request to the peer's scheduler service. AType has the form "type:command",
// and Attribute names the node or file.
int KMSystemModify(krm_t *R, const char *AType, const char *Attribute, kbool_t, const char *,
                   KFormatModeEnum, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (R == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    KUStrCpy(EMsg, "invalid parameters - no RM", KMAX_LINE);
    return FAILURE;
  }
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE) {
    KLOG(3, fRM, klALERT, "cannot create request XML in %s\n", __func__);
    KUStrCpy(EMsg, "internal error - no memory", KMAX_LINE);
    return FAILURE;
  }
  char Type[KMAX_LINE] = "";
  // Works on a copy, because the text is split in place: "node:query" becomes "node" with Sub
  // pointing at "query". Without a colon Sub stays empty.
  KUStrCpy(Type, (AType != nullptr) ? AType : "", sizeof(Type));
  char *Colon = strchr(Type, ':');
  const char *Sub = "";
  if (Colon != nullptr) {
    *Colon = '\0';
    Sub = Colon + 1;
  }
  if (strstr(Type, "node") != nullptr) {
    KS3SetObject(RE, KXO[kxoNode]);
    int Cmd = 0;
    // The search starts at 1 to pass over the placeholder; "query" ends up as index 5.
    for (int I = 1; __KMNodeCtlCmds[I] != nullptr; I++)
      if (strcasecmp(__KMNodeCtlCmds[I], Sub) == 0)
        Cmd = I;
    KXMLSetAttr(RE, "action", __KMNodeCtlCmds[Cmd], kdfString);
    KS3AddWhere(RE, "name", (Attribute != nullptr) ? Attribute : "", nullptr);
  } else if (strstr(Type, "file") != nullptr) {
    KXMLSetAttr(RE, "action", "modify", kdfString);
    KS3AddWhere(RE, "name", (Attribute != nullptr) ? Attribute : "", nullptr);
  }
  char Text[KMAX_LINE * 2];
  if (__KMRequestText(&RE, Text, sizeof(Text)) == FAILURE) {
    KUStrCpy(EMsg, "internal error - request too large", KMAX_LINE);
    return FAILURE;
  }
  kpsi_t *P = &R->P[R->ActingMaster];
  // Taken after the text is complete, so the lock covers just the exchange and the release of its
  // record.
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  KStatusCodeEnum RSC = kscNoError;
  const int RC = __KMSend(R, kcsKSchedCtl, Text, nullptr, EMsg, &RSC);
  // SC is written on failure alone; after a success the caller's value is untouched.
  if (RC == FAILURE && SC != nullptr)
    *SC = RSC;
  KSUFree(P->S);
  return RC;
}
