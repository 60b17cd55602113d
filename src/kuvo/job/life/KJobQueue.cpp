// The completed-job table's moves and purge, and the active-job removal (include/KJobQueue.h).
#include "KJobQueue.h"

#include <cctype>

#include "KCache.h"
#include "KDocDir.h"
#include "KJobArray.h"
#include "KJobCL.h"
#include "KJobLife.h"
#include "KJobSpool.h"
#include "KJobTable.h"
#include "KJobTrans.h"
#include "KLog.h"
#include "KOTransition.h"
#include "KSchedAQ.h"
#include "KSchedStats.h"
#include "KSysJobRecord.h"
#include "KUBitmap.h"
#include "KUDirective.h"
#include "KUHash.h"
#include "KUMem.h"
#include "KUTime.h"
#include "kuvo-global.h"

#define __KJQ_NO_ID_LIMIT 2147483647 // MAXRECORDEDCJOBID default: no ceiling

// What only a queued or running job needs goes as the job is filed completed: the credential
// list the access checks of scheduling compare (some ten blocks per job). Nothing shows,
// stores or counts it; a record that leaves the completed table gets it again
// (KJobRebuildCLIfCompacted). The blocks lie among the job's others, so they seldom free a
// whole page: the jobs made while the completed ones are kept take their room.
static void __KJQCompact(kjob_t *CJ)
{
  KJobACLListFree(&CJ->Credential.CL);
}

// A record the tables may hold: a name that begins with a printable character.
static bool __KJQValid(const kjob_t *J)
{
  return J != nullptr && isprint(static_cast<unsigned char>(J->Name[0])) != 0;
}

int KQueueAddCJob(kjob_t *CJ, kbool_t *AlreadyFiled)
{
  if (AlreadyFiled != nullptr)
    *AlreadyFiled = FALSE;
  if (!__KJQValid(CJ))
    return FAILURE;

  int ID = 0;
  // 0 or less is a scheduler record without its defaults: no ceiling either.
  if (KSched.MaxRecordedCJobID > 0 && KSched.MaxRecordedCJobID != __KJQ_NO_ID_LIMIT &&
      KUGetJobIDFromJobName(CJ->Name, &ID) == SUCCESS && ID > KSched.MaxRecordedCJobID) {
    KLOG(7, fSTRUCT, klTRACE1,
         "job '%s' not added to completed job table due to MAXRECORDEDCJOBID limit %d\n",
         CJ->Name, KSched.MaxRecordedCJobID);
    return FAILURE;
  }

  kjob_t *Filed = nullptr;
  if (KCJobTableFind(CJ->Name, &Filed) == SUCCESS) {
    if (Filed == CJ) {
      if (AlreadyFiled != nullptr)
        *AlreadyFiled = TRUE;
      KLOG(3, fSTRUCT, klWARNING,
           "trying to add previously added job '%s' to completed job table\n", CJ->Name);
    } else {
      KLOG(3, fSTRUCT, klWARNING,
           "trying to add a job with the same name as job '%s' to completed job table.\n",
           CJ->Name);
    }
    return FAILURE;
  }

  // Only the entry holding this record leaves the live table: a different live job of the
  // same name keeps its place.
  kjob_t *Live = nullptr;
  if (KJobTableFind(CJ->Name, &Live) == SUCCESS && Live == CJ) {
    KJobTableRemove(CJ->Name);
  } else {
    KLOG(7, fSTRUCT, klTRACE1,
         "job '%s' was not removed from regular job table (when attempting to move it to the "
         "completed job table)\n",
         CJ->Name);
  }
  if (CJ->DRMJID != nullptr && CJ->DRMJID[0] != '\0') {
    kjob_t *ByID = nullptr;
    if (KJobDRMJIDTableFind(CJ->DRMJID, &ByID) == SUCCESS && ByID == CJ)
      KJobDRMJIDTableRemove(CJ->DRMJID);
  }

  if (KCJobTableInsert(CJ->Name, CJ) == FAILURE)
    return FAILURE; // out of memory: the record is the caller's again
  if (CJ->CompletionTime == 0)
    CJ->CompletionTime = static_cast<unsigned long>(KSched.Time);
  KLOG(7, fSTRUCT, klTRACE1, "added completed job '%s'\n", CJ->Name);
  bmset(&CJ->IFlags, kjifCompletedJob);
  __KJQCompact(CJ);
  if (KLOGON(7, fSTRUCT)) {
    char TString[KMAX_NAME] = "";
    const long CTime = static_cast<long>(CJ->CompletionTime);
    KUSNCTime(&CTime, TString);
    KLOG(7, fSTRUCT, klTRACE1, "added completed job '%s', Job Completion Time %s\n", CJ->Name,
         TString);
  }

  KDocDirJobForceToPellune(CJ);
  KJobTransition(CJ, FALSE, FALSE);
  return SUCCESS;
}

int KQueueRestoreCJob(kjob_t *CJ)
{
  if (!__KJQValid(CJ))
    return FAILURE;

  kjob_t *Live = nullptr;
  if (KJobTableFind(CJ->Name, &Live) == SUCCESS) {
    if (Live == CJ)
      KLOG(3, fSTRUCT, klWARNING,
           "trying to add previously added job '%s' to regular job table\n", CJ->Name);
    return FAILURE;
  }

  kjob_t *Done = nullptr;
  if (KCJobTableFind(CJ->Name, &Done) == SUCCESS && Done == CJ) {
    KCJobTableRemove(CJ->Name);
  } else {
    KLOG(7, fSTRUCT, klTRACE1,
         "job '%s' was not removed from completed job table (when attempting to move it to "
         "the regular job table)\n",
         CJ->Name);
  }
  if (CJ->DRMJID != nullptr && CJ->DRMJID[0] != '\0') {
    kjob_t *ByID = nullptr;
    if (KJobDRMJIDTableFind(CJ->DRMJID, &ByID) == SUCCESS && ByID == CJ)
      KJobDRMJIDTableRemove(CJ->DRMJID);
  }

  if (KJobTableInsert(CJ->Name, CJ) == FAILURE) {
    // Neither table holds it now: file it back where it was rather than lose it.
    KCJobTableInsert(CJ->Name, CJ);
    return FAILURE;
  }
  if (CJ->CompletionTime == 0)
    CJ->CompletionTime = static_cast<unsigned long>(KSched.Time);
  KJobRebuildCLIfCompacted(CJ);
  KJobWriteCPToFile(CJ);
  KLOG(7, fSTRUCT, klTRACE1, "restored completed job '%s' to regular job\n", CJ->Name);
  KJobTransition(CJ, FALSE, FALSE);
  return SUCCESS;
}

// Whether the completed job CJ may be freed in this pass.
static bool __KJQIsDue(const kjob_t *CJ, kbool_t Prune, long Now)
{
  if (Prune == TRUE) {
    if (CJ->State == kjsRemoved)
      return CJ->StartTime == 0;
    return CJ->StartTime != 0;
  }
  return Now >= static_cast<long>(CJ->CompletionTime) + KSched.JobCPurgeTime;
}

// Frees completed job CJ: tells the object cache and the PBS manager first, then destroys it.
static void __KJQPurge(kjob_t *CJ)
{
  if (KLOGON(7, fSTRUCT)) {
    char TString[KMAX_NAME] = "";
    KULToDString(static_cast<long>(CJ->CompletionTime), TString);
    KLOG(7, fSTRUCT, klTRACE1,
         "removing used memory for completed job '%s', job completion time %s", CJ->Name,
         TString);
  }
  krm_t *R = CJ->DestinationRM;
  if (R != nullptr && R->Type == krmtPBS && CJ->RMCompletionTime > R->LastCPCompletedJobTime)
    R->LastCPCompletedJobTime = CJ->RMCompletionTime;
  if (CJ->System != nullptr)
    KJobFreeSystemStruct(CJ);
  KCacheRemoveJob(CJ->Name);
  // Its spool record goes with it: KJobDestroy takes the file only of a job still filed, and
  // the job leaves the table first; so does the drop record that follows any copy of it still
  // queued for the cache (one of its last changes, the cache thread behind): the removal above
  // came before that copy, which would keep the purged job cached until the next prune.
  if (KSched.Shutdown == FALSE) {
    KJobRemoveCP(CJ);
    KOTransitionDropJob(CJ->Name);
  }
  KCJobTableRemove(CJ->Name);
  KJobDestroy(&CJ);
}

int KQueueUpdateCJobs(kbool_t PruneZeroWalltimeJobs)
{
  const bool FreeSubmit = bmisset(&KSched.Flags, kschedfFreeCompletedJobSubmitString) == TRUE;
  const long Now = KSched.Time;

  long Purged = 0;
  // The iterator moves past an entry before that entry may be erased.
  for (auto It = KCJobHT.begin(); It != KCJobHT.end();) {
    kjob_t *CJ = It->second;
    ++It;
    if (!__KJQValid(CJ))
      continue;
    if (FreeSubmit && CJ->RMSubmitString != nullptr)
      KJobSetText(CJ, CJ->RMSubmitString, nullptr);
    // Both may write live jobs (an array's master, jobs that depend on the one purged): the
    // prints the iteration's end kept no longer stand for them.
    if (CJ->Array != nullptr || bmisset(&CJ->Flags, kjfArrayMaster) == TRUE) {
      KJobTransitionWindowBreak();
      KJobArrayUpdate(CJ);
    }
    if (!__KJQIsDue(CJ, PruneZeroWalltimeJobs, Now))
      continue;
    if (CJ->CompletionCode != 0 && bmisset(&CJ->Flags, kjfPurgeOnSuccessOnly) == TRUE)
      continue;
    KJobTransitionWindowBreak();
    __KJQPurge(CJ);
    Purged++;
  }
  // A purge of many jobs frees their records and cached copies at once.
  if (Purged > 0)
    KUMemTrimAfter(Purged);
  return SUCCESS;
}

int KQueueRemoveAJob(const kjob_t *J, int Mode)
{
  if (J == nullptr)
    return FAILURE;
  if (Mode != 3 /* kstForce */ && J->State != kjsStarting && J->State != kjsRunning)
    return SUCCESS;
  if (KLOGON(8, fSTRUCT))
    KAQDump();
  // Only a job that was filed counts out, so a second removal cannot count it twice.
  if (KUHTRemove(&KAQ, J->Name, nullptr) == SUCCESS && KStat.ActiveJobs > 0 &&
      bmisset(&J->IFlags, kjifIsTemplate) == FALSE)
    KStat.ActiveJobs--;
  if (KLOGON(8, fSTRUCT))
    KAQDump();
  return SUCCESS;
}
