// Job start, failed-start processing, synchronised group start and generic-resource start
// delays (include/KJobStart.h).
#include "KJobStart.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KAMResponse.h"
#include "KClass.h"
#include "KDocDir.h"
#include "KJobAMRegister.h"
#include "KJobArray.h"
#include "KJobCancel.h"
#include "KJobDefaults.h"
#include "KJobDepend.h"
#include "KJobEstimate.h"
#include "KJobExtend.h"
#include "KJobFB.h"
#include "KJobFind.h"
#include "KJobMigrate.h"
#include "KJobNodes.h"
#include "KJobClass.h"
#include "KJobPreempt.h"
#include "KJobPreemptRight.h"
#include "KJobProcess.h"
#include "KJobProlog.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobStatus.h"
#include "KJobTable.h"
#include "KJobTask.h"
#include "KJobTrans.h"
#include "KJobUpdate.h"
#include "KLocal.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNLAction.h"
#include "KNLAggr.h"
#include "KPar.h"
#include "KPolicy.h"
#include "KRMDir.h"
#include "KJobNodeMeasure.h"
#include "KRsvJob.h"
#include "KS3.h"
#include "KSMP.h"
#include "KSNL.h"
#include "KSRText.h"
#include "KSchedAQ.h"
#include "KJobDistributeTasks.h"
#include "KStatDir.h"
#include "KSysJob.h"
#include "KSysJobLife.h"
#include "KSysJobPAction.h"
#include "KSysJobSubmit.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KULL.h"
#include "KUStr.h"
#include "KSimDir.h"
#include "KUTimer.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-global.h"
#include "KVCDir.h"

namespace {

// What a step tells the caller: go on with the start, or return this result now.
enum KJobStartStepEnum { kjssContinue = 0, kjssSuccess, kjssFailure };

// EMsg must be a real buffer of KMAX_LINE characters. KJobStart guarantees that for its helpers by
// putting a local buffer in place of a null SEMsg, so the steps below write to EMsg without
// testing it.
int KJobStartFail(char *EMsg, const char *Text)
{
  KUStrCpy(EMsg, Text, KMAX_LINE);
  return FAILURE;
}

// A system job in the sense of the job flags (set on every generated system job).
bool KJobStartIsSystem(const kjob_t *J)
{
  return bmisset(&J->Flags, kjfSystemJob) == TRUE;
}

// Gives null for a list with no entry at index 0, because N starts as null. The callers take null
// to mean an empty list and test for it before they read RM or PtIndex.
knode_t *KJobStartFirstNode(const knl_t *NL)
{
  knode_t *N = nullptr;
  KNLGetNodeAtIndex(NL, 0, &N);
  return N;
}

// In monitor and test mode KJobStart leaves the start count, the usage statistics and the
// per-iteration counter alone, and KJobStartFailed skips its first log event.
bool KJobStartIsCounted()
{
  return KSched.Mode != ksmMonitor && KSched.Mode != ksmTest;
}

// Puts Text on J's messages (the job's own notes a user sees).
void KJobStartNote(kjob_t *J, const char *Text)
{
  if (Text != nullptr && Text[0] != '\0')
    KJobSetAttr(J, kjaMessages, reinterpret_cast<void **>(const_cast<char *>(Text)), kdfString,
                kSet);
}

// The lien step uses this to keep the job from being tried again too early. The attribute call
// gets the address of the parameter itself, so that pointer is good only until this function
// returns.
void KJobStartSetSMinTime(kjob_t *J, long When)
{
  KJobSetAttr(J, kjaSysSMinTime, reinterpret_cast<void **>(&When), kdfLong, kSet);
}

// Step "default class of a peer scheduler": a classless job bound for a peer scheduler that
// asked for several partitions takes the peer's default class.
int KJobStartDefaultClass(kjob_t *J, char *EMsg)
{
  if (J->Credential.C != nullptr)
    return SUCCESS;
  // The first node alone decides whether the job counts as bound for a peer scheduler; the other
  // nodes are not looked at.
  const knode_t *N = KJobStartFirstNode(&J->NodeList);
  if (N == nullptr || N->RM == nullptr || N->RM->Type != krmtKuvo || N->RM->DefaultC == nullptr)
    return SUCCESS;
  std::string PAL;
  // Partition indexes run from 0 to KMAX_PAR inclusive. Slots without a name are passed over, so
  // they never add a comma to the list, and the test below relies on that.
  for (int P = 0; P <= KMAX_PAR; P++) {
    if (bmisset(&J->SpecPAL, P) == FALSE || KPar[P].Name[0] == '\0')
      continue;
    if (!PAL.empty())
      PAL += ",";
    PAL += KPar[P].Name;
  }
  // A comma stands for at least two names. Bits for partitions "a" and "b" give "a,b" and the step
  // goes on; "a" alone leaves the job classless. A single name containing "ALL" also counts as
  // several.
  if (PAL.find(',') == std::string::npos && PAL.find("ALL") == std::string::npos)
    return SUCCESS;
  kclass_t *C = N->RM->DefaultC;
  // The class is put on the job before its limits are checked and taken off again on refusal, so a
  // failed step leaves the job classless as it was.
  J->Credential.C = C;
  if (KJobCheckClassJLimits(J, C, FALSE, 0, nullptr, 0) == FAILURE) {
    KLOGEVENT(KWM_JOB_DEFAULT_CLASS, C->Name);
    J->Credential.C = nullptr;
    return KJobStartFail(EMsg, "cannot set default class");
  }
  return SUCCESS;
}

// Makes J wait for system job SJ: SJ serves J, J depends on SJ's success and holds a
// time-lock reservation until SJ can be done (when Lock).
void KJobStartLinkSystemJob(kjob_t *J, kjob_t *SJ, bool Lock)
{
  // KJobStartSystemFailed reads the first entry of this list to find the job that gets its
  // allocation back when provisioning cannot be launched.
  if (SJ->System != nullptr)
    SJ->System->Dependents.push_back(J->Name);
  // Defaults are applied before SpecWCLimit[0] is read below, so the time lock is computed from
  // the limit SJ has after them.
  KJobSetDefaults(SJ, TRUE);
  KJobSetDependency(J, kdJobSuccessfulCompletion, SJ->Name, SJ->Name, nullptr, false, nullptr);
  bmset(&J->IFlags, kjifReqTimeLock);
  // At time 1000 with a limit of 300 the time lock is placed at 1300. Provisioning passes Lock as
  // false because it makes its own lock from the longest of several jobs.
  if (Lock)
    KRsvJCreate(J, nullptr, KSched.Time + SJ->SpecWCLimit[0], kjrTimeLock, nullptr, FALSE);
}

// The generated system jobs of A, in order (borrowed from the job table).
kjob_t *KJobStartGenerated(const karray_t *A, int I)
{
  // An index past the end gives null instead of reading outside the list. An entry can be null
  // too, so callers test each result.
  return (I < A->NumItems) ? static_cast<kjob_t *>(KUArrayListGetPtr(A, I)) : nullptr;
}

// On-demand power: nodes that are off get power-on jobs; J waits for them and the first
// one is started in J's place (*JP).
int KJobStartPowerOn(kjob_t **JP, char *EMsg, bool *Done)
{
  kjob_t *J = *JP;
  *Done = false;
  // A power-on job must not enter this step: its own nodes are the ones that are off, and it would
  // ask for power-on jobs in turn.
  const bool IsPowerOn = (J->System != nullptr && J->System->JobType == ksjtPowerOn);
  if (IsPowerOn || KSched.OnDemandProvisioningEnabled == TRUE ||
      KSched.OnDemandGreenEnabled != TRUE || bmisset(&J->IFlags, kjifMaster) == TRUE ||
      !KUNLNeedsPower(J->NodeList))
    return SUCCESS;

  karray_t Jobs{};
  KUArrayListCreate(&Jobs, sizeof(kjob_t *), 4);
  // A job can get this far without a user, for example a system job, so the name may be null here.
  const char *User = (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr;
  // An empty job list is treated like a failed call: the nodes are known to need power, and
  // without a job to wait for J would go on to start on nodes that are off.
  if (KUGenerateSystemJobs(User, J, &J->NodeList, ksjtPowerOn, "power", -1, nullptr, nullptr,
                           TRUE, (KSched.AggregateNodeActions == TRUE) ? FALSE : TRUE, nullptr,
                           &Jobs) == FAILURE ||
      Jobs.NumItems == 0) {
    KUArrayListFree(&Jobs);
    *Done = true;
    return KJobStartFail(EMsg, "error in provisioning");
  }
  for (int I = 0; I < Jobs.NumItems; I++) {
    kjob_t *SJ = KJobStartGenerated(&Jobs, I);
    if (SJ == nullptr)
      continue;
    KJobTransferAllocation(SJ, J, -1);
    KJobStartLinkSystemJob(J, SJ, true);
  }
  // The first job is read before the list is freed. The list holds only pointers, so freeing it
  // leaves the jobs themselves in place.
  kjob_t *First = KJobStartGenerated(&Jobs, 0);
  KUArrayListFree(&Jobs);
  if (First != nullptr)
    *JP = First;
  return SUCCESS;
}

// On-demand provisioning: a master job that needs its nodes provisioned gets provisioning
// jobs; all but the first start at once, the first in J's place (*JP).
int KJobStartProvision(kjob_t **JP, char *SEMsg, int *SSC, const char *Msg, char *EMsg,
                       bool *Done)
{
  kjob_t *J = *JP;
  *Done = false;
  const kqos_t *Q = J->Credential.Q;
  // Only a master job that is not a system job and whose QoS carries the provisioning flag goes
  // further. Generated jobs therefore leave here at once.
  if (bmisset(&J->IFlags, kjifMaster) == FALSE || KJobStartIsSystem(J) || Q == nullptr ||
      bmisset(&Q->Flags, kqfProvision) == FALSE)
    return SUCCESS;
  bool HasProvisionDep = false;
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd)
    if (D->Value != nullptr && strcmp(D->Value, "provision") == 0)
      HasProvisionDep = true;
  // The force flag brings provisioning only while J has no dependency whose value is "provision".
  // A real need for another operating system brings it in either case.
  const bool Force = bmisset(&J->Flags, kjfForceProvision) == TRUE;
  if (J->NeedsOSProvision() == FALSE && !(Force && !HasProvisionDep))
    return SUCCESS;

  kbitmap_t CMFlags;
  if (Force)
    bmset(&CMFlags, kcmForce);
  // The generator gets an empty node list here, unlike the power-on step, which hands over the
  // nodes of J.
  knl_t Empty{};
  karray_t Jobs{};
  KUArrayListCreate(&Jobs, sizeof(kjob_t *), 4);
  const char *User = (J->Credential.U != nullptr) ? J->Credential.U->Name : nullptr;
  const int RC = KUGenerateSystemJobs(User, J, &Empty, ksjtOSProvision, "provision", 0, nullptr,
                                      nullptr, TRUE,
                                      (KSched.AggregateNodeActions == TRUE) ? FALSE : TRUE,
                                      &CMFlags, &Jobs);
  if (RC == FAILURE || Jobs.NumItems == 0) {
    KUArrayListFree(&Jobs);
    *Done = true;
    return KJobStartFail(EMsg, "error in provisioning");
  }
  // The time lock follows the longest job seen so far. With limits 300, 200 and 600 at time 1000,
  // a lock is made at 1300, the second job changes nothing, and the third makes one at 1600.
  long MaxWC = 0;
  for (int I = 0; I < Jobs.NumItems; I++) {
    kjob_t *SJ = KJobStartGenerated(&Jobs, I);
    if (SJ == nullptr)
      continue;
    KJobStartLinkSystemJob(J, SJ, false);
    if (SJ->SpecWCLimit[0] > MaxWC) {
      MaxWC = SJ->SpecWCLimit[0];
      KRsvJCreate(J, nullptr, KSched.Time + MaxWC, kjrTimeLock, nullptr, FALSE);
    }
    // This calls KJobStart from within KJobStart. It does not nest further through this step,
    // since system jobs are turned away above. Each call also clears SEMsg and SSC at its
    // beginning, so they describe the last job started this way.
    if (I > 0)
      KJobStart(SJ, SEMsg, SSC, Msg);
  }
  kjob_t *First = KJobStartGenerated(&Jobs, 0);
  KUArrayListFree(&Jobs);
  if (First != nullptr)
    *JP = First;
  return SUCCESS;
}

// A scheduled preemption is carried out before the start: by the topology allocator when
// one is in use, else by the ordinary preemption.
int KJobStartPreemptNow(kjob_t *J, const kpar_t *P, char *EMsg)
{
  if (bmisset(&J->IFlags, kjifSchedulePreemptionNow) == FALSE)
    return SUCCESS;
  // The preemptees of this decision are acted on together: each action's program runs once
  // for all of them, before the start goes on.
  krmdirbatch_t Batch;
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(P);
  if (TA == nullptr || TA->IsNoOp()) {
    // A job that turns out to need no preemption passes as a success. When the preemption itself
    // fails, KJobDoPreemption has been given EMsg for the reason.
    if (KJobAllocationRequiresPreemption(J) == TRUE && KJobDoPreemption(J, EMsg) == FAILURE)
      return FAILURE;
    return SUCCESS;
  }
  std::string Why;
  // The result is a count, and 0 is the failure case: nothing was preempted, so the start stops
  // and Why becomes the message.
  if (TA->PreemptJobs(J, Why) == 0) {
    KUStrCpy(EMsg, Why.c_str(), KMAX_LINE);
    return FAILURE;
  }
  return SUCCESS;
}

// Moves *JP from the internal queue to the manager of its nodes R, and to the workload
// manager of its template. On FAILURE EMsg says why; the caller undoes the allocation.
int KJobStartMigrate(kjob_t **JP, krm_t *R, char *EMsg)
{
  kjob_t *J = *JP;
  char tEMsg[KMAX_LINE] = "";
  KStatusCodeEnum tSC = kscNoError;

  bool CoAllocMigrateRequired = false;
  // One requirement whose first node belongs to a manager other than the submitting one is enough
  // to call for migration. Requirements without nodes have no say.
  if (bmisset(&J->Flags, kjfCoAlloc) == TRUE && !KJobStartIsSystem(J) &&
      J->DestinationRM == nullptr) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
      const knode_t *N = KJobStartFirstNode(&J->Req[I]->NodeList);
      if (N != nullptr && N->RM != nullptr && N->RM != J->SubmitRM)
        CoAllocMigrateRequired = true;
    }
  }

  if (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == TRUE &&
      (CoAllocMigrateRequired || J->DestinationRM == nullptr)) {
    // A job flagged to start without its resource manager normally stays where it is, but it is
    // still moved when its nodes belong to a peer scheduler.
    const bool Migrates = bmisset(&J->Flags, kjfNoRMStart) == FALSE ||
                          (R != nullptr && R->Type == krmtKuvo);
    if (Migrates && J->DestinationRM == nullptr) {
      if (R == nullptr || KJobMigrate(JP, R, false, nullptr, tEMsg, &tSC) == FAILURE) {
        KJobProcessMigrateFailure(*JP, R, tEMsg, tSC);
        return KJobStartFail(EMsg, (tEMsg[0] != '\0') ? tEMsg : "cannot migrate job");
      }
      // The migration works through JP and may put another job there, so the local pointer is read
      // again before anything else uses it.
      J = *JP;
    }
  }

  const kjtx_t *TX = J->TemplateExtensions;
  // DestinationRM may have been set by the migration just above. Comparing with it here avoids a
  // second move to a manager the job has already reached.
  if (TX != nullptr && TX->WorkloadRM != nullptr && bmisset(&J->Flags, kjfNoRMStart) == FALSE &&
      !KJobStartIsSystem(J) && TX->WorkloadRM != J->DestinationRM) {
    // Cleared so that text left by the first migration cannot be reported as the reason for a
    // failure of the second.
    tEMsg[0] = '\0';
    if (KJobMigrate(JP, TX->WorkloadRM, false, nullptr, tEMsg, &tSC) == FAILURE)
      return KJobStartFail(EMsg, (tEMsg[0] != '\0') ? tEMsg : "cannot migrate job");
  }
  return SUCCESS;
}

// The accounting lien. A refusal is acted on by the manager's failure action.
KJobStartStepEnum KJobStartLien(kjob_t *J, kbitmap_t *StartBM, char *EMsg)
{
  if (KAM.isDefined() == FALSE || KAM.JobChargePolicy == kamjcpNONE)
    return kjssContinue;
  KAMJFActionEnum Action = kamjfaNONE;
  KS3CodeDecadeEnum Code = ks3cNONE;
  if (KAMRegisterAction(J, kxoJob, kamactStart, false, nullptr, nullptr, &Action, EMsg, &Code) ==
      SUCCESS)
    return kjssContinue;

  KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "start", J->Name, KS3DecadeName(Code), EMsg);
  // Jobs marked to run always or run now start even though the lien was refused; the refusal has
  // been logged by then.
  if (bmisset(&J->IFlags, kjifRunAlways) == TRUE || bmisset(&J->IFlags, kjifRunNow) == TRUE)
    return kjssContinue;

  // The caller sees a success although the job has not been started. A reservation it already
  // holds is kept, and a retry reservation is made only when there is none.
  if (bmisset(&J->IFlags, kjifAMWait) == TRUE) {
    KLOG(3, fSCHED, klINFO, "Job %s start has been postponed pending lien response\n", J->Name);
    if (J->Rsv == nullptr)
      KRsvJCreate(J, nullptr, KSched.Time, kjrRetry, nullptr, TRUE);
    KJobTransition(J, FALSE, FALSE);
    return kjssSuccess;
  }

  if (Code == ks3cNoFunds) {
    if (EMsg[0] == '\0')
      KUStrCpy(EMsg, "Unable to register job start with accounting manager -- Insufficient funds",
               KMAX_LINE);
    // When a fallback could be applied, the job gets no hold, only an earliest start one second
    // from now, so it can be tried again with its changed attributes. Otherwise the manager's
    // failure action below decides.
    unsigned char Applied = FALSE;
    KJobApplyFallback(J, EMsg, &Applied);
    if (Applied == TRUE) {
      KJobStartSetSMinTime(J, KSched.Time + 1);
      KJobProcessFailedStart(J, StartBM, khrNONE, EMsg);
      return kjssFailure;
    }
  }

  const KHoldReasonEnum Reason = (Code == ks3cNoFunds)         ? khrNoFunds
                                 : (Code == ks3cBusinessLogic) ? khrAMReject
                                                               : khrAMFailure;
  // The action is checked against the range of the name table before it is used as an index, so an
  // unexpected value prints as "[NONE]".
  KLOG(3, fSCHED, klINFO, "Applying AM failure action: %s\n",
       (Action >= kamjfaNONE && Action < kamjfaLAST) ? KAMJFActionType[Action] : "[NONE]");
  // Cancel, defer, hold and retry end the start. With no action set, or one not listed, the start
  // goes on without a lien. Only defer and hold use the reason chosen above.
  switch (Action) {
  case kamjfaCancel:
    KJobCancel(J, EMsg, FALSE, nullptr, nullptr);
    KJobProcessFailedStart(J, StartBM, khrNONE, EMsg);
    return kjssFailure;
  case kamjfaDefer:
    KJobSetHold(J, khDefer, KSched.DeferTime, Reason, EMsg);
    break;
  case kamjfaHold:
    KJobSetHold(J, khSystem, KMAX_TIME, Reason, EMsg);
    break;
  case kamjfaRetry:
    // Retry sets no hold. The job waits one longest poll interval and gives up its reservation, so
    // the nodes are not kept for it in the meantime.
    KJobStartSetSMinTime(J, KSched.Time + KSched.MaxRMPollInterval);
    KJobReleaseRsv(J, FALSE, FALSE);
    break;
  default:
    return kjssContinue;
  }
  KJobProcessFailedStart(J, StartBM, khrNONE, EMsg);
  KJobTransition(J, FALSE, FALSE);
  return kjssFailure;
}

// A class chosen by node set becomes the job's class at its resource manager and here.
int KJobStartDynamicClass(kjob_t *J, kbitmap_t *StartBM, char *EMsg)
{
  const kreq_t *RQ = J->Req[0];
  // A class the user specified is left alone. Index 0 counts as no choice, which leaves 1 to
  // KMAX_CLASS - 1 as valid indexes into KClass.
  if (RQ == nullptr ||
      (J->Credential.C != nullptr && bmisset(&J->IFlags, kjifClassSpecified) == TRUE) ||
      RQ->SetType != krstClass || RQ->SetIndex <= 0 || RQ->SetIndex >= KMAX_CLASS)
    return SUCCESS;
  const char *Name = KClass[RQ->SetIndex].Name;
  // The resource manager is asked first. If it refuses, the class held here has not been touched
  // and the two sides still agree.
  if (KRMDirJobModify(J, "class", nullptr, Name, kSet, nullptr, nullptr, nullptr) == FAILURE) {
    KJobProcessFailedStart(J, StartBM, khrRMReject, "cannot set dynamic job class");
    return KJobStartFail(EMsg, "cannot set dynamic job class");
  }
  KJobSetAttr(J, kjaClass, reinterpret_cast<void **>(const_cast<char *>(Name)), kdfString, kSet);
  bmset(StartBM, kjstfDynamicClass);
  return SUCCESS;
}

// A system job whose action could not be launched, by its completion policy. SUCCESS only
// where the start goes on.
int KJobStartSystemFailed(kjob_t *J)
{
  ksysjob_t *S = J->System;
  switch (S->CompletionPolicy) {
  case ksjcpOSProvision:
  case ksjcpOSProvision2: {
    bmset(&S->EFlags, ksjefProvRMFail);
    kjob_t *D = nullptr;
    // The allocation moves back from the system job to the job that waited for it, and that job's
    // reservation is released, as it was made for provisioning that will not take place. The
    // system job is then marked for cancelling.
    if (!S->Dependents.empty() && KJobFind(S->Dependents[0].c_str(), &D, kjsmBasic) == SUCCESS &&
        D != nullptr) {
      KJobTransferAllocation(D, J, -1);
      KJobReleaseRsv(D, FALSE, FALSE);
    }
    bmset(&J->IFlags, kjifCancel);
    return FAILURE;
  }
  case ksjcpPowerOff:
  case ksjcpPowerOn:
  case ksjcpReset:
    bmset(&S->EFlags, ksjefPowerRMFail);
    KSysJobProcessFailure(J);
    return FAILURE;
  // A tracking job for a virtual machine is recorded as running even though its action could not
  // be launched; the other policies listed here stop the start.
  case ksjcpVMTracking: return SUCCESS;
  default: return FAILURE;
  }
}

// The start call was refused (or the preemptees still hold the nodes): retry within the
// retry window, defer after repeated interface failures, undo.
int KJobStartFailed(kjob_t *J, kbitmap_t *StartBM, int SC, char *EMsg, int *SSC)
{
  if (KJobStartIsCounted())
    KLOGEVENT(KWM_RM_START_JOB);
  const long Now = KSched.Time;
  bool Deferred = false;
  // The window opens at the first failure and DispatchTime remembers when. With a retry time of
  // 300 and a first failure at 1000, a failure at 1200 has 100 seconds left, and one at 1300 finds
  // the window closed. A retry time of 0 skips all of this.
  const long RetryTime = static_cast<long>(KPar[0].JobRetryTime);
  if (RetryTime > 0) {
    if (J->DispatchTime == 0)
      J->DispatchTime = static_cast<unsigned long>(Now);
    if (Now < static_cast<long>(J->DispatchTime) + RetryTime) {
      KLOG(3, fSCHED, klINFO, "%ld seconds left in JOBRETRYTIME\n",
           static_cast<long>(J->DispatchTime) + RetryTime - Now);
      J->InRetry = TRUE;
      // PreemptIteration at or beyond the current iteration means the preemption is fresh. For a
      // PBS manager the refusal is then left off the job's messages.
      const bool QuietPBS = J->DestinationRM != nullptr && J->DestinationRM->Type == krmtPBS &&
                            J->PreemptIteration >= KSched.Iteration;
      if (!QuietPBS)
        KJobStartNote(J, EMsg);
      // Made before KJobProcessFailedStart below empties the node list.
      if (bmisset(&J->Flags, kjfPreempted) == TRUE && KSched.GuaranteedPreemption == TRUE)
        KRsvJCreate(J, nullptr, Now, kjrPriority, nullptr, FALSE);
    } else {
      // The window is over: the preemption marks go, and DispatchTime returns to 0 so that a later
      // failure opens a new window instead of counting from the old one.
      bmunset(&J->Flags, kjfPreempted);
      bmunset(&J->SpecFlags, kjfPreempted);
      J->DispatchTime = 0;
      J->InRetry = FALSE;
      KLOGEVENT(KWM_RM_START_JOB);
      if (J->StartCount >= KSched.DeferStartCount) {
        KJobSetHold(J, khDefer, KSched.DeferTime, khrAPIFailure, EMsg);
        Deferred = true;
      }
    }
  }

  // The threshold rises with each earlier deferral. With DeferStartCount 5 and DeferCount 1, the
  // job is deferred from its 10th start on. A job flagged as not to be queued is deferred at the
  // first remote failure outside a retry window.
  if (J->InRetry == FALSE && SC == kscRemoteFailure &&
      (J->StartCount >= (J->DeferCount + 1) * KSched.DeferStartCount ||
       bmisset(&J->Flags, kjfNoQueue) == TRUE)) {
    KLOG(2, fSCHED, klWARNING,
         "job '%s' deferred after %d failed start attempts (API failure on last attempt)\n",
         J->Name, J->StartCount);
    // Deferred keeps the job from being put on hold twice when the closed retry window above has
    // already done so.
    if (KSched.Mode != ksmMonitor && !Deferred)
      KJobSetHold(J, khDefer, KSched.DeferTime, khrAPIFailure, EMsg);
  }

  KJobProcessFailedStart(J, StartBM, khrNONE, EMsg);
  if (SSC != nullptr)
    *SSC = SC;
  return FAILURE;
}

// The partition of requirement RQ. An empty list goes to the partition named after the
// job's destination manager; FAILURE when there is none.
int KJobStartReqPartition(const kjob_t *J, kreq_t *RQ)
{
  const knode_t *N = KJobStartFirstNode(&RQ->NodeList);
  if (N != nullptr) {
    RQ->PtIndex = N->PtIndex;
    return SUCCESS;
  }
  kpar_t *P = nullptr;
  // The partition is looked up by the manager's name through KParAdd; a manager without a name
  // cannot give one.
  if (J->DestinationRM == nullptr || J->DestinationRM->Name[0] == '\0' ||
      KParAdd(J->DestinationRM->Name, &P) == FAILURE || P == nullptr)
    return FAILURE;
  RQ->PtIndex = P->Index;
  return SUCCESS;
}

// Dedicates the requirements' resources on their nodes; *TotalTC gets the job's tasks.
void KJobStartDedicate(kjob_t *J, int *TotalTC, bool *NoPartition)
{
  *TotalTC = 0;
  *NoPartition = false;
  // Both results keep their initial values for a job without resources, so the caller records 0
  // tasks.
  if (bmisset(&J->SpecFlags, kjfNoResources) == TRUE)
    return;
  int MetaTC = 0;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    if (bmisset(&J->Flags, kjfCoAlloc) == FALSE && KJobStartReqPartition(J, RQ) == FAILURE)
      *NoPartition = true;
    // An index outside 1 to KMAX_PAR falls back to partition 0, which keeps the access to KPar
    // within bounds.
    const int PI = (RQ->PtIndex > 0 && RQ->PtIndex <= KMAX_PAR) ? RQ->PtIndex : 0;
    const kpar_t *P = &KPar[PI];
    const bool SharedMem = bmisset(&P->Flags, kpfSharedMem) == TRUE;

    // A copy, so that the memory figure set below for shared-memory partitions does not change the
    // requirement itself.
    kcres_t DRes = RQ->DRes;
    KNodeAccessPolicyEnum NAP = RQ->NAccessPolicy;
    if (SharedMem) {
      KJobGetNAPolicy(J, RQ, P, nullptr, &NAP);
      // The requirement's total is spread over its tasks: 4096 for 8 tasks gives 512 each. This
      // needs the old TaskCount, which is overwritten further down, and the test for a positive
      // count prevents a division by 0.
      if (NAP == knacShared && RQ->TaskCount > 0)
        DRes.Mem = RQ->ReqMem / RQ->TaskCount;
    }

    int ReqTC = 0;
    if (bmisset(&J->Flags, kjfMeta) == TRUE) {
      MetaTC += KNLSumTC(&J->NodeList);
      ReqTC = MetaTC;
    } else {
      int ReqNC = 0;
      double Load = 0.0;
      KNLAdjustResources(J, RQ, &RQ->NodeList, NAP, &DRes, &ReqTC, &ReqNC, &Load,
                         KJobStartIsSystem(J) ? 0 : 1);
    }

    if (I == 0 && SharedMem && KPar[0].NodeSetPriorityType == krspMinLoss) {
      KSMPNodeUpdateWithNL(J, &RQ->NodeList);
      if (klog.Threshold.load(std::memory_order_relaxed) > 6)
        KSMPPrintAll();
    }

    RQ->TaskCount = ReqTC;
    *TotalTC += ReqTC;

    // Generic resources are numbered from 1, and the first empty name ends the list. The delay is
    // applied for each requirement that uses such a resource.
    for (int G = 1; G < KSched.M[kxoxGRes] && G < KGRes.Size && KGRes.Name[G][0] != '\0'; G++) {
      if (KSNLGetIndexCount(&RQ->DRes.GenericRes, G) > 0 && KGRes.GRes[G] != nullptr &&
          KGRes.GRes[G]->StartDelay != 0)
        KQueueApplyGResStartDelay(KGRes.GRes[G]->StartDelay, G);
    }
  }
}

// "before" dependencies: each job named by one counts J among the jobs it waits for.
void KJobStartUpdateBefore(const kjob_t *J)
{
  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    if (D->Type != kdJobBefore || D->Value == nullptr)
      continue;
    kjob_t *BJ = nullptr;
    // A job that cannot be found is logged and passed over, so the remaining dependencies are
    // still updated.
    if (KJobFind(D->Value, &BJ, kjsmExtended) == FAILURE || BJ == nullptr) {
      KLOGEVENT(KWM_JOB_DEPENDENCY_UPDATE, D->Value, "before", J->Name);
      continue;
    }
    for (kdepend_t *BD = BJ->Depend; BD != nullptr; BD = BD->NextAnd) {
      if (BD->Type != kdJobOnCount)
        continue;
      // The first starter turns the text into a counter. With "3", the count becomes 3, J is added
      // to the list and 2 remain. A missing, negative or too large number gives 0, and the entry
      // is then skipped.
      if (BD->DepList == nullptr) {
        KULLCreate(&BD->DepList);
        const long Count = (BD->Value != nullptr) ? strtol(BD->Value, nullptr, 10) : 0;
        BD->ICount = (Count < 0 || Count > INT_MAX) ? 0 : static_cast<int>(Count);
        if (BD->ICount == 0)
          continue;
      }
      // A job already on the list is not counted again, so a repeated start or a duplicate
      // dependency cannot lower the count twice.
      if (KULLCheck(BD->DepList, J->Name, nullptr) == SUCCESS)
        continue;
      KULLAdd(&BD->DepList, J->Name, nullptr, nullptr, nullptr);
      BD->ICount--;
    }
  }
}

// Virtual containers: a workflow parent has started; the job takes its containers'
// variables and their partition access follows it.
void KJobStartUpdateContainers(kjob_t *J)
{
  if (J->ParentVCs == nullptr)
    return;
  kln_t *Iter = nullptr;
  void *Payload = nullptr;
  while (KULLIteratePayload(J->ParentVCs, &Iter, &Payload) == SUCCESS) {
    auto *VC = static_cast<kvc_t *>(Payload);
    // The search stops at the first workflow container, so only that one is marked as started.
    if (VC != nullptr && bmisset(&VC->Flags, kvcfWorkflow) == TRUE) {
      bmset(&VC->Flags, kvcfHasStarted);
      break;
    }
  }
  KVCDirGrabVarsInHierarchy(J->ParentVCs, &J->Variables, true);
  J->UpdateParentVCPAL();
}

// Records a job the resource manager has started as running. The job runs whatever happens
// here, so every problem goes to its messages. SUCCESS.
int KJobStartRecord(kjob_t *J, krm_t *R, const kpar_t *Par, kjobcpnext_t &Record)
{
  if (bmisset(&J->Flags, kjfArrayJob) == TRUE)
    KJobArrayUpdateJobInfo(J, kjsRunning);
  J->InRetry = FALSE;
  if (bmisset(&J->IFlags, kjifProlog) == TRUE)
    KJobCheckProlog(J, nullptr);
  // DispatchTime served as the beginning of the retry window while starts were failing; from here
  // on it holds the real start.
  J->StartTime = J->DispatchTime = static_cast<unsigned long>(KSched.Time);
  J->RemainingTime = J->WCLimit;
  // The reservation the job waited with is released before the active one is created further down.
  KJobReleaseRsv(J, TRUE, TRUE);
  J->FloatingNodeCount = 0;
  J->JobRank = 0;

  // The job's copy for the cache is made once, below, when the start is recorded whole.
  if (R != nullptr && R->Type == krmtKuvo && J->Array == nullptr)
    KJobSetStateDeferTransition(J, kjsStarting);
  else
    KJobSetStateDeferTransition(J, kjsRunning);
  KJobStampState(J);
  if (J->SubState == kjsstMigrated)
    J->SubState = kjsstNONE;

  int TotalTC = 0;
  bool NoPartition = false;
  KJobStartDedicate(J, &TotalTC, &NoPartition);
  if (NoPartition) {
    // The resource manager runs the job already: it is kept running and told why.
    KLOG(2, fSCHED, klWARNING, "job '%s' started without a partition\n", J->Name);
    KJobStartNote(J, "cannot assign partition");
  }

  long Prio = 0;
  // Comes after KJobStartDedicate, which may have just set the PtIndex that is passed here.
  KJobGetRunPriority(J, (J->Req[0] != nullptr) ? J->Req[0]->PtIndex : 0, &Prio, nullptr,
                     nullptr);
  J->RunPriority = Prio;

  // The record left due since the migration is this write's.
  Record.Leave(J);
  KJobWriteCPToFile(J);
  KJobTransition(J, FALSE, FALSE);

  KStatDirAdjustEJob(J, nullptr, -1);
  KStat.IdleJobs--;

  J->Alloc.NC = KNLCount(&J->NodeList);
  J->Alloc.TC = TotalTC;

  if (bmisset(&J->IFlags, kjifIsDynReq) == FALSE)
    KQueueAddAJob(J);

  // A node list without a usable speed (none, or 0) counts as speed 1: never a division by 0.
  double Speed = 1.0;
  // The lowest speed among the nodes counts. A limit of 3600 on nodes whose lowest speed is 2.0
  // becomes 1800.
  if (KUNLGetMinAVal(J->NodeList, knaSpeed, nullptr, &Speed) == FAILURE || Speed <= 0.0)
    Speed = 1.0;
  J->WCLimit = static_cast<long>(static_cast<double>(J->SpecWCLimit[0]) / Speed);

  if (bmisset(&J->SpecFlags, kjfRsvMap) == FALSE && bmisset(&J->Flags, kjfNoResources) == FALSE &&
      bmisset(&J->SpecFlags, kjfNoResources) == FALSE &&
      KRsvJCreate(J, nullptr, KSched.Time, kjrActiveJob, nullptr, FALSE) == FAILURE) {
    // The job runs at its resource manager whatever happens here: say so on the job.
    KLOGEVENT(KWM_CANNOT_CREATE_RESERVATION, J->Name);
    KJobStartNote(J, "cannot create job reservation");
  }

  KSRUpdateJobCount(J, TRUE);
  KJobUpdateResourceCache(J, nullptr, 0, nullptr);
  KJobAddToNL(J, nullptr, TRUE);
  KLocalAdjustActiveJobStats(J);
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(Par);
  if (TA != nullptr)
    TA->RegisterJob(J);

  // The end event is reported already at the start, with a time in the future: a start at 1000
  // with a limit of 600 puts it at 1600.
  if (J->Triggers != nullptr) {
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetStart, J->StartTime, FALSE);
    KTrigDirReportEvent(J, J->Name, kxoJob, ktetEnd,
                  J->StartTime + static_cast<unsigned long>(J->SpecWCLimit[0]), FALSE);
  }

  KLocalJobPostStart(J);
  if (KSched.Mode == ksmSim)
    KSimDirJobPostStart(J);

  KJobStartUpdateBefore(J);
  KJobStartUpdateContainers(J);

  KDocDirJobForceToPellune(J);
  KLOGEVENT(KWM_JOB_START, J->Name, "");
  return SUCCESS;
}

} // namespace

// SUCCESS does not always mean that J is running. It is also returned for a job with an array, for
// a synchronised group whose start was handed on, and while a lien response is pending. J itself
// may be exchanged on the way for a power-on or provisioning job, and the later steps then act on
// that one. SEMsg and SSC may be null.
int KJobStart(kjob_t *J, char *SEMsg, int *SSC, const char *Msg)
{
  MicrosecondTimer Timer(__FILE_NAME__, __func__, __LINE__);
  char LocalEMsg[KMAX_LINE];
  char *EMsg = (SEMsg != nullptr) ? SEMsg : LocalEMsg;
  EMsg[0] = '\0';
  if (SSC != nullptr)
    *SSC = kscNoError;

  if (KJobPtrIsValid(J) == FALSE) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    return KJobStartFail(EMsg, "invalid job");
  }
  if (J->Array != nullptr)
    return SUCCESS;
  KLOG(3, fSCHED, klTRACE1, "%s(%s,EMsg,SC,%s)\n", __func__, J->Name,
       (Msg != nullptr) ? Msg : "NULL");

  const kgcred_t *U = J->Credential.U;
  // A job without a user is treated like one of user id 0: refused, unless it is a system job or
  // root jobs are allowed.
  if ((U == nullptr || U->OID == 0) && !KJobStartIsSystem(J) && KSched.AllowRootJobs != TRUE)
    return KJobStartFail(EMsg, "invalid job user");
  if (J->OrigMinWCLimit > 0)
    KJobExtendStartWallTime(J);
  if (KLocalJobPostStart(J) == FAILURE) {
    KLOGEVENT(KWM_JOB_START_REJECTED, J->Name);
    return KJobStartFail(EMsg, "rejected by local job policies");
  }
  // A temporary job only carries the node lists of a synchronised group. KJobSyncStart hands them
  // out and calls this function again for the real jobs.
  if (bmisset(&J->IFlags, kjifTemporaryJob) == TRUE &&
      bmisset(&J->IFlags, kjifMasterSyncJob) == TRUE) {
    KJobSyncStart(J);
    return SUCCESS;
  }

  kbitmap_t StartBM;
  J->SubState = kjsstNONE;
  bmset(&J->IFlags, kjifFailedNodeAllocated);

  // The map is grown to one entry more than there are tasks: size 4 with 10 tasks adds 7 and gives
  // 11. The extra entry leaves room for the -1 that ends the list.
  if (J->TaskMapSize < J->Request.TC &&
      KJobGrowTaskMap(J, J->Request.TC - J->TaskMapSize + 1) == FAILURE)
    return KJobStartFail(EMsg, "cannot allocate memory for tasklist");

  kreq_t *RQ0 = J->Req[0];
  if (RQ0 == nullptr)
    return KJobStartFail(EMsg, "invalid job");
  const kpar_t *NodePar = nullptr;
  // An index of -1 means that no manager has been chosen yet. The first node supplies it, and
  // manager 0 stands in when there is no node or the node has no manager.
  if (RQ0->RMIndex == -1) {
    const knode_t *N = KJobStartFirstNode(&RQ0->NodeList);
    if (N == nullptr) {
      KLOGEVENT(KWM_UNABLE_TO_LOCATE_NODE);
      RQ0->RMIndex = 0;
    } else {
      RQ0->RMIndex = (N->RM != nullptr) ? N->RM->Index : 0;
      if (N->PtIndex >= 0 && N->PtIndex <= KMAX_PAR)
        NodePar = &KPar[N->PtIndex];
    }
  }
  // Checked here because the index is used on KRM just below.
  if (RQ0->RMIndex < 0 || RQ0->RMIndex >= KMAX_RM)
    return KJobStartFail(EMsg, "cannot distribute tasks");

  // A job without resources asks for no tasks or nodes, so there is nothing to distribute.
  if (bmisset(&J->Flags, kjfNoResources) == TRUE) {
    J->Request.TC = 0;
    J->Request.NC = 0;
  } else if (KJobDistributeTasks(J, &KRM[RQ0->RMIndex], true, J->NodeList, nullptr, 0) ==
             FAILURE) {
    KLOGEVENT(KWM_JOB_TASK_DISTRIBUTION);
    KUStrCpy(EMsg, "cannot distribute tasks", KMAX_LINE);
    KJobProcessFailedStart(J, &StartBM, khrNONE, EMsg);
    return FAILURE;
  }

  if (KJobStartDefaultClass(J, EMsg) == FAILURE)
    return FAILURE;

  // From here on KJobProcessFailedStart empties the node list when it gets StartBM. The failed
  // distribution above comes before this bit is set, so it leaves the list alone.
  bmset(&StartBM, kjstfNodeAllocation);

  if (RQ0->VMUsagePolicy == kvmupVMCreate && J->System != nullptr &&
      J->System->JobType == ksjtVMTracking) {
    bool StartJob = false;
    // When linking says the job is not to be started now, the result of the linking becomes the
    // result of the start.
    const int RC = KJobLinkUpVMTrackingJob(J, &StartJob);
    if (!StartJob)
      return RC;
  }

  bool Done = false;
  if (KJobStartPowerOn(&J, EMsg, &Done) == FAILURE || Done)
    return FAILURE;
  if (KJobStartProvision(&J, SEMsg, SSC, Msg, EMsg, &Done) == FAILURE || Done)
    return FAILURE;
  // Read again because the two steps above may have put a system job in place of J, and the old
  // pointer would still lead to the requirement of the waiting job.
  RQ0 = J->Req[0];

  if (KJobStartPreemptNow(J, NodePar, EMsg) == FAILURE)
    return FAILURE;

  krm_t *R = nullptr;
  const knode_t *First = (RQ0 != nullptr) ? KJobStartFirstNode(&RQ0->NodeList) : nullptr;
  // A job that uses only generic resources, or has no node, is run by the internal resource
  // manager.
  if (bmisset(&J->Flags, kjfGResOnly) == TRUE || First == nullptr)
    KRMDirAddInternal(&R);
  else
    R = First->RM;

  // The migration names the job's destination in its record and the start below rewrites it:
  // one record, made by the start's write or, on any way out before it, at this scope's end.
  kjobcpnext_t Record(J);
  // Migration comes before the lien and the start call, because both must act on the job as it
  // stands after the move.
  if (KJobStartMigrate(&J, R, EMsg) == FAILURE) {
    KJobProcessFailedStart(J, &StartBM, khrNONE, EMsg);
    return FAILURE;
  }

  switch (KJobStartLien(J, &StartBM, EMsg)) {
  case kjssSuccess: return SUCCESS;
  case kjssFailure: return FAILURE;
  default: break;
  }
  bmunset(&J->IFlags, kjifAMEndRegistered);

  if (KJobStartDynamicClass(J, &StartBM, EMsg) == FAILURE)
    return FAILURE;

  // Counted before the start call, so a refused start counts as well. KJobStartFailed compares
  // this count with its deferral thresholds.
  if (KJobStartIsCounted()) {
    J->StartCount++;
    KStatDirUpdateStartJobUsage(J);
    KSched.JobStartPerIterationCounter++;
  }

  const knode_t *Master = KJobStartFirstNode(&J->NodeList);
  // Holds the whole array to the partition of the first node, unless the array may span
  // partitions. The index is checked because it is used on KPar.
  if (bmisset(&J->Flags, kjfArrayJob) == TRUE && Master != nullptr &&
      (bmisset(&J->Flags, kjfArrayJobParLock) == TRUE || KSched.ArrayJobParLock == TRUE) &&
      bmisset(&J->Flags, kjfArrayJobParSpan) == FALSE && Master->PtIndex >= 0 &&
      Master->PtIndex <= KMAX_PAR)
    KJobArrayLockToPartition(J, &KPar[Master->PtIndex]);

  int SC = kscNoError;
  bool Started = false;
  // While the preemptees still hold the nodes, the resource manager is not called. SC stays at
  // kscNoError, so KJobStartFailed does not take this for a remote failure.
  if (KSched.GuaranteedPreemption == TRUE && KJobPreemptorIsReadyToStart(J) == FALSE) {
    KPolicyAdjustUsage(J, nullptr, nullptr, klActive, nullptr, kxoALL, 1, nullptr, nullptr);
  } else if (bmisset(&J->IFlags, kjifProlog) == TRUE) {
    // With a prolog pending the job counts as started without a call to the resource manager;
    // KJobStartRecord then checks the prolog.
    Started = true;
  } else {
    Started = (KRMDirJobStart(J, EMsg, &SC) == SUCCESS);
  }
  if (!Started)
    return KJobStartFailed(J, &StartBM, SC, EMsg, SSC);

  // The action of a system job is launched only after its start was accepted. If the launch fails,
  // the completion policy decides whether the start is still recorded.
  if (J->System != nullptr && KSysJobStart(J, nullptr, EMsg) == FAILURE &&
      KJobStartSystemFailed(J) == FAILURE)
    return FAILURE;

  return KJobStartRecord(J, R, NodePar, Record);
}

// Undoes what a failed start has done so far. Without JobStartBM, or without the allocation bit in
// it, the node list stays as it is. With khrNONE no hold is set, which suits callers that have set
// their own. FAILURE is returned only for a null job.
int KJobProcessFailedStart(kjob_t *J, kbitmap_t *JobStartBM, KHoldReasonEnum RIndex,
                           const char *EMsg)
{
  if (J == nullptr)
    return FAILURE;
  if (JobStartBM != nullptr && bmisset(JobStartBM, kjstfNodeAllocation) == TRUE) {
    KNLClear(&J->NodeList);
    // A -1 in the first entry marks the task map as empty while its memory stays in use for the
    // next attempt.
    if (J->TaskMap != nullptr && J->TaskMapSize > 0)
      J->TaskMap[0] = -1;
  }
  // Only a job with a registered lien asks for its removal. If that fails it is logged, and the
  // rest of the processing goes on.
  if (bmisset(&J->IFlags, kjifAMReserved) == TRUE) {
    KLOG(3, fSCHED, klINFO, "Job %s failed to start, removing lien.\n", J->Name);
    KS3CodeDecadeEnum Code = ks3cNONE;
    if (KAMRegisterAction(J, kxoJob, kamactDelete, false, nullptr, nullptr, nullptr, nullptr,
                          &Code) == FAILURE)
      KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "deletion", J->Name, KS3DecadeName(Code), "");
  }
  if (RIndex != khrNONE)
    KJobSetHold(J, khDefer, KSched.DeferTime, RIndex, EMsg);
  return SUCCESS;
}

int KJobSyncStart(const kjob_t *J)
{
  if (J == nullptr || J->Depend == nullptr)
    return FAILURE;
  kjob_t *Master = nullptr;
  // The temporary job bears the name of the real master, so the lookup goes by name. Finding J
  // itself would mean there is no separate master, and starting it would lead back here.
  if (KJobFind(J->Name, &Master, kjsmBasic) == FAILURE || Master == nullptr || Master == J)
    return FAILURE;

  // The temporary job's requirements hold the master's lists, then each slave's in turn.
  int Next = 0;
  // Next runs on across calls. A master with 2 requirements takes lists 0 and 1, and a slave with
  // 1 then takes list 2. Slaves must therefore be visited in the order in which the lists were
  // laid down.
  auto Take = [&](kjob_t *Dst) {
    for (int I = 0; I < KMAX_REQ_PER_JOB && Dst->Req[I] != nullptr; I++, Next++) {
      if (Next >= KMAX_REQ_PER_JOB || J->Req[Next] == nullptr)
        break;
      Dst->Req[I]->NodeList = J->Req[Next]->NodeList;
    }
  };
  Take(Master);
  KJobStart(Master, nullptr, nullptr, "sync job started");

  for (const kdepend_t *D = Master->Depend; D != nullptr; D = D->NextAnd) {
    kjob_t *Slave = nullptr;
    if (D->Value == nullptr || KJobFind(D->Value, &Slave, kjsmBasic) == FAILURE ||
        Slave == nullptr)
      continue;
    bool IsSlave = false;
    // The dependency must be mutual: a job the master names counts as a slave only if it names the
    // master back. Others are skipped without using up any lists.
    for (const kdepend_t *SD = Slave->Depend; SD != nullptr; SD = SD->NextAnd)
      if (SD->Type == kdJobSyncSlave && SD->Value != nullptr && strcmp(SD->Value, J->Name) == 0)
        IsSlave = true;
    if (!IsSlave)
      continue;
    Take(Slave);
    KJobStart(Slave, nullptr, nullptr, "sync job started");
  }
  return SUCCESS;
}

// Index 0 and indexes from Size up are refused, as is a delay of 0. At time 5000 a delay of 60
// sets the date to 5060, replacing an earlier one.
int KQueueApplyGResStartDelay(unsigned long DelayTime, int GRIndex)
{
  if (DelayTime == 0 || GRIndex < 1 || GRIndex >= KGRes.Size || KGRes.GRes == nullptr ||
      KGRes.GRes[GRIndex] == nullptr)
    return FAILURE;
  KGRes.GRes[GRIndex]->StartDelayDate = static_cast<unsigned long>(KSched.Time) + DelayTime;
  knode_t *GN = KSched.GN;
  // The count in ARes of the global node is set to 0 right away, but only where that node has the
  // resource in CRes.
  if (GN != nullptr && KSNLGetIndexCount(&GN->CRes.GenericRes, GRIndex) > 0)
    KSNLSetCount(&GN->ARes.GenericRes, GRIndex, 0);
  return SUCCESS;
}
