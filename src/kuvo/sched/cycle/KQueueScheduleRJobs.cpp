// Reserved and suspended jobs of a scheduling pass (include/KQueueScheduleRJobs.h).
#include "KQueueScheduleRJobs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KJobReserve.h"
#include "KJobAdjustRsv.h"
#include "KJobCancel.h"
#include "KJobPreemptRight.h"
#include "KJobReject.h"
#include "KJobSelectKNL.h"
#include "KJobSetAttr.h"
#include "KJobStartRsv.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNode.h"
#include "KJobRequeue.h"
#include "KRMDir.h"
#include "KRsvJob.h"
#include "KRsvTable.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "KUTime.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// -- the calls tests replace

static int __KQSRSelect(kjob_t *J, kpar_t *P, knl_t *FNL, knl_t *AMNL, kmap_t *NodeMap,
                        kbool_t SAllowPreemption, kbool_t AllowCancel, kbool_t *PIsReq,
                        char *EMsg, int *SC)
{
  return KJobSelectKNL(J, P, FNL, AMNL, NodeMap, SAllowPreemption, AllowCancel, PIsReq, EMsg,
                       SC);
}

// Entries match the fields of kqueueschedrjobscalls_t by position, so a field moved or inserted
// there needs the same change here.
static const kqueueschedrjobscalls_t __KQSRDefaults{
    KJobStartRsv,   KJobSyncStartRsv,         KJobAdjustRsvStatus, KJobReserve, KJobReleaseRsv,
    KJobApplyDeadlineFailure, KJobShouldRequeue, __KQSRSelect,     KJobResume};
static kqueueschedrjobscalls_t __KQSRCalls = __KQSRDefaults; // start-up and tests only

void KQueueScheduleRJobsSetCalls(const kqueueschedrjobscalls_t *C)
{
  // Starting from the defaults means a field left null in C selects the real function, not a
  // replacement from an earlier call. A null C therefore simply undoes all replacements.
  __KQSRCalls = __KQSRDefaults;
  if (C == nullptr)
    return;
  if (C->StartRsv != nullptr)
    __KQSRCalls.StartRsv = C->StartRsv;
  if (C->SyncStartRsv != nullptr)
    __KQSRCalls.SyncStartRsv = C->SyncStartRsv;
  if (C->AdjustRsvStatus != nullptr)
    __KQSRCalls.AdjustRsvStatus = C->AdjustRsvStatus;
  if (C->Reserve != nullptr)
    __KQSRCalls.Reserve = C->Reserve;
  if (C->ReleaseRsv != nullptr)
    __KQSRCalls.ReleaseRsv = C->ReleaseRsv;
  if (C->ApplyDeadlineFailure != nullptr)
    __KQSRCalls.ApplyDeadlineFailure = C->ApplyDeadlineFailure;
  if (C->ShouldRequeue != nullptr)
    __KQSRCalls.ShouldRequeue = C->ShouldRequeue;
  if (C->SelectKNL != nullptr)
    __KQSRCalls.SelectKNL = C->SelectKNL;
  if (C->Resume != nullptr)
    __KQSRCalls.Resume = C->Resume;
}

// -- helpers

static bool __KQSRQOSHas(const kjob_t *J, KQOSFlagEnum F)
{
  return J->Credential.Q != nullptr && bmisset(&J->Credential.Q->Flags, F);
}

// TRUE when this iteration's starts reached JOBMAXSTARTPERITERATION; logged for J in PText.
static bool __KQSRStartLimit(const kjob_t *J, const std::string &PText)
{
  // A negative maximum switches the limit off, while 0 blocks every start. With a maximum of 2, a
  // counter of 1 still passes and a counter of 2 is refused.
  if (KSched.MaxJobStartPerIteration < 0 ||
      KSched.JobStartPerIterationCounter < KSched.MaxJobStartPerIteration)
    return false;
  KLOG(7, fSCHED, klTRACE2, "job '%s' blocked by JOBMAXSTARTPERITERATION policy in %s (%d >= %ld)\n",
       J->Name, PText.c_str(), KSched.JobStartPerIterationCounter,
       KSched.MaxJobStartPerIteration);
  return true;
}

static std::string __KQSRDate(unsigned long Time)
{
  char Buf[KMAX_NAME];
  const long T = static_cast<long>(Time);
  return (KUSNCTime(&T, Buf) == SUCCESS) ? Buf : "";
}

static bool __KQSRIsSyncMaster(const kjob_t *J)
{
  return J->Depend != nullptr && J->Depend->Type == kdJobSyncMaster;
}

// Starts the idle J in its begun reservation. SUCCESS when it was started.
static int __KQSRStartInRsv(kjob_t *J, const std::string &PText)
{
  // J->Rsv is read without a test, so callers must have checked it. The event is written before
  // the start is tried and therefore also appears for starts that fail.
  KLOGEVENT(KWM_JOB_LOCATED, J->Name, PText, __KQSRDate(J->Rsv->StartTime));
  return __KQSRIsSyncMaster(J) ? __KQSRCalls.SyncStartRsv(J) : __KQSRCalls.StartRsv(J);
}

static bool __KQSRRsvInPar(const krsv_t *R, const kpar_t *P)
{
  // A null partition or the one with index 0 accepts reservations of all partitions; any other
  // accepts only its own index.
  return P == nullptr || P->Index == 0 || R->PtIndex == P->Index;
}

// The latest start that still meets J's deadline; signed, so a deadline already out of reach
// gives a time in the past.
static long __KQSRLatestStart(const kjob_t *J)
{
  // A deadline of 10000 with a limit of 3600 gives 6400; a deadline of 1000 with the same limit
  // gives -2600, which compares correctly as earlier than now.
  return static_cast<long>(J->CMaxDate) - J->SpecWCLimit[0];
}

static void __KQSRAlert(const char *Kind, const kjob_t *J, const std::string &PText)
{
  KLOG(1, fSCHED, klALERT, "cannot create %s reservation for job %s %s\n", Kind, J->Name,
       PText.c_str());
}

// Tries a deadline reservation of J at its latest start L and at three earlier times spread
// evenly down to now, latest first. With L past nothing can meet the deadline: the deadline
// failure applies instead (unless the caller just applied it).
static void __KQSRDeadlineRsv(kjob_t *J, kpar_t *P, const std::string &PText, bool FailureApplied)
{
  const long Now = KSched.Time;
  const long L = __KQSRLatestStart(J);
  // L equal to now is still tried; only a latest start strictly in the past counts as missed.
  if (L < Now) {
    if (!FailureApplied)
      __KQSRCalls.ApplyDeadlineFailure(J);
    return;
  }
  // With now at 1000 and L at 1300 the step is 100 and the tries are 1300, 1200, 1100 and 1000.
  // The division drops the remainder: a gap of 10 gives step 3 and a last try one second after
  // now. A gap below 3 gives step 0, so the same time is tried four times.
  const long Step = (L - Now) / 3;
  for (int I = 0; I <= 3; I++) {
    // Reserve takes the address of a job pointer; a fresh copy each round keeps J itself unchanged
    // for the next try and for the lines after a success.
    kjob_t *JP = J;
    if (__KQSRCalls.Reserve(&JP, P, L - I * Step, kjrDeadline, FALSE) == SUCCESS) {
      KLOG(7, fSCHED, klTRACE2, "create new deadline rsv for job %s in %s %s in %s()\n", J->Name,
           PText.c_str(), __KQSRDate(static_cast<unsigned long>(L - I * Step)).c_str(), __func__);
      // The value 1 marks a deadline covered by a reservation, 2 one that still wants a
      // reservation. When all four tries fail the field is left alone, so a job at 2 remains a
      // candidate for __KQSRPassLateDeadline.
      J->CMaxDateIsActive = 1;
      return;
    }
  }
}

// -- the passes of KQueueScheduleRJobs

static int __KQSRPassStart(kjob_t **Q, kpar_t *P, const std::string &PText)
{
  int Started = 0;
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    if (J->State != kjsIdle || J->Rsv == nullptr || bmisset(&J->Flags, kjfRsvMap) ||
        bmisset(&J->IFlags, kjifRunAlways) || !__KQSRRsvInPar(J->Rsv, P))
      continue;
    // A reservation that lies in the future cannot be started yet, so its status is only brought
    // up to date. The requeue check comes first and its result is not used here.
    if (static_cast<long>(J->Rsv->StartTime) > KSched.Time) {
      if (KSched.RequeueRecoveryRatio > 0.0 && __KQSRQOSHas(J, kqfPreemptorX))
        __KQSRCalls.ShouldRequeue(J, P, TRUE);
      __KQSRCalls.AdjustRsvStatus(J, P, TRUE);
      continue;
    }
    // The limit is shared by all jobs, so the walk ends instead of skipping one. Later jobs with
    // future reservations then miss the adjustment of this pass too.
    if (__KQSRStartLimit(J, PText))
      break;
    // Read before the start call, which may change the job, because the failure branch needs the
    // answer: a sync master that failed to start gets no status adjustment.
    const bool Sync = __KQSRIsSyncMaster(J);
    if (__KQSRStartInRsv(J, PText) == SUCCESS)
      Started++;
    else if (!Sync)
      __KQSRCalls.AdjustRsvStatus(J, P, TRUE);
  }
  return Started;
}

// Deadline bookkeeping. TRUE when some job wants a new deadline reservation. Jobs whose
// deadline failure was applied here go to Failed, so that the next pass does not apply it
// a second time.
static bool __KQSRPassDeadline(kjob_t **Q, kpar_t *P, const std::string &PText,
                               std::vector<kjob_t *> &Failed)
{
  bool WantNew = false;
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    if (J->State != kjsIdle)
      continue;
    // A job that already has a reservation type gets no deadline handling in this pass, only a
    // status adjustment.
    if (J->RType != kjrNONE) {
      __KQSRCalls.AdjustRsvStatus(J, P, FALSE);
      continue;
    }
    if (!__KQSRQOSHas(J, kqfDeadline)) {
      // __KQSRPassLateDeadline looks for the value 2 without testing the QOS again, so this reset
      // keeps a job that lost its deadline QOS from being reserved there.
      J->CMaxDateIsActive = 0;
      continue;
    }
    if (J->CMaxDateIsActive == 2) {
      WantNew = true;
    } else if (J->CMaxDateIsActive == 1 && __KQSRLatestStart(J) < KSched.Time) {
      __KQSRCalls.ApplyDeadlineFailure(J);
      Failed.push_back(J);
      // The failure handling may have set the field to 2, asking for a new reservation. The latest
      // start was already past, so the immediate try reserves something only if that handling also
      // moved the deadline or the limit; otherwise it returns at once.
      if (J->CMaxDateIsActive == 2) {
        WantNew = true;
        __KQSRDeadlineRsv(J, P, PText, true);
      }
    }
  }
  return WantNew;
}

static void __KQSRPassNewDeadline(kjob_t **Q, kpar_t *P, const std::string &PText,
                                  const std::vector<kjob_t *> &Failed)
{
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    if (J->State != kjsIdle || J->CMaxDateIsActive != 2 || !__KQSRQOSHas(J, kqfDeadline))
      continue;
    // Jobs reserved in the previous pass now stand at 1 and were skipped above. One still at 2 may
    // have had its failure applied already, and the flag prevents a second application.
    const bool Applied = std::find(Failed.begin(), Failed.end(), J) != Failed.end();
    __KQSRDeadlineRsv(J, P, PText, Applied);
  }
}

static bool __KQSRWantsQOSRsv(const kjob_t *J)
{
  // kjifReqTimeLock overrides both grounds for a reservation, the job's own flag and its QOS.
  return (bmisset(&J->IFlags, kjifReserveAlways) || __KQSRQOSHas(J, kqfReserved)) &&
         !bmisset(&J->IFlags, kjifReqTimeLock);
}

// Remakes J's reservation as Kind. SUCCESS when J holds the new one.
static int __KQSRRemake(kjob_t *J, kpar_t *P, KJRsvSubTypeEnum Kind)
{
  // The old reservation goes before the new one is requested, so after a FAILURE the job has lost
  // the old one and nothing here brings it back.
  __KQSRCalls.ReleaseRsv(J, TRUE, TRUE);
  kjob_t *JP = J;
  return __KQSRCalls.Reserve(&JP, P, 0, Kind, FALSE);
}

// A job holding a reservation: the kind of reservation it is entitled to, then a start when
// the reservation has begun. Returns the jobs started (0 or 1).
static int __KQSRRestoreHeld(kjob_t *J, kpar_t *P, const std::string &PText)
{
  KLOG(7, fSCHED, klTRACE2, "restoring transient rsvs for job %s in %s()\n", J->Name, __func__);
  // Under per-partition scheduling, a reservation in another partition is left untouched. J->Rsv
  // must be non-null on entry.
  if (KSched.PerPartitionScheduling == TRUE && P != nullptr && J->Rsv->PtIndex != P->Index)
    return 0;
  krsv_t *Req = nullptr;
  // The requested reservation may be named directly or as a group. A success does not end the
  // function: a QOS or deadline entitlement below remakes the reservation again and so replaces
  // the kjrUser kind.
  if (J->ReqRID != nullptr && (KRsvFind(J->ReqRID, &Req) == SUCCESS ||
                               KRsvFind(J->ReqRID, &Req, kraRsvGroup) == SUCCESS)) {
    if (__KQSRRemake(J, P, kjrUser) == SUCCESS && J->Rsv != nullptr &&
        J->PStartPriority != nullptr)
      J->Rsv->Priority = J->PStartPriority[(P != nullptr) ? P->Index : 0];
  }
  const long Now = KSched.Time;
  // The first matching case decides: QOS entitlement, then a deadline that is set and still ahead,
  // then plain priority, which is adjusted rather than remade. KMAX_TIME as deadline means none is
  // set.
  if (__KQSRWantsQOSRsv(J)) {
    if (__KQSRRemake(J, P, kjrQOSReserved) == FAILURE) {
      __KQSRAlert("QOSReserved", J, PText);
      return 0;
    }
  } else if (J->CMaxDate != static_cast<unsigned long>(KMAX_TIME) &&
             static_cast<long>(J->CMaxDate) > Now) {
    if (__KQSRRemake(J, P, kjrDeadline) == FAILURE) {
      __KQSRAlert("Deadline", J, PText);
      __KQSRCalls.ApplyDeadlineFailure(J);
      return 0;
    }
    J->CMaxDateIsActive = 1;
  } else if (J->RType == kjrPriority) {
    __KQSRCalls.AdjustRsvStatus(J, P, TRUE);
  }
  // The calls above may have removed the reservation, moved its start or changed the state, so all
  // are tested afresh. The start limit comes last, so it is logged only for a job that could
  // otherwise start.
  if (J->Rsv == nullptr || static_cast<long>(J->Rsv->StartTime) > Now || J->State != kjsIdle ||
      __KQSRStartLimit(J, PText))
    return 0;
  return (__KQSRStartInRsv(J, PText) == SUCCESS) ? 1 : 0;
}

static int __KQSRPassRestore(kjob_t **Q, kpar_t *P, const std::string &PText)
{
  int Started = 0;
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    if (J->State != kjsIdle || bmisset(&J->IFlags, kjifRunAlways) ||
        bmisset(&J->Flags, kjfRsvMap))
      continue;
    if (J->Rsv != nullptr) {
      Started += __KQSRRestoreHeld(J, P, PText);
      continue;
    }
    if (!__KQSRWantsQOSRsv(J))
      continue;
    kjob_t *JP = J;
    if (__KQSRCalls.Reserve(&JP, P, 0, kjrQOSReserved, FALSE) == FAILURE) {
      __KQSRAlert("QOSReserved", J, PText);
      continue;
    }
    // Reaching the start limit prevents just this start; unlike in __KQSRPassStart the walk goes
    // on, so later jobs still get their reservations.
    if (J->Rsv != nullptr && static_cast<long>(J->Rsv->StartTime) <= KSched.Time &&
        J->State == kjsIdle && !__KQSRStartLimit(J, PText) &&
        __KQSRCalls.StartRsv(J) == SUCCESS)
      Started++;
  }
  return Started;
}

static void __KQSRPassLateDeadline(kjob_t **Q, kpar_t *P, const std::string &PText)
{
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    // What remains at 2 without any reservation after the earlier passes gets one last request,
    // with start time 0 instead of the spread times. If that fails too, the deadline failure is
    // applied.
    if (J->State != kjsIdle || J->Rsv != nullptr || J->CMaxDateIsActive != 2)
      continue;
    kjob_t *JP = J;
    if (__KQSRCalls.Reserve(&JP, P, 0, kjrDeadline, FALSE) == SUCCESS) {
      J->CMaxDateIsActive = 1;
      continue;
    }
    __KQSRAlert("Deadline", J, PText);
    __KQSRCalls.ApplyDeadlineFailure(J);
  }
}

// -- suspended jobs

// What a resume attempt changes on the job for the node selection, given back afterwards.
struct KQSRResumeState {
  char **RsvAList = nullptr;
  long Spec0 = 0, Spec1 = 0;
  unsigned long OrigWC = 0;
  bool WallChanged = false;
};

static void __KQSRRestore(kjob_t *J, const KQSRResumeState &S)
{
  J->RsvAList = S.RsvAList;
  if (S.WallChanged) {
    J->SpecWCLimit[0] = S.Spec0;
    J->SpecWCLimit[1] = S.Spec1;
    J->OrigWCLimit = S.OrigWC;
  }
}

// Selects J's own nodes for its resumption. SUCCESS when they can take it again.
static int __KQSRSelectOwnNodes(kjob_t *J)
{
  // An index outside 1 to KMAX_PAR - 1, or a missing first requirement, falls back to partition 0,
  // which keeps the KPar access in range.
  const int PI = (J->Req[0] != nullptr && J->Req[0]->PtIndex > 0 &&
                  J->Req[0]->PtIndex < KMAX_PAR)
                     ? J->Req[0]->PtIndex
                     : 0;
  knl_t AMNL[KMAX_NL_PER_JOB];
  KNLMultiClear(AMNL);
  // Selection addresses a map for every requirement slot, used or not.
  std::unique_ptr<kmap_t[]> Maps(new kmap_t[KMAX_REQ_PER_JOB]);
  // The selection runs with the hard-policy flag set, whichever cycle is active. The previous
  // value is saved so that the rest of the pass sees it unchanged.
  const long Hard = KSched.InHardPolicySchedulingCycle.load();
  KSched.InHardPolicySchedulingCycle.store(TRUE);
  // The job's own node list goes in as the feasible nodes, so the question is whether those nodes
  // can take it, not where else it might fit.
  const int RC = __KQSRCalls.SelectKNL(J, &KPar[PI], &J->NodeList, AMNL, Maps.get(), NOTSET,
                                      FALSE, nullptr, nullptr, nullptr);
  KSched.InHardPolicySchedulingCycle.store(Hard);
  return RC;
}

static void __KQSRNoteNodes(kjob_t *J, char *EMsg)
{
  knode_t *N = nullptr;
  KNLGetNodeAtIndex(&J->NodeList, 0, &N);
  const char *Name = (N != nullptr) ? N->Name : "???";
  const char *State = (N != nullptr) ? KNodeState[N->State] : "???";
  KLOGEVENT(KWM_JOB_RESUME, J->Name, Name, State);
  // The caller's buffer must hold KMAX_LINE bytes.
  if (EMsg != nullptr)
    KUStrCpy(EMsg, KUStringF("allocated nodes not available (node '%s' state '%s')", Name, State).c_str(),
             KMAX_LINE);
}

static void __KQSRMaybeRequeue(kjob_t *J)
{
  // A maximum of 0 or less turns requeueing off. With 600, a job suspended for 599 stays and one
  // at 600 is requeued. The time is cleared only on success, so a failed requeue is tried again at
  // the next refused resume.
  if (KSched.MaxSuspendTime <= 0 || J->SWallTime < KSched.MaxSuspendTime)
    return;
  char EMsg[KMAX_LINE] = "";
  if (KRMDirJobRequeue(J, nullptr, "suspended too long", EMsg, nullptr) == SUCCESS)
    J->SWallTime = 0;
  else
    KLOG(2, fSCHED, klWARNING, "cannot requeue suspended job '%s' - %s\n", J->Name, EMsg);
}

// One resume attempt of the suspended J. TRUE when it was resumed.
static bool __KQSRResumeOne(kjob_t *J, char *EMsg, bool DisableNode)
{
  KQSRResumeState S;
  S.RsvAList = J->RsvAList;
  bmset(&J->IFlags, kjifIsResuming);
  // The node's preemptible reservations become the job's access list while it is placed.
  auto Names = std::make_unique<char[][KMAX_NAME + 1]>(KMAX_NODE_PREEMPT_LIST + 1);
  // AList points into Names, and J->RsvAList will point into AList. Both are local, so the job
  // must have its own list back before this function returns.
  std::vector<char *> AList;
  knode_t *First = nullptr;
  KNLGetNodeAtIndex(&J->NodeList, 0, &First);
  if (First != nullptr && KJobGetNodePreemptList(J, First, Names.get()) == TRUE)
    for (int I = 0; I < KMAX_NODE_PREEMPT_LIST && Names[I][0] != '\0'; I++)
      AList.push_back(Names[I]);
  // The terminator is added even when no reservation was found, giving an empty list. It must
  // precede data(), since a growing vector can move its storage.
  AList.push_back(nullptr);
  J->RsvAList = AList.data();
  KLOGEVENT(KWM_CHECKING_SUSPENDED_JOB, J->Name, J->CurrentStartPriority);
  // A job with a limit of 3600 and 900 remaining is placed for 900, then gets its 3600 back.
  // Without remaining time the limits stay as they are and are not restored.
  if (J->RemainingTime > 0) {
    S.Spec0 = J->SpecWCLimit[0];
    S.Spec1 = J->SpecWCLimit[1];
    S.OrigWC = J->OrigWCLimit;
    S.WallChanged = true;
    long Remaining = J->RemainingTime;
    KJobSetAttr(J, kjaReqAWDuration, reinterpret_cast<void **>(&Remaining), kdfLong, kSet);
  }

  const int SelRC = __KQSRSelectOwnNodes(J);
  // Restoring before the result is examined gives the requeue and the resume alike the job's real
  // limits and access list.
  __KQSRRestore(J, S);
  if (SelRC == FAILURE) {
    __KQSRNoteNodes(J, EMsg);
    __KQSRMaybeRequeue(J);
    return false;
  }
  bmunset(&J->IFlags, kjifIsResuming);
  char Reason[KMAX_LINE] = "";
  if (__KQSRCalls.Resume(J, Reason, nullptr) == SUCCESS) {
    // Cleared only after a successful resume; otherwise the regular pass must keep leaving the job
    // to an explicit request.
    bmunset(&J->IFlags, kjifSuspendedOnRequest);
    return true;
  }
  KLOGEVENT(KWM_CANNOT_RESUME_JOB, J->Name, Reason);
  if (EMsg != nullptr && Reason[0] != '\0')
    KUStrCpy(EMsg, Reason, KMAX_LINE);
  // Only the first node of the job's list is set busy, even when the job spans several.
  if (DisableNode && First != nullptr)
    KNodeSetState(First, knsBusy);
  return false;
}

// -- public functions

int KQueueScheduleRJobs(kjob_t **Q, kpar_t *P)
{
  if (Q == nullptr)
    return FAILURE;
  const std::string PText = std::string("partition ") + ((P != nullptr) ? P->Name : KPar[0].Name);
  // Begun reservations are used for starts before the restore pass, which may release and remake
  // them. The late deadline pass runs last because it serves what the others left without a
  // reservation.
  int Started = __KQSRPassStart(Q, P, PText);
  std::vector<kjob_t *> Failed;
  if (__KQSRPassDeadline(Q, P, PText, Failed))
    __KQSRPassNewDeadline(Q, P, PText, Failed);
  Started += __KQSRPassRestore(Q, P, PText);
  __KQSRPassLateDeadline(Q, P, PText);
  KLOGEVENT(KWM_JOBS_STARTED, Started, "reserved", PText, KSched.Iteration);
  return SUCCESS;
}

int KQueueScheduleSJobs(kjob_t **Q, int *RJ, char **EMsgArray)
{
  if (Q == nullptr)
    return FAILURE;
  // Only the variable's presence counts; an empty value enables it as well.
  const bool DisableNode = getenv("KUVODISABLENODEONFAILEDRESUME") != nullptr;
  std::optional<KLogThreadThresholdScope> LogLevel;
  const bool ResumeLog = bmisset(&KSched.Flags, kschedfJobResumeLog);
  if (ResumeLog) {
    // The threshold is raised to 7 but never lowered: 9 stays 9. LogLevel lives until the function
    // returns, so the closing message is still logged at the raised level.
    LogLevel.emplace(std::max(7, KLogThresholdNow()));
    KLOG(7, fSCHED, klINFO, "increasing LOGLEVEL for suspended job scheduling\n");
  }
  const std::string PText = std::string("partition ") + KPar[0].Name;
  int Resumed = 0;
  for (int I = 0; Q[I] != nullptr; I++) {
    kjob_t *J = Q[I];
    // Jobs behind this point are not looked at, and their message slots stay as the caller left
    // them.
    if (__KQSRStartLimit(J, PText))
      break;
    if (J->State != kjsSuspended)
      continue;
    // The pass (no messages asked for) leaves a job suspended on request to a resume request.
    if (EMsgArray == nullptr && bmisset(&J->IFlags, kjifSuspendedOnRequest))
      continue;
    // With SMinTime at 1050 and the time at 1000 the message reports 50 s left; at exactly 1050
    // the job may be resumed.
    if (static_cast<long>(J->SMinTime) > KSched.Time) {
      // Still within its minimum suspend time: an explicit resume learns why it was refused.
      if (EMsgArray != nullptr && EMsgArray[I] != nullptr)
        snprintf(EMsgArray[I], KMAX_LINE, "minimum suspend time not reached (%ld s left)",
                 static_cast<long>(J->SMinTime) - KSched.Time);
      continue;
    }
    // Message slots run parallel to Q, including the jobs that were skipped, so EMsgArray needs as
    // many entries as Q has jobs.
    if (__KQSRResumeOne(J, (EMsgArray != nullptr) ? EMsgArray[I] : nullptr, DisableNode))
      Resumed++;
  }
  if (ResumeLog)
    KLOG(7, fSCHED, klINFO, "reducing LOGLEVEL after suspended job scheduling\n");
  // Written only here, so a call refused for a null Q leaves the caller's count untouched.
  if (RJ != nullptr)
    *RJ = Resumed;
  return SUCCESS;
}
