// Stand-ins for the job model, the resource-manager layer, the internal queue, the server's
// job-action queue and the SQL store (include/KCPSpoolPending.h).
#include "KCPSpoolPending.h"

#include <cstdio>
#include <cstring>

#include "KCPJournal.h"
#include "KCPSpool.h"
#include "KFU.h"
#include "KSysDir.h"
#include "KJob.h"
#include "KJobDir.h"
#include "KRMDir.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// The internal queue's local job table is still to come.
int KS3AddLocalJob(krm_t *R, const char *JobID)
{
  return (R != nullptr && JobID != nullptr && JobID[0] != '\0') ? SUCCESS : FAILURE;
}

// The internal queue's local job table is still to come: nothing to take out.
int KS3RemoveLocalJob(krm_t *R, const char *JobID)
{
  return (R != nullptr && JobID != nullptr && JobID[0] != '\0') ? SUCCESS : FAILURE;
}

// The job-submission handler is still to come: each submission makes the job record of its
// number; cancellations are dropped.
int KS3ProcessSubmitQueue()
{
  kjob_action_t *JA = nullptr;
  while (KSysDirDequeueJobAction(&JA) == SUCCESS) {
    if (JA->Action == kjcmSubmit) {
      char Name[KMAX_NAME];
      snprintf(Name, sizeof(Name), "%d", JA->ID);
      kjob_t *J = nullptr;
      if (KJobDirCreate(Name, TRUE, &J, nullptr) == SUCCESS)
        J->State = kjsIdle;
    }
    KJobActionDestroy(&JA);
  }
  KCPSubmitJournalClear();
  return SUCCESS;
}

void KCPSpoolPendingReset()
{
  // Every job of the job library's tables goes; a fresh iterator after each removal.
  job_iter Iter;
  kjob_t *J = nullptr;
  while (KJobDirIterInit(&Iter) == SUCCESS && KJobDirTableIterate(&Iter, &J) == SUCCESS)
    if (KJobDirRemove(&J) == FAILURE)
      break;
  while (KJobDirCIterInit(&Iter) == SUCCESS && KJobDirCTableIterate(&Iter, &J) == SUCCESS)
    if (KJobDirDestroy(&J) == FAILURE)
      break;
  kjob_action_t *JA = nullptr;
  while (KSysDirDequeueJobAction(&JA) == SUCCESS)
    KJobActionDestroy(&JA);
  KRMDirReset();
}
