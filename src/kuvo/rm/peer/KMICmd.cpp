// The peer-scheduler driver's operation table, request runner and pending transactions.
#include "KMI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "KClientCfg.h"
#include "KClientDir.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNat.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KSU.h"
#include "KUITransaction.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Runs requests against a peer scheduler and fills the table through which the rest of the program
// calls this driver. __KMDoCommand is the common path: it checks the manager, copies the
// interface's settings into a client configuration, sends through the client or a native command,
// and leaves the reply in P->S. Callers read that record and then empty it with KSUFree under R's
// query lock, since requests over the same interface share it. When the reply is just "PENDING",
// __KMAddPendingTransaction hands a copy of the connection to a transaction whose handler runs
// later.
const char *KResAvailQueryMethod[] = {"[NONE]", "all",         "history", "local",
                                      "priority", "reservation", nullptr};
static_assert(sizeof(KResAvailQueryMethod) / sizeof(KResAvailQueryMethod[0]) == kraqmLAST + 1,
              "one name per method");

const char *KPeerEventType[] = {"[NONE]", "CLASSCHANGE", nullptr};
static_assert(sizeof(KPeerEventType) / sizeof(KPeerEventType[0]) == kpetLAST + 1,
              "one name per event");

// Requests never wait less than this for the peer (microseconds).
#define KMI_MIN_TIMEOUT 3000000L

// Gives a printable service name for logs. The two services this driver sends to are answered
// without the KUI table; other indexes are range-checked before the lookup, and "?" stands for a
// missing name, so the result is never null.
const char *KMSvcName(KSvcEnum SvcIndex)
{
  switch (SvcIndex) {
  case kcsKSchedCtl: return "kschedctl";
  case kcsKJobCtl: return "kjobctl";
  default: break;
  }
  if (SvcIndex > kcsNONE && SvcIndex < kcsLAST && KUI[SvcIndex].SName != nullptr)
    return KUI[SvcIndex].SName;
  return "?";
}

int KMLoadModule(krmfunc_t *F)
{
  if (F == nullptr)
    return FAILURE;
  F->IsInitialized = TRUE;
  F->ClusterQuery = KMClusterQuery;
  F->DataIsLoaded = KMDataIsLoaded;
  F->GetData = KMGetData;
  F->InfoQuery = KMInfoQuery;
  F->JobCancel = KMJobCancel;
  F->JobModify = KMJobModify;
  F->JobRequeue = KMJobRequeue;
  F->JobSignal = KMJobSignal;
  F->JobStart = KMJobStart;
  F->JobSubmit = KMJobSubmit;
  F->QueueModify = KMQueueModify;
  F->Ping = KMPing;
  F->RMFailure = KMFailure;
  F->RMInitialize = KMInitialize;
  F->SystemModify = KMSystemModify;
  F->WorkloadQuery = KMWorkloadQuery;
  F->Free = KMFree;
  // A null entry marks an operation this driver does not provide. They are assigned explicitly so
  // that nothing set earlier in F survives.
  F->JobCheckpoint = nullptr;
  F->JobResume = nullptr;
  F->JobSuspend = nullptr;
  F->QueueQuery = nullptr;
  F->ResourceModify = nullptr;
  F->ResourceQuery = nullptr;
  F->RMQuery = nullptr;
  return SUCCESS;
}

// Drops the cached data and the interfaces' socket records. A null R counts as already freed.
int KMFree(krm_t *R)
{
  if (R == nullptr)
    return SUCCESS;
  {
    std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
    // CData and WData point to the same tree (see __KMStoreData), so one destroy releases both and
    // WData is just cleared. Destroying WData as well would free the tree twice.
    KXMLDestroyE(&R->Kuvo.CData);
    R->Kuvo.WData = nullptr;
    R->Kuvo.CMTime = 0;
    R->Kuvo.WMTime = 0;
    for (kpsi_t &P : R->P) {
      if (P.S == nullptr)
        continue;
      // KSUFree releases what the record holds and KUFree the record itself, so the order matters.
      KSUFree(P.S);
      KUFree(&P.S);
    }
  }
  return SUCCESS;
}

// Parks a request whose answer comes later: Handler will be called with the duplicated socket and
// R. On failure P->S is left connected and still belongs to the caller.
int __KMAddPendingTransaction(krm_t *R, kpsi_t *P, void *Arg2,
                              int (*Handler)(ksocket_t *, void *, void *, void *, void *),
                              void (*FreeArg2)(void *))
{
  if (R == nullptr || P == nullptr || P->S == nullptr || Handler == nullptr)
    return FAILURE;
  ksocket_t *Copy = nullptr;
  if (KSUDup(&Copy, P->S) == FAILURE || Copy == nullptr)
    return FAILURE;
  if (KUITransactionAdd(&KUITransactions, Copy, R, Arg2, Handler, FreeArg2) == FAILURE) {
    // The transaction list did not take the copy, so it is still owned here and must be released.
    KSUFree(Copy);
    KUFree(&Copy);
    return FAILURE;
  }
  // The copy holds its own descriptor for the late reply; the interface's record lets go of
  // the connection without closing what the copy reads from.
  KSUDisconnect(P->S);
  return SUCCESS;
}

int __KMDoCommand(krm_t *R, kpsi_t *P, KSvcEnum SvcIndex, const char *Args, char *Response,
                  int BufSize, char *EMsg, KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (Response != nullptr && BufSize > 0)
    Response[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;

  if (R == nullptr || P == nullptr || SvcIndex == kcsNONE) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    KUStrCpy(EMsg, "internal error - invalid parameters in command request", KMAX_LINE);
    if (SC != nullptr)
      *SC = kscBadParam;
    return FAILURE;
  }
  if (R->PtIndex >= 0 && R->PtIndex <= KMAX_PAR &&
      bmisset(&KPar[R->PtIndex].Flags, kpfDisablePartitionRM)) {
    KRMSetState(R, krmsDown);
    return FAILURE;
  }
  if (R->State == krmsDisabled) {
    snprintf(EMsg, KMAX_LINE, "RM '%s' disabled", R->Name);
    return FAILURE;
  }

  kccfg_t Cfg;
  KUStrCpy(Cfg.ServerHost, P->HostName, sizeof(Cfg.ServerHost) < 64 ? sizeof(Cfg.ServerHost) : 64);
  // This local copy of the key, at most 1024 characters, is overwritten with zeros on both ways
  // out below. A new return added after this line has to do the same.
  Cfg.ServerCSKey = P->CSKey.substr(0, 1024);
  Cfg.ServerCSAlgo = P->CSAlgo;
  Cfg.ServerPort = P->Port;
  KUStrCpy(Cfg.Label, (std::string("RM:") + R->Name).c_str(), sizeof(Cfg.Label));
  // The larger of the two wins: a configured 1000000 becomes 3000000, while 5000000 stays as it
  // is.
  Cfg.Timeout = static_cast<long>(P->TimeoutInUSec) > KMI_MIN_TIMEOUT
                  ? static_cast<long>(P->TimeoutInUSec) : KMI_MIN_TIMEOUT;
  Cfg.IsNonBlocking = P->IsNonBlocking;
  Cfg.Peer = P;
  if (!P->RID.empty())
    KUStrCpy(Cfg.RID, P->RID.c_str(), sizeof(Cfg.RID) < 64 ? sizeof(Cfg.RID) : 64);
  // The socket record is created on first use and then kept in P->S, so later requests reuse it.
  if (P->S == nullptr && KSUCreate(&P->S) == FAILURE) {
    KUStrCpy(EMsg, "internal error - no memory", KMAX_LINE);
    Cfg.ServerCSKey.assign(Cfg.ServerCSKey.size(), '\0');
    if (SC != nullptr)
      *SC = kscNoMemory;
    return FAILURE;
  }
  // Non-blocking is a one-shot wish: now that Cfg holds it, the flag is cleared, and the next
  // request blocks unless its caller sets the flag again.
  P->IsNonBlocking = FALSE;

  char Port[16];
  snprintf(Port, sizeof(Port), "%d", P->Port);
  // The key is never logged, not even in part.
  KLOGEVENT(KWM_RM_PEER_COMMAND, P->HostName, Port, KMSvcName(SvcIndex),
            P->RID.empty() ? "" : P->RID.c_str(), "*****");

  int RC = FAILURE;
  long Status = 0;
  const char *ReplyText = nullptr;
  if (bmisset(&R->IFlags, krmifNativeBasedGrid)) {
    // A grid driven by native commands: the workload command stands in for the peer and its
    // output stands for the peer's reply: the XML it prints becomes the reply's Data element
    // (wrapped in one when its root is another element). Output that is no XML gives none.
    std::string Out;
    const char *const ArgV[] = {"kschedctl", "data", nullptr};
    KStatusCodeEnum NSC = kscNoError;
    const KBaseProtocolEnum Proto =
      static_cast<KBaseProtocolEnum>(R->ND.Protocol[krmWorkloadQuery]);
    RC = KNatDoCommandV(&R->ND, nullptr, krmWorkloadQuery, Proto, TRUE, nullptr, nullptr, ArgV,
                        Out, EMsg, &NSC);
    // Empties the record of an earlier reply before the new tree is attached; otherwise the old
    // tree would be lost or mistaken for this answer.
    KSUFree(P->S);
    P->S->StatusCode = 0;
    // Parsing starts at the first '<', so leading text is skipped: for "note\n<Data/>" that is
    // offset 5.
    const size_t Lt = Out.find('<');
    kxml_t *E = nullptr;
    if (RC == SUCCESS && Lt != std::string::npos &&
        KXMLFromString(&E, Out.c_str() + Lt) == SUCCESS && E != nullptr) {
      if (E->Name == nullptr || strcmp(E->Name, "Data") != 0) {
        kxml_t *D = nullptr;
        if (KXMLCreateE(&D, "Data") == SUCCESS && KXMLAddE(D, E) == SUCCESS) {
          E = D;
        } else {
          // The wrapper did not take E, so the two elements are released separately and the reply
          // ends up without a tree.
          KXMLDestroyE(&D);
          KXMLDestroyE(&E);
        }
      }
      if (E != nullptr) {
        P->S->RDE = E;
        // RPtr points into the tree held by RDE and owns nothing, so it must not be used once that
        // tree is released.
        P->S->RPtr = E->Val;
        ReplyText = P->S->RPtr;
      }
    }
  } else {
    RC = KClientDirDoCommand(SvcIndex, &Cfg, (Args != nullptr) ? Args : "", nullptr, EMsg,
                             P->S);
    Status = P->S->StatusCode;
    ReplyText = P->S->RPtr;
  }
  Cfg.ServerCSKey.assign(Cfg.ServerCSKey.size(), '\0');

  if (RC == SUCCESS) {
    if (Response != nullptr && BufSize > 0 && ReplyText != nullptr)
      KUStrCpy(Response, ReplyText, BufSize);
    return SUCCESS;
  }

  KLOG(3, fRM, klALERT, "RM[%s] command '%s' failed - %s (status %ld)\n", R->Name,
       KMSvcName(SvcIndex), (EMsg[0] != '\0') ? EMsg : "???", Status);
  // The client's status tells what happened: 721 (or the peer's own 424) when the peer read
  // our request and refused its signature, 230 when nothing was reached. Without any status
  // and reply nothing was exchanged at all. The message text is never consulted: a peer's
  // reply could say anything.
  if (Status == 0 && P->S->RDE == nullptr && P->S->RPtr == nullptr && P->S->sd < 0 &&
      P->S->RBuffer == nullptr) {
    Status = ksfConnRejected;
    P->S->StatusCode = Status;
  }
  // Callers act on this code: KMInitialize marks the manager down for kscNoEnt and corrupt for
  // other codes.
  KStatusCodeEnum Code = kscRemoteFailure;
  if (Status == ksfConnRejected)
    Code = kscNoEnt;
  else if (Status == ksfEBadRequestor || Status == ksfESecServerAuth)
    Code = kscNoAuth;
  if (SC != nullptr)
    *SC = Code;
  if (Status == ksfConnRejected) {
    snprintf(EMsg, KMAX_LINE, "cannot connect to peer at %s:%d - check configuration/firewalls",
             P->S->RemoteHost, P->S->RemotePort);
    KRMSetState(R, krmsDown);
  }
  // Text from the peer replaces whatever message was there, including the connection hint written
  // just above.
  if (ReplyText != nullptr && ReplyText[0] != '\0')
    snprintf(EMsg, KMAX_LINE, "message from %s: %s", R->Name, ReplyText);
  return FAILURE;
}
