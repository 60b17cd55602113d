// The peer-scheduler driver's information query, queue modify and event registration.
#include "KMI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "KClientCfg.h"
#include "KClientDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRM.h"
#include "KS3.h"
#include "KSU.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Asks a peer for its status text and tells peers about local events, while queue changes are
// accepted without sending anything. KMInfoQuery calls the client directly with its own
// configuration, whereas KMRegisterEvent goes through __KMDoCommand and so shares its checks and
// messages. Both use the socket record of the interface in use, take R's query lock before
// touching it and empty it afterwards. Value must have room for KMAX_LINE characters.
int KMInfoQuery(krm_t *R, const char *QType, const char *Attribute, char *Value, char *EMsg,
                KStatusCodeEnum *)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (Value != nullptr)
    Value[0] = '\0';
  // Queries of a particular type are not supported; a null QType is the one accepted form.
  if (QType != nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return FAILURE;
  }
  if (Attribute == nullptr || R == nullptr || Value == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "internal error - invalid parameters", KMAX_LINE);
    return FAILURE;
  }
  if (R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR &&
      bmisset(&KPar[R->PtIndex].Flags, kpfDisablePartitionRM)) {
    KRMSetState(R, krmsDown);
    return FAILURE;
  }
  if (R->State != krmsActive) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name,
              (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "?",
              "info query request");
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "resource manager unavailable", KMAX_LINE);
    return FAILURE;
  }
  // Within one poll interval of the last state change nothing is sent, and the caller gets SUCCESS
  // with an empty Value. With an interval of 30, a state set at 1000 suppresses queries until
  // 1030.
  if (KSched.Time - static_cast<long>(R->StateMTime) < R->PollInterval)
    return SUCCESS;

  kpsi_t *P = &R->P[R->ActingMaster];
  kccfg_t Cfg;
  KUStrCpy(Cfg.ServerHost, P->HostName, 64);
  Cfg.ServerCSKey = P->CSKey.substr(0, 1024);
  Cfg.ServerCSAlgo = P->CSAlgo;
  Cfg.ServerPort = P->Port;
  KLOGEVENT(KWM_SENDING_CLIENT_COMMAND, "peer server", "");
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  if (P->S == nullptr && KSUCreate(&P->S) == FAILURE)
    return FAILURE;
  char *Reply = nullptr;
  const int RC = KClientDirDoCommand(kcsKSchedCtl, &Cfg, "", &Reply, nullptr, P->S);
  // Clears the local copy of the key as soon as the request is done, whatever its result.
  Cfg.ServerCSKey.assign(Cfg.ServerCSKey.size(), '\0');
  if (RC == SUCCESS) {
    // The separately returned reply is preferred, with the socket record's text as the second
    // choice. Both are copied into Value before KSUFree empties the record.
    const char *Text = (Reply != nullptr) ? Reply : P->S->RPtr;
    if (Text != nullptr)
      KUStrCpy(Value, Text, KMAX_LINE);
    // The peer's status element comes as the reply's data when it carries no text.
    if (Value[0] == '\0' && P->S->RDE != nullptr) {
      kxml_t *SE = nullptr;
      if (KXMLGetChild(P->S->RDE, nullptr, nullptr, &SE) == SUCCESS && SE != nullptr)
        KXMLToString(SE, Value, KMAX_LINE, nullptr, TRUE, FALSE);
    }
  }
  KSUFree(P->S);
  return RC;
}

int KMQueueModify(kclass_t *, krm_t *, KClassAttrEnum, const char *, const char *, char *,
                  KStatusCodeEnum *)
{
  // A peer's classes follow its own configuration; nothing is sent.
  return SUCCESS;
}

// Sends an event to the client peers when this server runs as a slave. It is best effort: problems
// with a peer are logged and the result is SUCCESS, so callers cannot learn from it whether a peer
// was told.
int KMRegisterEvent(KPeerEventTypeEnum EventType)
{
  if (KSched.Mode != ksmSlave)
    return SUCCESS;
  // The bounds check keeps an unknown event from reading outside the name table.
  const char *Name =
    (EventType > kpetNONE && EventType < kpetLAST) ? KPeerEventType[EventType] : "[NONE]";
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return SUCCESS;
  KS3SetObject(RE, KXO[kxoSched]);
  KXMLSetAttr(RE, "action", "event", kdfString);
  KXMLSetAttr(RE, "eventtype", Name, kdfString);
  char Text[KMAX_LINE];
  const int XRC = KXMLToString(RE, Text, sizeof(Text), nullptr, TRUE, FALSE);
  // One text serves all peers, so the tree can be released before the loop.
  KXMLDestroyE(&RE);
  if (XRC == FAILURE)
    return SUCCESS;
  for (int I = 0; I < KSched.M[kxoRM] && I < KMAX_RM; I++) {
    krm_t *R = &KRM[I];
    // The table is filled from the front; the first empty name ends it.
    if (R->Name[0] == '\0')
      break;
    if (KRMIsReal(R) == FALSE || !bmisset(&R->Flags, krmfClient))
      continue;
    kpsi_t *P = &R->P[R->ActingMaster];
    // The lock is taken per manager and dropped before the next one, so a slow peer does not block
    // work on the others.
    std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
    // The answer is examined right here, so the request must block; a "PENDING" reply would hide
    // an error.
    P->IsNonBlocking = FALSE;
    char Response[KMAX_LINE] = "";
    char EMsg[KMAX_LINE] = "";
    if (__KMDoCommand(R, P, kcsKSchedCtl, Text, Response, sizeof(Response), EMsg, nullptr) ==
        FAILURE)
      KLOGEVENT(KWM_SEND_EVENT_FAILURE, Name, R->Name, "");
    else if (strstr(Response, "ERROR") != nullptr)
      KLOGEVENT(KWM_SEND_EVENT_FAILURE, Name, R->Name, Response);
    // Emptied after success and failure alike, so the next request over this interface starts
    // without this reply.
    KSUFree(P->S);
  }
  return SUCCESS;
}
