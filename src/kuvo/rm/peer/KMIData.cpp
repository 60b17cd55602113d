// The peer-scheduler driver: loading the peer's nodes and jobs with one request per poll, at
// once or through a pending transaction that the main loop polls.
#include "KMI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "KJobState.h"
#include "KLog.h"
#include "KMessages.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KS3.h"
#include "KSU.h"
#include "KUITransaction.h"
#include "KUPrio.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The data request, built once per process.
static std::string __KMDataRequest;

// Forgets the cached request text, so the next KMGetData builds it again, and releases the job
// actions' start buffer.
void KMReset()
{
  __KMDataRequest.clear();
  KMJobReset();
}

// Builds the fixed query text on first use and keeps it. A failed build leaves the cache empty, so
// the next call tries again.
static int __KMBuildDataRequest()
{
  if (!__KMDataRequest.empty())
    return SUCCESS;
  kxml_t *RE = nullptr;
  if (KXMLCreateE(&RE, "Request") == FAILURE)
    return FAILURE;
  KS3SetObject(RE, KXO[kxoSched]);
  KXMLSetAttr(RE, "action", "squery", kdfString);
  KXMLSetAttr(RE, "args", "ALL", kdfString);
  KXMLSetAttr(RE, "op", "noauto", kdfString);
  KXMLSetAttr(RE, "flags", "XML", kdfString);
  std::string Text;
  const int RC = KXMLToKString(RE, Text, nullptr, TRUE, FALSE);
  // The tree is released before the result is judged, which covers success and failure alike.
  KXMLDestroyE(&RE);
  if (RC == FAILURE || Text.size() >= 1024)
    return FAILURE;
  __KMDataRequest = Text;
  return SUCCESS;
}

// Stores E (taken over) as R's data reply of Iteration, asked for at job-change clock
// value ReadAt; the old tree is released. The caller holds R's query lock.
static void __KMStoreData(krm_t *R, kxml_t *E, int Iteration, unsigned long ReadAt)
{
  R->Kuvo.WReadAt = ReadAt;
  KXMLDestroyE(&R->Kuvo.CData);
  // Both names share one tree. CData is the one that gets destroyed; WData must never be freed by
  // itself.
  R->Kuvo.CData = E;
  R->Kuvo.WData = E;
  R->Kuvo.CMTime = KSched.Time;
  R->Kuvo.WMTime = KSched.Time;
  R->ResourceUpdateIteration = Iteration;
  R->WorkloadUpdateIteration = Iteration;
  // FALSE means not yet consumed. KMDataIsLoaded reports data as waiting while both flags are
  // FALSE.
  R->ResourceDataIsProcessed = FALSE;
  R->WorkloadDataIsProcessed = FALSE;
  KLOG(7, fRM, klINFO, "RM %s UM WIteration set to %d \n", R->Name, Iteration);
}

// Tells whether a reply is stored that neither the resource nor the workload side has processed
// yet.
kbool_t KMDataIsLoaded(krm_t *R, KStatusCodeEnum *)
{
  if (R == nullptr)
    return FALSE;
  // Trying the lock keeps the caller from waiting behind a running request. When another thread
  // holds it, the answer is FALSE, which therefore can also mean "not known now".
  std::unique_lock<std::recursive_mutex> L(R->QueryThreadInfo.mtx, std::try_to_lock);
  if (!L.owns_lock())
    return FALSE;
  return (R->Kuvo.CData != nullptr && R->Kuvo.WData != nullptr &&
          R->ResourceDataIsProcessed == FALSE && R->WorkloadDataIsProcessed == FALSE)
           ? TRUE : FALSE;
}

// Asks the peer for nodes and jobs in one request. SUCCESS does not promise new data: it is also
// returned when a query is already pending, when unprocessed data is waiting, or when the next
// update is not due.
int KMGetData(krm_t *R, kbool_t NonBlock, int Iteration, kbool_t *IsPending, char *EMsg,
              KStatusCodeEnum *SC)
{
  char LocalMsg[KMAX_LINE];
  if (EMsg == nullptr)
    EMsg = LocalMsg;
  EMsg[0] = '\0';
  if (SC != nullptr)
    *SC = kscNoError;
  if (IsPending != nullptr)
    *IsPending = FALSE;
  if (R == nullptr)
    return FAILURE;
  // The mutex has to be recursive, because KMDataIsLoaded, called below on this thread, locks it
  // again.
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  KLOG(7, fRM, klTRACE1, "KMGetData(%s,%s,%d)\n", R->Name, (NonBlock == TRUE) ? "TRUE" : "FALSE",
       Iteration);

  if (R->State != krmsActive) {
    KLOGEVENT(KWM_RM_DOWN_SKIPPING_WORK, R->Name,
              (R->State >= krmsNONE && R->State < krmsLAST) ? KRMState[R->State] : "?",
              "get data query");
    if (SC != nullptr)
      *SC = kscBadState;
    KUStrCpy(EMsg, "rm is down", KMAX_LINE);
    return FAILURE;
  }
  // A second query would replace data nobody has processed, or race with the answer still under
  // way, so both cases are reported as pending.
  if (KUITransactionFindType(__KMClusterQueryGetData, R, nullptr) == TRUE ||
      KMDataIsLoaded(R, nullptr) == TRUE) {
    KLOGEVENT(KWM_RM_DUPLICATE_QUERY, R->Name);
    if (IsPending != nullptr)
      *IsPending = TRUE;
    return SUCCESS;
  }
  if (__KMBuildDataRequest() == FAILURE) {
    KUStrCpy(EMsg, "internal error - cannot create request", KMAX_LINE);
    return FAILURE;
  }
  // Not due yet: nothing is sent and IsPending stays FALSE.
  if (KSched.Time < static_cast<long>(R->NextUpdateTime))
    return SUCCESS;

  kpsi_t *P = &R->P[R->ActingMaster];
  P->IsNonBlocking = TRUE;
  KStatusCodeEnum RSC = kscNoError;
  // The reply tells of the jobs as they were when it was asked for (KJobReportIsStale).
  const unsigned long ReadAt = KJobStampNow();
  if (__KMDoCommand(R, P, kcsKSchedCtl, __KMDataRequest.c_str(), nullptr, 0, EMsg, &RSC) ==
      FAILURE) {
    if (SC != nullptr)
      *SC = RSC;
    // For this status the failure is recorded against the cluster query and the state's time is
    // set back to zero.
    if (P->S != nullptr && P->S->StatusCode == ksfEGServerBus) {
      KRMSetFailure(R, krmClusterQuery, kscBadResponse, nullptr);
      R->StateMTime = 0;
    }
    KSUFree(P->S);
    return FAILURE;
  }
  if (P->S == nullptr || P->S->RDE == nullptr) {
    KUStrCpy(EMsg, "no data", KMAX_LINE);
    KSUFree(P->S);
    return FAILURE;
  }
  kxml_t *DE = P->S->RDE;
  // Takes the tree out of the socket record, so that the KSUFree below does not release it. RPtr
  // goes too, as it may point into that tree.
  P->S->RDE = nullptr;
  P->S->RPtr = nullptr;
  if (DE->Val != nullptr && strcmp(DE->Val, "PENDING") == 0) {
    KXMLDestroyE(&DE);
    // The clock value from before sending is kept until the handler runs; a later value would make
    // old job data look newer than changes made meanwhile.
    R->Kuvo.PendingReadAt = ReadAt;
    __KMAddPendingTransaction(R, P, nullptr, __KMClusterQueryGetData);
    if (IsPending != nullptr)
      *IsPending = TRUE;
  } else {
    __KMStoreData(R, DE, Iteration, ReadAt);
    P->IsNonBlocking = FALSE;
  }
  KSUFree(P->S);
  return SUCCESS;
}

// Handler for the late answer to KMGetData. It takes over the reply tree from S and stores it as
// the new data.
int __KMClusterQueryGetData(ksocket_t *S, void *RP, void *, void *, void *)
{
  krm_t *R = static_cast<krm_t *>(RP);
  if (S == nullptr || R == nullptr)
    return FAILURE;
  std::lock_guard<std::recursive_mutex> L(R->QueryThreadInfo.mtx);
  // The old data goes before the status is checked, so a failed answer leaves no data rather than
  // outdated data.
  KXMLDestroyE(&R->Kuvo.CData);
  R->Kuvo.WData = nullptr;

  if (S->StatusCode != 0) {
    KLOG(3, fRM, klALERT,
         "cannot load cluster resources on RM (RM '%s' failed in non-blocking response function)\n",
         R->Name);
    KRMSetFailure(R, krmClusterQuery, kscSysFailure,
                  "cannot get node info from non-blocking response");
    int RC = 0;
    KUGetRC(nullptr, static_cast<int>(S->StatusCode), &RC, krclCentury);
    // Any class other than 100 marks the manager corrupt, after which KMGetData refuses to query
    // until the state is active again.
    if (RC != 100) {
      KLOG(3, fRM, klALERT, "remote peer %s reports that interface must be re-initialized\n",
           R->Name);
      KRMSetState(R, krmsCorrupt);
    }
    return FAILURE;
  }
  if (S->RDE == nullptr)
    return FAILURE;
  // The data counts for the iteration in which it arrives, but carries the job clock from when it
  // was requested.
  __KMStoreData(R, S->RDE, KSched.Iteration, R->Kuvo.PendingReadAt);
  R->UTime = static_cast<unsigned long>(KSched.Time);
  // R owns the tree now. Leaving the pointer in S would let the tree be freed twice.
  S->RDE = nullptr;
  S->RPtr = nullptr;
  return SUCCESS;
}

// Takes nothing from the reply. Its address also serves as the key by which
// KMPeerRequestsArePending looks for workload transactions.
int __KMWorkloadQueryGetData(ksocket_t *S, void *R, void *, void *, void *)
{
  return (S != nullptr && R != nullptr) ? SUCCESS : FAILURE;
}

// Looks transactions up by handler and manager, so a pending initialization, which uses another
// handler, is not counted.
kbool_t KMPeerRequestsArePending(krm_t *R)
{
  if (KUITransactionFindType(__KMClusterQueryGetData, R, nullptr) == TRUE ||
      KUITransactionFindType(__KMWorkloadQueryGetData, R, nullptr) == TRUE)
    return TRUE;
  return FALSE;
}
