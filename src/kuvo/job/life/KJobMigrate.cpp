// Job migration from the internal queue to a workload resource manager and back
// (include/KJobMigrate.h).
#include "KJobMigrate.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "KCRes.h"
#include "KCache.h"
#include "KCred.h"
#include "KID.h"
#include "KJobCancel.h"
#include "KJobArray.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobName.h"
#include "KJobPar.h"
#include "KJobProlog.h"
#include "KJobSetAttr.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KMessages.h"
#include "KNL.h"
#include "KObjectEvent.h"
#include "KRM.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUEnv.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-const.h"
#include "kuvo-global.h"

// The first allocated node of requirement RQ, or null.
static knode_t *__KJMFirstNode(const kreq_t *RQ)
{
  knode_t *N = nullptr;
  if (RQ == nullptr || KNLGetNodeAtIndex(&RQ->NodeList, 0, &N) == FAILURE)
    return nullptr;
  return N;
}

// Requirements follow the job to Dest, except those that belong to a non-compute node's
// manager or that are left to the compute manager that was asked for.
static void __KJMSetReqRMs(kjob_t *J, krm_t *Dest, const krm_t *SpecR)
{
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    kreq_t *RQ = J->Req[I];
    const knode_t *N = __KJMFirstNode(RQ);
    if (N != nullptr && N->RM != nullptr) {
      // A node such as a license or storage one stays with its own manager, whatever the job's
      // destination is.
      if (N->ResourceType != knrtCompute && N->ResourceType != knrtNONE) {
        RQ->RMIndex = N->RM->Index;
        continue;
      }
    } else if (RQ->DRes.Procs == 0 && bmisset(&J->IFlags, kjifDProcsSpecified) == FALSE &&
               Dest == SpecR && bmisset(&Dest->RTypes, krmrtCompute) == TRUE) {
      continue;
    }
    // Only requirements still pointing at a local queue move; one already given to another manager
    // keeps it. The range test guards the index into KRM.
    if (RQ->RMIndex >= 0 && RQ->RMIndex < KMAX_RM &&
        bmisset(&KRM[RQ->RMIndex].IFlags, krmifLocalQueue) == TRUE)
      RQ->RMIndex = Dest->Index;
  }
}

// The migration failed: the job stays, its requirements return to its submit manager and
// repeated failures end in a defer hold.
static int __KJMFail(kjob_t *J, krm_t *Dest, char *EMsg)
{
  // Null is passed for the message because KJobUnMigrate empties the buffer it gets, and the
  // submit error in EMsg is still needed below.
  if (Dest->Type == krmtKuvo)
    KJobUnMigrate(J, TRUE, nullptr, nullptr);
  // Undoes what __KJMSetReqRMs did, so that the next attempt can choose a destination again.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    if (J->Req[I]->RMIndex == Dest->Index && J->SubmitRM != nullptr)
      J->Req[I]->RMIndex = J->SubmitRM->Index;
  J->MigrateBlockReason = kjneRMSubmitFailure;
  const char *Why = (EMsg != nullptr && EMsg[0] != '\0') ? EMsg : "cannot submit job to RM";
  KJobSetText(J, J->MigrateBlockMsg, Why);
  // The kind of failure is read from the wording: "directory" and "group" each go to a field of
  // the manager, and a text with both words sets both.
  if (EMsg != nullptr && strstr(EMsg, "directory") != nullptr)
    Dest->FMapEMsg = EMsg;
  if (EMsg != nullptr && strstr(EMsg, "group") != nullptr)
    Dest->CMapEMsg = EMsg;
  // MigrateCount was raised by KJobMigrate before this attempt. With a DeferStartCount of 3 the
  // third failure gets here; zero turns deferring off.
  if (KSched.DeferStartCount > 0 && J->MigrateCount >= KSched.DeferStartCount) {
    KLOG(1, fSCHED, klALERT,
         "job '%s' deferred after %d failed migration attempts (API failure on last attempt)\n",
         J->Name, J->MigrateCount);
    // In monitor mode, or for a destination of type krmtKuvo, the failure is logged but no hold is
    // set.
    if (KSched.Mode != ksmMonitor && Dest->Type != krmtKuvo)
      KJobSetHold(J, khDefer, KSched.DeferTime, khrAPIFailure, Why);
  }
  return FAILURE;
}

// Root or unknown users migrate only where the destination can run them.
static int __KJMCheckUser(kjob_t *J, krm_t *Dest, char *EMsg, KStatusCodeEnum *SC)
{
  const kgcred_t *U = J->Credential.U;
  // Users with an OID of 1 or more pass at once; below this line the OID is 0 for root or negative
  // for an unknown user.
  if (U == nullptr || U->OID >= 1)
    return SUCCESS;
  const bool RootAllowed = U->OID == 0 && KSched.AllowRootJobs == TRUE;
  // Any one of the three flags on the destination, or its being of type krmtKuvo, lifts the
  // refusal.
  if (!RootAllowed && Dest->Type != krmtKuvo &&
      bmisset(&Dest->Flags, krmfDynamicCred) == FALSE &&
      bmisset(&Dest->Flags, krmfUserSpaceIsSeparate) == FALSE &&
      bmisset(&Dest->Flags, krmfProxyJobSubmission) == FALSE) {
    char Msg[KMAX_LINE];
    if (U->OID != 0)
      snprintf(Msg, sizeof(Msg), "user '%s' does not exist on local system", U->Name);
    else
      snprintf(Msg, sizeof(Msg), "user '%s' not allowed to migrate jobs for submission",
               U->Name);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, Msg, KMAX_LINE);
    if (SC != nullptr)
      *SC = kscNoAuth;
    // The reason stays on the job, so it remains visible after the caller's buffer is gone.
    J->MigrateBlockReason = kjneBadUser;
    J->MigrateBlockCTime = KSched.Time;
    KJobSetText(J, J->MigrateBlockMsg,
             (EMsg != nullptr) ? Msg : "user does not exist on local system");
    return FAILURE;
  }
  // Reached by root or unknown users that were not refused: the first identity manager, if active
  // and able to create credentials, must create the user before the job is submitted.
  if (Dest->Type != krmtKuvo && bmisset(&Dest->Flags, krmfDynamicCred) == TRUE &&
      KID[0].State == krmsActive && KID[0].CredCreateURL != nullptr) {
    char IMsg[KMAX_LINE] = "";
    if (KIDUserCreate(&KID[0], J->Credential.U, J->Credential.G, IMsg) == FAILURE) {
      KLOG(1, fSTRUCT, klERROR, "cannot create user '%s' - %s\n", U->Name, IMsg);
      return FAILURE;
    }
  }
  return SUCCESS;
}

// Dedicated resources of every requirement move from available to dedicated on P.
static void __KJMChargePartition(const kjob_t *J, kpar_t *P)
{
  P->MigrateTime = KSched.Time;
  P->S.ISubmitJC++;
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++) {
    const kreq_t *RQ = J->Req[I];
    // Both calls take the same resources and task count, so what becomes dedicated is what leaves
    // the available amount.
    KCResAdd(&P->DRes, &P->CRes, &RQ->DRes, RQ->TaskCount, FALSE);
    KCResRemove(&P->ARes, &P->CRes, &RQ->DRes, RQ->TaskCount, FALSE);
  }
}

// Chooses the destination, checks the user, submits, and then moves the job's records from the
// local queue to the destination. The submit call may replace *JP, so J is read again after it;
// with DoPurgeSource the job is removed and *JP ends up null.
int KJobMigrate(kjob_t **JP, krm_t *SpecR, bool DoPurgeSource, char *JobID, char *EMsg,
                KStatusCodeEnum *SC)
{
  if (SC != nullptr)
    *SC = kscNoError;
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JP == nullptr || *JP == nullptr || SpecR == nullptr) {
    KLOGEVENT(KWM_INVALID_ARG_VALUE);
    if (EMsg != nullptr)
      KUStrCpy(EMsg, "internal error - invalid parameters", KMAX_LINE);
    return FAILURE;
  }
  kjob_t *J = *JP;
  if (JobID != nullptr)
    JobID[0] = '\0';
  J->MigrateBlockReason = kjneNONE;
  if (bmisset(&J->Flags, kjfSystemJob) == TRUE)
    return SUCCESS;
  // An array master is not submitted itself; the caller gets its own name as the id.
  if (J->Array != nullptr) {
    if (JobID != nullptr)
      KUStrCpy(JobID, J->Name, KMAX_NAME);
    return SUCCESS;
  }
  // Counted before the first step that can fail, so attempts refused for the user also bring the
  // job closer to a defer hold.
  J->MigrateCount++;

  // A workload manager named by the job's template takes the place of SpecR and is remembered
  // there after the lookup. SpecR is still passed to __KJMSetReqRMs, which compares the two.
  krm_t *Dest = SpecR;
  kjtx_t *TX = J->TemplateExtensions;
  if (TX != nullptr && TX->WorkloadRMID != nullptr && TX->WorkloadRMID[0] != '\0') {
    if (TX->WorkloadRM == nullptr)
      KRMFind(TX->WorkloadRMID, &TX->WorkloadRM);
    if (TX->WorkloadRM == nullptr)
      return KUEMsgFail(EMsg, "cannot locate workload RM '%s'", TX->WorkloadRMID);
    KLOG(3, fSTRUCT, klTRACE1, "migrating job %s to workload RM %s(evaluated against compute RM %s)\n",
         J->Name, TX->WorkloadRM->Name, SpecR->Name);
    Dest = TX->WorkloadRM;
  }

  if (__KJMCheckUser(J, Dest, EMsg, SC) == FAILURE)
    return FAILURE;
  __KJMSetReqRMs(J, Dest, SpecR);

  char Name[KMAX_NAME];
  KUStrCpy(Name,
           (bmisset(&J->IFlags, kjifUseDRMJobID) == TRUE && J->DRMJID != nullptr) ? J->DRMJID
                                                                                  : J->Name,
           sizeof(Name));
  if (bmisset(&J->IFlags, kjifUseDRMJobID) == TRUE && J->DRMJID == nullptr)
    Name[0] = '\0'; // the destination names the job

  // Applies when the destination submits as administrator for a different owner. Variables are
  // then resolved with the owner's defaults, so "$HOME/run" becomes a path under the owner's home.
  // If that fails, the directory stays as it was.
  if (bmisset(&Dest->ND.AdminExec, krmJobSubmit) == TRUE && J->Credential.U != nullptr &&
      J->Credential.U->OID != KSched.UID && J->Env.IWD != nullptr &&
      strchr(J->Env.IWD, '$') != nullptr) {
    kuenv_t Env{};
    if (KUEnvSetDefaults(&Env, static_cast<int>(J->Credential.U->OID)) == SUCCESS) {
      char IWD[KMAX_LINE];
      if (KUInsertEnvVar(J->Env.IWD, &Env, IWD) != nullptr)
        KJobSetText(J, J->Env.IWD, IWD);
    }
    KUEnvDestroy(&Env);
  }

  // Keeps the job reachable if the submit call changes or clears *JP.
  kjob_t *Before = J;
  if (KRMDirJobSubmit(nullptr, Dest, JP, nullptr, Name, EMsg, SC) == FAILURE) {
    *JP = Before;
    return __KJMFail(Before, Dest, EMsg);
  }
  if (*JP == nullptr)
    *JP = Before;
  J = *JP;

  // A destination that keeps the job's submission data takes over from the spool record
  // (removed under its old name, before the destination's id renames it); one that keeps none
  // leaves the record as the only full copy, rewritten below to name its destination.
  const bool KeepRecord = KJobCPManagerKeepsNoData(Dest) == TRUE;
  if (!KeepRecord)
    KJobRemoveCP(J);
  char Short[KMAX_NAME] = "";
  // Name is read again after the submit call; if it is empty, the job's own name serves as the id.
  const char *Full = (Name[0] != '\0') ? Name : J->Name;
  KJobGetName(nullptr, Full, Dest, Short, sizeof(Short), kjnShortName);
  KJobSetAttr(J, kjaDRMJID, (void **)Full, kdfString, kSet);
  KJobSetAttr(J, kjaDRM, reinterpret_cast<void **>(Dest), kdfOther, kSet);
  // Written only after both attributes are set, so that the record carries the new id and manager.
  if (KeepRecord && KJobCPIsOnlyCopy(J) == TRUE)
    KJobWriteCPToFile(J);
  if (Dest->Type == krmtKuvo) {
    J->SubState = kjsstMigrated;
    kjob_t *Master = nullptr;
    // A member's new substate concerns its whole array, so the master is looked up by the group's
    // name and updated.
    if (bmisset(&J->Flags, kjfArrayJob) == TRUE && J->JGroup != nullptr &&
        KJobFind(J->JGroup->Name, &Master, kjsmBasic) == SUCCESS)
      KJobArrayUpdate(Master);
  }
  // The job has left the local queue, so its entry there must go as well.
  if (J->SubmitRM != nullptr && bmisset(&J->SubmitRM->IFlags, krmifLocalQueue) == TRUE) {
    KRMDirS3RemoveLocalJob(J->SubmitRM, J->Name);
    if (KSched.JobMigratePolicy == kjmpImmediate)
      KCacheRemoveJob(J->Name);
  }
  if (JobID != nullptr)
    KUStrCpy(JobID, (Short[0] != '\0') ? Short : Full, KMAX_NAME);
  if (Dest->PtIndex > 0 && Dest->PtIndex <= KMAX_PAR)
    __KJMChargePartition(J, &KPar[Dest->PtIndex]);

  // Everything that needs the job is done by now; a purged job skips the narrowing of access, the
  // event and the transition below.
  if (DoPurgeSource) {
    KJobRemove(JP);
    *JP = nullptr;
    return SUCCESS;
  }
  // Leaves the job only partitions of the destination, plus those without a manager. KJobUnMigrate
  // rebuilds this list.
  for (int P = 0; P < KMAX_PAR; P++)
    if (bmisset(&J->PAL, P) == TRUE && KPar[P].RM != nullptr && KPar[P].RM != Dest)
      bmunset(&J->PAL, P);
  KOWriteEvent(J, kxoJob, krelJobMigrate, J->MigrateBlockMsg, nullptr, nullptr);
  // A new job whose first copy is owed gets it whole from its request, after this.
  if (!KJobOwesCopy(J))
    KJobTransition(J, TRUE, FALSE);
  return SUCCESS;
}

// Cancels the job at its destination, makes it idle and queues it internally again. A failing step
// ends the call, with the earlier steps still in effect.
int KJobUnMigrate(kjob_t *J, kbool_t DoClearHolds, char *EMsg, int *SC)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  bmset(&J->IFlags, kjifRequestForceCancel);
  // Only a destination of another type than krmtKuvo needs the cancel; SC is written on this path
  // alone. The cancel comes first, so a job that could not be cancelled is not queued a second
  // time.
  if (J->DestinationRM != nullptr && J->DestinationRM->Type != krmtKuvo) {
    KStatusCodeEnum CSC = kscNoError;
    const int RC = KJobCancel(J, nullptr, TRUE, EMsg, &CSC);
    if (SC != nullptr)
      *SC = CSC;
    if (RC == FAILURE)
      return FAILURE;
  }
  if (KJobToIdle(J, DoClearHolds, TRUE, TRUE) == FAILURE)
    return KUEMsgFail(EMsg, "could not return job to idle state\n");
  // Migration narrowed PAL to the destination's partitions, so it is computed afresh from the
  // job's own and the system's lists.
  KJobGetPAL(J, &J->SpecPAL, &J->SysPAL, &J->PAL);
  KNLClear(&J->NodeList);
  if (J->Req[0] != nullptr)
    KNLClear(&J->Req[0]->NodeList);
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  if (KRMDirS3AddLocalJob(IRM, J->Name) == FAILURE)
    return KUEMsgFail(EMsg, "could not add job to internal queue\n");
  // Pointing the requirements at the internal manager lets __KJMSetReqRMs move them again if that
  // manager is flagged as a local queue.
  for (int I = 0; I < KMAX_REQ_PER_JOB && J->Req[I] != nullptr; I++)
    J->Req[I]->RMIndex = IRM->Index;
  return SUCCESS;
}
