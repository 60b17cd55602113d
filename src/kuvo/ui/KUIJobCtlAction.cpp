// Job-control actions: cancellation (with deferred array masters and queued cancels),
// preemption, resume and rerun of completed jobs (include/KUIJobCtl.h).
#include "KUIJobCtl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "KJob.h"
#include "KJobAction.h"
#include "KJobArray.h"
#include "KJobCancel.h"
#include "KJobDup.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobProlog.h"
#include "KJobQueue.h"
#include "KJobRequeue.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMB.h"
#include "KSU.h"
#include "KMessages.h"
#include "KQueueScheduleRJobs.h"
#include "KJobPreempt.h"
#include "KUBitmap.h"
#include "KUISRequest.h"
#include "KUISpoolReply.h"
#include "KUIAuthorize.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

namespace {

// System jobs that may be cancelled while they start or run.
bool KUIJobCtlSysJobCancellable(const kjob_t *J)
{
  const KSystemJobTypeEnum T = J->System->JobType;
  return T == ksjtGeneric || T == ksjtStorage || T == ksjtVMTracking;
}

// Saves what the cancel of J (filed under Name; WasFiled: in the completed-job table before the
// cancel) changed of its record, so that the reply (which waits for the spool writer) tells of a
// cancel that a restart does not undo. The cancel may have ended the record, J then dangling:
// J is read only where a table still files this very record under Name.
void KUIJobCtlSaveCancelled(kjob_t *J, const char *Name, bool WasFiled)
{
  kjob_t *Filed = nullptr;
  if (KJobTableFind(Name, &Filed) == SUCCESS && Filed == J) {
    // A job only the internal queue held is removed in memory at once; its record would
    // say so only at the queue's next pass.
    if (J->State == kjsRemoved || J->State == kjsCompleted)
      KJobWriteCPToFile(J);
    return;
  }
  // Filed in the course of the cancel, the completion path wrote the record as it filed it.
  if (!WasFiled || KCJobTableFind(Name, &Filed) == FAILURE || Filed != J)
    return;
  // A completed job the cancel marked: its record as the completed table's checkpoint pass
  // writes it.
  if (J->MessageBuffer != nullptr)
    KMBPurge(&J->MessageBuffer, nullptr, -1, KSched.Time);
  if (KJobShouldCheckpoint(J) == TRUE)
    KJobWriteCPToFile(J);
}

// The cancellation itself, J known to exist; Counts: the success counts for the request;
// WithStatus: the partial/pending variant of the success line.
void KUIJobCtlCancelNow(kuijobctl_t &C, kjob_t *J, const char *Name, bool Counts, bool WithStatus)
{
  char EMsg[KMAX_LINE] = {};
  KStatusCodeEnum SC = kscNoError;
  char Line[KMAX_LINE * 2];
  const bool WasFiled = bmisset(&J->IFlags, kjifCompletedJob) == TRUE;
  if (KJobCancelWithAuth(C.Auth, J, C.Message.empty() ? nullptr : C.Message.c_str(), FALSE, EMsg,
                         &SC) == SUCCESS) {
    KLOG(3, fUI, klINFO, "job '%s' cancelled by user %s\n", Name, C.Auth);
    KUIJobCtlSaveCancelled(J, Name, WasFiled);
    if (WithStatus && (SC == kscPartial || SC == kscPending))
      snprintf(Line, sizeof(Line), "job '%s' cancelled (%s)\n", Name, EMsg);
    else
      snprintf(Line, sizeof(Line), "job '%s' cancelled\n", Name);
    C.Reply += Line;
    C.Cancelled++;
    if (Counts)
      C.Counted = true;
    return;
  }
  KLOG(3, fUI, klINFO, "cannot cancel job '%s' (%s)\n", Name, EMsg);
  snprintf(Line, sizeof(Line), "ERROR:  cannot cancel job '%s' (%s)\n", Name, EMsg);
  C.Reply += Line;
}

} // namespace

void __KUIJobCtlCancel(kuijobctl_t &C, kjob_t *J)
{
  char Line[KMAX_LINE * 2];
  if (C.Cmd == kjcmForceCancel) {
    KLOG(3, fUI, klINFO, "force-cancel requested for job '%s'\n", J->Name);
    bmset(&J->IFlags, kjifRequestForceCancel);
  }
  if (C.Cmd == kjcmForceCancel || C.Cmd == kjcmCancel)
    bmset(&J->IFlags, kjifUserCanceled);
  if (C.AllJobs && bmisset(&J->IFlags, kjifNoImplicitCancel) == TRUE)
    return;
  if (bmisset(&J->IFlags, kjifIsRsvJob) == TRUE) {
    snprintf(Line, sizeof(Line),
             "cannot cancel rsv job '%s' (try removing reservation associated reservation '%s')\n",
             J->Name, (J->JGroup != nullptr) ? J->JGroup->Name : "");
    C.Reply += Line;
    return;
  }
  const bool Forced = bmisset(&J->IFlags, kjifRequestForceCancel) == TRUE;
  if ((bmisset(&J->Flags, kjfArrayMaster) == TRUE || bmisset(&J->SysFlags, kjfArrayMaster) == TRUE) &&
      !Forced) {
    C.Deferred.push_back(J);
    return;
  }
  if (J->System != nullptr && (J->State == kjsStarting || J->State == kjsRunning) &&
      !KUIJobCtlSysJobCancellable(J)) {
    const KSystemJobTypeEnum T = J->System->JobType;
    if ((T == ksjtOSProvision || T == ksjtOSProvision2 || T == ksjtPowerOff || T == ksjtPowerOn) &&
        Forced) {
      bmset(&J->IFlags, kjifSystemJobFailure);
      bmset(&J->IFlags, kjifWasCanceled);
      snprintf(Line, sizeof(Line), "marking system job '%s' for cancellation\n", J->Name);
    } else {
      snprintf(Line, sizeof(Line), "cannot cancel running system job '%s'\n", J->Name);
    }
    C.Reply += Line;
    return;
  }
  // The record may be gone after the cancellation.
  char Name[KMAX_NAME];
  KUStrCpy(Name, J->Name, sizeof(Name));
  if (C.FollowDep) {
    KJobDestroyAllDependentJobs(J, FALSE);
    if (bmisset(&KSched.Flags, kschedfCancelFailedDependencyJobs) == TRUE)
      J->CompletionCode = 271;
  }
  if (J->SubState == kjsstEpilog) {
    KLOG(3, fUI, klINFO, "job '%s' completed in RM/cancelled by user %s\n", Name, C.Auth);
    return;
  }
  KUIJobCtlCancelNow(C, J, Name, true, true);
}

void __KUIJobCtlCancelDeferred(kuijobctl_t &C)
{
  char Line[KMAX_LINE * 2];
  for (kjob_t *J : C.Deferred) {
    kjob_t *Live = nullptr;
    char Name[KMAX_NAME];
    KUStrCpy(Name, J->Name, sizeof(Name));
    if (KJobFind(Name, &Live, kjsmBasic) != SUCCESS || Live != J)
      continue; // gone with its last member
    bmset(&J->IFlags, kjifWasCanceled);
    if (J->Array != nullptr && !J->Array->IsFinished()) {
      snprintf(Line, sizeof(Line),
               "array master job '%s' will be cleaned up when all subjobs exit\n", Name);
      C.Reply += Line;
      continue;
    }
    KUIJobCtlCancelNow(C, J, Name, false, false);
  }
  C.Deferred.clear();
}

int KUIJobCancelFromQueue(kjob_action_t *JS)
{
  if (JS == nullptr || JS->JE == nullptr)
    return FAILURE;
  // The queued cancel is the request as the client sent it: the main road's handler serves
  // it on a connection of its own, so that every job-list form ("ALL", lists, patterns,
  // constraints), every per-job rights check (as the authenticated requester) and every
  // reply line is the main road's. The request stays the action's.
  ksocket_t *S = nullptr;
  if (KSUCreate(&S) == FAILURE || S == nullptr) {
    KJobActionSay(JS, "ERROR:  cannot cancel jobs (no memory)\n", true);
    return FAILURE;
  }
  S->WireProtocol = kwpS32;
  S->RDE = JS->JE;
  const int RC = KUIJobCtl(S, nullptr, JS->User);
  S->RDE = nullptr;
  const std::string Said = (S->SDE != nullptr && S->SDE->Val != nullptr) ? S->SDE->Val : "";
  KXMLDestroyE(&S->SDE);
  KSUFree(S);
  KUFree(reinterpret_cast<void **>(&S));
  KJobActionSay(JS, Said, RC == FAILURE);
  // The requester learns the outcome once what the cancel handed to the spool writer (the
  // job's record removed, or rewritten) is durable (include/KUISpoolReply.h).
  KUISpoolHoldAction(JS);
  return RC;
}

int __KUIJobPreempt(kjob_t *J, const char *Args, kgcred_t *U, KPreemptPolicyEnum PPolicy,
                    const char *Message, char *Msg)
{
  if (Msg == nullptr)
    return 0;
  Msg[0] = '\0';
  if (J == nullptr) {
    KUStrCpy(Msg, "ERROR:    command failed\n", KMAX_LINE);
    return 0;
  }
  char Name[KMAX_NAME];
  KUStrCpy(Name, J->Name, sizeof(Name));
  // An explicit suspend of a job that cannot be suspended is refused: preemption would fall
  // back to requeue or cancel, which is not what was asked for.
  if (PPolicy == kppSuspend && !bmisset(&J->Flags, kjfSuspendable)) {
    snprintf(Msg, KMAX_LINE, "ERROR:    job %s is not suspendable\n", Name);
    return 0;
  }
  KLOG(3, fUI, klINFO, "preempting job '%s' for %s\n", Name,
       (U != nullptr) ? U->Name : "peer");
  int SC = kscNoError;
  const int RC = KJobPreempt(J, nullptr, nullptr,
                              (Message != nullptr && Message[0] != '\0') ? Message
                                                                               : "admin request",
                                   PPolicy, TRUE, Args, Msg, &SC);
  // Suspended on request, it stays so until a resume request: the scheduler's own pass
  // resumes only the jobs it suspended (KQueueScheduleSJobs).
  if (RC == 1 && PPolicy == kppSuspend && KJobPtrIsValid(J) == TRUE && J->State == kjsSuspended)
    bmset(&J->IFlags, kjifSuspendedOnRequest);
  const char *How = (RC == 1) ? "successfully" : "cannot be";
  // The answer names what was asked: a suspend is reported as one.
  const char *What = (PPolicy == kppSuspend) ? "suspended" : "preempted";
  if (SC == kscPartial && Msg[0] != '\0') {
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "job %s %s %s\n", Name, How, What);
    const size_t Len = strlen(Msg);
    if (Len + 1 < KMAX_LINE)
      KUStrCpy(Msg + Len, Line, static_cast<int>(KMAX_LINE - Len));
  } else if (Msg[0] == '\0') {
    snprintf(Msg, KMAX_LINE, "job %s %s %s\n", Name, How, What);
  }
  return RC;
}

int __KUIJobResume(kjob_t *J, char *Msg)
{
  if (Msg == nullptr)
    return 0;
  Msg[0] = '\0';
  if (J == nullptr) {
    KUStrCpy(Msg, "ERROR:    command failed\n", KMAX_LINE);
    return 0;
  }
  if (J->State == kjsRunning) {
    snprintf(Msg, KMAX_LINE, "cannot resume active job %s \n", J->Name);
    return 0;
  }
  kjob_t *Q[2] = {J, nullptr};
  char Err[KMAX_LINE] = {};
  char *Errs[2] = {Err, nullptr};
  int Resumed = 0;
  char Name[KMAX_NAME];
  KUStrCpy(Name, J->Name, sizeof(Name));
  KQueueScheduleSJobs(Q, &Resumed, Errs);
  snprintf(Msg, KMAX_LINE, "job %s %s resumed %s\n", Name, (Resumed > 0) ? "successfully" : "cannot be",
           Err);
  return (Resumed > 0) ? 1 : 0;
}

int __KUIJobRerun(const char *JobExp, ksocket_t *S, kgcred_t *U, kpsi_t *P)
{
  char Line[KMAX_LINE * 2];
  kjob_t *CJ = nullptr;
  if (JobExp == nullptr || KJobCFind(JobExp, &CJ, kjsmBasic) != SUCCESS || CJ == nullptr) {
    snprintf(Line, sizeof(Line),
             "ERROR:    could not find completed job '%s'.  Only completed jobs can be rerun.\n",
             (JobExp != nullptr) ? JobExp : "");
    KUISAddData(S, Line);
    return FAILURE;
  }
  // A rerun is authorised as the other sub-commands are: job-control administrators or the
  // job's own user.
  char Reason[KMAX_LINE];
  if (KUICheckAuthorization(U, P, CJ, kxoJob, kcsKJobCtl, kjcmRerun, nullptr, Reason,
                            sizeof(Reason)) == FALSE) {
    snprintf(Line, sizeof(Line), "ERROR:  user '%s' cannot access job '%s' - %.*s\n",
             (U != nullptr) ? U->Name : "peer", CJ->Name,
             static_cast<int>(strcspn(Reason, "\n")), Reason); // the reason's own line end cut
    KUISAddData(S, Line);
    return FAILURE;
  }
  const bool VMTracking = CJ->System != nullptr && CJ->System->JobType == ksjtVMTracking;
  if (VMTracking) {
    if (KQueueRestoreCJob(CJ) == FAILURE)
      return FAILURE;
    CJ->CompletionCode = 0;
  } else {
    if (bmisset(&CJ->Flags, kjfRestartable) == FALSE &&
        bmisset(&CJ->SysFlags, kjfRestartable) == FALSE) {
      KUISAddData(S, "ERROR:    job does not have restartable flag\n");
      return FAILURE;
    }
    if (bmisset(&CJ->IFlags, kjifIsArrayJob) == TRUE || bmisset(&CJ->Flags, kjfArrayMaster) == TRUE ||
        bmisset(&CJ->SysFlags, kjfArrayMaster) == TRUE) {
      KUISAddData(S, "ERROR:    cannot rerun job arrays\n");
      return FAILURE;
    }
  }
  const krm_t *R = (CJ->Req[0] != nullptr && CJ->Req[0]->RMIndex >= 0 && CJ->Req[0]->RMIndex < KMAX_RM)
                       ? &KRM[CJ->Req[0]->RMIndex]
                       : nullptr;
  if ((R != nullptr && R->Type == krmtPBS) || VMTracking) {
    char EMsg[KMAX_LINE] = {};
    if (KJobRequeue(CJ, nullptr, "manual requeue", EMsg, nullptr) == FAILURE) {
      snprintf(Line, sizeof(Line),
               "ERROR:    could not requeue completed job '%s', rm failure '%s'\n", CJ->Name, EMsg);
      KUISAddData(S, Line);
      return FAILURE;
    }
  } else {
    char Name[KMAX_NAME];
    KUStrCpy(Name, CJ->Name, sizeof(Name));
    kjob_t *J = nullptr;
    // The completed record keeps its name in the completed table; the new one is live.
    if (KJobCreate(Name, TRUE, &J, nullptr) == FAILURE || J == nullptr ||
        KJobDuplicate(J, CJ, FALSE) == FAILURE) {
      snprintf(Line, sizeof(Line),
               "ERROR:    could not requeue completed job '%s', internal failure\n", Name);
      KUISAddData(S, Line);
      return FAILURE;
    }
    KJobToIdle(J, TRUE, TRUE, FALSE);
    KUFree(reinterpret_cast<void **>(&J->TaskMap));
    J->TaskMapSize = 0;
    J->SubmitRM = KSched.InternalRM;
    for (int I = 0; J->Req[I] != nullptr; I++)
      J->Req[I]->RMIndex = (KSched.InternalRM != nullptr) ? KSched.InternalRM->Index : 0;
  }
  snprintf(Line, sizeof(Line), "requeued completed job '%s'\n", CJ->Name);
  KUISAddData(S, Line);
  return SUCCESS;
}
