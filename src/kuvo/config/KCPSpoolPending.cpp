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

// The job life cycle is still to come: a completed job only moves from the live table to
// the completed table (the job library's tables, include/KJobDir.h).
int KQueueAddCJob(kjob_t *J)
{
  kjob_t *Filed = nullptr;
  if (J == nullptr)
    return FAILURE;
  if (KJobDirTableFind(J->Name, &Filed) == FAILURE) {
    // An unfiled record (a completed job read back from its checkpoint) is filed once.
    if (KJobDirCTableFind(J->Name, &Filed) == SUCCESS || KJobDirCTableInsert(J->Name, J) == FAILURE)
      return FAILURE;
    bmset(&J->IFlags, kjifCompletedJob);
    return SUCCESS;
  }
  if (Filed != J)
    return FAILURE;
  if (KJobDirCTableInsert(J->Name, J) == FAILURE)
    return FAILURE; // a different completed job holds the name: J stays live
  KJobDirTableRemove(J->Name);
  if (J->DRMJID != nullptr)
    KJobDirDRMJIDRemove(J->DRMJID);
  bmset(&J->IFlags, kjifCompletedJob);
  return SUCCESS;
}

int KRMJobPreLoad(kjob_t *J, const char *Name, krm_t *R)
{
  if (J == nullptr || Name == nullptr)
    return FAILURE;
  KUStrCpy(J->Name, Name, sizeof(J->Name));
  J->SubmitRM = R;
  return SUCCESS;
}

// Applying the whole job record is still to come: the internal queue's spool file is read
// and checked, and the job takes the state it names.
int KRMJobPostLoad(kjob_t *J, int *, krm_t *R, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (J == nullptr)
    return FAILURE;
  if (R == nullptr || !bmisset(&R->IFlags, krmifLocalQueue)) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job records of this resource manager cannot be loaded yet");
    return FAILURE;
  }
  char FileName[KMAX_LINE];
  if (KCPGetCPFileName(J, FileName, sizeof(FileName)) == FAILURE) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "no spool file name for job '%s'", J->Name);
    return FAILURE;
  }
  int Size = 0;
  char *Buf = KFULoadNoCache(FileName, 1, nullptr, nullptr, nullptr, &Size);
  char Kind[65] = "", OName[65] = "";
  long Time = 0;
  const char *XML = (Buf != nullptr) ? strchr(Buf, '<') : nullptr;
  kxml_t *E = nullptr;
  bool OK = Buf != nullptr && sscanf(Buf, "%64s %64s %ld", Kind, OName, &Time) == 3 &&
            strcmp(Kind, "JOB") == 0 && XML != nullptr &&
            KXMLFromLocalString(&E, XML) == SUCCESS;
  KUFree(&Buf);
  if (!OK) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "spool file %.900s holds no valid job record", FileName);
    return FAILURE;
  }
  char State[KMAX_NAME] = "";
  if (KXMLGetAttr(E, "State", nullptr, State, sizeof(State)) == SUCCESS)
    J->State = static_cast<KJobStateEnum>(KUGetIndexCI(State, KJobState, FALSE, kjsIdle));
  else
    J->State = kjsIdle;
  KXMLDestroyE(&E);
  return SUCCESS;
}

// The internal queue's local job table is still to come.
int KS3AddLocalJob(krm_t *R, const char *JobID)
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
