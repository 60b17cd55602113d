// Non-blocking accounting-manager responses (see include/KAMResponse.h).
#include "KAMResponse.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KAMDir.h"
#include "KJobFB.h"
#include "KJobFind.h"
#include "KJobCancel.h"
#include "KJobProlog.h"
#include "KJobTrans.h"
#include "KJobState.h"
#include "KLog.h"
#include "KMB.h"
#include "KObjectEvent.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTimer.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Takes finished accounting answers off a shared queue and applies them to their jobs. Producers
// hand records over with KAMResponsePush; KSchedHandleAMResponses pops them one at a time, passes
// supported job actions to __KAMHandle and deletes the record. Handling finds the job, lets
// returned data adjust the status code, records the outcome, applies a fallback or failure action
// and finally updates the state in KAM. KAMResponseQueueMutex guards the queue alone: KAM and the
// jobs are changed without it.
KAccountingManager KAM;
kdllist_t KAMResponseQueue;
std::mutex KAMResponseQueueMutex;

const char *KAMAction[] = {"[NONE]", "Continue", "Create", "Delete", "End", "Modify",
                           "Pause",  "Query",    "Quote",  "Resume", "Start", "Update",
                           nullptr};
const char *KAMJobChargePolicy[] = {"None", "All", "Successful", nullptr};
const char *KAMJFActionType[] = {"[NONE]", "Cancel", "Defer", "Hold", "Ignore", "Requeue",
                                 "Retry",  nullptr};

// Twelve names and the closing nullptr make 13 entries, so kamactLAST must be 12. The check covers
// the count, not the order: a name in the wrong slot still compiles.
static_assert(sizeof(KAMAction) / sizeof(KAMAction[0]) == kamactLAST + 1, "one name per action");
static_assert(sizeof(KAMJobChargePolicy) / sizeof(KAMJobChargePolicy[0]) == kamjcpLAST + 1,
              "one name per charge policy");
static_assert(sizeof(KAMJFActionType) / sizeof(KAMJFActionType[0]) == kamjfaLAST + 1,
              "one name per failure action");

// Status-code decades read here.
#define KAM_S3C_WARNING_MAX 19    // below 20: success, usage, status and warnings
#define KAM_S3C_NETWORK 21        // network failure
#define KAM_S3C_CONNECTION 22     // connection failure
#define KAM_S3C_FORMAT_MIN 24     // framing, message-format and security errors ...
#define KAM_S3C_FORMAT_MAX 49     // ... up to here
#define KAM_S3C_SERVER_MIN 70     // server application errors ...
#define KAM_S3C_SERVER_MAX 79     // ... up to here
// Lies inside the server range 70 to 79, so an answer of no funds still marks the manager as
// active.
#define KAM_S3C_NO_FUNDS 78       // no funds

static const char *__KAMActionName(int A)
{
  // The range test lets a log line be written even for a record whose action is about to be
  // refused.
  return (A > kamactNONE && A < kamactLAST) ? KAMAction[A] : "unknown";
}

// The record type of a job's accounting event by action.
static KRecordEventTypeEnum __KAMEventType(KAMActionEnum A)
{
  switch (A) {
  case kamactContinue: return krelAMContinue;
  case kamactCreate: return krelAMCreate;
  case kamactDelete: return krelAMDelete;
  case kamactEnd: return krelAMEnd;
  case kamactPause: return krelAMPause;
  case kamactResume: return krelAMResume;
  // Of the actions that the queue reader lets through, start is the one that lands here.
  default: return krelAMStart;
  }
}

// Keeps the accounting manager's health from the answer's final code.
static void __KAMUpdateState(int S3C)
{
  // Codes 21 and 22 mean down. Codes up to 19 and from 70 to 79 mean active, since even a server
  // error shows that the server answered. Codes 24 to 49 mean corrupt. Others, such as 20, 23 or
  // 55, leave the state as it was.
  if (S3C == KAM_S3C_NETWORK || S3C == KAM_S3C_CONNECTION) {
    if (KAM.State != krmsDown)
      KAM.State = krmsDown;
  } else if (S3C <= KAM_S3C_WARNING_MAX ||
             (S3C >= KAM_S3C_SERVER_MIN && S3C <= KAM_S3C_SERVER_MAX)) {
    if (KAM.State != krmsActive)
      KAM.State = krmsActive;
  } else if (S3C >= KAM_S3C_FORMAT_MIN && S3C <= KAM_S3C_FORMAT_MAX) {
    if (KAM.State != krmsCorrupt)
      KAM.State = krmsCorrupt;
  }
}

// Applies one job response.
static void __KAMHandle(kamresponse_t *R)
{
  const KAMActionEnum A = R->Action;
  int S3C = R->S3C;
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "%s", R->Message.c_str());

  KLOG(3, fAM, klTRACE1,
       "Handling %s non-blocking accounting response %d for Job %s (%s) with code %d and "
       "message \"%s\"\n",
       (S3C == 0) ? "successful" : "failed", R->Id, R->OName, __KAMActionName(A), S3C, Msg);

  kjob_t *J = nullptr;
  // For a create answer KJobFindSRMJID has the first try. KJobFind and then KJobCFind follow while
  // no job is found. J may still be null afterwards, so the steps below test it.
  if (A == kamactCreate && KJobFindSRMJID(R->OName, &J) == FAILURE)
    J = nullptr;
  if (J == nullptr && KJobFind(R->OName, &J, kjsmBasic) == FAILURE)
    J = nullptr;
  if (J == nullptr && KJobCFind(R->OName, &J, kjsmBasic) == FAILURE)
    J = nullptr;

  // The data can change the outcome: the code goes in by address and is read back, and the steps
  // below use the new value. Data of a failed answer is parsed just in fast-allocation mode.
  if (J != nullptr && !R->Data.empty() && (S3C == 0 || KAM.Mode == kammFastAllocation)) {
    KS3CodeDecadeEnum Code = static_cast<KS3CodeDecadeEnum>(S3C);
    KAMDirParseStateVars(J, kxoJob, R->Data.c_str(), nullptr, &Code);
    S3C = Code;
  }

  std::string Event = std::string((S3C == 0) ? "Success" : "Failure") + " registering " +
                      KXO[kxoJob] + " " + __KAMActionName(A) + " (" + R->OName +
                      ") with accounting manager";
  if (Msg[0] != '\0')
    Event += std::string(" -- ") + Msg;
  char Text[KMAX_LINE];
  KUStrCpy(Text, Event.c_str(), sizeof(Text));

  if (J != nullptr)
    KOWriteEvent(J, kxoJob, __KAMEventType(A), Text, nullptr, nullptr);

  // An answer ends the wait whether it is a success or a failure, so the flag and its message go
  // before the outcome is acted on.
  if (J != nullptr && (A == kamactCreate || A == kamactResume || A == kamactStart) &&
      bmisset(&J->IFlags, kjifAMWait)) {
    bmunset(&J->IFlags, kjifAMWait);
    KMBRemoveMessage(&J->MessageBuffer, nullptr, kmbtAMWait);
  }

  KAMJFActionEnum FailureAction = R->FailureAction;
  unsigned char FallbackApplied = FALSE;
  // Code 78 on a start or create may lead to a fallback. Once one is applied, the action becomes
  // retry, which the switch below leaves alone, and the failure is neither added to the job nor
  // passed to KAMDirSetFailure.
  if (J != nullptr && (A == kamactStart || A == kamactCreate) && S3C == KAM_S3C_NO_FUNDS) {
    char EMsg[KMAX_LINE] = "";
    KJobApplyFallback(J, EMsg, &FallbackApplied);
    if (FallbackApplied == TRUE)
      FailureAction = kamjfaRetry;
  }

  if (FallbackApplied != TRUE && S3C != 0) {
    if (J != nullptr)
      KMBAdd(&J->MessageBuffer, Text, nullptr, kmbtNONE, 0, 0, nullptr);
    KAMDirSetFailure(A, kscSysFailure, Text);
  }

  if (S3C == 0) {
    if (J != nullptr) {
      if (A == kamactContinue || A == kamactResume || A == kamactStart)
        bmset(&J->IFlags, kjifAMReserved);
      else if (A == kamactPause || A == kamactUpdate || A == kamactEnd)
        bmunset(&J->IFlags, kjifAMReserved);
    }
  } else if (A == kamactCreate || A == kamactResume || A == kamactStart || A == kamactContinue) {
    // This precedes the test for run-always and run-now jobs, so they too go back to idle after a
    // failed start, though they are spared the failure action.
    if (J != nullptr && A == kamactStart)
      KJobToIdle(J, FALSE, FALSE, FALSE);
    KLOG(3, fAM, klTRACE1, "Applying AM failure action: %s\n",
         (FailureAction >= kamjfaNONE && FailureAction < kamjfaLAST)
             ? KAMJFActionType[FailureAction]
             : "unknown");
    if (J != nullptr && !bmisset(&J->IFlags, kjifRunAlways) && !bmisset(&J->IFlags, kjifRunNow)) {
      switch (FailureAction) {
      case kamjfaCancel:
        KJobCancel(J, Text, FALSE, nullptr, nullptr);
        break;
      case kamjfaDefer:
        KJobSetHold(J, khDefer, KSched.DeferTime, khrAMFailure, Text);
        KJobTransition(J, FALSE, FALSE);
        break;
      case kamjfaHold:
        KJobSetHold(J, khSystem, 0, khrAMFailure, Text);
        KJobTransition(J, FALSE, FALSE);
        break;
      case kamjfaNONE:
      case kamjfaIgnore:
        // Ignoring the failure lets the job go on as if the request had succeeded, so the same
        // flag is set for the same three actions as on success.
        if (A == kamactContinue || A == kamactResume || A == kamactStart)
          bmset(&J->IFlags, kjifAMReserved);
        break;
      default: // requeue and retry: nothing here
        break;
      }
    }
  }

  if (J != nullptr) {
    // The charge time is updated whatever the status code says.
    if (A == kamactEnd || A == kamactResume)
      J->LastChargeTime = (long)R->QTime;
    else if (A == kamactPause)
      J->LastChargeTime = 0;
  }

  // Uses the code as left by the parsing above, which may differ from R->S3C.
  __KAMUpdateState(S3C);
}

int KAMResponsePush(kamresponse_t *R)
{
  if (R == nullptr)
    return FAILURE;
  // After a successful append the reader of the queue deletes the record, so the caller must not
  // free it or use it again. When the append fails, nothing is freed here.
  std::lock_guard<std::mutex> Lock(KAMResponseQueueMutex);
  return KUDLListAppend(&KAMResponseQueue, R);
}

void KSchedHandleAMResponses()
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);

  for (;;) {
    kamresponse_t *R = nullptr;
    {
      // Only the main thread pops, so a non-empty queue stays non-empty until it does.
      std::lock_guard<std::mutex> Lock(KAMResponseQueueMutex);
      if (KAMResponseQueue.Size == 0)
        return;
      KLOG(3, fAM, klTRACE3,
           "Popping next non-blocking accounting response from accounting response queue\n");
      // The lock covers the pop alone. It is released before the record is handled, so threads
      // that push do not wait while a job is being changed.
      R = static_cast<kamresponse_t *>(KUDLListRemoveFirst(&KAMResponseQueue));
    }
    if (R == nullptr)
      continue;

    const bool Handled =
        R->OType == kxoJob &&
        (R->Action == kamactContinue || R->Action == kamactCreate || R->Action == kamactDelete ||
         R->Action == kamactEnd || R->Action == kamactPause || R->Action == kamactResume ||
         R->Action == kamactStart);
    if (Handled)
      __KAMHandle(R);
    else
      KLOG(3, fAM, klTRACE1, "Ignoring unexpected object (%s) or action (%s)\n",
           (R->OType > kxoNONE && R->OType < kxoLAST) ? KXO[R->OType] : "unknown",
           __KAMActionName(R->Action));
    // Reached by handled and ignored records alike, since the queue passed ownership to this loop.
    delete R;
  }
}

void KAMResponseQueueReset()
{
  // std::mutex is not recursive: a thread that already holds it must not call this function.
  std::lock_guard<std::mutex> Lock(KAMResponseQueueMutex);
  while (KAMResponseQueue.Size > 0)
    delete static_cast<kamresponse_t *>(KUDLListRemoveFirst(&KAMResponseQueue));
  KAMResponseQueue = kdllist_t{};
}

void KAMReset()
{
  // Waiting answers are dropped first, so none of them is later applied to the fresh state. KAM is
  // overwritten here just when KAMDirClear() returns false.
  KAMResponseQueueReset();
  if (!KAMDirClear())
    KAM = KAccountingManager{};
}
