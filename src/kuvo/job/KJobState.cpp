// Job state, holds, reject policy and start priorities (include/KJobState.h).
#include "KJobState.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "KJob.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KJobUpdate.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KObjectEvent.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KSysAction.h"
#include "KTrigDir.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KSimDir.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// Keeps a job's state, holds, dependency block and start priorities, and marks the job changed so
// that its cache copy follows. State changes funnel through one routine that also recomputes the
// remaining time of a starting or running job. KJobSetHold decides whether a hold is placed at all
// and which types it covers, then hands the finished set to KJobSetHoldAttr, which writes it and
// informs a peer scheduler. A clock shared between threads lets a resource manager's report be
// compared with the job's latest stamped change. Start priorities stay a single value until a
// partition needs its own, and only then grow an array.
#define __HOLD_MSG_LIFETIME 86400 // seconds a hold message stays attached


// -- state

static int __SetState(kjob_t *J, KJobStateEnum NewState, bool Transition)
{
  if (J == nullptr)
    return FAILURE;
  KLOG(5, fSTRUCT, klTRACE2, "%s(%s,%s)\n", "KJobSetState", J->Name, KJobState[NewState]);
  KJobMarkChanged(J);
  // The old state must be read before the store below, since the test at the end compares against
  // it.
  const KJobStateEnum Old = J->State;
  KJobStoreState(J, NewState);
  KJobStoreEState(J, NewState);

  if (NewState == kjsStarting || NewState == kjsRunning) {
    KJobUpdateResourceCache(J, nullptr, 0, nullptr);
    const long Now = KSched.Time;
    if (J->StartTime == 0) {
      J->RemainingTime = J->WCLimit;
    } else if (J->AWallTime > 0) {
      J->RemainingTime = (J->AWallTime < J->WCLimit) ? J->WCLimit - J->AWallTime : 0;
    } else {
      // No active wall time is known here, so elapsed time comes from the clock, with SWallTime
      // credited back. With WCLimit 3600, SWallTime 600 and a start 1000 seconds ago, 4200 - 1000
      // leaves 3200. A start time in the future subtracts nothing, and the result never goes below
      // 0.
      long Left = J->WCLimit + J->SWallTime;
      const long Start = static_cast<long>(J->StartTime);
      if (Start < Now)
        Left -= Now - Start;
      J->RemainingTime = (Left > 0) ? Left : 0;
    }
  }

  if (Old != kjsNONE && Old != NewState) {
    J->StateMTime = KSched.Time;
    if (Transition && KSched.Iteration != 0)
      KJobTransition(J, FALSE, FALSE);
  }
  return SUCCESS;
}

// -- the job-change clock

// Moved by the main thread only; read by the managers' query threads as their fetches begin.
static std::atomic<unsigned long> __KJobStampClock{0};

unsigned long KJobStampNow()
{
  return __KJobStampClock.load(std::memory_order_acquire);
}

// fetch_add returns the value before the increment, so adding 1 gives the job the clock's new
// value. The first stamp is therefore 1, and a StateStamp of 0 never counts as newer than any
// report.
void KJobStampState(kjob_t *J)
{
  if (J == nullptr)
    return;
  J->StateStamp = __KJobStampClock.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// ReadAt is the KJobStampNow value taken as the fetch began. If that was 7 and the job is then
// stamped 8, the report may predate the change and is stale; a job stamped 7 was changed before
// the fetch, so its report stands.
bool KJobReportIsStale(const kjob_t *J, unsigned long ReadAt)
{
  return J != nullptr && J->StateStamp > ReadAt;
}

int KJobSetState(kjob_t *J, KJobStateEnum NewState)
{
  return __SetState(J, NewState, true);
}

// Does the same bookkeeping as KJobSetState, StateMTime included, but never calls KJobTransition.
int KJobSetStateDeferTransition(kjob_t *J, KJobStateEnum NewState)
{
  return __SetState(J, NewState, false);
}

// -- the hold attribute

int KJobSetHoldAttr(kjob_t *J, const kbitmap_t *Set, KObjectSetModeEnum Mode)
{
  if (J == nullptr)
    return FAILURE;
  kbitmap_t Req;
  for (int T = khUser; T <= khAll; T++)
    if (bmisset(Set, T) == TRUE)
      bmset(&Req, T);
  // khAll is shorthand: it is swapped for the individual types, so the bit itself is not written
  // to J->Hold from a request.
  if (bmisset(&Req, khAll) == TRUE) {
    bmunset(&Req, khAll);
    for (int T = khUser; T <= khDefer; T++)
      bmset(&Req, T);
  }
  // Removal is exempt, so a batch hold placed earlier can still be lifted while batch holds are
  // disabled.
  if (Mode != kUnset && KSched.DisableBatchHolds == TRUE)
    bmunset(&Req, khBatch);

  const bool WasHeld = bmisclear(&J->Hold) == FALSE;
  // The job's cache copy shows its holds: a change marks it (an equal set is none).
  struct Mark {
    kjob_t *J;
    kbitmap_t Was;
    KJobStateEnum WasE;
    ~Mark()
    {
      if (bmcompare(&Was, &J->Hold) != 0 || WasE != J->EState)
        KJobMarkChanged(J);
    }
  } const Changed{J, J->Hold, J->EState};
  if (Mode == kUnset) {
    for (int T = khUser; T <= khDefer; T++)
      if (bmisset(&Req, T) == TRUE)
        bmunset(&J->Hold, T);
    if (bmisclear(&J->Hold) == TRUE)
      J->Hold.clear();
    if (bmisclear(&J->Hold) == TRUE && J->State == kjsHold) {
      KJobSetState(J, kjsIdle);
      KLOGPUBLISH(KWM_JOB_RELEASE, J->Name);
    }
  } else if (Mode == kAdd) {
    bmor(&J->Hold, &Req);
  } else {
    J->Hold = Req;
  }
  // A peer scheduler that runs the job learns of the new set; the local change stays when
  // it cannot be told.
  if (bmisset(&J->IFlags, kjifRMOwnsHold) == FALSE && J->DestinationRM != nullptr &&
      J->DestinationRM->Type == krmtKuvo) {
    std::string Names;
    for (int T = khUser; T <= khDefer; T++)
      if (bmisset(&J->Hold, T) == TRUE)
        Names += std::string(Names.empty() ? "" : ",") + KHoldType[T];
    char EMsg[KMAX_LINE] = "";
    if (KRMDirJobModify(J, "Hold", nullptr, Names.c_str(), Mode, nullptr, EMsg, nullptr) == FAILURE) {
      KLOGEVENT(KWM_CANNOT_ADJUST_JOB_HOLDS, J->Name, EMsg);
      return FAILURE;
    }
  }

  // EState shows kjsDeferred only as long as the defer hold lasts; once that hold is gone it falls
  // back to the real State.
  if (J->EState == kjsDeferred && bmisset(&J->Hold, khDefer) == FALSE)
    KJobStoreEState(J, J->State);
  if (WasHeld && bmisclear(&J->Hold) == TRUE)
    KLOGPUBLISH(KWM_JOB_RELEASE, J->Name);
  return SUCCESS;
}

// -- holds

static void __AttachHoldMsg(kjob_t *J, const char *Msg)
{
  if (Msg == nullptr || Msg[0] == '\0' || bmisset(&J->IFlags, kjifTemporaryJob) == TRUE)
    return;
  KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtHold, KSched.Time + __HOLD_MSG_LIFETIME, 0,
         nullptr);
}

// The admin event that goes with an escalation to a batch hold.
static void __RegisterBatchHoldEvent(const kjob_t *J, KHoldReasonEnum Reason)
{
  char Suffix[KMAX_LINE] = "";
  if (Reason == khrRMReject && J->NodeList.Array != nullptr && J->NodeList.Array[0].N != nullptr)
    snprintf(Suffix, sizeof(Suffix), "(master node: %s)", J->NodeList.Array[0].N->Name);
  char Event[KMAX_LINE];
  snprintf(Event, sizeof(Event),
           "JOBHOLD:  batch hold placed on job '%s'.  defercount: %d  reason: '%s'%s", J->Name,
           J->DeferCount, KHoldReason[Reason], Suffix);
  KSysRegEvent(Event, kactNONE, 1);
}

// Every path returns SUCCESS, including those that place no hold, so a caller must look at J->Hold
// to learn the outcome. The early exits come first, then the messages and events, and the new set
// is written last through KJobSetHoldAttr.
int KJobSetHold(kjob_t *J, KHoldTypeEnum Type, long Duration, KHoldReasonEnum Reason,
                const char *Msg)
{
  if (KJobPtrIsValid(J) == FALSE)
    return SUCCESS;
  // Type and Reason index the name tables below, so both are checked before the first log line; a
  // bad type ends the call, while a bad reason is only reset to khrNONE.
  if (Type < khNONE || Type > khAll)
    return SUCCESS;
  if (Reason < khrNONE || Reason >= khrLAST)
    Reason = khrNONE;
  // Every road below writes what the job's cache copy shows (holds, messages, times).
  KJobMarkChanged(J);
  char DString[KMAX_NAME];
  KUBStringTime(Duration, DString);
  KLOG(3, fSTRUCT, klTRACE1, "%s(%s,%s,%s,%s,%s)\n", "KJobSetHold", J->Name, KHoldType[Type],
       DString, KHoldReason[Reason], (Msg != nullptr) ? Msg : "NULL");
  const long Now = KSched.Time;

  // A request for no hold is a release: no cancellation, no hold events, no messages.
  if (Type == khNONE) {
    kbitmap_t All;
    bmset(&All, khAll);
    KJobSetHoldAttr(J, &All, kUnset);
    return SUCCESS;
  }

  // A simulated job that would wait on a hold is purged: nothing in the trace releases it.
  if (KSched.Mode == ksmSim && KSim.PurgeBlockedJobs == TRUE && Duration != KSched.MaxRMPollInterval) {
    KLOG(3, fSTRUCT, klINFO, "simulated job '%s' purged on %s hold\n", J->Name, KHoldType[Type]);
    KJobStoreState(J, kjsCompleted);
    KJobStoreEState(J, kjsCompleted);
    KSim.RejectJC++;
    KSim.RejReason[karHold]++;
    return SUCCESS;
  }

  if (KSched.DisableBatchHolds == TRUE && Type == khBatch) {
    if (Msg != nullptr && Msg[0] != '\0')
      KMBAdd(&J->MessageBuffer, Msg, nullptr, kmbtHold, Now + __HOLD_MSG_LIFETIME, 0, nullptr);
    return SUCCESS;
  }
  // Only the first hold sets the time: adding a second type to a held job keeps the original
  // HoldTime.
  if (bmisclear(&J->Hold) == TRUE)
    J->HoldTime = static_cast<unsigned long>(Now);

  // An interactive job is flagged for cancellation instead of being held, unless
  // DontCancelInteractiveHJobs is set.
  if (J->IsInteractive == TRUE && KSched.DontCancelInteractiveHJobs == FALSE) {
    bmset(&J->IFlags, kjifCancel);
    return SUCCESS;
  }

  // The first block reason wins; later calls leave its time and message alone until
  // MigrateBlockReason is kjneNONE again.
  if (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == TRUE &&
      Reason == khrNoResources && J->MigrateBlockReason == kjneNONE) {
    J->MigrateBlockReason = kjneNoResource;
    J->MigrateBlockCTime = Now;
    if (Msg != nullptr)
      KJobSetText(J, J->MigrateBlockMsg, Msg);
  }

  // If the requested reservation exists, lack of resources places no hold. If it cannot be found,
  // the request becomes a batch hold, which also skips the defer handling below.
  if (J->ReqRID != nullptr && J->ReqRID[0] != '\0' && Reason == khrNoResources) {
    krsv_t *R = nullptr;
    if (KRsvDirFind(J->ReqRID, &R) == SUCCESS) {
      KLOGEVENT(KWM_JOB_REQUESTS_RSV, J->Name, J->ReqRID);
      return SUCCESS;
    }
    Type = khBatch;
  }

  // Not done here: the failed-manager test, unmigration on defer, annotating the job at its
  // resource manager, releasing its reservation and the simulated purge.
  if (Type == khDefer) {
    if (KSched.DeferTime <= 0) {
      KLOGEVENT(KWM_DEFER_DISABLED);
      if (bmisset(&J->IFlags, kjifTemporaryJob) == FALSE && Msg != nullptr && Msg[0] != '\0') {
        char Labelled[KMAX_LINE];
        snprintf(Labelled, sizeof(Labelled), "hold:%s", Msg);
        KMBAdd(&J->MessageBuffer, Labelled, nullptr, kmbtHold, Now + __HOLD_MSG_LIFETIME, 0,
               nullptr);
      }
      return SUCCESS;
    }
  } else if (KPar[0].JobPrioAccrualPolicy == kjpapReset) {
    J->SystemQueueTime = static_cast<unsigned long>(Now);
    if (J->EffQueueDuration > 0)
      J->EffQueueDuration = 0;
  }

  // Leaving here means further requests on a batch-held job neither raise DeferCount nor repeat
  // hold events.
  if (bmisset(&J->Hold, khBatch) == TRUE) {
    KLOGEVENT(KWM_JOB_ALREADY_BATCH_HOLD, J->Name);
    return SUCCESS;
  }

  if (Type == khDefer && bmisset(&J->Hold, khDefer) == FALSE)
    KLOG(2, fSTRUCT, klALERT, "job '%s' cannot run (deferring job for %ld seconds)\n", J->Name,
         Duration);
  __AttachHoldMsg(J, Msg);

  // Triggers and the hold event fire only when this type is new to the job, so J->Hold must still
  // be the old set at this point.
  if (bmisset(&J->Hold, Type) == FALSE) {
    if (J->Triggers == nullptr)
      bmset(&J->IFlags, kjifNewBatchHold);
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetHold, static_cast<unsigned long>(Now), TRUE);
    KOWriteEvent(J, kxoJob, krelJobHold, nullptr, KStat.eventfp, nullptr);
  }

  // Work on a copy that starts from the current holds: the kSet call below replaces the whole set,
  // so types already held have to be in it.
  kbitmap_t NewHold = J->Hold;
  bmset(&NewHold, Type);
  J->HoldReason = Reason;

  if (Type == khDefer) {
    KJobStoreEState(J, kjsDeferred);
    KLOGPUBLISH(KWM_JOB_DEFERRED, J->Name);
    J->DeferCount++;
    KLOG(3, fSTRUCT, klTRACE1, "job %s is deferred, DeferCount=%d  Reason=%s  Message='%s'\n",
         J->Name, J->DeferCount, KHoldReason[Reason], (Msg != nullptr) ? Msg : "");
  }

  // With KSched.DeferCount at 3, the fourth deferral raises the job's count to 4 and adds a batch
  // hold beside the defer hold. A limit of 0 turns escalation off. The test is not tied to Type,
  // so another hold on a job already over the limit escalates too.
  if (KSched.DeferCount > 0 && J->DeferCount > KSched.DeferCount) {
    KLOGEVENT(KWM_JOB_BATCH_HOLD, J->Name);
    KLOGPUBLISH(KWM_JOB_BATCH_HOLD, J->Name);
    bmset(&NewHold, khBatch);
    __RegisterBatchHoldEvent(J, Reason);
  } else if (Reason == khrAPIFailure || Reason == khrRMReject) {
    char Event[KMAX_LINE];
    snprintf(Event, sizeof(Event), "JOBDEFER:  defer hold placed on job '%s'.   reason: '%s'",
             J->Name, KHoldReason[Reason]);
    KSysRegEvent(Event, kactNONE, 1);
  }

  KJobSetHoldAttr(J, &NewHold, kSet);

  if (bmisset(&J->IFlags, kjifWasCanceled) == FALSE) {
    switch (Type) {
    case khUser: KLOGPUBLISH(KWM_JOB_USER_HOLD, J->Name); break;
    case khSystem: KLOGPUBLISH(KWM_JOB_SYSTEM_HOLD, J->Name); break;
    case khBatch: KLOGPUBLISH(KWM_JOB_BATCH_HOLD, J->Name); break;
    case khDefer: KLOGPUBLISH(KWM_JOB_DEFER_HOLD, J->Name); break;
    default: break;
    }
  }
  return SUCCESS;
}

// -- reject policy and start priorities

const kbitmap_t *KJobGetRejectPolicy(const kjob_t *J)
{
  if (J == nullptr)
    return nullptr;
  return (bmisclear(&J->JobRejectPolicyBM) == TRUE) ? &KSched.JobRejectPolicyBM
                                                     : &J->JobRejectPolicyBM;
}

kjstartprio_t &kjstartprio_t::operator=(const kjstartprio_t &O)
{
  if (this == &O)
    return *this;
  if (O.Per == nullptr) {
    delete[] Per;
    Per = nullptr;
  } else {
    // An array already present is reused, as every array has KMAX_PAR + 1 slots.
    if (Per == nullptr)
      Per = new (std::nothrow) long[KMAX_PAR + 1];
    if (Per != nullptr)
      memcpy(Per, O.Per, sizeof(long) * (KMAX_PAR + 1));
  }
  All = O.All;
  IsSet = O.IsSet;
  if (O.Per != nullptr && Per == nullptr) // no memory: the slots below KMAX_PAR keep slot 0
    All = O.Per[0];
  return *this;
}

// Slot KMAX_PAR is left out: with an array present, only the slots below it are written.
bool kjstartprio_t::SetAll(long V)
{
  IsSet = true;
  if (Per == nullptr) {
    All = V;
    return true;
  }
  for (int P = 0; P < KMAX_PAR; P++)
    Per[P] = V;
  return true;
}

bool kjstartprio_t::Set(int I, long V)
{
  if (I < 0 || I > KMAX_PAR)
    return false;
  // The array is allocated only when V differs from what the slot already reads. With All at 50,
  // setting slot 0 to 50 allocates nothing, while setting it to 80 first spreads 50 over the slots
  // below KMAX_PAR, then writes 80. If allocation fails, the values and IsSet stay as they were.
  if (Per == nullptr && V != (*this)[I]) {
    Per = new (std::nothrow) long[KMAX_PAR + 1];
    if (Per == nullptr)
      return false;
    for (int P = 0; P < KMAX_PAR; P++)
      Per[P] = All;
    Per[KMAX_PAR] = 0;
  }
  if (Per != nullptr)
    Per[I] = V;
  IsSet = true;
  return true;
}

void kjstartprio_t::Clear()
{
  delete[] Per;
  Per = nullptr;
  All = 0;
  IsSet = false;
}

static void __SetStartPriority(kjob_t *J, int PIndex, long Priority)
{
  if (KSched.PerPartitionScheduling == FALSE) {
    // Every partition below KMAX_PAR takes the priority: one value, no array.
    J->PStartPriority.SetAll(Priority);
    // SetAll does not reach slot KMAX_PAR, so a priority meant for that index needs its own write.
    if (PIndex == KMAX_PAR)
      J->PStartPriority.Set(PIndex, Priority);
    return;
  }
  J->PStartPriority.Set(PIndex, Priority);
}

// CurrentStartPriority is updated even when PIndex is out of range; only the slot write is skipped
// then.
void KJobSetStartPriority(kjob_t *J, int PIndex, long Priority)
{
  if (J == nullptr)
    return;
  J->CurrentStartPriority = Priority;
  if (PIndex < 0 || PIndex > KMAX_PAR)
    return;
  // What the copy's fingerprint reads of the slots: whether any is set and where they are
  // kept, and the partitions' values only with per-partition scheduling.
  const void *Was = J->PStartPriority;
  const bool PerPartition = KSched.PerPartitionScheduling == TRUE;
  const long Old = J->PStartPriority[PIndex];
  __SetStartPriority(J, PIndex, Priority);
  if (J->PStartPriority != Was || (PerPartition && J->PStartPriority[PIndex] != Old))
    KJobMarkChanged(J);
}

// kdNONE clears the block: the time becomes 0 and Msg is ignored, so clearing twice changes
// nothing and marks nothing. Any other reason takes the current scheduler time, so repeating it at
// a later time does mark the job.
void KJobSetDependBlock(kjob_t *J, KDependEnum D, const char *Msg)
{
  if (J == nullptr)
    return;
  const bool Clear = D == kdNONE;
  const long Time = Clear ? 0 : KSched.Time;
  const char *New = Clear ? nullptr : Msg;
  const char *Old = J->DependBlockMsg;
  // strcmp needs two strings; if either is null, they match only when both are. Passing the job's
  // own DependBlockMsg compares equal, so it is not freed before being copied.
  const bool SameMsg = (Old == nullptr || New == nullptr) ? Old == New : strcmp(Old, New) == 0;
  if (J->DependBlockReason == D && J->DependBlockCTime == Time && SameMsg)
    return;
  J->DependBlockReason = D;
  J->DependBlockCTime = Time;
  if (!SameMsg) {
    KUFree(&J->DependBlockMsg);
    if (New != nullptr)
      KUStrDup(&J->DependBlockMsg, New);
  }
  KJobMarkChanged(J);
}

// A null job or an index outside 0 to KMAX_PAR reads as 0, which a caller cannot tell from a real
// priority of 0.
long KJobGetStartPriority(const kjob_t *J, int PIndex)
{
  if (J == nullptr || PIndex < 0 || PIndex > KMAX_PAR)
    return 0;
  return J->PStartPriority[PIndex];
}
