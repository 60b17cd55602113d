// The end of a job (include/KJobProcess.h).
//
// The end event's time is written from localtime_r directly, with strftime only for unusual
// years, zones and offsets.
#include "KJobProcess.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "KAMResponse.h"
#include "KJobAMRegister.h"
#include "KJobArray.h"
#include "KJobAttrText.h"
#include "KJobCancel.h"
#include "KJobEstimate.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobQueue.h"
#include "KJobReport.h"
#include "KJobRequeue.h"
#include "KJobSpool.h"
#include "KJobState.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KLogPublish.h"
#include "KMB.h"
#include "KMessages.h"
#include "KNL.h"
#include "KNodeStatus.h"
#include "KObjectEvent.h"
#include "KCRes.h"
#include "KJobOrder.h"
#include "KRMDir.h"
#include "KRsvDir.h"
#include "KS3.h"
#include "KStatDir.h"
#include "KSysAction.h"
#include "KSysJobRecord.h"
#include "KTrigDir.h"
#include "KUIDir.h"
#include "KUBitmap.h"
#include "KUHash.h"
#include "KULL.h"
#include "KUMem.h"
#include "KUStr.h"
#include "TopoAwareNodeAlloc.h"
#include "kuvo-const.h"
#include "kuvo-global.h"
#include "KVMDir.h"
#include "KVCDir.h"

#define __KJP_NEVER 2140000000L  // "never" for holds and deadlines
#define __KJP_MAX_VARS 64        // rewritten, and exported, variables kept per job end

static bool __KJPEnded(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

// The job of Name in the live table, else the completed table; null when neither has it.
static kjob_t *__KJPFindAny(const char *Name)
{
  kjob_t *J = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return nullptr;
  if (KJobFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr)
    return J;
  if (KJobCFind(Name, &J, kjsmExtended) == SUCCESS && J != nullptr)
    return J;
  return nullptr;
}

// Writes V in Digits decimal digits, zeros first, at P; returns the end.
static char *__KJPDigits(char *P, int V, int Digits)
{
  for (int I = Digits - 1; I >= 0; I--, V /= 10)
    P[I] = static_cast<char>('0' + V % 10);
  return P + Digits;
}

// The completion time as the end events show it: local time, "%FT%T.000%z". Every job end
// has one, so the usual four-digit year is written here directly, in strftime's digits;
// any other goes through strftime.
static void __KJPEventTime(const kjob_t *J, char *Buf, size_t Size)
{
  const time_t T = static_cast<time_t>(J->CompletionTime);
  struct tm TM {};
  Buf[0] = '\0';
  if (localtime_r(&T, &TM) == nullptr)
    return;
  const int Year = TM.tm_year + 1900;
  const long OffMin = ((TM.tm_gmtoff < 0) ? -TM.tm_gmtoff : TM.tm_gmtoff) / 60;
  if (Year < 1000 || Year > 9999 || TM.tm_isdst < 0 || OffMin >= 100 * 60 || Size < 32) {
    strftime(Buf, Size, "%FT%T.000%z", &TM);
    return;
  }
  char *P = __KJPDigits(Buf, Year, 4);
  *P++ = '-';
  P = __KJPDigits(P, TM.tm_mon + 1, 2);
  *P++ = '-';
  P = __KJPDigits(P, TM.tm_mday, 2);
  *P++ = 'T';
  P = __KJPDigits(P, TM.tm_hour, 2);
  *P++ = ':';
  P = __KJPDigits(P, TM.tm_min, 2);
  *P++ = ':';
  P = __KJPDigits(P, TM.tm_sec, 2);
  memcpy(P, ".000", 4);
  P += 4;
  // The offset east of UTC as +hhmm, seconds dropped.
  *P++ = (TM.tm_gmtoff < 0) ? '-' : '+';
  P = __KJPDigits(P, static_cast<int>((OffMin / 60) * 100 + OffMin % 60), 4);
  *P = '\0';
}

// The end event: failed with its return code, or successful.
static void __KJPEndEvent(const kjob_t *J)
{
  char When[64];
  __KJPEventTime(J, When, sizeof(When));
  if (J->CompletionCode != 0) {
    char RC[64];
    snprintf(RC, sizeof(RC), "Return code: %d", J->CompletionCode);
    KLOGPUBLISH(KWM_JOB_END_FAILED, J->Name, When, RC);
  } else {
    KLOGPUBLISH(KWM_JOB_END_SUCCESSFUL, J->Name, When, KLogExtra(J));
  }
}

// The cancel mail: one subject line, then the job's check report.
static void __KJPCancelMail(kjob_t *J)
{
  char Subject[KMAX_LINE];
  snprintf(Subject, sizeof(Subject), "Kuvo job '%s' was canceled", J->Name);
  std::string Body = Subject;
  Body += "\n\n========== output of checkjob ==========\n\n";
  KUIDirCheckJob(J, Body, kptHard, nullptr, nullptr, nullptr, nullptr, nullptr);
  J->SendMail(Subject, Body.c_str(), FALSE);
}

// Registers the job's end (DoEnd) or the deletion of its lien; failures are logged, an end's
// also reported as an administrator event. Never stops the end processing.
static void __KJPRegister(kjob_t *J, bool DoEnd)
{
  char Msg[KMAX_LINE] = "";
  KAMJFActionEnum FA = kamjfaNONE;
  KS3CodeDecadeEnum Code = ks3cNONE;
  if (!DoEnd) {
    if (KAMRegisterAction(J, kxoJob, kamactDelete, true, nullptr, nullptr, &FA, Msg, &Code) ==
        FAILURE)
      KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "deletion", J->Name, "", "");
    return;
  }
  if (KAMRegisterAction(J, kxoJob, kamactEnd, true, nullptr, nullptr, &FA, Msg, &Code) ==
      SUCCESS)
    return;
  const char *Reason = KS3DecadeName(static_cast<int>(Code));
  KLOGEVENT(KWM_UNABLE_TO_REGISTER_JOB_AM, "end", J->Name, Reason, Msg);
  char Event[KMAX_LINE * 2];
  snprintf(Event, sizeof(Event),
           "AMFAILURE:  Unable to register job end with accounting manager for job %s, reason "
           "%s (%s)\n",
           J->Name, Reason, Msg);
  KSysRegEvent(Event, kactNONE, 1);
}

// Accounting of a finished job: a job that never ran, or failed under any policy but "All",
// only has its lien deleted.
static void __KJPChargeCompleted(kjob_t *J)
{
  if (KAM.isDefined() == FALSE || KAM.JobChargePolicy == kamjcpNONE)
    return;
  const bool Delete =
      J->StartTime == 0 || (KAM.JobChargePolicy != kamjcpAll && J->CompletionCode != 0);
  __KJPRegister(J, !Delete);
}

// Accounting of a removed job: one that ran its whole limit is charged; a shorter run only
// under "All".
static void __KJPChargeRemoved(kjob_t *J)
{
  if (KAM.isDefined() == FALSE || KAM.JobChargePolicy == kamjcpNONE)
    return;
  if (J->StartTime == 0) {
    __KJPRegister(J, false);
    return;
  }
  const long Ran = static_cast<long>(J->CompletionTime) - static_cast<long>(J->StartTime);
  __KJPRegister(J, Ran >= J->WCLimit || KAM.JobChargePolicy == kamjcpAll);
}

// A template action job: a failed destroy lets the receiving job ask for another; a
// successful one ends the receiving job.
static void __KJPTemplateAction(kjob_t *J)
{
  const kjtx_t *TX = J->TemplateExtensions;
  if (TX == nullptr || TX->TJobAction == ktjatNONE || TX->JobReceivingAction == nullptr)
    return;
  kjob_t *RJ = nullptr;
  if (KJobFind(TX->JobReceivingAction, &RJ, kjsmBasic) == FAILURE || RJ == nullptr)
    return;
  if (TX->TJobAction != ktjatDestroy)
    return;
  if (J->CompletionCode != 0 || J->CompletionTime == 0) {
    bmunset(&RJ->Flags, kjfDestroyTemplateSubmitted);
    bmunset(&RJ->SpecFlags, kjfDestroyTemplateSubmitted);
    return;
  }
  char Msg[KMAX_LINE];
  snprintf(Msg, sizeof(Msg), "%s ended by destroy action job %s\n", RJ->Name, J->Name);
  bmset(&RJ->IFlags, kjifDestroyByDestroyTemplate);
  KJobCancel(RJ, Msg, FALSE, nullptr, nullptr);
}

// The failure retry: TRUE when the job was requeued and stays live.
static bool __KJPRetry(kjob_t *J)
{
  const int Retries = KSched.JobFailRetryCount;
  if (Retries <= 0 || J->CompletionCode == 0 || bmisset(&J->IFlags, kjifWasCanceled) == TRUE)
    return false;
  if (J->StartCount < Retries) {
    KJobSetState(J, kjsStarting);
    KJobRequeue(J, nullptr, "job failed: retrying", nullptr, nullptr);
    return true;
  }
  if (Retries == 1)
    return false;
  KJobSetState(J, kjsStarting);
  KJobRequeue(J, nullptr, "job failed: retries used up", nullptr, nullptr);
  KJobSetHold(J, khUser, __KJP_NEVER, khrPolicyViolation, "restart count violation");
  if (J->DestinationRM != nullptr && J->DestinationRM->Type == krmtPBS)
    KRMDirJobModify(J, "hold", nullptr, "user", kSet, nullptr, nullptr, nullptr);
  return true;
}

// The final state of a finished job.
static void __KJPFinalCompleted(kjob_t *J)
{
  if (__KJPEnded(J->State))
    return;
  KJobStateEnum S = kjsVacated;
  if (J->State == kjsStarting || J->State == kjsRunning)
    S = kjsCompleted;
  else if (bmisset(&J->Flags, kjfArrayMaster) == TRUE)
    S = (bmisset(&J->IFlags, kjifWasCanceled) == TRUE) ? kjsRemoved : kjsCompleted;
  KJobSetState(J, S);
}

// The final state of a removed job: one that ran counts as vacated.
static void __KJPFinalRemoved(kjob_t *J)
{
  if (J->State == kjsRemoved) {
    if (J->StartTime != 0)
      KJobSetState(J, kjsVacated);
    return;
  }
  if (__KJPEnded(J->State))
    return;
  KJobSetState(J, (J->State == kjsStarting || J->State == kjsRunning) ? kjsVacated : kjsRemoved);
}

static void __KJPBFChunk()
{
  if (KPar[0].BFChunkDuration > 0)
    KPar[0].BFChunkBlockTime = KSched.Time + KPar[0].BFChunkDuration;
}

static void __KJPTriggers(kjob_t *J, KTrigEventTypeEnum EType)
{
  if (J->Triggers == nullptr)
    return;
  const unsigned long When = (J->CompletionTime != 0)
                                 ? J->CompletionTime
                                 : static_cast<unsigned long>(KSched.Time);
  KTrigDirReportEvent(J, J->Name, kxoJob, EType, When, TRUE);
  KTrigDirCheckTriggers(J->Triggers, -1, nullptr);
}

static void __KJPUnregisterTopo(kjob_t *J)
{
  TopoAwareNodeAlloc *TA = GetTopoAwareNodeAlloc(&KPar[0]);
  if (TA != nullptr)
    TA->UnregisterJob(J);
}

// Releases the job's nodes: each expects to be active while other jobs hold it, idle
// otherwise. GiveBack returns a mapped reservation's dedicated resources to the node.
static void __KJPReleaseNodes(kjob_t *J, bool GiveBack, const char *Trace)
{
  const bool RsvMap = GiveBack && bmisset(&J->Flags, kjfRsvMap) == TRUE;
  for (int R = 0; R < KMAX_REQ_PER_JOB && J->Req[R] != nullptr; R++) {
    kreq_t *RQ = J->Req[R];
    knode_t *N = nullptr;
    for (int I = 0; KNLGetNodeAtIndex(&RQ->NodeList, I, &N) == SUCCESS && N != nullptr; I++) {
      if (RsvMap)
        KCResAdd(&N->ARes, &N->CRes, &RQ->DRes, KNLGetTCAtIndex(&RQ->NodeList, I), TRUE);
      KLOG(7, fSTRUCT, klTRACE1, Trace, N->Name, J->Name);
      N->EState = (KNodeCheckAllocation(N) == TRUE) ? knsActive : knsIdle;
      N->SyncDeadLine = (N->State == N->EState)
                            ? static_cast<unsigned long>(__KJP_NEVER)
                            : static_cast<unsigned long>(KSched.Time + KSched.NodeSyncDeadline);
    }
  }
}

// The last step of both processors: into the completed-job table, or freed when refused.
static void __KJPFile(kjob_t **JP)
{
  kjob_t *J = *JP;
  KJobStoreEState(J, J->State);
  KJobCleanup(J);
  // An ended job is submitted nowhere again: what a driver kept for its submission goes.
  KRMDirDropJobFiles(J);
  KJobWriteCPToFile(J);
  kbool_t AlreadyFiled = FALSE;
  if (KQueueAddCJob(J, &AlreadyFiled) == FAILURE && AlreadyFiled == FALSE)
    KJobRemove(JP);
}

int KJobProcessCompleted(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return FAILURE;
  kjob_t *J = *JP;

  if (J->StartTime != 0 && J->StartTime < J->CompletionTime) {
    const long WallTime = static_cast<long>(J->CompletionTime - J->StartTime) - J->SWallTime;
    if (WallTime != J->AWallTime)
      KLOG(7, fSTRUCT, klTRACE1, "job %s setting walltime to %ld from %ld in function %s\n",
           J->Name, WallTime, J->AWallTime, __func__);
    J->AWallTime = WallTime;
    if (J->Req[0] != nullptr && static_cast<long>(J->Req[0]->RMWTime) > J->AWallTime)
      J->AWallTime = static_cast<long>(J->Req[0]->RMWTime);
  }

  KJobProcessTerminated(J, kjsCompleted);
  if (bmisset(&J->IFlags, kjifWasCanceled) == TRUE && bmisset(&J->NotifyBM, kntJobFail) == TRUE)
    __KJPCancelMail(J);
  KJobProcessTVariables(J);
  __KJPChargeCompleted(J);
  __KJPTemplateAction(J);
  if (__KJPRetry(J))
    return SUCCESS;

  __KJPFinalCompleted(J);
  __KJPBFChunk();
  __KJPTriggers(J, (J->CompletionCode != 0) ? ktetFailure : ktetEnd);
  KJobSendFB(J);
  KStatDirUpdateCompletedJobUsage(J, ksmNONE, nullptr);
  KOWriteEvent(J, kxoJob, krelJobComplete, nullptr, nullptr, nullptr);
  __KJPEndEvent(J);
  __KJPUnregisterTopo(J);
  __KJPReleaseNodes(J, true, "node '%s' released from job %s\n");
  __KJPFile(JP);
  return SUCCESS;
}

int KJobProcessRemoved(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return FAILURE;
  kjob_t *J = *JP;

  KJobCopyDataStagingMessagesToComputeJob(J);
  if (bmisset(&J->IFlags, kjifUserCanceled) == FALSE &&
      bmisset(&J->IFlags, kjifWasCanceled) == FALSE)
    __KJPEndEvent(J);
  KJobProcessTerminated(J, kjsRemoved);
  KJobUpdateFailRate(J);
  __KJPChargeRemoved(J);
  __KJPFinalRemoved(J);
  __KJPBFChunk();
  __KJPTriggers(J, ktetFailure);
  KStatDirUpdateRejectedJobUsage(J, nullptr);
  KJobSendFB(J);

  if (bmisset(&J->IFlags, kjifWasCanceled) == TRUE && bmisset(&J->NotifyBM, kntJobFail) == TRUE) {
    KOWriteEvent(J, kxoJob, krelJobCancel, nullptr, nullptr, nullptr);
    KLOGPUBLISH(KWM_JOB_CANCEL, J->Name, "", KLogExtra(J));
    __KJPCancelMail(J);
  }
  if (J->Rsv != nullptr && bmisset(&J->Rsv->Flags, krfSingleUse) == TRUE)
    KRsvDirJobReleaseRsv(J, TRUE, TRUE);
  __KJPUnregisterTopo(J);
  // The trace names the node only: the job's name is not part of this line.
  __KJPReleaseNodes(J, false, "node '%s' released from job\n");
  __KJPFile(JP);
  return SUCCESS;
}

// Counts J into the on-count dependencies of the job that its before-type dependency D names.
static void __KJPCountOn(const kjob_t *J, const kdepend_t *D)
{
  kjob_t *DJ = __KJPFindAny(D->Value);
  if (DJ == nullptr) {
    KLOGEVENT(KWM_JOB_DEPENDENCY_UPDATE, (D->Value != nullptr) ? D->Value : "",
              KDependType[D->Type], J->Name);
    return;
  }
  for (kdepend_t *OD = DJ->Depend; OD != nullptr; OD = OD->NextAnd) {
    if (OD->Type != kdJobOnCount)
      continue;
    if (OD->DepList == nullptr) {
      if (KULLCreate(&OD->DepList) == FAILURE)
        continue;
      char *End = nullptr;
      errno = 0;
      const long long Count = (OD->Value != nullptr) ? strtoll(OD->Value, &End, 10) : 0;
      OD->ICount = (errno == 0 && End != OD->Value && Count > 0 && Count <= INT32_MAX)
                       ? static_cast<int>(Count)
                       : 0;
    }
    if (OD->ICount == 0 && KULLGetCount(OD->DepList) == 0)
      continue; // a count of 0 leaves the dependency alone
    if (KULLCheck(OD->DepList, J->Name, nullptr) == SUCCESS)
      continue;
    if (KULLAdd(&OD->DepList, J->Name, nullptr, nullptr, nullptr) == SUCCESS)
      OD->ICount--;
  }
}

int KJobProcessTerminated(kjob_t *J, KJobStateEnum JState)
{
  if (J == nullptr)
    return FAILURE;
  KSched.EnvChanged = TRUE;
  if (J->Cost == 0.0)
    KJobGetCost(J, FALSE, nullptr);
  KJobUpdateFailRate(J);
  if (bmisset(&J->Flags, kjfArrayJob) == TRUE)
    KJobArrayUpdateJobInfo(J, JState);

  for (const kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    const bool Counts = (D->Type == kdJobBeforeSuccessful && J->CompletionCode == 0) ||
                        (D->Type == kdJobBeforeFailed && J->CompletionCode != 0) ||
                        D->Type == kdJobBeforeAny;
    if (Counts)
      __KJPCountOn(J, D);
  }

  __KJobProcessVMDestroy(J);
  KVCDirGrabVarsInHierarchy(J->ParentVCs, &J->Variables, false);
  if (KSched.EnableHighThroughput == FALSE)
    KJobTransition(J, TRUE, FALSE);
  return SUCCESS;
}

int __KJobProcessVMDestroy(const kjob_t *J)
{
  if (J == nullptr || J->System == nullptr || J->System->JobType != ksjtGeneric ||
      J->TemplateExtensions == nullptr || J->TemplateExtensions->JobReceivingAction == nullptr ||
      J->TemplateExtensions->TJobAction != ktjatDestroy)
    return SUCCESS;
  kjob_t *RJ = nullptr;
  if (KJobFind(J->TemplateExtensions->JobReceivingAction, &RJ, kjsmBasic) == FAILURE ||
      RJ == nullptr || RJ->System == nullptr || RJ->System->VM.empty())
    return SUCCESS;
  kvm_t *V = nullptr;
  KVMDirFind(RJ->System->VM.c_str(), &V);
  bmunset(&RJ->Flags, kjfDestroyTemplateSubmitted);
  bmunset(&RJ->SpecFlags, kjfDestroyTemplateSubmitted);
  if (V == nullptr)
    return FAILURE;
  bmunset(&V->Flags, kvmfDestroyed);
  bmunset(&V->Flags, kvmfDestroyPending);
  bmunset(&V->Flags, kvmfDestroySubmitted);
  return SUCCESS;
}

int KJobCopyDataStagingMessagesToComputeJob(const kjob_t *J)
{
  if (J == nullptr || bmisset(&J->IFlags, kjifDataStagingSysJob) == FALSE ||
      J->System == nullptr || J->MessageBuffer == nullptr || J->ParentVCs == nullptr)
    return FAILURE;
  ktrig_t *T = nullptr;
  if (KSysJobGetGenericTrigger(J, &T) == FAILURE || T == nullptr ||
      bmisset(&T->SFlags, ktfAttachError) == FALSE)
    return FAILURE;
  kln_t *First = nullptr;
  if (KULLIterate(J->ParentVCs, &First) == FAILURE || First == nullptr || First->Ptr == nullptr)
    return FAILURE;
  const kvc_t *VC = static_cast<const kvc_t *>(First->Ptr);
  for (kln_t *L = nullptr; KULLIterate(VC->Jobs, &L) == SUCCESS && L != nullptr;) {
    kjob_t *Member = static_cast<kjob_t *>(L->Ptr);
    if (Member == nullptr || bmisset(&Member->IFlags, kjifDataStagingSysJob) == TRUE)
      continue;
    KLOG(7, fSTRUCT, klTRACE1, "copying messages from job %s to job %s\n", J->Name,
         Member->Name);
    return KMBCopyAll(&Member->MessageBuffer, J->MessageBuffer);
  }
  return FAILURE;
}

// -- job variables at job end

// One entry to store after the walk: a name, its new value and its attributes.
struct __kjpvar_t {
  std::string Name, Value;
  kbitmap_t BM;
};

// The decimal number of Text plus one; 1 for no text or no number.
static std::string __KJPIncr(const char *Text)
{
  long long V = 0;
  if (Text != nullptr && Text[0] != '\0') {
    char *End = nullptr;
    errno = 0;
    V = strtoll(Text, &End, 10);
    if (errno != 0 || End == Text)
      V = 0;
  }
  if (V == INT64_MAX)
    V--;
  return std::to_string(V + 1);
}

// Stores the entries in table HT, replacing entries of the same name.
static void __KJPStoreVars(khash_t *HT, std::vector<__kjpvar_t> &Vars)
{
  for (__kjpvar_t &V : Vars) {
    char *Copy = nullptr;
    if (KUStrDup(&Copy, V.Value.c_str()) == FAILURE)
      continue;
    KUHTRemove(HT, V.Name.c_str(), KUFree);
    if (KUHTAdd(HT, V.Name.c_str(), Copy, &V.BM, KUFree) == FAILURE)
      KUFree(&Copy);
  }
}

int KJobProcessTVariables(kjob_t *J)
{
  if (J == nullptr || KUHTIsEmpty(&J->Variables) == TRUE)
    return SUCCESS;

  kjob_t *Master = nullptr;
  if (J->JGroup != nullptr)
    Master = __KJPFindAny(J->JGroup->Name);
  if (Master == J)
    Master = nullptr;
  const bool Ended = __KJPEnded(J->State);

  std::vector<__kjpvar_t> Kept, Exported;
  khashiter_t Iter;
  KUHTIterInit(&Iter);
  char *Name = nullptr;
  void *Obj = nullptr;
  kbitmap_t BM;
  while (KUHTIterate(&J->Variables, &Name, &Obj, &BM, &Iter) == SUCCESS) {
    const char *Cur = static_cast<const char *>(Obj);
    bool Export = bmisset(&BM, ktvaExport) == TRUE;
    bool Special = false, HasNew = false;
    std::string New;

    if (bmisset(&BM, ktvaIncr) == TRUE) {
      New = __KJPIncr(Cur);
      HasNew = true;
    } else if (Ended && strcasecmp(Name, "ccode") == 0) {
      New = std::to_string(J->CompletionCode);
      HasNew = Special = Export = true;
    } else if (Ended && strcmp(Name, "HOSTLIST") == 0) {
      if (KJobAToString(J, kjaAllocNodeList, New) == SUCCESS && !New.empty()) {
        HasNew = Special = Export = true;
      }
    }
    if (HasNew) {
      if (Kept.size() < __KJP_MAX_VARS)
        Kept.push_back({Name, New, BM});
      KJobWriteVarStats(J, kSet, Name, New.c_str(), nullptr);
    }

    if (!Export || bmisset(&BM, ktvaNoExport) == TRUE || Master == nullptr)
      continue;
    __kjpvar_t E{Name, HasNew ? New : std::string((Cur != nullptr) ? Cur : ""), kbitmap_t{}};
    void *MObj = nullptr;
    if (bmisset(&BM, ktvaExport) == TRUE && bmisset(&BM, ktvaIncr) == TRUE &&
        KUHTGet(&Master->Variables, Name, &MObj, nullptr) == SUCCESS) {
      E.Value = __KJPIncr(static_cast<const char *>(MObj));
      bmset(&E.BM, ktvaExport);
    } else if (Special) {
      bmset(&E.BM, ktvaNoExport);
    } else {
      bmset(&E.BM, ktvaExport);
    }
    KJobWriteVarStats(Master, kSet, E.Name.c_str(), E.Value.c_str(), nullptr);
    if (Exported.size() < __KJP_MAX_VARS)
      Exported.push_back(std::move(E));
  }

  __KJPStoreVars(&J->Variables, Kept);
  if (Master != nullptr)
    __KJPStoreVars(&Master->Variables, Exported);
  KJobWriteCPToFile(J);
  if (Master != nullptr)
    KJobWriteCPToFile(Master);
  return SUCCESS;
}

// -- migration failures

int KJobProcessMigrateFailure(kjob_t *J, krm_t *R, char *EMsg, KStatusCodeEnum SC)
{
  if (J == nullptr || R == nullptr || EMsg == nullptr)
    return FAILURE;

  if (SC == kscNoError) {
    knode_t *N = nullptr;
    if (J->Req[0] == nullptr || KNLGetNodeAtIndex(&J->Req[0]->NodeList, 0, &N) == FAILURE ||
        N == nullptr) {
      snprintf(EMsg, KMAX_LINE, "job %s has no requested node list", J->Name);
    } else if (N->RM != nullptr && N->RM->FuncURL[krmJobSubmit].empty()) {
      snprintf(EMsg, KMAX_LINE, "no 'submit' method specified within RM %s for node %s",
               N->RM->Name, N->Name);
    }
  }

  if (SC != kscNoError && SC != kscPartial) {
    KLOGEVENT(KWM_MIGRATE_JOB, J->Name, R->Name, EMsg);
    char Line[KMAX_LINE];
    snprintf(Line, sizeof(Line), "cannot migrate job to RM %s - %s", R->Name, EMsg);
    KMBAdd(&J->MessageBuffer, Line, nullptr, kmbtOther, KSched.Time + 86400, 0, nullptr);
  }

  const bool Bar = SC == kscBadParam || SC == kscNoAuth || SC == kscPartial ||
                   (SC == kscRemoteFailure && KSched.RemoteFailTransient == FALSE);
  if (Bar && R->PtIndex > 0 && R->PtIndex <= KMAX_PAR)
    KJobDisableParAccess(J, &KPar[R->PtIndex]);
  return SUCCESS;
}
