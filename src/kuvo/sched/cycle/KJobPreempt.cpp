// Carrying out preemptions (include/KJobPreempt.h).
#include "KJobPreempt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "KAMResponse.h"
#include "KCRes.h"
#include "KJob.h"
#include "KJobAMRegister.h"
#include "KJobCancel.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobMigrate.h"
#include "KJobProlog.h"
#include "KJobQueue.h"
#include "KJobSetAttr.h"
#include "KJobState.h"
#include "KJobStatus.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeAccess.h"
#include "KNodeTC.h"
#include "KRMDir.h"
#include "KJobWho.h"
#include "KRsvJob.h"
#include "KRsvSelectNL.h"
#include "KJobNodes.h"
#include "KJobPreemptRight.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// Calls into the trigger, node list and rights code go through this table, so that
// KJobPreemptSetCalls can replace them one by one. The initialisers are positional: their order
// must match the members of kjobpreemptcalls_t.
const kjobpreemptcalls_t KJobPreemptDefaults{
    KTrigDirLoadString,  KTrigDirInitialize,  KTrigDirInitiateAction, KTrigDirRemove,
    KTrigDirReportEvent,    KJobRemoveFromNL, KJobCanPreempt,      KJobIsNodeSROwner};
kjobpreemptcalls_t KJobPreemptCalls = KJobPreemptDefaults;

const char *KJobPreemptStr(const char *S)
{
  return (S != nullptr) ? S : "";
}

// The policy a preemption uses: the caller's, else the preemptee's QoS policy, else the
// scheduler's.
KPreemptPolicyEnum KJobPreemptResolvePolicy(const kjob_t *J, KPreemptPolicyEnum Policy)
{
  // kppNONE means "not chosen" at each level. A QoS value outside the range between kppNONE and
  // kppLAST is passed over as well, which keeps the cast below within the enum.
  if (Policy != kppNONE)
    return Policy;
  const kqos_t *Q = J->Credential.Q;
  if (Q != nullptr && Q->PreemptPolicy > kppNONE && Q->PreemptPolicy < kppLAST)
    return static_cast<KPreemptPolicyEnum>(Q->PreemptPolicy);
  return KSched.PreemptPolicy;
}

// The trigger named Name in J's list; null when there is none.
ktrig_t *KJobPreemptFindTrig(const kjob_t *J, const char *Name)
{
  const karray_t *L = J->Triggers;
  if (L == nullptr)
    return nullptr;
  // Null slots and unnamed triggers are skipped, and the first match wins. The pointer is borrowed
  // from the job's list, so it must not be used after TrigRemove on that trigger.
  for (int I = 0; I < L->NumItems; I++) {
    auto *T = static_cast<ktrig_t *>(KUArrayListGetPtr(L, I));
    if (T != nullptr && T->Name != nullptr && strcmp(T->Name, Name) == 0)
      return T;
  }
  return nullptr;
}

void KJobPreemptReport(kjob_t *J, unsigned char ForceUpdate)
{
  KJobPreemptCalls.OReportEvent(J, J->Name, kxoJob, ktetPreempt,
                                static_cast<unsigned long>(KSched.Time), ForceUpdate);
}

// Hands the fallback note (if any) to the caller as a partial success.
void KJobPreemptNote(const std::string &Note, char *EMsg, int *SC)
{
  // Both EMsg and SC are needed: a caller that passes a null SC, as KJobDoPreemption does, gets no
  // note about the changed policy.
  if (Note.empty() || EMsg == nullptr || SC == nullptr)
    return;
  *SC = kscPartial;
  KUStrCpy(EMsg, Note.c_str(), KMAX_LINE);
}

void KJobPreemptStampPreemptor(kjob_t *PreemptorJ)
{
  if (PreemptorJ != nullptr)
    PreemptorJ->PreemptIteration = KSched.Iteration;
}

// The cancel path: a cancelling preemption, or a requeue the resource manager refused. A
// "termsignal" trigger fires first; with a grace time the job is cancelled later by a
// "termpreempt" trigger instead of now.
int KJobPreemptCancel(kjob_t *J, kjob_t *PreemptorJ, const char *Message,
                      const std::string &Note, char *EMsg, int *SC)
{
  const std::string CancelMsg = std::string("job preempted (") + KJobPreemptStr(Message) + ")";
  if (ktrig_t *T = KJobPreemptFindTrig(J, "termsignal"); T != nullptr) {
    // The grace time is read before the trigger is fired and removed, because T must not be
    // touched after TrigRemove. The sign of the offset is dropped, so -60 and 60 both give 60
    // seconds.
    const long Grace = std::labs(T->Offset);
    if (T->State != ktsSuccessful) {
      // The trigger belongs to the job: the trigger subsystem launches it as it launches
      // every job trigger, under the job owner's identity.
      KLOG(7, fSCHED, klTRACE3, "firing termination signal trigger for preemptee %s\n",
           J->Name);
      T->OType = kxoJob;
      T->O = J;
      KJobPreemptCalls.TrigInitiateAction(T);
      KJobPreemptCalls.TrigRemove(T, nullptr, TRUE);
    }
    // An existing "termpreempt" trigger means the grace period is already running; a second call
    // must not add another one or shorten the limit again.
    if (Grace >= 1 && KJobPreemptFindTrig(J, "termpreempt") == nullptr) {
      KLOG(7, fSCHED, klTRACE3, "preemptee %s has a termination trigger with gracetime %ld\n",
           J->Name, Grace);
      KLOG(3, fSCHED, klTRACE1, "job '%s' will be force-canceled after signal and gracetime\n",
           J->Name);
      // kjifWasCanceled makes KJobCanPreempt refuse this job from now on, so it is not picked as a
      // preemptee again during its grace time.
      bmset(&J->IFlags, kjifWasCanceled);
      bmset(&J->IFlags, kjifRequestForceCancel);
      // The limit is lowered but not raised: with a grace of 60 a limit of 3600 becomes 60, while
      // a limit of 30 stays 30.
      if (J->WCLimit > Grace)
        J->WCLimit = Grace;
      const std::string Text =
          "atype=internal,action=job:-:cancel,etype=preempt,offset=" + std::to_string(Grace) +
          ",name=termpreempt";
      if (KJobPreemptCalls.TrigLoadString(&J->Triggers, Text.c_str(), true, false, kxoJob,
                                          J->Name, nullptr, nullptr) == SUCCESS) {
        // The load call does not hand back the new trigger, so it is looked up by name before it
        // is initialized.
        if (ktrig_t *TP = KJobPreemptFindTrig(J, "termpreempt"); TP != nullptr)
          KJobPreemptCalls.TrigInitialize(TP, TRUE);
      }
    }
  }
  // The decision rests on the trigger list as it stands now, not on the grace time. If loading
  // "termpreempt" failed above, none is found and the job is cancelled at once; a "termpreempt"
  // that has already succeeded is removed and also leads to a cancel now.
  bool Deferred = false;
  if (ktrig_t *TP = KJobPreemptFindTrig(J, "termpreempt"); TP != nullptr) {
    if (TP->State == ktsSuccessful)
      KJobPreemptCalls.TrigRemove(TP, nullptr, TRUE);
    else
      Deferred = true;
  }
  KJobPreemptReport(J, Deferred ? FALSE : TRUE);
  KStat.TotalPHPreempted += J->PSDedicated;
  if (!Deferred) {
    KStatusCodeEnum CSC = kscNoError;
    // CSC gives KJobCancel a valid place for its status even when the caller passed a null SC; the
    // status is copied out on failure. The kjifPreemptFailed flag then stops KJobCanPreempt from
    // offering this job again.
    if (KJobCancel(J, CancelMsg.c_str(), FALSE, EMsg, &CSC) == FAILURE) {
      if (SC != nullptr)
        *SC = CSC;
      bmset(&J->IFlags, kjifPreemptFailed);
      return FALSE;
    }
  }
  KStat.TotalPreemptJobs++;
  KSched.JobPreempteePerIterationCounter++;
  KJobPreemptNote(Note, EMsg, SC);
  if (J->Rsv != nullptr)
    KJobReleaseRsv(J, TRUE, TRUE);
  KJobPreemptStampPreemptor(PreemptorJ);
  return TRUE;
}

// Moves J's resources on its nodes from dedicated to available and recomputes the states of
// nodes that show load.
void KJobPreemptReleaseNodes(kjob_t *J)
{
  const kreq_t *RQ = J->Req[0];
  if (RQ == nullptr)
    return;
  // With single-job or single-task access the job held the whole node, so the full configured
  // resources go back below instead of tasks times the per-task amount.
  const bool Whole = RQ->NAccessPolicy == knacSingleJob || RQ->NAccessPolicy == knacSingleTask;
  // Spec names the two resources that are moved when the usage of suspended jobs is tracked; other
  // resources of the job then stay counted as dedicated.
  kbitmap_t Spec{};
  bmset(&Spec, krProc);
  bmset(&Spec, krGRes);
  knode_t *N = nullptr;
  int TC = 0;
  for (int I = 0; KNLGetValAtIndex(&J->NodeList, I, &N, &TC) == SUCCESS; I++) {
    if (N == nullptr)
      continue;
    if (Whole) {
      KCResRemove(&N->DRes, &N->CRes, &N->CRes, 1, TRUE);
      KCResAdd(&N->ARes, &N->CRes, &N->CRes, 1, FALSE);
    } else if (KSched.TrackSuspendedJobUsage == TRUE) {
      KCResRemoveSpec(&N->DRes, &N->CRes, &RQ->DRes, TC, TRUE, &Spec);
      KCResAddSpec(&N->ARes, &N->CRes, &RQ->DRes, TC, TRUE, &Spec);
    } else {
      KCResRemove(&N->DRes, &N->CRes, &RQ->DRes, TC, TRUE);
      KCResAdd(&N->ARes, &N->CRes, &RQ->DRes, TC, TRUE);
    }
    // A node without configured processors has no load to judge, so its state is left alone.
    if (N->CRes.Procs <= 0)
      continue;
    switch (N->State) {
    case knsIdle:
    case knsBusy:
    case knsActive:
    case knsDraining:
    case knsFlush:
    case knsReserved:
    case knsUnknown:
    case knsUp:
      break;
    // A node in a state not listed above keeps it, because free processors alone say nothing about
    // whether such a node can be used.
    default:
      continue;
    }
    // For a node with 16 configured processors: 0 available gives busy, 16 gives idle, and 5
    // leaves it active.
    KNodeStateEnum S = knsActive;
    if (N->ARes.Procs <= 0)
      S = knsBusy;
    else if (N->ARes.Procs >= N->CRes.Procs)
      S = knsIdle;
    N->State = S;
    N->EState = S;
  }
}

// Tells the accounting manager that J pauses, charging it for the time it ran.
void KJobPreemptCharge(kjob_t *J, unsigned long StartTime)
{
  // Pauses are charged under the kamjcpAll policy only, and only when an accounting manager is
  // defined.
  if (KAM.isDefined() == FALSE || KAM.JobChargePolicy != kamjcpAll)
    return;
  // A requeue has already set J->StartTime to 0, so the start saved by KJobPreempt is put in for
  // the call and the current value is restored afterwards. CompletionTime is likewise set just for
  // the call, since the job has not completed.
  const unsigned long SavedStart = J->StartTime;
  J->StartTime = StartTime;
  J->CompletionTime = static_cast<unsigned long>(KSched.Time);
  KAMJFActionEnum FA{};
  KS3CodeDecadeEnum Code{};
  char Msg[KMAX_LINE] = "";
  // A failed registration is logged and otherwise ignored; the preemption has already happened and
  // is not undone for it.
  if (KAMRegisterAction(J, kxoJob, kamactPause, false, nullptr, nullptr, &FA, Msg, &Code) ==
      FAILURE)
    KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "pause", J->Name, "", "");
  J->StartTime = SavedStart;
  J->CompletionTime = 0;
}

} // namespace

int KJobPreempt(kjob_t *J, kjob_t *PreemptorJ, kjob_t **JobList, const char *Message,
                KPreemptPolicyEnum PreemptPolicy, unsigned char IsAdminRequest,
                const char *Args, char *EMsg, int *SC)
{
  if (J == nullptr)
    return FALSE;
  // From here on Policy is the one to use. It may still be changed by the two fallbacks below,
  // while PreemptPolicy keeps what the caller asked for.
  KPreemptPolicyEnum Policy = KJobPreemptResolvePolicy(J, PreemptPolicy);
  KLOG(3, fSCHED, klTRACE1, "KJobPreempt(%s,%s,%s,%s,%s,%s)\n", J->Name,
       (PreemptorJ != nullptr) ? PreemptorJ->Name : "NULL", (JobList != nullptr) ? "list" : "NULL",
       KJobPreemptStr(Message), KPreemptPolicy[Policy], KJobPreemptStr(Args));
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J->State != kjsStarting && J->State != kjsRunning) {
    KLOGEVENT(KWM_PREEMPT_NONACTIVE_JOB, J->Name, KJobState[J->State], KJobState[J->EState]);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "cannot preempt non-active job", KMAX_LINE);
    return FALSE;
  }
  std::string Note;
  // The fallbacks form a chain, so this test must come before the requeue test. A suspend request
  // for a job that is neither suspendable nor restartable becomes requeue here and cancel in the
  // next step, and the note then names both reasons.
  if (Policy == kppSuspend && !bmisset(&J->Flags, kjfSuspendable)) {
    Note = std::string("job ") + J->Name +
           " not suspendable, preempt policy temporarily changed to requeue\n";
    Policy = kppRequeue;
  }
  if (Policy == kppRequeue && !bmisset(&J->Flags, kjfRestartable)) {
    KLOGEVENT(KWM_REQUEUE_NONSTARTABLE_JOB, J->Name);
    Note = std::string("job ") + J->Name +
           (Note.empty() ? " not requeueable" : " not suspendable or requeueable") +
           ", preempt policy temporarily changed to cancel\n";
    Policy = kppCancel;
  }
  J->SubState = kjsstPreempted;
  // In this testing mode the call reports success after setting the substate alone: the resource
  // manager is not called, no counters move and the node resources stay as they are.
  if (J->DestinationRM != nullptr && bmisset(&J->DestinationRM->Flags, krmfPreemptionTesting))
    return TRUE;

  // Taken before the switch because the requeue branch sets J->StartTime to 0, while the charge
  // further down needs the real start.
  const unsigned long StartTime = J->StartTime;
  const unsigned long Now = static_cast<unsigned long>(KSched.Time);
  switch (Policy) {
  // The cancel path does its own reporting, counting and stamping, so it returns directly. Falling
  // through to the common tail would count the job twice.
  case kppCancel: return KJobPreemptCancel(J, PreemptorJ, Message, Note, EMsg, SC);
  case kppCheckpoint:
    if (KRMDirJobCheckpoint(J, TRUE, Message, EMsg, SC) == FAILURE) {
      bmset(&J->IFlags, kjifPreemptFailed);
      return FALSE;
    }
    break;
  case kppOvercommit: break;
  case kppRequeue:
    // A refused requeue still has to free the resources, so the job is cancelled instead. None of
    // the job's queue state has been changed at this point.
    if (KRMDirJobRequeue(J, nullptr, Message, EMsg, SC) == FAILURE)
      return KJobPreemptCancel(J, PreemptorJ, Message, Note, EMsg, SC);
    KJobPreemptCalls.RemoveFromNL(J);
    KQueueRemoveAJob(J, kstForce);
    KJobStoreState(J, kjsIdle);
    if (J->Rsv != nullptr)
      KJobReleaseRsv(J, TRUE, TRUE);
    // The job goes back to idle as if it had not run: start, wall times and allocation are
    // cleared, and its queue time restarts at the scheduler clock. The backfill mark belonged to
    // the ended run.
    J->StartTime = 0;
    J->AWallTime = 0;
    J->SWallTime = 0;
    J->Alloc.TC = 0;
    J->PSUtilized = 0.0;
    J->SystemQueueTime = Now;
    bmunset(&J->SysFlags, kjfBackfill);
    // Undoing the migration is limited to a job on a krmtKuvo resource manager and to this exact
    // message text, so rewording the message at a caller would switch this step off.
    if (IsAdminRequest == TRUE && Message != nullptr && strcmp(Message, "admin request") == 0 &&
        J->DestinationRM != nullptr && J->DestinationRM->Type == krmtKuvo)
      KJobUnMigrate(J, TRUE, EMsg, SC);
    break;
  case kppSuspend: {
    if (KRMDirJobSuspend(J, Message, EMsg, SC) == FAILURE) {
      bmset(&J->IFlags, kjifPreemptFailed);
      return FALSE;
    }
    KJobStoreState(J, kjsSuspended);
    bmunset(&J->IFlags, kjifSuspendedOnRequest); // a request's road marks its own suspends
    // A minimum suspend time of S seconds is stored as an absolute time: at clock 1000 with S 300
    // the attribute becomes 1300. Zero or less sets none.
    const long S = (IsAdminRequest == TRUE) ? KPar[0].AdminMinSTime : KPar[0].JobMinSTime;
    if (S > 0) {
      long Until = KSched.Time + S;
      KJobSetAttr(J, kjaSysSMinTime, reinterpret_cast<void **>(&Until), kdfLong, kSet);
    }
    if (J->Rsv != nullptr)
      KJobReleaseRsv(J, TRUE, TRUE);
    break;
  }
  default: return FALSE; // migration is not supported
  }

  // The epilog pairs with a prolog that really ran; kjifRanEpilog records that it has been
  // launched.
  if (bmisset(&J->IFlags, kjifRanProlog)) {
    KJobLaunchEpilog(J);
    bmset(&J->IFlags, kjifRanEpilog);
  }
  KJobPreemptReleaseNodes(J);
  KJobPreemptCharge(J, StartTime);

  KStat.TotalPreemptJobs++;
  // PSDedicated must be added to the statistics before it is zeroed three lines further down, or
  // the preempted work would be lost from the total.
  KStat.TotalPHPreempted += J->PSDedicated;
  J->PreemptCount++;
  KSched.JobPreempteePerIterationCounter++;
  J->PSDedicated = 0.0;
  J->PSUtilized = 0.0;
  J->MSUtilized = 0.0;
  J->MSDedicated = 0.0;

  KJobPreemptReport(J, TRUE);
  KJobUpdateFlags(J);
  KJobPreemptNote(Note, EMsg, SC);
  KJobPreemptStampPreemptor(PreemptorJ);
  return TRUE;
}

int KJobDoPreemption(kjob_t *J, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr || J->Name[0] == '\0')
    return FALSE;
  // The job has already made its preemptions and is waiting to start, so TRUE is answered without
  // preempting anything more.
  if (KJobIsPreempting(J) == TRUE)
    return TRUE;
  // A maximum of 0 means no cap. The counter is raised by KJobPreempt and by the cancel path, so
  // preemptions made for other jobs in the same iteration count too.
  if (KSched.MaxJobPreemptPerIteration > 0 &&
      KSched.JobPreempteePerIterationCounter >= KSched.MaxJobPreemptPerIteration)
    return FALSE;
  const long Now = KSched.Time;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    knode_t *N = nullptr;
    int NeedTC = 0;
    for (int I = 0; KNLGetValAtIndex(&RQ->NodeList, I, &N, &NeedTC) == SUCCESS; I++) {
      if (N == nullptr)
        continue;
      // A node with an index outside the partition table is treated as part of partition 0.
      const int PtIndex = (N->PtIndex >= 0 && N->PtIndex < KMAX_PAR) ? N->PtIndex : 0;
      kpar_t *P = &KPar[PtIndex];
      KNodeAccessPolicyEnum EffNAP = knacNONE;
      KNodeGetEffNAPolicy(N, N->EffNAPolicy, P->NAccessPolicy, RQ->NAccessPolicy, &EffNAP);
      const bool Exclusive = EffNAP == knacSingleJob || EffNAP == knacSingleTask;

      // The preemptible jobs on N, by name (the map's order).
      std::map<std::string, kjob_t *> Preemptees;
      // Candidates are collected first and preempted later, so N->JMap is not being walked while
      // KJobPreempt changes jobs and nodes.
      for (const auto &[Name, TC] : N->JMap) {
        kjob_t *PJ = nullptr;
        if (KJobFind(Name.c_str(), &PJ, kjsmExtended) == FAILURE || PJ == nullptr || PJ == J)
          continue;
        if (PJ->State != kjsStarting && PJ->State != kjsRunning)
          continue;
        const long Prio = (PJ->PStartPriority != nullptr) ? PJ->PStartPriority[P->Index] : 0;
        // There are two ways to qualify: the general preemption rights, or J owning the node's SR
        // while the running job does not. The second applies even where the first refuses.
        const bool Approved =
            KJobPreemptCalls.CanPreempt(J, PJ, Prio, P, nullptr) == SUCCESS ||
            (KJobPreemptCalls.IsNodeSROwner(J, N) == TRUE &&
             KJobPreemptCalls.IsNodeSROwner(PJ, N) == FALSE);
        if (!Approved)
          continue;
        // Under exclusive access any job on the node is in the way, so overlap is checked for
        // shared nodes only.
        if (!Exclusive) {
          const kreq_t *PRQ = KJobFindReqOnNode(PJ, N);
          if (PRQ == nullptr)
            continue;
          if (!KCResHasOverlap(&PRQ->DRes, &RQ->DRes)) {
            if (EMsg != nullptr)
              snprintf(EMsg, KMAX_LINE, "job '%s' on node %s shares no resource with job '%s'",
                       PJ->Name, N->Name, J->Name);
            return FALSE;
          }
          KLOG(3, fSCHED, klTRACE1, "found job '%s' eligible for preemption by job '%s'n",
               PJ->Name, J->Name);
        }
        Preemptees[PJ->Name] = PJ;
      }

      // The loop works on copies. KJobPreempt changes the node's real counters itself, and a
      // deferred cancel leaves them unchanged for now, so the copies track what will be free once
      // the preemptees are gone.
      kcres_t Avail = N->ARes;
      kcres_t Ded = N->DRes;
      int TCAvail = KNodeGetTC(N, &Avail, &N->CRes, &Ded, &RQ->DRes, Now, 1, nullptr);
      KLOG(3, fSCHED, klTRACE1, "job '%s' needs %d tasks on node %s, %d available\n", J->Name,
           NeedTC, N->Name, TCAvail);
      // For single-job access free tasks are not enough: the node must be emptied of its
      // preemptible jobs even when TCAvail already covers NeedTC.
      if (EffNAP == knacSingleJob || TCAvail < NeedTC) {
        for (const auto &[Name, Found] : Preemptees) {
          // An earlier preemption may have ended this job: it is taken up again by name.
          kjob_t *PJ = nullptr;
          // Found may point to a job that no longer exists, so it is compared and not
          // dereferenced. A different record under the same name is skipped as well.
          if (KJobTableFind(Name.c_str(), &PJ) == FAILURE || PJ != Found)
            continue;
          // The share on this node is moved in the copies before the preemption, while the job's
          // own node lists are still intact. A job with 2 tasks of 4 processors here moves 8 from
          // dedicated to available.
          for (int PR = 0; PR < KMAX_REQ_PER_JOB && PJ->Req[PR] != nullptr; PR++) {
            const kreq_t *PRQ = PJ->Req[PR];
            knode_t *PN = nullptr;
            int PTC = 0;
            for (int K = 0; KNLGetValAtIndex(&PRQ->NodeList, K, &PN, &PTC) == SUCCESS; K++) {
              if (PN != N)
                continue;
              KCResRemove(&Ded, &N->CRes, &PRQ->DRes, PTC, FALSE);
              KCResAdd(&Avail, &N->CRes, &PRQ->DRes, PTC, FALSE);
            }
          }
          // With kppNONE the preemptee's QoS or the scheduler picks the policy. J's name is passed
          // as the message, so a cancelled job reads "job preempted (" followed by that name and
          // ")".
          if (KJobPreempt(PJ, J, nullptr, J->Name, kppNONE, FALSE, nullptr, EMsg, nullptr) ==
              FALSE)
            return FALSE;
          // KJobIsPreempting reads this bit in Flags to recognise a job that has made its
          // preemptions.
          bmset(&J->Flags, kjfPreempted);
          bmset(&J->SpecFlags, kjfPreempted);
          KJobAddPreempteeIDToList(J, PJ->Name);
          TCAvail = KNodeGetTC(N, &Avail, &N->CRes, &Ded, &RQ->DRes, Now, 1, nullptr);
          KLOG(3, fSCHED, klTRACE1, "job '%s' preempted job '%s, tasks available on node %s now %d\n",
               J->Name, PJ->Name, N->Name, TCAvail);
          // Preempting stops as soon as enough tasks are free: with 4 needed and 2 available, one
          // job that frees 2 ends the loop and the remaining candidates keep running.
          if (EffNAP != knacSingleJob && TCAvail >= NeedTC)
            break;
        }
      }
      // Giving up here does not bring back jobs preempted earlier in this call, on this node or on
      // previous ones.
      if (TCAvail < NeedTC) {
        KLOG(3, fSCHED, klTRACE1,
             "job '%s' could not get enough tasks on node %s (Req: %d, Avail: %d)\n", J->Name,
             N->Name, NeedTC, TCAvail);
        // A more specific text already left by a step above is kept.
        if (EMsg != nullptr && EMsg[0] == '\0')
          snprintf(EMsg, KMAX_LINE, "job '%s' could not get enough tasks on node %s", J->Name,
                   N->Name);
        return FALSE;
      }
    }
  }
  return TRUE;
}

void KJobPreemptSetCalls(const kjobpreemptcalls_t *C)
{
  // Starting from the defaults drops replacements from an earlier call. A null member therefore
  // means the default, and a null C restores the whole table.
  KJobPreemptCalls = KJobPreemptDefaults;
  if (C == nullptr)
    return;
  if (C->TrigLoadString != nullptr)
    KJobPreemptCalls.TrigLoadString = C->TrigLoadString;
  if (C->TrigInitialize != nullptr)
    KJobPreemptCalls.TrigInitialize = C->TrigInitialize;
  if (C->TrigInitiateAction != nullptr)
    KJobPreemptCalls.TrigInitiateAction = C->TrigInitiateAction;
  if (C->TrigRemove != nullptr)
    KJobPreemptCalls.TrigRemove = C->TrigRemove;
  if (C->OReportEvent != nullptr)
    KJobPreemptCalls.OReportEvent = C->OReportEvent;
  if (C->RemoveFromNL != nullptr)
    KJobPreemptCalls.RemoveFromNL = C->RemoveFromNL;
  if (C->CanPreempt != nullptr)
    KJobPreemptCalls.CanPreempt = C->CanPreempt;
  if (C->IsNodeSROwner != nullptr)
    KJobPreemptCalls.IsNodeSROwner = C->IsNodeSROwner;
}
