// The peer round trip: connect (with fail-over to the backup host), send, receive.
#include "KS3Peer.h"

#include <cstdio>
#include <cstring>

#include "KLog.h"
#include "KMessages.h"
#include "KPeerDir.h"
#include "KSU.h"
#include "KSUPrivate.h"
#include "KSys.h"
#include "KUCred.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Runs one request and reply with a peer over the socket record that peer already holds.
// KS3DoCommand checks the peer, resets the record, fills in its protocol and key, connects through
// __KS3Connect, then sends and receives. The order matters: the reset wipes earlier settings, and
// the connect reads some of the new ones. This table is indexed by peer type, so its order must
// follow the type values.
const char *KS3CName[] = {"[NONE]",        "system-monitor",     "queue-manager",
                          "scheduler",     "meta-scheduler",     "process-manager",
                          "accounting-manager", "event-manager", "service-directory",
                          nullptr};

#define KS3_DEFAULT_TIMEOUT 1000000UL // microseconds when the peer sets none

// Registers Msg as an administrator event and copies it into EMsg.
static void __KS3Event(const char *Msg, char *EMsg)
{
  KPeerDirRegEvent(Msg, kactNONE, 1);
  if (EMsg != nullptr)
    KUStrCpy(EMsg, Msg, KMAX_LINE);
}

// Connects P's socket to the primary host, else the backup. FAILURE with the texts and
// events of a connection failure.
static int __KS3Connect(kpsi_t *P, ksocket_t *S, const char *Comp, int *SC, char *EMsg)
{
  char Msg[KMAX_LINE];
  char CMsg[KMAX_LINE];
  if (KSUConnect(S, FALSE, CMsg) == SUCCESS)
    return SUCCESS;

  snprintf(Msg, sizeof(Msg), "RMFAILURE:  cannot connect to %s primary server (%s:%d)", Comp,
           P->HostName, P->Port);
  // EMsg keeps this text even if the backup then connects, so success is told by the return value,
  // not by an empty EMsg.
  __KS3Event(Msg, EMsg);

  if (P->BackupHost[0] == '\0') {
    KLOGEVENT(KWM_SERVER_CONNECTION_FAILED, P->HostName, P->Port, CMsg);
  } else {
    KLOGEVENT(KWM_PRIMARY_SERVER_FAILED_TRYING_BACKUP, Comp, P->HostName, P->Port,
              P->BackupHost);
    KSUDisconnect(S);
    // The port stays the same for both hosts. Later messages print S->RemoteHost and so name the
    // host that was really reached.
    KUStrCpy(S->RemoteHost, P->BackupHost, sizeof(S->RemoteHost));
    if (KSUConnect(S, FALSE, CMsg) == SUCCESS)
      return SUCCESS;
    snprintf(Msg, sizeof(Msg),
             "RMFAILURE:  cannot connect to %s primary (%s:%d) or backup (%s:%d) server", Comp,
             P->HostName, P->Port, P->BackupHost, P->Port);
    __KS3Event(Msg, EMsg);
    KLOGEVENT(KWM_BACKUP_SERVER_CONNECTION_FAILED, Comp, P->BackupHost, P->Port);
  }

  KSUDisconnect(S);
  S->StatusCode = ksfCannotConnect;
  if (SC != nullptr)
    *SC = ksfCannotConnect;
  return FAILURE;
}

// The peer's record is reset in place without a lock, so calls for the same peer must not overlap.
int KS3DoCommand(kpsi_t *P, const char *CmdString, char **ReplyP, kxml_t **RDEP, int *SC,
                 char *EMsg)
{
  KLOG(3, fS3, klTRACE1, "%s(%s,%s,...)\n", __func__, (P != nullptr) ? P->Name : "NULL",
       (CmdString != nullptr) ? "cmd" : "NULL");
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = 0;
  if (RDEP != nullptr)
    *RDEP = nullptr;

  // The range check also guards the KS3CName lookup below. This and the next two refusals leave SC
  // at 0 and EMsg empty.
  if (P == nullptr || P->Type <= kpstNONE || P->Type >= kpstLAST) {
    KLOG(1, fS3, klALERT, "invalid peer type in %s\n", __func__);
    return FAILURE;
  }
  // Frees the reply of an earlier call, so *ReplyP must be null or a tracked string on entry.
  if (ReplyP != nullptr)
    KUFree(ReplyP);

  // The limit is handed separately to connect, send and receive; it is not a budget for the whole
  // call.
  unsigned long T = (P->TimeoutInUSec != 0) ? P->TimeoutInUSec : KS3_DEFAULT_TIMEOUT;
  if (P->HostName[0] == '\0') {
    KLOG(1, fS3, klALERT, "invalid server host in %s\n", __func__);
    return FAILURE;
  }
  ksocket_t *S = P->S;
  if (S == nullptr) {
    KLOG(1, fS3, klALERT, "peer '%s' has no socket in %s\n", P->Name, __func__);
    return FAILURE;
  }
  const char *Comp = KS3CName[P->Type];

  // Each call is a fresh exchange; the caller's request element survives the reset.
  KSUFree(S);
  // KSUFree leaves SDE alone, but KSUInitialize overwrites the whole record and would lose the
  // pointer.
  kxml_t *SDE = S->SDE;
  KSUInitialize(S, P->HostName, P->Port, static_cast<long>(T), static_cast<long>(T));
  S->SDE = SDE;
  // Must be set before connecting: KSUConnect picks a blocking or non-blocking socket from the
  // protocol and time-out.
  S->SocketProtocol = (P->SocketProtocol > kspNONE && P->SocketProtocol < kspLAST)
                        ? static_cast<KSocketProtocolEnum>(P->SocketProtocol)
                        : kspNONE;
  S->WireProtocol = P->WireProtocol;
  S->TimeStampIsOptional = P->TimeStampIsOptional;
  if (!P->CSKey.empty())
    S->CSKey.Set(P->CSKey.c_str());
  if (P->CSAlgo != kcsaNONE)
    S->CSAlgo = P->CSAlgo;

  if (__KS3Connect(P, S, Comp, SC, EMsg) == FAILURE)
    return FAILURE;

  if (P->Data != nullptr)
    S->URI = P->Data;
  // For a peer with a Version, CmdString serves only the log and error texts.
  if (CmdString != nullptr && P->Version[0] == '\0') {
    // The text stays the caller's: the socket only borrows it for the send.
    S->SBuffer = const_cast<char *>(CmdString);
    // The size counts the final NUL: "abc" gives 4.
    S->SBufSize = static_cast<long>(strlen(CmdString)) + 1;
    S->SBIsDynamic = FALSE;
  }

  char UName[KMAX_NAME];
  if (KUUIDToName(KSched.UID, UName) != nullptr)
    KUStrDup(&S->ClientName, UName);

  const char *CmdText = (CmdString != nullptr) ? CmdString : "<XML>";
  char Msg[KMAX_LINE];
  if (KSUSendData(S, static_cast<long>(T), FALSE, FALSE, SC, nullptr) == FAILURE) {
    KSUDisconnect(S);
    S->SBuffer = nullptr;
    KLOGEVENT(KWM_SEND_DATA_FAILED, Comp, P->HostName, P->Port);
    snprintf(Msg, sizeof(Msg), "FAILURE:  cannot send data to %s server %s:%d (cmd: '%s')", Comp,
             S->RemoteHost, P->Port, CmdText);
    __KS3Event(Msg, EMsg);
    return FAILURE;
  }
  // Drops the borrowed pointer, as the failure path does, so the record never outlives the
  // caller's text.
  S->SBuffer = nullptr;
  KLOGEVENT(KWM_COMMAND_SENT);
  KLOG(3, fS3, klTRACE1, "message sent: '%s'\n", CmdText);

  KStatusCodeEnum RSC = kscNoError;
  if (KSURecvData(S, static_cast<long>(T), FALSE, &RSC, EMsg) == FAILURE) {
    KSUDisconnect(S);
    // A failed call can still return a reply: the message held in the record.
    if (ReplyP != nullptr && S->SMsg != nullptr)
      KUStrDup(ReplyP, S->SMsg);
    KLOGEVENT(KWM_RECEIVE_DATA_FAILED, Comp, P->HostName, P->Port);
    snprintf(Msg, sizeof(Msg),
             "FAILURE:  failure noted while receiving response from %s server %s:%d (cmd: '%s')",
             Comp, S->RemoteHost, P->Port, CmdText);
    KPeerDirRegEvent(Msg, kactNONE, 1);
    // Text already in EMsg is kept; the general one only fills a gap.
    if (EMsg != nullptr && EMsg[0] == '\0')
      KUStrCpy(EMsg, Msg, KMAX_LINE);
    if (SC != nullptr)
      *SC = static_cast<int>(RSC);
    return FAILURE;
  }

  KLOG(3, fS3, klTRACE1, "response received: '%s'\n", (S->RBuffer != nullptr) ? S->RBuffer : "");
  if (ReplyP != nullptr && S->RBuffer != nullptr)
    KUStrDup(ReplyP, S->RBuffer);
  if (RDEP != nullptr) {
    *RDEP = S->RDE;
    // The caller now owns the element; left here, the next KSUFree would destroy it too.
    S->RDE = nullptr;
  }

  // Other protocols stay connected until the next call, whose KSUFree closes the descriptor.
  if (S->SocketProtocol == kspHalfSocket || S->SocketProtocol == kspHTTPClient ||
      S->SocketProtocol == kspHTTP || S->SocketProtocol == kspS3Challenge)
    KSUDisconnect(S);
  return SUCCESS;
}
