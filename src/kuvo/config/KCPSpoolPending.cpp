// Stand-ins for the job model, the resource-manager layer, the internal queue, the server's
// job-action queue and the SQL store (include/KCPSpoolPending.h).
#include "KCPSpoolPending.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "KCPJournal.h"
#include "KCPSpool.h"
#include "KFU.h"
#include "KSysDir.h"
#include "KJob.h"
#include "KMB.h"
#include "KUBitmap.h"
#include "KUKeyword.h"
#include "KUMem.h"
#include "KUStr.h"
#include "KXML.h"
#include "kuvo-global.h"

// The job tables are still to come; these keep the records the callers make.
static std::vector<kjob_t *> __LiveJobs;
static std::vector<kjob_t *> __CompletedJobs;

// The resource manager's own job counter is still to come; one counter stands in: the last
// number handed out, seeded from the stored job-id counter at its first use.
static std::mutex __JobCounterMutex;
static long __JobCounter = 0;           // __JobCounterMutex
static bool __JobCounterSeeded = false; // __JobCounterMutex

static krm_t __InternalRM;

static kjob_t *__Find(std::vector<kjob_t *> &T, const char *Name, KJobSearchEnum Mode)
{
  if (Name == nullptr || Name[0] == '\0')
    return nullptr;
  for (kjob_t *J : T) {
    if (strcmp(J->Name, Name) == 0)
      return J;
    // The extended search also takes the number after the last "." ("kuvo.12" for "12").
    const char *Dot = strrchr(J->Name, '.');
    if (Mode == kjsmExtended && Dot != nullptr && strcmp(Dot + 1, Name) == 0)
      return J;
  }
  return nullptr;
}

// Frees what the job records made here and the job checkpoint readers fill.
static void __Free(kjob_t *J)
{
  KUFree(&J->DRMJID);
  KUFree(&J->AName);
  KUFree(&J->MasterHostName);
  KUFree(&J->RMSubmitString);
  KUFree(&J->Env.Cmd);
  KMBFree(&J->MessageBuffer, TRUE);
  delete J;
}

// Releases the records still held when the process ends (defined after the tables, so it
// runs while they still exist), so that leak checkers see nothing lost.
static struct __kjobtablesguard_t {
  ~__kjobtablesguard_t()
  {
    for (kjob_t *J : __LiveJobs)
      __Free(J);
    for (kjob_t *J : __CompletedJobs)
      __Free(J);
    __LiveJobs.clear();
    __CompletedJobs.clear();
  }
} __JobTablesGuard;

int KJobFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  kjob_t *J = __Find(__LiveJobs, Name, Mode);
  if (JP != nullptr)
    *JP = J;
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KJobCFind(const char *Name, kjob_t **JP, KJobSearchEnum Mode)
{
  kjob_t *J = __Find(__CompletedJobs, Name, Mode);
  if (JP != nullptr)
    *JP = J;
  return (J != nullptr) ? SUCCESS : FAILURE;
}

int KJobCreate(const char *Name, kbool_t AddToTable, kjob_t **JP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (JP != nullptr)
    *JP = nullptr;
  if (JP == nullptr || Name == nullptr || Name[0] == '\0')
    return FAILURE;
  if (AddToTable == TRUE && __Find(__LiveJobs, Name, kjsmBasic) != nullptr) {
    if (EMsg != nullptr)
      snprintf(EMsg, KMAX_LINE, "job '%s' already exists", Name);
    return FAILURE;
  }
  kjob_t *J = new kjob_t{};
  KUStrCpy(J->Name, Name, sizeof(J->Name));
  if (AddToTable == TRUE)
    __LiveJobs.push_back(J);
  *JP = J;
  return SUCCESS;
}

static bool __Erase(std::vector<kjob_t *> &T, const kjob_t *J)
{
  for (size_t I = 0; I < T.size(); I++) {
    if (T[I] == J) {
      T.erase(T.begin() + static_cast<long>(I));
      return true;
    }
  }
  return false;
}

int KJobRemove(kjob_t **JP)
{
  if (JP == nullptr || *JP == nullptr)
    return SUCCESS;
  if (!__Erase(__LiveJobs, *JP))
    __Erase(__CompletedJobs, *JP);
  __Free(*JP);
  *JP = nullptr;
  return SUCCESS;
}

int KQueueAddCJob(kjob_t *J)
{
  if (J == nullptr)
    return FAILURE;
  // A live job moves; an unfiled record (a completed job read back) is filed once.
  if (!__Erase(__LiveJobs, J)) {
    for (const kjob_t *C : __CompletedJobs)
      if (C == J || strcmp(C->Name, J->Name) == 0)
        return FAILURE;
  }
  __CompletedJobs.push_back(J);
  return SUCCESS;
}

// The object cache is still to come: there is no record to make yet.
int KJobTransition(kjob_t *, kbool_t, kbool_t)
{
  return SUCCESS;
}

int KJobActionAllocate(kjob_action_t **JA)
{
  if (JA == nullptr)
    return FAILURE;
  *JA = new kjob_action_t{};
  return SUCCESS;
}

int KJobActionDestroy(kjob_action_t **JA)
{
  if (JA == nullptr)
    return FAILURE;
  if (*JA != nullptr) {
    KXMLDestroyE(&(*JA)->JE);
    delete *JA;
    *JA = nullptr;
  }
  return SUCCESS;
}

int KRMJobCounterIncrement(krm_t *)
{
  // Pool threads and the main thread take numbers at the same time, and no number may be
  // issued twice, not even across a restart or a crash: the count goes on from the stored
  // counter, and each number is stored before it is handed out. Past the maximum the count
  // restarts at the minimum (the stored counter is never lowered). A record without
  // settings (maximum 0 or below the minimum) has no maximum.
  std::scoped_lock L(__JobCounterMutex);
  if (!__JobCounterSeeded) {
    long Stored = KSched.idStorage.getID(kirJobID);
    if (Stored > __JobCounter)
      __JobCounter = Stored;
    __JobCounterSeeded = true;
  }
  long Min = KSched.MinJobCounter;
  long Max = (KSched.MaxJobCounter > 0 && KSched.MaxJobCounter >= Min) ? KSched.MaxJobCounter
                                                                        : INT_MAX;
  long Next = __JobCounter + 1;
  if (Next > Max || Next < Min)
    Next = Min;
  __JobCounter = Next;
  KSched.idStorage.setID(kirJobID, Next);
  return static_cast<int>(Next);
}

int KRMGetInternal(krm_t **RP)
{
  if (RP == nullptr)
    return FAILURE;
  // Set up once: intake threads queueing submissions and the main thread both ask for it.
  static std::once_flag Once;
  std::call_once(Once, [] {
    KUStrCpy(__InternalRM.Name, "internal", sizeof(__InternalRM.Name));
    __InternalRM.Type = krmtS3;
    __InternalRM.State = krmsActive;
    bmset(&__InternalRM.IFlags, krmifLocalQueue);
  });
  *RP = &__InternalRM;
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
  if (R == nullptr || R != &__InternalRM) {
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

// Raising the internal queue's job counter from the live jobs is still to come.
int KRMUpdateInternalJobCounter(krm_t *)
{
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
      if (KJobCreate(Name, TRUE, &J, nullptr) == SUCCESS)
        J->State = kjsIdle;
    }
    KJobActionDestroy(&JA);
  }
  KCPSubmitJournalClear();
  return SUCCESS;
}

// The SQL store is still to come: there are no stored jobs to list.
int KDBQueryInternalJobsCP(kdb_t *, int, karray_t *, char *EMsg)
{
  if (EMsg != nullptr)
    snprintf(EMsg, KMAX_LINE, "no database");
  return FAILURE;
}

void KCPSpoolPendingReset()
{
  for (kjob_t *J : __LiveJobs)
    __Free(J);
  for (kjob_t *J : __CompletedJobs)
    __Free(J);
  __LiveJobs.clear();
  __CompletedJobs.clear();
  kjob_action_t *JA = nullptr;
  while (KSysDirDequeueJobAction(&JA) == SUCCESS)
    KJobActionDestroy(&JA);
  std::scoped_lock L(__JobCounterMutex);
  __JobCounter = 0;
  __JobCounterSeeded = false;
}
