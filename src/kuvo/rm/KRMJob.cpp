// Generic job start, cancel, modify and requeue (include/KRMJob.h).
#include "KRMJob.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "KJob.h"
#include "KJobRequeue.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOS.h"
#include "KObjectEvent.h"
#include "KRMFunc.h"
#include "KRMJobStep.h"
#include "KRsvJob.h"
#include "KSchedAdmin.h"
#include "KSchedState.h"
#include "KRMQuery.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Starts, cancels, modifies and requeues jobs by turning each request into driver calls on one or
// more resource managers. Each operation first fills a krmjoblist_t from the job's workload or its
// requirements. It then walks that list, looks up the manager's driver row and runs the driver
// function through KRMJobDriverCall, which reports result, code, message and time-out in a
// krmjobcall_t. The job's own times, flags, state and events are updated after the drivers have
// answered. Guards and waits compare the shared KSched clock and iteration with counters kept in
// the manager and job records.
#define KRMJOB_CANCEL_BASE 90L // seconds: the shortest wait between repeated cancels

static const char *__KRMJobName(const kjob_t *J)
{
  return (J != nullptr) ? J->Name : "NULL";
}

static const char *__KRMJobText(const char *S)
{
  return (S != nullptr) ? S : "NULL";
}

// The failure record of a driver call: the driver's message when it left one, "timeout"
// after a time-out, else Fallback.
static void __KRMJobRecordFailure(krm_t *R, KRMFuncEnum F, const krmjobcall_t &C,
                                  const std::string &Prefix, const std::string &Fallback)
{
  // The driver's own message wins even after a time-out, and only that message gets Prefix: "node
  // down" from a start is recorded as "KRM JobStart - node down". A time-out without a message is
  // recorded as kscSysFailure, whatever C.SC holds.
  if (C.Msg[0] != '\0')
    KRMSetFailure(R, F, static_cast<KStatusCodeEnum>(C.SC), (Prefix + C.Msg).c_str());
  else if (C.TimedOut)
    KRMSetFailure(R, F, kscSysFailure, "timeout");
  else
    KRMSetFailure(R, F, static_cast<KStatusCodeEnum>(C.SC), Fallback.c_str());
}

// Text bounded to one message line.
static std::string __KRMJobLine(std::string S)
{
  // Cuts at KMAX_LINE - 1 characters, so that the text and its terminating null fit a buffer of
  // KMAX_LINE bytes.
  if (S.size() >= KMAX_LINE)
    S.resize(KMAX_LINE - 1);
  return S;
}

static void __KRMJobAddMessage(kmb_t **MB, const std::string &Text)
{
  KMBAdd(MB, __KRMJobLine(Text).c_str(), nullptr, kmbtOther, 0, 0, nullptr);
}

// -- start

// Whether requirement RQ takes part in a start: one that asks no processors only on a
// network, storage or licence manager with a job-start URL.
static bool __KRMJobStartCounts(const kreq_t *RQ)
{
  // RMIndex is used as an index into KRM below, so a requirement with no valid manager is dropped
  // here before the table is read.
  if (RQ->RMIndex < 0 || RQ->RMIndex >= KMAX_RM)
    return false;
  if (RQ->DRes.Procs != 0)
    return true;
  const krm_t &R = KRM[RQ->RMIndex];
  const bool Resource = bmisset(&R.RTypes, krmrtNetwork) || bmisset(&R.RTypes, krmrtStorage) ||
                        bmisset(&R.RTypes, krmrtLicense);
  return Resource && !R.FuncURL[krmJobStart].empty();
}

// The guards of a start, for every manager before any is called.
static int __KRMJobStartCheck(kjob_t *J, krm_t *R, char *Msg, int *SC)
{
  // The limit holds for 60 seconds from IntervalStart. With a limit of 5, IntervalStart 1000 and 5
  // starts counted, a start at 1059 is refused, while one at 1061 passes and KRMJobStart then
  // opens a new interval. SC stays kscNoError, so a caller must go by the return value to see the
  // refusal.
  if (R->MaxJobPerMinute > 0 && KSched.Time < static_cast<long>(R->IntervalStart) + 60 &&
      R->IntervalJobCount >= static_cast<unsigned long>(R->MaxJobPerMinute)) {
    KRMJobMsg(Msg, "cannot start job - RM max job per minute limit");
    KLOG(3, fRM, klTRACE1, "cannot start job %s (%s)\n", J->Name, Msg);
    KRMJobSetSC(SC, kscNoError);
    return FAILURE;
  }
  // Failures count only within the scheduler iteration in which they happened. The manager is
  // tried again in the next iteration, and one flagged krmfASyncStart is not held back at all.
  if (KSched.Iteration == R->FailIteration && !bmisset(&R->Flags, krmfASyncStart) &&
      R->FailCount >= R->MaxFailCount) {
    KRMJobMsg(Msg, "cannot start job - too many failures (%d)", R->FailCount);
    KLOGEVENT(KWM_UNABLE_TO_START_JOB, J->Name, Msg, KLogExtra(J));
    KRMJobSetSC(SC, kscNoError);
    return FAILURE;
  }
  // A disabled start function is refused with an empty message, so the caller gets FAILURE without
  // a reason text.
  if (KRMIsFuncDisabled(R, krmJobStart) == TRUE) {
    Msg[0] = '\0';
    KRMJobSetSC(SC, kscNoError);
    return FAILURE;
  }
  // KRMJobStart fetches the same row again and uses its JobStart pointer without a test, so this
  // check has to run first for each manager in the list.
  const krmfunc_t *D = KRMJobDriverRow(R, krmJobStart, false);
  if (D == nullptr || D->JobStart == nullptr) {
    KRMJobMsg(Msg, "cannot start job - RM '%s' does not support function '%s'", R->Name,
              KRMFuncType[krmJobStart]);
    KLOG(3, fRM, klTRACE1, "cannot start job %s (%s)\n", J->Name, Msg);
    KRMJobSetSC(SC, kscSysFailure);
    return FAILURE;
  }
  return SUCCESS;
}

// Goes through three stages: refuse or confirm, build and check the manager list, then call the
// drivers one after another. The job's start time, event and log entry come last, so they appear
// only when no driver has failed.
int KRMJobStart(kjob_t *J, char *EMsg, int *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s)\n", "KRMJobStart", __KRMJobName(J),
       (EMsg != nullptr) ? "EMsg" : "NULL", (SC != nullptr) ? "SC" : "NULL");
  KLOG(6, fRM, klTRACE2, "attempting to start job %s/%s\n", __KRMJobName(J),
       (J != nullptr) ? __KRMJobText(J->AName) : "NULL");
  char Local[KMAX_LINE];
  // Msg points at a local buffer when the caller passes no EMsg, so the code below can write
  // messages without testing for null. A caller's EMsg must hold KMAX_LINE bytes, the size given
  // to the copy of the driver's message.
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  KRMJobSetSC(SC, kscNoError);
  if (J == nullptr)
    return FAILURE;

  // In test mode the start is only noted with KSchedAddTestOp. The return is FAILURE because no
  // manager was called and the job did not start.
  if (KRMJobInTestMode()) {
    KSchedAddTestOp(krmJobStart, J, nullptr);
    KRMJobMsg(Msg, "cannot start job - monitor mode");
    KLOG(3, fRM, klTRACE1, "cannot start job %s (%s)\n", J->Name, Msg);
    return FAILURE;
  }
  if (KSched.Mode == ksmInteractive) {
    const std::string Line = std::string("Command:  start job ") + J->Name + " on node list " +
                             KRMJobNodeListText(J) + "\n";
    if (!KRMJobConfirm(Line.c_str(), true, false)) {
      KLOG(3, fRM, klTRACE1, "cannot start job %s (command rejected by user)\n", J->Name);
      return FAILURE;
    }
  }

  krmjoblist_t L;
  bool Workload = false;
  if (KRMJobWorkloadList(J, &L, &Workload, Msg, SC) == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_START_JOB, J->Name, Msg, KLogExtra(J));
    return FAILURE;
  }
  if (!Workload) {
    // Goes through all the requirement slots and skips null ones, so a gap in J->Req does not hide
    // a later requirement. This scan is left out when KRMJobWorkloadList has reported a workload,
    // as the list is then already filled.
    for (int i = 0; i < KMAX_REQ_PER_JOB; i++) {
      const kreq_t *RQ = J->Req[i];
      if (RQ == nullptr || !__KRMJobStartCounts(RQ))
        continue;
      if (L.Add(RQ->RMIndex))
        KLOG(4, fRM, klTRACE1, "will start job %s:%d utilizing RM[%d] '%s'\n", J->Name, i,
             RQ->RMIndex, KRM[RQ->RMIndex].Name);
    }
  }
  // With an empty list both loops below do nothing. The job is still stamped and reported as
  // started, but no driver is called and no manager limit applies.
  if (bmisset(&J->Flags, kjfNoRMStart))
    L.Clear();

  // A separate pass over the whole list means that a refusal by the last manager is found before
  // the first has started anything. In one combined loop such a refusal would need the job to be
  // taken back from the earlier managers.
  for (int k = 0; k < L.Count; k++)
    if (__KRMJobStartCheck(J, L.At(k), Msg, SC) == FAILURE)
      return FAILURE;

  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobStart, false);
    // The function pointer is copied out of the row and captured by value, as are J and R. A
    // driver call can go on after its time limit, when references to this frame's variables would
    // no longer be valid.
    auto F = D->JobStart;
    krmjobcall_t C;
    KRMJobDriverCall(R, krmJobStart, true,
                     [F, J, R](char *M, int *S) {
                       KStatusCodeEnum E = kscNoError;
                       const int RC = F(J, R, M, &E);
                       *S = E;
                       return RC;
                     },
                     &C, kscNoError, D);
    KRMJobSetSC(SC, C.SC);
    // Each call overwrites Msg and SC, so after a start on several managers the caller sees the
    // answer of the last one called.
    KUStrCpy(Msg, C.Msg, KMAX_LINE);
    if (C.Result != SUCCESS) {
      KLOG(3, fRM, klTRACE1, "cannot start job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobStart]);
      __KRMJobRecordFailure(R, krmJobStart, C, "KRM JobStart - ",
                            std::string("cannot start job ") + J->Name);
      // The managers called before this one run their parts: take the job back from them.
      if (k > 0)
        KJobRequeue(J, nullptr, "job start failed", nullptr, nullptr);
      return FAILURE;
    }
    R->JobStartCount++;
    if (R->MaxJobPerMinute > 0) {
      // Opens a new interval once the old one has run out. With IntervalStart 1000, a start at
      // 1030 only raises the count, while one at 1061 sets IntervalStart to 1061 and the count to
      // 1. __KRMJobStartCheck reads both values at the next start.
      if (static_cast<long>(R->IntervalStart) + 60 < KSched.Time) {
        R->IntervalStart = static_cast<unsigned long>(KSched.Time);
        R->IntervalJobCount = 0;
      }
      R->IntervalJobCount++;
    }
  }

  J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time);
  // Undoes the mark left by KRMJobRequeue, since the job is now started again.
  bmunset(&J->IFlags, kjifWasRequeued);
  KOWriteEvent(J, kxoJob, krelJobStart, nullptr, nullptr, nullptr);
  KLOGPUBLISH(KWM_JOB_START, J->Name, "", KLogExtra(J));
  return SUCCESS;
}

// -- cancel

// The wait before the next cancel of a job cancelled Count times: max(P, B x 2^(Count-1))
// with B = max(P, 90), saturating instead of overflowing.
static long __KRMJobCancelWait(long P, int Count)
{
  // With P = 30 the base is 90, so counts 1, 2 and 3 give 90, 180 and 360 seconds. With P = 120
  // the base is 120 and they give 120, 240 and 480.
  const long B = (P > KRMJOB_CANCEL_BASE) ? P : KRMJOB_CANCEL_BASE;
  long Wait = B;
  for (int i = 1; i < Count; i++) {
    // Tested before the doubling, because overflow of a signed long is undefined behaviour and
    // could not be detected reliably afterwards.
    if (Wait > LONG_MAX / 2) {
      Wait = LONG_MAX;
      break;
    }
    Wait *= 2;
  }
  return (Wait > P) ? Wait : P;
}

// The repeat and force bookkeeping of a cancel. FAILURE while the wait after a failed cancel
// runs; *Done when the job needs no further cancel.
static int __KRMJobCancelRepeat(kjob_t *J, char *Msg, int *SC, bool *Done)
{
  *Done = false;
  const long Now = KSched.Time;
  // A pending force request comes first, so it gets past both the "previously cancelled" answer
  // and the wait. The request time is stamped only if no cancel has been counted yet.
  if (bmisset(&J->IFlags, kjifRequestForceCancel)) {
    if (J->CancelCount == 0)
      J->CancelReqTime = static_cast<unsigned long>(Now);
  } else if (bmisset(&J->IFlags, kjifIsExiting) || bmisset(&J->IFlags, kjifWasCanceled)) {
    // Reported as SUCCESS with kscPartial, and CancelCount does not move, so repeated requests for
    // an already cancelled job do not lengthen any wait.
    KRMJobSetSC(SC, kscPartial);
    KRMJobMsg(Msg, "job previously cancelled");
    KLOG(7, fRM, klTRACE3, "job %s previously cancelled\n", J->Name);
    *Done = true;
    return SUCCESS;
  } else if (J->CancelCount == 0) {
    // The first cancel stamps the current time and not a later one, so a second attempt is let
    // through at once. The wait starts to apply from the third.
    J->CancelReqTime = static_cast<unsigned long>(Now);
  } else if (J->CancelReqTime > static_cast<unsigned long>(Now)) {
    char TString[KMAX_NAME];
    KULToTString(static_cast<long>(J->CancelReqTime - static_cast<unsigned long>(Now)),
                 TString);
    KRMJobMsg(Msg, "previous failure - try again in %s", TString);
    KLOG(1, fRM, klALERT, "previous failure attempting to cancel job in %s\n", "KRMJobCancel");
    return FAILURE;
  } else {
    // Example with a poll interval of 30 and cancels that keep failing at the driver: the first at
    // 1000 stores 1000. The second at 1010 passes, stores 1010 + 90 = 1100 and raises the count to
    // 2. A third at 1050 is refused with 50 seconds left, and one at 1100 passes and stores 1100 +
    // 180 = 1280.
    const long Wait = __KRMJobCancelWait(KSched.MaxRMPollInterval, J->CancelCount);
    // The sum is compared by subtraction so that a saturated Wait of LONG_MAX cannot overflow when
    // Now is added. The stored time is then LONG_MAX.
    J->CancelReqTime = static_cast<unsigned long>((Now > LONG_MAX - Wait) ? LONG_MAX
                                                                          : Now + Wait);
    bmset(&J->IFlags, kjifRequestForceCancel);
  }
  // Reached only by attempts that go on to the managers list. Refused and already finished ones
  // have returned above, so they do not double the next wait.
  J->CancelCount++;
  return SUCCESS;
}

// The managers a cancel goes to.
static int __KRMJobCancelList(kjob_t *J, krmjoblist_t *L, char *Msg, int *SC)
{
  bool Workload = false;
  if (KRMJobWorkloadList(J, L, &Workload, Msg, SC) == FAILURE) {
    KLOGEVENT(KWM_UNABLE_TO_CANCEL_JOB, J->Name, KLogExtra(Msg), KLogExtra(J));
    return FAILURE;
  }
  if (Workload)
    return SUCCESS;
  // This scan ends at the first null requirement, unlike the ones for start and modify, which step
  // over gaps.
  for (int i = 0; i < KMAX_REQ_PER_JOB && J->Req[i] != nullptr; i++) {
    const int RI = J->Req[i]->RMIndex;
    if (RI < 0 || RI >= KMAX_RM)
      continue;
    // The test on L->Count limits this choice to the time before a manager has been added. If the
    // first requirement's manager is of type krmtKuvo, the loop goes on and adds the requirements'
    // managers as usual.
    if (bmisset(&J->Flags, kjfNoRMStart) && L->Count == 0) {
      // A job this server does not start belongs to the manager it came from, unless a
      // peer scheduler holds its first requirement.
      const int R0 = J->Req[0]->RMIndex;
      // An index outside the table counts as "not a peer" and is tested first, so KRM is not read
      // out of range. If SubmitRM is null as well, the list stays empty and the caller treats the
      // cancel as local or as having nobody to ask.
      if (R0 < 0 || R0 >= KMAX_RM || KRM[R0].Type != krmtKuvo) {
        if (J->SubmitRM != nullptr)
          L->Add(J->SubmitRM->Index);
        return SUCCESS;
      }
    }
    L->Add(RI);
  }
  return SUCCESS;
}

// Marks J cancelled (the first time only the state-change time moves).
static void __KRMJobMarkCancelled(kjob_t *J)
{
  if (!bmisset(&J->IFlags, kjifWasCanceled))
    J->StateMTime = KSched.Time;
  bmset(&J->IFlags, kjifWasCanceled);
  KJobStampState(J);
}

// A job only the internal queue knows: removed here, no manager is asked.
static int __KRMJobCancelLocal(kjob_t *J, const char *Message)
{
  KJobSetState(J, kjsRemoved);
  // A generic system job without a completion code gets 1 and skips the cancel mark, event and log
  // entry. A system job that already has a code takes the other branch, like a normal job.
  if (bmisset(&J->IFlags, kjifGenericSysJob) && J->CompletionCode == 0) {
    J->CompletionCode = 1;
    KLOG(4, fRM, klTRACE1,
         "system job %s cancelled with no completion code specified - setting ccode=1\n",
         J->Name);
  } else {
    __KRMJobMarkCancelled(J);
    KOWriteEvent(J, kxoJob, krelJobCancel, Message, nullptr, nullptr);
    if (bmisset(&J->IFlags, kjifUserCanceled) || bmisset(&J->IFlags, kjifKAMCanceled))
      KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, (Message != nullptr) ? Message : "", KLogExtra(J));
  }
  // Comes last, so that the transition finds the removed state, the completion code and the cancel
  // mark already set.
  KJobTransition(J, TRUE, FALSE);
  KLOG(7, fRM, klTRACE3, "job %s removed from local queue only\n", J->Name);
  return SUCCESS;
}

// Finishes a job that was cancelled before it ever started. KRMJobCancel calls it only when each
// manager it asked has confirmed, because a job still pending at some manager must not be given a
// final state. Started jobs, system jobs and array masters are left alone.
void KRMJobCancelledInQueue(kjob_t *J)
{
  if (J == nullptr || J->StartTime != 0 || J->System != nullptr ||
      bmisset(&J->Flags, kjfArrayMaster))
    return;
  switch (J->State) {
  case kjsNONE:
  case kjsIdle:
  case kjsHold:
  case kjsDeferred:
  case kjsNotQueued:
  case kjsBlocked: break;
  default: return;
  }
  // An existing completion code is kept, and the explanatory note is added only together with the
  // substitute code. An existing completion time is kept in the same way.
  if (J->CompletionCode == 0) {
    J->CompletionCode = KRMJOB_NO_EXIT_STATUS_CC;
    KMBAdd(&J->MessageBuffer, KRMJOB_CANCELLED_QUEUED_NOTE, nullptr, kmbtNONE, 0, 0, nullptr);
  }
  if (J->CompletionTime == 0)
    J->CompletionTime = KSched.Time;
  KJobSetState(J, kjsRemoved);
  KJobStampState(J);
}

// Handles a start that was accepted but fails afterwards. A job that is no longer starting or
// running has moved on, for instance by being cancelled, and must not be pulled back to idle by a
// late report.
void KRMJobStartFailedLater(kjob_t *J, const char *Why)
{
  if (J == nullptr || (J->State != kjsStarting && J->State != kjsRunning))
    return;
  KJobReleaseRsv(J, TRUE, TRUE);
  J->AWallTime = 0;
  if (Why != nullptr && Why[0] != '\0')
    __KRMJobAddMessage(&J->MessageBuffer, std::string("job start failed - ") + Why);
  KJobSetState(J, kjsIdle);
  KJobStampState(J);
}

// Does the work of KRMJobCancel, which guarantees that Msg and SC are not null here. The order is
// confirmation, repeat check, manager list, local shortcut, driver calls and then the marks on the
// job.
static int __KRMJobCancel(kjob_t *J, const char *Message, kbool_t DoRemoteOnly, char *Msg,
                          int *SC)
{
  if (J == nullptr) {
    KRMJobMsg(Msg, "invalid job");
    KLOG(1, fRM, klALERT, "invalid job specified in %s\n", "KRMJobCancel");
    return FAILURE;
  }
  if (KSched.Mode == ksmInteractive) {
    const std::string Line = std::string("Command:  cancel job ") + J->Name + " in state " +
                             KJobState[J->State] + " (reason: '" +
                             ((Message != nullptr) ? Message : "N/A") + "')\n";
    if (!KRMJobConfirm(Line.c_str(), true, false)) {
      KLOG(3, fRM, klTRACE1, "cannot cancel job %s (command rejected by user)\n", J->Name);
      return KRMJobMsg(Msg, "cannot cancel job '%s' (interactive mode)", J->Name);
    }
  }

  bool Done = false;
  if (__KRMJobCancelRepeat(J, Msg, SC, &Done) == FAILURE || Done)
    return Done ? SUCCESS : FAILURE;

  krmjoblist_t L;
  if (__KRMJobCancelList(J, &L, Msg, SC) == FAILURE)
    return FAILURE;

  // An empty list, or one with just a local queue manager, means that no outside manager holds the
  // job. The shortcut is still not taken if the job has a DestinationRM or the caller wants only
  // the remote side cancelled.
  const bool LocalOnly =
      L.Count == 0 || (L.Count == 1 && bmisset(&L.At(0)->IFlags, krmifLocalQueue));
  if (LocalOnly && J->DestinationRM == nullptr && DoRemoteOnly == FALSE)
    return __KRMJobCancelLocal(J, Message);

  // The reason is the caller's: a call left running after its time limit keeps its own copy.
  const auto Reason = std::make_shared<std::string>((Message != nullptr) ? Message : "");
  bool Confirmed = true; // every manager asked confirmed the cancel in its answer
  // Confirmed starts as true, so on its own it would also hold when the loop has called nobody.
  // Asked keeps such a cancel from being taken as confirmed.
  bool Asked = false;
  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    // In a list of two with one local queue manager, only the other one is called. A local queue
    // manager alone in the list is called unless DoRemoteOnly is TRUE.
    if (bmisset(&R->IFlags, krmifLocalQueue) && (DoRemoteOnly == TRUE || L.Count >= 2))
      continue;
    // Stricter than start and modify: one failure in the current iteration is enough here, without
    // comparing FailCount with MaxFailCount.
    if (KSched.Iteration == R->FailIteration) {
      char TString[KMAX_NAME];
      KULToTString(KSched.MaxRMPollInterval, TString);
      KLOG(3, fRM, klTRACE1, "cannot cancel job '%s' (fail iteration)\n", J->Name);
      return KRMJobMsg(Msg, "previous failure - try again in %s", TString);
    }
    if (R->State == krmsDisabled) {
      KLOG(3, fRM, klTRACE1, "cannot cancel job '%s', RM '%s' is disabled\n", J->Name,
           R->Name);
      return KRMJobMsg(Msg, "cannot cancel jobs on RM '%s' because it is disabled", R->Name);
    }
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobCancel, true);
    if (D == nullptr || D->JobCancel == nullptr) {
      KLOG(3, fRM, klTRACE1, "cannot cancel job %s (RM '%s' does not support function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobCancel]);
      return KRMJobMsg(Msg, "cannot cancel job through RM %s - RM doesn't support cancel function",
                       R->Name);
    }
    bmclear(&J->Hold);

    auto F = D->JobCancel;
    // A std::string cannot represent a null pointer, so this flag lets the driver still receive
    // nullptr when the caller gave no message.
    const bool HasReason = Message != nullptr;
    krmjobcall_t C;
    KRMJobDriverCall(R, krmJobCancel, true,
                     [F, J, R, Reason, HasReason](char *M, int *S) {
                       KStatusCodeEnum E = kscNoError;
                       const int RC = F(J, R, HasReason ? Reason->c_str() : nullptr, M, &E);
                       *S = E;
                       return RC;
                     },
                     &C, kscNoError, D);
    // Keeps the first code that is not kscNoError. If the first manager answers kscPending and the
    // second kscNoError, the caller still gets kscPending.
    if (SC != nullptr && *SC == kscNoError)
      *SC = C.SC;
    KUStrCpy(Msg, C.Msg, KMAX_LINE);
    // The force request holds for one driver call. Were it left set, the next cancel would go
    // straight past the wait in __KRMJobCancelRepeat.
    bmunset(&J->IFlags, kjifRequestForceCancel);
    Asked = true;
    // A SUCCESS with a code other than kscNoError, or a failure with kscPending, lets the cancel
    // go on but does not confirm it. The job is then marked cancelled without being completed by
    // KRMJobCancelledInQueue.
    if (C.Result != SUCCESS || C.SC != kscNoError)
      Confirmed = false;
    if (C.Result == SUCCESS || C.SC == kscPending)
      continue;

    KLOG(3, fRM, klTRACE1, "cannot cancel job %s (RM '%s' failed in function '%s')\n", J->Name,
         R->Name, KRMFuncType[krmJobCancel]);
    __KRMJobRecordFailure(R, krmJobCancel, C, "", "cannot cancel job");
    // A partial cancel is recorded as a failure of the manager but does not stop the loop. Other
    // failures end the cancel before the job is marked, so a later request goes through the wait
    // rules again.
    if (C.SC == kscPartial)
      continue;
    if (Message != nullptr)
      __KRMJobAddMessage(&J->MessageBuffer, std::string("job cannot be cancelled, reason='") +
                                                Message + "' - " + Msg);
    else
      __KRMJobAddMessage(&J->MessageBuffer, std::string("job cannot be cancelled - ") + Msg);
    return FAILURE;
  }

  const char *Why = (Message != nullptr) ? Message : "";
  if (DoRemoteOnly == FALSE) {
    // These marks make a later cancel end early as "previously cancelled", unless a force request
    // is set.
    bmset(&J->IFlags, kjifIsExiting);
    __KRMJobMarkCancelled(J);
    if (Why[0] != '\0')
      __KRMJobAddMessage(&J->MessageBuffer, std::string("job cancelled - ") + Why);
    KOWriteEvent(J, kxoJob, krelJobCancel, Message, nullptr, nullptr);
    KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, Why, KLogExtra(J));
    if (Asked && Confirmed)
      KRMJobCancelledInQueue(J);
  } else {
    // A remote-only cancel leaves the job's cancel marks, event and messages alone, since the job
    // itself lives on here. It is only logged.
    KLOGEVENT(KWM_JOB_CANCEL, J->Name, Why, KLogExtra(J));
  }
  KJobTransition(J, TRUE, FALSE);
  return SUCCESS;
}

int KRMJobCancel(kjob_t *J, const char *Message, kbool_t DoRemoteOnly, char *EMsg,
                 KStatusCodeEnum *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,EMsg,SC)\n", "KRMJobCancel", __KRMJobName(J),
       __KRMJobText(Message), (DoRemoteOnly == TRUE) ? "TRUE" : "FALSE");
  KSchedSetActivity(kacJobCancel, (J != nullptr) ? J->Name : nullptr);
  char Local[KMAX_LINE];
  char *Msg = (EMsg != nullptr) ? EMsg : Local;
  Msg[0] = '\0';
  // The inner functions and KRMJobSetSC work with an int, so the code is collected in S and
  // converted once at the end. This also means they need no null test for SC.
  int S = kscNoError;
  const int RC = __KRMJobCancel(J, Message, DoRemoteOnly, Msg, &S);
  if (SC != nullptr)
    *SC = static_cast<KStatusCodeEnum>(S);
  return RC;
}

// -- modify

// The managers a modification goes to.
static int __KRMJobModifyList(kjob_t *J, const char *Attr, char *EMsg, char *Msg,
                              krmjoblist_t *L, int *SC)
{
  bool Workload = false;
  if (KRMJobWorkloadList(J, L, &Workload, Msg, SC) == FAILURE) {
    KLOGEVENT(KWM_CANNOT_MODIFY_RM_JOB, __KRMJobText(Attr), J->Name,
              (EMsg != nullptr) ? Msg : "???", KLogExtra(J));
    return FAILURE;
  }
  if (!Workload) {
    for (int i = 0; i < KMAX_REQ_PER_JOB; i++) {
      const kreq_t *RQ = J->Req[i];
      if (RQ == nullptr || RQ->RMIndex < 0 || RQ->RMIndex >= KMAX_RM)
        continue;
      if (bmisset(&KRM[RQ->RMIndex].IFlags, krmifLocalQueue))
        continue;
      L->Add(RQ->RMIndex);
    }
  }
  // Falls back to the destination manager, and to the submitting one only when there is no
  // destination. A local queue manager is not added here, just as it is skipped among the
  // requirements.
  if (L->Count == 0) {
    if (J->DestinationRM != nullptr)
      L->Add(J->DestinationRM->Index);
    else if (J->SubmitRM != nullptr && !bmisset(&J->SubmitRM->IFlags, krmifLocalQueue))
      L->Add(J->SubmitRM->Index);
  }
  // Applies to a workload list as well. With kjfNoRMStart and without kjfClusterLock the list ends
  // up empty, and KRMJobModify then calls no driver but still records the change and returns
  // SUCCESS.
  if (bmisset(&J->Flags, kjfNoRMStart) && !bmisset(&J->Flags, kjfClusterLock))
    L->Clear();
  return SUCCESS;
}

int KRMJobModify(kjob_t *J, const char *Attr, const char *SubAttr, const char *Value,
                 KObjectSetModeEnum Op, const char *Msg, char *EMsg, int *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,%s,%d,%s,%s,%s)\n", "KRMJobModify", __KRMJobName(J),
       __KRMJobText(Attr), __KRMJobText(SubAttr), __KRMJobText(Value), static_cast<int>(Op),
       __KRMJobText(Msg), (EMsg != nullptr) ? "EMsg" : "NULL", (SC != nullptr) ? "SC" : "NULL");
  char Local[KMAX_LINE];
  char *Buf = (EMsg != nullptr) ? EMsg : Local;
  Buf[0] = '\0';
  KRMJobSetSC(SC, kscNoError);
  if (J == nullptr)
    return FAILURE;
  // A finished job counts as success without any driver call, event or log entry, so callers need
  // not check the state beforehand. The same goes for a job that lives only in the internal
  // manager.
  if (J->State == kjsRemoved || J->State == kjsCompleted) {
    KLOG(3, fRM, klTRACE1, "not modifying job '%s' through RM (job state is %s)\n", J->Name,
         KJobState[J->State]);
    return SUCCESS;
  }
  if (J->DestinationRM == nullptr && J->SubmitRM != nullptr && J->SubmitRM == KSched.InternalRM)
    return SUCCESS;

  krmjoblist_t L;
  if (__KRMJobModifyList(J, Attr, EMsg, Buf, &L, SC) == FAILURE)
    return FAILURE;

  // The texts are the caller's: a call left running after its time limit keeps copies.
  struct __krmjobmodargs_t {
    // The three flags keep a null argument apart from an empty one, so that the driver gets the
    // same null pointers as the caller passed.
    std::string Attr, SubAttr, Value;
    bool HasAttr, HasSubAttr, HasValue;
  };
  const auto A = std::make_shared<__krmjobmodargs_t>(__krmjobmodargs_t{
      (Attr != nullptr) ? Attr : "", (SubAttr != nullptr) ? SubAttr : "",
      (Value != nullptr) ? Value : "", Attr != nullptr, SubAttr != nullptr, Value != nullptr});

  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    if (KSched.Iteration == R->FailIteration && R->FailCount >= R->MaxFailCount) {
      KLOG(3, fRM, klTRACE1, "cannot modify job '%s' (fail iteration)\n", J->Name);
      return KRMJobMsg(EMsg, "cannot modify job - fail iteration");
    }
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobModify, true);
    if (D == nullptr || D->JobModify == nullptr) {
      KLOG(3, fRM, klTRACE1, "cannot modify job %s (RM '%s' does not support function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobModify]);
      return KRMJobMsg(Buf, "cannot modify job - function not supported");
    }
    auto F = D->JobModify;
    // Only the fact that the caller wants a code is captured, not the SC pointer itself, which may
    // be gone if the call outlasts its time limit.
    const bool GiveSC = SC != nullptr;
    krmjobcall_t C;
    KRMJobDriverCall(R, krmJobModify, false,
                     [F, J, R, A, Op, GiveSC](char *M, int *S) {
                       // Starts from the incoming code, so that *S keeps its value when the driver
                       // is given no place to write one.
                       KStatusCodeEnum E = static_cast<KStatusCodeEnum>(*S);
                       const int RC = F(J, R, A->HasAttr ? A->Attr.c_str() : nullptr,
                                        A->HasSubAttr ? A->SubAttr.c_str() : nullptr,
                                        A->HasValue ? A->Value.c_str() : nullptr, Op, M,
                                        GiveSC ? &E : nullptr);
                       *S = E;
                       return RC;
                     },
                     &C, kscNoError, D);
    KUStrCpy(Buf, C.Msg, KMAX_LINE);
    KRMJobSetSC(SC, C.SC);
    if (C.Result != SUCCESS) {
      const std::string Text =
          (Msg != nullptr) ? std::string("cannot modify job, reason='") + Msg + "' - " + Buf
                           : std::string("cannot modify job - ") + Buf;
      // The text goes to the manager's messages as well as the job's, so the refusal can be seen
      // from either side.
      __KRMJobAddMessage(&R->MB, Text);
      __KRMJobAddMessage(&J->MessageBuffer, Text);
      KLOG(3, fRM, klTRACE1, "cannot modify job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobModify]);
      return FAILURE;
    }
  }

  // Attr "a", no SubAttr, Value "5" and no Msg give "a=5 -". With SubAttr "b" and Msg "why" the
  // text is "a.b=5 why".
  const std::string Change = std::string(__KRMJobText(Attr)) +
                             ((SubAttr != nullptr) ? "." : "") +
                             ((SubAttr != nullptr) ? SubAttr : "") + "=" +
                             ((Value != nullptr) ? Value : "") + " " +
                             ((Msg != nullptr) ? Msg : "-");
  // The event depends on the krelJobModify bit in RecordEventList, while the log entry below is
  // published either way.
  if (bmisset(&KSched.RecordEventList, krelJobModify))
    KOWriteEvent(J, kxoJob, krelJobModify, Change.c_str(), nullptr, nullptr);
  KLOGPUBLISH(KWM_JOB_MODIFY, J->Name, Change.c_str(), KLogExtra(J));
  return SUCCESS;
}

// -- requeue

// The requeue's success steps on the job.
static void __KRMJobRequeued(kjob_t *J, const char *Message)
{
  KJobReleaseRsv(J, TRUE, TRUE);
  J->AWallTime = 0;
  if (Message != nullptr && Message[0] != '\0')
    __KRMJobAddMessage(&J->MessageBuffer, std::string("job requeued - ") + Message);
}

// A job without kjfNoRMStart is offered to each manager from KRMJobReqList, and its reservation is
// released only after all of them have accepted. A null job fails before EMsg or SC is touched.
int KRMJobRequeue(kjob_t *J, kjob_t **JPeer, const char *Message, char *EMsg, int *SC)
{
  KLOG(3, fRM, klTRACE1, "%s(%s,%s,%s,%s,%s)\n", "KRMJobRequeue", __KRMJobName(J),
       (JPeer != nullptr) ? "JPeer" : "NULL", __KRMJobText(Message),
       (EMsg != nullptr) ? "EMsg" : "NULL", (SC != nullptr) ? "SC" : "NULL");
  if (J == nullptr)
    return FAILURE;

  if (KRMJobInTestMode()) {
    char Line[KMAX_LINE];
    KRMJobMsg(Line, "cannot requeue job '%s' (monitor mode)\n", J->Name);
    KSchedAddTestOp(krmJobRequeue, J, Message);
    KLOG(3, fRM, klTRACE1, "%s", Line);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Line, KMAX_LINE);
    return FAILURE;
  }

  // No manager runs this job, so the state is set to idle right here. In the path through the
  // managers this function does not set the state itself.
  if (bmisset(&J->Flags, kjfNoRMStart)) {
    __KRMJobRequeued(J, Message);
    bmset(&J->IFlags, kjifWasRequeued);
    KLOGPUBLISH(KWM_JOB_REQUEUE, J->Name, "", KLogExtra(J));
    KJobSetState(J, kjsIdle);
    return SUCCESS;
  }

  krmjoblist_t L;
  KRMJobReqList(J, &L);
  for (int k = 0; k < L.Count; k++) {
    krm_t *R = L.At(k);
    const krmfunc_t *D = KRMJobDriverRow(R, krmJobRequeue, false);
    if (D == nullptr || D->JobRequeue == nullptr) {
      char Line[KMAX_LINE];
      KRMJobMsg(Line, "cannot requeue job %s (RM '%s' does not support function '%s')\n",
                J->Name, R->Name, KRMFuncType[krmJobRequeue]);
      KLOG(3, fRM, klTRACE1, "%s", Line);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Line, KMAX_LINE);
      return FAILURE;
    }
    // Written before the driver call, so the system log shows the attempt and not its outcome.
    if (KSched.Mode == ksmNormal)
      KOSSyslog(3, "INFO:  requeuing job %s", J->Name);

    // The peer copy lands in the call's own slot first, and in the caller's only when the
    // call finished in time.
    auto F = D->JobRequeue;
    const auto Peer = std::make_shared<kjob_t *>((JPeer != nullptr) ? *JPeer : nullptr);
    const bool GivePeer = JPeer != nullptr;
    const bool GiveSC = SC != nullptr;
    krmjobcall_t C;
    // The caller's *SC is read as the starting code and is not reset first as in the other
    // operations, so a caller that passes SC must have set it.
    KRMJobDriverCall(R, krmJobRequeue, false,
                     [F, J, R, Peer, GivePeer, GiveSC](char *M, int *S) {
                       return F(J, R, GivePeer ? Peer.get() : nullptr, M,
                                GiveSC ? S : nullptr);
                     },
                     &C, GiveSC ? *SC : kscNoError, D);
    if (GiveSC)
      *SC = C.SC;
    // Done before the result is examined, so a driver that fails in time still hands its peer
    // value to the caller.
    if (GivePeer && !C.TimedOut)
      *JPeer = *Peer;
    if (C.Result != SUCCESS) {
      KLOG(3, fRM, klTRACE1, "cannot requeue job %s (RM '%s' failed in function '%s')\n",
           J->Name, R->Name, KRMFuncType[krmJobRequeue]);
      std::string Text;
      if (C.Msg[0] == '\0')
        Text = "RM cannot requeue job";
      else if (Message != nullptr && Message[0] != '\0')
        Text = std::string("cannot requeue job, reason='") + Message + "' - " + C.Msg;
      else
        Text = std::string("cannot requeue job - ") + C.Msg;
      // Shortened once here, so EMsg and the job's message carry the same text.
      Text = __KRMJobLine(Text);
      if (EMsg != nullptr)
        KUStrCpy(EMsg, Text.c_str(), KMAX_LINE);
      __KRMJobAddMessage(&J->MessageBuffer, Text);
      return FAILURE;
    }
    bmset(&J->IFlags, kjifWasRequeued);
  }

  // Reached only when no manager has refused. After a failure the reservation and AWallTime are
  // left as they were.
  __KRMJobRequeued(J, Message);
  KOWriteEvent(J, kxoJob, krelJobPreempt, Message, nullptr, nullptr);
  return SUCCESS;
}
