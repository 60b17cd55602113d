// Array registration, dependent jobs and status export (include/KJobArray.h).
#include "KJobArray.h"

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "KCPSpoolPending.h"
#include "KJobCancel.h"
#include "KJobDup.h"
#include "KJobEnv.h"
#include "KJobFind.h"
#include "KJobLife.h"
#include "KJobObjPending.h"
#include "KJobQueue.h"
#include "KJobRunPending.h"
#include "KJobStatus.h"
#include "KJobSetAttr.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KRMDir.h"
#include "KSysJobPending.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

#define KJOBARRAY_DEPEND_CC 271 // completion code of a job cancelled for a failed dependency

static bool __KJobArrayEnded(KJobStateEnum S)
{
  return S == kjsRemoved || S == kjsCompleted || S == kjsVacated;
}

static bool __KJobArrayActive(KJobStateEnum S)
{
  return S == kjsStarting || S == kjsRunning;
}

// The array predicates of the job life cycle, in their least form: an array is finished
// when it has members and every one has ended, blocked when no member is active or waiting
// to run.
bool kjarray_t::IsFinished() const
{
  if (Members.empty())
    return false;
  for (const auto &[Index, M] : Members)
    if (!__KJobArrayEnded(M.State))
      return false;
  return true;
}

bool kjarray_t::IsBlocked() const
{
  for (const auto &[Index, M] : Members)
    if (__KJobArrayActive(M.State) || M.State == kjsIdle)
      return false;
  return true;
}

// -- array registration

// Records sub-job J as member Index of array A (a new member raises Count).
static void __KJobArraySetMember(kjarray_t *A, int Index, const kjob_t *J)
{
  auto It = A->Members.find(Index);
  if (It != A->Members.end()) {
    It->second.Name = J->Name;
    It->second.State = J->State;
    return;
  }
  A->Members[Index] = kjsubjob_t{J->Name, J->State};
  A->Count++;
}

static void __KJobArrayMarkMember(kjob_t *J)
{
  bmset(&J->IFlags, kjifIsArrayJob);
  bmset(&J->Flags, kjfArrayJob);
  bmset(&J->SpecFlags, kjfArrayJob);
}

// Makes the array master MName for sub-job J (index Index) in the live table; null when it
// cannot be made.
static kjob_t *__KJobArrayMakeMaster(kjob_t *J, const char *MName, int Index)
{
  kjob_t *M = nullptr;
  if (KJobCreate(MName, TRUE, &M, nullptr) == FAILURE || M == nullptr)
    return nullptr;
  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  KRMDirJobPreLoad(M, MName, IRM);
  if (bmisset(&M->IFlags, kjifWasLoadedFromCP) == FALSE) {
    bmset(&M->Flags, kjfArrayJob);
    bmset(&M->SpecFlags, kjfArrayJob);
    KJobDuplicate(M, J, FALSE); // keeps M's name: M is marked as an array job first
    // The copy brought J's flags, which do not yet mark an array job: M stays one.
    bmset(&M->Flags, kjfArrayJob);
    bmset(&M->SpecFlags, kjfArrayJob);
    KJGroupInit(J, MName, Index, M);
    kjarray_t *A = new (std::nothrow) kjarray_t{};
    if (A != nullptr) {
      KUStrCpy(A->Name, MName, sizeof(A->Name));
      __KJobArraySetMember(A, Index, J);
      delete M->Array;
      M->Array = A;
    }
    KJobDependDestroy(M);
    M->Hold = J->Hold;
  }
  return M;
}

void kjob_t::VerifyRavlenArrayStatus()
{
  kjob_t *J = this;
  if (J->SubmitRM == nullptr || J->SubmitRM != J->DestinationRM || J->SubmitRM->Type != krmtPBS)
    return;
  char MName[KMAX_NAME] = "";
  int Index = 0;
  if (KJobIDGetRavlenArrayMasterName(J->Name, MName, &Index) == FAILURE)
    return;

  kjob_t *M = nullptr;
  if (KJobFind(MName, &M, kjsmBasic) == FAILURE)
    KJobCFind(MName, &M, kjsmBasic);
  if (M == J)
    return; // never its own master
  if (M != nullptr && M->Array != nullptr) {
    __KJobArraySetMember(M->Array, Index, J);
    __KJobArrayMarkMember(J);
    KJGroupInit(J, MName, Index, M);
    return;
  }
  if (M != nullptr)
    KJobDestroy(&M); // a master without array data is made anew

  M = __KJobArrayMakeMaster(J, MName, Index);
  if (M == nullptr)
    return;

  krm_t *IRM = nullptr;
  KRMDirGetInternal(&IRM);
  KUFree(&M->Env.Output);
  KUFree(&M->Env.Error);
  M->SubmitRM = IRM;
  KUStrDup(&M->SRMJID, M->Name);
  M->DestinationRM = nullptr;
  KUFree(&M->DRMJID);
  bmset(&M->Flags, kjfArrayMaster);
  bmset(&M->SpecFlags, kjfArrayMaster);
  __KJobArrayMarkMember(J);

  if (__KJobArrayEnded(M->State))
    KQueueAddCJob(M);
  else
    KS3AddLocalJob(IRM, M->Name);
  std::string GJID = M->Name;
  KJobSetAttr(M, kjaGJID, reinterpret_cast<void **>(GJID.data()), kdfString, kSet);
  KJobSetAttr(M, kjaStdOut, nullptr, kdfString, kSet);
  KJobSetAttr(M, kjaStdErr, nullptr, kdfString, kSet);
  KJobTransition(M, FALSE, FALSE);
}

// -- dependent jobs

static void __KJobArrayDestroyDependents(kjob_t *J, kbool_t IsTemplateDependency,
                                         std::unordered_set<const kjob_t *> &Seen)
{
  for (kdepend_t *D = J->Depend; D != nullptr; D = D->NextAnd) {
    kjob_t *DJ = nullptr;
    if (D->Value == nullptr || KJobFind(D->Value, &DJ, kjsmBasic) == FAILURE || DJ == nullptr)
      continue;
    if (IsTemplateDependency == TRUE &&
        bmisset(&DJ->IFlags, kjifCreatedByTemplateDepend) == FALSE)
      continue;
    if (!Seen.insert(DJ).second)
      continue; // already handled: a cycle ends here
    __KJobArrayDestroyDependents(DJ, IsTemplateDependency, Seen);
    if (bmisset(&KSched.Flags, kschedfCancelFailedDependencyJobs) == TRUE)
      DJ->CompletionCode = KJOBARRAY_DEPEND_CC;
    KJobCancel(DJ, "Canceling dependent job", FALSE, nullptr, nullptr);
  }
}

void KJobDestroyAllDependentJobs(kjob_t *J, kbool_t IsTemplateDependency)
{
  if (J == nullptr)
    return;
  std::unordered_set<const kjob_t *> Seen{J};
  __KJobArrayDestroyDependents(J, IsTemplateDependency, Seen);
}

// -- submission from a job description

int KJobSubmitFromJSpec(kjob_t *JSpec, kjob_t **JP, char *Msg)
{
  if (JP != nullptr)
    *JP = nullptr;
  if (Msg != nullptr)
    Msg[0] = '\0';
  if (JSpec == nullptr) {
    KUEMsg(Msg, "internal error\n");
    return FAILURE;
  }
  kxml_t *JE = nullptr;
  if (KS3JobToXML(JSpec, &JE, nullptr, TRUE) == FAILURE || JE == nullptr)
    return FAILURE;
  std::string Text;
  if (KXMLToKString(JE, Text, nullptr, TRUE, FALSE) == FAILURE) {
    KXMLDestroyE(&JE);
    KUEMsg(Msg, "could not convert to XML\n");
    return FAILURE;
  }
  KXMLDestroyE(&JE);

  KRMDirAddInternal(nullptr);
  kjob_t *NewJ = nullptr;
  const int RC = KS3JobSubmit(Text.c_str(), nullptr, &NewJ, Msg);
  if (RC == SUCCESS && NewJ != nullptr) {
    KJobDuplicate(NewJ, JSpec, TRUE);
    if (JP != nullptr)
      *JP = NewJ;
  }
  return RC;
}

// -- queue status export

static KJobStateTypeEnum __KJobArrayQueueStatus(const kjob_t *J)
{
  if (bmisset(&J->Flags, kjfArrayMaster) == TRUE && J->Array != nullptr) {
    if (J->Array->IsFinished())
      return kjstNONE;
    for (const auto &[Index, M] : J->Array->Members)
      if (__KJobArrayActive(M.State))
        return kjstActive;
    return J->Array->IsBlocked() ? kjstBlocked : kjstEligible;
  }
  if (__KJobArrayEnded(J->State))
    return kjstNONE;
  if (__KJobArrayActive(J->State))
    return kjstActive;
  if (bmisset(&J->IFlags, kjifIsEligible) == TRUE && KJobIsBlocked(J) == FALSE)
    return kjstEligible;
  return kjstBlocked;
}

int KJobCheckLastQueueStatus(kjob_t *J)
{
  if (J == nullptr)
    return SUCCESS;
  const KJobStateTypeEnum Now = __KJobArrayQueueStatus(J);
  if (J->LastQueueStatus == kjstNONE || J->LastQueueStatus != Now) {
    KJobForceToPellune(J);
    J->LastQueueStatus = Now;
  }
  return SUCCESS;
}

int KJobSendJobsToPellune()
{
  KLOG(3, fSTRUCT, klTRACE1, "%s()\n", __func__);
  std::vector<kjob_t *> Flagged;
  job_iter It;
  KJobIterInit(&It);
  for (kjob_t *J = nullptr; KJobTableIterate(&It, &J) == SUCCESS;)
    if (KJobPtrIsValid(J) == TRUE && bmisset(&J->IFlags, kjifSendToPellune) == TRUE)
      Flagged.push_back(J);
  for (kjob_t *J : Flagged)
    KJobForceToPellune(J);
  return SUCCESS;
}
