// The accounting thread pool and the charge-retry thread (see include/KAMPool.h).
#include "KAMPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "KAMCharge.h"
#include "KAMGold.h"
#include "KAMResponse.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KUThreadPool.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- settings snapshot

static std::mutex __AMPSettingsMutex;                      // guards __AMPSettings
static std::shared_ptr<const kamsettings_t> __AMPSettings; // null until the first update

void KAMSettingsUpdate()
{
  auto S = std::make_shared<kamsettings_t>();
  S->Host = KAM.Host;
  S->BackupHost = KAM.BackupHost;
  S->Port = KAM.Port;
  S->CSAlgo = KAM.CSAlgo;
  S->CSKey = KAM.CSKey;
  S->Timeout = KAM.Timeout;
  S->AccountFailAsFunds = bmisset(&KAM.Flags, kamfAccountFailAsFunds);
  for (int I = 0; I < kamactLAST; I++)
    S->Action[I] = KAM.Action[I];
  S->RetryFailedCharges = (KAM.RetryFailedCharges == TRUE);
  S->RetryChargesOnlyIfAMIsUp = (KAM.RetryChargesOnlyIfAMIsUp == TRUE);
  S->ChargeRetryCount = KAM.ChargeRetryCount;
  S->ChargeRetryPeriod = KAM.ChargeRetryPeriod;
  S->ChargeRetryRate = KAM.ChargeRetryRate;
  std::lock_guard<std::mutex> G(__AMPSettingsMutex);
  __AMPSettings = std::move(S);
}

std::shared_ptr<const kamsettings_t> KAMSettingsGet()
{
  std::lock_guard<std::mutex> G(__AMPSettingsMutex);
  if (__AMPSettings == nullptr)
    __AMPSettings = std::make_shared<kamsettings_t>();
  return __AMPSettings;
}

KRMStateEnum KAMStateGet()
{
  return std::atomic_ref<KRMStateEnum>(KAM.State).load(std::memory_order_relaxed);
}

void KAMStateSet(KRMStateEnum S)
{
  std::atomic_ref<KRMStateEnum>(KAM.State).store(S, std::memory_order_relaxed);
}

// -- pool and dispatch

static kthreadpool_t *AMThreadPool = nullptr; // owned; main thread starts and stops it
static int AMRequestId = 0;                   // last request number; main thread

int KAMPoolStart(int N)
{
  KAMPoolStop();
  KAMSettingsUpdate();
  if (N <= 0)
    return SUCCESS;
  if (KTPCreateThreadPool(&AMThreadPool, N) == FAILURE) {
    AMThreadPool = nullptr;
    KLOG(1, fAM, klALERT, "cannot create the accounting thread pool; requests will block\n");
    return FAILURE;
  }
  return SUCCESS;
}

void KAMPoolStop()
{
  if (AMThreadPool == nullptr)
    return;
  if (KTPDestroyThreadPool(AMThreadPool) == SUCCESS)
    KUFree(&AMThreadPool);
  AMThreadPool = nullptr; // a pool still busy is left to finish; it is never used again
}

bool KAMPoolTakes(const void *O, KXMLOTypeEnum OType, KAMActionEnum Action, bool ForceBlocking)
{
  if (AMThreadPool == nullptr || KAM.ThreadPoolSize < 1 || ForceBlocking || O == nullptr ||
      OType != kxoJob || Action <= kamactNONE || Action >= kamactLAST)
    return false;
  if (KAM.Action[Action].getBlocking() == TRUE)
    return false;
  switch (Action) {
  case kamactContinue:
  case kamactCreate:
  case kamactDelete:
  case kamactEnd:
  case kamactPause:
  case kamactResume:
  case kamactStart: return true;
  default: return false;
  }
}

static void *__AMPDiscard(void *Request)
{
  delete static_cast<kamrequest_t *>(Request);
  return nullptr;
}

int KAMQueueRequest(kjob_t *J, KAMActionEnum Action, const std::string &Text, char *Msg,
                    KS3CodeDecadeEnum *S3C)
{
  auto *R = new kamrequest_t;
  R->Id = ++AMRequestId;
  R->OType = kxoJob;
  KUStrCpy(R->OName, J->Name, sizeof(R->OName));
  R->Action = Action;
  R->RequestString = Text;
  R->QTime = static_cast<unsigned long>(KSched.Time);
  R->Timeout = (KAM.P != nullptr && KAM.P->TimeoutInUSec > 0)
                   ? KAM.P->TimeoutInUSec
                   : static_cast<unsigned long>((KAM.Timeout > 0) ? KAM.Timeout : 0);
  KLOG(3, fAM, klINFO, "Queuing non-blocking accounting request %d for Job %s (%s)\n", R->Id,
       J->Name, KAMAction[Action]);
  const int Id = R->Id;
  if (KTPAddRequest(AMThreadPool, Id, KAMProcessRequest, R, __AMPDiscard) == FAILURE) {
    delete R;
    KUStrCpy(Msg, "Unable to queue accounting request", KMAX_LINE);
    *S3C = ks3cServerInternalError;
    return FAILURE;
  }
  const char *Wait = (Action == kamactCreate)   ? "Waiting to register job create with accounting manager"
                     : (Action == kamactStart)  ? "Waiting to register job start with accounting manager"
                     : (Action == kamactResume) ? "Waiting to register job resume with accounting manager"
                                                : nullptr;
  if (Wait == nullptr)
    return SUCCESS;
  bmset(&J->IFlags, kjifAMWait);
  KMBAdd(&J->MessageBuffer, Wait, nullptr, kmbtAMWait, 0, 0, nullptr);
  if (Action == kamactCreate)
    return SUCCESS;
  KUStrCpy(Msg, Wait, KMAX_LINE);
  *S3C = ks3cContentWarning;
  return FAILURE;
}

// Sends Text for Action by protocol with settings S: the decade, Data and Message.
static int __AMPSend(const kamsettings_t &S, KAMActionEnum Action, const std::string &Text,
                     unsigned long Timeout, std::string &Data, std::string &Message,
                     const char *Who)
{
  const AMAction &Act = S.Action[Action];
  int D = 0;
  if (Act.getProtocol() == kampExec && !Act.getPath().empty()) {
    std::string Error;
    int Status = 0;
    const int RC = KAMRunCommand(Act.getPath(), Text, S.Timeout / 1000000L, Data, Error, &Status);
    D = (Status >= 0 && Status <= 99) ? Status : 99;
    if (RC == FAILURE && D == 0)
      D = 99;
    if (D > 19)
      KLOGEVENT(KWM_AM_FAILURE, KAMAction[Action], Text.c_str());
    Message = Error;
  } else if (Act.getProtocol() == kampKAM) {
    kpsi_t P{};
    kxml_t *E = nullptr;
    char PMsg[KMAX_LINE] = "";
    if (KAMPInitializeFrom(&P, S) == FAILURE) {
      Message = "Unable to allocate memory for peer service interface";
      KLOG(1, fAM, klALERT, "%s\n", Message.c_str());
      return (strcmp(Who, "Accounting worker thread") == 0) ? ks3cServerResourceUnavailable
                                                             : ks3cClientResourceUnavailable;
    }
    if (Timeout > 0)
      P.TimeoutInUSec = Timeout;
    if (KXMLFromString(&E, Text.c_str(), nullptr, PMsg) == FAILURE) {
      KAMPRelease(&P);
      Message = std::string(Who) + " was unable to parse the XML request string";
      KLOG(1, fAM, klALERT, "%s\n", Message.c_str());
      return ks3cSyntaxRequest;
    }
    KS3CodeDecadeEnum S3C = ks3cSuccess;
    char EMsg[KMAX_LINE] = "";
    KAMGoldExchange(&P, E, Data, &S3C, EMsg, S.AccountFailAsFunds);
    KAMPRelease(&P);
    D = S3C;
    Message = EMsg;
  } else {
    KLOGEVENT(KWM_UNHANDLED_ACTION, KAMAction[Action]);
    Message = std::string("AM Action ") + KAMAction[Action] + " not handled in " +
              ((strcmp(Who, "Accounting worker thread") == 0) ? "KAMProcessRequest"
                                                              : "KAMChargeRetryThread");
    return ks3cServerUnsupported;
  }
  if (Message.empty() && D != 0)
    Message = "Unknown failure";
  return D;
}

void *KAMProcessRequest(void *Request)
{
  std::unique_ptr<kamrequest_t> R(static_cast<kamrequest_t *>(Request));
  if (R == nullptr)
    return nullptr;
  KLOG(3, fAM, klINFO, "Handling non-blocking accounting request %d for job %s (%s)\n", R->Id,
       R->OName, KAMAction[R->Action]);
  const auto S = KAMSettingsGet();
  auto *Resp = new kamresponse_t;
  Resp->Id = R->Id;
  Resp->OType = R->OType;
  KUStrCpy(Resp->OName, R->OName, sizeof(Resp->OName));
  Resp->Action = R->Action;
  Resp->QTime = R->QTime;
  const int D = (R->Action > kamactNONE && R->Action < kamactLAST)
                    ? __AMPSend(*S, R->Action, R->RequestString, R->Timeout, Resp->Data,
                                Resp->Message, "Accounting worker thread")
                    : ks3cClientInternalError;
  Resp->S3C = D;
  if (D > 19 && R->Action > kamactNONE && R->Action < kamactLAST) {
    const AMAction &Act = S->Action[R->Action];
    Resp->FailureAction = (D == ks3cNoFunds) ? Act.getFundsFailureAction()
                          : (D == ks3cNetwork || D == ks3cConnection)
                              ? Act.getConnectionFailureAction()
                              : Act.getGeneralFailureAction();
  }
  KLOG(3, fAM, klINFO, "Queuing %s non-blocking accounting response %d for Job %s (%s)\n",
       (D > 19) ? "failed" : "successful", R->Id, R->OName,
       (R->Action > kamactNONE && R->Action < kamactLAST) ? KAMAction[R->Action] : "NONE");
  if (D > 19 && R->OType == kxoJob && S->RetryFailedCharges &&
      (R->Action == kamactEnd || R->Action == kamactPause || R->Action == kamactUpdate)) {
    const bool Connection = (D == ks3cNetwork || D == ks3cConnection);
    const std::string Name = KAMFailedChargeName(kxoJob, R->OName, R->Action);
    KAMWriteFailedChargeFile(Name.c_str(), R->Action, R->RequestString, Resp->Message.c_str(),
                             Connection ? S->ChargeRetryCount : 0, nullptr);
  }
  if (KAMResponsePush(Resp) == FAILURE)
    delete Resp;
  return nullptr;
}

int KAMCheckEvents()
{
  std::lock_guard<std::mutex> G(KAMResponseQueueMutex);
  return (KAMResponseQueue.Size > 0) ? 1 : 0;
}

// -- charge-retry thread

static std::mutex __AMPRetryMutex;             // guards the two below
static std::condition_variable __AMPRetryCV;   // a stop request, or the thread ended
static bool __AMPRetryStop = false;            // stop asked
static int __AMPRetryRunning = 0;              // threads in the loop

int KAMChargeRetrySend(KAMActionEnum Action, const std::string &Request, std::string &Message)
{
  const auto S = KAMSettingsGet();
  std::string Data;
  return __AMPSend(*S, Action, Request, 0, Data, Message, "Failed charge retry thread");
}

void *KAMChargeRetryThread(void *)
{
  std::unique_lock<std::mutex> L(__AMPRetryMutex);
  __AMPRetryRunning++;
  while (!__AMPRetryStop) {
    L.unlock();
    const auto Start = std::chrono::steady_clock::now();
    KAMChargeRetryPass(static_cast<long>(time(nullptr)));
    const long Period = KAMSettingsGet()->ChargeRetryPeriod;
    L.lock();
    __AMPRetryCV.wait_until(L, Start + std::chrono::seconds((Period > 0) ? Period : 1),
                            [] { return __AMPRetryStop; });
  }
  __AMPRetryRunning--;
  __AMPRetryCV.notify_all();
  return nullptr;
}

void KAMChargeRetryStop()
{
  std::unique_lock<std::mutex> L(__AMPRetryMutex);
  __AMPRetryStop = true;
  __AMPRetryCV.notify_all();
  // A pass may be waiting on a command or the server: bounded by their own time limits.
  __AMPRetryCV.wait_for(L, std::chrono::seconds(30), [] { return __AMPRetryRunning == 0; });
}

void KAMChargeRetryReset()
{
  std::lock_guard<std::mutex> G(__AMPRetryMutex);
  __AMPRetryStop = false;
}
