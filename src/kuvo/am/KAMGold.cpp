// The network transport to an accounting server (see include/KAMGold.h).
#include "KAMGold.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "KAMPool.h"
#include "KAMResponse.h"
#include "KLog.h"
#include "KMessages.h"
#include "KS3.h"
#include "KS3Peer.h"
#include "KUBitmap.h"
#include "KSU.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Fills P from the given values; the socket is made fresh.
static int __AMGFill(kpsi_t *P, const char *Host, const char *Backup, int Port,
                     KChecksumAlgoEnum Algo, const char *Key, long Timeout)
{
  if (P == nullptr)
    return FAILURE;
  // Drops the socket of an earlier fill, which would leak once P->S is set again below. P must
  // therefore be zeroed or already filled, because its S is read here.
  KAMPRelease(P);
  KUStrCpy(P->Name, "am", sizeof(P->Name));
  P->SocketProtocol = kspHTTP;
  P->WireProtocol = kwpS32;
  KUStrCpy(P->HostName, Host, sizeof(P->HostName));
  KUStrCpy(P->BackupHost, Backup, sizeof(P->BackupHost));
  P->Port = Port;
  P->CSAlgo = Algo;
  P->CSKey = Key;
  // Zero and negative timeouts both become 0. Cast directly, a value such as -1 would turn into
  // the largest unsigned long and wait almost without end.
  P->TimeoutInUSec = (Timeout > 0) ? static_cast<unsigned long>(Timeout) : 0;
  P->Type = kpstAM;
  // A reply without a time stamp could be an old one played back: refused.
  P->TimeStampIsOptional = FALSE;
  P->Version[0] = '\0';
  ksocket_t *S = nullptr;
  // P->S is set once the socket exists, so a peer whose socket could not be made has no S and
  // KAMGoldExchange refuses it.
  if (KSUCreate(&S) == FAILURE)
    return FAILURE;
  P->S = S;
  return SUCCESS;
}

int KAMPInitialize(kpsi_t *P)
{
  return __AMGFill(P, KAM.Host, KAM.BackupHost, KAM.Port, KAM.CSAlgo, KAM.CSKey, KAM.Timeout);
}

// Works like KAMPInitialize but from the given settings, so a peer can be filled without touching
// the global KAM.
int KAMPInitializeFrom(kpsi_t *P, const kamsettings_t &S)
{
  return __AMGFill(P, S.Host.c_str(), S.BackupHost.c_str(), S.Port, S.CSAlgo, S.CSKey.c_str(),
                   S.Timeout);
}

void KAMPRelease(kpsi_t *P)
{
  if (P == nullptr || P->S == nullptr)
    return;
  // The order matters: the tree hangs on the socket and must go before the struct that holds its
  // pointer. KSUFree clears out the socket but leaves the struct itself, which KUFree then
  // releases.
  KXMLDestroyE(&P->S->SDE);
  KSUFree(P->S);
  KUFree(&P->S);
}

// The SSS status of a transport status (KStatusCodeEnum); a value above 16 is one already.
static int __AMGSSSStatus(int SC)
{
  // The result divided by 10 is the decade KAMGoldProcessResponse works with. kscTimeout gives
  // 232, decade 23, which ends there as a failure; kscPartial gives 148, decade 14, which lets the
  // reply itself be read.
  switch (SC) {
  case kscNoError: return 0;
  case kscFuncFailure:
  case kscBadParam:
  case kscBadState:
  case kscNoMemory:
  case kscSysFailure: return 820;
  case kscNoAuth: return 428;
  case kscNoEnt:
  case kscRemoteFailure:
  case kscRemoteFailureTransient: return 200;
  case kscNoFile: return 830;
  case kscTimeout: return 232;
  case kscBadRequest: return 310;
  case kscBadResponse: return 320;
  case kscNoData: return 324;
  case kscPartial: return 148;
  case kscPending: return 180;
  default: return SC;
  }
}

// Logs a failure status Code of the server with its message, by kind.
static void __AMGLogStatus(int Code, const char *Msg, bool AccountFailAsFunds)
{
  KLOGEVENT(KWM_AM_STATUS, Msg);
  // Code 740 counts as lack of funds when AccountFailAsFunds is set, so that test comes before the
  // plain 740 branch.
  if (Code == 400)
    KLOGEVENT(KWM_FAILED_SERVER_AUTH);
  else if (Code == 782 || (Code == 740 && AccountFailAsFunds))
    KLOGEVENT(KWM_AM_INSUFFICIENT_FUNDS, Msg);
  else if (Code == 740)
    KLOG(2, fAM, klWARNING, "Unable to access requested funds - %s\n", Msg);
  else if (Code < 0)
    KLOG(2, fAM, klWARNING, "Unable to extract status\n");
  else
    KLOG(2, fAM, klWARNING, "Unexpected AM error - %s\n", Msg);
}

// Judges a finished exchange in stages: a refused stamp or signature, a failure code kept with the
// socket, the transport status, and last the status inside the reply's Body/Response. Each stage
// that decides sets S3C and returns. Every return first clears the socket with KSUFree if there is
// one, while the struct stays with P for the next exchange.
int KAMGoldProcessResponse(int RC, kpsi_t *P, int InSC, KS3CodeDecadeEnum *S3C, char *EMsg,
                           bool AccountFailAsFunds)
{
  char LMsg[KMAX_LINE] = "";
  KS3CodeDecadeEnum LS3C;
  if (EMsg == nullptr)
    EMsg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  ksocket_t *S = (P != nullptr) ? P->S : nullptr;
  KLOG(3, fAM, klTRACE1, "Command response '%s'\n",
       (S != nullptr && S->RBuffer != nullptr) ? S->RBuffer : "NULL");
  if (S != nullptr)
    KXMLDestroyE(&S->SDE);

  // The receive refused the reply's stamp or signature: the server could not be trusted.
  if (RC == FAILURE && (InSC == kscNoAuth || strcasestr(EMsg, "timestamp") != nullptr ||
                        strcasestr(EMsg, "signature") != nullptr)) {
    *S3C = ks3cAuthentication;
    if (S != nullptr)
      KSUFree(S);
    return FAILURE;
  }
  // A failure status of the server ends the receive with kscRemoteFailure; its code and
  // message stay with the socket.
  if (RC == FAILURE && InSC == kscRemoteFailure && S != nullptr && S->StatusCode >= 200 &&
      S->StatusCode <= 999) {
    const int Code = static_cast<int>(S->StatusCode);
    // Msg may point into the socket, so the logging and the copy to EMsg have to come before
    // KSUFree. Without a server message EMsg keeps the text the receive left there.
    const char *Msg = (S->SMsg != nullptr && S->SMsg[0] != '\0') ? S->SMsg : "";
    __AMGLogStatus(Code, Msg, AccountFailAsFunds);
    if (Msg[0] != '\0')
      KUStrCpy(EMsg, Msg, KMAX_LINE);
    *S3C = static_cast<KS3CodeDecadeEnum>((Code / 10 > 0) ? Code / 10 : 99);
    KSUFree(S);
    return FAILURE;
  }

  int SSS = __AMGSSSStatus(InSC);
  int Decade = SSS / 10;
  // A failed receive whose status falls below 10 would otherwise carry decade 0 and look like
  // success to callers that read S3C.
  if (Decade < 0 || (Decade == 0 && RC == FAILURE))
    Decade = ks3cUnknown;
  *S3C = static_cast<KS3CodeDecadeEnum>(Decade);
  // Decades below 20 go on to the reply even if RC is FAILURE, so there the status in the reply
  // decides.
  if (Decade >= 20) {
    if (S != nullptr)
      KSUFree(S);
    return FAILURE;
  }

  // Parsed is set when the tree is built here from RBuffer; a tree found in S->RE belongs to the
  // socket. For that reason Parsed is destroyed below and never Env.
  kxml_t *Parsed = nullptr;
  const kxml_t *Env = (S != nullptr) ? S->RE : nullptr;
  if (Env == nullptr) {
    char PMsg[KMAX_LINE] = "";
    if (S == nullptr || S->RBuffer == nullptr ||
        KXMLFromString(&Parsed, S->RBuffer, nullptr, PMsg) == FAILURE) {
      *S3C = ks3cMessageFormat;
      KUStrCpy(EMsg, (PMsg[0] != '\0') ? PMsg : "Unable to parse XML", KMAX_LINE);
      if (S != nullptr)
        KSUFree(S);
      return FAILURE;
    }
    Env = Parsed;
  }
  kxml_t *Body = nullptr;
  kxml_t *Resp = nullptr;
  if (KXMLGetChild(Env, "Body", nullptr, &Body) == FAILURE ||
      KXMLGetChild(Body, "Response", nullptr, &Resp) == FAILURE) {
    KXMLDestroyE(&Parsed);
    KSUFree(S);
    *S3C = ks3cSyntaxResponse;
    KUStrCpy(EMsg, "Unable to Parse Response", KMAX_LINE);
    return FAILURE;
  }
  int Code = 0;
  char SMsg[KMAX_LINE] = "";
  // Resp points into the tree, so its code and message are copied to locals before the tree and
  // the socket are released.
  const int SRC = KS3CheckStatus(Resp, &Code, SMsg);
  KXMLDestroyE(&Parsed);
  KSUFree(S);
  if (SRC == SUCCESS)
    return SUCCESS;
  __AMGLogStatus(Code, SMsg, AccountFailAsFunds);
  // Code 740 becomes decade 74. A code below 10, negative ones included, becomes 99, so a failure
  // is not reported as decade 0.
  KUStrCpy(EMsg, SMsg, KMAX_LINE);
  *S3C = static_cast<KS3CodeDecadeEnum>((Code / 10 > 0) ? Code / 10 : 99);
  return FAILURE;
}

// Sends one request and waits for its answer. ReqE is owned from the call on: it is destroyed when
// the arguments are refused, and otherwise hangs on the socket until the answer is judged or its
// data cannot be converted.
int KAMGoldExchange(kpsi_t *P, kxml_t *ReqE, std::string &Data, KS3CodeDecadeEnum *S3C,
                    char *EMsg, bool AccountFailAsFunds)
{
  char LMsg[KMAX_LINE] = "";
  KS3CodeDecadeEnum LS3C;
  if (EMsg == nullptr)
    EMsg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  EMsg[0] = '\0';
  *S3C = ks3cSuccess;
  Data.clear();
  if (P == nullptr || P->S == nullptr || ReqE == nullptr) {
    KXMLDestroyE(&ReqE);
    *S3C = ks3cClientInternalError;
    KUStrCpy(EMsg, "no accounting peer interface or request", KMAX_LINE);
    return FAILURE;
  }
  KXMLDestroyE(&P->S->SDE);
  P->S->SDE = ReqE;
  kxml_t *DataE = nullptr;
  int SC = 0;
  char XMsg[KMAX_LINE] = "";
  const int RC = KS3DoCommand(P, nullptr, nullptr, &DataE, &SC, XMsg);
  // The data is turned into text before the status is judged, so Data can be filled even when the
  // exchange fails. KAMDoRegisterAction reads such data in fast allocation mode.
  if (DataE != nullptr) {
    const int XRC = KXMLToKString(DataE, Data, nullptr, TRUE, FALSE);
    KXMLDestroyE(&DataE);
    if (XRC == FAILURE) {
      KLOGEVENT(KWM_CONVERT_XML_TO_STRING);
      KUStrCpy(EMsg, "Unable to convert AM response data XML to string", KMAX_LINE);
      *S3C = ks3cSyntaxResponse;
      // This path does not reach KAMGoldProcessResponse, so the request tree and the socket have
      // to be cleared here.
      KXMLDestroyE(&P->S->SDE);
      KSUFree(P->S);
      return FAILURE;
    }
  }
  // Must happen before the call below, which searches EMsg for "timestamp" and "signature" to
  // recognise a refused reply.
  if (RC == FAILURE)
    KUStrCpy(EMsg, XMsg, KMAX_LINE);
  return KAMGoldProcessResponse(RC, P, SC, S3C, EMsg, AccountFailAsFunds);
}

// Either hands the request to the pool as text or exchanges it at once. ReqE is consumed on every
// path, so the caller must not use or destroy it afterwards.
int KAMGoldDoCommand(kxml_t *ReqE, kpsi_t *P, void *O, KXMLOTypeEnum OType,
                     KAMActionEnum Action, bool ForceBlocking, std::string &Data,
                     KS3CodeDecadeEnum *S3C, char *EMsg)
{
  char LMsg[KMAX_LINE] = "";
  KS3CodeDecadeEnum LS3C;
  if (EMsg == nullptr)
    EMsg = LMsg;
  if (S3C == nullptr)
    S3C = &LS3C;
  EMsg[0] = '\0';
  *S3C = ks3cSuccess;
  if (P == nullptr || ReqE == nullptr) {
    KXMLDestroyE(&ReqE);
    return FAILURE;
  }
  // The queue gets text, so the tree is destroyed whether or not the conversion worked. The cast
  // of O below needs KAMPoolTakes to accept jobs alone. Data stays untouched on this path, because
  // the answer comes later.
  if (KAMPoolTakes(O, OType, Action, ForceBlocking)) {
    std::string Text;
    const int XRC = KXMLToKString(ReqE, Text, nullptr, TRUE, FALSE);
    KXMLDestroyE(&ReqE);
    if (XRC == FAILURE) {
      KUStrCpy(EMsg, "Unable to convert AM request XML to string", KMAX_LINE);
      *S3C = ks3cServerInternalError;
      return FAILURE;
    }
    return KAMQueueRequest(static_cast<kjob_t *>(O), Action, Text, EMsg, S3C);
  }
  return KAMGoldExchange(P, ReqE, Data, S3C, EMsg, bmisset(&KAM.Flags, kamfAccountFailAsFunds));
}
