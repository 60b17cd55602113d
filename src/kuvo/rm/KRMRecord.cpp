// Claiming and releasing resource-manager records, their defaults, the internal queue and
// the job-id counter.
#include "KRMRecord.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KCPLoad.h"
#include "KJobTable.h"
#include "KLog.h"
#include "KMB.h"
#include "KMessages.h"
#include "KOMap.h"
#include "KPSI.h"
#include "KPeer.h"
#include "KRM.h"
#include "KRMFunc.h"
#include "KS3Queue.h"
#include "KTrigDir.h"
#include "KUArray.h"
#include "KUBitmap.h"
#include "KUMem.h"
#include "KUStr.h"
#include "kuvo-global.h"

#define KRM_INTERNAL_NAME "internal"
#define KRM_STAGE_ACTION "tools/stagedata"
#define KRM_REC_DEFAULT_US 30000000UL

static std::mutex __KRMCounterMutex;  // guards every JobCounter change
static std::mutex __KRMInternalMutex; // serialises the first KRMGetInternal
static bool __KRMSpoolDirPending = true; // the spool directory is still to be checked

// The number of slots walks may visit: the configured table size, at most the array.
static int __KRMRecTableSize()
{
  int M = KSched.M[kxoRM];
  return (M <= 0 || M > KMAX_RM) ? KMAX_RM : M;
}

// The first number a record may hand out: the one after the stored job-id counter, which
// holds the last number handed out, so that no number comes again after a restart.
static int __KRMStoredCounter()
{
  long Stored = KSched.idStorage.getID(kirJobID);
  return (Stored >= INT_MAX) ? INT_MAX : static_cast<int>(Stored + 1);
}

// Raises R's counter to at least Floor, KSched.MinJobCounter and the number after the stored
// counter; the stored counter is raised to the number before R's counter.
static void __KRMRaiseCounter(krm_t *R, int Floor)
{
  std::scoped_lock L(__KRMCounterMutex);
  if (R->JobCounter < Floor)
    R->JobCounter = Floor;
  if (R->JobCounter < KSched.MinJobCounter)
    R->JobCounter = KSched.MinJobCounter;
  const int Stored = __KRMStoredCounter();
  if (R->JobCounter < Stored)
    R->JobCounter = Stored;
  // Every number below the counter counts as used from now on.
  KSched.idStorage.setID(kirJobID, R->JobCounter - 1);
}

int KRMAdd(const char *Name, krm_t **RP)
{
  if (RP != nullptr)
    *RP = nullptr;
  if (Name == nullptr || Name[0] == '\0')
    return FAILURE;

  // Every used slot is compared before a free one is claimed: a name never gets a second
  // record, even when a released slot lies before its own.
  char Key[KMAX_NAME]; // the name as a record would hold it
  KUStrCpy(Key, Name, sizeof(Key));
  krm_t *Free = nullptr;
  const int Size = __KRMRecTableSize();
  for (int I = 0; I < Size; I++) {
    krm_t &R = KRM[I];
    if (R.Name[0] == '\0') {
      if (Free == nullptr)
        Free = &R;
      break;
    }
    if (R.Name[0] == '\1') {
      if (Free == nullptr)
        Free = &R;
      continue;
    }
    if (strcasecmp(R.Name, Key) == 0) {
      if (RP != nullptr)
        *RP = &R;
      return SUCCESS;
    }
  }

  if (Free == nullptr) {
    KLOG(1, fRM, klALERT, "RM table overflow.  cannot add %s\n", Name);
    if (KSched.OFOID[kxoRM] == nullptr)
      KUStrDup(&KSched.OFOID[kxoRM], Name);
    return FAILURE;
  }

  // A released slot still holds its last values: it starts again from a fresh record.
  *Free = krm_t{};
  krm_t *R = Free;
  KRMCreate(Name, R);
  R->Index = static_cast<int>(R - KRM);
  R->JobRsvRecreate = TRUE;
  R->JobCounter = __KRMStoredCounter();
  KCPRestore(kcpRM, R->Name, R, nullptr);

  if (strcmp(Name, KRM_INTERNAL_NAME) == 0) {
    bmset(&R->IFlags, krmifLocalQueue);
    R->Type = krmtS3;
    KS3InitializeLocalQueue(R, nullptr);
    KSched.LocalQueueIsActive = TRUE;
    KRMUpdateInternalJobCounter(R);
    __KRMRaiseCounter(R, R->JobCounter);
  }

  KLOG(5, fRM, klTRACE2, "RM %s added\n", R->Name);
  if (RP != nullptr)
    *RP = R;
  return SUCCESS;
}

int KRMSetDefaults(krm_t *R)
{
  if (R == nullptr)
    return FAILURE;
  if (R->Type != krmtNONE) {
    KUStrCpy(R->StageAction, KRM_STAGE_ACTION, sizeof(R->StageAction));
    return SUCCESS;
  }
  if (strstr(R->Name, ".INBOUND") != nullptr) {
    R->Type = krmtKuvo;
    bmset(&R->Flags, krmfClient);
  } else {
    R->Type = krmtPBS;
  }
  R->AuthType = krmapCheckSum;
  R->P[0].TimeoutInUSec = KRM_REC_DEFAULT_US;
  R->P[1].TimeoutInUSec = KRM_REC_DEFAULT_US;
  R->MaxJobHop = 1;
  R->MaxNodeHop = 1;
  R->FailIteration = -1;
  {
    std::scoped_lock L(__KRMCounterMutex);
    R->JobCounter = __KRMStoredCounter();
  }
  KUFree(&R->PTYString);
  return SUCCESS;
}

// Makes sure the spool directory exists with at least the bits of Mode. An existing path is
// opened without following a symbolic link, and changed only when this process's user owns
// it, so a link or a directory planted by another user is never re-moded.
static void __KRMCheckSpoolDir(const char *Path, mode_t Mode)
{
  int FD = open(Path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (FD < 0 && errno == ENOENT) {
    if (mkdir(Path, Mode) != 0 && errno != EEXIST) {
      KLOG(1, fRM, klALERT, "cannot create spool directory '%s' - %s\n", Path, strerror(errno));
      return;
    }
    FD = open(Path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (FD < 0) {
    // Not a directory, or a symbolic link: nothing is done.
    KLOG(3, fRM, klWARNING, "spool directory '%s' is not a directory - %s\n", Path,
         strerror(errno));
    return;
  }
  struct stat S;
  if (fstat(FD, &S) == 0 && (S.st_mode & Mode & 07777) != (Mode & 07777)) {
    if (S.st_uid != geteuid())
      KLOG(3, fRM, klWARNING, "spool directory '%s' lacks mode %o and is not ours - left as is\n",
           Path, static_cast<unsigned>(Mode));
    else if (fchmod(FD, Mode) != 0)
      KLOG(3, fRM, klWARNING, "cannot set mode %o on spool directory '%s' - %s\n",
           static_cast<unsigned>(Mode), Path, strerror(errno));
  }
  close(FD);
}

int KRMAddInternal(krm_t **RP)
{
  krm_t *R = nullptr;
  if (RP != nullptr)
    *RP = nullptr;
  if (KRMAdd(KRM_INTERNAL_NAME, &R) == FAILURE || R == nullptr)
    return FAILURE;

  const mode_t Mode = bmisset(&KSched.Flags, kschedfStrictSpoolDirPermissions) ? 01755 : 01777;
  if (KSched.EnableHighThroughput == TRUE) {
    R->SyncJobID = TRUE;
    R->JobIDFormatIsInteger = TRUE;
  }
  if (__KRMSpoolDirPending && KSched.SpoolDir[0] != '\0') {
    __KRMSpoolDirPending = false;
    __KRMCheckSpoolDir(KSched.SpoolDir, Mode);
  }
  if (RP != nullptr)
    *RP = R;
  return SUCCESS;
}

int KRMInitializeLocalQueue()
{
  krm_t *R = nullptr;
  if (KRMAddInternal(&R) == FAILURE || R == nullptr)
    return FAILURE;
  bmset(&R->IFlags, krmifLocalQueue);
  KSched.InternalRM = R;
  R->Type = krmtS3;
  KS3InitializeLocalQueue(R, nullptr);

  unsigned char Found = FALSE;
  KCPRestore(kcpRM, R->Name, R, &Found);
  if (Found == FALSE && KCP.CPFileName[0] != '\0')
    KLOGEVENT(KWM_NO_CHECKPOINT_INFO, R->Name);

  __KRMRaiseCounter(R, 1);
  return SUCCESS;
}

int KRMGetInternal(krm_t **RP)
{
  if (RP == nullptr)
    return FAILURE;
  *RP = nullptr;
  std::scoped_lock L(__KRMInternalMutex);
  krm_t *R = KSched.InternalRM;
  // A pointer to a slot that was emptied or released since is stale.
  if (R != nullptr && (R->Name[0] == '\0' || R->Name[0] == '\1'))
    R = nullptr;
  if (R == nullptr && KRMFind(KRM_INTERNAL_NAME, &R) == FAILURE) {
    if (KRMAddInternal(&R) == FAILURE)
      return FAILURE;
    KRMInitializeLocalQueue();
  }
  KSched.InternalRM = R;
  *RP = R;
  return SUCCESS;
}

int KRMDestroy(krm_t **RP, char *EMsg)
{
  if (EMsg != nullptr)
    EMsg[0] = '\0';
  if (RP == nullptr || *RP == nullptr)
    return SUCCESS;
  krm_t *R = *RP;

  if (R->Type > krmtNONE && R->Type < krmtLAST && KRMFunc[R->Type].Free != nullptr)
    KRMFunc[R->Type].Free(R);

  KUFree(&R->Env);
  KUFree(&R->Description);
  KUFree(&R->ExtHost);
  KPeerFree(&R->P[0]);
  KPeerFree(&R->P[1]);
  {
    std::scoped_lock L(KRMStatsMutex());
    KPSIClearStats(&R->P[0]);
  }
  for (kzstr_t &URL : R->FuncURL)
    URL.clear();
  KUFree(&R->SubmitCmd);
  KUFree(&R->StartCmd);
  KUFree(&R->PTYString);
  KMBFree(&R->MB, TRUE);
  if (R->OMap != nullptr) {
    KOMapClear(R->OMap);
    delete R->OMap;
    R->OMap = nullptr;
  }
  if (R->T != nullptr) {
    KTListDirClearObject(R->T, 0);
    KUArrayListFree(R->T);
    delete R->T;
    R->T = nullptr;
  }

  R->Name[0] = '\1';
  if (KSched.InternalRM == R)
    KSched.InternalRM = nullptr;
  return SUCCESS;
}

int KRMGetComputeRMCount(int *Count)
{
  if (Count == nullptr)
    return FAILURE;
  *Count = 0;
  krm_t *Internal = nullptr;
  KRMGetInternal(&Internal);
  for (krm_t &R : KRM) {
    if (R.Name[0] == '\0')
      break;
    if (R.Name[0] == '\1' || &R == Internal || KRMIsReal(&R) == FALSE)
      continue;
    if (bmisset(&R.Flags, krmfNoCreateAll) || bmisset(&R.Flags, krmfNoCreateResource))
      continue;
    if (bmisset(&R.Flags, krmfClient))
      continue;
    if (bmisclear(&R.RTypes) || bmisset(&R.RTypes, krmrtCompute))
      (*Count)++;
  }
  return SUCCESS;
}

int KRMCheckConfig(krm_t *R)
{
  if (R == nullptr)
    return FAILURE;
  if (R->Type == krmtNative || R->Type == krmtKWS) {
    if (R->TypeIsExplicit == FALSE)
      R->SubType = krmstAgFull;
    if (bmisclear(&R->RTypes))
      bmset(&R->RTypes, krmrtCompute);
    if (bmisset(&R->RTypes, krmrtInfo) && KSched.InfoRM == nullptr)
      KSched.InfoRM = R;
  } else if (R != KSched.InternalRM && bmisclear(&R->RTypes)) {
    bmset(&R->RTypes, krmrtCompute);
  }
  return SUCCESS;
}

int KRMJobCounterIncrement(krm_t *R)
{
  if (R == nullptr)
    return 0;
  std::scoped_lock L(__KRMCounterMutex);
  const int Result = R->JobCounter;
  const long Next = static_cast<long>(R->JobCounter) + 1;
  if (KSched.MaxJobCounter > 0 && Next > KSched.MaxJobCounter) {
    KLOG(3, fRM, klTRACE1, "job counter for RM %s has reached max value (%ld) - resetting to %d\n",
         R->Name, Next, KSched.MinJobCounter);
    R->JobCounter = KSched.MinJobCounter;
  } else if (Next < KSched.MinJobCounter) {
    KLOG(3, fRM, klTRACE1, "job counter for RM %s set to min job counter %d\n", R->Name,
         KSched.MinJobCounter);
    R->JobCounter = KSched.MinJobCounter;
  } else {
    R->JobCounter = static_cast<int>(Next);
  }
  // Stored before the number is used; a restart goes on after it.
  KSched.idStorage.setID(kirJobID, Result);
  return Result;
}

int KRMUpdateInternalJobCounter(krm_t *R)
{
  if (R == nullptr)
    return FAILURE;
  if (KSched.UseKuvoJobID != TRUE)
    return SUCCESS;
  long Largest = 0;
  job_iter Iter;
  kjob_t *J = nullptr;
  KJobIterInit(&Iter);
  while (KJobTableIterate(&Iter, &J) == SUCCESS) {
    const char *Dot = (J != nullptr) ? strrchr(J->Name, '.') : nullptr;
    if (Dot == nullptr || Dot[1] == '\0')
      continue;
    char *End = nullptr;
    errno = 0;
    const long N = strtol(Dot + 1, &End, 10);
    if (errno != 0 || End == Dot + 1 || N < 0 || N >= INT_MAX)
      continue;
    if (N > Largest)
      Largest = N;
  }
  std::scoped_lock L(__KRMCounterMutex);
  if (Largest >= R->JobCounter) {
    R->JobCounter = static_cast<int>(Largest + 1);
    KSched.idStorage.setID(kirJobID, Largest);
  }
  return SUCCESS;
}

void KRMCheckDefaultClass()
{
  for (krm_t &R : KRM) {
    if (KRMIsReal(&R) == FALSE || R.DefaultC == nullptr)
      continue;
    if (R.DefaultC->FType == kqftRouting)
      R.DefaultC = nullptr;
  }
}

void KRMRecordReset()
{
  __KRMSpoolDirPending = true;
}
